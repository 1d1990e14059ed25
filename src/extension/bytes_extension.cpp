// The web process side of the bytes channel, and the guard on what the web
// process loads by itself (at the end). In the main frame of the
// application's own page (never in a book's frame, never for another origin)
// it gives the page world `__norvaFdBytes`, whose two functions move a book's
// bytes by file descriptor instead of through the app's scheme:
//   read(token, array)  copies the file the host handed over under `token`
//                       into the page's own Uint8Array, answering the count;
//   write(array, kept)  puts the array's bytes into a sealed memory file
//                       sent to the host, or, when they are to be kept in
//                       the book store as they are, into the landing file
//                       the host handed over (an unnamed file there); it
//                       answers their token.
// The page allocates the array itself: an array over mapped memory would
// take the web process down.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "platform/glib/handles.hpp"
#include "shell/bytes_channel.hpp"
#include "shell/web_requests.hpp"
#include "util/huge_pages.hpp"

namespace {

using norva::shell::kAppPrefix;
using norva::shell::kBytesDoor;
using norva::shell::kBytesHandedMessage;
using norva::shell::kBytesLandedMessage;
using norva::shell::kBytesLandingMessage;
using norva::shell::kBytesMessageParams;
using norva::shell::kBytesMessageParamsRead;
using norva::shell::kBytesPutMessage;
using norva::shell::kBytesReadyMessage;
using norva::shell::kBytesReadyParams;

// Files the host handed over, by token, until the page reads them.
std::map<std::string, int>& waiting() {
  static std::map<std::string, int> files;
  return files;
}

// The landing file the host handed over, until the page's next bytes go
// into it. It outlives the document: the host keeps its own copy under the
// same token.
struct Landing {
  std::string token;
  int fd = -1;
};
Landing& landing() {
  static Landing held;
  return held;
}

void drop_landing() {
  if (landing().fd >= 0) ::close(landing().fd);
  landing() = Landing{};
}

// Tells the host the page can take descriptors, naming the landing file it
// holds (none asks for one).
void say_ready(WebKitWebPage* page) {
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kBytesReadyMessage, g_variant_new(kBytesReadyParams, landing().token.c_str())),
      nullptr, nullptr, nullptr);
}

void forget_waiting() {
  for (const auto& [token, fd] : waiting()) ::close(fd);
  waiting().clear();
}

// The writable bytes of a Uint8Array, or nullptr (with an exception thrown
// in the page) for anything else.
std::uint8_t* array_bytes(JSCValue* array, std::size_t& size) {
  JSCContext* ctx = jsc_value_get_context(array);
  if (!jsc_value_is_typed_array(array) || jsc_value_typed_array_get_type(array) != JSC_TYPED_ARRAY_UINT8) {
    jsc_context_throw(ctx, "a Uint8Array is needed");
    return nullptr;
  }
  gsize length = 0;
  auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
  size = length;
  return data;
}

