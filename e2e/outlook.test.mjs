// The refund-estimate and benefits check-up pages of a personal US book: the job cards with their
// removal, mode change, photo reading and save body; the result card's range and thresholds; the
// benefits page's trial income, hidden results and unsafe program addresses; the closing
// disclaimer; the reader's refusals through the API; and the page at 390 pixels. Neither page may
// log an error or break the content-security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, clearToasts, drawn, visit, load, signedIn, shownHash } from './lib/harness.mjs';

let app;
let server;
let page;
let w;
let cookie;
let raw;
let call;
let us;
const year = new Date().getFullYear();
const puts = [];

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const COMPLIANCE = 'All suggestions use only legal means (timing, account choice, ownership) and cite their source; we never suggest under-reporting income or hiding assets. Results are estimates for information only — confirm with official sources or a professional.';

async function gotoPage(hash, ready) {
  await visit(page, server.base + hash);
  await page.waitForSelector('#view ' + ready);
  await w.idle();
}

// Replaces part of a calculation's reply for the next drawings.
async function patchCalc(name, patch) {
  const re = new RegExp('/calc/' + name + '\\?');
  await page.unroute(re);
  await page.route(re, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    patch(body);
    await route.fulfill({ response: res, json: body });
  });
  return () => page.unroute(re);
}

before(async () => {
  app = await startApp();
  ({ server, page, w, cookie, send: raw, call } = app);
  us = await app.makeBook('Family', 'personal');
  // The to-do badge and other modules' calculations may not be served in every build.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/(?!outlook|benefits_check|incomeplan)[a-z_]+(\?.*)?$/);
  page.on('request', (r) => {
    if (r.method() === 'PUT' && r.url().includes('/rec/incomeplan/')) puts.push(JSON.parse(r.postData()));
  });
  await drawn(page, () => page.goto(server.base + '/#/home'));
  if ((await page.$eval('#bookSel', (s) => s.value)) !== us) await drawn(page, () => page.selectOption('#bookSel', us), { book: us });
});

after(async () => {
  assert.deepEqual(w?.problems ?? [], [], 'no console error or policy violation');
  await app?.stop();
});

test('both pages follow the deductions page in the menu', async () => {
  const keys = await page.$$eval('#sideNav a[data-page]', (as) => as.map((a) => a.dataset.page));
  const at = keys.indexOf('deductions');
  assert.deepEqual(keys.slice(at, at + 3), ['deductions', 'outlook', 'benefits']);
});

test('the reader refuses bad requests through the API and stores nothing', async () => {
  const base = '/api/books/' + us;
  const up = await fetch(server.base + base + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'image/png', ...signedIn(cookie) }, body: PNG,
  });
  const { blob } = await up.json();
  const cases = [
    [{ blob: 'x', mime: 'image/png', form: '1099' }, 400, 'err.bad_request'],
    [{ blob: '', mime: 'image/png', form: 'paystub' }, 400, 'err.bad_request'],
    [{ blob, mime: 'application/pdf', form: 'paystub' }, 400, 'err.ocr_image_only'],
    [{ blob, mime: 'image/heic', form: 'w2' }, 400, 'err.ocr_image_only'],
  ];
  for (const [body, status, key] of cases) {
    const r = await raw('POST', base + '/act/outlook_read', body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.equal(r.data.error, key, JSON.stringify(body));
  }
  assert.deepEqual(await call('GET', base + '/rec/incomeplan'), [], 'no plan was written');
});

test('a year without a plan shows one job card, and removing it leaves a fresh one', async () => {
  await gotoPage('/#/outlook?year=' + year, '.planform');
  const cards = await page.$$('#view .card.job');
  assert.equal(cards.length, 1);
  assert.equal(await page.$eval('#view .card.job select[name=who]', (s) => s.value), 'self');
  assert.equal(await page.$eval('#view .card.job select[name=mode]', (s) => s.value), 'monthly');
  assert.match(await page.textContent('#view .nomembers'), /^Add yourself, spouse/);
  await page.fill('#view .card.job input[name=gross]', '4000');
  await page.click('#view .card.job .rmjob');
  assert.equal((await page.$$('#view .card.job')).length, 1);
  assert.equal(await page.$eval('#view .card.job input[name=gross]', (i) => i.value), '');
  assert.equal(await page.$eval('#view .card.job select[name=who]', (s) => s.value), 'self');
  const tail = await page.$eval('#view', (v) => v.lastElementChild.textContent);
  assert.equal(tail, '⚖ ' + COMPLIANCE);
});

