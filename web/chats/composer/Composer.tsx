// The line under the feed: the text with its reply or edit context, attachments, emoji, voice
// notes and polls. The unsent text is the chat's draft.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { formatDuration } from '../../core/format';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, showToast, useEscapeKey } from '../../core/ui';
import { DraftStore, notifyTyping, sendText, sendVoice, type TimelineItem } from '../../session';
import { messagePreview } from '../messages/messagePreview';
import { useChatsHost } from '../chatsHost';
import { AttachMenu } from './AttachMenu';
import { COMPOSER_MAX_HEIGHT_PX, enterAction } from './composerKeys';
import { EmojiPicker } from './EmojiPicker';
import { MediaSendDialog } from './MediaSendDialog';
import { filesFromTransfer, PendingFilesStore } from './pendingFiles';
import { PollDialog } from './PollDialog';
import { useVoiceRecorder } from './useVoiceRecorder';
import { VOICE_MIN_MS } from './voiceRecording';
import './composer.css';

export interface ComposerProps {
  chatId: string;
  meId: string;
  reply: TimelineItem | null;
  edit: TimelineItem | null;
  onClear: () => void;
  onEditSubmit: (item: TimelineItem, text: string) => void;
  onEditLast: () => void;
}

function ContextBar({ item, editing, meId, onCancel }: { item: TimelineItem; editing: boolean; meId: string; onCancel: () => void }) {
  const t = useTranslate();
  const title = editing
    ? t('composer.editing')
    : item.senderId === meId
      ? t('composer.replySelf')
      : t('composer.replyTo', { name: item.senderName });
  return (
    <div className="composer-context">
      <Icon name={editing ? 'menu_edit' : 'menu_reply'} size={20} />
      <span className="composer-context-text">
        <b>{title}</b>
        <span>{messagePreview(item, meId)}</span>
      </span>
      <button type="button" className="icon-btn" aria-label={t('composer.cancel')} onClick={onCancel}>
        <Icon name="close" size={18} />
      </button>
    </div>
  );
}

function RecordingBar({ elapsed, levels, onDiscard }: { elapsed: number; levels: number[]; onDiscard: () => void }) {
  const t = useTranslate();
  return (
    <div className="recording-bar">
      <span className="recording-dot" />
      <span className="recording-time">{formatDuration(Math.floor(elapsed / 1000))}</span>
      <span className="recording-levels">
        {levels.map((level, i) => (
          <span key={i} style={{ height: `${Math.max(12, level * 100)}%` }} />
        ))}
      </span>
      <button type="button" className="icon-btn" aria-label={t('voice.cancel')} onClick={onDiscard}>
        <Icon name="trash" size={20} />
      </button>
    </div>
  );
}

