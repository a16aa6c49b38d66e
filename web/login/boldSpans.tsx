import { Fragment, type ReactNode } from 'react';

/** Shows the spans of `text` enclosed in double asterisks in bold, without the asterisks. */
export function boldSpans(text: string): ReactNode[] {
  return text.split(/\*\*(.+?)\*\*/).map((part, i) => (i % 2 === 1 ? <b key={i}>{part}</b> : <Fragment key={i}>{part}</Fragment>));
}
