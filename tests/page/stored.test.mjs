// The stored-data table and its accessors, through what the page does with
// them: a storage that refuses or is full never throws into the page, a
// stored value that fails its row's check reads as the default, the
// backup's settings block goes out and comes back through the table, and
// inside the host what the accessors write reaches the settings file.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const h = usePage();
const views = [];
after(async () => { for (const v of views) await v.close(); });

async function open(beforeLoad) {
  const v = await h.openPage({ beforeLoad });
  views.push(v);
  return v;
}

const seeded = (values) => (page) => page.addInitScript((vals) => {
  for (const [k, v] of Object.entries(vals)) localStorage.setItem(k, v);
}, { norva_seen: '1', ...values });

test('a full or refusing storage is reported and answered, never thrown', async () => {
  const { page, problems } = await open(seeded({ norva_cover_mode: 'real', norva_hl_style: 'box' }));
  const got = await page.evaluate(() => {
    const warnings = [];
    const warn = console.warn;
    console.warn = (...a) => { warnings.push(a.map(String).join(' ')); };
    const real = { get: Storage.prototype.getItem, set: Storage.prototype.setItem, remove: Storage.prototype.removeItem };
    const out = {};
    try {
      Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
      out.full = [storedSet(STORED.coverMode, 'art'), storedSet(STORED.openBook, { page: 2 })];
      setCoverMode('art');
      out.coverModeAfterFullWrite = _coverMode;
      Storage.prototype.setItem = () => { throw new DOMException('denied', 'SecurityError'); };
      out.refused = storedSet(STORED.theme, 'dark');
      Storage.prototype.removeItem = () => { throw new DOMException('denied', 'SecurityError'); };
      storedRemove(STORED.importPending);
      Storage.prototype.getItem = () => { throw new DOMException('denied', 'SecurityError'); };
      initHlStyle();
      out.unreadable = {
        text: storedText(STORED.theme), has: storedHas(STORED.seen), style: getHlStyle(),
        storage: getDefaultStorage(), tags: storedGet(STORED.allTags), labels: getHlLabels().yellow,
      };
    } finally {
      Object.assign(Storage.prototype, { getItem: real.get, setItem: real.set, removeItem: real.remove });
      console.warn = warn;
    }
    out.stillStored = localStorage.getItem('norva_cover_mode');
    out.warnings = warnings;
    return out;
  });
  assert.deepEqual(got.full, ['full', 'full']);
  assert.equal(got.coverModeAfterFullWrite, 'art', 'the choice holds for this run');
  assert.equal(got.refused, 'failed');
  assert.deepEqual(got.unreadable, { text: null, has: null, style: 'fill', storage: 'local', tags: [], labels: 'Key idea' });
  assert.equal(got.stillStored, 'real');
  for (const key of ['norva_cover_mode', 'norva_open_book', 'norva_theme', 'norva_import_pending', 'norva_seen']) {
    assert.ok(got.warnings.some((w) => w.includes(key)), `a warning names ${key}: ${got.warnings.join(' | ')}`);
  }
  assert.deepEqual(problems, []);
});

// stored text, what the page makes of it (a read through the row, or the
// owner's own answer)
const UNUSABLE = [
  ['norva_theme', 'neon" onload="x', 'theme', 'light'],
  ['norva_font_size', '99', 'fontSize', null],
  ['norva_line_height', '1.9em', 'lineHeight', null],
  ['norva_font_family', 'Comic Sans', 'fontFamily', null],
  ['norva_cover_mode', 'paint', 'coverMode', 'art'],
  ['norva_hl_style', 'glow', 'hlStyle', 'fill'],
  ['norva_default_storage', 'cloud', 'defaultStorage', null],
  ['norva_gutendex_base', 'file:///etc/', 'gutendexBase', null],
  ['norva_highlights', '{"id":1}', 'highlights', null],
  ['norva_hl_labels', '["Key idea"]', 'hlLabels', {}],
  ['norva_all_tags', '[broken', 'allTags', []],
];

