// Book covers: taken from the book (first PDF page, the EPUB's cover image,
// the first comic page), generated (a coloured tile with the title, the same
// for the same book every time) or chosen by the user. Covers made here are
// 200 × 280 JPEG data URLs.

const COVER_W = 200;
const COVER_H = 280;

const COVER_PALETTES = [
  { bg: '#1a3a5c', accent: '#4a9eca', text: '#e8f4f8' },
  { bg: '#6b1a1a', accent: '#c94040', text: '#fdf0f0' },
  { bg: '#1a4a2a', accent: '#3a9a5a', text: '#f0fdf4' },
  { bg: '#4a3a1a', accent: '#c8960a', text: '#fdf8e8' },
  { bg: '#3a1a5c', accent: '#8a5ada', text: '#f5f0fd' },
  { bg: '#1a3a4a', accent: '#2a8a9a', text: '#f0fafa' },
  { bg: '#5c3a1a', accent: '#c87030', text: '#fdf4e8' },
  { bg: '#1a1a3a', accent: '#5050c0', text: '#f0f0fd' },
  { bg: '#3a1a1a', accent: '#a04040', text: '#fdf0f0' },
  { bg: '#0a2a1a', accent: '#208060', text: '#eefaf5' },
  { bg: '#2a2a0a', accent: '#908020', text: '#fdfbea' },
  { bg: '#2c1654', accent: '#7952c2', text: '#f3eeff' },
];

const COVER_TITLE_FONT = 'bold 13px "IBM Plex Sans", sans-serif';
const COVER_TYPE_FONT = '11px "IBM Plex Sans", sans-serif';
const COVER_WRAP_PX = 155;
const COVER_MAX_LINES = 7;

// 'art' or 'real'; read from storage at start-up (initCoverMode).
let _coverMode = 'art';

const _COVER_IMAGE_TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp', avif: 'image/avif' };

function hashCode(str) {
  const s = String(str == null ? '' : str);
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(31, h) + s.charCodeAt(i)) | 0;
  return Math.abs(h);
}

function _coverCanvas(w, h) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  return canvas;
}

// The tiles draw their text in the bundled face; until it has loaded the
// canvas would quietly use a fallback, and the same book would look
// different from one run to the next. Callers await this before drawing.
let _coverFontPromise = null;
function coverFontReady() {
  if (!_coverFontPromise) {
    const fonts = document.fonts;
    _coverFontPromise = fonts && typeof fonts.load === 'function'
      ? Promise.all([fonts.load(COVER_TITLE_FONT, 'A'), fonts.load(COVER_TYPE_FONT, 'A')]).then(() => undefined, () => undefined)
      : Promise.resolve();
  }
  return _coverFontPromise;
}

// Lines of the title at most `width` wide, broken at blanks; a word wider
// than the line stays on a line of its own.
function coverWrapTitle(ctx, title, width) {
  const lines = [];
  let line = '';
  for (const word of String(title).split(' ')) {
    if (!word) continue;
    const candidate = line ? line + ' ' + word : word;
    if (line && ctx.measureText(candidate).width > width) {
      lines.push(line);
      line = word;
    } else {
      line = candidate;
    }
  }
  if (line) lines.push(line);
  return lines;
}

// Where the title's lines go: the block rises with the number of lines but
// never above y = 40, and only the first seven are drawn.
function coverTitleLayout(ctx, title) {
  ctx.font = COVER_TITLE_FONT;
  const lines = coverWrapTitle(ctx, title, COVER_WRAP_PX);
  return { lines: lines.slice(0, COVER_MAX_LINES), startY: Math.max(40, 100 - 16 * lines.length) };
}

// A generated tile is drawn once for what it shows and then reused: the
// library view redraws its cards on every search keystroke, filter and
// reopen, and drawing and encoding one tile costs milliseconds. The oldest
// drawn goes first once the cache holds more than a large library's view.
const COVER_ART_CACHE_MAX = 1000;
const _coverArtCache = new Map();

function _coverArtKey(b) {
  return JSON.stringify([b.id || b.name || '', b.title || '', b.name || '', b.fileType || '']);
}

function _coverArtKeep(key, url) {
  if (_coverArtCache.size >= COVER_ART_CACHE_MAX) _coverArtCache.delete(_coverArtCache.keys().next().value);
  _coverArtCache.set(key, url);
}

function generateColorCover(book) {
  const b = book || {};
  const key = _coverArtKey(b);
  let url = _coverArtCache.get(key);
  if (url !== undefined) {
    _coverArtCache.delete(key);
  } else {
    url = _coverDrawArt(b);
  }
  _coverArtKeep(key, url);
  return url;
}

