// The statement import and review page: how statement files are prepared and typed for upload
// (GB18030 wallet exports, Latin-1 bank files, OFX), the pasted language-model reply, the preview
// and import, the account filter, the mapping grid of the user's own sheets, the review list with
// its category change and "Accept all suggestions", the uncategorized tab, money accounts, and
// statement texts and file names shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startApp, clearToasts, drawn, load, signedIn, modelStandIn } from './lib/harness.mjs';

let app;
let server;
let browser;
let page;
let w;
let cookie;
let call;
let makeBook;
// Every request the page sent other than GET: address, headers and body.
const sent = [];


// A book with one bank account; returns both ids.
async function bookWithAccount(name, country = 'US') {
  const b = await makeBook(name, 'personal', country);
  await call('POST', '/api/books/' + b + '/act/money_account_add', { kind: 'bank', name: 'Checking', last4: '1234', opening: '0', date: '2024-01-01' });
  const accts = await call('GET', '/api/books/' + b + '/calc/bank_accounts');
  return { b, acct: accts.accounts[0].id };
}

// Imports a statement through the API (committed).
async function importCsv(b, acct, filename, text) {
  const r = await fetch(server.base + '/api/books/' + b + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'text/csv', ...signedIn(cookie) }, body: text,
  });
  const up = await r.json();
  if (!r.ok) throw new Error('upload: ' + JSON.stringify(up));
  return call('POST', '/api/books/' + b + '/act/bank_import', {
    account: acct, blob: up.blob, filename, mime: 'text/csv', ai_text: '', use_ai: false, flip: false, dry_run: false,
  });
}

// The bytes the server stored under an uploaded file's id (the browser does not hand file bodies
// of requests to the test).
async function stored(b, blob) {
  const r = await fetch(server.base + '/api/books/' + b + '/blobs/' + blob + '?mime=application/octet-stream', { headers: { ...signedIn(cookie) } });
  if (!r.ok) throw new Error('blob: ' + r.status);
  return Buffer.from(await r.arrayBuffer());
}
const uploads = () => sent.filter((s) => /\/blobs$/.test(s.url));
const acts = (name) => sent.filter((s) => s.url.endsWith('/act/' + name)).map((s) => JSON.parse(s.body.toString('utf8')));

const model = modelStandIn();

before(async () => {
  process.env.QV_GEMINI_BASE = 'http://127.0.0.1:' + await model.start();
  app = await startApp();
  ({ server, browser, page, w, cookie, call, makeBook } = app);
  page.on('request', (r) => {
    if (r.method() !== 'GET' && r.url().includes('/api/')) sent.push({ url: r.url(), headers: r.headers(), body: r.postDataBuffer() || Buffer.alloc(0) });
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(async () => {
  await app?.stop();
  model.close();
});

async function open(book, sel = '#view .banktabs') {
  await load(page, server.base, '#/bank', { book });
  await page.waitForSelector(sel);
  await w.idle();
  sent.length = 0;
}

async function importDialog(acct) {
  await page.click('#view .imp');
  await page.waitForSelector('.modal form.bankimp');
  if (acct) await page.selectOption('.modal select[name=account]', acct);
}

async function preview() {
  await page.click('.modal form.bankimp button[type=submit]');
  await w.idle();
}

test('an Alipay export in GB18030 goes up as UTF-8 and imports into the review tab filtered to its account', async () => {
  const { b, acct } = await bookWithAccount('Wallet');
  await open(b);
  const text = readFileSync(new URL('../internal/modules/bank/testdata/alipay.csv', import.meta.url), 'utf8');
  const gb = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], { input: text });
  assert.notDeepEqual(gb, Buffer.from(text, 'utf8'));
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'alipay.csv', mimeType: 'text/csv', buffer: gb });
  await preview();
  await page.waitForSelector('.modal .pvsum');
  assert.equal(uploads().length, 1);
  assert.equal(uploads()[0].headers['x-mime'], 'text/csv');
  const pv = acts('bank_import')[0];
  assert.equal((await stored(b, pv.blob)).toString('utf8'), text);
  assert.equal(pv.dry_run, true);
  assert.equal(pv.filename, 'alipay.csv');
  assert.equal(pv.mime, 'text/csv');
  const go = page.locator('.modal .go');
  assert.equal(await go.isEnabled(), true);
  const label = await go.textContent();
  const n = Number(/Import (\d+) new/.exec(label)[1]);
  assert.ok(n >= 2, label);

  await clearToasts(page);
  await Promise.all([page.waitForSelector(`.toast:text-is("Imported ${n} new transactions (0 imported before) — review each transaction")`), go.click()]);
  await page.waitForSelector('.modal', { state: 'detached' });
  await w.idle();
  const commit = acts('bank_import')[1];
  assert.equal(commit.dry_run, false);
  assert.equal(commit.blob, pv.blob);
  assert.equal(await page.getAttribute('#view .banktabs .on', 'data-tab'), 'new');
  assert.equal(await page.getAttribute('#view .acard.on', 'data-id'), acct);
  assert.equal(await page.locator('#view table.review tbody tr').count(), n);
  assert.match(await page.textContent('#view table.review'), /小面馆/);

  // Pressing the chosen card again clears the filter.
  await drawn(page, () => page.click('#view .acard.on'));
  await w.idle();
  assert.equal(await page.locator('#view .acard.on').count(), 0);
  assert.equal(await page.getAttribute('#view .acard', 'aria-pressed'), 'false');
});

