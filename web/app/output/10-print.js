// Printing the open book. The desktop web view cannot print, so there the
// book goes to the host as a PDF copy that the system's PDF viewer opens: a
// PDF book as its own bytes (read by the host from the book store when it is
// stored there), any other book typeset from its text. In a plain browser
// the page prints itself from a print-only container; the rules that show
// only that container on paper are in the style sheet.

const PRINT_ROOT_ID = 'norva-print-root';
const PRINT_OPENED_MSG = 'Opened in your PDF viewer — press ⌘P / Ctrl+P to print';
const PRINT_NO_BYTES_MSG = 'Re-open the book once, then print';
const PRINT_NOT_READY_MSG = 'Nothing to print yet — let the book finish loading';
// A comic's pages are pictures: it never gets a text to print, however long
// one waits.
const PRINT_COMIC_MSG = 'This comic has no text to print';
const PRINT_CLEANUP_MS = 120000;

function _printNative(cmd, args) {
  return window.NorvaNative.invoke(cmd, args);
}

// The text a non-PDF book prints, or null after telling the reader why
// there is none.
function _printTextOrNotice() {
  if (state.fileType === 'cbz') {
    notify(PRINT_COMIC_MSG);
    return null;
  }
  const text = state.fullText || '';
  if (!/\S/.test(text)) {
    notify(PRINT_NOT_READY_MSG);
    return null;
  }
  return text;
}

async function printBook() {
  if (!state.fileName) {
    notify('Open a book first');
    return;
  }
  const title = state.bookTitle || cleanFileName(state.fileName);
  try {
    if (IS_NATIVE) await _printViaOS(title);
    else await _printViaBrowser(title);
  } catch (err) {
    notify('Print failed: ' + sanitizeErrMsg(errorMessage(err)));
    _teardownPrint();
    console.error('print failed:', err);
  }
}
window.printBook = printBook;

async function _printLibraryRecord() {
  if (!state._libId) return null;
  try { return await libGet(state._libId); } catch (_) { return null; }
}

async function _printViaOS(title) {
  if (state.fileType === 'pdf') {
    // Only the id and the title cross: the host reads the stored file
    // itself. When that fails (the file may be gone) the bytes at hand go.
    const rec = await _printLibraryRecord();
    if (rec && rec._nativeFs === true) {
      try {
        await _printNative('print_open_stored', { id: rec.id, name: title });
        notify(PRINT_OPENED_MSG);
        return;
      } catch (err) {
        console.warn('print: stored copy not printed, sending the bytes:', err);
      }
    }
    let bytes = byteLengthOf(state.currentAB) > 0 ? state.currentAB : null;
    if (!bytes && rec && byteLengthOf(rec.data) > 0) bytes = rec.data;
    if (!bytes) {
      notify(PRINT_NO_BYTES_MSG);
      return;
    }
    await _printNative('print_open', { name: title, bytes: asByteView(bytes) });
    notify(PRINT_OPENED_MSG);
    return;
  }
  const text = _printTextOrNotice();
  if (text === null) return;
  notify('Preparing print…');
  const bytes = await _buildTextPdfBytes(title, text);
  await _printNative('print_open', { name: title, bytes });
  notify(PRINT_OPENED_MSG);
}

// A plain A4 PDF of the title and the text's paragraphs, in points, in the
// Unicode font, so that every letter prints as itself.
async function _buildTextPdfBytes(title, text) {
  const doc = await newUnicodePdf({ unit: 'pt', format: 'a4', orientation: 'portrait' });
  const margin = 56;
  const width = doc.internal.pageSize.getWidth() - 2 * margin;
  const bottom = doc.internal.pageSize.getHeight() - margin;
  const lineHeight = 16;
  let y = margin;

  doc.setFont(PDF_FONT, 'bold');
  doc.setFontSize(16);
  for (const line of doc.splitTextToSize(String(title), width)) {
    doc.text(line, margin, y);
    y += 20;
  }
  y += 8;

  doc.setFont(PDF_FONT, 'normal');
  doc.setFontSize(12);
  const paragraphs = String(text).replace(/\r/g, '').replace(/\t/g, ' ').split(/\n{2,}/);
  for (const para of paragraphs) {
    const flat = para.replace(/\n/g, ' ').trim();
    const lines = flat ? doc.splitTextToSize(flat, width) : [];
    for (const line of lines) {
      if (y > bottom) {
        doc.addPage();
        y = margin;
      }
      doc.text(line, margin, y);
      y += lineHeight;
    }
    y += 8;
  }
  return new Uint8Array(doc.output('arraybuffer'));
}

