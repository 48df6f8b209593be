// What the pages say: box and deduction labels instead of stored keys, the refund estimate's
// lines from wages to AGI, and every text in the app's language: in English no Chinese (account
// notes, the deductions catalogue, memos the program writes, duplicate cards, full-width
// punctuation), in Traditional Chinese no Simplified and in Simplified Chinese no Traditional;
// the tax tables' sources without their keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, drawn, load } from './lib/harness.mjs';
import { s2t } from '../cmd/qvdesk-local/static/core/s2t.js';

const Y = new Date().getFullYear();
const HAN = /\p{Script=Han}/u;
const FULL_WIDTH = /[：（），；。、「」]/;

// The simplified characters the client converts, and the traditional ones it converts them to.
const S2T = (() => {
  const src = readFileSync(new URL('../cmd/qvdesk-local/static/core/s2t.js', import.meta.url), 'utf8');
  const cs = Array.from(/const CHARS = '([^']*)'/.exec(src)[1]);
  const simp = new Set();
  const trad = new Set();
  for (let i = 0; i + 1 < cs.length; i += 2) {
    simp.add(cs[i]);
    trad.add(cs[i + 1]);
  }
  for (const c of simp) trad.delete(c);
  return { simp, trad };
})();

let app;
let server;
let page;
let w;
let call;

async function makeBook(name, type = 'personal', country = 'US') {
  const id = await app.makeBook(name, type, country);
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + id)).accounts) acc[a.code] = a;
  return { id, acc, p: (rest) => '/api/books/' + id + rest };
}

async function open(b, hash, sel) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector(sel);
  await w.idle();
}
const setLang = (lang) => call('PUT', '/api/settings', { lang });
const lines = (sel) => page.$eval(sel, (el) => el.innerText.split('\n').map((l) => l.trim()).filter(Boolean));

