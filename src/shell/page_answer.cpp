/*
 * Turns a command's reply into what the page is answered, moving bytes out of the JSON and into
 * the parcel store on the way. A file reply is either read into bytes first, for a page that takes
 * no descriptors, or passes through with its open file, and its value is made later from the token
 * it was handed out under. Incoming values are checked here too, for the token of bytes sent
 * ahead.
 */
#include "shell/page_answer.hpp"

#include <utility>

#include "shell/bytes_channel.hpp"

namespace norva::shell {

void read_file_unless_page_takes_descriptors(Reply& reply, bool page_takes_descriptors) {
  if (reply.file() && !page_takes_descriptors) reply.read_file_into_value();
}

namespace {

// Parks one value's bytes; false when the parcels have no room for them.
bool park(Json& value, ByteParcels& parcels) {
  if (!value.is_binary()) return true;
  // Taken before the move, which leaves the binary value empty.
  const std::size_t size = value.get_binary().size();
  auto token = parcels.put(std::move(value.get_binary()));
  if (!token) return false;
  value = Json{{kParcelKey, *token}, {kParcelSizeKey, size}};
  return true;
}

// Goes one level deep: in {"a": bytes, "b": {"c": bytes}} only "a" is parked.
bool park_bytes(Json& value, ByteParcels& parcels) {
  if (!value.is_object()) return park(value, parcels);
  for (auto& member : value) {
    if (!park(member, parcels)) return false;
  }
  return true;
}

}  // namespace

// The file case comes first because a file reply is also an ok reply, and its null value would
// otherwise be sent as the answer.
PageAnswer page_answer(Reply reply, ByteParcels& parcels) {
  if (reply.file()) return PageAnswer{true, nullptr, {}, reply.file()};
  if (!reply.ok()) return PageAnswer::failure(reply.error());
  if (!park_bytes(reply.value(), parcels))
    return PageAnswer::failure("not enough memory to hand the bytes to the page");
  return PageAnswer::success(std::move(reply.value()));
}

PageAnswer handed_file_answer(const std::optional<std::string>& token, std::uint64_t size) {
  if (!token) return PageAnswer::failure("the bytes could not be handed to the page");
  return PageAnswer::success(Json{{kHandedFileKey, *token}, {kParcelSizeKey, size}});
}

// The object must have that one key alone, so {"__norvaBytes": "t", "size": 5} gives nullopt. The
// key is checked before it is read, since indexing a const object needs it to exist.
std::optional<std::string> sent_parcel_token(const Json& value) {
  if (!value.is_object() || value.size() != 1 || !value.contains(kParcelKey)) return std::nullopt;
  const Json& token = value[kParcelKey];
  if (!token.is_string()) return std::nullopt;
  return token.get<std::string>();
}

}  // namespace norva::shell
