// Bodies of the program's named commands. The dispatcher (src/lib/dispatch.cpp)
// reads and checks the arguments; a body only ever sees well-typed values.
#pragma once

#include <map>
#include <string>

#include "shell/fd_bytes.hpp"
#include "shell/host.hpp"

namespace norva::commands {

using shell::AppHandle;
using shell::Bytes;
using shell::Reply;

// Book store: one file per book in <app data>/books, named by the library id.
bool is_acceptable_book_id(const std::string& id);
Reply book_save(AppHandle& app, const std::string& id, const Bytes& bytes);
// The same with the page's bytes still in their sealed memory file, copied
// into the store by the kernel.
Reply book_save_sealed(AppHandle& app, const std::string& id, const shell::SealedBytes& file);
Reply book_load(AppHandle& app, const std::string& id);
Reply book_exists(AppHandle& app, const std::string& id);  // never fails
Reply book_delete(AppHandle& app, const std::string& id);
// A save interrupted before its rename leaves ".<id>.tmp-<12 letters or
// digits>" in the store; these are removed at start, before any save runs.
void remove_leftover_saves(AppHandle& app);

// Printing: a PDF copy in a private per-user folder, opened with the default app.
std::string print_file_stem(const std::string& name);
Reply print_open(AppHandle& app, const std::string& name, const Bytes& bytes);
Reply print_open_stored(AppHandle& app, const std::string& id, const std::string& name);

// Account linking: one-shot loopback listener and the token relay.
Reply oauth_loopback_start(AppHandle& app);
Reply oauth_token_request(const std::string& url, const std::map<std::string, std::string>& form);

}  // namespace norva::commands
