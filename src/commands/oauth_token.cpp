/*
 * Posts a form to a token address with libsoup and returns the text of the answer.
 * oauth_token_request parses the address, applies the scheme rule and then loops over hops: a
 * redirect target is resolved, compared with the current host and put through the same rule before
 * the next request goes out. The first answer that is not a redirect to follow ends the loop; its
 * body is decoded to UTF-8 and becomes a success for 2xx, otherwise a failure that begins with the
 * status.
 */
#include "commands/oauth_token.hpp"

#include <libsoup/soup.h>

#include <cerrno>

#include "commands/commands.hpp"
#include "platform/soup/soup_worker.hpp"
#include "util/text.hpp"

namespace norva::commands {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_loopback_host(const char* host) {
  if (host == nullptr) return false;
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  if (!g_hostname_is_ip_address(host)) return false;
  GInetAddress* address = g_inet_address_new_from_string(host);
  if (address == nullptr) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

std::string uri_refusal(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  // An exact comparison is enough, since GUri keeps the scheme in lower case.
  if (g_strcmp0(scheme, "https") == 0) return {};
  if (g_strcmp0(scheme, "http") == 0) {
    if (is_loopback_host(g_uri_get_host(uri))) return {};
    return "Token requests are sent over https only; plain http is allowed only to this computer";
  }
  return std::string("Token requests are sent over https only, not ") + (scheme != nullptr ? scheme : "") + ":";
}

// Host names ignore case. A missing host is compared as an empty string because g_ascii_strcasecmp
// needs non-null arguments.
bool same_host(GUri* a, GUri* b) {
  return g_ascii_strcasecmp(g_uri_get_host(a) ? g_uri_get_host(a) : "", g_uri_get_host(b) ? g_uri_get_host(b) : "") ==
         0;
}

std::string encode_form(const std::map<std::string, std::string>& form) {
  // The table only borrows the pointers and frees no keys or values, so the map has to stay
  // unchanged until the encoding is done.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [key, value] : form) {
    g_hash_table_insert(table, const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
  }
  char* encoded = soup_form_encode_hash(table);
  g_hash_table_destroy(table);
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::string response_charset(SoupMessage* msg) {
  GHashTable* params = nullptr;
  // Without a Content-Type header params stays null, and the empty result then makes
  // decode_body_text read UTF-8.
  soup_message_headers_get_content_type(soup_message_get_response_headers(msg), &params);
  std::string charset;
  if (params != nullptr) {
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) {
      // Copied, because the value belongs to the table destroyed below.
      charset = value;
    }
    g_hash_table_destroy(params);
  }
  return charset;
}

}  // namespace

std::string token_url_refusal(const std::string& url) {
  GError* raw_error = nullptr;
  UriPtr uri(g_uri_parse(url.c_str(), kSoupUriFlags, &raw_error));
  ErrorPtr error(raw_error);
  if (!uri) return error ? error->message : "Invalid address";
  return uri_refusal(uri.get());
}

std::string decode_body_text(std::string_view body, std::string_view charset) {
  // The calls below need a terminated string, which a string_view does not promise.
  const std::string name(charset);
  if (name.empty() || g_ascii_strcasecmp(name.c_str(), "utf-8") == 0 || g_ascii_strcasecmp(name.c_str(), "utf8") == 0) {
    return utf8_lossy(body);
  }
  GIConv cd = g_iconv_open("UTF-8", name.c_str());
  // (GIConv)-1 is how iconv reports a charset it does not know.
  if (cd == reinterpret_cast<GIConv>(-1)) return utf8_lossy(body);  // NOLINT(performance-no-int-to-ptr)

  std::string out;
  gchar* in = const_cast<gchar*>(body.data());
  gsize in_left = body.size();
  char buf[4096];
  // A pass stops when the input is used up, buf is full (E2BIG) or a sequence cannot be read; what
  // was converted up to there is appended in each case. An invalid byte between "A" and "B" gives
  // "A", U+FFFD, "B".
  while (in_left > 0) {
    gchar* out_p = buf;
    gsize out_left = sizeof buf;
    const gsize r = g_iconv(cd, &in, &in_left, &out_p, &out_left);
    out.append(buf, static_cast<std::size_t>(out_p - buf));
    if (r != static_cast<gsize>(-1)) continue;
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno != EILSEQ) break;  // a sequence cut off by the end of the body
    // Steps over one byte only, so a valid character right after it is not lost.
    ++in;
    --in_left;
  }
  gchar* out_p = buf;
  gsize out_left = sizeof buf;
  // Null input makes iconv hand out what it still holds; some charsets keep a character back in
  // case a combining mark follows.
  g_iconv(cd, nullptr, nullptr, &out_p, &out_left);
  out.append(buf, static_cast<std::size_t>(out_p - buf));
  g_iconv_close(cd);
  return utf8_lossy(out);
}

