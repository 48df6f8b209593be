// The tax package form by form: for each of Form 1040, Schedules A, C, D and E, Form 8949 and Form
// 8995 a table of inputs (the calculations' replies, canned so every figure is known) and the rows
// the package must give, by form and line of 2025, worked from the year's instructions. The page and
// its CSV export are checked alike: the export carries exactly the rows on the screen. A figure on a
// line of a return is in whole dollars, rounded as the Form 1040 instructions say; a row that is no
// line keeps its cents. A last test takes a household's own tax documents through the server to the
// 1040 lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, load, PASSWORD } from './lib/harness.mjs';

let app;
let page;

before(async () => {
  app = await startApp();
  page = app.page;
  // The canned calculations answer for the served ones; nothing else is refused.
  app.w.allow(404);
});

after(() => app?.stop());

// Canned replies for calculations by name, for the test's run only.
async function canned(replies, fn) {
  await page.route(/\/api\/books\/[0-9a-f]+\/calc\/[a-z_0-9]+(\?|$)/, (route) => {
    const name = /\/calc\/([a-z_0-9]+)/.exec(route.request().url())[1];
    if (!(name in replies)) return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(replies[name]) });
  });
  try {
    return await fn();
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
}

// The package of a book for 2025: every row of every section as [section, item, where, amount],
// with the details apart, and the exported file's rows, which must be the same rows.
async function pack(book) {
  await load(page, app.server.base, '#/taxpack?year=2025', { book: book.id });
  await page.waitForSelector('#view .sections .card');
  const shown = await page.$$eval('#view .packsec', (cards) => cards.flatMap((c) => Array.from(c.querySelectorAll('tbody tr')).map((tr) => ({
    section: c.querySelector('h3').textContent, item: tr.querySelector('.item').textContent, where: tr.querySelector('.where').textContent,
    amount: tr.querySelector('.amount').textContent, detail: tr.querySelector('.detail')?.textContent ?? '',
  }))));
  await page.click('#view .btn.export');
  await page.fill('.modal input[name=password]', PASSWORD);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('.modal button[type=submit]')]);
  const csv = readFileSync(await dl.path(), 'utf8').replace(/^\uFEFF/, '').split('\r\n').slice(1)
    .map((line) => JSON.parse('[' + line.replace(/"'-/g, '"-') + ']'));
  // The file: the same rows in the same order, amounts as plain numbers: whole dollars where the
  // page shows whole dollars, two decimals where it shows cents.
  const money = (t) => (t === '' ? '' : (t.startsWith('-') ? -1 : 1) * Number(t.replace(/[-$,]/g, '')));
  assert.deepEqual(csv.map((r) => [r[0], r[1], r[2], r[3] === '' ? '' : Number(r[3]), r[4]]),
    shown.map((r) => [r.section, r.item, r.where, money(r.amount), r.detail]));
  csv.forEach((r, i) => assert.ok(r[3] === '' ? shown[i].amount === '' : (/\.\d\d$/.test(shown[i].amount) ? /^-?\d+\.\d\d$/ : /^-?\d+$/).test(r[3]),
    'plain amount ' + r[3] + ' for ' + shown[i].amount));
  await page.waitForSelector('.modal', { state: 'detached' });
  return shown;
}

// Whole dollars, as a line of a return takes them; usd with cents for a row that is no line.
const dollars = (n) => (n < 0 ? '-$' : '$') + Math.abs(n).toLocaleString('en-US', { maximumFractionDigits: 0 });
const usd = (n) => (n < 0 ? '-$' : '$') + Math.abs(n).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
// The rows of one section as [item, where, amount]; the table's amounts as numbers, whole dollars
// (a figure with cents in a table marks a mistake in it), or cents(n) for a row that keeps them.
const rowsOf = (shown, title) => shown.filter((r) => r.section === title).map((r) => [r.item, r.where, r.amount]);
const cents = (n) => ({ cents: n });
const want = (table) => table.map(([item, where, amount]) => {
  if (typeof amount === 'number') assert.ok(Number.isInteger(amount), 'whole dollars in the table: ' + item);
  return [item, where, amount === null ? '' : typeof amount === 'object' ? usd(amount.cents) : dollars(amount)];
});

// A worksheet with nothing itemized and no other figure than the ones given.
function worksheet(extra = {}) {
  return {
    year: 2025, profile: { filing_status: 'single' }, agi_parts: [], agi: 0, groups: [], salt: { total: 0, cap: 40000, deductible: 0 },
    itemized_total: 0, standard_deduction: 15750, use_itemized: false, schedule_1a: {}, schedule_1a_total: 0, qualified_dividends: 0,
    carried_in: { capital_short: 0, capital_long: 0, passive: 0, charity: 0 }, gross: { '1040:4a': null, '1040:5a': null, '1040:6a': 0 }, ...extra,
  };
}
const NO_ESTIMATE = { projection: null };

test('Form 1040 lines 1a to 11: each income on its line, gross beside taxable, K-1 income on Schedule E Part II and Schedule 1 line 5', async () => {
  const b = { id: await app.makeBook('Lines', 'personal') };
  const part = (en, amount, kind, extra = {}) => ({ label: { zh: en, en }, amount, kind, ...extra });
  const d = worksheet({
    agi_parts: [
      part('Wages', 52000, 'wages', { source: { zh: 'W-2 · Acme Inc', en: 'W-2 · Acme Inc' } }),
      part('Taxable interest', 1200, 'interest', { source: { zh: '1099-INT · First Bank', en: '1099-INT · First Bank' } }),
      part('Dividends', 3000, 'dividends'),
      part('Taxable IRA distributions', 12000, 'retirement', { line: '1040:4b' }),
      part('Taxable pensions and annuities', 30000, 'retirement', { line: '1040:5b' }),
      part('Taxable Social Security', 8500, 'social_security'),
      part('Capital gains (1099 totals)', 500, 'capital', { line: 'D:13' }),
      part('Stock sales (Form 8949)', 9000, 'capital'),
      part('Business: Shop', 40000, 'business', { line: 'C:31' }),
      part('Business: Partners LLC', 75000, 'business', { line: 'E:28', source: { zh: 'K-1 · Partners LLC', en: 'K-1 · Partners LLC' },
        k1: { box1: 60000, box4: 15000 } }),
      part('Rentals (Schedule E)', 4000, 'rental'),
      part('Unemployment compensation', 2000, 'other', { line: 'S1:7' }),
      part('Less: adjustments', -5000, 'adjustments'),
    ],
    agi: 232200, qualified_dividends: 2000,
    // An IRA with part of it not taxable (box 1 over box 2a); a pension fully taxable (no line 5a).
    gross: { '1040:4a': 15000, '1040:5a': 30000, '1040:6a': 20000 },
  });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Income (1040)'), want([
    ['Wages', '1040 line 1a', 52000],
    ['Taxable interest', '1040 line 2b', 1200],
    ['Qualified dividends', '1040 line 3a', 2000],
    ['Dividends', '1040 line 3b', 3000],
    ['IRA distributions', '1040 line 4a', 15000],
    ['Taxable IRA distributions', '1040 line 4b', 12000],
    ['Taxable pensions and annuities', '1040 line 5b', 30000],
    ['Social Security benefits', '1040 line 6a', 20000],
    ['Taxable Social Security', '1040 line 6b', 8500],
    ['Capital gain or (loss)', '1040 line 7 (Schedule D line 16 / 21)', 9500],
    ['Business: Shop', 'Schedule 1 line 3 (Schedule C line 31) → 1040 line 8', 40000],
    ['Rental real estate, partnerships (Schedule E)', 'Schedule 1 line 5 (Schedule E line 41) → 1040 line 8', 79000],
    ['Unemployment compensation', 'Schedule 1 line 7 → 1040 line 8', 2000],
    ['Adjustments', 'Schedule 1 line 26 → 1040 line 10', -5000],
    ['AGI (estimate)', '1040 line 11', 232200],
  ]));
  // The rows name their sources: the documents' issuers, the parts a line adds up.
  const detail = (item) => shown.find((r) => r.section === 'Income (1040)' && r.item === item).detail;
  assert.equal(detail('Wages'), 'W-2 · Acme Inc');
  assert.equal(detail('Taxable interest'), '1099-INT · First Bank');
  assert.equal(detail('Rental real estate, partnerships (Schedule E)'), 'Business: Partners LLC $75,000.00 (K-1 · Partners LLC); Rentals (Schedule E) $4,000.00');
  assert.deepEqual(rowsOf(shown, 'Schedule E Part II (partnership K-1s)'), want([
    ['K-1 · Partners LLC: box 1 ordinary business income', 'Schedule E line 28 (row A, column (k); a loss column (i))', 60000],
    ['K-1 · Partners LLC: box 4 guaranteed payments', 'Schedule E line 28 (row A, column (k))', 15000],
    ['Total partnership income or (loss)', 'Schedule E line 32 → line 41', 75000],
  ]));
});

