// Services through which every module talks to the user, and the small text
// helpers they share. None of them fails towards its caller.

// --- notice -----------------------------------------------------------------

// One notice at a time: a newer message replaces the shown one and its
// 2.8 s count starts again.
let _uiNotifTimer = null;
// A message that waits for the notice on show to go (notifyWhenIdle), and
// the pause between the two.
let _uiWaitingNotice = null;
const _UI_NOTICE_GAP_MS = 400;

function notify(msg) {
  let el = document.getElementById('notif');
  if (!el) {
    el = document.createElement('div');
    el.id = 'notif';
    el.className = 'notif';
    el.setAttribute('role', 'status');
    el.setAttribute('aria-live', 'polite');
    document.body.appendChild(el);
  }
  el.textContent = msg == null ? '' : String(msg);
  el.classList.add('show');
  clearTimeout(_uiNotifTimer);
  _uiNotifTimer = setTimeout(() => {
    _uiNotifTimer = null;
    el.classList.remove('show');
    const waiting = _uiWaitingNotice;
    _uiWaitingNotice = null;
    // Once the notice has faded out, so the two are not read as one.
    if (waiting != null) setTimeout(() => notifyWhenIdle(waiting), _UI_NOTICE_GAP_MS);
  }, 2800);
}

// For a message that is no news (a tip): shown at once when no notice is on
// show, else after that notice has had its time, so it never takes the
// place of what the reader is being told (an error, most of all).
function notifyWhenIdle(msg) {
  if (_uiNotifTimer === null) notify(msg);
  else _uiWaitingNotice = msg;
}

// --- loading overlay --------------------------------------------------------

function setLoadMsg(msg, pct) {
  const msgEl = document.getElementById('loading-msg');
  if (msgEl && msg != null) msgEl.textContent = String(msg);
  const bar = document.getElementById('loading-bar');
  const n = Number(pct);
  if (bar && pct != null && Number.isFinite(n)) bar.style.width = Math.max(0, Math.min(100, n)) + '%';
}

function showLoading(msg, pct) {
  const el = document.getElementById('loading');
  if (el) el.classList.add('active');
  setLoadMsg(msg, pct);
}

function hideLoading() {
  const el = document.getElementById('loading');
  if (el) el.classList.remove('active');
}

// --- dialogs ----------------------------------------------------------------

// "1 book", "2 books": a count with its word, in the plural unless one.
function countOf(n, word) {
  return n + ' ' + word + (n === 1 ? '' : 's');
}

// An element with its class and its text (set as text, never as markup).
// A 2D context kept in main memory (`willReadFrequently`). The engine
// otherwise gives each canvas a surface of the graphics card: the analysis
// panel's fifty-odd small charts held the web view for 0.3-0.4 s at the end
// of a book's open while those were set up, and a thousand cover tiles, each
// read back as a JPEG at once, took three times as long read back from it.
function mainMemoryContext(canvas) {
  return canvas.getContext('2d', { willReadFrequently: true });
}

function makeEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}

function _uiBtn(label, className) {
  const btn = makeEl('button', className, label);
  btn.type = 'button';
  return btn;
}

// Settles the answer of a confirmation dialog that is closed without being
// confirmed, including one that a newer dialog replaces.
let _uiConfirmSettle = null;

// The message goes in as text, so a book title in it can never become markup.
// The answer is also given as a promise: true when confirmed, else false.
function showConfirm(message, onConfirm, opts) {
  const o = opts || {};
  document.querySelectorAll('.confirm-overlay').forEach((el) => el.remove());
  if (_uiConfirmSettle) _uiConfirmSettle(false);

  let settle;
  const answer = new Promise((resolve) => { settle = resolve; });
  _uiConfirmSettle = settle;
  const finish = (confirmed) => {
    overlay.remove();
    if (_uiConfirmSettle === settle) _uiConfirmSettle = null;
    settle(confirmed);
  };

  const overlay = makeEl('div', 'confirm-overlay');
  const box = makeEl('div', 'confirm-box');
  box.setAttribute('role', 'alertdialog');
  box.setAttribute('aria-modal', 'true');
  const text = makeEl('div', 'confirm-msg', message == null ? '' : message);
  const actions = makeEl('div', 'confirm-actions');
  const cancel = _uiBtn(o.cancelLabel || 'Cancel', 'modal-btn modal-btn-secondary');
  const ok = _uiBtn(o.confirmLabel || 'Confirm', 'modal-btn modal-btn-primary');
  const tone = o.destructive ? 'var(--rose)' : 'var(--gold)';
  ok.style.background = tone;
  ok.style.borderColor = tone;

  cancel.addEventListener('click', () => finish(false));
  ok.addEventListener('click', () => {
    finish(true);
    if (typeof onConfirm === 'function') onConfirm();
  });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) finish(false);
  });

  actions.append(cancel, ok);
  box.append(text, actions);
  overlay.appendChild(box);
  document.body.appendChild(overlay);
  cancel.focus();
  return answer;
}

