// The object, version and type write entries against the database stand-ins over real RPC:
// hostB's VOB the administrative VOB of hostA's, global types there with local copies in
// hostA's VOB; renames, protection, locks and deletions across that hierarchy, the refusals of
// the object entries, and the label batches in their write transactions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "hlink_w_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "read_frame_fixture.h"
#include "vob/api/vob_attype.h"
#include "vob/api/vob_brtype.h"
#include "vob/api/vob_eltype.h"
#include "vob/api/vob_hltype.h"
#include "vob/api/vob_lbtype.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_type.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_global_w_test {

using hlinktest::Arrow;
using hlinktest::FarVob;
using readtest::Capture;
using vobtest::Servers;

constexpr vob_mtype_t kEltype = 13, kBrtype = 14, kAttype = 15, kHltype = 16, kLbtype = 20, kPool = 12,
                      kHlink = 10;
constexpr uint32_t kGlobal = 0x4000, kCopy = 0x8000;
constexpr uint32_t kProcVerGetElem = 40;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A global type of hostB's VOB and its local copies in hostA's.
struct Global {
  db_dbid_t def = 0;
  std::vector<db_dbid_t> copies;
};

class GlobalWrite : public hlinkwtest::HlinkWriteTest {
 protected:
  // Both VOBs served, hostA's at `level` and linked to hostB's as its administrative VOB, with
  // the predefined GlobalDefinition and AdminVOB types in each.
  bool hierarchy(Servers &s, FarVob &far, Hosts &hosts, vob_feature_level_t level = 8) {
    home(s, level, false);
    hosts = serve(far, false);
    if (!hosts.ok()) return false;
    a_ = register_a(s, 1, vobtest::kMount);
    if (a_ == nullptr) return false;
    gdef_a_ = hltype(s.db, s.vob, "GlobalDefinition", 24, 7101);
    gdef_b_ = hltype(far.db, far.vob, "GlobalDefinition", 24, 7102);
    const db_dbid_t admin_a = hltype(s.db, s.vob, "AdminVOB", 35, 7103);
    const db_dbid_t admin_b = hltype(far.db, far.vob, "AdminVOB", 35, 7104);
    admin_link(s, far, admin_a, admin_b, vobtest::oid(7105), 7105, 7106);
    master_all(s.db, s.vob);
    master_all(far.db, far.vob);
    return true;
  }

  // `body` in a child with the hierarchy of hierarchy() at `level` served.
  qltest::ChildResult in_hierarchy(vob_feature_level_t level,
                                   const std::function<int(Servers &, FarVob &)> &body) {
    return with_vob([&](Servers &s) {
      FarVob far;
      Hosts hosts;
      CHILD_CHECK(hierarchy(s, far, hosts, level));
      return body(s, far);
    });
  }
  qltest::ChildResult in_hierarchy(const std::function<int(Servers &, FarVob &)> &body) {
    return in_hierarchy(8, body);
  }

  // A global type named `name` in hostB's VOB with `copies` local copies in hostA's (each
  // named `name` unless `copy_names` says otherwise), each tied to it by a GlobalDefinition
  // hyperlink object of hostA's VOB with its arrow in both VOBs.
  Global global(Servers &s, FarVob &far, vob_mtype_t mtype, const std::string &name,
                int copies = 1, const std::vector<std::string> &copy_names = {}) {
    Global g;
    const uint32_t base = next_oid_;
    next_oid_ += 20;
    const tbs_oid_t def_oid = vobtest::oid(base);
    g.def = object(far.db, far.vob, mtype, def_oid, name);
    set_flags(far.db, far.vob, g.def, kGlobal);
    for (int i = 0; i < copies; ++i) {
      const tbs_oid_t copy_oid = vobtest::oid(base + 1 + uint32_t(i));
      const std::string copy_name = size_t(i) < copy_names.size() ? copy_names[size_t(i)] : name;
      const db_dbid_t copy = object(s.db, s.vob, mtype, copy_oid, copy_name);
      set_flags(s.db, s.vob, copy, kCopy);
      Arrow a;
      a.hlink_vob = s.vob_oid;
      a.hlink = vobtest::oid(base + 10 + uint32_t(i));
      a.from_vob = s.vob_oid;
      a.from_obj = copy_oid;
      a.to_vob = far.oid;
      a.to_obj = def_oid;
      a.type = gdef_a_;
      (void)object(s.db, s.vob, kHlink, a.hlink, "", gdef_a_);
      arrow(s.db, s.vob, db_dbid_t(base + 10 + uint32_t(i)), a, copy, true);
      a.type = gdef_b_;
      arrow(far.db, far.vob, db_dbid_t(base + 10 + uint32_t(i)), a, g.def, false);
      g.copies.push_back(copy);
    }
    master_all(s.db, s.vob);
    master_all(far.db, far.vob);
    return g;
  }

