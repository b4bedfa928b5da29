// Host information records on the wire, installation options, the family check, the client
// list and the remote-build host information, against stand-in brokers.
#include "brokd/brokd_hostinfo.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd.h"
#include "ks/imsg.h"
#include "nt/ntregy.h"
#include "brokd_hosts.h"
#include "xdr_words.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

class BrokdHostinfo : public brokdtest::BrokdHosts {};

using qltest::words;

// The older entry form: an IPv4-mapped client address goes out as its IPv4 address (another
// address as zeros), and comes back IPv4-mapped.
TEST_F(BrokdHostinfo, OlderEntryFormGoldenBytes) {
  clnt_entry_t e{};
  e.address.sin6_family = AF_INET6;
  // The port is stored in network order but expected as the plain word 0x1234, so the encoder has
  // to convert it first. On a little-endian host a missing conversion would give 0x3412.
  e.address.sin6_port = htons(0x1234);
  inet_pton(AF_INET6, "::ffff:10.1.2.3", &e.address.sin6_addr);
  char name[] = "ab";
  e.hostinfo.host_name = name;
  e.last_access = 7;
  const Bytes got = testbed::encode(reinterpret_cast<xdrproc_t>(xdr_clnt_entry_v70_t), &e);
  // One word for the IPv4 address, one for the port, then the host name: 1 says a text is present,
  // 2 is its length, and the two characters follow, padded with zeros to a four-byte boundary.
  Bytes want = words({0x0a010203, 0x1234, 1, 2});
  want.insert(want.end(), {'a', 'b', 0, 0});
  // Text 0 is the host name already written. The remaining texts are null and take one zero word
  // each, with no length after it.
  for (int i = 1; i < BROKD_HOSTINFO_TEXTS; ++i) {
    const Bytes absent = words({0});
    want.insert(want.end(), absent.begin(), absent.end());
  }
  const Bytes times = words({0, 7});
  want.insert(want.end(), times.begin(), times.end());
  EXPECT_EQ(got, want);

  XDR x;
  // xdrmem_create takes a writable pointer, so the decoder reads from a copy and the const
  // original stays as encoded.
  Bytes copy = got;
  xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
  // The zeroed entry matters: XDR allocates a text where it finds a null pointer, and would write
  // through a leftover one.
  clnt_entry_t back{};
  ASSERT_TRUE(xdr_clnt_entry_v70_t(&x, &back));
  EXPECT_EQ(back.address.sin6_family, AF_INET6);
  EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&back.address.sin6_addr));
  // Comparing all 16 bytes shows that the ::ffff: prefix was rebuilt, since the wire carried just
  // the last four.
  EXPECT_EQ(std::memcmp(&back.address.sin6_addr, &e.address.sin6_addr, 16), 0);
  EXPECT_STREQ(back.hostinfo.host_name, "ab");
  EXPECT_EQ(back.last_access, 7);
  // The decoded texts are heap copies and are released here. The texts of e are not, because its
  // host name is the local array.
  brokd_hostinfo_free(&back.hostinfo);

  // An fe80:: address has no IPv4 form. The first word is enough to show the zeros, as the address
  // leads the record.
  inet_pton(AF_INET6, "fe80::1", &e.address.sin6_addr);
  const Bytes zeros = testbed::encode(reinterpret_cast<xdrproc_t>(xdr_clnt_entry_v70_t), &e);
  EXPECT_EQ(Bytes(zeros.begin(), zeros.begin() + 4), words({0}));
}

