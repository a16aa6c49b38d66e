// Scenarios with several devices talking through the WebDevice layer, the way the page uses it.
#include "device/web_device.h"

#include <map>

#include "support/test_support.h"

namespace mls::device {
namespace {

using test::expect_ok;

// Every test talks about this one group id, and messages move by hand: a device makes a commit,
// merges its own copy with merge_pending, and the test feeds the bytes to the other devices
// through process. A device that skips a commit stays in its old epoch.
const Bytes kGroup = Bytes(16, 0x42);

// No signature key and no stored records are passed in, so two calls with the same name give
// devices that share an identity but no state.
WebDevice new_device(const char* name) { return expect_ok(WebDevice::create(to_bytes(name), std::nullopt, {}, {})); }

// The private half stays in `d`, so only `d`, or a device reopened from its records, can join with
// the welcome made for this key package.
Bytes key_package(WebDevice& d) { return expect_ok(d.key_packages(1)).at(0); }

// What the page persists: the change log applied to a key-value map.
struct PageStore {
  // Outlives the WebDevice objects, as the page's storage outlives a reload.
  std::map<Bytes, Bytes> records;
  // Puts go first, so a key in both lists ends up deleted. Logs must be applied in the order they
  // were taken, since a later put overwrites an earlier one.
  void apply(const ChangeLog& log) {
    for (const auto& [k, v] : log.put) records[k] = v;
    for (const auto& k : log.del) records.erase(k);
  }
  // Splits the map into two parallel lists, where the value at each index belongs to the key at
  // the same index. The signature key is handed over separately. The store itself is not touched:
  // what the new device changes must be taken from it and applied again.
  WebDevice reopen(const char* name, const Bytes& signature_key) const {
    std::vector<Bytes> keys, values;
    for (const auto& [k, v] : records) {
      keys.push_back(k);
      values.push_back(v);
    }
    return expect_ok(WebDevice::create(to_bytes(name), signature_key, keys, values));
  }
};

// Fails the test only when process returns an error. "ahead" and "old" are successful results too,
// so callers that need a certain kind have to check it.
Processed process_ok(WebDevice& d, const Bytes& message) { return expect_ok(d.process(kGroup, message)); }

// Opening uses up the message's key, so this works once per message and reader.
void expect_text(WebDevice& reader, const Bytes& message, const char* sender, const char* text) {
  Processed p = process_ok(reader, message);
  EXPECT_EQ(p.kind, "application");
  EXPECT_EQ(p.sender, to_bytes(sender));
  EXPECT_EQ(p.data, to_bytes(text));
}

// Alice creates the group and adds the given devices, which join from the welcome.
void form_group(WebDevice& alice, std::vector<WebDevice*> others) {
  // The ASSERT macros return from this helper only; the calling test runs on after a failure here.
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  std::vector<Bytes> kps;
  // The order of `others` sets the leaf indexes after Alice's 0: with {&bob, &carol}, Carol gets
  // index 2.
  for (auto* d : others) kps.push_back(key_package(*d));
  CommitOutput out = expect_ok(alice.commit(kGroup, kps, {}));
  ASSERT_TRUE(out.welcome.has_value());
  // commit alone leaves Alice in the old epoch. Without the merge she would stay at epoch 0 while
  // the others join at epoch 1.
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  for (auto* d : others) EXPECT_EQ(expect_ok(d->join(*out.welcome)), kGroup);
}

TEST(WebDevice, CreateAddTwoRemoveOne) {
  WebDevice alice = new_device("alice"), bob = new_device("bob"), carol = new_device("carol");
  form_group(alice, {&bob, &carol});
  // One commit adds both devices, so the epoch moves once, from 0 to 1, and not once per member.
  for (auto* d : {&alice, &bob, &carol}) EXPECT_EQ(expect_ok(d->epoch(kGroup)), 1u);
  auto members = expect_ok(bob.members(kGroup));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].identity, to_bytes("alice"));
  EXPECT_EQ(members[0].signature_key, alice.public_key());
  EXPECT_EQ(expect_ok(carol.own_index(kGroup)), 2u);

  expect_text(bob, expect_ok(alice.encrypt(kGroup, to_bytes("hi all"))), "alice", "hi all");
  expect_text(alice, expect_ok(carol.encrypt(kGroup, to_bytes("hi alice"))), "carol", "hi alice");

