// The audit-risk card of the tax package page: the rating of one tax year of a US book (low,
// medium, high), the examination rate of its income band and the risk factors found in the books,
// each with why it matters and which records to keep. No page of its own: loading this file sets
// the card's hook in extras.js.
//
// Every text of the rating (the server's titles carry names from the books) goes in through esc.
import { S, L, pk, esc } from '../core/util.js';
import { rec } from '../core/crud.js';
import { extras } from '../core/extras.js';

const LEVEL = {
  low: ['低', 'Low', 'good'],
  medium: ['中', 'Medium', 'warn'],
  high: ['高', 'High', 'bad'],
};

const list = (v) => (Array.isArray(v) ? v : []);

function factorRow(f) {
  const heavy = (Number(f.weight) || 0) > 1;
  return '<tr><td class="txt"><b>' + esc((heavy ? '⚠ ' : '') + pk(f.title)) + '</b></td>' +
    '<td class="txt">' + esc(pk(f.detail)) + '</td><td class="txt">' + esc(pk(f.docs)) + '</td></tr>';
}

// The card's markup, or '' for a book without a rating (outside the US, a nonprofit) and when the
// rating cannot be had: the tax package is complete without it.
export async function auditRiskCard(y) {
  const info = S.book?.info;
  if (!info || info.country !== 'US' || info.type === 'nonprofit') return '';
  let r;
  try {
    r = await rec.calc('audit_risk', { year: y });
  } catch {
    return '';
  }
  if (!r || typeof r !== 'object') return '';
  const lv = LEVEL[r.level];
  const label = lv ? L(lv[0], lv[1]) : String(r.level ?? '');
  const factors = list(r.factors);
  const body = factors.length
    ? '<table class="list factors"><thead><tr><th>' + esc(L('风险点', 'Factor')) + '</th><th>' + esc(L('为什么', 'Why')) +
      '</th><th>' + esc(L('该准备的证明', 'What to keep')) + '</th></tr></thead><tbody>' + factors.map(factorRow).join('') + '</tbody></table>'
    : '<p class="nofactors">' + esc(L('没有发现常见的风险点。', 'No common risk factors found.')) + '</p>';
  const note = [pk(r.note), L('被查时可以用上面的「IRS 查账文件包」一次导出账本和票据。',
    'If examined, the “IRS audit package” button exports your books and receipts in one go.')].filter(Boolean).join(' ');
  return '<details class="card auditcard no-print"' + (r.level === 'low' ? '' : ' open') + '><summary>' +
    '<b>' + esc('🔍 ' + L('查账风险：', 'Audit risk: ')) + '</b><span class="badge level' + (lv ? ' ' + lv[2] : '') + '">' + esc(label) + '</span> ' +
    '<span class="muted small basepct">' + esc(L('同收入档的人每年约 {0}% 被查（IRS 统计）', 'about {0}% of returns at this income are examined (IRS statistics)',
      String(r.base_pct ?? ''))) + '</span></summary>' +
    body + '<p class="muted small note">' + esc(note) + '</p>' +
    (r.source ? '<p class="muted small source">' + esc(r.source) + '</p>' : '') + '</details>';
}

extras.auditRiskCard = auditRiskCard;
