// The VOB database stand-in's write side through the client's stubs: the write rules and the
// one writer, the undo journal under seeded random write sequences, area locks, names and
// deletion, the operation log, cursors, injection.  Each case runs in a child with hostA's
// database stand-in (db_hosts.h).
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_hosts.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_ops.h"

namespace {
namespace vobdb_write_test {

class VobdbWrite : public dbtest::DbHosts {};

// Starts a transaction and returns the status as it came, since some cases expect a refusal.
// Intent 1 reads, 2 writes, and 3 writes even in an area that is locked. Area 1 is the default,
// and it decides which area lock applies.
int start(db_db_h_t h, int32_t intent, int32_t area = 1) {
  return db_start_trans_get_info(h, intent, area, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
}

// Creates an object without naming an object id, so the database gives it one. A type of 0 means
// no type, and dbid may stay null when the caller has no use for the new id.
int create(db_db_h_t h, vob_mtype_t mtype, const char *name, db_dbid_t type = 0,
           db_dbid_t *dbid = nullptr) {
  return db_obj_create_remote(h, nullptr, mtype, name, type, 0, nullptr, dbid);
}

// Sums up the rows of one database, holding the guard for the call. The dbid counter is not part
// of the digest, so a write that was undone compares equal although it used up an id.
uint64_t digest_of(testbed::Vobdb &db, const char *path = "/vobs/a") {
  auto g = db.lock();
  return db.model().vob(path)->digest();
}

TEST_F(VobdbWrite, WriteRulesAndOneWriterPerDatabase) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t a = nullptr, b = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &a));
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &b));
    const uint64_t before = digest_of(db);
    // No transaction, then a read transaction: 1, nothing written.
    DB_CHECK_EQ(1, create(a, 21, "x"));
    // A read transaction does not help a writer: creation and a changed info both still answer 1,
    // and the digest below shows that neither left a row.
    DB_CHECK_EQ(0, start(a, 1));
    DB_CHECK_EQ(1, create(a, 21, "x"));
    DB_CHECK_EQ(1, db_obj_set_info(a, 1, 7));
    DB_CHECK_EQ(0, db_end_trans(a));
    DB_CHECK_EQ(before, digest_of(db));
    // One writer: the second session's write start answers 3 at once, its read starts.
    DB_CHECK_EQ(0, start(a, 2));
    // Session a holds the writer's place from here on. Both write intents, 2 and 3, are refused to
    // b without waiting, while a plain read is let in beside the writer.
    DB_CHECK_EQ(3, start(b, 2));
    DB_CHECK_EQ(3, start(b, 3));
    DB_CHECK_EQ(0, start(b, 1));
    DB_CHECK_EQ(3, start(b, 2));  // nor by nesting a write in the read
    DB_CHECK_EQ(1, create(b, 21, "y"));
    // One end is enough for b: of its four starts just the read succeeded, and the refused nested
    // write added no level.
    DB_CHECK_EQ(0, db_end_trans(b));
    // The writer's session closed mid-transaction: its writes are undone, the writer freed.
    db_dbid_t x = 0;
    // This object is left uncommitted on purpose. Closing the handle has to act as an abort, which
    // the digest shows, and its dbid is kept to compare with the next one given.
    DB_CHECK_EQ(0, create(a, 21, "x", 0, &x));
    DB_CHECK_EQ(0, db_close_db(a));
    DB_CHECK_EQ(before, digest_of(db));
    // The start that answered 3 while a was writing now succeeds, which shows that closing a
    // released the writer's place as well as undoing the rows.
    DB_CHECK_EQ(0, start(b, 3));
    db_dbid_t y = 0;
    DB_CHECK_EQ(0, create(b, 21, "y", 0, &y));
    DB_CHECK(y > x);  // the undone dbid is not given again
    DB_CHECK_EQ(0, db_end_trans(b));
    // A connection dropped mid-transaction undoes it too.
    const uint64_t committed = digest_of(db);
    DB_CHECK_EQ(0, start(b, 2));
    DB_CHECK_EQ(0, create(b, 21, "z"));
    // The fault is set before the call that runs into it. That call's exact status does not
    // matter, just that it fails, so the check is for anything but 0.
    db.fault(43, testbed::Fault::drop_connection);
    vob_mtype_t mtype = 0;
    DB_CHECK(db_obj_get_mtype(b, 1, &mtype) != 0);
    // The server undoes it when it sees the connection close, which a loaded machine may take
    // a while to schedule.
    const auto undone = [&] {
      // A writer of -1 means that no session holds the write side.
      auto g = db.lock();
      return db.model().vob("/vobs/a")->writer() == -1;
    };
    // Waits for both signs, the rows being back and the writer being freed, for at most 1000
    // rounds of 10 ms, about ten seconds. Each probe takes and releases the guard, so the server
    // can work in between. Running out of rounds is not reported here but by the checks that
    // follow.
    for (int i = 0; i < 1000 && (digest_of(db) != committed || !undone()); ++i) usleep(10000);
    DB_CHECK_EQ(committed, digest_of(db));
    {
      auto g = db.lock();
      DB_CHECK_EQ(-1, db.model().vob("/vobs/a")->writer());
    }
    // The status is not checked, because the connection behind this handle has already been
    // dropped.
    db_close_db(b);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// One write of a sequence through the stubs, naming its objects as model_ops.h does.