test('whole dollars: a line rounded as the filer rounds, a total rounded once from the cents of its parts, rows that are no line keep cents', async () => {
  const b = { id: await app.makeBook('Rounder', 'personal') };
  const part = (en, amount, kind, extra = {}) => ({ label: { zh: en, en }, amount, kind, ...extra });
  const item = (key, line, en, amount) => ({ key, line, label: { zh: en, en }, where: { zh: 'x', en: 'x' }, amount, deductible: 0 });
  // Two W-2s of 30,000.30 and 20,000.30 make line 1a 50,000.60: $50,001, a dollar more than the
  // rounded W-2s; 0.49 is dropped, 0.50 goes up, a loss rounds by its size. Schedule A: 5,000.40 and
  // 3,000.40 are $5,000 and $3,000 on lines 5a and 5b, and line 5d (8,000.80) is $8,001.
  const d = worksheet({
    agi_parts: [
      part('Wages', 30000.3, 'wages', { source: { zh: 'W-2 · Acme', en: 'W-2 · Acme' } }),
      part('Wages', 20000.3, 'wages', { source: { zh: 'W-2 · Beta', en: 'W-2 · Beta' } }),
      part('Taxable interest', 100.49, 'interest'),
      part('Dividends', 200.5, 'dividends'),
      part('Business: Shop', -1234.5, 'business', { line: 'C:31' }),
    ],
    agi: 49067.09,
    groups: [{ key: 'taxes', items: [item('state_income_tax', 'Sch A 5a', 'State income tax', 5000.4), item('re_tax', 'Sch A 5b', 'Property tax', 3000.4),
      item('pp_tax', 'Sch A 5c', 'Car tax', 0)] }],
    salt: { total: 8000.8, cap: 40000, deductible: 8000.8 }, itemized_total: 8000.8,
  });
  const mileage = { deductions: { business: 0, rental: 0, medical: 12.34, charity: 5.6 } };
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE, mileage }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Income (1040)'), want([
    ['Wages', '1040 line 1a', 50001],
    ['Taxable interest', '1040 line 2b', 100],
    ['Dividends', '1040 line 3b', 201],
    ['Business: Shop', 'Schedule 1 line 3 (Schedule C line 31) → 1040 line 8', -1235],
    ['AGI (estimate)', '1040 line 11', 49067],
  ]));
  // The parts a line adds up keep their cents beside it.
  assert.equal(shown.find((r) => r.where === '1040 line 1a').detail, 'Wages $30,000.30 (W-2 · Acme); Wages $20,000.30 (W-2 · Beta)');
  assert.deepEqual(rowsOf(shown, 'Schedule A (itemized deductions)'), want([
    ['State and local income taxes', 'Schedule A line 5a', 5000],
    ['Real estate taxes', 'Schedule A line 5b', 3000],
    ['Personal property taxes', 'Schedule A line 5c', 0],
    ['Lines 5a through 5c', 'Schedule A line 5d', 8001],
    ['State and local taxes within the cap', 'Schedule A line 5e', 8001],
    ['Taxes you paid', 'Schedule A line 7', 8001],
    ['Total itemized deductions', 'Schedule A line 17', 8001],
  ]));
  assert.equal(shown.find((r) => r.where === 'Schedule A line 5e').detail, 'The smaller of line 5d and the cap of $40,000');
  // Mileage already within Schedule A's lines is no line of its own: its cents stay.
  assert.deepEqual(rowsOf(shown, 'Mileage'), want([
    ['Medical mileage', 'Included in Schedule A line 1', cents(12.34)],
    ['Charitable mileage', 'Included in Schedule A line 11', cents(5.6)],
  ]));
  // The rule is said once, above the sections.
  assert.match(await page.textContent('#view .rounding'), /whole dollars.*under 50 cents dropped, 50 to 99 cents up to the next dollar.*only the total is rounded/);
});

