// The module pages of the side menu, joined from the module page files in menu order:
// overview, todo, scan, bank, taxpack, docs, tax, outlook, benefits, biz, members, assets,
// wealth, taxnum, np, intl. Each page file adds its `pages` list here when it arrives; until then
// its list is empty.
import { pages as overview } from './overview.js';
import { pages as assets } from './assets.js';
import { pages as intl } from './intl.js';
import { pages as benefits } from './benefits.js';
import { pages as wealth } from './wealth.js';
import { pages as taxnum } from './taxnum.js';
import { pages as biz } from './biz.js';
import { pages as taxpack } from './taxpack.js';
import { pages as tax } from './tax.js';
import { pages as scan } from './scan.js';
import { pages as docs } from './docs.js';
import { pages as outlook } from './outlook.js';
import { pages as members } from './members.js';
// No pages: loading it sets the payment-receipt button of the transaction dialog.
import './payrcpt.js';
import { pages as bank } from './bank.js';
import { pages as np } from './np.js';
import { pages as todo } from './todo.js';
// No pages: loading it sets the audit-risk card of the tax package page.
import './auditrisk.js';
// No pages: loading it sets the audit-package button of the tax package page.
import './auditpack.js';

export const MODULE_PAGES = [
  ...overview, ...todo, ...scan, ...bank, ...taxpack, ...docs, ...tax, ...outlook, ...benefits, ...biz,
  ...members, ...assets, ...wealth, ...taxnum, ...np, ...intl,
];
