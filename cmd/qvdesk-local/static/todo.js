// The to-do count on the side menu.
import { S, api } from './util.js';

// Called on every page drawing, not awaited; any failure leaves the menu as it is.
export async function refreshTodoBadge() {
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
