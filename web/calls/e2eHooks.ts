// End-to-end builds (VITE_VELMOR_E2E=1, never a shipped one) let the journeys read what no screen
// shows: the call record, the media counters of the remote tracks from the media library's
// receiver statistics, and the key announcement of the own participant; and play a participant
// whose call keys are not the group's.
import { callE2ee, setCallE2ee } from './controller/callE2ee';
import { callController } from './controller/pageCallController';
import type { CallMedia } from './media/CallMedia';

export interface CallMediaStats {
  /** Video frames decoded, all remote tracks. */
  videoFrames: number;
  /** Video packets received, decodable or not. */
  videoPackets: number;
  audioEnergy: number;
  byPeer: Record<string, { videoFrames: number; audioEnergy: number }>;
}

function room() {
  return (callController.currentMedia as CallMedia | null)?.room ?? null;
}

async function stats(): Promise<CallMediaStats> {
  const result: CallMediaStats = { videoFrames: 0, videoPackets: 0, audioEnergy: 0, byPeer: {} };
  const current = room();
  if (!current) return result;
  for (const participant of current.remoteParticipants.values()) {
    const peer = { videoFrames: 0, audioEnergy: 0 };
    for (const publication of participant.trackPublications.values()) {
      const report = await publication.track?.getRTCStatsReport?.();
      report?.forEach((entry: Record<string, unknown>) => {
        if (entry.type !== 'inbound-rtp') return;
        if (entry.kind === 'video') {
          peer.videoFrames += Number(entry.framesDecoded ?? 0);
          result.videoPackets += Number(entry.packetsReceived ?? 0);
        } else if (entry.kind === 'audio') {
          peer.audioEnergy += Number(entry.totalAudioEnergy ?? 0);
        }
      });
    }
    result.byPeer[participant.identity] = peer;
    result.videoFrames += peer.videoFrames;
    result.audioEnergy += peer.audioEnergy;
  }
  return result;
}

/** From now on this page's calls take secrets of its own making instead of the group's. */
function foreignKeys(): void {
  const manager = callE2ee();
  const made = new Map<number, Uint8Array>();
  setCallE2ee({
    prepareCall: (chatId, create) => manager.prepareCall(chatId, create),
    watchCall: (chatId, callId, fn) =>
      manager.watchCall(chatId, callId, ({ epoch, members }) => {
        if (!made.has(epoch)) made.set(epoch, crypto.getRandomValues(new Uint8Array(32)));
        fn({ epoch, secret: made.get(epoch)!, members });
      }),
  });
}

if (import.meta.env.VITE_VELMOR_E2E === '1') {
  (window as unknown as { __velmorCalls: unknown }).__velmorCalls = {
    state: () => ({ ...callController.state }),
    stats,
    /** The key epochs the own participant announces ("first-last"), and the one it sends with. */
    keys: () => ({
      announced: room()?.localParticipant.attributes.e2ee ?? '',
      sending: (callController.currentMedia as CallMedia | null)?.sendingEpoch ?? null,
    }),
    foreignKeys,
  };
}
