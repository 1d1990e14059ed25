// A book's sections are shown in frames of the page, so nothing in them may
// run or reach the network: before a section's markup reaches its frame,
// active elements and handlers go, links with a script scheme lose it,
// addresses of other places go, and a content-security policy opens the
// head, allowing only the book's own in-memory resources and the app's
// origin. The page's own listeners on the section documents are not the
// book's code and keep working.
//
// The frame is handed the cleaned document as XHTML, and the markup it will
// parse is cleaned once more as that parse sees it: markup that one parser
// reads as inert and another as live (a comment inside a style element, a
// name with a colon, text before the head) never gets a second reading.
//
// Also here: how section addresses are matched, shared by every part of the
// reader that looks a section up by its href.

const EPUB_DROPPED_ELEMENTS = new Set([
  'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'portal', 'template', 'noscript',
]);
// SVG animation can set any attribute, a link's target among them.
const EPUB_ANIMATION_ELEMENTS = new Set(['animate', 'set', 'animatemotion', 'animatetransform', 'animatecolor']);
const EPUB_SCRIPT_SCHEMES = ['javascript:', 'vbscript:', 'livescript:'];
const EPUB_NAMED_REFS = { colon: ':', tab: '\t', newline: '\n', nbsp: ' ', amp: '&', lpar: '(', rpar: ')' };
// Characters an address may carry unseen; they do not stop a scheme.
const EPUB_INVISIBLE = new Set([0xad, 0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x2028, 0x2029, 0x2060, 0xfeff]);
const _EPUB_XHTML_NS = 'http://www.w3.org/1999/xhtml';

// Where the reader's ReadiumCSS style sheets are served from: the app's own
// origin unless the setting names another address.
const READIUM_CSS_BASE = '/readium/';
const READIUM_CSS_FILES = ['ReadiumCSS-before.css', 'ReadiumCSS-default.css', 'ReadiumCSS-after.css'];

function _epubReadiumBase() {
  const base = storedGet(STORED.readiumCssBase) || READIUM_CSS_BASE;
  try {
    return new URL(base.endsWith('/') ? base : base + '/', window.location.href);
  } catch {
    return new URL(READIUM_CSS_BASE, window.location.href);
  }
}

// Style sheets of a base outside the app's origin, fetched once (through
// the host, like every outside request) and kept as in-memory files: a
// section frame itself never loads from another place.
let _epubForeignSheets = { base: '', urls: [] };

function _epubSheetAddresses(base) {
  return READIUM_CSS_FILES.map((f) => new URL(f, base).href);
}

function _epubBaseIsOwn(base) {
  return _epubOriginSource(base) === _epubOriginSource(new URL(window.location.href));
}

async function prepareReadiumSheets() {
  const base = _epubReadiumBase();
  if (_epubBaseIsOwn(base) || _epubForeignSheets.base === base.href) return;
  const urls = [];
  try {
    for (const address of _epubSheetAddresses(base)) {
      const res = await fetch(address);
      if (!res.ok) throw new Error('HTTP ' + res.status);
      const css = neutraliseEpubCss(await res.text());
      urls.push(URL.createObjectURL(new Blob([css], { type: 'text/css' })));
    }
  } catch (err) {
    console.warn('[epub] style sheets not fetched:', err);
    for (const u of urls) URL.revokeObjectURL(u);
    urls.length = 0;
  }
  for (const u of _epubForeignSheets.urls) URL.revokeObjectURL(u);
  _epubForeignSheets = { base: base.href, urls };
}

// The three style sheet addresses, in their linking order (none while the
// sheets of another base could not be fetched).
function readiumCssUrls() {
  const base = _epubReadiumBase();
  if (_epubBaseIsOwn(base)) return _epubSheetAddresses(base);
  return _epubForeignSheets.base === base.href ? _epubForeignSheets.urls.slice() : [];
}

// A source expression for the app's origin; an opaque origin has none.
function _epubOriginSource(url) {
  const origin = url.origin;
  return origin && origin !== 'null' ? origin : url.protocol + '//' + url.host;
}

// Nothing but the app's origin and the book's own in-memory files; the
// style sheets of another base arrive as in-memory files too.
function epubSectionPolicy() {
  const own = _epubOriginSource(new URL(window.location.href));
  return `default-src 'self' blob: data: ${own}; style-src 'self' blob: data: 'unsafe-inline' ${own}; ` +
    'script-src \'none\'; object-src \'none\'; frame-src \'none\'; base-uri \'none\'; form-action \'none\'';
}

