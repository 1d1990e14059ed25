// Filing books and the research catalogues inside the real norva: a card
// dragged with the real mouse onto a folder section lands in that folder,
// a right click opens the folder menu, and the Research tab lists the papers
// of a fake arXiv on 127.0.0.2, fetched through the host's HTTP client.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test, before, after } from 'node:test';

import { dataDir, freshProfile, pointerDrag, pointerClick, startNorva } from './harness.mjs';
import { startFakeResearch } from '../fakes/research.mjs';

let fake;
before(async () => { fake = await startFakeResearch(); });
after(async () => { await fake?.close(); });

test('a card dragged with the mouse onto a folder section is filed there; the right-click menu unfiles it', async () => {
  // The first-run tip waits for the notice slot and would take it once the
  // move's notice ends, before a slow run reads that notice.
  const home = freshProfile();
  mkdirSync(dataDir(home), { recursive: true });
  writeFileSync(path.join(dataDir(home), 'norva-settings.json'), JSON.stringify({ norva_seen: '1' }));
  const s = await startNorva({ home });
  try {
    await s.run(async () => {
      const rec = (id, title, folder) => ({ id, name: id + '.txt', title, fileType: 'txt', size: 1, lastOpened: 1, subjects: [], folder });
      await libPut(rec('keeper', 'The Keeper', null));
      await libPut(rec('tides', 'Tide Tables', 'Essays'));
      saveFolderList(['Essays', 'Shelf']);
      toggleLibrary();
      await renderLibrary();
    });
    await s.waitFor(() => document.querySelectorAll('.lib-section').length === 3 && !!document.querySelector('.lib-card[data-book-id="keeper"]'), { timeout: 20000 });
    // The window is 800 × 600: the empty folder is scrolled to the top of
    // the list, and the card is taken by the part of it that shows below.
    const [from, to] = await s.run(() => {
      const shelf = Array.from(document.querySelectorAll('.lib-section')).find((el) => el.querySelector('.lib-section-name').textContent === 'Shelf');
      shelf.scrollIntoView({ block: 'start' });
      const body = document.getElementById('lib-body').getBoundingClientRect();
      const card = document.querySelector('.lib-card[data-book-id="keeper"]');
      const c = card.getBoundingClientRect();
      const g = shelf.querySelector('.lib-grid').getBoundingClientRect();
      const pick = { x: c.left + c.width / 2, y: Math.min(c.top + 30, body.bottom - 10) };
      const drop = { x: g.left + g.width / 2, y: g.top + g.height / 2 };
      const hit = (p, el) => el.contains(document.elementFromPoint(p.x, p.y));
      if (!hit(pick, card) || !hit(drop, shelf)) throw new Error('card or folder out of view: ' + JSON.stringify([pick, drop, body]));
      return [pick, drop];
    });
    pointerDrag(from.x, from.y, to.x, to.y, 30, { pause: 0.12 });
    await s.waitFor(() => libGet('keeper').then((r) => r.folder === 'Shelf'), { timeout: 20000 });
    assert.equal(await s.run(() => document.getElementById('notif').textContent), 'Moved to "Shelf"');
    assert.equal(await s.run(() => document.querySelectorAll('.folder-drag-target').length), 0);

    // The book opened nothing on its way (the drop never reached the file intake).
    assert.equal(await s.run(() => state.fileName), '');

    await s.waitFor(() => !!document.querySelector('.lib-card[data-book-id="keeper"]'), { timeout: 20000 });
    const card = await s.run(() => {
      const el = document.querySelector('.lib-card[data-book-id="keeper"] .lib-card-cover');
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    // A right click: button 3.
    pointerClick(card.x, card.y, { button: 3 });
    await s.waitFor(() => !!document.querySelector('.move-to-folder-menu'), { timeout: 10000 });
    const none = await s.run(() => {
      const r = Array.from(document.querySelectorAll('.move-folder-item')).find((i) => i.textContent === 'No folder').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    pointerClick(none.x, none.y);
    await s.waitFor(() => libGet('keeper').then((r) => r.folder === null), { timeout: 20000 });
  } finally {
    await s.close();
  }
});

test('the Research tab lists a catalogue\'s papers fetched through the host', async () => {
  const s = await startNorva();
  try {
    await s.run((base) => {
      localStorage.setItem('norva_arxiv_base', base);
      toggleLibrary();
      switchLibTab('research');
    }, fake.arxiv);
    await s.waitFor(() => document.querySelectorAll('#research-results .research-card').length === 2, { timeout: 30000 });
    const titles = await s.run(() => Array.from(document.querySelectorAll('#research-results .research-title'), (t) => t.textContent));
    assert.deepEqual(titles, ['Harbour "Lights": A Survey', 'Lamps of the North']);
    assert.ok(fake.requests.some((r) => r.startsWith('/api/query?search_query=all&')));
  } finally {
    await s.close();
  }
});
