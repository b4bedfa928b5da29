// The promote server's contact when it answers nothing: each wait lasts the contact's fifteen
// seconds, too slow for the version tests' label.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "do_promote_fixture.h"

namespace do_promote_test {

using ::testing::HasSubstr;

// Three cut connections, then one contact the server never answers: the fourth attempt ends
// the contact as the four cuts do, and no container is left.
TEST_F(DoPromote, ThreeCutContactsThenSilenceTimeOut) {
  // The fourth contact is held unanswered until the client has given up.
  std::mutex lock;
  std::condition_variable changed;
  bool given_up = false;
  Script sc;
  sc.promote = [&](testbed::PromoteServer &ps) {
    ps.server().fault(PROMOTE_PROC_CONTACT, testbed::Fault::reset, 3);
    ps.server().on(PROMOTE_PROC_CONTACT, [&](const testbed::Request &) {
      std::unique_lock<std::mutex> g(lock);
      changed.wait_for(g, std::chrono::seconds(60), [&] { return given_up; });
      return testbed::Answer{SYSTEM_ERR, {}};
    });
  };
  auto r = promote_world(sc, [&](World &w) -> int {
    Env &e = *w.e;
    const tbs_status_t st = do_promote(e.v, w.dobj);
    {
      std::lock_guard<std::mutex> g(lock);
      given_up = true;
    }
    changed.notify_all();
    CHILD_CHECK_EQ(st, TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    CHILD_CHECK(!record_of(e, w.dobj).has_data);
    CHILD_CHECK_EQ(w.ps->requests_of(PROMOTE_PROC_CONTACT).size(), size_t(4));
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  const std::string said = r.err + event_log();
  EXPECT_THAT(said, HasSubstr("Timed out trying to start promote_server for view "
                              "hostA:/vws/v.vws\n"));
  EXPECT_THAT(said, HasSubstr("See brokd or promote error logs on host hostA\n"));
}

}  // namespace do_promote_test
