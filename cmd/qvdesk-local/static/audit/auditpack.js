// The IRS audit file package: the button of the tax package page and its dialog, which previews
// what a package for the whole year or for an examiner's request holds, then, after a fresh
// password check, saves every PDF volume and, when asked, the general ledger as CSV. No page of
// its own: loading this file sets the button hooks of extras.js.
import { S, L, T, api, send, esc, $, $$, openModal, showErr, toast, withBusy, yearStart, yearEnd } from '../core/util.js';
import { verifyExport, saveFile } from '../core/verify.js';
import { extras } from '../core/extras.js';

const bookPath = () => '/api/books/' + encodeURIComponent(S.book.info.id);

// Tax-line labels sort digit-aware, so line 9 comes before line 24a.
const byLabel = new Intl.Collator('en', { numeric: true });

// Every key of the query goes into the address, empty ones too: a volume must be asked with the
// very selection the server plans it from.
function address(path, query) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) q.append(k, v === null || v === undefined ? '' : String(v));
  return path + '?' + q.toString();
}

// The error key of a refused download, or '' when the reply has none (a lost session has locked the
// app already: `send` saw it).
async function errorKey(res) {
  let key = '';
  try {
    const data = await res.json();
    key = data && typeof data.error === 'string' ? data.error : '';
  } catch {
    key = '';
  }
  return key;
}

export function auditButton() {
  return '<button type="button" class="btn" id="auditPk">' + esc('🗂 ' + L('IRS 查账文件包（PDF）', 'IRS audit package (PDF)')) + '</button>';
}

export function bindAuditButton(year) {
  const b = $('#auditPk');
  if (!b || b.dataset.bound) return;
  b.dataset.bound = '1';
  b.addEventListener('click', async () => {
    if (b.disabled) return;
    b.disabled = true;
    b.setAttribute('aria-busy', 'true');
    try {
      await auditModal(year);
    } finally {
      b.disabled = false;
      b.removeAttribute('aria-busy');
    }
  });
}

const checkBox = (name, value, label) => '<label class="check"><input type="checkbox" name="' + name + '" value="' + esc(value) + '"><span>' +
  esc(label) + '</span></label>';

