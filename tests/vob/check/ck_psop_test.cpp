// The pool-kind operations against hostA's database stand-in: the two tables, the container
// walks of both kinds (shared containers, skipped versions and derived objects, the exhausted
// cursor, a cursor of the other kind, a database failure mid-batch), and the pool-root check
// and its setup mode on a real storage directory.
#include "vob/check/ck_psop.h"

#include "vob/check/ck_pool_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "brokd/rgy.h"
#include "child_check.h"
#include "ck_fixture.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_stg.h"

namespace {
namespace ck_psop_test {

using cktest::Capture;
using cktest::Servers;
using ::testing::HasSubstr;
using ::testing::Not;
using Triple = std::tuple<uint32_t, uint32_t, uint32_t>;

// Adds no state to the check fixture, only the loop the walk tests share. It goes through the
// operations table, so one helper drives the source and the derived kind alike.
class CkPsop : public cktest::CheckTest {
 protected:
  // Walks every container of the kind in batches of `batch`; the counts of every call.
  static tbs_status_t walk(ck_psop_t &psop, vobh_t h, int32_t batch, std::set<Triple> *got,
                           std::vector<int32_t> *counts, size_t *dups) {
    // A null cursor asks for a new walk. The operation makes the cursor on the first call and sets
    // it back to null when the walk is over, so a completed walk leaves nothing to close here.
    ck_db_cont_cursor_t *cursor = nullptr;
    // One element more than the batch size handed down: a batch of 10 gets room for 11 triples.
    std::vector<ck_cont_triple_t> triples(size_t(batch) + 1);
    int calls = 0;
    do {
      // Reset before each call, so a call that keeps its cursor but does not write the count
      // pushes -1 and fails the comparison of counts.
      int32_t count = -1;
      const tbs_status_t st =
          psop.ops->next_db_conts(&psop, h, &cursor, batch, triples.data(), &count);
      if (st != 0) return st;
      // Triples delivered together with a null cursor would be dropped here, so an operation that
      // closes too early shows up as a set that differs from the expected one.
      if (cursor == nullptr) break;  // the count of the closing call is not read
      counts->push_back(count);
      // The insertion fails for a triple already seen, in this batch or an earlier one. Those are
      // counted separately, because the set alone would hide a repeat.
      for (int32_t i = 0; i < count; ++i)
        if (!got->insert({triples[size_t(i)].container, triples[size_t(i)].cobj,
                          triples[size_t(i)].pool})
                 .second)
          ++*dups;
    } while (++calls < 100);
    // The limit of 100 calls stops a cursor that never becomes null, and the status is 0 then as
    // well. Callers therefore have to compare the triples and counts, not just the status.
    return 0;
  }
};

TEST(CkPsopTables, TheKindsAnswerTheirOperations) {
  // The 5 is there to be overwritten: the checks for state 0 below could not tell a create
  // function that sets the field from one that leaves it alone if it started at 0.
  ck_psop_t spool{nullptr, 5}, dpool{nullptr, 5};
  EXPECT_EQ(ck_spool_create_psop_obj(&spool), 0);
  EXPECT_EQ(ck_dpool_create_psop_obj(&dpool), 0);
  EXPECT_EQ(spool.state, 0);
  EXPECT_EQ(dpool.state, 0);
  // This answer is where the two kinds differ, 1 for source and 0 for derived pools; the laf mode
  // after it is 2 for both.
  EXPECT_EQ(spool.ops->wants_broken_dirs(&spool), 1);
  EXPECT_EQ(dpool.ops->wants_broken_dirs(&dpool), 0);
  EXPECT_EQ(spool.ops->laf_mode(&spool), 2);
  EXPECT_EQ(dpool.ops->laf_mode(&dpool), 2);
  EXPECT_EQ(spool.ops->psop_destroy(&spool), 0);
  EXPECT_EQ(dpool.ops->psop_destroy(&dpool), 0);
  // Comparing addresses ties the table entries to the exported functions, which some tests below
  // call directly instead of through the table.
  EXPECT_EQ(spool.ops->next_db_conts, &ck_spool_next_db_conts);
  EXPECT_EQ(dpool.ops->close_db_cont_cursor, &ck_dpool_close_db_cont_cursor);
  // A cursor that is already null closes with status 0, and no handle is needed for that.
  ck_db_cont_cursor_t *none = nullptr;
  EXPECT_EQ(ck_spool_close_db_cont_cursor(&spool, nullptr, &none), 0);
}

TEST_F(CkPsop, ObjectCheckersAreReachedThroughTheTables) {
  // The lambda's result comes back in r.status and its stderr text in r.err. The checks inside it
  // cover return values; the messages can be examined only afterwards.
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    ck_pool_cobj_t record{};
    record.dbid = 5;
    ck_pool_cobj_t *problem = &record;
    // dbid 5 is neither an element nor a derived object, and no vob server answers the
    // checkers' feature check: both kinds' checkers refuse.
    for (auto create : {ck_spool_create_psop_obj, ck_dpool_create_psop_obj}) {
      ck_psop_t psop{};
      create(&psop);
      // 77 is a marker value. A refused fix has to leave lost untouched, so a caller must not read
      // it as a result after an error.
      uint32_t before = 77, after = 77;
      int32_t lost = 77;
      CHILD_CHECK_EQ(psop.ops->fix_cobj(&psop, h, "view", nullptr, nullptr, 1, 0, 0, 0, 3, &problem,
                                        &before, &after, &lost),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(lost, 77);
      char buf[1024] = "";
      // The pathname request only has to fail here; its exact status is left open, unlike that of
      // the fix above.
      CHILD_CHECK(psop.ops->cobj_to_pname(&psop, h, 5, "view", sizeof buf, buf) != 0);
    }
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  const std::string mismatch = "Version mismatch, the VOB does not provide the semantics";
  const size_t first = r.err.find(mismatch);
  EXPECT_NE(first, std::string::npos) << r.err;
  // The search resumes one character past the first hit, so the text must occur at least twice. A
  // single refusal would not be enough for two kinds.
  EXPECT_NE(r.err.find(mismatch, first + 1), std::string::npos) << r.err;
}

TEST_F(CkPsop, SourceWalkGivesEachContainerOnce) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    // The last argument selects the pool kind: 1 for the source pools here, 2 for the derived
    // pools in the derived walk further down.
    const db_dbid_t sp = pool(s, "sp", 1), sp2 = pool(s, "sp2", 1);
    db_dbid_t shared_elem = 0, other_elem = 0, dangling = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("shared", 5);
      const auto o = f.element("other", 3);
      shared_elem = e.element;
      other_elem = o.element;
      // Slot 1 of pools holds the element's source pool. The walk has to take the pool of each
      // triple from there, since the container entries below are just pathnames.
      s.vob->modify(
          e.element,
          [&](vobdb::Object &x) {
            x.pools = {0, sp, 0, 0};
          },
          true);
      s.vob->modify(
          o.element,
          [&](vobdb::Object &x) {
            // A different pool from the first element's: a walk that used one pool for all
            // elements would give container 42 with sp instead of sp2.
            x.pools = {0, sp2, 0, 0};
          },
          true);
      s.vob->containers[41] = "1\\shared";
      s.vob->containers[42] = "1\\other0";
      s.vob->containers[43] = "1\\other2";
      // All five versions refer to container 41. A walk that gave one triple for each version
      // would deliver the same triple five times, and dups would be 4.
      for (db_dbid_t v : e.versions) s.vob->ver_containers[v] = 41;
      s.vob->ver_containers[o.versions[0]] = 42;  // versions[1] holds no data (2)
      s.vob->ver_containers[o.versions[2]] = 43;  // a dangling reference (8)
      dangling = o.versions[2];
    }
    s.db.inject_dbid(62, dangling, 8);
    ck_psop_t psop{};
    CHILD_CHECK_EQ(ck_spool_create_psop_obj(&psop), 0);
    // The order is container, element, pool. No version appears in a triple, so versions sharing a
    // container can collapse into one.
    const std::set<Triple> expected = {{41, uint32_t(shared_elem), uint32_t(sp)},
                                       {42, uint32_t(other_elem), uint32_t(sp2)}};
    // Batch of 10: the call that ends the walk with triples leaves the cursor exhausted, and
    // the next call closes it.
    std::set<Triple> got;
    std::vector<int32_t> counts;
    size_t dups = 0;
    CHILD_CHECK_EQ(walk(psop, h, 10, &got, &counts, &dups), 0);
    CHILD_CHECK(got == expected);
    CHILD_CHECK_EQ(dups, 0u);
    // Both triples fit in the first batch of 10. The list is {2} and not {2, 0} because walk()
    // leaves before recording the closing call.
    CHILD_CHECK(counts == std::vector<int32_t>{2});
    // Batch of 1: one triple a call, then an empty call that closes at once.
    got.clear();
    counts.clear();
    CHILD_CHECK_EQ(walk(psop, h, 1, &got, &counts, &dups), 0);
    CHILD_CHECK(got == expected);
    // The inner parentheses are needed because braces do not shield a comma from the preprocessor;
    // {1, 1} would otherwise be split into two macro arguments.
    CHILD_CHECK(counts == (std::vector<int32_t>{1, 1}));
    // A finished walk must leave no transaction open on the handle, or the caller's next database
    // work would run inside it.
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkPsop, CursorOfTheOtherKindIsRefused) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t sp = pool(s, "sp", 1);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("e", 3);
      s.vob->modify(
          e.element,
          [&](vobdb::Object &x) {
            x.pools = {0, sp, 0, 0};
          },
          true);
      // Three versions get a container each, 70 to 72, so that a batch of 1 cannot finish the walk
      // and a live cursor is left to hand to the wrong kind.
      for (size_t i = 0; i < e.versions.size(); ++i) {
        s.vob->containers[db_dbid_t(70 + i)] = "c" + std::to_string(i);
        s.vob->ver_containers[e.versions[i]] = db_dbid_t(70 + i);
      }
      vobdb::Object d;
      // An object the derived walk will deliver: it has data and a nonzero place. Its pool is not
      // set, since this test looks at cursors and statuses and never compares the triples.
      d.mtype = 9;
      vobdb::Vob::DoRecord rec;
      rec.has_data = true;
      rec.place = 80;
      s.vob->do_records[f.object(d)] = rec;
    }
    ck_psop_t spool{}, dpool{};
    ck_spool_create_psop_obj(&spool);
    ck_dpool_create_psop_obj(&dpool);
    ck_db_cont_cursor_t *cursor = nullptr;
    ck_cont_triple_t triples[4];
    int32_t count = -1;
    CHILD_CHECK_EQ(ck_spool_next_db_conts(&spool, h, &cursor, 1, triples, &count), 0);
    CHILD_CHECK(cursor != nullptr);
    // Kept to show that the two refused calls neither replace the cursor nor set it to null.
    ck_db_cont_cursor_t *const held = cursor;
    // Both kinds use the same cursor type, so the compiler accepts this call. The kind has to be
    // checked at run time, and the refusal must leave the cursor to its owner.
    CHILD_CHECK_EQ(ck_dpool_next_db_conts(&dpool, h, &cursor, 4, triples, &count), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ck_dpool_close_db_cont_cursor(&dpool, h, &cursor), TBS_ST_ERROR);
    CHILD_CHECK(cursor == held);
    // The owning kind can still close the cursor after the refusals; if they had released it, this
    // would be a second release.
    CHILD_CHECK_EQ(ck_spool_close_db_cont_cursor(&spool, h, &cursor), 0);
    CHILD_CHECK(cursor == nullptr);
    // And a derived cursor handed to the source kind.
    CHILD_CHECK_EQ(ck_dpool_next_db_conts(&dpool, h, &cursor, 4, triples, &count), 0);
    // The single derived object fits easily into a batch of 4, yet the cursor stays open: a call
    // that delivers triples leaves the closing to the next one.
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK_EQ(ck_spool_next_db_conts(&spool, h, &cursor, 4, triples, &count), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ck_spool_close_db_cont_cursor(&spool, h, &cursor), TBS_ST_ERROR);
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK_EQ(ck_dpool_close_db_cont_cursor(&dpool, h, &cursor), 0);
    CHILD_CHECK(cursor == nullptr);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  // The refusal must also be logged, because the status alone is a general error that does not
  // tell the caller what went wrong.
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

