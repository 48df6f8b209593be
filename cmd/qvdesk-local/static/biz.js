// The business pages of US business books. Business setup: the industry templates to choose with
// their tips, custom industries made by hand or from a chat assistant's suggestion, the owner's
// settings and the business-use shares of mixed-use accounts. Also the year helpers of the business
// pages. Texts that come from the book or from a pasted reply reach the page only as text.
import { S, L, pk, esc, $, $$, toast, openModal, closeModal, showErr, usd, acctById, acctLabel } from './util.js';
import { rec, formModal, crudSection } from './crud.js';
import { loadBook } from './book.js';
import { hashQuery } from './addr.js';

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
  { k: 'se_health', type: 'money', label: ['业主自付医疗保险费（全年）', 'Owner health insurance premiums (year)'] },
  {
    k: 'retire_plan', type: 'select', label: ['退休计划', 'Retirement plan'],
    options: [['none', '没有', 'None'], ['sep', 'SEP IRA', 'SEP IRA'], ['solo401k', 'Solo 401(k)', 'Solo 401(k)']],
  },
  { k: 'retire_contrib', type: 'money', label: ['今年退休计划供款', "This year's plan contribution"] },
  { k: 'sui_rate', type: 'pct', label: ['纽约州失业保险费率 %（有员工时）', 'NY unemployment rate % (if employees)'] },
  { k: 'fl_rt_rate', type: 'pct', label: ['佛州 RT 费率 %（有员工时，新雇主 2.7）', 'Florida RT rate % (new employers 2.7)'] },
];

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
    '<table class="list ownertbl"><tbody>' + OWNER_FIELDS.map((f) => '<tr data-k="' + esc(f.k) + '"><td>' + esc(L(f.label[0], f.label[1])) +
      '</td><td class="num">' + esc(shownSetting(f, settings[f.k])) + '</td></tr>').join('') + '</tbody></table></div>' +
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
    const words = query.split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const l of $$('label.indck', view)) {
      l.hidden = !words.every((w) => l.dataset.s.includes(w));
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

export const pages = [
  { key: 'bizsetup', label: ['业务设置 · 行业', 'Business setup'], types: BIZ, countries: ['US'], render: settingsPage },
];
