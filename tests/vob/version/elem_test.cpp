// The element reads against hostA's database stand-in over real RPC: branches by pathname,
// versions by identifier, checkouts and the views holding them, labelled versions one element
// or many at a time, events, task links, the text-file test, the branch-creation check, the
// component root directory element and the mod-master check; and the element message table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace {
namespace elem_test {

using ::testing::HasSubstr;
using objtest::Servers;

// Meta-type numbers the tests hand to the fixture when they seed branch types and label types. A
// type must be seeded under the right one, because branch and label names are then looked up as
// types of that kind.
constexpr vob_mtype_t kBranchType = 14;
constexpr vob_mtype_t kLabelType = 20;

using acctest::Capture;

// Fixture of the element tests. Each test body runs as a lambda inside with_vob, seeds the
// database first and registers its handle afterwards, and returns 0 when all its checks held. The
// enclosing test then looks only at the status and prints the collected error text on a mismatch,
// so a new test body must end with return 0.
class Elem : public objtest::ObjTest {
 protected:
  // Tests that raise the level put it back to 0 before they end, since several checks compare the
  // captured output with an exact or empty text and trace lines would break them.
  static void trace(const char *subsystem, int level) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(level);
  }
  // The read transactions begun and committed by `call`, the session's facts marked stale so
  // that a start asks the server.
  template <class Call>
  static std::pair<size_t, size_t> pairs(Servers &s, vobh_t h, Call call) {
    // Without this the start could be answered from facts the session already holds, and the
    // number of starts seen at the server would depend on what ran before.
    h->vob_info_stale = 1;
    // The server's counters run on over the whole test, so both are read before and after the call
    // and the differences returned: first the starts (322), second the commits (80).
    const size_t starts = s.calls(322), commits = s.calls(80);
    call();
    return {s.calls(322) - starts, s.calls(80) - commits};
  }
  // A handle with the caches on or off, its database opened by a first read.
  static vobh_t handle(Servers &s, bool caches) {
    // Caches are only ever switched on here; with false the handle keeps the state it was
    // registered with. A null result means that registering or the first read failed, so callers
    // check it before use.
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    if (caches) (void)map_all_cache_action(h, VOB_CACHE_ENABLE, 0);
    db_db_h_t dbh = nullptr;
    // An empty read transaction, begun and ended at once. What the first opening of the database
    // asks of the server thus falls before the counts taken by pairs, which would otherwise
    // include it.
    if (map_db_start_trans(h, 1, 1, &dbh) != 0 || map_db_end_trans(h, &dbh) != 0) return nullptr;
    return h;
  }
};

