// Sharing in the real app: the menu's share buttons, pressed with the real
// pointer, hand the share page's address to the default browser (a
// recording script of the test profile), whose text decodes exactly.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { installFakeDefaults, opened } from './fake-defaults.mjs';
import { freshProfile, pointerClick, startNorva } from './harness.mjs';

let s;
let home;
before(async () => {
  home = freshProfile();
  installFakeDefaults(home);
  s = await startNorva({ home });
  await s.waitFor(() => typeof window.shareAppToX === 'function', { timeout: 30000 });
});
after(async () => { await s?.close(); });

// The menu scrolls: its last rows are brought into view first.
const centre = (css) => s.run((q) => {
  const el = document.querySelector(q);
  el.scrollIntoView({ block: 'center' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, css);

// destination button, share page
const CASES = [
  ['Share on X / Twitter', 'https://x.com/intent/tweet'],
  ['Share on Bluesky', 'https://bsky.app/intent/compose'],
  ['Share on WhatsApp', 'https://wa.me/'],
];

test('each share button of the menu opens its share page with the text, encoded exactly', async () => {
  const text = await s.run(() => buildAppShareText());
  for (const [i, [title, page]] of CASES.entries()) {
    const menu = await centre('#menu-btn');
    pointerClick(menu.x, menu.y);
    await s.waitFor(() => document.getElementById('app-menu').classList.contains('open'), { timeout: 5000 });
    const btn = await centre(`.menu-share-btn[title="${title}"]`);
    await s.run(() => {
      window.__shareNotices = [];
      if (window.__shareNotify) return;
      window.__shareNotify = window.notify;
      window.notify = (m) => { window.__shareNotices.push(m); window.__shareNotify(m); };
    });
    pointerClick(btn.x, btn.y);
    assert.deepEqual(await s.waitFor(() => {
      const seen = window.__shareNotices.filter((n) => n.startsWith('Opening'));
      return seen.length && seen;
    }, { timeout: 5000 }),
      ['Opening ' + ['x', 'bluesky', 'whatsapp'][i] + '…'], title);
    const lines = await opened(home, i + 1);
    assert.equal(lines.length, i + 1, title);
    const url = new URL(lines[i]);
    assert.equal(url.origin + url.pathname, page);
    assert.equal(url.searchParams.get('text'), text);
  }
});
