// A book's bytes through the real host, both ways: by file descriptor when
// the web process extension is there, over the app's scheme in pieces when it
// is not. What lands in the store and what comes back are the page's bytes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startNorva, dataDir, webProcesses } from './harness.mjs';

// Larger than several 4 MiB pieces of the scheme path, the last one short, so
// pieces are joined.
const SIZE = 20 * 1024 * 1024 + 12345;

// In the page: random bytes, saved, loaded back and compared; the digest of
// what was saved.
async function roundTrip(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
  await invoke('book_save', { id: 'bytes_test', bytes });
  const back = await invoke('book_load', { id: 'bytes_test' });
  let same = back instanceof Uint8Array && back.length === bytes.length;
  for (let i = 0; same && i < bytes.length; i++) same = back[i] === bytes[i];
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return { same, digest: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
}

// A file handed to Norva at launch (named as a book, or it would not be
// taken), of bytes that are no book: the page fails to open it, and the test
// reads it back through the file service.
const handedDir = mkdtempSync(path.join(os.tmpdir(), 'norva-handed-'));
const HANDED = path.join(handedDir, 'handed.pdf');
writeFileSync(HANDED, Buffer.from(Array.from({ length: SIZE }, (_, i) => (i * 7919 + (i >> 11)) & 255)));
const HANDED_DIGEST = createHash('sha256').update(readFileSync(HANDED)).digest('hex');

async function readHanded(file) {
  const bytes = await window.__NORVA_SHELL__.call('fs', 'read_file', { path: file });
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return { typed: bytes instanceof Uint8Array, digest: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
}

// The unnamed files in the store that these processes hold open, by inode.
const landingFiles = (pids) => pids.flatMap((pid) => readdirSync(`/proc/${pid}/fd`).map((fd) => {
  try { return readlinkSync(`/proc/${pid}/fd/${fd}`).match(/\/books\/(#\d+) \(deleted\)$/)?.[1]; } catch { return undefined; }
})).filter(Boolean);

const onDisk = (home) => createHash('sha256').update(readFileSync(path.join(dataDir(home), 'books', 'bytes_test'))).digest('hex');

for (const [label, extensionDir] of [['by file descriptor', undefined], ['over the scheme', '/nonexistent']]) {
  describe(`a book's bytes ${label}`, () => {
    let s;
    const saved = process.env.NORVA_BYTES_EXTENSION_DIR;
    before(async () => {
      if (extensionDir) process.env.NORVA_BYTES_EXTENSION_DIR = extensionDir;
      try {
        s = await startNorva({ args: [HANDED] });
      } finally {
        if (saved === undefined) delete process.env.NORVA_BYTES_EXTENSION_DIR;
        else process.env.NORVA_BYTES_EXTENSION_DIR = saved;
      }
      await s.cmd('POST', '/timeouts', { script: 120000 });
    });
    after(async () => { await s?.close(); });

    test('saved and loaded byte for byte', async () => {
      assert.equal(await s.run(() => window.__NORVA_SHELL__.bytesByFd), !extensionDir);
      const got = await s.run(roundTrip, SIZE);
      assert.equal(got.same, true, 'the bytes loaded are the bytes saved');
      assert.equal(onDisk(s.home), got.digest, 'the store holds the page\'s bytes');
    });

    test('saves in one turn, one after another and after a reload each store their own bytes', { skip: Boolean(extensionDir) }, async () => {
      // In the page: books of these sizes saved by the page at once, then
      // one more after them; the digest of each.
      const saveAll = async (sizes) => {
        const hex = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)),
          (x) => x.toString(16).padStart(2, '0')).join('');
        const books = sizes.map((n, k) => {
          const b = new Uint8Array(n);
          for (let i = 0; i < n; i += 65536) crypto.getRandomValues(b.subarray(i, Math.min(n, i + 65536)));
          return { id: 'many_' + k, bytes: b };
        });
        const [last, ...together] = books;
        await Promise.all(together.map((b) => invoke('book_save', b)));
        await invoke('book_save', last);
        return Object.fromEntries(await Promise.all(books.map(async (b) => [b.id, await hex(b.bytes)])));
      };
      const books = path.join(dataDir(s.home), 'books');
      const stored = (id) => createHash('sha256').update(readFileSync(path.join(books, id))).digest('hex');
      const landings = (pid) => landingFiles([pid]).length;
      for (const round of ['first', 'after a reload']) {
        if (round === 'after a reload') {
          // Through the driver, which waits for the new page: a reload from
          // the page's own script ends the script before it answers.
          await s.run(() => { window.__beforeReload = true; });
          await s.cmd('POST', '/refresh', {});
          await s.waitFor(() => !!window.NorvaNative && window.NorvaNative.preloadSettings.then(() => true),
            { timeout: 60000 });
          assert.equal(await s.run(() => window.__beforeReload), null, 'a new document');
        }
        const got = await s.run(saveAll, [3 * 1024 * 1024 + 7, 0, 1, 65537]);
        for (const [id, digest] of Object.entries(got)) assert.equal(stored(id), digest, `${round}: ${id}`);
        assert.deepEqual(readdirSync(books).filter((n) => n.startsWith('.')), [], `${round}: no temporary file is left`);
        // Each side holds at most the one file the next save goes into.
        const [host] = s.driver.children();
        for (const pid of [host, ...webProcesses(s)]) assert.ok(landings(pid) <= 1, `${round}: process ${pid} holds ${landings(pid)}`);
      }
    });

    test('only bytes to be kept in the store go into the file the host made there', { skip: Boolean(extensionDir) }, async () => {
      const landing = () => landingFiles(webProcesses(s));
      const first = landing();
      assert.equal(first.length, 1, 'the web process holds one file to write the next saved book into');
      // Bytes for a call that does not store them go as before, by memory.
      // (The call itself is refused; its bytes were handed over before it.)
      await s.run(() => window.__NORVA_SHELL__.call('fs', 'exists', { path: '/nonexistent', bytes: new Uint8Array(70000) })
        .catch(() => null));
      assert.deepEqual(landing(), first);
      await s.run(() => invoke('book_save', { id: 'kept', bytes: new Uint8Array(70000).fill(7) }));
      // The fresh one may reach the web process just after the answer does.
      for (let i = 0; i < 50 && landing()[0] === first[0]; i++) await new Promise((r) => setTimeout(r, 100));
      const next = landing();
      assert.equal(next.length, 1);
      assert.notDeepEqual(next, first, 'the saved book took the file, and a fresh one was handed over');
      assert.deepEqual(readFileSync(path.join(dataDir(s.home), 'books', 'kept')), Buffer.alloc(70000, 7));
    });

    test('a handed file is read byte for byte', async () => {
      assert.deepEqual(await s.run(readHanded, HANDED), { typed: true, digest: HANDED_DIGEST });
    });

    test('neither the page\'s scripts nor a book frame can reach the door', async () => {
      const got = await s.run(async () => {
        const frame = document.createElement('iframe');
        frame.srcdoc = '<p>book</p>';
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        document.body.appendChild(frame);
        await loaded;
        const inFrame = typeof frame.contentWindow.__norvaFdBytes;
        frame.remove();
        return { inFrame, inPage: typeof window.__norvaFdBytes };
      });
      assert.deepEqual(got, { inFrame: 'undefined', inPage: 'undefined' });
    });
  });
}
