// Long lists drawn a stretch at a time: the entries page asks the server for 200 rows with the
// totals over the whole period, draws the first of them and the next rows (read as needed) as the
// end of the list comes into view, by scrolling or by keyboard; its filters, export and "open"
// address reach every row, drawn or not. An account ledger, the review list of the statement
// page, the to-do duplicates and the receipts draw their rows the same way from what the server
// sent (the ledger all of them before printing), and the buttons of late rows work too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, clearToasts, drawn, load, PASSWORD, signedIn } from './lib/harness.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const RANGE = '?from=2024-01-01&to=2024-12-31';
const EXPENSES = 400;
const SALARIES = 20;
const MOVES = 10;
const ALL = EXPENSES + SALARIES + MOVES;

let app;
let server;
let page;
let w;
let call;
let cookie;
let book;
let acc;
const sent = [];
// The entries posted, oldest first: {id, date, payee}.
const posted = [];

const day = (n) => {
  const d = new Date(Date.UTC(2024, 0, 1) + (n % 366) * 86400000);
  return d.toISOString().slice(0, 10);
};
const usd = (cents) => '$' + (cents / 100).toLocaleString('en-US', { minimumFractionDigits: 2 });

async function open(hash, sel) {
  await load(page, server.base, hash, { book });
  await page.waitForSelector(sel);
  await w.idle();
}
const rows = (sel) => page.locator(sel).count();
// Scrolls the "loading more" line of the list into view until the list holds n rows or has
// nothing more to load.
async function scrollUntil(sel, n) {
  for (let i = 0; i < 100 && (await rows(sel)) < n && (await rows('#view p.more')); i++) {
    const before = await rows(sel);
    await page.evaluate(() => document.querySelector('#view p.more')?.scrollIntoView());
    await page.waitForFunction(([s, had]) => document.querySelectorAll(s).length > had || !document.querySelector('#view p.more'),
      [sel, before]);
  }
  await w.idle();
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call, cookie } = app);
  book = await app.makeBook('Long lists', 'personal');
  acc = {};
  for (const a of (await call('GET', '/api/books/' + book)).accounts) acc[a.code] = a.id;
  const post = async (date, payee, dr, cr, amount) => {
    const e = await call('POST', '/api/books/' + book + '/entries', {
      date, payee, memo: '', lines: [{ account: dr, debit: amount }, { account: cr, credit: amount }],
    });
    posted.push({ id: e.id, date, payee });
  };
  // Every expense from checking (so without a receipt), the salaries and the moves to savings.
  for (let i = 0; i < EXPENSES; i++) await post(day(i), 'Shop ' + i, acc['6100'], acc['1000'], (i + 1) + '.00');
  for (let i = 0; i < SALARIES; i++) await post(day(400 + i * 5), 'Salary ' + i, acc['1000'], acc['4100'], '1000.00');
  for (let i = 0; i < MOVES; i++) await post(day(i * 30 + 3), 'Move ' + i, acc['1010'], acc['1000'], '5.55');
  page.on('request', (r) => {
    if (r.url().includes('/api/')) sent.push({ method: r.method(), url: r.url(), body: r.postData() });
  });
  page.on('dialog', (d) => d.accept());
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

const ENTRY_ROWS = '#view table.entries tbody tr';

// The rows drawn at first: some, not all.
async function firstStretch(sel, total) {
  const n = await rows(sel);
  assert.ok(n > 0 && n < total, n + ' rows drawn at first of ' + total);
  return n;
}

