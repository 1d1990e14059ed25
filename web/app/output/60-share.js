// Social sharing: the reader's progress, a highlight, a sentence of the
// current page or the book's statistics as a short text, handed to a
// service's share page in the system browser or copied. Also the one way
// the page opens an outside address.

const APP_SHARE_TEXT = '📚 I\'ve been using Norva Reader — a free, private, browser-based reader for PDFs, EPUBs & more. ' +
  'NLP analysis, highlights, cross-book search, no signup. Check it out!';
const SHARE_PAGES = {
  x: 'https://x.com/intent/tweet?text=',
  bluesky: 'https://bsky.app/intent/compose?text=',
  whatsapp: 'https://wa.me/?text=',
};
const SHARE_KINDS = ['progress', 'highlight', 'quote', 'stats'];
const SHARE_CUT = 240;
// The schemes the system browser may be handed; the host's opener holds to
// the same four.
const EXTERNAL_URL_RE = /^(?:https?|mailto|tel):/i;

function buildAppShareText() {
  return APP_SHARE_TEXT;
}

function _shareTitle() {
  if (!state.fileName) return 'a book';
  return state.bookTitle || cleanFileName(state.fileName) || 'a book';
}

function _shareProgress(title) {
  const pct = state.totalPages > 0 ? Math.round((state.currentPage / state.totalPages) * 100) : 0;
  const thousands = Math.round(getCachedWordCount() / 1000);
  return '📖 ' + pct + '% through "' + title + '"' + (thousands ? ' (' + thousands + 'k words)' : '') + ' — reading with Norva Reader';
}

function _shareBookHighlights() {
  const key = getCurrentBookKey();
  return state.highlights.filter((h) => hlBelongsLenient(h, key) && h && typeof h.text === 'string');
}

function _shareHighlight(title) {
  const list = _shareBookHighlights();
  if (!list.length) return _shareProgress(title);
  const longest = list.reduce((a, b) => (b.text.length > a.text.length ? b : a));
  const text = longest.text.slice(0, SHARE_CUT).replace(/[\r\n]+/g, ' ').trim();
  return '"' + text + (longest.text.length > SHARE_CUT ? '…' : '') + '"\n\n— ' + title;
}

function _shareQuote(title) {
  const text = state.fullText || '';
  if (!text || !(state.totalPages > 0)) return _shareProgress(title);
  const start = Math.max(0, Math.floor(((state.currentPage - 1) / state.totalPages) * text.length));
  const piece = text.slice(start, start + 600);
  const sentences = piece.match(/[^.!?]{30,}[.!?]/g) || [];
  const best = sentences.reduce((a, b) => (b.length > a.length ? b : a), '') || piece.slice(0, 200);
  return '"' + best.trim().slice(0, SHARE_CUT) + '" — ' + title;
}

function _shareStats(title) {
  const words = getCachedWordCount();
  const minutes = Math.round(words / 238);
  const time = minutes >= 60 ? Math.floor(minutes / 60) + 'h ' + (minutes % 60) + 'm' : minutes + 'm';
  const grade = state.nlp && Number.isFinite(Number(state.nlp.fkGrade)) ? ', grade ' + Number(state.nlp.fkGrade).toFixed(1) : '';
  const n = _shareBookHighlights().length;
  const marks = n ? ', ' + n + (n === 1 ? ' highlight' : ' highlights') : '';
  return '📚 "' + title + '": ' + words.toLocaleString() + ' words' + grade + ', ~' + time + ' read time' + marks + ' — Norva Reader';
}

function buildShareText(what) {
  const title = _shareTitle();
  if (what === 'highlight') return _shareHighlight(title);
  if (what === 'quote') return _shareQuote(title);
  if (what === 'stats') return _shareStats(title);
  return _shareProgress(title);
}

function getShareText() {
  const checked = document.querySelector('input[name="share-what"]:checked');
  return buildShareText(checked && SHARE_KINDS.includes(checked.value) ? checked.value : 'progress');
}

function updateSharePreview() {
  const box = document.getElementById('share-preview-box');
  if (box) box.textContent = getShareText();
}

function openShareModal() {
  if (!state.fileName) {
    notify('Open a book first');
    return;
  }
  const modal = document.getElementById('share-modal');
  if (!modal) return;
  modal.hidden = false;
  modal.classList.add('open');
  updateSharePreview();
}

function closeShareModal() {
  const modal = document.getElementById('share-modal');
  if (!modal) return;
  modal.classList.remove('open');
  modal.hidden = true;
}

function shareModal(dest) {
  doShare(dest, getShareText());
  closeShareModal();
}

function doShare(dest, text) {
  if (!text) {
    notify('Nothing to share yet');
    return;
  }
  if (Object.prototype.hasOwnProperty.call(SHARE_PAGES, dest)) {
    openExternalUrl(SHARE_PAGES[dest] + encodeURIComponent(text));
    notify('Opening ' + dest + '…');
  } else if (dest === 'copy') {
    copyText(text, 'Copied!');
  }
}

function _shareAnchor(url) {
  try {
    const link = document.createElement('a');
    link.href = url;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    setTimeout(() => link.remove(), 0);
  } catch (_) {
    try { window.open(url, '_blank', 'noopener,noreferrer'); } catch (_e) { /* nothing more to try */ }
  }
}

// Only web, mail and telephone addresses leave the page: a book's or a
// catalogue's javascript:, file: or data: link is never handed on.
function openExternalUrl(url) {
  const address = String(url == null ? '' : url).trim();
  if (!EXTERNAL_URL_RE.test(address)) {
    console.warn('[openExternalUrl] refused an address that is not http, https, mailto or tel');
    return;
  }
  const native = window.NorvaNative;
  if (native && typeof native.openUrl === 'function') {
    Promise.resolve().then(() => native.openUrl(address)).catch((err) => {
      console.warn('openUrl failed, falling back to <a> click:', err);
      _shareAnchor(address);
    });
    return;
  }
  _shareAnchor(address);
}

function _shareAppTo(dest) {
  doShare(dest, buildAppShareText());
}

function shareAppToX() { _shareAppTo('x'); }
function shareAppToBluesky() { _shareAppTo('bluesky'); }
function shareAppToWhatsApp() { _shareAppTo('whatsapp'); }
function shareAppToClipboard() { _shareAppTo('copy'); }

// The choice of kind rewrites the preview at once.
document.addEventListener('change', (e) => {
  const t = e.target;
  if (t instanceof HTMLInputElement && t.name === 'share-what') updateSharePreview();
});
