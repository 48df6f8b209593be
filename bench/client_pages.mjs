// The list pages of the web client through the real program and Chromium, over the books that
// client_book writes: the time from following a menu link to the first row drawn on screen, and
// to an idle page (every request answered, two frames drawn with nothing more asked), median of
// QV_BENCH_RUNS runs (5 unless set). Then the review list's 1,000 rows drawn as a reader scrolls
// to its end a window's height a frame, with the CPU slowed four times (a small laptop): the time,
// the long tasks (over 50 ms) on the way, the longest one and the time they blocked the page (each
// one's time over 50 ms). `make bench` runs it after the Google Benchmark programs:
//   QV_BIN=<qvdesk-local> QV_CLIENT_BOOK=<client_book> node bench/client_pages.mjs
// QV_BENCH_ONLY=<regular expression> measures only the cases whose name it matches.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, watch, PASSWORD, sessionFrom, signedIn, giveSession } from '../e2e/lib/harness.mjs';

const RUNS = Number(process.env.QV_BENCH_RUNS) || 5;
const ONLY = new RegExp(process.env.QV_BENCH_ONLY || '');
const booker = process.env.QV_CLIENT_BOOK;
if (!booker || !process.env.QV_BIN) {
  console.error('QV_BIN and QV_CLIENT_BOOK must name the qvdesk-local and client_book binaries');
  process.exit(2);
}

// name, book, page address, first row, rows the page stands for.
const CASES = [
  ['entries, 100,000 in the year', 'Entries 100k', '#/entries?from=2024-01-01&to=2024-12-31', 'table.entries tbody tr', 100000],
  ['entries, 10,000 in the year', 'Entries 10k', '#/entries?from=2024-01-01&to=2024-12-31', 'table.entries tbody tr', 10000],
  ['account ledger, 100,000 in the book', 'Entries 100k', '#/reports/ledger:{1000}?from=2024-01-01&to=2024-12-31',
    'table.ledger tbody tr:not(.grp)', 0],
  ['review list, 100,000 to review', 'Review 100k', '#/bank', 'table.review tbody tr', 100000],
  ['to-do, 2,000 duplicate rows', 'To-do 2k', '#/todo', '.todolist .todoitem.dup tbody tr', 2000],
  ['receipts, 2,000 open', 'Receipts 2k', '#/scan', 'table.receipts tbody tr', 2000],
].filter((c) => ONLY.test(c[0]));

// The review list that the scrolling case draws to its end, and the rows it holds.
const REVIEW = { name: 'review list, 1,000 rows scrolled at 4x', book: 'Review 100k', rows: 1000 };
const SLOWER = 4;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Follows a link to the address inside the running page; resolves with the milliseconds until a
// row matching the selector is in the shown view and the frame holding it has been drawn.
function firstRow(page, hash, row) {
  return page.evaluate(({ hash, row }) => new Promise((resolve) => {
    const t0 = performance.now();
    let done = false;
    const check = () => {
      if (done || !document.querySelector('#view:not([hidden]) ' + row)) return;
      done = true;
      mo.disconnect();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
    };
    const mo = new MutationObserver(check);
    mo.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
    location.hash = hash;
  }), { hash, row });
}

// Scrolls the review list on show to its end, a window's height a frame; resolves with the
// milliseconds until every row is drawn, and the long tasks on the way (durations).
function scrollReview(page, rows) {
  return page.evaluate((rows) => new Promise((resolve) => {
    const long = [];
    const po = new PerformanceObserver((l) => { for (const e of l.getEntries()) long.push(e.duration); });
    po.observe({ type: 'longtask' });
    const drawn = () => document.querySelectorAll('#view table.review tbody tr').length;
    const t0 = performance.now();
    const step = () => {
      if (drawn() >= rows) {
        requestAnimationFrame(() => setTimeout(() => {
          for (const e of po.takeRecords()) long.push(e.duration);
          po.disconnect();
          resolve({ ms: performance.now() - t0, long });
        }, 0));
        return;
      }
      window.scrollBy(0, window.innerHeight);
      requestAnimationFrame(() => setTimeout(step, 0));
    };
    step();
  }), rows);
}

