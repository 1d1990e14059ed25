// The page-wide keyboard shortcuts and the Escape that the EPUB frame
// forwards. The actions belong to their own modules; this only decides which
// key runs what, and in which order the checks are made.

// A text field, a text area or anything editable: keys typed there are text,
// so they neither turn pages nor make marks.
function isTypingTarget(el) {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
  return Boolean(el.isContentEditable);
}

// Left and Right follow the book's lines: a vertical-rl book's next page is
// to its left, so there Left is the key of the next page.
function _keysAlongText(key) {
  if (key !== 'ArrowLeft' && key !== 'ArrowRight') return key;
  return pageKeyStep(key) > 0 ? 'ArrowRight' : 'ArrowLeft';
}

// Ctrl+K and Escape are the palette's and reading mode's own; every other
// shortcut is a command's key (shell/55-commands.js), which runs its action
// whether or not the palette would offer it: the action itself says why it
// cannot run.
function handleKey(e) {
  const key = e.key;
  const typing = isTypingTarget(e.target instanceof Element ? e.target : document.activeElement);

  if ((key === 'k' || key === 'K') && (e.metaKey || e.ctrlKey || e.altKey)) {
    e.preventDefault();
    runLogged('keys', 'openPalette', openPalette);
    return;
  }
  if (key === 'Escape') {
    if (paletteIsOpen()) runLogged('keys', 'closePalette', closePalette);
    else if (state.readingMode) runLogged('keys', 'toggleReadingMode', toggleReadingMode);
    return;
  }
  const cmd = commandForKey(e, typing, _keysAlongText(key));
  if (!cmd) return;
  // The web view's own use of these keys (its printing, its zoom) is never
  // wanted.
  if (cmd.keys.mod) e.preventDefault();
  runCommand(cmd);
}

document.addEventListener('keydown', handleKey);

// The EPUB frame keeps its own keys; it forwards Escape as a message. Only
// messages from this page's origin or from the frame's opaque one count.
function _keysOnFrameMessage(e) {
  if (e.origin !== window.location.origin && e.origin !== 'null' && e.origin !== '') return;
  const data = e.data;
  if (!data || typeof data !== 'object' || data.type !== 'keydown' || data.key !== 'Escape') return;
  if (state.readingMode) runLogged('keys', 'toggleReadingMode', toggleReadingMode);
}

window.addEventListener('message', _keysOnFrameMessage);
