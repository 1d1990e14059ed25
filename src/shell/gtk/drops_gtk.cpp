/*
 * Turns GTK's drag signals on the window into calls on a DropListener. A drag is first accepted or
 * refused by its origin and formats; an accepted one then reports entering, moving and leaving,
 * and a drop ends it with the list of local paths. The listener and the throttle for motion sit in
 * one small state object that the drop controller owns and all handlers but the accepting one
 * receive.
 */
#include "shell/gtk/drops_gtk.hpp"

#include "platform/glib/handles.hpp"
#include "shell/drops.hpp"

namespace norva::shell {

namespace {

struct DropTarget {
  DropListener* listener;
  DragThrottle throttle;
};

// Refusing here keeps the later handlers from running for that drag, so it stays available to the
// web view beneath.
gboolean on_accept(GtkDropTarget*, GdkDrop* drop, gpointer) {
  if (gdk_drop_get_drag(drop)) return FALSE;  // started in our own window
  return gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GDK_TYPE_FILE_LIST);
}

GdkDragAction on_enter(GtkDropTarget*, double, double, gpointer data) {
  static_cast<DropTarget*>(data)->listener->drag_event("enter");
  return GDK_ACTION_COPY;
}

// The copy action is returned even when the throttle swallows the event, since GTK reads the
// answer to each motion to know whether a drop is still welcome.
GdkDragAction on_motion(GtkDropTarget*, double, double, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  if (target->throttle.admit(g_get_monotonic_time())) target->listener->drag_event("over");
  return GDK_ACTION_COPY;
}

void on_leave(GtkDropTarget*, gpointer data) { static_cast<DropTarget*>(data)->listener->drag_event("leave"); }

gboolean on_drop(GtkDropTarget*, const GValue* value, double, double, gpointer data) {
  std::vector<std::string> paths;
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    // Only the list cells are ours to free; the files in it still belong to the dropped value.
    const SListPtr files(gdk_file_list_get_files(list));
    for (GSList* f = files.get(); f; f = f->next) {
      // A file without a local path, such as one on a remote location, gives null and is left out,
      // so the listener may get fewer paths than files dropped, or an empty list.
      if (const CharsPtr p(g_file_get_path(G_FILE(f->data))); p) paths.emplace_back(p.get());
    }
  }
  static_cast<DropTarget*>(data)->listener->drop_paths(paths);
  return TRUE;
}

}  // namespace

void install_drop_target(GtkWidget* window, DropListener* listener) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // The capture phase runs from the window down to its children, so this controller sees the drag
  // before the web view does.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  // Lives as long as the controller.
  auto* state = new DropTarget{listener, {}};
  g_object_set_data_full(G_OBJECT(target), "norva-drop-target", state,
                         [](gpointer p) { delete static_cast<DropTarget*>(p); });
  g_signal_connect(target, "accept", G_CALLBACK(on_accept), nullptr);
  g_signal_connect(target, "enter", G_CALLBACK(on_enter), state);
  g_signal_connect(target, "motion", G_CALLBACK(on_motion), state);
  g_signal_connect(target, "leave", G_CALLBACK(on_leave), state);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), state);
  // The window takes over the controller's reference, so it is not released here; when the
  // controller goes, `state` goes with it.
  gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(target));
}

}  // namespace norva::shell
