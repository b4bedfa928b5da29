// The VOB database stand-in's model: transactions with their undo journal, the generation
// number, and server cursors that stay stable while their objects change.
#include <string>

#include <gtest/gtest.h>

#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model.h"

namespace {

vobdb::Object named(const char *name) {
  vobdb::Object o;
  o.mtype = vobdb::kMtypeElement;
  o.name = name;
  return o;
}

TEST(VobdbModel, AbortLeavesNoTraceButItsDbids) {
  vobdb::Model model;
  vobdb::Vob &vob = model.add_vob("\\vobs\\a");
  EXPECT_EQ(&vob, model.vob("/vobs/a"));
  db_dbid_t a = 0, b = 0;
  // Writes need a write transaction (1 otherwise).
  EXPECT_EQ(1, vob.create(named("a"), &a));
  ASSERT_EQ(0, vob.start_trans(1, 1));
  EXPECT_EQ(1, vob.create(named("a"), &a));
  ASSERT_EQ(0, vob.end_trans());

  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.create(named("a"), &a));
  ASSERT_EQ(0, vob.abort_trans());
  EXPECT_EQ(nullptr, vob.find(a));
  EXPECT_EQ(nullptr, vob.find_name(vobdb::kMtypeElement, "a"));
  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.create(named("b"), &b));
  ASSERT_EQ(0, vob.end_trans());
  EXPECT_GT(b, a);
  ASSERT_NE(nullptr, vob.find(b));
}

// A database made empty holds no VOB object until its client makes one and records it as
// well-known object 1; from then on that object is the VOB's (the arrows of hyperlinks
// between VOBs tell their ends by its oid).
TEST(VobdbModel, MadeDatabaseTakesItsClientsVobObject) {
  vobdb::Model model;
  ASSERT_EQ(0, model.create_db("\\vobs\\made", 0, model.schemas.front()));
  vobdb::Vob *vob = model.vob("/vobs/made");
  ASSERT_NE(nullptr, vob);
  EXPECT_EQ(nullptr, vob->find(vob->vob_object()));
  ASSERT_EQ(0, vob->start_trans(2, 1));
  vobdb::Object o;
  o.mtype = vobdb::kMtypeVob;
  o.name = "made";
  db_dbid_t made = 0;
  ASSERT_EQ(0, vob->create(o, &made));
  ASSERT_EQ(0, vob->set_wk(1, made));
  ASSERT_EQ(0, vob->end_trans());
  EXPECT_EQ(made, vob->vob_object());
}

TEST(VobdbModel, NestingCommitsAtTheOutermostAndAnInnerAbortUndoesAll) {
  vobdb::Model model;
  vobdb::Vob &vob = model.add_vob("/vobs/a");
  const uint32_t generation = vob.generation();
  db_dbid_t outer = 0, inner = 0;
  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.create(named("outer"), &outer));
  ASSERT_EQ(0, vob.start_trans(2, 1));
  EXPECT_EQ(12, vob.start_trans(2, 2));  // another area inside a transaction
  ASSERT_EQ(0, vob.create(named("inner"), &inner));
  ASSERT_EQ(0, vob.end_trans());
  EXPECT_TRUE(vob.in_trans());
  ASSERT_EQ(0, vob.end_trans());
  EXPECT_FALSE(vob.in_trans());
  EXPECT_NE(nullptr, vob.find(outer));
  EXPECT_NE(nullptr, vob.find(inner));
  EXPECT_EQ(generation, vob.generation());

  db_dbid_t gone = 0;
  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.remove(outer));
  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.create(named("gone"), &gone));
  ASSERT_EQ(0, vob.abort_trans());
  EXPECT_FALSE(vob.in_trans());
  EXPECT_NE(nullptr, vob.find(outer));
  EXPECT_EQ(nullptr, vob.find(gone));
  EXPECT_EQ(generation, vob.generation());

  // Only a replaced database moves the generation on.
  vob.replace();
  EXPECT_EQ(generation + 1, vob.generation());
  EXPECT_EQ(nullptr, vob.find(inner));
  EXPECT_NE(nullptr, vob.find(vob.vob_object()));
}

