// The checkers' container utilities: state texts, pool states, the description collection,
// the element's directory test, the report line, and, against hostA's database stand-in,
// container lookups, the VOB's lock, object pathnames and the version cursor; and the shape of
// the checkers' message tables.
#include "vob/check/ck_utl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "child_check.h"
#include "ck_fixture.h"
#include "vob/check/ck_pool_db.h"
#include "vob/check/ck_psop.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace ck_utl_test {

using cktest::Capture;
using cktest::Servers;
using ::testing::HasSubstr;

TEST(CkUtl, StateTexts) {
  struct Case {
    uint32_t state;
    const char *text;
  };
  // The state is a set of bits: 1 is missing and 2 is misprotected, with misprotected written
  // first when both are set, as for 3. Other bits add one unrecognized_state at the end however
  // many there are, so 0x30 with two unknown bits gives the word once.
  const Case cases[] = {
      {1, "missing"},
      {2, "misprotected"},
      {3, "misprotected missing"},
      {4, "unrecognized_state"},
      {5, "missing unrecognized_state"},
      {0x30, "unrecognized_state"},
      {0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_STREQ(ck_utl_cont_state_to_str(c.state), c.text);
  }
  // One module buffer: the next call overwrites the text.
  const char *first = ck_utl_cont_state_to_str(1);
  // The pointers are equal although the texts differ. A caller that needs two state texts at the
  // same time has to copy the first.
  EXPECT_EQ(ck_utl_cont_state_to_str(2), first);
  uint32_t cstate = 99;
  // Of 1, 2 and 8 the last has no counterpart and is dropped without an error, leaving 3. In the
  // same way 0x30 becomes 0 below, which also replaces the 3 still in the variable.
  EXPECT_EQ(ck_utl_pstate2cstate(1 | 2 | 8, &cstate), 0);
  EXPECT_EQ(cstate, 3u);
  EXPECT_EQ(ck_utl_pstate2cstate(0x30, &cstate), 0);
  EXPECT_EQ(cstate, 0u);
}

TEST(CkUtl, DescriptionsAreInternedUpToTheLimit) {
  // The first stored description creates the table through this pointer. The caller owns it and
  // deletes it at the end, and the returned strings are held by the table until then.
  hash_ht_t table = nullptr;
  // The -1 must not survive the creation of the table; if the total were merely added to, the sum
  // checked below would be one too small.
  int32_t total = -1;
  int known = 7, over = 7;
  EXPECT_EQ(ck_utl_add_fs_cont_prot_info(&table, &total, "", &known, &over), nullptr);
  EXPECT_EQ(ck_utl_add_fs_cont_prot_info(&table, &total, nullptr, &known, &over), nullptr);
  // Empty and null descriptions are turned away before anything is touched: the flags keep their 7
  // and no table is made.
  EXPECT_EQ(known, 7);
  EXPECT_EQ(table, nullptr);
  const char *a =
      ck_utl_add_fs_cont_prot_info(&table, &total, "mode 0644, expected 0444\n", &known, &over);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(known, 0);
  EXPECT_EQ(over, 0);
  const std::string overflow =
      "Excessive unique protection problem descriptions, description unavailable.\n";
  // The overflow text was stored first and counts towards the total.
  const int32_t after_first = total;
  // The overflow text has 75 characters and the description 25, each stored with its terminating
  // null: 76 + 26 = 102.
  EXPECT_EQ(after_first, int32_t(overflow.size() + 1 + 26));
  const char *again =
      ck_utl_add_fs_cont_prot_info(&table, &total, "mode 0644, expected 0444\n", &known, &over);
  // A known text returns the pointer stored the first time and costs nothing, so equal
  // descriptions can be compared by address.
  EXPECT_EQ(again, a);
  EXPECT_EQ(known, 1);
  EXPECT_EQ(total, after_first);
  // Past 50,000 stored characters every description gives the overflow text, known ones too.
  const std::string big(999, 'x');
  // The appended number makes each text unique. One costs 1001 with a one-digit number and 1002
  // with two digits, so the total goes from 102 to 10112 after ten and passes the limit with the
  // fiftieth, at 50192.
  for (int i = 0; total <= 50000; ++i) {
    const std::string d = big + std::to_string(i);
    ASSERT_NE(ck_utl_add_fs_cont_prot_info(&table, &total, d.c_str(), &known, &over), nullptr);
    // This holds for the last description too, which starts at 49190 and carries the total over
    // 50000: the limit is tested before storing, not after.
    EXPECT_EQ(over, 0);
  }
  const int32_t full = total;
  const char *o = ck_utl_add_fs_cont_prot_info(&table, &total, "new\n", &known, &over);
  EXPECT_EQ(over, 1);
  EXPECT_EQ(known, 0);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(std::string(o), overflow);
  EXPECT_EQ(
      ck_utl_add_fs_cont_prot_info(&table, &total, "mode 0644, expected 0444\n", &known, &over), o);
  // The limit is tested before the lookup. The very first description is still in the table, yet
  // it now gives the overflow text and no longer its own pointer.
  EXPECT_EQ(over, 1);
  EXPECT_EQ(total, full);
  hash_delete_ht(&table);
}

TEST(CkUtl, ContainerDirectories) {
  struct Case {
    const char *expected, *container;
    int correct;
  };
  // The expected directory is compared as a prefix, with case, after slashes are treated as
  // backslashes. Deeper paths pass, and the trailing backslash is what keeps a\bc\x out of a\b.
  // The bogus pathname is accepted under any directory, so it never adds a directory problem.
  const Case cases[] = {
      {"a\\b\\", "a/b/c", 1},
      {"a\\b\\", "a\\b\\c\\d", 1},
      {"a\\b\\", "a\\bc\\x", 0},
      {"a\\b\\", "A\\b\\c", 0},
      {"x\\y\\", CK_BOGUS_CONTAINER_PNAME, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.container);
    int correct = -1;
    EXPECT_EQ(ck_utl_is_correct_cont_dir(c.expected, c.container, &correct), 0);
    EXPECT_EQ(correct, c.correct);
  }
}

// Adds nothing to the check fixture. It needs a name of its own because googletest does not allow
// TEST and TEST_F in the same suite.
class CkUtlHost : public cktest::CheckTest {};

TEST_F(CkUtlHost, OverlongContainerPathname) {
  const auto r = with_vob([&](Servers &) -> int {
    // The buffer has 1024 bytes including the terminating null, so 1024 characters are one too
    // many and the 1023 used below just fit.
    const std::string name(1024, 'c');
    int correct = -1;
    CHILD_CHECK_EQ(ck_utl_is_correct_cont_dir("a\\", name.c_str(), &correct), TBS_ST_ENAMETOOLONG);
    const std::string fits(1023, 'c');
    // The expected directory has no trailing backslash here, and a plain prefix match is enough:
    // the long name begins with c.
    CHILD_CHECK_EQ(ck_utl_is_correct_cont_dir("c", fits.c_str(), &correct), 0);
    CHILD_CHECK_EQ(correct, 1);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(CkUtlHost, ReportLine) {
  struct Case {
    const char *name;
    uint32_t mode;
    int in_block;
    const char *heading, *directory;
    uint32_t state;
    // The complete output for the case. An empty string means that nothing at all may be printed,
    // not even the heading and closing lines.
    std::string expected;
  };
  const std::string heading = "\n---------- Container problem report: \n";
  const std::string closing = "----------\n";
  // Mode 12 has neither bit 1 nor bit 2 and prints nothing, as does state 0. Either bit brings the
  // container line, but the description needs bit 2. Inside a block the heading and closing lines
  // are left out. The %s and %d must come out unchanged, which shows that the description is not
  // used as a format string.
  const Case cases[] = {
      {"mode 12", 12, 0, "h", "d", 3, ""},
      {"state 0", 3, 0, "h", "d", 0, ""},
      {"whole report", 3, 0, "obj", "s\\p", 1,
       heading + "obj\n" + "    s\\p\\1\\2-c (missing)\n" + "desc %s %d\n" + closing},
      {"description needs bit 2", 1, 0, "", nullptr, 2,
       heading + "    1\\2-c (misprotected)\n" + closing},
      {"in a block", 2, 1, nullptr, "", 2, "    1\\2-c (misprotected)\ndesc %s %d\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    // The former setting is kept and put back after the call, so later tests find the prefix as it
    // was.
    const bool suppressed = imsg_suppress_prefix(1);
    ck_utl_report_ref_cont_problems(c.mode, c.in_block, c.heading, c.directory, "1\\2-c", c.state,
                                    "desc %s %d\n");
    (void)imsg_suppress_prefix(suppressed);
    EXPECT_EQ(cap.all(), c.expected);
    // Even a report of problems goes out as ordinary output, so code that counts or filters errors
    // by kind will not see it.
    for (const auto &t : cap.texts) EXPECT_EQ(t.first, IMSG_KIND_OK);
  }
}

TEST_F(CkUtlHost, ContainerLookups) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    {
      auto g = s.db.lock();
      s.vob->containers[5] = "1\\2\\5-a";
    }
    int referenced = -1;
    CHILD_CHECK_EQ(ck_utl_cont_is_referenced(h, "1\\2\\5-a", &referenced), 0);
    CHILD_CHECK_EQ(referenced, 1);
    CHILD_CHECK_EQ(ck_utl_cont_is_referenced(h, "1\\2\\5-b", &referenced), 0);
    // An unknown pathname is an answer and not a failure: the status is 0 and only the flag tells
    // the two lookups apart.
    CHILD_CHECK_EQ(referenced, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    // Inside the caller's transaction the lookup nests and leaves it open.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(ck_utl_cont_is_referenced(h, "1\\2\\5-b", &referenced), 0);
    // If the lookup closed the transaction it found, the caller's own map_db_end_trans below would
    // have nothing to end.
    CHILD_CHECK(map_db_trans_in_progress(h));
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkUtlHost, VobLock) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    int locked = -1;
    {
      Capture cap;
      // With 0 as the second argument an unlocked VOB is reported as an error message, although
      // the status is 0; with 1, as in the next block, the answer is the same but silent.
      CHILD_CHECK_EQ(ck_utl_is_vob_locked(h, 0, &locked), 0);
      CHILD_CHECK_EQ(locked, 0);
      CHILD_CHECK(cap.of(IMSG_KIND_ERROR).find("is not locked.") != std::string::npos);
      CHILD_CHECK_EQ(cap.texts.size(), 1u);
    }
    {
      Capture cap;
      CHILD_CHECK_EQ(ck_utl_is_vob_locked(h, 1, &locked), 0);
      CHILD_CHECK_EQ(locked, 0);
      CHILD_CHECK(cap.texts.empty());
    }
    {
      auto g = s.db.lock();
      // The lock is placed on the VOB's own object, which is where the function has to look for
      // it.
      vobdb::Fixture(*s.vob).lock(s.vob->vob_object(), vobdb::ObjLock{});
    }
    Capture cap;
    // Asked with reporting switched on, so the empty capture below shows that a locked VOB gives
    // no message even then.
    CHILD_CHECK_EQ(ck_utl_is_vob_locked(h, 0, &locked), 0);
    CHILD_CHECK_EQ(locked, 1);
    CHILD_CHECK(cap.texts.empty());
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkUtlHost, ObjectPathnames) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t vob_object = s.vob->vob_object();
    // The old content shows that the buffer is really emptied when there is no pathname, and not
    // just left as the caller had it.
    char buf[1024] = "junk";
    CHILD_CHECK_EQ(ck_utl_obj_to_pname(h, vob_object, nullptr, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "");
    strcpy(buf, "junk");
    // A missing handle is treated like the missing view above: an empty pathname and status 0, not
    // an error.
    CHILD_CHECK_EQ(ck_utl_obj_to_pname(nullptr, vob_object, "view", sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "");
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // Unlike the container lookup, which nests, this function refuses to run inside a caller's
    // transaction. Callers have to end theirs first.
    CHILD_CHECK_EQ(ck_utl_obj_to_pname(h, vob_object, "view", sizeof buf, buf), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // A view that cannot be found: no pathname, and no failure.
    strcpy(buf, "junk");
    CHILD_CHECK_EQ(ck_utl_obj_to_pname(h, vob_object, "no_such_view", sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "");
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"ck_utl_obj_to_pname\" while "
                                     "transaction in progress."));
}

TEST_F(CkUtlHost, VersionCursor) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    // An empty VOB: null dbids until the cursor is gone, within four calls.
    ck_ver_cursor_t *cursor = nullptr;
    int calls = 0;
    do {
      // Set to 99 before each call, so a call that finds no version but forgets to write the null
      // dbid is noticed.
      tbs_dbid_t dbid = 99;
      CHILD_CHECK_EQ(ck_next_ver(h, &cursor, &dbid), 0);
      CHILD_CHECK_EQ(dbid, 0u);
      ++calls;
    } while (cursor != nullptr && calls < 10);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK(calls <= 4);
    // 300 versions and 5 derived-object versions.
    std::set<tbs_dbid_t> expected;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // Three elements with 100 versions each make 300, and the five objects below bring the set
      // to the 305 checked afterwards.
      for (int e = 0; e < 3; ++e)
        for (db_dbid_t v : f.element("e" + std::to_string(e), 100).versions) expected.insert(v);
      for (int i = 0; i < 5; ++i) {
        vobdb::Object d;
        d.mtype = 6;
        expected.insert(f.object(d));
      }
    }
    CHILD_CHECK_EQ(expected.size(), 305u);
    // A multiset keeps repeats. Compared as a set it shows that nothing is missing or foreign, and
    // its size of 305 then shows that no version came twice.
    std::multiset<tbs_dbid_t> got;
    calls = 0;
    do {
      tbs_dbid_t dbid = 0;
      CHILD_CHECK_EQ(ck_next_ver(h, &cursor, &dbid), 0);
      // No transaction stays open between calls, so a caller can do its own database work for one
      // version before asking for the next.
      CHILD_CHECK(!map_db_trans_in_progress(h));
      // A null dbid does not end the walk; only a null cursor does. A caller that stopped at the
      // first null dbid could miss versions.
      if (dbid != 0) got.insert(dbid);
      ++calls;
    } while (cursor != nullptr && calls < 1000);
    CHILD_CHECK(std::set<tbs_dbid_t>(got.begin(), got.end()) == expected);
    CHILD_CHECK_EQ(got.size(), 305u);
    // Closed early.
    tbs_dbid_t dbid = 0;
    CHILD_CHECK_EQ(ck_next_ver(h, &cursor, &dbid), 0);
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK_EQ(ck_ver_cursor_close(h, &cursor), 0);
    CHILD_CHECK(cursor == nullptr);
    // Closing again with the cursor now null succeeds, so cleanup code need not remember whether
    // it has already closed.
    CHILD_CHECK_EQ(ck_ver_cursor_close(h, &cursor), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST(CkMsgs, TablesKeepTheirCataloguePlaces) {
  struct Case {
    const imsg_msg_table_t *table;
    const char *subsystem;
    uint16_t set, count;
  };
  const Case cases[] = {
      {_ck_cmsg_vob_msg_table_adr(), "vob/ck_cmsg", 67, 30},
      {_ck_pool_vob_msg_table_adr(), "vob/ck_pool", 62, 129},
      {_ck_pool_roots_vob_msg_table_adr(), "vob/ck_pool_roots", 53, 19},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.subsystem);
    EXPECT_STREQ(c.table->library, "vob_lib");
    EXPECT_STREQ(c.table->subsystem, c.subsystem);
    EXPECT_EQ(c.table->set, c.set);
    // The count also guards the index lookups below: with 30 entries, index 29 is the last one in
    // the first table.
    EXPECT_EQ(c.table->count, c.count);
  }
  const imsg_msg_table_t *cmsg = _ck_cmsg_vob_msg_table_adr();
  // The ids in this table have gaps: index 11 holds id 15 and index 29 holds id 34. An index
  // cannot be worked out from an id here, as it can for the pool checker.
  EXPECT_EQ(cmsg->ids[11], 15);
  EXPECT_EQ(cmsg->ids[29], 34);
  EXPECT_STREQ(cmsg->texts[29], "VOB \"%s\" is not locked.\n");
  // The pool checker's texts quoted with their index stand there, ids index + 1.
  const imsg_msg_table_t *pool = _ck_pool_vob_msg_table_adr();
  // No gaps are allowed in this table, so index 40 must have id 41. A text inserted in the middle
  // would move all later ones and break the places checked below.
  for (int i = 0; i < pool->count; ++i) EXPECT_EQ(pool->ids[i], i + 1);
  EXPECT_THAT(pool->texts[10], HasSubstr("You must correct any high level discrepancies"));
  EXPECT_THAT(pool->texts[15], HasSubstr("Referenced Container Checking at %s.\n"));
  EXPECT_THAT(pool->texts[17], HasSubstr("Referenced Container Fixing at %s.\n"));
  EXPECT_THAT(pool->texts[19], HasSubstr("\nReferenced container fix processing will reconcile"));
  EXPECT_THAT(pool->texts[20], HasSubstr("Unreferenced Container Checking at %s.\n"));
  EXPECT_THAT(pool->texts[22], HasSubstr("Unreferenced Container Fixing at %s.\n"));
  EXPECT_THAT(pool->texts[24], HasSubstr("unreferenced container fix processing? \n"));
  EXPECT_THAT(pool->texts[25], HasSubstr("\nWarning: You only checked a subset"));
  EXPECT_THAT(pool->texts[40], HasSubstr("Excessive unique protection problem descriptions"));
  EXPECT_THAT(pool->texts[56], HasSubstr("File element reconciliation processing"));
  EXPECT_THAT(pool->texts[62], HasSubstr("\nThe session processing can continue without"));
  // These three entries are the words that the state texts are made of; the first test of this
  // suite file expects the same spelling.
  EXPECT_STREQ(pool->texts[87], "misprotected");
  EXPECT_STREQ(pool->texts[88], "missing");
  EXPECT_STREQ(pool->texts[89], "unrecognized_state");
}

}  // namespace ck_utl_test
}  // namespace
