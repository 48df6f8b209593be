// The receipt page: files prepared in the browser (shrinking, HEIC, QR codes), reading on upload,
// the receipt dialog, the check tab and the settings dialog; data shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, load, onePagePdf, modelStandIn } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');

let app;
let server;
let browser;
let page;
let w;
let call;
let book;
let ids = {};

const bp = (p) => '/api/books/' + book + p;
const receipts = async () => call('GET', bp('/calc/scan_list'));

// The QR picture maker built beside the program.
const QRPNG = process.env.QV_QRPNG || (process.env.QV_BIN ? join(dirname(process.env.QV_BIN), '..', '..', 'internal', 'ocr', 'qv_qrpng') : '');
const qrPng = (text) => execFileSync(QRPNG, [text]);
// Debian's HEIC encoder (libheif-examples), beside the converter the server uses.
const HEIF_ENC = ['/usr/bin/heif-enc', '/usr/local/bin/heif-enc'].find((p) => existsSync(p)) || '';

// API requests still unanswered, pictures left out: a dialog closed while its picture loads
// cancels that request without a word, and it would never count as answered.
const pend = new Set();
async function idle() {
  for (;;) {
    while (pend.size) await new Promise((r) => setTimeout(r, 20));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (!pend.size) return;
  }
}

// Requests the page made whose address contains the text.
const asked = [];
const askedFor = (part) => asked.filter((u) => u.includes(part));

const model = modelStandIn();

before(async () => {
  process.env.QV_GEMINI_BASE = 'http://127.0.0.1:' + await model.start();
  app = await startApp();
  ({ server, browser, page, w, call } = app);
  book = await app.makeBook('Shop', 'sole_prop');
  for (const a of (await call('GET', '/api/books/' + book)).accounts) ids[a.code] = a.id;
  page.on('request', (r) => {
    asked.push(decodeURIComponent(r.url()));
    if (r.url().includes('/api/') && !r.url().includes('/blobs/')) pend.add(r);
  });
  for (const ev of ['requestfinished', 'requestfailed']) page.on(ev, (r) => pend.delete(r));
  await drawn(page, () => page.goto(server.base + '/#/home'));
  await open();
});

after(async () => {
  await app?.stop();
  model.close();
});

async function open() {
  await load(page, server.base, '#/scan', { book });
  await page.waitForSelector('#view .toolbar h2:text-is("Scan receipts")');
  await idle();
}

// Chooses files and waits until the page has uploaded and read them.
async function choose(files) {
  await clearToasts(page);
  await page.evaluate(() => { for (const m of document.querySelectorAll('.modal-back')) m.remove(); });
  await page.setInputFiles('#view input.ffiles', files);
  // A reading (recognition, perhaps a model) may take minutes on a busy machine.
  await page.waitForFunction(() => !document.querySelector('#view .busy') || document.querySelector('#view .busy').hidden, undefined, { timeout: 240000 });
  await idle();
}

// Pictures made by the browser's canvas: [bytes as an array, type].
async function canvasFile(w0, h0, type, opts = {}) {
  const bytes = await page.evaluate(async ({ w0, h0, type, opts }) => {
    const c = document.createElement('canvas');
    c.width = w0;
    c.height = h0;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, w0, h0);
    if (opts.noise) {
      const img = g.createImageData(w0, h0);
      let s = opts.seed || 7;
      for (let i = 0; i < img.data.length; i++) {
        s = (s * 1103515245 + 12345) & 0x7fffffff;
        img.data[i] = i % 4 === 3 ? 255 : 100 + (s >> 16) % 60;
      }
      if (opts.noise === 'full') {
        for (let i = 0; i < img.data.length; i += 65536) crypto.getRandomValues(img.data.subarray(i, Math.min(i + 65536, img.data.length)));
        for (let i = 3; i < img.data.length; i += 4) img.data[i] = 255;
      }
      g.putImageData(img, 0, 0);
    }
    if (opts.text) {
      g.fillStyle = '#000';
      g.font = 'bold 64px DejaVu Sans, sans-serif';
      g.fillText(opts.text, 40, h0 / 2);
    }
    if (opts.mark) {
      g.fillStyle = '#c00';
      g.fillRect(10, 10, 40 + opts.mark, 40);
    }
    const b = await new Promise((r) => c.toBlob(r, type, opts.q));
    return Array.from(new Uint8Array(await b.arrayBuffer()));
  }, { w0, h0, type, opts });
  return Buffer.from(bytes);
}