test('the entries page draws its first rows with totals over the whole period, and the rest as the list is scrolled', async () => {
  sent.length = 0;
  await open('#/entries' + RANGE, ENTRY_ROWS);
  await firstStretch(ENTRY_ROWS, ALL);
  const asked = sent.filter((s) => /\/entries\?/.test(s.url)).map((s) => new URL(s.url).searchParams);
  assert.equal(asked.length, 1, 'one request for the first drawing');
  assert.equal(asked[0].get('limit'), '200');
  assert.equal(sent.some((s) => s.url.includes('/rec/attach')), false, 'no list of every attachment');

  const spent = (EXPENSES * (EXPENSES + 1) / 2) * 100;
  const earned = SALARIES * 100000;
  const foot = await page.$$eval('#view table.entries tfoot td', (tds) => tds.map((td) => td.textContent.trim()));
  assert.match(foot[0], new RegExp('^' + ALL + ' rows'));
  assert.match(foot[0], new RegExp('Transfers \\' + usd(MOVES * 555)));
  assert.deepEqual(foot.slice(1), [usd(earned), usd(spent), 'Net ' + (earned - spent < 0 ? '-' : '') + usd(Math.abs(earned - spent))]);
  assert.match(await page.textContent('#view .missing-line'), new RegExp('^' + EXPENSES + ' expenses have no receipt'));
  // The newest first, as the whole list would show them.
  const newest = [...posted].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))[0];
  assert.match(await page.textContent(ENTRY_ROWS + ' >> nth=0'), new RegExp(newest.date));

  await scrollUntil(ENTRY_ROWS, ALL);
  assert.equal(await rows(ENTRY_ROWS), ALL);
  assert.equal(await page.locator('#view p.more').count(), 0, 'nothing left to load');
  const ids = await page.$$eval(ENTRY_ROWS, (trs) => trs.map((tr) => tr.dataset.i));
  assert.deepEqual(ids, Array.from({ length: ALL }, (_, i) => String(i)));
  const payees = await page.$$eval(ENTRY_ROWS + ' td.txt b', (bs) => bs.map((b) => b.textContent));
  assert.equal(new Set(payees).size, ALL, 'every entry once');
});

test('by keyboard: the last drawn row brings the next ones, Tab reaches them and Enter opens one', async () => {
  await open('#/entries' + RANGE, ENTRY_ROWS);
  const n = await firstStretch(ENTRY_ROWS, ALL);
  await page.focus(ENTRY_ROWS + ' >> nth=' + (n - 1));
  await page.waitForFunction(([s, before]) => document.querySelectorAll(s).length > before, [ENTRY_ROWS, n]);
  await w.idle();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.i), String(n));
  const payee = await page.evaluate(() => document.activeElement.querySelector('td.txt b').textContent);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal form');
  assert.equal(await page.$eval('.modal form', (f) => f.elements.payee.value), payee);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('the filters reach the server: the rows, the count and the totals are those of the whole filtered list', async () => {
  await open('#/entries' + RANGE + '&missing=1', ENTRY_ROWS);
  await firstStretch(ENTRY_ROWS, EXPENSES);
  assert.equal(await page.locator(ENTRY_ROWS + ':not(.noreceipt)').count(), 0);
  assert.match(await page.textContent('#view table.entries tfoot td'), new RegExp('^' + EXPENSES + ' rows'));
  assert.match(await page.textContent('#view .missing-line'), new RegExp('^' + EXPENSES + ' expenses'));

  await open('#/entries' + RANGE + '&q=Salary', ENTRY_ROWS);
  assert.equal(await rows(ENTRY_ROWS), SALARIES);
  assert.equal(await page.locator('#view p.more').count(), 0);
  assert.match(await page.textContent('#view table.entries tfoot td'), new RegExp('^' + SALARIES + ' rows'));
  assert.equal(await page.textContent('#view table.entries tfoot td:nth-child(2)'), usd(SALARIES * 100000));
  // Only the sources of the period are offered.
  assert.deepEqual(await page.$$eval('#view select[name=source] option', (os) => os.map((o) => o.value)), ['', 'manual']);
});

test('an address that opens an entry far down the list opens it at once', async () => {
  const oldest = posted[0];
  await open('#/entries' + RANGE + '&open=' + oldest.id, '.modal form');
  assert.equal(await page.$eval('.modal form', (f) => f.elements.payee.value), oldest.payee);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  await firstStretch(ENTRY_ROWS, ALL);
});

test('the export holds every row of the list, drawn or not, and the totals', async () => {
  await open('#/entries' + RANGE, ENTRY_ROWS);
  await page.click('#view .export');
  const f = '.modal form.verifyexp';
  await page.waitForSelector(f);
  await page.fill(f + ' input[name=password]', PASSWORD);
  await clearToasts(page);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(f + ' button[type=submit]')]);
  const lines = readFileSync(await dl.path()).subarray(3).toString('utf8').split('\r\n').filter(Boolean);
  assert.equal(lines.length, ALL + 2, 'header, every row, total');
  assert.ok(lines.includes('"' + posted[0].date + '","Shop 0","","6100 Groceries","1000 Checking","","-1.00","Manual","missing"'));
  const spent = (EXPENSES * (EXPENSES + 1)) / 2;
  assert.equal(lines[lines.length - 1], '"Total","","","","","' + (SALARIES * 1000).toFixed(2) + '","-' + spent.toFixed(2) + '","",""');
});

