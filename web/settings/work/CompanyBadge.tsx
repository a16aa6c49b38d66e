import { Icon } from '../../core/ui';

/** A company's round logo, or the briefcase glyph when it has no https logo; decorative. */
export function CompanyBadge({ logoUrl = '', size = 40 }: { logoUrl?: string; size?: number }) {
  return (
    <span className="company-badge" style={{ width: size, height: size }} aria-hidden="true">
      {logoUrl.startsWith('https://') ? (
        <img src={logoUrl} alt="" width={size} height={size} draggable={false} />
      ) : (
        <Icon name="account_briefcase" size={Math.round(size * 0.55)} />
      )}
    </span>
  );
}
