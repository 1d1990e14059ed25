// The words the host and its web process extension share on the bytes
// channel: the names of their messages, the members that name bytes in a
// call or an answer, and the tokens that name the bytes. Both sides include
// this header (the extension builds without the rest of the shell), so it
// holds only constants and inline code.
#pragma once

#include <random>
#include <string>

namespace norva::shell {

// page → host: the page's main frame has the extension's door and can take
// descriptors; (token) names the landing file the web process holds, empty
// when it holds none and asks for one.
inline constexpr const char* kBytesReadyMessage = "norva-bytes-ready";
inline constexpr const char* kBytesReadyParams = "(s)";
inline constexpr const char* kBytesReadyParamsRead = "(&s)";
// host → page: (token, size) and the file's descriptor.
inline constexpr const char* kBytesHandedMessage = "norva-bytes-fd";
// page → host: (token, size) and a sealed memory file.
inline constexpr const char* kBytesPutMessage = "norva-bytes-put";
// host → page: (token, 0) and an empty unnamed file the host made in the
// book store, which the page's next bytes to be kept there are written into,
// so that a saved book is copied once, not into a memory file and then again
// into the store.
inline constexpr const char* kBytesLandingMessage = "norva-bytes-landing";
// page → host: (token, size), no descriptor: the landing file of that token
// now holds the page's bytes; the host uses its own descriptor of it.
inline constexpr const char* kBytesLandedMessage = "norva-bytes-landed";
// The parameters of the handed and put messages: the token and the byte count.
inline constexpr const char* kBytesMessageParams = "(st)";
inline constexpr const char* kBytesMessageParamsRead = "(&st)";

// The object the extension gives the page world, taken off the window by the
// page interface before any other script runs.
inline constexpr const char* kBytesDoor = "__norvaFdBytes";
// The name the page's memory files carry (seen in /proc, nowhere else).
inline constexpr const char* kBytesMemoryFileName = "norva-bytes";

// {"__norvaBytes": token}: bytes waiting as a parcel (both ways), with
// "size" beside it in an answer.
inline constexpr const char* kParcelKey = "__norvaBytes";
// {"__norvaFd": token, "size": n}: a file handed to the page by descriptor.
inline constexpr const char* kHandedFileKey = "__norvaFd";
inline constexpr const char* kParcelSizeKey = "size";

// A fresh unguessable token: 32 lower-case hex digits from the kernel's
// generator.
inline std::string new_parcel_token() {
  static thread_local std::random_device rd;  // the kernel's generator on Linux
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 4; ++i) {
    auto v = rd();
    for (int j = 0; j < 8; ++j) {
      t += hex[v & 15];
      v >>= 4;
    }
  }
  return t;
}

// The token's form, checked on whatever the other side sends.
inline bool looks_like_parcel_token(const std::string& token) {
  if (token.size() != 32) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace norva::shell
