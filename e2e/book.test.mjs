// The pages of an open book: the transaction dialog (journal and simple forms), the entries list
// with its missing-receipt marks and export, reports with the trial balance and year closing, the
// activity log, the accounts page with the chart upgrade, and the dashboard chart (a screenshot of
// it is kept under e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, visit, load, PASSWORD, shownHash } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const Y = new Date().getFullYear();
const LAST = Y - 1;

let app;
let server;
let page;
let w;
let H;
let call;
let book;
const ids = {};

const post = (date, payee, dr, cr, amount) => call('POST', '/api/books/' + book + '/entries', {
  date, payee, memo: '', lines: [{ account: ids[dr], debit: amount }, { account: ids[cr], credit: amount }],
});
const pad = (n) => String(n).padStart(2, '0');

before(async () => {
  app = await startApp();
  ({ server, page, w, H, call } = app);
  book = await app.makeBook('Family', 'personal');
  for (const a of (await call('GET', '/api/books/' + book)).accounts) ids[a.code] = a.id;
  // Last year: wages of 1,200.00 every month, transport and shopping that grow month by month, a
  // December refund larger than December's spending, and one transfer to savings.
  for (let m = 1; m <= 12; m++) {
    await post(LAST + '-' + pad(m) + '-05', 'Employer', '1000', '4100', '1200.00');
    await post(LAST + '-' + pad(m) + '-15', 'Gas station', '6300', '2000', (100 + 40 * m).toFixed(2));
    if (m % 3 === 0) await post(LAST + '-' + pad(m) + '-20', 'Store', '6800', '1000', '95.50');
  }
  await post(LAST + '-12-20', 'Gas refund', '2000', '6300', '700.00');
  await post(LAST + '-12-28', 'To savings', '1010', '1000', '500.00');
  // Module calculations and record kinds of subsystems not present yet answer 404; the pages treat
  // them as none.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/[a-z_]+(\?.*)?$/);
  await drawn(page, () => page.goto(server.base + '/#/entries'));
  await page.waitForSelector('#view .toolbar .add');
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

test('a three-line entry is made on the journal tab, saves only when balanced and opens there again', async () => {
  await page.click('#view .add');
  await page.waitForSelector(M + '.etabs button.on[data-tab=expense]');
  await page.click(M + '.etabs button[data-tab=journal]');
  const f = M + 'form.jform';
  await page.fill(f + ' input[name=date]', Y + '-03-10');
  await page.fill(f + ' input[name=payee]', 'Costco');
  await page.click(f + ' .addline');
  const line = (i) => f + ' tr.jline >> nth=' + i + ' >> ';
  await choose(f + ' tr.jline:nth-child(1) select[name=account]', ids['6100']);
  await page.fill(line(0) + 'input[name=debit]', '30');
  await choose(f + ' tr.jline:nth-child(2) select[name=account]', ids['6200']);
  await page.fill(line(1) + 'input[name=debit]', '20');
  await choose(f + ' tr.jline:nth-child(3) select[name=account]', ids['1000']);
  await page.fill(line(2) + 'input[name=credit]', '45');
  const save = f + ' button[type=submit][value=save]';
  assert.equal(await page.isDisabled(save), true, 'unbalanced');
  assert.equal(await page.textContent(f + ' .jbal'), 'Difference $5.00');

  // A debit typed on a line empties its credit, and the other way round.
  await page.fill(line(2) + 'input[name=debit]', '1');
  assert.equal(await page.inputValue(line(2) + 'input[name=credit]'), '');
  await page.fill(line(2) + 'input[name=credit]', '$50');
  assert.equal(await page.inputValue(line(2) + 'input[name=debit]'), '');
  assert.equal(await page.textContent(f + ' .jbal'), '✔ Balanced');
  assert.equal(await page.isDisabled(save), false);

  await clearToasts(page);
  // A saved entry draws the list again.
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click(save))]);
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view tr.click:has-text("Costco")');

  await page.click('#view tr.click:has-text("Costco")');
  await page.waitForSelector(M + '.etabs button.on[data-tab=journal]');
  assert.equal(await page.locator(f + ' tr.jline').count(), 3);
  assert.equal(await page.isHidden(f + ' .rm >> nth=0'), false, 'lines can be removed while more than two');
  await page.fill(line(0) + 'input[name=debit]', '31');
  assert.equal(await page.isDisabled(save), true);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('"save and next" keeps the date and the accounts; the entries show in the list and the trial balance', async () => {
  await page.click('#view .add');
  const f = M + 'form.simple';
  await page.waitForSelector(f);
  assert.equal(await page.$eval(f + ' select[name=from]', (s) => s.value), ids['1000'], 'paid from 1000 by default');
  await page.fill(f + ' input[name=date]', Y + '-04-02');
  await page.fill(f + ' input[name=amount]', '12.34');
  // The category list is a search box: a code and Enter picks the account.
  await page.click(f + ' label:has(select[name=to]) .ss input');
  await page.keyboard.type('6100');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval(f + ' select[name=to]', (s) => s.value), ids['6100']);
  await page.fill(f + ' input[name=payee]', '=SUM(A1)');
  await page.fill(f + ' input[name=memo]', 'He said "hi"');
  await clearToasts(page);
  await page.click(f + ' button[value=next]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForFunction((sel) => document.querySelector(sel + ' input[name=amount]').value === '', f);
  assert.deepEqual(await page.$eval(f, (form) => [form.elements.date.value, form.elements.payee.value, form.elements.memo.value,
    form.elements.from.value, form.elements.to.value, document.activeElement === form.elements.amount]),
  [Y + '-04-02', '', '', ids['1000'], ids['6100'], true]);

  await page.fill(f + ' input[name=amount]', '7.66');
  await page.fill(f + ' input[name=payee]', 'Corner shop');
  await clearToasts(page);
  await page.click(f + ' button[value=next]');
  await page.waitForSelector('.toast:text-is("Saved")');
  // Leaving the dialog after "save and next" draws the list beneath again.
  await drawn(page, () => page.keyboard.press('Escape'));
  await page.waitForSelector('#view tr.click:has-text("Corner shop")');
  await visit(page, server.base + '/#/entries?from=' + Y + '-04-01&to=' + Y + '-04-30');
  await page.waitForSelector('#view tr.click:has-text("Corner shop")');
  const rows = await page.$$eval('#view table.entries tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
  const sum = rows.find((r) => r[1].startsWith('=SUM(A1)'));
  assert.ok(sum, 'the first entry is listed');
  assert.deepEqual([sum[0], sum[2], sum[3], sum[5]], [Y + '-04-02', '6100 Groceries', '1000 Checking', '−$12.34']);
  assert.match(sum[1], /He said "hi"/);
  // Both are expenses paid from the bank without a receipt: red, badged and counted.
  assert.equal(await page.locator('#view tr.noreceipt').count(), 2);
  assert.equal(await page.locator('#view tr.noreceipt .badge.bad:text-is("No receipt")').count(), 2);
  assert.match(await page.textContent('#view .missing-line'), /^2 expenses have no receipt/);

  await visit(page, server.base + '/#/reports/trial');
  await page.waitForSelector('#view table.trial');
  const trial = await page.$$eval('#view table.trial tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
  assert.deepEqual(trial.find((r) => r[0] === '6100'), ['6100', 'Groceries', '$50.00', '']);
  assert.deepEqual(trial.find((r) => r[0] === '6200'), ['6200', 'Dining out', '$20.00', '']);
  const total = trial[trial.length - 1];
  assert.equal(total[1], total[2], 'the trial balance balances');
});

test('exporting the entries list asks for the password, then saves a CSV with a byte-order mark and guarded text', async () => {
  // Closing the check with Escape saves nothing and answers false.
  const cancelled = page.evaluate(async () => (await import('/core/verify.js')).exportRows('x.csv', [['a']]));
  await page.waitForSelector(M + 'form.verifyexp');
  await page.keyboard.press('Escape');
  assert.equal(await cancelled, false);

  await visit(page, server.base + '/#/entries');
  await page.waitForSelector('#view .export');
  await w.idle();
  await page.click('#view .export');
  const f = M + 'form.verifyexp';
  await page.waitForSelector(f);
  const name = 'transactions-' + Y + '-01-01-' + Y + '-12-31.csv';
  assert.equal(await page.textContent(M + '.what'), name);
  w.allow(401);
  await page.fill(f + ' input[name=password]', 'not my password 1');
  await page.click(f + ' button[type=submit]');
  await page.waitForSelector(f + ' .err:text-is("Wrong password or recovery code")');
  await page.fill(f + ' input[name=password]', PASSWORD);
  await clearToasts(page);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(f + ' button[type=submit]')]);
  await page.waitForSelector('.toast:text-is("Exported and logged")');
  assert.equal(dl.suggestedFilename(), name);
  const bytes = readFileSync(await dl.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = bytes.subarray(3).toString('utf8').split('\r\n');
  assert.equal(lines[0], '"Date","Payee","Memo","Category","Bank / card","Income","Expense","Source","Receipt"');
  assert.ok(lines.includes('"' + Y + '-04-02","\'=SUM(A1)","He said ""hi""","6100 Groceries","1000 Checking","","-12.34","Manual","missing"'),
    lines.join('\n'));
  assert.equal(lines[lines.length - 1], '"Total","","","","","0.00","-70.00","",""');
});

test('a receipt read in the dialog fills the form and is linked to the saved entry', async () => {
  // A stored upload; the reader is stood in for by one that returns it read.
  const pdf = Buffer.from('%PDF-1.4\n% fuel receipt\n');
  const up = await fetch(server.base + '/api/books/' + book + '/blobs', {
    method: 'POST', headers: { ...H(), 'Content-Type': 'application/octet-stream', 'X-Mime': 'application/pdf' }, body: pdf,
  });
  assert.equal(up.status, 200);
  const { blob } = await up.json();
  const stored = await call('PUT', '/api/books/' + book + '/rec/receipt/new', {
    blob, mime: 'application/pdf', size: pdf.length, filename: 'r.pdf', sha: createHash('sha256').update(pdf).digest('hex'),
  });
  await page.evaluate(async (acc) => {
    const { extras } = await import('/core/extras.js');
    extras.scanOne = async () => ({
      ...acc.stored, vendor: 'Shell', date: acc.date, total: '40.00', memo: 'fuel', account: acc.to, pay_account: acc.from,
      engine: 'local', check: 'Total <b>differs</b>', source: '', doc_type: 'receipt',
    });
  }, { stored, date: Y + '-05-06', to: ids['6300'], from: ids['2000'] });
  await visit(page, server.base + '/#/entries');
  await w.idle();
  await page.click('#view .add');
  const f = M + 'form.simple';
  await page.waitForSelector(f + ' .scanfirst');
  await page.setInputFiles(f + ' input.pick', { name: 'r.pdf', mimeType: 'application/pdf', buffer: pdf });
  await page.waitForSelector(f + ' .scanstatus:text-is("Local text recognition read this receipt. Please check and correct it before saving.")');
  assert.deepEqual(await page.$eval(f, (form) => ['date', 'amount', 'payee', 'memo', 'from', 'to'].map((k) => form.elements[k].value)),
    [Y + '-05-06', '40.00', 'Shell', 'fuel', ids['2000'], ids['6300']]);
  assert.equal(await page.textContent(f + ' .scancheck'), 'Total <b>differs</b>');
  assert.equal(await page.textContent(f + ' .scanout .badge'), 'PDF');
  assert.equal(await page.isChecked(f + ' input[name=remember]'), true);
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click(f + ' button[value=save]'))]);
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForSelector('#view tr.click:has-text("Shell")');
  await page.evaluate(async () => { (await import('/core/extras.js')).extras.scanOne = null; });

  // The receipt now points at the new entry through an attachment of the same file.
  const got = await call('GET', '/api/books/' + book + '/calc/scan_get?id=' + stored.id);
  assert.equal(got.receipt.status, 'posted');
  assert.equal(got.receipt.vendor, 'Shell');
  const attach = await call('GET', '/api/books/' + book + '/rec/attach');
  const mine = (Array.isArray(attach) ? attach : Object.values(attach)).find((a) => a.id === got.receipt.attach);
  assert.ok(mine, JSON.stringify(attach));
  assert.equal(mine.entry, got.receipt.entry);
  assert.equal(mine.blob, blob);
});

