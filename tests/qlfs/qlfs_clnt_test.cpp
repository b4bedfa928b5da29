// The file copy client: its wire records, byte for byte, and the access policy against the
// broker stand-in's host information.
#include <rpc/rpc.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ks/imsg.h"
#include "../brokd/brokd_hosts.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_status.h"

namespace {

using ::testing::HasSubstr;

// Runs one XDR filter over a 256-byte buffer and cuts the result to the encoded length. The value
// is taken as a copy because a filter wants a pointer it may write through. A record that does not
// fit makes the filter return false, which is reported here.
template <class T>
std::vector<uint8_t> encode(bool_t (*filter)(XDR *, T *), T value) {
  std::vector<uint8_t> buf(256);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), u_int(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(filter(&x, &value));
  buf.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return buf;
}

TEST(QlfsXdr, RecordsHaveTheirWireLayout) {
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}),
            encode(xdr_qlfs_hdr_req_t, qlfs_hdr_req_t{0, 5}));
  // XDR writes each integer as four bytes, highest first, so 1002 (0x3EA) becomes 00 00 03 EA. The
  // outer parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 9, 0, 0, 0x03, 0xEA}),
            encode(xdr_qlfs_null_reply_t, qlfs_null_reply_t{{9, 1002}}));
  // The attribute word follows every protocol version but 1.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}),
            encode(xdr_qlfs_contact_reply_t, qlfs_contact_reply_t{{1, 0}, 1, 2}));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2}),
            encode(xdr_qlfs_contact_reply_t, qlfs_contact_reply_t{{1, 0}, 3, 2}));
  // Without status 0 no status record follows.
  qlfs_retrieve_reply_t failed{};
  failed.hdr = {4, 1002};
  // The 8 bytes are the two words of the header alone.
  EXPECT_EQ(8u, encode(xdr_qlfs_retrieve_reply_t, failed).size());
  qlfs_get_fstat_req_t req{};
  req.hdr = {0, 2};
  req.flag = -1;
  req.pname = const_cast<char *>("/a");
  // The flag -1 becomes four FF bytes. The string is its length 2, its two characters and two
  // zeros that fill up the four-byte unit, which makes 20 bytes in all.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2,
                                  '/', 'a', 0, 0}),
            encode(xdr_qlfs_get_fstat_req_t, req));
}

class QlfsPolicy : public brokdtest::BrokdHosts {};

// The expected results follow a bit mask: 1 stands for Linux, 2 for Windows NT and 4 for Windows
// 98, written in hex or decimal. Without the setting only Linux passes. "Windows NT 4" fails under
// 0x2, so a matching beginning of the name is not enough.
TEST_F(QlfsPolicy, AllowedServerTypesAgainstTheHostsSystem) {
  struct Case {
    const char *env;   // QUILLON_QLFS_SERVER_TYPE; NULL: unset
    const char *os;    // hostA's operating system
    const char *host;
    int enabled;
  } cases[] = {
      {nullptr, "Windows NT", "hostA", 0}, {nullptr, "Linux", "hostA", 1},
      {"0x2", "Windows NT", "hostA", 1},   {"0x2", "Windows NT 4", "hostA", 0},
      {"0x2", "Linux", "hostA", 0},        {"4", "Windows 98", "hostA", 1},
      {"0", "Linux", "hostA", 0},
      // Every host, without asking: a host without a broker is accepted.
      {"-1", "Linux", "hostDown", 1},
  };
  for (const Case &c : cases) {
    // A std::string must not be built from a null pointer, hence the substitute text for the unset
    // case.
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + c.os);
    // Each case sets the variable in its own child, so it cannot leak into the following cases.
    const auto r = child([&] {
      if (c.env) setenv("QUILLON_QLFS_SERVER_TYPE", c.env, 1);
      testbed::Brokd::Texts texts(10);
      texts[0] = "hostA";
      texts[3] = c.os;
      broker(0).set_hostinfo(texts);
      // Neither answer is -1, so a call that leaves the result unwritten fails the check. A
      // refused host still returns status 0; the refusal is only in this value.
      int enabled = -1;
      CHILD_CHECK_EQ(qlfs_access_enabled(c.host, nullptr, &enabled), 0);
      CHILD_CHECK_EQ(enabled, c.enabled);
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status) << r.err;
  }
}

TEST_F(QlfsPolicy, ARefusedHostGivesNoHandle) {
  const auto r = child([&] {
    setenv("TRACE_VERBOSITY", "2", 1);
    setenv("TRACE_SUBSYS", "qlfs/clnt", 1);
    // Read again: an earlier test of this process may have read the trace settings.
    imsg_reset_verbosity();
    imsg_set_trace_subsys(getenv("TRACE_SUBSYS"));
    testbed::Brokd::Texts texts(10);
    texts[0] = "hostA";
    texts[3] = "Windows NT";
    broker(0).set_hostinfo(texts);
    // Starting from a pointer that is not null proves that the refusal clears it. The caller sees
    // TBS_ST_NOT_FOUND, and only the trace names the policy as the reason.
    qlfs_handle_t *h = reinterpret_cast<qlfs_handle_t *>(1);
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(h, nullptr);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Not in AllowedServerType (0x1)\n"));
}

// The other arguments point to real objects, so the null handle is what each call has to refuse.
// Freeing a null handle returns nothing to check; the test only needs it to come back.
TEST(QlfsHandle, OperationsWithoutAHandle) {
  int attribute = 0;
  struct sockaddr_in6 address {};
  tbs_fstat_db_t fstat{};
  credutl_sid_credentials_t creds{};
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_get_attribute(nullptr, &attribute));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_get_addr(nullptr, &address));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_handle_set_credentials(nullptr, &creds));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_contact(nullptr, 1));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_retrieve_file(nullptr, "/r", "l", &fstat));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_store_file(nullptr, "l", "/r", &fstat));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_get_fstat(nullptr, "/r", 0, &fstat));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_exit(nullptr));
  qlfs_free_handle(nullptr);
}

}  // namespace
