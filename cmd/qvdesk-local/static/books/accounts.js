// The accounts page: the chart by account type with balances, search, the chart upgrade of US
// business books, and the account dialog.
import { S, T, L, esc, api, money, acctName, acctNote, openModal, closeModal, toast, showErr, withBusy } from '../core/util.js';
import { loadBook } from '../core/openbook.js';
import { hashQuery } from '../core/addr.js';
import { stampFor, noteStamp } from '../core/stamps.js';

// A change of an account carries the stamp it was read with: a change made in another window
// meanwhile refuses it.
async function patchAccount(a, body) {
  const key = 'account/' + a.id;
  const stamp = stampFor(key, a.stamp);
  const got = await api(bookPath() + '/accounts/' + encodeURIComponent(a.id), { method: 'PATCH', body: stamp ? { ...body, stamp } : body });
  noteStamp(key, stamp, got?.stamp);
  return got;
}

const TYPES = ['asset', 'liability', 'equity', 'income', 'expense'];
const BIZ = ['sole_prop', 'smllc', 'mmllc'];

const bookPath = () => '/api/books/' + encodeURIComponent(S.book.info.id);

// "NONE" marks income and expense that belong on no tax form: nothing to show or find.
const taxLine = (a) => (a.tax_line === 'NONE' ? '' : a.tax_line || '');

function searchText(a) {
  return [a.code, a.zh, a.en, a.note, acctNote(a), taxLine(a)].filter(Boolean).join(' ').toLowerCase();
}

function rowHtml(a, bal) {
  return '<tr class="acct' + (a.parent ? ' child' : '') + '" data-s="' + esc(searchText(a)) + '">' +
    '<td>' + esc(a.code) + '</td><td class="aname txt">' + esc(acctName(a)) +
    (a.active === false ? ' <span class="badge">' + esc(T('inactive')) + '</span>' : '') +
    (a.note ? '<div class="muted small">' + esc(acctNote(a)) + '</div>' : '') + '</td>' +
    '<td class="muted">' + esc(taxLine(a)) + '</td>' +
    '<td class="num">' + esc(money(bal)) + '</td>' +
    '<td class="no-print"><a href="#/reports/ledger:' + esc(encodeURIComponent(a.id)) + '">' + esc(T('rpt_ledger')) + '</a> · ' +
    '<button type="button" class="linkbtn edit" data-id="' + esc(a.id) + '">' + esc(T('edit')) + '</button></td></tr>';
}

function filterRows(view, text) {
  const words = text.toLowerCase().split(/\s+/).filter(Boolean);
  for (const tr of view.querySelectorAll('tr.acct')) {
    tr.hidden = !words.every((w) => tr.dataset.s.includes(w));
  }
}

export async function accountsPage(arg, redraw) {
  // The view of this drawing, taken before any wait (a newer drawing has a view of its own).
  const view = document.getElementById('view');
  await loadBook(S.book.info.id);
  const trial = await api(bookPath() + '/reports/trial');
  const net = new Map((trial?.rows || []).map((r) => [r.account_id, Number(r.amount) || 0]));
  const info = S.book.info;
  // A household book's upgrade adds the accounts its chart gained since the book was made.
  const upgradable = info.country === 'US' && (BIZ.includes(info.type) || info.type === 'personal');
  const full = info.type === 'personal' || S.accounts.some((a) => a.code === '6130.01');
  view.innerHTML = '<div class="toolbar"><h2>' + esc(T('nav_accounts')) + '</h2><span class="spacer"></span>' +
    '<label class="fld acsearch"><span class="sr">' + esc(T('search')) + '</span><input type="text" name="q" placeholder="' +
    esc(T('search')) + '"></label>' +
    '<button type="button" class="btn primary newacct">＋ ' + esc(T('new_account')) + '</button></div>' +
    (upgradable ? '<div class="tip upgrade"><button type="button" class="btn upgradebtn">' +
      esc(full ? L('补齐标准科目', 'Add missing standard accounts') : L('升级为完整科目表', 'Upgrade to the full chart')) + '</button>' +
      (full ? '' : ' <span class="small">' + esc(L('完整科目表会加入约 100 个科目，对应 Schedule C 和 Form 1065 的各栏；现有科目和账目不变。',
        'The full chart adds about 100 accounts mapped to Schedule C and Form 1065 lines; existing accounts and transactions stay as they are.')) + '</span>') +
      '</div>' : '') +
    TYPES.map((t) => {
      const list = S.accounts.filter((a) => a.type === t);
      if (!list.length) return '';
      const sign = t === 'asset' || t === 'expense' ? 1 : -1;
      return '<div class="card"><h3>' + esc(T('type_' + t)) + '</h3><table class="list accts"><thead><tr><th>' + esc(T('code')) +
        '</th><th>' + esc(T('account')) + '</th><th>' + esc(T('tax_line')) + '</th><th class="num">' + esc(T('balance')) +
        '</th><th class="no-print"></th></tr></thead><tbody>' +
        list.map((a) => rowHtml(a, sign * (net.get(a.id) || 0))).join('') + '</tbody></table></div>';
    }).join('');
  const q = view.querySelector('input[name=q]');
  q.value = hashQuery().get('q') || '';
  filterRows(view, q.value);
  q.addEventListener('input', () => filterRows(view, q.value));
  view.querySelector('.newacct').addEventListener('click', () => accountModal(null, redraw));
  for (const b of view.querySelectorAll('.edit')) {
    b.addEventListener('click', () => accountModal(S.accounts.find((a) => a.id === b.dataset.id), redraw));
  }
  view.querySelector('.upgradebtn')?.addEventListener('click', async (ev) => {
    const btn = ev.currentTarget;
    btn.disabled = true;
    try {
      const r = await api(bookPath() + '/accounts/upgrade', { method: 'POST' });
      await loadBook(info.id);
      const n = Array.isArray(r?.added) ? r.added.length : 0;
      toast(n ? L('已添加 {0} 个科目', 'Added {0} accounts', n) : L('已经是完整科目表', 'Already the full chart'));
      redraw();
    } catch (err) {
      btn.disabled = false;
      if (err.status !== 401) toast(err.message, true);
    }
  });
}

