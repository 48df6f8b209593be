// The business pages of business books. Business setup: the industry templates to choose with
// their tips, custom industries made by hand or from a chat assistant's suggestion, the owner's
// settings and the business-use shares of mixed-use accounts. Invoices with customers, the 1099-NEC
// report with vendors, Schedule C with the plan comparisons, and payroll. Also the year helpers of
// the business pages. Texts that come from the book or from a pasted reply reach the page only as
// text.
import {
  S, L, T, pk, esc, $, $$, toast, openModal, closeModal, showErr, usd, today, acctOptions, acctById, acctLabel,
  isMoneyAcct, defaultPayAcct, send,
} from '../core/util.js';
import { withBusy } from '../core/util.js';
import { rec, formModal, crudSection } from '../core/crud.js';
import { verifyExport, saveFile } from '../core/verify.js';
import { loadBook } from '../books/book.js';
import { hashQuery } from '../core/addr.js';
import { s2t } from '../core/s2t.js';

const BIZ = ['sole_prop', 'smllc', 'mmllc'];
const GEMINI = 'https://gemini.google.com/app';
const MAX_ROWS = 40;

// ---- year helpers of the business pages -------------------------------------------------------

// The page's year: "year" of the address's query; the current year when absent or not a number.
export function yearQ() {
  const raw = hashQuery().get('year');
  const y = Number(raw);
  return raw !== null && raw.trim() !== '' && Number.isInteger(y) ? y : new Date().getFullYear();
}

// A year choice of the current year and the two before it, y selected.
export function yearSel(y) {
  const cur = new Date().getFullYear();
  return '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span>' +
    '<select name="year" class="yearsel" data-nosearch>' + [cur, cur - 1, cur - 2].map((v) => '<option value="' + v + '"' +
      (v === Number(y) ? ' selected' : '') + '>' + v + '</option>').join('') + '</select></label>';
}

// Choosing a year moves to the page's address with that year, which draws the page again.
export function bindYr(view, page) {
  const sel = view.querySelector('select.yearsel');
  if (!sel) return;
  sel.addEventListener('change', () => { location.hash = '#/' + page + '?year=' + sel.value; });
}

// ---- business setup ------------------------------------------------------------------------------

// Redraws the setup page after a dialog changed the book.
let redrawSetup = () => {};

const isIncomeLine = (code) => code === 'C:1' || code === 'C:6';
const cut = (text, n) => Array.from(String(text)).slice(0, n).join('');

// The text a template is found by: labels, key, template account names and tips, in lower case.
function searchText(ind, d) {
  const parts = [ind.zh, ind.en, ind.key, ...((d.accounts || {})[ind.key] || [])];
  for (const t of ind.tips || []) parts.push(t.zh, t.en);
  return parts.join(' ').toLowerCase();
}

function tipBox(ind) {
  return '<div class="tip indtip" data-key="' + esc(ind.key) + '"><b>' + esc(pk(ind)) + '</b>' +
    (ind.tips || []).map((t) => '<div>' + esc(pk(t)) + '</div>').join('') + '</div>';
}

function customBox(ci, i) {
  const names = (ci.accounts || []).map((a) => a.name).join(' · ');
  return '<div class="tip cibox" data-i="' + i + '"><button type="button" class="linkbtn"><b>' + esc(ci.name) + '</b></button>' +
    '<div class="muted small">' + esc(names) + '</div></div>';
}

const OWNER_FIELDS = [
  { k: 'owner_dob', type: 'date', label: ['业主生日（算退休供款追加额度）', 'Owner date of birth (for catch-up limits)'] },
  { k: 'home_office_sqft', type: 'number', label: ['居家办公面积（平方英尺，简易法最多 300）', 'Home office sq ft (simplified, max 300)'] },
  {
    k: 'method', type: 'select', label: ['会计方法（Schedule C 第 F 行）', 'Accounting method (Schedule C line F)'],
    options: [['', '还没有选（按权责发生制计算）', 'Not chosen (figures on the accrual method)'],
      ['cash', '现金收付制：收到钱才算收入', 'Cash: income when received'],
      ['accrual', '权责发生制：发出发票就算收入', 'Accrual: income when invoiced']],
  },
  {
    k: 'retire_plan', type: 'select', label: ['退休计划', 'Retirement plan'],
    options: [['none', '没有', 'None'], ['sep', 'SEP IRA', 'SEP IRA'], ['solo401k', 'Solo 401(k)', 'Solo 401(k)']],
  },
  { k: 'sui_rate', type: 'pct', label: ['纽约州失业保险费率 %（有员工时）', 'NY unemployment rate % (if employees)'] },
  { k: 'fl_rt_rate', type: 'pct', label: ['佛州 RT 费率 %（有员工时，新雇主 2.7）', 'Florida RT rate % (new employers 2.7)'] },
  { k: 'address', type: 'textarea', label: ['公司地址和联系方式（印在发票上）', 'Business address and contact (printed on invoices)'], wide: true },
  { k: 'legal_name', label: ['付款人法定名称（开 1099 用）', "Payer's legal name (on 1099s)"], max: 80 },
  {
    k: 'tin', label: ['付款人税号（EIN，或业主的 SSN，9 位）', "Payer's TIN (EIN, or the owner's SSN, 9 digits)"], max: 11,
    help: ['加密保存，只用于导出 1099 申报文件；留空保持已保存的', 'Kept encrypted, used only in the 1099 filing file; leave empty to keep the one on file'],
    shown: (s) => (s.has_tin ? '•••• ' + s.tin_last4 : '—'),
  },
  { k: 'clear_tin', type: 'check', label: ['删除已保存的付款人税号', "Remove the payer's TIN on file"], show: (v) => !!v.has_tin, table: false },
];

// The owner's figures of one tax year (Schedule 1 lines 16 and 17).
const YEAR_FIELDS = [
  { k: 'se_health', type: 'money', label: ['业主自付医疗保险费（这一年）', 'Owner health insurance premiums (this year)'] },
  { k: 'retire_contrib', type: 'money', label: ['这一年的退休计划供款（SEP 等）', 'Plan contribution for this year (SEP or other)'] },
];

// A choice of the current tax year and the two before it.
function taxYearPick(name) {
  const cur = new Date().getFullYear();
  return '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="' + name + '" data-nosearch>' +
    [cur, cur - 1, cur - 2].map((v) => '<option value="' + v + '">' + v + '</option>').join('') + '</select></label>';
}

// The owner's health insurance and plan contribution by tax year; figures an earlier version saved
// without a year are shown apart, with the question whose year they are.
function ownerYearsCard(s) {
  const years = Object.keys(s.years || {}).sort().reverse();
  const undated = Number(s.se_health) > 0 || Number(s.retire_contrib) > 0;
  return '<div class="card owneryears"><div class="toolbar"><h3>' + esc(L('每年的医疗保险和退休计划供款', "Each year's health insurance and plan contribution")) +
    '</h3><span class="spacer"></span>' + taxYearPick('figyear') +
    '<button type="button" class="btn sm edityear">' + esc(L('填写这一年', 'Enter this year')) + '</button></div>' +
    '<p class="muted small">' + esc(L('每个数字只算在它那一个报税年度：Schedule 1 第 16 行（SEP 等退休计划）和第 17 行（自雇医疗保险）。没有填数字的年份不扣。',
      'Each figure counts for its own tax year only: Schedule 1 line 16 (SEP or other plan) and line 17 (self-employed health insurance). A year without figures deducts nothing.')) + '</p>' +
    (undated
      ? '<div class="warnbox undated">' + esc(L('以前的版本保存了没有年份的数字：医疗保险 {0}，退休计划供款 {1}。在归到某一年之前，每一年都照旧计算它们。它们属于哪一年？',
        'An earlier version saved these figures without a year: health insurance {0}, plan contribution {1}. Until they have their year they count in every year. Which tax year are they for?',
        usd(s.se_health), usd(s.retire_contrib))) + '<div class="row">' + taxYearPick('undatedyear') +
        '<button type="button" class="btn sm setyear">' + esc(L('归到这一年', 'Give them this year')) + '</button></div></div>'
      : '') +
    (years.length
      ? '<table class="list yeartbl"><thead><tr><th>' + esc(L('年份', 'Year')) + '</th><th class="num">' + esc(L('医疗保险', 'Health insurance')) +
        '</th><th class="num">' + esc(L('退休计划供款', 'Plan contribution')) + '</th></tr></thead><tbody>' +
        years.map((y) => '<tr data-y="' + esc(y) + '"><td>' + esc(y) + '</td><td class="num">' + esc(usd(s.years[y].se_health)) + '</td><td class="num">' +
          esc(usd(s.years[y].retire_contrib)) + '</td></tr>').join('') + '</tbody></table>'
      : '<p class="muted empty">' + esc(L('还没有填写。', 'None entered yet.')) + '</p>') + '</div>';
}

// The stem of a typed English word, so that "designer", "designers" and "designing" find
// "design", "photographer" finds "photography" and "cleaners" finds "cleaning"; Chinese and short
// words stay whole.
export function stem(word) {
  const w = String(word || '').toLowerCase();
  if (!/^[a-z]+$/.test(w) || w.length <= 4) return w;
  for (const end of ['ations', 'ation', 'ings', 'ing', 'ers', 'ies', 'er', 'es', 'ed', 's', 'y']) {
    if (w.endsWith(end) && w.length - end.length >= 4) return w.slice(0, -end.length);
  }
  return w;
}

// A stored setting as the owner card shows it; an empty or zero value is "—".
function shownSetting(f, v) {
  if (v === null || v === undefined || v === '' || (f.type !== 'date' && f.type !== 'select' && Number(v) === 0)) return '—';
  if (f.type === 'money') return usd(v);
  if (f.type === 'pct') return v + '%';
  if (f.type === 'select') {
    const o = f.options.find((x) => x[0] === v);
    return o ? L(o[1], o[2]) : String(v);
  }
  return String(v);
}

