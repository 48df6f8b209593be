// The module pages of the side menu, joined from the module page files in menu order:
// overview, todo, scan, bank, taxpack, docs, tax, outlook, benefits, biz, members, assets,
// wealth, taxnum, np, intl. Each page file adds its `pages` list here when it arrives.
export const MODULE_PAGES = [];
