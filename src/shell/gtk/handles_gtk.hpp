// Owning handles for the WebKitGTK values the backend holds, beside the GLib
// ones (ObjectPtr and the rest), each released by its own function.
#pragma once

#include <webkit/webkit.h>

#include "platform/glib/handles.hpp"

namespace norva::shell {

using ScriptReplyPtr = Handle<WebKitScriptMessageReply*, webkit_script_message_reply_unref>;
using UserScriptPtr = Handle<WebKitUserScript*, webkit_user_script_unref>;
using ApplicationInfoPtr = Handle<WebKitApplicationInfo*, webkit_application_info_unref>;

// A new reference of one's own to `object`.
template <class T>
ObjectPtr<T> add_ref(T* object) {
  return ObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace norva::shell
