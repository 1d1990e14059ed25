// The page's commands, written once: each with its name, palette label and
// description, group, icon, the key cap shown for it, the keys that run it,
// when it is usable and what it does. The command palette lists them, the
// keyboard handler runs the ones with keys, and the menu enables its rows
// from the same "usable when".
//
// A row:
//   name      the command's own name (stable; tests and the menu use it)
//   group     the palette's group heading
//   icon      a key of the palette's icon table
//   label     the palette's text (a function for labels that change)
//   sub       the one-line description
//   shortcut  the key cap shown in the palette ('' for none)
//   keys      the key presses that run it: {key: [names], mod (needs Ctrl
//             or Command; its default is then prevented), shift (true or
//             false; absent: either), typing (also while a field has focus)}
//   when      whether the palette offers it now (absent: always)
//   menu      the id of the menu row enabled by `when`
//   action    a function, or one of the words the palette runs itself:
//             "promptPage", "openSearch", "openTOC", "editHlLabels"
//   closes    the action may leave the palette open (a dialog it opens), so
//             the palette is closed again after it

const cmdBookOpen = () => Boolean(state.fileName);
const cmdHasText = () => Boolean(state.fullText);
const cmdBookSaved = () => state._libId != null && state._libId !== '';

function _cmdPTab(name) {
  const tab = [...document.querySelectorAll('.ptab')].find((el) => (el.getAttribute('onclick') || '').includes("'" + name + "'"));
  switchPTab(name, tab || null);
}

function _cmdTheme(theme) {
  setTheme(theme, document.querySelector('.theme-opt[data-theme="' + theme + '"]'));
}

function _cmdFont(family) {
  setFont(family, document.querySelector('.font-opt[data-family="' + family + '"]'));
}

function _cmdLabel(color) {
  return () => getHlLabels()[color];
}

const _CMD_HL = [
  ['yellow', 'Gold — key ideas and main concepts', '⌘⇧H'],
  ['teal', 'Teal — evidence and supporting facts', ''],
  ['rose', 'Rose — questions and uncertainties', ''],
  ['blue', 'Blue — vocabulary and definitions', ''],
];

