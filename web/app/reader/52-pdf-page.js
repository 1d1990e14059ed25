// The PDF page: one page (two in spread mode) drawn at a time as an image
// with a transparent, selectable word layer on top. Every MuPDF object made
// here is destroyed once used (see 50-pdf-doc.js).

// Page numbers being drawn by the current render; every new render and the
// reader reset clear it.
const renderingPages = new Set();
// Every render and every PDF open take the next number; a render that finds
// a newer one before it shows a page drops its output, so what stays on
// screen is the newest render's.
let _pdfRenderToken = 0;
// The page the newest render was asked for, while that render is still on
// its way (null once it has drawn). state.currentPage follows only when the
// page is drawn; page turns count from the page asked for, so quick presses
// each move one page and the last one wins the drawing.
let _pdfAskedPage = null;

function pdfPageAskedFor() {
  return _pdfAskedPage != null && state.pdfDoc ? _pdfAskedPage : state.currentPage;
}

const PDF_WHITESPACE = /\s/;

// --- word layer -------------------------------------------------------------------

// Words are measured on a canvas at one size and scaled, which needs no
// layout of the page; the layer's spans use the same font family.
const PDF_MEASURE_PX = 100;
let _pdfMeasureCtx = null;
// Widths of words already measured: a book repeats its words, and a page
// holds hundreds of them. Emptied when it grows past its bound.
const _pdfWordWidths = new Map();
const PDF_WORD_WIDTHS_MAX = 20000;

function _pdfNaturalWidth(text, fontPx) {
  let width = _pdfWordWidths.get(text);
  if (width === undefined) {
    if (!_pdfMeasureCtx) {
      const ctx = document.createElement('canvas').getContext('2d');
      if (!ctx) return 0;
      ctx.font = PDF_MEASURE_PX + 'px sans-serif';
      _pdfMeasureCtx = ctx;
    }
    width = _pdfMeasureCtx.measureText(text).width;
    if (_pdfWordWidths.size >= PDF_WORD_WIDTHS_MAX) _pdfWordWidths.clear();
    _pdfWordWidths.set(text, width);
  }
  return (width * fontPx) / PDF_MEASURE_PX;
}

// One span per word, sized from the union of its glyph quads, so selections
// and marks hug the printed words rather than whole line boxes. The span's
// glyphs are stretched to the printed word's width, so a selection dragged
// with the pointer ends where the printed word ends.
function buildMupdfTextLayer(page, scale, bounds, container) {
  const stext = page.toStructuredText('preserve-spans');
  try {
    const ox = bounds[0];
    const oy = bounds[1];
    const frag = document.createDocumentFragment();
    let chars = '';
    let box = null;
    const endWord = (trailingBlank) => {
      if (chars && box) {
        const w = (box[2] - box[0]) * scale;
        const h = (box[3] - box[1]) * scale;
        if (w > 0 && h > 0) {
          const span = document.createElement('span');
          span.textContent = trailingBlank ? chars + ' ' : chars;
          // Laid out at the glyphs' natural width and scaled to the word's:
          // box and glyphs both end where the printed word ends. One style
          // write per span: a page holds hundreds of them.
          const natural = _pdfNaturalWidth(chars, h);
          const fit = natural > 0 ? `width:${natural}px;transform:scaleX(${w / natural})` : `width:${w}px`;
          span.style.cssText = `left:${(box[0] - ox) * scale}px;top:${(box[1] - oy) * scale}px;height:${h}px;font-size:${h}px;${fit}`;
          frag.appendChild(span);
        }
      }
      chars = '';
      box = null;
    };
    stext.walk({
      onChar(c, origin, font, size, quad) {
        // The walker hands every character its own reference to the font;
        // the layer does not use it, so it is let go at once.
        _pdfDestroy(font);
        if (PDF_WHITESPACE.test(c)) {
          endWord(true);
          return;
        }
        const l = Math.min(quad[0], quad[2], quad[4], quad[6]);
        const t = Math.min(quad[1], quad[3], quad[5], quad[7]);
        const r = Math.max(quad[0], quad[2], quad[4], quad[6]);
        const b = Math.max(quad[1], quad[3], quad[5], quad[7]);
        box = box ? [Math.min(box[0], l), Math.min(box[1], t), Math.max(box[2], r), Math.max(box[3], b)] : [l, t, r, b];
        chars += c;
      },
      endLine() {
        // The line's last word carries the blank between lines: a blank of
        // its own between two placed words is not rendered text, so a
        // selection (and a double-click) across the line end would run the
        // two lines' words together.
        endWord(true);
      },
    });
    endWord(false);
    container.appendChild(frag);
  } finally {
    _pdfDestroy(stext);
  }
}

