// A small world for trying the program out against the fake server (`main.ts --seed`): the user
// of one phone number with a few people, direct chats, a group, a picture, a voice note and two
// folders of their own, with encryption on and each chat's group made (localWorldEncryption.ts).
// Logging in by that number (the code is printed on the server's console) opens a messenger that
// already has something to show.
import { randomUUID } from 'node:crypto';
import sharp from 'sharp';
import type { FakeServer } from './app';
import { encryptSeededChats } from './localWorldEncryption';
import { userWorldOf } from './userWorld';
import { ChatType, ContentType } from './wire';

/** The number to log in with: the national digits are what the login page's field takes. */
export const SEED_PHONE = '+996555123456';
export const SEED_PHONE_DIGITS = '555123456';

const MINUTE = 60_000;
const encoder = new TextEncoder();

/** A 960 × 640 picture: a sky to mountain gradient, so that it looks like a photo in a bubble. */
async function pictureBytes(): Promise<Buffer> {
  const width = 960;
  const height = 640;
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const ridge = height * 0.55 + Math.sin(x / 70) * 40 + Math.sin(x / 23) * 12;
      const sky = y < ridge;
      const at = (y * width + x) * 3;
      pixels[at] = sky ? 120 + (y * 80) / height : 60;
      pixels[at + 1] = sky ? 170 + (y * 60) / height : 110 - (y * 40) / height;
      pixels[at + 2] = sky ? 230 : 70;
    }
  }
  return sharp(pixels, { raw: { width, height, channels: 3 } }).jpeg({ quality: 80 }).toBuffer();
}

/** A mono 16-bit WAV of `seconds` of a soft, wavering tone: a voice note the web engine can play. */
function voiceBytes(seconds: number): Buffer {
  const rate = 8000;
  const samples = rate * seconds;
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    const t = i / rate;
    const level = 0.5 + 0.5 * Math.sin(t * 3);
    wav.writeInt16LE(Math.round(Math.sin(2 * Math.PI * 220 * t) * 6000 * level), 44 + i * 2);
  }
  return wav;
}

export interface SeededWorld {
  userId: string;
  /** Chat ids by name: bakyt, cholpon, daniyar, group. */
  chats: Record<'bakyt' | 'cholpon' | 'daniyar' | 'group', string>;
}

/** Seeds the world into a running fake server; the attachments' addresses point at `server.url`. */
export async function seedLocalWorld(server: FakeServer): Promise<SeededWorld> {
  const { state } = server;
  const me = state.userByPhone(SEED_PHONE) ?? state.addUser({ phone: SEED_PHONE, name: 'Aida Asanova', username: 'aida' });
  const person = (name: string, username: string, phone: string) => state.addUser({ name, username, phone });
  const bakyt = person('Bakyt Osmonov', 'bakyt', '+996700100200');
  const cholpon = person('Cholpon Ismailova', 'cholpon', '+996700300400');
  const daniyar = person('Daniyar Tokonov', 'daniyar', '+996700500600');

  const now = Date.now();
  /** Stores the messages of a chat, `minutesAgo` apart from now, oldest first. */
  const say = (chatId: string, lines: Array<[string, number, string]>) => {
    for (const [senderId, minutesAgo, text] of lines) {
      const { message } = state.chats.addMessage({ chatId, senderId, content: encoder.encode(text) });
      message.createdAtMs = BigInt(now - minutesAgo * MINUTE);
    }
  };
  const direct = (peerId: string) => {
    const chat = state.chats.addChat({ type: ChatType.DIRECT, members: [me.id, peerId] });
    chat.createdAtMs = now - 3 * 24 * 60 * MINUTE;
    return chat;
  };
  const attach = async (ownerId: string, bytes: Buffer, meta: { mime: string; name: string; width?: number; height?: number; durationMs?: number }) => {
    const reservation = state.media.reserve(ownerId, server.url, { size: bytes.length, ...meta });
    if (typeof reservation === 'string') throw new Error(reservation);
    const refused = state.media.put(reservation.attachment_id, 'file', bytes);
    if (refused) throw new Error(refused);
    await state.media.complete(reservation.attachment_id, ownerId);
    return reservation.attachment_id;
  };

  const withBakyt = direct(bakyt.id);
  say(withBakyt.id, [
    [me.id, 95, 'Hi Bakyt! Are you back from the mountains?'],
    [bakyt.id, 90, 'Just got home. The pass was covered in snow 🏔️'],
  ]);
  const picture = await attach(bakyt.id, await pictureBytes(), { mime: 'image/jpeg', name: 'pass.jpg', width: 960, height: 640 });
  const photo = state.chats.addMessage({
    chatId: withBakyt.id,
    senderId: bakyt.id,
    contentType: ContentType.IMAGE,
    content: encoder.encode('The view from the top'),
    attachmentIds: [picture],
  }).message;
  photo.createdAtMs = BigInt(now - 6 * MINUTE);
  const voice = await attach(bakyt.id, voiceBytes(8), { mime: 'audio/wav', name: `voice_${randomUUID()}.wav`, durationMs: 8000 });
  const note = state.chats.addMessage({ chatId: withBakyt.id, senderId: bakyt.id, contentType: ContentType.AUDIO, attachmentIds: [voice] }).message;
  note.createdAtMs = BigInt(now - 5 * MINUTE);
  // The picture and the voice note are new to the user.
  withBakyt.readBy.set(me.id, Number(photo.seq) - 1);

  const withCholpon = direct(cholpon.id);
  say(withCholpon.id, [
    [cholpon.id, 300, 'Good morning! Did you get the tickets?'],
    [me.id, 290, 'Yes, two for Saturday evening.'],
    [cholpon.id, 285, 'Great, see you there 🎭'],
  ]);

  const withDaniyar = direct(daniyar.id);
  say(withDaniyar.id, [[daniyar.id, 2 * 24 * 60, 'Can you send me the report when you have a minute?']]);

  const group = state.chats.addChat({ type: ChatType.GROUP, title: 'Weekend hike', members: [me.id, bakyt.id, cholpon.id, daniyar.id] });
  group.createdAtMs = now - 2 * 24 * 60 * MINUTE;
  say(group.id, [
    [cholpon.id, 60, 'Who is coming on Saturday?'],
    [daniyar.id, 45, 'Me! I will bring the tea.'],
    [me.id, 40, 'Count me in.'],
    [bakyt.id, 20, 'Meet at the bus station at 8:00'],
  ]);

  // Besides the built-in folders, two of the user's own: the tabs then fill the list's width.
  userWorldOf(state).foldersOf(me.id).folders = [
    folder('unread', ''),
    folder('groups', ''),
    folder(randomUUID(), 'Friends', { chatIds: [withBakyt.id, withCholpon.id] }),
    folder(randomUUID(), 'Work', { chatIds: [withDaniyar.id] }),
  ];
  await encryptSeededChats(server, [bakyt.id, cholpon.id, daniyar.id], [
    { chatId: withBakyt.id, memberIds: [bakyt.id] },
    { chatId: withCholpon.id, memberIds: [cholpon.id] },
    { chatId: withDaniyar.id, memberIds: [daniyar.id] },
    { chatId: group.id, memberIds: [bakyt.id, cholpon.id, daniyar.id] },
  ]);
  return { userId: me.id, chats: { bakyt: withBakyt.id, cholpon: withCholpon.id, daniyar: withDaniyar.id, group: group.id } };
}

function folder(id: string, name: string, rules: { chatIds?: string[] } = {}) {
  return { id, name, contacts: false, nonContacts: false, groups: false, channels: false, favorites: false, chatIds: rules.chatIds ?? [] };
}
