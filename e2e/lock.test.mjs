// The lock as a week of real use meets it: book addresses that name their book, every window
// emptied within seconds of a lock however it came (the program's, another profile's unlock, an
// upload refused), one password for the browser, and the page's own idle time that empties it
// whatever the program answers (unlocked, nothing, another server on its port), with the unlock
// screen saying what the lock dropped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServer, startBrowser, watch, setupByApi, apiClient, sessionOf, drawn, load, PASSWORD, holdClock,
} from './lib/harness.mjs';

let data;
let server;
let port;
let browser;
let call;
const books = {};
// Words of the books that must never be left in an emptied page.
const HELD = ['Maple Street Household', 'Harbor Studio', 'Larkspur Grocer', 'Pier Print Shop'];

// The node client's calls in the session the page holds now (an unlock in the page ends the one
// before).
async function follow(page) {
  ({ call } = apiClient(server.base, (await sessionOf(page)).cookie));
}

// Locks the program as its idle task does: no window pressed Lock, no stored secret is dropped.
const lockProgram = () => fetch(server.base + '/api/lock', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Qv': '1' }, body: '{}' });

before(async () => {
  data = mkdtempSync(join(tmpdir(), 'qv-e2e-lock-'));
  server = await startServer({ data });
  port = Number(new URL(server.base).port);
  browser = await startBrowser();
  const { cookie } = await setupByApi(server.base, browser.ctx);
  ({ call } = apiClient(server.base, cookie));
  await call('PUT', '/api/settings', { lang: 'en' });
  const y = new Date().getFullYear();
  for (const [k, name, type, payee] of [['a', 'Maple Street Household', 'personal', 'Larkspur Grocer'], ['b', 'Harbor Studio', 'sole_prop', 'Pier Print Shop']]) {
    const id = (await call('POST', '/api/books', { name, type, country: 'US' })).id;
    const acc = {};
    for (const x of (await call('GET', '/api/books/' + id)).accounts) acc[x.code] = x.id;
    const cost = Object.keys(acc).find((c) => c >= '6000' && c < '7000');
    await call('POST', '/api/books/' + id + '/entries', {
      date: y + '-01-05', payee, memo: '', lines: [{ account: acc[cost], debit: '42.00' }, { account: acc['1000'], credit: '42.00' }],
    });
    books[k] = id;
  }
  await call('POST', '/api/books/' + books.a + '/act/money_account_add', { kind: 'bank', name: 'Checking', last4: '1234', opening: '0', date: y + '-01-01' });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (data) rmSync(data, { recursive: true, force: true });
});

// A watched page of the context; failed requests of a lock or a stopped program are expected.
async function openPage(ctx = browser.ctx) {
  const p = await ctx.newPage();
  const w = await watch(p);
  w.allow(401);
  w.allowUrl(/\/api\//);
  return { p, w };
}

// What a window holds: its document and the state its script keeps.
const held = (p) => p.evaluate(async () => {
  const { S } = await import('/core/util.js');
  return document.documentElement.outerHTML + JSON.stringify(S);
});

async function assertEmpty(p, label) {
  const now = await held(p);
  for (const name of HELD) assert.equal(now.includes(name), false, label + ': ' + name + ' left in the page');
}

// A page of a browser whose clock the test moves, signed in there by its own unlock (which ends
// the session before) at the first book's entries; the node client follows its session.
async function clockPage(ctx) {
  const { p: c, w } = await openPage(ctx);
  c.qvWatch = w;
  await c.clock.install();
  await c.goto(server.base + '/#/b/' + books.a + '/entries');
  await drawn(c, () => unlockIn(c), { book: books.a });
  await follow(c);
  return c;
}

const unlockShown = (p) => p.waitForSelector('input[name=password]');
const noteOf = (p) => p.textContent('.lockednote');

async function unlockIn(p) {
  await unlockShown(p);
  await p.fill('input[name=password]', PASSWORD);
  await p.keyboard.press('Enter');
  await p.waitForSelector('#view');
}

// Half fills the new-transaction dialog.
async function halfFill(p) {
  await p.click('#newEntry');
  await p.waitForSelector('.modal form');
  await p.fill('.modal input[name=payee]', 'Half typed payee');
}

test('a bookmark of the second book\'s report opens that book; addresses of book pages name their book, old ones still open', async () => {
  const { p, w } = await openPage();
  await load(p, server.base, '#/reports', { book: books.a });
  assert.equal(await p.evaluate(() => location.hash), '#/b/' + books.a + '/reports', 'written with the open book');
  assert.equal(await p.getAttribute('#sideNav a[data-page="entries"]', 'href'), '#/b/' + books.a + '/entries');
  assert.equal(await p.getAttribute('#sideNav a[data-page="home"]', 'href'), '#/home');

  // The bookmark, in a tab of its own, next morning: the second book's report, not the book used last.
  const { p: q } = await openPage();
  await drawn(q, () => q.goto(server.base + '/#/b/' + books.b + '/reports'), { book: books.b });
  assert.equal(await q.inputValue('#bookSel'), books.b);
  assert.match(await q.title(), /Harbor Studio/);
  // The first tab, reloaded, stays on its own book although the other was opened last.
  await drawn(p, () => p.reload(), { book: books.a });
  assert.equal(await p.evaluate(() => location.hash), '#/b/' + books.a + '/reports');
  // An old address opens the book opened last in this browser (the first one, by that reload),
  // and is written with it.
  await drawn(q, () => q.goto(server.base + '/?old=1#/entries'), { book: books.a });
  assert.equal(await q.evaluate(() => location.hash), '#/b/' + books.a + '/entries');
  // A book that is not here: said so, and the home page.
  await p.evaluate((id) => { location.hash = '#/b/' + id + '/reports'; }, 'f'.repeat(32));
  await p.waitForSelector('.toast.bad:has-text("This book is not here")');
  await p.waitForFunction(() => location.hash === '#/home');

  // The bookmark after a lock: the password once, then the page asked for.
  await lockProgram();
  await unlockShown(q);
  const { p: r } = await openPage();
  await r.goto(server.base + '/#/b/' + books.b + '/entries');
  await drawn(r, () => unlockIn(r), { book: books.b });
  await r.waitForSelector('#view :text("Pier Print Shop")');
  // The other tabs opened with it, each at its own address.
  for (const [t, id, page] of [[q, books.a, 'entries'], [p, books.a, 'home']]) {
    await t.waitForSelector('#view');
    await drawn(t);
    if (page !== 'home') assert.equal(await t.evaluate(() => location.hash), '#/b/' + id + '/' + page);
  }
  await follow(r);
  for (const t of [p, q, r]) await t.close();
  assert.deepEqual(w.problems, []);
});

test('three tabs empty within seconds when the program locks; one unlock opens them all where they were', async () => {
  const tabs = [];
  for (const page of ['overview', 'entries', 'reports']) {
    const { p } = await openPage();
    await load(p, server.base, '#/' + page, { book: books.a });
    tabs.push({ p, hash: '#/b/' + books.a + '/' + page });
  }
  for (const { p } of tabs) assert.ok((await held(p)).includes('Maple Street Household'));
  const t0 = Date.now();
  await lockProgram();
  await Promise.all(tabs.map(({ p }) => unlockShown(p)));
  const took = Date.now() - t0;
  assert.ok(took < 15000, 'every tab emptied within seconds, took ' + took + ' ms');
  for (const { p } of tabs) await assertEmpty(p, 'after the lock');
  assert.equal(await noteOf(tabs[0].p), 'The program locked, or the session ended elsewhere.');

  // The password typed in one tab opens the others, without asking again.
  await unlockIn(tabs[1].p);
  for (const { p, hash } of tabs) {
    await p.waitForSelector('#view');
    await drawn(p);
    assert.equal(await p.evaluate(() => location.hash), hash);
    assert.equal(await p.locator('.lockednote').count(), 0, 'the note is gone once unlocked');
  }
  await follow(tabs[0].p);
  for (const { p } of tabs) await p.close();
});

test('another profile\'s unlock empties every window of the first within seconds; the dialog dropped is named', async () => {
  const tabs = [];
  for (const page of ['overview', 'entries', 'reports']) {
    const { p } = await openPage();
    await load(p, server.base, '#/' + page, { book: books.a });
    tabs.push(p);
  }
  await halfFill(tabs[1]);
  const other = await startBrowser();
  try {
    const { p: o, w: ow } = await openPage(other.ctx);
    await o.goto(server.base + '/');
    const t0 = Date.now();
    await unlockIn(o);
    await Promise.all(tabs.map((p) => unlockShown(p)));
    const took = Date.now() - t0;
    assert.ok(took < 15000, 'every window emptied within seconds, took ' + took + ' ms');
    for (const p of tabs) await assertEmpty(p, 'after the other profile\'s unlock');
    assert.equal((await held(tabs[1])).includes('Half typed payee'), false);
    assert.equal(await noteOf(tabs[1]), 'The program locked, or the session ended elsewhere. What you typed in “New transaction” was not saved.');
    assert.equal(await noteOf(tabs[0]), 'The program locked, or the session ended elsewhere.');
    // Back in the first profile: its windows open again, and the other profile's empties.
    await unlockIn(tabs[0]);
    await unlockShown(o);
    await assertEmpty(o, 'the other profile');
    assert.deepEqual(ow.problems, []);
  } finally {
    await other.close();
  }
  await follow(tabs[0]);
  for (const p of tabs) await p.close();
});

test('a statement upload that meets the lock goes to the unlock screen with the notice, not to "Upload failed"', async () => {
  const { p } = await openPage();
  await load(p, server.base, '#/bank', { book: books.a });
  await p.click('#view .imp');
  await p.waitForSelector('.modal form.bankimp');
  await p.selectOption('.modal select[name=account]', { index: 1 });
  await p.setInputFiles('.modal input[name=file]', { name: 'march.csv', mimeType: 'text/csv', buffer: Buffer.from('Date,Description,Amount\n2025-03-02,Coffee,-4.50\n') });
  // The page's own check is kept from finding the lock first: the upload meets it.
  await p.route('**/api/status', (route) => (route.request().headers()['x-qv-poll'] ? route.abort() : route.continue()));
  await lockProgram();
  const refused = p.waitForResponse((res) => /\/blobs$/.test(res.url()) && res.request().method() === 'POST');
  await p.click('.modal form.bankimp button[type=submit]');
  assert.equal((await refused).status(), 401);
  await p.unroute('**/api/status');
  await unlockShown(p);
  assert.equal(await noteOf(p), 'The program locked, or the session ended elsewhere. What you typed in “Import transactions” was not saved.');
  assert.equal(await p.locator('.toast:has-text("Upload failed")').count(), 0);
  await assertEmpty(p, 'after the refused upload');
  await unlockIn(p);
  await follow(p);
  await p.close();
});

test('before a one-minute lock the notice gives the seconds left; the language switch on the unlock screen keeps what is typed', async () => {
  const clock = await startBrowser();
  try {
    const c = await clockPage(clock.ctx);
    await call('PUT', '/api/settings', { idle_minutes: 1 });
    await drawn(c, () => c.reload());
    await c.qvWatch.idle();
    await holdClock(c);
    await c.clock.fastForward(31000);
    const text = await (await c.waitForSelector('#locknote[role=alert]')).textContent();
    assert.match(text, /locks itself in (25|30) seconds/);
    await c.keyboard.press('Shift');
    await c.waitForSelector('#locknote', { state: 'detached' });
    await c.clock.resume();

    await call('PUT', '/api/settings', { idle_minutes: 15 });
    await lockProgram();
    await unlockShown(c);
    await c.fill('input[name=password]', 'half typed');
    await c.selectOption('#langSel', 'zh-Hans');
    await c.waitForSelector('h2:text-is("输入密码打开账本")');
    assert.equal(await c.inputValue('input[name=password]'), 'half typed');
    await c.selectOption('#langSel', 'en');
    await c.waitForSelector('h2:text-is("Enter your password to open your books")');
    assert.equal(await c.inputValue('input[name=password]'), 'half typed');
    await c.fill('input[name=password]', PASSWORD);
    await c.keyboard.press('Enter');
    await c.waitForSelector('#view');
    await follow(c);
  } finally {
    await clock.close();
  }
});

test('the page empties after its own idle time whether the program answers "unlocked", nothing, or another server answers its port', async () => {
  const clock = await startBrowser();
  let foreign = null;
  const startForeign = async () => {
    foreign = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"unlocked":true}');
    });
    await new Promise((r) => foreign.listen(port, '127.0.0.1', r));
  };
  const stopForeign = () => new Promise((r) => { foreign.close(r); foreign.closeAllConnections?.(); });
  const restart = async () => {
    server = await startServer({ data, port });
    assert.equal(Number(new URL(server.base).port), port);
  };
  try {
    const c = await clockPage(clock.ctx);
    const hash = '#/b/' + books.a + '/entries';
    const idle = async () => {
      await holdClock(c);
      await c.clock.fastForward(15 * 60000 + 6000);
      await c.clock.resume();
    };

    // 1. The program still says "unlocked" (its own clock has not run the fifteen minutes): the
    // page empties all the same, and its secret goes, so the password is asked.
    await halfFill(c);
    await idle();
    await unlockShown(c);
    await assertEmpty(c, 'idle while the program answers');
    assert.equal(await c.evaluate(() => localStorage.getItem('qv_secret')), null);
    assert.equal(await noteOf(c), 'Locked after 15 minutes without use. What you typed in “New transaction” was not saved.');
    // The note stays until the owner unlocks, also through a reload.
    await c.reload();
    await unlockShown(c);
    assert.equal(await noteOf(c), 'Locked after 15 minutes without use. What you typed in “New transaction” was not saved.');
    await drawn(c, () => unlockIn(c));
    assert.equal(await c.evaluate(() => location.hash), hash);

    // 2. The program stopped: nothing answers, and the page empties at its idle time to a screen
    // that waits for the program; started again, it asks for the password once.
    await server.stop();
    await idle();
    await c.waitForSelector('.card.locked .waiting');
    await assertEmpty(c, 'idle while the program is stopped');
    assert.equal(await noteOf(c), 'Locked after 15 minutes without use.');
    await restart();
    await c.clock.fastForward(6000);
    await unlockShown(c);
    await drawn(c, () => unlockIn(c));
    assert.equal(await c.evaluate(() => location.hash), hash);

    // 3. Another server took the program's port: its answers change nothing, and the page empties
    // at its idle time, staying the program's page (the other server's is never loaded).
    await server.stop();
    await startForeign();
    await c.clock.fastForward(6000);
    assert.ok((await held(c)).includes('Larkspur Grocer'), 'before its idle time the page is as it was');
    await idle();
    await c.waitForSelector('.card.locked .waiting');
    await assertEmpty(c, 'idle while another server answers');
    await c.clock.fastForward(6000);
    assert.equal(await c.locator('.card.locked').count(), 1, 'still the program\'s page');
    await stopForeign();
    foreign = null;
    await restart();
    await c.clock.fastForward(6000);
    await unlockShown(c);
    await drawn(c, () => unlockIn(c));
    assert.equal(await c.evaluate(() => location.hash), hash);
    await follow(c);
    assert.deepEqual(c.qvWatch.problems.filter((x) => !/ERR_CONNECTION_REFUSED|Failed to load resource/.test(x)), []);
  } finally {
    if (foreign) await stopForeign();
    await clock.close();
  }
});
