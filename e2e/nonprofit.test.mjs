// What the book pages rely on of the nonprofit records: funds are the line classes of a nonprofit
// entry (shown as text), and a fund a line still names cannot be deleted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, drawn, load } from './lib/harness.mjs';

const EVIL = '<b>x</b>';

let app;
let server;
let page;
let w;
let call;

async function send(method, path, body) {
  const { status, data } = await app.send(method, path, body);
  return [status, data];
}

before(async () => {
  app = await startApp();
  ({ server, page, w, call } = app);
  await drawn(page, () => page.goto(server.base + '/#/home'));
});

after(() => app?.stop());

test('a nonprofit entry offers the funds as line classes; a fund in use cannot be deleted', async () => {
  const id = (await call('POST', '/api/books', { name: 'Food bank', type: 'nonprofit', country: 'US' })).id;
  const p = (path) => '/api/books/' + id + path;
  // 4020, 4030, 5810, 5410, 1300 Donated securities and the grants paid 5310, 5320 and 5330.
  assert.deepEqual(await call('POST', p('/act/np_setup'), {}), { added: 8 });
  await call('PUT', p('/rec/fund/roof'), { name: EVIL, restricted: true });
  const accounts = (await call('GET', '/api/books/' + id)).accounts;
  const asset = accounts.find((a) => a.type === 'asset').id;
  const income = accounts.find((a) => a.type === 'income').id;
  await call('POST', p('/entries'), { date: '2026-03-01', lines: [{ account: asset, debit: '50.00' },
    { account: income, credit: '50.00', class: 'roof' }] });

  const [status, body] = await send('DELETE', p('/rec/fund/roof'));
  assert.deepEqual([status, body.error], [400, 'err.in_use']);

  let alerted = false;
  page.once('dialog', (d) => { alerted = true; d.dismiss(); });
  await load(page, server.base, '#/home', { book: id });
  await w.idle();
  await page.click('#newEntry');
  await page.waitForSelector('.modal select[name=cls]', { state: 'attached' });
  await w.idle();
  assert.deepEqual(await page.$eval('.modal select[name=cls]', (s) => [...s.options].map((o) => [o.value, o.textContent])),
    [['', '—'], ['roof', EVIL]]);
  assert.equal(await page.locator('.modal b:text-is("x")').count(), 0);
  await page.keyboard.press('Escape');
  assert.equal(alerted, false);
});
