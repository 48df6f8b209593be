// The benefits page file. The update card of the benefit figures: where they come from, and their
// update through a reply the user pastes back from a chat service, accepted as one whole. The
// benefits check-up page places the card at its end and draws it again after every change.
//
// A pasted reply is outside input: its sources and values reach the page only through esc.
import { L, esc, api, toast, withBusy } from './util.js';
import { promptBox, showPrompt, copyPrompt, changesTable } from './wealth.js';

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

// Binds the buttons of the card on the page; redraw draws the whole page again.
export function bindAiUpdate(redraw) {
  const card = document.querySelector('.benai');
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

// The benefits check-up and children's plan pages join this list when they arrive.
export const pages = [];
