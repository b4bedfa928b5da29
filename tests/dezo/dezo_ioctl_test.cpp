// The driver control interface against the stand-in driver on the host root's device sockets.
// The handle records and failure counts are process-wide: each case runs in a child, with the
// stand-in driver started there (a process that forks must not have a serving thread running,
// or the child may inherit a lock that thread held).
#include "dezo/dezo_ioctl.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/imsg.h"
#include "testbed/dezo_driver.h"

namespace {

// Exercises opening, closing and commanding the device in child processes, because the library's
// handle records and failure state belong to the whole process. A case passes a body to child() or
// with_driver(); the body runs in the child and reports success by returning 0, and the parent
// judges the exit status and the captured output. The driver has to be started inside the child
// and before the first open that is meant to succeed. Commands then go from a client block to the
// driver, whose handlers may alter the buffers, and its record of calls shows what arrived.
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
    // Capturing by reference is sound because run_child returns with the finished status while the
    // arguments still exist. The driver is local to the lambda, so it outlives the body. A device
    // that cannot be started ends the child with 90, which the parent's status check reports.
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
    CHILD_CHECK_NE(a, nullptr);
    CHILD_CHECK_EQ(a, b);
    CHILD_CHECK_EQ(s1, 0);
    CHILD_CHECK_EQ(s2, 0);
    // Two opens are outstanding on one record, so the first close just lowers the count and leaves
    // the handle valid; the second drops the device. The record itself stays readable after that,
    // as the check on b shows.
    CHILD_CHECK_EQ(dezo_view_root_close(a), 0);
    CHILD_CHECK_NE(a->fhandle, DEZO_INVALID_HANDLE);
    CHILD_CHECK_EQ(dezo_view_root_close_type(0, b), 0);
    CHILD_CHECK_EQ(b->fhandle, DEZO_INVALID_HANDLE);
    // A handle of the other type, and a foreign record.
    tbs_status_t s;
    dezo_view_root_t *c = dezo_view_root_open(&s);
    // The record is of type 0, so closing it as type 1 is refused with 1072. The refusal must not
    // use up the open: the later close of c still has to succeed.
    CHILD_CHECK_EQ(dezo_view_root_close_type(1, c), 1072);
    dezo_view_root_t foreign{};
    CHILD_CHECK_EQ(dezo_view_root_close_any(&foreign), 1072);
    CHILD_CHECK_EQ(dezo_view_root_close_any(c), 0);
    // Two connections, both closed by the client.
    for (int i = 0; i < 500 && driver.closed() < 2; ++i) usleep(10000);
    // The first two opens shared one connection and the reopening made the other, which gives two,
    // not three.
    CHILD_CHECK(driver.opened() == 2 && driver.closed() == 2);
    return 0;
  });
}

TEST_F(DezoTest, AnyTypeFallsBackToTheSecondDevice) {
  // Just type 1 is served, so the attempt on type 0 fails first. The status must end as 0, with
  // nothing left over from that failed attempt.
  with_driver({1}, [](testbed::DezoDriver &) {
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open_any(&s, 0);
    CHILD_CHECK_NE(h, nullptr);
    CHILD_CHECK_EQ(h->type, DEZO_RVIEW_ROOT_TYPE);
    CHILD_CHECK_EQ(s, 0);
    CHILD_CHECK(dezo_view_root_close_any(h) == 0 && h->fhandle == DEZO_INVALID_HANDLE);
    return 0;
  });
}

