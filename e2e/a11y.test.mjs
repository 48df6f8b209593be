// The client by keyboard and screen reader: the import dialog walked with Tab to its import, a
// review row posted with the focus going on to the next row, an invoice written and opened again,
// a page chosen in the menu taking the focus to its heading and naming the window; long lists as
// combo boxes whose active row a screen reader hears; a half-filled dialog through a lock (dropped
// with everything the page held) and through a stop of the program (kept until it answers again),
// and the notice a minute before the auto-lock. Last, the
// axe-core rules of WCAG 2.1 A and AA over every page of a household, a business and a nonprofit
// book in English, Chinese and both side by side: a serious or critical finding fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServer, startBrowser, watch, setupByApi, apiClient, drawn, visit, load, focusOn, clearToasts, PASSWORD,
  signedIn, sessionOf, giveSession, holdClock,
} from './lib/harness.mjs';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const Y = new Date().getFullYear();

let data;
let server;
let port;
let browser;
let page;
let w;
let call;
let cookie;
const books = {};

const acc = async (id) => {
  const out = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) out[a.code] = a.id;
  return out;
};

async function upload(b, text) {
  const r = await fetch(server.base + '/api/books/' + b + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'text/csv', ...signedIn(cookie) }, body: text,
  });
  const up = await r.json();
  if (!r.ok) throw new Error('upload: ' + JSON.stringify(up));
  return up.blob;
}

const STATEMENT = 'Date,Description,Amount\n' + ['01/03', '01/09', '01/15', '01/21'].map((d, i) =>
  d + '/' + Y + ',' + ['Corner grocery', 'City water', 'Book shop', 'Gas station'][i] + ',-' + (12 + i) + '.50').join('\n') + '\n';

before(async () => {
  data = mkdtempSync(join(tmpdir(), 'qv-e2e-a11y-'));
  server = await startServer({ data });
  port = Number(new URL(server.base).port);
  browser = await startBrowser();
  ({ cookie } = await setupByApi(server.base, browser.ctx));
  ({ call } = apiClient(server.base, cookie));
  await call('PUT', '/api/settings', { lang: 'en' });
  const make = async (name, type) => (await call('POST', '/api/books', { name, type, country: 'US' })).id;

  books.home = await make('Home', 'personal');
  let a = await acc(books.home);
  const post = (b, date, payee, lines) => call('POST', '/api/books/' + b + '/entries', {
    date, payee, memo: '', lines: lines.map(([id, side, amount]) => ({ account: id, [side]: amount })),
  });
  await post(books.home, Y + '-01-05', 'Employer', [[a['1000'], 'debit', '2500.00'], [a['4100'], 'credit', '2500.00']]);
  await post(books.home, Y + '-02-03', 'Market', [[a['6100'], 'debit', '120.00'], [a['1000'], 'credit', '120.00']]);
  await call('POST', '/api/books/' + books.home + '/act/money_account_add', { kind: 'bank', name: 'Checking', last4: '1234', opening: '0', date: Y + '-01-01' });

  books.shop = await make('Studio', 'sole_prop');
  a = await acc(books.shop);
  await post(books.shop, Y + '-01-10', 'Client', [[a['1000'], 'debit', '900.00'], [a['4000'], 'credit', '900.00']]);
  await call('PUT', '/api/books/' + books.shop + '/rec/customer/new', { name: 'Party Co', terms_days: 30 });

  books.np = await make('Food bank', 'nonprofit');
  a = await acc(books.np);
  await call('POST', '/api/books/' + books.np + '/act/np_setup', {});
  await call('PUT', '/api/books/' + books.np + '/rec/donor/ann', { name: 'Ann Lee', kind: 'individual', address: '1 Elm St' });
  await call('POST', '/api/books/' + books.np + '/act/gift_save', { id: '', donor: 'ann', date: Y + '-01-02', amount: '250', method: 'cash', account: a['1000'] });

  page = await browser.ctx.newPage();
  w = await watch(page);
  // Module calculations of subsystems a book type lacks answer 404; the pages treat them as none.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/[a-z_]+(\?.*)?$/);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (data) rmSync(data, { recursive: true, force: true });
});

