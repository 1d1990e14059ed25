// The one way to call a step whose failure must not stop its caller (a key
// press, a menu row, a page turn, the reader reset), and the one way to call
// a function that may not be part of the page.
//
// A function the page defines is named directly (runLogged(tag, 'f', f)), so
// a rename is caught by the lint; callByName is only for the cloud-sync
// script's window entry points below: that script defines them inside the
// desktop host only, so the markup, the backup dialog and the end of a
// reading session reach them by name.
/* global
   norvaCloudConnect, norvaCloudDisconnect, norvaCloudSyncNow, norvaCloudRefreshUI,
   norvaCloudScheduleSync
*/

// Part of their modules' interfaces, though nothing in the page calls them.
/* exported buildSentimentArc, filterNotes, isContentWord, txtPageText */

function _callsWarn(tag, name, err) {
  console.warn('[' + tag + '] ' + name + ' failed:', err);
}

// Runs fn(...args); a throw or a rejected promise is logged under the
// caller's tag. Answers fn's result (a promise that settles either way).
function runLogged(tag, name, fn, ...args) {
  try {
    const r = fn(...args);
    if (r && typeof r.then === 'function') return r.then(null, (err) => _callsWarn(tag, name, err));
    return r;
  } catch (err) {
    _callsWarn(tag, name, err);
    return undefined;
  }
}

// Whether the entry point of that name is part of the page yet: for a caller
// that does something else until its module lands.
function inPage(name) {
  return typeof window[name] === 'function';
}

// Calls the page function of that name; a module that is not part of the
// page yet is skipped.
function callByName(tag, name, ...args) {
  if (!inPage(name)) return undefined;
  return runLogged(tag, name, window[name], ...args);
}

// A document library by the window name it is published under (ePub,
// mammoth, jspdf): the one there already, or the one the module fetches on
// this first use. Answers null when it cannot be had; the caller says what
// that stops.
async function docLibrary(name) {
  try {
    return await window.loadDocLibrary(name);
  } catch (err) {
    console.error('[libraries] ' + name + ' failed to load:', err);
    return null;
  }
}
