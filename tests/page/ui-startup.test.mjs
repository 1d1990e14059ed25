// Page start-up: the stored state read into the reader state, the batch of
// start-up steps 300 ms after the main script, and the first-run tip.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const h = usePage();

const BATCH = [
  'updateLibraryCount', 'updateStorageUI', 'initHlLabels', 'initCoverMode', 'initStripSetting', 'initHlStyle',
  'updateReadlistCount', 'showResumptionCard', 'maybeShowSampleOffer', 'loadTabsFromStorage', 'checkStorageHealth',
];
const TIP = 'Tip: Ctrl+F to search · Arrow keys to navigate · Esc for reading mode';

const withStorage = (values) => (page) => page.addInitScript((values) => {
  for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
}, values);

// The page's clock stands still from before the load, so the delays are
// checked on the page's own time: a busy machine that runs a timer late
// cannot make them look wrong, and a wrong delay cannot hide behind one.
// `__appRan` is the page's time when the main script had run.
const pausedClock = async (page) => {
  await page.clock.install({ time: 1e12 });
  await page.clock.pauseAt(1e12 + 1000);
  await page.addInitScript(() => {
    document.addEventListener('load', (e) => {
      if (e.target instanceof HTMLScriptElement && new URL(e.target.src).pathname === '/app.js') {
        window.__appRan = performance.now();
      }
    }, true);
  });
};
// Moves the page's clock to `ms` after the main script had run.
const runTo = async (page, ms) => {
  const elapsed = await page.evaluate(() => performance.now() - window.__appRan);
  assert.ok(elapsed <= ms, `the page's clock stood at ${elapsed} ms after the main script`);
  await page.clock.runFor(ms - elapsed);
};

test('the batch runs 300 ms after the main script, in order, past failing and unsettled steps', async () => {
  const view = await h.openPage({
    beforeLoad: async (page) => {
      await pausedClock(page);
      await withStorage({ norva_seen: '1' })(page);
      // Stubbed once the main script has run, over whatever it defines.
      await page.addInitScript((names) => {
        window.__batch = [];
        document.addEventListener('load', (e) => {
          if (!(e.target instanceof HTMLScriptElement) || new URL(e.target.src).pathname !== '/app.js') return;
          for (const name of names) {
            window[name] = () => {
              window.__batch.push([name, performance.now()]);
              if (name === 'updateLibraryCount') return new Promise(() => {});
              if (name === 'updateStorageUI') throw new Error('no storage');
              if (name === 'initHlLabels') return Promise.reject(new Error('no labels'));
              if (name === 'checkStorageHealth') return new Promise((r) => setTimeout(() => { window.__healthDone = true; r(); }, 20));
              return undefined;
            };
          }
          window.__batchAtLoad = window.__batch.length;
        }, true);
      }, BATCH);
    },
  });
  try {
    const { page } = view;
    await runTo(page, 299);
    assert.deepEqual(await page.evaluate(() => window.__batch), [], 'nothing ran before 300 ms');
    await runTo(page, 330);
    await page.waitForFunction(() => window.__healthDone === true, null, { timeout: 5000 });
    const r = await page.evaluate(() => ({ atLoad: window.__batchAtLoad, batch: window.__batch, appRan: window.__appRan }));
    assert.equal(r.atLoad, 0, 'nothing ran while the main script was evaluated');
    assert.deepEqual(r.batch.map(([n]) => n), BATCH);
    const delay = r.batch[0][1] - r.appRan;
    assert.ok(delay >= 299 && delay <= 301, `batch started ${delay} ms after the main script had run`);
    assert.deepEqual(view.problems, []);
  } finally {
    await view.close();
  }
});

test('without the later modules the batch is skipped without an error', async () => {
  const view = await h.openPage({ beforeLoad: withStorage({ norva_seen: '1' }) });
  try {
    await view.page.waitForTimeout(500);
    assert.deepEqual(view.problems, []);
  } finally {
    await view.close();
  }
});

test('a first run shows the tip 1.5 s after start and remembers it', async () => {
  const view = await h.openPage({
    beforeLoad: async (page) => {
      await pausedClock(page);
      await page.addInitScript(() => {
        document.addEventListener('DOMContentLoaded', () => {
          new MutationObserver(() => { window.__tipAt = window.__tipAt ?? performance.now(); })
            .observe(document.getElementById('notif'), { childList: true, characterData: true, subtree: true });
        });
      });
    },
  });
  try {
    const { page } = view;
    await runTo(page, 1499);
    assert.equal(await page.evaluate(() => window.__tipAt), undefined, 'no tip before 1.5 s');
    await runTo(page, 1510);
    await page.waitForFunction(() => window.__tipAt !== undefined, null, { timeout: 5000 });
    const r = await page.evaluate(() => ({
      text: document.getElementById('notif').textContent, seen: localStorage.getItem('norva_seen'),
      delay: window.__tipAt - window.__appRan,
    }));
    assert.equal(r.text, TIP);
    assert.equal(r.seen, '1');
    assert.ok(r.delay >= 1499 && r.delay <= 1501, `tip shown ${r.delay} ms after the main script had run`);
  } finally {
    await view.close();
  }
});

