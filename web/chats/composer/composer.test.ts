import { beforeEach, describe, expect, it } from 'vitest';
import { enterAction } from './composerKeys';
import { filesFromTransfer, PendingFilesStore } from './pendingFiles';
import { checkPoll, removeOption, typeOption } from './pollForm';

const file = (name: string, size = 1, type = 'image/png') => new File([new Uint8Array(size)], name, { type });

describe('send key', () => {
  const key = (init: Partial<Parameters<typeof enterAction>[0]>) => ({
    key: 'Enter',
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    isComposing: false,
    ...init,
  });
  it.each([
    ['Enter sends', key({}), false, 'send'],
    ['Ctrl+Enter sends', key({ ctrlKey: true }), false, 'send'],
    ['Shift+Enter is a new line', key({ shiftKey: true }), false, 'newline'],
    ['with Ctrl+Enter on, Enter is a new line', key({}), true, 'newline'],
    ['with Ctrl+Enter on, Ctrl+Enter sends', key({ ctrlKey: true }), true, 'send'],
    ['with Ctrl+Enter on, Meta+Enter sends', key({ metaKey: true }), true, 'send'],
    ['Enter while an input method composes is never ours', key({ isComposing: true }), false, null],
    ['another key', key({ key: 'a' }), false, null],
  ])('%s', (_, event, ctrlEnter, expected) => {
    expect(enterAction(event, ctrlEnter)).toBe(expected);
  });
});

describe('pending files', () => {
  beforeEach(() => PendingFilesStore.getState().clear());

  it('keeps the first ten of a drop; more for the same chat append up to ten', () => {
    const { add } = PendingFilesStore.getState();
    add('c1', Array.from({ length: 12 }, (_, i) => file(`f${i}`)));
    expect(PendingFilesStore.getState().files.map((f) => f.name)).toEqual(Array.from({ length: 10 }, (_, i) => `f${i}`));
    PendingFilesStore.getState().remove(0);
    add('c1', [file('x'), file('y')]);
    expect(PendingFilesStore.getState().files.map((f) => f.name).slice(-2)).toEqual(['f9', 'x']);
  });

  it('files for another chat replace the set; an empty list changes nothing', () => {
    const { add } = PendingFilesStore.getState();
    add('c1', [file('a')]);
    add('c2', []);
    expect(PendingFilesStore.getState().chatId).toBe('c1');
    add('c2', [file('b')]);
    expect(PendingFilesStore.getState()).toMatchObject({ chatId: 'c2', files: [expect.objectContaining({ name: 'b' })] });
  });

  it('a transfer gives its files without folders and empty untyped entries', () => {
    const files = [file('photo.png'), file('folder', 0, ''), file('empty.txt', 0, 'text/plain')];
    expect(filesFromTransfer({ files } as unknown as DataTransfer).map((f) => f.name)).toEqual(['photo.png', 'empty.txt']);
    expect(filesFromTransfer(null)).toEqual([]);
  });
});

describe('poll form', () => {
  it.each([
    ['two options and a question', 'Lunch?', ['Plov', 'Soup', ''], true, false],
    ['options differing only in case repeat', 'Lunch?', ['Plov', 'PLOV '], false, true],
    ['one option', 'Lunch?', ['Plov', '  '], false, false],
    ['no question', '  ', ['Plov', 'Soup'], false, false],
  ])('%s', (_, question, options, canCreate, duplicate) => {
    expect(checkPoll(question, options)).toMatchObject({ canCreate, duplicate });
  });

  it('counts trimmed options in order', () => {
    expect(checkPoll('q', [' a ', '', 'b']).counted).toEqual(['a', 'b']);
  });

  it('a third field appears only once the last one gets text, and never more than twelve', () => {
    let options = ['', ''];
    options = typeOption(options, 0, 'Plov');
    expect(options).toEqual(['Plov', '']);
    options = typeOption(options, 1, 'Soup');
    expect(options).toEqual(['Plov', 'Soup', '']);
    options = typeOption(options, 2, '  ');
    expect(options).toHaveLength(3);
    let many = Array.from({ length: 11 }, (_, i) => `o${i}`).concat('');
    many = typeOption(many, 11, 'last');
    expect(many).toHaveLength(12);
  });

  it('a field can go only while more than two are left', () => {
    expect(removeOption(['a', 'b', 'c'], 1)).toEqual(['a', 'c']);
    expect(removeOption(['a', 'b'], 0)).toEqual(['a', 'b']);
  });
});