// Checks the message table's header fields and a sample of its rows. Position and message id are
// different things: ids have gaps, so index 9 holds id 10 while index 10 holds id 12, and index 44
// holds id 50 while index 45 holds id 64. A message inserted or dropped anywhere shifts the rows
// behind it and shows up here.
TEST(ElemMsgs, TableOfTheElementModules) {
  const imsg_msg_table_t *t = _elem_vob_msg_table_adr();
  ASSERT_NE(t, nullptr);
  // Two calls must return the same address: callers share one table, it is not built anew for a
  // call.
  EXPECT_EQ(t, _elem_vob_msg_table_adr());
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/elem");
  EXPECT_EQ(t->set, 22);
  // Fatal on a mismatch, because the rows below index ids and texts up to position 54, the last of
  // 55 entries; a shorter table would be read past its end.
  ASSERT_EQ(t->count, 55);
  struct Row {
    int index, id;
    const char *text;
  };
  // The rows cover the first and last entries and both sides of some id gaps. Texts are compared
  // to the last character, so a trailing newline counts: id 10 has none, its neighbours do.
  const Row rows[] = {
      {0, 1, "More than one branch of element is checked out to view \"%s:%s\"\n"},
      {8, 9, "Ambiguous branch pathname: \"%s\".\n"},
      {9, 10, "Destroyed version \"%s\"."},
      {10, 12,
       "A branch of the element was checked out to a view with pathname\n\"%s:%s\" [uuid "
       "%s],\nbut the view at that pathname has been replaced since then.\n"},
      {25, 28, "Can't delete version zero if not deleting its branch.\n"},
      {29, 33, "Malformed branch pathname: \"%s\".\n"},
      {44, 50, "Process definition element inuse by activity type \"%s\".\n"},
      {45, 64, "Can't reassign element to a different component.\n"},
      {54, 77,
       "When changing to an element type that uses the whole_copy type manager, the element's "
       "existing cleartext containers remain in the VOB storage pool until scrubbed.  Ask your "
       "Quillon administrator to scrub old cleartext containers.\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(t->ids[r.index], r.id);
    EXPECT_STREQ(t->texts[r.index], r.text);
  }
}

// \main\dev, main\dev and /main/dev name the same branch; main names the main branch only
// when its type is main.  Each resolution is one read transaction, none inside the caller's.
TEST_F(Elem, PlainBranchPathnames) {
  // The whole scene is built afresh for each cache setting, as the answers and the number of
  // transactions must not depend on the caches.
  for (const bool caches : {false, true}) {
    SCOPED_TRACE(caches ? "caches on" : "caches off");
    const auto r = with_vob([&](Servers &s) {
      vobdb::Fixture::Element e, trunk;
      db_dbid_t dev = 0, fix = 0;
      {
        // The lock guard lives only in this block, so the seeding is finished and the database
        // released before the handle is registered and the reads begin.
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 2);
        dev = f.branch(e.versions[1], "dev");
        // The tree of foo.c is \main\dev\fix, with fix sprouting from the first version on dev.
        // The element bar.c has its main branch retyped to "trunk", so that the name main no
        // longer fits it although the branch is still its main branch.
        fix = f.branch(f.version(dev), "fix");
        trunk = f.element("bar.c", 1);
        const db_dbid_t type = f.type(kBranchType, "trunk");
        s.vob->modify(trunk.main, [&](vobdb::Object &o) { o.type = type; }, true);
      }
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      struct Case {
        tbs_dbid_t element;
        const char *pname;
        tbs_status_t status;
        tbs_dbid_t branch;
      };
      // Separators may be mixed within one pathname, as in main/dev\fix. \main\fix is not found
      // because fix lies below dev and a plain pathname has to name every step. nosuch fails for
      // another reason: there is no branch type of that name at all.
      const Case cases[] = {
          {e.element, "\\main\\dev", 0, dev},        {e.element, "main\\dev", 0, dev},
          {e.element, "/main/dev", 0, dev},          {e.element, "\\main", 0, e.main},
          {e.element, "main/dev\\fix", 0, fix},      {e.element, "\\main\\fix", TBS_ST_NOT_FOUND, 0},
          {e.element, "\\main\\nosuch", TBS_ST_NOT_FOUND, 0},
          {trunk.element, "main", TBS_ST_NOT_FOUND, 0}, {trunk.element, "\\trunk", 0, trunk.main},
      };
      Capture out;
      for (const Case &c : cases) {
        tbs_dbid_t got = 0;
        const auto p = pairs(s, h, [&] {
          CHILD_CHECK_EQ(elem_get_branch(h, c.element, c.pname, &got), c.status);
        });
        CHILD_CHECK_EQ(got, c.branch);
        CHILD_CHECK_EQ(p.first, 1u);
        // A name that is no branch type is refused by the session core's name lookup, which
        // aborts the read on its way out.
        if (strcmp(c.pname, "\\main\\nosuch") != 0) CHILD_CHECK_EQ(p.second, 1u);
        // Holds for the aborted read as well as for the committed ones: whichever way a lookup
        // ends, the handle is free for the next transaction.
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      }
      // Not-found is an answer: nothing printed.
      CHILD_CHECK_EQ(out.take(), "");
      // Inside the caller's transaction no transaction of its own.
      db_db_h_t dbh = nullptr;
      // The caller's own read is opened before the counting begins. Pairs then marks the facts
      // stale, and still neither a start nor a commit may reach the server while the pathname is
      // resolved, hence a sum of 0.
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
      tbs_dbid_t got = 0;
      const auto p = pairs(s, h, [&] { CHILD_CHECK_EQ(elem_get_branch(h, e.element, "\\main\\dev", &got), 0); });
      CHILD_CHECK_EQ(p.first + p.second, 0u);
      CHILD_CHECK_EQ(got, dev);
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The ellipsis stands for any run of branch names, none included; it must be one whole
// component followed by a separator; its prefix and suffix fit 1024-byte buffers.
TEST_F(Elem, EllipsisBranchPathnames) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element one, two, deep;
    db_dbid_t one_dev = 0, deep_dev = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // Three trees. one.c has a single \main\dev. two.c has both \main\dev and \main\fix\dev, so
      // that ...\dev fits twice. deep.c is the chain \main\a\b\dev, where an ellipsis must stand
      // for one or two names.
      one = f.element("one.c", 1);
      one_dev = f.branch(one.versions[0], "dev");
      two = f.element("two.c", 1);
      f.branch(two.versions[0], "dev");
      f.branch(f.version(f.branch(two.versions[0], "fix")), "dev");
      deep = f.element("deep.c", 1);
      const db_dbid_t a = f.branch(deep.versions[0], "a");
      deep_dev = f.branch(f.version(f.branch(f.version(a), "b")), "dev");
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // A backslash and 1023 letters make 1024 characters in front of the ellipsis component. With
    // the terminating null that is one byte more than a 1024-byte buffer holds, so the call must
    // refuse the name and not cut it short.
    const std::string long_prefix = "\\" + std::string(1023, 'x') + "\\...\\dev";
    struct Case {
      tbs_dbid_t element;
      std::string pname;
      tbs_status_t status;
      tbs_dbid_t branch;
      const char *message;
    };
    // On deep.c, \main\...\b\dev lets the ellipsis stand for a, and \main\a\...\dev for b.
    // \main\...\a\dev is not found, since the part behind the ellipsis must match without gaps and
    // b lies between a and dev. On one.c the ellipsis of \main\...\dev stands for nothing. Two
    // matches are an error, not a choice of the first, and a second ellipsis in one pathname is
    // malformed.
    const Case cases[] = {
        {one.element, "...\\dev", 0, one_dev, ""},
        {one.element, "\\main\\...\\dev", 0, one_dev, ""},
        {deep.element, "\\main\\...\\dev", 0, deep_dev, ""},
        {deep.element, "\\main\\...\\b\\dev", 0, deep_dev, ""},
        {deep.element, "\\main\\a\\...\\dev", 0, deep_dev, ""},
        {deep.element, "\\main\\...\\a\\dev", TBS_ST_NOT_FOUND, 0, ""},
        {deep.element, "\\...\\nosuch", TBS_ST_NOT_FOUND, 0, ""},
        {two.element, "...\\dev", TBS_ST_ERROR, 0, "Ambiguous branch pathname: \"...\\dev\".\n"},
        {one.element, "\\main\\...", TBS_ST_ERROR, 0, "Malformed branch pathname: \"\\main\\...\".\n"},
        {one.element, "\\main...\\dev", TBS_ST_ERROR, 0,
         "Malformed branch pathname: \"\\main...\\dev\".\n"},
        {one.element, "...\\x\\...\\dev", TBS_ST_ERROR, 0,
         "Malformed branch pathname: \"...\\x\\...\\dev\".\n"},
        {one.element, long_prefix, TBS_ST_ENAMETOOLONG, 0, "String buffer too small.\n"},
    };
    Capture out;
    for (const Case &c : cases) {
      tbs_dbid_t got = 0;
      CHILD_CHECK_EQ(elem_get_branch(h, c.element, c.pname.c_str(), &got), c.status);
      CHILD_CHECK_EQ(got, c.branch);
      const std::string text = out.take();
      // Searching for an empty message succeeds on any text, so rows that expect silence need the
      // exact comparison that follows.
      CHILD_CHECK(text.find(c.message) != std::string::npos);
      if (c.message[0] == '\0') CHILD_CHECK_EQ(text, "");
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // No database cursor is left open on the server.
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Version identifiers: a branch pathname and a number, a bare number, an empty leaf, a
// number past the branch's last version, a braced query, a bare label name (version maps
// first); a null or empty text is refused before the entry trace.
TEST_F(Elem, VersionIdentifiers) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e, mapped;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // Four versions, numbered 0 to 3, so \main\3 is the last that exists and \main\9 lies past
      // the end.
      e = f.element("foo.c", 4);
      mapped = f.element("bar.c", 3);
      // BACKSTOP, a base map BASE over it and an incremental map REL1 over BASE: the element
      // is labelled only by the base.
      vobdb::Object backstop;
      backstop.mtype = kLabelType;
      backstop.name = "BACKSTOP";
      const db_dbid_t bottom = f.object(backstop);
      vobdb::Object base;
      base.mtype = kLabelType;
      base.name = "BASE";
      base.supertype = bottom;
      const db_dbid_t base_map = f.object(base);
      vobdb::Object rel;
      rel.mtype = kLabelType;
      rel.name = "REL1";
      rel.supertype = base_map;
      f.object(rel);
      // Only BASE is put on a version; REL1 has no labels of its own. Finding bar.c's version 1 by
      // the name REL1 therefore needs the step from the incremental map to its supertype. The
      // element foo.c is labelled by neither map and must come out as not found.
      s.vob->types.labels[base_map] = {mapped.versions[1]};
      s.vob->start_trans(2, 1);
      s.vob->set_wk(75, bottom);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      tbs_dbid_t element;
      const char *idstr;
      tbs_status_t status;
      tbs_dbid_t version;
      const char *message;
    };
    // The expected version tells two kinds of failure apart. A refused identifier leaves the
    // result at the 77 it was preset to, while not-found is an answer and writes 0. The bare
    // number 3 names no branch and is refused as ambiguous, even though foo.c has only its main
    // branch.
    const Case cases[] = {
        {e.element, "\\main\\3", 0, e.versions[3], ""},
        {e.element, "main/2", 0, e.versions[2], ""},
        {e.element, "3", TBS_ST_ERROR, 77, "Ambiguous version id: \"3\".\n"},
        {e.element, "\\main\\", TBS_ST_ERROR, 77, "Invalid version id: \"\\main\\\".\n"},
        {e.element, "\\main\\9", TBS_ST_NOT_FOUND, 0, ""},
        {e.element, "\\nosuch\\1", TBS_ST_NOT_FOUND, 0, ""},
        {e.element, "\\main\\NOLABEL", TBS_ST_NOT_FOUND, 0, ""},
        {mapped.element, "REL1", 0, mapped.versions[1], ""},
        {e.element, "REL1", TBS_ST_NOT_FOUND, 0, ""},
        {e.element, "\\main\\{lbtype(REL1)}", TBS_ST_NOT_FOUND, 0, ""},
    };
    Capture out;
    // Level 1 makes failure traces visible. Without it the check that a not-found answer leaves
    // none would pass for the wrong reason.
    trace("vob/elem", 1);
    for (const Case &c : cases) {
      tbs_dbid_t got = 77;
      CHILD_CHECK_EQ(elem_idstr_to_version(h, c.element, c.idstr, &got), c.status);
      CHILD_CHECK_EQ(got, c.version);
      const std::string text = out.take();
      CHILD_CHECK(text.find(c.message) != std::string::npos);
      // An answer of not-found leaves no failure trace.
      if (c.status == TBS_ST_NOT_FOUND) CHILD_CHECK_EQ(text.find("Failure in libvob"), std::string::npos);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // At level 3 a call that got as far as its entry trace would print "called". The absence of
    // that word, together with the unchanged count of starts, shows that the arguments are refused
    // first.
    trace("vob/elem", 3);
    // The cast gives both list elements the same type; the list could not be deduced from a bare
    // nullptr beside a string literal.
    for (const char *idstr : {static_cast<const char *>(nullptr), ""}) {
      tbs_dbid_t got = 77;
      const size_t starts = s.calls(322);
      CHILD_CHECK_EQ(elem_idstr_to_version(h, e.element, idstr, &got), TBS_ST_ERROR);
      CHILD_CHECK_EQ(got, 77u);
      CHILD_CHECK_EQ(s.calls(322), starts);
      const std::string text = out.take();
      // The message names the variant with a time, although the one without was called: the short
      // form passes its arguments on, and the check sits in the common routine.
      CHILD_CHECK(text.find("Invalid input arguments to \"elem_idstr_time_to_version\"") !=
                  std::string::npos);
      CHILD_CHECK_EQ(text.find("called"), std::string::npos);
    }
    trace("vob/elem", 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// One identifier, one read transaction, caches on and off; a label with a time bound gives
// the version the branch had then.
TEST_F(Elem, IdentifierInOneTransaction) {
  for (const bool caches : {false, true}) {
    SCOPED_TRACE(caches ? "caches on" : "caches off");
    const auto r = with_vob([&](Servers &s) {
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 4);
        // Versions 0 to 3 are created at 100, 200, 300 and 400 seconds, which lets a time bound
        // fall between two of them.
        for (size_t i = 0; i < e.versions.size(); ++i)
          s.vob->modify(e.versions[i], [&](vobdb::Object &o) { o.created = {int32_t(100 * (i + 1)), 0}; }, true);
        // LATEST is a label type that is put on no version in the label table. An answer for it
        // has to be worked out from the branch, which is what makes a time bound matter.
        vobdb::Object latest;
        latest.mtype = kLabelType;
        latest.name = "LATEST";
        const db_dbid_t lt = f.object(latest);
        s.vob->start_trans(2, 1);
        s.vob->set_wk(9, lt);
        s.vob->end_trans();
      }
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      tbs_dbid_t got = 0;
      // With the facts stale, an identifier takes one start and one commit, although the branch
      // pathname and the version number are two lookups. Both must run inside the same read
      // transaction.
      const auto p = pairs(s, h, [&] { CHILD_CHECK_EQ(elem_idstr_to_version(h, e.element, "\\main\\3", &got), 0); });
      CHILD_CHECK_EQ(got, e.versions[3]);
      CHILD_CHECK_EQ(p.first, 1u);
      CHILD_CHECK_EQ(p.second, 1u);
      // LATEST as of the time of version 2.
      const tbs_timeval_t then{250, 0};
      // At 250 seconds versions 0 (100) and 1 (200) exist and version 2 (300) does not yet, so
      // LATEST gives versions[1].
      int flag = 7;
      CHILD_CHECK_EQ(elem_idstr_time_to_version(h, e.element, "\\main\\LATEST", &then, &got, &flag), 0);
      CHILD_CHECK_EQ(got, e.versions[1]);
      // The flag is the branch's own answer for that time.
      tbs_dbid_t latest = 0;
      int branch_flag = 7;
      CHILD_CHECK_EQ(branch_get_time_latest_ver(h, e.main, &then, &latest, &branch_flag), 0);
      CHILD_CHECK_EQ(latest, e.versions[1]);
      CHILD_CHECK_EQ(flag, branch_flag);
      // Preset to 7 again so that the 0 is known to have been written. A number is not held to the
      // time bound: version 2 was created at 300, after the bound of 250, and the call still
      // succeeds.
      flag = 7;
      CHILD_CHECK_EQ(elem_idstr_time_to_version(h, e.element, "\\main\\2", &then, &got, &flag), 0);
      CHILD_CHECK_EQ(flag, 0);
      // Without a time the same identifier gives the newest version, number 3, so the earlier
      // bound has not stuck to the handle.
      CHILD_CHECK_EQ(elem_idstr_to_version(h, e.element, "\\main\\LATEST", &got), 0);
      CHILD_CHECK_EQ(got, e.versions[3]);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The branch checked out to a view: quietly none, loudly none, two checkouts mastered here,
// and a checkout mastered elsewhere at the same host pathname (a replaced view).
TEST_F(Elem, CheckoutBranchOfAView) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e, twice, other, mixed;
    const tbs_uuid_t view = vobtest::uuid(30), old_view = vobtest::uuid(31);
    db_dbid_t dev = 0, local = 0, remote = 0, mixed_dev = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // Here and there are two replicas. Setting entry 21 to the first, at the end of this block,
      // is what makes it the database's own, and the tests of checkouts "mastered here" rest on
      // it.
      local = f.replica("here", 0, true);
      remote = f.replica("there");
      e = f.element("foo.c", 2);
      dev = f.branch(e.versions[1], "dev");
      const db_dbid_t co = f.version(dev);
      s.vob->modify(co, [&](vobdb::Object &o) { o.master = local; }, true);
      // Two view records with the same host and pathname but different uuids. Record 700 is the
      // view now at that place, 701 the one it replaced; only the uuid tells them apart.
      s.vob->queries.views[700] = {view, "hostB", "/vws/mine.vws"};
      s.vob->queries.views[701] = {old_view, "hostB", "/vws/mine.vws"};
      s.vob->queries.ckouts[co] = 700;
      twice = f.element("twice.c", 1);
      // Both branches of twice.c, main and dev, get a checkout by the same current view, each
      // mastered here, which is the ambiguous case.
      for (db_dbid_t b : {twice.main, f.branch(twice.versions[0], "dev")}) {
        const db_dbid_t v = f.version(b);
        s.vob->modify(v, [&](vobdb::Object &o) { o.master = local; }, true);
        s.vob->queries.ckouts[v] = 700;
      }
      other = f.element("other.c", 1);
      const db_dbid_t v = f.version(other.main);
      s.vob->modify(v, [&](vobdb::Object &o) { o.master = remote; }, true);
      s.vob->queries.ckouts[v] = 701;
      // A checkout mastered here, then one mastered elsewhere in the same view.
      mixed = f.element("mixed.c", 1);
      // In mixed.c the checkout mastered elsewhere is made second. A lookup that fills the
      // caller's record with each row it reads would end up with the wrong one.
      mixed_dev = f.branch(mixed.versions[0], "dev");
      const db_dbid_t here = f.version(mixed_dev);
      s.vob->modify(here, [&](vobdb::Object &o) { o.master = local; }, true);
      s.vob->queries.ckouts[here] = 700;
      const db_dbid_t there = f.version(mixed.main);
      s.vob->modify(there, [&](vobdb::Object &o) { o.master = remote; }, true);
      s.vob->queries.ckouts[there] = 700;
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, local);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    tbs_dbid_t got = 0;
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, e.element, "hostB", "/vws/mine.vws", &view, 0, &got), 0);
    CHILD_CHECK_EQ(got, dev);
    CHILD_CHECK_EQ(out.take(), "");
    const tbs_uuid_t nobody = vobtest::uuid(40);
    // The argument before the result chooses how an absent checkout is told: with 1 the call
    // returns not-found and prints nothing, with 0 the same situation is an error with a message.
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, e.element, "hostB", "/vws/x.vws", &nobody, 1, &got),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(out.take(), "");
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, e.element, "hostB", "/vws/x.vws", &nobody, 0, &got),
                   TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("No branch of element is checked out to view \"hostB:/vws/x.vws\".\n") !=
                std::string::npos);
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, twice.element, "hostB", "/vws/mine.vws", &view, 0, &got),
                   TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("More than one branch of element is checked out to view "
                                "\"hostB:/vws/mine.vws\"\n") != std::string::npos);
    // The caller asks with the uuid of the current view, but the checkout belongs to record 701 at
    // the same pathname. The message must carry the old uuid, as the pathname alone would look
    // right to the user.
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, other.element, "hostB", "/vws/mine.vws", &view, 0, &got),
                   TBS_ST_ERROR);
    const std::string replaced = out.take();
    CHILD_CHECK(replaced.find("A branch of the element was checked out to a view with pathname\n"
                              "\"hostB:/vws/mine.vws\" [uuid " + vobtest::text(old_view) + "],\n") !=
                std::string::npos);
    // Quiet: not even the replaced view is told.
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, other.element, "hostB", "/vws/mine.vws", &view, 1, &got),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(out.take(), "");
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // The checkout in the view: the one mastered here; two such are an internal error.
    vob_ckout_info_t ck{};
    CHILD_CHECK_EQ(elem_get_ckout(h, e.element, &view, &ck), 0);
    CHILD_CHECK_EQ(ck.branch_dbid, dev);
    CHILD_CHECK_EQ(elem_get_ckout(h, twice.element, &view, &ck), TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("Unexpected error.\n") != std::string::npos);
    // A checkout by this very view exists, but it is mastered by the other replica, so it does not
    // count and the answer is not-found.
    CHILD_CHECK_EQ(elem_get_ckout(h, other.element, &old_view, &ck), TBS_ST_NOT_FOUND);
    // The record is the checkout mastered here, not the one read after it.
    ck = vob_ckout_info_t{};
    CHILD_CHECK_EQ(elem_get_ckout(h, mixed.element, &view, &ck), 0);
    CHILD_CHECK_EQ(ck.branch_dbid, mixed_dev);
    CHILD_CHECK_EQ(ck.master_replica_dbid, local);
    CHILD_CHECK_EQ(elem_get_ckout(h, e.element, &nobody, &ck), TBS_ST_NOT_FOUND);
    // The batch cursor over all checkouts asks at most 1024 at a time.
    ob_cursor_t *cursor = nullptr;
    // Room for 2000 is offered, more than one request may ask for. The two checkouts still arrive
    // in the first call; the request's own maximum shows that the size was cut to 1024.
    std::vector<vob_ckout_info_t> all(2000);
    int32_t n = 0;
    CHILD_CHECK_EQ(elem_next_ckouts(h, twice.element, &cursor, 2000, all.data(), &n), 0);
    CHILD_CHECK_EQ(n, 2);
    bool asked = false;
    s.db.each_request<68>([&](const auto &over) { asked = asked || over.maximum == 1024; });
    CHILD_CHECK(asked);
    // The call after the last batch ends the scan: it sets the caller's cursor back to null and
    // the handle counts no open cursor. A caller that stops after the first batch would leave it
    // open.
    CHILD_CHECK_EQ(elem_next_ckouts(h, twice.element, &cursor, 2000, all.data(), &n), 0);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Labels of many elements: chunks of 100 in a read transaction each, advancing by what the
