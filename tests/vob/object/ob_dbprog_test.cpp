// Finding the database dump and load programs in the server-program directory,
// and running one in a working directory: what it was given, where it ran, and
// what its exit tells the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "brokd_hosts.h"
#include "dbprog_fixture.h"
#include "ks/fileutl.h"
#include "ks/pfm.h"
#include "ob_dbprog_priv.h"

#if defined(QL_DB_DUMPER_PATH) && defined(QL_DB_LOADER_PATH)

namespace {
namespace ob_dbprog_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vob::dbprog::Found;

// Adds nothing to the broker-host fixture; it gives these tests a suite name of their own. They
// use its host directory, where drive_c stands for C:, and its child runner.
class DbProg : public brokdtest::BrokdHosts {};

// Each case installs its own mix of dumpers, then searches in a child. With the plain one and
// schema 54's installed, asking for 54 gives dumpers\db_dumper.54.exe, while 53 falls back to
// db_dumper.exe. With only 54's installed, asking for 80 is missing: another schema's dumper is
// never a substitute.
TEST_F(DbProg, FindsTheSchemasDumperElseThePlainOne) {
  struct Case {
    const char *name;
    bool plain, schema54;
    long schema;
    Found found;
    bool want_schema_path;
  };
  const Case cases[] = {
      {"schema's own", true, true, 54, Found::yes, true},
      {"another schema: plain", true, true, 53, Found::yes, false},
      {"only the schema's", false, true, 54, Found::yes, true},
      {"plain asked for", true, true, -1, Found::yes, false},
      {"neither", false, false, 54, Found::missing, false},
      {"only another schema's", false, true, 80, Found::missing, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = child([&] {
      if (c.plain) CHILD_CHECK(dbprogtest::install_dumper());
      if (c.schema54) CHILD_CHECK(dbprogtest::install_dumper(54));
      std::string path;
      int e = 0;
      CHILD_CHECK(vob::dbprog::find_dumper(c.schema, &path, &e) == c.found);
      // The path is compared only after a hit; a miss promises nothing about its contents here.
      if (c.found == Found::yes)
        CHILD_CHECK_EQ(path, c.want_schema_path ? "C:\\P\\bin\\dumpers\\db_dumper.54.exe"
                                                : "C:\\P\\bin\\db_dumper.exe");
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The programs lie on the host's disk and outlive the child, so a leftover would turn a later
    // "missing" case into a hit. Removing what a case never installed is no error.
    std::filesystem::remove_all(host().path() + "/drive_c/P/bin/dumpers");
    std::filesystem::remove(host().path() + "/drive_c/P/bin/db_dumper.exe");
  }
  // The loader is looked up without a schema. The miss has to be tested before the install, in the
  // same child.
  auto r = child([&] {
    std::string path;
    int e = 0;
    CHILD_CHECK(vob::dbprog::find_loader(&path, &e) == Found::missing);
    CHILD_CHECK(dbprogtest::install_loader());
    CHILD_CHECK(vob::dbprog::find_loader(&path, &e) == Found::yes);
    CHILD_CHECK_EQ(path, "C:\\P\\bin\\db_loader.exe");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A run records its vector and the directory it was given; the caller's
// directory comes back whatever the outcome, and each outcome has its own
// message and status.
TEST_F(DbProg, RunsInTheDirectoryAndJudgesTheExit) {
  host().write_file("drive_c/work/.keep", "");
  host().write_file("drive_c/stg/dump.inprog/.keep", "");
  // This file exists but cannot be executed, so the run gets past the change of directory and
  // fails at the start with ENOEXEC.
  host().write_file("drive_c/P/bin/db_broken.exe", "not a program");
  struct Case {
    const char *name;
    const char *cwd;
    int exit;             // the program's scripted status
    const char *program;  // "" the dump program
    tbs_status_t status;
    const char *message;  // in the errors, or nullptr for none
    bool ran;
  };
  const Case cases[] = {
      {"ran, 0", "C:\\stg\\dump.inprog", 0, "", 0, nullptr, true},
      {"ran where the caller is", nullptr, 0, "", 0, nullptr, true},
      {"exit 3", "C:\\stg\\dump.inprog", 3, "", 1001, "Could not dump database.\n", true},
      {"no such directory", "C:\\stg\\none", 0, "", tbs_errno2status(ENOENT),
       "Unable to change directory to \"C:\\stg\\none\"", false},
      {"cannot be started", "C:\\stg\\dump.inprog", 0, "C:\\P\\bin\\db_broken.exe",
       tbs_errno2status(ENOEXEC), "Unable to exec command \"shown text\": ", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = child([&] {
      CHILD_CHECK(dbprogtest::install_dumper());
      // The count below allows one run at most, so each case starts with an empty record.
      dbprogtest::clear_runs();
      dbprogtest::exit_status("db_dumper", c.exit);
      // No case names this directory as its cwd, so finding it again afterwards shows a real
      // return. It is also where the program must run when cwd is null.
      CHILD_CHECK_EQ(vob::dbprog::change_dir("C:\\work"), 0);
      const std::string program = *c.program ? c.program : dbprogtest::dumper_path();
      // The vector's first element is the program itself, so the recorded args hold only the
      // second. "shown text" is what the exec error prints in place of the command.
      const tbs_status_t st =
          vob::dbprog::run(c.cwd, {program, "C:\\stg\\db.reformat"}, "shown text", 30);
      CHILD_CHECK_EQ(st, c.status);
      std::string back;
      CHILD_CHECK_EQ(vob::dbprog::current_dir(&back), 0);
      CHILD_CHECK_EQ(back, "C:\\work");
      const auto runs = dbprogtest::runs();
      CHILD_CHECK_EQ(runs.size(), c.ran ? 1u : 0u);
      // runs[0] exists only if the program started; the two failing starts leave no record to look
      // at.
      if (c.ran && runs.size() == 1) {
        CHILD_CHECK_EQ(runs[0].program, program);
        CHILD_CHECK_EQ(runs[0].cwd, c.cwd ? c.cwd : "C:\\work");
        CHILD_CHECK(runs[0].args == std::vector<std::string>{"C:\\stg\\db.reformat"});
      }
      // Puts the scripted status back after the "exit 3" case.
      dbprogtest::exit_status("db_dumper", 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      // Both messages for a program that never started begin with "Unable", so its absence is what
      // a quiet case can check.
      EXPECT_THAT(r.err, Not(HasSubstr("Unable")));
    }
  }
}

// A fault that arrives while the program runs passes on after the caller's directory is back.
TEST_F(DbProg, FaultWhileRunningGoesBackAndOn) {
  host().write_file("drive_c/work/.keep", "");
  host().write_file("drive_c/stg/dump.inprog/.keep", "");
  auto r = child([&] {
    pfm_init();
    // Turns the signal into a raised status. It must be installed before the run, because SIGINT's
    // default action would end the child.
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    CHILD_CHECK(dbprogtest::install_dumper());
    // Has the dump program send SIGINT to its caller, so the fault lands while run() is still
    // waiting.
    dbprogtest::signal_caller("db_dumper", SIGINT);
    CHILD_CHECK_EQ(vob::dbprog::change_dir("C:\\work"), 0);
    cl_rec_t rec{};
    // Recovering here stops the raise and hands its status back, which lets the child go on to the
    // checks below.
    const int caught = ks::pfm_protect(
        rec, 0,
        [&] {
          (void)vob::dbprog::run("C:\\stg\\dump.inprog", {dbprogtest::dumper_path(), "C:\\stg\\db"},
                                 "shown", 30);
        },
        [&](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    // run() was left by the raise and not by a normal return, so the directory must have been
    // restored on that way out.
    std::string back;
    CHILD_CHECK_EQ(vob::dbprog::current_dir(&back), 0);
    CHILD_CHECK_EQ(back, "C:\\work");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace ob_dbprog_test
}  // namespace

#endif
