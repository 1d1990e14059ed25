// GTK 4 / WebKitGTK 6.0 backend of the shell: the application, its one
// window with the web view, the embedded-asset scheme, the command channel
// and events to the page.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/opener/opener.hpp"
#include "shell/app.hpp"
#include "shell/byte_parcels.hpp"
#include "shell/downloads.hpp"
#include "shell/fd_bytes.hpp"
#include "shell/page_interface.hpp"
#include "shell/routing.hpp"
#include "shell/worker_pool.hpp"

namespace norva::shell {

namespace {

bool on_app_origin(const char* uri) { return uri && shell::on_app_origin(uri); }

// ---- values between JavaScriptCore and JSON --------------------------------

Json json_from_jsc(JSCValue* v, ByteParcels* parcels);

Bytes bytes_from_jsc(JSCValue* v) {
  gsize size = 0;
  const std::uint8_t* data = nullptr;
  if (jsc_value_is_typed_array(v)) {
    gsize elements = 0;
    data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(v, &elements));
    size = jsc_value_typed_array_get_size(v);
  } else {
    data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(v, &size));
  }
  return data ? Bytes(data, data + size) : Bytes();
}

constexpr const char* kBytesKey = "__norvaBytes";

Json json_from_jsc(JSCValue* v, ByteParcels* parcels) {
  if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return nullptr;
  if (jsc_value_is_typed_array(v) || jsc_value_is_array_buffer(v)) return Json::binary(bytes_from_jsc(v));
  if (jsc_value_is_object(v) && !jsc_value_is_array(v) && !jsc_value_is_function(v)) {
    Json out = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(v);
    for (gchar** n = names; n && *n; ++n) {
      JSCValue* member = jsc_value_object_get_property(v, *n);
      out[*n] = json_from_jsc(member, parcels);
      g_object_unref(member);
    }
    g_strfreev(names);
    // Bytes the relay sent ahead through the scheme, named by their token.
    if (parcels && out.size() == 1 && out.contains(kBytesKey) && out[kBytesKey].is_string()) {
      if (auto bytes = parcels->take(out[kBytesKey].get<std::string>())) return Json::binary(std::move(*bytes));
    }
    return out;
  }
  // Strings, numbers, booleans and arrays (a legacy array of byte numbers can be
  // large: the engine's own serialiser is far faster than walking it).
  gchar* text = jsc_value_to_json(v, 0);
  if (!text) return nullptr;
  Json out = Json::parse(text, nullptr, false);
  g_free(text);
  return out.is_discarded() ? Json(nullptr) : out;
}

