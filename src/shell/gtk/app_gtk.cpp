// GTK 4 / WebKitGTK 6.0 backend of the shell: the application and its one
// window with the web view. The command channel, the app's scheme, downloads
// and drops have files of their own beside this one.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/opener/opener.hpp"
#include "shell/app.hpp"
#include "shell/byte_parcels.hpp"
#include "shell/drops.hpp"
#include "shell/fd_bytes.hpp"
#include "shell/gtk/channel_gtk.hpp"
#include "shell/gtk/downloads_gtk.hpp"
#include "shell/gtk/drops_gtk.hpp"
#include "shell/gtk/handles_gtk.hpp"
#include "shell/gtk/scheme_gtk.hpp"
#include "shell/page_interface.hpp"
#include "shell/routing.hpp"
#include "shell/worker_pool.hpp"

namespace norva::shell {

namespace {

bool on_app_origin(const char* uri) { return uri && shell::on_app_origin(uri); }

// ---- the application ---------------------------------------------------------

class GtkApplicationImpl final : public Application, public RunningApp, public DropListener {
 public:
  GtkApplicationImpl(Builder builder, manifest::Manifest manifest, int argc, char** argv)
      : builder_(std::move(builder)), manifest_(std::move(manifest)), state_(builder_.state()) {
    for (int i = 0; i < argc; ++i) {
      if (std::strcmp(argv[i], "--automation") == 0) {
        automation_ = true;
      } else {
        args_.emplace_back(argv[i]);
      }
    }
    app_.reset(gtk_application_new(
        manifest_.identifier.c_str(),
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN)));
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_.get(), "open", G_CALLBACK(on_open), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    if (!state_->try_get<HandedPaths>()) state_->manage(std::make_shared<HandedPaths>());
    if (automation_) {
      // Tests cannot synthesise a real drag under Xvfb: with --automation only,
      // an application action feeds paths through the same drop handling.
      const ObjectPtr<GSimpleAction> drop(g_simple_action_new("simulate-drop", G_VARIANT_TYPE_STRING_ARRAY));
      g_signal_connect(
          drop.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer data) {
            gsize n = 0;
            const StrArrayPtr items(g_variant_get_strv(param, &n));  // strings of the variant
            static_cast<GtkApplicationImpl*>(data)->drop_paths(std::vector<std::string>(items.get(), items.get() + n));
          }),
          this);
      g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(drop.get()));
    }
  }

  int run(RunEventHandler on_event) override {
    on_event_ = std::move(on_event);
    // A session ending (SIGTERM, SIGINT) closes the window as the user
    // would, so the page's last writes and the web view's storage are
    // written out like on a normal close.
    g_unix_signal_add(SIGTERM, on_quit_signal, this);
    g_unix_signal_add(SIGINT, on_quit_signal, this);
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args_.size()), argv.data());
    // Held while the services end, so that the answers of calls finishing
    // meanwhile wait on the loop instead of being delivered on a worker.
    g_main_context_acquire(nullptr);
    for (const auto& plugin : builder_.plugins()) plugin->shutdown();
    workers_.reset();
    g_main_context_release(nullptr);
    return status;
  }

  // ---- AppHandle ----
  Outcome<std::filesystem::path> app_data_dir() const override { return user_dir(g_get_user_data_dir()); }
  Outcome<std::filesystem::path> app_config_dir() const override { return user_dir(g_get_user_config_dir()); }

  bool emit(const std::string& event, const Json& payload) override {
    struct Job {
      GtkApplicationImpl* self;
      std::string event;
      std::string payload;
    };
    auto* job = new Job{this, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->self->deliver_event(j->event, j->payload);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
    return true;
  }

  Outcome<void> open_file_with_default_app(const std::filesystem::path& file) override {
    return platform::open_file_with_default_app(file);
  }

  // ---- RunningApp ----
  ManagedState& state() override { return *state_; }
  void focus_main_window() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  Outcome<std::filesystem::path> user_dir(const char* base) const {
    if (!base || !*base) return fail("the per-user folder of the application could not be resolved");
    return std::filesystem::path(base) / manifest_.identifier;
  }

  static gboolean on_quit_signal(gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (self->window_) {
      self->close_main_window();
    } else {
      g_application_quit(G_APPLICATION(self->app_.get()));
    }
    return G_SOURCE_CONTINUE;
  }

  // ---- closing ----
  // The window goes once the page has finished what it still has on its way
  // to the host (settings being written), or after a short wait at most.
  // A second request while waiting closes at once.
  static constexpr guint kCloseWaitMs = 2000;
  enum class Closing { Open, Waiting, Done };

  static gboolean on_close_request(GtkWindow*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (self->closing_ == Closing::Done) return FALSE;
    self->close_main_window();
    return TRUE;
  }

  void close_main_window() {
    if (closing_ != Closing::Open || !view_) return finish_closing();
    closing_ = Closing::Waiting;
    g_timeout_add(kCloseWaitMs, G_SOURCE_FUNC(+[](gpointer data) -> gboolean {
                    static_cast<GtkApplicationImpl*>(data)->finish_closing();
                    return G_SOURCE_REMOVE;
                  }),
                  this);
    webkit_web_view_call_async_javascript_function(
        view_, "return window.__NORVA_SHELL__ ? window.__NORVA_SHELL__._beforeClose() : null;", -1, nullptr, nullptr,
        kAppPrefix, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          // The answer only says that the page is done.
          const ObjectPtr<JSCValue> done(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
          static_cast<GtkApplicationImpl*>(data)->finish_closing();
        },
        this);
  }

  void finish_closing() {
    if (closing_ == Closing::Done) return;
    closing_ = Closing::Done;
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }

  // The primary instance's own start, and every later launch forwarded to it.
  static int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    gint argc = 0;
    const StrvPtr argv(g_application_command_line_get_arguments(cmdline, &argc));
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (gint i = 0; i < argc; ++i) args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    std::string dir = cwd ? cwd : "/";
    if (!self->window_) {
      self->start(args, dir);
    } else {
      RunEvent ev;
      ev.cwd = dir;
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--automation") ev.items.push_back(args[i]);
      }
      self->dispatch_run_event(ev);
    }
    return 0;
  }

  // Documents from D-Bus activation.
  static void on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (!self->window_) self->start({self->args_.empty() ? std::string("norva") : self->args_[0]}, "/");
    RunEvent ev;
    for (gint i = 0; i < n; ++i) {
      if (const CharsPtr uri(g_file_get_uri(files[i])); uri) ev.items.emplace_back(uri.get());
    }
    self->dispatch_run_event(ev);
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (!self->window_) self->start({self->args_.empty() ? std::string("norva") : self->args_[0]}, "/");
    self->focus_main_window();
  }

  void dispatch_run_event(const RunEvent& ev) {
    if (on_event_) on_event_(*this, ev);
  }

  // Creates the window, runs the setup hook, then serves the page. The
  // window is shown only once the page is asked for: the web process then
  // starts while the window is being realised, not after it.
  void start(const std::vector<std::string>& args, const std::string& cwd) {
    workers_ = std::make_unique<WorkerPool>();
    create_window();
    if (const auto& hook = builder_.setup_hook()) {
      if (auto set_up = hook(*this, args, cwd); !set_up)
        g_printerr("norva: setup failed: %s\n", set_up.error().c_str());
    }
    std::string start = std::string(kAppPrefix) + manifest_.main_window().page;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_window_present(GTK_WINDOW(window_));
  }

  void create_window() {
    const auto resolved = app_data_dir();
    const std::filesystem::path data =
        resolved ? *resolved : std::filesystem::path(g_get_tmp_dir()) / manifest_.identifier;
    auto web_data = (data / kWebViewFolder / "data").string();
    auto web_cache = (data / kWebViewFolder / "cache").string();

    context_.reset(webkit_web_context_new());
    WebKitWebContext* context = context_.get();
    // The bytes extension, where there is one; its folder must be inside the
    // web process's sandbox or it is silently not loaded.
    if (const auto dir = bytes_extension_dir(g_getenv("NORVA_BYTES_EXTENSION_DIR"), executable()); !dir.empty()) {
      webkit_web_context_set_web_process_extensions_directory(context, dir.c_str());
      webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
    }
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    session_.reset(webkit_network_session_new(web_data.c_str(), web_cache.c_str()));

    const ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::norva", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, kShellWorld);
    const UserScriptPtr page_script(webkit_user_script_new(kPageInterfaceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr));
    const UserScriptPtr relay(webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld,
                                                               nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), page_script.get());
    webkit_user_content_manager_add_script(content.get(), relay.get());

    const ObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), g_getenv("NORVA_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), g_getenv("NORVA_CONSOLE") != nullptr);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session_.get(), "user-content-manager",
        content.get(), "settings", settings.get(), "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The view's own session: a view under automation is given one of its own.
    follow_downloads(webkit_web_view_get_network_session(view_), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    fds_->view = view_;
    fds_->landing_dir = data / kBooksFolder;

    const auto& w = manifest_.main_window();
    gtk_window_set_default_icon_name(manifest_.identifier.c_str());
    window_ = gtk_application_window_new(app_.get());
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    install_drop_target(window_, this);
    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    // Automation closes the window through the view ("close window"); a
    // page's own window.close() is heeded only then.
    if (automation_) {
      g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkApplicationImpl* self) { self->close_main_window(); }),
                               this);
    }
  }

  // ---- files dropped on the window (DropListener) ----
  void drag_event(const char* type) override { emit(kDragDropEvent, drag_payload(type)); }

  void drop_paths(const std::vector<std::string>& paths) override {
    emit(kDragDropEvent, drop_payload(handed(), paths));
  }

  // ---- the app's own scheme: embedded assets and byte parcels ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    answer_scheme_request(request, self->manifest_.assets, *self->parcels_);
  }

  // ---- command channel ----
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    auto handle = make_reply(reply, jsc_value_get_context(value), self->parcels_, self->fds_);
    // Only the page of the app's own origin in window "main" may call.
    const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (auto caller = check_caller(page ? page : ""); !caller) {
      handle->send(Reply::failure(caller.error()));
      return TRUE;
    }
    auto [name, service, op, args] = read_command_message(value, *self->parcels_);
    SealedArgs sealed = take_sealed_args(args, *self->parcels_);
    if (!service.empty()) {
      if (auto read = read_sealed_args(args, sealed); !read) {
        handle->send(Reply::failure(read.error()));
        return TRUE;
      }
      route_service_call(self->manifest_, self->builder_.plugins(), service, op, std::move(args), handle,
                         ServiceContext{self, self->workers_.get(), self->handed()});
      return TRUE;
    }
    Invocation call{std::move(args), handle, self, self->state_.get(), self->workers_.get(), std::move(sealed)};
    route_command(self->builder_.handler(), name, call);
    return TRUE;
  }

  HandedPaths* handed() { return state_->try_get<HandedPaths>(); }

  // The running binary, which the bytes extension is looked for beside.
  static std::filesystem::path executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
  }

  // Messages of the bytes extension, taken only while the view shows the
  // app's own page, as for script messages.
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    return take_bytes_message(view, message, *self->fds_, *self->parcels_);
  }

  void deliver_event(const std::string& event, const std::string& payload_json) {
    if (!view_ || !on_app_origin(webkit_web_view_get_uri(view_))) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__NORVA_SHELL__) window.__NORVA_SHELL__._emit(name, payload);", -1,
        g_variant_builder_end(&b), nullptr, kAppPrefix, nullptr, nullptr, nullptr);
  }

  // ---- navigation ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (uri && may_navigate(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->page_loading_started();
  }

  void page_loading_started() {
    // The next document says for itself whether it can take descriptors.
    fds_->ready = false;
    // A reloading page no longer listens: documents handed over meanwhile
    // wait as pending until it asks again.
    if (const auto& hook = builder_.page_load_hook()) hook(*this);
  }

  // A web process that crashed, or that the engine ended for its memory (a
  // book too large to open), leaves a blank window that answers nothing:
  // the page starts again in a new one and says what happened.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    const PageProcessEnd end = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? PageProcessEnd::Crashed
                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageProcessEnd::OutOfMemory
                                                                                    : PageProcessEnd::EndedByTheApp;
    self->fds_->ready = false;
    auto page = page_after_process_end(self->manifest_.main_window().page, end);
    if (!page) return;
    g_printerr("norva: the web process %s; starting the page again\n",
               end == PageProcessEnd::OutOfMemory ? "ran out of memory" : "crashed");
    // Loaded from the main loop, after the engine has finished with the
    // process that went.
    struct Job {
      GtkApplicationImpl* self;
      std::string page;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          if (job->self->view_) webkit_web_view_load_uri(job->self->view_, job->page.c_str());
          return G_SOURCE_REMOVE;
        },
        new Job{self, std::move(*page)}, [](gpointer p) { delete static_cast<Job*>(p); });
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ---- automation (only with --automation) ----
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    const ApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->manifest_.product_name.c_str());
    webkit_application_info_set_version(info.get(), self->manifest_.version.major, self->manifest_.version.minor,
                                        self->manifest_.version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    return self->view_;
  }

 private:
  Builder builder_;
  manifest::Manifest manifest_;
  std::shared_ptr<ManagedState> state_;
  std::vector<std::string> args_;
  bool automation_ = false;
  ObjectPtr<GtkApplication> app_;
  GtkWidget* window_ = nullptr;    // the application's
  WebKitWebView* view_ = nullptr;  // the window's
  ObjectPtr<WebKitWebContext> context_;
  ObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<WorkerPool> workers_;
  RunEventHandler on_event_;
  Closing closing_ = Closing::Open;
  // Bytes in transit between the relay and the host: room for two books at
  // the largest size the reader opens, kept a minute at most.
  std::shared_ptr<ByteParcels> parcels_ =
      std::make_shared<ByteParcels>(std::size_t(2) * 200 * 1024 * 1024 + (1 << 20), std::chrono::seconds(60));
  std::shared_ptr<FdChannel> fds_ = std::make_shared<FdChannel>();
};

}  // namespace

Outcome<std::unique_ptr<Application>> build_application(Builder builder, manifest::Manifest manifest, int argc,
                                                        char** argv) {
  if (manifest.windows.empty()) return fail("the manifest has no window");
  return std::unique_ptr<Application>(
      std::make_unique<GtkApplicationImpl>(std::move(builder), std::move(manifest), argc, argv));
}

}  // namespace norva::shell
