// The receipt page file: photos and files of receipts are prepared in the browser (HEIC turned into
// JPEG, large photos shrunk, QR codes read), stored with a receipt record and read by the receipt
// module; the user checks the fields, posts or links the receipt, and sees how well the year's
// expenses are covered. Also `scanOne`, the receipt reader of the transaction dialog.
//
// Vendors, memos, recognised text, model replies, file names and every server text reach the page
// only through esc or textContent: a receipt is outside input.
import { L, T, esc, $, toast, openModal, closeModal, showErr, acctById, acctLabel, money, twoLines, vendorText, locale } from '../core/util.js';
import { rec, fieldHtml, readForm, crudSection, uploadBlob, blobUrl } from '../core/crud.js';
import { extras } from '../core/extras.js';
import { entryHref } from '../books/book.js';
import { drawInStretches } from '../core/lazylist.js';
import { isHeic, fromHeic, shrink } from './photo.js';
import { pdfHtml, showPdf } from './pdfview.js';

const GEMINI = 'https://gemini.google.com/app';

export const ENGINES = {
  local: ['本机 OCR', 'Local OCR'],
  ai: ['AI 识别', 'AI'],
  auto: ['本机优先，认不出再用 AI', 'Local first, AI if unsure'],
  both: ['两种都用，交叉核对', 'Both, cross-checked'],
};
const SOURCES = { rule: ['规则', 'rule'], history: ['历史', 'history'], ai: ['AI 建议', 'AI'], qr: ['二维码', 'QR'] };
const DOC_TYPES = {
  receipt: ['收据（已付款）', 'Receipt (paid)'],
  bill: ['账单（待付款）', 'Bill (to pay)'],
  invoice: ['开给客户的发票', 'Invoice we issued'],
};
const STATES = { new: ['待识别', 'New'], review: ['待核对', 'To review'], posted: ['已入账', 'Posted'] };
const TABS = [['open', '待处理', 'To do'], ['posted', '已入账', 'Posted'], ['all', '全部', 'All'], ['check', '票据核对', 'Receipt check']];

// Kept while the client runs.
const state = { tab: 'open', year: '' };

const pair = (p, raw) => (p ? L(p[0], p[1]) : String(raw ?? ''));
const isGif = (f) => /^image\/gif/i.test(String(f.type || ''));
const isZero = (t) => !Number(t);
const amount = (t) => money(Math.round((Number(t) || 0) * 100));
// A picture the browser shows: an image other than HEIC and HEIF.
export const showable = (mime) => /^image\//i.test(String(mime || '')) && !/heic|heif/i.test(String(mime || ''));
const errText = (err) => (err && err.message ? err.message : String(err));

// Why the language model gave a receipt no reading, and when: kept on the receipt by the server.
const failureText = (r) => {
  if (!r?.failure) return '';
  const at = r.failed_at ? new Date(r.failed_at) : null;
  const when = at && !Number.isNaN(at.getTime()) ? at.toLocaleString(locale(), { dateStyle: 'medium', timeStyle: 'short' }) : '';
  return T(r.failure) + (when ? ' · ' + when : '');
};

// A Taiwan e-invoice (two capital letters, eight digits of the number, seven of the date) or a
// mainland China VAT invoice ("01," and two digits and a comma).
const QR_VALUE = /^(?:[A-Z]{2}\d{15}|01,\d{2},)/;
export const pickQR = (values) => (values || []).map(String).find((v) => QR_VALUE.test(v)) || '';

async function sha256(file) {
  try {
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
    return Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return '';
  }
}

const qrAble = (file) => /^image\//i.test(file.type || '') && !isHeic(file) && !isGif(file);

async function detectQR(file) {
  if (!qrAble(file) || typeof window.BarcodeDetector !== 'function') return null;
  try {
    const bmp = await createImageBitmap(file);
    const found = await new window.BarcodeDetector({ formats: ['qr_code'] }).detect(bmp);
    bmp.close?.();
    return pickQR((found || []).map((c) => c.rawValue));
  } catch {
    return '';
  }
}

// Stores and reads one chosen file; the receipt's id, or '' when nothing was stored (the reason
// shows as a notice naming the file).
async function uploadOne(file, info) {
  const name = file.name || '';
  let id = '';
  let qr = '';
  try {
    const sha = await sha256(file);
    const src = isHeic(file) ? await fromHeic(file) : file;
    const [ready, seen] = await Promise.all([shrink(src), detectQR(src)]);
    const up = await uploadBlob(ready);
    // Without a barcode detector the server looks for codes in the stored picture.
    if (seen === null && qrAble(ready)) {
      try {
        qr = pickQR((await rec.calc('scan_qr_codes', { blob: up.blob }))?.codes);
      } catch {
        qr = '';
      }
    } else {
      qr = seen || '';
    }
    const saved = await rec.put('receipt', 'new', { blob: up.blob, mime: up.mime, size: up.size, filename: ready.name, sha });
    id = saved?.id || '';
  } catch (err) {
    toast(name + ': ' + errText(err), true);
    return '';
  }
  // A PDF is read from its own text where this computer has a PDF reader.
  const pdf = /pdf/i.test(String(file.type || '')) || /\.pdf$/i.test(name);
  if (id && (qr || info?.ocr || info?.has_key || (pdf && info?.pdf))) {
    try {
      // A model that failed is named; what else read the file (if anything) is kept all the same.
      const read = await rec.act('scan_extract', qr ? { id, qr } : { id });
      if (read?.failure) toast(name + ': ' + failureText(read), true);
    } catch (err) {
      toast(name + ': ' + errText(err), true);
    }
  }
  return id;
}

