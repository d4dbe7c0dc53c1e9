// Columns of the contraction's output: what goes in comes out in order, and
// exactly sized, whether the pieces wait in memory or in the spill file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "routing/spill_column.h"
#include "test_support.h"

using namespace korvo;

namespace {

TEST(SpillColumn, ValuesComeBackInOrderFromMemoryAndFromTheFile) {
  const std::string dir = test::fresh_dir("routing/spill_" + std::to_string(::getpid()));
  const std::string path = dir + "arcs.tmp";
  // Sizes around the 16-value piece: none, part of one, exactly one, many and a part.
  for (const bool spill : {false, true})
    for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{1000}, std::size_t{1003}}) {
      SCOPED_TRACE(std::string(spill ? "spilled " : "in memory ") + std::to_string(n));
      std::vector<int32_t> a;
      std::vector<float> b;
      {
        Spill file(spill ? &path : nullptr);
        // Two columns share the file, their pieces interleaved in it.
        Pieces<int32_t, 64> ints(file);
        Pieces<float, 64> floats(file);
        for (std::size_t k = 0; k < n; ++k) {
          ints.push_back(static_cast<int32_t>(k * 7 - 3));
          floats.push_back(static_cast<float>(k) / 3);
        }
        EXPECT_EQ(ints.size(), n);
        ints.move_to(a);
        floats.move_to(b);
        EXPECT_EQ(ints.size(), 0u);
      }
      ASSERT_EQ(a.size(), n);
      ASSERT_EQ(b.size(), n);
      EXPECT_EQ(a.capacity(), n);
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(a[k], static_cast<int32_t>(k * 7 - 3)) << k;
        ASSERT_EQ(b[k], static_cast<float>(k) / 3) << k;
      }
      platform::remove_file(path);
    }
}

}  // namespace
