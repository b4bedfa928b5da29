// The pool checker's database information against hostA's database stand-in: pool and
// container-object records made once, container records, the tables of the unreferenced pass,
// the statistics vector, the two reports and the switch of the caches.
#include "vob/check/ck_pool_db.h"

#include "vob/check/ck_utl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "child_check.h"
#include "ck_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool_ctr.h"

namespace {
namespace ck_pool_db_test {

using cktest::Capture;
using cktest::Servers;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test builds its VOB and sessions inside the function given to with_vob, which runs in a
// child process; the test then judges the child's exit status and, in two of them, the event log.
class CkPoolDb : public cktest::CheckTest {
 protected:
  // A session record on `h` processing `pools`.
  struct Session {
    // Value-initialised, so counts start at 0 and table pointers at null. The destructor relies on
    // that, since it passes all three tables to hash_delete_ht whether or not the test built them.
    ck_pool_session_t s{};
    // Owns the list that s.pools points into, so it must not be resized once the constructor has
    // run.
    std::vector<tbs_dbid_t> pools;
    Session(vobh_t h, std::vector<tbs_dbid_t> list) : pools(std::move(list)) {
      s.area = stg_create_area(4096);
      s.vobh = h;
      s.poolkind = 1;
      s.pool_count = int32_t(pools.size());
      s.pools = pools.data();
    }
    ~Session() {
      hash_delete_ht(&s.dbid_ht);
      hash_delete_ht(&s.ref_cont_pname_ht);
      hash_delete_ht(&s.broken_cobj_stg_dir_ht);
      stg_delete_area(&s.area);
    }
  };
};

// Covers the three kinds of record in the order they depend on each other: pools, then objects
// filed under a pool, then containers filed under an object.
TEST_F(CkPoolDb, RecordsAreMadeOnce) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p1 = pool(s, "p1", 1), p2 = pool(s, "p2", 1);
    db_dbid_t elem = 0;
    {
      auto g = s.db.lock();
      elem = vobdb::Fixture(*s.vob).element("e", 1).element;
      s.vob->containers[41] = "1\\e-41";
    }
    // Only p1 is in the session's list. p2 is left out so that a record can also be made for a
    // pool that is not selected.
    Session ses(h, {p1});
    ck_pool_pool_t *a = nullptr, *b = nullptr, *again = nullptr;
    // p2 goes in before p1 so that pool_recs shows the order of the calls, with b at 0 and a at 1,
    // and not the order in which the pools were created.
    CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, p2, &b), 0);
    CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, p1, &a), 0);
    CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, p1, &again), 0);
    CHILD_CHECK(a == again);
    // The output pointer may be null when the caller needs only the record. This is the fourth
    // call, yet the count below stays at 2.
    CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, p1, nullptr), 0);
    CHILD_CHECK_EQ(ses.s.pool_rec_count, 2);
    CHILD_CHECK(ses.s.pool_recs[0] == b && ses.s.pool_recs[1] == a);
    // The selected flag comes from the session's list, not from the call: p1 is listed and p2 is
    // not, though both were added in the same way.
    CHILD_CHECK_EQ(a->selected, 1);
    CHILD_CHECK_EQ(b->selected, 0);
    CHILD_CHECK_EQ(std::string(a->pname), "s\\p1");
    // An object met in two pools keeps the first; it is counted once.
    ck_pool_cobj_t *o = nullptr, *o2 = nullptr;
    // The counters move only when a record is made. The second call, with b, returns the existing
    // record, so a and the totals stay at 1 and b at 0.
    CHILD_CHECK_EQ(ck_pool_add_db_cobj_info(&ses.s, elem, a, &o), 0);
    CHILD_CHECK_EQ(ck_pool_add_db_cobj_info(&ses.s, elem, b, &o2), 0);
    CHILD_CHECK(o == o2);
    CHILD_CHECK(o->pool == a);
    CHILD_CHECK_EQ(o->dbid, elem);
    CHILD_CHECK_EQ(ses.s.cobj_count, 1);
    CHILD_CHECK_EQ(a->stats.ref.objs_checked, 1);
    CHILD_CHECK_EQ(b->stats.ref.objs_checked, 0);
    CHILD_CHECK_EQ(ses.s.totals.ref.objs_checked, 1);
    // A dbid met with a record of the other kind: refused, the process goes on.
    CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, elem, &again), TBS_ST_ERROR);
    // This pointer held p1's record before the refused call, so null here shows that a refusal
    // clears the output.
    CHILD_CHECK(again == nullptr);
    CHILD_CHECK_EQ(ck_pool_add_db_cobj_info(&ses.s, p1, a, &o2), TBS_ST_ERROR);
    // Containers, inside the caller's transaction.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // Both start at -1, so the zeros expected after the first call must have been written by it.
    int32_t index = -1, db = -1;
    CHILD_CHECK_EQ(ck_pool_add_db_cont_info(dbh, &ses.s, 41, o, &index, &db), 0);
    CHILD_CHECK_EQ(index, 0);
    CHILD_CHECK_EQ(db, 0);
    CHILD_CHECK_EQ(std::string(ses.s.conts[0]->pname), "1\\e-41");
    CHILD_CHECK(ses.s.conts[0]->cobj == o);
    CHILD_CHECK_EQ(ck_pool_add_db_cont_info(dbh, &ses.s, 99, o, &index, &db), TBS_ST_ERROR);
    CHILD_CHECK_EQ(db, 8);
    CHILD_CHECK_EQ(ses.s.cont_count, 1);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  // The refused calls report to the event log instead of ending the process: the child still exits
  // with 0 and the message is found here.
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

