// The IRS audit package of the tax package page: the button, the dialog with its whole-year and
// examiner's choices (every line the return fills, the home office's line 30 included), the
// preview (the return's figures, the year-end postings missing, the files that cannot be read),
// and the export behind the password check (volumes, the general ledger, the activity log, a wrong
// password, a failing volume), data shown as text, keyboard use and the narrow layout (screenshots
// under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, visit, load, focusOn, PASSWORD, signedIn } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const EVIL = '<img src=x onerror=alert(1)>';
// A 1×1 PNG and a minimal PDF: the server checks that the content matches the declared type.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const PDF = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n' +
  'trailer<</Root 1 0 R>>\n%%EOF\n');
const M = '.modal ';

let app;
let server;
let page;
let w;
let cookie;
let call;
let book;

async function upload(b, bytes, mime) {
  const r = await fetch(server.base + b.p('/blobs'), {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': mime, ...signedIn(cookie) }, body: bytes,
  });
  const data = await r.json();
  if (!r.ok) throw new Error('upload: ' + JSON.stringify(data));
  return data;
}

// A US sole proprietor's 2024: an income, two expenses with a receipt each, one card expense
// without (the missing receipt), and an expense on an account without a tax line.
async function makeBook() {
  const id = (await call('POST', '/api/books', { name: 'Studio', type: 'sole_prop', country: 'US' })).id;
  const b = { id, p: (rest) => '/api/books/' + id + rest };
  const acc = {};
  for (const a of (await call('GET', b.p(''))).accounts) acc[a.code] = a.id;
  acc['6500'] = (await call('POST', b.p('/accounts'), { code: '6500', type: 'expense', zh: '杂项', en: EVIL })).id;
  const post = async (date, payee, dr, cr, amount) => (await call('POST', b.p('/entries'), {
    date, payee, memo: '', lines: [{ account: acc[dr], debit: amount }, { account: acc[cr], credit: amount }],
  })).id;
  const attach = async (entry, bytes, mime, filename) => {
    const up = await upload(b, bytes, mime);
    await call('PUT', b.p('/rec/attach/new'), { entry, blob: up.blob, mime, filename, size: bytes.length });
  };
  await post('2024-01-15', 'Client A', '1000', '4000', '2000.00');
  await attach(await post('2024-02-10', 'Staples', '6080', '2000', '120.00'), PNG, 'image/png', 'staples.png');
  await attach(await post('2024-05-20', 'Shell', '6010', '1000', '80.00'), PDF, 'application/pdf', 'fuel.pdf');
  await post('2024-03-05', 'Delta', '6130', '2000', '450.00');
  await post('2024-06-01', 'Odd', '6500', '1000', '10.00');
  return b;
}

