// View-side reads through the real clients against hostA's database stand-in and a view
// server on hostA: name-template directives, dropping a view's caches, the set-activity
// bracket, the process VOBs of a view and its stream or activity.
#include "vob/session/utl_v.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "child_check.h"
#include "ks/date.h"
#include "ks/strfmt.h"
#include "ks/sysutl.h"
#include "tbs/tbs_ident.h"
#include "utl_fixture.h"
#include "view/clnt/view_xdr_ctl.h"
#include "vob/session/map.h"

namespace {
namespace utl_v_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// The work items seeded in the later work-object cases have this same type, written there as a
// plain 28.
constexpr vob_mtype_t kActivity = 28;

class UtlView : public vobtest::UtlTest {};

// The directives of name templates as strfmt_gsprintf hands them to the callback.
TEST_F(UtlView, TemplateDirectives) {
  struct Case {
    // Conversion letters passed to strfmt_gsprintf along with the template. The last row adds x to
    // the list, and the directive is still refused, with a message of its own.
    const char *conversions;
    const char *text;
    // An empty string is a real expectation here, success with nothing written, while nullptr
    // means status 1. "%[other]r" is such a success: an unknown replica argument adds nothing, so
    // "x%[other]r" gives just "x".
    const char *expected;  // nullptr: refused
    const char *message;
  } cases[] = {
      {"dinru", "%n", "a1", nullptr},
      {"dinru", "%r", "", nullptr},
      {"dinru", "%[replica]r", "original", nullptr},
      {"dinru", "x%[other]r", "x", nullptr},
      {"dinru", "%u", "", nullptr},   // the login, filled in below
      {"dinru", "%Gu", "", nullptr},  // the group
      {"dinru", "%4n", nullptr, "Invalid width specifier (\"4\") for \"%n\".\n"},
      {"dinru", "%.2d", nullptr, "Invalid width specifier (\"2\") for \"%d\".\n"},
      {"dinru", "%Qn", nullptr, "Invalid modifier (\"Q\") for \"%n\".\n"},
      {"dinru", "%Gr", nullptr, "Invalid modifier (\"G\") for \"%r\".\n"},
      {"dinru", "%Xd", nullptr, "Invalid modifier (\"X\") for \"%d\".\n"},
      {"dinrux", "%x", nullptr, "Unrecognized specifier \"%x\".\n"},
  };
  // Each row runs in a child with fresh servers, so neither seeded objects nor error output carry
  // over from one template to the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t a1 = seed(s, kActivity, "a1");
      {
        // The lock covers only the direct edit of the database's tables. The block ends it before
        // the template is expanded and the callback reads the same database.
        auto g = s.db.lock();
        vobdb::Object rep;
        rep.mtype = vobdb::kMtypeReplica;
        rep.name = "original";
        const tbs_uuid_t u = vobtest::uuid(1);
        tbs_uuid_to_oid(&u, &rep.oid);
        db_dbid_t id = 0;
        CHILD_CHECK_EQ(s.vob->create(rep, &id, true), 0);
      }
      utl_obj_name_ctx_t ctx{h, a1};
      // The buffer starts with text so that an empty result has to be written: for "%r" the check
      // on "" would fail if out were left alone.
      char out[256] = "junk";
      const int st = strfmt_gsprintf(out, sizeof out, c.conversions, c.text, &ctx,
                                     utl_get_obj_name_callback);
      std::string expected = c.expected != nullptr ? c.expected : "";
      // These two results depend on the account that runs the test, so the table cannot hold them.
      // They are asked for at run time and replace the empty placeholder of their rows.
      if (std::string(c.text) == "%u") expected = sysutl_myloginname();
      if (std::string(c.text) == "%Gu") expected = sysutl_mygroupname();
      CHILD_CHECK_EQ(st, c.expected != nullptr ? 0 : 1);
      if (c.expected != nullptr) CHILD_CHECK_EQ(std::string(out), expected);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The messages go to the child's standard error and are compared in the parent. A row without
    // a message must leave that output empty, so a stray warning fails the case even when the text
    // is right.
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Dates come from the host clock (moved a thousand days ahead here) in the layout the
// modifier or argument names.
TEST_F(UtlView, DatesOfTemplates) {
  // 1000 days are 86,400,000 seconds, which still fits a 32-bit int. The offset is large enough
  // that a date taken from the unmoved clock cannot match any of the forms with a date in them.
  constexpr int kAhead = 1000 * 86400;
  const auto r = with_vob([&](Servers &s) {
    clock_offset(kAhead);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t a1 = seed(s, kActivity, "a1");
    utl_obj_name_ctx_t ctx{h, a1};
    struct Form {
      const char *text;
      // The sign selects the formatter below, so the table relies on the DATE_NUMERIC_ layouts not
      // being negative.
      int layout;  // -1: the date-time token, -2: the token up to its first "."
    } forms[] = {
        {"%n.chkpt.%Nd", DATE_NUMERIC_YYMMDD_HHMMSS},
        {"%[yyyymmdd]d", DATE_NUMERIC_YYYYMMDD},
        {"%[yymmdd.hhmm]d", DATE_NUMERIC_YYMMDD_HHMM},
        {"%Td", DATE_NUMERIC_DECIMAL},
        {"%XTd", DATE_NUMERIC_HEX},
        {"%d", -1},
        {"%Sd", -2},
    };
    for (const Form &f : forms) {
      // The second may change while the template is expanded, so the clock is read before and
      // after, and a result for any second in that span is accepted. If before is 100 and after is
      // 101, both are tried. The offset is added by hand because this reading is the unmoved
      // clock.
      const int64_t before = int64_t(::time(nullptr)) + kAhead;
      char out[256] = "";
      CHILD_CHECK_EQ(strfmt_gsprintf(out, sizeof out, "nd", f.text, &ctx,
                                     utl_get_obj_name_callback),
                     0);
      const int64_t after = int64_t(::time(nullptr)) + kAhead;
      bool matched = false;
      for (int64_t t = before; t <= after && !matched; ++t) {
        std::string want = f.layout >= 0 ? date_fmt_token_numeric(f.layout, t)
                                         : date_fmt_token_date_time(t);
        // Only the part ahead of the first "." is kept. A token without one would stay whole,
        // since find then returns npos.
        if (f.layout == -2) want = want.substr(0, want.find('.'));
        // Only the first form starts with "%n", and it alone needs the object's name and the fixed
        // text put in front of the date.
        if (std::string(f.text).rfind("%n", 0) == 0) want = "a1.chkpt." + want;
        matched = want == out;
      }
      CHILD_CHECK(matched);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// "%i" is the next number of the object's sequence, zero-padded to the width.
TEST_F(UtlView, SequenceNumbersOfTemplates) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t review = seed(s, 27, "review");
    {
      auto g = s.db.lock();
      vobdb::TypeRows::Actype a;
      // The stored value is the last number given out, so the first expansion yields 42, not 41.
      a.sequence = 41;
      s.vob->types.actypes[review] = a;
    }
    utl_obj_name_ctx_t ctx{h, review};
    char out[64];
    // The width of 4 pads 42 to "0042". The new number is stored as well, as the next expansion
    // shows by going on from it.
    CHILD_CHECK_EQ(strfmt_gsprintf(out, sizeof out, "dinru", "%n_%4i", &ctx,
                                   utl_get_obj_name_callback),
                   0);
    CHILD_CHECK_EQ(std::string(out), "review_0042");
    // Each directive takes a number of its own, even within one template: 43 for the first and 44
    // for the second. A width of 1 is a minimum and does not cut 44 short.
    CHILD_CHECK_EQ(strfmt_gsprintf(out, sizeof out, "dinru", "%i.%1i", &ctx,
                                   utl_get_obj_name_callback),
                   0);
    CHILD_CHECK_EQ(std::string(out), "43.44");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Refusals of the callback itself: no output, a text past the output, a failed read.
TEST_F(UtlView, CallbackRefusals) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t a1 = seed(s, kActivity, "a_long_name");
    utl_obj_name_ctx_t ctx{h, a1};
    // The name "a_long_name" has 11 characters and needs 12 bytes with its terminator, so it
    // cannot fit these 8.
    char out[8] = "junk";
    // The callback is called directly here, because strfmt_gsprintf would supply an output buffer.
    // A null output is refused with 1 even though the size given is not zero.
    CHILD_CHECK_EQ(utl_get_obj_name_callback(&ctx, nullptr, 8, STRFMT_NO_VALUE, STRFMT_NO_VALUE,
                                             "", "", "", "n"),
                   1);
    CHILD_CHECK_EQ(utl_get_obj_name_callback(&ctx, out, sizeof out, STRFMT_NO_VALUE,
                                             STRFMT_NO_VALUE, "", "", "", "n"),
                   1);
    // The refused text is not left cut off in the buffer: the "junk" is gone and the string is
    // empty.
    CHILD_CHECK_EQ(out[0], '\0');
    // No object with this id was seeded, so reading its name fails. The output must be emptied in
    // this case too.
    utl_obj_name_ctx_t gone{h, 4242};
    char big[64] = "junk";
    CHILD_CHECK_EQ(utl_get_obj_name_callback(&gone, big, sizeof big, STRFMT_NO_VALUE,
                                             STRFMT_NO_VALUE, "", "", "", "n"),
                   1);
    CHILD_CHECK_EQ(big[0], '\0');
    // An object that keeps no sequence number (an activity, not its type).
    CHILD_CHECK_EQ(utl_get_obj_name_callback(&ctx, big, sizeof big, 4, STRFMT_NO_VALUE, "", "",
                                             "", "i"),
                   1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // A text that is too long is the caller's problem and is reported on standard error with the
  // directive and the value. The failed reads are looked for in the event log instead.
  EXPECT_THAT(r.err, HasSubstr("Resulting string too large for \"%n:a_long_name\".\n"));
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
  EXPECT_THAT(event_log(), HasSubstr("type_incr_seq"));
}

// Dropping a view's caches: the snapshot warning unless the caller skips the update, the
// view call's failure as a warning with its status.
TEST_F(UtlView, DroppingAViewsCaches) {
  // The rows vary one thing at a time. Skipping matters only for the snapshot view, and an empty
  // tag succeeds where a tag that no view has fails.
  struct Case {
    bool snapshot;
    int skip;
    const char *tag;
    bool ok;
    bool warns;
  } cases[] = {
      {false, 0, "v", true, false},
      {true, 0, "v", true, true},
      {true, 1, "v", true, false},
      {false, 0, "", true, false},
      {false, 0, "nosuch", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tag) + (c.snapshot ? " snapshot" : "") + (c.skip ? " skip" : ""));
    const auto r = with_vob([&](Servers &s) {
      auto view = view_server(s, c.snapshot);
      CHILD_CHECK(view != nullptr);
      const tbs_status_t st = utl_inval_all(c.tag, 0, c.skip);
      // The snapshot warning does not change the status: the second row warns and still has to
      // return 0.
      CHILD_CHECK_EQ(st == 0, c.ok);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const char kWarning[] = "Snapshot view was not updated.  Feature not yet implemented.\n";
    if (c.warns) {
      EXPECT_THAT(r.err, HasSubstr(kWarning));
    } else {
      // Only the warning's absence is checked, not empty output, because the "nosuch" row writes
      // its own failure message.
      EXPECT_THAT(r.err, Not(HasSubstr(kWarning)));
    }
    if (!c.ok) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"view_inval_view\" failed: "));
    }
  }
}

// The set-activity bracket hands the VOBs' replicas to the view and its token back; a
// refused call names the view server's host.  The process VOBs are the replicas the view
// recorded, registered.
TEST_F(UtlView, SetActivityBracketAndProcessVobs) {
  const auto r = with_vob([&](Servers &s) {
    auto view = view_server(s);
    CHILD_CHECK(view != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_by_tag("v", 1, &vh), 0);
    // The count starts at -1 so that the 0 must come from the call. A view with no process VOBs is
    // a success with a null array, not an error.
    int32_t count = -1;
    vobh_t *vobs = nullptr;
    CHILD_CHECK_EQ(utl_get_pvobs_from_view(vh, &count, &vobs), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(vobs == nullptr);
    int token = 0;
    CHILD_CHECK_EQ(utl_setwork_in_view(vh, 1, &h, &token), 0);
    // Zero is what a refused call leaves in the token, as the end of this case shows, so a good
    // token has to differ from it.
    CHILD_CHECK_NE(token, 0);
    testbed::View *model = view->model().find(vobtest::view_v_uuid());
    CHILD_CHECK(model != nullptr);
    CHILD_CHECK_EQ(model->ctl.setwork_vobs.size(), 1u);
    tbs_uuid_t replica{};
    CHILD_CHECK_EQ(map_get_replica_uuid(h, &replica), 0);
    // The view keeps the replica's uuid and not the handle, so the comparison goes through
    // map_get_replica_uuid.
    CHILD_CHECK(tbs_uuid_eq(&model->ctl.setwork_vobs[0], &replica) != 0);
    CHILD_CHECK_EQ(utl_get_pvobs_from_view(vh, &count, &vobs), 0);
    CHILD_CHECK_EQ(count, 1);
    // The uuid leads back to the very handle registered above, not to a second one for the same
    // VOB. The caller frees the array alone; h stays in use afterwards.
    CHILD_CHECK(vobs[0] == h);
    stg_free(vobs);
    CHILD_CHECK_EQ(utl_setwork_cleanup_in_view(vh, token), 0);
    CHILD_CHECK_EQ(model->ctl.cleanups.size(), 1u);
    CHILD_CHECK_EQ(model->ctl.cleanups[0], token);
    // This marker splits the child's error output. What comes before it must be empty, and the
    // expected messages are searched for only after it.
    fprintf(stderr, "--refused--\n");
    // A replica no registry names.
    model->ctl.setwork_vobs.push_back(vobtest::uuid(9));
    // One replica that cannot be resolved fails the whole call. At this point vobs still holds the
    // pointer freed above and count is 1, so the checks that follow prove that both are reset on
    // failure.
    CHILD_CHECK_NE(utl_get_pvobs_from_view(vh, &count, &vobs), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(vobs == nullptr);
    // From here on the view server answers the set-activity call with a failure. The token still
    // holds its earlier nonzero value, so finding 0 afterwards shows that the call cleared it.
    view->set_status(VIEW_PROC_SETWORK_SET_VOBS, 13, 1);
    CHILD_CHECK_NE(utl_setwork_in_view(vh, 1, &h, &token), 0);
    CHILD_CHECK_EQ(token, 0);
    view_free_handle(vh);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t cut = r.err.find("--refused--");
  // Without this check a missing marker would make cut npos, and the substr for the later part
  // would throw.
  ASSERT_NE(cut, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(0, cut), "");
  const std::string later = r.err.substr(cut);
  EXPECT_THAT(later, HasSubstr("Unable to access VOB, replica uuid \"" +
                               vobtest::text(vobtest::uuid(9)) + "\": "));
  EXPECT_THAT(later, HasSubstr("Set activity operation failed in view.  More information might "
                               "be available in view_log on host: hostA.\n"));
}

// A view's stream and activity: a VOB of feature level 7 that does not know the view holds
// no association; below 7 the stream-view and every-user objects are needed.
TEST_F(UtlView, StreamAndActivityOfAView) {
  struct Case {
    vob_feature_level_t level;
    bool stream;
    tbs_status_t status;
    const char *message;
  } cases[] = {
      {7, true, 0, nullptr},
      {1, true, TBS_ST_ERROR, "Could not determine stream for view.\n"},
      {1, false, TBS_ST_ERROR, "Could not determine work objects for user\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + (c.stream ? " stream" : " activity"));
    const auto r = with_vob([&](Servers &s) {
      at_level(s, c.level);
      auto view = view_server(s);
      CHILD_CHECK(view != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      view_clnt_handle_t *vh = nullptr;
      CHILD_CHECK_EQ(view_get_handle_by_tag("v", 1, &vh), 0);
      // No process VOB yet: nothing to find.
      vobh_t where = h;
      // Both outputs start with values that no empty answer has, so the call must overwrite them
      // with null and 0.
      tbs_dbid_t found = 99;
      CHILD_CHECK_EQ(c.stream ? utl_view_get_stream(vh, STG_AREA_HEAP, &where, &found)
                              : utl_view_get_activity(vh, STG_AREA_HEAP, &where, &found),
                     0);
      CHILD_CHECK(where == nullptr && found == 0);
      int token = 0;
      // This makes h a process VOB of the view, so the second query has a VOB to look into and the
      // feature level starts to matter.
      CHILD_CHECK_EQ(utl_setwork_in_view(vh, 1, &h, &token), 0);
      where = h;
      found = 99;
      // The outputs are null and 0 in all three rows, so only the status tells "no association" at
      // level 7 from a failed lookup at level 1. A caller that looks at the outputs alone would
      // confuse the two.
      CHILD_CHECK_EQ(c.stream ? utl_view_get_stream(vh, STG_AREA_HEAP, &where, &found)
                              : utl_view_get_activity(vh, STG_AREA_HEAP, &where, &found),
                     c.status);
      CHILD_CHECK(where == nullptr && found == 0);
      view_free_handle(vh);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The stream-view work objects of a view: process VOBs without the stream-view user are
// dropped (none left: an empty answer); with it the work items of that user in this view are
// read, and another user's or view's are not.
TEST_F(UtlView, StreamViewWorkObjectsSkipVobsWithoutTheirUser) {
  for (const bool svmap : {false, true}) {
    SCOPED_TRACE(svmap ? "SVMap" : "no SVMap");
    const auto r = with_vob([&](Servers &s) {
      auto view = view_server(s);
      CHILD_CHECK(view != nullptr);
      const db_dbid_t user = seed(s, 32, "SVMap"), other = seed(s, 32, "ann");
      const db_dbid_t work = seed(s, 28, "act"), elsewhere = seed(s, 28, "act2");
      // The user object named "SVMap" is seeded in both runs, and this entry is the only
      // difference in the data. The name alone is therefore not enough for the VOB to be kept.
      if (svmap) set_wk(s, 60, user);
      {
        auto g = s.db.lock();
        auto &q = s.vob->queries;
        q.views[501] = {vobtest::view_v_uuid(), "hostA", "/views/v.vws"};
        q.views[502] = {vobtest::uuid(41), "hostB", "/views/w.vws"};
        // Each row holds the work item, the user and the view. Only 601 has both the right user
        // and view 501: 602 belongs to the other user, and 603 to the same user in view 502.
        q.work[601] = {work, user, 501};
        q.work[602] = {elsewhere, other, 501};
        q.work[603] = {elsewhere, user, 502};
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      view_clnt_handle_t *vh = nullptr;
      CHILD_CHECK_EQ(view_get_handle_by_tag("v", 1, &vh), 0);
      int token = 0;
      CHILD_CHECK_EQ(utl_setwork_in_view(vh, 1, &h, &token), 0);
      int32_t n = -1;
      vobh_t *vobhs = nullptr;
      tbs_dbid_t *dbids = nullptr;
      CHILD_CHECK_EQ(utl_get_sv_work_objs_from_view(vh, STG_AREA_HEAP, &n, &vobhs, &dbids), 0);
      if (svmap) {
        CHILD_CHECK(n == 1 && vobhs != nullptr && dbids != nullptr);
        // The two arrays run in parallel, the VOB at an index going with the object id at the same
        // index, and each has to be freed separately.
        CHILD_CHECK(dbids[0] == work && vobhs[0] != nullptr);
        stg_free(vobhs);
        stg_free(dbids);
      } else {
        // With no VOB left the call still returns 0 and allocates nothing that the caller would
        // have to free.
        CHILD_CHECK(n == 0 && vobhs == nullptr && dbids == nullptr);
      }
      view_free_handle(vh);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // Dropping a VOB without its user is silent, so the output stays empty in both runs.
    EXPECT_EQ(r.err, "");
  }
}

// The current user's work objects in the process VOBs of a view: the caller's user by its
// identity in its domain, and only its work entries in that view.
TEST_F(UtlView, MyWorkObjectsAreTheCallersInTheView) {
  const auto r = with_vob([&](Servers &s) {
    auto view = view_server(s);
    CHILD_CHECK(view != nullptr);
    const char *id = nullptr, *domain_id = nullptr;
    // The identities are those of the account running the test. They are read first so that the
    // rows below can be seeded to match it.
    CHILD_CHECK_EQ(tbs_get_my_user_identity(&id), 0);
    CHILD_CHECK_EQ(tbs_get_my_domain_id(&domain_id), 0);
    const db_dbid_t domain = seed(s, 34, "Mine");
    const db_dbid_t me = seed(s, 32, "me"), other = seed(s, 32, "ann");
    const db_dbid_t mine = seed(s, 28, "act"), theirs = seed(s, 28, "act2");
    const tbs_uuid_t key = vobtest::view_v_uuid();
    {
      auto g = s.db.lock();
      // The domain is tied to the caller by this id and the user by the id in the next row. The
      // names "Mine" and "me" are arbitrary labels.
      s.vob->domain_ids[domain] = domain_id;
      s.vob->users.users[me] = {"", "", {{domain, "me", id}}};
      auto &q = s.vob->queries;
      q.views[501] = {key, "hostA", "/views/v.vws"};
      q.views[502] = {vobtest::uuid(41), "hostB", "/views/w.vws"};
      // Only 601 joins the caller with view 501. Row 602 would appear if the user were ignored,
      // and 603 if the view were.
      q.work[601] = {mine, me, 501};
      q.work[602] = {theirs, other, 501};
      q.work[603] = {theirs, me, 502};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_by_tag("v", 1, &vh), 0);
    int token = 0;
    CHILD_CHECK_EQ(utl_setwork_in_view(vh, 1, &h, &token), 0);
    // The handle can go before the query, which takes the view's tag and uuid instead. The process
    // VOBs set through it are kept by the view server.
    view_free_handle(vh);
    int32_t n = -1;
    vobh_t *vobhs = nullptr;
    tbs_dbid_t *dbids = nullptr;
    CHILD_CHECK_EQ(utl_get_my_work_objs("v", &key, STG_AREA_HEAP, &n, &vobhs, &dbids), 0);
    CHILD_CHECK(n == 1 && vobhs != nullptr && dbids != nullptr && dbids[0] == mine);
    stg_free(vobhs);
    stg_free(dbids);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace utl_v_test
}  // namespace