// The transaction dialog's receipt reader: the stored receipt record, or null.
export async function scanOne(file) {
  let info = null;
  try {
    info = await rec.calc('scan_info');
  } catch {
    info = null;
  }
  const id = await uploadOne(file, info);
  if (!id) return null;
  return (await rec.calc('scan_get', { id }))?.receipt || null;
}

// ---- the page ---------------------------------------------------------------------------------

function statusHtml(info) {
  const ocr = info?.ocr
    ? L('本机 OCR 可用', 'Local OCR ready') + (info.langs ? ' (' + [].concat(info.langs).join(', ') + ')' : '')
    : L('这台电脑没有本机文字识别（Windows 上可以安装 tesseract，或者用 AI）', 'No local text recognition on this computer (on Windows, install tesseract, or use AI)');
  const ai = info?.has_key
    ? 'AI: ' + (info.provider === 'anthropic' ? 'Anthropic Claude' : info.provider === 'gemini' ? 'Google Gemini' : String(info.provider || ''))
    : L('AI 未设置（可以用 Gemini 网页版复制粘贴）', 'AI not set up (you can paste from the Gemini website)');
  const eng = L('默认识别方式：', 'Default method: ') + pair(ENGINES[info?.engine], info?.engine);
  // What this computer does with a PDF: its own text, else a model, else the user types the figures.
  const pdf = info?.pdf ? L('PDF 读取它自带的文字', 'PDFs read from their own text')
    : info?.has_key ? '' : L('PDF 票据请保存后手动填写金额', 'PDF receipts: save them and type the figures');
  return '<p class="small muted scanstat">' + [ocr, ai, pdf, eng].filter(Boolean).map(esc).join(' · ') + '</p>';
}

function yearOptions(withAll) {
  const cur = new Date().getFullYear();
  const years = [cur, cur - 1, cur - 2, cur - 3];
  if (!withAll && !state.year) state.year = String(cur);
  return (withAll ? '<option value="">' + esc(L('所有年度', 'All years')) + '</option>' : '') +
    years.map((y) => '<option value="' + y + '"' + (String(y) === state.year ? ' selected' : '') + '>' + y + '</option>').join('');
}

const receiptName = (r) => vendorText(r?.vendor) || r?.filename || '';

// A receipt whose date was not read is matched by amount over the weeks before its upload: its row
// asks for the date, and "Link all" leaves it to be opened and checked.
const undated = (r) => !r?.date;
const DATE_NOT_READ = () => L('没读出日期，请核对', 'date not read — please check');

function linkableCard(list) {
  if (!list.length) return '';
  const dated = list.filter((p) => !undated(p.receipt)).length;
  return '<div class="card warnbox linkable"><p>' + esc(L('这些票据按金额和日期和已有的分录对得上，应该关联，而不是再入账一次。',
    'These receipts match existing transactions by amount and date; link them instead of posting them again.')) + '</p><ul class="plain">' +
    list.map((p, i) => '<li data-i="' + i + '">' + esc(receiptName(p.receipt) + ' ' + (p.receipt?.date || '') + ' ' + amount(p.receipt?.total)) +
      (undated(p.receipt) ? ' <span class="badge warn nodate">' + esc(DATE_NOT_READ()) + '</span>' : '') +
      ' ↔ ' + esc((p.entry?.date || '') + ' ' + (p.entry?.payee || p.entry?.memo || '')) +
      (Number(p.others) ? ' <span class="muted small">' + esc(L('（另有 {0} 笔候选）', '({0} other candidates)', p.others)) + '</span>' : '') +
      ' <button type="button" class="btn sm lnk">' + esc(L('是，关联', 'Yes, link')) + '</button>' +
      ' <button type="button" class="btn sm opn">' + esc(L('打开票据', 'Open')) + '</button></li>').join('') + '</ul>' +
    (dated > 1 ? '<button type="button" class="btn lnkall">' + esc(L('全部关联', 'Link all')) + '</button>' : '') + '</div>';
}

