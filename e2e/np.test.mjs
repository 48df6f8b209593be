// The nonprofit pages: the accounts gifts post to are added before a page reads; the organisation
// page releases restrictions met; the statements page shows the Form 990 guidance with the
// statement of activities, and only US books offer it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, load } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const EVIL = '<b>x</b>';
const YEAR = new Date().getFullYear();

let app;
let server;
let page;
let w;
let call;

async function makeBook(name, country = 'US') {
  const id = await app.makeBook(name, 'nonprofit', country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
}

let us;

test('the statements page adds the gift accounts first and shows the year', async () => {
  us = await makeBook('Food bank');
  await call('PUT', us.p('/rec/fund/F'), { name: EVIL, restricted: true });
  await call('POST', us.p('/entries'), { date: YEAR + '-01-01', lines: [{ account: us.acc['1000'].id, debit: '1000.00' },
    { account: us.acc['4010'].id, credit: '1000.00', class: 'F' }] });
  await call('POST', us.p('/entries'), { date: YEAR + '-01-01', lines: [{ account: us.acc['5300'].id, debit: '400.00', class: 'F' },
    { account: us.acc['1000'].id, credit: '400.00' }] });

  await open(us, '#/np990', '#view .npkpis');
  const codes = (await call('GET', us.p(''))).accounts.map((a) => a.code);
  for (const c of ['4020', '4030', '5810']) assert.ok(codes.includes(c), c + ' added');
  assert.equal(await page.textContent('#view h2'), 'Statements · 990 · ' + YEAR);
  assert.deepEqual(await page.$$eval('#view select.yearsel option', (os) => os.map((o) => Number(o.value))), [YEAR, YEAR - 1, YEAR - 2, YEAR - 3]);
  assert.equal((await page.textContent('#view .k-form .kpi-v')).trim(), '990-N');
  const warnings = await page.$$eval('#view .warnbox', (ws) => ws.map((x) => x.textContent));
  assert.ok(warnings.some((t) => t.startsWith('Fund “' + EVIL + '” has $400.00 spent')), warnings.join(' | '));
  assert.equal(await page.locator('#view b:text-is("x")').count(), 0);
  const change = await page.$$eval('#view table.npact tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(change.find((r) => r[0] === 'Change in net assets'), ['Change in net assets', '-$400.00', '$1,000.00', '$600.00']);
  assert.match(await page.textContent('#view p.tie'), /^✔ Ties to the balance sheet \(assets \$600\.00 − liabilities \$0\.00\)$/);
});

test('the organisation page releases what was spent for the purpose', async () => {
  await open(us, '#/org', '#view table.npfunds');
  assert.match(await page.textContent('#view table.npfunds tbody tr'), /to release \$400\.00/);
  assert.equal(await page.locator('#view b:text-is("x")').count(), 0);
  await page.click('#view button.release');
  await page.waitForSelector('.toast:text-is("Released $400.00")');
  await w.idle();
  const cells = await page.$$eval('#view table.npfunds tbody tr td', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(cells.slice(2), ['$1,000.00', '$400.00', '$400.00', '$600.00']);
});

test('a grant keeps its reports text and, edited, its payments', async () => {
  await call('PUT', us.p('/rec/donor/fdn'), { name: 'Elm Foundation', kind: 'foundation' });
  await open(us, '#/grants', '#view table.grants');
  await page.click('#view button.addg');
  await page.waitForSelector('.modal form');
  await page.fill('.modal input[name=name]', 'Roof repair');
  await page.fill('.modal input[name=amount]', '5000');
  await page.fill('.modal textarea[name=reports_text]', '✔ 2026-03-01 Interim report\n  2026-12-01   Final  \n');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view button.editg:text-is("Roof repair")');
  await w.idle();
  const stored = (await call('GET', us.p('/rec/grant'))).find((g) => g.name === 'Roof repair');
  assert.deepEqual(stored.reports, [{ due: '2026-03-01', kind: 'Interim report', done: true },
    { due: '2026-12-01', kind: 'Final', done: false }]);
  assert.equal(stored.funder, 'fdn');

  await call('POST', us.p('/act/grant_receive'), { id: stored.id, date: YEAR + '-01-01', amount: '1200', account: us.acc['1000'].id });
  await open(us, '#/grants', '#view table.grants');
  await page.click('#view button.editg');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal textarea[name=reports_text]'), '✔ 2026-03-01 Interim report\n2026-12-01 Final');
  await page.fill('.modal input[name=name]', 'Roof');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view button.editg:text-is("Roof")');
  await w.idle();
  const edited = (await call('GET', us.p('/rec/grant'))).find((g) => g.id === stored.id);
  assert.equal(edited.payments.length, 1);
  const cells = await page.$$eval('#view table.grants tbody tr td', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(cells.slice(2, 5), ['$5,000.00', '$1,200.00', '$3,800.00']);
});

test('the gift form shows the fee and check number by method; two gifts are marked sent at once', async () => {
  await call('PUT', us.p('/rec/donor/ann'), { name: 'Ann Lee', kind: 'individual', address: '1 Elm St' });
  for (const amount of ['300', '260']) {
    await call('POST', us.p('/act/gift_save'), { id: '', donor: 'ann', date: YEAR + '-01-01', amount, method: 'cash', account: us.acc['1000'].id });
  }
  await call('POST', us.p('/act/gift_save'), { id: '', donor: 'ann', date: YEAR + '-01-01', amount: '50', method: 'inkind',
    inkind_desc: 'Canned food', account: us.acc['1000'].id });
  await open(us, '#/donors?year=' + YEAR, '#view table.gifts');
  await page.click('#view button.addgift');
  await page.waitForSelector('.modal form');
  const shown = async (k) => page.$eval('.modal [data-k="' + k + '"]', (el) => !el.hidden);
  // Shares are described like goods; only a gift in kind can be services.
  const cases = [['check', false, true, false, false], ['online', true, false, false, false], ['card', true, false, false, false],
    ['cash', false, false, false, false], ['stock', false, false, true, false], ['inkind', false, false, true, true]];
  for (const [method, fee, check, desc, services] of cases) {
    await page.selectOption('.modal select[name=method]', method);
    assert.deepEqual([await shown('fee'), await shown('check_no'), await shown('inkind_desc'), await shown('services')],
      [fee, check, desc, services], method);
  }
  await page.keyboard.press('Escape');

  await page.click('#view button.markall:text-is("Mark these 2 as sent today")');
  await page.waitForSelector('#view .k-need .kpi-v:text-is("0")');
  await w.idle();
  const gifts = await call('GET', us.p('/rec/gift'));
  assert.equal(gifts.filter((g) => g.receipt_sent).length, 2);

  await page.click('#view table.donors button.stmt');
  await page.waitForSelector('.modal table.stmt');
  const rows = await page.$$eval('.modal table.stmt tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.ok(rows.some((r) => r[1] === 'In-kind · Canned food' && r[2] === '—'), JSON.stringify(rows));
  // The deductible column has its total too: the cash gifts', as the rows show them.
  assert.deepEqual(rows.at(-1).slice(1), ['Total (cash gifts)', '$560.00', '', '$560.00']);
  // The value-received column is labelled, and each gift of $250+ carries its own statement.
  assert.deepEqual(rows[0], ['Date', 'Method', 'Amount', 'Value of goods / services received', 'Deductible']);
  assert.equal(rows.filter((r) => r[1] === 'No goods or services were provided in exchange for this gift.').length, 2, JSON.stringify(rows));
  const stmt = await call('GET', us.p('/calc/donor_statement?donor=ann&year=' + YEAR));
  assert.equal(stmt.total, 610);
  await page.keyboard.press('Escape');
});

test('a stock gift is held in the donated securities account, never in checking; its sale moves the proceeds to the bank', async () => {
  await open(us, '#/donors?year=' + YEAR, '#view table.gifts');
  const acc = {};
  for (const a of (await call('GET', us.p(''))).accounts) acc[a.code] = a;
  assert.equal(acc['1300']?.en, 'Donated securities', 'the set-up adds the securities account');
  await page.click('#view button.addgift');
  await page.waitForSelector('.modal form');
  await page.selectOption('.modal select[name=method]', 'stock');
  const shown = (k) => page.$eval('.modal [data-k="' + k + '"]', (el) => !el.hidden);
  assert.deepEqual([await shown('account'), await shown('stock_account')], [false, true]);
  assert.equal(await page.inputValue('.modal select[name=stock_account]'), acc['1300'].id);
  const offered = await page.$$eval('.modal select[name=stock_account] option', (os) => os.map((o) => o.value));
  assert.ok(!offered.includes(acc['1000'].id) && !offered.includes(acc['1010'].id), 'no bank account is offered for shares');
  await page.fill('.modal input[name=amount]', '5000');
  await page.fill('.modal input[name=inkind_desc]', '40 ACME');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal', { state: 'detached' });
  await w.idle();
  const gift = (await call('GET', us.p('/rec/gift'))).find((g) => g.method === 'stock');
  assert.equal(gift.account, acc['1300'].id);

  // Sold for 5,120.50: the bank gets the proceeds, the shares leave at 5,000, 120.50 is investment income.
  await page.click('#view table.gifts button.sell');
  await page.waitForSelector('.modal input[name=proceeds]');
  assert.equal(await page.inputValue('.modal select[name=account]'), acc['1000'].id);
  await page.fill('.modal input[name=proceeds]', '5,120.50');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Sale recorded")');
  await w.idle();
  const sold = (await call('GET', us.p('/rec/gift'))).find((g) => g.id === gift.id);
  const sale = (await call('GET', us.p('/entries?from=' + YEAR + '-01-01&to=' + YEAR + '-12-31'))).find((e) => e.id === sold.sale_entry);
  const by = Object.fromEntries(sale.lines.map((l) => [l.account, (l.debit || 0) - (l.credit || 0)]));
  assert.deepEqual([by[acc['1000'].id], by[acc['1300'].id], by[acc['4500'].id]], [512050, -500000, -12050]);
  assert.equal(await page.locator('#view table.gifts button.sell').count(), 0);
  assert.equal(await page.locator('#view table.gifts .badge.sold').count(), 1);
});

test('the Schedule B badge gives the figure Schedule B counts, without donated services', async () => {
  await call('PUT', us.p('/rec/donor/bo'), { name: 'Bo Chen', kind: 'individual' });
  const gift = (body) => call('POST', us.p('/act/gift_save'), { id: '', donor: 'bo', date: YEAR + '-02-01', receipt_sent: YEAR + '-02-02', ...body });
  await gift({ amount: '5000', method: 'check', account: us.acc['1000'].id });
  await gift({ amount: '800', method: 'inkind', services: true, inkind_desc: 'Bookkeeping', account: us.acc['5500'].id });
  await open(us, '#/donors?year=' + YEAR, '#view table.donors');
  const row = page.locator('#view table.donors tbody tr', { hasText: 'Bo Chen' });
  assert.equal(await row.locator('.badge.schb').textContent(), 'Sch. B $5,000.00');
  assert.equal(await row.locator('td.num').first().textContent(), '$5,800.00');
});

test('a pledge is paid from the gifts list and the year statement acknowledges the payment, not the promise', async () => {
  await call('PUT', us.p('/rec/donor/dana'), { name: 'Dana Wu', kind: 'individual' });
  await call('POST', us.p('/act/gift_save'), { id: '', donor: 'dana', date: YEAR + '-01-05', amount: '1200', method: 'check',
    account: us.acc['1200'].id, receipt_sent: YEAR + '-01-06' });
  await open(us, '#/donors?year=' + YEAR, '#view table.gifts');
  const row = page.locator('#view table.gifts tbody tr', { hasText: 'Dana Wu' });
  assert.equal(await row.locator('.badge.pledge').count(), 1);
  await row.locator('button.pay').click();
  await page.waitForSelector('.modal input[name=amount]');
  assert.equal(await page.inputValue('.modal select[name=account]'), us.acc['1000'].id);
  await page.fill('.modal input[name=amount]', '600');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Payment recorded")');
  await w.idle();
  const drow = page.locator('#view table.donors tbody tr', { hasText: 'Dana Wu' });
  assert.equal(await drow.locator('td.num').first().textContent(), '$600.00');
  await drow.locator('button.stmt').click();
  await page.waitForSelector('.modal table.stmt');
  assert.match(await page.locator('.modal table.stmt tbody tr').first().textContent(), /Pledge payment/);
  assert.equal(await page.locator('.modal .dtotal').textContent(), '$600.00');
  assert.match(await page.locator('.modal .npplg').textContent(), /Pledged \$1,200\.00/);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('a deposit against pledges receivable naming no donor is tied to the donor chosen; a payment beyond the pledge is refused', async () => {
  // Posted as a bank statement posts it: Dr bank, Cr Pledges receivable, the payee as the bank wrote it.
  await call('POST', us.p('/entries'), { date: YEAR + '-03-01', payee: 'CASH DEPOSIT 0301', lines: [
    { account: us.acc['1000'].id, debit: '400.00' }, { account: us.acc['1200'].id, credit: '400.00' }] });
  await open(us, '#/donors?year=' + YEAR, '#view .untiedpay');
  const untied = page.locator('#view .untiedpay tbody tr', { hasText: 'CASH DEPOSIT 0301' });
  assert.match(await untied.textContent(), /names no donor/);
  assert.equal(await untied.locator('td.num').textContent(), '$400.00');
  await untied.locator('select.tiedonor').selectOption('dana');
  await clearToasts(page);
  await untied.locator('button.tie').click();
  await page.waitForSelector('.toast:text-is("Tied to the pledge")');
  await w.idle();
  assert.equal(await page.locator('#view .untiedpay').count(), 0);
  const drow = page.locator('#view table.donors tbody tr', { hasText: 'Dana Wu' });
  assert.equal(await drow.locator('td.num').first().textContent(), '$1,000.00');

  // $600 + $400 paid on $1,200: $200 is still owed, and no more is taken.
  const row = page.locator('#view table.gifts tbody tr', { hasText: 'Dana Wu' });
  await row.locator('button.pay').click();
  await page.waitForSelector('.modal input[name=amount]');
  await page.fill('.modal input[name=amount]', '300');
  w.allow(400);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.equal((await page.textContent('.modal .err')).trim(),
    'That is more than the pledge still owes ($200.00). Record the rest as a gift of its own.');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('side by side at 390 pixels the donations page and its mark-as-sent button stay within the window', async () => {
  await call('PUT', '/api/settings', { lang: 'bi' });
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open(us, '#/donors?year=' + YEAR, '#view button.markall');
    const r = await page.evaluate(() => {
      const b = document.querySelector('#view button.markall').getBoundingClientRect();
      return { page: document.documentElement.scrollWidth, left: b.left, right: b.right };
    });
    assert.ok(r.page <= 390 && r.left >= 0 && r.right <= 390, JSON.stringify(r));
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
    await call('PUT', '/api/settings', { lang: 'en' });
  }
});

test('recommending Form 990-EZ, the statements page gives its Part I lines; the balance sheet splits net assets', async () => {
  const ez = await makeBook('Pantry');
  await call('PUT', ez.p('/rec/npsettings/main'), { org_type: 'c3', formed_year: YEAR });
  await call('PUT', ez.p('/rec/fund/R'), { name: 'Roof', restricted: true });
  await call('POST', ez.p('/entries'), { date: YEAR + '-01-02', lines: [{ account: ez.acc['1000'].id, debit: '80000.00' },
    { account: ez.acc['4000'].id, credit: '80000.00' }] });
  await call('POST', ez.p('/entries'), { date: YEAR + '-01-02', lines: [{ account: ez.acc['1000'].id, debit: '5000.00' },
    { account: ez.acc['4010'].id, credit: '5000.00', class: 'R' }] });
  await open(ez, '#/np990', '#view table.npez');
  assert.equal((await page.textContent('#view .k-form .kpi-v')).trim(), '990-EZ');
  const lines = await page.$$eval('#view table.npez tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(lines.find((r) => r[0] === '1'), ['1', 'Contributions, gifts, grants, and similar amounts received', '$85,000.00']);
  assert.deepEqual(lines.find((r) => r[0] === '21'), ['21', 'Net assets or fund balances at end of year', '$85,000.00']);

  await open(ez, '#/reports/balance?year=' + YEAR, '#view table.rpt tr.netassets');
  const sheet = await page.$$eval('#view table.rpt tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(sheet.filter((r) => r.length === 3 && r[1].startsWith('Net assets')).map((r) => r.slice(1)),
    [['Net assets without donor restrictions', '$80,000.00'], ['Net assets with donor restrictions', '$5,000.00']]);
  assert.ok(!sheet.some((r) => r.includes('Retained earnings')), JSON.stringify(sheet));
});

test('a book outside the US offers the organisation page but not the statements', async () => {
  const tw = await makeBook('Temple', 'TW');
  await open(tw, '#/home', '#sideNav');
  const nav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
  assert.ok(!nav.includes('Statements · 990'));
  assert.ok(['Organization · funds', 'Donations · receipts', 'Grants'].every((x) => nav.includes(x)));
});

test('the $150 ticket with a $60 dinner needs its statement; donated services need none; Part IX agrees with line 17', async () => {
  const gala = await makeBook('Gala Charity');
  await call('PUT', gala.p('/rec/npsettings/main'), { org_type: 'c3', formed_year: 2000 });
  await call('POST', gala.p('/act/np_setup'), {});
  const acc = {};
  for (const a of (await call('GET', gala.p(''))).accounts) acc[a.code] = a;
  await call('PUT', gala.p('/rec/donor/eve'), { name: 'Eve Park', kind: 'individual' });
  await call('PUT', gala.p('/rec/donor/cpa'), { name: 'Cal CPA', kind: 'business' });
  const gift = (body) => call('POST', gala.p('/act/gift_save'), { id: '', date: YEAR + '-04-12', account: acc['1000'].id, ...body });
  await gift({ donor: 'eve', amount: '150', method: 'check', quid: '60', quid_desc: 'dinner', campaign: 'Gala' });
  await gift({ donor: 'cpa', amount: '2500', method: 'inkind', services: true, inkind_desc: 'Review of the books', account: acc['5500'].id });
  await gift({ donor: 'eve', amount: '80000', method: 'check', receipt_sent: YEAR + '-04-13' });
  await call('POST', gala.p('/entries'), { date: YEAR + '-04-13', lines: [{ account: acc['5410'].id, debit: '1200.00', func: 'fund' },
    { account: acc['1000'].id, credit: '1200.00' }] });
  await call('POST', gala.p('/entries'), { date: YEAR + '-05-01', lines: [{ account: acc['5100'].id, debit: '9000.00', func: 'mgmt' },
    { account: acc['1000'].id, credit: '9000.00' }] });

  await open(gala, '#/donors?year=' + YEAR, '#view table.gifts');
  assert.equal((await page.textContent('#view .k-need .kpi-v')).trim(), '1');
  const ticket = page.locator('#view table.gifts tbody tr', { hasText: '$150.00' });
  assert.match(await ticket.locator('td').nth(4).textContent(), /^Needed Quid pro quo$/);
  const services = page.locator('#view table.gifts tbody tr', { hasText: '$2,500.00' });
  assert.equal((await services.locator('td').nth(4).textContent()).trim(), '—');
  assert.match(await page.textContent('#view .needbox'), /over \$75 that bought goods or services/);

  await open(gala, '#/np990?year=' + YEAR, '#view table.npreconcile');
  const rc = await page.$$eval('#view table.npreconcile tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(rc, [
    ['Expenses in the statement of activities', '$12,700.00'],
    ['Less: donated services (not on Form 990)', '$2,500.00'],
    ["Less: fundraising events' direct costs (Part VIII line 8b)", '$1,200.00'],
    ['Part IX total expenses (= 990-EZ line 17)', '$9,000.00'],
  ]);
  const ez = await page.$$eval('#view table.npez tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(ez.find((r) => r[0] === '17'), ['17', 'Total expenses', '$9,000.00']);
  // No earlier year in the books: the tile is this year's figure, not an average.
  assert.equal((await page.textContent('#view .k-normally .muted')).trim(), "This year's gross receipts (no earlier years in the books)");
  const warnings = await page.$$eval('#view .warnbox', (ws) => ws.map((x) => x.textContent));
  assert.ok(warnings.some((t) => t.startsWith('1 quid pro quo payment over $75')), warnings.join(' | '));
  assert.ok(!warnings.some((t) => t.includes('$250+')), warnings.join(' | '));
  const guidance = await page.$$eval('#view .npguide', (ps) => ps.map((x) => x.textContent));
  assert.ok(guidance.some((t) => t.startsWith('A 501(c)(3) filing Form 990-EZ attaches Schedule A')), guidance.join(' | '));
});

test('at 390 pixels the statements page draws (screenshot)', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open(us, '#/np990', '#view .npkpis');
    assert.ok(await page.isVisible('#view .k-form'));
    await page.screenshot({ path: join(ARTIFACTS, 'np990-390.png'), fullPage: true });
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('no console error and no policy violation on the statements page', () => {
  assert.deepEqual(w.problems, []);
});
