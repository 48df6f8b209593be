// Dialogs by keyboard and for screen readers (focus on the first field, Tab kept inside, focus
// back to the opener also when a save draws the page again, the receipt buttons reached by Tab,
// names, tabs, alerts), a click beside a dialog with typed input that asks first, what the
// transaction dialog's tabs keep of each other, and the messages of the transaction dialog: amounts
// refused at the amount in the app's language (a comma only between thousands), a missing
// category worded by the app, a journal line without an account named by its number; the
// wizard's refusal goes once it is mended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, fileChooser, focusOn, load } from './lib/harness.mjs';

const Y = new Date().getFullYear();

let app;
let server;
let browser;
let page;
let w;
let call;
let book;
const ids = {};
// Entry writes the page sent, so a test can tell that a refusal came before any request.
const writes = [];

// The language is the server's setting; the page takes it up when it loads again.
async function setLang(lang) {
  await call('PUT', '/api/settings', { lang });
  // The page is drawn in it (the first drawing of the reloaded shell is shown).
  await drawn(page, () => page.reload());
  assert.equal(await page.$eval('#langSel', (s) => s.value), lang);
}

before(async () => {
  app = await startApp();
  ({ server, browser, page, w, call } = app);
  book = await app.makeBook('Family', 'personal');
  for (const a of (await call('GET', '/api/books/' + book)).accounts) ids[a.code] = a.id;
  await call('POST', '/api/books/' + book + '/entries', {
    date: Y + '-01-10', payee: 'Grocer', memo: '', lines: [{ account: ids['6100'], debit: '20' }, { account: ids['1000'], credit: '20' }],
  });
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/[a-z_]+(\?.*)?$/);
  page.on('request', (r) => { if (r.method() !== 'GET' && /\/entries(\/|$)/.test(r.url())) writes.push(r.method() + ' ' + r.url()); });
  await drawn(page, () => page.goto(server.base + '/#/entries'));
  await page.waitForSelector('#view table.entries');
  await w.idle();
});

after(() => app?.stop());

// Chooses an option of a list that may have become a search box.
async function choose(sel, value) {
  await page.$eval(sel, (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

const M = '.modal ';
const focused = () => page.evaluate(() => {
  const a = document.activeElement;
  return { inDialog: !!a.closest('.modal'), name: a.name || '', id: a.id || '', text: a.textContent.trim(), tag: a.tagName };
});

// Escape closes an open list first, then the dialog.
async function closeDialog() {
  for (let i = 0; i < 3 && (await page.locator('.modal').count()); i++) await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
}

async function openNew() {
  await page.focus('#newEntry');
  await page.keyboard.press('Enter');
  await page.waitForSelector(M + 'form.simple');
}

test('a dialog opened by keyboard takes the focus, keeps Tab inside, and gives the focus back on Escape', async () => {
  await openNew();
  await focusOn(page, '.modal form.simple input[name=date]');
  assert.deepEqual(await focused(), { inDialog: true, name: 'date', id: '', text: '', tag: 'INPUT' }, 'the first field');
  // However often Tab is pressed, forward or back, the focus stays in the dialog.
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press(i < 20 ? 'Tab' : 'Shift+Tab');
    assert.equal((await focused()).inDialog, true, 'Tab press ' + (i + 1));
  }
  await closeDialog();
  assert.equal((await focused()).id, 'newEntry');

  // A row opens its entry with Enter and gets the focus back when the dialog closes.
  await page.focus('#view table.entries tbody tr.click');
  await page.keyboard.press('Enter');
  await page.waitForSelector(M + 'form.simple');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.matches('#view table.entries tbody tr.click')), true);
});

