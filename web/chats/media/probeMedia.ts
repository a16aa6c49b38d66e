// What the send pipeline tells the server about a file before uploading it: a picture's size, a
// video's size and length, a sound's length. A file that cannot be read gives nothing.
import { ContentType, contentTypeForFile } from '../../session';

export interface MediaProbe {
  width?: number;
  height?: number;
  durationMs?: number;
}

/** A media element that never answers (a file the decoder stalls on) gives up after this. */
const METADATA_TIMEOUT_MS = 10_000;

async function probeImage(file: Blob): Promise<MediaProbe> {
  const bitmap = await createImageBitmap(file);
  try {
    return { width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}

function probeTimed(file: Blob, video: boolean): Promise<MediaProbe> {
  const url = URL.createObjectURL(file);
  const element = document.createElement(video ? 'video' : 'audio');
  return new Promise<MediaProbe>((resolve) => {
    const timer = setTimeout(() => resolve({}), METADATA_TIMEOUT_MS);
    element.onloadedmetadata = () => {
      clearTimeout(timer);
      const duration = element.duration;
      resolve({
        width: video ? (element as HTMLVideoElement).videoWidth : 0,
        height: video ? (element as HTMLVideoElement).videoHeight : 0,
        durationMs: Number.isFinite(duration) ? Math.round(duration * 1000) : 0,
      });
    };
    element.onerror = () => {
      clearTimeout(timer);
      resolve({});
    };
    element.preload = 'metadata';
    element.src = url;
  }).finally(() => {
    element.removeAttribute('src');
    URL.revokeObjectURL(url);
  });
}

/** The dimensions the send pipeline gives a file's local item and its upload (0 when unknown). */
export async function probeSize(file: File): Promise<{ width: number; height: number }> {
  const { width = 0, height = 0 } = await probeMedia(file, contentTypeForFile(file.type).type);
  return { width, height };
}

export async function probeMedia(file: Blob, type: ContentType): Promise<MediaProbe> {
  try {
    if (type === ContentType.IMAGE) return await probeImage(file);
    if (type === ContentType.VIDEO) return await probeTimed(file, true);
    if (type === ContentType.AUDIO) return await probeTimed(file, false);
  } catch {
    // undecodable: nothing to tell
  }
  return {};
}
