// The first-run setup dialog: creates the user's books and, for a household book, its members.
import { T, L, esc, api, openModal, closeModal, toast, showErr, withBusy, localStorageSet, typeLabel } from '../core/util.js';
import { rec, STATES } from '../core/crud.js';
import { loadBook } from '../core/openbook.js';
import { refreshBooks, render } from '../core/nav.js';

const TYPES = ['personal', 'sole_prop', 'smllc', 'mmllc', 'nonprofit'];
const COUNTRIES = ['US', 'TW', 'CA', 'CN'];

function yearField(name, label, min, max, extra = '') {
  return '<label class="fld' + extra + '"><span>' + esc(label) + '</span><input type="number" name="' + name +
    '" min="' + min + '" max="' + max + '" step="1" inputmode="numeric"' + (name === 'by' ? ' placeholder="1985"' : '') + '></label>';
}

function kidHtml(n, next) {
  return '<div class="row kid"><label class="fld"><span>' + esc(L('名字', 'Name')) + '</span>' +
    '<input type="text" name="kname" maxlength="60" value="' + esc(L('孩子{0}', 'Child {0}', n)) + '"></label>' +
    yearField('kyear', L('出生年份', 'Birth year'), 1980, next) +
    '<button type="button" class="btn sm rmkid">' + esc(T('delete')) + '</button></div>';
}

