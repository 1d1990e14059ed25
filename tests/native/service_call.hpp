// Calls a plug-in service the way the shell does and waits for its answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/plugin.hpp"
#include "shell/worker_pool.hpp"

namespace norva::testing {

class WaitingReply : public shell::ReplyHandle {
 public:
  void send(shell::Reply r) override {
    std::lock_guard<std::mutex> g(m_);
    ++sends_;
    if (!reply_) reply_ = std::move(r);
    cv_.notify_all();
  }
  std::optional<shell::Reply> wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, timeout, [&] { return reply_.has_value(); });
    return reply_;
  }
  int sends() {
    std::lock_guard<std::mutex> g(m_);
    return sends_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<shell::Reply> reply_;
  int sends_ = 0;
};

// A service with the context a shell would give it.
struct ServiceRig {
  shell::WorkerPool workers{2};
  shell::HandedPaths handed;
  shell::ServiceContext ctx{nullptr, &workers, &handed};

  // The reply, or a failure saying that none came. An argument error is
  // answered as the shell answers it.
  shell::Reply call(shell::Service& service, const std::string& op, shell::Json args) {
    auto reply = std::make_shared<WaitingReply>();
    try {
      service.call(op, std::move(args), reply, ctx);
    } catch (const shell::ArgumentError& e) {
      return shell::Reply::failure(std::string("argument error: ") + e.what());
    }
    auto r = reply->wait();
    return r ? std::move(*r) : shell::Reply::failure("<no reply>");
  }
};

}  // namespace norva::testing
