// The referenced-container pass of a pool checker session: what the mask lets the fix repair,
// the questions and hooks that decide whether the fix runs, sync-locked elements, containers
// outside their element's directory, objects first met in a pool the session does not
// process, the progress lines, and the echo mode of a set session-start hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ck_pool_fixture.h"

namespace {
namespace ck_pool_ref_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckpooltest::Call;
using ckpooltest::Cont;
using ckpooltest::Element;
using ckpooltest::Outcome;
using ckpooltest::Servers;
using ckpooltest::Spec;
using ckpooltest::two_containers;

// Hooks that print their calls to the child's output.
int fix_start(void *, tbs_dbid_t, const tbs_oid_t *, const char *, uint32_t state, tbs_dbid_t,
              const char *) {
  // The leading newline puts the hook's text on a line of its own even if the checker has just
  // printed part of one. Returning 0 lets the fix of this object go on.
  printf("\nHOOK8 state=%u\n", state);
  return 0;
}
// Its result is printed but the test looks just for "HOOK9 result=", so the outcome of the repair
// itself is left open.
int fix_end(void *, tbs_dbid_t, const tbs_oid_t *, const char *, tbs_status_t result, uint32_t,
            uint32_t, int32_t, tbs_dbid_t, const char *) {
  printf("\nHOOK9 result=%d\n", result);
  return 0;
}
// A non-zero return from a hook stops the phase it guards. As the start hook of the referenced fix
// it ends that phase, while the session still returns 0.
int refuse(void *) { return 1; }
int session_start(void *, const char *, const char *transcript) {
  printf("\nHOOK2 %s\n", transcript);
  return 0;
}

class CkPoolRef : public ckpooltest::PoolTest {};

// An element whose first container is missing (set_check_result 1) or misprotected (2).
Spec with_problem(bool missing) {
  Spec s = two_containers();
  if (missing) s.conts[0].exists = false;
  return s;
}

// Each row sets one kind of problem against one mask. Value 2 alone is enough to repair a
// misprotected object but leaves a missing container alone. Mask 3 covers the missing one, and
// mask 1 does not reach the misprotected one.
TEST_F(CkPoolRef, TheMaskDecidesWhatIsRepaired) {
  struct Case {
    const char *name;
    uint32_t flags;
    bool missing;
    // True means that the fix phase runs over the object, not that the repair worked: the row with
    // mask 3 expects the phase to run and the letter to stay "M", with no "F" added.
    bool fixes;
    const char *letters;  // of the problem container in ref_cont_data
  } cases[] = {
      {"mask 1, a misprotected object", 1, false, false, "P"},
      {"mask 2, an object with a missing container", 2, true, false, "M"},
      {"mask 3, an object with a missing container", 3, true, true, "M"},
      {"mask 2, a misprotected object", 2, false, true, "PF"},
  };
  // A fix is refused away from the VOB's host, so every test that sets fix to 1 and expects the
  // session to run needs this first.
  local_host = true;
  ck_pool_hooks_t hooks{};
  // Hook numbers start at 1 and the array at 0, hence the minus one. The skip word takes the place
  // of the question before the fix, and the two object hooks are real procedures, so that their
  // calls show in the output.
  hooks.word[CK_POOL_HOOK_REF_FIX_START - 1] = CK_POOL_HOOK_SKIP;
  hooks.word[CK_POOL_HOOK_OBJ_FIX_START - 1] = reinterpret_cast<void *>(&fix_start);
  hooks.word[CK_POOL_HOOK_OBJ_FIX_END - 1] = reinterpret_cast<void *>(&fix_end);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.fix = 1;
    call.flags = c.flags;
    call.hooks = &hooks;
    // The container is named by its pool-relative path, as the server is asked for it. Index 0 is
    // the same container that with_problem removes in the other rows, so both kinds of problem
    // land on "c (0)".
    const Outcome o = run(with_problem(c.missing), call, {}, [&](Servers &, Element &x) {
      if (!c.missing) x.env->vs->set_check_result(x.pool_rel + "\\" + x.cont_names[0], 2u);
    });
    // There is one status for each session run. The ASSERT leaves the test here if the child ended
    // early, so that status[0] below is not read from an empty vector.
    ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
    EXPECT_EQ(o.status[0], 0) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr("The following 1 objects were detected as probably having"));
    const std::string data = read("poolkind_source/ref_cont_data");
    // The blank and the pool name after the letters make the match exact: a line with "PF" does
    // not satisfy a row that expects "P". The second container stays healthy and shows "-".
    EXPECT_THAT(data, HasSubstr("c (0) " + std::string(c.letters) + " s\\sdft/")) << data;
    EXPECT_THAT(data, HasSubstr("c (1) - s\\sdft/"));
    if (c.fixes) {
      // The hook is given the state of the object: 1 for a missing container, 2 for a misprotected
      // one.
      EXPECT_THAT(o.out, HasSubstr("HOOK8 state=" + std::to_string(c.missing ? 1 : 2)));
      EXPECT_THAT(o.out, HasSubstr("HOOK9 result="));
      EXPECT_THAT(o.out, HasSubstr("(1 objects processed, 0 remaining)\n"));
      EXPECT_THAT(o.out, HasSubstr("Referenced Container Fixing at"));
      // No question: the hook word says go on.
      EXPECT_THAT(o.out, Not(HasSubstr("Do you want to begin fix processing?")));
    } else {
      // An object outside the mask is still detected and listed above. It just does not start the
      // fix phase, so no object hook is called and the status stays 0.
      EXPECT_THAT(o.out, Not(HasSubstr("HOOK8")));
      EXPECT_THAT(o.out, HasSubstr("*** Referenced Container Fix Processing was not performed.\n"));
    }
  }
}