double read_handed(const char* token, JSCValue* array, gpointer) {
  JSCContext* ctx = jsc_value_get_context(array);
  auto it = token ? waiting().find(token) : waiting().end();
  if (it == waiting().end()) {
    jsc_context_throw(ctx, "no bytes wait under that token");
    return 0;
  }
  const int fd = it->second;
  waiting().erase(it);
  std::size_t size = 0;
  std::uint8_t* data = array_bytes(array, size);
  // A new array's pages are not touched yet: reading into them faults them
  // in, in huge pages where the kernel has them.
  norva::advise_huge_pages(data, size);
  std::size_t used = 0;
  while (data && used < size) {
    const ssize_t n = ::pread(fd, data + used, size - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      jsc_context_throw(ctx, "the bytes could not be read");
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return static_cast<double>(used);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the bytes into the landing file in slices, starting each slice's
// way to the disk as soon as it is written, so that the host's sync that
// follows has little left to wait for. Then the descriptor is closed: the
// host holds its own.
bool write_landing(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSlice = std::size_t{8} << 20;
  const int fd = landing().fd;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(kSlice, size - done);
    if (!write_all(fd, data + done, n)) return false;
    // Only a head start: a kernel that refuses it leaves the sync to do it all.
    ::sync_file_range(fd, static_cast<off_t>(done), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    done += n;
  }
  return true;
}

char* write_to_host(JSCValue* array, JSCValue* kept, gpointer page_pointer) {
  auto* page = static_cast<WebKitWebPage*>(page_pointer);
  JSCContext* ctx = jsc_value_get_context(array);
  std::size_t size = 0;
  if (!jsc_value_is_typed_array(array)) {
    jsc_context_throw(ctx, "a Uint8Array is needed");
    return nullptr;
  }
  const std::uint8_t* data = array_bytes(array, size);
  if (!data && size > 0) return nullptr;
  if (landing().fd >= 0 && jsc_value_to_boolean(kept)) {
    const bool landed = write_landing(data, size);
    const std::string token = landing().token;
    drop_landing();
    if (landed) {
      webkit_web_page_send_message_to_view(
          page,
          webkit_user_message_new(kBytesLandedMessage,
                                  g_variant_new(kBytesMessageParams, token.c_str(), static_cast<guint64>(size))),
          nullptr, nullptr, nullptr);
      return g_strdup(token.c_str());
    }
    // A file the bytes did not fit in (the disk full, say) is given up, and
    // a fresh one asked for; these bytes go in a memory file.
    say_ready(page);
  }
  const int fd = ::memfd_create(norva::shell::kBytesMemoryFileName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  const std::string token = norva::shell::new_parcel_token();
  const bool written = fd >= 0 && write_all(fd, data, size) &&
                       ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (!written) {
    if (fd >= 0) ::close(fd);
    jsc_context_throw(ctx, "the bytes could not be handed to the host");
    return nullptr;
  }
  const norva::ObjectPtr<GUnixFDList> files(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kBytesPutMessage, g_variant_new(kBytesMessageParams, token.c_str(), static_cast<guint64>(size)), files.get());
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return g_strdup(token.c_str());
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool landing_file = g_strcmp0(name, kBytesLandingMessage) == 0;
  if (!landing_file && g_strcmp0(name, kBytesHandedMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kBytesMessageParams)) || !files ||
      g_unix_fd_list_get_length(files) != 1) {
    return TRUE;
  }
  const char* token = nullptr;
  guint64 size = 0;
  g_variant_get(params, kBytesMessageParamsRead, &token, &size);
  const int fd = g_unix_fd_list_get(files, 0, nullptr);  // a copy of our own
  if (fd < 0) return TRUE;
  if (landing_file) {
    drop_landing();
    landing() = Landing{token, fd};
    return TRUE;
  }
  auto [it, fresh] = waiting().emplace(token, fd);
  if (!fresh) ::close(fd);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: whatever the last one left unread is dropped.
  forget_waiting();
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kAppPrefix)) return;
  const norva::ObjectPtr<JSCContext> ctx(webkit_frame_get_js_context_for_script_world(frame, world));
  const norva::ObjectPtr<JSCValue> door(jsc_value_new_object(ctx.get(), nullptr, nullptr));
  const norva::ObjectPtr<JSCValue> read(jsc_value_new_function(
      ctx.get(), "read", G_CALLBACK(read_handed), nullptr, nullptr, G_TYPE_DOUBLE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
  const norva::ObjectPtr<JSCValue> write(jsc_value_new_function(
      ctx.get(), "write", G_CALLBACK(write_to_host), page, nullptr, G_TYPE_STRING, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  jsc_value_object_set_property(door.get(), "read", read.get());
  jsc_value_object_set_property(door.get(), "write", write.get());
  jsc_context_set_value(ctx.get(), kBytesDoor, door.get());
  say_ready(page);
}

// Every load of the page and its frames passes here; one that would leave
// for the network by itself (a book's image or font on a server) is
// cancelled. The page's outside requests go through the host instead.
gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && norva::shell::may_request(uri)) return FALSE;
  g_warning("a load of the page was refused: it would reach the network by itself");
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
