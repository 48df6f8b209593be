// The documents page file: important papers kept in folders (a starter set made on first use),
// uploaded into the current folder, edited, moved and deleted, with warnings of papers that expire
// soon. Also `attachBox`, the attachments card of the transaction dialog.
//
// Folder, document and file names are the user's own text: they reach the page only through esc
// or textContent.
import { S, L, esc, $, toast, openModal, closeModal, showErr, locale } from '../core/util.js';
import { rec, uploadBlob, blobUrl } from '../core/crud.js';
import { extras } from '../core/extras.js';
import { pdfHtml, showPdf } from './pdfview.js';

// Kept while the client runs: the folder on show ('' = the top level).
const state = { folder: '' };

const MIB = 1048576;
const DAY = 86400000;
const WARN_DAYS = 60;

// Sizes above one MiB in MB with one decimal, others in KB rounded up.
export function fmtSize(bytes) {
  const n = Number(bytes) || 0;
  return n > MIB ? (n / MIB).toFixed(1) + ' MB' : Math.ceil(n / 1024) + ' KB';
}

// A type the browser previews as a picture: an image other than HEIC and HEIF.
const isImage = (mime) => /^image\//i.test(String(mime || '')) && !/heic|heif/i.test(String(mime || ''));
const isPdf = (mime) => String(mime || '').toLowerCase() === 'application/pdf';
const errText = (err) => (err && err.message ? err.message : String(err));
const catName = (cats, key) => {
  const c = cats.find((x) => x.key === key);
  return c ? L(c.zh || c.en, c.en || c.zh) : String(key || '');
};
const catOptions = (cats, sel) => cats.map((c) => '<option value="' + esc(c.key) + '"' + (c.key === sel ? ' selected' : '') + '>' +
  esc(L(c.zh || c.en, c.en || c.zh)) + '</option>').join('');
const byName = (a, b) => String(a.name).localeCompare(String(b.name), locale());
// A file's name without its last extension; a name that is only an extension stays whole.
const titleOf = (name) => String(name).replace(/\.[^.]*$/, '') || String(name);

// The folder choice list: the top level, then the tree with one ideographic space of indent per
// level; `skip` and everything below it are left out.
function folderOptions(folders, selected, skip) {
  let out = '<option value="">' + esc(L('（最上层）', '(top level)')) + '</option>';
  const walk = (parent, depth) => {
    if (depth > 50) return;
    for (const f of folders.filter((x) => (x.parent || '') === parent).sort(byName)) {
      if (skip && f.id === skip) continue;
      out += '<option value="' + esc(f.id) + '"' + (f.id === selected ? ' selected' : '') + '>' + '\u3000'.repeat(depth) + esc(f.name) + '</option>';
      walk(f.id, depth + 1);
    }
  };
  walk('', 0);
  return out;
}

// The ancestors of a folder from the top, the folder itself last.
function pathTo(folders, id) {
  const out = [];
  let f = folders.find((x) => x.id === id);
  while (f && out.length < 50 && !out.includes(f)) {
    out.unshift(f);
    f = folders.find((x) => x.id === f.parent);
  }
  return out;
}

function expiryLimit() {
  return new Date(Date.now() + WARN_DAYS * DAY).toISOString().slice(0, 10);
}

