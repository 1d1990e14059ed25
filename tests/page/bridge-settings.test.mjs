// Inside the host, "norva_" keys of local storage are mirrored into the store
// file "norva-settings.json", and the file fills in what local storage lacks
// before the main script starts.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { installFakeShell, stubClassicScripts } from './fake-shell.mjs';

const FILE = 'norva-settings.json';
const h = usePage();

async function openWithShell(config) {
  return h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(installFakeShell, config);
      await stubClassicScripts(page);
    },
  });
}

const storeCalls = (page, from = 0) => page.evaluate((from) => window.__fakeShell.calls.slice(from)
  .filter((c) => c.name.startsWith('store.'))
  .map((c) => [c.name, c.args.key, c.args.value].filter((v) => v !== undefined)), from);

const callCount = (page) => page.evaluate(() => window.__fakeShell.calls.length);

// Runs a page action, then a mirrored write that marks the end: mirror steps
// reach the store in order, so once the marker is saved, any step the action
// caused has reached the store too. Answers the store calls in between.
async function storeCallsOf(page, action) {
  const from = await callCount(page);
  const marker = `m${from}`;
  const result = await page.evaluate(action);
  await page.evaluate((m) => localStorage.setItem('norva_marker', m), marker);
  await page.waitForFunction(({ file, m }) => window.__fakeShell.saved[file]?.norva_marker === m, { file: FILE, m: marker });
  const calls = await storeCalls(page, from);
  return { result, calls: calls.slice(0, -2) };
}

describe('with a store file to fill from', () => {
  let view;
  before(async () => {
    view = await openWithShell({
      stores: {
        [FILE]: [
          ['norva_theme', 'dark'], ['norva_seen', '1'], ['norva_count', 17], ['norva_obj', { a: 1 }],
          ['norva_keep', 'dark'], ['norva_empty', 'full'], ['other', 'x'], ['', 'y'], ['Norva_caps', 'z'],
          // A book text an older version cached here: no setting, so no fill.
          ['norva_ft_old_book_txt_9', 'An old text.'],
        ],
      },
      localStorage: { norva_keep: 'sepia', norva_empty: '' },
      // Later store calls answer sooner: writes must still land in order.
      storeLatency: 'decreasing',
    });
  });
  after(async () => { await view?.close(); });

  test('the fill adds missing keys before the main script runs and writes nothing back', async () => {
    const { page, problems } = view;
    const app = await page.evaluate(() => window.__appSaw);
    assert.deepEqual(app.localStorage, {
      norva_theme: 'dark',
      norva_seen: '1',
      norva_count: '17',
      norva_obj: '{"a":1}',
      norva_keep: 'sepia',
      norva_empty: '',
    });
    assert.equal(app.preloadSettings, 'object');
    assert.deepEqual(await storeCalls(page), [['store.load'], ['store.entries']]);
    assert.equal(await page.evaluate(() => NorvaNative.preloadSettings.then((v) => v)), undefined);
    assert.deepEqual(problems, []);
  });

  // action, the store calls it causes, the members afterwards (undefined: absent)
  const MIRROR = [
    ["localStorage.setItem('norva_font_size', 18)", [['store.set', 'norva_font_size', '18'], ['store.save']], { norva_font_size: '18' }],
    ["localStorage.removeItem('norva_font_size')", [['store.delete', 'norva_font_size'], ['store.save']], { norva_font_size: undefined }],
    ["localStorage.setItem('norva_theme', 'light')", [['store.set', 'norva_theme', 'light'], ['store.save']], { norva_theme: 'light' }],
    ["sessionStorage.setItem('norva_session', '1')", [], { norva_session: undefined }],
    ["sessionStorage.removeItem('norva_theme')", [], { norva_theme: 'light' }],
    ["localStorage.setItem('plain', '1')", [], { plain: undefined }],
    ["localStorage.setItem('Norva_caps', 'q')", [], { Norva_caps: 'z' }],
    ["localStorage.setItem('norva_ft_b1', 'a text')", [], { norva_ft_b1: undefined }],
    ["localStorage.removeItem('norva_ft_old_book_txt_9')", [], { norva_ft_old_book_txt_9: 'An old text.' }],
    ['localStorage.clear()', [], { norva_theme: 'light', norva_seen: '1' }],
  ];
  for (const [action, calls, members] of MIRROR) {
    test(`mirror: ${action}`, async () => {
      const { page } = view;
      const got = await storeCallsOf(page, action);
      assert.deepEqual(got.calls, calls);
      const saved = await page.evaluate((file) => window.__fakeShell.saved[file], FILE);
      for (const [key, value] of Object.entries(members)) assert.equal(saved[key], value, key);
    });
  }

  test('the book texts an older version left in the file are handed over once, then taken out', async () => {
    const { page } = view;
    const got = await page.evaluate(async () => {
      const refused = await NorvaNative.takeLeftOutSettings('norva_');
      const taken = await NorvaNative.takeLeftOutSettings('norva_ft_');
      await NorvaNative.dropLeftOutSettings(['norva_theme', 'norva_ft_old_book_txt_9']);
      return { refused, taken, again: await NorvaNative.takeLeftOutSettings('norva_ft_') };
    });
    assert.deepEqual(got, { refused: [], taken: [['norva_ft_old_book_txt_9', 'An old text.']], again: [] });
    const saved = await page.evaluate((file) => window.__fakeShell.saved[file], FILE);
    // Only a key of the family is taken out: a setting named with it stays.
    assert.equal(saved.norva_ft_old_book_txt_9, undefined);
    assert.equal(saved.norva_theme, 'light');
  });

  test('the built-in write comes first: local storage answers at once', async () => {
    const got = await view.page.evaluate(() => {
      localStorage.setItem('norva_line_height', 1.6);
      return localStorage.getItem('norva_line_height');
    });
    assert.equal(got, '1.6');
  });

  test('quick writes reach the file in the order they were made', async () => {
    const { page } = view;
    const got = await storeCallsOf(page, () => {
      localStorage.setItem('norva_a', '1');
      localStorage.setItem('norva_a', '2');
      localStorage.removeItem('norva_b');
      localStorage.setItem('norva_b', 'x');
      localStorage.setItem('norva_a', '3');
    });
    assert.deepEqual(got.calls, [
      ['store.set', 'norva_a', '1'], ['store.save'],
      ['store.set', 'norva_a', '2'], ['store.save'],
      ['store.delete', 'norva_b'], ['store.save'],
      ['store.set', 'norva_b', 'x'], ['store.save'],
      ['store.set', 'norva_a', '3'], ['store.save'],
    ]);
    const members = await page.evaluate((file) => window.__fakeShell.stores[file], FILE);
    assert.equal(members.norva_a, '3');
    assert.equal(members.norva_b, 'x');
  });

  test('a write over the storage quota throws to the caller and is not mirrored', async () => {
    const got = await storeCallsOf(view.page, () => {
      try {
        localStorage.setItem('norva_huge', 'x'.repeat(12_000_000));
        return 'stored';
      } catch (err) {
        return err.name;
      }
    });
    assert.equal(got.result, 'QuotaExceededError');
    assert.deepEqual(got.calls, []);
  });
});

