// The mileage, charity-driving and stocks pages: trip purposes by book type, the posting offer,
// vehicles and their odometer readings, the year's trips, the charity claim and its CSV, trades,
// prices and the Form 8949 CSV.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, clearToasts, drawn, load, PASSWORD } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;

async function makeBook(name, type) {
  const id = await app.makeBook(name, type);
  const info = await call('GET', '/api/books/' + id);
  return { id, byCode: Object.fromEntries(info.accounts.map((a) => [a.code, a.id])), p: (path) => '/api/books/' + id + path };
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function open(b, hash, title) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector('#view .toolbar h2:text-is("' + title + '")');
  await w.idle();
}

const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

// Clicks a CSV button, passes the password check and gives the saved file.
async function downloadCsv(button) {
  await page.click(button);
  await page.fill('.modal input[name=password]', PASSWORD);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('.modal button[type=submit]')]);
  const text = readFileSync(await dl.path(), 'utf8');
  return { name: dl.suggestedFilename(), bom: text.startsWith('\uFEFF'), rows: text.replace(/^\uFEFF/, '').split('\r\n') };
}

const trip = (b, id, body) => call('PUT', b.p('/rec/trip/' + id), { miles: 10, ...body });

test('mileage on a household book: no business purpose, the year\'s trips newest first, vehicles keep readings', async () => {
  const b = await makeBook('Family car', 'personal');
  await call('PUT', b.p('/rec/vehicle/v1'), { name: 'Camry', method: 'standard', active: true, odo: { 2025: [1000, 9000] } });
  await trip(b, 't1', { date: '2025-03-01', purpose: 'medical', from: 'Home', to: 'Clinic' });
  await trip(b, 't2', { date: '2025-06-01', purpose: 'personal', from: 'Home', round_trip: true });
  await trip(b, 't3', { date: '2024-12-31', purpose: 'medical' });
  await open(b, '#/mileage?year=2025', 'Mileage · 2025');
  assert.equal(await page.locator('#view .btn.post').count(), 0, 'nothing to post in a household book without rentals');
  assert.deepEqual(await texts('#view .trips tr.click td:first-child'), ['2025-06-01', '2025-03-01']);
  assert.deepEqual(await texts('#view .trips tr.click >> nth=0 >> td'), ['2025-06-01', 'Personal', 'Home', '20']);
  assert.deepEqual(await texts('#view .trips tr.click >> nth=1 >> td'), ['2025-03-01', 'Medical', 'Home → Clinic', '10']);
  assert.match(await page.textContent('#view .rates'), /^IRS rates \(cents \/ mile\): 20\d\d-\d\d-\d\d on: business [\d.]+ · medical [\d.]+ · charity [\d.]+/);

  // The trip form: no business purpose here; the property and gas fields follow the purpose.
  await page.click('#view .logtrip');
  await page.waitForSelector('.modal form');
  assert.deepEqual(await page.$$eval('.modal select[name=purpose] option', (os) => os.map((o) => o.value)),
    ['rental', 'medical', 'charity', 'commute', 'personal']);
  assert.equal(await page.locator('.modal label[data-k=property]').isVisible(), true);
  assert.equal(await page.locator('.modal label[data-k=gas]').isVisible(), false);
  await page.selectOption('.modal select[name=purpose]', 'charity');
  assert.equal(await page.locator('.modal label[data-k=property]').isVisible(), false);
  assert.equal(await page.locator('.modal label[data-k=gas]').isVisible(), true);
  await page.keyboard.press('Escape');

  // Saved on a year without readings: the stored readings stay as they were.
  await open(b, '#/mileage?year=2024', 'Mileage · 2024');
  await page.click('#view table.vehlist tr.click');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal input[name=o0]'), '');
  await page.fill('.modal input[name=name]', 'Camry LE');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await w.idle();
  let [v] = await call('GET', b.p('/rec/vehicle'));
  assert.equal(v.name, 'Camry LE');
  assert.deepEqual(v.odo, { 2025: [1000, 9000] });
  // The reply's stamp names what is stored; it is not a member of the record.
  assert.deepEqual(Object.keys(v).sort(), ['active', 'id', 'method', 'name', 'odo', 'placed', 'stamp']);

  // Typed readings replace the page year's pair; a start above the end is refused in the form.
  await page.click('#view table.vehlist tr.click');
  await page.fill('.modal input[name=o0]', '500');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await w.idle();
  [v] = await call('GET', b.p('/rec/vehicle'));
  assert.deepEqual(v.odo, { 2024: [500, 0], 2025: [1000, 9000] });
  w.allow(400);
  await page.click('#view table.vehlist tr.click');
  assert.equal(await page.inputValue('.modal input[name=o0]'), '500');
  await page.fill('.modal input[name=o1]', '400');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.equal(await page.textContent('.modal .err'), 'Odometer readings are invalid (end must exceed start)');
  await page.keyboard.press('Escape');
});

