// The module in a plain browser: it publishes the document libraries, sets up
// no bridge, and starts the classic scripts after it, without waiting for the
// PDF engine; an engine that cannot load leaves the rest of the page working.
// The EPUB renderer, the DOCX converter and the PDF writer come on first use,
// the first two also once the engine is in.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { stubClassicScripts } from './fake-shell.mjs';

const h = usePage();
const views = [];
after(async () => { for (const v of views) await v.close(); });

async function open(beforeLoad) {
  const view = await h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(() => {
        window.__pageFetch = window.fetch;
        window.__pageSetItem = Storage.prototype.setItem;
      });
      await stubClassicScripts(page);
      if (beforeLoad) await beforeLoad(page);
    },
  });
  views.push(view);
  return view;
}

const ALL_LIBRARIES = ['mupdf', 'JSZip', 'marked', 'Mark'];
const ON_FIRST_USE = ['ePub', 'mammoth', 'jspdf'];

let plain;
before(async () => { plain = await open(); });

test('the libraries are published and work, and the main script starts after them', async () => {
  const { page, problems } = plain;
  const got = await page.evaluate(async (later) => {
    const engine = await window.pdfEngineReady;
    if (engine !== window.mupdf) throw new Error('the engine waited for is not the one published');
    const writerBefore = window.jspdf !== undefined;
    const [ePub, mammoth, jspdf] = await Promise.all(later.map((n) => window.loadDocLibrary(n)));
    const same = ePub === window.ePub && mammoth === window.mammoth && jspdf === window.jspdf &&
      (await window.loadDocLibrary('jspdf')) === jspdf;
    // A PDF made by one library, read back by the engine.
    const pdf = new jspdf.jsPDF();
    pdf.text('Hello Norva', 10, 10);
    pdf.addPage();
    const doc = window.mupdf.Document.openDocument(pdf.output('arraybuffer'), 'application/pdf');
    const pageOne = doc.loadPage(0);
    const text = pageOne.toStructuredText().asText().trim();
    const pages = doc.countPages();
    pageOne.destroy();
    doc.destroy();

    const zip = new window.JSZip();
    zip.file('a.txt', 'zipped');
    const unzipped = await (await window.JSZip.loadAsync(await zip.generateAsync({ type: 'uint8array' }))).file('a.txt').async('string');

    const host = document.createElement('p');
    host.textContent = 'find the word here';
    new window.Mark(host).mark('word');

    return {
      pdf: [pages, text],
      unzipped,
      markdown: window.marked.parse('# Title'),
      marked: host.querySelectorAll('mark').length,
      writerBefore,
      same,
      ePub: typeof ePub,
      mammoth: typeof mammoth.convertToHtml,
      app: window.__appSaw,
      cloud: window.__cloudSaw,
    };
  }, ON_FIRST_USE);
  assert.deepEqual(got.pdf, [2, 'Hello Norva']);
  assert.equal(got.unzipped, 'zipped');
  assert.equal(got.markdown.trim(), '<h1 id="title">Title</h1>');
  assert.equal(got.marked, 1);
  assert.equal(got.writerBefore, false, 'the PDF writer is fetched only when asked for');
  assert.equal(got.same, true, 'each is published under its name, once');
  assert.equal(got.ePub, 'function');
  assert.equal(got.mammoth, 'function');
  assert.deepEqual(got.app.libraries.filter((n) => n !== 'mupdf'), ALL_LIBRARIES.filter((n) => n !== 'mupdf'),
    'every library but the PDF engine and the first-use ones was there when the main script ran');
  assert.deepEqual(got.cloud, { afterApp: true });
  assert.deepEqual(problems, []);
});

test('without the host there is no bridge: no NorvaNative, fetch and storage untouched', async () => {
  const { page } = plain;
  const got = await page.evaluate(() => ({
    native: 'NorvaNative' in window,
    fetch: window.fetch === window.__pageFetch,
    setItem: Storage.prototype.setItem === window.__pageSetItem,
    appSawNative: window.__appSaw.native,
  }));
  assert.deepEqual(got, { native: false, fetch: true, setItem: true, appSawNative: 'undefined' });
});

test('the engine is fetched from the page root as WebAssembly', async () => {
  const { page } = plain;
  const wasm = await page.evaluate(async () => {
    const entry = performance.getEntriesByType('resource').find((e) => e.name.endsWith('.wasm'));
    const res = await fetch(entry.name, { method: 'HEAD' });
    return [new URL(entry.name).origin === location.origin, new URL(entry.name).pathname, res.headers.get('content-type')];
  });
  assert.deepEqual(wasm, [true, '/mupdf-wasm.wasm', 'application/wasm']);
});