JSCValue* jsc_from_json(JSCContext* ctx, const Json& value) {
  if (value.is_null()) return jsc_value_new_null(ctx);
  return jsc_value_new_from_json(ctx, value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

// ---- bytes by file descriptor ---------------------------------------------------

// Names of the messages between the host and its web process extension.
constexpr const char* kBytesReady = "norva-bytes-ready";  // page → host: it can take descriptors
constexpr const char* kBytesHanded = "norva-bytes-fd";    // host → page: (token, size) and a file
constexpr const char* kBytesPut = "norva-bytes-put";      // page → host: (token, size) and a memory file

// Whether the page now shown has the extension's door, and the view to hand
// descriptors to. Read from worker threads; written on the main thread.
struct FdChannel {
  std::atomic<bool> ready{false};
  WebKitWebView* view = nullptr;
};

// The extension's folder: extensions/ beside the binary (the build tree),
// else lib/norva/extensions beside its bin/ folder (an installed copy);
// NORVA_BYTES_EXTENSION_DIR names another. Empty when none holds it.
std::string bytes_extension_dir() {
  namespace fs = std::filesystem;
  if (const char* chosen = g_getenv("NORVA_BYTES_EXTENSION_DIR")) return chosen;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const fs::path& dir :
       {exe.parent_path() / "extensions", exe.parent_path().parent_path() / "lib/norva/extensions"}) {
    if (fs::exists(dir / "libnorva-bytes.so", ec)) return dir.string();
  }
  return {};
}

// ---- the reply of one call ---------------------------------------------------

class GtkReply : public ReplyHandle, public std::enable_shared_from_this<GtkReply> {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* ctx, std::shared_ptr<ByteParcels> parcels,
           std::shared_ptr<FdChannel> fds)
      : reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))),
        parcels_(std::move(parcels)),
        fds_(std::move(fds)) {}
  ~GtkReply() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }

  void send(Reply reply) override {
    if (sent_.exchange(true)) return;
    // A page that cannot take a descriptor gets the file's bytes, read here
    // (on the worker, for the commands that run on one).
    if (reply.file() && !fds_->ready.load()) reply.read_file_into_value();
    struct Job {
      std::shared_ptr<GtkReply> self;
      Reply reply;
    };
    auto* job = new Job{shared_from_this(), std::move(reply)};
    // Runs at once when already on the main thread (inline commands), else
    // from the main loop: script replies must be made on the main thread.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->self->deliver(j->reply);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
  }

 private:
  void deliver(Reply& reply) {
    JSCValue* obj = jsc_value_new_object(ctx_, nullptr, nullptr);
    JSCValue* ok = jsc_value_new_boolean(ctx_, reply.ok());
    jsc_value_object_set_property(obj, "ok", ok);
    g_object_unref(ok);
    if (reply.file()) {
      hand_file(obj, *reply.file());
    } else if (reply.ok() && !park_bytes(reply.value())) {
      set_failure(obj, "not enough memory to hand the bytes to the page");
    } else if (reply.ok()) {
      JSCValue* v = jsc_from_json(ctx_, reply.value());
      jsc_value_object_set_property(obj, "value", v);
      g_object_unref(v);
    } else {
      set_failure(obj, reply.error().c_str());
    }
    webkit_script_message_reply_return_value(reply_, obj);
    g_object_unref(obj);
  }

  // Makes the answer a failure that says why.
  void set_failure(JSCValue* obj, const char* why) {
    JSCValue* f = jsc_value_new_boolean(ctx_, FALSE);
    jsc_value_object_set_property(obj, "ok", f);
    g_object_unref(f);
    JSCValue* e = jsc_value_new_string(ctx_, why);
    jsc_value_object_set_property(obj, "error", e);
    g_object_unref(e);
  }

  // The file's own descriptor goes to the web process under a token; the
  // answer names the token and the size, and the page reads the file into an
  // array of its own.
  void hand_file(JSCValue* obj, const Reply::OpenFile& file) {
    const std::string token = new_parcel_token();
    const int fd = file.fd.get();
    GUnixFDList* files = g_unix_fd_list_new();
    const bool added = fds_->view && g_unix_fd_list_append(files, fd, nullptr) >= 0;  // a copy of its own
    if (added) {
      WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
          kBytesHanded, g_variant_new("(st)", token.c_str(), static_cast<guint64>(file.size)), files);
      webkit_web_view_send_message_to_page(fds_->view, message, nullptr, nullptr, nullptr);
    }
    g_object_unref(files);
    JSCValue* v = jsc_from_json(ctx_, added ? Json{{"__norvaFd", token}, {"size", file.size}} : Json(nullptr));
    if (!added) set_failure(obj, "the bytes could not be handed to the page");
    jsc_value_object_set_property(obj, "value", v);
    g_object_unref(v);
  }

  // Bytes of the answer (the whole value or members of an answer object) wait
  // as parcels that the relay fetches; the message itself carries tokens.
  bool park_bytes(Json& value) {
    auto park = [this](Json& v) {
      if (!v.is_binary()) return true;
      const std::size_t size = v.get_binary().size();
      auto token = parcels_->put(std::move(v.get_binary()));
      if (!token) return false;
      v = Json{{kBytesKey, *token}, {"size", size}};
      return true;
    };
    if (value.is_object()) {
      for (auto& member : value) {
        if (!park(member)) return false;
      }
      return true;
    }
    return park(value);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::shared_ptr<ByteParcels> parcels_;
  std::shared_ptr<FdChannel> fds_;
  std::atomic<bool> sent_{false};
};

