// The to-do page and the audit-risk card: the menu badge, duplicate groups with their remedies
// (not a duplicate, mute and unmute, skip until reload, delete one, closed years), names shown as
// text, acknowledging the tax tables, the bank-import reminder switched off, a W-9 uploaded for a
// contractor, the page by keyboard at 390 pixels, and the audit-risk card of the tax package
// (folded when low, absent for nonprofit and non-US books). No page may log an error or break the
// content-security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, load, fileChooser, focusOn, signedIn } from './lib/harness.mjs';

const Y = new Date().getFullYear();
const LAST = Y - 1;
const TODAY = (() => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
})();
const XSS = '<img src=x onerror=alert(1)>';
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

let app;
let server;
let page;
let w;
let call;
let us;
const sent = [];

async function makeBook(name, type, country = 'US') {
  const id = await app.makeBook(name, type, country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  const expense = Object.values(acc).find((a) => a.type === 'expense' && a.active !== false);
  return { id, acc, expense, p: (rest) => '/api/books/' + id + rest };
}
// An expense paid from checking.
const spend = (b, date, payee, amount, memo = '') => call('POST', b.p('/entries'), {
  date, payee, memo, lines: [{ account: b.expense.id, debit: amount }, { account: b.acc['1000'].id, credit: amount }],
});

async function open(id, hash, sel) {
  // A fresh load, so that the page module starts from scratch.
  await load(page, server.base, hash, { book: id });
  await page.waitForSelector(sel);
  await w.idle();
}
const openTodo = (id = us.id) => open(id, '#/todo', '#view .todolist');

// The duplicate card whose heading names that many transactions of that amount.
const dupCard = (n, amount) => '#view .todoitem.dup:has(h3:text-is("⚠ Possible duplicate: ' + n + ' transactions of ' + amount + '"))';
const headings = () => page.$$eval('#view .todoitem.dup h3', (hs) => hs.map((h) => h.textContent));

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  us = await makeBook('Family', 'personal');
  // Five groups: one with payees spelled two ways, one without payees, one in a closed year, one
  // whose payee is markup, and one to delete from.
  await spend(us, Y + '-03-01', 'Corner Cafe', '12.00');
  await spend(us, Y + '-03-03', 'CORNER CAFE', '12.00');
  await spend(us, Y + '-03-05', '', '12.00', 'coffee');
  await spend(us, Y + '-04-10', '', '7.00', 'bus');
  await spend(us, Y + '-04-11', '', '7.00', 'bus fare');
  await spend(us, LAST + '-06-01', 'Old Shop', '33.00');
  await spend(us, LAST + '-06-02', 'Old Shop', '33.00');
  await call('POST', us.p('/years/' + LAST + '/close'));
  await spend(us, Y + '-05-01', XSS, '44.00');
  await spend(us, Y + '-05-02', XSS, '44.00');
  await spend(us, Y + '-06-01', 'Grocer', '55.00');
  await spend(us, Y + '-06-02', 'Grocer', '55.00');
  page.on('dialog', (d) => d.accept());
  page.on('request', (r) => {
    if (r.url().includes('/api/')) sent.push({ method: r.method(), url: r.url(), body: r.postData() });
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(async () => {
  assert.deepEqual(w?.problems ?? [], [], 'no console error or policy violation');
  await app?.stop();
});

test('the to-do page follows the overview at the top of the menu, and the badge shows 99+ above 99 and nothing for 0', async () => {
  await openTodo();
  const keys = await page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => a.dataset.page));
  const home = keys.indexOf('home');
  assert.deepEqual(keys.slice(home, home + 3), ['home', 'overview', 'todo']);
  await page.route(/\/calc\/todo_count$/, (route) => route.fulfill({ json: { count: 150 } }));
  await open(us.id, '#/home', '#sideNav a[data-page=todo]');
  await page.waitForSelector('#sideNav a[data-page=todo] .nbadge');
  assert.equal(await page.textContent('#sideNav a[data-page=todo] .nbadge'), '99+');
  await page.unroute(/\/calc\/todo_count$/);
  await page.route(/\/calc\/todo_count$/, (route) => route.fulfill({ json: { count: 0 } }));
  await open(us.id, '#/home', '#sideNav a[data-page=todo]');
  assert.equal(await page.$('#sideNav a[data-page=todo] .nbadge'), null);
  await page.unroute(/\/calc\/todo_count$/);
});

test('duplicate groups show their rows; closed years cannot be deleted and groups without payees cannot be muted', async () => {
  await openTodo();
  assert.deepEqual((await headings()).sort(), [
    '⚠ Possible duplicate: 2 transactions of $33.00',
    '⚠ Possible duplicate: 2 transactions of $44.00',
    '⚠ Possible duplicate: 2 transactions of $55.00',
    '⚠ Possible duplicate: 2 transactions of $7.00',
    '⚠ Possible duplicate: 3 transactions of $12.00',
  ]);
  const cafe = dupCard(3, '$12.00');
  assert.deepEqual(await page.$$eval(cafe + ' tbody tr td.date', (tds) => tds.map((t) => t.textContent)),
    [Y + '-03-01', Y + '-03-03', Y + '-03-05']);
  assert.equal(await page.textContent(cafe + ' tbody tr:nth-child(1) td:nth-child(4)'), 'Manual');
  // Each account as the chart names it in the app's language (not "code 中文 / English").
  assert.match(await page.textContent(cafe + ' tbody tr:nth-child(1) td:nth-child(3)'), /^\d+ [^/\p{Script=Han}]+$/u);
  assert.match(await page.getAttribute(cafe + ' tbody tr:nth-child(1) a', 'href'), /^#\/entries\?from=.*&to=.*&open=[0-9a-f]+$/);
  assert.equal(await page.textContent(cafe + ' .dupmute'), '🔕 Never flag “Corner Cafe” $12.00 again');

  const closed = dupCard(2, '$33.00');
  assert.deepEqual(await page.$$eval(closed + ' tbody tr .closed', (s) => s.map((x) => x.textContent)), ['Closed', 'Closed']);
  assert.equal(await page.$(closed + ' .delentry'), null);
  assert.equal((await page.$$(dupCard(2, '$55.00') + ' .delentry')).length, 2);

  assert.equal(await page.$(dupCard(2, '$7.00') + ' .dupmute'), null);
  assert.ok(await page.$(dupCard(2, '$7.00') + ' .dupskip'));

  // Markup in a payee is text, in the row and on the mute button.
  const xss = dupCard(2, '$44.00');
  assert.equal(await page.textContent(xss + ' tbody tr:nth-child(1) td:nth-child(2) b'), XSS);
  assert.equal(await page.textContent(xss + ' .dupmute'), '🔕 Never flag “' + XSS + '” $44.00 again');
  assert.equal(await page.$('#view img'), null);
});

test('at 390 pixels the page fits, and by keyboard "Skip for now" hides a group until reload', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await openTodo();
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, 'the page is ' + wide + ' pixels wide');
    const bus = dupCard(2, '$7.00');
    const skip = await page.$(bus + ' .dupskip');
    await page.focus('#view select[name=dup_days]');
    let reached = false;
    for (let k = 0; k < 80 && !reached; k++) {
      await page.keyboard.press('Tab');
      reached = await skip.evaluate((b) => document.activeElement === b);
    }
    assert.ok(reached, '"Skip for now" is reached by Tab');
    // The group goes as the page is drawn again, and the heading takes the focus after that.
    await drawn(page, () => page.keyboard.press('Enter'));
    await w.idle();
    assert.equal(await page.$(bus), null);
    await focusOn(page, '#view h2');
    assert.equal((await headings()).length, 4);
    // Drawn again without a reload the group stays hidden; a reload brings it back.
    await drawn(page, () => page.evaluate(() => { location.hash = '#/home'; }));
    await drawn(page, () => page.evaluate(() => { location.hash = '#/todo'; }));
    await page.waitForSelector('#view .todolist');
    await w.idle();
    assert.equal(await page.$(bus), null);
    await openTodo();
    assert.ok(await page.$(bus));
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('a refused change shows the server\'s message and leaves the page as it was', async () => {
  await openTodo();
  const cafe = dupCard(3, '$12.00');
  w.allowUrl(/\/act\/(dup_ok|todo_config)$/);
  await page.route(/\/act\/(dup_ok|todo_config)$/, (route) => route.fulfill({ status: 404, json: { error: 'err.not_found' } }));
  try {
    await clearToasts(page);
    await page.click(cafe + ' .dupok');
    await page.waitForSelector('.toast.bad:text-is("Not found")');
    assert.equal(await page.$eval(cafe + ' .dupok', (b) => b.disabled), false);
    await clearToasts(page);
    await page.selectOption('#view select[name=dup_days]', '7');
    await page.waitForSelector('.toast.bad:text-is("Not found")');
    assert.equal(await page.inputValue('#view select[name=dup_days]'), '3');
    assert.equal((await headings()).length, 5);
  } finally {
    await page.unroute(/\/act\/(dup_ok|todo_config)$/);
  }
});

test('"Not a duplicate" sends every id of the group and the group goes', async () => {
  await openTodo();
  const cafe = dupCard(3, '$12.00');
  const ids = await page.$$eval(cafe + ' tbody tr', (trs) => trs.map((t) => t.dataset.id));
  await clearToasts(page);
  sent.length = 0;
  await page.click(cafe + ' .dupok');
  await page.waitForSelector('.toast:text-is("This group won’t be flagged again")');
  await page.waitForSelector(cafe, { state: 'detached' });
  const req = sent.find((r) => r.method === 'POST' && r.url.endsWith('/act/dup_ok'));
  assert.deepEqual(JSON.parse(req.body), { ids });
});

test('"Delete this one" asks, deletes the entry and the group goes', async () => {
  await openTodo();
  const grocer = dupCard(2, '$55.00');
  const id = await page.getAttribute(grocer + ' tbody tr:nth-child(2)', 'data-id');
  await clearToasts(page);
  await page.click(grocer + ' tbody tr:nth-child(2) .delentry');
  await page.waitForSelector('.toast:text-is("Deleted")');
  await page.waitForSelector(grocer, { state: 'detached' });
  const list = await call('GET', us.p('/entries?from=' + Y + '-06-01&to=' + Y + '-06-30'));
  const left = (Array.isArray(list) ? list : list.entries).map((e) => e.id);
  assert.equal(left.length, 1);
  assert.ok(!left.includes(id));
});

test('muting a payee hides its group and lists the mute; "Alert again" brings the group back', async () => {
  await openTodo();
  const xss = dupCard(2, '$44.00');
  await clearToasts(page);
  sent.length = 0;
  await page.click(xss + ' .dupmute');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector(xss, { state: 'detached' });
  const req = sent.find((r) => r.method === 'POST' && r.url.endsWith('/act/dup_mute'));
  assert.deepEqual(JSON.parse(req.body), { payee: XSS, amount: '44.00' });
  await w.idle();
  assert.deepEqual(await page.$$eval('#view .mutes li span', (s) => s.map((x) => x.textContent)), [XSS + ' · $44.00']);
  assert.equal(await page.$('#view img'), null);
  await page.click('#view .mutes .unmute');
  await page.waitForSelector(xss);
  await w.idle();
  assert.equal(await page.$('#view .mutes'), null);
});

test('"Got it" on the tax-data card stores the date seen and the card goes', async () => {
  await openTodo();
  const card = '#view .todoitem[data-kind=taxdata]';
  const text = await page.textContent(card + ' b');
  const m = /^Annual tax data was updated \((.+)\)$/.exec(text);
  assert.ok(m, text);
  sent.length = 0;
  await page.click(card + ' .taxseen');
  await page.waitForSelector(card, { state: 'detached' });
  const req = sent.find((r) => r.method === 'POST' && r.url.endsWith('/act/todo_config'));
  assert.deepEqual(JSON.parse(req.body), { tax_seen: m[1] });
});

test('the import reminder set to "Off" is kept and the account is no longer reminded', async () => {
  await openTodo();
  const due = '#view .todoitem[data-kind=import_due]:has(b:text-is("“Checking” has never had bank data imported"))';
  assert.ok(await page.$(due), 'a used account without statements is reminded');
  await page.click('#view details.imports summary');
  const row = '#view details.imports tr:has(b:text-is("Checking"))';
  assert.equal(await page.textContent(row + ' td:nth-child(2)'), 'never imported');
  assert.equal(await page.$eval(row + ' select', (s) => s.selectedOptions[0].textContent), 'Every 3 months');
  assert.deepEqual(await page.$$eval(row + ' select option', (os) => os.map((o) => o.textContent)),
    ['Every 1 month', 'Every 2 months', 'Every 3 months', 'Every 6 months', 'Every 12 months', 'Off']);
  await clearToasts(page);
  sent.length = 0;
  await page.selectOption(row + ' select', '-1');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector(due, { state: 'detached' });
  await w.idle();
  const req = sent.find((r) => r.method === 'POST' && r.url.endsWith('/act/todo_config'));
  assert.deepEqual(JSON.parse(req.body), { import: { account: us.acc['1000'].id, months: -1 } });
  assert.equal(await page.$eval('#view details.imports', (d) => d.open), true, 'the section stays open');
  assert.equal(await page.$eval(row + ' select', (s) => s.selectedOptions[0].textContent), 'Off');
});

test('the import reminder tells the time since the last statement, not the reminder\'s interval', async () => {
  const b = await makeBook('Savings house', 'personal');
  // A statement whose last day is 240 days ago: about 8 months, reminded after 3.
  const d = new Date(Date.now() - 240 * 86400000);
  const p = (n) => String(n).padStart(2, '0');
  const end = d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
  const r = await fetch(server.base + '/api/books/' + b.id + '/blobs', {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'text/csv', ...signedIn(app.cookie) },
    body: 'Date,Description,Amount\n' + end + ',Corner shop,-4.00\n',
  });
  const up = await r.json();
  assert.ok(r.ok, JSON.stringify(up));
  await call('POST', b.p('/act/bank_import'), {
    account: b.acc['1000'].id, blob: up.blob, filename: 'old.csv', mime: 'text/csv', ai_text: '', use_ai: false, flip: false, dry_run: false,
  });
  await openTodo(b.id);
  const text = await page.textContent('#view .todoitem[data-kind=import_due] b');
  assert.equal(text, '“Checking”: no bank data imported for about 8 months (last statement ends ' + end + ')');
  await page.click('#view details.imports summary');
  assert.equal(await page.$eval('#view details.imports tr:has(b:text-is("Checking")) select', (s) => s.selectedOptions[0].textContent),
    'Every 3 months', 'the interval stays the reminder setting');

  // In both languages each half names the account in its own language.
  const zh = b.acc['1000'].zh;
  await call('PUT', '/api/settings', { lang: 'bi' });
  try {
    await openTodo(b.id);
    assert.equal(await page.textContent('#view .todoitem[data-kind=import_due] b'),
      '「' + zh + '」已经约 8 个月没导入银行数据（最后一份到 ' + end + '） / “Checking”: no bank data imported for about 8 months (last statement ends ' + end + ')');
    await page.click('#view details.imports summary');
    assert.ok(await page.$$eval('#view details.imports b', (bs, t) => bs.some((x) => x.textContent === t), zh + ' / Checking'), 'the reminder list names both');
  } finally {
    await call('PUT', '/api/settings', { lang: 'en' });
  }
});

let biz;

test('a W-9 uploaded for a contractor is stored on the vendor with today\'s date', async () => {
  biz = await makeBook('Studio', 'sole_prop');
  const vendor = await call('PUT', biz.p('/rec/vendor/new'), { name: 'Acme, Inc.', is_1099: true, kind: 'nec', tin_last4: '1234' });
  await spend(biz, TODAY, 'ACME INC', '900.00');
  await openTodo(biz.id);
  const card = '#view .todoitem[data-kind=no_w9]';
  assert.equal(await page.textContent(card + ' b'), 'Contractor “Acme, Inc.” has no W-9 on file');
  await clearToasts(page);
  const chooser = await fileChooser(page, () => page.click(card + ' .w9up'));
  await chooser.setFiles({ name: 'w9-acme.png', mimeType: 'image/png', buffer: PNG });
  await page.waitForSelector('.toast:text-is("W-9 saved")');
  await page.waitForSelector(card, { state: 'detached' });
  const list = await call('GET', biz.p('/rec/vendor'));
  const v = list.find((x) => x.id === vendor.id);
  assert.match(v.w9_blob, /^[0-9a-f]{64}$/);
  assert.equal(v.w9_filename, 'w9-acme.png');
  assert.equal(v.w9_mime, 'image/png');
  assert.equal(v.w9_date, TODAY);
  assert.equal(v.tin_last4, '1234', 'the other fields are kept');
});

// A payee of last year whose 1099-NEC is due is asked for its W-9 with the form, the year and the
// due date (31 January, or the next business day).
test('last year\'s payee whose 1099 is due: the W-9 card names the form, the year and the due date', async () => {
  const b = await makeBook('Last Year', 'sole_prop');
  await call('PUT', b.p('/rec/vendor/dana'), { name: 'Dana Reyes', is_1099: true, kind: 'nec' });
  // Contract labour (6030): the first expense account of the chart is cost of goods, not reported.
  await call('POST', b.p('/entries'), { date: (Y - 1) + '-06-01', payee: 'Dana Reyes', memo: '',
    lines: [{ account: b.acc['6030'].id, debit: '2500.00' }, { account: b.acc['1000'].id, credit: '2500.00' }] });
  const due = (await call('GET', b.p('/calc/nec1099?year=' + (Y - 1)))).due;
  assert.match(due, new RegExp('^' + Y + '-0[12]-'));
  await openTodo(b.id);
  const card = '#view .todoitem[data-kind=no_w9]';
  assert.equal(await page.textContent(card + ' b'), 'Contractor “Dana Reyes” has no W-9 on file');
  assert.equal(await page.textContent(card + ' p.muted'), 'Its 1099-NEC for ' + (Y - 1) + ' is due by ' + due +
    ', to the payee and the IRS. The W-9 gives their name, address and taxpayer ID, needed for Form 1099-NEC.');
});

test('an unsigned payment receipt names its payee, date and amount, and "Sign" opens the signature pad', async () => {
  const e = await spend(biz, Y + '-02-03', 'Ann', '80.00');
  await call('PUT', biz.p('/rec/payrcpt/new'), { entry: e.id, payee: 'Ann', method: 'cash' });
  await openTodo(biz.id);
  const card = '#view .todoitem[data-kind=unsigned]';
  assert.equal(await page.textContent(card + ' b'), 'Payment receipt PR-0001 is not signed');
  assert.equal(await page.textContent(card + ' p.small'), 'Ann · ' + Y + '-02-03 · $80.00');
  await page.click(card + ' .sign');
  await page.waitForSelector('.modal h3:text-is("✍️ Payee signature · PR-0001")');
  assert.equal(await page.inputValue('.modal input[name=signer]'), 'Ann');
  await page.click('.modal .cancelsig');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('the audit-risk card is folded when low and open with its factors as text otherwise', async () => {
  await open(us.id, '#/taxpack', '#view .auditrisk details.auditcard');
  const card = '#view details.auditcard';
  assert.equal(await page.$eval(card, (d) => d.open), false);
  assert.equal(await page.textContent(card + ' summary b'), '🔍 Audit risk: ');
  assert.equal(await page.textContent(card + ' summary .badge'), 'Low');
  assert.match(await page.textContent(card + ' summary .basepct'), /^about [\d.]+% of returns at this income are examined \(IRS statistics\)$/);
  assert.match(await page.textContent(card + ' .note'), /the “IRS audit package” button exports your books and receipts in one go\.$/);

  await page.route(/\/calc\/audit_risk\?/, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.level = 'medium';
    body.factors = [{ key: 'loss', weight: 2, title: { zh: '「' + XSS + '」生意亏损（3 年）', en: '「' + XSS + '」Business loss (3 years)' },
      detail: { zh: '亏损', en: 'Losses draw attention.' }, docs: { zh: '计划', en: 'A business plan.' } }];
    await route.fulfill({ response: res, json: body });
  });
  await open(us.id, '#/taxpack', '#view .auditrisk details.auditcard');
  await page.unroute(/\/calc\/audit_risk\?/);
  assert.equal(await page.$eval(card, (d) => d.open), true);
  assert.equal(await page.textContent(card + ' summary .badge.warn'), 'Medium');
  assert.deepEqual(await page.$$eval(card + ' tbody td', (tds) => tds.map((t) => t.textContent)),
    ['⚠ 「' + XSS + '」Business loss (3 years)', 'Losses draw attention.', 'A business plan.']);
  assert.equal(await page.$('#view img'), null);
});

test('nonprofit and non-US books get no audit-risk card and do not ask for one', async () => {
  const np = await makeBook('Food bank', 'nonprofit');
  const tw = await makeBook('台北', 'personal', 'TW');
  for (const b of [np, tw]) {
    sent.length = 0;
    await open(b.id, '#/taxpack', '#view .sections');
    await w.idle();
    assert.equal(await page.$('#view .auditcard'), null);
    assert.ok(!sent.some((r) => r.url.includes('/calc/audit_risk')), 'no rating asked');
  }
});
