// The realtime connection's status as the screens show it.
import { create } from 'zustand';

export type ConnectionStatus = 'offline' | 'connecting' | 'online';

export const ConnectionStore = create<{ status: ConnectionStatus }>()(() => ({ status: 'offline' }));
