// The anchor of the start-up benchmark: a bare GTK 4 window holding one
// WebKitGTK web view that shows an empty page. Its page prints, through the
// web view's console to standard output, the wall-clock time at which its
// one script ran and the time its first frame had been drawn; the benchmark
// reads those lines. Built only for the
// benchmark, never installed.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

constexpr const char* kPage =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Bare</title></head><body>"
    "<script>console.info('main script ran at ' + (performance.timeOrigin + performance.now()).toFixed(1) +"
    "' (page from ' + performance.timeOrigin.toFixed(1) + ')');"
    "requestAnimationFrame(() => setTimeout(() => console.info('first frame drawn at ' +"
    "(performance.timeOrigin + performance.now()).toFixed(1)), 0));"
    "</script></body></html>";

void on_activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("org.example.BareWindow", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
