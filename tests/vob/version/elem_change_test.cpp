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
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/vobsvr_xdr.h"
#include "vob/version/elem_change_w.h"

namespace {
namespace elem_change_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tsoptest::Env;

// These two values go into Object::mtype when add_pool and add_eltype build objects by hand, so
// they must match what the library expects of a pool and of an element type.
constexpr vob_mtype_t kMtypePool = 12;
constexpr vob_mtype_t kMtypeEltype = 13;
// This has the same value as TBS_ST_ERROR, so a status check alone cannot tell a refusal that
// printed its reason from a bare error. The tests that use it for a particular refusal therefore
// match the message text as well.
constexpr tbs_status_t kPrinted = TBS_ST_ERROR;

// Container records and pool names use backslashes, as in "1\\2\\c0", while the checks open files
// under a path with forward slashes. The argument is taken by value, so the caller's record name
// stays as it was: "1\\2\\c0" comes back as "1/2/c0".
std::string slashed(std::string p) {
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// A file that cannot be opened reads as an empty string and raises no error. Comparing the result
// with non-empty text therefore also proves that the file exists.
std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "foo.c" of type "file" (manager "tm") in the fixture's source pool, with \main\0 to
// \main\<n-1>; every version holds data of its own in container "c<i>" ("data <i>\n").
struct Tree {
  // `vers` and `conts` run in parallel: conts[i] is the record of the container that holds the
  // data of vers[i], whose text is "data <i>\n". Tests rely on that shared index when they compare
  // names and contents.
  db_dbid_t element = 0, main = 0, type = 0;
  std::vector<db_dbid_t> vers, conts;
};

Tree tree(Env &e, int versions = 3) {
  Tree t;
  // The guard is held until return because the rest of the function edits the database object
  // directly and not through the handle.
  auto g = e.s->db.lock();
  vobdb::Fixture f(*e.s->vob);
  const auto el = f.element("foo.c", versions);
  t.element = el.element;
  t.main = el.main;
  t.vers = el.versions;
  t.type = f.get(t.element)->type;
  // The manager is set on the type the element already has, so a test that changes to another type
  // with manager "tm" stays within one manager, and one with "tm2" does not.
  e.s->vob->modify(t.type, [](vobdb::Object &o) { o.manager = "tm"; }, true);
  // The `pools` list is indexed by pool kind: slot 1 is the source pool and slot 3 the cleartext
  // pool. With just two entries the element starts without a cleartext pool, which the cleartext
  // test depends on for its first change.
  e.s->vob->modify(t.element, [&](vobdb::Object &o) {
    o.pool = e.pool;
    o.pools = {0, e.pool};
  }, true);
  // Each version gets a container record, a link from the version to the record, and a real file.
  // For i = 1 that is record 21, named "1\\2\\c1", holding "data 1\n". Ids start at 20, so a test
  // that adds records of its own must choose others.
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
  // The kind decides which slot of the element a change to this pool affects: 1 is a source pool,
  // 2 a derived one and 3 a cleartext one.
  tbs_dbid_t id = 0;
  {
    // The guard covers just the creation and is released at the end of this block, before the
    // pathname is asked for through the handle.
    auto g = e.s->db.lock();
    vobdb::Object p;
    p.mtype = kMtypePool;
    p.name = name;
    p.pool_kind = kind;
    e.s->vob->create(p, &id, true);
  }
  char rel[1024];
  CHILD_CHECK_EQ(pool_get_pname(e.v, id, 1, sizeof rel, rel), 0);
  // The name the library gives is relative to the storage directory and may hold backslashes, so
  // it is converted before the directory is made. pool_dir builds the same path, which lets the
  // tests look for files where the change put them.
  std::filesystem::create_directories(e.root + "/vobs/a.vbs/" + slashed(rel));
  return id;
}

std::string pool_dir(Env &e, tbs_dbid_t pool) {
  // The buffer starts as an empty string so that it is valid text even if the lookup, whose status
  // is dropped, writes nothing. The result would then be the storage directory itself.
  char rel[1024] = "";
  (void)pool_get_pname(e.v, pool, 1, sizeof rel, rel);
  return e.root + "/vobs/a.vbs/" + slashed(rel);
}

// Returns a copy taken under the guard, so a test can inspect it after the lock is gone and keep
// it as a snapshot while the database moves on. The id must exist, because the result of the
// search is dereferenced without a check.
vobdb::Object object(Env &e, db_dbid_t id) {
  auto g = e.s->db.lock();
  return *e.s->vob->find(id);
}

// Tests compare the size of this list before and after a change to see whether an event was
// recorded, and read its last entry as the newest one.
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
  // A missing directory gives an empty list, the same as an empty one. Directories are skipped, so
  // the subdirectories a pool keeps do not count, and names come in the order the iterator meets
  // them, unsorted.
  std::vector<std::string> out;
  if (!exists(dir)) return out;
  for (const auto &f : std::filesystem::recursive_directory_iterator(dir))
    if (f.is_regular_file()) out.push_back(std::filesystem::relative(f.path(), dir).string());
  return out;
}

// The container requests the vob server received (made, made permanent, removed, replaced,
// renamed), the contacts and owner questions aside.
size_t container_calls(Env &e) {
  // The count runs over what the vob server has received so far. A test takes it just before the
  // change and compares it afterwards, so requests made while setting up do not matter.
  size_t n = 0;
  for (const uint32_t p : e.procs())
    n += p == VOBSVR_PROC_CREATE_CONTAINER || p == VOBSVR_PROC_MAKE_PERMANENT ||
                 p == VOBSVR_PROC_MAKE_PERMANENT_V8 || p == VOBSVR_PROC_REMOVE_CONTAINER ||
                 p == VOBSVR_PROC_REPLACE_CONTAINER || p == VOBSVR_PROC_RENAME_CONTAINER
             ? 1
             : 0;
  return n;
}

// The handle reads the VOB's flags and feature level again with its next write transaction.
void refresh(Env &e) {
  // An empty write transaction is enough. It is needed after a test edits the VOB object directly,
  // because the handle takes no notice of such an edit by itself and would go on with the flags it
  // read earlier.
  db_db_h_t dbh = nullptr;
  CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
  CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
}

void feature_level(Env &e, vob_feature_level_t level) {
  {
    // The level is raised in a transaction on the database object itself. The guard ends with this
    // block, before refresh starts a transaction through the handle.
    auto g = e.s->db.lock();
    e.s->vob->start_trans(2, 1);
    CHILD_CHECK_EQ(e.s->vob->raise_feature_level(level), 0);
    e.s->vob->end_trans();
  }
  refresh(e);
}

class ElemChange : public tsoptest::TsopTest {
 protected:
  // Joins the child's error output with the event log, so a test can look for a message without
  // depending on which of the two it was written to.
  std::string said(const qltest::ChildResult &r) { return r.err + event_log(); }
  // Tests that loop over cases call this first. Otherwise a message left by an earlier case could
  // satisfy the check of a later one, or break a check that a message is absent.
  void fresh_log() { std::filesystem::remove_all(host().path() + "/eventlog"); }
};

// --- The pool change ---

TEST_F(ElemChange, PoolChangeRefusalsTouchNoFile) {
  // The pool is chosen by a tag and not by an id because the pools come into being inside
  // with_pool, after the table of cases is built.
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
    // The body reports through its exit status and error output. Values are therefore checked
    // inside with CHILD_CHECK, and the wording of messages outside, once the result is back.
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      const tbs_dbid_t pool = c.target == kSame      ? e.pool
                              : c.target == kDerived ? add_pool(e, "d2", 2)
                                                     : add_pool(e, "s2", 1);
      objtest::Record rec("why");
      // Both counts are taken after the pool has been added, so they hold nothing but what the
      // change itself might add.
      const size_t events = events_of(e, t.element).size();
      const size_t vs_calls = container_calls(e);
      // The fourth argument is the move flag. It is 0 here, which is the whole reason for the
      // third refusal: the same kind of change with 1 goes through in
      // SourcePoolMoveCopiesEveryContainer.
      CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, pool, 0, &rec.info), kPrinted);
      // A refusal must also end any transaction the change opened, or the handle would turn down
      // the next operation.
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

