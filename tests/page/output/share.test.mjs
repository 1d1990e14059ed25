// Share texts of the open book, the share dialog's live preview, and the
// addresses handed to the system browser (only http, https, mailto, tel).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage, openBook as openFixture } from '../format-fixtures.mjs';

const h = usePage();
const book = useBookPage(h);

test('share texts of the open book', async () => {
  await openFixture(book.page, 'moby-dick-opening.txt');
  const out = await book.page.evaluate(() => {
    const long = 'A'.repeat(250) + '\n\nend';
    state.highlights = [
      { id: 1, bookKey: getCurrentBookKey(), text: 'short one', color: 'yellow', page: 1 },
      { id: 2, bookKey: getCurrentBookKey(), text: 'line one\n\nline two', color: 'teal', page: 1 },
    ];
    const two = buildShareText('highlight');
    state.highlights.push({ id: 3, bookKey: getCurrentBookKey(), text: long, color: 'rose', page: 1 });
    return {
      progress: buildShareText('progress'), two, long: buildShareText('highlight'),
      quote: buildShareText('quote'), stats: buildShareText('stats'), other: buildShareText('nonsense'),
    };
  });
  assert.match(out.progress, /^📖 100% through "Moby Dick Opening" — reading with Norva Reader$/);
  assert.equal(out.two, '"line one line two"\n\n— Moby Dick Opening');
  assert.equal(out.long, '"' + 'A'.repeat(240) + '…"\n\n— Moby Dick Opening');
  assert.match(out.quote, /^"[^"]{30,240}[.!?]" — Moby Dick Opening$/);
  assert.match(out.stats, /^📚 "Moby Dick Opening": 443 words, grade \d+\.\d, ~2m read time, 3 highlights — Norva Reader$/);
  assert.equal(out.other, out.progress);
});

test('the dialog previews the chosen kind live and shares it as one encoded address', async () => {
  await book.page.evaluate(() => { window.__opened = []; openShareModal(); });
  const first = await book.page.textContent('#share-preview-box');
  assert.match(first, /^📖/);
  await book.page.click('.share-what-opt:has(input[value="stats"])');
  const stats = await book.page.textContent('#share-preview-box');
  assert.match(stats, /^📚 "Moby Dick Opening"/);
  await book.page.click('#share-modal button:text("Bluesky")');
  const opened = await book.page.evaluate(() => window.__opened);
  assert.equal(opened.length, 1);
  const url = new URL(opened[0]);
  assert.equal(url.origin + url.pathname, 'https://bsky.app/intent/compose');
  assert.equal(url.searchParams.get('text'), stats);
  assert.equal(await book.page.evaluate(() => document.getElementById('share-modal').hidden), true);
});

test('the page hands on only web, mail and telephone addresses', async () => {
  const page = await h.openPage();
  try {
    const got = await page.page.evaluate(() => {
      const handed = [];
      window.NorvaNative = { openUrl: async (u) => { handed.push(u); } };
      for (const u of ['https://a.example/', 'HTTP://b.example/', 'mailto:a@b.example', 'tel:+123',
        'javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x', ' https://c.example/ ']) openExternalUrl(u);
      return new Promise((r) => setTimeout(() => r(handed), 50));
    });
    assert.deepEqual(got, ['https://a.example/', 'HTTP://b.example/', 'mailto:a@b.example', 'tel:+123', 'https://c.example/']);
  } finally {
    await page.close();
  }
});
