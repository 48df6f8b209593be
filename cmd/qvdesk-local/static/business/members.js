// The members page of multi-member LLC books: members and their profit shares, the year's draft
// K-1s and the members' capital roll, with the dialog that adds, edits and deletes a member.
import { L, esc, $, $$, toast, openModal, closeModal, showErr, usd } from '../core/util.js';
import { rec } from '../core/crud.js';
import { hashQuery } from '../core/addr.js';

let redrawMembers = () => {};

// The page's year: "year" of the address's query when it is a number other than 0.
function pageYear() {
  const y = Number(hashQuery().get('year'));
  return Number.isInteger(y) && y !== 0 ? y : new Date().getFullYear();
}

// Member account codes 31nn · 32nn · 65nn.
const codes = (n) => {
  const nn = String(Number(n) || 0).padStart(2, '0');
  return '31' + nn + ' · 32' + nn + ' · 65' + nn;
};
const amt = (v) => usd(Number(v) || 0);

export async function membersPage(arg, redraw) {
  const view = document.getElementById('view');
  redrawMembers = redraw || (() => membersPage(arg, redraw));
  const y = pageYear();
  const r = await rec.calc('members', { year: y });
  const members = Array.isArray(r?.members) ? r.members : [];
  const cur = new Date().getFullYear();
  const total = Number(r?.pct_total) || 0;
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('成员设置 · 资本账户 · K-1', 'Member settings · capital · K-1')) + '</h2>' +
    '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" class="yearsel" data-nosearch>' +
    [cur, cur - 1, cur - 2, cur - 3].map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + v + '</option>').join('') +
    '</select></label><span class="spacer"></span>' +
    '<button type="button" class="btn primary addmem">＋ ' + esc(L('添加成员', 'Add member')) + '</button>' +
    '<button type="button" class="btn printmem no-print">' + esc(L('打印', 'Print')) + '</button></div>' +
    (r?.warnings || []).map((w) => '<div class="warnbox memwarn">' + esc(L(w.zh || w.en || '', w.en || w.zh || '')) + '</div>').join('') +
    '<div class="card memlist"><h3>' + esc(L('成员和利润分配比例', 'Members and profit shares')) + '</h3>' +
    '<p class="muted small">' + esc(L('每个成员有三个科目：31nn 资本、32nn 分配（提款）、65nn 保证付款。所有成员的比例合计必须是 100%。',
      'Each member has three accounts: 31nn capital, 32nn distributions (draws), 65nn guaranteed payments. The shares must total 100%.')) + '</p>' +
    (members.length
      ? '<table class="list members"><thead><tr><th>' + esc(L('姓名', 'Name')) + '</th><th class="num">' + esc(L('比例', 'Share')) +
        '</th><th>' + esc(L('税号后四位', 'TIN last 4')) + '</th><th>' + esc(L('科目', 'Accounts')) + '</th></tr></thead><tbody>' +
        members.map((m, i) => '<tr class="click" tabindex="0" data-i="' + i + '"><td class="txt">' + esc(m.name) + '</td><td class="num">' +
          esc(m.pct) + '%</td><td>' + esc(m.tin_last4 || '—') + '</td><td>' + esc(codes(m.n)) + '</td></tr>').join('') +
        '<tr class="total"><td>' + esc(L('合计', 'Total')) + '</td><td class="num pcttotal' + (Math.abs(total - 100) > 0.001 ? ' bad-text' : '') + '">' +
        esc(total) + '%</td><td></td><td></td></tr></tbody></table>'
      : '<p class="muted empty">' + esc(L('还没有成员。', 'No members yet.')) + '</p>') + '</div>' +
    (members.length ? k1Card(y, r) + capitalCard(y, r) : '') +
    '<p class="muted small">' + esc(L(r?.note?.zh || '', r?.note?.en || r?.note?.zh || '')) + '</p>';
  const sel = $('select.yearsel', view);
  sel.addEventListener('change', () => { location.hash = '#/members?year=' + sel.value; });
  $('.addmem', view).addEventListener('click', () => memberModal(null));
  $('.printmem', view).addEventListener('click', () => window.print());
  for (const tr of $$('table.members tr.click', view)) tr.addEventListener('click', () => memberModal(members[Number(tr.dataset.i)]));
}