test('an engine that cannot load leaves mupdf unset and the rest of the page running', async () => {
  const { page, problems } = await open((p) => p.route('**/mupdf-wasm.wasm', (route) => route.abort()));
  const got = await page.evaluate(async () => ({ ready: await window.pdfEngineReady, mupdf: 'mupdf' in window,
    app: window.__appSaw, cloud: window.__cloudSaw }));
  assert.equal(got.ready, null);
  assert.equal(got.mupdf, false);
  assert.deepEqual(got.app.libraries, ALL_LIBRARIES.filter((n) => n !== 'mupdf'));
  assert.deepEqual(got.cloud, { afterApp: true });
  assert.ok(problems.some((p) => p.startsWith('console: mupdf failed to load:')), problems.join('\n'));
});

test('the main script runs while the PDF engine is still on its way, and the engine follows', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const { page, problems } = await open((p) => p.route('**/mupdf-wasm.wasm', async (route) => {
    await held;
    await route.continue();
  }));
  const before = await page.evaluate(() => ({ app: window.__appSaw, cloud: window.__cloudSaw, mupdf: 'mupdf' in window }));
  release();
  const after = await page.evaluate(async () => {
    const engine = await window.pdfEngineReady;
    return { same: engine === window.mupdf, document: typeof window.mupdf.Document.openDocument };
  });
  assert.equal(before.mupdf, false);
  assert.deepEqual(before.app.libraries, ALL_LIBRARIES.filter((n) => n !== 'mupdf'));
  assert.deepEqual(before.cloud, { afterApp: true });
  assert.deepEqual(after, { same: true, document: 'function' });
  assert.deepEqual(problems, []);
});

test('a first-use library whose fetch fails is fetched again by the next use', async () => {
  const { page } = await open();
  await page.evaluate(() => window.pdfEngineReady);
  // Every chunk the page needs at start is in by now: what is asked for
  // after this is a first-use library.
  await page.route('**/chunks/**', (route) => route.abort());
  const failed = await page.evaluate(() => window.loadDocLibrary('jspdf').then(() => 'loaded', (err) => err.name));
  await page.unroute('**/chunks/**');
  const again = await page.evaluate(async () => typeof (await window.loadDocLibrary('jspdf')).jsPDF);
  const unknown = await page.evaluate(() => window.loadDocLibrary('fs').then(() => 'loaded', (err) => err.message));
  assert.equal(failed, 'TypeError');
  assert.equal(again, 'function');
  assert.equal(unknown, 'No document library named fs');
});

test('the EPUB and DOCX libraries are fetched once the engine is in, without being asked for', async () => {
  const { page, problems } = await open();
  await page.waitForFunction(() => typeof window.ePub === 'function' && typeof window.mammoth?.convertToHtml === 'function',
    null, { timeout: 15000 });
  assert.deepEqual(problems, []);
});

// The page is laid out only once the main scripts have run; a main script
// that cannot load must not leave the window blank.
test('the page is laid out once the main scripts have run, also when one fails to load', async () => {
  for (const broken of [null, '**/app.js', '**/cloudsync.js']) {
    const { page } = await open(async (p) => {
      await p.addInitScript(() => {
        document.addEventListener('load', (e) => {
          if (!(e.target instanceof HTMLScriptElement) || new URL(e.target.src).pathname !== '/app.js') return;
          window.__laidOutAtMain = document.body.getBoundingClientRect().height > 0;
        }, true);
      });
      if (broken) {
        await p.unroute(broken);
        await p.route(broken, (route) => route.abort());
        // The harness waits for the cloud-sync script's load; its failure
        // ends the wait as well.
        await p.addInitScript(() => document.addEventListener('error', (e) => {
          if (e.target instanceof HTMLScriptElement && new URL(e.target.src).pathname === '/cloudsync.js') {
            window.__testClassicScriptsRan = true;
          }
        }, true));
      }
    });
    await page.locator('#header').waitFor({ state: 'visible', timeout: 10000 });
    const got = await page.evaluate(() => ({
      header: document.getElementById('header').getBoundingClientRect().height > 0,
      atMain: window.__laidOutAtMain ?? null,
    }));
    assert.equal(got.header, true, `the header shows with ${broken ?? 'nothing'} failing`);
    if (broken !== '**/app.js') assert.equal(got.atMain, false, 'the page was laid out before its main script ran');
  }
});
