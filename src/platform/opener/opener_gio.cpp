/*
 * Launches default applications through GIO, whose launch call both functions end in: an address
 * goes in as it is, a file is first turned into a URI. A GError from either step is handed to
 * failure_of, which frees it.
 */
#include <gio/gio.h>

#include "platform/glib/handles.hpp"
#include "platform/opener/opener.hpp"

namespace norva::platform {

namespace {

Failure failure_of(GError* raw, const char* fallback) {
  ErrorPtr error(raw);
  return fail(error ? error->message : fallback);
}

}  // namespace

Outcome<void> open_uri_with_default_app(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return failure_of(error, "no application could open the address");
}

Outcome<void> open_file_with_default_app(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (!uri) return failure_of(error, "cannot make a URI of the file");
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (ok) return {};
  return failure_of(error, "no application could open the file");
}

}  // namespace norva::platform
