// The benefits page file. The benefits check-up of personal US books: which public benefits and
// tax credits the household may qualify for at the projected or a trial income, grouped by how
// likely. And the update card of the benefit figures: where they come from, and their update
// through a reply the user pastes back from a chat service, accepted as one whole. The check-up
// places the card near its end and draws it again after every change.
//
// Also the children's plan: college-aid and Trump Account advice per child, with each child's plan
// form; names, titles and details reach the page only through esc.
//
// A pasted reply is outside input: its sources and values reach the page only through esc. So do
// the programs' texts, and their addresses become links only when they are absolute http(s) ones.
import { L, pk, esc, api, usd, toast, withBusy } from '../core/util.js';
import { rec } from '../core/crud.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';
import { promptBox, showPrompt, copyPrompt, changesTable } from './wealth.js';
import { complianceHtml, pageYear } from './outlook.js';

function sourcesTable(data) {
  const fpl = data?.fpl || {};
  const eitc = data?.eitc || {};
  const smi = data?.smi60 && typeof data.smi60 === 'object' ? data.smi60 : {};
  const row = (label, source) => '<tr><td>' + esc(label) + '</td><td class="small">' + esc(source) + '</td></tr>';
  return '<table class="list sources small"><tbody>' +
    row(L('贫困线', 'Poverty guidelines'), fpl.source) +
    Object.keys(smi).map((st) => row(st + ' 60% SMI', (smi[st]?.source ?? '') + ' · ' + (smi[st]?.period ?? ''))).join('') +
    row('EITC', eitc.source) + '</tbody></table>';
}

// The card's markup from the reply of GET /api/benefits.
export function aiUpdateCard(b) {
  const local = b?.local;
  return '<details class="card benai"><summary><b>' + esc(L('补助数字从哪里来、怎么更新', 'Where the figures come from and how to update them')) +
    '</b> <span class="muted small">' + esc(L('更新于 ', 'updated ') + (b?.updated ?? '')) +
    (local ? esc(L('（含你自己确认过的更新）', ' (includes your own confirmed update)')) : '') + '</span></summary>' +
    '<p>' + esc(L('内置的补助数字都对照过官方来源，随软件更新发布。你也可以自己更新：① 生成提示；② 粘贴到 Gemini 网页版；③ 把回复粘贴回来比较；④ 对照来源核对后采用。更新只对这台电脑有效，随时可以恢复内置数字。',
      'The built-in figures are checked against official sources and ship with program updates. You can also update them yourself: ① make a prompt, ② paste it into the Gemini web page, ③ paste the reply back to compare, ④ check it against the sources, then apply. The update holds for this computer only and can always be reverted.')) + '</p>' +
    '<div class="row"><button type="button" class="btn mkprompt">' + esc(L('① 生成提示', '① Make prompt')) + '</button>' +
    (local ? '<button type="button" class="btn benrevert">' + esc(L('恢复内置数字', 'Revert to built-in')) + '</button>' : '') + '</div>' +
    promptBox(L('② 复制提示', '② Copy'), '{"fpl": …}') + sourcesTable(b?.data) + '</details>';
}

// Binds the buttons of the card inside root (the page's own view, when a newer drawing may stand
// beside the one on show); redraw draws the whole page again.
export function bindAiUpdate(redraw, root = document) {
  const card = root.querySelector('.benai');
  if (!card) return;
  const result = card.querySelector('.airesult');
  // What "apply" sends is what was compared: later edits of the reply box do not count.
  let compared = null;
  card.querySelector('.mkprompt').addEventListener('click', async () => {
    try {
      const r = await withBusy(card, () => api('/api/benefits/prompt'));
      showPrompt(card, r?.prompt);
    } catch (err) {
      toast(err.message, true);
    }
  });
  card.querySelector('.benrevert')?.addEventListener('click', async () => {
    if (!window.confirm(L('恢复为软件内置的补助数字？', 'Revert to the built-in figures?'))) return;
    try {
      await withBusy(card, () => api('/api/benefits/revert', { method: 'POST', body: {} }));
      await redraw();
    } catch (err) {
      toast(err.message, true);
    }
  });
  card.querySelector('.aicopy').addEventListener('click', () => copyPrompt(card));
  card.querySelector('.aicompare').addEventListener('click', async () => {
    const text = card.querySelector('.aireply').value;
    try {
      const r = await withBusy(card, () => api('/api/benefits/propose', { method: 'POST', body: { text } }));
      compared = text;
      const changes = Array.isArray(r?.changes) ? r.changes : [];
      const sources = r?.sources && typeof r.sources === 'object' ? Object.values(r.sources).map(String) : [];
      result.innerHTML = changesTable(changes, { missing: false }) +
        '<p class="small">' + esc(L('来源：', 'Sources: ') + (sources.length ? sources.join('；') : L('没有写来源', 'none given'))) + '</p>' +
        (changes.length ? '<button type="button" class="btn primary aiapply">' + esc(L('④ 核对过了，采用', '④ Checked — apply')) + '</button>' : '');
      result.querySelector('.aiapply')?.addEventListener('click', async () => {
        try {
          await withBusy(card, () => api('/api/benefits/apply', { method: 'POST', body: { text: compared } }));
          toast(L('已采用', 'Applied'));
          await redraw();
        } catch (err) {
          toast(err.message, true);
        }
      });
    } catch (err) {
      toast(err.message, true);
    }
  });
}

