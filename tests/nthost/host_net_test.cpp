/*
 * Checks how network adapters are found and how they answer NDIS queries sent through the native
 * device calls. An adapter comes from an "adapter.<name>" setting or, without one, from the Linux
 * interface of that name. A setting holds the medium's number and then the address in hex bytes,
 * and the medium decides which address id gets an answer. The tests open \Device\<name>, send an
 * id, compare the bytes and close the handle; the lookup behind it is also called directly.
 */
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_net.h"
#include "host/host_obns.h"
#include "host_fixture.h"

namespace {

using HostNetTest = qltest::HostTest;

// Asks an open device for `oid` with an answer buffer of `room` bytes.
uint32_t ask(host_object_t h, uint32_t oid, std::vector<uint8_t> *answer, uint32_t room = 64) {
  // The fill makes bytes that the call reports but did not write show up in a comparison.
  answer->assign(room, 0xEE);
  // A start value other than 0 lets the check below prove that a failing call sets the count to 0
  // itself.
  uint32_t got = 12345;
  uint32_t st = host_nt_device_io_control_file(h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid,
                                               sizeof oid, answer->data(), room, &got);
  // Cut to the reported count, so that comparing the answer checks its length too; after a failure
  // it is empty.
  answer->resize(st == HOST_STATUS_SUCCESS ? got : 0);
  if (st != HOST_STATUS_SUCCESS) {
    EXPECT_EQ(got, 0u);
  }
  return st;
}

// The medium is answered as four raw bytes in the machine's own byte order.
std::vector<uint8_t> medium_bytes(uint32_t medium) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &medium, 4);
  return b;
}

TEST_F(HostNetTest, ConfiguredAdaptersAnswerAsTheirDriversWould) {
  // The settings vary what the reader must accept: colons or dashes, one blank or two, and an
  // address of six bytes or eight.
  host().set_setting("adapter.Eth9", "0 02:00:4c:4f:4f:50");
  host().set_setting("adapter.Tr0", "1  10-00-5A-01-02-03");
  host().set_setting("adapter.Fddi0", "2 08:00:2b:01:02:03");
  host().set_setting("adapter.Wide0", "0 01:02:03:04:05:06:07:08");
  struct Case {
    const char16_t *device;
    uint32_t medium;
    uint32_t oid;                  // the address's id
    std::vector<uint8_t> address;  // empty: not supported
  };
  // Medium 0 answers the 802.3 id and refuses 802.5, medium 1 does the reverse, and medium 2
  // refuses 802.3. The name matches in either letter case.
  const Case cases[] = {
      {u"\\Device\\eth9", 0, HOST_OID_802_3_ADDRESS, {0x02, 0x00, 0x4c, 0x4f, 0x4f, 0x50}},
      {u"\\Device\\Eth9", 0, HOST_OID_802_5_ADDRESS, {}},
      {u"\\Device\\Tr0", 1, HOST_OID_802_5_ADDRESS, {0x10, 0x00, 0x5a, 0x01, 0x02, 0x03}},
      {u"\\Device\\Tr0", 1, HOST_OID_802_3_ADDRESS, {}},
      {u"\\Device\\Fddi0", 2, HOST_OID_802_3_ADDRESS, {}},
      {u"\\Device\\Wide0", 0, HOST_OID_802_3_ADDRESS, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host_utf8(c.device));
    SCOPED_TRACE(c.oid);
    host_object_t h = nullptr;
    ASSERT_EQ(host_nt_open_file(&h, 0x80000000u, c.device), HOST_STATUS_SUCCESS);
    std::vector<uint8_t> answer;
    EXPECT_EQ(ask(h, HOST_OID_GEN_MEDIA_IN_USE, &answer), HOST_STATUS_SUCCESS);
    EXPECT_EQ(answer, medium_bytes(c.medium));
    uint32_t st = ask(h, c.oid, &answer);
    if (c.address.empty()) {
      EXPECT_EQ(st, HOST_STATUS_NOT_SUPPORTED);
    } else {
      EXPECT_EQ(st, HOST_STATUS_SUCCESS);
      EXPECT_EQ(answer, c.address);
      // One byte short, such as 5 for a six-byte address, fails as a whole, and ask checks that
      // nothing is counted.
      EXPECT_EQ(ask(h, c.oid, &answer, uint32_t(c.address.size() - 1)),
                HOST_STATUS_BUFFER_TOO_SMALL);
    }
    EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);
  }
}

