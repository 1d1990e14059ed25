// A service whose calls run one at a time, in the order the page made them,
// on a thread of its own: the database, the store files and the credential
// store must never see two of their calls overtake each other.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "shell/plugin.hpp"
#include "shell/worker_pool.hpp"

namespace norva::shell {

class SerialService : public Service {
 public:
  void call(const std::string& op, Json args, std::shared_ptr<ReplyHandle> reply, ServiceContext& ctx) final {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_) {
      reply->send(Reply::failure("the application is quitting"));
      return;
    }
    if (!serial_) serial_ = std::make_unique<WorkerPool>(1);
    AppHandle* app = ctx.app;
    serial_->spawn([this, op, args = std::move(args), reply = std::move(reply), app]() mutable {
      reply->send(run(op, args, app));
    });
  }

  // What the page asked for before the end is done before the process ends.
  void shutdown() override { finish_queued_calls(); }

 protected:
  // Runs on the service's own thread.
  virtual Reply run(const std::string& op, Json& args, AppHandle* app) = 0;

  // Lets the calls already queued finish; later calls are refused. A derived
  // destructor calls it first, before the state those calls use goes away.
  void finish_queued_calls() {
    std::unique_ptr<WorkerPool> serial;
    {
      std::lock_guard<std::mutex> g(mutex_);
      closed_ = true;
      serial = std::move(serial_);
    }
    serial.reset();
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::unique_ptr<WorkerPool> serial_;
};

}  // namespace norva::shell
