#include "services/opener.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "shell/worker_pool.hpp"

namespace norva::services {

namespace {

// Addresses are checked character by character against the grammar of their
// scheme, so that what reaches the system's handler is exactly what the
// check saw: no character a handler might read differently, and for mail no
// parameter that makes the mail program attach a local file.

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool equals_ascii_ci(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_ascii_ci(text, lower);
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (lower_ascii(c) >= 'a' && lower_ascii(c) <= 'f'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower_ascii(c) - 'a' + 10; }
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }
bool is_unreserved(char c) { return is_alnum(c) || one_of(c, "-._~"); }
bool is_sub_delim(char c) { return one_of(c, "!$&'()*+,;="); }
bool is_pchar(char c) { return is_unreserved(c) || is_sub_delim(c) || one_of(c, ":@"); }

// Decodes `text` when each of its characters passes `allowed` or begins a
// well-formed percent escape; false otherwise.
template <class Allowed>
bool percent_decode(std::string_view text, Allowed allowed, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      if (!allowed(c)) return false;
      out += c;
      continue;
    }
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
  }
  return true;
}

template <class Allowed>
bool all_chars(std::string_view text, Allowed allowed) {
  std::string ignored;
  return percent_decode(text, allowed, ignored);
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A host name of letters, digits and hyphens in dot-separated labels (bytes
// above 0x7F allowed for international names), or an IPv6 literal in
// brackets.
bool is_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    return all_chars(host.substr(1, host.size() - 2), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
  }
  for (const auto label : split(host, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_alnum(c) && c != '-' && static_cast<unsigned char>(c) < 0x80) return false;
    }
  }
  return true;
}

bool is_web_url(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    if (!all_chars(userinfo, [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; })) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    const auto port = authority.substr(colon + 1);
    if (port.size() > 5) return false;
    for (const char c : port) {
      if (!is_digit(c)) return false;
    }
  }
  std::string decoded_host;
  if (host.empty()) return false;
  if (host.front() == '[') {
    decoded_host = std::string(host);
  } else if (!percent_decode(
                 host, [](char c) { return is_unreserved(c) || is_sub_delim(c); }, decoded_host)) {
    return false;
  }
  if (!is_host(decoded_host)) return false;
  // Path, query and fragment: the fragment begins at the first "#" and holds
  // no other.
  const std::size_t hash = tail.find('#');
  const auto before = tail.substr(0, hash);
  const auto fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash + 1);
  const auto query_char = [](char c) { return is_pchar(c) || c == '/' || c == '?'; };
  return all_chars(before, query_char) && all_chars(fragment, query_char);
}

// One mail address as a mail program reads it: a plain local part of
// letters, digits and the few signs mail allows there, in dot-separated
// runs, "@" and a host name. Quoted local parts and address literals are
// refused: no link of the page needs them.
bool is_mail_address(std::string_view address) {
  if (address.size() > 254) return false;
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
  const auto local = address.substr(0, at);
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : local) {
    if (!is_alnum(c) && !one_of(c, ".!#$%&'*+-/=?^_`{|}~")) return false;
  }
  return is_host(address.substr(at + 1));
}

// A comma-separated list of addresses (the decoded text of the link); an
// empty list is allowed, the user then fills in the recipient.
bool is_mail_address_list(std::string_view decoded) {
  if (decoded.empty()) return true;
  for (const auto address : split(decoded, ',')) {
    if (!is_mail_address(address)) return false;
  }
  return true;
}

bool is_mail_header_char(char c) { return is_pchar(c) && c != '&' && c != '='; }