Reply oauth_token_request(const std::string& url, const std::map<std::string, std::string>& form) {
  GError* raw_error = nullptr;
  UriPtr uri(g_uri_parse(url.c_str(), kSoupUriFlags, &raw_error));
  if (!uri) {
    ErrorPtr error(raw_error);
    return Reply::failure(error ? error->message : "Invalid address");
  }
  if (auto refusal = uri_refusal(uri.get()); !refusal.empty()) return Reply::failure(refusal);

  SoupWorkerSession session(static_cast<guint>(kTokenRequestTimeout.count()));

  const std::string encoded = encode_form(form);
  // g_bytes_new copies the form, and the same immutable bytes serve each hop that repeats the
  // POST.
  BytesPtr body(g_bytes_new(encoded.data(), encoded.size()));
  const char* method = SOUP_METHOD_POST;
  bool send_form = true;

  // Redirects are followed here rather than by the session, so that the form
  // (which holds secrets) never travels to a host other than the one named.
  for (int hop = 0; hop <= kMaxTokenRedirects; ++hop) {
    ObjectPtr<SoupMessage> msg(soup_message_new_from_uri(method, uri.get()));
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (send_form) {
      soup_message_set_request_body_from_bytes(msg.get(), "application/x-www-form-urlencoded", body.get());
    }
    raw_error = nullptr;
    // Null means that no full answer arrived. An HTTP error such as 400 still yields a body and is
    // dealt with after the redirects.
    BytesPtr response(soup_session_send_and_read(session.get(), msg.get(), nullptr, &raw_error));
    if (!response) {
      ErrorPtr error(raw_error);
      return Reply::failure(error ? error->message : "The token request failed");
    }
    const guint status = soup_message_get_status(msg.get());
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(msg.get()), "Location");

    // A redirect status without a Location cannot be followed and is treated as a final answer,
    // which fails for not being 2xx.
    if (is_redirect_status(status) && location != nullptr) {
      raw_error = nullptr;
      // A relative Location such as "/v2/token" is resolved against the current address and so
      // keeps its host.
      UriPtr next(g_uri_parse_relative(uri.get(), location, kSoupUriFlags, &raw_error));
      if (!next) {
        ErrorPtr error(raw_error);
        return Reply::failure(error ? error->message : "Invalid redirect address");
      }
      if (!same_host(uri.get(), next.get())) {
        return Reply::failure("The token endpoint redirected to another host; the request was not sent there");
      }
      if (auto refusal = uri_refusal(next.get()); !refusal.empty()) return Reply::failure(refusal);
      // The usual reading of these codes: 303 always, 301 and 302 after a
      // POST, continue as a GET without the form; 307 and 308 repeat the POST.
      if (status == SOUP_STATUS_SEE_OTHER || status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND) {
        // Nothing sets these back, so after one change to GET the form stays out of later hops,
        // even if a 307 follows.
        method = SOUP_METHOD_GET;
        send_form = false;
      }
      // The next Location is resolved against this address. Since each hop keeps the host, it is
      // still the one first named.
      uri = std::move(next);
      continue;
    }

    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(response.get(), &size));
    // The empty literal stands in for the null that g_bytes_get_data may return for an empty body.
    std::string text = decode_body_text(std::string_view(data ? data : "", size), response_charset(msg.get()));
    if (status >= 200 && status <= 299) return Reply::success(std::move(text));
    return Reply::failure(std::to_string(status) + " " + text);
  }
  // Reached after eleven requests, the first and ten followed redirects, if the last answer was a
  // redirect too.
  return Reply::failure("The token endpoint redirected too many times");
}

}  // namespace norva::commands