async function auditModal(year) {
  let first;
  try {
    first = await api(bookPath() + '/audit/plan', { query: { year } });
  } catch (err) {
    // Without the choices there is no dialog; a lost session shows the lock screen instead.
    if (err?.status !== 401) toast(err && err.message ? err.message : String(err), true);
    return;
  }
  const lines = Object.entries(first && typeof first.tax_lines === 'object' && first.tax_lines ? first.tax_lines : {})
    .map(([key, label]) => ({ key, label: String(label ?? '') }))
    .sort((a, b) => byLabel.compare(a.label, b.label));
  const fld = (label, input) => '<label class="fld"><span>' + esc(label) + '</span>' + input + '</label>';
  const body = openModal('<h3>' + esc('🗂 ' + L('IRS 查账文件包', 'IRS audit file package') + ' · ' + year) + '</h3>' +
    '<p class="muted small">' + esc(L('生成一份英文 PDF，封面写明是 IRS Audit File Package、年度、包里有哪些文件。内容按报税项目排：每个项目的账目明细后面标出票据编号，' +
      '票据原图放在后面；还有损益表、资产负债表、里程、折旧和总账。没有票据的支出会标出来，可以先补上。',
    'Creates an English PDF whose cover says IRS Audit File Package, the year and what is inside. It is organized by tax return line: ' +
      'each line’s transactions show their receipt numbers, with the receipt images after; plus profit and loss, balance sheet, mileage, ' +
      'depreciation and the general ledger. Expenses without receipts are marked so you can add them first.')) + '</p>' +
    '<form class="stack auditform"><fieldset class="plain stack modes">' +
    '<label class="check"><input type="radio" name="mode" value="full" checked><span>' + esc(L('完整文件包（整年）', 'Complete package (whole year)')) + '</span></label>' +
    '<label class="check"><input type="radio" name="mode" value="custom"><span>' + esc(L('按查账员的要求选择', 'Choose what the examiner asked for')) + '</span></label>' +
    '</fieldset><div class="stack custom" hidden>' +
    fld(L('资料要求单号（Form 4564 上的编号，可空）', 'Information Document Request no. (from Form 4564, optional)'),
      '<input type="text" name="request" maxlength="60" placeholder="IDR #1">') +
    '<fieldset class="box lines"><legend>' + esc(L('报税项目（不选 = 全部）', 'Tax return lines (none = all)')) + '</legend>' +
    (lines.length ? '<div class="grid2">' + lines.map((l) => checkBox('line', l.key, l.label)).join('') + '</div>' : '<p class="muted none">—</p>') +
    '</fieldset><div class="grid2">' +
    fld(L('从', 'From'), '<input type="date" name="from" min="' + esc(yearStart(year)) + '" max="' + esc(yearEnd(year)) + '">') +
    fld(L('到', 'To'), '<input type="date" name="to" min="' + esc(yearStart(year)) + '" max="' + esc(yearEnd(year)) + '">') +
    '</div>' + fld(L('商家 / 摘要包含', 'Payee / memo contains'), '<input type="text" name="payee" maxlength="60">') + '</div>' +
    fld(L('封面上的纳税人信息（可空，例如 EIN 后四位）', 'Taxpayer info for the cover (optional, e.g. last 4 of the EIN)'),
      '<input type="text" name="taxpayer" maxlength="80">') +
    checkBox('excel', '1', L('同时导出总账 Excel（CSV），查账员有时要电子账本', 'Also export the general ledger as Excel (CSV); examiners sometimes ask for electronic records')) +
    '<div class="err" hidden></div><div class="actions"><button type="submit" class="btn">' + esc(L('看看包里有什么', 'See what’s included')) + '</button></div>' +
    '</form><div class="preview" aria-live="polite"></div>');
  const form = $('form', body);
  const preview = $('.preview', body);
  const custom = $('.custom', form);
  const isCustom = () => form.elements.mode.value === 'custom';
  // A preview answered after the selection changed is dropped, so the button below it never
  // exports another selection than the one on show.
  let seq = 0;
  const reset = () => {
    seq += 1;
    preview.replaceChildren();
  };
  for (const r of $$('input[name=mode]', form)) {
    r.addEventListener('change', () => {
      custom.hidden = !isCustom();
      reset();
    });
  }

  // The query of the package; the custom fields only while custom is chosen.
  const query = () => {
    const el = form.elements;
    const q = { year, taxpayer: el.taxpayer.value };
    if (isCustom()) {
      q.request = el.request.value;
      q.from = el.from.value;
      q.to = el.to.value;
      q.payee = el.payee.value;
      q.lines = $$('input[name=line]:checked', form).map((c) => c.value).join(',');
    }
    return q;
  };

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    reset();
    const mine = seq;
    $('.err', form).hidden = true;
    const q = query();
    let p;
    try {
      p = await withBusy(form, () => api(bookPath() + '/audit/plan', { query: q }));
    } catch (err) {
      if (mine === seq) showErr(form, err);
      return;
    }
    if (mine !== seq || !body.isConnected) return;
    fillPreview(preview, q, p);
    // The keyboard goes on from the new button when the busy form dropped the focus.
    if (!form.contains(document.activeElement)) $('.export', preview)?.focus();
  });
}

// The supporting sections the package carries beside the transactions, by the plan's names.
const PARTS = {
  mileage: () => L('里程记录（含费率和扣除额）', 'mileage log (with the rate and the deduction)'),
  depreciation: () => L('折旧明细表（含第179条扣除和加速折旧）', 'depreciation schedule (with section 179 and bonus)'),
  home_office: () => L('居家办公说明（面积、方法、费率、300 平方英尺上限）', 'home office statement (area, method, rate, the 300 sq ft cap)'),
};
const UNPOSTED = {
  depreciation: (a) => L('折旧 ${0}', 'depreciation ${0}', a),
  mileage: (a) => L('标准里程 ${0}', 'standard mileage ${0}', a),
};
const list = (v) => (Array.isArray(v) ? v : []);