// The oid lookup follows every change of the objects: creation, a changed oid, removal, the
// undo of each by an abort, a replaced database; of two holders of one oid the first in dbid
// order answers.
TEST(VobdbModel, OidLookupFollowsEveryChangeAndItsUndo) {
  vobdb::Model model;
  vobdb::Vob &vob = model.add_vob("/vobs/a");
  auto oid = [](uint32_t n) {
    tbs_oid_t o{};
    o.time_low = n;
    o.time_mid = 0x99;
    return o;
  };
  auto holder = [&](uint32_t n) -> db_dbid_t {
    const vobdb::Object *o = vob.find_oid(oid(n));
    return o ? o->dbid : 0;
  };
  vobdb::Object first = named("first"), second = named("second");
  first.oid = second.oid = oid(1);
  db_dbid_t a = 0, b = 0;
  ASSERT_EQ(0, vob.create(first, &a, true));
  ASSERT_EQ(0, vob.create(second, &b, true));
  EXPECT_EQ(a, holder(1));

  // A changed oid moves the object, an abort moves it back.
  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.modify(a, [&](vobdb::Object &o) { o.oid = oid(2); }));
  EXPECT_EQ(b, holder(1));
  EXPECT_EQ(a, holder(2));
  ASSERT_EQ(0, vob.remove(b));
  EXPECT_EQ(0u, holder(1));
  db_dbid_t c = 0;
  vobdb::Object third = named("third");
  third.oid = oid(3);
  ASSERT_EQ(0, vob.create(third, &c));
  EXPECT_EQ(c, holder(3));
  ASSERT_EQ(0, vob.abort_trans());
  EXPECT_EQ(a, holder(1));
  EXPECT_EQ(0u, holder(2));
  EXPECT_EQ(0u, holder(3));
  ASSERT_EQ(0, vob.start_trans(2, 1));
  ASSERT_EQ(0, vob.remove(a));
  ASSERT_EQ(0, vob.end_trans());
  EXPECT_EQ(b, holder(1));

  // A creation that names a held oid is refused; a replaced database holds none of them.
  EXPECT_NE(0, vob.create_object(first, nullptr));
  vob.replace();
  EXPECT_EQ(0u, holder(1));
  const vobdb::Object *root = vob.find(vob.vob_object());
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(root, vob.find_oid(root->oid));
}

TEST(VobdbModel, CursorKeysFixedAtTheFirstBatch) {
  vobdb::Model model;
  vobdb::Vob &vob = model.add_vob("/vobs/a");
  vobdb::Fixture f(vob);
  auto e = f.element("e", 5);
  model.set_batch_cap(2);
  const auto keys = [&] { return vob.find(e.main)->children; };
  db_rcursor_h_t cursor = 0;
  EXPECT_EQ((std::vector<db_dbid_t>{e.versions[0], e.versions[1]}),
            model.next_batch(&vob, &cursor, 10, keys));
  ASSERT_NE(0u, cursor);
  EXPECT_EQ(1u, model.open_cursors());
  f.version(e.main);
  ASSERT_EQ(0, vob.remove(e.versions[2], true));
  EXPECT_EQ((std::vector<db_dbid_t>{e.versions[3], e.versions[4]}),
            model.next_batch(&vob, &cursor, 10, keys));
  EXPECT_EQ(0u, cursor);
  EXPECT_EQ(0u, model.open_cursors());
  EXPECT_EQ(2u, model.batches());
}

TEST(VobdbModel, DigestCoversRowsOfOtherPartsAndLeavesCountersOut) {
  vobdb::Model model;
  vobdb::Vob &vob = model.add_vob("/vobs/digest");
  std::string extra;
  // Another part's rows, for this database only.
  vobdb::add_digest_rows("test rows", [&extra](const vobdb::Vob &v, vobdb::DigestWriter &d) {
    if (v.pathname() == "/vobs/digest") d.row("test", extra);
  });
  const uint64_t before = vob.digest();
  extra = "changed";
  EXPECT_NE(before, vob.digest());
  extra.clear();
  EXPECT_EQ(before, vob.digest());
  // A created and aborted object moves the dbid counter, not the digest.
  ASSERT_EQ(0, vob.start_trans(2, 1));
  db_dbid_t id = 0;
  ASSERT_EQ(0, vob.create(named("x"), &id));
  EXPECT_NE(before, vob.digest());
  ASSERT_EQ(0, vob.abort_trans());
  EXPECT_EQ(before, vob.digest());
  vobdb::add_digest_rows("test rows", [](const vobdb::Vob &, vobdb::DigestWriter &) {});
}

}  // namespace
