// The chat screens' public face for the rest of the page.
export { ChatView, type ChatViewProps } from './conversation/ChatView';
export { messagePreview } from './messages/messagePreview';
export { systemText } from './messages/systemText';
export { firstEmojiCluster } from './messages/firstEmojiCluster';
export { splitLinks, type TextPiece } from './messages/links';
export { deliveryState, type DeliveryState } from './messages/deliveryState';
export { DeliveryTicks } from './messages/DeliveryTicks';
export { waveformBars } from './messages/waveform';
export { galleryItems } from './messages/gallery';
export { provideSlots, type Slots } from './messages/slots';
export { provideMediaTransfer, type MediaTransfer } from './messages/mediaTransfer';
export { PendingFilesStore, filesFromTransfer } from './composer/pendingFiles';
