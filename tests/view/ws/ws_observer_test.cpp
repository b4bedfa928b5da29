// The default load observer, its slots called directly as the engine would: the counts and
// their summaries, the progress dot and the line after it, the texts of objects being placed
// and of unvisited objects, and the question about dropped load rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "view/ws/ws_observer.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the default load observer, which adds nothing to its base. Each test initialises an
// observer, calls its notify functions in the order a load would, and compares the captured output
// and the cancel flag. Counts and the pending newline live in the observer between calls, so the
// order of calls within a test matters.
class WsObserver : public wstest::WsRoot {};

// Builds a zeroed record, so status is 0 and the name fields are empty unless a test sets them. As
// the expected texts show, type 1 is a file, 2 a directory and 5 a symbolic link; action 1 places
// an object, 2 also renames the old one, 3 changes only the modify-time and 0 does nothing.
view_ws_wso_upd_info_t upd(uint32_t type, int64_t size, int32_t state, int32_t action) {
  view_ws_wso_upd_info_t u{};
  u.fstat.type = type;
  u.fstat.size = size;
  u.name_state = state;
  u.action = action;
  return u;
}

TEST_F(WsObserver, TheTemplateFillsTheSlots) {
  ws_dflt_observer_t d;
  // Filled with a non-zero pattern so that a field the initialiser leaves untouched cannot pass as
  // null or 0.
  std::memset(&d, 0x5a, sizeof d);
  ws_init_default_observer(&d);
  // The context points back at the enclosing structure. A copy of an initialised observer would
  // therefore still refer to the original.
  EXPECT_EQ(d.observer.context, &d);
  EXPECT_EQ(d.pending_newline, 0);
  EXPECT_EQ(d.session_bytes, 0u);
  EXPECT_EQ(d.observer.load_obj_end, &ws_dflt_notify_load_obj_end);
  EXPECT_EQ(d.observer.vob_end, &ws_dflt_notify_vob_end);
  // Slots 10, 11, 14 and 15 are not the default observer's.
  EXPECT_EQ(d.observer.end_unvisited_wsos, nullptr);
  EXPECT_EQ(d.observer.load_obj_end_ext, nullptr);
  EXPECT_EQ(d.observer.rename_begin, nullptr);
  EXPECT_EQ(d.observer.rename_end, nullptr);
  // The 20 slots follow the context in the table's order.
  EXPECT_EQ(sizeof(ws_load_observer_t), sizeof(void *) * 21);
  // The context takes the first pointer, so slot n, counted from 0, lies n + 1 pointers in:
  // vob_end is slot 19 and unvisited_wso is slot 9.
  EXPECT_EQ(offsetof(ws_load_observer_t, vob_end), sizeof(void *) * 20);
  EXPECT_EQ(offsetof(ws_load_observer_t, unvisited_wso), sizeof(void *) * 10);
}