// A member with the share stored and, when the shares do not total 100%, the share the figures
// were actually split by.
function k1Name(k) {
  // Item J: a share that changed during the year shows where it began.
  const pct = k.pct_beginning !== undefined && k.pct_beginning !== k.pct_ending ? k.pct_beginning + '% → ' + k.pct_ending : k.pct;
  if (k.used_pct === undefined || k.used_pct === null) return k.member + ' (' + pct + '%)';
  return k.member + L('（设定 {0}%，实际按 {1}%）', ' ({0}% set, {1}% used)', pct, k.used_pct);
}

// The boxes of the items a partnership states apart, shown when any member has one.
const SEPARATE = [['box5_interest', 'Box 5'], ['box12_sec179', 'Box 12'], ['box13_charitable', 'Box 13'], ['box18c_nondeductible', 'Box 18C']];

function k1Card(y, r) {
  return '<div class="card k1"><h3>' + esc(y + L(' 年 K-1 草稿', ' draft K-1s')) + '</h3>' +
    '<p>' + esc(L('合伙企业普通所得（1065 第 23 行）', 'Partnership ordinary income (1065 line 23)')) + ': <b>' + esc(amt(r.ordinary_income)) + '</b></p>' +
    ((r.k1 || []).some((k) => k.used_pct !== undefined && k.used_pct !== null)
      ? '<p class="small bad-text usedpct">' + esc(L('比例合计不是 100%：下面的金额按每个成员的比例占合计的份额分配。',
        'The shares do not total 100%: the figures below are split by each share of their total.')) + '</p>'
      : '') +
    '<div class="scrollx"><table class="list"><thead><tr><th>' + esc(L('成员', 'Member')) + '</th><th class="num">Box 1</th><th class="num">Box 4</th>' +
    '<th class="num">' + esc(L('Box 14（估算）', 'Box 14 (est.)')) + '</th><th class="num">Box 19</th>' +
    shown(r).map(([, box]) => '<th class="num">' + esc(box) + '</th>').join('') + '</tr></thead><tbody>' +
    (r.k1 || []).map((k) => '<tr><td class="txt">' + esc(k1Name(k)) + '</td><td class="num">' + esc(amt(k.box1_ordinary)) +
      '</td><td class="num">' + esc(amt(k.box4_guaranteed)) + '</td><td class="num">' + esc(amt(k.box14_se_earnings)) + '</td><td class="num">' +
      esc(amt(k.box19_distributions)) + '</td>' + shown(r).map(([key]) => '<td class="num">' + esc(amt(k[key])) + '</td>').join('') +
      '</tr>').join('') + '</tbody></table></div>' +
    (r.method ? '<p class="muted small method">' + esc(L(r.method.zh, r.method.en)) + '</p>' : '') + '</div>';
}

function shown(r) {
  return SEPARATE.filter(([key]) => (r.k1 || []).some((k) => Number(k[key] || 0) !== 0));
}

function capitalCard(y, r) {
  return '<div class="card capital"><h3>' + esc(y + L(' 年成员资本变动（K-1 Item L）', " members' capital (K-1 Item L)")) + '</h3>' +
    '<div class="scrollx"><table class="list"><thead><tr><th>' + esc(L('成员', 'Member')) + '</th><th class="num">' + esc(L('期初', 'Beginning')) +
    '</th><th class="num">' + esc(L('投入', 'Contributed')) + '</th><th class="num">' + esc(L('分得利润', 'Share of income')) + '</th><th class="num">' +
    esc(L('其他增减（不可扣除费用）', 'Other increase (decrease)')) + '</th><th class="num">' +
    esc(L('分配', 'Distributions')) + '</th><th class="num">' + esc(L('期末', 'Ending')) + '</th></tr></thead><tbody>' +
    (r.capital || []).map((c) => '<tr><td class="txt">' + esc(c.member) + '</td><td class="num">' + esc(amt(c.beginning)) + '</td><td class="num">' +
      esc(amt(c.contributions)) + '</td><td class="num">' + esc(amt(c.net_income)) + '</td><td class="num">' + esc(amt(c.other ?? 0)) +
      '</td><td class="num">' + esc(amt(c.distributions)) +
      '</td><td class="num' + (Number(c.ending) < 0 ? ' bad-text' : '') + '">' + esc(amt(c.ending)) + '</td></tr>').join('') +
    '</tbody></table></div></div>';
}