describe('with a store file that cannot load', () => {
  let view;
  before(async () => {
    view = await openWithShell({
      failStoreLoad: [FILE],
      failListen: ['drag-drop', 'open-file'],
      failInvoke: ['take_pending_open_file'],
      localStorage: { norva_theme: 'sepia' },
    });
  });
  after(async () => { await view?.close(); });

  test('a store file that cannot load is logged, and the page starts with what local storage holds', async () => {
    const { page, problems } = view;
    const app = await page.evaluate(() => window.__appSaw);
    assert.deepEqual(app.localStorage, { norva_theme: 'sepia' });
    assert.equal(app.preloadSettings, 'object');
    assert.equal(await page.evaluate(() => NorvaNative.preloadSettings.then(() => 'settled')), 'settled');
    // The failed "open-file" subscription and pending request stay silent.
    assert.deepEqual(problems.filter((p) => p.startsWith('console:')), [
      `console: preloadSettings failed: cannot load store ${FILE}`,
      'console: drag-drop listener failed: cannot listen to drag-drop',
    ]);
    const names = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.name));
    assert.ok(names.includes('take_pending_open_file'), 'the pending document was still asked for');
  });

  test('after a failed load the mirror stays off and never retries the file', async () => {
    const { page } = view;
    const got = await page.evaluate(async () => {
      localStorage.setItem('norva_theme', 'dark');
      localStorage.removeItem('norva_seen');
      localStorage.setItem('norva_font_size', '20');
      await new Promise((r) => setTimeout(r, 150));
      return localStorage.getItem('norva_theme');
    });
    assert.equal(got, 'dark');
    assert.deepEqual(await storeCalls(page), [['store.load']]);
  });
});
