// How one command's reply reaches the page: which of its bytes wait as
// parcels the relay fetches, which file goes by descriptor, and which is read
// here because the page cannot take one. A backend only turns the answer
// into its engine's values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/byte_parcels.hpp"
#include "shell/host.hpp"

namespace norva::shell {

// A page without the bytes extension's door gets the bytes of a file reply,
// read here (on the worker, for the commands that run on one). Any other
// reply stays as it is.
void read_file_unless_page_takes_descriptors(Reply& reply, bool page_takes_descriptors);

// What the page is answered: ok with a value, or a failure that says why;
// `file` (on an ok answer) is to be handed to the page by descriptor, and the
// value is then made by handed_file_answer.
struct PageAnswer {
  bool ok = false;
  Json value;
  std::string error;
  std::shared_ptr<Reply::OpenFile> file;

  static PageAnswer success(Json value) { return PageAnswer{true, std::move(value), {}, nullptr}; }
  static PageAnswer failure(std::string why) { return PageAnswer{false, nullptr, std::move(why), nullptr}; }
};

// Bytes of the answer, as the whole value or as members of an answer object,
// wait as parcels and the answer carries {"__norvaBytes": token, "size": n}
// in their place; bytes deeper down stay in the value. A reply whose bytes
// find no room fails.
PageAnswer page_answer(Reply reply, ByteParcels& parcels);

// The answer for the file handed to the page under `token` ({"__norvaFd":
// token, "size": n}), or its failure when it could not be handed.
PageAnswer handed_file_answer(const std::optional<std::string>& token, std::uint64_t size);

// The token of bytes the relay sent ahead, when `value` is an object naming
// only that: {"__norvaBytes": token}.
std::optional<std::string> sent_parcel_token(const Json& value);

}  // namespace norva::shell