const activeIs = (sel) => page.evaluate((s) => !!document.activeElement?.matches(s), sel);
const activeText = () => page.evaluate(() => {
  const a = document.activeElement;
  return a ? a.tagName.toLowerCase() + (a.className ? '.' + String(a.className).split(' ').join('.') : '') + ' ' + (a.textContent || a.getAttribute('name') || '').trim().slice(0, 40) : '';
});

// Presses Tab until the focus is on `sel` (at most `max` presses); returns what the focus passed.
async function tabTo(sel, max = 25) {
  const passed = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    if (await activeIs(sel)) return passed;
    passed.push(await activeText());
  }
  throw new Error('Tab did not reach ' + sel + '; it passed ' + passed.join(' | '));
}

// Empties the live region, so that the next words said are the next action's.
const hush = () => page.evaluate(() => { const b = document.getElementById('qv-status'); if (b) b.textContent = ''; });
const said = () => page.waitForFunction(() => document.getElementById('qv-status')?.textContent.trim() || '').then((h) => h.jsonValue());

test('the import dialog by keyboard: every control in order, the preview read out, then the import', async () => {
  await load(page, server.base, '#/bank', { book: books.home });
  await page.focus('#view .imp');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal form.bankimp');
  // Choosing the file is the system's own dialog.
  await page.selectOption('.modal select[name=account]', { index: await page.locator('.modal select[name=account] option').count() - 1 });
  await page.setInputFiles('.modal input[name=file]', { name: 'check.csv', mimeType: 'text/csv', buffer: Buffer.from(STATEMENT) });
  await page.focus('.modal input[name=file]');
  // The collapsible section's heading is a stop of its own before the dialog's button.
  const before = await tabTo('.modal summary');
  assert.ok(!before.some((t) => t.startsWith('button.x')), 'Tab went round before the PDF section: ' + before.join(' | '));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.modal details.pdfsec').open);
  const inside = await tabTo('.modal button[type=submit]');
  assert.ok(inside.some((t) => t.includes('use_ai')), inside.join(' | '));
  assert.ok(inside.some((t) => t.startsWith('button.btn.sm.copyp')), inside.join(' | '));
  assert.ok(!inside.some((t) => t.startsWith('button.x')), inside.join(' | '));
  await hush();
  await page.keyboard.press('Enter');
  // The preview takes the focus and its figures are read out.
  await focusOn(page, '.modal .pvsum');
  assert.match(await said(), /4 found, 4 new, 0 imported before/);
  const toImport = await tabTo('.modal button.go');
  assert.ok(!toImport.some((t) => t.startsWith('button.x')), toImport.join(' | '));
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view table.review tbody tr[data-i="3"]');
  assert.deepEqual(w.problems, []);
});