TEST_F(CkPsop, DatabaseFailureMidBatchClosesTheCursor) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t sp = pool(s, "sp", 1);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("e", 4);
      s.vob->modify(
          e.element,
          [&](vobdb::Object &x) {
            x.pools = {0, sp, 0, 0};
          },
          true);
      // Four versions with containers 50 to 53 give the walk several lookups, so that the failure
      // set up below falls in the middle of a batch of 8 and not at its start.
      for (size_t i = 0; i < e.versions.size(); ++i) {
        s.vob->containers[db_dbid_t(50 + i)] = "c" + std::to_string(i);
        s.vob->ver_containers[e.versions[i]] = db_dbid_t(50 + i);
      }
    }
    // The third request of this sort answers 13. Unlike the 8 given for a dangling reference in
    // the source walk test, which is skipped, this status has to end the walk.
    s.db.inject_nth(62, 3, 13);
    ck_psop_t psop{};
    ck_spool_create_psop_obj(&psop);
    ck_db_cont_cursor_t *cursor = nullptr;
    ck_cont_triple_t triples[8];
    int32_t count = -1;
    Capture cap;
    const tbs_status_t st = ck_spool_next_db_conts(&psop, h, &cursor, 8, triples, &count);
    CHILD_CHECK(st != 0);
    CHILD_CHECK(cursor == nullptr);
    // Triples gathered before the failure are not handed over: the count is 0 and the cursor is
    // already null. A caller that gets an error thus has nothing to close, and walk() relies on
    // this when it returns at once.
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkPsop, DerivedWalkSkipsObjectsWithoutContainer) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t dp = pool(s, "dp", 2), dp2 = pool(s, "dp2", 2);
    std::set<Triple> expected;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // The place is a container's dbid only while has_data is true. The 7 in the last entry must
      // therefore not come out as container 7.
      struct Do {
        bool has_data;
        db_dbid_t place, pool;
      };
      // With a container, in either pool; with data but no container; with its data in a view.
      const Do dos[] = {{true, 61, dp}, {true, 62, dp2}, {true, 0, dp}, {false, 7, 0}};
      for (const Do &d : dos) {
        vobdb::Object o;
        o.mtype = 9;
        const db_dbid_t id = f.object(o);
        vobdb::Vob::DoRecord rec;
        rec.has_data = d.has_data;
        rec.place = d.place;
        rec.pool = d.pool;
        s.vob->do_records[id] = rec;
        // The same two conditions the walk has to apply. Of the four records the first two pass,
        // giving containers 61 in dp and 62 in dp2; the pool comes from the object's own record
        // and not from a pools slot as for elements.
        if (d.has_data && d.place != 0)
          expected.insert({uint32_t(d.place), uint32_t(id), uint32_t(d.pool)});
      }
    }
    ck_psop_t psop{};
    ck_dpool_create_psop_obj(&psop);
    std::set<Triple> got;
    std::vector<int32_t> counts;
    size_t dups = 0;
    // A batch of 500 is far above the two triples expected, so the objects without a container are
    // skipped within a single batch.
    CHILD_CHECK_EQ(walk(psop, h, 500, &got, &counts, &dups), 0);
    CHILD_CHECK(got == expected);
    CHILD_CHECK_EQ(dups, 0u);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// --- Pool roots ---