test('mileage posting: offered on a business book with 3100 preselected, never on a nonprofit', async () => {
  const np = await makeBook('Food bank', 'nonprofit');
  await trip(np, 't1', { date: '2025-04-01', purpose: 'business', miles: 100 });
  await open(np, '#/mileage?year=2025', 'Mileage · 2025');
  assert.match((await texts('#view .kpi'))[0], /^Business\$/);
  assert.equal(await page.locator('#view select[name=credit]').count(), 0);
  assert.equal(await page.locator('#view .btn.post').count(), 0);

  const b = await makeBook('Courier', 'sole_prop');
  await trip(b, 't1', { date: '2025-04-01', purpose: 'business', miles: 100, from: 'Shop', to: 'Client' });
  await open(b, '#/mileage?year=2025', 'Mileage · 2025');
  assert.equal(await page.inputValue('#view select[name=credit]'), b.byCode['3100']);
  assert.equal(await page.textContent('#view .btn.post'), 'Post 2025 business / rental mileage');
  await clearToasts(page);
  await page.click('#view .btn.post');
  await page.waitForSelector('.toast:text-is("Posted")');
  await page.waitForSelector('#view .posted:text-is("✔ Posted")');
  assert.equal(await page.locator('#view .btn.post').count(), 0);
  const m = await call('GET', b.p('/calc/mileage?year=2025'));
  assert.notEqual(m.posted_entry, '');
  // The business purpose is offered on a business book.
  await page.click('#view .logtrip');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal select[name=purpose]'), 'business');
  await page.keyboard.press('Escape');
});

