// Type-manager operations through the real client against hostA's stand-ins and the stand-in
// manager program: container descriptions, cleartext construction, compare and merge with
// their display options and trivial merges, manager names, and the refusals inside a
// transaction.
#include "vob/session/tsop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "tbs/tbs_uuid.h"
#include "tsop_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_ctr.h"

namespace {
namespace tsop_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tsoptest::Env;
using Words = std::vector<std::string>;

// The return type is std::string, not char *, so that the text outlives the local buffer.
std::string oid_text(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

// Ids that differ only in time_low: the same n gives the same id again, and different n give
// different ones, so a swapped id shows up in the comparisons.
tbs_oid_t oid_of(uint32_t n) {
  tbs_oid_t oid{};
  oid.time_low = n;
  oid.node[5] = 7;
  return oid;
}

class Tsop : public tsoptest::TsopTest {};

// --- Container descriptions ---

struct InfoCase {
  const char *name;
  std::string lines;  // the manager's output, written by the script
  // Only zero or non-zero matters here: with 0 the loop adds the closing "exit 0" to the script,
  // and otherwise `lines` must already hold its own exit line.
  int exit = 0;
  // A non-zero status also means that no info may be handed out.
  tbs_status_t status = 0;
  // Null when no error text is checked.
  const char *message = nullptr;  // in the error output
};

// Each case feeds the manager's scripted output to tsop_get_cont_info in a child. The child checks
// the status and the parsed fields; the parent then checks the error text, the single manager run
// and the emptied temporary directory.
TEST_F(Tsop, ContInfoRecordsAndFailures) {
  const tbs_oid_t e = oid_of(1), b = oid_of(2), v1 = oid_of(3), v2 = oid_of(4);
  // One E, one B and two V records that between them use each field form: hexadecimal numbers, NIL
  // for an absent id, number or size, and a tab in place of a blank. The E record's "1f" must come
  // back as size 0x1f, that is 31.
  const std::string good = "write 2 E " + oid_text(e) + " NIL 1f\nwrite 2 B " + oid_text(b) +
                           " " + oid_text(e) + " NIL a 200\nwrite 2 V " + oid_text(v1) +
                           "\t5 " + oid_text(b) + " 10\nwrite 2 V " + oid_text(v2) +
                           " NIL NIL NIL\n";
  const InfoCase cases[] = {
      {"records", good},
      {"only E and B", "write 2 E " + oid_text(e) + " NIL NIL\nwrite 2 B " + oid_text(b) +
                           " NIL NIL NIL NIL\n",
       0, TBS_ST_ERROR, "(tm) No version info records."},
      {"bad line 3", "write 2 E " + oid_text(e) + " NIL NIL\nwrite 2 V " + oid_text(v1) +
                         " 1 NIL 2\nwrite 2 V " + oid_text(v1) + " zz NIL 2\n",
       0, TBS_ST_ERROR, "Malformed \"tm\" container info record on line 3"},
      {"unknown kind", "write 2 X 1 2 3\n", 0, TBS_ST_ERROR,
       "Malformed \"tm\" container info record on line 1"},
      {"too few fields", "write 2 V " + oid_text(v1) + " 1 NIL\n", 0, TBS_ST_ERROR,
       "Malformed \"tm\" container info record on line 1"},
      {"long line", "long 2 1025\n", 0, TBS_ST_ERROR,
       "Malformed \"tm\" container info record on line 1"},
      {"manager fails", "exit 1\n", 1, TBS_ST_ERROR,
       "Type manager \"tm\" failed get_cont_info operation."},
      {"odd exit", "exit 7\n", 7, TBS_ST_ERROR, "Unexpected value (7) returned by type manager \"tm\""},
  };
  for (const InfoCase &c : cases) {
    SCOPED_TRACE(c.name);
    install("tm", "get_cont_info");
    // Cases that test the exit value bring their own exit line, so a second one is not added.
    script("get_cont_info", c.lines + (c.exit != 0 ? "" : "exit 0\n"));
    // The record file collects runs across cases; without this the count of one run below would
    // fail from the second case on.
    clear_record();
    auto r = with_pool([&](Env &env) -> int {
      tsop_cont_info_t *info = nullptr;
      // The container is named relative to the pool. The answer's pname must be the global form,
      // the pool's global pathname plus "\" and this name.
      const tbs_status_t st =
          tsop_get_cont_info(env.v, "tm", env.pool, "1\\2\\5-abc", &info);
      CHILD_CHECK_EQ(st, c.status);
      if (c.status != 0) {
        // A failed call leaves the pointer null, so its caller has nothing to free.
        CHILD_CHECK(info == nullptr);
        return 0;
      }
      CHILD_CHECK(info != nullptr);
      // Leaves before the dereferences below; the child then ends with 1, which the parent
      // reports.
      if (info == nullptr) return 1;
      CHILD_CHECK_EQ(std::string(info->pname), env.pool_global + "\\1\\2\\5-abc");
      CHILD_CHECK_EQ(info->has_elem, 1);
      CHILD_CHECK(tbs_oid_eq(&info->elem.elem_oid, &e));
      CHILD_CHECK(tbs_oid_eq(&info->elem.oid, &TBS_OID_NULL));
      // Sizes and numbers are hexadecimal without a prefix. Below, the B record's "a" must give
      // number 10 and its "200" must give 512, not 200.
      CHILD_CHECK_EQ(info->elem.size, 0x1fu);
      CHILD_CHECK_EQ(info->branch_count, 1);
      CHILD_CHECK_EQ(info->branches[0].number, 0xau);
      CHILD_CHECK(tbs_oid_eq(&info->branches[0].oid1, &e));
      CHILD_CHECK_EQ(info->branches[0].size, 0x200u);
      CHILD_CHECK_EQ(info->ver_count, 2);
      CHILD_CHECK(tbs_oid_eq(&info->vers[0].ver_oid, &v1));
      CHILD_CHECK_EQ(info->vers[0].number, 5u);
      CHILD_CHECK(tbs_oid_eq(&info->vers[0].oid, &b));
      CHILD_CHECK_EQ(info->vers[0].has_size, 1);
      // The second V record is all NIL after its own id: a null id, number 0 and has_size 0. Since
      // a NIL number also reads as 0, only the size has a flag that tells absent from zero.
      CHILD_CHECK(tbs_oid_eq(&info->vers[1].oid, &TBS_OID_NULL));
      CHILD_CHECK_EQ(info->vers[1].number, 0u);
      CHILD_CHECK_EQ(info->vers[1].has_size, 0);
      // Freeing takes the pointer's address and sets it to null, which is why the second call
      // below is accepted and answers 0.
      CHILD_CHECK_EQ(tsop_info_free(&info), 0);
      CHILD_CHECK(info == nullptr);
      CHILD_CHECK_EQ(tsop_info_free(&info), 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // The manager ran once with the container and an output file, which is gone again.
    const auto ran = runs();
    // An ASSERT, as the indexing below needs exactly one run with three words.
    ASSERT_EQ(ran.size(), 1u);
    ASSERT_EQ(ran[0].size(), 3u);
    EXPECT_EQ(ran[0][0], "get_cont_info");
    EXPECT_THAT(ran[0][1], HasSubstr("\\1\\2\\5-abc"));
    EXPECT_THAT(ran[0][2], HasSubstr("tsop_get_cont_info."));
    // Holds for the failing cases too: the output file goes whatever the manager answered.
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// A whole-copy container holds one version, whose id is the tail of the container's name, so its
// description needs no manager output. The "whole_copy" manager is therefore not run at all, while
// "tm" is run once and says by exit 101 that the name is to be used; both ways must give the same
// info.
TEST_F(Tsop, ContInfoOfAWholeCopyComesFromItsName) {
  install("tm", "get_cont_info");
  const tbs_oid_t e = oid_of(9);
  char compact[64];
  // The part after the last "-" is the id in its compact form, not the longer text form that goes
  // into the manager's records.
  const std::string name = std::string("1\\2\\2-") + tbs_oid_to_dstr(&e, compact);
  for (const bool whole_copy : {true, false}) {
    SCOPED_TRACE(whole_copy);
    clear_record();
    script("get_cont_info", "exit 101\n");
    auto r = with_pool([&](Env &env) -> int {
      tsop_cont_info_t *info = nullptr;
      CHILD_CHECK_EQ(tsop_get_cont_info(env.v, whole_copy ? "whole_copy" : "tm", env.pool,
                                        name.c_str(), &info),
                     0);
      if (info == nullptr) return 1;
      CHILD_CHECK_EQ(info->ver_count, 1);
      CHILD_CHECK(tbs_oid_eq(&info->vers[0].ver_oid, &e));
      CHILD_CHECK_EQ(info->branch_count, 0);
      tsop_info_free(&info);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    // The count tells the two ways apart, since the info itself is equal in both.
    EXPECT_EQ(runs().size(), whole_copy ? 0u : 1u);
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// Manager names come from VOB data: one that is not plain runs nothing.
TEST_F(Tsop, ManagerNameThatIsNotPlainRunsNothing) {
  install("tm", "get_cont_info");
  auto r = with_pool([&](Env &env) -> int {
    tsop_cont_info_t *info = nullptr;
    // Used as a directory name, this one would lead out of the managers directory.
    CHILD_CHECK_EQ(tsop_get_cont_info(env.v, "..\\evil", env.pool, "1\\2\\5-x", &info),
                   TBS_ST_ERROR);
    int whole = 0;
    // A blank in the name is refused as well, here by the routine that takes directories and names
    // instead of a VOB handle.
    CHILD_CHECK_EQ(tsop_construct_ver_invoke("a b", "C:\\s", "x", "C:\\c", "y", &TBS_OID_NULL,
                                             &whole),
                   TBS_ST_ERROR);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to get container information."));
  // Reads the raw record rather than runs(), which skips the lines starting with "cat ", so that
  // not even such a line goes unnoticed.
  EXPECT_THAT(record_text(), IsEmpty());
  EXPECT_THAT(tmp_files(), IsEmpty());
}

// --- Cleartext construction ---

TEST_F(Tsop, ConstructVersionExits) {
  struct Case {
    int exit;
    tbs_status_t status;
    // -1 is the value the variable starts with, so it stands for an output the call must leave
    // alone.
    int whole_copy;
    const char *message;
  };
  // Two exits are successes: 101 says the cleartext is a whole copy, 102 that it is not. Exit 2
  // has a status of its own, with no message checked; 1 is a plain failure and any other value,
  // such as 3, an unexpected one.
  const Case cases[] = {
      {101, 0, 1, nullptr},
      {102, 0, 0, nullptr},
      {2, TBS_ST_CONTAINER_MODIFIED, -1, nullptr},
      {1, TBS_ST_ERROR, -1, "Type manager \"tm\" failed construct_version operation."},
      {3, TBS_ST_ERROR, -1, "Unexpected value (3) returned by type manager \"tm\""},
  };
  install("tm", "construct_version");
  const tbs_oid_t ver = oid_of(5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exit);
    clear_record();
    script("construct_version", "exit " + std::to_string(c.exit) + "\n");
    // A plain child is enough, since this step works on directories and names and takes no VOB
    // handle.
    auto r = child([&]() -> int {
      int whole = -1;
      CHILD_CHECK_EQ(tsop_construct_ver_invoke("tm", "C:\\src", "s1", "C:\\ct", "c1", &ver, &whole),
                     c.status);
      CHILD_CHECK_EQ(whole, c.whole_copy);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // Each directory is joined to its name with "\", source before cleartext, and the version's id
    // follows in text form.
    EXPECT_THAT(runs(), ElementsAre(Words{"construct_version", "C:\\src\\s1", "C:\\ct\\c1",
                                          oid_text(ver)}));
  }
}

// The cleartext's temporary container becomes the final one, or goes; a final one another
// process made first (1067) serves as well.
TEST_F(Tsop, ConstructCleanupInstallsOrDiscards) {
  struct Case {
    const char *name;
    // False passes a null final name, which asks for the temporary container to be discarded.
    bool final_name;
    // True puts a file under the final name before the call, as if another process had been
    // faster.
    bool final_exists;
    bool installed;
  };
  const Case cases[] = {
      {"installed", true, false, true},
      {"made by another", true, true, false},
      {"discarded", false, false, false},
  };
  const tbs_oid_t ver = oid_of(21);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with_pool([&](Env &e) -> int {
      tbs_fstat_db_t fstat{};
      fstat.type = 1;
      fstat.mode = 0444;
      char tmp[256], final_name[256];
      // The name comes back relative to the pool; e.file() turns it into the Linux pathname used
      // for writing and checking.
      CHILD_CHECK_EQ(pool_create_tmp_cltxt_container(e.v, e.pool, &ver, &fstat, sizeof tmp, tmp),
                     0);
      std::ofstream(e.file(tmp)) << "cleartext";
      CHILD_CHECK_EQ(pool_gen_cltxt_container_pname(e.v, e.pool, &ver, "", sizeof final_name,
                                                    final_name),
                     0);
      // The different text shows afterwards whose container survived.
      if (c.final_exists) std::ofstream(e.file(final_name)) << "first";
      // Losing to another process is no error: the status is 0 in all three cases.
      CHILD_CHECK_EQ(tsop_construct_ver_cleanup(e.v, e.pool, &fstat, tmp,
                                                c.final_name ? final_name : nullptr),
                     0);
      CHILD_CHECK(!std::filesystem::exists(e.file(tmp)));
      // After a discard there is no such file, so the stream does not open, `got` stays empty and
      // equals the expected "". In "made by another" it must read "first", which proves that the
      // existing container was not replaced.
      std::ifstream in(e.file(final_name));
      std::string got;
      std::getline(in, got);
      CHILD_CHECK_EQ(got, c.installed ? "cleartext" : c.final_exists ? "first" : "");
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  }
}

// --- Compare and merge ---

TEST_F(Tsop, CompareVectorsAndAnswers) {
  struct Case {
    const char *name;
    int extended;
    const char *options;
    // `type` picks the display (2 is -window, 3 is -tiny, 1 adds nothing), `kind` the layout (5
    // -serial, 6 -diff, 7 -hstack, 8 -vstack, 4 nothing), and `columns` adds a -columns pair
    // unless it is 0.
    int32_t type, kind, columns;
    int exit;
    Words words;  // after the operation's name
    tbs_status_t status;
    // Exit 0 gives 1 and exit 1 gives 0; after another exit the call fails and the starting -1
    // stays.
    int identical;
  };
  // The words come in a fixed order: display, layout, columns, the caller's options, a -fname
  // pair, then the files. Options are split at runs of blanks and tabs, so " -blank_ignore\t-x  y
  // " gives three words and no empty ones at its ends.
  const Case cases[] = {
      {"window, serial, columns", 0, nullptr, 2, 5, 80, 0,
       {"-window", "-serial", "-columns", "80", "-fname", "one", "C:\\a", "C:\\b"}, 0, 1},
      {"extended drops window and columns", 1, nullptr, 2, 6, 80, 1,
       {"-diff", "-fname", "one", "C:\\a", "C:\\b"}, 0, 0},
      {"tiny, hstack, split options", 0, " -blank_ignore\t-x  y ", 3, 7, 0, 0,
       {"-tiny", "-hstack", "-blank_ignore", "-x", "y", "-fname", "one", "C:\\a", "C:\\b"}, 0, 1},
      {"vstack", 0, "", 1, 8, 0, 5, {"-vstack", "-fname", "one", "C:\\a", "C:\\b"},
       TBS_ST_ERROR, -1},
      {"plain", 0, nullptr, 1, 4, 0, 0, {"-fname", "one", "C:\\a", "C:\\b"}, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // `extended` selects another operation of the manager, hence another program name to install
    // and script.
    const char *op = c.extended ? "xcompare" : "compare";
    install("text_file_delta", op);
    script(op, "exit " + std::to_string(c.exit) + "\n");
    clear_record();
    auto r = child([&]() -> int {
      const char *files[] = {"C:\\a", "C:\\b"};
      const char *names[] = {"one"};
      int identical = -1;
      // With a null handle and element type 0 the call still finds a manager, text_file_delta,
      // which is why that one is installed.
      CHILD_CHECK_EQ(tsop_compare(nullptr, 0, c.extended, c.options, c.type, c.kind, c.columns, 2,
                                  files, 1, names, &identical),
                     c.status);
      CHILD_CHECK_EQ(identical, c.identical);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    Words expected{op};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_THAT(runs(), ElementsAre(expected));
  }
}

// The refused values lie just outside those the other tests use: display type 0 below 1, layout 9
// above 8, and merge modes 8 and 14 around 9 to 13. The managers are installed so that a call
// wrongly let through would leave a record.
TEST_F(Tsop, CompareAndMergeRefuseBadDisplays) {
  install("text_file_delta", "compare");
  install("text_file_delta", "merge");
  auto r = child([&]() -> int {
    const char *files[] = {"C:\\a", "C:\\b"};
    int out = -1;
    CHILD_CHECK_EQ(tsop_compare(nullptr, 0, 0, nullptr, 0, 4, 0, 2, files, 0, nullptr, &out),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(tsop_compare(nullptr, 0, 0, nullptr, 1, 9, 0, 2, files, 0, nullptr, &out),
                   TBS_ST_EINVAL);
    for (int32_t mode : {8, 14})
      CHILD_CHECK_EQ(tsop_merge(nullptr, 0, 0, nullptr, "C:\\o", mode, nullptr, 1, 4, 0, 2, files,
                                0, nullptr, &out),
                     TBS_ST_EINVAL);
    // One variable serves all four calls, so a single check shows that none of them wrote an
    // answer.
    CHILD_CHECK_EQ(out, -1);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"tsop_compare\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"tsop_merge\"."));
  EXPECT_THAT(record_text(), IsEmpty());
}

TEST_F(Tsop, MergeRunsTheManager) {
  struct Case {
    const char *name;
    // The mode gives at most one word: 9 is -q, 11 -qall, 12 -abort and 13 -qntrivial, while 10
    // adds none.
    int32_t mode;
    bool base;
    const char *options;
    int exit;
    Words words;
    tbs_status_t status;
    // Exit 0 gives 0 and exit 3 gives 1, both with status 0. Exit 1 is a failure that leaves the
    // starting -1.
    int attention;
  };
  // a and b both differ from the base, so no trivial merge takes the manager's place.
  const Case cases[] = {
      {"query", 9, true, nullptr, 0, {"-q", "-base", "C:\\m\\base", "-out", "C:\\m\\out"}, 0, 0},
      {"automatic", 10, true, nullptr, 3, {"-base", "C:\\m\\base", "-out", "C:\\m\\out"}, 0, 1},
      {"query all", 11, false, nullptr, 0, {"-qall", "-out", "C:\\m\\out"}, 0, 0},
      {"abort", 12, true, nullptr, 1, {"-abort", "-base", "C:\\m\\base", "-out", "C:\\m\\out"},
       TBS_ST_ERROR, -1},
      {"query nontrivial", 13, true, "-x", 0,
       {"-qntrivial", "-base", "C:\\m\\base", "-out", "C:\\m\\out", "-x"}, 0, 0},
  };
  // Real files, unlike in the compare test, because a merge may read them to look for a trivial
  // result before it turns to the manager.
  host().write_file("drive_c/m/base", "base\n");
  host().write_file("drive_c/m/a", "a\n");
  host().write_file("drive_c/m/b", "b\n");
  install("text_file_delta", "merge");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script("merge", "exit " + std::to_string(c.exit) + "\n");
    clear_record();
    auto r = child([&]() -> int {
      const char *files[] = {"C:\\m\\a", "C:\\m\\b"};
      int attention = -1;
      CHILD_CHECK_EQ(tsop_merge(nullptr, 0, 0, c.base ? "C:\\m\\base" : nullptr, "C:\\m\\out",
                                c.mode, c.options, 1, 4, 0, 2, files, 0, nullptr, &attention),
                     c.status);
      CHILD_CHECK_EQ(attention, c.attention);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    // The caller's options follow -out here and stand right before the files, whereas compare puts
    // them ahead of its -fname words.
    Words expected{"merge"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    expected.insert(expected.end(), {"C:\\m\\a", "C:\\m\\b"});
    EXPECT_THAT(runs(), ElementsAre(expected));
  }
}

// A merge is settled without the manager when at most one file differs from the base: that file,
// or the first one if none differs, is copied to the output. This is tried in modes 9 and 10
// without options; mode 11 or an option such as "-x" sends the same files to the manager. The
// option "copy" takes the first file even though both differ from the base.
TEST_F(Tsop, TrivialMerges) {
  struct Case {
    const char *name;
    std::vector<std::string> contents;  // of the files; the base holds "base\n"
    int32_t mode;
    const char *options;
    bool runs_manager;
    // The child's whole standard output, compared exactly; null, like the empty output, where the
    // manager runs and neither is checked.
    const char *message;
    std::string output;
  };
  const Case cases[] = {
      {"two files, one differs", {"base\n", "new\n"}, 10, nullptr, false,
       "Trivial merge: \"C:\\m\\f0\" is same as base \"C:\\m\\base\".\nCopying \"C:\\m\\f1\" to "
       "output file.\n",
       "new\n"},
      {"three files, one differs", {"base\n", "base\n", "new\n"}, 9, nullptr, false,
       "Trivial merge: only \"C:\\m\\f2\" differs from base \"C:\\m\\base\".\nCopying "
       "\"C:\\m\\f2\" to output file.\n",
       "new\n"},
      {"none differs", {"base\n", "base\n"}, 10, nullptr, false,
       "Files are identical\nCopying \"C:\\m\\f0\" to output file.\n", "base\n"},
      {"copy option", {"one\n", "two\n"}, 11, "copy", false,
       "Copying \"C:\\m\\f0\" to output file.\n", "one\n"},
      {"two differ", {"x\n", "y\n"}, 10, nullptr, true, nullptr, ""},
      {"mode 11", {"base\n", "new\n"}, 11, nullptr, true, nullptr, ""},
      {"with options", {"base\n", "new\n"}, 10, "-x", true, nullptr, ""},
  };
  install("text_file_delta", "merge");
  // Exit 0 means no attention is needed, so the child can expect status 0 and attention 0 whether
  // or not the manager runs.
  script("merge", "exit 0\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clear_record();
    host().write_file("drive_c/m/base", "base\n");
    // Longer than any expected result, so a copy that did not cut the old file would show: "new\n"
    // has 4 bytes, this text 32.
    host().write_file("drive_c/m/out", "old output, longer than the new\n");
    std::vector<std::string> names;
    for (size_t i = 0; i < c.contents.size(); ++i) {
      host().write_file("drive_c/m/f" + std::to_string(i), c.contents[i]);
      names.push_back("C:\\m\\f" + std::to_string(i));
    }
    auto r = child([&]() -> int {
      std::vector<const char *> files;
      // These pointers borrow from `names`, which is complete by now and outlives the call.
      for (const std::string &n : names) files.push_back(n.c_str());
      int attention = -1;
      CHILD_CHECK_EQ(tsop_merge(nullptr, 0, 0, "C:\\m\\base", "C:\\m\\out", c.mode, c.options, 1,
                                4, 0, int32_t(files.size()), files.data(), 0, nullptr, &attention),
                     0);
      CHILD_CHECK_EQ(attention, 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_EQ(runs().size(), c.runs_manager ? 1u : 0u);
    if (!c.runs_manager) {
      EXPECT_EQ(r.out, c.message);
      std::ifstream in(host().path() + "/drive_c/m/out");
      // The extra parentheses keep this from being parsed as a function declaration.
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, c.output);
    }
  }
}

TEST_F(Tsop, DisplayOptionWords) {
  struct Case {
    int extended;
    const char *options;
    // `room` is the number of word slots offered and `size`, below, the bytes of text buffer;
    // running out of either gives the same status.
    int32_t type, kind, columns, room;
    size_t size;
    tbs_status_t status;
    Words words;
  };
  // Extended mode drops window and columns here too, leaving no words at all. In the last case
  // "-tiny" and "-serial" need 6 and 8 bytes with their terminators, 14 in all, which 8 bytes
  // cannot hold.
  const Case cases[] = {
      {0, "-a\t b", 2, 8, 3, 8, 256, 0, {"-window", "-vstack", "-columns", "3", "-a", "b"}},
      {1, nullptr, 2, 4, 3, 8, 256, 0, {}},
      {0, nullptr, 3, 5, 0, 8, 256, 0, {"-tiny", "-serial"}},
      {0, nullptr, 3, 5, 0, 1, 256, TBS_ST_ENAMETOOLONG, {}},  // more words than room
      {0, nullptr, 3, 5, 0, 8, 8, TBS_ST_ENAMETOOLONG, {}},    // more text than the buffer
  };
  auto r = child([&]() -> int {
    for (const Case &c : cases) {
      // Eight slots and 256 bytes are the largest `room` and `size` in the table; a case that
      // offers more needs larger arrays here.
      char *words[8] = {};
      char buffer[256];
      int32_t count = -1;
      CHILD_CHECK_EQ(tsop_build_options(c.extended, c.options, c.type, c.kind, c.columns, c.room,
                                        words, c.size, buffer, &count),
                     c.status);
      // After a failure neither the count nor the words are looked at.
      if (c.status != 0) continue;
      // The count starts at -1, and a negative one would make an invalid range, so it is treated
      // as no words.
      Words got(words, words + (count > 0 ? count : 0));
      CHILD_CHECK(got == c.words);
    }
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(Tsop, MissingHandleIsRefused) {
  install("text_file_delta", "compare");
  auto r = child([&]() -> int {
    const tbs_oid_t oid = oid_of(1);
    const tbs_fstat_full_t fstat{};
    char name[64];
    int flag = 0;
    tsop_cont_info_t *info = nullptr;
    CHILD_CHECK_EQ(tsop_create_element(nullptr, 5, 1, 1, &oid, &oid, &oid, &fstat, sizeof name,
                                       name),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_get_cont_info(nullptr, "tm", 1, "c", &info), TBS_ST_ERROR);
    // Without an element type compare needs no VOB; with one it does.
    const char *files[] = {"C:\\a", "C:\\b"};
    // Element type 5 has to be looked up in the VOB, so the null handle is refused before the
    // manager can run.
    CHILD_CHECK_EQ(tsop_compare(nullptr, 5, 0, nullptr, 1, 4, 0, 2, files, 0, nullptr, &flag),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_compare(nullptr, 0, 0, nullptr, 1, 4, 0, 2, files, 0, nullptr, &flag), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Null VOB handle passed to libvob routine."));
  // The one run is that of the last compare, with element type 0; the refused calls left none.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Tsop, WholeCopyManagerNames) {
  struct Case {
    const char *name;
    // As with strcmp, 0 means a match and 1 means none.
    int answer;
  };
  // The whole name has to match: "whole_copy2" merely begins like one of the names and is not
  // accepted.
  const Case cases[] = {{"whole_copy", 0}, {"z_whole_copy", 0}, {"_ms_word", 0},
                        {"text_file_delta", 1}, {"whole_copy2", 1}, {"", 1}};
  for (const Case &c : cases) EXPECT_EQ(tsop_is_wc_mgr_name(c.name), c.answer) << c.name;
}

// --- Transactions ---

TEST_F(Tsop, NothingRunsInsideATransaction) {
  install("tm", "get_cont_info");
  install("tm", "construct_version");
  auto r = with_pool([&](Env &env) -> int {
    db_db_h_t dbh{};
    CHILD_CHECK_EQ(map_db_start_trans(env.v, 1, 1, &dbh), 0);
    const tbs_oid_t oid = oid_of(1);
    const tbs_fstat_db_t fstat{};
    const tbs_fstat_full_t full{};
    char name[256];
    // Starts at a value neither outcome check expects, so the refused call itself must have set
    // it.
    uint32_t outcome = 99;
    int flag = 0;
    tsop_cont_info_t *info = nullptr;
    CHILD_CHECK_EQ(tsop_create_element(env.v, 5, env.pool, 1, &oid, &oid, &oid, &full,
                                       sizeof name, name),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_create_branch(env.v, 5, env.pool, 1, &oid, &oid, &oid, &oid, &oid, 1,
                                      "old", &fstat, sizeof name, name, &outcome),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(outcome, uint32_t(TSOP_OUTCOME_NOCHANGE));
    CHILD_CHECK_EQ(tsop_create_version(env.v, 5, env.pool, 1, &oid, &oid, &oid, 1, &oid, &oid,
                                       2, "old", "C:\\d", &fstat, 0, sizeof name, name, &outcome),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_delete_branches_versions(env.v, 5, env.pool, &oid, &oid, 1, nullptr, 0,
                                                 "old", &fstat, sizeof name, name, &outcome),
                   TBS_ST_ERROR);
    // The refusal sets a different outcome here than in create_branch: NONE instead of NOCHANGE.
    CHILD_CHECK_EQ(outcome, uint32_t(TSOP_OUTCOME_NONE));
    CHILD_CHECK_EQ(tsop_construct_ver_prep(env.v, 5, env.pool, &oid, &fstat, &flag, sizeof name,
                                           name, sizeof name, name),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_construct_ver_cleanup(env.v, env.pool, &fstat, "t", "f"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_annotate(env.v, 5, &oid, env.pool, "c", 0, "x"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(tsop_get_cont_info(env.v, "tm", env.pool, "c", &info), TBS_ST_ERROR);
    const char *files[] = {"C:\\a", "C:\\b"};
    // The non-zero element type matters: with 0, compare works without a VOB handle and so without
    // a transaction to find.
    CHILD_CHECK_EQ(tsop_compare(env.v, 5, 0, nullptr, 1, 4, 0, 2, files, 0, nullptr, &flag),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(env.v, &dbh), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  // The operation is named as its message spells it, some with the "tsop_" prefix and some
  // without.
  for (const char *op : {"create_element", "create_branch", "create_version",
                         "delete_branches_versions", "tsop_construct_ver_prep",
                         "tsop_construct_ver_cleanup", "annotate", "tsop_get_cont_info", "compare"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Can't perform operation \"") + op +
                                 "\" while transaction in progress."));
  EXPECT_THAT(record_text(), IsEmpty());
  EXPECT_THAT(tmp_files(), IsEmpty());
}

}  // namespace tsop_test
}  // namespace
