// The element snapshot built against hostA's database stand-in: entries once each, containers
// shared in insertion order, the mask's links, the comparison after a container changed, and
// a failed build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/version/elem_info.h"

namespace {
namespace elem_info_test {

using vobtest::Servers;

constexpr vob_mtype_t kPool = 12;

// \main with versions 0 to 2, \main\dev sprouting from main 1 with two versions; main 1 and
// main 2 share container A, dev 1 has container B, the others none.
struct Scene {
  db_dbid_t element = 0, main = 0, dev = 0, pool = 0;
  std::vector<db_dbid_t> on_main, on_dev;
  db_dbid_t a = 0, b = 0;
};

class ElemInfo : public objtest::ObjTest {
 protected:
  static Scene scene(Servers &s) {
    Scene sc;
    sc.pool = seed(s, kPool, "sdft");
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("foo.c", 3);
    sc.element = e.element;
    sc.main = e.main;
    sc.on_main = e.versions;
    sc.dev = f.branch(e.versions[1], "dev");
    sc.on_dev = {f.version(sc.dev), f.version(sc.dev)};
    s.vob->modify(sc.element, [&](vobdb::Object &o) { o.pools = {0, sc.pool}; }, true);
    sc.a = 900;
    sc.b = 901;
    s.vob->containers[sc.a] = "s/0/a";
    s.vob->containers[sc.b] = "s/0/b";
    s.vob->ver_containers[sc.on_main[2]] = sc.a;
    s.vob->ver_containers[sc.on_main[1]] = sc.a;
    s.vob->ver_containers[sc.on_dev[1]] = sc.b;
    return sc;
  }
  // hostA's handle, its facts marked stale so that its next read is started at the server.
  static vobh_t handle(Servers &s, bool caches) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    (void)map_all_cache_action(h, caches ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0);
    int flag = 0;
    (void)map_is_replicated(h, &flag);  // opens the session
    h->vob_info_stale = 1;
    return h;
  }
};

TEST_F(ElemInfo, EntriesOnceContainersInOrderAndBranchLinks) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    auto mapper = mapper_on_a();  // the element's file status names its owner
    CHILD_CHECK(mapper != nullptr);
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      // The main branch twice and, by recursion, everything below it; main 2 also given as a
      // version.
      const tbs_dbid_t branches[] = {sc.main, sc.main};
      const tbs_dbid_t versions[] = {sc.on_main[2]};
      s.db.server().clear_requests();
      elem_info_t *info = nullptr;
      CHILD_CHECK_EQ(elem_get_elem_info(h, sc.element, 0, branches, 2, versions, 1, 1, &info), 0);
      CHILD_CHECK(info != nullptr);
      // One read at the server.
      std::string sent;
      size_t starts = 0, commits = 0;
      for (const auto &q : s.db.server().requests()) {
        sent += " " + std::to_string(q.proc);
        starts += q.proc == 322;
        commits += q.proc == 80;
      }
      if (starts != 1 || commits != 1 || sent.rfind(" 322", 0) != 0 ||
          sent.substr(sent.size() - 3) != " 80") {
        fprintf(stderr, "sent%s\n", sent.c_str());
        CHILD_CHECK(false);
      }
      CHILD_CHECK_EQ(info->element, sc.element);
      CHILD_CHECK_EQ(info->source_pool, sc.pool);
      CHILD_CHECK_EQ(info->branch_count, 2u);  // main and, by recursion, dev
      CHILD_CHECK_EQ(info->branches[0]->dbid, sc.main);
      CHILD_CHECK_EQ(info->branches[1]->dbid, sc.dev);
      CHILD_CHECK_EQ(info->ver_count, 5u);
      // Versions in the order reached: main 0, main 1, then dev's below main 1, then main 2.
      const std::vector<tbs_dbid_t> order = {sc.on_main[0], sc.on_main[1], sc.on_dev[0],
                                             sc.on_dev[1], sc.on_main[2]};
      for (size_t i = 0; i < order.size(); ++i) CHILD_CHECK_EQ(info->vers[i]->dbid, order[i]);
      CHILD_CHECK_EQ(info->cont_count, 2u);
      elem_info_cont_t *a = nullptr;
      CHILD_CHECK_EQ(elem_info_get_cont(info, sc.a, &a), 0);
      CHILD_CHECK_EQ(std::string(a->pname), std::string("s/0/a"));
      CHILD_CHECK_EQ(a->ver_count, 2u);
      CHILD_CHECK_EQ(a->vers[0]->dbid, sc.on_main[1]);  // insertion order
      CHILD_CHECK_EQ(a->vers[1]->dbid, sc.on_main[2]);
      elem_info_ver_t *v = nullptr;
      CHILD_CHECK_EQ(elem_info_get_ver(info, sc.on_main[0], &v), 0);
      CHILD_CHECK(v->cont == nullptr);
      CHILD_CHECK_EQ(v->ver_num, 0u);
      CHILD_CHECK(v->branch == info->branches[0]);
      CHILD_CHECK_EQ(elem_info_get_ver(info, sc.on_dev[1], &v), 0);
      CHILD_CHECK_EQ(v->ver_num, 1u);
      CHILD_CHECK(v->branch == info->branches[1]);
      CHILD_CHECK(v->cont != nullptr && v->cont->dbid == sc.b);
      CHILD_CHECK(v->user == nullptr);
      CHILD_CHECK_EQ(elem_info_differ(info, info), 0);

