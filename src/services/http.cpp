#include "services/http.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/soup/soup_worker.hpp"
#include "shell/worker_pool.hpp"

namespace norva::services {

namespace {

using shell::ArgumentError;
using shell::Bytes;
using shell::Json;
using shell::Reply;

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = g_ascii_tolower(c);
  return s;
}

// The scheme before the first ":" (lower-cased) when the text has one.
std::string scheme_of(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  return ascii_lower(url.substr(0, colon));
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; });
}

bool is_header_value(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The methods fetch spells in upper case whatever case the page used.
std::string normalise_method(std::string method) {
  static constexpr std::array<const char*, 6> kNormalised = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  for (const char* m : kNormalised) {
    if (iequals(method, m)) return m;
  }
  return method;
}

int effective_port(GUri* uri) {
  const int port = g_uri_get_port(uri);
  if (port > 0) return port;
  return g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
}

bool same_origin(GUri* a, GUri* b) {
  return g_strcmp0(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(g_uri_get_host(a) ? g_uri_get_host(a) : "", g_uri_get_host(b) ? g_uri_get_host(b) : "") ==
             0 &&
         effective_port(a) == effective_port(b);
}

void erase_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](auto n) { return iequals(h.first, n); });
  });
}

std::string uri_text(GUri* uri) {
  char* text = g_uri_to_string_partial(uri, G_URI_HIDE_FRAGMENT);
  std::string out(text != nullptr ? text : "");
  g_free(text);
  return out;
}

Json header_pairs(SoupMessageHeaders* headers) {
  Json out = Json::array();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    out.push_back(Json::array({ascii_lower(name), value != nullptr ? value : ""}));
  }
  return out;
}

// What a broken exchange is told as: the budget's end, or a network failure.
Reply broken_off(const shell::StopToken* stop) {
  const bool late = stop != nullptr && stop->why() == shell::StopToken::Why::Deadline;
  return Reply::failure(late ? kTimedOut : kFailedToFetch);
}

// Reads the whole body, refusing it once it grows past `limit`.
Reply read_body(GInputStream* stream, std::uint64_t limit, GCancellable* cancel, const shell::StopToken* stop,
                Bytes& out) {
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + kReadChunk);
    GError* raw_error = nullptr;
    const gssize n = g_input_stream_read(stream, out.data() + used, kReadChunk, cancel, &raw_error);
    ErrorPtr error(raw_error);
    if (n < 0) return broken_off(stop);
    out.resize(used + static_cast<std::size_t>(n));
    if (out.size() > limit) return Reply::failure(kBodyTooLarge);
    if (n == 0) return Reply::success();
  }
}

const Json* optional_arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

FetchRequest fetch_request_from_args(Json& args) {
  FetchRequest request;
  request.url = shell::arg_string(args, "url");
  if (const Json* method = optional_arg(args, "method")) {
    if (!method->is_string()) throw ArgumentError("invalid args `method`: expected a string");
    request.method = method->get<std::string>();
  }
  if (const Json* headers = optional_arg(args, "headers")) {
    const ArgumentError bad("invalid args `headers`: expected an array of [name, value] pairs");
    if (!headers->is_array()) throw bad;
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        throw bad;
      }
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (optional_arg(args, "body") != nullptr) request.body = shell::arg_bytes(args, "body");
  return request;
}

bool is_picture_request(const FetchRequest& request) {
  static constexpr std::array<std::string_view, 5> kPictureEndings = {".jpg", ".jpeg", ".png", ".gif", ".webp"};
  if (!iequals(request.method, "GET")) return false;
  UriPtr uri(g_uri_parse(request.url.c_str(), kSoupUriFlags, nullptr));
  if (!uri) return false;
  const std::string path = ascii_lower(g_uri_get_path(uri.get()));
  return std::any_of(kPictureEndings.begin(), kPictureEndings.end(), [&](std::string_view ending) {
    return path.size() > ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
  });
}

HttpService::HttpService(HttpLimits limits)
    : limits_(limits), requests_(limits.request_threads), pictures_(limits.picture_threads) {}

void HttpService::call(const std::string& op, Json args, std::shared_ptr<shell::ReplyHandle> reply,
                       shell::ServiceContext&) {
  if (op != "fetch") {
    reply->send(Reply::failure("operation " + op + " is not available"));
    return;
  }
  // Argument errors are thrown to the shell, which answers them.
  FetchRequest request = fetch_request_from_args(args);
  const bool picture = is_picture_request(request);
  const FetchBudget budget = picture ? limits_.picture : limits_.request;
  (picture ? pictures_ : requests_)
      .spawn(budget.deadline, [budget, request = std::move(request), reply](shell::StopToken& stop) mutable {
        reply->send(fetch(std::move(request), budget, &stop));
      });
}

void HttpService::shutdown() {
  // Every request is broken off first, then both pools are waited for, so
  // neither waits while the other's requests still run.
  requests_.stop(std::chrono::seconds(0));
  pictures_.stop();
  requests_.stop();
}

