// Type-manager operations given an element type, through the real client against hostA's
// stand-ins and the stand-in manager program: the manager of an element type (own, inherited,
// directory, missing, not plain), the creation of elements, branches and versions with their
// vectors and exit statuses, deletions, cleartext preparation, the route through the file copy
// service for a VOB on another host, and the per-VOB whole-copy cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "tbs/tbs_uuid.h"
#include "tsop_fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/tsop.h"

namespace {
namespace tsop_eltype_test {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tsoptest::Env;
using Words = std::vector<std::string>;

// The meta-type of seeded element types. The two values below go into type_word, and kDirElem
// makes a type's manager "directory" whatever manager name is stored.
constexpr vob_mtype_t kMtypeEltype = 13;
constexpr int32_t kDirElem = 2;
constexpr int32_t kFileElem = 5;

// The form in which a manager program receives object ids in its arguments.
std::string text_of(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

// The form in which an object id appears inside a container's name.
std::string compact_of(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_dstr(&oid, buf);
}

// Ids that differ only in time_low, so each number gives a distinct and repeatable id. The other
// fields are fixed or zero.
tbs_oid_t oid_n(uint32_t n) {
  tbs_oid_t oid{};
  oid.time_low = n;
  oid.time_mid = 0x1234;
  oid.node[5] = 9;
  return oid;
}

// An element type of the VOB's model: its name, element meta-type, own manager name (empty:
// none) and supertype.
tbs_dbid_t add_eltype(Env &e, const std::string &name, int32_t word, const std::string &mgr,
                      tbs_dbid_t super = 0) {
  // The lock covers the whole creation. A supertype of 0 means the type has none, which ends the
  // search for an inherited manager.
  auto g = e.s->db.lock();
  vobdb::Object o;
  o.mtype = kMtypeEltype;
  o.name = name;
  o.type_word = word;
  o.manager = mgr;
  o.supertype = super;
  tbs_dbid_t id = 0;
  e.s->vob->create(o, &id, true);
  return id;
}

// Changes the type in the server's model without telling the client, which is how WholeCopyCache
// makes a kept answer go stale.
void set_manager(Env &e, tbs_dbid_t eltype, const std::string &mgr) {
  auto g = e.s->db.lock();
  e.s->vob->modify(eltype, [&](vobdb::Object &o) { o.manager = mgr; }, true);
}

// The status given for new containers: type 1, readable by all and writable by none, everything
// else zero.
tbs_fstat_db_t file_status() {
  tbs_fstat_db_t f{};
  f.type = 1;
  f.mode = 0444;
  return f;
}

// Every file under the pool's directory, pool-relative with "\".
std::vector<std::string> pool_files(const Env &e) {
  std::vector<std::string> out;
  // The iterator below would throw on a missing directory, so a pool without one counts as empty.
  if (!std::filesystem::exists(e.pool_dir)) return out;
  for (const auto &f : std::filesystem::recursive_directory_iterator(e.pool_dir)) {
    // Directories are skipped, so an emptied subdirectory does not count as something left in the
    // pool.
    if (!f.is_regular_file()) continue;
    // Separators are turned into "\" because the operations take and return pool-relative names in
    // that form, and the tests compare them as plain strings.
    std::string rel = std::filesystem::relative(f.path(), e.pool_dir).string();
    for (char &c : rel)
      if (c == '/') c = '\\';
    out.push_back(rel);
  }
  return out;
}

// Whether the pool holds exactly the files `expected`, in any order.
bool pool_holds(const Env &e, std::vector<std::string> expected) {
  // Directory iteration has no fixed order, so both lists are sorted before they are compared. A
  // surplus file makes the result false just as a missing one does.
  std::vector<std::string> left = pool_files(e);
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  return left == expected;
}

// Gives "" for a file that cannot be opened as well as for an empty one, so a test expecting an
// empty container also checks the list of files.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool starts_with(const std::string &s, const std::string &prefix) {
  // Searching backwards from position 0 can only match at the start, so the rest of the string is
  // not looked at.
  return s.rfind(prefix, 0) == 0;
}

class TsopEltype : public tsoptest::TsopTest {
 protected:
  // The one run recorded, checked in the child.
  bool one_run(Words *out) {
    // False for no run and also for two or more, and out is then left as it was. Callers therefore
    // check the result or the size before they index the words.
    const auto ran = runs();
    if (ran.size() != 1) return false;
    *out = ran[0];
    return true;
  }
};

// Suites of their own keep each run of the test program short.
class TsopEltypeWrites : public TsopEltype {};
class TsopEltypeRemote : public TsopEltype {};

// --- The manager of an element type ---

TEST_F(TsopEltype, ManagerNames) {
  // The types form chains: text lies below file but has a manager of its own, below_file takes
  // file's, and below_text takes text's. The search stops at the first name found going up, so
  // below_text never reaches file's "whole_copy".
  auto r = with_pool([&](Env &e) -> int {
    const tbs_dbid_t file = add_eltype(e, "file", kFileElem, "whole_copy");
    const tbs_dbid_t text = add_eltype(e, "text", kFileElem, "two words\tand a tab", file);
    const tbs_dbid_t below_file = add_eltype(e, "below_file", kFileElem, "", file);
    const tbs_dbid_t below_text = add_eltype(e, "below_text", kFileElem, "", text);
    const tbs_dbid_t dir = add_eltype(e, "dir", kDirElem, "");
    const tbs_dbid_t dir_named = add_eltype(e, "dir_named", kDirElem, "text_file_delta");
    const tbs_dbid_t orphan = add_eltype(e, "orphan", kFileElem, "");
    // Neither this type nor its supertype names a manager, so the search runs to the end of the
    // chain and fails.
    const tbs_dbid_t orphan_below = add_eltype(e, "orphan_below", kFileElem, "", orphan);
    const tbs_dbid_t nameless = add_eltype(e, "", kFileElem, "");
    // size is the buffer size passed to the call, which may be smaller than the real buffer.
    struct Case {
      const char *what;
      tbs_dbid_t type;
      size_t size;
      tbs_status_t status;
      const char *name;
      int whole_copy;
    };
    // Each blank or tab becomes one underscore: "two words\tand a tab" gives
    // "two_words_and_a_tab", 19 characters. With the terminating null it needs 20 bytes, so a size
    // of 8 ends in TBS_ST_ENAMETOOLONG.
    const Case cases[] = {
        {"own whole copy", file, 256, 0, "whole_copy", 1},
        {"blanks and tabs", text, 256, 0, "two_words_and_a_tab", 0},
        {"inherited whole copy", below_file, 256, 0, "whole_copy", 1},
        {"inherited through two", below_text, 256, 0, "two_words_and_a_tab", 0},
        {"directory", dir, 256, 0, "directory", 0},
        {"directory whatever its own name", dir_named, 256, 0, "directory", 0},
        {"none", orphan, 256, TBS_ST_ERROR, "", -1},
        {"none up the chain", orphan_below, 256, TBS_ST_ERROR, "", -1},
        {"none, no name", nameless, 256, TBS_ST_ERROR, "", -1},
        {"buffer too small", text, 8, TBS_ST_ENAMETOOLONG, "", -1},
    };
    for (const Case &c : cases) {
      char name[256] = "";
      int whole_copy = -1;
      const tbs_status_t st = tsop_find_mgr_name(e.v, c.type, c.size, name, &whole_copy);
      CHILD_CHECK_EQ(st, c.status);
      // The loop runs inside the child, so a failing case is named on stderr, which the parent
      // prints with r.err.
      if (st != c.status) fprintf(stderr, "case %s\n", c.what);
      // After a failure neither the name nor the flag is compared, so the -1 in the table is never
      // used.
      if (c.status != 0) continue;
      CHILD_CHECK_EQ(std::string(name), c.name);
      CHILD_CHECK_EQ(whole_copy, c.whole_copy);
    }
    // The lookups, failed ones included, must leave no database transaction open on the handle.
    CHILD_CHECK(!map_db_trans_in_progress(e.v));
    // Compare with an element type runs that type's manager, under its plain name.
    install("two_words_and_a_tab", "compare");
    // The manager is installed under the name with underscores, since that is the one looked up
    // when it is run. Its exit status 0 is reported as identical.
    script("compare", "exit 0\n");
    const char *files[] = {"C:\\a", "C:\\b"};
    int identical = -1;
    CHILD_CHECK_EQ(tsop_compare(e.v, text, 0, nullptr, 1, 4, 0, 2, files, 0, nullptr, &identical),
                   0);
    CHILD_CHECK_EQ(identical, 1);
    CHILD_CHECK_EQ(runs().size(), size_t(1));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("No type manager for type \"orphan\".\n"));
  EXPECT_THAT(r.err, HasSubstr("No type manager for type \"orphan_below\".\n"));
  EXPECT_THAT(r.err, HasSubstr("No type manager for type \"??\".\n"));
}

// --- New elements ---

TEST_F(TsopEltype, CreateElement) {
  // runs tells whether a manager program is expected to be started at all; message is text the
  // client must print.
  struct Case {
    const char *what;
    std::string mgr;      // the element type's manager name
    std::string program;  // the manager installed, empty for none
    int exit;
    tbs_status_t status;
    bool runs;
    const char *message;
  };
  // Exit statuses 103 and 104 both mean success here, while 102 is unexpected, although the other
  // operations accept it. "whole_copy" starts no program and leaves an empty container. A name
  // that could lead out of the manager's directory is refused before anything runs.
  const Case cases[] = {
      {"new", "tm", "tm", 103, 0, true, nullptr},
      {"replaces", "tm", "tm", 104, 0, true, nullptr},
      {"blanks become underscores", "two words", "two_words", 103, 0, true, nullptr},
      {"whole copy", "whole_copy", "", 0, 0, false, nullptr},
      {"manager fails", "tm", "tm", 1, TBS_ST_ERROR, true,
       "Type manager \"tm\" failed create_element operation.\n"},
      {"unexpected exit", "tm", "tm", 102, TBS_ST_ERROR, true,
       "Unexpected value (102) returned by type manager \"tm\"\n"},
      {"name not plain", "..\\evil", "", 0, TBS_ST_ERROR, false, "Unable to store new version.\n"},
  };
  const tbs_oid_t o1 = oid_n(1), o2 = oid_n(2), o3 = oid_n(3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.program.empty()) install(c.program, "create_element");
    script("create_element", "write 5 element data\nexit " + std::to_string(c.exit) + "\n");
    // The record outlives a case, so it is cleared for one_run to see this case's run alone.
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, c.mgr);
      const tbs_fstat_db_t f = file_status();
      tbs_fstat_full_t full{};
      tbs_fstat_cvt_to_full(&f, &full);
      char name[256] = "";
      // The size passed, 0x123456789, does not fit in 32 bits. The manager must still receive it
      // whole, as "123456789" in hexadecimal without a prefix.
      CHILD_CHECK_EQ(tsop_create_element(e.v, type, e.pool, 0x123456789ULL, &o1, &o2, &o3, &full,
                                         sizeof name, name),
                     c.status);
      // On failure the pool must be empty, so the temporary container is gone as well.
      const auto left = pool_files(e);
      if (c.status != 0) {
        CHILD_CHECK(left.empty());
      } else {
        // The permanent container, named for the element, holds what the manager wrote.
        CHILD_CHECK(left == std::vector<std::string>{name});
        // The manager was given a path with "tmp_" in it, checked below, while the name returned
        // has none: the container takes its permanent name only after the manager has succeeded.
        CHILD_CHECK_EQ(std::string(name).find("tmp_"), std::string::npos);
        CHILD_CHECK(std::string(name).find(compact_of(o1)) != std::string::npos);
        CHILD_CHECK_EQ(read_file(e.file(name)), c.runs ? "element data\n" : "");
      }
      Words run;
      CHILD_CHECK_EQ(one_run(&run), c.runs);
      if (c.runs) {
        CHILD_CHECK_EQ(run.size(), size_t(6));
        // A wrong number of words ends the child here, since the lines below index up to run[5].
        if (run.size() != 6) return 1;
        CHILD_CHECK(run[0] == "create_element" && run[1] == "123456789" &&
                    run[2] == text_of(o1) && run[3] == text_of(o2) && run[4] == text_of(o3));
        CHILD_CHECK(starts_with(run[5], e.pool_global + "\\"));
        CHILD_CHECK(run[5].find("tmp_") != std::string::npos);
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // For cases without a run the record must be empty altogether, which is stricter than one_run
    // being false.
    if (!c.runs) {
      EXPECT_THAT(record_text(), IsEmpty());
    }
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// --- New branches ---

TEST_F(TsopEltypeWrites, CreateBranch) {
  // runs says whether the manager is started and made whether a new container remains afterwards.
  // The two differ when the manager reports no change or fails.
  struct Case {
    const char *what;
    std::string mgr;
    int exit;
    tbs_status_t status;
    uint32_t outcome;
    bool runs;
    bool made;
  };
  // Exit 102 is a success without a new container, 103 is reported as TSOP_OUTCOME_REPLACED and
  // 104 as TSOP_OUTCOME_NEW. Exit 101, which the deletion accepts, is unexpected here. For
  // "whole_copy" no program runs and no container is made, since a new branch changes no data.
  const Case cases[] = {
      {"whole copy", "whole_copy", 0, 0, TSOP_OUTCOME_NOCHANGE, false, false},
      {"nothing changed", "tm", 102, 0, TSOP_OUTCOME_NOCHANGE, true, false},
      {"new", "tm", 103, 0, TSOP_OUTCOME_REPLACED, true, true},
      {"replaces", "tm", 104, 0, TSOP_OUTCOME_NEW, true, true},
      {"manager fails", "tm", 1, TBS_ST_ERROR, TSOP_OUTCOME_NOCHANGE, true, false},
      {"unexpected exit", "tm", 101, TBS_ST_ERROR, TSOP_OUTCOME_NOCHANGE, true, false},
  };
  install("tm", "create_branch");
  const tbs_oid_t o1 = oid_n(11), o2 = oid_n(12), o3 = oid_n(13), o4 = oid_n(14), o5 = oid_n(15);
  // Pool-relative with "\", the form pool_files returns, so it can be compared directly.
  const std::string old = "1\\2\\old-branch";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // "cat 8" copies the contents of argument 8, the old container, into the record, and "write 4"
    // fills argument 4, the new one.
    script("create_branch", "cat 8\nwrite 4 branch data\nexit " + std::to_string(c.exit) + "\n");
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, c.mgr);
      e.put(old, "old data\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      // Not an outcome the table expects, so a failing call is shown to set the outcome too, to
      // TSOP_OUTCOME_NOCHANGE.
      uint32_t outcome = 99;
      CHILD_CHECK_EQ(tsop_create_branch(e.v, type, e.pool, 0xabc, &o1, &o2, &o3, &o4, &o5,
                                        4000000000u, old.c_str(), &f, sizeof name, name, &outcome),
                     c.status);
      CHILD_CHECK_EQ(outcome, c.outcome);
      // The old container stays in every case, even when a new one was made: removing it is not
      // part of this operation.
      std::vector<std::string> expected{old};
      if (c.made) expected.push_back(name);
      CHILD_CHECK(pool_holds(e, expected));
      if (c.made) CHILD_CHECK_EQ(read_file(e.file(name)), "branch data\n");
      Words run;
      CHILD_CHECK_EQ(one_run(&run), c.runs);
      if (c.runs) {
        CHILD_CHECK_EQ(run.size(), size_t(9));
        if (run.size() != 9) return 1;
        // The first id, o1, is not in the vector; the manager gets o2 to o5, with the new
        // container's path between o3 and o4. The number 4000000000 is above the signed 32-bit
        // range, so it shows that the value is printed as unsigned.
        CHILD_CHECK(run[0] == "create_branch" && run[1] == "abc" && run[2] == text_of(o2) &&
                    run[3] == text_of(o3) && run[5] == text_of(o4) && run[6] == text_of(o5) &&
                    run[7] == "4000000000" && run[8] == e.pool_global + "\\" + old);
        CHILD_CHECK(run[4].find("tmp_") != std::string::npos);
        // The manager read the old container where it was named.
        CHILD_CHECK(record_text().find("cat 8: old data\n") != std::string::npos);
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// --- New versions ---

TEST_F(TsopEltypeWrites, CreateVersion) {
  // old_exists and data_exists say which input files are there before the call. identical_ok is
  // passed on to the operation and matters for exit status 232.
  struct Case {
    const char *what;
    std::string mgr;
    int exit;
    int identical_ok;
    bool old_exists;
    bool data_exists;
    tbs_status_t status;
    uint32_t outcome;
    bool runs;
    const char *made;  // what the new container holds, or nullptr
    const char *message;
  };
  // Exit 232 reports data identical to the predecessor: with identical_ok 1 the container is kept,
  // with 0 it is dropped and the call fails. Any other failure, such as 129, is not excused by
  // identical_ok. Exit 2 gives TBS_ST_CONTAINER_MODIFIED, the same status as an old container that
  // is missing, but a missing one is found before the manager runs. "whole_copy" copies the data
  // itself and reports TSOP_OUTCOME_NEW.
  const Case cases[] = {
      {"new", "tm", 103, 0, true, true, 0, TSOP_OUTCOME_REPLACED, true, "version data\n", nullptr},
      {"replaces", "tm", 104, 0, true, true, 0, TSOP_OUTCOME_NEW, true, "version data\n",
       nullptr},
      {"identical allowed", "tm", 232, 1, true, true, 0, TSOP_OUTCOME_NEW, true,
       "version data\n", nullptr},
      {"identical refused", "tm", 232, 0, true, true, TBS_ST_ERROR, TSOP_OUTCOME_NOCHANGE, true,
       nullptr, "By default, won't create version with data identical to predecessor.\n"},
      {"identical allowed, manager fails", "tm", 129, 1, true, true, TBS_ST_ERROR,
       TSOP_OUTCOME_NOCHANGE, true, nullptr,
       "Type manager \"tm\" failed create_version operation.\n"},
      {"nothing changed", "tm", 102, 0, true, true, 0, TSOP_OUTCOME_NOCHANGE, true, nullptr,
       nullptr},
      {"old container changed", "tm", 2, 0, true, true, TBS_ST_CONTAINER_MODIFIED,
       TSOP_OUTCOME_NOCHANGE, true, nullptr, nullptr},
      {"unexpected exit", "tm", 7, 0, true, true, TBS_ST_ERROR, TSOP_OUTCOME_NOCHANGE, true,
       nullptr, "Unexpected value (7) returned by type manager \"tm\"\n"},
      {"old container missing", "tm", 103, 0, false, true, TBS_ST_CONTAINER_MODIFIED,
       TSOP_OUTCOME_NOCHANGE, false, nullptr, nullptr},
      {"data missing", "tm", 103, 0, true, false, TBS_ST_ERROR, TSOP_OUTCOME_NOCHANGE, false,
       nullptr, "Unable to store new version due to unavailable cleartext.\n"},
      {"whole copy", "whole_copy", 0, 0, true, true, 0, TSOP_OUTCOME_NEW, false,
       "the data\n", nullptr},
      {"whole copy, data missing", "whole_copy", 0, 0, true, false, TBS_ST_ENOENT,
       TSOP_OUTCOME_NOCHANGE, false, nullptr, "or can't access data \"C:\\d\\data\""},
  };
  install("tm", "create_version");
  const tbs_oid_t o1 = oid_n(21), o2 = oid_n(22), o3 = oid_n(23), o4 = oid_n(24), o5 = oid_n(25);
  const std::string old = "1\\2\\old-version";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script("create_version", "write 5 version data\nexit " + std::to_string(c.exit) + "\n");
    clear_record();
    // This is the file the client knows as C:\d\data. It lies outside the pool and survives from
    // case to case, so it is removed first and written only where the case wants it.
    std::filesystem::remove(host().path() + "/drive_c/d/data");
    if (c.data_exists) host().write_file("drive_c/d/data", "the data\n");
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, c.mgr);
      // Without this the pool starts empty, and the call names an old container that does not
      // exist.
      if (c.old_exists) e.put(old, "old data\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      uint32_t outcome = 99;
      // The oids are passed in a different order from the one the manager sees: o1 names the new
      // container and stays out of the vector, while o2 to o5 become arguments 2, 3, 6 and 7.
      CHILD_CHECK_EQ(tsop_create_version(e.v, type, e.pool, 0x1234abcd5ULL, &o1, &o2, &o3,
                                         4000000000u, &o4, &o5, 7, old.c_str(), "C:\\d\\data", &f,
                                         c.identical_ok, sizeof name, name, &outcome),
                     c.status);
      CHILD_CHECK_EQ(outcome, c.outcome);
      // Built from what the case left in place: failures and an unchanged result leave just the
      // old container, with no temporary one beside it.
      std::vector<std::string> expected;
      if (c.old_exists) expected.push_back(old);
      if (c.made != nullptr) expected.push_back(name);
      CHILD_CHECK(pool_holds(e, expected));
      if (c.made != nullptr) {
        CHILD_CHECK(std::string(name).find(compact_of(o1)) != std::string::npos);
        // For a manager that ran this is what the program wrote; for "whole_copy" it is the
        // contents of the data file.
        CHILD_CHECK_EQ(read_file(e.file(name)), c.made);
      }
      Words run;
      CHILD_CHECK_EQ(one_run(&run), c.runs);
      if (c.runs) {
        // Sizes in hexadecimal, numbers in decimal, in this order.
        CHILD_CHECK_EQ(run.size(), size_t(11));
        // The checks below index up to run[10], so a vector of another length ends the child here.
        if (run.size() != 11) return 1;
        CHILD_CHECK(run[0] == "create_version" && run[1] == "1234abcd5" &&
                    run[2] == text_of(o2) && run[3] == text_of(o3) && run[4] == "4000000000" &&
                    run[6] == text_of(o4) && run[7] == text_of(o5) && run[8] == "7" &&
                    run[9] == e.pool_global + "\\" + old && run[10] == "C:\\d\\data");
        // Without the copy service the manager writes directly in the pool's directory, under a
        // temporary name.
        CHILD_CHECK(starts_with(run[5], e.pool_global + "\\"));
        CHILD_CHECK(run[5].find("tmp_") != std::string::npos);
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// Data of 2147483648 bytes or more go to "create_version64", which a manager may lack.
TEST_F(TsopEltype, LargeDataTakeTheirOwnOperation) {
  // The same file as C:\d\big in the call below.
  const std::string big = host().path() + "/drive_c/d/big";
  std::filesystem::create_directories(host().path() + "/drive_c/d");
  {
    // Opened just to create the file empty; the block closes the stream before the size is set.
    std::ofstream(big, std::ios::binary | std::ios::trunc);
  }
  // 5 << 30 is 5368709120 bytes, well past the 2147483648 limit. The file has a length but no data
  // written to it, so it takes next to no room on disk.
  ASSERT_EQ(truncate(big.c_str(), off_t(5) << 30), 0);  // sparse
  // "large" offers both operations, "small" only the ordinary one, and that is the whole
  // difference between the two cases.
  install("large", "create_version");
  install("large", "create_version64");
  install("small", "create_version");
  script("create_version64", "write 5 large data\nexit 103\n");
  script("create_version", "exit 103\n");
  const tbs_oid_t o1 = oid_n(31);
  const std::string old = "1\\2\\old-large";
  for (const char *mgr : {"large", "small"}) {
    SCOPED_TRACE(mgr);
    const bool large = std::string(mgr) == "large";
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, mgr);
      e.put(old, "old\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      uint32_t outcome = 99;
      int lfs = -1;
      // The answer depends on whether the manager offers the 64-bit operation, and it can be asked
      // for before any version is made.
      CHILD_CHECK_EQ(tsop_mgr_supports_lfs(e.v, type, &lfs), 0);
      CHILD_CHECK_EQ(lfs, large ? 1 : 0);
      // One id serves for all of them, since CreateVersion already checks their order.
      CHILD_CHECK_EQ(tsop_create_version(e.v, type, e.pool, uint64_t(5) << 30, &o1, &o1, &o1, 1,
                                         &o1, &o1, 2, old.c_str(), "C:\\d\\big", &f, 0,
                                         sizeof name, name, &outcome),
                     large ? 0 : TBS_ST_ERROR);
      CHILD_CHECK_EQ(outcome, large ? uint32_t(TSOP_OUTCOME_REPLACED) : uint32_t(TSOP_OUTCOME_NOCHANGE));
      // "small" leaves just the old container. Its create_version would have succeeded with 103,
      // but large data do not fall back to it: the call fails and, as the next check shows,
      // nothing is run.
      CHILD_CHECK_EQ(pool_files(e).size(), size_t(large ? 2 : 1));
      Words run;
      CHILD_CHECK_EQ(one_run(&run), large);
      // The size 5 << 30 is 140000000 in hexadecimal.
      if (large && run.size() == 11) {
        CHILD_CHECK_EQ(run[0], "create_version64");
        CHILD_CHECK_EQ(run[1], "140000000");
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (!large) {
      EXPECT_THAT(r.err, HasSubstr("Type manager \"small\" failed create_version64 operation.\n"));
    }
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
  std::filesystem::remove(big);
}

// --- Deletions ---

TEST_F(TsopEltypeWrites, DeleteBranchesVersions) {
  // branches and versions are the numbers of entries passed from the arrays below, so 0 passes an
  // empty list.
  struct Case {
    const char *what;
    std::string mgr;
    int branches, versions;
    int exit;
    tbs_status_t status;
    uint32_t outcome;
    bool runs;
    int named_by;  // the new container's oid: 0 none, 1 the element's, 2 the first version's
  };
  // Calling with both lists empty is an input error, and no program runs. Exit 101 gives
  // TSOP_OUTCOME_UNCHANGED and 102 TSOP_OUTCOME_NOCHANGE, both without a new container. Only 103
  // makes one, and 104 is unexpected here. Failures report TSOP_OUTCOME_NONE, where the creating
  // operations report TSOP_OUTCOME_NOCHANGE.
  const Case cases[] = {
      {"nothing to delete", "tm", 0, 0, 103, TBS_ST_ERROR, TSOP_OUTCOME_NONE, false, 0},
      {"whole copy", "whole_copy", 1, 1, 0, 0, TSOP_OUTCOME_UNCHANGED, false, 0},
      {"left as it was", "tm", 1, 1, 101, 0, TSOP_OUTCOME_UNCHANGED, true, 0},
      {"nothing changed", "tm", 1, 0, 102, 0, TSOP_OUTCOME_NOCHANGE, true, 0},
      {"new, versions", "tm", 2, 2, 103, 0, TSOP_OUTCOME_REPLACED, true, 2},
      {"new, branches only", "tm", 2, 0, 103, 0, TSOP_OUTCOME_REPLACED, true, 1},
      {"manager fails", "tm", 1, 1, 1, TBS_ST_ERROR, TSOP_OUTCOME_NONE, true, 0},
      {"unexpected exit", "tm", 1, 1, 104, TBS_ST_ERROR, TSOP_OUTCOME_NONE, true, 0},
  };
  install("tm", "delete_branches_versions");
  const tbs_oid_t elem = oid_n(41);
  const tbs_oid_t branches[] = {oid_n(42), oid_n(43)};
  const tbs_oid_t versions[] = {oid_n(44), oid_n(45)};
  const std::string old = "1\\2\\old-delete";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Argument 2 is the new container; the old one is argument 1, ahead of it, unlike in the
    // creating operations.
    script("delete_branches_versions", "write 2 fewer\nexit " + std::to_string(c.exit) + "\n");
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, c.mgr);
      e.put(old, "old\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      uint32_t outcome = 99;
      CHILD_CHECK_EQ(tsop_delete_branches_versions(e.v, type, e.pool, &elem, branches, c.branches,
                                                   versions, c.versions, old.c_str(), &f,
                                                   sizeof name, name, &outcome),
                     c.status);
      CHILD_CHECK_EQ(outcome, c.outcome);
      std::vector<std::string> left = pool_files(e);
      // The old container always remains, so a new one makes two files.
      CHILD_CHECK_EQ(left.size(), size_t(c.named_by != 0 ? 2 : 1));
      if (c.named_by != 0) {
        // When versions are deleted the new container is named for the first of them, otherwise
        // for the element. With 2 branches and 0 versions the name therefore holds the id of elem.
        const tbs_oid_t &by = c.named_by == 2 ? versions[0] : elem;
        CHILD_CHECK(std::string(name).find(compact_of(by)) != std::string::npos);
        CHILD_CHECK_EQ(read_file(e.file(name)), "fewer\n");
      }
      Words run;
      CHILD_CHECK_EQ(one_run(&run), c.runs);
      if (c.runs) {
        // The temporary name cannot be known beforehand, so run[2] is copied into the expected
        // words and then checked on its own for "tmp_". Both switches are present even when a list
        // is empty: 2 branches and 0 versions end the vector in "-versions".
        Words expected{"delete_branches_versions", e.pool_global + "\\" + old, run.size() > 2 ? run[2] : "",
                       "-branches"};
        for (int i = 0; i < c.branches; ++i) expected.push_back(text_of(branches[i]));
        expected.push_back("-versions");
        for (int i = 0; i < c.versions; ++i) expected.push_back(text_of(versions[i]));
        CHILD_CHECK(run == expected);
        CHILD_CHECK(run.size() > 2 && run[2].find("tmp_") != std::string::npos);
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
  // Comes from the case with both lists empty; the log is read once, after all cases.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"tsop_delete_branches_versions\"."));
}

// --- Cleartext preparation ---

TEST_F(TsopEltype, ConstructPrepAndTheSourceContainer) {
  auto r = with_pool([&](Env &e) -> int {
    const tbs_dbid_t whole = add_eltype(e, "whole", kFileElem, "whole_copy");
    const tbs_dbid_t delta = add_eltype(e, "delta", kFileElem, "tm");
    const tbs_oid_t ver = oid_n(51);
    const tbs_fstat_db_t f = file_status();
    // A whole-copy type and one with a manager of its own go through the same steps; wc picks the
    // expected results.
    for (const tbs_dbid_t type : {whole, delta}) {
      const bool wc = type == whole;
      int use = -1;
      // Only asks whether the source container can serve as the cleartext, so the pool must still
      // be empty afterwards.
      CHILD_CHECK_EQ(tsop_get_use_src_cont(e.v, type, e.pool, &ver, &use), 0);
      CHILD_CHECK_EQ(use, wc ? 1 : 0);
      CHILD_CHECK(pool_files(e).empty());
      // Filled with "x" so that the empty cleartext name expected for a whole copy has to be
      // written by the call.
      char mgr[64] = "x", cltxt[256] = "x";
      use = -1;
      CHILD_CHECK_EQ(tsop_construct_ver_prep(e.v, type, e.pool, &ver, &f, &use, sizeof mgr, mgr,
                                             sizeof cltxt, cltxt),
                     0);
      CHILD_CHECK_EQ(use, wc ? 1 : 0);
      CHILD_CHECK_EQ(std::string(mgr), wc ? "whole_copy" : "tm");
      // A whole copy serves as its own cleartext: nothing is made for it.
      CHILD_CHECK_EQ(cltxt[0] == '\0', wc);
      CHILD_CHECK_EQ(pool_files(e).size(), size_t(wc ? 0 : 1));
      // For the other type preparation leaves one file in the pool for the caller, who has to hand
      // its name to the cleanup. Otherwise the file would stay behind.
      if (!wc) {
        CHILD_CHECK(std::filesystem::exists(e.file(cltxt)));
        CHILD_CHECK_EQ(tsop_construct_ver_cleanup(e.v, e.pool, &f, cltxt, nullptr), 0);
        CHILD_CHECK(pool_files(e).empty());
      }
    }
    // A manager name too long for the caller's buffer: nothing is made either.
    char small[2], cltxt[256] = "";
    int use = -1;
    // "tm" needs 3 bytes with its terminating null and the buffer has 2. The call must fail
    // without leaving a cleartext container, because the caller would have no use for its name.
    CHILD_CHECK_EQ(tsop_construct_ver_prep(e.v, delta, e.pool, &ver, &f, &use, sizeof small,
                                           small, sizeof cltxt, cltxt),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK(pool_files(e).empty());
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  // Preparation and cleanup look up the manager's name but never start the program.
  EXPECT_THAT(record_text(), IsEmpty());
}

// --- Annotation ---

TEST_F(TsopEltype, AnnotateRunsTheTypesManager) {
  // all asks for the "-all" switch, and copy_route sends the case through the file copy service
  // instead of the pool's directory.
  struct Case {
    int all;
    int exit;
    tbs_status_t status;
    bool copy_route;
  };
  const Case cases[] = {
      {0, 0, 0, false}, {1, 0, 0, false}, {0, 3, TBS_ST_ERROR, false}, {1, 0, 0, true}};
  install("tm", "annotate");
  const tbs_oid_t ver = oid_n(81);
  const std::string cont = "1\\2\\annotated";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.all) + " " + std::to_string(c.exit) +
                 (c.copy_route ? " copy route" : ""));
    // "-all" comes before the container and moves it from argument 1 to argument 2, so the script
    // has to read a different one.
    script("annotate", "cat " + std::to_string(c.all ? 2 : 1) + "\nexit " +
                           std::to_string(c.exit) + "\n");
    clear_record();
    // The second argument of with_pool, after the lambda, selects the copy route.
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, "tm");
      e.put(cont, "annotated data\n");
      // The options are a single string and must arrive as one word, "-fmt %Sd", neither split at
      // the blank nor expanded.
      CHILD_CHECK_EQ(tsop_annotate(e.v, type, &ver, e.pool, cont.c_str(), c.all, "-fmt %Sd"),
                     c.status);
      Words run;
      CHILD_CHECK(one_run(&run));
      Words expected{"annotate"};
      // The word after the optional switch is the container, so the size of expected at this point
      // is also the container's index in run.
      if (c.all) expected.push_back("-all");
      // Over the copy route the manager reads a fetched copy.
      const std::string src = c.copy_route ? (run.size() > expected.size() ? run[expected.size()] : "")
                                           : e.pool_global + "\\" + cont;
      if (c.copy_route) CHILD_CHECK(starts_with(src, "C:\\tmp\\"));
      // After the container come the options and last the version's id.
      expected.insert(expected.end(), {src, "-fmt %Sd", text_of(ver)});
      CHILD_CHECK(run == expected);
      // Shows that the path was readable while the manager ran and, on the copy route, that the
      // fetched copy had the container's contents.
      CHILD_CHECK(record_text().find(": annotated data\n") != std::string::npos);
      return 0;
    }, c.copy_route);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Type manager \"tm\" failed annotate operation.\n"));
    }
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// --- A VOB on another host, through the file copy service ---

TEST_F(TsopEltypeRemote, TransferRoute) {
  // The status is 0 for each manager here; the cases differ in whether a program runs and in where
  // it finds the old container.
  struct Case {
    std::string mgr;
    bool runs;
    bool fetched;  // the manager got a local copy of the old container
  };
  // "z_whole_copy" and "_ms_word" do run, but are given the old container's own path instead of a
  // fetched copy. "whole_copy" runs nothing, and the client sends the data file itself.
  const Case cases[] = {
      {"tm", true, true},
      {"z_whole_copy", true, false},
      {"_ms_word", true, false},
      {"whole_copy", false, false},
  };
  host().write_file("drive_c/d/data", "the data\n");
  const tbs_oid_t o1 = oid_n(61), o2 = oid_n(62);
  const std::string old = "1\\2\\old-remote";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mgr);
    if (c.runs) install(c.mgr, "create_version");
    // The old container is read before the new one is written, so the record shows what the path
    // in argument 9 led to.
    script("create_version", "cat 9\nwrite 5 sent data\nexit 103\n");
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, c.mgr);
      e.put(old, "old data\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      uint32_t outcome = 99;
      CHILD_CHECK_EQ(tsop_create_version(e.v, type, e.pool, 9, &o1, &o2, &o2, 1, &o2, &o2, 2,
                                         old.c_str(), "C:\\d\\data", &f, 0, sizeof name, name,
                                         &outcome),
                     0);
      // A run ending in 103 gives TSOP_OUTCOME_REPLACED, the client's own whole copy
      // TSOP_OUTCOME_NEW, just as without the copy service.
      CHILD_CHECK_EQ(outcome, c.runs ? uint32_t(TSOP_OUTCOME_REPLACED)
                                     : uint32_t(TSOP_OUTCOME_NEW));
      // The new data reached the storage directory under the permanent name.
      CHILD_CHECK_EQ(read_file(e.file(name)), c.runs ? "sent data\n" : "the data\n");
      // The old container and the new one: sending must leave no temporary file in the storage
      // directory.
      CHILD_CHECK_EQ(pool_files(e).size(), size_t(2));
      Words run;
      CHILD_CHECK_EQ(one_run(&run), c.runs);
      if (c.runs && run.size() == 11) {
        // The new container is written locally and sent; the old one is fetched only for
        // managers that read it themselves.
        CHILD_CHECK(starts_with(run[5], "C:\\tmp\\tsop"));
        CHILD_CHECK_EQ(starts_with(run[9], "C:\\tmp\\"), c.fetched);
        if (!c.fetched) CHILD_CHECK(run[9].find("\\" + old) != std::string::npos);
        // For a container that was not fetched, just the attempt to read it is required, not its
        // contents.
        CHILD_CHECK(record_text().find(c.fetched ? "cat 9: old data\n" : "cat 9: ") !=
                    std::string::npos);
      }
      return 0;
    }, true);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// The other operations on the copy route: the new container is written into a local file and
// sent; the old one is fetched unless the manager is one of the whole-copy names.
TEST_F(TsopEltypeRemote, TransferRouteOfTheOtherOperations) {
  // The values index ops below, so the two must stay in the same order.
  enum Op { kElement, kBranch, kDelete };
  struct Case {
    Op op;
    std::string mgr;
    // 0 can stand for none because word 0 of the vector is the operation's name and never a
    // container.
    size_t new_arg, old_arg;  // their places in the vector (0: none)
    bool fetched;
  };
  const Case cases[] = {
      {kElement, "tm", 5, 0, false},          {kBranch, "tm", 4, 8, true},
      {kBranch, "z_whole_copy", 4, 8, false}, {kBranch, "_ms_word", 4, 8, false},
      {kDelete, "tm", 2, 1, true},            {kDelete, "z_whole_copy", 2, 1, false},
  };
  const char *const ops[] = {"create_element", "create_branch", "delete_branches_versions"};
  const tbs_oid_t o1 = oid_n(91), o2 = oid_n(92);
  const std::string old = "1\\2\\old-remote";
  for (const Case &c : cases) {
    const char *op = ops[c.op];
    SCOPED_TRACE(std::string(op) + " " + c.mgr);
    install(c.mgr, op);
    // create_element has no old container, so its script leaves out the "cat" line. In all three
    // the new container is written and the run ends in 103.
    script(op, (c.old_arg != 0 ? "cat " + std::to_string(c.old_arg) + "\n" : std::string()) +
                   "write " + std::to_string(c.new_arg) + " sent data\nexit 103\n");
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, c.mgr);
      e.put(old, "old data\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      uint32_t outcome = 99;
      tbs_status_t st = TBS_ST_ERROR;
      // Each operation has its own signature; the ids are mostly repeated, since their places in
      // the vector are checked by the tests above.
      switch (c.op) {
        case kElement: {
          tbs_fstat_full_t full{};
          tbs_fstat_cvt_to_full(&f, &full);
          st = tsop_create_element(e.v, type, e.pool, 1, &o1, &o2, &o2, &full, sizeof name, name);
          break;
        }
        case kBranch:
          st = tsop_create_branch(e.v, type, e.pool, 1, &o1, &o2, &o2, &o2, &o2, 1, old.c_str(), &f,
                                  sizeof name, name, &outcome);
          break;
        case kDelete:
          // One branch and no versions, with a null list for the count of 0.
          st = tsop_delete_branches_versions(e.v, type, e.pool, &o1, &o2, 1, nullptr, 0,
                                             old.c_str(), &f, sizeof name, name, &outcome);
          break;
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(read_file(e.file(name)), "sent data\n");
      // The old container was put in the pool for create_element too, where it must simply stay
      // untouched.
      CHILD_CHECK(pool_holds(e, {old, name}));
      Words run;
      CHILD_CHECK(one_run(&run));
      // Makes sure that both positions exist before they are indexed.
      if (run.size() <= std::max(c.new_arg, c.old_arg)) return 1;
      CHILD_CHECK(starts_with(run[c.new_arg], "C:\\tmp\\tsop"));
      if (c.old_arg != 0) {
        CHILD_CHECK_EQ(starts_with(run[c.old_arg], "C:\\tmp\\"), c.fetched);
        // The old data must appear in the record exactly when the container was fetched, so a copy
        // fetched needlessly fails the case as well.
        CHILD_CHECK_EQ(record_text().find("cat " + std::to_string(c.old_arg) + ": old data\n") !=
                           std::string::npos,
                       c.fetched);
      }
      return 0;
    }, true);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// A failure on the copy route leaves neither the temporary container nor the local files.
TEST_F(TsopEltypeRemote, TransferRouteFailuresLeaveNothing) {
  // exit matters only where the old container exists, since without it the manager is never
  // started.
  struct Case {
    const char *what;
    bool old_exists;
    int exit;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"old container missing", false, 103, TBS_ST_CONTAINER_MODIFIED},
      {"old container changed", true, 2, TBS_ST_CONTAINER_MODIFIED},
      {"manager fails", true, 1, TBS_ST_ERROR},
  };
  install("tm", "create_version");
  host().write_file("drive_c/d/data", "the data\n");
  const tbs_oid_t o1 = oid_n(71);
  const std::string old = "1\\2\\old-remote";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The manager writes the new container before it fails, so there is a local file to clean up.
    script("create_version", "write 5 sent data\nexit " + std::to_string(c.exit) + "\n");
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const tbs_dbid_t type = add_eltype(e, "t", kFileElem, "tm");
      if (c.old_exists) e.put(old, "old data\n");
      const tbs_fstat_db_t f = file_status();
      char name[256] = "";
      uint32_t outcome = 99;
      CHILD_CHECK_EQ(tsop_create_version(e.v, type, e.pool, 9, &o1, &o1, &o1, 1, &o1, &o1, 2,
                                         old.c_str(), "C:\\d\\data", &f, 0, sizeof name, name,
                                         &outcome),
                     c.status);
      // Only the old container may remain; without one the pool is empty.
      CHILD_CHECK_EQ(pool_files(e).size(), size_t(c.old_exists ? 1 : 0));
      // A missing old container is noticed before the manager is started, so nothing is recorded
      // for that case.
      CHILD_CHECK_EQ(runs().size(), size_t(c.old_exists ? 1 : 0));
      return 0;
    }, true);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// --- The whole-copy cache of a VOB handle ---

TEST_F(TsopEltype, WholeCopyCache) {
  auto r = with_pool([&](Env &e) -> int {
    const tbs_dbid_t whole = add_eltype(e, "whole", kFileElem, "whole_copy");
    const tbs_dbid_t zipped = add_eltype(e, "zipped", kFileElem, "z_whole_copy");
    const tbs_dbid_t below = add_eltype(e, "below", kFileElem, "", whole);
    const tbs_dbid_t dir = add_eltype(e, "dir", kDirElem, "");
    const tbs_dbid_t orphan = add_eltype(e, "orphan", kFileElem, "");
    // The cache is switched on for this handle before the first question, so the answers below are
    // kept from the start.
    CHILD_CHECK_EQ(map_tsop_wc_mgr_cache_action(e.v, VOB_CACHE_ENABLE), 0);
    struct Case {
      tbs_dbid_t type;
      int whole_copy;
    };
    // Only "whole_copy" itself is a whole-copy manager here.
    for (const Case &c : {Case{whole, 1}, Case{zipped, 0}, Case{below, 1}, Case{dir, 0}}) {
      int flag = -1;
      CHILD_CHECK_EQ(tsop_uses_wc_mgr(e.v, c.type, &flag), 0);
      CHILD_CHECK_EQ(flag, c.whole_copy);
    }
    // The answers are kept: a changed manager shows only once the cache is cleared.
    set_manager(e, whole, "tm");
    int flag = -1;
    CHILD_CHECK_EQ(tsop_uses_wc_mgr(e.v, whole, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    // Clearing drops the kept answers but the handle goes on working: the next question is looked
    // up again and gives 0.
    CHILD_CHECK_EQ(map_tsop_wc_mgr_cache_action(e.v, VOB_CACHE_CLEAR), 0);
    CHILD_CHECK_EQ(tsop_uses_wc_mgr(e.v, whole, &flag), 0);
    CHILD_CHECK_EQ(flag, 0);
    // The kept 1 for below came from its supertype, so it had to be dropped too; the new lookup
    // finds "tm" there.
    CHILD_CHECK_EQ(tsop_uses_wc_mgr(e.v, below, &flag), 0);
    CHILD_CHECK_EQ(flag, 0);
    // A failure is not kept.
    flag = -1;
    CHILD_CHECK_EQ(tsop_uses_wc_mgr(e.v, orphan, &flag), TBS_ST_ERROR);
    CHILD_CHECK_EQ(flag, 0);
    // Once the type has a manager the next question succeeds without a clear, which it could not
    // do if the failure had been kept.
    set_manager(e, orphan, "whole_copy");
    CHILD_CHECK_EQ(tsop_uses_wc_mgr(e.v, orphan, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    // Asked through the map function, the answer for the same type must be the same.
    CHILD_CHECK_EQ(map_eltype_get_tsop_wc_mgr(e.v, orphan, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    // Checked last, after hits, lookups and a failure: none of them may leave a transaction open
    // on the handle.
    CHILD_CHECK(!map_db_trans_in_progress(e.v));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("No type manager for type \"orphan\".\n"));
}

}  // namespace tsop_eltype_test
}  // namespace
