// Owning handles for the GLib and libsoup objects a blocking request works
// with, and a session for sending such requests from a worker thread.
#pragma once

#include <libsoup/soup.h>

#include <memory>

namespace norva {

// The flags libsoup parses its own addresses with, typed for C++.
inline constexpr auto kSoupUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

template <class T, void (*Free)(T*)>
struct GDeleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using UriPtr = std::unique_ptr<GUri, GDeleter<GUri, g_uri_unref>>;
using BytesPtr = std::unique_ptr<GBytes, GDeleter<GBytes, g_bytes_unref>>;
using ErrorPtr = std::unique_ptr<GError, GDeleter<GError, g_error_free>>;

// Drops one reference to a GObject on every way out of a scope.
template <class T>
struct ObjectPtr {
  T* p = nullptr;
  explicit ObjectPtr(T* v) : p(v) {}
  ObjectPtr(const ObjectPtr&) = delete;
  ObjectPtr& operator=(const ObjectPtr&) = delete;
  ~ObjectPtr() {
    if (p != nullptr) g_object_unref(p);
  }
  T* get() const { return p; }
};

// A session whose messages run synchronously on the calling worker thread.
// The session and its messages attach to the thread's default main context;
// a context of our own, pushed for the session's lifetime, keeps this
// worker's I/O off the main thread's loop. Create and use it on one thread.
class SoupWorkerSession {
 public:
  // `timeout_seconds` bounds each blocking read or write (0: no bound).
  explicit SoupWorkerSession(guint timeout_seconds);
  ~SoupWorkerSession();
  SoupWorkerSession(const SoupWorkerSession&) = delete;
  SoupWorkerSession& operator=(const SoupWorkerSession&) = delete;

  SoupSession* get() const { return session_; }

 private:
  GMainContext* context_;
  SoupSession* session_;
};

}  // namespace norva