async function docsPage(_arg, redraw) {
  const view = $('#view');
  let [cats, docs, folders] = await Promise.all([rec.calc('doc_categories'), rec.list('doc'), rec.list('folder')]);
  cats = Array.isArray(cats) ? cats : [];
  docs = Array.isArray(docs) ? docs : [];
  folders = Array.isArray(folders) ? folders : [];
  if (!folders.length && !docs.length) {
    await rec.act('docs_init', { lang: S.lang });
    folders = await rec.list('folder');
    if (!Array.isArray(folders)) folders = [];
  }
  if (state.folder && !folders.some((f) => f.id === state.folder)) state.folder = '';
  const cur = folders.find((f) => f.id === state.folder) || null;
  let receipts = 0;
  if (!cur) {
    try {
      const l = await rec.calc('scan_list');
      receipts = Array.isArray(l) ? l.length : 0;
    } catch {
      receipts = 0;
    }
  }
  const personal = S.book?.info?.type === 'personal';
  const limit = expiryLimit();
  const expiring = docs.filter((d) => d.expires && d.expires <= limit);
  const subs = folders.filter((f) => (f.parent || '') === state.folder).sort(byName);
  const here = docs.filter((d) => (d.folder || '') === state.folder)
    .sort((a, b) => (Number(b.year) || 0) - (Number(a.year) || 0) || String(a.title).localeCompare(String(b.title), locale()));
  const count = (id) => docs.filter((d) => d.folder === id).length + folders.filter((f) => f.parent === id).length;
  const sign = (d) => (isImage(d.mime) ? '🖼' : isPdf(d.mime) ? '📄' : '📎');

  view.innerHTML = '<div class="toolbar"><h2>' + esc(personal ? L('个人文档', 'Personal documents') : L('公司文档', 'Company documents')) +
    '</h2><span class="spacer"></span><button type="button" class="btn newf">' + esc(L('新建文件夹', 'New folder')) + '</button>' +
    '<button type="button" class="btn primary up">' + esc(L('上传到这里', 'Upload here')) + '</button>' +
    '<input type="file" class="dfiles" multiple hidden></div><p class="busy small" hidden></p>' +
    '<p class="small muted">' + esc(L('文件在这台电脑上加密保存；图片和 PDF 可以直接预览。', 'Files are encrypted on this computer; images and PDF documents can be previewed.') + ' ' +
      (personal
        ? L('值得保存：身份证件、房产文件、保险、遗嘱与信托、以前年度的税表。', 'Worth keeping: ID, property papers, insurance, will and trust, prior tax returns.')
        : L('值得保存：公司成立文件、EIN 信、运营协议、执照、合同。', 'Worth keeping: formation papers, EIN letter, operating agreement, licenses, contracts.'))) + '</p>' +
    expiring.map((d) => '<div class="warnbox expiry">' + esc(L('“{0}”将于 {1} 到期', '"{0}" expires on {1}', d.title, d.expires)) + '</div>').join('') +
    '<nav class="crumbs small"><a href="#" data-f="">' + esc(L('全部文档', 'All documents')) + '</a>' +
    pathTo(folders, state.folder).map((f) => '› <a href="#" data-f="' + esc(f.id) + '">' + esc(f.name) + '</a>').join('') + '</nav>' +
    '<div class="toolbar"><h3 class="fname">' + esc(cur ? cur.name : L('全部文档', 'All documents')) + '</h3>' +
    (cur ? '<button type="button" class="btn sm editf">' + esc(L('改名 / 移动 / 删除', 'Rename / move / delete')) + '</button>' : '') + '</div>' +
    '<table class="list docs"><tbody>' +
    (!cur ? '<tr class="click rcpts" tabindex="0"><td>🧾</td><td class="txt"><b>' + esc(L('票据', 'Receipts')) + '</b></td><td>' + receipts +
      '</td><td class="muted small">' + esc(L('在「扫描票据」里管理', 'managed in Scan receipts')) + '</td></tr>' : '') +
    subs.map((f) => '<tr class="click sub" tabindex="0" data-f="' + esc(f.id) + '"><td>📁</td><td class="txt">' + esc(f.name) + '</td><td>' +
      count(f.id) + '</td><td></td></tr>').join('') +
    here.map((d, i) => '<tr class="click doc" tabindex="0" data-i="' + i + '"><td>' + sign(d) + '</td><td class="txt">' + esc(d.title) +
      (Number(d.year) ? ' <span class="badge">' + esc(d.year) + '</span>' : '') + '<div class="muted small">' + esc(catName(cats, d.category)) +
      '</div></td><td class="small">' + esc(d.filename) + ' · ' + esc(fmtSize(d.size)) + '</td><td class="small">' +
      (d.expires ? esc(L('到期', 'Expires') + ' ' + d.expires) : '') + '</td></tr>').join('') +
    '</tbody></table>' + (cur && !subs.length && !here.length ? '<p class="muted empty">' + esc(L('这个文件夹是空的。', 'This folder is empty.')) + '</p>' : '');

  const go = (id) => {
    state.folder = id;
    redraw();
  };
  for (const a of view.querySelectorAll('.crumbs a')) {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      go(a.dataset.f);
    });
  }
  view.querySelector('.rcpts')?.addEventListener('click', () => { location.hash = '#/scan'; });
  for (const tr of view.querySelectorAll('tr.sub')) tr.addEventListener('click', () => go(tr.dataset.f));
  for (const tr of view.querySelectorAll('tr.doc')) tr.addEventListener('click', () => docDialog(here[Number(tr.dataset.i)], cats, folders, redraw));
  view.querySelector('.newf').addEventListener('click', () => folderDialog(null, cats, folders, cur, redraw));
  view.querySelector('.editf')?.addEventListener('click', () => folderDialog(cur, cats, folders, cur, redraw, count(cur.id)));
  const input = view.querySelector('.dfiles');
  const upBtn = view.querySelector('.up');
  const busy = view.querySelector('.busy');
  upBtn.addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (!files.length) return;
    // Large files take a while: the line names the one on its way.
    upBtn.disabled = true;
    busy.hidden = false;
    for (const [i, f] of files.entries()) {
      busy.textContent = L('正在上传……', 'Uploading…') + ' ' + (files.length > 1 ? (i + 1) + '/' + files.length + ' ' : '') + f.name;
      try {
        const up = await uploadBlob(f);
        await rec.put('doc', 'new', {
          title: titleOf(f.name), category: cur?.cat || 'other', blob: up.blob, mime: up.mime, size: up.size,
          filename: f.name, folder: state.folder,
        });
      } catch (err) {
        toast(f.name + ': ' + errText(err), true);
      }
    }
    busy.hidden = true;
    upBtn.disabled = false;
    toast(L('已上传，点开可以改名称和分类', 'Uploaded — open a file to set its name and category'));
    await redraw();
  });
}

