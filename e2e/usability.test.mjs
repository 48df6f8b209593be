// The module pages in a user's hands: the statement review and the deductions worksheet at a
// phone's width (390 px) keep usable inputs; fixed-asset and ledger rows are reached with Tab and
// open with Enter; a dialog with nothing to fill in takes the focus to its close button; the skip
// link leads past the menu; the pay-run table stays inside its dialog at 1280 px in Chinese and
// both languages; a printed invoice is a document for the customer in the customer's language;
// the tax-document dialog shows the picture beside its boxes and a progress line while it reads.
// Screenshots of the 390 px review list, the pay-run dialog and the printed invoice are kept under
// e2e/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, load, signedIn, shownHash } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const Y = new Date().getFullYear();
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 860 };

let app;
let server;
let page;
let w;
let call;
let cookie;

async function makeBook(name, type = 'personal', country = 'US') {
  const id = await app.makeBook(name, type, country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}

async function setLang(lang) {
  await call('PUT', '/api/settings', { lang });
}

// A fresh load of a page of the book, waiting for sel and for every request to be answered.
async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
}

async function upload(b, bytes, mime) {
  const r = await fetch(server.base + b.p('/blobs'), {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': mime, ...signedIn(cookie) }, body: bytes,
  });
  const up = await r.json();
  if (!r.ok) throw new Error('upload: ' + JSON.stringify(up));
  return up;
}

async function shot(name, opts = {}) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await clearToasts(page);
  await page.screenshot({ path: join(ARTIFACTS, name), ...opts });
}

const focused = () => page.evaluate(() => {
  const a = document.activeElement;
  return { inDialog: !!a?.closest('.modal'), x: !!a?.classList.contains('x'), tag: a?.tagName, name: a?.name || '', cls: a?.className || '' };
});

before(async () => {
  app = await startApp({ lang: 'zh-Hans' });
  ({ server, page, w, call, cookie } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

test('at 390 px the review list keeps its category box and buttons usable and inside the window', async () => {
  await setLang('zh-Hans');
  const b = await makeBook('手机上的账');
  await call('POST', b.p('/act/money_account_add'), { kind: 'bank', name: 'Checking', last4: '', opening: '0', date: Y + '-01-01' });
  const acct = (await call('GET', b.p('/calc/bank_accounts'))).accounts[0].id;
  const csv = 'Date,Description,Amount\n03/05/' + Y + ',WHOLE FOODS MARKET #123 SAN FRANCISCO CA,-84.20\n' +
    '03/06/' + Y + ',PAYROLL ACME CORP DIRECT DEPOSIT,2500.00\n03/07/' + Y + ',SHELL OIL 5742,-41.00\n';
  const up = await upload(b, csv, 'text/csv');
  await call('POST', b.p('/act/bank_import'), { account: acct, blob: up.blob, filename: 'march.csv', mime: 'text/csv', ai_text: '', use_ai: false, flip: false, dry_run: false });
  await page.setViewportSize(PHONE);
  try {
    await open(b, '#/bank', '#view table.review tbody tr');
    const rows = await page.$$eval('#view table.review tbody tr', (trs) => trs.map((tr) => {
      const box = tr.querySelector('td.sug .ss input') || tr.querySelector('td.sug .catpick') || tr.querySelector('td.sug select');
      const r = box.getBoundingClientRect();
      const btns = [...tr.querySelectorAll('button.post, button.excl')].map((x) => x.getBoundingClientRect());
      return { box: Math.round(r.width), left: r.left, right: r.right, btns: btns.map((x) => [Math.round(x.left), Math.round(x.right), Math.round(x.width)]) };
    }));
    const W = await page.evaluate(() => document.documentElement.clientWidth);
    assert.equal(rows.length, 3);
    for (const r of rows) {
      assert.ok(r.box >= 200, 'the category box is ' + r.box + ' px wide');
      assert.ok(r.left >= 0 && r.right <= W, 'the category box stays in the window: ' + r.left + '..' + r.right);
      assert.equal(r.btns.length, 2);
      for (const [l, rt, wd] of r.btns) {
        assert.ok(l >= 0 && rt <= W, 'a button sticks out: ' + l + '..' + rt);
        assert.ok(wd >= 80, 'a button is ' + wd + ' px wide');
      }
    }
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth), true);
    await shot('review-list-390.png', { fullPage: true });
    assert.deepEqual(w.problems, []);
  } finally {
    await page.setViewportSize(DESKTOP);
  }
});

test('at 390 px the deductions worksheet keeps its 手动填写 boxes wide enough to type in', async () => {
  await setLang('zh-Hans');
  const b = await makeBook('抵扣');
  await page.setViewportSize(PHONE);
  try {
    await open(b, '#/deductions?year=' + Y, '#view input[name=item]');
    const boxes = await page.$$eval('#view input[name=item]', (els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return [Math.round(r.width), r.left, r.right];
    }));
    assert.ok(boxes.length >= 30, boxes.length + ' boxes');
    const W = await page.evaluate(() => document.documentElement.clientWidth);
    for (const [width, l, r] of boxes) {
      assert.ok(width >= 120, 'a box is ' + width + ' px wide');
      assert.ok(l >= 0 && r <= W, 'a box sticks out: ' + l + '..' + r);
    }
    // Each box says what it is: its heading goes with it when the rows stack.
    const label = await page.$eval('#view tr.item td[data-h] input[name=item]', (i) => getComputedStyle(i.closest('td'), '::before').content);
    assert.equal(label, '"手动填写"');
    assert.deepEqual(w.problems, []);
  } finally {
    await page.setViewportSize(DESKTOP);
  }
});

