// The real norva when something under it breaks: the web process behind the
// page dies, the library database or the settings file on disk is damaged.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { configDir, dataDir, freshProfile, startNorva } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process below `pid`, found by walking down from it.
function descendants(pid) {
  let children = [];
  try {
    children = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean).map(Number);
  } catch { /* none */ }
  return children.flatMap((c) => [c, ...descendants(c)]);
}

const commandOf = (pid) => {
  try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]; } catch { return ''; }
};

// Asks the page until `fn` answers something truthy; failed calls only mean
// "not yet".
async function until(s, fn, timeout = 30000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await s.run(fn);
      if (last) return last;
    } catch (err) {
      last = err.message;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${fn.toString().slice(0, 80)} (last: ${JSON.stringify(last)})`);
}

// The driver ends its session when the page's process dies, so the page
// that comes back is seen from outside: norva lives on, its window stays,
// and a new web process serves the start page again (what that page then
// says is the page tests' to show).
test('a web process that dies is replaced by a new one serving the page again', async () => {
  const s = await startNorva();
  try {
    const [norva] = s.driver.children();
    const webProcesses = () => descendants(norva).filter((pid) => path.basename(commandOf(pid)) === 'WebKitWebProcess');
    const first = webProcesses();
    assert.ok(first.length > 0, 'norva runs a web process');
    for (const pid of first) process.kill(pid, 'SIGKILL');

    let now = [];
    for (let i = 0; i < 150 && !(now.length > 0 && now.every((pid) => !first.includes(pid))); i++) {
      await sleep(200);
      now = webProcesses();
    }
    assert.ok(now.length > 0 && now.every((pid) => !first.includes(pid)), `${first} → ${now}`);
    process.kill(norva, 0);  // still running
    assert.match(execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }), /"Norva": \(/);
  } finally {
    await s.close();
  }
});

test('a damaged library database is reported at start and never written to', async () => {
  const home = freshProfile();
  mkdirSync(configDir(home), { recursive: true });
  const file = path.join(configDir(home), 'norva.db');
  const damaged = Buffer.from('My reading notes, saved over the library by mistake.\n'.repeat(40));
  writeFileSync(file, damaged);
  const s = await startNorva({ home });
  try {
    const notice = await until(s, () => document.getElementById('notif').textContent);
    assert.equal(notice,
      'The library database cannot be read: norva.db is damaged (file is not a database); it was left untouched');
    // Saving a record fails the same way and leaves the file alone.
    const saved = await s.run(() => libPut({ id: 'b1', name: 'x.txt' }).then(() => 'saved', (e) => String(e)));
    assert.equal(saved, 'norva.db is damaged (file is not a database); it was left untouched');
  } finally {
    await s.close();
  }
  assert.ok(readFileSync(file).equals(damaged), 'the file is byte for byte what it was');
  assert.deepEqual(readdirSync(configDir(home)), ['norva.db']);
});

test('a damaged settings file is kept beside and mirroring carries on in a fresh one', async () => {
  const home = freshProfile();
  mkdirSync(dataDir(home), { recursive: true });
  const file = path.join(dataDir(home), 'norva-settings.json');
  writeFileSync(file, '{"norva_theme": "dark", "norva_font_si');
  const s = await startNorva({ home });
  try {
    await s.run(() => localStorage.setItem('norva_font_size', '21'));
    const written = async () => {
      try { return JSON.parse(readFileSync(file, 'utf8')); } catch { return null; }
    };
    let got = null;
    for (let i = 0; i < 100 && !(got && got.norva_font_size); i++) {
      got = await written();
      await sleep(100);
    }
    assert.equal(got && got.norva_font_size, '21');
  } finally {
    await s.close();
  }
  assert.equal(readFileSync(`${file}.damaged`, 'utf8'), '{"norva_theme": "dark", "norva_font_si');
});