TEST_F(HostNetTest, RequestsThatNoDriverAnswers) {
  host().set_setting("adapter.Eth9", "0 02:00:4c:4f:4f:50");
  // Settings that do not read stand for no adapter.
  const char *bad[] = {"x 02:00:4c:4f:4f:50", "0", "0 0200:4c:4f", "0 zz:00", "0 02:00:",
                       "99999999999 02:00"};
  // The texts become Bad0 to Bad5. They fail by a medium that is no number, a missing address,
  // digits not grouped in pairs, digits that are not hex, a trailing separator, and a medium too
  // large for 32 bits.
  for (size_t i = 0; i < std::size(bad); ++i)
    host().set_setting("adapter.Bad" + std::to_string(i), bad[i]);
  host_object_t h = nullptr;
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(bad[i]);
    std::u16string name = u"\\Device\\Bad" + host_utf16(std::to_string(i));
    EXPECT_EQ(host_nt_open_file(&h, 0, name), HOST_STATUS_OBJECT_NAME_NOT_FOUND);
  }

  ASSERT_EQ(host_nt_open_file(&h, 0, u"\\Device\\Eth9"), HOST_STATUS_SUCCESS);
  uint32_t oid = HOST_OID_GEN_MEDIA_IN_USE;
  uint8_t out[16];
  uint32_t got = 0;
  EXPECT_EQ(host_nt_device_io_control_file(h, 0x170006, &oid, 4, out, sizeof out, &got),
            HOST_STATUS_INVALID_DEVICE_REQUEST);
  // Two bytes of input cannot hold the four-byte id.
  EXPECT_EQ(host_nt_device_io_control_file(h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 2, out,
                                           sizeof out, &got),
            HOST_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(host_nt_device_io_control_file(h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, out,
                                           3, &got),
            HOST_STATUS_BUFFER_TOO_SMALL);
  oid = 0x00010101;  // the supported list: not answered here
  EXPECT_EQ(host_nt_device_io_control_file(h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, out,
                                           sizeof out, &got),
            HOST_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);
  // Back to an id that was answerable, so that the closed handle is the one thing wrong with the
  // next call.
  oid = HOST_OID_GEN_MEDIA_IN_USE;
  EXPECT_EQ(host_nt_device_io_control_file(h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, out,
                                           sizeof out, &got),
            HOST_STATUS_INVALID_HANDLE);

  // A volume is no adapter.
  ASSERT_EQ(host_nt_open_file(&h, 0, u"\\??\\C:"), HOST_STATUS_SUCCESS);
  EXPECT_EQ(host_nt_device_io_control_file(h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, out,
                                           sizeof out, &got),
            HOST_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);
}

// Without a setting, an adapter is the Linux interface of its name.
TEST_F(HostNetTest, LinuxInterfacesAreAdapters) {
  std::string text = qltest::read_file("/sys/class/net/lo/address");
  if (text.empty()) GTEST_SKIP() << "no loopback interface to look at";
  std::vector<uint8_t> expected;
  // Steps over two digits and a separator at a time; the bound stops at the newline that ends the
  // text.
  for (size_t at = 0; at + 1 < text.size(); at += 3)
    expected.push_back(uint8_t(std::stoul(text.substr(at, 2), nullptr, 16)));
  host_net_adapter a;
  // The lookup ignores case, and the name given back is the interface's own spelling.
  ASSERT_TRUE(host_net_find_adapter("LO", &a));
  EXPECT_EQ(a.name, "lo");
  EXPECT_EQ(a.medium, HOST_NDIS_MEDIUM_802_3);
  EXPECT_EQ(a.address, expected);

  host_object_t h = nullptr;
  ASSERT_EQ(host_nt_open_file(&h, 0, u"\\Device\\lo"), HOST_STATUS_SUCCESS);
  std::vector<uint8_t> answer;
  EXPECT_EQ(ask(h, HOST_OID_802_3_ADDRESS, &answer), HOST_STATUS_SUCCESS);
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);

  // A setting of the same name stands in its place.
  host().set_setting("adapter.lo", "1 aa:bb:cc:dd:ee:ff");
  ASSERT_TRUE(host_net_find_adapter("lo", &a));
  EXPECT_EQ(a.medium, HOST_NDIS_MEDIUM_802_5);
  // A name is not a path, so one with "../" in it finds nothing.
  EXPECT_FALSE(host_net_find_adapter("../lo", &a));
  EXPECT_FALSE(host_net_find_adapter("no-such-interface", &a));
}

}  // namespace
