// Log sets and logs: directories that mean nowhere, directory creation and its refusals, log
// pathnames that do not fit, empty logs removed or preserved, appending to earlier content,
// many logs in one set; and the transcript tee in front of the message output procedures.
#include "vob/check/log_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "ck_tee.h"
#include "cwd_guard.h"
#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/pfm.h"

namespace {
namespace log_set_test {

namespace fs = std::filesystem;

// Gives each test a C:\logs directory and two names for whatever lies in it. For "x", windows()
// yields C:\logs\x, which goes to the code under test, and local() yields the drive_c/logs/x path
// through which the test looks at the disk.
class LogSet : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    fs::create_directories(local(""));
  }
  // The Linux path of C:\logs\<rel>.
  std::string local(const std::string &rel) const {
    // An empty rel adds no separator, so local("") is the log directory itself. The cast is there
    // because this method is const and host() is called on a non-const object.
    std::string p = const_cast<LogSet *>(this)->host().path() + "/drive_c/logs" +
                    (rel.empty() ? "" : "/" + rel);
    for (char &c : p)
      if (c == '\\') c = '/';
    return p;
  }
  static std::string windows(const std::string &rel) { return "C:\\logs\\" + rel; }
  std::vector<std::string> entries(const std::string &dir) const {
    std::vector<std::string> out;
    // The iterator leaves out the dot entries and promises no order, so the tests only ask whether
    // the result is empty.
    for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(LogSet, NowhereDirectoriesTouchNothing) {
  qltest::CwdGuard cwd;
  // With the log directory as working directory, a nowhere name wrongly taken as a relative path
  // would leave an entry in the very directory that is listed below.
  ASSERT_EQ(chdir(local("").c_str()), 0);
  const char *dirs[] = {nullptr, "", "NUL", "/dev/null"};
  for (const char *dir : dirs) {
    SCOPED_TRACE(dir == nullptr ? "null" : dir);
    log_set_t set{};
    ASSERT_EQ(log_set_create(STG_AREA_HEAP, dir, 0, &set), 0);
    EXPECT_EQ(set.enabled, 0);
    EXPECT_EQ(set.dir, nullptr);
    log_t *log = nullptr;
    // A disabled set still hands out a log and counts it. The log has neither pathname nor stream,
    // so callers can make the same calls whether or not logging goes anywhere.
    ASSERT_EQ(log_set_create_log(&set, "transcript", &log), 0);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->pname, nullptr);
    EXPECT_EQ(log->stream, nullptr);
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(log_set_flush(&set), 0);
    EXPECT_EQ(log_set_destroy(&set), 0);
    EXPECT_THAT(entries(local("")), ::testing::IsEmpty());
  }
  // "nul" is an ordinary name: a directory is made, here in the working directory.
  log_set_t set{};
  ASSERT_EQ(log_set_create(STG_AREA_HEAP, "nul", 0, &set), 0);
  EXPECT_EQ(set.enabled, 1);
  // The relative name resolves against the chdir above, which is why the directory appears under
  // C:\logs.
  EXPECT_TRUE(fs::is_directory(local("nul")));
  EXPECT_EQ(log_set_destroy(&set), 0);
  EXPECT_TRUE(fs::is_directory(local("nul")));  // the directory itself is never removed
}

// Fixes the two meanings of must_exist: 0 makes the directory and refuses one already there, 1
// accepts only an existing directory and makes nothing.
TEST_F(LogSet, DirectoryCreationAndItsRefusals) {
  fs::create_directories(local("present"));
  qltest::write_file(local("plain"), "x");
  struct Case {
    const char *name;
    std::string dir;
    int must_exist;
    // A plain file in the directory's place comes back as the errno value ENOTDIR, while an
    // existing or absent directory comes back as a TBS status.
    tbs_status_t status;
  };
  const Case cases[] = {
      {"made", windows("new"), 0, 0},
      {"present, must not exist", windows("present"), 0, TBS_ST_EEXIST},
      {"present, must exist", windows("present"), 1, 0},
      {"plain file, must exist", windows("plain"), 1, ENOTDIR},
      {"absent, must exist", windows("absent"), 1, TBS_ST_ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log_set_t set{};
    set.count = 77;  // left unfilled on failure
    ASSERT_EQ(log_set_create(STG_AREA_HEAP, c.dir.c_str(), c.must_exist, &set), c.status);
    if (c.status != 0) {
      EXPECT_EQ(set.count, 77);
      continue;
    }
    EXPECT_EQ(set.enabled, 1);
    // The set keeps the directory in the Windows spelling it was given, not as a Linux path.
    EXPECT_STREQ(set.dir, c.dir.c_str());
    EXPECT_EQ(log_set_destroy(&set), 0);
  }
  EXPECT_TRUE(fs::is_directory(local("new")));
  // The refused case must not have made the directory on its way to the error.
  EXPECT_FALSE(fs::exists(local("absent")));
  EXPECT_THAT(entries(local("present")), ::testing::IsEmpty());
}

TEST_F(LogSet, LogPathnameThatDoesNotFit) {
  log_set_t set{};
  ASSERT_EQ(log_set_create(STG_AREA_HEAP, "C:\\logs", 1, &set), 0);
  // Directory, separator and name of exactly 1024 characters: refused before any open.
  const std::string too_long(1024 - strlen(set.dir) - 1, 'n');
  // With the directory C:\logs of 7 characters the name has 1024 - 7 - 1 = 1016, and 7 + 1 + 1016
  // gives the 1024 that is refused.
  log_t *log = nullptr;
  EXPECT_EQ(log_set_create_log(&set, too_long.c_str(), &log), TBS_ST_ENAMETOOLONG);
  // A refused log leaves the out pointer and the count alone, and the set stays usable, as the
  // next creation shows.
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(set.count, 0);
  ASSERT_EQ(log_set_create_log(&set, "short", &log), 0);
  EXPECT_EQ(set.count, 1);
  EXPECT_EQ(log_set_destroy(&set), 0);
  // Nothing was written to "short", so destroying the set removed its file as well.
  EXPECT_THAT(entries(local("")), ::testing::IsEmpty());
}

TEST_F(LogSet, EmptyLogsVanishUnlessPreserved) {
  // Content from before the set existed, to show that a log is opened for appending and not
  // truncated.
  qltest::write_file(local("earlier"), "before\n");
  log_set_t set{};
  ASSERT_EQ(log_set_create(STG_AREA_HEAP, "C:\\logs", 1, &set), 0);
  log_t *empty = nullptr, *kept = nullptr, *earlier = nullptr, *written = nullptr;
  ASSERT_EQ(log_set_create_log(&set, "empty", &empty), 0);
  ASSERT_EQ(log_set_create_log(&set, "kept", &kept), 0);
  // The mark belongs to this one log; "empty", made just before it, stays unmarked and is removed
  // by the destroy below.
  log_preserve_empty(kept);
  ASSERT_EQ(log_set_create_log(&set, "earlier", &earlier), 0);
  ASSERT_EQ(log_set_create_log(&set, "written", &written), 0);
  EXPECT_STREQ(written->pname, windows("written").c_str());
  ASSERT_NE(written->stream, nullptr);
  EXPECT_EQ(imsg_fputs("text\n", written->stream), 0);
  EXPECT_EQ(imsg_fputs("more\n", earlier->stream), 0);
  // The set's flag applies to logs created after it, not to those already there.
  log_set_preserve_empty(&set);
  log_t *after = nullptr;
  ASSERT_EQ(log_set_create_log(&set, "after_flag", &after), 0);
  EXPECT_EQ(after->preserve_empty, 1);
  EXPECT_EQ(empty->preserve_empty, 0);
  EXPECT_EQ(log_set_flush(&set), 0);
  // Read while the stream is still open, so the text can only have reached the file through the
  // flush.
  EXPECT_EQ(qltest::read_file(local("written")), "text\n");
  EXPECT_EQ(log_set_destroy(&set), 0);
  EXPECT_FALSE(fs::exists(local("empty")));
  EXPECT_TRUE(fs::exists(local("kept")));
  // Nothing was written to this log either; it survives through the flag it took over from the
  // set.
  EXPECT_TRUE(fs::exists(local("after_flag")));
  EXPECT_EQ(qltest::read_file(local("earlier")), "before\nmore\n");
  EXPECT_EQ(qltest::read_file(local("written")), "text\n");
  // A cleared record destroyed again does nothing.
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.logs, nullptr);
  EXPECT_EQ(log_set_destroy(&set), 0);
}

TEST_F(LogSet, ManyLogsKeepTheirOrderAndAreAllClosed) {
  stg_area_t area = stg_create_area(1024);
  // The same sequence runs with the set's memory on the heap and in an area. The area is deleted
  // only after the set made in it has been destroyed.
  for (stg_area_t a : {STG_AREA_HEAP, area}) {
    log_set_t set{};
    ASSERT_EQ(log_set_create(a, "C:\\logs", 1, &set), 0);
    for (int i = 0; i < 9; ++i) {
      log_t *log = nullptr;
      ASSERT_EQ(log_set_create_log(&set, ("log" + std::to_string(i)).c_str(), &log), 0);
      // Only odd logs get text, so after the destroy log1, log3, log5 and log7 remain and the five
      // even ones are gone. A log that was skipped when closing would show up here.
      if (i % 2 == 1) {
        EXPECT_EQ(imsg_fputs("odd\n", log->stream), 0);
      }
    }
    ASSERT_EQ(set.count, 9);
    for (int i = 0; i < 9; ++i)
      EXPECT_STREQ(set.logs[i]->pname, windows("log" + std::to_string(i)).c_str());
    EXPECT_EQ(log_set_destroy(&set), 0);
    EXPECT_EQ(log_set_destroy(&set), 0);
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(fs::exists(local("log" + std::to_string(i))), i % 2 == 1) << i;
    // Clears the odd files before the second round; one left over would pass the existence check
    // there even if its text had never been written. Removing a file that is already gone is no
    // error.
    for (int i = 0; i < 9; ++i) fs::remove(local("log" + std::to_string(i)));
  }
  stg_delete_area(&area);
}

TEST_F(LogSet, SingleLogs) {
  // A final symbolic link is not followed: its target stays untouched.
  qltest::write_file(local("target"), "kept");
  fs::create_symlink(local("target"), local("link"));
  log_t log{};
  EXPECT_NE(log_create(STG_AREA_HEAP, windows("link").c_str(), &log), 0);
  // A failed creation leaves no stream behind, so the same record can be used again for the next
  // attempts.
  EXPECT_EQ(log.stream, nullptr);
  EXPECT_EQ(qltest::read_file(local("target")), "kept");
  EXPECT_EQ(log_create(STG_AREA_HEAP, windows("missing\\x").c_str(), &log), TBS_ST_ENOENT);
  // Created with 0666 less the umask.
  const mode_t old = umask(022);
  ASSERT_EQ(log_create(STG_AREA_HEAP, windows("single").c_str(), &log), 0);
  // The umask belongs to the whole process, so it is put back as soon as the file has been made.
  umask(old);
  struct stat sb {};
  ASSERT_EQ(stat(local("single").c_str(), &sb), 0);
  // 0666 without the bits of 022 is 0644; the 0777 mask drops the file type bits from st_mode.
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  // The log is never written to, so without this mark the destroy would remove the file.
  log_preserve_empty(&log);
  EXPECT_EQ(log_destroy(&log), 0);
  EXPECT_TRUE(fs::exists(local("single")));
  EXPECT_EQ(log.pname, nullptr);
  // A log that goes nowhere takes the same calls.
  ASSERT_EQ(log_create(STG_AREA_HEAP, "NUL", &log), 0);
  EXPECT_EQ(log.stream, nullptr);
  EXPECT_EQ(log_destroy(&log), 0);
}

// --- The transcript tee ---

struct Recorded {
  // Procedure slot and text of each message, in the order of the calls.
  std::vector<std::pair<int, std::string>> texts;
};
// Lets a recorder check that the data pointer it receives is the one installed with it. It is null
// outside a Tee test.
Recorded *g_recorded = nullptr;

// A redirect procedure receives only the data pointer and the text, so the slot number is built
// into the function as N, giving a distinct function for each slot.
template <int N>
int record(void *data, const char *text) {
  EXPECT_EQ(data, g_recorded);
  g_recorded->texts.emplace_back(N, text);
  return 0;
}

// Expands 0, 1, 2 and so on, so that element i of the result is record<i>.
template <int... N>
std::vector<imsg_append_proc_t> recorders(std::integer_sequence<int, N...>) {
  return {&record<N>...};
}

// Puts recorders in front of the message output before each test and restores the earlier
// procedures afterwards. The recorders play the part of the previous procedures that a tee must
// pass text on to and bring back.
class Tee : public LogSet {
 protected:
  void SetUp() override {
    LogSet::SetUp();
    // The current table has to be saved before the recorders replace it, since TearDown reinstalls
    // it from here.
    imsg_get_redirect_procs(IMSG_KIND_COUNT, saved_, &saved_data_);
    procs_ = recorders(std::make_integer_sequence<int, IMSG_KIND_COUNT>{});
    g_recorded = &recorded_;
    imsg_set_redirect_procs(procs_.data(), IMSG_KIND_COUNT, &recorded_);
    (void)imsg_suppress_prefix(1);
  }
  void TearDown() override {
    // The recorders go out before g_recorded is cleared, because record writes through that
    // pointer.
    imsg_set_redirect_procs(saved_, IMSG_KIND_COUNT, saved_data_);
    (void)imsg_suppress_prefix(0);
    g_recorded = nullptr;
    LogSet::TearDown();
  }
  // Compares each slot and the data pointer, so a partly restored table counts as not restored.
  bool recorders_installed() {
    imsg_append_proc_t now[IMSG_KIND_COUNT];
    void *data = nullptr;
    imsg_get_redirect_procs(IMSG_KIND_COUNT, now, &data);
    for (int i = 0; i < IMSG_KIND_COUNT; ++i)
      if (now[i] != procs_[size_t(i)]) return false;
    return data == &recorded_;
  }
  Recorded recorded_;
  std::vector<imsg_append_proc_t> procs_;
  imsg_append_proc_t saved_[IMSG_KIND_COUNT];
  void *saved_data_ = nullptr;
};

TEST_F(Tee, EveryKindReachesTranscriptAndPreviousProcedureInOrder) {
  log_t log{};
  ASSERT_EQ(log_create(STG_AREA_HEAP, windows("transcript").c_str(), &log), 0);
  stg_area_t area = stg_create_area(256);
  {
    vob::ck::Tee tee;
    ASSERT_TRUE(vob::ck::tee_install(&tee, area, log.stream));
    // The guard's scope ends before the check below that the recorders are back.
    vob::ck::TeeGuard guard(&tee);
    for (int kind = 0; kind < IMSG_KIND_COUNT; ++kind)
      imsg_print(kind, IMSG_STYLE_BOLD_ON "kind %d" IMSG_STYLE_BOLD_OFF "\n", -1, kind);
    // Errors reach the file at once; the rest waits in the stream's buffer until its flush.
    EXPECT_THAT(qltest::read_file(local("transcript")), ::testing::HasSubstr("kind 6\n"));
    // Kind 8 is printed after the error of kind 6, so that error's flush could not carry it to the
    // file.
    EXPECT_THAT(qltest::read_file(local("transcript")),
                ::testing::Not(::testing::HasSubstr("kind 8")));
  }
  EXPECT_TRUE(recorders_installed());
  // Printed once the tee is gone: the recorder gets it, which accounts for the one extra text
  // counted below, and the transcript does not.
  imsg_print(IMSG_KIND_OK, "after\n", -1);
  stg_delete_area(&area);
  EXPECT_EQ(log_destroy(&log), 0);
  std::string expected;
  ASSERT_EQ(recorded_.texts.size(), size_t(IMSG_KIND_COUNT) + 1);
  for (int kind = 0; kind < IMSG_KIND_COUNT; ++kind) {
    const auto &[slot, text] = recorded_.texts[size_t(kind)];
    EXPECT_EQ(slot, kind);
    EXPECT_THAT(text, ::testing::HasSubstr(IMSG_STYLE_BOLD_ON "kind " + std::to_string(kind)));
    // The transcript has the same text without its markers.
    std::string plain = text;
    // Each marker is four characters long, hence the 4 in the erase; the search repeats until none
    // is left.
    for (const char *m : {IMSG_STYLE_BOLD_ON, IMSG_STYLE_BOLD_OFF})
      for (size_t at; (at = plain.find(m)) != std::string::npos;) plain.erase(at, 4);
    expected += plain;
  }
  EXPECT_EQ(qltest::read_file(local("transcript")), expected);
}

TEST_F(Tee, PreviousProceduresBackAfterAFault) {
  const auto r = qltest::run_child([&]() -> int {
    pfm_init();
    stg_area_t area = stg_create_area(256);
    // The tee, like the area and rec, lives outside the protected block, so it still exists after
    // the recovery.
    vob::ck::Tee tee;
    cl_rec_t rec{};
    const int caught = ks::pfm_protect(
        rec, 0,
        [&] {
          // With a null stream there is no transcript, yet messages still have to reach the
          // previous procedures.
          if (!vob::ck::tee_install(&tee, area, nullptr)) return;
          vob::ck::TeeGuard guard(&tee);
          imsg_print(IMSG_KIND_WARNING, "inside\n", -1);
          // The raise leaves the block before its normal end; the check after the recovery asks
          // that the recorders are back all the same.
          pfm_raise(TBS_ST_ERROR);
        },
        [&](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, TBS_ST_ERROR);
    CHILD_CHECK(recorders_installed());
    // The one message arrived exactly once. This is checked inside the child because the parent
    // does not see the child's copy of recorded_.
    CHILD_CHECK_EQ(recorded_.texts.size(), 1u);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace log_set_test
}  // namespace
