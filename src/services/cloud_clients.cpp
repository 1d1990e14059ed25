/*
 * Answers the "clients" operation with the OAuth client values of the cloud drives. Each call
 * starts from the baked values, lets the configuration file override them member by member and
 * replies with the result as JSON. With no app handle, no configuration folder or no such file,
 * the baked values go out unchanged; a file that cannot be read or parsed fails the call instead.
 */
#include "services/cloud_clients.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <nlohmann/json.hpp>

#include "generated/cloud_clients.hpp"
#include "util/file_io.hpp"

namespace norva::services {

using shell::Json;
using shell::Reply;

namespace {

// Replaces `into` with the text member `key` of `obj`, when there is one.
bool take(const Json& obj, const char* key, std::string& into) {
  // A missing key leaves `into` alone and counts as success; a member of another type, null
  // included, answers false.
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

CloudClients baked_cloud_clients() {
  return {NORVA_BAKED_GDRIVE_CLIENT_ID, NORVA_BAKED_GDRIVE_CLIENT_SECRET, NORVA_BAKED_ONEDRIVE_CLIENT_ID};
}

Outcome<CloudClients> apply_cloud_clients_file(CloudClients base, const std::string& text) {
  const std::string bad = std::string(kCloudClientsFile) + " is not a valid client configuration";
  // The last argument turns exceptions off: a syntax error comes back as a discarded value, tested
  // next.
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(bad);
  struct Member {
    const char* provider;
    const char* key;
    std::string* into;
  };
  // The pointers reach into `base`, the by-value parameter that is returned at the end. For
  // {"gdrive": {"clientId": "x"}} only gdrive_id changes, to "x"; the secret and the absent
  // "onedrive" keep their values.
  const Member members[] = {{"gdrive", "clientId", &base.gdrive_id},
                            {"gdrive", "clientSecret", &base.gdrive_secret},
                            {"onedrive", "clientId", &base.onedrive_id}};
  for (const auto& m : members) {
    const auto provider = doc.find(m.provider);
    if (provider == doc.end()) continue;
    if (!provider->is_object() || !take(*provider, m.key, *m.into)) return fail(bad);
  }
  return base;
}

// Called here rather than left to the base class: once this destructor has ended, a virtual call
// no longer reaches this class's run.
CloudClientService::~CloudClientService() { finish_queued_calls(); }

Reply CloudClientService::run(const std::string& op, Json&, shell::AppHandle* app) {
  try {
    if (op != "clients") return Reply::failure("unknown cloud operation: " + op);
    CloudClients clients = baked_cloud_clients();
    if (app) {
      if (auto dir = app->app_config_dir()) {
        Fd fd(::open((*dir / kCloudClientsFile).c_str(), O_RDONLY | O_CLOEXEC));
        if (fd) {
          std::string text;
          if (!read_all(fd.get(), text)) return Reply::failure(errno_text(errno));
          auto applied = apply_cloud_clients_file(std::move(clients), text);
          if (!applied) return Reply::failure(applied.error());
          clients = std::move(*applied);
        } else if (errno != ENOENT) {
          // Only an absent file means "nothing to override"; another reason, such as a denied
          // permission, is reported.
          return Reply::failure(errno_text(errno));
        }
      }
    }
    return Reply::success(Json{{"gdrive", {{"clientId", clients.gdrive_id}, {"clientSecret", clients.gdrive_secret}}},
                               {"onedrive", {{"clientId", clients.onedrive_id}}}});
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  }
}

}  // namespace norva::services
