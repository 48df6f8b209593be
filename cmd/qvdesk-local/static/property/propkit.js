// Small helpers the property pages share: the page year and its select, warning boxes, KPI tiles,
// record choices for selects, amounts and dates for CSV files, and the heading bar of a page.
import { S, L, pk, esc, toast } from '../core/util.js';
import { rec } from '../core/crud.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';

// The year of the address, else the current calendar year.
export function pageYear() {
  const y = Number(hashQuery().get('year'));
  if (Number.isInteger(y) && y >= 1901 && y <= 2199) return y;
  return new Date().getFullYear();
}

// The years offered: this year and the three before it, newest first.
export function yearChoices() {
  const cur = new Date().getFullYear();
  return [cur, cur - 1, cur - 2, cur - 3];
}

// The year select "yr". An address year outside the four offered is still the page's year; then no
// option shows as chosen (bindYear clears the browser's default choice of the first one).
export function yearSelect(y) {
  return '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span>' +
    '<select id="yr" name="year" data-nosearch>' +
    yearChoices().map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + v + '</option>').join('') +
    '</select></label>';
}

// Choosing a year moves the address to the page key with that year, which draws the page again.
export function bindYear(view, key, y, redraw) {
  const sel = view.querySelector('#yr');
  if (!sel) return;
  sel.selectedIndex = yearChoices().indexOf(y);
  sel.addEventListener('change', () => goTo(hashFor(key, { year: sel.value }), redraw));
}

// Each warning of a result in its own box, in the current language.
export function warnBoxes(list) {
  return (Array.isArray(list) ? list : []).map((w) => '<div class="warnbox">' + esc(pk(w)) + '</div>').join('');
}

// A tile: a label over a value; cls "good" or "bad" colours the value.
export function kpi(label, value, cls) {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><div class="kpi-v' + (cls ? ' ' + cls : '') +
    '">' + esc(value) + '</div></div>';
}

// Select choices of records: [id, name, name] each; a record without a name shows its id.
export function recChoices(list) {
  return (Array.isArray(list) ? list : []).map((r) => [r.id, r.name || r.id, r.name || r.id]);
}

// The rental properties of the open book; nonprofit books keep none (the kind is not theirs).
export function propertyList() {
  if (S.book?.info?.type === 'nonprofit') return Promise.resolve([]);
  return listOrNone(rec.list('property'));
}

// A list call whose failure counts as none.
export async function listOrNone(promise) {
  try {
    const v = await promise;
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// Dollars with two decimals, as CSV files carry them.
export const dec2 = (d) => (Math.round((Number(d) || 0) * 100) / 100).toFixed(2);

// "YYYY-MM-DD" as MM/DD/YYYY for CSV files; other text stays as it is.
export function usDate(d) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(d ?? ''));
  return m ? m[2] + '/' + m[3] + '/' + m[1] : String(d ?? '');
}

// The message of a failure, for a notice.
export const errText = (err) => (err && err.message ? err.message : String(err));

// The heading bar of a page: its title, then the controls given as markup.
export function toolbar(title, controls) {
  return '<div class="toolbar"><h2>' + esc(title) + '</h2><span class="spacer"></span>' + (controls || '') + '</div>';
}

// A table of rows of cells already escaped; the head cells are texts, "num" marks right-aligned ones.
export function tableHtml(cls, heads, bodyRows) {
  return '<table class="list ' + cls + '"><thead><tr>' + heads.map((h) => {
    const [text, num] = Array.isArray(h) ? h : [h, false];
    return '<th' + (num ? ' class="num"' : '') + '>' + esc(text) + '</th>';
  }).join('') + '</tr></thead><tbody>' + bodyRows + '</tbody></table>';
}

// A year-end posting that no longer books what its page now works out: the heading, what each
// gives, and the button (".replace") that puts the current figure in its place.
export function staleBox(title, text) {
  return '<div class="warnbox stale"><b>' + esc(title) + '</b><br>' + esc(text) +
    ' <button type="button" class="btn sm replace">' + esc(L('用现在的数字替换入账', 'Replace the posted entry')) + '</button></div>';
}

// Runs one action of the page from its button: the button off and the page busy meanwhile, then
// `done` said and the page drawn again; a refusal is said and the button given back.
export async function actOnPage(view, btn, name, body, done, redraw) {
  btn.disabled = true;
  view.classList.add('busy');
  try {
    await rec.act(name, body);
    toast(done);
    await redraw();
  } catch (err) {
    toast(errText(err), true);
    btn.disabled = false;
  } finally {
    view.classList.remove('busy');
  }
}
