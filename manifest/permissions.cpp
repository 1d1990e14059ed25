/*
 * Decides whether a page's call to a plug-in service may go ahead. check_permission first checks
 * the calling window and page, then looks for a grant naming the service and operation, and last
 * compares one argument with that grant's patterns through glob_match. A call passes only by
 * reaching an explicit nullopt; every other way out returns a refusal text. The grants are built
 * once and stay constant.
 */
#include "manifest/permissions.hpp"

#include <algorithm>
#include <string_view>

namespace norva::manifest {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// URL schemes are case-insensitive, and the services treat them so; the
// patterns are written in lower case.
std::string lower_scheme(std::string url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return url;
  // A colon can follow other text, as in "a/b:c"; that is no scheme, so the text comes back
  // unchanged.
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return url;
  }
  std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), url.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return url;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // reach[j]: the pattern read so far can match the first j characters of the
  // text. One pass over the pattern, one row of the text per token.
  std::vector<bool> reach(text.size() + 1, false);
  // Before any token is read, the pattern matches only the empty prefix.
  reach[0] = true;
  std::size_t p = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      const bool crosses = p + 1 < pattern.size() && pattern[p + 1] == '*';
      p += crosses ? 2 : 1;
      // Going upwards lets a reached position spread along the run. For "a*" on "ab/c", the star
      // extends reach from 1 to 2 and stops at the slash, so the match fails; "a**" gets to 4.
      // Positions already reached stay set, since a star may match nothing.
      for (std::size_t j = 1; j <= text.size(); ++j) {
        if (!reach[j] && reach[j - 1] && (crosses || text[j - 1] != '/')) reach[j] = true;
      }
      continue;
    }
    // Going downwards keeps reach[j - 1] at its value from before this token; upwards, one pattern
    // character could consume several equal text characters.
    for (std::size_t j = text.size(); j > 0; --j) reach[j] = reach[j - 1] && text[j - 1] == pattern[p];
    // A literal needs a character, so the empty prefix no longer matches.
    reach[0] = false;
    ++p;
  }
  return reach[text.size()];
}

const std::vector<Grant>& permission_set() {
  static const std::vector<Grant> grants = {
      {"dialog", {"open", "save", "message"}, {}, {}, ""},
      // Reading only: the host's own commands are the one way to write files.
      {"fs", {"exists", "stat", "read_file", "read_text_file", "read_dir"}, {}, {"**"}, "path"},
      {"http", {"fetch"}, {"https://**", "http://**"}, {}, "url"},
      {"opener", {"open_url"}, {"https://**", "http://**"}, {"mailto:*", "tel:*", "http://*", "https://*"}, "url"},
      {"sql", {"load", "select", "execute", "close"}, {}, {}, ""},
      {"store",
       {"load", "get", "set", "has", "delete", "clear", "reset", "keys", "values", "entries", "length", "reload",
        "save"},
       {},
       {},
       ""},
      {"credentials", {"store", "read", "delete"}, {}, {}, ""},
      {"cloud", {"clients"}, {}, {}, ""},
  };
  return grants;
}

std::optional<std::string> check_permission(const CallSite& site, const std::string& service, const std::string& op,
                                            const nlohmann::json& args) {
  const std::string call = service + "." + op;
  if (site.window != kGrantedWindow) return call + " is not allowed from this window";
  if (!site.main_frame || site.origin != kGrantedOrigin) {
    return call + " is not allowed from this page";
  }

  const auto& grants = permission_set();
  const auto grant = std::find_if(grants.begin(), grants.end(), [&](const Grant& g) {
    return g.service == service && std::find(g.operations.begin(), g.operations.end(), op) != g.operations.end();
  });
  if (grant == grants.end()) return call + " is not allowed";
  // With no patterns, the operation is allowed whatever its arguments are; the service has to
  // judge those itself.
  if (grant->op_scope.empty() && grant->service_scope.empty()) return std::nullopt;

  const bool is_path = grant->scope_arg == "path";
  const std::string refusal = call + " is not allowed with this " + (is_path ? "path" : "URL");
  // A scoped call whose argument is missing or not a string is refused, not passed on unchecked.
  // For fs this is the whole test, since "**" matches any path.
  if (!args.is_object()) return refusal;
  const auto value = args.find(grant->scope_arg);
  if (value == args.end() || !value->is_string()) return refusal;

  std::string subject = value->get<std::string>();
  if (!is_path) subject = lower_scheme(std::move(subject));
  if (matches_any(grant->op_scope, subject) || matches_any(grant->service_scope, subject)) {
    return std::nullopt;
  }
  return refusal;
}

}  // namespace norva::manifest
