// The save prompt and the save actions in a plain browser (the library in
// IndexedDB), under a fake clock so the 30 s countdown and the auto-save run
// when the test says.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, pauseClock } from '../harness.mjs';

const h = usePage();
let view;
let page;

// Page-side helpers: a book "open" the way loadFile leaves it before its
// first page shows, and a look at the prompt.
function pageHelpers() {
  window.__open = (name, bytes, { type = 'txt', hash = null, title = '' } = {}) => {
    state._openSeq += 1;
    resetReader();
    state.fileName = name;
    state.fileType = type;
    const ab = typeof bytes === 'number' ? new ArrayBuffer(bytes) : new TextEncoder().encode(bytes).buffer;
    const file = new File([typeof bytes === 'number' ? new Uint8Array(1) : ab], name);
    // A size as large as asked, without making the bytes.
    if (typeof bytes === 'number') Object.defineProperty(file, 'size', { value: bytes });
    state.currentFile = file;
    state.currentAB = ab;
    state._pendingLibrarySave = { file, ab };
    state._contentHash = hash;
    state.bookTitle = title || cleanFileName(name);
    updateMenuState();
    return file;
  };
  window.__prompt = () => {
    const el = (id) => document.getElementById(id);
    return {
      shown: !el('save-prompt').hidden,
      backdrop: !el('save-prompt-backdrop').hidden,
      title: el('save-prompt-title').textContent,
      sub: el('save-prompt-sub').textContent,
      countdown: el('save-prompt-countdown').textContent,
      localDisabled: el('save-btn-local').disabled,
      localTip: el('save-btn-local').getAttribute('data-tip'),
      saveBtnShown: !el('btn-add-lib').classList.contains('hidden'),
    };
  };
  window.__notices = [];
  const notifyOf = window.notify;
  window.notify = (msg) => {
    window.__notices.push(msg);
    return notifyOf(msg);
  };
}

before(async () => {
  view = await h.openPage({
    beforeLoad: async (p) => {
      await p.clock.install();
      await p.addInitScript(() => localStorage.setItem('norva_seen', '1'));
    },
  });
  page = view.page;
  await page.evaluate(pageHelpers);
  // From here the page's time moves only when a test moves it.
  await pauseClock(page);
});
after(async () => { await view?.close(); });

beforeEach(async () => {
  await page.evaluate(async () => {
    dismissSavePrompt();
    await libClear();
    resetReader();
    state.fileName = '';
    localStorage.removeItem('norva_default_storage');
    window.__notices.length = 0;
  });
  await page.clock.runFor(300);
});