// inside: how many documents and folders the folder holds (a folder that holds any cannot go).
function folderDialog(f, cats, folders, cur, redraw, inside = 0) {
  const parent = f ? f.parent || '' : state.folder;
  const cat = f?.cat || cur?.cat || 'other';
  const body = openModal('<h3 class="mtitle"></h3><form class="grid2 fform">' +
    '<label class="fld"><span>' + esc(L('名称', 'Name')) + '</span><input type="text" name="name" required maxlength="120"></label>' +
    '<label class="fld"><span>' + esc(L('放在', 'Inside')) + '</span><select name="parent" data-nosearch>' + folderOptions(folders, parent, f?.id) + '</select></label>' +
    '<label class="fld"><span>' + esc(L('文件默认分类', 'Default category')) + '</span><select name="cat" data-nosearch>' + catOptions(cats, cat) + '</select></label>' +
    '<div class="err wide" hidden></div><div class="actions wide">' +
    (f ? '<button type="button" class="btn danger del">' + esc(L('删除', 'Delete')) + '</button>' : '') +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  body.querySelector('.mtitle').textContent = f ? f.name : L('新建文件夹', 'New folder');
  const form = body.querySelector('form');
  form.elements.name.value = f?.name || '';
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const el = form.elements;
    try {
      await rec.put('folder', f ? f.id : 'new', { name: el.name.value.trim(), parent: el.parent.value, cat: el.cat.value });
      closeModal();
      await redraw();
    } catch (err) {
      showErr(form, err);
    }
  });
  form.querySelector('.del')?.addEventListener('click', async () => {
    if (inside > 0) {
      showErr(form, new Error(L('文件夹里还有 {0} 个文件或文件夹：请先把它们移走或删除，再删除这个文件夹。',
        'The folder still holds {0} documents or folders: move or delete them first, then delete the folder.', inside)));
      return;
    }
    if (!window.confirm(L('删除这个文件夹？', 'Delete this folder?'))) return;
    try {
      await rec.del('folder', f.id);
      state.folder = f.parent || '';
      closeModal();
      await redraw();
    } catch (err) {
      showErr(form, err);
    }
  });
}