export function wizardModal(done) {
  const now = new Date().getFullYear();
  const body = openModal('<h3 class="mtitle">👋 ' + esc(L('建账向导', 'Set up your books')) + '</h3>' +
    '<p class="muted">' + esc(L('回答几个问题，我们替你建好账本和常用科目。以后都可以修改。',
      'Answer a few questions and we set up your books with their usual accounts. You can change everything later.')) + '</p>' +
    '<form class="stack wizard" novalidate><div class="grid2">' +
    '<label class="fld"><span>' + esc(T('country')) + '</span><select name="country" data-nosearch>' +
    COUNTRIES.map((c) => '<option value="' + c + '">' + esc(T('country_' + c)) + '</option>').join('') + '</select></label>' +
    '<label class="fld wstate"><span>' + esc(L('所在的州', 'State')) + '</span><select name="state">' +
    '<option value="">—</option>' + STATES.map((s) => '<option value="' + s + '">' + s + '</option>').join('') + '</select></label>' +
    yearField('by', L('你的出生年份', 'Your birth year'), 1900, now) + '</div>' +
    '<fieldset class="box wtypes"><legend>' + esc(L('要建哪些账本', 'Which books to keep')) + '</legend>' +
    TYPES.map((t) => '<label class="check"><input type="checkbox" name="t_' + t + '"' + (t === 'personal' ? ' checked' : '') + '> <span class="tlabel">' +
      esc(T('type_' + t)) + '</span></label>' + (t === 'personal' ? ''
      : '<label class="fld tname" data-type="' + t + '" hidden><span>' + esc(T('book_name')) + '</span>' +
        '<input type="text" name="n_' + t + '" maxlength="80" placeholder="' + esc(T('type_' + t)) + '"></label>')).join('') +
    '</fieldset><fieldset class="box household"><legend>' + esc(L('家庭成员', 'Household')) + '</legend><div class="grid2">' +
    '<label class="fld"><span>' + esc(L('婚姻状况', 'Marital status')) + '</span><select name="married" data-nosearch>' +
    '<option value="no">' + esc(L('未婚', 'Single')) + '</option><option value="yes">' + esc(L('已婚', 'Married')) + '</option></select></label>' +
    yearField('sy', L('配偶出生年份', 'Spouse’s birth year'), 1900, now, ' spouse') + '</div>' +
    '<div class="kids"></div><button type="button" class="btn sm addkid">＋ ' + esc(L('加一个孩子', 'Add a child')) + '</button></fieldset>' +
    '<div class="err" hidden></div><div class="actions">' +
    '<button type="button" class="btn skip">' + esc(L('跳过', 'Skip')) + '</button>' +
    '<button type="submit" class="btn primary">' + esc(L('完成', 'Done')) + '</button></div></form>');
  const form = body.querySelector('form');
  const el = form.elements;
  const kids = form.querySelector('.kids');
  let kidNo = 0;

  const sync = () => {
    form.querySelector('.wstate').hidden = el.country.value !== 'US';
    // A mainland book's types in the mainland's words.
    for (const t of TYPES) {
      const label = typeLabel(t, el.country.value);
      el['t_' + t].closest('label').querySelector('.tlabel').textContent = label;
      if (el['n_' + t]) el['n_' + t].placeholder = label;
    }
    for (const box of form.querySelectorAll('.tname')) box.hidden = !el['t_' + box.dataset.type].checked;
    form.querySelector('.household').hidden = !el.t_personal.checked;
    form.querySelector('.spouse').hidden = el.married.value !== 'yes';
  };
  form.addEventListener('change', sync);
  // A refusal for a missing state or book type goes once the choice is made (or no longer needed).
  form.addEventListener('change', () => {
    const box = form.querySelector('.err');
    const mended = {
      state: () => el.state.value || el.country.value !== 'US' || !el.t_personal.checked,
      types: () => TYPES.some((t) => el['t_' + t].checked),
    }[box.dataset.why];
    if (mended && mended()) {
      box.hidden = true;
      delete box.dataset.why;
    }
  });
  sync();
  form.querySelector('.addkid').addEventListener('click', () => {
    kidNo += 1;
    kids.insertAdjacentHTML('beforeend', kidHtml(kidNo, now + 1));
  });
  kids.addEventListener('click', (ev) => {
    const b = ev.target.closest && ev.target.closest('.rmkid');
    if (b) b.closest('.kid').remove();
  });
  form.querySelector('.skip').addEventListener('click', () => {
    localStorageSet('qv_wizard_skip', '1');
    closeModal();
  });

  // Books and members made by an attempt that later failed are not made again by the next one.
  const made = { books: {}, members: 0, linked: false };
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const yearOf = (v) => {
      const n = Number(String(v ?? '').trim());
      return String(v ?? '').trim() !== '' && Number.isInteger(n) && n >= 1900 && n <= now + 1 ? n : null;
    };
    const dob = (v) => {
      const y = yearOf(v);
      return y ? y + '-01-01' : '';
    };
    const country = el.country.value;
    const types = TYPES.filter((t) => el['t_' + t].checked);
    const box = form.querySelector('.err');
    box.hidden = true;
    delete box.dataset.why;
    if (!types.length) {
      showErr(form, new Error(L('至少选一种账', 'Pick at least one book')));
      box.dataset.why = 'types';
      return;
    }
    if (country === 'US' && types.includes('personal') && !el.state.value) {
      showErr(form, new Error(L('请选所在的州', 'Please pick your state')));
      box.dataset.why = 'state';
      return;
    }
    const state = country === 'US' ? el.state.value : '';
    const members = [{ state, name: L('我', 'Me'), rel: 'self', dob: dob(el.by.value) }];
    if (el.married.value === 'yes') members.push({ state, name: L('配偶', 'Spouse'), rel: 'spouse', dob: dob(el.sy.value) });
    for (const k of kids.querySelectorAll('.kid')) {
      members.push({
        state, name: k.querySelector('[name=kname]').value.trim() || L('孩子', 'Child'), rel: 'child', dob: dob(k.querySelector('[name=kyear]').value),
      });
    }
    try {
      await withBusy(form, async () => {
        for (const t of types) {
          if (made.books[t]) continue;
          const name = t === 'personal' ? L('我家的账', 'Household') : el['n_' + t].value.trim() || typeLabel(t, country);
          const info = await api('/api/books', { method: 'POST', body: { name, type: t, country } });
          made.books[t] = info.id;
        }
        if (types.includes('personal')) {
          await loadBook(made.books.personal);
          for (; made.members < members.length; made.members++) {
            await rec.put('member', 'new', members[made.members]);
          }
          // A sole proprietorship or single-member LLC made here is the household's own business:
          // linked at 100 % from the year the tax pages open on, so its results and the owner's
          // age reach the return without a visit to the deductions page. Later years carry it.
          const own = ['sole_prop', 'smllc'].filter((t) => made.books[t]);
          if (country === 'US' && own.length && !made.linked) {
            const month = new Date().getMonth();
            const year = month >= 9 ? now : now - 1;
            const h = await rec.calc('household', { year });
            await rec.put('taxprofile', String(year), {
              filing_status: h?.derived?.suggested_status || 'single',
              links: own.map((t) => ({ book: made.books[t], pct: 100 })),
            });
            made.linked = true;
          }
        }
        await loadBook(made.books[types[0]]);
      });
      closeModal();
      toast(L('设置好了', 'All set'));
      if (done) done();
    } catch (err) {
      if (err && err.status === 401) return;
      showErr(form, err);
      // Books made before the failure stay; the book list shows them.
      if (Object.keys(made.books).length) refreshBooks().then(() => render()).catch(() => {});
    }
  });
  return body;
}
