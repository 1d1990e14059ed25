// The EPUB archive as the renderer reads it: each entry is inflated only
// when the book asks for it, never past the size its directory declares
// (nor past a limit for text), by a name that resolves inside the
// container; XML is read with its entity declarations defused.
//
// The renderer's own archive inflates an entry whole, trusts its names and
// leaves a failed read unanswered (the display then hangs until its time
// limit). So its reading methods are replaced on the book's archive before
// the archive is opened.

// Sections, packages and contents are parsed into documents; past this size
// a text entry is not a section a reader can read but an attack.
const EPUB_TEXT_ENTRY_MAX = 32 * 1024 * 1024;
const EPUB_XML_TYPES = new Set(['xml', 'opf', 'ncx', 'xhtml', 'html', 'htm', 'svg', 'smil']);
const EPUB_MIME = {
  xhtml: 'application/xhtml+xml', html: 'text/html', htm: 'text/html', xml: 'application/xml',
  opf: 'application/oebps-package+xml', ncx: 'application/x-dtbncx+xml', svg: 'image/svg+xml',
  css: 'text/css', jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif',
  webp: 'image/webp', ttf: 'font/ttf', otf: 'font/otf', woff: 'font/woff', woff2: 'font/woff2',
  mp3: 'audio/mpeg', mp4: 'video/mp4', smil: 'application/smil+xml',
};

class EpubEntryError extends Error {}

// A path inside the container: no leading "/", "." and empty steps gone,
// ".." taking back one step and never climbing out of the root.
function epubEntryPath(name) {
  const out = [];
  for (const step of String(name == null ? '' : name).replace(/\\/g, '/').split('/')) {
    if (step === '' || step === '.') continue;
    if (step === '..') out.pop();
    else out.push(step);
  }
  return out.join('/');
}

function _epubExtension(path) {
  const m = /\.([^./]+)$/.exec(path);
  return m ? m[1].toLowerCase() : '';
}

// The archive's entries by their resolved path. A name already in its
// resolved form wins over one that only resolves to it.
function _epubEntryIndex(zip) {
  const index = new Map();
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue;
    const path = epubEntryPath(entry.name);
    if (!path) continue;
    if (!index.has(path) || entry.name === path) index.set(path, entry);
  }
  return index;
}

function _epubRequestPath(url) {
  let path = String(url == null ? '' : url).split('#')[0].split('?')[0];
  try {
    path = decodeURIComponent(path);
  } catch {
    // A malformed escape names the entry as written.
  }
  return epubEntryPath(path);
}

// How one archive's entries are read, by the book's own archive and by any
// step that reads a few entries of a book (its cover): by a name resolved
// inside the container, refused when the directory marked the entry too
// large, inflated never past the size the directory declares (nor past
// `textCap`), and XML read with its entity declarations defused. `entries`
// is the directory readZipDirectory read from `bytes` (oversized entries
// marked); `zipOf` answers the JSZip archive once it is open.
function _epubEntryReader(bytes, entries, zipOf) {
  const declared = new Map();
  for (const e of entries) {
    const path = epubEntryPath(e.name);
    if (path && (!declared.has(path) || e.name === path)) declared.set(path, e);
  }
  let index = null;
  const entryFor = (url) => {
    const zip = zipOf();
    if (!zip) return null;
    if (!index) index = _epubEntryIndex(zip);
    return index.get(_epubRequestPath(url)) || null;
  };
  const decoder = new TextDecoder('utf-8');
  // Read as text by `decoder`, or else as bytes.
  const readOf = (entry, textCap, asText) => {
    const meta = declared.get(epubEntryPath(entry.name));
    if (meta && meta.tooLarge) return Promise.reject(new EpubEntryError(meta.tooLarge));
    let cap = ZIP_LIMITS.maxEntryBytes;
    if (meta && meta.size < cap) cap = meta.size;
    if (textCap && textCap < cap) cap = textCap;
    if (meta && meta.name === entry.name && canInflateZipEntryAt(meta)) {
      return asText ? zipEntryTextAt(bytes, meta, cap, decoder) : inflateZipEntryAt(bytes, meta, cap);
    }
    const read = inflateZipEntry(entry, Math.min(cap, zipEntryCap(entries, entry.name)));
    return asText ? read.then((u8) => decoder.decode(u8)) : read;
  };
  const bytesOf = (entry, textCap) => readOf(entry, textCap, false);
  const textOf = (entry) => readOf(entry, EPUB_TEXT_ENTRY_MAX, true).then((t) =>
    (EPUB_XML_TYPES.has(_epubExtension(entry.name)) ? xmlWithoutEntities(t, { keepDoctype: true }) : t));
  return { entryFor, bytesOf, textOf };
}