int stub_apply(testbed::Vobdb &db, db_db_h_t h, const vobdb::WriteOp &op) {
  // The target is picked from the database as it stands now, so it depends on the writes before
  // it. Replaying a sequence names the same objects only if the database starts from the same
  // state. The guard is released before the stub is called.
  db_dbid_t target = 0;
  {
    auto g = db.lock();
    target = vobdb::pick(*db.model().vob("/vobs/a"), op.a);
  }
  // Just 64 names exist, n0 to n63, so that sequences run into names already taken. For example, c
  // = 130 gives 130 % 64 = 2 and the name n2.
  const std::string name = "n" + std::to_string(op.c % 64);
  switch (op.kind) {
    case vobdb::WriteOp::create:
      // The meta-type falls in 20 to 23, and an even b also makes the target the new object's
      // type. So b = 6 creates meta-type 22 with a type, and b = 7 creates 23 without one.
      return create(h, vob_mtype_t(20 + op.b % 4), name.c_str(), op.b % 2 == 0 ? target : 0);
    case vobdb::WriteOp::rename:
      return db_obj_set_name(h, target, name.c_str());
    case vobdb::WriteOp::info:
      return db_obj_set_info(h, target, op.c);
    case vobdb::WriteOp::remove:
      return db_obj_delete(h, target);
    case vobdb::WriteOp::event: {
      // The event structures take a pointer to writable text, so the name is copied into a string
      // that lives until the call has returned.
      std::string comment = name;
      // An odd b takes the older event form and an even one the current form. The kind is c % 16
      // in both, so one sequence journals the two forms side by side.
      if (op.b % 2 == 1) {
        vob_event_legacy_info_t e{};
        e.kind = int32_t(op.c % 16);
        e.comment = comment.data();
        return db_event_legacy_create(h, target, 0, &e, nullptr);
      }
      vob_event_info_t e{};
      e.kind = int32_t(op.c % 16);
      e.comment = comment.data();
      return db_event_create(h, target, 0, &e, nullptr);
    }
    case vobdb::WriteOp::lock: {
      // The excepted user is one of u0 to u7 and is passed only for an odd b; an even b sets a
      // lock with no exceptions. Both the text and the pointer array must outlive the call, hence
      // the locals.
      std::string user = "u" + std::to_string(op.c % 8);
      char *users[] = {user.data()};
      vob_lock_info_t l{};
      l.excepted_count = op.b % 2 == 1 ? 1 : 0;
      l.excepted_users = op.b % 2 == 1 ? users : nullptr;
      return db_obj_set_lock(h, target, &l, 0);
    }
    case vobdb::WriteOp::unlock:
      return db_obj_delete_lock(h, target);
    case vobdb::WriteOp::oplog: {
      db_oplog_entry_t e{};
      // Replica dbids 1 to 3 and ids 0 to 3 leave few pairs, so a sequence can bring the same pair
      // twice and meet the refusal for an entry already held.
      e.replica_dbid = op.b % 3 + 1;
      e.oplog_id = op.c % 4;
      e.op_time = 1;
      // Given, as the copy's are: the server's clock would split the two across a second.
      e.create_time = 1;
      uint32_t order = 0;
      return db_oplog_append_entry(h, &e, &order);
    }
    case vobdb::WriteOp::wk:
      // The numbers run from 2 to 9. Number 1 is left out because it names the VOB object, which a
      // random target must not replace.
      return db_set_wk_obj(h, op.b % 8 + 2, target);
    // This enumerator stands for no write, so it leaves the switch and gives -1.
    case vobdb::WriteOp::kinds:
      break;
  }
  return -1;
}