test('a recognised 0 leaves a typed value, and saving drops empty cards and sends "0"', async () => {
  await gotoPage('/#/outlook?year=' + year, '.planform');
  await page.fill('#view .card.job input[name=fed]', '300');
  await page.selectOption('#view .card.job select[name=mode]', 'paystub');
  // The mode change keeps what was typed and offers the photo.
  assert.equal(await page.$eval('#view .card.job input[name=fed]', (i) => i.value), '300');
  await page.fill('#view .card.job input[name=as_of]', year + '-03-31');
  await page.route(/\/act\/outlook_read$/, (route) => route.fulfill({ json: { fields: { fed: 0, gross: 2500, state: 0 } } }));
  await clearToasts(page);
  await page.setInputFiles('#view .card.job input.readjobfile', { name: 'stub.png', mimeType: 'image/png', buffer: PNG });
  await page.waitForSelector('.toast >> text=Filled in — please check the numbers');
  await page.unroute(/\/act\/outlook_read$/);
  assert.equal(await page.$eval('#view .card.job input[name=gross]', (i) => i.value), '2500.00');
  assert.equal(await page.$eval('#view .card.job input[name=fed]', (i) => i.value), '300');
  assert.equal(await page.textContent('#view .card.job .attached'), '📎 stub.png');

  // No spouse in the household: another job is the filer's own.
  await page.click('#view .addjob');
  assert.equal(await page.$eval('#view .card.job[data-i="1"] select[name=who]', (s) => s.value), 'self');
  await page.fill('#view .card.job[data-i="1"] input[name=gross]', '0');
  puts.length = 0;
  await page.click('#view .save');
  await page.waitForSelector('.toast >> text=Saved');
  await w.idle();
  assert.equal(puts.length, 1);
  const body = puts[0];
  assert.equal(body.jobs.length, 1, 'the card without amounts is dropped');
  const job = body.jobs[0];
  assert.deepEqual([job.who, job.mode, job.as_of, job.gross, job.fed, job.state], ['self', 'paystub', year + '-03-31', '2500.00', '300', '0']);
  assert.equal(job.filename, 'stub.png');
  assert.match(job.blob, /^[0-9a-f]{64}$/);
  assert.deepEqual([body.other, body.self_emp, body.est_fed, body.est_state, body.annualize], ['0', '0', '0', '0', true]);
  assert.deepEqual(body.last, {});
  const stored = (await call('GET', '/api/books/' + us + '/calc/outlook?year=' + year)).plan;
  assert.equal(stored.jobs.length, 1);
});

test('the last-year figures keep what the form does not show', async () => {
  const base = '/api/books/' + us;
  const plan = (await call('GET', base + '/calc/outlook?year=' + year)).plan;
  await call('PUT', base + '/rec/incomeplan/' + year, { jobs: plan.jobs, last: { agi: '80000', state_tax: '3100', owed: '50' } });
  await gotoPage('/#/outlook?year=' + year, '.planform');
  assert.equal(await page.$eval('#view details.last', (d) => d.open), true);
  await page.fill('#view input[name=last_owed]', '');
  await page.fill('#view input[name=last_refund]', '1,200');
  puts.length = 0;
  await page.click('#view .save');
  await page.waitForSelector('.toast >> text=Saved');
  await w.idle();
  assert.deepEqual(puts[0].last, { agi: '80000.00', state_tax: '3100.00', refund: '1,200' });
  const stored = (await call('GET', base + '/calc/outlook?year=' + year)).plan.last;
  assert.deepEqual([stored.agi, stored.state_tax, stored.refund, stored.owed], ['80000.00', '3100.00', '1200.00', undefined]);
});

test('the likely range reads from the smaller amount to the larger', async () => {
  for (const [lo, hi, text] of [[-12250, -7950, 'owe $7,950.00 ～ $12,250.00'], [100, 900, 'refund $100.00 ～ $900.00']]) {
    const done = await patchCalc('outlook', (r) => {
      r.projection.range_lo = lo;
      r.projection.range_hi = hi;
    });
    await gotoPage('/#/outlook?year=' + year, '.card.result');
    await done();
    const range = await page.$$eval('#view .card.result .kpi', (ks) => ks.map((k) => k.textContent));
    assert.ok(range.includes('Likely range' + text), JSON.stringify(range));
  }
});

