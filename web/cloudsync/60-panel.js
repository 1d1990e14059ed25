// The "Cloud sync" section of the backup dialog and the script's window
// entry points (the buttons, the backup dialog and the end of a reading
// session call them).

function setStatus(msg, isError) {
  const el = document.getElementById('cloud-sync-status');
  if (!el) return;
  el.textContent = msg;
  el.style.color = isError ? 'var(--rose)' : 'var(--ink4)';
}

function _panelButton(id, shown) {
  const el = document.getElementById(id);
  if (el) el.hidden = !shown;
  return el;
}

function ui() {
  const section = document.getElementById('cloud-sync-section');
  if (!section) return;
  section.hidden = false;
  const badge = document.getElementById('cloud-sync-badge');
  if (badge) badge.textContent = _active ? '· ' + PROVIDERS[_active].label : '';
  for (const [k, id] of [['gdrive', 'cloud-gdrive-btn'], ['onedrive', 'cloud-onedrive-btn']]) {
    const btn = _panelButton(id, !_active);
    if (!btn) continue;
    const ready = isConfigured(k);
    btn.disabled = !ready;
    btn.style.opacity = ready ? '1' : '.5';
    btn.style.cursor = ready ? 'pointer' : 'default';
    btn.textContent = ready ? 'Connect ' + PROVIDERS[k].label : PROVIDERS[k].label + ' (soon)';
  }
  const now = _panelButton('cloud-sync-now-btn', Boolean(_active));
  if (now) {
    now.disabled = _syncing;
    now.textContent = _syncing ? 'Syncing…' : 'Sync now';
  }
  _panelButton('cloud-disconnect-btn', Boolean(_active));
}

function norvaCloudConnect(key) {
  return connect(key);
}

function norvaCloudDisconnect() {
  return disconnect(_active);
}

function norvaCloudSyncNow() {
  return syncNow(_active);
}

function norvaCloudScheduleSync() {
  scheduleSync();
}

function norvaCloudRefreshUI() {
  return refreshActive();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => init());
else init();
