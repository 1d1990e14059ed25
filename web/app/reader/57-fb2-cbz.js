// FictionBook 2 books, read as text into the plain-text viewer, and comic
// archives (CBZ), shown one image per page.

// --- FictionBook 2 ------------------------------------------------------------------

const FB2_XML_DECLARATION_RE = /^\s*<\?xml[^>]*?encoding\s*=\s*["']([^"']+)["']/i;

function _fb2Document(arrayBuffer) {
  const head = bookHeadAscii(arrayBuffer, 1024);
  const declared = FB2_XML_DECLARATION_RE.exec(head);
  const xml = xmlWithoutEntities(decodeBookText(arrayBuffer, declared ? declared[1] : null));
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  // A document that is not well-formed keeps what was read before the
  // fault; the parser's own report is no part of the book.
  for (const el of Array.from(doc.getElementsByTagName('parsererror'))) el.remove();
  return doc;
}

// Runs of XML white space read as one blank; a no-break space is a letter
// of the text and stays.
function _fb2Line(el) {
  return (el.textContent || '').replace(/[ \t\n\r]+/g, ' ').replace(/^ | $/g, '');
}

// A title's paragraphs, one to a line.
function _fb2TitleText(title) {
  const lines = [];
  for (const child of title.children) {
    const line = _fb2Line(child);
    if (line) lines.push(line);
  }
  return lines.length ? lines.join('\n') : _fb2Line(title);
}

function _fb2BookTitle(doc) {
  const bookTitle = doc.getElementsByTagNameNS('*', 'book-title')[0];
  const t = bookTitle ? _fb2Line(bookTitle) : '';
  if (t) return t;
  for (const p of doc.getElementsByTagNameNS('*', 'p')) {
    if (p.parentElement && p.parentElement.localName === 'title') return _fb2Line(p);
  }
  return '';
}

// Elements that give one paragraph of text; verse lines give one line each.
const FB2_PARAGRAPHS = new Set(['p', 'subtitle', 'text-author']);
const FB2_SKIPPED = new Set(['binary', 'image', 'stylesheet']);

// What an element adds to the text when the walk leaves it.
function _fb2Close(el, out) {
  const tag = el.localName;
  if (tag === 'stanza' || tag === 'poem' || tag === 'table') out.push('\n');
  else if (tag === 'tr') out.push('\n');
}

// The text of one body in document order, walked without recursion.
function _fb2BodyText(body, out) {
  let node = body.firstElementChild;
  while (node) {
    const tag = node.localName;
    let down = false;
    if (tag === 'title') {
      const t = _fb2TitleText(node);
      if (t) out.push('\n', t, '\n\n');
    } else if (FB2_PARAGRAPHS.has(tag)) {
      const t = _fb2Line(node);
      if (t) out.push(t, '\n\n');
    } else if (tag === 'v') {
      const t = _fb2Line(node);
      if (t) out.push(t, '\n');
    } else if (tag === 'td' || tag === 'th') {
      out.push(_fb2Line(node), '\t');
    } else if (!FB2_SKIPPED.has(tag)) {
      down = node.firstElementChild !== null;
      if (!down) _fb2Close(node, out);
    }
    if (down) {
      node = node.firstElementChild;
      continue;
    }
    while (node !== body && !node.nextElementSibling) {
      node = node.parentElement;
      if (node !== body) _fb2Close(node, out);
    }
    node = node === body ? null : node.nextElementSibling;
  }
}

function extractFb2Text(doc) {
  const out = [];
  const title = _fb2BookTitle(doc);
  if (title) out.push(title, '\n\n');
  for (const body of doc.getElementsByTagNameNS('*', 'body')) {
    // A body inside another is read with it, once.
    if (body.parentElement && body.parentElement.closest('body')) continue;
    _fb2BodyText(body, out);
  }
  let text = out.join('');
  if (!text.trim()) text = doc.documentElement ? doc.documentElement.textContent || '' : '';
  return { title, text: text.replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim() };
}

function loadFB2(arrayBuffer, seq = state._openSeq) {
  return openAsPlainText(seq, 'FB2', 'fb2', () => {
    const book = extractFb2Text(_fb2Document(arrayBuffer));
    if (book.title) setBookTitle(book.title);
    if (!book.text) throw new Error('Could not extract text from FB2 file');
    return book.text;
  });
}

// --- comic archives ---------------------------------------------------------------

const CBZ_IMAGE_RE = /\.(?:jpe?g|png|gif|webp|avif)$/i;
// Resource-fork twins that a Mac adds to the archives it makes.
const CBZ_MAC_JUNK_RE = /(?:^|\/)(?:__MACOSX\/|\._)/;
const CBZ_MAX_SIDE = 20000;
const CBZ_MAX_PIXELS = 100 * 1000 * 1000;
const CBZ_COVER_WIDTH = 200;
const CBZ_COVER_HEIGHT = 280;
const CBZ_MIME = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp', avif: 'image/avif' };