test('with a spouse in the household another job is the spouse\'s', async () => {
  await call('PUT', '/api/books/' + us + '/rec/member/new', { name: 'Sam', rel: 'spouse', dob: '1980-01-01' });
  await gotoPage('/#/outlook?year=' + year, '.planform');
  const n = (await page.$$('#view .card.job')).length;
  await page.click('#view .addjob');
  assert.equal(await page.$eval('#view .card.job[data-i="' + n + '"] select[name=who]', (s) => s.value), 'spouse');
});

test('the result card reads the range in words and a single threshold once', async () => {
  const done = await patchCalc('outlook', (r) => {
    r.projection.range_lo = -150;
    r.projection.range_hi = 350;
    r.projection.phaseouts = [
      { key: 'niit', label: { zh: '附加税', en: 'NIIT' }, start: 200000, end: 200000, gap: 5000, status: 'below', tip: { zh: '', en: '' }, source: 'IRC' },
      { key: 'roth', label: { zh: 'Roth', en: 'Roth' }, start: 150000, end: 165000, gap: -2000, status: 'partial', tip: { zh: '', en: '' }, source: 'IRS' },
    ];
  });
  await gotoPage('/#/outlook?year=' + year, '.card.result');
  await done();
  const range = await page.$$eval('#view .card.result .kpi', (ks) => ks.map((k) => k.textContent));
  assert.ok(range.includes('Likely rangeowe $150.00 ～ refund $350.00'), JSON.stringify(range));
  assert.equal(await page.textContent('#view .phaseouts tr[data-key=niit] .threshold'), '$200,000.00');
  assert.equal(await page.textContent('#view .phaseouts tr[data-key=roth] .threshold'), '$150,000.00–$165,000.00');
  assert.equal(await page.textContent('#view .phaseouts tr[data-key=niit] .good-text'), '$5,000.00 below');
});

test('a year the tables do not hold says whose tables the figures and the advice use, in every language', async () => {
  const latest = (await call('GET', '/api/books/' + us + '/calc/outlook?year=' + year)).projection.tables_latest;
  assert.ok(latest >= 2026, String(latest));
  const next = latest + 1;
  // Own tables: nothing said.
  await gotoPage('/#/outlook?year=' + latest, '.card.result');
  assert.equal(await page.$('#view .carried'), null);
  // The advice is built on the borrowed figures too: it says so beside itself.
  const done = await patchCalc('outlook', (r) => {
    r.projection.w4 = { zh: '估计要补税。', en: 'You may owe.' };
    r.projection.safe_harbor = { required: 9000, paid: 0, short: 9000, basis: { zh: '90%', en: '90%' }, due: [], overdue: 0 };
  });
  try {
    for (const [lang, want] of [
      ['en', [`No ${next} tax tables are built in yet: the figures, the W-4 hint and the estimated payments below use ${latest}'s brackets, deductions and limits. Check them against ${next}'s figures once published.`,
        `(${latest} tables)`]],
      ['zh-Hans', [`还没有内置 ${next} 年的税表：下面的数字、W-4 建议和季度预缴都按 ${latest} 年的税率、扣除和限额估算，${next} 年的数字公布后请核对。`,
        `（按 ${latest} 年税表）`]],
      ['zh-Hant', [`還沒有內建 ${next} 年的稅表`, `（按 ${latest} 年稅表）`]],
      ['bi', [`还没有内置 ${next} 年的税表`, `No ${next} tax tables are built in yet`]],
    ]) {
      await page.selectOption('#langSel', lang);
      await gotoPage('/#/outlook?year=' + next, '.card.result');
      const note = await page.textContent('#view .carried');
      assert.ok(note.startsWith(want[0]) || note.includes(want[0]), lang + ': ' + note);
      if (lang !== 'bi') {
        assert.ok((await page.textContent('#view .tip.w4')).includes(want[1]), lang);
        assert.ok((await page.textContent('#view .harbor b')).includes(want[1]), lang);
      }
      // The menu marks the years whose figures are borrowed.
      const label = await page.$eval(`#view select[name=year] option[value="${next}"]`, (o) => o.textContent);
      assert.notEqual(label, String(next), lang);
      const own = await page.$eval(`#view select[name=year] option[value="${latest}"]`, (o) => o.textContent);
      assert.equal(own, String(latest), lang);
    }
  } finally {
    await done();
    await page.selectOption('#langSel', 'en');
  }
});

