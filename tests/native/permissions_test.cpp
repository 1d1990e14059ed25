// The permission set: which service calls the page may make, from where, and
// with which paths and URLs.
#include "manifest/permissions.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

using manifest::CallSite;
using manifest::check_permission;
using nlohmann::json;

// The one call site that is granted: window "main", its top-level frame, and the app's own origin.
// The table of calls uses it throughout, so a refusal there is about the call and not about where
// it came from.
const CallSite kMainPage{"main", true, "norva://app"};

struct Case {
  std::string service, op;
  json args;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a parameter, so a failing
// row shows as something like fs.mkdir {"path":"/tmp/x"} and not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.service << "." << c.op << " " << c.args.dump(); }

class PermissionSet : public ::testing::TestWithParam<Case> {};

// An empty optional means allowed; otherwise it holds the text of the refusal.
TEST_P(PermissionSet, AllowsOnlyWhatIsGranted) {
  const Case& c = GetParam();
  const auto refusal = check_permission(kMainPage, c.service, c.op, c.args);
  EXPECT_EQ(!refusal.has_value(), c.allowed)
      << c.service << "." << c.op << " " << c.args.dump() << " -> " << refusal.value_or("allowed");
  if (refusal) {
    // A refusal must name the call as service.op, for example "fs.mkdir", so that the message
    // tells which grant was lacking.
    EXPECT_NE(refusal->find(c.service + "." + c.op), std::string::npos) << *refusal;
  }
}

// A call needs a granted service and operation, both matched by exact case: "FS" and "READ_FILE"
// fail. Where a grant is tied to a path or URL, that argument has to be present and be text, so
// {"path": 7} and an empty object are refused for read_file. Grants without such a tie, like
// dialog.save, pass even with null arguments. Scheme case does not matter for http.fetch, but
// "https:/x" with a single slash fails. "mailto:a/b" is refused while "mailto:a@b" is granted.
INSTANTIATE_TEST_SUITE_P(
    Calls, PermissionSet,
    ::testing::Values(
        // Reading is allowed for any path here; the service itself then
        // reads only what was handed out.
        Case{"fs", "read_file", {{"path", "/etc/passwd"}}, true},
        Case{"fs", "read_text_file", {{"path", "/home/u/Books/a b.txt"}}, true},
        Case{"fs", "exists", {{"path", "/"}}, true}, Case{"fs", "read_dir", {{"path", "/home/u"}}, true},
        Case{"fs", "stat", {{"path", "/home/u/Books/big.txt"}}, true}, Case{"fs", "stat", json::object(), false},
        Case{"fs", "read_file", {{"path", 7}}, false}, Case{"fs", "read_file", json::object(), false},
        Case{"fs", "write_file", {{"path", "/tmp/x"}}, false}, Case{"fs", "mkdir", {{"path", "/tmp/x"}}, false},
        Case{"fs", "remove", {{"path", "/tmp/x"}}, false}, Case{"fs", "rename", {{"path", "/tmp/x"}}, false},
        Case{"http", "fetch", {{"url", "https://x/y"}}, true},
        Case{"http", "fetch", {{"url", "http://127.0.0.2:9/"}}, true},
        Case{"http", "fetch", {{"url", "HTTPS://Example.org/a?q=1"}}, true},
        Case{"http", "fetch", {{"url", "file:///etc/passwd"}}, false},
        Case{"http", "fetch", {{"url", "ftp://x"}}, false}, Case{"http", "fetch", {{"url", "https:/x"}}, false},
        Case{"http", "fetch", json::object(), false}, Case{"http", "send", {{"url", "https://x/y"}}, false},
        Case{"opener", "open_url", {{"url", "mailto:a@b"}}, true},
        Case{"opener", "open_url", {{"url", "tel:+1"}}, true},
        Case{"opener", "open_url", {{"url", "https://x/a/b"}}, true},
        Case{"opener", "open_url", {{"url", "http://x"}}, true},
        Case{"opener", "open_url", {{"url", "mailto:a/b"}}, false},
        Case{"opener", "open_url", {{"url", "file:///etc/passwd"}}, false},
        Case{"opener", "open_url", {{"url", "javascript:alert(1)"}}, false},
        Case{"opener", "open_url", {{"url", "data:text/html,x"}}, false},
        Case{"opener", "reveal", {{"url", "https://x"}}, false}, Case{"dialog", "open", json::object(), true},
        Case{"dialog", "save", nullptr, true}, Case{"dialog", "message", {{"text", "hi"}}, true},
        Case{"sql", "load", {{"db", "sqlite:norva.db"}}, true}, Case{"sql", "execute", json::object(), true},
        Case{"sql", "attach", json::object(), false}, Case{"store", "load", {{"path", "norva-settings.json"}}, true},
        Case{"store", "entries", json::object(), true}, Case{"store", "save", json::object(), true},
        Case{"store", "drop", json::object(), false}, Case{"credentials", "store", json::object(), true},
        Case{"credentials", "read", json::object(), true}, Case{"credentials", "delete", json::object(), true},
        Case{"credentials", "list", json::object(), false}, Case{"menu", "create", json::object(), false},
        Case{"cloud", "clients", json::object(), true}, Case{"cloud", "tokens", json::object(), false},
        Case{"tray", "create", json::object(), false}, Case{"window", "title", json::object(), false},
        Case{"nosuch", "read_file", {{"path", "/x"}}, false}, Case{"FS", "read_file", {{"path", "/x"}}, false},
        Case{"fs", "READ_FILE", {{"path", "/x"}}, false}));

TEST(PermissionSite, OnlyTheMainWindowsOwnTopLevelPageIsGranted) {
  // A call that is granted from the main page, so that only the site differs between the rows.
  const json args = {{"path", "/x"}};
  const struct {
    CallSite site;
    bool allowed;
  } cases[] = {
      {{"main", true, "norva://app"}, true},
      {{"other", true, "norva://app"}, false},
      {{"Main", true, "norva://app"}, false},
      {{"main", false, "norva://app"}, false},
      {{"main", true, "https://evil.example"}, false},
      {{"main", true, "norva://app.evil.example"}, false},
      {{"main", true, ""}, false},
  };
  for (const auto& c : cases) {
    const auto refusal = check_permission(c.site, "fs", "read_file", args);
    // The failure text lists window, frame flag and origin, since the rows carry no label of their
    // own.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.site.window << " " << c.site.main_frame << " " << c.site.origin;
  }
}

// One star matches any run of characters, an empty one too, but stops at a slash; two stars cross
// slashes. The pattern has to cover the whole text, so "abc" does not match "abcd" and "mailto:*"
// does not match "xmailto:a".
TEST(ScopeGlob, StarsAndDoubleStars) {
  const struct {
    // "**x*" against "x/x" needs backtracking. If the double star takes nothing, the first x
    // matches but the single star cannot get past the slash. Only when the double star takes "x/"
    // does the last x fit, with nothing left for the single star. A matcher that settles for its
    // first try would say no.
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"**", "", true},
      {"**", "/a/b/c", true},
      {"https://**", "https://x/a/b?c#d", true},
      {"https://**", "http://x", false},
      {"https://*", "https://x", true},
      {"https://*", "https://x/", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"mailto:*", "mailto:", true},
      {"mailto:*", "xmailto:a", false},
      {"a*c", "abbbc", true},
      {"a*c", "ab/c", false},
      {"a**c", "ab/c", true},
      {"**x*", "x/x", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.gz", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manifest::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace norva
