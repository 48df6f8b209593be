// An account ledger longer than one page of the server's reply: the first page comes alone, the
// next ones are read as the end of the table comes into view (by scrolling or by keyboard), the
// running balance runs on across pages to the closing balance, the export and the Print button
// read every line first, and at 390 pixels the page fits the width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, clearToasts, drawn, load, PASSWORD } from './lib/harness.mjs';

const RANGE = '?from=2024-01-01&to=2024-12-31';
const LINES = '#view table.ledger tbody tr:not(.grp):not(.total)';
// More than two of the server's pages of 1,000 lines.
const ENTRIES = 2050;

let app;
let server;
let page;
let w;
let call;
let book;
let acc;
const sent = [];

const day = (n) => new Date(Date.UTC(2024, 0, 1) + (n % 366) * 86400000).toISOString().slice(0, 10);
const cents = (text) => Math.round(Number(text.replace(/[$,]/g, '')) * 100);

async function open(hash, sel) {
  await load(page, server.base, hash, { book });
  await page.waitForSelector(sel);
  await w.idle();
}
const rows = (sel) => page.locator(sel).count();
const ledgerAsks = () => sent.filter((u) => u.includes('/reports/ledger?')).map((u) => new URL(u).searchParams);

// Scrolls the "loading more" line into view until the ledger holds n lines or has nothing more.
async function scrollUntil(n) {
  for (let i = 0; i < 200 && (await rows(LINES)) < n && (await rows('#view p.more')); i++) {
    const before = await rows(LINES);
    await page.evaluate(() => document.querySelector('#view p.more')?.scrollIntoView());
    await page.waitForFunction(([s, had]) => document.querySelectorAll(s).length > had || !document.querySelector('#view p.more'),
      [LINES, before]);
  }
  await w.idle();
}