// The -no_servers word is taken out and counted, and what remains is joined again with single
// spaces: "-x  -no_servers   -y" gives 1 and "-x -y". When nothing remains, other is null rather
// than an empty string.
TEST_F(BrokdHostinfo, ParseOptions) {
  struct Case {
    const char *options;
    int no_servers;
    const char *other;
  } cases[] = {
      {nullptr, 0, nullptr},
      {"", 0, nullptr},
      {"-no_servers", 1, nullptr},
      {"-x  -no_servers   -y", 1, "-x -y"},
      {"-x", 0, "-x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options ? c.options : "(null)");
    clnt_hostinfo_t info{};
    // The cases are string literals, so the parser may read the options but must not write into
    // them.
    info.options = const_cast<char *>(c.options);
    // Starting at 7 makes the parser write the 0 itself; a field left untouched would fail the
    // comparison.
    brokd_hostinfo_opts_t opts{7, nullptr};
    ASSERT_EQ(brokd_hostinfo_parse_opts(&info, &opts), 0);
    EXPECT_EQ(opts.no_servers, c.no_servers);
    if (c.other) {
      EXPECT_STREQ(opts.other, c.other);
    } else {
      EXPECT_EQ(opts.other, nullptr);
    }
    // Runs for each case, including those where other is null.
    brokd_hostinfo_free_opts(&opts);
  }
}

// The answer rests on the OS name in the broker's record: "Windows NT" gives 0 and "Linux" gives
// 1. A record without that text is an error with its own message, not a guess.
TEST_F(BrokdHostinfo, OtherOperatingSystemFamily) {
  struct Case {
    const char *os;  // of hostA; NULL: none reported
    int status;
    int hetero;
    const char *message;
  } cases[] = {
      {"Windows NT", 0, 0, nullptr},
      {"Linux", 0, 1, nullptr},
      {nullptr, BROKD_STATUS_NO_SERVER, -1, "No OS-Name info for server \"hostA\".\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.os ? c.os : "(none)");
    const auto r = child([&] {
      // Text 0 is the host name and text 3 the OS name. Texts left unassigned are absent from the
      // record.
      testbed::Brokd::Texts texts(10);
      texts[0] = "hostA";
      if (c.os) texts[3] = c.os;
      broker(0).set_hostinfo(texts);
      // -1 is neither of the two answers, and the case without an OS name expects to find it after
      // the call.
      int hetero = -1;
      CHILD_CHECK_EQ(brokd_is_hetero_server("hostA", &hetero), c.status);
      CHILD_CHECK_EQ(hetero, c.hetero);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.message) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
  // The .invalid domain is reserved and does not resolve, so this fails before a record exists and
  // gives a different status from a record that lacks the OS name.
  const auto r = child([&] {
    int hetero = -1;
    CHILD_CHECK_EQ(brokd_is_hetero_server("nohost.invalid", &hetero), BROKD_STATUS_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to get host information for host \"nohost.invalid\": "));
}

// The local host's record names the registry host while the memory layer traces its heap
// (each block then carries the tracer's guard): the host name's copy goes back to that heap.
TEST_F(BrokdHostinfo, LocalRecordWhileTheHeapIsTraced) {
  const auto r = child([&] {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostC", nullptr), 0);
    // Tracing goes on before the record is built and off after it is freed, so the copy is both
    // allocated and released under the guard.
    imsg_set_trace_subsys("ks/stg");
    imsg_set_trace_verbosity(1);
    clnt_hostinfo_t info{};
    CHILD_CHECK_EQ(brokd_hostinfo(nullptr, &info), 0);
    CHILD_CHECK(info.registry_host != nullptr && std::string(info.registry_host) == "hostC");
    brokd_hostinfo_free(&info);
    imsg_set_trace_verbosity(0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A process registers with the brokers of its first two registry hosts only, once each.
TEST_F(BrokdHostinfo, RegistersWithTwoBrokersAtMost) {
  const auto r = child([&] {
    // hostA comes twice to show that a repeat adds nothing, and hostC comes third, past the limit.
    // Each pass opens and frees its own handle, so the count has to outlive a handle.
    for (int i : {0, 0, 1, 2}) {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle(name(i).c_str(), &h), 0);
      brokd_clnt_list_register(h);
      brokd_free_handle(h);
    }
    CHILD_CHECK_EQ(broker(0).clients().size(), 1);
    CHILD_CHECK_EQ(broker(1).clients().size(), 1);
    // Looking at requests rather than clients shows that the third broker was not even contacted.
    if (!broker(2).requests_of(BROKD_PROC_CLNT_LIST_REGISTER).empty()) return 3;
    const auto texts = broker(0).clients()[0].texts;
    CHILD_CHECK(texts[0] && *texts[0] == me_);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The list in both forms: a broker of version 5 is asked with 26 and 24, and its IPv4 clients
// come back IPv4-mapped; one of version 6 with 75 and 74, the address as it was.
TEST_F(BrokdHostinfo, ClientListInBothForms) {
  for (uint32_t version : {6u, 5u}) {
    SCOPED_TRACE(version);
    // Each version gets its own child, and so brokers that start with no clients.
    const auto r = child([&] {
      broker(0).set_contact(version);
      for (int i = 0; i < 3; ++i) {
        testbed::Brokd::Client c;
        auto *v4 = reinterpret_cast<sockaddr_in *>(&c.address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(0x0a000001 + i);
        c.texts = {"client" + std::to_string(i)};
        c.last_access = 100 + i;
        broker(0).add_client(c);
      }
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
      int position = 0, done = -1;
      uint32_t count = 0, seen = 0;
      clnt_entry_t *entries = nullptr;
      // Three clients fetched at most two at a time take two calls, with counts 2 and 1. The
      // position carries over from one call to the next, and done becomes 1 on the last.
      while (done != 1) {
        CHILD_CHECK_EQ(brokd_clnt_list_get(h, 0, 2, &position, &done, &count, &entries), 0);
        for (uint32_t i = 0; i < count; ++i, ++seen) {
          const clnt_entry_t &e = entries[i];
          CHILD_CHECK_EQ(std::string(e.hostinfo.host_name), "client" + std::to_string(seen));
          CHILD_CHECK_EQ(e.last_access, int64_t(100 + seen));
          const uint32_t want = 0x0a000001 + seen;
          if (version == 6) {
            auto *v4 = reinterpret_cast<const sockaddr_in *>(&e.address);
            CHILD_CHECK_EQ(v4->sin_family, AF_INET);
            CHILD_CHECK_EQ(ntohl(v4->sin_addr.s_addr), want);
          } else {
            uint32_t got;
            // The last four bytes of an IPv4-mapped address are the IPv4 address, in network
            // order.
            std::memcpy(&got, &e.address.sin6_addr.s6_addr[12], 4);
            CHILD_CHECK(IN6_IS_ADDR_V4MAPPED(&e.address.sin6_addr));
            CHILD_CHECK_EQ(ntohl(got), want);
          }
        }
        // The free call also clears the pointer, so the next round starts from null again.
        brokd_clnt_list_get_free(h, count, &entries);
        CHILD_CHECK_EQ(entries, nullptr);
      }
      CHILD_CHECK_EQ(seen, 3);
      clnt_entry_t one{};
      // The client was added as "client1", so finding it by "CLIENT1" shows that case is ignored.
      CHILD_CHECK_EQ(brokd_clnt_list_lookup(h, "CLIENT1", &one), 0);
      // Both facts are worked out before the entry is freed, because the host name belongs to it.
      const bool mapped = IN6_IS_ADDR_V4MAPPED(&one.address.sin6_addr);
      const bool named = std::string(one.hostinfo.host_name) == "client1";
      brokd_clnt_list_lookup_free(h, &one);
      const int missing = brokd_clnt_list_lookup(h, "nobody", &one);
      brokd_free_handle(h);
      CHILD_CHECK(named);
      CHILD_CHECK_EQ(mapped, (version == 5));
      CHILD_CHECK_EQ(missing, 1002);
      // Two list requests are the two batches above, and two lookups are the name found and the
      // name missing.
      const uint32_t get = version == 6 ? 75 : 26, lookup = version == 6 ? 74 : 24;
      CHILD_CHECK(broker(0).requests_of(get).size() == 2 &&
                  broker(0).requests_of(lookup).size() == 2);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(BrokdHostinfo, ClientListFailures) {
  const auto r = child([&] {
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
    // The two failures arise at different levels: the lookup is refused by the RPC layer and
    // becomes BROKD_STATUS_NO_PROCEDURE, while the list call is answered with the broker's own
    // status, 1020, which is passed through unchanged.
    broker(0).server().fault(BROKD_PROC_CLNT_LIST_LOOKUP, testbed::Fault::proc_unavailable);
    broker(0).set_status(BROKD_PROC_CLNT_LIST_GET, 1020);
    clnt_entry_t e{};
    const int lookup = brokd_clnt_list_lookup(h, "x", &e);
    int position = 0, done = 0;
    uint32_t count = 0;
    clnt_entry_t *entries = nullptr;
    const int get = brokd_clnt_list_get(h, 0, 5, &position, &done, &count, &entries);
    brokd_free_handle(h);
    CHILD_CHECK(lookup == BROKD_STATUS_NO_PROCEDURE && get == 1020 && entries == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the lookup prints nothing
}

TEST_F(BrokdHostinfo, RemoteBuildTextsAreBoundedByTheirBuffers) {
  const auto r = child([&] {
    testbed::Brokd::BuildAnswer a;
    // The status is an error, yet the values and texts are still expected in the caller's
    // variables.
    a.status = 1020;
    a.value1 = -1;
    a.value2 = 2;
    a.value64 = -3;
    a.value3 = 4;
    a.text[0] = "short";
    a.text[1] = "a text longer than its buffer";
    a.text[2] = "";
    broker(0).set_build(a);
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
    int32_t v1 = 0, v2 = 0, v3 = 0;
    int64_t v64 = 0;
    // t2 has room for seven characters and the terminator, hence "a text " below. t3 starts as
    // "xyz" so that the empty text has to write its terminator.
    char t1[16], t2[8], t3[4] = "xyz";
    const int status = brokd_remote_build_request_hi(h, "hostB", 1000, 1001, &v1, &v2, &v64,
                                                     &v3, t1, sizeof t1, t2, sizeof t2, t3,
                                                     sizeof t3);
    brokd_free_handle(h);
    CHILD_CHECK_EQ(status, 1020);
    CHILD_CHECK_EQ(v1, -1);
    CHILD_CHECK_EQ(v2, 2);
    CHILD_CHECK_EQ(v64, -3);
    CHILD_CHECK_EQ(v3, 4);
    CHILD_CHECK_EQ(std::string(t1), "short");
    CHILD_CHECK_EQ(std::string(t2), "a text ");
    CHILD_CHECK_EQ(t3[0], '\0');
    const auto reqs = broker(0).requests_of(BROKD_PROC_REMOTE_BUILD_HI);
    CHILD_CHECK_EQ(reqs.size(), 1);
    const Bytes &args = reqs[0].args;  // header, "hostB", uid, gid
    // The uid and gid are the last two words, eight bytes, so the comparison does not depend on
    // the header before them.
    const Bytes tail(args.end() - 8, args.end());
    return tail == words({1000, 1001}) ? 0 : 6;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
