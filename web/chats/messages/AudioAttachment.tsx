import { isVoiceAttachment, type Attachment } from '../../session';
import { VoicePlayer } from './VoicePlayer';

/** A voice note in its own player; other audio in the platform's, without a download control under the save policy. */
export function AudioAttachment({ attachment, kind, url, blockSave }: { attachment: Attachment; kind: string; url: string; blockSave: boolean }) {
  if (isVoiceAttachment({ kind, name: attachment.name })) {
    return <VoicePlayer id={attachment.id} src={url} durationMs={Number(attachment.durationMs)} />;
  }
  return (
    <audio
      className="audio-player"
      src={url}
      controls
      controlsList={blockSave ? 'nodownload' : undefined}
      preload="none"
      onClick={(event) => event.stopPropagation()}
    />
  );
}
