// What the host opens with the user's default applications: print copies and
// web links. A recording script is made the default PDF viewer and browser of
// the test profile.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { asPath, installFakeDefaults, opened } from './fake-defaults.mjs';
import { freshProfile, startNorva } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('opening with default applications', () => {
  let s;
  let home;
  const pdf = Buffer.from('%PDF-1.4\n% a tiny stand-in\n%%EOF\n');
  before(async () => {
    home = freshProfile();
    installFakeDefaults(home);
    s = await startNorva({ home });
  });
  after(async () => { await s?.close(); });

  test('print_open writes a private copy named after the title and opens it', async () => {
    await s.run((b) => invoke('print_open', { name: 'Notes: Vol. 1/2', bytes: new Uint8Array(b) }), [...pdf]);
    const [item] = await opened(home, 1);
    const file = asPath(item);
    const folder = path.join(home, 'runtime', 'Norva');
    assert.equal(file, path.join(folder, 'Notes_ Vol_ 1_2.pdf'));
    assert.deepEqual(readFileSync(file), pdf);
    assert.equal(statSync(folder).mode & 0o777, 0o700);
  });

  test('print_open_stored reads the book store itself', async () => {
    await s.run(async (b) => {
      await invoke('book_save', { id: 'stored_pdf_1', bytes: new Uint8Array(b) });
      await invoke('print_open_stored', { id: 'stored_pdf_1', name: '  Über Alles  ' });
    }, [...pdf]);
    const lines = await opened(home, 2);
    assert.equal(asPath(lines[1]), path.join(home, 'runtime', 'Norva', 'Über Alles.pdf'));
    const refused = await s.run(() => invoke('print_open_stored', { id: '../x', name: 'x' }).then(() => 'ran', (e) => typeof e));
    assert.equal(refused, 'string');
  });

  test('a link for a new window opens in the browser, not in the app', async () => {
    await s.run(() => {
      const a = document.createElement('a');
      a.href = 'https://127.0.0.2/some/page?q=1';
      a.target = '_blank';
      a.textContent = 'outside';
      document.body.appendChild(a);
      a.click();
      a.remove();
      const b = document.createElement('a');
      b.href = 'https://127.0.0.2/handled';
      b.target = '_blank';
      b.addEventListener('click', (e) => e.preventDefault());
      document.body.appendChild(b);
      b.click();
      b.remove();
    });
    const lines = await opened(home, 3);
    await sleep(300);
    assert.deepEqual((await opened(home, 3)).slice(2), ['https://127.0.0.2/some/page?q=1'],
      'a click the page handled itself opens nothing');
    assert.equal(lines.length, 3);
    assert.equal(await s.url(), 'norva://app/index.html');
  });
});

describe('no default application', () => {
  test('a failing print_open rejects with the opener\'s text', async () => {
    const s = await startNorva();
    try {
      const out = await s.run(() => invoke('print_open', { name: 'x', bytes: new Uint8Array([37, 80, 68, 70]) })
        .then(() => 'resolved', (e) => ({ type: typeof e, text: e })));
      assert.equal(out.type, 'string');
      assert.ok(out.text.length > 0);
    } finally {
      await s.close();
    }
  });
});
