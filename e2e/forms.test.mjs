// Record helpers and forms: a form made by formModal saves a module record that its crudSection
// lists, a refused save keeps the dialog open with the message, uploads of an unsupported type are
// worded, and long drop-down lists become search boxes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, serves, clearToasts, drawn, focusOn, signedIn } from './lib/harness.mjs';

let app;
let server;
let browser;
let page;
let w;
let bookId;
let noBooks = '';

before(async () => {
  app = await startApp();
  ({ server, browser, page, w } = app);
  if (await serves(server.base, app.cookie, 'GET', '/api/books')) {
    const r = await app.send('POST', '/api/books', { name: 'Home', type: 'personal', country: 'US' });
    assert.equal(r.status, 200, 'book created');
    bookId = r.data.id;
  } else {
    noBooks = 'the server has no book endpoints yet';
    w.allowUrl(/\/api\/books$/);
  }
  await drawn(page, () => page.goto(server.base + '/#/home'));
  await page.waitForSelector(noBooks ? '#view form.newbook' : '#view .bookcard.on');
});

after(() => app?.stop());

// Whether the server registers the given record kind for this book (module kinds arrive with
// their modules).
async function hasKind(kind) {
  const cookie = (await browser.ctx.cookies()).find((c) => c.name === 'qv_s').value;
  const r = await fetch(server.base + '/api/books/' + bookId + '/rec/' + kind, { headers: { ...signedIn(cookie) } });
  return r.status !== 404;
}

test('a formModal form saves a record that its crudSection lists; a refusal stays in the form', async (t) => {
  if (noBooks) return t.skip(noBooks);
  if (!(await hasKind('member'))) {
    t.skip('the server has no "member" record kind yet (it comes with the tax module)');
    return;
  }
  await page.evaluate(async () => {
    const { crudSection } = await import('/core/crud.js');
    const view = document.getElementById('view');
    view.innerHTML = '<div id="members"></div>';
    await crudSection(document.getElementById('members'), {
      kind: 'member',
      title: ['家庭成员', 'Household'],
      fields: [
        { k: 'name', label: ['姓名', 'Name'], req: true },
        { k: 'rel', label: ['关系', 'Relation'], type: 'select', options: [['self', '本人', 'Self'], ['spouse', '配偶', 'Spouse'], ['child', '子女', 'Child']] },
        { k: 'dob', label: ['出生日期', 'Born'], type: 'date' },
        { k: 'state', label: ['州', 'State'], type: 'state' },
      ],
      columns: [{ label: ['姓名', 'Name'], k: 'name' }, { label: ['关系', 'Relation'], k: 'rel' }],
    });
  });
  await page.waitForSelector('#members .empty:text-is("Nothing yet")');

  await clearToasts(page);
  await page.click('#members button.add');
  await page.fill('.modal input[name=name]', 'Ada <b>Lovelace</b>');
  await page.selectOption('.modal select[name=rel]', 'self');
  await page.fill('.modal input[name=dob]', '1990-12-10');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.toast:text-is("Saved")');
  assert.equal(await page.locator('.modal').count(), 0, 'the dialog closed');
  const cell = page.locator('#members table.list tbody tr td').first();
  assert.equal(await cell.textContent(), 'Ada <b>Lovelace</b>', 'data is shown as text, never markup');

  // A second "self" is refused by the server; the dialog stays with what was typed.
  w.allow(400);
  await page.click('#members button.add');
  await page.fill('.modal input[name=name]', 'Bob');
  await page.selectOption('.modal select[name=rel]', 'self');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('.modal .err:text-is("Only one self and one spouse")');
  assert.equal(await page.inputValue('.modal input[name=name]'), 'Bob');
  await page.selectOption('.modal select[name=rel]', 'child');
  await page.click('.modal button[type=submit]');
  await page.waitForSelector('#members table.list tbody tr:nth-child(2)');

  // Editing sends the stored record back whole; deleting asks first.
  await page.click('#members tbody tr:has-text("Bob")');
  await page.waitForSelector('.modal button.del');
  await clearToasts(page);
  page.once('dialog', (d) => d.accept());
  await page.click('.modal button.del');
  await page.waitForSelector('.toast:text-is("Deleted")');
  await page.waitForFunction(() => document.querySelectorAll('#members tbody tr').length === 1);
});

