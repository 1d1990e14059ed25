/*
 * Receives one browser redirect over HTTP on the loopback interface. oauth_loopback_start opens
 * the listener, gives its descriptor to a detached thread and replies with the port at once; the
 * outcome follows later as an event. On that thread the first connection that delivers bytes is
 * parsed, answered with a page and reported, which ends the service. Waits for input run against a
 * steady clock, so a change of the wall clock does not stretch or cut them. The app handle is held
 * by reference and has to outlive the thread.
 */
#include "commands/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "platform/net/socket.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace norva::commands {

namespace {

using Clock = std::chrono::steady_clock;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The second blank-separated word of the line: the request target.
std::string_view request_target(std::string_view line) {
  std::size_t pos = 0;
  // For "GET /?code=a HTTP/1.1" the first pass steps over GET and the second returns "/?code=a". A
  // line with fewer than two words gives "/", which has no query and so leaves the result's fields
  // empty.
  for (int word = 0; word < 2; ++word) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size()) return "/";
    const std::size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) ++pos;
    if (word == 1) return line.substr(start, pos - start);
  }
  return "/";
}

// The error text shown on the page comes from the query string, so characters with a meaning in
// HTML are replaced and markup in it shows as plain text.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A deadline already passed becomes 0, which makes poll return at once; a negative number would
// make it wait without end. The cap of 1 << 30 milliseconds, about twelve days, keeps the count
// within int.
int poll_ms(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  // Rounded up, so a wait never ends just short of its deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Waits until fd is readable; false on timeout or error.
bool wait_readable(int fd, Clock::duration timeout) {
  // The deadline is fixed once, so a wait interrupted by a signal resumes with the time that is
  // left instead of starting over.
  const auto until = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, poll_ms(until - Clock::now()));
    // poll also returns a positive number for a hang-up or a socket error; the accept or recv that
    // follows then finds out which it was.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = platform::send_without_signal(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the browser went away; nothing more to tell it
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closing with unread request bytes in the buffer makes the kernel reset the
// connection, and the browser may then drop our page; so the rest is read
// and thrown away first, for a short while.
void close_gracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  // The write side is already shut, so the browser sees the end of the reply while this drains.
  // One second in all and about 64 KiB are the limits; without them a peer that keeps sending
  // would hold the thread.
  const auto until = Clock::now() + std::chrono::seconds(1);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < std::size_t{64} * 1024 && wait_readable(fd, until - Clock::now())) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Errors after which the listener is still usable: an interrupted call, an empty queue, or a
// connection that died before it was accepted. Others, such as running out of descriptors, end the
// service.
bool accept_error_is_transient(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO;
}

}  // namespace

shell::Json OAuthResult::to_json() const { return shell::Json{{"code", code}, {"error", error}, {"state", state}}; }

std::string percent_decode(std::string_view value) {
  return utf8_lossy(percent_unescape(value, /*plus_is_space=*/true));
}

OAuthResult parse_oauth_request(std::string_view raw) {
  // The views below (line, target, query and its pieces) point into this string, so it has to live
  // until the values are copied into the result.
  const std::string text = utf8_lossy(raw.substr(0, std::min(raw.size(), kMaxRequestBytes)));
  std::string_view line(text);
  // With no newline, find gives npos and substr keeps the whole text, so an unfinished line is
  // still parsed.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::string_view target = request_target(line);
  const std::size_t mark = target.find('?');
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

  OAuthResult result;
  std::size_t start = 0;
  // For "code=a&state=b" the pieces start at 0 and 7, and start then becomes 15, past the size of
  // 14. The <= allows a pass over an empty piece, from an empty query or after a trailing '&'; its
  // empty key matches nothing.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Keys are compared as sent, without decoding, and a repeated key overwrites the earlier
    // value.
    if (key == "code") {
      result.code = percent_decode(value);
    } else if (key == "error") {
      result.error = percent_decode(value);
    } else if (key == "state") {
      result.state = percent_decode(value);
    }
    start = end + 1;
  }
  return result;
}

std::string build_reply_page(const OAuthResult& result) {
  std::string heading, mark, message;
  if (result.succeeded()) {
    heading = "Norva is now linked";
    mark = "\u2713";
    message = "You can close this tab and return to Norva.";
  } else {
    heading = "Linking failed";
    mark = "\u2715";
    message = escape_html(result.error) + ". You can close this tab and try again.";
  }
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norva</title></head>"
         "<body style=\"font-family:-apple-system,Segoe UI,sans-serif;text-align:center;"
         "padding-top:90px;color:#2b2b2b\"><h2>" +
         heading + " " + mark + "</h2><p style=\"color:#666\">" + message + "</p></body></html>";
}

std::string build_reply_response(const OAuthResult& result) {
  // Content-Length counts bytes, as size() does; the mark in the heading is one character but
  // three bytes in UTF-8.
  const std::string page = build_reply_page(result);
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(page.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         page;
}

Outcome<LoopbackListener> open_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the chosen port back into addr, in
  // network byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  // The struct has no destructor, so whoever receives it has to close the descriptor.
  return LoopbackListener{fd, ntohs(addr.sin_port)};
}

void serve_oauth_redirect(int listen_fd, AppHandle& app, LoopbackTimeouts timeouts) {
  const auto deadline = Clock::now() + timeouts.overall;
  // Non-blocking, so a connection that vanishes between poll and accept
  // cannot leave the thread stuck in accept past its deadline.
  ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);

  while (Clock::now() < deadline) {
    if (!wait_readable(listen_fd, deadline - Clock::now())) break;
    const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (accept_error_is_transient(errno)) continue;
      break;
    }
    // A socket opened ahead of time (browsers do that) or one that closes
    // without a word does not end the wait for the real redirect.
    const auto idle = std::min<Clock::duration>(timeouts.idle, deadline - Clock::now());
    std::vector<char> buf(kMaxRequestBytes);
    // Stays -1 when the wait runs out, so silence, an error and an orderly close all take the same
    // way out: drop this connection and wait for the next.
    ssize_t n = -1;
    if (wait_readable(conn, idle)) {
      do {
        n = ::recv(conn, buf.data(), buf.size(), 0);
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
      ::close(conn);
      continue;
    }

    const OAuthResult result = parse_oauth_request(std::string_view(buf.data(), n));
    // A browser that stops reading must not hold the thread forever.
    const auto limit_us = std::max<long long>(1000, std::chrono::microseconds(timeouts.idle).count());
    // A zero timeval would mean no limit at all, hence the minimum of 1000 microseconds above. The
    // default of ten seconds becomes 10 and 0.
    timeval send_limit{static_cast<time_t>(limit_us / 1000000), static_cast<suseconds_t>(limit_us % 1000000)};
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    send_all(conn, build_reply_response(result));
    // Emitted even when the page could not be delivered, and with empty fields when the request
    // had no query.
    app.emit("oauth-code", result.to_json());
    close_gracefully(conn);
    break;
  }
  ::close(listen_fd);
}

Reply oauth_loopback_start(AppHandle& app) {
  auto listener = open_loopback_listener();
  if (!listener) return Reply::failure(listener.error());
  try {
    // The thread now owns the descriptor and closes it; it is closed here only if the thread
    // cannot be created. std::ref is needed because std::thread copies its arguments.
    std::thread(serve_oauth_redirect, listener->fd, std::ref(app), LoopbackTimeouts{}).detach();
  } catch (const std::system_error& e) {
    ::close(listener->fd);
    return Reply::failure(std::string("Could not start the loopback listener: ") + e.what());
  }
  return Reply::success(listener->port);
}

}  // namespace norva::commands
