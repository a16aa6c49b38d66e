// The name and description fields of a group or channel, as creating and editing show them.
import { useTranslate } from '../../core/i18n';
import { DESCRIPTION_MAX, TITLE_MAX } from './limits';

export interface GroupTextFieldsProps {
  title: string;
  description: string;
  onTitle: (title: string) => void;
  onDescription: (description: string) => void;
  /** Key of the name's placeholder. */
  nameKey: string;
  /** Key of the description's placeholder. */
  descriptionKey: string;
}

export function GroupTextFields({ title, description, onTitle, onDescription, nameKey, descriptionKey }: GroupTextFieldsProps) {
  const t = useTranslate();
  return (
    <>
      <input
        className="field"
        autoFocus
        value={title}
        maxLength={TITLE_MAX}
        placeholder={t(nameKey)}
        aria-label={t(nameKey)}
        onChange={(event) => onTitle(event.target.value)}
      />
      <textarea
        className="field"
        rows={3}
        value={description}
        maxLength={DESCRIPTION_MAX}
        placeholder={t(descriptionKey)}
        aria-label={t('group.description')}
        onChange={(event) => onDescription(event.target.value)}
      />
    </>
  );
}