  // The 2 is a leaf index, Carol's, as own_index showed above.
  CommitOutput removal = expect_ok(alice.commit(kGroup, {}, {2}));
  EXPECT_FALSE(removal.welcome.has_value());
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  EXPECT_EQ(process_ok(bob, removal.commit).kind, "commit");
  // The removed member gets the ordinary "commit" result; that she is out shows only in the group
  // being gone from her device.
  EXPECT_EQ(process_ok(carol, removal.commit).kind, "commit");
  EXPECT_FALSE(expect_ok(carol.has_group(kGroup)));
  EXPECT_EQ(expect_ok(bob.members(kGroup)).size(), 2u);
  expect_text(alice, expect_ok(bob.encrypt(kGroup, to_bytes("just us"))), "bob", "just us");

  // Both remaining members export the same call secret.
  auto a = expect_ok(alice.call_secret(kGroup, to_bytes("call-1")));
  auto b = expect_ok(bob.call_secret(kGroup, to_bytes("call-1")));
  EXPECT_EQ(a.secret, b.secret);
  // Epoch 1 came from the adding commit, epoch 2 from the removal.
  EXPECT_EQ(a.epoch, 2u);
  // The secret depends on the call's id as well as on the epoch, so two calls in one epoch do not
  // share a secret.
  EXPECT_NE(a.secret, expect_ok(alice.call_secret(kGroup, to_bytes("call-2"))).secret);
}

TEST(WebDevice, ExternalJoinAndRejoin) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  // Changes no members; it is made for its group info, which describes the epoch after the commit
  // and is what Dave joins from.
  CommitOutput empty = expect_ok(alice.commit(kGroup, {}, {}));
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  EXPECT_EQ(process_ok(bob, empty.commit).kind, "commit");

  WebDevice dave = new_device("dave");
  ExternalJoinOutput joined = expect_ok(dave.join_external(empty.group_info));
  EXPECT_EQ(joined.group_id, kGroup);
  // Dave is in the new epoch at once, without merge_pending, but the others can read him only
  // after they process his commit.
  EXPECT_EQ(process_ok(alice, joined.commit).kind, "commit");
  EXPECT_EQ(process_ok(bob, joined.commit).kind, "commit");
  expect_text(bob, expect_ok(dave.encrypt(kGroup, to_bytes("hello from dave"))), "dave", "hello from dave");

  // Dave's browser lost its state: a new device with the same identity comes back and its
  // external commit removes the old leaf.
  WebDevice dave_again = new_device("dave");
  // Uses the group info Dave's first join produced, so coming back needs neither a welcome nor
  // help from a member.
  ExternalJoinOutput rejoined = expect_ok(dave_again.join_external(joined.group_info));
  EXPECT_EQ(process_ok(alice, rejoined.commit).kind, "commit");
  auto members = expect_ok(alice.members(kGroup));
  // Alice, Bob and one Dave; a fourth member would mean the old leaf was left in place.
  ASSERT_EQ(members.size(), 3u);
  int daves = 0;
  for (const auto& m : members) daves += m.identity == to_bytes("dave");
  EXPECT_EQ(daves, 1);
  expect_text(alice, expect_ok(dave_again.encrypt(kGroup, to_bytes("back"))), "dave", "back");
}

TEST(WebDevice, OutOfOrderMessagesWithinTolerance) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  std::vector<Bytes> messages;
  for (int i = 0; i < 5; ++i) messages.push_back(expect_ok(alice.encrypt(kGroup, to_bytes("m" + std::to_string(i)))));
  // Newest first: to open m4, Bob has to skip ahead and keep the keys of m0 to m3 for the messages
  // still to come.
  for (int i = 4; i >= 0; --i) expect_text(bob, messages[i], "alice", ("m" + std::to_string(i)).c_str());
  // Each key opens one message.
  EXPECT_FALSE(bob.process(kGroup, messages[2]).ok());
}

TEST(WebDevice, MessagesOfFivePastEpochsOpenButNotSix) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  std::vector<Bytes> sent;  // one message per epoch, from epoch 1 on
  for (int i = 0; i < 6; ++i) {
    // Encrypted before the commit below, so sent[i] belongs to epoch i + 1.
    sent.push_back(expect_ok(alice.encrypt(kGroup, to_bytes("epoch message"))));
    CommitOutput c = expect_ok(alice.commit(kGroup, {}, {}));
    ASSERT_TRUE(alice.merge_pending(kGroup).ok());
    ASSERT_EQ(process_ok(bob, c.commit).kind, "commit");
  }
  // Six commits from epoch 1 lead to epoch 7: sent[0] is from epoch 1, six back, and sent[1] from
  // epoch 2, five back, the oldest that must still open.
  ASSERT_EQ(expect_ok(bob.epoch(kGroup)), 7u);
  auto too_old = bob.process(kGroup, sent[0]);  // six epochs back
  ASSERT_FALSE(too_old.ok());
  // rfind with position 0 can match only at the start, so this pins the prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(too_old.message().rfind("process: ", 0), 0u) << too_old.message();
  Processed five_back = process_ok(bob, sent[1]);
  EXPECT_EQ(five_back.kind, "application");
  EXPECT_EQ(five_back.epoch, 2u);
}