function docDialog(d, cats, folders, redraw) {
  const url = blobUrl(d.blob, d.mime);
  const preview = isImage(d.mime) ? '<img class="docimg" alt="">' : isPdf(d.mime) ? pdfHtml('docpdf') : '';
  const body = openModal('<h3 class="mtitle"></h3>' + preview + '<p><a class="dlink" target="_blank" rel="noopener"></a></p>' +
    '<form class="grid2 dform"><label class="fld"><span>' + esc(L('名称', 'Title')) + '</span><input type="text" name="title" required maxlength="200"></label>' +
    '<label class="fld"><span>' + esc(L('文件夹', 'Folder')) + '</span><select name="folder" data-nosearch>' + folderOptions(folders, d.folder || '', '') + '</select></label>' +
    '<label class="fld"><span>' + esc(L('分类', 'Category')) + '</span><select name="category" data-nosearch>' + catOptions(cats, d.category) + '</select></label>' +
    '<label class="fld"><span>' + esc(L('年度（可选）', 'Year (optional)')) + '</span><input type="text" inputmode="numeric" name="year"></label>' +
    '<label class="fld"><span>' + esc(L('到期日（可选）', 'Expires (optional)')) + '</span><input type="date" name="expires"></label>' +
    '<label class="fld wide"><span>' + esc(L('备注', 'Note')) + '</span><textarea name="note" rows="3"></textarea></label>' +
    '<div class="err wide" hidden></div><div class="actions wide"><button type="button" class="btn danger del">' + esc(L('删除', 'Delete')) + '</button>' +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  body.querySelector('.mtitle').textContent = d.title || '';
  const img = body.querySelector('.docimg');
  if (img) img.src = url;
  showPdf(body, url);
  const link = body.querySelector('.dlink');
  link.href = url;
  link.textContent = L('打开 / 下载', 'Open / download') + ' ' + (d.filename || '');
  const form = body.querySelector('form');
  const el = form.elements;
  el.title.value = d.title || '';
  el.year.value = Number(d.year) ? String(d.year) : '';
  el.expires.value = d.expires || '';
  el.note.value = d.note || '';
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const y = Number(el.year.value.trim());
    try {
      await rec.put('doc', d.id, {
        ...d, title: el.title.value.trim(), folder: el.folder.value, category: el.category.value,
        year: el.year.value.trim() !== '' && Number.isInteger(y) ? y : 0, expires: el.expires.value, note: el.note.value,
      });
      closeModal();
      toast(L('已保存', 'Saved'));
      await redraw();
    } catch (err) {
      showErr(form, err);
    }
  });
  form.querySelector('.del').addEventListener('click', async () => {
    if (!window.confirm(L('确定删除？', 'Delete?'))) return;
    try {
      await rec.del('doc', d.id);
      closeModal();
      toast(L('已删除', 'Deleted'));
      await redraw();
    } catch (err) {
      showErr(form, err);
    }
  });
}

// The attachments card of an entry; without an entry id (a transaction not yet saved) it only
// says that files can be added once saved.
export async function attachBox(container, entryId, readOnly = false) {
  if (!container) return;
  let list = [];
  if (entryId) {
    try {
      const all = await rec.list('attach');
      list = (Array.isArray(all) ? all : []).filter((a) => a.entry === entryId);
    } catch (err) {
      toast(errText(err), true);
    }
  }
  container.innerHTML = '<div class="card attachbox"><h4>📎 ' + esc(L('票据 / 附件', 'Receipts / attachments')) +
    (entryId ? '' : ' <span class="muted small">' + esc(L('（保存分录后可以添加）', '(save the transaction first)')) + '</span>') + '</h4>' +
    '<div class="thumbs">' + list.map((a) => '<a href="' + esc(blobUrl(a.blob, a.mime)) + '" target="_blank" rel="noopener" title="' + esc(a.filename) + '">' +
      (isImage(a.mime) ? '<img alt="" src="' + esc(blobUrl(a.blob, a.mime)) + '">' : '<span class="badge">PDF</span>') + '</a>').join('') + '</div>' +
    (entryId && !readOnly
      ? '<button type="button" class="btn sm attadd">＋ ' + esc(L('添加', 'Add')) + '</button><input type="file" class="attfiles" multiple accept="image/*,.heic,.heif,application/pdf,.pdf" hidden>'
      : '') + '</div>';
  const input = container.querySelector('.attfiles');
  if (!input) return;
  const add = container.querySelector('.attadd');
  add.addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (!files.length) return;
    add.disabled = true;
    add.textContent = L('正在上传……', 'Uploading…');
    for (const f of files) {
      try {
        const up = await uploadBlob(f);
        await rec.put('attach', 'new', { entry: entryId, blob: up.blob, mime: up.mime, size: up.size, filename: f.name });
      } catch (err) {
        toast(f.name + ': ' + errText(err), true);
      }
    }
    try {
      await attachBox(container, entryId, readOnly);
    } catch (err) {
      // The files are stored; only the redraw failed, so the button must work again.
      toast(errText(err), true);
      add.disabled = false;
      add.textContent = '＋ ' + L('添加', 'Add');
    }
  });
}

extras.attachBox = attachBox;

export const pages = [
  { key: 'documents', label: ['文档', 'Documents'], types: [], after: 'taxdata', render: docsPage },
];