function fillPreview(box, q, p) {
  const groups = list(p?.groups);
  const nets = list(p?.nets);
  const unposted = list(p?.unposted).filter((u) => UNPOSTED[u?.what]);
  const unreadable = list(p?.unreadable);
  const parts = list(p?.parts).filter((k) => PARTS[k]);
  const n = (v) => Number(v) || 0;
  const why = (f) => (f?.why === 'missing' ? L('文件找不到', 'file missing') : L('文件损坏', 'file damaged'));
  const cell = (v) => esc(v === undefined || v === null ? '' : String(v));
  box.innerHTML = '<div class="card contains"><h4>' + esc(L('包里会有', 'This package will contain')) + '</h4>' +
    '<p class="counts">' + esc(L('{0} 笔账目 · {1} 张票据 / 文件 · {2} 册 PDF', '{0} transactions · {1} receipts / files · {2} PDF volume(s)',
      n(p.entries), n(p.receipts), n(p.volumes))) + '</p>' +
    (parts.length ? '<p class="small parts">' + esc(L('另附：{0}', 'Also included: {0}', parts.map((k) => PARTS[k]()).join(L('；', '; ')))) + '</p>' : '') +
    // Files that cannot be read are no receipts: named here, listed in the package as missing support.
    (unreadable.length ? '<div class="warnbox lvl-bad unreadable"><p>' + esc(L('{0} 个文件读不出来（找不到或损坏），不算票据，包里会列为缺少的凭证：',
      '{0} files cannot be read (missing or damaged); they are not counted as receipts and the package lists them as missing support:', unreadable.length)) +
      '</p><ul>' + unreadable.map((f) => '<li><span class="name">' + cell(f?.name) + '</span> · ' + esc(why(f)) +
        (f?.date ? ' · ' + cell(f.date) : '') + (f?.payee ? ' · ' + cell(f.payee) : '') + '</li>').join('') + '</ul></div>' : '') +
    (n(p.missing) ? '<div class="warnbox missing">' + esc(L('{0} 笔支出没有票据，会在包里标为「No receipt」。可以先到「待处理」补票据再导出。',
      '{0} expenses have no receipt and will be marked “No receipt”. You can add receipts under To-do first.', n(p.missing))) + '</div>' : '') +
    // Year-end postings the books lack: the return's figures include them all the same.
    (unposted.length ? '<div class="warnbox unposted">' + esc(L('年底的分录还没记：{0}。报税表上的数字已经按报税的算法算进去；到「折旧」「里程」页记账后，账上的数字才和报税表对得上。',
      'Year-end postings are not in the books yet: {0}. The figures on the return include them, worked out as the return works them; post them on the Depreciation and Mileage pages so the books tie to the return.',
      unposted.map((u) => UNPOSTED[u.what](u.amount ?? '')).join(L('、', ', ')))) + '</div>' : '') +
    // The books' total of each line, and beside it the return's figure where a limit, the return's sign or a figure the
    // return works out itself makes them differ; each return's net last.
    (groups.length ? '<table class="list groups"><thead><tr><th>' + esc(L('报税表的行', 'Tax return line')) + '</th><th class="num">' +
      esc(L('笔数', 'Transactions')) + '</th><th class="num">' + esc(L('账上合计', 'Books total')) + '</th><th class="num">' +
      esc(L('报税表上', 'On the return')) + '</th></tr></thead><tbody>' + groups.map((g) => '<tr><td class="txt">' + esc(g.label) +
      (n(g.purchases) ? '<div class="small muted purchases">' + esc(L('另有 {0} 笔资产购置（不计入合计，发票附在这一行）', 'and {0} asset purchase(s), not in the total; their invoices go with this line', n(g.purchases))) + '</div>' : '') +
      '</td><td class="num">' + esc(n(g.count)) + '</td><td class="num">' + esc('$' + (g.total ?? '')) + '</td><td class="num onreturn">' +
      (g.return !== undefined ? esc('$' + g.return) + '<div class="small muted">' + esc(list(g.limits).join('; ')) + '</div>' : '') +
      '</td></tr>').join('') + '</tbody>' +
      (nets.length ? '<tfoot>' + nets.map((t) => '<tr class="net"><td class="txt">' + cell(t?.label) + '</td><td></td><td class="num">' +
        esc('$' + (t?.books ?? '')) + '</td><td class="num onreturn">' + esc('$' + (t?.return ?? '')) + '</td></tr>').join('') + '</tfoot>' : '') +
      '</table>' : '') +
    '<p class="small muted pkgid">' + esc(L('文件包编号 {0}。导出前要验证身份；每一册的校验码（SHA-256）会记在日志里。',
      'Package ID {0}. Exporting needs a fresh identity check; each volume’s SHA-256 is recorded in the Log.', p.package ?? '')) + '</p>' +
    '<div class="actions"><button type="button" class="btn primary export">' + esc('⬇ ' + L('验证并导出', 'Verify & export')) + '</button></div></div>';
  $('.export', box).addEventListener('click', () => download(q, p));
}

