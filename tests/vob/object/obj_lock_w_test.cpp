// Locks on objects through the real client against hostA's database stand-in: refusals that
// change nothing, versions by feature level, the lock comments, replacing a lock, the entries of
// a replicated VOB, the VOB object's area locks, and replays from replica B.  The cases whose
// checks depend on tracing run with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace obj_lock_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Entry;
using objtest::entry_of;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr vob_mtype_t kLabelType = 20;

// The caller's event record with `comment` (none for NULL).
class Event {
 public:
  explicit Event(const char *comment = nullptr) {
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
    info.comment = const_cast<char *>(comment);
  }
  ~Event() {
    info.comment = nullptr;
    (void)event_info_free(nullptr, &info);
  }
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;
  vob_event_info_t info{};
};

// An operation-log entry as it is stored: its kind, object and lock kind.
struct Logged {
  vob_oplog_op_t op = 0;
  tbs_oid_t obj{};
  vob_lock_kind_t kind = 0;
  db_dbid_t replica = 0;
};

vob_oplog_data_t lock_payload(const tbs_oid_t &obj, vob_lock_kind_t kind = 2) {
  vob_oplog_data_t d{};
  d.op = 52;
  d.u.lock.obj_oid = obj;
  d.u.lock.lock_kind = kind;
  return d;
}

vob_oplog_data_t unlock_payload(const tbs_oid_t &obj) {
  vob_oplog_data_t d{};
  d.op = 53;
  d.u.unlock.obj_oid = obj;
  return d;
}

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/obj" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

