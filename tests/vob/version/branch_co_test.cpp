// Checkout, uncheckout and reservation against hostA's database stand-in: the checkout's
// refusals (reservations, one checkout of an element per view, lost+found, feature levels),
// what a checkout records (view, placeholder, checkout row, event, directory entries, log entry
// by level, a replay from replica B), reserve and unreserve, the uncheckout with its change-set
// link and replay rules, and the clearing of the pending checkout flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "brokd/rgy.h"
#include "hlink_w_fixture.h"
#include "ks/credutl.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/branch_w.h"
#include "vob/version/ver.h"

namespace {
namespace branch_co_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr uint32_t kRecorded = 5;
constexpr uint32_t kPending = 0x8000000;
constexpr uint32_t kLocalCkout = 0x10000000;
constexpr vob_mtype_t kVersion = 8;

// Two views of hostB with their tags in the site's registry.
struct View {
  tbs_uuid_t uuid;
  const char *tag;
  const char *host;
  const char *pname;
};
const View kMine{vobtest::uuid(40), "v_mine", "hostB", "/views/mine.vws"};
const View kOther{vobtest::uuid(41), "v_other", "hostB", "/views/other.vws"};

// "foo.c": \main with 2 versions, \main\dev from main 1 with one; "d": a directory element
// with 2 versions, "x" cataloged in the latest; the root and lost+found; replicas L (local,
// flags `local_flags`) and B, L's row holding kRecorded for B.
struct Tree {
  db_dbid_t element = 0, main = 0, dev = 0, dir = 0, dir_main = 0, x = 0, lost_found = 0;
  std::vector<db_dbid_t> on_main, on_dir;
  db_dbid_t local = 0, b = 0;
  tbs_oid_t b_oid{};
};

class BranchCheckout : public hlinkwtest::HlinkWriteTest {
 protected:
  static Tree tree(Servers &s, vob_feature_level_t level = 8, bool replicated = false,
                   uint32_t local_flags = 0) {
    home(s, level, replicated);
    Tree t;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      t.local = *s.vob->wk(21);
      s.vob->modify(t.local, [&](vobdb::Object &o) { o.flags |= local_flags; }, true);
      t.b = f.replica("B");
      f.epoch(t.local, t.b, kRecorded);
      t.b_oid = s.vob->find(t.b)->oid;
      const auto e = f.element("foo.c", 2);
      t.element = e.element;
      t.main = e.main;
      t.on_main = e.versions;
      t.dev = f.branch(e.versions[1], "dev");
      (void)f.version(t.dev);
      const auto d = f.dir_element("d", 2);
      t.dir = d.element;
      t.dir_main = d.main;
      t.on_dir = d.versions;
      t.x = f.element("x").element;
      f.entry(d.versions[1], "x", t.x);
      t.lost_found = f.vob_root().lost_found.main;
    }
    master_all(s.db, s.vob);
    for (const View *v : {&kMine, &kOther})
      s.registry->put(RGY_DB_VIEW_TAG,
                      std::string("-tag=") + v->tag + ";-hostname=" + v->host +
                          ";-global_path=\\\\hostB\\views\\" + v->tag +
                          ".vws;-view_uuid=" + vobtest::text(v->uuid) + ";",
                      "site");
    return t;
  }
  Open open(Servers &s) {
    Open o = HlinkWriteTest::open(s);
    if (o.h != nullptr) (void)map_all_cache_action(o.h, VOB_CACHE_ENABLE, 0);
    return o;
  }
  static tbs_status_t checkout(vobh_t h, tbs_dbid_t branch, const View &v, int reserved,
                               tbs_dbid_t *ver, tbs_dbid_t pred = 0, int not_master = 0,
                               int dir_copy = 1) {
    objtest::Record rec("co");
    return branch_checkout_loggable(h, branch, v.host, v.pname, &v.uuid, pred, reserved, nullptr,
                                    0, &rec.info, not_master, nullptr, 1, dir_copy, ver);
  }
  static vobdb::Object get(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static bool exists(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj) != nullptr;
  }
  static size_t objects(Servers &s) {
    auto g = s.db.lock();
    return s.vob->objects().size();
  }
  static bool checked_out(Servers &s, db_dbid_t ver) {
    auto g = s.db.lock();
    return s.vob->queries.ckouts.count(ver) != 0;
  }
  static vobdb::CkoutRow row(Servers &s, db_dbid_t ver) {
    auto g = s.db.lock();
    auto it = s.vob->queries.ckout_rows.find(ver);
    return it != s.vob->queries.ckout_rows.end() ? it->second : vobdb::CkoutRow{};
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static void set_flags(Servers &s, db_dbid_t obj, uint32_t flags) {
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) { o.flags |= flags; }, true);
  }
  static void master(Servers &s, db_dbid_t obj, db_dbid_t replica) {
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) { o.master = replica; }, true);
  }
  static tbs_oid_t oid(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
};

