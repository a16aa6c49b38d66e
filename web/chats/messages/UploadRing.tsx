const RADIUS = 16;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** Upload progress as a ring; at least 3 % is always drawn so a starting upload shows. */
export function UploadRing({ share, small = false }: { share: number; small?: boolean }) {
  const size = small ? 34 : 52;
  const offset = CIRCUMFERENCE * (1 - Math.max(0.03, share));
  return (
    <span
      className={`upload-ring${small ? ' small' : ''}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(share * 100)}
    >
      <svg width={size} height={size} viewBox="0 0 40 40">
        <circle cx="20" cy="20" r={RADIUS} className="upload-ring-track" />
        <circle
          cx="20"
          cy="20"
          r={RADIUS}
          className="upload-ring-bar"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={offset}
        />
      </svg>
    </span>
  );
}