// Installs the guarded reading methods on an epub.js archive; `entries` is
// the directory readZipDirectory read from `bytes` (with oversized entries
// marked).
function guardEpubArchive(archive, entries, bytes) {
  const { entryFor, bytesOf, textOf } = _epubEntryReader(bytes, entries, () => archive.zip);
  const missing = (url) => Promise.reject(new EpubEntryError('File not found in the epub: ' + url));

  // Like the renderer's own, these answer nothing for a missing entry (its
  // style-sheet rewriting relies on that); request and createUrl reject.
  archive.getText = (url) => {
    const entry = entryFor(url);
    if (!entry) return undefined;
    const text = textOf(entry);
    // A style sheet that cannot be read is left out, and the book opens; one
    // that can never names another place to load from.
    if (_epubExtension(entry.name) === 'css') {
      return text.then(neutraliseEpubCss, (err) => { console.warn('[epub] style sheet left out:', err); return ''; });
    }
    return text;
  };
  archive.getBlob = (url, mimeType) => {
    const entry = entryFor(url);
    if (!entry) return undefined;
    const type = mimeType || EPUB_MIME[_epubExtension(entry.name)] || 'application/octet-stream';
    const textCap = type.startsWith('text/') || type.includes('xml') ? EPUB_TEXT_ENTRY_MAX : 0;
    return bytesOf(entry, textCap).then((u8) => new Blob([u8], { type }));
  };
  archive.getBase64 = (url, mimeType) => {
    const blob = archive.getBlob(url, mimeType);
    if (!blob) return undefined;
    return blob.then((b) => new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(b);
    }));
  };
  // Answers every request, a failed one with its error, which is also
  // handed to each of requestFailureWatchers: the renderer drops the
  // failure of the section it was to show, and more than one display may be
  // waiting on its section at a time.
  archive.requestFailureWatchers = new Set();
  archive.request = (url, type) => {
    const kind = type || _epubExtension(_epubRequestPath(url));
    const read = kind === 'blob' ? archive.getBlob(url) : archive.getText(url);
    return (read || missing(url)).then((r) => archive.handleResponse(r, kind), (err) => {
      for (const watch of [...archive.requestFailureWatchers]) watch(err, _epubRequestPath(url));
      throw err;
    });
  };
  archive.createUrl = (url, options) => {
    if (url in archive.urlCache) return Promise.resolve(archive.urlCache[url]);
    const base64 = options && options.base64;
    const read = base64 ? archive.getBase64(url) : archive.getBlob(url);
    if (!read) return missing(url);
    const made = base64 ? read : read.then((blob) => URL.createObjectURL(blob));
    return made.then((address) => {
      archive.urlCache[url] = address;
      return address;
    });
  };
  // The renderer lets go of its addresses by the book's paths; the cache
  // holds the blob addresses themselves.
  archive.destroy = () => {
    for (const address of Object.values(archive.urlCache)) {
      if (String(address).startsWith('blob:')) URL.revokeObjectURL(address);
    }
    archive.zip = undefined;
    archive.urlCache = {};
  };
}

// A navigation document that cannot be read (missing, damaged, refused)
// leaves the renderer with no contents and no page list, and its every
// relocation then fails on the missing list. The book's older contents file
// is read instead when it has one; failing that, the book reads on without
// contents, given the empty ones of a book that has no navigation document.
function _epubNavigationOrNone(book) {
  const load = book.loadNavigation.bind(book);
  const none = { toc: undefined, navPath: undefined, ncxPath: undefined };
  book.loadNavigation = (packaging) => load(packaging).catch((err) => {
    console.warn('[epub] contents not read:', err);
    const older = packaging && packaging.navPath && packaging.ncxPath
      ? load({ ...packaging, toc: undefined, navPath: undefined }) : Promise.reject(err);
    return older.catch(() => load({ ...packaging, ...none }));
  });
}

// A new epub.js book reading the given bytes through the guarded archive.
// Answers {book, opened}: opened settles when the package has been read.
function openGuardedEpub(bytes) {
  const u8 = asByteView(bytes);
  const entries = readZipDirectory(u8, ZIP_LIMITS, 'mark');
  const book = window.ePub();
  _epubNavigationOrNone(book);
  const opened = book.open(u8.buffer.slice(u8.byteOffset, u8.byteOffset + u8.byteLength), 'binary');
  guardEpubArchive(book.archive, entries, u8);
  return { book, opened };
}

// An EPUB's entries for a step that reads a few of them without the renderer
// (the cover of a first save): the same directory check, names and caps as
// the open book's own archive, so no entry reaches such a step unguarded.
// Answers {entries, has(name), bytes(name), text(name)}, `entries` being the
// directory as readZipDirectory read it.
async function openEpubEntries(bytes) {
  const u8 = asByteView(bytes);
  const { zip, entries } = await openGuardedZip(u8, { oversizedEntries: 'mark' });
  const reader = _epubEntryReader(u8, entries, () => zip);
  const need = (name) => {
    const entry = reader.entryFor(name);
    if (!entry) throw new EpubEntryError('File not found in the epub: ' + name);
    return entry;
  };
  return {
    entries,
    has: (name) => reader.entryFor(name) !== null,
    bytes: async (name) => reader.bytesOf(need(name), 0),
    text: async (name) => reader.textOf(need(name)),
  };
}