export async function settingsPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  redrawSetup = redraw;
  const d = await rec.calc('industries');
  const settings = d.settings || {};
  const chosen = new Set(settings.industries || []);
  const templates = d.industries || [];
  const custom = d.custom || [];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('业务设置', 'Business setup')) + '</h2></div>' +
    (S.book?.info?.type === 'mmllc'
      ? '<div class="tip members">' + esc(L('成员、分配比例和资本账户在「成员设置」页。', 'Members, percentages and capital accounts are on the member settings page.')) +
        ' <a href="#/members">' + esc(L('去成员设置 →', 'Member settings →')) + '</a></div>'
      : '') +
    '<div class="card industries"><h3>' + esc(L('我做什么行业', 'My industry')) + '</h3>' +
    '<p class="muted small">' + esc(L('勾选行业会加入这个行业常用的费用科目和提示；取消勾选会隐藏没用过的科目，记过账的科目保留。',
      'Checking an industry adds its usual expense accounts and tips; unchecking hides the unused accounts and keeps the ones you have used.')) + '</p>' +
    '<div class="row"><label class="fld indsearch"><span class="sr">' + esc(L('搜索行业', 'Search industries')) + '</span>' +
    '<input type="text" name="indq" placeholder="' + esc(L('搜索，例如：充气城堡、美甲、卡车、咨询、Airbnb', 'Search, e.g. bounce house, nails, trucking, consulting, Airbnb')) + '"></label>' +
    '<button type="button" class="linkbtn aiind">✨ ' + esc(L('用 AI 按 QuickBooks 添加 / 更新行业', 'Add / update an industry with AI (QuickBooks style)')) + '</button></div>' +
    '<p class="nomatch" hidden>' + esc(L('没找到这个行业。', 'No match.')) + ' <button type="button" class="linkbtn aigen">' +
    esc(L('用 AI 生成这个行业的科目', "Generate this industry's accounts with AI")) + '</button> · <button type="button" class="linkbtn own">' +
    esc(L('自己建', 'Create it yourself')) + '</button></p>' +
    '<form class="indform"><div class="grid2">' + templates.map((ind) => '<label class="check indck" data-key="' + esc(ind.key) +
      '" data-s="' + esc(searchText(ind, d)) + '"><input type="checkbox" name="ind" value="' + esc(ind.key) + '"' +
      (chosen.has(ind.key) ? ' checked' : '') + '> <span>' + esc(pk(ind)) + '</span></label>').join('') + '</div>' +
    '<div class="actions"><button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>' +
    '<div class="indtips">' + templates.filter((ind) => chosen.has(ind.key)).map(tipBox).join('') + '</div></div>' +
    '<div class="card customs"><div class="toolbar"><h3>' + esc(L('自定义行业', 'Custom industries')) + '</h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm newci">＋ ' + esc(L('新建', 'New')) + '</button></div>' +
    '<p class="muted small">' + esc(L('没有合适的行业模板时，自己定义行业和它的收入、费用科目（科目编号 9000–9899），每个科目对应 Schedule C 的一栏。',
      'When no template fits, define your own industry with its income and expense accounts (codes 9000–9899), each mapped to a Schedule C line.')) + '</p>' +
    '<div class="cilist">' + custom.map(customBox).join('') + '</div></div>' +
    '<div class="card owner"><div class="toolbar"><h3>' + esc(L('业主与其他设置', 'Owner & other settings')) + '</h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm editowner">' + esc(L('编辑', 'Edit')) + '</button></div>' +
    '<table class="list ownertbl"><tbody>' + OWNER_FIELDS.filter((f) => f.table !== false).map((f) => '<tr data-k="' + esc(f.k) + '"><td>' +
      esc(L(f.label[0], f.label[1])) + '</td><td class="num">' + esc(f.shown ? f.shown(settings) : shownSetting(f, settings[f.k])) +
      '</td></tr>').join('') + '</tbody></table></div>' + ownerYearsCard(settings) +
    '<div class="bizuse"></div>';

  // Choosing industries.
  const form = $('.indform', view);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const btn = $('button[type=submit]', form);
    btn.disabled = true;
    try {
      const list = $$('input[name=ind]:checked', form).map((c) => c.value);
      const r = await rec.act('industries_set', { list });
      await loadBook(S.book.info.id);
      const n = Number(r?.changes) || 0;
      toast(L('已保存（' + n + ' 个科目变化）', 'Saved (' + n + ' account changes)'));
      await redraw();
    } catch (err) {
      toast(err.message, true);
    } finally {
      btn.disabled = false;
    }
  });

  // Searching templates and custom industries.
  const q = $('input[name=indq]', view);
  const typed = () => q.value.trim();
  q.addEventListener('input', () => {
    const query = typed().toLowerCase();
    const words = query.split(/\s+/).filter(Boolean).map(stem);
    let shown = 0;
    const labels = $$('label.indck', view);
    // Every word that some template knows must occur ("graphic designer" finds the design
    // template, which never says "graphic"); words no template knows find nothing by themselves.
    const known = words.filter((w) => labels.some((l) => l.dataset.s.includes(w)));
    for (const l of labels) {
      l.hidden = words.length > 0 && (!known.length || !known.every((w) => l.dataset.s.includes(w)));
      if (!l.hidden) shown += 1;
    }
    for (const box of $$('.cibox', view)) {
      box.hidden = query !== '' && !box.textContent.toLowerCase().includes(query);
      if (!box.hidden) shown += 1;
    }
    $('.nomatch', view).hidden = !(query !== '' && shown === 0);
  });
  $('.aiind', view).addEventListener('click', () => aiIndustryModal(typed(), d));
  $('.aigen', view).addEventListener('click', () => aiIndustryModal(typed(), d));
  $('.own', view).addEventListener('click', () => customModal({ name: typed() }, d.c_lines));

  // Custom industries.
  $('.newci', view).addEventListener('click', () => customModal({}, d.c_lines));
  for (const box of $$('.cibox', view)) {
    box.addEventListener('click', () => customModal(custom[Number(box.dataset.i)], d.c_lines));
  }

  // Owner settings: the form's values over the stored record; the owner's name is sent back as stored.
  $('.editowner', view).addEventListener('click', () => {
    formModal(L('业主与其他设置', 'Owner & other settings'), OWNER_FIELDS, settings, async (obj) => {
      await rec.put('bizsettings', 'main', { ...obj, industries: settings.industries || [] });
      await redraw();
    });
  });

  // A year's figures; the undated ones given their year (they stop counting in the others).
  const putSettings = (next) => rec.put('bizsettings', 'main', { ...next, industries: settings.industries || [] });
  $('.edityear', view).addEventListener('click', () => {
    const y = $('select[name=figyear]', view).value;
    const cur = settings.years?.[y] || {};
    formModal(L('{0} 年', 'Tax year {0}', y), YEAR_FIELDS, { se_health: cur.se_health ?? '', retire_contrib: cur.retire_contrib ?? '' }, async (o) => {
      const next = structuredClone(settings);
      next.years = { ...(next.years || {}), [y]: { se_health: o.se_health, retire_contrib: o.retire_contrib } };
      await putSettings(next);
      await redraw();
    });
  });
  $('.setyear', view)?.addEventListener('click', async (ev) => {
    const y = $('select[name=undatedyear]', view).value;
    if (settings.years?.[y] && !window.confirm(L('{0} 年已经有数字了，要换成这些吗？', 'The year {0} has figures already. Replace them with these?', y))) return;
    const next = structuredClone(settings);
    next.years = { ...(next.years || {}), [y]: { se_health: settings.se_health, retire_contrib: settings.retire_contrib } };
    next.se_health = '0';
    next.retire_contrib = '0';
    const btn = ev.currentTarget;
    btn.disabled = true;
    try {
      await putSettings(next);
      toast(L('已保存', 'Saved'));
      await redraw();
    } catch (err) {
      btn.disabled = false;
      toast(err.message, true);
    }
  });

  await crudSection($('.bizuse', view), {
    kind: 'bizuse',
    title: ['公私混用比例（手机、网络、车、电脑等）', 'Mixed personal / business use (phone, internet, car, computer…)'],
    fields: [
      { k: 'account', type: 'account', label: ['科目', 'Account'], req: true, filter: (a) => a.type === 'expense' },
      { k: 'pct', type: 'pct', label: ['业务使用比例 %', 'Business use %'], req: true },
      { k: 'note', label: ['备注', 'Note'], wide: true },
    ],
    columns: [
      { label: ['科目', 'Account'], v: (r) => acctLabel(acctById(r.account)) },
      { label: ['比例', 'Share'], v: (r) => r.pct + '%' },
      { label: ['备注', 'Note'], k: 'note' },
    ],
    empty: ['没有设置。例如手机 70% 工作用，Schedule C 只算 70%。', 'None. E.g. phone 70% business — Schedule C counts 70%.'],
  });
}

// ---- the AI industry dialog ------------------------------------------------------------------------

// The prompt for the chat assistant: the industry's name, the chosen template's account names and
// the Schedule C lines; nothing else of the book.
function aiPrompt(name, ind, d) {
  const have = ind ? (d.accounts || {})[ind.key] || [] : [];
  const lines = (d.c_lines || []).map((l) => l[0] + ' = ' + l[2]).join('; ');
  return 'I am setting up a chart of accounts in the style of QuickBooks Online for a small United States business ' +
    'that files Schedule C. The industry: ' + (name || (ind ? ind.en : '')) + '.\n' +
    (have.length
      ? 'It already has these accounts: ' + have.join('; ') + '. Suggest only the important income and expense ' +
        'categories that are missing.\n'
      : 'Suggest the 8 to 20 income and expense categories this industry uses beyond those every business has ' +
        '(bank fees, office supplies, phone, insurance, rent, utilities, advertising, travel, meals).\n') +
    'Map each account to one Schedule C line from this list: ' + lines + '. Income accounts only use C:1 or C:6.\n' +
    'Reply with JSON only, no other text: an object {"name_zh": "industry name in Simplified Chinese", ' +
    '"name_en": "industry name in English", "accounts": [{"type": "income" or "expense", "name_en": "...", ' +
    '"name_zh": "...", "line": "C:xx", "why": "one short sentence"}]}.';
}

const text = (v) => (typeof v === 'string' ? v.trim() : '');

// The custom industry rows of a pasted reply, or an error text. Only JSON.parse reads the reply.
function readReply(reply, lines) {
  const from = reply.indexOf('{');
  const to = reply.lastIndexOf('}');
  if (from < 0 || to < from) return { error: L('没有找到 JSON：请粘贴 Gemini 的完整回复', "No JSON found — paste Gemini's full reply") };
  let obj;
  try {
    obj = JSON.parse(reply.slice(from, to + 1));
  } catch (e) {
    return { error: L('读不懂 AI 的回复', 'The AI reply could not be read') + ': ' + e.message };
  }
  if (!obj || typeof obj !== 'object') return { error: L('回复里没有科目', 'The reply has no accounts') };
  const codes = new Set((lines || []).map((l) => l[0]));
  const rows = (Array.isArray(obj.accounts) ? obj.accounts : [])
    .filter((a) => a && (text(a.name_zh) || text(a.name_en))).slice(0, MAX_ROWS).map((a) => {
      const type = a.type === 'income' ? 'income' : 'expense';
      let line = text(a.line).replace(/^line\s*/i, 'C:');
      if (!codes.has(line) || isIncomeLine(line) !== (type === 'income')) line = type === 'income' ? 'C:1' : 'C:27a';
      return { account: '', type, name: cut([text(a.name_zh), text(a.name_en)].filter(Boolean).join(' '), 60), tax: line };
    });
  if (!rows.length) return { error: L('回复里没有科目', 'The reply has no accounts') };
  return { name: [text(obj.name_zh), text(obj.name_en)].filter(Boolean).join(' '), rows };
}

function aiIndustryModal(name, d) {
  const body = openModal('<h3 class="mtitle">' + esc(L('用 AI 添加 / 更新行业', 'Add / update an industry with AI')) + '</h3>' +
    '<form class="aiform stack">' +
    '<label class="fld"><span>' + esc(L('行业名称', 'Industry name')) + '</span><input type="text" name="iname" required></label>' +
    '<label class="fld"><span>' + esc(L('在已有的行业上补充（可空）', 'Add to an existing industry (optional)')) + '</span>' +
    '<select name="base"><option value="">—</option>' + (d.industries || []).map((ind) => '<option value="' + esc(ind.key) + '">' +
      esc(pk(ind)) + '</option>').join('') + '</select></label>' +
    '<ol class="small">' +
    '<li>' + esc(L('点「生成提示并复制」。', 'Click "Make & copy prompt".')) + '</li>' +
    '<li>' + esc(L('打开 Gemini，把提示贴进去。', 'Open Gemini and paste the prompt.')) + '</li>' +
    '<li>' + esc(L('把 Gemini 回复的 JSON 整段贴到下面。', "Paste Gemini's JSON reply below.")) + '</li>' +
    '<li>' + esc(L('点「核对」，检查后再保存。AI 只提建议，你确认之前什么都不会建立。',
      'Click "Review", check, then save. The AI only suggests; nothing is created until you confirm.')) + '</li></ol>' +
    '<div class="row"><button type="button" class="btn mkprompt">' + esc(L('生成提示并复制', 'Make & copy prompt')) + '</button>' +
    '<a class="btn" href="' + GEMINI + '" target="_blank" rel="noopener noreferrer">Gemini ↗</a></div>' +
    '<textarea name="prompt" rows="6" readonly hidden></textarea>' +
    '<label class="fld"><span>' + esc(L('Gemini 的回复', "Gemini's reply")) + '</span><textarea name="reply" rows="6"></textarea></label>' +
    '<div class="err" hidden></div>' +
    '<div class="actions"><button type="submit" class="btn primary">' + esc(L('核对', 'Review')) + '</button></div></form>');
  const form = $('form', body);
  form.elements.iname.value = name || '';
  const base = () => (d.industries || []).find((i) => i.key === form.elements.base.value) || null;
  $('.mkprompt', form).addEventListener('click', async () => {
    const box = form.elements.prompt;
    box.value = aiPrompt(form.elements.iname.value.trim(), base(), d);
    box.hidden = false;
    try {
      await navigator.clipboard.writeText(box.value);
      toast(L('已复制，贴到 Gemini', 'Copied — paste it into Gemini'));
    } catch {
      box.focus();
      box.select();
    }
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const r = readReply(form.elements.reply.value, d.c_lines);
    if (r.error) return showErr(form, new Error(r.error));
    let title = r.name || form.elements.iname.value.trim();
    if (base()) title += ' · ' + L('AI 补充', 'AI additions');
    closeModal();
    customModal({ name: cut(title, 60), accounts: r.rows }, d.c_lines);
    toast(L('请核对 AI 建议的科目，可以修改、删除，再保存', 'Review the suggested accounts — edit or remove any, then save'));
  });
}

// ---- the custom industry dialog -------------------------------------------------------------------

function lineOptions(sel, lines, type, value) {
  sel.replaceChildren(...(lines || []).filter((l) => isIncomeLine(l[0]) === (type === 'income')).map((l) => {
    const o = document.createElement('option');
    o.value = l[0];
    o.textContent = l[0].replace(/^C:/, '') + ' ' + L(l[1], l[2]);
    return o;
  }));
  sel.value = value;
  if (sel.value !== value) sel.selectedIndex = 0;
}

// One account line of the dialog, built element by element: names may come from a pasted reply.
function rowElement(r, lines) {
  const row = document.createElement('div');
  row.className = 'row ciacct';
  row.dataset.account = r.account || '';
  row.innerHTML = '<label class="fld ctype"><span>' + esc(L('类型', 'Type')) + '</span><select name="type" data-nosearch>' +
    '<option value="income">' + esc(L('收入', 'Income')) + '</option><option value="expense">' + esc(L('费用', 'Expense')) +
    '</option></select></label><label class="fld cname"><span>' + esc(L('科目名称', 'Account name')) + '</span>' +
    '<input type="text" name="aname" required maxlength="60"></label>' +
    '<label class="fld cline"><span>' + esc(L('Schedule C 栏', 'Schedule C line')) + '</span><select name="tax" data-nosearch></select></label>' +
    '<button type="button" class="btn sm rm" aria-label="' + esc(L('删除', 'Remove')) + '">✕</button>';
  const type = $('select[name=type]', row);
  const tax = $('select[name=tax]', row);
  type.value = r.type === 'income' ? 'income' : 'expense';
  type.disabled = Boolean(r.account);
  $('input[name=aname]', row).value = r.name || '';
  lineOptions(tax, lines, type.value, r.tax);
  type.addEventListener('change', () => lineOptions(tax, lines, type.value, type.value === 'income' ? 'C:1' : 'C:22'));
  $('.rm', row).addEventListener('click', () => row.remove());
  return row;
}