test('dialogs are named by their title, their tabs follow the tab pattern, the menu marks the page', async () => {
  await openNew();
  const d = await page.evaluate(() => {
    const m = document.querySelector('.modal');
    const tabs = [...m.querySelectorAll('[role=tablist] [role=tab]')];
    return {
      role: m.getAttribute('role'),
      name: document.getElementById(m.getAttribute('aria-labelledby'))?.textContent,
      close: m.querySelector('.x').getAttribute('aria-label'),
      tabs: tabs.map((t) => [t.textContent, t.getAttribute('aria-selected')]),
      panel: document.getElementById(tabs[0].getAttribute('aria-controls'))?.getAttribute('role'),
      current: [...document.querySelectorAll('#sideNav [aria-current=page]')].map((a) => a.dataset.page),
    };
  });
  assert.deepEqual(d, {
    role: 'dialog', name: 'New transaction', close: 'Close',
    tabs: [['Expense', 'true'], ['Income', 'false'], ['Transfer', 'false'], ['Journal entry', 'false']],
    panel: 'tabpanel', current: ['entries'],
  });
  // The arrow keys move between the tabs and choose them.
  await page.focus(M + '[role=tab][aria-selected=true]');
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector(M + '[role=tab][aria-selected=true]:text-is("Income")');
  assert.equal((await focused()).text, 'Income');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.waitForSelector(M + '[role=tab][aria-selected=true]:text-is("Journal entry")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });

  // The close button is named in the app's language.
  await setLang('zh-Hans');
  await openNew();
  assert.equal(await page.getAttribute(M + '.x', 'aria-label'), '关闭');
  await page.keyboard.press('Escape');
  await setLang('en');
});

test('amounts are refused at the amount, in the app language, before anything is sent', async () => {
  const cases = [
    { amount: '0', msg: 'The amount must be above zero' },
    { amount: '-5', msg: 'The amount must be above zero' },
    { amount: '12,34', msg: 'Invalid amount or number: write amounts like 12.50 or 1,234.50, with at most two decimals' },
    { amount: '1,2,3', msg: 'Invalid amount or number: write amounts like 12.50 or 1,234.50, with at most two decimals' },
    { amount: '1.234', msg: 'Invalid amount or number: write amounts like 12.50 or 1,234.50, with at most two decimals' },
  ];
  await openNew();
  const f = M + 'form.simple';
  await choose(f + ' select[name=to]', ids['6200']);
  for (const c of cases) {
    writes.length = 0;
    await page.fill(f + ' input[name=amount]', c.amount);
    await page.click(f + ' button[value=save]');
    await page.waitForSelector(f + ' .ferr:text-is("' + c.msg + '")');
    const at = await page.evaluate(() => {
      const a = document.querySelector('.modal input[name=amount]');
      return { invalid: a.getAttribute('aria-invalid'), said: document.getElementById(a.getAttribute('aria-describedby'))?.getAttribute('role'),
        focus: document.activeElement === a };
    });
    assert.deepEqual(at, { invalid: 'true', said: 'alert', focus: true }, c.amount);
    assert.deepEqual(writes, [], c.amount + ': nothing sent');
  }
  // Typing mends it: the message goes, and thousands with a comma save as they read.
  await page.fill(f + ' input[name=amount]', '1,234.56');
  assert.equal(await page.locator(f + ' .ferr').count(), 0);
  await page.fill(f + ' input[name=payee]', 'Comma test');
  await clearToasts(page);
  await page.click(f + ' button[value=save]');
  await page.waitForSelector('.modal', { state: 'detached' });
  const saved = (await call('GET', '/api/books/' + book + '/entries?q=Comma%20test'))[0];
  assert.equal(saved.amount, 123456);
});

test('the client reads amounts as the server does', async () => {
  const rows = [
    ['', 0], ['12.50', 1250], ['1,234.56', 123456], ['12,345', 1234500], ['-$5', -500], ['$-5', -500], ['.5', 50],
    ['1,234,567.89', 123456789], ['12,34', null], ['1,2,3', null], [',5', null], ['1,234.5,6', null], ['1.234', null],
    ['+5', null], ['--5', null], ['1e3', null], ['9999999999999.99', 999999999999999], ['12345678901234', null],
  ];
  const got = await page.evaluate(async (rs) => {
    const { parseAmount } = await import('/core/util.js');
    return rs.map(([t]) => parseAmount(t));
  }, rows);
  assert.deepEqual(got, rows.map((r) => r[1]));
  // A money field of a record form keeps a comma that does not separate thousands, so the server
  // refuses it instead of storing 1,234.00.
  const read = await page.evaluate(async () => {
    const { readForm } = await import('/core/crud.js');
    const form = document.createElement('form');
    form.innerHTML = '<input name="a"><input name="b"><input name="c">';
    const [a, b, c] = form.elements;
    a.value = '12,34';
    b.value = ' $1,234.50 ';
    c.value = '';
    return readForm(form, [{ k: 'a', type: 'money' }, { k: 'b', type: 'money' }, { k: 'c', type: 'money' }]);
  });
  assert.deepEqual(read, { a: '12,34', b: '1234.50', c: '0' });
});

test('a missing amount or category is asked for in the app language, not the browser’s', async () => {
  const cases = [
    ['en', 'Please fill in this field', 'Please choose'],
    ['zh-Hans', '请填写这一项', '请选择'],
    ['bi', '请填写这一项 / Please fill in this field', '请选择 / Please choose'],
  ];
  for (const [lang, fill, msg] of cases) {
    await setLang(lang);
    await openNew();
    const f = M + 'form.simple';
    writes.length = 0;
    // What the browser reports for the empty amount, as the field's own listener sees it.
    await page.$eval(f + ' input[name=amount]', (a) => a.addEventListener('invalid', () => { window.qvSaid = a.validationMessage; }));
    await page.click(f + ' button[value=save]');
    await page.waitForFunction(() => window.qvSaid);
    assert.equal(await page.evaluate(() => window.qvSaid), fill, lang);
    await page.evaluate(() => { delete window.qvSaid; });
    await page.fill(f + ' input[name=amount]', '5');
    await page.click(f + ' button[value=save]');
    const box = f + ' label:has(select[name=to]) .ss input';
    await page.waitForFunction((s) => document.querySelector(s) === document.activeElement, box);
    assert.equal(await page.$eval(box, (i) => i.validationMessage), msg, lang);
    assert.deepEqual(writes, [], lang + ': nothing sent');
    await closeDialog();
  }
  await setLang('en');
});

test('the possible-duplicate warning names accounts in the page\'s language and amounts with separators', async () => {
  await call('POST', '/api/books/' + book + '/entries', {
    // The paying account's line first: the warning names the first account of the entry.
    date: Y + '-02-10', payee: 'Hardware', memo: '', lines: [{ account: ids['1000'], credit: '1234.50' }, { account: ids['6200'], debit: '1234.50' }],
  });
  const cases = [
    ['en', /^This may duplicate a transaction already recorded:\n\d{4}-02-10 Hardware \$1,234\.50 \(1000 Checking\)\n/],
    ['zh-Hans', /^这笔可能和下面已记的账重复：\n\d{4}-02-10 Hardware \S*1,234\.50 \(1000 支票账户\)\n/],
    ['bi', /\(1000 支票账户 \/ Checking\)/],
  ];
  for (const [lang, re] of cases) {
    await setLang(lang);
    await openNew();
    const f = M + 'form.simple';
    await page.fill(f + ' input[name=date]', Y + '-02-10');
    await page.fill(f + ' input[name=amount]', '1234.50');
    await choose(f + ' select[name=to]', ids['6200']);
    writes.length = 0;
    const asked = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
    await page.click(f + ' button[value=save]');
    const text = await asked;
    assert.match(text, re, lang + ': ' + text);
    assert.deepEqual(writes, [], lang + ': nothing saved when the user says no');
    await closeDialog();
  }
  await setLang('en');
});

test('a journal line with an amount and no account is named by its line; errors are read out', async () => {
  await openNew();
  await page.click(M + '.etabs [data-tab=journal]');
  const f = M + 'form.jform';
  await page.waitForSelector(f);
  await page.click(f + ' .addline');
  const line = (i) => f + ' tr.jline >> nth=' + i + ' >> ';
  await choose(f + ' tr.jline:nth-child(1) select[name=account]', ids['6100']);
  await page.fill(line(0) + 'input[name=debit]', '12,34');
  assert.equal(await page.textContent(f + ' .jbal'), 'Line 1: Invalid amount or number: write amounts like 12.50 or 1,234.50, with at most two decimals');
  assert.equal(await page.getAttribute(line(0) + 'input[name=debit]', 'aria-invalid'), 'true');
  await page.fill(line(0) + 'input[name=debit]', '10');
  // The second line is left empty; the third has an amount but no account.
  await page.fill(line(2) + 'input[name=credit]', '10');
  writes.length = 0;
  await page.click(f + ' button[value=save]');
  await page.waitForSelector(f + ' .err[role=alert]:text-is("Line 3 has no account")');
  assert.deepEqual(writes, []);
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('tr.jline:nth-child(3)')), true, 'the cursor is at that line');
  await closeDialog();
});