async function linkPairs(pairs, redraw) {
  let n = 0;
  for (const p of pairs) {
    try {
      await rec.act('scan_link', { id: p.receipt.id, entry: p.entry.id });
      n++;
    } catch (err) {
      toast(receiptName(p.receipt) + ': ' + errText(err), true);
    }
  }
  toast(L('已关联 {0} 张', 'Linked {0}', n));
  await redraw();
}

async function scanPage(_arg, redraw) {
  const view = $('#view');
  // The receipts of the tab are asked for with the rest, not after it.
  const receipts = state.tab === 'check' ? null : listOf(state.tab);
  receipts?.catch(() => {});
  const [info, linkable] = await Promise.all([
    rec.calc('scan_info').catch(() => ({})),
    rec.calc('scan_linkable').then((l) => (Array.isArray(l) ? l : [])).catch(() => []),
  ]);
  const check = state.tab === 'check';
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('扫描票据', 'Scan receipts')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn primary cam">' + esc(L('拍照', 'Take photo')) + '</button>' +
    '<button type="button" class="btn pick">' + esc(L('选择文件', 'Choose files')) + '</button>' +
    '<button type="button" class="btn rules">' + esc(L('分类规则', 'Rules')) + '</button>' +
    '<button type="button" class="btn sets">' + esc(L('识别设置', 'Settings')) + '</button>' +
    '<input type="file" class="fcam" accept="image/*" capture="environment" hidden>' +
    '<input type="file" class="ffiles" multiple accept="image/*,.heic,.heif,application/pdf,.pdf" hidden></div>' +
    statusHtml(info) + '<p class="busy small" hidden></p>' + linkableCard(linkable) +
    '<div class="tabs scantabs" role="tablist">' + TABS.map((t) => '<button type="button" role="tab" data-tab="' + t[0] + '"' +
      (t[0] === state.tab ? ' class="on" aria-selected="true"' : ' aria-selected="false"') + '>' + esc(L(t[1], t[2])) + '</button>').join('') +
    '</div><label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select class="scanyear" data-nosearch>' +
    yearOptions(!check) + '</select></label><div class="scanbody"></div>';

  const busy = view.querySelector('.busy');
  const chosen = async (input) => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (!files.length) return;
    busy.textContent = L('正在上传和识别……', 'Uploading and reading…');
    busy.hidden = false;
    const ids = [];
    try {
      for (const f of files) {
        const id = await uploadOne(f, info);
        if (id) ids.push(id);
      }
    } finally {
      busy.hidden = true;
    }
    await redraw();
    if (ids.length === 1) await openReceipt(ids[0], info, redraw);
  };
  const cam = view.querySelector('.fcam');
  const pick = view.querySelector('.ffiles');
  view.querySelector('.cam').addEventListener('click', () => cam.click());
  view.querySelector('.pick').addEventListener('click', () => pick.click());
  cam.addEventListener('change', () => chosen(cam));
  pick.addEventListener('change', () => chosen(pick));
  view.querySelector('.rules').addEventListener('click', () => rulesDialog());
  view.querySelector('.sets').addEventListener('click', () => settingsDialog(info, redraw));
  for (const b of view.querySelectorAll('.scantabs button')) {
    b.addEventListener('click', () => {
      state.tab = b.dataset.tab;
      redraw();
    });
  }
  view.querySelector('.scanyear').addEventListener('change', (e) => {
    state.year = e.target.value;
    drawTab(view, info, redraw);
  });
  const card = view.querySelector('.linkable');
  if (card) {
    for (const li of card.querySelectorAll('li')) {
      const p = linkable[Number(li.dataset.i)];
      li.querySelector('.lnk').addEventListener('click', () => linkPairs([p], redraw));
      li.querySelector('.opn').addEventListener('click', () => openReceipt(p.receipt.id, info, redraw));
    }
    card.querySelector('.lnkall')?.addEventListener('click', () => {
      const dated = linkable.filter((p) => !undated(p.receipt));
      if (window.confirm(L('把这 {0} 张票据全部关联？', 'Link all {0} receipts?', dated.length))) linkPairs(dated, redraw);
    });
  }
  await drawTab(view, info, redraw, receipts);
}

function listOf(tab) {
  return rec.calc('scan_list', { year: state.year, status: tab === 'all' ? '' : tab });
}

