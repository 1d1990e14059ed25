// Raw DEFLATE data inflated at once into a buffer of a size known ahead (an
// archive entry's declared size, or less): a book of thousands of small
// sections otherwise starts a decompression stream for each, and the
// collector frees each stream's native state late, which is most of the
// memory such a book's open takes. Inflation stops the moment the output
// would pass the buffer, so a crafted entry costs no more than its size says.

// Length and distance codes: their base values and extra bits.
const _INFLATE_LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
  131, 163, 195, 227, 258];
const _INFLATE_LEN_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const _INFLATE_DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
const _INFLATE_DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
  13, 13];
// The order in which a dynamic block gives its code-length code's lengths.
const _INFLATE_CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
const _INFLATE_MAX_BITS = 15;

// How many bits of a code the lookup tables of literals and lengths, and of
// distances, read at once. A longer code is decoded bit by bit from the
// code's counts and symbols: a table of every code's full width would be
// filled anew for each block, and a crafted stream of tiny blocks each
// with a 15-bit code would make that cost thousands of times the data.
const _INFLATE_LIT_ROOT = 9;
const _INFLATE_DIST_ROOT = 6;
const _INFLATE_CODES_ROOT = 7;

// One block's code: `table` looks up `bits` bits at a time, each entry
// (symbol << 4) | length, the code read from the low bits up, 0 where no
// code of at most `bits` bits leads; `count` (codes of each length) and
// `symbol` (in code order) decode the rest.
function _inflateCode(root, symbols) {
  return { table: new Int32Array(1 << root), bits: 0, root, count: new Uint16Array(_INFLATE_MAX_BITS + 1), symbol: new Uint16Array(symbols) };
}

// The codes, made once and refilled for each block: a code per block would
// be garbage of its own.
const _inflateTables = {
  lit: _inflateCode(_INFLATE_LIT_ROOT, 288),
  dist: _inflateCode(_INFLATE_DIST_ROOT, 32),
  codes: _inflateCode(_INFLATE_CODES_ROOT, 19),
  lengths: new Uint8Array(288 + 32),
  next: new Uint16Array(_INFLATE_MAX_BITS + 1),
  fixed: null,
};

class InflateError extends Error {}

// Thrown for data made of far more blocks than its output would need: each
// block's code is built anew, so countless tiny blocks would cost many times
// the data. It is still DEFLATE data; the caller may read it another way.
class InflateBlocksError extends InflateError {}
// Blocks a stream may hold beyond one for each this many bytes of output.
const _INFLATE_FREE_BLOCKS = 32;
const _INFLATE_BYTES_A_BLOCK = 128;

// Fills the code `h` for the canonical code of lengths[from, from + n). A
// code with more codes than its bits allow is refused; one with fewer
// leaves entries at 0, which decoding refuses if the data ever reaches one.
function _inflateBuild(lengths, from, n, h) {
  const { count, symbol, table } = h;
  const { next } = _inflateTables;
  count.fill(0);
  let most = 0;
  for (let i = 0; i < n; i++) {
    const len = lengths[from + i];
    count[len]++;
    if (len > most) most = len;
  }
  count[0] = 0;
  let left = 1;
  for (let len = 1; len <= _INFLATE_MAX_BITS; len++) {
    left = (left << 1) - count[len];
    if (left < 0) throw new InflateError('over-subscribed code');
  }
  // The symbols in code order: by length, then by symbol.
  next[1] = 0;
  for (let len = 1; len < _INFLATE_MAX_BITS; len++) next[len + 1] = next[len] + count[len];
  for (let sym = 0; sym < n; sym++) {
    const len = lengths[from + sym];
    if (len) symbol[next[len]++] = sym;
  }
  const bits = Math.min(Math.max(most, 1), h.root);
  const size = 1 << bits;
  table.fill(0, 0, size);
  let code = 0;
  for (let len = 1; len <= bits; len++) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (let sym = 0; sym < n; sym++) {
    const len = lengths[from + sym];
    if (!len || len > bits) continue;
    const c = next[len]++;
    let rev = 0;
    for (let b = 0; b < len; b++) rev |= ((c >> b) & 1) << (len - 1 - b);
    for (let j = rev; j < size; j += 1 << len) table[j] = (sym << 4) | len;
  }
  h.bits = bits;
}

function _inflateFixedTables() {
  if (!_inflateTables.fixed) {
    const lengths = new Uint8Array(288 + 30);
    lengths.fill(8, 0, 144);
    lengths.fill(9, 144, 256);
    lengths.fill(7, 256, 280);
    lengths.fill(8, 280, 288);
    lengths.fill(5, 288, 318);
    const lit = _inflateCode(_INFLATE_LIT_ROOT, 288);
    const dist = _inflateCode(_INFLATE_DIST_ROOT, 32);
    _inflateBuild(lengths, 0, 288, lit);
    _inflateBuild(lengths, 288, 30, dist);
    _inflateTables.fixed = { lit, dist };
  }
  return _inflateTables.fixed;
}