function customModal(ci, lines) {
  const c = ci || {};
  const isNew = !c.id;
  const rows = Array.isArray(c.accounts) && c.accounts.length
    ? c.accounts.map((a) => ({ ...a }))
    : [{ account: '', type: 'income', name: '', tax: 'C:1' }, { account: '', type: 'expense', name: '', tax: 'C:22' }];
  const body = openModal('<h3 class="mtitle"></h3><form class="ciform stack">' +
    '<label class="fld"><span>' + esc(L('行业名称', 'Industry name')) + '</span><input type="text" name="ciname" required maxlength="60" placeholder="' +
    esc(L('例如：宠物美容', 'e.g. Pet grooming')) + '"></label>' +
    '<div class="cirows"></div>' +
    '<button type="button" class="btn addrow">＋ ' + esc(L('加一个科目', 'Add an account')) + '</button>' +
    '<p class="muted small">' + esc(L('科目建好后类型不能再改；从列表删除的科目如果没记过账会被隐藏。',
      "An account's type cannot change once created; removed accounts are hidden if they were never used.")) + '</p>' +
    '<div class="err" hidden></div><div class="actions">' +
    (isNew ? '' : '<button type="button" class="btn danger delci">' + esc(L('删除这个行业', 'Delete industry')) + '</button>') +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  $('.mtitle', body).textContent = isNew ? L('新建自定义行业', 'New custom industry') : c.name || '';
  const form = $('form', body);
  form.elements.ciname.value = c.name || '';
  const box = $('.cirows', form);
  box.append(...rows.map((r) => rowElement(r, lines)));
  $('.addrow', form).addEventListener('click', () => {
    box.append(rowElement({ account: '', type: 'expense', name: '', tax: 'C:22' }, lines));
  });
  const done = async () => {
    await loadBook(S.book.info.id);
    closeModal();
    await redrawSetup();
  };
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const btn = $('button[type=submit]', form);
    btn.disabled = true;
    try {
      await rec.act('custom_industry_save', {
        id: c.id || '',
        name: form.elements.ciname.value,
        note: '',
        accounts: $$('.ciacct', box).map((row) => ({
          account: row.dataset.account,
          type: $('select[name=type]', row).value,
          name: $('input[name=aname]', row).value,
          tax: $('select[name=tax]', row).value,
        })),
      });
      await done();
      toast(L('已保存', 'Saved'));
    } catch (err) {
      showErr(form, err);
    } finally {
      btn.disabled = false;
    }
  });
  $('.delci', form)?.addEventListener('click', async () => {
    if (!window.confirm(L('删除这个自定义行业？记过账的科目会保留。', 'Delete this custom industry? Accounts that were used are kept.'))) return;
    try {
      await rec.act('custom_industry_delete', { id: c.id });
      await done();
    } catch (err) {
      showErr(form, err);
    }
  });
}

// ---- shared parts of the other business pages -------------------------------------------------

// A figure card; tone "good", "bad" or "warn" colours the figure.
function kpi(label, value, tone, cls) {
  return '<div class="kpi' + (cls ? ' ' + cls : '') + '"><div class="muted small">' + esc(label) + '</div>' +
    '<div class="kpi-v' + (tone ? ' ' + tone : '') + '">' + esc(value) + '</div></div>';
}

const num = (v) => {
  const n = Number(String(v ?? '').replace(/[,$%\s]/g, ''));
  return Number.isFinite(n) ? n : 0;
};

// ---- invoices -------------------------------------------------------------------------------------

const INV_STATUS = {
  draft: ['草稿', 'Draft'], sent: ['已发出', 'Sent'], paid: ['已收款', 'Paid'], void: ['已作废', 'Void'],
};
const statusLabel = (st) => (INV_STATUS[st] ? L(INV_STATUS[st][0], INV_STATUS[st][1]) : String(st || ''));
const BUCKETS = [
  ['current', '未到期', 'Current'], ['1_30', '逾期 1–30 天', '1–30 days late'], ['31_60', '31–60 天', '31–60'],
  ['61_90', '61–90 天', '61–90'], ['90_plus', '90 天以上', '90+'],
];

let redrawInvoices = () => {};

export async function invoicesPage(arg, redraw) {
  const view = document.getElementById('view');
  redrawInvoices = redraw || (() => invoicesPage(arg, redraw));
  const [aging, custs] = await Promise.all([rec.calc('invoice_aging'), rec.list('customer')]);
  const customers = Array.isArray(custs) ? custs : [];
  const buckets = aging?.buckets || {};
  const list = Array.isArray(aging?.invoices) ? aging.invoices : [];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('发票', 'Invoices')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn primary newinv">＋ ' + esc(L('新发票', 'New invoice')) + '</button></div>' +
    '<div class="kpis aging">' + BUCKETS.map(([k, zh, en]) => {
      const v = Number(buckets[k]) || 0;
      return kpi(L(zh, en), usd(v), k !== 'current' && v !== 0 ? 'warn' : '', 'b-' + k);
    }).join('') + '</div>' +
    '<div class="card">' + (list.length
      ? '<table class="list invlist"><thead><tr><th>' + esc(L('编号', 'Number')) + '</th><th>' + esc(L('客户', 'Customer')) +
        '</th><th>' + esc(L('日期', 'Date')) + '</th><th>' + esc(L('到期', 'Due')) + '</th><th class="num">' +
        esc(L('金额', 'Total')) + '</th><th class="num">' + esc(L('未收', 'Balance')) + '</th><th>' + esc(L('状态', 'Status')) +
        '</th></tr></thead><tbody>' + list.map((iv, i) => '<tr class="click" tabindex="0" data-i="' + i + '"><td>' +
          esc(iv.number) + '</td><td class="txt">' + esc(iv.customer_name) + '</td><td>' + esc(iv.date) + '</td><td' +
          (Number(iv.days_late) > 0 && iv.status === 'sent' ? ' class="warn-text"' : '') + '>' + esc(iv.due) +
          (Number(iv.days_late) > 0 && iv.status === 'sent' ? ' <span class="badge warn">' + esc(L('逾期', 'late')) + '</span>' : '') + '</td><td class="num">' + esc(usd(iv.total)) + '</td><td class="num">' + esc(usd(iv.balance)) +
          '</td><td class="st">' + esc(statusLabel(iv.status)) + '</td></tr>').join('') + '</tbody></table>'
      : '<p class="muted empty">' + esc(L('还没有发票', 'No invoices yet')) + '</p>') + '</div>' +
    '<div class="custs"></div>';
  $('.newinv', view).addEventListener('click', () => {
    if (!customers.length) return toast(L('请先添加客户', 'Add a customer first'), true);
    invoiceModal(null, customers, nextInvoiceNo(list));
  });
  for (const tr of $$('.invlist tr.click', view)) {
    tr.addEventListener('click', () => invoiceModal(list[Number(tr.dataset.i)], customers));
  }
  await crudSection($('.custs', view), {
    kind: 'customer',
    title: ['客户', 'Customers'],
    fields: [
      { k: 'name', label: ['名称', 'Name'], req: true },
      { k: 'email', label: ['邮箱', 'Email'] },
      { k: 'phone', label: ['电话', 'Phone'] },
      { k: 'terms_days', type: 'number', label: ['付款期限（天）', 'Payment terms (days)'], def: 30 },
      { k: 'address', type: 'textarea', label: ['地址', 'Address'], wide: true },
    ],
    columns: [
      { label: ['名称', 'Name'], k: 'name' },
      { label: ['邮箱', 'Email'], k: 'email' },
      { label: ['付款期限', 'Terms'], v: (r) => (r.terms_days ?? 0) + L(' 天', ' days') },
    ],
    after: () => redrawInvoices(),
  });
}

// The number a new invoice is likely to get: one above the highest numeric number in the list,
// 1000 at least. Only a proposal: a blank number is numbered by the server, which also keeps the
// numbers of deleted invoices given.
export function nextInvoiceNo(list) {
  let top = 999;
  for (const iv of Array.isArray(list) ? list : []) {
    const t = String(iv?.number ?? '').trim();
    if (/^\d{1,15}$/.test(t)) top = Math.max(top, Number(t));
  }
  return String(top + 1);
}

// One line of the invoice dialog's table.
function invLineRow(l, ro) {
  const tr = document.createElement('tr');
  tr.className = 'invline';
  tr.innerHTML = '<td><input type="text" name="desc" maxlength="200" aria-label="' + esc(L('说明', 'Description')) + '"></td>' +
    '<td><input type="text" name="qty" inputmode="decimal" class="qty" aria-label="' + esc(L('数量', 'Quantity')) + '"></td>' +
    '<td><input type="text" name="price" inputmode="decimal" class="price" aria-label="' + esc(L('单价', 'Price')) + '"></td>' +
    '<td class="num amt"></td><td class="rmcell">' + (ro ? '' : '<button type="button" class="btn sm rm" aria-label="' +
      esc(L('删除这一行', 'Remove line')) + '">✕</button>') + '</td>';
  $('input[name=desc]', tr).value = l.desc || '';
  $('input[name=qty]', tr).value = l.qty === undefined || l.qty === null ? '' : String(l.qty);
  const price = l.price === undefined || l.price === null ? '' : String(l.price);
  $('input[name=price]', tr).value = Number(price) === 0 && !l.desc ? '' : price;
  if (ro) for (const i of $$('input', tr)) i.readOnly = true;
  return tr;
}

export function invoiceModal(iv, custs, proposed = '') {
  const exists = Boolean(iv && iv.id);
  const ro = exists && iv.status !== 'draft';
  const lines = exists && Array.isArray(iv.lines) && iv.lines.length ? iv.lines.map((l) => ({ ...l })) : [{ desc: '', qty: 1, price: '' }];
  const payments = exists && Array.isArray(iv.payments) ? iv.payments : [];
  const body = openModal('<h3 class="mtitle"></h3><p class="muted bookname"></p><form class="invform stack">' +
    '<fieldset class="plain grid2"' + (ro ? ' disabled' : '') + '>' +
    '<label class="fld"><span>' + esc(exists ? L('发票号', 'Invoice no.') : L('发票号（留空用下一个号）', 'Invoice no. (blank = the next free one)')) +
    '</span><input type="text" name="number" maxlength="30" autocomplete="off"></label>' +
    '<label class="fld"><span>' + esc(L('客户', 'Customer')) + '</span><select name="customer" required></select></label>' +
    '<label class="fld"><span>' + esc(L('日期', 'Date')) + '</span><input type="date" name="date" required></label>' +
    '<label class="fld"><span>' + esc(L('到期日（留空按付款期限）', 'Due (blank = terms)')) + '</span><input type="date" name="due"></label>' +
    '<label class="fld"><span>' + esc(L('销售税 %', 'Sales tax %')) + '</span><input type="text" inputmode="decimal" name="tax_rate"></label>' +
    '</fieldset>' +
    '<div class="scrollx"><table class="list invlines"><thead><tr><th>' + esc(L('说明', 'Description')) + '</th><th>' +
    esc(L('数量', 'Qty')) + '</th><th>' + esc(L('单价', 'Price')) + '</th><th class="num">' + esc(L('金额', 'Amount')) +
    '</th><th></th></tr></thead><tbody></tbody></table></div>' +
    (ro ? '' : '<button type="button" class="btn sm addline">＋ ' + esc(L('加一行', 'Add line')) + '</button>') +
    '<table class="list invtotals"><tbody>' +
    '<tr><td>' + esc(L('小计', 'Subtotal')) + '</td><td class="num t-sub"></td></tr>' +
    '<tr><td>' + esc(L('销售税', 'Sales tax')) + '</td><td class="num t-tax"></td></tr>' +
    '<tr class="total"><td>' + esc(L('合计', 'Total')) + '</td><td class="num t-total"></td></tr></tbody></table>' +
    '<label class="fld"><span>' + esc(L('备注', 'Notes')) + '</span><textarea name="notes" rows="2" maxlength="500"' +
    (ro ? ' readonly' : '') + '></textarea></label>' +
    (payments.length ? '<table class="list invpays"><tbody>' + payments.map((p) => '<tr><td>' + esc(L('收款', 'Payment')) +
      '</td><td>' + esc(p.date) + '</td><td class="num">' + esc(usd(Number(p.amount) || 0)) + '</td></tr>').join('') +
      '</tbody></table>' : '') +
    '<div class="err" hidden></div><div class="actions no-print">' +
    (exists ? '<label class="fld plang"><span class="sr">' + esc(L('发票语言', 'Invoice language')) + '</span><select name="plang" data-nosearch>' +
      DOC_LANGS.map(([v, zh, en]) => '<option value="' + v + '">' + esc(L('发票语言：', 'Invoice language: ') + L(zh, en)) + '</option>').join('') +
      '</select></label><button type="button" class="btn printinv">' + esc(L('打印 / PDF', 'Print / PDF')) + '</button>' : '') +
    (exists && iv.status === 'draft' ? '<button type="button" class="btn danger delinv">' + esc(L('删除', 'Delete')) + '</button>' +
      '<button type="button" class="btn sendinv">' + esc(L('发出（记应收账款）', 'Send (book receivable)')) + '</button>' : '') +
    (exists && iv.status === 'sent' && !payments.length ? '<button type="button" class="btn danger voidinv">' + esc(L('作废', 'Void')) + '</button>' : '') +
    (exists && iv.status === 'sent' ? '<button type="button" class="btn primary payinv">' + esc(L('记录收款', 'Record payment')) + '</button>' : '') +
    (ro ? '' : '<button type="submit" class="btn primary">' + esc(L('保存草稿', 'Save draft')) + '</button>') +
    '</div></form>');
  $('.mtitle', body).textContent = L('发票', 'Invoice') + (exists ? ' #' + (iv.number || '') : '');
  $('.bookname', body).textContent = S.book?.info?.name || '';
  const form = $('form', body);
  const el = form.elements;
  const sel = el.customer;
  for (const c of custs) {
    const o = document.createElement('option');
    o.value = c.id;
    o.textContent = c.name;
    sel.append(o);
  }
  if (exists) {
    if (![...sel.options].some((o) => o.value === iv.customer)) {
      const o = document.createElement('option');
      o.value = iv.customer;
      o.textContent = iv.customer_name || iv.customer;
      sel.append(o);
    }
    sel.value = iv.customer;
  }
  el.number.value = exists ? iv.number || '' : '';
  if (!exists && proposed) el.number.placeholder = proposed;
  el.date.value = exists ? iv.date || '' : today();
  el.due.value = exists ? iv.due || '' : '';
  el.tax_rate.value = exists && Number(iv.tax_rate) ? String(iv.tax_rate) : '';
  el.notes.value = exists ? iv.notes || '' : '';
  const tbody = $('.invlines tbody', form);
  // Figures in dollars, unrounded until shown: the stored figures are the server's.
  const recompute = () => {
    const rows = $$('tr.invline', tbody);
    let sub = 0;
    for (const tr of rows) {
      const a = num($('input[name=qty]', tr).value) * num($('input[name=price]', tr).value);
      $('.amt', tr).textContent = usd(a);
      sub += a;
    }
    const rate = num(el.tax_rate.value);
    $('.t-sub', form).textContent = usd(sub);
    $('.t-tax', form).textContent = usd(sub * rate / 100);
    $('.t-total', form).textContent = usd(sub * (1 + rate / 100));
    for (const b of $$('.rm', tbody)) b.hidden = rows.length <= 1;
  };
  const addRow = (l) => {
    const tr = invLineRow(l, ro);
    $('.rm', tr)?.addEventListener('click', () => { tr.remove(); recompute(); });
    tbody.append(tr);
  };
  for (const l of lines) addRow(l);
  $('.addline', form)?.addEventListener('click', () => { addRow({ desc: '', qty: 1, price: '' }); recompute(); });
  form.addEventListener('input', recompute);
  recompute();

  const finish = async (msg) => {
    closeModal();
    toast(msg);
    await redrawInvoices();
  };
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (ro) return;
    const out = [];
    for (const tr of $$('tr.invline', tbody)) {
      const desc = $('input[name=desc]', tr).value;
      const priceText = $('input[name=price]', tr).value.trim();
      if (!desc.trim() && num(priceText) === 0) continue;
      const q = num($('input[name=qty]', tr).value);
      out.push({ desc, qty: q === 0 ? 1 : q, price: priceText || '0', account: '' });
    }
    const btn = $('button[type=submit]', form);
    btn.disabled = true;
    try {
      // A typed number is the user's; an existing invoice left blank keeps its own.
      const typed = el.number.value.trim();
      const saved = await rec.put('invoice', exists ? iv.id : 'new', {
        number: typed || (exists ? iv.number || '' : ''),
        customer: el.customer.value,
        date: el.date.value,
        due: el.due.value,
        tax_rate: num(el.tax_rate.value),
        notes: el.notes.value,
        lines: out,
      });
      await finish(saved?.number ? L('已保存：发票 #{0}', 'Saved: invoice #{0}', saved.number) : L('已保存', 'Saved'));
    } catch (err) {
      showErr(form, err);
    } finally {
      btn.disabled = false;
    }
  });
  // The dialog's buttons hold while an action runs: a second click on Send posts nothing twice.
  const act = async (name) => {
    try {
      await withBusy(form, () => rec.act(name, { id: iv.id }));
      await finish(L('已完成', 'Done'));
    } catch (err) {
      showErr(form, err);
    }
  };
  $('.sendinv', form)?.addEventListener('click', () => act('invoice_send'));
  $('.voidinv', form)?.addEventListener('click', () => {
    if (window.confirm(L('作废这张发票？', 'Void this invoice?'))) act('invoice_void');
  });
  $('.delinv', form)?.addEventListener('click', async () => {
    try {
      await rec.del('invoice', iv.id);
      await finish(L('已删除', 'Deleted'));
    } catch (err) {
      showErr(form, err);
    }
  });
  $('.payinv', form)?.addEventListener('click', () => {
    const cash = (S.accounts || []).find((a) => a.code === '1000' && a.type === 'asset');
    formModal(L('记录收款', 'Record payment'), [
      { k: 'date', type: 'date', label: ['收款日期', 'Date received'], req: true },
      { k: 'amount', label: ['金额', 'Amount'], req: true },
      // Money comes into a bank, cash or payment account: not receivables, stock or equipment.
      { k: 'account', type: 'account', label: ['收到哪个账户', 'Deposited to'], req: true, filter: (a) => a.type === 'asset' && isMoneyAcct(a) },
    ], { date: today(), amount: String(iv.balance ?? ''), account: cash ? cash.id : '' }, async (obj) => {
      await rec.act('invoice_pay', { id: iv.id, date: obj.date, amount: obj.amount, account: obj.account });
      await redrawInvoices();
    });
  });
  // The printed invoice is a document for the customer, in the customer's language; the dialog
  // stays what it is on the screen.
  const cust = custs.find((c) => c.id === iv?.customer) || { name: iv?.customer_name || '' };
  if (el.plang) el.plang.value = customerLang(cust);
  $('.printinv', form)?.addEventListener('click', async (e) => {
    const btn = e.currentTarget;
    btn.disabled = true;
    try {
      // The business settings are one record ("main"), listed without its id.
      const settings = await rec.list('bizsettings').then((l) => (Array.isArray(l) ? l[0] : null)).catch(() => null);
      printInvoice(iv, cust, settings || {}, el.plang.value);
    } finally {
      btn.disabled = false;
    }
  });
}

