// The book pages at a phone's width (390 px) and a desktop's (1280 px), in each language: pages,
// cards, the top bar and dialogs stay inside the window, wide tables scroll inside their card,
// long words wrap while dates and amounts stay whole; a page drawing that finishes after the user
// has moved on is dropped; the chart's labels say the value of their line; bilingual texts keep
// both halves whole; a book's name and a search box's hint show whole; times follow the app's
// language. Screenshots of the dashboard, the entries
// page and the transaction dialog at 390 px are kept under e2e/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, clearToasts, drawn, visit, load, shownHash } from './lib/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
const Y = new Date().getFullYear();
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 860 };
// A pasted address: one long word without a space.
const ADDRESS = 'Unit12-1600AmphitheatreParkway,MountainView,California94043,UnitedStatesOfAmerica,' +
  'DeliverToTheBackDoorNextToTheLoadingDockAndRingTheBellTwice';

let app;
let server;
let page;
let w;
let call;
let book;
const ids = {};

const post = (date, payee, memo, lines) => call('POST', '/api/books/' + book + '/entries', {
  date, payee, memo, lines: lines.map(([code, side, amount]) => ({ account: ids[code], [side]: amount })),
});
// The language is the server's setting; the page takes it up when it loads again.
async function setLang(lang) {
  await call('PUT', '/api/settings', { lang });
  // The page is drawn in it (the first drawing of the reloaded shell is shown).
  await drawn(page, () => page.reload());
  assert.equal(await page.$eval('#langSel', (s) => s.value), lang);
}

before(async () => {
  app = await startApp({ lang: 'zh-Hans' });
  ({ server, page, w, call } = app);
  book = await app.makeBook('我家的账', 'personal');
  for (const a of (await call('GET', '/api/books/' + book)).accounts) ids[a.code] = a.id;
  await post(Y + '-01-05', 'Employer', '', [['1000', 'debit', '2500.00'], ['4100', 'credit', '2500.00']]);
  await post(Y + '-02-03', 'Post office', ADDRESS, [['6100', 'debit', '120.00'], ['1000', 'credit', '120.00']]);
  // One payment split over savings and shopping: two paying accounts and a category.
  await post(Y + '-02-04', 'Move', '', [['1010', 'debit', '50.00'], ['6800', 'debit', '30.00'], ['1000', 'credit', '80.00']]);
  // The largest month is 3,000.00: the scale top is 5,000 with lines at 1,250, 2,500 and 3,750.
  await post(Y + '-03-10', 'Furniture', '', [['6800', 'debit', '3000.00'], ['2000', 'credit', '3000.00']]);
  // Module calculations and record kinds of subsystems not present yet answer 404; the pages treat
  // them as none.
  w.allowUrl(/\/api\/books\/[0-9a-f]+\/(calc|rec)\/[a-z_]+(\?.*)?$/);
  await page.setViewportSize(DESKTOP);
  await drawn(page, () => page.goto(server.base + '/#/overview'));
  await page.waitForSelector('#view svg.barchart');
});

after(() => app?.stop());

// Draws a page by its address and waits until it shows (the side menu marks it, its heading is up).
async function open(hash, ready = '#view h2') {
  await visit(page, server.base + '/' + hash);
  assert.equal(await page.getAttribute('#sideNav a.on', 'data-page'), hash.slice(2).split(/[/?]/)[0]);
  await page.waitForSelector(ready);
}

