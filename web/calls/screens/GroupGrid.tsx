// The tiles of a group call: everybody in the room in join order, then invitees not in the room
// yet, then the user's own tile.
import { useTranslate } from '../../core/i18n';
import { Avatar, Icon } from '../../core/ui';
import { useMyUserId } from '../../session';
import type { CallState } from '../controller/callState';
import { callController } from '../controller/pageCallController';
import type { MediaTrackView } from '../media/mediaTypes';
import { personName } from './names';
import { VideoView } from './VideoTile';

interface Tile {
  id: string;
  name: string;
  video?: MediaTrackView;
  mirrored?: boolean;
  micOff: boolean;
  speaking: boolean;
  weak: boolean;
  note: string;
}

export function GroupGrid({ call }: { call: CallState }) {
  const t = useTranslate();
  const me = useMyUserId();
  const media = callController.currentMedia;
  void call.tracksVersion;
  const peers = media?.peers ?? [];
  const present = new Set(peers.map((p) => p.id));
  const tiles: Tile[] = peers.map((p) => ({
    id: p.id,
    name: personName(p.id),
    video: p.videoPause === 'none' ? p.video : undefined,
    micOff: p.micOff,
    speaking: p.speaking,
    weak: p.weak,
    note: p.reconnecting ? t('call.reconnecting') : p.videoPause !== 'none' ? t('call.videoPaused') : p.onHold ? t('call.onHold') : '',
  }));
  for (const [id, status] of Object.entries(call.roster)) {
    if (id === me || present.has(id) || (status !== 'ringing' && status !== 'joined')) continue;
    tiles.push({ id, name: personName(id), micOff: false, speaking: false, weak: false, note: t(status === 'ringing' ? 'call.calling' : 'call.tileConnecting') });
  }
  tiles.push({
    id: me ?? 'me',
    name: t('call.you'),
    video: call.cameraOn ? media?.localVideo : undefined,
    mirrored: true,
    micOff: !call.micOn,
    speaking: call.micOn && !!media?.speaking,
    weak: call.weakSignal,
    note: '',
  });
  return (
    <div className={`call-grid tiles-${Math.min(tiles.length, 3)}`}>
      {tiles.map((tile) => (
        <div key={tile.id} className={`call-tile${tile.speaking ? ' speaking' : ''}`} data-tile={tile.id}>
          {tile.video ? <VideoView track={tile.video} mirrored={tile.mirrored} /> : <Avatar seed={tile.id} name={tile.name} size={88} />}
          <div className="call-tile-foot">
            {tile.micOff && <Icon name="mic_off" size={14} />}
            {tile.weak && <Icon name="signal_weak" size={14} />}
            <span>{tile.name}</span>
            {tile.note && <em>{tile.note}</em>}
          </div>
        </div>
      ))}
    </div>
  );
}
