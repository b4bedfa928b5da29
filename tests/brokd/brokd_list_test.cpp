// Listing a broker's servers: the record format, listings longer than one reply, the older
// form, matching lists and server entries, against stand-in brokers.
#include "brokd/brokd_list.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brokd/brokd.h"
#include "brokd/brokd_reg.h"
#include "brokd/brokd_sock.h"
#include "brokd_hosts.h"
#include "ks/stg.h"
#include "xdr_words.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BrokdList : public brokdtest::BrokdHosts {
 protected:
  // Derives the process id and the first uuid byte from the position, so that one lookup key picks
  // one server: position 5 gives pid 105, position 2 a uuid that starts with byte 02. The uuid
  // byte stays distinct only for positions up to 255; 256 would wrap to 0.
  static testbed::Brokd::Server server(uint32_t position, uint32_t program, std::string path,
                                       std::vector<std::pair<int, uint32_t>> ports = {
                                           {AF_INET, 2000}}) {
    testbed::Brokd::Server s;
    s.position = position;
    s.program = program;
    s.version = 1;
    s.protocol = BROKD_PROTO_UDP;
    s.ports = std::move(ports);
    s.uuid[0] = uint8_t(position);
    s.value = 3;
    s.pid = int32_t(100 + position);
    s.path = std::move(path);
    return s;
  }
};

using qltest::words;

// One record of a 1-byte path takes 64 bytes in the buffer, and 64 on the wire before the end.
TEST_F(BrokdList, RecordOfAOneBytePath) {
  // Zeroed first, because the test ends by comparing all 64 bytes, including those that no field
  // assignment below touches.
  alignas(8) unsigned char buffer[64] = {};
  auto *r = reinterpret_cast<brokd_server_rec_t *>(buffer);
  r->position = 9;
  r->program = 390521;
  r->version = 1;
  r->protocol = 2;
  r->port_count = 1;
  r->ports[0] = brokd_server_port_t{AF_INET6, 0x1234};
  r->uuid.time_low = 0x01020304;
  r->value = 5;
  r->pid = 77;
  r->path_len = 1;
  r->path[0] = 'p';
  brokd_list_servers_reply_t reply{};
  reply.buffer = buffer;
  reply.size = sizeof buffer;
  reply.complete = 1;
  const Bytes got =
      testbed::encode(reinterpret_cast<xdrproc_t>(xdr_brokd_list_servers_reply_common_t), &reply);
  // The path goes out ahead of the record's numeric fields, padded from one byte to four as XDR
  // requires. The family is sent as a protocol number, 2 for AF_INET6, not as the platform's
  // constant. The last word is the complete flag.
  Bytes want = words({0, 0, 1});
  want.insert(want.end(), {'p', 0, 0, 0});
  for (const Bytes &b : {words({9, 390521, 1, 2, 1, 2, 0x1234}),
                         words({0x01020304, 0, 0, 0, 5, 77, 0xFFFFFFFF, 1})})
    want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(got, want);

  // Decoded into a buffer of exactly one record's size.
  Bytes wire = got;
  // Left uninitialised on purpose of the comparison below: the 64 bytes can be relied on to match
  // only if the decoder also writes the terminator and the padding after the path.
  alignas(8) unsigned char back[64];
  brokd_list_servers_reply_t in{};
  in.buffer = back;
  // The room equals the record exactly, so a decoder that demanded even one spare byte would fail
  // here.
  in.size = sizeof back;
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(wire.data()), u_int(wire.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_brokd_list_servers_reply_common_t(&x, &in));
  EXPECT_EQ(in.used, 64u);
  EXPECT_EQ(in.records, 1u);
  EXPECT_EQ(in.complete, 1);
  EXPECT_EQ(std::memcmp(back, buffer, 64), 0);
}

