import { Icon } from './Icon';

export interface PanelHeadProps {
  title: string;
  onBack: () => void;
  backLabel: string;
}

/** Header row of a side panel: a back button and the panel's title. */
export function PanelHead({ title, onBack, backLabel }: PanelHeadProps) {
  return (
    <div className="panel-head">
      <button type="button" className="icon-btn" aria-label={backLabel} onClick={onBack}>
        <Icon name="caret_left" size={20} />
      </button>
      <h3>{title}</h3>
    </div>
  );
}