// The share as typed, without a percent sign; anything that is no number goes out as null.
export function shareOf(text) {
  const t = String(text ?? '').replace(/%/g, '').trim();
  const n = Number(t);
  return t !== '' && Number.isFinite(n) ? n : null;
}

export function memberModal(m) {
  const exists = Boolean(m && m.id);
  const body = openModal('<h3>' + esc(exists ? L('编辑成员', 'Edit member') : L('添加成员', 'Add member')) + '</h3>' +
    '<form class="memform grid2">' +
    '<label class="fld"><span>' + esc(L('姓名', 'Name')) + '</span><input type="text" name="name" required maxlength="60"></label>' +
    '<label class="fld"><span>' + esc(L('利润分配比例 %', 'Profit share %')) + '</span><input type="text" name="pct" inputmode="decimal" required></label>' +
    '<label class="fld"><span>' + esc(exists ? L('新比例生效日期（可空）', 'New share from (optional)') : L('加入日期（可空）', 'Joined on (optional)')) +
    '</span><input type="date" name="from"></label>' +
    '<label class="fld"><span>' + esc(L('SSN / EIN 后四位（可空）', 'SSN / EIN last 4 (optional)')) + '</span><input type="text" name="tin_last4" maxlength="4" inputmode="numeric"></label>' +
    '<label class="fld"><span>' + esc(L('备注', 'Note')) + '</span><input type="text" name="note" maxlength="200"></label>' +
    (exists ? '<p class="muted small wide">' + esc(L('新比例从生效日期起算，之前各年的 K-1 不变；不填日期时从最后一个已关账年度的下一年起算（没有关账年度时改的是当前比例）。成员退出时：从退出日起把比例改成 0，调整其他成员的比例，再记一笔退还资本的分录。',
      'A new share counts from its date; earlier years keep their K-1s. Without a date it counts from the year after the last closed year (with no year closed it changes the current share). To let a member leave: set the share to 0 from that day, adjust the others, and record the capital payout.')) + '</p>' : '') +
    '<div class="err wide" hidden></div><div class="actions wide">' +
    (exists ? '<button type="button" class="btn danger delmem">' + esc(L('删除', 'Delete')) + '</button>' : '') +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  const form = $('form', body);
  const el = form.elements;
  el.name.value = m?.name || '';
  el.pct.value = exists ? String(m.pct ?? '') : '';
  el.tin_last4.value = m?.tin_last4 || '';
  el.note.value = m?.note || '';
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const btn = $('button[type=submit]', form);
    btn.disabled = true;
    try {
      await rec.act('member_save', {
        id: exists ? m.id : '', name: el.name.value, pct: shareOf(el.pct.value), tin_last4: el.tin_last4.value.trim(), note: el.note.value,
        ...(el.from.value ? { from: el.from.value } : {}),
      });
      closeModal();
      toast(L('已保存', 'Saved'));
      await redrawMembers();
    } catch (err) {
      showErr(form, err);
    } finally {
      btn.disabled = false;
    }
  });
  $('.delmem', form)?.addEventListener('click', async () => {
    if (!window.confirm(L('删除这个成员？（只有还没记过账的成员可以删除）', 'Delete this member? (Only members with no entries can be deleted)'))) return;
    try {
      await rec.act('member_delete', { id: m.id });
      closeModal();
      toast(L('已删除', 'Deleted'));
      await redrawMembers();
    } catch (err) {
      showErr(form, err);
    }
  });
}

export const pages = [
  { key: 'members', label: ['成员设置', 'Member settings'], types: ['mmllc'], countries: ['US', 'TW', 'CA'], render: membersPage, after: 'bizsetup' },
];