test('lines the books or the estimate cannot tell apart: a typed job\'s wages on 1a, the estimate\'s own lines, retirement from the books on 4b or 5b', async () => {
  const b = { id: await app.makeBook('Planner', 'personal') };
  const part = (en, amount, kind, line, extra = {}) => ({ label: { zh: en, en }, amount, ...(kind ? { kind } : {}), ...(line ? { line } : {}), ...extra });
  // The household's estimate in place of the books' lines: its wages for a typed job (60,000),
  // self-employment kept outside the books (20,000), its half of the SE tax (1,413) and IRA
  // deduction (1,000) on Schedule 1 lines 15 and 20, other income typed as one figure (1,500), and
  // what is left of a typed AGI (0.40). Retirement income from the books' account alone (9,000).
  const d = worksheet({
    agi_parts: [
      part('Wages (full-year estimate)', 60000, 'wages', '1040:1a'),
      part('Taxable IRA distributions', 9000, 'retirement', '1040:4b/5b', { source: { zh: '4140 退休金领取', en: '4140 Retirement distributions' } }),
      part('Other self-employment (not in these books)', 20000, 'business', 'C:31'),
      part('Interest, dividends, other', 1500, '', '1040:2b/3b/S1:8z'),
      part('Less: half of self-employment tax', -1413, 'adjustments', 'S1:15'),
      part('Less: traditional IRA deduction', -1000, 'adjustments', 'S1:20'),
      part('Other adjustments', 0.4, '', 'AGI:rest'),
    ],
    agi: 88087.4,
  });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Income (1040)'), want([
    ['Wages (full-year estimate)', '1040 line 1a', 60000],
    ['IRA, pension or annuity distributions, taxable amount', '1040 line 4b or 5b', 9000],
    ['Other self-employment (not in these books)', 'Schedule 1 line 3 (Schedule C line 31) → 1040 line 8', 20000],
    ['Adjustments to income', 'Schedule 1 line 26 → 1040 line 10', -2413],
    ['Interest, dividends, other', '1040 line 2b or 3b, or Schedule 1 line 8z', 1500],
    ['Other adjustments', 'No line of its own (within line 11)', cents(0.4)],
    ['AGI (estimate)', '1040 line 11', 88087],
  ]));
  const detail = (where) => shown.find((r) => r.section === 'Income (1040)' && r.where === where).detail;
  assert.equal(detail('1040 line 4b or 5b'), '4140 Retirement distributions · The books\' retirement account does not tell an IRA (lines 4a/4b) from a pension or annuity ' +
    '(lines 5a/5b): the IRA/SEP/SIMPLE box of the 1099-R says which; added as a tax document, the 1099-R puts it on its line.');
  assert.equal(detail('Schedule 1 line 26 → 1040 line 10'),
    'Half of self-employment tax (Schedule 1 line 15) -$1,413.00; Traditional IRA deduction (Schedule 1 line 20) -$1,000.00');
  assert.match(detail('1040 line 2b or 3b, or Schedule 1 line 8z'), /^Typed on the refund estimate as one figure.*enter each on its line from its 1099\.$/);
  assert.ok(!shown.some((r) => r.where === '1040 / Schedule 1'), 'every line named');
});