test('a stored value that fails its check reads as the default, at start-up too', async () => {
  const { page, problems } = await open(seeded(Object.fromEntries(UNUSABLE.map(([key, text]) => [key, text]))));
  const got = await page.evaluate((rows) => (initHlStyle(), initCoverMode(), {
    reads: rows.map((name) => storedGet(STORED[name])),
    start: {
      theme: state.theme, attr: document.documentElement.getAttribute('data-theme'), fontSize: state.fontSize,
      lineHeight: state.lineHeight, fontFamily: state.fontFamily, highlights: state.highlights.length,
    },
    owners: { style: getHlStyle(), cover: _coverMode, storage: getDefaultStorage(), catalogue: gutendexBase() },
  }), UNUSABLE.map((c) => c[2]));
  UNUSABLE.forEach(([key, , , want], i) => assert.deepEqual(got.reads[i], want, key));
  assert.deepEqual(got.start, { theme: 'light', attr: '', fontSize: 17, lineHeight: 1.7, fontFamily: 'Lora', highlights: 0 });
  assert.deepEqual(got.owners, { style: 'fill', cover: 'art', storage: 'local', catalogue: 'https://gutendex.com/books/' });
  assert.deepEqual(problems, []);
});

const SETTINGS = {
  norva_default_storage: 'locate', norva_cover_mode: 'real', norva_reading_strip: 'off', norva_theme: 'dark',
  norva_font_size: '20', norva_font_family: 'Georgia', norva_line_height: '1.9', norva_max_width: '700',
  norva_tts_voice: 'Alice English', norva_hl_style: 'box',
};

test("the backup's settings block goes out and comes back through the table", async () => {
  const { page, problems } = await open(seeded(SETTINGS));
  const got = await page.evaluate(async (keys) => {
    const read = () => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)]));
    const out = { exported: (await buildNorvaBackup()).settings };
    for (const k of keys) localStorage.removeItem(k);
    out.emptied = (await buildNorvaBackup()).settings;
    await applyNorvaData({ _norva: true, version: 3, settings: out.exported });
    out.stored = read();
    out.again = (await buildNorvaBackup()).settings;
    out.applied = { theme: state.theme, fontSize: state.fontSize, style: getHlStyle(), cover: _coverMode };
    return out;
  }, Object.keys(SETTINGS));
  assert.deepEqual(Object.values(got.exported), Object.values(SETTINGS));
  assert.deepEqual(got.stored, SETTINGS);
  assert.deepEqual(got.again, got.exported);
  // With nothing stored, each setting goes out as its default.
  assert.deepEqual(Object.values(got.emptied), [null, 'art', 'on', 'light', null, null, null, null, null, 'fill']);
  assert.deepEqual(got.applied, { theme: 'dark', fontSize: 20, style: 'box', cover: 'real' });
  assert.deepEqual(problems, []);
});

test('inside the host, what the accessors write to local storage reaches the settings file; session storage does not', async () => {
  const { page, problems } = await open((p) => p.addInitScript(installFakeShell, { localStorage: { norva_seen: '1' } }));
  await page.evaluate(() => {
    setCoverMode('real');
    storedSet(STORED.storageWarned, '1');
    storedSet(STORED.importPending, 'x.norva');
    storedRemove(STORED.importPending);
    setHlStyle('line');
  });
  await page.waitForFunction(() => window.__fakeShell.saved['norva-settings.json']?.norva_hl_style === 'line');
  const calls = await page.evaluate(() => window.__fakeShell.calls
    .filter((c) => c.name === 'store.set' || c.name === 'store.delete').map((c) => [c.name, c.args.key, c.args.value]));
  const mine = ['norva_cover_mode', 'norva_storage_warned', 'norva_import_pending', 'norva_hl_style'];
  assert.deepEqual(calls.filter(([, key]) => mine.includes(key)), [
    ['store.set', 'norva_cover_mode', 'real'],
    ['store.set', 'norva_import_pending', 'x.norva'],
    ['store.delete', 'norva_import_pending', undefined],
    ['store.set', 'norva_hl_style', 'line'],
  ]);
  assert.deepEqual(problems, []);
});