test('an account ledger draws its first lines, more as scrolled, and every line before printing', async () => {
  const LINES = '#view table.ledger tbody tr:not(.grp):not(.total)';
  await open('#/reports/ledger:' + acc['6100'] + RANGE, '#view table.ledger');
  await firstStretch(LINES, EXPENSES);
  assert.equal(await page.locator('#view table.ledger tbody tr:last-child.total').count(), 1, 'the closing line stays last');
  await scrollUntil(LINES, EXPENSES);
  assert.equal(await rows(LINES), EXPENSES);

  await open('#/reports/ledger:' + acc['6100'] + RANGE, '#view table.ledger');
  await firstStretch(LINES, EXPENSES);
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  assert.equal(await rows(LINES), EXPENSES);
  assert.equal(await page.locator('#view p.more').count(), 0);
  const balances = await page.$$eval(LINES + ' td:last-child', (tds) => tds.map((td) => td.textContent));
  assert.equal(balances[balances.length - 1], await page.textContent('#view table.ledger tr.total td.num'), 'the last line ends at the closing balance');
});

test('the review list draws its first rows and the rest as scrolled; "Accept all" still sends every row', async () => {
  await call('POST', '/api/books/' + book + '/act/money_account_add', { kind: 'bank', name: 'Everyday', last4: '9876', opening: '0', date: '2024-01-01' });
  const accts = await call('GET', '/api/books/' + book + '/calc/bank_accounts');
  const account = accts.accounts.find((a) => /Everyday/.test(a.en + a.zh)).id;
  const csv = ['Date,Description,Amount'];
  for (let i = 0; i < 130; i++) csv.push(day(i) + ',Store ' + i + ',-' + (i + 1) + '.50');
  const r = await fetch(server.base + '/api/books/' + book + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'text/csv', ...signedIn(cookie) },
    body: csv.join('\n') + '\n',
  });
  const up = await r.json();
  await call('POST', '/api/books/' + book + '/act/bank_import', {
    account, blob: up.blob, filename: 'long.csv', mime: 'text/csv', ai_text: '', use_ai: false, flip: false, dry_run: false,
  });

  const ROWS = '#view table.review tbody tr';
  await open('#/bank', ROWS);
  await firstStretch(ROWS, 130);
  // The categories keep their names, as buttons and as the search boxes they become when opened.
  assert.equal(await page.locator(ROWS + ' >> nth=0').getByRole('button', { name: /^Category: / }).count(), 1);
  await scrollUntil(ROWS, 130);
  assert.equal(await rows(ROWS), 130);
  // Each stretch is a body of its own, so a new one never lays out the rows above it again.
  const bodies = await page.$$eval('#view table.review tbody', (bs) => bs.map((b) => b.rows.length));
  assert.ok(bodies.length > 1 && bodies.every((n) => n > 0 && n <= 40), 'rows by body: ' + bodies);
  assert.equal(bodies.reduce((a, n) => a + n, 0), 130);

  // The category list of a body's last row reaches over the rows of the next body, pressable.
  const edge = '#view table.review tbody:first-of-type tr:last-child';
  await page.click(edge + ' .catpick');
  await page.waitForSelector(edge + ' .ss-list .opt');
  const hit = await page.$eval(edge + ' .ss-list', (list) => {
    list.scrollIntoView({ block: 'center' });
    const r = list.getBoundingClientRect();
    const body = list.closest('tbody').getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.bottom - 8);
    return { below: r.bottom > body.bottom + 50, inList: Boolean(at && list.contains(at)) };
  });
  assert.deepEqual(hit, { below: true, inList: true });
  await page.keyboard.press('Escape');

  await page.click(ROWS + ' >> nth=129 >> .catpick');
  await page.waitForSelector(ROWS + ' >> nth=129 >> .ss-list .opt');
  assert.equal(await page.getAttribute(ROWS + ' >> nth=129 >> .ss input', 'aria-label'), 'Category', 'late rows get their search box too');
  await page.keyboard.press('Escape');

  // A late row's own button works.
  const last = await page.textContent(ROWS + ' >> nth=129 >> td.txt b');
  sent.length = 0;
  await page.click(ROWS + ' >> nth=129 >> .excl');
  await w.idle();
  const excluded = sent.filter((s) => s.url.endsWith('/act/bank_exclude')).map((s) => JSON.parse(s.body));
  assert.equal(excluded.length, 1);
  const list = await call('GET', '/api/books/' + book + '/calc/bank_list?status=excluded');
  assert.deepEqual(list.txns.map((t) => t.id), [excluded[0].id]);
  assert.equal(list.txns[0].payee, last);

  // Drawn again where the reader was: the rows down to there are drawn again too.
  await page.waitForSelector(ROWS);
  sent.length = 0;
  await page.click('#view .bulk');
  await w.idle();
  const bulk = sent.filter((s) => s.url.endsWith('/act/bank_bulk')).map((s) => JSON.parse(s.body));
  assert.equal(bulk.length, 1);
  assert.equal(bulk[0].ids.length, 129, 'every row of the tab, drawn or not');
});

