// Refusals that say what to fix, checks the page makes before it sends anything, and the
// statement import: a rate written in words is named at its field; a trade, a stock gift and an
// in-kind gift say what they lack; an unreadable statement points to the column mapping; posting
// without a category, the mileage posting without an account, an income plan with words for an
// amount and deleting a folder that holds papers are stopped in the page; a second click on Send
// sends once; the import asks the account first (chosen already when there is one), a Chinese
// wallet is the chart's wallet account, and a statement in another currency says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, load, focusOn, signedIn } from './lib/harness.mjs';

const Y = new Date().getFullYear();

let app;
let server;
let page;
let w;
let call;
let cookie;
// Requests the page sent other than GET.
const sent = [];
const writes = (re) => sent.filter((s) => re.test(s.url));

async function makeBook(name, type = 'personal', country = 'US') {
  const id = await app.makeBook(name, type, country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}

async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
  sent.length = 0;
}
const setLang = (lang) => call('PUT', '/api/settings', { lang });

async function upload(b, text, mime = 'text/csv') {
  const r = await fetch(server.base + b.p('/blobs'), {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': mime, ...signedIn(cookie) }, body: text,
  });
  return r.json();
}

// The message shown at a field, and whether that field has the cursor.
const fieldNote = (sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  const host = el.closest('.ss') || el;
  const note = host.nextElementSibling;
  return {
    text: note?.classList.contains('ferr') ? note.textContent : '',
    invalid: el.getAttribute('aria-invalid'),
    focus: document.activeElement === el || document.activeElement === host.querySelector('input'),
  };
}, sel);