test('a review row posted by keyboard: the category list as a combo box, and the focus on the next row', async () => {
  // The row's category button becomes a search box as a search is typed on it.
  await page.waitForSelector('#view table.review tbody tr[data-i="0"] .catpick');
  const first = await page.textContent('#view table.review tbody tr[data-i="0"] td.txt');
  const box = '#view table.review tbody tr[data-i="0"] .ss input';
  await page.focus('#view table.review tbody tr[data-i="0"] .catpick');
  await page.keyboard.type('grocer');
  await focusOn(page, box);
  assert.equal(await page.inputValue(box), 'grocer');
  await page.keyboard.press('ArrowDown');
  const combo = await page.$eval(box, (input) => {
    const list = document.getElementById(input.getAttribute('aria-controls'));
    const active = document.getElementById(input.getAttribute('aria-activedescendant'));
    return {
      list: list?.getAttribute('role'),
      expanded: input.getAttribute('aria-expanded'),
      active: active && list.contains(active) ? active.getAttribute('role') + ' ' + active.getAttribute('aria-selected') + ' ' + active.textContent : null,
      others: [...list.querySelectorAll('[role=option]')].filter((o) => o !== active).map((o) => o.getAttribute('aria-selected')),
    };
  });
  assert.equal(combo.list, 'listbox');
  assert.equal(combo.expanded, 'true');
  assert.match(combo.active, /^option true .*Groceries/i);
  assert.ok(combo.others.every((s) => s === 'false'));
  await page.keyboard.press('Enter');
  await page.waitForFunction((s) => !document.querySelector(s).hasAttribute('aria-activedescendant'), box);
  await tabTo('#view table.review tbody tr[data-i="0"] button.post', 6);
  await hush();
  await page.keyboard.press('Enter');
  // The row is gone; the one that took its place has the focus, and the result is read out.
  await page.waitForFunction((t) => document.querySelector('#view table.review tbody tr[data-i="0"] td.txt')?.textContent !== t &&
    document.activeElement?.closest('#view table.review tbody tr[data-i="0"]'), first);
  assert.equal(await said(), 'Posted');
  assert.equal(await page.locator('#view table.review tbody tr[data-i]').count(), 3);
  assert.deepEqual(w.problems, []);
});

test('a page chosen in the menu: its heading takes the focus and names the window; a report by keyboard', async () => {
  await load(page, server.base, '#/home', { book: books.home });
  assert.equal(await page.title(), 'Home – Home – Qvdesk Ledgers');
  assert.equal(await page.locator('h1, [role=heading][aria-level="1"]').count(), 1);
  await page.focus('#sideNav a[data-page=reports]');
  await drawn(page, () => page.keyboard.press('Enter'));
  await focusOn(page, '#view [aria-level="1"], #view h1');
  assert.equal(await page.title(), 'Reports – Home – Qvdesk Ledgers');
  assert.equal(await page.locator('h1, [role=heading][aria-level="1"]').count(), 1);
  // The page's first control is the next stop, not the top bar or the menu.
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.getElementById('view').contains(document.activeElement)), await activeText());
  assert.deepEqual(w.problems, []);
});

test('an invoice by keyboard, and its row named by its subject', async () => {
  await load(page, server.base, '#/invoices', { book: books.shop });
  await page.focus('#view .newinv');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal .invform');
  for (const [name, text] of [['desc', 'Poster design'], ['qty', '1'], ['price', '300']]) {
    await page.focus('.modal tr.invline input[name=' + name + ']');
    await page.keyboard.press('Control+A');
    await page.keyboard.type(text);
  }
  await tabTo('.modal button[type=submit]', 30);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view .invlist tr.click');
  // A screen reader finds a button named by the row's subject; pressing it opens the invoice.
  const named = page.locator('#view .invlist tr.click').getByRole('button', { name: 'Party Co' });
  assert.equal(await named.count(), 1);
  await page.focus('#view .invlist tr.click');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal .invform');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  await focusOn(page, '#view .invlist tr.click');
  assert.deepEqual(w.problems, []);
});

// The new-transaction dialog half filled in.
async function halfFill() {
  await page.click('#newEntry');
  await page.waitForSelector('.modal form.simple');
  await page.fill('.modal input[name=amount]', '42.50');
  // A category from its list (the search box's choice lands in the list behind it).
  await page.click('.modal .ss:has(select[name=to]) input');
  await page.keyboard.type('grocer');
  await page.keyboard.press('Enter');
  assert.notEqual(await page.$eval('.modal select[name=to]', (s) => s.value), '');
  await page.fill('.modal input[name=payee]', 'Half typed');
  await page.fill('.modal input[name=memo]', 'typed before the lock');
}

async function signIn() {
  await page.waitForSelector('input[name=password]');
  await page.fill('input[name=password]', PASSWORD);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#view');
}

