// The platform-neutral half of a backend: which page may call, where its
// calls go, which addresses may load, and what the app's own scheme answers.
// A backend translates its engine's objects into these plain values and back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell/byte_parcels.hpp"
#include "shell/channel.hpp"
#include "shell/host.hpp"
#include "shell/plugin.hpp"
#include "shell/web_requests.hpp"
#include "util/outcome.hpp"

namespace norva::shell {

// The address is a page of the app's own origin.
bool on_app_origin(std::string_view uri);

// Only the app's own page may call the host.
Outcome<void> check_caller(std::string_view page_uri);

// The app's own pages, and the in-memory documents its frames use (an empty
// frame, a frame's own markup, the app's blob addresses), load; anything
// else (a dropped file's file:// address, an outside site, a data: or
// another origin's blob: document a book's link points at) never replaces
// the app or a frame of it. The policy decision does not say which frame
// navigates, so one rule serves the window and its frames.
bool may_navigate(std::string_view uri);

// How the engine's process behind the page ended.
enum class PageProcessEnd { Crashed, OutOfMemory, EndedByTheApp };

// What to load once the process behind the page has ended on its own: the
// start page again, in a new process, with "?recovered=crashed" or
// "?recovered=memory" so that the page can tell the user that opening the
// book failed. Nothing when the app itself ended the process.
std::optional<std::string> page_after_process_end(const std::string& start_page, PageProcessEnd end);

// A named command: the handler takes it, or it is answered as not found.
void route_command(const CommandHandler& handler, const std::string& name, Invocation& call);

// A plug-in service call, checked against the permission set first. The
// caller was checked already, and calls come only from the app page's top
// frame.
void route_service_call(const manifest::Manifest& manifest, const std::vector<std::shared_ptr<Plugin>>& plugins,
                        const std::string& service, const std::string& op, Json args,
                        const std::shared_ptr<ReplyHandle>& reply, ServiceContext ctx);

// One request of the app's own scheme, as the backend read it.
struct SchemeRequest {
  std::string host;
  std::string path;
  std::string method;
  // Reads the whole request body; called only for an upload.
  std::function<Bytes()> read_body;
};

struct SchemeResponse {
  int status = 200;
  const char* reason = nullptr;  // nullptr: the engine's own text for the status
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::variant<std::string, Bytes> body;
};

// The page's files from the embedded assets, and the byte parcels of the
// command channel: uploads by POST, downloads by GET.
SchemeResponse route_scheme_request(const AssetTable* assets, ByteParcels& parcels, const SchemeRequest& request);

}  // namespace norva::shell
