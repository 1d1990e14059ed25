// The read-aloud player in the page, against a stand-in synthesiser that
// behaves like each engine the page meets: the chunks, reading a page to its
// end, Stop, page turns and a new book while speaking, pause, speed, retries,
// an engine without sound, the spoken word and the page's text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook, words } from '../reader-fixtures.mjs';
import { ENGINES, installFakeSpeech } from './fake-speech.mjs';

const h = usePage();
const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

// A sentence of exactly n characters, its full stop and blank included.
const sentence = (label, n = 60) => {
  const head = `${label} `;
  return head + 'a'.repeat(n - head.length - 2) + '. ';
};
// Eight sentences of 80 characters: four chunks of two.
const PAGE = Array.from({ length: 8 }, (_, i) => sentence(`S${i + 1}`, 80)).join('');

const withSpeech = (opts, fn) => withPage(h, fn, { beforeLoad: (p) => installFakeSpeech(p, opts) });

const chunkLog = (page) => page.evaluate(() => __speech.log.filter((e) => e.volume !== 0));
const bar = (page) => page.evaluate(() => ({
  status: document.getElementById('tts-status').textContent,
  progress: document.getElementById('tts-progress').style.width,
  open: document.getElementById('tts-bar').classList.contains('open'),
  speaking: tts.speaking,
  paused: tts.paused,
  button: document.getElementById('tts-btn').classList.contains('tts-speaking'),
  notice: document.getElementById('notif').textContent,
}));

async function startReading(page, text = PAGE) {
  await openTxtBook(page, text);
  await page.evaluate(async () => {
    toggleTTSBar();
    ttsPlay();
    await __until(() => /^1 \/ \d+$/.test(document.getElementById('tts-status').textContent));
  });
}

test('chunks: sentences gathered until a chunk passes 150 characters', async () => {
  const s60 = (i) => sentence(`S${i}`);
  const cases = [
    ['three 60-character sentences', [1, 2, 3].map(s60).join(''), [[1, 2, 3].map(s60).join('').trim()]],
    ['four: the fourth alone', [1, 2, 3, 4].map(s60).join(''), [[1, 2, 3].map(s60).join('').trim(), s60(4).trim()]],
    ['a 2,000-character sentence without a full stop', 'word '.repeat(400).trim(), ['word '.repeat(400).trim()]],
    ['leading terminators are dropped', '...Hello there. Bye', ['Hello there. Bye']],
    ['quotes and blanks stay with their sentence', '"Stop!" she said. \'Why?\' ', ['"Stop!" she said. \'Why?\'']],
    ['text without a terminator', 'no end here', ['no end here']],
    ['only blanks', '   ', []],
  ];
  await withPage(h, async (page) => {
    for (const [label, text, want] of cases) {
      assert.deepEqual(await page.evaluate((t) => ttsChunkText(t), text), want, label);
    }
  });
});

for (const engine of Object.keys(ENGINES)) {
  test(`${engine}: a page is read to its end, chunk by chunk, once each`, async () => {
    await withSpeech({ engine }, async (page) => {
      await startReading(page);
      await page.evaluate(() => __until(() => document.getElementById('tts-status').textContent === 'Done'));
      const chunks = await page.evaluate(() => tts.chunks);
      assert.equal(chunks.length, 4);
      assert.deepEqual((await chunkLog(page)).map((e) => e.text), chunks);
      const after = await bar(page);
      assert.deepEqual([after.speaking, after.button, after.open], [false, false, true]);
    });
  });

  test(`${engine}: nothing of the old run plays after Stop, and a new run starts from its first chunk`, async () => {
    await withSpeech({ engine, hold: true }, async (page) => {
      await startReading(page);
      await page.evaluate(async () => {
        __speech.finish();
        await __until(() => document.getElementById('tts-status').textContent === '2 / 4');
        ttsStop();
        await __sleep(300);
      });
      assert.equal((await chunkLog(page)).length, 2, 'the cancelled chunk scheduled no other');
      assert.deepEqual(await bar(page).then((b) => [b.status, b.progress, b.speaking, b.open]), ['Ready', '0%', false, true]);

      // Stop and play at once: the cancel of the old chunk is reported after
      // the new run has begun, and must not move it on.
      const run = await page.evaluate(async () => {
        ttsPlay();
        await __until(() => document.getElementById('tts-status').textContent === '1 / 4');
        const from = __speech.log.length;
        ttsStop();
        ttsPlay();
        await __sleep(300);
        __speech.finish();
        await __until(() => document.getElementById('tts-status').textContent === '2 / 4');
        await __sleep(100);
        return { texts: __speech.log.slice(from).map((e) => e.text), chunks: tts.chunks };
      });
      assert.deepEqual(run.texts, [run.chunks[0], run.chunks[1]]);
    });
  });
}