test('fixed-asset rows and ledger rows are reached with Tab and open with Enter', async () => {
  await setLang('en');
  const b = await makeBook('Keys', 'sole_prop');
  await call('PUT', b.p('/rec/fixedasset/new'), { name: 'Laptop', cat: 'computer_5', placed: Y + '-02-01', cost: '1800.00', bus_pct: 100 });
  await open(b, '#/depreciation?year=' + Y, '#view table.assets tr.click');
  assert.equal(await page.getAttribute('#view table.assets tr.click', 'tabindex'), '0');
  await page.focus('#view .yearpick select, #view select');
  let reached = false;
  for (let i = 0; i < 12 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => document.activeElement.matches('table.assets tr.click'));
  }
  assert.ok(reached, 'Tab reaches the asset row');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal input[name=name]');
  assert.equal(await page.inputValue('.modal input[name=name]'), 'Laptop');
  await page.keyboard.press('Escape');

  const e = await call('POST', b.p('/entries'), {
    date: Y + '-03-04', payee: 'Office Depot', memo: '', lines: [{ account: Object.values(b.acc).find((a) => a.type === 'expense').id, debit: '45.00' },
      { account: b.acc['1000'].id, credit: '45.00' }],
  });
  await open(b, '#/reports/ledger:' + b.acc['1000'].id + '?year=' + Y + '&from=' + Y + '-01-01&to=' + Y + '-12-31', '#view table.ledger tr.click');
  const row = '#view table.ledger tr.click';
  assert.equal(await page.getAttribute(row, 'tabindex'), '0');
  await page.focus(row);
  await page.keyboard.press('Enter');
  await page.waitForFunction((id) => location.hash.includes('open=' + id), e.id);
  await page.waitForSelector('.modal form');
  assert.deepEqual(w.problems, []);
});

