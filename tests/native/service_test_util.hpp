// Calling a plug-in service the way the shell does: calls made one after the
// other from one thread, answers collected from whichever thread sends them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/worker_pool.hpp"

namespace norva::testing {

// The order in which the answers of several calls arrived.
class AnswerLog {
 public:
  void add(int id) {
    std::lock_guard<std::mutex> g(m_);
    ids_.push_back(id);
  }
  std::vector<int> ids() const {
    std::lock_guard<std::mutex> g(m_);
    return ids_;
  }

 private:
  mutable std::mutex m_;
  std::vector<int> ids_;
};

class RecordingReply : public shell::ReplyHandle {
 public:
  RecordingReply() = default;
  RecordingReply(std::shared_ptr<AnswerLog> log, int id) : log_(std::move(log)), id_(id) {}

  // Like the shell, the first answer stands; later ones are only counted.
  void send(shell::Reply r) override {
    std::lock_guard<std::mutex> g(m_);
    ++sends_;
    if (!reply_) reply_ = std::move(r);
    if (log_) log_->add(id_);
    cv_.notify_all();
  }
  // The answer, or a failure naming the timeout when none came.
  shell::Reply wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, timeout, [&] { return reply_.has_value(); })) {
      return shell::Reply::failure("(test) no answer in time");
    }
    return *reply_;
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
  std::shared_ptr<AnswerLog> log_;
  int id_ = 0;
};

// Issues calls to one service with one context, like the shell's main thread.
class ServiceCaller {
 public:
  ServiceCaller(shell::Service& service, shell::AppHandle* app) : service_(service) { ctx_.app = app; }

  // Issues the call and returns at once; every answer is logged in order.
  std::shared_ptr<RecordingReply> send(const std::string& op, shell::Json args) {
    auto reply = std::make_shared<RecordingReply>(log_, next_id_++);
    service_.call(op, std::move(args), reply, ctx_);
    return reply;
  }
  // Issues the call and waits for its answer.
  shell::Reply call(const std::string& op, shell::Json args) { return send(op, std::move(args))->wait(); }

  std::vector<int> answer_order() const { return log_->ids(); }
  int issued() const { return next_id_; }

 private:
  shell::Service& service_;
  shell::ServiceContext ctx_;
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
  int next_id_ = 0;
};

// Calls services with the context a shell would give them: worker threads and
// a set of handed paths, but no application.
struct ServiceRig {
  shell::WorkerPool workers{2};
  shell::HandedPaths handed;
  shell::ServiceContext ctx{nullptr, &workers, &handed};

  // The reply, or a failure saying that none came. An argument error is
  // answered as the shell answers it.
  shell::Reply call(shell::Service& service, const std::string& op, shell::Json args) {
    auto reply = std::make_shared<RecordingReply>();
    try {
      service.call(op, std::move(args), reply, ctx);
    } catch (const shell::ArgumentError& e) {
      return shell::Reply::failure(std::string("argument error: ") + e.what());
    }
    return reply->wait();
  }
};

}  // namespace norva::testing
