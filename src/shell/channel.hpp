// The command channel: how one named call from the page reaches a handler and
// how its answer goes back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/fd_bytes.hpp"
#include "shell/host.hpp"

namespace norva::shell {

class ManagedState;
class WorkerPool;

// Where a call's answer goes. send() may be called from any thread, once;
// the backend delivers it on the main thread.
class ReplyHandle {
 public:
  virtual ~ReplyHandle() = default;
  virtual void send(Reply reply) = 0;
};

// Byte arguments that came as the page's sealed memory files, by name.
using SealedArgs = std::map<std::string, std::shared_ptr<SealedBytes>>;

struct Invocation {
  Json args;  // the page's one argument object (null when none was passed)
  std::shared_ptr<ReplyHandle> reply;
  AppHandle* app = nullptr;
  ManagedState* state = nullptr;
  WorkerPool* workers = nullptr;
  // Members of `args` whose bytes are still in their sealed files (the member
  // holds their token): a command that copies them whole takes them from
  // here; for any other they are read into the member first.
  SealedArgs sealed;
};

// Answers whether the handler took the call; a call not taken is answered
// with the shell's not-found error.
using CommandHandler = std::function<bool(const std::string& name, Invocation& call)>;

// A missing key or a value of the wrong type: refused before a body runs.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Argument readers. Each throws ArgumentError naming the key.
std::string arg_string(const Json& args, const char* key);
// Bytes may come as a binary value (typed array / ArrayBuffer from the page)
// or as an array of integers 0..255; anything else is an argument error.
Bytes arg_bytes(Json& args, const char* key);
std::map<std::string, std::string> arg_string_map(const Json& args, const char* key);

std::string not_found_error(const std::string& name);

class ByteParcels;
// The sealed files that top-level members of `args` name by token, taken out
// of `parcels`.
SealedArgs take_sealed_args(const Json& args, ByteParcels& parcels);
// Puts the bytes of each sealed file into its member of `args` and empties
// `sealed`.
Outcome<void> read_sealed_args(Json& args, SealedArgs& sealed);
std::string state_not_managed_error(const char* type_name);

}  // namespace norva::shell
