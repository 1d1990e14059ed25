// The check every zip-based book passes before anything of it is inflated.
//
// A small archive can unpack to gigabytes (a 1 MB DOCX took the web process
// past 9 GB and the whole window with it). So the archive's own directory is
// read first, by our reader, and refused when it holds too many entries or
// declares an entry or a total past the limits; and since an archive may
// declare sizes that are not true, inflation is counted as it runs and
// stops at the limit.

const ZIP_LIMITS = {
  maxEntries: 10000,
  maxEntryBytes: 256 * 1024 * 1024,
  maxTotalBytes: 512 * 1024 * 1024,
};

const ZIP_END_RECORD = {
  signature: [0, 4, 'u32le'],
  entries: [10, 2, 'u16le'],
  directorySize: [12, 4, 'u32le'],
  directoryOffset: [16, 4, 'u32le'],
};
const ZIP_END_SIGNATURE = 0x06054b50;
const ZIP_END_MIN = 22;
// The end record closes the archive after a comment of at most 65,535 bytes.
const ZIP_END_SEARCH = ZIP_END_MIN + 0xffff;

const ZIP64_LOCATOR = {
  signature: [0, 4, 'u32le'],
  endOffset: [8, 8, 'u64le'],
};
const ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
const ZIP64_LOCATOR_SIZE = 20;
const ZIP64_END_RECORD = {
  signature: [0, 4, 'u32le'],
  entries: [32, 8, 'u64le'],
  directorySize: [40, 8, 'u64le'],
  directoryOffset: [48, 8, 'u64le'],
};
const ZIP64_END_SIGNATURE = 0x06064b50;

const ZIP_DIRECTORY_ENTRY = {
  signature: [0, 4, 'u32le'],
  method: [10, 2, 'u16le'],
  compressedSize: [20, 4, 'u32le'],
  size: [24, 4, 'u32le'],
  nameLength: [28, 2, 'u16le'],
  extraLength: [30, 2, 'u16le'],
  commentLength: [32, 2, 'u16le'],
  localOffset: [42, 4, 'u32le'],
};
const ZIP_DIRECTORY_SIGNATURE = 0x02014b50;
const ZIP_DIRECTORY_ENTRY_SIZE = 46;
const ZIP_U32_MAX = 0xffffffff;
const ZIP64_EXTRA_ID = 0x0001;

const _ZIP_MIB = 1024 * 1024;

class ZipGuardError extends Error {}

function _zipMiB(n) {
  return Math.round(n / _ZIP_MIB) + ' MiB';
}

function _zipSize(n) {
  return n >= _ZIP_MIB ? _zipMiB(n) : n.toLocaleString('en-US') + ' bytes';
}

// How far one entry of a guarded archive may unpack: its declared size
// (the smallest, should a name be listed twice), never past the entry limit.
function zipEntryCap(entries, name, limits = ZIP_LIMITS) {
  let cap = limits.maxEntryBytes;
  for (const e of entries) {
    if (e.name === name && e.size < cap) cap = e.size;
  }
  return cap;
}

function _zipFindEnd(u8) {
  const stop = Math.max(0, u8.length - ZIP_END_SEARCH);
  for (let at = u8.length - ZIP_END_MIN; at >= stop; at--) {
    if (u8[at] === 0x50 && u8[at + 1] === 0x4b && readByteFields(u8, at, ZIP_END_RECORD).signature === ZIP_END_SIGNATURE) {
      return at;
    }
  }
  throw new ZipGuardError('This file is not a zip archive.');
}

// A 64-bit archive keeps its true counts in a second end record, which a
// locator just before the classic one points at.
function _zipEndFields(u8, endAt) {
  const end = readByteFields(u8, endAt, ZIP_END_RECORD);
  const locator = readByteFields(u8, endAt - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR);
  if (locator.signature !== ZIP64_LOCATOR_SIGNATURE) return end;
  const end64 = readByteFields(u8, locator.endOffset, ZIP64_END_RECORD);
  if (end64.signature !== ZIP64_END_SIGNATURE) throw new ZipGuardError('The archive\'s directory is damaged.');
  return end64;
}