TEST(WebDevice, SavedStateContinuesInANewDevice) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  PageStore bob_store;
  Bytes kp = key_package(bob);
  // The key package's private part must reach the store here, because the join below is done by a
  // device loaded from it.
  bob_store.apply(bob.take_changes());
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  CommitOutput add = expect_ok(alice.commit(kGroup, {kp}, {}));
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());

  // Bob's page reloads between each step.
  WebDevice bob1 = bob_store.reopen("bob", bob.signature_key());
  // Loading stored records does not count as a change; otherwise each reload would write
  // everything back.
  EXPECT_TRUE(bob1.take_changes().put.empty());
  ASSERT_TRUE(bob1.join(*add.welcome).ok());
  bob_store.apply(bob1.take_changes());
  WebDevice bob2 = bob_store.reopen("bob", bob.signature_key());
  expect_text(bob2, expect_ok(alice.encrypt(kGroup, to_bytes("after reload"))), "alice", "after reload");
  Bytes reply = expect_ok(bob2.encrypt(kGroup, to_bytes("reply")));
  // One log covers both the opened message and the reply. If it were not applied, bob3 would start
  // from the state before the reply and encrypt with the same key again.
  bob_store.apply(bob2.take_changes());
  expect_text(alice, reply, "bob", "reply");
  WebDevice bob3 = bob_store.reopen("bob", bob.signature_key());
  Bytes second = expect_ok(bob3.encrypt(kGroup, to_bytes("second")));
  expect_text(alice, second, "bob", "second");  // bob3 did not reuse the first message's key
  EXPECT_EQ(bob3.public_key(), bob.public_key());
}

TEST(WebDevice, SendingAndOpeningWriteOneRecord) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  // Taking the log empties it, so the next one holds only what encrypt writes.
  alice.take_changes();
  Bytes message = expect_ok(alice.encrypt(kGroup, to_bytes("x")));
  ChangeLog log = alice.take_changes();
  EXPECT_EQ(log.put.size(), 1u);
  EXPECT_TRUE(log.del.empty());
  // Opening it rewrites only the epoch's message keys too.
  bob.take_changes();
  expect_text(bob, message, "alice", "x");
  ChangeLog opened = bob.take_changes();
  EXPECT_EQ(opened.put.size(), 1u);
  EXPECT_TRUE(opened.del.empty());
}

TEST(WebDevice, FailedProcessChangesNothingAndKeepsTheKey) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  Bytes message = expect_ok(alice.encrypt(kGroup, to_bytes("intact")));
  Bytes tampered = message;
  // Only the copy is altered; the untouched original is needed at the end.
  tampered[tampered.size() - 1] ^= 1;  // the content's tag fails after the sender data opened
  bob.take_changes();
  auto failed = bob.process(kGroup, tampered);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message().rfind("process: ", 0), 0u) << failed.message();
  ChangeLog log = bob.take_changes();
  EXPECT_TRUE(log.put.empty() && log.del.empty());
  // Had the failed attempt used up the message key, the original would now be refused, as a second
  // opening is.
  expect_text(bob, message, "alice", "intact");
}

