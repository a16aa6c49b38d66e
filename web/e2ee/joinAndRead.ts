// Joining a chat's group and then processing the rows that waited for it: the welcomes waiting on
// the server (taken at start and on their push), making sure of a group the server lists, and a
// join before a send or a commit. The join itself is joining.ts's; processing joins through it too.
import { MAX_WELCOME_PAGES, myDeviceId, type ManagerCore } from './core';
import { deleteGroup, hasGroup } from './groupState';
import { groupIdOf } from './identity';
import { acceptWelcome, amMember, join } from './joining';
import { drain } from './processing';

/** Accepts every waiting welcome, each in its chat's queue; at most 21 listings. */
export async function takeWelcomes(m: ManagerCore, page = 0): Promise<void> {
  const { welcomes, more } = await m.deps.api.listWelcomes();
  const tasks = welcomes.map((w) =>
    m
      .locked(w.chatId, async () => {
        await acceptWelcome(m, w);
        await drain(m, w.chatId);
      })
      .catch((error: unknown) => m.deps.log('welcome', w.chatId, error)),
  );
  if (more && welcomes.length > 0 && page < MAX_WELCOME_PAGES) {
    await Promise.all(tasks);
    await takeWelcomes(m, page + 1);
  }
}

/** Joins the chat's group (`join`); once in it, processes the chat's rows that waited. */
export async function joinAndRead(m: ManagerCore, chatId: string, options: { rejoin?: boolean } = {}): Promise<boolean> {
  if (!(await join(m, chatId, options))) return false;
  await drain(m, chatId);
  return true;
}

export async function ensureMember(m: ManagerCore, chatId: string): Promise<void> {
  const state = await m.deps.api.chatState(chatId);
  if (!state) return;
  const groupId = groupIdOf(chatId);
  const has = await hasGroup(m, groupId);
  if (!state.exists) {
    if (has) await deleteGroup(m, groupId);
    return;
  }
  const me = myDeviceId(m);
  const listed = state.members.some((d) => d.deviceId === me && d.userId === m.deps.userId());
  if (listed && has && (await amMember(m, groupId))) return;
  await joinAndRead(m, chatId, { rejoin: listed && has });
}
