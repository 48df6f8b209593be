// The business setup page of US business books and the routes behind it: the settings record and
// its refusals as the server answers them, choosing industry templates with their tips, the
// search, custom industries by hand and from a pasted chat reply (read as data, shown as text),
// the owner settings, business-use shares, and the narrow layout (screenshot under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, load } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const EVIL = '<img src=x onerror=alert(1)>';
const Y = new Date().getFullYear();

let app;
let server;
let page;
let w;
let call;

// A request as the client sends it: status and parsed reply.
async function req(method, path, body) {
  const { status, data } = await app.send(method, path, body);
  return { status, body: data };
}

async function makeBook(name, type, country) {
  const id = await app.makeBook(name, type, country);
  return { id, p: (rest) => '/api/books/' + id + rest };
}
async function accounts(b) {
  const byCode = {};
  for (const a of (await call('GET', b.p(''))).accounts) byCode[a.code] = a;
  return byCode;
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
});

after(() => app?.stop());

// Opens a book on the setup page and waits for its title.
async function openSetup(b) {
  await load(page, server.base, '#/bizsetup', { book: b.id });
  await page.waitForSelector('#view .toolbar h2:text-is("Business setup")');
  await page.waitForSelector('#view .bizuse .card');
}

test('the routes: settings checks, business-use shares, templates and custom industries', async () => {
  const b = await makeBook('Routes', 'sole_prop', 'US');
  const fresh = await call('GET', b.p('/calc/industries'));
  assert.equal(fresh.industries.length, 20);
  assert.equal(fresh.c_lines.length, 19);
  assert.deepEqual(fresh.custom, []);
  assert.equal(fresh.settings.industries, null);

  // Settings: a table of bodies and what the server answers.
  const cases = [
    ['main', { home_office_sqft: 10000, owner: 'Ann' }, 200],
    ['main', { home_office_sqft: 10000.5 }, 400, { error: 'err.bad_amount', args: [''] }],
    ['settings', {}, 400, { error: 'err.bad_request' }],
    ['main', { owner_dob: '2023-02-30' }, 400, { error: 'err.bad_date' }],
    ['main', { retire_plan: 'roth' }, 400, { error: 'err.bad_request' }],
  ];
  for (const [id, body, status, reply] of cases) {
    const r = await req('PUT', b.p('/rec/bizsettings/' + id), body);
    assert.equal(r.status, status, JSON.stringify(body));
    if (reply) assert.deepEqual(r.body, reply, JSON.stringify(body));
  }

  assert.deepEqual(await call('POST', b.p('/act/industries_set'), { list: ['realtor', 'rideshare'] }), { changes: 19, ok: true });
  const acc = await accounts(b);
  assert.equal(acc['4100'].en, 'Commission income');
  assert.equal(acc['4100'].industry, 'realtor');
  const kept = await call('PUT', b.p('/rec/bizsettings/main'), { industries: ['x'], owner: 'Ann' });
  assert.deepEqual(kept.industries, ['realtor', 'rideshare']);
  const logBefore = (await call('GET', b.p('/log'))).length;
  assert.deepEqual(await req('POST', b.p('/act/industries_set'), { list: ['nope'] }), { status: 400, body: { error: 'err.bad_request' } });
  assert.equal((await call('GET', b.p('/log'))).length, logBefore, 'nothing appended');

  // Business-use shares: one record per expense account.
  const use = await call('PUT', b.p('/rec/bizuse/new'), { account: acc['7203'].id, pct: 70 });
  assert.equal(use.id.length, 32);
  assert.equal((await req('PUT', b.p('/rec/bizuse/' + use.id), { account: acc['7203'].id, pct: 80 })).status, 200);
  assert.deepEqual((await req('PUT', b.p('/rec/bizuse/new'), { account: acc['7203'].id, pct: 10 })).body, { error: 'err.duplicate' });
  assert.deepEqual((await req('PUT', b.p('/rec/bizuse/new'), { account: acc['4000'].id, pct: 10 })).body, { error: 'err.bad_request' });

  // Custom industries: codes after 9000, refusals, the record kind closed to direct writes.
  await call('POST', b.p('/accounts'), { code: '9000', type: 'expense', zh: '杂项', en: 'Misc', tax_line: 'C:27a' });
  const ci = await call('POST', b.p('/act/custom_industry_save'), {
    id: '', name: 'Pets', note: '', accounts: [
      { account: '', type: 'income', name: 'Grooming', tax: 'C:1' }, { account: '', type: 'expense', name: 'Shampoo', tax: 'C:22' }],
  });
  const after = await accounts(b);
  assert.deepEqual(ci.accounts.map((a) => a.account), [after['9001'].id, after['9002'].id]);
  assert.equal(after['9002'].industry, 'custom:' + ci.id);
  const refusals = [
    [{ id: 'nope', name: 'X', accounts: [{ type: 'expense', name: 'A', tax: 'C:22' }] }, 404, 'err.not_found'],
    [{ name: '', accounts: [{ type: 'expense', name: 'A', tax: 'C:22' }] }, 400, 'err.name_required'],
    [{ name: 'X', accounts: [{ type: 'expense', name: 'A', tax: 'C:6' }] }, 400, 'err.bad_request'],
    [{ id: ci.id, name: 'Pets', accounts: [{ account: ci.accounts[1].account, type: 'income', name: 'A', tax: 'C:1' }] }, 400, 'err.bad_request'],
  ];
  for (const [body, status, key] of refusals) {
    const r = await req('POST', b.p('/act/custom_industry_save'), body);
    assert.deepEqual([r.status, r.body.error], [status, key], JSON.stringify(body));
  }
  assert.deepEqual((await req('PUT', b.p('/rec/customind/' + ci.id), ci)).body, { error: 'err.bad_request' });
  assert.deepEqual((await req('DELETE', b.p('/rec/customind/' + ci.id))).body, { error: 'err.bad_request' });

  await call('POST', b.p('/entries'), { date: '2025-03-01', lines: [{ account: after['1000'].id, debit: '50.00' }, { account: ci.accounts[0].account, credit: '50.00' }] });
  assert.deepEqual(await call('POST', b.p('/act/custom_industry_delete'), { id: ci.id }), { kept: 1 });
  const gone = await accounts(b);
  assert.equal(gone['9001'].active, true);
  assert.equal(gone['9002'].active, false);
  assert.deepEqual(await call('GET', b.p('/rec/customind')), []);
});

