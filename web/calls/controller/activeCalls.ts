// The group calls running in the user's chats (for the banners of the open chat).
import { create } from 'zustand';
import { CallParticipantStatus, RealtimeConnection, type CallParticipants } from '../../session';
import { fetchActiveCalls } from './callApi';

interface ActiveCallsState {
  calls: Record<string, CallParticipants>;
}

export const useActiveCallsStore = create<ActiveCallsState>()(() => ({ calls: {} }));

export function joinedCount(call: CallParticipants): number {
  return call.participants.filter((p) => p.status === CallParticipantStatus.JOINED).length;
}

/** Folds one roster push into the map: an ended call, or one nobody has joined, leaves it. */
export function applyParticipants(calls: Record<string, CallParticipants>, push: CallParticipants): Record<string, CallParticipants> {
  const stored = calls[push.chatId];
  if (push.ended || joinedCount(push) === 0) {
    if (!stored || (!push.ended && stored.callId !== push.callId)) return calls;
    const { [push.chatId]: _gone, ...rest } = calls;
    return rest;
  }
  return { ...calls, [push.chatId]: push };
}

export async function loadActiveCalls(): Promise<void> {
  try {
    const list = await fetchActiveCalls();
    const calls: Record<string, CallParticipants> = {};
    for (const call of list) if (!call.ended && joinedCount(call) > 0) calls[call.chatId] = call;
    useActiveCallsStore.setState({ calls });
  } catch (error) {
    console.warn('calls: active', error);
  }
}

let unsubs: Array<() => void> = [];

export function startActiveCalls(): void {
  if (unsubs.length > 0) return;
  unsubs = [
    RealtimeConnection.on('callParticipants', (push: CallParticipants) =>
      useActiveCallsStore.setState((s) => {
        const calls = applyParticipants(s.calls, push);
        return calls === s.calls ? s : { calls };
      }),
    ),
    RealtimeConnection.on('open', () => void loadActiveCalls()),
  ];
  if (RealtimeConnection.connected) void loadActiveCalls();
}

export function stopActiveCalls(): void {
  for (const off of unsubs) off();
  unsubs = [];
  useActiveCallsStore.setState({ calls: {} });
}

export function useActiveCall(chatId: string): CallParticipants | undefined {
  return useActiveCallsStore((s) => s.calls[chatId]);
}
