// Reading sessions in the page: what a session stores (under a fake clock),
// the page log's trim, twenty per book, the recent-sessions list and the
// resumption card's rules.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook, words } from '../reader-fixtures.mjs';

const h = usePage();

// Ten text pages of 600 words each.
const TEN_PAGES = words(6000);
const T0 = Date.parse('2026-03-10T09:00:00');

const storedSessions = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem('norva_sess_' + k)), key);

const listRows = (page) => page.evaluate(() => [...document.querySelectorAll('#session-list > *')].map((el) => ({
  cls: el.className,
  text: el.textContent,
  dot: Boolean(el.querySelector('.session-live-dot')),
})));

test('a session stores its start, whole minutes, first and last page and title, first in the book\'s list', async () => {
  const cases = [
    { what: 'pages 1 to 6 over 90 s', from: 1, to: 6, seconds: 90, want: { duration: 2, startPage: 1, endPage: 6, pages: 5 } },
    { what: 'replaced within 20 s', from: 1, to: 1, seconds: 20, want: { duration: 0, startPage: 1, endPage: 1, pages: 0 } },
    { what: 'from page 9 back to page 3', from: 9, to: 3, seconds: 600, want: { duration: 10, startPage: 9, endPage: 3, pages: 6 } },
  ];
  for (const c of cases) {
    await withPage(h, async (page) => {
      await page.clock.setFixedTime(T0 - 5000);
      await openTxtBook(page, TEN_PAGES, 'first.txt');
      // The session starts where the book is shown: page `from`.
      await page.evaluate((n) => { resetSessionTracking(); goToPage(n); }, c.from);
      await page.clock.setFixedTime(T0);
      await page.evaluate(() => startSession());
      for (let p = c.from; p !== c.to; p += Math.sign(c.to - c.from)) {
        await page.evaluate((up) => (up ? nextPage() : prevPage()), c.to > c.from);
      }
      await page.clock.setFixedTime(T0 + c.seconds * 1000);
      await openTxtBook(page, words(50), 'second.txt');
      const list = await storedSessions(page, 'first.txt');
      assert.equal(list.length, 1, c.what);
      assert.deepEqual(list[0], { date: T0, ...c.want, bookTitle: 'First' }, c.what);
      assert.deepEqual(Object.keys(list[0]), ['date', 'duration', 'startPage', 'endPage', 'pages', 'bookTitle']);
    });
  }
});

test('a long session keeps its first page through the page log\'s trim', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, TEN_PAGES, 'long.txt');
    // 450 turns between pages 2 and 4, starting on page 1: the log is cut
    // back several times.
    await page.evaluate(() => {
      nextPage();
      for (let i = 0; i < 450; i++) {
        if (i % 4 < 2) nextPage(); else prevPage();
      }
    });
    const shown = await page.evaluate(() => state.currentPage);
    await openTxtBook(page, words(50), 'next.txt');
    const [s] = await storedSessions(page, 'long.txt');
    assert.equal(s.startPage, 1);
    assert.equal(s.endPage, shown);
    assert.equal(s.pages, shown - 1);
  });
});

test('a book keeps its 20 newest sessions; a damaged value of one book hides no other book\'s sessions', async () => {
  await withPage(h, async (page) => {
    await page.evaluate((t0) => {
      const old = Array.from({ length: 20 }, (_, i) => ({
        date: t0 - (i + 1) * 3600000, duration: 5, startPage: 1, endPage: 2, pages: 1, bookTitle: 'Kept',
      }));
      localStorage.setItem('norva_sess_kept.txt', JSON.stringify(old));
      localStorage.setItem('norva_sess_aaa-damaged', '[{"date": 1,');
      localStorage.setItem('norva_sess_zzz-other', JSON.stringify([{ date: t0 - 60000, duration: 3, startPage: 1, endPage: 1, pages: 0, bookTitle: 'Other' }]));
    }, T0);
    await openTxtBook(page, TEN_PAGES, 'kept.txt');
    await openTxtBook(page, words(50), 'next.txt');
    const list = await storedSessions(page, 'kept.txt');
    assert.equal(list.length, 20);
    assert.ok(list[0].date > T0, 'the new session comes first');
    assert.equal(list[19].date, T0 - 19 * 3600000, 'the oldest one went');

    await page.evaluate(() => renderSessionList());
    const rows = await listRows(page);
    assert.ok(rows.some((r) => r.text.includes('Other')), 'the other book is listed: ' + JSON.stringify(rows));
  });
});

// A time zone in which it is now about noon, so that sessions a few hours
// old are today's whatever the hour the test runs at.
function zoneAtNoon() {
  const ahead = 12 - new Date().getUTCHours();
  return ahead >= 0 ? `Etc/GMT-${ahead}` : `Etc/GMT+${-ahead}`;
}