TEST(WebDevice, PendingCommitEdgeCases) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});

  // Two commits in a row: the second replaces the first; the server's echo of the first does not
  // merge the second.
  CommitOutput first = expect_ok(alice.commit(kGroup, {}, {}));
  // Both commits start from epoch 1, so at most one of them can take effect.
  CommitOutput second = expect_ok(alice.commit(kGroup, {}, {}));
  EXPECT_EQ(alice.process(kGroup, first.commit).message(), "own commit was discarded");
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  // Epoch 2 and not 3: only the second commit was merged. Bob is given that one alone and lands in
  // the same epoch.
  EXPECT_EQ(expect_ok(alice.epoch(kGroup)), 2u);
  EXPECT_EQ(process_ok(bob, second.commit).kind, "commit");
  expect_text(bob, expect_ok(alice.encrypt(kGroup, to_bytes("same epoch"))), "alice", "same epoch");

  // A failed commit leaves the pending one in place, and the change log as it was.
  CommitOutput pending = expect_ok(alice.commit(kGroup, {}, {}));
  // Takes out what the pending commit wrote, so that `after` can hold only writes of the failed
  // one.
  ChangeLog before = alice.take_changes();
  auto bad = alice.commit(kGroup, {to_bytes("not a key package")}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("invalid key package: ", 0), 0u) << bad.message();
  ChangeLog after = alice.take_changes();
  EXPECT_TRUE(after.put.empty() && after.del.empty());
  // Shows that a pending commit is recorded in the log, so the empty `after` means something.
  EXPECT_FALSE(before.put.empty());

  // Our own commit coming back merges it.
  Processed own = process_ok(alice, pending.commit);
  // Processing the echo does the merge itself, from epoch 2 to 3, with no call to merge_pending.
  EXPECT_EQ(own.kind, "own-commit");
  EXPECT_EQ(own.epoch, 3u);
  EXPECT_EQ(process_ok(bob, pending.commit).kind, "commit");

  // After clearPending the server's echo of it is refused.
  CommitOutput dropped = expect_ok(alice.commit(kGroup, {}, {}));
  ASSERT_TRUE(alice.clear_pending(kGroup).ok());
  EXPECT_EQ(expect_ok(alice.epoch(kGroup)), 3u);
  auto discarded = alice.process(kGroup, dropped.commit);
  ASSERT_FALSE(discarded.ok());
  EXPECT_EQ(discarded.message(), "own commit was discarded");
  // With nothing pending, merging is an error and not a silent success.
  EXPECT_FALSE(alice.merge_pending(kGroup).ok());
}

TEST(WebDevice, AheadOldAndWrongKinds) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  CommitOutput c = expect_ok(alice.commit(kGroup, {}, {}));
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  // Alice is in epoch 2 by now and Bob still in epoch 1, since he has not seen the commit.
  Bytes next_epoch_message = expect_ok(alice.encrypt(kGroup, to_bytes("from epoch 2")));

  bob.take_changes();
  // Being ahead is a result, not an error, and uses up nothing: the same bytes open below once Bob
  // has processed the commit.
  Processed ahead = process_ok(bob, next_epoch_message);
  EXPECT_EQ(ahead.kind, "ahead");
  EXPECT_EQ(ahead.epoch, 2u);
  EXPECT_EQ(expect_ok(bob.epoch(kGroup)), 1u);
  EXPECT_TRUE(bob.take_changes().put.empty());

  EXPECT_EQ(process_ok(bob, c.commit).kind, "commit");
  Processed old = process_ok(bob, c.commit);
  EXPECT_EQ(old.kind, "old");
  // An "old" result reports epoch 0, not the epoch of the message: this commit was sent in epoch
  // 1.
  EXPECT_EQ(old.epoch, 0u);
  expect_text(bob, next_epoch_message, "alice", "from epoch 2");

  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* text;
  };
  // The calls return results of different types; this reduces each to a Status so that they fit
  // one table.
  auto status = [](auto result) { return result.ok() ? Status(ok()) : Status(result.error()); };
  const Case cases[] = {
      {"join of a group info", [&] { return status(bob.join(c.group_info)); }, "not a welcome"},
      {"external join of a commit", [&] { return status(bob.join_external(c.commit)); }, "not a group info"},
      {"process of a group info", [&] { return status(bob.process(kGroup, c.group_info)); },
       "not a group message: not a public or private message"},
      {"message of another group", [&] { return status(bob.process(Bytes(16, 7), next_epoch_message)); },
       "no such group"},
      {"encrypt in a missing group", [&] { return status(bob.encrypt(Bytes(16, 7), to_bytes("x"))); },
       "no such group"},
      {"a message over the size cap", [&] { return status(bob.process(kGroup, Bytes(kMaxMessageSize + 1, 0))); },
       "not a group message: message too large"},
      {"a welcome over the size cap", [&] { return status(bob.join(Bytes(kMaxMessageSize + 1, 0))); },
       "welcome: message too large"},
      {"too many key packages at once", [&] { return status(bob.key_packages(kMaxKeyPackagesAtOnce + 1)); },
       "key package: too many at once"},
  };
  // Must run before Bob creates group 7 below, since two cases expect that id to be missing.
  for (const auto& k : cases) {
    Status s = k.call();
    ASSERT_FALSE(s.ok()) << k.name;
    EXPECT_EQ(s.message(), k.text) << k.name;
  }
  // A group stored under another id refuses this group's messages.
  ASSERT_TRUE(bob.create_group(Bytes(16, 7)).ok());
  // The id passed in finds a stored group this time, so the refusal comes from the group id inside
  // the message, which is kGroup.
  EXPECT_EQ(bob.process(Bytes(16, 7), next_epoch_message).message(), "message of another group");
  EXPECT_EQ(bob.process(kGroup, to_bytes("junk")).message().rfind("not a group message: ", 0), 0u);
}

