// The activity-log page: the book's log of changes and exports, newest first, with search and
// the CSV export.
import { S, L, esc, api, localTime, acctLabel } from '../core/util.js';
import { hashQuery, goTo } from '../core/addr.js';
import { exportRows } from '../core/verify.js';

const ACTIONS = {
  'book.created': ['建立账本', 'Books created'],
  'book.renamed': ['账本改名', 'Books renamed'],
  'account.added': ['新增科目', 'Account added'],
  'account.updated': ['修改科目', 'Account changed'],
  'account.deleted': ['删除科目', 'Account deleted'],
  'entry.posted': ['新增账目', 'Transaction added'],
  'entry.updated': ['修改账目', 'Transaction changed'],
  'entry.deleted': ['删除账目', 'Transaction deleted'],
  'year.closed': ['关账', 'Year closed'],
  'year.reopened': ['重新开账', 'Year reopened'],
  'audit:export': ['导出', 'Export'],
  'audit:upgrade_chart': ['升级科目表', 'Chart upgraded'],
  'audit:migrate_out': ['生成迁移文件', 'Migration file created'],
  'audit:migrate_in': ['从迁移文件导入', 'Imported from migration file'],
  'audit:migrate_unlinked': ['迁移时取消了关联', 'Link removed in the move'],
  'audit:audit_pack': ['导出 IRS 查账文件包', 'IRS audit package exported'],
  'audit:dup_ok': ['标为不是重复', 'Marked not a duplicate'],
  'audit:dup_mute': ['这个商家金额不再提醒', 'Stopped duplicate alerts for this payee'],
};

const KINDS = {
  receipt: ['票据', 'receipt'],
  attach: ['附件', 'attachment'],
  banktxn: ['银行交易', 'bank transaction'],
  statement: ['对账单', 'statement'],
  catrule: ['分类规则', 'rule'],
  member: ['成员', 'member'],
  invoice: ['发票', 'invoice'],
  customer: ['客户', 'customer'],
  vendor: ['供应商', 'vendor'],
  doc: ['文档', 'document'],
  folder: ['文件夹', 'folder'],
  importbatch: ['导入批次', 'import batch'],
  acctalias: ['科目对应', 'account mapping'],
  customind: ['自定义行业', 'custom industry'],
  loan: ['贷款', 'loan'],
  property: ['出租屋', 'rental'],
  scansettings: ['识别设置', 'scan settings'],
  payrcpt: ['付款收据', 'payment receipt'],
  docnum: ['已用的单据编号', 'used document numbers'],
  sheetmap: ['表格对应', 'sheet mapping'],
  dupok: ['不是重复', 'not a duplicate'],
  dupmute: ['重复提醒设置', 'duplicate alert setting'],
  todocfg: ['待处理设置', 'to-do settings'],
};

export function actionLabel(action) {
  const a = String(action || '');
  if (ACTIONS[a]) return L(ACTIONS[a][0], ACTIONS[a][1]);
  const m = /^rec\.(put|del):(.*)$/.exec(a);
  if (m) {
    const k = KINDS[m[2]];
    const zh = k ? k[0] : m[2];
    const en = k ? k[1] : m[2];
    return m[1] === 'put' ? L('保存' + zh, 'Saved ' + en) : L('删除' + zh, 'Deleted ' + en);
  }
  return a;
}

// An account change is logged as "code 中文名 English name": while the account still has those
// names it is shown in the app's language, as the chart shows it.
function detailText(it) {
  const d = String(it.detail || '');
  if (!String(it.action || '').startsWith('account.')) return d;
  const a = (S.accounts || []).find((x) => d === x.code + ' ' + x.zh + ' ' + x.en);
  return a ? acctLabel(a) : d;
}

const byText = (by) => (by === 'local' ? L('本机', 'this computer') : by || '');

export async function logPage(arg, redraw) {
  // The view of this drawing, taken before any wait (a newer drawing has a view of its own).
  const view = document.getElementById('view');
  const q = hashQuery().get('q') || '';
  const r = await api('/api/books/' + encodeURIComponent(S.book.info.id) + '/log', { query: { q, limit: 1000 } });
  const items = Array.isArray(r?.items) ? r.items : [];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('日志', 'Log')) + '</h2><span class="muted total"></span><span class="spacer"></span>' +
    '<button type="button" class="btn export">' + esc(L('导出', 'Export')) + '</button></div>' +
    '<div class="card"><form class="row logsearch no-print"><label class="fld"><span>' + esc(L('搜索', 'Search')) + '</span>' +
    '<input type="text" name="q"></label><button type="submit" class="btn">' + esc(L('搜索', 'Search')) + '</button></form>' +
    (items.length
      ? '<table class="list log"><thead><tr><th>' + esc(L('时间', 'Time')) + '</th><th>' + esc(L('操作', 'Action')) + '</th><th>' +
        esc(L('内容', 'Details')) + '</th><th>' + esc(L('之前', 'Before')) + '</th><th>' + esc(L('操作者', 'By')) + '</th></tr></thead><tbody>' +
        items.map((it) => '<tr class="' + (String(it.action).startsWith('audit:') ? 'audit' : '') + '" data-action="' + esc(it.action) + '">' +
          '<td class="nowrap">' + esc(localTime(it.at)) + '</td><td>' + esc(actionLabel(it.action)) + '</td><td class="txt">' + esc(detailText(it)) +
          '</td><td class="muted txt">' + esc(it.before || '') + '</td><td>' + esc(byText(it.by)) + '</td></tr>').join('') + '</tbody></table>'
      : '<p class="muted">' + esc(L('没有记录', 'Nothing found')) + '</p>') + '</div>';
  view.querySelector('.total').textContent = L('共 {0} 条', '{0} items in all', r?.total ?? 0);
  const form = view.querySelector('form.logsearch');
  form.elements.q.value = q;
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    goTo('#/log?q=' + encodeURIComponent(form.elements.q.value.trim()), redraw);
  });
  view.querySelector('.export').addEventListener('click', () => {
    const rows = [['Time', 'Action', 'Details', 'Before', 'By'], ...items.map((it) => {
      const d = new Date(it.at);
      return [Number.isNaN(d.getTime()) ? String(it.at || '') : d.toISOString(), actionLabel(it.action), it.detail || '', it.before || '', byText(it.by)];
    })];
    exportRows('log-' + S.book.info.name + '.csv', rows);
  });
}

export const PAGES = { log: logPage };