// Unlike a source pool, a cleartext pool can be changed with the move flag at 0, since no
// version's source container has to follow. The test makes two changes in a row so that the second
// has an old pool to name.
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
    // The first change lengthens the two-entry list so that slot 3 exists, and the second replaces
    // the value in it. Slot 1, the source pool, must come through both untouched.
    CHILD_CHECK(o.pools.size() >= 4 && o.pools[3] == c2 && o.pools[1] == e.pool);
    const auto ev = events_of(e, t.element);
    CHILD_CHECK(ev.size() >= 2);
    // Leaves before the indexing below: with fewer than two events, size() - 2 would wrap round to
    // a huge unsigned index.
    if (ev.size() < 2) return 1;
    const auto &first = ev[ev.size() - 2], &second = ev.back();
    // Kind 7 with op 29 marks a pool change, here and in the source pool test. A type change also
    // has kind 7 but carries op 18.
    CHILD_CHECK_EQ(first.kind, 7);
    CHILD_CHECK_EQ(first.op, 29);
    // The event's comment holds both the caller's own text, "why" from the record, and the
    // sentence that names the old and new pools.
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
    // Drops the requests made while setting up, so the count of procedure 60 below belongs to the
    // move alone.
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, s2, 1, &rec.info), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], s2);
    size_t renames = 0;
    // Procedure 60 is expected once per container, so three times for this tree. The records keep
    // their ids and just take new names, which is why the versions need no new links.
    for (const auto &q : e.s->db.server().requests()) renames += q.proc == 60 ? 1 : 0;
    CHILD_CHECK_EQ(renames, t.conts.size());
    // Each record names its copy in the new pool, which holds the old data; the old pool is
    // empty.
    for (size_t i = 0; i < t.conts.size(); ++i) {
      // The record is looked up by its old id and must now carry another name. Reading the file
      // under that name then proves that the copy went with the right record: conts[1] must lead
      // to "data 1\n", not to another version's text.
      const std::string name = container(e, t.conts[i]);
      CHILD_CHECK(name != "1\\2\\c" + std::to_string(i));
      CHILD_CHECK_EQ(read(pool_dir(e, s2) + "/" + slashed(name)),
                     "data " + std::to_string(i) + "\n");
    }
    // The two counts together rule out leftovers: no old container remains in the first pool, and
    // the second holds exactly one file per container with no temporary beside them.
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
    // Four versions put the failure in the middle. Two copies already exist when the third request
    // is refused, so there is something to undo, and a fourth container is still to come.
    const Tree t = tree(e, 4);
    const tbs_dbid_t s2 = add_pool(e, "s2", 1);
    objtest::Record rec("why");
    // The third temporary container cannot be made.
    e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EACCES, 1, false, 2);
    const size_t events = events_of(e, t.element).size();
    // Any failure status will do here. What matters is the state checked below.
    CHILD_CHECK(elem_change_pool(e.v, t.element, s2, 1, &rec.info) != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
    CHILD_CHECK_EQ(events_of(e, t.element).size(), events);
    for (size_t i = 0; i < t.conts.size(); ++i)
      CHILD_CHECK_EQ(container(e, t.conts[i]), "1\\2\\c" + std::to_string(i));
    // The two finished copies must be gone from the new pool, while all four originals are still
    // in the old one.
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
    // Removes the file but keeps its record, so the change finds the name in the database and
    // fails when it reaches for the data. It is the last container, and no copy of the first two
    // may be left in the new pool either.
    std::filesystem::remove(e.file("1\\2\\c2"));
    objtest::Record rec("why");
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, s2, 1, &rec.info), kPrinted);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
    CHILD_CHECK_EQ(files_under(pool_dir(e, s2)).size(), size_t(0));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_THAT(said(r), HasSubstr("Unable to access \""));
  // The full path depends on the test's own directory, so the check takes the fixed opening of the
  // message and the end of the path. The quote, colon and space after "c2" show that a reason
  // follows the name.
  EXPECT_THAT(said(r), HasSubstr("c2\": "));
}

