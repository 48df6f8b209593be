// A young family's return through the household pages: a move between states entered on the
// member's card (the years before keep their state) with the W-2's state rows, each state's part of
// the year on the refund estimate; the earned income credit on line 27 of the estimate and of the
// tax package with its qualifying children; a child's own 1099-DIV and the parents' election to
// report it (Form 8814), ticked on the child's card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, load, atPhoneWidth } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function makeBook(name) {
  const id = await app.makeBook(name, 'personal', 'US');
  return { id, p: (rest) => '/api/books/' + id + rest };
}

async function open(b, hash, title) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector('#view .toolbar h2:text-is("' + title + '")');
  await w.idle();
}

async function saveDialog() {
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('.modal', { state: 'detached' });
}

const member = async (b, id) => (await call('GET', b.p('/rec/member'))).find((m) => m.id === id);
const taxdoc = async (b, id) => (await call('GET', b.p('/rec/taxdoc'))).find((d) => d.id === id);

test('a move on 1 July: the card sets the state from that year on, the W-2 takes its state rows, each state has its part', async () => {
  const b = await makeBook('Movers');
  await call('PUT', b.p('/rec/member/a'), { name: 'Alex', rel: 'self', dob: '1988-03-01', state: 'NY' });
  await call('PUT', b.p('/rec/member/s'), { name: 'Sam', rel: 'spouse', dob: '1989-06-01', state: 'NY' });
  await call('PUT', b.p('/rec/taxprofile/2025'), { filing_status: 'mfj' });

  await open(b, '#/household?year=2025', 'Household · 2025');
  for (const i of [0, 1]) {
    await page.click('#view .card.member >> nth=' + i + ' >> .edit');
    await page.waitForSelector('.modal form');
    assert.equal(await page.textContent('.modal label[data-k=state] > span'), 'Resident state in 2025');
    // The day of the move is asked once the state differs from the year before's.
    assert.equal(await page.isVisible('.modal label[data-k=moved]'), false);
    await page.fill('.modal label[data-k=state] .ss input', 'NJ');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal label[data-k=moved]:not([hidden])');
    assert.equal(await page.textContent('.modal label[data-k=moved] > span'), 'Moved here from NY on (in 2025, optional)');
    await page.fill('.modal input[name=moved]', '2025-07-01');
    await saveDialog();
  }
  const alex = await member(b, 'a');
  assert.equal(alex.state, 'NY', 'the years before keep their state');
  assert.equal(alex.years['2025'].state, 'NJ');
  assert.equal(alex.years['2025'].moved, '2025-07-01');
  await page.waitForSelector('#view .card.member >> nth=0 >> .states:text-is("Lives in NJ (moved from NY on 2025-07-01)")');
  await open(b, '#/household?year=2024', 'Household · 2024');
  assert.equal(await page.textContent('#view .card.member >> nth=0 >> .states'), 'Lives in NY');

  // Alex's W-2: whose it is and its state rows (boxes 15-17), typed in the dialog.
  await call('PUT', b.p('/rec/taxdoc/w1'), { year: 2025, form: 'w2', status: 'draft', issuer: 'Acme', fields: { box1: '60000', box2: '5000' } });
  await call('PUT', b.p('/rec/taxdoc/w2'), {
    year: 2025, form: 'w2', status: 'confirmed', person: 'Sam', issuer: 'Beta',
    fields: { box1: '70000', box2: '6000' }, states: [{ state: 'NJ', wages: '70000', tax: '1000' }],
  });
  await open(b, '#/taxdocs?year=2025', 'Tax documents · 2025');
  await page.click('#view table.docs tr.click >> nth=0');
  await page.waitForSelector('.modal form.docform');
  await page.selectOption('.modal select[name=person]', 'Alex');
  await page.click('.modal .stadd');
  await page.waitForSelector('.modal .strow');
  await page.selectOption('.modal .strow select', 'NY');
  await page.fill('.modal .strow input.stwages', '60,000');
  await page.fill('.modal .strow input.sttax', '$3,750');
  await clearToasts(page);
  await page.click('.modal .confirm');
  await page.waitForSelector('.modal', { state: 'detached' });
  const w1 = await taxdoc(b, 'w1');
  assert.equal(w1.person, 'Alex');
  assert.deepEqual(w1.states, [{ state: 'NY', wages: '60000.00', tax: '3750.00' }]);
  assert.equal(w1.fields.box17, '3750.00', 'box 17 is the rows\' total');

  await open(b, '#/outlook?year=2025', '💵 Income & refund estimate');
  await page.waitForSelector('#view .card.result .kpi-v.partyear');
  const p = (await call('GET', b.p('/calc/outlook?year=2025'))).projection;
  assert.deepEqual(p.state_parts.map((s) => [s.state, s.from, s.to, s.withheld]),
    [['NY', '2025-01-01', '2025-06-30', 3750], ['NJ', '2025-07-01', '2025-12-31', 1000]]);
  const labels = await page.$$eval('#view .card.result .kpi', (els) => els.map((e) => e.querySelector('.muted').textContent));
  assert.ok(labels.some((t) => t.startsWith('NY (01-01–06-30): estimated')), labels.join(' | '));
  assert.ok(labels.some((t) => t.startsWith('NJ (07-01–12-31): estimated')), labels.join(' | '));
  assert.match(await page.textContent('#view .statenote'), /part-year resident returns are needed for both states/);
  assert.match(await page.textContent('#view tr[data-line=state_NY]'), /NY tax \(2025-01-01 to 2025-06-30, est\.\) \/ withheld/);

  // At 390 pixels the estimate with its two states and the W-2 dialog with its rows stay within the
  // window, and a state row is added and removed by keyboard.
  await atPhoneWidth(page, async () => {
    await open(b, '#/outlook?year=2025', '💵 Income & refund estimate');
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'the estimate does not scroll sideways');
    await open(b, '#/taxdocs?year=2025', 'Tax documents · 2025');
    await page.click('#view table.docs tr.click >> nth=0');
    await page.waitForSelector('.modal .strow');
    assert.ok(await page.evaluate(() => [...document.querySelectorAll('.modal .strow .fld')].every((el) => el.getBoundingClientRect().right <= 390)),
      'the state rows fit the window');
    await page.focus('.modal .stadd');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.modal .strow').length === 2);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.strow')?.dataset.i), '1', 'the new row takes the focus');
    await page.focus('.modal .strow[data-i="1"] .strm');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.modal .strow').length === 1);
    assert.equal(await page.inputValue('.modal .strow input.sttax'), '3750.00', 'the typed row stays');
    await page.keyboard.press('Escape');
  });
});

