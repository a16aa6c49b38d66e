// The first emoji of a text with its modifiers, joined sequence or flag: the engine's rule, under
// the name the screens use.
export { firstEmoji as firstEmojiCluster } from '../../session';