test('a Latin-1 bank file goes up byte for byte; an OFX goes as octet-stream; nothing new keeps the import disabled', async () => {
  const { b, acct } = await bookWithAccount('Bank');
  await open(b);
  const latin = Buffer.from('Date,Description,Amount\n03/05/2024,Müller GmbH,-4.50\n03/06/2024,François,10.00\n', 'latin1');
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'bank.CSV', mimeType: 'text/csv', buffer: latin });
  await preview();
  await page.waitForSelector('.modal .pvsum');
  assert.deepEqual(await stored(b, acts('bank_import')[0].blob), latin);
  assert.equal(uploads()[0].headers['x-mime'], 'text/csv');
  assert.match(await page.textContent('.modal .pvrows'), /Müller GmbH/);

  const ofx = readFileSync(new URL('../internal/modules/bank/testdata/bank.ofx', import.meta.url));
  await page.setInputFiles('.modal input[name=file]', { name: 'march.ofx', mimeType: 'application/x-ofx', buffer: ofx });
  await preview();
  await page.waitForSelector('.modal .pvsum');
  assert.equal(uploads()[1].headers['x-mime'], 'application/octet-stream');
  assert.deepEqual(await stored(b, acts('bank_import')[1].blob), ofx);
  assert.equal(acts('bank_import')[1].mime, 'application/octet-stream');
  await page.click('.modal .go');
  await page.waitForSelector('.modal', { state: 'detached' });
  await w.idle();

  // The same file again: every row is a duplicate.
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'march.ofx', mimeType: 'application/x-ofx', buffer: ofx });
  await preview();
  await page.waitForSelector('.modal .pvsum');
  // Rows imported before are named so, apart from the new rows that may be duplicates.
  assert.match(await page.textContent('.modal .pvsum'), /(\d+) found, 0 new, \1 imported before/);
  assert.equal(await page.locator('.modal .go').isDisabled(), true);
  assert.ok(await page.locator('.modal .pvrows tr.dup').count() >= 1);
  await page.click('.modal .x');
});

test('a pasted reply wins over the chosen file: nothing is uploaded and no mapping grid shows', async () => {
  const { b, acct } = await bookWithAccount('Reply');
  await open(b);
  const reply = JSON.stringify({
    period_start: '2024-04-01', period_end: '2024-04-30',
    transactions: [{ date: '2024-04-02', description: 'Reply Shop', amount: '-7.00' }],
  });
  await importDialog(acct);
  // Without a file or a reply the dialog says what to do.
  await preview();
  assert.equal(await page.textContent('.modal .err'), 'Choose a file or paste the Gemini reply');
  assert.equal(sent.length, 0);

  await page.setInputFiles('.modal input[name=file]', { name: 'june.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') });
  await page.check('.modal input[name=mine]');
  await page.click('.modal details.pdfsec summary');
  assert.equal(await page.inputValue('.modal textarea.prompt'), (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).prompt);
  await page.fill('.modal textarea[name=ai_text]', '  ' + reply + '\n');
  await preview();
  await page.waitForSelector('.modal .pvsum');
  assert.equal(uploads().length, 0);
  assert.equal(await page.locator('.modal .mapgrid').count(), 0);
  const req = acts('bank_import')[0];
  assert.equal(req.ai_text, reply);
  assert.equal(req.filename, 'june.pdf');
  assert.equal(req.blob, '');
  assert.match(await page.textContent('.modal .pvrows'), /Reply Shop/);

  // Only a reply: the file name stands in.
  await page.setInputFiles('.modal input[name=file]', []);
  await preview();
  await page.waitForSelector('.modal .pvsum');
  assert.equal(acts('bank_import')[1].filename, 'gemini.json');
  assert.equal(await page.locator('.modal .mapgrid').count(), 0);
  await page.click('.modal .x');
});

// Two months of a checking account as a model reads the PDF: 15 lines (money in 10,538.91, out
// 4,498.68, closing 8,490.23), amounts as banks print them, and one line that does not read.
function statementReply({ rent = -1500, interest = true } = {}) {
  const t = [
    ['2025-03-01', 'Payroll ACME', 4200], ['2025-03-02', 'Rent', rent], ['2025-03-03', 'Check #2211', '1,650.00-'],
    ['2025-03-05', 'Electric', '\u2212132.88'], ['2025-03-07', 'Grocery', -210.40], ['2025-03-09', 'Gas', -58.20],
    ['2025-03-12', 'Phone', -85], ['2025-03-14', 'Insurance', -312], ['2025-03-15', 'Payroll ACME', 4200],
    ['2025-03-18', 'Restaurant <b>', -96.35], ['2025-03-20', 'Client payment #1043', 2137.98], ['2025-03-22', 'Pharmacy', -44.10],
    ['2025-04-25', 'Internet', -70], ['2025-04-28', 'Hardware store', '(339.75)'],
  ];
  if (interest) t.push(['2025-04-30', 'Interest paid', 0.93]);
  t.push(['2025-04-30', 'Transfer <img src=x>', 'see page 2']);
  return 'Here you go:\n```json\n' + JSON.stringify({
    account_type: 'bank', period_start: '2025-03-01', period_end: '2025-04-30', opening_balance: 2450, closing_balance: 8490.23,
    transactions: t.map(([date, description, amount]) => ({ date, description, amount })),
  }) + '\n```';
}

test('a PDF statement read by the model: the import takes the rows previewed, with one request, and names what it could not read', async () => {
  const { b, acct } = await bookWithAccount('Model');
  const key = 'AIzaSy-e2e-key-0123456789-WXYZ';
  await call('PUT', '/api/books/' + b + '/rec/scansettings/main', { engine: 'auto', provider: 'gemini', model: '', key, clear_key: false });
  await open(b);
  model.seen.length = 0;
  model.status = 200;
  model.reply = statementReply();
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'march.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\nstatement\n%%EOF\n') });
  await page.click('.modal details.pdfsec summary');
  await page.check('.modal input[name=use_ai]');
  await preview();
  await page.waitForSelector('.modal .pvsum');
  const sum = await page.textContent('.modal .pvsum');
  assert.match(sum, /15 found, 15 new/);
  assert.match(sum, /Money in \$10,538\.91 · Money out \$4,498\.68 · Closing balance \$8,490\.23/);
  assert.doesNotMatch(sum, /does not give the closing balance/);
  // The line the reader could not use is named as the model wrote it, as text.
  assert.deepEqual(await page.$$eval('.modal .skipped .skiplines li', (ls) => ls.map((l) => l.textContent)),
    ['2025-04-30 · Transfer <img src=x> · see page 2']);
  assert.equal(await page.locator('.modal .skipped img').count(), 0);
  assert.equal(model.seen.length, 1);
  // The key goes in its own header only.
  assert.equal(model.seen[0].headers['x-goog-api-key'], key);
  assert.ok(!model.seen[0].body.includes(key));
  assert.ok(!model.seen[0].url.includes(key));
  const pv = acts('bank_import')[0];
  assert.equal(pv.dry_run, true);

  // The model would read it otherwise now: the import does not ask it.
  model.reply = statementReply({ rent: -1560, interest: false });
  await clearToasts(page);
  await Promise.all([
    page.waitForSelector('.toast:text-is("Imported 15 new transactions (0 imported before) — review each transaction")'),
    page.click('.modal .go'),
  ]);
  const commit = acts('bank_import')[1];
  assert.equal(commit.dry_run, false);
  assert.match(commit.reading, /^[0-9a-f]{32}$/);
  assert.equal(model.seen.length, 1);
  await w.idle();
  assert.equal(await page.locator('#view table.review tbody tr').count(), 15);
  const review = await page.textContent('#view table.review');
  assert.match(review, /1,500\.00/);
  assert.doesNotMatch(review, /1,560\.00/);
  assert.match(review, /Interest paid/);

  // A refusal of the model is named, with what the service said (the key masked). The refused
  // request is this book's alone.
  w.allowUrl(new RegExp('/api/books/' + b + '/act/bank_import$'));
  model.status = 401;
  model.reply = 'API key ' + key + ' not valid';
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'april.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\napril\n%%EOF\n') });
  await page.click('.modal details.pdfsec summary');
  await page.check('.modal input[name=use_ai]');
  await preview();
  await page.waitForSelector('.modal .err:not([hidden])');
  const err = await page.textContent('.modal .err');
  assert.match(err, /^The language model refused the request \(wrong key\?\) \(HTTP 401: /);
  assert.ok(!err.includes(key), err);
  await page.click('.modal .x');
  model.status = 200;
});

