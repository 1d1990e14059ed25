// The credential-store service against a real Secret Service. Without one
// (no session bus, no keyring daemon, or a locked keyring) the tests skip.
#include "services/credentials.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service_test_util.hpp"
#include "util/file_io.hpp"

namespace norva::services {
namespace {

using shell::Json;
using shell::Reply;
using testing::ServiceCaller;

// Why the keyring cannot be used here, or "" when it can.
std::string secret_service_unavailable() {
  // Tested before libsecret is called, so a machine without a bus gets this plain reason.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return "no D-Bus session bus";
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    std::string why = std::string("no Secret Service: ") + (error ? error->message : "?");
    g_clear_error(&error);
    return why;
  }
  // With no keyring behind the default alias this returns null without setting an error, so the
  // message below has to work with and without one.
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  std::string why;
  if (!collection) {
    why = std::string("no default keyring") + (error ? std::string(": ") + error->message : "");
  } else if (secret_collection_get_locked(collection)) {
    why = "the default keyring is locked";
  }
  // g_clear_error accepts an error that was never set, while g_object_unref must not be given
  // null, hence the check on the collection alone. The reason was already copied into `why`.
  g_clear_error(&error);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return why;
}

// The labels of the keyring items that carry this program's attributes for `name`.
std::vector<std::string> item_labels(const std::string& name) {
  // The list is also empty when the service cannot be reached. The test that expects no items
  // therefore first finds exactly one through the same search.
  std::vector<std::string> labels;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return labels;
  // The table is made without free functions and only borrows its strings, so they must outlive
  // the search; the casts merely fit the pointer type.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kCredentialSchema));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
  // The search below is given no schema, so libsecret does not add the schema name itself. This
  // entry limits the match to items stored under it.
  g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>(kCredentialSchema));
  // Without SECRET_SEARCH_ALL only the first match would come back, and a duplicate item would go
  // unseen.
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  for (GList* l = items; l; l = l->next) {
    gchar* label = secret_item_get_label(SECRET_ITEM(l->data));
    labels.emplace_back(label ? label : "");
    g_free(label);
  }
  // The list owns a reference to each item, so both are released together.
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_clear_error(&error);
  g_object_unref(service);
  return labels;
}

class Credentials : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    const std::string why = secret_service_unavailable();
    if (!why.empty()) GTEST_SKIP() << "needs an unlocked Secret Service: " << why;
  }
  // This also runs after a skip or a failed assertion, so the replies are not checked. Deleting a
  // name that is not stored counts as success.
  void TearDown() override {
    for (const auto& n : {first, second}) caller.call("delete", {{"name", n}});
  }

  // Names of this run only, so the test never touches a real account's item.
  const std::string prefix = "test-" + random_suffix() + ":";
  // Both names are built from `prefix`, which must stay declared above them because members are
  // initialised in declaration order.
  const std::string first = prefix + "tokens:gdrive";
  const std::string second = prefix + "tokens:onedrive";
  CredentialService service;
  ServiceCaller caller{service, nullptr};
};

TEST_F(Credentials, StoreReadReplaceAndDelete) {
  struct Step {
    const char* op;
    const std::string& name;
    Json secret;    // for store
    Json expected;  // the answer
  };
  // The order matters, as each step meets the keyring the earlier ones left. Reading a missing
  // name succeeds with null. The JSON-like secret is passed as a string and must come back as one,
  // not parsed. The steps on `second` show that replacing or deleting one account leaves the other
  // alone.
  const Step steps[] = {
      {"read", first, nullptr, nullptr},
      {"store", first, R"({"access_token":"a1","refresh_token":"r1","expires_at":1})", nullptr},
      {"read", first, nullptr, R"({"access_token":"a1","refresh_token":"r1","expires_at":1})"},
      {"store", first, "replaced", nullptr},
      {"read", first, nullptr, "replaced"},
      {"read", second, nullptr, nullptr},
      {"store", second, "other account", nullptr},
      {"read", first, nullptr, "replaced"},
      {"delete", first, nullptr, nullptr},
      {"read", first, nullptr, nullptr},
      {"read", second, nullptr, "other account"},
      {"delete", first, nullptr, nullptr},  // no longer there: still fine
      {"delete", second, nullptr, nullptr},
      {"read", second, nullptr, nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + s.name);
    Json args = {{"name", s.name}};
    if (std::string(s.op) == "store") args["secret"] = s.secret;
    Reply r = caller.call(s.op, args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), s.expected);
  }
}

TEST_F(Credentials, SecretsComeBackExactly) {
  // The empty secret must come back as an empty string, which differs from the null of a missing
  // item.
  const std::string secrets[] = {"", "Grüße 🙂", "line one\nline two\t\"quoted\"", std::string(20000, 'x')};
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.substr(0, 20));
    // The name is the same each time, so every secret after the first also replaces one of another
    // length.
    ASSERT_TRUE(caller.call("store", {{"name", first}, {"secret", secret}}).ok());
    Reply r = caller.call("read", {{"name", first}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), secret);
  }
}

TEST_F(Credentials, OneItemPerNameWithTheProgramsLabelAndSchema) {
  ASSERT_TRUE(caller.call("store", {{"name", first}, {"secret", "one"}}).ok());
  ASSERT_TRUE(caller.call("store", {{"name", first}, {"secret", "two"}}).ok());
  // Comparing the whole list checks the label and the count at once: a second store that added an
  // item would give two entries, though a read might still look right.
  EXPECT_EQ(item_labels(first), std::vector<std::string>{"Norva: " + first});
  ASSERT_TRUE(caller.call("delete", {{"name", first}}).ok());
  EXPECT_TRUE(item_labels(first).empty());
}

// A plain TEST without the fixture, so it also runs where there is no usable keyring.
TEST(CredentialArguments, MalformedCallsAnswerAFailureWithoutTouchingTheKeyring) {
  CredentialService service;
  ServiceCaller caller{service, nullptr};
  struct Case {
    const char* what;
    const char* op;
    Json args;
  };
  const Case cases[] = {
      {"store without secret", "store", {{"name", "n"}}},
      {"store with a number", "store", {{"name", "n"}, {"secret", 5}}},
      {"read without name", "read", Json::object()},
      {"delete with a number", "delete", {{"name", 1}}},
      {"unknown operation", "list", {{"name", "n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = caller.call(c.op, c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace
}  // namespace norva::services
