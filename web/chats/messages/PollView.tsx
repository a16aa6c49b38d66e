import { memo, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import type { TimelineItem } from '../../session';
import { readPoll } from './contentFields';
import { barWidth, tallyPoll, toggleOption } from './pollTally';

export interface PollViewProps {
  item: Pick<TimelineItem, 'content' | 'votes'>;
  meId: string;
  /** Sorted option indexes; an empty list retracts. Absent: the poll only shows its results. */
  onVote?: (options: number[]) => void;
}

export const PollView = memo(function PollView({ item, meId, onVote }: PollViewProps) {
  const t = useTranslate();
  const poll = readPoll(item.content);
  const tally = tallyPoll(poll.options.length, item.votes, meId);
  const voted = tally.mine.length > 0;
  const results = voted || !onVote;
  const [selection, setSelection] = useState<number[]>([]);

  const choose = (index: number) => {
    if (!onVote) return;
    if (poll.multiple) setSelection((current) => toggleOption(current, index));
    else onVote([index]);
  };

  return (
    <div className="poll">
      <div className="poll-question">{poll.question || t('msg.poll')}</div>
      <div className="poll-kind">{t(poll.multiple ? 'poll.multiple' : 'poll.single')}</div>
      <ul className="poll-options">
        {poll.options.map((option, index) =>
          results ? (
            <li key={index} className="poll-result" data-percent={tally.percents[index]}>
              <div className="poll-result-line">
                <span className="poll-percent">{tally.percents[index]}%</span>
                <span className="poll-option-text">{option}</span>
                {tally.mine.includes(index) && <Icon name="check" size={16} />}
              </div>
              <div className="poll-bar" style={{ width: `${barWidth(tally.percents[index])}%` }} />
            </li>
          ) : (
            <li key={index}>
              <button
                type="button"
                className={`poll-choice${selection.includes(index) ? ' on' : ''}`}
                role={poll.multiple ? 'checkbox' : undefined}
                aria-checked={poll.multiple ? selection.includes(index) : undefined}
                onClick={(event) => {
                  event.stopPropagation();
                  choose(index);
                }}
              >
                <span className="poll-mark" />
                <span className="poll-option-text">{option}</span>
              </button>
            </li>
          ),
        )}
      </ul>
      {!results && poll.multiple && (
        <button
          type="button"
          className="poll-vote"
          disabled={selection.length === 0}
          onClick={(event) => {
            event.stopPropagation();
            onVote?.(selection);
            setSelection([]);
          }}
        >
          {t('poll.vote')}
        </button>
      )}
      <div className="poll-footer">
        <span>{t('poll.voters', { count: tally.voters })}</span>
        {voted && onVote && (
          <button
            type="button"
            className="link-inline"
            onClick={(event) => {
              event.stopPropagation();
              onVote([]);
            }}
          >
            {t('poll.retract')}
          </button>
        )}
      </div>
    </div>
  );
});
