// The PDF files the page writes (the typeset print copy and the two reports)
// embed a Unicode font: the PDF library's standard fonts know the Western
// European letters only and turn every other one into a wrong sign. The
// build puts the faces beside the page (fonts/pdf); they are fetched from the
// page's own origin the first time a PDF is written, and kept.

const PDF_FONT = 'DejaVuSans';
const PDF_FONT_FACES = { normal: 'DejaVuSans.ttf', bold: 'DejaVuSans-Bold.ttf', italic: 'DejaVuSans-Oblique.ttf' };
const PDF_FONT_BASE = '/fonts/pdf/';

let _pdfFontFaces = null;

function _pdfFontBase64(buffer) {
  const bytes = new Uint8Array(buffer);
  const parts = [];
  const step = 0x8000;
  for (let at = 0; at < bytes.length; at += step) parts.push(String.fromCharCode.apply(null, bytes.subarray(at, at + step)));
  return btoa(parts.join(''));
}

async function _pdfFontFetch(file) {
  const res = await fetch(PDF_FONT_BASE + file);
  if (!res.ok) throw new Error('The PDF font ' + file + ' is missing (' + res.status + ')');
  return _pdfFontBase64(await res.arrayBuffer());
}

// {style: base64} of the three faces; a failed fetch is tried again next time.
function _pdfFontsLoaded() {
  if (!_pdfFontFaces) {
    const styles = Object.keys(PDF_FONT_FACES);
    _pdfFontFaces = Promise.all(styles.map((s) => _pdfFontFetch(PDF_FONT_FACES[s])))
      .then((data) => Object.fromEntries(styles.map((s, i) => [s, data[i]])));
    _pdfFontFaces.catch(() => { _pdfFontFaces = null; });
  }
  return _pdfFontFaces;
}

// A new jsPDF document (options as jsPDF takes them) with the Unicode faces
// registered under PDF_FONT and the normal face set.
async function newUnicodePdf(options) {
  const [lib, faces] = await Promise.all([docLibrary('jspdf'), _pdfFontsLoaded()]);
  if (!lib || typeof lib.jsPDF !== 'function') throw new Error('The PDF writer is not available');
  const doc = new lib.jsPDF(options);
  for (const [style, data] of Object.entries(faces)) {
    doc.addFileToVFS(PDF_FONT_FACES[style], data);
    doc.addFont(PDF_FONT_FACES[style], PDF_FONT, style);
  }
  doc.setFont(PDF_FONT, 'normal');
  return doc;
}
