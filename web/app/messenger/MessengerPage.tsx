// The page a signed-in user sees: starts and stops the session's background work, lays out the
// rail, the side column and the main pane, opens chats through the address, answers the keyboard
// shortcuts and keeps the page title.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import { IS_WORK_ACCOUNT, takeAccountNotice, ChatsStore, useChat, useChatsStore, IS_DESKTOP, ChatType } from '../../session';
import { E2eeBanners, installE2eeManager } from '../../e2ee';
import {
  AddWorkDialog,
  endWorkAccountsOnRevoke,
  SettingsPanel,
  startWorkInfoSync,
  useAccountsUnread,
  useMessageNotifications,
  WorkBanner,
} from '../../settings';
import { useOpenChat, useOutbox, useSyncEngine } from './engine';
import { useUnsavedNotice } from './unsavedNotice';
import { CallLayer, CallsTab, useCallEffects } from '../../calls';
import { NavRail, type Section } from './NavRail';
import {
  ChatInfoPanel,
  ChatListView,
  ChatPrefs,
  ChatsHostProvider,
  ChatView,
  getPrefs,
  JoinDialog,
  NewChatScreen,
  NewGroupScreen,
  chatListHandle,
  startMediaTransfer,
  useFoldersSync,
} from '../../chats';
import { runShortcut, shortcutFor } from './shortcuts';
import { TitleUpdater } from './TitleUpdater';
import { PAGE_CHATS_HOST } from './pageChatsHost';
import { WelcomeScreen } from './WelcomeScreen';
import './messenger.css';

type SidePanel = null | 'settings' | 'new-chat' | 'new-group' | 'new-channel';

// The encryption manager takes over from the engine's plaintext stand-in before the engine starts.
installE2eeManager();

const chatPath = (id: string, seq?: number) => `/chat/${encodeURIComponent(id)}${seq ? `?m=${seq}` : ''}`;

const NOTICE_KEYS: Record<string, string> = { added: 'accounts.added', removed: 'accounts.removed' };

