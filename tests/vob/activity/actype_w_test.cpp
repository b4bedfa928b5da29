// Activity-type writes through the real client against the database stand-in: the name and
// owner rules of a new object, its entry by feature level, the replay of received creations,
// the process-definition lookups up the supertype chain, the checks of a type's process
// element, redefinition, deletion with its refusals, and the lock of the qsm-root type.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/activity/actype.h"
#include "vob/activity/procdef_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog.h"

namespace actype_w_hooks {
// When set, the caller's SID credentials cannot be read.
std::atomic<bool> no_credentials{false};
}  // namespace actype_w_hooks

extern "C" __attribute__((visibility("default"))) int credutl_get_sid_credentials(
    credutl_sid_credentials_t *credentials) {
  using Get = int (*)(credutl_sid_credentials_t *);
  static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "credutl_get_sid_credentials"));
  if (actype_w_hooks::no_credentials.load()) return -1;
  return real(credentials);
}

namespace {
namespace actype_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kMtypeActype = 27;
constexpr vob_mtype_t kMtypeActivity = 28;
constexpr vob_mtype_t kMtypeTrtype = 17;

class ActypeWrite : public NamedWriteTest {
 protected:
  // The record the database holds for `type`.
  static vobdb::TypeRows::Actype record_of(Servers &s, db_dbid_t type) {
    auto g = s.db.lock();
    const auto it = s.vob->types.actypes.find(type);
    return it != s.vob->types.actypes.end() ? it->second : vobdb::TypeRows::Actype{};
  }
  // A type object with its record (element and selector as given) under `super`.
  static db_dbid_t seeded_type(Servers &s, const std::string &name, db_dbid_t super,
                               db_dbid_t element = 0, const std::string &selector = "") {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = kMtypeActype;
    o.name = name;
    o.supertype = super;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    vobdb::TypeRows::Actype a;
    a.rule = 3;
    a.format = "%n%Nd";
    a.process = element;
    a.selector = selector;
    a.sequence = 41;
    s.vob->types.actypes[id] = a;
    return id;
  }
  // A file element with two versions whose element type is the process-definition type
  // (well-known object 53) unless `plain`.
  static vobdb::Fixture::Element process_element(Servers &s, const std::string &name,
                                                 bool plain = false) {
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const db_dbid_t pdo = f.type(vobdb::kMtypeElementType, "process_def_object");
    s.vob->start_trans(2, 1);
    s.vob->set_wk(53, pdo);
    s.vob->end_trans();
    vobdb::Fixture::Element e = f.element(name, 2);
    if (!plain) s.vob->modify(e.element, [&](vobdb::Object &o) { o.type = pdo; }, true);
    return e;
  }
  // The file status the last entry of the log carries (a creation of kind 150).
  static tbs_fstat_db_t logged_fstat(Servers &s) {
    std::vector<char> bytes;
    {
      auto g = s.db.lock();
      if (!s.vob->oplog.empty()) bytes = s.vob->oplog.rbegin()->second.payload;
    }
    tbs_fstat_db_t out{};
    vob_oplog_data_t d{};
    vob_oplog_data_t *decoded = nullptr;
    if (oplog_decode_data(bytes.data(), bytes.size(), &d, &decoded) == 0 && d.op == 150)
      out = d.u.mkactype.obj_fstat;
    (void)oplog_decode_free(&decoded);
    return out;
  }
};

// A fresh creation: the caller's user and group, the entry of the feature level (the plain
// file status below level 2), the record with the default format and a counter of 0.
TEST_F(ActypeWrite, CreationOwnerAndEntryByLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    bool preserving;
    std::vector<int32_t> ops;
  };
  const Case cases[] = {{1, true, true, {92}},
                        {2, true, true, {150}},
                        {8, true, false, {150}},
                        {8, false, true, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " replicated " << c.replicated);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      how.replicated = c.replicated;
      how.preserving = c.preserving;
      how.own_vob = false;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t root = 0, t = 0;
      CHILD_CHECK_EQ(actype_create(h, "base", 1, 0, 1, 3, "", 0, nullptr, &ev, nullptr, &root), 0);
      CHILD_CHECK_EQ(actype_create(h, "review", 0, root, 2, 1, "rv%Nd", 0, "", &ev, nullptr, &t),
                     0);
      const vobdb::Object *o = find(s, t);
      CHILD_CHECK(o != nullptr && o->mtype == kMtypeActype && o->name == "review");
      CHILD_CHECK_EQ(o->master, wk_of(s, 21));
      CHILD_CHECK_EQ(o->supertype, root);
      CHILD_CHECK(owned_by(*o, 5000, 6000));
      const auto base = record_of(s, root), review = record_of(s, t);
      CHILD_CHECK(base.format == "%n%Nd" && base.rule == 3 && base.sequence == 0);
      CHILD_CHECK(review.format == "rv%Nd" && review.rule == 1 && review.process == 0);
      std::vector<int32_t> twice = c.ops;
      twice.insert(twice.end(), c.ops.begin(), c.ops.end());
      CHILD_CHECK(ops(s) == twice);
      if (c.level >= 2 && c.replicated) {
        // A replica that does not preserve identities hands its objects to its own VOB owner.
        const tbs_fstat_db_t fs = logged_fstat(s);
        CHILD_CHECK_EQ(fs.usid.type == CREDUTL_SID_NOBODY.type, !c.preserving);
        CHILD_CHECK_EQ(fs.gsid.type == CREDUTL_SID_NOBODY.type, !c.preserving);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Refusals of a fresh creation: arguments before anything is asked, unreadable credentials and
// a requested name that is taken, each leaving no type behind.
TEST_F(ActypeWrite, CreationRefusals) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t root = 0, t = 77;
    const auto e = process_element(s, "flow.pdo");
    const size_t starts = s.db.count(322);
    CHILD_CHECK_EQ(actype_create(h, "x", 1, 0, 1, 3, nullptr, e.element, "", &ev, nullptr, &t),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(actype_create(h, "x", 1, 0, 1, 3, nullptr, 0, "/main/0", &ev, nullptr, &t),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(actype_create(h, "x", 0, 0, 1, 3, nullptr, 0, nullptr, &ev, nullptr, &t),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(actype_create(h, "", 1, 0, 1, 3, nullptr, 0, nullptr, &ev, nullptr, &t),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(t, 0);
    CHILD_CHECK_EQ(s.db.count(322), starts);
    actype_w_hooks::no_credentials = true;
    fputs("--- no credentials ---\n", stderr);
    CHILD_CHECK_EQ(actype_create(h, "base", 1, 0, 1, 3, nullptr, 0, nullptr, &ev, nullptr, &root),
                   TBS_ST_ERROR);
    actype_w_hooks::no_credentials = false;
    CHILD_CHECK(of_kind(s, kMtypeActype).empty());
    CHILD_CHECK_EQ(actype_create(h, "base", 1, 0, 1, 3, nullptr, 0, nullptr, &ev, nullptr, &root),
                   0);
    fputs("--- clash ---\n", stderr);
    CHILD_CHECK_EQ(actype_create(h, "base", 1, 0, 1, 3, nullptr, 0, nullptr, &ev, nullptr, &t),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(of_kind(s, kMtypeActype).size(), 1u);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{150});
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string creds = r.err.substr(r.err.find("--- no credentials ---"));
  EXPECT_THAT(creds, HasSubstr("Operation \"credutl_get_sid_credentials\" failed: " +
                               std::string(tbs_strerror(TBS_ST_ERROR)) + ".\n"));
  EXPECT_THAT(r.err.substr(r.err.find("--- clash ---")), HasSubstr("Name \"base\" already exists"));
}

// Received creations: the level rule of the current kind, the older kind at any level, the
// owner kept only where identities are preserved and both SIDs are set, an entry naming no
// replica, a clashing name joined to the replica's, an element without selector.
TEST_F(ActypeWrite, ReplayedCreations) {
  enum Owner { kEntry, kVobOwner, kNone };
  struct Case {
    const char *what;
    vob_oplog_op_t op;
    vob_feature_level_t level;
    bool preserving;
    bool one_sid;
    bool no_replica;
    bool clash;
    bool element_only;
    tbs_status_t status;
    Owner owner;
  };
  const Case cases[] = {
      {"current kind below level 2", 150, 1, true, false, false, false, false,
       TBS_ST_FEATURE_LEVEL_TOO_LOW, kNone},
      {"preserving replica", 150, 8, true, false, false, false, false, 0, kEntry},
      {"one SID not set", 150, 8, true, true, false, false, false, 0, kVobOwner},
      {"replica not preserving", 150, 8, false, false, false, false, false, 0, kVobOwner},
      {"older kind at level 1", 92, 1, true, false, false, false, false, 0, kVobOwner},
      {"entry naming no replica", 150, 8, true, false, true, false, false, TBS_ST_ERROR, kNone},
      {"name taken here", 150, 8, true, false, false, true, false, 0, kEntry},
      {"element without selector", 150, 8, true, false, false, false, true, TBS_ST_ERROR, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      how.preserving = c.preserving;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      const auto e = process_element(s, "flow.pdo");
      tbs_oid_t elem_oid{};
      {
        auto g = s.db.lock();
        elem_oid = s.vob->find(e.element)->oid;
      }
      if (c.clash) seeded_type(s, "Received", 0);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      const credutl_sid_credentials_t theirs = local(kPat, "ops");
      vob_oplog_data_t d{};
      d.op = c.op;
      auto fill = [&](auto &p) {
        p.actype_oid = vobtest::oid(903);
        p.name_p = const_cast<char *>("Received");
        p.master_kind = 1;
        p.namegen_rule = 3;
        p.namegen_format_p = const_cast<char *>("");
        p.proc_ver_sel_p = const_cast<char *>("");
        if (c.element_only) p.proc_elem_oid = elem_oid;
      };
      if (c.op == 150) {
        fill(d.u.mkactype);
        d.u.mkactype.obj_fstat.usid = theirs.usid;
        if (!c.one_sid) d.u.mkactype.obj_fstat.gsid = theirs.gsid;
      } else {
        fill(d.u.mkactype_v3);
        d.u.mkactype_v3.obj_fstat.uid = 4242;
        d.u.mkactype_v3.obj_fstat.gid = 4343;
      }
      objtest::Entry en = received(c.op, d, c.no_replica ? tbs_oid_t{} : b_oid);
      const size_t types_before = of_kind(s, kMtypeActype).size();
      tbs_dbid_t t = 99;
      CHILD_CHECK_EQ(actype_create(h, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, &en.ent,
                                   &t),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.owner == kNone) {
        CHILD_CHECK_EQ(t, 0);
        CHILD_CHECK_EQ(of_kind(s, kMtypeActype).size(), types_before);
        CHILD_CHECK(ops(s).empty());
        return 0;
      }
      const vobdb::Object *o = find(s, t);
      CHILD_CHECK(o != nullptr && o->master == b);
      CHILD_CHECK_EQ(o->name == "Received", !c.clash);
      CHILD_CHECK_EQ(owned_by(*o, 5000, 6000), c.owner == kVobOwner);
      CHILD_CHECK_EQ(owned_by(*o, 5002, 6002), c.owner == kEntry);
      // Nothing is generated anew: the format the entry left empty is stored as the default.
      CHILD_CHECK_EQ(record_of(s, t).format, std::string("%n%Nd"));
      CHILD_CHECK(ops(s) == std::vector<int32_t>{int32_t(c.op)});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status == TBS_ST_FEATURE_LEVEL_TOO_LOW) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"mkactype\" not valid while VOB feature level is "
                                   "less than 2."));
    }
    if (c.clash) {
      EXPECT_THAT(r.err, HasSubstr("To avoid name conflict, generated name"));
    }
    if (c.element_only) {
      EXPECT_THAT(r.err, HasSubstr("Must specify both process element and process version "
                                   "selector or inherit both from an ancestor type "
                                   "(\"Received\")."));
    }
  }
}

// The process element of a type: another element type, a directory element, a selector that
// names no version (a warning, the type is made).
TEST_F(ActypeWrite, ProcessElementChecks) {
  struct Case {
    const char *what;
    int element;  // 0 the process element, 1 a plain file element, 2 a directory element
    const char *selector;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"element of another type", 1, "/main/0", TBS_ST_ERROR,
       "The element type of the specified process element is not process_def_object"},
      {"directory element", 2, "/main/0", TBS_ST_ERROR, "Process element must be specified."},
      {"selector naming no version", 0, "/main/9", 0,
       "Unable to resolve \"/main/9\" to a process version."},
      {"resolving selector", 0, "/main/1", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, Vob{});
      CHILD_CHECK(h != nullptr);
      const auto e = process_element(s, "flow.pdo", c.element == 1);
      db_dbid_t element = e.element;
      if (c.element == 2) {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const db_dbid_t pdo = *s.vob->wk(53);
        element = f.dir_element("procs.d", 1).element;
        s.vob->modify(element, [&](vobdb::Object &o) { o.type = pdo; }, true);
      }
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t t = 0;
      CHILD_CHECK_EQ(actype_create(h, "review", 1, 0, 1, 3, nullptr, element, c.selector, &ev,
                                   nullptr, &t),
                     c.status);
      CHILD_CHECK_EQ(of_kind(s, kMtypeActype).size(), c.status == 0 ? 1u : 0u);
      if (c.status == 0) {
        CHILD_CHECK_EQ(record_of(s, t).process, element);
        CHILD_CHECK_EQ(record_of(s, t).selector, std::string(c.selector));
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// The lookups up the supertype chain: a type without element whose grandparent has one, a
// selector buffer too small, a selector that resolves to no version, no element anywhere.
TEST_F(ActypeWrite, ProcessDefinitionLookups) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const auto e = process_element(s, "flow.pdo");
    const db_dbid_t grand = seeded_type(s, "grand", 0, e.element, "/main/1");
    const db_dbid_t parent = seeded_type(s, "parent", grand);
    const db_dbid_t child = seeded_type(s, "child", parent);
    const db_dbid_t lost = seeded_type(s, "lost", 0, e.element, "/main/7");
    const db_dbid_t heir = seeded_type(s, "heir", lost);
    const db_dbid_t bare = seeded_type(s, "bare", seeded_type(s, "bare_root", 0));
    tbs_dbid_t defining = 0, element = 0, version = 0;
    char selector[64] = "x";
    CHILD_CHECK_EQ(
        actype_find_procdef(h, child, &defining, &element, sizeof selector, selector), 0);
    CHILD_CHECK(defining == grand && element == e.element);
    CHILD_CHECK_EQ(std::string(selector), "/main/1");
    char small[4];
    CHILD_CHECK_EQ(actype_find_procdef(h, child, nullptr, &element, sizeof small, small),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(actype_find_procdef_ver(h, child, &version), 0);
    CHILD_CHECK_EQ(version, e.versions[1]);
    CHILD_CHECK_EQ(actype_find_procdef(h, bare, &defining, &element, sizeof selector, selector),
                   0);
    CHILD_CHECK(defining == 0 && element == 0 && selector[0] == '\0');
    version = 5;
    CHILD_CHECK_EQ(actype_find_procdef_ver(h, bare, &version), 0);
    CHILD_CHECK_EQ(version, 0);
    fputs("--- inherited ---\n", stderr);
    CHILD_CHECK_EQ(actype_find_procdef_ver(h, heir, &version), TBS_ST_ERROR);
    fputs("--- own ---\n", stderr);
    CHILD_CHECK_EQ(actype_find_procdef_ver(h, lost, &version), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.err.find("--- inherited ---"), own = r.err.find("--- own ---");
  ASSERT_NE(own, std::string::npos) << r.err;
  EXPECT_THAT(r.err.substr(at, own - at),
              HasSubstr("Unable to locate process version \"/main/7\" for activity of type "
                        "\"heir\" (inherited from type \"lost\")."));
  EXPECT_THAT(r.err.substr(own), HasSubstr("Unable to locate process version \"/main/7\" for "
                                           "activity of type \"lost\".\n"));
}

// Redefinition keeps the counter; an empty format stores the default and the entry carries
// the format as given.
TEST_F(ActypeWrite, RedefinitionKeepsTheCounter) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t root = seeded_type(s, "root", 0);
    const db_dbid_t t = seeded_type(s, "review", root);
    master_all(s.db, s.vob);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(actype_redefine(h, t, root, 1, 2, "", 0, nullptr, &ev, nullptr), 0);
    const auto a = record_of(s, t);
    CHILD_CHECK(a.format == "%n%Nd" && a.rule == 2 && a.sequence == 41);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{95});
    const auto evs = events_on(s, t);
    CHILD_CHECK(!evs.empty() && evs.back().kind == 6 && evs.back().op == 35);
    CHILD_CHECK_EQ(actype_redefine(h, t, 0, 1, 2, "", 0, nullptr, &ev, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Deletion: never in a replicated VOB; a trigger type's restriction refuses before any
// activity goes; activities left refuse; with its activities deleted first, or without any,
// the type goes, each deletion with its destroy event on the VOB object.
TEST_F(ActypeWrite, Deletion) {
  struct Case {
    const char *what;
    bool replicated;
    bool restricted;
    bool activity;
    int with_activities;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"replicated", true, false, false, 0, TBS_ST_ERROR,
       "Can't delete activity types when VOB is replicated."},
      {"replicated, with activities", true, false, true, 1, TBS_ST_ERROR,
       "Can't delete activity types when VOB is replicated."},
      {"restricted, with activities", false, true, true, 1, TBS_ST_ERROR,
       "because of references to it in trigger type restriction lists."},
      {"activities left", false, false, true, 0, TBS_ST_ERROR,
       "There are activities of type \"review\"."},
      {"with activities", false, false, true, 1, 0, nullptr},
      {"plain", false, false, false, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.replicated = c.replicated;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seeded_type(s, "review", 0);
      if (c.activity) {
        auto g = s.db.lock();
        vobdb::Object a;
        a.mtype = kMtypeActivity;
        a.name = "work1";
        a.type = t;
        db_dbid_t id = 0;
        s.vob->create(a, &id, true);
        // Its record and the definition instance it references.
        vobdb::ActivityRows::Record r;
        r.title = "work1";
        r.process = vobtest::uuid(78);
        s.vob->activities.records[id] = r;
        vobdb::ProcdefRow p;
        p.uuid = r.process;
        p.refs = 2;
        s.vob->process.procdefs.push_back(p);
      }
      if (c.restricted) {
        const db_dbid_t tr = object(s.db, s.vob, kMtypeTrtype, vobtest::oid(7701), "TR");
        vobdb::TypeRows::Trtype row;
        row.kind = 1;
        row.restrictions = {{kMtypeActype, t}};
        auto g = s.db.lock();
        s.vob->types.trtypes[tr] = row;
      }
      master_all(s.db, s.vob);
      const size_t vob_events = events_on(s, vob_object(s)).size();
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(actype_delete(h, t, c.with_activities, &ev, nullptr), c.status);
      CHILD_CHECK_EQ(find(s, t) != nullptr, c.status != 0);
      const bool activity_left = c.activity && c.status != 0;
      CHILD_CHECK_EQ(of_kind(s, kMtypeActivity).size(), activity_left ? 1u : 0u);
      CHILD_CHECK(ops(s).empty());
      const auto after = events_on(s, vob_object(s));
      CHILD_CHECK_EQ(after.size(),
                     vob_events + (c.status == 0 ? 1 : 0) + (c.activity && c.status == 0 ? 1 : 0));
      if (c.status == 0) {
        CHILD_CHECK(after.back().kind == 2 && after.back().op == 6);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err + event_log(), HasSubstr(c.message));
    }
    if (c.restricted) {
      EXPECT_THAT(event_log(), Not(HasSubstr("act_delete")));
    }
  }
}

// The qsm-root type is locked obsolete, but never inside an open transaction.
TEST_F(ActypeWrite, LockOfTheQsmRootType) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t t = seeded_type(s, "qsm-root", 0);
    master_all(s.db, s.vob);
    {
      auto g = s.db.lock();
      s.vob->start_trans(2, 1);
      s.vob->set_wk(58, t);
      s.vob->end_trans();
    }
    vob_event_info_t ev = record_at(5000);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(actype_lock_default(h, &ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->locks.count(t) == 0);
    }
    CHILD_CHECK_EQ(actype_lock_default(h, &ev), 0);
    {
      auto g = s.db.lock();
      // The client marks an obsolete lock in the lock's flags (bit 0x2).
      CHILD_CHECK(s.vob->locks.count(t) == 1 && (s.vob->locks.at(t).flags & 0x2u) != 0);
      CHILD_CHECK(s.vob->locks.at(t).excepted.empty());
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The predefined types of a new process VOB: a raise of an existing VOB makes none; a creation
// makes the process directory and the element of each type first, and its first failure (here
// the stand-in's file elements, which need a type manager) takes back everything made before.
TEST_F(ActypeWrite, PredefinedTypesOfANewProcessVob) {
  struct Case {
    const char *what;
    int32_t current, level;
    bool fails;
  };
  const Case cases[] = {
      {"raise of an existing VOB", 1, 8, false},
      {"creation", -1, 8, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.replicated = false;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      // What a new process VOB holds before its types: the root directory, the element types
      // and the five predefined states.
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        (void)f.vob_root();
        vobdb::Object dir;
        dir.mtype = vobdb::kMtypeElementType;
        dir.name = "directory";
        dir.type_word = 2;
        db_dbid_t dir_type = 0, pdo = 0;
        s.vob->create(dir, &dir_type, true);
        vobdb::Object file = dir;
        file.name = "process_def_object";
        file.type_word = 5;
        s.vob->create(file, &pdo, true);
        s.vob->start_trans(2, 1);
        s.vob->set_wk(5, dir_type);
        s.vob->set_wk(53, pdo);
        for (uint32_t i = 0; i < 5; ++i) {
          vobdb::Object st;
          st.mtype = 30;
          st.name = "state" + std::to_string(i);
          db_dbid_t id = 0;
          s.vob->create(st, &id, true);
          s.vob->set_wk(46 + i, id);
        }
        s.vob->end_trans();
      }
      master_all(s.db, s.vob);
      const size_t elements = of_kind(s, 2).size() + of_kind(s, 5).size();
      vob_event_info_t ev = record_at(5000);
      const tbs_status_t st = actype_define_default(h, c.current, c.level, &ev);
      CHILD_CHECK_EQ(st != 0, c.fails);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK(of_kind(s, kMtypeActype).empty());
      CHILD_CHECK_EQ(of_kind(s, 2).size() + of_kind(s, 5).size(), elements);
      {
        auto g = s.db.lock();
        CHILD_CHECK(s.vob->process.procdefs.empty());
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The logged association of a process definition: the fresh event and entry; a replay naming
// a version this VOB lacks; a version of another meta-type refused only while traced.
TEST_F(ActypeWrite, ProcessDefinitionAssociation) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open(s, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    const auto e = process_element(s, "flow.pdo");
    const db_dbid_t not_a_version = seeded_type(s, "odd", 0);
    master_all(s.db, s.vob);
    tbs_uuid_t u{};
    u.time_low = 0x4242;
    vob_procdef_rec_t d{};
    d.text1 = const_cast<char *>("flow");
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, e.versions[1], &d, &u, &ev, nullptr), 0);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{115});
    const auto evs = events_on(s, e.versions[1]);
    CHILD_CHECK(!evs.empty() && evs.back().kind == 7 && evs.back().op == 74);
    CHILD_CHECK(evs.back().comment.find("Stored process definition (instance_uuid = ") == 0);
    // Not traced, the module does not ask the version's meta-type.
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, not_a_version, &d, &u, &ev, nullptr), 0);
    namedwtest::tracing("vob/procdef", true);
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, not_a_version, &d, &u, &ev, nullptr), TBS_ST_ERROR);
    namedwtest::tracing("vob/procdef", false);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t p{};
    p.op = 115;
    p.u.store_procdef.ver_oid = vobtest::oid(4711);
    p.u.store_procdef.procdef_uuid = u;
    p.u.store_procdef.procdef = &d;
    objtest::Entry en = received(115, p, b_oid);
    const size_t logged = ops(s).size();
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, 0, nullptr, nullptr, nullptr, &en.ent),
                   TBS_ST_REPLAY_MISSING_INPUT);
    CHILD_CHECK_EQ(ops(s).size(), logged);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace actype_w_test
}  // namespace
