// Files the page produces (a downloaded book, and every export, bundle,
// backup and report) are saved through one helper: the download of a link
// with the file name chosen for it. Inside the desktop host the host puts
// the file into the user's download folder under a name that is free there
// ("Book (1).epub" when "Book.epub" exists) and says where it went; the
// notice names that place. A plain browser shows its own downloads.

const DOWNLOAD_URL_LIFETIME_MS = 2000;

// data: a Blob, an ArrayBuffer or a typed array; mimeType is optional.
function saveDownload(data, fileName, mimeType) {
  const blob = data instanceof Blob ? data : new Blob([data], mimeType ? { type: mimeType } : {});
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = String(fileName == null ? '' : fileName);
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

(function hearWhereDownloadsWent() {
  const native = window.NorvaNative;
  if (!IS_NATIVE || !native) return;
  native.listen('download-done', (e) => {
    const p = (e && e.payload) || {};
    notify('Saved to ' + (p.shown || p.path || 'the download folder'));
  });
  native.listen('download-failed', (e) => {
    const p = (e && e.payload) || {};
    notify('Download failed: ' + sanitizeErrMsg(p.error || 'unknown error'));
  });
})();
