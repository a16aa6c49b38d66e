// Creating a poll: a question, two to twelve different options, one or several answers.
import { useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { sendPoll } from '../../session';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { checkPoll, POLL_OPTION_MAX, POLL_QUESTION_MAX, removeOption, typeOption } from './pollForm';

export function PollDialog({ chatId, onClose }: { chatId: string; onClose: () => void }) {
  const t = useTranslate();
  const [question, setQuestion] = useState('');
  const [options, setOptions] = useState(['', '']);
  const [multiple, setMultiple] = useState(false);
  const form = checkPoll(question, options);

  const create = () => {
    if (!form.canCreate) return;
    void sendPoll(chatId, { question: question.trim(), options: form.counted, multiple });
    onClose();
  };

  return (
    <ModalDialog title={t('poll.new')} className="poll-dialog" onClose={onClose}>
      <label className="group-title" htmlFor="poll-question">
        {t('poll.question')}
      </label>
      <input
        id="poll-question"
        className="field"
        placeholder={t('poll.questionHint')}
        maxLength={POLL_QUESTION_MAX}
        value={question}
        autoFocus
        onChange={(event) => setQuestion(event.target.value)}
      />
      <div className="group-title">{t('poll.options')}</div>
      <div className="poll-fields">
        {options.map((option, index) => (
          <div key={index} className="poll-field">
            <input
              className="field"
              placeholder={t('poll.option', { n: index + 1 })}
              aria-label={t('poll.option', { n: index + 1 })}
              maxLength={POLL_OPTION_MAX}
              value={option}
              onChange={(event) => setOptions((current) => typeOption(current, index, event.target.value))}
            />
            {options.length > 2 && (
              <button
                type="button"
                className="icon-btn"
                aria-label={t('chat.remove')}
                onClick={() => setOptions((current) => removeOption(current, index))}
              >
                <Icon name="close" size={18} />
              </button>
            )}
          </div>
        ))}
      </div>
      {form.duplicate && <p className="field-error">{t('poll.duplicate')}</p>}
      <label className="item poll-multiple">
        <span className="txt">{t('poll.allowMultiple')}</span>
        <input type="checkbox" className="switch" checked={multiple} onChange={(event) => setMultiple(event.target.checked)} />
      </label>
      <button type="button" className="btn-primary" disabled={!form.canCreate} onClick={create}>
        {t('poll.create')}
      </button>
    </ModalDialog>
  );
}