// Draws the tiles of these books that are not drawn yet, giving the page a
// turn every few tens of milliseconds of drawing: a render of a large
// library that draws its first cards' tiles in one go would hold the
// window for a quarter of a second.
async function coverArtPrepare(books) {
  const pace = workPacer(() => true);
  for (const book of books) {
    const b = book || {};
    const key = _coverArtKey(b);
    if (_coverArtCache.has(key)) continue;
    await pace();
    if (!_coverArtCache.has(key)) _coverArtKeep(key, _coverDrawArt(b));
  }
}

function _coverDrawArt(b) {
  const palette = COVER_PALETTES[hashCode(b.id || b.name || '') % COVER_PALETTES.length];
  const canvas = _coverCanvas(COVER_W, COVER_H);
  const ctx = mainMemoryContext(canvas);
  ctx.fillStyle = palette.bg;
  ctx.fillRect(0, 0, COVER_W, COVER_H);
  ctx.fillStyle = 'rgba(255,255,255,0.04)';
  for (let y = 0; y < COVER_H; y += 8) ctx.fillRect(0, y, COVER_W, 1);
  ctx.fillStyle = palette.accent;
  ctx.fillRect(0, 0, 5, COVER_H);
  ctx.globalAlpha = 0.3;
  ctx.fillRect(0, 240, COVER_W, 40);

  const title = String(b.title || cleanFileName(b.name || '')).toUpperCase();
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  const layout = coverTitleLayout(ctx, title);
  ctx.globalAlpha = 0.95;
  ctx.fillStyle = palette.text;
  layout.lines.forEach((l, i) => ctx.fillText(l, 18, layout.startY + 20 * i));

  ctx.globalAlpha = 0.7;
  ctx.fillStyle = palette.accent;
  ctx.font = COVER_TYPE_FONT;
  ctx.fillText(String(b.fileType || '').toUpperCase(), 18, 258);
  ctx.globalAlpha = 1;
  return canvas.toDataURL('image/jpeg', 0.88);
}

// Draws an image into a w × h canvas scaled to fill, centred, the overflow
// cut off.
function _coverDrawFill(ctx, img, iw, ih, w, h) {
  const scale = Math.max(w / iw, h / ih);
  const dw = iw * scale;
  const dh = ih * scale;
  ctx.drawImage(img, (w - dw) / 2, (h - dh) / 2, dw, dh);
}

function _coverLoadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => (img.naturalWidth > 0 && img.naturalHeight > 0 ? resolve(img) : reject(new Error('image load failed')));
    img.onerror = () => reject(new Error('image load failed'));
    img.src = src;
  });
}

// A cover that does not decode is no cover: the answer is then null, so raw
// bytes of some other kind are never stored as one.
async function cropToDataUrl(dataUrl, w, h) {
  let img;
  try {
    img = await _coverLoadImage(dataUrl);
  } catch (_) {
    return null;
  }
  const canvas = _coverCanvas(w, h);
  _coverDrawFill(mainMemoryContext(canvas), img, img.naturalWidth, img.naturalHeight, w, h);
  return canvas.toDataURL('image/jpeg', 0.82);
}

function blobToDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

function _coverMimeOf(name) {
  const m = /\.([a-z0-9]+)$/i.exec(String(name));
  const ext = m ? m[1].toLowerCase() : '';
  return Object.prototype.hasOwnProperty.call(_COVER_IMAGE_TYPES, ext) ? _COVER_IMAGE_TYPES[ext] : null;
}

// --- PDF ----------------------------------------------------------------------

async function extractPDFCover() {
  const doc = state.pdfDoc;
  if (!doc) return null;
  const engine = window.mupdf;
  let page = null;
  let pixmap = null;
  let bitmap = null;
  try {
    page = doc.loadPage(0);
    const [x0, y0, x1, y1] = page.getBounds();
    const w = x1 - x0;
    const h = y1 - y0;
    const scale = Math.min(280 / w, 400 / h, 1.5);
    pixmap = page.toPixmap(engine.Matrix.scale(scale, scale), engine.ColorSpace.DeviceRGB, false, true);
    const png = pixmap.asPNG();
    bitmap = await createImageBitmap(new Blob([png], { type: 'image/png' }));
    const page1 = _coverCanvas(bitmap.width, bitmap.height);
    mainMemoryContext(page1).drawImage(bitmap, 0, 0);
    const canvas = _coverCanvas(COVER_W, COVER_H);
    _coverDrawFill(mainMemoryContext(canvas), page1, page1.width, page1.height, COVER_W, COVER_H);
    return canvas.toDataURL('image/jpeg', 0.82);
  } finally {
    if (bitmap) bitmap.close();
    _pdfDestroy(pixmap);
    _pdfDestroy(page);
  }
}