const records = () => page.evaluate(async () => (await libGetAll()).map((r) => ({
  id: r.id, name: r.name, needsReopen: r.needsReopen, stored: r.data != null,
})));
const notices = () => page.evaluate(() => window.__notices.slice());
const prompt = () => page.evaluate(() => window.__prompt());
// Lets the page's promises (IndexedDB, hashing) settle between clock steps.
// (The fake clock holds back timers and idle callbacks, so this waits on real
// tasks: a message round trip in the page and a little real time.)
async function settle() {
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => new Promise((r) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => r();
      ch.port2.postMessage(0);
    }));
    await new Promise((r) => setTimeout(r, 20));
  }
}
async function runFor(ms) {
  await page.clock.runFor(ms);
  for (let i = 0; i < 5; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}
async function until(check, what) {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await page.clock.runFor(10);
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail('timed out waiting for ' + what);
}

test('left alone, the prompt counts 30 → 0 and saves in the default mode', async () => {
  for (const [mode, word, notice, keeps] of [
    ['local', 'browser', 'Saved to browser ✓', true],
    ['locate', 'location', 'Location saved to library ✓', false],
  ]) {
    await page.evaluate((m) => {
      dismissSavePrompt();
      if (m === 'locate') localStorage.setItem('norva_default_storage', 'locate');
      else localStorage.removeItem('norva_default_storage');
      window.__open(m + ' book.txt', 'Some words of a book kept in the library.');
      showSavePrompt();
    }, mode);
    const first = await prompt();
    assert.equal(first.shown, true);
    assert.equal(first.backdrop, true);
    // The first second is counted from 30, not from the markup's text.
    assert.equal(first.countdown, `Auto-saves to ${word} in 30s`, mode);
    assert.equal(first.sub, `Choose how to save — auto-saves to ${word} in 30s`);
    await runFor(1000);
    assert.equal((await prompt()).countdown, `Auto-saves to ${word} in 29s`);
    await runFor(28000);
    assert.equal((await prompt()).countdown, `Auto-saves to ${word} in 1s`);
    assert.deepEqual(await records().then((r) => r.filter((x) => x.name === mode + ' book.txt')), []);
    await runFor(1000);
    assert.equal((await prompt()).countdown, `Auto-saves to ${word} in 0s`);
    await until(async () => (await notices()).includes(notice), notice);
    const saved = (await records()).find((r) => r.name === mode + ' book.txt');
    assert.ok(saved, mode + ': a record');
    assert.equal(saved.stored, keeps, mode + ': bytes kept in the browser');
    assert.equal(saved.needsReopen, !keeps);
    await runFor(250);
    assert.equal((await prompt()).shown, false, 'the prompt goes after the save');
    assert.equal((await prompt()).saveBtnShown, false, 'the header Save goes');
    assert.equal(await page.evaluate(() => state._lastPendingSave), null);
  }
});

test('the title: up to 30 characters whole, longer cut to 28 and "…"', async () => {
  const cases = [
    ['a'.repeat(30), 'a'.repeat(30)],
    ['b'.repeat(31), 'b'.repeat(28) + '…'],
    ['', 'Plain Name'],
  ];
  for (const [title, shown] of cases) {
    await page.evaluate((t) => {
      window.__open('plain-name.txt', 'text', { title: t });
      if (!t) state.bookTitle = '';
      showSavePrompt();
    }, title);
    assert.equal((await prompt()).title, `Add "${shown}" to library?`);
  }
});

test('a prompt shown again during the fade of a dismissal stays up, with one fresh countdown', async () => {
  await page.evaluate(() => {
    window.__open('again.txt', 'Text of the book shown twice.');
    showSavePrompt();
  });
  await runFor(5000);
  await page.evaluate(() => dismissSavePrompt());
  await runFor(100);
  // The header's Save brings it back before the fade's hide is due.
  await page.evaluate(() => showSavePromptManual());
  assert.equal((await prompt()).countdown, 'Auto-saves to browser in 30s');
  await runFor(400);
  assert.equal((await prompt()).shown, true, 'the earlier dismissal does not hide it');
  // Only the second showing's timer runs: nothing is saved at the first one's 30 s.
  await runFor(25000);
  assert.deepEqual(await records(), []);
  assert.equal((await prompt()).countdown, 'Auto-saves to browser in 5s');
  await runFor(5000);
  await until(async () => (await records()).length === 1, 'the auto-save');
  assert.deepEqual((await notices()).filter((n) => n === 'Saved to browser ✓'), ['Saved to browser ✓']);
});

test('menu and palette saves take the book and the prompt goes with its auto-save', async () => {
  const cases = [
    ['menu file', (() => saveCurrentToLibAs('local')).toString(), 'File saved to library ✓', true],
    ['menu location', (() => saveCurrentToLibAs('locate')).toString(), 'Location saved to library ✓', false],
    ['palette', (() => saveCurrentToLib()).toString(), 'Saved to library ✓', true],
  ];
  for (const [what, call, notice, keeps] of cases) {
    await page.evaluate(async () => { await libClear(); window.__notices.length = 0; });
    await page.evaluate(([n, c]) => {
      window.__open(n + '.txt', 'The book of ' + n);
      showSavePrompt();
      (0, eval)('(' + c + ')')();
    }, [what, call]);
    await until(async () => (await notices()).includes(notice), notice);
    await runFor(250);
    assert.equal((await prompt()).shown, false, what + ': prompt dismissed');
    const list = await records();
    assert.equal(list.length, 1, what);
    assert.equal(list[0].stored, keeps, what);
    await runFor(31000);
    await settle();
    assert.equal((await records()).length, 1, what + ': no second save');
    assert.deepEqual((await notices()).filter((n) => /✓/.test(n)), [notice], what);
  }
});

test('a second save action while one runs, or after, is refused', async () => {
  const out = await page.evaluate(async () => {
    window.__open('twice.txt', 'A book saved twice.');
    const first = saveCurrentToLibAs('local');
    await saveCurrentToLibAs('local');
    await first;
    await saveCurrentToLib();
    showSavePromptManual();
    return window.__notices.slice();
  });
  assert.deepEqual(out, ['Saving to library…', 'Already in library', 'File saved to library ✓',
    'Already saved to library', 'Already in library']);
  assert.equal((await records()).length, 1);
});

test('the same content under another name is already in the library', async () => {
  const pdfLike = '%PDF-1.4 the same bytes under two names';
  const before = await page.evaluate(async (b) => {
    window.__open('First Name.pdf', b, { type: 'pdf' });
    await saveCurrentToLibAs('local');
    return (await libGetAll()).map((r) => r.id);
  }, pdfLike);
  assert.equal(before.length, 1);
  for (const call of ['confirm', 'menu', 'palette']) {
    const out = await page.evaluate(async ([b, c]) => {
      // The open's own hash match has not answered yet.
      window.__open('Second Name.pdf', b, { type: 'pdf', hash: null });
      window.__notices.length = 0;
      showSavePrompt();
      if (c === 'confirm') await confirmSave('local');
      else if (c === 'menu') await saveCurrentToLibAs('local');
      else await saveCurrentToLib();
      return { libId: state._libId, notices: window.__notices.slice(), ids: (await libGetAll()).map((r) => r.id) };
    }, [pdfLike, call]);
    assert.equal(out.libId, before[0], call + ': the open book is that record');
    assert.deepEqual(out.ids, before, call + ': one record per book');
    assert.match(out.notices.at(-1), /^Already (saved to|in) library$/, call);
  }
});

test('a failed save leaves the book unsaved and the header Save working', async () => {
  const out = await page.evaluate(async () => {
    window.__open('full.txt', 'A book the browser has no room for.');
    showSavePrompt();
    const put = window.libPut;
    window.libPut = async () => { throw new DOMException('no room', 'QuotaExceededError'); };
    await confirmSave('local');
    const after = { libId: state._libId, btn: window.__prompt().saveBtnShown, notices: window.__notices.slice() };
    window.libPut = put;
    showSavePromptManual();
    const again = window.__prompt();
    await confirmSave('local');
    return { after, again, ids: (await libGetAll()).map((r) => r.name), last: window.__notices.at(-1) };
  });
  assert.equal(out.after.libId, null);
  assert.equal(out.after.btn, true);
  assert.ok(out.after.notices.includes('Browser storage full — free up space or use Location mode'));
  assert.equal(out.again.shown, true, 'the header Save shows the prompt again');
  assert.equal(out.again.countdown, 'Auto-saves to browser in 30s');
  assert.deepEqual(out.ids, ['full.txt']);
  assert.equal(out.last, 'Saved to browser ✓');
});

test('in a plain browser a book of 50 MiB can keep only its location', async () => {
  for (const [size, disabled] of [[52428800, true], [52428799, false]]) {
    const p = await page.evaluate((n) => {
      window.__open('big.txt', n);
      showSavePrompt();
      return window.__prompt();
    }, size);
    assert.equal(p.localDisabled, disabled, String(size));
    assert.equal(p.localTip, disabled ? 'File too large to store in browser (> 50 MB)'
      : 'Store the full file in your browser — one-click reopening forever');
    // Its auto-save cannot keep the bytes either, and says where it saves.
    assert.equal(p.countdown, disabled ? 'Auto-saves to location in 30s' : 'Auto-saves to browser in 30s');
  }
});

test('a catalogue download is saved at once, once, and its mark goes to no other book', async () => {
  await page.evaluate(() => {
    window.__applied = [];
    window.applyGutenbergMeta = () => { window.__applied.push(state._libId); };
  });
  const out = await page.evaluate(async () => {
    window.__open('Moby_Dick_gutenberg.txt', 'Call me Ishmael. Some years ago.');
    state._autoSaveLocal = true;
    await showSavePrompt();
    const first = { prompt: window.__prompt().shown, mark: state._autoSaveLocal, libId: state._libId };
    // A mark left by a download whose book never reached its prompt.
    state._autoSaveLocal = true;
    window.__open('From disk.txt', 'A book the user opened from disk.');
    await showSavePrompt();
    return { first, second: window.__prompt().shown, mark: state._autoSaveLocal, notices: window.__notices.slice() };
  });
  assert.equal(out.first.prompt, false, 'no prompt for the download');
  assert.equal(out.first.mark, false);
  assert.ok(out.first.libId);
  assert.ok(out.notices.includes('Saved to browser ✓'));
  assert.equal(out.second, true, 'the next book opened from disk is asked about');
  assert.equal(out.mark, false);
  // The catalogue data goes into the download's own record, once.
  const saved = await records();
  assert.deepEqual(saved.map((r) => r.name), ['Moby_Dick_gutenberg.txt']);
  assert.deepEqual(await page.evaluate(() => window.__applied), [saved[0].id]);
});

test('a download already in the library uses up its mark; a failed one drops its catalogue data', async () => {
  const out = await page.evaluate(async () => {
    window.applyGutenbergMeta = () => {};
    window.__open('Known.txt', 'A downloaded book the library has.');
    state._libId = 'known_txt_1';
    state._autoSaveLocal = true;
    await showSavePrompt();
    const known = { mark: state._autoSaveLocal, prompt: window.__prompt().shown, ids: (await libGetAll()).length };

    const put = window.libPut;
    window.libPut = async () => { throw new Error('disk gone'); };
    window.__open('Fails.txt', 'A download whose save fails.');
    state._pendingGbMeta = { title: 'Fails', author: 'Someone', gutId: 7, subjects: [], cover: '', seq: state._openSeq };
    state._autoSaveLocal = true;
    await showSavePrompt();
    window.libPut = put;
    return { known, meta: state._pendingGbMeta, libId: state._libId, last: window.__notices.at(-1) };
  });
  assert.deepEqual(out.known, { mark: false, prompt: false, ids: 0 });
  assert.equal(out.meta, null, 'the catalogue data is dropped');
  assert.equal(out.libId, null);
  assert.equal(out.last, 'Save failed: disk gone');
});

test('a book opened through the dispatcher gets the prompt once its page shows', async () => {
  await page.evaluate(() => {
    loadFile(new File(['A short book opened from disk, long enough to be a real book of words.'], 'From The Dispatcher.txt', { type: 'text/plain' }));
  });
  await until(async () => (await prompt()).shown, 'the prompt');
  const p = await prompt();
  assert.equal(p.title, 'Add "From The Dispatcher" to library?');
  assert.equal(p.countdown, 'Auto-saves to browser in 30s');
  // Another book opening cancels the first one's auto-save.
  await page.evaluate(() => loadFile(new File(['Second book, opened before the first was saved, with words.'], 'Second.txt', { type: 'text/plain' })));
  await until(async () => (await prompt()).title === 'Add "Second" to library?', 'the second prompt');
  await runFor(31000);
  await until(async () => (await records()).length === 1, 'one save');
  assert.deepEqual((await records()).map((r) => r.name), ['Second.txt']);
});
