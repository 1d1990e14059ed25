// Files the page saves land in the user's download folder in the real
// window: the folder the desktop names, else Downloads in the home folder;
// an existing file is never replaced (the next one gets " (1)"), and a
// notice says where each file went.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { freshProfile, startNorva } from './harness.mjs';

const CASES = [
  { what: 'the download folder the desktop names', userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n', folder: 'Téléchargements' },
  { what: 'Downloads in the home folder when the desktop names none', userDirs: null, folder: 'Downloads' },
];

for (const c of CASES) {
  test(`a downloaded book goes into ${c.what}, never over a file there, with a notice`, async () => {
    const home = freshProfile();
    if (c.userDirs) writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), c.userDirs);
    const folder = path.join(home, c.folder);
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, 'Sea Notes.txt'), 'a file the user already had');
    const text = 'Sea Notes\n\nA short book to download.';
    const s = await startNorva({ home });
    try {
      await s.run((t) => {
        window.__notices = [];
        const show = window.notify;
        window.notify = (m) => { window.__notices.push(m); show(m); };
        loadFile(new File([t], 'Sea Notes.txt'));
      }, text);
      await s.waitFor(() => state.currentAB && !document.getElementById('loading').classList.contains('active'), { timeout: 30000 });
      await s.run(async () => {
        await saveToLibrary(state.currentFile, state.currentAB, 'local');
        window.__notices = [];
        await downloadCurrentFile();
      });
      await s.waitFor(() => window.__notices.some((n) => n.startsWith('Saved to')), { timeout: 30000 });
      await s.run(() => downloadCurrentFile());
      const notices = await s.waitFor(() => {
        const seen = window.__notices.filter((n) => n.startsWith('Saved to') || /fail/i.test(n));
        return seen.length >= 2 && seen;
      }, { timeout: 30000 });
      assert.deepEqual(notices, [
        `Saved to ~/${c.folder}/Sea Notes (1).txt`,
        `Saved to ~/${c.folder}/Sea Notes (2).txt`,
      ]);
      assert.equal(readFileSync(path.join(folder, 'Sea Notes.txt'), 'utf8'), 'a file the user already had');
      assert.equal(readFileSync(path.join(folder, 'Sea Notes (1).txt'), 'utf8'), text);
      assert.equal(readFileSync(path.join(folder, 'Sea Notes (2).txt'), 'utf8'), text);
      assert.deepEqual(readdirSync(folder).sort(), ['Sea Notes (1).txt', 'Sea Notes (2).txt', 'Sea Notes.txt']);
      assert.equal(existsSync(path.join(home, 'Sea Notes.txt')), false, 'nothing lands in the home folder itself');
    } finally {
      await s.close();
    }
  });
}
