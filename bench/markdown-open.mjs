// Time from loadFile to the first page of generated Markdown books (200 KB,
// 800 KB, 4.4 MB of chapters and paragraphs with emphasis), in norva's
// WebKit view, with the conversion's own time and the page's longest stall
// (the longest gap between 10 ms heartbeats while the book opens). Prints
// the figures; targets: the 4.4 MB book's first page under 3 s, no stall
// over 200 ms, cost linear in size.
//   xvfb-run -a dbus-run-session -- node bench/markdown-open.mjs
import { startNorva } from '../tests/desktop/harness.mjs';

const SIZES = [200e3, 800e3, 4.4e6];
const WORDS = 'the keeper climbed the stairs and *looked* out over a grey and **salted** sea, said Ingrid'.split(' ');

function makeMarkdown(bytes) {
  const out = ['# A Long Watch\n'];
  let n = 0;
  let chapter = 0;
  while (n < bytes) {
    if (n / 20000 > chapter) out.push(`\n## CHAPTER ${++chapter}\n`);
    const para = Array.from({ length: 120 }, (_, i) => WORDS[(i * 7 + n) % WORDS.length]).join(' ') + '.\n';
    out.push('\n' + para);
    n += para.length + 1;
  }
  return out.join('');
}

// Runs in the page: the conversion alone, then an open through loadFile
// until the book's frame is shown and the overlay is gone.
async function timeBook(md) {
  const t = performance.now();
  window.marked.parse(md);
  const parse = performance.now() - t;
  await new Promise((r) => setTimeout(r, 500));
  let last = performance.now();
  let stall = 0;
  const beat = setInterval(() => {
    const now = performance.now();
    stall = Math.max(stall, now - last);
    last = now;
  }, 10);
  const t0 = performance.now();
  window.loadFile(new File([md], 'bench.md'));
  await new Promise((resolve) => {
    const look = () => (document.querySelector('#txt-viewer .book-frame') && state.fileName === 'bench.md' &&
      !document.getElementById('loading').classList.contains('active') ? resolve() : requestAnimationFrame(look));
    look();
  });
  const first = performance.now() - t0;
  clearInterval(beat);
  return { parse, first, stall };
}

const s = await startNorva();
try {
  await s.cmd('POST', '/timeouts', { script: 900000 });
  for (const size of SIZES) {
    const md = makeMarkdown(size);
    const r = await s.run(timeBook, md);
    console.log(`norva (WebKit) ${(md.length / 1e6).toFixed(1)} MB: marked.parse ${Math.round(r.parse)} ms, ` +
      `loadFile to first page ${Math.round(r.first)} ms, longest stall ${Math.round(r.stall)} ms`);
  }
} finally {
  await s.close();
}
