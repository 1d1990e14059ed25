// The "Recent sessions" section of the contents sidebar: the latest sessions
// of every book, newest first, with a live row for the one that runs. A
// click on another book's heading opens it from the library.

const SESSION_LIST_MAX = 20;
const SESSION_TITLE_MAX = 28;
const SESSION_DAY_MS = 86400000;

let _sessionsExpanded = true;

function _sessListParts() {
  const section = document.getElementById('sessions-section');
  const list = document.getElementById('session-list');
  if (!section || !list) return null;
  return { section, list, chevron: document.getElementById('sessions-chevron') };
}

function toggleSessionsPanel() {
  _sessionsExpanded = !_sessionsExpanded;
  const parts = _sessListParts();
  if (!parts) return;
  parts.list.hidden = !_sessionsExpanded;
  if (parts.chevron) parts.chevron.style.transform = _sessionsExpanded ? 'rotate(0deg)' : 'rotate(-90deg)';
  parts.section.classList.toggle('collapsed', !_sessionsExpanded);
  if (_sessionsExpanded) renderSessionList();
}

// Every stored session with its key. A book whose stored value does not
// parse is left out; the other books' sessions are still listed.
function gatherStoredSessions() {
  const out = [];
  for (const name of storedMembers(STORED.sessions)) {
    const text = storedText(storedMember(STORED.sessions, name));
    let list;
    try { list = JSON.parse(text); } catch (_) { continue; }
    if (!Array.isArray(list)) continue;
    for (const s of list) {
      if (s && typeof s === 'object' && Number.isFinite(s.date)) out.push({ ...s, key: name });
    }
  }
  return out;
}

function _sessDateText(entry, now) {
  if (entry.live) return 'Now';
  const d = new Date(entry.date);
  const same = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  let day;
  if (same(d, new Date(now))) day = 'Today';
  else if (same(d, new Date(now - SESSION_DAY_MS))) day = 'Yesterday';
  else day = d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return day + ' ' + d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

function sessionDurationText(minutes) {
  const m = Math.max(0, Math.round(Number(minutes) || 0));
  if (m >= 60) return Math.floor(m / 60) + 'h ' + (m % 60) + 'm';
  return m + ' min';
}

function _sessTitle(entry, titles) {
  const t = entry.bookTitle || titles.get(entry.key) || entry.key || 'Unknown book';
  return t.length > SESSION_TITLE_MAX ? t.slice(0, SESSION_TITLE_MAX - 2) + '…' : t;
}

// The entries the list shows, newest first, the live one leading.
function sessionListEntries(now = Date.now()) {
  const entries = gatherStoredSessions().sort((a, b) => b.date - a.date);
  const live = currentSessionRecord(now);
  if (live) {
    live.duration = Math.max(1, live.duration);
    live.key = sessionKey();
    live.bookTitle = state.bookTitle || state.fileName || 'Current book';
    live.live = true;
    entries.unshift(live);
  }
  return entries;
}

function _sessHeading(entry, title, openKey) {
  const head = document.createElement('div');
  head.className = 'session-book';
  if (entry.key === openKey && openKey !== '') {
    head.classList.add('session-book-open');
    if (entry.live) {
      const dot = document.createElement('span');
      dot.className = 'session-live-dot';
      head.append(dot);
    }
  } else {
    head.classList.add('session-book-link');
    const glyph = document.createElement('span');
    glyph.className = 'session-book-glyph';
    glyph.textContent = '📖';
    head.append(glyph);
    const key = entry.key;
    head.addEventListener('click', () => runLogged('sessions', 'openFromLibrary', openFromLibrary, key));
  }
  const name = document.createElement('span');
  name.className = 'session-book-title';
  name.textContent = title;
  head.append(name);
  return head;
}

function _sessRow(entry, now) {
  const row = document.createElement('div');
  row.className = 'session-row';
  const when = document.createElement('span');
  when.className = 'session-when';
  when.textContent = _sessDateText(entry, now);
  const what = document.createElement('span');
  what.className = 'session-what';
  what.textContent = sessionDurationText(entry.duration) + (entry.pages > 0 ? ' · p.' + entry.endPage : '');
  row.append(when, what);
  return row;
}

async function renderSessionList() {
  const parts = _sessListParts();
  if (!parts) return;
  const list = parts.list;
  if (!_sessionsExpanded) {
    list.hidden = true;
    return;
  }
  const now = Date.now();
  const entries = sessionListEntries(now);
  if (!entries.length) {
    const empty = document.createElement('div');
    empty.className = 'session-empty';
    empty.textContent = 'No sessions yet — open a book to begin';
    list.replaceChildren(empty);
    return;
  }
  const titles = new Map();
  try {
    for (const rec of await libGetAll()) {
      const t = rec.title || rec.name;
      if (rec.id != null) titles.set(String(rec.id), t);
      if (rec.name) titles.set(rec.name, t);
    }
  } catch (err) {
    console.warn('[sessions] library not read:', err);
    const fail = document.createElement('div');
    fail.className = 'session-empty';
    fail.textContent = 'Could not load sessions';
    list.replaceChildren(fail);
    return;
  }
  const openKey = state.fileName ? sessionKey() : '';
  const seen = new Set();
  const rows = [];
  for (const entry of entries.slice(0, SESSION_LIST_MAX)) {
    if (!seen.has(entry.key)) {
      seen.add(entry.key);
      rows.push(_sessHeading(entry, _sessTitle(entry, titles), openKey));
    }
    rows.push(_sessRow(entry, now));
  }
  const spacer = document.createElement('div');
  spacer.className = 'session-spacer';
  rows.push(spacer);
  list.replaceChildren(...rows);
}
