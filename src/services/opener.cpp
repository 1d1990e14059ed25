#include "services/opener.hpp"

#include <array>
#include <string_view>

#include "shell/worker_pool.hpp"

namespace norva::services {

namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_openable_url(const std::string& url) {
  if (url.empty() || url.front() == ' ' || url.back() == ' ') return false;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  static constexpr std::array<std::string_view, 4> kSchemes = {"http:", "https:", "mailto:", "tel:"};
  for (const auto scheme : kSchemes) {
    if (starts_with_ascii_ci(url, scheme)) return true;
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
    const std::string error = launcher(url);
    reply->send(error.empty() ? shell::Reply::success() : shell::Reply::failure(error));
  });
}

}  // namespace norva::services
