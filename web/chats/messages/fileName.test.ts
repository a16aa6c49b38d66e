import { expect, it } from 'vitest';
import { shownFileName } from './fileName';

it.each([
  ['a plain name stays', 'report.pdf', 'report.pdf'],
  ['a right-to-left override cannot hide the real extension', 'invoice\u202Efdp.exe', 'invoicefdp.exe'],
  ['isolates and marks go too', '\u2067photo\u2069\u200F.jpg\u200E', 'photo.jpg'],
  ['right-to-left letters themselves stay', 'مستند.pdf', 'مستند.pdf'],
])('%s', (_name, name, shown) => {
  expect(shownFileName(name)).toBe(shown);
});