// ---- the application ---------------------------------------------------------

class GtkApplicationImpl final : public Application, public RunningApp {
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
    app_ = gtk_application_new(
        manifest_.identifier.c_str(),
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN));
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    if (!state_->try_get<HandedPaths>()) state_->manage(std::make_shared<HandedPaths>());
    if (automation_) {
      // Tests cannot synthesise a real drag under Xvfb: with --automation only,
      // an application action feeds paths through the same drop handling.
      GSimpleAction* drop = g_simple_action_new("simulate-drop", G_VARIANT_TYPE_STRING_ARRAY);
      g_signal_connect(drop, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer data) {
                         auto* self = static_cast<GtkApplicationImpl*>(data);
                         gsize n = 0;
                         const gchar** items = g_variant_get_strv(param, &n);
                         std::vector<std::string> paths(items, items + n);
                         g_free(items);
                         self->drop_paths(paths);
                       }),
                       this);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(drop));
      g_object_unref(drop);
    }
  }

  ~GtkApplicationImpl() override { g_object_unref(app_); }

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
    int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args_.size()), argv.data());
    // Held while the services end, so that the answers of calls finishing
    // meanwhile wait on the loop instead of being delivered on a worker.
    g_main_context_acquire(nullptr);
    for (const auto& plugin : builder_.plugins()) plugin->shutdown();
    workers_.reset();
    g_main_context_release(nullptr);
    return status;
  }

  // ---- AppHandle ----
  bool app_data_dir(std::filesystem::path& out, std::string& error) const override {
    return user_dir(g_get_user_data_dir(), out, error);
  }
  bool app_config_dir(std::filesystem::path& out, std::string& error) const override {
    return user_dir(g_get_user_config_dir(), out, error);
  }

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

  std::string open_file_with_default_app(const std::filesystem::path& file) override {
    auto opened = platform::open_file_with_default_app(file);
    return opened ? std::string() : opened.error();
  }

  // ---- RunningApp ----
  ManagedState& state() override { return *state_; }
  void focus_main_window() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  bool user_dir(const char* base, std::filesystem::path& out, std::string& error) const {
    if (!base || !*base) {
      error = "the per-user folder of the application could not be resolved";
      return false;
    }
    out = std::filesystem::path(base) / manifest_.identifier;
    return true;
  }

  static gboolean on_quit_signal(gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (self->window_) {
      self->close_main_window();
    } else {
      g_application_quit(G_APPLICATION(self->app_));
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
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) g_object_unref(value);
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
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    g_strfreev(argv);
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
      gchar* uri = g_file_get_uri(files[i]);
      if (uri) ev.items.emplace_back(uri);
      g_free(uri);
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

  // Creates the window, runs the setup hook, then serves the page.
  void start(const std::vector<std::string>& args, const std::string& cwd) {
    workers_ = std::make_unique<WorkerPool>();
    create_window();
    if (const auto& hook = builder_.setup_hook()) {
      std::string error;
      if (!hook(*this, args, cwd, error)) g_printerr("norva: setup failed: %s\n", error.c_str());
    }
    std::string start = std::string(kAppPrefix) + manifest_.main_window().page;
    webkit_web_view_load_uri(view_, start.c_str());
  }

  void create_window() {
    std::filesystem::path data;
    std::string error;
    if (!app_data_dir(data, error)) data = std::filesystem::path(g_get_tmp_dir()) / manifest_.identifier;
    auto web_data = (data / kWebViewFolder / "data").string();
    auto web_cache = (data / kWebViewFolder / "cache").string();

    context_ = webkit_web_context_new();
    // The bytes extension, where there is one; its folder must be inside the
    // web process's sandbox or it is silently not loaded.
    if (const std::string dir = bytes_extension_dir(); !dir.empty()) {
      webkit_web_context_set_web_process_extensions_directory(context_, dir.c_str());
      webkit_web_context_add_path_to_sandbox(context_, dir.c_str(), TRUE);
    }
    webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    session_ = webkit_network_session_new(web_data.c_str(), web_cache.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::norva", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, kShellWorld);
    WebKitUserScript* page_script =
        webkit_user_script_new(kPageInterfaceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(page_script);
    webkit_user_script_unref(relay);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, g_getenv("NORVA_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("NORVA_CONSOLE") != nullptr);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session_,
                                         "user-content-manager", content, "settings", settings,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The view's own session: a view under automation is given one of its own.
    g_signal_connect(webkit_web_view_get_network_session(view_), "download-started", G_CALLBACK(on_download_started),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    fds_->view = view_;

    const auto& w = manifest_.main_window();
    gtk_window_set_default_icon_name(manifest_.identifier.c_str());
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    install_drop_target();
    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    // Automation closes the window through the view ("close window"); a
    // page's own window.close() is heeded only then.
    if (automation_) {
      g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkApplicationImpl* self) { self->close_main_window(); }),
                               this);
    }
    gtk_window_present(GTK_WINDOW(window_));
  }

  // ---- files dropped on the window ----
  // The window takes file drops ahead of the web view (which would otherwise
  // navigate to the file) and hands them to the page as "drag-drop" events.
  // Drags that start inside the page are left to the page.
  void install_drop_target() {
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    g_signal_connect(target, "accept", G_CALLBACK(+[](GtkDropTarget*, GdkDrop* drop, gpointer) -> gboolean {
                       if (gdk_drop_get_drag(drop)) return FALSE;  // started in our own window
                       return gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GDK_TYPE_FILE_LIST);
                     }),
                     nullptr);
    g_signal_connect(target, "enter", G_CALLBACK(+[](GtkDropTarget*, double, double, gpointer data) -> GdkDragAction {
                       static_cast<GtkApplicationImpl*>(data)->drag_event("enter");
                       return GDK_ACTION_COPY;
                     }),
                     this);
    g_signal_connect(target, "motion", G_CALLBACK(+[](GtkDropTarget*, double, double, gpointer data) -> GdkDragAction {
                       auto* self = static_cast<GtkApplicationImpl*>(data);
                       gint64 now = g_get_monotonic_time();
                       if (now - self->last_over_ > 100000) {  // at most ten "over" events a second
                         self->last_over_ = now;
                         self->drag_event("over");
                       }
                       return GDK_ACTION_COPY;
                     }),
                     this);
    g_signal_connect(target, "leave", G_CALLBACK(+[](GtkDropTarget*, gpointer data) {
                       static_cast<GtkApplicationImpl*>(data)->drag_event("leave");
                     }),
                     this);
    g_signal_connect(target, "drop",
                     G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer data) -> gboolean {
                       std::vector<std::string> paths;
                       if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
                         auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
                         GSList* files = gdk_file_list_get_files(list);
                         for (GSList* f = files; f; f = f->next) {
                           gchar* p = g_file_get_path(G_FILE(f->data));
                           if (p) paths.emplace_back(p);
                           g_free(p);
                         }
                         g_slist_free(files);
                       }
                       static_cast<GtkApplicationImpl*>(data)->drop_paths(paths);
                       return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(window_, GTK_EVENT_CONTROLLER(target));
  }

  void drag_event(const char* type) { emit("drag-drop", Json{{"type", type}, {"paths", Json::array()}}); }

  void drop_paths(const std::vector<std::string>& paths) {
    if (auto* h = handed()) {
      for (const auto& p : paths) h->add(p);
    }
    emit("drag-drop", Json{{"type", "drop"}, {"paths", paths}});
  }

  // ---- the app's own scheme: embedded assets and byte parcels ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    SchemeRequest in;
    GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (parsed) {
      const char* host = g_uri_get_host(parsed);
      in.host = host ? host : "";
      in.path = g_uri_get_path(parsed);
      g_uri_unref(parsed);
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    in.method = method ? method : "";
    in.read_body = [request] { return read_request_body(request); };
    finish(request, route_scheme_request(self->manifest_.assets, *self->parcels_, in));
  }

  // Reads straight into one buffer sized by the declared length, so a book is
  // held once, not once per growth step.
  static Bytes read_request_body(WebKitURISchemeRequest* request) {
    Bytes bytes;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return bytes;
    goffset declared = soup_message_headers_get_content_length(webkit_uri_scheme_request_get_http_headers(request));
    std::size_t used = 0;
    bytes.resize(declared > 0 ? static_cast<std::size_t>(declared) : std::size_t(1) << 20);
    for (;;) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      gssize n = g_input_stream_read(in, bytes.data() + used, bytes.size() - used, nullptr, nullptr);
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    g_object_unref(in);
    return bytes;
  }

  static void finish(WebKitURISchemeRequest* request, SchemeResponse out) {
    // The body moves into the bytes the engine reads, freed when it is done.
    using Body = std::variant<std::string, Bytes>;
    auto* owned = new Body(std::move(out.body));
    const void* data = nullptr;
    std::size_t size = 0;
    std::visit(
        [&](auto& b) {
          data = b.data();
          size = b.size();
        },
        *owned);
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer p) { delete static_cast<Body*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, out.status, out.reason);
    webkit_uri_scheme_response_set_content_type(response, out.type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", out.type.c_str());
    for (const auto& [name, value] : out.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- command channel ----
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    auto handle = std::make_shared<GtkReply>(reply, jsc_value_get_context(value), self->parcels_, self->fds_);
    // Only the page of the app's own origin in window "main" may call.
    const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (auto caller = check_caller(page ? page : ""); !caller) {
      handle->send(Reply::failure(caller.error()));
      return TRUE;
    }
    std::string name, service, op;
    Json args;
    if (jsc_value_is_object(value)) {
      auto text_member = [value](const char* key) {
        std::string out;
        JSCValue* v = jsc_value_object_get_property(value, key);
        if (jsc_value_is_string(v)) {
          gchar* t = jsc_value_to_string(v);
          out = t;
          g_free(t);
        }
        g_object_unref(v);
        return out;
      };
      name = text_member("cmd");
      service = text_member("service");
      op = text_member("op");
      JSCValue* a = jsc_value_object_get_property(value, "args");
      args = json_from_jsc(a, self->parcels_.get());
      g_object_unref(a);
    }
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

  // Messages of the bytes extension, taken only while the view shows the
  // app's own page, as for script messages.
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    const char* name = webkit_user_message_get_name(message);
    const char* uri = webkit_web_view_get_uri(view);
    if (g_strcmp0(name, kBytesReady) == 0) {
      if (check_caller(uri ? uri : "")) self->fds_->ready = true;
      return TRUE;
    }
    if (g_strcmp0(name, kBytesPut) != 0) return FALSE;
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    const auto count = files ? static_cast<std::size_t>(g_unix_fd_list_get_length(files)) : 0;
    GVariant* params = webkit_user_message_get_parameters(message);
    auto refused = [](const std::string& why) { g_printerr("norva: bytes from the page refused: %s\n", why.c_str()); };
    if (auto checked = check_bytes_message(uri ? uri : "", count); !checked) {
      refused(checked.error());
      return TRUE;
    }
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)"))) {
      refused("the message does not name its bytes");
      return TRUE;
    }
    const char* token = nullptr;
    guint64 size = 0;
    g_variant_get(params, "(&st)", &token, &size);
    // Checked now, read or copied by the call that names the token: a book
    // is never read on this thread only to be written on another.
    Fd fd(g_unix_fd_list_get(files, 0, nullptr));
    auto checked = fd ? check_sealed_memory_file(fd.get(), size) : Outcome<void>(fail("no descriptor"));
    if (!checked) {
      refused(checked.error());
      return TRUE;
    }
    if (!self->parcels_->put_sealed_as(token, SealedBytes{std::move(fd), size})) refused("no room for the bytes");
    return TRUE;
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

  // ---- downloads ----
  // Files the page saves (a link with a chosen file name) go into the user's
  // download folder under a name that is free there, and the page is told
  // where each one went, or why it did not get there.
  static constexpr const char* kDownloadPath = "norva-download-path";
  static constexpr const char* kDownloadError = "norva-download-error";

  static void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    std::string error;
    const auto dir = download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    auto path = claim_download_path(dir, suggested ? suggested : "", error);
    if (!path) {
      g_object_set_data_full(G_OBJECT(download), kDownloadError, g_strdup(error.c_str()), g_free);
      webkit_download_cancel(download);
      return TRUE;
    }
    g_object_set_data_full(G_OBJECT(download), kDownloadPath, g_strdup(path->c_str()), g_free);
    // The name is claimed by an empty file of our own, which the download
    // replaces; nobody else's file is ever written over.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path->c_str());
    return TRUE;
  }

  static void on_download_failed(WebKitDownload* download, GError* err, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    const auto* claimed = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
    const auto* early = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadError));
    std::string name;
    if (claimed) {
      std::error_code ec;
      // Only the empty claim is ours to remove.
      if (std::filesystem::file_size(claimed, ec) == 0 && !ec) std::filesystem::remove(claimed, ec);
      name = std::filesystem::path(claimed).filename().string();
    }
    const std::string why = early ? early : (err && err->message ? err->message : "the download failed");
    g_object_set_data(G_OBJECT(download), kDownloadError, nullptr);
    g_object_set_data(G_OBJECT(download), "norva-download-failed", GINT_TO_POINTER(1));
    self->emit("download-failed", Json{{"name", name}, {"error", why}});
  }

  static void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    // "finished" follows "failed" too.
    if (g_object_get_data(G_OBJECT(download), "norva-download-failed")) return;
    const auto* claimed = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
    const char* dest = webkit_download_get_destination(download);
    const std::filesystem::path path = dest && *dest ? dest : (claimed ? claimed : "");
    self->emit("download-done", Json{{"path", path.string()},
                                     {"name", path.filename().string()},
                                     {"shown", display_path(path, g_get_home_dir())}});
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
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->manifest_.product_name.c_str());
    webkit_application_info_set_version(info, self->manifest_.version.major, self->manifest_.version.minor,
                                        self->manifest_.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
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
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::unique_ptr<WorkerPool> workers_;
  RunEventHandler on_event_;
  gint64 last_over_ = 0;
  Closing closing_ = Closing::Open;
  // Bytes in transit between the relay and the host: room for two books at
  // the largest size the reader opens, kept a minute at most.
  std::shared_ptr<ByteParcels> parcels_ =
      std::make_shared<ByteParcels>(std::size_t(2) * 200 * 1024 * 1024 + (1 << 20), std::chrono::seconds(60));
  std::shared_ptr<FdChannel> fds_ = std::make_shared<FdChannel>();
};

}  // namespace

std::unique_ptr<Application> build_application(Builder builder, manifest::Manifest manifest, int argc, char** argv,
                                               std::string& error) {
  if (manifest.windows.empty()) {
    error = "the manifest has no window";
    return nullptr;
  }
  return std::make_unique<GtkApplicationImpl>(std::move(builder), std::move(manifest), argc, argv);
}

}  // namespace norva::shell
