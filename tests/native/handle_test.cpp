// The one owner of handles: released exactly once, whichever way it goes.
#include "util/handle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norva {
namespace {

std::vector<int> released;
void record(int v) { released.push_back(v); }
using Held = Handle<int, record, -1>;

TEST(Handle, ReleasesOnceOnEveryWayOut) {
  released.clear();
  { Held a(3); }
  EXPECT_EQ(released, std::vector<int>{3});

  released.clear();
  {
    Held a(4);
    Held b(std::move(a));
    EXPECT_EQ(b.get(), 4);
    Held c(5);
    c = std::move(b);  // 5 goes now, 4 with c
    EXPECT_EQ(released, std::vector<int>{5});
  }
  EXPECT_EQ(released, (std::vector<int>{5, 4}));

  released.clear();
  {
    Held a(6);
    EXPECT_EQ(a.release(), 6);
    Held empty;
    EXPECT_FALSE(empty);
  }
  EXPECT_TRUE(released.empty()) << "a released or empty handle lets nothing go";
}

}  // namespace
}  // namespace norva