// Every drawn line's debit, credit and balance: each balance is the one before it plus the debit
// less the credit, from the opening balance on.
async function checkBalances() {
  const drawn = await page.$$eval(LINES, (trs) => trs.map((tr) => [...tr.querySelectorAll('td.num')].map((td) => td.textContent)));
  let running = cents(await page.textContent('#view table.ledger tr.grp td.num'));
  drawn.forEach(([dr, cr, bal], k) => {
    running += (dr ? cents(dr) : 0) - (cr ? cents(cr) : 0);
    assert.equal(cents(bal), running, 'the balance of line ' + k);
  });
  return { drawn: drawn.length, last: running };
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  book = await app.makeBook('Long ledger', 'personal');
  acc = {};
  for (const a of (await call('GET', '/api/books/' + book)).accounts) acc[a.code] = a.id;
  // Groceries from checking, with a refund now and then (a credit on the ledger).
  for (let i = 0; i < ENTRIES; i++) {
    const refund = i % 50 === 7;
    const amount = (i % 90) + 1 + '.25';
    await call('POST', '/api/books/' + book + '/entries', {
      date: day(i % 366), payee: 'Shop ' + i, memo: '',
      lines: refund
        ? [{ account: acc['1000'], debit: amount }, { account: acc['6100'], credit: amount }]
        : [{ account: acc['6100'], debit: amount }, { account: acc['1000'], credit: amount }],
    });
  }
  page.on('request', (r) => {
    if (r.url().includes('/api/')) sent.push(r.url());
  });
  page.on('dialog', (d) => d.accept());
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

test('the first page comes alone; the next ones as scrolled, with the balance running on to the closing balance', async () => {
  sent.length = 0;
  await open('#/reports/ledger:' + acc['6100'] + RANGE, LINES);
  const first = await rows(LINES);
  assert.ok(first > 0 && first < 1000, first + ' lines drawn at first');
  const asked = ledgerAsks();
  assert.equal(asked.length, 1, 'one request for the first drawing');
  assert.equal(asked[0].get('limit'), '1000');
  assert.equal(await page.locator('#view table.ledger tbody tr:last-child.total').count(), 1);

  await scrollUntil(ENTRIES);
  assert.equal(await rows(LINES), ENTRIES);
  assert.equal(await page.locator('#view p.more').count(), 0, 'nothing left to read');
  const pages = ledgerAsks();
  assert.deepEqual(pages.map((q) => q.get('offset') || '0'), ['0', '1000', '2000'], 'each page read once, in order');
  const { drawn, last } = await checkBalances();
  assert.equal(drawn, ENTRIES);
  assert.equal(last, cents(await page.textContent('#view table.ledger tr.total td.num')), 'the last line ends at the closing balance');
  const payees = await page.$$eval(LINES + ' td.txt b', (bs) => bs.map((b) => b.textContent));
  assert.equal(new Set(payees).size, ENTRIES, 'every line once');
});

test('by keyboard: the last drawn line brings the next ones across a page, Tab reaches them and Enter opens the entry', async () => {
  await open('#/reports/ledger:' + acc['6100'] + RANGE, LINES);
  // Down to the end of the first page, by focusing the last line drawn each time.
  for (let n = await rows(LINES); n <= 1000; n = await rows(LINES)) {
    await page.focus(LINES + ' >> nth=' + (n - 1));
    await page.waitForFunction(([s, had]) => document.querySelectorAll(s).length > had, [LINES, n]);
  }
  await w.idle();
  await page.focus(LINES + ' >> nth=999');
  await page.keyboard.press('Tab');
  const href = await page.evaluate(() => document.activeElement.dataset.href);
  assert.ok(href && href.includes('open='), 'the line after the first page takes the focus');
  assert.equal(await page.evaluate(() => document.activeElement.closest('table')?.classList.contains('ledger')), true);
  await checkBalances();
  await page.keyboard.press('Enter');
  // The entries page of the open book: the shell writes the book into the address.
  await page.waitForFunction((h) => location.hash.replace(/^#\/b\/[0-9a-f]{32}\//, '#/') === h, href);
  await page.waitForSelector('.modal form');
  await page.keyboard.press('Escape');
});

test('the export and the Print button read every line first; printing draws them all', async () => {
  await open('#/reports/ledger:' + acc['6100'] + RANGE, LINES);
  await page.click('#view .export');
  const f = '.modal form.verifyexp';
  await page.waitForSelector(f);
  await page.fill(f + ' input[name=password]', PASSWORD);
  await clearToasts(page);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(f + ' button[type=submit]')]);
  const csv = readFileSync(await dl.path()).subarray(3).toString('utf8').split('\r\n').filter(Boolean);
  assert.equal(csv.length, ENTRIES + 4, 'account, heading, opening, every line, closing');
  const closing = cents(await page.textContent('#view table.ledger tr.total td.num'));
  assert.match(csv[csv.length - 2], new RegExp(',"?' + (closing / 100).toFixed(2) + '"?$'), 'the last line ends at the closing balance');

  await open('#/reports/ledger:' + acc['6100'] + RANGE, LINES);
  await page.evaluate(() => { window.print = () => { window.printed = document.querySelectorAll('#view table.ledger tbody tr').length; }; });
  await page.click('#view .print');
  await page.waitForFunction(() => window.printed !== undefined);
  // window.print is stood in for: the lines are read, and the page's own printing draws them.
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  assert.equal(await rows(LINES), ENTRIES);
  assert.equal(await page.locator('#view p.more').count(), 0);
  await checkBalances();
});

test('at 390 pixels the ledger fits the width and reads its next page as scrolled', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open('#/reports/ledger:' + acc['6100'] + RANGE, LINES);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, 'the page is ' + wide + ' pixels wide');
    await scrollUntil(1100);
    assert.ok((await rows(LINES)) >= 1100);
    await checkBalances();
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('no page logged an error or broke the content-security policy', () => {
  assert.deepEqual(w.problems, []);
});
