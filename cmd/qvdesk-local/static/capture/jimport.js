// The journal import tab of the statement page: journals of other bookkeeping software, this
// app's own template and entry export, and transaction lists are previewed, their unknown account
// names mapped once (remembered as account aliases), imported as one batch and undone as a whole.
//
// File names, references, payees, memos, line texts and the problems the server finds in rows
// reach the page only through esc or textContent.
import { S, L, T, esc, toast, acctOptions, listSep } from '../core/util.js';
import { rec, uploadBlob } from '../core/crud.js';
import { saveFile } from '../core/verify.js';
import { textUpload } from './filetext.js';

const FORMATS = {
  template: ['本软件模板 / 导出', 'This app\'s template / export'],
  journal: ['Journal 分录（QuickBooks、Xero、Wave 等）', 'Journal (QuickBooks, Xero, Wave…)'],
  transactions: ['交易清单（Mint、YNAB 等）', 'Transaction list (Mint, YNAB…)'],
  export: ['本软件导出的 JSON', 'This app\'s JSON export'],
};
// The texts of an entry the book keeps shorter than the file has them.
const CUT = {
  memo: ['摘要', 'memo'],
  payee: ['收付款人', 'payee'],
  line_memo: ['分录行说明', 'line memo'],
};
const MAX_ERRORS = 30;
const XLSX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

// The import or undo is done when this runs; a failed redraw only says so.
async function again(refresh) {
  try {
    await refresh();
  } catch (err) {
    toast(errText(err), true);
  }
}

export const TEMPLATE_NAME = 'qvdesk-import-template.csv';
// Written as it stands (not through the quoting CSV writer): the header line is what the reader
// and other programs look for.
export const TEMPLATE = [
  'date,entry_no,memo,account_code,debit,credit,description,payee',
  '2025-12-31,OB-1,期初余额 Opening balances,1000,45000.00,,Checking account,',
  '2025-12-31,OB-1,期初余额 Opening balances,2500,,15000.00,Bank loan,',
  '2025-12-31,OB-1,期初余额 Opening balances,3000,,30000.00,Owner\'s equity,',
  '2026-03-05,J-101,Client invoice paid,1000,2500.00,,,Acme Design LLC',
  '2026-03-05,J-101,Client invoice paid,4000,,2500.00,,Acme Design LLC',
].join('\r\n') + '\r\n';

const formatLabel = (f) => (FORMATS[f] ? L(FORMATS[f][0], FORMATS[f][1]) : String(f ?? ''));
const errText = (err) => (err && err.message ? err.message : String(err));
// The server names a row's problem by its message key and the key's arguments as a JSON array
// ("row 12: err.journal_unbalanced [\"100.00\",\"100.01\"]").
const problem = (text) => {
  const s = String(text ?? '');
  const m = /^row (\d+): (err\.[a-z0-9_]+)(?: (\[.*\]))?$/.exec(s);
  if (m) {
    let args = [];
    try {
      args = m[3] ? JSON.parse(m[3]) : [];
    } catch {
      args = [];
    }
    return L('第 {0} 行：', 'row {0}: ', m[1]) + T(m[2], Array.isArray(args) ? args : []);
  }
  return /^err\.[a-z0-9_]+$/.test(s) ? T(s) : s;
};
// How numeric dates such as 05/01/2025 are read, and what decided it (the statement import's
// preview says the same).
export const ORDERS = {
  mdy: ['月/日/年（05/01/2025 是 5 月 1 日）', 'month first (05/01/2025 is May 1)'],
  dmy: ['日/月/年（05/01/2025 是 1 月 5 日）', 'day first (05/01/2025 is 5 January)'],
};
export const ORDER_BY = {
  file: ['文件里有日期超过 12，据此判断', 'a day above 12 in the file shows it'],
  choice: ['按你的选择', 'as you chose'],
  default: ['文件看不出来，按账本所在国家的习惯；不对请改', 'the file does not show it, so the book’s country’s usual order is used; change it if wrong'],
};
// This app's JSON export goes up as the text it is.
const journalType = (name) => (/\.xlsx$/i.test(String(name || '')) ? XLSX : /\.json$/i.test(String(name || '')) ? 'text/plain' : 'text/csv');