// The 64-bit sizes an entry keeps in its extra field when its 32-bit fields
// are full; they come in this order and only for the fields that are full.
function _zipEntrySizes(u8, entry, extraAt, extraEnd) {
  let size = entry.size;
  let compressedSize = entry.compressedSize;
  if (size !== ZIP_U32_MAX && compressedSize !== ZIP_U32_MAX) return { size, compressedSize };
  for (let at = extraAt; at + 4 <= extraEnd;) {
    const head = readByteFields(u8, at, { id: [0, 2, 'u16le'], length: [2, 2, 'u16le'] });
    if (head.id === ZIP64_EXTRA_ID) {
      let field = at + 4;
      if (size === ZIP_U32_MAX) { size = readByteFields(u8, field, { v: [0, 8, 'u64le'] }).v; field += 8; }
      if (compressedSize === ZIP_U32_MAX) compressedSize = readByteFields(u8, field, { v: [0, 8, 'u64le'] }).v;
      break;
    }
    at += 4 + head.length;
  }
  if (size == null || compressedSize == null) throw new ZipGuardError('The archive\'s directory is damaged.');
  return { size, compressedSize };
}

// The archive's directory as [{name, size, compressedSize, tooLarge,
// method, localOffset}],
// refused past the limits before anything is inflated. With oversized
// 'mark', an entry declared past the entry limit is not refused but marked
// (tooLarge says why) and left out of the total, for a book that can do
// without it.
function readZipDirectory(bytes, limits = ZIP_LIMITS, oversized = 'refuse') {
  const u8 = asByteView(bytes);
  const end = _zipEndFields(u8, _zipFindEnd(u8));
  if (end.entries > limits.maxEntries) {
    throw new ZipGuardError(`The archive holds ${end.entries.toLocaleString('en-US')} entries, more than the ${limits.maxEntries.toLocaleString('en-US')} a book may have.`);
  }
  const entries = [];
  let total = 0;
  let at = end.directoryOffset;
  const stop = Math.min(u8.length, end.directoryOffset + end.directorySize);
  const names = new TextDecoder('utf-8');
  while (at + ZIP_DIRECTORY_ENTRY_SIZE <= stop) {
    const e = readByteFields(u8, at, ZIP_DIRECTORY_ENTRY);
    if (e.signature !== ZIP_DIRECTORY_SIGNATURE) break;
    if (entries.length >= limits.maxEntries) {
      throw new ZipGuardError(`The archive holds more than the ${limits.maxEntries.toLocaleString('en-US')} entries a book may have.`);
    }
    const nameAt = at + ZIP_DIRECTORY_ENTRY_SIZE;
    const extraAt = nameAt + e.nameLength;
    const next = extraAt + e.extraLength + e.commentLength;
    if (next > u8.length) throw new ZipGuardError('The archive\'s directory is damaged.');
    const name = names.decode(u8.subarray(nameAt, extraAt));
    const { size, compressedSize } = _zipEntrySizes(u8, e, extraAt, extraAt + e.extraLength);
    let tooLarge = null;
    if (size > limits.maxEntryBytes) {
      tooLarge = `"${name}" would unpack to ${_zipMiB(size)}, more than the ${_zipMiB(limits.maxEntryBytes)} an entry may have.`;
      if (oversized !== 'mark') throw new ZipGuardError(tooLarge);
    } else {
      total += size;
    }
    if (total > limits.maxTotalBytes) {
      throw new ZipGuardError(`The archive would unpack to more than ${_zipMiB(limits.maxTotalBytes)}.`);
    }
    // Where the entry's data is, for a reader that inflates it straight from
    // the bytes (a 64-bit offset is left to the archive library).
    const localOffset = e.localOffset === ZIP_U32_MAX ? null : e.localOffset;
    entries.push({ name, size, compressedSize, tooLarge, method: e.method, localOffset });
    at = next;
  }
  if (entries.length < end.entries) throw new ZipGuardError('The archive\'s directory is damaged.');
  return entries;
}