// ---- the printed invoice ------------------------------------------------------------------------

const DOC_LANGS = [['en', 'English', 'English'], ['zh-Hans', '简体中文', 'Simplified Chinese'], ['zh-Hant', '繁體中文', 'Traditional Chinese']];
const HAN = /\p{Script=Han}/u;

// The language a customer reads: Chinese when the name or address is written in it (Traditional
// for a Taiwan book), else English.
export function customerLang(c) {
  if (!HAN.test(String(c?.name ?? '') + String(c?.address ?? ''))) return 'en';
  return S.book?.info?.country === 'TW' ? 'zh-Hant' : 'zh-Hans';
}

// Cents of a stored amount ("12.50") times a quantity, rounded half away from zero as the server does.
const centsOf = (v) => Math.round(num(v) * 100);
const roundAway = (x) => Math.sign(x) * Math.round(Math.abs(x));

// The invoice as a customer receives it: seller and customer with their addresses, number, dates
// and terms, the lines and the totals, in one language whatever the app shows.
export function invoiceDocHtml(iv, cust, seller, lang) {
  const t = (zh, en) => (lang === 'en' ? en : lang === 'zh-Hant' ? s2t(zh) : zh);
  const loc = lang === 'en' ? 'en-US' : lang === 'zh-Hant' ? 'zh-TW' : 'zh-CN';
  const cur = S.book?.info?.currency || 'USD';
  const fmt = (cents) => {
    try {
      return new Intl.NumberFormat(loc, { style: 'currency', currency: cur, currencyDisplay: 'narrowSymbol' }).format(cents / 100);
    } catch {
      return (cents / 100).toFixed(2);
    }
  };
  const day = (d) => {
    const at = Date.parse(String(d) + 'T12:00:00Z');
    return Number.isFinite(at) ? new Date(at).toLocaleDateString(loc, { year: 'numeric', month: 'long', day: 'numeric', timeZone: 'UTC' }) : String(d ?? '');
  };
  const lines = Array.isArray(iv.lines) ? iv.lines : [];
  const amounts = lines.map((l) => roundAway(centsOf(l.price) * num(l.qty)));
  const sub = amounts.reduce((a, b) => a + b, 0);
  const rate = num(iv.tax_rate);
  const tax = roundAway(sub * rate / 100);
  const total = sub + tax;
  const paid = (Array.isArray(iv.payments) ? iv.payments : []).reduce((a, p) => a + centsOf(p.amount), 0);
  const terms = Number(cust.terms_days);
  const termsText = Number.isInteger(terms) && terms > 0 ? t('收到发票后 ' + terms + ' 天内付款', 'Net ' + terms + ' days') : t('收到即付', 'Due on receipt');
  const party = (title, name, rows) => '<div class="party"><div class="plabel">' + esc(title) + '</div><div class="pname">' + esc(name) + '</div>' +
    rows.filter(Boolean).map((r) => '<div>' + esc(r) + '</div>').join('') + '</div>';
  const status = iv.status === 'paid' ? t('已付清', 'Paid') : iv.status === 'void' ? t('已作废', 'Void') : iv.status === 'draft' ? t('草稿', 'Draft') : '';
  return '<div class="ihead"><div><h1>' + esc(t('发票', 'Invoice')) + '</h1>' + (status ? '<div class="istamp">' + esc(status) + '</div>' : '') +
    '</div><table class="imeta"><tbody>' +
    '<tr><th>' + esc(t('发票号', 'Invoice no.')) + '</th><td>' + esc(iv.number || '') + '</td></tr>' +
    '<tr><th>' + esc(t('开票日期', 'Invoice date')) + '</th><td>' + esc(day(iv.date)) + '</td></tr>' +
    '<tr><th>' + esc(t('付款到期日', 'Due date')) + '</th><td>' + esc(day(iv.due)) + '</td></tr>' +
    '<tr><th>' + esc(t('付款条件', 'Terms')) + '</th><td>' + esc(termsText) + '</td></tr></tbody></table></div>' +
    '<div class="parties">' + party(t('开票方', 'From'), S.book?.info?.name || '', [seller.owner, seller.address]) +
    party(t('客户', 'Bill to'), cust.name || iv.customer_name || '', [cust.address, cust.email, cust.phone]) + '</div>' +
    '<table class="ilines"><thead><tr><th>' + esc(t('项目说明', 'Description')) + '</th><th class="num">' + esc(t('数量', 'Qty')) +
    '</th><th class="num">' + esc(t('单价', 'Unit price')) + '</th><th class="num">' + esc(t('金额', 'Amount')) + '</th></tr></thead><tbody>' +
    lines.map((l, i) => '<tr><td>' + esc(l.desc || '') + '</td><td class="num">' + esc(String(l.qty ?? '')) + '</td><td class="num">' +
      esc(fmt(centsOf(l.price))) + '</td><td class="num">' + esc(fmt(amounts[i])) + '</td></tr>').join('') + '</tbody></table>' +
    '<table class="itotals"><tbody><tr><th>' + esc(t('小计', 'Subtotal')) + '</th><td class="num">' + esc(fmt(sub)) + '</td></tr>' +
    (rate ? '<tr><th>' + esc(t('销售税', 'Sales tax') + ' (' + rate + '%)') + '</th><td class="num">' + esc(fmt(tax)) + '</td></tr>' : '') +
    '<tr class="total"><th>' + esc(t('合计', 'Total')) + '</th><td class="num">' + esc(fmt(total)) + '</td></tr>' +
    (paid ? '<tr><th>' + esc(t('已付', 'Paid')) + '</th><td class="num">' + esc(fmt(-paid)) + '</td></tr>' : '') +
    '<tr class="due"><th>' + esc(t('应付余额', 'Balance due')) + '</th><td class="num">' + esc(fmt(iv.status === 'void' ? 0 : total - paid)) +
    '</td></tr></tbody></table>' +
    (iv.notes ? '<div class="inotes"><div class="plabel">' + esc(t('备注', 'Notes')) + '</div><p>' + esc(iv.notes) + '</p></div>' : '') +
    '<p class="ithanks">' + esc(t('谢谢惠顾！', 'Thank you for your business.')) + '</p>';
}

// Prints the invoice document alone: the page and the dialog are hidden while it prints.
function printInvoice(iv, cust, seller, lang) {
  for (const old of $$('.printdoc')) old.remove();
  const doc = document.createElement('article');
  doc.className = 'printdoc invdoc';
  doc.lang = lang;
  doc.innerHTML = invoiceDocHtml(iv, cust, seller, lang);
  document.body.append(doc);
  document.body.classList.add('print-doc');
  const off = () => {
    document.body.classList.remove('print-doc');
    doc.remove();
  };
  window.addEventListener('afterprint', off, { once: true });
  window.print();
}

// ---- 1099-NEC ---------------------------------------------------------------------------------------

const rowsOf = (v) => (Array.isArray(v) ? v : []);

// An account as the report names it: its code and name.
function whyAccount(w) {
  const name = pk({ zh: w.zh || w.en || '', en: w.en || w.zh || '' });
  return [w.code, name].filter(Boolean).join(' ') || L('应付账款', 'accounts payable');
}

// Why part of a vendor's payments is not in box 1.
function whyText(w) {
  const amt = usd(w.amount);
  const a = whyAccount(w);
  switch (w.reason) {
    case 'goods': return L('{0} 付到 {1}：货品，不用报', '{0} to {1}: goods, not reported', amt, a);
    case 'grant': return L('{0} 付到 {1}：资助 / 奖学金，不开 1099', '{0} to {1}: a grant or fellowship, on no 1099', amt, a);
    case 'card': return L('{0} 用 {1} 付：发卡机构报 1099-K', '{0} paid by {1}: the card processor reports it on 1099-K', amt, a);
    case 'network': return L('{0} 经 {1} 付：支付平台报 1099-K', '{0} paid through {1}: the payment network reports it on 1099-K', amt, a);
    case 'unpaid': return L('{0} 记在 {1}，年底还没付：付款那年才算', '{0} on {1}, unpaid at the end of the year: it counts in the year it is paid', amt, a);
    default: return amt + ' ' + a;
  }
}

function necStatus(row) {
  if (row.required) return '<span class="warn-text req">' + esc(L('需要开 1099-NEC', '1099-NEC required')) + '</span>';
  if (row.misc_due) {
    return '<span class="warn-text misc">' + esc(L('租金：要开 1099-MISC（第1栏），不是 1099-NEC', 'Rent: a 1099-MISC (box 1) is due, not a 1099-NEC')) + '</span>';
  }
  return '<span class="muted">' + esc(L('不需要', 'Not required')) + '</span>';
}

// The row under a vendor's figures: what was left out and why, the goods accounts counted as
// services for it, and a missing TIN.
function necWhyHtml(row, i) {
  const v = row.vendor || {};
  const parts = rowsOf(row.why).map((w) => '<li>' + esc(whyText(w)) + (w.reason === 'goods' && w.account
    ? ' <button type="button" class="linkbtn small svc" data-i="' + i + '" data-account="' + esc(w.account) + '">' +
      esc(L('其实是劳务，算进去', 'It was for services: count it')) + '</button>' : '') + '</li>');
  for (const id of rowsOf(v.services_accounts)) {
    const a = acctById(id);
    parts.push('<li>' + esc(L('{0}：算作劳务', '{0}: counted as services', a ? acctLabel(a) : id)) +
      ' <button type="button" class="linkbtn small unsvc" data-i="' + i + '" data-account="' + esc(id) + '">' + esc(L('撤销', 'Undo')) + '</button></li>');
  }
  if (v.services) parts.push('<li>' + esc(L('这个供应商在货品科目的付款也算劳务', 'Payments to this vendor on goods accounts count as services')) + '</li>');
  if (row.backup_withholding) {
    parts.push('<li class="warn-text tinmissing">' + esc(L('没有完整税号：请对方填 W-9；拿到之前，付款要预扣 24%（备用预扣，IRC 3406）。',
      'No full TIN on file: ask for Form W-9; until it comes, withhold 24% of payments (backup withholding, IRC 3406).')) + '</li>');
  }
  if (!parts.length) return '';
  return '<tr class="necwhy"><td colspan="7"><ul class="small whylist">' + parts.join('') + '</ul></td></tr>';
}

