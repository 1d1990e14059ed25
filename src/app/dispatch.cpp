/*
 * Routes a named command from the page to the code that carries it out. take_pending_open_file is
 * answered at once on the calling thread; the other commands come from a table whose entries check
 * and copy their arguments there and return a closure for a worker. Sealed byte arguments are read
 * in before that step unless the entry takes them as files. A true result means the command was
 * taken, even if its reply is a failure; false means no reply was sent.
 */
#include "app/dispatch.hpp"

#include <functional>
#include <string_view>

#include "app/pending_open.hpp"
#include "commands/commands.hpp"
#include "shell/managed_state.hpp"
#include "shell/plugin.hpp"
#include "shell/worker_pool.hpp"

namespace norva {

namespace {

using shell::AppHandle;
using shell::Json;
using shell::Reply;

// Reads the arguments of one asynchronous command (on the dispatching thread,
// so a bad call is refused before its body is ever scheduled) and answers the
// body to run on a worker.
using Prepared = std::function<Reply(AppHandle&)>;
using Preparer = Prepared (*)(Json& args, shell::SealedArgs& sealed);

struct AsyncCommand {
  std::string_view name;
  Preparer prepare;
  // Takes byte arguments still in their sealed files; any other command gets
  // them read into its arguments first.
  bool takes_sealed = false;
};

const AsyncCommand kAsyncCommands[] = {
    {"book_save",
     [](Json& a, shell::SealedArgs& sealed) -> Prepared {
       auto id = shell::arg_string(a, "id");
       // Bytes that arrived in a sealed file go to the save as that file, without being loaded
       // into memory here. Bytes in the ordinary arguments take the path below.
       if (auto file = sealed.find("bytes"); file != sealed.end()) {
         return [id, file = file->second](AppHandle& app) { return commands::book_save_sealed(app, id, *file); };
       }
       // std::function may copy its closure, so the buffer is shared to keep such a copy from
       // duplicating a whole book.
       auto bytes = std::make_shared<shell::Bytes>(shell::arg_bytes(a, "bytes"));
       return [id, bytes](AppHandle& app) { return commands::book_save(app, id, *bytes); };
     },
     true},
    {"book_load",
     [](Json& a, shell::SealedArgs&) -> Prepared {
       auto id = shell::arg_string(a, "id");
       return [id](AppHandle& app) { return commands::book_load(app, id); };
     }},
    {"book_exists",
     [](Json& a, shell::SealedArgs&) -> Prepared {
       auto id = shell::arg_string(a, "id");
       return [id](AppHandle& app) { return commands::book_exists(app, id); };
     }},
    {"book_delete",
     [](Json& a, shell::SealedArgs&) -> Prepared {
       auto id = shell::arg_string(a, "id");
       return [id](AppHandle& app) { return commands::book_delete(app, id); };
     }},
    {"print_open",
     [](Json& a, shell::SealedArgs&) -> Prepared {
       auto name = shell::arg_string(a, "name");
       auto bytes = std::make_shared<shell::Bytes>(shell::arg_bytes(a, "bytes"));
       return [name, bytes](AppHandle& app) { return commands::print_open(app, name, *bytes); };
     }},
    {"print_open_stored",
     [](Json& a, shell::SealedArgs&) -> Prepared {
       auto id = shell::arg_string(a, "id");
       auto name = shell::arg_string(a, "name");
       return [id, name](AppHandle& app) { return commands::print_open_stored(app, id, name); };
     }},
    {"oauth_token_request",
     [](Json& a, shell::SealedArgs&) -> Prepared {
       auto url = shell::arg_string(a, "url");
       auto form = shell::arg_string_map(a, "form");
       return [url, form](AppHandle&) { return commands::oauth_token_request(url, form); };
     }},
    {"oauth_loopback_start",
     [](Json&, shell::SealedArgs&) -> Prepared {
       return [](AppHandle& app) { return commands::oauth_loopback_start(app); };
     }},
};

}  // namespace

bool dispatch_command(const std::string& name, shell::Invocation& call) {
  if (name == "take_pending_open_file") {
    // Missing state is answered with a failure instead of being dereferenced.
    auto* pending = call.state ? call.state->try_get<PendingOpen>() : nullptr;
    if (!pending) {
      call.reply->send(Reply::failure(shell::state_not_managed_error("PendingOpen")));
    } else {
      auto path = take_pending_open_file(*pending);
      // The page reads the document through the file service next.
      if (auto* handed = call.state->try_get<shell::HandedPaths>(); handed && path.is_string()) {
        // The path is recorded before the reply goes out, so the page cannot ask for the file
        // before it counts as handed over.
        handed->add(path.get<std::string>());
      }
      call.reply->send(Reply::success(std::move(path)));
    }
    return true;
  }
  for (const auto& cmd : kAsyncCommands) {
    if (name != cmd.name) continue;
    // This must precede prepare, which looks for byte arguments in call.args. A failed read is
    // answered here and no worker is started.
    if (!cmd.takes_sealed) {
      if (auto read = shell::read_sealed_args(call.args, call.sealed); !read) {
        call.reply->send(Reply::failure(read.error()));
        return true;
      }
    }
    Prepared body;
    try {
      body = cmd.prepare(call.args, call.sealed);
    } catch (const shell::ArgumentError& e) {
      // The command's name is put in front of the argument error, so the page sees which call was
      // malformed.
      call.reply->send(Reply::failure(std::string("command ") + name + " " + e.what()));
      return true;
    }
    // The worker may run after this function has returned, so it captures copies of the reply and
    // the app pointer, not a reference to the call.
    auto reply = call.reply;
    auto* app = call.app;
    call.workers->spawn([body = std::move(body), reply, app] {
      // An exception from the body becomes a failure carrying its text, so the send below still
      // happens and the page gets its answer.
      Reply r = Reply::failure("internal error");
      try {
        r = body(*app);
      } catch (const std::exception& e) {
        r = Reply::failure(e.what());
      }
      reply->send(std::move(r));
    });
    return true;
  }
  // An unknown name is left to the caller, with nothing sent.
  return false;
}

}  // namespace norva
