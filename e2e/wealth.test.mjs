// The wealth pages of personal books: the plan page with its market choice, its first drawing
// ahead of the simulation, the plan form and the fan chart with its hover box; and the health page
// with its score, check rows and link to the plan. Neither page may log an error or break the
// content-security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, visit, load } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;
let us;
let cn;
const puts = [];

// A change of book draws the new book's home page.
async function openBook(id) {
  if ((await page.$eval('#bookSel', (s) => s.value)) !== id) await drawn(page, () => page.selectOption('#bookSel', id), { book: id });
}

async function gotoPage(hash, ready) {
  await visit(page, server.base + hash);
  await page.waitForSelector('#view ' + ready);
  await w.idle();
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  us = await app.makeBook('Family', 'personal');
  cn = await app.makeBook('Shanghai', 'personal', 'CN');
  // The to-do badge and other modules' calculations may not be served in every build.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/(?!wealth)[a-z_]+(\?.*)?$/);
  page.on('request', (r) => {
    if (r.method() === 'PUT' && r.url().includes('/rec/wealthplan/main')) puts.push(r.postData());
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
  await openBook(us);
});

after(async () => {
  assert.deepEqual(w?.problems ?? [], [], 'no console error or policy violation');
  await app?.stop();
});

test('both pages are in the menu of a personal book', async () => {
  const items = await page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => [a.dataset.page, a.textContent]));
  const at = items.findIndex(([k]) => k === 'wealth');
  assert.ok(at >= 0, 'the plan page is listed');
  assert.deepEqual(items.slice(at, at + 2), [['wealth', 'Wealth plan'], ['health', 'Wealth check-up']]);
});