test('the review list keeps its columns under their headings and never scrolls sideways at 1280, 900 and 800 px, in English and in both languages; it is still a table to a screen reader', async () => {
  await call('POST', '/api/books/' + book + '/act/money_account_add', { kind: 'bank', name: 'Wide', last4: '5555', opening: '0', date: '2024-01-01' });
  const accts = await call('GET', '/api/books/' + book + '/calc/bank_accounts');
  const account = accts.accounts.find((a) => /Wide/.test(a.en + a.zh)).id;
  const names = ['SQ *A VERY LONG MERCHANT NAME WITH MANY WORDS 12345678901234567890', '上海市浦东新区某某超级市场有限公司第二分店', 'Cafe'];
  const csv = ['Date,Description,Amount'];
  for (let i = 0; i < 12; i++) csv.push(day(i) + ',' + names[i % 3] + ',' + (i % 2 ? '-' : '') + (1234567.89 + i));
  const up = await fetch(server.base + '/api/books/' + book + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'text/csv', ...signedIn(cookie) },
    body: csv.join('\n') + '\n',
  }).then((r) => r.json());
  await call('POST', '/api/books/' + book + '/act/bank_import', {
    account, blob: up.blob, filename: 'wide.csv', mime: 'text/csv', ai_text: '', use_ai: false, flip: false, dry_run: false,
  });
  const ROWS = '#view table.review tbody tr';
  const cdp = await page.context().newCDPSession(page);
  try {
    for (const lang of ['en', 'bi']) {
      await call('PUT', '/api/settings', { lang });
      for (const width of [1280, 900, 800]) {
        await page.setViewportSize({ width, height: 900 });
        await open('#/bank', ROWS);
        const got = await page.evaluate(() => {
          const de = document.documentElement;
          const list = document.querySelector('#view .hscroll');
          const box = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.width)]; };
          const heads = [...document.querySelectorAll('#view table.review thead th')].map(box);
          const off = [];
          for (const tr of document.querySelectorAll('#view table.review tbody tr')) {
            [...tr.cells].forEach((td, i) => {
              if (String(box(td)) !== String(heads[i])) off.push('row ' + tr.dataset.i + ' column ' + i + ': ' + box(td) + ' under ' + heads[i]);
            });
          }
          return { page: de.scrollWidth - de.clientWidth, list: list.scrollWidth - list.clientWidth, off: off.slice(0, 3) };
        });
        assert.deepEqual(got, { page: 0, list: 0, off: [] }, lang + ' at ' + width + ' px');
      }
    }
    // What Chromium tells a screen reader: one table, its five column headers, a row for the
    // headings and each row drawn, five cells a row.
    const drawnRows = await rows(ROWS);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const roles = (name) => nodes.filter((n) => !n.ignored && n.role?.value === name).length;
    assert.deepEqual([roles('table'), roles('columnheader'), roles('row'), roles('cell')], [1, 5, drawnRows + 1, drawnRows * 5]);
  } finally {
    await cdp.detach();
    await page.setViewportSize({ width: 1280, height: 900 });
    await call('PUT', '/api/settings', { lang: 'en' });
  }
});

