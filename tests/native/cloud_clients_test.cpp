// The cloud drives' OAuth clients: what the build was given, replaced member
// by member by the user's configuration file, and a damaged file reported.
#include "services/cloud_clients.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fake_app.hpp"
#include "service_test_util.hpp"

namespace norva::services {
namespace {

using shell::Json;
using testing::FakeApp;
using testing::ServiceCaller;
using testing::TempDir;

// The three values differ, so a result that takes a member from the wrong place fails the
// comparison.
const CloudClients kBuilt{"built-google", "built-secret", "built-microsoft"};

struct FileCase {
  const char* label;
  const char* text;
  const char* gdrive_id;  // nullptr: the file is refused
  const char* gdrive_secret;
  const char* onedrive_id;
};

TEST(CloudClientsFile, ReplacesOnlyWhatItNames) {
  // A key that is absent keeps the built value, but one that is present and empty replaces it:
  // "emptied" expects an empty gdrive_id next to an unchanged "built-secret". Unknown providers
  // and members are passed over, whatever their type.
  const FileCase cases[] = {
      {"empty object", "{}", "built-google", "built-secret", "built-microsoft"},
      {"one id", R"({"onedrive": {"clientId": "mine"}})", "built-google", "built-secret", "mine"},
      {"google pair", R"({"gdrive": {"clientId": "g", "clientSecret": "s"}})", "g", "s", "built-microsoft"},
      {"emptied", R"({"gdrive": {"clientId": ""}})", "", "built-secret", "built-microsoft"},
      {"other members", R"({"dropbox": 1, "gdrive": {"note": 2}})", "built-google", "built-secret", "built-microsoft"},
      {"not json", "{gdrive", nullptr, nullptr, nullptr},
      {"a list", "[]", nullptr, nullptr, nullptr},
      {"id not text", R"({"gdrive": {"clientId": 12}})", nullptr, nullptr, nullptr},
      {"provider not object", R"({"onedrive": "id"})", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = apply_cloud_clients_file(kBuilt, c.text);
    // A null gdrive_id marks a row that must be refused. The continue is needed because such a
    // result holds no clients and the row's other expected strings are null too.
    if (c.gdrive_id == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "cloud-clients.json is not a valid client configuration");
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->gdrive_id, c.gdrive_id);
    EXPECT_EQ(got->gdrive_secret, c.gdrive_secret);
    EXPECT_EQ(got->onedrive_id, c.onedrive_id);
  }
}

TEST(CloudClientService, AnswersTheConfigurationFolderFile) {
  TempDir dir;
  FakeApp app;
  app.data_dir = dir.path();
  CloudClientService service;
  ServiceCaller caller{service, &app};

  const Json baked = caller.call("clients", Json::object()).value();
  // The expectation is taken from the build itself, so the test holds whatever ids it was given.
  // No file exists in the fresh folder yet.
  const CloudClients built = baked_cloud_clients();
  EXPECT_EQ(baked, (Json{{"gdrive", {{"clientId", built.gdrive_id}, {"clientSecret", built.gdrive_secret}}},
                         {"onedrive", {{"clientId", built.onedrive_id}}}}));

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the service is asked again.
  std::ofstream(dir.path() / kCloudClientsFile) << R"({"gdrive": {"clientId": "g-id", "clientSecret": "g-s"},
    "onedrive": {"clientId": "o-id"}})";
  // The same service object must now give the file's values, so an answer kept from the first call
  // would fail here.
  EXPECT_EQ(caller.call("clients", Json::object()).value(),
            (Json{{"gdrive", {{"clientId", "g-id"}, {"clientSecret", "g-s"}}}, {"onedrive", {{"clientId", "o-id"}}}}));

  // Opening the stream empties the file first, so nothing of the valid text remains. A damaged
  // file must give an error, not the built clients or the ones read before.
  std::ofstream(dir.path() / kCloudClientsFile) << "not json";
  const auto refused = caller.call("clients", Json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "cloud-clients.json is not a valid client configuration");
  EXPECT_FALSE(caller.call("secrets", Json::object()).ok());
}

}  // namespace
}  // namespace norva::services