// Resolves once the tab and its list of batches are drawn.
export function journalTab(box, refresh) {
  // The stored upload and the name of the file it came from, and the date order the user chose for
  // it; another chosen file clears them.
  const up = { blob: '', name: '', order: '' };
  box.innerHTML = '<div class="card jimport"><h3>' + esc(L('从其他记账软件导入', 'Import from other bookkeeping software')) + '</h3>' +
    '<p>' + esc(L('可以导入：QuickBooks Online、Xero、Wave 的 Journal 报表，本软件的模板或导出的分录，以及有日期、账户、类别、金额列的交易清单（如 Mint、YNAB）。',
      'You can import: journal reports of QuickBooks Online, Xero and Wave, this app\'s template or entry export, and transaction lists with date, account, category and amount columns (such as Mint and YNAB).')) + '</p>' +
    '<p class="small">' + esc(L('QuickBooks Online：报表 → Journal → 选日期范围 → 导出为 Excel 或 CSV。',
      'QuickBooks Online: Reports → Journal → pick the dates → Export to Excel or CSV.')) + '</p>' +
    '<p><button type="button" class="linkbtn tpl">' + esc(L('下载模板', 'Download template')) + '</button></p>' +
    '<ul class="small muted"><li>' + esc(L('预览不会写入任何东西。', 'The preview writes nothing.')) + '</li><li>' +
    esc(L('文件里认不出的科目名只要对应一次，以后会记住。', 'Account names that match nothing are mapped once and remembered.')) + '</li><li>' +
    esc(L('日期、金额和摘要都和已有分录相同的会跳过。', 'Rows equal to existing entries in date, amount and memo are skipped.')) + '</li><li>' +
    esc(L('银行和信用卡对账单请用上面的「导入账目」。', 'Bank and card statements belong to “Import transactions” above.')) + '</li><li>' +
    esc(L('要用导出的文件重建账本：本软件导出的分录文件（CSV 或 JSON）都可以在这里整份读回，报表和原账本一样。',
      'To rebuild a book from a file, keep this app\'s entry export (CSV or JSON): either reads back here whole and gives the same reports.')) + '</li></ul>' +
    '<div class="row"><label class="fld"><span>' + esc(L('账目文件', 'Journal file')) + '</span><input type="file" class="jfile" accept=".csv,.txt,.xlsx,.json"></label>' +
    '<button type="button" class="btn jprev">' + esc(L('预览', 'Preview')) + '</button></div>' +
    '<p class="busy small" role="status" hidden></p><div class="jres"></div></div><div class="card jbatches"></div>';
  const input = box.querySelector('.jfile');
  const res = box.querySelector('.jres');
  const busy = box.querySelector('.busy');

  box.querySelector('.tpl').addEventListener('click', () => {
    saveFile(TEMPLATE_NAME, new Blob(['\uFEFF' + TEMPLATE], { type: 'text/csv' }));
  });
  box.querySelector('.jprev').addEventListener('click', () => run(false));
  input.addEventListener('change', () => {
    up.blob = '';
    up.name = '';
    up.order = '';
  });

  const fail = (msg) => {
    const p = document.createElement('p');
    p.className = 'notice bad';
    p.setAttribute('role', 'alert');
    p.textContent = msg;
    res.replaceChildren(p);
  };

  // `keep` names the control that asked for the new preview: it has the focus again once the
  // preview is drawn anew, so a keyboard user stays where they were.
  const run = async (commit, keep = '') => {
    const file = input.files[0] || null;
    if (!file && !up.blob) {
      fail(L('请先选择文件', 'Choose a file first'));
      return;
    }
    // Only the buttons free now are held and given back: an import of a preview that was not
    // ready stays disabled.
    const held = Array.from(box.querySelectorAll('button')).filter((b) => !b.disabled);
    for (const b of held) b.disabled = true;
    busy.textContent = commit ? L('正在导入……', 'Importing…') : L('正在读取……', 'Reading…');
    busy.hidden = false;
    let reply;
    try {
      if (file && (!up.blob || file.name !== up.name)) {
        // A journal in a Chinese encoding goes up as UTF-8, as a statement does.
        const stored = await uploadBlob(await textUpload(file, journalType(file.name), S.book?.info?.country));
        up.blob = stored.blob;
        up.name = file.name;
      }
      const body = { blob: up.blob, filename: up.name, commit };
      if (up.order) body.date_order = up.order;
      reply = await rec.act('journal_import', body);
    } catch (err) {
      fail(errText(err));
      return;
    } finally {
      busy.hidden = true;
      for (const b of held) b.disabled = false;
    }
    if (reply.imported) {
      toast(L('已导入 {0} 笔分录', 'Imported {0} entries', reply.ready ?? 0));
      await again(refresh);
      return;
    }
    // Only when the focus went down with the old preview, not when the user moved it meanwhile.
    const dropped = !document.activeElement || document.activeElement === document.body || res.contains(document.activeElement);
    showPreview(reply);
    if (keep && dropped) res.querySelector(keep)?.focus();
  };

  function showPreview(p) {
    const years = Array.isArray(p.years) && p.years.length ? p.years.join(listSep()) : '—';
    const unmatched = Array.isArray(p.unmatched) ? p.unmatched : [];
    const errors = Array.isArray(p.errors) ? p.errors : [];
    const rows = Array.isArray(p.preview) ? p.preview : [];
    // Every row already in the books and nothing else to say: the file was imported before.
    const already = !p.ok && !(Number(p.ready) > 0) && Number(p.duplicates) > 0 && !unmatched.length && !errors.length;
    const state = p.ok ? L('预览通过，可以正式导入', 'Preview OK — ready to import')
      : already ? L('已经导入过：文件里的分录账上都有了，不会再导入', 'Already imported: every entry of this file is in the books, so nothing is imported again')
        : L('有问题要处理，还没有导入', 'Issues to fix — nothing imported yet');
    let html = '<p class="' + (p.ok || already ? 'tip' : 'warnbox') + ' jstate">' + esc(state) + '</p>' +
      '<p class="jsum">' + esc(formatLabel(p.format) + ' · ' + L('找到 {0}，可导入 {1}，重复 {2}', '{0} found, {1} ready, {2} duplicates',
        p.found ?? 0, p.ready ?? 0, p.duplicates ?? 0) + ' · ' + L('年份', 'Years') + ': ' + years + ' · ' + L('合计', 'Total') + ': ' + (p.total ?? '')) + '</p>';
    // Numeric dates: the order they are read in, why, and a choice to read them the other way.
    if (ORDERS[p.date_order]) {
      html += '<div class="row jorder"><label class="fld"><span>' + esc(L('日期的顺序', 'Date order')) + '</span><select class="jdates">' +
        Object.keys(ORDERS).map((k) => '<option value="' + k + '"' + (k === p.date_order ? ' selected' : '') + '>' + esc(L(ORDERS[k][0], ORDERS[k][1])) + '</option>').join('') +
        '</select></label><span class="small muted jorderby">' + esc(ORDER_BY[p.date_order_by] ? L(ORDER_BY[p.date_order_by][0], ORDER_BY[p.date_order_by][1]) : '') + '</span></div>';
    }
    if (unmatched.length) {
      html += '<h4>' + esc(L('科目对应（文件里的科目名 → 本账本科目）', 'Account mapping (name in the file → account here)')) + '</h4>' +
        '<table class="list jmap"><tbody>' + unmatched.map((u, i) => '<tr data-i="' + i + '"><td class="txt">' + esc(u.name) +
          // The name the file gives a code, beside it.
          (u.account_name ? ' <span class="jname">' + esc(u.account_name) + '</span>' : '') +
          ' <span class="muted">(' + esc(u.lines ?? 0) + ')</span></td><td><label class="fld"><span class="sr">' + esc(L('科目', 'Account')) +
          '</span><select class="jacct">' + acctOptions() + '</select></label></td></tr>').join('') + '</tbody></table>' +
        '<div class="row"><button type="button" class="btn jsave">' + esc(L('保存对应关系并重新预览', 'Save mappings and preview again')) + '</button>' +
        '<a href="#/accounts">' + esc(L('缺少科目？去添加', 'Account missing? Add it')) + '</a></div>';
    }
    if (Number(p.cut) > 0) {
      html += '<p class="warnbox jcut">' + esc(L('{0} 笔分录的文字超过长度限制，导入时会截短（见下表）。',
        '{0} entries have text over the length limit, which the import cuts (see below).', p.cut)) + '</p>';
    }
    if (errors.length) {
      html += '<ul class="jerrs bad-text">' + errors.slice(0, MAX_ERRORS).map((e) => '<li>' + esc(problem(e)) + '</li>').join('') + '</ul>';
    }
    html += '<div class="hscroll"><table class="list jrows"><thead><tr><th>#</th><th>' + esc(L('日期', 'Date')) + '</th><th>' +
      esc(L('摘要', 'Description')) + '</th><th>' + esc(L('分录行', 'Lines')) + '</th><th></th></tr></thead><tbody>' +
      rows.map((r) => '<tr class="' + (r.duplicate ? 'muted' : '') + '"><td>' + esc(r.row) + '</td><td class="date">' + esc(r.date) + '</td><td class="txt">' +
        esc([r.ref, r.payee, r.memo].filter(Boolean).join(' · ')) + '</td><td class="txt">' +
        (Array.isArray(r.lines) ? r.lines.map((l) => esc(l)).join('<br>') : '') + '</td><td>' +
        (r.duplicate ? '<span class="badge">' + esc(L('重复，跳过', 'duplicate')) + '</span>'
          : r.error ? '<span class="badge bad">' + esc(problem(r.error)) + '</span>'
            : Array.isArray(r.cut) && r.cut.length ? '<span class="badge warn">' + esc(L('文字过长，会截短：{0}', 'Text too long, will be cut: {0}',
              r.cut.map((c) => (CUT[c] ? L(CUT[c][0], CUT[c][1]) : String(c))).join(listSep()))) + '</span>' : '') + '</td></tr>').join('') + '</tbody></table></div>' +
      '<div class="actions"><button type="button" class="btn primary jgo"' + (p.ok ? '' : ' disabled') + '>' +
      esc(L('正式导入 {0} 笔', 'Import {0} entries', p.ready ?? 0)) + '</button></div>';
    res.innerHTML = html;
    const go = res.querySelector('.jgo');
    go.addEventListener('click', () => {
      if (!window.confirm(L('正式导入？整份文件是一个批次，可以整批撤销。', 'Import now? The whole file is one batch you can undo.'))) return;
      run(true);
    });
    res.querySelector('.jdates')?.addEventListener('change', (e) => {
      up.order = e.currentTarget.value;
      run(false, '.jdates');
    });
    res.querySelector('.jsave')?.addEventListener('click', async (e) => {
      const btn = e.currentTarget;
      btn.disabled = true;
      for (const tr of res.querySelectorAll('table.jmap tr[data-i]')) {
        const account = tr.querySelector('select.jacct').value;
        if (!account) continue;
        try {
          await rec.put('acctalias', 'new', { name: unmatched[Number(tr.dataset.i)].name, account });
        } catch (err) {
          toast(errText(err), true);
          btn.disabled = false;
          return;
        }
      }
      await run(false);
    });
  }

  return drawBatches(box.querySelector('.jbatches'), refresh);
}

