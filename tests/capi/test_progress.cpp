// Progress displays through the exports: the host callback, the terminal bar,
// the Avenue relay and the general-purpose window, on the real Monaco roads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;
namespace fs = std::filesystem;

namespace {

struct Calls {
  std::vector<int> percent;
  std::vector<std::string> text;
  int stop_at = 1000;  // cancel once a value at or above this is reported
  void (*inside)() = nullptr;
};

int32_t KORVO_CALL record(int32_t p, const char* text, void* user) {
  auto* c = static_cast<Calls*>(user);
  c->percent.push_back(p);
  c->text.push_back(text ? text : "");
  if (c->inside) c->inside();
  return p >= c->stop_at ? 1 : 0;
}

// A folder with a copy of the Monaco link shapefile.
std::string monaco(const std::string& name) {
  const std::string dir = fresh_dir("progress/" + name);
  for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
    fs::copy_file(source_path(std::string("data/roads-monaco/shp/monaco_links") + ext), dir + "monaco" + ext);
  NWUnLoad();
  SetDirectory(dir.c_str());
  SetCoord(10);
  SetUnit(0);
  return dir;
}

struct Reset {
  ~Reset() {
    SetProgressCallback(nullptr, nullptr);
    ShowProgress(0, 0);
    host::set_avenue_entry(nullptr);
    host::force_terminal(false);
    ProgressEnd();
    NWUnLoad();
  }
};

// Percentages of one call: monotone, the closing 0, then -1 when the export returns.
void expect_one_run(const std::vector<int>& p, const std::string& what) {
  ASSERT_GE(p.size(), 3u) << what;
  EXPECT_EQ(p.front(), 0) << what;
  EXPECT_EQ(p[p.size() - 2], 0) << what;
  EXPECT_EQ(p.back(), -1) << what;
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end() - 2)) << what;
  EXPECT_GE(*std::max_element(p.begin(), p.end()), 90) << what;
  EXPECT_TRUE(std::all_of(p.begin(), p.end() - 1, [](int v) { return v >= 0 && v <= 100; })) << what;
}

TEST(Progress, CallbackFollowsCreationLoadingAndRoutes) {
  Reset reset;
  monaco("callback");
  Calls c;
  SetProgressCallback(record, &c);
  ASSERT_EQ(NWCreateSHP("monaco", 0, ""), 0);
  expect_one_run(c.percent, "creation");
  EXPECT_EQ(c.text.front(), "Creating topological network .....");

  c = {};
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_FALSE(c.percent.empty());
  EXPECT_EQ(c.text.front(), "Loading network..");
  EXPECT_EQ(c.percent.back(), -1);

  c = {};
  ASSERT_GT(Route("", 1, NodeMax()), 0);
  EXPECT_EQ(c.text.front(), "Calculating route..");
  EXPECT_EQ(c.percent.back(), -1);

  // The operation's own handler is back once the export returns.
  EXPECT_FALSE(kvbase().OnNWCreateProgress);
  EXPECT_FALSE(kvcalc().OnRouteProgress);
  SetProgressCallback(nullptr, nullptr);
  c = {};
  ASSERT_GT(Route("", 1, NodeMax()), 0);
  EXPECT_TRUE(c.percent.empty());
}

TEST(Progress, CancelledCreationLeavesNoNetworkFiles) {
  Reset reset;
  const std::string dir = monaco("cancel");
  ASSERT_EQ(NWCreateSHP("monaco", 0, ""), 0);
  ASSERT_EQ(NWLoad(""), 0);
  // Any failed creation, a cancel included, removes the network files, so
  // that no old network is taken for the one the report describes.
  for (int at : {1, 40, 95}) {
    Calls c;
    c.stop_at = at;
    SetProgressCallback(record, &c);
    EXPECT_EQ(NWCreateSHP("monaco", 0, ""), -50) << at;
    EXPECT_EQ(NWLoaded(), 0) << at;
    for (const char* f : {"node.bin", "link.bin", "dist.bin", "coord.bin", "coord3.bin", "spatialindex.bin"})
      EXPECT_FALSE(fs::exists(dir + f)) << f << " after a cancel at " << at;
    EXPECT_EQ(NWLoad(""), -31);
    EXPECT_EQ(c.percent.back(), -1);
  }
  // Operations that cannot be cancelled ignore the request.
  SetProgressCallback(nullptr, nullptr);
  ASSERT_EQ(NWCreateSHP("monaco", 0, ""), 0);
  Calls c;
  c.stop_at = 0;
  SetProgressCallback(record, &c);
  EXPECT_EQ(NWLoad(""), 0);
}

