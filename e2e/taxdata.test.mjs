// The tax figures pages of a US book: the tax-data page with its update through a pasted reply and
// its revert, the tax numbers page by year, state and search, and the benefits update card; and
// the menu places of both pages. Pasted text is shown as text, never as markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, startServer, startBrowser, setupByApi, apiClient, clearToasts, drawn, visit, shownHash } from './lib/harness.mjs';

const EVIL = '<img src=x onerror=alert(1)>';

let app;
let server;
let browser;
let page;
let w;
let call;
let us;
let tw;
const applies = [];

before(async () => {
  app = await startApp();
  ({ server, browser, page, w, call } = app);
  await browser.ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
  us = await app.makeBook('Family', 'personal');
  tw = await app.makeBook('Taipei', 'sole_prop', 'TW');
  // Module calculations and record kinds of subsystems not present yet answer 404.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/[a-z_]+(\?.*)?$/);
  page.on('request', (r) => { if (r.url().includes('/api/taxdata/apply')) applies.push(r.postData()); });
  await drawn(page, () => page.goto(server.base + '/#/home'));
  if ((await page.$eval('#bookSel', (s) => s.value)) !== us) {
    await drawn(page, () => page.selectOption('#bookSel', us), { book: us });
  }
});

after(() => app?.stop());

const menu = () => page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => [a.dataset.page, a.textContent]));

test('a US book lists the tax data and then the tax numbers; a Taiwan book neither', async () => {
  const items = await menu();
  const at = items.findIndex(([k]) => k === 'taxdata');
  assert.ok(at > 0, 'tax data listed');
  assert.deepEqual(items.slice(at, at + 2), [['taxdata', 'Tax data'], ['taxnum', 'Tax numbers']]);

  await drawn(page, () => page.selectOption('#bookSel', tw), { book: tw });
  assert.equal((await menu()).some(([k]) => k === 'taxdata' || k === 'taxnum'), false);
  await drawn(page, () => page.selectOption('#bookSel', us), { book: us });
  assert.equal((await menu()).some(([k]) => k === 'taxnum'), true);
});

// The current figures of the chosen year, as the prompt's shape example shows them.
async function shapeOfPrompt() {
  const prompt = await page.inputValue('#view .aiupdate .aiprompt');
  const at = prompt.indexOf('figures):\n');
  assert.ok(at > 0, 'the prompt ends with the current figures');
  return JSON.parse(prompt.slice(at + 'figures):\n'.length));
}

