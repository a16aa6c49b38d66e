// The menu a right click on a chat row opens: the chat's actions at the pointer. Any entry, a click
// elsewhere or Escape closes it; "Mute" goes on to its dialog.
import { useCallback, useEffect, useState } from 'react';
import type { Chat } from '../../session';
import { PopupMenu } from '../../core/ui/PopupMenu';
import { chatMenuEntries } from './chatMenuEntries';
import { MuteDialog } from './MuteDialog';

export function ChatRowMenu({ chat, at, onClose }: { chat: Chat; at: { x: number; y: number }; onClose: () => void }) {
  const [menuShown, setMenuShown] = useState(true);
  const [muting, setMuting] = useState(false);
  const hideMenu = useCallback(() => setMenuShown(false), []);

  // The menu closes before its entry runs; only the mute entry keeps something open.
  useEffect(() => {
    if (!menuShown && !muting) onClose();
  }, [menuShown, muting, onClose]);

  if (muting) return <MuteDialog chat={chat} onClose={onClose} />;
  if (!menuShown) return null;
  return <PopupMenu entries={chatMenuEntries(chat, { onMute: () => setMuting(true) })} at={at} onClose={hideMenu} />;
}