// The pieces of one inflated entry as one array.
function _zipJoin(chunks, length) {
  const out = new Uint8Array(length);
  let at = 0;
  for (const c of chunks) { out.set(c, at); at += c.length; }
  return out;
}

function _zipTooLarge(name, cap) {
  return new ZipGuardError(`"${name}" unpacks to more than ${_zipSize(cap)}.`);
}

// The bytes of one archive entry (a JSZip object), inflated chunk by chunk
// and given up as soon as they pass `cap` bytes. An entry of a sound
// archive unpacks to exactly the size its directory declares, so that size
// is the cap where it is known: an entry that claims less than it holds is
// stopped right there.
function inflateZipEntry(entry, cap = ZIP_LIMITS.maxEntryBytes, keep = true) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let length = 0;
    let done = false;
    const stream = entry.internalStream('uint8array');
    stream.on('data', (chunk) => {
      if (done) return;
      length += chunk.length;
      if (length > cap) {
        done = true;
        stream.pause();
        reject(_zipTooLarge(entry.name, cap));
        return;
      }
      if (keep) chunks.push(chunk);
    });
    stream.on('error', (err) => {
      if (done) return;
      done = true;
      reject(err);
    });
    stream.on('end', () => {
      if (done) return;
      done = true;
      resolve(keep ? _zipJoin(chunks, length) : length);
    });
    stream.resume();
  });
}

// Opens a zip-based book after its directory has passed the limits, and
// answers {zip, entries} (the JSZip archive and the directory read above).
// With inflateAll, every entry is also inflated once under the limits
// (and thrown away) before the archive is handed back: for a book whose
// archive is read by a library that inflates without a limit.
async function openGuardedZip(bytes, { inflateAll = false, oversizedEntries = 'refuse', limits = ZIP_LIMITS } = {}) {
  const entries = readZipDirectory(bytes, limits, oversizedEntries);
  const lib = window.JSZip;
  if (typeof lib !== 'function' || typeof lib.loadAsync !== 'function') throw new Error('The archive reader is not available');
  const zip = await lib.loadAsync(bytes);
  if (inflateAll) {
    let left = limits.maxTotalBytes;
    for (const entry of Object.values(zip.files)) {
      if (entry.dir) continue;
      const cap = Math.min(zipEntryCap(entries, entry.name, limits), left);
      try {
        left -= await inflateZipEntry(entry, cap, false);
      } catch (err) {
        if (err instanceof ZipGuardError && cap === left) {
          throw new ZipGuardError(`The archive unpacks to more than ${_zipMiB(limits.maxTotalBytes)}.`);
        }
        throw err;
      }
    }
  }
  return { zip, entries };
}

const ZIP_LOCAL_HEADER = {
  signature: [0, 4, 'u32le'],
  nameLength: [26, 2, 'u16le'],
  extraLength: [28, 2, 'u16le'],
};
const ZIP_LOCAL_SIGNATURE = 0x04034b50;
const ZIP_LOCAL_HEADER_SIZE = 30;
const ZIP_STORED = 0;
const ZIP_DEFLATED = 8;
// An entry that may inflate to no more than this is inflated at once, in
// the page's own code; a larger one through the engine's decompressor, which
// is faster and hands its pieces over as they come.
const ZIP_INFLATE_AT_ONCE_MAX = 1024 * 1024;

// Whether a deflated entry of these packed bytes, to inflate to at most
// `cap`, is inflated at once: a small one whose data is not far larger than
// what it may inflate to (the data of a real file hardly ever is). Others,
// and data the inflater finds made of countless tiny blocks, are read by
// the engine's decompressor.
function _zipInflatesAtOnce(packed, cap) {
  return cap <= ZIP_INFLATE_AT_ONCE_MAX && packed.length <= 2 * cap + 1024;
}

// Whether inflateZipEntryAt can read this entry of a directory; others go
// through the archive library.
function canInflateZipEntryAt(entry) {
  return entry.localOffset != null && (entry.method === ZIP_STORED ||
    (entry.method === ZIP_DEFLATED && typeof DecompressionStream === 'function'));
}

