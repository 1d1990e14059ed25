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
    std::call_once(started_, [this] { serial_ = std::make_unique<WorkerPool>(1); });
    AppHandle* app = ctx.app;
    serial_->spawn([this, op, args = std::move(args), reply = std::move(reply), app]() mutable {
      reply->send(run(op, args, app));
    });
  }

 protected:
  // Runs on the service's own thread.
  virtual Reply run(const std::string& op, Json& args, AppHandle* app) = 0;

  // Lets the calls already queued finish. A derived destructor calls it
  // first, before the state those calls use goes away.
  void finish_queued_calls() { serial_.reset(); }

 private:
  std::once_flag started_;
  std::unique_ptr<WorkerPool> serial_;
};

}  // namespace norva::shell
