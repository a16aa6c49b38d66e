import { create } from 'zustand';

export interface AskOptions {
  title: string;
  text?: string;
  ok: string;
  icon?: string;
  danger?: boolean;
}

export interface PendingQuestion extends AskOptions {
  resolve: (yes: boolean) => void;
}

interface ConfirmState {
  current: PendingQuestion | null;
  answer: (yes: boolean) => void;
}

export const ConfirmStore = create<ConfirmState>()((set, get) => ({
  current: null,
  answer: (yes) => {
    const pending = get().current;
    if (!pending) return;
    set({ current: null });
    pending.resolve(yes);
  },
}));

/** Asks a yes/no question in the page-wide dialog; a question still open is answered "no" first. */
export function ask(options: AskOptions): Promise<boolean> {
  ConfirmStore.getState().answer(false);
  return new Promise<boolean>((resolve) => {
    ConfirmStore.setState({ current: { ...options, resolve } });
  });
}
