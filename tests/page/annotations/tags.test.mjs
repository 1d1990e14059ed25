// Tags on highlights: what a typed tag becomes, the suggestions of tags in
// use, the chips of the prompt and of the notes list, and tags from backups
// and bundles shown as text only.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook } from '../reader-fixtures.mjs';

const h = usePage();

function tagHelpers() {
  window.__hl = (id, extra = {}) => {
    const rec = { id, bookKey: getBestBookKey(), text: 'some words ' + id, color: 'yellow', page: 1, note: '', tags: [], ts: new Date().toISOString(), ...extra };
    state.highlights.push(rec);
    return rec;
  };
  window.__type = (text) => {
    const input = document.getElementById('tag-input');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  window.__key = (key) => document.getElementById('tag-input').dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  window.__chips = () => Array.from(document.querySelectorAll('#tag-chips .tag-chip')).map((c) => c.firstChild.textContent);
  window.__suggested = () => Array.from(document.querySelectorAll('#tag-autocomplete .tag-suggest')).map((c) => c.textContent);
  window.__writes = [];
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) { window.__writes.push(k); return setItem.call(this, k, v); };
}

const BOOK = 'A harbour at night, with its lights and boats.';

test('a typed tag is trimmed, lower-cased and kept to a-z, 0-9, -, _ and #', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(tagHelpers);
    await openTxtBook(page, BOOK, 'harbour.txt');
    const cases = [
      // typed, stored tag (null: nothing added)
      ['Metaphor', 'metaphor'],
      ['  irony  ', 'irony'],
      ['sea, night', 'seanight'],
      ['#motif', '#motif'],
      ['snake_case-2', 'snake_case-2'],
      ['Ünïcödé', 'ncd'],
      ['İzmir', 'izmir'],
      ['!!! ,.;', null],
      ['   ', null],
      ['<img src=x>', 'imgsrcx'],
    ];
    for (const [typed, want] of cases) {
      const got = await page.evaluate((t) => {
        state.highlights = [];
        const rec = __hl(1);
        showTagPrompt(1);
        __type(t);
        __key('Enter');
        return { tags: rec.tags, input: document.getElementById('tag-input').value };
      }, typed);
      assert.deepEqual(got.tags, want === null ? [] : [want], typed);
      if (want !== null) assert.equal(got.input, '', 'the field empties after adding');
    }
    // The chip shows "#" and the tag, so a typed "#" shows twice.
    const chips = await page.evaluate(() => {
      state.highlights = [];
      __hl(1);
      showTagPrompt(1);
      __type('#motif');
      addTagFromInput();
      return __chips();
    });
    assert.deepEqual(chips, ['##motif']);
  });
});

test('suggestions: eight known tags in sorted order, never the highlight\'s own, filtered by the query', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(tagHelpers);
    await openTxtBook(page, BOOK, 'harbour.txt');
    const got = await page.evaluate(() => {
      const names = ['kite', 'anchor', 'jetty', 'boat', 'harbour', 'ice', 'fog', 'gull', 'dock', 'ebb', 'cove'];
      __hl(2, { tags: names.slice(0, 6) });
      localStorage.setItem('norva_all_tags', JSON.stringify(names.slice(6)));
      __hl(1, { tags: ['boat', 'dock'] });
      showTagPrompt(1);
      const empty = __suggested();
      __type('O');
      const o = __suggested();
      // A click on a suggestion adds it and empties the query.
      document.querySelector('#tag-autocomplete .tag-suggest').click();
      return { empty, o, tags: state.highlights[1].tags, input: document.getElementById('tag-input').value, after: __suggested() };
    });
    assert.deepEqual(got.empty, ['#anchor', '#cove', '#ebb', '#fog', '#gull', '#harbour', '#ice', '#jetty']);
    assert.deepEqual(got.o, ['#anchor', '#cove', '#fog', '#harbour']);
    assert.deepEqual(got.tags, ['boat', 'dock', 'anchor']);
    assert.equal(got.input, '');
    assert.deepEqual(got.after.slice(0, 3), ['#cove', '#ebb', '#fog']);
  });
});

