// The property pages: rentals, depreciation, mileage, charity driving, stocks, loans and the
// donor-advised fund, one view a file; this list places them in the menu in this order.
import { rentalsPage } from './rentals.js';
import { depreciationPage } from './depreciation.js';
import { mileagePage } from './mileage.js';
import { charityDrivePage } from './charitydrive.js';
import { stocksPage } from './stocks.js';
import { loansPage } from './loans.js';
import { dafPage } from './daf.js';

const US_TYPES = ['personal', 'sole_prop', 'smllc', 'mmllc'];
const ALL_TYPES = [...US_TYPES, 'nonprofit'];

export const pages = [
  { key: 'rentals', label: ['出租屋 · Schedule E', 'Rentals · Schedule E'], types: US_TYPES, countries: ['US'], render: rentalsPage },
  { key: 'depreciation', label: ['固定资产 · 折旧', 'Assets · depreciation'], types: US_TYPES, countries: ['US'], render: depreciationPage },
  { key: 'mileage', label: ['车辆里程', 'Mileage'], types: ALL_TYPES, countries: ['US'], render: mileagePage },
  { key: 'charitydrive', label: ['慈善开车报销', 'Charity driving'], types: ['personal'], countries: ['US'], render: charityDrivePage },
  { key: 'stocks', label: ['股票 · 8949', 'Stocks · 8949'], types: US_TYPES, countries: ['US'], render: stocksPage },
  { key: 'loans', label: ['贷款', 'Loans'], types: ALL_TYPES, render: loansPage },
  { key: 'daf', label: ['DAF 捐赠基金', 'Donor-advised fund'], types: ['personal'], countries: ['US'], render: dafPage },
];