test('a safe harbor already covered is no warning, and where last year\'s tax is the books\' estimate the box says so', async () => {
  const note = { zh: '去年的总税额是本程序按账估算的。', en: "Last year's tax is this program's estimate from these books." };
  const basis = { zh: '去年总税额（按账本估算）的 100%', en: "100% of last year's total tax as these books estimate it" };
  for (const [short, covered] of [[0, true], [1200, false]]) {
    const done = await patchCalc('outlook', (r) => {
      r.projection.safe_harbor = { required: 2119, paid: 16000 - short * 13, short, basis, due: [], overdue: 0, note };
    });
    try {
      await gotoPage('/#/outlook?year=' + year, '.card.result');
      const box = await page.textContent('#view .harbor');
      assert.equal(await page.$('#view .harbor.covered') !== null, covered, box);
      assert.equal(await page.$('#view .warnbox.harbor') !== null, !covered, box);
      assert.equal(box.includes('penalty risk'), !covered, box);
      assert.ok(box.includes(basis.en) && box.includes(note.en), box);
    } finally {
      await done();
    }
  }
});

test('the benefits page: trial income, hidden results and unsafe addresses', async () => {
  const done = await patchCalc('benefits_check', (r) => {
    const base = { label: { zh: '', en: '' }, what: { zh: 'w', en: 'what it is' }, limit: 0, gap: 0, detail: { zh: '', en: '' }, source: 'Agency', scope: 'US' };
    r.results = [
      { ...base, id: 'good', label: { zh: '好', en: 'Good one' }, status: 'likely', limit: 42900, gap: 2900, url: 'https://example.org/apply' },
      { ...base, id: 'evil', label: { zh: '坏', en: 'Bad link' }, status: 'maybe', url: 'javascript:alert(1)' },
      { ...base, id: 'odd', label: { zh: '怪', en: 'Unknown kind' }, status: '', url: 'https://example.org/' },
      { ...base, id: 'over', label: { zh: '超', en: 'Over' }, status: 'no', limit: 42900, gap: -27100, url: 'http://example.org/x' },
    ];
  });
  await gotoPage('/#/benefits?year=' + year + '&income=45000', '.bgroup');
  await done();
  assert.equal(await page.$eval('#view input[name=income]', (i) => i.value), '45000');
  assert.equal(await page.textContent('#view .kpis .kpi:nth-child(2) .kpi-v'), '$45,000.00');
  assert.ok(await page.$('#view a.useproj'), 'the way back to the projection is offered');
  const ids = await page.$$eval('#view .card.benefit', (cs) => cs.map((c) => c.dataset.id));
  assert.deepEqual(ids, ['good', 'evil', 'over']);
  const good = await page.$eval('#view .card.benefit[data-id=good] a.official', (a) => [a.href, a.target, a.rel]);
  assert.deepEqual(good, ['https://example.org/apply', '_blank', 'noopener noreferrer']);
  assert.equal(await page.$('#view .card.benefit[data-id=evil] a'), null);
  assert.equal(await page.textContent('#view .card.benefit[data-id=over] .limit'), 'income limit ≈ $42,900.00, $27,100.00 over');
  assert.equal(await page.$eval('#view', (v) => v.lastElementChild.textContent), '⚖ ' + COMPLIANCE);
  assert.ok(await page.$('#view details.benai'), 'the update card is on the page');

  // An empty trial returns to the plain page.
  await page.fill('#view input[name=income]', '');
  await drawn(page, () => page.click('#view form.trial button[type=submit]'));
  await w.idle();
  assert.equal(await page.$('#view a.useproj'), null);
  assert.equal(await shownHash(page), '#/benefits?year=' + year);
  assert.match(await page.textContent('#view .nostate'), /^Add your state under Household first\./);
});