// An attribute value as an engine reads its scheme: character references
// decoded, blanks and control characters gone, in lower case.
function normaliseEpubAttrValue(value) {
  let s = String(value == null ? '' : value);
  for (let i = 0; i < 3 && s.includes('&'); i++) {
    s = s.replace(/&#x([0-9a-f]+);?|&#(\d+);?|&([a-z]+);/gi, (ref, hex, dec, name) => {
      const code = hex ? parseInt(hex, 16) : dec ? parseInt(dec, 10) : null;
      if (code != null) return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
      const named = EPUB_NAMED_REFS[name.toLowerCase()];
      return named === undefined ? ref : named;
    });
  }
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (c <= 0x20 || (c >= 0x7f && c <= 0xa0) || EPUB_INVISIBLE.has(c)) continue;
    out += ch;
  }
  return out.toLowerCase();
}

function isScriptSchemeValue(value) {
  const v = normaliseEpubAttrValue(value);
  return EPUB_SCRIPT_SCHEMES.some((s) => v.startsWith(s)) || v.startsWith('data:text/html') ||
    v.startsWith('data:application/xhtml');
}

function _epubLocalName(el) {
  return String(el.localName || el.nodeName || '').toLowerCase();
}

function _epubIsRefresh(el) {
  return _epubLocalName(el) === 'meta' && normaliseEpubAttrValue(el.getAttribute('http-equiv')) === 'refresh';
}

function _epubAnimatesLinkOrHandler(el) {
  const target = normaliseEpubAttrValue(el.getAttribute('attributeName') || el.getAttribute('attributename'));
  return target === 'href' || target.endsWith(':href') || target.startsWith('on') ||
    ['to', 'from', 'values', 'by'].some((a) => isScriptSchemeValue(el.getAttribute(a)));
}

// Attribute names with a colon that an XML reading binds to a namespace of
// its own choosing; in a document the HTML parser read they are plain names.
const EPUB_KEPT_PREFIXED = new Set(['xml:lang', 'xml:space', 'xml:base']);

const _EPUB_XMLNS_NS = 'http://www.w3.org/2000/xmlns/';
// How many things the cleaning took away or rewrote since the count was
// last reset: a document shown that still needs any is not the one cleaned.
let _epubCleanChanges = 0;

function _epubCleanAttributes(el, htmlParsed) {
  for (const attr of Array.from(el.attributes)) {
    // A namespace declaration binds a prefix; it is never a handler.
    if (attr.namespaceURI === _EPUB_XMLNS_NS) continue;
    const name = attr.name.toLowerCase();
    const local = name.includes(':') ? name.slice(name.indexOf(':') + 1) : name;
    if (local.startsWith('on') || name === 'srcdoc' || name === 'formaction' || name === 'xml:base' ||
        isScriptSchemeValue(attr.value) || epubAttributeLoadsRemote(el, name, attr.value) ||
        (htmlParsed && !attr.namespaceURI && (name.startsWith('xmlns') ||
          (name.includes(':') && !EPUB_KEPT_PREFIXED.has(name))))) {
      el.removeAttributeNode(attr);
      _epubCleanChanges++;
    } else if (name === 'style') {
      const css = neutraliseEpubCss(attr.value);
      if (css !== attr.value) { attr.value = css; _epubCleanChanges++; }
    }
  }
}

// The root's own head (the one a browser takes for the document's head),
// made the root's first child when the section has none.
function _epubRootHead(doc) {
  const root = doc.documentElement;
  const ns = root.namespaceURI || _EPUB_XHTML_NS;
  let head = Array.from(root.children).find((c) => _epubLocalName(c) === 'head');
  if (!head) {
    head = doc.createElementNS(ns, 'head');
    root.insertBefore(head, root.firstChild);
  }
  return head;
}

function _epubIsPolicy(el) {
  return el && _epubLocalName(el) === 'meta' && el.getAttribute('content') === epubSectionPolicy() &&
    normaliseEpubAttrValue(el.getAttribute('http-equiv')) === 'content-security-policy';
}

// The policy goes first into the head, before anything that could load.
function _epubInsertPolicy(doc) {
  const root = doc.documentElement;
  if (!root || _epubLocalName(root) !== 'html') return;
  const head = _epubRootHead(doc);
  if (_epubIsPolicy(head.firstElementChild) && head.firstChild === head.firstElementChild) return;
  _epubCleanChanges++;
  const meta = doc.createElementNS(root.namespaceURI || _EPUB_XHTML_NS, 'meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', epubSectionPolicy());
  head.insertBefore(meta, head.firstChild);
}

// Processing instructions (a style sheet transform among them) and the
// document type, whose literals the serialiser does not escape.
function _epubDropDocumentNodes(doc) {
  for (const node of Array.from(doc.childNodes)) {
    if (node.nodeType === Node.PROCESSING_INSTRUCTION_NODE || node.nodeType === Node.DOCUMENT_TYPE_NODE) node.remove();
  }
  const walker = doc.createTreeWalker(doc, NodeFilter.SHOW_PROCESSING_INSTRUCTION);
  const found = [];
  while (walker.nextNode()) found.push(walker.currentNode);
  for (const pi of found) pi.remove();
  _epubCleanChanges += found.length;
}

