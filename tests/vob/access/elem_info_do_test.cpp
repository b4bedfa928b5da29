// The element snapshot's lookups, comparison and release on a snapshot laid out by hand, and a
// derived object's location against hostA's database stand-in, its kind check run only while
// "vob/do" traces at level 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ks/hash.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/version/elem_info.h"
#include "vob/version/ver.h"

namespace {
namespace elem_info_do_test {

using ::testing::HasSubstr;
using objtest::Servers;

// A snapshot of one branch (10) with versions 11 and 12 sharing container 50 and version 13
// without one; `tables` false leaves the tables unmade.
struct Built {
  // Owned by this object: the snapshot and the entries it points to come from one storage area,
  // recorded in info->area, and the destructor hands the whole to elem_info_free.
  elem_info_t *info = nullptr;
  explicit Built(bool tables = true, const char *pname = "s\\c50") {
    stg_area_t area = stg_create_area(512);
    info = static_cast<elem_info_t *>(stg_alloc(area, sizeof(elem_info_t)));
    std::memset(info, 0, sizeof *info);
    info->area = area;
    info->eltype = 7;
    info->source_pool = 8;
    // Zeroing matters beyond tidiness: the counts serve as the next free index in the ++
    // expressions below, and a pointer that is not set must read as null.
    auto zeroed = [area](size_t n) {
      void *p = stg_alloc(area, n);
      std::memset(p, 0, n);
      return p;
    };
    auto *b = static_cast<elem_info_branch_t *>(zeroed(sizeof(elem_info_branch_t)));
    b->dbid = 10;
    auto *c = static_cast<elem_info_cont_t *>(zeroed(sizeof(elem_info_cont_t)));
    c->dbid = 50;
    c->pname = stg_area_strdup(area, pname);
    // Room for exactly the two versions that share the container; as with the three slots of
    // info->vers, another id in the loop below needs a larger array, since nothing checks the
    // bounds.
    c->vers = static_cast<elem_info_ver_t **>(zeroed(2 * sizeof(void *)));
    info->branches = static_cast<elem_info_branch_t **>(zeroed(sizeof(void *)));
    info->branches[info->branch_count++] = b;
    info->vers = static_cast<elem_info_ver_t **>(zeroed(3 * sizeof(void *)));
    for (tbs_dbid_t id : {11u, 12u, 13u}) {
      auto *v = static_cast<elem_info_ver_t *>(zeroed(sizeof(elem_info_ver_t)));
      v->dbid = id;
      v->branch = b;
      // Version 13 keeps the null cont it got from zeroing and does not enter c->vers, so the
      // container ends with ver_count 2 while the snapshot has 3.
      if (id != 13) {
        v->cont = c;
        c->vers[c->ver_count++] = v;
      }
      info->vers[info->ver_count++] = v;
    }
    info->conts = static_cast<elem_info_cont_t **>(zeroed(sizeof(void *)));
    info->conts[info->cont_count++] = c;
    // Both table pointers stay null from the memset, which is the state the lookups on a snapshot
    // without tables rely on.
    if (!tables) return;
    info->obj_table = hash_int_create(100, sizeof(void *));
    info->cont_table = hash_int_create(100, sizeof(void *));
    // The tables hold pointer-sized slots: hash_int_enter hands back the slot for the key, and the
    // entry's address is written into it, not a copy of the entry.
    auto enter = [](hash_ht_t t, tbs_dbid_t key, void *entry) {
      int32_t *k = nullptr;
      void *data = nullptr;
      (void)hash_int_enter(t, int32_t(key), &k, &data);
      *static_cast<void **>(data) = entry;
    };
    // Branches and versions share this table, so their ids must not overlap: 10 here, 11 to 13 in
    // the loop.
    enter(info->obj_table, 10, b);
    for (uint32_t i = 0; i < info->ver_count; ++i)
      enter(info->obj_table, info->vers[i]->dbid, info->vers[i]);
    enter(info->cont_table, 50, c);
  }
  ~Built() { (void)elem_info_free(&info); }
  // A copy would hold the same info pointer and release it a second time.
  Built(const Built &) = delete;
  Built &operator=(const Built &) = delete;
};

TEST(ElemInfo, LookupsComparisonAndRelease) {
  Built s;
  elem_info_ver_t *v = nullptr;
  ASSERT_EQ(elem_info_get_ver(s.info, 12, &v), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->dbid, 12u);
  elem_info_cont_t *c = nullptr;
  ASSERT_EQ(elem_info_get_cont(s.info, 50, &c), 0);
  ASSERT_EQ(c->ver_count, 2u);
  EXPECT_EQ(c->vers[0]->dbid, 11u);
  // Compares addresses: the container's list leads to the very entry that the lookup of 12
  // returned.
  EXPECT_EQ(c->vers[1], v);
  EXPECT_EQ(std::string(c->pname), "s\\c50");
  elem_info_branch_t *b = nullptr;
  ASSERT_EQ(elem_info_get_branch(s.info, 10, &b), 0);
  EXPECT_EQ(b->dbid, 10u);
  // One table holds branches and versions: a version's id answers the branch lookup too.
  ASSERT_EQ(elem_info_get_branch(s.info, 13, &b), 0);
  // The entry is really version 13, so it is cast back before its cont is read.
  EXPECT_EQ(reinterpret_cast<elem_info_ver_t *>(b)->cont, nullptr);
  // Not there, in the other table, or no table yet: a null entry and 1002.
  struct Miss {
    const elem_info_t *info;
    tbs_dbid_t id;
    bool cont;
  };
  Built bare(false);
  for (const Miss &m : {Miss{s.info, 99, false}, Miss{s.info, 11, true}, Miss{s.info, 50, false},
                        Miss{bare.info, 11, false}, Miss{bare.info, 50, true}}) {
    // Starts non-null, so the null expected below proves that a failed lookup clears the result.
    void *out = &s;
    const tbs_status_t st =
        m.cont ? elem_info_get_cont(m.info, m.id, reinterpret_cast<elem_info_cont_t **>(&out))
               : elem_info_get_ver(m.info, m.id, reinterpret_cast<elem_info_ver_t **>(&out));
    EXPECT_EQ(st, TBS_ST_NOT_FOUND) << m.id;
    EXPECT_EQ(out, nullptr) << m.id;
  }
  // Differences: the element type, the pool, the containers and their pathnames only.
  EXPECT_EQ(elem_info_differ(s.info, s.info), 0);
  // The two snapshots have equal contents at different addresses, and only one has tables; neither
  // counts as a difference.
  EXPECT_EQ(elem_info_differ(s.info, bare.info), 0);
  Built moved(true, "s\\c51");
  EXPECT_EQ(elem_info_differ(s.info, moved.info), 1);
  // The bare snapshot compared equal just above, so changing the pool from 8 to 9 is the sole
  // cause of the new result.
  bare.info->source_pool = 9;
  EXPECT_EQ(elem_info_differ(s.info, bare.info), 1);
  // Release: the pointer cleared; a null snapshot accepted.
  elem_info_t *none = nullptr;
  EXPECT_EQ(elem_info_free(&none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(elem_info_free(nullptr), 0);
}

class DoLocation : public objtest::ObjTest {};

TEST_F(DoLocation, WhereTheDataLies) {
  for (bool traced : {false, true}) {
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t shared = 0, in_view = 0, dir = 0;
      {
        auto g = s.db.lock();
        vobdb::Object o;
        o.mtype = 9;
        s.vob->create(o, &shared, true);
        s.vob->create(o, &in_view, true);
        o.mtype = 2;
        s.vob->create(o, &dir, true);
        // The second field comes back as the place and the third as the pool: 500 and 12 here, 77
        // and 0 for the object without shared data.
        s.vob->do_records[shared] = {true, 500, 12, 0};
        s.vob->do_records[in_view] = {false, 77, 0, 0};
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Both settings are written on each pass, so the untraced pass does not depend on what was
      // set before.
      imsg_set_trace_subsys(traced ? "vob/do" : "");
      imsg_set_trace_verbosity(traced ? 1 : 0);
      struct Case {
        db_dbid_t dobj;
        int has_data;
        tbs_dbid_t pool, place;
      };
      for (const Case &k : {Case{shared, 1, 12, 500}, Case{in_view, 0, 0, 77}}) {
        // None of these starting values is an expected answer, so each output must be written by
        // the call, even where the answer is 0.
        int has_data = -1;
        tbs_dbid_t pool = 99, place = 99;
        CHILD_CHECK_EQ(do_get_locn_info(h, k.dobj, &has_data, &pool, &place), 0);
        CHILD_CHECK(has_data == k.has_data && pool == k.pool && place == k.place);
      }
      // Another kind: refused only while traced; otherwise the database's answer.
      int has_data = -1;
      tbs_dbid_t pool = 99, place = 99;
      CHILD_CHECK_EQ(do_get_locn_info(h, dir, &has_data, &pool, &place),
                     traced ? TBS_ST_ERROR : 0);
      // No object was created here under this id, so the call fails with or without tracing.
      CHILD_CHECK(do_get_locn_info(h, dir + 1000, &has_data, &pool, &place) != 0);
      CHILD_CHECK_EQ(do_get_locn_info(h, shared, nullptr, &pool, &place), TBS_ST_EINVAL);
      // Checked after the refused and failed calls, so those paths too must have ended their
      // transactions.
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << traced << r.err;
  }
  EXPECT_THAT(event_log(), HasSubstr("Operation \"do_get_locn_info\" not supported"));
}

}  // namespace elem_info_do_test
}  // namespace