TEST(WebDevice, AJoinForAnotherGroupLeavesTheStoredGroupAlone) {
  // Mallory makes a group under the id of the group Alice and Bob share, and hands Bob its
  // welcome and group info as if they were for another chat's group.
  WebDevice alice = new_device("alice"), bob = new_device("bob"), mallory = new_device("mallory");
  form_group(alice, {&bob});
  ASSERT_TRUE(mallory.create_group(kGroup).ok());
  // Built with a real key package of Bob's, so the welcome is truly addressed to him and only the
  // group id stands against it.
  CommitOutput forged = expect_ok(mallory.commit(kGroup, {key_package(bob)}, {}));
  const Bytes other_chat(16, 9);
  bob.take_changes();

  auto status = [](auto result) { return result.ok() ? Status(ok()) : Status(result.error()); };
  // The second argument is the id Bob expects; a welcome or group info that names another one is
  // refused.
  EXPECT_EQ(status(bob.join(*forged.welcome, other_chat)).message(), "welcome of another group");
  EXPECT_EQ(status(bob.join_external(forged.group_info, other_chat)).message(), "group info of another group");
  ChangeLog changes = bob.take_changes();
  EXPECT_TRUE(changes.put.empty() && changes.del.empty());
  EXPECT_FALSE(expect_ok(bob.has_group(other_chat)));
  // Opens only with the state shared with Alice, so it would fail if Mallory's group had replaced
  // the stored one.
  expect_text(bob, expect_ok(alice.encrypt(kGroup, to_bytes("still ours"))), "alice", "still ours");
}

TEST(WebDevice, ConstructionFromStoredPairs) {
  WebDevice alice = new_device("alice");
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  ChangeLog log = alice.take_changes();
  std::vector<Bytes> keys, values;
  for (const auto& [k, v] : log.put) {
    keys.push_back(k);
    values.push_back(v);
  }
  // Leaves at least one complete pair after the pop_back.
  ASSERT_GE(keys.size(), 2u);
  values.pop_back();  // unequal lists: only the common prefix loads
  WebDevice reloaded = expect_ok(WebDevice::create(to_bytes("alice"), alice.signature_key(), keys, values));
  // With three keys and two values, for example, two records load and the last key is dropped.
  EXPECT_EQ(reloaded.storage().size(), values.size());

  auto bad = WebDevice::create(to_bytes("alice"), to_bytes("{\"private\": [1, 2]}"), {}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("signature key: ", 0), 0u);
  // The signature key's text alone is enough to restore the key pair, and it is written back byte
  // for byte.
  WebDevice same = expect_ok(WebDevice::create(to_bytes("alice"), alice.signature_key(), {}, {}));
  EXPECT_EQ(same.public_key(), alice.public_key());
  EXPECT_EQ(same.signature_key(), alice.signature_key());
}

TEST(WebDevice, AddingAMemberTwiceFails) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  form_group(alice, {&bob});
  // A fresh key package, but signed with the same signature key, and that is what the group
  // compares.
  auto again = alice.commit(kGroup, {key_package(bob)}, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "commit: signature key already in the group");
}

TEST(WebDevice, KeyPackagesAreUsedOnceExceptLastResort) {
  WebDevice alice = new_device("alice"), bob = new_device("bob");
  Bytes last_resort = expect_ok(bob.last_resort_key_package());
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  CommitOutput add = expect_ok(alice.commit(kGroup, {last_resort}, {}));
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  // Clears earlier changes, so the deletions checked next are the join's own.
  bob.take_changes();
  ASSERT_TRUE(bob.join(*add.welcome).ok());
  // Key package records have storage keys that begin with 'k'. The join may delete other records,
  // but a last resort package has to stay for further welcomes.
  for (const auto& k : bob.take_changes().del) EXPECT_NE(k.at(0), 'k');

  WebDevice carol = new_device("carol");
  Bytes kp = key_package(carol);
  CommitOutput add_carol = expect_ok(alice.commit(kGroup, {kp}, {}));
  ASSERT_TRUE(alice.merge_pending(kGroup).ok());
  carol.take_changes();
  ASSERT_TRUE(carol.join(*add_carol.welcome).ok());
  bool key_package_deleted = false;
  // Collected with |= because the join may delete other records as well; one 'k' among them is
  // enough.
  for (const auto& k : carol.take_changes().del) key_package_deleted |= k.at(0) == 'k';
  EXPECT_TRUE(key_package_deleted);
  EXPECT_FALSE(carol.join(*add_carol.welcome).ok());
}

}  // namespace
}  // namespace mls::device