TEST_F(BrokdList, ListingGoesOnUntilComplete) {
  // At 104 bytes a record, at most 84 fit in 8744 bytes, so 200 servers need at least three
  // replies. The caller's 20000 bytes are no help, since one call returns no more than
  // BROKD_LIST_REPLY_MAX.
  constexpr uint32_t kServers = 200;  // 104-byte records: several replies of 8744 bytes
  const auto r = child([&] {
    for (uint32_t i = 1; i <= kServers; ++i)
      broker(0).add_server(server(i, 390521, std::string(40, char('a' + i % 26))));
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
    std::vector<unsigned char> buffer(20000);
    // Position 0 asks for the listing from its start; the servers are numbered from 1. After that,
    // each call is given the position that the previous one returned in next.
    uint32_t position = 0, seen = 0;
    int complete = 0;
    while (!complete) {
      uint32_t next = 0;
      size_t used = 0;
      CHILD_CHECK_EQ(
          brokd_list_servers(h, position, buffer.size(), buffer.data(), &next, &used, &complete),
          0);
      CHILD_CHECK(used <= BROKD_LIST_REPLY_MAX);
      // Records vary in size with their path, so the walk has to step by BROKD_SERVER_REC_SIZE of
      // the record just read; sizeof the struct would land in the wrong place.
      for (size_t off = 0; off < used; ++seen) {
        const auto *rec = reinterpret_cast<const brokd_server_rec_t *>(buffer.data() + off);
        const char *path = reinterpret_cast<const char *>(rec) + BROKD_SERVER_REC_FIXED;
        // Numbering carries on across calls, so this catches a record that is lost or repeated
        // where one reply ends and the next begins.
        CHILD_CHECK_EQ(rec->position, seen + 1);
        CHILD_CHECK_EQ(rec->path_len, 40);
        // path_len leaves out the terminator, which is nevertheless present in the buffer.
        CHILD_CHECK_EQ(path[40], '\0');
        off += BROKD_SERVER_REC_SIZE(rec->path_len);
      }
      position = next;
    }
    // A buffer too small for the next record makes no progress.
    uint32_t next = 0;
    size_t used = 0;
    // The next record needs 104 bytes and gets 100. The call has to report this as a status: a
    // success with nothing used and complete still 0 would keep a loop like the one above running
    // for ever.
    const int small = brokd_list_servers(h, 0, 100, buffer.data(), &next, &used, &complete);
    brokd_free_handle(h);
    CHILD_CHECK_EQ(seen, kServers);
    CHILD_CHECK_EQ(small, BROKD_STATUS_NO_SERVER);
    CHILD_CHECK(broker(0).requests_of(BROKD_PROC_LIST_SERVERS).size() > 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdList, OlderBrokerListsOneIpv4Port) {
  const auto r = child([&] {
    broker(0).set_contact(5);
    // The IPv6 port comes first, so getting 901 back shows that the older form picks the port by
    // family and not by its place in the list.
    broker(0).add_server(server(1, 390521, "/v", {{AF_INET6, 900}, {AF_INET, 901}}));
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
    alignas(8) unsigned char buffer[256];
    uint32_t next = 0;
    size_t used = 0;
    int complete = 0;
    const int status = brokd_list_servers(h, 0, sizeof buffer, buffer, &next, &used, &complete);
    brokd_free_handle(h);
    CHILD_CHECK_EQ(status, 0);
    CHILD_CHECK_EQ(next, 1);
    CHILD_CHECK(complete);
    const auto *rec = reinterpret_cast<const brokd_server_rec_t *>(buffer);
    CHILD_CHECK_EQ(rec->port_count, 1);
    CHILD_CHECK_EQ(rec->ports[0].family, AF_INET);
    CHILD_CHECK_EQ(rec->ports[0].port, 901);
    CHILD_CHECK_EQ(broker(0).requests_of(BROKD_PROC_LIST_SERVERS_V70).size(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Paths of 97 to 98 bytes: six records to a call of 1088 bytes.
std::string path_of(uint32_t i) { return "/vobs/p" + std::to_string(i) + std::string(90, 'x'); }

TEST_F(BrokdList, MatchingServers) {
  tbs_uuid_t second{};
  std::memcpy(&second, "\x02", 1);  // the uuid of the server at position 2
  // Each case sets at most one criterion; -1 or a null pointer leaves the others open. The keys
  // follow from how the servers are added: odd positions have program 390521 and even ones 390527,
  // port 2003 is 2000 + 3, and pid 105 is 100 + 5.
  struct Case {
    const char *name;
    int32_t program, port, pid;
    const tbs_uuid_t *uuid;
    std::string path;  // "" for any
    std::vector<uint32_t> positions;
  } cases[] = {
      {"any", -1, -1, -1, nullptr, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"program", 390527, -1, -1, nullptr, "", {2, 4, 6, 8, 10, 12}},
      {"port", -1, 2003, -1, nullptr, "", {3}},
      {"pid", -1, -1, 105, nullptr, "", {5}},
      {"uuid", -1, -1, -1, &second, "", {2}},
      {"path", -1, -1, -1, nullptr, path_of(7), {7}},
      {"path is not a prefix", -1, -1, -1, nullptr, path_of(1), {1}},
      {"none", 1, -1, -1, nullptr, "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&] {
      // Twelve records of 1088-byte calls: more than one call.
      for (uint32_t i = 1; i <= 12; ++i)
        broker(0).add_server(server(i, i % 2 ? 390521 : 390527, path_of(i), {{AF_INET, 2000 + i}}));
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
      // Needs no set-up by the caller: the call makes it the head of a circular list, which the
      // checks below rely on even when nothing matches.
      brokd_list_link_t list;
      const int status =
          brokd_list_matching_servers(h, c.program, -1, -1, c.port, c.uuid, c.pid,
                                      c.path.empty() ? nullptr : c.path.c_str(), &list);
      brokd_free_handle(h);
      CHILD_CHECK_EQ(status, 0);
      std::vector<uint32_t> got;
      // The walk ends on coming back to the head, not on null, and an empty result is a head that
      // points to itself. The cast works because the link sits at the start of each element.
      for (brokd_list_link_t *p = list.next; p != &list; p = p->next)
        got.push_back(reinterpret_cast<brokd_server_elem_t *>(p)->u.rec.position);
      brokd_destroy_server_entry_list(&list);
      // Destroying the entries leaves the head as a valid empty list, not pointing at freed
      // elements.
      CHILD_CHECK_EQ(list.next, &list);
      CHILD_CHECK_EQ(got, c.positions);
      // This holds for "none" too: the listing is followed past its first reply even when nothing
      // has matched.
      CHILD_CHECK(broker(0).requests_of(BROKD_PROC_LIST_SERVERS).size() > 1);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // With a null handle the call has to return before it touches the list, which is null here as
  // well.
  EXPECT_EQ(brokd_list_matching_servers(nullptr, -1, -1, -1, -1, nullptr, -1, nullptr, nullptr),
            BROKD_STATUS_NO_SERVER);
}

// An entry takes the first family both sides have; its pathname stops at the length or at a
// zero byte within it, and is always terminated.
TEST_F(BrokdList, ServerEntry) {
  const auto r = child([&] {
    brokd_handle_t *dual = nullptr, *v4 = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostDual", &dual), 0);
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &v4), 0);
    brokd_server_elem_t elem{};
    brokd_server_rec_t &rec = elem.u.rec;
    rec.position = 4;
    rec.program = 390521;
    rec.port_count = 1;
    // The record offers IPv6 alone, so the dual host shares a family with it and the IPv4 host
    // shares none, which gives a null entry.
    rec.ports[0] = brokd_server_port_t{AF_INET6, 900};
    rec.pid = 42;
    rec.path_len = 5;
    // Six bytes are copied but path_len is 5, so the limit falls after the first z. The zero byte
    // at index 3 comes sooner and the result is "/ab".
    std::memcpy(rec.path, "/ab\0zz", 6);
    stg_area_t area = stg_create_area(0);
    const brokd_server_entry_t *e = brokd_get_server_entry(dual, &elem, area);
    const brokd_server_entry_t *none = brokd_get_server_entry(v4, &elem, area);
    // Failures are kept in rc, the first one winning, so that the area and both handles are still
    // released at the end.
    int rc = 0;
    if (e == nullptr || none != nullptr) rc = 2;
    else if (e->address.sin6_family != AF_INET6 || ntohs(e->address.sin6_port) != 900) rc = 3;
    else if (std::string(e->path) != "/ab" || e->pid != 42 || e->position != 4) rc = 4;
    rec.path_len = 2;
    // The byte after the two counted ones is z, not zero, so "xy" comes out only if the entry
    // terminates the path itself.
    std::memcpy(rec.path, "xyz", 4);
    const brokd_server_entry_t *cut = brokd_get_server_entry(dual, &elem, area);
    if (rc == 0 && (cut == nullptr || std::string(cut->path) != "xy")) rc = 5;
    stg_delete_area(&area);
    brokd_free_handle(dual);
    brokd_free_handle(v4);
    return rc;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// What a server registers is what the broker lists: the ports as the server bound them.
TEST_F(BrokdList, RegisteredServerIsListed) {
  install_broker();
  const auto r = child([&] {
    brokd_socket_desc_t sockets[2];
    int count = 0;
    CHILD_CHECK_EQ(brokd_alloc_sockets(BROKD_SOCK_DGRAM, 0, 390521, sockets, &count), 0);
    const tbs_uuid_t uuid = {0x0a0b0c0d, 1, 2, 3, 4, {5, 6, 7, 8, 9, 10}};
    const brokd_rpc_trait_t trait = {390521, 1, BROKD_PROTO_UDP};
    const int registered = brokd_register_server(nullptr, &trait, &uuid, "\\vobs\\ab", sockets, count);
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(registered, 0);
    CHILD_CHECK_EQ(brokd_get_handle(nullptr, &h), 0);
    brokd_list_link_t list;
    const int status = brokd_list_matching_servers(h, 390521, 1, BROKD_PROTO_UDP, -1, &uuid, -1,
                                                   "\\vobs\\ab", &list);
    // Exactly one match is wanted: the first link is not the head, and the one after it is.
    int rc = status != 0 || list.next == &list || list.next->next != &list ? 3 : 0;
    if (rc == 0) {
      const brokd_server_rec_t &rec = reinterpret_cast<brokd_server_elem_t *>(list.next)->u.rec;
      uint16_t bound = 0;
      // The last descriptor is used because it exists whether one or two sockets were made. The
      // port is read in network order, while the listed one is in host order; equal indexes also
      // show that registration kept the order of the sockets.
      sysutl_sockaddr_get_port(reinterpret_cast<const sockaddr *>(&sockets[count - 1].address),
                               &bound);
      if (rec.port_count != uint32_t(count) || rec.ports[count - 1].port != ntohs(bound)) rc = 4;
    }
    brokd_destroy_server_entry_list(&list);
    brokd_free_handle(h);
    for (int i = 0; i < count; ++i) close(sockets[i].socket);
    return rc;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