TEST_F(WsObserver, ScopesAndSessionsCountAndSummarise) {
  const auto r = child([&] {
    ws_dflt_observer_t d;
    ws_init_default_observer(&d);
    ws_load_observer_t *o = &d.observer;
    int cancel = 7;
    CHILD_CHECK_EQ(ws_dflt_notify_begin_session(o, nullptr, &cancel), 0);
    // cancel went in as 7, so the slot must write the flag itself and not rely on the caller to
    // clear it.
    CHILD_CHECK_EQ(cancel, 0);
    ws_dflt_notify_load_scope_begin(o, "\\vob\\a", &cancel);
    const view_ws_wso_upd_info_t f1 = upd(1, 1000, VIEW_WS_NAME_STATE_NO_WSO, 1);
    const view_ws_wso_upd_info_t f2 = upd(1, 536, VIEW_WS_NAME_STATE_NO_WSO, 1);
    // A directory counts as a loaded object, but its 4096 bytes must not be added to the size.
    const view_ws_wso_upd_info_t dir = upd(2, 4096, VIEW_WS_NAME_STATE_NO_WSO, 1);
    ws_dflt_notify_load_obj_adding_wso(o, "vob\\a\\f1", &f1, &cancel);
    ws_dflt_notify_load_obj_end(o, "vob\\a\\f1", &f1, &cancel);
    ws_dflt_notify_load_obj_adding_wso(o, "vob\\a\\f2", &f2, &cancel);
    ws_dflt_notify_load_obj_end(o, "vob\\a\\f2", &f2, &cancel);
    ws_dflt_notify_load_obj_adding_wso(o, "vob\\a\\d", &dir, &cancel);  // no bytes
    ws_dflt_notify_load_obj_end(o, "vob\\a\\d", &dir, &cancel);
    view_ws_wso_upd_info_t denied = upd(1, 5, VIEW_WS_NAME_STATE_NO_WSO, 1);
    // A non-zero status makes the object count as skipped. Its 5 bytes must stay out of the total
    // and it must not raise the loaded count.
    denied.status = 1063;
    ws_dflt_notify_load_obj_end(o, "vob\\a\\secret", &denied, &cancel);
    // 1000 + 536 = 1536, the two files alone. That is exactly 1.5 KB and is reported as 2 KB, so
    // sizes round to the nearest KB with halves going up.
    CHILD_CHECK_EQ(d.scope_bytes, 1536u);
    ws_dflt_notify_load_scope_end(o, "\\vob\\a", 0, &cancel);
    // A second scope of 511 bytes rounds to 0 KB.
    ws_dflt_notify_load_scope_begin(o, "\\vob\\b", &cancel);
    // This also shows that a new scope starts from zero: added to the earlier 1536 bytes the sum
    // would be 2047 and print as 2 KB, not 0.
    const view_ws_wso_upd_info_t small = upd(1, 511, VIEW_WS_NAME_STATE_NO_WSO, 1);
    ws_dflt_notify_load_obj_adding_wso(o, "vob\\b\\s", &small, &cancel);
    ws_dflt_notify_load_obj_end(o, "vob\\b\\s", &small, &cancel);
    ws_dflt_notify_load_scope_end(o, "\\vob\\b", 0, &cancel);
    // The third argument marks the scope as unreadable. It then gets an error line with the text
    // of 1063 in place of a "Done loading" line.
    ws_dflt_notify_load_scope_end(o, "\\vob\\c", 1, &cancel);
    // The session adds up its scopes: 3 + 1 objects loaded, 1 skipped, and 1536 + 511 = 2047
    // bytes, which rounds to 2 KB.
    ws_dflt_notify_end_session(o, "", 0, &cancel);
    // Without unreadable objects or scopes the summary has no warning.
    ws_dflt_notify_begin_session(o, nullptr, &cancel);
    // The zeros in this second summary show that beginning a session clears the counts of the
    // previous one.
    ws_dflt_notify_end_session(o, "", 0, &cancel);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Loading \"vob\\a\\f1\" (1000 bytes).\n"));
  EXPECT_THAT(r.out, HasSubstr("Making dir \"vob\\a\\d\".\n"));
  EXPECT_THAT(r.out, HasSubstr("Done loading \"\\vob\\a\" (Loaded 3 objects, copied 2 KB, "
                               "skipped 1 unreadable objects).\n"));
  EXPECT_THAT(r.out, HasSubstr("Done loading \"\\vob\\b\" (Loaded 1 objects, copied 0 KB, "
                               "skipped 0 unreadable objects).\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to load \"\\vob\\c\": " +
                               std::string(tbs_strerror(1063)) + ".\n"));
  EXPECT_THAT(r.out, HasSubstr("Summary:\n  Loaded Objects: 4 (1 skipped)\n  Total size: 2 KB\n"));
  EXPECT_THAT(r.out, HasSubstr("Summary:\n  Loaded Objects: 0 (0 skipped)\n  Total size: 0 KB\n"));
  const std::string total = "Total 1 unreadable scopes and 1 unreadable elements were not loaded";
  ASSERT_THAT(r.err, HasSubstr(total));
  // Equal first and last positions mean the warning was printed once, by the first session only.
  // The assertion before it is needed because a missing text would make both searches return the
  // same not-found value.
  EXPECT_EQ(r.err.find(total), r.err.rfind(total));
}

