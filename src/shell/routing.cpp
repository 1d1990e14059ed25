/*
 * Decides, from plain values, which addresses may call or load and where a call or scheme request
 * goes, keeping no state of its own between calls. Command and service calls answer through the
 * reply handle they are given, while scheme requests return their response directly. A scheme
 * request for the app's host goes to the parcel store when its path starts with "/__ipc/", and
 * otherwise to the embedded assets. Parcels live in the store passed in, so a chunked upload must
 * reserve its token before sending pieces.
 */
#include "shell/routing.hpp"

#include "manifest/permissions.hpp"

namespace norva::shell {

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

SchemeResponse parcel_text(int status, std::string text) {
  return {status, nullptr, kPlainText, {{"Cache-Control", "no-store"}}, std::move(text)};
}

// A piece number or a size: decimal digits only, no sign, no leading zero.
std::optional<std::size_t> plain_number(std::string_view text, std::size_t max_digits = 6) {
  // The length limit also keeps the sum below from overflowing: six digits reach 999999, and the
  // 15 allowed for an upload size fit a 64-bit size_t. "0" passes, "07" does not, so each number
  // has one spelling.
  if (text.empty() || text.size() > max_digits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

SchemeResponse serve_parcel(ByteParcels& parcels, const SchemeRequest& request) {
  if (request.path == "/__ipc/upload" && request.method == "POST") {
    // A request without a body reader counts as an empty upload.
    auto token = parcels.put(request.read_body ? request.read_body() : Bytes());
    if (!token) return parcel_text(413, "too large");
    return parcel_text(200, *token);
  }
  // A large upload comes in pieces: "begin/<size>" keeps room for it and
  // answers its token, then "<token>/<n>" brings the n-th piece.
  constexpr std::string_view kUploadPart = "/__ipc/upload/";
  if (request.path.compare(0, kUploadPart.size(), kUploadPart) == 0 && request.method == "POST") {
    const std::string_view rest = std::string_view(request.path).substr(kUploadPart.size());
    constexpr std::string_view kBegin = "begin/";
    if (rest.compare(0, kBegin.size(), kBegin) == 0) {
      constexpr std::size_t kSizeDigits = 15;
      const auto size = plain_number(rest.substr(kBegin.size()), kSizeDigits);
      if (!size) return parcel_text(404, "not found");
      auto token = parcels.reserve(*size, kParcelPartBytes);
      if (!token) return parcel_text(413, "too large");
      return parcel_text(200, *token);
    }
    // Splits at the first slash, so "abc/3" gives token "abc" and piece 3, while "abc/3/4" leaves
    // "3/4", which is no number and gets 404.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return parcel_text(404, "not found");
    const std::string token(rest.substr(0, slash));
    const auto part = plain_number(rest.substr(slash + 1));
    if (!part || !looks_like_parcel_token(token)) return parcel_text(404, "not found");
    // The body is read only once the token and piece number have passed their checks.
    if (!parcels.put_part(token, *part, request.read_body ? request.read_body() : Bytes()))
      return parcel_text(400, "refused");
    return parcel_text(200, "ok");
  }
  constexpr std::string_view kDownload = "/__ipc/download/";
  if (request.path.compare(0, kDownload.size(), kDownload) == 0 && request.method == "GET") {
    // "<token>" is the whole parcel, "<token>/<n>" its n-th piece.
    std::string token = request.path.substr(kDownload.size());
    // Stays empty for a whole-parcel download. A malformed piece number gets 404 and never falls
    // back to taking the whole parcel.
    std::optional<std::size_t> part;
    if (const auto slash = token.find('/'); slash != std::string::npos) {
      part = plain_number(std::string_view(token).substr(slash + 1));
      token.resize(slash);
      if (!part) return parcel_text(404, "not found");
    }
    std::optional<Bytes> bytes;
    if (looks_like_parcel_token(token))
      bytes = part ? parcels.take_part(token, *part, kParcelPartBytes) : parcels.take(token);
    // Covers both a malformed token and a parcel or piece the store did not give, with the same
    // answer.
    if (!bytes) return parcel_text(404, "not found");
    return {200, nullptr, "application/octet-stream", {{"Cache-Control", "no-store"}}, std::move(*bytes)};
  }
  return parcel_text(404, "not found");
}

}  // namespace

bool on_app_origin(std::string_view uri) { return uri.starts_with(kAppPrefix); }

Outcome<void> check_caller(std::string_view page_uri) {
  if (!on_app_origin(page_uri)) return fail("calls are accepted only from the application's own page");
  return {};
}

bool may_navigate(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  if (uri.starts_with(kBlob)) return on_app_origin(uri.substr(kBlob.size()));
  return on_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::optional<std::string> page_after_process_end(const std::string& start_page, PageProcessEnd end) {
  switch (end) {
    case PageProcessEnd::Crashed:
      return std::string(kAppPrefix) + start_page + "?recovered=crashed";
    case PageProcessEnd::OutOfMemory:
      return std::string(kAppPrefix) + start_page + "?recovered=memory";
    case PageProcessEnd::EndedByTheApp:
      break;
  }
  return std::nullopt;
}

void route_command(const CommandHandler& handler, const std::string& name, Invocation& call) {
  // A handler that returns false must leave the reply in place, because it is used here
  // afterwards.
  bool taken = false;
  if (handler) taken = handler(name, call);
  if (!taken) call.reply->send(Reply::failure(not_found_error(name)));
}

void route_service_call(const manifest::Manifest& manifest, const std::vector<std::shared_ptr<Plugin>>& plugins,
                        const std::string& service, const std::string& op, Json args,
                        const std::shared_ptr<ReplyHandle>& reply, ServiceContext ctx) {
  manifest::CallSite site{manifest.main_window().label, true, "norva://app"};
  // Checked before the lookup, so a refused call learns nothing about whether the service exists.
  if (auto refusal = manifest::check_permission(site, service, op, args)) {
    reply->send(Reply::failure(*refusal));
    return;
  }
  for (const auto& plugin : plugins) {
    auto* svc = dynamic_cast<Service*>(plugin.get());
    if (!svc || svc->name() != service) continue;
    try {
      // The arguments can be moved inside the loop because the first service with a matching name
      // ends it. Only argument errors become replies here; other exceptions reach the caller.
      svc->call(op, std::move(args), reply, ctx);
    } catch (const ArgumentError& e) {
      reply->send(Reply::failure(std::string(service) + "." + op + ": " + e.what()));
    }
    return;
  }
  reply->send(Reply::failure("service " + service + " is not available"));
}

SchemeResponse route_scheme_request(const AssetTable* assets, ByteParcels& parcels, const SchemeRequest& request) {
  const bool own_host = request.host == kAppHost;
  if (own_host && request.path.starts_with("/__ipc/")) return serve_parcel(parcels, request);

  const EmbeddedAsset* asset = nullptr;
  std::optional<std::string> body;
  const std::string key = asset_key_for_request_path(request.path);
  if (own_host && assets) asset = assets->find(key);
  if (asset) body = decompress_asset(*asset);

  SchemeResponse out;
  out.headers = {{"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}};
  if (!body) {
    // An asset that was found but gave no body is damaged, hence 500. With another host or no
    // asset table the pointer stays null, which gives 404.
    out.status = asset ? 500 : 404;
    out.reason = asset ? "Error" : "Not Found";
    out.type = kPlainText;
    out.body = std::string(asset ? "damaged asset" : "not found");
  } else {
    out.status = 200;
    out.reason = "OK";
    out.type = std::string(mime_type_for(key));
    out.body = std::move(*body);
  }
  return out;
}

}  // namespace norva::shell