// Through the file copy service each container is fetched into a local file and sent to its
// temporary name in the new pool; the local copies go whatever the transfer gave, and a failed
// transfer names both ends with the status's text and leaves the element as it was.
TEST_F(ElemChange, SourcePoolMoveThroughTheFileCopyService) {
  struct Case {
    const char *what;
    // Zero lets the transfers to the new pool succeed. Any other value is the status the copy
    // service gives back for a store.
    int32_t store_status;
  } const cases[] = {{"every store answering", 0}, {"the store refused", TBS_ST_EACCES}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    const std::string calls = host().path() + "/calls";
    // The file of calls is written during the run and read back afterwards. It goes before each
    // case because the exact counts at the end would otherwise include the calls of the case
    // before.
    std::filesystem::remove(calls);
    // The script is reset to its defaults first so that nothing set for one case carries over, and
    // it must be complete before with_pool runs the body.
    copier_script_ = {};
    copier_script_.store_status = c.store_status;
    copier_script_.calls_file = calls;
    constexpr size_t kVersions = 3;
    // This is the one test that passes `true` after the body. The others leave it out and count no
    // calls of the file copy service.
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e, int(kVersions));
      const tbs_dbid_t s2 = add_pool(e, "s2", 1);
      objtest::Record rec("why");
      // The status is kept and checked inside the branches, because the two cases expect opposite
      // results from the same call.
      const tbs_status_t st = elem_change_pool(e.v, t.element, s2, 1, &rec.info);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      if (c.store_status == 0) {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_EQ(object(e, t.element).pools[1], s2);
        for (size_t i = 0; i < t.conts.size(); ++i)
          CHILD_CHECK_EQ(read(pool_dir(e, s2) + "/" + slashed(container(e, t.conts[i]))),
                         "data " + std::to_string(i) + "\n");
        CHILD_CHECK_EQ(files_under(e.pool_dir).size(), size_t(0));
      } else {
        CHILD_CHECK(st != 0);
        CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
        for (size_t i = 0; i < t.conts.size(); ++i)
          CHILD_CHECK_EQ(container(e, t.conts[i]), "1\\2\\c" + std::to_string(i));
        CHILD_CHECK_EQ(files_under(pool_dir(e, s2)).size(), size_t(0));
        CHILD_CHECK_EQ(files_under(e.pool_dir).size(), t.conts.size());
      }
      return 0;
    }, true);
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    // Checked for both cases: the local files the containers are fetched into must be removed
    // after a refused store as well as after a good one.
    EXPECT_THAT(tmp_files(), ::testing::IsEmpty());
    size_t fetched = 0, sent = 0;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) {
      // std::stoul reads the leading digits and stops at the first other character, so each line
      // is judged by the procedure number it starts with.
      const unsigned long proc = std::stoul(line);
      fetched += proc == QLFS_RETRIEVE ? 1 : 0;
      sent += proc == QLFS_STORE ? 1 : 0;
    }
    if (c.store_status == 0) {
      EXPECT_EQ(fetched, kVersions);
      EXPECT_EQ(sent, kVersions);
      EXPECT_THAT(said(r), Not(HasSubstr("Unable to copy")));
    } else {
      // The first container's transfer fails: nothing further is fetched.
      EXPECT_EQ(fetched, 1u);
      EXPECT_EQ(sent, 1u);
      EXPECT_THAT(said(r), HasSubstr("Unable to copy \""));
      EXPECT_THAT(said(r), HasSubstr("c0\" to \""));
      EXPECT_THAT(said(r), HasSubstr(std::string("\": ") + tbs_strerror(TBS_ST_EACCES) + ".\n"));
    }
  }
}

