#include "app/pending_open.hpp"

#include "util/text.hpp"

namespace norva {

const std::vector<std::string_view> OPENABLE_EXTENSIONS = {
    "pdf", "epub", "txt", "md", "doc", "docx", "mobi", "azw", "azw3", "fb2", "cbz", "html", "htm", "nrv", "norva",
};

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ends_with_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "scheme://": an address rather than a path. A bare "name:" is not enough,
// since a colon is an ordinary character in a file name.
bool looks_like_url(std::string_view item) {
  const std::size_t colon = item.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const char first = item[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(item[i])) return false;
  }
  return item.substr(colon + 1, 2) == "//";
}

// The path of a file:// URI that names a file on this machine, still escaped;
// nullopt for any other host.
std::optional<std::string_view> local_file_uri_path(std::string_view item) {
  std::string_view rest = item.substr(5);  // after "file:"
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_ascii_case(host, "localhost"))) {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  // Query and fragment are not part of the file's name.
  return rest.substr(0, rest.find_first_of("?#"));
}

// cwd joined with a relative path. "." and empty segments go; ".." stays,
// because only the file system knows what it means after a link.
std::string join_against(const std::string& cwd, std::string_view relative) {
  std::string out = cwd;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view segment = relative.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (out.empty() || out.back() != '/') out.push_back('/');
      out.append(segment);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

bool looks_openable(std::string_view path) {
  for (const std::string_view ext : OPENABLE_EXTENSIONS) {
    const std::size_t suffix_size = ext.size() + 1;
    if (path.size() < suffix_size) continue;
    if (path[path.size() - suffix_size] == '.' && ends_with_ignoring_ascii_case(path, ext)) {
      return true;
    }
  }
  return false;
}

std::string normalize_open_item(std::string_view item, const std::string& cwd) {
  if (starts_with_ignoring_ascii_case(item, "file:")) {
    if (auto path = local_file_uri_path(item)) {
      return utf8_lossy(percent_unescape(*path, /*plus_is_space=*/false));
    }
    return utf8_lossy(item);
  }
  if (item.empty() || item[0] == '/' || looks_like_url(item)) return utf8_lossy(item);
  return utf8_lossy(join_against(cwd, item));
}

void scan_launch_args(PendingOpen& pending, const std::vector<std::string>& args, const std::string& cwd) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string item = normalize_open_item(args[i], cwd);
    if (!looks_openable(item)) continue;
    std::lock_guard<std::mutex> guard(pending.lock);
    pending.path = std::move(item);
    return;
  }
}

void on_run_event(PendingOpen& pending, const std::vector<std::string>& items,
                  const std::function<bool(const std::string&)>& emit_open_file, const std::function<void()>& focus) {
  for (const std::string& item : items) {
    if (!looks_openable(item)) continue;
    if (pending.ready.load()) {
      emit_open_file(item);  // a failed emit is not retried
    } else {
      std::lock_guard<std::mutex> guard(pending.lock);
      pending.path = item;
    }
    focus();
  }
}

shell::Json take_pending_open_file(PendingOpen& pending) {
  // Set before the path is taken, so a document arriving from here on is
  // emitted instead of stored where nobody would ask for it again.
  pending.ready.store(true);
  std::optional<std::string> taken;
  {
    std::lock_guard<std::mutex> guard(pending.lock);
    taken.swap(pending.path);
  }
  if (!taken) return nullptr;
  return *taken;
}

void page_started_loading(PendingOpen& pending) {
  // Until the new page asks, documents wait in `path` instead of going to a
  // page that is being torn down.
  pending.ready.store(false);
}

}  // namespace norva