// The raw DEFLATE data `src` (a Uint8Array) inflated into a new buffer of at
// most `size` bytes, or into the start of `into` when it holds that many:
// answers the bytes (a view of `into` when given), or null when the data
// inflates to more than `size`. Damaged data throws an InflateError, and
// data of far more blocks than its output needs an InflateBlocksError; what
// follows the final block is not read.
function inflateRawAtMost(src, size, into = null) {
  const out = into && into.length >= size ? into : new Uint8Array(size);
  let at = 0; // the next byte of src
  let buf = 0; // bits read from src, not yet used, the first in the lowest bit
  let have = 0; // how many
  let put = 0; // bytes written to out
  const damaged = (why) => new InflateError(why);
  const need = (n) => {
    while (have < n) {
      if (at >= src.length) throw damaged('unexpected end of data');
      buf |= src[at++] << have;
      have += 8;
    }
  };
  const bits = (n) => {
    need(n);
    const v = buf & ((1 << n) - 1);
    buf >>>= n;
    have -= n;
    return v;
  };
  // The next symbol of the code `h`: looked up by its table, or, for a code
  // longer than the table reads, bit by bit, counting the codes of each
  // length. Near the end of the data, the bits past it read as zeros but
  // may not be used.
  const decode = (h) => {
    const most = h.bits;
    while (have < most && at < src.length) {
      buf |= src[at++] << have;
      have += 8;
    }
    const entry = h.table[buf & ((1 << most) - 1)];
    const len = entry & 15;
    if (len) {
      if (len > have) throw damaged('unexpected end of data');
      buf >>>= len;
      have -= len;
      return entry >> 4;
    }
    const { count, symbol } = h;
    let code = 0;
    let first = 0;
    let index = 0;
    for (let l = 1; l <= _INFLATE_MAX_BITS; l++) {
      code |= bits(1);
      const n = count[l];
      if (code - n < first) return symbol[index + code - first];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    throw damaged('invalid code');
  };
  const { lit, dist, codes, lengths } = _inflateTables;
  let final = 0;
  let blocks = 0;
  while (!final) {
    if (++blocks > _INFLATE_FREE_BLOCKS + put / _INFLATE_BYTES_A_BLOCK) throw new InflateBlocksError('too many blocks for the output');
    final = bits(1);
    const type = bits(2);
    if (type === 0) {
      // A stored block starts on a byte: the bits left of this one are
      // dropped, and whole bytes already read are read again.
      buf = 0;
      at -= have >> 3;
      have = 0;
      if (at + 4 > src.length) throw damaged('unexpected end of data');
      const len = src[at] | (src[at + 1] << 8);
      const nlen = src[at + 2] | (src[at + 3] << 8);
      if ((len ^ 0xffff) !== nlen) throw damaged('invalid stored block lengths');
      at += 4;
      if (at + len > src.length) throw damaged('unexpected end of data');
      if (put + len > size) return null;
      out.set(src.subarray(at, at + len), put);
      at += len;
      put += len;
      continue;
    }
    let litCode;
    let distCode;
    if (type === 1) {
      ({ lit: litCode, dist: distCode } = _inflateFixedTables());
    } else if (type === 2) {
      const nlit = bits(5) + 257;
      const ndist = bits(5) + 1;
      const ncode = bits(4) + 4;
      if (nlit > 286 || ndist > 30) throw damaged('too many length or distance symbols');
      lengths.fill(0, 0, 19);
      for (let i = 0; i < ncode; i++) lengths[_INFLATE_CL_ORDER[i]] = bits(3);
      _inflateBuild(lengths, 0, 19, codes);
      for (let i = 0; i < nlit + ndist;) {
        const sym = decode(codes);
        if (sym < 16) {
          lengths[i++] = sym;
          continue;
        }
        let repeat;
        let value = 0;
        if (sym === 16) {
          if (i === 0) throw damaged('repeat with no first length');
          value = lengths[i - 1];
          repeat = 3 + bits(2);
        } else if (sym === 17) {
          repeat = 3 + bits(3);
        } else {
          repeat = 11 + bits(7);
        }
        if (i + repeat > nlit + ndist) throw damaged('too many lengths');
        while (repeat--) lengths[i++] = value;
      }
      if (!lengths[256]) throw damaged('no end-of-block code');
      _inflateBuild(lengths, 0, nlit, lit);
      _inflateBuild(lengths, nlit, ndist, dist);
      litCode = lit;
      distCode = dist;
    } else {
      throw damaged('invalid block type');
    }
    for (;;) {
      let sym = decode(litCode);
      if (sym < 256) {
        if (put >= size) return null;
        out[put++] = sym;
      } else if (sym === 256) {
        break;
      } else {
        sym -= 257;
        if (sym >= 29) throw damaged('invalid length code');
        const len = _INFLATE_LEN_BASE[sym] + bits(_INFLATE_LEN_EXTRA[sym]);
        const dsym = decode(distCode);
        if (dsym >= 30) throw damaged('invalid distance code');
        const back = _INFLATE_DIST_BASE[dsym] + bits(_INFLATE_DIST_EXTRA[dsym]);
        if (back > put) throw damaged('distance too far back');
        if (put + len > size) return null;
        for (let k = 0; k < len; k++, put++) out[put] = out[put - back];
      }
    }
  }
  return put === out.length ? out : out.subarray(0, put);
}