test('the mapping grid: one amount column clears money out and in, and a header row choice redraws it', async () => {
  const { b, acct } = await bookWithAccount('Sheet');
  await open(b);
  const sheet = 'My spending\nDate,Payee,Withdrawal,Deposit\n2024-03-01,Shop,12.00,\n2024-03-02,Salary,,100.00\n';
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'mine.csv', mimeType: 'text/csv', buffer: Buffer.from(sheet) });
  await page.check('.modal input[name=mine]');
  await preview();
  await page.waitForSelector('.modal table.mapgrid');
  assert.equal(acts('bank_import').length, 0);
  const purposes = () => page.$$eval('.modal select.purp', (ss) => ss.map((s) => s.value));
  assert.deepEqual(await purposes(), ['date', 'payee', 'out', 'in']);
  assert.equal(await page.inputValue('.modal select.hdr'), '1');
  assert.equal(await page.textContent('.modal tr.hdrrow td'), 'Date');

  await page.selectOption('.modal select.purp[data-col="2"]', 'amount');
  assert.deepEqual(await purposes(), ['date', 'payee', 'amount', '']);
  await page.selectOption('.modal select.purp[data-col="3"]', 'in');
  assert.deepEqual(await purposes(), ['date', 'payee', '', 'in']);
  await page.selectOption('.modal select.purp[data-col="3"]', 'date');
  assert.deepEqual(await purposes(), ['', 'payee', '', 'date']);
  await page.selectOption('.modal select.purp[data-col="0"]', 'date');
  await page.selectOption('.modal select.purp[data-col="2"]', 'amount');
  assert.deepEqual(await purposes(), ['date', 'payee', 'amount', '']);

  await page.selectOption('.modal select.hdr', '-1');
  assert.equal(await page.locator('.modal tr.hdrrow').count(), 0);
  assert.equal(await page.locator('.modal tr.above').count(), 0);
  await page.selectOption('.modal select.hdr', '2');
  assert.equal(await page.textContent('.modal tr.hdrrow td'), '2024-03-01');
  assert.equal(await page.locator('.modal tr.above').count(), 2);
  // The purposes survive the redraw.
  assert.deepEqual(await purposes(), ['date', 'payee', 'amount', '']);
  await page.selectOption('.modal select.hdr', '1');

  await page.click('.modal .mapgo');
  await w.idle();
  await page.waitForSelector('.modal .pvsum');
  const req = acts('bank_import')[0];
  assert.deepEqual(req.mapping, { header_row: 1, sign: 'in_positive', date_order: 'auto', date: 0, payee: 1, amount: 2, out: -1, in: -1, memo: -1, category: -1 });
  assert.equal(req.dry_run, true);
  assert.equal(await page.locator('.modal table.mapgrid').count(), 1);
  await page.click('.modal .x');
});

