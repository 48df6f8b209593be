// Book set-up and the module menu: the set-up wizard opens by itself on a first start, refuses
// without a book type or (US household) a state, makes a US household book with its members and a
// Taiwan nonprofit book, and the side menu places module pages by their placement rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, visit } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let H;

const getJSON = async (path) => (await fetch(server.base + path, { headers: H() })).json();

before(async () => {
  app = await startApp({ wizard: true });
  ({ server, page, w, H } = app);
  // The member record kind arrives with the tax module; until then its writes answer 404.
  w.allowUrl(/\/rec\/member\/new$/);
  // Module calculations of pages that are not there yet fail quietly with 404.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/[a-z_]+(\?.*)?$/);
});

after(() => app?.stop());

// Chooses an option of a list that may have become a search box.
async function choose(sel, value) {
  await page.$eval(sel, (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

const menu = () => page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => a.dataset.page));

test('the wizard opens by itself until skipped, refuses without a book or a state, and makes a US household book', async (t) => {
  await page.goto(server.base + '/');
  await page.waitForSelector('.modal form.wizard');
  const form = '.modal form.wizard';
  await page.click(form + ' .skip');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('qv_wizard_skip')), '1');
  await drawn(page, () => page.reload());
  await page.waitForSelector('#view form.newbook');
  assert.equal(await page.locator('.modal').count(), 0, 'skipped: no longer opens by itself');
  await page.click('.wizbtn');
  await page.waitForSelector(form);

  await page.uncheck(form + ' input[name=t_personal]');
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector(form + ' .err:text-is("Pick at least one book")');
  await page.check(form + ' input[name=t_personal]');
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector(form + ' .err:text-is("Please pick your state")');

  // The state list is a search box: typing the code and Enter picks it.
  await page.click(form + ' .wstate .ss input');
  await page.keyboard.type('ca');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval(form + ' select[name=state]', (s) => s.value), 'CA');
  await page.fill(form + ' input[name=by]', '1985');
  await choose(form + ' select[name=married]', 'yes');
  await page.fill(form + ' input[name=sy]', '1987');
  await page.click(form + ' .addkid');
  await page.click(form + ' .addkid');
  assert.deepEqual(await page.$$eval(form + ' input[name=kname]', (is) => is.map((i) => i.value)), ['Child 1', 'Child 2']);
  await page.fill(form + ' .kid >> nth=0 >> input[name=kname]', 'Mia');
  await page.fill(form + ' .kid >> nth=0 >> input[name=kyear]', '2015');
  // The second child keeps an empty birth year: stored with an empty date of birth.

  const memberWrites = [];
  page.on('request', (r) => { if (/\/rec\/member\//.test(r.url())) memberWrites.push(r.postDataJSON()); });
  await clearToasts(page);
  await page.click(form + ' button[type=submit]');
  const outcome = await Promise.race([
    page.waitForSelector('.toast:text-is("All set")').then(() => 'done'),
    page.waitForSelector(form + ' .err:not([hidden])').then(() => 'refused'),
  ]);
  const books = await getJSON('/api/books');
  assert.equal(books.length, 1);
  assert.deepEqual([books[0].name, books[0].type, books[0].country], ['Household', 'personal', 'US']);
  assert.deepEqual(memberWrites[0], { state: 'CA', name: 'Me', rel: 'self', dob: '1985-01-01' });

  await t.test('the members are stored', async (st) => {
    if (outcome !== 'done') {
      // The wizard shows the server's refusal and keeps the book it made (checked above).
      assert.equal(await page.textContent(form + ' .err'), 'Not found');
      // A second try makes no second book.
      await page.click(form + ' button[type=submit]');
      await page.waitForSelector(form + ' .err:text-is("Not found")');
      assert.equal((await getJSON('/api/books')).length, 1);
      await page.keyboard.press('Escape');
      st.skip('the server has no "member" record kind yet (it comes with the tax module)');
      return;
    }
    const members = await getJSON('/api/books/' + books[0].id + '/rec/member');
    assert.deepEqual(members.map((m) => [m.name, m.rel, m.dob, m.state]), [
      ['Me', 'self', '1985-01-01', 'CA'], ['Spouse', 'spouse', '1987-01-01', 'CA'],
      ['Mia', 'child', '2015-01-01', 'CA'], ['Child 2', 'child', '', 'CA']]);
    await page.waitForFunction(() => /^#(\/b\/[0-9a-f]{32})?\/overview$/.test(location.hash));
  });
});

test('the wizard button makes a Taiwan nonprofit book without members', async () => {
  await visit(page, server.base + '/#/home');
  await w.idle();
  await page.click('#view .wizbtn');
  const form = '.modal form.wizard';
  await page.waitForSelector(form);
  await choose(form + ' select[name=country]', 'TW');
  assert.equal(await page.isHidden(form + ' .wstate'), true, 'no state outside the US');
  await page.uncheck(form + ' input[name=t_personal]');
  assert.equal(await page.isHidden(form + ' .household'), true);
  await page.check(form + ' input[name=t_nonprofit]');
  await page.fill(form + ' input[name=n_nonprofit]', '  Hope Foundation  ');
  const memberWrites = [];
  const limitCalls = [];
  page.on('request', (r) => {
    if (/\/rec\/member\//.test(r.url())) memberWrites.push(r.url());
    if (/\/calc\/deduction_limits/.test(r.url())) limitCalls.push(r.url());
  });
  await clearToasts(page);
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector('.toast:text-is("All set")');
  await page.waitForFunction(() => /^#(\/b\/[0-9a-f]{32})?\/overview$/.test(location.hash));
  // The dashboard of the new book.
  await drawn(page);
  await page.waitForSelector('#view .kpis');
  assert.deepEqual(memberWrites, []);
  assert.deepEqual(limitCalls, [], 'a dashboard outside the US asks for no deduction limits');
  const books = await getJSON('/api/books');
  assert.equal(books.length, 2);
  assert.deepEqual([books[1].name, books[1].type, books[1].country, books[1].currency], ['Hope Foundation', 'nonprofit', 'TW', 'TWD']);
  assert.equal(await page.$eval('#bookSel', (s) => s.selectedOptions[0].textContent), 'Hope Foundation');
});

// The module pages of every subsystem with their filters and places. Pages whose files have not
// landed yet are stood in for by entries of the same key, filters and place.
const BIZ = ['sole_prop', 'smllc', 'mmllc'];
const ALL = [];
const TABLE = [
  ['overview', ALL, null, { first: true }], ['todo', ALL, null, { first: true }], ['scan', ALL, null, { first: true }],
  ['bank', ALL, null, { first: true }], ['taxpack', ALL, null, { afterReports: true }], ['documents', ALL, null, { after: 'taxdata' }],
  ['household', ['personal'], null], ['deductions', ['personal'], ['US']], ['taxdocs', ['personal'], ['US']],
  ['outlook', ['personal'], ['US'], { after: 'deductions' }], ['benefits', ['personal'], ['US'], { after: 'outlook' }],
  ['kids', ['personal'], ['US'], { after: 'benefits' }], ['bizsetup', BIZ, ['US']], ['schedc', BIZ, ['US']], ['invoices', BIZ, null],
  ['nec1099', [...BIZ, 'nonprofit'], ['US']], ['payroll', [...BIZ, 'nonprofit'], ['US']],
  ['members', ['mmllc'], ['US', 'TW', 'CA'], { after: 'bizsetup' }], ['rentals', ['personal', ...BIZ], ['US']],
  ['depreciation', ['personal', ...BIZ], ['US']], ['mileage', ALL, ['US']], ['charitydrive', ['personal'], ['US']],
  ['stocks', ['personal', ...BIZ], ['US']], ['loans', ALL, null], ['daf', ['personal'], ['US']], ['wealth', ['personal'], null],
  ['health', ['personal'], null], ['taxdata', ALL, ['US']], ['taxnum', ALL, ['US'], { after: 'taxdata' }],
  ['org', ['nonprofit'], null], ['donors', ['nonprofit'], null], ['grants', ['nonprofit'], null], ['np990', ['nonprofit'], ['US']],
  ['twtax', ['personal'], ['TW']], ['twbiz', BIZ, ['TW']], ['catax', ['personal'], ['CA']], ['t2125', BIZ, ['CA']],
  ['cntax', ['personal'], ['CN']], ['cnbiz', BIZ, ['CN']],
];

const HEAD = ['home', 'overview', 'todo', 'scan', 'bank', 'entries', 'accounts', 'reports', 'taxpack'];
const TAIL = ['log', 'settings'];
const MENUS = [
  ['US', 'personal', ['household', 'deductions', 'outlook', 'benefits', 'kids', 'taxdocs', 'rentals', 'depreciation', 'mileage',
    'charitydrive', 'stocks', 'loans', 'daf', 'wealth', 'health', 'taxdata', 'taxnum', 'documents']],
  ['TW', 'nonprofit', ['loans', 'org', 'donors', 'grants', 'documents']],
  ['CA', 'personal', ['household', 'loans', 'wealth', 'health', 'catax', 'documents']],
  ['US', 'mmllc', ['bizsetup', 'members', 'schedc', 'invoices', 'nec1099', 'payroll', 'rentals', 'depreciation', 'mileage',
    'stocks', 'loans', 'taxdata', 'taxnum', 'documents']],
];

test('the side menu follows the placement rules', async () => {
  // The menu as drawn now for the open Taiwan nonprofit book, from the page files present.
  await visit(page, server.base + '/#/overview');
  await page.waitForSelector('#view .kpis');
  const present = await page.evaluate(async () => (await import('/shell/registry.js')).MODULE_PAGES.map((p) => p.key));
  assert.equal(present[0], 'overview');
  const shown = new Set([...present, 'home', 'entries', 'accounts', 'reports', ...TAIL]);
  const tw = MENUS.find((m) => m[0] === 'TW')[2];
  assert.deepEqual(await menu(), [...HEAD, ...tw, ...TAIL].filter((k) => shown.has(k)));

  // The whole table: stand-ins for the pages not yet present, each book kind drawn in turn.
  const got = await page.evaluate(async ([table, menus]) => {
    const { MODULE_PAGES } = await import('/shell/registry.js');
    const { navHtml } = await import('/shell/shell.js');
    const { S } = await import('/core/util.js');
    const saved = MODULE_PAGES.slice();
    const real = new Map(saved.map((p) => [p.key, p]));
    MODULE_PAGES.length = 0;
    for (const [key, types, countries, place] of table) {
      MODULE_PAGES.push(real.get(key) || { key, label: [key, key], types, ...(countries ? { countries } : {}), ...(place || {}), render() {} });
    }
    const info = S.book.info;
    const out = [];
    for (const [country, type] of menus) {
      S.book.info = { ...info, country, type };
      const d = document.createElement('div');
      d.innerHTML = navHtml();
      out.push([...d.querySelectorAll('a[data-page]')].map((a) => a.dataset.page));
    }
    S.book.info = info;
    MODULE_PAGES.length = 0;
    MODULE_PAGES.push(...saved);
    return out;
  }, [TABLE, MENUS]);
  MENUS.forEach(([country, type, mid], i) => assert.deepEqual(got[i], [...HEAD, ...mid, ...TAIL], country + ' ' + type));
});

test('a household made with a sole proprietorship links it as its own business: Schedule C knows the owner’s age', async () => {
  await visit(page, server.base + '/#/home');
  await w.idle();
  await page.click('#view .wizbtn');
  const form = '.modal form.wizard';
  await page.waitForSelector(form);
  await choose(form + ' select[name=state]', 'NY');
  await page.fill(form + ' input[name=by]', '1964');
  await page.check(form + ' input[name=t_sole_prop]');
  await page.fill(form + ' input[name=n_sole_prop]', 'Corner Shop');
  await clearToasts(page);
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector('.toast:text-is("All set")');
  const books = await getJSON('/api/books');
  const home = books.filter((b) => b.type === 'personal').at(-1);
  const shop = books.find((b) => b.name === 'Corner Shop');
  // The year the tax pages open on; later years carry the link.
  const now = new Date();
  const year = now.getMonth() >= 9 ? now.getFullYear() : now.getFullYear() - 1;
  const profiles = await getJSON('/api/books/' + home.id + '/rec/taxprofile');
  assert.deepEqual(profiles.map((p) => p.year), [year]);
  const profile = profiles[0];
  assert.deepEqual(profile.links, [{ book: shop.id, pct: 100 }]);
  assert.equal(profile.filing_status, 'single');
  for (const y of [year, now.getFullYear()]) {
    const rc = await getJSON('/api/books/' + shop.id + '/calc/retire_compare?year=' + y);
    assert.equal(rc.age, y - 1964, String(y));
  }
});

test('no console error and no policy violation in the wizard and the menu', () => {
  assert.deepEqual(w.problems, []);
});