test('benefits by the year\'s rules: the Essential Plan\'s 250 % of 2025, and why the premium tax credit is not for its members', async () => {
  const ny = await app.makeBook('Parent', 'personal');
  const base = '/api/books/' + ny;
  await call('PUT', base + '/rec/member/me', { name: 'Mia', rel: 'self', dob: '1995-05-01', state: 'NY' });
  await call('PUT', base + '/rec/member/k1', { name: 'Leo', rel: 'child', dob: '2021-02-01' });
  await call('PUT', base + '/rec/taxprofile/2025', { filing_status: 'hoh' });
  await load(page, server.base, '#/benefits?year=2025&income=45000', { book: ny });
  await page.waitForSelector('#view .card.benefit[data-id=aca_ptc] .detail');
  await w.idle();
  // A household of two in 2025: 250 % of the 21,150 guideline while the waiver ran.
  const ep = '#view .bgroup[data-status=likely] .card.benefit[data-id=ny_essential]';
  assert.equal(await page.textContent(ep + ' .limit'), 'income limit ≈ $52,875.00');
  assert.equal(await page.textContent(ep + ' .detail'), 'This year\'s limit: 250% FPL from 2025-01-01 to 2025-12-31.');
  assert.equal(await page.textContent('#view .bgroup[data-status=no] .card.benefit[data-id=aca_ptc] .detail'),
    'At this income you are likely eligible for Essential Plan (New York): nobody eligible for it can have the premium tax credit (IRC 36B(c)(2)(B)).');
});

test('one EITC figure: the estimate at the top, its line of the return and the thresholds row, worked for the household\'s child', async () => {
  const kid = await app.makeBook('Kid', 'personal');
  const base = '/api/books/' + kid;
  await call('PUT', base + '/rec/member/me', { name: 'Pat', rel: 'self', dob: '1990-01-01', state: 'TX' });
  await call('PUT', base + '/rec/member/k1', { name: 'Lee', rel: 'child', dob: (year - 6) + '-05-01' });
  await call('PUT', base + '/rec/taxprofile/' + year, { filing_status: 'hoh', children: 1 });
  await call('PUT', base + '/rec/incomeplan/' + year, { jobs: [{ who: 'self', label: 'Job', mode: 'w2', gross: '30000.00', fed: '0', state: '0' }] });
  await load(page, server.base, '#/outlook?year=' + year, { book: kid });
  await page.waitForSelector('#view .card.result .kpi-v.eitc');
  await w.idle();
  const top = await page.textContent('#view .kpi-v.eitc');
  const row = await page.textContent('#view .phaseouts tr[data-key=eitc]');
  const figure = (t, pattern = /\$([\d,]+)/) => Number(pattern.exec(t)[1].replace(/,/g, ''));
  const p = (await call('GET', base + '/calc/outlook?year=' + year)).projection;
  assert.equal(p.eitc_children, 1);
  assert.ok(p.eitc_possible > 0, String(p.eitc_possible));
  assert.deepEqual([figure(top), figure(row, /about \$([\d,]+)/)], [p.eitc_possible, p.eitc_possible], top + ' | ' + row);
  // The same credit is a line of the return and counted in the refund (1040 line 27).
  const eic = await page.textContent('#view .figures tr[data-line=eitc]');
  assert.match(eic, /1040 line 27; by the EIC Table, 1 qualifying child/);
  assert.equal(figure(eic.split('child')[1]), p.eitc_possible);
  await load(page, server.base, '#/home', { book: us });
});

test('at 390 pixels the refund page fits the width and works by keyboard', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await gotoPage('/#/outlook?year=' + year, '.planform');
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'the page does not scroll sideways');
    await page.focus('#view .card.job select[name=who]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'label');
    await page.focus('#view .addjob');
    await page.keyboard.press('Enter');
    assert.equal((await page.$$('#view .card.job')).length, 2);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('side by side at 390 pixels the refund page and its last-year photo button stay within the window', async () => {
  await call('PUT', '/api/settings', { lang: 'bi' });
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await load(page, server.base, '#/outlook?year=' + year, { book: us });
    await page.waitForSelector('#view .planform');
    await w.idle();
    // The page as drawn, then with last year's figures opened.
    const r = await page.evaluate(() => {
      const b = document.querySelector('#view .read1040');
      const d = b.closest('details');
      const shut = document.documentElement.scrollWidth;
      d.open = true;
      const at = b.getBoundingClientRect();
      return { shut, open: document.documentElement.scrollWidth, left: at.left, right: at.right };
    });
    assert.ok(r.shut <= 390 && r.open <= 390 && r.left >= 0 && r.right <= 390, JSON.stringify(r));
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
    await call('PUT', '/api/settings', { lang: 'en' });
  }
});
