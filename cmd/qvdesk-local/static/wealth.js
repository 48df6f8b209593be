// The wealth-plan page file. The tax-data page: the tax tables in force with their sources, the
// updates the user confirmed on this computer, and the update of six sections through a reply
// the user pastes back from a chat service. The prompt box and the change table are shared with
// the benefits update card.
//
// A pasted reply is outside input: its sources, errors and values reach the page only through
// esc or textContent.
import { L, esc, api, toast, usd, withBusy } from './util.js';

const ALL_TYPES = ['personal', 'sole_prop', 'smllc', 'mmllc', 'nonprofit'];

const SECTION_LABELS = {
  brackets: ['联邦税率表', 'Federal brackets'],
  standard: ['标准扣除等', 'Standard deduction etc.'],
  limits: ['退休 / HSA 额度', 'Retirement / HSA limits'],
  payroll: ['工资税', 'Payroll taxes'],
  mileage: ['里程费率', 'Mileage rates'],
  business: ['营业抵扣额度', 'Business limits'],
  state_529: ['各州 529 抵扣', 'State 529 deductions'],
  state_rate: ['州税率（估算用）', 'State rates (estimates)'],
  uee_states: ['雇员费用可扣的州', 'States allowing employee expenses'],
  ny_payroll: ['纽约州工资', 'New York payroll'],
  fl_payroll: ['佛州工资', 'Florida payroll'],
};

function sectionLabel(key) {
  const l = SECTION_LABELS[key];
  return l ? L(l[0], l[1]) : String(key ?? '');
}

// ---- shared with the benefits update card ----

// The hidden prompt and reply boxes under a "make prompt" button.
export function promptBox(copyLabel, placeholder) {
  return '<div class="aibox stack" hidden>' +
    '<textarea class="aiprompt" rows="5" readonly></textarea>' +
    '<button type="button" class="btn aicopy">' + esc(copyLabel) + '</button>' +
    '<textarea class="aireply" rows="6" placeholder="' + esc(placeholder) + '"></textarea>' +
    '<button type="button" class="btn primary aicompare">' + esc(L('③ 比较', '③ Compare')) + '</button>' +
    '<div class="airesult"></div></div>';
}

export function showPrompt(root, prompt) {
  root.querySelector('.aiprompt').value = prompt || '';
  root.querySelector('.aibox').hidden = false;
}

// Where the browser refuses the clipboard, the text is selected for the user to copy.
export async function copyPrompt(root) {
  const box = root.querySelector('.aiprompt');
  try {
    await navigator.clipboard.writeText(box.value);
    toast(L('已复制', 'Copied'));
  } catch {
    box.focus();
    box.select();
  }
}

function valueText(v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'number') return v.toLocaleString();
  if (typeof v === 'string') return v;
  return JSON.stringify(v);
}