// --- the browser's own print -----------------------------------------------

let _printObjectUrls = [];
let _printCleanupTimer = null;

function _printRelease(obj) {
  if (obj) runLogged('print', 'destroy', () => obj.destroy());
}

function _teardownPrint() {
  const root = document.getElementById(PRINT_ROOT_ID);
  if (root) root.remove();
  clearTimeout(_printCleanupTimer);
  _printCleanupTimer = null;
}

function _printYield() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

async function _printPdfPages(root) {
  const doc = state.pdfDoc;
  if (!doc) {
    notify(PRINT_NO_BYTES_MSG);
    return false;
  }
  const total = Number(doc.countPages());
  if (!(total > 0)) {
    notify(PRINT_NOT_READY_MSG);
    return false;
  }
  notify('Preparing ' + total + '-page print…');
  const engine = window.mupdf;
  const urls = [];
  for (let n = 1; n <= total; n++) {
    let page = null;
    let pixmap = null;
    try {
      page = doc.loadPage(n - 1);
      pixmap = page.toPixmap(engine.Matrix.scale(2, 2), engine.ColorSpace.DeviceRGB, false, true);
      const url = URL.createObjectURL(new Blob([pixmap.asPNG()], { type: 'image/png' }));
      urls.push(url);
      const img = document.createElement('img');
      img.className = 'nv-print-page';
      img.alt = '';
      img.src = url;
      root.appendChild(img);
    } catch (err) {
      console.error('print: page', n, err);
    } finally {
      _printRelease(pixmap);
      _printRelease(page);
    }
    if (n % 5 === 0) await _printYield();
  }
  if (!urls.length) {
    notify('Could not render pages to print');
    _teardownPrint();
    return false;
  }
  _printObjectUrls = urls;
  document.body.appendChild(root);
  await Promise.all([...root.querySelectorAll('img')].map((img) => (img.complete ? null : new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  }))));
  window.addEventListener('afterprint', _printRevokeUrls, { once: true });
  return true;
}

function _printRevokeUrls() {
  for (const url of _printObjectUrls) URL.revokeObjectURL(url);
  _printObjectUrls = [];
}

function _printTextInto(root, title, text) {
  const heading = document.createElement('h1');
  heading.className = 'nv-print-title';
  heading.textContent = title;
  root.appendChild(heading);
  for (const piece of text.split(/\n{2,}/)) {
    const p = document.createElement('p');
    const lines = piece.split('\n');
    lines.forEach((line, i) => {
      if (i > 0) p.appendChild(document.createElement('br'));
      p.appendChild(document.createTextNode(line));
    });
    root.appendChild(p);
  }
  document.body.appendChild(root);
}

async function _printViaBrowser(title) {
  _teardownPrint();
  _printRevokeUrls();
  const root = document.createElement('div');
  root.id = PRINT_ROOT_ID;
  if (state.fileType === 'pdf') {
    if (!(await _printPdfPages(root))) return;
  } else {
    const text = _printTextOrNotice();
    if (text === null) return;
    notify('Preparing print…');
    _printTextInto(root, title, text);
  }
  _runPrint();
}

function _runPrint() {
  const done = () => {
    window.removeEventListener('afterprint', done);
    _teardownPrint();
  };
  window.addEventListener('afterprint', done);
  setTimeout(() => {
    try {
      window.focus();
      window.print();
    } catch (err) {
      notify('Print failed: ' + sanitizeErrMsg(errorMessage(err)));
      done();
    }
  }, 60);
  _printCleanupTimer = setTimeout(() => {
    done();
    _printRevokeUrls();
  }, PRINT_CLEANUP_MS);
}