function payerHtml(p, np) {
  const missing = rowsOf(p.missing);
  const where = np ? L('在「组织设置」里填', 'fill them in under Organization settings') : L('在「业务设置 → 业主与其他设置」里填', 'fill them in under Business setup → Owner & other settings');
  const names = { name: L('法定名称', 'legal name'), address: L('地址', 'address'), tin: np ? 'EIN' : L('税号（EIN 或 SSN）', 'TIN (EIN or SSN)') };
  return '<div class="card payer"><p class="small"><b>' + esc(L('付款人（申报人）', 'Payer (filer)')) + '</b> ' +
    esc([p.name, p.address, p.has_tin ? L('税号 •••• {0}', 'TIN •••• {0}', p.tin_last4) : ''].filter(Boolean).join(' · ')) + '</p>' +
    (missing.length ? '<p class="small warn-text payermissing">' + esc(L('申报文件还缺付款人的：{0}；{1}。', 'The filing file lacks the payer\'s {0}; {1}.',
      missing.map((k) => names[k] || k).join(L('、', ', ')), where)) + ' <a href="' + (np ? '#/org' : '#/bizsetup') + '">' + esc(L('去填写', 'Fill in')) + ' →</a></p>' : '') +
    '</div>';
}

// Payee texts that name two or more vendors: each payment gets its vendor chosen here.
function ambiguousHtml(list) {
  if (!list.length) return '';
  return '<div class="card ambiguous"><h3>' + esc(L('这些收款人对应不止一个供应商', 'These payees match more than one vendor')) + '</h3>' +
    '<p class="small">' + esc(L('同名的付款没有算进任何人的 1099。请选每笔付给了哪一个供应商。', 'Their payments count on no one\'s 1099 yet. Choose the vendor each one was paid to.')) + '</p>' +
    list.map((a, k) => '<div class="amb" data-k="' + k + '"><p><b class="payee"></b> · ' + esc(usd(a.amount)) + '</p><table class="list"><tbody>' +
      rowsOf(a.entries).map((e, n) => '<tr><td class="date">' + esc(e.date) + '</td><td class="num">' + esc(usd(e.amount)) + '</td><td>' +
        '<label class="fld"><span class="sr">' + esc(L('供应商', 'Vendor')) + '</span><select data-n="' + n + '" data-nosearch><option value="">—</option>' +
        rowsOf(a.vendors).map((v) => '<option value="' + esc(v.id) + '">' + esc(v.name + (v.tin_last4 ? ' ••' + v.tin_last4 : '')) + '</option>').join('') +
        '</select></label></td></tr>').join('') +
      '</tbody></table><button type="button" class="btn sm primary assign">' + esc(L('保存选择', 'Save the choices')) + '</button></div>').join('') + '</div>';
}

// Saves the filing file the server writes (it holds full TINs): the password first, as for
// every export.
async function save1099(y, form) {
  const name = (form === 'nec' ? '1099-NEC-' : '1099-MISC-') + y + '.csv';
  const ticket = await verifyExport(name);
  if (!ticket) return;
  const res = await send('/api/books/' + encodeURIComponent(S.book.info.id) + '/export/1099?' +
    new URLSearchParams({ year: String(y), form, ticket }).toString(), { credentials: 'same-origin' });
  if (!res.ok) {
    let key = '';
    try { key = (await res.json())?.error || ''; } catch { key = ''; }
    toast(key ? T(key) : L('导出失败', 'Export failed'), true);
    return;
  }
  saveFile(name, await res.blob());
  toast(L('已导出，已记录在日志里', 'Exported and logged'));
}

export async function nec1099Page(arg, redraw) {
  const view = document.getElementById('view');
  const y = yearQ();
  const r = await rec.calc('nec1099', { year: y });
  const rows = rowsOf(r?.rows);
  const amb = rowsOf(r?.ambiguous);
  const np = S.book.info.type === 'nonprofit';
  const thr = new Intl.NumberFormat().format(Number(r?.threshold) || 0);
  const again = () => (redraw ? redraw() : nec1099Page(arg, redraw));
  view.innerHTML = '<div class="toolbar"><h2></h2>' + yearSel(y) + '<span class="spacer"></span>' +
    '<button type="button" class="btn csv">⬇ 1099-NEC CSV (IRIS)</button>' +
    '<button type="button" class="btn csvmisc">⬇ 1099-MISC CSV (IRIS)</button></div>' +
    '<p class="muted small necnote"></p>' + payerHtml(r?.payer || {}, np) + ambiguousHtml(amb) +
    '<div class="card">' + (rows.length
      ? '<div class="hscroll"><table class="list neclist"><thead><tr><th>' + esc(L('名称', 'Name')) + '</th><th>' + esc(L('税号', 'TIN')) +
        '</th><th class="num">' + esc(L('已付', 'Paid')) + '</th><th class="num">' + esc(L('刷卡 / 平台支付', 'By card / network')) +
        '</th><th class="num">' + esc(L('货品、资助', 'Goods, grants')) + '</th><th class="num">' + esc(L('第 1 栏', 'Box 1')) + '</th><th></th></tr></thead><tbody>' +
        rows.map((row, i) => {
          const v = row.vendor || {};
          return '<tr class="necrow"><td class="txt">' + esc(v.name) + '</td><td>' + esc(v.has_tin ? '✓ •••• ' + v.tin_last4 : v.tin_last4 ? '•••• ' + v.tin_last4 : '—') +
            '</td><td class="num">' + esc(usd(row.paid)) + '</td><td class="num">' + esc(usd(row.paid_by_card)) +
            '</td><td class="num">' + esc(usd(row.left_out)) + '</td><td class="num"><b>' + esc(usd(row.reportable)) + '</b></td><td>' +
            necStatus(row) + '</td></tr>' + necWhyHtml(row, i);
        }).join('') + '</tbody></table></div>'
      : '<p class="muted empty">' + esc(L('还没有标记为 1099 的供应商', 'No 1099 vendors yet')) + '</p>') +
    '<p class="muted small">' + esc(L('每笔付款按分录选的供应商算；没选的按收款人名称匹配（不分大小写、标点和 LLC / Inc）。付款那天所在的年份才算；刷卡、PayPal 等平台付的和买货品的不算。',
      'Each payment counts for the vendor its entry names, else by the payee\'s name (case, punctuation and LLC / Inc aside), in the year it was paid; card and PayPal-type payments and payments for goods are left out.')) + '</p></div>' +
    '<div class="vendors"></div>';
  $('h2', view).textContent = '1099-NEC · ' + y;
  $('.necnote', view).textContent = pk(r?.note) + ' ' + y + L(' 年门槛：$', ' threshold: $') + thr + L('。', '.');
  for (const [k, a] of amb.entries()) $('.amb[data-k="' + k + '"] .payee', view).textContent = a.payee;
  bindYr(view, 'nec1099');
  $('.csv', view).addEventListener('click', () => save1099(y, 'nec'));
  $('.csvmisc', view).addEventListener('click', () => save1099(y, 'misc'));
  // A goods account counted as services for one vendor, or no longer.
  const mark = async (btn, add) => {
    const v = rows[Number(btn.dataset.i)]?.vendor;
    if (!v) return;
    const list = rowsOf(v.services_accounts).filter((x) => x !== btn.dataset.account);
    if (add) list.push(btn.dataset.account);
    btn.disabled = true;
    try {
      await rec.put('vendor', v.id, { ...v, services_accounts: list });
      await again();
    } catch (err) {
      toast(err.message, true);
      btn.disabled = false;
    }
  };
  for (const b of $$('.svc', view)) b.addEventListener('click', () => mark(b, true));
  for (const b of $$('.unsvc', view)) b.addEventListener('click', () => mark(b, false));
  for (const box of $$('.amb', view)) {
    const a = amb[Number(box.dataset.k)];
    $('.assign', box).addEventListener('click', async (ev) => {
      const byVendor = new Map();
      for (const sel of $$('select', box)) {
        if (!sel.value) continue;
        const id = rowsOf(a.entries)[Number(sel.dataset.n)]?.entry;
        if (id) byVendor.set(sel.value, [...(byVendor.get(sel.value) || []), id]);
      }
      if (!byVendor.size) {
        toast(L('请先选供应商', 'Choose a vendor first'), true);
        return;
      }
      ev.currentTarget.disabled = true;
      try {
        for (const [vendor, entries] of byVendor) await rec.act('vendor_assign', { vendor, entries });
        toast(L('已保存', 'Saved'));
        await again();
      } catch (err) {
        toast(err.message, true);
      }
    });
  }
  const fields = [
    { k: 'name', label: ['名称', 'Name'], req: true },
    { k: 'is_1099', type: 'check', label: ['需要开 1099', 'Needs a 1099'] },
    { k: 'kind', type: 'select', label: ['类型', 'Kind'], options: [['nec', '1099-NEC 劳务', '1099-NEC services'], ['misc_rent', '1099-MISC 租金', '1099-MISC rent']] },
    {
      k: 'tin', label: ['完整税号（W-9 上的 SSN / EIN，9 位）', 'Full TIN (SSN / EIN from the W-9, 9 digits)'], max: 11,
      help: ['加密保存，只用于导出申报文件；留空保持已保存的', 'Kept encrypted, used only in the filing file; leave empty to keep the one on file'],
    },
    { k: 'clear_tin', type: 'check', label: ['删除已保存的完整税号', 'Remove the full TIN on file'], show: (v) => !!v.has_tin },
    { k: 'tin_last4', label: ['税号后四位（没有完整税号时）', 'TIN last 4 (without the full TIN)'], max: 4, show: (v) => !v.has_tin },
    { k: 'services', type: 'check', label: ['付给它的货品科目也算劳务（例如连工带料）', 'Its payments on goods accounts are for services too (e.g. labour with materials)'] },
    { k: 'email', label: ['邮箱', 'Email'] },
    { k: 'address', type: 'textarea', label: ['地址', 'Address'], wide: true },
  ];
  await crudSection($('.vendors', view), {
    kind: 'vendor',
    title: ['供应商 / 承包商', 'Vendors / contractors'],
    fields,
    columns: [
      { label: ['名称', 'Name'], k: 'name' },
      { label: ['1099', '1099'], v: (v) => (v.is_1099 ? '✓' : '') },
      { label: ['税号', 'TIN'], v: (v) => (v.has_tin ? '✓ •••• ' + v.tin_last4 : v.tin_last4 ? '•••• ' + v.tin_last4 : '') },
      { label: ['W-9', 'W-9'], v: (v) => (v.w9_blob ? '✓ ' + (v.w9_date || '') : v.is_1099 ? L('缺（在「待处理」上传）', 'missing (upload under To-do)') : '') },
      { label: ['曾用名', 'Former names'], v: (v) => rowsOf(v.aka).join(L('、', ', ')) },
    ],
    after: again,
  });
}

// ---- Schedule C --------------------------------------------------------------------------------------