test('Schedule D: a 1099-B\'s net gain on line 1a or 8a, apart from the capital gain distributions of line 13', async () => {
  const b = { id: await app.makeBook('Broker', 'personal') };
  // Distributions of 500 (1099-DIV box 2a) and a 1099-B typed as one net gain of 4,000.60: the
  // estimate counts the sales long-term, so line 15 is 4,500.60 ($4,501) and so is line 16.
  const d = worksheet({
    agi_parts: [
      { label: { zh: '', en: 'Capital gains (1099 totals)' }, amount: 500, kind: 'capital', line: 'D:13', source: { zh: '1099-DIV · Fund', en: '1099-DIV · Fund' } },
      { label: { zh: '', en: 'Stock sales (1099-B net)' }, amount: 4000.6, kind: 'capital', line: 'D:1a/8a', source: { zh: '1099-B · Broker', en: '1099-B · Broker' } },
    ],
    agi: 4500.6,
  });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Stock sales (8949 / Schedule D)'), want([
    ['1099-B sales, net gain or (loss)', 'Schedule D line 1a (short-term) or 8a (long-term), or Form 8949', 4001],
    ['Net short-term capital gain or (loss)', 'Schedule D line 7', 0],
    ['Capital gain distributions', 'Schedule D line 13', 500],
    ['Net long-term capital gain or (loss)', 'Schedule D line 15', 4501],
    ['Total', 'Schedule D line 16', 4501],
  ]));
  const detail = (where) => shown.find((r) => r.where === where).detail;
  assert.match(detail('Schedule D line 1a (short-term) or 8a (long-term), or Form 8949'),
    /^1099-B · Broker · The 1099-B is kept as one net figure: enter its sales by their holding period .* on line 1a or 8a .* the others on Form 8949\. This estimate counts it as long-term \(line 15\)\.$/);
  assert.equal(detail('Schedule D line 13'), '1099-DIV · Fund');
  assert.deepEqual(rowsOf(shown, 'Income (1040)')[0], ['Capital gain or (loss)', '1040 line 7 (Schedule D line 16 / 21)', dollars(4501)]);

  // Gains booked on the books' capital gains account (700.50), no tax document: sales or
  // distributions, which the books do not tell; named on either place, with why, and counted
  // long-term as the estimate counts them.
  const booked = worksheet({
    agi_parts: [{ label: { zh: '', en: 'Capital gains (books)' }, amount: 700.5, kind: 'capital', line: 'D:8949/13', source: { zh: '4130 资本利得', en: '4130 Capital gains' } }],
    agi: 700.5,
  });
  const fromBooks = await canned({ deductions: booked, outlook: NO_ESTIMATE }, () => pack(b));
  assert.deepEqual(rowsOf(fromBooks, 'Stock sales (8949 / Schedule D)'), want([
    ['Capital gains from the books', 'Form 8949 and Schedule D lines 1a–10, or line 13', 701],
    ['Net short-term capital gain or (loss)', 'Schedule D line 7', 0],
    ['Net long-term capital gain or (loss)', 'Schedule D line 15', 701],
    ['Total', 'Schedule D line 16', 701],
  ]));
  assert.match(fromBooks.find((r) => r.item === 'Capital gains from the books').detail,
    /^4130 Capital gains · The books' capital gains account does not tell sales from capital gain distributions: .* on line 13\. Added as tax documents, .* counts them as long-term \(line 15\)\.$/);
});

test('Schedule A: medical expenses paid with lines 2 to 4, lines 5a-5e within the cap, interest, gifts and line 17', async () => {
  const b = { id: await app.makeBook('Itemizer', 'personal') };
  const item = (key, line, en, amount, deductible) => ({ key, line, label: { zh: en, en }, where: { zh: 'x', en: 'Deductions → ' + en }, amount, deductible });
  // AGI 50,000: the medical floor is 3,750 (7.5 %), so 6,250 of the 10,000 paid is deductible; the
  // state income tax is above the sales tax, so 5a is the income tax; the taxes are within the
  // $40,000 cap of 2025.
  const d = worksheet({
    agi_parts: [{ label: { zh: 'W-2', en: 'Wages' }, amount: 50000, kind: 'wages' }], agi: 50000,
    groups: [
      { key: 'taxes', items: [item('state_income_tax', 'Sch A 5a', 'State income tax', 8000, 0), item('sales_tax', 'Sch A 5a', 'Sales tax', 1200, 0),
        item('re_tax', 'Sch A 5b', 'Property tax', 4600, 0), item('pp_tax', 'Sch A 5c', 'Car tax', 0, 0)] },
      { key: 'home', items: [item('mortgage_interest', 'Sch A 8a', 'Mortgage interest (1098)', 9000, 9000), item('points', 'Sch A 8c', 'Points', 0, 0)] },
      { key: 'medical', items: [item('medical', 'Sch A 1', 'Medical', 10000, 6250), item('hsa', 'Sch 1 13 / 8889', 'HSA', 0, 0)] },
      { key: 'gifts', items: [item('charity_cash', 'Sch A 11', 'Cash gifts', 2000, 2000)] },
    ],
    salt: { total: 12600, cap: 40000, deductible: 12600 }, itemized_total: 29850, use_itemized: true,
  });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Schedule A (itemized deductions)'), want([
    ['Medical and dental expenses (paid)', 'Schedule A line 1', 10000],
    ['AGI (Form 1040 line 11)', 'Schedule A line 2', 50000],
    ['Line 2 × 7.5%', 'Schedule A line 3', 3750],
    ['Deductible medical expenses', 'Schedule A line 4', 6250],
    ['State and local income taxes', 'Schedule A line 5a', 8000],
    ['Real estate taxes', 'Schedule A line 5b', 4600],
    ['Personal property taxes', 'Schedule A line 5c', 0],
    ['Lines 5a through 5c', 'Schedule A line 5d', 12600],
    ['State and local taxes within the cap', 'Schedule A line 5e', 12600],
    ['Taxes you paid', 'Schedule A line 7', 12600],
    ['Mortgage interest (1098)', 'Schedule A line 8a', 9000],
    ['Lines 8a through 8d', 'Schedule A line 8e', 9000],
    ['Interest you paid', 'Schedule A line 10', 9000],
    ['Cash gifts', 'Schedule A line 11', 2000],
    ['Gifts to charity', 'Schedule A line 14', 2000],
    ['Total itemized deductions', 'Schedule A line 17', 29850],
  ]));
  // The lines shown add up to line 17: 4 + 7 + 10 + 14.
  assert.equal(6250 + 12600 + 9000 + 2000, 29850);
  // Schedule A's items are not listed again among the other deductions.
  assert.deepEqual(rowsOf(shown, 'Deductions'), want([
    ['Standard deduction', '1040 line 12', 15750],
    ['Itemized total', 'Schedule A line 17 → 1040 line 12', 29850],
    ['Recommended: itemize', 'Deductions → method', null],
  ]));
});