async function drawBatches(el, refresh) {
  const list = await rec.list('importbatch').catch(() => []);
  const batches = (Array.isArray(list) ? list : []).slice().sort((a, b) => (String(a.date) < String(b.date) ? 1 : String(a.date) > String(b.date) ? -1 : 0));
  if (!el.isConnected) return;
  el.innerHTML = '<h3>' + esc(L('导入批次', 'Import batches')) + '</h3>' + (batches.length
    ? '<table class="list jbatch"><tbody>' + batches.map((b, i) => '<tr data-i="' + i + '"><td class="date">' + esc(b.date) + '</td><td class="txt">' +
      esc(b.filename) + '</td><td>' + esc(formatLabel(b.format)) + '</td><td class="num">' + esc(L('{0} 笔', '{0} entries', b.entries ?? 0)) +
      '</td><td><button type="button" class="btn sm danger jundo">' + esc(L('整批撤销', 'Undo batch')) + '</button></td></tr>').join('') + '</tbody></table>'
    : '<p class="muted">' + esc(L('还没有导入过。', 'Nothing imported yet.')) + '</p>');
  for (const tr of el.querySelectorAll('table.jbatch tr[data-i]')) {
    const b = batches[Number(tr.dataset.i)];
    tr.querySelector('.jundo').addEventListener('click', async (e) => {
      if (!window.confirm(L('撤销这一批导入的全部账目？', 'Remove every transaction from this import batch?'))) return;
      const btn = e.currentTarget;
      btn.disabled = true;
      let r;
      try {
        r = await rec.act('journal_undo', { batch: b.id });
      } catch (err) {
        toast(errText(err), true);
        btn.disabled = false;
        return;
      }
      toast(L('已撤销 {0} 笔分录', 'Removed {0} entries', r.deleted ?? 0));
      await again(refresh);
    });
  }
}