test('closing a year from the reports view refuses later postings in that year', async () => {
  await visit(page, server.base + '/#/reports/income');
  await page.waitForSelector('#view .yearend');
  assert.equal(await page.$eval('#view select[name=cyear]', (s) => s.value), String(LAST), 'the year before the report year');
  await clearToasts(page);
  // Closing a year draws the page again.
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .closey'))]);
  await page.waitForSelector('#view .closed:text-is("Closed years: ' + LAST + '")');

  await page.click('#newEntry');
  const f = M + 'form.simple';
  await page.waitForSelector(f);
  await page.fill(f + ' input[name=date]', LAST + '-06-01');
  await page.fill(f + ' input[name=amount]', '5');
  await choose(f + ' select[name=to]', ids['6100']);
  w.allow(400);
  await page.click(f + ' button[value=save]');
  await page.waitForSelector(f + ' .err:text-is("The year ' + LAST + ' is closed and cannot be changed")');
  await page.keyboard.press('Escape');

  // Its entries are listed as locked and open without buttons.
  await visit(page, server.base + '/#/entries?from=' + LAST + '-12-01&to=' + LAST + '-12-31');
  await page.waitForSelector('#view tr.click:has-text("To savings")');
  await w.idle();
  await page.click('#view tr.click:has-text("To savings")');
  await page.waitForSelector(M + '.etabs button.on[data-tab=transfer]');
  assert.equal(await page.locator(M + 'button[type=submit]').count(), 0);
  await page.keyboard.press('Escape');

  // In this year's trial balance the closed year's income is retained earnings (wages of 14,400.00
  // less transport of 3,620.00 and shopping of 382.00), a row without a ledger; its wages are gone.
  await visit(page, server.base + '/#/reports/trial');
  await page.waitForSelector('#view table.trial');
  const trial = await page.$$eval('#view table.trial tbody tr', (trs) => trs.map((tr) => ({
    click: tr.classList.contains('click'), cells: [...tr.cells].map((c) => c.textContent.trim()),
  })));
  assert.deepEqual(trial.find((r) => r.cells[1] === 'Retained earnings'), { click: false, cells: ['', 'Retained earnings', '', '$10,398.00'] });
  assert.equal(trial.find((r) => r.cells[0] === '4100'), undefined);
  // The wages' ledger across the year end carries the closed year out on its last day.
  await visit(page, server.base + '/#/reports/ledger:' + ids['4100'] + '?from=' + LAST + '-12-01&to=' + Y + '-12-31');
  await page.waitForSelector('#view table.ledger');
  const carried = await page.$$eval('#view table.ledger tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
  assert.deepEqual(carried.slice(-2), [
    [LAST + '-12-31', LAST + ' closed to retained earnings', '$14,400.00', '', '$0.00'], ['Closing', '$0.00']]);
});

test('the activity log shows the posting, the export and the year closing with their labels', async () => {
  await visit(page, server.base + '/#/log');
  await page.waitForSelector('#view table.log');
  const rows = await page.$$eval('#view table.log tbody tr', (trs) => trs.map((tr) => ({
    audit: tr.classList.contains('audit'), cells: [...tr.cells].map((c) => c.textContent.trim()),
  })));
  const find = (label, detail) => rows.find((r) => r.cells[1] === label && r.cells[2].includes(detail));
  assert.ok(find('Transaction added', '=SUM(A1)'), 'posting');
  const exp = find('Export', 'transactions-' + Y);
  assert.ok(exp && exp.audit, 'export, highlighted');
  assert.match(exp.cells[2], / · password$/);
  assert.equal(exp.cells[4], 'this computer');
  assert.ok(find('Year closed', String(LAST)), 'year closing');
  assert.ok(find('Books created', 'Family'));

  await page.fill('#view form.logsearch input[name=q]', 'EXPORT');
  await drawn(page, () => page.click('#view form.logsearch button[type=submit]'));
  assert.equal(await shownHash(page), '#/log?q=EXPORT');
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#view table.log tbody tr')].every((tr) => tr.classList.contains('audit'))), true);
  assert.match(await page.textContent('#view .toolbar .total'), /^\d+ items in all$/);

  await page.click('#view .toolbar .export');
  await page.fill(M + 'form.verifyexp input[name=password]', PASSWORD);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(M + 'form.verifyexp button[type=submit]')]);
  assert.equal(dl.suggestedFilename(), 'log-Family.csv');
  const lines = readFileSync(await dl.path(), 'utf8').slice(1).split('\r\n');
  assert.equal(lines[0], '"Time","Action","Details","Before","By"');
  assert.match(lines[1], /^"\d{4}-\d\d-\d\dT[\d:.]+Z","Export","transactions-.* · password","","this computer"$/);
});

