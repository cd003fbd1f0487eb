// The picture as a PNG, as the desktop's --export=png writes it: the export's own drawing and
// packing (web_png.cpp keeps the rows it packed), here put in their chunks, each row after a
// filter byte of 0 (none), the rows compressed by the browser's CompressionStream('deflate')
// (zlib's format, as PNG stores it). Only the deflate bytes may differ from the desktop's file.
'use strict';

const AnsilinkPng = (function () {
  const crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }
  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const v = new DataView(out.buffer);
    v.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    v.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }
  async function deflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // The picture web_export_png drew in module M: a Blob of image/png.
  async function encode(M) {
    const width = M._web_png_width(), height = M._web_png_height();
    const rowBytes = M._web_png_row_bytes();
    const rows = new Uint8Array(M.HEAPU8.buffer, M._web_png_rows(), rowBytes * height);
    const filtered = new Uint8Array((rowBytes + 1) * height);
    for (let y = 0; y < height; y++) filtered.set(rows.subarray(y * rowBytes, (y + 1) * rowBytes), y * (rowBytes + 1) + 1);
    const header = new Uint8Array(13);
    const hv = new DataView(header.buffer);
    hv.setUint32(0, width);
    hv.setUint32(4, height);
    header[8] = M._web_png_bit_depth();
    header[9] = M._web_png_colour_type();
    const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header)];
    const paletteSize = M._web_png_palette_size();
    if (paletteSize > 0) {
      const colours = new Uint32Array(M.HEAPU8.buffer, M._web_png_palette(), paletteSize);
      const palette = new Uint8Array(paletteSize * 3);
      for (let i = 0; i < paletteSize; i++) {
        palette[i * 3] = (colours[i] >> 16) & 255;
        palette[i * 3 + 1] = (colours[i] >> 8) & 255;
        palette[i * 3 + 2] = colours[i] & 255;
      }
      parts.push(chunk('PLTE', palette));
    }
    parts.push(chunk('IDAT', await deflate(filtered)), chunk('IEND', new Uint8Array(0)));
    return new Blob(parts, { type: 'image/png' });
  }

  return { encode, crc32 };
})();
