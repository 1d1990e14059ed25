// Plug-in services the page reaches through the shell: each one answers named
// operations with an argument object, after the permission set has allowed
// the call. Service bodies never see a call the set refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/channel.hpp"
#include "shell/host.hpp"

namespace norva::shell {

class WorkerPool;

// What a handed-out path named when it was handed out: the file's identity
// (device and inode, of the link's target when the path itself was a
// symbolic link), so that a file put in its place later is not taken for it.
struct HandedFile {
  bool existed = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned type = 0;  // the file-type bits of its mode
  bool link = false;  // the path the user chose was itself a symbolic link
};

// Paths the host itself handed to the page in this run (dialog results,
// dropped files, documents handed over by the system). The file-reading
// service reads nothing else.
class HandedPaths {
 public:
  // Hands the path out as it is now; handing it out again records it anew.
  void add(const std::string& path);
  bool contains(const std::string& path) const;
  // The record of a handed-out path; nullopt for any other.
  std::optional<HandedFile> find(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HandedFile> paths_;
};

// Lexically normal form used to compare paths ("a/./b" == "a/b"); relative
// paths never match a handed-out path.
std::string normal_path(const std::string& path);

// A plug-in service the page reaches through the shell's page interface.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once on the main thread when the run loop has ended, before the
  // process exits: breaks off what waits on the outside and finishes what
  // must reach the disk. No call comes after it.
  virtual void shutdown() {}
};

struct ServiceContext {
  AppHandle* app = nullptr;
  WorkerPool* workers = nullptr;
  HandedPaths* handed = nullptr;
};

class Service : public Plugin {
 public:
  // Answers through `reply` (now or later, from any thread). Unknown
  // operations answer a failure. `args` is the page's argument object.
  virtual void call(const std::string& op, Json args, std::shared_ptr<ReplyHandle> reply, ServiceContext& ctx) = 0;
};

}  // namespace norva::shell
