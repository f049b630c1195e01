// Full-window screens (class "screen") and main-menu pages (class
// "menu-page"): exactly one of each is shown at a time. Any element with a
// data-page attribute opens that menu page.

function showOnly(selector: string, id: string): void {
  let found = false;
  for (const node of document.querySelectorAll<HTMLElement>(selector)) {
    node.hidden = node.id !== id;
    found ||= node.id === id;
  }
  if (!found) throw new Error(`no ${selector} with id ${id}`);
}

export function showScreen(id: string): void {
  showOnly('.screen', id);
}

export function showMenuPage(id: string): void {
  showOnly('.menu-page', id);
  for (const nav of document.querySelectorAll<HTMLElement>('.menu-nav [data-page]')) {
    nav.classList.toggle('active', nav.dataset.page === id);
  }
}

export function wireMenuNavigation(): void {
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-page]') : null;
    const page = target?.dataset.page;
    if (!page || (target instanceof HTMLButtonElement && target.disabled)) return;
    // Pages still to come have a navigation button and nothing to open yet.
    if (!document.getElementById(page)?.classList.contains('menu-page')) return;
    showMenuPage(page);
  });
}