export async function schedcPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = yearQ();
  const [sc, rc] = await Promise.all([rec.calc('schedule_c', { year: y }), rec.calc('retire_compare', { year: y })]);
  const isC = sc?.form === 'Schedule C';
  const net = Number(sc?.net_profit) || 0;
  view.innerHTML = '<div class="toolbar"><h2></h2>' + yearSel(y) + '<span class="spacer"></span>' +
    '<button type="button" class="btn printsc no-print">' + esc(L('打印', 'Print')) + '</button></div>' +
    methodHtml(sc?.method || '', isC) +
    (sc?.warnings || []).map((w) => '<div class="warnbox">' + esc(pk(w)) + '</div>').join('') +
    '<div class="kpis sckpis">' +
    kpi(L('总收入', 'Gross income'), usd(sc?.gross_income), '', 'k-gross') +
    kpi(L('总费用', 'Total expenses'), usd(sc?.total_expenses), '', 'k-exp') +
    kpi(L('净利润', 'Net profit'), usd(net), net < 0 ? 'bad' : 'good', 'k-net') +
    (isC ? kpi(L('自雇税（估算）', 'SE tax (est.)'), usd(sc?.se_tax), '', 'k-se') +
      kpi(L('QBI 20% 扣除（估算）', 'QBI 20% (est.)'), usd(sc?.qbi_deduction_estimate), '', 'k-qbi') : '') + '</div>' +
    // Beside the two estimates: they leave out the owner's W-2 wages that a linked household counts.
    (isC && sc?.wages_note ? '<div class="warnbox lvl-info wagesnote">' + esc(pk(sc.wages_note)) + '</div>' : '') +
    // And where a household nets its QBI with another linked business's.
    (isC && sc?.qbi_note ? '<div class="warnbox lvl-info qbinote">' + esc(pk(sc.qbi_note)) + '</div>' : '') +
    // A partnership's page 1 by its own lines; a Schedule C by its lines.
    '<div class="card"><table class="list sclines"><tbody>' + (!isC && sc?.form1065_lines ? sc.form1065_lines.filter((l) => l.line !== '1065:23') : sc?.lines || []).map((l) => '<tr><td class="txt">' +
      esc(pk(l.label) || l.line) + (l.note ? '<div class="small warn-text lnote">' + esc(pk(l.note)) + '</div>' : '') +
      '</td><td class="num">' + esc(usd(l.amount)) + '</td></tr>').join('') +
    '<tr class="total"><td>' + esc(isC ? '31 ' + L('净利润', 'Net profit') : '23 ' + L('普通经营所得', 'Ordinary business income')) +
    '</td><td class="num">' + esc(usd(net)) + '</td></tr></tbody></table>' +
    (!isC && sc?.schedule_k?.length ? '<h3>' + esc(L('Schedule K：单独申报的项目（按比例进各成员 K-1）', "Schedule K: items stated apart (to each member's K-1 by share)")) + '</h3>' +
      '<table class="list schedk"><tbody>' + sc.schedule_k.map((l) => '<tr><td class="txt">' + esc(pk(l.label) || l.line) +
      '</td><td class="num">' + esc(usd(l.amount)) + '</td></tr>').join('') + '</tbody></table>' : '') +
    (isC && sc?.part3_lines?.length ? '<h3>' + esc(L('第三部分：销货成本', 'Part III: Cost of goods sold')) + '</h3>' +
      '<table class="list part3"><tbody>' + sc.part3_lines.map((l) => '<tr><td class="txt">' + esc(pk(l.label) || l.line) +
      '</td><td class="num">' + esc(usd(l.amount)) + '</td></tr>').join('') + '</tbody></table>' : '') +
    (isC && sc?.inventory_note ? '<div class="warnbox invnote">' + esc(pk(sc.inventory_note)) + '</div>' : '') +
    (sc?.adjustments?.length ? '<ul class="small adjustments">' + sc.adjustments.map((a) => '<li>' + esc(pk(a)) + '</li>').join('') + '</ul>' : '') +
    (isC
      ? '<p class="muted small sehalf">' + esc(L('自雇税的一半 {0} 可在 Schedule 1 扣除，会带入关联的个人账本。',
        'Half of the SE tax, {0}, is deductible on Schedule 1 and flows into linked personal books.', usd(sc?.se_tax_half))) + '</p>'
      // A partnership pays no self-employment tax: its income passes to the members.
      : '<p class="muted small partnership">' + esc(L('合伙企业本身不交所得税和自雇税：普通经营所得按比例分给各成员（K-1 第 1 栏），' +
        '成员在自己的报税表上计算自雇税并扣除一半。各成员的份额见「成员设置」。',
      'A partnership pays neither income tax nor self-employment tax itself: its ordinary business income passes to the ' +
        "members (K-1 box 1), and each member figures self-employment tax, and deducts half of it, on their own return. " +
        'See Member settings for each share.')) + '</p>') + '</div>' +
    (isC ? retireCard(rc) + scorpCard(net) : '');
  $('h2', view).textContent = (sc?.form || 'Schedule C') + ' · ' + y;
  bindYr(view, 'schedc');
  $('.printsc', view).addEventListener('click', () => window.print());
  // The method, asked once: the settings as stored with it.
  for (const btn of $$('.setmethod', view)) {
    btn.addEventListener('click', async () => {
      for (const b of $$('.setmethod', view)) b.disabled = true;
      try {
        const settings = (await rec.calc('industries'))?.settings || {};
        await rec.put('bizsettings', 'main', { ...settings, method: btn.dataset.m, industries: settings.industries || [] });
        toast(L('已保存', 'Saved'));
        await (redraw ? redraw() : schedcPage(arg, redraw));
      } catch (err) {
        for (const b of $$('.setmethod', view)) b.disabled = false;
        toast(err.message, true);
      }
    });
  }
  if (!isC) return;
  const card = $('.scorp', view);
  const run = async () => {
    const q = { year: y };
    const s = card.querySelector('input[name=salary]').value.trim();
    const x = card.querySelector('input[name=extra]').value.trim();
    if (s !== '') q.salary = s;
    if (x !== '') q.extra = x;
    const out = $('.scout', card);
    out.textContent = L('计算中…', 'Calculating…');
    try {
      const r = await rec.calc('scorp_compare', q);
      const sv = Number(r?.savings) || 0;
      out.innerHTML = '<table class="list"><tbody>' +
        '<tr><td>' + esc(L('现在的自雇税', 'SE tax now')) + '</td><td class="num">' + esc(usd(r?.se_tax_now)) + '</td></tr>' +
        '<tr><td>' + esc(L('工资的工资税', 'Payroll tax on the salary')) + ' (' + esc(usd(r?.salary)) + ')</td><td class="num">' + esc(usd(r?.payroll_tax)) + '</td></tr>' +
        '<tr><td>' + esc(L('额外费用', 'Extra costs')) + '</td><td class="num">' + esc(usd(r?.extra_costs)) + '</td></tr>' +
        '<tr class="total"><td>' + esc(L('每年节省', 'Yearly savings')) + '</td><td class="num savings ' + (sv > 0 ? 'good-text' : 'warn-text') + '">' +
        esc(usd(sv)) + '</td></tr></tbody></table>' +
        '<ul class="small">' + (r?.notes || []).map((n) => '<li>' + esc(pk(n)) + '</li>').join('') + '</ul>';
    } catch (err) {
      out.textContent = err.message;
    }
  };
  $('.scalc', card).addEventListener('click', run);
  await run();
}

// The accounting method the figures follow (line F of Schedule C), or, until the owner chooses,
// the question.
function methodHtml(method, isC) {
  const line = isC ? 'F ' : '';
  if (!method) {
    return '<div class="card methodask"><h3>' + esc(line + L('会计方法：还没有选', 'Accounting method: not chosen yet')) + '</h3>' +
      '<p class="small">' + esc(L('现金收付制：发票的收入算在收到钱的那一年，退款算在付出的那一年，客户没付的钱不算收入，也不能作为坏账扣除；大多数个人生意用这个。' +
        '权责发生制：发票发出就算收入。选好以后，这一页、损益表和概况都按它计算；在这之前数字按权责发生制。',
      'Cash: an invoice is income in the year its money is received, a refund in the year it is paid, and money a customer never paid is neither income nor a bad debt to deduct; most small businesses use it. ' +
        'Accrual: an invoice is income when it is sent. Once chosen, this page, the income statement and the overview follow it; until then the figures are on the accrual method.')) + '</p>' +
      '<div class="row"><button type="button" class="btn primary setmethod" data-m="cash">' + esc(L('现金收付制', 'Cash')) + '</button>' +
      '<button type="button" class="btn setmethod" data-m="accrual">' + esc(L('权责发生制', 'Accrual')) + '</button></div></div>';
  }
  return '<p class="small methodline">' + esc(line + L('会计方法：', 'Accounting method: ') +
    (method === 'cash' ? L('现金收付制', 'Cash') : L('权责发生制', 'Accrual'))) +
    ' · <a href="#/bizsetup">' + esc(L('在「业务设置」里更改', 'Change it in Business setup')) + '</a></p>';
}

function retireCard(rc) {
  const opts = Array.isArray(rc?.options) ? rc.options : [];
  return '<div class="card retire"><h3>' + esc(L('SEP IRA 还是 Solo 401(k)？', 'SEP IRA or Solo 401(k)?')) + '</h3>' +
    '<p class="muted small">' + esc(L('按净利润 {0}、{1} 岁、边际税率 {2}%，每年存入、{3} 年，年回报假设 10.4%（标普 500，1966–2025）。',
      'Net profit {0}, age {1}, marginal rate {2}%, contributing yearly for {3} years at an assumed 10.4% yearly return (S&P 500, 1966–2025).',
      usd(rc?.net), rc?.age ?? '', Math.round((Number(rc?.marginal) || 0) * 100), rc?.years ?? '')) + '</p>' +
    '<div class="scrollx"><table class="list"><thead><tr><th>' + esc(L('计划', 'Plan')) + '</th><th class="num">' + esc(L('员工供款', 'Employee')) +
    '</th><th class="num">' + esc(L('雇主供款', 'Employer')) + '</th><th class="num">' + esc(L('合计', 'Total')) + '</th><th class="num">' +
    esc(L('省税', 'Tax saved')) + '</th><th class="num">' + esc(L('将来价值', 'Future value')) + '</th></tr></thead><tbody>' +
    opts.map((o) => '<tr><td><b>' + esc(o.plan === 'sep' ? 'SEP IRA' : 'Solo 401(k)') + '</b><div class="muted small">' + esc(pk(o.note)) +
      '</div></td><td class="num">' + esc(usd(o.employee)) + '</td><td class="num">' + esc(usd(o.employer)) + '</td><td class="num"><b>' +
      esc(usd(o.total)) + '</b></td><td class="num">' + esc(usd(o.tax_saved)) + '</td><td class="num">' + esc(usd(o.future_value)) +
      '</td></tr>').join('') + '</tbody></table></div></div>';
}

function scorpCard(net) {
  const hint = Math.round(Math.max(net, 0) * 0.4);
  return '<div class="card scorp"><h3>' + esc(L('要不要选择 S 公司报税？', 'Should you elect S-corp status?')) + '</h3>' +
    '<div class="row"><label class="fld"><span>' + esc(L('给自己发的合理工资', 'Reasonable salary to yourself')) + '</span>' +
    '<input type="text" inputmode="decimal" name="salary" placeholder="' + esc(String(hint)) + '"></label>' +
    '<label class="fld"><span>' + esc(L('每年额外费用（报税、工资单）', 'Extra yearly costs (returns, payroll)')) + '</span>' +
    '<input type="text" inputmode="decimal" name="extra" placeholder="2000"></label>' +
    '<button type="button" class="btn scalc">' + esc(L('计算', 'Calculate')) + '</button></div>' +
    '<div class="scout" aria-live="polite"></div></div>';
}

// ---- payroll -------------------------------------------------------------------------------------------

const FREQS = [['biweekly', '每两周', 'Biweekly'], ['weekly', '每周', 'Weekly'], ['semimonthly', '每半月', 'Semimonthly'], ['monthly', '每月', 'Monthly']];
const EMP_FIELDS = [
  { k: 'name', label: ['姓名', 'Name'], req: true },
  { k: 'state', type: 'select', label: ['工作州', 'Work state'], options: [['NY', '纽约', 'New York'], ['FL', '佛罗里达', 'Florida']] },
  { k: 'nyc', type: 'check', label: ['纽约市居民', 'NYC resident'], show: (v) => v.state === 'NY' },
  { k: 'yonkers', type: 'check', label: ['扬克斯居民', 'Yonkers resident'], show: (v) => v.state === 'NY' },
  { k: 'pay_type', type: 'select', label: ['计薪方式', 'Pay type'], options: [['salary', '年薪', 'Salary'], ['hourly', '时薪', 'Hourly']] },
  { k: 'rate', type: 'money', label: ['年薪或时薪', 'Annual salary or hourly rate'], req: true },
  { k: 'pay_freq', type: 'select', label: ['发薪频率', 'Pay frequency'], options: FREQS },
  { k: 'filing', type: 'select', label: ['W-4 报税身份', 'W-4 filing status'], options: [['single', '单身', 'Single'], ['married', '已婚合报', 'Married'], ['hoh', '户主', 'Head of household']] },
  { k: 'w4_step2', type: 'check', label: ['W-4 第 2 步（多份工作）', 'W-4 step 2 (multiple jobs)'] },
  { k: 'w4_dependents', type: 'money', label: ['W-4 第 3 步：受抚养人（每年）', 'W-4 step 3: dependents (yearly)'] },
  { k: 'w4_other_income', type: 'money', label: ['W-4 第 4(a) 步：其他收入', 'W-4 step 4(a): other income'] },
  { k: 'w4_deductions', type: 'money', label: ['W-4 第 4(b) 步：扣除', 'W-4 step 4(b): deductions'] },
  { k: 'w4_extra', type: 'money', label: ['W-4 第 4(c) 步：每期额外预扣', 'W-4 step 4(c): extra per period'] },
  { k: 'ny_allowances', type: 'number', label: ['IT-2104 免税额数', 'IT-2104 allowances'], show: (v) => v.state === 'NY' },
  { k: 'hired', type: 'date', label: ['入职日期', 'Hired'] },
  { k: 'active', type: 'check', label: ['在职', 'Active'], def: true },
];
const QUARTERS = [['', '全年', 'Whole year'], ['1', 'Q1', 'Q1'], ['2', 'Q2', 'Q2'], ['3', 'Q3', 'Q3'], ['4', 'Q4', 'Q4']];

let redrawPayroll = () => {};
// The employees of the page as last drawn: the run dialogs offer them.
let payEmployees = [];

const SUPP = [['', '常规工资', 'Regular wages'], ['flat', '补充工资（奖金、佣金）：联邦 22%', 'Supplemental (bonus, commission): federal 22%'],
  ['aggregate', '补充工资：与常规工资合并计算', 'Supplemental: aggregate with regular wages']];

// A run's state on the page: posted while its entry stands; a run whose entry was deleted in the
// journal is a draft again.
function runStatus(r, unposted) {
  if (r.status !== 'posted') return L('草稿', 'Draft');
  return unposted.has(r.id) ? L('草稿（分录已删除）', 'Draft (entry deleted)') : L('已入账', 'Posted');
}

// Every nonprofit page adds the accounts gifts and payroll post to before it reads, and the forms
// then offer them; a book that cannot take them (a closed year, a read-only view) still shows what
// it has.
export async function npSetup() {
  try {
    const r = await rec.act('np_setup', {});
    if (Number(r?.added) > 0 && S.book?.info?.id) await loadBook(S.book.info.id);
  } catch {
    // Reading goes on without them.
  }
}

