// Where the page stalls while the 4.6 MB single-page HTML book of
// markdown-open.mjs opens, up to its first page: every step of the open is
// timed in norva's WebKit view (the loader's calls, the parser's pieces, the
// sanitising, the DOM changes), and each gap between 10 ms heartbeats over
// GAP_MS is printed with the steps inside it, each summed over its calls;
// time in a gap outside every step is the engine's own (style, layout,
// painting, garbage collection; "frame to next message" bounds a frame's
// rendering from above, since other tasks may run before the message). By
// default the 4.4 MB Markdown book is converted whole and opened first, as
// in `markdown-open.mjs long`, so its page is the one taken down; `html`
// opens the HTML book alone. JSC_logGC=1 with NORVA_TEST_VERBOSE=1 prints
// the engine's collections (their pauses) as well.
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- node bench/html-open-steps.mjs [html]
import os from 'node:os';
import { startNorva } from '../tests/desktop/harness.mjs';
import { installHandedFile, runLong } from './run-long.mjs';
import { makeHtml, makeMarkdown } from './long-books.mjs';

const GAP_MS = 60;

// Runs in the page: wraps the steps, opens the book, and answers the calls,
// the frames and the gaps up to the first page.
async function probeOpen(source, name, gapMs) {
  const calls = [];
  let depth = 0;
  const record = (label, t) => calls.push({ label, t, d: performance.now() - t, depth });
  const wrap = (owner, key, label) => {
    const orig = owner[key];
    if (typeof orig !== 'function' || orig.__probed) return;
    const f = function (...a) {
      const t = performance.now();
      depth++;
      try {
        return orig.apply(this, a);
      } finally {
        depth--;
        record(label, t);
      }
    };
    f.__probed = true;
    owner[key] = f;
  };
  const wrapSetter = (proto, key, label) => {
    const desc = Object.getOwnPropertyDescriptor(proto, key);
    if (!desc || desc.set.__probed) return;
    const set = function (v) {
      const t = performance.now();
      depth++;
      try {
        desc.set.call(this, v);
      } finally {
        depth--;
        record(label, t);
      }
    };
    set.__probed = true;
    Object.defineProperty(proto, key, { ...desc, set });
  };
  for (const g of ['loadFile', 'resetReader', 'showLoading', 'hideLoading', 'showReaderMode', 'setBookTitle',
    'decodeBookText', '_htmlDeclaredCharset', '_htmlParseInPieces', '_htmlDrawInParts', '_htmlShowFrame',
    '_htmlSanitisedPart', 'sanitizeBookHtml', 'wireBookLinks', 'bookTextPieces', 'computeContentHash',
    'libGet', 'libGetAll', 'flushLibraryProgress', 'forgetOpenBook', 'closeSearch', 'endSession',
    'dismissSavePrompt', 'ttsStop', 'updateMenuState', 'resetSessionTracking', '_dispatchReadBytes',
    'getFileType', '_takeHandedResumePage', '_keepResumePageFor', 'cleanFileName', 'bookId',
    '_dispatchBookKey', '_dispatchLookUpLibraryId', '_dispatchSavedPageOnceKnown', 'runLogged']) {
    wrap(window, g, g);
  }
  wrap(Document.prototype, 'write', 'document.write');
  wrap(Document.prototype, 'close', 'document.close');
  wrap(Element.prototype, 'replaceChildren', 'replaceChildren');
  wrap(Element.prototype, 'append', 'append');
  wrap(Element.prototype, 'querySelector', 'querySelector');
  wrap(Element.prototype, 'remove', 'remove');
  wrap(TextDecoder.prototype, 'decode', 'TextDecoder.decode');
  wrapSetter(Element.prototype, 'innerHTML', 'innerHTML=');
  wrapSetter(Node.prototype, 'textContent', 'textContent=');
  // Frames: the rendering after each frame's callbacks (style, layout,
  // paint) lasts until a message posted from the callback arrives.
  const frames = [];
  const port = new MessageChannel();
  let frameAt = 0;
  port.port1.onmessage = () => frames.push({ t: frameAt, d: performance.now() - frameAt });
  let watching = true;
  const frame = () => {
    if (!watching) return;
    frameAt = performance.now();
    port.port2.postMessage(0);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);

  const file = window.__handedFile(name, source);
  await new Promise((r) => setTimeout(r, 1500));
  const beats = [];
  const beat = setInterval(() => beats.push(performance.now()), 10);
  await new Promise((r) => setTimeout(r, 50));
  const t0 = performance.now();
  state.nlp = null;
  window.loadFile(file);
  await new Promise((resolve) => {
    const look = () => (document.querySelector('#txt-viewer .book-frame') && state.fileName === name &&
      !document.getElementById('loading').classList.contains('active') ? resolve() : requestAnimationFrame(look));
    look();
  });
  const first = performance.now();
  await new Promise((r) => setTimeout(r, 100));
  watching = false;
  clearInterval(beat);
  beats.push(performance.now());
  const gaps = [];
  let prev = t0;
  for (const b of beats.filter((x) => x >= t0)) {
    if (b - prev > gapMs && prev < first) gaps.push({ from: prev, to: b });
    prev = b;
  }
  const rel = (x) => Math.round(x - t0);
  const inside = (g, c) => c.t < g.to && c.t + c.d > g.from;
  const out = gaps.map((g) => {
    const top = calls.filter((c) => c.depth === 0 && inside(g, c));
    const covered = top.reduce((s, c) => s + Math.min(c.t + c.d, g.to) - Math.max(c.t, g.from), 0);
    // Each step's calls inside the gap, summed: count, total and longest.
    const sums = new Map();
    for (const c of calls.filter((x) => x.depth <= 2 && inside(g, x))) {
      const key = `${'  '.repeat(c.depth)}${c.label}`;
      const v = sums.get(key) || { n: 0, total: 0, max: 0, at: c.t };
      v.n++;
      v.total += c.d;
      v.max = Math.max(v.max, c.d);
      sums.set(key, v);
    }
    const steps = [...sums].filter(([, v]) => v.total >= 1).sort((a, b) => a[1].at - b[1].at)
      .map(([k, v]) => `${k}: ${v.n}x, ${v.total.toFixed(1)} ms` + (v.n > 1 ? ` (longest ${v.max.toFixed(1)} ms)` : '') +
        ` from ${rel(v.at)}`);
    const fr = frames.filter((f) => inside(g, f) && f.d >= 5).map((f) => `frame to next message ${f.d.toFixed(1)} ms at ${rel(f.t)}`);
    return { at: rel(g.from), gap: Math.round(g.to - g.from), uncovered: Math.round(g.to - g.from - covered),
      steps: [...steps, ...fr] };
  });
  return { first: Math.round(first - t0), gaps: out };
}

