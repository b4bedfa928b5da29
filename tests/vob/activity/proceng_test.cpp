// Process engine sessions against hostA's database stand-in: when the engine acts, the switches
// of QG_PROCFLAGS and the override decision once per process, the failure rule, item selectors
// and action variables, modified activities, the naming of objects, and the release of a
// session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "proceng_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

// The release of one watched area, seen from the calls of the libraries.
namespace proceng_hooks {
// Handle of the area whose deletion a test waits for. While it is null nothing can match, since
// stg_delete_area below passes over null handles. A test sets it as soon as it has a session,
// because the pointer to the session is gone after the release.
stg_area_t watched = nullptr;
// Goes to true at the first deletion of the watched area and is not set back, so it serves one
// watched area per process.
bool deleted = false;
// A test sets this directly before the call that has to fail. Any allocation made in between would
// use up the refusal, and the call under test would then succeed.
int failing_mallocs = 0;  // heap blocks still to refuse
}  // namespace proceng_hooks

// Stands in front of the library's function of the same name. extern "C" keeps the name unmangled
// and the default visibility keeps it exported; without either, calls from the shared libraries
// would not be bound to this definition.
extern "C" __attribute__((visibility("default"))) void *stg_malloc(size_t n) {
  using Malloc = void *(*)(size_t);
  // RTLD_NEXT finds the definition that comes after this one in the search order. An ordinary
  // lookup could return this very function, which would then call itself without end. The static
  // keeps the result, so the lookup happens at the first call only.
  static const Malloc real = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "stg_malloc"));
  // With the counter at 1, the next call gets a null pointer and the one after it reaches the real
  // allocator again.
  if (proceng_hooks::failing_mallocs > 0) {
    --proceng_hooks::failing_mallocs;
    return nullptr;
  }
  return real(n);
}

// Takes the address of the handle, as the library's function does. The comparison comes before the
// real call because the handle cannot be relied on once the area is deleted.
extern "C" __attribute__((visibility("default"))) void stg_delete_area(stg_area_t *area) {
  using Delete = void (*)(stg_area_t *);
  static const Delete real = reinterpret_cast<Delete>(dlsym(RTLD_NEXT, "stg_delete_area"));
  if (area != nullptr && *area != nullptr && *area == proceng_hooks::watched)
    proceng_hooks::deleted = true;
  real(area);
}

