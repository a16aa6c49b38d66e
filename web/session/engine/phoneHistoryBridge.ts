// What the messaging engine needs from the phone-history link of the encryption module: started
// with the encryption device and stopped with the session, and asked when a chat's earlier history
// is neither on the server nor stored here. Until the encryption module plugs in its link with
// `setPhoneHistory`, there is no link: nothing starts and the phone is never asked.

/** "ask": the phone may have earlier messages; "wait": a request is running; "none": nothing to ask. */
export type OlderFromPhone = 'none' | 'wait' | 'ask';

export interface PhoneHistoryApi {
  start(): void;
  stop(): void;
  olderFromPhone(chatId: string, beforeSeq: number): OlderFromPhone;
  /** Asks the phone for up to `limit` messages below `beforeSeq`; true when it answered. */
  askEarlier(chatId: string, beforeSeq: number, limit: number): Promise<boolean>;
}

const noLink: PhoneHistoryApi = {
  start: () => undefined,
  stop: () => undefined,
  olderFromPhone: () => 'none',
  askEarlier: async () => false,
};

let current: PhoneHistoryApi = noLink;

export function phoneHistory(): PhoneHistoryApi {
  return current;
}

export function setPhoneHistory(next: PhoneHistoryApi): void {
  current = next;
}