// What is stored for a receipt: its type, size in bytes and, for pictures, its pixel size.
async function stored(r) {
  return page.evaluate(async ([b, blob, mime]) => {
    const res = await fetch('/api/books/' + b + '/blobs/' + blob + '?mime=' + encodeURIComponent(mime), {
      headers: { 'X-Qv-Secret': localStorage.getItem('qv_secret') || '' },
    });
    const data = await res.blob();
    let wh = null;
    if (mime.startsWith('image/')) {
      const bm = await createImageBitmap(data);
      wh = [bm.width, bm.height];
    }
    return { mime, size: data.size, wh };
  }, [book, r.blob, r.mime]);
}

// The reading settings the page sees, answered in place of the server's.
async function noReaders(on) {
  const re = /\/calc\/scan_info/;
  if (!on) {
    await page.unroute(re);
  } else {
    await page.route(re, async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      await route.fulfill({ response: res, json: { ...body, ocr: false, has_key: false, pdf: false } });
    });
  }
  // The page reads the settings when drawn.
  await open();
}

test('files are shrunk, kept or re-encoded as they should; a GIF and a PDF are not searched for codes', async () => {
  await noReaders(true);
  const big = await canvasFile(4000, 3000, 'image/png', { mark: 1 });
  let mid = null;
  for (const q of [0.95, 0.9, 0.85, 0.8, 0.7, 0.6, 0.5]) {
    mid = await canvasFile(1200, 900, 'image/jpeg', { noise: 'soft', q, seed: 3 });
    if (mid.length < 1000000) break;
  }
  assert.ok(mid.length > 300000 && mid.length < 1500000, 'the middle JPEG is ' + mid.length + ' bytes');
  const heavy = await canvasFile(1200, 900, 'image/png', { noise: 'full', seed: 5 });
  assert.ok(heavy.length > 1500000, 'the PNG is ' + heavy.length + ' bytes');
  const gif = Buffer.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b]);
  const pdf = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n');
  const before = asked.length;
  await choose([
    { name: 'big.png', mimeType: 'image/png', buffer: big },
    { name: 'mid.jpg', mimeType: 'image/jpeg', buffer: mid },
    { name: 'heavy.png', mimeType: 'image/png', buffer: heavy },
    { name: 'tiny.gif', mimeType: 'image/gif', buffer: gif },
    { name: 'doc.pdf', mimeType: 'application/pdf', buffer: pdf },
  ]);
  // More than one file: no dialog.
  assert.equal(await page.locator('.modal').count(), 0);
  const list = await receipts();
  const by = Object.fromEntries(list.map((r) => [r.filename, r]));
  assert.deepEqual(Object.keys(by).sort(), ['big.jpg', 'doc.pdf', 'heavy.jpg', 'mid.jpg', 'tiny.gif']);
  assert.deepEqual(await stored(by['big.jpg']), { mime: 'image/jpeg', size: by['big.jpg'].size, wh: [2400, 1800] });
  assert.deepEqual(await stored(by['mid.jpg']), { mime: 'image/jpeg', size: mid.length, wh: [1200, 900] });
  const h = await stored(by['heavy.jpg']);
  assert.equal(h.mime, 'image/jpeg');
  assert.deepEqual(h.wh, [1200, 900]);
  assert.deepEqual(await stored(by['tiny.gif']), { mime: 'image/gif', size: gif.length, wh: [1, 1] });
  assert.equal((await stored(by['doc.pdf'])).size, pdf.length);
  // The server looked for codes in the three photos only, and nothing was read without readers.
  const codes = asked.slice(before).filter((u) => u.includes('scan_qr_codes'));
  assert.equal(codes.length, 3);
  for (const r of [by['tiny.gif'], by['doc.pdf']]) assert.ok(!codes.some((u) => u.includes(r.blob)));
  assert.equal(asked.slice(before).filter((u) => u.includes('scan_extract')).length, 0);
  assert.ok(list.every((r) => r.status === 'new'));
  await noReaders(false);
});

