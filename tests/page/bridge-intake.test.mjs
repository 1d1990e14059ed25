// Inside the host: files dropped on the window and documents the system hands
// over reach window.loadFile as File objects that remember their path.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, pauseClock } from './harness.mjs';
import { installFakeShell, stubClassicScripts } from './fake-shell.mjs';

const h = usePage();

const FILES = {
  '/books/a.epub': 'EPUB A',
  '/books/b.pdf': 'PDF B',
  '/books/c.txt': 'TEXT C',
  'C:\\Users\\me\\Book One.pdf': 'WINDOWS',
  '/mixed\\dir/sub\\d.md': 'MIXED',
  '/books/pending.txt': 'PENDING',
  '/pictures/cover.png': 'PNG',
};

async function openWithShell(config, extra) {
  return h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(installFakeShell, { files: FILES, ...config });
      await stubClassicScripts(page);
      if (extra) await extra(page);
    },
  });
}

// Stands in for the main script's loadFile: notes each file it is given.
const defineLoadFile = (page) => page.evaluate(() => {
  window.__loaded = [];
  window.loadFile = (file) => {
    const entry = { isFile: file instanceof File, name: file.name, nativePath: file._nativePath, text: null };
    window.__loaded.push(entry);
    file.text().then((t) => { entry.text = t; });
  };
});
// What the main script does at its end: its loadFile exists, and it tells
// the bridge it has run.
const mainScriptRuns = async (page) => {
  await defineLoadFile(page);
  await page.evaluate(() => window.NorvaNative.pageReady());
};

const loaded = (page) => page.evaluate(() => window.__loaded);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]);
const consoleErrors = (problems) => problems.filter((p) => p.startsWith('console:'));
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

describe('with the host delivering files', () => {
  let view;
  before(async () => { view = await openWithShell({ pendingOpen: '/books/pending.txt' }); });
  after(async () => { await view?.close(); });

  test('the page listens for drops and "open-file" before it asks for the pending document, once, before the main script', async () => {
    const { page } = view;
    const calls = await page.evaluate(() => window.__fakeShell.calls.map((c) => `${c.kind} ${c.name}`));
    const asked = calls.filter((c) => c === 'invoke take_pending_open_file');
    assert.equal(asked.length, 1);
    const order = ['listen drag-drop', 'listen open-file', 'invoke take_pending_open_file'].map((c) => calls.indexOf(c));
    assert.ok(order.every((i, n) => i >= 0 && (n === 0 || i > order[n - 1])), calls.join(', '));
    const app = await page.evaluate(() => window.__appSaw);
    assert.ok(app.shellCalls.includes('invoke take_pending_open_file'), 'asked before the main script ran');
  });

  test('a drop before the main script has run waits for it, unlogged', async () => {
    const { page, problems } = view;
    await emit(page, 'drag-drop', { type: 'drop', paths: ['/books/b.pdf'] });
    await settle(page);
    assert.deepEqual(consoleErrors(problems), []);
  });

  test('once the main script has run, what came before opens, in the order it came, once', async () => {
    const { page, problems } = view;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await mainScriptRuns(page);
    await page.waitForFunction(() => window.__loaded.length === 2 && window.__loaded.every((f) => f.text !== null));
    // A second word from the main script delivers nothing again.
    await page.evaluate(() => window.NorvaNative.pageReady());
    await page.evaluate(() => new Promise((r) => setTimeout(r, 250)));
    assert.deepEqual(await loaded(page), [
      { isFile: true, name: 'pending.txt', nativePath: '/books/pending.txt', text: 'PENDING' },
      { isFile: true, name: 'b.pdf', nativePath: '/books/b.pdf', text: 'PDF B' },
    ]);
    assert.deepEqual(consoleErrors(problems), []);
  });

  test('drag events tint the page; a drop of three files opens only the first', async () => {
    const { page } = view;
    await page.evaluate(() => { window.__loaded.length = 0; });
    const tinted = [];
    for (const type of ['enter', 'over', 'leave', 'enter', 'over']) {
      await emit(page, 'drag-drop', { type, paths: [] });
      tinted.push(await page.evaluate(() => document.body.classList.contains('drag-over')));
    }
    assert.deepEqual(tinted, [true, true, false, true, true]);
    await emit(page, 'drag-drop', { type: 'drop', paths: ['/books/a.epub', '/books/b.pdf', '/books/c.txt'] });
    assert.equal(await page.evaluate(() => document.body.classList.contains('drag-over')), false);
    await page.waitForFunction(() => window.__loaded.length > 0 && window.__loaded[0].text !== null);
    await settle(page);
    assert.deepEqual(await loaded(page), [
      { isFile: true, name: 'a.epub', nativePath: '/books/a.epub', text: 'EPUB A' },
    ]);
  });

  // event, payload, the file loadFile gets (null: none)
  const DELIVERIES = [
    ['drag-drop', { type: 'drop', paths: ['C:\\Users\\me\\Book One.pdf'] }, ['Book One.pdf', 'C:\\Users\\me\\Book One.pdf', 'WINDOWS']],
    ['drag-drop', { type: 'drop', paths: ['/mixed\\dir/sub\\d.md'] }, ['d.md', '/mixed\\dir/sub\\d.md', 'MIXED']],
    // The name is loadFile's to judge, not the drop's.
    ['drag-drop', { type: 'drop', paths: ['/pictures/cover.png'] }, ['cover.png', '/pictures/cover.png', 'PNG']],
    ['drag-drop', { type: 'drop', paths: [] }, null],
    ['drag-drop', { type: 'drop' }, null],
    ['open-file', '/books/c.txt', ['c.txt', '/books/c.txt', 'TEXT C']],
    ['open-file', '', null],
  ];
  for (const [event, payload, file] of DELIVERIES) {
    test(`${event} ${JSON.stringify(payload)} → ${file ? file[0] : 'nothing'}`, async () => {
      const { page, problems } = view;
      const errorsBefore = consoleErrors(problems).length;
      await page.evaluate(() => { window.__loaded.length = 0; });
      await emit(page, event, payload);
      if (file) await page.waitForFunction(() => window.__loaded.length > 0 && window.__loaded[0].text !== null);
      await settle(page);
      const expected = file ? [{ isFile: true, name: file[0], nativePath: file[1], text: file[2] }] : [];
      assert.deepEqual(await loaded(page), expected);
      assert.deepEqual(consoleErrors(problems).slice(errorsBefore), []);
    });
  }

  // event, payload, what is logged
  const UNREADABLE = [
    ['drag-drop', { type: 'drop', paths: ['/gone/x.pdf'] }, 'console: drag-drop load failed: cannot read /gone/x.pdf'],
    ['open-file', '/gone/y.epub', 'console: open-with load failed: cannot read /gone/y.epub'],
  ];
  for (const [event, payload, message] of UNREADABLE) {
    test(`${event} of a file that cannot be read logs "${message.split(':')[1].trim()}" and has the reader told`, async () => {
      const { page, problems } = view;
      const errorsBefore = consoleErrors(problems).length;
      await page.evaluate(() => {
        window.__loaded.length = 0;
        window.__refused = 0;
        window.refuseUnreadableFile = () => { window.__refused += 1; };
      });
      await emit(page, event, payload);
      await settle(page);
      assert.deepEqual(consoleErrors(problems).slice(errorsBefore), [message]);
      assert.deepEqual(await loaded(page), []);
      assert.equal(await page.evaluate(() => window.__refused), 1);
    });
  }
});