TEST_F(CkPoolRef, AStoppedFixPhaseIsTerminatedAndThePassGoesOn) {
  local_host = true;
  ck_pool_hooks_t hooks{};
  // The hook is asked before the fix phase does any work, so its refusal leaves the missing
  // container as it was.
  hooks.word[CK_POOL_HOOK_REF_FIX_START - 1] = reinterpret_cast<void *>(&refuse);
  Call call;
  call.fix = 1;
  call.hooks = &hooks;
  const Outcome o = run(with_problem(true), call);
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Referenced Container Fix Processing Time: "));
  // The literal is split because a hex escape takes in every hex digit that follows: "\x011B" in
  // one piece would be read as a single escape instead of the byte 1 followed by "1B".
  EXPECT_THAT(o.out, HasSubstr("*** \x01\x01" "1BProcessing was terminated."));
  // The referenced pass ran to the fix only: no data file.
  EXPECT_FALSE(std::filesystem::exists(log_path("poolkind_source/ref_cont_data")));
  // Final equals initial because nothing was repaired: one object with a missing container before
  // the fix and the same one after it.
  EXPECT_THAT(read(".summary"), HasSubstr("InitialNdataObjs=1 InitialMisprotectedObjs=0 "
                                          "FinalNdataObjs=1"));
}

// The warning about pathnames comes in both rows, and the answer decides the rest. An answer of 1
// ends the session with an error before its header, and 0 lets it run to a status of 0.
TEST_F(CkPoolRef, WithoutPathnamesTheUserDecides) {
  struct Case {
    const char *name;
    int answer;
    int status;
  } cases[] = {{"no", 1, TBS_ST_ERROR}, {"yes", 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    install_prompt(c.answer);
    Call call;
    // Without force the session has to ask. The prompt installed above gives the answer, and
    // prompt_argv shows which question was put.
    call.force = 0;
    const Outcome o = run(with_problem(true), call);
    ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
    EXPECT_EQ(o.status[0], c.status) << o.out << o.err;
    EXPECT_THAT(o.err, HasSubstr("Unable to produce pathnames for VOB objects.\n"));
    EXPECT_THAT(prompt_argv(), HasSubstr("Do you want to continue anyway? "));
    if (c.status == 0) {
      // The problem object is shown by its oid.
      EXPECT_THAT(o.out, HasSubstr("with their containers:\n    00"));
    } else {
      EXPECT_THAT(o.out, Not(HasSubstr("processing at")));
    }
  }
}

TEST_F(CkPoolRef, SyncLockedElementsAreLeftOutUnlessAsked) {
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "QUILLON_CK_SYNC_LOCK_CHECK set" : "not set");
    // Set before run so that the child inherits it.
    if (check) setenv("QUILLON_CK_SYNC_LOCK_CHECK", "1", 1);
    const Outcome o = run(with_problem(true), Call{}, {}, [](Servers &srv, Element &x) {
      // The element is changed under the database's lock, which is held until the lambda returns.
      auto g = srv.db.lock();
      srv.vob->modify(x.element, [](vobdb::Object &e) { e.flags |= 0x80000; }, true);
    });
    // Cleared before the first ASSERT, which may leave the function early and would otherwise pass
    // the variable on to later tests.
    unsetenv("QUILLON_CK_SYNC_LOCK_CHECK");
    ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
    EXPECT_EQ(o.status[0], 0) << o.out << o.err;
    // The element counts as one object checked either way. The difference is in its containers: 0
    // looked at when it is left out, 2 when the variable is set, and then the missing one is
    // found.
    EXPECT_THAT(o.out, HasSubstr("    1 objects checked\n"));
    if (check) {
      EXPECT_THAT(o.out, HasSubstr("    2 containers checked\n"));
      EXPECT_THAT(o.out, HasSubstr("The following 1 objects were detected"));
    } else {
      EXPECT_THAT(o.out, HasSubstr("    0 containers checked\n"));
      EXPECT_THAT(o.out, HasSubstr("The following 0 objects were detected"));
    }
  }
}

