// Time from loadFile to the first page drawn, for a generated 10 MB text and
// a generated 5 MB DOCX, in Chromium (the page in a plain browser) and in the
// real WebKit view of norva. Prints the figures; targets: under 1 s for the
// text, under 2 s for the DOCX.
//   xvfb-run -a dbus-run-session -- node bench/open-books.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import JSZip from 'jszip';
import { chromium } from 'playwright-core';

import { buildWeb } from '../scripts/build-web.mjs';
import { startStaticServer } from '../scripts/serve-static.mjs';
import { startNorva } from '../tests/desktop/harness.mjs';
import { pushBytes } from './page-bytes.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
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

const text = Buffer.from(makeText(10 * 1000 * 1000));
const docx = await makeDocx(5 * 1000 * 1000);
console.log(`text ${(text.length / 1e6).toFixed(1)} MB, docx ${(docx.length / 1e6).toFixed(1)} MB`);

async function measure(label, run) {
  await pushBytes(run, '__benchText', text);
  await pushBytes(run, '__benchDocx', docx);
  const tText = await run((fn) => (0, eval)(`(${fn})`)('long.txt', window.__benchText), timeOpen.toString());
  await new Promise((r) => setTimeout(r, 500));
  const tDocx = await run((fn) => (0, eval)(`(${fn})`)('long.docx', window.__benchDocx), timeOpen.toString());
  console.log(`${label}: text ${tText.toFixed(0)} ms to first page, docx ${tDocx.toFixed(0)} ms`);
}

const dir = path.join(ROOT, 'build', 'bench-web');
await buildWeb(dir);
const server = await startStaticServer(dir, 0, '127.0.0.1');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'] });
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof window.loadFile === 'function');
  await measure('Chromium', (fn, ...args) => page.evaluate(({ src, args: a }) => (0, eval)(`(${src})`)(...a),
    { src: fn.toString(), args }));
} finally {
  await browser.close();
  server.close();
}

const s = await startNorva();
try {
  await measure('WebKit (norva)', (fn, ...args) => s.run(fn, ...args));
} finally {
  await s.close();
}
console.log('targets: text under 1000 ms, docx under 2000 ms');