test('the menu shows business setup on US business books only', async () => {
  const us = await makeBook('Shop', 'sole_prop', 'US');
  const tw = await makeBook('Taipei shop', 'sole_prop', 'TW');
  await openSetup(us);
  let nav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
  assert.ok(nav.includes('Business setup'));
  assert.equal(await page.locator('#view .tip.members').count(), 0, 'the member tip is for multi-member LLCs');
  await load(page, server.base, '#/home', { book: tw.id });
  await page.waitForSelector('#sideNav a[data-page="twbiz"]');
  nav = await page.$$eval('#sideNav a', (as) => as.map((a) => a.textContent));
  assert.ok(!nav.includes('Business setup'));

  const llc = await makeBook('Partners', 'mmllc', 'US');
  await openSetup(llc);
  assert.equal(await page.getAttribute('#view .tip.members a', 'href'), '#/members');
});

test('choosing Realtor adds its accounts, toasts the count and shows its tips', async () => {
  const b = await makeBook('Realty', 'sole_prop', 'US');
  await openSetup(b);
  const labels = await page.$$eval('#view label.indck span', (ss) => ss.map((s) => s.textContent));
  assert.equal(labels.length, 20);
  assert.equal(labels[0], 'Realtor');
  assert.equal(await page.locator('#view .indtip').count(), 0);
  await clearToasts(page);
  await page.check('#view input[name=ind][value=realtor]');
  // The saved choice draws the page again.
  await Promise.all([page.waitForSelector('.toast:text-is("Saved (11 account changes)")'),
    drawn(page, () => page.click('#view .indform button[type=submit]'))]);
  await page.waitForSelector('#view .indtip[data-key=realtor]');
  const tip = await page.$$eval('#view .indtip[data-key=realtor] > *', (els) => els.map((e) => e.textContent));
  assert.equal(tip[0], 'Realtor');
  assert.match(tip[1], /^Client gifts are capped at \$25/);
  assert.equal(tip.length, 3);
  assert.ok(await page.isChecked('#view input[name=ind][value=realtor]'));
  // The book's accounts were read again: a new expense account is offered in the share form.
  assert.ok((await accounts(b))['7100'].active);
  await page.click('#view .bizuse button.add');
  assert.equal(await page.locator('.modal select[name=account] option', { hasText: '7100 MLS & association dues' }).count(), 1);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('search: every word must occur; a miss offers the AI and hand-made ways', async () => {
  const b = await makeBook('Search', 'smllc', 'US');
  await call('POST', b.p('/act/custom_industry_save'), { name: 'Dog walking', accounts: [{ type: 'income', name: 'Walks', tax: 'C:1' }] });
  await openSetup(b);
  const shown = () => page.$$eval('#view label.indck:not([hidden])', (ls) => ls.map((l) => l.dataset.key));
  // Words match anywhere in the labels, account names and tips: the food truck burns generator fuel.
  await page.fill('#view input[name=indq]', 'truck FUEL');
  assert.deepEqual(await shown(), ['trucking', 'foodtruck']);
  await page.fill('#view input[name=indq]', 'tolls truck');
  assert.deepEqual(await shown(), ['trucking']);
  assert.ok(await page.isHidden('#view .cibox'));
  assert.ok(await page.isHidden('#view .nomatch'));
  await page.fill('#view input[name=indq]', 'dog walk');
  assert.deepEqual(await shown(), []);
  assert.ok(await page.isVisible('#view .cibox'));
  assert.ok(await page.isHidden('#view .nomatch'));
  await page.fill('#view input[name=indq]', 'Pet grooming');
  assert.ok(await page.isVisible('#view .nomatch'));
  await page.click('#view .nomatch .own');
  await page.waitForSelector('.modal .ciform');
  assert.equal(await page.inputValue('.modal input[name=ciname]'), 'Pet grooming');
  assert.deepEqual(await page.$$eval('.modal .ciacct select[name=tax]', (ss) => ss.map((s) => s.value)), ['C:1', 'C:22']);
  assert.equal(await page.textContent('.modal .mtitle'), 'New custom industry');
  await page.keyboard.press('Escape');
  await page.click('#view .nomatch .aigen');
  await page.waitForSelector('.modal .aiform');
  assert.equal(await page.inputValue('.modal input[name=iname]'), 'Pet grooming');
  await page.keyboard.press('Escape');
  await page.fill('#view input[name=indq]', '');
  assert.equal((await shown()).length, 20);
});

test('a pasted AI reply becomes checked rows; names stay text; saving makes the accounts', async () => {
  const b = await makeBook('Pets', 'sole_prop', 'US');
  await openSetup(b);
  let alerted = false;
  const onDialog = (d) => {
    if (d.type() === 'confirm') return d.accept();
    alerted = true;
    return d.dismiss();
  };
  page.on('dialog', onDialog);
  await page.click('#view .aiind');
  await page.waitForSelector('.modal .aiform');
  await page.fill('.modal input[name=iname]', 'Pet grooming');
  await page.click('.modal .mkprompt');
  await page.waitForSelector('.modal textarea[name=prompt]:visible');
  const prompt = await page.inputValue('.modal textarea[name=prompt]');
  assert.match(prompt, /The industry: Pet grooming\./);
  assert.match(prompt, /C:1 = Gross receipts; C:6 = Other income; C:4 = Cost of goods sold;/);
  assert.match(prompt, /Suggest the 8 to 20 income and expense categories/);

  // No JSON at all, then JSON without usable accounts: the dialog says so and stays.
  await page.fill('.modal textarea[name=reply]', 'Sorry, I cannot help.');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-is("No JSON found — paste Gemini\'s full reply")');
  await page.fill('.modal textarea[name=reply]', '{"accounts":[{"type":"expense","line":"C:22"}]}');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-is("The reply has no accounts")');

  const rows = [
    { type: 'expense', name_en: EVIL, name_zh: '', line: 'Line 22', why: 'x' },
    { type: 'income', name_en: 'Grooming', name_zh: '美容', line: 'C:9' },
    { type: 'expense', name_en: 'Treats', line: 'C:6' },
  ];
  for (let i = 0; i < 42; i += 1) rows.push({ type: 'expense', name_en: 'Extra ' + i, line: 'C:18' });
  const reply = 'Here you go:\n```json\n' + JSON.stringify({ name_zh: '宠物美容', name_en: 'Pet grooming', accounts: rows }) + '\n```';
  await clearToasts(page);
  await page.fill('.modal textarea[name=reply]', reply);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .ciform');
  await page.waitForSelector('.toast:text-is("Review the suggested accounts — edit or remove any, then save")');
  assert.equal(await page.inputValue('.modal input[name=ciname]'), '宠物美容 Pet grooming');
  const taxes = await page.$$eval('.modal .ciacct select[name=tax]', (ss) => ss.map((s) => s.value));
  assert.equal(taxes.length, 40);
  assert.deepEqual(taxes.slice(0, 4), ['C:22', 'C:1', 'C:27a', 'C:18']);
  assert.equal(await page.inputValue('.modal .ciacct >> nth=0 >> input[name=aname]'), EVIL);
  assert.equal(await page.inputValue('.modal .ciacct >> nth=1 >> input[name=aname]'), '美容 Grooming');
  assert.equal(await page.locator('.modal img').count(), 0);

  // Rows can be removed, added and switched; the line follows the type.
  for (let i = 0; i < 37; i += 1) await page.click('.modal .ciacct >> nth=3 >> .rm');
  await page.click('.modal .addrow');
  const last = page.locator('.modal .ciacct').last();
  await last.locator('input[name=aname]').fill('Tips');
  await last.locator('select[name=type]').selectOption('income');
  assert.equal(await last.locator('select[name=tax]').inputValue(), 'C:1');
  assert.equal(await last.locator('select[name=tax] option').count(), 2);

  await clearToasts(page);
  await page.click('.modal .ciform button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view .cibox');
  assert.equal(await page.textContent('#view .cibox b'), '宠物美容 Pet grooming');
  assert.equal(await page.textContent('#view .cibox .muted'), EVIL + ' · 美容 Grooming · Treats · Tips');
  assert.equal(await page.locator('#view img').count(), 0);
  assert.equal(alerted, false);
  const acc = await accounts(b);
  assert.deepEqual(['9000', '9001', '9002', '9003'].map((c) => [acc[c].en, acc[c].tax_line]),
    [[EVIL, 'C:22'], ['美容 Grooming', 'C:1'], ['Treats', 'C:27a'], ['Tips', 'C:1']]);
  const stored = (await call('GET', b.p('/rec/customind')))[0];
  assert.equal(stored.note, '');

  // Opening it again: types of existing rows are fixed; deleting asks first and hides unused accounts.
  await page.click('#view .cibox');
  await page.waitForSelector('.modal .ciform');
  assert.equal(await page.textContent('.modal .mtitle'), '宠物美容 Pet grooming');
  assert.ok(await page.isDisabled('.modal .ciacct >> nth=0 >> select[name=type]'));
  await page.click('.modal .delci');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view .cibox', { state: 'detached' });
  page.off('dialog', onDialog);
  assert.equal(alerted, false);
  assert.equal((await accounts(b))['9000'].active, false);
});

test('an AI reply that adds to a template names it and marks the additions', async () => {
  const b = await makeBook('Trucks', 'sole_prop', 'US');
  await openSetup(b);
  await page.click('#view .aiind');
  await page.waitForSelector('.modal .aiform');
  // Twenty-one choices: the list is a search box.
  await page.fill('.modal .aiform .ss input', 'trucking');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('.modal select[name=base]'), 'trucking');
  await page.fill('.modal input[name=iname]', '');
  await page.click('.modal .mkprompt');
  await page.waitForSelector('.modal textarea[name=prompt]:visible');
  const prompt = await page.inputValue('.modal textarea[name=prompt]');
  assert.match(prompt, /The industry: Trucking \(owner-operator\)\./);
  assert.match(prompt, /It already has these accounts: Freight income; Fuel; .*; Per-diem meals \(80%\)\. Suggest only the important/);
  await page.fill('.modal input[name=iname]', 'Long haul');
  await page.fill('.modal textarea[name=reply]', JSON.stringify({ accounts: [{ type: 'expense', name_en: 'ELD subscription', line: 'C:18' }] }));
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .ciform');
  assert.equal(await page.inputValue('.modal input[name=ciname]'), 'Long haul · AI additions');
  await page.keyboard.press('Escape');
});

test('owner settings: the table, the form, and a stored owner kept', async () => {
  const b = await makeBook('Owner', 'sole_prop', 'US');
  await call('POST', b.p('/act/industries_set'), { list: ['consulting'] });
  await call('PUT', b.p('/rec/bizsettings/main'), { owner: 'Ann Lee', se_health: '1200', retire_plan: 'sep' });
  await openSetup(b);
  const cell = (k) => page.textContent('#view .ownertbl tr[data-k=' + k + '] td.num');
  assert.equal(await cell('owner_dob'), '—');
  assert.equal(await cell('method'), '—');
  // Saved without a year, as an earlier version did: shown apart, asking for its year.
  assert.match(await page.textContent('#view .owneryears .undated'), /health insurance \$1,200\.00, plan contribution \$0\.00/);
  assert.equal(await cell('retire_plan'), 'SEP IRA');
  await clearToasts(page);
  await page.click('#view .editowner');
  assert.equal(await page.inputValue('.modal select[name=retire_plan]'), 'sep');
  await page.fill('.modal input[name=home_office_sqft]', '250');
  await page.fill('.modal input[name=sui_rate]', '4.1%');
  await page.fill('.modal input[name=owner_dob]', '1970-05-01');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForFunction(() => document.querySelector('#view .ownertbl tr[data-k=home_office_sqft] td.num')?.textContent === '250');
  assert.equal(await cell('sui_rate'), '4.1%');
  const s = (await call('GET', b.p('/rec/bizsettings')))[0];
  assert.equal(s.owner, 'Ann Lee');
  assert.deepEqual(s.industries, ['consulting']);
  assert.equal(s.owner_dob, '1970-05-01');
  assert.equal(s.se_health, '1200.00');
  assert.equal(s.method, undefined);

  // A refused value stays in the form with its message.
  await page.click('#view .editowner');
  await page.fill('.modal input[name=home_office_sqft]', '20000');
  w.allowUrl(/\/rec\/bizsettings\/main$/);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-is("Invalid amount or number: write amounts like 12.50 or 1,234.50, with at most two decimals")');
  await page.keyboard.press('Escape');
});

test('each year\'s health insurance and plan contribution: the undated figures given their year, another year entered', async () => {
  const b = await makeBook('Years', 'sole_prop', 'US');
  await call('PUT', b.p('/rec/bizsettings/main'), { owner: 'Ann Lee', se_health: '1200', retire_contrib: '10000', retire_plan: 'sep' });
  await openSetup(b);
  assert.match(await page.textContent('#view .owneryears .undated'), /health insurance \$1,200\.00, plan contribution \$10,000\.00/);
  assert.equal(await page.textContent('#view .owneryears .empty'), 'None entered yet.');
  await clearToasts(page);
  await page.selectOption('#view .owneryears select[name=undatedyear]', String(Y - 1));
  await page.click('#view .owneryears .setyear');
  await page.waitForSelector('#view .owneryears .yeartbl tr[data-y="' + (Y - 1) + '"]');
  assert.equal(await page.locator('#view .owneryears .undated').count(), 0);
  let s = (await call('GET', b.p('/rec/bizsettings')))[0];
  assert.deepEqual(s.years, { [Y - 1]: { se_health: '1200.00', retire_contrib: '10000.00' } });
  assert.equal(s.se_health, '0.00');
  assert.equal(s.retire_contrib, '0.00');
  assert.equal(s.owner, 'Ann Lee');

  // This year's own figures, entered in their dialog.
  await page.selectOption('#view .owneryears select[name=figyear]', String(Y));
  await page.click('#view .owneryears .edityear');
  await page.waitForSelector('.modal input[name=se_health]');
  assert.equal(await page.textContent('.modal .mtitle'), 'Tax year ' + Y);
  await page.fill('.modal input[name=se_health]', '1,450');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .owneryears .yeartbl tr[data-y="' + Y + '"]');
  assert.deepEqual(await page.locator('#view .owneryears .yeartbl tbody tr').evaluateAll((trs) => trs.map((tr) => tr.textContent)),
    [Y + '$1,450.00$0.00', (Y - 1) + '$1,200.00$10,000.00']);
  s = (await call('GET', b.p('/rec/bizsettings')))[0];
  assert.deepEqual(s.years[Y], { se_health: '1450.00', retire_contrib: '0.00' });
  assert.deepEqual(w.problems, []);
});

test('business-use shares are listed with account and percentage', async () => {
  const b = await makeBook('Shares', 'sole_prop', 'US');
  await openSetup(b);
  assert.equal(await page.textContent('#view .bizuse .empty'), 'None. E.g. phone 70% business — Schedule C counts 70%.');
  const acc = await accounts(b);
  await page.click('#view .bizuse button.add');
  await page.fill('.modal label[data-k=account] .ss input', '6120');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('.modal select[name=account]'), acc['6120'].id);
  await page.fill('.modal input[name=pct]', '70');
  await page.fill('.modal input[name=note]', 'phone');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#view .bizuse table.list tbody tr');
  const cells = await page.$$eval('#view .bizuse tbody tr td', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(cells, ['6120 ' + acc['6120'].en, '70%', 'phone']);
});

test('the year helpers read and set the address year', async () => {
  const y = new Date().getFullYear();
  const got = await page.evaluate(async () => {
    const { yearQ, yearSel, bindYr } = await import('/business/biz.js');
    const out = [];
    for (const h of ['#/schedc?year=2024', '#/schedc?year=abc', '#/schedc']) {
      history.replaceState(null, '', h);
      out.push(yearQ());
    }
    const view = document.getElementById('view');
    view.innerHTML = yearSel(2024);
    out.push(Array.from(view.querySelectorAll('option'), (o) => o.value + (o.selected ? '*' : '')).join(','));
    bindYr(view, 'nec1099');
    const sel = view.querySelector('select');
    sel.value = sel.options[0].value;
    sel.dispatchEvent(new Event('change'));
    out.push(location.hash);
    return out;
  });
  assert.deepEqual(got.slice(0, 3), [2024, y, y]);
  assert.equal(got[3], [y, y - 1, y - 2].map((v) => v + (v === 2024 ? '*' : '')).join(','));
  assert.equal(got[4], '#/nec1099?year=' + y);
});

test('at 390 pixels the setup page draws and fits the width (screenshot)', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  const b = await makeBook('Narrow', 'sole_prop', 'US');
  await call('POST', b.p('/act/industries_set'), { list: ['party_rental'] });
  await call('POST', b.p('/act/custom_industry_save'), { name: 'Pets', accounts: [{ type: 'expense', name: 'Shampoo and conditioner for large dogs', tax: 'C:22' }] });
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await openSetup(b);
    await page.screenshot({ path: join(ARTIFACTS, 'biz-setup-390.png'), fullPage: true });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'the page does not scroll sideways');
    await page.click('#view .cibox');
    await page.waitForSelector('.modal .ciform');
    await page.screenshot({ path: join(ARTIFACTS, 'biz-custom-390.png') });
    const modalWide = await page.evaluate(() => document.querySelector('.modal').scrollWidth <= document.querySelector('.modal').clientWidth);
    assert.ok(modalWide, 'the dialog does not scroll sideways');
    await page.keyboard.press('Escape');
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('no console error and no policy violation on the business pages', () => {
  assert.deepEqual(w.problems, []);
});
