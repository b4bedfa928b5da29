// User writes through the real client against hostA's database stand-in: the data check's
// refusals and warnings, creation with its log entry by feature level, replayed creations and
// removals, and the user-object cache emptied by every write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/user.h"
#include "vob/object/user_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace user_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Entry;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeUser = 32;
constexpr vob_mtype_t kMtypeDomain = 34;
constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr uint32_t kProcLookupIdentity = 271;
constexpr uint32_t kPreserveAll = 0x100;
constexpr uint32_t kProcessVob = 0x20000;  // users live in process VOBs

vob_event_info_t record() { return objtest::child_record(); }

class UserWrites : public objtest::ObjTest {
 protected:
  // The accounts exist before any process of the test looks a name up.
  void SetUp() override {
    objtest::ObjTest::SetUp();
    (void)people();
  }
  static db_dbid_t user(Servers &s, const std::string &name, const std::string &fullname,
                        const std::string &mail, std::vector<vobdb::UserRows::Entry> entries) {
    const db_dbid_t id = seed(s, kMtypeUser, name);
    auto g = s.db.lock();
    s.vob->users.users[id] = {fullname, mail, std::move(entries)};
    return id;
  }
  static const vobdb::UserRows::User *record_of(Servers &s, db_dbid_t u) {
    auto g = s.db.lock();
    auto it = s.vob->users.users.find(u);
    return it == s.vob->users.users.end() ? nullptr : &it->second;
  }
  static std::vector<vob_oplog_op_t> logged(Servers &s) { return logged_kinds(s); }
  // A replicated VOB of `level` with L (local, its flags `local_flags`) and B.
  static db_dbid_t replicated(Servers &s, vob_feature_level_t level, tbs_oid_t *oid_b,
                              uint32_t local_flags = kPreserveAll) {
    level_vob(s, level, kReplicated | kProcessVob);
    db_dbid_t local = 0, b = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("L", local_flags, true);
      b = f.replica("B");
      f.epoch(local, b, kRecorded);
      if (oid_b != nullptr) *oid_b = s.vob->find(b)->oid;
    }
    set_wk(s, 21, local);
    return b;
  }
  // A handle whose VOB owner is the caller, the VOB's objects mastered here, caches on, with
  // hostA's credentials mapper for the database's credential forms.
  vobh_t open_as_owner(Servers &s) {
    mapper_ = mapper_knowing_people();
    vobsvr_ = vob_server();  // creation asks its clock
    if (mapper_ == nullptr || vobsvr_ == nullptr) return nullptr;
    {
      auto g = s.db.lock();
      const db_dbid_t local = s.vob->local_replica;
      std::vector<db_dbid_t> ids;
      for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
      for (const db_dbid_t id : ids)
        s.vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
    }
    vobh_t h = register_a(s, 1, "/vobs/usr");
    if (h == nullptr) return nullptr;
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    h->owner_sids = me;
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) return nullptr;
    return h;
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
  std::unique_ptr<testbed::Credmap> mapper_;
  std::unique_ptr<testbed::VobServer> vobsvr_;

  static size_t users_in(Servers &s) {
    auto g = s.db.lock();
    size_t n = 0;
    for (const auto &[id, o] : s.vob->objects()) n += o.mtype == kMtypeUser;
    return n;
  }
};

// The rules of a new user against the ones there: login names and identities are unique
// within a domain, full names and e-mail addresses may repeat with a warning.
TEST_F(UserWrites, CreationChecksTheOtherUsers) {
  struct Case {
    const char *what;
    bool other_domain;
    const char *login;
    const char *identity;
    const char *fullname;
    const char *mail;
    tbs_status_t status;
    const char *shown;
  };
  const Case cases[] = {
      {"same login, same domain", false, "ann", "S-9", "", "", TBS_ST_ERROR,
       "User \"ann\" already has login name \"ann\" in domain \"D1\".\n"},
      {"same identity, same domain", false, "bea", "S-1", "", "", TBS_ST_ERROR,
       "User \"ann\" already has identity \"S-1\" in domain \"D1\".\n"},
      {"same login and identity, other domain", true, "ann", "S-1", "", "", 0, nullptr},
      {"same e-mail and full name", false, "bea", "S-2", "Ann Smith", "ann@x", 0,
       "User \"ann\" also has email address \"ann@x\".\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, kProcessVob);
      const db_dbid_t d1 = seed(s, kMtypeDomain, "D1"), d2 = seed(s, kMtypeDomain, "D2");
      user(s, "ann", "Ann Smith", "ann@x", {{d1, "ann", "S-1"}});
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      const size_t before = users_in(s);
      vob_event_info_t ev = record();
      vob_user_ident_t e{c.other_domain ? d2 : d1, const_cast<char *>(c.login),
                         const_cast<char *>(c.identity)};
      tbs_dbid_t made = 77;
      CHILD_CHECK_EQ(user_create(h, "new", c.fullname, c.mail, &e, 1, &ev, nullptr, &made),
                     c.status);
      CHILD_CHECK_EQ(users_in(s), before + (c.status == 0 ? 1 : 0));
      CHILD_CHECK_EQ(made == 0, c.status != 0);
      if (c.status == 0) {
        const vobdb::UserRows::User *u = record_of(s, made);
        CHILD_CHECK(u != nullptr && u->entries.size() == 1 && u->entries[0].login == c.login &&
                    u->fullname == c.fullname);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.shown != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.shown));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("User \"")));
    }
    if (c.status == 0 && c.mail[0] != '\0') {
      EXPECT_THAT(r.err, HasSubstr("User \"ann\" also has full name \"Ann Smith\".\n"));
    }
  }
}