TEST_F(WsObserver, UpToDateObjectsPrintADot) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "plain");
    // The variables are set before child() runs, so the observer sees them from its first call.
    // The same calls then run in both modes.
    set_env("TRACE_SUBSYS", traced ? "view/ws" : nullptr);
    set_env("TRACE_VERBOSITY", traced ? "1" : nullptr);
    const auto r = child([&] {
      ws_dflt_observer_t d;
      ws_init_default_observer(&d);
      ws_load_observer_t *o = &d.observer;
      int cancel = 0;
      const view_ws_wso_upd_info_t same = upd(1, 3, VIEW_WS_NAME_STATE_SAME_VERSION, 0);
      const view_ws_wso_upd_info_t co = upd(1, 3, VIEW_WS_NAME_STATE_CHECKEDOUT, 0);
      ws_dflt_notify_load_obj_end(o, "a", &same, &cancel);
      ws_dflt_notify_load_obj_end(o, "b", &co, &cancel);
      // Without tracing the two objects print ".." and leave the line open, which this flag
      // remembers. With tracing each object gets a full line, so nothing is pending.
      CHILD_CHECK_EQ(d.pending_newline, traced ? 0 : 1);
      // A slot that prints a full line must first end the row of dots and clear the flag, which
      // gives "..\nProcessing dir".
      ws_dflt_notify_load_dir_ents_begin(o, "d", &cancel);
      CHILD_CHECK_EQ(d.pending_newline, 0);
      ws_dflt_notify_load_dir_ents_end(o, "d", &cancel);
      ws_dflt_notify_begin_unvisited_wsos(o, &cancel);
      ws_dflt_notify_vob_end(o, &cancel);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(r.out, HasSubstr("Up to date \"a\".\nCheckedout \"b\".\nProcessing dir"));
      EXPECT_THAT(r.out, HasSubstr("Beginning unload phase.\n"));
    } else {
      // The exact comparison also shows that the start of the unload phase is announced only when
      // tracing is on.
      EXPECT_EQ(r.out, "..\nProcessing dir \"d\".\nEnd dir \"d\".\nEnd VOB.\n");
    }
  }
}

