// The client's texts in the words and characters of each place: every Chinese text of the client's
// files (pages, message table), the charts and the modules' result texts, as zh-Hans shows it (the
// source) and as zh-Hant shows it (through the s2t tables). No Simplified-only character in
// Traditional Chinese, no Traditional-only one in Simplified Chinese, and none of the mainland's
// words that Taiwan writes otherwise. The texts are read from the files, so a text added later is
// checked too. No browser: the files and the tables are enough.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { textsByFile } from '../tools/zh-texts.mjs';
import { s2t } from '../cmd/qvdesk-local/static/core/s2t.js';

// The characters only one script writes (generated with OpenCC by tools/gen-zh-hant.mjs).
const SCRIPTS = JSON.parse(readFileSync(new URL('../tools/zh-script.json', import.meta.url), 'utf8'));
const SIMPLIFIED = new Set(Array.from(SCRIPTS.simplified));
const TRADITIONAL = new Set(Array.from(SCRIPTS.traditional));

const FILES = textsByFile();

// Words in which Taiwan writes a character that is otherwise the mainland's: 台 always, 里 for a
// distance and in the names of states, 托 in 托兒 (child care) and 馬尼托巴 (Manitoba), 佣 in
// 佣金 (commission).
const TAIWAN_KEEPS = ['台', '里程', '英里', '公里', '佛羅里達', '馬里蘭', '密蘇里', '托兒', '馬尼托巴', '佣金'];

// The mainland's words and what Taiwan writes for them.
const MAINLAND_WORDS = [
  ['文件夾', '資料夾'], ['文檔', '文件'], ['字符', '字元'], ['創建', '建立'], ['新建', '新增'], ['密鑰', '金鑰'],
  ['U 盤', '隨身碟'], ['硬盤', '硬碟'], ['紅字發票', '折讓'], ['通脹', '通膨'], ['導進來', '匯入'], ['醫保', '健保'],
  ['二維碼', '二維條碼'], ['軟件', '軟體'], ['程序', '程式'], ['設置', '設定'], ['打印', '列印'], ['信息', '資訊'],
  ['數據', '資料'], ['網絡', '網路'], ['默認', '預設'], ['登錄', '登入'], ['搜索', '搜尋'], ['加載', '載入'],
  ['視頻', '影片'], ['屏幕', '螢幕'], ['鼠標', '滑鼠'], ['內存', '記憶體'], ['磁盤', '磁碟'], ['導出', '匯出'],
  ['導入', '匯入'], ['模板', '範本'], ['運行', '執行'], ['刷新', '重新整理'], ['窗口', '視窗'], ['用戶', '使用者'],
  ['不支持', '不支援'], ['賬', '帳'],
];

// 文件 is a document in Taiwan (報稅文件, 文件庫, and the mainland's 文档); a computer's file is 檔案.
// The words in which a text means a document:
const DOCUMENT_WORDS = ['報稅文件', '房產文件', '法律文件', '成立文件', '保險文件', '信託文件', '類文件', '文件包',
  '文件庫', '票據 / 文件', '票據和文件', '有哪些文件'];

// Texts that are not Simplified Chinese on purpose: the name of Traditional Chinese in the language
// choice; the patterns and words that read Traditional statements, invoices, receipts and account
// names; the Traditional names of the starter folders of a book kept in Traditional Chinese.
const WORD = /^\p{Script=Han}+$/u;
const TRADITIONAL_ON_PURPOSE = [
  (file, t) => t === '繁體中文',
  (file, t) => /^internal\/modules\/(bank|scan)\//.test(file) && /[|\\()]/.test(t),
  (file, t) => /^internal\/modules\/bank\/(parse|sheetmap)\.cpp$/.test(file) && WORD.test(t),
  (file, t) => file === 'internal/modules/biz/nec1099.cpp' && WORD.test(t),
  (file, t) => file === 'internal/modules/docs/docs.h' && WORD.test(t),
];

const without = (text, words) => words.reduce((s, w) => s.split(w).join(''), text);

// Each text that breaks a rule, with its file, once.
function offenders(rule) {
  const out = [];
  for (const { file, texts } of FILES) {
    for (const t of new Set(texts)) {
      const why = rule(file, t);
      if (why) out.push(file + ': ' + why);
    }
  }
  return out;
}

test('Traditional Chinese shows no character only Simplified Chinese writes', () => {
  const bad = offenders((file, t) => {
    const hant = s2t(t);
    const left = Array.from(without(hant, TAIWAN_KEEPS)).filter((c) => SIMPLIFIED.has(c));
    return left.length ? [...new Set(left)].join('') + ' in ' + hant : '';
  });
  assert.deepEqual(bad, []);
});

test('Simplified Chinese shows no character only Traditional Chinese writes', () => {
  const bad = offenders((file, t) => {
    if (TRADITIONAL_ON_PURPOSE.some((f) => f(file, t))) return '';
    const left = Array.from(t).filter((c) => TRADITIONAL.has(c));
    return left.length ? [...new Set(left)].join('') + ' in ' + t : '';
  });
  assert.deepEqual(bad, []);
});

test('Traditional Chinese uses Taiwan\'s words: 裡, 檔案, 資料夾, 字元, 建立, 金鑰, 隨身碟, 折讓, 通膨, 匯入, 健保', () => {
  const bad = offenders((file, t) => {
    const hant = s2t(t);
    const words = MAINLAND_WORDS.filter(([w]) => hant.includes(w)).map(([w, tw]) => w + ' → ' + tw);
    // 里 only in a distance or a name; 文件 only for a document.
    if (without(hant, TAIWAN_KEEPS).includes('里')) words.push('里 → 裡');
    if (without(s2t(t.split('文档').join('')), DOCUMENT_WORDS).includes('文件')) words.push('文件 → 檔案');
    return words.length ? words.join(', ') + ' in ' + hant : '';
  });
  assert.deepEqual(bad, []);
});

test('the tables turn the mainland\'s words into Taiwan\'s and keep the words Taiwan writes alike', () => {
  const cases = [
    ['资料目录里', '資料目錄裡'], ['在计划里填', '在計畫裡填'], ['搬家里程', '搬家里程'], ['每英里', '每英里'], ['佛罗里达州', '佛羅里達州'],
    ['选择文件', '選擇檔案'], ['新建文件夹', '新增資料夾'], ['文件夹里还有 1 个文件', '資料夾裡還有 1 個檔案'], ['个人文档', '個人文件'], ['报税文件', '報稅文件'],
    ['至少 10 个字符', '至少 10 個字元'], ['创建', '建立'], ['密钥备份', '金鑰備份'], ['复制到 U 盘或另一块硬盘', '複製到隨身碟或另一顆硬碟'],
    ['退款 / 红字发票', '退款 / 折讓'], ['通胀 %', '通膨 %'], ['把对账单导进来', '把對帳單匯入'], ['儿童医保', '兒童健保'],
    ['托儿费', '托兒費'], ['佣金', '佣金'], ['台湾', '台灣'],
  ];
  assert.deepEqual(cases.map(([zh]) => s2t(zh)), cases.map(([, hant]) => hant));
});
