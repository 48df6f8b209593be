// The tax pages of Taiwanese, Canadian and mainland-China books: titles, figures and tables from
// the calculators, the year choice, the CSV downloads behind the password check, the profile forms,
// data shown as text, and the narrow layout (screenshots under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, watch, clearToasts, drawn, load, PASSWORD, shownHash, atPhoneWidth } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');

let app;
let server;
let browser;
let page;
let w;
let call;
const books = {};

// A book with its accounts by code.
async function makeBook(name, type, country) {
  const id = await app.makeBook(name, type, country);
  const ids = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) ids[a.code] = a.id;
  return { id, ids };
}

const post = (b, date, dr, cr, amount) => call('POST', '/api/books/' + b.id + '/entries', {
  date, payee: 'Test', memo: '', lines: [{ account: b.ids[dr], debit: amount }, { account: b.ids[cr], credit: amount }],
});

before(async () => {
  app = await startApp();
  ({ server, browser, page, w, call } = app);
  books.tw = await makeBook('Taipei home', 'personal', 'TW');
  books.ca = await makeBook('Toronto home', 'personal', 'CA');
  books.cabiz = await makeBook('Maple studio', 'sole_prop', 'CA');
  books.cn = await makeBook('Shanghai shop', 'smllc', 'CN');
  books.cnhome = await makeBook('Beijing home', 'personal', 'CN');
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

// Opens a book and one of its pages, waiting for the page's title.
async function open(b, hash, title) {
  await load(page, server.base, hash, { book: b.id });
  // Read as the whole text: both languages side by side mark the English half apart inside it.
  await page.waitForFunction((t) => [...document.querySelectorAll('#view .toolbar h2')].some((h) => h.textContent === t), title);
}

// Clicks the page's CSV button, passes the password check and returns the saved file.
async function downloadCsv() {
  await page.click('#view .btn.csv');
  await page.fill('.modal input[name=password]', PASSWORD);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('.modal button[type=submit]')]);
  const text = readFileSync(await dl.path(), 'utf8');
  return { name: dl.suggestedFilename(), text, rows: text.replace(/^\uFEFF/, '').split('\r\n') };
}

test('Taiwan: the ROC-year title, figures, household form and CSV', async () => {
  const b = books.tw;
  await post(b, '2025-05-31', '1000', '4100', '1000000.00');
  await open(b, '#/twtax?year=2025', 'Taiwan income tax · ROC 114 (2025)');
  const nav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
  assert.ok(nav.includes('Income tax (Taiwan)'));
  assert.ok(!nav.includes('T1 summary') && !nav.includes('Business tax / VAT'), 'other countries\' pages stay out');
  const kpis = await page.$$eval('#view .kpi', (ks) => ks.map((k) => k.innerText.replace(/\s+/g, ' ').trim()));
  assert.equal(kpis.length, 4);
  // New Taiwan dollars as Taiwan writes them: NT$ and whole dollars.
  assert.equal(kpis[0], 'Net taxable income NT$554,000');
  assert.equal(kpis[3], 'To pay NT$27,700');
  assert.equal(await page.getAttribute('#view .kpi:nth-child(4) .kpi-v', 'class'), 'kpi-v bad-text');
  assert.match(await page.textContent('#view .dividends'), /^Dividends: combined with 8\.5% credit/);
  assert.equal(await page.textContent('#view table.lines tr[data-key="50"] td.code'), '50');

  // The household form saves the record and draws the page again.
  await clearToasts(page);
  await page.click('#view .btn.profile');
  await page.fill('.modal input[name=dependents]', '2');
  await page.check('.modal input[name=married]');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  const prof = (await call('GET', '/api/books/' + b.id + '/rec/twprofile'))[0];
  assert.equal(prof.dependents, 2);
  assert.equal(prof.married, true);
  assert.match(await page.textContent('#view h2'), /ROC 114/);
  assert.doesNotMatch(await page.textContent('#view .kpi'), /554,000/);

  // The notice of the export goes after a while: it is waited for from the start.
  const logged = page.waitForSelector('.toast:text-is("Exported and logged")');
  const csv = await downloadCsv();
  assert.equal(csv.name, 'TW-income-tax-114.csv');
  assert.ok(csv.text.startsWith('\uFEFF'));
  assert.equal(csv.rows[0], '"Section","Code","Item","Amount"');
  assert.equal(csv.rows[1], '"Income","50","Salary","1000000.00"');
  // Only the income lines carry a code, the return's format codes.
  assert.equal(csv.rows[8], '"Deduction","","Exemptions","388000.00"');
  assert.deepEqual(csv.rows.slice(-5).map((r) => r.split(',').slice(0, 3).join(',')),
    ['"Filing method","","All income taxed together (used)"', '"Result","","Net taxable income"', '"Result","","Tax"',
      '"Result","","Withheld"', '"Result","","To pay"']);
  assert.equal(csv.rows.length, 1 + 7 + 10 + 4 + 1 + 4);
  await logged;

  // The year choice moves to the same page with that year.
  await drawn(page, () => page.selectOption('#view select[name=year]', String(new Date().getFullYear() - 1)));
  assert.equal(await shownHash(page), '#/twtax?year=' + (new Date().getFullYear() - 1));
  await page.waitForSelector('#view h2:text-is("Taiwan income tax · ROC ' + (new Date().getFullYear() - 1912) + ' (' +
    (new Date().getFullYear() - 1) + ')")');
});