test('a page turn or another book while speaking stops the old page for good', async () => {
  for (const [label, act] of [
    ['the next-page key', async (page) => { await page.keyboard.press('ArrowRight'); }],
    ['the footer button', async (page) => { await page.click('#txt-viewer .txt-pg-btn:last-child'); }],
    ['another book', async (page) => {
      await page.evaluate(async () => {
        loadFile(new File(['The second book is short. It has two sentences.'], 'second.txt', { type: 'text/plain' }));
        await __until(() => state.fileName === 'second.txt' && document.querySelector('#txt-viewer .txt-page-body'));
      });
    }],
  ]) {
    await withSpeech({ engine: 'webkit-sync', hold: true }, async (page) => {
      await startReading(page, PAGE + '\n\n' + words(1200));
      await act(page);
      await page.evaluate(() => __sleep(300));
      const b = await bar(page);
      assert.deepEqual([b.status, b.progress, b.speaking, b.open], ['Ready', '0%', false, true], label);
      assert.equal((await chunkLog(page)).length, 1, `${label}: nothing more was spoken`);
      assert.notEqual(await page.evaluate(() => state.fileName === 'book.txt' && state.currentPage), 1, `${label}: the page moved`);
    });
  }
});

test('a paused reading survives a page turn and resumes; a pause between chunks resumes with the next one', async () => {
  await withSpeech({ engine: 'chromium', hold: true }, async (page) => {
    await startReading(page, PAGE + '\n\n' + words(1200));
    const turned = await page.evaluate(async () => {
      ttsPause();
      nextPage();
      const during = { paused: tts.paused, page: state.currentPage, status: document.getElementById('tts-status').textContent };
      ttsPlay();
      return { during, events: __speech.events.slice(-2), status: document.getElementById('tts-status').textContent };
    });
    assert.deepEqual(turned.during, { paused: true, page: 2, status: 'Paused' });
    assert.deepEqual(turned.events, ['pause', 'resume']);
    assert.equal(turned.status, 'Speaking…');

    const gap = await page.evaluate(async () => {
      __speech.finish();
      ttsPause();
      await __sleep(200);
      const whilePaused = __speech.log.length;
      ttsPlay();
      await __until(() => __speech.log.length > whilePaused);
      return { whilePaused, next: __speech.log[__speech.log.length - 1].text, want: tts.chunks[1] };
    });
    assert.equal(gap.whilePaused, 1);
    assert.equal(gap.next, gap.want);
  });
});

test('speed and voice changed while reading apply from the next chunk, with no probe and no break', async () => {
  await withSpeech({ engine: 'chromium', hold: true }, async (page) => {
    await startReading(page);
    const out = await page.evaluate(async () => {
      const cancels = __speech.events.filter((e) => e === 'cancel').length;
      const rate = document.getElementById('tts-rate');
      rate.value = '1.5';
      rate.dispatchEvent(new Event('input'));
      const sel = document.getElementById('tts-voice');
      sel.value = 'Bruce English';
      sel.dispatchEvent(new Event('change'));
      await __sleep(300);
      const same = { cancels: __speech.events.filter((e) => e === 'cancel').length - cancels, log: __speech.log.length };
      __speech.finish();
      await __until(() => __speech.log.length === 2);
      return { same, shown: document.getElementById('tts-rate-val').textContent, log: __speech.log,
        stored: localStorage.getItem('norva_tts_voice') };
    });
    assert.deepEqual(out.same, { cancels: 0, log: 1 }, 'the chunk in progress was left alone');
    assert.equal(out.shown, '1.5×');
    assert.deepEqual(out.log.map((e) => [e.voice, e.rate]), [['Alice English', 1], ['Bruce English', 1.5]]);
    assert.equal(out.stored, 'Bruce English');
  });
});

test('failing chunks: a failing voice is replaced, a chunk that keeps failing is given up', async () => {
  const cases = [
    { label: 'synthesis-failed on every voice', failing: { '*': 'synthesis-failed' }, attempts: 6,
      status: 'Error: synthesis-failed — try a different voice', notice: /^Read aloud failed: synthesis-failed/, marked: [] },
    { label: 'one voice unavailable', failing: { 'Alice English': 'voice-unavailable' }, attempts: 5,
      status: 'Done', notice: /^Voice "Alice English" failed: voice-unavailable/, marked: ['Alice English'] },
  ];
  for (const c of cases) {
    await withSpeech({ engine: 'chromium' }, async (page) => {
      await openTxtBook(page, PAGE);
      const out = await page.evaluate(async (failing) => {
        Object.assign(__speech.failing, failing);
        toggleTTSBar();
        ttsPlay();
        await __until(() => !tts.speaking, 10000);
        return {
          status: document.getElementById('tts-status').textContent,
          notice: document.getElementById('notif').textContent,
          voices: __speech.log.map((e) => e.voice),
          marked: [...document.querySelectorAll('#tts-voice option')].filter((o) => o.textContent.startsWith('✗ ')).map((o) => o.value),
          selected: document.getElementById('tts-voice').value,
        };
      }, c.failing);
      assert.equal(out.voices.length, c.attempts, `${c.label}: ${out.voices}`);
      assert.equal(out.status, c.status, c.label);
      assert.match(out.notice, c.notice, c.label);
      assert.deepEqual(out.marked, c.marked, c.label);
      if (c.marked.length) assert.deepEqual(out.voices, ['Alice English', 'Bruce English', 'Bruce English', 'Bruce English', 'Bruce English']);
    });
  }
});

