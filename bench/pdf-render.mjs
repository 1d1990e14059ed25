// A generated 1,000-page PDF in the real WebKit view of norva: the time from
// loadFile to the first page drawn, and the page-turn render time (median of
// 20 renderPDFPage calls), beside `mutool draw` for the same pages at the same
// scale. Targets: first page under 1.5 s, page turn under 150 ms and within
// 1.5x of mutool draw. Needs mutool (mupdf-tools).
//   xvfb-run -a dbus-run-session -- node bench/pdf-render.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startNorva } from '../tests/desktop/harness.mjs';
import { pushBytes } from './page-bytes.mjs';

const PAGES = 1000;
const TURNS = 20;
const LINES = 40;
const WORDS = 'the keeper climbed the stairs and looked out over a grey and salted sea while boats came home'.split(' ');

// A book-like page: a heading and 40 lines of body text, as plain content
// streams in a base-14 font.
function pageStream(n) {
  const out = ['%%MediaBox 0 0 612 792', '%%Font F1 Helvetica', `BT /F1 16 Tf 72 720 Td (Chapter ${n}) Tj ET`, 'BT /F1 11 Tf 72 690 Td 14 TL'];
  for (let l = 0; l < LINES; l++) {
    const words = Array.from({ length: 12 }, (_, i) => WORDS[(n + l + i) % WORDS.length]);
    out.push(`(${words.join(' ')}) Tj T*`);
  }
  out.push('ET');
  return out.join('\n') + '\n';
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-pdf-bench-'));
try {
  const files = [];
  for (let n = 1; n <= PAGES; n++) {
    const f = path.join(tmp, `p${n}.txt`);
    fs.writeFileSync(f, pageStream(n));
    files.push(f);
  }
  const pdf = path.join(tmp, 'long.pdf');
  execFileSync('mutool', ['create', '-O', 'compress', '-o', pdf, ...files]);
  const bytes = fs.readFileSync(pdf);
  console.log(`${PAGES} pages, ${(bytes.length / 1e6).toFixed(2)} MB`);

  const s = await startNorva();
  let web;
  try {
    await pushBytes((fn, ...args) => s.run(fn, ...args), '__benchPdf', bytes);
    web = await s.run(async (turns) => {
      const area = document.getElementById('canvas-area');
      const t0 = performance.now();
      window.loadFile(new File([window.__benchPdf], 'long.pdf'));
      await new Promise((resolve) => {
        const check = () => (area.querySelector('.pdf-page-wrap canvas') ? resolve() : requestAnimationFrame(check));
        check();
      });
      const first = performance.now() - t0;
      // Let the open finish its steps after the first page.
      await new Promise((r) => setTimeout(r, 300));
      const times = [];
      for (let n = 2; n < 2 + turns; n++) {
        const t = performance.now();
        await renderPDFPage(n);
        times.push(performance.now() - t);
      }
      return { first, times, zoom: state.zoom, pages: state.totalPages, shown: area.querySelectorAll('.pdf-page-wrap').length };
    }, TURNS);
  } finally {
    await s.close();
  }
  if (web.pages !== PAGES || web.shown !== 1) throw new Error(`unexpected view: ${JSON.stringify(web)}`);

  // The same 20 pages at the same scale, written as PNG like the view's
  // pixmaps; the document is opened once for all of them.
  const dpi = 72 * web.zoom;
  const t0 = process.hrtime.bigint();
  execFileSync('mutool', ['draw', '-q', '-r', dpi.toFixed(3), '-o', path.join(tmp, 'out%d.png'), pdf, `2-${1 + TURNS}`]);
  const mutoolPerPage = Number(process.hrtime.bigint() - t0) / 1e6 / TURNS;

  const turn = median(web.times);
  console.log(`zoom ${web.zoom.toFixed(3)} (${dpi.toFixed(1)} dpi)`);
  console.log(`first page drawn ${web.first.toFixed(0)} ms after loadFile (target under 1500 ms)`);
  console.log(`page turn median ${turn.toFixed(1)} ms over ${TURNS} renders (target under 150 ms)`);
  console.log(`mutool draw ${mutoolPerPage.toFixed(1)} ms per page; ratio ${(turn / mutoolPerPage).toFixed(2)}x (target within 1.5x)`);
} finally {
  fs.rmSync(tmp, { recursive: true, force: true });
}