// The tab's receipts come from `receipts` when the page asked for them already.
async function drawTab(view, info, redraw, receipts = null) {
  const body = view.querySelector('.scanbody');
  if (state.tab === 'check') {
    await drawCheck(body);
    return;
  }
  let list = await (receipts || listOf(state.tab));
  if (!Array.isArray(list)) list = [];
  if (!list.length) {
    body.innerHTML = '<p class="muted empty">' + esc(state.tab === 'open'
      ? L('还没有待处理的票据。点“拍照”或“选择文件”添加。', 'No receipts to do. Use "Take photo" or "Choose files" to add some.')
      : L('没有票据', 'No receipts')) + '</p>';
    return;
  }
  body.innerHTML = '<table class="list receipts"><thead><tr><th></th><th>' + esc(L('日期', 'Date')) + '</th><th>' +
    esc(L('商家', 'Vendor')) + '</th><th>' + esc(L('类别', 'Category')) + '</th><th class="num">' + esc(L('金额', 'Total')) +
    '</th><th>' + esc(L('状态', 'State')) + '</th></tr></thead><tbody></tbody></table>';
  const tbody = body.querySelector('tbody');
  // One listener for every row, those drawn later included; Enter and Space reach it as a click.
  tbody.addEventListener('click', (ev) => {
    const tr = ev.target.closest('tr.click');
    if (tr) openReceipt(list[Number(tr.dataset.i)].id, info, redraw);
  });
  // Drawn a stretch at a time as the end of the list comes into view.
  drawInStretches(tbody.parentNode, list.length, (from, to) => {
    tbody.insertAdjacentHTML('beforeend', list.slice(from, to).map((r, k) => receiptRowHtml(r, from + k)).join(''));
  });
}

function receiptRowHtml(r, i) {
  return '<tr class="click" tabindex="0" data-i="' + i + '"><td>' +
    (showable(r.mime) ? '<img class="thumb" alt="" loading="lazy" src="' + esc(blobUrl(r.blob, r.mime)) + '">' : '<span class="badge">PDF</span>') +
    '</td><td>' + (r.date || r.status === 'posted' || r.status === 'new' ? esc(r.date || '—')
      : '<span class="badge warn nodate">' + esc(L('日期？', 'Date?')) + '</span>') + '</td><td class="txt">' + esc(receiptName(r)) +
    (r.doc_type && r.doc_type !== 'receipt' ? ' <span class="badge">' + esc(pair(DOC_TYPES[r.doc_type], r.doc_type)) + '</span>' : '') +
    '</td><td class="txt">' + (r.account ? esc(acctLabel(acctById(r.account)) || r.account) +
      (r.source ? ' <span class="badge">' + esc(pair(SOURCES[r.source], r.source)) + '</span>' : '') : '—') +
    '</td><td class="num total">' + esc(isZero(r.total) ? '—' : amount(r.total)) + '</td><td><span class="badge' +
    (r.status === 'posted' ? ' good' : '') + '">' + esc(pair(STATES[r.status], r.status)) + '</span></td></tr>';
}

async function drawCheck(body) {
  const year = state.year || String(new Date().getFullYear());
  const c = await rec.calc('scan_reconcile', { year });
  const total = Number(c?.total) || 0;
  const covered = Number(c?.covered) || 0;
  const pct = total === 0 ? 100 : Math.round((covered / total) * 100);
  const missing = Array.isArray(c?.missing) ? c.missing : [];
  const mism = Array.isArray(c?.mismatched) ? c.mismatched : [];
  const pending = Number.isFinite(c?.pending_count) ? c.pending_count
    : Array.isArray(c?.pending) ? c.pending.length : Number(c?.pending) || 0;
  // The server lists the first rows of a long list and counts them all.
  const firstOf = (shown, count) => (Number.isFinite(count) && count > shown
    ? '<p class="muted firstof">' + esc(L('只列出前 {0} 笔，共 {1} 笔。', 'The first {0} of {1}.', shown, count)) + '</p>' : '');
  body.innerHTML = '<div class="card rcheck"><h3 class="cover">' + esc(L('{0} 年票据覆盖率：{1}%', '{0} receipt coverage: {1}%', year, pct)) + '</h3>' +
    '<p>' + esc(L('{0} 笔 {1} 以上用现金、银行或信用卡付的支出，其中 {2} 笔有票据。美国国税局要求 $75 以上的差旅、餐饮和礼品支出有书面凭证。折旧等非现金分录不算在内。',
      '{0} expenses of {1} or more paid by cash, bank or card; {2} have a receipt. The IRS requires documentary evidence for travel, meals and gift expenses of $75 or more. Non-cash entries such as depreciation are excluded.',
      total, amount(c?.threshold), covered)) + '</p>' +
    (missing.length
      ? '<h4>' + esc(L('缺票据的支出', 'Expenses without a receipt')) + '</h4><table class="list missing"><tbody>' +
        missing.map((m) => '<tr><td>' + esc(m.date) + '</td><td class="txt">' + esc(m.payee || m.memo || '') + '</td><td class="num">' +
          esc(amount(m.amount)) + '</td><td><a href="' + esc(entryHref(m.id, m.date)) + '">' + esc(L('打开分录添加附件', 'Open to attach')) + '</a></td></tr>').join('') +
        '</tbody></table>' + firstOf(missing.length, c?.missing_count)
      : '<p class="allok">✓ ' + esc(L('都有票据', 'All covered')) + '</p>') +
    (mism.length
      ? '<h4>' + esc(L('金额对不上', 'Amounts differ')) + '</h4><table class="list mism"><thead><tr><th>' + esc(L('日期', 'Date')) + '</th><th>' +
        esc(L('商家', 'Vendor')) + '</th><th class="num">' + esc(L('票据金额', 'Receipt')) + '</th><th class="num">' + esc(L('分录金额', 'Entry')) +
        '</th></tr></thead><tbody>' + mism.map((m) => '<tr><td>' + esc(m.date) + '</td><td class="txt">' + esc(vendorText(m.vendor)) + '</td><td class="num">' +
          esc(amount(m.receipt_total)) + '</td><td class="num">' + esc(amount(m.entry_amount)) + '</td></tr>').join('') + '</tbody></table>' +
        firstOf(mism.length, c?.mismatched_count)
      : '') +
    (pending ? '<p class="pending">' + esc(L('还有 {0} 张票据没处理，见“待处理”。', '{0} receipts are still to do; see "To do".', pending)) + '</p>' : '') +
    '</div>';
}