export default function MessengerPage() {
  const { chatId, inviteCode } = useParams();
  const [search] = useSearchParams();
  const navigate = useNavigate();

  const [section, setSection] = useState<Section>('chats');
  const [sidePanel, setSidePanel] = useState<SidePanel>(null);
  const [archive, setArchive] = useState(false);
  const [infoOpen, setInfoOpen] = useState(false);
  const [inChatSearch, setInChatSearch] = useState(false);
  const [addWorkOpen, setAddWorkOpen] = useState(false);
  const lastChatChecked = useRef(false);

  // Another chat closes the information panel and the in-chat search.
  const [shownChat, setShownChat] = useState(chatId);
  if (shownChat !== chatId) {
    setShownChat(chatId);
    setInfoOpen(false);
    setInChatSearch(false);
  }

  const openChat = useCallback((id: string, seq?: number) => navigate(chatPath(id, seq)), [navigate]);
  // From the list (a row, a search hit, a shortcut) a chat is drawn as it opens, not later as a
  // transition: until then the list and the page still show the chat before, and a shortcut pressed
  // meanwhile would act on that one (two quick Alt+ArrowDown presses would both open the first row).
  const openFromList = useCallback(
    (id: string, seq?: number) => navigate(chatPath(id, seq), { flushSync: true }),
    [navigate],
  );
  const closeChat = useCallback(() => navigate('/'), [navigate]);

  // Attachment transfer first: restored outbox items may upload at once.
  useEffect(() => startMediaTransfer(), []);
  // Background work, in this order; each stops when the page goes away.
  useSyncEngine();
  useFoldersSync();
  useOutbox();
  useUnsavedNotice();
  useCallEffects();
  useAccountsUnread();
  useEffect(() => endWorkAccountsOnRevoke(), []);
  useEffect(() => startWorkInfoSync(), []);
  useEffect(() => {
    const notice = takeAccountNotice();
    if (notice) {
      showToast(translate(NOTICE_KEYS[notice.kind] ?? 'accounts.expired', { company: notice.company }));
    }
  }, []);

  useOpenChat(chatId);

  // Last chat: remembered whenever one opens; reopened once on the desktop after the list loads.
  useEffect(() => {
    if (chatId) ChatPrefs.set({ lastChat: chatId });
  }, [chatId]);
  const chatsLoaded = useChatsStore((state) => state.loaded);
  useEffect(() => {
    if (!chatsLoaded || lastChatChecked.current) return;
    lastChatChecked.current = true;
    if (!IS_DESKTOP || chatId || inviteCode) return;
    const last = getPrefs().lastChat;
    if (last && ChatsStore.getChat(last)) openChat(last);
  }, [chatsLoaded, chatId, inviteCode, openChat]);

  useMessageNotifications(chatId, openChat);

  // A call chat is shown in the call log, not as a conversation.
  const currentChat = useChat(chatId ?? '');
  const infoShown = !!chatId && infoOpen && !!currentChat;
  useEffect(() => {
    if (currentChat?.type === ChatType.CALL) {
      setSection('calls');
      navigate('/');
    }
  }, [currentChat, navigate]);

  // Keyboard shortcuts, after the page's own elements have had the key.
  const latest = useRef({ chatId, infoOpen, inChatSearch });
  latest.current = { chatId, infoOpen, inChatSearch };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = shortcutFor(event, { desktop: IS_DESKTOP, chatOpen: !!latest.current.chatId });
      if (!action) return;
      const prevent = runShortcut(action, {
        chatList: chatListHandle,
        openInChatSearch: () => setInChatSearch(true),
        closeSidePanel: () => setSidePanel(null),
        escape: () => {
          if (latest.current.infoOpen) setInfoOpen(false);
          else if (latest.current.inChatSearch) setInChatSearch(false);
          else navigate('/');
        },
      });
      if (prevent) event.preventDefault();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [navigate]);

  const selectSection = (next: Section) => {
    setSection(next);
    setSidePanel(null);
    if (next === 'chats') setArchive(false);
  };

  return (
    <ChatsHostProvider value={PAGE_CHATS_HOST}>
      <div
        className={`app${chatId ? ' chat-open' : ''}${infoShown ? ' info-open' : ''}`}
        data-page="messenger"
        data-chat-id={chatId ?? ''}
        data-invite-code={inviteCode ?? ''}
        data-jump-seq={search.get('m') ?? ''}
      >
        <TitleUpdater />
        <E2eeBanners />
        <NavRail
          section={section}
          archive={archive}
          settingsOpen={sidePanel === 'settings'}
          onSection={selectSection}
          onMenu={() => setSidePanel((panel) => (panel === 'settings' ? null : 'settings'))}
          onArchive={() => {
            setSection('chats');
            setSidePanel(null);
            setArchive((on) => !on);
          }}
          onAddWork={() => setAddWorkOpen(true)}
        />
        <aside className="sidebar">
          {IS_WORK_ACCOUNT && <WorkBanner />}
          {section === 'chats' && (
            <ChatListView
              activeId={chatId}
              onOpen={openFromList}
              onSettings={() => setSidePanel('settings')}
              onNewChat={() => setSidePanel('new-chat')}
              archive={archive}
              onArchive={setArchive}
            />
          )}
          {section === 'calls' && <CallsTab onOpenChat={openChat} />}
          {section === 'contacts' && (
            <NewChatScreen
              title={translate(IS_WORK_ACCOUNT ? 'work.directoryTitle' : 'nav.contacts')}
              onBack={() => selectSection('chats')}
              onOpened={(id) => {
                openChat(id);
                selectSection('chats');
              }}
              onNewGroup={() => setSidePanel('new-group')}
              onNewChannel={() => setSidePanel('new-channel')}
            />
          )}
          {sidePanel === 'settings' && (
            <SettingsPanel onBack={() => setSidePanel(null)} onAddWork={() => setAddWorkOpen(true)} />
          )}
          {sidePanel === 'new-chat' && (
            <NewChatScreen
              onBack={() => setSidePanel(null)}
              onOpened={(id) => {
                setSidePanel(null);
                openChat(id);
              }}
              onNewGroup={() => setSidePanel('new-group')}
              onNewChannel={() => setSidePanel('new-channel')}
            />
          )}
          {(sidePanel === 'new-group' || sidePanel === 'new-channel') && (
            <NewGroupScreen
              type={sidePanel === 'new-group' ? 'group' : 'channel'}
              onBack={() => setSidePanel('new-chat')}
              onCreated={(id) => {
                setSidePanel(null);
                openChat(id);
              }}
            />
          )}
        </aside>
        <main className="main wallpaper">
          {chatId ? (
            <ChatView
              key={chatId}
              chatId={chatId}
              onBack={closeChat}
              onOpen={openChat}
              onInfo={() => setInfoOpen((open) => !open)}
              search={inChatSearch}
              onSearch={setInChatSearch}
            />
          ) : (
            <WelcomeScreen />
          )}
        </main>
        {inviteCode && <JoinDialog code={inviteCode} onJoined={(id) => openChat(id)} onClose={() => navigate('/')} />}
        {addWorkOpen && <AddWorkDialog onClose={() => setAddWorkOpen(false)} />}
        {infoShown && currentChat && (
          <ChatInfoPanel
            chat={currentChat}
            onClose={() => setInfoOpen(false)}
            onSearch={() => setInChatSearch(true)}
            onOpenChat={(id) => openChat(id)}
            onGone={closeChat}
          />
        )}
        <CallLayer />
      </div>
    </ChatsHostProvider>
  );
}