const CBZ_PNG = { signature: [0, 8, 'ascii'], width: [16, 4, 'u32be'], height: [20, 4, 'u32be'] };
const CBZ_GIF = { signature: [0, 4, 'ascii'], width: [6, 2, 'u16le'], height: [8, 2, 'u16le'] };
const CBZ_JPEG_SEGMENT = { marker: [0, 2, 'u16be'], length: [2, 2, 'u16be'], height: [5, 2, 'u16be'], width: [7, 2, 'u16be'] };
const CBZ_WEBP = { riff: [0, 4, 'ascii'], webp: [8, 4, 'ascii'], chunk: [12, 4, 'ascii'] };
const CBZ_WEBP_VP8X = { widthLess1: [24, 3, 'u24le'], heightLess1: [27, 3, 'u24le'] };
const CBZ_WEBP_VP8 = { width: [26, 2, 'u16le'], height: [28, 2, 'u16le'] };
const CBZ_WEBP_VP8L = { bits: [21, 4, 'u32le'] };
const CBZ_AVIF_ISPE = { width: [8, 4, 'u32be'], height: [12, 4, 'u32be'] };

// One collation on every machine, whatever the process's locale: with the
// platform's own, a C locale puts "Page_008" before "cover" and the cover at
// the end. Digit runs compare by value.
const _cbzCollator = new Intl.Collator('en', { numeric: true });
let _cbzRenderToken = 0;

function _cbzJpegSize(u8) {
  let at = 2;
  while (at + 9 <= u8.length) {
    const seg = readByteFields(u8, at, CBZ_JPEG_SEGMENT);
    if ((seg.marker >> 8) !== 0xff) return null;
    const kind = seg.marker & 0xff;
    const isFrame = kind >= 0xc0 && kind <= 0xcf && kind !== 0xc4 && kind !== 0xc8 && kind !== 0xcc;
    if (isFrame) return { width: seg.width, height: seg.height };
    if (kind === 0xda) return null;
    at += 2 + seg.length;
  }
  return null;
}