class ObjLocks : public objtest::ObjTest {
 protected:
  // Replicas L (local) and B of hostA's VOB, L's row holding kRecorded for B.
  struct Family {
    db_dbid_t L = 0, B = 0;
    tbs_oid_t oid_b{};
  };
  static Family family(Servers &s, vob_feature_level_t level = 8, bool replicated = true) {
    level_vob(s, level, replicated ? kReplicated : 0);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      fx.epoch(f.L, f.B, kRecorded);
      f.oid_b = s.vob->find(f.B)->oid;
      s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = f.L; }, true);
    }
    set_wk(s, 21, f.L);
    return f;
  }
  // An object of `mtype` mastered by `master`.
  static db_dbid_t object(Servers &s, vob_mtype_t mtype, const std::string &name,
                          db_dbid_t master) {
    const db_dbid_t obj = seed(s, mtype, name);
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) { o.master = master; }, true);
    return obj;
  }
  // hostA's credentials mapper (held in `mapper`) and a handle whose VOB owner is the caller,
  // so that the identity tests pass.
  vobh_t owned(Servers &s, std::unique_ptr<testbed::Credmap> &mapper) {
    mapper = mapper_on_a();
    if (mapper == nullptr) return nullptr;
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    credutl_sid_credentials_t me{};
    if (credutl_get_sid_credentials(&me) != 0) return nullptr;
    h->owner_sids = credutl_sid_credentials_t{};
    h->owner_sids.usid = me.usid;
    h->owner_sids.gsid = me.gsid;
    return h;
  }
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  // The object's lock in the model; false when it has none.
  static bool lock_of(Servers &s, db_dbid_t obj, vobdb::ObjLock *lock = nullptr) {
    auto g = s.db.lock();
    const auto it = s.vob->locks.find(obj);
    if (it == s.vob->locks.end()) return false;
    if (lock != nullptr) *lock = it->second;
    return true;
  }
  static void seed_lock(Servers &s, db_dbid_t obj, bool obsolete,
                        std::vector<std::string> users = {}) {
    auto g = s.db.lock();
    vobdb::ObjLock l;
    l.excepted = std::move(users);
    l.flags = obsolete ? 0x2 : 0;
    s.vob->locks[obj] = l;
  }
  static bool area_locked(Servers &s, int32_t area) {
    auto g = s.db.lock();
    return s.vob->area_locked(area);
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
  // The stored operation-log entries, oldest first.
  static std::vector<Logged> logged(Servers &s) {
    auto g = s.db.lock();
    std::vector<Logged> out;
    for (const auto &[order, e] : s.vob->oplog) {
      vob_oplog_data_t got{};
      vob_oplog_data_t *decoded = nullptr;
      Logged l;
      l.replica = e.replica;
      if (oplog_decode_data(e.payload.data(), e.payload.size(), &got, &decoded) == 0) {
        l.op = got.op;
        if (got.op == 52) {
          l.obj = got.u.lock.obj_oid;
          l.kind = got.u.lock.lock_kind;
        } else if (got.op == 53) {
          l.obj = got.u.unlock.obj_oid;
        }
      }
      (void)oplog_decode_free(&decoded);
      out.push_back(l);
    }
    return out;
  }
};

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Refusals before any change: the transaction rule, the arguments, the meta-type, a lock
// already there, none to remove.  Each leaves the database as it was and no transaction open.
TEST_F(ObjLocks, RefusalsChangeNothing) {
  enum Which { kLockInTrans, kUnlockInTrans, kLocked, kObsoleteWithUser, kNegative, kNoArray,
               kNullName, kSymlink, kTimeline, kNotLocked };
  struct Case {
    Which which;
    tbs_status_t status;
    const char *printed;  // on the error stream
    const char *logged;   // as an internal error
  };
  const Case cases[] = {
      {kLockInTrans, TBS_ST_ERROR, nullptr,
       "Can't perform operation \"obj_lock\" while transaction in progress."},
      {kUnlockInTrans, TBS_ST_ERROR, nullptr,
       "Can't perform operation \"obj_unlock\" while transaction in progress."},
      {kLocked, TBS_ST_ERROR, "Object is already locked.\n", nullptr},
      {kObsoleteWithUser, TBS_ST_ERROR, nullptr, "Invalid input arguments to \"obj_lock\"."},
      {kNegative, TBS_ST_ERROR, nullptr, "Invalid input arguments to \"obj_lock\"."},
      {kNoArray, TBS_ST_ERROR, nullptr, "Invalid input arguments to \"obj_lock\"."},
      {kNullName, TBS_ST_ERROR, nullptr, "Invalid input arguments to \"obj_lock\"."},
      {kSymlink, TBS_ST_ERROR, nullptr,
       "Operation \"obj_lock\" not supported for object of type \"symbolic link\"."},
      {kTimeline, TBS_ST_ERROR, nullptr, "Operation \"obj_unlock\" not supported"},
      {kNotLocked, TBS_ST_ERROR, "Object is not locked.\n", nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.which));
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      const db_dbid_t lbtype = object(s, kLabelType, "REL", f.L);
      const db_dbid_t slink = object(s, 7, "ln", f.L);
      const db_dbid_t timeline = object(s, 40, "", f.L);
      if (k.which == kLocked) seed_lock(s, lbtype, false);
      if (k.which == kTimeline) seed_lock(s, timeline, false);
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      Event ev;
      const char *one[] = {"ann"};
      const char *holes[] = {"ann", nullptr};
      const uint64_t before = digest(s);
      db_db_h_t dbh = nullptr;
      tbs_status_t st = 0;
      switch (k.which) {
        case kLockInTrans:
        case kUnlockInTrans:
          CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
          st = k.which == kLockInTrans ? obj_lock(h, lbtype, 0, 0, nullptr, 0, &ev.info, 1, nullptr)
                                       : obj_unlock(h, lbtype, &ev.info, 1, nullptr);
          CHILD_CHECK_EQ(map_db_trans_in_progress(h), 1);
          CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
          break;
        case kLocked: st = obj_lock(h, lbtype, 0, 0, nullptr, 0, &ev.info, 1, nullptr); break;
        case kObsoleteWithUser: st = obj_lock(h, lbtype, 1, 0, one, 1, &ev.info, 1, nullptr); break;
        case kNegative: st = obj_lock(h, lbtype, 0, 0, nullptr, -1, &ev.info, 1, nullptr); break;
        case kNoArray: st = obj_lock(h, lbtype, 0, 0, nullptr, 1, &ev.info, 1, nullptr); break;
        case kNullName: st = obj_lock(h, lbtype, 0, 0, holes, 2, &ev.info, 1, nullptr); break;
        case kSymlink: st = obj_lock(h, slink, 1, 0, nullptr, 0, &ev.info, 1, nullptr); break;
        case kTimeline: st = obj_unlock(h, timeline, &ev.info, 1, nullptr); break;
        case kNotLocked: st = obj_unlock(h, lbtype, &ev.info, 1, nullptr); break;
      }
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(digest(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.printed != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.printed));
    }
    if (k.logged != nullptr) {
      EXPECT_THAT(event_log(), HasSubstr(k.logged));
    }
  }
}

