// The shell's application: what the host builds and hands the run loop to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell/channel.hpp"
#include "shell/host.hpp"
#include "shell/managed_state.hpp"
#include "shell/plugin.hpp"
#include "util/outcome.hpp"

namespace norva::shell {

// One forward migration of a database the SQL service owns.
struct Migration {
  enum class Kind { Up, Down };
  std::int64_t version;
  std::string description;
  std::string sql;
  Kind kind = Kind::Up;
};

// Documents the system hands to the running application (a later launch, or
// D-Bus activation): raw items as given, with the launcher's working folder.
struct RunEvent {
  enum class Kind { Opened };
  Kind kind = Kind::Opened;
  std::vector<std::string> items;
  std::string cwd;
};

class RunningApp : public AppHandle {
 public:
  virtual ManagedState& state() = 0;
  // Main thread only: brings the window "main" forward with the keyboard focus.
  virtual void focus_main_window() = 0;
};

using RunEventHandler = std::function<void(RunningApp&, const RunEvent&)>;
// Runs once on the main thread after the window exists and before the page can
// call anything. `args` are the process's own arguments (args[0] the program).
using SetupHook =
    std::function<Outcome<void>(RunningApp&, const std::vector<std::string>& args, const std::string& cwd)>;

class Builder {
 public:
  static Builder default_builder() { return Builder(); }

  Builder& plugin(std::shared_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& invoke_handler(CommandHandler h) {
    handler_ = std::move(h);
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage<T>(std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // Runs on the main thread whenever the page starts loading (also a reload).
  Builder& on_page_load(std::function<void(RunningApp&)> hook) {
    page_load_ = std::move(hook);
    return *this;
  }

  const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }
  const CommandHandler& handler() const { return handler_; }
  std::shared_ptr<ManagedState> state() const { return state_; }
  const SetupHook& setup_hook() const { return setup_; }
  const std::function<void(RunningApp&)>& page_load_hook() const { return page_load_; }

 private:
  Builder() : state_(std::make_shared<ManagedState>()) {}
  std::vector<std::shared_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  std::shared_ptr<ManagedState> state_;
  SetupHook setup_;
  std::function<void(RunningApp&)> page_load_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the loop until the user quits; answers the process exit status.
  virtual int run(RunEventHandler on_event) = 0;
};

// The native-dialog service (open, save, message), provided by the backend.
std::shared_ptr<Plugin> make_dialog_service();

// Provided by the platform backend (src/shell/gtk/ on Linux); a failure
// says why there is none.
Outcome<std::unique_ptr<Application>> build_application(Builder builder, manifest::Manifest manifest, int argc,
                                                        char** argv);

}  // namespace norva::shell