// --- rendering ----------------------------------------------------------------------

// Fresh memory of a page's size costs more to come by than to fill, so the
// pixel buffer and the canvases of the pages just left are used again for
// the next pages of the same size. A canvas's pixels are copied in at once,
// so one buffer serves every page of a spread.
let _pdfPixelBuffer = null;
const _pdfSpareCanvases = [];
const PDF_SPARE_CANVASES_MAX = 2;

function _pdfImageData(width, height) {
  if (!_pdfPixelBuffer || _pdfPixelBuffer.width !== width || _pdfPixelBuffer.height !== height) {
    _pdfPixelBuffer = new ImageData(width, height);
  }
  return _pdfPixelBuffer;
}

function _pdfKeepCanvas(canvas) {
  if (canvas && _pdfSpareCanvases.length < PDF_SPARE_CANVASES_MAX) _pdfSpareCanvases.push(canvas);
}

// A canvas of the given size; setting a size, even the same one, would throw
// its pixels away and take new ones.
function _pdfCanvas(width, height) {
  const canvas = _pdfSpareCanvases.pop() || document.createElement('canvas');
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  return canvas;
}

// The pixmap's samples copied straight into canvas pixels: MuPDF draws RGB
// without alpha (three bytes a pixel, rows `stride` bytes apart), a canvas
// takes RGBA, so every pixel gets its alpha byte on the way. No image codec
// runs on a page turn. The samples live in the WebAssembly heap, so they are
// read here, before the pixmap is destroyed.
const _PDF_LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function pdfPixmapToImageData(pixmap) {
  const width = pixmap.getWidth();
  const height = pixmap.getHeight();
  const n = pixmap.getNumberOfComponents();
  const stride = pixmap.getStride();
  const src = pixmap.getPixels();
  const image = _pdfImageData(width, height);
  const dst = image.data;
  if (n === 4) {
    for (let y = 0; y < height; y++) dst.set(src.subarray(y * stride, y * stride + width * 4), y * width * 4);
    return image;
  }
  if (n !== 3) throw new Error(`unexpected pixmap with ${n} components`);
  // One 32-bit store a pixel; on a little-endian machine R is the low byte.
  const out = new Uint32Array(dst.buffer, dst.byteOffset, width * height);
  const opaque = _PDF_LITTLE_ENDIAN ? 0xff000000 : 0xff;
  let d = 0;
  for (let y = 0; y < height; y++) {
    let s = y * stride;
    const end = s + width * 3;
    if (_PDF_LITTLE_ENDIAN) {
      for (; s < end; s += 3) out[d++] = (opaque | (src[s + 2] << 16) | (src[s + 1] << 8) | src[s]) >>> 0;
    } else {
      for (; s < end; s += 3) out[d++] = ((src[s] << 24) | (src[s + 1] << 16) | (src[s + 2] << 8) | opaque) >>> 0;
    }
  }
  return image;
}

function _pdfBuildWrap(n, image) {
  const wrap = document.createElement('div');
  wrap.className = 'pdf-page-wrap fadein';
  wrap.dataset.page = String(n);
  const canvas = _pdfCanvas(image.width, image.height);
  // One canvas pixel per CSS pixel: the page is rasterised at the zoom the
  // reader chose, not at the screen's pixel ratio.
  canvas.style.width = image.width + 'px';
  canvas.style.height = image.height + 'px';
  const ctx = canvas.getContext('2d');
  if (ctx) ctx.putImageData(image, 0, 0);
  const badge = document.createElement('div');
  badge.className = 'page-num-badge';
  badge.textContent = String(n);
  wrap.append(canvas, badge);
  return { wrap, canvas };
}

