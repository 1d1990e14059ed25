// The page-wide shortcuts: every key of the table with and without a focused
// text field, Ctrl and Meta both as the modifier, and the Escape that the
// EPUB frame forwards as a message.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { withPage } from './reader-fixtures.mjs';

const h = usePage();

const ACTIONS = ['openPalette', 'closePalette', 'toggleReadingMode', 'nextPage', 'prevPage', 'zoomIn', 'zoomOut',
  'openSearch', 'printBook', 'addBookmark', 'highlight', 'addNote'];

// Each case: [key, modifiers, the call it makes (or null), whether the
// browser's own handling is prevented]. Mod stands for Ctrl and for Meta.
const TABLE = [
  ['k', ['Mod'], ['openPalette'], true],
  ['K', ['Mod', 'shift'], ['openPalette'], true],
  ['k', ['alt'], ['openPalette'], true],
  ['k', [], null, false],
  ['ArrowRight', [], ['nextPage'], false],
  ['ArrowDown', [], ['nextPage'], false],
  ['ArrowLeft', [], ['prevPage'], false],
  ['ArrowUp', [], ['prevPage'], false],
  ['+', ['Mod', 'shift'], ['zoomIn'], true],
  ['=', ['Mod'], ['zoomIn'], true],
  ['=', [], null, false],
  ['-', ['Mod'], ['zoomOut'], true],
  ['_', ['Mod', 'shift'], ['zoomOut'], true],
  ['f', ['Mod'], ['openSearch'], true],
  ['F', ['Mod', 'shift'], null, false],
  ['f', [], null, false],
  ['p', ['Mod'], ['printBook'], true],
  ['P', ['Mod', 'shift'], ['printBook'], true],
  ['b', ['Mod'], ['addBookmark'], true],
  ['B', ['Mod', 'shift'], null, false],
  ['H', ['Mod', 'shift'], ['highlight', 'yellow'], true],
  ['h', ['Mod'], null, false],
  ['N', ['Mod', 'shift'], ['addNote'], true],
  ['n', ['Mod'], null, false],
];

// What a key does while text is typed: the page keys and the mark keys do
// nothing, the others behave as anywhere else.
const WHILE_TYPING = new Set(['nextPage', 'prevPage', 'addBookmark', 'highlight', 'addNote']);

// Presses a key on the focused target and answers the calls and whether the
// default was prevented.
const press = (page, target, key, mods, meta) => page.evaluate(([t, k, m, useMeta]) => {
  __calls.length = 0;
  const el = t === 'body' ? document.body : document.getElementById(t);
  el.focus();
  const ev = new KeyboardEvent('keydown', {
    key: k, bubbles: true, cancelable: true,
    ctrlKey: m.includes('Mod') && !useMeta, metaKey: m.includes('Mod') && useMeta,
    shiftKey: m.includes('shift'), altKey: m.includes('alt'),
  });
  el.dispatchEvent(ev);
  return { calls: __calls, prevented: ev.defaultPrevented };
}, [target, key, mods, meta]);

async function withStubbedPage(fn) {
  await withPage(h, async (page) => {
    await page.evaluate((names) => {
      for (const n of names) __stub(n);
      // Typing targets of every kind the page has or will have.
      const area = document.createElement('textarea');
      area.id = 'test-area';
      const editable = document.createElement('div');
      editable.id = 'test-editable';
      editable.contentEditable = 'true';
      editable.tabIndex = 0;
      document.body.append(area, editable);
    }, ACTIONS);
    await fn(page);
  });
}

test('the key table, with Ctrl and with Meta, outside any text field', async () => {
  await withStubbedPage(async (page) => {
    for (const meta of [false, true]) {
      for (const [key, mods, call, prevented] of TABLE) {
        const out = await press(page, 'body', key, mods, meta);
        const label = `${mods.join('+')}${mods.length ? '+' : ''}${key} (${meta ? 'Meta' : 'Ctrl'})`;
        assert.deepEqual(out.calls, call ? [call] : [], label);
        assert.equal(out.prevented, prevented, label + ' prevented');
      }
    }
  });
});

test('the key table in the search field, a text area and an editable element', async () => {
  await withStubbedPage(async (page) => {
    for (const target of ['search-input', 'test-area', 'test-editable', 'page-input']) {
      if (target === 'search-input') await page.evaluate(() => { document.getElementById('search-box').hidden = false; });
      for (const [key, mods, call, prevented] of TABLE) {
        const blocked = call && WHILE_TYPING.has(call[0]);
        const out = await press(page, target, key, mods, false);
        const label = `${mods.join('+')}${mods.length ? '+' : ''}${key} in ${target}`;
        assert.deepEqual(out.calls, call && !blocked ? [call] : [], label);
        assert.equal(out.prevented, prevented && !blocked, label + ' prevented');
      }
    }
  });
});

test('Escape closes the palette first, else leaves reading mode, else does nothing', async () => {
  await withStubbedPage(async (page) => {
    const cases = [[true, true, ['closePalette']], [true, false, ['closePalette']], [false, true, ['toggleReadingMode']], [false, false, []]];
    for (const [paletteOpen, reading, expected] of cases) {
      const out = await page.evaluate(([p, r]) => {
        document.getElementById('palette').classList.toggle('open', p);
        state.readingMode = r;
        __calls.length = 0;
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        return __calls.map((c) => c[0]);
      }, [paletteOpen, reading]);
      assert.deepEqual(out, expected, `palette ${paletteOpen}, reading mode ${reading}`);
    }
  });
});

test('real arrow keys turn the page of a text book, and not while the page field has the focus', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(async () => {
      loadFile(new File([Array.from({ length: 1800 }, (_, i) => 'w' + i).join(' ')], 'keys.txt'));
      await __until(() => state.txtPages.length === 3 && document.querySelector('#txt-viewer .txt-page-body'));
    });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => state.currentPage), 3);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => state.currentPage), 3, 'the last page stays');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => state.currentPage), 2);
    await page.focus('#page-input');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => state.currentPage), 2);
  });
});

test('the EPUB frame\'s Escape leaves reading mode; other messages and origins do nothing', async () => {
  await withStubbedPage(async (page) => {
    const out = await page.evaluate(async () => {
      const seen = [];
      const send = async (data, origin) => {
        __calls.length = 0;
        state.readingMode = true;
        window.dispatchEvent(new MessageEvent('message', { data, origin }));
        seen.push(__calls.map((c) => c[0]));
      };
      await send({ type: 'keydown', key: 'Escape' }, location.origin);
      await send({ type: 'keydown', key: 'Escape' }, 'null');
      await send({ type: 'keydown', key: 'Escape' }, '');
      await send({ type: 'keydown', key: 'Escape' }, 'http://127.0.0.2:9');
      await send({ type: 'keydown', key: 'Enter' }, location.origin);
      await send('Escape', location.origin);
      state.readingMode = false;
      __calls.length = 0;
      window.dispatchEvent(new MessageEvent('message', { data: { type: 'keydown', key: 'Escape' }, origin: location.origin }));
      seen.push(__calls.map((c) => c[0]));
      return seen;
    });
    assert.deepEqual(out, [['toggleReadingMode'], ['toggleReadingMode'], ['toggleReadingMode'], [], [], [], []]);
  });
});
