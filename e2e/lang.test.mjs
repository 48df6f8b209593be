// Language choice: each of the four languages survives a reload, also on the unlock screen before
// any unlock, and message texts are filled and joined as the language asks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, setupByApi, serves } from './lib/harness.mjs';

let app;
let server;
let browser;
let page;
let w;

before(async () => {
  app = await startApp({ setup: false });
  ({ server, browser, page, w } = app);
});

after(() => app?.stop());

// What the shell shows in each language: the settings link and the message with an argument.
const CASES = [
  { lang: 'en', nav: 'Settings', weak: 'Password too short: at least 10 characters', docLang: 'en' },
  { lang: 'zh-Hans', nav: '设置', weak: '密码太短：至少 10 个字符', docLang: 'zh-Hans' },
  { lang: 'zh-Hant', nav: '設定', weak: '密碼太短：至少 10 個字元', docLang: 'zh-Hant' },
  { lang: 'bi', nav: '设置 / Settings', weak: '密码太短：至少 10 个字符 / Password too short: at least 10 characters', docLang: 'zh-Hans' },
];

function T(key, args) {
  return page.evaluate(async ([k, a]) => (await import('/core/util.js')).T(k, a), [key, args]);
}

test('the language chosen on the unlock screen holds across a reload before any unlock', async () => {
  const { cookie } = await setupByApi(server.base, browser.ctx);
  if (!(await serves(server.base, cookie, 'GET', '/api/books'))) w.allowUrl(/\/api\/books$/);
  await fetch(server.base + '/api/lock', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Qv': '1' }, body: '{}' });
  await page.goto(server.base + '/');
  await page.waitForSelector('input[name=password]');
  await page.selectOption('#langSel', 'en');
  await page.waitForSelector('text=Enter your password to open your books');
  await page.reload();
  await page.waitForSelector('text=Enter your password to open your books');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
});

test('each language survives a reload in the shell and words messages in its script', async () => {
  await setupAgain();
  for (const c of CASES) {
    await page.selectOption('#langSel', c.lang);
    // Both languages side by side mark the English half apart, inside the link's text.
    const navIs = (nav) => page.waitForFunction((t) => document.querySelector('#sideNav a[data-page="settings"]')?.textContent === t, nav);
    await navIs(c.nav);
    await page.reload();
    await navIs(c.nav);
    assert.equal(await page.$eval('#langSel', (s) => s.value), c.lang, c.lang);
    assert.equal(await page.getAttribute('html', 'lang'), c.docLang, c.lang);
    assert.equal(await T('err.weak_password', [10]), c.weak, c.lang);
  }
});

// Unlocks again with the password after the first test locked.
async function setupAgain() {
  await page.fill('input[name=password]', 'correct horse 42');
  await page.click('button[type=submit]');
  await page.waitForSelector('#view');
}

test('message table rules: keys without wording, equal pairs, phrases and filled arguments', async () => {
  const rows = await page.evaluate(async () => {
    const u = await import('/core/util.js');
    const { s2t } = await import('/core/s2t.js');
    const out = {};
    for (const lang of ['zh-Hans', 'zh-Hant', 'en', 'bi']) {
      u.S.lang = lang;
      out[lang] = {
        noEntry: u.T('err.bad_file_type'),
        langEn: u.T('lang_en'),
        tooMany: u.T('err.too_many_attempts', [30]),
        pair: u.L('账本', 'Books'),
        acct: u.acctName({ zh: '支票账户', en: 'Checking' }),
      };
    }
    u.S.lang = 'bi';
    out.s2t = ['复制', '设置', '账后余发', '台湾', '公里', '里面'].map(s2t);
    return out;
  });
  for (const lang of ['zh-Hans', 'zh-Hant', 'en', 'bi']) {
    assert.equal(rows[lang].noEntry, 'err.bad_file_type', lang);
    assert.equal(rows[lang].langEn, 'English', lang);
  }
  assert.equal(rows.en.tooMany, 'Too many attempts. Try again in 30 seconds');
  assert.equal(rows['zh-Hant'].tooMany, '嘗試次數太多，請 30 秒後再試');
  assert.equal(rows['zh-Hant'].pair, '帳本');
  assert.equal(rows.bi.pair, '账本 / Books');
  assert.equal(rows['zh-Hant'].acct, '支票帳戶');
  assert.deepEqual(rows.s2t, ['複製', '設定', '帳後餘發', '台灣', '公里', '裡面']);
});

test('every message key has its wording in both table languages', async () => {
  const bad = await page.evaluate(async () => {
    const { STR } = await import('/core/i18n.js');
    return Object.entries(STR).filter(([, v]) => !Array.isArray(v) || v.length !== 2 || !v[0] || !v[1]).map(([k]) => k);
  });
  assert.deepEqual(bad, []);
});

// A move that does not fit in a migration file says the limit and the other way to move, in
// every language; a damaged file and a wrong migration password each say what they are.
test('the migration messages are worded in every language', async () => {
  const rows = await page.evaluate(async () => {
    const u = await import('/core/util.js');
    const out = {};
    for (const lang of ['zh-Hans', 'zh-Hant', 'en', 'bi']) {
      u.S.lang = lang;
      out[lang] = ['err.migrate_too_large', 'err.migrate_damaged', 'err.migrate_secret', 'err.migrate_no_space',
        'err.migrate_no_memory'].map((k) => u.T(k, [500, 375]));
    }
    u.S.lang = 'en';
    return out;
  });
  const want = {
    'zh-Hans': [['最大 500 MB', '375 MB', '复制到另一台电脑', '数据目录'], ['已损坏或不完整', '重新复制'], ['迁移密码不对', '不是本机版密码'],
      ['磁盘空间不够', '复制到另一台电脑', '数据目录'], ['内存不够', '复制到另一台电脑', '数据目录']],
    'zh-Hant': [['最大 500 MB', '375 MB', '複製到另一台電腦', '資料目錄'], ['已損壞或不完整', '重新複製'], ['遷移密碼不對', '不是本機版密碼'],
      ['磁碟空間不夠', '複製到另一台電腦', '資料目錄'], ['記憶體不夠', '複製到另一台電腦', '資料目錄']],
    en: [['at most 500 MB', '375 MB', 'copy of the data directory', 'stop the program'],
      ['damaged or incomplete', 'Copy it again'], ['Wrong migration password', 'not the local password'],
      ['disk is full', 'copy of the data directory', 'stop the program'],
      ['ran out of memory', 'copy of the data directory', 'stop the program']],
  };
  want.bi = want['zh-Hans'].map((zh, i) => [...zh, ...want.en[i]]);
  for (const [lang, texts] of Object.entries(want)) {
    texts.forEach((parts, i) => {
      for (const part of parts) assert.ok(rows[lang][i].includes(part), `${lang} ${i}: ${part} in ${rows[lang][i]}`);
    });
  }
});

test('amounts follow the language and the book currency', async () => {
  const r = await page.evaluate(async () => {
    const u = await import('/core/util.js');
    u.S.lang = 'en';
    return { usd: u.money(123456, 'USD'), odd: u.money(123456, 'DOLLARS'), neg: u.plain(-5) };
  });
  assert.equal(r.usd, '$1,234.56');
  assert.equal(r.odd, '1234.56');
  assert.equal(r.neg, '-0.05');
});

test('no console error and no policy violation while switching languages', () => {
  assert.deepEqual(w.problems, []);
});
