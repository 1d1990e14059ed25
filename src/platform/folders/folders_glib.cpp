/*
 * Maps both functions onto GLib; g_mkdir_with_parents answers 0 or -1, which becomes true or
 * false, with errno left for the caller.
 */
#include <glib.h>
#include <glib/gstdio.h>

#include "platform/folders/folders.hpp"

namespace norva::platform {

std::filesystem::path temp_dir() { return g_get_tmp_dir(); }

bool make_folder_with_parents(const std::filesystem::path& dir, int mode) {
  return g_mkdir_with_parents(dir.c_str(), mode) == 0;
}

}  // namespace norva::platform
