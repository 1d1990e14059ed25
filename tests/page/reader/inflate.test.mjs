// The page's own inflater of small archive entries: what zlib deflates comes
// back byte for byte, whatever kind of blocks zlib chose; the output never
// passes the size it is given; and damaged data is refused with its own
// error, never a hang or a stray exception.

import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { usePage } from '../harness.mjs';

const h = usePage();
let page;
before(async () => { ({ page } = await h.openPage()); });

// Runs inflateRawAtMost in the page on each [bytes, size]: answers per case
// {out} (base64), {over: true} for null, or {error, damaged} for a throw.
// With `shared`, every case is inflated into one buffer, larger than any
// size and holding what the cases before left in it.
async function inflateAll(cases, { shared = false } = {}) {
  return page.evaluate(([list, useShared]) => {
    const into = useShared ? new Uint8Array(Math.max(0, ...list.map(([, size]) => size)) + 7).fill(0xee) : null;
    return list.map(([b64, size]) => {
      const src = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      try {
        const out = inflateRawAtMost(src, size, into);
        if (out === null) return { over: true };
        let s = '';
        for (let i = 0; i < out.length; i += 8192) s += String.fromCharCode(...out.subarray(i, i + 8192));
        return { out: btoa(s) };
      } catch (err) {
        return { error: String(err && err.message), damaged: err instanceof InflateError };
      }
    });
  }, [cases.map(([bytes, size]) => [Buffer.from(bytes).toString('base64'), size]), shared]);
}

// A raw stream in several blocks: each flush ends a block (a full or sync
// flush adds an empty stored block), so the blocks' seams are crossed. The
// flushes after the pieces take turns from `flushes`.
function deflateInPieces(pieces, options, flushes = [zlib.constants.Z_SYNC_FLUSH, zlib.constants.Z_FULL_FLUSH]) {
  const parts = [];
  const d = zlib.createDeflateRaw(options);
  return new Promise((resolve, reject) => {
    d.on('data', (c) => parts.push(c));
    d.on('end', () => resolve(Buffer.concat(parts)));
    d.on('error', reject);
    const next = (i) => {
      if (i === pieces.length) return d.end();
      d.write(pieces[i]);
      d.flush(flushes[i % flushes.length], () => next(i + 1));
    };
    next(0);
  });
}

