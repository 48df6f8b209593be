// The tax pages of personal books and the tax package page: household members and their yearly
// contributions, the deduction worksheet with the profile form and the tips, the tax documents
// with upload, reading and checking, and the tax package gathered per book type (calculations that
// are not served yet answered with canned replies), its export behind the password check, the
// menu place, data shown as text, keyboard use and the narrow layout (screenshots under
// e2e/artifacts/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, watch, clearToasts, drawn, load, focusOn, PASSWORD, onePagePdf, atPhoneWidth } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const EVIL = '<img src=x onerror=alert(1)>';
const BOLD = '<b>x</b>';
// A 1×1 PNG and a minimal PDF: the server checks that the content matches the declared type.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const PDF = Buffer.from('%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n');
// Debian's HEIC encoder (libheif-examples), beside the converter the server uses.
const HEIF_ENC = ['/usr/bin/heif-enc', '/usr/local/bin/heif-enc'].find((p) => existsSync(p)) || '';

let app;
let server;
let browser;
let page;
let w;
let call;

async function makeBook(name, type, country = 'US') {
  const id = await app.makeBook(name, type, country);
  return { id, p: (rest) => '/api/books/' + id + rest };
}

before(async () => {
  app = await startApp();
  ({ server, browser, page, w, call } = app);
  // The tax package asks for calculations that are not served yet (404) and the pages provoke
  // refusals on purpose (400).
  w.allow(400, 404);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

// Opens a book on a page and waits for the page's title.
async function open(b, hash, title) {
  await load(page, server.base, hash, { book: b.id });
  await page.waitForSelector('#view .toolbar h2:text-is("' + title + '")');
}

const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

async function saveDialog() {
  await clearToasts(page);
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('.modal', { state: 'detached' });
}

// Picks a state in a form's state list (a search box: 51 choices).
async function pickState(key, code) {
  await page.fill('.modal label[data-k=' + key + '] .ss input', code);
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('.modal select[name=' + key + ']'), code);
}

let family;

test('household: members proposed self, spouse, child; warnings; names as text; contributions and the state rate', async () => {
  family = await makeBook('Family', 'personal');
  await open(family, '#/household?year=2025', 'Household · 2025');
  assert.equal(await page.textContent('#view .card.empty'), 'No members yet. Add yourself first, then spouse and children.');
  assert.equal(await page.getAttribute('#view a.dedlink', 'href'), '#/deductions?year=2025');

  const people = [
    { name: 'Ann', rel: 'self', state: '', pick: 'CA', dob: '1960-05-01' },
    { name: 'Bo', rel: 'spouse', state: 'CA', pick: 'NY', dob: '' },
    { name: BOLD, rel: 'child', state: 'CA', pick: null, dob: '2015-03-03' },
  ];
  for (const [i, m] of people.entries()) {
    await page.click('#view .btn.add');
    await page.waitForSelector('.modal form');
    assert.equal(await page.inputValue('.modal select[name=rel]'), m.rel, 'member ' + (i + 1) + ' is proposed as ' + m.rel);
    assert.equal(await page.inputValue('.modal select[name=state]'), m.state, 'the state of the first member');
    await page.fill('.modal input[name=name]', m.name);
    if (m.dob) await page.fill('.modal input[name=dob]', m.dob);
    if (m.pick) await pickState('state', m.pick);
    await saveDialog();
    await page.waitForFunction((n) => document.querySelectorAll('#view .card.member').length === n, i + 1);
  }
  assert.deepEqual(await texts('#view .card.member .mname'), ['Ann', 'Bo', BOLD]);
  assert.equal(await page.locator('#view .mname b').count(), 0);
  assert.deepEqual(await texts('#view .card.member .rel'), ['Me', 'Spouse', 'Child']);
  assert.equal(await page.textContent('#view .card.member >> nth=0 >> .dob'), 'Born 1960-05-01 · age 65 at the end of 2025');
  assert.equal(await page.textContent('#view .card.member >> nth=1 >> .nodob'), 'No birth date');
  assert.equal(await page.locator('#view .card.member >> nth=2 >> .contribbtn').count(), 0, 'children have no contributions');
  assert.match(await page.textContent('#view .warnbox'), /^Spouses live in different states \(CA \/ NY\).*community-property state/);

  // A second "self" is refused in the form, which stays open.
  await page.click('#view .btn.add');
  await page.waitForSelector('.modal form');
  await page.fill('.modal input[name=name]', 'Again');
  await page.selectOption('.modal select[name=rel]', 'self');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-is("Only one self and one spouse")');
  await page.keyboard.press('Escape');

  // The contributions of a year; a blank or zero state rate leaves the year without one.
  const ann = async () => (await call('GET', family.p('/rec/member'))).find((m) => m.name === 'Ann');
  for (const [rate, want] of [['', undefined], ['0', undefined], ['4.5%', 4.5], ['', undefined]]) {
    await page.click('#view .card.member >> nth=0 >> .contribbtn');
    await page.waitForSelector('.modal input[name=k401]');
    await page.fill('.modal input[name=k401]', '$23,500');
    await page.fill('.modal input[name=state_rate]', rate);
    await saveDialog();
    const y = (await ann()).years['2025'];
    assert.equal(y.k401, '23500.00');
    assert.equal(y.state_rate, want, 'state rate typed as "' + rate + '"');
    assert.equal('state_rate' in y, want !== undefined);
  }
  await page.waitForSelector('#view .card.member >> nth=0 >> table.contrib');
  assert.deepEqual(await texts('#view .card.member >> nth=0 >> table.contrib td'), ['$23,500.00', '—', '—', '—', '—']);

  // The HSA: the total, and the part of it through payroll that is never deducted again. A part
  // larger than the total is refused with the dialog open; a blank part stays untold.
  await page.click('#view .card.member >> nth=0 >> .contribbtn');
  await page.waitForSelector('.modal input[name=hsa_payroll]');
  assert.equal(await page.textContent('.modal label[data-k=hsa] > span'), 'HSA in all (payroll included)');
  assert.equal(await page.textContent('.modal label[data-k=hsa_payroll] > span'),
    'Of which through payroll or the employer (W-2 box 12 W): not deducted again');
  assert.match(await page.textContent('.modal label[data-k=hsa_payroll] .help'), /^The rest was paid in yourself and is deducted on Schedule 1 line 13\./);
  await page.fill('.modal input[name=hsa]', '7,000');
  await page.fill('.modal input[name=hsa_payroll]', '8000');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-matches("^Invalid amount")');
  await page.fill('.modal input[name=hsa_payroll]', '$6,000');
  await saveDialog();
  let y = (await ann()).years['2025'];
  assert.deepEqual([y.hsa, y.hsa_payroll], ['7000.00', '6000.00']);
  await page.waitForSelector('#view .card.member >> nth=0 >> .hsapay');
  assert.deepEqual(await texts('#view .card.member >> nth=0 >> table.contrib td'),
    ['$23,500.00', '—', '—', '$7,000.00payroll $6,000.00', '—']);
  await page.click('#view .card.member >> nth=0 >> .contribbtn');
  await page.waitForSelector('.modal input[name=hsa_payroll]');
  assert.equal(await page.inputValue('.modal input[name=hsa_payroll]'), '6000');
  await page.fill('.modal input[name=hsa_payroll]', '');
  await saveDialog();
  y = (await ann()).years['2025'];
  assert.equal('hsa_payroll' in y, false);
  assert.equal(y.hsa, '7000.00');
  // Told again, for the narrow page's screenshot below.
  await page.click('#view .card.member >> nth=0 >> .contribbtn');
  await page.waitForSelector('.modal input[name=hsa_payroll]');
  await page.fill('.modal input[name=hsa_payroll]', '6000');
  await saveDialog();
  await page.waitForSelector('#view .card.member >> nth=0 >> .hsapay');
});

// A page of its own whose clock stands at the given time.
async function clockPage(now) {
  const p = await browser.ctx.newPage();
  const pw = await watch(p);
  pw.allow(404);
  await p.clock.setFixedTime(new Date(now));
  return { p, pw };
}

test('the pages open on the year being filed: the previous one until September, from October the current one', async () => {
  for (const [now, want] of [['2026-09-30T12:00:00', 2025], ['2026-10-01T09:00:00', 2026]]) {
    for (const [hash, calc, title] of [['#/deductions', 'deductions', 'Deductions & tips'], ['#/household', 'household', 'Household'],
      ['#/taxpack', 'deductions', '🧮 Tax package']]) {
      const { p, pw } = await clockPage(now);
      const asked = p.waitForRequest((r) => r.url().includes('/calc/' + calc + '?'));
      await load(p, server.base, hash, { book: family.id });
      assert.equal(new URL((await asked).url()).searchParams.get('year'), String(want), hash + ' on ' + now);
      await p.waitForSelector('#view h2:text-is("' + title + ' · ' + want + '")');
      assert.deepEqual(pw.problems, []);
      await p.close();
    }
  }
});

test('deductions with a household: hidden inputs saved from the result, typed amounts, cleared keys, tips', async () => {
  await open(family, '#/deductions?year=2025', 'Deductions & tips · 2025');
  assert.equal(await page.locator('#view form.profile input[name=taxpayer_65]').count(), 0);
  assert.equal(await page.locator('#view form.profile input[name=children]').count(), 0);
  assert.match(await page.textContent('#view .hhline'), /^65\+, blindness and children come from your household members\./);
  assert.equal(await page.inputValue('#view select[name=filing_status]'), 'mfj', 'the household suggests joint filing');
  // Nothing typed yet: the standard deduction is in use and itemized rows are dimmed.
  assert.equal(await page.locator('#view .kpi.standard.inuse').count(), 1);
  assert.equal(await page.getAttribute('#view tr.item[data-key=mortgage_interest]', 'class'), 'item muted');

  await page.fill('#view input[data-key=mortgage_interest]', '$40,000');
  await page.fill('#view input[data-key=medical]', '500');
  await clearToasts(page);
  // Saving draws the page again after its notice.
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .btn.recalc'))]);
  const stored = async () => (await call('GET', family.p('/rec/taxprofile'))).find((x) => x.year === 2025);
  let prof = await stored();
  assert.deepEqual(prof.items, { medical: '500.00', mortgage_interest: '40000.00' });
  assert.deepEqual([prof.filing_status, prof.taxpayer_65, prof.spouse_65, prof.children, prof.links],
    ['mfj', true, false, 1, []], 'the hidden inputs keep the household values of the result');
  assert.equal('agi_override' in prof, false);

  // Drawn again from the saved profile: itemizing now wins.
  assert.equal(await page.locator('#view .kpi.itemized.inuse').count(), 1);
  assert.equal(await page.inputValue('#view input[data-key=mortgage_interest]'), '40000');
  assert.match(await page.textContent('#view .recommend'), /^Itemizing beats the standard deduction by \$/);

  // Clearing a typed amount removes its key, so the automatic amount applies again.
  await page.fill('#view input[data-key=mortgage_interest]', '');
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .btn.recalc'))]);
  assert.equal(await page.locator('#view .kpi.standard.inuse').count(), 1);
  assert.deepEqual((await stored()).items, { medical: '500.00' });

  // "Save profile" keeps the result's amounts, whatever the rows hold.
  await page.fill('#view input[data-key=medical]', '999');
  await page.selectOption('#view select[name=filing_status]', 'mfs');
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .btn.saveprof'))]);
  prof = await stored();
  assert.deepEqual([prof.filing_status, prof.items], ['mfs', { medical: '500.00' }]);

  // The tips, with their category icons, and the way to the contributions; Ann's W-2 gives her the
  // pay an IRA needs.
  await call('PUT', family.p('/rec/taxdoc/annw2'),
    { year: 2025, form: 'w2', person: 'Ann', status: 'confirmed', fields: { box1: '50000', box2: '5000' } });
  assert.equal(await page.locator('#view select[name=filing_status] >> option[value=mfs][selected]').count(), 1);
  await page.click('#view .btn.tipsbtn');
  await page.waitForSelector('#view .tipsbox');
  const tips = await call('GET', family.p('/calc/tax_tips?year=2025'));
  assert.ok(tips.tips.length > 0);
  const icon = { retirement: '💼', medical: '🩺', education: '🎓', status: '📋', family: '👨👩👧', charity: '💝', work: '🛠' };
  assert.deepEqual(await texts('#view .onetip .ticon'), tips.tips.map((t) => icon[t.category] || '💡'));
  assert.deepEqual(await texts('#view .onetip .ttitle'), tips.tips.map((t) => t.title.en));
  assert.match(await page.textContent('#view .tipsum'), new RegExp('^' + tips.tips.length + ' ideas, together worth about \\$'));
  assert.match(await page.textContent('#view .tipsbox .disclaimer'), /^General information, not tax advice/);
  const link = page.locator('#view .onetip a.tipact:text-is("Enter contributions →")').first();
  assert.equal(await link.getAttribute('href'), '#/household?year=2025');
  await drawn(page, () => link.click());
  await page.waitForSelector('#view h2:text-is("Household · 2025")');
});

test('deductions without a household: the 65+ and children inputs, linked business books, the AGI override', async () => {
  const solo = await makeBook('Solo', 'personal');
  const gig = await makeBook('Side gig', 'sole_prop');
  await open(solo, '#/deductions?year=2025', 'Deductions & tips · 2025');
  assert.match(await page.textContent('#view .warnbox.hhline'), /^Add your household members first/);
  assert.equal(await page.getAttribute('#view input[name=agi_override]', 'placeholder'), '0');
  await page.check('#view input[name=spouse_65]');
  await page.fill('#view input[name=children]', '2');
  await page.fill('#view input[name=agi_override]', '$80,000');
  await page.check('#view input[name=link][value="' + gig.id + '"]');
  // A capital loss carried in from before these books; the separate-return box.
  await page.fill('#view input[name=st_loss_carryover]', '$7,000');
  await page.check('#view input[name=lived_apart]');
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .btn.saveprof'))]);
  const prof = (await call('GET', solo.p('/rec/taxprofile')))[0];
  assert.deepEqual([prof.spouse_65, prof.taxpayer_65, prof.children, prof.agi_override, prof.links],
    [true, false, 2, '80000.00', [{ book: gig.id, pct: 100 }]]);
  assert.deepEqual([prof.st_loss_carryover, prof.lived_apart, 'lt_loss_carryover' in prof], ['7000.00', true, false]);
  assert.equal(await page.inputValue('#view input[name=st_loss_carryover]'), '7000.00');
  const d = await call('GET', solo.p('/calc/deductions?year=2025'));
  assert.deepEqual(d.agi_parts.filter((p) => p.label.en.startsWith('Capital')).map((p) => [p.label.en, p.amount]),
    [['Capital loss carryover', -7000], ['Capital loss over the yearly limit (Schedule D line 21)', 4000]]);
  await page.waitForSelector('#view .agidetail tr.total td:text-is("AGI (override)")');
  // A saved override of 0 stays in the form, so saving again keeps it.
  await call('PUT', solo.p('/rec/taxprofile/2025'), { ...prof, agi_override: '0' });
  await drawn(page, () => page.reload());
  await page.waitForSelector('#view input[name=agi_override]');
  assert.equal(await page.inputValue('#view input[name=agi_override]'), '0.00');
  // A carryover typed as 0 is typed: it shows, and it replaces the books' own.
  await page.fill('#view input[name=lt_loss_carryover]', '0');
  await clearToasts(page);
  await Promise.all([page.waitForSelector('.toast:text-is("Saved")'), drawn(page, () => page.click('#view .btn.saveprof'))]);
  assert.equal((await call('GET', solo.p('/rec/taxprofile')))[0].lt_loss_carryover, '0.00');
  assert.equal(await page.inputValue('#view input[name=lt_loss_carryover]'), '0.00');
  assert.equal(await page.inputValue('#view input[name=passive_loss_carryover]'), '');
});

let docsBook;

test('tax documents: three uploads open in turn, the checklist, confirming, a PDF link, reading a pasted reply', async () => {
  docsBook = await makeBook('Papers', 'personal');
  await open(docsBook, '#/taxdocs?year=2025', 'Tax documents · 2025');
  assert.equal(await page.getAttribute('#view .checks li[data-form=w2]', 'class'), 'todo');
  assert.equal(await page.textContent('#view .checks li[data-form=w2]'), '○ W-2 Wage statement');

  const stored = () => call('GET', docsBook.p('/rec/taxdoc'));
  await page.setInputFiles('#view input.files', [
    { name: 'w2.png', mimeType: 'image/png', buffer: PNG },
    { name: 'int.png', mimeType: 'image/png', buffer: PNG },
    { name: 'bank.pdf', mimeType: 'application/pdf', buffer: PDF },
  ]);
  for (const [i, name] of ['w2.png', 'int.png', 'bank.pdf'].entries()) {
    await page.waitForSelector('.modal .docform');
    const list = await stored();
    assert.equal(list.length, i + 1, 'the next file waits for this dialog');
    assert.equal(list[i].filename, name);
    assert.deepEqual([list[i].form, list[i].status, list[i].year, list[i].fields], ['other', 'draft', 2025, {}]);
    assert.equal(await page.textContent('.modal .mtitle'), 'Tax document · Other');
    if (name.endsWith('.pdf')) {
      assert.equal(await page.locator('.modal img').count(), 0, 'no preview of a PDF');
      assert.match(await page.getAttribute('.modal a.doclink', 'href'), /\/blobs\/[0-9a-f]{64}\?mime=application%2Fpdf&view=[0-9a-f]{64}$/);
    } else {
      assert.equal(await page.locator('.modal img.docprev').count(), 1);
      assert.equal(await page.locator('.modal a.doclink').count(), 0);
    }
    // The next file's dialog may open at once: wait for this one to go, not for every dialog.
    const title = await page.getAttribute('.modal', 'aria-labelledby');
    await page.keyboard.press('Escape');
    await page.waitForSelector(`.modal[aria-labelledby="${title}"]`, { state: 'detached' });
  }
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.waitForFunction(() => document.querySelectorAll('#view table.docs tr.click').length === 3);
  assert.deepEqual(await texts('#view table.docs .status'), ['To review', 'To review', 'To review']);

  // A PDF is read by its own text on this computer; one that holds none (a scan) says so.
  await clearToasts(page);
  await page.click('#view table.docs tr.click >> nth=2');
  assert.equal(await page.textContent('.modal .btn.ocr'), 'Read the PDF’s text');
  await page.click('.modal .btn.ocr');
  await page.waitForSelector('.toast.bad:text-is("This computer can\'t read the text of this PDF (a scan, or no PDF text reader installed): type the boxes from the form, or use the Gemini website")');
  await page.keyboard.press('Escape');

  // The first becomes a confirmed W-2 with the boxes that were filled.
  await page.click('#view table.docs tr.click >> nth=0');
  await page.selectOption('.modal select[name=form]', 'w2');
  await page.waitForSelector('.modal input[name=box_box17]');
  assert.equal(await page.textContent('.modal .mtitle'), 'Tax document · W-2 Wage statement');
  await page.fill('.modal input[name=box_box1]', '52,000.00');
  await page.fill('.modal input[name=box_box17]', '$1,800');
  await page.fill('.modal input[name=issuer]', EVIL);
  await clearToasts(page);
  await page.click('.modal .btn.confirm');
  await page.waitForSelector('.toast:text-is("Saved")');
  const w2 = (await stored()).find((d) => d.filename === 'w2.png');
  assert.deepEqual([w2.form, w2.status, w2.issuer, w2.fields], ['w2', 'confirmed', EVIL, { box1: '52000.00', box17: '1800.00' }]);
  await page.waitForSelector('#view .checks li[data-form=w2].done');
  assert.equal(await page.textContent('#view .checks li[data-form=w2]'), '✓ W-2 Wage statement');
  assert.equal(await page.textContent('#view table.docs tr.click >> nth=0 >> .issuer'), EVIL);
  assert.equal(await page.textContent('#view table.docs tr.click >> nth=0 >> .amounts'), '1 Wages $52,000.00 · 17 State income tax $1,800.00');
  assert.equal(await page.locator('#view table img').count(), 0);

  // A pasted reply: prose around the object is ignored; the dialog is drawn again from what was read.
  await page.click('#view table.docs tr.click >> nth=1');
  await page.click('.modal .btn.gemini');
  await page.waitForSelector('.modal .aisteps:not([hidden])');
  assert.match(await page.inputValue('.modal .aiprompt'), /^Read this US tax document image\./);
  await page.fill('.modal .aireply', 'nonsense without an object');
  await clearToasts(page);
  await page.click('.modal .aiapply');
  await page.waitForSelector('.toast.bad:text-is("The AI reply could not be read")');
  await page.fill('.modal .aireply', 'Sure! {"form": " 1099-INT ", "year": 2025, "issuer": "Bank <i>y</i>", "fields": {"box1": "1,234.56"}} Done.');
  await clearToasts(page);
  await page.click('.modal .aiapply');
  await page.waitForSelector('.toast:text-is("Read — please check every box")');
  await page.waitForSelector('.modal input[name=box_box1]');
  assert.equal(await page.inputValue('.modal select[name=form]'), '1099-int');
  assert.equal(await page.inputValue('.modal input[name=box_box1]'), '1234.56');
  assert.equal(await page.inputValue('.modal input[name=issuer]'), 'Bank <i>y</i>');
  await saveDialog();
  const int = (await stored()).find((d) => d.filename === 'int.png');
  assert.deepEqual([int.form, int.status, int.fields], ['1099-int', 'draft', { box1: '1234.56' }]);

  // Deleting asks first.
  await page.click('#view table.docs tr.click >> nth=2');
  page.once('dialog', (d) => d.accept());
  await clearToasts(page);
  await page.click('.modal .del');
  await page.waitForSelector('.toast:text-is("Deleted")');
  assert.deepEqual((await stored()).map((d) => d.filename).sort(), ['int.png', 'w2.png']);
});

// A PDF of texts each placed where a form prints it (x, y in points from the lower left).
function placedPdf(texts) {
  const content = texts.map(([x, y, t]) => 'BT /F1 9 Tf ' + x + ' ' + y + ' Td (' + t + ') Tj ET\n').join('');
  return onePagePdf(content);
}

test('a W-2 PDF from the payroll service is read on this computer, each box from its caption\'s column', { skip: !existsSync('/usr/bin/pdftotext') && 'no pdftotext' }, async () => {
  const b = await makeBook('Payroll PDF', 'personal');
  const w2 = placedPdf([
    [36, 730, 'b Employer identification number'], [300, 730, '1 Wages, tips, other compensation'], [456, 730, '2 Federal income tax withheld'],
    [36, 718, '12-3456789'], [310, 718, '78,000.00'], [466, 718, '9,500.00'],
    [300, 700, '3 Social security wages'], [456, 700, '4 Social security tax withheld'], [310, 688, '80,000.00'], [466, 688, '4,960.00'],
    [36, 200, '15 State'], [150, 200, '16 State wages'], [240, 200, '17 State income tax'], [330, 200, '18 Local wages'],
    [410, 200, '19 Local income tax'], [500, 200, '20 Locality name'],
    [36, 188, 'NY'], [152, 188, '78,000.00'], [242, 188, '4,250.00'], [332, 188, '78,000.00'], [412, 188, '1,100.00'], [502, 188, 'NYC'],
    [36, 100, 'Form W-2 Wage and Tax Statement 2025'],
  ]);
  await open(b, '#/taxdocs?year=2025', 'Tax documents · 2025');
  await page.setInputFiles('#view input.files', [{ name: 'w2-2025.pdf', mimeType: 'application/pdf', buffer: w2 }]);
  await page.waitForSelector('.modal .docform');
  await clearToasts(page);
  await page.click('.modal .btn.ocr');
  await page.waitForSelector('.toast:text-is("Read — please check every box")');
  await page.waitForSelector('.modal input[name=box_box17]');
  assert.equal(await page.inputValue('.modal select[name=form]'), 'w2');
  assert.deepEqual(await page.$$eval('.modal input[data-box]', (els) => els.filter((e) => e.value).map((e) => [e.dataset.box, e.value])),
    [['box1', '78000.00'], ['box2', '9500.00'], ['box17', '4250.00'], ['box19', '1100.00']]);
  const [doc] = await call('GET', b.p('/rec/taxdoc'));
  assert.equal(doc.status, 'draft');
  await page.keyboard.press('Escape');
});

test('tax documents: a broker\'s loss in parentheses with its account and the choice over the trades; the boxes a retiree receives', async () => {
  const b = await makeBook('Retired', 'personal');
  await call('PUT', b.p('/rec/invacct/acct1'), { name: 'Schwab', basis_reported: true });
  await call('PUT', b.p('/rec/taxdoc/brk'), { year: 2025, form: '1099-b', status: 'draft', fields: {} });
  const stored = async () => (await call('GET', b.p('/rec/taxdoc'))).find((d) => d.id === 'brk');
  await open(b, '#/taxdocs?year=2025', 'Tax documents · 2025');
  await page.click('#view table.docs tr.click >> nth=0');
  await page.waitForSelector('.modal select[name=account]');
  assert.equal(await page.textContent('.modal label:has(input[name=box_net_gain]) small'), '(a loss with a minus sign or in parentheses)');
  assert.deepEqual(await texts('.modal select[name=account] option'), ['Every account', 'Schwab']);
  await page.fill('.modal input[name=box_net_gain]', '(2,000.00)');
  await page.selectOption('.modal select[name=account]', 'acct1');
  await page.check('.modal input[name=replace_trades]');
  await clearToasts(page);
  await page.click('.modal .btn.confirm');
  await page.waitForSelector('.toast:text-is("Saved")');
  const brk = await stored();
  assert.deepEqual([brk.status, brk.fields, brk.account, brk.replace_trades], ['confirmed', { net_gain: '-2000.00' }, 'acct1', true]);
  await page.waitForSelector('#view table.docs .amounts:has-text("2,000.00")');
  assert.equal(await page.textContent('#view table.docs tr.click >> nth=0 >> .amounts'), 'Net capital gain/loss -$2,000.00');

  // As another form it keeps neither; a 1099-INT has the boxes a retiree's bank and broker fill.
  await page.click('#view table.docs tr.click >> nth=0');
  await page.waitForSelector('.modal select[name=account]');
  await page.selectOption('.modal select[name=form]', '1099-int');
  await page.waitForSelector('.modal input[name=box_box8]');
  assert.equal(await page.locator('.modal select[name=account]').count(), 0);
  assert.deepEqual(await texts('.modal form.docform label.fld:has(input[data-box]) > span'), ['1 Interest income', '2 Early withdrawal penalty',
    '3 Interest on U.S. Savings Bonds and Treasury obligations', '4 Federal tax withheld', '6 Foreign tax paid', '8 Tax-exempt interest']);
  await page.fill('.modal input[name=box_box8]', '4,000');
  await page.fill('.modal input[name=box_box3]', '$4,650.00');
  await clearToasts(page);
  await page.click('.modal .btn.confirm');
  await page.waitForSelector('.toast:text-is("Saved")');
  const int = await stored();
  assert.deepEqual([int.form, int.fields, int.account, int.replace_trades], ['1099-int', { box3: '4650.00', box8: '4000.00' }, undefined, undefined]);
});

test('household: an HSA total without its payroll part is asked about once when the person has pay', async () => {
  const b = await makeBook('Saver', 'personal');
  await call('PUT', b.p('/rec/member/a'), { name: 'Ann', rel: 'self', dob: '1985-05-01', state: 'TX', flags: { hdhp: 'self' }, years: { 2025: { ira_trad: '7000', hsa: '4300' } } });
  await call('PUT', b.p('/rec/taxdoc/w2'), { year: 2025, form: 'w2', person: 'Ann', status: 'confirmed', fields: { box1: '60000' } });
  const agi = async () => (await call('GET', b.p('/calc/deductions?year=2025'))).agi;
  assert.equal(await agi(), 48700, 'counted as paid in directly until told');
  await open(b, '#/household?year=2025', 'Household · 2025');
  assert.equal(await page.textContent('#view .card.member .hsaask p'),
    "Ann's HSA of $4,300.00: did it go in through payroll (W-2 box 12 W), or was it paid in directly? It is counted as paid in directly, and deducted, until you say.");
  await clearToasts(page);
  await page.click('#view .hsaask .hsapayroll');
  await page.waitForSelector('.toast:text-is("Saved")');
  await page.waitForSelector('#view .card.member .hsaask', { state: 'detached' });
  assert.equal((await call('GET', b.p('/rec/member'))).find((m) => m.id === 'a').years['2025'].hsa_payroll, '4300.00');
  assert.equal(await agi(), 53000);
  assert.match(await page.textContent('#view .card.member .hsapay'), /payroll \$4,300\.00/);
});

// A photo of a W-2 is prepared as the receipt page prepares one: a HEIC photo the browser cannot
// read is turned into a JPEG by the server before it is stored.
test('tax documents: a HEIC photo is stored as a JPEG', { skip: !HEIF_ENC && 'no heif-enc' }, async () => {
  const b = await makeBook('Photos', 'personal');
  await open(b, '#/taxdocs?year=2025', 'Tax documents · 2025');
  const png = Buffer.from(await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, 64, 48);
    g.fillStyle = '#000';
    g.fillRect(8, 8, 20, 20);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }));
  const dir = mkdtempSync(join(tmpdir(), 'qvheic-'));
  try {
    writeFileSync(join(dir, 'w2.png'), png);
    execFileSync(HEIF_ENC, ['-o', join(dir, 'w2.heic'), join(dir, 'w2.png')]);
    await page.setInputFiles('#view input.files', [{ name: 'IMG_0412.HEIC', mimeType: 'image/heic', buffer: readFileSync(join(dir, 'w2.heic')) }]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  await page.waitForSelector('.modal .docform');
  const [doc] = await call('GET', b.p('/rec/taxdoc'));
  assert.equal(doc.mime, 'image/jpeg');
  assert.equal(doc.filename, 'IMG_0412.jpg');
  assert.equal(await page.locator('.modal img.docprev').count(), 1, 'a JPEG is shown');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

// A reading names the boxes it was not sure of: they are marked and the notice says so; a reading
// that found no box says that, not "check every box".
test('tax documents: boxes read unclearly are marked, a reading of nothing says so', async () => {
  await open(docsBook, '#/taxdocs?year=2025', 'Tax documents · 2025');
  const answers = [
    { fields: { box1: '52000.00', box2: '2098.11' }, unsure: ['box2'], toast: 'Read — the marked boxes were not clear: check them against the form' },
    { fields: {}, unsure: [], toast: 'No box could be read: type them from the form' },
  ];
  for (const a of answers) {
    await page.route(/\/act\/taxdoc_extract$/, async (route) => {
      const body = JSON.parse(route.request().postData());
      const doc = (await call('GET', docsBook.p('/rec/taxdoc'))).find((d) => d.id === body.id);
      await route.fulfill({ json: { doc: { ...doc, form: 'w2', status: 'draft', fields: a.fields }, engine: 'local', unsure: a.unsure } });
    });
    await page.click('#view table.docs tr.click >> nth=0');
    await clearToasts(page);
    await page.click('.modal .btn.ocr');
    await page.waitForSelector('.toast:text-is("' + a.toast + '")');
    assert.deepEqual(await page.$$eval('.modal input.unsure', (els) => els.map((e) => e.name)), a.unsure.map((k) => 'box_' + k));
    await page.unroute(/\/act\/taxdoc_extract$/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  }
});

test('tax documents by keyboard: a row opens with Enter on the form list, Escape gives the focus back', async () => {
  await open(docsBook, '#/taxdocs?year=2025', 'Tax documents · 2025');
  await page.focus('#view table.docs tr.click >> nth=0');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal .docform');
  await focusOn(page, '.modal .docform [name=form]');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'form');
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => !!document.activeElement.closest('.modal')), true, 'Tab press ' + (i + 1));
  }
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.matches('#view table.docs tr.click')), true);
});

