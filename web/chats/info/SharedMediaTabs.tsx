// The chat's shared media in tabs: pictures and videos, files, links and voice notes, from the
// messages loaded on this device.
import { useMemo, useState, type MouseEvent } from 'react';
import { formatSize, formatTime } from '../../core/format';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, openInGallery, saveFile, showToast } from '../../core/ui';
import { useTimeline, type TimelineItem } from '../../session';
import { collectSharedMedia, loadAttachment, type SharedAttachment, type SharedMedia } from '../media';
import { attachmentKind } from '../messages/gallery';
import { shownFileName } from '../messages/fileName';
import { mediaAddress } from '../messages/mediaAddress';
import { BLOCKED_BUTTON_PROPS, toastSaveBlocked } from '../messages/savePolicy';
import { useChatsHost } from '../chatsHost';
import { VoicePlayer } from '../messages/VoicePlayer';

export const MEDIA_TILES_MAX = 60;
type Tab = 'media' | 'files' | 'links' | 'voice';
const TABS: Tab[] = ['media', 'files', 'links', 'voice'];
const NO_ITEMS: TimelineItem[] = [];

/** The tab shown: the chosen one while it has entries, else the first that has any. */
export function shownTab(shared: SharedMedia, chosen: Tab): Tab | null {
  if (shared[chosen].length > 0) return chosen;
  return TABS.find((tab) => shared[tab].length > 0) ?? null;
}

function blockMenu(event: MouseEvent): void {
  event.preventDefault();
  toastSaveBlocked();
}

function MediaGrid({ entries, blockSave }: { entries: SharedAttachment[]; blockSave: boolean }) {
  return (
    <div className="shared-grid">
      {entries.slice(0, MEDIA_TILES_MAX).map(({ item, attachment }) => {
        const url = mediaAddress(attachment.url);
        const thumb = mediaAddress(attachment.thumbUrl);
        const video = attachmentKind(attachment, item.type) === 'video';
        const src = url ?? thumb;
        const open = () => {
          if (!src) return;
          if (video && !blockSave) {
            window.open(src, '_blank', 'noopener,noreferrer');
            return;
          }
          openInGallery({ src, name: attachment.name, caption: item.text, video });
        };
        const picture = video ? thumb : (thumb ?? url);
        return (
          <button
            key={`${item.key}:${attachment.id}`}
            type="button"
            className="shared-tile"
            aria-label={attachment.name || undefined}
            onClick={open}
            onContextMenu={blockSave ? blockMenu : undefined}
            draggable={!blockSave}
          >
            {picture ? <img src={picture} alt="" loading="lazy" draggable={!blockSave} /> : <Icon name="play" size={28} />}
            {video && picture && (
              <span className="shared-play">
                <Icon name="play" size={18} />
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

function FileRows({ entries, blockSave }: { entries: SharedAttachment[]; blockSave: boolean }) {
  const t = useTranslate();
  return (
    <div className="shared-rows">
      {entries.map(({ item, attachment }) => {
        const name = attachment.name || t('msg.file');
        // An encrypted file's address holds only ciphertext: it is decrypted when saved.
        const url = attachment.encrypted ? undefined : mediaAddress(attachment.url);
        const save = attachment.encrypted
          ? () =>
              loadAttachment(attachment).then(
                (decrypted) => saveFile(decrypted, name),
                () => showToast(translate('chat.fileDecryptFailed')),
              )
          : url
            ? () => saveFile(url, name)
            : null;
        const body = (
          <>
            <span className="ii shared-file-icon">
              <Icon name="file_text" size={18} />
            </span>
            <span className="txt">
              <bdi className="shared-name">{shownFileName(name)}</bdi>
              <small>
                {formatSize(Number(attachment.size))} · {formatTime(item.createdAt)}
              </small>
            </span>
          </>
        );
        const key = `${item.key}:${attachment.id}`;
        if (blockSave || !save) {
          return (
            <span key={key} className="item" {...(blockSave ? BLOCKED_BUTTON_PROPS : {})}>
              {body}
            </span>
          );
        }
        return (
          <button key={key} type="button" className="item" onClick={() => void save()}>
            {body}
          </button>
        );
      })}
    </div>
  );
}

function LinkRows({ entries }: { entries: SharedMedia['links'] }) {
  return (
    <div className="shared-rows">
      {entries.map(({ item, url }, i) => {
        const href = mediaAddress(url);
        return (
          <a key={`${item.key}:${i}`} className="item" href={href} target="_blank" rel="noopener noreferrer">
            <span className="ii" style={{ background: '#007AFF' }}>
              <Icon name="topic_link" size={18} />
            </span>
            <span className="txt">
              <span className="shared-name">{url.replace(/^https?:\/\//, '')}</span>
              <small>{item.senderName || formatTime(item.createdAt)}</small>
            </span>
          </a>
        );
      })}
    </div>
  );
}

function VoiceRows({ entries }: { entries: SharedAttachment[] }) {
  return (
    <div className="shared-rows">
      {entries.map(({ item, attachment }) => {
        const url = mediaAddress(attachment.url);
        return url ? (
          <div key={`${item.key}:${attachment.id}`} className="shared-voice">
            <VoicePlayer id={attachment.id} src={url} durationMs={Number(attachment.durationMs)} />
          </div>
        ) : null;
      })}
    </div>
  );
}

export function SharedMediaTabs({ chatId }: { chatId: string }) {
  const t = useTranslate();
  const items = useTimeline(chatId)?.items ?? NO_ITEMS;
  const shared = useMemo(() => collectSharedMedia(items), [items]);
  const [chosen, setChosen] = useState<Tab>('media');
  const blockSave = useChatsHost().useBlockSaveMedia();
  const tab = shownTab(shared, chosen);
  if (!tab) return null;
  return (
    <section className="info-section shared-media">
      <div className="seg shared-tabs" role="tablist">
        {TABS.filter((name) => shared[name].length > 0).map((name) => (
          <button key={name} type="button" role="tab" aria-selected={name === tab} className={name === tab ? 'on' : undefined} onClick={() => setChosen(name)}>
            {t(`info.tab.${name}`)} {shared[name].length}
          </button>
        ))}
      </div>
      {tab === 'media' && <MediaGrid entries={shared.media} blockSave={blockSave} />}
      {tab === 'files' && <FileRows entries={shared.files} blockSave={blockSave} />}
      {tab === 'links' && <LinkRows entries={shared.links} />}
      {tab === 'voice' && <VoiceRows entries={shared.voice} />}
      <p className="hint">{t('info.sharedHint')}</p>
    </section>
  );
}
