// Photos made ready for storing and reading, the same way on every page that takes them: a HEIC or
// HEIF photo turned into JPEG (in the browser, else by the server's converter), a photo drawn
// upright as its camera orientation says, and a large photo shrunk. Shared by the receipt page and
// the tax-document page.
import { L, send, GUARD_HEADER, GUARD_VALUE } from '../core/util.js';

const MAX_SIDE = 2400;
const KEEP_BYTES = 1500000;

export const isHeic = (f) => /heic|heif/i.test(String(f.type || '')) || /\.(heic|heif)$/i.test(String(f.name || ''));
const isGif = (f) => /^image\/gif/i.test(String(f.type || ''));
const isJpeg = (f) => /^image\/jpe?g/i.test(String(f.type || '')) || /\.jpe?g$/i.test(String(f.name || ''));
export const asJpgName = (name) => String(name || 'photo').replace(/\.[^./\\]*$/, '') + '.jpg';

// Draws a decoded picture at the given size and encodes it as JPEG.
function toJpeg(bitmap, w, h, quality) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, w, h);
  g.drawImage(bitmap, 0, 0, w, h);
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error('encode'))), 'image/jpeg', quality));
}

// A decoded picture turned as its camera orientation says.
const bitmapOf = (file) => createImageBitmap(file, { imageOrientation: 'from-image' });

export const HEIC_MSG = () => L('这台电脑读不了 HEIC 照片。可以用手机直接上传，或把 iPhone 相机格式设为“兼容性最佳”，或先把照片导出为 JPG。',
  "This computer can't read HEIC photos. Upload from your phone, set the iPhone camera format to Most Compatible, or export the photo as JPG first.");

export async function fromHeic(file) {
  try {
    const bmp = await bitmapOf(file);
    const jpg = await toJpeg(bmp, bmp.width, bmp.height, 0.9);
    bmp.close?.();
    return new File([jpg], asJpgName(file.name), { type: 'image/jpeg' });
  } catch {
    // The browser cannot decode it: the server's converter may.
  }
  let res;
  try {
    res = await send('/api/convert/heic', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/octet-stream', [GUARD_HEADER]: GUARD_VALUE },
      body: file,
    });
  } catch {
    throw new Error(HEIC_MSG());
  }
  if (!res.ok) {
    // The refusal's body is read all the same: left unread, it holds the request open.
    await res.arrayBuffer().catch(() => null);
    throw new Error(HEIC_MSG());
  }
  return new File([await res.blob()], asJpgName(file.name), { type: 'image/jpeg' });
}

// The EXIF orientation (1 to 8) of a JPEG's first segments; 1 when it has none.
export function jpegOrientation(buf) {
  const v = new DataView(buf);
  if (v.byteLength < 4 || v.getUint16(0) !== 0xFFD8) return 1;
  let at = 2;
  while (at + 4 <= v.byteLength && v.getUint8(at) === 0xFF) {
    const marker = v.getUint8(at + 1);
    if (marker === 0xDA || marker === 0xD9) break;
    const len = v.getUint16(at + 2);
    if (len < 2 || at + 2 + len > v.byteLength) break;
    const seg = at + 4;
    at += 2 + len;
    if (marker !== 0xE1 || len < 16 || v.getUint32(seg) !== 0x45786966) continue;  // "Exif"
    const tiff = seg + 6;
    const le = v.getUint16(tiff) === 0x4949;
    const ifd = tiff + v.getUint32(tiff + 4, le);
    if (ifd + 2 > v.byteLength) return 1;
    const n = v.getUint16(ifd, le);
    for (let i = 0; i < n; i++) {
      const e = ifd + 2 + i * 12;
      if (e + 12 > v.byteLength) return 1;
      if (v.getUint16(e, le) === 0x0112) {
        const o = v.getUint16(e + 8, le);
        return o >= 1 && o <= 8 ? o : 1;
      }
    }
    return 1;
  }
  return 1;
}

async function orientationOf(file) {
  if (!isJpeg(file)) return 1;
  try {
    return jpegOrientation(await file.slice(0, 131072).arrayBuffer());
  } catch {
    return 1;
  }
}

// A photo that fits, is small and stands upright is kept as it is; any other is drawn upright at
// most MAX_SIDE on its longer side and encoded as JPEG. Any failure keeps the file.
export async function shrink(file) {
  if (!/^image\//i.test(file.type || '') || isHeic(file) || isGif(file)) return file;
  try {
    const turned = (await orientationOf(file)) !== 1;
    const bmp = await bitmapOf(file);
    const k = Math.min(1, MAX_SIDE / Math.max(bmp.width, bmp.height));
    if (k === 1 && file.size < KEEP_BYTES && !turned) {
      bmp.close?.();
      return file;
    }
    const jpg = await toJpeg(bmp, Math.round(bmp.width * k), Math.round(bmp.height * k), 0.85);
    bmp.close?.();
    return new File([jpg], asJpgName(file.name), { type: 'image/jpeg' });
  } catch {
    return file;
  }
}

// A chosen file as it is stored: HEIC turned into JPEG (throws the HEIC message when this computer
// cannot), then shrunk. A PDF or any other file comes back as it is.
export async function preparePhoto(file) {
  return shrink(isHeic(file) ? await fromHeic(file) : file);
}
