// The WebDevice class of the binding layer over the built module: argument and result shapes,
// failure texts, and a device reopened from its persisted changes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { before, test } from 'node:test';
import { instantiateMls } from '../velmor_mls.js';

const wasmPath = process.env.VELMOR_MLS_WASM ?? 'build/mls-wasm/velmor_mls_bg.wasm';
let mls;
before(async () => {
  mls = await instantiateMls(fs.readFileSync(wasmPath));
});

const utf8 = (text) => new TextEncoder().encode(text);
const text = (bytes) => new TextDecoder().decode(bytes);
const groupId = new Uint8Array(16).fill(9);
const hex = (b) => Buffer.from(b).toString('hex');

// What the page keeps: the change log applied to a map keyed by hexadecimal.
function persist(store, changes) {
  for (const [k, v] of changes.put) store.set(hex(k), v);
  for (const k of changes.del) store.delete(hex(k));
}
function reopen(mlsModule, name, signature, store) {
  const keys = [...store.keys()].sort().map((k) => new Uint8Array(Buffer.from(k, 'hex')));
  const values = [...store.keys()].sort().map((k) => store.get(k));
  const device = new mlsModule.WebDevice(utf8(name), signature, keys, values);
  device.takeChanges();
  return device;
}

test('two devices form a group, talk, and one comes back from its stored state', () => {
  const alice = new mls.WebDevice(utf8('alice'), undefined, [], []);
  const bob = new mls.WebDevice(utf8('bob'), null, [], []);
  const bobStore = new Map();
  const bobSignature = bob.signatureKey();
  assert.equal(JSON.parse(text(bobSignature)).signature_scheme, 'ED25519');

  const [kp] = bob.keyPackages(1);
  persist(bobStore, bob.takeChanges());
  alice.createGroup(groupId);
  assert.equal(alice.hasGroup(groupId), true);
  const add = alice.commit(groupId, [kp], []);
  assert.ok(add.welcome instanceof Uint8Array && add.groupInfo instanceof Uint8Array);
  alice.mergePending(groupId);
  assert.deepEqual(bob.join(add.welcome, groupId), groupId);
  persist(bobStore, bob.takeChanges());
  bob.free();

  const bob2 = reopen(mls, 'bob', bobSignature, bobStore);
  assert.equal(bob2.epoch(groupId), 1);
  assert.equal(bob2.ownIndex(groupId), 1);
  const members = bob2.members(groupId);
  assert.deepEqual(members.map((m) => [m.index, text(m.identity)]), [[0, 'alice'], [1, 'bob']]);
  assert.deepEqual(members[0].signatureKey, alice.publicKey());

  const received = bob2.process(groupId, alice.encrypt(groupId, utf8('hello')));
  assert.deepEqual({ ...received, sender: text(received.sender), data: text(received.data) },
    { kind: 'application', epoch: 1, sender: 'alice', data: 'hello' });

  const removal = alice.commit(groupId, [], [1]);
  assert.equal('welcome' in removal, false);
  assert.deepEqual(alice.process(groupId, removal.commit), { kind: 'own-commit', epoch: 2 });
  assert.deepEqual(bob2.process(groupId, removal.commit), { kind: 'commit', epoch: 2 });
  assert.deepEqual(alice.callSecret(groupId, utf8('call')).epoch, 2);
  alice.free();
  bob2.free();
});

test('failures carry the module texts and change nothing', () => {
  const alice = new mls.WebDevice(utf8('alice'), undefined, [], []);
  assert.throws(() => alice.epoch(groupId), { message: 'no such group' });
  alice.createGroup(groupId);
  alice.takeChanges();
  assert.throws(() => alice.commit(groupId, [utf8('junk')], []), /^Error: invalid key package: /);
  assert.throws(() => alice.join(utf8('junk'), groupId), { message: 'not a welcome' });
  // A welcome and a group info of Alice's group, offered for another group, replace nothing.
  const mallory = new mls.WebDevice(utf8('mallory'), undefined, [], []);
  mallory.createGroup(groupId);
  const forged = mallory.commit(groupId, alice.keyPackages(1), []);
  alice.takeChanges();
  const otherGroup = new Uint8Array(16).fill(7);
  assert.throws(() => alice.join(forged.welcome, otherGroup), { message: 'welcome of another group' });
  assert.throws(() => alice.joinExternal(forged.groupInfo, otherGroup), { message: 'group info of another group' });
  assert.throws(() => alice.join(forged.welcome), { message: 'join needs the expected group id' });
  assert.throws(() => alice.commit(groupId, [], [1.5]), /invalid leaf index/);
  assert.throws(() => alice.keyPackages(-1), /invalid count/);
  assert.deepEqual(alice.takeChanges(), { put: [], del: [] });
  assert.throws(() => new mls.WebDevice(utf8('x'), utf8('{}'), [], []), /^Error: signature key: /);
  alice.free();
  assert.throws(() => alice.epoch(groupId), { message: 'device was freed' });
});
