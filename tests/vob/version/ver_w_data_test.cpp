// Storing a version's data against hostA's stand-ins and the stand-in manager program: the
// large-file size check, the manager's operation each store chooses with its vector and exit
// status, the container the database then records by container status, and the clean-up of
// the old container through the vob server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "tbs/tbs_uuid.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "vob/api/vob_ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr_xdr.h"
#include "vob/version/ver_w.h"

namespace {
namespace ver_w_data_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tsoptest::Env;
using Words = std::vector<std::string>;

constexpr vob_mtype_t kMtypeEltype = 13;
constexpr int32_t kFileElem = 5;
constexpr char kLargeText[] =
    "VOB schema, feature level, and element's type manager must support large file versions.\n";

// The text is copied into the returned string, so the local 64-byte buffer can go away on return.
std::string text_of(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

// An element type with manager `mgr` ("" none); `wk` makes it that predefined object.
tbs_dbid_t add_eltype(Env &e, const std::string &mgr, uint32_t wk = 0) {
  auto g = e.s->db.lock();
  vobdb::Object o;
  o.mtype = kMtypeEltype;
  o.name = wk != 0 ? "process_def_object" : "t";
  o.type_word = kFileElem;
  o.manager = mgr;
  // A nonzero wk flags the object as predefined here; the short transaction below then registers
  // its id under wk, so that it can be found as that well-known object and not merely by its name.
  if (wk != 0) o.flags |= OBJ_FLAG_PREDEFINED;
  tbs_dbid_t id = 0;
  e.s->vob->create(o, &id, true);
  if (wk != 0) {
    e.s->vob->start_trans(2, 1);
    e.s->vob->set_wk(wk, id);
    e.s->vob->end_trans();
  }
  return id;
}

// "foo.c" with \main\0 to \main\2 in the pool; \main\0 and \main\2 hold data of their own
// (containers "1\2\cont0" and "1\2\cont2", both in the pool), \main\1 shares \main\0's.
struct Tree {
  db_dbid_t element = 0, main = 0;
  std::vector<db_dbid_t> vers;
  db_dbid_t cont0 = 0, cont2 = 0;
  tbs_oid_t elem_oid{}, main_oid{};
  std::vector<tbs_oid_t> ver_oids;
};

// Changes the database only: no container file is written, so a test that needs one on disk must
// call e.put itself. \main\1 gets no entry in ver_containers, and that absence is what makes it a
// version sharing \main\0's data.
Tree tree(Env &e) {
  Tree t;
  auto g = e.s->db.lock();
  vobdb::Fixture f(*e.s->vob);
  const auto el = f.element("foo.c", 3);
  t.element = el.element;
  t.main = el.main;
  t.vers = el.versions;
  e.s->vob->modify(t.element, [&](vobdb::Object &o) {
    o.pool = e.pool;
    o.pools = {0, e.pool};
  }, true);
  // Container ids are picked by hand and differ from each other, so a test can tell which
  // container a version ended up with. The record tests count on these two being the whole
  // container table.
  t.cont0 = 7;
  t.cont2 = 9;
  e.s->vob->containers[t.cont0] = "1\\2\\cont0";
  e.s->vob->containers[t.cont2] = "1\\2\\cont2";
  e.s->vob->ver_containers[t.vers[0]] = t.cont0;
  e.s->vob->ver_containers[t.vers[2]] = t.cont2;
  t.elem_oid = e.s->vob->find(t.element)->oid;
  t.main_oid = e.s->vob->find(t.main)->oid;
  // Kept in the order of vers, so an index into either vector is also the version's number on
  // \main.
  for (const db_dbid_t v : t.vers) t.ver_oids.push_back(e.s->vob->find(v)->oid);
  return t;
}

// The database procedures sent since the last clear, as " 322 58 ..." text.
std::string sent(Env &e) {
  std::string out;
  // Each number gets a leading space, so expected strings start with one too, and no requests at
  // all gives an empty string.
  for (const auto &q : e.s->db.server().requests()) out += " " + std::to_string(q.proc);
  return out;
}

class VerWData : public tsoptest::TsopTest {
 protected:
  // Three managers with different sets of operations: "tm" has the three that a store can choose,
  // "large" has create_version64 beside create_version, and "small" has create_version alone. That
  // one difference makes "large" accept a big file and "small" refuse it in the size check.
  void SetUp() override {
    TsopTest::SetUp();
    install("tm", "create_element");
    install("tm", "create_branch");
    install("tm", "create_version");
    install("large", "create_version");
    install("large", "create_version64");
    install("small", "create_version");
  }
  // What a run printed: its error output and the internal errors it logged since fresh_log().
  std::string said(const qltest::ChildResult &r) { return r.err + event_log(); }
  // Call it before each case whose messages are checked. The log outlives a child run, so text
  // left by one case could satisfy, or spoil, the message check of the next. Removing a directory
  // that does not exist is no error.
  void fresh_log() { std::filesystem::remove_all(host().path() + "/eventlog"); }
  // A sparse file of `size` bytes at C:\d\<name>.
  void sparse(const std::string &name, off_t size) {
    const std::string path = host().path() + "/drive_c/d/" + name;
    std::filesystem::create_directories(host().path() + "/drive_c/d");
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    // truncate needs an existing file, which the stream opened and closed just above provides; it
    // then extends the file without writing data. A failed ASSERT leaves only this helper, so the
    // calling test carries on.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
  }
};

// Suites of their own keep each entry of the test program short.
class VerWDataStore : public VerWData {};
class VerWDataRecord : public VerWData {};

// --- The large-file size check ---

TEST_F(VerWData, LargeFileCheckAsksOnlyFromTheThreshold) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    const char *mgr;  // "" : the type has no manager, so a question fails
    int64_t size;
    int quiet;
    tbs_status_t status;
    int ok;
    bool message;
  };
  // 2147483647 is 2^31 - 1, the largest size accepted without a question: its type has no manager,
  // so asking would give TBS_ST_ERROR. One byte more reaches the level check. 5 << 30 is 2^32 +
  // 2^30, whose low 32 bits alone are 2^30, under the threshold; the row therefore fails if only
  // the low word is looked at.
  const Case cases[] = {
      {"below the threshold asks nothing", 4, "", 2147483647LL, 0, 0, 1, false},
      {"level 4 refuses", 4, "", 2147483648LL, 0, 0, 0, true},
      {"level 4 refuses quietly", 4, "", 2147483648LL, 1, 0, 0, false},
      {"level 5 asks the manager: yes", 5, "large", 2147483648LL, 0, 0, 1, false},
      {"level 5 asks the manager: no (high word)", 5, "small", int64_t(5) << 30, 0, 0, 0, true},
      {"level 5 without a manager fails", 5, "", 2147483648LL, 0, TBS_ST_ERROR, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    // The body runs in a child process, so the test sees its outcome only through the exit status,
    // the error output and the log. Returning 0 means the body reached its end.
    auto r = with_pool(
        [&](Env &e) -> int {
          const tbs_dbid_t type = add_eltype(e, c.mgr);
          int vob_ok = -1;
          CHILD_CHECK_EQ(vob_ob_supports_lfs(e.v, &vob_ok), 0);
          // The VOB's own answer depends on the feature level alone; the manager matters only in
          // the check of the element type below.
          CHILD_CHECK_EQ(vob_ok, c.level >= 5 ? 1 : 0);
          tbs_fstat_db_t f{};
          f.size = c.size;
          // Starts at a value that is neither answer, so the check also proves that ok is set to 0
          // when the call itself fails.
          int ok = -1;
          CHILD_CHECK_EQ(vob_ob_eltype_check_size_lfs(e.v, type, &f, c.quiet, &ok), c.status);
          CHILD_CHECK_EQ(ok, c.ok);
          return 0;
        },
        false, c.level);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message) {
      EXPECT_THAT(said(r), HasSubstr(kLargeText));
    } else {
      // Covers the accepted sizes, the quiet refusal and the failed question: a caller that gets
      // ok = 0 cannot assume that the large-file text was printed.
      EXPECT_THAT(said(r), Not(HasSubstr(kLargeText)));
    }
    if (c.status != 0) {
      EXPECT_THAT(said(r), HasSubstr("No type manager"));
    }
  }
}

