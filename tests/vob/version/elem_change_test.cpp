// Changing an element's pools, type and version data against hostA's stand-ins (database, vob
// server acting on the storage directory, file copy service) and the stand-in manager program:
// what each change refuses before touching a file, the containers it copies or stores, the
// records and event of its write transaction, and the files left in the pools afterwards,
// after success and after a failure part way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr_xdr.h"
#include "vob/version/elem_change_w.h"

namespace {
namespace elem_change_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tsoptest::Env;

constexpr vob_mtype_t kMtypePool = 12;
constexpr vob_mtype_t kMtypeEltype = 13;
constexpr tbs_status_t kPrinted = TBS_ST_ERROR;

std::string slashed(std::string p) {
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "foo.c" of type "file" (manager "tm") in the fixture's source pool, with \main\0 to
// \main\<n-1>; every version holds data of its own in container "c<i>" ("data <i>\n").
struct Tree {
  db_dbid_t element = 0, main = 0, type = 0;
  std::vector<db_dbid_t> vers, conts;
};

Tree tree(Env &e, int versions = 3) {
  Tree t;
  auto g = e.s->db.lock();
  vobdb::Fixture f(*e.s->vob);
  const auto el = f.element("foo.c", versions);
  t.element = el.element;
  t.main = el.main;
  t.vers = el.versions;
  t.type = f.get(t.element)->type;
  e.s->vob->modify(t.type, [](vobdb::Object &o) { o.manager = "tm"; }, true);
  e.s->vob->modify(t.element, [&](vobdb::Object &o) {
    o.pool = e.pool;
    o.pools = {0, e.pool};
  }, true);
  for (size_t i = 0; i < t.vers.size(); ++i) {
    const db_dbid_t c = db_dbid_t(20 + i);
    const std::string name = "1\\2\\c" + std::to_string(i);
    e.s->vob->containers[c] = name;
    e.s->vob->ver_containers[t.vers[i]] = c;
    t.conts.push_back(c);
    e.put(name, "data " + std::to_string(i) + "\n");
  }
  return t;
}

// A pool of `kind` named `name`, with its directory made.
tbs_dbid_t add_pool(Env &e, const std::string &name, int32_t kind) {
  tbs_dbid_t id = 0;
  {
    auto g = e.s->db.lock();
    vobdb::Object p;
    p.mtype = kMtypePool;
    p.name = name;
    p.pool_kind = kind;
    e.s->vob->create(p, &id, true);
  }
  char rel[1024];
  CHILD_CHECK_EQ(pool_get_pname(e.v, id, 1, sizeof rel, rel), 0);
  std::filesystem::create_directories(e.root + "/vobs/a.vbs/" + slashed(rel));
  return id;
}

std::string pool_dir(Env &e, tbs_dbid_t pool) {
  char rel[1024] = "";
  (void)pool_get_pname(e.v, pool, 1, sizeof rel, rel);
  return e.root + "/vobs/a.vbs/" + slashed(rel);
}

vobdb::Object object(Env &e, db_dbid_t id) {
  auto g = e.s->db.lock();
  return *e.s->vob->find(id);
}

std::vector<vobdb::Event> events_of(Env &e, db_dbid_t obj) {
  auto g = e.s->db.lock();
  return vobdb::Fixture(*e.s->vob).events_of(obj);
}

std::string container(Env &e, db_dbid_t c) {
  auto g = e.s->db.lock();
  auto it = e.s->vob->containers.find(c);
  return it != e.s->vob->containers.end() ? it->second : "<none>";
}

// Every regular file under `dir`, relative.
std::vector<std::string> files_under(const std::string &dir) {
  std::vector<std::string> out;
  if (!exists(dir)) return out;
  for (const auto &f : std::filesystem::recursive_directory_iterator(dir))
    if (f.is_regular_file()) out.push_back(std::filesystem::relative(f.path(), dir).string());
  return out;
}

// The container requests the vob server received (made, made permanent, removed, replaced,
// renamed), the contacts and owner questions aside.
size_t container_calls(Env &e) {
  size_t n = 0;
  for (const uint32_t p : e.procs())
    n += p == VOBSVR_PROC_CREATE_CONTAINER || p == VOBSVR_PROC_MAKE_PERMANENT ||
                 p == VOBSVR_PROC_MAKE_PERMANENT_V8 || p == VOBSVR_PROC_REMOVE_CONTAINER ||
                 p == VOBSVR_PROC_REPLACE_CONTAINER || p == VOBSVR_PROC_RENAME_CONTAINER
             ? 1
             : 0;
  return n;
}

class ElemChange : public tsoptest::TsopTest {
 protected:
  std::string said(const qltest::ChildResult &r) { return r.err + event_log(); }
  void fresh_log() { std::filesystem::remove_all(host().path() + "/eventlog"); }
};

// --- The pool change ---

TEST_F(ElemChange, PoolChangeRefusalsTouchNoFile) {
  enum Target { kSame, kDerived, kSourceNoFlag };
  struct Case {
    const char *what;
    Target target;
    const char *message;
  };
  const Case cases[] = {
      {"the current pool", kSame, "New pool is the same as old pool.\n"},
      {"a derived pool for a file element", kDerived,
       "Can't associate derived pool \"d2\" with a non-directory element.\n"},
      {"a source pool without the move flag", kSourceNoFlag,
       "Changing element pool requires moving data for versions.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      const tbs_dbid_t pool = c.target == kSame      ? e.pool
                              : c.target == kDerived ? add_pool(e, "d2", 2)
                                                     : add_pool(e, "s2", 1);
      objtest::Record rec("why");
      const size_t events = events_of(e, t.element).size();
      const size_t vs_calls = container_calls(e);
      CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, pool, 0, &rec.info), kPrinted);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      CHILD_CHECK_EQ(container_calls(e), vs_calls);
      CHILD_CHECK_EQ(events_of(e, t.element).size(), events);
      CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
      CHILD_CHECK_EQ(container(e, t.conts[0]), std::string("1\\2\\c0"));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(said(r), HasSubstr(c.message));
  }
}

TEST_F(ElemChange, CleartextPoolChangesWithoutContainers) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t c1 = add_pool(e, "ct1", 3), c2 = add_pool(e, "ct2", 3);
    objtest::Record rec("why");
    const size_t vs_calls = container_calls(e);
    // No cleartext pool yet: the old name is "?".
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, c1, 0, &rec.info), 0);
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, c2, 0, &rec.info), 0);
    CHILD_CHECK_EQ(container_calls(e), vs_calls);
    const vobdb::Object o = object(e, t.element);
    CHILD_CHECK(o.pools.size() >= 4 && o.pools[3] == c2 && o.pools[1] == e.pool);
    const auto ev = events_of(e, t.element);
    CHILD_CHECK(ev.size() >= 2);
    if (ev.size() < 2) return 1;
    const auto &first = ev[ev.size() - 2], &second = ev.back();
    CHILD_CHECK_EQ(first.kind, 7);
    CHILD_CHECK_EQ(first.op, 29);
    CHILD_CHECK(first.comment.find("why") != std::string::npos);
    CHILD_CHECK(first.comment.find("Changed cleartext pool from \"?\" to \"ct1\".") !=
                std::string::npos);
    CHILD_CHECK(second.comment.find("Changed cleartext pool from \"ct1\" to \"ct2\".") !=
                std::string::npos);
    CHILD_CHECK_EQ(container(e, t.conts[1]), std::string("1\\2\\c1"));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