// Builds two tables from records already in the session: the directories of broken objects, then
// the pathnames of referenced containers. The second is built twice, with a duplicate added in
// between.
TEST_F(CkPoolDb, TablesOfTheUnreferencedPass) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p1 = pool(s, "p1", 1);
    // One object as the checking and fixing passes would leave it, and whether its directory is
    // expected in the table of broken ones.
    struct Obj {
      uint32_t state;
      int fixed;
      uint32_t after;
      bool broken;
    };
    // State decides while fixed is 0: 1, 0x10 and 0x20 count as broken, 2 and 0x40 do not. Once
    // fixed is set, the state after the fix decides instead, so {1, 1, 0} is no longer broken
    // while {0, 1, 0x20} is, in spite of its first state of 0.
    const Obj objs[] = {{1, 0, 0, true},    {0x10, 0, 0, true},  {0x20, 0, 0, true},
                        {2, 0, 0, false},   {0x40, 0, 0, false}, {1, 1, 0, false},
                        {0, 1, 0x20, true}, {0, 0, 0, false}};
    std::vector<db_dbid_t> elems;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      for (size_t i = 0; i < std::size(objs); ++i)
        elems.push_back(f.element("e" + std::to_string(i), 1).element);
      // Containers 41 and 44 share a pathname on purpose. 44 gets its record only near the end, so
      // the first build of the pathname table meets no duplicate.
      s.vob->containers[41] = "1\\a";
      s.vob->containers[42] = CK_BOGUS_CONTAINER_PNAME;
      s.vob->containers[43] = "1\\b";
      s.vob->containers[44] = "1\\a";
    }
    Session ses(h, {p1});
    ck_pool_pool_t *pr = nullptr;
    CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, p1, &pr), 0);
    // Sets on both sides make the comparison independent of the table's order, and let objects
    // that share a directory count once.
    std::set<std::string> expected_dirs;
    for (size_t i = 0; i < std::size(objs); ++i) {
      ck_pool_cobj_t *o = nullptr;
      CHILD_CHECK_EQ(ck_pool_add_db_cobj_info(&ses.s, elems[i], pr, &o), 0);
      // The results are written straight into the record, because no checking pass runs in this
      // test.
      o->state = objs[i].state;
      o->fixed = objs[i].fixed;
      o->state_after = objs[i].after;
      if (!objs[i].broken) continue;
      char dir[1024];
      CHILD_CHECK_EQ(pool_get_related_source_container_dir(h, p1, &o->oid, sizeof dir, dir), 0);
      expected_dirs.insert(dir);
    }
    CHILD_CHECK_EQ(ck_pool_create_broken_cobj_stg_dir_ht(&ses.s), 0);
    std::set<std::string> got;
    // A null cursor starts the walk over the table; hash_str_next returns 0 when there are no more
    // entries.
    hash_cursor_t *cursor = nullptr;
    const char *key = nullptr;
    void *data = nullptr;
    while (hash_str_next(ses.s.broken_cobj_stg_dir_ht, &cursor, &key, &data) != 0) got.insert(key);
    CHILD_CHECK(got == expected_dirs);
    // Referenced pathnames: the placeholder stays out; a pathname met twice is refused.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    int32_t index = 0, db = 0;
    for (uint32_t c : {41u, 42u, 43u})
      CHILD_CHECK_EQ(ck_pool_add_db_cont_info(dbh, &ses.s, c, ses.s.cobjs[0], &index, &db), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(ck_pool_create_ref_cont_pname_ht(&ses.s), 0);
    CHILD_CHECK(hash_str_lookup(ses.s.ref_cont_pname_ht, CK_BOGUS_CONTAINER_PNAME, &key, &data) ==
                0);
    CHILD_CHECK(hash_str_lookup(ses.s.ref_cont_pname_ht, "1\\b", &key, &data) != 0);
    // The table's data is the address of a record pointer, hence the extra dereference. Containers
    // 41, 42 and 43 were added in that order, so 43 is conts[2]; the placeholder has a record even
    // though it is not in the table.
    CHILD_CHECK(*static_cast<ck_pool_cont_t **>(data) == ses.s.conts[2]);
    // Dropped so that the table can be built afresh with container 44 included.
    hash_delete_ht(&ses.s.ref_cont_pname_ht);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // Adding the duplicate pathname succeeds, even for a different object. Only building the table
    // finds the clash with container 41 and returns the error.
    CHILD_CHECK_EQ(ck_pool_add_db_cont_info(dbh, &ses.s, 44, ses.s.cobjs[1], &index, &db), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(ck_pool_create_ref_cont_pname_ht(&ses.s), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

TEST_F(CkPoolDb, StatisticsVectorHoldsTheSelectedPools) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    std::vector<db_dbid_t> all;
    for (int i = 0; i < 5; ++i) all.push_back(pool(s, "p" + std::to_string(i), 1));
    // The list is deliberately out of order and names three of the five pools, so both the
    // filtering and the ordering show in the result.
    Session ses(h, {all[3], all[0], all[4]});
    for (db_dbid_t p : all) CHILD_CHECK_EQ(ck_pool_add_db_pool_info(&ses.s, p, nullptr), 0);
    ck_pool_stats_desc_t vec[20];
    int32_t count = -1;
    ck_pool_init_pool_stats_desc_vec(&ses.s, 20, &count, vec);
    CHILD_CHECK_EQ(count, 3);
    // In pool order, not in the order of the session's list.
    CHILD_CHECK_EQ(vec[0].pool, all[0]);
    CHILD_CHECK_EQ(vec[1].pool, all[3]);
    CHILD_CHECK_EQ(vec[2].pool, all[4]);
    CHILD_CHECK_EQ(std::string(vec[1].pname), "s\\p3");
    // The entry points at the statistics inside the pool's record and is not a copy, so the record
    // must outlive the vector.
    CHILD_CHECK(vec[1].stats == &ses.s.pool_recs[3]->stats);
    // With room for 2 entries and 3 selected pools, the count stops at the capacity.
    ck_pool_init_pool_stats_desc_vec(&ses.s, 2, &count, vec);
    CHILD_CHECK_EQ(count, 2);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkPoolDb, CacheSwitchTracesAtLevelOne) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    Session ses(h, {});
    {
      // This capture ends with the block, before the next one is made, because each capture saves
      // the current output procedures and restores them when it is destroyed.
      Capture cap;
      CHILD_CHECK_EQ(ck_pool_cache_action(&ses.s, VOB_CACHE_ENABLE), 0);
      CHILD_CHECK(cap.of(IMSG_KIND_TRACE).empty());
    }
    // Tracing needs both the subsystem and a verbosity of at least 1; the same call printed no
    // trace before these were set.
    imsg_set_trace_subsys("vob/ck_pool");
    imsg_set_trace_verbosity(1);
    Capture cap;
    CHILD_CHECK_EQ(ck_pool_cache_action(&ses.s, VOB_CACHE_ENABLE), 0);
    const std::string enabled = cap.of(IMSG_KIND_TRACE);
    CHILD_CHECK(enabled.find("Poolkind cache is ENABLED.\n") != std::string::npos);
    CHILD_CHECK(enabled.find("Name cache is ENABLED.\n") != std::string::npos);
    CHILD_CHECK(enabled.find("Poolkind cache is ENABLED.\n") < enabled.find("Name cache is"));
    // Cleared so that the later check for the absence of "ENABLED" looks only at what disabling
    // prints.
    cap.texts.clear();
    CHILD_CHECK_EQ(ck_pool_cache_action(&ses.s, VOB_CACHE_DISABLE), 0);
    const std::string stats = cap.all();
    CHILD_CHECK(stats.find("Poolkind cache stats:\n") != std::string::npos);
    CHILD_CHECK(stats.find("Name cache stats:\n") > stats.find("Poolkind cache stats:\n"));
    CHILD_CHECK(stats.find("ENABLED") == std::string::npos);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// The reports need only filled-in counters, so this test runs in the test process itself, without
// a session or a child.
class CkPoolReports : public cktest::CheckTest {};

// Nonzero counters are mostly distinct so that a swapped field shows. The ndata figures are sums:
// 2 missing and 1 corrupt containers give 3, and 1 and 1 objects give 2.
TEST_F(CkPoolReports, SectionsByMode) {
  ck_pool_ref_stats_t ref{};
  ref.conts_checked = 12;
  ref.conts_missing = 2;
  ref.conts_corrupt = 1;
  ref.conts_misprotected = 4;
  ref.objs_checked = 7;
  ref.objs_missing = 1;
  ref.objs_corrupt = 1;
  ref.objs_misprotected = 3;
  ref.init_objs_problem = 5;
  ref.final_objs_problem = 1;
  ref.fixed_objs_data_loss = 1;
  ref.data_items_lost = 9;
  ck_pool_unref_stats_t unref{};
  unref.conts_checked = 30;
  // Larger than 32 bits can hold, so a narrowed counter or print format would show in the output.
  unref.kbytes_checked = 5000000000LL;
  unref.unref = 4;
  unref.kbytes_unref = 6;
  unref.empty_unref = 1;
  unref.moved = 3;
  unref.kbytes_moved = 2;
  const std::string title = "Pool: " IMSG_STYLE_BOLD_ON "s\\p1" IMSG_STYLE_BOLD_OFF "\n";
  struct Case {
    const char *title;
    int mode;
    bool title_line, check, fix;
  };
  // Mode 0 prints both sections, 1 only the check section and 2 only the fix section. The title
  // line is left out for an empty title as well as for a null one.
  const Case cases[] = {{"s\\p1", 0, true, true, true},
                        {"s\\p1", 1, true, true, false},
                        {"", 2, false, false, true},
                        {nullptr, 0, false, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    std::string out;
    {
      Capture cap;
      // Prefixes would break up the multi-line texts compared below. The call returns the former
      // setting, which is put back after the reports.
      const int was = imsg_suppress_prefix(1);
      ck_pool_report_ref_pass_stats(c.title, c.mode, &ref);
      ck_pool_report_unref_pass_stats(c.title, c.mode, &unref);
      (void)imsg_suppress_prefix(was);
      out = cap.all();
      for (const auto &t : cap.texts) EXPECT_EQ(t.first, IMSG_KIND_OK);
    }
    EXPECT_EQ(out.find(title) != std::string::npos, c.title_line);
    const std::vector<std::string> check = {
        "Referenced container check processing:\n    12 containers checked\n"
        "             3 ndata          4 misprotected\n    7 objects checked\n"
        "             2 ndata          3 misprotected\n",
        "Unreferenced container check processing:\n"
        "    30 containers checked     (5000000000 kbytes)\n",
        "    4 unreferenced containers (6 kbytes, 1 empty)\n"};
    const std::vector<std::string> fix = {
        "Referenced container fix processing:\n    5 Initial objects with problem containers.\n",
        "    1 Final objects with problem containers.\n",
        IMSG_STYLE_BOLD_ON
        "    1 Fixed objects suffered data loss (9 lost data items).\n" IMSG_STYLE_BOLD_OFF,
        "Unreferenced container fix processing:\n" IMSG_STYLE_BOLD_ON
        "    3 containers moved to lost and found (2 kbytes)\n" IMSG_STYLE_BOLD_OFF};
    // Presence must equal the flag, so a section that the mode excludes is also checked to be
    // absent.
    for (const std::string &t : check) EXPECT_EQ(out.find(t) != std::string::npos, c.check) << t;
    for (const std::string &t : fix) EXPECT_EQ(out.find(t) != std::string::npos, c.fix) << t;
    // Lines for counters that are 0 stay out.
    EXPECT_THAT(out, Not(HasSubstr("unexpected pathnames")));
    EXPECT_THAT(out, Not(HasSubstr("scheduled for deletion")));
  }
  // Bytes are rounded to the nearest kbyte with halves going up: 1536 is 1.5 and gives 2, 512 is
  // 0.5 and gives 1, 511 falls just short and gives 0.
  EXPECT_EQ(ck_pool_kbytes(1536), 2);
  EXPECT_EQ(ck_pool_kbytes(511), 0);
  EXPECT_EQ(ck_pool_kbytes(512), 1);
}

}  // namespace ck_pool_db_test
}  // namespace
