import { create } from 'zustand';

export interface MediaItem {
  /** An address to show at once; otherwise `load` resolves one. */
  src?: string;
  load?: () => Promise<string>;
  name?: string;
  video?: boolean;
  caption?: string;
}

interface MediaViewerState {
  items: MediaItem[];
  index: number;
  open: (items: MediaItem[], index: number) => void;
  go: (delta: number) => void;
  close: () => void;
}

function clampIndex(index: number, length: number): number {
  if (length === 0 || !Number.isFinite(index)) return 0;
  return Math.min(Math.max(Math.trunc(index), 0), length - 1);
}

export const MediaViewerStore = create<MediaViewerState>()((set, get) => ({
  items: [],
  index: 0,
  open: (items, index) => set({ items, index: clampIndex(index, items.length) }),
  go: (delta) => {
    const { items, index } = get();
    const next = index + delta;
    if (next >= 0 && next < items.length) set({ index: next });
  },
  close: () => set({ items: [], index: 0 }),
}));

/**
 * Opens the viewer on `item`; inside a gallery of several items it opens the whole gallery at
 * the item's place (the gallery's entry there is replaced by `item`).
 */
export function openInGallery(item: MediaItem, gallery?: { items: MediaItem[]; index: number }): void {
  const { open } = MediaViewerStore.getState();
  if (gallery && gallery.items.length > 1 && gallery.index >= 0 && gallery.index < gallery.items.length) {
    const items = gallery.items.slice();
    items[gallery.index] = item;
    open(items, gallery.index);
  } else {
    open([item], 0);
  }
}
