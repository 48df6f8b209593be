// The to-do page: everything of the open book that needs the user's attention as cards with
// one-click remedies (possible duplicates, missing receipts, reviews, overdue imports, estimated
// tax, unsigned payment receipts, missing W-9s), the duplicate-window and bank-reminder settings,
// and the to-do count on the side menu.
//
// Payees, memos, account, vendor and file names reach the page only through esc or textContent.
import { S, L, esc, api, money, toast, today, memoText, acctLabel } from '../core/util.js';
import { rec, uploadBlob } from '../core/crud.js';
import { entryHref } from '../books/book.js';
import { payReceiptModal } from '../business/payrcpt.js';
import { drawInStretches } from '../core/lazylist.js';

// Called on every page drawing, not awaited; any failure leaves the menu as it is. The count is
// asked for after the page has sent its own first requests: the server answers in turn, and the
// page is what the reader waits for.
export async function refreshTodoBadge() {
  await new Promise((r) => setTimeout(r, 0));
  const link = document.querySelector('#sideNav a[data-page="todo"]');
  if (!link || !S.book) return;
  try {
    const r = await api('/api/books/' + encodeURIComponent(S.book.info.id) + '/calc/todo_count');
    for (const b of link.querySelectorAll('.nbadge')) b.remove();
    const n = Number(r && r.count) || 0;
    if (n !== 0) {
      const badge = document.createElement('span');
      badge.className = 'nbadge';
      badge.textContent = n > 99 ? '99+' : String(n);
      link.append(badge);
    }
  } catch {
    // the badge is a hint; the to-do page itself reports failures
  }
}

const SRC = {
  manual: ['手工', 'Manual'],
  bank: ['银行导入', 'Bank import'],
  receipt: ['扫描', 'Scan'],
  import: ['文件导入', 'File import'],
  invoice: ['发票', 'Invoice'],
  payroll: ['工资', 'Payroll'],
  donation: ['捐款', 'Donation'],
};
const srcLabel = (s) => (SRC[s] ? L(SRC[s][0], SRC[s][1]) : String(s ?? ''));

const DUP_DAYS = [1, 2, 3, 4, 5, 7, 10, 14];
const IMPORT_MONTHS = [1, 2, 3, 6, 12, -1];

// Duplicate groups put aside with "Skip for now", by group key, until the client is reloaded. A
// group whose members change gets another key and shows again.
const skipped = new Set();
// Whether the bank-reminder section was left open, so that saving a choice keeps it open.
let importsOpen = false;

const list = (v) => (Array.isArray(v) ? v : []);
const groupKey = (it) => list(it.entries).map((e) => e.id).join(',');
// Amounts arrive as money text (or dollars for the estimated tax) and are shown from cents.
const cents = (v) => Math.round((Number(v) || 0) * 100);
const amount = (v) => money(cents(v));
// An account or bank name: Chinese, or English when the page is in English and has one.
// An account's name in the language setting (both names in both-languages mode).
const nameOf = (zh, en) => L(zh || en || '', en || zh || '');
const bookPath = () => '/api/books/' + encodeURIComponent(S.book.info.id);

function choice(name, values, current, label) {
  const vals = values.includes(current) ? values : [...values, current];
  return '<select name="' + name + '">' + vals.map((v) => '<option value="' + esc(v) + '"' + (v === current ? ' selected' : '') + '>' +
    esc(label(v)) + '</option>').join('') + '</select>';
}

const monthsLabel = (n) => (n < 0 ? L('不提醒', 'Off') : L('每 {0} 个月', n === 1 ? 'Every {0} month' : 'Every {0} months', n));

function linkBtn(href, text) {
  return '<a class="btn sm" href="' + esc(href) + '">' + esc(text + ' →') + '</a>';
}

// The server names a duplicate's accounts "code 中文 / English": shown as the book's account in the
// app's language when the code is still in the chart.
function dupAccount(text) {
  const code = String(text ?? '').split(' ')[0];
  const a = (S.accounts || []).find((x) => x.code === code);
  return a ? acctLabel(a) : String(text ?? '');
}

function dupRow(e) {
  const accounts = list(e.accounts).map((a) => '<div>' + esc(dupAccount(a)) + '</div>').join('');
  return '<tr data-id="' + esc(e.id) + '"><td class="date">' + esc(e.date) + '</td>' +
    '<td class="txt">' + (e.payee ? '<b>' + esc(e.payee) + '</b> ' : '') + esc(memoText(e.memo)) + '</td>' +
    '<td class="txt">' + accounts + '</td><td>' + esc(srcLabel(e.source || 'manual')) + '</td>' +
    '<td class="acts"><a href="' + esc(entryHref(e.id, e.date)) + '">' + esc(L('查看', 'Open')) + '</a> ' +
    (e.locked ? '<span class="badge closed">' + esc(L('已关账', 'Closed')) + '</span>'
      : '<button type="button" class="btn sm danger delentry">' + esc(L('删除这笔', 'Delete this one')) + '</button>') + '</td></tr>';
}