// ---- the receipt dialog -----------------------------------------------------------------------

function acctTypes(types) {
  return (a) => types.includes(a.type);
}

function receiptFields(r) {
  const inv = r.doc_type === 'invoice';
  const payLabel = inv ? ['收款记到', 'Received into'] : r.doc_type === 'bill' ? ['应付 / 付款账户', 'Payable / paid from'] : ['付款账户', 'Paid from'];
  return [
    { k: 'vendor', label: ['商家', 'Vendor'], max: 120 },
    { k: 'date', type: 'date', label: ['日期', 'Date'] },
    // An invoice in another currency: the total asked for is the book's money.
    r.currency
      ? { k: 'total', type: 'money', label: ['总额（含税，折合本账本货币）', "Total incl. tax, in the book's currency"] }
      : { k: 'total', type: 'money', label: ['总额（含税）', 'Total incl. tax'] },
    { k: 'tax', type: 'money', label: ['其中税额', 'Tax included'] },
    { k: 'invoice_no', label: ['发票号', 'Invoice number'], max: 40 },
    { k: 'doc_type', type: 'select', label: ['类型', 'Type'], options: Object.entries(DOC_TYPES).map(([k, v]) => [k, v[0], v[1]]) },
    {
      k: 'account', type: 'account', label: inv ? ['收入类别', 'Income category'] : ['支出类别', 'Expense category'],
      filter: acctTypes(inv ? ['income'] : ['expense', 'asset']),
      help: r.source ? SOURCES[r.source] || r.source : undefined,
    },
    { k: 'pay_account', type: 'account', label: payLabel, filter: acctTypes(['asset', 'liability']) },
    { k: 'credit', type: 'check', label: ['退款 / 红字发票（反向入账）', 'Refund or credit note (booked the other way)'], wide: true },
    { k: 'memo', label: ['备注', 'Memo'], max: 300, wide: true },
  ];
}

function note(cls, text) {
  const d = document.createElement('div');
  d.className = cls;
  d.textContent = text;
  return d;
}