namespace {
namespace proceng_test {

using ::testing::HasSubstr;
using ::testing::Not;
using procengtest::kTag;
using procengtest::ProcengTest;
using vobtest::Servers;

// The bare text, without the style markers of the message table and without the line end. The
// count in NoAbortOpContinuesForPrivilegedCallersOnly adds the line end itself.
constexpr const char kContinuing[] = "Continuing despite process execution failure";

class ProcengSess : public ProcengTest {};

// Value of a variable in the session's list. The loop does not stop at a match, so the last entry
// for the number wins. "<unset>" means that no entry exists, while an entry with a null value
// reads as an empty string; a check can therefore tell the two apart.
std::string var_of(const proceng_sess_t *s, int32_t var) {
  std::string out = "<unset>";
  for (uint32_t i = 0; i < s->wkvar_count; ++i)
    if (s->wkvars[i].var == var) out = s->wkvars[i].value != nullptr ? s->wkvars[i].value : "";
  return out;
}

// With the engine off, making a session still returns 0 but hands back NULL, and the calls after
// it take that NULL, do nothing and return 0. Callers therefore need no check of their own. The
// replaying row uses level 6, so the level cannot be what turns the engine off there.
TEST_F(ProcengSess, NoSessionAtLevelSevenOrWhileReplaying) {
  struct Row {
    const char *name;
    vob_feature_level_t level;
    bool replaying;
  };
  for (const Row &row : {Row{"level 7", 7, false}, Row{"level 8", 8, false},
                         Row{"replaying", 6, true}}) {
    SCOPED_TRACE(row.name);
    const auto r = engine(
        "dump", false,
        [&](Servers &, vobh_t h) {
          if (row.replaying) CHILD_CHECK_EQ(map_set_replay(h, 1, nullptr), 0);
          // A real, zeroed object rather than a wild pointer: if the call left the out pointer
          // alone, the null check below would report it.
          proceng_sess_t stale{};
          proceng_sess_t *sess = &stale;  // replaced by NULL
          CHILD_CHECK_EQ(proceng_init_sess(h, 2, 28, 0, nullptr, nullptr, &sess), 0);
          CHILD_CHECK(sess == nullptr);
          CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, 0, 0, 0, 8, 9), 0);
          CHILD_CHECK_EQ(proceng_add_item_sel(sess, 1, 14, "main"), 0);
          CHILD_CHECK_EQ(proceng_preop(sess), 0);
          CHILD_CHECK_EQ(proceng_add_postop_obj(sess, 25, 1), 0);
          CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
          return 0;
        },
        row.level);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The flags are kept for the life of the process, so the rows rely on engine() running each body
// in a fresh one; otherwise the first row would decide the result of the others.
TEST_F(ProcengSess, ProcessFlagsAreReadOncePerProcess) {
  struct Row {
    const char *name;
    const char *flags;
    bool report;
  };
  // The switch is searched for as a piece of the text and not as a whole word: "debug" is found
  // inside "xno_abort_opdebugy". "trace" and "no_exec_actions" do not bring the report of
  // variables.
  const Row rows[] = {
      {"dump", "dump", true},
      {"debug inside other words", "xno_abort_opdebugy", true},
      {"trace", "trace", false},
      {"no_exec_actions", "no_exec_actions", false},
      {"unset", nullptr, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = engine(row.flags, false, [&](Servers &, vobh_t h) {
      proceng_sess_t *sess = nullptr;
      CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &sess), 0);
      CHILD_CHECK(sess != nullptr);
      CHILD_CHECK_EQ(proceng_set_wkvar(sess, 27, "v"), 0);
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      // A change after the first session is not read again.
      setenv("QG_PROCFLAGS", row.report ? "" : "dump", 1);
      // The environment now says the opposite of what the first session saw, so this second
      // session shows which of the two values counts.
      CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &sess), 0);
      CHILD_CHECK_EQ(proceng_set_wkvar(sess, 27, "v"), 0);
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // Two sessions set one variable each, so a reporting row prints two lines and a quiet row
    // none. A count of 1 in any row would mean that the second session had read the changed
    // environment. Variable 27 is the one printed as "new_type".
    EXPECT_EQ(count(r.err, "Setting process action variable \"new_type\" to value \"v\"\n"),
              row.report ? 2u : 0u)
        << r.err;
  }
}

// A privileged caller gets no session, with status 0. For an unprivileged caller the switch is
// refused with a message and the session is made as usual, so the processes still run.
TEST_F(ProcengSess, NoProcessSwitchesTheEngineOffForPrivilegedCallersOnly) {
  for (const bool privileged : {true, false}) {
    SCOPED_TRACE(privileged ? "privileged" : "unprivileged");
    const auto r = engine("no_process", privileged, [&](Servers &, vobh_t h) {
      // Two rounds, because one could not show that the decision is kept: if it were made for each
      // session, the refusal would be printed twice and the counts below would be 2.
      for (int i = 0; i < 2; ++i) {
        proceng_sess_t *sess = nullptr;
        CHILD_CHECK_EQ(proceng_init_sess(h, 2, 28, 0, nullptr, nullptr, &sess), 0);
        CHILD_CHECK_EQ(sess == nullptr, privileged);
        CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The override is asked once per process.
    EXPECT_EQ(count(r.err, "No permission to override process execution\n"), privileged ? 0u : 1u)
        << r.err;
    EXPECT_EQ(count(r.err, "Must be root\n"), privileged ? 0u : 1u) << r.err;
  }
}

// The switch turns the status of a failing step into 0 and prints a line, but only for a
// privileged caller; the other two rows keep TBS_ST_ERROR. In the last check the literal is cut
// after each \x01 because a hex escape takes in all hex digits that follow, and would swallow the
// "1B" and "0B".
TEST_F(ProcengSess, NoAbortOpContinuesForPrivilegedCallersOnly) {
  struct Row {
    const char *name;
    const char *flags;
    bool privileged;
    tbs_status_t expected;
  };
  const Row rows[] = {
      {"privileged", "no_abort_op", true, 0},
      {"unprivileged", "no_abort_op", false, TBS_ST_ERROR},
      {"privileged without the switch", nullptr, true, TBS_ST_ERROR},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = engine(row.flags, row.privileged, [&](Servers &, vobh_t h) {
      proceng_sess_t *sess = nullptr;
      CHILD_CHECK_EQ(proceng_init_sess(h, 6, 11, 0, nullptr, nullptr, &sess), 0);
      CHILD_CHECK(sess != nullptr);
      // An element of 0 is a failing step.
      CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, 0, 0, 0, 0, 0), row.expected);
      CHILD_CHECK_EQ(sess->elem, 0u);
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // One failing step gives one line, and it goes to the standard output rather than to the error
    // output that the other tests search.
    EXPECT_EQ(count(r.out, std::string(kContinuing) + "\n"), row.expected == 0 ? 1u : 0u)
        << r.out;
  }
  // The line is bold in the table: the style markers around the text.
  EXPECT_STREQ(_proceng_vob_msg_table_adr()->texts[26],
               "\x01\x01" "1BContinuing despite process execution failure\x01\x01" "0B\n");
}

// Adding a selector does two things: it appends a copy to the session's items and, for certain
// pairs of item type and meta-type, also sets an action variable to the same text.
TEST_F(ProcengSess, ItemSelectorsAndTheVariablesTheySet) {
  struct Row {
    int32_t item_type;
    vob_mtype_t mtype;
    const char *text;
    int32_t var;  // -1: none
  };
  // For item type 1 the meta-type picks the variable. Types 4 to 7 have variables of their own, so
  // meta-type 29 sets 21 under type 1, 41 under type 6 and 42 under type 7. The three rows with -1
  // are recorded as items and set nothing.
  const Row rows[] = {
      {1, 1, "\\a", 3},       {1, 13, "text", 13},    {1, 14, "main", 14},
      {1, 15, "at", 16},      {1, 16, "hl", 17},      {1, 17, "tr", 18},
      {1, 18, "rp", 19},      {1, 20, "REL1", 15},    {1, 27, "task", 20},
      {1, 29, "active", 21},  {4, 30, "from", 39},    {5, 30, "to", 40},
      {6, 29, "fromt", 41},   {7, 29, "tot", 42},     {1, 28, "act", -1},
      {2, 0, "pvar", -1},     {3, 28, "headline", -1},
  };
  for (const bool report : {true, false}) {
    SCOPED_TRACE(report ? "report mode" : "quiet");
    const auto r = engine(report ? "dump" : nullptr, false, [&](Servers &, vobh_t h) {
      proceng_sess_t *sess = nullptr;
      CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &sess), 0);
      // A control object of a meta-type without selector kind is not recorded.
      CHILD_CHECK_EQ(proceng_add_item_sel(sess, 1, 25, "vw"), 0);
      // The call returned 0 although nothing was stored: a meta-type without a selector is passed
      // over and is no failure.
      CHILD_CHECK_EQ(sess->item_count, 0u);
      CHILD_CHECK_EQ(sess->wkvar_count, 0u);
      for (const Row &row : rows) {
        char text[64];
        strcpy(text, row.text);
        CHILD_CHECK_EQ(proceng_add_item_sel(sess, row.item_type, row.mtype, text), 0);
        text[0] = '#';  // the session holds its own copy
        const vob_procdef_item_sel_t &got = sess->items[sess->item_count - 1];
        CHILD_CHECK_EQ(got.kind, row.item_type);
        CHILD_CHECK_EQ(got.mtype, row.mtype);
        CHILD_CHECK_EQ(std::string(got.text), row.text);
        // New variables go to the end of the list, so the last one belongs to this row. A row with
        // -1 is not checked here; a variable it set by mistake would show in the total after the
        // loop.
        if (row.var >= 0) {
          CHILD_CHECK_EQ(sess->wkvars[sess->wkvar_count - 1].var, row.var);
          CHILD_CHECK_EQ(std::string(sess->wkvars[sess->wkvar_count - 1].value), row.text);
        }
      }
      CHILD_CHECK_EQ(sess->item_count, uint32_t(std::size(rows)));
      // 17 rows less the three with -1 leave 14 variables.
      CHILD_CHECK_EQ(sess->wkvar_count, 14u);
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The name of the meta-type comes from the library's own function, so the expected line
    // follows the name table instead of repeating it.
    const std::string no_selector = std::string("Operation uses ") + utl_mtype_to_str(25) +
                                    " item \"vw\" (no selector)\n";
    EXPECT_EQ(count(r.err, no_selector), report ? 1u : 0u) << r.err;
    vob_procdef_item_sel_t main_item{1, 14, const_cast<char *>("main")};
    const std::string uses = std::string("op_uses item \"") + utl_item_sel_to_str(&main_item);
    EXPECT_EQ(count(r.err, uses + "\"\n"), report ? 1u : 0u) << r.err;
    EXPECT_EQ(count(r.err, "Setting process action variable \"brtype\" to value \"main\"\n"),
              report ? 1u : 0u);
    EXPECT_EQ(count(r.err, "Setting process action variable \"to_sttype\" to value \"tot\"\n"),
              report ? 1u : 0u);
  }
}

// The list has two levels: an entry per VOB, and in it the activities with their roles. Adding an
// activity that is already there joins the new role to the old ones and adds no second entry.
TEST_F(ProcengSess, ModifiedActivitiesAreKeptPerVobWithTheirRolesMerged) {
  const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
    vobh_t second = register_a(s, 2);
    vobh_t third = register_a(s, 3);
    CHILD_CHECK(second != nullptr && third != nullptr && second != h && third != h);
    proceng_sess_t *sess = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 25, 28, 7, nullptr, nullptr, &sess), 0);
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, 7, PROCENG_ROLE_NEW_PARENT), 0);
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, 7, PROCENG_ROLE_OLD_PARENT), 0);
    CHILD_CHECK_EQ(sess->pvob_count, 1u);
    CHILD_CHECK_EQ(sess->pvobs[0].count, 1u);
    // 0x60 is the two bits 0x20 and 0x40, one for each of the two parent roles given above. A role
    // that replaced the earlier one would leave a single bit.
    CHILD_CHECK_EQ(sess->pvobs[0].roles[0], 0x60u);
    // Past the first room of every list: 40 activities, three VOBs.
    for (tbs_dbid_t a = 100; a < 140; ++a)
      CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, a, PROCENG_ROLE_CHKPNT_ACT), 0);
    // Activity 7 is already listed for the first VOB. A dbid has meaning only within its VOB, so
    // here it must start an entry of its own and leave the roles of the first one alone.
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, second, 7, PROCENG_ROLE_WORK), 0);
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, third, 8, PROCENG_ROLE_IGUARD), 0);
    // i stays below 40, so the remainder is i itself and the variables 0 to 39 are set once each,
    // which gives the count of 40 checked below.
    for (int i = 0; i < 40; ++i) CHILD_CHECK_EQ(proceng_set_wkvar(sess, i % 57, "x"), 0);
    CHILD_CHECK_EQ(sess->pvob_count, 3u);
    CHILD_CHECK_EQ(sess->pvobs[0].vobh, h);
    CHILD_CHECK_EQ(sess->pvobs[0].count, 41u);
    CHILD_CHECK_EQ(sess->pvobs[0].roles[0], 0x60u);
    for (uint32_t i = 1; i < 41; ++i) {
      // Index 0 holds activity 7, so the loop's activities start at index 1: 99 + 1 is 100 and 99
      // + 40 is 139. This also shows that the order of adding survives the growth of the list.
      CHILD_CHECK_EQ(sess->pvobs[0].acts[i], tbs_dbid_t(99 + i));
      CHILD_CHECK_EQ(sess->pvobs[0].roles[i], PROCENG_ROLE_CHKPNT_ACT);
    }
    CHILD_CHECK(sess->pvobs[1].vobh == second && sess->pvobs[1].count == 1 &&
                sess->pvobs[1].roles[0] == PROCENG_ROLE_WORK);
    CHILD_CHECK(sess->pvobs[2].vobh == third && sess->pvobs[2].acts[0] == 8);
    CHILD_CHECK_EQ(sess->wkvar_count, 40u);
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    CHILD_CHECK(sess == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// After an operation has made an object, the engine sets variables that name it. A VOB and a type
// can be named from the database alone; a version needs a view, which these sessions do not have.
TEST_F(ProcengSess, NamingTheObjectAnOperationCreated) {
  struct Row {
    const char *name;
    vob_mtype_t mtype;
    int which;  // 0 VOB object, 1 branch type, 2 version, 3 no such object, 4 view record
    tbs_status_t expected;
  };
  const Row rows[] = {
      {"VOB", 1, 0, 0},
      {"type", 14, 1, 0},
      {"version without a view", 8, 2, TBS_ST_ERROR},
      {"version whose oid cannot be read", 8, 3, TBS_ST_ERROR},
      {"meta-type without names", 25, 4, TBS_ST_ERROR},
  };
  std::string oid_text;
  const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
    vobdb::Fixture f(*s.vob);
    db_dbid_t version = 0;
    {
      auto g = s.db.lock();
      version = f.element("foo.c", 2).versions[1];
    }
    db_dbid_t brtype = 0;
    {
      auto g = s.db.lock();
      brtype = s.vob->find_name(14, "main")->dbid;
    }
    const db_dbid_t view = obj(s, 25, "");
    // The order must match the numbers in Row::which. 99999 is a dbid that no object has, so the
    // reading of its oid fails.
    const db_dbid_t objects[] = {s.vob->vob_object(), brtype, version, 99999, view};
    for (const Row &row : rows) {
      // Writes the row's name into the error output; printed() later cuts out the text belonging
      // to that name. The mark "end" closes the last section, so that the oid line is not the only
      // thing after it.
      mark(row.name);
      proceng_sess_t *sess = nullptr;
      CHILD_CHECK_EQ(proceng_init_sess(h, 2, row.mtype, 0, nullptr, nullptr, &sess), 0);
      CHILD_CHECK_EQ(proceng_add_postop_obj(sess, row.mtype, objects[row.which]), row.expected);
      if (row.which == 0) {
        // Variable 2 takes the object's plain name, which for a VOB is its tag, and variable 45
        // its selector.
        CHILD_CHECK_EQ(var_of(sess, 2), std::string(kTag));
        char sel[1024];
        CHILD_CHECK_EQ(vob_obj_get_selector(h, objects[0], sizeof sel, sel), 0);
        CHILD_CHECK_EQ(var_of(sess, 45), std::string(sel));
      }
      if (row.which == 1) CHILD_CHECK_EQ(var_of(sess, 2), std::string("main"));
      // A naming that fails must not leave a half-filled set of variables behind.
      if (row.expected != 0) CHILD_CHECK_EQ(sess->wkvar_count, 0u);
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    }
    tbs_oid_t oid{};
    CHILD_CHECK_EQ(map_obj_get_oid(h, version, &oid), 0);
    char text[64];
    // The oid is known only inside the body, so it travels through the error output, between "@@"
    // signs that make it easy to find again.
    std::fprintf(stderr, "\n@@oid %s@@\n", tbs_oid_to_str(&oid, text));
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.err.find("@@oid ");
  ASSERT_NE(at, std::string::npos);
  // "@@oid " is six characters long, so the oid starts at at + 6 and ends before the next "@@";
  // the length is that end less the start.
  oid_text = r.err.substr(at + 6, r.err.find("@@", at + 6) - at - 6);
  EXPECT_EQ(printed(r.err, "VOB"), "");
  EXPECT_EQ(printed(r.err, "type"), "");
  EXPECT_THAT(printed(r.err, "version without a view"),
              HasSubstr("Can not execute process on object oid:" + oid_text + "@" + kTag +
                        ", need a view, but none was provided.\n"));
  // Without an oid the message falls back to the dbid: "dbid:99999" stands where the readable
  // version has "oid:" and its text. The failed read is reported as well.
  const std::string unread = printed(r.err, "version whose oid cannot be read");
  EXPECT_THAT(unread, HasSubstr("Operation \"obj_get_oid\" on object (dbid 99999) failed: "));
  EXPECT_THAT(unread, HasSubstr("Can not execute process on object dbid:99999@" +
                                std::string(kTag) + ", need a view"));
  EXPECT_THAT(printed(r.err, "meta-type without names"),
              HasSubstr("Attempt to get name for VOB object with no name\n"));
}

// A file element gives an empty selector with status 0, whether the third argument is null or
// empty. A type gives the same text as vob_obj_get_selector, and an unknown dbid is an error.
TEST_F(ProcengSess, ObjectSelectorsForProcesses) {
  const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
    vobdb::Fixture f(*s.vob);
    db_dbid_t element = 0;
    {
      auto g = s.db.lock();
      element = f.element("foo.c", 1).element;
    }
    db_dbid_t brtype = 0;
    {
      auto g = s.db.lock();
      brtype = s.vob->find_name(14, "main")->dbid;
    }
    // Filled beforehand, so that an empty result proves the call wrote to the buffer. It is filled
    // again before the second call for the same reason.
    char out[1024] = "stale";
    mark("file element");
    CHILD_CHECK_EQ(proceng_get_objsel(h, element, nullptr, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "");
    std::strcpy(out, "stale");
    CHILD_CHECK_EQ(proceng_get_objsel(h, element, "", sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "");
    mark("type");
    char sel[1024];
    CHILD_CHECK_EQ(vob_obj_get_selector(h, brtype, sizeof sel, sel), 0);
    CHILD_CHECK_EQ(proceng_get_objsel(h, brtype, nullptr, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), std::string(sel));
    mark("unknown");
    CHILD_CHECK_EQ(proceng_get_objsel(h, 99999, nullptr, sizeof out, out), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printed(r.err, "file element"), "");
  EXPECT_THAT(printed(r.err, "unknown"), HasSubstr("Unable to find object in VOB \""));
}

// The arguments are the element's meta-type, the element, the pool, the branch, the version's
// meta-type and the version. They are taken together or not at all: a zero element, or a version
// given with a zero branch, refuses the whole call.
TEST_F(ProcengSess, ElementBranchAndVersionAreSetTogether) {
  const auto r = engine(nullptr, false, [&](Servers &, vobh_t h) {
    proceng_sess_t *sess = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 6, 11, 0, "view", nullptr, &sess), 0);
    CHILD_CHECK_EQ(std::string(sess->view_tag), "view");
    mark("no element");
    CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, 0, 1, 11, 8, 12), TBS_ST_ERROR);
    mark("version without branch");
    CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, 10, 1, 0, 8, 12), TBS_ST_ERROR);
    // Both refused calls carried version 12, so a version still at 0 shows that the arguments are
    // checked before the first field is written.
    CHILD_CHECK(sess->elem == 0 && sess->version == 0);
    mark("end");
    CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, 10, 1, 11, 8, 12), 0);
    CHILD_CHECK(sess->elem == 10 && sess->elem_mtype == 5 && sess->pool == 1 &&
                sess->branch == 11 && sess->version == 12 && sess->version_mtype == 8);
    CHILD_CHECK_EQ(proceng_set_type(sess, 13, 14), 0);
    CHILD_CHECK(sess->type == 14 && sess->type_mtype == 13);
    CHILD_CHECK_EQ(proceng_add_mtype_item_sel(sess, 14, 15), 0);
    // The object is only noted, by meta-type and dbid, in a list separate from the items.
    CHILD_CHECK(sess->deferred_count == 1 && sess->deferred[0].obj == 15 &&
                sess->deferred[0].mtype == 14 && sess->deferred[0].flag == 1);
    CHILD_CHECK_EQ(proceng_postop(sess), 0);
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // One line in the event log for each of the two refused calls, and none for the accepted one.
  EXPECT_EQ(count(event_log(), "Invalid input arguments to \"proceng_set_elem_bra_ver\""), 2u);
}

