// Files waiting to be sent from the send dialog: one set for the page, belonging to one chat.
import { create } from 'zustand';

export const MAX_PENDING_FILES = 10;

interface PendingFilesState {
  chatId: string | null;
  files: File[];
  /** Appends for the same chat, replaces for another; never more than ten. */
  add(chatId: string, files: File[]): void;
  remove(index: number): void;
  clear(): void;
}

export const PendingFilesStore = create<PendingFilesState>()((set, get) => ({
  chatId: null,
  files: [],
  add(chatId, files) {
    if (files.length === 0) return;
    const current = get();
    const kept = current.chatId === chatId ? [...current.files, ...files] : files;
    set({ chatId, files: kept.slice(0, MAX_PENDING_FILES) });
  },
  remove(index) {
    set((state) => ({ files: state.files.filter((_, i) => i !== index) }));
  },
  clear() {
    set({ chatId: null, files: [] });
  },
}));

/** The files of a paste or drop: folders and empty untyped entries are left out. */
export function filesFromTransfer(transfer: Pick<DataTransfer, 'files'> | null): File[] {
  if (!transfer) return [];
  return Array.from(transfer.files).filter((file) => file.size > 0 || file.type !== '');
}