// What sticks out of the window: the page as a whole, and each card, bar, toolbar item, field and
// button outside scrolling tables. Tables may be wider than their card, but only inside it.
function overflow() {
  return page.evaluate(() => {
    const W = document.documentElement.clientWidth;
    const out = [];
    if (document.documentElement.scrollWidth > W) out.push('page ' + document.documentElement.scrollWidth + ' > ' + W);
    const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '') +
      (el.textContent ? ' "' + el.textContent.trim().slice(0, 24) + '"' : '');
    const sel = 'header.top, header.top > *, #sideNav, #view > *, #view .card, #view .kpi, #view .toolbar > *, ' +
      '#view form > *, #view .btn, #view input:not([type=hidden]), #view select:not([hidden])';
    for (const el of document.querySelectorAll(sel)) {
      if (el.closest('table.list') || !el.getClientRects().length) continue;
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.right > W + 0.5) out.push(name(el) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
    }
    for (const t of document.querySelectorAll('#view table.list')) {
      const box = t.closest('.card') || t.parentElement;
      const r = t.getBoundingClientRect();
      const c = box.getBoundingClientRect();
      if (r.right > c.right + 0.5 || r.left < c.left - 0.5) out.push('table.' + t.className + ' leaves its card');
    }
    return out;
  });
}

// What sticks out of the open dialog.
function dialogOverflow() {
  return page.evaluate(() => {
    const m = document.querySelector('.modal').getBoundingClientRect();
    const out = [];
    if (m.left < 0 || m.right > document.documentElement.clientWidth) out.push('dialog ' + m.left + '..' + m.right);
    for (const el of document.querySelectorAll('.modal input:not([type=hidden]), .modal select, .modal textarea, .modal .btn, .modal .tabs')) {
      if (!el.getClientRects().length || el.closest('table.list')) continue;
      const r = el.getBoundingClientRect();
      if (r.left < m.left - 0.5 || r.right > m.right + 0.5) {
        out.push((el.name || el.textContent.trim().slice(0, 30)) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
      }
    }
    return out;
  });
}

async function shot(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await clearToasts(page);
  await page.screenshot({ path: join(ARTIFACTS, name), fullPage: true });
}

const PAGES = [
  { hash: '#/overview', ready: '#view svg.barchart', shot: 'dashboard-390.png' },
  { hash: '#/entries', ready: '#view table.entries', shot: 'entries-390.png' },
  { hash: '#/accounts', ready: '#view table.accts' },
  { hash: '#/reports/trial', ready: '#view table.trial' },
  { hash: '#/log', ready: '#view table.log' },
  { hash: '#/home', ready: '#view .bookcard' },
  { hash: '#/settings', ready: '#view form.idle' },
];

test('at 390 px every page, its cards and the top bar stay within the window', async () => {
  for (const lang of ['zh-Hans', 'zh-Hant', 'bi']) {
    await setLang(lang);
    await page.setViewportSize(PHONE);
    for (const p of PAGES) {
      await open(p.hash, p.ready);
      assert.deepEqual(await overflow(), [], lang + ' ' + p.hash);
      if (lang === 'zh-Hans' && p.shot) await shot(p.shot);
    }
    // The export button of the entries page is on screen, not past the top bar's band.
    await open('#/entries', '#view .export');
    const [exp, band] = await page.evaluate(() => [document.querySelector('#view .export').getBoundingClientRect().right,
      document.querySelector('header.top').getBoundingClientRect().right]);
    assert.ok(exp <= PHONE.width && band === PHONE.width, lang + ': export at ' + exp + ', band to ' + band);
  }
  await page.setViewportSize(DESKTOP);
});

test('a long memo without spaces wraps inside the entries table; dates and amounts stay on one line', async () => {
  await setLang('en');
  for (const size of [DESKTOP, PHONE]) {
    await page.setViewportSize(size);
    await open('#/entries', '#view table.entries');
    const r = await page.evaluate(() => {
      const table = document.querySelector('#view table.entries');
      const card = table.closest('.card');
      const row = [...table.querySelectorAll('tbody tr')].find((tr) => tr.textContent.includes('Post office'));
      // One line: every piece of the cell's text sits on the same line box.
      const lines = (el) => new Set([...(() => { const g = document.createRange(); g.selectNodeContents(el); return g.getClientRects(); })()]
        .map((x) => Math.round(x.top))).size;
      return {
        wide: table.scrollWidth, room: card.clientWidth,
        date: lines(row.cells[0]), amount: lines(row.cells[5]),
        amountText: row.cells[5].textContent, memo: row.cells[1].getBoundingClientRect().height > 60,
      };
    });
    if (size === DESKTOP) assert.ok(r.wide <= r.room, 'the table fits its card: ' + r.wide + ' > ' + r.room);
    assert.equal(r.amountText, '−$120.00');
    assert.deepEqual([r.date, r.amount, r.memo], [1, 1, true], size.width + ' px');
  }
  await page.setViewportSize(DESKTOP);
});

test('the transaction dialog keeps its fields and buttons inside, at 390 px and in both languages at 1280 px', async () => {
  const cases = [
    { lang: 'zh-Hans', size: PHONE, shot: 'dialog-390.png' },
    { lang: 'bi', size: PHONE },
    { lang: 'zh-Hant', size: PHONE },
    { lang: 'bi', size: DESKTOP },
    { lang: 'en', size: PHONE },
  ];
  for (const c of cases) {
    await setLang(c.lang);
    await page.setViewportSize(c.size);
    await open('#/entries', '#view .add');
    await page.click('#newEntry');
    await page.waitForSelector('.modal form.simple button[value=save]');
    assert.deepEqual(await dialogOverflow(), [], c.lang + ' ' + c.size.width + ' simple form');
    if (c.shot) {
      mkdirSync(ARTIFACTS, { recursive: true });
      await clearToasts(page);
      await page.screenshot({ path: join(ARTIFACTS, c.shot) });
    }
    await page.click('.modal .etabs [data-tab=journal]');
    await page.waitForSelector('.modal form.jform');
    assert.deepEqual(await dialogOverflow(), [], c.lang + ' ' + c.size.width + ' journal');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  }
  await page.setViewportSize(DESKTOP);
});

test('a page drawing that finishes after the user moved on does not replace the page shown', async () => {
  await setLang('en');
  // The accounts page waits for the trial balance; the answer is held until the entries page is up.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(/\/reports\/trial$/, async (route) => {
    await held;
    await route.continue();
  });
  await visit(page, server.base + '/#/home');
  await page.waitForSelector('#view .bookcard');
  const asked = page.waitForRequest(/\/reports\/trial$/);
  await page.click('#sideNav a[data-page=accounts]');
  await asked;
  await drawn(page, () => page.click('#sideNav a[data-page=entries]'));
  await page.waitForSelector('#view table.entries');
  release();
  // The late answer has been read and the accounts drawing has run to its end once every request
  // is answered and two frames have passed with nothing new asked.
  await w.idle();
  await page.unroute(/\/reports\/trial$/);
  assert.equal(await page.locator('#view table.entries').isVisible(), true);
  assert.equal(await page.locator('table.accts').count(), 0, 'no accounts table anywhere on the page');
  assert.equal(await shownHash(page), '#/entries');
  assert.equal(await page.getAttribute('#sideNav a[aria-current=page]', 'data-page'), 'entries');
});

