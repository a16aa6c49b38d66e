export const PICKER_EMOJI = [
  '😀', '😂', '🥰', '😍', '😊', '😉', '😎', '🤔', '😅', '😭', '😡', '👍', '👎', '👏', '🙏', '💪',
  '❤️', '🔥', '🎉', '✨', '💯', '✅', '👀', '🤝', '😴', '🤗', '😇', '🙂', '🙃', '😢', '😱', '🥳',
] as const;

export function EmojiPicker({ onPick }: { onPick: (emoji: string) => void }) {
  return (
    <div className="emoji-picker" role="listbox">
      {PICKER_EMOJI.map((emoji) => (
        <button key={emoji} type="button" role="option" aria-selected={false} onClick={() => onPick(emoji)}>
          {emoji}
        </button>
      ))}
    </div>
  );
}