// Another process renames a container between the copies and the write transaction: the
// change is refused, the copies made in the new pool are removed, the element keeps its pool.
TEST_F(ElemChange, SourcePoolMoveOfAContainerChangedMeanwhileIsRefused) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t s2 = add_pool(e, "s2", 1);
    objtest::Record rec("why");
    const db_dbid_t moved = t.conts[1];
    // The hook runs as a write transaction starts, which is the gap between copying and
    // committing. Setting the same name again does no harm if it runs more than once, and `moved`
    // is captured by value so the hook does not depend on the local variable.
    e.s->db.before_each_write_start([moved](vobdb::Vob &vob) {
      vob.containers[moved] = "1\\2\\elsewhere";
    });
    const size_t events = events_of(e, t.element).size();
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, s2, 1, &rec.info), kPrinted);
    // Takes the hook away before the checks, so nothing they do can set it off again.
    e.s->db.before_each_write_start(nullptr);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).pools[1], e.pool);
    CHILD_CHECK_EQ(events_of(e, t.element).size(), events);
    CHILD_CHECK_EQ(container(e, t.conts[0]), std::string("1\\2\\c0"));
    CHILD_CHECK_EQ(files_under(pool_dir(e, s2)).size(), size_t(0));
    // The hook renames the record and leaves the file alone, so all three old files must still be
    // in the pool. That includes c1, although its record now says "elsewhere".
    CHILD_CHECK_EQ(files_under(e.pool_dir).size(), t.conts.size());
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_THAT(said(r), HasSubstr("Element was modified by another process during this "
                                 "operation.\n"));
}

TEST_F(ElemChange, EveryChangeRefusesAnOpenTransaction) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t c1 = add_pool(e, "ct1", 3);
    objtest::Record rec("why");
    db_db_h_t dbh = nullptr;
    // A read transaction is enough to cause the refusal. It belongs to the caller, who has to end
    // it.
    CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // The arguments would be accepted without the open transaction, since a first cleartext pool
    // needs no move flag. The error can thus be put down to the transaction.
    CHILD_CHECK_EQ(elem_change_pool(e.v, t.element, c1, 0, &rec.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, t.type, 1, &rec.info, nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(elem_change_ver_data(e.v, t.element, e.v, t.element), TBS_ST_ERROR);
    // The refused calls must leave the caller's transaction as they found it, still open, which is
    // what lets the next line end it normally.
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 1);
    CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
    // Still two entries, so the refused change to "ct1" did not add the cleartext slot.
    CHILD_CHECK_EQ(object(e, t.element).pools.size(), size_t(2));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  for (const char *op : {"elem_change_pool", "elem_change_type", "elem_change_ver_data"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Can't perform operation \"") + op +
                                       "\" while transaction in progress."));
}

// --- The type change ---

// An element type for file elements with manager `mgr` ("" none), `wk` making it that
// predefined object, `super` its supertype.
tbs_dbid_t add_eltype(Env &e, const std::string &name, const std::string &mgr, uint32_t wk = 0,
                      vob_mtype_t for_mtype = 5, tbs_dbid_t super = 0) {
  auto g = e.s->db.lock();
  vobdb::Object o;
  o.mtype = kMtypeEltype;
  o.name = name;
  // Says which kind of element the type is for: 5, the default, for file elements and 2 for
  // directory elements.
  o.type_word = for_mtype;
  o.manager = mgr;
  o.supertype = super;
  if (wk != 0) o.flags |= OBJ_FLAG_PREDEFINED;
  tbs_dbid_t id = 0;
  e.s->vob->create(o, &id, true);
  // The number can be registered just after creation, since it is tied to the id that create hands
  // back. Both this and the flag are needed to make the type a predefined object, as with
  // "text_file" and its number 8.
  if (wk != 0) {
    e.s->vob->start_trans(2, 1);
    e.s->vob->set_wk(wk, id);
    e.s->vob->end_trans();
  }
  return id;
}

// The element takes `type`; its readable data go to a cleartext pool of its own.
void give_type(Env &e, db_dbid_t element, tbs_dbid_t type) {
  // add_pool takes the database guard itself, so it runs before this function takes its own.
  const tbs_dbid_t cltxt = add_pool(e, "cdft", 3);
  auto g = e.s->db.lock();
  // The containers that tree made stay as they are and simply become the source containers of the
  // new type. A whole_copy type can use them directly, because each holds the plain data of one
  // version.
  e.s->vob->modify(element, [&](vobdb::Object &o) {
    o.type = type;
    o.pools = {0, e.pool, 0, cltxt};
  }, true);
}

