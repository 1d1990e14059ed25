// Time from loadFile to the first page drawn, for a generated 10 MB text and
// a generated 5 MB DOCX, in Chromium (the page in a plain browser) and in the
// real WebKit view of norva, and for generated 40 MB and 160 MB texts in
// norva (is the time linear in the size?). Prints the figures beside their
// targets: the 10 MB text within Chromium's time of 1.2 s, 160 MB under 6 s,
// the DOCX under 2 s.
//   xvfb-run -a dbus-run-session -- node bench/open-books.mjs
import JSZip from 'jszip';

import { simulateDrop, startNorva } from '../tests/desktop/harness.mjs';
import { withChromiumPage } from './chromium-page.mjs';
import { pushBytes } from './page-bytes.mjs';

const WORDS = 'the keeper climbed the stairs and looked out over a grey and salted sea'.split(' ');

function makeText(bytes) {
  const parts = ['A Long Watch\n\n'];
  let size = parts[0].length;
  for (let ch = 1; size < bytes; ch++) {
    const para = `CHAPTER ${ch}\n\n` + Array.from({ length: 4000 }, (_, i) => WORDS[i % WORDS.length]).join(' ') + '\n\n';
    parts.push(para);
    size += para.length;
  }
  return parts.join('');
}

async function makeDocx(bytes) {
  const body = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const text = Array.from({ length: 60 }, (_, j) => WORDS[(i + j) % WORDS.length]).join(' ');
    const p = i % 50 === 0
      ? `<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Part ${i / 50 + 1}</w:t></w:r></w:p>`
      : `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`;
    body.push(p);
    size += p.length;
  }
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>');
  zip.file('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>');
  zip.file('word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body.join('')}</w:body></w:document>`);
  // Stored, not deflated, so the file itself is about the asked size.
  return zip.generateAsync({ type: 'nodebuffer', compression: 'STORE' });
}

// Runs in the page: opens the book and answers the milliseconds until its
// first page is in the text viewer.
async function timeOpen(name, bytes) {
  const viewer = document.getElementById('txt-viewer');
  viewer.textContent = '';
  const file = new File([new Uint8Array(bytes)], name);
  const t0 = performance.now();
  window.loadFile(file);
  await new Promise((resolve) => {
    const check = () => (viewer.textContent.trim().length > 0 ? resolve() : requestAnimationFrame(check));
    check();
  });
  return performance.now() - t0;
}

// Runs in the page: opens the book at `path` as a dropped or launched book
// opens (the host reads its bytes and hands them over), and answers the
// milliseconds from the hand-over's start until its first page is in the
// text viewer.
async function timeOpenPath(path) {
  const viewer = document.getElementById('txt-viewer');
  viewer.textContent = '';
  const t0 = performance.now();
  window.loadFile(await window.NorvaNative.fileAt(path));
  await new Promise((resolve) => {
    const check = () => (viewer.textContent.trim().length > 0 ? resolve() : requestAnimationFrame(check));
    check();
  });
  return performance.now() - t0;
}