TEST_F(ElemChange, SourcePoolMoveCopiesEveryContainer) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t s2 = add_pool(e, "s2", 1);
    objtest::Record rec("why");
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, s2, 1, &rec.info), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], s2);
    size_t renames = 0;
    for (const auto &q : e.s->db.server().requests()) renames += q.proc == 60 ? 1 : 0;
    CHILD_CHECK_EQ(renames, t.conts.size());
    // Each record names its copy in the new pool, which holds the old data; the old pool is
    // empty.
    for (size_t i = 0; i < t.conts.size(); ++i) {
      const std::string name = container(e, t.conts[i]);
      CHILD_CHECK(name != "1\\2\\c" + std::to_string(i));
      CHILD_CHECK_EQ(read(pool_dir(e, s2) + "/" + slashed(name)),
                     "data " + std::to_string(i) + "\n");
    }
    CHILD_CHECK_EQ(files_under(e.pool_dir).size(), size_t(0));
    CHILD_CHECK_EQ(files_under(pool_dir(e, s2)).size(), t.conts.size());
    const auto ev = events_of(e, t.element);
    CHILD_CHECK(!ev.empty() && ev.back().op == 29 &&
                ev.back().comment.find("Changed source pool from \"sdft\" to \"s2\".") !=
                    std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

TEST_F(ElemChange, SourcePoolMoveFailingAtTheThirdCopyLeavesTheElementAsItWas) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e, 4);
    const tbs_dbid_t s2 = add_pool(e, "s2", 1);
    objtest::Record rec("why");
    // The third temporary container cannot be made.
    e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EACCES, 1, false, 2);
    const size_t events = events_of(e, t.element).size();
    CHILD_CHECK(elem_change_pool(e.v, t.element, s2, 1, &rec.info) != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
    CHILD_CHECK_EQ(events_of(e, t.element).size(), events);
    for (size_t i = 0; i < t.conts.size(); ++i)
      CHILD_CHECK_EQ(container(e, t.conts[i]), "1\\2\\c" + std::to_string(i));
    CHILD_CHECK_EQ(files_under(pool_dir(e, s2)).size(), size_t(0));
    CHILD_CHECK_EQ(files_under(e.pool_dir).size(), t.conts.size());
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

TEST_F(ElemChange, SourcePoolMoveAccessFailurePrintsThePathname) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t s2 = add_pool(e, "s2", 1);
    std::filesystem::remove(e.file("1\\2\\c2"));
    objtest::Record rec("why");
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, s2, 1, &rec.info), kPrinted);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
    CHILD_CHECK_EQ(files_under(pool_dir(e, s2)).size(), size_t(0));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_THAT(said(r), HasSubstr("Unable to access \""));
  EXPECT_THAT(said(r), HasSubstr("c2\": "));
}

TEST_F(ElemChange, EveryChangeRefusesAnOpenTransaction) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t c1 = add_pool(e, "ct1", 3);
    objtest::Record rec("why");
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, c1, 0, &rec.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, t.type, 1, &rec.info, nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(elem_change_ver_data(e.v, t.element, e.v, t.element), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 1);
    CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
    CHILD_CHECK_EQ(object(e, t.element).pools.size(), size_t(2));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  for (const char *op : {"elem_change_pool", "elem_change_type", "elem_change_ver_data"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Can't perform operation \"") + op +
                                       "\" while transaction in progress."));
}

}  // namespace elem_change_test
}  // namespace
