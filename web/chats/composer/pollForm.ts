// The rules of the poll dialog's form.

export const POLL_MAX_OPTIONS = 12;
export const POLL_QUESTION_MAX = 255;
export const POLL_OPTION_MAX = 100;

export interface PollFormState {
  /** The trimmed, non-empty options, in order. */
  counted: string[];
  duplicate: boolean;
  canCreate: boolean;
}

export function checkPoll(question: string, options: string[]): PollFormState {
  const counted = options.map((option) => option.trim()).filter((option) => option !== '');
  const seen = new Set<string>();
  let duplicate = false;
  for (const option of counted) {
    const folded = option.toLocaleLowerCase();
    if (seen.has(folded)) duplicate = true;
    seen.add(folded);
  }
  return { counted, duplicate, canCreate: question.trim() !== '' && counted.length >= 2 && !duplicate };
}

/** The option fields after typing into one: text in the last field opens a new one, up to twelve. */
export function typeOption(options: string[], index: number, text: string): string[] {
  const next = options.map((option, i) => (i === index ? text : option));
  const last = index === next.length - 1;
  if (last && text.trim() !== '' && next.length < POLL_MAX_OPTIONS) next.push('');
  return next;
}

/** Removing a field is offered only while there are more than two. */
export function removeOption(options: string[], index: number): string[] {
  return options.length > 2 ? options.filter((_, i) => i !== index) : options;
}