async function openReceipt(id, info, redraw) {
  const g = await rec.calc('scan_get', { id });
  const r = g?.receipt || {};
  const posted = r.status === 'posted';
  const fields = receiptFields(r);
  const url = blobUrl(r.blob, r.mime);
  const matches = Array.isArray(g?.matches) ? g.matches : [];
  const similar = Array.isArray(g?.similar) ? g.similar : [];
  const pic = showable(r.mime)
    ? '<a href="' + esc(url) + '" target="_blank" rel="noopener"><img class="rcptimg" alt=""></a>'
    : /pdf/i.test(String(r.mime || '')) ? pdfHtml('rcptpdf') : '';
  const body = openModal('<h3 class="mtitle"></h3><div class="rcpt"><div class="rcptleft">' + pic +
    '<p class="small muted rcptfile"></p></div><div class="rcptright"><div class="notes"></div>' +
    '<form class="grid2 rform"><fieldset class="wide grid2 plain"' + (posted ? ' disabled' : '') + '>' +
    fields.map((f) => fieldHtml(f, f.k === 'total' || f.k === 'tax' ? (isZero(r[f.k]) ? '' : r[f.k]) : f.k === 'vendor' ? vendorText(r.vendor) : r[f.k])).join('') + '</fieldset>' +
    '<div class="err wide" hidden></div>' +
    (posted
      ? '<div class="actions wide"><span class="badge good">' + esc(L('已入账', 'Posted')) + '</span> <a class="viewentry" href="' +
        esc(entryHref(r.entry, r.date || r.uploaded)) + '">' + esc(L('查看分录', 'View transaction')) + '</a>' +
        '<button type="button" class="btn unlink">' + esc(L('取消关联', 'Unlink')) + '</button></div>'
      : '<label class="check wide"><input type="checkbox" name="remember"' + (r.source === 'rule' ? '' : ' checked') + '> <span>' +
        esc(L('记住：以后这个商家自动用这个类别', 'Remember this category for this vendor')) + '</span></label>' +
        '<div class="actions wide"><button type="button" class="btn danger del">' + esc(L('删除', 'Delete')) + '</button>' +
        '<button type="button" class="btn save">' + esc(L('只保存', 'Save only')) + '</button>' +
        // A receipt that matches a recorded entry is linked to it, not posted a second time.
        '<button type="submit" class="btn post' + (matches.length ? '' : ' primary') + '">' + esc(L('入账', 'Post')) + '</button>' +
        (matches.length
          ? '<button type="button" class="btn primary mlink linkbest" data-entry="' + esc(matches[0].id) + '">' +
            esc(L('关联', 'Link')) + '</button>'
          : '') + '</div>') +
    '</form>' + (posted ? '' : readAgainHtml(info) + linkHtml(matches, !r.date)) +
    (r.ocr_text ? '<details class="ocrtext"><summary>' + esc(L('识别出来的文字', 'Recognized text')) + '</summary><pre></pre></details>' : '') +
    '</div></div>');
  body.querySelector('.mtitle').textContent = receiptName(r) || L('票据', 'Receipt');
  const img = body.querySelector('.rcptimg');
  if (img) img.src = url;
  showPdf(body, url);
  body.querySelector('.rcptfile').textContent = [r.filename, r.uploaded, r.engine ? pair(ENGINES[r.engine], r.engine) : ''].filter(Boolean).join(' · ');
  const pre = body.querySelector('.ocrtext pre');
  if (pre) pre.textContent = r.ocr_text;
  const notes = body.querySelector('.notes');
  if (similar.length) {
    notes.append(note('warnbox similar', L('可能重复：{0} 的日期和金额相同。请删除多余的一张。', 'Possible duplicate: {0} has the same date and amount. Delete one copy.',
      similar.map((s) => receiptName(s) || s.id).join(', '))));
  }
  if (!posted && !r.date && r.status !== 'new') {
    notes.append(note('warnbox nodate', L('没读出日期：请对照票据填写日期。下面列出的是上传前 60 天内金额相同的分录，最近的在前。',
      'The date was not read: type it from the receipt. The transactions below have the same amount and are from the 60 days before the upload, newest first.')));
  }
  if (!posted && matches.length) {
    notes.append(note('warnbox lvl-info', L('有 {0} 笔分录金额相同，可以关联，不用再入账。', '{0} transactions have the same amount and can be linked instead of posted.', matches.length)));
  }
  if (r.currency) {
    notes.append(note('warnbox currency', L('这张发票的金额是 {0} {1}，不是本账本的货币。请在“总额”栏填写折合本账本货币的金额，再入账。',
      'This invoice is in {0} ({1}), not the book\'s currency. Enter the total in the book\'s currency before posting.', r.currency, r.foreign_total)));
  }
  if (r.check) notes.append(note('warnbox check', twoLines(r.check)));
  if (r.failure) notes.append(note('warnbox lvl-bad rfailure', failureText(r)));
  if (r.error) notes.append(note('warnbox lvl-bad rerror', r.error));

  const form = body.querySelector('form.rform');
  const reopen = () => openReceipt(id, info, redraw);
  const save = () => rec.put('receipt', id, readForm(form, fields, r));
  const guard = async (fn) => {
    const btns = Array.from(body.querySelectorAll('button'));
    for (const b of btns) b.disabled = true;
    try {
      await fn();
    } catch (err) {
      showErr(form, err);
    } finally {
      for (const b of btns) b.disabled = false;
    }
  };
  if (posted) {
    body.querySelector('.unlink').addEventListener('click', () => guard(async () => {
      await rec.act('scan_unlink', { id });
      await redraw();
      await reopen();
    }));
    return body;
  }
  form.elements.doc_type.addEventListener('change', () => guard(async () => {
    await save();
    await reopen();
  }));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (matches.length && !window.confirm(L('这张票据看起来已经记过账（有 {0} 笔金额相同的分录），还要再入账一次吗？',
      'This looks already recorded ({0} transactions of the same amount): post anyway?', matches.length))) return;
    guard(async () => {
      await save();
      await rec.act('scan_post', { id, remember: form.elements.remember.checked });
      closeModal();
      toast(L('已入账', 'Posted'));
      await redraw();
    });
  });
  body.querySelector('.save').addEventListener('click', () => guard(async () => {
    await save();
    closeModal();
    toast(L('已保存', 'Saved'));
    await redraw();
  }));
  body.querySelector('.del').addEventListener('click', () => {
    if (!window.confirm(L('删除这张票据？记录一般要在报税后保留 3 年（资产、坏账等更久），国税局审计时需要。',
      'Delete this receipt? Records are generally kept 3 years after filing (longer for assets, bad debts and some other items) and are needed in an IRS audit.'))) return;
    guard(async () => {
      await rec.del('receipt', id);
      closeModal();
      toast(L('已删除', 'Deleted'));
      await redraw();
    });
  });
  bindReadAgain(body, id, info, reopen);
  for (const b of body.querySelectorAll('.mlink')) {
    b.addEventListener('click', () => guard(async () => {
      const res = await rec.act('scan_link', { id, entry: b.dataset.entry });
      closeModal();
      if (res?.warning) toast(String(res.warning), true);
      else toast(L('已关联', 'Linked'));
      await redraw();
    }));
  }
  return body;
}