test('the review list: a category change keeps the payee, and "Accept all suggestions" sends the 40 rows at once', async () => {
  const { b, acct } = await bookWithAccount('Review');
  const rows = ['Date,Description,Amount'];
  for (let i = 1; i <= 39; i++) rows.push('2024-05-' + String((i % 28) + 1).padStart(2, '0') + ',Store ' + i + ',-' + i + '.25');
  rows.push('2024-05-30,<img src=x onerror=alert(1)>,-99.00');
  await importCsv(b, acct, '<b>may</b>.csv', rows.join('\n') + '\n');
  await open(b, '#view table.review');
  assert.equal(await page.locator('#view table.review tbody tr').count(), 40);
  assert.match(await page.textContent('#view .banktabs [data-tab=new]'), /\(40\)/);
  // Statement texts are text, never markup.
  assert.equal(await page.locator('#view img').count(), 0);
  assert.match(await page.textContent('#view table.review'), /<img src=x onerror=alert\(1\)>/);

  const before = (await call('GET', '/api/books/' + b + '/calc/bank_list?status=new')).txns;
  const first = before[0];
  // A row shows its category on a button; opened, its list offers the whole chart.
  assert.equal(await page.locator('#view table.review select.cat').count(), 0);
  await page.click('#view table.review tbody tr >> nth=0 >> .catpick');
  await page.waitForSelector('#view table.review tbody tr >> nth=0 >> .ss-list .opt');
  await page.keyboard.press('Escape');
  const expense = await page.$eval('#view table.review tbody tr select.cat', (s) => {
    const o = Array.from(s.options).find((x) => x.parentElement.label === 'Expense' || x.parentElement.label === 'Expenses');
    return o.value;
  });
  const done = page.waitForResponse((r) => r.url().endsWith('/act/bank_update'));
  await page.$eval('#view table.review tbody tr select.cat', (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, expense);
  await done;
  assert.deepEqual(acts('bank_update'), [{ id: first.id, category: expense, payee: '', class: '' }]);
  const after = (await call('GET', '/api/books/' + b + '/calc/bank_list?status=new')).txns.find((t) => t.id === first.id);
  assert.equal(after.payee, first.payee);
  assert.equal(after.sug_category, expense);
  assert.equal(after.sug_source, 'manual');

  await page.click('#view .bulk');
  await page.waitForSelector('#view .bulkres');
  await w.idle();
  const bulk = acts('bank_bulk');
  assert.equal(bulk.length, 1);
  assert.equal(bulk[0].ids.length, 40);
  assert.equal(new Set(bulk[0].ids).size, 40);
  assert.equal(bulk[0].uncategorized, false);
  assert.equal(await page.textContent('#view .bulkres'), 'Matched 0, posted 1, uncategorized 0, skipped 39: 39 without a category ' +
    '(choose one, or tick “Post unclassified ones to Uncategorized” above)');
  assert.equal(await page.locator('#view table.review tbody tr').count(), 39);

  // The statement's file name is text too.
  await drawn(page, () => page.click('#view .banktabs [data-tab=statements]'));
  await page.waitForSelector('#view table.stmts');
  await w.idle();
  assert.match(await page.textContent('#view table.stmts'), /<b>may<\/b>\.csv/);
  assert.equal(await page.locator('#view table.stmts b').count(), 0);

  // The posted one is in the done tab with its entry; undo brings it back.
  await drawn(page, () => page.click('#view .banktabs [data-tab=done]'));
  await page.waitForSelector('#view table.done');
  await w.idle();
  assert.equal(await page.textContent('#view table.done .badge'), 'Posted');
  assert.match(await page.getAttribute('#view table.done a', 'href'), /^#\/entries\?from=.*&open=/);
  page.once('dialog', (d) => d.accept());
  await drawn(page, () => page.click('#view table.done .undo'));
  await w.idle();
  assert.equal(acts('bank_undo')[0].id, first.id);
  await page.waitForSelector('#view .muted.empty');
  await drawn(page, () => page.click('#view .banktabs [data-tab=new]'));
  await page.waitForSelector('#view table.review');
  await w.idle();
});

test('the uncategorized tab never offers 4999 or 6999', async () => {
  // Continues the book of the review test: the rest goes to "Uncategorized".
  await page.check('#view .bulkuncat');
  await page.click('#view .bulk');
  await page.waitForSelector('#view .bulkres');
  await w.idle();
  assert.equal(acts('bank_bulk').at(-1).uncategorized, true);
  assert.match(await page.textContent('#view .bulkres'), /uncategorized ([1-9]\d*)/);

  await drawn(page, () => page.click('#view .banktabs [data-tab=uncat]'));
  await page.waitForSelector('#view table.uncat');
  await w.idle();
  const offered = await page.$$eval('#view table.uncat select.ucat option', (os) => os.map((o) => o.textContent));
  assert.ok(offered.length > 40);
  assert.ok(!offered.some((t) => /^(4999|6999)\b/.test(t)), 'offered an uncategorized account');
  // Amounts of spending show negative.
  assert.match(await page.textContent('#view table.uncat tbody tr td.num'), /^-\$/);

  await clearToasts(page);
  await page.$eval('#view table.uncat select.ucat', (s) => {
    s.value = '';
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.click('#view table.uncat .recat');
  await page.waitForSelector('.toast:text-is("Pick a category first")');
  assert.equal(acts('bank_reclassify').length, 0);
});

// Zelle payments read from a checking statement name nobody the 1099 report knows: the review list
// gives them their vendor, the other lines of the same description at once, and the entries they
// post name it.
test('the review list: a vendor chosen for the lines of one description goes on the entries they post', async () => {
  const b = await makeBook('Zelle Shop', 'sole_prop');
  const acct = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts[0].id;
  await call('PUT', '/api/books/' + b + '/rec/vendor/ana', { name: 'Ana Silva', is_1099: true });
  await importCsv(b, acct, 'zelle.csv', 'Date,Description,Amount\n2026-03-20,ZELLE TO A SILVA,-250.00\n' +
    '2026-04-20,ZELLE TO A SILVA,-250.00\n2026-04-21,HARDWARE,-30.00\n');
  await open(b, '#view table.review');
  const zelle = page.locator('#view table.review tbody tr', { hasText: 'ZELLE TO A SILVA' });
  assert.equal(await zelle.count(), 2);
  assert.deepEqual(await zelle.locator('.vendorbtn').allTextContents(), ['👤 Choose the vendor (1099)…', '👤 Choose the vendor (1099)…']);
  await zelle.first().locator('.vendorbtn').click();
  await page.waitForSelector('.modal form.vendorform');
  assert.equal((await page.textContent('.modal label.check')).trim(), 'The other 1 lines with this description too');
  await page.selectOption('.modal select[name=vendor]', 'ana');
  await page.click('.modal form.vendorform button[type=submit]');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#view table.review .vendorbtn'), (x) => x.textContent)
    .filter((t) => t === '👤 Ana Silva').length === 2);
  assert.deepEqual(acts('bank_update').map((a) => a.vendor), ['ana', 'ana']);
  assert.equal(await page.textContent('#view table.review tbody tr:has-text("HARDWARE") .vendorbtn'), '👤 Choose the vendor (1099)…');
  // Posted, the entry names the vendor.
  const row = zelle.first();
  // The row's category list is made when its button is opened.
  await row.locator('.catpick').click();
  await row.locator('.ss-list .opt').first().waitFor();
  await page.keyboard.press('Escape');
  const expense = await row.locator('select.cat').evaluate((s) => Array.from(s.options).find((o) => o.textContent.startsWith('6030'))?.value);
  const saved = page.waitForResponse((r) => r.url().endsWith('/act/bank_update'));
  await row.locator('select.cat').evaluate((s, v) => { s.value = v; s.dispatchEvent(new Event('change', { bubbles: true })); }, expense);
  await saved;
  await row.locator('.post').click();
  await page.waitForFunction(() => document.querySelectorAll('#view table.review tbody tr').length === 2);
  const list = await call('GET', '/api/books/' + b + '/entries?from=2026-01-01&to=2026-12-31');
  const posted = (Array.isArray(list) ? list : list.entries).filter((e) => e.source === 'bank');
  // The statement gave no payee: the line took the vendor's name.
  assert.deepEqual(posted.map((e) => [e.vendor, e.payee, e.memo]), [['ana', 'Ana Silva', 'ZELLE TO A SILVA']]);
  assert.deepEqual(w.problems, []);
});

test('review: a customer\'s deposit for an open invoice pays it, and another deposit pays the invoice chosen for it', async () => {
  const b = await makeBook('Invoiced', 'sole_prop');
  const acct = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts[0].id;
  await call('PUT', '/api/books/' + b + '/rec/customer/acme', { name: 'Acme Co' });
  for (const [id, date, price] of [['i1', '2026-04-01', '2000'], ['i2', '2026-05-01', '300']]) {
    await call('PUT', '/api/books/' + b + '/rec/invoice/' + id, { customer: 'acme', date, lines: [{ desc: 'Work', qty: 1, price }] });
    await call('POST', '/api/books/' + b + '/act/invoice_send', { id });
  }
  await importCsv(b, acct, 'ach.csv', 'Date,Description,Amount\n2026-04-20,ACH DEPOSIT ACME CO,2000.00\n2026-05-10,MOBILE DEPOSIT,150.00\n');
  await open(b, '#view table.review');
  const ach = page.locator('#view table.review tbody tr', { hasText: 'ACH DEPOSIT ACME CO' });
  assert.equal(await ach.locator('.invnote').textContent(), 'Pays invoice #1000 (Acme Co, $2,000.00 owed)');
  assert.equal(await ach.locator('.badge.src').textContent(), 'invoice');
  assert.equal(await ach.locator('.post').textContent(), 'Pay invoice');
  await ach.locator('.post').click();
  await page.waitForFunction(() => document.querySelectorAll('#view table.review tbody tr').length === 1);
  const invoice = async (id) => (await call('GET', '/api/books/' + b + '/rec/invoice')).find((i) => i.id === id);
  assert.equal((await invoice('i1')).status, 'paid');

  // A deposit naming no customer: its invoice chosen in the dialog.
  const mobile = page.locator('#view table.review tbody tr', { hasText: 'MOBILE DEPOSIT' });
  assert.equal(await mobile.locator('.invnote').count(), 0);
  await mobile.locator('.payinv').click();
  await page.waitForSelector('.modal select[name=invoice]');
  assert.deepEqual(await page.locator('.modal select[name=invoice] option').allTextContents(), ['#1001 · Acme Co · 2026-05-01 · $300.00']);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .empty');
  const i2 = await invoice('i2');
  assert.equal(i2.status, 'sent');
  assert.deepEqual(i2.payments.map((p) => [p.date, p.amount]), [['2026-05-10', '150.00']]);
  assert.deepEqual(acts('bank_invoice').map((a) => a.invoice), ['i2']);
  assert.deepEqual(w.problems, []);
});

test('lines still waiting behind 1,000 newer ones done are in the review tab', async () => {
  const { b, acct } = await bookWithAccount('Long year');
  const older = ['Date,Description,Amount'];
  for (let i = 1; i <= 3; i++) older.push('2024-01-0' + i + ',Waiting ' + i + ',-' + i + '.00');
  await importCsv(b, acct, 'january.csv', older.join('\n') + '\n');
  const newer = ['Date,Description,Amount'];
  for (let i = 0; i < 1000; i++) newer.push('2024-' + String(3 + (i % 9)).padStart(2, '0') + '-' + String((i % 27) + 1).padStart(2, '0') + ',Shop ' + i + ',-' + (i + 10) + '.00');
  await importCsv(b, acct, 'later.csv', newer.join('\n') + '\n');
  const listed = (await call('GET', '/api/books/' + b + '/calc/bank_list?status=new')).txns;
  const later = listed.filter((t) => !t.payee.startsWith('Waiting') && !(t.memo || '').startsWith('Waiting')).map((t) => t.id);
  assert.equal(later.length, 1000);
  await call('POST', '/api/books/' + b + '/act/bank_bulk', { ids: later, uncategorized: true });

  await open(b, '#view table.review');
  assert.match(await page.textContent('#view .banktabs [data-tab=new]'), /\(3\)/);
  assert.equal(await page.locator('#view table.review tbody tr').count(), 3);
  assert.match(await page.textContent('#view table.review'), /Waiting 1/);
  // The done tab still lists the latest lines.
  await drawn(page, () => page.click('#view .banktabs [data-tab=done]'));
  await page.waitForSelector('#view table.done');
  await w.idle();
  assert.match(await page.textContent('#view table.done'), /Shop/);
});

test('review: autopay alone suggests no card payment; a line that names a card or that the card statement shows does', async () => {
  const { b, acct } = await bookWithAccount('Autopay');
  await call('POST', '/api/books/' + b + '/act/money_account_add', { kind: 'card', name: 'Visa', last4: '', opening: '0', date: '2026-01-01' });
  const accounts = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts;
  const cards = accounts.filter((a) => a.kind === 'card').map((a) => a.id);
  const visa = accounts.find((a) => a.en === 'Visa card').id;
  await importCsv(b, visa, 'visa.csv', 'Date,Description,Amount\n06/14/2026,PAYMENT THANK YOU,300.00\n');
  await importCsv(b, acct, 'june.csv', 'Date,Description,Amount\n06/10/2026,VERIZON WIRELESS AUTOPAY 061026,-95.00\n' +
    '06/11/2026,CHASE CREDIT CRD AUTOPAY,-250.00\n06/12/2026,AUTOPAY 0612,-300.00\n');
  await open(b, '#view table.review');
  const rows = await page.$$eval('#view table.review tbody tr', (trs) => trs.map((tr) => ({
    text: tr.querySelector('td.txt').textContent,
    category: tr.querySelector('.catpick')?.dataset.value ?? '',
    source: tr.querySelector('.badge.src')?.textContent ?? '',
  })));
  const row = (re) => rows.find((r) => re.test(r.text));
  assert.equal(rows.length, 4);
  // The phone bill: the usual category rules, and nothing of the card.
  assert.ok(!cards.includes(row(/VERIZON/).category), JSON.stringify(row(/VERIZON/)));
  assert.doesNotMatch(row(/VERIZON/).source, /Transfer/i);
  // Named a card: a transfer to a card.
  assert.ok(cards.includes(row(/CREDIT CRD/).category), JSON.stringify(row(/CREDIT CRD/)));
  // The card statement shows the payment: a transfer to that card.
  assert.equal(row(/AUTOPAY 0612/).category, visa);

  await page.click('#view .bulk');
  await page.waitForSelector('#view .bulkres');
  await w.idle();
  // Accepting every suggestion leaves the phone bill for a category: the card never pays it.
  const left = (await call('GET', '/api/books/' + b + '/calc/bank_list?status=new')).txns;
  assert.deepEqual(left.filter((t) => t.account === acct).map((t) => t.description), ['VERIZON WIRELESS AUTOPAY 061026']);
  assert.match(await page.textContent('#view table.review'), /VERIZON/);
});

test('accept all on a checking and a card statement books the card payment once', async () => {
  const { b, acct } = await bookWithAccount('Two statements');
  await call('POST', '/api/books/' + b + '/act/money_account_add', { kind: 'card', name: 'Sapphire', last4: '', opening: '0', date: '2026-01-01' });
  const accounts = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts;
  const card = accounts.find((a) => a.kind === 'card').id;
  await importCsv(b, acct, 'checking.csv', 'Date,Description,Amount\n06/15/2026,Payment to Chase card ending in 1234 06/15,-500.00\n' +
    '06/16/2026,GROCERY OUTLET,-42.10\n');
  await importCsv(b, card, 'card.csv', 'Date,Description,Amount\n06/16/2026,Payment Thank You-Mobile,500.00\n06/17/2026,CORNER CAFE,-20.00\n');
  await open(b, '#view table.review');
  // Both halves say which line they pair with, and neither is parked.
  const notes = await page.$$eval('#view table.review .pairnote', (ns) => ns.map((n) => n.textContent));
  assert.equal(notes.length, 2, JSON.stringify(notes));
  await page.check('#view .bulkuncat');
  await page.click('#view .bulk');
  await page.waitForSelector('#view .bulkres');
  await w.idle();
  assert.equal(await page.textContent('#view .bulkres'), 'Matched 1, posted 1, uncategorized 2, skipped 0');
  const after = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts;
  assert.equal(after.find((a) => a.id === acct).balance, '-542.10');
  assert.equal(after.find((a) => a.id === card).balance, '-480.00');
  const done = (await call('GET', '/api/books/' + b + '/calc/bank_list?status=matched')).txns;
  // The later half in the list's order is matched to the entry the first one wrote.
  assert.equal(done.length, 1);
  assert.match(done[0].description, /^Payment/);
});

test('a statement row that does not read is named in the preview before anything is imported, in each language', async () => {
  const { b, acct } = await bookWithAccount('Skipped');
  const csv = Buffer.from('Date,Description,Amount\n06/01/2026,Coffee,-3.50\n13/45/2026,Tea,abc\n06/03/2026,Lunch,-12.00\n');
  const cases = [
    { lang: 'en', text: /^Rows skipped because their date or amount could not be read: 1 \(row 3\)\. Check them in the file\.$/ },
    { lang: 'zh-Hans', text: /^有 1 行读不出日期或金额，不会导入（第 3 行）。/ },
    { lang: 'zh-Hant', text: /^有 1 行讀不出日期或金額，不會匯入（第 3 行）。/ },
    { lang: 'bi', text: /^有 1 行读不出日期或金额.*（第 3 行）.* \/ Rows skipped because their date or amount could not be read: 1 \(row 3\)/ },
  ];
  try {
    for (const c of cases) {
      await call('PUT', '/api/settings', { lang: c.lang });
      await open(b);
      await importDialog(acct);
      await page.setInputFiles('.modal input[name=file]', { name: 'june.csv', mimeType: 'text/csv', buffer: csv });
      await preview();
      await page.waitForSelector('.modal .pvsum .skipped');
      assert.match(await page.textContent('.modal .pvsum .skipped'), c.text, c.lang);
      assert.equal(await page.locator('.modal .pvrows tbody tr').count(), 2, c.lang);
      assert.ok(acts('bank_import').every((a) => a.dry_run === true), c.lang);
      await page.click('.modal .x');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
  }
  assert.equal((await call('GET', '/api/books/' + b + '/calc/bank_list')).txns.length, 0, 'the preview imports nothing');
});

test('Chinese exports go up as their characters: GBK with names outside GB2312, Big5 in a Taiwanese book', async () => {
  const cases = [
    { name: 'GBK Alipay', country: 'CN', file: 'alipay_gbk.csv', from: 'GBK', names: /李赟/ },
    { name: 'Big5 bank', country: 'TW', file: 'tw_bank.csv', to: 'BIG5', names: /薪資轉入/ },
  ];
  for (const c of cases) {
    const { b, acct } = await bookWithAccount(c.name, c.country);
    await open(b);
    const raw = readFileSync(new URL('../internal/modules/bank/testdata/' + c.file, import.meta.url));
    // The fixture's text, and the bytes the program that exported it wrote.
    const text = c.from ? execFileSync('iconv', ['-f', c.from, '-t', 'UTF-8'], { input: raw }).toString('utf8') : raw.toString('utf8');
    const bytes = c.to ? execFileSync('iconv', ['-f', 'UTF-8', '-t', c.to], { input: raw }) : raw;
    await importDialog(acct);
    await page.setInputFiles('.modal input[name=file]', { name: c.file, mimeType: 'text/csv', buffer: bytes });
    await preview();
    await page.waitForSelector('.modal .pvsum');
    assert.equal((await stored(b, acts('bank_import')[0].blob)).toString('utf8'), text, c.name);
    assert.match(await page.textContent('.modal .pvrows'), c.name.startsWith('GBK') ? /货款/ : c.names, c.name);
    await page.click('.modal .x');
    await page.waitForSelector('.modal', { state: 'detached' });
  }
});

test('the preview says how numeric dates are read and why, and its switch reads them the other way', async () => {
  const { b, acct } = await bookWithAccount('Canada', 'CA');
  await open(b);
  const csv = Buffer.from('Date,Description,Amount\n05/03/2025,Coffee,-4.50\n01/12/2025,Rent,-1500.00\n');
  await importDialog(acct);
  await page.setInputFiles('.modal input[name=file]', { name: 'chequing.csv', mimeType: 'text/csv', buffer: csv });
  await preview();
  await page.waitForSelector('.modal .pvsum .dorder');
  assert.equal(await page.inputValue('.modal .dorderpick'), 'dmy');
  assert.match(await page.textContent('.modal .dorderby'), /book’s country/);
  assert.deepEqual(await page.locator('.modal .pvrows td.date').allTextContents(), ['2025-03-05', '2025-12-01']);

  await page.selectOption('.modal .dorderpick', 'mdy');
  await page.waitForFunction(() => document.querySelector('.modal .dorderby')?.textContent.includes('as you chose'));
  await w.idle();
  assert.equal(acts('bank_import').at(-1).date_order, 'mdy');
  assert.equal(acts('bank_import').at(-1).dry_run, true);
  assert.deepEqual(await page.locator('.modal .pvrows td.date').allTextContents(), ['2025-01-12', '2025-05-03']);
  await page.click('.modal .go');
  await page.waitForSelector('.modal', { state: 'detached' });
  await w.idle();
  const commit = acts('bank_import').at(-1);
  assert.equal(commit.dry_run, false);
  assert.equal(commit.date_order, 'mdy');

  // A day above 12 shows the order.
  await importDialog(acct);
  const proven = readFileSync(new URL('../internal/modules/bank/testdata/ca_dayfirst.csv', import.meta.url));
  await page.setInputFiles('.modal input[name=file]', { name: 'march.csv', mimeType: 'text/csv', buffer: proven });
  await preview();
  await page.waitForSelector('.modal .pvsum .dorder');
  assert.equal(await page.inputValue('.modal .dorderpick'), 'dmy');
  assert.match(await page.textContent('.modal .dorderby'), /a day above 12/);
  assert.match(await page.textContent('.modal .pvsum'), /3 found/);
  await page.click('.modal .x');
});

test('a mainland business book offers WeChat Pay an account of its own', async () => {
  const b = await makeBook('Shop', 'sole_prop', 'CN');
  await open(b);
  await page.click('#view .addacct');
  await page.waitForSelector('.modal form.newacct');
  await page.selectOption('.modal select[name=kind]', 'alipay');
  assert.equal(await page.isVisible('.modal .walletnote'), true);
  assert.match(await page.textContent('.modal .walletnote'), /1012/);
  await page.selectOption('.modal select[name=kind]', 'wechat');
  assert.equal(await page.isVisible('.modal .walletnote'), false);
  await page.click('.modal form.newacct button[type=submit]');
  await page.waitForSelector('.modal', { state: 'detached' });
  await w.idle();
  const made = acts('money_account_add').at(-1);
  assert.equal(made.kind, 'wechat');
  const accts = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts;
  const wechat = accts.find((a) => a.zh === '微信支付' && a.en === 'WeChat Pay');
  assert.ok(wechat && wechat.code !== '1012', JSON.stringify(accts));
});

test('a new account from its dialog gets a card; the manage dialog renames it', async () => {
  const b = await makeBook('Accounts');
  await open(b);
  const cards = await page.locator('#view .acard').count();
  await page.click('#view .addacct');
  await page.waitForSelector('.modal form.newacct');
  await page.selectOption('.modal select[name=kind]', 'card');
  await page.fill('.modal input[name=name]', 'Travel card');
  await page.fill('.modal input[name=last4]', '9876');
  await page.fill('.modal input[name=opening]', '$1,234.50');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Added")');
  await w.idle();
  const add = acts('money_account_add')[0];
  assert.equal(add.kind, 'card');
  assert.equal(add.last4, '9876');
  assert.equal(add.opening, '1234.50');
  assert.equal(add.date, new Date().getFullYear() + '-01-01');
  assert.equal(await page.locator('#view .acard').count(), cards + 1);
  const card = page.locator('#view .acard', { hasText: 'Travel card' });
  assert.match(await card.textContent(), /no imports yet/);

  await page.click('#view .manage');
  await page.waitForSelector('.modal table.manage');
  const row = page.locator('.modal table.manage tr[data-id="' + (await card.getAttribute('data-id')) + '"]');
  await row.locator('input.nm').fill('Trip card');
  await clearToasts(page);
  await row.locator('.ren').click();
  await page.waitForSelector('.toast:text-is("Saved")');
  await w.idle();
  assert.equal(await page.locator('#view .acard', { hasText: 'Trip card' }).count(), 1);
  assert.equal(await page.locator('#view .acard', { hasText: 'Travel card' }).count(), 0);
});

test('a filter on an account of another book goes when that book is drawn', async () => {
  const one = await bookWithAccount('First');
  await importCsv(one.b, one.acct, 'one.csv', 'Date,Description,Amount\n2024-07-01,First shop,-1.00\n');
  await open(one.b, '#view table.review');
  await drawn(page, () => page.click('#view .acard[data-id="' + one.acct + '"]'));
  await w.idle();
  assert.equal(await page.getAttribute('#view .acard.on', 'data-id'), one.acct);

  const two = await bookWithAccount('Second');
  await importCsv(two.b, two.acct, 'two.csv', 'Date,Description,Amount\n2024-07-02,Second shop,-2.00\n');
  await open(two.b, '#view table.review');
  assert.equal(await page.locator('#view .acard.on').count(), 0);
  assert.match(await page.textContent('#view table.review'), /Second shop/);
});

test('after one account\'s import the list says its scope, Accept all names it and why rows were skipped, and all accounts come back', async () => {
  const b = await makeBook('Scope');
  const accts = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts;
  const checking = accts.find((a) => a.code === '1000').id;
  const card = accts.find((a) => a.code === '2000').id;
  await importCsv(b, checking, 'checking.csv', 'Date,Description,Amount\n2024-06-01,Bakery,-4.50\n2024-06-02,Hardware,-20.00\n2024-06-03,Books,-12.00\n');
  await open(b, '#view table.review');
  assert.equal(await page.locator('#view .scopebar').count(), 0);
  await importDialog(card);
  await page.setInputFiles('.modal input[name=file]', { name: 'card.csv', mimeType: 'text/csv',
    buffer: Buffer.from('Date,Description,Amount\n2024-06-04,Qzv 41,-30.00\n2024-06-05,Qzv 42,-15.00\n') });
  await preview();
  await page.waitForSelector('.modal .go:not([disabled])');
  await drawn(page, () => page.click('.modal .go'));
  await page.waitForSelector('#view .scopebar');
  await w.idle();
  assert.equal(await page.textContent('#view .scopebar'), 'Showing 2000 Credit card only: 2 of the 5 waiting on all accounts. Show all accounts');
  assert.equal(await page.textContent('#view .banktabs [data-tab=new]'), 'To review (2 of 5)');
  assert.equal(await page.textContent('#view .bulk'), 'Accept all 2 of 2000 Credit card');

  await page.click('#view .bulk');
  await page.waitForSelector('#view .bulkres');
  await w.idle();
  assert.equal(acts('bank_bulk').at(-1).ids.length, 2);
  assert.equal(await page.textContent('#view .bulkres'), 'Matched 0, posted 0, uncategorized 0, skipped 2: 2 without a category ' +
    '(choose one, or tick “Post unclassified ones to Uncategorized” above)');

  await drawn(page, () => page.click('#view .scopebar .allaccts'));
  await w.idle();
  assert.equal(await page.locator('#view .scopebar').count(), 0);
  assert.equal(await page.locator('#view table.review tbody tr').count(), 5);
  assert.equal(await page.textContent('#view .bulk'), 'Accept all suggestions');
});

test('past the list\'s latest 1,000 rows the line and the button count every waiting row, and "Accept all" takes them all', async () => {
  const b = await makeBook('Long statement');
  const accts = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts;
  const checking = accts.find((a) => a.code === '1000').id;
  const card = accts.find((a) => a.code === '2000').id;
  const rows = ['Date,Description,Amount'];
  for (let i = 0; i < 1200; i++) rows.push(new Date(Date.UTC(2024, 0, 1) + (i % 366) * 864e5).toISOString().slice(0, 10) + ',Shop ' + i + ',-' + (i + 1) + '.00');
  await importCsv(b, checking, 'year.csv', rows.join('\n') + '\n');
  await importCsv(b, card, 'card.csv', 'Date,Description,Amount\n2024-06-04,Qzv 41,-30.00\n2024-06-05,Qzv 42,-15.00\n2024-06-06,Qzv 43,-5.00\n');
  const line = () => page.textContent('#view .scopebar');
  const tab = () => page.textContent('#view .banktabs [data-tab=new]');
  const button = () => page.textContent('#view .bulk');

  // Every account: the list holds the latest 1,000 and says so.
  await open(b, '#view table.review');
  assert.equal(await line(), 'Showing the latest 1,000 of the 1,203 waiting.');
  assert.equal(await tab(), 'To review (1,203)');
  assert.equal(await button(), 'Accept all suggestions (1,203)');
  // One account: its own count, and what waits on all of them.
  await drawn(page, () => page.click('#view .bankcards .acard[data-id="' + checking + '"]'));
  await w.idle();
  assert.equal(await line(), 'Showing 1000 Checking only: the latest 1,000 of its 1,200 waiting; 1,203 waiting on all accounts. Show all accounts');
  assert.equal(await tab(), 'To review (1,200 of 1,203)');
  assert.equal(await button(), 'Accept all 1,200 of 1000 Checking');

  await page.check('#view .bulkuncat');
  await page.click('#view .bulk');
  await page.waitForSelector('#view .bulkres');
  await w.idle();
  assert.deepEqual(acts('bank_bulk').at(-1), { ids: [], uncategorized: true, all: true, account: checking });
  assert.equal(await page.textContent('#view .bulkres'), 'Matched 0, posted 0, uncategorized 1200, skipped 0');
  assert.equal((await call('GET', '/api/books/' + b + '/calc/bank_list?status=new&account=' + checking)).counts.new, undefined);
  await page.waitForSelector('#view .muted.empty');
  assert.equal(await line(), 'Showing 1000 Checking only: 0 of the 3 waiting on all accounts. Show all accounts');
  assert.equal(await tab(), 'To review (0 of 3)');
  assert.match(await page.textContent('#view .bankcards .acard[data-id="' + checking + '"]'), /no imports yet|through/);

  // "Show all accounts" shows the card's rows.
  await drawn(page, () => page.click('#view .scopebar .allaccts'));
  await w.idle();
  assert.equal(await page.locator('#view .scopebar').count(), 0);
  assert.equal(await page.locator('#view table.review tbody tr').count(), 3);
  assert.equal(await button(), 'Accept all suggestions');
});

test('an opening balance is set for the chart\'s checking account from the statements tab, and its statement reconciles', async () => {
  const b = await makeBook('Opening');
  const checking = (await call('GET', '/api/books/' + b + '/calc/bank_accounts')).accounts.find((a) => a.code === '1000').id;
  await importCsv(b, checking, 'march.csv', 'Date,Description,Amount,Balance\n2024-03-02,Deposit,200.00,10200.00\n2024-03-05,Coffee,-4.50,10195.50\n');
  const ids = (await call('GET', '/api/books/' + b + '/calc/bank_list?status=new')).txns.map((t) => t.id);
  await call('POST', '/api/books/' + b + '/act/bank_bulk', { ids, uncategorized: true });
  await open(b);
  await drawn(page, () => page.click('#view .banktabs [data-tab=statements]'));
  await page.waitForSelector('#view table.stmts');
  await w.idle();
  const state = () => page.textContent('#view table.stmts tbody tr[data-i="0"] td:nth-child(6)');
  assert.match(await state(), /^off by \$10,000\.00/);

  // The tip leads to the accounts, where the chart's checking account takes an opening balance.
  await page.click('#view .stmtnote .setopen');
  await page.waitForSelector('.modal table.manage');
  await page.click('.modal table.manage tr[data-id="' + checking + '"] .opening');
  await page.waitForSelector('.modal form.openform');
  assert.equal(await page.inputValue('.modal input[name=opening]'), '10000.00');
  assert.equal(await page.inputValue('.modal input[name=date]'), '2024-03-01');
  await clearToasts(page);
  await drawn(page, () => page.click('.modal form.openform button[type=submit]'));
  await page.waitForSelector('.toast:text-is("Saved")');
  await w.idle();
  assert.deepEqual(acts('money_account_manage').at(-1), { id: checking, op: 'opening', opening: '10000.00', date: '2024-03-01' });
  assert.equal(await state(), '✔');
  // Opened again, the dialog shows the opening balance that is set.
  await page.click('#view .manage');
  await page.click('.modal table.manage tr[data-id="' + checking + '"] .opening');
  await page.waitForSelector('.modal form.openform');
  assert.deepEqual([await page.inputValue('.modal input[name=opening]'), await page.inputValue('.modal input[name=date]')], ['10000.00', '2024-03-01']);
  assert.equal(await page.locator('.modal .openhint').count(), 0);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('at 390 pixels the review page fits the width', async () => {
  const { b, acct } = await bookWithAccount('Narrow');
  await importCsv(b, acct, 'narrow.csv', 'Date,Description,Amount\n2024-06-01,A very long description of a coffee shop purchase,-4.50\n');
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open(b, '#view table.review');
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, 'the page is ' + wide + ' pixels wide');
    // The card and the tabs are reached by keyboard.
    await page.focus('#view .acard');
    await drawn(page, () => page.keyboard.press('Enter'));
    await w.idle();
    assert.equal(await page.getAttribute('#view .acard', 'aria-pressed'), 'true');
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('no console error and no policy violation on the statement page', () => {
  assert.deepEqual(w.problems, []);
});
