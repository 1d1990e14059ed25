// The native-dialog service on GTK 4.8: open and save dialogs through
// GtkFileChooserNative (the desktop portal's dialog where there is one) and
// message boxes. Runs on the main thread; answers when the user does.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/glib/handles.hpp"
#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace norva::shell {

namespace {

// Null when no application is registered or it has no active window; the dialogs are then made
// without a parent.
GtkWindow* parent_window() {
  GApplication* app = g_application_get_default();
  return app ? gtk_application_get_active_window(GTK_APPLICATION(app)) : nullptr;
}

// Expects an array such as [{"name": "Documents", "extensions": ["pdf"]}]. An entry without an
// extensions array is skipped, and a missing name shows as "Files".
void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    const ObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), f.value("name", std::string("Files")).c_str());
    for (const auto& ext : f["extensions"]) {
      // Suffixes match in any letter case, so "PDF" finds Report.pdf too.
      if (ext.is_string()) gtk_file_filter_add_suffix(filter.get(), ext.get<std::string>().c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter.get());
  }
}

// Empty when the file has no local path, as with some remote locations; on_chooser_response leaves
// such files out.
std::string path_of(GFile* file) {
  const CharsPtr p(g_file_get_path(file));
  return p ? p.get() : "";
}

// What a file dialog needs to answer later. It travels as the raw data pointer of the "response"
// signal, and on_chooser_response frees it. The handed pointer is not owned, so its target must
// outlive the open dialog.
struct Pending {
  std::shared_ptr<ReplyHandle> reply;
  HandedPaths* handed;
  bool multiple;
  bool hand_out;  // chosen paths may be read by the page afterwards
};

// The answer's shape follows the request: picking /a/x.pdf gives the string "/a/x.pdf", or the
// array ["/a/x.pdf"] when multiple is set. Cancelling gives null, still as a success.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    const ObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
    for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
      const ObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
      std::string path = path_of(file.get());
      if (!path.empty()) paths.push_back(path);
    }
    // Recorded before the reply goes out, so the paths are already known when the page learns of
    // them.
    if (p->hand_out && p->handed) {
      for (const auto& path : paths) p->handed->add(path);
    }
    if (p->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  p->reply->send(Reply::success(std::move(result)));
  gtk_native_dialog_destroy(dialog);
  // The dialog was ours from its making until this answer.
  const ObjectPtr<GtkNativeDialog> made(dialog);
}

class DialogService final : public Service {
 public:
  std::string name() const override { return "dialog"; }

  void call(const std::string& op, Json args, std::shared_ptr<ReplyHandle> reply, ServiceContext& ctx) override {
    // value() works only on an object, so a call with null or other arguments runs on the
    // defaults.
    if (!args.is_object()) args = Json::object();
    if (op == "open") {
      bool directory = args.value("directory", false);
      bool multiple = args.value("multiple", false);
      auto* dialog = gtk_file_chooser_native_new(
          directory ? "Choose a folder" : "Open", parent_window(),
          directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
      if (!directory && args.contains("filters")) add_filters(GTK_FILE_CHOOSER(dialog), args["filters"]);
      // From here the pending record holds the reply; call returns while the dialog is still open.
      show(dialog, new Pending{std::move(reply), ctx.handed, multiple, true});
    } else if (op == "save") {
      auto* dialog =
          gtk_file_chooser_native_new("Save", parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
        std::string def = args["defaultPath"].get<std::string>();
        const ObjectPtr<GFile> f(g_file_new_for_path(def.c_str()));
        const CharsPtr base(g_file_get_basename(f.get()));
        // "/home/a/report.pdf" opens in /home/a with report.pdf filled in. A bare "report.pdf"
        // sets only the name, as its parent would be the process's working directory.
        if (!def.empty() && def.front() == '/') {
          if (const ObjectPtr<GFile> parent(g_file_get_parent(f.get())); parent) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), parent.get(), nullptr);
          }
        }
        if (base) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), base.get());
      }
      if (args.contains("filters")) add_filters(GTK_FILE_CHOOSER(dialog), args["filters"]);
      // One path at most, and it is not added to the handed paths.
      show(dialog, new Pending{std::move(reply), ctx.handed, false, false});
    } else if (op == "message") {
      std::string kind = args.value("kind", std::string("info"));
      GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                            : kind == "warning" ? GTK_MESSAGE_WARNING
                                                : GTK_MESSAGE_INFO;
      // The text goes through "%s" so that a percent sign in it is shown as it is, not read as a
      // format.
      GtkWidget* box = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                              args.value("message", std::string()).c_str());
      if (args.contains("title") && args["title"].is_string()) {
        gtk_window_set_title(GTK_WINDOW(box), args["title"].get<std::string>().c_str());
      }
      // The signal carries only a raw pointer, so the shared reply is kept on the heap until the
      // handler takes it back.
      auto* held = new std::shared_ptr<ReplyHandle>(std::move(reply));
      // Any response, closing the box included, answers success with no value.
      g_signal_connect(
          box, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
            std::unique_ptr<std::shared_ptr<ReplyHandle>> r(static_cast<std::shared_ptr<ReplyHandle>*>(data));
            (*r)->send(Reply::success());
            gtk_window_destroy(GTK_WINDOW(d));
          }),
          held);
      gtk_window_present(GTK_WINDOW(box));
    } else {
      reply->send(Reply::failure("operation " + op + " is not available"));
    }
  }

 private:
  // Takes over both pointers: GTK does not own a native dialog, so its creation reference lasts
  // until on_chooser_response drops it.
  static void show(GtkFileChooserNative* dialog, Pending* pending) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

}  // namespace

std::shared_ptr<Plugin> make_dialog_service() { return std::make_shared<DialogService>(); }

}  // namespace norva::shell