test('the first-run tip waits for a notice that is showing instead of replacing it', async () => {
  const ERROR = 'Could not read file — it may be locked or corrupted.';
  const view = await h.openPage({
    beforeLoad: (page) => page.addInitScript((error) => {
      // What the notice element goes through, in order.
      window.__noticeLog = [];
      document.addEventListener('load', (e) => {
        if (!(e.target instanceof HTMLScriptElement) || new URL(e.target.src).pathname !== '/app.js') return;
        // A document handed over at launch that cannot be read, told at once.
        notify(error);
        const el = document.getElementById('notif');
        window.__noticeLog.push('text: ' + el.textContent);
        let shown = el.classList.contains('show');
        new MutationObserver(() => {
          const now = el.classList.contains('show');
          if (shown && !now) window.__noticeLog.push('hidden');
          shown = now;
        }).observe(el, { attributes: true, attributeFilter: ['class'] });
        new MutationObserver(() => window.__noticeLog.push('text: ' + el.textContent))
          .observe(el, { childList: true, characterData: true, subtree: true });
      }, true);
    }, ERROR),
  });
  try {
    const { page } = view;
    await page.waitForFunction((tip) => window.__noticeLog.includes('text: ' + tip), TIP, { timeout: 10000 });
    const log = await page.evaluate(() => window.__noticeLog);
    assert.deepEqual(log.slice(0, 3), ['text: ' + ERROR, 'hidden', 'text: ' + TIP]);
    assert.equal(await page.evaluate(() => localStorage.getItem('norva_seen')), '1');
  } finally {
    await view.close();
  }
});

test('a returning reader sees no tip', async () => {
  const view = await h.openPage({ beforeLoad: withStorage({ norva_seen: '1' }) });
  try {
    await view.page.waitForTimeout(1900);
    assert.equal(await view.page.evaluate(() => document.getElementById('notif').textContent), '');
  } finally {
    await view.close();
  }
});

const PERSISTED = [
  ['dark theme and typography', {
    norva_theme: 'dark', norva_font_size: '19.5', norva_line_height: '1.9', norva_max_width: '720', norva_font_family: 'Georgia',
  }, { theme: 'dark', attr: 'dark', fontSize: 19.5, lineHeight: 1.9, maxWidth: 720, fontFamily: 'Georgia' }],
  ['light theme leaves the attribute empty; empty and broken numbers keep their defaults', {
    norva_theme: 'light', norva_font_size: '', norva_line_height: 'abc',
  }, { theme: 'light', attr: '', fontSize: 17, lineHeight: 1.7, maxWidth: 680, fontFamily: 'Lora' }],
  ['broken highlights leave the list empty, the bookmarks still load', {
    norva_theme: 'sepia', norva_highlights: '[{"id":"h1"', norva_bookmarks: '[{"id":"b1"}]',
  }, { theme: 'sepia', attr: 'sepia', highlights: [], bookmarks: ['b1'] }],
  ['a stored value that is no list is ignored', {
    norva_highlights: '{"id":"h1"}', norva_bookmarks: '"x"',
  }, { theme: 'light', attr: '', highlights: [], bookmarks: [] }],
];

const readState = (page) => page.evaluate(() => ({
  native: IS_NATIVE,
  theme: state.theme, attr: document.documentElement.getAttribute('data-theme'),
  fontSize: state.fontSize, lineHeight: state.lineHeight, maxWidth: state.maxWidth, fontFamily: state.fontFamily,
  highlights: state.highlights.map((x) => x.id), bookmarks: state.bookmarks.map((x) => x.id),
}));

for (const [name, stored, want] of PERSISTED) {
  test(`stored state at start-up: ${name}`, async () => {
    const view = await h.openPage({ beforeLoad: withStorage({ norva_seen: '1', ...stored }) });
    try {
      const got = await readState(view.page);
      assert.equal(got.native, false);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, k);
      assert.deepEqual(view.problems, []);
    } finally {
      await view.close();
    }
  });
}

test('inside the host, values that only the settings store file holds are read at start-up', async () => {
  const view = await h.openPage({
    beforeLoad: (page) => page.addInitScript(installFakeShell, {
      stores: {
        'norva-settings.json': [
          ['norva_highlights', JSON.stringify([{ id: 'h1' }, { id: 'h2' }])], ['norva_theme', 'dark'], ['norva_seen', '1'],
        ],
      },
      localStorage: { norva_font_size: '21' },
    }),
  });
  try {
    const got = await readState(view.page);
    assert.equal(got.native, true);
    assert.deepEqual(got.highlights, ['h1', 'h2']);
    assert.equal(got.theme, 'dark');
    assert.equal(got.attr, 'dark');
    assert.equal(got.fontSize, 21);
  } finally {
    await view.close();
  }
});

// The host starts the page again with ?recovered=<why> when the web process
// behind it died; the page says what happened, once.
const RECOVERIES = [
  ['crashed', true, 'The reader stopped and was restarted'],
  ['memory', true, 'Opening the book failed: it needed more memory than the reader may use, so the reader was restarted.'],
  ['anything-else', true, 'The reader stopped and was restarted'],
  ['crashed', false, ''],
];
for (const [why, inHost, notice] of RECOVERIES) {
  test(`a start with ?recovered=${why} ${inHost ? 'inside the host' : 'in a plain browser'} shows ${notice ? 'the failure' : 'nothing'}`, async () => {
    const view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript((q) => history.replaceState(null, '', `/?recovered=${q}`), why);
        // A returning reader: the first-run tip, 1.5 s after start, is not
        // what this looks for.
        if (inHost) await page.addInitScript(installFakeShell, { localStorage: { norva_seen: '1' } });
        else await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
      },
    });
    try {
      await view.page.waitForFunction(() => window.__fakeShell === undefined ||
        window.__fakeShell.calls.some((c) => c.name === 'sql.load'));
      await view.page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
      const got = await view.page.evaluate(() => ({
        notice: document.getElementById('notif').textContent,
        search: location.search,
      }));
      assert.deepEqual(got, { notice, search: inHost ? '' : `?recovered=${why}` });
      assert.deepEqual(view.problems, []);
    } finally {
      await view.close();
    }
  });
}