test('readForm reads each field type and keeps the keys no field names', async () => {
  const r = await page.evaluate(async () => {
    const { readForm, fieldHtml } = await import('/core/crud.js');
    const fields = [
      { k: 'amt', type: 'money' }, { k: 'zero', type: 'money' }, { k: 'pct', type: 'pct' }, { k: 'n', type: 'number' },
      { k: 'flags.hdhp', type: 'check' }, { k: 'k', type: 'select', num: true, options: [['1', 'a', 'a'], ['2', 'b', 'b']] },
    ];
    const form = document.createElement('form');
    form.innerHTML = fields.map((f) => fieldHtml(f, f.k === 'zero' ? '0.00' : undefined)).join('');
    const shownZero = form.querySelector('[name=zero]').value;
    form.querySelector('[name=amt]').value = ' $1,234.50 ';
    form.querySelector('[name=pct]').value = '7.5%';
    form.querySelector('[name=n]').value = '';
    form.querySelector('[name="flags.hdhp"]').checked = true;
    form.querySelector('[name=k]').value = '2';
    return { shownZero, out: readForm(form, fields, { id: 'x1', keep: { a: 1 }, flags: { other: true } }) };
  });
  assert.equal(r.shownZero, '');
  assert.deepEqual(r.out, { id: 'x1', keep: { a: 1 }, flags: { other: true, hdhp: true }, amt: '1234.50', zero: '0', pct: 7.5, n: 0, k: 2 });
});

test('rec calls drop empty query values and write new records under "new"', async (t) => {
  if (noBooks) return t.skip(noBooks);
  const urls = [];
  const seen = (req) => { if (req.url().includes('/api/books/')) urls.push(req.method() + ' ' + new URL(req.url()).pathname + new URL(req.url()).search); };
  page.on('request', seen);
  w.allow(404, 400);
  await page.evaluate(async () => {
    const { rec } = await import('/core/crud.js');
    await rec.calc('nothing_here', { a: '', b: null, c: 0 }).catch(() => {});
    await rec.put('nothing_here', null, {}).catch(() => {});
    await rec.put('nothing_here', '', {}).catch(() => {});
  });
  page.off('request', seen);
  assert.deepEqual(urls, [
    `GET /api/books/${bookId}/calc/nothing_here?c=0`,
    `PUT /api/books/${bookId}/rec/nothing_here/new`,
    `PUT /api/books/${bookId}/rec/nothing_here/new`,
  ]);
});

test('an upload of an unsupported type shows the unsupported-type message', async (t) => {
  if (noBooks) return t.skip(noBooks);
  const probe = await page.evaluate(async (id) => (await fetch('/api/books/' + id + '/blobs', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'X-Qv': '1', 'X-Mime': 'text/plain', 'X-Qv-Secret': localStorage.getItem('qv_secret') || '' }, body: 'hello',
  })).status, bookId);
  if (probe === 404 || probe === 405) {
    t.skip('the server has no attachment upload route yet');
    return;
  }
  w.allow(400);
  const msgs = await page.evaluate(async () => {
    const { uploadBlob } = await import('/core/crud.js');
    const { showErr } = await import('/core/util.js');
    const out = [];
    for (const f of [new File(['<html></html>'], 'a.html', { type: 'text/html' }), new File([], 'empty.txt', { type: 'text/plain' })]) {
      try {
        await uploadBlob(f);
        out.push('uploaded');
      } catch (e) {
        out.push(e.message);
      }
    }
    const ok = await uploadBlob(new File(['plain words'], 'a.txt', { type: 'text/plain' }));
    document.getElementById('view').innerHTML = '<form id="up"><div class="err" hidden></div></form>';
    showErr(document.getElementById('up'), new Error(out[0]));
    return { out, ok };
  });
  assert.deepEqual(msgs.out, ['Unsupported file type', 'Upload failed']);
  assert.match(msgs.ok.blob, /^[0-9a-f]{64}$/);
  assert.equal(msgs.ok.mime, 'text/plain');
  assert.equal(await page.textContent('#up .err'), 'Unsupported file type');
});

