// The JSON contents of the structured message types, read leniently: a content that does not
// parse, or a field of the wrong kind, reads as absent.
import { parseContentJson } from '../../session';

type Fields = Record<string, unknown>;

function fieldsOf(content: Uint8Array): Fields {
  const parsed = parseContentJson(content);
  return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Fields) : {};
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const number = (value: unknown): number | undefined => {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : undefined;
};

export interface PollContent {
  question: string;
  options: string[];
  multiple: boolean;
}

export function readPoll(content: Uint8Array): PollContent {
  const f = fieldsOf(content);
  const options = Array.isArray(f.options) ? f.options.map(text) : [];
  return { question: text(f.question), options, multiple: f.multiple === true };
}

export interface LocationContent {
  latitude?: number;
  longitude?: number;
  title: string;
  address: string;
}

export function readLocation(content: Uint8Array): LocationContent {
  const f = fieldsOf(content);
  return { latitude: number(f.latitude), longitude: number(f.longitude), title: text(f.title), address: text(f.address) };
}

export function readContact(content: Uint8Array): { name: string; phone: string } {
  const f = fieldsOf(content);
  return { name: text(f.name), phone: text(f.phone) };
}

export function readPayment(content: Uint8Array): { amount: number; currency: string; comment: string } {
  const f = fieldsOf(content);
  return { amount: number(f.amount) ?? 0, currency: text(f.currency), comment: text(f.comment) };
}

export function readStickerEmoji(content: Uint8Array): string {
  return text(fieldsOf(content).emoji);
}

export interface SystemContent {
  event: string;
  actor: string;
  target: string;
  value: string;
}

/** Both JSON spellings of the names are read. */
export function readSystem(content: Uint8Array): SystemContent {
  const f = fieldsOf(content);
  return {
    event: text(f.event),
    actor: text(f.actor_name) || text(f.actorName),
    target: text(f.target_name) || text(f.targetName),
    value: text(f.value),
  };
}