test('the tax-data page compares a pasted reply, applies the ticked sections and reverts them', async () => {
  // A year in the address (the limits view links with one) does not change the page's year.
  await visit(page, server.base + '/#/taxdata?year=2024');
  await page.waitForSelector('#view .aiupdate .mkprompt');
  const year = await page.evaluate(() => new Date().getFullYear());
  assert.match(await page.textContent('#view .kpis'), new RegExp(year + ' standard deduction \\(single / joint\\)'));
  assert.deepEqual(await page.$$eval('#view select[name=aiyear] option', (os) => os.map((o) => o.value)), [String(year + 1), String(year)]);
  assert.equal(await page.locator('#view .overrides').count(), 0, 'no overrides card without overrides');
  assert.equal(await page.isVisible('#view .aiupdate .aiprompt'), false, 'the boxes wait for a prompt');

  await page.click('#view .aiupdate .mkprompt');
  await page.waitForSelector('#view .aiupdate .aiprompt', { state: 'visible' });
  const prompt = await page.inputValue('#view .aiupdate .aiprompt');
  assert.ok(prompt.startsWith('You are helping a US bookkeeping app keep its federal tax figures current for tax year ' + (year + 1) + '.'));
  await clearToasts(page);
  await page.click('#view .aiupdate .aicopy');
  await page.waitForSelector('.toast:text-is("Copied")');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), prompt);

  const shape = await shapeOfPrompt();
  const reply = { ...shape };
  reply.brackets = { ...shape.brackets, single: shape.brackets.single.slice(0, 5) };
  reply.standard = { ...shape.standard, std: { ...shape.standard.std, single: shape.standard.std.single + 450 } };
  reply.payroll = { ...shape.payroll, [EVIL]: 1 };
  reply.sources = { standard: 'IRS Rev. Proc. ' + EVIL };
  await page.fill('#view .aiupdate .aireply', 'Here are the figures:\n' + JSON.stringify(reply, null, 1) + '\nDone.');
  await page.click('#view .aiupdate .aicompare');
  await page.waitForSelector('#view .proposal input[value=brackets]');

  assert.equal(await page.isDisabled('#view .proposal input[value=brackets]'), true, 'a misfit section cannot be ticked');
  const brackets = page.locator('#view .proposal', { has: page.locator('input[value=brackets]') });
  assert.equal(await brackets.locator('.warnbox').textContent(), 'single: 应该有 6 项 / expected 6 items');
  const standard = page.locator('#view .proposal', { has: page.locator('input[value=standard]') });
  assert.equal(await page.isDisabled('#view .proposal input[value=standard]'), false);
  assert.match(await standard.textContent(), /vs \d{4} · IRS Rev\. Proc\. <img src=x onerror=alert\(1\)>/);
  assert.deepEqual(await standard.locator('tr.chg td').allTextContents(),
    ['std.single', shape.standard.std.single.toLocaleString('en-US') + ' → ' + (shape.standard.std.single + 450).toLocaleString('en-US'),
      '+' + (Math.round(1000 * 450 / shape.standard.std.single) / 10) + '%']);
  const payroll = page.locator('#view .proposal', { has: page.locator('input[value=payroll]') });
  assert.equal(await payroll.locator('.warnbox').textContent(), '.' + EVIL + ': 多出来的项目 / unexpected key');
  assert.equal(await page.locator('#view img').count(), 0, 'pasted markup stays text');

  // Nothing ticked: a notice, and no request.
  await clearToasts(page);
  await page.click('#view .aiupdate .aiapply');
  await page.waitForSelector('.toast.bad:text-is("Tick at least one section")');
  assert.equal(applies.length, 0);

  // What is applied is what was compared, whatever the reply box says since.
  await page.check('#view .proposal input[value=standard]');
  await page.fill('#view .aiupdate .aireply', 'changed my mind');
  await clearToasts(page);
  await page.click('#view .aiupdate .aiapply');
  await page.waitForSelector('.toast:text-is("Applied")');
  await page.waitForSelector('#view .overrides .revert');
  assert.equal(applies.length, 1);
  assert.deepEqual(JSON.parse(applies[0]).sections, ['standard']);
  const row = await page.textContent('#view .overrides tbody tr');
  assert.match(row, new RegExp('Standard deduction etc\\. · ' + (year + 1)));
  assert.ok(row.includes('IRS Rev. Proc. ' + EVIL + '（AI 提出，用户核对后采用 / proposed by AI, confirmed by user）'), row);
  assert.equal(await page.textContent('#view .overrides .revert'), 'Revert');
  assert.equal((await call('GET', '/api/taxdata')).overrides.length, 1);

  await page.click('#view .overrides .revert');
  await page.waitForSelector('#view .aiupdate .mkprompt');
  await page.waitForFunction(() => !document.querySelector('#view .overrides'));
  assert.equal((await call('GET', '/api/taxdata')).overrides, null);
});

test('revert all asks first and brings back the built-in figures', async () => {
  const shape = await (async () => {
    const r = await call('GET', '/api/taxdata/prompt?year=2027');
    return JSON.parse(r.prompt.slice(r.prompt.indexOf('figures):\n') + 'figures):\n'.length));
  })();
  const limits = { ...shape.limits, ira: shape.limits.ira + 500 };
  await call('POST', '/api/taxdata/apply', { year: 2027, text: JSON.stringify({ year: 2027, limits }), sections: ['limits'] });
  await visit(page, server.base + '/#/taxnum');
  await page.waitForSelector('#view table.taxnum');
  await visit(page, server.base + '/#/taxdata');
  await page.waitForSelector('#view .overrides .revertall');

  page.once('dialog', (d) => d.dismiss());
  await page.click('#view .overrides .revertall');
  assert.equal((await call('GET', '/api/taxdata')).overrides.length, 1, 'declined: nothing reverted');

  page.once('dialog', (d) => {
    assert.equal(d.message(), 'Revert everything to the built-in figures?');
    d.accept();
  });
  await page.click('#view .overrides .revertall');
  await page.waitForFunction(() => !document.querySelector('#view .overrides') && document.querySelector('#view .aiupdate'));
  assert.equal((await call('GET', '/api/taxdata')).overrides, null);
});

// The cells of the first visible row whose item text starts with the label.
function row(label) {
  return page.$$eval('#view table.taxnum tbody tr', (trs, l) => {
    const tr = trs.find((t) => !t.hidden && t.cells[0].textContent.startsWith(l));
    return tr ? Array.from(tr.cells, (c) => c.textContent) : null;
  }, label);
}

