// Storage pools against hostA's database stand-in: the in-use check, the scans of elements and
// derived objects, pathnames, lookup, and the pool walk of the utilities.
#include "vob/session/pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_check.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_stg.h"
#include "vob/session/utl_obj.h"
#include "vob_fixture.h"

namespace {
namespace pool_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// Meta-type numbers that seed() stores in an object's mtype, so a scan tells pools, elements and
// derived objects apart.
constexpr vob_mtype_t kPool = 12;
constexpr vob_mtype_t kElement = 5;
constexpr vob_mtype_t kDerived = 9;
// Procedure numbers handed to Servers::calls to count how often the server was asked for the
// element scan (176) and the derived object scan (175).
constexpr uint32_t kProcElems = 176;
constexpr uint32_t kProcDos = 175;

class Pool : public vobtest::VobTest {
 protected:
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, const std::string &name, int32_t kind,
                        db_dbid_t pool) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.pool_kind = kind;
    o.pool = pool;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  // A pool is stored in no other pool, hence the 0 for its own pool field.
  static db_dbid_t pool(Servers &s, const std::string &name, int32_t kind) {
    return seed(s, kPool, name, kind, 0);
  }
};

// Which uses of a pool count, and what the check says of them.
TEST_F(Pool, CheckUsedFindsElementsAndDerivedObjects) {
  // One use of the pool and what the check must report. The last two fields pin down how far the
  // check went, which status and used alone cannot show.
  struct Case {
    const char *what;
    int32_t kind;
    int elements, dos;
    int quiet;
    tbs_status_t status;
    int used;
    const char *text;    // printed, or nullptr for nothing
    size_t elem_calls;   // scans of elements asked of the server
    size_t do_calls;     // and of derived objects
  };
  // Elements are asked for first, and a hit ends the check: "one element" has elem_calls 1 and
  // do_calls 0. Without elements, only kind 2 goes on to the derived objects. Kinds 1 and 3
  // therefore count as unused, with do_calls 0, even though a derived object names them as its
  // pool. With quiet set, a used pool gives status 0 and no text, and only used tells.
  const Case cases[] = {
      {"one element, quiet", 1, 1, 0, 1, 0, 1, nullptr, 1, 0},
      {"one element", 1, 1, 0, 0, TBS_ST_ERROR, 1, "There are elements using pool \"p\".\n", 1,
       0},
      {"derived pool, one derived object", 2, 0, 1, 0, TBS_ST_ERROR, 1,
       "There are derived objects stored in pool \"p\".\n", 1, 1},
      {"source pool with a derived object", 1, 0, 1, 0, 0, 0, nullptr, 1, 0},
      {"cleartext pool with a derived object", 3, 0, 1, 0, 0, 0, nullptr, 1, 0},
      {"derived pool, unused", 2, 0, 0, 0, 0, 0, nullptr, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t p = pool(s, "p", c.kind);
      for (int i = 0; i < c.elements; ++i) seed(s, kElement, "e" + std::to_string(i), 0, p);
      for (int i = 0; i < c.dos; ++i) seed(s, kDerived, "d" + std::to_string(i), 0, p);
      // Starts at a value the check never reports, so an output left unset fails the comparison
      // below.
      int used = -1;
      CHILD_CHECK_EQ(pool_check_used(h, p, c.quiet, &used), c.status);
      CHILD_CHECK_EQ(used, c.used);
      CHILD_CHECK_EQ(s.calls(kProcElems), c.elem_calls);
      CHILD_CHECK_EQ(s.calls(kProcDos), c.do_calls);
      // Both sides must agree that nothing is left open: the handle's own count here, the server
      // model's count under its lock below. This matters most when the scan stops at the first
      // hit, before the cursor has run to its end.
      CHILD_CHECK_EQ(h->open_cursors, 0);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.db.model().open_cursors(), 0u);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The two messages share the words pool "p", so the absence of that text covers both of them
    // for the silent cases.
    if (c.text != nullptr)
      EXPECT_THAT(r.err, HasSubstr(c.text));
    else
      EXPECT_THAT(r.err, Not(HasSubstr("pool \"p\"")));
  }
}

