// Time of one in-book search keystroke (doSearch: the scan of the lower-cased
// text, the hits, the list) on a generated 10 MB text, in Chromium and in
// norva's WebKit view: a query found nowhere (the whole text is scanned), and
// a common one (the scan stops at 100 hits). Prints the median of 20 runs.
//   xvfb-run -a dbus-run-session -- node bench/search-keystroke.mjs
import { startNorva } from '../tests/desktop/harness.mjs';
import { withChromiumPage } from './chromium-page.mjs';

// Runs in the page: answers the median milliseconds of one doSearch per query.
function timeSearches(bytes, queries) {
  const words = 'the keeper climbed the stairs and looked out over a grey and salted sea'.split(' ');
  const parts = [];
  for (let size = 0, i = 0; size < bytes; i++) {
    const w = words[i % words.length];
    parts.push(w);
    size += w.length + 1;
  }
  state.fullText = parts.join(' ');
  state.fileType = 'txt';
  state.txtPages = new Array(Math.ceil(parts.length / 600)).fill({ type: 'txt', text: '' });
  const out = {};
  for (const q of queries) {
    const times = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      doSearch(q);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    out[q] = { ms: times[10], hits: state.searchResults.length };
  }
  return out;
}

const QUERIES = ['lighthouse', 'keeper'];
const BYTES = 10 * 1000 * 1000;

function report(label, figures) {
  const line = QUERIES.map((q) => `"${q}" ${figures[q].ms.toFixed(1)} ms (${figures[q].hits} hits)`).join(', ');
  console.log(`${label}, 10 MB text: ${line}`);
}

await withChromiumPage('doSearch', async (page) => {
  report('Chromium', await page.evaluate(({ src, b, q }) => (0, eval)(`(${src})`)(b, q),
    { src: timeSearches.toString(), b: BYTES, q: QUERIES }));
});

const s = await startNorva();
try {
  report('WebKit (norva)', await s.run((src, b, q) => (0, eval)(`(${src})`)(b, q), timeSearches.toString(), BYTES, QUERIES));
} finally {
  await s.close();
}