// Bits packed as DEFLATE packs them: [value, bits, code] fields, a field's
// lowest bit first, but a Huffman code (code true) from its highest; 'byte'
// goes on to the next whole byte.
function packBits(fields) {
  const out = [];
  let acc = 0;
  let n = 0;
  for (const field of fields) {
    if (field === 'byte') {
      if (n) out.push(acc);
      acc = 0;
      n = 0;
      continue;
    }
    const [value, len, code] = field;
    for (let b = 0; b < len; b++) {
      acc |= ((code ? value >> (len - 1 - b) : value >> b) & 1) << n;
      if (++n === 8) {
        out.push(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  if (n) out.push(acc);
  return Buffer.from(out);
}

const prose = Buffer.from(Array.from({ length: 3000 }, (_, i) =>
  `The ferry left the north quay at ${i % 12 + 1}, when the lamps along the harbour wall were still burning. `).join(''));
const random = crypto.randomBytes(100 * 1024);
const farBack = Buffer.concat([crypto.randomBytes(32768), crypto.randomBytes(32768)]);
farBack.copy(farBack, 32768, 0, 1000); // a match exactly 32 KiB back
const run = Buffer.alloc(300 * 1024, 'a');

const { Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE } = zlib.constants;
// name, input, deflate options
const STREAMS = [
  ['empty', Buffer.alloc(0), {}],
  ['one byte', Buffer.from('x'), {}],
  ['prose, fastest', prose, { level: 1 }],
  ['prose, default', prose, {}],
  ['prose, smallest', prose, { level: 9, memLevel: 9 }],
  ['prose, fixed codes only', prose, { strategy: Z_FIXED }],
  ['prose, codes without matches', prose, { strategy: Z_HUFFMAN_ONLY }],
  ['prose, runs only', prose, { strategy: Z_RLE }],
  ['prose, stored', prose, { level: 0 }],
  ['random bytes (stored blocks)', random, {}],
  ['a match 32 KiB back', farBack, { level: 9 }],
  ['one long run (longest matches)', run, {}],
];

test('what zlib deflates comes back byte for byte, and at one byte less it is over', async () => {
  const streams = STREAMS.map(([name, input, options]) => [name, input, zlib.deflateRawSync(input, options)]);
  // Pieces of prose, of noise, of two letters and of the lowest byte values,
  // of many lengths, each flushed: blocks of every kind follow each other,
  // and a block's code header may leave out lengths the one before gave.
  let seed = 7;
  const next = (n) => { seed = (seed * 1103515245 + 12345) % 2 ** 31; return seed % n; };
  const pieces = Array.from({ length: 400 }, (_, i) => {
    const len = next(i % 3 ? 3000 : 40);
    if (i % 4 === 3) return Buffer.from(Array.from({ length: len }, () => next(256)));
    if (i % 8 === 1) return Buffer.from(Array.from({ length: len }, () => 97 + next(2)));
    if (i % 8 === 5) return Buffer.from(Array.from({ length: len }, () => next(19)));
    const from = next(prose.length - len);
    return prose.subarray(from, from + len);
  });
  streams.push(['blocks of every kind, ended by flushes', Buffer.concat(pieces), await deflateInPieces(pieces, { level: 9 })]);
  const cases = [];
  for (const [, input, packed] of streams) {
    cases.push([packed, input.length], [packed, input.length + 100]);
    if (input.length) cases.push([packed, input.length - 1]);
  }
  const got = await inflateAll(cases);
  // The same into one buffer used again: nothing an earlier stream left in
  // it shows through, and the size still bounds the output.
  assert.deepEqual(await inflateAll(cases, { shared: true }), got);
  let k = 0;
  for (const [name, input] of streams) {
    for (const size of [input.length, input.length + 100]) {
      const r = got[k++];
      assert.ok(r.out !== undefined, `${name} into ${size} bytes: ${JSON.stringify(r)}`);
      assert.ok(Buffer.from(r.out, 'base64').equals(input), `${name} into ${size} bytes`);
    }
    if (input.length) assert.deepEqual(got[k++], { over: true }, `${name} into one byte less`);
  }
});

// The fields of a dynamic block of one 'b' (a 15-bit code) and the end of
// the block; `final` is 1 for the last block.
function dynamicBlockFields(final) {
  // Code-length code: 3 bits each for 0, 1, 2, 15, 17 and 18, in the order
  // the block gives them (all 19, so HCLEN is 15).
  const clLength = { 0: 3, 1: 3, 2: 3, 15: 3, 17: 3, 18: 3 };
  const order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
  const cl = { 0: 0, 1: 1, 2: 2, 15: 3, 17: 4, 18: 5 }; // their canonical codes
  const sym = (s) => [cl[s], 3, true];
  // Literal lengths: 'a' (97) 2 bits, 'b' (98) 15 bits, end (256) 1 bit; one
  // distance code, unused.
  const lengths = [sym(18), [97 - 11, 7], sym(2), sym(15), sym(18), [138 - 11, 7], sym(18), [19 - 11, 7], sym(1), sym(0)];
  return [[final, 1], [2, 2], [0, 5], [0, 5], [15, 4], ...order.map((s) => [clLength[s] || 0, 3]), ...lengths,
    [0b110000000000000, 15, true], [0, 1, true]]; // 'b', end of block
}

// A dynamic block whose end code is 1 bit and whose longest code is 15,
// then a stored block: reading ahead for the long code takes in bytes that
// belong to the stored block, which must be read again. zlib never writes
// such a code; the decoder must still read it.
function shortEndThenStored() {
  return packBits([...dynamicBlockFields(0), [1, 1], [0, 2], 'byte', [3, 16], [0xfffc, 16], [0x78, 8], [0x79, 8], [0x7a, 8]]);
}

test('a stored block after a block that read ahead into it', async () => {
  const [r] = await inflateAll([[shortEndThenStored(), 100]]);
  assert.equal(Buffer.from(r.out || '', 'base64').toString(), 'bxyz', JSON.stringify(r));
});

test('damaged or cut data is refused as damaged, and random bytes never throw anything else', async () => {
  const packed = zlib.deflateRawSync(prose, { level: 9 });
  const cases = [];
  // Cut anywhere: the final block never ends.
  for (const cut of [0, 1, 2, 3, 10, 100, packed.length >> 1, packed.length - 1]) cases.push([packed.subarray(0, cut), prose.length]);
  // A stored block whose length and its complement disagree.
  cases.push([Buffer.from([1, 5, 0, 0, 0, 1, 2, 3, 4, 5]), 100]);
  // Block type 3 does not exist.
  cases.push([Buffer.from([7]), 100]);
  // A fixed-code block whose first symbol is a match (length 3, one byte
  // back), before any output.
  cases.push([packBits([[1, 1], [1, 2], [1, 7, true], [0, 5, true], [0, 7, true]]), 100]);
  const cutResults = await inflateAll(cases);
  for (const [i, r] of cutResults.entries()) assert.equal(r.damaged, true, `case ${i}: ${JSON.stringify(r)}`);

  // Random streams, and zlib's streams with a byte changed: whatever comes
  // out stays within the size, and any refusal is the inflater's own.
  const fuzz = [];
  for (let i = 0; i < 300; i++) fuzz.push([crypto.randomBytes(1 + (i % 200)), 4096]);
  for (let i = 0; i < 300; i++) {
    const bent = Buffer.from(packed);
    bent[crypto.randomInt(bent.length)] ^= 1 << crypto.randomInt(8);
    fuzz.push([bent, prose.length]);
  }
  const fuzzed = await inflateAll(fuzz);
  for (const [i, r] of fuzzed.entries()) {
    if (r.error !== undefined) assert.equal(r.damaged, true, `fuzz ${i}: ${r.error}`);
    if (r.out !== undefined) assert.ok(Buffer.from(r.out, 'base64').length <= fuzz[i][1]);
  }
});

// A block for every two bytes of output, as a writer that ends a block
// after every write makes them: each block's code built anew would cost far
// more than the data. The data is still less than twice the output, so only
// the inflater's own count of blocks sends it to the engine.
test('data of countless tiny blocks is left to the engine, and an archive entry of it still reads right', async () => {
  const text = Buffer.from(Array.from({ length: 3000 }, (_, i) => 'keeper'[i % 6]).join(''));
  const pieces = Array.from({ length: text.length / 2 }, (_, i) => text.subarray(2 * i, 2 * i + 2));
  const packed = await deflateInPieces(pieces, {}, [zlib.constants.Z_BLOCK]);
  assert.ok(packed.length < 2 * text.length, `${packed.length} bytes`);
  const got = await page.evaluate(async ([b64, size]) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    let direct = 'inflated';
    try {
      inflateRawAtMost(data, size);
    } catch (err) {
      direct = err instanceof InflateBlocksError ? 'too many blocks' : String(err);
    }
    // One entry, named "s.txt", behind its local header.
    const bytes = new Uint8Array(30 + 5 + data.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 0x04034b50, true);
    view.setUint16(26, 5, true);
    bytes.set(new TextEncoder().encode('s.txt'), 30);
    bytes.set(data, 35);
    const entry = { name: 's.txt', localOffset: 0, compressedSize: data.length, size, method: 8 };
    const asBytes = await inflateZipEntryAt(bytes, entry, size);
    const asText = await zipEntryTextAt(bytes, entry, size, new TextDecoder());
    let over = '';
    try {
      await zipEntryTextAt(bytes, entry, size - 1, new TextDecoder());
    } catch (err) {
      over = err.message;
    }
    return { direct, bytes: new TextDecoder().decode(asBytes), text: asText, over };
  }, [packed.toString('base64'), text.length]);
  assert.equal(got.direct, 'too many blocks');
  assert.equal(got.bytes, text.toString());
  assert.equal(got.text, text.toString());
  assert.match(got.over, /^"s\.txt" unpacks to more than/);
});