test('an engine that ends at once (no sound output) stops at the first chunk with a notice', async () => {
  await withSpeech({ engine: 'webkit' }, async (page) => {
    await openTxtBook(page, PAGE);
    await page.evaluate(async () => {
      __speech.silent = true;
      toggleTTSBar();
      ttsPlay();
      await __until(() => !tts.speaking);
      await __sleep(200);
    });
    const b = await bar(page);
    assert.equal(b.status, 'No sound — reading stopped');
    assert.match(b.notice, /finished without speaking/);
    assert.equal((await chunkLog(page)).length, 1);
  });
});

test('the spoken word is marked at its first occurrence on the page, never in style rules, and unmarked on Stop', async () => {
  const text = 'A dog ran to the park. Then the cat sat on the mat and the dog slept.';
  await withSpeech({ engine: 'chromium', hold: true }, async (page) => {
    await openTxtBook(page, text);
    const before = await page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = '.the { color: inherit; }';
      document.querySelector('#txt-viewer .txt-page-col').prepend(style);
      return document.querySelector('#txt-viewer .txt-page-body').textContent;
    });
    await page.evaluate(async () => {
      toggleTTSBar();
      ttsPlay();
      await __until(() => __speech.current());
    });
    const marks = await page.evaluate((t) => {
      const out = [];
      const at = (word, nth) => { let i = -1; for (let k = 0; k < nth; k++) i = t.indexOf(word, i + 1); return i; };
      for (const [i, len] of [[at('the', 3), 3], [at('cat', 1), 3], [at(' ', 2), 1], [at('dog', 2), undefined]]) {
        __speech.boundary(i, len);
        const m = document.querySelectorAll('#_tts_hl');
        const mark = m[0];
        out.push(mark ? [m.length, mark.textContent, mark.className,
          mark.closest('.txt-page-body') !== null,
          document.querySelector('#txt-viewer .txt-page-body').textContent.indexOf(mark.textContent)] : null);
      }
      return out;
    }, text);
    assert.deepEqual(marks, [
      [1, 'the', 'tts-word-hl', true, 13],
      [1, 'cat', 'tts-word-hl', true, 32],
      null,
      [1, 'dog ', 'tts-word-hl', true, 2],
    ]);
    const after = await page.evaluate(() => {
      ttsStop();
      const body = document.querySelector('#txt-viewer .txt-page-body');
      return { marks: document.querySelectorAll('#_tts_hl').length, text: body.textContent, nodes: body.querySelector('p').childNodes.length };
    });
    assert.deepEqual(after, { marks: 0, text: before, nodes: 1 });
  });
});

test('page text: the viewer\'s lines stay apart, the full text is sliced by page, and a PDF page loses its header and footer', async () => {
  await withSpeech({ engine: 'chromium' }, async (page) => {
    await openTxtBook(page, 'Title Line Here\n\nthe end of one line\nthe start of the next one, all on page one.');
    const shown = await page.evaluate(() => ttsGetPageText());
    assert.match(shown, /line\s+the start/);

    const sliced = await page.evaluate((t) => {
      document.getElementById('txt-viewer').style.display = 'none';
      state.fileType = 'epub';
      state.fullText = t;
      state.currentPage = 2;
      const s = ttsGetPageText().split(' ');
      state.fullText = 'too short';
      return { first: s[0], last: s[s.length - 1], count: s.length, none: ttsGetPageText() };
    }, words(3000));
    assert.deepEqual(sliced, { first: 'w601', last: 'w1800', count: 1200, none: '' });

    const bytes = Array.from(await fs.readFile(path.join(FIXTURES, 'running-header.pdf')));
    const pdf = await page.evaluate(async (b) => {
      loadFile(new File([new Uint8Array(b)], 'journal.pdf'));
      await __until(() => state.fileType === 'pdf' && state.pdfDoc && state.totalPages === 2 &&
        !document.getElementById('loading').classList.contains('active'), 15000);
      state.currentPage = 2;
      return ttsGetPageText();
    }, bytes);
    assert.equal(pdf, 'Below the band on page 2. The keeper counted the boats on page 2. Every one of them came home.');
  });
});
