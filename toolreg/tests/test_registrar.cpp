#include <gtest/gtest.h>

#include <sstream>

#include "memory_registry.h"
#include "registrar.h"

using toolreg::MemoryRegistry;

namespace {

std::string tool(const std::string& mapinfo, int n) { return toolreg::tools_key(mapinfo) + std::to_string(n); }

void seed_entry(MemoryRegistry& reg, const std::string& key, std::optional<MemoryRegistry::Value> marker,
                const std::string& title = "Other tool") {
  reg.put(key, "Title", title);
  reg.put(key, "Location", "C:\\old\\x.mbx");
  if (marker) reg.put(key, "KovantoKey", *marker);
}

bool is_new_entry(const MemoryRegistry& reg, const std::string& key, const std::string& folder,
                  const std::string& version, int marker) {
  using V = MemoryRegistry::Value;
  return reg.get(key, "Title") == V(std::string("Wendor ") + version) &&
         reg.get(key, "Description") == V(std::string("Network Analysis System")) &&
         reg.get(key, "Owner") == V(std::string("USER_DEFINED")) && reg.get(key, "Autoload") == V(int32_t{0}) &&
         reg.get(key, "Location") == V(folder + "\\wendor.mbx") && reg.get(key, "KovantoKey") == V(int32_t{marker});
}

int run(MemoryRegistry& reg, const std::string& folder, const std::string& version, std::string* err = nullptr) {
  std::ostringstream os;
  int rc = toolreg::run(reg, folder, version, os);
  if (err) *err = os.str();
  return rc;
}

}  // namespace

TEST(Registrar, MarkerIsTheFirstCharacterAsADigit) {
  struct Case {
    const char* version;
    std::optional<int> marker;
  } cases[] = {{"4.14", 4}, {"14.2", 1}, {"0", 0}, {"9x", 9}, {"", std::nullopt}, {"x.1", std::nullopt},
               {" 4", std::nullopt}, {"-4", std::nullopt}, {"+4", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(toolreg::marker_of(c.version), c.marker) << "'" << c.version << "'";
}

TEST(Registrar, ToolsKeyPathOfAVersion) {
  EXPECT_EQ(toolreg::tools_key("1500"), "\\SOFTWARE\\MapInfo\\MapInfo\\Professional\\1500\\tools\\");
}

TEST(Registrar, NothingInstalledWritesNothing) {
  MemoryRegistry reg;
  reg.make_key("Software\\MapInfo\\MapInfo\\Professional");  // MapInfo, but no version with a Tools list
  EXPECT_EQ(run(reg, "C:\\addin", "4.14"), 0);
  EXPECT_TRUE(reg.subkeys("Software\\MapInfo\\MapInfo\\Professional").empty());
}

TEST(Registrar, ReplacesOwnEntryAndKeepsForeignAndOlderOnes) {
  MemoryRegistry reg;
  // Paths are seeded in another spelling than the registrar uses: names ignore case.
  const std::string t1500 = "Software\\MAPINFO\\MapInfo\\Professional\\1500\\Tools";
  seed_entry(reg, t1500 + "\\10000", int32_t{4}, "Wendor 4.10");
  reg.put(t1500 + "\\10000\\Sub", "x", std::string("y"));  // goes with its key
  seed_entry(reg, t1500 + "\\10001", std::nullopt);
  seed_entry(reg, t1500 + "\\10002", int32_t{3}, "Wendor 3.5");
  reg.make_key(toolreg::tools_key("750"));
  // Not in the list of versions: left alone.
  seed_entry(reg, tool("1600", 10000), int32_t{4}, "Wendor 4.10");

  std::string err;
  ASSERT_EQ(run(reg, "C:\\addin", "4.14", &err), 0);
  EXPECT_EQ(err, "");

  EXPECT_TRUE(is_new_entry(reg, tool("1500", 10000), "C:\\addin", "4.14", 4));
  EXPECT_FALSE(reg.key_exists(tool("1500", 10000) + "\\Sub"));
  EXPECT_EQ(reg.get(tool("1500", 10001), "Title"), MemoryRegistry::Value(std::string("Other tool")));
  EXPECT_FALSE(reg.get(tool("1500", 10001), "KovantoKey"));
  EXPECT_EQ(reg.get(tool("1500", 10002), "Title"), MemoryRegistry::Value(std::string("Wendor 3.5")));
  EXPECT_EQ(reg.get(tool("1500", 10002), "KovantoKey"), MemoryRegistry::Value(int32_t{3}));
  EXPECT_EQ(reg.subkeys(toolreg::tools_key("1500")).size(), 3u);

  EXPECT_TRUE(is_new_entry(reg, tool("750", 10000), "C:\\addin", "4.14", 4));
  EXPECT_EQ(reg.subkeys(toolreg::tools_key("750")).size(), 1u);

  EXPECT_EQ(reg.get(tool("1600", 10000), "Title"), MemoryRegistry::Value(std::string("Wendor 4.10")));
  EXPECT_EQ(reg.subkeys(toolreg::tools_key("1600")).size(), 1u);
}

TEST(Registrar, NewEntryTakesTheLowestFreeNumberAfterRemoval) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::optional<int32_t>>> before;  // number, marker (none: foreign)
    int expected;
  } cases[] = {
      {"empty list", {}, 10000},
      {"own entry in a gap", {{10000, std::nullopt}, {10002, 4}}, 10001},
      {"own entry last", {{10000, std::nullopt}, {10001, 3}, {10002, 4}}, 10002},
      {"two old own entries", {{10000, 4}, {10001, std::nullopt}, {10005, 4}}, 10000},
      {"no own entry", {{10000, 2}, {10001, std::nullopt}}, 10002},
  };
  for (const auto& c : cases) {
    MemoryRegistry reg;
    reg.make_key(toolreg::tools_key("900"));
    for (const auto& [n, m] : c.before)
      seed_entry(reg, tool("900", n), m ? std::optional<MemoryRegistry::Value>(*m) : std::nullopt);
    ASSERT_EQ(run(reg, "D:\\w", "4.2"), 0) << c.name;
    int own = 0;
    for (const auto& k : reg.subkeys(toolreg::tools_key("900")))
      if (reg.get(k, "KovantoKey") == MemoryRegistry::Value(int32_t{4})) ++own;
    EXPECT_EQ(own, 1) << c.name;
    EXPECT_TRUE(is_new_entry(reg, tool("900", c.expected), "D:\\w", "4.2", 4)) << c.name;
    for (const auto& [n, m] : c.before) {
      if (m != 4) {
        EXPECT_FALSE(reg.get(tool("900", n), "Description")) << c.name << " " << n;
      }
    }
  }
}