before(async () => {
  app = await startApp();
  ({ server, page, w, cookie, call } = app);
  // The tax package asks for calculations this book type may not serve; a wrong password is
  // refused on purpose.
  w.allow(404);
  w.allowUrl(/\/export\/verify$/);
  book = await makeBook();
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function openPack() {
  await load(page, server.base, '#/taxpack?year=2024', { book: book.id });
  await page.waitForSelector('#view h2:text-is("🧮 Tax package · 2024")');
  await page.waitForSelector('#view .sections .card');
  await w.idle();
}

async function openDialog() {
  await page.click('#auditPk');
  await page.waitForSelector(M + 'form.auditform');
  await w.idle();
}

const shown = (sel) => page.locator(sel).isVisible();
const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const NATURAL = ['1', '2', '4', '6', '8', '9', '10', '11', '13', '15', '16a', '16b', '17', '18', '20a', '20b', '21', '22', '23', '24a', '24b',
  '25', '26', '27a'].map((l) => 'Schedule C, line ' + l);

// The plan requests the page makes, as their query parameters.
function planQueries() {
  const seen = [];
  page.on('request', (r) => {
    if (/\/audit\/plan\?/.test(r.url())) seen.push(Object.fromEntries(new URL(r.url()).searchParams));
  });
  return seen;
}

test('the button opens the dialog of its year: the modes, the lines in natural order, the preview with the missing receipts', async () => {
  await openPack();
  assert.equal(await page.textContent('#auditPk'), '🗂 IRS audit package (PDF)');
  await openDialog();
  assert.equal(await page.textContent(M + 'h3'), '🗂 IRS audit file package · 2024');
  assert.equal(await page.isChecked(M + 'input[name=mode][value=full]'), true);
  assert.equal(await shown(M + '.custom'), false, 'custom block hidden at first');
  assert.equal(await page.getAttribute(M + 'input[name=from]', 'min'), '2024-01-01');
  assert.equal(await page.getAttribute(M + 'input[name=to]', 'max'), '2024-12-31');

  await page.check(M + 'input[name=mode][value=custom]');
  assert.equal(await shown(M + '.custom'), true);
  assert.deepEqual(await texts(M + '.lines label.check'), NATURAL);
  assert.equal(await page.getAttribute(M + '.lines input[name=line] >> nth=1', 'value'), 'C:2');

  await page.check(M + 'input[name=mode][value=full]');
  assert.equal(await shown(M + '.custom'), false);
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .contains');
  assert.equal(await page.textContent(M + '.preview h4'), 'This package will contain');
  assert.equal(await page.textContent(M + '.preview .counts'), '5 transactions · 2 receipts / files · 1 PDF volume(s)');
  assert.equal(await page.textContent(M + '.preview .warnbox'),
    '2 expenses have no receipt and will be marked “No receipt”. You can add receipts under To-do first.');
  // The group of the account without a tax line carries its name as text.
  // Each line's books total; the return's figure only where a limit or a sign makes it differ.
  assert.deepEqual(await texts(M + '.preview table.groups th'), ['Tax return line', 'Transactions', 'Books total', 'On the return']);
  const rows = await page.$$eval(M + '.preview table.groups tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  // An account on no line never reaches the return: its figure there is nothing, and the lines
  // of the return add to its net profit without it.
  assert.deepEqual(rows, [['Schedule C, line 1', '1', '$2,000.00', ''], ['Schedule C, line 9', '1', '$80.00', ''], ['Schedule C, line 18', '1', '$120.00', ''],
    ['Schedule C, line 24a', '1', '$450.00', ''],
    ['No tax line: 6500 ' + EVIL, '1', '$10.00', '$0.00not on Schedule C: the account has no line of the return']]);
  const nets = await page.$$eval(M + '.preview table.groups tfoot tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  assert.deepEqual(nets, [['Net profit (Schedule C, line 31)', '', '$1,350.00', '$1,350.00']]);
  assert.equal(await page.locator(M + '.preview .parts').count(), 0, 'no trips, assets or home office to add');
  assert.equal(await page.locator(M + 'img').count(), 0);
  assert.match(await page.textContent(M + '.preview .pkgid'),
    /^Package ID [0-9A-F]{12}\. Exporting needs a fresh identity check; each volume’s SHA-256 is recorded in the Log\.$/);
  assert.equal(await page.textContent(M + '.preview .export'), '⬇ Verify & export');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('a book without tax lines offers "—" for the lines; a failing first plan opens no dialog', async () => {
  await openPack();
  await page.route(/\/audit\/plan\?/, (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({ package: 'ABCDEF012345', volumes: 1, entries: 0, receipts: 0, missing: 0, groups: [], custom: false, tax_lines: {} }),
  }));
  try {
    await openDialog();
    await page.check(M + 'input[name=mode][value=custom]');
    assert.equal(await page.textContent(M + '.lines .none'), '—');
    assert.equal(await page.locator(M + 'input[name=line]').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  await page.route(/\/audit\/plan\?/, (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"err.internal"}' }));
  w.allowUrl(/\/audit\/plan\?/);
  try {
    await clearToasts(page);
    await page.click('#auditPk');
    await page.waitForSelector('.toast.bad');
    assert.equal(await page.locator('.modal').count(), 0);
    assert.equal(await page.isDisabled('#auditPk'), false, 'the button works again');
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
});

test('switching back to the whole year empties the preview and drops the custom fields from the next plan', async () => {
  await openPack();
  const seen = planQueries();
  await openDialog();
  await page.check(M + 'input[name=mode][value=custom]');
  await page.fill(M + 'input[name=request]', 'IDR 7');
  await page.fill(M + 'input[name=payee]', 'STAPLES');
  await page.fill(M + 'input[name=from]', '2024-02-01');
  await page.check(M + 'input[name=line][value="C:18"]');
  await page.check(M + 'input[name=line][value="C:9"]');
  await page.fill(M + 'input[name=taxpayer]', 'EIN ending 1234');
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .contains');
  assert.deepEqual(seen.at(-1), { year: '2024', taxpayer: 'EIN ending 1234', request: 'IDR 7', from: '2024-02-01', payee: 'STAPLES', lines: 'C:9,C:18' });
  assert.equal(await page.textContent(M + '.preview .counts'), '1 transactions · 1 receipts / files · 1 PDF volume(s)');
  assert.equal(await page.locator(M + '.preview .warnbox').count(), 0, 'nothing missing in this selection');

  await page.check(M + 'input[name=mode][value=full]');
  assert.equal(await page.locator(M + '.preview > *').count(), 0, 'preview emptied');
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .contains');
  assert.deepEqual(seen.at(-1), { year: '2024', taxpayer: 'EIN ending 1234' });
  assert.equal(await page.textContent(M + '.preview .counts'), '5 transactions · 2 receipts / files · 1 PDF volume(s)');
  await page.keyboard.press('Escape');
});

// Every download of the page while fn runs (waiting for the expected number), by file name, with
// the files' bytes.
async function downloads(expect, fn) {
  const got = [];
  let enough;
  const arrived = new Promise((r) => { enough = r; });
  const on = (d) => {
    got.push(d);
    if (got.length >= expect) enough();
  };
  page.on('download', on);
  let guard;
  try {
    await fn();
    // A download is announced a moment after the page starts it; the limit only keeps a missing
    // one from hanging the test.
    if (got.length < expect) {
      await Promise.race([arrived, new Promise((r) => { guard = setTimeout(r, 60000); })]);
    }
    await w.idle();
  } finally {
    clearTimeout(guard);
    page.off('download', on);
  }
  return Promise.all(got.map(async (d) => ({ name: d.suggestedFilename(), bytes: readFileSync(await d.path()) })));
}

// The audit-package requests of the page, as their query parameters.
function pdfQueries() {
  const seen = [];
  page.on('request', (r) => {
    if (/\/audit\/pdf\?/.test(r.url())) seen.push(Object.fromEntries(new URL(r.url()).searchParams));
  });
  return seen;
}

test('"Verify & export": a wrong password stays in its dialog; the right one saves the volume and the ledger, logged in order', async () => {
  await openPack();
  const pdfs = pdfQueries();
  await openDialog();
  await page.check(M + 'input[name=excel]');
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .export');
  await clearToasts(page);
  const files = await downloads(2, async () => {
    await page.click(M + '.preview .export');
    await page.waitForSelector(M + 'form.verifyexp');
    assert.equal(await page.textContent(M + '.what'), 'IRS audit package 2024');
    await page.fill(M + 'form.verifyexp input[name=password]', 'not the password');
    await page.click(M + 'form.verifyexp button[type=submit]');
    await page.waitForSelector(M + 'form.verifyexp .err:text-is("Wrong password or recovery code")');
    await w.idle();
    assert.equal(pdfs.length, 0, 'nothing asked for');
    await page.fill(M + 'form.verifyexp input[name=password]', PASSWORD);
    await page.click(M + 'form.verifyexp button[type=submit]');
    await page.waitForSelector('.toast:text-is("Exported and logged")');
    await w.idle();
  });
  assert.deepEqual(files.map((f) => f.name), ['IRS-Audit-Package-2024-vol1-of-1.pdf', 'General-Ledger-2024.csv']);
  assert.equal(files[0].bytes.subarray(0, 5).toString(), '%PDF-');
  const csv = files[1].bytes.toString('utf8').replace(/^\uFEFF/, '').split(/\r?\n/);
  assert.match(csv[0], /^"?date"?,"?entry_id"?,/);
  assert.ok(csv.some((l) => l.includes('Staples')));
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(pdfs.length, 1);
  assert.deepEqual(Object.keys(pdfs[0]).sort(), ['taxpayer', 'ticket', 'vol', 'year'], 'every key of the query, the empty taxpayer too');
  assert.equal(pdfs[0].taxpayer, '');

  // The log, newest first: the volume follows the password check.
  await visit(page, server.base + '/#/log');
  await page.waitForSelector('#view table.log');
  const log = await page.$$eval('#view table.log tbody tr', (trs) => trs.map((tr) => [tr.dataset.action, tr.cells[1].textContent, tr.cells[2].textContent]));
  const at = log.findIndex((r) => r[0] === 'audit:export');
  assert.ok(at > 0);
  assert.deepEqual(log[at], ['audit:export', 'Export', 'IRS audit package 2024 · password']);
  assert.equal(log[at - 1][0], 'audit:audit_pack');
  assert.equal(log[at - 1][1], 'IRS audit package exported');
  assert.match(log[at - 1][2], /^2024 · vol 1\/1 · package [0-9A-F]{12} · sha256 [0-9a-f]{64} · \d+ KB$/);
});

test('a custom export sends every key, empty ones too, and logs its request number; no ledger unless asked', async () => {
  await openPack();
  const pdfs = pdfQueries();
  await openDialog();
  await page.check(M + 'input[name=mode][value=custom]');
  await page.fill(M + 'input[name=request]', 'IDR 7');
  await page.check(M + 'input[name=line][value="C:24a"]');
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .warnbox');
  await clearToasts(page);
  const files = await downloads(1, async () => {
    await page.click(M + '.preview .export');
    await page.waitForSelector(M + 'form.verifyexp');
    assert.equal(await page.textContent(M + '.what'), 'IRS audit package 2024 · IDR 7');
    await page.fill(M + 'form.verifyexp input[name=password]', PASSWORD);
    await page.click(M + 'form.verifyexp button[type=submit]');
    await page.waitForSelector('.toast:text-is("Exported and logged")');
    await w.idle();
  });
  assert.deepEqual(files.map((f) => f.name), ['IRS-Audit-Package-2024-vol1-of-1.pdf']);
  const { ticket, ...rest } = pdfs[0];
  assert.match(ticket, /^[0-9a-f]{32}$/);
  assert.deepEqual(rest, { year: '2024', taxpayer: '', request: 'IDR 7', from: '', to: '', payee: '', lines: 'C:24a', vol: '1' });
  const { items } = await call('GET', book.p('/log?limit=5'));
  assert.equal(items[0].action, 'audit:audit_pack');
  assert.match(items[0].detail, / · custom · IDR 7$/);
  assert.equal(items[1].detail, 'IRS audit package 2024 · IDR 7 · password');
});

test('three volumes: one password check for all, named one by one; a failing volume stops with a notice', async () => {
  await openPack();
  const pdfs = [];
  // The plan says three volumes; the second volume is served, the third fails.
  await page.route(/\/audit\/plan\?/, (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({ package: 'ABCDEF012345', volumes: 3, entries: 40, receipts: 90, missing: 0,
      groups: [{ label: 'Schedule C, line 18', count: 40, total: '12,345.00' },
        { label: 'Schedule C, line 24b', count: 2, total: '64.40', return: '32.20', limits: ['meals 50% deductible'] }],
      custom: false, tax_lines: { 'C:18': 'Schedule C, line 18' } }),
  }));
  await page.route(/\/audit\/pdf\?/, (route) => {
    const q = Object.fromEntries(new URL(route.request().url()).searchParams);
    pdfs.push(q);
    if (q.vol === '3') return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"err.internal"}' });
    return route.fulfill({ status: 200, contentType: 'application/pdf', body: '%PDF-1.7 vol ' + q.vol,
      headers: { 'Content-Disposition': 'attachment; filename="IRS-Audit-Package-2024-vol' + q.vol + '-of-3.pdf"' } });
  });
  w.allowUrl(/\/audit\/pdf\?/);
  try {
    await openDialog();
    await page.check(M + 'input[name=excel]');
    await page.click(M + 'form.auditform button[type=submit]');
    await page.waitForSelector(M + '.preview .export');
    assert.equal(await page.textContent(M + '.preview .counts'), '40 transactions · 90 receipts / files · 3 PDF volume(s)');
    assert.deepEqual(await texts(M + '.preview table.groups td'), ['Schedule C, line 18', '40', '$12,345.00', '',
      'Schedule C, line 24b', '2', '$64.40', '$32.20meals 50% deductible']);
    await clearToasts(page);
    const files = await downloads(2, async () => {
      await page.click(M + '.preview .export');
      await page.waitForSelector(M + 'form.verifyexp');
      assert.equal(await page.textContent(M + '.what'), 'IRS audit package 2024 · 3 volumes');
      await page.fill(M + 'form.verifyexp input[name=password]', PASSWORD);
      await page.click(M + 'form.verifyexp button[type=submit]');
      await page.waitForSelector('.toast.bad:text-is("Export failed · Something went wrong. Please try again.")');
      await w.idle();
    });
    assert.deepEqual(files.map((f) => [f.name, f.bytes.toString()]), [
      ['IRS-Audit-Package-2024-vol1-of-3.pdf', '%PDF-1.7 vol 1'], ['IRS-Audit-Package-2024-vol2-of-3.pdf', '%PDF-1.7 vol 2']]);
    assert.deepEqual(pdfs.map((q) => q.vol), ['1', '2', '3']);
    assert.equal(new Set(pdfs.map((q) => q.ticket)).size, 1, 'one ticket for every volume');
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
});

test('at 390 pixels, by keyboard: open, switch the mode with the arrows, preview and export (screenshot)', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await openPack();
    await page.focus('#auditPk');
    await page.keyboard.press('Enter');
    await page.waitForSelector(M + 'form.auditform');
    await w.idle();
    await focusOn(page, M + 'input[name=mode][value=full]');
    await page.keyboard.press('ArrowDown');
    assert.equal(await shown(M + '.custom'), true);
    await page.keyboard.press('ArrowUp');
    assert.equal(await shown(M + '.custom'), false);
    // Taxpayer, the ledger box, then the preview button.
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.matches('form.auditform button[type=submit]')), true);
    await page.keyboard.press('Enter');
    await page.waitForSelector(M + '.preview .export');
    await w.idle();
    for (let i = 0; i < 3 && !(await page.evaluate(() => document.activeElement.matches('.preview .export'))); i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.matches('.preview .export')), true);
    await page.screenshot({ path: join(ARTIFACTS, 'auditpack-390.png') });
    const wide = await page.evaluate(() => Math.max(document.documentElement.scrollWidth, document.querySelector('.modal').scrollWidth));
    assert.ok(wide <= 390, 'the dialog is ' + wide + ' pixels wide');

    await clearToasts(page);
    const files = await downloads(1, async () => {
      await page.keyboard.press('Enter');
      await page.waitForSelector(M + 'form.verifyexp');
      await focusOn(page, M + 'form.verifyexp input[name=password]');
      await page.keyboard.type(PASSWORD);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.toast:text-is("Exported and logged")');
      await w.idle();
    });
    assert.deepEqual(files.map((f) => f.name), ['IRS-Audit-Package-2024-vol1-of-1.pdf']);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

// A file under the data directory by its name, wherever it lies.
function findFile(dir, name) {
  for (const e of readdirSync(dir)) {
    const p = join(dir, e);
    if (statSync(p).isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (e === name) {
      return p;
    }
  }
  return '';
}

// A photographer's 2025: a shoot, a lunch whose photo is damaged, a motel whose receipt file was
// lost, one business trip not yet posted, and a 200 sq ft home office that no account carries.
async function photographer() {
  const id = (await call('POST', '/api/books', { name: 'Lee Photo', type: 'sole_prop', country: 'US' })).id;
  const b = { id, p: (rest) => '/api/books/' + id + rest };
  const acc = {};
  for (const a of (await call('GET', b.p(''))).accounts) acc[a.code] = a.id;
  const post = async (date, payee, dr, cr, amount) => (await call('POST', b.p('/entries'), {
    date, payee, memo: '', lines: [{ account: acc[dr], debit: amount }, { account: acc[cr], credit: amount }],
  })).id;
  const attach = async (entry, bytes, mime, filename) => {
    const up = await upload(b, bytes, mime);
    await call('PUT', b.p('/rec/attach/new'), { entry, blob: up.blob, mime, filename, size: bytes.length });
    return up.blob;
  };
  await post('2025-01-20', 'Lee family', '1000', '4000', '5000.00');
  // A JPEG cut off in its first segment: the start of a photo, nothing of the picture.
  const cut = Buffer.from('ffd8ffe000104a46494600010100000100010000ffdb004300080606070605', 'hex');
  await attach(await post('2025-07-08', 'Taqueria', '6140', '2000', '42.00'), cut, 'image/jpeg', EVIL + '.jpg');
  const lost = await attach(await post('2025-07-09', 'Lakeview Motel', '6130', '2000', '180.00'), PNG, 'image/png', 'motel.png');
  rmSync(findFile(server.data, lost + '.bin'));
  await call('PUT', b.p('/rec/vehicle/car1'), { name: 'Subaru', method: 'standard', active: true });
  await call('PUT', b.p('/rec/trip/t1'), { date: '2025-03-15', vehicle: 'car1', purpose: 'business', note: 'Chen wedding',
    from: 'Home', to: 'Chapel', miles: 50, round_trip: false });
  await call('PUT', b.p('/rec/bizsettings/main'), { home_office_sqft: 200 });
  return b;
}

test('the lines include the home office; the preview names the files that cannot be read and the postings missing', async () => {
  const lee = await photographer();
  await load(page, server.base, '#/taxpack?year=2025', { book: lee.id });
  await page.waitForSelector('#view h2:text-is("🧮 Tax package · 2025")');
  await page.waitForSelector('#view .sections .card');
  await w.idle();
  await openDialog();
  await page.check(M + 'input[name=mode][value=custom]');
  // Line 30 is offered though no account carries it: the return fills it from the settings.
  assert.deepEqual(await texts(M + '.lines label.check'), [...NATURAL, 'Schedule C, line 30']);

  // Lines 24b and 30: their figures on the return and the home office's statement.
  await page.check(M + 'input[name=line][value="C:24b"]');
  await page.check(M + 'input[name=line][value="C:30"]');
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .contains');
  const rows = await page.$$eval(M + '.preview table.groups tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  // $42.00 of meals at 50 % (sec. 274(n)); 200 sq ft at $5 (Rev. Proc. 2013-13).
  assert.deepEqual(rows, [['Schedule C, line 24b', '1', '$42.00', '$21.00meals 50% deductible'],
    ['Schedule C, line 30', '0', '$0.00', '$1,000.00home office, simplified method: 200 sq ft at $5']]);
  assert.equal(await page.textContent(M + '.preview .parts'), 'Also included: home office statement (area, method, rate, the 300 sq ft cap)');
  assert.equal(await page.locator(M + '.preview tfoot').count(), 0, 'part of a return adds to no net');

  // The whole year: two files cannot be read and are not counted; the mileage is not posted yet.
  await page.check(M + 'input[name=mode][value=full]');
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .contains');
  assert.equal(await page.textContent(M + '.preview .counts'), '3 transactions · 0 receipts / files · 1 PDF volume(s)');
  assert.equal(await page.textContent(M + '.preview .unreadable p'),
    '2 files cannot be read (missing or damaged); they are not counted as receipts and the package lists them as missing support:');
  assert.deepEqual(await texts(M + '.preview .unreadable li'),
    ['motel.png · file missing · 2025-07-09 · Lakeview Motel', EVIL + '.jpg · file damaged · 2025-07-08 · Taqueria']);
  assert.equal(await page.locator(M + 'img').count(), 0, 'a file name is text');
  assert.equal(await page.textContent(M + '.preview .missing'),
    '2 expenses have no receipt and will be marked “No receipt”. You can add receipts under To-do first.');
  // 50 business miles at 70 cents (Notice 2025-5): $35.00, on line 9 before it is posted.
  assert.equal(await page.textContent(M + '.preview .unposted'),
    'Year-end postings are not in the books yet: standard mileage $35.00. The figures on the return include them, worked out as the return works them; ' +
    'post them on the Depreciation and Mileage pages so the books tie to the return.');
  assert.equal(await page.textContent(M + '.preview .parts'),
    'Also included: mileage log (with the rate and the deduction); home office statement (area, method, rate, the 300 sq ft cap)');
  // $5,000.00 less $42.00 at half, $180.00, $35.00 of mileage and the home office's $1,000.00.
  const nets = await page.$$eval(M + '.preview table.groups tfoot tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  assert.deepEqual(nets, [['Net profit (Schedule C, line 31)', '', '$4,778.00', '$3,764.00']]);

  // In Chinese the same notices, the file names as they are.
  await call('PUT', '/api/settings', { lang: 'zh-Hans' });
  await page.reload();
  await page.waitForSelector('#auditPk');
  await w.idle();
  await openDialog();
  await page.click(M + 'form.auditform button[type=submit]');
  await page.waitForSelector(M + '.preview .unreadable');
  assert.equal(await page.textContent(M + '.preview .unreadable p'), '2 个文件读不出来（找不到或损坏），不算票据，包里会列为缺少的凭证：');
  assert.deepEqual(await texts(M + '.preview .unreadable li'),
    ['motel.png · 文件找不到 · 2025-07-09 · Lakeview Motel', EVIL + '.jpg · 文件损坏 · 2025-07-08 · Taqueria']);
  assert.match(await page.textContent(M + '.preview .unposted'), /^年底的分录还没记：标准里程 \$35\.00。/);

  // At 390 pixels the notices wrap inside the dialog (screenshot).
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await w.idle();
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'auditpack-unreadable-390.png') });
    const wide = await page.evaluate(() => Math.max(document.documentElement.scrollWidth, document.querySelector('.modal').scrollWidth));
    assert.ok(wide <= 390, 'the dialog is ' + wide + ' pixels wide');
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
    await call('PUT', '/api/settings', { lang: 'en' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  }
});

test('no console error and no policy violation on the audit package', () => {
  assert.deepEqual(w.problems, []);
});