// A replicated VOB logs 94 below feature level 2 and 156 from it; an unreplicated one logs
// nothing.  Creation and deletion empty the user-object cache.
TEST_F(UserWrites, CreationAndDeletionAreLoggedAndEmptyTheCache) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    std::vector<vob_oplog_op_t> kinds;
  };
  const Case cases[] = {{1, true, {94, 126}}, {2, true, {156, 126}}, {8, false, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      if (c.replicated)
        replicated(s, c.level, nullptr);
      else
        level_vob(s, c.level, kProcessVob);
      const db_dbid_t d = seed(s, kMtypeDomain, "D1");
      const db_dbid_t old = user(s, "old", "", "", {{d, "old", "S-0"}});
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      // The cache answers the second lookup itself, until a write empties it.
      tbs_dbid_t got = 0;
      CHILD_CHECK_EQ(user_lookup_identity(h, d, "S-0", 1, &got), 0);
      const size_t asked = s.calls(kProcLookupIdentity);
      CHILD_CHECK_EQ(user_lookup_identity(h, d, "S-0", 1, &got), 0);
      CHILD_CHECK_EQ(s.calls(kProcLookupIdentity), asked);
      vob_event_info_t ev = record();
      vob_user_ident_t e{d, const_cast<char *>("ann"), const_cast<char *>("S-1")};
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(user_create(h, "ann", "Ann", "", &e, 1, &ev, nullptr, &made), 0);
      const size_t after_create = s.calls(kProcLookupIdentity);
      CHILD_CHECK_EQ(user_lookup_identity(h, d, "S-0", 1, &got), 0);
      CHILD_CHECK_EQ(s.calls(kProcLookupIdentity), after_create + 1);
      CHILD_CHECK_EQ(user_delete(h, old, &ev, nullptr), 0);
      const size_t after_delete = s.calls(kProcLookupIdentity);
      CHILD_CHECK_EQ(user_lookup_identity(h, d, "S-1", 1, &got), 0);
      CHILD_CHECK_EQ(got, made);
      CHILD_CHECK_EQ(s.calls(kProcLookupIdentity), after_delete + 1);
      CHILD_CHECK(logged(s) == c.kinds);
      {
        auto g = s.db.lock();
        CHILD_CHECK(s.vob->find(old) == nullptr);
        // The destroy event goes on the VOB object, named by the user's selector.
        const auto events = vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
        CHILD_CHECK(!events.empty() && events.back().op == 83 && events.back().kind == 2 &&
                    events.back().comment.find("Destroyed user \"") == 0);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Replayed creations: the level rule of the current kind, the owner by the local replica's
// preservation mode, an unknown domain; a replayed removal records its event with an empty
// comment.
TEST_F(UserWrites, ReplayedCreationsAndRemovals) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    vob_oplog_op_t op;
    uint32_t local_flags;
    bool unknown_domain;
    tbs_status_t status;
    bool entry_owner;  // the entry's owner kept, else the VOB owner's
  };
  const Case cases[] = {
      {"v4 at level 1", 1, 156, kPreserveAll, false, 1043, false},
      {"v3 at level 1", 1, 94, kPreserveAll, false, 0, false},
      {"v4, preserving", 2, 156, kPreserveAll, false, 0, true},
      {"v4, not preserving", 2, 156, 0, false, 0, false},
      {"unknown domain", 2, 156, kPreserveAll, true, 1028, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      tbs_oid_t oid_b{};
      replicated(s, c.level, &oid_b, c.local_flags);
      const db_dbid_t d = seed(s, kMtypeDomain, "D1");
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &oid_b), 0);  // as the replay of B's entries runs
      vob_oplog_identity_t id{c.unknown_domain ? vobtest::oid(999) : oid_of(s, d),
                              const_cast<char *>("ann"), const_cast<char *>("S-1")};
      vob_oplog_data_t p{};
      p.op = c.op;
      tbs_fstat_db_t fs{};
      // pat's identities, which hostA's mapper knows as UID 5002 and GID 6002.
      const credutl_sid_credentials_t pat = local(kPat, "ops");
      fs.usid = pat.usid;
      fs.gsid = pat.gsid;
      if (c.op == 156) {
        p.u.mkuser = {vobtest::oid(700), const_cast<char *>("ann"), const_cast<char *>("Ann"),
                      const_cast<char *>(""), 1, &id, fs};
      } else {
        p.u.mkuser_v3.user_oid = vobtest::oid(700);
        p.u.mkuser_v3.name_p = const_cast<char *>("ann");
        p.u.mkuser_v3.full_name_p = const_cast<char *>("Ann");
        p.u.mkuser_v3.email_addr_p = const_cast<char *>("");
        p.u.mkuser_v3.count = 1;
        p.u.mkuser_v3.identities = &id;
      }
      Entry e = objtest::entry_of(c.op, p, oid_b, 0);
      tbs_dbid_t made = 77;
      CHILD_CHECK_EQ(user_create(h, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &e.ent,
                                 &made),
                     c.status);
      if (c.status != 0) {
        CHILD_CHECK_EQ(made, 0u);
        CHILD_CHECK_EQ(users_in(s), 0u);
        return 0;
      }
      const vobdb::UserRows::User *u = record_of(s, made);
      CHILD_CHECK(u != nullptr && u->entries.size() == 1 && u->entries[0].domain == d);
      {
        auto g = s.db.lock();
        // The stand-in keeps identities in their mapped form: the VOB owner (the caller, as
        // the handle has it) is UID 5000 for hostA's mapper, the entry's owner pat UID 5002.
        credutl_sid_t want{};
        credutl_str_to_sid(c.entry_owner ? "UNIX:UID-5002" : "UNIX:UID-5000", &want);
        char got_text[CREDUTL_SID_STR_SIZE], want_text[CREDUTL_SID_STR_SIZE];
        CHILD_CHECK_EQ(std::string(credutl_sid_to_str(&s.vob->find(made)->fstat.usid, got_text)),
                       std::string(credutl_sid_to_str(&want, want_text)));
      }
      // Removal by the entry's oid: the destroy event on the VOB object, no comment of its own.
      vob_oplog_data_t rm{};
      rm.op = 126;
      rm.u.rmuser.user_oid = vobtest::oid(700);
      Entry re = objtest::entry_of(126, rm, oid_b, 0);
      CHILD_CHECK_EQ(user_delete(h, 0, nullptr, &re.ent), 0);
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(made) == nullptr);
      const auto events = vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
      CHILD_CHECK(!events.empty() && events.back().op == 83 &&
                  events.back().comment.find("Destroyed") == std::string::npos);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.status == 1043) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 mkuser\" not valid while VOB feature level "
                                   "is less than 2."));
    }
  }
}

