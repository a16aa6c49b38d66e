// The messaging engine's page hooks, as the messenger page mounts them: the session (snapshot,
// user and chat list, encryption device, realtime connection) and the persisted send queue.
export { useOutbox, useSyncEngine } from '../../session';