test('Schedule C: line 28 without the home office, line 29, line 30 by the simplified method with its square feet, line 31', async () => {
  const b = { id: await app.makeBook('Studio', 'sole_prop') };
  const line = (code, en, amount) => ({ line: code, label: { zh: en, en }, amount });
  const c = {
    lines: [line('C:1', '1 Gross receipts', 90000), line('C:8', '8 Advertising', 500), line('C:9', '9 Car and truck expenses', 2000),
      line('C:18', '18 Office expense', 15000), line('C:30', '30 Home office', 1000)],
    gross_income: 90000, total_expenses: 18500, net_profit: 71500, se_tax: 10102.49, se_tax_half: 5051.25, qbi: 66448.75,
    qbi_deduction_estimate: 13289.75, home_office_sqft: 200, form: 'Schedule C',
  };
  const shown = await canned({ schedule_c: c, nec1099: { rows: [] } }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Schedule C lines'), want([
    ['1 Gross receipts', 'Schedule C 1', 90000],
    ['8 Advertising', 'Schedule C 8', 500],
    ['9 Car and truck expenses', 'Schedule C 9', 2000],
    ['18 Office expense', 'Schedule C 18', 15000],
    ['Gross income', 'Line 7', 90000],
    ['Total expenses', 'Line 28', 17500],
    ['Tentative profit', 'Line 29', 72500],
    ['Business use of home (simplified method)', 'Line 30', 1000],
    ['Net profit (loss)', 'Line 31 → 1040 Schedule 1', 71500],
  ]));
  assert.equal(shown.find((r) => r.where === 'Line 30').detail, "(b) the office, 200 sq ft × $5; (a) the home's total square feet are not in the books: type them on the line");
  // The QBI of this business is line 1 of Form 8995; the deduction is the household's, and the
  // package says where it is worked instead of giving a figure of its own.
  assert.deepEqual(rowsOf(shown, 'Self-employment tax & QBI'), want([
    // 10,102.49, 5,051.25 and 66,448.75 as the calculation has them.
    ['Self-employment tax (estimate)', 'Schedule SE → 1040 Schedule 2', 10102],
    ['Deductible half of SE tax', '1040 Schedule 1 line 15', 5051],
    ['Qualified business income (QBI)', 'Form 8995 line 1, column (c)', 66449],
    ['QBI deduction', "Form 8995 line 15: worked on the owner's return", null],
  ]));
});

test('Form 8949 and Schedule D: the totals by column with the wash sale in column (g), the carryovers of lines 6 and 14 apart', async () => {
  const b = { id: await app.makeBook('Trader', 'personal') };
  // Box A: two sales for 39,000 on a basis of 30,000, 6,000 of loss disallowed (wash sale): column
  // (h) = (d) - (e) + (g) = 15,000. Box D: a long-term loss of 2,000. Carried in from 2024: 4,000
  // short-term and 7,000 long-term (11,000 in all).
  const f8949 = { summary: [
    { box: 'A', label: { zh: '短期', en: 'Short-term, basis reported' }, count: 2, proceeds: 39000, basis: 30000, adjustment: 6000, gain: 15000 },
    { box: 'D', label: { zh: '长期', en: 'Long-term, basis reported' }, count: 1, proceeds: 10000, basis: 12000, adjustment: 0, gain: -2000 },
  ] };
  const d = worksheet({
    agi_parts: [{ label: { zh: '', en: 'Stock sales (Form 8949)' }, amount: 13000, kind: 'capital' },
      { label: { zh: '', en: 'Capital loss carryover' }, amount: -11000, kind: 'capital' }],
    agi: 2000, carried_in: { capital_short: 4000, capital_long: 7000, passive: 0, charity: 0 },
  });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE, form8949: f8949 }, () => pack(b));
  const A = (col) => 'Form 8949 Part I line 2, column (' + col + ') → Schedule D line 1b';
  const D = (col) => 'Form 8949 Part II line 2, column (' + col + ') → Schedule D line 8b';
  assert.deepEqual(rowsOf(shown, 'Stock sales (8949 / Schedule D)'), want([
    ['Box A · Short-term, basis reported · proceeds', A('d'), 39000],
    ['Box A · Short-term, basis reported · cost or other basis', A('e'), 30000],
    ['Box A · Short-term, basis reported · adjustment (wash sale loss disallowed)', A('g'), 6000],
    ['Box A · Short-term, basis reported · gain or (loss)', A('h'), 15000],
    ['Box D · Long-term, basis reported · proceeds', D('d'), 10000],
    ['Box D · Long-term, basis reported · cost or other basis', D('e'), 12000],
    ['Box D · Long-term, basis reported · gain or (loss)', D('h'), -2000],
    ['Short-term capital loss carryover', 'Schedule D line 6', -4000],
    ['Net short-term capital gain or (loss)', 'Schedule D line 7', 11000],
    ['Long-term capital loss carryover', 'Schedule D line 14', -7000],
    ['Net long-term capital gain or (loss)', 'Schedule D line 15', -9000],
    ['Total', 'Schedule D line 16', 2000],
  ]));
  assert.equal(shown.find((r) => r.where === A('g')).detail, 'Code W in column (f)');
  // Line 16 is 1040 line 7.
  assert.deepEqual(rowsOf(shown, 'Income (1040)')[0], ['Capital gain or (loss)', '1040 line 7 (Schedule D line 16 / 21)', dollars(2000)]);
});

