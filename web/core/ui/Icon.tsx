import type { CSSProperties } from 'react';

export interface IconProps {
  name: string;
  size?: number;
  style?: CSSProperties;
}

/** Single-colour glyph drawn as a mask, so it always takes the current text colour. */
export function Icon({ name, size = 24, style }: IconProps) {
  const url = `url("/icons/${name}.svg")`;
  return (
    <span
      className="ic"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        WebkitMaskImage: url,
        maskImage: url,
        ...style,
      }}
    />
  );
}
