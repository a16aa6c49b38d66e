// The company directory of the active work account: a page of colleagues for a search text, and
// how one entry is labelled under the company's phone policy.
import { ApiClient } from '../../session';
import { formatPhone } from '../../core/format';

export interface DirectoryEntry {
  userId: string;
  displayName: string;
  department: string;
  title: string;
  phone: string;
}

export interface DirectoryPage {
  items: DirectoryEntry[];
  next: string;
}

const text = (record: Record<string, unknown>, key: string): string =>
  typeof record[key] === 'string' ? (record[key] as string) : '';

function parseEntry(value: unknown): DirectoryEntry | null {
  if (!value || typeof value !== 'object') return null;
  const record = value as Record<string, unknown>;
  const userId = text(record, 'user_id');
  if (userId === '') return null;
  return {
    userId,
    displayName: text(record, 'display_name'),
    department: text(record, 'department'),
    title: text(record, 'title'),
    phone: text(record, 'phone'),
  };
}

export function parseDirectoryPage(body: unknown): DirectoryPage {
  const record = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  const items = Array.isArray(record.items) ? record.items : [];
  return {
    items: items.map(parseEntry).filter((entry): entry is DirectoryEntry => entry !== null),
    next: text(record, 'next_cursor'),
  };
}

export async function searchWorkDirectory(query: string, cursor = '', signal?: AbortSignal): Promise<DirectoryPage> {
  const params = new URLSearchParams();
  if (query.trim() !== '') params.set('q', query.trim());
  if (cursor !== '') params.set('cursor', cursor);
  const search = params.toString();
  return parseDirectoryPage(await ApiClient.get(`/v1/work/directory${search ? `?${search}` : ''}`, signal));
}

export function directoryEntryLabel(entry: DirectoryEntry, showPhones: boolean): { name: string; sub: string } {
  const phone = showPhones && entry.phone !== '' ? formatPhone(entry.phone) : '';
  return {
    name: entry.displayName || phone || '—',
    sub: [entry.title, entry.department, entry.displayName ? phone : ''].filter((part) => part !== '').join(' · '),
  };
}
