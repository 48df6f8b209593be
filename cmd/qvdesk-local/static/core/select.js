// Turns every long drop-down list on the page into a type-to-search box. The list itself stays in
// the page (hidden) and keeps its value, options and listeners, so form code never knows.
import { S, L } from './util.js';

export const MIN = 12;

// Numbers the lists of the page, for the ids of their rows.
let lists = 0;

// Option lists shared by many lists of one page (a category on each row of a long table): a list
// naming one in data-list holds only its chosen option, and stays as it is, until the page opens
// it with openList: then the shared options are put in and it becomes a search box that takes the
// focus. The options are made once, when the first of those lists opens.
const shared = new Map();
const holds = new WeakMap();

export function shareList(name, make) {
  shared.set(name, { make, html: null });
}

function takeShared(sel) {
  const s = shared.get(sel.dataset.list);
  if (!s || holds.get(sel) === s) return;
  if (s.html === null) s.html = s.make();
  const cur = VALUE.get.call(sel);
  sel.innerHTML = s.html;
  VALUE.set.call(sel, cur);
  holds.set(sel, s);
}

const VALUE = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value');
const INDEX = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'selectedIndex');

// The accessible name of a list: its label's own words, without the option texts inside it. The
// enclosing label is taken directly: Chromium finds a control's `labels` by walking the whole
// document, so reading them for each of a long table's lists took time growing with the square
// of the rows. Only a list with an id can have a label elsewhere.
function labelText(sel) {
  const around = sel.closest('label');
  const l = around && around.control === sel ? around : sel.id ? sel.labels?.[0] : null;
  if (!l) return '';
  const copy = l.cloneNode(true);
  for (const x of copy.querySelectorAll('select, .ss')) x.remove();
  return copy.textContent.trim();
}