test('without readers or a code a receipt stays new and shows "—" for its total; the same file twice is named', async () => {
  await noReaders(true);
  const png = await canvasFile(300, 200, 'image/png', { mark: 9 });
  const before = asked.length;
  await choose([{ name: 'plain.png', mimeType: 'image/png', buffer: png }]);
  assert.equal(asked.slice(before).filter((u) => u.includes('scan_extract')).length, 0);
  // One file: its dialog opens, with an empty total box.
  await page.waitForSelector('.modal form.rform');
  assert.equal(await page.inputValue('.modal input[name=total]'), '');
  await page.click('.modal .x');
  const r = (await receipts()).find((x) => x.filename === 'plain.png');
  assert.equal(r.status, 'new');
  assert.equal(r.total, '0.00');
  const row = page.locator('#view table.receipts tr', { hasText: 'plain.png' });
  assert.equal((await row.locator('td.total').textContent()).trim(), '—');

  w.allowUrl(/\/rec\/receipt\/new/);
  // The notice goes after a while, maybe before the upload's page is drawn: it is read as it comes.
  await clearToasts(page);
  const refusal = page.waitForSelector('.toast.bad').then((t) => t.textContent());
  await choose([{ name: 'plain.png', mimeType: 'image/png', buffer: png }]);
  assert.match(await refusal, /^plain\.png: This receipt was already uploaded/);
  assert.equal((await receipts()).filter((x) => x.filename === 'plain.png').length, 1);
  await noReaders(false);
});

test('local recognition reads a total on upload and the dialog opens with it', async () => {
  const png = await canvasFile(900, 300, 'image/png', { text: 'TOTAL 12.50' });
  await choose([{ name: 'total.png', mimeType: 'image/png', buffer: png }]);
  await page.waitForSelector('.modal form.rform', { timeout: 240000 });
  assert.equal(await page.inputValue('.modal input[name=total]'), '12.50');
  assert.match(await page.textContent('.modal .ocrtext pre'), /TOTAL/);
  await page.click('.modal .x');
});

test('a receipt whose date was not read asks for it in its row and its dialog', async () => {
  const png = await canvasFile(900, 300, 'image/png', { text: 'TOTAL 43.98' });
  await choose([{ name: 'undated.png', mimeType: 'image/png', buffer: png }]);
  await page.waitForSelector('.modal form.rform', { timeout: 240000 });
  assert.equal(await page.inputValue('.modal input[name=total]'), '43.98');
  assert.match(await page.textContent('.modal .notes .nodate'), /^The date was not read: type it from the receipt\./);
  assert.equal((await page.textContent('.modal .nomatch')).trim(), 'No transaction with the same amount in the 60 days before the upload.');
  await page.click('.modal .x');
  // The row names the vendor read ("Total 43.98" is the only line there is).
  const row = page.locator('#view table.receipts tr', { hasText: '43.98' });
  assert.equal((await row.locator('.nodate').textContent()).trim(), 'Date?');
});

// A one-page PDF whose text layer holds the lines.
function textPdf(lines) {
  const content = 'BT /F1 14 Tf 72 720 Td 18 TL\n' + lines.map((l) => '(' + l + ') Tj T*\n').join('') + 'ET\n';
  return onePagePdf(content);
}

test('a PDF receipt is read from its own text on this computer', { skip: !existsSync('/usr/bin/pdftotext') && 'no pdftotext' }, async () => {
  const pdf = textPdf(['Harbor Grill', '2024-03-08', 'Amount Due 75.58', 'Tip 13.90', 'Total 89.48']);
  await choose([{ name: 'dinner.pdf', mimeType: 'application/pdf', buffer: pdf }]);
  await page.waitForSelector('.modal form.rform', { timeout: 240000 });
  assert.equal(await page.inputValue('.modal input[name=total]'), '89.48');
  assert.equal(await page.inputValue('.modal input[name=vendor]'), 'Harbor Grill');
  await page.click('.modal .x');
  const r = (await receipts()).find((x) => x.filename === 'dinner.pdf');
  assert.equal(r.engine, 'local');
});