function dupCard(it, i) {
  const es = list(it.entries);
  const first = es[0] || {};
  const payee = es.find((e) => String(e.payee || '').trim())?.payee || '';
  const amt = amount(first.amount);
  return '<div class="card todoitem dup" data-i="' + i + '"><h3>' +
    esc('⚠ ' + L('可能重复：{0} 笔金额都是 {1}', 'Possible duplicate: {0} transactions of {1}', es.length, amt)) + '</h3>' +
    '<table class="list"><thead><tr><th>' + esc(L('日期', 'Date')) + '</th><th>' + esc(L('商家 / 摘要', 'Payee / memo')) + '</th><th>' +
    esc(L('科目', 'Accounts')) + '</th><th>' + esc(L('来源', 'Source')) + '</th><th><span class="sr">' + esc(L('操作', 'Actions')) +
    '</span></th></tr></thead><tbody>' + es.map(dupRow).join('') + '</tbody></table>' +
    '<div class="actions todoacts"><button type="button" class="btn dupok">' + esc('✔ ' + L('不是重复', 'Not a duplicate')) + '</button>' +
    (payee ? '<button type="button" class="btn dupmute">' +
      esc('🔕 ' + L('「{0}」{1} 以后都不提醒', 'Never flag “{0}” {1} again', payee, amt)) + '</button>' : '') +
    '<button type="button" class="btn dupskip">' + esc(L('先跳过', 'Skip for now')) + '</button></div></div>';
}

// A simple card: icon and bold text, then an optional small line and the remedy.
function simple(i, kind, icon, text, { note = '', small = '', tail = '' } = {}) {
  return '<div class="card todoitem" data-i="' + i + '" data-kind="' + esc(kind) + '"><p class="tihead"><span class="tiicon">' + esc(icon) +
    '</span> <b>' + esc(text) + '</b></p>' + (small ? '<p class="small">' + esc(small) + '</p>' : '') +
    (note ? '<p class="muted small">' + esc(note) + '</p>' : '') + (tail ? '<div class="todoacts">' + tail + '</div>' : '') + '</div>';
}

function gotIt(cls) {
  return '<button type="button" class="btn sm ' + cls + '">' + esc(L('知道了', 'Got it')) + '</button>';
}