  static void set_flags(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t id, uint32_t flags) {
    auto g = db.lock();
    vob->modify(id, [&](vobdb::Object &o) { o.flags |= flags; }, true);
  }
  static std::string name_of(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t id) {
    auto g = db.lock();
    const vobdb::Object *o = vob->find(id);
    return o != nullptr ? o->name : std::string("<gone>");
  }
  static bool locked(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t id) {
    auto g = db.lock();
    return vob->locks.count(id) != 0;
  }

  vobh_t a_ = nullptr;
  db_dbid_t gdef_a_ = 0, gdef_b_ = 0;
  uint32_t next_oid_ = 7200;
};

// The hierarchy read hands out every copy, however many there are: its lists grow past the
// room the caller gave (3), and both are released with stg_free.
TEST_F(GlobalWrite, HierarchyListsGrowPastTheirRoom) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "MANY", 7);
    vobh_t def_vobh = nullptr;
    tbs_dbid_t def = 0;
    int32_t count = 0;
    auto *vobhs = static_cast<vob_ob_vobh_t *>(stg_malloc(3 * sizeof(vob_ob_vobh_t)));
    auto *dbids = static_cast<tbs_dbid_t *>(stg_malloc(3 * sizeof(tbs_dbid_t)));
    CHILD_CHECK_EQ(vob_ob_get_global_hierarchy(a_, g.copies[0], &def_vobh, &def, &count, &vobhs,
                                               &dbids),
                   0);
    CHILD_CHECK_EQ(count, 7);
    CHILD_CHECK_EQ(def, g.def);
    std::vector<tbs_dbid_t> got(dbids, dbids + count);
    std::sort(got.begin(), got.end());
    std::vector<tbs_dbid_t> want(g.copies.begin(), g.copies.end());
    std::sort(want.begin(), want.end());
    CHILD_CHECK(got == want);
    for (int32_t i = 0; i < count; ++i) CHILD_CHECK(vobhs[i] == a_);
    stg_free(vobhs);
    stg_free(dbids);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A rename of a global type renames every copy and then the definition; a copy already so