function _cbzWebpSize(u8) {
  const w = readByteFields(u8, 0, CBZ_WEBP);
  if (w.riff !== 'RIFF' || w.webp !== 'WEBP') return null;
  if (w.chunk === 'VP8X') {
    const f = readByteFields(u8, 0, CBZ_WEBP_VP8X);
    return f.widthLess1 == null ? null : { width: f.widthLess1 + 1, height: f.heightLess1 + 1 };
  }
  if (w.chunk === 'VP8 ') {
    const f = readByteFields(u8, 0, CBZ_WEBP_VP8);
    return f.width == null ? null : { width: f.width & 0x3fff, height: f.height & 0x3fff };
  }
  if (w.chunk === 'VP8L') {
    const bits = readByteFields(u8, 0, CBZ_WEBP_VP8L).bits;
    return bits == null ? null : { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  return null;
}

function _cbzAvifSize(u8) {
  const head = u8.subarray(0, Math.min(u8.length, 64 * 1024));
  for (let i = 4; i + 16 <= head.length; i++) {
    if (head[i] === 0x69 && head[i + 1] === 0x73 && head[i + 2] === 0x70 && head[i + 3] === 0x65) {
      return readByteFields(head, i, CBZ_AVIF_ISPE);
    }
  }
  return null;
}

// The pixel size an image's header declares, or null when it cannot tell.
function cbzImageSize(bytes) {
  const u8 = asByteView(bytes);
  if (u8[0] === 0x89 && readByteFields(u8, 0, CBZ_PNG).signature === '\x89PNG\r\n\x1a\n') {
    const f = readByteFields(u8, 0, CBZ_PNG);
    return f.width == null ? null : { width: f.width, height: f.height };
  }
  if (readByteFields(u8, 0, CBZ_GIF).signature === 'GIF8') {
    const f = readByteFields(u8, 0, CBZ_GIF);
    return f.width == null ? null : { width: f.width, height: f.height };
  }
  if (u8[0] === 0xff && u8[1] === 0xd8) return _cbzJpegSize(u8);
  return _cbzWebpSize(u8) || _cbzAvifSize(u8);
}

function _cbzCheckPixels(name, width, height) {
  if (width > CBZ_MAX_SIDE || height > CBZ_MAX_SIDE || width * height > CBZ_MAX_PIXELS) {
    throw new ZipGuardError(`"${name}" is ${width} × ${height} pixels, larger than a page may be.`);
  }
}

function _cbzMime(name) {
  const m = /\.(\w+)$/.exec(name);
  return (m && CBZ_MIME[m[1].toLowerCase()]) || 'application/octet-stream';
}

// An image of the archive, decoded as far as its size (the browser decodes
// its pixels only when it is drawn), refused past the limits of size and
// pixels. Answers the loaded image element; its address is already released.
async function _cbzLoadImage(entry) {
  if (entry.tooLarge) throw new ZipGuardError(entry.tooLarge);
  const bytes = await inflateZipEntry(entry.file, entry.cap);
  const declared = cbzImageSize(bytes);
  if (declared) _cbzCheckPixels(entry.name, declared.width, declared.height);
  const url = URL.createObjectURL(new Blob([bytes], { type: _cbzMime(entry.name) }));
  try {
    const img = new Image();
    await new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = () => reject(new Error(`"${entry.name}" is not an image Norva can show.`));
      img.src = url;
    });
    _cbzCheckPixels(entry.name, img.naturalWidth, img.naturalHeight);
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function _cbzPageInput(n, max) {
  const input = document.getElementById('page-input');
  if (!input) return;
  input.value = String(n);
  if (max != null) input.max = String(max);
}

async function renderCBZPage(pageNum) {
  const zip = state._cbzZip;
  const files = state._cbzFiles;
  const n = Math.floor(Number(pageNum));
  if (!zip || !Array.isArray(files) || !(n >= 1) || !files[n - 1]) return;
  const token = ++_cbzRenderToken;
  showLoading('Loading page…', 50);
  let shown;
  try {
    const img = await _cbzLoadImage(files[n - 1]);
    img.className = 'cbz-page';
    img.alt = `Page ${n}`;
    shown = img;
  } catch (err) {
    if (token === _cbzRenderToken && state._cbzZip === zip) {
      console.warn('CBZ page failed:', err);
      notify('CBZ error: ' + sanitizeErrMsg(errorMessage(err)));
      shown = document.createElement('div');
      shown.className = 'cbz-page-note';
      shown.textContent = `Page ${n} could not be shown.`;
    }
  }
  // A later page turn, or another book, has taken the viewer meanwhile.
  if (token !== _cbzRenderToken || state._cbzZip !== zip) return;
  const viewer = document.getElementById('txt-viewer');
  if (viewer) {
    const wrap = document.createElement('div');
    wrap.className = 'cbz-page-wrap';
    wrap.appendChild(shown);
    viewer.replaceChildren(wrap);
    viewer.scrollTop = 0;
  }
  hideLoading();
  state.currentPage = n;
  _cbzPageInput(n);
  updateProgress();
}

// A comic's cover: its first page, read through the guard like every page,
// drawn stretched onto a 200 × 280 canvas, as a JPEG.
async function _cbzCoverOf(page) {
  const img = await _cbzLoadImage(page);
  const canvas = document.createElement('canvas');
  canvas.width = CBZ_COVER_WIDTH;
  canvas.height = CBZ_COVER_HEIGHT;
  canvas.getContext('2d').drawImage(img, 0, 0, CBZ_COVER_WIDTH, CBZ_COVER_HEIGHT);
  return canvas.toDataURL('image/jpeg', 0.8);
}

async function _cbzMakeCover(seq, entry) {
  try {
    const cover = await _cbzCoverOf(entry);
    if (!isStaleOpen(seq)) state._cbzCoverDataUrl = cover;
  } catch (err) {
    console.warn('CBZ cover failed:', err);
  }
}

// The archive's pictures in page order: by name, digit runs read as numbers
// (page2 before page10).
function _cbzPages(zip, directory) {
  const limits = new Map(directory.filter((e) => e.tooLarge).map((e) => [e.name, e.tooLarge]));
  return Object.values(zip.files)
    .filter((f) => !f.dir && CBZ_IMAGE_RE.test(f.name) && !CBZ_MAC_JUNK_RE.test(f.name))
    .sort((a, b) => _cbzCollator.compare(a.name, b.name))
    .map((file) => ({ name: file.name, file, tooLarge: limits.get(file.name) || null, cap: zipEntryCap(directory, file.name) }));
}

// The cover of a comic's bytes when the open book has none drawn (it is
// not open, or its first page is still on its way): the same guarded
// archive, the same page order and the same first page as the reader's.
async function extractCBZCover(bytes) {
  const { zip, entries } = await openGuardedZip(bytes, { oversizedEntries: 'mark' });
  const pages = _cbzPages(zip, entries);
  return pages.length ? _cbzCoverOf(pages[0]) : null;
}

async function loadCBZ(arrayBuffer, seq = state._openSeq) {
  try {
    showLoading('Reading CBZ…', 10);
    // A page too large to unpack is refused on its own; the rest still read.
    const { zip, entries } = await openGuardedZip(arrayBuffer, { oversizedEntries: 'mark' });
    if (isStaleOpen(seq)) return;
    const pages = _cbzPages(zip, entries);
    if (!pages.length) {
      failOpen('No images found in CBZ');
      return;
    }
    showReaderMode('txt');
    state.fileType = 'cbz';
    state.totalPages = pages.length;
    state.currentPage = 1;
    document.getElementById('page-total').textContent = '/ ' + pages.length;
    _cbzPageInput(1, pages.length);
    state._cbzFiles = pages;
    state._cbzZip = zip;

    await renderCBZPage(1);
    if (isStaleOpen(seq)) return;
    setBookTitle(cleanFileName(state.fileName));
    _cbzMakeCover(seq, pages[0]);

    updateProgress();
    finishOpen();
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('CBZ load error:', err);
    failOpen('CBZ error: ' + sanitizeErrMsg(errorMessage(err)));
  }
}