export async function payrollPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = yearQ();
  redrawPayroll = redraw || (() => payrollPage(arg, redraw));
  const nonprofit = S.book?.info?.type === 'nonprofit';
  // A nonprofit's chart gets the account its employer taxes are booked to before a run posts.
  if (nonprofit) await npSetup();
  const [emps, runs, rep, settingsList] = await Promise.all([rec.list('employee'), rec.list('payrun'), rec.calc('payroll_reports', { year: y }),
    nonprofit ? rec.list('bizsettings').catch(() => []) : null]);
  const employees = Array.isArray(emps) ? emps : [];
  payEmployees = employees;
  const names = new Map(employees.map((e) => [e.id, e.name]));
  const allRuns = Array.isArray(runs) ? runs : [];
  const yearRuns = allRuns.filter((r) => String(r.date || '').startsWith(String(y)));
  const unposted = new Set(Array.isArray(rep?.unposted) ? rep.unposted : []);
  view.innerHTML = '<div class="toolbar"><h2></h2>' + yearSel(y) + '<span class="spacer"></span>' +
    '<button type="button" class="btn primary newrun">＋ ' + esc(L('发一次工资', 'New pay run')) + '</button></div>' +
    '<div class="warnbox">' + esc(L('只支持佛州和纽约州的员工。这里只计算和出报表，不会替你发钱；预扣税是估算，请对照 IRS Pub 15-T 和 NYS-50-T 核对。',
      'Florida and New York employees only. This page calculates and reports; it pays nothing. Withholding is an estimate — check it against IRS Pub 15-T and NYS-50-T.')) + '</div>' +
    (nonprofit ? uiCardHtml(rep) : '') +
    '<div class="card"><h3>' + esc(L('工资单', 'Pay runs')) + '</h3>' + (yearRuns.length
      ? '<table class="list runs"><tbody>' + yearRuns.map((r, i) => '<tr class="click" tabindex="0" data-i="' + i + '"><td>' + esc(r.date) +
        '</td><td>' + esc((r.period_start || '') + ' – ' + (r.period_end || '')) + '</td><td class="txt">' +
        esc((r.lines || []).map((l) => names.get(l.employee) || '?').join(', ')) +
        (r.supplemental ? ' <span class="badge supp">' + esc(L('补充工资', 'Supplemental')) + '</span>' : '') + '</td><td class="st">' +
        esc(runStatus(r, unposted)) + '</td></tr>').join('') + '</tbody></table>'
      : '<p class="muted empty">' + esc(L('今年还没有发过工资', 'No pay runs this year')) + '</p>') + '</div>' +
    '<div class="card reports"><div class="toolbar"><h3>' + esc(L('报表', 'Reports')) + '</h3><span class="spacer"></span>' +
    '<label class="fld"><span class="sr">' + esc(L('季度', 'Quarter')) + '</span><select name="quarter" data-nosearch>' +
    QUARTERS.map(([v, zh, en]) => '<option value="' + v + '">' + esc(L(zh, en)) + '</option>').join('') + '</select></label></div>' +
    '<div class="repout"></div></div>' +
    '<div class="emps"></div>';
  $('h2', view).textContent = L('工资', 'Payroll') + ' · ' + y;
  bindYr(view, 'payroll');
  const out = $('.repout', view);
  drawReports(out, rep);
  const qsel = $('select[name=quarter]', view);
  qsel.addEventListener('change', async () => {
    out.classList.add('busy');
    try {
      const q = { year: y };
      if (qsel.value) q.quarter = qsel.value;
      drawReports(out, await rec.calc('payroll_reports', q));
    } catch (err) {
      toast(err.message, true);
    } finally {
      out.classList.remove('busy');
    }
  });
  if (nonprofit) {
    const settings = (Array.isArray(settingsList) ? settingsList[0] : null) || {};
    $('.editui', view).addEventListener('click', () => uiModal(settings, !!rep?.exempt_501c3));
  }
  for (const tr of $$('.runs tr.click', view)) tr.addEventListener('click', () => runModal(yearRuns[Number(tr.dataset.i)], names));
  $('.newrun', view).addEventListener('click', () => newRun(employees, names));
  // Employees any run names: the W-2 and the runs need them, so they are let go, never deleted.
  const named = new Set(allRuns.flatMap((r) => (r.lines || []).map((l) => l.employee)));
  employeeSection($('.emps', view), employees, named);
}

// The employees, each opened in a dialog; one that pay runs name offers "No longer employed" in place of Delete.
function employeeSection(el, employees, named) {
  el.innerHTML = '<div class="card"><div class="toolbar"><h3></h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm add">＋ ' + esc(L('新增', 'Add')) + '</button></div>' +
    (employees.length
      ? '<table class="list"><thead><tr><th>' + esc(L('姓名', 'Name')) + '</th><th>' + esc(L('州', 'State')) + '</th><th>' +
        esc(L('工资', 'Rate')) + '</th></tr></thead><tbody>' + employees.map((e, i) => '<tr class="click" tabindex="0" data-i="' + i + '">' +
          '<td class="txt">' + esc(e.name) + (e.active ? '' : ' <span class="badge left">' + esc(L('已离职', 'No longer employed')) + '</span>') +
          // An amount with its unit is one word: it never breaks inside ("/y r").
          '</td><td class="txt">' + esc(e.state) + '</td><td class="txt nowrap">' +
          esc(usd(Number(e.rate) || 0) + (e.pay_type === 'hourly' ? L('/小时', '/hr') : L('/年', '/yr'))) + '</td></tr>').join('') +
        '</tbody></table>'
      : '<p class="muted empty">' + esc(L('还没有记录', 'Nothing yet')) + '</p>') + '</div>';
  $('h3', el).textContent = L('员工', 'Employees');
  const open = (r) => {
    const kept = r && named.has(r.id);
    const opts = {};
    if (r && !kept) opts.onDelete = async () => { await rec.del('employee', r.id); redrawPayroll(); };
    if (kept) {
      opts.extra = '<p class="muted small wide keepnote">' + esc(L('有工资单用到这位员工（W-2 也要用），所以不能删除；不再雇用时请点「已离职」。',
        'Pay runs name this employee (the W-2 needs the record too), so it cannot be deleted; when they leave, choose No longer employed.')) + '</p>' +
        (r.active ? '<div class="wide"><button type="button" class="btn gone">' + esc(L('已离职', 'No longer employed')) + '</button></div>' : '');
    }
    const body = formModal(L('员工', 'Employees'), EMP_FIELDS, r, async (obj) => {
      await rec.put('employee', r ? r.id : null, obj);
      redrawPayroll();
    }, opts);
    const form = $('form', body);
    if (r) {
      // Changed in another window meanwhile: the record as stored now, in a new dialog.
      form.qvReload = async () => {
        closeModal();
        const list = await rec.list('employee');
        const fresh = Array.isArray(list) ? list.find((x) => x.id === r.id) : null;
        return fresh ? $('form', open(fresh)) : null;
      };
    }
    $('.gone', body)?.addEventListener('click', async (ev) => {
      ev.target.disabled = true;
      try {
        await rec.put('employee', r.id, { ...r, active: false });
        closeModal();
        toast(L('已保存', 'Saved'));
        redrawPayroll();
      } catch (err) {
        showErr(form, err);
      } finally {
        ev.target.disabled = false;
      }
    });
    return body;
  };
  $('.add', el).addEventListener('click', () => open(null));
  for (const tr of $$('tr.click', el)) tr.addEventListener('click', () => open(employees[Number(tr.dataset.i)]));
}

// A nonprofit's footing with each state's unemployment insurance, as the year's reports give it: a
// 501(c)(3) owes the tax only once it has had four or more employees in 20 weeks of a year (said
// when the count is reached), a reimbursing employer is billed for the benefits paid instead.
function uiCardHtml(rep) {
  const states = Array.isArray(rep?.ui) ? rep.ui : [];
  return '<div class="card uicard"><div class="toolbar"><h3>' + esc(L('州失业保险', 'State unemployment insurance')) + '</h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm editui">' + esc(L('设置', 'Settings')) + '</button></div>' +
    (states.length
      ? states.map((f) => '<p class="small uinote' + (f.basis === 'test' && f.status === 'liable' ? ' warnbox' : '') + '" data-state="' + esc(f.state) + '">' +
        esc(pk(f.text)) + '</p>').join('')
      : '<p class="muted empty">' + esc(L('还没有员工', 'No employees yet')) + '</p>') + '</div>';
}

// A nonprofit's unemployment settings: each state's footing and its assigned rate.
function uiModal(settings, exempt) {
  const footing = (stored) => [
    ['', exempt ? '自动：一年中有 20 个星期、每周 4 名以上员工才要交' : '自动：和其他雇主一样要交',
      exempt ? 'Automatic: owed once 4+ employees in 20 weeks of a year' : 'Automatic: owed as by any employer'],
    ['liable', '要交（按下面的费率）', 'Liable: contributions at the rate below'],
    ...(exempt || stored === 'reimbursing' ? [['reimbursing', '报销制雇主（州政府按实际支付的失业金开账单）', 'Reimbursing employer (billed for the benefits paid)']] : []),
    ['not_liable', '不需要交', 'Not liable'],
  ];
  const rated = (k) => (v) => v[k] !== 'reimbursing' && v[k] !== 'not_liable';
  const fields = [
    { k: 'sui_status', type: 'select', label: ['纽约州失业保险', 'New York unemployment insurance'], options: footing(settings.sui_status) },
    { k: 'sui_rate', type: 'pct', label: ['纽约州费率 %（留空用新雇主费率）', 'New York rate % (blank: the new-employer rate)'], show: rated('sui_status') },
    { k: 'fl_rt_status', type: 'select', label: ['佛州再就业税（RT）', 'Florida reemployment tax (RT)'], options: footing(settings.fl_rt_status) },
    { k: 'fl_rt_rate', type: 'pct', label: ['佛州费率 %（留空用新雇主费率 2.7）', 'Florida rate % (blank: the new-employer 2.7)'], show: rated('fl_rt_status') },
  ];
  const shown = { ...settings };
  for (const k of ['sui_rate', 'fl_rt_rate']) if (!Number(shown[k])) shown[k] = '';
  formModal(L('州失业保险', 'State unemployment insurance'), fields, shown, async (obj) => {
    await rec.put('bizsettings', 'main', { ...settings, ...obj });
    redrawPayroll();
  });
}

function drawReports(out, rep) {
  const f = rep?.form941 || {};
  const p = rep?.period || {};
  const dep = rep?.deposits || {};
  const w2 = Array.isArray(rep?.w2) ? rep.w2 : [];
  const money = (v) => '<td class="num">' + esc(usd(v)) + '</td>';
  const row = (label, v) => '<tr><td>' + esc(label) + '</td>' + money(v) + '</tr>';
  // The form's lines: one amount across both columns, or wages and the tax on them.
  const line = (label, v) => '<tr><td>' + esc(label) + '</td><td class="num" colspan="2">' + esc(usd(v)) + '</td></tr>';
  const line2 = (label, wages, tax) => '<tr><td>' + esc(label) + '</td>' + money(wages) + money(tax) + '</tr>';
  // Each W-2 column under its box number; qualified overtime goes in box 12 code TT from 2026 (box 14 before).
  const boxes = [
    ['1', '工资', 'Wages', 'wages'], ['2', '联邦预扣税', 'Federal income tax', 'fed_withheld'],
    ['3', '社安工资', 'Social Security wages', 'ss_wages'], ['4', '社安税', 'Social Security tax', 'ss_withheld'],
    ['5', '医保工资', 'Medicare wages', 'medicare_wages'], ['6', '医保税', 'Medicare tax', 'medicare_withheld'],
    Number(rep?.year) >= 2026 ? ['12 TT', '合格加班费', 'Qualified overtime', 'qualified_overtime'] : ['14', '加班费溢价', 'Overtime premium', 'qualified_overtime'],
    ['14', '纽约残障保险', 'NY disability', 'sdi'], ['14', '纽约带薪家事假', 'NY paid family leave', 'pfl'],
    ['16', '州工资', 'State wages', 'state_wages'], ['17', '州所得税', 'State income tax', 'state_withheld'],
    ['19', '地方所得税', 'Local income tax', 'local_withheld'],
  ];
  // A year the tables lack: its runs were figured with another year's tables.
  out.innerHTML = (rep?.tables_note ? '<div class="warnbox tablesnote">' + esc(pk(rep.tables_note)) + '</div>' : '') +
    '<div class="grid2"><table class="list f941"><tbody>' +
    line('2 ' + L('工资总额', 'Wages, tips and other compensation'), f.wages) +
    line('3 ' + L('联邦预扣税', 'Federal income tax withheld'), f.fed_withheld) +
    line2('5a ' + L('应税社安工资 × 12.4%', 'Taxable Social Security wages × 12.4%'), f.ss_wages, f.ss_wages_tax) +
    line2('5c ' + L('应税医保工资 × 2.9%', 'Taxable Medicare wages × 2.9%'), f.medicare_wages, f.medicare_wages_tax) +
    line2('5d ' + L('需预扣附加医保税的工资 × 0.9%', 'Wages subject to Additional Medicare withholding × 0.9%'), f.addl_medicare_wages, f.addl_medicare_tax) +
    line('6 ' + L('调整前税款合计', 'Total taxes before adjustments'), f.taxes_before_adjustments) +
    line('7 ' + L('本季不足一分的尾差调整', 'Current quarter’s adjustment for fractions of cents'), f.fractions_of_cents) +
    line('10 ' + L('调整后税款合计（应缴存）', 'Total taxes after adjustments (deposits due)'), f.total_deposits_due) + '</tbody></table>' +
    '<table class="list period"><tbody>' + row('FUTA', p.FUTA) + row(L('州预扣税', 'State withholding'), p.StateWH) +
    row(L('州失业保险', 'State unemployment'), p.SUTA) + '</tbody></table></div>' +
    line16Html(rep?.quarter, dep) +
    '<h4>W-2</h4><div class="scrollx"><table class="list w2"><thead><tr><th>' + esc(L('姓名', 'Name')) + '</th><th>' + esc(L('州', 'State')) +
    '</th>' + boxes.map(([n, zh, en]) => '<th class="num">' + esc(n + ' ' + L(zh, en)) + '</th>').join('') + '</tr></thead><tbody>' +
    w2.map((e) => '<tr><td class="txt">' + esc(e.name) + '</td><td>' + esc(e.state) + '</td>' +
      boxes.map((b) => money(e[b[3]])).join('') + '</tr>').join('') +
    '</tbody></table></div><p class="muted small">' + esc(pk(rep?.note)) + '</p>';
}

