// Files dropped on the window: the window takes file drops ahead of the web
// view (which would otherwise navigate to the file) and hands them to the
// page as "drag-drop" events. Drags that start inside the page are left to
// the page.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace norva::shell {

// Hears the drag; the "over" events come throttled.
class DropListener {
 public:
  virtual ~DropListener() = default;
  virtual void drag_event(const char* type) = 0;  // "enter", "over", "leave"
  virtual void drop_paths(const std::vector<std::string>& paths) = 0;
};

// `listener` outlives the window.
void install_drop_target(GtkWidget* window, DropListener* listener);

}  // namespace norva::shell
