// Sockets without the process-wide SIGPIPE a write to a closed peer raises.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace norva::platform {

// ::send that reports a peer gone away as EPIPE instead of a signal.
ssize_t send_without_signal(int fd, const void* data, std::size_t size);

}  // namespace norva::platform
