// The depreciation page of US books: the empty state, the asset form with its category-dependent
// fields, the Form 4562 figures and warnings, posting the year and undoing it, data shown as text,
// and the narrow layout (screenshots under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, visit, load } from './lib/harness.mjs';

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
  assert.equal(await shown('.modal label[data-k=bonus]'), false);
  assert.equal(await shown('.modal label[data-k=s179]'), false);
  await page.selectOption('.modal select[name=cat]', 'computer_5');
  assert.equal(await shown('.modal label[data-k=bonus]'), true);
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

test('a business asset: figures, building categories hide bonus and section 179, unchanged re-save', async () => {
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
  await page.check('.modal input[name=bonus]');

  // A building category hides both fields; the ticked box is still sent and refused.
  await page.selectOption('.modal select[name=cat]', 'commercial_39');
  assert.equal(await shown('.modal label[data-k=bonus]'), false);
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
  assert.equal(await page.evaluate(() => location.hash), '#/depreciation?year=' + last);
  await page.waitForSelector('#view h2:text-is("Fixed assets & depreciation · ' + last + '")');
  assert.equal(await page.textContent('#view table.assets thead th:nth-child(6)'), String(last));

  // Without a year in the address: the current one.
  await visit(page, server.base + '/#/depreciation');
  await page.waitForSelector('#view h2:text-is("Fixed assets & depreciation · ' + new Date().getFullYear() + '")');
});

test('a vehicle: the weight box shows for vehicles only, and the row names the limit applied', async () => {
  const b = await makeBook('Fleet', 'sole_prop');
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
async function narrow(fn) {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    return await fn();
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
}

let narrowBook;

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