// ---- the benefits check-up ----

const GROUPS = [
  ['likely', '✅ 可能符合', '✅ Likely eligible'],
  ['maybe', '🟡 有可能，要看细节', '🟡 Possibly — check details'],
  ['check', '🔎 请确认', '🔎 Check'],
  ['no', '— 按收入看不符合', '— Not by income'],
];

// The program's address when it is an absolute http(s) one; a replaced table may hold anything.
function safeUrl(u) {
  try {
    const url = new URL(String(u ?? ''));
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}

function kpi(label, value) {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><div class="kpi-v">' + esc(value) + '</div></div>';
}

function resultCard(r) {
  const limit = Number(r?.limit) || 0;
  const gap = Number(r?.gap) || 0;
  const url = safeUrl(r?.url);
  return '<div class="card benefit" data-id="' + esc(r?.id) + '"><div class="bhead"><b>' + esc(pk(r?.label)) + '</b>' +
    (limit ? '<span class="small limit ' + (gap >= 0 ? 'good-text' : 'bad-text') + '">' +
      esc(L('收入上限约 ' + usd(limit), 'income limit ≈ ' + usd(limit)) + (gap < 0 ? L('，超过 ' + usd(-gap), ', ' + usd(-gap) + ' over') : '')) + '</span>' : '') +
    '<span class="spacer"></span>' +
    (url ? '<a class="btn sm official" href="' + esc(url) + '" target="_blank" rel="noopener noreferrer">' + esc(L('官网申请', 'Official site')) + '</a>' : '') +
    '</div><p class="small what">' + esc(pk(r?.what)) + '</p>' +
    (r?.detail?.zh ? '<p class="small detail"><b>' + esc(pk(r.detail)) + '</b></p>' : '') +
    '<p class="muted small source">' + esc(r?.source) + '</p></div>';
}

function resultsHtml(results) {
  return GROUPS.map(([status, zh, en]) => {
    const list = results.filter((r) => r?.status === status);
    if (!list.length) return '';
    return '<section class="bgroup" data-status="' + status + '"><h3>' + esc(L(zh, en)) + '</h3>' + list.map(resultCard).join('') + '</section>';
  }).join('');
}

async function benefitsPage(arg, redraw) {
  // Taken before the first request, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const trial = (hashQuery().get('income') ?? '').trim();
  const [c, b] = await Promise.all([
    rec.calc('benefits_check', trial ? { year: y, income: trial } : { year: y }),
    api('/api/benefits'),
  ]);
  const results = Array.isArray(c?.results) ? c.results : [];
  const state = String(c?.state ?? '');
  view.innerHTML = '<div class="toolbar"><h2>🤝 ' + esc(L('补助诊断', 'Benefits check-up')) + '</h2></div>' +
    '<p class="muted small intro">' + esc(L('按家庭人数、所在州、孩子年龄和今年预估的收入，看看可能符合哪些政府补助和税收抵免。目前做了联邦和纽约、佛州、新泽西、康州。',
      "Based on household size, state, children's ages and this year's projected income: which government benefits and tax credits you may qualify for. Federal plus New York, Florida, New Jersey and Connecticut so far.")) + '</p>' +
    (c?.stale ? '<div class="warnbox stale">' + esc(L('补助数字更新于 ' + (c.updated ?? '') + '，可能已经过时。可以在下面用 AI 更新，或等软件更新。',
      'Benefit figures were updated ' + (c.updated ?? '') + ' and may be out of date. Update below with AI, or wait for an app update.')) + '</div>' : '') +
    (!state ? '<div class="warnbox lvl-info nostate">' + esc(L('先在「家庭成员」里填上所在州。', 'Add your state under Household first.')) +
      ' <a href="' + esc(hashFor('household', { year: y })) + '" aria-label="' + esc(L('家庭成员', 'Household')) + '">→</a></div>'
      : !c?.state_covered ? '<div class="warnbox lvl-info uncovered">' + esc(L(state + ' 的州补助还没做，下面只有联邦的。',
        'State programs for ' + state + " aren't covered yet — federal only below.")) + '</div>' : '') +
    '<div class="kpis">' + kpi(L('家庭人数', 'Household size'), String(c?.household_size ?? '')) +
    kpi(L('用来比较的年收入', 'Income used'), usd(c?.income)) + kpi(L('贫困线', 'Poverty guideline'), usd(c?.fpl)) +
    kpi(L('占贫困线', '% of poverty line'), String(c?.fpl_pct ?? 0) + '%') + '</div>' +
    '<form class="card trial row" novalidate><label class="fld"><span>' + esc(L('如果收入是……（试算，不保存）', 'What if income were… (not saved)')) + '</span>' +
    '<input type="text" name="income" inputmode="decimal" placeholder="' + esc(String(c?.income ?? '')) + '" value="' + esc(trial) + '"></label>' +
    '<button type="submit" class="btn primary">' + esc(L('试算', 'Try')) + '</button>' +
    (trial ? '<a class="btn useproj" href="' + esc(hashFor('benefits', { year: y })) + '">' + esc(L('用预估收入', 'Use projection')) + '</a>' : '') +
    '<a class="btn editest" href="' + esc(hashFor('outlook', { year: y })) + '">' + esc(L('修改收入预估', 'Edit income estimate')) + '</a></form>' +
    resultsHtml(results) +
    '<p class="muted small bnote">' + esc(pk(c?.note)) + '</p>' +
    aiUpdateCard(b) + complianceHtml();

  view.querySelector('form.trial').addEventListener('submit', (e) => {
    e.preventDefault();
    const v = e.currentTarget.querySelector('[name=income]').value.trim();
    goTo(hashFor('benefits', { year: y, income: v }), redraw);
  });
  bindAiUpdate(redraw, view);
}

// ---- the children's plan ----

const MARKS = { good: '✅', tip: '💡', warn: '⚠', todo: '📌' };

function mark(level) {
  return MARKS[level] ?? '💡';
}

// The source line of an item: its citation and, for an absolute http(s) address, a link.
function sourceLine(a, linkText) {
  const url = safeUrl(a?.url);
  if (!a?.source) return '';
  return '<div class="muted small source">' + esc(a.source) +
    (url ? ' · <a href="' + esc(url) + '" target="_blank" rel="noopener noreferrer">' + esc(linkText) + '</a>' : '') + '</div>';
}

function familyCard(a) {
  return '<div class="card kidfam" data-level="' + esc(a?.level) + '"><b>' + esc(mark(a?.level) + ' ' + pk(a?.title)) + '</b>' +
    '<p class="small">' + esc(pk(a?.detail)) + '</p>' + sourceLine(a, '↗') + '</div>';
}

function adviceBox(a) {
  return '<div class="' + (a?.level === 'warn' ? 'warnbox' : 'warnbox lvl-info') + ' kidadvice" data-level="' + esc(a?.level) + '">' +
    '<b>' + esc(mark(a?.level) + ' ' + pk(a?.title)) + '</b><br>' + esc(pk(a?.detail)) +
    sourceLine(a, L('官网', 'official') + ' ↗') + '</div>';
}

function choice(name, list, value) {
  return '<select name="' + name + '" data-nosearch>' + list.map(([v, label]) => '<option value="' + esc(v) + '"' +
    (String(v) === String(value ?? '') ? ' selected' : '') + '>' + esc(label) + '</option>').join('') + '</select>';
}

function kidField(label, input) {
  return '<label class="fld"><span>' + esc(label) + '</span>' + input + '</label>';
}

function kidForm(k) {
  const p = k?.plan || {};
  const text = (name, value, extra) => '<input type="text" name="' + name + '" value="' + esc(value ?? '') + '"' + extra + '>';
  const amount = (name) => text(name, p[name], ' inputmode="decimal" placeholder="0.00"');
  return '<form class="kidform row" novalidate data-id="' + esc(k?.kid?.id) + '">' +
    kidField(L('上大学那年', 'College start year'), text('college_year', p.college_year ? String(p.college_year) : '',
      ' inputmode="numeric" placeholder="' + esc(String(k?.college_year ?? '')) + '"')) +
    kidField(L('529 余额', '529 balance'), amount('p529')) +
    kidField(L('529 在谁名下', '529 owner'), choice('owner_529', [['', '—'], ['parent', L('父母', 'Parent')],
      ['grandparent', L('祖父母', 'Grandparent')], ['child', L('孩子', 'Child')]], p.owner_529)) +
    kidField(L('孩子名下的存款 / UTMA / 股票', "Child's own savings / UTMA / stocks"), amount('child_assets')) +
    kidField(L('孩子今年的工作收入', "Child's earnings this year"), amount('child_income')) +
    kidField('Trump Account', choice('trump', [['', L('还没有', 'Not yet')], ['opened', L('已开户', 'Opened')],
      ['claimed', L('已开户并申请 $1,000', 'Opened & $1,000 claimed')]], p.trump)) +
    kidField(L('邮编收入中位数 ≤ $15 万？', 'ZIP median income ≤ $150k?'), choice('zip_under_150k', [['', L('不确定', 'Not sure')],
      ['yes', L('是', 'Yes')], ['no', L('否', 'No')]], p.zip_under_150k)) +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></form>';
}

function kidCard(k) {
  const age = k?.kid?.age ?? '';
  const income = Number(k?.income) || 0;
  const items = Array.isArray(k?.items) ? k.items : [];
  return '<section class="card kid" data-id="' + esc(k?.kid?.id) + '"><h3>' + esc(k?.kid?.name) + ' <span class="muted small">' +
    esc(L(age + ' 岁 · 预计 ' + k?.college_year + ' 年上大学 · 第一年助学金看 ' + k?.base_year + ' 年的报税',
      'age ' + age + ' · college ' + k?.college_year + ' · first aid year uses ' + k?.base_year + ' taxes')) + '</span></h3>' +
    kidForm(k) +
    (income ? '<p class="small kidincome">' + esc(L('孩子今年的收入约 ' + usd(income) + '（含「收入预估」里填的工作）。',
      "Child's income this year ≈ " + usd(income) + ' (including jobs on the income estimate).')) + '</p>' : '') +
    items.map(adviceBox).join('') + '</section>';
}

async function kidsPage(arg, redraw) {
  // Taken before the first request, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('kids_plan', { year: y });
  const kids = Array.isArray(r?.kids) ? r.kids : [];
  const family = Array.isArray(r?.family) ? r.family : [];
  view.innerHTML = '<div class="toolbar"><h2>🎓 ' + esc(L('孩子规划', "Children's plan")) + '</h2></div>' +
    '<p class="muted small intro">' + esc(L('大学奖学金和助学金按 FAFSA 的算法：父母收入和资产、孩子名下的资产和收入、看哪一年的报税表。另外有 Trump Account 和 529 的提示。',
      "College aid follows the FAFSA formula: parents' income and assets, the child's assets and income, and which tax year counts. Plus Trump Account and 529 tips.")) + '</p>' +
    (kids.length ? '' : '<div class="warnbox lvl-info nokids">' + esc(L('在「家庭成员」里加上孩子（关系选「孩子」，填出生日期）就能看到建议。',
      'Add children under Household (relationship “child”, with date of birth) to see advice.')) +
      ' <a href="' + esc(hashFor('household', { year: y })) + '" aria-label="' + esc(L('家庭成员', 'Household')) + '">→</a></div>') +
    family.map(familyCard).join('') + kids.map(kidCard).join('') + complianceHtml();

  for (const form of view.querySelectorAll('form.kidform')) {
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const get = (name) => form.querySelector('[name=' + name + ']').value.trim();
      const cy = Number(get('college_year'));
      const body = {
        college_year: get('college_year') && Number.isInteger(cy) ? cy : 0,
        p529: get('p529') || '0',
        owner_529: get('owner_529'),
        child_assets: get('child_assets') || '0',
        child_income: get('child_income') || '0',
        trump: get('trump'),
        zip_under_150k: get('zip_under_150k'),
      };
      try {
        await withBusy(form, () => rec.put('kidplan', form.dataset.id, body));
        toast(L('已保存', 'Saved'));
        await redraw();
      } catch (err) {
        toast(err.message, true);
      }
    });
  }
}

export const pages = [
  { key: 'benefits', label: ['补助诊断', 'Benefits check-up'], types: ['personal'], countries: ['US'], render: benefitsPage, after: 'outlook' },
  { key: 'kids', label: ['孩子规划', "Children's plan"], types: ['personal'], countries: ['US'], render: kidsPage, after: 'benefits' },
];
