// A book's sections are shown in frames of the page, so nothing in them may
// run or reach the network: before a section's markup reaches its frame,
// active elements and handlers go, links with a script scheme lose it, and
// a content-security policy opens the head, allowing only the book's own
// in-memory resources and the app's origin. The page's own listeners on the
// section documents are not the book's code and keep working.
//
// Also here: how section addresses are matched, shared by every part of the
// reader that looks a section up by its href.

const EPUB_DROPPED_ELEMENTS = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'portal']);
// SVG animation can set any attribute, a link's target among them.
const EPUB_ANIMATION_ELEMENTS = new Set(['animate', 'set', 'animatemotion', 'animatetransform', 'animatecolor']);
const EPUB_SCRIPT_SCHEMES = ['javascript:', 'vbscript:', 'livescript:'];
const EPUB_NAMED_REFS = { colon: ':', tab: '\t', newline: '\n', nbsp: ' ', amp: '&', lpar: '(', rpar: ')' };
// Characters an address may carry unseen; they do not stop a scheme.
const EPUB_INVISIBLE = new Set([0xad, 0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x2028, 0x2029, 0x2060, 0xfeff]);
const _EPUB_XHTML_NS = 'http://www.w3.org/1999/xhtml';

// Where the reader's ReadiumCSS style sheets are served from: the app's own
// origin unless the setting names another address.
const READIUM_CSS_BASE_KEY = 'norva_readium_css_base';
const READIUM_CSS_BASE = '/readium/';
const READIUM_CSS_FILES = ['ReadiumCSS-before.css', 'ReadiumCSS-default.css', 'ReadiumCSS-after.css'];

function _epubReadiumBase() {
  let base = READIUM_CSS_BASE;
  try {
    base = localStorage.getItem(READIUM_CSS_BASE_KEY) || READIUM_CSS_BASE;
  } catch {
    // Storage refused: the built-in address.
  }
  try {
    return new URL(base.endsWith('/') ? base : base + '/', window.location.href);
  } catch {
    return new URL(READIUM_CSS_BASE, window.location.href);
  }
}

// The three style sheet addresses, in their linking order.
function readiumCssUrls() {
  const base = _epubReadiumBase();
  return READIUM_CSS_FILES.map((f) => new URL(f, base).href);
}

// A source expression for the app's origin; an opaque origin has none.
function _epubOriginSource(url) {
  const origin = url.origin;
  return origin && origin !== 'null' ? origin : url.protocol + '//' + url.host;
}

function epubSectionPolicy() {
  const own = _epubOriginSource(new URL(window.location.href));
  const sheets = _epubOriginSource(_epubReadiumBase());
  const styleFrom = sheets === own ? own : own + ' ' + sheets;
  return `default-src 'self' blob: data: ${own}; style-src 'self' blob: data: 'unsafe-inline' ${styleFrom}; ` +
    'script-src \'none\'; object-src \'none\'; base-uri \'none\'; form-action \'none\'';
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

function _epubCleanAttributes(el) {
  for (const attr of Array.from(el.attributes)) {
    const name = attr.name.toLowerCase();
    const local = name.includes(':') ? name.slice(name.indexOf(':') + 1) : name;
    if (local.startsWith('on') || name === 'srcdoc' || name === 'formaction' || isScriptSchemeValue(attr.value)) {
      el.removeAttributeNode(attr);
    }
  }
}

function _epubInsertPolicy(doc) {
  const root = doc.documentElement;
  if (!root) return;
  const ns = root.namespaceURI || _EPUB_XHTML_NS;
  let head = doc.querySelector('head') || Array.from(root.children).find((c) => _epubLocalName(c) === 'head');
  if (!head) {
    if (_epubLocalName(root) !== 'html') return;
    head = doc.createElementNS(ns, 'head');
    root.insertBefore(head, root.firstChild);
  }
  const meta = doc.createElementNS(ns, 'meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', epubSectionPolicy());
  head.insertBefore(meta, head.firstChild);
}

// Cleans a section's parsed document in place, before it is serialised
// into its frame (and before its text is read).
function cleanEpubSection(doc) {
  if (!doc || !doc.documentElement) return doc;
  const all = Array.from(doc.getElementsByTagName('*'));
  for (const el of all) {
    if (!el.isConnected && el !== doc.documentElement) continue;
    const name = _epubLocalName(el);
    if (EPUB_DROPPED_ELEMENTS.has(name) || _epubIsRefresh(el) ||
        (EPUB_ANIMATION_ELEMENTS.has(name) && _epubAnimatesLinkOrHandler(el))) {
      el.remove();
      continue;
    }
    _epubCleanAttributes(el);
  }
  _epubInsertPolicy(doc);
  return doc;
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
