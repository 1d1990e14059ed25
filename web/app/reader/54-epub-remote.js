// A book is read, never a way to reach the network: an address inside a
// book that names another place (a tracking pixel, a font or style sheet on
// a server) is dropped before the book's markup or style sheets are shown.
// The book's own files, which the renderer hands out as blob: addresses, and
// inline data stay. Links the reader follows (a, area) are not loads and keep
// their targets.

// Attributes through which an element loads something by itself.
const EPUB_LOADING_ATTRIBUTES = new Set([
  'src', 'srcset', 'href', 'poster', 'data', 'background', 'lowsrc', 'dynsrc', 'ping', 'action',
  'formaction', 'manifest', 'icon', 'codebase', 'archive', 'imagesrcset',
]);
// Elements whose href is a destination for the reader, not a load.
const EPUB_LINK_ELEMENTS = new Set(['a', 'area']);
const EPUB_OWN_SCHEMES = new Set(['blob', 'data']);
// Stands in for a dropped address in a style sheet: an empty address,
// which loads nothing.
const EPUB_NO_ADDRESS = '';

function _epubOwnPrefix() {
  const here = new URL(window.location.href);
  return (here.protocol + '//' + here.host + '/').toLowerCase();
}

// Whether an address (as an attribute or a style sheet gives it) names a
// place outside the book and the app: a scheme other than blob: or data:
// that is not the app's own origin, or a scheme-relative "//host". A
// relative path resolves inside the book.
function isRemoteEpubAddress(value) {
  const v = normaliseEpubAttrValue(value).replace(/\\/g, '/');
  if (!v) return false;
  if (v.startsWith('//')) return true;
  const m = /^([a-z][a-z0-9+.-]*):/.exec(v);
  if (!m || EPUB_OWN_SCHEMES.has(m[1])) return false;
  return !v.startsWith(_epubOwnPrefix());
}

function _epubSrcsetRemote(value) {
  return String(value).split(',').some((part) => isRemoteEpubAddress(part.trim().split(/\s+/)[0] || ''));
}

// Whether an element's attribute makes it load from outside the book.
function epubAttributeLoadsRemote(el, name, value) {
  const lower = name.toLowerCase();
  if (!EPUB_LOADING_ATTRIBUTES.has(lower) && !(lower.endsWith(':href'))) return false;
  if ((lower === 'href' || lower.endsWith(':href')) && EPUB_LINK_ELEMENTS.has(_epubLocalName(el))) return false;
  if (lower === 'ping') return true;
  if (lower.endsWith('srcset')) return _epubSrcsetRemote(value);
  return isRemoteEpubAddress(value);
}

// CSS escapes undone, as the style engine reads an address.
function _epubCssUnescape(s) {
  return s.replace(/\\([0-9a-f]{1,6})\s?|\\(.)/gi, (all, hex, ch) => {
    if (hex) {
      const code = parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    }
    return ch;
  });
}

// Quoted addresses are caught as strings; an unquoted url(…) ends at its
// parenthesis or a blank. Neither pattern looks past a line's end, so a
// sheet of unclosed tokens costs no more than its length.
function _epubCssDropRemote(text) {
  const remote = (raw) => isRemoteEpubAddress(_epubCssUnescape(raw));
  return text
    .replace(/url\(\s*((?:\\.|[^\\)"'\s])*)\s*\)/gi, (all, inner) => (remote(inner) ? `url(${EPUB_NO_ADDRESS})` : all))
    .replace(/(["'])((?:\\.|(?!\1)[^\n\\])*)\1/g, (all, q, inner) => (remote(inner) ? `${q}${EPUB_NO_ADDRESS}${q}` : all));
}

// A style sheet with every address that names another place replaced by
// one that names nothing: url(…) tokens, @import strings and the strings
// of image-set() alike (any quoted string that reads as an outside address).
// A sheet that still names one once its escapes are undone (an escaped
// "url" hides from the pattern) is a sheet written to hide it: it goes.
function neutraliseEpubCss(css) {
  const text = String(css == null ? '' : css);
  if (!/[:/\\]/.test(text)) return text;
  const out = _epubCssDropRemote(text);
  if (!out.includes('\\')) return out;
  const plain = _epubCssUnescape(out);
  return _epubCssDropRemote(plain) === plain ? out : '';
}
