#include "shell/request_pool.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace norva::shell {

struct StopToken::Shared {
  std::mutex mutex;
  Why why = Why::Running;
  std::function<void()> stop;
};

StopToken::StopToken() : shared_(std::make_shared<Shared>()) {}

void StopToken::on_stop(std::function<void()> stop) {
  std::unique_lock<std::mutex> g(shared_->mutex);
  if (shared_->why == Why::Running) {
    shared_->stop = std::move(stop);
    return;
  }
  g.unlock();
  if (stop) stop();
}

StopToken::Why StopToken::why() const {
  std::lock_guard<std::mutex> g(shared_->mutex);
  return shared_->why;
}

void StopToken::stop(Why why) {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> g(shared_->mutex);
    if (shared_->why != Why::Running) return;
    shared_->why = why;
    stop = std::move(shared_->stop);
  }
  // Outside the lock: breaking off I/O may call back into the task's code.
  if (stop) stop();
}

// Shared with the threads, which may outlive the pool when a task is stuck
// in a call that cannot be broken off.
struct RequestPool::State {
  struct Queued {
    Clock::duration budget;
    Task task;
  };
  struct Running {
    Clock::time_point deadline;
    StopToken token;
  };

  std::mutex mutex;
  std::condition_variable work;     // workers: a task is queued, or the pool stops
  std::condition_variable keeper;   // the deadline keeper: the running set changed
  std::condition_variable threads;  // `stop`: a thread has ended
  std::deque<Queued> queue;
  std::list<Running> running;
  unsigned live = 0;  // threads not yet ended, the keeper among them
  bool stopping = false;

  void run_task(Task& task, StopToken& token) {
    try {
      task(token);
    } catch (const std::exception& e) {
      // A task must answer its own call; one that throws is a bug, not a
      // reason to take the thread down.
      std::fprintf(stderr, "norva: request task failed: %s\n", e.what());
    }
  }

  void worker() {
    std::unique_lock<std::mutex> g(mutex);
    for (;;) {
      work.wait(g, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      Queued next = std::move(queue.front());
      queue.pop_front();
      auto slot = running.insert(running.end(), Running{Clock::now() + next.budget, StopToken()});
      StopToken token = slot->token;
      const bool stopped = stopping;
      keeper.notify_one();
      g.unlock();
      if (stopped) token.stop(StopToken::Why::Shutdown);
      run_task(next.task, token);
      g.lock();
      running.erase(slot);
    }
    --live;
    threads.notify_all();
  }

  // Stops each running task whose deadline has passed.
  void keep_deadlines() {
    std::unique_lock<std::mutex> g(mutex);
    while (!stopping) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      std::vector<StopToken> due;
      for (auto& r : running) {
        if (r.token.stopped()) continue;
        if (r.deadline <= now) {
          due.push_back(r.token);
        } else if (r.deadline < next) {
          next = r.deadline;
        }
      }
      if (!due.empty()) {
        g.unlock();
        for (auto& token : due) token.stop(StopToken::Why::Deadline);
        g.lock();
        continue;
      }
      if (next == Clock::time_point::max()) {
        keeper.wait(g);
      } else {
        keeper.wait_until(g, next);
      }
    }
    --live;
    threads.notify_all();
  }
};

RequestPool::RequestPool(unsigned threads) : state_(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  state_->live = threads + 1;
  for (unsigned i = 0; i < threads; ++i) std::thread([state = state_] { state->worker(); }).detach();
  std::thread([state = state_] { state->keep_deadlines(); }).detach();
}

RequestPool::~RequestPool() { stop(); }

void RequestPool::spawn(Clock::duration budget, Task task) {
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    if (!state_->stopping) {
      state_->queue.push_back({budget, std::move(task)});
      state_->work.notify_one();
      return;
    }
  }
  StopToken token;
  token.stop(StopToken::Why::Shutdown);
  state_->run_task(task, token);
}

void RequestPool::stop(Clock::duration grace) {
  std::vector<StopToken> running;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->stopping = true;
    for (auto& r : state_->running) running.push_back(r.token);
  }
  state_->work.notify_all();
  state_->keeper.notify_all();
  for (auto& token : running) token.stop(StopToken::Why::Shutdown);
  std::unique_lock<std::mutex> g(state_->mutex);
  state_->threads.wait_for(g, grace, [this] { return state_->live == 0; });
}

}  // namespace norva::shell
