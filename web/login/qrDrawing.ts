// The geometry of the login QR code: which modules are drawn as dots, where the three finder
// squares sit and which modules the centre badge covers. Pure, so it is checked without a page.
import QRCode from 'qrcode';

export const QR_BADGE_SHARE = 0.3;
export const QR_BADGE_MARGIN_PX = 5;

export interface QrGeometry {
  /** Modules per side. */
  count: number;
  /** Pixel size of one module. */
  cell: number;
  /** [row, column] of every dark module drawn as a dot (finders and badge area left out). */
  dots: Array<[number, number]>;
  /** Top-left [row, column] of the three finder squares. */
  finders: Array<[number, number]>;
  /** The badge square in pixels. */
  badge: { x: number; size: number };
}

const FINDER = 7;

export function qrGeometry(value: string, size: number): QrGeometry {
  const { modules } = QRCode.create(value, { errorCorrectionLevel: 'Q' });
  const count = modules.size;
  const cell = size / count;
  const finders: Array<[number, number]> = [
    [0, 0],
    [0, count - FINDER],
    [count - FINDER, 0],
  ];
  const inFinder = (r: number, c: number) =>
    finders.some(([fr, fc]) => r >= fr && r < fr + FINDER && c >= fc && c < fc + FINDER);

  const badgeSize = size * QR_BADGE_SHARE;
  const badgeX = (size - badgeSize) / 2;
  // Modules that touch the badge or its margin are left out, so the badge sits on clear white.
  const clearFrom = badgeX - QR_BADGE_MARGIN_PX;
  const clearTo = badgeX + badgeSize + QR_BADGE_MARGIN_PX;
  const underBadge = (r: number, c: number) =>
    (c + 1) * cell > clearFrom && c * cell < clearTo && (r + 1) * cell > clearFrom && r * cell < clearTo;

  const dots: Array<[number, number]> = [];
  for (let r = 0; r < count; r++) {
    for (let c = 0; c < count; c++) {
      if (modules.get(r, c) && !inFinder(r, c) && !underBadge(r, c)) dots.push([r, c]);
    }
  }
  return { count, cell, dots, finders, badge: { x: badgeX, size: badgeSize } };
}
