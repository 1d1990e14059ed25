/*
 * Checks files that the page hands back by descriptor and reads them into memory. read_handed_back
 * picks the checks by the file's kind, sealed or landed, and both paths then read through
 * pread_bytes and compare the count with the declared size. The checks must come before the read,
 * because they bound the size that pread_bytes allocates. The rest vets the message that carries a
 * descriptor, finds the extension's folder, and turns a reply's file into plain bytes.
 */
#include "shell/fd_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/routing.hpp"
#include "util/file_io.hpp"
#include "util/huge_pages.hpp"

namespace norva::shell {

namespace {

// The most bytes the page may hand over at once: the largest book the reader
// opens, with room to spare.
constexpr std::uint64_t kMaxHandedBytes = std::uint64_t(512) * 1024 * 1024;

constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

// Sets no limit of its own: `size` is allocated in full, so a size the page declared must be
// checked first.
Outcome<Bytes> pread_bytes(int fd, std::uint64_t size) {
  // The room is taken and advised before it is first touched (by the
  // zeroing of the resize), so the advice covers every page.
  Bytes out;
  out.reserve(static_cast<std::size_t>(size));
  advise_huge_pages(out.data(), out.capacity());
  out.resize(static_cast<std::size_t>(size));
  std::size_t used = 0;
  while (used < out.size()) {
    // One pread may return less than asked, so each round continues at `used`.
    const ssize_t n = ::pread(fd, out.data() + used, out.size() - used, static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Cuts off the zeroed tail when the file ended before `size`.
  out.resize(used);
  return out;
}

Outcome<void> check_sealed_memory_file(int fd, std::uint64_t declared) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("the bytes did not come in a memory file");
  // Only a memory file has seals; any other file answers EINVAL.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0) return fail("the bytes did not come in a memory file");
  // The masked comparison demands all three seals but lets the file carry others.
  if ((seals & kRequiredSeals) != kRequiredSeals) return fail("the memory file of the bytes is not sealed");
  if (declared > kMaxHandedBytes) return fail("too large");
  if (static_cast<std::uint64_t>(st.st_size) != declared)
    return fail("the memory file is not the size it was said to be");
  return {};
}

Outcome<Bytes> read_sealed_memory_file(int fd, std::uint64_t declared) {
  if (auto checked = check_sealed_memory_file(fd, declared); !checked) return checked.failure();
  auto bytes = pread_bytes(fd, declared);
  // pread_bytes treats an early end as success, so the count is compared here.
  if (bytes && bytes->size() != declared) return fail("the memory file is not the size it was said to be");
  return bytes;
}

Outcome<void> check_landed_file(int fd, std::uint64_t declared) {
  if (declared > kMaxHandedBytes) return fail("too large");
  return check_unnamed_file(fd, declared);
}

Outcome<Bytes> read_handed_back(const SealedBytes& file) {
  if (!file.landed) return read_sealed_memory_file(file.fd.get(), file.size);
  if (auto checked = check_landed_file(file.fd.get(), file.size); !checked) return checked.failure();
  // Seals are not checked for a landed file, so its length may differ by now from what the check
  // saw; the count is compared again below.
  auto bytes = pread_bytes(file.fd.get(), file.size);
  if (bytes && bytes->size() != file.size) return fail("the file is not the size it was said to be");
  return bytes;
}

Outcome<void> check_bytes_message(std::string_view page_uri, std::size_t descriptors) {
  if (auto caller = check_caller(page_uri); !caller) return caller;
  if (descriptors != 1) return fail("a message of bytes carries exactly one descriptor");
  return {};
}

std::filesystem::path bytes_extension_dir(const char* chosen, const std::filesystem::path& executable) {
  namespace fs = std::filesystem;
  // A chosen folder is returned without looking for the file in it, so a wrong one does not fall
  // back to the others.
  if (chosen) return chosen;
  if (executable.empty()) return {};
  std::error_code ec;
  // For /opt/norva/bin/norva this tries /opt/norva/bin/extensions, then
  // /opt/norva/lib/norva/extensions.
  for (const fs::path& dir :
       {executable.parent_path() / "extensions", executable.parent_path().parent_path() / "lib/norva/extensions"}) {
    if (fs::exists(dir / kBytesExtensionFile, ec)) return dir;
  }
  return {};
}

void Reply::read_file_into_value() {
  if (!file_) return;
  // Moved into a local first, because the assignment below replaces this whole reply, file_
  // included. A file shorter than its stated size gives a reply with fewer bytes, not a failure.
  const auto file = std::move(file_);
  auto bytes = pread_bytes(file->fd.get(), file->size);
  *this = bytes ? Reply::bytes(std::move(bytes).value()) : Reply::failure(bytes.error());
}

}  // namespace norva::shell