test('the tax numbers page compares a year with the one before, shows a state and searches', async () => {
  await visit(page, server.base + '/#/taxnum?year=2026&scope=US');
  await page.waitForSelector('#view table.taxnum');
  const ira = await row('IRA contribution limit');
  assert.deepEqual(ira.slice(0, 4), ['IRA contribution limit', '$7,500.00', '$7,000.00', '+7.1%']);
  assert.ok(ira[4].startsWith('IRS Notice 2024-80'), ira[4]);
  assert.deepEqual((await row('Social Security rate (employee)')).slice(1, 3), ['6.2%', '6.2%']);
  assert.deepEqual((await row('Federal brackets: top of each bracket')).slice(0, 2), ['Federal brackets: top of each bracketSingle · 10%', '$12,400.00']);
  assert.ok(await page.isVisible('#view a[href="#/taxdata"]'), 'a link to the update page');
  // The later years' caps of a passenger auto are named and read as dollars.
  assert.deepEqual((await row('Second-year auto depreciation cap')).slice(0, 3), ['Second-year auto depreciation cap', '$19,800.00', '$19,600.00']);
  assert.deepEqual((await row('Third-year auto depreciation cap')).slice(0, 3), ['Third-year auto depreciation cap', '$11,900.00', '$11,800.00']);
  assert.deepEqual((await row('Auto depreciation cap, each later year')).slice(0, 3), ['Auto depreciation cap, each later year', '$7,160.00', '$7,060.00']);
  assert.equal(await page.locator('#view table.taxnum td:first-child:text-matches("^business\\.")').count(), 0, 'no raw key');

  await page.fill('#view input[name=q]', '401 k');
  await page.waitForFunction(() => document.querySelector('#view table.taxnum tbody tr[hidden]'));
  const shown = await page.$$eval('#view table.taxnum tbody tr:not([hidden]) td:first-child b', (bs) => bs.map((b) => b.textContent));
  assert.ok(shown.length >= 3, shown.join(' | '));
  for (const s of shown) assert.ok(s.includes('401(k)'), s);
  await page.fill('#view input[name=q]', '');
  await page.waitForFunction(() => !document.querySelector('#view table.taxnum tbody tr[hidden]'));

  // A year not in the tables yet shows the latest figures, marked carried, with no change.
  await drawn(page, () => page.selectOption('#view select[name=year]', '2027'));
  assert.equal(await shownHash(page), '#/taxnum?year=2027&scope=US');
  await page.waitForSelector('#view table.taxnum th:text-is("2027")');
  const later = await row('IRA contribution limit');
  assert.deepEqual(later.slice(0, 4), ['IRA contribution limit carried', '$7,500.00', '$7,500.00', '']);

  await visit(page, server.base + '/#/taxnum?year=2026&scope=TX');
  await page.waitForSelector('#view table.taxnum th:text-is("Value")');
  assert.deepEqual((await row('State income tax')).slice(0, 2), ['State income tax', 'None']);
  assert.deepEqual((await row('529 state tax benefit')).slice(0, 2), ['529 state tax benefit', 'none']);
  assert.deepEqual((await row('Community-property state')).slice(0, 2), ['Community-property state', 'Yes']);
  assert.equal(await row('Typical marginal rate'), null);
  assert.equal(await page.locator('#view table.taxnum tbody tr').count(), 3);

  await visit(page, server.base + '/#/taxnum?year=2026&scope=BEN');
  await page.waitForSelector('#view table.taxnum tbody td:first-child:text-matches("^Poverty guideline")');
  assert.deepEqual((await row('Poverty guideline: 1 people')).slice(0, 2), ['Poverty guideline: 1 people', '$15,960.00']);
});

// Draws the benefits update card into the view the way the benefits check-up page will.
async function mountBenefitsCard() {
  await page.evaluate(async () => {
    const { aiUpdateCard, bindAiUpdate } = await import('/planning/benefits.js');
    const { api } = await import('/core/util.js');
    const draw = async () => {
      document.getElementById('view').innerHTML = aiUpdateCard(await api('/api/benefits'));
      bindAiUpdate(draw);
    };
    await draw();
  });
  await page.waitForSelector('#view details.benai');
}

