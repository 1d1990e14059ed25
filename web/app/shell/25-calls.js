// The one way to call a step whose failure must not stop its caller (a key
// press, a menu row, a page turn, the reader reset), and the one way to call
// a module that is not part of the page yet.
//
// A function the page defines is named directly (runLogged(tag, 'f', f)), so
// a rename is caught by the lint; callByName is only for the entry points
// below, whose modules are still to come. Each name leaves this list when
// its module lands (the lint then reports the name as defined twice).

/* global
   addSubjectToBook, buildHeartBtn, buildStatusPill, 
   exportNrvBundle, generateAnnotationReport, generateReadingReport, getFolderList,
   getSubjectList, libCreateFolder, libDeleteFolder, libInlineRenameFolder,
   loadNrvBundle, makeFolderDropTarget, openExport,
   openExternalUrl, openSubjectManager, openXSearchForTag,
   renderLibStatusFilter, renderReadingList, researchBrowse, saveSubjectList,
   setSubjectFilter, shareAppToBluesky, shareAppToClipboard,
   shareAppToWhatsApp, shareAppToX, showMoveToFolderMenu, showNrvSandboxBanner,
   toggleSubjectFilter, 
   updateReadlistCount,
   isSubjectFilterVisible, getReadStatusFilter, getSubjectFilter, getNrvSandboxedHighlights,
   norvaCloudRefreshUI, norvaCloudScheduleSync, doShare, buildShareText,
   buildAppShareText, openShareModal, openXSearch
*/

// Defined for the modules still to come, which call them; nothing in the
// page calls them yet.
/* exported
   cleanChapterTitle, debounce, filterNotes, getHlStyle, openHlLabelEditor, saveToLibrary,
   searchForWord, txtPageText, buildSentimentArc, clearLibrary, deleteFromLibrary,
   getBestBookKey, isContentWord, jumpToHighlight, lookupWord, openFromLibrary,
   showInlineInput, timeAgo, saveCurrentToLib
*/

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
