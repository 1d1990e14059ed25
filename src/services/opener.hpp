// Opens outside links with the system's default application: web pages in
// the browser, mail and telephone links in their handlers. Nothing else.
#pragma once

#include <functional>
#include <string>

#include "shell/plugin.hpp"
#include "util/outcome.hpp"

namespace norva::services {

inline constexpr const char* kUrlNotAllowed = "URL is not allowed to be opened";

// Hands a URI to the system; a failure carries the system's error text.
// Called on a worker thread, never with a URL the service refused.
using UriLauncher = std::function<Outcome<void>(const std::string& uri)>;

// True for the addresses the page may open: an "http:", "https:", "mailto:"
// or "tel:" link (scheme in any letter case) that parses strictly by its
// scheme's grammar, in URI characters only (anything else percent-encoded).
// A mail link that asks for a file to be attached is refused.
bool is_openable_url(const std::string& url);

// Operation `open_url` {url} -> null.
class OpenerService : public shell::Service {
 public:
  explicit OpenerService(UriLauncher launcher) : launcher_(std::move(launcher)) {}

  std::string name() const override { return "opener"; }
  void call(const std::string& op, shell::Json args, std::shared_ptr<shell::ReplyHandle> reply,
            shell::ServiceContext& ctx) override;

 private:
  UriLauncher launcher_;
};

}  // namespace norva::services