const data = mkdtempSync(join(tmpdir(), 'qv-bench-client-'));
let server = null;
let browser = null;
try {
  const t0 = Date.now();
  const { books: ids, recovery } = JSON.parse(execFileSync(booker, [data, PASSWORD], { encoding: 'utf8' }));
  console.log('client pages: books written in ' + ((Date.now() - t0) / 1000).toFixed(1) + ' s');
  server = await startServer({ data });
  const base = server.base;
  const t1 = Date.now();
  const r = await fetch(base + '/api/unlock', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Qv': '1' }, body: JSON.stringify({ password: PASSWORD }),
  });
  if (!r.ok) throw new Error('unlock: ' + r.status + ' ' + (await r.text()));
  const session = await sessionFrom(r);
  console.log('client pages: unlocked in ' + ((Date.now() - t1) / 1000).toFixed(1) + ' s');
  const H = { 'Content-Type': 'application/json', 'X-Qv': '1', ...signedIn(session.cookie) };
  // A new user confirms the recovery code before anything else, as the harness's set-up does.
  for (const [path, body] of [['/api/recovery/verify', { code: recovery }], ['/api/settings', { lang: 'en' }]]) {
    const s = await fetch(base + path, { method: path.includes('settings') ? 'PUT' : 'POST', headers: H, body: JSON.stringify(body) });
    if (!s.ok) throw new Error(path + ': ' + s.status + ' ' + (await s.text()));
  }

  browser = await startBrowser();
  await giveSession(browser.ctx, base, session);
  const page = await browser.ctx.newPage();
  const w = await watch(page);

  console.log('\n' + 'page'.padEnd(34) + 'rows'.padStart(8) + 'first row ms'.padStart(16) + '(min-max)'.padStart(18) +
    'idle ms'.padStart(12));
  for (const [name, book, address, row, known] of CASES) {
    // "{code}" in an address stands for that account's id, and a case without a row count counts
    // the lines of the report it opens.
    const chart = (await (await fetch(base + '/api/books/' + ids[book], { headers: H })).json()).accounts;
    const hash = address.replace(/\{(\w+)\}/g, (_, code) => chart.find((a) => a.code === code).id);
    let rows = known;
    if (!rows) {
      const q = new URLSearchParams(hash.split('?')[1]);
      const r = await fetch(base + '/api/books/' + ids[book] + '/reports/ledger?account=' + hash.split(':')[1].split('?')[0] +
        '&from=' + q.get('from') + '&to=' + q.get('to'), { headers: H });
      rows = (await r.json()).lines.length;
    }
    // The book is chosen once the page has settled (its start-up writes the book it opened).
    await page.goto(base + '/#/settings');
    await w.idle(600000);
    await page.evaluate((id) => localStorage.setItem('qv_book', id), ids[book]);
    await page.reload();
    await w.idle(600000);
    const open = await page.$eval('#bookSel', (s) => s.value);
    if (open !== ids[book]) throw new Error(name + ': the page opened book ' + open + ', not ' + ids[book]);
    process.stderr.write(name + ':');
    const first = [];
    const idle = [];
    for (let i = 0; i < RUNS; i++) {
      const start = Date.now();
      first.push(await firstRow(page, hash, row));
      await w.idle(600000);
      idle.push(Date.now() - start);
      process.stderr.write(' ' + first[i].toFixed(0) + '/' + idle[i]);
      await page.evaluate(() => { location.hash = '#/settings'; });
      await page.waitForSelector('#view:not([hidden]) form', { timeout: 600000 });
      await w.idle(600000);
    }
    process.stderr.write('\n');
    console.log(name.padEnd(34) + String(rows).padStart(8) + median(first).toFixed(0).padStart(16) +
      ('(' + Math.min(...first).toFixed(0) + '-' + Math.max(...first).toFixed(0) + ')').padStart(18) +
      median(idle).toFixed(0).padStart(12));
  }
  if (ONLY.test(REVIEW.name)) {
    await page.goto(base + '/#/settings');
    await w.idle(600000);
    await page.evaluate((id) => localStorage.setItem('qv_book', id), ids[REVIEW.book]);
    await page.reload();
    await w.idle(600000);
    const cdp = await browser.ctx.newCDPSession(page);
    process.stderr.write(REVIEW.name + ':');
    const times = [];
    const longs = [];
    const worst = [];
    const blocked = [];
    for (let i = 0; i < RUNS; i++) {
      await firstRow(page, '#/bank', 'table.review tbody tr');
      await w.idle(600000);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: SLOWER });
      let r;
      try {
        r = await scrollReview(page, REVIEW.rows);
      } finally {
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      }
      times.push(r.ms);
      longs.push(r.long.length);
      worst.push(r.long.length ? Math.max(...r.long) : 0);
      blocked.push(r.long.reduce((sum, d) => sum + d - 50, 0));
      process.stderr.write(' ' + r.ms.toFixed(0) + '/' + r.long.length + '/' + worst[i].toFixed(0));
      await page.evaluate(() => { location.hash = '#/settings'; });
      await page.waitForSelector('#view:not([hidden]) form', { timeout: 600000 });
      await w.idle(600000);
    }
    process.stderr.write('\n');
    console.log('\n' + REVIEW.name + ': ' + REVIEW.rows + ' rows in ' + median(times).toFixed(0) + ' ms, long tasks ' + median(longs) +
      ', longest ' + median(worst).toFixed(0) + ' ms, blocked ' + median(blocked).toFixed(0) + ' ms (medians of ' + RUNS + ')');
  }
  if (w.problems.length) console.log('\npage problems: ' + w.problems.join('; '));
} finally {
  await browser?.close();
  await server?.stop();
  rmSync(data, { recursive: true, force: true });
}