test('charity driving: only the charities section at first, then the claim and its CSV', async () => {
  const b = await makeBook('Volunteer', 'personal');
  const y = new Date().getFullYear();
  await open(b, '#/charitydrive', 'Charity driving · reimbursements');
  assert.equal(await page.textContent('#view .orgs h3'), 'Charities');
  assert.equal(await page.textContent('#view .orgs .empty'), 'Add the charity you drive for');
  for (const sel of ['.cdform', '.claim', '.reimbs']) assert.equal(await page.locator('#view ' + sel).count(), 0, sel);

  await page.click('#view .orgs .add');
  await page.fill('.modal input[name=name]', 'Meals on Wheels');
  await page.fill('.modal input[name=ein]', '12-3456789');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .claim');
  await w.idle();
  assert.equal(await page.textContent('#view .claim h3'), 'Driving reimbursement claim — Meals on Wheels');
  assert.equal(await page.textContent('#view .claim .period'), y + '-01-01 – ' + y + '-12-31');

  // Log a trip from the page: preset to the charity and today.
  await page.click('#view .logtrip');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal select[name=purpose]'), 'charity');
  await page.fill('.modal input[name=date]', y + '-02-03');
  await page.fill('.modal input[name=from]', 'Home');
  await page.fill('.modal input[name=to]', '=Kitchen');
  await page.fill('.modal input[name=miles]', '12.5');
  await page.check('.modal input[name=round_trip]');
  await page.fill('.modal input[name=gas]', '8.40');
  await page.fill('.modal input[name=tolls]', '2');
  await page.fill('.modal input[name=note]', 'Deliveries');
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .claimrows tbody tr:not(.total):not(.empty)');
  await w.idle();
  assert.deepEqual(await texts('#view .claimrows tbody tr >> nth=0 >> td'),
    [y + '-02-03', 'Home → =Kitchen ⇄', 'Deliveries', '25', '$8.40', '$2.00', '$10.40']);
  assert.equal(await page.textContent('#view .sums tr.outstanding td.num'), '$10.40');
  assert.ok(await page.locator('#view .sums tr.outstanding.bad-text').count() === 1);

  const csv = await downloadCsv('#view .cdform .csv');
  assert.equal(csv.name, 'charity-driving-' + y + '-01-01-' + y + '-12-31.csv');
  assert.ok(csv.bom);
  assert.equal(csv.rows[0], '"Date","From","To","Round trip","Miles","Gas","Tolls","Claim","Note"');
  assert.equal(csv.rows[1], '"02/03/' + y + '","Home","\'=Kitchen","Y","25","8.40","2.00","10.40","Deliveries"');

  // A reimbursement settles the claim.
  await page.click('#view .reimbs .add');
  await page.fill('.modal input[name=amount]', '10.40');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .reimbs tr.click');
  await w.idle();
  assert.equal(await page.textContent('#view .sums tr.outstanding td.num'), '$0.00');
  assert.equal(await page.locator('#view .sums tr.outstanding.bad-text').count(), 0);
});

test('stocks: a trade needs an account, a price is stored under its symbol, the 8949 CSV', async () => {
  const b = await makeBook('Investor', 'personal');
  await open(b, '#/stocks?year=2025', 'Investments · Form 8949 · 2025');
  await clearToasts(page);
  await page.click('#view .addtrade');
  await page.waitForSelector('.toast.bad:text-is("Add a brokerage account first")');
  assert.equal(await page.locator('.modal').count(), 0);

  const acct = (await call('PUT', b.p('/rec/invacct/ib'), { name: 'Schwab <1>', broker: 'Schwab', basis_reported: true, active: true })).id || 'ib';
  await call('PUT', b.p('/rec/trade/b1'), { account: acct, date: '2023-03-01', action: 'buy', symbol: 'ABC', qty: 10, amount: '1000' });
  await call('PUT', b.p('/rec/trade/s1'), { account: acct, date: '2025-05-02', action: 'sell', symbol: 'ABC', qty: 4, amount: '600', fees: '0' });
  await open(b, '#/stocks?year=2025', 'Investments · Form 8949 · 2025');
  assert.deepEqual(await texts('#view table.holdings tbody tr >> nth=0 >> td'),
    ['ABC', 'Schwab <1>', '2023-03-01 LT', '6', '$600.00', 'Set price', '', '']);

  // The price form writes the price record under the symbol.
  await page.click('#view .setprice');
  await page.waitForSelector('.modal form');
  assert.equal(await page.textContent('.modal .mtitle'), 'ABC');
  await page.fill('.modal input[name=price]', '150');
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.method() === 'PUT' && r.url().includes('/rec/price/')),
    page.click('.modal button[type=submit]'),
  ]);
  assert.ok(req.url().endsWith('/api/books/' + b.id + '/rec/price/ABC'), req.url());
  await page.waitForSelector('#view .setprice:text-is("$150.00")');
  await w.idle();
  assert.deepEqual((await texts('#view table.holdings tbody tr >> nth=0 >> td')).slice(5), ['$150.00', '$900.00', '$300.00']);

  // The trade list, newest first, and the trade form from the toolbar.
  assert.deepEqual(await texts('#view .trades tr.click td:first-child'), ['2025-05-02', '2023-03-01']);
  await page.click('#view .addtrade');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal select[name=account]'), acct);
  await page.keyboard.press('Escape');

  const detail = await texts('#view table.f8949 tbody tr >> nth=0 >> td');
  assert.equal(detail[0], 'D');
  assert.equal(detail[1], '4 sh ABCSchwab <1>');

  const csv = await downloadCsv('#view .btn.csv');
  assert.equal(csv.name, '8949-2025.csv');
  assert.equal(csv.rows[0], '"Box","Description","Date Acquired","Date Sold","Proceeds","Cost Basis","Adjustment Code",' +
    '"Adjustment Amount","Gain or Loss","Term","Account"');
  assert.equal(csv.rows[1], '"D","4 sh ABC","03/01/2023","05/02/2025","600.00","400.00","","","200.00","Long-term","Schwab <1>"');
});

