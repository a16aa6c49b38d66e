// Where an own message stands: sending, failed, sent, delivered to the peer or read by them.
import type { TimelineItem } from '../../session';

export type DeliveryState = 'sending' | 'failed' | 'sent' | 'delivered' | 'read';

export function deliveryState(
  item: Pick<TimelineItem, 'status' | 'seq'>,
  peerReadSeq: number,
  peerDeliveredSeq: number,
): DeliveryState {
  if (item.status === 'failed') return 'failed';
  if (item.status === 'sending' || item.seq === 0) return 'sending';
  if (peerReadSeq >= item.seq) return 'read';
  if (peerDeliveredSeq >= item.seq) return 'delivered';
  return 'sent';
}