// Versions take locks from feature level 5 only; their unlock has no level rule.
TEST_F(ObjLocks, VersionsNeedLevelFiveToBeLocked) {
  for (const vob_feature_level_t level : {4, 5}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const auto r = with_vob([&](Servers &s) {
      family(s, level, false);
      db_dbid_t version = 0, locked = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        const auto e = fx.element("f", 2);
        version = e.versions.at(1);
        locked = e.versions.at(0);
      }
      seed_lock(s, locked, false);
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      Event ev;
      CHILD_CHECK_EQ(obj_lock(h, version, 0, 0, nullptr, 0, &ev.info, 1, nullptr),
                     level < 5 ? TBS_ST_FEATURE_LEVEL_TOO_LOW : 0);
      CHILD_CHECK_EQ(lock_of(s, version), level >= 5);
      CHILD_CHECK_EQ(obj_unlock(h, locked, &ev.info, 1, nullptr), 0);
      CHILD_CHECK(!lock_of(s, locked));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (level < 5) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"lock\" not valid while VOB feature level is "
                                   "less than 5."));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("not valid while VOB feature level")));
    }
  }
}

// The record and the lock event's comment: generated text first, the caller's comment on the
// next line; names past the first 1024 characters kept whole.
TEST_F(ObjLocks, LockCommentsNameTheExceptions) {
  std::vector<std::string> many;
  std::string many_text = "Locked except for users:";
  for (int i = 0; i < 120; ++i) {
    many.push_back("user_with_a_long_name_" + std::to_string(i));
    many_text += " " + many.back();
  }
  struct Case {
    bool obsolete;
    std::vector<std::string> users;
    const char *comment;
    std::string expected;
  };
  const Case cases[] = {
      {false, {}, nullptr, "Locked for all users."},
      {true, {}, nullptr, "Locked for all users (obsolete)."},
      {false, {"a", "b", "c"}, nullptr, "Locked except for users: a b c"},
      {false, many, nullptr, many_text},
      {false, {"a"}, "release freeze", "Locked except for users: a\nrelease freeze"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "users " << k.users.size());
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      const db_dbid_t lbtype = object(s, kLabelType, "REL", f.L);
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      Event ev(k.comment);
      std::vector<const char *> names;
      for (const std::string &u : k.users) names.push_back(u.c_str());
      CHILD_CHECK_EQ(obj_lock(h, lbtype, k.obsolete ? 1 : 0, 0,
                              names.empty() ? nullptr : names.data(), int32_t(names.size()),
                              &ev.info, 1, nullptr),
                     0);
      vobdb::ObjLock got;
      CHILD_CHECK(lock_of(s, lbtype, &got));
      CHILD_CHECK(got.excepted == k.users);
      CHILD_CHECK_EQ(got.flags, k.obsolete ? 0x2u : 0u);
      const auto events = events_of(s, lbtype);
      CHILD_CHECK_EQ(events.size(), 1u);
      CHILD_CHECK_EQ(events[0].kind, 5);
      CHILD_CHECK_EQ(events[0].op, 8);
      CHILD_CHECK_EQ(events[0].comment, k.expected);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Which locks reach the operation log: obsolete locks of replicated kinds, in a replicated
// VOB, with the log switch; unlocks of obsolete locks likewise.
TEST_F(ObjLocks, OnlyObsoleteLocksOfReplicatedKindsAreLogged) {
  struct Case {
    vob_mtype_t mtype;
    bool obsolete, replicated, log, logged;
  };
  const Case cases[] = {
      {kLabelType, true, true, true, true},   {kLabelType, false, true, true, false},
      {12, true, true, true, false},          {17, true, true, true, false},
      {kLabelType, true, false, true, false}, {kLabelType, true, true, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "mtype " << k.mtype << " obsolete " << k.obsolete
                                    << " replicated " << k.replicated << " log " << k.log);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 8, k.replicated);
      const db_dbid_t obj = object(s, k.mtype, "x", f.L);
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      Event ev;
      const char *one[] = {"ann"};
      CHILD_CHECK_EQ(obj_lock(h, obj, k.obsolete ? 1 : 0, 0, k.obsolete ? nullptr : one,
                              k.obsolete ? 0 : 1, &ev.info, k.log ? 1 : 0, nullptr),
                     0);
      CHILD_CHECK_EQ(obj_unlock(h, obj, &ev.info, k.log ? 1 : 0, nullptr), 0);
      const auto entries = logged(s);
      CHILD_CHECK_EQ(entries.size(), k.logged ? 2u : 0u);
      if (k.logged) {
        CHILD_CHECK_EQ(entries[0].op, 52);
        CHILD_CHECK_EQ(entries[0].kind, 2);
        CHILD_CHECK(same(entries[0].obj, oid_of(s, obj)));
        CHILD_CHECK_EQ(entries[0].replica, f.L);
        CHILD_CHECK_EQ(entries[1].op, 53);
        CHILD_CHECK(same(entries[1].obj, oid_of(s, obj)));
      }
      const auto events = events_of(s, obj);
      CHILD_CHECK_EQ(events.size(), 2u);
      CHILD_CHECK_EQ(events[1].kind, 8);
      CHILD_CHECK_EQ(events[1].op, 9);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Replacing a lock passes through an unlock event; only the obsolete side of the change is
// logged.  Without the replace switch the old lock stays.
TEST_F(ObjLocks, ReplacingALockUnlocksFirst) {
  struct Case {
    bool old_obsolete, new_obsolete;
    std::vector<vob_oplog_op_t> entries;
  };
  const Case cases[] = {
      {true, false, {53}},
      {false, true, {52}},
      {true, true, {53, 52}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "old " << k.old_obsolete << " new " << k.new_obsolete);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      const db_dbid_t lbtype = object(s, kLabelType, "REL", f.L);
      seed_lock(s, lbtype, k.old_obsolete, k.old_obsolete ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"old"});
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      Event ev;
      const char *users[] = {"ann", "bob"};
      const int32_t n = k.new_obsolete ? 0 : 2;
      CHILD_CHECK_EQ(obj_lock(h, lbtype, k.new_obsolete ? 1 : 0, 1, n > 0 ? users : nullptr, n,
                              &ev.info, 1, nullptr),
                     0);
      vobdb::ObjLock got;
      CHILD_CHECK(lock_of(s, lbtype, &got));
      CHILD_CHECK_EQ(got.excepted.size(), size_t(n));
      CHILD_CHECK_EQ(got.flags, k.new_obsolete ? 0x2u : 0u);
      const auto events = events_of(s, lbtype);
      CHILD_CHECK_EQ(events.size(), 2u);
      CHILD_CHECK(events[0].kind == 8 && events[0].op == 9);
      CHILD_CHECK(events[1].kind == 5 && events[1].op == 8);
      std::vector<vob_oplog_op_t> ops;
      for (const Logged &l : logged(s)) ops.push_back(l.op);
      CHILD_CHECK(ops == k.entries);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A database failure at any write of a replacing lock aborts it whole: the old lock, the
// events and the log are as they were.
TEST_F(ObjLocks, FailedWritesLeaveTheOldLock) {
  struct Case {
    uint32_t proc;
    size_t nth;
    const char *what;
  };
  const Case cases[] = {
      {195, 1, "removing the old lock"}, {470, 1, "the unlock event"},
      {230, 1, "the unlock entry"},      {193, 1, "writing the new lock"},
      {470, 2, "the lock event"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      const db_dbid_t lbtype = object(s, kLabelType, "REL", f.L);
      seed_lock(s, lbtype, true);
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      Event ev;
      const char *one[] = {"ann"};
      const uint64_t before = digest(s);
      const size_t calls = s.calls(k.proc);
      s.db.inject_nth(k.proc, k.nth, 4);
      CHILD_CHECK(obj_lock(h, lbtype, 0, 1, one, 1, &ev.info, 1, nullptr) != 0);
      CHILD_CHECK_EQ(s.calls(k.proc), calls + k.nth);  // it failed there, and went no further
      CHILD_CHECK_EQ(digest(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      vobdb::ObjLock got;
      CHILD_CHECK(lock_of(s, lbtype, &got));
      CHILD_CHECK_EQ(got.flags, 0x2u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The lock test of the access check: an all-users lock of the VOB object stops locks of other
// objects; an obsolete lock asks for mastership, a lock with exceptions does not.
TEST_F(ObjLocks, AccessChecksGuardTheLock) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    const db_dbid_t here = object(s, kLabelType, "HERE", f.L);
    const db_dbid_t there = object(s, kLabelType, "THERE", f.B);
    std::unique_ptr<testbed::Credmap> mapper;
    vobh_t h = owned(s, mapper);
    CHILD_CHECK(h != nullptr);
    Event ev;
    const char *one[] = {"ann"};
    uint64_t before = digest(s);
    CHILD_CHECK_EQ(obj_lock(h, there, 1, 0, nullptr, 0, &ev.info, 1, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(obj_lock(h, there, 0, 0, one, 1, &ev.info, 1, nullptr), 0);
    // Replacing it by an obsolete one asks for mastership again, and the old lock stays.
    before = digest(s);
    CHILD_CHECK_EQ(obj_lock(h, there, 1, 1, nullptr, 0, &ev.info, 1, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(obj_lock(h, s.vob->vob_object(), 0, 0, nullptr, 0, &ev.info, 1, nullptr), 0);
    before = digest(s);
    CHILD_CHECK_EQ(obj_lock(h, here, 1, 0, nullptr, 0, &ev.info, 1, nullptr),
                   TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(digest(s), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Master replica of label type \"THERE\" is \"B\"."));
}

// The VOB object's lock on all users goes with both database areas; a lock with exceptions
// leaves them unlocked, and replacing an all-users lock by one unlocks them before the record
// changes.
TEST_F(ObjLocks, TheVobObjectsLockOnAllUsersLocksBothAreas) {
  const auto r = with_vob([&](Servers &s) {
    family(s);
    std::unique_ptr<testbed::Credmap> mapper;
    vobh_t h = owned(s, mapper);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t vob = s.vob->vob_object();
    // What the client's own reading of the areas (203) says: the record and the areas agree.
    auto consistent = [&](int want_locked) {
      int inconsistent = 1, locked = -1;
      return ob_is_locked(h, 0, &inconsistent, &locked) == 0 && inconsistent == 0 &&
             locked == want_locked;
    };
    Event ev;
    const char *one[] = {"ann"};
    CHILD_CHECK_EQ(obj_lock(h, vob, 0, 0, nullptr, 0, &ev.info, 1, nullptr), 0);
    CHILD_CHECK(area_locked(s, 1) && area_locked(s, 2));
    CHILD_CHECK(consistent(1));
    // All users to obsolete: the areas stay locked (locking them again is accepted).
    CHILD_CHECK_EQ(obj_lock(h, vob, 1, 1, nullptr, 0, &ev.info, 1, nullptr), 0);
    CHILD_CHECK(area_locked(s, 1) && area_locked(s, 2));
    // To a lock with exceptions: both unlocked.
    CHILD_CHECK_EQ(obj_lock(h, vob, 0, 1, one, 1, &ev.info, 1, nullptr), 0);
    CHILD_CHECK(!area_locked(s, 1) && !area_locked(s, 2));
    vobdb::ObjLock got;
    CHILD_CHECK(lock_of(s, vob, &got));
    CHILD_CHECK_EQ(got.excepted.size(), 1u);
    CHILD_CHECK_EQ(obj_unlock(h, vob, &ev.info, 1, nullptr), 0);
    CHILD_CHECK(!lock_of(s, vob));
    // Back to all users, then the unlock frees the areas before the record goes.
    CHILD_CHECK_EQ(obj_lock(h, vob, 0, 0, nullptr, 0, &ev.info, 1, nullptr), 0);
    CHILD_CHECK(area_locked(s, 1) && area_locked(s, 2));
    CHILD_CHECK_EQ(obj_unlock(h, vob, &ev.info, 1, nullptr), 0);
    CHILD_CHECK(!area_locked(s, 1) && !area_locked(s, 2));
    CHILD_CHECK(!lock_of(s, vob));
    CHILD_CHECK(consistent(0));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Replayed entries from B: applied with the entry's event, appended and recorded in L's row;
// refused ones change nothing.  The kind of a received payload is compared traced or not; only
// its report needs tracing.
TEST_F(ObjLocks, ReplaysFromAnotherReplica) {
  enum Which { kLock, kUnlock, kDone, kUnknown, kOtherPayload };
  struct Case {
    Which which;
    tbs_status_t status;
  };
  const Case cases[] = {
      {kLock, 0},
      {kUnlock, 0},
      {kDone, TBS_ST_REPLAY_ALREADY_DONE},
      {kUnknown, TBS_ST_REPLAY_MISSING_INPUT},
      {kOtherPayload, TBS_ST_EINVAL},
  };
  const std::string kInvalid = "Invalid input arguments to \"obj_lock\".";
  for (const bool traced : {true, false}) {
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "case " << int(k.which) << " traced " << traced);
      const size_t reports_before = count_of(event_log(), kInvalid);
      const auto r = with_vob([&](Servers &s) {
        const Family f = family(s);
        const db_dbid_t lbtype = object(s, kLabelType, "REL", f.L);
        const tbs_oid_t oid = oid_of(s, lbtype);
        if (k.which == kUnlock) seed_lock(s, lbtype, true);
        std::unique_ptr<testbed::Credmap> mapper;
        vobh_t h = owned(s, mapper);
        CHILD_CHECK(h != nullptr);
        CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
        tracing(traced);
        Entry e;
        switch (k.which) {
          case kLock: e = entry_of(52, lock_payload(oid), f.oid_b, kRecorded + 1); break;
          case kUnlock: e = entry_of(53, unlock_payload(oid), f.oid_b, kRecorded + 1); break;
          case kDone: e = entry_of(52, lock_payload(oid), f.oid_b, kRecorded); break;
          case kUnknown:
            e = entry_of(52, lock_payload(vobtest::oid(77)), f.oid_b, kRecorded + 1);
            break;
          case kOtherPayload: e = entry_of(52, unlock_payload(oid), f.oid_b, kRecorded + 1); break;
        }
        const uint64_t before = digest(s);
        const tbs_status_t st = k.which == kUnlock ? obj_unlock(h, 0, nullptr, 1, &e.ent)
                                                   : obj_lock(h, 0, 0, 1, nullptr, 0, nullptr, 1,
                                                              &e.ent);
        tracing(false);
        CHILD_CHECK_EQ(st, k.status);
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        if (k.status != 0) {
          CHILD_CHECK_EQ(digest(s), before);
          return 0;
        }
        vobdb::ObjLock got;
        CHILD_CHECK_EQ(lock_of(s, lbtype, &got), k.which == kLock);
        if (k.which == kLock) CHILD_CHECK_EQ(got.flags, 0x2u);
        const auto events = events_of(s, lbtype);
        CHILD_CHECK_EQ(events.size(), 1u);
        CHILD_CHECK_EQ(events[0].kind, k.which == kLock ? 5 : 8);
        // The entry's event, with no generated text.
        CHILD_CHECK_EQ(events[0].time.tv_sec, 1000);
        CHILD_CHECK_EQ(events[0].comment, std::string());
        const auto entries = logged(s);
        CHILD_CHECK_EQ(entries.size(), 1u);
        CHILD_CHECK_EQ(entries[0].replica, f.B);
        CHILD_CHECK_EQ(entries[0].op, k.which == kLock ? 52 : 53);
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->epoch_rows[f.L][f.B], kRecorded + 1);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      // The event log gathers the whole test's internal errors: only this case's are counted.
      const size_t reports = count_of(event_log(), kInvalid) - reports_before;
      EXPECT_EQ(reports, k.which == kOtherPayload && traced ? 1u : 0u);
    }
  }
}

}  // namespace obj_lock_w_test
}  // namespace