// --- EPUB ---------------------------------------------------------------------

// The book's entries are read only through the reader's guarded archive
// (openEpubEntries): a cover is an image entry like any other, never
// inflated past what the archive's directory declares nor past the guard's
// limit for one entry, since a 1 MB book can hold a cover.jpg, named by
// nothing, that unpacks to 1 GiB.
const _EPUB_FIXED_COVERS = [
  'cover.jpg', 'cover.jpeg', 'cover.png', 'images/cover.jpg', 'images/cover.jpeg',
  'OEBPS/cover.jpg', 'OEBPS/images/cover.jpg', 'OEBPS/cover.jpeg', 'OPS/cover.jpg', 'OPS/images/cover.jpg',
];
const _EPUB_LARGEST_LIMIT = 5000000;
const _EPUB_IMAGE_RE = /\.(jpe?g|png|gif|webp)$/i;

function _epubParseXml(text) {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  return doc.getElementsByTagName('parsererror').length ? null : doc;
}

function _epubAll(doc, localName) {
  return Array.from(doc.getElementsByTagNameNS('*', localName));
}

// Hrefs in the manifest are relative to the OPF (the archive resolves them
// and their escapes); some books write them from the root.
function _epubEntry(archive, folder, href, mime) {
  for (const name of [folder + href, href]) {
    if (href && archive.has(name)) return { name, mime };
  }
  return null;
}

function _epubIsImageItem(item) {
  const type = (item.getAttribute('media-type') || '').toLowerCase();
  return /^image\/(jpeg|png|gif|webp)$/.test(type);
}

// The manifest items that may be the cover, in the order they are tried:
// the item a `meta name="cover"` names, an item whose id begins with
// "cover", then an item the EPUB 3 way marks as the cover image. Only image
// items count: a cover page in XHTML is not a picture.
function _epubManifestCandidates(opf) {
  const items = _epubAll(opf, 'item');
  const byId = new Map(items.map((it) => [it.getAttribute('id'), it]));
  const out = [];
  for (const meta of _epubAll(opf, 'meta')) {
    if ((meta.getAttribute('name') || '').toLowerCase() !== 'cover') continue;
    const ref = meta.getAttribute('content');
    if (ref && byId.has(ref)) out.push(byId.get(ref));
  }
  for (const it of items) if (/^cover/i.test(it.getAttribute('id') || '')) out.push(it);
  for (const it of items) if (/(^|\s)cover-image(\s|$)/.test(it.getAttribute('properties') || '')) out.push(it);
  return out.filter(_epubIsImageItem);
}

async function _epubXmlEntry(archive, name) {
  return archive.has(name) ? _epubParseXml(await archive.text(name)) : null;
}

async function _epubOpfCover(archive) {
  const cdoc = await _epubXmlEntry(archive, 'META-INF/container.xml');
  if (!cdoc) return null;
  const rootfile = _epubAll(cdoc, 'rootfile').map((r) => r.getAttribute('full-path') || '').find((p) => /\.opf$/i.test(p));
  if (!rootfile) return null;
  const opf = await _epubXmlEntry(archive, rootfile);
  if (!opf) return null;
  const folder = rootfile.includes('/') ? rootfile.slice(0, rootfile.lastIndexOf('/') + 1) : '';
  const items = _epubManifestCandidates(opf).concat(_epubAll(opf, 'item').filter(_epubIsImageItem));
  for (const item of items) {
    const found = _epubEntry(archive, folder, item.getAttribute('href') || '', item.getAttribute('media-type').toLowerCase());
    if (found) return found;
  }
  // Some books name the cover's path rather than its id in the meta.
  for (const meta of _epubAll(opf, 'meta')) {
    if ((meta.getAttribute('name') || '').toLowerCase() !== 'cover') continue;
    const ref = meta.getAttribute('content') || '';
    const found = _coverMimeOf(ref) ? _epubEntry(archive, folder, ref, _coverMimeOf(ref)) : null;
    if (found) return found;
  }
  return null;
}

function _epubFixedCover(archive) {
  for (const name of _EPUB_FIXED_COVERS) {
    for (const n of [name, name.toUpperCase()]) {
      if (archive.has(n)) return { name: n, mime: _coverMimeOf(n) };
    }
  }
  return null;
}