// The level can rise while a session is open. Feeding the session then stops, but its release must
// still free everything, so the release cannot depend on the engine being on.
TEST_F(ProcengSess, ASessionMadeBelowLevelSevenIsReleasedAfterTheVobIsRaised) {
  const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
#if defined(__SANITIZE_ADDRESS__)
    // A check before the session exists, so that a leak found by the second check belongs to the
    // session. The function returns 0 when it finds nothing.
    CHILD_CHECK_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    proceng_sess_t *sess = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 2, 28, 0, "view", nullptr, &sess), 0);
    CHILD_CHECK(sess != nullptr);
    proceng_hooks::watched = sess->area;
    CHILD_CHECK_EQ(proceng_add_item_sel(sess, 1, 14, "main"), 0);
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, 5, PROCENG_ROLE_NEW_PARENT), 0);
    CHILD_CHECK_EQ(proceng_add_mtype_item_sel(sess, 14, 15), 0);
    raise_level(s, h, 7);
    // The engine is off now: the session is not fed any more.
    CHILD_CHECK_EQ(proceng_set_type(sess, 27, 9), 0);
    // The call returned 0 but did not store type 9.
    CHILD_CHECK_EQ(sess->type, 0u);
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    CHILD_CHECK(sess == nullptr);
    // The area went, and with it nothing the lists held is left unreachable.
    CHILD_CHECK(proceng_hooks::deleted);
