#!/usr/bin/env node
// Builds the client's Traditional Chinese (Taiwan) tables, cmd/qvdesk-local/static/core/s2t.js, from
// every Chinese text of the client, the default charts of accounts, the module packages (account
// names and result texts they write) and the built-in tax and benefit tables.
//
// Each character's traditional form is OpenCC's s2twp conversion (Debian package "opencc") of the
// character alone, corrected by the reviewed Taiwan choices in REVIEWED below. The phrase table is fixed (PHRASES). After writing the tables the
// script converts every text both ways and writes the differences to tools/zh-hant-review.txt,
// which is read and checked in with the tables.
//
// It also writes tools/zh-script.json, the characters only one script writes, which the test of
// the texts of each language reads.
//
// Usage: node tools/gen-zh-hant.mjs           (needs /usr/bin/opencc; the client never does)
//        node tools/gen-zh-hant.mjs --check   (exit 1 when s2t.js or zh-script.json is not what
//                                              the texts and OpenCC give)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, S2T, HAN, allTexts } from './zh-texts.mjs';

const OUT = S2T;
const REVIEW = join(ROOT, 'tools/zh-hant-review.txt');
const SCRIPTS = join(ROOT, 'tools/zh-script.json');

// Whole-string replacements, applied before and after the character pass.
const PHRASES = [
  ['復制', '複製'], ['复制', '複製'], ['设置', '設定'], ['設置', '設定'], ['软件', '軟體'],
  ['軟件', '軟體'], ['打印', '列印'], ['信息', '資訊'], ['计划', '計畫'], ['默认', '預設'],
  ['数据', '資料'], ['网络', '網路'], ['登录', '登入'], ['保存', '儲存'], ['搜索', '搜尋'],
  ['加载', '載入'], ['邮箱', '電子郵件'], ['这里', '這裡'], ['哪里', '哪裡'], ['里面', '裡面'],
  ['程序', '程式'],
  // Reviewed additions: Taiwan writes these words with other characters than the ones the
  // character pass gives (備注, 注冊, 回復, 復印, 重復, 日志, 託兒).
  ['备注', '備註'], ['注册', '註冊'], ['回复', '回覆'], ['复印', '複印'], ['重复', '重複'], ['日志', '日誌'],
  ['托儿', '托兒'], ['託兒', '托兒'],
  // Taiwan software words: 匯出 / 匯入 (export / import), 新增 (add), 嚮導 (wizard), and 裡 for
  // "in" after a noun (在日誌裡, 在「待處理」裡).
  ['导出', '匯出'], ['导入', '匯入'], ['添加', '新增'], ['向导', '嚮導'], ['日誌里', '日誌裡'], ['」里', '」裡'],
  // 併 for "merge" (合併計稅, 併入綜合所得), where the character pass gives 並 ("and"); 裡 after
  // the nouns of the tax pages' texts (在報稅軟體裡, 預扣稅裡, 在 App 裡).
  // 並 where 并 means "and" before 入账 (計算並入帳, "compute and post"), and 裡 in 帳本裡; both
  // come before the 併入 rule.
  ['并入账', '並入帳'], ['账本里', '帳本裡'],
  ['合并', '合併'], ['并入', '併入'], ['軟體里', '軟體裡'], ['稅里', '稅裡'], ['App 里', 'App 裡'],
  ['）里', '）裡'], ['所得里', '所得裡'],
  // 裡 after the household of the refund estimate's state note (家庭成員裡).
  ['成員里', '成員裡'],
  // Built into the program is 內建 in Taiwan; a note that names something is 註明.
  ['内置', '內建'], ['注明', '註明'],
  // The business texts: 佣金 (commission, not 傭), 美髮 (hair), 回覆裡, and Taiwan's words for
  // video, storage and photo album.
  ['傭金', '佣金'], ['美发', '美髮'], ['回覆里', '回覆裡'], ['视频', '影片'], ['存储', '儲存'], ['相册', '相簿'],
  // The tax and benefit tables: 家裡 ("at home"; 搬家里程, moving mileage, keeps 里), and 物件 for
  // a JSON object in the update checks' messages.
  ['家里的', '家裡的'], ['是对象', '是物件'],
  // The wealth pages: 機率 (probability), 複查 (review again), and the document library 文件庫裡.
  ['概率', '機率'], ['复查', '複查'], ['文档库里', '文件庫裡'],
  // The household pages: 關係 (relationship), where the character pass leaves 系.
  ['关系', '關係'],
  // The benefits check-up: 家裡沒有 ("there is no … at home").
  ['家里没', '家裡沒'],
  // The payment receipts and payroll: 簽名 / 手簽 (signature; 籤 is a slip), 螢幕 and 滑鼠 (screen,
  // mouse), 週 for a week, and 裡 after a list or the W-9.
  ['签', '簽'], ['屏幕', '螢幕'], ['鼠标', '滑鼠'], ['两周', '兩週'], ['每周', '每週'], ['名单里', '名單裡'], ['W-9 里', 'W-9 裡'],
  // The property pages: 聯絡人 (contact person) and 分錄裡 ("in the entry").
  ['联系人', '聯絡人'], ['分录里', '分錄裡'],
  // The statement page: 裡 after 文件, PDF and 框 ("in the file", "in the box").
  ['文件里', '文件裡'], ['PDF 里', 'PDF 裡'], ['框里', '框裡'],
  // The audit package: 裡 in 包裡 ("in the package").
  ['包里', '包裡'],
  // The statement, folder and tax-document texts: 裡 after 科目表, 文件夾 and 圖片, and Taiwan's
  // 聯絡方式 (contact details).
  ['科目表里', '科目表裡'], ['夹里', '夾裡'], ['图片里', '圖片裡'], ['联系方式', '聯絡方式'],
  // The planning notes: 州裡 ("in the state", 州裡通常也有).
  ['州里通', '州裡通'],
  // Canada's provinces: Manitoba keeps 托 (馬尼托巴), where the character pass gives 託.
  ['尼託巴', '尼托巴'],
  // A computer's memory and disk are 記憶體 and 磁碟 in Taiwan (the migration's refusals when
  // either runs out).
  ['内存', '記憶體'], ['磁盘', '磁碟'],
  // 裡 for "in" is in the character table; 里 stays in a distance (里程, 英里, 公里) and in the
  // names of states (佛羅里達, 馬里蘭, 密蘇里).
  ['裡程', '里程'], ['英裡', '英里'], ['公裡', '公里'], ['佛羅裡達', '佛羅里達'], ['馬裡蘭', '馬里蘭'], ['密蘇裡', '密蘇里'],
  // A computer's file is 檔案 and its folder 資料夾; a document (報稅文件, 文件庫) stays 文件, and
  // the mainland's 文檔 is one too. The document words come after the file rule, in their
  // traditional form, so that the second pass puts them back.
  ['文件夹', '資料夾'], ['文件', '檔案'], ['檔案夾', '資料夾'], ['文檔', '文件'],
  ['報稅檔案', '報稅文件'], ['房產檔案', '房產文件'], ['法律檔案', '法律文件'], ['成立檔案', '成立文件'],
  ['保險檔案', '保險文件'], ['信託檔案', '信託文件'], ['類檔案', '類文件'], ['檔案包', '文件包'], ['檔案庫', '文件庫'],
  ['票據 / 檔案', '票據 / 文件'], ['票據和檔案', '票據和文件'], ['有哪些檔案', '有哪些文件'],
  // Taiwan's words for the mainland's: characters (字元), create (建立), new (新增), key (金鑰), a
  // USB stick (隨身碟) and a disk (硬碟), a credit note (折讓), inflation (通膨), bring in (匯入),
  // health insurance (健保), a QR code (二維條碼), support (支援), template (範本), run (執行),
  // reload (重新整理), window (視窗), user (使用者), compatible (相容).
  ['字符', '字元'], ['创建', '建立'], ['新建', '新增'], ['密钥', '金鑰'], [' U 盘', '隨身碟'], ['U 盘', '隨身碟'], ['一块硬盘', '一顆硬碟'],
  ['硬盘', '硬碟'], ['红字发票', '折讓'], ['通胀', '通膨'], ['导进来', '匯入'], ['医保', '健保'], ['二维码', '二維條碼'],
  ['不支持', '不支援'], ['只支持', '只支援'], ['支持 1065', '支援 1065'], ['模板', '範本'], ['运行', '執行'],
  ['刷新', '重新整理'], ['窗口', '視窗'], ['用户', '使用者'], ['兼容性最佳', '最相容'],
];

