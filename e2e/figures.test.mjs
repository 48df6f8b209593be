// Module pages where the easy path used to post a wrong entry or show a wrong figure: a receipt
// that matches a recorded entry, a new loan's borrowing, an in-kind gift, a pay run's receipt
// marks and paying accounts, the mainland chart's paying account, the partnership return page and
// K-1 shares that do not total 100%. Pages are tried at 1280 and at 390 pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startApp, clearToasts, drawn, load } from './lib/harness.mjs';

const Y = new Date().getFullYear();
const SIZES = [[1280, 900], [390, 844]];

let app;
let server;
let page;
let w;
let H;
let call;

async function makeBook(name, type, country = 'US') {
  const id = await app.makeBook(name, type, country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}

before(async () => {
  app = await startApp();
  ({ server, page, w, H, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
}

async function sized([width, height]) {
  await page.setViewportSize({ width, height });
}

// Chooses an option of a list that may have become a search box.
async function choose(sel, value) {
  await page.$eval(sel, (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

const shown = (sel) => page.$eval(sel, (el) => !el.hidden && !el.closest('[hidden]'));
const options = (sel) => page.$$eval(sel + ' option', (os) => os.map((o) => o.value).filter(Boolean));

// Answers the next confirmation of the page and gives its text.
// A dialog that never comes fails the test instead of holding it forever.
function nextDialog(accept, limitMs = 30000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      page.off('dialog', answer);
      reject(new Error('no confirmation was asked within ' + limitMs + ' ms'));
    }, limitMs);
    const answer = async (d) => {
      clearTimeout(timer);
      const text = d.message();
      if (accept) await d.accept();
      else await d.dismiss();
      resolve(text);
    };
    page.once('dialog', answer);
  });
}

// A 1×1 PNG; the text after its end makes each copy a file of its own. A picture, not a PDF:
// Chromium may close a page's confirmation while its PDF viewer is still starting.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const pngNamed = (text) => Buffer.concat([PNG, Buffer.from(text)]);

test('a receipt that matches a recorded entry offers Link first and asks before posting it again', async () => {
  const b = await makeBook('Receipts', 'personal');
  const date = Y + '-03-14';
  for (const size of SIZES) {
    await sized(size);
    const entry = await call('POST', b.p('/entries'), { date, payee: 'Corner Market', memo: '', lines: [
      { account: b.acc['6100'].id, debit: '156.50' }, { account: b.acc['1000'].id, credit: '156.50' }] });
    const pic = pngNamed('groceries ' + size[0]);
    const up = await fetch(server.base + b.p('/blobs'), {
      method: 'POST', headers: { ...H(), 'Content-Type': 'application/octet-stream', 'X-Mime': 'image/png' }, body: pic,
    });
    const { blob } = await up.json();
    const stored = await call('PUT', b.p('/rec/receipt/new'), {
      blob, mime: 'image/png', size: pic.length, filename: 'market.png', sha: createHash('sha256').update(pic).digest('hex'),
    });
    await call('PUT', b.p('/rec/receipt/' + stored.id), { ...stored, vendor: 'Corner Market', date, total: '156.50',
      account: b.acc['6100'].id, pay_account: b.acc['1000'].id, status: 'review' });

    await open(b, '#/scan', '#view .toolbar h2');
    await page.click('#view button.opn');
    await page.waitForSelector('.modal form.rform');
    await w.idle();
    // Link is the primary action; Post is not.
    assert.equal(await page.textContent('.modal .actions .btn.primary'), 'Link', String(size));
    assert.equal(await page.$eval('.modal .actions .post', (b2) => b2.classList.contains('primary')), false);
    const before = (await call('GET', b.p('/entries?from=' + date + '&to=' + date))).length;
    // Posting asks first; declining posts nothing.
    const asked = nextDialog(false);
    await page.click('.modal .actions .post');
    assert.match(await asked, /^This looks already recorded \(1 transactions of the same amount\): post anyway\?$/);
    await w.idle();
    assert.equal((await call('GET', b.p('/entries?from=' + date + '&to=' + date))).length, before, 'nothing posted');
    // Linking is one click.
    await clearToasts(page);
    await page.click('.modal .actions .linkbest');
    await page.waitForSelector('.toast:text-is("Linked")');
    await w.idle();
    const r = (await call('GET', b.p('/rec/receipt'))).find((x) => x.id === stored.id);
    assert.equal(r.status, 'posted');
    assert.equal(r.entry, entry.id);
  }
  await sized(SIZES[0]);
});

test('a receipt without a matching entry still posts with Post as its primary action', async () => {
  const b = await makeBook('Receipts 2', 'personal');
  const pdf = Buffer.from('%PDF-1.4\n% hardware\n');
  const up = await fetch(server.base + b.p('/blobs'), {
    method: 'POST', headers: { ...H(), 'Content-Type': 'application/octet-stream', 'X-Mime': 'application/pdf' }, body: pdf,
  });
  const { blob } = await up.json();
  const stored = await call('PUT', b.p('/rec/receipt/new'), {
    blob, mime: 'application/pdf', size: pdf.length, filename: 'hw.pdf', sha: createHash('sha256').update(pdf).digest('hex'),
  });
  await call('PUT', b.p('/rec/receipt/' + stored.id), { ...stored, vendor: 'Hardware', date: Y + '-04-02', total: '12.00',
    account: b.acc['6100'].id, pay_account: b.acc['1000'].id, status: 'review' });
  await open(b, '#/scan', '#view table.receipts tr.click');
  await page.click('#view table.receipts tr.click');
  await page.waitForSelector('.modal form.rform');
  await w.idle();
  assert.equal(await page.textContent('.modal .actions .btn.primary'), 'Post');
  assert.equal(await page.locator('.modal .actions .linkbest').count(), 0);
  await clearToasts(page);
  await page.click('.modal .actions .post');
  await page.waitForSelector('.toast:text-is("Posted")');
  await w.idle();
  assert.equal((await call('GET', b.p('/rec/receipt')))[0].status, 'posted');
});

test('a new loan posts its borrowing, so the loans page and the balance sheet owe the same', async () => {
  w.allow(400);
  for (const size of SIZES) {
    await sized(size);
    const b = await makeBook('Car ' + size[0], 'personal');
    await open(b, '#/loans?year=' + Y, '#view .addloan');
    await page.click('#view .addloan');
    await page.waitForSelector('.modal form');
    await page.fill('.modal input[name=name]', 'RAV4');
    await page.selectOption('.modal select[name=kind]', 'auto');
    await page.fill('.modal input[name=principal]', '32000');
    await page.fill('.modal input[name=rate]', '7.9');
    await page.fill('.modal input[name=months]', '60');
    await page.fill('.modal input[name=first]', Y + '-02-10');
    await choose('.modal select[name=liability]', b.acc['2200'].id);
    await choose('.modal select[name=int_account]', b.acc['6300'].id);
    assert.equal(await shown('.modal label[data-k=borrow_to]'), true);
    // Neither an opening balance nor where the money went: the form says what to do and stores nothing.
    await page.click('.modal button[type=submit]');
    await page.waitForSelector('.modal .err:not([hidden])');
    assert.equal(await page.textContent('.modal .err'),
      'Choose where the borrowed money went (the borrowing is posted), or enter the balance when you started.');
    assert.deepEqual(await call('GET', b.p('/rec/loan')), []);
    // With an opening balance the borrowing fields go away.
    await page.fill('.modal input[name=opening]', '100');
    assert.equal(await shown('.modal label[data-k=borrow_to]'), false);
    await page.fill('.modal input[name=opening]', '');
    await choose('.modal select[name=borrow_to]', b.acc['1510'].id);
    await clearToasts(page);
    await page.click('.modal button[type=submit]');
    await page.waitForSelector('.toast:text-is("Saved")');
    await w.idle();
    const [loan] = await call('GET', b.p('/rec/loan'));
    assert.equal(loan.opening, null);
    assert.ok(loan.borrowed);
    await call('POST', b.p('/act/loan_pay'), { id: loan.id, date: Y + '-02-10', amount: '647.31', account: b.acc['1000'].id });
    await open(b, '#/loans?year=' + Y, '#view table.loans tr[data-i]');
    const cells = await page.$$eval('#view table.loans tr[data-i] td', (t) => t.map((c) => c.textContent));
    assert.equal(cells[2], '$31,563.36');
    assert.equal(await page.locator('#view .unbooked').count(), 0);
    // The balance sheet's row of the auto loan account.
    const sheet = await call('GET', b.p('/reports/balance?as_of=' + Y + '-12-31'));
    const rows = [];
    const walk = (v) => {
      if (Array.isArray(v)) v.forEach(walk);
      else if (v && typeof v === 'object') {
        if (v.code === '2200') rows.push(v);
        Object.values(v).forEach(walk);
      }
    };
    walk(sheet);
    assert.ok(rows.length && rows.every((r) => Math.abs(Number(r.amount)) === 3156336), JSON.stringify(rows));
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= size[0], 'the page is ' + wide + ' pixels wide');
  }
  await sized(SIZES[0]);
});

test('a loan saved before without its borrowing is marked and can post it from its form', async () => {
  const b = await makeBook('Old loan', 'personal');
  await call('PUT', b.p('/rec/loan/old'), { name: 'Mortgage', lender: 'Bank', kind: 'mortgage', principal: '200000', rate: 6,
    months: 360, first: Y + '-01-01', payment: '0', liability: b.acc['2100'].id, int_account: b.acc['5300'].id, active: true });
  await open(b, '#/loans?year=' + Y, '#view table.loans tr[data-i]');
  assert.equal(await page.locator('#view .unbooked').count(), 1);
  assert.equal(await page.locator('#view .unbookedwarn').count(), 1);
  await page.click('#view table.loans .lname');
  await page.waitForSelector('.modal label[data-k=borrow_to]');
  await choose('.modal select[name=borrow_to]', b.acc['1500'].id);
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await w.idle();
  await page.waitForSelector('#view table.loans tr[data-i]');
  assert.equal(await page.locator('#view .unbooked').count(), 0);
  const [loan] = await call('GET', b.p('/rec/loan'));
  const e = (await call('GET', b.p('/entries?from=' + (Y - 1) + '-12-01&to=' + (Y - 1) + '-12-31')))[0];
  assert.equal(e.id, loan.borrowed);
  assert.equal(e.date, (Y - 1) + '-12-01');
});

test('an in-kind gift starts with no account and offers expense and in-kind accounts only', async () => {
  const b = await makeBook('Food bank', 'nonprofit');
  await call('PUT', b.p('/rec/donor/ann'), { name: 'Ann Lee', kind: 'individual' });
  for (const size of SIZES) {
    await sized(size);
    await open(b, '#/donors?year=' + Y, '#view button.addgift');
    await page.click('#view button.addgift');
    await page.waitForSelector('.modal form');
    // A cash gift goes to the bank account.
    assert.equal(await page.inputValue('.modal select[name=account]'), b.acc['1000'].id);
    await page.selectOption('.modal select[name=method]', 'inkind');
    assert.equal(await shown('.modal label[data-k=account]'), false);
    assert.equal(await shown('.modal label[data-k=inkind_account]'), true);
    assert.equal(await page.inputValue('.modal select[name=inkind_account]'), '');
    const offered = await options('.modal select[name=inkind_account]');
    assert.ok(offered.includes(b.acc['5200'].id), 'supplies');
    assert.ok(offered.includes(b.acc['1500'].id), 'equipment');
    for (const code of ['1000', '1010', '1100']) assert.ok(!offered.includes(b.acc[code].id), code);
    await page.fill('.modal input[name=amount]', '80');
    await page.fill('.modal input[name=inkind_desc]', 'Canned food');
    // Required: the browser keeps the form until an account is chosen.
    await page.click('.modal button[type=submit]');
    assert.equal(await page.$eval('.modal label[data-k=inkind_account] input', (i) => i.validity.valid), false);
    assert.equal((await call('GET', b.p('/rec/gift'))).length, SIZES.indexOf(size));
    // The browser put the cursor in the list's search box; a choice is made after leaving it.
    await page.$eval('.modal label[data-k=inkind_account] input', (i) => i.blur());
    await choose('.modal select[name=inkind_account]', b.acc['5300'].id);
    await clearToasts(page);
    await page.click('.modal button[type=submit]');
    await page.waitForSelector('.toast:text-is("Saved")');
    await w.idle();
    const gifts = await call('GET', b.p('/rec/gift'));
    assert.equal(gifts.at(-1).account, b.acc['5300'].id);
    assert.equal(gifts.at(-1).method, 'inkind');
  }
  await sized(SIZES[0]);
});

test('a pay run is no purchase: no receipt mark, no receipt button, paid from money accounts only', async () => {
  const b = await makeBook('Bakery', 'sole_prop');
  const emp = await call('PUT', b.p('/rec/employee/new'), { name: 'Ann', state: 'FL', filing: 'single', pay_freq: 'biweekly',
    pay_type: 'salary', rate: '52000', active: true });
  const run = { date: Y + '-03-15', period_start: Y + '-03-01', period_end: Y + '-03-14', lines: [{ employee: emp.id, hours: 0, gross: '0' }] };
  const posted = await call('PUT', b.p('/rec/payrun/new'), run);
  await call('POST', b.p('/act/payrun_post'), { id: posted.id, account: b.acc['1000'].id });
  const draft = await call('PUT', b.p('/rec/payrun/new'), { ...run, date: Y + '-03-29' });
  await call('POST', b.p('/entries'), { date: Y + '-03-16', payee: 'Staples', memo: '', lines: [
    { account: b.acc['6080'].id, debit: '120.00' }, { account: b.acc['1000'].id, credit: '120.00' }] });
  for (const size of SIZES) {
    await sized(size);
    await open(b, '#/entries?from=' + Y + '-03-01&to=' + Y + '-03-31', '#view table.entries');
    const rows = await page.$$eval('#view table.entries tbody tr', (rs) => rs.map((r) => [r.textContent, r.classList.contains('noreceipt')]));
    const payroll = rows.find(([t]) => t.includes('Payroll'));
    const paper = rows.find(([t]) => t.includes('Staples'));
    assert.ok(payroll && paper, JSON.stringify(rows));
    assert.equal(payroll[1], false, 'a pay run needs no receipt');
    assert.equal(paper[1], true);
    // Its dialog offers no payment receipt for a helper or contractor.
    await page.click('#view table.entries tbody tr:has-text("Payroll")');
    await page.waitForSelector('.modal form');
    await w.idle();
    assert.equal(await page.locator('.modal #payrc').count(), 0);
    await page.keyboard.press('Escape');
    // The draft run pays from money accounts only.
    await open(b, '#/payroll?year=' + Y, '#view .runs tr.click');
    await page.click('#view .runs tr.click:has-text("' + draft.date + '")');
    await page.waitForSelector('.modal select[name=account]');
    const pay = await options('.modal select[name=account]');
    assert.ok(pay.includes(b.acc['1000'].id));
    for (const code of ['1100', '1200', '1500', '1590']) assert.ok(!pay.includes(b.acc[code].id), code);
    assert.equal(await page.inputValue('.modal select[name=account]'), b.acc['1000'].id);
    await page.keyboard.press('Escape');
  }
  await sized(SIZES[0]);
  const todo = await call('GET', b.p('/calc/todo'));
  assert.equal(todo.items.find((i) => i.kind === 'missing_receipts').count, 1);
});

test('the mainland business chart pays from its first money account by default', async () => {
  const b = await makeBook('上海小店', 'sole_prop', 'CN');
  // Two expenses of one amount a moment apart: the duplicate question is answered yes.
  const yes = (d) => d.accept();
  page.on('dialog', yes);
  for (const size of SIZES) {
    await sized(size);
    await open(b, '#/entries', '#view .toolbar .add');
    await page.click('#view .toolbar .add');
    await page.waitForSelector('.modal form.simple');
    assert.equal(await page.inputValue('.modal form.simple select[name=from]'), b.acc['1001'].id);
    await page.fill('.modal form.simple input[name=amount]', '35.00');
    await choose('.modal form.simple select[name=to]', Object.values(b.acc).find((a) => a.type === 'expense').id);
    await clearToasts(page);
    await page.click('.modal form.simple button[type=submit][value=save]');
    await page.waitForSelector('.toast');
    await w.idle();
    assert.equal(await page.locator('.modal form.simple').count(), 0, 'saved and closed');
  }
  page.off('dialog', yes);
  await sized(SIZES[0]);
  const list = await call('GET', b.p('/entries'));
  assert.equal(list.length, 2);
  assert.ok(list.every((e) => e.lines.some((l) => l.account === b.acc['1001'].id && l.credit === 3500)), JSON.stringify(list));
});

test('the LLC partnership return page is named and worded for a partnership in every language', async () => {
  const b = await makeBook('Partners', 'mmllc');
  const want = {
    en: ['Form 1065 · Partnership return', /partnership pays neither income tax nor self-employment tax/],
    'zh-Hans': ['Form 1065 · 合伙企业报税', /合伙企业本身不交所得税和自雇税/],
    'zh-Hant': ['Form 1065 · 合夥企業報稅', /合夥企業本身不交所得稅和自僱稅/],
    bi: ['Form 1065 · 合伙企业报税 / Form 1065 · Partnership return', /合伙企业本身不交所得税和自雇税.* \/ A partnership pays/],
  };
  for (const [lang, [label, words]] of Object.entries(want)) {
    await call('PUT', '/api/settings', { lang });
    for (const size of SIZES) {
      await sized(size);
      await open(b, '#/schedc?year=' + Y, '#view .sclines');
      assert.equal(await page.textContent('#sideNav a[data-page=schedc]'), label, lang);
      assert.equal(await page.textContent('#view h2'), 'Form 1065 · ' + Y);
      assert.match(await page.textContent('#view .partnership'), words, lang);
      assert.equal(await page.locator('#view .sehalf').count(), 0, lang);
      const text = await page.textContent('#view');
      for (const bad of ['SE tax', 'Schedule C', 'Schedule 1']) assert.ok(!text.includes(bad), lang + ': ' + bad);
      assert.match(await page.textContent('#view .sclines tr.total td'), /^23 /);
    }
  }
  await call('PUT', '/api/settings', { lang: 'en' });
  // A sole proprietor's page keeps its Schedule C name.
  const sp = await makeBook('Solo', 'sole_prop');
  await open(sp, '#/schedc?year=' + Y, '#view .sclines');
  assert.equal(await page.textContent('#sideNav a[data-page=schedc]'), 'Schedule C · SE tax');
  assert.equal(await page.locator('#view .sehalf').count(), 1);
  await sized(SIZES[0]);
});

test('K-1 drafts show the share used beside the stored one when shares miss 100%', async () => {
  const b = await makeBook('Two partners', 'mmllc');
  await call('POST', b.p('/act/member_save'), { id: '', name: 'Ann', tin_last4: '', pct: 60, note: '' });
  await call('POST', b.p('/act/member_save'), { id: '', name: 'Bob', tin_last4: '', pct: 30, note: '' });
  for (const size of SIZES) {
    await sized(size);
    await open(b, '#/members?year=' + Y, '#view .k1');
    const names = await page.$$eval('#view .k1 tbody tr td:first-child', (tds) => tds.map((t) => t.textContent));
    assert.deepEqual(names, ['Ann (60% set, 66.67% used)', 'Bob (30% set, 33.33% used)']);
    assert.match(await page.textContent('#view .memwarn'), /total 90%/);
    assert.equal(await page.locator('#view .k1 .usedpct').count(), 1);
  }
  await sized(SIZES[0]);
});

test('no console error and no policy violation on these pages', () => {
  assert.deepEqual(w.problems, []);
});