test('the benefits card compares, applies and reverts the benefit figures', async () => {
  await visit(page, server.base + '/#/home');
  await page.waitForSelector('#view .bookcard');
  await mountBenefitsCard();
  assert.equal(await page.$eval('#view details.benai', (d) => d.open), false, 'closed at first');
  assert.equal(await page.textContent('#view details.benai summary'),
    'Where the figures come from and how to update them updated 2026-12-03');
  assert.equal(await page.locator('#view details.benai .benrevert').count(), 0, 'no revert without a local update');
  assert.match(await page.textContent('#view details.benai table.sources'), /NY 60% SMI.*· 2026-10-01\/2027-09-30/);

  await page.click('#view details.benai summary');
  await page.click('#view details.benai .mkprompt');
  await page.waitForSelector('#view details.benai .aiprompt', { state: 'visible' });
  const prompt = await page.inputValue('#view details.benai .aiprompt');
  const numbers = JSON.parse(prompt.slice(prompt.indexOf('\n\n{') + 2));

  // The prompt's own numbers: nothing to apply.
  await page.fill('#view details.benai .aireply', JSON.stringify(numbers));
  await page.click('#view details.benai .aicompare');
  await page.waitForSelector('#view details.benai .airesult p:text-is("Same as now.")');
  assert.equal(await page.textContent('#view details.benai .airesult p.small'), 'Sources: none given');
  assert.equal(await page.locator('#view details.benai .aiapply').count(), 0);

  const raised = { ...numbers, ctc: { ...numbers.ctc, per_child: 2300 }, sources: { ctc: 'IRS ' + EVIL } };
  await page.fill('#view details.benai .aireply', JSON.stringify(raised));
  await page.click('#view details.benai .aicompare');
  await page.waitForSelector('#view details.benai .aiapply');
  assert.deepEqual(await page.$$eval('#view details.benai tr.chg td', (tds) => tds.map((t) => t.textContent)),
    ['ctc.per_child', '2,200 → 2,300', '+4.5%']);
  assert.equal(await page.textContent('#view details.benai .airesult p.small'), 'Sources: IRS ' + EVIL);
  assert.equal(await page.locator('#view img').count(), 0, 'pasted markup stays text');

  await page.fill('#view details.benai .aireply', 'not what was compared');
  await clearToasts(page);
  await page.click('#view details.benai .aiapply');
  await page.waitForSelector('.toast:text-is("Applied")');
  // The page is drawn again, its card closed as at first.
  await page.waitForSelector('#view details.benai .benrevert', { state: 'attached' });
  assert.match(await page.textContent('#view details.benai summary'), /\(includes your own confirmed update\)$/);
  assert.equal((await call('GET', '/api/benefits')).data.ctc.per_child, 2300);

  page.once('dialog', (d) => d.accept());
  await page.click('#view details.benai summary');
  await page.click('#view details.benai .benrevert');
  await page.waitForFunction(() => document.querySelector('#view details.benai') && !document.querySelector('#view details.benai .benrevert'));
  const after = await call('GET', '/api/benefits');
  assert.equal(after.local, null);
  assert.equal(after.data.ctc.per_child, 2200);
});

test('figures confirmed from an earlier version of the tables keep the ones added since; a year the tables lack names what it borrows', async () => {
  // taxdata-local.json as an earlier version wrote it: a business section without the passenger
  // auto limits after the first year, which the tables gained since.
  const data = mkdtempSync(join(tmpdir(), 'qv-e2e-older-'));
  writeFileSync(join(data, 'taxdata-local.json'), JSON.stringify([
    { section: 'business', year: '2031', value: { sec179_limit: 3000000, auto_dep_bonus: 20600 }, source: 'an earlier version', date: '2031-01-05' },
  ]), { mode: 0o600 });
  const other = await startServer({ data });
  // A browser of its own: its session cookie would take the place of this one's (cookies are
  // kept by host, whatever the port).
  const b2 = await startBrowser();
  try {
    const p2 = await b2.ctx.newPage();
    const { cookie } = await setupByApi(other.base, b2.ctx);
    const api = apiClient(other.base, cookie);
    await api.call('PUT', '/api/settings', { lang: 'en' });
    await api.makeBook('Family', 'personal');
    await p2.goto(other.base + '/#/taxdata');
    await p2.waitForSelector('#view .overrides .carried');
    const note = (await p2.textContent('#view .overrides .carried')).trim();
    assert.match(note, /^These figures are neither among those you confirmed nor in the built-in 2031 tables: the built-in 2026 figures are used \(/);
    assert.match(note, /auto_dep_year2/);
    assert.doesNotMatch(note, /sec179_limit|auto_dep_bonus/);
  } finally {
    await b2.close();
    await other.stop();
    rmSync(data, { recursive: true, force: true });
  }
});

test('the pages fit a narrow screen', async () => {
  await page.setViewportSize({ width: 390, height: 800 });
  await visit(page, server.base + '/#/taxdata');
  await page.waitForSelector('#view .aiupdate .mkprompt');
  assert.ok(await page.isVisible('#view .aiupdate .mkprompt'));
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390, 'no sideways scrolling');
  await visit(page, server.base + '/#/taxnum?year=2026&scope=NY');
  await page.waitForSelector('#view table.taxnum');
  assert.ok(await page.isVisible('#view input[name=q]'));
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('no console error and no policy violation on the tax figures pages', () => {
  assert.deepEqual(w.problems, []);
});