// The caller's identities in the VOB host's form.
credutl_sid_credentials_t host_form() {
  credutl_sid_credentials_t c{};
  credutl_str_to_sid("UNIX:UID-5000", &c.usid);
  credutl_str_to_sid("UNIX:GID-6000", &c.gsid);
  return c;
}

std::string reserved_by(const View &v, const char *branch = "\\main") {
  return std::string("Branch \"") + branch + "\" of element is checked out reserved by view " +
         v.tag + " (\"" + v.host + ":" + v.pname + "\").";
}

// The checkout's refusals and the cases that pass beside them, in one VOB of level 8.
TEST_F(BranchCheckout, ReservationsAndOneCheckoutPerViewDecide) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    acctest::Capture printed;
    tbs_dbid_t theirs = 0, mine = 7;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kOther, 1, &theirs), 0);
    CHILD_CHECK(theirs != 0);
    (void)printed.take();
    // Reserved while another view holds the branch reserved: its message, nothing made.
    const size_t before = objects(s);
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &mine), TBS_ST_ERROR);
    CHILD_CHECK_EQ(mine, 0u);
    CHILD_CHECK_EQ(objects(s), before);
    CHILD_CHECK(printed.take().find(reserved_by(kOther)) != std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    // Unreserved beside it: made, unreserved.
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 0, &mine), 0);
    CHILD_CHECK(mine != 0 && mine != theirs);
    CHILD_CHECK(!row(s, mine).reserved);
    CHILD_CHECK(row(s, theirs).reserved);
    // Another branch of the element in the same view, mastered here: refused.
    tbs_dbid_t second = 7;
    CHILD_CHECK_EQ(checkout(o.h, t.dev, kMine, 0, &second), TBS_ST_ERROR);
    CHILD_CHECK_EQ(second, 0u);
    CHILD_CHECK(printed.take().find("A version from branch \"\\main\" is already checked out to "
                                    "view v_mine (\"hostB:/views/mine.vws\").") !=
                std::string::npos);
    // Mastered elsewhere without a pending reservation: made.
    master(s, t.dev, t.b);
    (void)map_all_cache_action(o.h, VOB_CACHE_CLEAR, 0);
    CHILD_CHECK_EQ(checkout(o.h, t.dev, kMine, 0, &second, 0, 1), 0);
    CHILD_CHECK_EQ(get(s, second).master, t.local);
    CHILD_CHECK(second != 0 && checked_out(s, second));
    // lost+found: its message, nothing made.
    const size_t now = objects(s);
    tbs_dbid_t lf = 7;
    CHILD_CHECK_EQ(checkout(o.h, t.lost_found, kMine, 0, &lf), TBS_ST_ERROR);
    CHILD_CHECK_EQ(lf, 0u);
    CHILD_CHECK_EQ(objects(s), now);
    CHILD_CHECK(printed.take().find("Can't checkout lost+found directory element.") !=
                std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Branches that record no master of their own follow their branch type's: \main, whose type
// is mastered here, refuses a second checkout of the element in the view; \main\dev, whose
// type B masters, takes it.
TEST_F(BranchCheckout, BranchWithoutItsOwnMasterFollowsItsType) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    db_dbid_t dev_type = 0;
    {
      auto g = s.db.lock();
      dev_type = s.vob->find(t.dev)->type;
    }
    master(s, t.main, 0);
    master(s, t.dev, 0);
    master(s, dev_type, t.b);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    acctest::Capture printed;
    tbs_dbid_t first = 0, second = 7;
    CHILD_CHECK_EQ(checkout(o.h, t.dev, kMine, 0, &first, 0, 1), 0);
    CHILD_CHECK(first != 0);
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &second), TBS_ST_ERROR);
    CHILD_CHECK_EQ(second, 0u);
    CHILD_CHECK(printed.take().find("A version from branch \"\\main\\dev\" is already "
                                    "checked out to view v_mine") != std::string::npos);
    objtest::Record rec("unco");
    CHILD_CHECK_EQ(branch_uncheckout(o.h, t.dev, 0, &kMine.uuid, kMine.tag, &rec.info, nullptr),
                   0);
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &second), 0);
    CHILD_CHECK_EQ(checkout(o.h, t.dev, kMine, 0, &first, 0, 1), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// At level 6 and up, on a branch waiting for a reserved checkout's mastership: the checkout
// made meanwhile carries both pending flags and is mastered here; a second checkout of the
// element in the view is refused, even when another replica masters that branch.
TEST_F(BranchCheckout, PendingBranchMarksTheCheckoutAndRefusesTheSecondOfTheView) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 6);
    for (db_dbid_t b : {t.main, t.dev}) {
      master(s, b, t.b);
      set_flags(s, b, kPending);
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    acctest::Capture printed;
    tbs_dbid_t first = 0, second = 7;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &first, 0, 1), 0);
    const vobdb::Object v = get(s, first);
    CHILD_CHECK_EQ(v.flags & (kPending | kLocalCkout), kPending | kLocalCkout);
    CHILD_CHECK_EQ(v.master, t.local);
    CHILD_CHECK(row(s, first).reserved);
    CHILD_CHECK_EQ(checkout(o.h, t.dev, kMine, 0, &second), TBS_ST_ERROR);
    CHILD_CHECK_EQ(second, 0u);
    CHILD_CHECK(printed.take().find("is already checked out to view v_mine") !=
                std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Below the levels that allow them: a given predecessor (level 0) and a non-mastered checkout
// (level 1) are refused with 1043 and the operation's text.
TEST_F(BranchCheckout, FeatureLevelsGateNonLatestAndNonMastered) {
  struct Case {
    vob_feature_level_t level;
    bool given_pred;
    int not_master;
    const char *text;
  };
  const Case cases[] = {
      {0, true, 0, "Operation \"checkout from non-latest version\" not valid while VOB feature "
                   "level is less than 1."},
      {1, false, 1, "Operation \"checkout on a branch that is not mastered by this replica\" "
                    "not valid while VOB feature level is less than 2."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, k.level);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      acctest::Capture printed;
      const size_t before = objects(s);
      tbs_dbid_t ver = 7;
      CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 0, &ver, k.given_pred ? t.on_main[0] : 0,
                              k.not_master),
                     TBS_ST_FEATURE_LEVEL_TOO_LOW);
      CHILD_CHECK_EQ(ver, 0u);
      CHILD_CHECK_EQ(objects(s), before);
      CHILD_CHECK(printed.take().find(k.text) != std::string::npos);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A checkout registers the view, makes the placeholder with a fresh oid and the caller as
// owner and group, records the checkout row and its event with the view's dbid; a directory
// version takes its predecessor's entries with the copy flag only.
TEST_F(BranchCheckout, CheckoutRecordsViewPlaceholderRowEventAndEntries) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    // An unreserved checkout of the branch leaves it free for a reserved one.
    tbs_dbid_t unreserved = 0;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kOther, 0, &unreserved), 0);
    const size_t views = s.calls(157);
    tbs_dbid_t ver = 0;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
    CHILD_CHECK_EQ(s.calls(157), views + 1);
    const vobdb::Object v = get(s, ver);
    CHILD_CHECK_EQ(v.mtype, kVersion);
    CHILD_CHECK_EQ(v.branch, t.main);
    CHILD_CHECK_EQ(v.element, t.element);
    CHILD_CHECK_EQ(v.master, 0u);
    CHILD_CHECK(std::memcmp(&v.oid, &TBS_OID_NULL, sizeof v.oid) != 0);
    // The caller as the VOB's host knows it (vob_fixture.h's mapper).
    const credutl_sid_credentials_t me = host_form();
    CHILD_CHECK(credutl_sid_eq(&v.fstat.usid, &me.usid));
    CHILD_CHECK(credutl_sid_eq(&v.fstat.gsid, &me.gsid));
    const vobdb::CkoutRow k = row(s, ver);
    CHILD_CHECK(k.reserved);
    CHILD_CHECK_EQ(k.base, t.on_main[1]);
    CHILD_CHECK_EQ(k.base_number, 1u);
    db_dbid_t view = 0;
    {
      auto g = s.db.lock();
      view = s.vob->queries.ckouts.at(ver);
      CHILD_CHECK(tbs_uuid_eq(&s.vob->queries.views.at(view).uuid, &kMine.uuid));
    }
    bool recorded = false;
    for (const vobdb::Event &e : events_of(s, ver))
      if (e.kind == 3 && e.op == 10 && e.writer == view) recorded = true;
    CHILD_CHECK(recorded);
    // The locking checkout is the reserved one.
    int found = 0;
    tbs_uuid_t holder{};
    CHILD_CHECK_EQ(branch_check_reserved(o.h, t.main, 1, &found, &holder), 0);
    CHILD_CHECK_EQ(found, 1);
    CHILD_CHECK(tbs_uuid_eq(&holder, &kMine.uuid));
    // Directory versions: entries copied with the flag, none without.
    for (int copy : {1, 0}) {
      const View &who = copy != 0 ? kMine : kOther;
      tbs_dbid_t dv = 0;
      CHILD_CHECK_EQ(checkout(o.h, t.dir_main, who, 0, &dv, 0, 0, copy), 0);
      CHILD_CHECK_EQ(get(s, dv).mtype, 3);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->nsdir.lookup(dv, "x"), copy != 0 ? t.x : 0u);
    }
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A replicated VOB logs the checkout in the form its level takes.
TEST_F(BranchCheckout, LogsTheCheckoutKindOfTheFeatureLevel) {
  const std::pair<vob_feature_level_t, vob_oplog_op_t> cases[] = {
      {0, 36}, {1, 113}, {2, 134}, {5, 171}, {6, 175}};
  for (const auto &[level, kind] : cases) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&, level = level, kind = kind](Servers &s) {
      const Tree t = tree(s, level, true);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      tbs_dbid_t ver = 0;
      CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
      const auto kinds = logged_kinds(s);
      CHILD_CHECK(!kinds.empty());
      CHILD_CHECK_EQ(kinds.back(), kind);
      // The reservation: in pending_reserve for kind 175, in reserve before it.
      std::vector<char> bytes;
      {
        auto g = s.db.lock();
        bytes = s.vob->oplog.rbegin()->second.payload;
      }
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(bytes.data(), bytes.size(), &d, &held), 0);
      const tbs_oid_t made = oid(s, ver);
      bool reserved = false, same = false;
      const auto look = [&](const auto &q) {
        same = std::memcmp(&q.ckout_ver_oid, &made, sizeof made) == 0 && q.pred_ver_num == 1;
        reserved = q.reserve != 0;
      };
      if (kind == 175) {
        look(d.u.checkout_175);
        reserved = d.u.checkout_175.pending_reserve != 0 && d.u.checkout_175.reserve == 0;
      } else if (kind == 171) {
        look(d.u.checkout);
      } else if (kind == 134) {
        look(d.u.checkout_v6);
      } else {
        look(d.u.checkout_v2);
      }
      (void)oplog_decode_free(&held);
      CHILD_CHECK(same);
      CHILD_CHECK(reserved);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A replayed checkout in a form newer than the VOB's level is refused with its label.
