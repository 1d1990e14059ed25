/*
 * Turns the page's argument object into typed values for handlers, throwing ArgumentError on a bad
 * one. The readers share one lookup, which decides what counts as absent. Bytes sent by descriptor
 * take two steps: take_sealed_args must run while the members still hold their tokens, and
 * read_sealed_args then overwrites those members with binary values that arg_bytes can move out.
 */
#include "shell/channel.hpp"

#include "shell/byte_parcels.hpp"
#include "shell/page_answer.hpp"

namespace norva::shell {

namespace {

const Json* lookup(const Json& args, const char* key) {
  if (!args.is_object()) {
    if (args.is_null()) return nullptr;
    throw ArgumentError("invalid arguments: expected an object of named arguments");
  }
  auto it = args.find(key);
  // An explicit null counts as a missing key.
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

ArgumentError missing(const char* key) {
  return ArgumentError(std::string("invalid args `") + key + "`: missing required key " + key);
}

ArgumentError wrong_type(const char* key, const char* expected) {
  return ArgumentError(std::string("invalid args `") + key + "`: expected " + expected);
}

}  // namespace

std::string arg_string(const Json& args, const char* key) {
  const Json* v = lookup(args, key);
  if (!v) throw missing(key);
  if (!v->is_string()) throw wrong_type(key, "a string");
  return v->get<std::string>();
}

Bytes arg_bytes(Json& args, const char* key) {
  const Json* found = lookup(args, key);
  if (!found) throw missing(key);
  // lookup has proved the key present, so this inserts nothing; it gives the mutable reference the
  // move below needs, which leaves the member without its bytes.
  Json& v = args[key];
  if (v.is_binary()) return std::move(v.get_binary());
  if (!v.is_array()) throw wrong_type(key, "a byte array");
  Bytes out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_number_integer()) throw wrong_type(key, "integers 0 to 255");
    auto n = e.get<std::int64_t>();
    // An unsigned number beyond the int64 range converts to a negative one, so the lower bound
    // refuses it too.
    if (n < 0 || n > 255) throw wrong_type(key, "integers 0 to 255");
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::map<std::string, std::string> arg_string_map(const Json& args, const char* key) {
  const Json* v = lookup(args, key);
  if (!v) throw missing(key);
  if (!v->is_object()) throw wrong_type(key, "an object of text values");
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) throw wrong_type(key, "an object of text values");
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

std::string not_found_error(const std::string& name) { return "command " + name + " not found"; }

std::string state_not_managed_error(const char* type_name) { return std::string("state not managed for ") + type_name; }

SealedArgs take_sealed_args(const Json& args, ByteParcels& parcels) {
  SealedArgs out;
  if (!args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    const auto token = sent_parcel_token(value);
    if (!token) continue;
    // A token that yields no file leaves its member as it came.
    if (auto file = parcels.take_sealed(*token)) out.emplace(key, std::move(file));
  }
  return out;
}

Outcome<void> read_sealed_args(Json& args, SealedArgs& sealed) {
  for (auto& [key, file] : sealed) {
    auto bytes = read_handed_back(*file);
    // Members handled earlier are already replaced and `sealed` is still full at this point, so a
    // failed call cannot simply go on.
    if (!bytes) return bytes.failure();
    args[key] = Json::binary(std::move(bytes).value());
  }
  sealed.clear();
  return {};
}

}  // namespace norva::shell
