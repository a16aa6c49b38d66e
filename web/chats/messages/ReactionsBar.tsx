import { memo } from 'react';
import type { Reaction } from '../../session';
import { groupReactions } from './reactionGroups';

export interface ReactionsBarProps {
  reactions: Reaction[];
  meId: string;
  onToggle?: (emoji: string) => void;
}

export const ReactionsBar = memo(function ReactionsBar({ reactions, meId, onToggle }: ReactionsBarProps) {
  const groups = groupReactions(reactions, meId);
  if (groups.length === 0) return null;
  return (
    <div className="reactions">
      {groups.map((group) => (
        <button
          key={group.emoji}
          type="button"
          className={`reaction-chip${group.mine ? ' mine' : ''}`}
          aria-pressed={group.mine}
          disabled={!onToggle}
          onClick={(event) => {
            event.stopPropagation();
            onToggle?.(group.emoji);
          }}
        >
          <span className="reaction-emoji">{group.emoji}</span>
          {group.count > 1 && <span className="reaction-count">{group.count}</span>}
        </button>
      ))}
    </div>
  );
});