TEST_F(ElemChange, TypeChangeRefusals) {
  enum Target { kSame, kBinaryDelta, kDirType, kNoManager, kOtherManagerNoFlag };
  struct Case {
    const char *what;
    Target target;
    // The case without a manager returns a plain error and the others kPrinted. Both have the same
    // value, so it is the message that separates them.
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"the same type", kSame, kPrinted, "New element type is the same as the old.\n"},
      {"binary_delta_file at level 0", kBinaryDelta, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"create binary delta element\" not valid while VOB feature level is less "
       "than 1.\n"},
      {"a type for directory elements", kDirType, kPrinted,
       "Element is file element, but type \"dirs\" is for directory element.\n"},
      {"one type without a manager", kNoManager, TBS_ST_ERROR, "Unexpected error.\n"},
      {"another manager without the flag", kOtherManagerNoFlag, kPrinted,
       "Changing element type requires changing to a different version manager.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      tbs_dbid_t type = t.type;
      // Types are added just for the case that needs them. kSame keeps the type the element
      // already has, and the binary delta case also sets the feature level to 0, below the 1 that
      // its message asks for.
      switch (c.target) {
        case kSame: break;
        case kBinaryDelta:
          type = add_eltype(e, "binary_delta_file", "tm", 51);
          feature_level(e, 0);
          break;
        case kDirType: type = add_eltype(e, "dirs", "tm", 0, 2); break;
        case kNoManager: type = add_eltype(e, "bare", ""); break;
        case kOtherManagerNoFlag: type = add_eltype(e, "other", "tm2"); break;
      }
      objtest::Record rec("why");
      const size_t events = events_of(e, t.element).size();
      e.s->db.server().clear_requests();
      // The flag is 0 throughout, but just the last case is refused because of it.
      // TypeChangeToAnotherManagerStoresEveryVersion passes 1 for a similar change and succeeds.
      CHILD_CHECK_EQ(elem_change_type(e.v, t.element, type, 0, &rec.info, nullptr), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      CHILD_CHECK_EQ(object(e, t.element).type, t.type);
      CHILD_CHECK_EQ(events_of(e, t.element).size(), events);
      // Procedure 48 is the request that sets an element's type, as the next test shows by
      // expecting it. None may be sent when the change is refused.
      for (const auto &q : e.s->db.server().requests()) CHILD_CHECK(q.proc != 48);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(said(r), HasSubstr(c.message));
    // No manager program may have been started. The record is cleared at the top of each case, so
    // this speaks for that case alone.
    EXPECT_TRUE(runs().empty());
  }
}

TEST_F(ElemChange, TypeChangeWithinOneManagerRewritesNoContainer) {
  clear_record();
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    // The new type has the same manager, "tm", as the old one. The containers stay readable, so
    // the change needs neither the flag nor a manager program.
    const tbs_dbid_t same_mgr = add_eltype(e, "again", "tm");
    objtest::Record rec("why");
    tbs_dbid_t cached = 0;
    // Reading the type here fills the handle's cache with the old value. Without this the later
    // read would fetch the new type anyway and could not show that the change emptied the cache.
    CHILD_CHECK_EQ(map_obj_get_type(e.v, t.element, &cached), 0);
    e.s->db.server().clear_requests();
    const size_t vs_calls = container_calls(e);
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, same_mgr, 0, &rec.info, nullptr), 0);
    bool set_type = false;
    for (const auto &q : e.s->db.server().requests()) {
      set_type |= q.proc == 48;
      // Procedures 58 and 63 make a container record and point a version at one. A change within
      // one manager needs neither.
      CHILD_CHECK(q.proc != 58 && q.proc != 63);
    }
    CHILD_CHECK(set_type);
    CHILD_CHECK_EQ(container_calls(e), vs_calls);
    CHILD_CHECK_EQ(object(e, t.element).type, same_mgr);
    // The type cache was emptied: the element's type is read anew.
    CHILD_CHECK_EQ(map_obj_get_type(e.v, t.element, &cached), 0);
    CHILD_CHECK_EQ(cached, same_mgr);
    const auto ev = events_of(e, t.element);
    CHILD_CHECK(!ev.empty());
    if (ev.empty()) return 1;
    CHILD_CHECK_EQ(ev.back().kind, 7);
    CHILD_CHECK_EQ(ev.back().op, 18);
    CHILD_CHECK(ev.back().comment.find("Changed element type from \"file\" to \"again\".") !=
                std::string::npos);
    CHILD_CHECK(ev.back().comment.find("why") != std::string::npos);
    CHILD_CHECK_EQ(container(e, t.conts[2]), std::string("1\\2\\c2"));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_TRUE(runs().empty());
}

