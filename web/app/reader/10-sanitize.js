// HTML taken from a book is untrusted: it is cut down to an allow-list of
// reading markup on the parsed DOM before it enters the page, and links in
// it never navigate the web view.

const BOOK_HTML_TAGS = [
  'a', 'abbr', 'b', 'bdi', 'bdo', 'big', 'blockquote', 'br', 'caption', 'center', 'cite', 'code',
  'col', 'colgroup', 'dd', 'del', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2',
  'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp',
  'rt', 'ruby', 's', 'samp', 'small', 'span', 'strike', 'strong', 'sub', 'sup', 'table', 'tbody',
  'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'tt', 'u', 'ul', 'var', 'wbr',
  'article', 'aside', 'footer', 'header', 'section', 'main', 'nav',
];

// No class or style: they would let a book dress itself as the reader's own
// controls. Ids (and the names old books give their anchors) stay only with
// a prefix of the book's own, so they never clobber the page's globals or
// look-ups, and "#" links inside the book lead to them.
const BOOK_HTML_PLAIN_ATTRS = ['colspan', 'rowspan', 'scope', 'start', 'reversed', 'lang', 'dir', 'id', 'name'];
const BOOK_HTML_ATTRS = ['href', 'src', 'alt', 'title', ...BOOK_HTML_PLAIN_ATTRS];

// Elements whose content is no reading text either; the rest of the
// disallowed elements give up their tags and keep their text.
const BOOK_HTML_DROP_WITH_CONTENT = [
  'object', 'embed', 'applet', 'frame', 'frameset', 'base', 'meta', 'link', 'button', 'select',
  'textarea', 'audio', 'video', 'canvas', 'map',
];

const BOOK_LINK_PROTOCOLS = ['http:', 'https:', 'mailto:'];

let _sanitizeBookPurifier = null;
// The prefix of the ids of the book being sanitised; each sanitised piece of
// HTML gets its own.
let _sanitizeIdPrefix = 'book0-';
let _sanitizeIdSerial = 0;

function _sanitizeIsInBookTarget(value) {
  return typeof value === 'string' && value.startsWith('#');
}

// The address as the browser would follow it (tabs, line breaks and leading
// blanks removed by the URL parser), or null when it is not absolute.
function _sanitizeAbsoluteUrl(value) {
  try {
    return new URL(value);
  } catch (_) {
    return null;
  }
}

function _sanitizeIsBookImageSrc(value) {
  const url = _sanitizeAbsoluteUrl(value);
  if (!url) return false;
  if (url.protocol === 'blob:') return true;
  return url.protocol === 'data:' && url.href.slice(5, 11).toLowerCase() === 'image/';
}

function _sanitizePurifierInstance() {
  if (_sanitizeBookPurifier) return _sanitizeBookPurifier;
  if (typeof window.DOMPurify !== 'function') throw new Error('The HTML sanitiser is not available');
  // A private instance, so these hooks never reach other users of the library.
  const purify = window.DOMPurify(window);
  // Prefixed before the sanitiser judges them, so a book's id "title" is
  // kept as the harmless "book1-title".
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName;
    if (name === 'id' || name === 'name') {
      data.attrValue = data.attrValue ? _sanitizeIdPrefix + data.attrValue : '';
    } else if (name === 'href' && _sanitizeIsInBookTarget(data.attrValue)) {
      data.attrValue = '#' + _sanitizeIdPrefix + data.attrValue.slice(1);
    }
  });
  purify.addHook('afterSanitizeAttributes', (node) => {
    const tag = node.nodeName.toLowerCase();
    // An anchor's name is its id.
    if (node.hasAttribute('name')) {
      if (tag === 'a' && !node.hasAttribute('id')) node.setAttribute('id', node.getAttribute('name'));
      node.removeAttribute('name');
    }
    if (tag === 'a') {
      const href = node.getAttribute('href');
      const url = href != null ? _sanitizeAbsoluteUrl(href) : null;
      if (url && BOOK_LINK_PROTOCOLS.includes(url.protocol)) {
        node.setAttribute('rel', 'noopener noreferrer');
      } else if (!(_sanitizeIsInBookTarget(href) && href.length > 1)) {
        node.removeAttribute('href');
      }
    } else if (tag === 'img') {
      if (!_sanitizeIsBookImageSrc(node.getAttribute('src') || '')) node.remove();
    } else {
      node.removeAttribute('href');
      node.removeAttribute('src');
    }
  });
  _sanitizeBookPurifier = purify;
  return purify;
}