test('an address chosen while the shell still loads the books is drawn once they are loaded', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(/\/api\/books$/, async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(server.base + '/#/entries');
  const asked = page.waitForRequest(/\/api\/books$/);
  await page.reload();
  await asked;
  await page.evaluate(() => { location.hash = '#/log'; });
  release();
  await page.waitForSelector('#view table.log');
  await page.unroute(/\/api\/books$/);
  assert.equal(await shownHash(page), '#/log', 'not sent home for want of an open book');
});

test('chart labels say the value of their line, an empty year has no axis numbers, titles fit, and halves carry their language', async () => {
  await setLang('en');
  await open('#/overview?year=' + Y, '#view svg.barchart');
  const labels = () => page.$$eval('#view svg.barchart text.ylab', (ts) => ts.map((t) => t.textContent));
  assert.deepEqual(await labels(), ['0', '1.25K', '2.5K', '3.75K', '5K']);
  await open('#/overview?year=' + (Y - 3), '#view svg.barchart');
  assert.deepEqual(await labels(), []);
  for (const lang of ['bi', 'zh-Hant', 'en']) {
    await setLang(lang);
    await open('#/overview?year=' + Y, '#view svg.barchart');
    // Where each title shows, in the chart's own units (the value title is turned on its side).
    const boxes = await page.$$eval('#view svg.barchart text.axtitle', (ts) => ts.map((t) => {
      const s = t.ownerSVGElement.getBoundingClientRect();
      const k = 620 / s.width;
      const b = t.getBoundingClientRect();
      return { text: t.textContent, x: (b.left - s.left) * k, right: (b.right - s.left) * k, y: (b.top - s.top) * k, bottom: (b.bottom - s.top) * k };
    }));
    assert.equal(boxes.length, 2);
    for (const b of boxes) {
      assert.ok(b.x >= -0.5 && b.right <= 620.5 && b.y >= -0.5 && b.bottom <= 230.5,
        lang + ': "' + b.text + '" spans ' + [b.x, b.right, b.y, b.bottom].map(Math.round).join(', '));
    }
    // The chart's texts (its title, the axes' titles, each month's hover text) mark their English
    // halves as the page's texts do, and read as before.
    const texts = await page.$$eval('#view svg.barchart > title, #view svg.barchart text.axtitle, #view svg.barchart g.col > title',
      (els) => els.map((el) => ({ text: el.textContent, en: [...el.querySelectorAll('[lang="en"]')].map((x) => x.textContent) })));
    assert.equal(texts.length, 15);
    if (lang === 'bi') {
      assert.deepEqual(texts.slice(0, 3), [
        { text: '每月收支 / Income and expenses by month', en: ['Income and expenses by month'] },
        { text: '金额（USD） / Amount (USD)', en: ['Amount (USD)'] },
        { text: '月份Month', en: ['Month'] },
      ]);
      texts.slice(3).forEach((t, i) => {
        assert.match(t.text, new RegExp('^' + (i + 1) + ' 月 / Month ' + (i + 1) + '\\n收入 / Income \\$[\\d,.]+\\n支出 / Expenses \\$[\\d,.]+$'));
        assert.deepEqual(t.en.map((e) => e.replace(/ \$.*/, '')), ['Month ' + (i + 1), 'Income', 'Expenses']);
      });
    } else {
      assert.deepEqual(texts.filter((t) => t.en.length), [], lang);
    }
  }
});

