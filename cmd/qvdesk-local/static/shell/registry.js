// The module pages of the side menu, joined from the module page files in menu order:
// overview, todo, scan, bank, taxpack, docs, tax, outlook, benefits, biz, members, assets,
// wealth, taxnum, np, intl. Each page file adds its `pages` list here when it arrives; until then
// its list is empty.
import { pages as overview } from '../books/overview.js';
import { pages as assets } from '../property/assets.js';
import { pages as intl } from '../tax/intl.js';
import { pages as benefits } from '../planning/benefits.js';
import { pages as wealth } from '../planning/wealth.js';
import { pages as taxnum } from '../tax/taxnum.js';
import { pages as biz } from '../business/biz.js';
import { pages as taxpack } from '../tax/taxpack.js';
import { pages as tax } from '../tax/tax.js';
import { pages as scan } from '../capture/scan.js';
import { pages as docs } from '../capture/docs.js';
import { pages as outlook } from '../planning/outlook.js';
import { pages as members } from '../business/members.js';
// No pages: loading it sets the payment-receipt button of the transaction dialog.
import '../business/payrcpt.js';
import { pages as bank } from '../capture/bank.js';
import { pages as np } from '../business/np.js';
import { pages as todo } from '../planning/todo.js';
// No pages: loading it sets the audit-risk card of the tax package page.
import '../planning/auditrisk.js';
// No pages: loading it sets the audit-package button of the tax package page.
import '../audit/auditpack.js';

export const MODULE_PAGES = [
  ...overview, ...todo, ...scan, ...bank, ...taxpack, ...docs, ...tax, ...outlook, ...benefits, ...biz,
  ...members, ...assets, ...wealth, ...taxnum, ...np, ...intl,
];
