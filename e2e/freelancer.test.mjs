// A freelancer's 2025 across the pages: estimated tax paid from the business account counted on the
// household's refund estimate and tax package, the year-end postings of mileage and depreciation
// shown out of date after later changes and replaced in one step, parking and tolls on line 9,
// bonus depreciation chosen by class, the Schedule C warnings of the ordinary slips, and the
// household book's chart upgrade; the new cards at 390 pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, load, clearToasts, atPhoneWidth } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;
let studio;
let home;
const codes = {};

const at = (b, path) => '/api/books/' + b + path;

async function codesOf(b) {
  codes[b] = Object.fromEntries((await call('GET', at(b, '')).then((x) => x.accounts)).map((a) => [a.code, a.id]));
}

const pay = (b, date, debit, cents, payee, memo = '') => call('POST', at(b, '/entries'), {
  date, payee, memo,
  lines: [{ account: codes[b][debit], debit: cents }, { account: codes[b]['1000'], credit: cents }],
});

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  studio = await app.makeBook('Studio', 'sole_prop');
  home = await app.makeBook('Home', 'personal');
  await codesOf(studio);
  await codesOf(home);
  await call('POST', at(studio, '/entries'), { date: '2025-12-15', payee: 'Clients',
    lines: [{ account: codes[studio]['1000'], debit: '96000.00' }, { account: codes[studio]['4000'], credit: '96000.00' }] });
  for (const date of ['2025-04-15', '2025-06-16', '2025-09-15', '2026-01-15']) {
    await pay(studio, date, '3210', '3500.00', 'IRS USATAXPYMT', 'IRS 1040-ES 2025');
    await pay(studio, date, '3220', '800.00', 'IL DEPT OF REVENUE');
  }
  const put = (kind, id, body) => call('PUT', at(home, '/rec/' + kind + '/' + id), body);
  await put('member', 'a', { name: 'Ada', rel: 'self', dob: '1988-02-01', state: 'IL' });
  await put('member', 'b', { name: 'Ben', rel: 'spouse', dob: '1987-07-01', state: 'IL' });
  await put('taxprofile', '2025', { filing_status: 'mfj', links: [{ book: studio, pct: 100 }] });
  await put('taxdoc', 'w1', { year: 2025, form: 'w2', person: 'Ben', status: 'confirmed', fields: { box1: '60000', box2: '6000' } });
  // Other modules' calculations may not be served in every build.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/(?!outlook|deductions|mileage|form4562|schedule_c)[a-z_0-9]+(\?.*)?$/);
});

after(async () => {
  assert.deepEqual(w?.problems ?? [], [], 'no console error or policy violation');
  await app?.stop();
});

function narrow(fn) { return atPhoneWidth(page, fn); }

const fits = () => page.evaluate(() => document.documentElement.scrollWidth);

