// The ring around the QR tile that runs out with the code's remaining lifetime.

export function QrProgressRing({ remaining, ttl, visible }: { remaining: number; ttl: number; visible: boolean }) {
  const offset = ttl > 0 ? 100 - (remaining / ttl) * 100 : 100;
  return (
    <svg className="qr-ring" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
      <rect className="qr-ring-track" x="1" y="1" width="98" height="98" rx="11" pathLength={100} />
      {visible && (
        <rect
          className="qr-ring-bar"
          x="1"
          y="1"
          width="98"
          height="98"
          rx="11"
          pathLength={100}
          strokeDasharray="100"
          strokeDashoffset={offset}
        />
      )}
    </svg>
  );
}