function readAgainHtml(info) {
  return '<div class="card readagain"><div class="row"><label class="fld"><span>' + esc(L('识别方式', 'Method')) + '</span><select class="reng" data-nosearch>' +
    Object.entries(ENGINES).map(([k, v]) => '<option value="' + k + '"' + (k === info?.engine ? ' selected' : '') + '>' + esc(L(v[0], v[1])) + '</option>').join('') +
    '</select></label><button type="button" class="btn rread">' + esc(L('识别', 'Read')) + '</button></div>' +
    '<details class="gemini"><summary>' + esc(L('用 Gemini 网页版（免费）', 'Use the Gemini website (free)')) + '</summary><ol class="small">' +
    '<li>' + esc(L('复制下面的提示；', 'Copy the prompt below;')) + '</li>' +
    '<li>' + esc(L('打开 Gemini 网页版，粘贴提示，并附上这张票据；', 'open the Gemini website, paste the prompt and attach this receipt;')) +
    ' <a href="' + GEMINI + '" target="_blank" rel="noopener noreferrer">Gemini</a></li>' +
    '<li>' + esc(L('把它回复的 JSON 粘贴到下面。', 'paste its JSON reply below.')) + '</li></ol>' +
    '<textarea class="aiprompt" rows="4" readonly></textarea><button type="button" class="btn sm aicopy">' + esc(L('复制提示', 'Copy prompt')) + '</button>' +
    '<textarea class="aireply" rows="4" placeholder="{ … }"></textarea><button type="button" class="btn aiuse">' + esc(L('使用这个结果', 'Use this reply')) + '</button>' +
    '</details></div>';
}

function bindReadAgain(body, id, info, reopen) {
  const card = body.querySelector('.readagain');
  const btn = card.querySelector('.rread');
  const prompt = card.querySelector('.aiprompt');
  prompt.value = String(info?.prompt || '');
  btn.addEventListener('click', async () => {
    const was = btn.textContent;
    btn.textContent = L('识别中……', 'Reading…');
    btn.disabled = true;
    try {
      const read = await rec.act('scan_extract', { id, engine: card.querySelector('.reng').value });
      if (read?.failure) toast(failureText(read), true);
      await reopen();
    } catch (err) {
      btn.textContent = was;
      btn.disabled = false;
      toast(errText(err), true);
    }
  });
  card.querySelector('.aicopy').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(prompt.value);
      toast(L('已复制', 'Copied'));
    } catch {
      prompt.focus();
      prompt.select();
    }
  });
  card.querySelector('.aiuse').addEventListener('click', async () => {
    const use = card.querySelector('.aiuse');
    use.disabled = true;
    try {
      await rec.act('scan_extract', { id, ai_text: card.querySelector('.aireply').value });
      await reopen();
    } catch (err) {
      use.disabled = false;
      toast(errText(err), true);
    }
  });
}

function linkHtml(matches, noDate) {
  if (!matches.length) {
    return '<p class="muted small nomatch">' + esc(noDate
      ? L('没有找到上传前 60 天内金额相同的分录。', 'No transaction with the same amount in the 60 days before the upload.')
      : L('没有找到金额相同、前后 7 天内的分录。', 'No transaction with the same amount within 7 days.')) + '</p>';
  }
  return '<div class="card matches"><h4>' + esc(L('关联到已有分录', 'Link to a recorded transaction')) + '</h4><ul class="plain">' +
    matches.map((m) => '<li>' + esc((m.date || '') + ' ' + (m.payee || m.memo || '') + ' ' + amount(m.amount) + ' · ' +
      L('相差 {0} 天', '{0} days apart', Number(m.days_apart) || 0)) + ' <button type="button" class="btn sm mlink" data-entry="' +
      esc(m.id) + '">' + esc(L('关联', 'Link')) + '</button></li>').join('') + '</ul></div>';
}

// ---- settings and rules -----------------------------------------------------------------------