test('estimated tax paid from the business account counts on the refund estimate and the package', async () => {
  const o = (await call('GET', at(home, '/calc/outlook?year=2025&annualize=0'))).projection;
  assert.equal(o.estimated_paid, 14000);
  assert.equal(o.estimated_source, 'books');
  assert.equal(o.state_estimated_booked, 3200);

  await load(page, server.base, '#/outlook?year=2025', { book: home });
  await page.waitForSelector('#view .card.estpaid');
  assert.match(await page.locator('#view tr[data-line=withheld]').innerText(), /booked in the books/);
  const rows = await page.$$eval('#view .card.estpaid tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  assert.equal(rows.length, 8);
  assert.deepEqual(rows[0], ['2025-04-15', 'Studio', 'Federal', '$3,500.00', '2025']);
  assert.deepEqual(rows[7], ['2026-01-15', 'Studio', 'State', '$800.00', '2025']);
  assert.ok(await narrow(fits) <= 390, 'the estimate fits 390 pixels');

  await load(page, server.base, '#/taxpack?year=2025', { book: home });
  await page.waitForSelector('#view .packsec .item:text-is("Federal estimated tax")');
  const fed = await page.$$eval('#view .packsec tr', (trs) => trs.filter((tr) => tr.querySelector('.item')?.textContent === 'Federal estimated tax')
    .map((tr) => [tr.querySelector('.where').textContent, tr.querySelector('.amount').textContent, tr.querySelector('.detail')?.textContent]));
  assert.equal(fed.length, 4);
  assert.deepEqual(fed[3], ['1040 line 26', '$3,500.00', 'Studio · 2026-01-15, counts for 2025']);
  const line26 = await page.$$eval('#view .packsec tr', (trs) => trs.filter((tr) => tr.querySelector('.item')?.textContent === 'Estimated tax payments')
    .map((tr) => tr.querySelector('.amount').textContent));
  assert.deepEqual(line26, ['$14,000']);
});

test('the household book gets the new accounts from the chart upgrade', async () => {
  await load(page, server.base, '#/accounts', { book: home });
  await page.waitForSelector('#view .btn.upgradebtn');
  assert.equal(await page.textContent('#view .btn.upgradebtn'), 'Add missing standard accounts');
  await clearToasts(page);
  await page.click('#view .btn.upgradebtn');
  await page.waitForSelector('.toast:text-is("Already the full chart")');
});

test('mileage: parking and tolls on line 9, a trip logged after the posting, and its replacement', async () => {
  await call('PUT', at(studio, '/rec/vehicle/car'), { name: 'Car', odo: { 2025: [20000, 35000] } });
  let n = 0;
  const trip = (date, miles, extra = {}) => call('PUT', at(studio, '/rec/trip/t' + (++n)),
    { date, vehicle: 'car', purpose: 'business', miles, from: 'Home', to: 'Client', ...extra });
  for (const date of ['2025-02-10', '2025-05-12', '2025-09-08']) await trip(date, 3000);
  await trip('2025-10-01', 20, { parking: '24.00', tolls: '6.50' });
  await load(page, server.base, '#/mileage?year=2025', { book: studio });
  await page.waitForSelector('#view table.milerows td.parking');
  assert.equal(await page.textContent('#view table.milerows td.parking'), '$30.50');
  assert.match(await page.textContent('#view .kpi >> nth=0'), /\$6,344\.50/);

  await clearToasts(page);
  await page.click('#view .btn.post');
  await page.waitForSelector('#view .posted:text-is("✔ Posted")');
  await trip('2025-11-03', 100);
  await load(page, server.base, '#/schedc?year=2025', { book: studio });
  await page.waitForSelector('#view .warnbox');
  const warns = await page.$$eval('#view .warnbox', (bs) => bs.map((b) => b.textContent));
  assert.ok(warns.some((t) => t.startsWith('The 2025 mileage posted to the books ($6,344.50) no longer matches the trips ($6,414.50 now)')), warns.join('\n'));

  await load(page, server.base, '#/mileage?year=2025', { book: studio });
  await page.waitForSelector('#view .warnbox.stale');
  assert.match(await page.textContent('#view .warnbox.stale'), /books \$6,344\.50; the trips now give \$6,414\.50/);
  await clearToasts(page);
  await page.click('#view .warnbox.stale .btn.replace');
  await page.waitForSelector('.toast:text-is("Replaced")');
  await page.waitForSelector('#view .posted:text-is("✔ Posted")');
  assert.equal(await page.locator('#view .warnbox.stale').count(), 0);
  const m = await call('GET', at(studio, '/calc/mileage?year=2025'));
  assert.equal(m.posted_total, 6414.5);
  assert.equal(m.posted_stale, false);
});

test('depreciation: bonus by class, the statement for a class elected out, a posting replaced', async () => {
  const put = (id, body) => call('PUT', at(studio, '/rec/fixedasset/' + id), body);
  await put('laptop', { name: 'Laptop', cat: 'computer_5', placed: '2025-03-05', cost: '2400', bonus: true });
  await put('monitor', { name: 'Monitor', cat: 'computer_5', placed: '2025-03-20', cost: '600' });
  await load(page, server.base, '#/depreciation?year=2025', { book: studio });
  await page.waitForSelector('#view .card.bonusclasses');
  assert.match(await page.textContent('#view .kpi.total'), /\$3,000\.00/);
  assert.equal(await page.textContent('#view .bonusclasses tr[data-class="5"] .state'), 'Bonus 100%');
  assert.equal(await page.locator('.modal label[data-k=bonus]').count(), 0);

  await clearToasts(page);
  await page.click('#view .bonusclasses .btn.bonusclass');
  await page.waitForSelector('#view .bonusclasses .state:text-is("Elected out (attach a statement to the return)")');
  assert.match(await page.textContent('#view .kpi.total'), /\$600\.00/);
  assert.match(await page.textContent('#view .warnbox'), /^5-year property placed in service in 2025 is elected out of bonus depreciation: attach a statement/);
  await page.click('#view .bonusclasses .btn.bonusclass');
  await page.waitForSelector('#view .bonusclasses .state:text-is("Bonus 100%")');
  assert.ok(await narrow(fits) <= 390, 'the page fits 390 pixels');

  // Posted, then the laptop corrected to 80 % business use.
  await page.click('#view .btn.post');
  await page.waitForSelector('#view .kpi.status .kpi-v:text-is("✔ Posted")');
  const laptop = (await call('GET', at(studio, '/rec/fixedasset'))).find((a) => a.id === 'laptop');
  delete laptop.stamp;
  await put('laptop', { ...laptop, bus_pct: 80 });
  await load(page, server.base, '#/depreciation?year=2025', { book: studio });
  await page.waitForSelector('#view .warnbox.stale');
  assert.equal(await page.textContent('#view .kpi.status .kpi-v'), '⚠ Posted, out of date');
  assert.match(await page.textContent('#view .warnbox.stale'), /books \$3,000\.00; the assets now give \$2,520\.00/);
  let c = await call('GET', at(studio, '/calc/schedule_c?year=2025'));
  assert.equal(c.lines.find((l) => l.line === 'C:13').amount, 3000);
  await clearToasts(page);
  await page.click('#view .warnbox.stale .btn.replace');
  await page.waitForSelector('#view .kpi.status .kpi-v:text-is("✔ Posted")');
  c = await call('GET', at(studio, '/calc/schedule_c?year=2025'));
  assert.equal(c.lines.find((l) => l.line === 'C:13').amount, 2520);
});

test('Schedule C names an estimated payment booked as an expense and gas beside the standard rate', async () => {
  await pay(studio, '2025-07-15', '6120', '3500.00', 'IRS USATAXPYMT', 'IRS 1040-ES 2025');
  await pay(studio, '2025-05-01', '6010', '1800.00', 'Shell', 'gas');
  await load(page, server.base, '#/schedc?year=2025', { book: studio });
  await page.waitForSelector('#view .warnbox');
  const warns = await page.$$eval('#view .warnbox', (bs) => bs.map((b) => b.textContent));
  assert.ok(warns.some((t) => t.startsWith('Payments to the IRS of $3,500.00 (1, the first 2025-07-15 IRS USATAXPYMT) are booked on Schedule C line 23')), warns.join('\n'));
  assert.ok(warns.some((t) => t.startsWith('Car expenses of $1,800.00 are booked beside the standard mileage')), warns.join('\n'));
});