TEST_F(DezoTest, TheNotInstalledMessageOncePerRunOfFailures) {
  qltest::ChildResult r = child([&] {
    tbs_status_t s;
    CHILD_CHECK_EQ(dezo_view_root_open_sil(&s, 0), nullptr);
    CHILD_CHECK_EQ(s, 1003);
    // The bars divide the child's stderr by attempt, so the parent can tell which open printed the
    // message.
    fputs("|", stderr);
    dezo_view_root_open_sil(&s, 0);
    fputs("|", stderr);
    // The driver comes: a success resets the run.
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    CHILD_CHECK(driver.start(0));
    dezo_view_root_t *h = dezo_view_root_open_sil(&s, 0);
    CHILD_CHECK_NE(h, nullptr);
    dezo_view_root_close(h);
    // The handle was closed before this, so the next open has no live record to share and must go
    // to the device, where it now fails.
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
  // Searching from the second bar keeps the first message from satisfying this check.
  EXPECT_NE(err.find(kNotInstalled, bar2), std::string::npos) << err;  // again after a success
}

TEST_F(DezoTest, NoDezoForcesTheFailureOnlyInExactCase) {
  // The variable is set in the parent so that the child inherits it. A driver is running, so the
  // failure can come from the variable alone.
  set_env("ORVEX_NO_DEZO", "TRUE");
  qltest::ChildResult r = with_driver({0}, [](testbed::DezoDriver &) {
    tbs_status_t s;
    CHILD_CHECK(dezo_view_root_open_sil(&s, 0) == nullptr && s == 1003);
    return 0;
  });
  // A forced failure returns 1003 like a missing driver but prints no message.
  EXPECT_EQ(r.err, "");
  set_env("ORVEX_NO_DEZO", "true");
  with_driver({0}, [](testbed::DezoDriver &) {
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open_sil(&s, 0);
    CHILD_CHECK(h != nullptr && dezo_view_root_close(h) == 0);
    return 0;
  });
}

TEST_F(DezoTest, CommandsCarryTheBlockAndTheirBuffers) {
  with_driver({0}, [](testbed::DezoDriver &driver) {
    driver.on(2, [](testbed::DezoCall &call) {
      // The driver fills the data buffer and answers a result.
      auto &data = call.buffers[call.block[9]];
      // Buffers are keyed by the handles that the block carries, and word 9 holds the handle of
      // the data. Six bytes become A0 to A5, which the client must find copied back into its own
      // array.
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
      return 0x1234u;
    });
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open(&s);
    CHILD_CHECK_NE(h, nullptr);
    char n1[] = "\\vobs\\a", n2[] = "b";
    // Each name gives its pointer, its length and its size with the terminator: \vobs\a has 7
    // characters and takes 8 bytes.
    dezo_pname_t names[2] = {{n1, 7, 8}, {n2, 1, 2}};
    uint8_t data[6] = {};
    // Starting at 99 makes a later 0 proof that the call wrote it.
    uint32_t win = 99, result = 0;
    // The driver's answer comes back both as the return value and in result. A nonzero answer is
    // not a transport error, so win is still 0.
    CHILD_CHECK_EQ(dezo_cmd(h, &win, &result, 2, 0x5, names, data, sizeof data), 0x1234);
    CHILD_CHECK_EQ(win, 0);
    CHILD_CHECK_EQ(result, 0x1234);
    CHILD_CHECK_EQ(data[0], 0xA0);
    CHILD_CHECK_EQ(data[5], 0xA5);
    // A block naming a handle nobody entered.
    dezo_cmd_block_t block{};
    block.cmd = 49;
    block.data_addr = 0x7777;
    block.data_len = 4;
    dezo_mcb_cmd(h, &block, &win);
    CHILD_CHECK_EQ(win, 87);
    // A block with entered buffers, sent in place.
    uint8_t mine[4] = {1, 2, 3, 4};
    // The same block is reused with a real handle in place of the unknown one. The buffer must
    // stay entered until the command returns, because the block refers to it by handle; it is
    // released straight afterwards.
    block.data_addr = dezo_buffer_enter(mine, sizeof mine);
    dezo_mcb_cmd(h, &block, &win);
    dezo_buffer_release(block.data_addr);
    CHILD_CHECK_EQ(win, 0);
    CHILD_CHECK_EQ(block.result, 0);
    dezo_view_root_close(h);
    auto calls = driver.calls();
    // Three commands were issued but two arrived: the one with the unknown handle was refused with
    // 87 on the client side.
    CHILD_CHECK_EQ(calls.size(), 2);
    const auto &b = calls[0].block;
    CHILD_CHECK_EQ(calls[0].code, DEZO_IOCTL_CODE);
    CHILD_CHECK_EQ(b[0], 2);
    CHILD_CHECK_EQ(b[1], 5);
    CHILD_CHECK_EQ(b[3], 7);
    CHILD_CHECK_EQ(b[4], 8);
    CHILD_CHECK_EQ(b[6], 1);
    CHILD_CHECK_EQ(b[7], 2);
    CHILD_CHECK_EQ(b[8], 6);
    CHILD_CHECK_EQ(b[10], 0);
    // The name travels with its terminator, so 8 bytes are compared, not 7.
    CHILD_CHECK_EQ(std::string(calls[0].buffers.at(b[2]).begin(), calls[0].buffers.at(b[2]).end()),
                   std::string("\\vobs\\a", 8));
    CHILD_CHECK_EQ(calls[0].buffers.at(b[5]).size(), 2);
    // Commas inside the braced list would split a macro's arguments, so this is a plain comparison
    // with an exit code of its own.
    if (calls[1].block[0] != 49 ||
        calls[1].buffers.at(calls[1].block[9]) != std::vector<uint8_t>{1, 2, 3, 4})
      return 9;
    return 0;
  });
}

TEST_F(DezoTest, FurtherBuffersTravelWithTheBlock) {
  with_driver({0}, [](testbed::DezoDriver &driver) {
    driver.on(50, [](testbed::DezoCall &call) {
      // The driver writes into a buffer that the data only names.
      uint32_t named = 0;
      memcpy(&named, call.buffers[call.block[9]].data(), 4);
      call.buffers[named][0] = 'Z';
      return 0u;
    });
    driver.on(51, [](testbed::DezoCall &call) {
      // Alters each nonempty buffer except the data, so a buffer that was not sent or not copied
      // back keeps its first letter and is noticed.
      for (auto &[handle, bytes] : call.buffers)
        if (handle != call.block[9] && !bytes.empty()) bytes[0] = 'Z';
      return 0u;
    });
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open(&s);
    CHILD_CHECK_NE(h, nullptr);
    char text[] = "tag";
    // The first word is the handle of the text. The driver can follow it just because the same
    // handle is also passed in the list of further buffers below.
    uint32_t record[3] = {dezo_buffer_enter(text, sizeof text), 3, 4};
    dezo_cmd_block_t block{};
    block.cmd = 50;
    block.data_addr = dezo_buffer_enter(record, sizeof record);
    block.data_len = sizeof record;
    uint32_t win = 99;
    dezo_mcb_cmd_ext(h, &block, &record[0], 1, &win);
    CHILD_CHECK_EQ(win, 0);
    CHILD_CHECK_EQ(text[0], 'Z');
    // A named handle nobody entered.
    const uint32_t lost = 0x7777;
    dezo_mcb_cmd_ext(h, &block, &lost, 1, &win);
    CHILD_CHECK_EQ(win, 87);
    // However many buffers a command names, each travels and comes back written; a handle
    // named twice travels once.
    std::vector<std::array<char, 4>> texts(300, {'a', 'b', 'c', '\0'});
    std::vector<uint32_t> many;
    for (auto &t : texts) many.push_back(dezo_buffer_enter(t.data(), uint32_t(t.size())));
    // The list now has 301 entries for 300 buffers; the driver must see 300 plus the data buffer,
    // 301 in its map.
    many.push_back(many.front());
    block.cmd = 51;
    dezo_mcb_cmd_ext(h, &block, many.data(), uint32_t(many.size()), &win);
    CHILD_CHECK_EQ(win, 0);
    for (const auto &t : texts) CHILD_CHECK_EQ(t[0], 'Z');
    CHILD_CHECK_EQ(driver.calls().back().buffers.size(), texts.size() + 1);
    // Drops the repeated entry so that each handle is released once.
    many.pop_back();
    for (uint32_t named : many) dezo_buffer_release(named);
    dezo_buffer_release(record[0]);
    dezo_buffer_release(block.data_addr);
    dezo_view_root_close(h);
    CHILD_CHECK_EQ(driver.calls().size(), 2);
    return 0;
  });
}

// A record whose handle was lost while still counted ends the process.
void reopen_lost_handle() {
  testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
  driver.start(0);
  tbs_status_t s;
  dezo_view_root_t *h = dezo_view_root_open(&s);
  // Spoils the record while its count is still 1. The next open finds a counted record and must
  // stop on the assertion instead of sharing a dead handle.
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
  // The patterns are regular expressions, so the brackets and the dot of the asserted text are
  // escaped.
  EXPECT_DEATH(reopen_lost_handle(), "dezo_handle\\[vrtype\\]\\.fhandle != INVALID_HANDLE_VALUE");
  EXPECT_DEATH(close_lost_handle(), "vh != INVALID_HANDLE_VALUE");
}

TEST_F(DezoTest, CommandTraces) {
  qltest::ChildResult r = with_driver({0}, [](testbed::DezoDriver &) {
    imsg_set_trace_verbosity(3);
    imsg_set_trace_subsys("dezo");
    tbs_status_t s;
    dezo_view_root_t *h = dezo_view_root_open(&s);
    CHILD_CHECK_NE(h, nullptr);
    uint32_t win, result;
    char n[] = "x";
    dezo_pname_t names[2] = {{n, 1, 2}, {nullptr, 0, 0}};
    // Three commands cover the trace's cases: 0 and 65 have no name and print as (invalid), while
    // 60 has one. A null name pointer and a null array of names both have to print as (null).
    dezo_cmd(h, &win, &result, 0, 0, names, nullptr, 0);
    dezo_cmd(h, &win, &result, 65, 0, nullptr, nullptr, 0);
    dezo_cmd(h, &win, &result, 60, 0, nullptr, nullptr, 0);
    dezo_view_root_close(h);
    return 0;
  });
  // Both streams are joined, so the checks do not depend on which one carries the trace.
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
    CHILD_CHECK_EQ(strcmp(dezo_get_host_config_dir(), ""), 0);
    dezo_set_host_config_dir("c:\\cfg");
    CHILD_CHECK_EQ(strcmp(dezo_get_host_config_dir(), "zone\\c:\\cfg"), 0);
    std::string long_dir(2000, 'd');
    dezo_set_host_config_dir(long_dir.c_str());
    CHILD_CHECK_EQ(strlen(dezo_get_host_config_dir()), 1023);
    // Null clears the setting to an empty string without the prefix; the getter does not return
    // null.
    dezo_set_host_config_dir(nullptr);
    CHILD_CHECK_EQ(dezo_get_host_config_dir()[0], '\0');
    return 0;
  });
  const imsg_msg_table_t *t = _dezo_dezo_msg_table_adr();
  EXPECT_STREQ(t->library, "dezo_lib");
  EXPECT_STREQ(t->subsystem, "dezo");
  EXPECT_EQ(t->set, 1);
  EXPECT_EQ(t->count, 6);
  EXPECT_STREQ(t->texts[5], "dezo_mcb_cmd called; cmd=%s (%d), pname=%s\n");
}

}  // namespace