test('Schedule D line 21: a net loss beyond the yearly limit is limited to $3,000', async () => {
  const b = { id: await app.makeBook('Loser', 'personal') };
  const f8949 = { summary: [{ box: 'D', label: { zh: '长期', en: 'Long-term' }, count: 1, proceeds: 1000, basis: 9000, adjustment: 0, gain: -8000 }] };
  const d = worksheet({ agi_parts: [{ label: { zh: '', en: 'Stock sales (Form 8949)' }, amount: -3000, kind: 'capital' }], agi: -3000 });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE, form8949: f8949 }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Stock sales (8949 / Schedule D)').slice(-4), want([
    ['Net short-term capital gain or (loss)', 'Schedule D line 7', 0],
    ['Net long-term capital gain or (loss)', 'Schedule D line 15', -8000],
    ['Total', 'Schedule D line 16', -8000],
    ['Capital loss allowed', 'Schedule D line 21 → 1040 line 7', -3000],
  ]));
});

test('Schedule E: each property in its column by line (3, 9, 12, 14, 16, 18, 20, 21), then line 26', async () => {
  const b = { id: await app.makeBook('Landlord', 'personal') };
  const line = (n, en, values, income = false) => ({ line: n, label: { zh: en, en }, values, income });
  const se = {
    form: 'Schedule E', net_total: 1000, sales: [], note: { zh: '', en: '' },
    columns: [
      { name: 'Elm', address: '1 Elm St', fair_rental_days: 365, personal_use_days: 0, total_income: 24000, total_expenses: 20000, net: 4000 },
      { name: 'Oak', address: '', fair_rental_days: null, personal_use_days: 0, total_income: 12000, total_expenses: 15000, net: -3000 },
    ],
    lines: [line('3', 'Rents received', [24000, 12000], true), line('4', 'Royalties received', [0, 0], true), line('9', 'Insurance', [1200, 800]),
      line('12', 'Mortgage interest', [8000, 6000]), line('14', 'Repairs', [1500, 3000]), line('16', 'Taxes', [3300, 2200]),
      line('18', 'Depreciation', [6000, 3000])],
  };
  const d = worksheet({ agi_parts: [{ label: { zh: '', en: 'Rentals (Schedule E)' }, amount: 1000, kind: 'rental' }], agi: 1000 });
  const shown = await canned({ deductions: d, outlook: NO_ESTIMATE, schedule_e: se }, () => pack(b));
  const E = (n, col) => 'Schedule E line ' + n + ' (column ' + col + ')';
  assert.deepEqual(rowsOf(shown, 'Rentals (Schedule E)'), want([
    ['Property: Elm', 'Schedule E lines 1a and 2 (column A)', null],
    ['Elm · Rents received', E(3, 'A'), 24000], ['Elm · Insurance', E(9, 'A'), 1200], ['Elm · Mortgage interest', E(12, 'A'), 8000],
    ['Elm · Repairs', E(14, 'A'), 1500], ['Elm · Taxes', E(16, 'A'), 3300], ['Elm · Depreciation', E(18, 'A'), 6000],
    ['Elm · Total expenses', E(20, 'A'), 20000], ['Elm · Income or (loss)', E(21, 'A'), 4000],
    ['Property: Oak', 'Schedule E lines 1a and 2 (column B)', null],
    ['Oak · Rents received', E(3, 'B'), 12000], ['Oak · Insurance', E(9, 'B'), 800], ['Oak · Mortgage interest', E(12, 'B'), 6000],
    ['Oak · Repairs', E(14, 'B'), 3000], ['Oak · Taxes', E(16, 'B'), 2200], ['Oak · Depreciation', E(18, 'B'), 3000],
    ['Oak · Total expenses', E(20, 'B'), 15000], ['Oak · Income or (loss)', E(21, 'B'), -3000],
    ['Net rental income (loss)', 'Schedule E line 26', 1000],
  ]));
  assert.equal(shown.find((r) => r.item === 'Property: Elm').detail, '1 Elm St · 365 fair rental days, 0 personal use days');
});