// Book HTML reduced to reading markup: text, headings, lists, tables,
// emphasis, links to http(s) and mail addresses and to "#" targets in the
// book (ids prefixed as the book's own), and images from data:image or blob:
// addresses. Fails rather than pass HTML through unchecked when the
// sanitiser is missing.
// opts.continued: the HTML is the next part of the book sanitised last: its
// ids share that book's prefix, and it is read as the middle of a body is
// (at the start of a document, elements such as noscript or style would be
// read as the head's).
// opts.dom: answers the sanitised body element of a document of its own
// (null for none) instead of its HTML, for a caller that would parse the
// HTML again.
function sanitizeBookHtml(html, opts) {
  const purify = _sanitizePurifierInstance();
  const continued = Boolean(opts && opts.continued);
  if (!continued) _sanitizeIdPrefix = `book${++_sanitizeIdSerial}-`;
  return purify.sanitize(String(html ?? ''), {
    RETURN_DOM: Boolean(opts && opts.dom),
    FORCE_BODY: continued,
    ALLOWED_TAGS: BOOK_HTML_TAGS,
    ALLOWED_ATTR: BOOK_HTML_ATTRS,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    // Every attribute not marked as plain is checked as an address, so the
    // address rule is strict and the plain attributes are named.
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|data:image\/|blob:|#)/i,
    ADD_URI_SAFE_ATTR: BOOK_HTML_PLAIN_ATTRS,
    ADD_FORBID_CONTENTS: BOOK_HTML_DROP_WITH_CONTENT,
    KEEP_CONTENT: true,
  });
}

const _sanitizeWiredContainers = new WeakSet();

// The system browser opens the address: through the page's opener where
// there is one, else straight through the host's.
function _sanitizeOpenOutside(href) {
  if (inPage('openExternalUrl')) {
    callByName('links', 'openExternalUrl', href);
  } else if (IS_NATIVE) {
    Promise.resolve().then(() => window.NorvaNative.openUrl(href))
      .catch((err) => notify('Could not open link: ' + sanitizeErrMsg(errorMessage(err))));
  }
}

// A "#" link of the book scrolls its target into view, when the target is
// in the book shown; the web view's own navigation to a fragment is not used.
function _sanitizeScrollToTarget(container, fragment) {
  let id = fragment;
  try { id = decodeURIComponent(fragment); } catch (_) { /* the fragment as written */ }
  const target = container.querySelector(`[id="${CSS.escape(id)}"]`) ||
    (id !== fragment ? container.querySelector(`[id="${CSS.escape(fragment)}"]`) : null);
  if (target) target.scrollIntoView({ block: 'start' });
}

// Clicks on links inside book content never navigate the web view; web
// addresses open in the system browser when that is available.
function wireBookLinks(container) {
  if (!container || _sanitizeWiredContainers.has(container)) return;
  _sanitizeWiredContainers.add(container);
  const linkOf = (e) => {
    const el = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const a = el && el.closest('a[href]');
    return a && container.contains(a) ? a : null;
  };
  container.addEventListener('click', (e) => {
    const a = linkOf(e);
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute('href');
    if (_sanitizeIsInBookTarget(href)) {
      _sanitizeScrollToTarget(container, href.slice(1));
      return;
    }
    const url = _sanitizeAbsoluteUrl(href);
    if (url && (url.protocol === 'http:' || url.protocol === 'https:')) _sanitizeOpenOutside(url.href);
  });
  // A middle click would open the address in a new web view of its own.
  container.addEventListener('auxclick', (e) => {
    if (linkOf(e)) e.preventDefault();
  });
}