// Changes: the mask bits in their order, an entry replaced in place, a missing entry to
// remove, the user's own entry passing the check; logged as 120 in a replicated VOB.
TEST_F(UserWrites, UpdatesByMask) {
  struct Case {
    const char *what;
    vob_user_update_t mask;
    bool entry_in_d2;  // the given entry's domain: D2 (held) or D3 (not held)
    const char *login;
    const char *identity;
    bool remove_d3;  // remove D3 (not held), else D1 (held)
    tbs_status_t status;
    std::vector<std::string> logins;  // after, in order
    const char *comment;
  };
  const Case cases[] = {
      {"own entry unchanged", 4, true, "ann2", "S-2", false, 0, {"ann", "ann2"},
       "Updated definition of user:\n  Added domain\n"},
      {"entry replaced in place", 4, true, "anna", "S-22", false, 0, {"ann", "anna"}, nullptr},
      {"entry not held", 8, true, "", "", true, TBS_ST_ERROR, {"ann", "ann2"}, nullptr},
      {"every bit", 1 | 2 | 4 | 8, false, "a3", "S-3", false, 0, {"ann2", "a3"},
       "Updated definition of user:\n  Added domain\n  Removed domain\n  Changed email "
       "address\n  Changed full name\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      replicated(s, 8, nullptr);
      const db_dbid_t d1 = seed(s, kMtypeDomain, "D1"), d2 = seed(s, kMtypeDomain, "D2"),
                      d3 = seed(s, kMtypeDomain, "D3");
      const db_dbid_t u =
          user(s, "ann", "Ann", "ann@x", {{d1, "ann", "S-1"}, {d2, "ann2", "S-2"}});
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      tbs_dbid_t got = 0;
      CHILD_CHECK_EQ(user_lookup_identity(h, d1, "S-1", 1, &got), 0);  // now cached
      vob_event_info_t ev = record();
      vob_user_ident_t e{c.entry_in_d2 ? d2 : d3, const_cast<char *>(c.login),
                         const_cast<char *>(c.identity)};
      CHILD_CHECK_EQ(user_update(h, u, c.mask, "Ann B", "ab@x", &e, c.remove_d3 ? d3 : d1, &ev,
                                 nullptr),
                     c.status);
      const size_t asked = s.calls(kProcLookupIdentity);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const vobdb::UserRows::User *rec = record_of(s, u);
      std::vector<std::string> logins;
      for (const auto &x : rec->entries) logins.push_back(x.login);
      CHILD_CHECK(logins == c.logins);
      if (c.status != 0) {
        CHILD_CHECK(logged(s).empty());
        return 0;
      }
      CHILD_CHECK(logged(s) == std::vector<vob_oplog_op_t>{120});
      CHILD_CHECK_EQ(rec->fullname, std::string((c.mask & 2) ? "Ann B" : "Ann"));
      CHILD_CHECK_EQ(rec->mail, std::string((c.mask & 1) ? "ab@x" : "ann@x"));
      if (c.comment != nullptr) {
        auto g = s.db.lock();
        const auto events = vobdb::Fixture(*s.vob).events_of(u);
        CHILD_CHECK(!events.empty() && events.back().op == 77 && events.back().kind == 6);
        // The stored comment drops the generated text's last line feed.
        const std::string want(c.comment, strlen(c.comment) - 1);
        if (!events.empty()) CHILD_CHECK_EQ(events.back().comment.substr(0, want.size()), want);
      }
      // The change emptied the user-object cache.
      (void)user_lookup_identity(h, d1, "S-1", 1, &got);
      CHILD_CHECK_EQ(s.calls(kProcLookupIdentity), asked + 1);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("No entry found for domain \"D3\" in user object \"ann\".\n"));
    }
  }
}

