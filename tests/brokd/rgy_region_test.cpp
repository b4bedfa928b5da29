// Regions, registry host settings and the server type of this host.  Every case that touches
// process-wide state (the default region, the configured host) runs in a child.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/rgy.h"
#include "host_fixture.h"
#include "ks/credutl.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "rgy_fixture.h"

namespace {

using ::testing::HasSubstr;

// Adds nothing to the shared fixture; the cases need only its host() directory. Each one does its
// work inside run_child, and the parent judges the exit status and the captured error output, so a
// region or host set in one case cannot leak into the next.
class RgyRegion : public qltest::HostTest {};

// Any failed read gives "<unset>", which keeps a missing parameter apart from one that is set to
// the empty string.
std::string param(int number) {
  char buf[256] = "";
  if (ntregy_get_param(number, sizeof buf, buf, nullptr) != 0) return "<unset>";
  return buf;
}

// The process default lies over the `Region` parameter without replacing it. The answers go "r1",
// then "r2" once the override is set, then "r1" again, because the empty string removes the
// override instead of becoming the region.
TEST_F(RgyRegion, ProcessDefaultRegionOverridesRegion) {
  const auto r = qltest::run_child([] {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_REGION, "r1", nullptr), 0);
    char *region = nullptr;
    CHILD_CHECK_EQ(rgy_get_default_region(&region), 0);
    CHILD_CHECK_EQ(std::strcmp(region, "r1"), 0);
    CHILD_CHECK_EQ(rgy_set_process_default_region("r2"), 0);
    CHILD_CHECK_EQ(rgy_get_default_region(&region), 0);
    CHILD_CHECK_EQ(std::strcmp(region, "r2"), 0);
    CHILD_CHECK_EQ(rgy_set_process_default_region(""), 0);
    CHILD_CHECK_EQ(rgy_get_default_region(&region), 0);
    CHILD_CHECK_EQ(std::strcmp(region, "r1"), 0);
    CHILD_CHECK_EQ(rgy_get_default_region(nullptr), TBS_ST_EINVAL);
    // The interoperation region is "" while not set; a short buffer fails the call.
    char reg[33], interop[33];
    size_t rl = 0, il = 0;
    CHILD_CHECK_EQ(
        registry_prop_get_region_names_local(sizeof reg, sizeof interop, &rl, &il, reg, interop),
        0);
    // The lengths include the closing NUL, so "r1" gives 3 and the empty interoperation region
    // gives 1.
    CHILD_CHECK_EQ(rl, 3);
    CHILD_CHECK_EQ(il, 1);
    CHILD_CHECK_EQ(interop[0], '\0');
    // Two bytes would hold only "r" and the NUL, while "r1" needs three. The name is not cut to
    // fit.
    CHILD_CHECK_EQ(registry_prop_get_region_names_local(2, sizeof interop, &rl, &il, reg, interop),
                   TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyRegion, FetchDefaultRegionChecksTheBuffer) {
  const auto r = qltest::run_child([] {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_REGION, "abc", nullptr), 0);
    // Exactly enough for "abc" and its NUL: a size of 3 must be refused and a size of 4 must do.
    char buf[4];
    CHILD_CHECK_EQ(rgy_fetch_default_region(3, buf), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(rgy_fetch_default_region(4, buf), 0);
    CHILD_CHECK_EQ(std::strcmp(buf, "abc"), 0);
    CHILD_CHECK_EQ(rgy_fetch_default_region(4, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Without `Region` there is no default region.
  const auto none = qltest::run_child([] {
    // The result is not looked at, so the case holds whether or not the parameter was there to
    // delete.
    ntregy_del_param(NTREGY_PARAM_REGION, nullptr);
    char *region = nullptr;
    CHILD_CHECK_EQ(rgy_get_default_region(&region), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(none.status, 0) << none.err;
}

// The caller's user and primary group names, as the region map reader sees them.
bool own_names(std::string *user, std::string *group) {
  // The ids are fetched first and then turned into names. On failure the function returns early
  // and leaves both output strings as they were.
  credutl_sid_credentials_t sids{};
  credutl_string_credentials_t names{};
  if (credutl_get_sid_credentials(&sids) != 0 ||
      credutl_sid_credentials_to_string_credentials(&sids, &names) != 0)
    return false;
  *user = names.user;
  *group = names.group;
  // The names were copied into the caller's strings above, so nothing points into this record any
  // more.
  credutl_free_string_credentials(&names);
  return true;
}

// The credential calls hold on to memory, so every case runs in a child.
TEST_F(RgyRegion, UserRegionMap) {
  const std::string map = host().path() + "/regions.map";
  const auto r = qltest::run_child([&] {
    std::string user, group;
    CHILD_CHECK(own_names(&user, &group));
    // One map file with the answer expected for it. A null region means that only the status is
    // compared.
    struct Case {
      std::string text;
      tbs_status_t status;
      const char *region;
    };
    // A bare word names a user, `group:` a group, and `group_spaces:` a group in quotes.
    // `%DEFAULT%` serves callers that no entry names, and without it such a caller gets an error.
    // A stray closing brace spoils the whole file, even though a usable default block follows it.
    const Case cases[] = {
        // A user match wins over an earlier group match.
        {"block1 = { group:" + group + " }\nblock2 = { nobody_else " + user + " }\n", 0,
         "block2"},
        {"a = { group:" + group + " }\nb = { %DEFAULT% }\n", 0, "a"},
        {"# comment\nonly = { %DEFAULT% }\n", 0, "only"},
        {"x = { somebody group:nogroup }\n", TBS_ST_ERROR, nullptr},
        {"}\nx = { %DEFAULT% }\n", TBS_ST_ERROR, nullptr},
        {"sp = { group_spaces:\"" + group + "\" }\n", 0, "sp"},
        // Region names are cut to 32 characters.
        {std::string(40, 'r') + " = { " + user + " }\n", 0, "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
    };
    int i = 0;
    // The exit status tells which row failed: the row's number for a wrong status, 20 more for a
    // wrong region. So 2 means the second row returned the wrong status, and 22 that its status
    // was right but its region was not.
    for (const Case &c : cases) {
      ++i;
      // Every row overwrites the same path, so the reader has to read the file anew on each call.
      qltest::write_file(map, c.text);
      // Cleared for each row, so that a name left by the row before cannot pass for an answer.
      char buf[33] = "";
      if (registry_prop_get_user_region(map.c_str(), sizeof buf, buf) != c.status) return i;
      if (c.region != nullptr && std::strcmp(buf, c.region) != 0) return 20 + i;
    }
    char buf[33];
    CHILD_CHECK_EQ(registry_prop_get_user_region((map + ".none").c_str(), sizeof buf, buf),
                   TBS_ST_ERROR);
    // Under the web interface the map gives the default region.
    qltest::write_file(map, "webregion = { " + user + " }\n");
    setenv("QLWEB_USER_REGION_MAPFILE", map.c_str(), 1);
    // `Region` is set to something else on purpose: "webregion" can then have come only from the
    // map.
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_REGION, "r1", nullptr), 0);
    ks_set_web_gui(1);
    char *region = nullptr;
    CHILD_CHECK_EQ(rgy_get_default_region(&region), 0);
    CHILD_CHECK_EQ(std::strcmp(region, "webregion"), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Follows the registry host from unset, through the remembered name, to a changed one. The host
// and list strings handed out belong to the caller and are released with stg_free.
TEST_F(RgyRegion, RegistryHostSettings) {
  const auto r = qltest::run_child([] {
    char *host = nullptr;
    CHILD_CHECK_EQ(rgy_get_server_host_sil(1, nullptr, &host), TBS_ST_ERROR);
    CHILD_CHECK_EQ(registry_prop_set_hostnames_local(0, 0, "alpha", "beta gamma"), 0);
    // The failed lookup above must not be remembered; once names are set, the same call succeeds.
    CHILD_CHECK_EQ(rgy_get_server_host_sil(1, nullptr, &host), 0);
    CHILD_CHECK_EQ(std::strcmp(host, "alpha"), 0);
    stg_free(host);
    // The configured host is kept until forgotten.
    CHILD_CHECK_EQ(rgy_clnt_conf_change(10, "delta"), 0);
    host = nullptr;
    // The name remembered by the `_sil` lookup serves this call too, so the answer is still
    // "alpha" although "delta" has been stored.
    CHILD_CHECK_EQ(rgy_get_server_host(0, nullptr, &host), 0);
    CHILD_CHECK_EQ(std::strcmp(host, "alpha"), 0);
    stg_free(host);
    rgy_hostname_cache_inval();
    host = nullptr;
    CHILD_CHECK_EQ(rgy_get_server_host(0, nullptr, &host), 0);
    CHILD_CHECK_EQ(std::strcmp(host, "delta"), 0);
    stg_free(host);
    // Kind 10 stores the registry host and kind 11 the backup list, as the two parameter reads
    // below show. Kind 12 is refused here, and the parent looks for the message naming "hostC".
    CHILD_CHECK_EQ(rgy_clnt_conf_change(11, "hostB"), 0);
    CHILD_CHECK_EQ(param(NTREGY_PARAM_ORVEX_RGY), "delta");
    CHILD_CHECK_EQ(param(NTREGY_PARAM_REG_BACKUP), "hostB");
    char *list = nullptr;
    CHILD_CHECK_EQ(rgy_get_cached_backup_list(&list), 0);
    CHILD_CHECK_EQ(std::strcmp(list, "hostB"), 0);
    stg_free(list);
    CHILD_CHECK_EQ(rgy_clnt_conf_change(12, "hostC"), TBS_ST_ERROR);
    // A host name of 64 characters is refused before anything is stored, so the parameter still
    // reads "delta".
    CHILD_CHECK_EQ(rgy_clnt_conf_change(10, std::string(64, 'h').c_str()), TBS_ST_ERROR);
    CHILD_CHECK_EQ(param(NTREGY_PARAM_ORVEX_RGY), "delta");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Bad registry configuration request with \"hostC\"."));
}

// Adds this machine to the hosts of the base fixture, because changing the server type involves
// the broker of the host itself. The cases find what that broker was asked in h[3].
class RgyServerType : public rgytest::RgyTest {
 protected:
  void SetUp() override {
    rgytest::RgyTest::SetUp();
    add_names({sysutl_myhostname()});
  }
  // Relative to the host directory: write_file takes it as it is, while read_file and ifstream
  // need host().path() in front.
  std::string conf() const { return "drive_c/P/var/config/rgy_hosts.conf"; }
};

TEST_F(RgyServerType, SetAndRead) {
  const auto r = child({}, [](std::vector<rgytest::Host> &) {
    CHILD_CHECK_EQ(get_rgy_svr_type(), RGY_SVR_NONE);
    // An unknown type is refused without storing it, which the parameter read on the next line
    // confirms.
    CHILD_CHECK_EQ(rgy_set_svr_type(7), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(param(NTREGY_PARAM_SERVER_TYPE), "<unset>");
    CHILD_CHECK_EQ(rgy_set_svr_type(RGY_SVR_BACKUP), 0);
    CHILD_CHECK_EQ(get_rgy_svr_type(), RGY_SVR_BACKUP);
    char *text = get_rgy_svr_type_str();
    CHILD_CHECK_NE(text, nullptr);
    CHILD_CHECK_EQ(std::strcmp(text, "backup"), 0);
    // This string comes from the C heap and goes back with std::free, unlike the host names
    // released with stg_free.
    std::free(text);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Registry server type is \"backup\"."));
}

TEST_F(RgyServerType, PromotionOnlyFromStandby) {
  const auto r = child({3}, [](std::vector<rgytest::Host> &h) {
    CHILD_CHECK_EQ(rgy_set_svr_type(RGY_SVR_SLAVE), 0);
    CHILD_CHECK_EQ(rgy_change_server_type(RGY_SVR_MASTER), TBS_ST_ERROR);
    // The refusal has to come before the broker is asked, so no request may have been recorded.
    // From STANDBY exactly one request follows, of kind 12.
    if (!h[3].registry->svr_conf_kinds().empty()) return 3;
    CHILD_CHECK_EQ(rgy_set_svr_type(RGY_SVR_STANDBY), 0);
    CHILD_CHECK_EQ(rgy_change_server_type(RGY_SVR_MASTER), 0);
    CHILD_CHECK(!(h[3].registry->svr_conf_kinds() != std::vector<int32_t>{12}));
    // This host now uses itself as the registry server.
    CHILD_CHECK_EQ(param(NTREGY_PARAM_ORVEX_RGY), sysutl_myhostname());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("is not a STANDBY registry server."));
  EXPECT_THAT(r.out, HasSubstr("Registry server type is \"master\"."));
  EXPECT_EQ(r.err.find("Unrecognized"), std::string::npos);
}

TEST_F(RgyServerType, DemotionNeedsTheSavedConfiguration) {
  const auto r = child({3}, [](std::vector<rgytest::Host> &) {
    // The type is written straight into the parameter, so no promotion has taken place and there
    // is no saved configuration to go back to.
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "master", nullptr), 0);
    CHILD_CHECK_EQ(rgy_change_server_type(RGY_SVR_BACKUP), TBS_ST_ERROR);
    CHILD_CHECK_EQ(get_rgy_svr_type(), RGY_SVR_MASTER);
    CHILD_CHECK_EQ(rgy_change_server_type(0), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string me = sysutl_myhostname();
  const std::string cant = "Cannot demote MASTER registry server \"" + me + "\".";
  const size_t first = r.err.find(cant);
  const size_t why = r.err.find("The registry server was not promoted from a STANDBY server.");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(why, std::string::npos) << r.err;
  EXPECT_LT(first, why);
  // Searching from `why` onwards skips the first copy, so the refusal has to appear both before
  // and after its reason.
  EXPECT_NE(r.err.find(cant, why), std::string::npos) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unrecognized registry server type."));
}

TEST_F(RgyServerType, DemotionRestoresTheSavedConfigurationOrLeavesAll) {
  // The parent writes both files once for two children. The second child works only if the refused
  // attempt left the `.old` file in place.
  host().write_file(conf(), "current\n");
  host().write_file(conf() + ".old", "saved\n");
  // The broker refuses to stop the master: nothing changes.
  const auto refused = child({3}, [](std::vector<rgytest::Host> &h) {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "master", nullptr), 0);
    h[3].registry->set_svr_conf_status(TBS_ST_ERROR);
    CHILD_CHECK_EQ(rgy_change_server_type(RGY_SVR_SLAVE), TBS_ST_ERROR);
    CHILD_CHECK_EQ(get_rgy_svr_type(), RGY_SVR_MASTER);
    // The broker was asked once, with kind 13, and said no. The type and the configuration file
    // must then both be unchanged.
    return h[3].registry->svr_conf_kinds() == std::vector<int32_t>{13} ? 0 : 3;
  });
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("Unrecoverable error has occurred."));
  EXPECT_EQ(qltest::read_file(host().path() + "/" + conf()), "current\n");

  const auto done = child({3}, [](std::vector<rgytest::Host> &) {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "master", nullptr), 0);
    CHILD_CHECK_EQ(rgy_change_server_type(RGY_SVR_SLAVE), 0);
    CHILD_CHECK_EQ(get_rgy_svr_type(), RGY_SVR_SLAVE);
    return 0;
  });
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(qltest::read_file(host().path() + "/" + conf()), "saved\n");
  // The saved file is used up: its text is now the current configuration and the `.old` name no
  // longer opens.
  EXPECT_FALSE(std::ifstream(host().path() + "/" + conf() + ".old").good());
}

}  // namespace