before(async () => {
  app = await startApp({ lang: 'en' });
  ({ server, page, w, call, cookie } = app);
  page.on('request', (r) => {
    if (r.method() !== 'GET' && r.url().includes('/api/')) sent.push({ url: r.url(), body: r.postData() || '' });
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

test('a loan rate written in words is named at its field and nothing is sent', async () => {
  await setLang('en');
  const b = await makeBook('Loans');
  await open(b, '#/loans', '#view .addloan');
  await page.click('#view .addloan');
  await page.waitForSelector('.modal input[name=rate]');
  await page.fill('.modal input[name=name]', 'Car');
  await page.fill('.modal input[name=principal]', '32000');
  await page.fill('.modal input[name=rate]', 'six');
  await page.fill('.modal input[name=months]', '60');
  await page.evaluate(() => {
    for (const s of document.querySelectorAll('.modal select[name=liability], .modal select[name=int_account]')) {
      s.value = [...s.options].find((o) => o.value).value;
    }
  });
  await page.click('.modal button[type=submit]');
  const note = await fieldNote('.modal input[name=rate]');
  assert.equal(note.text, '“Annual rate %” takes a number, such as 6.5');
  assert.equal(note.invalid, 'true');
  assert.equal(note.focus, true);
  assert.deepEqual(writes(/\/rec\/loan\//), []);
  await page.keyboard.press('Escape');
});

test('refusals say what the trade, the stock gift and the in-kind gift lack', async () => {
  await setLang('en');
  const b = await makeBook('Stocks', 'personal');
  await call('PUT', b.p('/rec/invacct/a1'), { name: 'Fidelity', broker: 'F' });
  const np = await makeBook('Food bank', 'nonprofit');
  await call('POST', np.p('/act/np_setup'), {});
  const donor = await call('PUT', np.p('/rec/donor/new'), { name: 'Ann' });
  await open(b, '#/home', '#view');
  const msgs = await page.evaluate(async ([bid, nid, donorId, y]) => {
    const { api } = await import('/core/util.js');
    const tryIt = async (path, opts) => {
      try {
        await api(path, opts);
        return 'accepted';
      } catch (e) {
        return e.message;
      }
    };
    return {
      trade: await tryIt('/api/books/' + bid + '/rec/trade/t1', { method: 'PUT', body: { account: 'a1', date: y + '-01-02', action: 'buy', symbol: 'ABC', qty: 0, amount: '1' } }),
      stock: await tryIt('/api/books/' + bid + '/rec/dafgift/g1', { method: 'PUT', body: { date: y + '-03-01', type: 'stock', symbol: 'ABC', qty: 2, fmv: '0' } }),
      inkind: await tryIt('/api/books/' + nid + '/act/gift_save', { method: 'POST', body: { donor: donorId, date: y + '-03-01', amount: '0', method: 'inkind', inkind_desc: 'Desks', account: '' } }),
    };
  }, [b.id, np.id, donor.id, Y]);
  assert.equal(msgs.trade, 'The trade is incomplete: enter the number of shares (above 0)');
  assert.equal(msgs.stock, 'The stock gift is incomplete: enter the market value on the day of the gift (above 0)');
  assert.equal(msgs.inkind, 'An in-kind gift needs a description and a value');
});

test('an unreadable statement points to mapping the columns; the account is asked before the upload', async () => {
  await setLang('en');
  const b = await makeBook('Import');
  await open(b, '#/bank', '#view .imp');
  // Two money accounts (the chart's checking and a new one): none is chosen for the user.
  await call('POST', b.p('/act/money_account_add'), { kind: 'bank', name: 'Savings', last4: '', opening: '0', date: Y + '-01-01' });
  await open(b, '#/bank', '#view .imp');
  await page.click('#view .imp');
  await page.waitForSelector('.modal form.bankimp');
  const accounts = await page.$$eval('.modal select[name=account] option', (os) => os.filter((o) => o.value).length);
  assert.ok(accounts > 1, accounts + ' accounts');
  {
    assert.equal(await page.inputValue('.modal select[name=account]'), '');
    await page.setInputFiles('.modal input[name=file]', { name: 'x.csv', mimeType: 'text/csv', buffer: Buffer.from('a,b\n1,2\n') });
    await page.click('.modal form.bankimp button[type=submit]');
    const note = await fieldNote('.modal select[name=account]');
    assert.match(note.text, /^Choose the account this statement belongs to first/);
    assert.deepEqual(writes(/\/blobs$/), [], 'nothing uploaded before the account is known');
    await page.selectOption('.modal select[name=account]', { index: 1 });
  }
  w.allow(400);
  await page.setInputFiles('.modal input[name=file]', { name: 'notes.csv', mimeType: 'text/csv', buffer: Buffer.from('hello,world\nnothing,here\n') });
  await page.click('.modal form.bankimp button[type=submit]');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.match(await page.textContent('.modal .err'), /tick “This is my own sheet; I map the columns myself”/);
  await focusOn(page, '.modal input[name=mine]');
  await page.keyboard.press('Escape');
});

test('a book with one money account has it chosen; a statement in another currency says so', async () => {
  await setLang('en');
  const b = await makeBook('One account', 'sole_prop');
  // One money account left: the others of the chart are switched off.
  for (const a of (await call('GET', b.p('/calc/bank_accounts'))).accounts.slice(1)) {
    await call('POST', b.p('/act/money_account_manage'), { id: a.id, op: 'deactivate', name: '' });
  }
  const accts = (await call('GET', b.p('/calc/bank_accounts'))).accounts;
  assert.equal(accts.length, 1);
  await open(b, '#/bank', '#view .imp');
  await page.click('#view .imp');
  await page.waitForSelector('.modal form.bankimp');
  assert.equal(await page.inputValue('.modal select[name=account]'), accts[0].id);
  const ofx = 'OFXHEADER:100\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>CAD<BANKTRANLIST>' +
    '<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>' + Y + '0305<TRNAMT>-3.50<FITID>1<NAME>Tim Hortons</STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n';
  await page.setInputFiles('.modal input[name=file]', { name: 'march.ofx', mimeType: 'application/octet-stream', buffer: Buffer.from(ofx) });
  await page.click('.modal form.bankimp button[type=submit]');
  await page.waitForSelector('.modal .pvsum');
  assert.equal(await page.textContent('.modal .curwarn'),
    'This statement is in CAD and the book keeps USD: the amounts are imported as they are, without conversion.');
  await page.keyboard.press('Escape');
});

test('a Chinese wallet is added as a wallet and uses the chart’s 1020', async () => {
  await setLang('zh-Hans');
  const b = await makeBook('钱包', 'personal', 'CN');
  const before = (await call('GET', '/api/books/' + b.id)).accounts.length;
  await open(b, '#/bank', '#view .addacct');
  await page.click('#view .addacct');
  await page.waitForSelector('.modal form.newacct');
  assert.equal(await page.inputValue('.modal select[name=kind]'), 'alipay');
  assert.match(await page.textContent('.modal .walletnote'), /1020 支付宝余额/);
  await page.click('.modal form.newacct button[type=submit]');
  await page.waitForSelector('.toast:text-is("已添加")');
  await w.idle();
  assert.equal((await call('GET', '/api/books/' + b.id)).accounts.length, before, 'no second account');
  assert.equal(await page.getAttribute('#view .acard.on', 'data-id'), b.acc['1020'].id);
  await setLang('en');
});

test('posting without a category and the mileage posting without an account are stopped in the page', async () => {
  await setLang('zh-Hans');
  const b = await makeBook('分类', 'sole_prop');
  const acct = (await call('GET', b.p('/calc/bank_accounts'))).accounts[0].id;
  const up = await upload(b, 'Date,Description,Amount\n03/05/' + Y + ',MYSTERY SHOP,-12.00\n');
  await call('POST', b.p('/act/bank_import'), { account: acct, blob: up.blob, filename: 'm.csv', mime: 'text/csv', ai_text: '', use_ai: false, flip: false, dry_run: false });
  await open(b, '#/bank', '#view table.review tbody tr');
  await page.evaluate(() => {
    document.querySelector('#view table.review .catpick').dataset.value = '';
  });
  await page.click('#view table.review button.post');
  const note = await fieldNote('#view table.review select.cat');
  assert.match(note.text, /^请先选择类别再入账/);
  assert.deepEqual(writes(/\/act\/bank_post$/), []);

  await setLang('en');
  await call('PUT', b.p('/rec/trip/t1'), { date: Y + '-04-01', purpose: 'business', miles: 100, from: 'Shop', to: 'Client' });
  await open(b, '#/mileage?year=' + Y, '#view .btn.post');
  await page.evaluate(() => { document.querySelector('#view select[name=credit]').value = ''; });
  await page.click('#view .btn.post');
  const m = await fieldNote('#view select[name=credit]');
  assert.equal(m.text, 'Choose the credit account (usually owner contributions)');
  assert.deepEqual(writes(/\/act\/mile_post$/), []);
});

test('an income plan with words for an amount is named at its box; nothing is saved', async () => {
  await setLang('en');
  const b = await makeBook('Plan');
  await open(b, '#/outlook?year=' + Y, '#view .card.job input[name=gross]');
  await page.fill('#view .card.job input[name=gross]', 'abc');
  await page.click('#view form.planform button.save');
  const note = await fieldNote('#view .card.job input[name=gross]');
  assert.match(note.text, /^Monthly gross: Invalid amount/);
  assert.deepEqual(writes(/\/rec\/incomeplan\//), []);
});

test('a folder that holds papers is not deleted; the page says what to do first', async () => {
  await setLang('en');
  const b = await makeBook('Papers');
  await open(b, '#/documents', '#view tr.sub');
  const folder = (await call('GET', b.p('/rec/folder')))[0];
  const up = await upload(b, '%PDF-1.4\n%%EOF\n', 'application/pdf');
  await call('PUT', b.p('/rec/doc/new'), { title: 'Passport', folder: folder.id, category: folder.cat || 'other', blob: up.blob, mime: 'application/pdf', filename: 'p.pdf' });
  await open(b, '#/documents', '#view tr.sub');
  await page.click('#view tr.sub[data-f="' + folder.id + '"]');
  await page.waitForSelector('#view .editf');
  await w.idle();
  sent.length = 0;
  await page.click('#view .editf');
  await page.waitForSelector('.modal .del');
  let asked = false;
  page.once('dialog', (d) => { asked = true; d.dismiss(); });
  await page.click('.modal .del');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.match(await page.textContent('.modal .err'), /^The folder still holds 1 documents or folders: move or delete them first/);
  assert.equal(asked, false);
  assert.deepEqual(writes(/\/rec\/folder\//), []);
  await page.keyboard.press('Escape');
});

test('a second click on Send sends the invoice once', async () => {
  await setLang('zh-Hans');
  const b = await makeBook('发票', 'sole_prop');
  const cust = await call('PUT', b.p('/rec/customer/new'), { name: 'Party Co', terms_days: 30 });
  await call('PUT', b.p('/rec/invoice/new'), { customer: cust.id, date: Y + '-02-01', due: '', tax_rate: 0, notes: '', number: '', lines: [{ desc: 'Lights', qty: 1, price: '100.00', account: '' }] });
  await open(b, '#/invoices', '#view .invlist tr.click');
  await page.click('#view .invlist tr.click');
  await page.waitForSelector('.modal .sendinv');
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/act/invoice_send', async (route) => {
    await held;
    await route.continue();
  });
  try {
    await page.click('.modal .sendinv');
    // The second press lands on the button the first one disabled while its request is held.
    await page.click('.modal .sendinv', { force: true });
    release();
    await page.waitForSelector('.toast:text-is("已完成")');
  } finally {
    release();
    await page.unroute('**/act/invoice_send');
  }
  // Every request the presses made has been seen once none is left open.
  await w.idle();
  assert.equal(writes(/\/act\/invoice_send$/).length, 1);
  await clearToasts(page);
  await setLang('en');
});