function simpleCard(it, i) {
  const n = Number(it.count) || 0;
  const d = it.data && typeof it.data === 'object' ? it.data : {};
  switch (it.kind) {
    case 'missing_receipts':
      return simple(i, it.kind, '🧾', L('{0} 笔支出还缺票据', '{0} expenses have no receipt', n),
        { tail: linkBtn('#/entries?missing=1&from=2000-01-01&to=2100-12-31', L('去补票据', 'Add receipts')) });
    case 'uncategorized':
      return simple(i, it.kind, '🏷', L('{0} 笔账目还没分类', '{0} transactions are uncategorized', n), { tail: linkBtn('#/bank', L('去分类', 'Categorize')) });
    case 'bank_review':
      return simple(i, it.kind, '🏦', L('{0} 笔导入的交易待核对', '{0} imported transactions to review', n), { tail: linkBtn('#/bank', L('去核对', 'Review')) });
    case 'linkable':
      return simple(i, it.kind, '🔗', L('{0} 张票据和已有账目金额一致', '{0} receipts match existing transactions', n), { tail: linkBtn('#/scan', L('去关联', 'Link them')) });
    case 'taxdata':
      return simple(i, it.kind, '📅', L('年度税务数据已更新（{0}）', 'Annual tax data was updated ({0})', d.updated ?? ''), {
        note: L('税率、额度等数字已经换成最新的，相关计算会自动用新数字。', 'Rates and limits are now current; calculations use them automatically.'),
        tail: gotIt('taxseen'),
      });
    case 'import_due': {
      // Each half names the account in its own language: {0} the Chinese name, {3} the English.
      const zh = d.zh || d.en || '';
      const en = d.en || d.zh || '';
      // The time since the last statement's end, not the reminder's interval.
      const gone = d.elapsed ?? d.months ?? '';
      const text = d.last
        ? L('「{0}」已经约 {1} 个月没导入银行数据（最后一份到 {2}）', gone === 1 ? '“{3}”: no bank data imported for about {1} month (last statement ends {2})'
          : '“{3}”: no bank data imported for about {1} months (last statement ends {2})', zh, gone, d.last, en)
        : L('「{0}」还没导入过银行数据', '“{3}” has never had bank data imported', zh, '', '', en);
      return simple(i, it.kind, '🏦', text, {
        note: L('从网上银行下载对账单（CSV / OFX / PDF）导入，账才完整。', 'Download a statement (CSV / OFX / PDF) from online banking and import it to keep the books complete.'),
        tail: linkBtn('#/bank', L('去导入', 'Import')),
      });
    }
    case 'est_tax': {
      const late = Number(d.overdue) || 0;
      const year = d.year ?? '';
      if (late > 0) {
        return simple(i, it.kind, '🗓', L('季度预缴：{0} 起有 {1} 没交，请尽快交；到 {2} 合计约 {3}',
          'Estimated tax: {1} overdue since {0}; pay it now, about {3} in total by {2}', d.since ?? '', amount(late), d.date ?? '',
          amount(late + (Number(d.amount) || 0))), {
          note: L('{0} 年估计要补税 {1}。错过的那期从到期日起已经在算罚款，越早交罚得越少。',
            'You may owe {1} for {0}. The penalty on a missed instalment runs from its due date: paying sooner keeps it smaller.', year, amount(d.owe)),
          tail: linkBtn('#/outlook', L('看预估', 'See estimate')),
        });
      }
      return simple(i, it.kind, '🗓', L('季度预缴：{0} 前大约要交 {1}', 'Estimated tax: about {1} due by {0}', d.date ?? '', amount(d.amount)), {
        note: L('{0} 年估计要补税 {1}，按时预缴可以避免这一期的罚款。', 'You may owe {1} for {0}; paying this instalment on time avoids its penalty.',
          year, amount(d.owe)),
        tail: linkBtn('#/outlook', L('看预估', 'See estimate')),
      });
    }
    case 'benefits_stale':
      return simple(i, it.kind, '🤝', L('补助门槛数字更新于 {0}，可能过时了', 'Benefit thresholds were updated {0} and may be out of date', d.updated ?? ''), {
        note: L('可以等软件更新，或在「补助诊断」页用 AI 自己更新（只对你有效）。', 'Wait for an app update, or update them yourself with AI on the Benefits page (only for you).'),
        tail: linkBtn('#/benefits', L('去看看', 'Open')) + ' ' + gotIt('benseen'),
      });
    case 'unsigned': {
      const r = d.receipt && typeof d.receipt === 'object' ? d.receipt : {};
      const e = list(it.entries)[0] || {};
      return simple(i, it.kind, '✍', L('付款收据 PR-{0} 还没签名', 'Payment receipt PR-{0} is not signed', String(Number(r.no) || 0).padStart(4, '0')), {
        small: [r.payee || '', e.date || '', amount(e.amount)].join(' · '),
        tail: '<button type="button" class="btn sm sign">' + esc(L('签名', 'Sign')) + '</button>',
      });
    }
    case 'no_w9': {
      const v = d.vendor && typeof d.vendor === 'object' ? d.vendor : {};
      // Last year's payee whose return is due names the form, the year and the due date.
      const due = d.due ? L('{0} 年的 {1} 要在 {2} 前寄给对方并报 IRS。', 'Its {1} for {0} is due by {2}, to the payee and the IRS.', d.year, d.form || '1099-NEC', d.due) + ' ' : '';
      return simple(i, it.kind, '📄', L('外包人员「{0}」还没交 W-9', 'Contractor “{0}” has no W-9 on file', v.name ?? ''), {
        note: due + L('W-9 上有对方的姓名、地址和税号，开 1099-NEC 要用。', 'The W-9 gives their name, address and taxpayer ID, needed for Form 1099-NEC.'),
        tail: '<button type="button" class="btn sm w9up">' + esc('⤒ ' + L('上传 W-9', 'Upload W-9')) + '</button>' +
          '<input type="file" class="w9file" accept="image/*,application/pdf,.pdf" hidden>',
      });
    }
    default:
      return simple(i, it.kind, '•', String(it.kind ?? '') + (n ? ' · ' + n : ''));
  }
}