test('adding a tag it has writes nothing; a removed tag stays suggested; the prompt opens after each new highlight', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(tagHelpers);
    await openTxtBook(page, BOOK, 'harbour.txt');
    const got = await page.evaluate(async () => {
      const out = {};
      const rec = __hl(1, { tags: ['night'] });
      showTagPrompt(1);
      __writes.length = 0;
      addTagToHighlight(1, 'Night');
      out.sameWrites = __writes.slice();
      out.sameTags = rec.tags.slice();
      addTagToHighlight(1, 'lights');
      out.stored = JSON.parse(localStorage.getItem('norva_all_tags'));
      document.querySelector('#tag-chips .tag-chip .tag-chip-del').click();
      out.afterRemove = { tags: rec.tags.slice(), chips: __chips(), stored: JSON.parse(localStorage.getItem('norva_all_tags')) };
      document.querySelector('#tag-chips .tag-chip .tag-chip-del').click();
      out.none = document.getElementById('tag-chips').textContent;
      showTagPrompt(1);
      out.suggested = __suggested();
      // A new highlight takes the prompt 200 ms after it is made.
      currentSelection = { text: 'its lights', page: 1 };
      highlight('teal');
      await __until(() => !document.getElementById('tag-prompt').hidden && __chips().length === 0 &&
        document.activeElement === document.getElementById('tag-input') && _tagTargetId === state.highlights[1].id);
      __type('beacon');
      __key('Enter');
      out.newTags = state.highlights[1].tags;
      out.oldTags = rec.tags;
      __key('Escape');
      out.closed = [document.getElementById('tag-prompt').hidden, _tagTargetId];
      return out;
    });
    assert.deepEqual(got.sameWrites, []);
    assert.deepEqual(got.sameTags, ['night']);
    assert.deepEqual(got.stored, ['lights', 'night']);
    assert.deepEqual(got.afterRemove, { tags: ['lights'], chips: ['#lights'], stored: ['lights', 'night'] });
    assert.equal(got.none, 'No tags yet');
    assert.deepEqual(got.suggested, ['#lights', '#night']);
    assert.deepEqual(got.newTags, ['beacon']);
    assert.deepEqual(got.oldTags, []);
    assert.deepEqual(got.closed, [true, null]);
  });
});

test('tags from backups and bundles: shown as text, normalised when used again, a bad list counts as empty', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(tagHelpers);
    await openTxtBook(page, BOOK, 'harbour.txt');
    const got = await page.evaluate(() => {
      const out = {};
      localStorage.setItem('norva_all_tags', '{not json');
      out.badList = getAllTags();
      localStorage.setItem('norva_all_tags', JSON.stringify(['<img src=x onerror=alert(1)>', 'Sea Shanty', 42, null, { a: 1 }, 'ok']));
      const rec = __hl(1, { tags: ['<b>Bold</b>', 7] });
      __hl(2, { tags: 'not-a-list' });
      out.all = getAllTags();
      showTagPrompt(1);
      out.chips = __chips();
      out.markup = document.querySelectorAll('#tag-prompt b, #tag-prompt img, #notes-list b, #notes-list img').length;
      renderNotesPanel();
      out.listChips = Array.from(document.querySelectorAll('#notes-list .hl-note-item[data-id="1"] .hl-tag-chip')).map((c) => c.textContent);
      out.listMarkup = document.querySelectorAll('#notes-list b, #notes-list img').length;
      // Suggested from the backup's list, it is added in its normal form, and
      // the highlight's own odd tag counts as the same tag.
      addTagToHighlight(1, '<B>bold</B>');
      out.afterSame = rec.tags.slice();
      Array.from(document.querySelectorAll('#tag-autocomplete .tag-suggest')).find((b) => b.textContent === '#seashanty').click();
      out.tags = rec.tags.slice();
      addTagToHighlight(2, 'tide');
      out.second = state.highlights[1].tags;
      return out;
    });
    assert.deepEqual(got.badList, []);
    assert.deepEqual(got.all, ['bboldb', 'imgsrcxonerroralert1', 'ok', 'seashanty']);
    assert.deepEqual(got.chips, ['#<b>Bold</b>']);
    assert.equal(got.markup, 0);
    assert.deepEqual(got.listChips, ['#<b>Bold</b>']);
    assert.equal(got.listMarkup, 0);
    assert.deepEqual(got.afterSame, ['<b>Bold</b>', 7]);
    assert.deepEqual(got.tags, ['<b>Bold</b>', 7, 'seashanty']);
    assert.deepEqual(got.second, ['tide']);
  });
});

test('notes list: a tag chip opens the search for that tag, "+ tag" opens the prompt for its item', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(tagHelpers);
    await openTxtBook(page, BOOK, 'harbour.txt');
    const got = await page.evaluate(() => {
      __stub('openXSearchForTag');
      __hl(5, { tags: ['fog'] });
      __hl(6);
      renderNotesPanel();
      document.querySelector('#notes-list .hl-note-item[data-id="5"] .hl-tag-chip').click();
      document.querySelector('#notes-list .hl-note-item[data-id="6"] .hl-add-tag').click();
      const open = [document.getElementById('tag-prompt').hidden, _tagTargetId];
      __type('mist');
      __key('Enter');
      const chips = Array.from(document.querySelectorAll('#notes-list .hl-note-item[data-id="6"] .hl-tag-chip')).map((c) => c.textContent);
      document.querySelector('#tag-prompt .tag-prompt-dismiss').click();
      return { calls: __calls, open, chips, closed: document.getElementById('tag-prompt').hidden };
    });
    assert.deepEqual(got.calls, [['openXSearchForTag', 'fog']]);
    assert.deepEqual(got.open, [false, 6]);
    assert.deepEqual(got.chips, ['#mist']);
    assert.equal(got.closed, true);
  });
});