Reply fetch(FetchRequest request, const FetchBudget& budget, shell::StopToken* stop) {
  const std::uint64_t max_response_bytes = budget.max_response_bytes;
  if (!is_web_scheme(scheme_of(request.url))) return Reply::failure(kSchemeNotAllowed);
  GError* raw_error = nullptr;
  UriPtr uri(g_uri_parse(request.url.c_str(), kSoupUriFlags, &raw_error));
  ErrorPtr parse_error(raw_error);
  if (!uri || g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0') {
    return Reply::failure("Invalid URL");
  }

  std::string method = normalise_method(std::move(request.method));
  if (!is_token(method)) return Reply::failure("Invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return Reply::failure("Invalid header name");
    if (!is_header_value(value)) return Reply::failure("Invalid header value");
  }
  // Framing headers describe the bytes libsoup itself puts on the wire.
  erase_headers(request.headers, {"Host", "Content-Length", "Transfer-Encoding"});
  BytesPtr body(request.body ? g_bytes_new(request.body->data(), request.body->size()) : nullptr);
  request.body.reset();

  SoupWorkerSession session(kTimeoutSeconds);
  soup_session_set_idle_timeout(session.get(), kTimeoutSeconds);
  // The deadline and the quit break the exchange off wherever it waits.
  // Shared with the stop, which may come from another thread after the
  // request has ended.
  const auto cancel = std::make_shared<ObjectPtr<GCancellable>>(g_cancellable_new());
  if (stop != nullptr) stop->on_stop([cancel] { g_cancellable_cancel(cancel->get()); });

  // Redirects are followed here rather than by the session, so that
  // credentials never travel to another origin and every hop is checked.
  for (int redirects = 0;; ++redirects) {
    ObjectPtr<SoupMessage> msg(soup_message_new_from_uri(method.c_str(), uri.get()));
    if (msg.get() == nullptr) return Reply::failure("Invalid URL");
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* out_headers = soup_message_get_request_headers(msg.get());
    for (const auto& [name, value] : request.headers) {
      soup_message_headers_append(out_headers, name.c_str(), value.c_str());
    }
    // No content type of our own: the page's Content-Type header stands.
    if (body) soup_message_set_request_body_from_bytes(msg.get(), nullptr, body.get());

    raw_error = nullptr;
    StreamPtr stream(soup_session_send(session.get(), msg.get(), cancel->get(), &raw_error));
    ErrorPtr send_error(raw_error);
    if (!stream) return broken_off(stop);

    const guint status = soup_message_get_status(msg.get());
    SoupMessageHeaders* in_headers = soup_message_get_response_headers(msg.get());
    const char* location = soup_message_headers_get_one(in_headers, "Location");
    if (is_redirect_status(status) && location != nullptr) {
      if (redirects == kMaxRedirects) return Reply::failure(kTooManyRedirects);
      raw_error = nullptr;
      UriPtr next(g_uri_parse_relative(uri.get(), location, kSoupUriFlags, &raw_error));
      ErrorPtr redirect_error(raw_error);
      if (!next) return Reply::failure(kFailedToFetch);
      if (!is_web_scheme(g_uri_get_scheme(next.get()))) return Reply::failure(kSchemeNotAllowed);
      if (!same_origin(uri.get(), next.get())) {
        erase_headers(request.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
      }
      // As fetch does: 301 and 302 turn a POST into a GET, 303 turns every
      // method but GET and HEAD into one, each without the body; 307 and 308
      // repeat the request as it was.
      const bool to_get =
          ((status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND) && method == "POST") ||
          (status == SOUP_STATUS_SEE_OTHER && method != "GET" && method != "HEAD");
      if (to_get) {
        method = "GET";
        body.reset();
        erase_headers(request.headers, {"Content-Encoding", "Content-Language", "Content-Location", "Content-Type"});
      }
      uri = std::move(next);
      continue;
    }

    // A HEAD answer, 204 and 304 may declare the length of a body they never
    // send.
    const bool carries_body =
        method != "HEAD" && status != SOUP_STATUS_NO_CONTENT && status != SOUP_STATUS_NOT_MODIFIED;
    const bool has_length =
        carries_body && soup_message_headers_get_encoding(in_headers) == SOUP_ENCODING_CONTENT_LENGTH;
    const auto declared =
        has_length ? static_cast<std::uint64_t>(soup_message_headers_get_content_length(in_headers)) : 0;
    if (declared > max_response_bytes) return Reply::failure(kBodyTooLarge);
    Bytes data;
    if (Reply read = read_body(stream.get(), max_response_bytes, cancel->get(), stop, data); !read.ok()) return read;
    // libsoup ends the stream quietly when the connection closes early; a
    // cut-off download must not pass for a whole one. The declared length
    // counts encoded bytes, so only an unencoded body can be compared.
    const char* coding = soup_message_headers_get_one(in_headers, "Content-Encoding");
    if (has_length && (coding == nullptr || iequals(coding, "identity")) && data.size() < declared) {
      return Reply::failure(kFailedToFetch);
    }

    const char* reason = soup_message_get_reason_phrase(msg.get());
    Json answer = {
        {"status", status},
        {"statusText", reason != nullptr ? reason : ""},
        {"url", uri_text(uri.get())},
        {"redirected", redirects > 0},
        {"headers", header_pairs(in_headers)},
        {"body", Json::binary(std::move(data))},
    };
    return Reply::success(std::move(answer));
  }
}

}  // namespace norva::services