// Reviewed Taiwan usage. A character mapped to itself stays out of the table: 台 is written 台 in
// Taiwan. 里 is 裡 ("in"), but for a distance and a name (the phrases above).
const REVIEWED = {
  '账': '帳', '着': '著', '于': '於', '后': '後', '余': '餘', '复': '復', '发': '發', '准': '準',
  '几': '幾', '范': '範', '征': '徵', '冲': '衝', '秘': '祕', '脏': '髒', '闲': '閒', '雇': '僱',
  '粘': '黏', '钟': '鐘', '伙': '夥', '佣': '傭', '泄': '洩', '台': '台', '里': '裡',
};

function opencc(lines, config = 's2twp') {
  const out = execFileSync('opencc', ['-c', config], { input: lines.join('\n') + '\n', encoding: 'utf8' });
  const res = out.replace(/\n$/, '').split('\n');
  if (res.length !== lines.length) throw new Error('opencc changed the number of lines');
  return res;
}

function applyPhrases(s) {
  for (const [a, b] of PHRASES) s = s.split(a).join(b);
  return s;
}

function convert(s, table) {
  if (!s) return s;
  s = applyPhrases(s);
  s = Array.from(s, (c) => table.get(c) ?? c).join('');
  return applyPhrases(s);
}

const texts = allTexts();
const chars = [...new Set(texts.flatMap((t) => Array.from(t).filter((c) => HAN.test(c))))].sort();
const single = opencc(chars);
const whole = opencc(texts);