// server handled; a server without the batch request is asked element by element.
TEST_F(Elem, LabelVersionsOfManyElements) {
  const auto r = with_vob([&](Servers &s) {
    std::vector<tbs_dbid_t> elements, expected;
    db_dbid_t label = 0, twice = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      label = f.type(kLabelType, "REL");
      twice = f.type(kLabelType, "TWICE");
      // Elements whose index is a multiple of 3 stay without a label, 84 of the 250, and must come
      // out as 0 in their own place. The results line up with the input by position, so a slip at
      // a chunk border would show.
      for (int i = 0; i < 250; ++i) {
        const auto e = f.element("f" + std::to_string(i), 2);
        elements.push_back(e.element);
        const bool labelled = i % 3 != 0;
        if (labelled) s.vob->types.labels[label].push_back(e.versions[1]);
        expected.push_back(labelled ? e.versions[1] : 0);
      }
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Filled with 99 so that an entry the call never wrote differs from the 0 that means no label.
    // The later rounds refill it, or they would pass on the answers left by the round before.
    std::vector<tbs_dbid_t> got(250, 99);
    CHILD_CHECK_EQ(elem_get_label_vers(h, 250, elements.data(), label, got.data()), 0);
    CHILD_CHECK(got == expected);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    std::vector<int32_t> sent;
    s.db.each_request<353>([&](const auto &over) { sent.push_back(over.number); });
    CHILD_CHECK((sent == std::vector<int32_t>{100, 100, 50}));
    // A server that handles 60 of each chunk: the next chunk starts behind them.
    {
      auto g = s.db.lock();
      // The client sends up to 100 elements but must move on by 60. The chunks start at 0, 60,
      // 120, 180 and 240, and their sizes are the smaller of 100 and what remains: 100, 100, 100,
      // 70 and 10. Moving on by the number sent would leave 40 elements unanswered each time.
      s.db.reads().batch_cap = 60;
    }
    const size_t before = s.calls(353);
    std::fill(got.begin(), got.end(), 99);
    CHILD_CHECK_EQ(elem_get_label_vers(h, 250, elements.data(), label, got.data()), 0);
    CHILD_CHECK(got == expected);
    size_t seen = 0;
    std::vector<db_dbid_t> first_of;
    std::vector<int32_t> sizes;
    s.db.each_request<353>([&](const auto &over) {
      // The record of requests still holds those of the first round, so as many as were counted
      // before this call are skipped.
      if (seen++ < before) return;
      first_of.push_back(over.objects.objects_val[0]);
      sizes.push_back(over.number);
    });
    CHILD_CHECK_EQ(first_of.size(), 5u);
    CHILD_CHECK_EQ(first_of[1], elements[60]);
    CHILD_CHECK_EQ(first_of[4], elements[240]);
    CHILD_CHECK((sizes == std::vector<int32_t>{100, 100, 100, 70, 10}));
    {
      auto g = s.db.lock();
      s.db.reads().batch_cap = 0;
    }
    // Withdrawn: the same answers, one 94 per element, 100 per transaction.
    {
      auto g = s.db.lock();
      s.db.reads().withdrawn.insert(353);
    }
    const size_t lookups = s.calls(94);
    std::fill(got.begin(), got.end(), 99);
    const size_t batches = s.calls(353);
    CHILD_CHECK_EQ(elem_get_label_vers(h, 250, elements.data(), label, got.data()), 0);
    CHILD_CHECK(got == expected);
    CHILD_CHECK_EQ(s.calls(94) - lookups, 250u);
    // One refused batch request is enough: the remaining chunks go straight to single lookups and
    // do not try the batch again.
    CHILD_CHECK_EQ(s.calls(353) - batches, 1u);
    // Two labelled versions in one element's scope: ambiguous, by name.
    {
      auto g = s.db.lock();
      s.db.reads().withdrawn.clear();
      std::vector<db_dbid_t> both;
      // Collects both versions of element 7, numbers 0 and 1, by their version meta-type and
      // owner, and puts the label TWICE on each.
      for (const auto &[id, o] : s.vob->objects())
        if (o.mtype == 8 && o.element == elements[7]) both.push_back(id);
      s.vob->types.labels[twice] = both;
    }
    Capture out;
    // Ten elements are asked and only index 7 is ambiguous, yet the whole call fails; the caller
    // gets no partial success to rely on.
    CHILD_CHECK_EQ(elem_get_label_vers(h, 10, elements.data(), twice, got.data()), TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("More than one version with label of type \"TWICE\".\n") !=
                std::string::npos);
    tbs_dbid_t one = 0;
    CHILD_CHECK_EQ(elem_get_label_ver(h, elements[7], twice, &one), TBS_ST_ERROR);
    CHILD_CHECK_EQ(one, 0u);
    CHILD_CHECK_EQ(elem_get_label_ver(h, elements[1], label, &one), 0);
    CHILD_CHECK_EQ(one, expected[1]);
    // The single lookup reports a missing label as not-found, where the lookup of many succeeds
    // and leaves a 0 in the element's place.
    CHILD_CHECK_EQ(elem_get_label_ver(h, elements[0], label, &one), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Events, newest first: below feature level 7 from the legacy records (whole seconds, no
// sub-second part), from 7 on as recorded.
TEST_F(Elem, EventsOfAnElement) {
  for (const int level : {6, 7}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 1);
        // Events 501 to 503 are stored oldest first, one second apart and each with 999
        // microseconds, so both the reversed order and the dropped sub-second part can be seen.
        for (int i = 1; i <= 3; ++i) {
          vob_event_long_info_t ev{};
          ev.event_dbid = tbs_dbid_t(500 + i);
          ev.kind = i;
          ev.time = {1000 + i, 999};
          ev.obj_dbid = e.element;
          s.db.reads().object_events[e.element].push_back(ev);
        }
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      ob_cursor_t *cursor = nullptr;
      std::vector<vob_event_long_info_t> got;
      // Room for two events against three stored forces a second batch, so the scan has to carry
      // on correctly through its cursor.
      vob_event_long_info_t batch[2];
      int32_t n = 0;
      do {
        CHILD_CHECK_EQ(elem_next_long_events(h, e.element, &cursor, 2, batch, &n), 0);
        // When the cursor comes back null the scan is over and the batch and n still hold what the
        // previous call left. Appending then would list the last event twice.
        if (cursor != nullptr) got.insert(got.end(), batch, batch + n);
      } while (cursor != nullptr);
      CHILD_CHECK_EQ(got.size(), 3u);
      for (size_t i = 0; i < got.size(); ++i) {
        // The newest comes first: position 0 must be event 503 at 1003 seconds, position 2 event
        // 501 at 1001.
        const int k = 3 - int(i);
        CHILD_CHECK_EQ(got[i].event_dbid, tbs_dbid_t(500 + k));
        CHILD_CHECK_EQ(int64_t(got[i].time.tv_sec), int64_t(1000 + k));
        CHILD_CHECK_EQ(got[i].time.tv_usec, level < 7 ? 0 : 999);
      }
      // Each level uses its own request, 216 below 7 and 465 from 7 on, and the other one is never
      // sent, not even as a trial.
      CHILD_CHECK(s.calls(level < 7 ? 216 : 465) > 0);
      CHILD_CHECK_EQ(s.calls(level < 7 ? 465 : 216), 0u);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The events the database's writes recorded (on the element, and on its versions) are the
// element's history too, newest first, each naming its object and operation.
TEST_F(Elem, EventsTheWritesRecordedAreListed) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e;
    db_dbid_t made[2] = {};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("foo.c", 2);
      // The first event is on the element itself, the second and later one on its version 1. Their
      // operations, 30 and 31, show that each event keeps its own data when the two are merged
      // into one history.
      const db_dbid_t on[2] = {e.element, e.versions.at(1)};
      for (int i = 0; i < 2; ++i) {
        vobdb::Event ev;
        ev.object = on[i];
        ev.kind = 1;
        ev.op = 30 + i;
        ev.time = {2000 + i, 0};
        s.vob->add_event(ev, &made[i], true);
      }
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *cursor = nullptr;
    std::vector<vob_event_long_info_t> got;
    vob_event_long_info_t batch[4];
    int calls = 0;
    do {
      int32_t n = 0;  // the call that ends a finished scan leaves it
      CHILD_CHECK_EQ(elem_next_long_events(h, e.element, &cursor, 4, batch, &n), 0);
      got.insert(got.end(), batch, batch + n);
    } while (cursor != nullptr && ++calls < 10);
    CHILD_CHECK_EQ(got.size(), 2u);
    if (got.size() != 2) return 1;
    CHILD_CHECK_EQ(got[0].event_dbid, made[1]);
    CHILD_CHECK_EQ(got[0].obj_dbid, e.versions.at(1));
    CHILD_CHECK_EQ(got[0].op, 31);
    CHILD_CHECK_EQ(got[1].event_dbid, made[0]);
    CHILD_CHECK_EQ(got[1].obj_dbid, e.element);
    CHILD_CHECK_EQ(got[1].op, 30);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Versions with task links: none below feature level 7 after one empty call; null arguments
// are refused with 1072 before anything else.
TEST_F(Elem, VersionsWithTasks) {
  for (const int level : {6, 7}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 3);
        // Versions 0 and 2 get a task and version 1 none, so a result that listed all versions
        // would be noticed.
        s.db.reads().tasks[e.versions[0]].push_back({1, "T1", 1});
        s.db.reads().tasks[e.versions[2]].push_back({2, "T2", 1});
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      ob_cursor_t *cursor = nullptr;
      tbs_dbid_t batch[8];
      int32_t n = 7;
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, e.element, &cursor, 8, batch, &n), 0);
      // Below level 7 the client answers by itself: n is overwritten with 0, the cursor stays null
      // and request 464 is not sent, although links are stored in the database.
      if (level < 7) {
        CHILD_CHECK_EQ(n, 0);
        CHILD_CHECK(cursor == nullptr);
        CHILD_CHECK_EQ(s.calls(464), 0u);
      } else {
        CHILD_CHECK_EQ(n, 2);
        CHILD_CHECK_EQ(batch[0], e.versions[0]);
        CHILD_CHECK_EQ(batch[1], e.versions[2]);
        CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, e.element, &cursor, 8, batch, &n), 0);
        CHILD_CHECK(cursor == nullptr);
      }
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(nullptr, e.element, &cursor, 8, batch, &n), TBS_ST_EINVAL);
      // An element id of 0 counts as a missing argument, just like a null handle or a null result
      // array.
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, 0, &cursor, 8, batch, &n), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, e.element, &cursor, 8, nullptr, &n), TBS_ST_EINVAL);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The elements' own facts: version meta-type, text files, branch creation, the component
// root directory element, and the frame's meta-type check (only while traced at level 1,
// except for the main branch).
TEST_F(Elem, FactsOfElements) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e, lf;
    db_dbid_t dir = 0, tree = 0, dev = 0, once = 0, once_branch = 0, crde = 0, bad = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("foo.c", 2);
      const db_dbid_t text = f.type(13, "text_file");
      // The type c_source is derived from text_file, and foo.c has only the derived one. The
      // text-file test must therefore follow the supertype up to the type set as entry 8 and not
      // compare the element's own type alone.
      vobdb::Object sub;
      sub.mtype = 13;
      sub.name = "c_source";
      sub.supertype = text;
      const db_dbid_t c_source = f.object(sub);
      s.vob->modify(e.element, [&](vobdb::Object &o) { o.type = c_source; }, true);
      vobdb::Object d;
      d.mtype = 2;
      d.type = f.type(13, "directory");
      dir = f.object(d);
      vobdb::Object t;
      t.mtype = 4;
      tree = f.object(t);
      lf = f.element("lost+found", 1);
      // The branch dev sprouts from main 1 and once from main 0. The creation checks below ask
      // from the other version each time, so that a check of the given version alone would miss
      // the conflict.
      dev = f.branch(e.versions[1], "dev");
      once = f.type(kBranchType, "once");
      // An occurrence of 1 allows a branch type a single branch in the whole element, wherever in
      // the tree it would sprout.
      s.vob->modify(once, [&](vobdb::Object &o) { o.occurs = 1; }, true);
      once_branch = f.branch(e.versions[0], "once");
      vobdb::Object c;
      c.mtype = 2;
      crde = f.object(c);
      // The component root is stored twice. In foo.c the two values agree; the object made next
      // has a second value one higher, and for it the lookup succeeds with 0 instead of returning
      // either of them.
      s.vob->modify(e.element, [&](vobdb::Object &o) { o.crde = crde; o.crde_confirm = crde; }, true);
      vobdb::Object b;
      b.mtype = 5;
      b.crde = crde;
      b.crde_confirm = crde + 1;
      bad = f.object(b);
      s.vob->start_trans(2, 1);
      s.vob->set_wk(8, text);
      s.vob->set_wk(17, lf.element);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    vob_mtype_t m = 9;
    CHILD_CHECK_EQ(elem_get_ver_mtype(h, e.element, &m), 0);
    CHILD_CHECK_EQ(m, 8);
    CHILD_CHECK_EQ(elem_get_ver_mtype(h, dir, &m), 0);
    CHILD_CHECK_EQ(m, 3);
    // A tree element is refused with a message, and the result is cleared to 0 so that the 3 from
    // the call before does not stay behind.
    CHILD_CHECK_EQ(elem_get_ver_mtype(h, tree, &m), TBS_ST_ERROR);
    CHILD_CHECK_EQ(m, 0);
    CHILD_CHECK(out.take().find("Not yet implemented.\n") != std::string::npos);
    int is_text = 7;
    CHILD_CHECK_EQ(elem_is_text_file(h, e.element, &is_text), 0);
    CHILD_CHECK_EQ(is_text, 1);
    CHILD_CHECK_EQ(elem_is_text_file(h, dir, &is_text), 0);
    CHILD_CHECK_EQ(is_text, 0);
    // Branch creation.
    tbs_dbid_t in_way = 99;
    CHILD_CHECK_EQ(elem_ok_to_create_branch(h, lf.element, lf.versions[0], once, 0, 0, 0, &in_way),
                   TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("Can't create branch on lost+found directory element.\n") !=
                std::string::npos);
    CHILD_CHECK_EQ(elem_ok_to_create_branch(h, e.element, e.versions[1], once, 0, 0, 0, &in_way),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(in_way, once_branch);
    CHILD_CHECK(out.take().find("Element already has a branch of type \"once\" (\"\\main\\once\").\n") !=
                std::string::npos);
    // Cleared so that the quiet form is known to fill it too: the caller gets not-found and no
    // message, but still learns which branch is in the way.
    in_way = 0;
    CHILD_CHECK_EQ(elem_ok_to_create_branch(h, e.element, e.versions[1], once, 0, 1, 0, &in_way),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(in_way, once_branch);
    CHILD_CHECK_EQ(out.take(), "");
    const db_dbid_t dev_type = s.vob->find(dev)->type;
    // The branch dev hangs on main 1 and is asked for at main 0. It is refused all the same,
    // because sub-branch names must be unique per parent branch and not per version.
    CHILD_CHECK_EQ(elem_ok_to_create_branch(h, e.element, e.versions[0], dev_type, 0, 0, 0, &in_way),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(in_way, dev);
    CHILD_CHECK(out.take().find("Branch \"\\main\" already has sub-branch \"dev\".\n") !=
                std::string::npos);
    CHILD_CHECK_EQ(elem_ok_to_create_branch(h, dir, 0, dev_type, 0, 0, 0, &in_way), 0);
    CHILD_CHECK_EQ(in_way, 0u);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // Component root directory elements.
    tbs_dbid_t got = 99;
    CHILD_CHECK_EQ(elem_get_crde(h, e.element, &got), 0);
    CHILD_CHECK_EQ(got, crde);
    CHILD_CHECK_EQ(elem_get_crde(h, bad, &got), 0);
    CHILD_CHECK_EQ(got, 0u);
    // The frame's check: a branch for an element is the database's business unless traced;
    // the main branch is checked always.
    for (const int level : {0, 1}) {
      trace("vob/elem", level);
      tbs_dbid_t branch = 99;
      const size_t asked = s.calls(53);
      CHILD_CHECK_EQ(elem_get_main_branch(h, e.main, &branch), TBS_ST_ERROR);
      CHILD_CHECK_EQ(branch, 0u);
      // The main branch lookup is refused before request 53 is sent, at both trace levels. The
      // counter of request 339 below shows the difference: untraced, the wrong object goes to the
      // server and fails there; at level 1 it is stopped beforehand with a message.
      CHILD_CHECK_EQ(s.calls(53), asked);
      CHILD_CHECK(out.take().find("Operation \"elem_get_main_branch\" not supported for object of "
                                  "type \"branch\".\n") != std::string::npos);
      const size_t crdes = s.calls(339);
      const tbs_status_t st = elem_get_crde(h, e.main, &got);
      CHILD_CHECK_EQ(s.calls(339) - crdes, level == 0 ? 1u : 0u);
      CHILD_CHECK(st != 0);
      const std::string text = out.take();
      CHILD_CHECK_EQ(text.find("\"elem_get_crde\" not supported") != std::string::npos, level == 1);
    }
    trace("vob/elem", 0);
    // Unreplicated: the mod-master check reads no labels.
    int blocked = 7;
    CHILD_CHECK_EQ(elem_check_modmaster(h, e.element, &blocked), 0);
    CHILD_CHECK_EQ(blocked, 0);
    CHILD_CHECK_EQ(s.calls(198), 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Replicated with mastership checks of metadata: the first label of a type another replica
// masters blocks, and the labels' cursor is closed at once.  The element query and a braced
// identifier find the labelled version.
TEST_F(Elem, ModMasterLabelsAndQueries) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8, 0x40 | 0x2000000);
    vobdb::Fixture::Element e, quiet;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t here = f.replica("here", 0, true);
      const db_dbid_t there = f.replica("there");
      e = f.element("foo.c", 2);
      quiet = f.element("bar.c", 1);
      // Makes a label type with a chosen master and flags. All three types below carry the bit
      // 0x2000000 that is also among the flags given to the database at the start, so they differ
      // only in name and master.
      auto label = [&](const char *name, db_dbid_t master, uint32_t flags) {
        vobdb::Object o;
        o.mtype = kLabelType;
        o.name = name;
        o.master = master;
        o.flags = flags;
        return f.object(o);
      };
      const db_dbid_t mine = label("MINE", here, 0x2000000);
      const db_dbid_t first = label("FIRST", there, 0x2000000);
      const db_dbid_t second = label("SECOND", there, 0x2000000);
      // Both FIRST and SECOND are mastered elsewhere and both are on versions of foo.c, so either
      // would block. The element bar.c carries only MINE, which is mastered here and must not
      // block.
      s.vob->types.labels[mine] = {e.versions[0], quiet.versions[0]};
      s.vob->types.labels[first] = {e.versions[1]};
      s.vob->types.labels[second] = {e.versions[0]};
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, here);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    int blocked = 7;
    CHILD_CHECK_EQ(elem_check_modmaster(h, e.element, &blocked), 0);
    CHILD_CHECK_EQ(blocked, 1);
    const std::string warned = out.take();
    CHILD_CHECK(warned.find("FIRST") != std::string::npos);
    // A warning that named SECOND too would mean that the scan went on after the answer was known.
    CHILD_CHECK_EQ(warned.find("SECOND"), std::string::npos);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(elem_check_modmaster(h, quiet.element, &blocked), 0);
    CHILD_CHECK_EQ(blocked, 0);
    tbs_dbid_t *results = nullptr;
    int32_t count = 7;
    // The results are allocated for the caller from the area passed in, which is why they are
    // given back with stg_free once they have been checked.
    CHILD_CHECK_EQ(elem_eval_query(h, e.element, 0, "lbtype(FIRST)", 3, -1, STG_AREA_HEAP,
                                   &results, &count),
                   0);
    CHILD_CHECK(count == 1 && results != nullptr && results[0] == e.versions[1]);
    stg_free(results);
    tbs_dbid_t version = 77;
    // A braced query needs no branch in front of it; the version is then searched for in the whole
    // element.
    CHILD_CHECK_EQ(elem_idstr_to_version(h, e.element, "{lbtype(FIRST)}", &version), 0);
    CHILD_CHECK_EQ(version, e.versions[1]);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Versions of 2^31 bytes or more anywhere in the version tree; 2^31 - 1 is not large.
TEST_F(Elem, LargeVersions) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e;
    db_dbid_t on_dev = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("big.c", 3);
      on_dev = f.version(f.branch(e.versions[1], "dev"));
      // The size 0x7fffffff is 2^31 - 1, the largest that still fits a signed 32-bit number and
      // thus just below the limit.
      s.vob->modify(e.versions[2], [](vobdb::Object &o) { o.fstat.size = 0x7fffffffLL; }, true);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int large = 7;
    CHILD_CHECK_EQ(elem_has_large_versions(h, e.element, &large), 0);
    CHILD_CHECK_EQ(large, 0);
    {
      auto g = s.db.lock();
      // One byte more, 0x80000000, set on a version of the sub-branch dev, so a search of the main
      // branch alone would miss it. The change is made after the first answer, and the same handle
      // must see it on its next call.
      s.vob->modify(on_dev, [](vobdb::Object &o) { o.fstat.size = 0x80000000LL; }, true);
    }
    CHILD_CHECK_EQ(elem_has_large_versions(h, e.element, &large), 0);
    CHILD_CHECK_EQ(large, 1);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace elem_test
}  // namespace
