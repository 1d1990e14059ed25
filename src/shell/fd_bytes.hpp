// Bytes that cross between the host and the page's web process by file
// descriptor: the host hands the page a file it opened, and the page hands
// the host a sealed memory file. What the host checks before it reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "shell/host.hpp"
#include "util/outcome.hpp"

namespace norva::shell {

// Reads up to `size` bytes from the start of `fd` with pread (the offset of
// the descriptor is left alone); fewer when the file ends sooner.
Outcome<Bytes> pread_bytes(int fd, std::uint64_t size);

// A descriptor the page sent with its bytes is used only when it is a memory
// file sealed against shrinking, growing and writing, holding exactly the
// `declared` bytes, so what is read cannot change or vanish under the host.
// It is read, never mapped.
Outcome<void> check_sealed_memory_file(int fd, std::uint64_t declared);
Outcome<Bytes> read_sealed_memory_file(int fd, std::uint64_t declared);

// The page's bytes as a checked sealed memory file, until a command copies
// them where they go or they are read into bytes. Or, when `landed`, as the
// host's own descriptor of a landing file (below) that the web process wrote
// them into: a book is then put in place as it is, with no copy.
struct SealedBytes {
  Fd fd;
  std::uint64_t size = 0;
  bool landed = false;
};

// A landing file is one the host made unnamed in the book store and handed
// to the web process to write the page's next bytes into. What comes back is
// used only when it is still an unnamed regular file holding exactly the
// `declared` bytes. The host never maps it, so a web process that writes on
// afterwards changes only the bytes saved, as a save of other bytes would.
Outcome<void> check_landed_file(int fd, std::uint64_t declared);

// The bytes of either kind, read after the checks of its kind.
Outcome<Bytes> read_handed_back(const SealedBytes& file);

// The bytes extension's file, and the folder it is loaded from:
// `chosen` when set (NORVA_BYTES_EXTENSION_DIR), else extensions/ beside the
// `executable` (the build tree), else lib/norva/extensions beside its bin/
// folder (an installed copy). Empty when none holds the file; bytes then take
// the app's scheme.
inline constexpr const char* kBytesExtensionFile = "libnorva-bytes.so";
std::filesystem::path bytes_extension_dir(const char* chosen, const std::filesystem::path& executable);

// A message with descriptors is taken only from the application's own page,
// and carries exactly the one descriptor it names.
Outcome<void> check_bytes_message(std::string_view page_uri, std::size_t descriptors);

}  // namespace norva::shell
