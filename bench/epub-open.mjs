// Time from loadFile to the first section shown, and from one section to the
// next, for a generated 25 MB EPUB (200 chapters, each with a 120 KB
// picture), in Chromium (the page in a plain browser) and in norva's WebKit
// view; and the page's longest stall (the longest gap between 10 ms
// heartbeats) over the whole open of that book and of a generated EPUB of
// 2,014 small sections (5.0 M characters of text), until its text is
// extracted and analysed and a second more, with the web process's peak
// memory over that open beside the book's size, over the open of the
// same kind of book of 20 sections, and over the book of many sections
// opened again after that one. Prints the figures; targets:
// first section under 3 s, a section turn under 300 ms at the 95th
// percentile, no stall over 200 ms, peak extra memory at most 10x the book.
//   xvfb-run -a dbus-run-session -- node bench/epub-open.mjs [many]
// ("many": the book of many sections in norva only)
import crypto from 'node:crypto';
import JSZip from 'jszip';

import { writeFileSync } from 'node:fs';

import { startNorva } from '../tests/desktop/harness.mjs';
import { kib, webProcessOf } from './processes.mjs';
import { installStallWatch, runLong } from './run-long.mjs';
import { withChromiumPage } from './chromium-page.mjs';
import { pushBytes } from './page-bytes.mjs';

const CHAPTERS = 200;
const PICTURE_BYTES = 120 * 1000;
const MANY_SECTIONS = 2014;
const FEW_SECTIONS = 20;
const WORDS = 'the keeper climbed the stairs and looked out over a grey and salted sea'.split(' ');

