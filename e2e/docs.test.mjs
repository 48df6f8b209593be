// The documents page and the attachments card of the transaction dialog: starter folders, uploads
// into folders, expiry warnings, the move list, a folder that is not empty, sizes, locked entries
// and names shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, drawn, load, focusOn, signedIn } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');

let app;
let server;
let page;
let w;
let cookie;
let call;
let makeBook;


// A stored file of n bytes.
async function blob(book, n, mime = 'application/pdf') {
  const body = Buffer.alloc(n, 0x41);
  if (mime === 'image/png') Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(body);
  else body.write('%PDF-1.4\n');
  const r = await fetch(server.base + '/api/books/' + book + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': mime, ...signedIn(cookie) }, body,
  });
  const data = await r.json();
  if (!r.ok) throw new Error('upload: ' + JSON.stringify(data));
  return data;
}

const dayFromNow = (n) => new Date(Date.now() + n * 86400000).toISOString().slice(0, 10);

before(async () => {
  app = await startApp();
  ({ server, page, w, cookie, call, makeBook } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

async function open(book, hash = '#/documents', sel = '#view table.docs') {
  await load(page, server.base, hash, { book });
  await page.waitForSelector(sel);
  await w.idle();
}

const folders = async (b) => call('GET', '/api/books/' + b + '/rec/folder');
const docs = async (b) => call('GET', '/api/books/' + b + '/rec/doc');
const rowNames = () => page.$$eval('#view table.docs tr.sub td.txt', (tds) => tds.map((t) => t.textContent));

test('a first visit makes the starter folders in the page language; a book with documents gets none', async () => {
  const b = await makeBook('Home', 'personal');
  await open(b);
  const made = await folders(b);
  assert.ok(made.length >= 5);
  assert.ok(made.some((f) => f.name === 'Insurance'));
  assert.deepEqual(await rowNames(), made.map((f) => f.name).sort((x, y) => x.localeCompare(y, 'en-US')));
  assert.equal(await page.textContent('#view .toolbar h2'), 'Personal documents');
  assert.match(await page.textContent('#view tr.rcpts'), /Receipts\s*0\s*managed in Scan receipts/);

  const other = await makeBook('Shop', 'sole_prop');
  const up = await blob(other, 100);
  await call('PUT', '/api/books/' + other + '/rec/doc/new', { title: 'Lease', category: 'other', ...up, filename: 'lease.pdf', folder: '' });
  await open(other);
  assert.equal((await folders(other)).length, 0);
  assert.equal(await page.textContent('#view .toolbar h2'), 'Company documents');
  // 100 bytes show as 1 KB.
  assert.match(await page.textContent('#view tr.doc'), /lease\.pdf · 1 KB/);
});

test('uploads take their title and category from the name and the folder', async () => {
  const b = await makeBook('Papers', 'personal');
  await open(b);
  const pdf = { mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') };
  await page.setInputFiles('#view input.dfiles', [{ name: 'a.b.pdf', ...pdf }]);
  await page.waitForSelector('#view tr.doc');
  await w.idle();
  let d = (await docs(b)).find((x) => x.filename === 'a.b.pdf');
  assert.equal(d.title, 'a.b');
  assert.equal(d.category, 'other');
  assert.equal(d.folder, '');

  await page.click('#view tr.sub:has-text("Insurance")');
  await page.waitForSelector('#view h3.fname:text-is("Insurance")');
  await w.idle();
  assert.equal(await page.textContent('#view .empty'), 'This folder is empty.');
  await page.setInputFiles('#view input.dfiles', [{ name: 'policy.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n1\n') }]);
  await page.waitForSelector('#view tr.doc');
  await w.idle();
  const ins = (await folders(b)).find((f) => f.name === 'Insurance');
  d = (await docs(b)).find((x) => x.filename === 'policy.pdf');
  assert.equal(d.category, 'insurance');
  assert.equal(d.folder, ins.id);
  // The path leads back to the top.
  await page.click('#view .crumbs a:text-is("All documents")');
  await page.waitForSelector('#view h3.fname:text-is("All documents")');
  await w.idle();
});

test('an upload on its way names its file and holds the button until it is stored', async () => {
  const b = await makeBook('Slow', 'personal');
  await open(b);
  let release;
  const gate = new Promise((r) => { release = r; });
  const blobs = /\/blobs$/;
  await page.route(blobs, async (route) => {
    await gate;
    await route.continue();
  });
  try {
    await page.setInputFiles('#view input.dfiles', [{ name: 'deed.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') }]);
    await page.waitForSelector('#view .busy:not([hidden])');
    assert.equal(await page.textContent('#view .busy'), 'Uploading… deed.pdf');
    assert.ok(await page.isDisabled('#view .up'));
    release();
    await page.waitForSelector('#view tr.doc:has-text("deed")');
    await w.idle();
    assert.ok(await page.isHidden('#view .busy'));
    assert.ok(!(await page.isDisabled('#view .up')));
  } finally {
    release();
    await page.unroute(blobs);
  }
});

test('expiry warnings at 59 days and for last year, none at 61', async () => {
  const b = await makeBook('Dates', 'personal');
  const up = await blob(b, 1048577);
  const put = (title, expires) => call('PUT', '/api/books/' + b + '/rec/doc/new', { title, category: 'id', ...up, filename: title + '.pdf', folder: '', expires });
  await put('Passport', dayFromNow(59));
  await put('Licence', dayFromNow(61));
  await put('Old card', (new Date().getUTCFullYear() - 1) + '-06-30');
  await open(b);
  const warns = await page.$$eval('#view .expiry', (ws) => ws.map((x) => x.textContent));
  assert.equal(warns.length, 2);
  assert.ok(warns.some((t) => t === '"Passport" expires on ' + dayFromNow(59)));
  assert.ok(warns.some((t) => t.startsWith('"Old card" expires on')));
  // One byte over 1 MiB shows as 1.0 MB.
  assert.match(await page.textContent('#view tr.doc:has-text("Passport")'), /1\.0 MB/);
  const exact = await blob(b, 1048576, 'image/png');
  await call('PUT', '/api/books/' + b + '/rec/doc/new', { title: 'Scan', category: 'id', ...exact, filename: 'scan.png', folder: '' });
  await open(b);
  assert.match(await page.textContent('#view tr.doc:has-text("Scan")'), /1024 KB/);
});

test('moving a folder leaves out its own subtree; a folder holding a document is kept', async () => {
  const b = await makeBook('Tree', 'personal');
  const init = await folders(b);
  assert.equal(init.length, 0);
  const top = (await call('PUT', '/api/books/' + b + '/rec/folder/new', { name: 'Top <b>x</b>', parent: '', cat: 'legal' })).id;
  const mid = (await call('PUT', '/api/books/' + b + '/rec/folder/new', { name: 'Mid', parent: top, cat: 'legal' })).id;
  await call('PUT', '/api/books/' + b + '/rec/folder/new', { name: 'Low', parent: mid, cat: 'legal' });
  const up = await blob(b, 10);
  await call('PUT', '/api/books/' + b + '/rec/doc/new', { title: 'Will', category: 'legal', ...up, filename: 'will.pdf', folder: top });
  await open(b);
  // The markup of a name shows as text.
  assert.ok((await rowNames()).includes('Top <b>x</b>'));
  assert.equal(await page.locator('#view table.docs b:text-is("x")').count(), 0);
  await page.click('#view tr.sub:has-text("Top")');
  await page.waitForSelector('#view .editf');
  await w.idle();
  await page.click('#view .editf');
  const opts = await page.$$eval('.modal select[name=parent] option', (os) => os.map((o) => o.textContent.trim()));
  assert.ok(!opts.includes('Mid') && !opts.includes('Low') && !opts.some((o) => o.startsWith('Top')), opts.join('|'));
  assert.equal(opts[0], '(top level)');

  // The page knows the folder holds two folders: it says so before asking or sending anything.
  await page.click('.modal .del');
  await page.waitForSelector('.modal .err:not([hidden])');
  assert.match(await page.textContent('.modal .err'), /^The folder still holds 2 documents or folders: move or delete them first/);
  assert.ok((await folders(b)).some((f) => f.id === top));
  await page.click('.modal .x');

  // A folder's move list inside Mid: Low is left out when Mid itself is edited.
  await page.click('#view tr.sub:has-text("Mid")');
  await page.waitForSelector('#view h3.fname:text-is("Mid")');
  await w.idle();
  await page.click('#view .editf');
  const opts2 = await page.$$eval('.modal select[name=parent] option', (os) => os.map((o) => o.textContent.trim()));
  assert.ok(opts2.some((o) => o.startsWith('Top')) && !opts2.includes('Mid') && !opts2.includes('Low'));
  await page.click('.modal .x');
});

test('the attachment box: tiles, a HEIC tile shows "PDF", a locked entry has no Add button', async () => {
  const b = await makeBook('Att', 'personal');
  const acc = {};
  for (const a of (await call('GET', '/api/books/' + b)).accounts) acc[a.type] = acc[a.type] || a.id;
  const entry = async (date) => (await call('POST', '/api/books/' + b + '/entries', {
    date, payee: 'Shop', memo: '', lines: [{ account: acc.expense, debit: '5.00' }, { account: acc.asset, credit: '5.00' }],
  })).id;
  const y = new Date().getFullYear();
  const e1 = await entry(y + '-01-15');
  const heic = await blob(b, 50, 'image/heic');
  await call('PUT', '/api/books/' + b + '/rec/attach/new', { entry: e1, ...heic, filename: 'IMG.HEIC' });
  await open(b, '#/entries?from=' + y + '-01-01&to=' + y + '-01-31&open=' + e1, '.modal .attachbox');
  await page.waitForSelector('.modal .attachbox');
  await w.idle();
  assert.equal(await page.textContent('.modal .attachbox .thumbs a'), 'PDF');
  assert.equal(await page.getAttribute('.modal .attachbox .thumbs a', 'title'), 'IMG.HEIC');
  await page.setInputFiles('.modal .attachbox input.attfiles', [{ name: 'r.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\nx\n') }]);
  await page.waitForFunction(() => document.querySelectorAll('.modal .attachbox .thumbs a').length === 2);
  await page.click('.modal .x');

  const old = y - 2;
  const e2 = await entry(old + '-03-01');
  await call('POST', '/api/books/' + b + '/years/' + old + '/close');
  await open(b, '#/entries?from=' + old + '-02-01&to=' + old + '-03-31&open=' + e2, '.modal .attachbox');
  await page.waitForSelector('.modal .attachbox');
  await w.idle();
  assert.equal(await page.locator('.modal .attachbox .attadd').count(), 0);
});

test('at 390 pixels the page and the document dialog fit the width; folders, documents and the path open by keyboard', async () => {
  const b = await makeBook('Narrow', 'personal');
  await open(b);
  const ins = (await folders(b)).find((f) => f.name === 'Insurance');
  const up = await blob(b, 2000);
  await call('PUT', '/api/books/' + b + '/rec/doc/new', {
    title: 'Homeowner policy with a rather long title for a phone', category: 'insurance', ...up,
    filename: 'homeowner-policy-declarations-page-renewal-2026.pdf', folder: ins.id, expires: dayFromNow(10),
  });
  mkdirSync(ARTIFACTS, { recursive: true });
  const wide = () => page.evaluate(() => document.documentElement.scrollWidth);
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await open(b);
    await page.screenshot({ path: join(ARTIFACTS, 'docs-390.png'), fullPage: true });
    assert.ok(await wide() <= 390, 'the page is ' + await wide() + ' pixels wide');
    await page.focus('#view tr.sub:has-text("Insurance")');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#view h3.fname:text-is("Insurance")');
    await w.idle();
    assert.ok(await wide() <= 390, 'the folder is ' + await wide() + ' pixels wide');
    await page.focus('#view tr.doc');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal form.dform');
    await w.idle();
    await page.screenshot({ path: join(ARTIFACTS, 'docs-dialog-390.png'), fullPage: true });
    assert.ok(await wide() <= 390, 'the dialog is ' + await wide() + ' pixels wide');
    await focusOn(page, '.modal form.dform [name=title]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
    await page.focus('#view .crumbs a[data-f=""]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#view h3.fname:text-is("All documents")');
    await w.idle();
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('a PDF in the document dialog leaves the keyboard to the dialog until the reader presses it', async () => {
  const b = await makeBook('Viewer', 'personal');
  // A file the browser's viewer cannot read: it shows a message of its own, which takes the focus.
  const up = await blob(b, 2000);
  await call('PUT', '/api/books/' + b + '/rec/doc/new', { title: 'Broken scan', category: 'other', ...up, filename: 'broken.pdf', folder: '' });
  await open(b);
  // Each time the preview takes the focus from the page, counted as it happens.
  await page.evaluate(() => {
    window.qvTaken = 0;
    window.addEventListener('blur', () => { if (document.activeElement?.matches('.pdfbox iframe')) window.qvTaken++; });
  });
  await page.focus('#view tr.doc');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal form.dform');
  await page.waitForFunction(() => window.qvTaken > 0);
  // The title field has it back, and Escape closes the dialog.
  await focusOn(page, '.modal form.dform [name=title]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });

  // The button over the preview, pressed, hands the keyboard to the viewer (once its message is up).
  await page.evaluate(() => { window.qvTaken = 0; });
  await page.focus('#view tr.doc');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.qvTaken > 0);
  await focusOn(page, '.modal form.dform [name=title]');
  assert.equal(await page.getAttribute('.modal .pdfcover', 'aria-label'), 'Read the PDF here');
  await page.focus('.modal .pdfcover');
  await page.keyboard.press('Enter');
  await focusOn(page, '.modal .pdfbox iframe');
  assert.equal(await page.locator('.modal .pdfcover').count(), 0);
  await page.click('.modal .x');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('no console error and no policy violation on the documents page', () => {
  assert.deepEqual(w.problems, []);
});
