// What the page hears of files dragged onto the window.
#include "shell/drops.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norva::shell {
namespace {

TEST(DragThrottle, AtMostTenOversASecond) {
  // label, times of the motions (µs), which are sent
  struct Case {
    const char* label;
    std::vector<std::int64_t> times;
    std::vector<bool> sent;
  };
  // The gap must exceed 100000 µs: after 1000000, a motion at 1100000 is held back and 1100001 is
  // sent. In the burst, 160000 is measured from 120000, the last one sent, and not from 0.
  const Case cases[] = {
      {"the first motion", {5}, {true}},
      {"motions closer than a tenth", {1000000, 1050000, 1100000, 1100001}, {true, false, false, true}},
      {"motions a tenth apart or more", {0, 100001, 300000}, {true, true, true}},
      {"a burst counts from the last one sent", {0, 60000, 120000, 160000}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    // The throttle remembers the last motion it let through, so each row needs a new one.
    DragThrottle throttle;
    std::vector<bool> sent;
    for (const auto t : c.times) sent.push_back(throttle.admit(t));
    EXPECT_EQ(sent, c.sent) << c.label;
  }
}

TEST(Drops, DroppedPathsAreHandedOutAndNamed) {
  HandedPaths handed;
  // The call does two things: it builds the message and records the paths in `handed`, which the
  // checks below look up.
  const Json payload = drop_payload(&handed, {"/home/u/a.epub", "/home/u/b.pdf"});
  EXPECT_EQ(payload, (Json{{"type", "drop"}, {"paths", {"/home/u/a.epub", "/home/u/b.pdf"}}}));
  EXPECT_TRUE(handed.contains("/home/u/a.epub"));
  EXPECT_TRUE(handed.contains("/home/u/b.pdf"));
  EXPECT_FALSE(handed.contains("/home/u/c.txt"));
  EXPECT_EQ(drag_payload("over"), (Json{{"type", "over"}, {"paths", Json::array()}}));
}

}  // namespace
}  // namespace norva::shell
