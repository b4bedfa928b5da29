// The checker's public sessions on one element or derived object, against hostA's database
// and vob server stand-ins: the refusals before any log, the log set and its directory, the
// setup's report, and a fault inside the checker.
#include <dirent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "ck_elem_fixture.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "vob/api/vob_ck.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_ck_entries_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckelemtest::Capture;
using ckelemtest::Cont;
using ckelemtest::Element;
using ckelemtest::Servers;
using ckelemtest::Spec;

// A read the element checker makes inside its transactions.
constexpr uint32_t kFaultProc = 328;

// Builds an element of two versions kept in two containers, of which only the second varies. The
// setup cases depend on the difference: with true the setup has nothing of its own to report, with
// false it prints that the element is not set up correctly.
Spec element(bool second_new) {
  Spec s;
  s.versions = 2;
  s.conts = {Cont{true, true, {0}}, Cont{second_new, true, {1}}};
  return s;
}

// The open descriptors of the process.
int open_fds() {
  // The count takes in "." and "..", and the descriptor opendir itself holds, so it is too high by
  // a fixed amount. Callers may compare two counts but not read one as exact.
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

enum class Entry { kElemSession, kElemSetup, kDoSession };

// One run of an entry with what it must answer. A case that names only the first three fields is a
// run without fixing, on this host, with a log directory that may be made.
struct Call {
  const char *name;
  Entry entry;
  Spec spec;
  int fix = 0, vob_locked = 0;
  bool on_this_host = true;
  const char *log_dir = "C:\\logs\\new";
  int create_log_dir = 1;
  // expected
  tbs_status_t status = 0;
  // The check finds the expected message by how this text begins, so it must start with one of the
  // openings listed in the test's loop; a text with another beginning would go unchecked.
  const char *printed = nullptr;  // a text the entry prints, or none of its own
  bool dir_made = false;
};

class VobCkEntries : public ckelemtest::ElemTest {
 protected:
  // The Linux path of C:\logs\<rel> on the host, so logs("new") is where the default log_dir ends
  // up.
  std::string logs(const std::string &rel) { return host().path() + "/drive_c/logs/" + rel; }

  // Only the status comes back; the counts the sessions fill in are dropped.
  static tbs_status_t call(const Call &c, Element &x) {
    uint32_t found = 0, remaining = 0;
    int32_t created = 0, unref = 0;
    int deleted = 0;
    switch (c.entry) {
      case Entry::kElemSession:
        return vob_ck_elem_session(x.v, "", x.element, 0, 0, c.fix, 1, 0, 0, c.vob_locked,
                                   c.log_dir, c.create_log_dir, &found, &remaining, &created,
                                   &unref);
      case Entry::kElemSetup:
        return vob_ck_elem_setup(x.v, "", x.element, c.fix, 1, c.vob_locked, c.log_dir,
                                 c.create_log_dir);
      case Entry::kDoSession:
        return vob_ck_do_session(x.v, "", x.element, 0, c.fix, 1, c.log_dir, c.create_log_dir,
                                 &found, &remaining, &deleted);
    }
    // Reached only by a value outside the enumeration, and no case expects this status.
    return 9999;
  }

  // Replaces the VOB's host name with this process's and hands the other names back unchanged. The
  // case that skips this step is the one refused fixing for being away from the VOB's host.
  static void name_this_host(Element &x) {
    vobsvr_handle_t *h = nullptr;
    (void)map_get_vobsvrh(x.v, &h);
    map_set_vobinfo_names(x.v, x.v->mount_dir_pname, x.v->stg_pname, sysutl_myhostname(),
                          x.v->host_local_pname);
  }
};

TEST_F(VobCkEntries, ChecksBeforeTheLogSetThenTheLogSet) {
  // The case for an existing directory passes create_log_dir 0, so "there" has to be in place
  // first. This also makes the parent, C:\logs.
  std::filesystem::create_directories(logs("there"));
  const Call cases[] = {
      {"fixing away from the VOB's host", Entry::kDoSession, element(true), 1, 0, false,
       "C:\\logs\\new", 1, TBS_ST_ERROR,
       "Fix processing can only be run from the VOB's host \"hostA\".\n", false},
      {"setup fixing in an unlocked VOB said to be locked", Entry::kElemSetup, element(true), 1,
       1, true, "C:\\logs\\new", 1, TBS_ST_ERROR, nullptr, false},
      {"session fixing in an unlocked VOB said to be locked", Entry::kElemSession,
       element(true), 1, 1, true, "C:\\logs\\new", 1, TBS_ST_ERROR, nullptr, false},
      {"a missing directory not to be made", Entry::kElemSession, element(true), 0, 0, true,
       "C:\\logs\\none", 0, TBS_ST_ENOENT, "Unable to create log set directory 'C:\\logs\\none': ", false},
      {"logging off", Entry::kElemSession, element(true), 0, 0, true, "NUL", 1, 0, nullptr,
       false},
      {"an existing directory", Entry::kElemSession, element(true), 0, 0, true,
       "C:\\logs\\there", 0, 0, nullptr, false},
      {"a directory made", Entry::kElemSession, element(true), 0, 0, true, "C:\\logs\\new", 1,
       0, nullptr, true},
      {"setup that leaves the element as it was", Entry::kElemSetup, element(false), 0, 0,
       true, "NUL", 1, 0, "The element is not setup correctly.\n", false},
      {"setup of an element set up already", Entry::kElemSetup, element(true), 0, 0, true,
       "NUL", 1, 0, nullptr, false},
  };
  for (const Call &c : cases) {
    SCOPED_TRACE(c.name);
    // A directory left by an earlier case would pass for one made by this case.
    std::filesystem::remove_all(logs("new"));
    const ckelemtest::Result r = with_element(c.spec, [&](Servers &, Element &x) -> int {
      if (c.on_this_host) name_this_host(x);
      // Counted after the naming step, so that anything it opens is not taken for a leak of the
      // entry.
      const int fds = open_fds();
      tbs_status_t st = 0;
      {
        // The capture lives only in this block and is gone before the descriptors are counted
        // again.
        Capture cap;
        (void)imsg_suppress_prefix(1);
        st = call(c, x);
        (void)imsg_suppress_prefix(0);
        replay(cap);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(x.v), 0);
      CHILD_CHECK_EQ(open_fds(), fds);
      // The child's own exit status only says whether its checks held, so the entry's answer
      // travels as text. The newlines on both sides keep 1 from matching 10.
      fprintf(stdout, "\nSTATUS %d\n", st);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nSTATUS " + std::to_string(c.status) + "\n")) << r.out << r.err;
    const std::string all = r.out + r.err;
    // Each of the checker's own messages must appear if the case expects it and must be absent
    // otherwise, so a wrong refusal shows up even when the status agrees.
    for (const char *own : {"Fix processing can only be run", "Unable to create log",
                            "The element is not setup correctly."}) {
      if (c.printed != nullptr && std::string(c.printed).find(own) == 0) {
        EXPECT_THAT(all, HasSubstr(c.printed));
      } else {
        EXPECT_THAT(all, Not(HasSubstr(own)));
      }
    }
    EXPECT_EQ(std::filesystem::exists(logs("new")), c.dir_made);
  }
}

// A fault inside the checker closes the transcript and destroys the log set before it goes on.
TEST_F(VobCkEntries, AFaultInsideTheCheckerDestroysTheLogSet) {
  std::filesystem::remove_all(logs("new"));
  // Makes only the parent; "new" is left for the session to create.
  std::filesystem::create_directories(logs(""));
  const ckelemtest::Result r = with_element(element(true), [&](Servers &srv, Element &x) -> int {
    name_this_host(x);
    // Turns the signal into a raised condition, which unwinds out of the checker to the
    // pfm_protect below instead of ending the child.
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    const int fds = open_fds();
    Call c{"fault", Entry::kElemSession, element(true)};
    srv.db.interrupt_on(kFaultProc, 1);
    cl_rec_t rec{};
    // Recovering makes pfm_protect return the raised status, so the comparison below also proves
    // that the fault happened.
    const int caught = ks::pfm_protect(rec, 0, [&] { (void)call(c, x); },
                                       [](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(open_fds(), fds);
    CHILD_CHECK_EQ(map_db_trans_in_progress(x.v), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The directory made for the log set remains after the fault.
  EXPECT_TRUE(std::filesystem::exists(logs("new"))) << r.err;
}

}  // namespace vob_ck_entries_test
}  // namespace