function showInlineInput(promptText, defaultValue, onSave) {
  document.querySelectorAll('.inline-input-overlay').forEach((el) => el.remove());

  const overlay = makeEl('div', 'inline-input-overlay');
  const box = makeEl('div', 'inline-input-box');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  const label = makeEl('div', 'inline-input-prompt', promptText == null ? '' : promptText);
  const field = makeEl('input', 'inline-input-field');
  field.type = 'text';
  field.value = defaultValue == null ? '' : String(defaultValue);
  const actions = makeEl('div', 'inline-input-actions');
  const cancel = _uiBtn('Cancel', 'modal-btn modal-btn-secondary');
  const save = _uiBtn('Save', 'modal-btn modal-btn-primary');

  const close = () => overlay.remove();
  const submit = () => {
    const value = field.value.trim();
    close();
    if (typeof onSave === 'function') onSave(value);
  };

  field.addEventListener('focus', () => field.select());
  field.addEventListener('keydown', (e) => {
    // Stopped here so the page-wide keys (Escape leaves reading mode) do not
    // act on a key meant for the dialog.
    if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); submit(); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); }
  });
  cancel.addEventListener('click', close);
  save.addEventListener('click', submit);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });

  actions.append(cancel, save);
  box.append(label, field, actions);
  overlay.appendChild(box);
  document.body.appendChild(overlay);
  setTimeout(() => {
    if (overlay.isConnected) field.focus();
  }, 30);
}

// --- text helpers -----------------------------------------------------------

// A web address is kept whole (its path is not a file of this machine); a
// file: address is not, since it names one. Drive letters count only at the
// start of a word, so "https:" is never taken for one; a scheme has two
// letters at least, so "C://" is still a drive.
const _UI_ERR_URL_OR_PATH = new RegExp(
  '(\\b(?!file:)[A-Za-z][A-Za-z0-9+.-]+:\\/\\/[^\\s]*)' +
  '|(?<![A-Za-z0-9])[A-Za-z]:[\\\\/][^\\s,)]*' +
  '|\\/(?:home|Users|root|tmp|run|media|mnt|var|usr|opt)\\/[^\\s,)]*',
  'g',
);

// What a failure says: an error object's message, else the value as text
// (a failing native command rejects with its error string itself).
function errorMessage(err) {
  if (err && typeof err === 'object' && err.message) return err.message;
  return err == null ? '' : String(err);
}

function sanitizeErrMsg(msg) {
  if (msg == null || msg === '') return 'unknown error';
  const text = String(msg).replace(_UI_ERR_URL_OR_PATH, (m, url) => (url ? m : '[path]'));
  return text.slice(0, 120);
}

function escHtml(value) {
  if (!value) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function escRegex(text) {
  return String(text).replace(/[.*+?^${}()|[\]\\-]/g, '\\$&');
}

// Fixed English names: the page's texts are English whatever the system
// locale is.
const _UI_SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function timeAgo(ms) {
  const s = Math.floor((Date.now() - ms) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + 'm ago';
  if (s < 86400) return Math.floor(s / 3600) + 'h ago';
  if (s < 604800) return Math.floor(s / 86400) + 'd ago';
  const d = new Date(ms);
  return _UI_SHORT_MONTHS[d.getMonth()] + ' ' + d.getDate();
}

// Trailing edge only: one run, with the last call's arguments and receiver.
function debounce(fn, delay) {
  let timer = null;
  return function debounced(...args) {
    const self = this;
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn.apply(self, args);
    }, delay);
  };
}