test('stocks: replacement shares of a wash sale keep the holding period; boxes B and C / F, in every language', async () => {
  const b = await makeBook('Trader', 'personal');
  await call('PUT', b.p('/rec/invacct/r'), { name: 'Schwab', basis_reported: true, active: true });
  await call('PUT', b.p('/rec/invacct/n'), { name: 'Old broker', basis_reported: false, active: true });
  const trade = (id, account, date, action, symbol, qty, amount) =>
    call('PUT', b.p('/rec/trade/' + id), { account, date, action, symbol, qty, amount });
  await trade('b1', 'r', '2024-01-02', 'buy', 'ABC', 100, '1000');
  await trade('s1', 'r', '2025-03-03', 'sell', 'ABC', 100, '800');
  await trade('b2', 'r', '2025-03-10', 'buy', 'ABC', 100, '900');
  await trade('s2', 'r', '2025-09-01', 'sell', 'ABC', 100, '1200');
  await trade('x1', 'n', '2025-01-02', 'buy', 'XYZ', 10, '100');
  await trade('x2', 'n', '2025-02-03', 'sell', 'XYZ', 10, '120');
  const labels = {
    'zh-Hans': { B: '短期，券商未报成本', D: '长期，券商已报成本', slip: '没有 1099-B（例如海外券商、私人公司股份）：8949 第 C / F 栏' },
    'zh-Hant': { B: '短期，券商未報成本', D: '長期，券商已報成本', slip: '沒有 1099-B（例如海外券商、私人公司股份）：8949 第 C / F 欄' },
    en: { B: 'Short-term, basis NOT reported', D: 'Long-term, basis reported to IRS',
      slip: 'No 1099-B (e.g. a foreign broker or private shares): 8949 boxes C / F' },
  };
  labels.bi = Object.fromEntries(Object.keys(labels.en).map((k) => [k, labels['zh-Hans'][k] + ' / ' + labels.en[k]]));
  try {
    for (const [lang, width] of [['zh-Hans', 1280], ['zh-Hant', 390], ['en', 1280], ['bi', 390]]) {
      await page.setViewportSize({ width, height: 900 });
      await call('PUT', '/api/settings', { lang });
      await load(page, server.base, '#/stocks?year=2025', { book: b.id });
      await page.waitForSelector('#view table.boxes tbody tr');
      await w.idle();
      // Box B for the unreported account's sale; box D for both ABC sales, the second long term
      // because the shares it sold replaced shares held since 2024-01-02.
      const boxes = await page.$$eval('#view table.boxes tbody tr', (trs) => trs.map((tr) =>
        [...tr.querySelectorAll('td')].slice(0, 3).map((td) => td.textContent)));
      assert.deepEqual(boxes, [['B', labels[lang].B, '1'], ['D', labels[lang].D, '2']], lang);
      const rows = await page.$$eval('#view table.f8949 tbody tr', (trs) => trs.map((tr) =>
        [...tr.querySelectorAll('td')].slice(0, 4).map((td) => td.textContent)));
      assert.deepEqual(rows.map((r) => [r[0], r[2], r[3]]),
        [['B', '2025-01-02', '2025-02-03'], ['D', '2024-01-02', '2025-03-03'], ['D', '2024-01-09', '2025-09-01']], lang);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= width, lang + ': ' + wide + ' pixels wide');
      // The account form offers the no-1099-B choice.
      await page.click('#view .accts tr.click');
      await page.waitForSelector('.modal form');
      assert.equal(await page.textContent('.modal label[data-k=no_1099b] span'), labels[lang].slip, lang);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
    // Ticked, the old broker's sale moves to box C.
    await call('PUT', '/api/settings', { lang: 'en' });
    await page.setViewportSize({ width: 1280, height: 900 });
    await open(b, '#/stocks?year=2025', 'Investments · Form 8949 · 2025');
    await page.click('#view .accts tr.click:has-text("Old broker")');
    await page.waitForSelector('.modal form');
    await page.check('.modal input[name=no_1099b]');
    await page.click('.modal button[type=submit]');
    await page.waitForFunction(() => document.querySelector('#view table.boxes tbody tr td')?.textContent === 'C');
    assert.equal((await call('GET', b.p('/rec/invacct'))).find((a) => a.id === 'n').no_1099b, true);
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('stocks: a lot bought before 2011 goes to box E saying why; a broker\'s 1099-B beside the trades, and the choice between them', async () => {
  const b = await makeBook('Retired investor', 'personal');
  await call('PUT', b.p('/rec/invacct/r'), { name: 'Schwab', basis_reported: true, active: true });
  const trade = (id, date, action, qty, amount, fund = false) =>
    call('PUT', b.p('/rec/trade/' + id), { account: 'r', date, action, symbol: 'MSFT', qty, amount, fund });
  await trade('b1', '2010-05-03', 'buy', 10, '300');
  await trade('b2', '2011-06-01', 'buy', 10, '2500', true);
  await trade('s1', '2025-03-03', 'sell', 20, '8000');
  await call('PUT', b.p('/rec/taxdoc/brk'), { year: 2025, form: '1099-b', issuer: 'Schwab', account: 'r', status: 'confirmed', fields: { net_gain: '-500' } });
  await open(b, '#/stocks?year=2025', 'Investments · Form 8949 · 2025');
  // Both lots are no covered securities: the 2010 stock and the 2011 fund shares go to box E
  // whatever the account's tick, and each row says why.
  const rows = await page.$$eval('#view table.f8949 tbody tr', (trs) => trs.map((tr) => [tr.querySelector('td').textContent,
    tr.querySelector('.noncovered')?.textContent ?? '']));
  const why = 'Bought before 2011 (funds and dividend reinvestment before 2012): the broker reports no basis, so box B or E whatever the account\'s tick';
  assert.deepEqual(rows, [['E', why], ['E', why]]);
  // The 1099-B's -500 beside the trades' 5,200: the trades count until the 1099-B is chosen.
  const broker = async () => page.$$eval('#view table.broker tbody tr td', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual((await broker()).slice(0, 4), ['SchwabSchwab', '-$500.00', '$5,200.00',
    'the tradesWith both, the trades count unless you choose the 1099-B']);
  await clearToasts(page);
  await page.click('#view table.broker .swap');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForFunction(() => document.querySelector('#view table.broker .uses b')?.textContent === 'the 1099-B');
  assert.equal((await broker())[3], 'the 1099-BThe 1099-B replaces the trades, as you chose');
  assert.equal((await call('GET', b.p('/rec/taxdoc'))).find((d) => d.id === 'brk').replace_trades, true);
  assert.equal(await page.textContent('#view table.broker .swap'), 'Use the trades');
});

test('no console error and no policy violation on the driving and stocks pages', () => {
  assert.deepEqual(w.problems, []);
});