TEST(Progress, DetachRestoresWhatAttachSetWhateverTheHostSwitched) {
  Reset reset;
  monaco("detach");
  int own = 0;
  kvbase().OnNWCreateProgress = [&](int, bool&) { ++own; };
  Calls c;
  // The host turns every display off, then the Avenue relay on, mid-operation.
  c.inside = [] {
    ShowProgress(0, 0);
    host::set_avenue_entry([](const char*) -> const char* { return "false"; });
  };
  SetProgressCallback(record, &c);
  ShowProgress(1, 0);
  ASSERT_EQ(NWCreateSHP("monaco", 0, ""), 0);
  EXPECT_EQ(own, 0) << "the display replaced the handler during the call";
  ASSERT_TRUE(kvbase().OnNWCreateProgress) << "the host's own handler was cleared";
  bool stop = false;
  kvbase().OnNWCreateProgress(5, stop);
  EXPECT_EQ(own, 1);
  EXPECT_FALSE(kvcalc().OnRouteProgress);
  kvbase().OnNWCreateProgress = nullptr;
}

std::vector<std::string> relayed;
const char* fake_avexec(const char* expr) {
  relayed.push_back(expr);
  return relayed.size() >= 3 ? "true" : "false";
}

TEST(Progress, AvenueRelaySendsStatusAndMayCancel) {
  Reset reset;
  monaco("avenue");
  EXPECT_EQ(ShowProgressAvenue(1), -1) << "no ArcView here";
  EXPECT_FALSE(host::avenue_on());
  ShowProgress(1, 0);
  host::set_avenue_entry(fake_avexec);
  EXPECT_FALSE(host::windows_on()) << "the two modes are never on together";
  relayed.clear();
  EXPECT_EQ(NWCreateSHP("monaco", 0, ""), -50) << "\"true\" from the host stops it";
  ASSERT_GE(relayed.size(), 3u);
  EXPECT_EQ(relayed[0], "av.SetStatus(0)");
  SetProgressCallback(nullptr, nullptr);
  host::set_avenue_entry(nullptr);
  ASSERT_EQ(NWCreateSHP("monaco", 0, ""), 0);
  host::set_avenue_entry(fake_avexec);
  relayed.clear();
  ASSERT_EQ(NWLoad(""), 0);  // plain operations ignore the answer
  ASSERT_GE(relayed.size(), 2u);
  for (const auto& r : relayed) EXPECT_EQ(r.rfind("av.SetStatus(", 0), 0u) << r;
  ShowProgress(1, 0);
  EXPECT_FALSE(host::avenue_on());
  EXPECT_EQ(ShowProgressAvenue(0), 0);
}

TEST(Progress, TerminalBarRedrawsOneLine) {
  Reset reset;
  monaco("terminal");
  host::force_terminal(true);
  ShowProgress(1, 0);
  testing::internal::CaptureStderr();
  const int32_t rc = NWCreateSHP("monaco", 0, "");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0);
  EXPECT_NE(err.find("Creating topological network"), std::string::npos);
  EXPECT_NE(err.find("100%"), std::string::npos);
  EXPECT_EQ(err.find('\n'), std::string::npos) << "one line, redrawn";
  EXPECT_EQ(err.back(), '\r') << "cleared at the end";
  ShowProgress(0, 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "displays off";
}

TEST(Progress, GeneralWindowSteps) {
  Reset reset;
  ProgressEnd();
  EXPECT_EQ(host::general_maximum(), -1);
  EXPECT_EQ(ProgressStep(0, 5), 0);
  EXPECT_EQ(host::general_maximum(), 100) << "created by a step";
  EXPECT_EQ(host::general_position(), 5);
  ProgressStart(0, "again", 400);
  EXPECT_EQ(host::general_maximum(), 100) << "an existing window keeps its maximum";
  ProgressEnd();
  ProgressStart(0, "zero", 0);
  EXPECT_EQ(host::general_maximum(), 100);
  ProgressEnd();

  ProgressStart(0, "loop", 200);
  ProgressStep(0, 50);
  EXPECT_EQ(host::general_position(), 25);
  ProgressStep(0, 201);
  ProgressStep(0, -1);
  EXPECT_EQ(host::general_position(), 25) << "steps outside 0..max change nothing";
  ProgressEnd();

  // Counts beyond 21474836 overflow step * 100 in 32 bits.
  ProgressStart(0, "big", 2000000000);
  ProgressStep(0, 1000000000);
  EXPECT_EQ(host::general_position(), 50);
  ProgressStep(0, 2000000000);
  EXPECT_EQ(host::general_position(), 100);
  ProgressEnd();
  EXPECT_EQ(host::percent(5, 0), 0);
  EXPECT_EQ(host::percent(5, -3), 0);
  EXPECT_EQ(host::percent(1, 8), 12) << "12.5 rounds to even";

  Calls c;
  c.stop_at = 30;
  SetProgressCallback(record, &c);
  ProgressStart(0, "cancel me", 10);
  EXPECT_EQ(ProgressStep(0, 2), 0);
  EXPECT_EQ(ProgressStep(0, 3), 1);
  EXPECT_EQ(ProgressStep(0, 1), 1) << "cancel stays until ProgressEnd";
  EXPECT_EQ(c.text.back(), "cancel me");
  ProgressEnd();
  EXPECT_EQ(c.percent.back(), -1);
  EXPECT_EQ(ProgressStep(0, 1), 0);
}

}  // namespace