TEST_F(CkPoolRef, ContainerOutsideItsDirectoryIsUnexpected) {
  Spec layout = two_containers();
  // This places the second container at "old\c1", away from the directory worked out for its
  // element. The file exists, so the session reports the pathname and points to setup but still
  // ends with 0.
  layout.conts[1].new_style = false;
  const Outcome o = run(layout, Call{});
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.err, HasSubstr("Unexpected pool directory for container \"old\\c1\" : should be"));
  EXPECT_THAT(o.out, HasSubstr("with unexpected pathnames.\n"));
  EXPECT_THAT(o.out, HasSubstr("Use the checkvob command's '-setup' option to setup the VOB.\n"));
}

TEST_F(CkPoolRef, ObjectOfAnUnselectedPoolIsOnlyCounted) {
  Call call;
  call.pools_given = true;
  const Outcome o = run(with_problem(true), call, {}, [&](Servers &srv, Element &x) {
    // Only a second pool is processed; the element's pool is met through its containers.
    const tbs_dbid_t second = pool(srv, "second", 1);
    std::filesystem::create_directories(stg_host("s/second"));
    // The session is given this pool in place of the element's own, whose containers stay in sdft.
    x.pool = second;
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Processing pools: second\n"));
  // The element has a missing container, yet it is not reported as a problem, because that
  // container lies in a pool this session does not process.
  EXPECT_THAT(o.out, HasSubstr("The following 0 objects were detected"));
  // Its two containers count in the totals, not in the processed pool's report.
  EXPECT_THAT(o.out, HasSubstr("... 2 containers checked; 0 broken"));
  EXPECT_THAT(o.out, HasSubstr("Pool: \x01\x01" "1Bs\\second\x01\x01" "0B\n"
                               "Referenced container check processing:\n"
                               "    0 containers checked\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("Pool: \x01\x01" "1Bs\\sdft")));
}

TEST_F(CkPoolRef, ProgressAfterEveryTwentyContainers) {
  Spec layout;
  // 45 is not a multiple of 20, so the closing count can be told from the steps: lines at 20 and
  // 40, then one for the total of 45. The check for 21 rules out a line for each container.
  layout.versions = 45;
  for (int i = 0; i < 45; ++i) layout.conts.push_back(Cont{true, true, {i}});
  const Outcome o = run(layout, Call{});
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  for (const char *line : {"... 20 containers checked; 0 broken", "... 40 containers checked",
                           "... 45 containers checked"})
    EXPECT_THAT(o.out, HasSubstr(line));
  EXPECT_THAT(o.out, Not(HasSubstr("... 21 containers checked")));
}

// Both a procedure and the skip word count as a set hook and keep the header off the console. A
// null word is the same as no hook. The two logs get the header in every case.
TEST_F(CkPoolRef, ASetSessionStartHookKeepsTheHeaderOffTheConsole) {
  struct Case {
    const char *name;
    void *word;
    bool console;
  } cases[] = {
      {"procedure", reinterpret_cast<void *>(&session_start), false},
      {"skip", CK_POOL_HOOK_SKIP, false},
      {"null", nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ck_pool_hooks_t hooks{};
    hooks.word[CK_POOL_HOOK_SESSION_START - 1] = c.word;
    Call call;
    call.hooks = &hooks;
    const Outcome o = run(two_containers(), call);
    ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
    EXPECT_EQ(o.status[0], 0) << o.out << o.err;
    // Comparing the search result with the expected flag tests both directions in one line: the
    // header must be there in the null row and must be absent in the other two.
    EXPECT_EQ(o.out.find("Running from host: ") != std::string::npos, c.console) << o.out;
    EXPECT_THAT(read("summary"), HasSubstr("Running from host: "));
    EXPECT_THAT(read("poolkind_source/transcript"), HasSubstr("Running from host: "));
    // Of the three words just the procedure can print, and it must be handed the transcript's path
    // as the client sees it, with drive letter and backslashes.
    if (c.word == reinterpret_cast<void *>(&session_start)) {
      EXPECT_THAT(o.out, HasSubstr("HOOK2 C:\\logs\\poolkind_source\\transcript\n"));
    }
  }
}

}  // namespace ck_pool_ref_test
}  // namespace
