// The reader's colours and typography forced into every EPUB section, and
// one scrolled column however the book or the renderer would lay it out.

const EPUB_THEMES = {
  light: { ink: '#1a1814', ink2: '#3d3a34', paper: '#faf8f4' },
  sepia: { ink: '#2a2018', ink2: '#3d3020', paper: '#f5edd8' },
  dark: { ink: '#f0ede6', ink2: '#ccc8be', paper: '#18160f' },
};

// The shorthand first: it would reset the column count after it.
const EPUB_ONE_COLUMN = 'columns:auto !important;column-count:1 !important;-webkit-column-count:1 !important;' +
  'column-gap:0 !important;column-width:auto !important;overflow-x:hidden !important;';

function getEpubThemeColors() {
  const theme = document.documentElement.getAttribute('data-theme') || 'light';
  return EPUB_THEMES[theme] || EPUB_THEMES.light;
}

// A family name as a CSS string: quotes and backslashes escaped, nothing
// that could close the declaration.
function _epubFontFamily() {
  const family = String(state.fontFamily || 'Lora').replace(/[\\"]/g, '\\$&').replace(/[\r\n;{}<>]/g, ' ');
  return `"${family}", Georgia, "Times New Roman", serif`;
}

function _epubNumber(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

function buildEpubCSS(colors) {
  const c = colors || getEpubThemeColors();
  const fontSize = _epubNumber(state.fontSize, 17);
  const lineHeight = _epubNumber(state.lineHeight, 1.7);
  const maxWidth = _epubNumber(state.maxWidth, 680);
  return [
    `html, body { color: ${c.ink} !important; background-color: ${c.paper} !important; background: ${c.paper} !important;` +
      ' columns: auto !important; column-count: 1 !important; -webkit-column-count: 1 !important;' +
      ' column-gap: 0 !important; column-width: auto !important; overflow-x: hidden !important; }',
    `body { font-family: ${_epubFontFamily()} !important; font-size: ${fontSize}px !important;` +
      ` line-height: ${lineHeight} !important; padding: 24px 32px !important; max-width: ${maxWidth}px !important;` +
      ' margin: 0 auto !important; -webkit-font-smoothing: antialiased !important;' +
      ' column-count: 1 !important; -webkit-column-count: 1 !important; overflow-wrap: break-word !important;' +
      ' word-break: break-word !important; }',
    '* { color: inherit !important; background-color: transparent !important; }',
    'html, body, div, article, section, main, aside, header, footer, nav, p, li, td, th, blockquote, pre, code, span' +
      ` { color: ${c.ink} !important; }`,
    `h1, h2, h3, h4, h5, h6 { color: ${c.ink} !important; font-style: italic !important; margin: 1.2em 0 0.4em !important; }`,
    `a { color: ${c.ink2} !important; text-decoration: underline !important; }`,
    // No height limit of its own: ReadiumCSS caps pictures at a share of
    // the frame's height, which the renderer sizes to the picture itself.
    'img { max-width: 100% !important; height: auto !important; max-height: none !important;' +
      ' background: transparent !important; }',
    'p { margin: 0 0 0.8em !important; }',
    '::selection { background: rgba(184, 134, 11, 0.3) !important; }',
  ].join('\n');
}

function _epubAppendInline(el, css) {
  try {
    el.style.cssText += ';' + css;
  } catch {
    // An element that refuses a style keeps its own.
  }
}

function forceEpubSingleColumn() {
  const container = document.getElementById('epub-container');
  if (!container) return;
  const targets = new Set([container]);
  for (const el of container.querySelectorAll('div')) {
    if (/epub|view|layout|spread|page/.test(String(el.className || ''))) targets.add(el);
  }
  for (const child of container.children) {
    targets.add(child);
    for (const grand of child.children) targets.add(grand);
  }
  for (const el of targets) _epubAppendInline(el, EPUB_ONE_COLUMN);
  noteEpubWritingMode(container);
  const w = container.clientWidth;
  if (w <= 0) return;
  for (const frame of container.querySelectorAll('iframe')) {
    try {
      frame.style.setProperty('width', w + 'px', 'important');
      frame.style.setProperty('max-width', w + 'px', 'important');
      const root = frame.contentDocument && frame.contentDocument.documentElement;
      if (root) _epubAppendInline(root, EPUB_ONE_COLUMN);
    } catch {
      // A frame that is going away is passed over.
    }
  }
  // The renderer first sizes a vertical section's frame to its whole text
  // and, in a right-to-left book, scrolls the view to that frame's far end;
  // with the frame back to the view's width nothing is left to scroll
  // across, and a view left scrolled would show none of the section.
  for (const el of targets) if (el.scrollLeft) el.scrollLeft = 0;
  if (isFixedLayoutEpub()) centreFixedLayoutPage(container);
  else fitEpubSvgPictures(container);
}

// The section documents the renderer holds at the moment.
function epubLiveDocuments(rendition) {
  const out = [];
  try {
    const contents = rendition && typeof rendition.getContents === 'function' ? rendition.getContents() : [];
    for (const c of contents || []) if (c && c.document) out.push(c.document);
  } catch {
    // A renderer being torn down holds none.
  }
  return out;
}

function _epubStyleDocument(doc, css, colors) {
  const head = doc.head || doc.querySelector('head');
  if (!head) return;
  const root = doc.documentElement;
  root.style.setProperty('background-color', colors.paper, 'important');
  root.style.setProperty('color', colors.ink, 'important');
  const ns = root.namespaceURI || 'http://www.w3.org/1999/xhtml';
  let style = doc.getElementById('norva-theme');
  if (!style) {
    style = doc.createElementNS(ns, 'style');
    style.id = 'norva-theme';
    head.appendChild(style);
  }
  style.textContent = css;
  if (!head.querySelector('link[data-readium]')) {
    const names = ['before', 'default', 'after'];
    readiumCssUrls().forEach((href, i) => {
      const link = doc.createElementNS(ns, 'link');
      link.setAttribute('rel', 'stylesheet');
      link.setAttribute('href', href);
      link.setAttribute('data-readium', names[i]);
      head.appendChild(link);
    });
  }
  // The reader's sheet comes last: the ReadiumCSS sheets mark their own
  // body padding and width important too, and of two important rules the
  // later one wins.
  if (head.lastElementChild !== style) head.appendChild(style);
}

function applyEpubStyles(rendition) {
  if (!rendition || !rendition.themes) return;
  // A fixed-layout page is drawn to its own size and scaled whole to the
  // view: the reflowing sheets would set it in a padded column instead.
  if (isFixedLayoutEpub()) {
    forceEpubSingleColumn();
    return;
  }
  const colors = getEpubThemeColors();
  const css = buildEpubCSS(colors);
  try {
    // As style text: the registry would take a plain string for an address.
    rendition.themes.registerCss('default', css);
    rendition.themes.registerCss('norva', css);
    rendition.themes.select('norva');
  } catch {
    // The theme registry is a nicety; the sheet below does the work.
  }
  for (const doc of epubLiveDocuments(rendition)) {
    try {
      _epubStyleDocument(doc, css, colors);
    } catch {
      // A section that is unloading keeps the styles it had.
    }
  }
  forceEpubSingleColumn();
}
