// The call screens' own state: minimized or not, and which sheet is open.
import { create } from 'zustand';

interface CallUiState {
  minimized: boolean;
  devices: boolean;
  keyCard: boolean;
  adding: boolean;
  /** The highest notice sequence number already shown. */
  noticeShown: number;
  set(partial: Partial<Omit<CallUiState, 'set'>>): void;
}

export const useCallUi = create<CallUiState>()((set) => ({
  minimized: false,
  devices: false,
  keyCard: false,
  adding: false,
  noticeShown: 0,
  set: (partial) => set(partial),
}));
