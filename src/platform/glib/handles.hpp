// Owning handles for the GLib objects the host works with, each released by
// its own function on every way out of a scope.
#pragma once

#include <gio/gio.h>

#include "util/handle.hpp"

namespace norva {

using UriPtr = Handle<GUri*, g_uri_unref>;
using BytesPtr = Handle<GBytes*, g_bytes_unref>;
using ErrorPtr = Handle<GError*, g_error_free>;
// Text and lists GLib hands over to be freed by the caller.
using CharsPtr = Handle<gchar*, g_free>;
using StrvPtr = Handle<gchar**, g_strfreev>;
using StrArrayPtr = Handle<const gchar**, g_free>;  // the array only: its strings are another's
using SListPtr = Handle<GSList*, g_slist_free>;     // the list only, not what it points to

// Drops one reference to a GObject.
template <class T>
using ObjectPtr = Handle<T*, g_object_unref>;

inline void close_and_unref_stream(GInputStream* stream) {
  g_input_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}
// Closes an input stream before dropping it, which also lets libsoup drop or
// reuse the connection behind a response body.
using StreamPtr = Handle<GInputStream*, close_and_unref_stream>;

}  // namespace norva