test('a list paced to a time budget starts a stretch small, grows it at most twice over and keeps it within the budget; after a pause it starts small again', async () => {
  await open('#/home', '#view .bookcard');
  // Rows of 20 px drawn by `draw`, which spends `cost` ms a row; the sizes of the stretches asked.
  const sizes = (opts) => page.evaluate(async ({ cost, budget, pause }) => {
    const { drawInStretches } = await import('/core/lazylist.js');
    const box = document.createElement('div');
    document.querySelector('#view').append(box);
    const asked = [];
    const settle = async () => {
      for (let quiet = 0; quiet < 10; quiet++) {
        const had = asked.length;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
        if (asked.length !== had) quiet = 0;
      }
    };
    const draw = (from, to) => {
      asked.push(to - from);
      const until = performance.now() + cost * (to - from);
      while (performance.now() < until);
      for (let i = from; i < to; i++) {
        const row = document.createElement('div');
        row.style.height = '20px';
        row.textContent = String(i);
        box.append(row);
      }
    };
    box.scrollIntoView();
    const stop = drawInStretches(box, 2000, draw, { first: 0, step: 40, budget });
    await settle();
    const before = asked.length;
    if (pause) {
      await new Promise((r) => setTimeout(r, 1200));
      window.scrollTo(0, document.documentElement.scrollHeight);
      await settle();
    }
    stop();
    box.remove();
    return { first: asked.slice(0, before), then: asked.slice(before) };
  }, opts);

  // A quick computer: 3, 6, 12, 24 and then the most a stretch holds.
  const quick = await sizes({ cost: 0, budget: 2000, pause: true });
  assert.deepEqual(quick.first.slice(0, 5), [3, 6, 12, 24, 40], String(quick.first));
  assert.ok(quick.first.slice(4).every((n) => n === 40), String(quick.first));
  assert.deepEqual(quick.then.slice(0, 2), [3, 6], 'small again after a pause: ' + quick.then);
  // A slow one (5 ms a row against 25): never more than five rows a stretch.
  const slow = await sizes({ cost: 5, budget: 25, pause: false });
  assert.equal(slow.first[0], 3);
  assert.ok(slow.first.length > 3 && slow.first.every((n) => n >= 3 && n <= 5), String(slow.first));
});

test('to-do duplicates and receipts draw their first cards and rows, the rest as scrolled, and late ones work', async () => {
  // 35 pairs of one amount a day apart, outside the amounts above.
  for (let i = 0; i < 35; i++) {
    for (const d of [0, 1]) {
      await call('POST', '/api/books/' + book + '/entries', {
        date: day(i * 9 + d), payee: 'Twice ' + i, memo: '',
        lines: [{ account: acc['6100'], debit: (7000 + i) + '.00' }, { account: acc['2000'], credit: (7000 + i) + '.00' }],
      });
    }
  }
  const ITEMS = '#view .todolist > .todoitem';
  const CARDS = '#view .todoitem.dup';
  await open('#/todo', ITEMS);
  await firstStretch(ITEMS, 35);
  assert.ok((await rows(CARDS)) < 35);
  await scrollUntil(ITEMS, Infinity);
  assert.equal(await rows(CARDS), 35);
  const card = CARDS + ' >> nth=34';
  const ids = await page.$$eval('#view .todoitem.dup', (cs) => [...cs[34].querySelectorAll('tbody tr')].map((tr) => tr.dataset.id));
  sent.length = 0;
  await page.click(card + ' >> .dupok');
  await page.waitForSelector('.toast:text-is("This group won’t be flagged again")');
  await w.idle();
  const ok = sent.filter((s) => s.url.endsWith('/act/dup_ok')).map((s) => JSON.parse(s.body));
  assert.deepEqual(ok.map((b) => b.ids), [ids]);

  // One picture a receipt (the same file twice is refused): bytes after the image's end differ.
  for (let i = 0; i < 60; i++) {
    const body = Buffer.concat([PNG, Buffer.from('#' + i)]);
    const blob = await fetch(server.base + '/api/books/' + book + '/blobs', {
      method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'image/png', ...signedIn(cookie) },
      body,
    }).then((r) => r.json());
    await call('PUT', '/api/books/' + book + '/rec/receipt/new', { blob: blob.blob, mime: 'image/png', size: body.length, filename: 'r' + i + '.png' });
  }
  const RECEIPTS = '#view table.receipts tbody tr';
  await open('#/scan', RECEIPTS);
  await firstStretch(RECEIPTS, 60);
  await scrollUntil(RECEIPTS, 60);
  assert.equal(await rows(RECEIPTS), 60);
  const name = await page.textContent(RECEIPTS + ' >> nth=57 >> td.txt');
  await page.focus(RECEIPTS + ' >> nth=57');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal');
  assert.match(await page.textContent('.modal'), new RegExp(name.trim().replace('.', '\\.')));
  await page.keyboard.press('Escape');
});

test('no page logged an error or broke the content-security policy', () => {
  assert.deepEqual(w.problems, []);
});
