// The calls feature's public face for the rest of the client.
export {
  parseCallMessage,
  isMissedCall,
  callTitle,
  callSubtitle,
  callLogSubtitle,
  callPreview,
  formatCallDuration,
  type CallEntry,
  type CallMessageLike,
} from './log/callMessage';