// By the uncompressed size the archive's directory records; an entry the
// guard marked too large is past the limit anyway.
function _epubLargestImage(archive) {
  let best = null;
  let bestSize = 0;
  for (const e of archive.entries) {
    if (e.tooLarge || !_EPUB_IMAGE_RE.test(e.name)) continue;
    if (e.size > 0 && e.size < _EPUB_LARGEST_LIMIT && e.size > bestSize) {
      best = { name: e.name, mime: _coverMimeOf(e.name) };
      bestSize = e.size;
    }
  }
  return best;
}

// An entry that the guard refuses, or that is not really a picture, is no
// cover: the next way of finding one is tried.
async function _coverEntryDataUrl(archive, found) {
  if (!found || !found.mime) return null;
  let bytes;
  try {
    bytes = await archive.bytes(found.name);
  } catch (err) {
    console.warn('[covers] cover entry not read:', err);
    return null;
  }
  const url = await blobToDataUrl(new Blob([bytes], { type: found.mime }));
  try {
    await _coverLoadImage(url);
  } catch (_) {
    return null;
  }
  return url;
}

async function extractEPUBCover(bytes) {
  if (!window.JSZip) return null;
  const archive = await openEpubEntries(bytes);
  const steps = [() => _epubOpfCover(archive), () => _epubFixedCover(archive), () => _epubLargestImage(archive)];
  for (const step of steps) {
    const url = await _coverEntryDataUrl(archive, await step());
    if (url) return url;
  }
  return null;
}

// --- the cover of a first save ----------------------------------------------

async function extractCover(fileType, bytes) {
  try {
    let url = null;
    if (fileType === 'pdf') return await extractPDFCover();
    if (fileType === 'epub') return await extractEPUBCover(bytes);
    if (fileType === 'cbz') {
      // A first page that cannot be drawn leaves the comic a generated cover.
      url = state._cbzCoverDataUrl || await extractCBZCover(bytes).catch((err) => {
        console.warn('[covers] comic cover not read:', err);
        return null;
      });
      if (url) return url;
    }
    await coverFontReady();
    return generateColorCover({
      id: state._libId || state.fileName,
      name: state.fileName,
      title: state.bookTitle || '',
      fileType,
    });
  } catch (err) {
    console.warn('Cover extract failed:', err);
    return null;
  }
}

// --- custom cover and cover style --------------------------------------------

function _resizeImageFileToCover(file) {
  const src = URL.createObjectURL(file);
  return _coverLoadImage(src).then((img) => {
    const canvas = _coverCanvas(COVER_W, COVER_H);
    _coverDrawFill(mainMemoryContext(canvas), img, img.naturalWidth, img.naturalHeight, COVER_W, COVER_H);
    return canvas.toDataURL('image/jpeg', 0.85);
  }).finally(() => URL.revokeObjectURL(src));
}

function _coverRedraw() {
  renderLibrary().catch(() => {});
}

async function libEditCustomCover(id) {
  let rec = null;
  try { rec = await libGet(id); } catch (_) { rec = null; }
  if (!rec) {
    notify('Library record not found');
    return;
  }
  if (rec.customCover) {
    const ok = await showConfirm('Remove the custom cover for this book? The default cover (Art / Real) will be used instead.', null,
      { confirmLabel: 'Remove', cancelLabel: 'Keep', destructive: true });
    if (!ok) return;
    rec.customCover = null;
    try { await libPut(rec); } catch (err) { console.warn('libPut failed:', err); }
    _coverRedraw();
    notify('Custom cover removed');
    return;
  }
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/png,image/jpeg,image/webp,image/gif';
  input.style.display = 'none';
  input.addEventListener('change', async () => {
    const file = input.files && input.files[0];
    input.remove();
    if (!file) return;
    try {
      const url = await _resizeImageFileToCover(file);
      const fresh = (await libGet(id)) || rec;
      fresh.customCover = url;
      await libPut(fresh);
      notify('Custom cover set ✓');
      _coverRedraw();
    } catch (err) {
      console.warn('[covers] custom cover failed:', err);
      notify('Could not load that image — try a different file');
    }
  });
  document.body.appendChild(input);
  input.click();
}

function _coverMarkButtons() {
  const art = document.getElementById('cover-art-btn');
  const real = document.getElementById('cover-real-btn');
  if (art) art.classList.toggle('active', _coverMode === 'art');
  if (real) real.classList.toggle('active', _coverMode === 'real');
}

function setCoverMode(mode) {
  _coverMode = mode === 'real' ? 'real' : 'art';
  storedSet(STORED.coverMode, _coverMode);
  _coverMarkButtons();
  _coverRedraw();
}

function initCoverMode() {
  _coverMode = storedGet(STORED.coverMode);
  _coverMarkButtons();
}
