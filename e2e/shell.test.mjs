// The shell: the home page's books and new-book form, routing of unknown pages, and the settings
// page's forms (auto-lock, password, new recovery code, rename and delete of a book).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, shownCode, serves, clearToasts, drawn, visit, PASSWORD, shownHash } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let noBooks = '';

before(async () => {
  app = await startApp();
  ({ server, page, w } = app);
  // A new book opens on its dashboard, whose cards ask module calculations that a server without
  // those modules does not know; the dashboard leaves such cards empty.
  w.allowUrl(/\/calc\/[a-z_]+(\?|$)/);
  if (!(await serves(server.base, app.cookie, 'GET', '/api/books'))) {
    noBooks = 'the server has no book endpoints yet';
    w.allowUrl(/\/api\/books$/);
  }
  await drawn(page, () => page.goto(server.base + '/'));
  await page.waitForSelector('#view form.newbook');
});

after(() => app?.stop());

test('the new-book form relabels types for mainland China and opens the created book', async (t) => {
  if (noBooks) return t.skip(noBooks);
  assert.equal(await page.isHidden('label.booksel'), true, 'no picker without books');
  await page.selectOption('form.newbook select[name=country]', 'CN');
  const labels = await page.$$eval('form.newbook select[name=type] option', (os) => os.map((o) => o.textContent));
  assert.deepEqual(labels, ['Personal / household', 'Individual business', 'One-person limited company',
    'Limited company (several shareholders)', 'Nonprofit']);
  assert.match(await page.textContent('.note'), /^Mainland China books are local-edition only/);
  await page.selectOption('form.newbook select[name=country]', 'US');
  assert.equal(await page.textContent('form.newbook select[name=type] option[value=sole_prop]'), 'Sole proprietor');

  // A refused name shows in the form.
  w.allow(400);
  await page.fill('form.newbook input[name=name]', '   ');
  await page.click('form.newbook button[type=submit]');
  await page.waitForSelector('form.newbook .err:text-is("Please enter a name")');

  await clearToasts(page);
  await page.fill('form.newbook input[name=name]', 'Family <i>books</i>');
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('form.newbook button[type=submit]'))]);
  // A new book opens on its dashboard; the home page then marks it as the open one.
  assert.equal(await shownHash(page), '#/overview');
  await drawn(page, () => page.click('#sideNav a[data-page="home"]'));
  assert.equal(await page.textContent('.bookcard.on b'), 'Family <i>books</i>');
  assert.equal(await page.textContent('.bookcard.on .muted'), 'Personal / household · United States · USD');
  assert.equal(await page.isVisible('#bookSel'), true);
  assert.equal(await page.$eval('#bookSel', (s) => s.selectedOptions[0].textContent), 'Family <i>books</i>');
  assert.equal(await page.evaluate(() => localStorage.getItem('qv_book')), await page.$eval('#bookSel', (s) => s.value));
});

test('an unknown page draws the home page and marks no menu link', async () => {
  await visit(page, server.base + '/#/nothing-here');
  await page.waitForSelector('#view form.newbook');
  assert.equal(await page.locator('#sideNav a.on').count(), 0);
  await drawn(page, () => page.click('#sideNav a[data-page="settings"]'));
  await page.waitForSelector('#sideNav a[data-page="settings"].on');
  await page.waitForSelector('#view form.idle');
});