// A replayed change naming the type the element has already (the exporting replica changed
// it to what this replica holds): no refusal, no record rewritten, only an event with an empty
// comment and the entry appended as received.
TEST_F(ElemChange, ReplayedChangeToTheSameTypeOnlyRecordsTheEventAndTheEntry) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    tbs_oid_t oid_b{};
    {
      auto g = e.s->db.lock();
      // The VOB's flag, the two replicas and the registered local replica are all set up in the
      // database before refresh, so that the handle picks up the flag in one step.
      e.s->vob->modify(e.s->vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x40; }, true);
      vobdb::Fixture f(*e.s->vob);
      const db_dbid_t local = f.replica("L", 0, true);
      const db_dbid_t b = f.replica("B");
      // The epoch of 5 goes with the 6 given to entry_of below: the replayed entry is the one that
      // follows what is already recorded for replica B.
      f.epoch(local, b, 5);
      oid_b = e.s->vob->find(b)->oid;
      e.s->vob->start_trans(2, 1);
      e.s->vob->set_wk(21, local);
      e.s->vob->end_trans();
    }
    refresh(e);
    vob_oplog_data_t p{};
    p.op = 50;
    // The entry names the element and the type by oid. The type is the one the element has at this
    // moment, which in an ordinary call would be refused as "the same as the old".
    p.u.chtype_elem.elem_oid = object(e, t.element).oid;
    p.u.chtype_elem.eltype_oid = object(e, t.type).oid;
    objtest::Entry ent = objtest::entry_of(50, p, oid_b, 6);
    const size_t events = events_of(e, t.element).size();
    size_t logged = 0;
    {
      auto g = e.s->db.lock();
      logged = e.s->vob->oplog.size();
    }
    e.s->db.server().clear_requests();
    const size_t vs_calls = container_calls(e);
    // Replay is switched on for replica B just around the call and off again before the checks, so
    // the handle is back in its ordinary state for them.
    CHILD_CHECK_EQ(map_set_replay(e.v, 1, &oid_b), 0);
    // Element, type, flag and record are all passed as zero or null, so everything the change
    // needs has to come from the entry.
    CHILD_CHECK_EQ(elem_change_type(e.v, 0, 0, 0, nullptr, &ent.ent), 0);
    CHILD_CHECK_EQ(map_set_replay(e.v, 0, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).type, t.type);
    for (const auto &q : e.s->db.server().requests())
      CHILD_CHECK(q.proc != 48 && q.proc != 58 && q.proc != 63);
    CHILD_CHECK_EQ(container_calls(e), vs_calls);
    const auto ev = events_of(e, t.element);
    CHILD_CHECK_EQ(ev.size(), events + 1);
    // Both the lost event and an extra one end the body here, before back() is read, since the
    // checks below describe exactly one new event.
    if (ev.size() != events + 1) return 1;
    CHILD_CHECK_EQ(ev.back().kind, 7);
    CHILD_CHECK_EQ(ev.back().op, 18);
    CHILD_CHECK_EQ(ev.back().comment, std::string());
    {
      auto g = e.s->db.lock();
      CHILD_CHECK_EQ(e.s->vob->oplog.size(), logged + 1);
    }
    for (size_t i = 0; i < t.vers.size(); ++i)
      CHILD_CHECK_EQ(container(e, t.conts[i]), "1\\2\\c" + std::to_string(i));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_THAT(r.err, Not(HasSubstr("New element type is the same as the old.")));
}

// From a whole-copy type (whose source containers are the versions' data) to the stand-in
// manager, which keeps one container per element: \main\0 makes it, the later versions are
// added to it in place, each stored in snapshot order against its data predecessor's new
// container.  One container record is made and named by every version; the old containers go
// after the commit.
TEST_F(ElemChange, TypeChangeToAnotherManagerStoresEveryVersion) {
  // Two programs are enough. The old type is a whole copy, so its versions need no program to
  // rebuild their data and "tm2" just has to store them.
  install("tm2", "create_element");
  install("tm2", "create_version");
  // The first script writes "first" to the file named by its fifth argument, which is the text
  // looked for in the new container later. The second records the contents of the file named by
  // its tenth argument.
  script("create_element", "write 5 first\nexit 103\n");
  script("create_version", "cat 10\nexit 102\n");
  clear_record();
  std::string made;
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t wc = add_eltype(e, "wc", "whole_copy");
    give_type(e, t.element, wc);
    const tbs_dbid_t tm2 = add_eltype(e, "t2", "tm2");
    objtest::Record rec("why");
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, tm2, 1, &rec.info, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).type, tm2);
    size_t creates = 0, sets = 0;
    for (const auto &q : e.s->db.server().requests()) {
      creates += q.proc == 58 ? 1 : 0;
      sets += q.proc == 63 ? 1 : 0;
    }
    // One record is made and three links are set, because the new manager keeps all versions
    // together. In VerDataOnOneHandleRepointsEveryVersion the count of new records equals the
    // number of versions instead.
    CHILD_CHECK_EQ(creates, size_t(1));
    CHILD_CHECK_EQ(sets, t.vers.size());
    db_dbid_t first = 0;
    for (size_t i = 0; i < t.vers.size(); ++i) {
      db_dbid_t cont = 0;
      {
        auto g = e.s->db.lock();
        cont = e.s->vob->ver_containers[t.vers[i]];
      }
      if (i == 0) first = cont;
      // Each version must name the record found for \main\0, and the old file of each must be
      // gone.
      CHILD_CHECK_EQ(cont, first);
      CHILD_CHECK(!exists(e.file("1\\2\\c" + std::to_string(i))));
    }
    made = container(e, first);
    CHILD_CHECK_EQ(read(e.file(made)), std::string("first\n"));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  const auto ran = runs();
  // Three versions give three runs: create_element for \main\0 and create_version for \main\1 and
  // \main\2, in that order.
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0][0], "create_element");
  EXPECT_EQ(ran[1][0], "create_version");
  EXPECT_EQ(ran[2][0], "create_version");
  // \main\2 is stored against the container made for \main\0, not \main\1's old one; and so
  // reads the data the new manager wrote.
  ASSERT_GE(ran[2].size(), 10u);
  EXPECT_THAT(ran[2][9], HasSubstr(made.substr(made.rfind('\\') + 1)));
  // Shows that the last run was handed the data of \main\2 and not that of an earlier version.
  EXPECT_THAT(record_text(), HasSubstr("cat 10: data 2"));
}

