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

class RgyRegion : public qltest::HostTest {};

std::string param(int number) {
  char buf[256] = "";
  if (ntregy_get_param(number, sizeof buf, buf, nullptr) != 0) return "<unset>";
  return buf;
}

TEST_F(RgyRegion, ProcessDefaultRegionOverridesRegion) {
  const auto r = qltest::run_child([] {
    if (ntregy_set_param(NTREGY_PARAM_REGION, "r1", nullptr) != 0) return 90;
    char *region = nullptr;
    if (rgy_get_default_region(&region) != 0 || std::strcmp(region, "r1") != 0) return 1;
    if (rgy_set_process_default_region("r2") != 0) return 2;
    if (rgy_get_default_region(&region) != 0 || std::strcmp(region, "r2") != 0) return 3;
    if (rgy_set_process_default_region("") != 0) return 4;
    if (rgy_get_default_region(&region) != 0 || std::strcmp(region, "r1") != 0) return 5;
    if (rgy_get_default_region(nullptr) != TBS_ST_EINVAL) return 6;
    // The interoperation region is "" while not set; a short buffer fails the call.
    char reg[33], interop[33];
    size_t rl = 0, il = 0;
    if (registry_prop_get_region_names_local(sizeof reg, sizeof interop, &rl, &il, reg, interop) !=
            0 ||
        rl != 3 || il != 1 || interop[0] != '\0')
      return 7;
    if (registry_prop_get_region_names_local(2, sizeof interop, &rl, &il, reg, interop) !=
        TBS_ST_ERROR)
      return 8;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyRegion, FetchDefaultRegionChecksTheBuffer) {
  const auto r = qltest::run_child([] {
    if (ntregy_set_param(NTREGY_PARAM_REGION, "abc", nullptr) != 0) return 90;
    char buf[4];
    if (rgy_fetch_default_region(3, buf) != TBS_ST_EINVAL) return 1;
    if (rgy_fetch_default_region(4, buf) != 0 || std::strcmp(buf, "abc") != 0) return 2;
    if (rgy_fetch_default_region(4, nullptr) != TBS_ST_EINVAL) return 3;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Without `Region` there is no default region.
  const auto none = qltest::run_child([] {
    ntregy_del_param(NTREGY_PARAM_REGION, nullptr);
    char *region = nullptr;
    return rgy_get_default_region(&region) == TBS_ST_ERROR ? 0 : 1;
  });
  EXPECT_EQ(none.status, 0) << none.err;
}

// The caller's user and primary group names, as the region map reader sees them.
bool own_names(std::string *user, std::string *group) {
  credutl_sid_credentials_t sids{};
  credutl_string_credentials_t names{};
  if (credutl_get_sid_credentials(&sids) != 0 ||
      credutl_sid_credentials_to_string_credentials(&sids, &names) != 0)
    return false;
  *user = names.user;
  *group = names.group;
  credutl_free_string_credentials(&names);
  return true;
}

// The credential calls hold on to memory, so every case runs in a child.
TEST_F(RgyRegion, UserRegionMap) {
  const std::string map = host().path() + "/regions.map";
  const auto r = qltest::run_child([&] {
    std::string user, group;
    if (!own_names(&user, &group)) return 90;
    struct Case {
      std::string text;
      tbs_status_t status;
      const char *region;
    };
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
    for (const Case &c : cases) {
      ++i;
      qltest::write_file(map, c.text);
      char buf[33] = "";
      if (registry_prop_get_user_region(map.c_str(), sizeof buf, buf) != c.status) return i;
      if (c.region != nullptr && std::strcmp(buf, c.region) != 0) return 20 + i;
    }
    char buf[33];
    if (registry_prop_get_user_region((map + ".none").c_str(), sizeof buf, buf) != TBS_ST_ERROR)
      return 30;
    // Under the web interface the map gives the default region.
    qltest::write_file(map, "webregion = { " + user + " }\n");
    setenv("QLWEB_USER_REGION_MAPFILE", map.c_str(), 1);
    if (ntregy_set_param(NTREGY_PARAM_REGION, "r1", nullptr) != 0) return 91;
    ks_set_web_gui(1);
    char *region = nullptr;
    if (rgy_get_default_region(&region) != 0 || std::strcmp(region, "webregion") != 0) return 31;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyRegion, RegistryHostSettings) {
  const auto r = qltest::run_child([] {
    char *host = nullptr;
    if (rgy_get_server_host_sil(1, nullptr, &host) != TBS_ST_ERROR) return 1;
    if (registry_prop_set_hostnames_local(0, 0, "alpha", "beta gamma") != 0) return 2;
    if (rgy_get_server_host_sil(1, nullptr, &host) != 0 || std::strcmp(host, "alpha") != 0)
      return 3;
    stg_free(host);
    // The configured host is kept until forgotten.
    if (rgy_clnt_conf_change(10, "delta") != 0) return 4;
    host = nullptr;
    if (rgy_get_server_host(0, nullptr, &host) != 0 || std::strcmp(host, "alpha") != 0) return 5;
    stg_free(host);
    rgy_hostname_cache_inval();
    host = nullptr;
    if (rgy_get_server_host(0, nullptr, &host) != 0 || std::strcmp(host, "delta") != 0) return 6;
    stg_free(host);
    if (rgy_clnt_conf_change(11, "hostB") != 0) return 7;
    if (param(NTREGY_PARAM_ORVEX_RGY) != "delta" || param(NTREGY_PARAM_REG_BACKUP) != "hostB")
      return 8;
    char *list = nullptr;
    if (rgy_get_cached_backup_list(&list) != 0 || std::strcmp(list, "hostB") != 0) return 9;
    stg_free(list);
    if (rgy_clnt_conf_change(12, "hostC") != TBS_ST_ERROR) return 10;
    if (rgy_clnt_conf_change(10, std::string(64, 'h').c_str()) != TBS_ST_ERROR) return 11;
    if (param(NTREGY_PARAM_ORVEX_RGY) != "delta") return 12;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Bad registry configuration request with \"hostC\"."));
}

class RgyServerType : public rgytest::RgyTest {
 protected:
  void SetUp() override {
    rgytest::RgyTest::SetUp();
    add_names({sysutl_myhostname()});
  }
  std::string conf() const { return "drive_c/P/var/config/rgy_hosts.conf"; }
};

TEST_F(RgyServerType, SetAndRead) {
  const auto r = child({}, [](std::vector<rgytest::Host> &) {
    if (get_rgy_svr_type() != RGY_SVR_NONE) return 1;
    if (rgy_set_svr_type(7) != TBS_ST_NOT_FOUND) return 2;
    if (param(NTREGY_PARAM_SERVER_TYPE) != "<unset>") return 3;
    if (rgy_set_svr_type(RGY_SVR_BACKUP) != 0 || get_rgy_svr_type() != RGY_SVR_BACKUP) return 4;
    char *text = get_rgy_svr_type_str();
    if (text == nullptr || std::strcmp(text, "backup") != 0) return 5;
    std::free(text);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Registry server type is \"backup\"."));
}

TEST_F(RgyServerType, PromotionOnlyFromStandby) {
  const auto r = child({3}, [](std::vector<rgytest::Host> &h) {
    if (rgy_set_svr_type(RGY_SVR_SLAVE) != 0) return 1;
    if (rgy_change_server_type(RGY_SVR_MASTER) != TBS_ST_ERROR) return 2;
    if (!h[3].registry->svr_conf_kinds().empty()) return 3;
    if (rgy_set_svr_type(RGY_SVR_STANDBY) != 0) return 4;
    if (rgy_change_server_type(RGY_SVR_MASTER) != 0) return 5;
    if (h[3].registry->svr_conf_kinds() != std::vector<int32_t>{12}) return 6;
    // This host now uses itself as the registry server.
    if (param(NTREGY_PARAM_ORVEX_RGY) != sysutl_myhostname()) return 7;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("is not a STANDBY registry server."));
  EXPECT_THAT(r.out, HasSubstr("Registry server type is \"master\"."));
  EXPECT_EQ(r.err.find("Unrecognized"), std::string::npos);
}

TEST_F(RgyServerType, DemotionNeedsTheSavedConfiguration) {
  const auto r = child({3}, [](std::vector<rgytest::Host> &) {
    if (ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "master", nullptr) != 0) return 90;
    if (rgy_change_server_type(RGY_SVR_BACKUP) != TBS_ST_ERROR) return 1;
    if (get_rgy_svr_type() != RGY_SVR_MASTER) return 2;
    if (rgy_change_server_type(0) != TBS_ST_ERROR) return 3;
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
  EXPECT_NE(r.err.find(cant, why), std::string::npos) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unrecognized registry server type."));
}

TEST_F(RgyServerType, DemotionRestoresTheSavedConfigurationOrLeavesAll) {
  host().write_file(conf(), "current\n");
  host().write_file(conf() + ".old", "saved\n");
  // The broker refuses to stop the master: nothing changes.
  const auto refused = child({3}, [](std::vector<rgytest::Host> &h) {
    if (ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "master", nullptr) != 0) return 90;
    h[3].registry->set_svr_conf_status(TBS_ST_ERROR);
    if (rgy_change_server_type(RGY_SVR_SLAVE) != TBS_ST_ERROR) return 1;
    if (get_rgy_svr_type() != RGY_SVR_MASTER) return 2;
    return h[3].registry->svr_conf_kinds() == std::vector<int32_t>{13} ? 0 : 3;
  });
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("Unrecoverable error has occurred."));
  EXPECT_EQ(qltest::read_file(host().path() + "/" + conf()), "current\n");

  const auto done = child({3}, [](std::vector<rgytest::Host> &) {
    if (ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "master", nullptr) != 0) return 90;
    if (rgy_change_server_type(RGY_SVR_SLAVE) != 0) return 1;
    return get_rgy_svr_type() == RGY_SVR_SLAVE ? 0 : 2;
  });
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(qltest::read_file(host().path() + "/" + conf()), "saved\n");
  EXPECT_FALSE(std::ifstream(host().path() + "/" + conf() + ".old").good());
}

}  // namespace
