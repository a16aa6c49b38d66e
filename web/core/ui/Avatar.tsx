import { useEffect, useState } from 'react';
import { ThemeStore } from '../theme/theme-store';
import { AVATAR_COLORS, avatarLetter, defaultAvatarUrl, letterColorIndex } from './avatar-seed';
import { safeMediaUrl } from './safe-url';

export interface AvatarProps {
  url?: string | null;
  seed: string;
  name?: string;
  size?: number;
  person?: boolean;
  online?: boolean;
}

/** Round picture: the photo, else a person's default picture, else a coloured letter tile. */
export function Avatar({ url, seed, name, size = 52, person = true, online = false }: AvatarProps) {
  const resolved = ThemeStore((s) => s.resolved);
  const photo = safeMediaUrl(url);
  const [failedUrl, setFailedUrl] = useState<string | undefined>(undefined);
  // A new address gets a fresh chance to load.
  useEffect(() => setFailedUrl(undefined), [photo]);

  let content;
  if (photo && failedUrl !== photo) {
    content = <img src={photo} alt="" draggable={false} onError={() => setFailedUrl(photo)} />;
  } else if (person) {
    content = <img src={defaultAvatarUrl(seed)} alt="" draggable={false} />;
  } else {
    const [bg, fg] = AVATAR_COLORS[resolved][letterColorIndex(seed)];
    content = (
      <span className="avatar-letter" style={{ background: bg, color: fg, fontSize: 0.43 * size }}>
        {avatarLetter(name)}
      </span>
    );
  }

  return (
    <span className="avatar" style={{ width: size, height: size }}>
      {content}
      {online && <span className="avatar-online" />}
    </span>
  );
}
