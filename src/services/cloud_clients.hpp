// The OAuth clients of the cloud drives: the identifiers (and Google's
// client secret) that a build or an installation is configured with. They
// are never part of the source: CMake bakes the values given to it into the
// build, and a file in the user's configuration folder may replace them.
#pragma once

#include <string>

#include "shell/plugin.hpp"
#include "shell/serial_service.hpp"
#include "util/outcome.hpp"

namespace norva::services {

// In the application configuration folder:
//   {"gdrive": {"clientId": "…", "clientSecret": "…"}, "onedrive": {"clientId": "…"}}
// Any member it leaves out keeps the build's value.
inline constexpr const char* kCloudClientsFile = "cloud-clients.json";

struct CloudClients {
  std::string gdrive_id;
  std::string gdrive_secret;
  std::string onedrive_id;
};

// The values this build was configured with.
CloudClients baked_cloud_clients();

// `base` with the members of the configuration file's text replaced; a text
// that is not a JSON object, or a member that is not a text, is a failure
// naming the file, so a mistyped file is not taken for "not configured".
Outcome<CloudClients> apply_cloud_clients_file(CloudClients base, const std::string& text);

//   clients {} → {"gdrive": {"clientId", "clientSecret"}, "onedrive": {"clientId"}}
// with "" for a value nobody supplied.
class CloudClientService : public shell::SerialService {
 public:
  CloudClientService() = default;
  ~CloudClientService() override;
  CloudClientService(const CloudClientService&) = delete;
  CloudClientService& operator=(const CloudClientService&) = delete;

  std::string name() const override { return "cloud"; }

 private:
  shell::Reply run(const std::string& op, shell::Json& args, shell::AppHandle* app) override;
};

}  // namespace norva::services