test('the earned income credit on line 27 of the estimate and the package; a child\'s dividends and the parents\' election', async () => {
  const b = await makeBook('Young family');
  for (const [id, m] of Object.entries({
    a: { name: 'Alex', rel: 'self', dob: '1988-03-01', state: 'TX' },
    s: { name: 'Sam', rel: 'spouse', dob: '1989-06-01', state: 'TX' },
    m: { name: 'Mia', rel: 'child', dob: '2021-04-01' },
    e: { name: 'Evan', rel: 'child', dob: '2008-02-01' },
    v: { name: 'Ava', rel: 'child', dob: '2006-09-01', flags: { student: true, aotc: true } },
  })) await call('PUT', b.p('/rec/member/' + id), m);
  await call('PUT', b.p('/rec/taxprofile/2025'), { filing_status: 'mfj' });
  const doc = (id, form, person, fields) => call('PUT', b.p('/rec/taxdoc/' + id), { year: 2025, form, person, status: 'confirmed', fields });
  await doc('w1', 'w2', 'Alex', { box1: '38000', box2: '1000' });
  await doc('i1', '1099-int', 'Alex', { box1: '120' });
  await doc('e1', '1098-e', 'Alex', { box1: '1800' });
  await doc('t1', '1098-t', 'Ava', { box1: '6000' });
  await doc('d1', '1099-div', 'Evan', { box1a: '3500' });

  await open(b, '#/outlook?year=2025', '💵 Income & refund estimate');
  await page.waitForSelector('#view tr[data-line=eitc]');
  // 1,000 withheld + EIC 6,455 + the refundable child credit 1,700 + the AOTC's 1,000.
  assert.equal(await page.textContent('#view .card.result .kpi-v.good'), '$10,155.00');
  assert.match(await page.textContent('#view tr[data-line=eitc]'), /1040 line 27; by the EIC Table, 3 qualifying children−\$6,455\.00/);
  assert.match(await page.textContent('#view tr[data-line=actc]'), /1040 line 28−\$1,700\.00/);
  const notes = await page.$$eval('#view .note', (els) => els.map((e) => e.textContent).join(' | '));
  assert.match(notes, /Evan's 1099-DIV \(\$3,500\.00 in all\) is Evan's own income, not on your return/);
  assert.match(notes, /Form 8615/);

  await open(b, '#/taxpack?year=2025', '🧮 Tax package · 2025');
  await page.waitForSelector('#view .packsec');
  const rows = await page.$$eval('#view .packsec tr', (trs) => trs.map((tr) => tr.textContent));
  const eic = rows.find((t) => t.startsWith('Earned income credit (EIC)'));
  assert.ok(eic, rows.join('\n'));
  assert.match(eic, /Qualifying children: Mia, Evan, Ava1040 line 27 \(Schedule EIC\)\$6,455/);
  assert.ok(rows.some((t) => /^Additional child tax credit.*Schedule 8812 → 1040 line 28\$1,700/.test(t)), rows.join('\n'));
  assert.ok(rows.some((t) => /^Evan · 1099-DIV.*The child's own return \(Form 8615\)\$3,500\.00/.test(t)), rows.join('\n'));

  // The election, ticked on Evan's card: $800 on Schedule 1 line 8z and $135 on line 16.
  await open(b, '#/household?year=2025', 'Household · 2025');
  const card = '#view .card.member >> nth=3';
  assert.match(await page.textContent(card + ' >> .ownincome'), /Form 8814 \(\$800\.00 more income, \$135\.00 more tax\)/);
  await clearToasts(page);
  await page.check(card + ' >> input.elect');
  await page.waitForSelector('.toast:text-is("Saved")');
  assert.equal((await member(b, 'e')).years['2025'].form8814, true);
  const p = (await call('GET', b.p('/calc/outlook?year=2025'))).projection;
  assert.equal(p.agi, 36320 + 800);
  assert.equal(p.form8814_tax, 135);
  await page.waitForFunction(() => /on your return by Form 8814/.test(document.querySelectorAll('#view .card.member')[3]?.textContent || ''),
    null, { timeout: 10000 }).catch(async (e) => { throw new Error(e.message + ': ' + await page.textContent('#view')); });
});

test('dependent care benefits above a spouse\'s earnings: wages on line 1e of the package', async () => {
  const b = await makeBook('FSA family');
  await call('PUT', b.p('/rec/member/a'), { name: 'Alex', rel: 'self', dob: '1988-03-01', state: 'TX' });
  await call('PUT', b.p('/rec/member/s'), { name: 'Sam', rel: 'spouse', dob: '1989-06-01', state: 'TX' });
  await call('PUT', b.p('/rec/member/m'), { name: 'Mia', rel: 'child', dob: '2021-04-01' });
  await call('PUT', b.p('/rec/taxprofile/2025'), { filing_status: 'mfj' });
  await call('PUT', b.p('/rec/taxdoc/w1'), { year: 2025, form: 'w2', person: 'Alex', status: 'confirmed', fields: { box1: '38000', box10: '2000' } });
  await call('PUT', b.p('/rec/taxdoc/c1'), { year: 2025, form: 'childcare', person: 'Mia', status: 'confirmed', fields: { amount: '6000' } });
  await open(b, '#/taxpack?year=2025', '🧮 Tax package · 2025');
  await page.waitForSelector('#view .packsec');
  const rows = await page.$$eval('#view .packsec tr', (trs) => trs.map((tr) => tr.textContent));
  assert.ok(rows.some((t) => /^Taxable dependent care benefits \(Form 2441 line 26\).*1040 line 1e\$2,000$/.test(t)), rows.join('\n'));
  assert.ok(rows.some((t) => /^AGI \(estimate\)1040 line 11\$40,000$/.test(t)), rows.join('\n'));
});