test('settings save the auto-lock minutes and change the password', async () => {
  await clearToasts(page);
  await page.fill('form.idle input[name=idle]', '30');
  await page.click('form.idle button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  const st = await page.evaluate(async () => (await fetch('/api/status')).json());
  assert.equal(st.settings.idle_minutes, 30);

  await page.fill('form.password input[name=current]', PASSWORD);
  await page.fill('form.password input[name=pw]', 'another pass 77');
  await page.fill('form.password input[name=pw2]', 'another pass 78');
  await page.click('form.password button[type=submit]');
  await page.waitForSelector('form.password .err:text-is("Passwords do not match")');

  w.allow(401);
  await page.fill('form.password input[name=current]', 'wrong password 1');
  await page.fill('form.password input[name=pw2]', 'another pass 77');
  await page.click('form.password button[type=submit]');
  await page.waitForSelector('form.password .err:text-is("Wrong password or recovery code")');

  await clearToasts(page);
  await page.fill('form.password input[name=current]', PASSWORD);
  await page.fill('form.password input[name=pw]', 'another pass 77');
  await page.fill('form.password input[name=pw2]', 'another pass 77');
  await page.click('form.password button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  assert.equal(await page.inputValue('form.password input[name=current]'), '', 'the form is cleared');
});

test('a new recovery code is shown and must be typed back before the shell opens again', async () => {
  await page.fill('form.newrec input[name=password]', 'another pass 77');
  await page.click('form.newrec button[type=submit]');
  await page.waitForSelector('#code.recovery');
  const code = await shownCode(page);
  await page.check('input.saved');
  await page.click('button.next');
  await page.waitForSelector('text=Confirm your recovery code');
  await page.reload();
  await page.waitForSelector('text=Confirm your recovery code');
  await page.fill('input[name=code]', code);
  await page.click('button[type=submit]');
  await page.waitForSelector('#view');
});

test('a migration file made on the settings page imports back as a second copy of the book', async (t) => {
  if (noBooks) return t.skip(noBooks);
  if (!(await serves(server.base, '', 'POST', '/api/migrate/export'))) return t.skip('the server has no migration routes yet');
  await visit(page, server.base + '/#/settings');
  await page.waitForSelector('#view form.migexp');
  await w.idle();

  w.allow(401);
  await page.fill('form.migexp input[name=password]', 'not my password');
  await page.fill('form.migexp input[name=passphrase]', 'moving day 2026');
  await page.click('form.migexp button[type=submit]');
  await page.waitForSelector('form.migexp .err:text-is("Wrong password or recovery code")');

  // What the progress lines under the two forms say, as they change.
  await page.evaluate(() => {
    window.progressSeen = [];
    const seen = new MutationObserver(() => {
      for (const p of document.querySelectorAll('#view .migprog:not([hidden])')) window.progressSeen.push(p.textContent);
    });
    seen.observe(document.getElementById('view'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.fill('form.migexp input[name=password]', 'another pass 77');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('form.migexp button[type=submit]')]);
  const made = await page.evaluate(() => window.progressSeen.splice(0));
  assert.ok(made.includes('Making the migration file…'), made.join(' | '));
  assert.ok(made.some((t) => /^Downloading the migration file: 100% \(\d+\.\d of \d+\.\d MB\)$/.test(t)), made.join(' | '));
  assert.equal(await page.isHidden('form.migexp .migprog'), true, 'the line goes once the file is down');
  assert.match(download.suggestedFilename(), /\.qvmig$/);
  const file = join(server.data, '..', 'e2e-' + Date.now() + '.qvmig');
  await download.saveAs(file);
  t.after(() => rmSync(file, { force: true }));
  assert.equal(await page.inputValue('form.migexp input[name=password]'), '', 'the form is cleared');

  // The card says what a file holds at most and what stays behind.
  const stay = await page.textContent('#view p.migstay');
  assert.match(stay, /at most 500 MB/);
  assert.match(stay, /copy of the whole data directory/);
  assert.match(stay, /taxdata-local\.json, benefits-local\.json/);

  // A wrong migration password names it; a file that lost its last byte says it is damaged.
  w.allow(400);
  await page.setInputFiles('form.migimp input[name=file]', file);
  await page.fill('form.migimp input[name=passphrase]', 'not the phrase 9');
  await page.fill('form.migimp input[name=password]', 'another pass 77');
  await page.click('form.migimp button[type=submit]');
  await page.waitForSelector('form.migimp .err:text-is("Wrong migration password. Enter the migration password set when this file was made (not the local password).")');
  const cut = file + '.cut';
  writeFileSync(cut, readFileSync(file).subarray(0, -1));
  t.after(() => rmSync(cut, { force: true }));
  await page.setInputFiles('form.migimp input[name=file]', cut);
  await page.fill('form.migimp input[name=passphrase]', 'moving day 2026');
  await page.click('form.migimp button[type=submit]');
  await page.waitForSelector('form.migimp .err:text-is("The migration file is damaged or incomplete (perhaps not copied in full). Copy it again from the other computer and import that copy.")');

  await page.setInputFiles('form.migimp input[name=file]', file);
  await page.fill('form.migimp input[name=passphrase]', 'moving day 2026');
  await page.fill('form.migimp input[name=password]', 'another pass 77');
  const alerted = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
  await page.evaluate(() => window.progressSeen.splice(0));
  await page.click('form.migimp button[type=submit]');
  // The copy is named apart from the book already here, in the language shown.
  assert.match(await alerted, /^Imported:\nFamily <i>books<\/i> \(imported\): \d+ records, 0 files$/);
  // The line under the form said how much was sent, then that the file was being read.
  const sent = await page.evaluate(() => window.progressSeen.splice(0));
  assert.ok(sent.some((t) => /^Sending the migration file: 100% \(\d+\.\d of \d+\.\d MB\)$/.test(t)), sent.join(' | '));
  assert.ok(sent.includes('File sent; reading it and writing the books…'), sent.join(' | '));
  assert.equal(await page.isHidden('form.migimp .migprog'), true);
  await page.waitForFunction(() => document.querySelectorAll('#bookSel option').length === 2);
});

test('the open book is renamed and then deleted after its name and the password are typed', async (t) => {
  if (noBooks) return t.skip(noBooks);
  await visit(page, server.base + '/#/settings');
  await page.waitForSelector('#view form.rename');
  await w.idle();
  await page.fill('#view form.rename input[name=name]', 'Household');
  const renamed = page.waitForResponse((r) => r.request().method() === 'PATCH' && r.url().includes('/api/books/'));
  // A renamed book draws the page again.
  await drawn(page, () => page.click('#view form.rename button[type=submit]'));
  assert.equal((await renamed).status(), 200);
  assert.equal(await page.textContent('#view .bookset h3'), 'Household');
  assert.equal(await page.$eval('#bookSel', (s) => s.selectedOptions[0].textContent), 'Household');

  w.allow(400, 401);
  await page.fill('form.delbook input[name=confirm]', 'household');
  await page.fill('form.delbook input[name=password]', 'another pass 77');
  await page.click('form.delbook button[type=submit]');
  await page.waitForSelector('form.delbook .err:text-is("The book name does not match")');
  await page.fill('form.delbook input[name=confirm]', 'Household');
  await page.fill('form.delbook input[name=password]', 'not the password');
  await page.click('form.delbook button[type=submit]');
  await page.waitForSelector('form.delbook .err:text-is("Wrong password or recovery code")');
  await page.fill('form.delbook input[name=password]', 'another pass 77');

  await clearToasts(page);
  await page.fill('form.delbook input[name=confirm]', 'Household');
  await page.click('form.delbook button[type=submit]');
  await page.waitForSelector('.toast:text-is("Deleted")');
  await page.waitForFunction(() => location.hash === '#/home');
  const names = await page.evaluate(async () => (await (await fetch('/api/books', {
    headers: { 'X-Qv-Secret': localStorage.getItem('qv_secret') || '' },
  })).json()).map((b) => b.name));
  assert.equal(names.includes('Household'), false);
  assert.deepEqual(await page.$$eval('#bookSel option', (os) => os.map((o) => o.textContent)), names);
});

test('no console error and no policy violation in the shell', () => {
  assert.deepEqual(w.problems, []);
});