export function Composer({ chatId, meId, reply, edit, onClear, onEditSubmit, onEditLast }: ComposerProps) {
  const t = useTranslate();
  const host = useChatsHost();
  const [text, setText] = useState(() => DraftStore.getDraft(chatId));
  // The edit the field was last filled for: one place decides what the field holds when an edit
  // starts (the message) or ends in any way (submitted, cancelled, replaced by a reply): the draft.
  const [filledFor, setFilledFor] = useState<TimelineItem | null>(null);
  if (edit !== filledFor) {
    setFilledFor(edit);
    setText(edit ? edit.text : DraftStore.getDraft(chatId));
  }
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [attachOpen, setAttachOpen] = useState(false);
  // An open picker takes Escape before the reply context and the page (which would close the chat).
  const closeEmoji = useCallback(() => setEmojiOpen(false), []);
  useEscapeKey(closeEmoji, emojiOpen);
  const [pollOpen, setPollOpen] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const recorder = useVoiceRecorder();
  const recording = recorder.state === 'recording';

  const change = (next: string) => {
    setText(next);
    if (!edit) DraftStore.setDraft(chatId, next);
  };

  // An edit or a reply (and a new chat) focuses the field.
  useEffect(() => {
    field.current?.focus();
  }, [edit, reply, chatId]);

  // The field grows with its text up to its limit, then scrolls.
  const fitHeight = useCallback(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, COMPOSER_MAX_HEIGHT_PX)}px`;
  }, []);
  useLayoutEffect(fitHeight, [text, fitHeight]);

  // Measured while the window is hidden (a start in the tray), the field has no width yet and its
  // height comes out several lines tall: it is measured again whenever its width changes.
  useEffect(() => {
    const el = field.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let width = -1;
    const observer = new ResizeObserver((entries) => {
      const next = entries[entries.length - 1]?.contentRect.width ?? 0;
      if (next === width) return;
      width = next;
      fitHeight();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [fitHeight, recording]);

  const { state: recorderState, reset: resetRecorder } = recorder;
  useEffect(() => {
    if (recorderState !== 'denied' && recorderState !== 'missing') return;
    showToast(translate(recorderState === 'missing' ? 'voice.noMicrophone' : 'voice.denied'));
    resetRecorder();
  }, [recorderState, resetRecorder]);

  const submit = () => {
    const trimmed = text.trim();
    if (trimmed === '') return;
    if (edit) {
      if (trimmed !== edit.text) onEditSubmit(edit, trimmed);
    } else {
      void sendText(chatId, trimmed, reply?.seq ?? 0);
      change('');
    }
    setEmojiOpen(false);
    onClear();
    notifyTyping(chatId, false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const { key, shiftKey, ctrlKey, metaKey } = event;
    const isComposing = event.nativeEvent.isComposing;
    if (isComposing) return;
    if (enterAction({ key, shiftKey, ctrlKey, metaKey, isComposing }, host.ctrlEnter()) === 'send') {
      event.preventDefault();
      submit();
      return;
    }
    const plain = !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (event.key === 'ArrowUp' && plain && text === '' && !reply && !edit) {
      event.preventDefault();
      onEditLast();
    } else if (event.key === 'Escape' && (reply || edit)) {
      // The context goes; the chat stays open.
      event.preventDefault();
      event.stopPropagation();
      onClear();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (edit) return;
    const files = filesFromTransfer(event.clipboardData);
    if (files.length === 0) return;
    event.preventDefault();
    PendingFilesStore.getState().add(chatId, files);
  };

  const sendRecording = async () => {
    const result = await recorder.stop(true);
    const replyTo = reply?.seq ?? 0;
    onClear();
    if (result && result.durationMs >= VOICE_MIN_MS) void sendVoice(chatId, result.blob, result.durationMs, replyTo);
  };

  const closeAttach = useCallback(() => setAttachOpen(false), []);
  const context = edit ?? reply;
  const showSend = recording || text.trim() !== '' || edit !== null;

  return (
    <div className="composer" data-toast-clear>
      {context && <ContextBar item={context} editing={edit !== null} meId={meId} onCancel={onClear} />}
      <div className="composer-line">
        <div className="composer-attach">
          <button
            type="button"
            className="icon-btn"
            aria-label={t('composer.attach')}
            aria-expanded={attachOpen}
            disabled={edit !== null || recording}
            onClick={() => setAttachOpen((open) => !open)}
          >
            <Icon name="paperclip" size={22} />
          </button>
          {attachOpen && (
            <AttachMenu
              onPick={(files) => PendingFilesStore.getState().add(chatId, files)}
              onClose={closeAttach}
              poll={() => setPollOpen(true)}
            />
          )}
        </div>
        {recording ? (
          <RecordingBar elapsed={recorder.elapsed} levels={recorder.levels} onDiscard={() => void recorder.stop(false)} />
        ) : (
          <textarea
            ref={field}
            className="composer-field"
            rows={1}
            placeholder={t('composer.placeholder')}
            aria-label={t('composer.placeholder')}
            value={text}
            onChange={(event) => {
              change(event.target.value);
              notifyTyping(chatId, event.target.value !== '');
            }}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
          />
        )}
        <div className="composer-emoji">
          <button
            type="button"
            className="icon-btn"
            aria-label={t('composer.emoji')}
            aria-expanded={emojiOpen}
            onClick={() => setEmojiOpen((open) => !open)}
          >
            <Icon name="composer_smiley" size={22} />
          </button>
          {emojiOpen && (
            <EmojiPicker
              onPick={(emoji) => {
                change(text + emoji);
                field.current?.focus();
              }}
            />
          )}
        </div>
        {showSend ? (
          <button
            type="button"
            className="send-btn"
            aria-label={t('composer.send')}
            onClick={recording ? () => void sendRecording() : submit}
          >
            <Icon name="composer_send" size={22} />
          </button>
        ) : (
          <button type="button" className="icon-btn mic-btn" aria-label={t('voice.record')} onClick={() => void recorder.start()}>
            <Icon name="composer_mic" size={22} />
          </button>
        )}
      </div>
      {pollOpen && <PollDialog chatId={chatId} onClose={() => setPollOpen(false)} />}
      <MediaSendDialog chatId={chatId} replyToSeq={reply?.seq ?? 0} onSent={onClear} />
    </div>
  );
}