function _pdfFillTextLayer(n, page, scale, bounds, wrap, canvas) {
  try {
    const layer = document.createElement('div');
    layer.className = 'textLayer pdf-text-layer';
    layer.dataset.page = String(n);
    layer.style.width = canvas.width + 'px';
    layer.style.height = canvas.height + 'px';
    wrap.appendChild(layer);
    buildMupdfTextLayer(page, scale, bounds, layer);
    // The page stays without its marks when they cannot be painted.
    runLogged('pdf', 'applyTxtHighlights', applyTxtHighlights, layer, n);
    const query = state._lastSearch;
    if (query) setTimeout(() => runLogged('pdf', 'search repaint', paintPDFSearchHighlights, query), 0);
  } catch (err) {
    console.error('PDF text-layer render failed for page', n, err);
  }
}

// The page turns all the same when speech cannot be stopped.
function _pdfStopSpeechOnTurn(p) {
  if (p === state.currentPage) return;
  if (tts.speaking) runLogged('pdf', 'ttsStop', ttsStop);
}

async function renderPDFPage(pageNum) {
  const doc = state.pdfDoc;
  if (!doc || _pdfGone(doc)) return;
  const token = ++_pdfRenderToken;
  renderingPages.clear();

  const total = state.totalPages || 0;
  let p = Math.floor(Number(pageNum));
  if (!Number.isFinite(p)) p = state.currentPage || 1;
  p = Math.min(Math.max(1, p), Math.max(1, total));
  _pdfAskedPage = p;

  _pdfStopSpeechOnTurn(p);

  const area = document.getElementById('canvas-area');
  if (!area) {
    _pdfAskedPage = null;
    return;
  }
  area.querySelectorAll('.pdf-page-wrap').forEach((el) => {
    _pdfKeepCanvas(el.querySelector('canvas'));
    el.remove();
  });

  const wanted = state.spreadMode ? [p, p + 1] : [p];
  const pages = wanted.filter((n) => n >= 1 && n <= total);
  const engine = window.mupdf;

  for (const n of pages) {
    if (renderingPages.has(n)) continue;
    renderingPages.add(n);
    let page = null;
    let pixmap = null;
    try {
      page = doc.loadPage(n - 1);
      const bounds = page.getBounds();
      const scale = state.zoom;
      pixmap = page.toPixmap(engine.Matrix.scale(scale, scale), engine.ColorSpace.DeviceRGB, false, true);
      const image = pdfPixmapToImageData(pixmap);
      _pdfDestroy(pixmap);
      pixmap = null;
      // Overtaken by a newer render, or the book closed meanwhile (a hook
      // of the text layer of an earlier page may have started either): the
      // newer state owns the reading area.
      if (token !== _pdfRenderToken || state.pdfDoc !== doc) return;
      const { wrap, canvas } = _pdfBuildWrap(n, image);
      area.appendChild(wrap);
      _pdfFillTextLayer(n, page, scale, bounds, wrap, canvas);
    } catch (err) {
      console.error('PDF render error page', n, err);
      // A page that does not load is lost from the file; one that loads
      // but cannot be drawn is not.
      if (!page) _pdfTellDamage(doc);
    } finally {
      _pdfDestroy(pixmap);
      _pdfDestroy(page);
      renderingPages.delete(n);
    }
  }
  if (token !== _pdfRenderToken) return;

  _pdfAskedPage = null;
  state.currentPage = p;
  const input = document.getElementById('page-input');
  if (input) input.value = String(p);
  updateProgress();
  // The page stays shown without margin marks when they cannot be painted.
  setTimeout(() => runLogged('pdf', 'renderMarginMarks', renderMarginMarks), 80);
}