test('a Taiwan e-invoice code is read through a barcode detector and through the server', { skip: !existsSync(QRPNG) && 'no QR picture maker' }, async () => {
  const one = 'AB1234567811303051234000003B6000003E80000000012345678';
  const two = 'CD8765432111303051234000003B6000003E80000000012345678';
  // A detector the page finds as the browser's own.
  await page.evaluate((value) => {
    window.BarcodeDetector = class {
      async detect() { return [{ rawValue: 'https://example.com/x' }, { rawValue: value }]; }
    };
  }, one);
  let before = asked.length;
  await choose([{ name: 'inv1.png', mimeType: 'image/png', buffer: qrPng(one) }]);
  await page.waitForSelector('.modal form.rform');
  await page.click('.modal .x');
  assert.equal(asked.slice(before).filter((u) => u.includes('scan_qr_codes')).length, 0);
  await page.evaluate(() => { delete window.BarcodeDetector; });
  before = asked.length;
  await choose([{ name: 'inv2.png', mimeType: 'image/png', buffer: qrPng(two) }]);
  await page.waitForSelector('.modal form.rform');
  await page.click('.modal .x');
  assert.equal(asked.slice(before).filter((u) => u.includes('scan_qr_codes')).length, 1);
  const list = await receipts();
  for (const name of ['inv1.png', 'inv2.png']) {
    const r = list.find((x) => x.filename === name);
    assert.equal(r.engine, 'qr', name);
    assert.equal(r.invoice_no, name === 'inv1.png' ? 'AB12345678' : 'CD87654321');
  }
});

