// The trip form the mileage and charity-driving pages share, and the purpose labels.
import { L, today } from '../core/util.js';
import { recChoices } from './propkit.js';

// value, zh, en
export const PURPOSES = [
  ['business', '营业', 'Business'],
  ['rental', '出租屋', 'Rental property'],
  ['medical', '医疗', 'Medical'],
  ['charity', '慈善', 'Charitable'],
  ['commute', '通勤（不可扣）', 'Commuting (not deductible)'],
  ['personal', '私人', 'Personal'],
];

export function purposeLabel(key) {
  const p = PURPOSES.find((x) => x[0] === key);
  return p ? L(p[1], p[2]) : String(key ?? '');
}

const NONE = ['', '—', '—'];

// The fields of a trip; a household book has no business trips.
export function tripFields({ vehicles, properties, charities, personal }) {
  return [
    { k: 'date', type: 'date', label: ['日期', 'Date'], def: today(), req: true },
    { k: 'vehicle', type: 'select', label: ['车辆', 'Vehicle'], options: [NONE, ...recChoices(vehicles)] },
    {
      k: 'purpose', type: 'select', label: ['用途', 'Purpose'],
      options: personal ? PURPOSES.filter((p) => p[0] !== 'business') : PURPOSES,
    },
    {
      k: 'property', type: 'select', label: ['出租屋', 'Property'], options: [NONE, ...recChoices(properties)],
      show: (v) => v.purpose === 'rental',
    },
    {
      k: 'org', type: 'select', label: ['慈善机构', 'Charity'], options: [NONE, ...recChoices(charities)],
      show: (v) => v.purpose === 'charity',
    },
    { k: 'from', label: ['起点', 'From'] },
    { k: 'to', label: ['终点', 'To'] },
    { k: 'miles', type: 'number', label: ['英里（单程）', 'Miles (one way)'], req: true },
    { k: 'round_trip', type: 'check', label: ['往返（×2）', 'Round trip (×2)'] },
    { k: 'gas', type: 'money', label: ['油费', 'Gas'], show: (v) => v.purpose === 'charity' },
    { k: 'tolls', type: 'money', label: ['过路过桥费', 'Tolls'] },
    { k: 'parking', type: 'money', label: ['停车费', 'Parking'] },
    { k: 'note', label: ['备注', 'Note'], wide: true },
  ];
}

// The miles of a trip as driven: doubled for a round trip.
export const tripMiles = (t) => (Number(t.miles) || 0) * (t.round_trip ? 2 : 1);
