// Where an EPUB's contents entries lead. A contents file names its targets
// relative to itself, and it may sit in a folder of its own (a navigation
// document "nav/nav.xhtml" naming "../xhtml/ch1.xhtml"), while the spine
// names its sections relative to the package; an entry is matched to the
// spine only once resolved from where the contents file stands.

const MSG_EPUB_NO_SECTION = 'This contents entry leads to no section of the book';

// The folder of the contents file the renderer reads (the navigation
// document, else the NCX), relative to the package, with its final "/".
function _epubContentsFolder(book) {
  const pkg = (book && book.packaging) || {};
  const file = String(pkg.navPath || pkg.ncxPath || '');
  return file.slice(0, file.lastIndexOf('/') + 1);
}

// The spine's sections by their address as written, the first of equals:
// a book's contents may have thousands of entries, and matching each against
// every section would cost seconds. An address with no exact match is still
// matched by suffix, as relocation matches it.
const _epubSpineIndexes = new WeakMap();
function _epubSpineIndex(book, items) {
  const known = _epubSpineIndexes.get(book);
  if (known && known.items === items && known.size === items.length) return known.index;
  const index = new Map();
  items.forEach((item, i) => {
    const key = _epubHrefKey(item && item.href);
    if (key && !index.has(key)) index.set(key, i);
  });
  if (book && typeof book === 'object') _epubSpineIndexes.set(book, { items, size: items.length, index });
  return index;
}

// A contents entry's target as the spine knows it: {index, href, fragment}
// of the spine section it names (its href as the spine writes it), or null
// when it names none (another place, the contents file itself, a file the
// book does not have).
function epubTocTarget(book, href) {
  const raw = String(href == null ? '' : href).trim();
  const cut = raw.indexOf('#');
  const file = cut >= 0 ? raw.slice(0, cut) : raw;
  const fragment = cut >= 0 ? raw.slice(cut + 1) : '';
  if (!file || /^[a-z][a-z0-9+.-]*:/i.test(file)) return null;
  const path = file.startsWith('/') ? file : epubEntryPath(_epubContentsFolder(book) + file);
  const items = epubSpineItems(book);
  const exact = _epubSpineIndex(book, items).get(_epubHrefKey(path));
  const index = exact !== undefined ? exact : findEpubHref(items, path);
  if (index < 0 || !items[index].href) return null;
  return { index, href: items[index].href, fragment };
}

// The entry's own address once resolved: the section's href and the
// fragment, or the href as written when it names no section.
function epubTocAddress(target, href) {
  if (!target) return String(href);
  return target.fragment ? target.href + '#' + target.fragment : target.href;
}

function _epubFragmentElement(doc, fragment) {
  let id = fragment;
  try {
    id = decodeURIComponent(fragment);
  } catch {
    // Kept as written.
  }
  return doc.getElementById(id) || (doc.getElementsByName ? doc.getElementsByName(id)[0] : null) || null;
}

// The renderer scrolls a box of its own, which the reader's styles let grow
// to the section's full height: what scrolls is `epub-container`. So the
// target is brought to the top of that container here: the element the
// fragment names, or the section's start. The section settles after it is
// shown (the reader's sheets, fonts, pictures), and the renderer sizes its
// frame to it each time, so the target is placed again whenever the frame
// changes size, for a few seconds and until the reader scrolls.
const EPUB_TARGET_SETTLE_MS = 3000;

function scrollEpubToTarget(rendition, fragment) {
  const container = document.getElementById('epub-container');
  if (!container) return;
  let placedAt = null;
  const place = () => {
    const docs = epubLiveDocuments(rendition);
    for (const doc of docs) {
      const frame = doc.defaultView && doc.defaultView.frameElement;
      const el = fragment ? _epubFragmentElement(doc, fragment) : null;
      if (!frame || (fragment && !el && docs.length > 1)) continue;
      const top = frame.getBoundingClientRect().top + (el ? el.getBoundingClientRect().top : 0);
      container.scrollTop += top - container.getBoundingClientRect().top;
      placedAt = container.scrollTop;
      return frame;
    }
    return null;
  };
  const frame = place();
  if (!frame || typeof ResizeObserver !== 'function') return;
  const observer = new ResizeObserver(() => {
    if (container.scrollTop === placedAt) place();
    else observer.disconnect();
  });
  observer.observe(frame);
  setTimeout(() => observer.disconnect(), EPUB_TARGET_SETTLE_MS);
}

// A click on a contents entry: its section, at its target, or a notice
// when it leads nowhere. Answers whether it leads somewhere.
function showEpubTocEntry(rendition, target) {
  if (!target) {
    notify(MSG_EPUB_NO_SECTION);
    return false;
  }
  const failed = (err) => console.warn('[epub] display failed:', err);
  try {
    Promise.resolve(rendition.display(epubTocAddress(target))).then(
      () => { if (state.epubRendition === rendition) scrollEpubToTarget(rendition, target.fragment); },
      failed,
    );
  } catch (err) {
    failed(err);
  }
  return true;
}
