// Pool upkeep through the real client against hostA's stand-ins: source container names taken
// apart and classified, pool scans, lost+found adoption (its copy path and the request order),
// the deferred-deletion question and the rewrite of the pool identity file.
#include "vob/session/pool_maint.h"

#include <utime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "child_check.h"
#include "tbs/tbs_uuid.h"
#include "tsop_fixture.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"

namespace {
namespace pool_maint_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tsoptest::Env;

// The fixture adds nothing to its base and just gives these tests a suite name. The test bodies
// run as lambdas under with_pool, whose result carries an exit status and error text, so checks
// inside use CHILD_CHECK and the EXPECT lines afterwards judge the outcome.
class PoolMaint : public tsoptest::TsopTest {};

// Copying into the returned string happens before buf goes out of scope, so the caller never holds
// a pointer into this frame.
std::string compact(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_dstr(&oid, buf);
}

// Binary mode keeps the bytes exact for comparison. A file that can't be opened gives an empty
// string rather than an error, so a missing file shows up as a mismatch against nonempty text.
std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(PoolMaint, SourceContainerNames) {
  tbs_oid_t oid{};
  oid.time_low = 0x1234;
  oid.node[5] = 9;
  const std::string hex = compact(oid);
  // The expected flags pin the boundaries of the classification: tmp_ names are special but
  // untagged, a name ending in a two-character tag is both, and a missing tag, a one-character tag
  // or "tmp" without the underscore gives neither.
  struct Case {
    std::string pname;
    int special, tagged;
  };
  const Case classes[] = {
      {"a\\tmp_1.2", 1, 0},
      {"3f\\1\\tmp_77.9", 1, 0},
      {"a\\1-" + hex + "-xy", 1, 1},
      {"a\\" + std::string("..bogus-temporary-relocate-container.."), 1, 1},
      {"a\\1-" + hex, 0, 0},
      {"a\\1-" + hex + "-x", 0, 0},
      {"a\\tmp1.2", 0, 0},
  };
  // mgr and tag are null in the failing rows, where nothing may be compared with them. The first
  // two successful rows differ just in the leading directories, so the parts must come from the
  // last component of the name.
  struct Crack {
    std::string pname;
    tbs_status_t status;
    const char *mgr;
    const char *tag;
  };
  const Crack cracks[] = {
      {"3\\4\\2-" + hex + "-ab", 0, "whole_copy", "ab"},
      {"2-" + hex + "-ab", 0, "whole_copy", "ab"},
      {"3\\4\\2-" + hex, TBS_ST_ERROR, nullptr, nullptr},  // no tag where one is asked for
      {"3\\4\\2", TBS_ST_ERROR, nullptr, nullptr},
      {"3\\4\\2-nothex-ab", TBS_ST_ERROR, nullptr, nullptr},
  };
  auto r = with_pool([&](Env &e) -> int {
    for (const Case &c : classes) {
      // Starting at -1, a value that neither answer uses, makes an output left unset fail the
      // comparison.
      int special = -1, tagged = -1;
      CHILD_CHECK_EQ(pool_check_source_container_pname(e.v, e.pool, c.pname.c_str(), &special,
                                                       &tagged),
                     0);
      CHILD_CHECK_EQ(special, c.special);
      CHILD_CHECK_EQ(tagged, c.tagged);
    }
    for (const Crack &c : cracks) {
      char mgr[64] = "", tag[16] = "";
      tbs_oid_t got{};
      CHILD_CHECK_EQ(pool_crack_source_cont_pname(e.v, e.pool, c.pname.c_str(), sizeof mgr, mgr,
                                                  &got, sizeof tag, tag),
                     c.status);
      // Failing rows must stop here, because comparing a std::string with their null mgr or tag
      // would be undefined behaviour.
      if (c.status != 0) continue;
      CHILD_CHECK_EQ(std::string(mgr), c.mgr);
      CHILD_CHECK_EQ(std::string(tag), c.tag);
      CHILD_CHECK(tbs_oid_eq(&got, &oid));
    }
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

TEST_F(PoolMaint, ScanSkipsLostFoundIdentityFilesAndDirectories) {
  auto r = with_pool([&](Env &e) -> int {
    // Ten names go in and five must come out. The skipped ones include lost+found.old, pool_id.tmp
    // and pool_id.1, so exclusion covers names that merely begin like the reserved ones.
    for (const char *name : {"1\\2\\5-a", "1\\2\\5-b", "1\\3\\5-c", "7\\tmp_1.2", "top",
                             "lost+found\\1\\2\\5-z", "lost+found.old", "pool_id", "pool_id.tmp",
                             "pool_id.1"})
      e.put(name, "x");
    // Each entry carries the size and modification time of the scan's own status.
    e.put("1\\2\\5-b", "three");
    const time_t kModified = 1600000000;
    // The fields are access time, then modification time. They are 50 seconds apart, so a scan
    // that reported the access time as mtime would fail the exact comparison below.
    struct utimbuf times {kModified + 50, kModified};
    CHILD_CHECK_EQ(utime(e.file("1\\2\\5-b").c_str(), &times), 0);
    std::filesystem::create_directories(e.file("empty\\dir"));
    std::set<std::string> seen;
    pool_scan_cursor_t *cursor = nullptr;
    int batches = 0;
    // With room for two entries a call, five names need at least three calls. The cursor starts
    // null, is carried between calls and comes back null at the end; the limit of 20 keeps a scan
    // that never finishes from hanging the test.
    do {
      pool_scan_entry_t entries[2];
      int32_t count = -1;
      CHILD_CHECK_EQ(pool_next_containers(e.v, e.pool, &cursor, 2, entries, &count), 0);
      CHILD_CHECK(count >= 0 && count <= 2);
      for (int32_t i = 0; i < count; ++i) {
        // Collecting into a set makes the final comparison independent of the order in which the
        // directories are read.
        seen.insert(entries[i].pname);
        CHILD_CHECK(entries[i].atime > 0);
        if (strcmp(entries[i].pname, "1\\2\\5-b") == 0) {
          CHILD_CHECK_EQ(entries[i].size, 5);
          CHILD_CHECK_EQ(entries[i].mtime, int64_t(kModified));
        } else {
          // The other files hold the single byte "x" and were written during this run, so their
          // times are later than kModified.
          CHILD_CHECK_EQ(entries[i].size, 1);
          CHILD_CHECK(entries[i].mtime > kModified);
        }
        // The caller owns the name in each returned entry and must release it with stg_free; the
        // entry array itself is local.
        stg_free(entries[i].pname);
      }
      ++batches;
    } while (cursor != nullptr && batches < 20);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK(seen == std::set<std::string>({"1\\2\\5-a", "1\\2\\5-b", "1\\3\\5-c",
                                               "7\\tmp_1.2", "top"}));
    // A scan ended early.
    pool_scan_entry_t one[1];
    int32_t count = 0;
    // The null cursor left by the finished scan starts a new one. Taking one of five names leaves
    // it unfinished, so pool_cursor_free has a live cursor to release and must also reset the
    // pointer.
    CHILD_CHECK_EQ(pool_next_containers(e.v, e.pool, &cursor, 1, one, &count), 0);
    CHILD_CHECK_EQ(count, 1);
    if (count == 1) stg_free(one[0].pname);
    CHILD_CHECK_EQ(pool_cursor_free(e.v, &cursor), 0);
    CHILD_CHECK(cursor == nullptr);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(PoolMaint, AdoptionRenamesOrCopies) {
  struct Case {
    const char *name;
    bool rename_refused;
    bool source_missing;
    tbs_status_t status;
    // The order matters: the copy is synced to disk before the source loses its rights and is
    // removed, so a failure earlier on still leaves the source. In the failing row the last
    // removal is aimed at the incomplete copy.
    std::vector<uint32_t> procs;  // after the directory requests
  };
  const Case cases[] = {
      {"renamed", false, false, 0, {VOBSVR_PROC_RENAME_CONTAINER}},
      {"copied", true, false, 0,
       {VOBSVR_PROC_RENAME_CONTAINER, VOBSVR_PROC_CREATE_CONTAINER, VOBSVR_PROC_FSYNC_CONTAINER,
        VOBSVR_PROC_REMOVE_CONTAINER_RIGHTS, VOBSVR_PROC_REMOVE_CONTAINER}},
      {"copy fails", true, true, TBS_ST_ENOENT,
       {VOBSVR_PROC_RENAME_CONTAINER, VOBSVR_PROC_CREATE_CONTAINER,
        VOBSVR_PROC_REMOVE_CONTAINER}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with_pool([&](Env &e) -> int {
      if (!c.source_missing) e.put("1\\2\\5-a", "container bytes");
      if (c.rename_refused)
        e.vs->set_status(VOBSVR_PROC_RENAME_CONTAINER, TBS_ST_EPERM, 1, false);
      // Requests made while setting up the pool are dropped, so the list examined below belongs to
      // the adoption alone.
      e.vs->server().clear_requests();
      char out[256] = "";
      CHILD_CHECK_EQ(pool_laf_adopt_container(e.v, e.pool, "1\\2\\5-a", 1, sizeof out, out),
                     c.status);
      const auto text = [](const std::vector<uint32_t> &list) {
        std::string t;
        for (uint32_t p : list) t += std::to_string(p) + " ";
        return t;
      };
      // The owner's lookup and the directory levels of lost+found\1\2 come first.
      std::vector<uint32_t> procs = e.procs();
      // The prefix ends at the first request that is neither a create nor an owner lookup, which
      // is the rename. The copy route's own create comes after that rename and so survives the
      // trimming. At least three requests must precede it, one for each of lost+found, 1 and 2.
      const auto first = std::find_if(procs.begin(), procs.end(),
                                      [](uint32_t p) {
        return p != VOBSVR_PROC_CREATE_CONTAINER && p != VOBSVR_PROC_GET_VOB_OWNER;
      });
      CHILD_CHECK(first - procs.begin() >= 3);
      procs.erase(procs.begin(), first);
      CHILD_CHECK_EQ(text(procs), text(c.procs));
      if (c.status == 0) {
        // The returned name is relative to lost+found and does not repeat that directory.
        CHILD_CHECK_EQ(std::string(out), "1\\2\\5-a");
        CHILD_CHECK_EQ(read(e.file("lost+found/1/2/5-a")), "container bytes");
        CHILD_CHECK(!std::filesystem::exists(e.file("1/2/5-a")));
      } else {
        CHILD_CHECK(!std::filesystem::exists(e.file("lost+found/1/2/5-a")));
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.source_missing) {
      EXPECT_THAT(r.err, HasSubstr("Unable to copy container"));
    }
  }
}

TEST_F(PoolMaint, UpkeepRefusedInsideATransaction) {
  auto r = with_pool([&](Env &e) -> int {
    db_db_h_t dbh{};
    CHILD_CHECK_EQ(map_db_start_trans(e.v, 1, 1, &dbh), 0);
    char out[64];
    pool_scan_cursor_t *cursor = nullptr;
    pool_scan_entry_t entries[1];
    int32_t count = 0;
    // Container "x" was never created, and TBS_ST_ERROR is a general status. The event log text
    // checked at the end is what ties these refusals to the open transaction.
    CHILD_CHECK_EQ(pool_laf_adopt_container(e.v, e.pool, "x", 1, sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_next_containers(e.v, e.pool, &cursor, 1, entries, &count), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_cursor_free(e.v, &cursor), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_refresh_id_info(e.v, e.pool, 1, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  for (const char *op : {"pool_laf_adopt_container", "pool_next_containers", "pool_cursor_free",
                         "pool_refresh_id_info"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Can't perform operation \"") + op + "\""));
}

TEST_F(PoolMaint, DeferredDeletionQuestion) {
  auto r = with_pool([&](Env &e) -> int {
    int preserving = -1;
    CHILD_CHECK_EQ(pool_is_deferred_deletion_container(e.v, e.pool, "1\\2\\5-a", &preserving), 0);
    CHILD_CHECK_EQ(preserving, 0);
    // A refusal from the server must reach the caller with its own status, along with a message,
    // instead of being turned into a yes or no answer.
    e.vs->set_status(VOBSVR_PROC_PRESERVING_CONTAINER, TBS_ST_EPERM, 1, false);
    CHILD_CHECK_EQ(pool_is_deferred_deletion_container(e.v, e.pool, "1\\2\\5-a", &preserving),
                   TBS_ST_EPERM);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to check if preserving \""));
}

TEST_F(PoolMaint, IdentityFileRefresh) {
  struct Case {
    const char *name;
    const char *old_text;  // nullptr: no file; "right": the pool's own identity
    // fix turns a mismatch from an error into a warning followed by a rewrite. quiet drops the
    // message but leaves the status alone, so a quiet mismatch still returns TBS_ST_ERROR.
    int fix, quiet;
    int32_t fail_final_rename;  // status of the final rename, 0 for none
    int renames_failing;        // with it: 1 the final rename, 2 also the restore
    tbs_status_t status;
    const char *message;
    // A correct or absent file is written anew even with fix at 0; just an existing file with a
    // wrong identity needs fix.
    bool rewritten;
  };
  const Case cases[] = {
      {"correct file", "right", 0, 0, 0, 0, 0, nullptr, true},
      {"no file", nullptr, 0, 0, 0, 0, 0, nullptr, true},
      {"mismatch", "wrong", 0, 0, 0, 0, TBS_ST_ERROR,
       "Error: Pool identity is incorrect in \"", false},
      {"mismatch quiet", "wrong", 0, 1, 0, 0, TBS_ST_ERROR, nullptr, false},
      {"mismatch fixed", "wrong", 1, 0, 0, 0, 0, "Warning: Pool identity is incorrect in \"", true},
      {"garbage fixed", "garbage", 1, 0, 0, 0, 0, "Warning: Pool identity is incorrect in \"", true},
      {"garbage", "garbage", 0, 0, 0, 0, TBS_ST_ERROR, "Error: Pool identity is incorrect in \"",
       false},
      {"final rename fails", "right", 0, 0, TBS_ST_EPERM, 1, TBS_ST_EPERM, nullptr, false},
      {"restore fails too", "right", 0, 0, TBS_ST_EPERM, 2, TBS_ST_EPERM,
       "Warning: Unable to restore the original pool id info file.", false},
  };
  for (const bool copy_route : {false, true})
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(copy_route ? "through the file copy service" : "direct");
    auto r = with_pool([&](Env &e) -> int {
      int use = -1;
      // Confirms that the requested route is really in force; otherwise both passes of the outer
      // loop could exercise the same one unnoticed.
      CHILD_CHECK_EQ(map_use_qlfs(e.v, &use), 0);
      CHILD_CHECK_EQ(use, copy_route ? 1 : 0);
      const std::string right_path = e.file("pool_id");
      std::string original;
      if (c.old_text != nullptr) {
        CHILD_CHECK_EQ(map_set_pool_stg_id_info(e.v, e.pool, (e.pool_global + "\\pool_id").c_str()),
                       0);
        if (std::string(c.old_text) == "wrong") {
          std::string text = read(right_path);
          // Adding 9, the length of "pool_oid=", lands on the first digit of the identity. A 0
          // becomes 1 and anything else becomes 0, so the text stays well formed but is sure to
          // differ.
          const size_t at = text.find("pool_oid=") + 9;
          text[at] = text[at] == '0' ? '1' : '0';
          std::ofstream(right_path, std::ios::binary) << text;
        }
        if (std::string(c.old_text) == "garbage") std::ofstream(right_path) << "no identity\n";
        // Taken after any damage was done, so an unsuccessful refresh is held to the bytes it
        // actually found.
        original = read(right_path);
      }
      // The trailing 1 lets the first rename, which sets the old file aside, go through. With
      // renames_failing at 1 the final rename fails and the restore works; at 2 the restore fails
      // as well.
      if (c.fail_final_rename != 0)
        e.vs->set_status(VOBSVR_PROC_RENAME_CONTAINER, c.fail_final_rename, c.renames_failing,
                         false, 1);
      CHILD_CHECK_EQ(pool_refresh_id_info(e.v, e.pool, c.fix, c.quiet), c.status);
      // The new file is in place, or the old one stayed.
      if (c.rewritten) {
        map_pool_stg_id_info_t info{};
        tbs_status_t file_status = -1;
        CHILD_CHECK_EQ(map_get_pool_stg_id_info(e.v, e.pool_global.c_str(), &info, &file_status),
                       0);
        tbs_oid_t pool_oid{};
        CHILD_CHECK_EQ(map_obj_get_oid(e.v, e.pool, &pool_oid), 0);
        CHILD_CHECK_EQ(file_status, 0);
        CHILD_CHECK(tbs_oid_eq(&info.pool_oid, &pool_oid));
        CHILD_CHECK(e.vs->count(VOBSVR_PROC_CREATE_CONTAINER) >= 1);
      } else if (c.old_text != nullptr) {
        // Set aside and never restored, the old file keeps its bytes under its other name.
        if (c.renames_failing == 2) return 0;
        CHILD_CHECK_EQ(read(right_path), original);
      }
      // Nothing is left beside it.
      for (const auto &entry : std::filesystem::directory_iterator(e.pool_dir))
        CHILD_CHECK_EQ(entry.path().filename().string(), "pool_id");
      return 0;
    }, copy_route);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    // A row without a message requires silence about the identity if it succeeds or is quiet. A
    // failed final rename is neither, so its error text is left unchecked.
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else if (c.status == 0 || c.quiet) {
      EXPECT_THAT(r.err, Not(HasSubstr("Pool identity")));
    }
  }
}

}  // namespace pool_maint_test
}  // namespace
