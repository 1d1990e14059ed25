// The check every zip-based book passes before it is inflated: the
// archive's directory against the limits, and inflation that stops where an
// entry passes what it declares. The two DOCX bombs are made by
// tests/fixtures/make-zip-bomb.py.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { useBookPage, openBook as openFixture } from './format-fixtures.mjs';

const h = usePage();
const book = useBookPage(h);
const openBook = (name, opts) => openFixture(book.page, name, opts);

// file, notice
const BOMBS = [
  ['bomb-declared.docx', /^DOCX error: "word\/document\.xml" would unpack to 257 MiB, more than the 256 MiB/],
  // Claims 1 KiB: stopped where the inflation passes what it claims.
  ['bomb-undeclared.docx', /^DOCX error: "word\/document\.xml" unpacks to more than 1,024 bytes/],
];

for (const [file, notice] of BOMBS) {
  test(`${file} is refused before the converter sees it, with the empty view, and the next book opens`, async () => {
    const got = await openBook(file);
    assert.match(got.notice, notice);
    assert.equal(got.loading, false);
    assert.equal(got.empty, true);
    const next = await openBook('headings-pandoc.docx');
    assert.equal(next.notice, '');
    assert.equal(next.type, 'docx');
    assert.ok(next.pages >= 1);
  });
}

test('the zip directory is refused past the limits before anything is inflated', async () => {
  const MiB = 1024 * 1024;
  const cases = await book.page.evaluate((M) => {
    // A zip of central directory records and an end record: the guard
    // reads nothing else before it decides.
    const zip = ({ sizes, claimed, zip64 }) => {
      const parts = [];
      let dirSize = 0;
      sizes.forEach((size, i) => {
        const name = new TextEncoder().encode(`e${i}.bin`);
        const extra = zip64 ? 12 : 0;
        const rec = new Uint8Array(46 + name.length + extra);
        const dv = new DataView(rec.buffer);
        dv.setUint32(0, 0x02014b50, true);
        dv.setUint32(20, zip64 ? 0xffffffff : 100, true);
        dv.setUint32(24, zip64 ? 0xffffffff : size, true);
        dv.setUint16(28, name.length, true);
        dv.setUint16(30, extra, true);
        rec.set(name, 46);
        if (zip64) {
          dv.setUint16(46 + name.length, 1, true);
          dv.setUint16(48 + name.length, 8, true);
          dv.setUint32(50 + name.length, size % 2 ** 32, true);
          dv.setUint32(54 + name.length, Math.floor(size / 2 ** 32), true);
        }
        parts.push(rec);
        dirSize += rec.length;
      });
      const end = new Uint8Array(22);
      const dv = new DataView(end.buffer);
      dv.setUint32(0, 0x06054b50, true);
      dv.setUint16(10, claimed ?? sizes.length, true);
      dv.setUint32(12, dirSize, true);
      dv.setUint32(16, 0, true);
      const out = new Uint8Array(dirSize + 22);
      let at = 0;
      for (const p of [...parts, end]) { out.set(p, at); at += p.length; }
      return out;
    };
    const run = (spec, mode) => {
      try {
        const entries = readZipDirectory(zip(spec), ZIP_LIMITS, mode);
        return 'ok ' + entries.map((e) => (e.tooLarge ? 'X' : e.size)).join(',');
      } catch (err) {
        return (err instanceof ZipGuardError ? 'refused: ' : 'threw: ') + err.message;
      }
    };
    return [
      [run({ sizes: [1024, 2048] }), 'ok 1024,2048'],
      [run({ sizes: [300 * M] }), /^refused: "e0\.bin" would unpack to 300 MiB, more than the 256 MiB/],
      [run({ sizes: [1024, 300 * M] }, 'mark'), 'ok 1024,X'],
      [run({ sizes: [200 * M, 200 * M, 200 * M] }), /^refused: The archive would unpack to more than 512 MiB/],
      [run({ sizes: [200 * M, 200 * M, 200 * M] }, 'mark'), /^refused: The archive would unpack to more than 512 MiB/],
      [run({ sizes: [5 * 2 ** 32] , zip64: true }), /^refused: "e0\.bin" would unpack to 20480 MiB/],
      [run({ sizes: [1024], zip64: true }), 'ok 1024'],
      [run({ sizes: [1], claimed: 10001 }), /^refused: The archive holds 10,001 entries/],
      [run({ sizes: new Array(10001).fill(1), claimed: 3 }), /^refused: The archive holds more than the 10,000 entries/],
      [run({ sizes: [1, 2, 3], claimed: 5 }), /^refused: The archive's directory is damaged/],
      [(() => { try { readZipDirectory(new Uint8Array(100)); return 'ok'; } catch (e) { return 'refused: ' + e.message; } })(), /^refused: This file is not a zip archive/],
    ].map(([got, want]) => [got, typeof want === 'string' ? want : want.source]);
  }, MiB);
  for (const [got, want] of cases) {
    if (want.startsWith('ok')) assert.equal(got, want);
    else assert.match(got, new RegExp(want));
  }
});


