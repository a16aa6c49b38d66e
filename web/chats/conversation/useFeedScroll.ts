// The feed's scrolling rules: where a chat opens, keeping the view in place when older messages
// come in above, staying at the bottom while the user is there, older pages near the top, the
// button to the latest messages, and jumps to a message.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { canLoadOlder, SyncEngine, type Timeline } from '../../session';
import { markChatRead } from './readMarks';

/** Less than this left below the visible part counts as the bottom. */
export const BOTTOM_SLACK_PX = 80;
/** Closer than this to the top asks for older messages. */
export const OLDER_TRIGGER_PX = 300;
/** The unread separator sits this far below the top when the chat opens. */
const UNREAD_OFFSET_PX = 12;
const FILL_SLACK_PX = 40;
/**
 * After a jump, scroll events already queued by earlier moves still report the old place; for
 * this long they may not set the view back "at the bottom" (which would pull it down again).
 */
const REVEAL_SETTLE_MS = 1_000;

/** What the conversation asks of the feed directly. */
export interface FeedHandle {
  /** Scrolls the message to the middle and highlights it; false when it is not shown. */
  reveal(seq: number): boolean;
}

const distanceToBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight;
const pageVisible = () => document.visibilityState === 'visible';

/** Restarts the highlight of a message the view jumped to. */
function flash(element: HTMLElement): void {
  element.classList.remove('flash');
  void element.offsetWidth;
  element.classList.add('flash');
}

function revealElement(container: HTMLElement, seq: number): boolean {
  const target = container.querySelector<HTMLElement>(`[data-seq="${seq}"]`);
  if (!target) return false;
  const bubble = target.querySelector<HTMLElement>('.bubble') ?? target;
  bubble.scrollIntoView({ block: 'center', behavior: 'smooth' });
  flash(bubble);
  return true;
}

interface ScrollArgs {
  chatId: string;
  meId: string;
  timeline: Timeline;
  handle: RefObject<FeedHandle | null>;
}

export function useFeedScroll({ chatId, meId, timeline, handle }: ScrollArgs) {
  const items = timeline.items;
  const scrollRef = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const view = useRef({ initialized: false, atBottom: false, firstKey: '', lastKey: '', height: 0, top: 0, revealUntil: 0 });
  const [showToBottom, setShowToBottom] = useState(false);
  const firstKey = items[0]?.key ?? '';

  const markIfAtBottom = useCallback(() => {
    if (pageVisible() && view.current.atBottom) markChatRead(chatId);
  }, [chatId]);

  const reveal = useCallback((el: HTMLElement, seq: number) => {
    // Leaving the bottom now, so that nothing pulls the view back down during the scroll.
    view.current.atBottom = false;
    view.current.revealUntil = performance.now() + REVEAL_SETTLE_MS;
    return revealElement(el, seq);
  }, []);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const s = view.current;
    if (items.length === 0) {
      s.atBottom = !canLoadOlder(timeline) && !timeline.loadingOlder;
      return;
    }
    const last = items[items.length - 1];
    if (!s.initialized) {
      s.initialized = true;
      const separator = el.querySelector<HTMLElement>('.unread-sep');
      el.scrollTop = separator ? separator.offsetTop - UNREAD_OFFSET_PX : el.scrollHeight;
      s.atBottom = distanceToBottom(el) < BOTTOM_SLACK_PX;
      setShowToBottom(!s.atBottom);
    } else if (firstKey !== s.firstKey && s.height > 0) {
      // Older messages came in above: the visible ones stay where they are.
      el.scrollTop = s.top + (el.scrollHeight - s.height);
    } else if (s.atBottom || (last.key !== s.lastKey && last.senderId === meId)) {
      el.scrollTop = el.scrollHeight;
      s.atBottom = true;
    }
    s.firstKey = firstKey;
    s.lastKey = last.key;
    s.height = el.scrollHeight;
    s.top = el.scrollTop;
  }, [items, meId, timeline, firstKey]);

  // When the messages do not fill the view, older ones are asked for at once.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || el.scrollHeight > el.clientHeight + FILL_SLACK_PX) return;
    if (!canLoadOlder(timeline) || timeline.loadingOlder) return;
    if (timeline.items.length > 0 || timeline.historyStart > 0) void SyncEngine.loadOlder(chatId);
  }, [chatId, timeline]);

  // Pictures that finish loading keep the view at the bottom while it is there.
  useEffect(() => {
    const el = scrollRef.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (view.current.atBottom) el.scrollTop = el.scrollHeight;
      view.current.height = el.scrollHeight;
      view.current.top = el.scrollTop;
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, []);

  // Read marks: at mount, when the number of messages changes, when the page shows or gets focus.
  useEffect(() => {
    markIfAtBottom();
  }, [items.length, markIfAtBottom]);
  useEffect(() => {
    document.addEventListener('visibilitychange', markIfAtBottom);
    window.addEventListener('focus', markIfAtBottom);
    return () => {
      document.removeEventListener('visibilitychange', markIfAtBottom);
      window.removeEventListener('focus', markIfAtBottom);
    };
  }, [markIfAtBottom]);

  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    const distance = distanceToBottom(el);
    const s = view.current;
    s.atBottom = distance < BOTTOM_SLACK_PX && performance.now() >= s.revealUntil;
    s.top = el.scrollTop;
    setShowToBottom(distance > el.clientHeight / 2);
    if (el.scrollTop < OLDER_TRIGGER_PX) void SyncEngine.loadOlder(chatId);
    markIfAtBottom();
  };

  useImperativeHandle(
    handle,
    () => ({
      reveal(seq) {
        const el = scrollRef.current;
        return el ? reveal(el, seq) : false;
      },
    }),
    [reveal],
  );

  const toBottom = () => {
    const el = scrollRef.current;
    el?.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  };

  return { scrollRef, content, onScroll, showToBottom, toBottom };
}