// After the lock the page holds nothing of the books: not the dialog, not what was typed in it.
async function emptied() {
  await page.waitForSelector('.toast.bad:has-text("Locked. Please enter your password again")');
  await page.waitForSelector('input[name=password]');
  assert.equal(await page.locator('.modal').count(), 0);
  const html = await page.content();
  for (const held of ['Half typed', 'typed before the lock', 'Employer', 'Market']) assert.equal(html.includes(held), false, held);
}

const entryCount = () => page.evaluate(async (b) => {
  const j = await (await fetch('/api/books/' + b + '/entries', { headers: { 'X-Qv-Secret': localStorage.getItem('qv_secret') || '' } })).json();
  return (Array.isArray(j) ? j : j.entries).length;
}, books.home);

test('a half-filled dialog through a lock and a restart of the program: dropped with the books, never saved by itself', async () => {
  await load(page, server.base, '#/entries', { book: books.home });
  const count = await entryCount();
  await halfFill();
  w.allow(401);
  // The program locks (its idle time ran out) while the dialog is open.
  await call('POST', '/api/lock');
  await page.click('.modal button[type=submit]');
  await emptied();
  await signIn();
  await drawn(page);
  assert.equal(await page.locator('.modal').count(), 0, 'nothing opens by itself');
  assert.equal(await entryCount(), count);

  // The program stops: the page says so, and the dialog stays.
  await halfFill();
  await server.stop();
  w.allowUrl(/\/api\//);
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('text=The program is not running. Start Qvdesk Ledgers again, then try once more.');
  assert.equal(await page.inputValue('.modal input[name=payee]'), 'Half typed');
  // Started again, its sessions are gone: the page meets the lock and drops what it held.
  server = await startServer({ data, port });
  assert.equal(Number(new URL(server.base).port), port);
  await page.click('.modal button[type=submit]');
  await emptied();
  await signIn();
  await drawn(page);
  ({ cookie } = await sessionOf(page));
  ({ call } = apiClient(server.base, cookie));
  assert.equal(await entryCount(), count);
  // The only failures were the ones provoked.
  assert.deepEqual(w.problems.filter((p) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(p)), []);
});

test('a minute before the auto-lock a notice offers to stay; a key pressed stays', async () => {
  // A browser of its own: the clock it moves is its whole context's.
  const other = await startBrowser();
  await giveSession(other.ctx, server.base, await sessionOf(page));
  const p = await other.ctx.newPage();
  try {
    const pw = await watch(p);
    await p.clock.install();
    await load(p, server.base, '#/entries', { book: books.home });
    await pw.idle();
    assert.equal(await p.locator('#locknote').count(), 0);
    await p.clock.fastForward(14 * 60000 + 10000);
    await p.waitForSelector('#locknote[role=alert]:has-text("the program locks itself in a minute")');
    const stayed = p.waitForRequest((r) => r.url().endsWith('/api/status'));
    await p.keyboard.press('Shift');
    await stayed;
    await p.waitForSelector('#locknote', { state: 'detached' });
    assert.deepEqual(pw.problems, []);
  } finally {
    await other.close();
  }
});

test('on a one-minute lock the notice waits for the last half minute, and it covers no control', async () => {
  const other = await startBrowser();
  await giveSession(other.ctx, server.base, await sessionOf(page));
  const p = await other.ctx.newPage();
  await call('PUT', '/api/settings', { idle_minutes: 1 });
  // Whether the middle of each element given is what a press there reaches, and the notice's box.
  const free = (sels) => p.evaluate((sels) => ({
    bar: document.getElementById('locknote').getBoundingClientRect().bottom,
    hit: sels.map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return [s, Boolean(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(s)), Math.round(r.top)];
    }),
  }), sels);
  try {
    const pw = await watch(p);
    await p.clock.install();
    // The page's clock stands still from the page's last request on, however slow the machine,
    // and moves only as the test moves it (the watch looks every five seconds).
    const hold = () => holdClock(p);
    for (const size of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
      await p.clock.resume();
      await p.setViewportSize(size);
      await load(p, server.base, '#/entries', { book: books.home });
      await pw.idle();
      await hold();
      // A third of the idle time gone: no notice yet.
      await p.clock.fastForward(20000);
      assert.equal(await p.locator('#locknote').count(), 0, size.width + ': the notice came at once');
      await p.clock.fastForward(15000);
      await p.waitForSelector('#locknote[role=alert]');
      // The bar moves the page down: the top bar's controls and the page's first button lie under it.
      let f = await free(['#newEntry', '#lockBtn', '#bookSel', '#view .toolbar .btn']);
      for (const [s, hit, top] of f.hit) assert.ok(hit && top >= f.bar - 0.5, size.width + ': ' + s + ' at ' + top + ' under a bar ending at ' + f.bar);
      await p.keyboard.press('Shift');
      await p.waitForSelector('#locknote', { state: 'detached' });

      // Over a dialog too: the dialog starts under the bar, its close button free.
      await p.clock.resume();
      await p.click('#newEntry');
      await p.waitForSelector('.modal form');
      await pw.idle();
      await hold();
      await p.clock.fastForward(35000);
      await p.waitForSelector('#locknote[role=alert]');
      f = await free(['.modal .x', '.modal-back']);
      for (const [s, hit, top] of f.hit) assert.ok(hit && top >= f.bar - 0.5, size.width + ': ' + s + ' at ' + top + ' under a bar ending at ' + f.bar);
      await p.keyboard.press('Escape');
      await p.waitForSelector('#locknote', { state: 'detached' });
      await p.waitForSelector('.modal', { state: 'detached' });
    }
    assert.deepEqual(pw.problems, []);
  } finally {
    await call('PUT', '/api/settings', { idle_minutes: 15 });
    // The first browser's windows, unused for more than that minute meanwhile, may have emptied
    // themselves and dropped the session's secret: it is handed back for the next test.
    await giveSession(browser.ctx, server.base, await sessionOf(p));
    await other.close();
  }
});

