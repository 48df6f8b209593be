// The children's plan page of a personal US book: the household notice without children, the
// cards of each child with the computed college year as placeholder, the advice marks and source
// links, the save body and its refusals, the closing disclaimer, and the page at 390 pixels. The
// page may log no error and break no content-security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, drawn, visit } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;
let us;
const year = new Date().getFullYear();
const puts = [];

const COMPLIANCE = 'All suggestions use only legal means (timing, account choice, ownership) and cite their source; we never suggest under-reporting income or hiding assets. Results are estimates for information only — confirm with official sources or a professional.';

async function gotoKids(ready) {
  await visit(page, server.base + '/#/kids?year=' + year);
  await page.waitForSelector(ready);
  await w.idle();
}

async function toastText(bad) {
  const sel = bad ? '.toast.bad' : '.toast:not(.bad)';
  const t = await (await page.waitForSelector(sel)).textContent();
  await page.evaluate(() => { for (const el of document.querySelectorAll('.toast')) el.remove(); });
  return t;
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  us = await app.makeBook('Family', 'personal');
  // The to-do badge and other modules' calculations may not be served in every build.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/(?!kids_plan|kidplan)[a-z_]+(\?.*)?$/);
  page.on('request', (r) => {
    if (r.method() === 'PUT' && r.url().includes('/rec/kidplan/')) puts.push(JSON.parse(r.postData()));
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
  if ((await page.$eval('#bookSel', (s) => s.value)) !== us) await drawn(page, () => page.selectOption('#bookSel', us), { book: us });
});

after(async () => {
  assert.deepEqual(w?.problems ?? [], [], 'no console error or policy violation');
  await app?.stop();
});

test('the page follows the benefits page in the menu', async () => {
  const keys = await page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => a.dataset.page));
  assert.equal(keys[keys.indexOf('benefits') + 1], 'kids');
});

test('without children: the household notice and the disclaimer only', async () => {
  await gotoKids('#view .nokids');
  assert.match(await page.textContent('#view h2'), /^🎓 Children's plan$/);
  assert.equal(await page.$$eval('#view .card', (c) => c.length), 0);
  assert.match(await page.getAttribute('#view .nokids a', 'href'), /#\/household/);
  assert.equal(await page.textContent('#view .compliance'), '⚖ ' + COMPLIANCE);
});

test('each child gets a card with the form, the advice and its marks', async () => {
  const p = '/api/books/' + us + '/rec/member/';
  await call('PUT', p + 'self1', { name: 'Me', rel: 'self', dob: '1980-01-01' });
  await call('PUT', p + 'teen1', { name: 'Teen <b>', rel: 'child', dob: (year - 16) + '-05-01' });
  await call('PUT', p + 'baby1', { name: 'Baby', rel: 'child', dob: year + '-02-01' });
  await call('PUT', '/api/books/' + us + '/rec/kidplan/baby1', { owner_529: 'parent', trump: 'opened' });
  await gotoKids('#view section.kid');

  const cards = await page.$$eval('#view section.kid', (s) => s.map((c) => c.dataset.id));
  assert.deepEqual(cards, ['teen1', 'baby1']);
  assert.match(await page.textContent('#view section.kid[data-id=teen1] h3'), new RegExp('^Teen <b> age 16 · college ' + (year + 2) + ' · first aid year uses ' + year + ' taxes$'));
  assert.equal(await page.getAttribute('#view section.kid[data-id=teen1] [name=college_year]', 'placeholder'), String(year + 2));
  assert.equal(await page.inputValue('#view section.kid[data-id=teen1] [name=college_year]'), '');
  assert.equal(await page.inputValue('#view section.kid[data-id=baby1] [name=owner_529]'), 'parent');

  const marks = await page.$$eval('#view .kidadvice b', (bs) => bs.map((b) => b.textContent.split(' ')[0]));
  for (const m of ['✅', '💡', '⚠', '📌']) assert.ok(marks.includes(m), m + ' in ' + marks.join(''));
  assert.equal(await page.getAttribute('#view .kidadvice.warnbox:not(.lvl-info) a', 'rel'), 'noopener noreferrer');
  assert.equal(await page.textContent('#view .kidadvice.warnbox:not(.lvl-info) a'), 'official ↗');
  assert.deepEqual(await page.$$eval('#view .card.kidfam b', (bs) => bs.map((b) => b.textContent.replace(/^\S+ /, ''))),
    ['Income line for the maximum Pell Grant', 'American Opportunity Tax Credit']);
  const last = await page.$eval('#view', (v) => v.lastElementChild.textContent);
  assert.equal(last, '⚖ ' + COMPLIANCE);
});

test('a save sends zeros for empty fields; refusals show their message and keep the page', async () => {
  puts.length = 0;
  const f = '#view form.kidform[data-id=teen1]';
  for (const name of ['p529', 'child_assets', 'child_income']) await page.fill(f + ' [name=' + name + ']', '');
  // A save draws the page again; its notice may be gone by the time the drawing shows.
  const [saved] = await Promise.all([toastText(false), drawn(page, () => page.click(f + ' button[type=submit]'))]);
  assert.equal(saved, 'Saved');
  await w.idle();
  assert.deepEqual(puts[0], { college_year: 0, p529: '0', owner_529: '', child_assets: '0', child_income: '0', trump: '', zip_under_150k: '' });

  // The two refusals below are provoked on purpose.
  w.allow(400);
  await page.fill(f + ' [name=college_year]', '2019');
  await page.click(f + ' button[type=submit]');
  assert.equal(await toastText(true), 'Invalid year');
  assert.equal(await page.inputValue(f + ' [name=college_year]'), '2019', 'the form is kept');

  await page.fill(f + ' [name=college_year]', '');
  await page.fill(f + ' [name=child_assets]', '-5');
  await page.click(f + ' button[type=submit]');
  assert.match(await toastText(true), /^Invalid amount/);

  await page.fill(f + ' [name=child_assets]', '10000');
  await page.selectOption(f + ' [name=zip_under_150k]', 'yes');
  const [again] = await Promise.all([toastText(false), drawn(page, () => page.click(f + ' button[type=submit]'))]);
  assert.equal(again, 'Saved');
  await w.idle();
  assert.equal(await page.locator('#view section.kid[data-id=teen1] .kidadvice:has-text("Money in the child\'s name")').count(), 1);
  assert.equal(await page.inputValue('#view form.kidform[data-id=teen1] [name=zip_under_150k]'), 'yes');
  const stored = await call('GET', '/api/books/' + us + '/rec/kidplan');
  const teen = stored.find((r) => r.id === 'teen1');
  assert.equal(teen.child_assets, '10000.00');
  assert.equal(teen.roth_kid, '0.00');
});

test('at 390 pixels the page fits the width and saves by keyboard', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await gotoKids('#view section.kid');
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'the page does not scroll sideways');
    puts.length = 0;
    await page.focus('#view form.kidform[data-id=baby1] [name=college_year]');
    await page.keyboard.type('2044');
    const [saved] = await Promise.all([toastText(false), drawn(page, () => page.keyboard.press('Enter'))]);
    assert.equal(saved, 'Saved');
    await w.idle();
    assert.equal(puts[0].college_year, 2044);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});
