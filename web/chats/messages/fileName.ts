// A file's name as the screens show it: without the invisible direction marks that can make a name
// read backwards ("invoice", U+202E, "fdp.exe" shows as "invoiceexe.pdf"), so the extension the
// user reads is the one the file has.

/** Bidirectional embeddings, overrides, isolates and marks (LRE..RLO, LRI..PDI, LRM, RLM, ALM). */
const DIRECTION_MARKS = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

export function shownFileName(name: string): string {
  return name.replace(DIRECTION_MARKS, '');
}
