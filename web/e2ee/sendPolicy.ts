// What a send does in an encryptable chat, decided from what the device knows: one pure function
// for messages, edits, reactions, votes, forwards and calls. The manager gathers the facts step by
// step (it publishes the device, asks the server for the chat's group, joins, creates) and asks
// again with each new fact until the answer is to seal, to send plain or to refuse.

/** What a send is for: a message (or side entry, or forward), placing a call, or answering one. */
export type SendPurpose = 'message' | 'placeCall' | 'answerCall';

/** The chat as far as encryption goes. */
export type ChatKind = 'notEncryptable' | 'direct' | 'directWithMyself' | 'group';

/** The device in this tab: open, being opened or held elsewhere, or impossible in this browser. */
export type DeviceState = 'open' | 'undecided' | 'unavailable';

/** Whether the server has MLS: yes, no, not asked yet, or still unknown after asking. */
export type ServerMls = 'yes' | 'no' | 'unasked' | 'unknown';

/** The server's word on the chat's group, once asked. */
export type ServerGroup =
  | { kind: 'unasked' }
  /** The server could not be asked (without a device). */
  | { kind: 'unreachable' }
  /** No MLS for this chat. */
  | { kind: 'none' }
  | { kind: 'exists' }
  /** No group yet: `unready` users have no device with key packages, `others` devices would be added. */
  | { kind: 'absent'; unready: number; others: number };

export interface SendFacts {
  purpose: SendPurpose;
  kind: ChatKind;
  device: DeviceState;
  server: ServerMls;
  /** The server demands encryption. */
  required: boolean;
  /** This device holds the chat's group. */
  hasGroup: boolean;
  /** The device knows the chat is encrypted: it joined its group, saw an MLS row, holds its start, or the server named its group. */
  encrypted: boolean;
  /** The group held here is due for a re-check against the member list. */
  recheckDue: boolean;
  /** A recent decision that the chat goes in plaintext still stands. */
  plainDecided: boolean;
  serverGroup: ServerGroup;
  /** What creating the group answered, when it was tried. */
  created?: 'plain' | 'lost';
}

/** Why a send does not go; the texts of the errors the send pipeline and the call controller turn into words. */
export type RefusalReason =
  | 'end-to-end encryption is not ready'
  | 'end-to-end encryption state unknown'
  | 'server without end-to-end encryption'
  | 'encrypted chat has no group'
  | 'direct chat not encrypted'
  | 'members without keys'
  | 'cannot create the group yet'
  | 'cannot join the group'
  /** Calls: it would not be encrypted in an encrypted chat. */
  | 'insecure'
  /** Calls: a member's device cannot take part. */
  | 'outdated';

export type SendStep =
  | { do: 'plain' }
  | { do: 'seal' }
  /** Bring the group in line with the member list, then seal. */
  | { do: 'recheckThenSeal' }
  /** Publish the device to learn whether the server has MLS, then ask again. */
  | { do: 'publish' }
  /** Ask the server about the chat's group, then ask again. */
  | { do: 'askServer' }
  /** Join the group, then seal; when joining fails, refuse with the reason. */
  | { do: 'join'; orElse: RefusalReason }
  /** Create the group with the devices that lack one, then seal (or ask again with what creating answered). */
  | { do: 'create' }
  | { do: 'refuse'; reason: RefusalReason };

const plain: SendStep = { do: 'plain' };
const refuse = (reason: RefusalReason): SendStep => ({ do: 'refuse', reason });

/** What the send does next. */
export function decideSend(f: SendFacts): SendStep {
  const call = f.purpose !== 'message';
  if (f.kind === 'notEncryptable') return plain;

  if (f.device !== 'open') {
    const notReady = refuse(call ? 'insecure' : 'end-to-end encryption is not ready');
    if (f.device === 'undecided' || f.encrypted) return notReady;
    // A browser that cannot keep a device asks the server whether the chat has a group.
    if (f.serverGroup.kind === 'unasked') return { do: 'askServer' };
    if (f.serverGroup.kind === 'exists' || f.serverGroup.kind === 'unreachable') return notReady;
    return plain;
  }

  if (f.server === 'unasked') return { do: 'publish' };
  if (f.server === 'unknown') return refuse('end-to-end encryption state unknown');
  if (f.server === 'no') {
    if (call) return f.encrypted ? refuse('insecure') : plain;
    return f.required || f.encrypted ? refuse('server without end-to-end encryption') : plain;
  }

  if (f.hasGroup) return f.recheckDue ? { do: 'recheckThenSeal' } : { do: 'seal' };
  // Messages keep a plaintext decision for a while; a call asks each time.
  if (!call && f.plainDecided && !f.encrypted) return plain;

  const group = f.serverGroup;
  if (group.kind === 'unasked' || group.kind === 'unreachable') return { do: 'askServer' };
  if (group.kind === 'none') {
    if (call) return f.encrypted ? refuse('insecure') : plain;
    // The server hides the group of a chat this device knows encrypted: never plaintext there.
    if (f.encrypted) return { do: 'join', orElse: 'encrypted chat has no group' };
    return f.required && f.kind !== 'group' ? refuse('direct chat not encrypted') : plain;
  }
  if (group.kind === 'exists') return { do: 'join', orElse: call ? 'insecure' : 'cannot join the group' };

  if (f.created === 'lost') return { do: 'join', orElse: call ? 'insecure' : 'cannot join the group' };
  if (f.created === 'plain') {
    if (call) return refuse('insecure');
    if (f.required) return refuse('cannot create the group yet');
    return f.encrypted ? refuse('encrypted chat has no group') : plain;
  }
  if (f.purpose === 'answerCall') return refuse('insecure');
  if (group.unready > 0 || group.others === 0) {
    if (call) return refuse('outdated');
    if (f.encrypted) return refuse('members without keys');
    const allowed = !f.required || (group.unready === 0 && f.kind === 'directWithMyself');
    return allowed ? plain : refuse('members without keys');
  }
  return { do: 'create' };
}