// "mailto:" addresses "?" name=value pairs joined by "&". A pair that names
// a file to attach is refused whatever its letter case or escaping: mail
// programs that honour it send the user's files to whoever wrote the link.
bool is_mail_url(std::string_view rest) {
  if (rest.find('#') != std::string_view::npos) return false;
  const std::size_t question = rest.find('?');
  std::string decoded;
  if (!percent_decode(
          rest.substr(0, question), [](char c) { return is_mail_header_char(c) || c == '='; }, decoded) ||
      !is_mail_address_list(decoded)) {
    return false;
  }
  if (question == std::string_view::npos) return true;
  for (const auto field : split(rest.substr(question + 1), '&')) {
    const std::size_t eq = field.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    std::string name;
    std::string value;
    if (!percent_decode(field.substr(0, eq), is_mail_header_char, name) ||
        !percent_decode(
            field.substr(eq + 1), [](char c) { return is_pchar(c) || c == '/' || c == '?'; }, value)) {
      return false;
    }
    for (const char c : name) {
      if (!is_alnum(c) && c != '-' && c != '_') return false;
    }
    if (starts_with_ascii_ci(name, "attach")) return false;
    // Line breaks belong in the body only; in any other field they would
    // start a header of the link's choosing.
    const bool body = equals_ascii_ci(name, "body");
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 || u == 0x7F) && !(body && (c == '\r' || c == '\n' || c == '\t'))) return false;
    }
    const bool recipients = equals_ascii_ci(name, "to") || equals_ascii_ci(name, "cc") || equals_ascii_ci(name, "bcc");
    if (recipients && !is_mail_address_list(value)) return false;
  }
  return true;
}

// "tel:" a number of digits and visual separators, "+" first for a
// number in international form, then ";name=value" parameters.
bool is_tel_url(std::string_view rest) {
  const auto parts = split(rest, ';');
  std::string_view raw = parts.front();
  if (!raw.empty() && raw.front() == '+') raw.remove_prefix(1);
  std::string number;
  if (!percent_decode(
          raw, [](char c) { return is_hex(c) || one_of(c, "-.()*"); }, number))
    return false;
  bool digit = false;
  for (const char c : number) {
    if (is_digit(c)) {
      digit = true;
    } else if (!is_hex(c) && !one_of(c, "-.()*#")) {
      return false;
    }
  }
  if (!digit) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::size_t eq = parts[i].find('=');
    const auto name = parts[i].substr(0, eq);
    if (name.empty()) return false;
    for (const char c : name) {
      if (!is_alnum(c) && c != '-') return false;
    }
    if (eq == std::string_view::npos) continue;
    const auto value = parts[i].substr(eq + 1);
    if (value.empty() || !all_chars(value, [](char c) { return is_unreserved(c) || one_of(c, "[]/:&+$"); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_openable_url(const std::string& url) {
  struct Scheme {
    std::string_view prefix;
    bool (*valid)(std::string_view rest);
  };
  static constexpr std::array<Scheme, 4> kSchemes = {{
      {"http:", is_web_url},
      {"https:", is_web_url},
      {"mailto:", is_mail_url},
      {"tel:", is_tel_url},
  }};
  for (const auto& scheme : kSchemes) {
    if (starts_with_ascii_ci(url, scheme.prefix))
      return scheme.valid(std::string_view(url).substr(scheme.prefix.size()));
  }
  return false;
}

void OpenerService::call(const std::string& op, shell::Json args, std::shared_ptr<shell::ReplyHandle> reply,
                         shell::ServiceContext& ctx) {
  if (op != "open_url") {
    reply->send(shell::Reply::failure("operation " + op + " is not available"));
    return;
  }
  std::string url = shell::arg_string(args, "url");  // throws to the shell
  if (!is_openable_url(url)) {
    reply->send(shell::Reply::failure(kUrlNotAllowed));
    return;
  }
  // Asking the system may wait on a desktop service; keep it off the main loop.
  ctx.workers->spawn([launcher = launcher_, url = std::move(url), reply] {
    const auto launched = launcher(url);
    reply->send(launched ? shell::Reply::success() : shell::Reply::failure(launched.error()));
  });
}

}  // namespace norva::services
