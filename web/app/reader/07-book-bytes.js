// Reading a book's raw bytes: binary headers declared as tables of
// [offset, length, kind] and read by one small reader, and text decoded in
// the encoding the book carries.

// kind: u8, u16be, u32be, u16le, u24le, u32le, u64le (exact up to 2^53),
// ascii.
function _bytesField(u8, at, length, kind) {
  if (at < 0 || at + length > u8.length) return null;
  const dv = new DataView(u8.buffer, u8.byteOffset + at, length);
  switch (kind) {
    case 'u8': return dv.getUint8(0);
    case 'u16be': return dv.getUint16(0, false);
    case 'u32be': return dv.getUint32(0, false);
    case 'u16le': return dv.getUint16(0, true);
    case 'u24le': return dv.getUint16(0, true) + dv.getUint8(2) * 0x10000;
    case 'u32le': return dv.getUint32(0, true);
    case 'u64le': return dv.getUint32(4, true) * 0x100000000 + dv.getUint32(0, true);
    case 'ascii': {
      let s = '';
      for (let i = 0; i < length; i++) s += String.fromCharCode(dv.getUint8(i));
      return s;
    }
    default: throw new Error('unknown field kind ' + kind);
  }
}

// The fields of `table` ({name: [offset, length, kind]}) read at `base`; a
// field that lies past the end of the bytes reads as null.
function readByteFields(bytes, base, table) {
  const u8 = asByteView(bytes);
  const out = {};
  for (const name of Object.keys(table)) {
    const [offset, length, kind] = table[name];
    out[name] = _bytesField(u8, base + offset, length, kind);
  }
  return out;
}

// --- text encodings ------------------------------------------------------------

const _BOOK_BOMS = [
  [[0xef, 0xbb, 0xbf], 'utf-8'],
  [[0xff, 0xfe], 'utf-16le'],
  [[0xfe, 0xff], 'utf-16be'],
];

function _bookBomEncoding(u8) {
  for (const [sig, label] of _BOOK_BOMS) {
    if (sig.every((b, i) => u8[i] === b)) return label;
  }
  return null;
}

// The encoding the web platform knows under a declared label, or null.
function _bookKnownEncoding(label) {
  if (!label) return null;
  try {
    return new TextDecoder(String(label).trim()).encoding;
  } catch (_) {
    return null;
  }
}

// Text of a book's bytes: a byte-order mark decides; else the encoding the
// book declares (when the platform knows it); else UTF-8 when the bytes are
// valid UTF-8, else windows-1252, where every byte is some character.
// A declaration of UTF-16 in bytes read without a byte-order mark cannot be
// right (the declaration itself was read as ASCII) and counts as none.
// Answers the decoders to try in order: the first that does not fail gives
// the text.
function _bookDecoders(u8, declaredLabel) {
  const bom = _bookBomEncoding(u8);
  if (bom) return [new TextDecoder(bom)];
  let enc = _bookKnownEncoding(declaredLabel);
  if (enc && enc.startsWith('utf-16')) enc = null;
  if (enc && enc !== 'utf-8') return [new TextDecoder(enc)];
  return [new TextDecoder('utf-8', { fatal: true }), new TextDecoder(enc === 'utf-8' ? 'utf-8' : 'windows-1252')];
}

function decodeBookText(bytes, declaredLabel) {
  const u8 = asByteView(bytes);
  const [first, fallback] = _bookDecoders(u8, declaredLabel);
  try {
    return first.decode(u8);
  } catch (err) {
    if (!fallback) throw err;
    return fallback.decode(u8);
  }
}

// The same text decoded a piece at a time, with `pace()` (a loader's pacer)
// between pieces: decoding a long book in one go is a stall of its own
// (50-60 ms for 4.6 MB in WebKit at a load of 8). Answers null when pace()
// answers false.
const BOOK_DECODE_BYTES = 512 * 1024;

async function _bookDecodePieces(decoder, u8, pace) {
  const out = [];
  for (let at = 0; at < u8.length; at += BOOK_DECODE_BYTES) {
    out.push(decoder.decode(u8.subarray(at, at + BOOK_DECODE_BYTES), { stream: true }));
    if (!(await pace())) return null;
  }
  out.push(decoder.decode());
  return out.join('');
}

async function decodeBookTextInPieces(bytes, declaredLabel, pace) {
  const u8 = asByteView(bytes);
  if (u8.length <= BOOK_DECODE_BYTES) return decodeBookText(u8, declaredLabel);
  const [first, fallback] = _bookDecoders(u8, declaredLabel);
  try {
    return await _bookDecodePieces(first, u8, pace);
  } catch (err) {
    if (!fallback) throw err;
    return _bookDecodePieces(fallback, u8, pace);
  }
}

// The first bytes of a markup file as Latin-1, enough to find the
// declaration of its encoding.
function bookHeadAscii(bytes, n = 4096) {
  const u8 = asByteView(bytes);
  return new TextDecoder('windows-1252').decode(u8.subarray(0, Math.min(n, u8.length)));
}

// Text files hold no NUL characters; a file with one near its start is a
// program, an image or an archive given a text name, and laying out hundreds
// of megabytes of it as one unbroken word would take the page down. In
// UTF-16 (told by its byte-order mark) zero bytes are ordinary; there a zero
// code unit counts.
const TEXT_SNIFF_BYTES = 64 * 1024;

function looksBinary(bytes) {
  const u8 = asByteView(bytes);
  const bom = _bookBomEncoding(u8);
  if (bom && bom.startsWith('utf-16')) {
    return new TextDecoder(bom).decode(u8.subarray(0, TEXT_SNIFF_BYTES)).indexOf('\0') !== -1;
  }
  return u8.subarray(0, TEXT_SNIFF_BYTES).indexOf(0) !== -1;
}
