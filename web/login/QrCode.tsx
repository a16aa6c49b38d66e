// The login QR code as SVG, drawn on a `size` grid and scaled to its tile by the style sheet: rounded dots under a 45-degree gradient, extra-rounded finder
// squares in brand red with round centres, and the brand badge in the middle.
import { useId, useMemo } from 'react';
import { BRAND_IMAGES } from '../session';
import { qrGeometry } from './qrDrawing';

const DOT_FROM = '#3A0A12';
const DOT_TO = '#9E0D23';
const FINDER_RING = '#C8102E';
const FINDER_DOT = '#5A0912';

export function QrCode({ value, size }: { value: string; size: number }) {
  const gradientId = useId();
  const geometry = useMemo(() => qrGeometry(value, size), [value, size]);
  const { cell, dots, finders, badge } = geometry;
  const radius = cell / 2;
  return (
    <div className="qr-code" role="img" aria-label="QR">
      <svg viewBox={`0 0 ${size} ${size}`} xmlns="http://www.w3.org/2000/svg">
        <defs>
          <linearGradient id={gradientId} gradientUnits="userSpaceOnUse" x1="0" y1="0" x2={size} y2={size}>
            <stop offset="0" stopColor={DOT_FROM} />
            <stop offset="1" stopColor={DOT_TO} />
          </linearGradient>
        </defs>
        <rect width={size} height={size} fill="#FFFFFF" />
        <g fill={`url(#${gradientId})`}>
          {dots.map(([r, c]) => (
            <circle key={r * geometry.count + c} cx={(c + 0.5) * cell} cy={(r + 0.5) * cell} r={radius} />
          ))}
        </g>
        {finders.map(([r, c]) => {
          const x = c * cell;
          const y = r * cell;
          return (
            <g key={`${r}-${c}`}>
              <rect
                x={x + cell / 2}
                y={y + cell / 2}
                width={cell * 6}
                height={cell * 6}
                rx={cell * 2.2}
                fill="none"
                stroke={FINDER_RING}
                strokeWidth={cell}
              />
              <circle cx={x + cell * 3.5} cy={y + cell * 3.5} r={cell * 1.5} fill={FINDER_DOT} />
            </g>
          );
        })}
        <image
          href={BRAND_IMAGES.badge}
          crossOrigin="anonymous"
          x={badge.x}
          y={badge.x}
          width={badge.size}
          height={badge.size}
        />
      </svg>
    </div>
  );
}
