#include "platform/soup/soup_worker.hpp"

namespace norva {

SoupWorkerSession::SoupWorkerSession(guint timeout_seconds) : context_(g_main_context_new()) {
  // Pushed before the session exists, so that it attaches to this context.
  g_main_context_push_thread_default(context_);
  session_ = soup_session_new();
  soup_session_set_timeout(session_, timeout_seconds);
}

SoupWorkerSession::~SoupWorkerSession() {
  // The session goes first: it may still hold sources on the context.
  g_object_unref(session_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace norva
