// The depreciation page of US books: the empty state, the asset form with its category-dependent
// fields, the Form 4562 figures and warnings, posting the year and undoing it, data shown as text,
// and the narrow layout (screenshots under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, visit, load, shownHash, atPhoneWidth } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const TITLE = 'Fixed assets & depreciation · 2025';

let app;
let server;
let page;
let w;
let H;
let send;
let call;
let makeBook;

// A request whose failure is the point: the status and the error key.
async function refused(method, path, body) {
  const { status, data } = await send(method, path, body);
  return [status, data.error];
}

const putAsset = (b, id, body) => call('PUT', '/api/books/' + b + '/rec/fixedasset/' + id, body);

before(async () => {
  app = await startApp();
  ({ server, page, w, H, send, call, makeBook } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

// Opens a book's depreciation page for 2025 and waits for its title.
async function open(book, hash = '#/depreciation?year=2025', title = TITLE) {
  await load(page, server.base, hash, { book });
  await page.waitForSelector('#view .toolbar h2:text-is("' + title + '")');
}

const kpis = () => page.$$eval('#view .kpi', (ks) => ks.map((k) => k.innerText.replace(/\s+/g, ' ').trim()));
const shown = (sel) => page.locator(sel).isVisible();

test('an empty book: the empty-table row, no post button, the menu entry', async () => {
  const b = await makeBook('Home', 'personal');
  await open(b);
  const nav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
  assert.ok(nav.includes('Assets · depreciation'));
  assert.equal(await page.textContent('#view table.assets tr.empty td'),
    'No assets yet. For a rental, add the building (excluding land) as a 27.5-year asset.');
  assert.equal(await page.locator('#view .btn.post').count(), 0);
  const k = await kpis();
  assert.match(k[0], /^This year's depreciation \$0\.00$/);
  assert.equal(k[2], 'Status Not posted (tax forms include it; the income statement once posted)');
  assert.match(await page.textContent('#view .note'), /^Rental buildings: Form 4562 Part III/);

  // Not offered outside the US.
  const tw = (await call('POST', '/api/books', { name: 'Taipei', type: 'personal', country: 'TW' })).id;
  await load(page, server.base, '#/home', { book: tw });
  const twNav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
  assert.ok(!twNav.includes('Assets · depreciation'));
});

test('a household asset: buildings first, section 179 never, and a property is required', async () => {
  w.allow(400);
  const b = await makeBook('Rental home', 'personal');
  await call('PUT', '/api/books/' + b + '/rec/property/elm', { name: 'Elm St' });
  await open(b);
  await page.click('#view .btn.add');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal select[name=cat]'), 'residential_27_5');
  assert.equal(await page.inputValue('.modal input[name=bus_pct]'), '100');
  // Bonus is the class's choice on the page, never a box of the asset.
  assert.equal(await page.locator('.modal label[data-k=bonus]').count(), 0);
  assert.equal(await shown('.modal label[data-k=s179]'), false);
  await page.selectOption('.modal select[name=cat]', 'computer_5');
  assert.equal(await shown('.modal label[data-k=s179]'), false, 'never on a household book');

  await page.fill('.modal input[name=name]', 'Fridge');
  await page.fill('.modal input[name=placed]', '2025-04-01');
  await page.fill('.modal input[name=cost]', '$1,000');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.equal(await page.textContent('.modal .err'),
    'Personal books only hold rental assets (pick a property); business assets belong in company books');

  await clearToasts(page);
  await page.selectOption('.modal select[name=property]', 'elm');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view table.assets tr.click');
  assert.equal(await page.textContent('#view table.assets .aname'), 'Fridge');
  assert.equal(await page.textContent('#view table.assets .pname'), 'Elm St');
  const stored = (await call('GET', '/api/books/' + b + '/rec/fixedasset'))[0];
  assert.deepEqual(Object.keys(stored), ['id', 'property', 'name', 'cat', 'placed', 'cost', 'bus_pct', 'bonus', 's179',
    'prior', 'disposed', 'note', 'over_6000_lb', 'stamp'], 'the stored members, then the reply\'s stamp of them');
  assert.equal(stored.cost, '1000.00');
  assert.equal(stored.s179, '0.00');

  // Posting before the rental accounts exist says what to do first.
  await clearToasts(page);
  await page.click('#view .btn.post');
  await page.waitForSelector('.toast.bad:text-is("Enable rental accounts on the Rentals page first")');
  assert.equal(await page.isEnabled('#view .btn.post'), true);
});

test('a business asset: figures, building categories hide section 179, unchanged re-save', async () => {
  w.allow(400);
  const b = await makeBook('Studio', 'sole_prop');
  await open(b);
  await clearToasts(page);
  await page.click('#view .btn.add');
  await page.waitForSelector('.modal form');
  assert.equal(await page.inputValue('.modal select[name=cat]'), 'computer_5');
  assert.equal(await shown('.modal label[data-k=s179]'), true);
  await page.fill('.modal input[name=name]', 'Laptop');
  await page.fill('.modal input[name=placed]', '2025-03-10');
  await page.fill('.modal input[name=cost]', '2500');
  await page.fill('.modal input[name=s179]', '500');

  // A building category hides section 179; the amount typed is still sent and refused.
  await page.selectOption('.modal select[name=cat]', 'commercial_39');
  assert.equal(await shown('.modal label[data-k=s179]'), false);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.equal(await page.textContent('.modal .err'), 'Rental buildings (27.5 / 39 yr) cannot use bonus or Section 179');

  await page.selectOption('.modal select[name=cat]', 'computer_5');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view table.assets tr.click');
  // 500 of section 179, then 100 % bonus (placed after 2025-01-19) on the 2,000 left.
  const cells = await page.$$eval('#view table.assets tr.click td', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(cells.slice(1), ['Computers, office equipment (5 yr) · bonus 100%', '2025-03-10', '$2,500.00', '$0.00',
    '$2,500.00', '$0.00']);
  // A book without income deducts no section 179 this year: the 500 elected waits on Form 4562 line 13.
  const k = await kpis();
  assert.match(k[0], /\$2,000\.00$/);
  // The section 179 figure is what line 12 deducts; the cost elected and the carryover are named by their lines.
  assert.equal(k[1], 'Section 179 deduction (Form 4562 line 12) $0.00 elected cost (line 8) $500.00 · carryover (line 13) $500.00');
  const lines = await page.$$eval('#view table.sec179 tbody tr', (rs) => rs.map((r) => [r.dataset.line, r.cells[2].textContent]));
  assert.deepEqual(lines, [['8', '$500.00'], ['9', '$500.00'], ['10', '$0.00'], ['11', '$0.00'], ['12', '$0.00'], ['13', '$500.00']]);
  assert.match(await page.textContent('#view .warnbox.sec179note'), /^Section 179 is limited to the business income/);
  // The tax package labels the same figures with the same lines, in whole dollars.
  await load(page, server.base, '#/taxpack?year=2025', { book: b });
  await page.waitForSelector('#view .packsec a.details[href*="depreciation"]');
  const dep = await page.$$eval('#view .packsec', (cards) => cards.filter((c) => c.querySelector('a.details')?.getAttribute('href').includes('depreciation'))
    .map((c) => Array.from(c.querySelectorAll('tbody tr')).map((tr) => [tr.querySelector('.item').textContent,
      tr.querySelector('.where').textContent, tr.querySelector('.amount').textContent]))[0]);
  assert.deepEqual(dep, [
    ['Current-year depreciation', 'Form 4562 → Schedule C line 13', '$2,000'],
    ['Section 179 deduction', 'Form 4562 line 12', '$0'],
    ['Section 179 elected cost', 'Form 4562 line 8', '$500'],
    ['Section 179 carryover to next year', 'Form 4562 line 13', '$500'],
  ]);
  await open(b);

  // Opened and saved without a change: accepted, and the stored record stays as it was.
  const before = await call('GET', '/api/books/' + b + '/rec/fixedasset');
  await clearToasts(page);
  await page.click('#view table.assets tr.click');
  await page.waitForSelector('.modal .del');
  assert.equal(await page.inputValue('.modal input[name=cost]'), '2500.00');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  assert.deepEqual(await call('GET', '/api/books/' + b + '/rec/fixedasset'), before);

  // Deleting from the form.
  await page.waitForSelector('#view table.assets tr.click');
  await page.click('#view table.assets tr.click');
  page.once('dialog', (d) => d.accept());
  await page.click('.modal .del');
  await page.waitForSelector('#view table.assets tr.empty');
  assert.deepEqual(await call('GET', '/api/books/' + b + '/rec/fixedasset'), []);
});

test('posting the year: the status turns posted, and deleting the entry brings the button back', async () => {
  const b = await makeBook('Duplex', 'personal');
  await call('PUT', '/api/books/' + b + '/rec/property/P', { name: 'Duplex' });
  await call('POST', '/api/books/' + b + '/act/rentals_setup', {});
  await putAsset(b, 'bldg', { name: 'Duplex building', cat: 'residential_27_5', placed: '2025-07-15', cost: '275000', property: 'P' });
  await open(b);
  assert.match((await kpis())[0], /\$4,583\.33$/);
  await clearToasts(page);
  await page.click('#view .btn.post:text-is("Post 2025 depreciation")');
  await page.waitForSelector('.toast:text-is("Posted")');
  await page.waitForSelector('#view .kpi.status .kpi-v:text-is("✔ Posted")');
  assert.equal(await page.locator('#view .btn.post').count(), 0);

  const f = await call('GET', '/api/books/' + b + '/calc/form4562?year=2025');
  assert.notEqual(f.posted_entry, '');
  // The marker is the actions' own: the record routes refuse it and leave it as it is.
  const marker = '/api/books/' + b + '/rec/posted/dep-2025';
  assert.deepEqual(await refused('PUT', marker, { entry: 'x' }), [400, 'err.bad_request']);
  assert.deepEqual(await refused('DELETE', marker), [400, 'err.bad_request']);
  assert.deepEqual((await call('GET', '/api/books/' + b + '/rec/posted')).map((m) => m.entry), [f.posted_entry]);
  assert.deepEqual(await refused('POST', '/api/books/' + b + '/act/dep_post', { year: 2025 }), [400, 'err.already_posted']);
  // Whole lives are sent without a fraction.
  const raw = await (await fetch(server.base + '/api/books/' + b + '/calc/form4562?year=2025', { headers: H() })).text();
  assert.ok(raw.includes('"life":39,') && raw.includes('"life":27.5,'));
  await call('DELETE', '/api/books/' + b + '/entries/' + f.posted_entry);
  await drawn(page, () => page.reload());
  await page.waitForSelector('#view .btn.post');
  assert.equal((await kpis())[2], 'Status Not posted (tax forms include it; the income statement once posted)');
});

test('the year choice, the mid-quarter warning, and names shown as text', async () => {
  const b = await makeBook('Shop', 'smllc');
  const evil = '<img src=x onerror=alert(1)>';
  let n = 0;
  for (const [placed, cost] of [['2025-03-01', '1000'], ['2025-05-01', '1000'], ['2025-10-01', '1000'], ['2025-12-15', '2000']]) {
    await putAsset(b, 'a' + (++n), { name: n === 1 ? evil : 'Desk ' + n, cat: 'furniture_7', placed, cost });
  }
  let alerted = false;
  page.once('dialog', (d) => { alerted = true; d.dismiss(); });
  await open(b);
  assert.match(await page.textContent('#view .warnbox'), /^Over 40% of this year's equipment was placed in service in Q4/);
  assert.equal(await page.textContent('#view table.assets tr.click .aname >> nth=0'), evil);
  assert.equal(await page.locator('#view table img').count(), 0);
  assert.equal(alerted, false);

  const last = new Date().getFullYear() - 1;
  await drawn(page, () => page.selectOption('#view select[name=year]', String(last)));
  assert.equal(await shownHash(page), '#/depreciation?year=' + last);
  await page.waitForSelector('#view h2:text-is("Fixed assets & depreciation · ' + last + '")');
  assert.equal(await page.textContent('#view table.assets thead th:nth-child(6)'), String(last));

  // Without a year in the address: the current one.
  await visit(page, server.base + '/#/depreciation');
  await page.waitForSelector('#view h2:text-is("Fixed assets & depreciation · ' + new Date().getFullYear() + '")');
});

test('a vehicle: the weight box shows for vehicles only, and the row names the limit applied', async () => {
  const b = await makeBook('Fleet', 'sole_prop');
  // The 5-year class of 2025 elected out of bonus: the limits without it.
  await call('POST', '/api/books/' + b + '/act/bonus_class', { year: 2025, class: '5', out: true });
  await putAsset(b, 'a1', { name: 'Sedan', cat: 'vehicle_5', placed: '2025-03-01', cost: '80000', bus_pct: 80 });
  await open(b);
  assert.equal(await page.textContent('#view table.assets tr.click td.num.cur'), '$9,760.00');
  assert.equal(await page.textContent('#view table.assets .depnote'),
    'Passenger auto limit (sec. 280F(a)): $12,200.00 × 80% = $9,760.00');
  await page.click('#view table.assets tr.click');
  await page.waitForSelector('.modal form');
  assert.equal(await shown('.modal label[data-k=over_6000_lb]'), true);
  await page.check('.modal input[name=over_6000_lb]');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view table.assets .depnote:text-is("Over 6,000 lb gross weight: no passenger auto limit")');
  assert.equal(await page.textContent('#view table.assets tr.click td.num.cur'), '$12,800.00');
  await page.click('#view .btn.add');
  await page.waitForSelector('.modal form');
  assert.equal(await shown('.modal label[data-k=over_6000_lb]'), false, 'not for a computer');
  await page.selectOption('.modal select[name=cat]', 'vehicle_5');
  assert.equal(await shown('.modal label[data-k=over_6000_lb]'), true);
  await page.keyboard.press('Escape');
});

test('a desk placed and disposed of in one year has nothing remaining, and its row says when it went', async () => {
  const b = await makeBook('Moved office', 'sole_prop');
  await putAsset(b, 'a1', { name: 'Desk', cat: 'furniture_7', placed: '2025-03-01', cost: '2000', disposed: '2025-11-01' });
  await open(b);
  const row = '#view table.assets tr.click';
  assert.deepEqual(await page.$$eval(row + ' td.num', (tds) => tds.map((td) => td.textContent)),
    ['$2,000.00', '$0.00', '$0.00', '$0.00']);
  assert.equal(await page.textContent(row + ' .disposed'), 'Disposed 2025-11-01');
});

// At phone width, kept as a screenshot.
function narrow(fn) { return atPhoneWidth(page, fn); }

let narrowBook;

// A household's two rentals kept from 2023: the house (building placed 2019 with its 2019-2022
// depreciation typed as taken before this app, a roof of 2024) sold on 2026-08-20 for a gain typed
// on it, and a condo placed in service 2024-07-01. Figures by Pub 946 (27.5 years, mid-month):
// building 240,000 / 27.5 = 8,727.27 a year, 2026 7.5 / 12 = 5,454.55; roof 18,000: 2024 136.36,
// 2025 654.55, 2026 409.09; condo 165,000: 2024 5.5 / 12 of 6,000 = 2,750. Form 4797 line 22:
// 31,636.36 + 3 x 8,727.27 + 5,454.55 + 1,200.00 = 64,472.72; Schedule D line 19: the smaller of
// it and the gain.
async function soldHouse() {
  const id = await makeBook('Sold house', 'personal');
  const p = (path) => '/api/books/' + id + path;
  await call('POST', p('/act/rentals_setup'), {});
  const codes = Object.fromEntries((await call('GET', p('')).then((b) => b.accounts)).map((a) => [a.code, a.id]));
  await call('PUT', p('/rec/member/me'), { name: 'Ann', rel: 'self', dob: '1980-05-01' });
  for (const y of ['2023', '2024', '2025', '2026']) await call('PUT', p('/rec/taxprofile/' + y), { filing_status: 'single' });
  await call('PUT', p('/rec/property/elm'), { name: 'Elm', active: true, placed: '2019-05-10' });
  await call('PUT', p('/rec/property/oak'), { name: 'Oak', active: true, acquired: '2024-06-15', placed: '2024-07-01' });
  await putAsset(id, 'building', { property: 'elm', name: 'Building', cat: 'residential_27_5', placed: '2019-05-10', cost: '240000', prior: '31636.36' });
  await putAsset(id, 'roof', { property: 'elm', name: 'Roof', cat: 'improvement_27_5', placed: '2024-10-05', cost: '18000' });
  await putAsset(id, 'condo', { property: 'oak', name: 'Condo', cat: 'residential_27_5', placed: '2024-07-01', cost: '165000' });
  // The books begin in 2023: a rent of the house.
  await call('POST', p('/entries'), { date: '2023-03-01', lines: [{ account: codes['1000'], debit: '2000.00' },
    { account: codes['8000'], credit: '2000.00', class: 'elm' }] });
  await call('PUT', p('/rec/property/elm'), { name: 'Elm', active: true, placed: '2019-05-10', sold: '2026-08-20', sale_gain: '141272.72' });
  return id;
}

// The rows of the package's sections as [item, where, amount], by the start of their titles.
const packRows = () => page.$$eval('#view .packsec', (cards) => Object.fromEntries(cards.map((c) => [c.querySelector('h3').textContent,
  Array.from(c.querySelectorAll('tbody tr')).map((tr) => [tr.querySelector('.item').textContent, tr.querySelector('.where').textContent,
    tr.querySelector('.amount').textContent])])));

test('a rental sold: its assets stop at the sale, and the package names Form 4562, Form 4797 and Schedule D line 19', async () => {
  const b = await soldHouse();
  // The depreciation page of the year of the sale: the house's assets go with it, by the mid-month rule.
  await open(b, '#/depreciation?year=2026', 'Fixed assets & depreciation · 2026');
  const rows = await page.$$eval('#view table.assets tr.click', (trs) => trs.map((tr) => [tr.querySelector('.aname').textContent,
    tr.querySelector('.withsale')?.textContent ?? '', tr.cells[4].textContent, tr.cells[5].textContent]));
  assert.deepEqual(rows, [
    ['Building', 'Sold with the property 2026-08-20', '$57,818.17', '$5,454.55'],
    ['Roof', 'Sold with the property 2026-08-20', '$790.91', '$409.09'],
    ['Condo', '', '$8,750.00', '$6,000.00'],
  ]);
  const note = await page.textContent('#view table.assets tr.click >> nth=0 >> .depnote');
  assert.ok(note.includes('($31,636.36) is the depreciation of the years before 2023 (the books\' first year)'), note);
  assert.ok(note.includes('Disposed of with the property, sold on 2026-08-20; nothing after'), note);
  // The row's words in every language setting.
  try {
    for (const [lang, want] of [['zh-Hans', '随出租屋卖出：2026-08-20'], ['zh-Hant', '隨出租屋賣出：2026-08-20'],
      ['bi', '随出租屋卖出：2026-08-20']]) {
      await page.selectOption('#langSel', lang);
      await load(page, server.base, '#/depreciation?year=2026', { book: b });
      await page.waitForSelector('#view table.assets tr.click .withsale');
      assert.ok((await page.textContent('#view table.assets tr.click .withsale')).includes(want), lang);
    }
  } finally {
    await page.selectOption('#langSel', 'en');
  }

  // 2024: the roof and the condo placed in service on Part III line 19h, the building on line 17.
  await load(page, server.base, '#/taxpack?year=2024', { book: b });
  await page.waitForSelector('#view .packsec a.details[href*="depreciation"]');
  let got = await packRows();
  assert.deepEqual(got['Depreciation (Form 4562)'], [
    ['Residential rental property: Elm · Roof', 'Form 4562 Part III line 19h, column (g)', '$136'],
    ['Residential rental property: Oak · Condo', 'Form 4562 Part III line 19h, column (g)', '$2,750'],
    ['MACRS deductions for assets placed in service in earlier years', 'Form 4562 line 17', '$8,727'],
    ['Total depreciation', 'Form 4562 line 22 → Schedule E line 18', '$11,614'],
  ]);
  assert.equal(await page.textContent('#view .packsec:has(a.details[href*="depreciation"]) tbody tr >> nth=1 >> .detail'),
    '(b) 07/2024 · (c) basis $165,000 · (d) 27.5 yrs · (e) MM · (f) S/L');

  // 2026: the sale on Form 4797 and the unrecaptured gain on Schedule D line 19; the warnings first.
  await load(page, server.base, '#/taxpack?year=2026', { book: b });
  await page.waitForSelector('#view .packsec a.details[href*="stocks"]');
  got = await packRows();
  const rentals = got['Rentals (Schedule E)'];
  assert.deepEqual(rentals.slice(-2), [
    ['Depreciation allowed through the sale: Elm', 'Form 4797 line 22', '$64,473'],
    ['Gain on the sale of Elm', 'Form 4797 line 24 (Part III) → line 7 → Schedule D line 11', '$141,273'],
  ]);
  const d = got['Stock sales (8949 / Schedule D)'];
  assert.deepEqual(d.find((r) => r[1] === 'Schedule D line 19'), ['Unrecaptured section 1250 gain', 'Schedule D line 19', '$64,473']);
  assert.deepEqual(d.find((r) => r[1] === 'Schedule D line 11'), ['Gain from Form 4797', 'Schedule D line 11', '$141,273']);
  const titles = await page.$$eval('#view .packsec h3', (hs) => hs.map((h) => h.textContent));
  assert.match(titles[0], /^Warnings \(\d+\)$/);
  const warned = got[titles[0]].map((r) => r[0]);
  assert.ok(warned.some((t) => t.startsWith('“Elm” was sold on 2026-08-20: the gain typed on the property, $141,272.72 (Form 4797, with $64,472.72 of depreciation taken through the sale, line 22)')),
    warned.join('\n'));
  const taxDetail = await page.textContent('#view .packsec:has(a.details[href*="outlook"]) tbody tr:has-text("Income tax") .detail');
  assert.match(taxDetail, /^Schedule D Tax Worksheet: ordinary rates on \$[\d,]+, 15% on \$[\d,]+, 20% on \$0, 25% on \$[\d,]+ of unrecaptured section 1250 gain/);

  // At 390 pixels the package with its warnings fits the width, and the keyboard reaches the
  // warnings' details link first.
  await narrow(async () => {
    await load(page, server.base, '#/taxpack?year=2026', { book: b });
    await page.waitForSelector('#view .packsec.warnings');
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, 'the package is ' + wide + ' pixels wide');
    await page.focus('#view .btn.print');
    let reached = false;
    for (let i = 0; i < 6 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => !!document.activeElement?.closest('.packsec.warnings a.details'));
    }
    assert.ok(reached, 'Tab reaches the warnings section');
  });

  // A year the tables do not hold says so on the package.
  await load(page, server.base, '#/taxpack?year=2027', { book: b });
  await page.waitForSelector('#view .packsec.warnings');
  const later = await page.$$eval('#view .packsec.warnings .item', (is) => is.map((i) => i.textContent));
  assert.ok(later.some((t) => t.startsWith('No 2027 tax tables are built in yet')), later.join('\n'));

  // The refund estimate names the worksheet and its 25 % layer.
  await load(page, server.base, '#/outlook?year=2026', { book: b });
  await page.waitForSelector('#view tr[data-line=cap_gain]');
  const line = await page.textContent('#view tr[data-line=cap_gain] td');
  assert.ok(line.startsWith('Income tax (Schedule D Tax Worksheet)'), line);
  assert.ok(line.includes('(the depreciation part of a rental\'s gain, $64,472.72 on Schedule D line 19, at up to 25%)'), line);
});

test('at 390 pixels the page draws (screenshot)', async () => {
  narrowBook = await makeBook('Narrow', 'sole_prop');
  await putAsset(narrowBook, 'a1', { name: 'Delivery van with a long name', cat: 'vehicle_5', placed: '2025-02-01', cost: '42000', bonus: true });
  mkdirSync(ARTIFACTS, { recursive: true });
  await narrow(async () => {
    await open(narrowBook);
    await page.waitForSelector('#view table.assets tr.click');
    await page.screenshot({ path: join(ARTIFACTS, 'assets-depreciation-390.png'), fullPage: true });
  });
});

// Below 760 pixels the shell's column layout sizes the view by its widest table instead of letting
// the table scroll inside it; the shell's layout work brings the fix.
test('at 390 pixels the page fits the width', async () => {
  await narrow(async () => {
    await open(narrowBook);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, 'the page is ' + wide + ' pixels wide');
  });
});

test('no console error and no policy violation on the depreciation page', () => {
  assert.deepEqual(w.problems, []);
});
