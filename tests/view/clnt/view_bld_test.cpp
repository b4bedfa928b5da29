// Build sessions, derived objects and the effective ACL through the real client over RPC
// against the stand-in view server of hostA, and the drive mappings of dynamic views against
// the host layer's network connections and DOS device names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_obns.h"
#include "host/host_wnet.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "view/clnt/view_bld.h"
#include "view_fixture.h"
#include "view_seed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;
using viewtest::view_uuid;

class ViewBld : public viewtest::ViewTest {};

TEST_F(ViewBld, SessionsNoticesAndTheEffectiveAcl) {
  const auto r = with_views(
      [](Servers &s) {
        viewtest::seeded::seed(s);
        testbed::View &v = *s.a.model().find(view_uuid(1));
        // View uuid 51 is on the list and 50 is not, which gives the answers 0 and 1 of
        // view_dos_found below.
        v.build.existing = {view_uuid(51)};
        // Owned by the model from here on and freed at the end of the second function. Its single
        // entry is what the merged ACL is counted against.
        tbs_sid_acl_create(&v.build.acl);
        tbs_sid_acl_id_t id{};
        id.kind = TBS_ACL_ID_KIND_EVERYONE;
        tbs_sid_acl_set_entry(v.build.acl, &id, 3);
        v.build.acl_time = {11, 12};
        v.build.acl_count = 4;
        v.build.acl_time2 = {13, 14};
        v.build.acl_uuid = view_uuid(52);
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = viewtest::seeded::open1();
        CHILD_CHECK(h != nullptr);
        testbed::View &v = *s.a.model().find(view_uuid(1));
        const timeval ref{500, 6};
        uint32_t session = 0;
        CHILD_CHECK_EQ(view_bld_session_flags(h, &ref, 4, &session), 0);
        CHILD_CHECK_EQ(session, 1u);
        // The flags argument 4 reached the server unchanged.
        CHILD_CHECK(v.build.session_flags == std::vector<uint32_t>({4}));
        timeval got{};
        CHILD_CHECK_EQ(view_bld_get_ref_time(h, &got), TBS_ST_ENOENT);  // the handle has none
        // Attaching the session lets the same call that just failed find the reference time of 500
        // seconds and 6 microseconds.
        const view_bhandle_t on{session, 0};
        view_set_bhandle(h, &on);
        CHILD_CHECK_EQ(view_bld_get_ref_time(h, &got), 0);
        CHILD_CHECK(got.tv_sec == 500 && got.tv_usec == 6);
        CHILD_CHECK_EQ(view_do_promoted(h, &viewtest::seeded::kFile), 0);
        CHILD_CHECK_EQ(view_do_purge_cltxt(h, &viewtest::seeded::kLink), 0);
        const view_fhandle_t unknown = viewtest::seeded::fh(99);
        CHILD_CHECK_EQ(view_do_promoted(h, &unknown), TBS_ST_ENOENT);
        // Two notices for three calls: the one refused for the unknown file handle 99 left no
        // record.
        CHILD_CHECK(v.build.notices == std::vector<std::string>({"promoted 2", "purge 3"}));
        const tbs_uuid_t oids[] = {view_uuid(50), view_uuid(51)};
        int found[2] = {-1, -1};
        CHILD_CHECK_EQ(view_dos_found(h, oids, 2, found), 0);
        CHILD_CHECK(found[0] == 0 && found[1] == 1);
        // The fragment is added to the caller's ACL.
        tbs_sid_acl_h_t acl = nullptr;
        tbs_sid_acl_create(&acl);
        // Goes in as time 1.2 with count 3 and comes back as the server's time 11 with count 4.
        view_eacl_time_count_t tc{{1, 2}, 3};
        timeval t2{};
        tbs_uuid_t u{};
        const tbs_uuid_t a = view_uuid(53), b = view_uuid(54);
        CHILD_CHECK_EQ(view_eacl_rolemap(h, &a, &b, &tc, &acl, &t2, &u), 0);
        CHILD_CHECK_EQ(tbs_sid_acl_num_entries(acl), 1);
        CHILD_CHECK(tc.time.tv_sec == 11 && tc.count == 4 && t2.tv_sec == 13);
        CHILD_CHECK(tbs_uuid_eq(&u, &v.build.acl_uuid));
        tbs_sid_acl_free(&acl);
        CHILD_CHECK_EQ(view_bld_session_free(h, session), 0);
        CHILD_CHECK(v.build.open_sessions.empty());
        tbs_sid_acl_free(&v.build.acl);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Needs no view server: the mappings are judged by what the host layer reports and by the log it
// writes.
class ViewMapping : public qltest::HostTest {
 protected:
  std::string log() { return qltest::read_file(host().path() + "/net/wnet.log"); }
  // An unavailable connection still yields its name, with the code left non-zero, while other
  // failures yield an empty string. An empty result therefore means that the connection is gone,
  // not just unreachable.
  static std::string connection(const char *drive, uint32_t *code) {
    char buf[1024];
    uint32_t size = sizeof buf;
    *code = host_wnet_get_connection(drive, buf, &size);
    return *code == 0 || *code == HOST_ERROR_CONNECTION_UNAVAIL ? buf : "";
  }
  static std::string device(const char *drive) {
    char buf[1024];
    return host_query_dos_device(drive, buf, sizeof buf) != 0 ? buf : "";
  }
};

TEST_F(ViewMapping, AMappingConnectsTheViewsShareThroughTheProvider) {
  // The last argument, 1 here and 0 in the next call, comes back as the last field of the log
  // lines below.
  EXPECT_EQ(view_add_mapping("t", "X:", 1), 0u);
  EXPECT_EQ(view_add_mapping("t", "V:", 0), 0u);
  uint32_t code = 0;
  EXPECT_EQ(connection("X:", &code), "\\\\view\\t");
  EXPECT_EQ(log(),
            "add\tX:\t\\\\view\\t\tQuillon Dynamic Views\t1\n"
            "add\tV:\t\\\\view\\t\tQuillon Dynamic Views\t0\n");
  // A remote name past 1,023 characters is a bad network name, and nothing is connected.
  EXPECT_EQ(view_add_mapping(std::string(1020, 't').c_str(), "U:", 1), 67u);
  EXPECT_EQ(connection("U:", &code), "");
  EXPECT_EQ(code, HOST_ERROR_NOT_CONNECTED);
  // The share name is the driver's parameter when set.
  ASSERT_EQ(ntregy_set_dezo_param(28, "dview", nullptr), 0);
  EXPECT_EQ(view_add_mapping("s", "S:", 0), 0u);
  EXPECT_EQ(connection("S:", &code), "\\\\dview\\s");
}

TEST_F(ViewMapping, RemovingTakesExactlyTheViewsConnectionsAndLinks) {
  ASSERT_EQ(view_add_mapping("t", "X:", 0), 0u);
  ASSERT_EQ(view_add_mapping("t", "W:", 0), 0u);
  ASSERT_EQ(view_add_mapping("T", "Y:", 0), 0u);
  // Makes W: answer as unavailable, so the removal is tried on a connection that exists but does
  // not work.
  host().set_setting("netunavail.W", "1");
  // The two link targets differ only in the case of the tag; removing "t" must take Q: and leave
  // R: alone.
  host().write_file("objects.conf", "link \\??\\Q: \\??\\M:\\t\nlink \\??\\R: \\??\\M:\\T\n");
  host_reload_settings();
  // Confirms that the link exists before the removal; otherwise the empty result afterwards would
  // prove nothing.
  ASSERT_EQ(device("Q:"), "\\??\\M:\\t");
  view_remove_mappings("t", 1);
  uint32_t code = 0;
  EXPECT_EQ(connection("X:", &code), "");
  EXPECT_EQ(connection("W:", &code), "") << "an unavailable connection goes too";
  EXPECT_EQ(connection("Y:", &code), "\\\\view\\T") << "names compare exactly";
  EXPECT_EQ(device("Q:"), "");
  EXPECT_EQ(device("R:"), "\\??\\M:\\T");
  EXPECT_THAT(log(), HasSubstr("cancel\tX:\t1\t0\n"));
  EXPECT_THAT(log(), HasSubstr("cancel\tW:\t1\t0\n"));
  EXPECT_THAT(log(), Not(HasSubstr("cancel\tY:")));
  // The file system's drive letter makes the device target.
  ASSERT_EQ(ntregy_set_dezo_param(25, "N", nullptr), 0);
  host().write_file("objects.conf", "link \\??\\P: \\??\\N:\\t\nlink \\??\\S: \\??\\M:\\t\n");
  // A substituted drive with the same target as P: is taken as well.
  host().set_setting("subst.K", "\\??\\N:\\t");
  view_remove_mappings("t", 0);
  EXPECT_EQ(device("P:"), "");
  EXPECT_EQ(device("K:"), "");
  EXPECT_EQ(device("S:"), "\\??\\M:\\t");
  EXPECT_THAT(log(), Not(HasSubstr("cancel\tY:")));
}

}  // namespace
