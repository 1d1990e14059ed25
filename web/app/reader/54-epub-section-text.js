// A section's text read straight from its markup, without parsing it into a
// document: a book of thousands of sections otherwise builds (and leaves
// for the collector) a document per section just to read its text, which
// is most of the memory and a long pause after such a book opens.
//
// Only markup whose text is certain is read this way: well-formed XML
// (every tag closed in order, attributes quoted and not repeated, prefixes
// bound) with only the XML's own entity names, no CDATA, no internal DTD,
// one body, and nothing inside the body that the cleaning removes or
// rewrites. Anything else answers null and the section is read as a
// document, as before. The text is the body's text as the document would
// give it, before its white space is folded.

const _EPUB_NAME = '[A-Za-z_][-A-Za-z0-9_.]*(?::[A-Za-z_][-A-Za-z0-9_.]*)?';
const _EPUB_ATTR = `[ \\t\\r\\n]+${_EPUB_NAME}[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:"[^"<]*"|'[^'<]*')`;
const _EPUB_OPEN_TAG = new RegExp(`<(${_EPUB_NAME})((?:${_EPUB_ATTR})*)[ \\t\\r\\n]*(/?)>`, 'y');
const _EPUB_ATTR_EACH = new RegExp(`(${_EPUB_NAME})[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:"([^"<]*)"|'([^'<]*)')`, 'g');
const _EPUB_XML_REFS = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
const _EPUB_REF = /&(?:#x([0-9A-Fa-f]+)|#([0-9]+)|([A-Za-z_][-A-Za-z0-9_.]*));/g;
// Characters XML refuses: the parser would answer an error document.
// eslint-disable-next-line no-control-regex -- these are the characters looked for
const _EPUB_NOT_XML_CHARS = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/;
const _EPUB_XHTML = 'http://www.w3.org/1999/xhtml';
// Inside the body, these are removed or rewritten by the cleaning (or, as
// a meta, may be): their sections are read as documents.
const _EPUB_TEXT_REFUSED = new Set([...EPUB_DROPPED_ELEMENTS, ...EPUB_ANIMATION_ELEMENTS, 'style', 'meta']);

function _epubValidXmlCode(c) {
  return c === 0x9 || c === 0xa || c === 0xd || (c >= 0x20 && c <= 0xd7ff) ||
    (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// Character data with its references read, or null where the parser would
// stop or would need the document's type to know a name.
function _epubXmlChars(raw) {
  if (!raw.includes('&')) return raw;
  let bad = false;
  let refs = 0;
  const out = raw.replace(_EPUB_REF, (m, hex, dec, name) => {
    refs++;
    if (name !== undefined) {
      if (!(name in _EPUB_XML_REFS)) bad = true;
      return _EPUB_XML_REFS[name] || '';
    }
    const code = hex !== undefined ? parseInt(hex, 16) : parseInt(dec, 10);
    if (!_epubValidXmlCode(code)) { bad = true; return ''; }
    return String.fromCodePoint(code);
  });
  // Every ampersand begins a reference the parser reads.
  return bad || raw.split('&').length - 1 !== refs ? null : out;
}

// Whether this engine's rendered text of an element out of any window gives
// a line break for a br (WebKit does, Chromium does not): the text read
// here follows the engine's own.
let _epubBrBreaks = null;
function _epubBrGivesBreak() {
  if (_epubBrBreaks === null) {
    const doc = new DOMParser().parseFromString(`<html xmlns="${_EPUB_XHTML}"><body>a<br/>b</body></html>`, 'application/xhtml+xml');
    _epubBrBreaks = !!doc.body && _epubPlainText(doc.body) === 'a b';
  }
  return _epubBrBreaks;
}

// The namespaces a start tag declares, on top of its parent's; null when a
// declaration is one the parser refuses. A tag without attributes (most of
// them) costs nothing here: a book of thousands of sections reads hundreds
// of thousands of tags, and the collector frees what each leaves late.
function _epubTagScope(attrs, parent) {
  if (!attrs) return parent;
  let scope = parent;
  let names = null;
  _EPUB_ATTR_EACH.lastIndex = 0;
  let m;
  while ((m = _EPUB_ATTR_EACH.exec(attrs)) !== null) {
    const name = m[1];
    const value = _epubXmlChars(m[2] !== undefined ? m[2] : m[3]);
    if (value === null) return null;
    if (!names) names = [name];
    else if (names.includes(name)) return null;
    else names.push(name);
    if (name === 'xmlns' || name.startsWith('xmlns:')) {
      if (name !== 'xmlns' && !value) return null;
      if (scope === parent) scope = Object.create(parent);
      scope[name === 'xmlns' ? '' : name.slice(6)] = value;
    }
  }
  for (const name of names || []) {
    const colon = name.indexOf(':');
    if (colon < 0) continue;
    const prefix = name.slice(0, colon);
    if (prefix !== 'xmlns' && prefix !== 'xml' && !scope[prefix]) return null;
  }
  return scope;
}

function _epubIsXmlSpace(c) {
  return c === 0x20 || c === 0x9 || c === 0xa || c === 0xd;
}

function _epubNamespaceOf(name, scope) {
  const colon = name.indexOf(':');
  if (colon < 0) return scope[''] || '';
  const prefix = name.slice(0, colon);
  return prefix === 'xml' ? 'http://www.w3.org/XML/1998/namespace' : scope[prefix] || null;
}

// The body's text of a section's markup (as the archive gives it), or null
// when the markup must be read as a document.
function epubSectionMarkupText(markup) {
  const s = String(markup == null ? '' : markup);
  if (_EPUB_NOT_XML_CHARS.test(s)) return null;
  // The open elements' names and the scopes around them, as two stacks: an
  // object for each would be one more thing per tag for the collector.
  const stack = [];
  const scopes = [];
  const out = [];
  let scope = { xml: 'http://www.w3.org/XML/1998/namespace' };
  let body = -1; // the depth of the open body, or -1
  let bodyXhtml = false;
  let bodies = 0;
  let rootDone = false;
  let i = 0;
  while (i < s.length) {
    const lt = s.indexOf('<', i);
    const end = lt < 0 ? s.length : lt;
    if (end > i) {
      const raw = s.slice(i, end);
      if (!stack.length) {
        if (/[^ \t\r\n]/.test(raw)) return null;
      } else {
        if (raw.includes(']]>')) return null;
        const text = _epubXmlChars(raw);
        if (text === null) return null;
        if (body >= 0) out.push(text);
      }
    }
    if (lt < 0) break;
    if (s.startsWith('<!--', lt)) {
      const e = s.indexOf('-->', lt + 4);
      if (e < 0 || s.slice(lt + 4, e).includes('--')) return null;
      i = e + 3;
    } else if (s.startsWith('<?', lt)) {
      const e = s.indexOf('?>', lt + 2);
      if (e < 0 || (lt > 0 && /^<\?xml[\s?]/i.test(s.slice(lt, lt + 6)))) return null;
      i = e + 2;
    } else if (s.startsWith('<!DOCTYPE', lt)) {
      const e = s.indexOf('>', lt);
      if (e < 0 || stack.length || rootDone || s.slice(lt, e).includes('[')) return null;
      i = e + 1;
    } else if (s[lt + 1] === '/') {
      // The end tag names the open element, then white space and ">".
      const top = stack.pop();
      if (top === undefined || !s.startsWith(top, lt + 2)) return null;
      let e = lt + 2 + top.length;
      while (_epubIsXmlSpace(s.charCodeAt(e))) e++;
      if (s.charCodeAt(e) !== 0x3e) return null;
      if (body === stack.length) body = -1;
      scope = scopes.pop();
      if (!stack.length) rootDone = true;
      i = e + 1;
    } else {
      _EPUB_OPEN_TAG.lastIndex = lt;
      const m = _EPUB_OPEN_TAG.exec(s);
      if (!m || rootDone) return null;
      const name = m[1];
      const tagScope = _epubTagScope(m[2], scope);
      if (!tagScope) return null;
      const ns = _epubNamespaceOf(name, tagScope);
      if (ns === null) return null;
      const local = name.slice(name.indexOf(':') + 1);
      const lower = local.toLowerCase();
      if (lower === 'body') {
        if (local !== 'body' || ++bodies > 1) return null;
        body = stack.length;
        bodyXhtml = ns === _EPUB_XHTML;
      } else if (body >= 0) {
        if (_EPUB_TEXT_REFUSED.has(lower)) return null;
        if (local === 'br' && ns === _EPUB_XHTML && bodyXhtml && _epubBrGivesBreak()) out.push('\n');
      }
      if (m[3]) {
        if (!stack.length) rootDone = true;
        if (body === stack.length) body = -1;
      } else {
        stack.push(name);
        scopes.push(scope);
        scope = tagScope;
      }
      i = _EPUB_OPEN_TAG.lastIndex;
    }
  }
  if (stack.length || !rootDone || bodies !== 1) return null;
  return out.join('');
}
