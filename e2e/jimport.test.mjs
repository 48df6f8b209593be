// The journal import tab of the statement page: the template file, uploads reused by file name,
// upload types, the preview that is not ready, account names left unmapped, the cap on listed
// problems, the confirmed import and the batch undo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, clearToasts, drawn, focusOn, load } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;
const sent = [];

const makeBook = (name) => app.makeBook(name, 'sole_prop');
const uploads = () => sent.filter((s) => /\/blobs$/.test(s.url));
const acts = (name) => sent.filter((s) => s.url.endsWith('/act/' + name)).map((s) => JSON.parse(s.body.toString('utf8')));
const aliasWrites = () => sent.filter((s) => /\/rec\/acctalias\//.test(s.url));

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  page.on('request', (r) => {
    if (r.method() !== 'GET' && r.url().includes('/api/')) sent.push({ url: r.url(), headers: r.headers(), body: r.postDataBuffer() || Buffer.alloc(0) });
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function openTab(book) {
  await load(page, server.base, '#/bank', { book });
  await page.waitForSelector('#view .banktabs');
  await w.idle();
  if ((await page.getAttribute('#view .banktabs .on', 'data-tab')) !== 'file') {
    await drawn(page, () => page.click('#view .banktabs [data-tab=file]'));
  }
  await page.waitForSelector('#view .jimport .jfile');
  await page.waitForSelector('#view .jbatches h3');
  await w.idle();
  sent.length = 0;
}

async function previewFile(name, buffer) {
  if (buffer) await page.setInputFiles('#view .jfile', { name, mimeType: 'application/octet-stream', buffer });
  await page.click('#view .jprev');
  await w.idle();
}

test('the template is saved with a byte-order mark, its header line and CR LF, and imports as two entries', async () => {
  const b = await makeBook('Template');
  await openTab(b);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#view .tpl')]);
  assert.equal(dl.suggestedFilename(), 'qvdesk-import-template.csv');
  const bytes = readFileSync(await dl.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = bytes.subarray(3).toString('utf8');
  assert.ok(text.startsWith('date,entry_no,memo,account_code,debit,credit,description,payee\r\n'));
  const lines = text.split('\r\n');
  assert.equal(lines.length, 7);
  assert.equal(lines[6], '');
  assert.ok(!/[^\r]\n/.test(text));

  await previewFile('qvdesk-import-template.csv', bytes);
  await page.waitForSelector('#view .jstate');
  assert.equal(await page.textContent('#view .jstate'), 'Preview OK — ready to import');
  assert.match(await page.textContent('#view .jsum'), /This app's template \/ export · 2 found, 2 ready, 0 duplicates · Years: 2025, 2026/);
  assert.equal(await page.textContent('#view .jgo'), 'Import 2 entries');
  assert.equal(uploads()[0].headers['x-mime'], 'text/csv');

  await clearToasts(page);
  page.once('dialog', (d) => d.accept());
  await page.click('#view .jgo');
  await page.waitForSelector('.toast:text-is("Imported 2 entries")');
  await w.idle();
  // The confirmed import used the same upload.
  assert.equal(uploads().length, 1);
  assert.deepEqual(acts('journal_import').map((a) => a.commit), [false, true]);
  const entries = (await call('GET', '/api/books/' + b + '/entries?from=2025-01-01&to=2026-12-31'));
  const list = Array.isArray(entries) ? entries : entries.entries;
  assert.equal(list.length, 2);
  await page.waitForSelector('#view table.jbatch');
  assert.match(await page.textContent('#view table.jbatch'), /qvdesk-import-template\.csv.*This app's template \/ export.*2 entries/);

  // The whole batch is undone.
  await clearToasts(page);
  page.once('dialog', (d) => d.accept());
  await page.click('#view .jundo');
  await page.waitForSelector('.toast:text-is("Removed 2 entries")');
  await w.idle();
  const left = await call('GET', '/api/books/' + b + '/entries?from=2025-01-01&to=2026-12-31');
  assert.equal((Array.isArray(left) ? left : left.entries).length, 0);
  assert.equal(await page.locator('#view table.jbatch').count(), 0);
});

test('the same chosen file is uploaded once; another file again, a ".txt" typed as CSV', async () => {
  const b = await makeBook('Uploads');
  await openTab(b);
  const csv = Buffer.from('date,entry_no,memo,account_code,debit,credit\n2026-01-05,A1,Coffee,6000,3.00,\n2026-01-05,A1,Coffee,1000,,3.00\n');
  // Without a file nothing is sent.
  await previewFile('', null);
  assert.equal(await page.textContent('#view .jres'), 'Choose a file first');
  assert.equal(sent.length, 0);

  await previewFile('one.csv', csv);
  await page.waitForSelector('#view .jstate');
  await page.click('#view .jprev');
  await w.idle();
  assert.equal(uploads().length, 1);
  assert.equal(acts('journal_import').length, 2);
  assert.equal(acts('journal_import')[1].blob, acts('journal_import')[0].blob);

  await previewFile('two.txt', csv);
  await page.waitForSelector('#view .jstate');
  assert.equal(uploads().length, 2);
  assert.equal(uploads()[1].headers['x-mime'], 'text/csv');
  assert.equal(acts('journal_import')[2].filename, 'two.txt');

  // A workbook that holds no journal: typed as a workbook, refused in the tab's result area.
  w.allowUrl(/\/act\/journal_import$/);
  await previewFile('three.XLSX', readFileSync(new URL('../internal/modules/bank/testdata/statement.xlsx', import.meta.url)));
  assert.equal(uploads()[2].headers['x-mime'], 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet');
  assert.equal(await page.textContent('#view .jres'), 'The journal format of this file is not recognised');
});

test('a preview that is not ready keeps the import disabled, unmapped names write no alias, at most 30 problems show', async () => {
  const b = await makeBook('Problems');
  await openTab(b);
  const rows = ['date,entry_no,memo,account_code,debit,credit,description,payee'];
  rows.push('2026-02-02,M1,<img src=x onerror=alert(1)>,Mystery Bank,10.00,,,');
  rows.push('2026-02-02,M1,<img src=x onerror=alert(1)>,4000,,10.00,,');
  // 35 entries that do not balance, and one line on an account name the book does not know.
  for (let i = 1; i <= 35; i++) {
    rows.push('2026-02-01,U' + i + ',Off ' + i + ',1000,' + i + '.00,,,');
    rows.push('2026-02-01,U' + i + ',Off ' + i + ',4000,,' + (i + 1) + '.00,,');
  }
  await previewFile('<i>odd</i>.csv', Buffer.from(rows.join('\n') + '\n'));
  await page.waitForSelector('#view .jstate');
  assert.equal(await page.textContent('#view .jstate'), 'Issues to fix — nothing imported yet');
  assert.equal(await page.locator('#view .jgo').isDisabled(), true);
  assert.equal(await page.locator('#view ul.jerrs li').count(), 30);
  assert.match(await page.textContent('#view ul.jerrs li'), /^row \d+: Debits \d+\.00 and credits \d+\.00 do not balance$/);
  assert.match(await page.textContent('#view table.jmap'), /Mystery Bank \(1\)/);
  assert.equal(await page.locator('#view img, #view .jres i').count(), 0);
  assert.match(await page.textContent('#view table.jrows'), /<img src=x onerror=alert\(1\)>/);

  await page.click('#view .jsave');
  await page.waitForSelector('#view .jstate');
  await w.idle();
  assert.equal(aliasWrites().length, 0);
  assert.equal(acts('journal_import').length, 2);
  assert.equal(await page.locator('#view .jgo').isDisabled(), true);
  assert.deepEqual(await call('GET', '/api/books/' + b + '/rec/acctalias'), []);

  // A choice for the name writes one alias and the name is known from then on.
  const checking = (await call('GET', '/api/books/' + b)).accounts.find((a) => a.code === '1000').id;
  await page.$eval('#view table.jmap select.jacct', (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, checking);
  await page.click('#view .jsave');
  await w.idle();
  await page.waitForSelector('#view .jstate');
  assert.equal(aliasWrites().length, 1);
  assert.deepEqual(JSON.parse(aliasWrites()[0].body.toString('utf8')), { name: 'Mystery Bank', account: checking });
  assert.equal(await page.locator('#view table.jmap').count(), 0);
  assert.equal(await page.locator('#view .jgo').isDisabled(), true);
});

test('numeric dates show the order they are read in and why, and read the other way when the user says so', async () => {
  const b = await makeBook('Dates');
  await openTab(b);
  const csv = Buffer.from('Date,Num,Memo,Account,Debit,Credit\n05/01/2025,R1,Rent,6100,1500.00,\n,,,1000,,1500.00\n' +
    '\n05/02/2025,R2,Rent,6100,1500.00,\n,,,1000,,1500.01\n');
  await previewFile('rent.csv', csv);
  await page.waitForSelector('#view .jorder');
  assert.equal(await page.$eval('#view select.jdates', (s) => s.value), 'mdy');
  assert.match(await page.textContent('#view .jorderby'), /usual order is used; change it if wrong/);
  assert.equal(await page.textContent('#view table.jrows tbody tr td.date'), '2025-05-01');
  // The file's own line, and the figures that do not balance.
  assert.equal(await page.textContent('#view ul.jerrs li'), 'row 5: Debits 1,500.00 and credits 1,500.01 do not balance');

  await page.selectOption('#view select.jdates', 'dmy');
  await page.waitForSelector('#view table.jrows td.date:text-is("2025-01-05")');
  await w.idle();
  assert.equal(await page.$eval('#view select.jdates', (s) => s.value), 'dmy');
  assert.match(await page.textContent('#view .jorderby'), /as you chose/);
  assert.deepEqual(acts('journal_import').map((a) => a.date_order), [undefined, 'dmy']);
  assert.equal(uploads().length, 1);
});

test('a journal report that dates every line: one entry per reference, the file\'s names beside its codes, Chinese text in GB18030', async () => {
  const b = await makeBook('Dated');
  await openTab(b);
  const text = 'Date,Source,Reference,Description,Account Code,Account,Debit,Credit\n' +
    '05 Mar 2025,Receive Money,INV-1,发票 Invoice paid,090,Business Bank Account,300.00,\n' +
    '05 Mar 2025,Receive Money,INV-1,发票 Invoice paid,4000,Sales,,300.00\n' +
    '06 Mar 2025,Spend Money,,Paper,6110,Office Supplies,20.00,\n' +
    '06 Mar 2025,Spend Money,,Paper,090,Business Bank Account,,20.00\n';
  const { execFileSync } = await import('node:child_process');
  await previewFile('journal.csv', execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], { input: text }));
  await page.waitForSelector('#view .jstate');
  assert.match(await page.textContent('#view .jsum'), /2 found/);
  assert.equal(await page.textContent('#view table.jmap td.txt'), '090 Business Bank Account (2)');
  assert.match(await page.textContent('#view table.jrows'), /发票 Invoice paid/);
  assert.match(await page.textContent('#view table.jrows'), /090 Business Bank Account  Dr 300\.00/);
  assert.equal(await page.locator('#view ul.jerrs li').count(), 0);
});

test('changing the date order by keyboard keeps the focus on the menu', async () => {
  const b = await makeBook('Keys');
  await openTab(b);
  await previewFile('keys.csv', Buffer.from('Date,Num,Memo,Account,Debit,Credit\n05/01/2025,R1,Rent,6100,1500.00,\n,,,1000,,1500.00\n'));
  await page.waitForSelector('#view table.jrows td.date:text-is("2025-05-01")');
  await page.focus('#view select.jdates');
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector('#view table.jrows td.date:text-is("2025-01-05")');
  await w.idle();
  await focusOn(page, '#view select.jdates');
  assert.equal(await page.$eval('#view select.jdates', (s) => s.value), 'dmy');
  // The next Tab goes on from the menu, not from the top of the page.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#view .jres')), true);
});

test('a file imported before says so when every row is already in the books', async () => {
  const b = await makeBook('Again');
  await openTab(b);
  const csv = Buffer.from('date,entry_no,memo,account_code,debit,credit,description,payee\n' +
    '2026-03-05,J-1,Client paid,1000,25.00,,,Acme\n2026-03-05,J-1,Client paid,4000,,25.00,,Acme\n');
  await previewFile('paid.csv', csv);
  await page.waitForSelector('#view .jgo:not([disabled])');
  page.once('dialog', (d) => d.accept());
  await clearToasts(page);
  await page.click('#view .jgo');
  await page.waitForSelector('.toast:text-is("Imported 1 entries")');
  await page.waitForSelector('#view table.jbatch');
  await w.idle();
  await previewFile('paid.csv', csv);
  await page.waitForSelector('#view .jstate');
  assert.equal(await page.textContent('#view .jstate'), 'Already imported: every entry of this file is in the books, so nothing is imported again');
  assert.equal(await page.getAttribute('#view .jstate', 'class'), 'tip jstate');
  assert.equal(await page.locator('#view .jgo').isDisabled(), true);
});

test('no console error and no policy violation on the journal import tab', () => {
  assert.deepEqual(w.problems, []);
});

test('this app\'s JSON export goes up as text and previews as such; a memo past the limit is named, not cut silently', async () => {
  const b = await makeBook('Rebuilt');
  await openTab(b);
  assert.match(await page.textContent('#view .jimport'), /To rebuild a book from a file, keep this app's entry export \(CSV or JSON\)/);
  assert.equal(await page.getAttribute('#view .jfile', 'accept'), '.csv,.txt,.xlsx,.json');
  const book = await call('GET', '/api/books/' + b);
  const code = (c) => book.accounts.find((a) => a.code === c).id;
  const file = {
    format: 'qvdesk-export/v1', exported: '2026-01-01T00:00:00Z', info: {},
    accounts: book.accounts,
    entries: [
      { id: 'e1', date: '2026-01-05', memo: '=Coffee', lines: [{ account: code('6000'), debit: 300 }, { account: code('1000'), credit: 300 }] },
      { id: 'e2', date: '2026-01-06', memo: 'x'.repeat(310), lines: [{ account: code('6000'), debit: 400 }, { account: code('1000'), credit: 400 }] },
    ],
  };
  await previewFile('qvdesk-export.json', Buffer.from(JSON.stringify(file)));
  await page.waitForSelector('#view .jstate');
  assert.equal(uploads()[0].headers['x-mime'], 'text/plain');
  assert.match(await page.textContent('#view .jsum'), /^This app's JSON export · 2 found, 2 ready, 0 duplicates/);
  assert.equal(await page.textContent('#view .jcut'), '1 entries have text over the length limit, which the import cuts (see below).');
  assert.equal(await page.textContent('#view table.jrows tbody tr:nth-child(2) .badge'), 'Text too long, will be cut: memo');
  assert.match(await page.textContent('#view table.jrows tbody tr:nth-child(1) td.txt'), /^e1 · =Coffee$/);
});
