#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "app/migrations.hpp"
#include "app/pending_open.hpp"
#include "commands/commands.hpp"
#include "manifest/manifest.hpp"
#include "platform/opener/opener.hpp"
#include "services/cloud_clients.hpp"
#include "services/credentials.hpp"
#include "services/files.hpp"
#include "services/http.hpp"
#include "services/opener.hpp"
#include "services/sql.hpp"
#include "services/store.hpp"
#include "shell/app.hpp"

namespace norva {

namespace {

struct ManifestJob {
  const shell::AssetTable* assets;
  std::optional<manifest::Manifest> result;
  std::string error;
};

void* build_manifest_thread(void* arg) {
  auto* job = static_cast<ManifestJob*>(arg);
  try {
    job->result = manifest::build_manifest(job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The manifest is built on a thread of its own with a generous stack, joined
// before anything else runs.
manifest::Manifest build_manifest_on_big_stack(const shell::AssetTable* assets) {
  constexpr std::size_t kStack = std::size_t{8} * 1024 * 1024;
  ManifestJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStack) != 0 ||
      pthread_create(&thread, &attr, build_manifest_thread, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated manifest failed during its creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

void on_run_event_handler(shell::RunningApp& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::Opened) return;
  auto* pending = app.state().try_get<PendingOpen>();
  if (!pending) return;
  std::vector<std::string> items;
  items.reserve(event.items.size());
  for (const auto& item : event.items) items.push_back(normalize_open_item(item, event.cwd));
  auto* handed = app.state().try_get<shell::HandedPaths>();
  on_run_event(
      *pending, items,
      [&app, handed](const std::string& path) {
        if (handed) handed->add(path);
        return app.emit("open-file", path);
      },
      [&app] { app.focus_main_window(); });
}

}  // namespace

void run(int argc, char** argv) {
  // 1. The database's migration list.
  auto migrations = library_migrations();

  // 2. The shell's default builder.
  auto builder = shell::Builder::default_builder();

  // 3. Native dialogs (open, save, message box).
  builder.plugin(shell::make_dialog_service());
  // 4. File reading: only paths the host handed to the page.
  builder.plugin(std::make_shared<services::FileReadService>());
  // 5. SQL, bringing the database up to date when the page first opens it.
  builder.plugin(
      std::make_shared<services::SqlService>(services::SqlService::Registry{{kDatabaseName, std::move(migrations)}}));
  // 6. Key-value store files in the application data directory.
  builder.plugin(std::make_shared<services::StoreService>());
  // 7. HTTP for the page's outside requests.
  builder.plugin(std::make_shared<services::HttpService>());
  // 8. The opener; its link-click rule lives in the shell's page interface.
  builder.plugin(std::make_shared<services::OpenerService>(platform::open_uri_with_default_app));
  // The credential store for account tokens.
  builder.plugin(std::make_shared<services::CredentialService>());
  // The OAuth clients the cloud drives are linked with.
  builder.plugin(std::make_shared<services::CloudClientService>());

  // 9. The command handler.
  builder.invoke_handler(dispatch_command);

  // 10. The one record of the program's own state.
  builder.manage(std::make_shared<PendingOpen>());

  // 11. The setup hook: the first openable launch argument becomes pending.
  builder.setup([](shell::RunningApp& app, const std::vector<std::string>& args, const std::string& cwd) {
    if (auto* pending = app.state().try_get<PendingOpen>()) scan_launch_args(*pending, args, cwd);
    // Before the page can ask for a save: only an interrupted one leaves these.
    commands::remove_leftover_saves(app);
    services::remove_leftover_store_writes(app);
    return Outcome<void>();
  });

  // A reloading page asks for pending documents again; until then it is not
  // listening, so nothing handed over meanwhile may be emitted into the void.
  builder.on_page_load([](shell::RunningApp& app) {
    if (auto* pending = app.state().try_get<PendingOpen>()) page_started_loading(*pending);
  });

  // 12. The manifest, on its own start-up thread.
  auto manifest = build_manifest_on_big_stack(norva_embedded_assets());

  // 13. The application.
  auto app = shell::build_application(std::move(builder), std::move(manifest), argc, argv);
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    std::exit(101);
  }

  // 14. The run loop; the process ends from within it.
  std::exit((*app)->run(on_run_event_handler));
}

}  // namespace norva