describe('with the clock under the test\'s control', () => {
  let view;
  before(async () => { view = await openWithShell({}, (page) => page.clock.install()); });
  after(async () => { await view?.close(); });

  test('an open-with waits for the main script however long it takes, then opens once', async () => {
    const { page, problems } = view;
    await pauseClock(page);
    await emit(page, 'open-file', '/books/b.pdf');
    await page.clock.runFor(60_000);
    assert.deepEqual(consoleErrors(problems), []);
    await mainScriptRuns(page);
    await page.waitForFunction(() => window.__loaded.length > 0 && window.__loaded[0].text !== null);
    await page.clock.runFor(1_000);
    assert.deepEqual((await loaded(page)).map((f) => f.name), ['b.pdf']);
  });

  test('after the main script has run, a document with no loadFile to take it is logged and dropped', async () => {
    const { page, problems } = view;
    const errorsBefore = consoleErrors(problems).length;
    await page.evaluate(() => { delete window.loadFile; });
    await emit(page, 'open-file', '/books/a.epub');
    await emit(page, 'drag-drop', { type: 'drop', paths: ['/books/c.txt'] });
    for (let i = 0; i < 100 && consoleErrors(problems).length < errorsBefore + 2; i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.deepEqual(consoleErrors(problems).slice(errorsBefore).sort(),
      ['console: window.loadFile not ready', 'console: window.loadFile not ready for open-with']);
    await defineLoadFile(page);
    await page.clock.runFor(1_000);
    assert.deepEqual(await loaded(page), []);
  });
});

describe('with the main script arriving late', () => {
  let view;
  let early;
  before(async () => {
    view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript(installFakeShell, { files: FILES });
        await page.clock.install();
        // The host hands a document over while the main script is still on
        // its way, which then takes far longer than the page could ever be
        // expected to wait.
        await page.route('**/app.js', async (route) => {
          // The page asks for the main script early, beside the module; the
          // document comes once the bridge is listening for it.
          await page.waitForFunction(() => typeof window.NorvaNative?.pageReady === 'function');
          early = await page.evaluate(() => {
            const seen = { loadFile: typeof window.loadFile };
            window.__fakeShell.emit('open-file', '/books/c.txt');
            return seen;
          });
          await page.clock.runFor(30_000);
          await route.continue();
        });
      },
    });
  });
  after(async () => { await view?.close(); });

  test('an "open-file" that came before the main script ran is opened once, after it', async () => {
    const { page, problems } = view;
    assert.deepEqual(early, { loadFile: 'undefined' });
    await page.waitForFunction(() => state._openSeq > 0);
    await page.clock.runFor(5_000);
    assert.deepEqual(await page.evaluate(() => [state._openSeq, state.fileName]), [1, 'c.txt']);
    assert.deepEqual(problems, []);
  });
});

// The page is laid out only once the main script has run; the documents it
// is handed then must find it laid out (a viewer sized against a page that
// is not would draw at no size), though the cloud-sync script may not have
// run yet.
describe('a document handed over at start', () => {
  let view;
  before(async () => {
    view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript(installFakeShell, { files: FILES, pendingOpen: '/books/pending.txt' });
        await page.route('**/app.js', (route) => route.fulfill({
          contentType: 'text/javascript',
          body: `window.__loaded = [];
            window.loadFile = (file) => window.__loaded.push({ name: file.name,
              laidOut: document.getElementById('header').getBoundingClientRect().height > 0 });
            window.NorvaNative.pageReady();
            window.__shownAtHandOver = getComputedStyle(document.body).display !== 'none';`,
        }));
      },
    });
  });
  after(async () => { await view?.close(); });

  test('is opened on a page that is laid out, shown as the main script hands over', async () => {
    const { page } = view;
    await page.waitForFunction(() => window.__loaded.length > 0);
    assert.deepEqual(await page.evaluate(() => [window.__shownAtHandOver, window.__loaded]),
      [true, [{ name: 'pending.txt', laidOut: true }]]);
  });
});