// Runs in the page: opens the book once more with every step of the open
// wrapped in a timer, and answers [step, calls, ms] rows (an awaited step
// counts until its promise settles; nested steps are inside their callers).
async function timeSteps(name, bytes) {
  const STEPS = ['loadFile', 'resetReader', 'setBookTitle', 'showLoading', '_dispatchReadBytes', 'looksBinary', 'decodeBookText', 'TextDecoder.decode',
    'loadTXT', '_txtTitleFromFirstLine', 'txtWordSections', 'txtPageBounds', 'paginateTxt',
    '_txtScanPaced', 'txtScanTo', 'txtScanChapters', '_txtSetPages', 'buildTxtTOC', 'runLoaderAnalysis', 'bookChaptersReady',
    'loadDOCX', 'mammoth.extractRawText', 'mammoth.convertToHtml', 'sanitizeBookHtml', '_docxChapters', 'txtHtmlPageBounds',
    'DOMParser.parseFromString', 'hideLoading', 'nextTwoFrames', 'renderTxtPage', 'updateStatus',
    'restoreHighlights', 'showSavePrompt'];
  const totals = new Map();
  const restore = [];
  const owner = (step) => {
    const [head, fn] = step.includes('.') ? step.split('.') : [null, step];
    if (head === 'TextDecoder' || head === 'DOMParser') return [window[head].prototype, fn];
    return [head ? window[head] : window, fn];
  };
  for (const step of STEPS) {
    const [obj, fn] = owner(step);
    const orig = obj && obj[fn];
    if (typeof orig !== 'function') continue;
    const add = (t0) => {
      const row = totals.get(step) || { calls: 0, ms: 0 };
      row.calls += 1;
      row.ms += performance.now() - t0;
      totals.set(step, row);
    };
    obj[fn] = function timed(...args) {
      const t0 = performance.now();
      const out = orig.apply(this, args);
      if (out && typeof out.then === 'function') out.then(() => add(t0), () => add(t0));
      else add(t0);
      return out;
    };
    restore.push(() => { obj[fn] = orig; });
  }
  const viewer = document.getElementById('txt-viewer');
  viewer.textContent = '';
  const file = new File([new Uint8Array(bytes)], name);
  const t0 = performance.now();
  try {
    window.loadFile(file);
    await new Promise((resolve) => {
      const check = () => (viewer.textContent.trim().length > 0 ? resolve() : requestAnimationFrame(check));
      check();
    });
    // The layout of the first page, which the frame after it paints.
    void viewer.offsetHeight;
    const total = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 50));
    return [...[...totals].map(([step, row]) => [step, row.calls, Math.round(row.ms)]), ['first page', 1, Math.round(total)]];
  } finally {
    for (const undo of restore) undo();
  }
}

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const text = Buffer.from(makeText(10 * 1000 * 1000));
const docx = await makeDocx(5 * 1000 * 1000);
console.log(`text ${(text.length / 1e6).toFixed(1)} MB, docx ${(docx.length / 1e6).toFixed(1)} MB`);
console.log(`load average before: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);

const RUNS = 3;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Each book is opened RUNS times, with an idle pause before each open so the
// collector has tidied up after the bytes were handed in; the median counts.
async function openTimes(run, name, key) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await pause(1500);
    times.push(await run((fn, n, k) => (0, eval)(`(${fn})`)(n, window[k]), timeOpen.toString(), name, key));
  }
  return times;
}

// In norva only: the same text opened by its path, the way a dropped,
// launched or picked book arrives (its bytes read by the host), RUNS times.
const tmp = mkdtempSync(path.join(os.tmpdir(), 'norva-open-books-'));
async function pathTimes(run, name, bytes) {
  const file = path.join(tmp, name);
  writeFileSync(file, bytes);
  const times = [];
  try {
    // Dropped once, so the window may read the file again by its path.
    simulateDrop([file]);
    await s.waitFor((n) => state.fileName === n && state.totalPages > 0, { timeout: 120000 }, name);
    for (let i = 0; i < RUNS; i++) {
      await pause(1500);
      times.push(await run((fn, p) => (0, eval)(`(${fn})`)(p), timeOpenPath.toString(), file));
    }
  } finally {
    rmSync(file);
  }
  return times;
}

// Runs in the page: opens library book `id` (its bytes come back from the
// host's store) and answers the milliseconds until its first page shows.
async function timeOpenLibrary(id) {
  loadFile(new File(['Closed.'], 'closed.txt'));
  await new Promise((r) => setTimeout(r, 1500));
  const viewer = document.getElementById('txt-viewer');
  viewer.textContent = '';
  const t0 = performance.now();
  openFromLibrary(id);
  await new Promise((resolve) => {
    const check = () => (state.fileName !== 'closed.txt' && viewer.textContent.trim().length > 0 ? resolve() : requestAnimationFrame(check));
    check();
  });
  return performance.now() - t0;
}

// In norva only: the open book kept in the library, then opened from it
// RUNS times.
async function libraryTimes(run) {
  const id = await run(async () => (await saveToLibrary(state.currentFile, state.currentAB, 'local')).id);
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await pause(1500);
    times.push(await run((fn, i2) => (0, eval)(`(${fn})`)(i2), timeOpenLibrary.toString(), id));
  }
  await run(async (i2) => { loadFile(new File(['Closed.'], 'closed.txt')); await libDelete(i2); }, id);
  return times;
}

const figure = (kind, times) => `${kind} ${median(times).toFixed(0)} ms (runs ${times.map((t) => t.toFixed(0)).join(', ')})`;

async function measure(label, run) {
  await pushBytes(run, '__benchText', text);
  await pushBytes(run, '__benchDocx', docx);
  const books = [['text', 'long.txt', '__benchText'], ['docx', 'long.docx', '__benchDocx']];
  const figures = [];
  const medians = {};
  for (const [kind, name, key] of books) {
    const times = await openTimes(run, name, key);
    medians[kind] = median(times);
    figures.push(figure(kind, times));
  }
  console.log(`${label}: to first page, median of ${RUNS}: ${figures.join('; ')}`);
  for (const [, name, key] of books) {
    await pause(1500);
    const rows = await run((fn, n, k) => (0, eval)(`(${fn})`)(n, window[k]), timeSteps.toString(), name, key);
    console.log(`  ${label} steps of ${name}: ` + rows.map(([step, calls, ms]) => `${step}${calls > 1 ? `×${calls}` : ''} ${ms}`).join(', '));
  }
  await run(() => { delete window.__benchText; delete window.__benchDocx; });
  return medians;
}

// Longer texts of the same kind, in norva only: each is handed over, opened
// RUNS times and dropped before the next.
async function measureSizes(run, sizes) {
  const medians = {};
  for (const mb of sizes) {
    const bytes = Buffer.from(makeText(mb * 1000 * 1000));
    await pushBytes(run, '__benchLong', bytes);
    const times = await openTimes(run, `long-${mb}.txt`, '__benchLong');
    await run(() => { delete window.__benchLong; loadFile(new File(['Closed.'], 'closed.txt')); });
    const byPath = await pathTimes(run, `long-${mb}.txt`, bytes);
    await run(() => { loadFile(new File(['Closed.'], 'closed.txt')); });
    medians[mb] = median(times);
    medians[`${mb} by path`] = median(byPath);
    console.log(`WebKit (norva): ${figure(`text ${mb} MB`, times)}, ${(median(times) / mb).toFixed(0)} ms/MB; ` +
      `${figure('by path', byPath)}, ${(median(byPath) / mb).toFixed(0)} ms/MB`);
    if (mb === sizes[sizes.length - 1]) {
      await pushBytes(run, '__benchLong', Buffer.from(makeText(mb * 1000 * 1000)));
      await pause(1500);
      const rows = await run((fn, n, k) => (0, eval)(`(${fn})`)(n, window[k]), timeSteps.toString(), `long-${mb}.txt`, '__benchLong');
      await run(() => { delete window.__benchLong; loadFile(new File(['Closed.'], 'closed.txt')); });
      console.log(`  WebKit (norva) steps of long-${mb}.txt: ` + rows.map(([step, calls, ms]) => `${step}${calls > 1 ? `×${calls}` : ''} ${ms}`).join(', '));
    }
  }
  return medians;
}

const chromium = await withChromiumPage('loadFile', (page) => measure('Chromium', (fn, ...args) => page.evaluate(
  ({ src, args: a }) => (0, eval)(`(${src})`)(...a), { src: fn.toString(), args })));

const s = await startNorva();
let norva;
let sizes;
try {
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const run = (fn, ...args) => s.run(fn, ...args);
  norva = await measure('WebKit (norva)', run);
  const byPath = await pathTimes(run, 'long.txt', text);
  norva['text by path'] = median(byPath);
  console.log(`WebKit (norva): 10 MB text ${figure('by path', byPath)}`);
  // The book opened by its path last is still open: it goes into the library.
  const fromLibrary = await libraryTimes(run);
  norva['text from the library'] = median(fromLibrary);
  console.log(`WebKit (norva): 10 MB text ${figure('from the library', fromLibrary)}`);
  sizes = await measureSizes(run, [40, 160]);
} finally {
  await s.close();
  rmSync(tmp, { recursive: true, force: true });
}
console.log(`load average after: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
console.log(`10 MB text: norva ${norva.text.toFixed(0)} ms (by path ${norva['text by path'].toFixed(0)} ms) ` +
  `beside Chromium ${chromium.text.toFixed(0)} ms (${(norva.text / chromium.text).toFixed(2)}x; by path ` +
  `${(norva['text by path'] / chromium.text).toFixed(2)}x; from the library ${norva['text from the library'].toFixed(0)} ms); ms/MB at 10/40/160 MB: ` +
  `${[norva.text / 10, sizes[40] / 40, sizes[160] / 160].map((x) => x.toFixed(0)).join(' / ')} ` +
  `(by path ${[norva['text by path'] / 10, sizes['40 by path'] / 40, sizes['160 by path'] / 160].map((x) => x.toFixed(0)).join(' / ')})`);
console.log('targets: 10 MB text within 1,200 ms (Chromium\'s time before), 160 MB text under 6,000 ms, linear in size; docx under 2,000 ms');
