// A tiny HTTP/1.1 server on 127.0.0.1 standing in for a token endpoint: one
// request per connection, answered by a test-supplied function.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "socket_client.hpp"

namespace norva::testing {

// A socket listening on 127.0.0.1 at a free port, which it sets; throws when
// there is none.
inline int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake server could not listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Takes connections on `fd` until `stop`, handing each to `take`.
template <class Take>
void accept_until(int fd, const std::atomic<bool>& stop, Take take) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) take(conn);
  }
}

class FakeHttpServer {
 public:
  struct Request {
    std::string method, target, head, body;
    // The value of a header (name matched without regard to case), or "".
    std::string header(const std::string& name) const {
      std::size_t pos = head.find("\r\n");
      while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t eol = head.find("\r\n", start);
        const std::string line = head.substr(start, eol - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
          std::size_t v = colon + 1;
          while (v < line.size() && line[v] == ' ') ++v;
          return line.substr(v);
        }
        pos = eol;
      }
      return {};
    }
  };
  using Handler = std::function<std::string(const Request&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = listen_loopback(port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string url(const std::string& path = "/token") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

  // A whole response with the given status, extra header lines and body.
  static std::string response(int status, const std::string& body,
                              const std::string& headers = "Content-Type: text/plain\r\n") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  std::uint16_t port = 0;

 private:
  void loop() {
    accept_until(fd_, stop_, [this](int conn) {
      serve(conn);
      ::close(conn);
    });
  }

  void serve(int conn) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buf[4096];
    while (head_end == std::string::npos) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
      head_end = data.find("\r\n\r\n");
    }
    Request req;
    req.head = data.substr(0, head_end + 2);
    const std::size_t sp1 = req.head.find(' ');
    const std::size_t sp2 = req.head.find(' ', sp1 + 1);
    req.method = req.head.substr(0, sp1);
    req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string length = req.header("Content-Length");
    const std::size_t want = length.empty() ? 0 : std::stoul(length);
    req.body = data.substr(head_end + 4);
    while (req.body.size() < want) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requests_.push_back(req);
    }
    send_text(conn, handler_(req));
    ::shutdown(conn, SHUT_WR);
  }

  Handler handler_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// A server that answers every request with a whole image, one byte every
// `interval`, as a hostile or overloaded picture host might: each byte comes
// well within any read timeout, the answer never within a sane total. Each
// connection is served on a thread of its own; all end with the server.
class TricklingHttpServer {
 public:
  explicit TricklingHttpServer(std::chrono::milliseconds interval) : interval_(interval) {
    fd_ = listen_loopback(port);
    thread_ = std::thread([this] { loop(); });
  }
  ~TricklingHttpServer() {
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& t : served_) t.join();
    ::close(fd_);
  }
  TricklingHttpServer(const TricklingHttpServer&) = delete;
  TricklingHttpServer& operator=(const TricklingHttpServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // How many requests have arrived so far.
  int accepted() const { return accepted_; }

  std::uint16_t port = 0;

 private:
  void loop() {
    accept_until(fd_, stop_, [this](int conn) {
      ++accepted_;
      std::lock_guard<std::mutex> guard(mutex_);
      served_.emplace_back([this, conn] { trickle(conn); });
    });
  }

  void trickle(int conn) {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x');
    for (char c : answer) {
      for (auto waited = std::chrono::milliseconds(0); waited < interval_ && !stop_; waited += kStep) {
        std::this_thread::sleep_for(kStep);
      }
      if (stop_ || !send_text(conn, std::string_view(&c, 1))) break;
    }
    ::close(conn);
  }

  static constexpr std::chrono::milliseconds kStep{10};
  std::chrono::milliseconds interval_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> served_;
};

}  // namespace norva::testing