// Saves every volume of the previewed package with one export ticket, then the general ledger
// when asked: the ledger export consumes the ticket, so it comes last.
async function download(q, p) {
  const year = q.year;
  let vols = Math.max(1, Number(p.volumes) || 1);
  const request = String(q.request ?? '').trim();
  const what = 'IRS audit package ' + year + (request ? ' · ' + request : '') + (vols > 1 ? ' · ' + vols + ' volumes' : '');
  // Read before the password dialog takes the place of this one.
  const excel = !!$('.auditform input[name=excel]')?.checked;
  const ticket = await verifyExport(what);
  if (!ticket) return;
  toast(L('正在生成，文件大时要等一会儿……', 'Building the package; large ones take a moment…'));
  for (let vol = 1; vol <= vols; vol++) {
    if (vol > 1) toast(L('正在生成第 {0} 册，共 {1} 册……', 'Building volume {0} of {1}…', vol, vols));
    let res = null;
    let file = null;
    try {
      res = await send(address(bookPath() + '/audit/pdf', { ...q, vol, ticket }), { credentials: 'same-origin' });
      if (res.ok) file = await res.blob();
    } catch {
      file = null;
    }
    if (!file) {
      // Volumes saved so far stay saved.
      const key = res && !res.ok ? await errorKey(res) : '';
      toast(L('导出失败', 'Export failed') + (key ? ' · ' + T(key) : ''), true);
      return;
    }
    // The server plans afresh for every volume; when the book changed since the preview, its count
    // of volumes holds, so no volume is left out.
    const m = /-of-(\d+)\.pdf/.exec(res.headers.get('Content-Disposition') || '');
    if (m && Number(m[1]) >= 1) vols = Number(m[1]);
    saveFile('IRS-Audit-Package-' + year + '-vol' + vol + '-of-' + vols + '.pdf', file);
  }
  if (excel) {
    try {
      const res = await send(address(bookPath() + '/export', {
        format: 'csv', from: q.from || yearStart(year), to: q.to || yearEnd(year), ticket,
      }), { credentials: 'same-origin' });
      if (res.ok) saveFile('General-Ledger-' + year + '.csv', await res.blob());
    } catch {
      // The volumes are saved; the ledger is an extra.
    }
  }
  // The password check has closed the package dialog already; a dialog opened while the volumes
  // were built is the user's and stays open.
  toast(L('已导出，已记录在日志里', 'Exported and logged'));
}

extras.auditButton = auditButton;
extras.bindAuditButton = bindAuditButton;
