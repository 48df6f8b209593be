// Text files as the server reads them: a CSV or text file in a Chinese encoding (GB18030 and GBK
// on the mainland, Big5 in Taiwan) goes up as UTF-8 text; every other file goes up as it is, for
// the server reads UTF-8, UTF-16 and Latin-1 itself and refuses any other encoding clearly.

// Whether the bytes above 0x7F stand in pairs and runs, as in a double-byte text (a character is
// two or four of them), rather than here and there among plain letters, as the accents of a
// Latin-1 file do ("Müller", "François"). The server applies the same test.
function pairedHigh(bytes) {
  let high = 0;
  let paired = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] < 0x80) continue;
    high++;
    if ((i > 0 && bytes[i - 1] >= 0x80) || (i + 1 < bytes.length && bytes[i + 1] >= 0x80)) paired++;
  }
  return paired >= 4 && 2 * paired >= high;
}

// The text of bytes in a double-byte encoding, or null. Every byte above 0x7F must open one of
// the encoding's sequences (two bytes, or GB18030's four), the text must read without a fault and
// hold Chinese characters (U+4E00–U+9FFF), and the bytes must be either all in the common
// two-byte range (both bytes 0xA1–0xFE, as GB2312's characters are) or paired as pairedHigh says:
// names such as 张喆 and 李赟 lie outside GB2312.
function doubleByteText(bytes, encoding, trail) {
  if (bytes.includes(0)) return null;
  const digit = (b) => b !== undefined && b >= 0x30 && b <= 0x39;
  const lead = (b) => b !== undefined && b >= 0x81 && b <= 0xfe;
  const common = (b) => b !== undefined && b >= 0xa1 && b <= 0xfe;
  let allCommon = true;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b < 0x80) continue;
    if (encoding === 'gb18030' && lead(b) && digit(bytes[i + 1]) && lead(bytes[i + 2]) && digit(bytes[i + 3])) {
      i += 3;
    } else if (lead(b) && trail(bytes[i + 1])) {
      allCommon = allCommon && common(b) && common(bytes[i + 1]);
      i += 1;
    } else {
      return null;
    }
  }
  if (!allCommon && !pairedHigh(bytes)) return null;
  let text;
  try {
    text = new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
  return /[\u4e00-\u9fff]/.test(text) ? text : null;
}

// GBK's second bytes are 0x40–0x7E and 0x80–0xFE; Big5's 0x40–0x7E and 0xA1–0xFE.
export const gbText = (bytes) => doubleByteText(bytes, 'gb18030', (b) => b !== undefined && b >= 0x40 && b <= 0xfe && b !== 0x7f);
export const big5Text = (bytes) =>
  doubleByteText(bytes, 'big5', (b) => b !== undefined && ((b >= 0x40 && b <= 0x7e) || (b >= 0xa1 && b <= 0xfe)));

// The text of a file that is not UTF-8, in the Chinese encoding its book most likely uses: Big5
// first in a Taiwanese book, GB18030 first elsewhere (the two share most of their bytes, so the
// book's country decides which is tried first); null when it is in neither.
export function chineseText(bytes, country) {
  const order = country === 'TW' ? [big5Text, gbText] : [gbText, big5Text];
  for (const read of order) {
    const text = read(bytes);
    if (text !== null) return text;
  }
  return null;
}

// The file as it is uploaded, typed as given: a ".csv" or ".txt" file that is not UTF-8 but
// Chinese text becomes that text in UTF-8.
export async function textUpload(file, type, country) {
  const name = String(file.name || '').toLowerCase();
  if (name.endsWith('.csv') || name.endsWith('.txt')) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let utf8 = true;
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      utf8 = false;
    }
    if (!utf8) {
      const text = chineseText(bytes, country);
      if (text !== null) return new File([text], file.name, { type });
    }
  }
  return new File([file], file.name, { type });
}