// --- The manager's operation ---

TEST_F(VerWDataStore, StoreChoosesTheOperationAndMapsItsExit) {
  enum Src { kNone, kWithData, kSharing };  // no source; \main\2; \main\1 (data of \main\0)
  struct Case {
    const char *what;
    Src src;
    // The new version's number on its branch. 0 marks the first version, which may be stored
    // without a data file.
    uint32_t number;
    // The data file's text; nullptr: no data pathname; "": an empty one; "-": a missing file.
    const char *data;
    // Numbers in a script are word positions in the recorded run, where word 0 is the operation
    // and word 1 the event time. The new container is word 5 for create_element and create_version
    // but word 4 for create_branch. "same 9 10" compares create_version's predecessor container
    // with its data file, and "need 8" wants create_branch's predecessor container.
    const char *script;
    int identical_ok;
    bool process_def;
    tbs_status_t status;
    uint32_t cont_status;
    const char *op;  // the operation run, nullptr for none
    const char *message;
  };
  // The rows fix the order of choice: no source gives create_element; otherwise a data file gives
  // create_version, even for number 0; otherwise number 0 gives create_branch; anything else fails
  // before a manager runs. Exit 102, 103 and 104 become VER_CONT_IN_PLACE, VER_CONT_REPLACE and
  // VER_CONT_NEW, while exit 1 is a failure with VER_CONT_NONE. Identical data passes with the
  // flag, for process_def_object, or for version 0.
  const Case cases[] = {
      {"no source: create_element", kNone, 0, nullptr, "write 5 first\nexit 103\n", 0, false,
       0, VER_CONT_REPLACE, "create_element", nullptr},
      {"number 0 from the data predecessor: create_branch", kWithData, 0, nullptr,
       "write 4 branch\nexit 104\n", 0, false, 0, VER_CONT_NEW, "create_branch", nullptr},
      {"number 0 from a version sharing data: create_version, identical accepted", kSharing, 0,
       "old 0\n", "same 9 10\nwrite 5 v\nexit 104\n", 0, false, 0, VER_CONT_NEW,
       "create_version", nullptr},
      {"exit 104", kWithData, 3, "new\n", "write 5 v\nexit 104\n", 0, false, 0, VER_CONT_NEW,
       "create_version", nullptr},
      {"exit 102", kWithData, 3, "new\n", "exit 102\n", 0, false, 0, VER_CONT_IN_PLACE,
       "create_version", nullptr},
      {"exit 103", kWithData, 3, "new\n", "write 5 v\nexit 103\n", 0, false, 0,
       VER_CONT_REPLACE, "create_version", nullptr},
      {"identical data refused", kWithData, 3, "old 2\n", "same 9 10\nexit 104\n", 0, false,
       TBS_ST_ERROR, VER_CONT_NONE, "create_version",
       "By default, won't create version with data identical to predecessor.\n"},
      {"identical data with the flag", kWithData, 3, "old 2\n", "same 9 10\nwrite 5 v\nexit 104\n",
       1, false, 0, VER_CONT_NEW, "create_version", nullptr},
      {"identical data of process_def_object", kWithData, 3, "old 2\n",
       "same 9 10\nwrite 5 v\nexit 104\n", 0, true, 0, VER_CONT_NEW, "create_version", nullptr},
      {"the manager fails", kWithData, 3, "new\n", "exit 1\n", 0, false, TBS_ST_ERROR,
       VER_CONT_NONE, "create_version", "Type manager \"tm\" failed create_version operation.\n"},
      {"the predecessor's container is missing: the manager fails", kWithData, 0, nullptr,
       "need 8\nwrite 4 branch\nexit 104\n", 0, false, TBS_ST_ERROR, VER_CONT_NONE,
       "create_branch", "Type manager \"tm\" failed create_branch operation.\n"},
      {"neither data nor a branch's first", kWithData, 3, nullptr, "exit 104\n", 0, false,
       TBS_ST_ERROR, VER_CONT_NONE, nullptr, "Unexpected error.\n"},
      {"an empty data pathname is none", kWithData, 3, "", "exit 104\n", 0, false, TBS_ST_ERROR,
       VER_CONT_NONE, nullptr, "Unexpected error.\n"},
      {"a missing data file", kWithData, 3, "-", "exit 104\n", 0, false,
       tbs_errno2status(ENOENT), VER_CONT_NONE, nullptr, nullptr},
  };
  const char *const ops[] = {"create_element", "create_branch", "create_version"};
  // Made by hand because the store runs before the version exists: no object with this oid is
  // created here, and the manager only receives it as text.
  const tbs_oid_t ver_oid = [] {
    tbs_oid_t o{};
    o.time_low = 0x77;
    o.node[5] = 3;
    return o;
  }();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    // The same script goes behind all three operations, so whichever one the store picks behaves
    // as the row says, and the recorded run shows which it was.
    for (const char *op : ops) script(op, c.script);
    clear_record();
    const std::string data_file = host().path() + "/drive_c/d/data";
    std::filesystem::create_directories(host().path() + "/drive_c/d");
    // Drops the file of the previous row; otherwise the row with a missing data file would find
    // one.
    std::filesystem::remove(data_file);
    const std::string data = c.data != nullptr ? c.data : "";
    if (!data.empty() && data != "-") host().write_file("drive_c/d/data", data);
    // Keeps three inputs apart that the line above merges: nullptr stays nullptr, "" stays an
    // empty pathname, and "-" becomes the usual pathname of a file that was not written, which
    // gives the ENOENT status.
    const char *data_pname = c.data == nullptr ? nullptr : data.empty() ? "" : "C:\\d\\data";
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      e.put("1\\2\\cont0", "old 0\n");
      // A script that needs the old container runs without it.
      if (std::string(c.script).rfind("need 8", 0) != 0) e.put("1\\2\\cont2", "old 2\n");
      const tbs_dbid_t type = add_eltype(e, "tm", c.process_def ? 53 : 0);
      // For kSharing the source is \main\1, but the data belongs to \main\0; the checks below
      // expect the store to follow that link and report \main\0 as predecessor.
      const tbs_dbid_t src = c.src == kNone ? 0 : c.src == kWithData ? t.vers[2] : t.vers[1];
      tbs_fstat_db_t f{};
      f.type = 1;
      f.mode = 0444;
      // The outputs start with values that no row expects, so an output left untouched shows up:
      // with no source, pred must become 0 and pred_cont empty, and on failure pred must be 0 and
      // cont VER_CONT_NONE.
      tbs_dbid_t pred = 99;
      char pred_cont[256] = "x", new_cont[256] = "";
      uint32_t cont = 99;
      // The event time goes in as two words, low then high: 0x89abcdef and 1 are seen by the
      // manager as the single number 189abcdef.
      CHILD_CHECK_EQ(ver_store_data_upd_cont(e.v, &ver_oid, &t.elem_oid, &t.main_oid, type, e.pool,
                                             c.number, src,
                                             data_pname,
                                             0x89abcdefu, 1u, &f, c.identical_ok, &pred,
                                             sizeof pred_cont, pred_cont, sizeof new_cont,
                                             new_cont, &cont),
                     c.status);
      CHILD_CHECK_EQ(cont, c.cont_status);
      // Holds for successful and failed rows alike: the store leaves no transaction open behind
      // it.
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      if (c.status == 0) {
        const tbs_dbid_t want_pred = c.src == kNone ? 0 : c.src == kWithData ? t.vers[2] : t.vers[0];
        CHILD_CHECK_EQ(pred, want_pred);
        CHILD_CHECK_EQ(std::string(pred_cont), c.src == kNone        ? std::string()
                                               : c.src == kWithData ? std::string("1\\2\\cont2")
                                                                    : std::string("1\\2\\cont0"));
        // Exit 102 is left out because with VER_CONT_IN_PLACE no new container name is promised.
        if (c.cont_status != VER_CONT_IN_PLACE) CHILD_CHECK(new_cont[0] != '\0');
      } else {
        CHILD_CHECK_EQ(pred, tbs_dbid_t(0));
      }
      const auto ran = runs();
      CHILD_CHECK_EQ(ran.size(), size_t(c.op != nullptr ? 1 : 0));
      // The size is tested again so that ran[0] is not read when no run was recorded.
      if (c.op != nullptr && ran.size() == 1) {
        const Words &run = ran[0];
        CHILD_CHECK_EQ(run[0], std::string(c.op));
        // The event time, both words, as hexadecimal text.
        CHILD_CHECK_EQ(run[1], std::string("189abcdef"));
        if (std::string(c.op) == "create_element") {
          CHILD_CHECK(run.size() == 6 && run[2] == text_of(t.elem_oid) &&
                      run[3] == text_of(t.main_oid) && run[4] == text_of(ver_oid));
        } else {
          // The new branch and version, then the data predecessor's branch, oid and number
          // and its container.
          const bool branch = std::string(c.op) == "create_branch";
          // The predecessor's facts start at word 5 for create_branch and word 6 for
          // create_version, which carries the version number as an extra word 4. The data file
          // comes last for create_version only, hence 9 words against 11.
          const size_t at = branch ? 5 : 6;
          // Serves both as index into ver_oids and as the number in the container's name: 2 leads
          // to cont2, and 0, the version that \main\1 shares with, leads to cont0.
          const size_t pred_at = c.src == kWithData ? 2 : 0;
          CHILD_CHECK_EQ(run.size(), size_t(branch ? 9 : 11));
          if (run.size() != size_t(branch ? 9 : 11)) return 1;
          CHILD_CHECK(run[2] == text_of(t.main_oid) && run[3] == text_of(ver_oid));
          if (!branch) CHILD_CHECK_EQ(run[4], std::to_string(c.number));
          CHILD_CHECK_EQ(run[at], text_of(t.main_oid));
          CHILD_CHECK_EQ(run[at + 1], text_of(t.ver_oids[pred_at]));
          CHILD_CHECK_EQ(run[at + 2], std::to_string(pred_at));
          // The manager gets the container under the pool's global pathname, whereas the database
          // and the pred_cont output hold it relative to the pool.
          CHILD_CHECK_EQ(run[at + 3], e.pool_global + "\\1\\2\\cont" + std::to_string(pred_at));
        }
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(said(r), HasSubstr(c.message));
    }
  }
}