test('a CN book offers its two markets; a US book offers none', async () => {
  await openBook(cn);
  await gotoPage('/#/wealth', '.editplan');
  // No birth date anywhere: the warning stands above the key figures.
  assert.equal(await page.$eval('#view .needage', (n) => n.nextElementSibling.className), 'kpis');
  assert.match(await page.textContent('#view .needage'), /^Your age is unknown/);
  await page.click('#view .editplan');
  await page.waitForSelector('.modal select[name=market]');
  const plan = await call('GET', '/api/books/' + cn + '/calc/wealth_plan');
  const options = await page.$$eval('.modal select[name=market] option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, plan.markets.map((m) => [m.key, m.index.en + ' (' + m.first_year + '–2025, ' + m.stock_cagr + '%/yr)']));
  assert.deepEqual(options.map(([k]) => k).sort(), ['cn_csi300', 'cn_sse']);
  assert.equal(await page.$eval('.modal select[name=market]', (s) => s.value), plan.assumptions.market);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-back', { state: 'detached' });

  await openBook(us);
  await gotoPage('/#/wealth', '.editplan');
  await page.click('#view .editplan');
  await page.waitForSelector('.modal input[name=birth_year]');
  assert.equal(await page.locator('.modal [name=market]').count(), 0);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-back', { state: 'detached' });
});

test('the plan page draws before the simulation answers, then fills in its box and chart', async () => {
  await call('PUT', '/api/books/' + us + '/rec/wealthplan/main',
    { birth_year: 1985, start: '250000', contrib: '20000', spend: '60000', target: '1000000', sims: 300 });
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(/\/calc\/wealth_mc(\?.*)?$/, async (route) => {
    await held;
    await route.continue();
  });
  try {
    await visit(page, server.base + '/#/wealth');
    assert.equal(await page.textContent('#view .kpi.mc .kpi-v'), '…');
    assert.equal(await page.textContent('#view .chartarea'), 'Running 300 simulations…');
    assert.equal(await page.locator('#view .chartarea svg').count(), 0);
    assert.match(await page.textContent('#view .milestones'), /Target/);
    assert.equal(await page.locator('#view .needage').count(), 0, 'the age is known');
  } finally {
    release();
  }
  await page.waitForSelector('#view .chartarea svg');
  await w.idle();
  await page.unroute(/\/calc\/wealth_mc(\?.*)?$/);

  const M = await call('GET', '/api/books/' + us + '/calc/wealth_mc');
  const A = (await call('GET', '/api/books/' + us + '/calc/wealth_plan')).assumptions;
  assert.equal(await page.textContent('#view .kpi.mc .klabel'), 'Money lasts to ' + A.end_age);
  assert.equal(await page.textContent('#view .kpi.mc .ksmall'), 'Reach target by ' + A.retire_age + ': ' + M.target_by_retire + '%');
  assert.equal(await page.textContent('#view .kpi.mc .kpi-v'), M.success_rate + '%');
  const cls = M.success_rate >= 85 ? 'good' : M.success_rate >= 70 ? '' : 'bad';
  assert.equal(await page.getAttribute('#view .kpi.mc .kpi-v', 'class'), 'kpi-v' + (cls ? ' ' + cls : ''));
  assert.match(await page.textContent('#view .mcnote'), /^Median case .*; portfolio annual return 10th–90th percentile /);

  assert.equal(await page.getAttribute('#view .chart svg', 'viewBox'), '0 0 760 300');
  for (const cls of ['fan90', 'fan75', 'med', 'det', 'target']) {
    assert.equal(await page.locator('#view .chart svg .' + cls).count(), 1, cls);
  }
  assert.deepEqual(await page.$$eval('#view .chart .legend .item', (is) => is.map((i) => i.textContent)),
    ['10th–90th percentile', '25th–75th', 'Median (Monte Carlo)', 'Fixed return']);
  assert.equal(await page.locator('#view .chart [style]').count(), 0, 'no style attributes in the markup');

  // Over the plot: the age box; off it: nothing.
  const hit = await page.locator('#view .chart svg .hit').boundingBox();
  await page.mouse.move(hit.x + hit.width * 0.25, hit.y + hit.height / 2);
  await page.waitForSelector('.tip-box', { state: 'visible' });
  const tip = await page.textContent('.tip-box');
  assert.match(tip, /^\d+ yrs90%: \$[\d,.]+Median \$[\d,.]+10%: \$[\d,.]+/);
  assert.equal(await page.getAttribute('#view .chart svg .hover', 'visibility'), 'visible');
  assert.equal(await page.$eval('.tip-box', (b) => b.classList.contains('left')), false);
  await page.mouse.move(hit.x + hit.width * 0.9, hit.y + hit.height / 2);
  await page.waitForFunction(() => document.querySelector('.tip-box').classList.contains('left'));
  await page.mouse.move(hit.x + hit.width / 2, hit.y + hit.height + 40);
  await page.waitForSelector('.tip-box', { state: 'hidden' });
  assert.equal(await page.getAttribute('#view .chart svg .hover', 'visibility'), 'hidden');
});

test('clearing the stock return sends null and brings back the market default', async () => {
  await call('PUT', '/api/books/' + us + '/rec/wealthplan/main',
    { birth_year: 1985, start: '250000', spend: '60000', target: '1000000', sims: 300, return: 9 });
  await gotoPage('/#/wealth', '.chartarea svg');
  const plan = await call('GET', '/api/books/' + us + '/calc/wealth_plan');
  assert.equal(plan.assumptions.return, 9);
  assert.match(await page.textContent('#view .assumptions'), /^Assumptions: stocks 9%\/yr/);

  await page.click('#view .editplan');
  await page.waitForSelector('.modal input[name=return]');
  assert.equal(await page.inputValue('.modal input[name=return]'), '9');
  assert.equal(await page.inputValue('.modal input[name=contrib]'), '', 'no stored saving: blank');
  await page.fill('.modal input[name=return]', '');
  puts.length = 0;
  await clearToasts(page);
  // The saved plan draws the page again.
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('.modal button[type=submit]'))]);
  await page.waitForSelector('.modal-back', { state: 'detached' });
  assert.equal(puts.length, 1);
  const sent = JSON.parse(puts[0]);
  assert.equal(sent.return, null);
  assert.equal(sent.contrib, null, 'a blank saving stays automatic');
  assert.equal(Number(sent.start), 250000);

  await page.waitForSelector('#view .chartarea svg');
  await w.idle();
  const stock = plan.history.stock_cagr;
  assert.match(await page.textContent('#view .assumptions'), new RegExp('^Assumptions: stocks ' + String(stock).replace('.', '\\.') + '%/yr'));
  await page.click('#view .editplan');
  await page.waitForSelector('.modal input[name=return]');
  assert.equal(await page.inputValue('.modal input[name=return]'), '');
  const label = await page.textContent('.modal label[data-k=return] span');
  assert.equal(label, 'Stock return % (default ' + plan.history.index.en + ' ' + stock + ')');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-back', { state: 'detached' });
});