// Form 941 part 2 for a quarter: the tax liability of each month by pay date, and which box of line 16 (or
// Schedule B, each pay date's liability) the quarter takes.
function line16Html(quarter, dep) {
  const q = Number(quarter);
  if (!(q >= 1 && q <= 4) || !Array.isArray(dep.months)) return '';
  const months = dep.months.map((v, i) => '<tr><td>' + esc(L('第 ' + (i + 1) + ' 个月', 'Month ' + (i + 1))) + '</td><td class="num">' +
    esc(usd(v)) + '</td></tr>').join('');
  const total = dep.months.reduce((a, v) => a + (Number(v) || 0), 0);
  let say;
  if (dep.line16 === 'schedule_b') {
    say = L('第 16 行：本季有按半周缴存的时候，勾第三格并附 Schedule B，按发薪日填每天的税额：',
      'Line 16: a semiweekly schedule depositor in this quarter — check the third box and attach Schedule B with each pay date’s liability:');
  } else if (dep.line16 === 'first_box') {
    say = L('第 16 行：本季第 12 行不到 $2,500，也没有一天累计到 $100,000，勾第一格。',
      'Line 16: line 12 is under $2,500 and no day reached $100,000 — check the first box.');
  } else {
    say = L('第 16 行：按月缴存，勾第二格，填每个月（按发薪日）的税额。', 'Line 16: a monthly schedule depositor — check the second box and enter each month’s liability (by pay date).') +
      (dep.first_box_allowed ? ' ' + L('上一季第 12 行不到 $2,500，也可以改勾第一格、随申报表缴纳。',
        'Line 12 of the prior quarter was under $2,500: you may check the first box instead and pay with the return.') : '');
  }
  const days = dep.line16 === 'schedule_b' && Array.isArray(dep.days)
    ? '<table class="list schedb"><tbody>' + dep.days.map((d) => '<tr><td>' + esc(d.date) + '</td><td class="num">' + esc(usd(d.amount)) +
      '</td></tr>').join('') + '</tbody></table>'
    : '';
  return '<div class="line16"><h4>' + esc(L('941 第二部分：缴存时间表和本季税额', 'Form 941 part 2: deposit schedule and tax liability')) + '</h4>' +
    '<p class="say">' + esc(say) + '</p>' + (dep.line16 === 'first_box' ? '' : '<table class="list months"><tbody>' + months +
      '<tr class="total"><td>' + esc(L('本季合计', 'Total liability for the quarter')) + '</td><td class="num">' + esc(usd(total)) + '</td></tr></tbody></table>') +
    days + '</div>';
}

// Hours a line's text gives: "48, 40" is two weeks; nothing is none.
function hoursList(v) {
  const parts = String(v ?? '').split(/[,，;；\s]+/).map((x) => x.trim()).filter(Boolean);
  return parts.map((x) => num(x));
}

// A new pay run, or a draft's inputs to change (`run`), for the active employees and any the draft names.
function newRun(employees, names, run) {
  const own = new Map((run?.lines || []).map((l) => [l.employee, l]));
  const active = employees.filter((e) => e.active || own.has(e.id));
  if (!active.length) return toast(L('请先添加员工', 'Add an employee first'), true);
  const body = openModal('<h3>' + esc(run ? L('修改工资单', 'Change the pay run') : L('发一次工资', 'New pay run')) + '</h3><form class="runform stack">' +
    '<div class="grid2"><label class="fld"><span>' + esc(L('发薪日', 'Pay date')) + '</span><input type="date" name="date" required></label>' +
    '<label class="fld"><span>' + esc(L('工资期开始', 'Period start')) + '</span><input type="date" name="period_start" required></label>' +
    '<label class="fld"><span>' + esc(L('工资期结束', 'Period end')) + '</span><input type="date" name="period_end" required></label>' +
    '<label class="fld"><span>' + esc(L('这次发的是', 'This run pays')) + '</span><select name="supplemental" data-nosearch>' +
    SUPP.map(([v, zh, en]) => '<option value="' + v + '">' + esc(L(zh, en)) + '</option>').join('') + '</select></label></div>' +
    '<table class="list runemps"><tbody>' + active.map((e, i) => '<tr data-i="' + i + '"><td><label class="check"><input type="checkbox" name="on"> <span class="ename"></span></label></td>' +
      '<td><label class="fld"><span>' + esc(e.pay_type === 'hourly' ? L('工时', 'Hours') : L('本期工资（留空按年薪）', 'Gross (blank = salary share)')) +
      '</span><input type="text" inputmode="decimal" name="' + (e.pay_type === 'hourly' ? 'hours' : 'gross') + '"></label>' +
      (e.pay_type === 'hourly'
        ? '<label class="fld"><span>' + esc(L('每周工时（可选，如 48, 40）', 'Hours each week (optional, e.g. 48, 40)')) +
          '</span><input type="text" inputmode="decimal" name="week_hours"></label>' +
          '<label class="fld"><span>' + esc(L('其中加班工时（可选）', 'Of which overtime hours (optional)')) +
          '</span><input type="text" inputmode="decimal" name="ot_hours"></label>'
        : '') + '</td></tr>').join('') +
    '</tbody></table><p class="muted small">' + esc(L('时薪员工每周超过 40 小时的部分按 1.5 倍发；只填总工时时，按每周 40 小时折算（两周 80 小时）。',
      'Hourly employees get one and a half times the rate above 40 hours a week; with only the total, 40 hours a week of the period are straight time (80 in two weeks).')) +
    '</p><div class="err" hidden></div><div class="actions"><button type="submit" class="btn primary">' +
    esc(L('计算', 'Calculate')) + '</button></div></form>');
  const form = $('form', body);
  form.elements.date.value = run?.date || today();
  form.elements.period_start.value = run?.period_start || '';
  form.elements.period_end.value = run?.period_end || '';
  form.elements.supplemental.value = run?.supplemental || '';
  $$('tr[data-i]', form).forEach((tr) => {
    const emp = active[Number(tr.dataset.i)];
    $('.ename', tr).textContent = emp.name;
    const l = own.get(emp.id);
    $('input[name=on]', tr).checked = !run || !!l;
    if (!l) return;
    if (emp.pay_type === 'hourly') {
      if (Array.isArray(l.week_hours) && l.week_hours.length) $('input[name=week_hours]', tr).value = l.week_hours.join(', ');
      else $('input[name=hours]', tr).value = l.hours ? String(l.hours) : '';
      if (l.ot_hours) $('input[name=ot_hours]', tr).value = String(l.ot_hours);
    } else if (Number(l.gross)) {
      $('input[name=gross]', tr).value = String(l.gross);
    }
  });
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const lines = [];
    for (const tr of $$('tr[data-i]', form)) {
      if (!$('input[name=on]', tr).checked) continue;
      const emp = active[Number(tr.dataset.i)];
      const hourly = emp.pay_type === 'hourly';
      const v = $('input[name=hours], input[name=gross]', tr).value.trim();
      const line = { employee: emp.id, hours: hourly ? num(v) : 0, gross: hourly ? '0' : v || '0' };
      if (hourly) {
        // Each week's hours make the period's; else the overtime hours among the total, when given.
        const weeks = hoursList($('input[name=week_hours]', tr).value);
        const ot = num($('input[name=ot_hours]', tr).value);
        if (weeks.length) line.week_hours = weeks;
        else if (ot > 0) line.ot_hours = ot;
      }
      lines.push(line);
    }
    const btn = $('button[type=submit]', form);
    btn.disabled = true;
    try {
      const saved = {
        date: form.elements.date.value, period_start: form.elements.period_start.value, period_end: form.elements.period_end.value, lines,
      };
      if (form.elements.supplemental.value) saved.supplemental = form.elements.supplemental.value;
      if (run?.account) saved.account = run.account;
      const r = await rec.put('payrun', run ? run.id : 'new', saved);
      await runModal(r, names);
      redrawPayroll();
    } catch (err) {
      showErr(form, err);
    } finally {
      btn.disabled = false;
    }
  });
}

// The hours and pay of a line paid by the hour: straight time and overtime.
function hoursText(l) {
  if (!l.regular_hours && !l.overtime_hours) return '';
  const h = (v) => (Number(v) || 0) + L(' 小时', ' h');
  return L('正常 ', 'Regular ') + h(l.regular_hours) + ' ' + usd(l.regular_pay) +
    (l.overtime_hours ? ' · ' + L('加班 ', 'Overtime ') + h(l.overtime_hours) + ' ' + usd(l.overtime_pay) : '');
}

export async function runModal(run, names) {
  const body = openModal('<h3>' + esc(L('工资单', 'Pay run')) + ' · <span class="rdate"></span></h3><div class="runbody muted">' +
    esc(L('计算中…', 'Calculating…')) + '</div>');
  // Ten money columns: the dialog takes the room a wide window has, and scrolls them on a narrow one.
  body.closest('.modal')?.classList.add('wide');
  $('.rdate', body).textContent = run.date || '';
  let p;
  try {
    p = await rec.calc('payrun_preview', { id: run.id });
  } catch (err) {
    $('.runbody', body).textContent = err.message;
    return;
  }
  const cols = ['gross_dollars', 'fed_wh', 'ss', 'medicare', 'state_wh', 'local_wh', 'sdi', 'pfl', 'net'];
  const heads = [L('应发', 'Gross'), L('联邦税', 'Fed'), L('社安税', 'SS'), L('医保税', 'Medicare'), L('州税', 'State'), L('地方税', 'Local'),
    L('残障保险 SDI', 'SDI'), L('带薪家事假 PFL', 'PFL'), L('实发', 'Net')];
  const posted = p?.status === 'posted';
  const supp = SUPP.find(([v]) => v && v === p?.supplemental);
  const box = $('.runbody', body);
  box.className = 'runbody';
  box.innerHTML = (p?.tables_note ? '<div class="warnbox tablesnote">' + esc(pk(p.tables_note)) + '</div>' : '') +
    (supp ? '<p class="supp"><span class="badge supp">' + esc(L(supp[1], supp[2])) + '</span></p>' : '') +
    '<div class="scrollx"><table class="list preview"><thead><tr><th>' + esc(L('员工', 'Employee')) + '</th>' +
    heads.map((h) => '<th class="num">' + esc(h) + '</th>').join('') + '</tr></thead><tbody>' +
    (p?.lines || []).map((l) => '<tr><td class="txt">' + esc(names.get(l.employee) || l.employee) +
      (hoursText(l) ? '<div class="small muted hrs">' + esc(hoursText(l)) + '</div>' : '') + '</td>' +
      cols.map((c) => '<td class="num">' + esc(usd(l[c])) + '</td>').join('') + '</tr>').join('') + '</tbody></table></div>' +
    '<p class="muted small">' + esc(L('雇主自己要交的税（社安、医保、失业保险）记入应付工资税。', "The employer's own taxes (Social Security, Medicare, unemployment) are booked to payroll liabilities.")) + '</p>' +
    (posted
      ? '<div class="posted"><p><span class="badge good runst">' + esc(L('已入账', 'Posted')) + '</span></p><div class="err" hidden></div>' +
        '<div class="actions"><button type="button" class="btn unpost">' + esc(L('更正（撤销入账）', 'Correct (undo posting)')) + '</button></div></div>'
      : '<form class="postform stack"><label class="fld"><span>' + esc(L('从哪个账户付', 'Pay from')) + '</span><select name="account" required>' +
        // Net pay leaves a bank or cash account; receivables, stock or equipment pay no one.
        acctOptions((a) => a.type === 'asset' && isMoneyAcct(a), defaultPayAcct()) + '</select></label><div class="err" hidden></div><div class="actions">' +
        '<button type="button" class="btn danger delrun">' + esc(L('删除草稿', 'Delete draft')) + '</button>' +
        '<button type="button" class="btn editrun">' + esc(L('修改', 'Change')) + '</button>' +
        '<button type="submit" class="btn primary">' + esc(L('确认并入账', 'Post')) + '</button></div></form>');
  // Correcting a posted run: its entry goes and it is a draft again, opened for the change.
  $('.unpost', box)?.addEventListener('click', async (ev) => {
    if (!window.confirm(L('撤销这次入账？它的分录会删除，工资单回到草稿，改好后再入账。',
      'Undo this posting? Its entry is deleted and the run becomes a draft to change and post again.'))) return;
    ev.target.disabled = true;
    try {
      const draft = await rec.act('payrun_unpost', { id: run.id });
      closeModal();
      toast(L('已撤销入账', 'Posting undone'));
      redrawPayroll();
      newRun(payEmployees, names, draft);
    } catch (err) {
      showErr($('.posted', box), err);
    } finally {
      ev.target.disabled = false;
    }
  });
  const form = $('.postform', box);
  if (!form) return;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const btn = $('button[type=submit]', form);
    btn.disabled = true;
    try {
      const done = await rec.act('payrun_post', { id: run.id, account: form.elements.account.value });
      form.outerHTML = '<p><span class="badge good runst">' + esc(L('已入账', 'Posted')) + '</span></p>';
      // Posted with another year's tables: said again with the confirmation.
      toast(L('已入账', 'Posted') + (done?.tables_note ? ' · ' + pk(done.tables_note) : ''));
      redrawPayroll();
    } catch (err) {
      showErr(form, err);
    } finally {
      btn.disabled = false;
    }
  });
  $('.editrun', form).addEventListener('click', () => {
    closeModal();
    newRun(payEmployees, names, { ...run, ...p, lines: (p?.lines || run.lines || []) });
  });
  $('.delrun', form).addEventListener('click', async () => {
    try {
      await rec.del('payrun', run.id);
      closeModal();
      toast(L('已删除', 'Deleted'));
      redrawPayroll();
    } catch (err) {
      showErr(form, err);
    }
  });
}

export const pages = [
  { key: 'bizsetup', label: ['业务设置 · 行业', 'Business setup'], types: BIZ, countries: ['US'], render: settingsPage },
  {
    key: 'schedc',
    // A multi-member LLC files a partnership return on the same page, and pays no SE tax itself.
    get label() {
      return S.book?.info?.type === 'mmllc' ? ['Form 1065 · 合伙企业报税', 'Form 1065 · Partnership return'] : ['Schedule C · 自雇税', 'Schedule C · SE tax'];
    },
    types: BIZ,
    countries: ['US'],
    render: schedcPage,
  },
  { key: 'invoices', label: ['发票', 'Invoices'], types: BIZ, render: invoicesPage },
  { key: 'nec1099', label: ['1099-NEC', '1099-NEC'], types: [...BIZ, 'nonprofit'], countries: ['US'], render: nec1099Page },
  { key: 'payroll', label: ['工资', 'Payroll'], types: [...BIZ, 'nonprofit'], countries: ['US'], render: payrollPage },
];