// Where an entry of a directory read by readZipDirectory lies in the
// archive's bytes, past its local header.
function _zipPackedAt(u8, entry) {
  const head = readByteFields(u8, entry.localOffset, ZIP_LOCAL_HEADER);
  if (head.signature !== ZIP_LOCAL_SIGNATURE) throw new ZipGuardError(`"${entry.name}" is damaged.`);
  const at = entry.localOffset + ZIP_LOCAL_HEADER_SIZE + head.nameLength + head.extraLength;
  if (at + entry.compressedSize > u8.length) throw new ZipGuardError(`"${entry.name}" is damaged.`);
  return u8.subarray(at, at + entry.compressedSize);
}

// A deflated entry inflated at once, by the page's own inflater, into
// `into` when given (see inflateRawAtMost); null when its data is made of
// so many blocks that the engine's decompressor is to read it instead.
function _zipInflateAtOnce(packed, entry, cap, into) {
  let got;
  try {
    got = inflateRawAtMost(packed, cap, into);
  } catch (err) {
    if (err instanceof InflateBlocksError) return null;
    if (err instanceof InflateError) throw new ZipGuardError(`"${entry.name}" is damaged.`);
    throw err;
  }
  if (!got) throw _zipTooLarge(entry.name, cap);
  return got;
}

// A deflated entry inflated piece by piece by the engine's decompressor,
// given up as soon as it passes `cap` bytes. Written straight in: a Blob's
// stream would cross to the blob store and back for every entry.
async function _zipInflateStream(packed, entry, cap) {
  const inflater = new DecompressionStream('deflate-raw');
  const writer = inflater.writable.getWriter();
  writer.write(packed).catch(() => {});
  writer.close().catch(() => {});
  const reader = inflater.readable.getReader();
  const chunks = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > cap) {
      reader.cancel().catch(() => {});
      throw _zipTooLarge(entry.name, cap);
    }
    chunks.push(value);
  }
  return _zipJoin(chunks, length);
}

// An entry of a directory read by readZipDirectory, from the archive's
// bytes and never past `cap`: its bytes at once (a view of the archive's
// own for a stored entry, or of `into` when given and the entry is small),
// or a promise of them from the engine's decompressor. The archive
// library's streams yield to the event loop between pieces, which costs
// milliseconds per entry: too slow for a book of thousands of sections.
function _zipEntryBytesAt(bytes, entry, cap, into) {
  const packed = _zipPackedAt(asByteView(bytes), entry);
  if (entry.method === ZIP_STORED) {
    if (packed.length > cap) throw _zipTooLarge(entry.name, cap);
    return packed;
  }
  const got = _zipInflatesAtOnce(packed, cap) ? _zipInflateAtOnce(packed, entry, cap, into) : null;
  return got || _zipInflateStream(packed, entry, cap);
}

// One entry of a directory read by readZipDirectory, in a buffer of its own
// (see _zipEntryBytesAt).
async function inflateZipEntryAt(bytes, entry, cap = ZIP_LIMITS.maxEntryBytes) {
  const got = _zipEntryBytesAt(bytes, entry, cap, null);
  return entry.method === ZIP_STORED ? got.slice() : got;
}

// One buffer that small entries read as text are inflated into, in turn:
// a book of thousands of small sections would otherwise leave a buffer of
// garbage behind each.
let _zipTextScratch = null;

// An entry of a directory read by readZipDirectory as text, read by
// `decoder` (a TextDecoder), under the same checks as inflateZipEntryAt. An
// entry read at once is decoded in the same task it is inflated in, so no
// other entry can overwrite the shared buffer meanwhile.
async function zipEntryTextAt(bytes, entry, cap, decoder) {
  if (!_zipTextScratch) _zipTextScratch = new Uint8Array(ZIP_INFLATE_AT_ONCE_MAX);
  const got = _zipEntryBytesAt(bytes, entry, cap, _zipTextScratch);
  return decoder.decode(got instanceof Uint8Array ? got : await got);
}