// ---- axe-core ------------------------------------------------------------------------------------

async function axe(context) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  return page.evaluate(async (ctx) => {
    const r = await window.axe.run(ctx ? document.querySelector(ctx) : document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
    });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').split('\n').slice(1, 2).join('')).join('; '));
  }, context);
}

// In English every page of every book; in the other two settings the pages a book shares with
// one already seen there (the same page file over other figures) are left out, to keep the run short.
test('axe-core finds nothing serious on the pages of three books in English, Chinese and side by side', async () => {
  const found = [];
  let views = 0;
  for (const lang of ['en', 'zh-Hans', 'bi']) {
    await call('PUT', '/api/settings', { lang });
    const seen = new Set(['#/home']);
    for (const [key, id] of Object.entries(books)) {
      await load(page, server.base, '#/home', { book: id });
      await w.idle();
      // The whole document once (top bar, menu, sign-in state), then each page's view.
      for (const v of await axe(null)) found.push(lang + ' ' + key + ' #/home: ' + v);
      const hashes = await page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => a.getAttribute('href')));
      for (const h of hashes) {
        if (seen.has(h)) continue;
        if (lang !== 'en') seen.add(h);
        await visit(page, server.base + '/' + h);
        await w.idle();
        views++;
        for (const v of await axe('#view')) found.push(lang + ' ' + key + ' ' + h + ': ' + v);
      }
      // One dialog per book: the new transaction.
      await page.click('#newEntry');
      await page.waitForSelector('.modal form');
      await w.idle();
      for (const v of await axe('.modal-back')) found.push(lang + ' ' + key + ' new entry dialog: ' + v);
      await page.keyboard.press('Escape');
    }
  }
  await call('PUT', '/api/settings', { lang: 'en' });
  assert.ok(views > 60, views + ' pages checked');
  assert.deepEqual(found, []);
  assert.deepEqual(w.problems.filter((p) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(p)), []);
});