test('fields follow their show rule, and a hidden required field does not block saving', async () => {
  await page.evaluate(async () => {
    const { formModal } = await import('/core/crud.js');
    window.__saved = null;
    const many = Array.from({ length: 13 }, (_, i) => ['s' + i, '州' + i, 'State ' + i]);
    formModal('Show', [
      { k: 'biz', label: 'Business', type: 'check' },
      { k: 'ein', label: 'EIN', req: true, show: (r) => r.biz },
      { k: 'kind', label: 'Kind', type: 'select', req: true, options: many, show: (r) => r.biz },
    ], { keep: 1 }, async (v) => { window.__saved = v; });
  });
  await page.waitForSelector('.modal .ss input', { state: 'attached' });
  assert.equal(await page.isHidden('.modal [data-k=ein]'), true);
  await page.click('.modal button[type=submit]');
  await page.waitForFunction(() => window.__saved !== null);
  assert.deepEqual(await page.evaluate(() => window.__saved), { keep: 1, biz: false, ein: '', kind: 's0' });

  await page.evaluate(async () => {
    const { formModal } = await import('/core/crud.js');
    window.__saved = null;
    formModal('Show', [
      { k: 'biz', label: 'Business', type: 'check' },
      { k: 'ein', label: 'EIN', req: true, show: (r) => r.biz },
    ], {}, async (v) => { window.__saved = v; });
  });
  await page.check('.modal input[name=biz]');
  assert.equal(await page.isVisible('.modal input[name=ein]'), true);
  await page.click('.modal button[type=submit]');
  assert.equal(await page.$eval('.modal input[name=ein]', (i) => i.validity.valueMissing), true);
  assert.equal(await page.evaluate(() => window.__saved), null);
  await page.fill('.modal input[name=ein]', '12-3456789');
  await page.click('.modal button[type=submit]');
  await page.waitForFunction(() => window.__saved !== null);
  assert.equal(await page.evaluate(() => window.__saved.ein), '12-3456789');
});

test('a long drop-down list becomes a search box that filters, chooses and guards required', async () => {
  await page.evaluate(async () => {
    const { formModal } = await import('/core/crud.js');
    window.__saved = null;
    const opts = [];
    for (let i = 0; i < 14; i++) opts.push(['v' + i, '选项' + i, 'Option ' + i + (i === 7 ? ' lucky' : '')]);
    formModal('Pick', [
      { k: 'pick', label: 'Pick', type: 'select', req: true, options: [['', '—', '—'], ...opts] },
      { k: 'short', label: 'Short', type: 'select', options: opts.slice(0, 11) },
    ], {}, async (v) => { window.__saved = v; });
  });
  await page.waitForSelector('.modal .ss input[role=combobox]');
  assert.equal(await page.locator('.modal .ss').count(), 1, 'only the list of 12 or more options');
  assert.equal(await page.getAttribute('.modal .ss input', 'aria-label'), 'Pick');

  // Submitting without a choice is stopped with the list's own message.
  await page.fill('.modal .ss input', 'zzz');
  await page.waitForSelector('.ss-list .none:text-is("No match")');
  await page.click('.modal button[type=submit]');
  assert.equal(await page.evaluate(() => window.__saved), null);
  assert.equal(await page.$eval('.modal .ss input', (i) => i.validationMessage), 'Please choose');

  await page.fill('.modal .ss input', 'option lucky');
  assert.equal(await page.locator('.ss-list .opt').count(), 1);
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('.modal select[name=pick]', (s) => s.value), 'v7');
  assert.equal(await page.inputValue('.modal .ss input'), 'Option 7 lucky');

  // Page code that sets the value moves the shown text too.
  await page.$eval('.modal select[name=pick]', (s) => { s.value = 'v3'; });
  await page.click('.modal h3');
  await page.waitForFunction(() => document.querySelector('.modal .ss input').value === 'Option 3');
  await page.click('.modal button[type=submit]');
  await page.waitForFunction(() => window.__saved !== null);
  assert.equal(await page.evaluate(() => window.__saved.pick), 'v3');
});

test('Tab leaves a search box for the next field, and the focus stays there when the list closes', async () => {
  await page.evaluate(async () => {
    const { formModal } = await import('/core/crud.js');
    const opts = [];
    for (let i = 0; i < 14; i++) opts.push(['v' + i, '选项' + i, 'Option ' + i]);
    formModal('Tab', [
      { k: 'first', label: 'First' },
      { k: 'pick', label: 'Pick', type: 'select', options: opts },
      { k: 'after', label: 'After' },
    ], {}, async () => {});
  });
  await focusOn(page, '.modal input[name=first]');
  // Reached by Tab, the search box opens its list.
  await page.keyboard.press('Tab');
  await focusOn(page, '.modal .ss input');
  await page.waitForSelector('.modal .ss-list', { state: 'visible' });
  // The next Tab goes to the next field, not into the list, which closes a moment later.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'after');
  await page.waitForSelector('.modal .ss-list', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.name), 'after', 'the focus stays in the form');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
});

test('no console error and no policy violation with forms and lists', () => {
  assert.deepEqual(w.problems, []);
});