// Changing to a whole-copy type from another manager warns that the old cleartext containers
// stay until scrubbed, and completes; leaving a whole-copy type says nothing of it.
TEST_F(ElemChange, TypeChangeToAWholeCopyTypeWarnsOfTheCleartextLeftBehind) {
  const std::string warning =
      "When changing to an element type that uses the whole_copy type manager, the element's "
      "existing cleartext containers remain in the VOB storage pool until scrubbed.  Ask your "
      "Quillon administrator to scrub old cleartext containers.\n";
  struct Case {
    const char *what;
    const char *from, *to;
    bool warned;
  } const cases[] = {{"into whole_copy", "tm2", "whole_copy", true},
                     {"out of whole_copy", "whole_copy", "tm2", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    // The manager being entered needs the programs that store versions, and the one being left
    // needs the one that rebuilds them. With "tm2" as the old manager the version data have to be
    // produced before they can be stored again.
    install(c.to, "create_element");
    install(c.to, "create_version");
    install(c.from, "construct_version");
    script("create_element", "write 5 first\nexit 103\n");
    script("create_version", "cat 10\nexit 102\n");
    script("construct_version", "copy 1 2\nexit 102\n");
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      // Every whole copy asks for the element's permanent name: the server gives a taken
      // one a fresh name beside it.
      e.vs->fresh_names(true);
      const Tree t = tree(e);
      give_type(e, t.element, add_eltype(e, "old", c.from));
      const tbs_dbid_t to = add_eltype(e, "new", c.to);
      objtest::Record rec("why");
      // The managers differ in both cases, so the flag must be 1 for the change to go ahead.
      CHILD_CHECK_EQ(elem_change_type(e.v, t.element, to, 1, &rec.info, nullptr), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      CHILD_CHECK_EQ(object(e, t.element).type, to);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    if (c.warned)
      EXPECT_THAT(said(r), HasSubstr(warning));
    else
      EXPECT_THAT(said(r), Not(HasSubstr("until scrubbed")));
  }
}

// In a VOB counting lines, leaving the "text_file" family clears every version's count and
// entering it counts each version's line ends plus one.
TEST_F(ElemChange, TypeChangeAcrossTextFileRewritesLineCounts) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    // Both types use whole_copy, so moving between them needs no flag and stores no version again.
    // The line counts are what the change has to rewrite.
    const tbs_dbid_t text = add_eltype(e, "text_file", "whole_copy", 8);
    const tbs_dbid_t bin = add_eltype(e, "bin", "whole_copy");
    give_type(e, t.element, bin);
    // Gives the last version three line ends in place of one, so the expected counts are not all
    // alike.
    e.put("1\\2\\c2", "a\nb\nc\n");
    {
      auto g = e.s->db.lock();
      e.s->vob->modify(e.s->vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x1000; },
                       true);
      for (const db_dbid_t v : t.vers)
        e.s->vob->modify(v, [](vobdb::Object &o) {
          // The line count is kept in `fstat.mode`. The 77 is a value no version here can reach,
          // so a version the change skipped would show up at once.
          o.fstat.mode = 77;
          o.fstat.nlink = 0;
        }, true);
    }
    refresh(e);
    CHILD_CHECK_EQ(map_is_pc_line_count(e.v), 1);
    objtest::Record rec("why");
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, text, 0, &rec.info, nullptr), 0);
    // Line ends plus one: "data 0\n" and "data 1\n" give 1 + 1 = 2 each, and "a\nb\nc\n" gives 3 +
    // 1 = 4.
    const uint32_t want[] = {2, 2, 4};
    for (size_t i = 0; i < t.vers.size(); ++i) {
      CHILD_CHECK_EQ(uint32_t(object(e, t.vers[i]).fstat.mode), want[i]);
      CHILD_CHECK_EQ(object(e, t.vers[i]).fstat.nlink, 0u);
    }
    // The way back clears the counts that the first change wrote, so 2, 2 and 4 must all become 0.
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, bin, 0, &rec.info, nullptr), 0);
    for (const db_dbid_t v : t.vers) CHILD_CHECK_EQ(uint32_t(object(e, v).fstat.mode), 0u);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// From a manager that stores large files to one that does not, with a version over 2 GB:
// refused before any version is stored or any record written.
TEST_F(ElemChange, TypeChangeToAManagerWithoutLargeFilesRefusesALargeVersion) {
  // The programs are installed so that the refusal cannot come from their absence. The empty list
  // of runs at the end shows that neither was started.
  install("tm2", "create_element");
  install("tm2", "create_version");
  clear_record();
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t wc = add_eltype(e, "wc", "whole_copy");
    give_type(e, t.element, wc);
    const tbs_dbid_t tm2 = add_eltype(e, "t2", "tm2");
    {
      auto g = e.s->db.lock();
      // 3 << 30 is 3221225472 bytes, above the limit of 2147483648. The change has to judge by the
      // size in the version's record, since the container itself still holds just "data 1\n". The
      // shift is done in 64 bits because the result does not fit in 32.
      e.s->vob->modify(t.vers[1], [](vobdb::Object &o) { o.fstat.size = int64_t(3) << 30; },
                       true);
    }
    objtest::Record rec("why");
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, tm2, 1, &rec.info, nullptr), kPrinted);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK_EQ(object(e, t.element).type, wc);
    for (const auto &q : e.s->db.server().requests())
      CHILD_CHECK(q.proc != 48 && q.proc != 58 && q.proc != 63);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_THAT(said(r), HasSubstr("Element's type manager must support large files because at "
                                 "least one version is larger than 2GB.\n"));
  EXPECT_TRUE(runs().empty());
}

