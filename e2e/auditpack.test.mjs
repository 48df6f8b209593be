// The IRS audit package of the tax package page: the button, the dialog with its whole-year and
// examiner's choices, the preview, and the export behind the password check (volumes, the general
// ledger, the activity log, a wrong password, a failing volume), data shown as text, keyboard use
// and the narrow layout (screenshot under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, visit, load, focusOn, PASSWORD } from './lib/harness.mjs';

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
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': mime, Cookie: 'qv_s=' + cookie }, body: bytes,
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
  assert.deepEqual(rows, [['Schedule C, line 1', '1', '$2,000.00', ''], ['Schedule C, line 9', '1', '$80.00', ''], ['Schedule C, line 18', '1', '$120.00', ''],
    ['Schedule C, line 24a', '1', '$450.00', ''], ['No tax line: 6500 ' + EVIL, '1', '$10.00', '']]);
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

test('no console error and no policy violation on the audit package', () => {
  assert.deepEqual(w.problems, []);
});
