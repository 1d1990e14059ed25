// The pool of work that waits on other machines: a bound on its threads, a
// deadline for every task and one stop for all of them.
#include "shell/request_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norva::shell {
namespace {

using namespace std::chrono_literals;
using Why = StopToken::Why;

// A task that waits until it is stopped (or, when it ignores stops, until
// the test lets it go), and what became of it.
class Waiter {
 public:
  explicit Waiter(bool heeds_stop = true) : heeds_stop_(heeds_stop) {}

  RequestPool::Task task() {
    return [this](StopToken& token) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        started_ = true;
      }
      changed_.notify_all();
      if (heeds_stop_) {
        token.on_stop([this] { release(); });
      }
      std::unique_lock<std::mutex> g(mutex_);
      changed_.wait(g, [this] { return released_; });
      why_ = token.why();
      ended_ = true;
      changed_.notify_all();
    };
  }

  void release() {
    std::lock_guard<std::mutex> g(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_started(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, timeout, [this] { return started_; });
  }
  // How the task ended, or nullopt when it did not end in time.
  std::optional<Why> wait_ended(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> g(mutex_);
    if (!changed_.wait_for(g, timeout, [this] { return ended_; })) return std::nullopt;
    return why_;
  }

 private:
  const bool heeds_stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
  bool ended_ = false;
  Why why_ = Why::Running;
};

TEST(RequestPool, ATaskIsStoppedAtItsDeadline) {
  // The waiters outlive the pool, whose stop at its end still calls them.
  Waiter short_budget;
  Waiter long_budget;
  RequestPool pool(2);
  pool.spawn(50ms, short_budget.task());
  pool.spawn(1h, long_budget.task());
  EXPECT_EQ(short_budget.wait_ended(), Why::Deadline);
  ASSERT_TRUE(long_budget.wait_started());
  EXPECT_EQ(long_budget.wait_ended(0ms), std::nullopt) << "a later deadline is not brought forward";
  long_budget.release();
  EXPECT_EQ(long_budget.wait_ended(), Why::Running);
}

TEST(RequestPool, NoMoreTasksRunAtOnceThanItHasThreads) {
  std::vector<std::unique_ptr<Waiter>> tasks;
  RequestPool pool(2);
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(std::make_unique<Waiter>());
    pool.spawn(1h, tasks.back()->task());
  }
  ASSERT_TRUE(tasks[0]->wait_started());
  ASSERT_TRUE(tasks[1]->wait_started());
  EXPECT_FALSE(tasks[2]->wait_started(100ms));
  tasks[0]->release();
  EXPECT_TRUE(tasks[2]->wait_started());
  tasks[1]->release();
  tasks[2]->release();
}

TEST(RequestPool, StoppingEndsWhatRunsAndWhatWaitsAndWhatComesLater) {
  RequestPool pool(1);
  Waiter running;
  Waiter queued;
  pool.spawn(1h, running.task());
  pool.spawn(1h, queued.task());
  ASSERT_TRUE(running.wait_started());
  pool.stop();
  EXPECT_EQ(running.wait_ended(0ms), Why::Shutdown);
  // A queued task still runs, already stopped, so that it answers its call.
  EXPECT_EQ(queued.wait_ended(0ms), Why::Shutdown);
  Waiter later;
  pool.spawn(1h, later.task());
  EXPECT_EQ(later.wait_ended(0ms), Why::Shutdown);
}

TEST(RequestPool, AStuckTaskDoesNotHoldTheStopForever) {
  auto stuck = std::make_unique<Waiter>(false);
  {
    RequestPool pool(1);
    pool.spawn(1h, stuck->task());
    ASSERT_TRUE(stuck->wait_started());
    pool.stop(50ms);
    EXPECT_EQ(stuck->wait_ended(0ms), std::nullopt);
  }
  // Let go after the pool is gone, the task still ends cleanly.
  stuck->release();
  EXPECT_EQ(stuck->wait_ended(), Why::Shutdown);
}

}  // namespace
}  // namespace norva::shell