// How each character came out inside the texts whose conversion kept their length.
const seen = new Map();
texts.forEach((t, i) => {
  const a = Array.from(t);
  const b = Array.from(whole[i]);
  if (a.length !== b.length) return;
  a.forEach((c, j) => {
    if (!HAN.test(c)) return;
    const m = seen.get(c) || new Map();
    m.set(b[j], (m.get(b[j]) || 0) + 1);
    seen.set(c, m);
  });
});

const table = new Map();
const notes = [];
chars.forEach((c, i) => {
  let t = Array.from(single[i]).length === 1 ? single[i] : c;
  const m = seen.get(c);
  if (m) {
    const total = [...m.values()].reduce((x, y) => x + y, 0);
    const [best, n] = [...m.entries()].sort((x, y) => y[1] - x[1])[0];
    // Equal-length phrase choices (设备 → 裝置) make in-context counts unreliable: they are
    // listed for review, not taken.
    if (best !== t && n * 2 > total) notes.push(`in context: ${c} → ${best} (${n} of ${total}), alone ${t}`);
  }
  if (c in REVIEWED) t = REVIEWED[c];
  if (t !== c) table.set(c, t);
});
for (const [c, t] of Object.entries(REVIEWED)) if (t !== c) table.set(c, t);

const pairs = [...table.entries()].sort((x, y) => (x[0] < y[0] ? -1 : 1));
const body = `// Simplified to Traditional Chinese (Taiwan usage) for the language "zh-Hant".
// Generated by tools/gen-zh-hant.mjs from OpenCC s2twp and reviewed; do not edit by hand.

// Pairs of characters: simplified, traditional.
const CHARS = '${pairs.map(([a, b]) => a + b).join('')}';

// Whole-string replacements, applied before and after the character pass.
const PHRASES = ${JSON.stringify(PHRASES)};

const MAP = new Map();
{
  const cs = Array.from(CHARS);
  for (let i = 0; i + 1 < cs.length; i += 2) MAP.set(cs[i], cs[i + 1]);
}

function phrases(s) {
  for (const [a, b] of PHRASES) s = s.split(a).join(b);
  return s;
}

export function s2t(text) {
  if (!text) return text;
  let s = phrases(String(text));
  s = Array.from(s, (c) => MAP.get(c) ?? c).join('');
  return phrases(s);
}
`;
// The characters only one script writes, over the basic block of CJK ideographs, for the test of
// the texts of each language (e2e/texts.test.mjs): a Simplified one is a character OpenCC changes
// going to Traditional (s2t, or Taiwan's s2twp: 着, 里), a Traditional one a character it changes
// going to Simplified (t2s). Characters both scripts write in some words (台, 里 in 里程, 托 in
// 托兒) are the test's reviewed exceptions.
function scriptChars() {
  const block = [];
  for (let c = 0x4e00; c <= 0x9fa5; c++) block.push(String.fromCodePoint(c));
  const changed = (...configs) => {
    const outs = configs.map((cfg) => opencc(block, cfg));
    return block.filter((c, i) => outs.some((o) => o[i] !== c)).join('');
  };
  return JSON.stringify({ simplified: changed('s2t', 's2twp'), traditional: changed('t2s') }, null, 1) + '\n';
}
const scripts = scriptChars();

if (process.argv.includes('--check')) {
  const same = existsSync(OUT) && readFileSync(OUT, 'utf8') === body;
  const sameScripts = existsSync(SCRIPTS) && readFileSync(SCRIPTS, 'utf8') === scripts;
  console.log(same ? 's2t.js is up to date' : 's2t.js is stale: run node tools/gen-zh-hant.mjs');
  if (!sameScripts) console.log('zh-script.json is stale: run node tools/gen-zh-hant.mjs');
  process.exit(same && sameScripts ? 0 : 1);
}
writeFileSync(OUT, body);
writeFileSync(SCRIPTS, scripts);

const diffs = [];
texts.forEach((t, i) => {
  const mine = convert(t, table);
  if (mine !== whole[i]) diffs.push(`${t}\n  s2t:    ${mine}\n  opencc: ${whole[i]}`);
});
writeFileSync(REVIEW, `Traditional Chinese review: ${pairs.length} characters, ${PHRASES.length} phrases, ${texts.length} texts.
Texts where the client's table differs from OpenCC s2twp of the whole text (reviewed; the table
follows Taiwan usage: 帳 not 賬, 台 kept, phrase-level word choices of OpenCC not taken):

${notes.join('\n')}

${diffs.join('\n')}
`);
console.log(`s2t.js: ${pairs.length} characters; ${diffs.length} texts differ from OpenCC (see ${REVIEW})`);