// The cells of every section of the tax package: title, then rows of item, where, amount.
const sections = () => page.$$eval('#view .packsec', (cards) => cards.map((c) => ({
  title: c.querySelector('h3').textContent,
  details: c.querySelector('a.details').getAttribute('href'),
  rows: Array.from(c.querySelectorAll('tbody tr')).map((tr) => [tr.querySelector('.item').textContent,
    tr.querySelector('.where').textContent, tr.querySelector('.amount').textContent]),
})));

async function openPack(b, year = 2025) {
  await open(b, '#/taxpack?year=' + year, '🧮 Tax package · ' + year);
  await page.waitForSelector('#view .sections .card');
}

test('tax package of an empty personal book in January: the year before, kept rows, the export', async () => {
  const { p, pw } = await clockPage('2026-01-15T10:00:00');
  const b = await makeBook('Plain', 'personal');
  await load(p, server.base, '#/taxpack', { book: b.id });
  await p.waitForSelector('#view h2:text-is("🧮 Tax package · 2025")');
  await p.waitForSelector('#view .packsec');
  assert.equal(await p.textContent('#auditPk'), '🗂 IRS audit package (PDF)', 'the audit pack sets its button on US books');
  const got = await p.$$eval('#view .packsec', (cards) => cards.map((c) => [c.querySelector('h3').textContent,
    ...Array.from(c.querySelectorAll('tbody tr')).map((tr) => Array.from(tr.cells).map((td) => td.textContent).join(' | '))]));
  assert.deepEqual(got, [
    ['Income (1040)', 'AGI (estimate) | 1040 line 11 | $0'],
    ['Deductions', 'Standard deduction | 1040 line 12 | $15,750', 'Itemized total | Schedule A line 17 → 1040 line 12 | $0',
      'Recommended: standard deduction | Deductions → method | '],
    ['Tax and payments (1040, from the refund estimate)', 'Taxable income | 1040 line 15 | $0', 'Income tax | 1040 line 16 | $0',
      'Total tax | 1040 line 24 | $0', 'Federal tax withheld | 1040 line 25 (W-2 / 1099) | $0',
      'Estimated tax payments | 1040 line 26 (1040-ES) | $0', 'Refund (estimate) | 1040 line 34 | $0'],
  ]);
  assert.equal(await p.getAttribute('#view .packsec >> nth=1 >> a.details', 'href'), '#/deductions?year=2025');

  await p.click('#view .btn.export');
  await p.fill('.modal input[name=password]', PASSWORD);
  // The notice of the export goes after a while: it is waited for from the start.
  const logged = p.waitForSelector('.toast:text-is("Exported and logged")');
  const [dl] = await Promise.all([p.waitForEvent('download'), p.click('.modal button[type=submit]')]);
  assert.equal(dl.suggestedFilename(), 'tax-package-Plain-2025.csv');
  const rows = readFileSync(await dl.path(), 'utf8').replace(/^\uFEFF/, '').split('\r\n');
  assert.deepEqual(rows, [
    '"Section","Item","Where","Amount","Detail"',
    '"Income (1040)","AGI (estimate)","1040 line 11","0",""',
    '"Deductions","Standard deduction","1040 line 12","15750",""',
    '"Deductions","Itemized total","Schedule A line 17 → 1040 line 12","0",""',
    '"Deductions","Recommended: standard deduction","Deductions → method","",""',
    '"Tax and payments (1040, from the refund estimate)","Taxable income","1040 line 15","0",""',
    '"Tax and payments (1040, from the refund estimate)","Income tax","1040 line 16","0",""',
    '"Tax and payments (1040, from the refund estimate)","Total tax","1040 line 24","0",""',
    '"Tax and payments (1040, from the refund estimate)","Federal tax withheld","1040 line 25 (W-2 / 1099)","0",""',
    '"Tax and payments (1040, from the refund estimate)","Estimated tax payments","1040 line 26 (1040-ES)","0",""',
    '"Tax and payments (1040, from the refund estimate)","Refund (estimate)","1040 line 34","0",""',
  ]);
  await logged;
  assert.deepEqual(pw.problems, []);
  await p.close();
});

