// Work that waits on other machines (the page's outside requests) runs on a
// pool of its own: a bounded number of threads, so that slow servers can hold
// at most these and never the workers the book store and the other commands
// run on; a deadline for every task; and one stop for all of them at quit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace norva::shell {

// Handed to a task so that it can be asked to end early. The task says how
// to break off what it waits on (`on_stop`); that runs, on another thread,
// once the task's deadline has passed or the pool is stopping, or at once
// when that has already happened.
class StopToken {
 public:
  enum class Why { Running, Deadline, Shutdown };

  StopToken();

  // Replaces what an earlier call registered.
  void on_stop(std::function<void()> stop);
  Why why() const;
  bool stopped() const { return why() != Why::Running; }

  // The pool's side: stops the task (once; a later reason is ignored).
  void stop(Why why);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class RequestPool {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void(StopToken&)>;

  explicit RequestPool(unsigned threads);
  // Stops the pool (see `stop`).
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Queues `task`; its `budget` counts from when it starts to run.
  void spawn(Clock::duration budget, Task task);

  // Stops every running task and lets the queued ones run already stopped,
  // so that each still answers its call; tasks spawned later run stopped on
  // the caller's thread. Waits up to `grace` for the threads to end; a task
  // stuck past that is left to the end of the process.
  void stop(Clock::duration grace = std::chrono::seconds(2));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace norva::shell
