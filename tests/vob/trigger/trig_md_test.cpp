// The sessions of labels and attributes against hostA's database stand-in: a batch of label
// sessions built before any fires (each firing sees its own version), the label type's
// restriction, and which trigger types an attribute on a type, an element or a branch fires,
// with the variables each sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/trigger/trig_md.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {
namespace trig_md_test {

using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

// These numbers go into a trigger type's ops list and are compared with the operation each session
// is built for. A type listing only 19 stays out of a removal, which is why the batch test passes
// the op it is currently running.
constexpr vob_op_t kMklabel = 19, kMkattr = 20, kRmlabel = 23, kRmattr = 24;
// The value of a trigger type's kind: types with 1 run from trig_fire_pre_triggers, types with 2
// from trig_fire_post_triggers. Both rounds of the batch test rest on this split.
constexpr int32_t kPre = 1, kPost = 2;

// The variables are filled in when the action runs, not when the trigger type is made, so each
// probe run records the environment of its own firing. The quotes keep the identifier a single
// argument whatever characters it holds. The probe's record joins the arguments with "|", the form
// the expected strings below are built in.
constexpr char kLabelArgs[] =
    "%QUILLON_OP_KIND% \"%QUILLON_ID_STR%\" %QUILLON_ELTYPE% %QUILLON_BRTYPE% %QUILLON_LBTYPE%";

// Tells an absent variable from an empty one, so a test can require that a variable was really
// taken out of the environment. The text is copied into the string at once, so later changes to
// the environment do not alter a value already read.
std::string ev(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "<unset>";
}

// Trigger types are made unattached here and then attached by hand, so one type can sit on several
// objects and a test decides exactly which object carries it.
class MdSessions : public TrigTest {
 protected:
  void SetUp() override {
    TrigTest::SetUp();
    // The tests compare the whole list of probe runs, so a record left by an earlier test would
    // count as an extra firing.
    std::filesystem::remove_all(probe_dir());
  }
  // Appends to the object's trigger list under the database lock, so candidates keep the order of
  // the calls. Nothing filters duplicates: attaching the same type twice lists it twice.
  static void attach(Servers &s, db_dbid_t trtype, db_dbid_t obj) {
    auto g = s.db.lock();
    s.db.reads().triggers[obj].push_back(trtype);
  }
  db_dbid_t probe_type(Servers &s, const std::string &name, int32_t kind, int32_t obj_kind,
                       std::vector<int> ops, const std::string &args,
                       std::vector<std::pair<int32_t, db_dbid_t>> restrictions = {}) {
    TrType tt;
    tt.name = name;
    tt.kind = kind;
    tt.obj_kind = obj_kind;
    tt.ops = std::move(ops);
    tt.actions = {{1, exec(0, args)}};
    tt.restrictions = std::move(restrictions);
    // The last argument is the object to attach to. With 0 the type exists but sits on no element
    // until attach() puts it there.
    return trtype(s, tt, 0);
  }
};

// Five label sessions built before any fires, as a batch of labels is applied: every pre- and
// post-operation firing sees its own version's identifier, element type and branch type.  The
// removal keeps the same list (it did not, and each removal's triggers saw the last version
// built); ending a session that keeps a list clears the variables.
TEST_F(MdSessions, ABatchOfLabelSessionsFiresEachWithItsOwnVersion) {
  for (const vob_op_t op : {kMklabel, kRmlabel}) {
    SCOPED_TRACE(op == kMklabel ? "mklabel" : "rmlabel");
    // Each pass compares against a complete list of ten runs, so the runs of the mklabel pass must
    // be gone before rmlabel starts.
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      (void)tree(s);
      std::vector<db_dbid_t> versions, elements;
      db_dbid_t rel = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        rel = f.type(20, "REL");
        for (int i = 0; i < 5; ++i) {
          // Every value shown by the probe differs per element: for i = 3 they are "e3", "ty3" and
          // "br3". A firing that sees another session's variables therefore cannot match by
          // chance.
          const auto e = f.element_in_pool("e" + std::to_string(i), 1, "ty" + std::to_string(i), 0);
          const db_dbid_t br = f.branch(e.versions[0], "br" + std::to_string(i));
          // The labelled version lies on the new branch, not on the element's first one, so the
          // branch type also varies with i.
          versions.push_back(f.version(br));
          elements.push_back(e.element);
        }
      }
      master_all(s.db, s.vob);
      // One pre- and one post-operation type serve all five elements, so differences between the
      // runs can only come from the sessions.
      const db_dbid_t pre = probe_type(s, "pre", kPre, 2, {int(op)}, kLabelArgs);
      const db_dbid_t post = probe_type(s, "post", kPost, 2, {int(op)}, kLabelArgs);
      for (db_dbid_t e : elements) {
        attach(s, pre, e);
        attach(s, post, e);
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("labelling");
      std::vector<trig_session_t *> sessions(5, nullptr);
      // The variables belong to the whole process and each build sets them again, so after this
      // loop they describe element 4. The firings below are right only if each session puts its
      // own list back first.
      for (int i = 0; i < 5; ++i) {
        const tbs_status_t st =
            op == kMklabel
                ? trig_mklabel(o.h, versions[i], rel, 0, "", &rec.info, &sessions[i])
                : trig_rmlabel(o.h, versions[i], rel, "", &rec.info, &sessions[i]);
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK(sessions[i] != nullptr);
      }
      // The loops take the pointers by reference because the calls receive the address of the
      // session pointer. All pre-operation firings come before all post-operation ones, which
      // gives five runs and then five more.
      for (auto &session : sessions) CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
      for (auto &session : sessions) CHILD_CHECK_EQ(trig_fire_post_triggers(o.h, &session, 0), 0);
      for (auto &session : sessions) CHILD_CHECK_EQ(trig_end_session(&session), 0);
      CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "<unset>");
      CHILD_CHECK_EQ(ev("QUILLON_ELTYPE"), "<unset>");
      const std::string kind = op == kMklabel ? "mklabel" : "rmlabel";
      std::vector<std::string> want;
      // Round 0 expects the pre-operation runs and round 1 the post-operation runs. The operation
      // text is the same in both, so only the position tells them apart: entries 2 and 7 are both
      // element 2, with "ty2" and "br2".
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 5; ++i) {
          char id[256] = "";
          CHILD_CHECK_EQ(ver_get_idstr(o.h, versions[i], sizeof id, id), 0);
          want.push_back(kind + "|" + id + "|ty" + std::to_string(i) + "|br" +
                         std::to_string(i) + "|REL");
        }
      }
      const std::vector<std::string> fired = probe_runs();
      // Printed before the comparison so that a mismatch shows the actual runs in r.err.
      for (size_t i = 0; i < fired.size(); ++i) fprintf(stderr, "fired %s\n", fired[i].c_str());
      CHILD_CHECK(fired == want);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// An element trigger type restricted to label type L: applying L builds its session, applying
