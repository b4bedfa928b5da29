// Configuration-record removal against hostA's database stand-in and the registry stand-in:
// stranded records deleted in rounds of 32 until a round finds none, and a view's records
// removed only when the registry no longer knows the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brokd/rgy.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_xdr.h"
#include "vob/version/ver.h"

namespace {
namespace cr_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Servers;

constexpr db_dbid_t kView = 500, kOther = 501;

class CrWrites : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    install_broker();
    host().set_setting("view.contact_timeout", "60");
  }
  // `n` records of `view`, from handle `first` on, stranded unless `built` names a derived
  // object.
  static void seed_crs(Servers &s, db_dbid_t first, int n, db_dbid_t view, bool built = false) {
    auto g = s.db.lock();
    for (int i = 0; i < n; ++i) {
      vobdb::Vob::CrRecord c;
      c.view = view;
      if (built) c.dos.push_back(900);
      s.vob->cr_records[first + db_dbid_t(i)] = c;
    }
  }
  static size_t crs_of(Servers &s, db_dbid_t view) {
    auto g = s.db.lock();
    size_t n = 0;
    for (const auto &[h, c] : s.vob->cr_records) n += c.view == view ? 1 : 0;
    return n;
  }
};

TEST_F(CrWrites, StrandedRecordsGoInRoundsOfThirtyTwo) {
  const auto r = with_vob([&](Servers &s) {
    seed_crs(s, 1000, 70, kView);
    seed_crs(s, 2000, 3, kOther);
    seed_crs(s, 3000, 2, kView, true);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int32_t count = -1;
    CHILD_CHECK_EQ(cr_delete_stranded_crs(h, kView, 0, &count), 0);
    CHILD_CHECK_EQ(count, 70);
    CHILD_CHECK_EQ(s.calls(218), 4u);  // 32, 32, 6 and the empty round
    CHILD_CHECK_EQ(crs_of(s, kView), 2u);
    CHILD_CHECK_EQ(crs_of(s, kOther), 3u);
    // Any view; no count wanted.
    CHILD_CHECK_EQ(cr_delete_stranded_crs(h, 0, 0, nullptr), 0);
    CHILD_CHECK_EQ(crs_of(s, kOther), 0u);
    CHILD_CHECK_EQ(crs_of(s, kView), 2u);
    // A failing round ends the deletion with its status; the rounds before it stay done.
    seed_crs(s, 4000, 40, kOther);
    s.db.inject_nth(218, 2, 1);
    count = -1;
    CHILD_CHECK(cr_delete_stranded_crs(h, kOther, 0, &count) != 0);
    CHILD_CHECK_EQ(count, 32);
    CHILD_CHECK_EQ(crs_of(s, kOther), 8u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CrWrites, AViewsRecordsGoOnlyWhenTheRegistryHasForgottenIt) {
  enum Registry { kUnknown, kTagAndObject, kTagOnly, kDown };
  struct Case {
    const char *what;
    Registry registry;
    bool answers;  // a view server on hostA serves the view the tag names there
    bool removed;
    const char *message;  // "" for none
  };
  const Case cases[] = {
      {"unregistered", kUnknown, false, true, ""},
      {"registered, the view not answering", kTagAndObject, false, false,
       "View tag for the view with uuid="},
      {"tag without object record", kTagOnly, false, false,
       "Object record for the view with uuid="},
      // The registry is inconsistent: even a view that answers keeps its records, and the
      // result is the failed lookup's, not the contact's success.
      {"tag without object record, the view answering", kTagOnly, true, false,
       "Object record for the view with uuid="},
      {"registry down", kDown, false, false, "Cannot contact the registry database.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      seed_crs(s, 1000, 10, kView);
      seed_crs(s, 2000, 1, kOther);
      const tbs_uuid_t uuid = vobtest::uuid(7);
      char u[64];
      const std::string id = std::string("-view_uuid=") + tbs_uuid_to_str(&uuid, u) + ";";
      const std::string tag_host = c.answers ? "hostA" : "hostB";
      if (c.registry == kTagAndObject || c.registry == kTagOnly)
        s.registry->put(RGY_DB_VIEW_TAG,
                        "-tag=gone;-hostname=" + tag_host + ";-global_path=\\\\" + tag_host +
                            "\\vws\\gone.vws;" + id,
                        "site");
      std::unique_ptr<testbed::Credmap> mapper;
      std::unique_ptr<testbed::ViewServer> view;
      if (c.answers) {
        mapper = mapper_on_a();
        CHILD_CHECK(mapper != nullptr);
        view = std::make_unique<testbed::ViewServer>();
        testbed::ViewFixture(view->model()).view(uuid, "/vws/gone.vws");
        CHILD_CHECK(view->start("127.0.1.1"));
        view->register_with(broker(0), "/vws");
      }
      if (c.registry == kTagAndObject)
        s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostB;-local_path=/vws/gone.vws;" + id);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      if (c.registry == kDown) s.registry->set_status(1001);
      const tbs_status_t st = cr_delete_view_crs(h, &uuid, kView);
      s.registry->set_status(0);
      CHILD_CHECK_EQ(st == 0, c.removed);
      if (c.answers) {
        CHILD_CHECK(view->count(VIEW_PROC_CONTACT) > 0);
        CHILD_CHECK_EQ(st, TBS_ST_NOT_FOUND);
      }
      CHILD_CHECK_EQ(crs_of(s, kView), c.removed ? 0u : 10u);
      CHILD_CHECK_EQ(crs_of(s, kOther), 1u);
      // Ten records in batches of eight: the cursor stays open after the first.
      CHILD_CHECK_EQ(s.calls(350), c.removed ? 2u : 0u);
      if (c.removed) {
        // Nothing left: the database's "no more" with the cursor closed is success.
        CHILD_CHECK_EQ(cr_delete_view_crs(h, &uuid, kView), 0);
        CHILD_CHECK_EQ(s.calls(350), 3u);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.removed) {
      EXPECT_THAT(r.err, Not(HasSubstr("Failed to remove view references")));
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_THAT(r.err, HasSubstr("Failed to remove view references from the VOB.\n"));
    }
  }
}

// "Nothing left" ends the removal only with the database's cursor closed: answered while a
// batch is still pending it is a failure, and the records of later batches stay.
TEST_F(CrWrites, NoMoreWithTheCursorOpenIsAFailure) {
  struct Case {
    const char *what;
    size_t nth;  // the call of 350 answered with 12
    bool ok;
    size_t left;
  };
  const Case cases[] = {
      {"at the first call, no cursor yet", 1, true, 10},
      {"with the cursor left open", 2, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      seed_crs(s, 1000, 10, kView);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      s.db.inject_nth(350, c.nth, 12);
      const tbs_uuid_t uuid = vobtest::uuid(8);
      CHILD_CHECK_EQ(cr_delete_view_crs(h, &uuid, kView) == 0, c.ok);
      CHILD_CHECK_EQ(crs_of(s, kView), c.left);
      CHILD_CHECK_EQ(s.calls(350), c.nth);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace cr_w_test
}  // namespace