test('bilingual lists keep their separator whole and their counts in both halves', async () => {
  await setLang('bi');
  await open('#/entries', '#view table.entries');
  const r = await page.evaluate(() => {
    const row = [...document.querySelectorAll('#view table.entries tbody tr')].find((tr) => tr.textContent.includes('Move'));
    return { paying: row.cells[3].textContent, missing: document.querySelector('#view .missing-line').textContent,
      foot: document.querySelector('#view table.entries tfoot td').textContent };
  });
  assert.equal(r.paying, '1010 储蓄账户 / Savings; 1000 支票账户 / Checking');
  assert.match(r.missing, /^(\d+) 笔支出还没有票据.* \/ \1 expenses have no receipt/);
  assert.match(r.foot, /^(\d+) 笔 \/ \1 rows/);
  await setLang('zh-Hans');
  await open('#/entries', '#view table.entries');
  assert.equal(await page.textContent('#view table.entries tbody tr:has-text("Move") td:nth-child(4)'), '1010 储蓄账户、1000 支票账户');
});

test('log times follow the app language, not the browser; accounts on no tax line show no code', async () => {
  for (const [lang, locale] of [['zh-Hans', 'zh-CN'], ['en', 'en-US'], ['zh-Hant', 'zh-TW']]) {
    await setLang(lang);
    await open('#/log', '#view table.log');
    const at = (await call('GET', '/api/books/' + book + '/log?limit=1')).items[0].at;
    const want = await page.evaluate(([t, l]) => new Date(t).toLocaleString(l), [at, locale]);
    assert.equal(await page.textContent('#view table.log tbody tr >> nth=0 >> td >> nth=0'), want, lang);
  }
  await open('#/accounts', '#view table.accts');
  const row = await page.$$eval('#view tr.acct', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim()))
    .find((c) => c[0] === '6100'));
  assert.equal(row[2], '', 'no "NONE" in the tax-line column');
});

