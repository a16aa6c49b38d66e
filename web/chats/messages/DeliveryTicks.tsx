import { Icon } from '../../core/ui';
import type { DeliveryState } from './deliveryState';

export function DeliveryTicks({ state }: { state: DeliveryState }) {
  switch (state) {
    case 'sending':
      return (
        <span className="ticks" data-state={state}>
          <Icon name="clock" size={14} />
        </span>
      );
    case 'failed':
      return (
        <span className="ticks failed" data-state={state}>
          !
        </span>
      );
    case 'sent':
      return (
        <span className="ticks" data-state={state}>
          <Icon name="check_single" size={18} />
        </span>
      );
    default:
      return (
        <span className={`ticks${state === 'read' ? ' read' : ''}`} data-state={state}>
          <Icon name="check_double" size={18} />
        </span>
      );
  }
}