// Cleans a section's parsed document in place, before it is serialised
// into its frame (and before its text is read).
function cleanEpubSection(doc) {
  if (!doc || !doc.documentElement) return doc;
  const htmlParsed = !(doc instanceof XMLDocument) && doc.contentType === 'text/html';
  _epubDropDocumentNodes(doc);
  const all = Array.from(doc.getElementsByTagName('*'));
  for (const el of all) {
    if (!el.isConnected && el !== doc.documentElement) continue;
    const name = _epubLocalName(el);
    if (EPUB_DROPPED_ELEMENTS.has(name) || _epubIsRefresh(el) ||
        (EPUB_ANIMATION_ELEMENTS.has(name) && _epubAnimatesLinkOrHandler(el))) {
      el.remove();
      _epubCleanChanges++;
      continue;
    }
    // An element whose name the HTML parser kept with a colon becomes, read
    // as XML, whatever its prefix is bound to: only its content stays.
    if (htmlParsed && name.includes(':') && el !== doc.documentElement) {
      el.replaceWith(...el.childNodes);
      _epubCleanChanges++;
      continue;
    }
    _epubCleanAttributes(el, htmlParsed);
    if (name === 'style') {
      const css = neutraliseEpubCss(el.textContent);
      if (css !== el.textContent) { el.textContent = css; _epubCleanChanges++; }
    }
  }
  _epubInsertPolicy(doc);
  return doc;
}

// --- the markup the frame parses ----------------------------------------------------

const EPUB_SECTION_TYPE = 'application/xhtml+xml';

function _epubParseError(doc) {
  return !doc || !doc.documentElement || doc.getElementsByTagName('parsererror').length > 0;
}

// A section that cannot be read back as the document it was cleaned as is
// shown as its text alone.
function _epubTextOnlySection(text) {
  const doc = document.implementation.createDocument(_EPUB_XHTML_NS, 'html', null);
  const root = doc.documentElement;
  root.appendChild(doc.createElementNS(_EPUB_XHTML_NS, 'head'));
  const body = doc.createElementNS(_EPUB_XHTML_NS, 'body');
  for (const para of String(text || '').split(/\n\s*\n/)) {
    if (!para.trim()) continue;
    const p = doc.createElementNS(_EPUB_XHTML_NS, 'p');
    p.textContent = para.trim();
    body.appendChild(p);
  }
  root.appendChild(body);
  _epubInsertPolicy(doc);
  return new XMLSerializer().serializeToString(doc);
}

// The markup a section frame is given: parsed as the frame will parse it,
// cleaned, and written again until a reading and a cleaning change nothing.
function sanitizeEpubMarkup(markup) {
  const parser = new DOMParser();
  const serializer = new XMLSerializer();
  let text = String(markup == null ? '' : markup);
  for (let round = 0; round < 3; round++) {
    const doc = parser.parseFromString(text, EPUB_SECTION_TYPE);
    if (_epubParseError(doc)) break;
    const cleaned = serializer.serializeToString(cleanEpubSection(doc));
    if (cleaned === text) return text;
    text = cleaned;
  }
  const loose = parser.parseFromString(String(markup == null ? '' : markup), 'text/html');
  return _epubTextOnlySection(loose.body ? loose.body.innerText || loose.body.textContent : '');
}

// The document a frame shows, checked once more as it stands: anything
// active found there (which the steps above exclude) empties the section.
function verifyEpubLiveDocument(doc) {
  if (!doc || !doc.documentElement) return true;
  _epubCleanChanges = 0;
  cleanEpubSection(doc);
  if (_epubCleanChanges === 0) return true;
  console.warn('[epub] a section held active content after cleaning; it is shown empty');
  if (doc.body) doc.body.replaceChildren();
  return false;
}

// --- section addresses ---------------------------------------------------------

function _epubHrefKey(href) {
  let s = String(href == null ? '' : href).split('#')[0];
  try {
    s = decodeURI(s);
  } catch {
    // Kept as written.
  }
  return s.replace(/^\/+/, '');
}

// How two section addresses match, without their fragments: 'exact', or
// 'suffix' when one is the other with folders in front (a path relative to
// the package folder against one from the archive root), or null. A suffix
// counts only at a "/": "11.xhtml" is not "1.xhtml".
function epubHrefMatch(a, b) {
  const x = _epubHrefKey(a);
  const y = _epubHrefKey(b);
  if (!x || !y) return null;
  if (x === y) return 'exact';
  if (x.endsWith('/' + y) || y.endsWith('/' + x)) return 'suffix';
  return null;
}

// The index of the item whose address matches href, an exact match before
// any suffix match; -1 when none does.
function findEpubHref(items, href, hrefOf = (item) => item && item.href) {
  let suffix = -1;
  const list = items || [];
  for (let i = 0; i < list.length; i++) {
    const m = epubHrefMatch(hrefOf(list[i]), href);
    if (m === 'exact') return i;
    if (m === 'suffix' && suffix < 0) suffix = i;
  }
  return suffix;
}
