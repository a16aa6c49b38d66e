// A test page for the calls: the real call screens, controller and media engine over the real
// session and sync engine, without the chat screens. The encryption manager's call side is a
// stand-in fed by the test, which derives the call secrets with the MLS module.
import { createRoot } from 'react-dom/client';
import { initLocale } from '../../../core/i18n';
import { initTheme } from '../../../core/theme';
import { Toast } from '../../../core/ui';
import { initSession, useChatsStore, useSyncEngine } from '../../../session';
import { CallButtons, CallLayer, CallsTab, OngoingCallBanner, callController, setCallE2ee, useCallEffects } from '../..';
import { callChatTitle } from '../../screens/names';
import type { CallMedia } from '../../media/CallMedia';

interface LabWindow {
  /** Chats whose calls are encrypted. */
  __labEncrypted?: string[];
  /** Exposed by the test: the secrets of a call, hex, by epoch. */
  __labSecrets?: (chatId: string, callId: string) => Promise<Array<{ epoch: number; secret: string }>>;
  __lab: unknown;
}
const lab = window as unknown as LabWindow;

const fromHex = (hex: string) => Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));

/**
 * The secrets of a call: from the test when it hands them over (derived with the MLS module in the
 * test process), else derived here from the chat and call, for pages whose driver cannot hand them
 * over (the desktop shell): one epoch, the same on every page of the same key world.
 */
async function secretsOf(chatId: string, callId: string): Promise<Array<{ epoch: number; secret: string }>> {
  if (lab.__labSecrets) return lab.__labSecrets(chatId, callId);
  const world = localStorage.getItem('velmor.lab.world') ?? 'shared';
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`velmor-lab:${world}:${chatId}:${callId}`));
  return [{ epoch: 0, secret: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') }];
}

setCallE2ee({
  prepareCall: async (chatId) => (lab.__labEncrypted ?? []).includes(chatId),
  watchCall: (chatId, callId, fn) => {
    const given = new Set<number>();
    let live = true;
    const poll = async () => {
      while (live) {
        for (const { epoch, secret } of await secretsOf(chatId, callId)) {
          if (!given.has(epoch) && live) {
            given.add(epoch);
            fn({ epoch, secret: fromHex(secret) });
          }
        }
        await new Promise((resolve) => setTimeout(resolve, 300));
      }
    };
    void poll();
    return () => {
      live = false;
    };
  },
});

/** Media counters of the remote tracks, from the library's receiver statistics. */
async function stats() {
  const media = callController.currentMedia as CallMedia | null;
  const room = media?.room;
  const result = { videoFrames: 0, videoPackets: 0, audioEnergy: 0, audioSamples: 0, byPeer: {} as Record<string, { videoFrames: number; audioEnergy: number }> };
  if (!room) return result;
  for (const participant of room.remoteParticipants.values()) {
    const peer = { videoFrames: 0, audioEnergy: 0 };
    for (const publication of participant.trackPublications.values()) {
      const report = await publication.track?.getRTCStatsReport?.();
      report?.forEach((entry: Record<string, unknown>) => {
        if (entry.type !== 'inbound-rtp') return;
        if (entry.kind === 'video') {
          peer.videoFrames += Number(entry.framesDecoded ?? 0);
          result.videoPackets += Number(entry.packetsReceived ?? 0);
        }
        if (entry.kind === 'audio') {
          peer.audioEnergy += Number(entry.totalAudioEnergy ?? 0);
          result.audioSamples += Number(entry.totalSamplesReceived ?? 0);
        }
      });
    }
    result.byPeer[participant.identity] = peer;
    result.videoFrames += peer.videoFrames;
    result.audioEnergy += peer.audioEnergy;
  }
  return result;
}

lab.__lab = { controller: callController, stats };

function Lab() {
  useSyncEngine();
  useCallEffects();
  const chats = useChatsStore((s) => s.chats);
  return (
    <div className="app" data-page="lab">
      <main>
        {Object.values(chats).map((chat) => (
          <section key={chat.id} data-lab-chat={chat.id}>
            <h3>{callChatTitle(chat) || chat.id}</h3>
            <CallButtons chat={chat} />
            <OngoingCallBanner chat={chat} />
          </section>
        ))}
      </main>
      <aside className="sidebar">
        <CallsTab onOpenChat={() => undefined} />
      </aside>
      <CallLayer />
      <Toast />
    </div>
  );
}

initLocale();
initTheme();
initSession();
createRoot(document.getElementById('root')!).render(<Lab />);