// Runs in the page: the Markdown book converted whole, then opened and
// waited for to the end of its analysis, as the benchmark's first book.
async function openBook(source, name) {
  window.marked.parse(source);
  await new Promise((r) => setTimeout(r, 1500));
  state.nlp = null;
  window.loadFile(window.__handedFile(name, source));
  await new Promise((resolve) => {
    const look = () => (state.nlp && state.fileName === name ? resolve() : setTimeout(look, 100));
    look();
  });
  await new Promise((r) => setTimeout(r, 1000));
}

const s = await startNorva();
try {
  await s.cmd('POST', '/timeouts', { script: 900000 });
  await installHandedFile((fn) => s.run(fn));
  if (process.argv[2] !== 'html') await runLong(s, openBook, makeMarkdown(4.4e6), 'bench.md');
  const r = await runLong(s, probeOpen, makeHtml(4.6e6), 'bench.html', GAP_MS);
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}; ` +
    `HTML 4.6 MB first page at ${r.first} ms; gaps over ${GAP_MS} ms before it:`);
  for (const g of r.gaps) {
    console.log(`- ${g.gap} ms at ${g.at} (outside every step: ${g.uncovered} ms, rendering and the engine's own work)`);
    for (const line of g.steps) console.log(`    ${line}`);
  }
} finally {
  await s.close();
}
