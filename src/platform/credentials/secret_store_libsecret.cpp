/*
 * Keeps secrets in the user's keyring through libsecret's blocking calls, so the calling thread
 * waits for the keyring's answer. Each call builds its schema on the stack and passes the same
 * "service" and "account" pair, which is how a later lookup or removal finds the item a store
 * wrote. An error libsecret reports goes through failure_of, which frees it and answers a Failure.
 */
#include <libsecret/secret.h>

#include "platform/credentials/secret_store.hpp"
#include "platform/glib/handles.hpp"

namespace norva::platform {

namespace {

// One schema per name: the attributes are the same for every one, the
// "service" attribute repeats the schema's name.
SecretSchema schema_named(const std::string& name) {
  // The schema borrows the characters of `name`, so that string must outlive it; the callers pass
  // their own parameter, which does. The entry with a null name ends the attribute list.
  return SecretSchema{
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
}

// Takes over `raw`, which may be null; then, or when it carries no message, `fallback` is the
// reason given.
Failure failure_of(GError* raw, const char* fallback) {
  ErrorPtr error(raw);
  return fail(error && error->message ? error->message : fallback);
}

}  // namespace

Outcome<void> store_secret(const std::string& schema, const std::string& account, const std::string& label,
                           const std::string& secret) {
  const SecretSchema kind = schema_named(schema);
  // The length goes along, so a secret with a zero byte inside is stored whole. The value is ours
  // to release, whether the store succeeds or not.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_binary_sync(&kind, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                        "service", schema.c_str(), "account", account.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok) return failure_of(error, "the secret could not be stored");
  return {};
}

Outcome<std::optional<std::string>> lookup_secret(const std::string& schema, const std::string& account) {
  const SecretSchema kind = schema_named(schema);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&kind, nullptr, &error, "service", schema.c_str(), "account",
                                                          account.c_str(), nullptr);
  // Checked before the value: a null value also stands for "no such secret", so it cannot tell a
  // failure by itself.
  if (error) {
    if (value) secret_value_unref(value);
    return failure_of(error, "the secret could not be read");
  }
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // `data` belongs to `value`, so the text is copied out, by length, before the reference is
  // dropped.
  std::string text(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(text));
}

Outcome<void> clear_secret(const std::string& schema, const std::string& account) {
  const SecretSchema kind = schema_named(schema);
  GError* error = nullptr;
  // Answers false without an error when there was nothing to remove.
  secret_password_clear_sync(&kind, nullptr, &error, "service", schema.c_str(), "account", account.c_str(), nullptr);
  if (error) return failure_of(error, "the secret could not be deleted");
  return {};
}

}  // namespace norva::platform