const COMMANDS = [
  { name: 'prevPage', group: 'Navigate', icon: 'nav', label: 'Previous page', sub: 'Go to previous page', shortcut: '←',
    keys: { key: ['ArrowLeft', 'ArrowUp'] }, when: cmdBookOpen, action: () => prevPage() },
  { name: 'nextPage', group: 'Navigate', icon: 'nav', label: 'Next page', sub: 'Go to next page', shortcut: '→',
    keys: { key: ['ArrowRight', 'ArrowDown'] }, when: cmdBookOpen, action: () => nextPage() },
  { name: 'promptPage', group: 'Navigate', icon: 'nav', label: 'Go to page…', sub: 'Jump to a specific page', shortcut: '',
    when: cmdBookOpen, action: 'promptPage' },
  { name: 'addBookmark', group: 'Navigate', icon: 'bm', label: 'Add bookmark', sub: 'Bookmark this page', shortcut: '⌘B',
    keys: { key: ['b', 'B'], mod: true, shift: false }, when: cmdBookOpen, action: () => addBookmark() },
  { name: 'openSearch', group: 'Navigate', icon: 'search', label: 'Search in book', sub: 'Find text in the current document', shortcut: '⌘F',
    keys: { key: ['f'], mod: true, typing: true }, when: cmdBookOpen, action: 'openSearch' },
  { name: 'openTOC', group: 'Navigate', icon: 'toc', label: 'Table of contents', sub: 'Open the TOC sidebar', shortcut: '',
    when: cmdBookOpen, action: 'openTOC' },
  { name: 'readingMode', group: 'View', icon: 'view', label: 'Reading mode', sub: 'Distraction-free full-screen', shortcut: '',
    action: () => toggleReadingMode() },
  { name: 'toggleSidebar', group: 'View', icon: 'view', label: 'Toggle sidebar', sub: 'Show or hide table of contents', shortcut: '',
    action: () => toggleSidebar() },
  { name: 'togglePanel', group: 'View', icon: 'view', label: 'Toggle analysis', sub: 'Show or hide insights panel', shortcut: '',
    action: () => togglePanel() },
  { name: 'readAloud', group: 'View', icon: 'voice', label: 'Read aloud', sub: 'Open text-to-speech controls', shortcut: '',
    when: cmdBookOpen, action: () => toggleTTSBar() },
  { name: 'library', group: 'View', icon: 'lib', label: 'Library', sub: 'Browse your saved books', shortcut: '',
    closes: true, action: () => toggleLibrary() },
  { name: 'themeLight', group: 'Appearance', icon: 'theme', label: 'Theme: Light', sub: 'Warm paper background', shortcut: '',
    action: () => _cmdTheme('light') },
  { name: 'themeSepia', group: 'Appearance', icon: 'theme', label: 'Theme: Sepia', sub: 'Warm tinted background', shortcut: '',
    action: () => _cmdTheme('sepia') },
  { name: 'themeDark', group: 'Appearance', icon: 'theme', label: 'Theme: Dark', sub: 'Dark background', shortcut: '',
    action: () => _cmdTheme('dark') },
  { name: 'fontLora', group: 'Appearance', icon: 'font', label: 'Font: Lora', sub: 'Elegant serif', shortcut: '',
    action: () => _cmdFont('Lora') },
  { name: 'fontGeorgia', group: 'Appearance', icon: 'font', label: 'Font: Georgia', sub: 'Classic serif', shortcut: '',
    action: () => _cmdFont('Georgia') },
  { name: 'fontPlex', group: 'Appearance', icon: 'font', label: 'Font: IBM Plex', sub: 'Clean humanist sans', shortcut: '',
    action: () => _cmdFont('IBM Plex Sans') },
  { name: 'zoomIn', group: 'Appearance', icon: 'nav', label: 'Zoom in', sub: 'Increase text size', shortcut: '⌘+',
    keys: { key: ['+', '='], mod: true, typing: true }, when: cmdBookOpen, action: () => zoomIn() },
  { name: 'zoomOut', group: 'Appearance', icon: 'nav', label: 'Zoom out', sub: 'Decrease text size', shortcut: '⌘−',
    keys: { key: ['-', '_'], mod: true, typing: true }, when: cmdBookOpen, action: () => zoomOut() },
  { name: 'fitWidth', group: 'Appearance', icon: 'nav', label: 'Fit to width', sub: 'Zoom PDF to fill reader', shortcut: '',
    when: () => state.fileType === 'pdf' && cmdBookOpen(), action: () => fitWidth() },
  { name: 'tabOverview', group: 'Analysis', icon: 'chart', label: 'Overview', sub: 'Word count, readability, POS', shortcut: '',
    when: cmdHasText, action: () => _cmdPTab('overview') },
  { name: 'tabThemes', group: 'Analysis', icon: 'chart', label: 'Themes', sub: 'Semantic theme clusters', shortcut: '',
    when: cmdHasText, action: () => _cmdPTab('themes') },
  { name: 'tabWords', group: 'Analysis', icon: 'chart', label: 'Words & keywords', sub: 'Top keywords and sparklines', shortcut: '',
    when: cmdHasText, action: () => _cmdPTab('words') },
  { name: 'tabNotes', group: 'Analysis', icon: 'note', label: 'Notes & highlights', sub: 'Your marks and annotations', shortcut: '',
    when: cmdHasText, action: () => _cmdPTab('notes') },
  { name: 'rerunAnalysis', group: 'Analysis', icon: 'chart', label: 'Re-run analysis', sub: 'Reprocess the current document', shortcut: '',
    when: cmdHasText, action: () => refreshAnalysis() },
  ..._CMD_HL.map(([color, sub, shortcut]) => ({
    name: 'highlight-' + color, group: 'Highlight', icon: 'hl-' + color, label: _cmdLabel(color), sub, shortcut,
    keys: color === 'yellow' ? { key: ['h', 'H'], mod: true, shift: true } : undefined,
    when: cmdBookOpen, action: () => highlight(color),
  })),
  { name: 'addNote', group: 'Highlight', icon: 'note', label: 'Add note', sub: 'Attach a note to your selection', shortcut: '⌘⇧N',
    keys: { key: ['n', 'N'], mod: true, shift: true }, when: cmdBookOpen, action: () => addNote() },
  { name: 'addBookmarkHere', group: 'Highlight', icon: 'bm', label: 'Add bookmark', sub: 'Bookmark current page', shortcut: '⌘B',
    when: cmdBookOpen, action: () => addBookmark() },
  { name: 'editHlLabels', group: 'Highlight', icon: 'note', label: 'Rename highlight colours', sub: 'Customise your four highlight labels', shortcut: '',
    action: 'editHlLabels' },
  { name: 'openFile', group: 'File', icon: 'open', label: 'Open file', sub: 'Load a PDF, EPUB, TXT or DOCX', shortcut: '',
    action: () => document.getElementById('file-input').click() },
  { name: 'saveToLibrary', group: 'File', icon: 'lib', label: 'Save to library', sub: 'Add current book to your library', shortcut: '',
    when: cmdBookOpen, action: () => saveCurrentToLib() },
  { name: 'exportAnnotations', group: 'File', icon: 'export', label: 'Export annotations', sub: 'Save highlights and notes', shortcut: '',
    when: cmdBookOpen, menu: 'menu-export', action: () => openExport() },
  { name: 'print', group: 'File', icon: 'open', label: 'Print', sub: 'Print this book', shortcut: '⌘P',
    keys: { key: ['p', 'P'], mod: true, typing: true }, when: cmdBookOpen, menu: 'menu-print',
    action: () => printBook() },
  { name: 'downloadFile', group: 'File', icon: 'dl', label: 'Download file', sub: 'Re-download the current file', shortcut: '',
    when: cmdBookSaved, action: () => downloadCurrentFile() },
  { name: 'backup', group: 'File', icon: 'export', label: 'Backup & restore (.norva)', sub: 'Export or import all your data', shortcut: '',
    closes: true, action: () => openNorvaBackup() },
  { name: 'help', group: 'File', icon: 'note', label: 'Help & format guide', sub: 'Upgrade guide, shortcuts, .norva format', shortcut: '',
    closes: true, action: () => openNorvaHelp() },
  { name: 'shareProgress', group: 'Share', icon: 'share', label: 'Share reading progress', sub: 'Post how far through you are', shortcut: '',
    when: cmdBookOpen, closes: true, action: () => doShare('x', buildShareText('progress')) },
  { name: 'shareHighlight', group: 'Share', icon: 'share', label: 'Share a highlight', sub: 'Post your best saved highlight', shortcut: '',
    when: () => cmdBookOpen() && state.highlights.length > 0, closes: true, action: () => openShareModal() },
  { name: 'shareQuote', group: 'Share', icon: 'share', label: 'Share current page quote', sub: 'Post a sentence from where you are now', shortcut: '',
    when: cmdBookOpen, closes: true, action: () => doShare('x', buildShareText('quote')) },
  { name: 'shareStats', group: 'Share', icon: 'share', label: 'Share book stats', sub: 'Word count, grade level, read time', shortcut: '',
    when: cmdBookOpen, closes: true, action: () => doShare('copy', buildShareText('stats')) },
  { name: 'shareApp', group: 'Share', icon: 'share', label: 'Share Norva Reader (app)', sub: 'Tell someone about this reader', shortcut: '',
    closes: true, action: () => doShare('copy', buildAppShareText()) },
  { name: 'shareOptions', group: 'Share', icon: 'share', label: 'Open full share options', sub: 'Choose what to share and where', shortcut: '',
    when: cmdBookOpen, menu: 'menu-share', closes: true, action: () => openShareModal() },
  { name: 'searchLibrary', group: 'File', icon: 'search', label: 'Search all library books', sub: 'Find text across your entire library', shortcut: '',
    closes: true, action: () => openXSearch() },
];