test('the wizard’s refusal for a missing state goes once a state is chosen', async () => {
  await drawn(page, () => page.goto(server.base + '/#/home'));
  await page.click('#view .wizbtn');
  const f = M + 'form.wizard';
  await page.waitForSelector(f);
  await focusOn(page, f + ' [name=country]');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'country', 'the first field has the focus');
  await page.click(f + ' button[type=submit]');
  await page.waitForSelector(f + ' .err[role=alert]:text-is("Please pick your state")');
  await choose(f + ' select[name=state]', 'NY');
  await page.waitForSelector(f + ' .err', { state: 'hidden' });
  await page.click(f + ' .skip');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('the new-transaction button pressed while the books load opens the dialog once they are in', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(/\/api\/books$/, async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(server.base + '/#/entries');
  const asked = page.waitForRequest(/\/api\/books$/);
  await page.reload();
  await asked;
  await page.click('#newEntry');
  release();
  await page.waitForSelector(M + 'form.simple');
  await page.unroute(/\/api\/books$/);
  assert.equal(await page.locator('.toast.bad').count(), 0, 'no "no books" notice');
  await closeDialog();
});

// The value of a list that may have become a search box, and of a journal line's field.
const valueOf = (sel) => page.$eval(sel, (el) => el.value);
const jline = (i, name) => valueOf(M + 'form.jform tr.jline:nth-child(' + i + ') [name=' + name + ']');
const jlines = () => page.$$eval(M + 'form.jform tr.jline', (rows) => rows.map((tr) =>
  ['account', 'debit', 'credit'].map((n) => tr.querySelector('[name=' + n + ']').value)));

async function tab(name) {
  await page.click(M + '.etabs [data-tab=' + name + ']');
  await page.waitForSelector(M + (name === 'journal' ? 'form.jform' : 'form.simple[data-tab=' + name + ']'));
}

test('switching tabs keeps what was typed: the expense’s amount and accounts in the journal, and back', async () => {
  await openNew();
  const f = M + 'form.simple';
  await page.fill(f + ' input[name=amount]', '42.50');
  await choose(f + ' select[name=to]', ids['6100']);
  await choose(f + ' select[name=from]', ids['1010']);
  await page.fill(f + ' input[name=payee]', 'Hardware store');
  await tab('journal');
  assert.deepEqual(await jlines(), [[ids['6100'], '42.50', ''], [ids['1010'], '', '42.50']]);
  assert.equal(await valueOf(M + 'form.jform input[name=payee]'), 'Hardware store');
  // Back to the expense: nothing is lost, the category neither.
  await tab('expense');
  assert.deepEqual([await valueOf(f + ' input[name=amount]'), await valueOf(f + ' select[name=to]'),
    await valueOf(f + ' select[name=from]'), await valueOf(f + ' input[name=payee]')],
  ['42.50', ids['6100'], ids['1010'], 'Hardware store']);

  // A split typed in the journal gives the expense its total and first accounts, and comes back
  // whole while the expense leaves them as they were.
  await tab('journal');
  await page.click(M + 'form.jform .addline');
  await choose(M + 'form.jform tr.jline:nth-child(3) select[name=account]', ids['6800']);
  await page.fill(M + 'form.jform tr.jline:nth-child(1) input[name=debit]', '30');
  await page.fill(M + 'form.jform tr.jline:nth-child(3) input[name=debit]', '12.50');
  const split = [[ids['6100'], '30', ''], [ids['1010'], '', '42.50'], [ids['6800'], '12.50', '']];
  assert.deepEqual(await jlines(), split);
  await tab('expense');
  assert.deepEqual([await valueOf(f + ' input[name=amount]'), await valueOf(f + ' select[name=to]'), await valueOf(f + ' select[name=from]')],
    ['42.50', ids['6100'], ids['1010']]);
  await tab('journal');
  assert.deepEqual(await jlines(), split);
  assert.equal(await jline(3, 'debit'), '12.50');
  // A new amount typed in the expense makes the journal one debit and one credit of it.
  await tab('expense');
  await page.fill(f + ' input[name=amount]', '50');
  await tab('journal');
  assert.deepEqual(await jlines(), [[ids['6100'], '50', ''], [ids['1010'], '', '50']]);
  await closeDialog();
});

test('a category never becomes an account of another tab; the money account carries and each tab keeps its own', async () => {
  await openNew();
  const f = M + 'form.simple';
  const fields = () => Promise.all([valueOf(f + ' input[name=amount]'), valueOf(f + ' select[name=from]'), valueOf(f + ' select[name=to]')]);
  // An expense to 6100 paid with the credit card (2000).
  await page.fill(f + ' input[name=amount]', '123.45');
  await choose(f + ' select[name=to]', ids['6100']);
  await choose(f + ' select[name=from]', ids['2000']);
  // Income: no category carried (the card is no income category), and a card is no account to
  // deposit to; the amount carries.
  await tab('income');
  assert.deepEqual(await fields(), ['123.45', '', '']);
  // Transfer: the card is the account the money leaves; the category is no account to move to.
  await tab('transfer');
  assert.deepEqual(await fields(), ['123.45', ids['2000'], '']);
  // Back on the expense nothing is lost.
  await tab('expense');
  assert.deepEqual(await fields(), ['123.45', ids['2000'], ids['6100']]);
  // An income typed in full keeps its category; its account carries to the expense, whose
  // category stays its own.
  await tab('income');
  await choose(f + ' select[name=from]', ids['1000']);
  await choose(f + ' select[name=to]', ids['4100']);
  await tab('expense');
  assert.deepEqual(await fields(), ['123.45', ids['1000'], ids['6100']]);
  await tab('journal');
  assert.deepEqual(await jlines(), [[ids['6100'], '123.45', ''], [ids['1000'], '', '123.45']]);
  await tab('income');
  assert.deepEqual(await fields(), ['123.45', ids['1000'], ids['4100']]);
  await closeDialog();
});

// A click beside the dialog (on its backdrop).
const clickBeside = () => page.mouse.click(4, 400);

test('a click beside a dialog with typed input asks first; one without closes it at once', async () => {
  // The transaction dialog as it came: closed without a word.
  const asked = [];
  const answer = (yes) => page.once('dialog', async (d) => {
    asked.push(d.message());
    await (yes ? d.accept() : d.dismiss());
  });
  await openNew();
  await clickBeside();
  await page.waitForSelector('.modal', { state: 'detached' });
  assert.deepEqual(asked, []);

  // A half-filled new invoice: kept when the user says no, closed when yes.
  const shop = await app.makeBook('Lee Design Studio', 'sole_prop');
  await call('PUT', '/api/books/' + shop + '/rec/customer/new', { name: 'Party Co', terms_days: 30 });
  await load(page, server.base, '#/invoices', { book: shop });
  await page.waitForSelector('#view .custs table');
  await page.click('#view .newinv');
  await page.waitForSelector(M + 'form.invform');
  await page.fill(M + 'form.invform textarea[name=notes]', 'Logo, two rounds');
  answer(false);
  await clickBeside();
  await page.waitForFunction(() => !!document.querySelector('.modal'));
  assert.deepEqual(asked, ['Close and discard what you have not saved?']);
  assert.equal(await valueOf(M + 'textarea[name=notes]'), 'Logo, two rounds', 'kept');
  answer(true);
  await clickBeside();
  await page.waitForSelector('.modal', { state: 'detached' });
  assert.equal(asked.length, 2);
  await load(page, server.base, '#/entries', { book });
});

test('the receipt buttons of a new transaction are reached by Tab and open the file chooser', async () => {
  await openNew();
  await focusOn(page, M + 'form.simple input[name=date]');
  const reached = [];
  for (let i = 0; i < 40 && reached.length < 2; i++) {
    await page.keyboard.press('Shift+Tab');
    const cls = await page.evaluate(() => document.activeElement.className);
    if (/\b(photo|pick)\b/.test(cls) && !reached.includes(cls)) reached.push(cls);
  }
  assert.deepEqual(reached.map((c) => c.split(' ')[0]).sort(), ['photo', 'pick']);
  // The one with the focus opens the chooser from the keyboard.
  await page.focus(M + 'input.pick');
  const chooser = await fileChooser(page, () => page.keyboard.press('Space'));
  assert.equal(chooser.isMultiple(), false);
  await closeDialog();
});

test('after saving the add-member and owner-settings dialogs with Enter the focus is back on their button', async () => {
  const firm = await app.makeBook('Two Partners', 'mmllc');
  await load(page, server.base, '#/members', { book: firm });
  await page.focus('#view .addmem');
  await page.keyboard.press('Enter');
  await page.waitForSelector(M + 'form.memform');
  await page.fill(M + 'input[name=name]', 'Ann Lee');
  await page.fill(M + 'input[name=pct]', '100');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view table.members td.txt button.rowname:text-is("Ann Lee")');
  await focusOn(page, '#view .addmem');

  const shop = await app.makeBook('Corner Shop', 'sole_prop');
  await load(page, server.base, '#/bizsetup', { book: shop });
  await page.focus('#view .editowner');
  await page.keyboard.press('Enter');
  await page.waitForSelector(M + 'form');
  await page.fill(M + 'form [name=home_office_sqft]', '120');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal', { state: 'detached' });
  await focusOn(page, '#view .editowner');
  await load(page, server.base, '#/entries', { book });
});

test('no console error and no policy violation in dialogs', () => {
  assert.deepEqual(w.problems, []);
});