export function enhance(sel) {
  if (sel.dataset.ssDone || sel.multiple || 'nosearch' in sel.dataset || !sel.isConnected) return;
  if (sel.dataset.list ? !holds.has(sel) : sel.querySelectorAll('option').length < MIN) return;
  sel.dataset.ssDone = '1';

  const wrap = document.createElement('div');
  wrap.className = 'ss';
  const input = document.createElement('input');
  input.type = 'text';
  input.setAttribute('role', 'combobox');
  input.setAttribute('aria-expanded', 'false');
  input.setAttribute('aria-autocomplete', 'list');
  input.autocomplete = 'off';
  input.spellcheck = false;
  // Both languages side by side would be cut in a narrow box: that setting says it shortly.
  input.placeholder = S.lang === 'bi' ? L('搜索', 'Search') : L('输入搜索或点选', 'Type to search or pick');
  const label = sel.getAttribute('aria-label') || labelText(sel);
  if (label) input.setAttribute('aria-label', label);
  const panel = document.createElement('div');
  panel.className = 'ss-list';
  panel.setAttribute('role', 'listbox');
  // The list is tied to its box and its rows have ids, so a screen reader hears the row the arrows
  // have reached while the focus stays in the box.
  panel.id = 'ss-' + (++lists);
  input.setAttribute('aria-controls', panel.id);
  if (label) panel.setAttribute('aria-label', label);
  // Out of the Tab order: Chromium lets Tab stop on a scrolling box whose rows take no focus, and
  // the list closes a moment after the box is left, so the focus would drop out of the form.
  panel.tabIndex = -1;
  panel.hidden = true;
  sel.replaceWith(wrap);
  wrap.append(input, panel, sel);
  sel.hidden = true;
  // The hidden list must not block the browser's own check: its requirement moves to the input,
  // also when page code marks it required later.
  const takeRequired = () => {
    if (!sel.required) return;
    sel.required = false;
    sel.dataset.req = '1';
    input.required = true;
  };
  takeRequired();

  let rows = [];
  let hi = -1;

  const chosen = () => {
    const o = sel.options[INDEX.get.call(sel)];
    return o && o.value !== '' ? o.text : '';
  };
  // A required list without a choice words the browser's own check in the app's language (the
  // browser would say "Please fill out this field." in its own).
  const syncValidity = () => {
    const missing = input.required && !!sel.dataset.req && (VALUE.get.call(sel) === '' || input.value.trim() === '');
    input.setCustomValidity(missing ? L('请选择', 'Please choose') : '');
  };
  const show = () => {
    if (document.activeElement !== input) input.value = chosen();
    input.disabled = sel.disabled;
    syncValidity();
  };

  // Page code that assigns the value directly must see the text follow.
  Object.defineProperty(sel, 'value', {
    configurable: true,
    get() { return VALUE.get.call(this); },
    set(v) { VALUE.set.call(this, v); show(); },
  });
  Object.defineProperty(sel, 'selectedIndex', {
    configurable: true,
    get() { return INDEX.get.call(this); },
    set(v) { INDEX.set.call(this, v); show(); },
  });
  sel.addEventListener('change', show);
  new MutationObserver(() => { takeRequired(); show(); })
    .observe(sel, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'required'] });
  // A field hidden by its form gives up the requirement of its input.
  new MutationObserver(syncValidity).observe(input, { attributes: true, attributeFilter: ['required'] });

  const close = () => {
    panel.hidden = true;
    input.setAttribute('aria-expanded', 'false');
    hi = -1;
    input.removeAttribute('aria-activedescendant');
  };
  const mark = () => {
    rows.forEach((r, i) => {
      r.el.classList.toggle('on', i === hi);
      r.el.setAttribute('aria-selected', i === hi ? 'true' : 'false');
    });
    if (hi >= 0 && rows[hi]) input.setAttribute('aria-activedescendant', rows[hi].el.id);
    else input.removeAttribute('aria-activedescendant');
  };

  const fill = (query) => {
    takeShared(sel);
    const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
    panel.replaceChildren();
    rows = [];
    hi = -1;
    input.removeAttribute('aria-activedescendant');
    const cur = VALUE.get.call(sel);
    const add = (opt, group) => {
      if (opt.value === '') return;
      const hay = (opt.text + ' ' + (opt.dataset.s || '') + ' ' + (group ? group.label : '')).toLowerCase();
      if (!words.every((w) => hay.includes(w))) return;
      if (group && !group.shown) {
        const g = document.createElement('div');
        g.className = 'grp';
        g.setAttribute('role', 'presentation');
        g.textContent = group.label;
        panel.append(g);
        group.shown = true;
      }
      const el = document.createElement('div');
      el.className = 'opt' + (opt.value === cur ? ' sel' : '');
      el.setAttribute('role', 'option');
      el.id = panel.id + '-' + rows.length;
      el.setAttribute('aria-selected', 'false');
      el.textContent = opt.text;
      el.addEventListener('mousedown', (e) => { e.preventDefault(); choose(opt); });
      panel.append(el);
      rows.push({ el, opt });
    };
    for (const child of sel.children) {
      if (child.tagName === 'OPTGROUP') {
        const group = { label: child.label, shown: false };
        for (const o of child.querySelectorAll('option')) add(o, group);
      } else if (child.tagName === 'OPTION') {
        add(child, null);
      }
    }
    if (!rows.length) {
      const none = document.createElement('div');
      none.className = 'none muted';
      none.setAttribute('role', 'presentation');
      none.textContent = L('没有匹配', 'No match');
      panel.append(none);
    }
    panel.hidden = false;
    input.setAttribute('aria-expanded', 'true');
  };

  const choose = (opt) => {
    VALUE.set.call(sel, opt.value);
    sel.dispatchEvent(new Event('change', { bubbles: true }));
    sel.dispatchEvent(new Event('input', { bubbles: true }));
    input.value = opt.text;
    syncValidity();
    close();
  };

  let leaving = null;
  // A dialog that puts the focus here as it opens must not pop the list open over itself: such a
  // focus only selects the text; a press or typing opens the list.
  input.addEventListener('focus', () => {
    clearTimeout(leaving);
    input.select();
    if (input.dataset.quietFocus) delete input.dataset.quietFocus;
    else fill('');
  });
  input.addEventListener('mousedown', () => {
    if (document.activeElement === input && panel.hidden) fill('');
  });
  input.addEventListener('input', () => {
    syncValidity();
    if (input.value === '' && !sel.dataset.req && VALUE.get.call(sel) !== '') {
      VALUE.set.call(sel, '');
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    }
    fill(input.value);
  });
  input.addEventListener('keydown', (e) => {
    const open = !panel.hidden;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!open) fill(input.value);
      if (!rows.length) return;
      if (e.key === 'ArrowDown') hi = Math.min(hi + 1, rows.length - 1);
      else hi = Math.max(hi - 1, 0);
      mark();
      rows[hi].el.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter' && open) {
      e.preventDefault();
      const r = rows[hi >= 0 ? hi : 0];
      if (r) choose(r.opt);
    } else if (e.key === 'Escape' && open) {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Tab' && open && input.value.trim() !== '' && rows.length === 1) {
      choose(rows[0].opt);
    }
  });
  // Closed a moment after leaving, so a press on a row still lands; coming back cancels it.
  input.addEventListener('blur', () => {
    clearTimeout(leaving);
    leaving = setTimeout(() => {
      if (document.activeElement === input) return;
      close();
      show();
    }, 150);
  });

  // Caught before the form's own submit handlers: a required list without a choice stops it.
  const form = sel.form;
  if (form) {
    form.addEventListener('submit', (e) => {
      // A list hidden with its field gives up its requirement (input.required is cleared then).
      if (!sel.dataset.req || !input.isConnected || !input.required) return;
      syncValidity();
      if (VALUE.get.call(sel) === '') {
        e.preventDefault();
        e.stopImmediatePropagation();
        input.reportValidity();
      }
    }, true);
  }
  show();
}

// Opens a list of shared options (shown, in the page): its options put in, the search box made,
// and the focus given to the box, with its rows open unless `quiet`. Returns the box.
export function openList(sel, quiet = false) {
  takeShared(sel);
  enhance(sel);
  const input = sel.closest('.ss')?.querySelector(':scope > input');
  if (!input) return null;
  if (quiet) input.dataset.quietFocus = '1';
  input.focus();
  delete input.dataset.quietFocus;
  return input;
}

function scan(root) {
  if (root.tagName === 'SELECT') enhance(root);
  else if (root.querySelectorAll) for (const s of root.querySelectorAll('select')) enhance(s);
}

function start() {
  scan(document.body);
  new MutationObserver((muts) => {
    for (const m of muts) for (const n of m.addedNodes) if (n.nodeType === 1) scan(n);
  }).observe(document.body, { childList: true, subtree: true });
}

if (document.body) start();
else document.addEventListener('DOMContentLoaded', start);
