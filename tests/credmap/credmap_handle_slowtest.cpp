// A mapping server that is slow to start: the handle's four contact attempts of 15 seconds.
#include "credmap/credmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credmap_fixture.h"

namespace {

using ::testing::HasSubstr;

class CredMapSlow : public credmaptest::HostA {};

TEST_F(CredMapSlow, ThreeSilentContactsThenAnAnswer) {
  auto r = child([](testbed::Credmap &s) { s.set_silent(3); },
                 [](testbed::Credmap &s) {
                   credmap_handle_t *h = nullptr;
                   CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
                   CHILD_CHECK_NE(h, nullptr);
                   credutl_passwd_sid_t pw{};
                   CHILD_CHECK_EQ(credmap_svr_getpwuid(h, 1000, &pw), 0);
                   credmap_free_handle(h);
                   // The answered contact and the getpwuid call make two; the three contacts left
                   // silent are not in this count.
                   CHILD_CHECK_EQ(s.server().request_count(), 2);
                   return 0;
                 });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Timed out")));
}

TEST_F(CredMapSlow, FourSilentContactsGiveUp) {
  auto r = child([](testbed::Credmap &s) { s.set_silent(4); },
                 [](testbed::Credmap &) {
                   // Starts non-null, so the check below proves that a failed call clears the
                   // caller's pointer.
                   credmap_handle_t *h = reinterpret_cast<credmap_handle_t *>(1);
                   int status = credmap_get_handle("hostA", &h);
                   CHILD_CHECK(status == CREDMAP_STATUS_NO_SERVER && h == nullptr);
                   return 0;
                 });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Timed out trying to start credmap_server:hostA\n"));
  EXPECT_THAT(r.err, HasSubstr("See brokd or credmap error logs on host hostA\n"));
}

}  // namespace