test('the dashboard of a year of entries draws the monthly chart with labelled axes', async () => {
  await visit(page, server.base + '/#/overview?year=' + LAST);
  await page.waitForSelector('#view svg.barchart');
  const kpis = await page.$$eval('#view .kpi', (ks) => ks.map((k) => [k.children[0].textContent, k.children[1].textContent, k.children[1].className]));
  assert.deepEqual(kpis.map((k) => k.slice(0, 2)), [['Cash & bank (year end)', '$14,018.00'], ['Income', '$14,400.00'],
    ['Expenses', '$4,002.00'], ['Saved', '$10,398.00']]);
  assert.match(kpis[3][2], /good-text/);
  const chart = await page.$eval('#view svg.barchart', (svg) => ({
    y: [...svg.querySelectorAll('text.ylab')].map((t) => t.textContent),
    x: [...svg.querySelectorAll('text.xlab')].map((t) => t.textContent),
    titles: [...svg.querySelectorAll('text.axtitle')].map((t) => t.textContent),
    income: svg.querySelectorAll('path.s1').length,
    expense: svg.querySelectorAll('path.s2').length,
    hover: svg.querySelector('g.col title').textContent,
    box: svg.getAttribute('viewBox'),
  }));
  // The largest month is 1,200.00: the scale top is 2,000 and each label is the value of its line.
  assert.deepEqual(chart.y, ['0', '500', '1K', '1.5K', '2K']);
  assert.deepEqual(chart.x, ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12']);
  assert.deepEqual(chart.titles, ['Amount (USD)', 'Month']);
  assert.equal(chart.income, 12);
  assert.equal(chart.expense, 11, 'December\'s refund exceeds its spending: no expense bar');
  assert.equal(chart.hover, 'Month 1\nIncome $1,200.00\nExpenses $140.00');
  assert.equal(chart.box, '0 0 620 230');
  mkdirSync(ARTIFACTS, { recursive: true });
  await clearToasts(page);
  await page.screenshot({ path: join(ARTIFACTS, 'dashboard.png'), fullPage: true });

  // The recent list shows the transfer with its amount; a top expense opens its ledger for the year.
  assert.match(await page.textContent('#view table.recent tr >> nth=0'), /To savings.*⇄ \$500\.00/);
  assert.match(await page.textContent('#view table.recent tr >> nth=1'), /Gas refund\+\$700\.00$/, 'a refund turns the sign over');
  await drawn(page, () => page.click('#view .card:has(h3:text-is("Top expenses")) tr.click >> nth=0'));
  await page.waitForSelector('#view table.ledger');
  assert.equal(await shownHash(page),
    '#/reports/ledger:' + ids['6300'] + '?from=' + LAST + '-01-01&to=' + LAST + '-12-31');
});

test('an entry address lands on the entries page around its date and opens it', async () => {
  const costco = (await call('GET', '/api/books/' + book + '/entries?q=Costco'))[0];
  const href = await page.evaluate(async ([id, date]) => (await import('/books/book.js')).entryHref(id, date), [costco.id, costco.date]);
  assert.equal(await page.evaluate(async () => (await import('/books/book.js')).entryHref('a b', '2024-03-01')),
    '#/entries?from=2024-02-15&to=2024-03-16&open=a%20b');
  await visit(page, server.base + '/' + href);
  await page.waitForSelector(M + '.etabs button.on[data-tab=journal]');
  await w.idle();
  assert.equal(await page.inputValue(M + 'input[name=payee]'), 'Costco');
  await page.keyboard.press('Escape');
});

test('the deduction-limit view shows checks, figures and their accounts, and builds its CSV', async () => {
  const r = await page.evaluate(async () => {
    const { limitsView } = await import('/books/limits.js');
    const v = limitsView({
      year: 2024, guessed: true, supported: true, source: 'IRS Pub 463', note: { zh: '说明', en: 'About' },
      items: [{ key: 'meals', label: { zh: '餐费', en: 'Meals' }, value: 50, unit: 'pct', note: { zh: '', en: 'Business meals' }, accounts: ['6100'] },
        { key: 'mileage', label: { zh: '里程', en: 'Mileage' }, value: 67, unit: 'cents', note: { zh: '', en: '' }, accounts: [] },
        { key: 'gifts', label: { zh: '礼品', en: 'Gifts <b>' }, value: 25, unit: 'dollars', note: { zh: '', en: '' }, accounts: [] }],
      checks: [{ level: 'bad', key: 'x', message: { zh: '超出', en: 'Over the limit' }, entry: 'e1', date: '2024-05-01' }],
    }, 2024);
    const d = document.createElement('div');
    d.innerHTML = v.html;
    return {
      warn: d.querySelector('.warnbox a').getAttribute('href'),
      check: d.querySelector('.checks li').textContent,
      open: d.querySelector('.checks a').getAttribute('href'),
      cells: [...d.querySelectorAll('table.limits tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
      rows: v.rows,
    };
  });
  assert.equal(r.warn, '#/taxdata?year=2024');
  assert.equal(r.check, '⛔ Over the limit Open it');
  assert.match(r.open, /^#\/entries\?from=2024-04-16&to=2024-05-16&open=e1$/);
  assert.deepEqual(r.cells, [['Meals', '50%', 'Business meals', '6100 Groceries'], ['Mileage', '67¢', '', ''], ['Gifts <b>', '$25.00', '', '']]);
  assert.deepEqual(r.rows, [['Item', 'Limit', 'Unit', 'Note'], ['Meals', 50, 'pct', 'Business meals'], ['Mileage', 67, 'cents', ''],
    ['Gifts <b>', 25, 'dollars', ''], [], ['Check', 'Level'], ['Over the limit', 'bad']]);
});

test('the accounts page searches, upgrades a US business chart and adds an account', async () => {
  const shop = (await call('POST', '/api/books', { name: 'Shop LLC', type: 'smllc', country: 'US' })).id;
  // A book made outside the page shows after a reload.
  await load(page, server.base, '#/home');
  await drawn(page, () => page.selectOption('#bookSel', shop), { book: shop });
  assert.equal(await page.locator('#view .bookcard.on:has-text("Shop LLC")').count(), 1);
  await visit(page, server.base + '/#/accounts?q=rent%20property');
  await page.waitForSelector('#view .upgradebtn');
  await w.idle();
  const visible = () => page.$$eval('#view tr.acct:not([hidden])', (trs) => trs.map((tr) => tr.cells[0].textContent));
  assert.deepEqual(await visible(), ['6095']);
  await page.fill('#view input[name=q]', '');
  assert.ok((await visible()).length > 20);

  assert.equal(await page.textContent('#view .upgradebtn'), 'Upgrade to the full chart');
  await clearToasts(page);
  // The upgrade draws the page again.
  const [added] = await Promise.all([page.waitForSelector('.toast:has-text("Added")').then((t) => t.textContent()),
    drawn(page, () => page.click('#view .upgradebtn'))]);
  assert.match(added, /^Added \d+ accounts$/);
  await page.waitForSelector('#view .upgradebtn:text-is("Add missing standard accounts")');
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Already the full chart")'), drawn(page, () => page.click('#view .upgradebtn'))]);

  await page.click('#view .newacct');
  const f = M + 'form.acctform';
  await page.waitForSelector(f);
  await page.fill(f + ' input[name=code]', '6999');
  await choose(f + ' select[name=type]', 'expense');
  await page.fill(f + ' input[name=en]', 'Test <b>supplies</b>');
  // 6999 came with the full chart: the refusal stays in the dialog with what was typed.
  w.allow(400);
  await page.click(f + ' button[type=submit]');
  await page.waitForSelector(f + ' .err:text-is("This account code already exists")');
  await page.fill(f + ' input[name=code]', '6998');
  await clearToasts(page);
  // The page is drawn again with the search of its address.
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click(f + ' button[type=submit]'))]);
  await page.waitForSelector('#view tr.acct:has-text("6998")', { state: 'attached' });
  assert.equal(await page.textContent('#view tr.acct:has-text("6998") .aname'), 'Test <b>supplies</b>');
});

test('CSV cells are quoted, doubled and guarded; plain numbers stay numbers', async () => {
  const text = await page.evaluate(async () => (await import('/core/verify.js')).csvText([
    ['=1+2', 'a"b', '-12.34', '-x', '+1', '@me', 5, null, '\tx', '中文'], [], ['end']]));
  assert.equal(text, '"\'=1+2","a""b","-12.34","\'-x","\'+1","\'@me","5","","\'\tx","中文"\r\n\r\n"end"');
  const cut = await page.evaluate(async () => {
    const { cutUtf8 } = await import('/core/verify.js');
    return [cutUtf8('账'.repeat(50), 120), cutUtf8('ab', 120)];
  });
  assert.deepEqual([cut[0].length, cut[1]], [40, 'ab'], 'cut on a character boundary');
});

test('closing a year with an earlier one open offers to close them in order, the earliest first', async () => {
  const b = await app.makeBook('Years', 'personal');
  const acc = await call('GET', '/api/books/' + b);
  const id = (code) => acc.accounts.find((a) => a.code === code).id;
  for (const y of [LAST - 2, LAST - 1]) {
    await call('POST', '/api/books/' + b + '/entries', {
      date: y + '-03-01', lines: [{ account: id('1000'), debit: '10' }, { account: id('4100'), credit: '10' }],
    });
  }
  await load(page, server.base, '#/reports/income', { book: b });
  await page.waitForSelector('#view .yearend');
  assert.equal(await page.$eval('#view select[name=cyear]', (s) => s.value), String(LAST));
  const asked = [];
  const answer = (d) => {
    asked.push(d.message());
    d.accept();
  };
  page.on('dialog', answer);
  w.allow(400);
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .closey'))]);
  page.off('dialog', answer);
  assert.deepEqual(asked, ['The year ' + (LAST - 2) + ' is not closed yet. Close every year in order from ' + (LAST - 2) + ' to ' + LAST + '?']);
  await page.waitForSelector('#view .closed:text-is("Closed years: ' + (LAST - 2) + ', ' + (LAST - 1) + ', ' + LAST + '")');
});

test('no console error and no policy violation on the book pages', () => {
  assert.deepEqual(w.problems, []);
});