#if defined(__SANITIZE_ADDRESS__)
    CHILD_CHECK_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// When a block is refused, the call that needed it fails, and the list must keep its count and
// contents so that later calls can go on using it.
TEST_F(ProcengSess, ListsStayAsTheyWereWhenMemoryRunsOut) {
  const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
    vobh_t second = register_a(s, 2);
    CHILD_CHECK(second != nullptr);
    proceng_sess_t *sess = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &sess), 0);
    // With 16 entries the next add to each list has to ask stg_malloc for a block. The refusals
    // below rely on this, so a change to the lists' first room or growth calls for a new number
    // here.
    for (int i = 0; i < 16; ++i) {
      CHILD_CHECK_EQ(proceng_add_item_sel(sess, 3, 28, "p"), 0);
      CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, tbs_dbid_t(100 + i), PROCENG_ROLE_NEW_PARENT),
                     0);
    }
    mark("items");
    proceng_hooks::failing_mallocs = 1;
    CHILD_CHECK_EQ(proceng_add_item_sel(sess, 3, 28, "q"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(sess->item_count, 16u);
    proceng_hooks::failing_mallocs = 1;
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, 200, PROCENG_ROLE_NEW_PARENT), TBS_ST_ERROR);
    CHILD_CHECK_EQ(sess->pvobs[0].count, 16u);
    int32_t level = 0;  // the second handle's database open before memory runs out
    CHILD_CHECK_EQ(map_get_feature_level(second, &level), 0);
    proceng_hooks::failing_mallocs = 1;
    // This activity belongs to a VOB the session does not have yet, so a new VOB entry is needed.
    // Its failure must not leave an empty entry counted in the list.
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, second, 200, PROCENG_ROLE_WORK), TBS_ST_ERROR);
    CHILD_CHECK_EQ(sess->pvob_count, 1u);
    mark("repeat");
    proceng_sess_t *next = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &next), 0);
    // Gives the second session an entry of its own, so that the check after the refused repeat can
    // tell an untouched list from an emptied one.
    CHILD_CHECK_EQ(proceng_add_mod_act(next, h, 5, PROCENG_ROLE_WORK), 0);
    proceng_hooks::failing_mallocs = 1;
    CHILD_CHECK_EQ(proceng_preop_repeat(sess, next), TBS_ST_ERROR);
    CHILD_CHECK(next->pvob_count == 1 && next->pvobs[0].count == 1 &&
                next->pvobs[0].acts[0] == 5);
    mark("end");
    // Clears any refusal not used up, so that the calls below get their memory.
    proceng_hooks::failing_mallocs = 0;
    // The lists go on growing once memory is back, with what they held intact.
    CHILD_CHECK_EQ(proceng_add_item_sel(sess, 3, 28, "q"), 0);
    CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, 200, PROCENG_ROLE_NEW_PARENT), 0);
    CHILD_CHECK_EQ(sess->item_count, 17u);
    CHILD_CHECK_EQ(std::string(sess->items[15].text), "p");
    CHILD_CHECK_EQ(std::string(sess->items[16].text), "q");
    // The activities were numbered from 100, so index 15 holds 115. Activity 200 sits directly
    // after it at index 16: the refused attempt left no gap.
    CHILD_CHECK(sess->pvobs[0].count == 17 && sess->pvobs[0].acts[15] == 115 &&
                sess->pvobs[0].acts[16] == 200);
    CHILD_CHECK_EQ(proceng_term_sess(&next), 0);
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Three calls were refused between the marks "items" and "repeat", and each prints the message
  // once.
  EXPECT_EQ(count(printed(r.err, "items"), "Unable to allocate storage.\n"), 3u) << r.err;
  EXPECT_THAT(printed(r.err, "repeat"), HasSubstr("Unable to allocate storage.\n"));
}

}  // namespace proceng_test
}  // namespace