test('a HEIC photo the browser cannot read is turned into a JPEG by the server', { skip: !HEIF_ENC && 'no heif-enc' }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-heic-'));
  try {
    writeFileSync(join(dir, 'in.png'), await canvasFile(640, 480, 'image/png', { mark: 23 }));
    execFileSync(HEIF_ENC, ['-q', '60', join(dir, 'in.png'), '-o', join(dir, 'out.heic')]);
    const heic = readFileSync(join(dir, 'out.heic'));
    await noReaders(true);
    const before = asked.length;
    await choose([{ name: 'IMG_0002.HEIC', mimeType: 'image/heic', buffer: heic }]);
    await page.waitForSelector('.modal form.rform');
    await page.click('.modal .x');
    assert.equal(asked.slice(before).filter((u) => u.endsWith('/api/convert/heic')).length, 1);
    const r = (await receipts()).find((x) => x.filename === 'IMG_0002.jpg');
    assert.ok(r, 'the converted photo is stored under its new name');
    assert.deepEqual(await stored(r), { mime: 'image/jpeg', size: r.size, wh: [640, 480] });
    await noReaders(false);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a HEIC photo neither the browser nor the server can read is refused with the HEIC message', async () => {
  w.allowUrl(/\/api\/convert\/heic/);
  const n = (await receipts()).length;
  const before = asked.length;
  await clearToasts(page);
  const refusal = page.waitForSelector('.toast.bad').then((t) => t.textContent());
  await choose([{ name: 'IMG_0001.HEIC', mimeType: 'image/heic', buffer: Buffer.from('\0\0\0\x18ftypheic\0\0\0\0garbage-bytes') }]);
  assert.match(await refusal, /^IMG_0001\.HEIC: This computer can't read HEIC photos/);
  assert.equal(asked.slice(before).filter((u) => u.endsWith('/api/convert/heic')).length, 1);
  assert.equal((await receipts()).length, n);
});

test('a pasted reply with markup shows as text; a rule\'s category starts with "Remember" unticked', async () => {
  await call('PUT', bp('/rec/catrule/new'), { keyword: 'acme', mode: 'any', account: ids['6000'] || Object.values(ids)[0], priority: 10 });
  const png = await canvasFile(320, 200, 'image/png', { mark: 17 });
  // The readers stay off until the dialog is done with: turning them back on reloads the page.
  await noReaders(true);
  await choose([{ name: 'paste.png', mimeType: 'image/png', buffer: png }]);
  await page.waitForSelector('.modal .readagain');
  await page.click('.modal .gemini summary');
  assert.ok((await page.inputValue('.modal .aiprompt')).length > 20);
  const evil = '<img src=x onerror="window.__bad=1"><b>ACME</b> store';
  const reply = JSON.stringify({ vendor: evil, date: '2025-03-05', total: '9.99' });
  await page.fill('.modal .aireply', reply);
  await page.click('.modal .aiuse');
  await page.waitForSelector('.modal .ocrtext');
  assert.equal(await page.textContent('.modal .mtitle'), evil);
  // The pasted reply is kept as the recognised text.
  assert.equal(await page.textContent('.modal .ocrtext pre'), reply);
  assert.equal(await page.inputValue('.modal input[name=vendor]'), evil);
  assert.equal(await page.locator('.modal b, #view b:text-is("ACME")').count(), 0);
  assert.equal(await page.isChecked('.modal input[name=remember]'), false);
  await page.click('.modal .x');
  await noReaders(false);
  assert.ok((await page.textContent('#view table.receipts')).includes(evil));
  assert.equal(await page.evaluate(() => window.__bad), undefined);
});

test('an invoice code in another currency asks for the book\'s amount; a red-letter invoice is a refund', async () => {
  const tw = 'EF1234567811303051234000003B6000003E80000000087654321';
  const red = '01,32,,24442000000012345670,-1060.00,20241105,,B4F4';
  await noReaders(true);
  for (const [name, code, mark] of [['ntd.png', tw, 41], ['red.png', red, 42]]) {
    await choose([{ name, mimeType: 'image/png', buffer: await canvasFile(320, 200, 'image/png', { mark }) }]);
    await page.waitForSelector('.modal form.rform');
    await page.click('.modal .x');
    const r = (await receipts()).find((x) => x.filename === name);
    await call('POST', bp('/act/scan_extract'), { id: r.id, qr: code });
  }
  await noReaders(false);
  // The post refused for want of the book's amount answers 400 on purpose.
  w.allowUrl(/\/act\/scan_post$/);
  const cases = [
    ['ntd.png', 'This invoice is in TWD (1000.00), not the book\'s currency. Enter the total in the book\'s currency before posting.',
      false, 'This invoice is in TWD (1000.00): enter the total in the book\'s currency first', '31.00'],
    ['red.png', 'This invoice is in CNY (1060.00), not the book\'s currency. Enter the total in the book\'s currency before posting.',
      true, 'This invoice is in CNY (1060.00): enter the total in the book\'s currency first', '146.00'],
  ];
  for (const [name, said, credit, refused, typed] of cases) {
    // The Taiwan code names its seller by business number, worded in the page's language; the
    // mainland one nobody, so the file's name shows.
    const shown = name === 'ntd.png' ? 'Tax ID 87654321' : name;
    const row = '#view table.receipts tr.click:has(td.txt button.rowname:text-is("' + shown + '"))';
    await page.waitForSelector(row);
    assert.equal(await page.textContent(row + ' td.total'), '—', 'no dollar figure before one is given');
    await page.click(row);
    await page.waitForSelector('.modal .notes .currency');
    assert.equal(await page.textContent('.modal .notes .currency'), said);
    // The reading's note in English alone.
    assert.equal(await page.textContent('.modal .notes .check'), name === 'ntd.png'
      ? 'Taiwan e-invoice QR code: type the seller\'s name from the invoice'
      : 'The QR code holds the amount before tax: correct the total to the invoice\'s printed total including tax');
    if (name === 'ntd.png') assert.equal(await page.inputValue('.modal input[name=vendor]'), 'Tax ID 87654321');
    assert.equal(await page.textContent('.modal label[data-k=total] > span'), 'Total incl. tax, in the book\'s currency');
    assert.equal(await page.inputValue('.modal input[name=total]'), '');
    assert.equal(await page.isChecked('.modal input[name=credit]'), credit, name);
    const acct = await page.$eval('.modal select[name=account]', (s) => Array.from(s.options).find((o) => o.value).value);
    // The select hides behind its search box; the choice is made on the select itself.
    await page.selectOption('.modal select[name=account]', acct, { force: true });
    await page.click('.modal button.post');
    await page.waitForSelector('.modal .err:not([hidden])');
    assert.equal(await page.textContent('.modal .err'), refused);
    await clearToasts(page);
    await page.fill('.modal input[name=total]', typed);
    await Promise.all([page.waitForSelector('.toast:text-is("Posted")'), page.click('.modal button.post')]);
    await page.waitForSelector('.modal', { state: 'detached' });
    await idle();
    const r = (await receipts()).find((x) => x.filename === name);
    assert.equal(r.status, 'posted', name);
    assert.equal(r.total, typed, name);
    assert.equal(r.currency, name === 'ntd.png' ? 'TWD' : 'CNY');
    assert.equal(!!r.credit, credit, name);
  }
});

test('the check tab shows 100% for a year without expenses', async () => {
  await open();
  await drawn(page, () => page.click('#view .scantabs button[data-tab=check]'));
  await page.waitForSelector('#view .rcheck h3');
  await idle();
  assert.match(await page.textContent('#view .rcheck h3'), /100%$/);
  assert.match(await page.textContent('#view .rcheck'), /All covered/);
  await drawn(page, () => page.click('#view .scantabs button[data-tab=open]'));
  assert.equal(await page.locator('#view .scanyear option[value=""]').count(), 1);
});

test('a year of many expenses without receipts lists the first rows and says how many there are', async () => {
  const accounts = (await call('GET', '/api/books/' + book)).accounts;
  const expense = accounts.find((a) => a.type === 'expense' && a.active !== false).id;
  const year = new Date().getFullYear();
  for (let i = 0; i < 301; i++) {
    const r = await call('POST', bp('/entries'), {
      date: `${year}-01-${String(1 + (i % 28)).padStart(2, '0')}`, payee: 'Supplier ' + i,
      lines: [{ account: expense, debit: '80.00' }, { account: ids['1000'], credit: '80.00' }],
    });
    assert.ok(r.id, JSON.stringify(r));
  }
  const c = await call('GET', bp('/calc/scan_reconcile?year=' + year));
  assert.equal(c.missing.length, 300);
  assert.equal(c.missing_count, 301);
  await open();
  await drawn(page, () => page.click('#view .scantabs button[data-tab=check]'));
  await page.waitForSelector('#view .rcheck table.missing');
  await idle();
  assert.equal(await page.locator('#view .rcheck table.missing tr').count(), 300);
  assert.equal((await page.textContent('#view .rcheck .firstof')).trim(), 'The first 300 of 301.');
  await drawn(page, () => page.click('#view .scantabs button[data-tab=open]'));
  assert.equal(await page.locator('#view .scanyear option[value=""]').count(), 1);
});

test('a model that refuses is named on upload and in the dialog with its time; a wrong reading is not taken; the settings say what is sent', async () => {
  const key = 'AIzaSy-e2e-scan-0123456789-LMNO';
  await call('PUT', bp('/rec/scansettings/main'), { engine: 'ai', provider: 'gemini', model: '', key, clear_key: false });
  await open();
  model.seen.length = 0;
  model.status = 401;
  model.reply = 'API key not valid';
  const png = await canvasFile(340, 200, 'image/png', { mark: 23 });
  const refusal = page.waitForSelector('.toast.bad').then((t) => t.textContent());
  await choose([{ name: 'refused.png', mimeType: 'image/png', buffer: png }]);
  assert.match(await refusal, /^refused\.png: The language model refused the request \(wrong key\?\) · /);
  assert.equal(model.seen.length, 1);
  // The request carries the file, the prompt and the chart's income and expense names; the key only
  // in its header.
  assert.equal(model.seen[0].headers['x-goog-api-key'], key);
  assert.ok(!model.seen[0].body.includes(key));
  assert.ok(model.seen[0].body.includes('Chart of accounts'));
  // Nothing read: the receipt stays new and keeps the reason; text recognition is not blamed.
  await page.waitForSelector('.modal form.rform');
  assert.match(await page.textContent('.modal .rfailure'), /^The language model refused the request \(wrong key\?\) · \S/);
  assert.doesNotMatch(await page.textContent('.modal'), /Text recognition is not available/);
  const r = (await receipts()).find((x) => x.filename === 'refused.png');
  assert.equal(r.status, 'new');
  assert.equal(r.failure, 'err.ai_refused');
  assert.match(r.failed_at, /^\d{4}-\d\d-\d\dT/);

  // Read again: a refund written as text and a category that is the checking account are not
  // taken as a purchase booked to the bank.
  model.status = 200;
  model.reply = JSON.stringify({ vendor: 'Corner Hardware', date: '2025-03-05', total: '-51.20', category_code: '1000' });
  await page.selectOption('.modal .readagain .reng', 'ai');
  await page.click('.modal .readagain .rread');
  // The dialog is drawn again with the new reading: wait for its note, not for the box the failed
  // reading's dialog may already have.
  await page.waitForFunction(() => /AI: negative total/.test(document.querySelector('.modal .rerror')?.textContent || ''));
  assert.equal(await page.locator('.modal .rfailure').count(), 0);
  const note = await page.textContent('.modal .rerror');
  assert.match(note, /AI: negative total/);
  assert.match(note, /AI: category 1000 is not an expense account of this book \(not used\)/);
  assert.equal(await page.inputValue('.modal input[name=total]'), '');
  await page.click('.modal .x');
  const again = (await receipts()).find((x) => x.filename === 'refused.png');
  assert.equal(again.account, '');
  assert.equal(again.failure, undefined);

  await page.click('#view .btn.sets');
  await page.waitForSelector('.modal .aisends');
  assert.match(await page.textContent('.modal .aisends'),
    /each request sends this one receipt’s file \(photo or PDF\), the reading prompt, and the code and names of every income and expense account of this book/);
  await page.click('.modal .x');
  await call('PUT', bp('/rec/scansettings/main'), { engine: 'local', provider: '', model: '', key: '', clear_key: true });
  await open();
});

test('the saved key never shows; its hint has only the last four characters', async () => {
  const key = 'AIzaSyFIRSTPART-0123456789wxyz';
  await page.click('#view .btn.sets');
  await page.fill('.modal input[name=key]', key);
  await page.selectOption('.modal select[name=provider]', 'gemini');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal', { state: 'detached' });
  await idle();
  await page.click('#view .btn.sets');
  await page.waitForSelector('.modal input[name=key]');
  assert.equal(await page.inputValue('.modal input[name=key]'), '');
  assert.match(await page.getAttribute('.modal input[name=key]', 'placeholder'), /^…wxyz \(blank = keep\)$/);
  const html = await page.evaluate(() => document.documentElement.outerHTML + [...document.querySelectorAll('input,textarea')].map((e) => e.value).join(' '));
  assert.ok(!html.includes('AIzaSyFIRST'));
  assert.equal(await page.locator('.modal input[name=clear_key]').count(), 1);
  await page.click('.modal .x');
});

test('at 390 pixels the page and the receipt dialog fit the width; buttons and rows are reached by keyboard', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  const wide = () => page.evaluate(() => document.documentElement.scrollWidth);
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open();
    await page.screenshot({ path: join(ARTIFACTS, 'scan-390.png'), fullPage: true });
    assert.ok(await wide() <= 390, 'the page is ' + await wide() + ' pixels wide');
    await page.focus('#view .btn.pick');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'btn rules');
    // A row opens its receipt with Enter.
    await page.focus('#view table.receipts tr.click');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal form.rform');
    await idle();
    await page.screenshot({ path: join(ARTIFACTS, 'scan-dialog-390.png'), fullPage: true });
    assert.ok(await wide() <= 390, 'the dialog is ' + await wide() + ' pixels wide');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('no console error and no policy violation on the receipt page', () => {
  assert.deepEqual(w.problems, []);
});