// M builds none.
TEST_F(MdSessions, TheLabelTypeRestrictionChoosesTheSession) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t l = 0, m = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      l = f.type(20, "L");
      m = f.type(20, "M");
    }
    master_all(s.db, s.vob);
    // Key 20 is the same number that f.type() was given to make L and M, so the pair {20, l} names
    // one label type.
    attach(s, probe_type(s, "t", kPre, 2, {kMklabel}, kLabelArgs, {{20, l}}), t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("labelling");
    trig_session_t *session = nullptr;
    // M is tried first, while the pointer is still null from its declaration, and the element and
    // version are the same as in the call for L. The label type is the only thing that can decide.
    CHILD_CHECK_EQ(trig_mklabel(o.h, t.versions[1], m, 0, "", &rec.info, &session), 0);
    CHILD_CHECK(session == nullptr);
    CHILD_CHECK_EQ(trig_mklabel(o.h, t.versions[1], l, 1, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr);
    // No trigger is fired here: building the session alone sets the variables. REPLACE reads "1"
    // because the call for L passed 1.
    CHILD_CHECK_EQ(ev("QUILLON_LBTYPE"), "L");
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "label type");
    CHILD_CHECK_EQ(ev("QUILLON_REPLACE"), "1");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Which trigger types an attribute fires, by the object it is applied to, and what they see.
TEST_F(MdSessions, AttributeSessionsByObject) {
  struct Case {
    const char *what;
    int target;      // 0 the label type L, 1 the element, 2 its main branch, 3 a version
    int32_t obj_kind;
    std::vector<std::pair<int32_t, db_dbid_t>> restrictions;  // dbid 1: the label type L,
                                                              // 2: the main branch type
    bool fires;
  };
  const Case cases[] = {
      {"type trigger type naming the label type", 0, 1, {{20, 1}}, true},
      {"type trigger type naming every label type", 0, 1, {{20, 0}}, true},
      {"type trigger type without a label-type restriction", 0, 1, {{15, 0}}, false},
      {"element trigger type on a label type", 0, 2, {}, false},
      {"element trigger type on the element", 1, 2, {}, true},
      {"branch-restricted element trigger type on the element", 1, 2, {{14, 2}}, false},
      {"branch-restricted element trigger type on the branch", 2, 2, {{14, 2}}, true},
      {"element trigger type on a version", 3, 2, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      db_dbid_t l = 0, note = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        l = f.type(20, "L");
        note = f.type(15, "note");
      }
      master_all(s.db, s.vob);
      std::vector<std::pair<int32_t, db_dbid_t>> restrictions;
      for (auto [key, id] : c.restrictions)
        restrictions.push_back({key, id == 1 ? l : id == 2 ? t.brtype : id});
      const db_dbid_t target = c.target == 0   ? l
                               : c.target == 1 ? t.element
                               : c.target == 2 ? t.main
                                               : t.versions[1];
      // One type watches both operations so that the same candidate is tested for creation and
      // removal. It is never fired, so its argument "x" is never looked at.
      const db_dbid_t tt = probe_type(s, "t", kPre, c.obj_kind, {kMkattr, kRmattr}, "x",
                                      restrictions);
      // Branches and versions use the trigger types of their element. For the label type the
      // candidate is attached to L itself, even the element trigger type, so that case fails on
      // the kind and not for lack of a candidate.
      attach(s, tt, c.target == 0 ? l : t.element);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("attributing");
      vob_value_t value{};
      value.vtype = VOB_VTYPE_STRING;
      value.u.string = const_cast<char *>("yes");
      // The second pass runs in the same environment as the first, so REPLACE has to change from
      // "0" to "1".
      for (const int replace : {0, 1}) {
        trig_session_t *session = nullptr;
        CHILD_CHECK_EQ(trig_mkattr(o.h, target, note, &value, replace, "", &rec.info, &session),
                       0);
        CHILD_CHECK_EQ(session != nullptr, c.fires);
        if (session == nullptr) continue;
        CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "mkattr");
        CHILD_CHECK_EQ(ev("QUILLON_ATTYPE"), "note");
        CHILD_CHECK_EQ(ev("QUILLON_VTYPE"), "string");
        CHILD_CHECK_EQ(ev("QUILLON_REPLACE"), replace != 0 ? "1" : "0");
        // Only the presence of the text is required, which leaves the exact rendering of a string
        // value open.
        CHILD_CHECK(ev("QUILLON_VAL").find("yes") != std::string::npos);
        if (c.target == 0) {
          CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "lbtype");
          CHILD_CHECK_EQ(ev("QUILLON_MOD_TYPE"), "lbtype:L");
          CHILD_CHECK_EQ(ev("QUILLON_ELTYPE"), "<unset>");
        } else {
          CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "attribute type");
          CHILD_CHECK_EQ(ev("QUILLON_ELTYPE"), "text_file");
          CHILD_CHECK_EQ(ev("QUILLON_MOD_TYPE"), "<unset>");
        }
        char id[256] = "";
        if (c.target == 2) CHILD_CHECK_EQ(branch_get_pname(o.h, t.main, sizeof id, id), 0);
        if (c.target == 3) CHILD_CHECK_EQ(ver_get_idstr(o.h, t.versions[1], sizeof id, id), 0);
        // Only a branch or a version has an identifier and a branch type. For the label type and
        // the element id stays empty and both variables must be absent, not merely empty.
        CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), c.target >= 2 ? std::string(id) : "<unset>");
        CHILD_CHECK_EQ(ev("QUILLON_BRTYPE"), c.target >= 2 ? "main" : "<unset>");
        CHILD_CHECK_EQ(trig_end_session(&session), 0);
      }
      // The removal: the same choice, without value and replacement.
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_rmattr(o.h, target, note, "", &rec.info, &session), 0);
      CHILD_CHECK_EQ(session != nullptr, c.fires);
      if (session != nullptr) {
        CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "rmattr");
        // The last creation above set REPLACE to "1" and VAL to the value, so these checks also
        // show that nothing of it survives into the removal.
        CHILD_CHECK_EQ(ev("QUILLON_REPLACE"), "<unset>");
        CHILD_CHECK_EQ(ev("QUILLON_VAL"), "<unset>");
        CHILD_CHECK_EQ(trig_end_session(&session), 0);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace trig_md_test
}  // namespace
