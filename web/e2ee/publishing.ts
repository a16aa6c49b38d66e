// Publishing this device and its key packages, and what every opening of the realtime connection
// starts: welcomes taken, the groups the server lists joined, waiting rows processed.
import { KEY_PACKAGE_REFILL_BELOW, KEY_PACKAGE_TARGET, type ManagerCore } from './core';
import { hasGroup } from './groupState';
import { groupIdOf } from './identity';
import { ensureMember, takeWelcomes } from './joinAndRead';
import { kick } from './receiveQueue';
import { noteServerGroup } from './receiving';
import { membershipChanged, recheckSoon } from './rechecks';

async function loadRequired(m: ManagerCore): Promise<void> {
  if ((await m.state.idb?.get('meta', 'e2eRequired')) === 1) {
    m.state.required = true;
    return;
  }
  if ((await m.deps.api.fetchE2eRequired()) === true) {
    await m.write((tx) => tx.put('meta', 'e2eRequired', 1));
    m.state.required = true;
  }
}

/** On every opening of the realtime connection: publish, take welcomes, join listed groups, drain. */
export function start(m: ManagerCore): Promise<void> {
  if (!m.ready) return Promise.resolve();
  // Members may have changed while the connection was down: every chat is re-checked (after
  // catching up) before its next send, and a chat with held-back sends at once.
  for (const chat of m.deps.chats()) membershipChanged(m, chat.id);
  for (const [chatId, record] of [...m.state.chats.entries()]) if (record.held) recheckSoon(m, chatId, 0);
  if (m.state.starting) return m.state.starting;
  const gen = m.generation;
  const run: Promise<void> = (async () => {
    try {
      await loadRequired(m);
    } catch (error) {
      m.deps.log('start', error);
    }
    if (!(await publish(m)) || gen !== m.generation) return;
    try {
      await takeWelcomes(m);
      for (const group of await m.deps.api.listGroups()) {
        noteServerGroup(m, group.chatId);
        const present = group.member && (await hasGroup(m, groupIdOf(group.chatId)));
        if (!present) m.quietly(m.locked(group.chatId, () => ensureMember(m, group.chatId)), `join ${group.chatId}`);
      }
    } catch (error) {
      m.deps.log('start', error);
    }
    if (gen !== m.generation) return;
    for (const [chatId, record] of [...m.state.chats.entries()]) if (record.pending.size > 0) kick(m, chatId);
  })().finally(() => {
    if (m.state.starting === run) m.state.starting = null;
  });
  m.state.starting = run;
  return run;
}

/** Registers the device; refills the server's key packages below 50. Answers whether the server has MLS. */
export function publish(m: ManagerCore): Promise<boolean> {
  if (m.state.publishing) return m.state.publishing;
  const gen = m.generation;
  const run: Promise<boolean> = (async () => {
    try {
      const publicKey = await m.atomic((d) => d.publicKey());
      const count = await m.deps.api.publishDevice(publicKey);
      if (gen !== m.generation) return false;
      m.state.server = count !== null;
      if (count !== null && count < KEY_PACKAGE_REFILL_BELOW) {
        // Made (and their private parts stored) before the server sees them.
        const packages = await m.atomic((d) => d.keyPackages(KEY_PACKAGE_TARGET - count));
        await m.deps.api.uploadKeyPackages(packages);
      }
    } catch (error) {
      m.deps.log('publish', error);
      return false;
    }
    return m.state.server === true;
  })().finally(() => {
    if (m.state.publishing === run) m.state.publishing = null;
  });
  m.state.publishing = run;
  return run;
}
