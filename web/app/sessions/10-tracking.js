// Reading sessions: the time a book stays open in the reader, stored with the
// book (newest first, twenty per book) when another file replaces it, the
// last tab closes or the window closes. While a session runs, the page log
// records which page was shown when; its first entry is the session's first
// page.

const SESSION_MAX_PER_BOOK = 20;
const SESSION_REFRESH_MS = 10000;
// The log is cut back to its newest entries once it passes the limit; the
// session's first entry always stays.
const SESSION_LOG_LIMIT = 200;
const SESSION_LOG_KEEP = 100;

let _sessionStart = null;
let _sessionTimer = null;
let _pageTimes = [];

// The key the open book's sessions are stored under: its library id when it
// is in the library, else its file name exactly as it is.
function sessionKey() {
  if (state._libId != null && state._libId !== '') return String(state._libId);
  return state.fileName || '';
}

function sessionRunning() {
  return _sessionStart !== null;
}

function _sessionLog(page, ts) {
  _pageTimes.push({ page, ts });
}

function startSession() {
  if (sessionRunning()) return;
  _sessionStart = Date.now();
  _sessionLog(state.currentPage, _sessionStart);
  clearInterval(_sessionTimer);
  _sessionTimer = setInterval(() => runLogged('sessions', 'renderSessionList', renderSessionList), SESSION_REFRESH_MS);
  renderSessionList();
}

// The running session as it would be stored now (null when none runs).
function currentSessionRecord(now = Date.now()) {
  if (!sessionRunning()) return null;
  const endPage = state.currentPage;
  const startPage = _pageTimes.length ? _pageTimes[0].page : endPage;
  return {
    date: _sessionStart,
    duration: Math.round((now - _sessionStart) / 60000),
    startPage,
    endPage,
    pages: Math.abs(endPage - startPage),
    bookTitle: state.bookTitle || state.fileName || '',
  };
}

function endSession() {
  if (!sessionRunning()) return;
  clearInterval(_sessionTimer);
  _sessionTimer = null;
  const session = currentSessionRecord();
  const key = sessionKey();
  if (key) {
    const row = storedMember(STORED.sessions, key);
    // Text that does not parse reads as an empty list: the book's history
    // starts again with this session rather than losing it.
    const list = storedGet(row);
    list.unshift(session);
    storedSet(row, list.slice(0, SESSION_MAX_PER_BOOK));
  }
  _sessionStart = null;
  _pageTimes = [];
  runLogged('sessions', 'renderSessionList', renderSessionList);
  callByName('sessions', 'norvaCloudScheduleSync');
}

// Called just before every navigation step: logs the page being left.
function recordPageTurn() {
  if (!sessionRunning()) return;
  _sessionLog(state.currentPage, Date.now());
  if (_pageTimes.length > SESSION_LOG_LIMIT) {
    _pageTimes = [_pageTimes[0], ..._pageTimes.slice(-(SESSION_LOG_KEEP - 1))];
  }
}

// The progress update logs the page shown now.
function logSessionPage() {
  if (!sessionRunning()) return;
  _sessionLog(state.currentPage, Date.now());
}

// A library book shown at its first page and then moved to where it was
// left: the move is no reading, so the session starts at that page.
function sessionResumeJump(page) {
  if (!sessionRunning()) return;
  _pageTimes = [{ page, ts: _sessionStart }];
}

// The reader reset, after endSession: the next book starts with no session
// clock and an empty page log.
function resetSessionTracking() {
  clearInterval(_sessionTimer);
  _sessionTimer = null;
  _sessionStart = null;
  _pageTimes = [];
}

function loadSessions() {
  renderSessionList();
}

// The window is closing: the running session is stored before it goes (the
// host waits for the settings writes this makes).
if (IS_NATIVE && typeof window.__NORVA_SHELL__.whenClosing === 'function') {
  window.__NORVA_SHELL__.whenClosing(() => runLogged('sessions', 'endSession', endSession));
}