TEST_F(WsObserver, ObjectsBeingPlacedAreNamed) {
  const auto r = child([&] {
    ws_dflt_observer_t d;
    ws_init_default_observer(&d);
    ws_load_observer_t *o = &d.observer;
    int cancel = 0;
    view_ws_wso_upd_info_t link = upd(5, 0, VIEW_WS_NAME_STATE_NO_WSO, 1);
    // For a link the target is taken from the record's pathname field.
    std::strcpy(link.pathname, "..\\target");
    ws_dflt_notify_load_obj_adding_wso(o, "l", &link, &cancel);
    view_ws_wso_upd_info_t renamed = upd(1, 12, VIEW_WS_NAME_STATE_MODIFIED, 2);
    // With action 2 the name field holds the new name of the hijacked file, and a second line
    // reports it after the "Loading" line.
    std::strcpy(renamed.name, "f.keep");
    ws_dflt_notify_load_obj_adding_wso(o, "f", &renamed, &cancel);
    const view_ws_wso_upd_info_t mtime = upd(1, 4, VIEW_WS_NAME_STATE_SAME_VERSION, 3);
    ws_dflt_notify_load_obj_adding_wso(o, "m", &mtime, &cancel);
    // Action 3 names a file but says nothing for a directory, hence "quiet" is absent from the
    // expected output.
    const view_ws_wso_upd_info_t same_dir = upd(2, 0, VIEW_WS_NAME_STATE_SAME_VERSION, 3);
    ws_dflt_notify_load_obj_adding_wso(o, "quiet", &same_dir, &cancel);
    // Ends with no action of their own.
    const view_ws_wso_upd_info_t disallowed = upd(1, 0, VIEW_WS_NAME_STATE_DISALLOWED_OBJ, 0);
    ws_dflt_notify_load_obj_end(o, "x", &disallowed, &cancel);
    view_ws_wso_upd_info_t unknown_base = upd(1, 0, VIEW_WS_NAME_STATE_MODIFIED, 0);
    ws_dflt_notify_load_obj_end(o, "h", &unknown_base, &cancel);
    // A private directory with no action adds no line to the output either.
    const view_ws_wso_upd_info_t hijacked_dir = upd(2, 0, VIEW_WS_NAME_STATE_PRIVATE, 0);
    ws_dflt_notify_load_obj_end(o, "hd", &hijacked_dir, &cancel);
    const view_ws_wso_upd_info_t old = upd(1, 0, VIEW_WS_NAME_STATE_OLD_VERSION, 0);
    ws_dflt_notify_load_obj_end(o, "k", &old, &cancel);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as a whole, so the silent calls for "quiet" and "hd" are checked by their absence.
  EXPECT_EQ(r.out,
            "Making symbolic link \"l\" -> \"..\\target\".\n"
            "Loading \"f\" (12 bytes).\n"
            "(renaming original hijacked object to \"f.keep\").\n"
            "Changing modify-time of \"m\".\n"
            "Skipping object with disallowed type \"x\".\n"
            "Keeping hijacked object \"h\" - base no longer known.\n"
            "Keeping \"k\".\n");
}

TEST_F(WsObserver, UnvisitedObjectsByDisposition) {
  const auto r = child([&] {
    ws_dflt_observer_t d;
    ws_init_default_observer(&d);
    ws_load_observer_t *o = &d.observer;
    int cancel = 0;
    char dir[] = "vob\\d", leaf[] = "f", saved[] = "C:\\ws\\vob\\d\\f.unloaded",
         root_saved[] = "C:\\ws\\";
    // One record is changed step by step, so each call inherits the fields set before it.
    ws_unvisited_wso_t u{};
    u.dir_pname = dir;
    u.leaf = leaf;
    u.disposition = WS_UNVISITED_UNLOAD;
    u.remove_action = WS_REMOVE_REMOVE;
    ws_dflt_notify_unvisited_wso(o, &u, &cancel);
    u.remove_action = WS_REMOVE_NONE;
    ws_dflt_notify_unvisited_wso(o, &u, &cancel);
    // remove_action is still WS_REMOVE_NONE, so a saved pathname takes precedence over the "(but
    // not removed)" text. Only its last component is shown.
    u.saved_pname = saved;
    ws_dflt_notify_unvisited_wso(o, &u, &cancel);
    u.checked_out = 1;
    ws_dflt_notify_unvisited_wso(o, &u, &cancel);
    u.checked_out = 0;
    u.fstat.type = 2;
    // This pathname ends in a backslash and has no last component, so "." is printed in its place.
    u.saved_pname = root_saved;
    ws_dflt_notify_unvisited_wso(o, &u, &cancel);
    // 0 and 9 lie outside the known dispositions and share the fallback text. The saved pathname
    // and directory type left in the record do not affect these messages.
    for (const int disposition : {WS_UNVISITED_KEEP, WS_UNVISITED_IGNORE, 0, 9}) {
      u.disposition = disposition;
      ws_dflt_notify_unvisited_wso(o, &u, &cancel);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Unloaded \"vob\\d\\f\".\n"
            "Unloaded \"vob\\d\\f\" (but not removed).\n"
            "Unloaded \"vob\\d\\f\" (hijacked object saved in \"f.unloaded\").\n"
            "Unloaded \"vob\\d\\f\" (checkedout object saved in \"f.unloaded\").\n"
            "Unloaded \"vob\\d\\f\" (directory saved in \".\").\n"
            "Keeping \"vob\\d\\f\".\n"
            "Ignoring \"vob\\d\\f\".\n"
            "Unrecognized unvisited object state for \"vob\\d\\f\".\n"
            "Unrecognized unvisited object state for \"vob\\d\\f\".\n");
}

TEST_F(WsObserver, DroppedLoadRulesAreConfirmed) {
  struct Case {
    const char *input;
    int cancel;
  };
  // Of the three answers only "yes" lets the load go on; a bare newline cancels just as "no" does.
  const Case cases[] = {{"yes\n", 0}, {"no\n", 1}, {"\n", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = child(
        [&] {
          ws_dflt_observer_t d;
          ws_init_default_observer(&d);
          char a[] = "\\vob\\a", b[] = "\\vob\\b";
          char *list[] = {a, b};
          int cancel = -1;
          CHILD_CHECK_EQ(ws_dflt_notify_removed_scopes(&d.observer, list, 2, &cancel), 0);
          CHILD_CHECK_EQ(cancel, c.cancel);
          // Set back to -1 so that the second call has to write the flag. With a count of 0 there
          // is nothing to confirm and the result is 0, even in the rows whose answer was a
          // refusal.
          cancel = -1;
          CHILD_CHECK_EQ(ws_dflt_notify_removed_scopes(&d.observer, list, 0, &cancel), 0);
          CHILD_CHECK_EQ(cancel, 0);
          return 0;
        },
        c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("2 objects were eliminated from the new config spec's load "
                                 "rules:\n    \"\\vob\\a\"\n    \"\\vob\\b\"\n"));
    // The two streams are joined because the test does not fix which of them carries the question.
    EXPECT_THAT(r.out + r.err, HasSubstr("Continue, and unload these objects?"));
  }
}

}  // namespace
