// The session as a page of another port of 127.0.0.1 meets it in the same browser: the cookie it
// is sent opens nothing, the cookie of the same name it sets shuts no one out; the owner's page
// with its secret through a reload, a second window and the pictures it shows; and the lock that
// leaves nothing of the books in either window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startApp, drawn, load, sessionOf, signedIn, PASSWORD } from './lib/harness.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

let app;
let server;
let page;
let w;
let book;
let blob;
// The other port's server: every request it was sent, and the cookie it sets on its page.
let foreign;
const seen = [];

before(async () => {
  app = await startApp();
  ({ server, page, w } = app);
  book = await app.makeBook('Private Household');
  const a = {};
  for (const x of (await app.call('GET', '/api/books/' + book)).accounts) a[x.code] = x.id;
  await app.call('POST', '/api/books/' + book + '/entries', {
    date: new Date().getFullYear() + '-01-05', payee: 'Harbor Psychiatry', memo: 'session fee',
    lines: [{ account: a['6100'], debit: '180.00' }, { account: a['1000'], credit: '180.00' }],
  });
  const up = await fetch(server.base + '/api/books/' + book + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'image/png', ...signedIn(app.cookie) }, body: PNG,
  });
  blob = (await up.json()).blob;
  foreign = createServer((req, res) => {
    seen.push({ url: req.url, cookie: req.headers.cookie || '', headers: JSON.stringify(req.headers) });
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Set-Cookie': 'qv_s=0; Path=/api; Max-Age=2592000',
    });
    res.end('<!doctype html><title>another program</title><p>another program</p>');
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  foreign.base = 'http://127.0.0.1:' + foreign.address().port;
});

after(async () => {
  foreign?.close();
  await app?.stop();
});

// The names the books hold, for looking through a page.
const HELD = ['Private Household', 'Harbor Psychiatry', 'session fee'];

// Waits until the page's view shows the text.
const shows = (p, text) => p.waitForFunction((t) => document.getElementById('view')?.innerText.includes(t), text);

test('the cookie another port is sent opens nothing; the cookie it sets shuts no one out', async () => {
  await load(page, server.base, '#/entries', { book });
  await shows(page, 'Harbor Psychiatry');
  // The browser goes to the other port (a bookmark, a link, a typed address): it sends that
  // server the program's cookie, never the secret.
  const other = await app.browser.ctx.newPage();
  await other.goto(foreign.base + '/');
  await other.close();
  const got = seen.map((s) => /(?:^|;\s*)qv_s=([0-9a-f]{64})/.exec(s.cookie)?.[1]).find(Boolean);
  assert.ok(got, 'the browser sent the cookie to the other port: ' + JSON.stringify(seen.map((s) => s.cookie)));
  const { secret } = await sessionOf(page);
  assert.ok(secret);
  assert.equal(seen.some((s) => s.headers.includes(secret) || s.url.includes(secret)), false, 'the secret never left');
  assert.equal(await page.evaluate(() => document.cookie).then((c) => c.includes(secret)), false, 'no cookie holds it');

  // With that cookie alone a plain client reads and writes nothing.
  const cookieOnly = { 'Content-Type': 'application/json', 'X-Qv': '1', Cookie: 'qv_s=' + got };
  for (const [method, path, body] of [
    ['GET', '/api/books'],
    ['GET', '/api/books/' + book + '/entries'],
    ['GET', '/api/books/' + book + '/blobs/' + blob + '?mime=image/png'],
    ['POST', '/api/books/' + book + '/entries', { date: '2025-02-04', payee: 'x', memo: '', lines: [] }],
  ]) {
    const r = await fetch(server.base + path, { method, headers: cookieOnly, body: body && JSON.stringify(body) });
    assert.equal(r.status, 401, method + ' ' + path);
    assert.equal((await r.json()).error, 'locked');
  }
  const st = await (await fetch(server.base + '/api/status', { headers: cookieOnly })).json();
  assert.equal(st.unlocked, false);
  assert.equal('view' in st || 'data_dir' in st, false);

  // The other port's cookie of the same name, with a narrower path, goes first to the program's
  // API: the owner's page reloads signed in, and locks and unlocks as before.
  const cookies = (await app.browser.ctx.cookies()).filter((c) => c.name === 'qv_s');
  assert.deepEqual(cookies.map((c) => c.path).sort(), ['/', '/api']);
  await drawn(page, () => page.reload());
  await shows(page, 'Harbor Psychiatry');
  await page.click('#lockBtn');
  await page.waitForSelector('input[name=password]');
  await page.fill('input[name=password]', PASSWORD);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#view');
  await drawn(page);
  await shows(page, 'Harbor Psychiatry');
  assert.deepEqual(w.problems, []);
});

test('a reload and a second window go on signed in; pictures are shown by their address, which opens nothing else', async () => {
  await load(page, server.base, '#/entries', { book });
  await drawn(page, () => page.reload());
  await shows(page, 'Harbor Psychiatry');
  const second = await app.browser.ctx.newPage();
  try {
    await load(second, server.base, '#/entries', { book });
    await shows(second, 'Harbor Psychiatry');
    // Both windows go on working side by side.
    await drawn(page, () => page.click('#sideNav a[data-page="home"]'));
    await drawn(second, () => second.reload());
    await shows(second, 'Harbor Psychiatry');
    await drawn(page, () => page.click('#sideNav a[data-page="entries"]'));
    await shows(page, 'Harbor Psychiatry');

    // A picture the page draws by its address (no header of the page's goes with it).
    const url = await page.evaluate(async (b) => (await import('/core/crud.js')).blobUrl(b, 'image/png'), blob);
    const width = await page.evaluate(async (u) => {
      const img = new Image();
      img.src = u;
      await img.decode();
      return img.naturalWidth;
    }, url);
    assert.equal(width, 1);
    // Its key opens that picture beside the cookie, and nothing without the cookie or elsewhere.
    const key = new URL(url, server.base).searchParams.get('view');
    const { cookie } = await sessionOf(page);
    assert.equal((await fetch(server.base + url)).status, 401, 'the key without the cookie');
    assert.equal((await fetch(server.base + url, { headers: { Cookie: 'qv_s=' + cookie } })).status, 200);
    assert.equal((await fetch(server.base + '/api/books?view=' + key, { headers: { Cookie: 'qv_s=' + cookie } })).status, 401);
  } finally {
    await second.close();
  }
  assert.deepEqual(w.problems, []);
});

test('Lock leaves nothing of the books in the page, nor in the second window', async () => {
  await load(page, server.base, '#/entries', { book });
  await shows(page, 'Harbor Psychiatry');
  const second = await app.browser.ctx.newPage();
  try {
    await load(second, server.base, '#/home', { book });
    await second.waitForSelector('#view');
    // What each window holds: its document and the state its script keeps.
    const held = (p) => p.evaluate(async () => {
      const { S } = await import('/core/util.js');
      return document.documentElement.outerHTML + JSON.stringify(S) + (localStorage.getItem('qv_secret') || '');
    });
    for (const p of [page, second]) {
      const before = await held(p);
      assert.ok(HELD.slice(0, 1).every((name) => before.includes(name)), 'the window showed the book');
    }
    await page.click('#lockBtn');
    for (const p of [page, second]) {
      await p.waitForSelector('input[name=password]');
      const now = await held(p);
      for (const name of HELD) assert.equal(now.includes(name), false, name + ' left in a window after the lock');
      assert.equal(await p.evaluate(() => localStorage.getItem('qv_secret')), null, 'the secret is dropped');
    }
  } finally {
    await second.close();
  }
  assert.deepEqual(w.problems, []);
});
