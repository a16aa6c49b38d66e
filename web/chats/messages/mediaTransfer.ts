// The attachment downloads that message rendering asks for: fresh links of plain attachments and
// the decrypted object URLs of encrypted ones, from the server or through the phone. The transfer
// module installs its implementation with `provideMediaTransfer`; until it has, views show what
// they can without it (plain attachments by their own links, encrypted ones as locked files).
import type { Attachment } from '../../session';
import type { PhoneLink } from '../chatsHost';

export interface MediaTransfer {
  /** Fresh links for a plain attachment; never fails (a failure gives it marked expired). */
  refreshLinks(attachment: Attachment): Promise<Attachment>;
  /** Object URL of the decrypted thumbnail or full file; single-flight per attachment. */
  loadAttachment(attachment: Attachment, thumb?: boolean): Promise<string>;
  /** Object URL of the full file of an encrypted attachment, through the phone. */
  fetchFromPhone(attachment: Attachment, chatId: string, phone: PhoneLink): Promise<string>;
  /** A plain attachment the phone uploaded again, with fresh links. */
  fetchPlainFromPhone(attachment: Attachment, chatId: string, phone: PhoneLink): Promise<Attachment>;
  /** The server no longer has the file. */
  isExpired(error: unknown): boolean;
  /** The phone has no copy either. */
  isNotOnPhone(error: unknown): boolean;
  /** Keeps a loaded object URL alive while a view shows it; call the result to let it go. */
  hold?(url: string): () => void;
}

let transfer: MediaTransfer | null = null;

export function provideMediaTransfer(next: MediaTransfer | null): void {
  transfer = next;
}

export function mediaTransfer(): MediaTransfer | null {
  return transfer;
}