test('the health page shows the score, a row per check and the link to the plan', async () => {
  await gotoPage('/#/health', '.checklist');
  const h = await call('GET', '/api/books/' + us + '/calc/wealth_health');
  assert.equal(await page.textContent('#view .kpi.score .kpi-v'), String(h.score));
  const rows = await page.$$eval('#view .checklist .check', (rs) => rs.map((r) => ({
    cls: r.className,
    icon: r.querySelector('.icon').textContent,
    badge: r.querySelector('.badge').textContent,
    good: r.querySelector('.badge').classList.contains('good'),
  })));
  const look = { good: ['✔', 'Good'], ok: ['●', 'Could improve'], warn: ['▲', 'Attention'], info: ['i', 'Needs data'] };
  assert.equal(rows.length, h.checks.length);
  rows.forEach((r, i) => {
    const s = h.checks[i].status;
    assert.deepEqual(r, { cls: 'check ' + s, icon: look[s][0], badge: look[s][1], good: s === 'good' });
  });
  assert.equal(await page.textContent('#view .check[data-key=emergency] .value'), h.checks.find((c) => c.key === 'emergency').value);
  assert.equal(await page.textContent('#view a[href="#/wealth"]'), 'Open the wealth plan →');

  await drawn(page, () => page.click('#view a[href="#/wealth"]'));
  await page.waitForSelector('#view .editplan');
  await w.idle();
});

test('the plan and the health check count the Stocks page\'s holdings at their prices beside the books', async () => {
  const id = await app.makeBook('Investors', 'personal');
  const p = (rest) => '/api/books/' + id + rest;
  const books = (await call('GET', '/api/books/' + id)).accounts;
  const acct = (code) => books.find((a) => a.code === code).id;
  // 20,000 in checking and the 30,000 the 1,000 MSFT cost, carried in the brokerage account.
  for (const [dr, amount] of [['1000', '20000'], ['1100', '30000']]) {
    await call('POST', p('/entries'), { date: '2025-01-10', lines: [{ account: acct(dr), debit: amount }, { account: acct('3000'), credit: amount }] });
  }
  await call('PUT', p('/rec/invacct/br'), { name: 'Broker', basis_reported: true });
  await call('PUT', p('/rec/trade/m'), { account: 'br', date: '2010-03-01', action: 'buy', symbol: 'MSFT', qty: 1000, amount: '30000' });
  await call('PUT', p('/rec/price/MSFT'), { price: 240 });
  // The lots at 240,000 in place of their cost: 260,000, not 290,000.
  await load(page, server.base, '#/wealth', { book: id });
  await page.waitForSelector('#view .editplan');
  await w.idle();
  const first = await page.$eval('#view .kpis .kpi', (k) => [k.querySelector('.kpi-v').textContent, k.querySelector('.ksmall').textContent]);
  assert.deepEqual(first, ['$260,000.00', 'books and Stocks page holdings at their prices']);
  await page.click('#view .editplan');
  await page.waitForSelector('.modal label[data-k=start]');
  assert.equal(await page.textContent('.modal label[data-k=start] > span'), 'Investable now (blank = books and Stocks page $260,000.00, holdings $240,000.00)');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  await gotoPage('/#/health', '.checklist');
  assert.equal(await page.textContent('#view .kpis .kpi >> nth=1 >> .kpi-v'), '$260,000.00');
  await load(page, server.base, '#/home', { book: us });
});

test('a score of 74 has no class and 49 is bad; names stay text', async () => {
  const answer = { score: 74, net_worth: 1234.5, income_12m: 0, spend_12m: 0, liquid: 0, note: { zh: '注', en: 'Note' } };
  const evil = '<img src=x onerror=alert(1)>';
  for (const [score, cls] of [[74, 'kpi-v'], [49, 'kpi-v bad'], [75, 'kpi-v good']]) {
    const body = {
      ...answer,
      score,
      checks: [{ key: 'debt', title: { zh: '负债', en: 'Debt' }, status: 'ok', value: '9%', advice: { zh: 'x', en: 'High-rate loans (' + evil + ' 9%)' } }],
    };
    await page.route(/\/calc\/wealth_health(\?.*)?$/, (route) => route.fulfill({ json: body }));
    await gotoPage('/#/health', '.checklist');
    assert.equal(await page.getAttribute('#view .kpi.score .kpi-v', 'class'), cls, String(score));
    assert.equal(await page.textContent('#view .check .advice'), 'High-rate loans (' + evil + ' 9%)');
    assert.equal(await page.locator('#view img').count(), 0);
    await page.unroute(/\/calc\/wealth_health(\?.*)?$/);
  }
});
