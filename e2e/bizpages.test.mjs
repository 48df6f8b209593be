// The invoice, 1099-NEC, Schedule C and payroll pages of business books, the member page of
// multi-member LLCs, the payment receipts with the signature pad (the receipt PDF stood in by
// request interception), the owner's loan from the transaction dialog and the deduction-limit
// checks on the dashboard and the reports page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, load, PASSWORD } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const Y = new Date().getFullYear();
const TODAY = (() => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
})();
// A small PDF for the stand-in of the receipt route.
const PDF = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n' +
  'trailer<</Root 1 0 R>>\n%%EOF\n');

let app;
let server;
let page;
let w;
let H;
let call;

async function req(method, path, body) {
  const { status, data } = await app.send(method, path, body);
  return { status, body: data };
}

async function makeBook(name, type, country = 'US') {
  const id = await app.makeBook(name, type, country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}
const post = (b, date, payee, lines, memo = '') => call('POST', b.p('/entries'), { date, payee, memo, lines });
const spend = (b, date, payee, code, amount, from = '1000') =>
  post(b, date, payee, [{ account: b.acc[code].id, debit: amount }, { account: b.acc[from].id, credit: amount }]);

before(async () => {
  app = await startApp();
  ({ server, page, w, H, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

// A fresh load: a shell that knew no book yet sends a new address home.
async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
}

// Chooses an option of a list that may have become a search box.
async function choose(sel, value) {
  await page.$eval(sel, (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

// The JSON body of the next request whose address matches.
function nextBody(re, method = 'PUT') {
  return page.waitForRequest((r) => r.method() === method && re.test(r.url())).then((r) => JSON.parse(r.postData() || 'null'));
}

test('payment receipts on the server: numbering, one per entry, refusals and the list order', async () => {
  const b = await makeBook('Receipts API', 'sole_prop');
  const e = [];
  for (let i = 0; i < 5; i++) e.push((await spend(b, Y + '-02-0' + (i + 1), 'Ann', '6100', '50.00')).id);
  const vendor = await call('PUT', b.p('/rec/vendor/new'), { name: 'Ace Helpers', is_1099: true });
  const r1 = await call('PUT', b.p('/rec/payrcpt/new'), { entry: e[0], payee: 'Ann', method: 'cash' });
  assert.equal(r1.no, 1);
  await call('PUT', b.p('/rec/payrcpt/new'), { entry: e[1], payee: 'Ann', method: 'cash', no: 2 });
  await call('PUT', b.p('/rec/payrcpt/new'), { entry: e[2], payee: 'Ann', method: 'cash', no: 7 });
  const r8 = await call('PUT', b.p('/rec/payrcpt/new'), {
    entry: e[3], vendor: vendor.id, payee: 'Someone', method: 'zelle', signed_at: TODAY, signer: 'Ann',
  });
  assert.deepEqual([r8.no, r8.payee, r8.signed_at, r8.signer], [8, 'Ace Helpers', '', '']);
  assert.equal((await call('PUT', b.p('/rec/payrcpt/' + r1.id), { ...r1, no: 0 })).no, 1);
  const cases = [
    [{ entry: e[0], payee: 'Ann', method: 'cash' }, 400, 'err.payrcpt_exists'],
    [{ entry: 'nope', payee: 'Ann', method: 'cash' }, 400, 'err.not_found'],
    [{ entry: e[4], payee: 'Ann', method: 'paypal' }, 400, 'err.bad_request'],
    [{ entry: e[4], payee: 'Ann', method: 'cash', sig_blob: 'A'.repeat(64) }, 400, 'err.bad_request'],
    [{ entry: e[4], payee: 'Ann', method: 'cash', sig_blob: 'a'.repeat(63) }, 400, 'err.bad_request'],
  ];
  for (const [body, status, key] of cases) {
    const r = await req('PUT', b.p('/rec/payrcpt/new'), body);
    assert.deepEqual([r.status, r.body.error], [status, key], JSON.stringify(body));
  }
  assert.deepEqual((await call('GET', b.p('/calc/payrcpts'))).map((r) => r.no), [8, 7, 2, 1]);
  const personal = await makeBook('Home', 'personal');
  assert.equal((await req('GET', personal.p('/calc/payrcpts'))).status, 404);
});

test('invoices: customers first, lines as sent, sending, and the proposed payment', async () => {
  const b = await makeBook('Bounce', 'sole_prop');
  await open(b, '#/invoices', '#view .custs .card');
  assert.equal(await page.textContent('#view .empty'), 'No invoices yet');
  assert.equal(await page.locator('#view .aging .kpi').count(), 5);
  await clearToasts(page);
  await page.click('#view .newinv');
  await page.waitForSelector('.toast:text-is("Add a customer first")');
  assert.equal(await page.locator('.modal').count(), 0);

  await call('PUT', b.p('/rec/customer/new'), { name: 'Party Co', terms_days: 30 });
  await open(b, '#/invoices', '#view .custs table');
  await page.click('#view .newinv');
  await page.waitForSelector('.modal .invform');
  // The number can be typed; left blank the next free one is given, and it is proposed.
  assert.equal(await page.inputValue('.modal input[name=number]'), '');
  assert.equal(await page.getAttribute('.modal input[name=number]', 'placeholder'), '1000');
  await page.fill('.modal tr.invline input[name=desc]', 'Castle rental');
  await page.fill('.modal tr.invline input[name=qty]', '0');
  await page.fill('.modal tr.invline input[name=price]', '93.50');
  await page.click('.modal .addline');
  await page.fill('.modal input[name=tax_rate]', '10');
  await page.fill('.modal tr.invline:nth-child(2) input[name=qty]', '2');
  // Shown unrounded: the second line is empty and counts nothing.
  assert.equal(await page.textContent('.modal .t-total'), '$0.00');
  await page.fill('.modal tr.invline input[name=qty]', '1');
  assert.equal(await page.textContent('.modal .t-tax'), '$9.35');
  assert.equal(await page.textContent('.modal .t-total'), '$102.85');
  await page.fill('.modal input[name=tax_rate]', '');
  await page.fill('.modal tr.invline input[name=qty]', '0');
  const sent = nextBody(/\/rec\/invoice\/new$/);
  await page.click('.modal button[type=submit]');
  const body = await sent;
  assert.deepEqual(body.lines, [{ desc: 'Castle rental', qty: 1, price: '93.50', account: '' }]);
  assert.equal(body.tax_rate, 0);
  assert.equal(body.number, '');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('.toast:text-is("Saved: invoice #1000")');
  await page.waitForSelector('#view .invlist td.st:text-is("Draft")');

  // A typed number another invoice has is refused in the form (a 400 the page shows); a free one is kept.
  w.allowUrl(/\/rec\/invoice\/new$/);
  await page.click('#view .newinv');
  await page.waitForSelector('.modal .invform');
  assert.equal(await page.getAttribute('.modal input[name=number]', 'placeholder'), '1001');
  await page.fill('.modal input[name=number]', '1000');
  await page.fill('.modal tr.invline input[name=desc]', 'Slide');
  await page.fill('.modal tr.invline input[name=price]', '40');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-is("Number 1000 is already used; choose another")');
  await page.fill('.modal input[name=number]', 'B-7');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view .invlist td:text-is("B-7")');
  const typed = (await call('GET', b.p('/rec/invoice'))).find((x) => x.number === 'B-7');
  await call('DELETE', b.p('/rec/invoice/' + typed.id));
  await open(b, '#/invoices', '#view .invlist');

  await page.click('#view .invlist tr.click');
  await page.click('.modal .sendinv');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view .invlist td.st:text-is("Sent")');
  await w.idle();

  await page.click('#view .invlist tr.click');
  assert.ok(await page.isDisabled('.modal input[name=date]'), 'a sent invoice is read-only');
  await page.click('.modal .payinv');
  await page.waitForSelector('.modal input[name=amount]');
  assert.equal(await page.inputValue('.modal input[name=amount]'), '93.5');
  assert.equal(await page.$eval('.modal select[name=account]', (s) => s.selectedOptions[0].textContent.startsWith('1000 ')), true);
  // Money comes into a money account: no receivables, inventory or fixed assets are offered.
  const into = await page.$$eval('.modal select[name=account] option', (os) => os.filter((o) => o.value).map((o) => o.textContent));
  assert.ok(into.length && into.every((t) => /^10\d\d /.test(t)), JSON.stringify(into));
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .invlist td.st:text-is("Paid")');
  assert.deepEqual(w.problems, []);
});

test('1099-NEC: a year without required vendors exports only the header row', async () => {
  const b = await makeBook('Helpers', 'sole_prop');
  await call('PUT', b.p('/rec/vendor/new'), { name: 'Small Helper', is_1099: true, tin_last4: '1234' });
  await spend(b, Y + '-03-01', 'Small Helper', '6100', '100.00');
  await open(b, '#/nec1099?year=' + Y, '#view .vendors .card');
  assert.equal(await page.textContent('#view h2'), '1099-NEC · ' + Y);
  assert.match(await page.textContent('#view .necnote'), new RegExp(' ' + Y + ' threshold: \\$[0-9,]+\\.$'));
  assert.deepEqual(await page.$$eval('#view .neclist tbody td', (tds) => tds.map((t) => t.textContent)),
    ['Small Helper', '•••• 1234', '$100.00', '$0.00', '$0.00', '$100.00', 'Not required']);
  const dl = page.waitForEvent('download');
  await page.click('#view .csv');
  await page.fill('.modal input[name=password]', PASSWORD);
  await page.click('.modal button[type=submit]');
  const file = await dl;
  assert.equal(file.suggestedFilename(), '1099-NEC-' + Y + '.csv');
  const text = readFileSync(await file.path(), 'utf8').replace(/^\uFEFF/, '').trim();
  assert.deepEqual(text.split(/\r?\n/), ['Form,Tax year,Payer name,Payer address,Payer TIN,Recipient name,Recipient address,' +
    'Recipient TIN,Box 1 Nonemployee compensation,Box 4 Federal income tax withheld,Note']);
});

// The payments of a year the ways owners pay, against the IRS Instructions for Forms 1099-MISC and
// 1099-NEC: a card payment is the processor's (1099-K), lumber is merchandise, a payee two vendors
// share is chosen, and the filing file carries the payer's and the payee's full TINs.
test('1099 page: what was left out and why, goods counted as services, two vendors of one name, the filing file', async () => {
  const b = await makeBook('Season', 'sole_prop');
  const card = await call('POST', b.p('/act/money_account_add'), { kind: 'card', name: 'Amex', last4: '1005', opening: '0', date: Y + '-01-01' });
  b.acc[card.code] = { id: card.id };
  await call('PUT', b.p('/rec/bizsettings/main'), { legal_name: 'Pat Owner', address: '1 Main St, Austin, TX 78701', tin: '12-3456789' });
  const vendors = [['nina', { name: 'Nina Patel' }], ['oak', { name: 'Oak Lumber Yard' }], ['c1', { name: 'Chris Johnson', tin_last4: '1111' }],
    ['c2', { name: 'Chris Johnson', tin_last4: '2222' }], ['rosa', { name: 'Rosa Gomez', tin: '123-45-6789', address: '9 Elm St' }],
    ['ana', { name: 'Ana Silva' }]];
  for (const [id, v] of vendors) await call('PUT', b.p('/rec/vendor/' + id), { is_1099: true, kind: 'nec', ...v });
  await spend(b, Y + '-03-10', 'Nina Patel', '6030', '3000.00', card.code);
  await post(b, Y + '-04-02', 'Oak Lumber Yard', [{ account: b.acc['6110'].id, debit: '3200.00' }, { account: b.acc['6100'].id, debit: '400.00' },
    { account: b.acc['1000'].id, credit: '3600.00' }]);
  await spend(b, Y + '-07-01', 'Chris Johnson', '6030', '500.00');
  await spend(b, Y + '-07-02', 'Chris Johnson', '6030', '450.00');
  await spend(b, Y + '-08-01', 'Rosa Gomez', '6030', '2500.00');
  await spend(b, Y + '-09-01', 'Ana Silva', '6030', '2100.00');
  await open(b, '#/nec1099?year=' + Y, '#view .vendors .card');
  const row = (name) => page.$$eval('#view .neclist tr.necrow', (trs, n) => {
    const tr = trs.find((r) => r.cells[0].textContent === n);
    const why = tr.nextElementSibling?.classList.contains('necwhy') ? Array.from(tr.nextElementSibling.querySelectorAll('li'), (li) => li.textContent) : [];
    return { cells: Array.from(tr.cells, (td) => td.textContent), why };
  }, name);
  assert.deepEqual((await row('Nina Patel')).cells.slice(2), ['$3,000.00', '$3,000.00', '$0.00', '$0.00', 'Not required']);
  assert.deepEqual((await row('Nina Patel')).why, ['$3,000.00 paid by 2001 Amex ••1005 card: the card processor reports it on 1099-K']);
  assert.deepEqual((await row('Oak Lumber Yard')).why, ['$3,200.00 to 6110 Supplies: goods, not reported It was for services: count it']);
  assert.deepEqual((await row('Rosa Gomez')).cells.slice(1), ['✓ •••• 6789', '$2,500.00', '$0.00', '$0.00', '$2,500.00', '1099-NEC required']);
  assert.deepEqual((await row('Ana Silva')).why,
    ['No full TIN on file: ask for Form W-9; until it comes, withhold 24% of payments (backup withholding, IRC 3406).']);
  // One name, two vendors: neither is counted until each payment is given its vendor.
  assert.equal(await page.textContent('#view .ambiguous .amb .payee'), 'Chris Johnson');
  const chris = await page.$$eval('#view .neclist tr.necrow', (trs) => trs.filter((r) => r.cells[0].textContent === 'Chris Johnson')
    .map((r) => r.cells[5].textContent));
  assert.deepEqual(chris, ['$0.00', '$0.00']);
  await page.selectOption('#view .ambiguous select[data-n="0"]', 'c1');
  await page.selectOption('#view .ambiguous select[data-n="1"]', 'c2');
  await drawn(page, () => page.click('#view .ambiguous .assign'));
  assert.equal(await page.locator('#view .ambiguous').count(), 0);
  assert.deepEqual(await page.$$eval('#view .neclist tr.necrow', (trs) => trs.filter((r) => r.cells[0].textContent === 'Chris Johnson')
    .map((r) => r.cells[1].textContent + ' ' + r.cells[5].textContent)), ['•••• 1111 $500.00', '•••• 2222 $450.00']);
  // The lumber was labour with materials after all.
  await drawn(page, () => page.click('#view .necwhy .svc'));
  assert.equal(await page.locator('#view .necwhy .unsvc').count(), 1);
  assert.equal((await row('Oak Lumber Yard')).cells[5], '$3,600.00');
  assert.deepEqual((await call('GET', b.p('/rec/vendor'))).find((v) => v.id === 'oak').services_accounts, [b.acc['6110'].id]);

  const dl = page.waitForEvent('download');
  await page.click('#view .csv');
  await page.fill('.modal input[name=password]', PASSWORD);
  await page.click('.modal button[type=submit]');
  const file = await dl;
  const lines = readFileSync(await file.path(), 'utf8').replace(/^\uFEFF/, '').trim().split(/\r?\n/);
  assert.equal(lines.length, 4, lines.join('\n'));  // the header, Oak, Rosa and Ana
  assert.ok(lines.includes('1099-NEC,' + Y + ',Pat Owner,"1 Main St, Austin, TX 78701",123456789,Rosa Gomez,9 Elm St,123456789,2500.00,0.00,'), lines.join('\n'));
  assert.ok(lines.some((l) => l.startsWith('1099-NEC,' + Y + ',Pat Owner,') && l.includes(',Ana Silva,,,2100.00,0.00,No TIN on file')), lines.join('\n'));
  assert.deepEqual(w.problems, []);
});

// The transaction dialog names the vendor an entry pays; a payee two vendors share asks which.
test('the transaction dialog: the vendor chosen goes with the entry, and two of one name ask for the choice', async () => {
  const b = await makeBook('Two Chris', 'sole_prop');
  await call('PUT', b.p('/rec/vendor/c1'), { name: 'Chris Johnson', is_1099: true, tin_last4: '1111' });
  await call('PUT', b.p('/rec/vendor/c2'), { name: 'Chris Johnson', is_1099: true, tin_last4: '2222' });
  await open(b, '#/entries', '#view');
  await page.click('#newEntry');
  await page.waitForSelector('.modal form.simple select[name=vendor]');
  await page.fill('.modal input[name=amount]', '450.00');
  await choose('.modal select[name=to]', b.acc['6030'].id);
  await page.fill('.modal input[name=payee]', 'chris johnson ');
  await page.waitForSelector('.modal .vendorhint:not([hidden])');
  assert.equal(await page.textContent('.modal .vendorhint'), '2 vendors have this name: choose which one was paid, so that its 1099 counts it.');
  assert.deepEqual(await page.$$eval('.modal select[name=vendor] option', (os) => os.map((o) => o.textContent)),
    ['— by the payee\'s name —', 'Chris Johnson ••1111', 'Chris Johnson ••2222']);
  await choose('.modal select[name=vendor]', 'c2');
  assert.equal(await page.isHidden('.modal .vendorhint'), true);
  const sent = nextBody(/\/entries$/, 'POST');
  await page.click('.modal form.simple button[value=save]');
  assert.equal((await sent).vendor, 'c2');
  await page.waitForSelector('.modal', { state: 'detached' });
  const r = await call('GET', b.p('/calc/nec1099?year=' + Y));
  assert.deepEqual(r.rows.map((x) => [x.vendor.id, x.reportable]), [['c2', 450], ['c1', 0]]);
  assert.deepEqual(r.ambiguous, []);
  // The entry keeps it.
  const entries = await call('GET', b.p('/entries?from=' + Y + '-01-01&to=' + Y + '-12-31'));
  const e = (Array.isArray(entries) ? entries : entries.entries)[0];
  assert.equal(e.vendor, 'c2');
  assert.deepEqual(w.problems, []);
});

test('Schedule C: the SE, QBI, plan and S-corp cards only for Schedule C; a loss suggests no salary', async () => {
  const b = await makeBook('Loss', 'sole_prop');
  await spend(b, Y + '-01-15', 'Shop', '6100', '500.00');
  await open(b, '#/schedc?year=' + Y, '#view .scorp .scout table');
  assert.equal(await page.textContent('#view h2'), 'Schedule C · ' + Y);
  assert.equal(await page.locator('#view .k-se').count(), 1);
  assert.equal(await page.locator('#view .k-qbi').count(), 1);
  assert.equal(await page.locator('#view .retire').count(), 1);
  assert.equal(await page.getAttribute('#view .scorp input[name=salary]', 'placeholder'), '0');
  assert.ok(await page.$eval('#view .k-net .kpi-v', (d) => d.classList.contains('bad')));
  const q = page.waitForRequest((r) => /calc\/scorp_compare\?/.test(r.url()));
  await page.fill('#view .scorp input[name=salary]', '30000');
  await page.click('#view .scorp .scalc');
  assert.match((await q).url(), /salary=30000/);

  const llc = await makeBook('Partners', 'mmllc');
  await open(llc, '#/schedc?year=' + Y, '#view .sclines');
  assert.equal(await page.textContent('#view h2'), 'Form 1065 · ' + Y);
  for (const sel of ['.k-se', '.k-qbi', '.retire', '.scorp']) assert.equal(await page.locator('#view ' + sel).count(), 0, sel);
  assert.deepEqual(w.problems, []);
});

test('Schedule C: the accounting method is asked once and shown as line F; on the cash method an invoice of December paid in January is January\'s, on the statements too', async () => {
  const b = await makeBook('Consulting', 'sole_prop');
  await call('PUT', b.p('/rec/customer/acme'), { name: 'Acme Co' });
  await call('PUT', b.p('/rec/invoice/dec'), { customer: 'acme', date: (Y - 1) + '-12-15', lines: [{ desc: 'December', qty: 1, price: '1000' }] });
  await call('POST', b.p('/act/invoice_send'), { id: 'dec' });
  await call('POST', b.p('/act/invoice_pay'), { id: 'dec', date: Y + '-01-10', amount: '1000', account: b.acc['1000'].id });
  await open(b, '#/schedc?year=' + (Y - 1), '#view .methodask');
  assert.equal(await page.textContent('#view .methodask h3'), 'F Accounting method: not chosen yet');
  assert.equal(await page.textContent('#view .k-gross .kpi-v'), '$1,000.00');
  await clearToasts(page);
  await page.click('#view .methodask .setmethod[data-m=cash]');
  await page.waitForSelector('#view .methodline');
  assert.equal(await page.textContent('#view .methodline'), 'F Accounting method: Cash · Change it in Business setup');
  assert.equal(await page.textContent('#view .k-gross .kpi-v'), '$0.00');
  const s = (await call('GET', b.p('/rec/bizsettings')))[0];
  assert.equal(s.method, 'cash');
  await open(b, '#/schedc?year=' + Y, '#view .methodline');
  assert.equal(await page.textContent('#view .k-gross .kpi-v'), '$1,000.00');

  // The income statement on the method, and on the other basis when asked.
  await open(b, '#/reports/income?year=' + (Y - 1), '#view .rpt-out table');
  assert.equal(await page.inputValue('#view form.rptform select[name=basis]'), 'cash');
  assert.match(await page.textContent('#view .rpt-head .muted'), /Cash basis$/);
  assert.match(await page.textContent('#view .rpt-out tr.total:last-child'), /\$0\.00/);
  await choose('#view form.rptform select[name=basis]', 'accrual');
  await page.waitForFunction(() => /Accrual basis$/.test(document.querySelector('#view .rpt-head .muted')?.textContent || ''));
  assert.match(await page.textContent('#view .rpt-out tr.total:last-child'), /\$1,000\.00/);
  assert.match(page.url(), /basis=accrual/);

  // The overview of the year paid, on the method.
  await open(b, '#/overview?year=' + Y, '#view .kpis');
  assert.equal(await page.inputValue('#view select[name=basis]'), 'cash');
  assert.equal(await page.textContent('#view .kpis .kpi:nth-child(2) .kpi-v'), '$1,000.00');
  assert.deepEqual(w.problems, []);
});

test('Schedule C: beside the SE tax and QBI, the owner\'s W-2 wages a linked household counts are named as left out', async () => {
  const shop = await makeBook('Corner shop', 'sole_prop');
  await post(shop, Y + '-01-10', 'Client', [{ account: shop.acc['1000'].id, debit: '90000.00' }, { account: shop.acc['4000'].id, credit: '90000.00' }]);
  await open(shop, '#/schedc?year=' + Y, '#view .sclines');
  assert.equal(await page.locator('#view .wagesnote').count(), 0);
  const home = await makeBook('Family', 'personal');
  await call('PUT', home.p('/rec/member/me'), { name: 'Ann', rel: 'self', dob: '1980-05-01' });
  await call('PUT', home.p('/rec/incomeplan/' + Y), { jobs: [{ who: 'self', mode: 'w2', gross: '150000', fed: '30000' }] });
  await call('PUT', home.p('/rec/taxprofile/' + Y), { filing_status: 'single', links: [{ book: shop.id, pct: 100 }] });
  const want = {
    en: /leave out the owner's W-2 wages \(“Family”: \$150,000\.00\)/,
    'zh-Hans': /没有算业主的 W-2 工资（「Family」：\$150,000\.00）/,
    'zh-Hant': /沒有算業主的 W-2 工資（「Family」：\$150,000\.00）/,
    bi: /没有算业主的 W-2 工资.* \/ The SE tax and QBI deduction here/,
  };
  for (const [lang, words] of Object.entries(want)) {
    await call('PUT', '/api/settings', { lang });
    await open(shop, '#/schedc?year=' + Y, '#view .wagesnote');
    assert.match(await page.textContent('#view .wagesnote'), words, lang);
  }
  await call('PUT', '/api/settings', { lang: 'en' });
  // The tax package says it under the same two figures.
  await open(shop, '#/taxpack?year=' + Y, '#view .packsec');
  const notes = await page.$$eval('#view .packsec .note', (ps) => ps.map((p) => p.textContent));
  assert.ok(notes.some((n) => want.en.test(n)), JSON.stringify(notes));
  assert.deepEqual(w.problems, []);
});

test('Schedule C: beside the QBI estimate, another linked business whose loss a household nets is named', async () => {
  const shop = await makeBook('Main shop', 'sole_prop');
  await post(shop, Y + '-01-10', 'Client', [{ account: shop.acc['1000'].id, debit: '90000.00' }, { account: shop.acc['4000'].id, credit: '90000.00' }]);
  const side = await makeBook('Side', 'sole_prop');
  await spend(side, Y + '-01-15', 'Shop', '6100', '4000.00');
  const home = await makeBook('Family', 'personal');
  await call('PUT', home.p('/rec/member/me'), { name: 'Ann', rel: 'self', dob: '1980-05-01' });
  await call('PUT', home.p('/rec/taxprofile/' + Y), { filing_status: 'single', links: [{ book: shop.id, pct: 100 }] });
  await open(shop, '#/schedc?year=' + Y, '#view .sclines');
  assert.equal(await page.locator('#view .qbinote').count(), 0);
  await call('PUT', home.p('/rec/taxprofile/' + Y), { filing_status: 'single', links: [{ book: shop.id, pct: 100 }, { book: side.id, pct: 100 }] });
  const want = {
    en: /losses included \(Form 8995\), and a household linking this book links another business too \(“Family”: “Side” -\$4,000\.00\)/,
    'zh-Hans': /盈亏相抵（Form 8995）.*（「Family」：「Side」-\$4,000\.00）/,
    'zh-Hant': /（Form 8995）.*（「Family」：「Side」-\$4,000\.00）/,
    bi: /（「Family」：「Side」-\$4,000\.00）.* \/ The QBI deduction here/,
  };
  for (const [lang, words] of Object.entries(want)) {
    await call('PUT', '/api/settings', { lang });
    await open(shop, '#/schedc?year=' + Y, '#view .qbinote');
    assert.match(await page.textContent('#view .qbinote'), words, lang);
  }
  await call('PUT', '/api/settings', { lang: 'en' });
  // The tax package says it under the SE tax and QBI figures too.
  await open(shop, '#/taxpack?year=' + Y, '#view .packsec');
  const notes = await page.$$eval('#view .packsec .note', (ps) => ps.map((p) => p.textContent));
  assert.ok(notes.some((n) => want.en.test(n)), JSON.stringify(notes));
  assert.deepEqual(w.problems, []);
});

test('payroll: a new pay run opens its preview, posts, and a quarter asks for its report', async () => {
  const b = await makeBook('Crew', 'sole_prop');
  await call('PUT', b.p('/rec/employee/new'), {
    name: 'Maria', state: 'FL', pay_type: 'salary', rate: '52000', pay_freq: 'biweekly', filing: 'single', active: true,
  });
  await open(b, '#/payroll?year=' + Y, '#view .emps .card');
  // At 390 px the yearly rate keeps its unit whole: one line, "/yr" unbroken.
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    const rate = await page.evaluate(() => {
      const td = [...document.querySelectorAll('#view .emps td')].find((c) => c.textContent.endsWith('/yr'));
      const r = document.createRange();
      r.selectNodeContents(td);
      return { text: td.textContent, lines: new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size };
    });
    assert.deepEqual(rate, { text: '$52,000.00/yr', lines: 1 });
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  await page.click('#view .newrun');
  await page.waitForSelector('.modal .runform');
  await page.fill('.modal input[name=period_start]', Y + '-01-01');
  await page.fill('.modal input[name=period_end]', Y + '-01-14');
  await page.fill('.modal input[name=date]', Y + '-05-16');
  const written = nextBody(/\/rec\/payrun\/new$/);
  await page.click('.modal button[type=submit]');
  assert.deepEqual((await written).lines, [{ employee: (await call('GET', b.p('/rec/employee')))[0].id, hours: 0, gross: '0' }]);
  await page.waitForSelector('.modal table.preview');
  assert.equal(await page.textContent('.modal table.preview tbody td.txt'), 'Maria');
  assert.equal(await page.$$eval('.modal table.preview tbody td', (tds) => tds[1].textContent), '$2,000.00');
  await page.click('.modal .postform button[type=submit]');
  await page.waitForSelector('.modal .runst:text-is("Posted")');
  await page.keyboard.press('Escape');
  await w.idle();
  await page.waitForSelector('#view .runs td.st:text-is("Posted")');
  const q2 = page.waitForRequest((r) => /calc\/payroll_reports\?/.test(r.url()) && /quarter=2/.test(r.url()));
  await choose('#view select[name=quarter]', '2');
  assert.match((await q2).url(), new RegExp('year=' + Y));
  await w.idle();
  assert.equal(await page.textContent('#view .f941 tr:first-child td.num'), '$2,000.00');
  // Line 5a gives the wages and the tax at the form's rate; the W-2 shows each figure under its box.
  assert.deepEqual(await page.$$eval('#view .f941 tr:nth-child(3) td', (tds) => tds.map((t) => t.textContent)),
    ['5a Taxable Social Security wages × 12.4%', '$2,000.00', '$248.00']);
  assert.equal(await page.textContent('#view table.w2 thead th:nth-child(5)'), '3 Social Security wages');
  assert.equal(await page.textContent('#view table.w2 tbody td:nth-child(5)'), '$2,000.00');
  assert.deepEqual(w.problems, []);
});

test('members: no members warns and hides the K-1 and capital cards; a share with % is saved bare', async () => {
  const b = await makeBook('Three Friends', 'mmllc');
  await open(b, '#/members', '#view .memlist');
  assert.ok((await page.locator('#view .memwarn').count()) >= 1);
  assert.match(await page.textContent('#view .memwarn'), /No members yet/i);
  assert.equal(await page.textContent('#view .memlist .empty'), 'No members yet.');
  for (const sel of ['.k1', '.capital', 'tr.total']) assert.equal(await page.locator('#view ' + sel).count(), 0, sel);
  const nav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.dataset.page));
  assert.equal(nav[nav.indexOf('bizsetup') + 1], 'members');

  await page.click('#view .addmem');
  await page.fill('.modal input[name=name]', 'Ann');
  await page.fill('.modal input[name=pct]', '40%');
  const saved = nextBody(/\/act\/member_save$/, 'POST');
  await page.click('.modal button[type=submit]');
  assert.equal((await saved).pct, 40);
  await page.waitForSelector('#view table.members');
  assert.equal(await page.textContent('#view table.members tbody td.num'), '40%');
  assert.equal((await call('GET', b.p('/calc/members?year=' + Y))).members[0].pct, 40);
  assert.equal(await page.locator('#view .k1').count(), 1);
  assert.equal(await page.locator('#view .capital').count(), 1);
  assert.ok(await page.$eval('#view .pcttotal', (d) => d.classList.contains('bad-text')), 'a total of 40% is wrong');
  assert.deepEqual(w.problems, []);
});

test('members: a share given a date takes effect on it; the K-1 shows where the year\'s share began', async () => {
  const b = await makeBook('Two Friends', 'mmllc');
  const ann = await call('POST', b.p('/act/member_save'), { id: '', name: 'Ann', pct: 60, tin_last4: '', note: '' });
  await call('POST', b.p('/act/member_save'), { id: '', name: 'Bob', pct: 40, tin_last4: '', note: '' });
  await open(b, '#/members?year=' + Y, '#view .k1');
  await page.click('#view table.members tr.click >> nth=0');
  await page.fill('.modal input[name=pct]', '50');
  await page.fill('.modal input[name=from]', Y + '-07-01');
  const saved = nextBody(/\/act\/member_save$/, 'POST');
  // The page drawn again after the save: the K-1 card was up before it too.
  await drawn(page, () => page.click('.modal button[type=submit]'));
  const body = await saved;
  assert.equal(body.id, ann.id);
  assert.equal(body.from, Y + '-07-01');
  const names = await page.$$eval('#view .k1 tbody tr td:first-child', (tds) => tds.map((t) => t.textContent));
  assert.match(names[0], /^Ann \(60% → 50%/);
  const r = await call('GET', b.p('/calc/members?year=' + Y));
  assert.deepEqual(r.members[0].shares, [{ from: '', pct: 60 }, { from: Y + '-07-01', pct: 50 }]);
  assert.equal(r.k1[0].pct_beginning, 60);
  assert.deepEqual(w.problems, []);
});

test('a partnership\'s closed year is each member\'s capital on the balance sheet; an equal draw to the other member is no duplicate', async () => {
  const b = await makeBook('Two Partners', 'mmllc');
  const ann = await call('POST', b.p('/act/member_save'), { id: '', name: 'Ann', pct: 60, tin_last4: '', note: '' });
  const bo = await call('POST', b.p('/act/member_save'), { id: '', name: 'Bo', pct: 40, tin_last4: '', note: '' });
  const last = Y - 1;
  const cash = b.acc['1000'].id;
  await post(b, last + '-03-01', 'Client', [{ account: cash, debit: '1000.00' }, { account: b.acc['4000'].id, credit: '1000.00' }]);
  await post(b, last + '-12-01', 'Ann', [{ account: ann.draw, debit: '100.00' }, { account: cash, credit: '100.00' }]);
  const sheet = async () => {
    await open(b, '#/reports/balance?year=' + last + '&as_of=' + last + '-12-31', '#view .rpt-out table');
    return page.$$eval('#view .rpt-out table tr', (trs) => trs.map((t) => t.textContent.replace(/\s+/g, ' ').trim()));
  };
  const before = await sheet();
  assert.ok(before.some((r) => /Retained earnings\s*\$1,000\.00/.test(r)), before.join('\n'));
  await call('POST', b.p('/years/' + last + '/close'));
  // $1,000.00 by 60 / 40; Ann's draw closed into her capital; nothing left retained.
  const after = await sheet();
  assert.ok(after.some((r) => /Capital - Ann\s*\$500\.00/.test(r)), after.join('\n'));
  assert.ok(after.some((r) => /Capital - Bo\s*\$400\.00/.test(r)), after.join('\n'));
  assert.ok(!after.some((r) => /Retained earnings|Distributions - Ann/.test(r)), after.join('\n'));
  assert.ok(after.some((r) => /Total equity\s*\$900\.00/.test(r)), after.join('\n'));

  // The entry dialog, typed as a user types it: Bo's equal draw on Ann's day is saved without a
  // question; a second draw of Ann's is asked about (and, declined, not saved).
  await post(b, Y + '-02-01', 'Ann', [{ account: ann.draw, debit: '250.00' }, { account: cash, credit: '250.00' }]);
  const asked = [];
  const onDialog = (d) => { asked.push(d.message()); d.dismiss(); };
  page.on('dialog', onDialog);
  const f = '.modal form.simple';
  const draw = async (payee, account) => {
    await open(b, '#/entries', '#view');
    await page.click('#newEntry');
    await page.click('.modal .etabs button[data-tab=transfer]');
    await page.waitForSelector('.modal form.simple[data-tab=transfer]');
    await page.fill(f + ' input[name=date]', Y + '-02-01');
    await page.fill(f + ' input[name=amount]', '250.00');
    await choose(f + ' select[name=from]', cash);
    await choose(f + ' select[name=to]', account);
    await page.fill(f + ' input[name=payee]', payee);
    await page.click(f + ' button[value=save]');
  };
  // Bo's: saved at once, so the dialog closes (a question, declined, would keep it open).
  try {
    await draw('Bo', bo.draw);
    await page.waitForSelector('.modal', { state: 'detached' });
    assert.deepEqual(asked, []);
    await Promise.all([page.waitForEvent('dialog'), draw('Ann', ann.draw)]);
    assert.equal(asked.length, 1);
    assert.match(asked[0], /may duplicate/);
    await page.keyboard.press('Escape');
  } finally {
    page.off('dialog', onDialog);
  }
  const listed = await call('GET', b.p('/entries?from=' + Y + '-02-01&to=' + Y + '-02-01'));
  const entries = Array.isArray(listed) ? listed : listed.entries;
  assert.deepEqual(entries.map((e) => e.payee).sort(), ['Ann', 'Bo']);
  assert.deepEqual(w.problems, []);
});

// Opens an existing entry's dialog from the entries page.
async function openEntry(b, id, date) {
  await open(b, '#/entries?from=' + date + '&to=' + date + '&open=' + id, '.modal form.simple');
}

test('the receipt button is for business books; a member paying from a loan account is preselected', async () => {
  const home = await makeBook('Home', 'personal');
  const e0 = await spend(home, Y + '-02-01', 'Helper', '6100', '40.00');
  await openEntry(home, e0.id, Y + '-02-01');
  assert.equal(await page.locator('.modal #payrc').count(), 0);

  const llc = await makeBook('Party LLC', 'mmllc');
  await call('POST', llc.p('/act/member_save'), { id: '', name: 'Ann', pct: 50, tin_last4: '', note: '' });
  await call('POST', llc.p('/act/member_save'), { id: '', name: 'Bo', pct: 50, tin_last4: '', note: '' });
  const payers = await call('GET', llc.p('/calc/payers'));
  const bo = payers[1];
  const loan = await call('POST', llc.p('/act/payer_account'), { payer: bo.id, kind: 'loan' });
  const acc = (await call('GET', llc.p(''))).accounts;
  const expense = acc.find((a) => a.code === '6100' || (a.type === 'expense' && a.active)).id;
  const e1 = await post(llc, Y + '-03-01', 'Helper', [{ account: expense, debit: '80.00' }, { account: loan.account, credit: '80.00', person: bo.id }]);
  await openEntry(llc, e1.id, Y + '-03-01');
  assert.equal(await page.textContent('.modal #payrc'), '🧾 Payment receipt (helper / contractor)');
  await page.click('.modal #payrc');
  await page.waitForSelector('.modal .prform');
  assert.equal(await page.inputValue('.modal select[name=paid_by]'), bo.id);
  assert.equal(await page.textContent('.modal .prhead'), Y + '-03-01 · $80.00 · Helper');
  assert.deepEqual(w.problems, []);
});

test('receipts: a new contractor first, signing with the PDF stood in, signing again, a failing PDF, then the real one', async () => {
  const b = await makeBook('Bounce House', 'sole_prop');
  const e = await spend(b, Y + '-04-02', 'Carl Helper', '6100', '120.00');
  await openEntry(b, e.id, Y + '-04-02');
  await page.click('.modal #payrc');
  await page.waitForSelector('.modal .prform');
  assert.equal(await page.textContent('.modal .mtitle'), '🧾 Payment receipt');
  await choose('.modal select[name=vendor]', '__new');
  assert.ok(await page.isVisible('.modal .payeefld'));
  assert.equal(await page.inputValue('.modal input[name=payee]'), 'Carl Helper');
  await page.fill('.modal input[name=work]', 'Set up the castle');
  await page.click('.modal .prform button[type=submit]');
  await page.waitForSelector('.modal', { state: 'detached' });
  const vendors = await call('GET', b.p('/rec/vendor'));
  assert.deepEqual(vendors.map((v) => [v.name, v.is_1099, v.kind]), [['Carl Helper', true, 'nec']]);
  let [r] = await call('GET', b.p('/calc/payrcpts'));
  assert.deepEqual([r.no, r.vendor, r.payee, r.work, r.method, r.entry], [1, vendors[0].id, 'Carl Helper', 'Set up the castle', 'cash', e.id]);

  // The receipt PDF route stood in by a small PDF.
  const pdfCalls = [];
  await page.route('**/pdf/payreceipt/**', (route) => {
    pdfCalls.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'application/pdf', body: PDF });
  });
  const uploads = [];
  const onReq = (rq) => { if (rq.method() === 'POST' && /\/blobs$/.test(rq.url())) uploads.push(rq.headers()['x-mime']); };
  page.on('request', onReq);
  const sign = async (preset = 'Carl Helper') => {
    await page.click('.modal .signnow');
    await page.waitForSelector('.modal canvas.sigpad');
    // Confirming without a stroke is refused.
    await page.click('.modal .signform button[type=submit]');
    await page.waitForSelector('.modal .signform .err:text-is("No signature yet")');
    const box = await page.locator('.modal canvas.sigpad').boundingBox();
    await page.mouse.move(box.x + 40, box.y + 60);
    await page.mouse.down();
    await page.mouse.move(box.x + 120, box.y + 120, { steps: 5 });
    await page.mouse.move(box.x + 220, box.y + 50, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.inputValue('.modal input[name=signer]'), preset);
    await page.fill('.modal input[name=signer]', 'Carl H.');
    await clearToasts(page);
    await page.click('.modal .signform button[type=submit]');
  };
  await openEntry(b, e.id, Y + '-04-02');
  await page.click('.modal #payrc');
  await page.waitForSelector('.modal .prform');
  assert.equal(await page.textContent('.modal .mtitle'), '🧾 Payment receipt · PR-0001');
  assert.equal(await page.inputValue('.modal select[name=vendor]'), vendors[0].id);
  assert.ok(await page.isHidden('.modal .payeefld'));
  assert.equal(await page.textContent('.modal .signnow'), 'Sign now');
  await sign();
  await page.waitForSelector('.toast:text-is("Signed. The receipt is attached to this transaction")');
  assert.deepEqual(uploads, ['image/png', 'application/pdf']);
  [r] = await call('GET', b.p('/calc/payrcpts'));
  assert.match(r.sig_blob, /^[0-9a-f]{64}$/);
  assert.deepEqual([r.signed_at, r.signer], [TODAY, 'Carl H.']);
  let attaches = await call('GET', b.p('/rec/attach'));
  assert.equal(attaches.length, 1);
  assert.deepEqual([attaches[0].id, attaches[0].entry, attaches[0].filename, attaches[0].mime],
    [r.attach, e.id, 'PR-0001 payment receipt (signed).pdf', 'application/pdf']);
  const firstAttach = r.attach;
  const png = await fetch(server.base + b.p('/blobs/' + r.sig_blob + '?mime=image/png'), { headers: H() });
  assert.deepEqual([...new Uint8Array(await png.arrayBuffer()).slice(1, 4)], [0x50, 0x4e, 0x47]);

  // Signing again replaces the attachment record.
  await openEntry(b, e.id, Y + '-04-02');
  await page.click('.modal #payrc');
  await page.waitForSelector('.modal .signedline:not([hidden])');
  assert.equal(await page.textContent('.modal .signnow'), 'Sign again');
  await sign();
  await page.waitForSelector('.toast:text-is("Signed. The receipt is attached to this transaction")');
  attaches = await call('GET', b.p('/rec/attach'));
  [r] = await call('GET', b.p('/calc/payrcpts'));
  assert.equal(attaches.length, 1);
  assert.notEqual(attaches[0].id, firstAttach);
  assert.equal(r.attach, attaches[0].id);
  assert.equal(pdfCalls.length, 2);
  await page.unroute('**/pdf/payreceipt/**');

  // When the PDF cannot be made the receipt ends signed and the dialog says so.
  w.allow(404);
  await page.route('**/pdf/payreceipt/**', (route) =>
    route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"err.not_found"}' }));
  const e2 = await spend(b, Y + '-04-03', 'Dee', '6100', '60.00');
  await openEntry(b, e2.id, Y + '-04-03');
  await page.click('.modal #payrc');
  await page.waitForSelector('.modal .prform');
  await page.click('.modal .openpdf');
  await page.waitForSelector('.modal .prform .err:text-is("Could not create the receipt")');
  await sign('Dee');
  await page.waitForSelector('.modal .signform .err:text-is("Could not create the receipt")');
  const r2 = (await call('GET', b.p('/calc/payrcpts'))).find((x) => x.entry === e2.id);
  assert.deepEqual([r2.no, r2.payee, r2.signer, r2.signed_at, r2.attach], [2, 'Dee', 'Carl H.', TODAY, '']);
  assert.match(r2.sig_blob, /^[0-9a-f]{64}$/);
  await page.unroute('**/pdf/payreceipt/**');

  // The server's own PDF: signing again attaches it to that transaction.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  await openEntry(b, e2.id, Y + '-04-03');
  await page.click('.modal #payrc');
  await page.waitForSelector('.modal .signedline:not([hidden])');
  await sign('Dee');
  await page.waitForSelector('.toast:text-is("Signed. The receipt is attached to this transaction")');
  const r3 = (await call('GET', b.p('/calc/payrcpts'))).find((x) => x.entry === e2.id);
  const att = (await call('GET', b.p('/rec/attach'))).find((a) => a.id === r3.attach);
  assert.deepEqual([att.entry, att.filename, att.mime], [e2.id, 'PR-0002 payment receipt (signed).pdf', 'application/pdf']);
  const made = await fetch(server.base + b.p('/blobs/' + att.blob + '?mime=application/pdf'), { headers: H() });
  assert.equal(new TextDecoder().decode((await made.arrayBuffer()).slice(0, 5)), '%PDF-');
  page.off('request', onReq);
  assert.deepEqual(w.problems, []);
});

test('an owner paying as a loan opens 2600 and credits it with person "owner"', async () => {
  const b = await makeBook('Owner Pays', 'sole_prop');
  assert.equal(b.acc['2600'], undefined);
  await open(b, '#/entries', '#view');
  await page.click('#newEntry');
  await page.waitForSelector('.modal form.simple');
  await page.fill('.modal input[name=amount]', '45.00');
  await page.fill('.modal input[name=payee]', 'Hardware store');
  await choose('.modal select[name=to]', b.acc['6100'].id);
  await choose('.modal select[name=from]', 'payer:owner:loan');
  await page.click('.modal form.simple button[value=save]');
  await page.waitForSelector('.modal', { state: 'detached' });
  const acc = (await call('GET', b.p(''))).accounts;
  const loan = acc.find((a) => a.code === '2600');
  assert.ok(loan, '2600 exists');
  const list = await call('GET', b.p('/entries?from=' + Y + '-01-01&to=' + Y + '-12-31'));
  const entries = Array.isArray(list) ? list : list.entries;
  const credit = entries[0].lines.find((l) => Number(l.credit) > 0);
  assert.deepEqual([credit.account, credit.person], [loan.id, 'owner']);
});

test('the dashboard and the reports page of a US book show the deduction-limit checks', async () => {
  const b = await makeBook('Gear', 'sole_prop');
  await spend(b, Y + '-02-10', 'Camera shop', '6080', '3200.00');
  await open(b, '#/overview?year=' + Y, '#view .kpis');
  assert.match(await page.textContent('#view .warnbox.lvl-warn'), /Camera shop \$3,200\.00 exceeds the \$\d+ per-item de minimis amount/);
  await open(b, '#/reports/limits?year=' + Y, '#view .checks');
  assert.match(await page.textContent('#view .checks li.lvl-warn'), /Camera shop/);
});

test('the invoice page at 390 px wide, by keyboard', async () => {
  const b = await makeBook('Narrow', 'sole_prop');
  await call('PUT', b.p('/rec/customer/new'), { name: 'Party Co', terms_days: 30 });
  await page.setViewportSize({ width: 390, height: 800 });
  try {
    await open(b, '#/invoices', '#view .custs table');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no sideways scroll');
    await page.focus('#view .newinv');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal .invform');
    const dialogFits = await page.$eval('.modal', (m) => m.getBoundingClientRect().right <= window.innerWidth + 1);
    assert.ok(dialogFits);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'invoice-390.png') });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  assert.deepEqual(w.problems, []);
});

test('the 1099 page at 390 px wide, by keyboard: the vendor of a payee two vendors share is chosen', async () => {
  const b = await makeBook('Narrow 1099', 'sole_prop');
  await call('PUT', b.p('/rec/vendor/c1'), { name: 'Chris Johnson', is_1099: true, tin_last4: '1111' });
  await call('PUT', b.p('/rec/vendor/c2'), { name: 'Chris Johnson', is_1099: true, tin_last4: '2222' });
  await spend(b, Y + '-07-01', 'Chris Johnson', '6030', '2500.00');
  await page.setViewportSize({ width: 390, height: 800 });
  try {
    await open(b, '#/nec1099?year=' + Y, '#view .ambiguous select');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no sideways scroll');
    await page.focus('#view .ambiguous select');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.inputValue('#view .ambiguous select'), 'c1');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('assign')), true);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'nec1099-390.png'), fullPage: true });
    await drawn(page, () => page.keyboard.press('Enter'));
    assert.equal(await page.locator('#view .ambiguous').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no sideways scroll');
    assert.deepEqual(await page.$$eval('#view .neclist tr.necrow', (trs) => trs.map((r) => r.cells[1].textContent + ' ' + r.cells[6].textContent)),
      ['•••• 1111 1099-NEC required', '•••• 2222 Not required']);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  assert.deepEqual(w.problems, []);
});
