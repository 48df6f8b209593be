// The care and education credits and the estimated payments of a 2025 household entered with its
// documents: the refund estimate, the deductions page and the tax package show the same figures,
// the credits under "Credits" and not among the deductions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, load } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let call;
let id;

const p = (path) => '/api/books/' + id + path;

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  id = await app.makeBook('Credits', 'personal');
  const put = (kind, rid, body) => call('PUT', p('/rec/' + kind + '/' + rid), body);
  await put('member', 'm1', { name: 'Ann', rel: 'self', dob: '1985-01-01', state: 'TX' });
  await put('member', 'm2', { name: 'Bob', rel: 'spouse', dob: '1985-01-01', state: 'TX' });
  await put('member', 'c1', { name: 'Kid', rel: 'child', dob: '2020-03-01' });
  await put('member', 'c2', { name: 'Cal', rel: 'child', dob: '2006-05-01', flags: { aotc: true } });
  await put('taxprofile', '2025', { filing_status: 'mfj' });
  const doc = (rid, form, fields, person = '') => put('taxdoc', rid, { year: 2025, form, person, status: 'confirmed', fields });
  await doc('w1', 'w2', { box1: '95000', box2: '9000' }, 'Ann');
  await doc('w2', 'w2', { box1: '62000', box2: '5000' }, 'Bob');
  await doc('cc', 'childcare', { amount: '9000' });
  await doc('t', '1098-t', { box1: '6000' }, 'Cal');
  for (const n of [1, 2, 3, 4]) await doc('e' + n, 'est_payment', { amount: '5000' });
  // Other modules' calculations may not be served in every build.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/(?!outlook|deductions)[a-z_0-9]+(\?.*)?$/);
});

after(async () => {
  assert.deepEqual(w?.problems ?? [], [], 'no console error or policy violation');
  await app?.stop();
});

const usd = (n) => '$' + Math.round(n).toLocaleString('en-US');

test('the estimate, the deductions page and the tax package agree on the credits and line 26', async () => {
  const o = (await call('GET', p('/calc/outlook?year=2025&annualize=0'))).projection;
  // Form 2441: 20 % of $3,000; Form 8863: $2,500, of it $1,000 refundable; four $5,000 payments.
  assert.equal(o.care_credit, 600);
  assert.equal(o.education_credit, 1500);
  assert.equal(o.education_refundable, 1000);
  assert.equal(o.estimated_paid, 20000);
  assert.equal(o.estimated_source, 'documents');

  await load(page, server.base, '#/deductions?year=2025', { book: id });
  const card = page.locator('#view .card.credits');
  assert.match(await card.locator('tr[data-key=dependent_care] td.ded').innerText(), /\$600/);
  assert.match(await card.locator('tr[data-key=tuition] td.ded').innerText(), /\$2,500/);
  // Neither row stays among the deductions' groups.
  assert.equal(await page.locator('#view .card.group:not(.credits) tr[data-key=dependent_care]').count(), 0);
  assert.equal(await page.locator('#view .card.group:not(.credits) tr[data-key=tuition]').count(), 0);

  await load(page, server.base, '#/outlook?year=2025', { book: id });
  await page.waitForSelector('#view tr[data-line=care_credit]');
  assert.match(await page.locator('#view tr[data-line=care_credit]').innerText(), /\$600/);
  assert.match(await page.locator('#view tr[data-line=education_credit]').innerText(), /\$1,500/);
  assert.match(await page.locator('#view tr[data-line=education_refundable]').innerText(), /\$1,000/);
  assert.match(await page.locator('#view tr[data-line=withheld]').innerText(), /Estimated tax payment/);

  await load(page, server.base, '#/taxpack?year=2025', { book: id });
  await page.waitForSelector('#view table');
  const rowOf = async (label) => (await page.locator('#view tr', { hasText: label }).first().innerText()).replace(/\s+/g, ' ');
  const money = (n) => usd(n).replace('$', '\\$');
  assert.match(await rowOf('Child and dependent care credit'), new RegExp('Schedule 3 line 2 ' + money(o.care_credit)));
  assert.match(await rowOf('Education credits (nonrefundable)'), /Schedule 3 line 3 \$1,500/);
  assert.match(await rowOf('American Opportunity credit (refundable)'), /1040 line 29 \$1,000/);
  assert.match(await rowOf('Estimated tax payments from'), /line 26 \$20,000/);
  assert.match(await rowOf('Total tax'), new RegExp(money(o.total_tax)));
  const text = await page.locator('#view').innerText();
  // The amounts paid are no deductions.
  assert.ok(!text.includes('Child & dependent care'), text);
});

// Foreign tax on a 1099-DIV: a credit on Schedule 3 line 1 without Form 1116 up to $600 on a joint
// return; above that the page says Form 1116 is needed and counts the $600.
test('foreign tax from the payee statements: the estimate, the deductions page and the package, with Form 1116 named above the limit', async () => {
  const fid = await app.makeBook('Foreign tax', 'personal');
  const q = (path) => '/api/books/' + fid + path;
  const put = (kind, rid, body) => call('PUT', q('/rec/' + kind + '/' + rid), body);
  await put('member', 'm1', { name: 'Gus', rel: 'self', dob: '1950-02-01', state: 'FL' });
  await put('member', 'm2', { name: 'Ruth', rel: 'spouse', dob: '1952-08-01', state: 'FL' });
  await put('taxprofile', '2025', { filing_status: 'mfj' });
  await put('taxdoc', 'ira', { year: 2025, form: '1099-r', status: 'confirmed', fields: { box1: '90000', box2a: '90000', box4: '9000', ira_sep_simple: '1' } });
  await put('taxdoc', 'div', { year: 2025, form: '1099-div', status: 'confirmed', fields: { box1a: '5000', box1b: '5000', box7: '700' } });
  const o = (await call('GET', q('/calc/outlook?year=2025&annualize=0'))).projection;
  assert.equal(o.foreign_credit, 600);
  assert.equal(o.credit_figures.foreign.form1116, true);

  await load(page, server.base, '#/outlook?year=2025', { book: fid });
  await page.waitForSelector('#view tr[data-line=foreign_credit]');
  assert.equal((await page.locator('#view tr[data-line=foreign_credit]').innerText()).replace(/\s+/g, ' '),
    'Foreign tax credit Form 1116 is needed; counted at $600.00 −$600.00');

  await load(page, server.base, '#/deductions?year=2025', { book: fid });
  const row = page.locator('#view .card.credits tr[data-key=foreign_tax]');
  await row.waitFor();
  assert.match(await row.locator('td.ded').innerText(), /\$600/);
  assert.match(await row.innerText(), /Above \$600\.00: Form 1116 is needed; the estimate counts \$600\.00/);

  await load(page, server.base, '#/taxpack?year=2025', { book: fid });
  await page.waitForSelector('#view table');
  const text = (await page.locator('#view tr', { hasText: 'Foreign tax credit' }).first().innerText()).replace(/\s+/g, ' ');
  assert.match(text, /Form 1116 → Schedule 3 line 1 \$600/);
});