function settingsDialog(info, redraw) {
  const has = !!info?.has_key;
  const body = openModal('<h3>' + esc(L('识别设置', 'Reading settings')) + '</h3><form class="grid2 ssets">' +
    '<label class="fld"><span>' + esc(L('默认识别方式', 'Default method')) + '</span><select name="engine">' +
    Object.entries(ENGINES).map(([k, v]) => '<option value="' + k + '"' + (k === info?.engine ? ' selected' : '') + '>' + esc(L(v[0], v[1])) + '</option>').join('') +
    '</select></label><label class="fld"><span>' + esc(L('服务', 'Provider')) + '</span><select name="provider">' +
    [['', L('不用 API', 'No API')], ['gemini', 'Google Gemini'], ['anthropic', 'Anthropic Claude']].map(([k, t]) =>
      '<option value="' + k + '"' + (k === (info?.provider || '') ? ' selected' : '') + '>' + esc(t) + '</option>').join('') +
    '</select></label><label class="fld"><span>' + esc(L('模型（可选）', 'Model (optional)')) + '</span><input type="text" name="model" placeholder="gemini-flash-latest"></label>' +
    '<label class="fld"><span>' + esc(L('API 密钥', 'API key')) + '</span><input type="password" name="key" autocomplete="off"></label>' +
    (has ? '<label class="check wide"><input type="checkbox" name="clear_key"> <span>' + esc(L('删除已保存的密钥', 'Remove the saved key')) + '</span></label>' : '') +
    '<p class="small muted wide aisends">' + esc(L('密钥加密保存在账本里，只发给所选的服务。用 AI 识别时，每次请求发出去的是：这一张票据的文件（照片或 PDF）、识别提示，以及本账本所有收入和支出科目的编号和名称（按你起的名字，让 AI 从中选类别）；用 AI 读 PDF 对账单时，发出去的是那份 PDF 和提示。用本机识别或二维码时，什么都不会离开这台电脑。报税文件不会发给 AI。',
      'The key is stored encrypted in the book and goes only to the chosen service. With AI, each request sends this one receipt’s file (photo or PDF), the reading prompt, and the code and names of every income and expense account of this book (as you named them, so that the AI picks a category); a PDF statement read by AI sends that PDF and the prompt. With local recognition or QR codes nothing leaves this computer. Tax forms are never sent to the AI.')) + '</p>' +
    '<div class="err wide" hidden></div><div class="actions wide"><button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  const form = body.querySelector('form');
  form.elements.model.value = String(info?.model || '');
  // The box is never filled: its hint names only the shortened key the server sends.
  if (has) form.elements.key.placeholder = String(info?.key || '…') + ' ' + L('（留空 = 不改）', '(blank = keep)');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const el = form.elements;
    try {
      await rec.put('scansettings', 'main', {
        engine: el.engine.value, provider: el.provider.value, model: el.model.value.trim(), key: el.key.value.trim(),
        clear_key: !!el.clear_key?.checked,
      });
      el.key.value = '';
      closeModal();
      toast(L('已保存', 'Saved'));
      await redraw();
    } catch (err) {
      showErr(form, err);
    }
  });
}

function rulesDialog() {
  const body = openModal('<h3>' + esc(L('分类规则', 'Category rules')) + '</h3><p class="small muted">' +
    esc(L('商家名（或识别出的文字）包含关键词时用这条规则。多个关键词用逗号分开，“全部”要求每个都出现。数字小的优先。入账时勾“记住”会自动加一条规则。',
      'A rule applies when the vendor name (or the recognised text) contains its keywords. Separate several keywords with commas; "All" needs every one. Lower priority numbers win. "Remember" when posting adds a rule.')) +
    '</p><div class="rulelist"></div>');
  const fields = [
    { k: 'keyword', label: ['关键词', 'Keywords'], req: true },
    { k: 'mode', type: 'select', label: ['匹配', 'Match'], options: [['any', '任意一个', 'Any'], ['all', '全部', 'All']] },
    { k: 'account', type: 'account', label: ['类别', 'Category'], req: true },
    { k: 'pay_account', type: 'account', label: ['付款账户（可选）', 'Paid from (optional)'], filter: acctTypes(['asset', 'liability']) },
    { k: 'priority', type: 'number', label: ['优先级', 'Priority'], def: 100 },
  ];
  const box = body.querySelector('.rulelist');
  const opts = {
    kind: 'catrule', title: ['分类规则', 'Category rules'], fields, empty: ['还没有规则', 'No rules yet'],
    columns: [
      { k: 'keyword', label: ['关键词', 'Keywords'] },
      { label: ['类别', 'Category'], v: (r) => acctLabel(acctById(r.account)) || r.account },
      { k: 'priority', label: ['优先级', 'Priority'] },
      { k: 'hits', label: ['命中', 'Hits'] },
    ],
    sort: (a, b) => (Number(a.priority) - Number(b.priority)) || (Number(b.hits) - Number(a.hits)),
    // The record dialog replaces this one; the rules come back once it has closed.
    after: () => { setTimeout(rulesDialog, 0); },
  };
  crudSection(box, opts).catch((err) => toast(errText(err), true));
}

extras.scanOne = scanOne;

export const pages = [
  { key: 'scan', label: ['扫描票据', 'Scan receipts'], types: [], first: true, render: scanPage },
];