test('the list: empty text, the live "Now" row under the open book\'s heading, durations, pages and cut titles', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => renderSessionList());
    assert.deepEqual((await listRows(page)).map((r) => r.text), ['No sessions yet — open a book to begin']);

    const now = Date.now();
    await page.evaluate((t) => {
      localStorage.setItem('norva_sess_long.txt', JSON.stringify([
        { date: t - 7200000, duration: 75, startPage: 1, endPage: 9, pages: 8, bookTitle: 'An Exactly Twenty-Nine Chars.' },
        { date: t - 9000000, duration: 59, startPage: 4, endPage: 4, pages: 0, bookTitle: 'An Exactly Twenty-Nine Chars.' },
      ]));
    }, now);
    await openTxtBook(page, TEN_PAGES, 'open.txt');
    await page.evaluate(() => __until(() => document.querySelector('#session-list .session-row')));
    await page.evaluate(() => renderSessionList());
    const rows = await listRows(page);
    assert.equal(rows[0].cls, 'session-book session-book-open');
    assert.equal(rows[0].text, 'Open');
    assert.ok(rows[0].dot, 'the live book\'s heading has the pulsing dot');
    assert.equal(rows[1].text, 'Now1 min');
    assert.equal(rows[2].cls, 'session-book session-book-link');
    assert.ok(rows[2].text.endsWith('An Exactly Twenty-Nine Cha…'), rows[2].text);
    assert.match(rows[3].text, /^Today \d{1,2}:\d\d.*1h 15m · p\.9$/);
    assert.match(rows[4].text, /59 min$/, 'no page text without pages read');
    assert.equal(rows[5].cls, 'session-spacer');
  }, { timezoneId: zoneAtNoon() });
});

test('a heading whose key is a file name with quotes and brackets shows it as text and asks for that key only', async () => {
  await withPage(h, async (page) => {
    const key = "it's <b>bold</b>.txt";
    await page.evaluate((k) => {
      localStorage.setItem('norva_sess_' + k, JSON.stringify([{ date: Date.now() - 60000, duration: 1, startPage: 1, endPage: 1, pages: 0, bookTitle: '' }]));
      __stub('openFromLibrary');
      renderSessionList();
    }, key);
    await page.waitForSelector('.session-book-link');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#session-list b').length), 0);
    await page.click('.session-book-link');
    assert.deepEqual(await page.evaluate(() => __calls), [['openFromLibrary', key]]);
  });
});

test('only the 20 newest entries are listed, the live one counted', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => {
      const t = Date.now();
      const mk = (n) => Array.from({ length: n }, (_, i) => ({ date: t - (i + 1) * 60000, duration: 2, startPage: 1, endPage: 1, pages: 0, bookTitle: 'B' }));
      localStorage.setItem('norva_sess_a', JSON.stringify(mk(15)));
      localStorage.setItem('norva_sess_b', JSON.stringify(mk(15)));
    });
    await openTxtBook(page, TEN_PAGES, 'open.txt');
    await page.evaluate(() => renderSessionList());
    const rows = await listRows(page);
    assert.equal(rows.filter((r) => r.cls === 'session-row').length, 20);
  });
});

test('the resumption card: the latest book left past page 1 and not opened in the last minute', async () => {
  const hour = 3600000;
  const cases = [
    { what: 'only book on page 1', recs: [{ id: 'a', name: 'a.pdf', title: 'A', lastPage: 1, totalPages: 10, lastOpened: -hour }], want: null },
    { what: 'opened 30 s ago', recs: [{ id: 'a', name: 'a.pdf', title: 'A', lastPage: 5, totalPages: 10, lastOpened: -30000 }], want: null },
    {
      what: 'page 50 of 200 three hours ago',
      recs: [
        { id: 'b', name: 'b.pdf', title: 'Bleak House', lastPage: 50, totalPages: 200, lastOpened: -3 * hour },
        { id: 'c', name: 'c.pdf', title: 'Older', lastPage: 9, totalPages: 20, lastOpened: -9 * hour },
      ],
      want: { title: 'Bleak House', sub: 'p.50/200 · 25% · 3h ago', opens: 'b' },
    },
    {
      what: 'a long title is cut',
      recs: [{ id: 'd', name: 'd.epub', title: 'A Title Of Exactly Thirty-Three!!', lastPage: 2, totalPages: 4, lastOpened: -2 * hour }],
      want: { title: 'A Title Of Exactly Thirty-Thre…', sub: 'p.2/4 · 50% · 2h ago', opens: 'd' },
    },
  ];
  for (const c of cases) {
    await withPage(h, async (page) => {
      await page.evaluate(async (recs) => {
        const now = Date.now();
        for (const r of recs) await libPut({ ...r, lastOpened: now + r.lastOpened });
        __stub('openFromLibrary');
        document.getElementById('resumption-card').hidden = true;
        await checkResumption();
      }, c.recs);
      const card = await page.evaluate(() => ({
        shown: !document.getElementById('resumption-card').hidden,
        title: document.getElementById('res-title').textContent,
        sub: document.getElementById('res-sub').textContent,
      }));
      if (!c.want) {
        assert.equal(card.shown, false, c.what);
        return;
      }
      assert.deepEqual(card, { shown: true, title: c.want.title, sub: c.want.sub }, c.what);
      await page.click('#res-btn');
      assert.deepEqual(await page.evaluate(() => __calls), [['openFromLibrary', c.want.opens]]);
      await page.waitForFunction(() => document.getElementById('resumption-card').hidden);
    });
  }
});
