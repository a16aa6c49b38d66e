// The calls feature's public face for the rest of the client.
import './e2eHooks';

export { useMissedCallsCount, useCallLog } from './log/callLog';
export { CallsTab } from './log/CallsTab';
export { CallLayer } from './screens/CallLayer';
export { CallButtons, OngoingCallBanner } from './screens/CallButtons';
export { startCall, canCall } from './screens/startCall';
export { useCallEffects } from './screens/useCallEffects';
export { useCallState, isInCall, type CallState } from './controller/callState';
export { setCallE2ee, type CallE2ee } from './controller/callE2ee';
export { callController } from './controller/pageCallController';
