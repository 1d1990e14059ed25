/*
 * Saves the files the page downloads and reports the outcome of each to the page through the app
 * handle. A download that starts on the session gets three handlers: one claims a free path and
 * sets it as the destination, and the other two emit the failed or the done event. The handlers
 * share nothing but named data hung on the download object itself, so downloads running side by
 * side do not mix. A refused name is also reported through the failure handler, because cancelling
 * makes the engine raise "failed".
 */
#include "shell/gtk/downloads_gtk.hpp"

#include <string>

#include "shell/downloads.hpp"

namespace norva::shell {

namespace {

// Kept on the download between its signals.
constexpr const char* kDownloadPath = "norva-download-path";    // the claimed file
constexpr const char* kDownloadError = "norva-download-error";  // why no name could be claimed
// Only tested for being set: on_download_failed stores a non-null pointer here and
// on_download_finished then stays silent, so one download does not give both events.
constexpr const char* kDownloadFailed = "norva-download-failed";

// Returning TRUE tells the engine that the destination has been dealt with, on the cancelled path
// too.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  // GLib gives null for the download folder when the user has none configured, which is why the
  // home folder goes along.
  const auto dir = download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  auto path = claim_download_path(dir, suggested ? suggested : "");
  if (!path) {
    // Stored before the cancel, so the text is there when "failed" arrives; it is duplicated
    // because `path` dies with this call.
    g_object_set_data_full(G_OBJECT(download), kDownloadError, g_strdup(path.error().c_str()), g_free);
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kDownloadPath, g_strdup(path->c_str()), g_free);
  // The name is claimed by an empty file of our own, which the download
  // replaces; nobody else's file is ever written over.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

// `claimed` is null when the download failed before a path was claimed, and `early` is null unless
// claiming itself failed.
void on_download_failed(WebKitDownload* download, GError* err, gpointer data) {
  const auto* claimed = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
  const auto* early = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadError));
  Json payload = failed_download(claimed, early, err ? err->message : nullptr);
  // Frees the text `early` points to, so it must stay after the payload is built.
  g_object_set_data(G_OBJECT(download), kDownloadError, nullptr);
  g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
  static_cast<AppHandle*>(data)->emit(kDownloadFailedEvent, payload);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  // "finished" follows "failed" too.
  if (g_object_get_data(G_OBJECT(download), kDownloadFailed)) return;
  const auto* claimed = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
  static_cast<AppHandle*>(data)->emit(
      kDownloadDoneEvent, finished_download(webkit_download_get_destination(download), claimed, g_get_home_dir()));
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

}  // namespace

// Call it once per session: a second connection would attach every handler twice and send each
// event twice.
void follow_downloads(WebKitNetworkSession* session, AppHandle* app) {
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), app);
}

}  // namespace norva::shell