function importsHtml(rows) {
  if (!rows.length) return '';
  return '<details class="card imports"' + (importsOpen ? ' open' : '') + '><summary><b>' + esc(L('银行数据导入提醒', 'Bank import reminders')) + '</b></summary>' +
    '<p class="muted small">' + esc(L('多久没导入就提醒（默认 3 个月）', 'Remind when no import for… (default 3 months)')) + '</p>' +
    '<table class="list"><tbody>' + rows.map((r, k) => {
      const name = nameOf(r.zh, r.en);
      const months = Number.isInteger(r.months) ? r.months : 3;
      return '<tr data-k="' + k + '"><td class="txt"><b>' + esc(name) + '</b></td><td class="muted small">' +
        esc(r.last ? L('最后导入到 {0}', 'last import to {0}', r.last) : L('还没导入过', 'never imported')) + '</td>' +
        '<td><label><span class="sr">' + esc(name) + '</span>' + choice('months', IMPORT_MONTHS, months, monthsLabel) + '</label></td></tr>';
    }).join('') + '</tbody></table></details>';
}

function mutesHtml(mutes) {
  if (!mutes.length) return '';
  return '<div class="card mutes"><h3>' + esc(L('设为不提醒重复的商家', 'Payees excluded from duplicate alerts')) + '</h3><ul class="mutelist">' +
    mutes.map((m, k) => '<li data-k="' + k + '"><span>' + esc((m.label || m.payee || '') + ' · ' + amount(m.amount)) + '</span> ' +
      '<button type="button" class="btn sm unmute">' + esc(L('恢复提醒', 'Alert again')) + '</button></li>').join('') + '</ul></div>';
}

