#include "services/credentials.hpp"

#include <libsecret/secret.h>

#include <exception>


namespace norva::services {

using shell::ArgumentError;
using shell::Json;
using shell::Reply;

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      kCredentialSchema,
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// Takes the error's message and frees it.
Reply failure(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return Reply::failure(std::move(text));
}

Reply store(const std::string& name, const std::string& secret) {
  const std::string label = "Norva: " + name;
  // Stored by length, so a secret is kept exactly as given.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                        "service", kCredentialSchema, "account", name.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok) return failure(error, "the secret could not be stored");
  return Reply::success();
}

Reply read(const std::string& name) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kCredentialSchema,
                                                          "account", name.c_str(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return failure(error, "the secret could not be read");
  }
  if (!value) return Reply::success(nullptr);
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  Json text = std::string(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  return Reply::success(std::move(text));
}

Reply remove(const std::string& name) {
  GError* error = nullptr;
  // Answers false without an error when there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", kCredentialSchema, "account", name.c_str(), nullptr);
  if (error) return failure(error, "the secret could not be deleted");
  return Reply::success();
}

Reply run_credentials(const std::string& op, const Json& args) {
  try {
    if (!args.is_object() && !args.is_null()) {
      throw ArgumentError("invalid arguments: expected an object of named arguments");
    }
    if (op == "store") {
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

CredentialService::~CredentialService() { finish_queued_calls(); }

Reply CredentialService::run(const std::string& op, Json& args, shell::AppHandle*) { return run_credentials(op, args); }

}  // namespace norva::services
