// A session for sending blocking libsoup requests from a worker thread.
#pragma once

#include <libsoup/soup.h>

#include "platform/glib/handles.hpp"

namespace norva {

// The flags libsoup parses its own addresses with, typed for C++.
inline constexpr auto kSoupUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// The statuses that send a request on to the address in "Location".
inline bool is_redirect_status(guint status) {
  return status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND || status == SOUP_STATUS_SEE_OTHER ||
         status == SOUP_STATUS_TEMPORARY_REDIRECT || status == SOUP_STATUS_PERMANENT_REDIRECT;
}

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