// A path may break after its dots and brackets, so a narrow screen keeps the table in view.
function pathHtml(path) {
  return esc(path).replace(/([.[])/g, '$1<wbr>');
}

// The differing figures of a comparison; `missing` also names figures the reply left out.
export function changesTable(changes, { missing = true } = {}) {
  if (!Array.isArray(changes) || !changes.length) return '<p class="muted">' + esc(L('和现在的数字一样。', 'Same as now.')) + '</p>';
  return '<table class="list changes"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th>' + esc(L('现在 → 新数字', 'Now → new')) +
    '</th><th>' + esc(L('变化', 'Change')) + '</th></tr></thead><tbody>' + changes.map((c) => {
    const pct = typeof c.pct === 'number' && c.pct !== 0 ? (c.pct > 0 ? '+' : '') + c.pct + '%' : '';
    let note = '';
    if (c.flag === 'big') note = L('变化很大，请对照来源', 'large change — check the source');
    else if (c.flag === 'missing' && missing) note = L('没有数字', 'missing');
    return '<tr class="chg' + (note ? ' flag bad-text' : '') + '"><td>' + pathHtml(c.path) + '</td><td>' + esc(valueText(c.old)) +
      ' → <b>' + esc(valueText(c.new)) + '</b></td><td>' + esc(pct) + (note ? '<div class="small">⚠ ' + esc(note) + '</div>' : '') +
      '</td></tr>';
  }).join('') + '</tbody></table>';
}

// ---- the tax-data page ----

// The entry of the year, else the entry whose key is last in text order.
function yearValue(section, year) {
  const values = section && typeof section.values === 'object' && section.values ? section.values : {};
  if (Object.hasOwn(values, String(year))) return values[String(year)];
  const keys = Object.keys(values).sort();
  return keys.length ? values[keys[keys.length - 1]] : undefined;
}

function kpi(label, value) {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><b>' + esc(value) + '</b></div>';
}

function keyFigures(us, year) {
  const std = yearValue(us.standard, year)?.std || {};
  const lim = yearValue(us.limits, year) || {};
  const pay = yearValue(us.payroll, year) || {};
  const miles = yearValue(us.mileage, year);
  const rates = Array.isArray(miles) ? miles.map((p) => p?.business).filter((v) => v !== undefined && v !== null) : [];
  const money = (v) => (typeof v === 'number' ? usd(v) : '—');
  return '<div class="kpis">' +
    kpi(L('{0} 年标准扣除（单身 / 合报）', '{0} standard deduction (single / joint)', year), money(std.single) + ' / ' + money(std.mfj)) +
    kpi(L('401(k) 员工存入上限', '401(k) employee limit'), money(lim.k401)) +
    kpi(L('IRA 上限', 'IRA limit'), money(lim.ira)) +
    kpi(L('社安税工资上限', 'Social Security wage base'), money(pay.ss_base)) +
    kpi(L('营业里程（美分 / 英里）', 'Business mileage (¢/mi)'), rates.length ? rates.join(' → ') : '—') +
    '</div>';
}

function sourcesCard(sections) {
  const list = Array.isArray(sections) ? sections : [];
  const wealth = list.find((s) => s.key === 'wealth');
  const rows = list.filter((s) => s.key !== 'wealth').map((s) => '<tr><td>' + esc(sectionLabel(s.key)) + '</td><td>' +
    esc(Array.isArray(s.keys) && s.keys.length ? s.keys.join(', ') : '—') + '</td><td class="small">' + esc(s.source) + '</td></tr>');
  rows.push('<tr><td>' + esc(L('财富养成计划历史数据', 'Wealth plan history')) + '</td><td>1966–2025</td><td class="small">' +
    esc(wealth?.source) + '</td></tr>');
  return '<div class="card"><table class="list sources"><thead><tr><th>' + esc(L('项目', 'Section')) + '</th><th>' + esc(L('年份', 'Years')) +
    '</th><th>' + esc(L('来源', 'Source')) + '</th></tr></thead><tbody>' + rows.join('') + '</tbody></table></div>';
}

function overridesCard(overrides) {
  if (!Array.isArray(overrides) || !overrides.length) return '';
  return '<div class="card overrides"><h3>' + esc(L('你确认过的本机更新', 'Updates you confirmed on this computer')) + '</h3>' +
    '<table class="list"><tbody>' + overrides.map((o, i) => '<tr><td><b>' + esc(sectionLabel(o.section)) + '</b> · ' + esc(o.year) +
      '<div class="small">' + esc(o.source) + ' · ' + esc(o.date) + '</div></td><td class="num"><button type="button" class="btn sm revert" data-i="' +
      i + '">' + esc(L('恢复内置', 'Revert')) + '</button></td></tr>').join('') + '</tbody></table>' +
    '<p><button type="button" class="btn revertall">' + esc(L('全部恢复为内置数据', 'Revert all to built-in data')) + '</button></p></div>';
}

function updateCard(year) {
  return '<div class="card aiupdate"><h3>' + esc(L('用 Gemini 网页版更新数字（免费）', 'Update figures with the Gemini website (free)')) + '</h3>' +
    '<p>' + esc(L('① 选年份，生成提示；② 复制提示，粘贴到 Gemini 网页版；③ 把它的回复整段粘贴回来，点「比较」；④ 对照来源逐项核对，勾选要采用的部分再采用。只有勾选的部分会改变，随时可以恢复内置数据。',
      '① Pick the year and make a prompt. ② Copy it into the Gemini web page. ③ Paste its whole reply back here and compare. ④ Check each change against the sources, tick the sections to apply and apply them. Only ticked sections change, and you can always revert.')) + '</p>' +
    '<div class="row"><label class="fld yearpick"><span>' + esc(L('年份', 'Year')) + '</span><select name="aiyear" data-nosearch>' +
    [year + 1, year].map((y) => '<option value="' + y + '">' + y + '</option>').join('') + '</select></label>' +
    '<button type="button" class="btn mkprompt">' + esc(L('① 生成提示', '① Make prompt')) + '</button></div>' +
    promptBox(L('② 复制提示', '② Copy prompt'), '{"year": …}') + '</div>';
}

function proposalHtml(p) {
  // A section refused before any figure differed has nothing to list: "same as now" would mislead.
  const changes = p.ok || (Array.isArray(p.changes) && p.changes.length) ? changesTable(p.changes) : '';
  return '<div class="proposal"><label class="check"><input type="checkbox" value="' + esc(p.section) + '"' +
    (p.ok ? '' : ' disabled') + '> <b>' + esc(L(p.zh || p.section, p.en || p.zh || p.section)) + '</b></label>' +
    '<div class="muted small">' + esc(L('和 {0} 年比较', 'vs {0}', p.base_year)) + ' · ' +
    esc(p.source ? p.source : L('没有来源', 'no source')) + '</div>' +
    (p.error ? '<div class="warnbox">' + esc(p.error) + '</div>' : '') + changes + '</div>';
}

function onTaxDataPage() {
  return location.hash.replace(/^#\/?/, '').split(/[/?]/)[0] === 'taxdata';
}

async function taxdataPage() {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const d = await api('/api/taxdata');
  if (!view || !onTaxDataPage()) return;
  // The page shows the browser's current year; a "year" in the address is for other views.
  const year = new Date().getFullYear();
  const us = d?.data?.us || {};
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('年度税务数据', 'Annual tax data')) + '</h2></div>' +
    '<div class="tip">' + esc(L('税务数字更新于 {0}。IRS、SSA 和各州每年公布的新数字，经人工核对后随软件更新发布（AI 只能提出修改建议）；还没有的年份会用最近一年的数字估算，并会提示你。你也可以在下面用 Gemini 网页版更新，逐项核对后再采用。',
      'Tax figures updated {0}. New IRS, SSA and state figures ship with program updates after human review (an AI may only propose changes). A year not in the tables yet is estimated from the latest year, with a notice. You can also update them below through the Gemini website, after checking each figure.', d?.updated)) + '</div>' +
    keyFigures(us, year) + sourcesCard(d?.sections) + overridesCard(d?.overrides) + updateCard(year);
  bindPage(view, Array.isArray(d?.overrides) ? d.overrides : []);
}

function rerender() {
  taxdataPage().catch((err) => toast(err.message, true));
}

function bindPage(view, overrides) {
  const revert = async (btn, body) => {
    try {
      await withBusy(btn.closest('.card'), () => api('/api/taxdata/revert', { method: 'POST', body }));
      rerender();
    } catch (err) {
      toast(err.message, true);
    }
  };
  for (const btn of view.querySelectorAll('.overrides .revert')) {
    btn.addEventListener('click', () => {
      const o = overrides[Number(btn.dataset.i)];
      if (o) revert(btn, { section: String(o.section ?? ''), year: String(o.year ?? '') });
    });
  }
  view.querySelector('.overrides .revertall')?.addEventListener('click', (e) => {
    if (!window.confirm(L('全部恢复为软件内置的数字？', 'Revert everything to the built-in figures?'))) return;
    revert(e.currentTarget, { section: '', year: '' });
  });

  const card = view.querySelector('.aiupdate');
  const result = card.querySelector('.airesult');
  // What "apply" sends is what was compared: later edits of the reply box do not count.
  let compared = null;
  card.querySelector('.mkprompt').addEventListener('click', async () => {
    try {
      const r = await withBusy(card, () => api('/api/taxdata/prompt', { query: { year: card.querySelector('select[name=aiyear]').value } }));
      showPrompt(card, r?.prompt);
    } catch (err) {
      toast(err.message, true);
    }
  });
  card.querySelector('.aicopy').addEventListener('click', () => copyPrompt(card));
  card.querySelector('.aicompare').addEventListener('click', async () => {
    const body = { year: Number(card.querySelector('select[name=aiyear]').value), text: card.querySelector('.aireply').value };
    try {
      const r = await withBusy(card, () => api('/api/taxdata/propose', { method: 'POST', body: { ...body, sections: [] } }));
      compared = body;
      const list = Array.isArray(r?.sections) ? r.sections : [];
      result.innerHTML = '<div class="stack">' + list.map(proposalHtml).join('') +
        '<p class="muted small">' + esc(L('请对照官方来源（IRS、SSA）逐项核对，再勾选要采用的部分。',
          'Check each figure against the official source (IRS, SSA), then tick the sections to apply.')) + '</p>' +
        '<button type="button" class="btn primary aiapply">' + esc(L('④ 采用勾选的部分', '④ Apply ticked sections')) + '</button></div>';
      result.querySelector('.aiapply').addEventListener('click', () => applyTicked(card, result, compared));
    } catch (err) {
      toast(err.message, true);
    }
  });
}

async function applyTicked(card, result, compared) {
  const ticked = Array.from(result.querySelectorAll('.proposal input[type=checkbox]:checked')).map((i) => i.value);
  if (!ticked.length) {
    toast(L('请先勾选', 'Tick at least one section'), true);
    return;
  }
  try {
    await withBusy(card, () => api('/api/taxdata/apply', { method: 'POST', body: { ...compared, sections: ticked } }));
    toast(L('已采用', 'Applied'));
    rerender();
  } catch (err) {
    toast(err.message, true);
  }
}

export const pages = [
  { key: 'taxdata', label: ['年度税务数据', 'Tax data'], types: ALL_TYPES, countries: ['US'], render: taxdataPage },
];
