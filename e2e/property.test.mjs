// The rentals, loans and donor-advised fund pages, the property pages' menu, names shown as text,
// and what the book pages rely on of the property records (the retention date, entry classes).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, load, focusOn, shownHash } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const EVIL = '<b>x</b>';
const PROPERTY_PAGES = ['Rentals · Schedule E', 'Assets · depreciation', 'Mileage', 'Charity driving', 'Stocks · 8949', 'Loans',
  'Donor-advised fund'];

let app;
let server;
let page;
let w;
let send;
let call;

async function refused(method, path, body) {
  const { status, data } = await send(method, path, body);
  return [status, data.error, data.args];
}

async function makeBook(name, type, country = 'US') {
  const id = await app.makeBook(name, type, country);
  const info = await call('GET', '/api/books/' + id);
  const byCode = Object.fromEntries(info.accounts.map((a) => [a.code, a.id]));
  return { id, byCode, p: (path) => '/api/books/' + id + path };
}

before(async () => {
  app = await startApp();
  ({ server, page, w, send, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function open(b, hash, title) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector('#view .toolbar h2:text-is("' + title + '")');
  await w.idle();
}

// Account lists long enough to search are hidden behind their search box; the list keeps the value.
const pick = (sel, value) => page.$eval(sel, (s, v) => {
  s.value = v;
  s.dispatchEvent(new Event('change', { bubbles: true }));
}, value);
const menu = () => page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
const shown = (sel) => page.locator(sel).isVisible();

test('the menu lists the property pages by book type and country', async () => {
  for (const [type, country, want] of [
    ['personal', 'US', PROPERTY_PAGES],
    ['nonprofit', 'US', ['Mileage', 'Loans']],
    ['sole_prop', 'CA', ['Loans']],
  ]) {
    const b = await makeBook('Menu ' + type + country, type, country);
    await open(b, '#/loans?year=2025', 'Loans · 2025');
    const items = (await menu()).filter((t) => PROPERTY_PAGES.includes(t));
    assert.deepEqual(items, want, type + ' ' + country);
  }
});

test('rentals: enabling the accounts, the property form, the Schedule E grid', async () => {
  const b = await makeBook('Rent house', 'personal');
  await open(b, '#/rentals?year=2025', 'Rental properties · 2025');
  assert.equal(await page.textContent('#view .enable .setup'), 'Enable rental accounts');
  await clearToasts(page);
  await page.click('#view .enable .setup');
  await page.waitForSelector('.toast:text-is("Enabled")');
  await page.waitForSelector('#view .enable', { state: 'detached' });
  await w.idle();
  assert.equal(await page.locator('#view .enable').count(), 0);
  // The entry dialog knows the new accounts without a reload.
  await page.click('#newEntry');
  await page.click('.modal .etabs button[data-tab=income]');
  const incomes = await page.$$eval('.modal select[name=to] option', (os) => os.map((o) => o.textContent));
  assert.ok(incomes.some((t) => t.startsWith('8000 ')), incomes.join('|'));
  await page.keyboard.press('Escape');

  // The property form: the year's days go into days.<year>.
  await page.click('#view .props .add');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal input[name=units]'), '1');
  assert.equal(await page.inputValue('.modal input[name=own_pct]'), '100');
  assert.equal(await page.textContent('.modal label[data-k="days.2025.fair"] span'), '2025 fair rental days');
  await page.fill('.modal input[name=name]', 'Maple duplex');
  await page.selectOption('.modal select[name=ptype]', '2');
  await page.fill('.modal input[name="days.2025.fair"]', '300');
  await page.fill('.modal input[name="days.2025.personal"]', '12');
  await page.fill('.modal input[name=purchase]', '350,000');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view .props tr.click');
  await w.idle();
  const [prop] = await call('GET', b.p('/rec/property'));
  assert.equal(prop.ptype, 2);
  assert.deepEqual(prop.days['2025'], { fair: 300, personal: 12, qjv: false });
  assert.deepEqual(await page.$$eval('#view .props tr.click td', (t) => t.map((c) => c.textContent)),
    ['Maple duplex', '', '$350,000.00', '100%']);

  // A year's rent on the property, then the grid.
  await call('POST', b.p('/entries'), { date: '2025-02-01', lines: [
    { account: (await makeCodes(b))['1000'], debit: '1500.00' },
    { account: (await makeCodes(b))['8000'], credit: '1500.00', class: prop.id }] });
  await open(b, '#/rentals?year=2025', 'Rental properties · 2025');
  assert.equal(await page.textContent('#view .sched h3'), 'Schedule E · 2025');
  assert.deepEqual(await page.$$eval('#view table.schede tr.days td', (t) => t.map((c) => c.textContent)),
    ['2 Fair rental / personal days', '300 / 12']);
  assert.deepEqual(await page.$$eval('#view table.schede tr.total td', (t) => t.map((c) => c.textContent)), ['Net', '$1,500.00']);
  const kpis = await page.$$eval('#view .kpi', (ks) => ks.map((k) => k.innerText.replace(/\s+/g, ' ').trim()));
  assert.equal(kpis[0], 'Rental income $1,500.00');
  assert.ok(await page.locator('#view .kpi-v.good').count() >= 1);
  // The year select offers four years; the address year 2019 is still used with none chosen.
  await open(b, '#/rentals?year=2019', 'Rental properties · 2019');
  const cur = new Date().getFullYear();
  assert.deepEqual(await page.$$eval('#yr option', (os) => os.map((o) => o.value)), [cur, cur - 1, cur - 2, cur - 3].map(String));
  assert.equal(await page.$eval('#yr', (s) => s.selectedIndex), -1);
  await drawn(page, () => page.selectOption('#yr', String(cur - 1)));
  await page.waitForSelector('#view h2:text-is("Rental properties · ' + (cur - 1) + '")');
  assert.equal(await shownHash(page), '#/rentals?year=' + (cur - 1));
});

async function makeCodes(b) {
  const info = await call('GET', '/api/books/' + b.id);
  return Object.fromEntries(info.accounts.map((a) => [a.code, a.id]));
}

test('loans: the form, a payment with its defaults, the schedule', async () => {
  w.allow(400);
  const b = await makeBook('Loans home', 'personal');
  const codes = b.byCode;
  const liability = (await call('GET', '/api/books/' + b.id)).accounts.find((a) => a.type === 'liability');
  const expense = (await call('GET', '/api/books/' + b.id)).accounts.find((a) => a.type === 'expense');
  await open(b, '#/loans?year=2025', 'Loans · 2025');
  assert.equal(await page.textContent('#view table.loans tr.empty td'), 'No loans yet');
  await page.click('#view .addloan');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal select[name=kind]'), 'mortgage');
  assert.equal(await page.locator('.modal label[data-k=property]').count(), 0, 'no property choice without properties');
  assert.equal(await shown('.modal label[data-k=new_car]'), false);
  await page.selectOption('.modal select[name=kind]', 'auto');
  assert.equal(await shown('.modal label[data-k=new_car]'), true);
  await page.selectOption('.modal select[name=kind]', 'student');
  assert.equal(await shown('.modal label[data-k=new_car]'), false);
  await page.fill('.modal input[name=name]', 'Car note');
  await page.fill('.modal input[name=principal]', '10,000');
  await page.fill('.modal input[name=rate]', '6');
  await page.fill('.modal input[name=months]', '12');
  await page.fill('.modal input[name=first]', '2025-01-15');
  await pick('.modal select[name=liability]', liability.id);
  await pick('.modal select[name=int_account]', expense.id);
  await page.fill('.modal input[name=opening]', '0');
  // A new loan without an opening balance posts its borrowing: the student loan was paid into checking.
  await pick('.modal select[name=borrow_to]', codes['1000']);
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view table.loans tr[data-i]');
  await w.idle();
  let [loan] = await call('GET', b.p('/rec/loan'));
  assert.equal(loan.opening, null);
  assert.ok(loan.borrowed, 'the borrowing is posted');
  assert.equal(loan.payment, '860.66');
  assert.equal(loan.esc_account, '');
  assert.equal(loan.kind, 'student');

  // Opened and saved again: the summary's figures are not sent (the server refuses unknown keys).
  await page.click('#view table.loans .lname');
  await page.waitForSelector('.modal .del');
  assert.equal(await page.inputValue('.modal input[name=opening]'), '');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await w.idle();

  // Pay with the defaults: a month of interest on the balance, the rest to principal.
  await page.click('#view table.loans .pay');
  await page.waitForSelector('.modal form');
  assert.equal(await page.textContent('.modal .mtitle'), 'Record a payment · Car note');
  assert.equal(await page.inputValue('.modal input[name=amount]'), '860.66');
  assert.equal(await page.inputValue('.modal select[name=account]'), codes['1000']);
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Principal $810.66 · interest $50.00")');
  await w.idle();
  [loan] = await call('GET', b.p('/rec/loan'));
  assert.equal(loan.payments.length, 1);
  const cells = await page.$$eval('#view table.loans tr[data-i] td', (t) => t.map((c) => c.textContent));
  assert.equal(cells[2], '$9,189.34');

  // A typed interest of 0 leaves it to be computed.
  await page.click('#view table.loans .pay');
  await page.fill('.modal input[name=interest]', '0');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Principal $814.71 · interest $45.95")');
  await w.idle();

  // The amortisation table.
  await page.click('#view table.loans .sched');
  await page.waitForSelector('.modal table.amort');
  assert.equal(await page.textContent('.modal h3'), 'Amortization schedule · Car note');
  assert.equal(await page.locator('.modal table.amort tbody tr').count(), 12);
  assert.match(await page.textContent('.modal .totint'), /^Total interest: \$327\.\d\d$/);
  await page.keyboard.press('Escape');

  // A refused payment stays in its form with the server's words.
  await page.click('#view table.loans .pay');
  await page.fill('.modal input[name=amount]', '10');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.equal(await page.textContent('.modal .err'), "Payment doesn't cover interest and escrow; check the amount or enter the interest");
  await page.keyboard.press('Escape');
});

test('loans: escrow is proposed only with an escrow account; the property choice with properties', async () => {
  const b = await makeBook('Escrow home', 'personal');
  const accts = (await call('GET', '/api/books/' + b.id)).accounts;
  const liability = accts.find((a) => a.type === 'liability').id;
  const expenses = accts.filter((a) => a.type === 'expense').map((a) => a.id);
  const terms = { lender: 'Bank', kind: 'mortgage', principal: '200000', rate: 6, months: 360, first: '2025-01-01',
    payment: '1000.00', escrow: '400.00', liability, int_account: expenses[0], active: true };
  await call('PUT', b.p('/rec/loan/bare'), { ...terms, name: 'No escrow account' });
  await call('PUT', b.p('/rec/loan/esc'), { ...terms, name: 'With escrow account', esc_account: expenses[1] });
  await call('PUT', b.p('/rec/property/h1'), { name: EVIL, active: true });
  await open(b, '#/loans?year=2025', 'Loans · 2025');
  const rows = await page.$$eval('#view table.loans tr[data-i]', (trs) => trs.map((tr) => tr.querySelector('.lname').textContent));
  assert.deepEqual(rows, ['No escrow account', 'With escrow account']);
  const proposed = [];
  for (const i of [0, 1]) {
    await page.click('#view table.loans tr[data-i="' + i + '"] .pay');
    await page.waitForSelector('.modal form');
    proposed.push(await page.inputValue('.modal input[name=amount]'));
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(proposed, ['1000.00', '1400.00']);
  await page.click('#view .addloan');
  await page.waitForSelector('.modal label[data-k=property]');
  assert.deepEqual(await page.$$eval('.modal select[name=property] option', (os) => os.map((o) => o.textContent)), ['—', EVIL]);
  await page.keyboard.press('Escape');
});

test('DAF: the candidates hint, the gift form by type, the lot choice', async () => {
  const b = await makeBook('Giving', 'personal');
  const acct = (await call('PUT', b.p('/rec/invacct/new'), { name: 'Brokerage', broker: 'Fidelity', basis_reported: true, active: true }));
  const acctId = acct.id || (await call('GET', b.p('/rec/invacct')))[0].id;
  await call('PUT', b.p('/rec/trade/buy1'), { account: acctId, date: '2023-03-01', action: 'buy', symbol: 'ABC', qty: 10, amount: '1000' });
  await open(b, '#/daf?year=2025', 'Donor-advised fund (DAF) · 2025');
  assert.match(await page.textContent('#view .cands .hint'), /^Record holdings and current prices on the Investments page/);
  await page.click('#view .gifts .add');
  await page.waitForSelector('.modal form');
  assert.equal(await shown('.modal label[data-k=amount]'), true);
  for (const k of ['lot', 'symbol', 'qty', 'fmv', 'cost', 'acquired', 'account']) {
    assert.equal(await shown('.modal label[data-k=' + k + ']'), false, k);
  }
  await page.selectOption('.modal select[name=type]', 'stock');
  assert.equal(await shown('.modal label[data-k=amount]'), false);
  for (const k of ['lot', 'symbol', 'qty', 'fmv', 'cost', 'acquired', 'account']) {
    assert.equal(await shown('.modal label[data-k=' + k + ']'), true, k);
  }
  assert.deepEqual(await page.$$eval('.modal select[name=lot] option', (os) => os.map((o) => o.textContent)), ['—', 'ABC 2023-03-01 ×10']);
  await page.fill('.modal input[name=date]', '2025-05-01');
  await page.selectOption('.modal select[name=lot]', 'buy1');
  await page.fill('.modal input[name=symbol]', 'ABC');
  await page.fill('.modal input[name=qty]', '4');
  await page.fill('.modal input[name=fmv]', '2000');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view .gifts tr.click');
  await w.idle();
  assert.deepEqual(await page.$$eval('#view .gifts tr.click td', (t) => t.map((c) => c.textContent)), ['2025-05-01', 'ABC ×4', '$2,000.00']);
  const [gift] = await call('GET', b.p('/rec/dafgift'));
  assert.equal(gift.cost, '400.00');
  assert.equal(gift.account, acctId);
  // The grants list of the year is empty with its own words.
  assert.equal(await page.textContent('#view .grants .empty'), 'Grants are not deductible again (you deducted the contribution)');
});

test('DAF: the gift form and the candidates offer the lots still held with their shares left, at 1280 and 390', async () => {
  const b = await makeBook('Giving lots', 'personal');
  await call('PUT', b.p('/rec/invacct/a1'), { name: 'Brokerage', basis_reported: true, active: true });
  const trade = (id, date, action, qty, amount) =>
    call('PUT', b.p('/rec/trade/' + id), { account: 'a1', date, action, symbol: 'ABC', qty, amount });
  await trade('A', '2022-01-03', 'buy', 10, '300');
  await trade('B', '2023-02-01', 'buy', 10, '710');
  await trade('C', '2023-08-01', 'buy', 2, '150');
  await trade('S', '2024-06-03', 'sell', 12, '1260'); // all of A, 2 of B
  await call('PUT', b.p('/rec/price/ABC'), { price: 105 });
  await call('PUT', b.p('/rec/dafgift/g1'), { date: '2025-01-15', type: 'stock', symbol: 'ABC', qty: 3, fmv: '315', lot: 'B' });
  await call('PUT', b.p('/rec/dafgift/g2'), { date: '2025-01-20', type: 'stock', symbol: 'ABC', qty: 2, fmv: '210', lot: 'C' });
  try {
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await open(b, '#/daf?year=2025', 'Donor-advised fund (DAF) · 2025');
      // Lot A is sold and C given away: only B, with 5 of its 10 shares.
      assert.deepEqual(await page.$$eval('#view .cands tbody tr', (trs) => trs.map((tr) =>
        [...tr.querySelectorAll('td')].slice(0, 3).map((td) => td.textContent))), [['ABC', '2023-02-01', '5']]);
      await page.click('#view .gifts .add');
      await page.waitForSelector('.modal form');
      await page.selectOption('.modal select[name=type]', 'stock');
      assert.deepEqual(await page.$$eval('.modal select[name=lot] option', (os) => os.map((o) => o.textContent)),
        ['—', 'ABC 2023-02-01 ×5', 'ABC 2023-08-01 ×0']);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= width, width + ': ' + wide + ' pixels wide');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
      // A gift that took a whole lot keeps naming it when opened again.
      await page.click('#view .gifts tr.click:has-text("ABC ×2")');
      await page.waitForSelector('.modal form');
      assert.equal(await page.inputValue('.modal select[name=lot]'), 'C');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('a property name with markup is text in the rentals table, Schedule E and the asset form', async () => {
  const b = await makeBook('Markup', 'personal');
  await call('POST', b.p('/act/rentals_setup'), {});
  await call('PUT', b.p('/rec/property/m1'), { name: EVIL, active: true });
  let alerted = false;
  page.once('dialog', (d) => { alerted = true; d.dismiss(); });
  await open(b, '#/rentals?year=2025', 'Rental properties · 2025');
  assert.equal(await page.textContent('#view table.rentsum td.pname >> nth=0'), EVIL);
  assert.equal(await page.textContent('#view table.schede thead th:nth-child(2)'), EVIL);
  assert.equal(await page.textContent('#view .props tr.click td >> nth=0'), EVIL);
  assert.equal(await page.locator('#view b:text-is("x")').count(), 0);
  await open(b, '#/depreciation?year=2025', 'Fixed assets & depreciation · 2025');
  await page.click('#view .btn.add');
  await page.waitForSelector('.modal form');
  assert.deepEqual(await page.$$eval('.modal select[name=property] option', (os) => os.map((o) => o.textContent)), ['—', EVIL]);
  await page.keyboard.press('Escape');
  // The entry dialog offers the property as the line's class, as text.
  await page.click('#newEntry');
  await page.waitForSelector('.modal select[name=cls]', { state: 'attached' });
  assert.deepEqual(await page.$$eval('.modal select[name=cls] option', (os) => os.map((o) => o.textContent)), ['—', EVIL]);
  await page.keyboard.press('Escape');
  assert.equal(alerted, false);
});

test('book pages and the property records: retention counts assets, a class in use keeps its property', async () => {
  const b = await makeBook('Retained', 'sole_prop');
  await call('POST', b.p('/entries'), { date: '2024-06-01', lines: [{ account: b.byCode['1000'], debit: '10.00' },
    { account: b.byCode['3100'], credit: '10.00' }] });
  const del = (ack) => refused('POST', b.p('/delete'), { confirm: 'Retained', password: 'wrong password 9', retention_ack: ack });
  const plain = await del(false);
  assert.deepEqual(plain.slice(0, 3), [409, 'err.retention', ['2028-04-15']]);
  await call('PUT', b.p('/rec/fixedasset/new'), { name: 'Laptop', cat: 'computer_5', placed: '2024-02-01', cost: '1500' });
  assert.deepEqual((await del(false)).slice(0, 3), [409, 'err.retention', ['2032-04-15']]);

  const h = await makeBook('Classy', 'personal');
  await call('POST', h.p('/act/rentals_setup'), {});
  const codes = await makeCodes(h);
  await call('PUT', h.p('/rec/property/p1'), { name: 'Oak', active: true });
  await call('POST', h.p('/entries'), { date: '2025-01-05', lines: [{ account: codes['1000'], debit: '900.00' },
    { account: codes['8000'], credit: '900.00', class: 'p1' }] });
  assert.deepEqual((await refused('DELETE', h.p('/rec/property/p1'))).slice(0, 2), [400, 'err.in_use']);
});

test('at 390 pixels the loans page fits the width (screenshot)', async () => {
  const b = await makeBook('Narrow loans', 'personal');
  const accts = (await call('GET', '/api/books/' + b.id)).accounts;
  await call('PUT', b.p('/rec/loan/l1'), { name: 'A mortgage with a rather long name', lender: 'First National Bank', kind: 'mortgage',
    principal: '300000', rate: 6.5, months: 360, first: '2025-01-01', escrow: '350', active: true,
    liability: accts.find((a) => a.type === 'liability').id, int_account: accts.find((a) => a.type === 'expense').id });
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open(b, '#/loans?year=2025', 'Loans · 2025');
    await page.screenshot({ path: join(ARTIFACTS, 'property-loans-390.png'), fullPage: true });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, 'the page is ' + wide + ' pixels wide');
    // By keyboard: Tab reaches the year select, the add button and the row's buttons.
    await page.focus('#yr');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'btn primary addloan');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal form');
    await focusOn(page, '.modal form [name=name]');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'name');
    await page.keyboard.press('Escape');
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('no console error and no policy violation on the property pages', () => {
  assert.deepEqual(w.problems, []);
});