// Canned replies for calculations of later modules, by name.
async function canned(replies) {
  await page.route(/\/api\/books\/[0-9a-f]+\/calc\/[a-z_0-9]+(\?|$)/, (route) => {
    const name = /\/calc\/([a-z_0-9]+)/.exec(route.request().url())[1];
    if (!(name in replies)) return route.continue();
    const r = replies[name];
    if (r instanceof Error) return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"err.internal"}' });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(r) });
  });
}

test('tax package of a personal book with figures: AGI parts, deduction rows with their lines, the asset sections', async () => {
  // The documents book has a confirmed W-2 (wages 52,000, state tax 1,800); a typed student-loan
  // amount is capped at 2,500. The asset calculations answer with canned replies.
  await call('PUT', docsBook.p('/rec/taxprofile/2025'), { filing_status: 'single', items: { student_loan: '3000' } });
  try {
    await canned({
      schedule_e: { form: 'Schedule E', columns: [{ name: 'Elm', total_income: 0, total_expenses: 1200, net: -1200 }], net_total: -1200,
        note: { zh: '填到 Schedule E', en: 'Goes on Schedule E' } },
      form8949: { summary: [{ box: 'A', label: { zh: '短期', en: 'Short-term' }, count: 3, proceeds: 5000, basis: 4000, gain: 1000 }] },
      loans: { loans: [{ name: EVIL, interest_paid: 800, principal_paid: 2000, year_end_balance: 18000 }] },
      mileage: { deductions: { business: 0, rental: 0, medical: 120.5, charity: 0 } },
    });
    await openPack(docsBook);
    const got = await sections();
    assert.deepEqual(got.map((s) => s.title), ['Income (1040)', 'Deductions', 'Schedule A (itemized deductions)',
      'Tax and payments (1040, from the refund estimate)', 'Rentals (Schedule E)', 'Stock sales (8949 / Schedule D)', 'Loan interest', 'Mileage']);
    // The figures of the return are the refund estimate's, row by row, in whole dollars.
    const est = (await call('GET', docsBook.p('/calc/outlook?year=2025'))).projection;
    const money = (n) => (n < 0 ? '-$' : '$') + Math.round(Math.abs(n)).toLocaleString('en-US');
    const taxRows = got.splice(3, 1)[0].rows;
    const amountOf = (label) => taxRows.find((r) => r[0] === label)?.[2];
    assert.ok(Number(est.total_tax) > 0, JSON.stringify(est));
    for (const [label, key] of [['Taxable income', 'taxable'], ['Income tax', 'income_tax'], ['Total tax', 'total_tax'],
      ['Federal tax withheld', 'withheld'], ['Estimated tax payments', 'estimated_paid']]) {
      assert.equal(amountOf(label), money(Number(est[key])), label);
    }
    assert.equal(amountOf(est.refund >= 0 ? 'Refund (estimate)' : 'Amount you owe (estimate)'), money(Math.abs(est.refund)));
    assert.deepEqual(got[0].rows, [['Wages', '1040 line 1a', '$52,000'], ['Adjustments', 'Schedule 1 line 26 → 1040 line 10', '-$2,500'],
      ['AGI (estimate)', '1040 line 11', '$49,500']]);
    // The W-2's issuer is named beside the wages.
    assert.equal(await page.textContent('#view .packsec >> nth=0 >> tbody tr >> nth=0 >> .detail'), 'W-2 · ' + EVIL);
    // The state tax is on Schedule A's lines, not among the other deductions.
    assert.deepEqual(got[1].rows, [
      ['Student loan interest (1098-E, up to $2,500)', 'Schedule 1 line 21', '$2,500'],
      ['Standard deduction', '1040 line 12', '$15,750'], ['Itemized total', 'Schedule A line 17 → 1040 line 12', '$1,800'],
      ['Recommended: standard deduction', 'Deductions → method', ''],
    ]);
    assert.equal(await page.textContent('#view .packsec >> nth=1 >> tbody tr >> nth=0 >> .detail'), 'Deductions → Student Loan Interest');
    assert.deepEqual(got[2].rows, [['State and local income taxes', 'Schedule A line 5a', '$1,800'],
      ['Real estate taxes', 'Schedule A line 5b', '$0'], ['Personal property taxes', 'Schedule A line 5c', '$0'],
      ['Lines 5a through 5c', 'Schedule A line 5d', '$1,800'], ['State and local taxes within the cap', 'Schedule A line 5e', '$1,800'],
      ['Taxes you paid', 'Schedule A line 7', '$1,800'], ['Total itemized deductions', 'Schedule A line 17', '$1,800']]);
    assert.deepEqual(got[3].rows, [['Property: Elm', 'Schedule E lines 1a and 2 (column A)', ''],
      ['Elm · Total expenses', 'Schedule E line 20 (column A)', '$1,200'], ['Elm · Income or (loss)', 'Schedule E line 21 (column A)', '-$1,200'],
      ['Net rental income (loss)', 'Schedule E line 26', '-$1,200']]);
    assert.equal(await page.textContent('#view .packsec >> nth=4 >> .note'), 'Goes on Schedule E');
    assert.deepEqual(got[4].rows, [
      ['Box A · Short-term · proceeds', 'Form 8949 Part I line 2, column (d) → Schedule D line 1b', '$5,000'],
      ['Box A · Short-term · cost or other basis', 'Form 8949 Part I line 2, column (e) → Schedule D line 1b', '$4,000'],
      ['Box A · Short-term · gain or (loss)', 'Form 8949 Part I line 2, column (h) → Schedule D line 1b', '$1,000'],
      ['Net short-term capital gain or (loss)', 'Schedule D line 7', '$1,000'],
      ['Net long-term capital gain or (loss)', 'Schedule D line 15', '$0'],
      ['Total', 'Schedule D line 16', '$1,000']]);
    assert.equal(await page.textContent('#view .packsec >> nth=5 >> .detail'), '3 sales');
    assert.deepEqual(got[5].rows.map((r) => r[0]), [EVIL]);
    assert.equal(await page.textContent('#view .packsec >> nth=6 >> .detail'), 'principal $2,000.00 · year-end $18,000.00');
    assert.deepEqual(got[6].rows, [['Medical mileage', 'Included in Schedule A line 1', '$120.50']]);
    assert.deepEqual(got.map((s) => s.details), ['#/deductions?year=2025', '#/deductions?year=2025', '#/deductions?year=2025',
      '#/rentals?year=2025', '#/stocks?year=2025', '#/loans?year=2025', '#/mileage?year=2025']);
    assert.equal(await page.locator('#view .sections img').count(), 0);

    // The export lists the rows on the screen, amounts as plain numbers: whole dollars as on the page.
    await page.click('#view .btn.export');
    await page.fill('.modal input[name=password]', PASSWORD);
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('.modal button[type=submit]')]);
    const rows = readFileSync(await dl.path(), 'utf8').replace(/^\uFEFF/, '').split('\r\n');
    assert.equal(rows.length, 1 + taxRows.length + got.reduce((n, s) => n + s.rows.length, 0));
    assert.ok(rows.includes('"Rentals (Schedule E)","Net rental income (loss)","Schedule E line 26","-1200","The passive loss limit (Form 8582) is worked on the owner\'s return"'), rows.join('\n'));
    assert.ok(rows.includes('"Deductions","Student loan interest (1098-E, up to $2,500)","Schedule 1 line 21","2500","Deductions → Student Loan Interest"'));
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
});