// "Go to page…": a whole number above 0 at the start of the answer goes
// there, whatever follows its digits; anything else does nothing.
function cmdPromptPage() {
  const prompt = state.totalPages > 0 ? 'Go to page (1–' + state.totalPages + '):' : 'Go to page:';
  showInlineInput(prompt, String(state.currentPage), (answer) => {
    const m = /^\s*(\d+)/.exec(String(answer == null ? '' : answer));
    const n = m ? parseInt(m[1], 10) : 0;
    if (n > 0) goToPage(n);
  });
}

// Opens the contents at their top and replays the sidebar header's pulse,
// so the command is seen to land even when the sidebar was open.
function cmdOpenTOC() {
  if (!state.sidebarOpen) toggleSidebar();
  const list = document.getElementById('toc-list');
  if (list) list.scrollTop = 0;
  const head = document.querySelector('#sidebar .sidebar-header');
  if (head) {
    head.classList.remove('pulse');
    void head.offsetWidth;
    head.classList.add('pulse');
  }
}

const _CMD_WORDS = {
  promptPage: cmdPromptPage,
  openSearch: () => openSearch(),
  openTOC: cmdOpenTOC,
  editHlLabels: () => openHlLabelEditor(),
};

// Runs a command's action, logging a failure under its name.
function runCommand(cmd) {
  const fn = typeof cmd.action === 'function' ? cmd.action : _CMD_WORDS[cmd.action];
  return runLogged('command', cmd.name, fn);
}

function commandLabel(cmd) {
  const label = typeof cmd.label === 'function' ? cmd.label() : cmd.label;
  return label == null ? '' : String(label);
}

function commandUsable(cmd) {
  return !cmd.when || Boolean(cmd.when());
}

// The command bound to this key press, or null. `typing`: the press comes
// from a text field; `key`: the key as the reading direction means it (the
// event's own by default).
function commandForKey(e, typing, key = e.key) {
  const mod = e.ctrlKey || e.metaKey;
  for (const cmd of COMMANDS) {
    const k = cmd.keys;
    if (!k || !k.key.includes(key)) continue;
    if (k.mod && !mod) continue;
    if (k.shift !== undefined && k.shift !== e.shiftKey) continue;
    if (typing && !k.typing) continue;
    return cmd;
  }
  return null;
}