      // Mask 2: no links to branches.  Without recursion a version whose branch is not asked
      // for has none either.
      elem_info_t *bare = nullptr;
      CHILD_CHECK_EQ(elem_get_elem_info(h, sc.element, ELEM_INFO_NO_BRANCH_LINKS, branches, 1,
                                        nullptr, 0, 1, &bare),
                     0);
      for (uint32_t i = 0; i < bare->ver_count; ++i) CHILD_CHECK(bare->vers[i]->branch == nullptr);
      CHILD_CHECK_EQ(elem_info_differ(info, bare), 0);
      CHILD_CHECK_EQ(elem_info_free(&bare), 0);
      const tbs_dbid_t dev_version[] = {sc.on_dev[0]};
      CHILD_CHECK_EQ(elem_get_elem_info(h, sc.element, 15, branches, 1, dev_version, 1, 0, &bare),
                     0);
      CHILD_CHECK_EQ(bare->ver_count, 1u);
      CHILD_CHECK(bare->vers[0]->branch == nullptr);
      elem_info_cont_t *none = a;
      CHILD_CHECK_EQ(elem_info_get_cont(bare, sc.a, &none), TBS_ST_NOT_FOUND);
      CHILD_CHECK(none == nullptr);
      CHILD_CHECK_EQ(elem_info_free(&bare), 0);

      // A container of the element now under another pathname: the snapshots differ.
      {
        auto g = s.db.lock();
        s.vob->containers[sc.b] = "s/1/b";
      }
      elem_info_t *again = nullptr;
      CHILD_CHECK_EQ(elem_get_elem_info(h, sc.element, 0, branches, 1, nullptr, 0, 1, &again), 0);
      CHILD_CHECK_EQ(elem_info_differ(info, again), 1);
      CHILD_CHECK_EQ(elem_info_free(&again), 0);
      {
        auto g = s.db.lock();
        s.vob->containers[sc.b] = "s/0/b";
      }
      CHILD_CHECK_EQ(elem_info_free(&info), 0);
      CHILD_CHECK(info == nullptr);
      CHILD_CHECK_EQ(elem_info_free(&info), 0);
    }
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// With the checkouts flag each asked branch brings its checked-out versions, and only those of
// that branch.
TEST_F(ElemInfo, CheckoutsOfTheAskedBranches) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    db_dbid_t on_dev = 0, on_main = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      on_dev = f.version(sc.dev);
      on_main = f.version(sc.main);
      s.vob->queries.views[300].host = "hostB";
      s.vob->queries.ckouts[on_dev] = 300;
      s.vob->queries.ckouts[on_main] = 300;
    }
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t branches[] = {sc.dev};
    elem_info_t *info = nullptr;
    CHILD_CHECK_EQ(
        elem_get_elem_info_ckouts(h, sc.element, 15, branches, 1, nullptr, 0, 0, 1, &info), 0);
    CHILD_CHECK_EQ(info->branch_count, 1u);
    CHILD_CHECK_EQ(info->ver_count, 1u);
    CHILD_CHECK_EQ(info->vers[0]->dbid, on_dev);
    CHILD_CHECK_EQ(elem_info_free(&info), 0);
    // Without the flag: the branch alone.
    CHILD_CHECK_EQ(elem_get_elem_info(h, sc.element, 15, branches, 1, nullptr, 0, 0, &info), 0);
    CHILD_CHECK_EQ(info->ver_count, 0u);
    CHILD_CHECK_EQ(elem_info_free(&info), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(ElemInfo, AFailedBuildLeavesNoSnapshot) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t branches[] = {sc.main};
    s.db.inject_nth(61, 2, 8);  // the second container's pathname
    s.db.server().clear_requests();
    elem_info_t *info = reinterpret_cast<elem_info_t *>(0x1);
    CHILD_CHECK(elem_get_elem_info(h, sc.element, 0, branches, 1, nullptr, 0, 1, &info) != 0);
    CHILD_CHECK(info == nullptr);
    size_t aborts = 0;
    for (const auto &q : s.db.server().requests()) aborts += q.proc == 81;
    CHILD_CHECK_EQ(aborts, 1u);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace elem_info_test
}  // namespace
