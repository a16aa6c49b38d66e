// The open conversation: header, in-chat search, call banner, pinned bar, feed, composer, and the
// message menu and forward dialog above them. Jumps to a message named by `?m=` in the address.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { translate, useTranslate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import {
  cancelSend,
  ContentType,
  removeItem,
  retrySend,
  SyncEngine,
  TimelineStore,
  useChat,
  useMyUserId,
  type Chat,
  type TimelineItem,
} from '../../session';
import { ForwardDialog } from '../actions/ForwardDialog';
import { castVote, editMessage, setPin, toggleReaction } from '../actions/messageActions';
import { MessageMenu, QUICK_REACTIONS } from '../actions/MessageMenu';
import { PinnedBar } from '../actions/PinnedBar';
import { Composer } from '../composer/Composer';
import { FileDropZone } from '../composer/FileDropZone';
import { useChatsHost } from '../chatsHost';
import { ChatHeader } from './ChatHeader';
import { canPinMessages, canPostIn } from '../list/chatRules';
import { Feed, type FeedHandle } from './Feed';
import { InChatSearch } from './InChatSearch';
import type { TileActions } from './MessageTile';
import './conversation.css';

/** Wait before the jump named in the address, so the feed has laid out. */
export const JUMP_DELAY_MS = 120;

export interface ChatViewProps {
  chatId: string;
  onBack: () => void;
  onOpen: (chatId: string, seq?: number) => void;
  onInfo: () => void;
  search: boolean;
  onSearch: (open: boolean) => void;
}

/** The `m` parameter as a seq to show, or null when it names none. */
export function jumpTarget(m: string | null): number | null {
  if (m === null || m.trim() === '') return null;
  const seq = Number(m);
  return Number.isInteger(seq) && seq > 0 ? seq : null;
}

export function ChatView(props: ChatViewProps) {
  const t = useTranslate();
  const chat = useChat(props.chatId);
  if (!chat) {
    return (
      <div className="chat-view" data-chat-view={props.chatId}>
        <p className="empty-list">{t('chat.notFound')}</p>
      </div>
    );
  }
  return <Conversation {...props} chat={chat} />;
}

interface MenuState {
  item: TimelineItem;
  x: number;
  y: number;
}

function Conversation({ chat, chatId, onBack, onOpen, onInfo, search, onSearch }: ChatViewProps & { chat: Chat }) {
  const t = useTranslate();
  const meId = useMyUserId() ?? '';
  const feed = useRef<FeedHandle>(null);
  const [reply, setReply] = useState<TimelineItem | null>(null);
  const [edit, setEdit] = useState<TimelineItem | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [forward, setForward] = useState<TimelineItem | null>(null);
  const latestChat = useRef(chat);
  latestChat.current = chat;
  const host = useChatsHost();
  const { OngoingCallBanner } = host;

  const startReply = useCallback((item: TimelineItem) => {
    setEdit(null);
    setReply(item);
  }, []);
  const startEdit = useCallback((item: TimelineItem) => {
    setReply(null);
    setEdit(item);
  }, []);
  const clearContext = useCallback(() => {
    setReply(null);
    setEdit(null);
  }, []);

  const jumpTo = useCallback(
    async (seq: number) => {
      const found = await SyncEngine.jumpToSeq(chatId, seq);
      if (!found) {
        showToast(translate('chat.notLoaded'));
        return;
      }
      requestAnimationFrame(() => feed.current?.reveal(seq));
    },
    [chatId],
  );
  const jump = useCallback((seq: number) => void jumpTo(seq), [jumpTo]);

  const [params, setParams] = useSearchParams();
  const m = params.get('m');
  useEffect(() => {
    const seq = jumpTarget(m);
    if (seq === null) return;
    const timer = setTimeout(() => {
      void jumpTo(seq).then(() => setParams({}, { replace: true }));
    }, JUMP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [m, jumpTo, setParams]);

  const actions = useMemo<TileActions>(
    () => ({
      menu: (item, x, y) => setMenu({ item, x, y }),
      reply: startReply,
      jump,
      vote: (item, options) => void castVote(item, options).catch(() => showToast(translate('poll.failed'))),
      react: (item, emoji) => void toggleReaction(item, emoji).catch(() => showToast(translate('react.failed'))),
      call: (video) => host.startCall(latestChat.current, video),
      retry: (item) => void retrySend(item.chatId, item.key),
      remove: (item) => removeItem(item.chatId, item.key),
      cancel: (item) => cancelSend(item.chatId, item.key),
    }),
    [startReply, jump, host],
  );

  const onEditSubmit = useCallback(
    (item: TimelineItem, text: string) =>
      void editMessage(chatId, item.seq, text).catch(() => showToast(translate('menu.editFailed'))),
    [chatId],
  );
  const onEditLast = useCallback(() => {
    const items = TimelineStore.getTimeline(chatId)?.items ?? [];
    for (let i = items.length - 1; i >= 0; i--) {
      const item = items[i];
      if (item.senderId === meId && item.type === ContentType.TEXT && !item.deleted && item.seq !== 0) {
        startEdit(item);
        return;
      }
    }
  }, [chatId, meId, startEdit]);

  const closeMenu = useCallback(() => setMenu(null), []);
  const closeSearch = useCallback(() => onSearch(false), [onSearch]);
  const loadOlder = useCallback(() => SyncEngine.loadOlder(chatId), [chatId]);
  const postable = canPostIn(chat);
  const menuItem = menu?.item;
  const pinAllowed = canPinMessages(chat) && menuItem?.type !== ContentType.CALL;
  const pinned = menuItem ? chat.pinnedSeqs.includes(BigInt(menuItem.seq)) : false;

  return (
    <FileDropZone chatId={chatId} enabled={postable}>
      <div className="chat-view" data-chat-view={chatId}>
        <ChatHeader chat={chat} onBack={onBack} onInfo={onInfo} onSearch={() => onSearch(true)} />
        {search && <InChatSearch chatId={chatId} onJump={jump} onClose={closeSearch} loadOlder={loadOlder} />}
        <OngoingCallBanner chat={chat} />
        <PinnedBar chat={chat} onJump={jump} />
        <Feed chat={chat} meId={meId} actions={actions} handle={feed} />
        {postable ? (
          <Composer
            chatId={chatId}
            meId={meId}
            reply={reply}
            edit={edit}
            onClear={clearContext}
            onEditSubmit={onEditSubmit}
            onEditLast={onEditLast}
          />
        ) : (
          <p className="channel-readonly">{t('chat.channelReadonly')}</p>
        )}
      </div>
      {menu && menuItem && (
        <MessageMenu
          item={menuItem}
          x={menu.x}
          y={menu.y}
          own={menuItem.senderId === meId}
          pinned={pinned}
          onClose={closeMenu}
          onReply={() => startReply(menuItem)}
          onEdit={() => startEdit(menuItem)}
          onPin={
            pinAllowed
              ? () => void setPin(chatId, menuItem.seq, !pinned).catch(() => showToast(translate('common.tryAgain')))
              : undefined
          }
          onForward={menuItem.type !== ContentType.MLS ? () => setForward(menuItem) : undefined}
          reactions={menuItem.type !== ContentType.MLS ? QUICK_REACTIONS : undefined}
          myReaction={menuItem.reactions.find((r) => r.userId === meId)?.emoji ?? ''}
          onReact={(emoji) => actions.react(menuItem, emoji)}
        />
      )}
      {forward && <ForwardDialog item={forward} onClose={() => setForward(null)} onDone={(id) => onOpen(id)} />}
    </FileDropZone>
  );
}
