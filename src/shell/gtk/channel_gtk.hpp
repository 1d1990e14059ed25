// The command channel on WebKitGTK: the page's script messages in, their
// replies out, and the bytes extension's messages that move files by
// descriptor both ways.
#pragma once

#include <webkit/webkit.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/byte_parcels.hpp"
#include "shell/channel.hpp"
#include "shell/host.hpp"

namespace norva::shell {

// Whether the page now shown has the extension's door, and the view to hand
// descriptors to. Read from worker threads; written on the main thread.
struct FdChannel {
  std::atomic<bool> ready{false};
  WebKitWebView* view = nullptr;
  // The landing file the web process was last handed, by token (main thread
  // only), and the store it is made in.
  std::filesystem::path landing_dir;
  std::string landing_token;
  Fd landing;
};

// One script message of the page: a named command or a service call.
struct CommandMessage {
  std::string name;
  std::string service;
  std::string op;
  Json args;
};
CommandMessage read_command_message(JSCValue* value, ByteParcels& parcels);

// The reply handle of one script message: answers once, on the main thread.
std::shared_ptr<ReplyHandle> make_reply(WebKitScriptMessageReply* reply, JSCContext* ctx,
                                        std::shared_ptr<ByteParcels> parcels, std::shared_ptr<FdChannel> fds);

// A message of the bytes extension in the view: the page saying it can take
// descriptors (and a landing file, when it holds none), or handing over a
// sealed memory file or a written landing file, which waits as a parcel
// under its token. False for a message of another name.
bool take_bytes_message(WebKitWebView* view, WebKitUserMessage* message, FdChannel& fds, ByteParcels& parcels);

}  // namespace norva::shell