function parentOptions() {
  let out = '<option value="">—</option>';
  for (const t of TYPES) {
    const list = S.accounts.filter((a) => a.type === t && !a.parent);
    if (!list.length) continue;
    out += '<optgroup label="' + esc(T('type_' + t)) + '">' + list.map((a) => '<option value="' + esc(a.code) + '">' +
      esc(a.code + ' ' + acctName(a)) + '</option>').join('') + '</optgroup>';
  }
  return out;
}

function input(name, label, value, attrs) {
  return '<label class="fld"><span>' + esc(label) + '</span><input type="text" name="' + name + '" value="' + esc(value ?? '') +
    '"' + attrs + '></label>';
}

// A new account takes code, type, parent, names and tax line; an existing one edits its names and
// tax line and can be switched active or inactive.
export function accountModal(a, redraw) {
  const body = openModal('<h3 class="mtitle"></h3><form class="grid2 acctform">' +
    (a ? '' : input('code', T('code'), '', ' maxlength="16" required') +
      '<label class="fld"><span>' + esc(L('科目类型', 'Account type')) + '</span><select name="type" data-nosearch>' +
      TYPES.map((t) => '<option value="' + t + '">' + esc(T('type_' + t)) + '</option>').join('') + '</select></label>' +
      '<label class="fld wide"><span>' + esc(T('parent')) + '</span><select name="parent">' + parentOptions() + '</select></label>') +
    input('zh', T('name_zh'), a?.zh, ' maxlength="80"') +
    input('en', T('name_en'), a?.en, ' maxlength="80"') +
    input('tax_line', T('tax_line'), a?.tax_line, ' maxlength="40"') +
    '<div class="err wide" hidden></div><div class="actions wide">' +
    (a ? '<button type="button" class="btn toggle">' + esc(T(a.active === false ? 'activate' : 'deactivate')) + '</button>' : '') +
    '<button type="submit" class="btn primary">' + esc(T('save')) + '</button></div></form>');
  body.querySelector('.mtitle').textContent = a ? a.code + ' ' + acctName(a) : T('new_account');
  const form = body.querySelector('form');
  const done = () => {
    closeModal();
    toast(T('saved'));
    redraw();
  };
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const el = form.elements;
    try {
      await withBusy(form, () => (a
        ? patchAccount(a, { zh: el.zh.value, en: el.en.value, tax_line: el.tax_line.value })
        : api(bookPath() + '/accounts', {
          method: 'POST',
          body: { code: el.code.value, type: el.type.value, parent: el.parent.value, zh: el.zh.value, en: el.en.value, tax_line: el.tax_line.value },
        })));
      done();
    } catch (err) {
      showErr(form, err);
    }
  });
  form.querySelector('.toggle')?.addEventListener('click', async () => {
    try {
      await withBusy(form, () => patchAccount(a, { active: a.active === false }));
      done();
    } catch (err) {
      showErr(form, err);
    }
  });
}