class CkPoolRoots : public cktest::CheckTest {
 protected:
  // The defaults describe a correct pool, so {"sp1"} is enough for one. With dir false the pool
  // exists in the database only. Of the id values, kNone leaves the identity file out, and each
  // one after it makes a single field of the file wrong.
  struct Pool {
    std::string name;
    bool dir = true;
    enum { kRight, kNone, kKind, kReplica, kFamily, kPoolOid } id = kRight;
  };
  // The -1 values survive if the child never prints its result line, and a check that does not set
  // the missing count leaves -1 there too.
  struct Outcome {
    tbs_status_t status = -1;
    int32_t missing = -1;
    std::string out, err;
  };
  // A source pool object for each `pools` entry with its directory and identity file, and
  // `extra` directories without pool objects; then the root check (setup mode with
  // `setup`), its result and its messages.
  Outcome run(const std::vector<Pool> &pools, const std::vector<std::string> &extra,
              bool setup = false, int no_prompt = 0, const std::string &mount_options = "") {
    Outcome o;
    // Some tests call run() more than once. A directory left by an earlier call would count as
    // storage the database does not know.
    std::filesystem::remove_all(stg_host("s"));
    std::filesystem::create_directories(stg_host("s"));
    const auto r = with_vob([&](Servers &s) -> int {
      if (!mount_options.empty())
        s.registry->put(RGY_DB_VOB_TAG,
                        "-tag=\\a;-vob_replica=" + vobtest::text(vobtest::uuid(1)) +
                            ";-mount_options=" + mount_options + ";",
                        "site");
      // The tag entry with the mount options is written before the handle is made, so the pool map
      // is in the registry by the time the handle is set up.
      vobh_t h = register_stg(s);
      CHILD_CHECK(h != nullptr);
      for (const Pool &p : pools) {
        const db_dbid_t id = pool(s, p.name, 1);
        // The pool object has been created by now, so leaving here gives a pool that the database
        // expects and the storage directory lacks.
        if (!p.dir) continue;
        std::filesystem::create_directories(stg_host("s/" + p.name));
        // The same place as the stg_host path of the directory above, but written as the VOB's own
        // Windows pathname, which is the form the map function is given.
        const std::string file = "C:\\vobs\\a.vbs\\s\\" + p.name + "\\pool_id";
        // The correct identity is written by the session library's own function, so the check is
        // tested against that format; the wrong ones are put together by hand below.
        if (p.id == Pool::kRight) CHILD_CHECK_EQ(map_set_pool_stg_id_info(h, id, file.c_str()), 0);
        if (p.id == Pool::kNone || p.id == Pool::kRight) continue;
        // Fetched even when another field is to be wrong, because the rest of the identity has to
        // be right for the check to complain about that field alone.
        tbs_oid_t pool_oid{};
        CHILD_CHECK_EQ(map_obj_get_oid(h, id, &pool_oid), 0);
        const std::string kind = p.id == Pool::kKind ? "d" : "s";
        // Only the field chosen by id is replaced. kReplica, for instance, writes uuid 9 here but
        // keeps kind s, the true pool oid and the true family.
        const std::string replica =
            vobtest::text(p.id == Pool::kReplica ? vobtest::uuid(9) : h->replica_uuid);
        const std::string family =
            vobtest::text(p.id == Pool::kFamily ? vobtest::oid(9) : h->vob_oid);
        const std::string oid = vobtest::text(p.id == Pool::kPoolOid ? vobtest::oid(8) : pool_oid);
        std::ofstream(stg_host("s/" + p.name + "/pool_id"))
            << "poolkind=" << kind << " pool_oid=" << oid << " replica_uuid=" << replica
            << " vob_oid=" << family << "\n";
      }
      for (const std::string &d : extra) std::filesystem::create_directories(stg_host("s/" + d));
      stg_area_t area = stg_create_area(1024);
      int32_t missing = -1;
      tbs_status_t st = 0;
      {
        // Messages are collected with their prefix switched off, so the tests can compare the bare
        // text; they are written out again below, sorted by kind.
        Capture cap;
        (void)imsg_suppress_prefix(1);
        st = setup ? ck_pool_setup_pool_id_info(h, area, 1, no_prompt, &missing)
                   : ck_pool_check_pool_roots(h, area, 1, &missing);
        (void)imsg_suppress_prefix(0);
        // This line has to come before the captured messages, because the sscanf in the parent
        // matches only at the very start of the output.
        fprintf(stdout, "status=%d missing=%d\n", st, missing);
        // Kinds from 4 up go to stderr and the rest to stdout. This split is what lets the tests
        // look for problems in err and for listings and questions in out.
        for (const auto &t : cap.texts)
          fprintf(t.first >= 4 ? stderr : stdout, "%s", t.second.c_str());
      }
      stg_delete_area(&area);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    sscanf(r.out.c_str(), "status=%d missing=%d", &o.status, &o.missing);
    o.out = r.out;
    o.err = r.err;
    return o;
  }
};

TEST_F(CkPoolRoots, MatchingRoots) {
  const Outcome o = run({{"sp1"}, {"sp2"}}, {});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.missing, 0);
  // An empty err rules out warnings as well as errors, so neither pool may be reported as lacking
  // its identity.
  EXPECT_EQ(o.err, "");
}

TEST_F(CkPoolRoots, MissingIdentityWarnsInCheckModeOnly) {
  const Outcome check = run({{"sp1"}, {"sp2", true, Pool::kNone}}, {});
  EXPECT_EQ(check.status, 0);
  // One of the two pools has no identity file, so the count is 1 while the status stays 0: a
  // missing identity is not treated as a mismatch.
  EXPECT_EQ(check.missing, 1);
  EXPECT_THAT(check.err, HasSubstr("No storage identity information found for  pool storage "
                                   "item 'C:\\vobs\\a.vbs\\s\\sp2'.\n"));
  // Setup mode asks first; no answer (the default no) writes nothing.
  const Outcome no = run({{"sp1"}, {"sp2", true, Pool::kNone}}, {}, true, 0);
  EXPECT_EQ(no.status, 0);
  // The pool still counts as missing after the unanswered question, since nothing was set up for
  // it.
  EXPECT_EQ(no.missing, 1);
  EXPECT_THAT(no.err, Not(HasSubstr("No storage identity information")));
  EXPECT_THAT(no.out, HasSubstr("Pool \"s\\sp2\" needs identity info setup.\n"));
  EXPECT_THAT(no.out, Not(HasSubstr("Establishing")));
  EXPECT_FALSE(std::filesystem::exists(stg_host("s/sp2/pool_id")));
}

TEST_F(CkPoolRoots, SetupWithoutPromptEstablishesIdentity) {
  // Neither pool has an identity file, so both would need setup; the second one shows whether the
  // loop went on after the first failed.
  const Outcome o = run({{"sp1", true, Pool::kNone}, {"sp2", true, Pool::kNone}}, {}, true, 1);
  EXPECT_THAT(o.out, HasSubstr("Establishing pool identity info for pool \"s\\sp1\".\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("needs identity info setup")));
  // Without the vob server the first write fails: its status ends the setup there.
  EXPECT_NE(o.status, 0);
  EXPECT_THAT(o.out, Not(HasSubstr("for pool \"s\\sp2\"")));
}

TEST_F(CkPoolRoots, MismatchesListBothSides) {
  // Each case disturbs one thing, and errors holds the message that names it. The checks after the
  // run are the same for all cases, because every mismatch has to end in the full listing.
  struct Case {
    const char *name;
    std::vector<Pool> pools;
    std::vector<std::string> extra;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"directory unknown to the database",
       {{"sp1"}},
       {"stray"},
       {"No source pool database objects for  pool storage item 's\\stray'.\n"}},
      {"pool without directory",
       {{"sp1"}, {"sp2", false}},
       {},
       {"No source pool storage items for 's\\sp2'.\n"}},
      {"identity of another kind",
       {{"sp1", true, Pool::kKind}},
       {},
       {"Incorrect poolkind for  pool storage item 's\\sp1'.\n"}},
      {"identity of another replica",
       {{"sp1", true, Pool::kReplica}},
       {},
       {"Incorrect VOB replica for  pool storage item 's\\sp1'.\n"}},
      {"identity of another family",
       {{"sp1", true, Pool::kFamily}},
       {},
       {"Incorrect VOB family for  pool storage item 's\\sp1'.\n"}},
      {"identity of another pool",
       {{"sp1", true, Pool::kPoolOid}},
       {},
       {"Mismatching pool object ids for  pool storage item 's\\sp1'.\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.pools, c.extra);
    EXPECT_EQ(o.status, TBS_ST_ERROR);
    // The count is not set when the roots do not match: the caller's -1 is still there, so it must
    // not be read after this status.
    EXPECT_EQ(o.missing, -1);
    for (const std::string &e : c.errors) EXPECT_THAT(o.err, HasSubstr(e));
    // Every case includes sp1 as a database pool, so it can be expected right under this heading.
    // The storage listing differs from case to case, and only its heading is checked.
    EXPECT_THAT(o.out, HasSubstr("pool database objects were detected:\n    s\\sp1\n"));
    EXPECT_THAT(o.out, HasSubstr("pool storage items were detected:\n"));
    EXPECT_THAT(o.err, HasSubstr("The source pool storage objects present do not exactly match the "
                                 "database's expectations.\n"));
  }
}

TEST_F(CkPoolRoots, UnreachablePoolMapItem) {
  // The pool sdft has no local directory and is mapped to a share that cannot be reached. The
  // check has to report the failed access and must not mistake it for a pool without identity
  // information.
  const Outcome o =
      run({{"sp1"}, {"sdft", false}}, {}, false, 0, "poolmap=s\\sdft\\=\\\\hostB\\pools\\sdft\\");
  EXPECT_EQ(o.status, TBS_ST_ERROR);
  EXPECT_THAT(o.err, HasSubstr("Unable to access (poolmap) pool storage item 's\\sdft': "));
  EXPECT_THAT(o.err, Not(HasSubstr("No storage identity information")));
  // Mapped pools carry the (poolmap) mark in the listing, which tells them from those under the
  // VOB's own storage directory.
  EXPECT_THAT(o.out, HasSubstr("   (poolmap) s\\sdft\n"));
}

}  // namespace ck_psop_test
}  // namespace