// An EPUB of `count` sections with a navigation document listing each:
// section(ch, zip) writes a section's files and answers its idref, href,
// label and manifest items.
async function packEpub(count, id, title, section) {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip', { compression: 'STORE' });
  zip.file('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
    '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>');
  const items = [];
  const nav = [];
  const spine = [];
  for (let ch = 1; ch <= count; ch++) {
    const { idref, href, label, manifest } = section(ch, zip);
    items.push(manifest);
    nav.push(`<li><a href="${href}">${label}</a></li>`);
    spine.push(`<itemref idref="${idref}"/>`);
  }
  zip.file('OEBPS/nav.xhtml', '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>' +
    `<body><nav epub:type="toc"><ol>${nav.join('')}</ol></nav></body></html>`);
  zip.file('OEBPS/content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">' +
    `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">${id}</dc:identifier><dc:title>${title}</dc:title></metadata>` +
    `<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items.join('')}</manifest>` +
    `<spine>${spine.join('')}</spine></package>`);
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

const xhtml = (title, body) => `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title></head>` +
  `<body>${body}</body></html>`;

// 200 chapters, each with a picture that does not deflate, so the archive
// is about 24 MB.
function makeEpub() {
  return packEpub(CHAPTERS, 'bench', 'A Long Watch', (ch, zip) => {
    const paras = Array.from({ length: 12 }, (_, p) => '<p>' + Array.from({ length: 120 }, (_, i) => WORDS[(i + p + ch) % WORDS.length]).join(' ') + '.</p>');
    zip.file(`OEBPS/ch${ch}.xhtml`, xhtml(`Chapter ${ch}`, `<h1>Chapter ${ch}</h1><p>Marker ${ch}.</p><img src="img/p${ch}.jpg" alt="plate"/>${paras.join('')}`));
    zip.file(`OEBPS/img/p${ch}.jpg`, crypto.randomBytes(PICTURE_BYTES), { compression: 'STORE' });
    return {
      idref: `c${ch}`,
      href: `ch${ch}.xhtml`,
      label: `Chapter ${ch}`,
      manifest: `<item id="c${ch}" href="ch${ch}.xhtml" media-type="application/xhtml+xml"/><item id="p${ch}" href="img/p${ch}.jpg" media-type="image/jpeg"/>`,
    };
  });
}

// Many small sections, each a heading and five paragraphs.
function makeManySectionEpub(count = MANY_SECTIONS) {
  return packEpub(count, 'bench-many', 'Many Watches', (ch, zip) => {
    const paras = Array.from({ length: 5 }, (_, p) => '<p>' + Array.from({ length: 96 }, (_, i) => WORDS[(i * 5 + p + ch) % WORDS.length]).join(' ') + '.</p>');
    zip.file(`OEBPS/s${ch}.xhtml`, xhtml(`Section ${ch}`, `<h2>Section ${ch}</h2><p>Marker ${ch}.</p>${paras.join('')}`));
    return { idref: `s${ch}`, href: `s${ch}.xhtml`, label: `Section ${ch}`, manifest: `<item id="s${ch}" href="s${ch}.xhtml" media-type="application/xhtml+xml"/>` };
  });
}

// Runs in the page: opens the book, answers the milliseconds until the first
// chapter's text is in its frame, the longest stall of the open (until the
// analysis has run and a second more), then the milliseconds of each turn.
async function timeBook(turns, bytesName = '__benchEpub', name = 'bench.epub') {
  const shown = (marker) => {
    const f = document.querySelector('#epub-container iframe');
    const body = f && f.contentDocument && f.contentDocument.body;
    return !!body && body.textContent.includes(marker);
  };
  const until = (check) => new Promise((resolve) => {
    const look = () => (check() ? resolve() : requestAnimationFrame(look));
    look();
  });
  await new Promise((r) => setTimeout(r, 1500));
  const watch = window.__stallWatch();
  const t0 = performance.now();
  state.nlp = null;
  window.loadFile(new File([window[bytesName]], name));
  await until(() => shown('Marker 1.'));
  const first = performance.now() - t0;
  const afterFirst = window.__stallWatch();
  // The text extraction and analysis run on after the first section.
  await until(() => state.chapterTexts.length > 0);
  const extracted = performance.now() - t0;
  const extractedAt = Date.now();
  await until(() => state.nlp && state.fileName === name);
  await new Promise((r) => setTimeout(r, 1000));
  const stall = watch.stop();
  const stallAfterFirst = afterFirst.stop();
  const times = [];
  for (let i = 0; i < turns; i++) {
    const t = performance.now();
    window.nextPage();
    await until(() => shown(`Marker ${i + 2}.`));
    times.push(performance.now() - t);
  }
  return { first, extracted, extractedAt, stall, stallAfterFirst, chapters: state.chapterTexts.length, chars: state.fullText.length, times };
}

const manyOnly = process.argv[2] === 'many';
const book = manyOnly ? null : await makeEpub();
if (book) console.log(`epub ${(book.length / 1e6).toFixed(1)} MB, ${CHAPTERS} chapters`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The nearest-rank 95th percentile: of 20 turns, the second longest.
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.ceil(xs.length * 0.95) - 1];
const turnFigures = (times) => `section turn median of ${times.length} ${median(times).toFixed(1)} ms, ` +
  `95th percentile ${p95(times).toFixed(1)} ms (max ${Math.max(...times).toFixed(1)} ms)`;
if (book) await withChromiumPage('loadFile', async (page) => {
  await page.evaluate(() => localStorage.setItem('norva_seen', '1'));
  await installStallWatch((fn) => page.evaluate(fn));
  await pushBytes((fn, ...args) => page.evaluate(([f, a]) => new Function(`return (${f})(...arguments)`)(...a), [fn.toString(), args]), '__benchEpub', book);
  const { first, stall, times } = await page.evaluate(timeBook, 20);
  console.log(`chromium: first section ${Math.round(first)} ms, longest stall ${Math.round(stall)} ms, ` +
    turnFigures(times));
});

const many = await makeManySectionEpub();
const s = await startNorva();
try {
  await installStallWatch((fn) => s.run(fn));
  await s.cmd('POST', '/timeouts', { script: 600000 });
  if (book) {
    await pushBytes((fn, ...args) => s.run(fn, ...args), '__benchEpub', book);
    const { first, stall, times } = await runLong(s, timeBook, 20);
    console.log(`norva (WebKit): first section ${Math.round(first)} ms, longest stall ${Math.round(stall)} ms, ` + turnFigures(times));
  }
  const r = await openMeasured(s, many);
  console.log(`norva (WebKit), ${MANY_SECTIONS} sections (${(many.length / 1e6).toFixed(1)} MB, text ${(r.chars / 1e6).toFixed(1)} M characters, ` +
    `${r.chapters} chapters): first section ${Math.round(r.first)} ms, text extracted at ${Math.round(r.extracted)} ms, longest stall ${Math.round(r.stall)} ms (after the first section ${Math.round(r.stallAfterFirst)} ms, target under 200 ms); ` +
    `web process peak extra memory ${(r.extra / 2 ** 20).toFixed(0)} MiB, ${(r.extra / many.length).toFixed(1)}x the book (target at most 10x); ` +
    `until the text was extracted ${(r.textPeak / 2 ** 20).toFixed(0)} MiB (${(r.textPeak / many.length).toFixed(1)}x, sampled every 50 ms)`);
} finally {
  await s.close();
}

// What opening any EPUB costs the web process, whatever its size: the same
// kind of book with a few sections, in a norva of its own; then the book of
// many sections opened after it in that norva, which tells what that book
// costs beyond what any first open does (the renderer, the analysis and the
// engine's heap already there).
const few = await makeManySectionEpub(FEW_SECTIONS);
const f = await startNorva();
try {
  await installStallWatch((fn) => f.run(fn));
  await f.cmd('POST', '/timeouts', { script: 600000 });
  const r = await openMeasured(f, few);
  console.log(`norva (WebKit), ${FEW_SECTIONS} sections of the same kind (${(few.length / 1e3).toFixed(0)} KB, text ${(r.chars / 1e3).toFixed(0)} K characters): ` +
    `web process peak extra memory ${(r.extra / 2 ** 20).toFixed(0)} MiB, what an open costs before the book's own size counts`);
  const again = await openMeasured(f, many);
  console.log(`norva (WebKit), ${MANY_SECTIONS} sections opened after it in the same norva: ` +
    `web process peak extra memory ${(again.extra / 2 ** 20).toFixed(0)} MiB, ${(again.extra / many.length).toFixed(1)}x the book (target at most 10x)`);
} finally {
  await f.close();
}

// Opens `bytes` as a book in norva's page and answers timeBook's figures with
// the web process's peak extra memory over the open, and until its text was
// extracted. The peak is counted from the process's size just before the
// open: the kernel's high-water mark is reset there (clear_refs 5).
async function openMeasured(session, bytes) {
  await pushBytes((fn, ...args) => session.run(fn, ...args), '__benchManyEpub', bytes);
  const web = webProcessOf(session.driver.children()[0]);
  if (!web) throw new Error('the web process of this norva was not found');
  const before = kib(web, 'VmRSS');
  writeFileSync(`/proc/${web}/clear_refs`, '5');
  // Sampled too, to tell the text's reading from the analysis after it.
  const samples = [];
  const sampler = setInterval(() => samples.push([Date.now(), kib(web, 'VmRSS')]), 50);
  const r = await runLong(session, timeBook, 0, '__benchManyEpub', 'bench-many.epub');
  clearInterval(sampler);
  const extra = (kib(web, 'VmHWM') - before) * 1024;
  const textPeak = (Math.max(before, ...samples.filter(([t]) => t <= r.extractedAt).map(([, k]) => k)) - before) * 1024;
  return { ...r, extra, textPeak };
}
