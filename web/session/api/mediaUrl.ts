/** Every attachment download and upload address passes through here before use. */
export function mediaUrl(url: string): string {
  return url;
}
