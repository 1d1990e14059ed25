// Time from loadFile to the first page of generated Markdown books (200 KB,
// 800 KB, 4.4 MB of chapters and paragraphs with emphasis) and of a 4.6 MB
// single-page HTML book (chapters of paragraphs, as a long HTML book is
// written), in norva's WebKit view, with the conversion's own time and the
// page's longest stall (the longest gap between 10 ms heartbeats): until
// the first page, and over the whole open (until the analysis has run and
// a second more). Prints the figures; targets: the 4.4 MB book's first
// page under 3 s, no stall over 200 ms, cost linear in size.
//   xvfb-run -a dbus-run-session -- node bench/markdown-open.mjs [md|html|long]
// (md or html keeps the books of that kind only, long the two longest)
import { startNorva } from '../tests/desktop/harness.mjs';
import { installHandedFile, installStallWatch, runLong } from './run-long.mjs';
import { makeHtml, makeMarkdown } from './long-books.mjs';

const SIZES = [200e3, 800e3, 4.4e6];
const HTML_BYTES = 4.6e6;

// Runs in the page: the conversion alone (Markdown), then an open through
// loadFile until the book's frame is shown and the overlay is gone, and on
// until the analysis has run.
async function timeBook(source, name) {
  let parse = null;
  if (name.endsWith('.md')) {
    const t = performance.now();
    window.marked.parse(source);
    parse = performance.now() - t;
  }
  const file = window.__handedFile(name, source);
  await new Promise((r) => setTimeout(r, 1500));
  const watch = window.__stallWatch();
  const until = (check) => new Promise((resolve) => {
    const look = () => (check() ? resolve() : requestAnimationFrame(look));
    look();
  });
  const t0 = performance.now();
  state.nlp = null;
  window.loadFile(file);
  await until(() => document.querySelector('#txt-viewer .book-frame') && state.fileName === name &&
    !document.getElementById('loading').classList.contains('active'));
  const first = performance.now() - t0;
  const firstStall = watch.longest();
  await until(() => state.nlp && state.fileName === name);
  await new Promise((r) => setTimeout(r, 1000));
  const stall = watch.stop();
  return { parse, first, firstStall, stall, chars: state.fullText.length };
}

const s = await startNorva();
try {
  await installStallWatch((fn) => s.run(fn));
  await installHandedFile((fn) => s.run(fn));
  await s.cmd('POST', '/timeouts', { script: 900000 });
  const only = process.argv[2];
  const books = [...SIZES.map((size) => ['bench.md', makeMarkdown(size)]), ['bench.html', makeHtml(HTML_BYTES)]]
    .filter(([name, source]) => !only || name.endsWith('.' + only) || (only === 'long' && source.length > 4e6));
  for (const [name, source] of books) {
    const r = await runLong(s, timeBook, source, name);
    const kind = name.endsWith('.md') ? 'Markdown' : 'HTML';
    const parse = r.parse === null ? '' : `marked.parse ${Math.round(r.parse)} ms, `;
    console.log(`norva (WebKit) ${kind} ${(source.length / 1e6).toFixed(1)} MB: ${parse}` +
      `loadFile to first page ${Math.round(r.first)} ms, longest stall to first page ${Math.round(r.firstStall)} ms, ` +
      `over the whole open ${Math.round(r.stall)} ms (text ${r.chars} characters)`);
  }
} finally {
  await s.close();
}