const SCHEDC = {
  lines: [{ label: { zh: '收入', en: 'Gross receipts' }, line: 'C:1', amount: 90000 }, { label: { zh: '空', en: 'Empty line' }, line: 'C:8', amount: 0 }],
  gross_income: 90000, total_expenses: 30000, net_profit: 60000, se_tax: 8478, se_tax_half: 4239, qbi_deduction_estimate: 0,
};

test('tax package of business books from canned replies: Form 1065 with K-1s, Schedule C with SE tax, 1099-NECs', async () => {
  try {
    await canned({
      schedule_c: SCHEDC,
      members: { k1: [
        { member: 'Ann', pct: 60, box1_ordinary: 36000, box4_guaranteed: 0, box14_se_earnings: 36000, box19_distributions: 5000 },
        { member: BOLD, pct: 40, box1_ordinary: 0, box4_guaranteed: 0, box14_se_earnings: 0, box19_distributions: 0 },
      ] },
      nec1099: { rows: [{ required: true, vendor: { name: EVIL }, reportable: 1200 }, { required: false, vendor: { name: 'Small' }, reportable: 300 }] },
      schedule_e: { form: 'Form 8825', columns: [], net_total: 0, note: { zh: '', en: 'x' } },
    });
    const llc = await makeBook('Partners', 'mmllc');
    await openPack(llc);
    let got = await sections();
    assert.deepEqual(got.map((s) => s.title), ['Form 1065 lines', 'K-1 · Ann (60%)', 'K-1 · <b>x</b> (40%)', '1099-NECs to file']);
    assert.deepEqual(got[0].rows, [
      ['Gross receipts', 'Form 1065 1', '$90,000'],
      ['Gross income', 'Line 7', '$90,000'],
      ['Total expenses', 'Line 28', '$30,000'],
      ['Net profit (loss)', '1065 line 23 (ordinary business income)', '$60,000'],
    ]);
    assert.deepEqual(got[1].rows.map((r) => r[0]), ['Box 1 Ordinary business income', 'Box 14 SE earnings (estimate)', 'Box 19 Distributions']);
    assert.deepEqual(got[2].rows, [['Box 1 Ordinary business income', "Member's return: Schedule E line 28 → Schedule 1 line 5", '$0']]);
    assert.equal(got[1].details, '#/members?year=2025');
    assert.deepEqual(got[3].rows, [[EVIL, 'Send and file by January 31 (IRS IRIS)', '$1,200.00']]);
    assert.equal(await page.locator('#view .packsec h3 b').count(), 0);
    assert.equal(await page.locator('#view .sections img').count(), 0);

    const shop = await makeBook('Shop', 'sole_prop');
    await openPack(shop);
    got = await sections();
    assert.deepEqual(got.map((s) => s.title), ['Schedule C lines', 'Self-employment tax & QBI', '1099-NECs to file']);
    assert.equal(got[0].rows[0][1], 'Schedule C 1');
    assert.deepEqual(got[0].rows.at(-1), ['Net profit (loss)', 'Line 31 → 1040 Schedule 1', '$60,000']);
    assert.deepEqual(got[1].rows.map((r) => r[0]), ['Self-employment tax (estimate)', 'Deductible half of SE tax', 'QBI deduction']);

    // A household linking the book counts the owner's W-2 wages: its SE tax is the one for the
    // return, the book's own kept beside it, labelled. The 1099-NEC date is the business day.
    await page.unrouteAll({ behavior: 'wait' });
    await canned({
      schedule_c: { ...SCHEDC, household_se: [{ book: 'h', name: BOLD, wages: 150000, se_tax: 5911.67, se_tax_half: 2955.84 }] },
      nec1099: { due: '2026-02-02', rows: [{ required: true, vendor: { name: 'Ace' }, reportable: 2400 }] },
    });
    await openPack(shop);
    got = await sections();
    assert.deepEqual(got[1].rows.slice(0, 4), [
      ['Self-employment tax — for the return (with the W-2 wages of “<b>x</b>”, $150,000.00)', 'Schedule SE → 1040 Schedule 2', '$5,912'],
      ['Deductible half of SE tax — for the return (“<b>x</b>”)', '1040 Schedule 1 line 15', '$2,956'],
      ['Self-employment tax — this book alone (not for the return)', 'Schedule SE → 1040 Schedule 2', '$8,478'],
      ['Deductible half of SE tax — this book alone (not for the return)', '1040 Schedule 1 line 15', '$4,239'],
    ]);
    assert.deepEqual(got.at(-1).rows, [['Ace', 'Send and file by 2026-02-02 (IRS IRIS)', '$2,400.00']]);
    assert.equal(await page.locator('#view .packsec h3 b, #view .packsec .item b').count(), 0);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
});

// A nonprofit files its 1099s as a business does: the package lists the 1099-NECs and the
// landlords' 1099-MISCs with their due dates (2025's: 31 January 2026 is a Saturday, so 2 February;
// the IRS's copy of a 1099-MISC by 31 March electronically, by 28 February on paper, a Saturday:
// 2 March). A fellowship grant is on no 1099.
test('tax package of a nonprofit: Form 990, then its 1099-NECs and 1099-MISCs with their due dates', async () => {
  const np = await makeBook('Arts Council', 'nonprofit');
  const acc = {};
  for (const a of (await call('GET', np.p(''))).accounts) acc[a.code] = a.id;
  const grant = (await call('POST', np.p('/accounts'), { code: '5350', type: 'expense', zh: '个人资助与奖学金', en: 'Fellowships to individuals' })).id;
  await call('PUT', np.p('/rec/vendor/mia'), { name: 'Mia Chen', is_1099: true, kind: 'nec' });
  await call('PUT', np.p('/rec/vendor/hall'), { name: 'Hall Owners', is_1099: true, kind: 'misc_rent' });
  const pay = (date, payee, account, amount) => call('POST', np.p('/entries'), {
    date, payee, lines: [{ account, debit: amount }, { account: acc['1000'], credit: amount }] });
  await pay('2025-02-01', 'Mia Chen', grant, '3000.00');
  await pay('2025-03-01', 'Mia Chen', acc['5300'], '700.00');
  await pay('2025-04-01', 'Hall Owners', acc['5100'], '1200.00');
  await openPack(np);
  const got = await sections();
  // The Form 990's own warnings (expenses without a functional class, no prior years) come first.
  assert.deepEqual(got.map((s) => s.title), ['Warnings (2)', 'File 990-N', '1099-NECs to file', '1099-MISCs to file (rents)']);
  assert.match(got[0].rows[0][0], /no functional class/);
  assert.deepEqual(got[2].rows, [['Mia Chen', 'Send and file by 2026-02-02 (IRS IRIS)', '$700.00']]);
  assert.deepEqual(got[3].rows, [['Hall Owners',
    'Box 1 rents: to the payee by 2026-02-02; to the IRS by 2026-03-31 electronically (2026-03-02 on paper)', '$1,200.00']]);
  assert.equal(got[2].details, '#/nec1099?year=2025');
});

test('tax package of a partnership: Form 1065 page 1 by its own lines, Schedule K and the K-1 boxes stated apart', async () => {
  const line = (code, en, amount) => ({ line: code, label: { zh: en, en }, amount });
  try {
    await canned({
      schedule_c: {
        ...SCHEDC, form: 'Form 1065', net_profit: 132500,
        form1065_lines: [
          line('1065:1a', '1a Gross receipts or sales', 200000), line('1065:8', '8 Total income (loss)', 200000),
          line('1065:10', '10 Guaranteed payments to partners', 48000), line('1065:13', '13 Rent', 12000),
          line('1065:15', '15 Interest', 0), line('1065:16a', '16a Depreciation', 6000), line('1065:21', '21 Other deductions', 1500),
          line('1065:22', '22 Total deductions', 67500), line('1065:23', '23 Ordinary business income (loss)', 132500),
        ],
        schedule_k: [
          line('K:1', '1 Ordinary business income (loss)', 132500), line('K:4a', '4a Guaranteed payments for services', 48000),
          line('K:12', '12 Section 179 deduction', 6000), line('K:18c', '18c Nondeductible expenses', 1500),
        ],
      },
      members: { k1: [{
        member: 'Ava', pct: 60, box1_ordinary: '79500.00', box4_guaranteed: '24000.00', box14_se_earnings: '103500.00', box19_distributions: '0.00',
        box5_interest: '0.00', box12_sec179: '3600.00', box13_charitable: '0.00', box18c_nondeductible: '900.00',
      }] },
      nec1099: { rows: [] },
      form4562: { total: 6000, sec179_total: 6000 },
    });
    const llc = await makeBook('Partners', 'mmllc');
    await openPack(llc);
    const got = await sections();
    assert.deepEqual(got[0].rows, [
      ['1a Gross receipts or sales', 'Form 1065 line 1a', '$200,000'],
      ['8 Total income (loss)', 'Form 1065 line 8', '$200,000'],
      ['10 Guaranteed payments to partners', 'Form 1065 line 10', '$48,000'],
      ['13 Rent', 'Form 1065 line 13', '$12,000'],
      ['16a Depreciation', 'Form 1065 line 16a', '$6,000'],
      ['21 Other deductions', 'Form 1065 line 21', '$1,500'],
      ['22 Total deductions', 'Form 1065 line 22', '$67,500'],
      ['23 Ordinary business income (loss)', 'Form 1065 line 23', '$132,500'],
      ['4a Guaranteed payments for services', 'Schedule K line 4a', '$48,000'],
      ['12 Section 179 deduction', 'Schedule K line 12', '$6,000'],
      ['18c Nondeductible expenses', 'Schedule K line 18c', '$1,500'],
    ]);
    const k1 = got.find((s) => s.title === 'K-1 · Ava (60%)');
    assert.deepEqual(k1.rows.map((r) => r[0]), ['Box 1 Ordinary business income', 'Box 4 Guaranteed payments', 'Box 14 SE earnings (estimate)',
      'Box 12 Section 179 deduction', 'Box 18C Nondeductible expenses']);
    const dep = got.find((s) => s.title === 'Depreciation (Form 4562)');
    assert.equal(dep.rows[0][1], 'Form 4562 → Form 1065 line 16a (section 179 to K-1 box 12)');
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
});

test('tax package failures: a failing deductions or Schedule C shows the notice and nothing to report', async () => {
  w.allow(500);
  try {
    await canned({ deductions: new Error('down') });
    const b = await makeBook('Broken', 'personal');
    await clearToasts(page);
    await open(b, '#/taxpack?year=2025', '🧮 Tax package · 2025');
    await page.waitForSelector('.toast.bad:text-is("Something went wrong. Please try again.")');
    assert.equal(await page.textContent('#view .card.nothing'), 'Nothing to report for this year yet.');
    assert.equal(await page.locator('#view .packsec').count(), 0);
    assert.equal(await page.isEnabled('#view .btn.export'), true);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  // A Schedule C the server does not serve (404) ends the gathering the same way.
  const biz = await makeBook('Early', 'smllc');
  await page.route(/\/api\/books\/[0-9a-f]+\/calc\/schedule_c(\?|$)/, (route) =>
    route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"err.not_found"}' }));
  try {
    await clearToasts(page);
    await open(biz, '#/taxpack?year=2025', '🧮 Tax package · 2025');
    await page.waitForSelector('.toast.bad:text-is("Not found")');
    assert.equal(await page.textContent('#view .card.nothing'), 'Nothing to report for this year yet.');
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
});

test('tax package of books outside the US: one section per calculator with its details page', async () => {
  for (const [type, country, title, details] of [['personal', 'TW', 'Income tax', '#/twtax?year=2025'],
    ['smllc', 'CA', 'T2125 business', '#/t2125?year=2025'], ['personal', 'CA', 'T1 summary', '#/catax?year=2025']]) {
    const b = await makeBook(country + ' ' + type, type, country);
    await openPack(b);
    const got = await sections();
    assert.deepEqual(got.map((s) => [s.title, s.details]), [[title, details]], country + ' ' + type);
    if (country === 'CA' && type === 'personal') {
      assert.deepEqual(got[0].rows.at(-1), ['Federal tax (estimate)', '', '$0.00'], 'kept although 0');
    }
  }
});

test('the audit-risk card and the audit-package button show once their page files set them', async () => {
  // Stands in for the page files that set the slots: a card that comes late, and the button.
  const provide = async (b) => {
    await load(page, server.base, '#/home', { book: b.id });
    await page.evaluate(async () => {
      const { extras } = await import('/core/extras.js');
      window.auditYears = [];
      extras.auditRiskCard = (y) => new Promise((r) => setTimeout(() => r('<div class="card riskcard">Risk ' + y + '</div>'), 30));
      extras.auditButton = () => '<button type="button" class="btn" id="auditPk">IRS audit package (PDF)</button>';
      extras.bindAuditButton = (y) => document.getElementById('auditPk')?.addEventListener('click', () => window.auditYears.push(y));
    });
  };
  await provide(await makeBook('Audited', 'personal'));
  await drawn(page, () => page.evaluate(() => { location.hash = '#/taxpack?year=2025'; }));
  await page.waitForSelector('#view .auditrisk .riskcard:text-is("Risk 2025")');
  await page.waitForSelector('#view .packsec');
  await page.click('#auditPk');
  assert.deepEqual(await page.evaluate(() => window.auditYears), [2025]);
  // A nonprofit book gets the button but not the card.
  await provide(await makeBook('Charity', 'nonprofit'));
  await drawn(page, () => page.evaluate(() => { location.hash = '#/taxpack?year=2024'; }));
  await page.waitForSelector('#view h2:text-is("🧮 Tax package · 2024")');
  // The nonprofit's package is its Form 990 guidance.
  await page.waitForSelector('#view .packsec h3:text-matches("^File 990")');
  await page.click('#auditPk');
  assert.deepEqual(await page.evaluate(() => window.auditYears), [2024]);
  assert.equal(await page.locator('#view .riskcard').count(), 0);
  // A page loaded afresh has the audit pack's own button again.
  await drawn(page, () => page.reload());
  await page.waitForSelector('#view .packsec h3:text-matches("^File 990")');
  assert.equal(await page.textContent('#auditPk'), '🗂 IRS audit package (PDF)');
});

test('"Tax package" follows "Reports" in the menu of every book type; the tax pages only on personal books', async () => {
  for (const [type, country, tax] of [['personal', 'US', ['Household', 'Deductions & tips', 'Tax documents']],
    ['personal', 'TW', ['Household']], ['sole_prop', 'US', []], ['smllc', 'US', []], ['mmllc', 'US', []], ['nonprofit', 'US', []],
    ['sole_prop', 'CN', []]]) {
    const b = await makeBook('Menu ' + type + ' ' + country, type, country);
    await load(page, server.base, '#/home', { book: b.id });
    const nav = await texts('#sideNav a');
    assert.equal(nav[nav.indexOf('Reports') + 1], 'Tax package', type + ' ' + country);
    assert.deepEqual(nav.filter((t) => ['Household', 'Deductions & tips', 'Tax documents'].includes(t)), tax, type + ' ' + country);
  }
});

// At phone width, kept as screenshots.
function narrow(fn) { return atPhoneWidth(page, fn); }

test('at 390 pixels the tax pages fit the width (screenshots)', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await narrow(async () => {
    for (const [b, hash, title, ready, shot] of [
      [family, '#/household?year=2025', 'Household · 2025', '.card.member', 'tax-household-390.png'],
      [family, '#/deductions?year=2025', 'Deductions & tips · 2025', '.card.group', 'tax-deductions-390.png'],
      [docsBook, '#/taxdocs?year=2025', 'Tax documents · 2025', 'table.docs tr.click', 'tax-docs-390.png'],
      [docsBook, '#/taxpack?year=2025', '🧮 Tax package · 2025', '.packsec', 'taxpack-390.png'],
    ]) {
      await open(b, hash, title);
      await page.waitForSelector('#view ' + ready);
      await page.screenshot({ path: join(ARTIFACTS, shot), fullPage: true });
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= 390, hash + ' is ' + wide + ' pixels wide');
    }
  });
});

test('no console error and no policy violation on the tax pages', () => {
  assert.deepEqual(w.problems, []);
});
