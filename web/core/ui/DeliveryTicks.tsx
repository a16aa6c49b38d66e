// The ticks beside an own message: sending, failed, sent, delivered to the peer, read by the peer.
import { Icon } from './Icon';

export type DeliveryState = 'sending' | 'failed' | 'sent' | 'delivered' | 'read';

/** What the ticks need of a message: its send status (none once stored) and its seq (0 while unsent). */
export interface TickedMessage {
  status?: string;
  seq: number;
}

export function deliveryState(item: TickedMessage, peerReadSeq: number, peerDeliveredSeq: number): DeliveryState {
  if (item.status === 'failed') return 'failed';
  if (item.status === 'sending' || item.seq === 0) return 'sending';
  if (peerReadSeq >= item.seq) return 'read';
  if (peerDeliveredSeq >= item.seq) return 'delivered';
  return 'sent';
}

export function DeliveryTicks({ state }: { state: DeliveryState }) {
  switch (state) {
    case 'sending':
      return <span className="ticks"><Icon name="clock" size={14} /></span>;
    case 'failed':
      return <b className="ticks failed">!</b>;
    case 'sent':
      return <span className="ticks"><Icon name="check_single" size={18} /></span>;
    case 'delivered':
      return <span className="ticks"><Icon name="check_double" size={18} /></span>;
    case 'read':
      return <span className="ticks read"><Icon name="check_double" size={18} /></span>;
  }
}
