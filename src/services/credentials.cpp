/*
 * Stores, reads and deletes named secrets in the platform's keyring, all under one schema with the
 * name as the account. run_credentials checks the arguments, picks the operation and answers a
 * Reply, into which failures of the keyring and exceptions thrown on the way are both turned.
 */
#include "services/credentials.hpp"

#include <exception>

#include "platform/credentials/secret_store.hpp"

namespace norva::services {

using shell::ArgumentError;
using shell::Json;
using shell::Reply;

namespace {

Reply answer(const Outcome<void>& done) { return done ? Reply::success() : Reply::failure(done.error()); }

// The name serves as the account and, prefixed, as the label: "mail" is shown as "Norva: mail".
Reply store(const std::string& name, const std::string& secret) {
  return answer(platform::store_secret(kCredentialSchema, name, "Norva: " + name, secret));
}

Reply read(const std::string& name) {
  auto found = platform::lookup_secret(kCredentialSchema, name);
  if (!found) return Reply::failure(found.error());
  // A name without a secret is a success carrying null, which keeps it apart from a keyring
  // failure and from a stored empty text.
  if (!found->has_value()) return Reply::success(nullptr);
  return Reply::success(std::move(**found));
}

Reply remove(const std::string& name) { return answer(platform::clear_secret(kCredentialSchema, name)); }

Reply run_credentials(const std::string& op, const Json& args) {
  try {
    // Null passes as well as an object; an array, text or number throws, and the handler below
    // makes it a failure reply.
    if (!args.is_object() && !args.is_null()) {
      throw ArgumentError("invalid arguments: expected an object of named arguments");
    }
    if (op == "store") {
      // Read in its own statement, because C++ leaves the order of a call's arguments open; this
      // way "name" is read before "secret".
      const std::string name = shell::arg_string(args, "name");
      return store(name, shell::arg_string(args, "secret"));
    }
    if (op == "read") return read(shell::arg_string(args, "name"));
    if (op == "delete") return remove(shell::arg_string(args, "name"));
    return Reply::failure("unknown credentials operation: " + op);
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  }
}

}  // namespace

// Must stay in this destructor, while run still resolves to this class's override.
CredentialService::~CredentialService() { finish_queued_calls(); }

Reply CredentialService::run(const std::string& op, Json& args, shell::AppHandle*) { return run_credentials(op, args); }

}  // namespace norva::services
