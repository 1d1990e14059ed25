/*
 * Makes a single ::send call per request, so the count answered may be less than `size`.
 */
#include <sys/socket.h>

#include "platform/net/socket.hpp"

namespace norva::platform {

ssize_t send_without_signal(int fd, const void* data, std::size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }

}  // namespace norva::platform