// The type-manager step alone takes the predecessor's facts as the caller gives them, with the
// file status in database form.
TEST_F(VerWData, StoreTsopTakesTheCallersPredecessor) {
  script("create_branch", "write 4 branch\nexit 103\n");
  clear_record();
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    // This container is known to no record in the database, so its pathname can reach the manager
    // only from the argument.
    e.put("1\\2\\given", "old\n");
    const tbs_dbid_t type = add_eltype(e, "tm");
    tbs_fstat_db_t f{};
    f.type = 1;
    f.mode = 0444;
    char new_cont[256] = "";
    uint32_t cont = 99;
    // The predecessor's facts deliberately disagree with the database: the element's oid stands as
    // the version's, 41 as its number and \main\0's oid as its branch's. A step that looked them
    // up again would hand the manager different words. Number 0 without a data file selects
    // create_branch, as in the full store.
    CHILD_CHECK_EQ(ver_store_data_upd_cont_tsop(e.v, &t.ver_oids[1], &t.elem_oid, &t.main_oid,
                                                type, e.pool, 0, 0x10, 0, 0, nullptr, t.vers[1],
                                                t.vers[1], &t.elem_oid, 41, &t.ver_oids[0],
                                                "1\\2\\given", &f, sizeof new_cont, new_cont,
                                                &cont),
                   0);
    CHILD_CHECK_EQ(cont, uint32_t(VER_CONT_REPLACE));
    CHILD_CHECK(new_cont[0] != '\0');
    // The caller's file status must come back with the mode it had, so it can still be recorded
    // afterwards.
    CHILD_CHECK_EQ(f.mode, 0444u);
    const auto ran = runs();
    CHILD_CHECK_EQ(ran.size(), size_t(1));
    if (ran.size() != 1 || ran[0].size() != 9) return 1;
    const Words &run = ran[0];
    CHILD_CHECK_EQ(run[1], std::string("10"));
    CHILD_CHECK_EQ(run[5], text_of(t.ver_oids[0]));
    CHILD_CHECK_EQ(run[6], text_of(t.elem_oid));
    CHILD_CHECK_EQ(run[7], std::string("41"));
    CHILD_CHECK_EQ(run[8], e.pool_global + "\\1\\2\\given");
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// A 2^31-byte data file on a level-4 VOB is refused before any manager runs; inside a
// transaction the manager's operation refuses to start.
TEST_F(VerWData, StoreRefusesLargeDataAndOpenTransactions) {
  // Exactly 2147483648 bytes, the first size that the check refuses at level 4. The shift is done
  // in off_t because 1 << 31 does not fit an int.
  sparse("big", off_t(1) << 31);
  // The scripts would succeed if run, so the empty list of runs below shows that the store stopped
  // by itself, not that a manager failed.
  script("create_version", "write 5 v\nexit 104\n");
  script("create_branch", "write 4 v\nexit 104\n");
  for (const bool in_trans : {false, true}) {
    SCOPED_TRACE(in_trans ? "in a transaction" : "large data at level 4");
    fresh_log();
    clear_record();
    // Four bytes of data pass the size check, so the open transaction is the only reason left to
    // refuse.
    if (in_trans) host().write_file("drive_c/d/data", "new\n");
    auto r = with_pool(
        [&](Env &e) -> int {
          const Tree t = tree(e);
          e.put("1\\2\\cont2", "old 2\n");
          // This manager does have create_version64, yet the store is refused: at level 4 the
          // VOB's level decides before the manager is considered.
          const tbs_dbid_t type = add_eltype(e, "large");
          tbs_fstat_db_t f{};
          f.type = 1;
          tbs_dbid_t pred = 0;
          char pred_cont[256] = "", new_cont[256] = "";
          uint32_t cont = 99;
          db_db_h_t dbh = nullptr;
          if (in_trans)
            CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
          CHILD_CHECK_EQ(ver_store_data_upd_cont(e.v, &t.elem_oid, &t.elem_oid, &t.main_oid, type,
                                                 e.pool, 3, t.vers[2],
                                                 in_trans ? "C:\\d\\data" : "C:\\d\\big", 1, 0, &f,
                                                 0, &pred, sizeof pred_cont, pred_cont,
                                                 sizeof new_cont, new_cont, &cont),
                         in_trans ? TBS_ST_ERROR : TBS_ST_EFBIG);
          CHILD_CHECK_EQ(cont, uint32_t(VER_CONT_NONE));
          // The refusal leaves the caller's transaction open, and its owner can still end it
          // normally. A failed ver_store_data_write behaves differently and ends it.
          if (in_trans) CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
          CHILD_CHECK(runs().empty());
          return 0;
        },
        false, 4);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (in_trans) {
      EXPECT_THAT(said(r), HasSubstr("Can't perform operation \"create_version\" while transaction "
                                   "in progress.\n"));
    } else {
      EXPECT_THAT(said(r), HasSubstr(kLargeText));
    }
  }
  std::filesystem::remove(host().path() + "/drive_c/d/big");
}

// --- The records of the container ---

TEST_F(VerWDataRecord, StoreDataWriteByContainerStatus) {
  struct Case {
    const char *what;
    uint32_t status;
    bool src;
    // The requests expected in order. The rows show the pattern: 58 appears only where a record is
    // made, 62 only where the source's container is used, 60 only for a rename, and the last is 80
    // on success but 81 on failure.
    const char *procs;
    tbs_status_t result;
    int holds;  // the version's container afterwards: 0 none, 2 \main\2's, 1 a new record
    const char *cont2;  // \main\2's container's pathname afterwards
    const char *message;
  };
  // Status 4 depends on the source: with one, its container is renamed and shared; without one, a
  // new record is made just as for status 2. Status 3 has no such fallback and fails, since there
  // is nothing to share.
  const Case cases[] = {
      {"1 records nothing", 1, true, " 5 322 80", 0, 0, "1\\2\\cont2", nullptr},
      {"2 makes a record", 2, true, " 5 322 58 63 80", 0, 1, "1\\2\\cont2", nullptr},
      {"3 shares the source's", 3, true, " 5 322 62 63 80", 0, 2, "1\\2\\cont2", nullptr},
      {"3 without a source", 3, false, " 5 322 81", TBS_ST_ERROR, 0, "1\\2\\cont2",
       "Unexpected error.\n"},
      {"4 renames the source's", 4, true, " 5 322 62 60 63 80", 0, 2, "1\\2\\new", nullptr},
      {"4 without a source makes a record", 4, false, " 5 322 58 63 80", 0, 1, "1\\2\\cont2",
       nullptr},
      {"7 is not a status", 7, true, " 5 322 81", TBS_ST_ERROR, 0, "1\\2\\cont2",
       "Unrecognized container status returned by version manager: 7.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      // The new version: \main\3, without data yet.
      db_dbid_t fresh = 0;
      {
        auto g = e.s->db.lock();
        fresh = vobdb::Fixture(*e.s->vob).version(t.main);
      }
      // Drops the requests made so far, so that sent() lists those of the store call alone.
      e.s->db.server().clear_requests();
      CHILD_CHECK_EQ(ver_store_data_write(e.v, fresh, "1\\2\\new", c.src ? t.vers[2] : 0,
                                          c.status),
                     c.result);
      CHILD_CHECK_EQ(sent(e), std::string(c.procs));
      auto g = e.s->db.lock();
      const auto &vc = e.s->vob->ver_containers;
      const auto held = vc.find(fresh);
      if (c.holds == 0) {
        CHILD_CHECK(held == vc.end());
      } else if (held != vc.end()) {
        // Sharing means the same container id, not a second record with the same pathname.
        if (c.holds == 2) CHILD_CHECK_EQ(held->second, t.cont2);
        if (c.holds == 1) {
          CHILD_CHECK(held->second != t.cont0 && held->second != t.cont2);
          CHILD_CHECK_EQ(e.s->vob->containers[held->second], std::string("1\\2\\new"));
        }
      } else {
        // Reached only when a container was expected and none is recorded, so the check fails and
        // reports it.
        CHILD_CHECK(held != vc.end());
      }
      CHILD_CHECK_EQ(e.s->vob->containers[t.cont2], std::string(c.cont2));
      // The two containers of tree() plus one only where a record was made; a rename or a failure
      // must not add any.
      CHILD_CHECK_EQ(e.s->vob->containers.size(), size_t(c.holds == 1 ? 3 : 2));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(said(r), HasSubstr(c.message));
    }
  }
}

// A failed write of the transaction takes back what it wrote before: the source version has no
// container of its own, so the rename never happens and the new record made first is gone too.
TEST_F(VerWDataRecord, StoreDataWriteFailureUndoesTheRecord) {
  auto r = with_pool([&](Env &e) -> int {
    const Tree t = tree(e);
    db_dbid_t fresh = 0;
    uint64_t before = 0;
    {
      auto g = e.s->db.lock();
      fresh = vobdb::Fixture(*e.s->vob).version(t.main);
      // Taken after the version is created but before the transaction starts, so it is the state
      // that the undo has to restore.
      before = e.s->vob->digest();
    }
    db_db_h_t dbh = nullptr;
    // An outer transaction ties the two writes together. The first one succeeds without
    // committing, which leaves its record open to the failure of the second.
    CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(ver_store_data_write(e.v, fresh, "1\\2\\a", 0, VER_CONT_NEW), 0);
    e.s->db.server().clear_requests();
    // \main\1 shares \main\0's data and has no container entry, so looking up the source's
    // container fails.
    CHILD_CHECK(ver_store_data_write(e.v, fresh, "1\\2\\b", t.vers[1], VER_CONT_REPLACE) != 0);
    // No 5 or 322 here, unlike a write that starts its own transaction: the outer one is already
    // open. The lookup fails and 81 follows at once.
    CHILD_CHECK_EQ(sent(e), std::string(" 62 81"));
    // The failed write has ended the caller's transaction too, so there is no map_db_end_trans
    // here. Code that calls it inside a transaction must not go on as if that were still open.
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    auto g = e.s->db.lock();
    CHILD_CHECK_EQ(e.s->vob->digest(), before);
    CHILD_CHECK(e.s->vob->ver_containers.count(fresh) == 0);
    CHILD_CHECK_EQ(e.s->vob->containers.size(), size_t(2));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// Here the container's id is given directly, so status 4 renames it with 60 and needs no 62 first.
// Statuses 1 and 3 change nothing, and 2, which is valid when storing, is refused because removing
// data cannot yield a new container.
TEST_F(VerWDataRecord, DelDataWriteByContainerStatus) {
  struct Case {
    uint32_t status;
    const char *procs;
    tbs_status_t result;
    const char *cont2;
  };
  const Case cases[] = {
      {4, " 5 322 60 80", 0, "1\\2\\new"},
      {1, " 5 322 80", 0, "1\\2\\cont2"},
      {3, " 5 322 80", 0, "1\\2\\cont2"},
      {2, " 5 322 81", TBS_ST_ERROR, "1\\2\\cont2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    fresh_log();
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      e.s->db.server().clear_requests();
      CHILD_CHECK_EQ(ver_del_data_write(e.v, t.cont2, "1\\2\\new", c.status), c.result);
      CHILD_CHECK_EQ(sent(e), std::string(c.procs));
      auto g = e.s->db.lock();
      CHILD_CHECK_EQ(e.s->vob->containers[t.cont2], std::string(c.cont2));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.result != 0) {
      // The number is fixed in the text because status 2 is the only row that fails.
      EXPECT_THAT(r.err,
                  HasSubstr("Unrecognized container status returned by version manager: 2.\n"));
    }
  }
}

// --- The old container ---

TEST_F(VerWDataRecord, UpdContDelOldDeletesOrReplacesTheOld) {
  struct Case {
    const char *what;
    uint32_t status;
    const char *old_cont;
    const char *new_cont;
    tbs_status_t result;
    int removed;   // removals asked of the vob server
    int replaced;  // replacements asked
    const char *message;
  };
  // Status 1 asks for a removal only if an old name is given, and succeeds even if that file is
  // already gone. Status 4 needs the new name as well: an empty one fails before the server is
  // asked for anything.
  const Case cases[] = {
      {"1 deletes the old", 1, "1\\2\\cont0", "", 0, 1, 0, nullptr},
      {"1 whose old is gone already: the pool's answer is not checked", 1, "1\\2\\gone", "", 0,
       1, 0, nullptr},
      {"1 without an old", 1, "", "", 0, 0, 0, nullptr},
      {"2 leaves it", 2, "1\\2\\cont0", "1\\2\\new", 0, 0, 0, nullptr},
      {"3 leaves it", 3, "1\\2\\cont0", "1\\2\\new", 0, 0, 0, nullptr},
      {"4 replaces it", 4, "1\\2\\cont0", "1\\2\\new", 0, 0, 1, nullptr},
      {"4 without a new name", 4, "1\\2\\cont0", "", TBS_ST_ERROR, 0, 0,
       "Invalid input arguments to \"ver_upd_cont_del_old\".\n"},
      {"9 is not a status", 9, "1\\2\\cont0", "1\\2\\new", TBS_ST_ERROR, 0, 0,
       "Unrecognized container status returned by version manager: 9.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_log();
    auto r = with_pool([&](Env &e) -> int {
      const Tree t = tree(e);
      // Both files really exist in the pool, so the test can check what happened on disk as well
      // as what was asked of the server.
      e.put("1\\2\\cont0", "old 0\n");
      e.put("1\\2\\new", "new\n");
      CHILD_CHECK_EQ(ver_upd_cont_del_old(e.v, t.element, c.old_cont, c.status, c.new_cont),
                     c.result);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      const auto removed = e.vs->removed();
      const auto replaced = e.vs->replaced();
      CHILD_CHECK_EQ(removed.size(), size_t(c.removed));
      CHILD_CHECK_EQ(replaced.size(), size_t(c.replaced));
      // The server is given names relative to its own root: the pool's relative path is put before
      // the container's.
      if (removed.size() == 1)
        CHILD_CHECK_EQ(removed[0], e.pool_rel + "\\" + c.old_cont);
      if (replaced.size() == 1) {
        // The pair is the old container first, then the new one that takes its place. Afterwards
        // the old pathname must still exist and hold the new text, which is why the file is read
        // back below.
        CHILD_CHECK_EQ(replaced[0].first, e.pool_rel + "\\1\\2\\cont0");
        CHILD_CHECK_EQ(replaced[0].second, e.pool_rel + "\\1\\2\\new");
        std::ifstream in(e.file("1\\2\\cont0"));
        std::string line;
        std::getline(in, line);
        CHILD_CHECK_EQ(line, std::string("new"));
      }
      // Limited to the row whose file existed at the start; for "gone" the absence would prove
      // nothing.
      if (c.status == 1 && std::string(c.old_cont) == "1\\2\\cont0")
        CHILD_CHECK(!std::filesystem::exists(e.file("1\\2\\cont0")));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(said(r), HasSubstr(c.message));
    }
  }
}

}  // namespace ver_w_data_test
}  // namespace