// named is left alone; without a name nothing changes; a copy that cannot be renamed keeps the
// definition's name.
TEST_F(GlobalWrite, RenameReachesEveryCopyThenTheDefinition) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "REL");
    vob_event_info_t event = objtest::child_record();
    char out[64] = "";
    CHILD_CHECK_EQ(vob_obj_set_name(far.h, g.def, 0, "NEW", "", &event, sizeof out, out), 0);
    CHILD_CHECK_EQ(name_of(s.db, s.vob, g.copies[0]), "NEW");
    CHILD_CHECK_EQ(name_of(far.db, far.vob, g.def), "NEW");
    CHILD_CHECK_EQ(map_db_trans_in_progress(a_), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(far.h), 0);
    // A copy that already has the new name gets no rename of its own.
    {
      auto lk = s.db.lock();
      s.vob->modify(g.copies[0], [](vobdb::Object &o) { o.name = "NEXT"; }, true);
    }
    const size_t events = comments(s.db, s.vob, g.copies[0]).size();
    CHILD_CHECK_EQ(vob_obj_set_name(far.h, g.def, 0, "NEXT", "", &event, sizeof out, out), 0);
    CHILD_CHECK_EQ(comments(s.db, s.vob, g.copies[0]).size(), events);
    CHILD_CHECK_EQ(name_of(far.db, far.vob, g.def), "NEXT");

    struct Case {
      const char *what;
      const char *name;
      const char *said;
    };
    const Case cases[] = {
        {"no name", nullptr,
         "Name generation is not supported for global types or their local copies.\n"},
        {"a like-named type below", "TAKEN",
         "Definition of label type \"TAKEN\" in \\b would be eclipsed by definition(s):\n"},
        {"a copy that cannot be renamed", "LAST",
         "Unable to rename all local copies of global label type \"NEXT\" in \\b.\n"},
    };
    (void)object(s.db, s.vob, kLbtype, vobtest::oid(7190), "TAKEN");
    // A locked copy refuses its rename.
    {
      auto lk = s.db.lock();
      s.vob->locks[g.copies[0]] = vobdb::ObjLock{};
    }
    for (const Case &c : cases) {
      fprintf(stderr, "--- %s ---\n", c.what);
      Capture cap;
      CHILD_CHECK_EQ(vob_obj_set_name(far.h, g.def, 0, c.name, "", &event, sizeof out, out),
                     TBS_ST_ERROR);
      const std::string said = cap.take();
      CHILD_CHECK(has(said, c.said));
      CHILD_CHECK_EQ(name_of(far.db, far.vob, g.def), "NEXT");
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The feature level of every VOB of the hierarchy must be 2 or more for a global rename, and a
// branch type may not take the name of a label type, which is found before any globalness.
TEST_F(GlobalWrite, RenameRefusals) {
  const auto r = in_hierarchy(1, [&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "LOW");
    const db_dbid_t br = object(s.db, s.vob, kBrtype, vobtest::oid(7191), "dev");
    (void)object(s.db, s.vob, kLbtype, vobtest::oid(7192), "LB");
    vob_event_info_t event = objtest::child_record();
    char out[64] = "";
    Capture cap;
    CHILD_CHECK_EQ(vob_obj_set_name(a_, g.copies[0], 0, "HIGH", "", &event, sizeof out, out),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    std::string said = cap.take();
    CHILD_CHECK(has(said, "Operation \"rename global type\" not valid while VOB feature level "
                          "is less than 2.\n"));
    CHILD_CHECK_EQ(name_of(s.db, s.vob, g.copies[0]), "LOW");
    CHILD_CHECK_EQ(name_of(far.db, far.vob, g.def), "LOW");
    CHILD_CHECK_EQ(vob_obj_set_name(a_, br, 0, "LB", "", &event, sizeof out, out), TBS_ST_ERROR);
    said = cap.take();
    CHILD_CHECK(has(said, "Cannot define branch type with the same name as a label type: \"LB\""));
    CHILD_CHECK_EQ(name_of(s.db, s.vob, br), "dev");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A pool's new name that the caller's buffer cannot hold is refused before the pool is
// renamed, and the buffer keeps what it held.
TEST_F(GlobalWrite, PoolRenameNeedsRoomForTheNameFirst) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &) {
    const db_dbid_t pool = object(s.db, s.vob, kPool, vobtest::oid(7193), "sdft");
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    char small[4] = "xyz";
    CHILD_CHECK_EQ(vob_obj_set_name_ordinary(a_, pool, "longer", "", &event, 0, sizeof small,
                                             small),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(name_of(s.db, s.vob, pool), "sdft");
    CHILD_CHECK(has(event_log(), "String buffer too small"));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Locks: a lock on a copy lands on its definition; unlocking a copy that is locked itself
// under a locked definition unlocks both.
TEST_F(GlobalWrite, LocksOfCopiesGoToTheirDefinition) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "LK");
    vob_event_info_t event = objtest::child_record();
    CHILD_CHECK_EQ(vob_obj_lock(a_, g.copies[0], 0, 0, nullptr, 0, "", &event), 0);
    CHILD_CHECK(locked(far.db, far.vob, g.def));
    CHILD_CHECK(!locked(s.db, s.vob, g.copies[0]));
    {
      auto lk = s.db.lock();
      s.vob->locks[g.copies[0]] = vobdb::ObjLock{};
    }
    CHILD_CHECK_EQ(vob_obj_unlock(a_, g.copies[0], "", &event), 0);
    CHILD_CHECK(!locked(far.db, far.vob, g.def));
    CHILD_CHECK(!locked(s.db, s.vob, g.copies[0]));
    CHILD_CHECK_EQ(map_db_trans_in_progress(far.h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Refusals of the object entries before anything changes: the nobody owner (no message), the
// FeatureLevel attribute either way, a mastership request without an event (no trace), an
// access identity from a caller who may not act as the VOB's owner.
TEST_F(GlobalWrite, ObjectRefusals) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &) {
    const db_dbid_t feature = object(s.db, s.vob, kAttype, vobtest::oid(7194), "FeatureLevel");
    wk(s.db, s.vob, 70, feature);
    const db_dbid_t lb = object(s.db, s.vob, kLbtype, vobtest::oid(7195), "PLAIN");
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    Capture cap;
    CHILD_CHECK_EQ(vob_obj_protect(a_, lb, "", "", "", credutl_uid_t(-2), credutl_gid_t(-1), -1,
                                   -1, "", &event),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(cap.take(), "");
    vob_value_t value{};
    tbs_dbid_t out = 77;
    CHILD_CHECK_EQ(vob_obj_add_attr(a_, lb, feature, nullptr, &out, &value, 0, "", &event),
                   TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "You cannot create FeatureLevel attributes.\n"));
    CHILD_CHECK_EQ(out, 77);
    CHILD_CHECK_EQ(vob_obj_drop_attr(a_, lb, feature, "", &event), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "You cannot remove FeatureLevel attributes.\n"));
    imsg_set_trace_subsys("vob");
    imsg_set_trace_verbosity(3);
    int status = 0;
    CHILD_CHECK_EQ(vob_obj_req_master_genl(a_, lb, 0, 0, nullptr, nullptr, &status),
                   TBS_ST_EINVAL);
    imsg_set_trace_verbosity(0);
    const std::string said = cap.take() + event_log();
    CHILD_CHECK(has(said, "Invalid input arguments to \"vob_obj_req_master\""));
    CHILD_CHECK(!has(said, "vob_obj_req_master_genl called"));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Deletion refusals before anything is removed: a copy of a global type without the remove-all
// flag, and the FeatureLevel attribute type.
TEST_F(GlobalWrite, DeleteRefusals) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "GONE", 2);
    const db_dbid_t feature = object(s.db, s.vob, kAttype, vobtest::oid(7196), "FeatureLevel");
    wk(s.db, s.vob, 70, feature);
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    Capture cap;
    CHILD_CHECK_EQ(vob_lbtype_delete(a_, g.copies[0], 0, "", &event), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Must specify removal of all instances when removing a global "
                                "label type (or its local copies).\n"));
    CHILD_CHECK(exists(s.db, s.vob, g.copies[0]));
    CHILD_CHECK_EQ(vob_attype_delete(a_, feature, 1, "", &event), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "You cannot remove the FeatureLevel attribute type.\n"));
    CHILD_CHECK(exists(s.db, s.vob, feature));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Deleting a local copy with remove-all takes every copy and then the global definition, each
// with its GlobalDefinition hyperlink and both its arrows; when one copy cannot go, the others
// still go but that copy and the definition stay.
TEST_F(GlobalWrite, DeleteOfACopyTakesTheWholeHierarchy) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global all = global(s, far, kLbtype, "ALL", 2);
    const Global kept = global(s, far, kLbtype, "KEPT", 2);
    vob_event_info_t event = objtest::child_record();
    const size_t arrows_a = arrows(s.db, s.vob), arrows_b = arrows(far.db, far.vob);
    Capture cap;
    CHILD_CHECK_EQ(vob_lbtype_delete(a_, all.copies[1], 1, "", &event), 0);
    for (const db_dbid_t copy : all.copies) CHILD_CHECK(!exists(s.db, s.vob, copy));
    CHILD_CHECK(!exists(far.db, far.vob, all.def));
    CHILD_CHECK_EQ(arrows(s.db, s.vob), arrows_a - 2);
    CHILD_CHECK_EQ(arrows(far.db, far.vob), arrows_b - 2);
    CHILD_CHECK(!has(cap.take(), "Unable to delete"));
    CHILD_CHECK_EQ(map_db_trans_in_progress(a_), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(far.h), 0);
    // A locked copy refuses its deletion.
    {
      auto lk = s.db.lock();
      s.vob->locks[kept.copies[0]] = vobdb::ObjLock{};
    }
    CHILD_CHECK_EQ(vob_lbtype_delete(far.h, kept.def, 1, "", &event), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Unable to delete all local copies of global label type "
                                "\"KEPT\" in \\b.\n"));
    CHILD_CHECK(exists(s.db, s.vob, kept.copies[0]));
    CHILD_CHECK(!exists(s.db, s.vob, kept.copies[1]));
    CHILD_CHECK(exists(far.db, far.vob, kept.def));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A global branch type is redefined only while every VOB of its hierarchy is at feature level
// 2 or more; below it nothing changes.
TEST_F(GlobalWrite, RedefineOfAGlobalBranchTypeNeedsLevelTwoEverywhere) {
  const auto r = in_hierarchy(1, [&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kBrtype, "rel");
    vob_event_info_t event = objtest::child_record();
    Capture cap;
    CHILD_CHECK_EQ(vob_brtype_redefine(far.h, g.def, 2, 3, 0, "", &event),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK(has(cap.take(), "Operation \"modify global branch type\" not valid while VOB "
                                "feature level is less than 2.\n"));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Labels in batches: 40 versions are three write transactions of 16, 16 and 8; a count of 0
// touches no array; a version whose label cannot be applied is named and the others are
// labelled.
TEST_F(GlobalWrite, LabelBatchesOfSixteen) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &) {
    std::vector<db_dbid_t> versions;
    db_dbid_t lbtype = 0;
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      for (int i = 0; i < 40; ++i) versions.push_back(f.element("e" + std::to_string(i)).versions[0]);
      vobdb::Object o;
      o.mtype = kLbtype;
      o.name = "BL";
      o.occurs = 1;
      lbtype = f.object(o);
    }
    master_all(s.db, s.vob);
    std::atomic<int> writes{0};
    s.db.before_each_write_start([&](vobdb::Vob &) { ++writes; });
    vob_event_info_t event = objtest::child_record();
    std::vector<tbs_dbid_t> results(40, 5);
    std::vector<tbs_status_t> statuses(40, 5);
    CHILD_CHECK_EQ(vob_ver_add_labels(a_, versions.data(), nullptr, 0, lbtype, nullptr, nullptr,
                                      0, "", &event, results.data(), statuses.data()),
                   0);
    CHILD_CHECK_EQ(statuses[0], 5);
    CHILD_CHECK_EQ(writes.load(), 0);
    CHILD_CHECK_EQ(vob_ver_add_labels(a_, versions.data(), nullptr, 40, lbtype, nullptr, nullptr,
                                      0, "", &event, results.data(), statuses.data()),
                   0);
    CHILD_CHECK_EQ(writes.load(), 3);
    for (tbs_status_t st : statuses) CHILD_CHECK_EQ(st, 0);
    // The fifth of a new batch is a version that does not exist: it alone fails.
    std::vector<db_dbid_t> again(versions.begin(), versions.begin() + 16);
    again[4] = 999999;
    tbs_dbid_t other = 0;
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object o;
      o.mtype = kLbtype;
      o.name = "BL2";
      o.occurs = 1;
      other = f.object(o);
    }
    master_all(s.db, s.vob);
    Capture cap;
    CHILD_CHECK_EQ(vob_ver_add_labels(a_, again.data(), nullptr, 16, other, nullptr, nullptr, 0,
                                      "", &event, results.data(), statuses.data()),
                   0);
    CHILD_CHECK(has(cap.take(), "Trouble applying label to dbid \"0xf423f\".\n"));
    for (int i = 0; i < 16; ++i) CHILD_CHECK_EQ(statuses[size_t(i)] == 0, i != 4);
    CHILD_CHECK_EQ(map_db_trans_in_progress(a_), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Creation: an ordinary type under a global one of its name above is refused with the
// eclipse lines, a branch type named like a global label type with the conflict lines; a local
// copy (globalness 2) is checked against nothing.
TEST_F(GlobalWrite, CreationChecksWhatItWouldHide) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "GL", 0);
    vob_event_info_t event = objtest::child_record();
    struct Case {
      const char *what;
      bool branch;
      vob_globalness_t globalness;
      tbs_status_t status;
      const char *said;
    };
    const Case cases[] = {
        {"ordinary label type", false, 0, TBS_ST_ERROR,
         "Definition of label type \"GL\" in \\a would eclipse global definition of label type "
         "\"GL\" in \\b.\n"},
        {"ordinary branch type", true, 0, TBS_ST_ERROR,
         "Definition of branch type \"GL\" in \\a would conflict with global definition of label "
         "type \"GL\" in \\b.\n"},
        {"local copy", false, 2, 0, nullptr},
    };
    for (const Case &c : cases) {
      fprintf(stderr, "--- %s ---\n", c.what);
      Capture cap;
      tbs_dbid_t made = 77;
      const tbs_status_t st =
          c.branch ? vob_brtype_create(a_, "GL", 1, c.globalness, 0, "", &event, &made)
                   : vob_lbtype_create(a_, "GL", 1, c.globalness, 0, 1, "", &event, &made);
      CHILD_CHECK_EQ(st, c.status);
      const std::string said = cap.take();
      if (c.said != nullptr) CHILD_CHECK(has(said, c.said));
      else CHILD_CHECK(!has(said, "Definition of"));
      CHILD_CHECK_EQ(made == 77, c.status != 0);
    }
    CHILD_CHECK(exists(far.db, far.vob, g.def));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A redefinition may neither change a local copy's globalness nor make a type a local copy.
TEST_F(GlobalWrite, RedefinitionKeepsLocalCopiesLocal) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "RD");
    const db_dbid_t plain = object(s.db, s.vob, kLbtype, vobtest::oid(7197), "PL");
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    struct Case {
      db_dbid_t type;
      vob_globalness_t globalness;
      const char *said;
    };
    const Case cases[] = {
        {g.copies[0], 0, "not allowed on the local instance of a global label type.\n"},
        {plain, 2, "A type cannot be made directly into a local instance.\n"},
    };
    for (const Case &c : cases) {
      Capture cap;
      CHILD_CHECK_EQ(vob_lbtype_redefine(a_, c.type, 1, c.globalness, 0, 1, "", &event),
                     TBS_ST_ERROR);
      CHILD_CHECK(has(cap.take(), c.said));
    }
    CHILD_CHECK_EQ(flags(s.db, s.vob, g.copies[0]) & kCopy, kCopy);
    CHILD_CHECK_EQ(flags(s.db, s.vob, plain) & kCopy, 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A version map's label type is not changed by a caller who is not privileged: a single
// removal, a batch (every status left 1001) and the type's deletion are refused.
TEST_F(GlobalWrite, VersionMapsNeedAPrivilegedCaller) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &) {
    CHILD_CHECK(credutl_is_privileged() == 0);
    db_dbid_t version = 0, map = 0;
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      version = f.element("m.c").versions[0];
      vobdb::Object base;
      base.mtype = kLbtype;
      base.name = "BASE";
      const db_dbid_t backstop = f.object(base);
      vobdb::Object o;
      o.mtype = kLbtype;
      o.name = "MAP";
      o.occurs = 1;
      o.supertype = backstop;
      map = f.object(o);
    }
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    Capture cap;
    CHILD_CHECK_EQ(vob_ver_drop_label(a_, version, map, "", &event), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Cannot modify an lbtype that is a version map.\n"));
    tbs_status_t statuses[1] = {5};
    CHILD_CHECK_EQ(vob_ver_drop_labels(a_, &version, nullptr, 1, map, "", &event, statuses),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(statuses[0], TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_lbtype_delete(a_, map, 1, "", &event), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Can't remove a label type for a baseline.\n"));
    CHILD_CHECK(exists(s.db, s.vob, map));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// An access identity other than the caller's own is taken only from a caller who may act as
// the VOB's owner: anyone else is refused before anything is read or changed.
TEST_F(GlobalWrite, AccessIdentityNeedsTheOwner) {
  const auto r = with_vob([&](Servers &s) {
    FarVob far;
    Hosts hosts;
    CHILD_CHECK(hierarchy(s, far, hosts));
    hosts.server.reset();
    hosts.server = owned_server(false);
    CHILD_CHECK(hosts.server != nullptr);
    const db_dbid_t lb = object(s.db, s.vob, kLbtype, vobtest::oid(7198), "ID");
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    char out[64] = "";
    CHILD_CHECK_EQ(vob_obj_set_name_int(a_, lb, 0, "OTHER", "", &event, sizeof out, out, 5001),
                   TBS_ST_EPERM);
    CHILD_CHECK_EQ(vob_obj_set_master_int(a_, lb, *s.vob->wk(21), 0, 0, "", &event, 5001),
                   TBS_ST_EPERM);
    CHILD_CHECK_EQ(name_of(s.db, s.vob, lb), "ID");
    // The caller's own access goes on as ever.
    CHILD_CHECK_EQ(vob_obj_set_name(a_, lb, 0, "OTHER", "", &event, sizeof out, out), 0);
    CHILD_CHECK_EQ(name_of(s.db, s.vob, lb), "OTHER");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// An attribute of a version is told to the view through the version's element: when that
// element cannot be found the attribute is not set at all, rather than set and then reported
// failed.  A version with its element takes it.
TEST_F(GlobalWrite, AttributeOfAVersionNeedsItsElementFirst) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &) {
    const db_dbid_t x = object(s.db, s.vob, kAttype, vobtest::oid(7199), "x");
    db_dbid_t version = 0;
    {
      auto lk = s.db.lock();
      s.db.attr_types().info[x].vtype = VOB_VTYPE_INTEGER;
      vobdb::Fixture f(*s.vob);
      version = f.element("v.c").versions[0];
    }
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    vob_value_t one{};
    one.vtype = VOB_VTYPE_INTEGER;
    one.u.integer = 1;
    tbs_dbid_t out = 0;
    // The database cannot say the version's element.
    s.db.script_status(kProcVerGetElem, 2);
    CHILD_CHECK(vob_obj_add_attr(a_, version, x, nullptr, &out, &one, 0, "", &event) != 0);
    s.db.clear_script(kProcVerGetElem);
    int has_attr = 7;
    CHILD_CHECK_EQ(vob_obj_has_attr(a_, version, x, &has_attr), 0);
    CHILD_CHECK_EQ(has_attr, 0);
    CHILD_CHECK_EQ(vob_obj_add_attr(a_, version, x, nullptr, &out, &one, 0, "", &event), 0);
    CHILD_CHECK_EQ(out, x);
    CHILD_CHECK_EQ(vob_obj_has_attr(a_, version, x, &has_attr), 0);
    CHILD_CHECK_EQ(has_attr, 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A global element type's copies are redefined with its supertype found by name in their own
// VOB: a client VOB without it is named, its copy left as it was, and the result is 1001 after
// the definition has changed.
TEST_F(GlobalWrite, ElementTypeRedefinitionMapsTheSupertypeByName) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const db_dbid_t super = object(far.db, far.vob, kEltype, vobtest::oid(7188), "text_only");
    const Global g = global(s, far, kEltype, "src");
    // Element types of files with their manager, as the database keeps them.
    for (auto [db, vob, id] : {std::tuple{&far.db, far.vob, super},
                               std::tuple{&far.db, far.vob, g.def},
                               std::tuple{&s.db, s.vob, g.copies[0]}}) {
      auto lk = db->lock();
      vob->modify(id, [](vobdb::Object &o) {
        o.type_word = 5;
        o.manager = "text_file_delta";
      }, true);
    }
    vob_event_info_t event = objtest::child_record();
    auto super_of = [](testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t id) {
      auto lk = db.lock();
      return vob->find(id)->supertype;
    };
    Capture cap;
    const tbs_status_t st = vob_eltype_redefine(far.h, g.def, nullptr, super, 3, 0, nullptr, 0, 0,
                                                0, "", &event);
    const std::string said = cap.take();
    CHILD_CHECK_EQ(st, TBS_ST_ERROR);
    CHILD_CHECK(has(said, "Cannot find element type \"text_only\" in client VOB \"\\a\".\n"));
    CHILD_CHECK(has(said, "Unable to redefine all local copies of global element type \"src\" "
                          "in \\b.\n"));
    CHILD_CHECK_EQ(super_of(far.db, far.vob, g.def), super);
    CHILD_CHECK_EQ(super_of(s.db, s.vob, g.copies[0]), db_dbid_t(0));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A global hyperlink type's attribute types reach each copy as the client VOB's types of the
// same names; a client lacking one keeps its copy unchanged while the definition changes.
TEST_F(GlobalWrite, HyperlinkTypeRedefinitionMapsAttributeTypesByName) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const db_dbid_t since_b = object(far.db, far.vob, kAttype, vobtest::oid(7180), "since");
    const db_dbid_t owner_b = object(far.db, far.vob, kAttype, vobtest::oid(7181), "owner");
    const db_dbid_t since_a = object(s.db, s.vob, kAttype, vobtest::oid(7182), "since");
    const Global g = global(s, far, kHltype, "Refers");
    auto attypes_of = [](testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t id) {
      auto lk = db.lock();
      return vob->types.attr_types[id];
    };
    using Ids = std::vector<db_dbid_t>;
    vob_event_info_t event = objtest::child_record();
    const tbs_dbid_t one[] = {since_b};
    CHILD_CHECK_EQ(vob_hltype_redefine(far.h, g.def, 1, 1, 3, 0, 1, one, 1, "", &event), 0);
    CHILD_CHECK(attypes_of(far.db, far.vob, g.def) == Ids{since_b});
    CHILD_CHECK(attypes_of(s.db, s.vob, g.copies[0]) == Ids{since_a});
    const tbs_dbid_t two[] = {since_b, owner_b};
    Capture cap;
    CHILD_CHECK_EQ(vob_hltype_redefine(far.h, g.def, 1, 1, 3, 0, 1, two, 2, "", &event),
                   TBS_ST_ERROR);
    const std::string said = cap.take();
    CHILD_CHECK(has(said, "Cannot find attribute type \"owner\" in client VOB \"\\a\".\n"));
    CHILD_CHECK(has(said, "Unable to redefine all local copies of global hyperlink type "
                          "\"Refers\" in \\b.\n"));
    CHILD_CHECK(attypes_of(far.db, far.vob, g.def) == (Ids{since_b, owner_b}));
    CHILD_CHECK(attypes_of(s.db, s.vob, g.copies[0]) == Ids{since_a});
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A global attribute type with copies is checked first, then each copy and then the definition
// itself are redefined; a copy that must be retried later stops the walk.
TEST_F(GlobalWrite, AttributeTypeRedefinitionReachesItsCopies) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kAttype, "size");
    {
      auto lk = far.db.lock();
      far.db.attr_types().info[g.def].vtype = VOB_VTYPE_INTEGER;
    }
    {
      auto lk = s.db.lock();
      s.db.attr_types().info[g.copies[0]].vtype = VOB_VTYPE_INTEGER;
    }
    auto occurs_of = [](testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t id) {
      auto lk = db.lock();
      return vob->find(id)->occurs;
    };
    vob_event_info_t event = objtest::child_record();
    vob_attype_vinfo_t vinfo{};
    vinfo.vtype = VOB_VTYPE_INTEGER;
    CHILD_CHECK_EQ(vob_attype_redefine(far.h, g.def, 2, 3, 0, 1, &vinfo, "", &event), 0);
    CHILD_CHECK_EQ(occurs_of(far.db, far.vob, g.def), 2);
    CHILD_CHECK_EQ(occurs_of(s.db, s.vob, g.copies[0]), 2);
    // A copy whose attributes keep it from a new value type asks for the change to be retried
    // later: the walk stops there and the definition is not redefined after it.
    const Global later = global(s, far, kAttype, "cost");
    {
      auto lk = far.db.lock();
      far.db.attr_types().info[later.def].vtype = VOB_VTYPE_INTEGER;
    }
    {
      auto lk = s.db.lock();
      s.db.attr_types().info[later.copies[0]].vtype = VOB_VTYPE_INTEGER;
      s.db.reads().attrs[s.vob->vob_object()].push_back({later.copies[0], {}});
    }
    const vob_occurs_t before = occurs_of(far.db, far.vob, later.def);
    vinfo.vtype = VOB_VTYPE_STRING;
    Capture cap;
    CHILD_CHECK_EQ(vob_attype_redefine(far.h, later.def, 2, 3, 0, 1, &vinfo, "", &event),
                   TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Unable to redefine all local copies of global attribute type "
                                "\"cost\" in \\b.\n"));
    CHILD_CHECK_EQ(occurs_of(far.db, far.vob, later.def), before);
    CHILD_CHECK_EQ(occurs_of(s.db, s.vob, later.copies[0]), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Merges from two versions of a branch to a version of the main branch are recorded together,
// with no trigger type to ask.
TEST_F(GlobalWrite, MergesFromSeveralVersions) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &) {
    (void)hltype(s.db, s.vob, "Merge", 13, 7187);
    db_dbid_t to = 0;
    std::vector<tbs_dbid_t> froms;
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("m.c", 3);
      to = e.versions[2];
      const db_dbid_t dev = f.branch(e.versions[1], "dev");
      froms.push_back(f.version(dev));
      froms.push_back(f.version(dev));
    }
    master_all(s.db, s.vob);
    vob_event_info_t event = objtest::child_record();
    CHILD_CHECK_EQ(vob_ver_create_merges(a_, to, froms.data(), 2, 0, "", &event, 1), 0);
    for (const tbs_dbid_t from : froms) {
      tbs_dbid_t found = 0;
      CHILD_CHECK_EQ(vob_ver_find_merge(a_, from, to, &found), 0);
      CHILD_CHECK(found != 0);
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(a_), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A local copy's label makes each version's access check commit the batch's transaction for
// real (the definition's locks are read in its own VOB): when a later version then fails, the
// versions already committed keep status 0 and are not removed a second time.
TEST_F(GlobalWrite, HalfCommittedVersionsStayDone) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const Global g = global(s, far, kLbtype, "HC");
    {
      auto lk = s.db.lock();
      s.vob->modify(g.copies[0], [](vobdb::Object &o) { o.occurs = 3; }, true);
    }
    std::vector<db_dbid_t> versions;
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      for (int i = 0; i < 8; ++i) versions.push_back(f.element("h" + std::to_string(i)).versions[0]);
    }
    versions[5] = 999999;
    master_all(s.db, s.vob);
    const auto labelled = [&] {
      size_t n = 0;
      for (size_t i = 0; i < versions.size(); ++i) {
        int has_label = 0;
        if (i != 5 && vob_ver_has_label(a_, versions[i], g.copies[0], &has_label) == 0 &&
            has_label != 0)
          ++n;
      }
      return n;
    };
    vob_event_info_t event = objtest::child_record();
    std::vector<tbs_dbid_t> results(8);
    std::vector<tbs_status_t> statuses(8);
    CHILD_CHECK_EQ(vob_ver_add_labels(a_, versions.data(), nullptr, 8, g.copies[0], nullptr,
                                      nullptr, 0, "", &event, results.data(), statuses.data()),
                   0);
    for (int i = 0; i < 8; ++i) CHILD_CHECK_EQ(statuses[size_t(i)] == 0, i != 5);
    CHILD_CHECK_EQ(labelled(), 7u);
    Capture cap;
    CHILD_CHECK_EQ(vob_ver_drop_labels(a_, versions.data(), nullptr, 8, g.copies[0], "", &event,
                                       statuses.data()),
                   0);
    // No version committed early is asked to lose its label a second time.
    CHILD_CHECK(!has(cap.take(), "Can't delete"));
    for (int i = 0; i < 8; ++i) CHILD_CHECK_EQ(statuses[size_t(i)] == 0, i != 5);
    CHILD_CHECK_EQ(labelled(), 0u);
    // Each label was applied once and removed once, whatever the restart after the failure.
    for (const int op : {19, 23}) {
      auto lk = s.db.lock();
      size_t n = 0;
      for (const auto &[id, e] : s.vob->events)
        if (e.object == versions[0] && e.op == op) ++n;
      CHILD_CHECK_EQ(n, 1u);
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(a_), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A global type created with acquisition turns an identical type of its name below into its
// local copy; a differing one below refuses the creation; an unshared label type acquires only
// when a type it would acquire is mastered in its own VOB.
TEST_F(GlobalWrite, GlobalCreationAcquiresLikeTypesBelow) {
  const auto r = in_hierarchy([&](Servers &s, FarVob &far) {
    const db_dbid_t like = object(s.db, s.vob, kLbtype, vobtest::oid(7186), "ACQ");
    const db_dbid_t unlike = object(s.db, s.vob, kLbtype, vobtest::oid(7185), "DIF");
    const db_dbid_t away = object(s.db, s.vob, kLbtype, vobtest::oid(7184), "FAR");
    master_all(s.db, s.vob);
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t other = f.replica("R2");
      for (db_dbid_t t : {like, away}) s.vob->modify(t, [](vobdb::Object &o) { o.occurs = 1; }, true);
      s.vob->modify(unlike, [](vobdb::Object &o) { o.occurs = 2; }, true);
      s.vob->modify(away, [&](vobdb::Object &o) { o.master = other; }, true);
    }
    vob_master_kind_t kind = 0;
    CHILD_CHECK_EQ(vob_type_get_master_kind(a_, like, &kind), 0);
    CHILD_CHECK_EQ(kind, 2);  // unshared
    vob_event_info_t event = objtest::child_record();
    struct Case {
      const char *name;
      tbs_status_t status;
      const char *said;
    };
    const Case cases[] = {
        {"DIF", TBS_ST_ERROR,
         "Definition of label type \"DIF\" in \\b would be eclipsed by definition(s):\n"},
        {"FAR", TBS_ST_NOT_MASTER,
         "The mastership of the acquired label type \"FAR\" is not in the referenced component "
         "VOB.\n"},
        {"ACQ", 0, nullptr},
    };
    for (const Case &c : cases) {
      fprintf(stderr, "--- %s ---\n", c.name);
      tbs_dbid_t made = 0;
      Capture cap;
      CHILD_CHECK_EQ(vob_lbtype_create(far.h, c.name, 1, 1, 1, kind, "", &event, &made),
                     c.status);
      if (c.said != nullptr) CHILD_CHECK(has(cap.take(), c.said));
      CHILD_CHECK_EQ(made != 0, c.status == 0);
    }
    CHILD_CHECK_EQ(flags(s.db, s.vob, like) & kCopy, kCopy);
    CHILD_CHECK_EQ(flags(s.db, s.vob, unlike) & kCopy, 0u);
    CHILD_CHECK_EQ(flags(s.db, s.vob, away) & kCopy, 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_global_w_test
}  // namespace