test('a dialog with nothing to fill in takes the focus to its close button; the skip link passes the menu', async () => {
  await setLang('en');
  const b = await makeBook('Paid', 'sole_prop');
  const cust = await call('PUT', b.p('/rec/customer/new'), { name: 'Party Co', terms_days: 30 });
  const iv = await call('PUT', b.p('/rec/invoice/new'), { customer: cust.id, date: Y + '-02-01', due: '', tax_rate: 0, notes: '', number: '', lines: [{ desc: 'Setup', qty: 1, price: '100.00', account: '' }] });
  await call('POST', b.p('/act/invoice_send'), { id: iv.id });
  await call('POST', b.p('/act/invoice_pay'), { id: iv.id, date: Y + '-02-10', amount: '100.00', account: b.acc['1000'].id });
  await open(b, '#/invoices', '#view .invlist tr.click');
  await page.focus('#view .invlist tr.click');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal fieldset[disabled]');
  await page.waitForFunction(() => document.activeElement?.closest('.modal'));
  const f = await focused();
  assert.equal(f.inDialog, true);
  assert.ok(f.x || (f.tag === 'SELECT' && f.name === 'plang'), 'the focus is on the close button or a field that can be used: ' + JSON.stringify(f));
  await page.keyboard.press('Escape');

  // A dialog whose every field is disabled: the close button.
  await page.evaluate(async () => {
    const { openModal } = await import('/core/util.js');
    openModal('<h3>Posted</h3><form><fieldset disabled><input name="a"><select name="b"><option>x</option></select></fieldset>' +
      '<textarea name="c" readonly></textarea></form>');
  });
  await page.waitForFunction(() => document.activeElement?.closest('.modal'));
  assert.equal((await focused()).x, true);
  await page.keyboard.press('Escape');

  // The first Tab stop is the skip link; Enter on it and the next Tab is on the page, not the menu.
  await open(b, '#/invoices', '#view .newinv');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  assert.equal(await page.textContent('a.skip'), 'Skip to content');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#view')), true);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('newinv')), true);
  assert.equal(await shownHash(page), '#/invoices');
  assert.deepEqual(w.problems, []);
});

test('the pay-run table stays inside its dialog at 1280 px in Chinese and in both languages', async () => {
  const b = await makeBook('Crew', 'sole_prop');
  await call('PUT', b.p('/rec/employee/new'), {
    name: 'Maria Fernanda Gonzalez', state: 'NY', pay_type: 'salary', rate: '96000', pay_freq: 'biweekly', filing: 'single', active: true,
  });
  const emp = (await call('GET', b.p('/rec/employee')))[0];
  await call('PUT', b.p('/rec/payrun/new'), { date: Y + '-05-16', period_start: Y + '-05-01', period_end: Y + '-05-14', lines: [{ employee: emp.id, hours: 0, gross: '0' }] });
  await page.setViewportSize(DESKTOP);
  for (const lang of ['zh-Hans', 'bi']) {
    await setLang(lang);
    await open(b, '#/payroll?year=' + Y, '#view .runs tr.click');
    await page.click('#view .runs tr.click');
    await page.waitForSelector('.modal table.preview tbody td.num');
    const box = await page.evaluate(() => {
      const m = document.querySelector('.modal').getBoundingClientRect();
      const cells = [...document.querySelectorAll('.modal table.preview th, .modal table.preview td')].map((c) => c.getBoundingClientRect());
      return { m: [m.left, m.right], right: Math.max(...cells.map((c) => c.right)), left: Math.min(...cells.map((c) => c.left)) };
    });
    assert.ok(box.left >= box.m[0] && box.right <= box.m[1], lang + ': the table ' + box.left + '..' + box.right + ' leaves the dialog ' + box.m.join('..'));
    // The W-2 and pay-run headings are words of the language, not payroll shorthand.
    const heads = await page.$$eval('.modal table.preview th', (ths) => ths.map((t) => t.textContent));
    assert.ok(heads.includes(lang === 'bi' ? '社安税 / SS' : '社安税'), heads.join(','));
    await shot('payrun-dialog-' + lang + '-1280.png');
    await page.keyboard.press('Escape');
  }
  await setLang('zh-Hans');
  await open(b, '#/payroll?year=' + Y, '#view table.w2');
  assert.deepEqual(await page.$$eval('#view table.w2 th', (ths) => ths.map((t) => t.textContent).slice(2, 6)), ['1 工资', '2 联邦预扣税', '3 社安工资', '4 社安税']);
  assert.deepEqual(w.problems, []);
});