test('Form 8995: the household\'s one QBI deduction, the lesser of 20% of QBI and 20% of the taxable income before it', async () => {
  const b = { id: await app.makeBook('Owner', 'personal') };
  // QBI 94,329 gives a component of 18,866; taxable income before the deduction 78,580 limits it
  // to 15,716 (line 14), which is line 15 and Form 1040 line 13.
  const projection = {
    qbi_deduction: 15716, taxable: 62864, income_tax: 0, total_tax: 0, withheld: 0, estimated_paid: 0, refund: 0,
    qbi: { businesses: [{ name: { zh: 'Shop', en: 'Shop' }, qbi: 94329 }], total: 94329, component: 18866, taxable_before: 78580,
      net_capital_gain: 0, income_limit: 15716, deduction: 15716, form_a: false },
  };
  const shown = await canned({ deductions: worksheet(), outlook: { projection } }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'QBI deduction (Form 8995)'), want([
    ['Shop', 'Form 8995 line 1, column (c)', 94329],
    ['Total qualified business income', 'Form 8995 line 4', 94329],
    ['QBI component (line 4 × 20%)', 'Form 8995 lines 5 and 10', 18866],
    ['Taxable income before the QBI deduction', 'Form 8995 line 11', 78580],
    ['Net capital gain (with qualified dividends)', 'Form 8995 line 12', 0],
    ['Line 11 less line 12', 'Form 8995 line 13', 78580],
    ['Income limitation (line 13 × 20%)', 'Form 8995 line 14', 15716],
    ['QBI deduction (the lesser of lines 10 and 14)', 'Form 8995 line 15 → 1040 line 13', 15716],
  ]));
  const ret = rowsOf(shown, 'Tax and payments (1040, from the refund estimate)');
  assert.deepEqual(ret[0], ['Qualified business income deduction (QBI)', '1040 line 13 (Form 8995)', dollars(15716)]);
});