// The predefined users: made only while the VOB is being created; the ordinary pair entered
// with log entries, the lightweight pair without.
TEST_F(UserWrites, PredefinedUsersOfANewVob) {
  struct Case {
    const char *what;
    bool qsm;
    int32_t current;
    std::vector<std::string> names;
    std::vector<uint32_t> numbers;
    size_t wk_entries;  // kind-133 log entries
  };
  const Case cases[] = {
      {"ordinary, new VOB", false, -1, {"AnyUser", "NoUser"}, {41, 42}, 2},
      {"lightweight, new VOB", true, -1, {"EveryUser", "SVMap"}, {59, 60}, 0},
      {"ordinary, existing VOB", false, 0, {}, {}, 0},
      {"lightweight, existing VOB", true, 5, {}, {}, 0},
  };
  const char *const comments[] = {"Predefined object to represent any user.",
                                  "Predefined object to represent no user.",
                                  "Predefined object to represent every user.",
                                  "Predefined object used internally (does not represent a real "
                                  "user)."};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      replicated(s, 8, nullptr);
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record();
      CHILD_CHECK_EQ(c.qsm ? user_qsm_define_default(h, c.current, 8, &ev)
                           : user_define_default(h, c.current, 8, &ev),
                     0);
      CHILD_CHECK_EQ(users_in(s), c.names.size());
      auto g = s.db.lock();
      for (size_t i = 0; i < c.names.size(); ++i) {
        const db_dbid_t *u = s.vob->wk(c.numbers[i]);
        CHILD_CHECK(u != nullptr);
        if (u == nullptr) continue;
        CHILD_CHECK_EQ(s.vob->find(*u)->name, c.names[i]);
        const auto events = vobdb::Fixture(*s.vob).events_of(*u);
        CHILD_CHECK(!events.empty());
        if (!events.empty())
          CHILD_CHECK_EQ(events.front().comment, std::string(comments[(c.qsm ? 2 : 0) + i]));
      }
      g.unlock();
      const std::vector<vob_oplog_op_t> kinds = logged(s);
      CHILD_CHECK_EQ(size_t(std::count(kinds.begin(), kinds.end(), 133)), c.wk_entries);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

}  // namespace user_w_test
}  // namespace
