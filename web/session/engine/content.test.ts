import { describe, expect, it } from 'vitest';
import {
  contentText,
  contentTypeForFile,
  firstEmoji,
  mlsRowStatus,
  pollContent,
  restContentTypeName,
  utf8,
  voiceFile,
  voteOptions,
} from './content';
import { ContentType } from '../realtime';

describe('content rules', () => {
  it.each([
    [ContentType.TEXT, 'hi', 'hi'],
    [ContentType.IMAGE, 'caption', 'caption'],
    [ContentType.AUDIO, '', ''],
    [ContentType.POLL, '{"question":"q"}', ''],
    [ContentType.SYSTEM, '{"event":"x"}', ''],
  ])('text of type %i with %j is %j', (type, content, text) => {
    expect(contentText(type, utf8(content))).toBe(text);
  });

  it.each([
    ['{"options":[2,0,"x",1.5,1]}', [0, 1, 2]],
    ['{"options":[2,0,"x",1.5]}', [0, 2]],
    ['', []],
    ['not json', []],
    ['{"options":"0"}', []],
  ])('vote entry %j applies %j', (content, options) => {
    expect(voteOptions(utf8(content))).toEqual(options);
  });

  it.each([
    ['', 'failed'],
    ['plain', 'refused'],
    ['early', 'early'],
    ['ciphertext', 'pending'],
  ])('an MLS row with content %j is %s', (content, status) => {
    expect(mlsRowStatus(utf8(content))).toBe(status);
  });

  it('writes the REST content type by name, an unnamed number as TEXT', () => {
    expect(restContentTypeName(ContentType.POLL)).toBe('CONTENT_TYPE_POLL');
    expect(restContentTypeName(ContentType.MLS)).toBe('CONTENT_TYPE_MLS');
    expect(restContentTypeName(99)).toBe('CONTENT_TYPE_TEXT');
  });

  it.each([
    ['image/png', ContentType.IMAGE, 'image'],
    ['image/svg+xml', ContentType.FILE, 'file'],
    ['video/mp4', ContentType.VIDEO, 'video'],
    ['audio/ogg', ContentType.AUDIO, 'audio'],
    ['application/pdf', ContentType.FILE, 'file'],
  ])('a %s file is sent as %i (%s)', (mime, type, kind) => {
    expect(contentTypeForFile(mime)).toEqual({ type, kind });
  });

  it.each([
    ['audio/mp4;codecs=mp4a', 'voice_u.m4a', 'audio/mp4'],
    ['audio/ogg; codecs=opus', 'voice_u.ogg', 'audio/ogg'],
    ['', 'voice_u.webm', 'audio/webm'],
  ])('a %j recording is named %s', (type, name, mime) => {
    expect(voiceFile(type, 'u')).toEqual({ name, mime });
  });

  it.each([
    ['👨‍👩‍👧‍👦 family', '👨‍👩‍👧‍👦'],
    ['🇰🇬🇷🇺', '🇰🇬'],
    ['👍🏽 ok', '👍🏽'],
    ['1️⃣2', '1️⃣'],
    ['ab', 'a'],
    ['', ''],
  ])('the first emoji of %j is %j', (text, emoji) => {
    expect(firstEmoji(text)).toBe(emoji);
  });

  it('writes a poll with its keys in order and trimmed options', () => {
    const text = new TextDecoder().decode(pollContent({ question: ' Q? ', options: [' A ', '', 'b'], multiple: true }));
    expect(text).toBe('{"question":"Q?","options":["A","b"],"multiple":true}');
  });
});
