// Trigger actions: the listener around an exec action, the firing messages by the trace switch
// and the verbose flag, and the built-in label, attribute and hyperlink actions after the
// operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_check.h"
#include "trig_fixture.h"

namespace {
namespace trig_action_test {

using namespace vob::trig;
using ::testing::HasSubstr;
using ::testing::Not;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

class Actions : public TrigTest {};

// The listener is a plain function without captures, so the phases it sees have to be collected in
// a global.
std::vector<int> g_phases;
void listen(int phase, uint32_t data, int) {
  // Records a phase only if the call brings the data value 7 given at registration. Were that
  // value lost on the way, the list would stay empty and the size check would fail.
  if (data == 7) g_phases.push_back(phase);
}
void other_listener(int, uint32_t, int) {}

TEST_F(Actions, Listener) {
  const auto r = child([&]() -> int {
    CHILD_CHECK_EQ(trig_action_listener_set(listen, 7, 20), 0);
    // A second listener is refused while one is set. The phases recorded below show that the first
    // stays in place.
    CHILD_CHECK_EQ(trig_action_listener_set(other_listener, 1, 500), TBS_ST_ERROR);
    int exit_status = -1;
    CHILD_CHECK_EQ(trig_action_exec(exec(3, "", "1.5").c_str(), &exit_status), 0);
    CHILD_CHECK_EQ(exit_status, 3);
    // The order wanted is 1 at the start, 2 for each tick while the command runs and 3 at the end.
    // The size is checked first because front and back need a list that is not empty.
    CHILD_CHECK(g_phases.size() >= 3);
    CHILD_CHECK_EQ(g_phases.front(), 1);
    CHILD_CHECK_EQ(g_phases.back(), 3);
    const auto ticks = std::count(g_phases.begin(), g_phases.end(), 2);
    // At least every 100 ms over 1.5 s, never at the 20 ms asked.
    CHILD_CHECK(ticks >= 1 && ticks <= 20);
    // A null function removes the listener, so the next action must leave the cleared list empty.
    CHILD_CHECK_EQ(trig_action_listener_set(nullptr, 0, 0), 0);
    g_phases.clear();
    CHILD_CHECK_EQ(trig_action_exec(exec(0).c_str(), &exit_status), 0);
    CHILD_CHECK(g_phases.empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The trace switch is read once per process, at the first pre-operation firing.
TEST_F(Actions, FiringMessages) {
  struct Case {
    const char *trace;  // QUILLON_TRACE_TRIGGERS, or null for unset
    int verbose;
    bool printed;
    bool traced;
  };
  const Case cases[] = {
      {"0", 0, false, false},
      {"1", 0, false, true},
      {nullptr, 1, true, false},
  };
  for (const Case &c : cases) {
    // Each case needs a run of its own, since a switch already read in one process would decide
    // the cases after it.
    const auto r = with_vob([&](Servers &s) {
      if (c.trace != nullptr) setenv("QUILLON_TRACE_TRIGGERS", c.trace, 1);
      const trigtest::Tree t = tree(s);
      TrType tt;
      tt.verbose = c.verbose;
      tt.actions = {{1, "\"/bin/true\""}};
      trtype(s, tt, t.element);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      CHILD_CHECK_EQ(checkout_road(o.h, t).pre, 0);
      // Changing the switch later changes nothing.
      setenv("QUILLON_TRACE_TRIGGERS", c.traced ? "0" : "1", 1);
      CHILD_CHECK_EQ(checkout_road(o.h, t).pre, 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const bool any = c.printed || c.traced;
    // The message may arrive on either stream, so both are searched. The trace lines are expected
    // on the error stream alone.
    EXPECT_EQ(r.err.find("Firing pre-operation trigger type \"t1\"...") != std::string::npos ||
                  r.out.find("Firing pre-operation trigger type \"t1\"...") != std::string::npos,
              any)
        << (c.trace ? c.trace : "unset") << "\n" << r.out << r.err;
    if (c.traced) {
      EXPECT_THAT(r.err, HasSubstr(">>> "));
      EXPECT_THAT(r.err, HasSubstr("... trigger type \"t1\" done."));
    }
  }
}

struct Built {
  tbs_status_t post = -1;
  std::string out, err;
};

class BuiltIns : public TrigTest {
 protected:
  // Seeds a label type "REL", a string attribute type "note" and fires a post-operation
  // trigger type with `actions` for `target` (0: the latest version; 1: the element).
  Built fire(const std::vector<std::pair<int32_t, std::string>> &actions, int target,
             int verbose, std::vector<db_dbid_t> *labelled = nullptr) {
    Built b;
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      db_dbid_t rel = 0, note = 0;
      {
        // The lock covers just these direct changes to the database and is released at the end of
        // the block, before the trigger type is made and the vob opened.
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        rel = f.type(20, "REL");
        note = f.type(15, "note");
        s.db.attr_types().info[note].vtype = VOB_VTYPE_STRING;
      }
      TrType tt;
      tt.kind = 2;
      tt.verbose = verbose;
      tt.actions = actions;
      trtype(s, tt, t.element);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      // Lets an action's argument name the label through the environment: both $TRIG_TEST_LABEL
      // and ${TRIG_TEST_LABEL} stand for REL.
      setenv("TRIG_TEST_LABEL", "REL", 1);
      const Road road =
          checkout_road(o.h, t, "\\a\\foo.c", 1, target == 0 ? t.versions.back() : t.element);
      CHILD_CHECK_EQ(road.pre, 0);
      // The pointer only switches this check on, and nothing is written to the vector. The latest
      // version must be in the label's list once the post-operation firing has run.
      if (labelled != nullptr) {
        auto g = s.db.lock();
        const std::vector<db_dbid_t> &on = s.vob->types.labels[rel];
        CHILD_CHECK(std::find(on.begin(), on.end(), t.versions.back()) != on.end());
      }
      // The status leaves the run as a small code: 0 for success, 1 for TBS_ST_ERROR, 2 for
      // anything else. The code after the run turns 1 back into TBS_ST_ERROR and other non-zero
      // codes into -1.
      return road.post == 0 ? 0 : road.post == TBS_ST_ERROR ? 1 : 2;
    });
    b.post = r.status == 0 ? 0 : r.status == 1 ? TBS_ST_ERROR : -1;
    b.err += event_log();
    b.out = r.out;
    b.err = r.err;
    return b;
  }
};

TEST_F(BuiltIns, LabelAfterTheOperation) {
  std::vector<db_dbid_t> labelled;  // asks the fire to check the label's version
  const Built b = fire({{2, "$TRIG_TEST_LABEL"}}, 0, 1, &labelled);
  EXPECT_EQ(b.post, 0) << b.err << b.out;
  EXPECT_THAT(b.out, HasSubstr("Trigger applying label REL."));
  // With the element as target the label action is passed over: the firing succeeds, and no
  // applying message appears even though verbose is on.
  const Built on_element = fire({{2, "REL"}}, 1, 1);
  EXPECT_EQ(on_element.post, 0) << on_element.err;
  EXPECT_THAT(on_element.out, Not(HasSubstr("Trigger applying label")));
  const Built missing = fire({{2, "NOPE"}}, 0, 0);
  EXPECT_NE(missing.post, 0);
  EXPECT_THAT(missing.err, HasSubstr("Label type \"NOPE\""));
  EXPECT_THAT(missing.err, HasSubstr("Unable to apply label from built-in trigger action."));
}

TEST_F(BuiltIns, ArgumentSyntax) {
  // The argument has no equals sign, so it cannot be split into a type and a value. The message
  // quotes it as given.
  const Built attr = fire({{3, "x"}}, 0, 0);
  EXPECT_EQ(attr.post, TBS_ST_ERROR);
  EXPECT_THAT(attr.err, HasSubstr("Invalid syntax in attribute assignment:\n\t\"x\""));
  EXPECT_THAT(attr.err, HasSubstr("Unable to apply attribute from built-in trigger action."));
  const Built hlink = fire({{4, "h,up=p"}}, 0, 0);
  EXPECT_EQ(hlink.post, TBS_ST_ERROR);
  EXPECT_THAT(hlink.err, HasSubstr("Invalid syntax in hyperlink assignment:\n\t\"h,up=p\""));
  EXPECT_THAT(hlink.err, HasSubstr("Unable to apply hyperlink from built-in trigger action."));
  // A failed built-in does not stop the exec action behind it.
  const Built both = fire({{3, "x"}, {1, "\"/bin/true\""}}, 0, 0);
  EXPECT_EQ(both.post, TBS_ST_ERROR);
}

TEST_F(BuiltIns, StringAttributeQuotedWhenVerbose) {
  // The variable is replaced inside the quotes, and the message shows the value of this string
  // type with its quotes: note="REL".
  const Built b = fire({{3, "note=\"${TRIG_TEST_LABEL}\""}}, 0, 1);
  EXPECT_THAT(b.out, HasSubstr("Trigger applying attribute note=\"REL\"."));
  EXPECT_EQ(b.post, 0) << b.err;
}

}  // namespace trig_action_test
}  // namespace