// Tests the undo journal first and the writes themselves second. Each prefix of a sequence, from
// one operation to all of them, is run in a transaction and aborted, and the digest must come
// back. Then the whole sequence is committed through the stubs and compared, status by status and
// row by row, with the model's own calls on a second database.
TEST_F(VobdbWrite, AbortedPrefixesLeaveNoTraceAndACommitIsTheSequenceOnACopy) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const auto r = with_db([seed](testbed::Vobdb &db) {
      // The seed is fixed and the standard defines this generator's output, so a failing seed
      // gives the same bytes on every run. The low eight bits of each draw are kept.
      std::mt19937 random(seed);
      std::vector<uint8_t> bytes(6 * 24);
      for (uint8_t &byte : bytes) byte = uint8_t(random());
      const std::vector<vobdb::WriteOp> ops = vobdb::ops_from_bytes(bytes.data(), bytes.size());
      // Both databases start alike: a few objects, one of them a type with an instance.
      auto seed_vob = [](vobdb::Vob &v) {
        // The VOB object's name is its pathname: both databases' objects are named alike.
        v.modify(v.vob_object(), [](vobdb::Object &o) { o.name = "vob"; }, true);
        vobdb::Fixture f(v);
        f.element("e", 2);
        f.type(vobdb::kMtypeElementType, "text");
      };
      {
        // The two databases must get the same objects from the same calls in the same order.
        // Otherwise an operation would pick different targets in them and the comparison at the
        // end would mean nothing.
        auto g = db.lock();
        seed_vob(db.model().add_vob("/vobs/a"));
        seed_vob(db.model().add_vob("/vobs/copy"));
      }
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
      const uint64_t before = digest_of(db);
      // Every prefix starts again from the first operation, so n operations cost n(n+1)/2 writes:
      // 10 for n = 4. The first length that fails points at the operation whose undo is
      // incomplete.
      for (size_t k = 1; k <= ops.size(); ++k) {
        DB_CHECK_EQ(0, start(h, 2));
        // Statuses are dropped here, since a refused write belongs to the sequence too and must
        // also leave nothing behind.
        for (size_t i = 0; i < k; ++i) (void)stub_apply(db, h, ops[i]);
        DB_CHECK_EQ(0, db_abort_trans(h));
        // Compared by hand so that the prefix length and the seed are printed; the two together
        // are enough to replay the failure.
        if (digest_of(db) != before) {
          fprintf(stderr, "prefix %zu of seed %u left a trace\n", k, seed);
          return 1;
        }
      }
      db_close_db(h);
      // The whole sequence committed on a fresh database, beside the model's own calls on
      // the copy.
      {
        // The database is made anew because the aborted prefixes moved its dbid counter, which an
        // abort does not turn back. With the old counter, new objects would get other dbids than
        // those in the copy.
        auto g = db.lock();
        seed_vob(db.model().add_vob("/vobs/a"));
      }
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
      DB_CHECK_EQ(0, start(h, 2));
      // Keeps the status of each operation in order, refusals included, for the comparison with
      // the model further down.
      std::vector<int> got;
      for (const vobdb::WriteOp &op : ops) got.push_back(stub_apply(db, h, op));
      DB_CHECK_EQ(0, db_end_trans(h));
      db_close_db(h);
      // The sequence is a real one: most writes are made, some refused by a rule.
      const auto made = std::count(got.begin(), got.end(), 0);
      // Guards the test against a sequence that proves little. At least half of the writes must
      // succeed and at least one must be refused: of 24 operations, between 12 and 23 successes
      // pass.
      DB_CHECK(made >= long(ops.size()) / 2 && made < long(ops.size()));
      // The guard is now held to the end of the body, so the stub calls must be finished by this
      // point; the handle was closed just above.
      auto g = db.lock();
      vobdb::Vob &copy = *db.model().vob("/vobs/copy");
      // Same intent and area as the transaction the stubs ran in, so that the same write rules
      // apply to the copy.
      DB_CHECK_EQ(0, copy.start_trans(2, 1));
      // The statuses must agree for refused operations as well, which shows that the stubs hand on
      // the model's answer unchanged.
      for (size_t i = 0; i < ops.size(); ++i) DB_CHECK_EQ(got[i], vobdb::apply(copy, ops[i]));
      DB_CHECK_EQ(0, copy.end_trans());
      vobdb::Vob &a = *db.model().vob("/vobs/a");
      // The texts are compared, not the digests, so that both can be printed when they differ. The
      // return values 1, 2 and 3 tell a trace left by an abort, a difference between the databases
      // and a dangling reference apart.
      if (a.digest_text() != copy.digest_text()) {
        fprintf(stderr, "committed:\n%s\ncopy:\n%s\n", a.digest_text().c_str(),
                copy.digest_text().c_str());
        return 2;
      }
      // Equality with the copy cannot show a reference to an object that is gone, because both
      // databases go through the same model and could share the mistake. An empty text means none
      // was found.
      const std::string dangling = vobdb::first_dangling(a);
      if (!dangling.empty()) {
        fprintf(stderr, "dangling: %s\n", dangling.c_str());
        return 3;
      }
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

// Follows one area lock through its life: taken, committed, refusing ordinary writes, lifted by a
// transaction with lock intent, and undone by an abort. Status 2 means there is no lock to take
// off, and 11 that the area is locked.
TEST_F(VobdbWrite, AreaLocks) {
  const auto r = with_db([](testbed::Vobdb &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    tbs_boolean_t locked = 1;
    DB_CHECK_EQ(1, db_area_lock(h));  // no transaction
    DB_CHECK_EQ(0, start(h, 3));
    DB_CHECK_EQ(2, db_area_unlock(h));
    DB_CHECK_EQ(0, db_area_lock(h));
    // The lock is not counted. A second request in the same transaction is refused with 11, and a
    // single unlock further down is enough to free the area.
    DB_CHECK_EQ(11, db_area_lock(h));
    DB_CHECK_EQ(0, db_end_trans(h));
    // The lock outlives its transaction: ordinary writes are refused, lock intent writes.
    DB_CHECK_EQ(0, db_area_get_lock(h, 1, &locked));
    DB_CHECK_EQ(1, locked);
    // The lock belongs to area 1, the area of the transaction that took it, so area 2 still reads
    // as free.
    DB_CHECK_EQ(0, db_area_get_lock(h, 2, &locked));
    DB_CHECK_EQ(0, locked);
    // Starting with ordinary write intent succeeds in a locked area; the refusal comes with each
    // write, for a new object as well as for a change to an existing one.
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(11, create(h, 21, "x"));
    DB_CHECK_EQ(11, db_obj_set_info(h, 1, 5));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, start(h, 2, 2));  // the other area is free
    DB_CHECK_EQ(0, create(h, 21, "in area 2"));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, start(h, 3));
    // The name x is still free, because the earlier attempt to create it was refused with 11.
    DB_CHECK_EQ(0, create(h, 21, "x"));
    DB_CHECK_EQ(0, db_area_unlock(h));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_area_get_lock(h, 1, &locked));
    DB_CHECK_EQ(0, locked);
    // An aborted lock is no lock.
    DB_CHECK_EQ(0, start(h, 3));
    DB_CHECK_EQ(0, db_area_lock(h));
    // Unlike the end of the first transaction, which kept the lock, the abort takes it back
    // together with the transaction's other changes.
    DB_CHECK_EQ(0, db_abort_trans(h));
    DB_CHECK_EQ(0, db_area_get_lock(h, 1, &locked));
    DB_CHECK_EQ(0, locked);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Checks two rules. A name is unique within its meta-type and an object id within the database,
// and breaking either answers 16. An object that others depend on, or that is well known, cannot
// be deleted and answers 15.
TEST_F(VobdbWrite, NamesAndDeletion) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    DB_CHECK_EQ(0, start(h, 2));
    db_dbid_t type = 0, other = 0, instance = 0, plain = 0;
    DB_CHECK_EQ(0, create(h, vobdb::kMtypeElementType, "text", 0, &type));
    DB_CHECK_EQ(16, create(h, vobdb::kMtypeElementType, "text"));
    DB_CHECK_EQ(0, create(h, vobdb::kMtypeBranchType, "text", 0, &other));
    DB_CHECK_EQ(0, create(h, vobdb::kMtypeElement, "f", type, &instance));
    DB_CHECK_EQ(0, create(h, vobdb::kMtypeElement, "g", 0, &plain));
    // Refused because an element named f exists. The object keeps the name g, and the next rename
    // starts from there.
    DB_CHECK_EQ(16, db_obj_set_name(h, plain, "f"));
    DB_CHECK_EQ(0, db_obj_set_name(h, plain, "text"));  // another meta-type's name
    // The object is now called text, and a branch type of that name exists. Changing its meta-type
    // would make two holders of one name, so the name rule applies here too.
    DB_CHECK_EQ(16, db_obj_set_mtype(h, plain, vobdb::kMtypeBranchType));
    // An object id held: 16.
    tbs_oid_t oid{};
    DB_CHECK_EQ(0, db_obj_get_oid(h, plain, &oid));
    // The name is new, so the 16 can come only from the object id, which the object above already
    // holds.
    DB_CHECK_EQ(16, db_obj_create_remote(h, &oid, 21, "fresh", 0, 0, nullptr, nullptr));
    // A type with an instance, a well-known object: 15.
    DB_CHECK_EQ(15, db_obj_delete(h, type));
    DB_CHECK_EQ(15, db_obj_delete(h, 1));
    // A deleted object's lock and events go with it; its type can go after it.
    vob_lock_info_t lock{};
    DB_CHECK_EQ(0, db_obj_set_lock(h, instance, &lock, 2));
    vob_event_info_t e{};
    e.kind = 3;
    // The event's dbid is kept so that deleting it later can show that it went with its object.
    db_dbid_t ev = 0;
    DB_CHECK_EQ(0, db_event_create(h, instance, 0, &e, &ev));
    DB_CHECK_EQ(0, db_obj_delete(h, instance));
    DB_CHECK_EQ(0, db_obj_delete(h, type));
    // The two answers differ: 8 stands for an object that does not exist, 2 for an event that does
    // not.
    DB_CHECK_EQ(8, db_obj_delete(h, instance));
    DB_CHECK_EQ(2, db_event_delete(h, ev));
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      const vobdb::Vob &v = *db.model().vob("/vobs/a");
      // The whole tables can be expected empty, since the instance had the only lock and the only
      // event so far.
      DB_CHECK(v.locks.empty() && v.events.empty());
      DB_CHECK(v.find(other) != nullptr);
    }
    // A version below a branch below an element: each answers 15 until its child goes.
    vobdb::Fixture::Element el;
    {
      auto g = db.lock();
      // The fixture writes straight into the model, and it does so while the session has no
      // transaction open.
      el = vobdb::Fixture(*db.model().vob("/vobs/a")).element("tree", 1);
    }
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(15, db_obj_delete(h, el.element));
    DB_CHECK_EQ(15, db_obj_delete(h, el.main));
    // Deletion has to go from the bottom up: the version first, then the branch, then the element.
    // The two refusals above changed nothing, so the same objects can still be deleted in this
    // order.
    DB_CHECK_EQ(0, db_obj_delete(h, el.versions[0]));
    DB_CHECK_EQ(0, db_obj_delete(h, el.main));
    DB_CHECK_EQ(0, db_obj_delete(h, el.element));
    // The two event forms are kept apart: whole seconds in the older one.
    vob_event_info_t now{};
    now.kind = 4;
    // Seconds and microseconds. The fraction must survive in the current form, while the older
    // form carries one whole number and reads back with 0 microseconds.
    now.time = {1700000000, 250000};
    vob_event_legacy_info_t old{};
    old.kind = 5;
    old.time = 1700000001;
    DB_CHECK_EQ(0, db_event_create(h, other, 0, &now, nullptr));
    DB_CHECK_EQ(0, db_event_legacy_create(h, other, 0, &old, nullptr));
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      // The events come back in the order they were made, the current form first, which the index
      // checks below rely on.
      const auto events = vobdb::Fixture(*db.model().vob("/vobs/a")).events_of(other);
      DB_CHECK_EQ(2, events.size());
      DB_CHECK(!events[0].legacy && events[0].time.tv_usec == 250000 && events[0].kind == 4);
      DB_CHECK(events[1].legacy && events[1].time.tv_sec == 1700000001 &&
               events[1].time.tv_usec == 0);
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// An entry has an id, which counts within its replica, and an order, which is its place in the
// whole log. The case follows both through local entries, whose ids the database gives, and
// incoming ones, whose ids come with them.
TEST_F(VobdbWrite, OperationLogIdsOrdersAndEpochRows) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t local = 0, remote = 0;
    {
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      // The last argument marks this replica as the database's own; the other one is remote.
      local = f.replica("here", 0x100, true);
      remote = f.replica("there", 0x10000);
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    DB_CHECK_EQ(0, start(h, 2));
    uint32_t orders[4] = {};
    for (int i = 0; i < 3; ++i) {
      // With the id left at 0, the database numbers the local replica's entries itself, here 1, 2
      // and 3.
      db_oplog_entry_t e{};
      e.replica_dbid = local;
      DB_CHECK_EQ(0, db_oplog_append_entry(h, &e, &orders[i]));
    }
    uint32_t id = 0;
    // Gives the last id used, so 3 after three entries, not the next one to give.
    DB_CHECK_EQ(0, db_oplog_get_info(h, &id));
    DB_CHECK_EQ(3, id);
    DB_CHECK(orders[0] < orders[1] && orders[1] < orders[2]);
    // The value set is taken as the last id used, so the next local entry gets 11.
    DB_CHECK_EQ(0, db_oplog_reset_oplog_id(h, 10));
    db_oplog_entry_t next{};
    next.replica_dbid = local;
    DB_CHECK_EQ(0, db_oplog_append_entry(h, &next, &orders[3]));
    // Incoming (remote, 7): kept as sent, then 16.
    db_oplog_entry_t in{};
    in.replica_dbid = remote;
    in.oplog_id = 7;
    in.op_time = 1234;
    uint32_t order = 0;
    DB_CHECK_EQ(0, db_oplog_append_entry(h, &in, &order));
    // The pair of replica and id identifies an entry, so the same pair a second time is refused.
    DB_CHECK_EQ(16, db_oplog_append_entry(h, &in, &order));
    uint32_t found = 0, read_order = 0;
    DB_CHECK_EQ(0, db_oplog_find_entry(h, remote, 7, &found, &read_order));
    DB_CHECK_EQ(order, found);
    DB_CHECK_EQ(2, db_oplog_find_entry(h, remote, 8, &found, &read_order));
    // Read back ascending: ids 1, 2, 3, 11, then the incoming 7; times filled in.
    db_oplog_entry_t got[8] = {};
    int32_t count = 0;
    DB_CHECK_EQ(0, db_oplog_next_entries(h, 0, 0, 8, got, &count));
    DB_CHECK_EQ(5, count);
    // The sequence follows the order of appending, not the ids, which is why 7 stands after 11.
    const uint32_t ids[] = {1, 2, 3, 11, 7};
    for (int i = 0; i < 5; ++i) DB_CHECK_EQ(ids[i], got[i].oplog_id);
    // The local entry was sent without a time and got one from the server, while the incoming
    // entry keeps the 1234 it brought.
    DB_CHECK(got[0].op_time != 0);
    DB_CHECK_EQ(1234, got[4].op_time);
    db_oplog_free_entries(h, got, count);
    DB_CHECK_EQ(0, db_oplog_next_entries(h, 1, 0, 1, got, &count));  // descending: the newest
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(7, got[0].oplog_id);
    db_oplog_free_entries(h, got, count);
    // The local replica's own entry in its row is never stored.
    const vob_epoch_row_entry_t own{local, 11}, theirs{remote, 7};
    // Storing the replica's own entry answers 0 although no row is made, so the status does not
    // tell. That is why the row is read back below and must hold just the other replica's entry.
    DB_CHECK_EQ(0, db_replica_set_epoch_row_entry(h, local, &own));
    DB_CHECK_EQ(0, db_replica_set_epoch_row_entry(h, local, &theirs));
    vob_epoch_row_entry_t *row = nullptr;
    DB_CHECK_EQ(0, db_replica_get_epoch_row(h, local, &row, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK(row != nullptr && row[0].replica_dbid == remote && row[0].oplog_id == 7);
    db_replica_free_epoch_row(h, row, count);
    DB_CHECK_EQ(8, db_replica_set_epoch_row_entry(h, 1, &own));  // no replica
    DB_CHECK_EQ(0, db_end_trans(h));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Events are stored once and read in either form; their object, comment and deletion in one
// request; an abort undoes the comment and the deletions.
TEST_F(VobdbWrite, EventsInEitherFormTheirCommentAndTheirDeletion) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t obj = 0, current = 0, older = 0, third = 0;
    {
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      obj = f.type(16, "T");
      current = f.event(obj, 1, "made");
      older = f.event(obj, 6, "", true);
      third = f.event(obj, 6);
      // A known time is written into the model directly: 90 seconds and 40 microseconds. The
      // current form must return both parts and the older form just 90.
      db.model().vob("/vobs/a")->events.at(current).time = {90, 40};
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    DB_CHECK_EQ(0, start(h, 1));
    vob_event_info_t now{};
    DB_CHECK_EQ(0, db_event_get_info(h, current, &now));
    DB_CHECK(now.kind == 1 && now.time.tv_sec == 90 && now.time.tv_usec == 40);
    DB_CHECK(std::string(now.comment) == "made");
    db_event_free(h, &now);
    vob_event_legacy_info_t old{};
    DB_CHECK_EQ(0, db_event_legacy_get_info(h, current, &old));  // the same event, whole seconds
    DB_CHECK_EQ(90, old.time);
    db_event_legacy_free(h, &old);
    DB_CHECK_EQ(0, db_event_get_info(h, older, &now));
    // An empty comment is read back as null, not as an empty text.
    DB_CHECK(now.comment == nullptr);
    db_event_free(h, &now);
    // The id lies well past the last event made, so no event has it.
    DB_CHECK_EQ(8, db_event_get_info(h, third + 100, &now));
    db_dbid_t on = 0, element = 0;
    DB_CHECK_EQ(0, db_event_get_obj(h, third, &on, &element));
    DB_CHECK_EQ(obj, on);
    DB_CHECK_EQ(8, db_event_get_obj(h, third + 100, &on, &element));
    DB_CHECK_EQ(0, db_end_trans(h));
    const uint64_t before = digest_of(db);
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(0, db_event_set_comment(h, current, "changed"));
    const db_dbid_t two[] = {older, third};
    const db_dbid_t unknown[] = {older, third + 100};
    // The first id exists and the second does not. Had this call deleted the first before it
    // failed, the next call, which names it again, could not answer 0.
    DB_CHECK_EQ(2, db_events_delete(h, unknown, 2));  // all or none
    DB_CHECK_EQ(0, db_events_delete(h, two, 2));
    {
      auto g = db.lock();
      const vobdb::Vob &v = *db.model().vob("/vobs/a");
      DB_CHECK(v.events.at(current).comment == "changed");
      DB_CHECK(v.events.count(older) == 0 && v.events.count(third) == 0);
    }
    DB_CHECK_EQ(0, db_abort_trans(h));
    DB_CHECK_EQ(before, digest_of(db));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Runs each kind of list in small batches and checks contents, order and number of batches, then
// what becomes of a cursor that is closed early or whose rows are deleted. At the end no cursor
// may be left open in the model.
TEST_F(VobdbWrite, CursorsToTheirEndClosedEarlyAndUnderDeletion) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t object = 0, replica = 0;
    std::vector<db_dbid_t> events, dirs;
    {
      auto g = db.lock();
      // The calls below ask for up to 8 rows, but this cap cuts each batch to 2, so that even
      // short lists need a cursor.
      db.model().set_batch_cap(2);
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      object = f.element("e").element;
      for (int i = 0; i < 5; ++i) events.push_back(f.event(object, i));
      for (int i = 0; i < 3; ++i) {
        dirs.push_back(f.element("d" + std::to_string(i)).versions[0]);
        f.parent_dir(object, dirs.back());
      }
      replica = f.replica("r");
      for (time_t t : {100, 200, 300}) db.model().vob("/vobs/a")->export_rows[replica][t] = {};
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // Each walk to its end: batches of at most two, the last with cursor 0.
    auto walk = [&](auto next, std::vector<db_dbid_t> *out) {
      // Returns the number of batches, or -1 when a call fails. Five events come as 2 + 2 + 1,
      // three batches, and three directories as 2 + 1, two batches. The limit of 20 ends the loop
      // if a cursor should not come back to 0.
      db_rcursor_h_t cursor = 0;
      int batches = 0;
      do {
        db_dbid_t got[8] = {};
        int32_t count = 0;
        if (next(&cursor, got, &count) != 0) return -1;
        out->insert(out->end(), got, got + count);
        ++batches;
      } while (cursor != 0 && batches < 20);
      return batches;
    };
    std::vector<db_dbid_t> seen;
    DB_CHECK_EQ(3, walk([&](db_rcursor_h_t *c, db_dbid_t *got, int32_t *n) {
      return db_obj_next_events(h, object, 0, c, 8, got, n);
    }, &seen));
    DB_CHECK(seen == events);
    seen.clear();
    DB_CHECK_EQ(3, walk([&](db_rcursor_h_t *c, db_dbid_t *got, int32_t *n) {
      // The argument 1 after the object reverses the direction, so the newest event comes first.
      return db_obj_next_events(h, object, 1, c, 8, got, n);
    }, &seen));
    DB_CHECK(seen == std::vector<db_dbid_t>(events.rbegin(), events.rend()));
    seen.clear();
    DB_CHECK_EQ(2, walk([&](db_rcursor_h_t *c, db_dbid_t *got, int32_t *n) {
      return db_obj_next_parent_nsdirs(h, object, 0, c, 8, got, n);
    }, &seen));
    DB_CHECK(seen == dirs);
    std::vector<time_t> times;
    db_rcursor_h_t cursor = 0;
    do {
      time_t got[8] = {};
      int32_t count = 0;
      DB_CHECK_EQ(0, db_replica_next_exprt_times(h, replica, &cursor, 8, got, &count));
      times.insert(times.end(), got, got + count);
    } while (cursor != 0);
    DB_CHECK(times == (std::vector<time_t>{100, 200, 300}));
    // An object without any: one empty batch, cursor 0; an unknown object: 8.
    db_dbid_t got[8] = {};
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t count = -1;
    DB_CHECK_EQ(0, db_obj_next_events(h, dirs[0], 0, &cursor, 8, got, &count));
    DB_CHECK(count == 0 && cursor == 0);
    DB_CHECK_EQ(8, db_obj_next_events(h, 999, 0, &cursor, 8, got, &count));
    // Closed early: no server cursor left.
    DB_CHECK_EQ(0, db_obj_next_events(h, object, 0, &cursor, 8, got, &count));
    DB_CHECK(cursor != 0);
    // A cursor given up before its end has to be closed, or it would still count among the open
    // cursors at the end of this case.
    DB_CHECK_EQ(0, db_cursor_close(h, &cursor));
    // Events deleted under a walk: the survivors once each, in order.
    cursor = 0;
    DB_CHECK_EQ(0, db_obj_next_events(h, object, 0, &cursor, 8, got, &count));
    // The first batch holds events 0 and 1. Events 2 and 4 are then deleted before the walk has
    // reached them, so only event 3 is left to come.
    seen.assign(got, got + count);
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(0, db_event_delete(h, events[2]));
    DB_CHECK_EQ(0, db_event_delete(h, events[4]));
    DB_CHECK_EQ(0, db_end_trans(h));
    // The cursor stays usable although a write transaction was opened and committed since the
    // first batch.
    while (cursor != 0) {
      DB_CHECK_EQ(0, db_obj_next_events(h, object, 0, &cursor, 8, got, &count));
      seen.insert(seen.end(), got, got + count);
    }
    DB_CHECK(seen == (std::vector<db_dbid_t>{events[0], events[1], events[3]}));
    {
      auto g = db.lock();
      DB_CHECK_EQ(0, db.model().open_cursors());
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Each injection is aimed differently: at the nth call of a procedure, at a dbid, or at calls made
// inside a transaction. An injected status must reach the caller while the digest stays the same,
// and calls outside the aim must work as usual.
TEST_F(VobdbWrite, InjectedStatusesReachTheCallerAndChangeNothing) {
  for (int32_t status : {2, 8, 11, 12}) {
    SCOPED_TRACE(status);
    const auto r = with_db([status](testbed::Vobdb &db) {
      db_dbid_t a = 0, b = 0;
      {
        auto g = db.lock();
        vobdb::Fixture f(*db.model().vob("/vobs/a"));
        a = f.element("a").element;
        b = f.element("b").element;
      }
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
      DB_CHECK_EQ(0, start(h, 2));
      // The 2nd call of 49.
      db.inject_nth(49, 2, status);
      // The first rename is let through and really writes, so the digest to compare with is taken
      // after it.
      DB_CHECK_EQ(0, db_obj_set_name(h, a, "a1"));
      uint64_t before = digest_of(db);
      DB_CHECK_EQ(status, db_obj_set_name(h, b, "b1"));
      DB_CHECK_EQ(before, digest_of(db));
      // The injection is used up by the second call, so the same rename target works on the third.
      DB_CHECK_EQ(0, db_obj_set_name(h, b, "b2"));
      // Calls naming one dbid.
      db.inject_dbid(testbed::Vobdb::kAnyProc, a, status);
      before = digest_of(db);
      // Two different procedures are refused because the injection matches the object and not the
      // call. The change to the other object below goes through.
      DB_CHECK_EQ(status, db_obj_set_name(h, a, "a2"));
      DB_CHECK_EQ(status, db_obj_set_info(h, a, 9));
      DB_CHECK_EQ(before, digest_of(db));
      DB_CHECK_EQ(0, db_obj_set_info(h, b, 9));
      // Refused calls are counted too. The four renames are a1, b1, b2 and a2, of which the second
      // and the fourth were answered by an injection.
      DB_CHECK_EQ(4, db.count_in_trans(h->handle, 49));
      db.clear_injections();
      // While a transaction is open only.
      db.inject_in_trans(167, status);
      DB_CHECK_EQ(status, db_obj_set_info(h, b, 10));
      DB_CHECK_EQ(0, db_end_trans(h));
      DB_CHECK_EQ(1, db_obj_set_info(h, b, 10));  // outside: the model's own answer
      db_close_db(h);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

TEST_F(VobdbWrite, CreatedDatabasesAreEmptyAndSettingsAreRows) {
  const auto r = with_db([](testbed::Vobdb &db) {
    DB_CHECK_EQ(0, db_create_db("hostA", "/vobs/new", 1));
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/new", 2, 8, &h));
    // The out-values start at 9 so that the zeros expected below must have been written by the
    // start of the transaction.
    db_dbid_t vob = 9;
    vob_mtype_t mtype = 9;
    tbs_oid_t oid{};
    oid.time_low = 9;
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, &vob, nullptr, &oid, &mtype,
                                           nullptr, nullptr));
    DB_CHECK(vob == 0 && mtype == 0 && oid.time_low == 0);
    // The evil-twin setting is there from the creation on, enforcement off.
    vob_evil_twin_info_t read{9, 9};
    DB_CHECK_EQ(0, db_vob_evil_twin_get_info(h, &read));
    DB_CHECK(read.level == 0 && read.case_sensitive == 0);
    db_dbid_t made = 0;
    DB_CHECK_EQ(0, create(h, vobdb::kMtypeVob, "new", 0, &made));
    // Recording the object as well-known object 1 is what makes it the VOB's object; the next
    // start reports its dbid and meta-type in place of the zeros.
    DB_CHECK_EQ(0, db_set_wk_obj(h, 1, made));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 1, 1, nullptr, &vob, nullptr, nullptr, &mtype,
                                           nullptr, nullptr));
    DB_CHECK(vob == made && mtype == vobdb::kMtypeVob);
    DB_CHECK_EQ(0, db_end_trans(h));
    // Settings are written in write transactions and undone by an abort.
    const uint64_t before = digest_of(db, "/vobs/new");
    // No transaction is open, so this answers 1. The digest taken just before still serves as the
    // reference for the abort.
    DB_CHECK_EQ(1, db_vob_set_acl_enforcement(h, 2));
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(0, db_vob_set_acl_enforcement(h, 2));
    DB_CHECK_EQ(0, db_vob_set_min_client_fl(h, 7));
    const vob_evil_twin_info_t twin{2, 1};
    DB_CHECK_EQ(0, db_vob_evil_twin_set_info(h, &twin));
    credutl_sid_credentials_t owner{};
    credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
    DB_CHECK_EQ(0, db_vob_set_vob_owner_remote(h, &owner));
    DB_CHECK_EQ(0, db_ob_raise_feature_level(h, 9));
    DB_CHECK_EQ(0, db_abort_trans(h));
    DB_CHECK_EQ(before, digest_of(db, "/vobs/new"));
    // Writes the owner and the feature level again, this time to be committed, since the abort
    // above took both back.
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(0, db_vob_set_vob_owner_remote(h, &owner));
    DB_CHECK_EQ(0, db_ob_raise_feature_level(h, 9));
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      const vobdb::Vob &v = *db.model().vob("/vobs/new");
      // The owner is tested for presence before it is read, and the id is then compared byte by
      // byte with the one sent.
      DB_CHECK(v.owner && memcmp(&v.owner->usid, &owner.usid, sizeof owner.usid) == 0);
      DB_CHECK_EQ(9, v.feature_level());
    }
    db_close_db(h);
    // Creating over an existing path is refused with 16. Deleting works once, and the second
    // attempt answers 2 because the path names no database any more.
    DB_CHECK_EQ(16, db_create_db("hostA", "/vobs/new", 1));
    DB_CHECK_EQ(0, db_delete_db("hostA", "/vobs/new"));
    DB_CHECK_EQ(2, db_delete_db("hostA", "/vobs/new"));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Two statuses run through this case: 8 when the object named is not a replica, and 2 when it is
// one but the row asked for is absent. Absence is checked before the first write and again after a
// deletion.
TEST_F(VobdbWrite, ReplicaRowsTrimmingAndTheirAbsence) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t local = 0, remote = 0, element = 0;
    {
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      local = f.replica("here", 0, true);
      remote = f.replica("there", 0x800);
      element = f.element("e").element;
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    vob_replica_info_t info{};
    vob_feature_level_t level = 0;
    tbs_boolean_t mastered = 1;
    // Nothing stored yet: 2; no replica: 8.
    DB_CHECK_EQ(2, db_replica_get_info(h, remote, &info));
    DB_CHECK_EQ(2, db_replica_get_feature_level(h, remote, &level));
    // The question concerns all objects of a meta-type, and no element being mastered there is an
    // answer, not an error: status 0 with the flag cleared. The flag starts at 1 so that the 0
    // must have been written.
    DB_CHECK_EQ(0, db_obj_mastered_by_replica(h, vobdb::kMtypeElement, remote, &mastered));
    DB_CHECK_EQ(0, mastered);
    DB_CHECK_EQ(0, start(h, 2));
    char host[] = "hostB";
    const vob_replica_info_t set{host, 77};
    DB_CHECK_EQ(8, db_replica_set_info(h, element, &set));
    DB_CHECK_EQ(8, db_replica_raise_feature_level(h, element, 6));
    DB_CHECK_EQ(0, db_replica_set_info(h, remote, &set));
    DB_CHECK_EQ(0, db_replica_raise_feature_level(h, remote, 6));
    // Giving one element to the remote replica is enough to turn the answer to the same question
    // into 1 at the end.
    DB_CHECK_EQ(0, db_obj_set_master(h, element, remote));
    // Export rows: stored whole, read back, removed (2 the second time).
    const vob_epoch_row_entry_t row[2] = {{local, 4}, {remote, 9}};
    // The row is stored under its replica and the time 500, so asking for 501 finds nothing.
    DB_CHECK_EQ(0, db_replica_set_exprt_row(h, remote, 500, 2, row));
    vob_epoch_row_entry_t *got = nullptr;
    int32_t count = 0;
    DB_CHECK_EQ(0, db_replica_get_exprt_row(h, remote, 500, &got, &count));
    DB_CHECK(count == 2 && got != nullptr && got[1].replica_dbid == remote && got[1].oplog_id == 9);
    db_replica_free_export_row(h, got, count);
    DB_CHECK_EQ(2, db_replica_get_exprt_row(h, remote, 501, &got, &count));
    DB_CHECK_EQ(0, db_replica_delete_exprt_row(h, remote, 500));
    DB_CHECK_EQ(2, db_replica_delete_exprt_row(h, remote, 500));
    // Epoch entries: removed once, then 2.
    const vob_epoch_row_entry_t seen{local, 3};
    DB_CHECK_EQ(0, db_replica_set_epoch_row_entry(h, remote, &seen));
    DB_CHECK_EQ(0, db_replica_delete_epoch_row_entry(h, remote, local));
    DB_CHECK_EQ(2, db_replica_delete_epoch_row_entry(h, remote, local));
    // Trimming: an unknown order deletes nothing; the orders given go.
    uint32_t orders[3] = {};
    for (uint32_t &o : orders) {
      db_oplog_entry_t e{};
      e.replica_dbid = remote;
      // The pointer difference is the index in the array, which gives the ids 20, 21 and 22.
      e.oplog_id = 20 + uint32_t(&o - orders);
      DB_CHECK_EQ(0, db_oplog_append_entry(h, &e, &o));
    }
    uint32_t order = 0;
    DB_CHECK_EQ(0, db_oplog_id_to_order(h, remote, 21, &order));
    DB_CHECK_EQ(orders[1], order);
    // Id 0 stands before the replica's first entry, and the answer is the order just below that
    // entry's.
    DB_CHECK_EQ(0, db_oplog_id_to_order(h, remote, 0, &order));
    DB_CHECK_EQ(orders[0] - 1, order);
    const uint32_t bad[2] = {orders[0], 999};
    // The first order exists and 999 does not. The entry must survive this refusal, or the
    // deletion after it would fail.
    DB_CHECK_EQ(2, db_oplog_delete_entries(h, bad, 2));
    // The count of 2 takes just the first two orders. Ids 20 and 21 go, and 22 must still be
    // found.
    DB_CHECK_EQ(0, db_oplog_delete_entries(h, orders, 2));
    uint32_t found = 0, read_order = 0;
    DB_CHECK_EQ(2, db_oplog_find_entry(h, remote, 20, &found, &read_order));
    DB_CHECK_EQ(0, db_oplog_find_entry(h, remote, 22, &found, &read_order));
    DB_CHECK(found == orders[2] && read_order == orders[2] - 1);
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_replica_get_info(h, remote, &info));
    DB_CHECK(info.name != nullptr && std::string(info.name) == "hostB" && info.time == 77);
    db_replica_free_info(h, &info);
    DB_CHECK_EQ(0, db_replica_get_feature_level(h, remote, &level));
    DB_CHECK_EQ(6, level);
    DB_CHECK_EQ(0, db_obj_mastered_by_replica(h, vobdb::kMtypeElement, remote, &mastered));
    DB_CHECK_EQ(1, mastered);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(VobdbWrite, ServerTimeIsTheHostClockPlusTheDatabasesOffset) {
  const auto r = with_db([this](testbed::Vobdb &db) {
    // Moves the host's clock an hour ahead; the database adds its own 100 seconds on top, which
    // makes 3700 in all.
    clock_offset(3600);
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    {
      auto g = db.lock();
      db.model().vob("/vobs/a")->clock_offset = 100;
    }
    DB_CHECK_EQ(0, start(h, 2));
    // The time is left at 0 so that the server stamps the entry from its own clock.
    db_oplog_entry_t e{};
    e.replica_dbid = 1;
    uint32_t order = 0;
    DB_CHECK_EQ(0, db_oplog_append_entry(h, &e, &order));
    DB_CHECK_EQ(0, db_end_trans(h));
    db_close_db(h);
    auto g = db.lock();
    const int64_t stamped = db.model().vob("/vobs/a")->oplog.at(order).op_time;
    // The test's own time() does not include either offset, so both are added by hand. The 5
    // seconds allowed on each side cover a slow run yet are far less than 100, so leaving out
    // either offset would still fail.
    const int64_t want = int64_t(time(nullptr)) + 3700;
    if (stamped < want - 5 || stamped > want + 5) {
      fprintf(stderr, "op time %lld, want about %lld\n", (long long)stamped, (long long)want);
      return 1;
    }
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace vobdb_write_test
}  // namespace
