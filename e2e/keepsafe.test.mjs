// Never shut out of one's own books, never a save silently undone: the recovery-code confirmation
// after a reload (at first set-up and after a new code) leads on with the password; a save over an
// entry changed elsewhere is refused in words, with the way to load it again; the settings page
// says how to back the books up, in each language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, shownCode, PASSWORD, apiClient, sessionFrom, giveSession } from './lib/harness.mjs';

let app;
let page;
let w;
let base;
let api;

before(async () => {
  app = await startApp({ setup: false });
  ({ page, w } = app);
  base = app.server.base;
  await fetch(base + '/api/settings', {
    method: 'PUT', headers: { 'Content-Type': 'application/json', 'X-Qv': '1' }, body: JSON.stringify({ lang: 'en' }),
  });
});

after(() => app?.stop());

test('the confirmation screen after a reload leads on with the password, in each state', async () => {
  // First set-up: the code was shown, the page reloaded before it was typed back.
  const r = await fetch(base + '/api/setup', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Qv': '1' }, body: JSON.stringify({ password: PASSWORD }),
  });
  const session = await sessionFrom(r);
  await giveSession(app.browser.ctx, base, session);
  api = apiClient(base, session.cookie);
  await page.goto(base + '/#/entries');
  await page.waitForSelector('text=Confirm your recovery code');

  // "Later" opens the books; the key backup stays due.
  await page.click('button.later');
  await page.waitForSelector('#view');
  await page.waitForSelector('#verifyRec');

  // A new code made later (Settings), the page reloaded on it: a new code through the password.
  await api.call('POST', '/api/recovery/new', { password: PASSWORD });
  await page.reload();
  await page.waitForSelector('text=Confirm your recovery code');
  await page.click('button.lost');
  w.allow(401);
  await page.fill('form.renew input[name=password]', 'not the password 1');
  await page.click('form.renew button[type=submit]');
  await page.waitForSelector('form.renew .err:has-text("Wrong password or recovery code")');
  await page.fill('form.renew input[name=password]', PASSWORD);
  await page.click('form.renew button[type=submit]');
  await page.waitForSelector('#code.recovery');
  const code = await shownCode(page);
  await page.check('input.saved');
  await page.click('button.next');
  await page.waitForSelector('text=Confirm your recovery code');
  await page.fill('input[name=code]', code);
  await page.click('main form:not(.renew) button[type=submit]');
  await page.waitForSelector('#view');
  await page.waitForSelector('#sideNav a[data-page="home"]');
  assert.equal(await page.locator('#verifyRec').count(), 0, 'confirmed: the key backup is no longer due');
});

test('the settings page says how to back up the books and where they are, and to copy them before updating, in four languages', async () => {
  const expect = {
    en: ['The recovery code is no backup of your books', 'Before updating: stop the program and copy the whole data directory.'],
    'zh-Hans': ['恢复码不是账本的备份', '更新以前：先关掉本机版，把整个数据目录复制一份。'],
    'zh-Hant': ['恢復碼不是帳本的備份', '更新以前：先關掉本機版，把整個資料目錄複製一份。'],
    bi: ['The recovery code is no backup of your books', 'going back needs the copy made before the update'],
  };
  for (const [lang, all] of Object.entries(expect)) {
    await api.call('PUT', '/api/settings', { lang });
    await page.goto(base + '/#/settings');
    await page.reload();
    await page.waitForSelector('.booksbackup');
    const text = await page.locator('.booksbackup').textContent();
    for (const words of all) assert.ok(text.includes(words), lang + ': ' + text);
    assert.ok(text.includes(app.server.data.replace(/\/+$/, '')), lang + ' names the data directory: ' + text);
  }
  await api.call('PUT', '/api/settings', { lang: 'en' });
});

test('a save over an entry changed in another window is refused in words and can be loaded again', async () => {
  const id = await api.makeBook('Home');
  const book = await api.call('GET', '/api/books/' + id);
  const cash = book.accounts.find((a) => a.code === '1000').id;
  const rent = book.accounts.find((a) => a.type === 'expense').id;
  const day = new Date().toISOString().slice(0, 10);
  const made = await api.call('POST', '/api/books/' + id + '/entries', {
    date: day, memo: '', payee: '', lines: [{ account: rent, debit: '45.50' }, { account: cash, credit: '45.50' }],
  });
  await page.evaluate((b) => localStorage.setItem('qv_book', b), id);
  await page.goto(base + '/#/entries');
  await page.reload();
  await page.click('#sideNav a[data-page="entries"]');
  await page.waitForSelector('#view tr.click');
  await page.locator('#view tr.click').first().click();
  await page.waitForSelector('.modal-back form input[name=payee]');

  // The other window corrects the amount meanwhile.
  await api.call('PUT', '/api/books/' + id + '/entries/' + made.id, {
    date: day, memo: '', payee: '', lines: [{ account: rent, debit: '54.50' }, { account: cash, credit: '54.50' }],
    stamp: made.stamp,
  });
  w.allow(409);
  await page.fill('.modal-back form input[name=payee]', 'Landlord');
  await page.click('.modal-back form button[type=submit]');
  await page.waitForSelector('.modal-back .err:has-text("changed elsewhere")');
  const stored = await api.call('GET', '/api/books/' + id + '/entries');
  assert.equal(stored[0].payee || '', '', 'nothing of the refused save written');
  assert.equal(stored[0].amount, 5450);

  await page.click('.modal-back .err button.reload');
  await page.waitForFunction(() => {
    const f = document.querySelector('.modal-back form');
    return f && f.elements.payee && f.elements.payee.value === 'Landlord' && !f.querySelector('.err:not([hidden])');
  });
  assert.equal(await page.inputValue('.modal-back form input[name=amount]'), '54.50', 'the stored amount, loaded again');
  await page.click('.modal-back form button[type=submit]');
  await page.waitForSelector('.modal-back', { state: 'detached' });
  const after = await api.call('GET', '/api/books/' + id + '/entries');
  assert.equal(after[0].payee, 'Landlord');
  assert.equal(after[0].amount, 5450);
});

test('no console error and no policy violation', () => {
  assert.deepEqual(w.problems, []);
});