async function todoPage(arg, redraw) {
  // Taken before anything waits, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const head = '<div class="toolbar"><h2 tabindex="-1">' + esc('📋 ' + L('待处理', 'To-do')) + '</h2><span class="spacer"></span>';
  view.innerHTML = head + '</div><p class="muted loading">' + esc(L('正在检查……', 'Checking…')) + '</p>';
  const data = await rec.calc('todo');
  if (!view.isConnected) return;
  const all = list(data?.items);
  const cfg = data?.config && typeof data.config === 'object' ? data.config : {};
  const imports = list(data?.imports);
  const mutes = list(data?.mutes);
  const shown = all.map((it, i) => [it, i]).filter(([it]) => !(it.kind === 'dup' && skipped.has(groupKey(it))));
  const dupDays = Number.isInteger(cfg.dup_days) ? cfg.dup_days : 3;

  view.innerHTML = head + '<label class="dupwin"><span>' + esc(L('重复检查：金额相同、日期前后', 'Duplicate check: same amount within')) + '</span>' +
    choice('dup_days', DUP_DAYS, dupDays, String) + '<span>' + esc(L('天', 'days')) + '</span></label></div>' +
    '<p class="muted small intro">' + esc(L('所有需要处理的事都在这里。可能重复的账目包括手工记的、扫描的、导入的，付款账户、商家写法、类别不同也会提醒。',
      'Everything that needs your attention is here. Possible duplicates include manual, scanned and imported transactions, even when the payment account, payee spelling or category differ.')) + '</p>' +
    '<div class="todolist">' + (shown.length ? ''
      : '<div class="card nothing"><p>' + esc('✅ ' + L('没有待处理的事。', 'Nothing to do.')) + '</p></div>') + '</div>' +
    importsHtml(imports) + mutesHtml(mutes);

  // Every change goes through here: the control waits meanwhile; on success the notice, then the
  // page drawn again (the shell's drawing refreshes the badge with it) with the focus back on the
  // heading; on failure the message, and the page stays as it was.
  const run = async (ctl, fn, notice, undo) => {
    if (ctl) ctl.disabled = true;
    try {
      await fn();
    } catch (err) {
      if (err?.status !== 401) toast(err && err.message ? err.message : String(err), true);
      if (undo) undo();
      if (ctl && ctl.isConnected) ctl.disabled = false;
      return;
    }
    if (notice) toast(notice);
    await redraw();
    document.querySelector('#view h2')?.focus();
  };
  const itemOf = (el) => all[Number(el.closest('[data-i]').dataset.i)];

  const days = view.querySelector('select[name=dup_days]');
  days.addEventListener('change', () => run(days, () => rec.act('todo_config', { dup_days: Number(days.value) }), '', () => { days.value = String(dupDays); }));

  // The handlers of one card, given as its stretch of the list is drawn.
  const wireCard = (card) => {
    if (card.classList.contains('dup')) wireDup(card);
    for (const btn of card.querySelectorAll('.taxseen')) {
      btn.addEventListener('click', () => run(btn, () => rec.act('todo_config', { tax_seen: String(itemOf(btn).data?.updated ?? '') })));
    }
    for (const btn of card.querySelectorAll('.benseen')) {
      btn.addEventListener('click', () => run(btn, () => rec.act('todo_config', { ben_seen: String(itemOf(btn).data?.key ?? '') })));
    }
    for (const btn of card.querySelectorAll('.sign')) wireSign(btn);
    for (const btn of card.querySelectorAll('.w9up')) wireW9(btn);
  };
  const wireDup = (card) => {
    const it = itemOf(card);
    const es = list(it.entries);
    card.querySelector('.dupok').addEventListener('click', (ev) => run(ev.currentTarget,
      () => rec.act('dup_ok', { ids: es.map((e) => e.id) }), L('以后这一组不再提醒', 'This group won’t be flagged again')));
    card.querySelector('.dupmute')?.addEventListener('click', (ev) => run(ev.currentTarget, () => rec.act('dup_mute', {
      payee: es.find((e) => String(e.payee || '').trim()).payee, amount: es[0].amount,
    }), L('已设置', 'Saved')));
    card.querySelector('.dupskip').addEventListener('click', async () => {
      skipped.add(groupKey(it));
      await redraw();
      document.querySelector('#view h2')?.focus();
    });
    for (const btn of card.querySelectorAll('.delentry')) {
      btn.addEventListener('click', () => {
        if (!window.confirm(L('删除这一笔账目？会记在日志里。', 'Delete this transaction? It will be recorded in the log.'))) return;
        const id = btn.closest('tr').dataset.id;
        run(btn, () => api(bookPath() + '/entries/' + encodeURIComponent(id), { method: 'DELETE' }), L('已删除', 'Deleted'));
      });
    }
  };
  const wireSign = (btn) => {
    btn.addEventListener('click', async () => {
      const it = itemOf(btn);
      const e = list(it.entries)[0] || {};
      btn.disabled = true;
      try {
        await payReceiptModal({ id: e.id, date: e.date, amount: e.amount, payee: e.payee }, async () => {
          await redraw();
          document.querySelector('#view h2')?.focus();
        }, true);
      } catch (err) {
        if (err?.status !== 401) toast(err && err.message ? err.message : String(err), true);
      } finally {
        if (btn.isConnected) btn.disabled = false;
      }
    });
  };
  const wireW9 = (btn) => {
    const input = btn.parentNode.querySelector('.w9file');
    const label = btn.textContent;
    btn.addEventListener('click', () => input.click());
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      input.value = '';
      if (!file) return;
      const v = itemOf(btn).data?.vendor || {};
      btn.textContent = L('正在上传……', 'Uploading…');
      run(btn, async () => {
        try {
          const up = await uploadBlob(file);
          // The record goes back whole, with the W-9's facts laid over it. The date is the user's
          // own today: in a US evening the UTC date is already tomorrow.
          await rec.put('vendor', v.id, { ...v, w9_blob: up.blob, w9_filename: file.name, w9_mime: up.mime || file.type || '', w9_date: today() });
        } catch (err) {
          btn.textContent = label;
          throw err;
        }
      }, L('W-9 已保存', 'W-9 saved'));
    });
  };
  // A thousand duplicate groups are a thousand tables: the cards are drawn a stretch at a time as
  // the end of the list comes into view, so the first ones show at once.
  const cards = view.querySelector('.todolist');
  if (shown.length) {
    drawInStretches(cards, shown.length, (from, to) => {
      cards.insertAdjacentHTML('beforeend', shown.slice(from, to).map(([it, i]) => (it.kind === 'dup' ? dupCard(it, i) : simpleCard(it, i))).join(''));
      for (const card of Array.from(cards.children).slice(from, to)) wireCard(card);
    }, { first: 10, step: 20 });
  }

  const details = view.querySelector('details.imports');
  details?.addEventListener('toggle', () => { importsOpen = details.open; });
  for (const sel of view.querySelectorAll('details.imports select[name=months]')) {
    const row = imports[Number(sel.closest('tr').dataset.k)];
    const was = sel.value;
    sel.addEventListener('change', () => run(sel, () => rec.act('todo_config', { import: { account: row.id, months: Number(sel.value) } }),
      L('已保存', 'Saved'), () => { sel.value = was; }));
  }
  for (const btn of view.querySelectorAll('.mutes .unmute')) {
    const m = mutes[Number(btn.closest('li').dataset.k)];
    btn.addEventListener('click', () => run(btn, () => rec.act('dup_mute', { remove: m.id })));
  }
}

export const pages = [
  { key: 'todo', label: ['待处理', 'To-do'], types: [], first: true, render: todoPage },
];
