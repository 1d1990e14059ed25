// The credential-store service: texts kept under a name in the user's
// keyring (the Secret Service), so account tokens never sit in a plain file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "shell/plugin.hpp"
#include "shell/serial_service.hpp"
#include "shell/worker_pool.hpp"

namespace norva::services {

// The keyring items' schema; also the value of their "service" attribute.
inline constexpr const char* kCredentialSchema = "com.quorrendal.norva-reader";

//   store  {name, secret}  → null (replaces an earlier secret of that name)
//   read   {name}          → the secret, or null when there is none
//   delete {name}          → null (a name that is not there is no error)
class CredentialService : public shell::SerialService {
 public:
  CredentialService() = default;
  ~CredentialService() override;
  CredentialService(const CredentialService&) = delete;
  CredentialService& operator=(const CredentialService&) = delete;

  std::string name() const override { return "credentials"; }

 private:
  // The keyring calls block; they run on the service's own thread, one after
  // another, so a read always sees the store or delete issued before it.
  shell::Reply run(const std::string& op, shell::Json& args, shell::AppHandle* app) override;
};

}  // namespace norva::services
