// The deduction-limit view of the reports page (US books): the year's checks against the limits,
// the limit figures with the book's accounts they cover, and where the figures come from.
import { S, L, esc, pk, usd, acctLabel, listSep } from '../core/util.js';
import { rec } from '../core/crud.js';
import { hashFor } from '../core/addr.js';
import { entryHref } from './book.js';

const SIGNS = { bad: '⛔', warn: '⚠', info: 'ℹ' };

export function runLimits(year) {
  return rec.calc('deduction_limits', { year });
}

function valueText(it) {
  if (it.unit === 'pct') return String(it.value) + '%';
  if (it.unit === 'cents') return String(it.value) + '¢';
  return usd(it.value);
}

export function limitsView(r, year) {
  const items = Array.isArray(r?.items) ? r.items : [];
  const checks = Array.isArray(r?.checks) ? r.checks : [];
  const taxdata = hashFor('taxdata', { year });
  let html = '';
  if (r?.guessed) {
    html += '<div class="warnbox">' + esc(L('{0} 年的部分数字还没有公布，暂时用最新一年的数字。', 'Some figures of {0} are not published yet; the latest year’s are used.', year)) +
      ' <a href="' + esc(taxdata) + '">' + esc(L('去更新', 'Update them')) + '</a></div>';
  }
  html += checks.length
    ? '<ul class="checks">' + checks.map((c) => '<li class="lvl-' + esc(c.level || 'info') + '">' + esc((SIGNS[c.level] || 'ℹ') + ' ' + pk(c.message)) +
      (c.entry && c.date ? ' <a href="' + esc(entryHref(c.entry, c.date)) + '">' + esc(L('查看这笔', 'Open it')) + '</a>' : '') + '</li>').join('') + '</ul>'
    : '<p class="good-text">' + esc(L('没有发现超出额度的地方', 'Nothing over the limits')) + '</p>';
  html += '<p><a href="' + esc(taxdata) + '">' + esc(L('更新税务数据 →', 'Update the tax figures →')) + '</a></p>';
  html += '<table class="list rpt limits"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th class="num">' + esc(L('额度', 'Limit')) +
    '</th><th>' + esc(L('说明', 'Note')) + '</th><th>' + esc(L('对应科目', 'Accounts')) + '</th></tr></thead><tbody>' +
    items.map((it) => '<tr><td>' + esc(pk(it.label)) + '</td><td class="num">' + esc(valueText(it)) + '</td><td class="small">' +
      esc(pk(it.note)) + '</td><td class="small">' + esc((it.accounts || []).map((code) => S.accounts.find((a) => a.code === code))
      .filter(Boolean).map(acctLabel).join(listSep())) + '</td></tr>').join('') + '</tbody></table>';
  if (r?.note) html += '<p class="muted small">' + esc(pk(r.note)) + '</p>';
  if (r?.source) html += '<p class="muted small">' + esc(L('来源：{0}', 'Source: {0}', r.source)) + '</p>';
  const rows = [['Item', 'Limit', 'Unit', 'Note'],
    ...items.map((it) => [it.label?.en || pk(it.label), it.value, it.unit || 'dollars', it.note?.en || pk(it.note)]),
    [],
    ['Check', 'Level'],
    ...checks.map((c) => [c.message?.en || pk(c.message), c.level || ''])];
  return { html, rows };
}