TEST(Registrar, RunningTwiceLeavesOneEntry) {
  MemoryRegistry reg;
  reg.make_key(toolreg::tools_key("1200"));
  seed_entry(reg, tool("1200", 10000), std::nullopt);
  ASSERT_EQ(run(reg, "C:\\a", "4.14"), 0);
  ASSERT_EQ(run(reg, "C:\\b", "4.15"), 0);
  EXPECT_EQ(reg.subkeys(toolreg::tools_key("1200")).size(), 2u);
  EXPECT_TRUE(is_new_entry(reg, tool("1200", 10001), "C:\\b", "4.15", 4));
}

TEST(Registrar, MarkerThatIsNotAnIntegerCountsAsForeign) {
  MemoryRegistry reg;
  seed_entry(reg, tool("1050", 10000), std::string("4"));
  std::string err;
  EXPECT_EQ(run(reg, "C:\\addin", "4.14", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(reg.get(tool("1050", 10000), "KovantoKey"), MemoryRegistry::Value(std::string("4")));
  EXPECT_TRUE(is_new_entry(reg, tool("1050", 10001), "C:\\addin", "4.14", 4));
}

TEST(Registrar, BadVersionStopsBeforeTheRegistryIsOpened) {
  for (const char* version : {"", "v4", ".14"}) {
    bool opened = false;
    std::ostringstream err;
    int rc = toolreg::run(
        [&]() -> std::unique_ptr<toolreg::Registry> {
          opened = true;
          return std::make_unique<MemoryRegistry>();
        },
        "C:\\addin", version, err);
    EXPECT_EQ(rc, 1) << version;
    EXPECT_FALSE(opened) << version;
    EXPECT_NE(err.str().find("is not a valid integer value\n"), std::string::npos) << err.str();
  }
}

TEST(Registrar, FailedWriteStopsWithStatusOneAndKeepsEarlierVersions) {
  MemoryRegistry reg;
  reg.make_key(toolreg::tools_key("750"));
  reg.make_key(toolreg::tools_key("800"));
  reg.make_key(toolreg::tools_key("1500"));
  reg.fail_writes_after(8);  // 750 complete, 800 stops after two values
  std::string err;
  EXPECT_EQ(run(reg, "C:\\addin", "4.14", &err), 1);
  EXPECT_NE(err.find("Failed"), std::string::npos) << err;
  EXPECT_TRUE(is_new_entry(reg, tool("750", 10000), "C:\\addin", "4.14", 4));
  EXPECT_TRUE(reg.get(tool("800", 10000), "Description"));
  EXPECT_FALSE(reg.get(tool("800", 10000), "Owner"));
  EXPECT_TRUE(reg.subkeys(toolreg::tools_key("1500")).empty());
}

TEST(Registrar, FullToolsListIsLeftAsItIs) {
  MemoryRegistry reg;
  for (int n = toolreg::kFirstTool; n < toolreg::kToolLimit; ++n) reg.make_key(tool("850", n));
  EXPECT_EQ(run(reg, "C:\\addin", "4.14"), 0);
  EXPECT_FALSE(reg.key_exists(tool("850", toolreg::kToolLimit)));
  EXPECT_FALSE(reg.get(tool("850", 10000), "Title"));
}
