// ZIP packs read in the page: the central directory, then each member stored or deflated (the
// browser's DecompressionStream inflates). Encrypted members, other methods and names that
// would leave the pack are left out; the whole is bounded so that a hostile pack cannot fill
// the page's memory.
'use strict';

const AnsilinkZip = (function () {
  const kMaxEntries = 20000;
  const kMaxBytes = 256 * 1024 * 1024;  // decoded bytes of one pack, in all

  function isZip(bytes) {
    return bytes.length >= 22 && bytes[0] === 0x50 && bytes[1] === 0x4b &&
      ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6));
  }

  function view(bytes) {
    return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  // The end-of-central-directory record: the last signature 0x06054b50 within the last 64 KiB.
  function endRecord(bytes, v) {
    for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 65557); at--) {
      if (v.getUint32(at, true) === 0x06054b50) return at;
    }
    return -1;
  }

  function nameOf(raw, utf8) {
    if (utf8) return new TextDecoder('utf-8').decode(raw);
    let s = '';
    for (const b of raw) s += String.fromCharCode(b);
    return s;
  }

  // Clean path inside the pack, or null: backslashes are separators, and "." or ".." parts,
  // an absolute start or a drive letter make no path.
  function cleanPath(name) {
    const parts = name.replace(/\\/g, '/').split('/');
    const out = [];
    for (const part of parts) {
      if (part === '' || part === '.') continue;
      if (part === '..' || /^[A-Za-z]:$/.test(part)) return null;
      out.push(part);
    }
    return out.length ? out.join('/') : null;
  }

  async function inflate(data) {
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // Every file of the pack: [{ path, bytes }]. Throws when the pack has no readable directory.
  async function unpack(bytes) {
    const v = view(bytes);
    const end = endRecord(bytes, v);
    if (end < 0) throw new Error('not a readable ZIP (no central directory)');
    const count = v.getUint16(end + 10, true);
    let at = v.getUint32(end + 16, true);
    const files = [];
    let total = 0;
    for (let i = 0; i < count && i < kMaxEntries; i++) {
      if (at + 46 > bytes.length || v.getUint32(at, true) !== 0x02014b50) break;
      const flags = v.getUint16(at + 8, true);
      const method = v.getUint16(at + 10, true);
      const packed = v.getUint32(at + 20, true);
      const size = v.getUint32(at + 24, true);
      const nameLength = v.getUint16(at + 28, true);
      const extraLength = v.getUint16(at + 30, true);
      const commentLength = v.getUint16(at + 32, true);
      const local = v.getUint32(at + 42, true);
      const name = nameOf(bytes.subarray(at + 46, at + 46 + nameLength), (flags & 0x800) !== 0);
      at += 46 + nameLength + extraLength + commentLength;
      const path = cleanPath(name);
      if (path === null || name.endsWith('/') || (flags & 1) !== 0 || (method !== 0 && method !== 8)) continue;
      if (local + 30 > bytes.length || v.getUint32(local, true) !== 0x04034b50) continue;
      const start = local + 30 + v.getUint16(local + 26, true) + v.getUint16(local + 28, true);
      const data = bytes.subarray(start, Math.min(bytes.length, start + packed));
      if ((total += size) > kMaxBytes) throw new Error('the pack holds more than 256 MiB');
      try {
        files.push({ path, bytes: method === 0 ? data.slice() : await inflate(data) });
      } catch (e) {
        console.warn('ansilink: ' + path + ' in the pack cannot be decoded: ' + e.message);
      }
    }
    return files;
  }

  return { isZip, unpack };
})();
