// The driver control interface against the stand-in driver on the host root's device sockets.
// The handle records and failure counts are process-wide: each case runs in a child, with the
// stand-in driver started there (a process that forks must not have a serving thread running,
// or the child may inherit a lock that thread held).
#include "dezo/dezo_ioctl.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/imsg.h"
#include "testbed/dezo_driver.h"

namespace {

class DezoTest : public qltest::HostTest {
 protected:
  qltest::ChildResult child(const std::function<int()> &body) {
    qltest::ChildResult r = qltest::run_child(body);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  // A child with a stand-in driver of its own on the device types given.
  qltest::ChildResult with_driver(std::vector<int> types,
                                  const std::function<int(testbed::DezoDriver &)> &body) {
    return child([&] {
      testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
      for (int t : types)
        if (!driver.start(t)) return 90;
      return body(driver);
    });
  }
};

constexpr char kNotInstalled[] =
    "The DEZO file system is not installed or not loaded,\nor the 'viewroot' is not mounted or "
    "is inaccessible: not a Quillon object.\n";

TEST_F(DezoTest, OpensAreSharedAndTheLastCloseClosesTheDevice) {
  with_driver({0}, [](testbed::DezoDriver &driver) {
    tbs_status_t s1 = -1, s2 = -1;
    dezo_view_root_t *a = dezo_view_root_open(&s1);
    dezo_view_root_t *b = dezo_view_root_open_type(DEZO_VIEW_ROOT_TYPE, &s2);
    if (a == nullptr || a != b || s1 != 0 || s2 != 0) return 1;
    if (dezo_view_root_close(a) != 0 || a->fhandle == DEZO_INVALID_HANDLE) return 2;
    if (dezo_view_root_close_type(0, b) != 0 || b->fhandle != DEZO_INVALID_HANDLE) return 3;
    // A handle of the other type, and a foreign record.
    tbs_status_t s;
    dezo_view_root_t *c = dezo_view_root_open(&s);
    if (dezo_view_root_close_type(1, c) != 1072) return 4;
    dezo_view_root_t foreign{};
    if (dezo_view_root_close_any(&foreign) != 1072) return 5;
    if (dezo_view_root_close_any(c) != 0) return 6;
    // Two connections, both closed by the client.
    for (int i = 0; i < 500 && driver.closed() < 2; ++i) usleep(10000);
    return driver.opened() == 2 && driver.closed() == 2 ? 0 : 7;
  });
}

TEST_F(DezoTest, AnyTypeFallsBackToTheSecondDevice) {
  with_driver({1}, [](testbed::DezoDriver &) {
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open_any(&s, 0);
    if (h == nullptr || h->type != DEZO_RVIEW_ROOT_TYPE || s != 0) return 1;
    return dezo_view_root_close_any(h) == 0 && h->fhandle == DEZO_INVALID_HANDLE ? 0 : 2;
  });
}

TEST_F(DezoTest, TheNotInstalledMessageOncePerRunOfFailures) {
  qltest::ChildResult r = child([&] {
    tbs_status_t s;
    if (dezo_view_root_open_sil(&s, 0) != nullptr || s != 1003) return 1;
    fputs("|", stderr);
    dezo_view_root_open_sil(&s, 0);
    fputs("|", stderr);
    // The driver comes: a success resets the run.
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    if (!driver.start(0)) return 2;
    dezo_view_root_t *h = dezo_view_root_open_sil(&s, 0);
    if (h == nullptr) return 3;
    dezo_view_root_close(h);
    driver.stop();
    dezo_view_root_open_sil(&s, 0);
    return 0;
  });
  const std::string &err = r.err;
  size_t first = err.find(kNotInstalled);
  ASSERT_NE(first, std::string::npos) << err;
  size_t bar1 = err.find('|'), bar2 = err.find('|', bar1 + 1);
  EXPECT_LT(first, bar1);
  EXPECT_EQ(err.substr(bar1 + 1, bar2 - bar1 - 1), "");  // the second failure is silent
  EXPECT_NE(err.find(kNotInstalled, bar2), std::string::npos) << err;  // again after a success
}

TEST_F(DezoTest, NoDezoForcesTheFailureOnlyInExactCase) {
  set_env("ORVEX_NO_DEZO", "TRUE");
  qltest::ChildResult r = with_driver({0}, [](testbed::DezoDriver &) {
    tbs_status_t s;
    return dezo_view_root_open_sil(&s, 0) == nullptr && s == 1003 ? 0 : 1;
  });
  EXPECT_EQ(r.err, "");
  set_env("ORVEX_NO_DEZO", "true");
  with_driver({0}, [](testbed::DezoDriver &) {
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open_sil(&s, 0);
    return h != nullptr && dezo_view_root_close(h) == 0 ? 0 : 1;
  });
}

TEST_F(DezoTest, CommandsCarryTheBlockAndTheirBuffers) {
  with_driver({0}, [](testbed::DezoDriver &driver) {
    driver.on(2, [](testbed::DezoCall &call) {
      // The driver fills the data buffer and answers a result.
      auto &data = call.buffers[call.block[9]];
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
      return 0x1234u;
    });
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open(&s);
    if (h == nullptr) return 1;
    char n1[] = "\\vobs\\a", n2[] = "b";
    dezo_pname_t names[2] = {{n1, 7, 8}, {n2, 1, 2}};
    uint8_t data[6] = {};
    uint32_t win = 99, result = 0;
    if (dezo_cmd(h, &win, &result, 2, 0x5, names, data, sizeof data) != 0x1234 || win != 0 ||
        result != 0x1234)
      return 2;
    if (data[0] != 0xA0 || data[5] != 0xA5) return 3;
    // A block naming a handle nobody entered.
    dezo_cmd_block_t block{};
    block.cmd = 49;
    block.data_addr = 0x7777;
    block.data_len = 4;
    dezo_mcb_cmd(h, &block, &win);
    if (win != 87) return 4;
    // A block with entered buffers, sent in place.
    uint8_t mine[4] = {1, 2, 3, 4};
    block.data_addr = dezo_buffer_enter(mine, sizeof mine);
    dezo_mcb_cmd(h, &block, &win);
    dezo_buffer_release(block.data_addr);
    if (win != 0 || block.result != 0) return 5;
    dezo_view_root_close(h);
    auto calls = driver.calls();
    if (calls.size() != 2) return 6;
    const auto &b = calls[0].block;
    if (calls[0].code != DEZO_IOCTL_CODE || b[0] != 2 || b[1] != 5 || b[3] != 7 || b[4] != 8 ||
        b[6] != 1 || b[7] != 2 || b[8] != 6 || b[10] != 0)
      return 7;
    if (std::string(calls[0].buffers.at(b[2]).begin(), calls[0].buffers.at(b[2]).end()) !=
            std::string("\\vobs\\a", 8) ||
        calls[0].buffers.at(b[5]).size() != 2)
      return 8;
    if (calls[1].block[0] != 49 ||
        calls[1].buffers.at(calls[1].block[9]) != std::vector<uint8_t>{1, 2, 3, 4})
      return 9;
    return 0;
  });
}

// A record whose handle was lost while still counted ends the process.
void reopen_lost_handle() {
  testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
  driver.start(0);
  tbs_status_t s;
  dezo_view_root_t *h = dezo_view_root_open(&s);
  h->fhandle = DEZO_INVALID_HANDLE;
  dezo_view_root_open(&s);
}

void close_lost_handle() {
  testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
  driver.start(0);
  tbs_status_t s;
  dezo_view_root_t *h = dezo_view_root_open(&s);
  h->fhandle = DEZO_INVALID_HANDLE;
  dezo_view_root_close(h);
}

TEST_F(DezoTest, ALostHandleFailsItsAssertions) {
  EXPECT_DEATH(reopen_lost_handle(), "dezo_handle\\[vrtype\\]\\.fhandle != INVALID_HANDLE_VALUE");
  EXPECT_DEATH(close_lost_handle(), "vh != INVALID_HANDLE_VALUE");
}

TEST_F(DezoTest, CommandTraces) {
  qltest::ChildResult r = with_driver({0}, [](testbed::DezoDriver &) {
    imsg_set_trace_verbosity(3);
    imsg_set_trace_subsys("dezo");
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open(&s);
    if (h == nullptr) return 1;
    uint32_t win, result;
    char n[] = "x";
    dezo_pname_t names[2] = {{n, 1, 2}, {nullptr, 0, 0}};
    dezo_cmd(h, &win, &result, 0, 0, names, nullptr, 0);
    dezo_cmd(h, &win, &result, 65, 0, nullptr, nullptr, 0);
    dezo_cmd(h, &win, &result, 60, 0, nullptr, nullptr, 0);
    dezo_view_root_close(h);
    return 0;
  });
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("dezo_view_root_open called"), std::string::npos) << all;
  EXPECT_NE(all.find("dezo_cmd called; cmd=(invalid) (0), pname=(x, (null))"), std::string::npos)
      << all;
  EXPECT_NE(all.find("cmd=(invalid) (65), pname=((null), (null))"), std::string::npos);
  EXPECT_NE(all.find("cmd=COMPUTE_CACHE_DEFAULTS (60)"), std::string::npos);
  EXPECT_NE(all.find("dezo_view_root_close called"), std::string::npos);
}

TEST_F(DezoTest, HostConfigDirectoryAndIdentification) {
  child([] {
    if (strcmp(dezo_get_host_config_dir(), "") != 0) return 1;
    dezo_set_host_config_dir("c:\\cfg");
    if (strcmp(dezo_get_host_config_dir(), "zone\\c:\\cfg") != 0) return 2;
    std::string long_dir(2000, 'd');
    dezo_set_host_config_dir(long_dir.c_str());
    if (strlen(dezo_get_host_config_dir()) != 1023) return 3;
    dezo_set_host_config_dir(nullptr);
    return dezo_get_host_config_dir()[0] == '\0' ? 0 : 4;
  });
  const imsg_msg_table_t *t = _dezo_dezo_msg_table_adr();
  EXPECT_STREQ(t->library, "dezo_lib");
  EXPECT_STREQ(t->subsystem, "dezo");
  EXPECT_EQ(t->set, 1);
  EXPECT_EQ(t->count, 6);
  EXPECT_STREQ(t->texts[5], "dezo_mcb_cmd called; cmd=%s (%d), pname=%s\n");
}

}  // namespace
