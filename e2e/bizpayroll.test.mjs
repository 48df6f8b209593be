// The payroll page over a year of pay: overtime on the stub, a bonus marked as supplemental wages,
// a posted run corrected from its dialog, a paid employee let go instead of deleted, and the
// quarter's monthly liabilities with what line 16 of Form 941 asks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, drawn, load } from './lib/harness.mjs';

const Y = new Date().getFullYear();

let app;
let server;
let page;
let w;
let call;

async function makeBook(name, type = 'sole_prop') {
  const id = await app.makeBook(name, type, 'US');
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
}

async function choose(sel, value) {
  await page.$eval(sel, (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

function nextBody(re, method = 'PUT') {
  return page.waitForRequest((r) => r.method() === method && re.test(r.url())).then((r) => JSON.parse(r.postData() || 'null'));
}

const employee = (b, body) => call('PUT', b.p('/rec/employee/new'), { filing: 'single', active: true, ...body });

async function postRun(b, date, lines, more = {}) {
  const run = await call('PUT', b.p('/rec/payrun/new'), { date, period_start: date, period_end: date, lines, ...more });
  return call('POST', b.p('/act/payrun_post'), { id: run.id, account: b.acc['1000'].id });
}

// The text of each cell of the preview's row of an employee.
const previewRow = (name) => page.$$eval('.modal table.preview tbody tr', (trs, n) => {
  const tr = trs.find((t) => t.querySelector('td.txt').firstChild.textContent === n);
  return tr ? [...tr.querySelectorAll('td')].map((td) => td.textContent) : null;
}, name);

test('payroll: hours above 40 a week are overtime on the stub; a bonus run is withheld as supplemental wages', async () => {
  const b = await makeBook('Shift Crew');
  const hal = await employee(b, { name: 'Hal', state: 'FL', pay_type: 'hourly', rate: '25', pay_freq: 'biweekly' });
  const sue = await employee(b, { name: 'Sue', state: 'NY', pay_type: 'salary', rate: '208000', pay_freq: 'biweekly' });
  await open(b, '#/payroll?year=' + Y, '#view .emps .card');

  await page.click('#view .newrun');
  await page.waitForSelector('.modal .runform');
  await page.fill('.modal input[name=date]', Y + '-03-13');
  await page.fill('.modal input[name=period_start]', Y + '-02-28');
  await page.fill('.modal input[name=period_end]', Y + '-03-13');
  const halRow = '.modal tr:has(.ename:text-is("Hal"))';
  await page.fill(halRow + ' input[name=hours]', '88');
  let written = nextBody(/\/rec\/payrun\/new$/);
  await page.click('.modal button[type=submit]');
  assert.deepEqual((await written).lines, [
    { employee: hal.id, hours: 88, gross: '0' },
    { employee: sue.id, hours: 0, gross: '0' },
  ]);
  await page.waitForSelector('.modal table.preview');
  // 80 hours at $25 and 8 at $37.50; New York by the 2026 tables: $477.76 of state tax.
  assert.equal((await previewRow('Hal'))[1], '$2,300.00');
  assert.equal(await page.textContent('.modal table.preview tr:first-child .hrs'), 'Regular 80 h $2,000.00 · Overtime 8 h $300.00');
  assert.equal((await previewRow('Sue'))[5], '$477.76');
  await page.click('.modal .postform button[type=submit]');
  await page.waitForSelector('.modal .runst:text-is("Posted")');
  await page.keyboard.press('Escape');
  await w.idle();

  // The bonus: a run of its own on the same pay date, marked as supplemental wages.
  await page.click('#view .newrun');
  await page.waitForSelector('.modal .runform');
  await page.fill('.modal input[name=date]', Y + '-03-13');
  await page.fill('.modal input[name=period_start]', Y + '-02-28');
  await page.fill('.modal input[name=period_end]', Y + '-03-13');
  await choose('.modal select[name=supplemental]', 'flat');
  await page.uncheck(halRow + ' input[name=on]');
  await page.fill('.modal tr:has(.ename:text-is("Sue")) input[name=gross]', '20000');
  written = nextBody(/\/rec\/payrun\/new$/);
  await page.click('.modal button[type=submit]');
  const bonus = await written;
  assert.equal(bonus.supplemental, 'flat');
  assert.deepEqual(bonus.lines, [{ employee: sue.id, hours: 0, gross: '20000' }]);
  await page.waitForSelector('.modal table.preview');
  assert.equal(await page.textContent('.modal .supp .badge'), 'Supplemental (bonus, commission): federal 22%');
  const row = await previewRow('Sue');
  assert.equal(row[2], '$4,400.00');
  assert.equal(row[5], '$2,340.00');
  await page.keyboard.press('Escape');
  await w.idle();
  assert.ok(await page.locator('#view .runs td.txt:has(.badge.supp)').count() === 1);
  assert.deepEqual(w.problems, []);
});

test('payroll: a posted run is corrected from its dialog and the reports count only what was paid', async () => {
  const b = await makeBook('Night Crew');
  const hal = await employee(b, { name: 'Hal', state: 'FL', pay_type: 'hourly', rate: '25', pay_freq: 'biweekly' });
  await postRun(b, Y + '-02-06', [{ employee: hal.id, hours: 90, gross: '0' }]);
  await open(b, '#/payroll?year=' + Y, '#view .runs');
  assert.equal(await page.textContent('#view .f941 tr:first-child td.num'), '$2,375.00');

  page.once('dialog', (d) => d.accept());
  await page.click('#view .runs tr.click');
  await page.waitForSelector('.modal .posted .unpost');
  await page.click('.modal .unpost');
  // The run, a draft again, opens for the change with its hours.
  await page.waitForSelector('.modal .runform');
  assert.equal(await page.inputValue('.modal input[name=hours]'), '90');
  await page.fill('.modal input[name=hours]', '80');
  const saved = page.waitForRequest((r) => r.method() === 'PUT' && /\/rec\/payrun\/[0-9a-f]{32}$/.test(r.url()));
  await page.click('.modal button[type=submit]');
  assert.deepEqual(JSON.parse((await saved).postData()).lines, [{ employee: hal.id, hours: 80, gross: '0' }]);
  await page.waitForSelector('.modal .postform');
  assert.equal((await previewRow('Hal'))[1], '$2,000.00');
  await page.click('.modal .postform button[type=submit]');
  await page.waitForSelector('.modal .runst:text-is("Posted")');
  await page.keyboard.press('Escape');
  await w.idle();
  await page.waitForSelector('#view .runs td.st:text-is("Posted")');
  assert.equal(await page.locator('#view .runs tr').count(), 1);
  assert.equal(await page.textContent('#view .f941 tr:first-child td.num'), '$2,000.00');
  assert.equal(await page.textContent('#view table.w2 tbody td:nth-child(3)'), '$2,000.00');
  // Two entries were made, one is left.
  const entries = await call('GET', b.p('/entries'));
  assert.deepEqual(entries.map((e) => e.source), ['payroll']);
  assert.deepEqual(w.problems, []);
});

test('payroll: a paid employee is let go instead of deleted; one never paid can be deleted', async () => {
  const b = await makeBook('Old Crew');
  const ann = await employee(b, { name: 'Ann', state: 'NY', pay_type: 'salary', rate: '52000', pay_freq: 'biweekly' });
  await employee(b, { name: 'Bo', state: 'FL', pay_type: 'salary', rate: '52000', pay_freq: 'biweekly' });
  await postRun(b, Y + '-08-14', [{ employee: ann.id, hours: 0, gross: '0' }]);
  await open(b, '#/payroll?year=' + Y, '#view .emps tr.click');

  await page.click('#view .emps tr.click:has-text("Ann")');
  await page.waitForSelector('.modal form');
  assert.equal(await page.locator('.modal .del').count(), 0);
  assert.match(await page.textContent('.modal .keepnote'), /cannot be deleted/);
  const saved = nextBody(new RegExp('/rec/employee/' + ann.id + '$'));
  await page.click('.modal .gone');
  assert.equal((await saved).active, false);
  await page.waitForSelector('#view .emps tr:has-text("Ann") .badge.left');
  assert.equal(await page.textContent('#view .emps tr:has-text("Ann") .badge.left'), 'No longer employed');
  // The W-2 keeps her name and state.
  assert.equal(await page.textContent('#view table.w2 tbody td.txt'), 'Ann');

  page.once('dialog', (d) => d.accept());
  await page.click('#view .emps tr.click:has-text("Bo")');
  await page.waitForSelector('.modal .del');
  await page.click('.modal .del');
  await page.waitForFunction(() => ![...document.querySelectorAll('#view .emps td.txt')].some((t) => t.textContent.startsWith('Bo')));
  // The server refuses the paid one whatever the page offers.
  const refused = await app.send('DELETE', b.p('/rec/employee/' + ann.id));
  assert.equal(refused.status, 400);
  assert.equal(refused.data.error, 'err.employee_paid');
  assert.deepEqual(w.problems, []);
});

test('payroll: a quarter gives each month\'s tax liability and what line 16 asks', async () => {
  const b = await makeBook('Steady Crew');
  const flo = await employee(b, { name: 'Flo', state: 'FL', pay_type: 'salary', rate: '52000', pay_freq: 'biweekly' });
  for (const d of ['-01-02', '-01-16', '-01-30', '-02-13', '-02-27', '-03-13', '-03-27']) {
    await postRun(b, Y + d, [{ employee: flo.id, hours: 0, gross: '0' }]);
  }
  await open(b, '#/payroll?year=' + Y, '#view .reports');
  assert.equal(await page.locator('#view .line16').count(), 0);
  await choose('#view select[name=quarter]', '1');
  await page.waitForSelector('#view .line16 table.months');
  await w.idle();
  // 462.15 a run: three pay dates in January, two in February and March.
  assert.deepEqual(await page.$$eval('#view .line16 table.months td.num', (tds) => tds.map((t) => t.textContent)),
    ['$1,386.45', '$924.30', '$924.30', '$3,235.05']);
  assert.match(await page.textContent('#view .line16 .say'), /^Line 16: a monthly schedule depositor .*you may check the first box instead/);
  assert.deepEqual(w.problems, []);
});

test('payroll of a 501(c)(3): no state tax under the four-employee test, the footing set on the page, no Form 940', async () => {
  const b = await makeBook('Hope Charity', 'nonprofit');
  const ann = await employee(b, { name: 'Ann', state: 'FL', pay_type: 'salary', rate: '52000', pay_freq: 'biweekly' });
  await postRun(b, Y + '-01-16', [{ employee: ann.id, hours: 0, gross: '0' }]);
  await open(b, '#/payroll?year=' + Y, '#view .uicard .uinote');
  // The page added the account employer taxes are booked to; the run booked no FUTA nor Florida's tax.
  const accounts = (await call('GET', b.p(''))).accounts;
  assert.ok(accounts.some((a) => a.code === '5010'));
  assert.match(await page.textContent('#view .uicard .uinote[data-state=FL]'),
    /^Florida: a 501\(c\)\(3\) owes reemployment tax only once it has had four or more employees in each of 20 different weeks/);
  const period = await page.$$eval('#view table.period tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(period.map((r) => r[1]), ['$0.00', '$0.00', '$0.00']);
  const note = await page.textContent('#view .repout > p.muted');
  assert.doesNotMatch(note, /941 \/ 940/);
  assert.match(note, /owes no FUTA and files no Form 940/);

  // A reimbursing employer, chosen on the page: the settings keep it and the card says what it means.
  await page.click('#view .editui');
  await page.waitForSelector('.modal select[name=fl_rt_status]');
  assert.ok(await page.isHidden('.modal [data-k=fl_rt_rate]') === false);
  await page.selectOption('.modal select[name=fl_rt_status]', 'reimbursing');
  assert.ok(await page.isHidden('.modal [data-k=fl_rt_rate]'));
  const written = nextBody(/\/rec\/bizsettings\/main$/);
  await page.click('.modal button[type=submit]');
  const sent = await written;
  assert.equal(sent.fl_rt_status, 'reimbursing');
  await page.waitForSelector('#view .uicard .uinote[data-state=FL]:has-text("reimbursing employer")');
  await w.idle();
  const stored = (await call('GET', b.p('/rec/bizsettings')))[0];
  assert.equal(stored.fl_rt_status, 'reimbursing');
  assert.equal(stored.owner, '');
});
