// The shapes of a chat's message window: `TimelineItem` (one message as the screens show it) and
// `Timeline` (the window of one chat with its cursors). The functions over them are in ./timeline.
import type { Attachment, ContentType, Message } from '../realtime';

export interface Reaction {
  userId: string;
  emoji: string;
  at: number;
  /** Seq of the side entry the reaction came from; absent when it came from a full reaction set. */
  entrySeq?: number;
}

export interface Vote {
  userId: string;
  options: number[];
  entrySeq?: number;
}

export type ItemStatus = 'sending' | 'failed';

export interface TimelineItem {
  key: string;
  chatId: string;
  seq: number;
  id: string;
  senderId: string;
  senderName: string;
  clientMsgId: string;
  type: ContentType;
  content: Uint8Array;
  text: string;
  replyToSeq: number;
  createdAt: number;
  editedAt: number;
  deleted: boolean;
  attachments: Attachment[];
  forwarded: boolean;
  forwardCount: number;
  reactions: Reaction[];
  votes: Vote[];
  status?: ItemStatus;
  error?: string;
  /** A send held back until the chat's members are in its encryption group, for a while already. */
  heldForMembers?: boolean;
  progress?: number;
  file?: Blob;
  durationMs?: number;
}

export interface Timeline {
  items: TimelineItem[];
  cursor: number;
  changeCursor: number;
  historyStart: number;
  oldestLoaded: number;
  noOlder: boolean;
  noEarlier: boolean;
  loadingOlder: boolean;
  orphans: Message[];
}
