import { memo } from 'react';
import { Link } from 'react-router-dom';
import { splitLinks } from './links';

/** Message text with its links: plain text nodes only, never markup from the message. */
export const LinkifiedText = memo(function LinkifiedText({ text }: { text: string }) {
  const pieces = splitLinks(text);
  return (
    <span className="msg-text">
      {pieces.map((piece, i) => {
        if (piece.kind === 'text') return piece.text;
        if (piece.kind === 'invite') {
          return (
            <Link key={i} to={`/j/${encodeURIComponent(piece.code)}`} onClick={(event) => event.stopPropagation()}>
              {piece.text}
            </Link>
          );
        }
        return (
          <a key={i} href={piece.href} target="_blank" rel="noopener noreferrer" onClick={(event) => event.stopPropagation()}>
            {piece.text}
          </a>
        );
      })}
    </span>
  );
});