test('a printed invoice is a document for the customer, in the customer’s language', async () => {
  await setLang('zh-Hans');
  const b = await makeBook('Bright Lights LLC', 'smllc');
  await call('PUT', b.p('/rec/bizsettings/main'), { owner: 'Ann Lee', address: '12 Main St\nSpringfield, IL 62701' });
  const cust = await call('PUT', b.p('/rec/customer/new'), { name: 'Party Co', email: 'ap@party.example', terms_days: 15, address: '400 Oak Ave, Portland, OR 97201' });
  const iv = await call('PUT', b.p('/rec/invoice/new'), {
    customer: cust.id, date: Y + '-02-01', due: '', tax_rate: 8.5, notes: 'Thank you for the event.', number: '',
    lines: [{ desc: 'Stage lighting, 2 days', qty: 2, price: '450.00', account: '' }, { desc: 'Setup crew', qty: 3, price: '75.50', account: '' }],
  });
  await call('POST', b.p('/act/invoice_send'), { id: iv.id });
  await open(b, '#/invoices', '#view .invlist tr.click');
  await page.click('#view .invlist tr.click');
  await page.waitForSelector('.modal .printinv');
  assert.equal(await page.inputValue('.modal select[name=plang]'), 'en', 'an English-named customer reads English');
  await page.evaluate(() => { window.print = () => { window.printed = (window.printed || 0) + 1; }; });
  await page.click('.modal .printinv');
  await page.waitForFunction(() => window.printed === 1);
  const doc = await page.$eval('article.printdoc', (a) => a.innerText);
  // Seller and customer with addresses, number, dates and terms, lines and totals; no form parts.
  for (const want of ['Invoice', 'Bright Lights LLC', 'Ann Lee', '12 Main St, Springfield, IL 62701', 'Bill to', 'Party Co',
    '400 Oak Ave, Portland, OR 97201', 'ap@party.example', 'Invoice no.', iv.number, 'Due date', 'Net 15 days',
    'Stage lighting, 2 days', '$900.00', 'Setup crew', '$226.50', 'Subtotal', '$1,126.50', 'Sales tax (8.5%)', '$95.75',
    'Total', '$1,222.25', 'Balance due', 'Thank you for the event.']) {
    assert.ok(doc.includes(want), 'the invoice lacks ' + want + ':\n' + doc);
  }
  assert.doesNotMatch(doc, /\p{Script=Han}/u, 'no Chinese on an English invoice');
  assert.equal(await page.locator('article.printdoc input, article.printdoc button, article.printdoc select').count(), 0);
  // On paper only the document shows: the page and the dialog are hidden.
  await page.emulateMedia({ media: 'print' });
  try {
    assert.equal(await page.isVisible('article.printdoc'), true);
    assert.equal(await page.isVisible('.modal'), false);
    assert.equal(await page.isVisible('#view'), false);
    await shot('invoice-printed.png', { fullPage: true });
  } finally {
    await page.emulateMedia({ media: 'screen' });
  }
  assert.equal(await page.isVisible('article.printdoc'), false, 'nothing of it shows on the screen');

  // A customer who writes in Chinese gets the invoice in Chinese.
  await page.keyboard.press('Escape');
  const cn = await call('PUT', b.p('/rec/customer/new'), { name: '华美灯光', terms_days: 30, address: '上海市南京路 100 号' });
  await call('PUT', b.p('/rec/invoice/new'), { customer: cn.id, date: Y + '-03-01', due: '', tax_rate: 0, notes: '', number: '', lines: [{ desc: '灯光', qty: 1, price: '100.00', account: '' }] });
  await open(b, '#/invoices', '#view .invlist tr.click');
  await page.click('#view .invlist tr.click:has-text("华美灯光")');
  await page.waitForSelector('.modal .printinv');
  assert.equal(await page.inputValue('.modal select[name=plang]'), 'zh-Hans');
  await page.evaluate(() => { window.print = () => {}; });
  await page.click('.modal .printinv');
  await page.waitForSelector('article.printdoc[lang=zh-Hans]', { state: 'attached' });
  const zh = await page.$eval('article.printdoc', (a) => a.textContent);
  for (const want of ['发票', '客户', '华美灯光', '上海市南京路 100 号', '付款到期日', '应付余额']) assert.ok(zh.includes(want), want);
  assert.deepEqual(w.problems, []);
});

