// What this browser can do for calls.

/** Media frames can be transformed (and so encrypted) in a worker. */
export function canEncryptCalls(): boolean {
  if (typeof globalThis.RTCRtpScriptTransform !== 'undefined') return true;
  const sender = (globalThis as unknown as { RTCRtpSender?: { prototype: Record<string, unknown> } }).RTCRtpSender;
  return typeof sender?.prototype.createEncodedStreams === 'function';
}

export function callsSupported(): boolean {
  return typeof globalThis.RTCPeerConnection !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function';
}