before(async () => {
  app = await startApp({ lang: 'en' });
  ({ server, page, w, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

test('tax documents list their boxes by label; the tax package names Schedule 1-A rows by label', async () => {
  await setLang('en');
  const b = await makeBook('Keys');
  await call('PUT', b.p('/rec/taxdoc/new'), { year: 2025, form: 'w2', status: 'confirmed', issuer: 'Acme', fields: { box1: '78000.00', box2: '9100.00' } });
  await open(b, '#/taxdocs?year=2025', '#view table.docs tr.click');
  const amounts = await page.textContent('#view table.docs td.amounts');
  assert.equal(amounts, '1 Wages $78,000.00 · 2 Federal tax withheld $9,100.00');
  assert.doesNotMatch(amounts, /box\d/);

  await call('PUT', b.p('/rec/taxprofile/2025'), { filing_status: 'single', force_itemize: false, items: { car_loan_interest: '2400.00' }, links: [] });
  await open(b, '#/taxpack?year=2025', '#view table');
  const text = await page.textContent('#view');
  assert.doesNotMatch(text, /car_loan_interest/);
  // The sources of the tax tables name documents, not the tables' own keys.
  for (const hash of ['#/taxdata', '#/taxnum']) {
    await open(b, hash, '#view table');
    assert.doesNotMatch(await page.textContent('#view'), /\([a-z0-9]+_[a-z0-9_]+\)/, hash);
  }
  assert.deepEqual(w.problems, []);
});

test('the refund estimate lists each line between wages and AGI, and a subtracted line has one minus', async () => {
  await setLang('en');
  const b = await makeBook('Estimate');
  await call('POST', b.p('/entries'), { date: Y + '-02-01', payee: 'Bank', memo: '', lines: [{ account: b.acc['1000'].id, debit: '1200.00' }, { account: b.acc['4110'].id, credit: '1200.00' }] });
  await call('POST', b.p('/entries'), { date: Y + '-02-02', payee: 'IRA', memo: '', lines: [{ account: b.acc['5520'].id, debit: '2500.00' }, { account: b.acc['1000'].id, credit: '2500.00' }] });
  await call('PUT', b.p('/rec/incomeplan/' + Y), { jobs: [{ who: 'self', label: '', mode: 'yearly', as_of: '', gross: '60000.00', fed: '6000.00', state: '0' }], annualize: true, other: '0', self_emp: '0', est_fed: '0', est_state: '0', last: {} });
  await open(b, '#/outlook?year=' + Y, '#view table.figures');
  const rows = await page.$$eval('#view table.figures tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
  const labels = rows.map((r) => r[0]);
  const at = (l) => labels.indexOf(l);
  assert.ok(at('Wages (full-year estimate)') >= 0, labels.join(' | '));
  assert.ok(at('Taxable interest') > at('Wages (full-year estimate)'), labels.join(' | '));
  // The IRA contribution in the books is deducted once, on a line of its own,
  // and leaves no empty adjustments line behind.
  assert.ok(at('Traditional IRA deduction') > at('Taxable interest'), labels.join(' | '));
  assert.ok(at('AGI (estimate)') > at('Traditional IRA deduction'), labels.join(' | '));
  assert.equal(at('Adjustments'), -1, labels.join(' | '));
  assert.equal(rows[at('Traditional IRA deduction')][1], '-$2,500.00');
  // The lines add up to AGI.
  const dollars = (t) => Number(t.replace(/[$,]/g, ''));
  const sum = rows.slice(0, at('AGI (estimate)')).reduce((s, r) => s + dollars(r[1]), 0);
  assert.equal(Math.round(sum), dollars(rows[at('AGI (estimate)')][1]));
  assert.deepEqual(w.problems, []);
});

test('in English no page of the book shows Chinese: notes, catalogue, memos, duplicates, punctuation', async () => {
  await setLang('en');
  const b = await makeBook('Rentals', 'personal');
  // The rental accounts come with the chart's notes (written in Chinese).
  await call('POST', b.p('/act/rentals_setup'), {});
  // A loan payment posts the program's memo "… payment / 还款"; two equal entries make a duplicate card.
  const loan = await call('PUT', b.p('/rec/loan/new'), {
    name: 'Toyota RAV4 loan', lender: 'Toyota Financial', kind: 'auto', principal: '32000.00', rate: 6.9, months: 60, first: Y + '-02-01',
    payment: '632.00', escrow: '0', opening: '32000.00', liability: b.acc['2200'].id, int_account: b.acc['6300'].id, active: true,
  });
  await call('POST', b.p('/act/loan_pay'), { id: loan.id, date: Y + '-02-01', account: b.acc['1000'].id, amount: '632.00' });
  for (let i = 0; i < 2; i++) {
    await call('POST', b.p('/entries'), { date: Y + '-03-0' + (i + 1), payee: 'Costco', memo: '', lines: [{ account: b.acc['6100'].id, debit: '212.40' }, { account: b.acc['1000'].id, credit: '212.40' }] });
  }
  const pages = [['#/accounts', '#view table.accts'], ['#/entries?from=' + Y + '-01-01&to=' + Y + '-12-31', '#view table.entries tr.click'],
    ['#/deductions?year=' + Y, '#view input[name=item]'], ['#/todo', '#view .todoitem.dup td.txt'], ['#/taxpack?year=' + Y, '#view table'],
    ['#/loans', '#view h2']];
  for (const [hash, sel] of pages) {
    await open(b, hash, sel);
    const bad = (await lines('#view')).filter((l) => HAN.test(l) || FULL_WIDTH.test(l));
    assert.deepEqual(bad, [], hash);
  }
  // The memo is shown in English; the entry keeps what was stored.
  await open(b, '#/entries?from=' + Y + '-01-01&to=' + Y + '-12-31', '#view table.entries tr.click');
  assert.ok((await page.textContent('#view table.entries')).includes('Toyota RAV4 loan payment'));
  const stored = await call('GET', b.p('/entries?from=' + Y + '-02-01&to=' + Y + '-02-01'));
  assert.deepEqual(stored.map((e) => e.memo), ['Toyota RAV4 loan payment / 还款']);
  assert.deepEqual(w.problems, []);
});

test('Traditional Chinese shows no Simplified characters, Simplified Chinese no Traditional ones', async () => {
  const personal = await makeBook('家', 'personal');
  await call('POST', personal.p('/act/rentals_setup'), {});
  const tw = await makeBook('台灣', 'personal', 'TW');
  const cn = await makeBook('大陆', 'personal', 'CN');
  const cases = [
    ['zh-Hant', personal, '#/accounts', '#view table.accts', S2T.simp],
    ['zh-Hant', cn, '#/cntax?year=' + Y, '#view .source', S2T.simp],
    ['zh-Hans', tw, '#/twtax?year=' + (Y + 1), '#view h2', S2T.trad],
  ];
  for (const [lang, b, hash, sel, wrong] of cases) {
    await setLang(lang);
    await open(b, hash, sel);
    // Characters that are the same in both scripts (托, 佣 as Taiwan writes them, 里 in a distance)
    // are not in the sets.
    const bad = (await lines('#view')).filter((l) => Array.from(l.replace(/里程|英里|公里/g, ''))
      .some((c) => wrong.has(c) && c !== '托' && c !== '佣'));
    assert.deepEqual(bad, [], lang + ' ' + hash);
  }
  // 裡 where "in" follows a noun, as Taiwan writes it.
  assert.equal(s2t('报税时记得申请（州里通常也有）。'), '報稅時記得申請（州裡通常也有）。');
  await setLang('en');
  assert.deepEqual(w.problems, []);
});