// A version 0 on a branch whose data is its predecessor's (the same container) counts what
// the predecessor counts, not the 1 of a version without data.
TEST_F(ElemChange, TypeChangeIntoTextFileGivesABranchVersionZeroItsPredecessorsCount) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    const tbs_dbid_t text = add_eltype(e, "text_file", "whole_copy", 8);
    const tbs_dbid_t bin = add_eltype(e, "bin", "whole_copy");
    give_type(e, t.element, bin);
    // Three line ends make the expected count 4, which is clearly different from the 1 that a
    // version without data gets (no line ends, plus one).
    e.put("1\\2\\c2", "a\nb\nc\n");
    db_dbid_t zero = 0;
    {
      auto g = e.s->db.lock();
      vobdb::Fixture f(*e.s->vob);
      const db_dbid_t dev = f.branch(t.vers[2], "dev");
      // The first version made on the new branch is its version 0. Linking it to the record of
      // \main\2 makes the two share one container, the state the test is about.
      zero = f.version(dev);
      e.s->vob->ver_containers[zero] = t.conts[2];
      e.s->vob->modify(e.s->vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x1000; },
                       true);
    }
    refresh(e);
    CHILD_CHECK_EQ(map_is_pc_line_count(e.v), 1);
    // Confirms that the version made above really is number 0, as the test would otherwise pass on
    // an ordinary version.
    CHILD_CHECK_EQ(object(e, zero).number, 0u);
    objtest::Record rec("why");
    CHILD_CHECK_EQ(elem_change_type(e.v, t.element, text, 0, &rec.info, nullptr), 0);
    CHILD_CHECK_EQ(uint32_t(object(e, t.vers[2]).fstat.mode), 4u);
    CHILD_CHECK_EQ(uint32_t(object(e, zero).fstat.mode), 4u);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// --- Copying version data ---

// On one handle the element's versions take copies of its own containers: both snapshots come
// from one read transaction, every version is repointed to a new record and the containers no
// version names any longer are removed.
TEST_F(ElemChange, VerDataOnOneHandleRepointsEveryVersion) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    CHILD_CHECK_EQ(map_is_privileged(e.v, 1), 0);
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(elem_change_ver_data(e.v, t.element, e.v, t.element), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    size_t starts = 0, creates = 0;
    for (const auto &q : e.s->db.server().requests()) {
      starts += q.proc == 4 ? 1 : 0;
      creates += q.proc == 58 ? 1 : 0;
    }
    // One new record per version is expected here, since each copy keeps its own container.
    CHILD_CHECK_EQ(creates, t.conts.size());
    for (size_t i = 0; i < t.vers.size(); ++i) {
      db_dbid_t cont = 0;
      {
        auto g = e.s->db.lock();
        cont = e.s->vob->ver_containers[t.vers[i]];
      }
      // The version must point to a record with a new id, not to the old record under another
      // name. The data behind it stay the same, and the old file is gone because no version names
      // it now.
      CHILD_CHECK(cont != t.conts[i]);
      CHILD_CHECK_EQ(read(e.file(container(e, cont))), "data " + std::to_string(i) + "\n");
      CHILD_CHECK(!exists(e.file("1\\2\\c" + std::to_string(i))));
    }
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// Source versions the target element does not know (another element's): the copies made
// are removed, and the target keeps its records and its containers.
TEST_F(ElemChange, VerDataOfVersionsUnknownInTheTargetLeavesTheTargetAsItWas) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    db_dbid_t other = 0;
    std::vector<db_dbid_t> other_vers;
    {
      auto g = e.s->db.lock();
      vobdb::Fixture f(*e.s->vob);
      const auto el = f.element("bar.c", 2);
      other = el.element;
      other_vers = el.versions;
      // The other element shares the type and the pool of the first, so the versions alone make
      // the copy impossible.
      e.s->vob->modify(other, [&](vobdb::Object &o) {
        o.type = t.type;
        o.pool = e.pool;
        o.pools = {0, e.pool};
      }, true);
      for (size_t i = 0; i < other_vers.size(); ++i) {
        // Ids from 40 on keep clear of the 20 to 22 that tree has put in the same map.
        const db_dbid_t c = db_dbid_t(40 + i);
        const std::string name = "1\\2\\d" + std::to_string(i);
        e.s->vob->containers[c] = name;
        e.s->vob->ver_containers[other_vers[i]] = c;
      }
    }
    for (size_t i = 0; i < other_vers.size(); ++i)
      e.put("1\\2\\d" + std::to_string(i), "other " + std::to_string(i) + "\n");
    // Taken once both elements' files are in place, five in all. The comparison after the failed
    // call covers the names and not just the number, so it shows both a copy left behind and an
    // original taken away.
    const auto before = files_under(pool_dir(e, e.pool));
    // The element that receives the data comes first and the one they are read from second.
    CHILD_CHECK(elem_change_ver_data(e.v, t.element, e.v, other) != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK(files_under(pool_dir(e, e.pool)) == before);
    for (size_t i = 0; i < other_vers.size(); ++i) {
      // The element the data were read from must keep its own links too, as a failed copy may
      // alter neither side.
      auto g = e.s->db.lock();
      CHILD_CHECK_EQ(e.s->vob->ver_containers[other_vers[i]], db_dbid_t(40 + i));
    }
    for (size_t i = 0; i < t.vers.size(); ++i)
      CHILD_CHECK_EQ(read(e.file("1\\2\\c" + std::to_string(i))),
                     "data " + std::to_string(i) + "\n");
    // The handle still works.
    CHILD_CHECK_EQ(elem_change_ver_data(e.v, t.element, e.v, t.element), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

}  // namespace elem_change_test
}  // namespace