test('Form 8995-A: above the threshold, line 2 per business and Part IV from line 27 to 39, the lines worked per business named', async () => {
  const b = { id: await app.makeBook('Partner', 'personal') };
  // Single, 2025: taxable income before the deduction 300,000 is above the phase-in range
  // ($197,300 to $247,300), so the component of QBI 200,000 with W-2 wages of 40,000 is the
  // lesser of 20% of QBI (40,000) and 50% of the wages: 20,000 (line 27). Line 36 is 20% of
  // 300,000 = 60,000; line 37 the smaller, 20,000, which is line 39.
  const projection = {
    qbi_deduction: 20000, taxable: 280000, income_tax: 0, total_tax: 0, withheld: 0, estimated_paid: 0, refund: 0,
    qbi: { businesses: [{ name: { zh: 'Works', en: 'Works' }, qbi: 200000 }], total: 200000, component: 20000, taxable_before: 300000,
      net_capital_gain: 0, income_limit: 60000, deduction: 20000, form_a: true },
  };
  const shown = await canned({ deductions: worksheet(), outlook: { projection } }, () => pack(b));
  const title = 'QBI deduction (Form 8995-A)';
  assert.deepEqual(rowsOf(shown, title), want([
    ['Works', 'Form 8995-A line 2 (columns A–C)', 200000],
    ['Total QBI component (the sum of line 16)', 'Form 8995-A line 27', 20000],
    ['Taxable income before the QBI deduction', 'Form 8995-A line 33', 300000],
    ['Net capital gain (with qualified dividends)', 'Form 8995-A line 34', 0],
    ['Line 33 less line 34', 'Form 8995-A line 35', 300000],
    ['Income limitation (line 35 × 20%)', 'Form 8995-A line 36', 60000],
    ['QBI deduction (the smaller of lines 32 and 36)', 'Form 8995-A line 37', 20000],
    ['Total QBI deduction', 'Form 8995-A line 39 → 1040 line 13', 20000],
  ]));
  const note = await page.$$eval('#view .packsec', (cards) => cards.find((c) => c.querySelector('h3').textContent === 'QBI deduction (Form 8995-A)').querySelector('.note').textContent);
  assert.match(note, /Lines 3–16 .* and 17–26 .* are filled on the form from each business's W-2 wages/);
  assert.match(note, /Lines 28–31 .* and 38 .* are not in the books and are 0, so line 32 is line 27 and line 39 is line 37\.$/);
});

test('a retiree\'s forms: tax-exempt interest on line 2a, Treasury interest within 2b, foreign tax on Schedule 3 line 1, REIT dividends on Form 8995 lines 6 to 10', async () => {
  const b = { id: await app.makeBook('Retirees', 'personal') };
  const part = (en, amount, kind) => ({ label: { zh: en, en }, amount, kind });
  const d = worksheet({
    profile: { filing_status: 'mfj' }, agi_parts: [part('Taxable interest', 7582, 'interest'), part('Dividends', 4000, 'dividends')], agi: 11582,
    treasury_interest: 4650, gross: { '1040:2a': 4000, '1040:4a': null, '1040:5a': null, '1040:6a': 0 },
  });
  // The 1099-DIV's 1,000 of section 199A dividends: 20 % of them (line 9) within the income limit;
  // its foreign tax of 700 is above the 600 of a joint return.
  const projection = {
    qbi_deduction: 200, taxable: 43724, income_tax: 4410, total_tax: 3810, withheld: 4500, estimated_paid: 0, refund: 690, foreign_credit: 600,
    credit_figures: { foreign: { paid: 700, limit: 600, credit: 600, form1116: true, allowed: 600 } },
    qbi: { businesses: [], total: 0, component: 200, taxable_before: 43924, net_capital_gain: 3000, income_limit: 8185, deduction: 200,
      form_a: false, reit: 1000, reit_component: 200 },
  };
  const shown = await canned({ deductions: d, outlook: { projection } }, () => pack(b));
  assert.deepEqual(rowsOf(shown, 'Income (1040)').slice(0, 4), want([
    ['Tax-exempt interest', '1040 line 2a', 4000],
    ['Taxable interest', '1040 line 2b', 7582],
    ['Of which: interest on U.S. Treasury obligations', 'Within 1040 line 2b (1099-INT box 3)', cents(4650)],
    ['Dividends', '1040 line 3b', 4000],
  ]));
  assert.deepEqual(rowsOf(shown, 'QBI deduction (Form 8995)'), want([
    ['Qualified REIT dividends (1099-DIV box 5)', 'Form 8995 lines 6 and 8', 1000],
    ['REIT component (line 8 × 20%)', 'Form 8995 line 9', 200],
    ['Total before the income limit (lines 5 and 9)', 'Form 8995 line 10', 200],
    ['Taxable income before the QBI deduction', 'Form 8995 line 11', 43924],
    ['Net capital gain (with qualified dividends)', 'Form 8995 line 12', 3000],
    ['Line 11 less line 12', 'Form 8995 line 13', 40924],
    ['Income limitation (line 13 × 20%)', 'Form 8995 line 14', 8185],
    ['QBI deduction (the lesser of lines 10 and 14)', 'Form 8995 line 15 → 1040 line 13', 200],
  ]));
  assert.deepEqual(rowsOf(shown, 'Credits and estimated payments (1040)'), want([['Foreign tax credit', 'Form 1116 → Schedule 3 line 1', 600]]));
  assert.equal(shown.find((r) => r.item === 'Foreign tax credit').detail,
    'Foreign tax paid $700.00, above $600.00: Form 1116 is needed, whose limit rests on the foreign income; counted here at $600.00');
});

test('a household\'s own documents: the IRA and the pension 1099-Rs on lines 4 and 5 apart, Social Security on 6a and 6b, each naming its issuer', async () => {
  const id = await app.makeBook('Retirees', 'personal');
  const p = (rest) => '/api/books/' + id + rest;
  await app.call('PUT', p('/rec/taxprofile/2025'), { filing_status: 'single' });
  const doc = async (key, form, issuer, fields) => app.call('PUT', p('/rec/taxdoc/' + key), { year: 2025, form, issuer, fields, status: 'confirmed' });
  await doc('ira', '1099-r', 'Vanguard', { box1: '15000', box2a: '12000', ira_sep_simple: '1' });
  await doc('pension', '1099-r', 'State Teachers', { box1: '30000', box2a: '30000', ira_sep_simple: '0' });
  await doc('ssa', 'ssa-1099', 'SSA', { box5: '20000' });
  await doc('fund', '1099-div', 'Fund', { box1a: '800', box2a: '500' });
  await doc('broker', '1099-b', 'Broker', { net_gain: '4000.60' });
  const shown = await pack({ id });
  const income = rowsOf(shown, 'Income (1040)');
  const at = (where) => income.find((r) => r[1] === where);
  assert.deepEqual(at('1040 line 4a'), ['IRA distributions', '1040 line 4a', dollars(15000)]);
  assert.deepEqual(at('1040 line 4b'), ['Taxable IRA distributions', '1040 line 4b', dollars(12000)]);
  // A pension fully taxable leaves line 5a blank.
  assert.equal(at('1040 line 5a'), undefined);
  assert.deepEqual(at('1040 line 5b'), ['Taxable pensions and annuities', '1040 line 5b', dollars(30000)]);
  assert.deepEqual(at('1040 line 6a'), ['Social Security benefits', '1040 line 6a', dollars(20000)]);
  assert.equal(at('1040 line 6b')[0], 'Taxable Social Security');
  const detail = (where) => shown.find((r) => r.section === 'Income (1040)' && r.where === where).detail;
  assert.equal(detail('1040 line 4b'), '1099-R · Vanguard');
  assert.equal(detail('1040 line 5b'), '1099-R · State Teachers');
  // The broker's net gain and the fund's distributions each on their Schedule D line, naming the
  // document; a stored 1099-B reads as before, its figure in the total of line 7.
  const sd = rowsOf(shown, 'Stock sales (8949 / Schedule D)');
  assert.deepEqual(sd.find((r) => r[1].startsWith('Schedule D line 1a')), ['1099-B sales, net gain or (loss)', 'Schedule D line 1a (short-term) or 8a (long-term), or Form 8949', dollars(4001)]);
  assert.deepEqual(sd.find((r) => r[1] === 'Schedule D line 13'), ['Capital gain distributions', 'Schedule D line 13', dollars(500)]);
  assert.equal(shown.find((r) => r.where === 'Schedule D line 13').detail, '1099-DIV · Fund');
  assert.match(shown.find((r) => r.where.startsWith('Schedule D line 1a')).detail, /^1099-B · Broker · /);
  assert.deepEqual(at('1040 line 7 (Schedule D line 16 / 21)'), ['Capital gain or (loss)', '1040 line 7 (Schedule D line 16 / 21)', dollars(4501)]);
});

test('a job typed on the refund estimate in place of the W-2: its wages on line 1a, through the server', async () => {
  const id = await app.makeBook('Jobholder', 'personal');
  const p = (rest) => '/api/books/' + id + rest;
  await app.call('PUT', p('/rec/taxprofile/2025'), { filing_status: 'single' });
  await app.call('PUT', p('/rec/taxdoc/w2'), { year: 2025, form: 'w2', issuer: 'Old Job', fields: { box1: '50000', box2: '4000' }, status: 'confirmed' });
  await app.call('PUT', p('/rec/incomeplan/2025'), { jobs: [{ who: 'self', mode: 'yearly', gross: '60000', fed: '5000' }] });
  const shown = await pack({ id });
  assert.deepEqual(rowsOf(shown, 'Income (1040)'), want([
    ['Wages (full-year estimate)', '1040 line 1a', 60000],
    ['AGI (estimate)', '1040 line 11', 60000],
  ]));
});