TEST_F(BranchCheckout, ReplayedCheckoutOfANewerFormIsRefused) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 5, true);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
    acctest::Capture printed;
    vob_oplog_data_t p{};
    p.op = 175;
    p.u.checkout_175.ckout_ver_oid = vobtest::oid(777);
    p.u.checkout_175.branch_oid = oid(s, t.main);
    p.u.checkout_175.view_hostname_p = const_cast<char *>("hostC");
    p.u.checkout_175.view_host_pname_p = const_cast<char *>("/views/far.vws");
    const objtest::Entry e = objtest::entry_of(175, p, t.b_oid, kRecorded + 1);
    const size_t before = objects(s);
    tbs_dbid_t ver = 7;
    CHILD_CHECK_EQ(branch_checkout(o.h, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                   0, &e.ent, &ver),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(ver, 0u);
    CHILD_CHECK_EQ(objects(s), before);
    CHILD_CHECK(printed.take().find("Operation \"v7 branch checkout\" not valid while VOB "
                                    "feature level is less than 6.") != std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A checkout replayed from B: the payload's oid, view and reservation; owner and group nobody
// unless the local replica preserves identities; the entry appended as received and B's epoch
// entry advanced.
TEST_F(BranchCheckout, ReplayedCheckoutTakesThePayloadAndTheNobodyIdentity) {
  for (const bool preserve : {false, true}) {
    SCOPED_TRACE(preserve);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, 8, true, preserve ? 0x100 : 0);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      vob_oplog_data_t p{};
      p.op = 175;
      auto &q = p.u.checkout_175;
      q.ckout_ver_oid = vobtest::oid(777);
      q.ver_fstat = get(s, t.on_main[1]).fstat;
      q.ver_fstat.usid = me.usid;
      q.ver_fstat.gsid = me.gsid;
      q.branch_oid = oid(s, t.main);
      q.pred_ver_oid = oid(s, t.on_main[1]);
      q.pred_ver_num = 1;
      q.view_hostname_p = const_cast<char *>("hostC");
      q.view_host_pname_p = const_cast<char *>("/views/far.vws");
      q.view_uuid = vobtest::uuid(42);
      q.pending_reserve = 1;  // the reservation of a kind-175 payload
      const objtest::Entry e = objtest::entry_of(175, p, t.b_oid, kRecorded + 1);
      tbs_dbid_t ver = 0;
      CHILD_CHECK_EQ(branch_checkout(o.h, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                     0, &e.ent, &ver),
                     0);
      const vobdb::Object v = get(s, ver);
      CHILD_CHECK(std::memcmp(&v.oid, &q.ckout_ver_oid, sizeof v.oid) == 0);
      // Kept, the caller's identity reaches the database in the VOB host's form.
      const credutl_sid_t want = preserve ? host_form().usid : CREDUTL_SID_NOBODY;
      CHILD_CHECK(credutl_sid_eq(&v.fstat.usid, &want));
      CHILD_CHECK(row(s, ver).reserved);
      CHILD_CHECK_EQ(row(s, ver).base_number, 1u);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->epoch_rows[t.local][t.b], kRecorded + 1);
        CHILD_CHECK(tbs_uuid_eq(&s.vob->queries.views.at(s.vob->queries.ckouts.at(ver)).uuid,
                                &q.view_uuid));
      }
      CHILD_CHECK_EQ(logged_kinds(s).back(), 175);
      // The same entry again: already applied.
      CHILD_CHECK_EQ(branch_checkout(o.h, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                     0, &e.ent, &ver),
                     TBS_ST_REPLAY_ALREADY_DONE);
      CHILD_CHECK_EQ(ver, 0u);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Reserve and unreserve: each refuses the state it would make, flips the row, records its
// event (kind 7, op 37 or 41) and logs entry 40 or 41; reserving clears the placeholder's own
// master.
TEST_F(BranchCheckout, ReserveAndUnreserveFlipTheCheckout) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 8, true);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    acctest::Capture printed;
    tbs_dbid_t ver = 0;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
    (void)printed.take();
    objtest::Record rec("res");
    CHILD_CHECK_EQ(branch_reserve(o.h, t.main, kMine.host, kMine.pname, &kMine.uuid, &rec.info,
                                  nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK(printed.take().find(reserved_by(kMine)) != std::string::npos);
    CHILD_CHECK_EQ(branch_unreserve(o.h, t.main, kMine.host, kMine.pname, &kMine.uuid, &rec.info,
                                    nullptr),
                   0);
    CHILD_CHECK(!row(s, ver).reserved);
    CHILD_CHECK_EQ(logged_kinds(s).back(), 41);
    CHILD_CHECK_EQ(branch_unreserve(o.h, t.main, kMine.host, kMine.pname, &kMine.uuid, &rec.info,
                                    nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK(printed.take().find("Branch \"\\main\" of element is already checked out "
                                    "unreserved by view v_mine (\"hostB:/views/mine.vws\").") !=
                std::string::npos);
    master(s, ver, t.b);
    (void)map_all_cache_action(o.h, VOB_CACHE_CLEAR, 0);
    CHILD_CHECK_EQ(branch_reserve(o.h, t.main, kMine.host, kMine.pname, &kMine.uuid, &rec.info,
                                  nullptr),
                   0);
    CHILD_CHECK(row(s, ver).reserved);
    CHILD_CHECK_EQ(get(s, ver).master, 0u);
    CHILD_CHECK_EQ(logged_kinds(s).back(), 40);
    std::vector<int32_t> ops;
    for (const vobdb::Event &e : events_of(s, ver))
      if (e.kind == 7) ops.push_back(e.op);
    CHILD_CHECK(ops == (std::vector<int32_t>{41, 37}));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Reserve and unreserve replayed from B: the entry names the checked-out version; the change
// is made without the view's test, the entry appended as received; a version no longer checked
// out saves the missing-object mark (1028).
TEST_F(BranchCheckout, ReplayedReservationChanges) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 8, true);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    tbs_dbid_t ver = 0;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
    CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
    vob_oplog_data_t p{};
    p.op = 41;
    p.u.uncheckout.ckout_ver_oid = oid(s, ver);
    const objtest::Entry unres = objtest::entry_of(41, p, t.b_oid, kRecorded + 1);
    CHILD_CHECK_EQ(branch_unreserve(o.h, 0, nullptr, nullptr, nullptr, nullptr, &unres.ent), 0);
    CHILD_CHECK(!row(s, ver).reserved);
    p.op = 40;
    const objtest::Entry res = objtest::entry_of(40, p, t.b_oid, kRecorded + 2);
    CHILD_CHECK_EQ(branch_reserve(o.h, 0, nullptr, nullptr, nullptr, nullptr, &res.ent), 0);
    CHILD_CHECK(row(s, ver).reserved);
    CHILD_CHECK_EQ(logged_kinds(s).back(), 40);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->epoch_rows[t.local][t.b], kRecorded + 2);
    }
    // A version that is not checked out.
    p.u.uncheckout.ckout_ver_oid = oid(s, t.on_main[0]);
    const objtest::Entry none = objtest::entry_of(40, p, t.b_oid, kRecorded + 3);
    CHILD_CHECK_EQ(branch_reserve(o.h, 0, nullptr, nullptr, nullptr, nullptr, &none.ent),
                   TBS_ST_REPLAY_MISSING_INPUT);
    tbs_oid_t mark = TBS_OID_NULL;
    reinterpret_cast<unsigned char *>(&mark)[sizeof mark - 1] = 1;
    const tbs_oid_t saved = vob::replica::missing_oid();
    CHILD_CHECK(std::memcmp(&saved, &mark, sizeof mark) == 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// An uncheckout: refused for a view without a checkout; otherwise nothing of the checkout is
// left and entry 176 (level 6 and up) carries whether the branch's pending flag was cleared.
TEST_F(BranchCheckout, UncheckoutLeavesNothingOfItsCheckout) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 8, true);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    acctest::Capture printed;
    objtest::Record rec("unco");
    CHILD_CHECK_EQ(branch_uncheckout(o.h, t.main, 0, &kMine.uuid, kMine.tag, &rec.info, nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK(printed.take().find("Branch \"\\main\" of element is not checked out to view "
                                    "\"v_mine\".") != std::string::npos);
    const size_t before = objects(s);
    tbs_dbid_t ver = 0;
    CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
    set_flags(s, t.main, kPending);
    (void)map_all_cache_action(o.h, VOB_CACHE_CLEAR, 0);
    CHILD_CHECK_EQ(branch_uncheckout(o.h, t.main, 1, &kMine.uuid, kMine.tag, &rec.info, nullptr),
                   0);
    CHILD_CHECK(!exists(s, ver));
    CHILD_CHECK(!checked_out(s, ver));
    CHILD_CHECK_EQ(objects(s), before);
    CHILD_CHECK_EQ(get(s, t.main).flags & kPending, 0u);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->queries.views.empty());
      CHILD_CHECK(s.vob->queries.ckout_rows.empty());
    }
    CHILD_CHECK_EQ(logged_kinds(s).back(), 176);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Replayed uncheckouts: a checkout gone saves the missing-object mark (1028); kind 176 below
// level 6 is refused (1043); a kind-37 entry removes the checkout.
TEST_F(BranchCheckout, ReplayedUncheckoutRules) {
  for (const vob_feature_level_t level : {5, 8}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, level, true);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      tbs_dbid_t ver = 0;
      CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
      CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
      acctest::Capture printed;
      vob_oplog_data_t p{};
      p.op = 176;
      p.u.uncheckout_176.ckout_ver_oid = oid(s, ver);
      const objtest::Entry e176 = objtest::entry_of(176, p, t.b_oid, kRecorded + 1);
      if (level < 6) {
        CHILD_CHECK_EQ(branch_uncheckout(o.h, 0, 0, nullptr, nullptr, nullptr, &e176.ent),
                       TBS_ST_FEATURE_LEVEL_TOO_LOW);
        CHILD_CHECK(printed.take().find("Operation \"v7.1.2.2 uncheckout\" not valid while VOB "
                                        "feature level is less than 6.") != std::string::npos);
        CHILD_CHECK(checked_out(s, ver));
      }
      vob_oplog_data_t q{};
      q.op = 37;
      q.u.uncheckout.ckout_ver_oid = oid(s, ver);
      const objtest::Entry e37 = objtest::entry_of(37, q, t.b_oid, kRecorded + 1);
      CHILD_CHECK_EQ(branch_uncheckout(o.h, 0, 0, nullptr, nullptr, nullptr, &e37.ent), 0);
      CHILD_CHECK(!exists(s, ver));
      // The version now exists no more as a checkout: the placeholder for a vanished object.
      const tbs_oid_t gone = vobtest::oid(4711);
      {
        vobdb::Object v;
        v.mtype = kVersion;
        v.oid = gone;
        auto g = s.db.lock();
        db_dbid_t id = 0;
        s.vob->create(v, &id, true);
      }
      q.u.uncheckout.ckout_ver_oid = gone;
      const objtest::Entry again = objtest::entry_of(37, q, t.b_oid, kRecorded + 2);
      CHILD_CHECK_EQ(branch_uncheckout(o.h, 0, 0, nullptr, nullptr, nullptr, &again.ent),
                     TBS_ST_REPLAY_MISSING_INPUT);
      tbs_oid_t mark = TBS_OID_NULL;
      reinterpret_cast<unsigned char *>(&mark)[sizeof mark - 1] = 1;
      const tbs_oid_t saved = vob::replica::missing_oid();
      CHILD_CHECK(std::memcmp(&saved, &mark, sizeof mark) == 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A replayed uncheckout tests its checkout again once the change-set link has gone: a
// checkout found then with another view or another branch is refused with the refetch
// warning, 1035, and stays.
TEST_F(BranchCheckout, ReplayedUncheckoutRefetchDiffers) {
  enum Change { kView, kBranch };
  for (const Change change : {kView, kBranch}) {
    SCOPED_TRACE(change == kView ? "view" : "branch");
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, 8, true);
      (void)hltype(s.db, s.vob, "Change", 25, 5025);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      tbs_dbid_t ver = 0, theirs = 0;
      CHILD_CHECK_EQ(checkout(o.h, t.dev, kOther, 0, &theirs), 0);
      CHILD_CHECK_EQ(checkout(o.h, t.main, kMine, 1, &ver), 0);
      db_dbid_t other_view = 0;
      {
        auto g = s.db.lock();
        other_view = s.vob->queries.ckouts.at(theirs);
      }
      // The link's search, between the two transactions, is where another process's change
      // lands; no arrow is found.
      const auto meanwhile = [&, ver, other_view](const auto &over, auto &back,
                                                  testbed::Arena &arena) {
        if (over.object == ver) {
          if (change == kView) s.vob->queries.ckouts[ver] = other_view;
          else s.vob->modify(ver, [&](vobdb::Object &x) { x.branch = t.dev; }, true);
        }
        back.cursor = arena.make(db_rcursor_h_t(0));
        back.count = arena.make(int32_t(0));
      };
      s.db.handle<145>(meanwhile);
      s.db.handle<488>(meanwhile);
      CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
      acctest::Capture printed;
      vob_oplog_data_t q{};
      q.op = 37;
      q.u.uncheckout.ckout_ver_oid = oid(s, ver);
      const objtest::Entry e37 = objtest::entry_of(37, q, t.b_oid, kRecorded + 1);
      CHILD_CHECK_EQ(branch_uncheckout(o.h, 0, 0, nullptr, nullptr, nullptr, &e37.ent),
                     TBS_ST_RETRYABLE_IN_REPLAY);
      const std::string said = printed.take();
      CHILD_CHECK(said.find("Refetch uncheckout oplog entry differs by branch_dbid " +
                            std::to_string(t.main) + " or view_uuid") != std::string::npos);
      CHILD_CHECK(exists(s, ver));
      CHILD_CHECK(checked_out(s, ver));
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Clearing the pending flags: a branch loses the pending flag, a version both, another kind
// keeps its flags and answers 0.
TEST_F(BranchCheckout, ClearPendingFlagsByKind) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    const uint32_t both = kPending | kLocalCkout;
    for (db_dbid_t obj : {t.main, t.on_main[1], t.element}) set_flags(s, obj, both);
    for (db_dbid_t obj : {t.main, t.on_main[1], t.element})
      CHILD_CHECK_EQ(branch_clear_pending_co_flag(o.h, obj), 0);
    CHILD_CHECK_EQ(get(s, t.main).flags & both, kLocalCkout);
    CHILD_CHECK_EQ(get(s, t.on_main[1]).flags & both, 0u);
    CHILD_CHECK_EQ(get(s, t.element).flags & both, both);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace branch_co_test
}  // namespace