test('the tax-document dialog shows the picture beside its boxes and says it is reading', async () => {
  await setLang('en');
  const b = await makeBook('Docs');
  // A tall picture, as a phone photo of a W-2 is.
  const png = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 600;
    c.height = 1600;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, 600, 1600);
    g.fillStyle = '#000';
    g.font = '40px sans-serif';
    g.fillText('Wages 78000.00', 40, 200);
    return c.toDataURL('image/png').split(',')[1];
  });
  const up = await upload(b, Buffer.from(png, 'base64'), 'image/png');
  await call('PUT', b.p('/rec/taxdoc/new'), { year: Y, form: 'w2', status: 'draft', blob: up.blob, mime: 'image/png', filename: 'w2.png', fields: {} });
  // Recognition is held until the test lets it go, as a slow machine would hold it.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/act/taxdoc_extract', async (route) => {
    await held;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ doc: { year: Y, form: 'w2', status: 'draft', blob: up.blob, mime: 'image/png', filename: 'w2.png', fields: { box1: '78000.00' } } }) });
  });
  try {
    await page.setViewportSize(DESKTOP);
    await open(b, '#/taxdocs?year=' + Y, '#view table.docs tr.click');
    await page.click('#view table.docs tr.click');
    await page.waitForSelector('.modal .docprev');
    await page.waitForFunction(() => document.querySelector('.modal .docprev').complete);
    const lay = await page.evaluate(() => {
      const pic = document.querySelector('.modal .docside').getBoundingClientRect();
      const box = document.querySelector('.modal input[data-box=box1]').getBoundingClientRect();
      return { picRight: pic.right, boxLeft: box.left, boxTop: box.top, inView: box.bottom <= window.innerHeight };
    });
    assert.ok(lay.boxLeft >= lay.picRight, 'the boxes sit beside the picture');
    assert.equal(lay.inView, true, 'the first box shows without scrolling past the picture');
    // Local recognition where the machine has it, else the pasted reply: the same line either way.
    if (await page.locator('.modal .btn.ocr').count()) {
      await page.click('.modal .btn.ocr');
    } else {
      await page.click('.modal .btn.gemini');
      await page.fill('.modal .aireply', '{"box1": 78000}');
      await page.click('.modal .aiapply');
    }
    await page.waitForSelector('.modal .ocrbusy:not([hidden])');
    assert.match(await page.textContent('.modal .ocrbusy'), /Reading the (numbers|reply)/);
    assert.equal(await page.getAttribute('.modal .ocrbusy', 'role'), 'status');
    // It counts the seconds while it waits.
    await page.waitForFunction(() => /\d+ s$/.test(document.querySelector('.modal .ocrbusy').textContent));
    release();
    await page.waitForFunction(() => document.querySelector('.modal input[data-box=box1]')?.value === '78000.00');
    assert.equal(await page.locator('.modal .ocrbusy:not([hidden])').count(), 0);
  } finally {
    release();
    await page.unroute('**/act/taxdoc_extract');
  }
  await page.keyboard.press('Escape');
  assert.deepEqual(w.problems, []);
});
