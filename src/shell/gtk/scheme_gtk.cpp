/*
 * Answers requests of the custom scheme by translating them for the platform-neutral router and
 * back. The host, path and method are copied into a SchemeRequest, the router picks the response
 * from the assets or the parcels, and that response is handed to the engine as a stream over its
 * body. The request body is offered as a function, so it is read only if the router asks for it.
 */
#include "shell/gtk/scheme_gtk.hpp"

#include <cstddef>
#include <string>
#include <variant>

#include "shell/gtk/handles_gtk.hpp"
#include "shell/routing.hpp"

namespace norva::shell {

namespace {

// Reads straight into one buffer sized by the declared length, so a book is
// held once, not once per growth step.
Bytes read_request_body(WebKitURISchemeRequest* request) {
  // The buffer starts non-empty even when no length is declared, because doubling a size of 0
  // would stay 0. An undeclared body of 3 MiB grows it from 1 to 2 to 4 MiB, and the last resize
  // trims it to the 3 MiB used.
  Bytes bytes;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return bytes;
  // The engine gives us a reference to the stream; this handle releases it on return.
  const ObjectPtr<GInputStream> held(in);
  goffset declared = soup_message_headers_get_content_length(webkit_uri_scheme_request_get_http_headers(request));
  std::size_t used = 0;
  bytes.resize(declared > 0 ? static_cast<std::size_t>(declared) : std::size_t(1) << 20);
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    gssize n = g_input_stream_read(in, bytes.data() + used, bytes.size() - used, nullptr, nullptr);
    // Zero is the end of the stream; a read error is negative and ends the loop as well, leaving
    // the bytes read so far.
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse out) {
  // The body moves into the bytes the engine reads, freed when it is done.
  using Body = std::variant<std::string, Bytes>;
  // The pointer and size are taken only after the move to the heap: a short string keeps its
  // characters inside itself, so a pointer taken earlier would be left behind.
  auto* owned = new Body(std::move(out.body));
  const void* data = nullptr;
  std::size_t size = 0;
  std::visit(
      [&](auto& b) {
        data = b.data();
        size = b.size();
      },
      *owned);
  // From here the bytes own the body, and the delete runs when the last reference goes. The stream
  // holds its own reference, so the local handles may be dropped when this function returns while
  // the engine is still reading.
  const BytesPtr bytes(g_bytes_new_with_free_func(
      data, size, [](gpointer p) { delete static_cast<Body*>(p); }, owned));
  const ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const ObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), out.status, out.reason);
  webkit_uri_scheme_response_set_content_type(response.get(), out.type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", out.type.c_str());
  for (const auto& [name, value] : out.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The request is finished before this returns. An address that cannot be parsed is still routed,
// with an empty host and path.
void answer_scheme_request(WebKitURISchemeRequest* request, const AssetTable* assets, ByteParcels& parcels) {
  SchemeRequest in;
  if (const UriPtr parsed(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)); parsed) {
    // The host may be null in a parsed address, but GLib's path is at least an empty string.
    const char* host = g_uri_get_host(parsed.get());
    in.host = host ? host : "";
    in.path = g_uri_get_path(parsed.get());
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method ? method : "";
  // Captures the bare request pointer, so it must not be kept beyond this call.
  in.read_body = [request] { return read_request_body(request); };
  finish(request, route_scheme_request(assets, parcels, in));
}

}  // namespace norva::shell