test('muted text keeps a contrast of 4.5:1 on the grey page and on cards', async () => {
  const ratios = await page.evaluate(() => {
    const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
    const lum = (c) => {
      const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const muted = getComputedStyle(document.querySelector('.muted')).color;
    return [ratio(muted, getComputedStyle(document.body).backgroundColor),
      ratio(muted, getComputedStyle(document.querySelector('.card')).backgroundColor)];
  });
  for (const r of ratios) assert.ok(r >= 4.5, 'contrast ' + r.toFixed(2));
});

// How wide a control's text is and how much room the control gives it, in CSS pixels (a list's
// arrow takes 20 of its own).
function room(sel, which) {
  return page.$eval(sel, (el, w) => {
    const cs = getComputedStyle(el);
    const g = document.createElement('canvas').getContext('2d');
    g.font = cs.font;
    const text = w === 'placeholder' ? el.placeholder : el.selectedOptions[0].text;
    const inner = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - (w === 'placeholder' ? 0 : 20);
    return { text, need: Math.ceil(g.measureText(text).width), room: Math.floor(inner) };
  }, which);
}

test('at 390 px the book picker shows a book’s whole name; in both languages the account filter’s hint is whole', async () => {
  await setLang('en');
  await page.setViewportSize(PHONE);
  const shop = await app.makeBook('Lee Design Studio', 'sole_prop');
  await load(page, server.base, '#/overview', { book: shop });
  const pick = await room('#bookSel');
  assert.equal(pick.text, 'Lee Design Studio');
  assert.ok(pick.need <= pick.room, JSON.stringify(pick));
  assert.deepEqual(await overflow(), []);

  await page.setViewportSize(DESKTOP);
  await setLang('bi');
  await open('#/entries', '#view form.efilter .ss input');
  const hint = await room('#view form.efilter .ss input', 'placeholder');
  assert.equal(hint.text, '搜索 / Search');
  assert.ok(hint.need <= hint.room, JSON.stringify(hint));
  await setLang('zh-Hans');
  await load(page, server.base, '#/overview', { book });
});

test('at 390 px in both languages the tax package and the tax documents keep their buttons and columns whole', async () => {
  // The year the tax pages open on.
  const now = new Date();
  const year = now.getMonth() >= 9 ? now.getFullYear() : now.getFullYear() - 1;
  await call('PUT', '/api/books/' + book + '/rec/taxdoc/new', {
    year, form: 'w2', status: 'confirmed', issuer: 'Acme Corporation', person: '', fields: { box1: '50400', box2: '5200' },
  });
  await call('PUT', '/api/books/' + book + '/rec/taxdoc/new', { year, form: '1099-int', status: 'draft', issuer: 'Bank', fields: {} });
  await setLang('bi');
  await page.setViewportSize(PHONE);
  try {
    // Each button and cell ends inside the window; a table needs no sideways scrolling.
    const cut = (sel) => page.$$eval(sel, (els) => els.filter((el) => el.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5)
      .map((el) => el.textContent.trim().slice(0, 40) + ' ' + Math.round(el.getBoundingClientRect().right)));
    await open('#/taxpack', '#view #auditPk');
    assert.deepEqual(await overflow(), [], 'tax package');
    assert.deepEqual(await cut('#view .toolbar .btn'), [], 'tax package buttons');
    await open('#/taxdocs', '#view table.docs tr.click');
    assert.deepEqual(await overflow(), [], 'tax documents');
    assert.deepEqual(await cut('#view .toolbar .btn, #view table.docs td'), [], 'tax documents buttons and cells');
    assert.ok(await page.$eval('#view table.docs', (t) => t.scrollWidth <= t.clientWidth + 0.5), 'the documents table needs no scrolling');
  } finally {
    await page.setViewportSize(DESKTOP);
    await setLang('zh-Hans');
  }
});

test('no console error and no policy violation at any width or language', () => {
  assert.deepEqual(w.problems, []);
});
