// Time from loadFile to the first section shown, and from one section to the
// next, for a generated 25 MB EPUB (200 chapters, each with a 120 KB
// picture), in Chromium (the page in a plain browser) and in norva's WebKit
// view. Prints the figures; targets: first section under 3 s, a section turn
// under 300 ms.
//   xvfb-run -a dbus-run-session -- node bench/epub-open.mjs
import crypto from 'node:crypto';
import JSZip from 'jszip';

import { startNorva } from '../tests/desktop/harness.mjs';
import { withChromiumPage } from './chromium-page.mjs';
import { pushBytes } from './page-bytes.mjs';

const CHAPTERS = 200;
const PICTURE_BYTES = 120 * 1000;
const WORDS = 'the keeper climbed the stairs and looked out over a grey and salted sea'.split(' ');

async function makeEpub() {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip', { compression: 'STORE' });
  zip.file('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
    '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>');
  const items = [];
  const nav = [];
  for (let ch = 1; ch <= CHAPTERS; ch++) {
    const paras = Array.from({ length: 12 }, (_, p) => '<p>' + Array.from({ length: 120 }, (_, i) => WORDS[(i + p + ch) % WORDS.length]).join(' ') + '.</p>');
    zip.file(`OEBPS/ch${ch}.xhtml`, `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter ${ch}</title></head>` +
      `<body><h1>Chapter ${ch}</h1><p>Marker ${ch}.</p><img src="img/p${ch}.jpg" alt="plate"/>${paras.join('')}</body></html>`);
    // Random bytes do not deflate: the archive is about the asked size.
    zip.file(`OEBPS/img/p${ch}.jpg`, crypto.randomBytes(PICTURE_BYTES), { compression: 'STORE' });
    items.push(`<item id="c${ch}" href="ch${ch}.xhtml" media-type="application/xhtml+xml"/><item id="p${ch}" href="img/p${ch}.jpg" media-type="image/jpeg"/>`);
    nav.push(`<li><a href="ch${ch}.xhtml">Chapter ${ch}</a></li>`);
  }
  zip.file('OEBPS/nav.xhtml', '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>' +
    `<body><nav epub:type="toc"><ol>${nav.join('')}</ol></nav></body></html>`);
  zip.file('OEBPS/content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">' +
    '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">bench</dc:identifier><dc:title>A Long Watch</dc:title></metadata>' +
    `<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items.join('')}</manifest>` +
    `<spine>${Array.from({ length: CHAPTERS }, (_, i) => `<itemref idref="c${i + 1}"/>`).join('')}</spine></package>`);
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

// Runs in the page: opens the book, answers the milliseconds until the first
// chapter's text is in its frame, then the milliseconds of each turn.
async function timeBook(turns) {
  const shown = (marker) => {
    const f = document.querySelector('#epub-container iframe');
    const body = f && f.contentDocument && f.contentDocument.body;
    return !!body && body.textContent.includes(marker);
  };
  const until = (check) => new Promise((resolve) => {
    const look = () => (check() ? resolve() : requestAnimationFrame(look));
    look();
  });
  const t0 = performance.now();
  window.loadFile(new File([window.__benchEpub], 'bench.epub'));
  await until(() => shown('Marker 1.'));
  const first = performance.now() - t0;
  // The text extraction and analysis run on after the first section.
  await until(() => state.chapterTexts.length > 0);
  const times = [];
  for (let i = 0; i < turns; i++) {
    const t = performance.now();
    window.nextPage();
    await until(() => shown(`Marker ${i + 2}.`));
    times.push(performance.now() - t);
  }
  return { first, times };
}

const book = await makeEpub();
console.log(`epub ${(book.length / 1e6).toFixed(1)} MB, ${CHAPTERS} chapters`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
await withChromiumPage('loadFile', async (page) => {
  await page.evaluate(() => localStorage.setItem('norva_seen', '1'));
  await pushBytes((fn, ...args) => page.evaluate(([f, a]) => new Function(`return (${f})(...arguments)`)(...a), [fn.toString(), args]), '__benchEpub', book);
  const { first, times } = await page.evaluate(timeBook, 20);
  console.log(`chromium: first section ${Math.round(first)} ms, section turn median of ${times.length} ${median(times).toFixed(1)} ms (max ${Math.max(...times).toFixed(1)} ms)`);
});

const s = await startNorva();
try {
  await s.cmd('POST', '/timeouts', { script: 600000 });
  await pushBytes((fn, ...args) => s.run(fn, ...args), '__benchEpub', book);
  const { first, times } = await s.run(timeBook, 20);
  console.log(`norva (WebKit): first section ${Math.round(first)} ms, section turn median of ${times.length} ${median(times).toFixed(1)} ms (max ${Math.max(...times).toFixed(1)} ms)`);
} finally {
  await s.close();
}