// The cursor protocol: batches as the server gives them, one more call after the last
// non-empty batch, the open-cursor count back where it was.
TEST_F(Pool, ScansFollowTheCursorProtocol) {
  // A scan written as the expected result of each call. With 5 entries, a maximum of 10 and a cap
  // of 2, the calls hand out 2, 2, 1 and 0. Only three of them reach the server, since the last is
  // answered by the client alone.
  struct Case {
    const char *what;
    int entries;
    int32_t maximum;
    int32_t cap;                  // the server's batch cap (0: none)
    std::vector<int32_t> counts;  // what each call hands out, the last with the cursor gone
    size_t server_calls;
  };
  // An empty pool differs from the others: its first call already asks the server, hands out 0 and
  // gives up the cursor, so there is no extra call after it.
  const Case cases[] = {
      {"last batch full", 3, 3, 0, {3, 0}, 1},
      {"batches shorter than asked", 5, 10, 2, {2, 2, 1, 0}, 3},
      {"empty pool", 0, 4, 0, {0}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both scans must keep the same protocol, so each case runs once for elements and once for
    // derived objects.
    for (const bool dos : {false, true}) {
      const auto r = with_vob([&](Servers &s) {
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        const db_dbid_t p = pool(s, "p", 2);
        std::vector<db_dbid_t> want;
        for (int i = 0; i < c.entries; ++i)
          want.push_back(seed(s, dos ? kDerived : kElement, "x" + std::to_string(i), 0, p));
        // An object of the same meta-type in no pool; it must not turn up among the results.
        seed(s, dos ? kDerived : kElement, "elsewhere", 0, 0);
        if (c.cap > 0) {
          auto g = s.db.lock();
          s.db.model().set_batch_cap(c.cap);
        }
        // A null cursor starts a scan. The same variable goes into each later call, and the scan
        // sets it back to null when it is done.
        ob_cursor_t *cursor = nullptr;
        std::vector<db_dbid_t> got;
        for (size_t i = 0; i < c.counts.size(); ++i) {
          // Room for exactly the maximum passed to the call, which bounds what may be written.
          std::vector<tbs_dbid_t> batch(size_t(c.maximum));
          int32_t n = -1;
          const tbs_status_t st =
              dos ? pool_next_dos(h, p, &cursor, c.maximum, batch.data(), &n)
                  : pool_next_elems(h, p, &cursor, c.maximum, batch.data(), &n);
          CHILD_CHECK_EQ(st, 0);
          CHILD_CHECK_EQ(n, c.counts[i]);
          // A negative count would put the end of the range before its beginning, so it is taken
          // as 0.
          got.insert(got.end(), batch.begin(), batch.begin() + (n > 0 ? n : 0));
          // Until the last call the cursor must stay set and count as open, even when the batch
          // just handed out held the final entries.
          const bool last = i + 1 == c.counts.size();
          CHILD_CHECK_EQ(cursor == nullptr, last);
          CHILD_CHECK_EQ(h->open_cursors, last ? 0 : 1);
        }
        // Compares order as well as content: entries come back in the order they were created.
        CHILD_CHECK(got == want);
        CHILD_CHECK_EQ(s.calls(dos ? kProcDos : kProcElems), c.server_calls);
        return 0;
      });
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

// A failed batch leaves the cursor for the caller to close.
TEST_F(Pool, FailedBatchKeepsTheCursor) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[4];
    int32_t n = -1;
    // No pool has the id 9999, so the very first batch fails, after the cursor has been opened.
    CHILD_CHECK(pool_next_elems(h, 9999, &cursor, 4, batch, &n) != 0);
    // The count is written on failure too, replacing the -1.
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK_EQ(ob_cursor_close(h, &cursor), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Pool, PathnamesKindsAndRecords) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p = pool(s, "cdft", 3);
    int32_t kind = 0;
    CHILD_CHECK_EQ(pool_get_poolkind(h, p, &kind), 0);
    CHILD_CHECK_EQ(kind, 3);
    char full[1024];
    // The form asked for with 1 must end in a backslash and the pool's name, with something before
    // it. The form asked for with 0 is only searched for the name.
    CHILD_CHECK_EQ(pool_get_pname(h, p, 1, sizeof full, full), 0);
    const std::string rel = full;
    CHILD_CHECK(rel.size() > 5 && rel.substr(rel.size() - 5) == "\\cdft");
    // The size given counts the terminating null: a pathname of 10 characters fits in 11 bytes,
    // while 10 bytes are refused with TBS_ST_ENAMETOOLONG.
    std::vector<char> exact(rel.size() + 1);
    CHILD_CHECK_EQ(pool_get_pname(h, p, 1, exact.size(), exact.data()), 0);
    CHILD_CHECK_EQ(std::string(exact.data()), rel);
    CHILD_CHECK_EQ(pool_get_pname(h, p, 1, rel.size(), exact.data()), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(pool_get_pname(h, p, 0, sizeof full, full), 0);
    CHILD_CHECK(std::string(full).find("cdft") != std::string::npos);
    // The record: in the heap it is the database's and freed by the caller; in an area the
    // alert text is the area's.
    vob_pool_info_t info;
    memset(&info, 0, sizeof info);
    CHILD_CHECK_EQ(pool_get_info(h, p, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK_EQ(info.kind, 3);
    CHILD_CHECK_EQ(pool_free_info(h, &info), 0);
    stg_area_t area = stg_create_area(256);
    // Cleared again, so that the kind checked below cannot be left over from the heap record.
    memset(&info, 0, sizeof info);
    CHILD_CHECK_EQ(pool_get_info(h, p, area, &info), 0);
    CHILD_CHECK_EQ(info.kind, 3);
    // Deleting the area releases the record's text, so pool_free_info is not called for this one.
    stg_delete_area(&area);
    CHILD_CHECK(pool_get_info(h, 9999, STG_AREA_HEAP, &info) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small"));
}

TEST_F(Pool, LookupByNameAndObsoletePools) {
  // check chooses whether an obsolete pool is refused; found says whether the id handed back must
  // be the pool's.
  struct Case {
    const char *what;
    const char *name;
    bool obsolete;
    int check;
    tbs_status_t status;
    bool found;
  };
  const Case cases[] = {
      {"found", "p", false, 1, 0, true},
      {"not found", "nope", false, 1, TBS_ST_NOT_FOUND, false},
      {"obsolete, checked", "p", true, 1, TBS_ST_ERROR, false},
      {"obsolete, unchecked", "p", true, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t p = pool(s, "p", 1);
      // The pool is marked obsolete in the server's lock table, after it was created and before
      // the lookup.
      if (c.obsolete) {
        auto g = s.db.lock();
        s.vob->locks[p].obsolete = true;
      }
      // Neither 0 nor the expected id, so the 0 required after a refused obsolete pool proves that
      // the lookup wrote it. For a name that is not found the output is left unchecked.
      tbs_dbid_t got = 77;
      CHILD_CHECK_EQ(pool_lookup(h, c.name, c.check, &got), c.status);
      if (c.found) CHILD_CHECK_EQ(got, p);
      if (c.status == TBS_ST_ERROR) CHILD_CHECK_EQ(got, 0u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.status == TBS_ST_ERROR)
      EXPECT_THAT(r.err, HasSubstr("Pool is obsolete: \"p\".\n"));
    else
      EXPECT_THAT(r.err, Not(HasSubstr("obsolete")));
  }
}

// While the facility traces at level 1 an object that is not a pool is refused.
TEST_F(Pool, TracedKindCheck) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t e = seed(s, kElement, "e", 0, 0);
    const db_dbid_t p = pool(s, "p", 1);
    int32_t kind = 0;
    // Without tracing the call succeeds even for an element. The same call fails once the level
    // and the subsystem are set, so the refusal comes from the traced check alone.
    CHILD_CHECK_EQ(pool_get_poolkind(h, e, &kind), 0);
    imsg_set_trace_verbosity(1);
    imsg_set_trace_subsys("vob/pool");
    CHILD_CHECK_EQ(pool_get_poolkind(h, e, &kind), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_get_poolkind(h, 0, &kind), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_get_poolkind(h, p, &kind), 0);
    CHILD_CHECK_EQ(kind, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("pool_get_poolkind"));
}

// The utilities' walk of the pools of one kind, with their pathnames.
TEST_F(Pool, AllPoolsOfAKind) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The pool of kind 2 is created between the two of kind 1, so the walk has to skip it and
    // still keep the order of creation.
    const db_dbid_t a = pool(s, "sa", 1);
    pool(s, "da", 2);
    const db_dbid_t b = pool(s, "sb", 1);
    int32_t count = 0;
    tbs_dbid_t *pools = nullptr;
    char **pnames = nullptr;
    // The id and pathname arrays of both walks live in this area, so they are read before it is
    // deleted and not freed one by one.
    stg_area_t area = stg_create_area(1024);
    CHILD_CHECK_EQ(utl_get_all_pools(h, area, 1, &count, &pools, &pnames), 0);
    CHILD_CHECK_EQ(count, 2);
    // Keeps a wrong count from indexing past the arrays.
    if (count == 2) {
      CHILD_CHECK_EQ(pools[0], a);
      CHILD_CHECK_EQ(pools[1], b);
      CHILD_CHECK(std::string(pnames[0]).find("sa") != std::string::npos);
      CHILD_CHECK(std::string(pnames[1]).find("sb") != std::string::npos);
    }
    // The storage walk's relative pathnames of the derived pools.
    const vob_poolkind_t derived = 2;
    char **rel = nullptr;
    CHILD_CHECK_EQ(map_get_all_pools_pnames(h, area, 1, &derived, &count, &rel), 0);
    CHILD_CHECK_EQ(count, 1);
    if (count == 1) {
      const std::string only = rel[0];
      CHILD_CHECK(only.size() > 3 && only.substr(only.size() - 3) == "\\da");
    }
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace pool_test
}  // namespace