test('a CSV cancelled at the password check saves nothing', async () => {
  await open(books.tw, '#/twtax?year=2025', 'Taiwan income tax · ROC 114 (2025)');
  let downloads = 0;
  const count = () => { downloads += 1; };
  page.on('download', count);
  await page.click('#view .btn.csv');
  await page.waitForSelector('.modal input[name=password]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.click('#view .btn.csv');
  await page.click('.modal .cancel');
  await page.waitForSelector('.modal', { state: 'detached' });
  page.off('download', count);
  assert.equal(downloads, 0);
});

test('Canada: the balance is before Ontario\'s tax until the provincial part is typed; the profile form edits the page\'s year', async () => {
  const b = books.ca;
  await post(b, '2025-03-31', '1000', '4100', '80000.00');
  await post(b, '2025-03-31', '5600', '1000', '15000.00');
  await call('PUT', '/api/books/' + b.id + '/rec/caprofile/main', { province: 'ON' });
  await open(b, '#/catax?year=2025', 'Canada tax summary (T1) · 2025');
  const labels = await page.$$eval('#view .kpi .muted', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(labels, ['Federal tax (est.)', 'Tax deducted (incl. provincial)', 'RRSP dollar limit']);
  // 10,334.16 of federal tax (CPP2 of 348 on the 8,700 above the YMPE deducted) against 15,000.00 deducted,
  // Ontario's tax among it: never shown as a refund.
  assert.equal(await page.textContent('#view .balance'), 'Box 22 of the T4 holds Ontario\'s tax as well as federal tax, so no ' +
    'refund is shown: before Ontario\'s tax, the tax deducted and the overpayments exceed the federal tax and the CPP / EI ' +
    'payable by about $4,665.84, and Ontario\'s tax, not worked out here, still comes off that. Enter the provincial part of ' +
    'the tax deducted in the profile to see the federal balance.');
  assert.equal(await page.textContent('#view .source'), 'CRA indexation 2025; Bill C-4 (14.5% for 2025)');
  assert.equal(await page.textContent('#view table.lines tr[data-key="10100"] td.num'), await page.evaluate(() => {
    return new Intl.NumberFormat('en-US', { style: 'currency', currency: 'CAD', currencyDisplay: 'narrowSymbol' }).format(80000);
  }));

  await clearToasts(page);
  await page.click('#view .btn.profile');
  assert.equal(await page.textContent('.modal .mtitle'), 'Profile · 2025');
  assert.equal(await page.inputValue('.modal select[name=province]'), 'ON');
  // Fourteen choices: the list is a search box.
  await page.fill('.modal label[data-k=province] .ss input', 'BC');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('.modal select[name=province]'), 'BC');
  await page.fill('.modal input[name=cpp]', '$4,034.10');
  await page.fill('.modal input[name=provincial_withheld]', '4,000');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  const prof = (await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0];
  assert.equal(prof.province, 'BC');
  assert.equal(prof.cpp, '0.00', 'the figures are the year\'s');
  assert.equal(prof.years['2025'].cpp, '4034.10');
  assert.equal(prof.years['2025'].provincial_withheld, '4000.00');
  // 9,708.54 of federal tax against the 11,000.00 federal part.
  await page.waitForFunction(() => document.querySelector('#view .balance')?.textContent.startsWith('Federal balance'));
  assert.equal(await page.textContent('#view .balance'), 'Federal balance: about $1,291.46 to come back (federal tax and the ' +
    'CPP / EI payable, less the federal part of the tax deducted and the overpayments). British Columbia\'s tax is worked ' +
    'out apart and is not included.');
  const csv = await downloadCsv();
  assert.equal(csv.rows[csv.rows.length - 1], '"","Federal balance (to pay if positive)","-1291.46"');
  // The next year has none of these figures.
  await open(b, '#/catax?year=2026', 'Canada tax summary (T1) · 2026');
  assert.equal(await page.textContent('#view table.lines tr[data-key="30800"] td.num'), '$0.00');
  assert.equal(await page.locator('#view .warnbox.undated').count(), 0);
});

// Waits for the Canadian page of the year to be drawn with line 22215 showing `amount`.
async function caLines(b, amount) {
  await load(page, server.base, '#/catax?year=2025', { book: b.id });
  await page.waitForFunction((a) => document.querySelector('#view table.lines tr[data-key="22215"] td.num')
    ?.textContent.includes(a), amount);
}

test('Canada: CPP2 and the enhanced contributions of line 22215, in every language', async () => {
  const b = await makeBook('Ottawa home', 'personal', 'CA');
  await post(b, '2025-06-30', '1000', '4100', '120000.00');
  await call('PUT', '/api/books/' + b.id + '/rec/caprofile/main', { province: 'ON', years: { 2025: { cpp: '4034.10', ei: '1077.48' } } });
  const rows = {
    'zh-Hans': ['CPP 增强供款扣除（含 CPP2）', 'CPP 基本供款', 'T4 CPP2 供款（Box 16A，空 = 按工资计算）'],
    'zh-Hant': ['CPP 增強供款扣除（含 CPP2）', 'CPP 基本供款', 'T4 CPP2 供款（Box 16A，空 = 按工資計算）'],
    en: ['CPP enhanced contributions (incl. CPP2)', 'Base CPP contributions',
      'T4 CPP2 contributions (box 16A; blank = from employment income)'],
  };
  rows.bi = rows['zh-Hans'].map((zh, i) => zh + ' / ' + rows.en[i]);
  try {
    for (const lang of ['zh-Hans', 'zh-Hant', 'en', 'bi']) {
      await call('PUT', '/api/settings', { lang });
      // 678 of first additional contributions plus 396 of CPP2 (computed: box 16A is blank).
      await caLines(b, '1,074.00');
      const cells = (key) => page.$$eval('#view table.lines tr[data-key="' + key + '"] td', (tds) => tds.map((t) => t.textContent));
      const [, enhanced] = await cells('22215');
      assert.equal(enhanced, rows[lang][0], lang);
      const base = await cells('30800');
      assert.equal(base[1], rows[lang][1], lang);
      assert.ok(base[2].includes('3,356.10'), lang + ' ' + base[2]);
      assert.ok((await page.textContent('#view .kpi .kpi-v')).includes('17,972.14'), lang);
      await page.click('#view .btn.profile');
      assert.equal(await page.textContent('.modal label[data-k=cpp2] > span'), rows[lang][2], lang);
      assert.equal(await page.inputValue('.modal input[name=cpp2]'), '');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
    // Box 16A as the slip says it replaces the computed figure; cleared, it is computed again.
    await call('PUT', '/api/settings', { lang: 'en' });
    await caLines(b, '1,074.00');
    await clearToasts(page);
    await page.click('#view .btn.profile');
    await page.fill('.modal input[name=cpp2]', '200');
    await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
    assert.equal((await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0].years['2025'].cpp2, '200.00');
    await page.waitForFunction(() => document.querySelector('#view table.lines tr[data-key="22215"] td.num')
      ?.textContent.includes('878.00'));
    await clearToasts(page);
    await page.click('#view .btn.profile');
    await page.fill('.modal input[name=cpp2]', '');
    await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
    assert.equal((await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0].years['2025'].cpp2, null);
    await page.waitForFunction(() => document.querySelector('#view table.lines tr[data-key="22215"] td.num')
      ?.textContent.includes('1,074.00'));
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
  }
});

// The warning boxes of the page as shown (the question of undated figures apart).
const warnings = () => page.$$eval('#view .warnbox:not(.undated)', (ws) => ws.map((x) => x.textContent));

test('Canada: the province left out is named; the spouse\'s net income lowers line 30300', async () => {
  const b = await makeBook('Hamilton home', 'personal', 'CA');
  await post(b, '2025-06-30', '1000', '4190', '100000.00');
  // A profile stored before the spouse's income could be given: the box claims the whole amount.
  await call('PUT', '/api/books/' + b.id + '/rec/caprofile/main', { province: 'ON', spouse_amount: true });
  const line30300 = (amount) => page.waitForFunction((a) => document.querySelector('#view table.lines tr[data-key="30300"] td.num')
    ?.textContent.endsWith(a), amount);
  const federal = () => page.textContent('#view .kpi .kpi-v');
  await open(b, '#/catax?year=2025', 'Canada tax summary (T1) · 2025');
  assert.deepEqual(await warnings(),
    ['Ontario provincial tax isn\'t included here: only federal tax is estimated; your tax software computes it']);
  await line30300('16,129.00');
  assert.match(await federal(), /12,380\.09$/);

  // 4,000 of the spouse's income: 16,129 − 4,000 claimed, 580 more of federal tax.
  await clearToasts(page);
  await page.click('#view .btn.profile');
  assert.equal(await page.inputValue('.modal input[name=spouse_income]'), '');
  assert.equal(await page.textContent('.modal label[data-k=spouse_income] > span'),
    'Spouse\'s net income (their line 23600; when given, the spouse amount is reduced by it)');
  await page.fill('.modal input[name=spouse_income]', '4,000');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  let prof = (await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0].years['2025'];
  assert.deepEqual([prof.spouse_amount, prof.spouse_income], [true, '4000.00']);
  await line30300('12,129.00');
  assert.match(await federal(), /12,960\.09$/);

  // A typed 0 is a spouse's income of 0, kept apart from a blank, and shown again as typed.
  await clearToasts(page);
  await page.click('#view .btn.profile');
  await page.fill('.modal input[name=spouse_income]', '0');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  prof = (await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0].years['2025'];
  assert.equal(prof.spouse_income, '0.00');
  await line30300('16,129.00');
  await page.click('#view .btn.profile');
  assert.equal(await page.inputValue('.modal input[name=spouse_income]'), '0.00');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });

  // Blanked with the box cleared: no spouse amount.
  await clearToasts(page);
  await page.click('#view .btn.profile');
  await page.fill('.modal input[name=spouse_income]', '');
  await page.uncheck('.modal input[name=spouse_amount]');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  prof = (await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0].years['2025'];
  assert.deepEqual([prof.spouse_amount, prof.spouse_income], [false, null]);
  await line30300('0.00');
  assert.match(await federal(), /14,718\.80$/);

  // The sentence in every language; without a province, the older one.
  const said = {
    'zh-Hans': ['安大略省的省税没有计算：这里只估算联邦税，请在报税软件（Wealthsimple Tax、TurboTax、UFile 等）里计算',
      '配偶净收入（配偶 T1 第 23600 行；填了就按它减少配偶免税额）'],
    'zh-Hant': ['安大略省的省稅沒有計算：這裡只估算聯邦稅，請在報稅軟體（Wealthsimple Tax、TurboTax、UFile 等）裡計算',
      '配偶淨收入（配偶 T1 第 23600 行；填了就按它減少配偶免稅額）'],
    en: ['Ontario provincial tax isn\'t included here: only federal tax is estimated; your tax software computes it',
      'Spouse\'s net income (their line 23600; when given, the spouse amount is reduced by it)'],
  };
  said.bi = said['zh-Hans'].map((zh, i) => zh + ' / ' + said.en[i]);
  try {
    for (const lang of ['zh-Hans', 'zh-Hant', 'en', 'bi']) {
      await call('PUT', '/api/settings', { lang });
      await load(page, server.base, '#/catax?year=2025', { book: b.id });
      await page.waitForSelector('#view .warnbox');
      assert.deepEqual(await warnings(), [said[lang][0]], lang);
      await page.click('#view .btn.profile');
      assert.equal(await page.textContent('.modal label[data-k=spouse_income] > span'), said[lang][1], lang);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
  }
  await call('PUT', '/api/books/' + b.id + '/rec/caprofile/main', { province: '' });
  await load(page, server.base, '#/catax?year=2025', { book: b.id });
  await page.waitForSelector('#view .warnbox');
  assert.deepEqual(await warnings(), ['Provincial tax isn\'t calculated here; your tax software computes it by province']);
});

// The line cells of the Canadian page: [label with its note, amount].
const caCells = (key) => page.$$eval('#view table.lines tr[data-key="' + key + '"] td', (tds) => tds.slice(1).map((t) => t.textContent));

test('Canada: figures saved without a year are asked their year; the next year\'s T4 leaves the year before as it was', async () => {
  const b = await makeBook('Guelph home', 'personal', 'CA');
  await post(b, '2025-12-31', '1000', '4100', '92000.00');
  await post(b, '2026-12-31', '1000', '4100', '95000.00');
  // A profile of the versions before years.
  await call('PUT', '/api/books/' + b.id + '/rec/caprofile/main', { province: 'ON', cpp: '4034.10', ei: '1077.48' });
  await open(b, '#/catax?year=2026', 'Canada tax summary (T1) · 2026');
  assert.ok((await page.textContent('#view .warnbox.undated')).startsWith('An earlier version saved the profile without a year ' +
    '(T4 box 16 $4,034.10, box 18 $1,077.48, the spouse\'s figures): until they have their year they count in every year, 2026 ' +
    'included. Which tax year are they for?'));
  assert.equal((await caCells('30800'))[1], '$3,356.10');
  const federal2025 = async () => {
    await open(b, '#/catax?year=2025', 'Canada tax summary (T1) · 2025');
    return page.textContent('#view .kpi .kpi-v');
  };
  await open(b, '#/catax?year=2026', 'Canada tax summary (T1) · 2026');
  await page.selectOption('#view select[name=undatedyear]', '2025');
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .btn.setyear'))]);
  let prof = (await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0];
  assert.deepEqual([prof.cpp, prof.ei, prof.years['2025'].cpp, prof.years['2025'].ei], ['0.00', '0.00', '4034.10', '1077.48']);
  await page.waitForFunction(() => !document.querySelector('#view .warnbox.undated'));
  assert.equal((await caCells('30800'))[1], '$0.00');
  const before = await federal2025();
  assert.equal((await caCells('30800'))[1], '$3,356.10');

  // 2026's T4 typed on 2026's page: 2025 stays as it was.
  await open(b, '#/catax?year=2026', 'Canada tax summary (T1) · 2026');
  await clearToasts(page);
  await page.click('#view .btn.profile');
  assert.equal(await page.textContent('.modal .mtitle'), 'Profile · 2026');
  assert.equal(await page.inputValue('.modal input[name=cpp]'), '');
  await page.fill('.modal input[name=cpp]', '4230.45');
  await page.fill('.modal input[name=ei]', '1123.07');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  await page.waitForFunction(() => document.querySelector('#view table.lines tr[data-key="30800"] td.num')?.textContent === '$3,519.45');
  prof = (await call('GET', '/api/books/' + b.id + '/rec/caprofile'))[0];
  assert.deepEqual(Object.keys(prof.years).sort(), ['2025', '2026']);
  assert.equal(await federal2025(), before);
  assert.equal((await caCells('30800'))[1], '$3,356.10');
});

test('Canada: an Ontario couple, one book each: child care on the lower income, RRSP and FHSA moved into their accounts, CPP owed with the return', async () => {
  const emp = await makeBook('Oakville — Ann', 'personal', 'CA');
  await post(emp, '2025-12-31', '1000', '4100', '92000.00');
  await post(emp, '2025-12-31', '5600', '1000', '16000.00');
  await post(emp, '2025-09-30', '5210', '1000', '9000.00');
  await post(emp, '2025-02-28', '1200', '1000', '5000.00');
  await post(emp, '2025-03-31', '1210', '1000', '7000.00');
  await call('PUT', '/api/books/' + emp.id + '/rec/member/new', { name: 'Ann', rel: 'self' });
  await call('PUT', '/api/books/' + emp.id + '/rec/member/new', { name: 'Bob', rel: 'spouse' });
  await call('PUT', '/api/books/' + emp.id + '/rec/caprofile/main', { province: 'ON' });
  await open(emp, '#/catax?year=2025', 'Canada tax summary (T1) · 2025 · Ann');
  // Bob's income is not told: each spouse files a T1 of their own.
  assert.ok((await warnings()).some((t) => t.startsWith('A T1 is one person\'s return: this one is Ann\'s. Bob files their own T1')));
  // The RRSP transfer counts; the TFSA one does not.
  assert.deepEqual(await caCells('20800'), ['RRSP deductionIncludes $5,000.00 moved into the RRSP account', '$5,000.00']);

  await clearToasts(page);
  await page.click('#view .btn.profile');
  await page.fill('.modal input[name=cpp]', '4034.10');
  await page.fill('.modal input[name=cpp2]', '396');
  await page.fill('.modal input[name=ei]', '1077.48');
  await page.fill('.modal input[name=spouse_income]', '25,822.93');
  await page.fill('.modal input[name=children_under7]', '2');
  assert.equal(await page.isVisible('.modal input[name=cc_weeks]'), false, 'weeks only with an exception');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  await page.waitForFunction(() => document.querySelector('#view table.lines tr[data-key="21400"] td.num')?.textContent === '$0.00');
  assert.equal((await caCells('21400'))[0], 'Child carePaid $9,000.00; your spouse\'s net income ($25,822.93) is lower, and the ' +
    'lower-income spouse deducts child care (Income Tax Act s. 63(2)), so this T1 deducts nothing. If your spouse was a student, ' +
    'infirm, in prison or separated, choose it in the profile.');
  assert.ok((await warnings()).includes('Child care of $9,000.00 is not deducted: your spouse\'s income is lower, so your spouse ' +
    'deducts it on their own T1'));
  assert.equal(await page.textContent('#view .kpi .kpi-v'), '$10,977.46');

  // A spouse in school for 10 weeks: the higher income deducts 1/40 of the limits a week.
  await clearToasts(page);
  await page.click('#view .btn.profile');
  await page.selectOption('.modal select[name=cc_exception]', 'student');
  await page.waitForSelector('.modal input[name=cc_weeks]', { state: 'visible' });
  await page.fill('.modal input[name=cc_weeks]', '10');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  await page.waitForFunction(() => document.querySelector('#view table.lines tr[data-key="21400"] td.num')?.textContent === '$4,000.00');
  assert.equal(await page.textContent('#view .kpi .kpi-v'), '$10,157.46');

  const se = await makeBook('Oakville — Bob', 'personal', 'CA');
  await post(se, '2025-12-31', '1000', '4150', '45760.00');
  await post(se, '2025-09-30', '5210', '1000', '9000.00');
  await post(se, '2025-04-30', '1220', '1010', '8000.00');
  await call('PUT', '/api/books/' + se.id + '/rec/caprofile/main', { province: 'ON', years: { 2025: { spouse_income: '91686.00', children_under7: 2 } } });
  await open(se, '#/catax?year=2025', 'Canada tax summary (T1) · 2025');
  assert.deepEqual(await caCells('42100'), ['CPP contributions payable on self-employment (Schedule 8)', '$5,028.94']);
  assert.deepEqual(await caCells('21400'), ['Child care', '$9,000.00']);
  assert.equal((await caCells('20805'))[1], '$8,000.00');
  assert.equal(await page.textContent('#view .kpi .kpi-v'), '$1,102.30');
  assert.equal(await page.textContent('#view .balance'), 'Federal balance: about $6,131.24 to pay (federal tax and the CPP / EI ' +
    'payable, less the federal part of the tax deducted and the overpayments). Ontario\'s tax is worked out apart and is not included.');
  assert.match(await page.textContent('#view .note'), /GST\/HST returns and benefits \(the Canada Child Benefit, the GST\/HST credit\) are not worked out here/);
});

test('Canada T2125: the home office on line 9945 comes off the income before adjustments; line 9946 goes to the T1', async () => {
  const b = await makeBook('Burlington studio', 'sole_prop', 'CA');
  await post(b, '2025-06-30', '1000', '4000', '58000.00');
  await post(b, '2025-06-30', '6080', '1000', '9000.00');
  await post(b, '2025-06-30', '6180', '1000', '3240.00');
  await open(b, '#/t2125?year=2025', 'T2125 · 2025');
  const kpis = await page.$$eval('#view .kpi', (ks) => ks.map((k) => k.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(kpis, ['Gross income $58,000.00', 'Expenses $9,000.00', 'Net income before adjustments (9369) $49,000.00',
    'Business-use-of-home (9945) $3,240.00', 'Net income (9946) $45,760.00']);
  assert.equal(await page.locator('#view .nohome').count(), 0);
  assert.match(await page.textContent('#view .note'), /^T2125 line 9369 is net income before adjustments; .* it gives line 9946, which goes to T1 line 13500\. .*GST\/HST returns are not prepared here\./);
  // A book whose chart has no account on line 9945 is told where the home office goes.
  await call('PATCH', '/api/books/' + b.id + '/accounts/' + b.ids['6180'], { tax_line: 'CA:T2125:9270' });
  await open(b, '#/t2125?year=2025', 'T2125 · 2025');
  assert.match(await page.textContent('#view .nohome'), /^No account of this book reports on line 9945/);
});

test('Taiwan: the practice-income and income-tax pages name the year alike', async () => {
  const biz = await makeBook('Hsinchu studio', 'sole_prop', 'TW');
  const titles = {
    'zh-Hans': ['执行业务所得 · 民国 114 年度（2025）', '综合所得税整理 · 民国 114 年度（2025）'],
    'zh-Hant': ['執行業務所得 · 民國 114 年度（2025）', '綜合所得稅整理 · 民國 114 年度（2025）'],
    en: ['Professional practice income · ROC 114 (2025)', 'Taiwan income tax · ROC 114 (2025)'],
  };
  titles.bi = titles['zh-Hans'].map((zh, i) => zh + ' / ' + titles.en[i]);
  try {
    for (const lang of ['zh-Hans', 'zh-Hant', 'en', 'bi']) {
      await call('PUT', '/api/settings', { lang });
      await open(biz, '#/twbiz?year=2025', titles[lang][0]);
      await open(books.tw, '#/twtax?year=2025', titles[lang][1]);
    }
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
  }
});

test('Canada T2125: an account name is shown as text, never as markup', async () => {
  const b = books.cabiz;
  const evil = '<img src=x onerror=alert(1)>';
  await call('PATCH', '/api/books/' + b.id + '/accounts/' + b.ids['6000'], { zh: evil, en: evil });
  await post(b, '2025-04-01', '6000', '1000', '250.00');
  await post(b, '2025-04-02', '1000', '4000', '1000.00');
  let alerted = false;
  page.once('dialog', (d) => { alerted = true; d.dismiss(); });
  await open(b, '#/t2125?year=2025', 'T2125 · 2025');
  const cell = page.locator('#view table.lines tr[data-key="8521"] td').nth(1);
  assert.equal(await cell.textContent(), evil);
  assert.equal(await page.locator('#view img').count(), 0);
  assert.equal(alerted, false);
  const kpis = await page.$$eval('#view .kpi .muted', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(kpis, ['Gross income', 'Expenses', 'Net income (9946)']);
  const csv = await downloadCsv();
  assert.equal(csv.name, 'T2125-2025.csv');
  assert.deepEqual(csv.rows.slice(-3), ['"9369","Net income before adjustments","750.00"',
    '"9945","Business-use-of-home expenses","0.00"', '"9946","Net income","750.00"']);
});

test('mainland company: VAT table, general taxpayer, and the profile form with assets left blank', async () => {
  const b = books.cn;
  await post(b, '2025-02-10', '1002', '5001', '300000.01');
  await open(b, '#/cnbiz?year=2025', 'Corporate income tax · VAT · 2025');
  const rows = await page.$$eval('#view table.vat tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  assert.equal(rows.length, 5);
  assert.deepEqual([rows[0][0], rows[0][3]], ['2025 Q1', '']);
  assert.match(rows[0][4], /3,000\.00$/);
  assert.match(rows[0][5], /180\.00$/);
  assert.deepEqual([rows[1][0], rows[1][3]], ['2025 Q2', 'Exempt']);
  assert.equal(rows[4][0], 'Total');
  assert.match(await page.textContent('#view .basis'), /^Qualifies as a small low-profit enterprise \(effective 5%\)\. Total assets .*300,000\.01$/);
  let csv = await downloadCsv();
  assert.equal(csv.name, 'CN-business-2025.csv');
  assert.deepEqual(csv.rows.slice(-4), ['"VAT 2025 Q1","","3000.00"', '"VAT 2025 Q2","exempt","0.00"',
    '"VAT 2025 Q3","exempt","0.00"', '"VAT 2025 Q4","exempt","0.00"']);

  // A general taxpayer: the sentence instead of the table, and no VAT rows in the CSV.
  await call('PUT', '/api/books/' + b.id + '/rec/cnbizprofile/main', { general: true, assets: '1000', urban: 5 });
  await drawn(page, () => page.reload());
  await page.waitForSelector('#view .vatcard .general');
  assert.equal(await page.textContent('#view .vatcard .general'),
    'General taxpayer: output minus input VAT — use the invoicing system / e-tax bureau.');
  assert.equal(await page.locator('#view table.vat').count(), 0);
  csv = await downloadCsv();
  assert.deepEqual(csv.rows.slice(-4), ['"Profit","","300000.01"', '"Taxable","","300000.01"', '"Tax","","15000.00"',
    '"Still due","","15000.00"']);
  assert.ok(!csv.text.includes('VAT '));

  // The form shows what is stored; blanking total assets stores none, so the books give them.
  await clearToasts(page);
  await page.click('#view .btn.profile');
  assert.equal(await page.inputValue('.modal input[name=assets]'), '1000.00');
  assert.equal(await page.inputValue('.modal select[name=urban]'), '5');
  assert.equal(await page.locator('.modal input[name=no_wage]').count(), 0, 'owner fields are for individual businesses');
  await page.fill('.modal input[name=assets]', '');
  await page.fill('.modal input[name=employees]', '12');
  await page.selectOption('.modal select[name=urban]', '');
  await page.uncheck('.modal input[name=general]');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  const prof = (await call('GET', '/api/books/' + b.id + '/rec/cnbizprofile'))[0];
  assert.equal(prof.assets ?? null, null);
  assert.equal(prof.urban, 0);
  assert.equal(prof.employees, 12);
  assert.equal(prof.general, false);
  await page.waitForSelector('#view table.vat');
});

test('mainland household: share selects left at 100 % store 0; the default year follows the calendar', async () => {
  const b = books.cnhome;
  await open(b, '#/cntax?year=2025', 'IIT annual reconciliation · 2025');
  await clearToasts(page);
  await page.click('#view .btn.profile');
  assert.equal(await page.inputValue('.modal input[name=months]'), '', 'twelve months show as blank');
  await page.fill('.modal input[name=children]', '1');
  await page.selectOption('.modal select[name=rent_tier]', '2');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  const prof = (await call('GET', '/api/books/' + b.id + '/rec/cnprofile'))[0];
  assert.deepEqual([prof.children, prof.child_pct, prof.infant_pct, prof.loan_pct, prof.rent_tier, prof.months],
    [1, 0, 0, 0, 2, 0]);

  // Without a year in the address: the previous year until the end of June, then the current one.
  for (const [now, want] of [['2026-03-15T10:00:00', 2025], ['2026-08-15T10:00:00', 2026]]) {
    const p = await browser.ctx.newPage();
    const pw = await watch(p);
    await p.clock.setFixedTime(new Date(now));
    const asked = p.waitForRequest((req) => req.url().includes('/calc/cn_iit'));
    await p.goto(server.base + '/#/cntax');
    assert.equal(new URL((await asked).url()).searchParams.get('year'), String(want));
    await p.waitForSelector('#view h2:text-is("IIT annual reconciliation · ' + want + '")');
    assert.deepEqual(pw.problems, []);
    await p.close();
  }
});

// Sets the app's language for the test's body, English again after it.
async function inLanguage(lang, fn) {
  await call('PUT', '/api/settings', { lang });
  try {
    return await fn();
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
  }
}

const cellsOf = (sel) => page.$$eval(sel, (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent.trim())));

test('Taiwan: a couple\'s salary taxed apart when that costs less, on the page, in the CSV and in the tax package', async () => {
  // A husband's salary of 900,000, a wife's practice income of 1,500,000, a student, a child of four,
  // a parent over 70, a rented home; 162,000 withheld.
  const b = await makeBook('Taichung home', 'personal', 'TW');
  await post(b, '2025-12-31', '1000', '4100', '900000.00');
  await post(b, '2025-12-31', '1000', '4140', '1500000.00');
  await post(b, '2025-12-31', '5500', '1000', '25000.00');
  await post(b, '2025-12-31', '5410', '1000', '180000.00');
  await post(b, '2025-12-31', '5600', '1000', '162000.00');
  await call('PUT', '/api/books/' + b.id + '/rec/twprofile/main', {
    married: true, dependents: 3, age70: 1, students: 1, preschool: 1, rent_home: true, salaries: ['900000'], practice_of: 'spouse',
  });
  await inLanguage('zh-Hant', async () => {
    await open(b, '#/twtax?year=2025', '綜合所得稅整理 · 民國 114 年度（2025）');
    const kpis = await page.$$eval('#view .kpi', (ks) => ks.map((k) => k.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(kpis, ['綜合所得淨額 NT$1,031,500', '應納稅額（試算） NT$51,575', '已扣繳 NT$162,000', '可退稅 NT$110,425']);
    assert.equal(await page.textContent('#view .method'), '計稅方式：本人薪資所得分開計稅，稅額最低。');
    assert.deepEqual(await cellsOf('#view table.methods tbody tr'), [
      ['全部所得合併計稅', '—', 'NT$82,480', 'NT$82,480'],
      ['本人薪資所得分開計稅 採用', 'NT$29,250', 'NT$22,325', 'NT$51,575'],
      ['配偶各類所得分開計稅', 'NT$132,900', 'NT$0', 'NT$132,900'],
    ]);
    // The form tells whose practice income it is.
    await page.click('#view .btn.profile');
    assert.equal(await page.inputValue('.modal select[name=practice_of]'), 'spouse');
    assert.equal(await page.textContent('.modal label[data-k=practice_of] > span'), '執行業務所得是誰的（比較分開計稅用）');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });

    // The CSV in the page's language: headings, sections, items; codes only for the income lines.
    const csv = await downloadCsv();
    assert.equal(csv.rows[0], '"部分","代號","項目","金額"');
    assert.ok(csv.rows.includes('"計稅方式","","本人薪資所得分開計稅（採用）","51575.00"'), csv.rows.join('\n'));
    assert.equal(csv.rows.at(-1), '"結果","","可退稅","110425.00"');
    // No English but the format codes (5A, 9A).
    assert.deepEqual(csv.rows.filter((r) => /[A-Za-z]/.test(r.replace(/^("[^"]*",)"\d[A-Z]",/, '$1'))), []);

    // The tax package follows the method taken.
    assert.deepEqual(await packRow(b, '本人薪資所得分開計稅'), ['計稅方式', 'NT$51,575']);
    assert.deepEqual(await packRow(b, '可退稅'), ['', 'NT$110,425']);
    assert.doesNotMatch(await page.textContent('#view .intro'), /FreeTaxUSA/);
  });
  await open(b, '#/twtax?year=2025', 'Taiwan income tax · ROC 114 (2025)');
  assert.equal(await page.textContent('#view .method'), 'Filing method: Your salary taxed separately — the lowest tax.');
});

test('mainland: the no-filing rule, the bonus sentence, an overpaid business and VAT quarters in Chinese', async () => {
  // Wages of 150,000 and a bonus of 36,000 merged by choice: 10,080, where apart they cost 6,480 + 1,080.
  const b = await makeBook('Pudong home', 'personal', 'CN');
  await post(b, '2025-12-31', '1000', '4100', '150000.00');
  await post(b, '2025-12-31', '1000', '4105', '36000.00');
  await post(b, '2025-12-31', '5600', '1000', '9888.00');
  await call('PUT', '/api/books/' + b.id + '/rec/cnprofile/main', { bonus: 'merge' });
  const biz = await makeBook('Pudong studio', 'sole_prop', 'CN');
  await post(biz, '2025-02-10', '1002', '5001', '200000.00');
  await call('PUT', '/api/books/' + biz.id + '/rec/cnbizprofile/main', { prepaid: '15500' });
  await inLanguage('zh-Hans', async () => {
    await open(b, '#/cntax?year=2025', '个税年度汇算 · 2025');
    const bonus = await page.textContent('#view .bonus');
    assert.match(bonus, /^年终奖：并入综合所得（你选的）；单独计税较省，少缴 \D*2,520\.00。单独计税合计 \D*7,560\.00（奖金部分 \D*1,080\.00，税率 3%）\/ 并入合计 \D*10,080\.00。$/);
    // 192 owed: the rule that spares the filing is named, and the figure is no alarm.
    assert.equal(await page.textContent('#view .nofiling'),
      '需要补税，但补税金额不超过 400 元：按财政部 税务总局公告 2023 年第 32 号，2025 年度可以免于办理综合所得年度汇算（扣缴义务人没有依法预扣预缴的除外）');
    assert.match(await page.textContent('#view .kpi:nth-child(4)'), /应补税\s*\D*192\.00/);
    assert.equal(await page.getAttribute('#view .kpi:nth-child(4) .kpi-v', 'class'), 'kpi-v');
    let csv = await downloadCsv();
    assert.equal(csv.rows[0], '"部分","项目","金额"');
    assert.deepEqual(csv.rows.filter((r) => /[A-Za-z]/.test(r)), []);

    // The business paid 15,500 ahead; 200,000 of profit owes 29,500 halved, 14,750: 750 to get back.
    await open(biz, '#/cnbiz?year=2025', '经营所得 · 增值税 · 2025');
    assert.match(await page.textContent('#view .kpi:nth-child(4)'), /^多缴，可退\s*\D*750\.00$/);
    assert.deepEqual((await cellsOf('#view table.vat tbody tr')).map((r) => r[0]),
      ['2025年第1季度', '2025年第2季度', '2025年第3季度', '2025年第4季度', '合计']);
    csv = await downloadCsv();
    assert.equal(csv.rows[0], '"项目","说明","金额"');
    assert.ok(csv.rows.includes('"多缴，可退","","750.00"'), csv.rows.join('\n'));
    assert.ok(csv.rows.includes('"增值税 2025年第1季度","免征","0.00"'), csv.rows.join('\n'));
    assert.deepEqual(csv.rows.filter((r) => /[A-Za-z]/.test(r)), []);
  });
  // In English the sentence says the same and the rule too.
  await open(b, '#/cntax?year=2025', 'IIT annual reconciliation · 2025');
  assert.match(await page.textContent('#view .bonus'), /^Bonus: merged into comprehensive income \(your choice\); taxed separately would cost \D*2,520\.00 less\./);
  assert.match(await page.textContent('#view .nofiling'), /^Tax is due, but it is 400 or less: under MOF and SAT Announcement 2023 No\. 32/);
});

test('a Taiwanese household is asked nothing of US states, plans or health insurance; mainland books are named as the mainland names them', async () => {
  const tw = await makeBook('Keelung home', 'personal', 'TW');
  await inLanguage('zh-Hant', async () => {
    await open(tw, '#/household?year=2025', '家庭成員 · 2025');
    const help = await page.textContent('#view .help');
    assert.doesNotMatch(help, /州|退休|健保|醫保/);
    assert.match(help, /申報戶資料/);
    await page.click('#view .btn.add');
    await page.waitForSelector('.modal form');
    assert.deepEqual(await page.$$eval('.modal label[data-k]', (ls) => ls.map((l) => l.dataset.k)), ['name', 'rel', 'dob', 'occupation', 'note']);
    await page.fill('.modal input[name=name]', '阿明');
    await Promise.all([page.waitForSelector('.toast'), drawn(page, () => page.click('.modal button[type=submit]'))]);
    await page.waitForSelector('#view .card.member');
    assert.equal(await page.locator('#view .card.member .states, #view .card.member .contribbtn').count(), 0);
  });

  // The mainland's own names of the business book types, on the home page and in the new-book form.
  await inLanguage('zh-Hans', async () => {
    await load(page, server.base, '#/home', { book: books.cn.id });
    await page.waitForSelector('#view form.newbook');
    const card = await page.$$eval('#view .bookcard', (cs) => cs.map((c) => c.innerText));
    assert.ok(card.some((t) => t.includes('Shanghai shop') && t.includes('一人有限责任公司 · 中国大陆')), card.join('\n'));
    await page.selectOption('#view form.newbook select[name=country]', 'CN');
    const types = await page.$$eval('#view form.newbook select[name=type] option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(types.slice(1, 4), ['个体工商户', '一人有限责任公司', '有限责任公司']);
  });
});

// The pages at phone width, kept as screenshots; the width of each page once drawn.
function narrow(fn) { return atPhoneWidth(page, fn); }

const NARROW = [
  [() => books.cn, '#/cnbiz?year=2025', 'Corporate income tax · VAT · 2025', 'intl-cnbiz-390.png'],
  [() => books.ca, '#/catax?year=2025', 'Canada tax summary (T1) · 2025', 'intl-catax-390.png'],
  [() => books.tw, '#/twtax?year=2025', 'Taiwan income tax · ROC 114 (2025)', 'intl-twtax-390.png'],
];

// The tax package's row of that item: [where it goes, amount].
async function packRow(b, item) {
  await load(page, server.base, '#/taxpack?year=2025', { book: b.id });
  await page.waitForSelector('#view .packsec');
  return page.$$eval('#view table.pack tbody tr', (trs, it) => {
    const tr = trs.find((t) => t.querySelector('b.item')?.textContent === it);
    return tr ? [tr.querySelector('.where').textContent, tr.querySelector('.amount').textContent] : null;
  }, item);
}

test('self-employed CPP, per-earner salaries and real-estate VAT: the same figures on the page and in the package', async () => {
  // Canada: 60,000 of self-employment pays both CPP halves.
  const ca = await makeBook('Kingston studio', 'personal', 'CA');
  await post(ca, '2025-06-30', '1000', '4150', '60000.00');
  await call('PUT', '/api/books/' + ca.id + '/rec/caprofile/main', { province: 'ON' });
  await open(ca, '#/catax?year=2025', 'Canada tax summary (T1) · 2025');
  const cell = (key) => page.textContent('#view table.lines tr[data-key="' + key + '"] td.num');
  // 56,500 × 11.9 % owed with the return: half the 9.9 % base is the credit, the rest deducted.
  assert.match(await cell('22200'), /3,926\.75$/);
  assert.match(await cell('22215'), /0\.00$/);
  assert.match(await cell('31000'), /2,796\.75$/);
  assert.match(await cell('42100'), /6,723\.50$/);
  assert.match(await cell('23600'), /56,073\.25$/);
  assert.match(await page.textContent('#view .kpi .kpi-v'), /5,386\.39$/);
  assert.match(await page.textContent('#view .kpi:nth-child(3) .kpi-v'), /6,723\.50$/);
  assert.match(await page.textContent('#view .balance'), /^Federal balance: about \$12,109\.89 to pay/);
  assert.match((await packRow(ca, 'Federal tax (estimate)'))[1], /5,386\.39$/);
  assert.match((await packRow(ca, 'CPP on self-employment: deduction'))[1], /3,926\.75$/);
  assert.match((await packRow(ca, 'CPP contributions payable on self-employment (Schedule 8)'))[1], /6,723\.50$/);

  // Taiwan: each earner's salary told on the household form caps the salary deduction per earner.
  const tw = await makeBook('Tainan home', 'personal', 'TW');
  await post(tw, '2025-05-31', '1000', '4100', '2100000.00');
  await call('PUT', '/api/books/' + tw.id + '/rec/twprofile/main', { married: true, dependents: 2, age70: 1, earners: 2 });
  await open(tw, '#/twtax?year=2025', 'Taiwan income tax · ROC 114 (2025)');
  assert.equal(await page.textContent('#view .kpi:nth-child(2) .kpi-v'), 'NT$56,140', 'an older profile counts earners');
  await clearToasts(page);
  await page.click('#view .btn.profile');
  assert.equal(await page.isVisible('.modal input[name=sal_1]'), true, 'the spouse of a married filer');
  assert.equal(await page.isVisible('.modal input[name=sal_3]'), true, 'two dependants');
  await page.fill('.modal input[name=sal_0]', '2,000,000');
  await page.fill('.modal input[name=sal_1]', '100000');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  assert.deepEqual((await call('GET', '/api/books/' + tw.id + '/rec/twprofile'))[0].salaries, ['2000000.00', '100000.00']);
  await page.waitForFunction(() => document.querySelector('#view .kpi:nth-child(2) .kpi-v')?.textContent === 'NT$70,300');
  assert.equal(await page.textContent('#view table.lines tr[data-key="salary"] td.num'), 'NT$318,000');
  // Opened again, the form shows what is stored.
  await page.click('#view .btn.profile');
  assert.equal(await page.inputValue('.modal input[name=sal_0]'), '2000000.00');
  assert.equal(await page.inputValue('.modal input[name=sal_2]'), '');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  assert.equal((await packRow(tw, 'Tax (estimate)'))[1], 'NT$70,300');

  // Mainland: real estate at 5 %; the other sales, within 300,000, stay exempt.
  const cn = await makeBook('Shenzhen shop', 'smllc', 'CN');
  await post(cn, '2025-02-10', '1002', '5001', '200000.00');
  await post(cn, '2025-02-11', '1002', '5052', '200000.00');
  await open(cn, '#/cnbiz?year=2025', 'Corporate income tax · VAT · 2025');
  const q1 = await page.$$eval('#view table.vat tbody tr:first-child td', (tds) => tds.map((t) => t.textContent));
  assert.match(q1[4], /10,000\.00$/);
  assert.match(q1[5], /600\.00$/);
  assert.match((await packRow(cn, 'VAT (small-scale taxpayer)'))[1], /10,000\.00$/);
  assert.match((await packRow(cn, 'VAT surcharges'))[1], /600\.00$/);
});

test('at 390 pixels the tax pages draw (screenshots)', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await narrow(async () => {
    for (const [b, hash, title, shot] of NARROW) {
      await open(b(), hash, title);
      await page.screenshot({ path: join(ARTIFACTS, shot), fullPage: true });
    }
  });
});

// The side menu's column layout keeps `align-items: flex-start` below 760 pixels, so the view takes
// the width of its widest table instead of letting the table scroll inside itself; the shell's
// layout work brings the fix (align-items: stretch).
test('at 390 pixels the tax pages fit the width', async () => {
  await narrow(async () => {
    for (const [b, hash, title] of NARROW) {
      await open(b(), hash, title);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= 390, hash + ' is ' + wide + ' pixels wide');
    }
  });
});

test('no console error and no policy violation on the tax pages', () => {
  assert.deepEqual(w.problems, []);
});
