// The stand-in location broker (program 390512, version 3) over UDP and TCP on one port of a
// loopback address: each simulated host of a test is its own address (127.a.b.c), and a test's
// brokers share one port.  It answers the contact handshake with the version and status a test
// scripts, finds servers as scripted, lists the servers it holds, translates path names by its
// path map, describes its host, keeps a client list (registrations add to it) and answers the
// remote-build procedure; it records every request through the stand-in framework.  Listing
// and client-list replies take the older forms on procedures 22, 24 and 26, whatever the
// contact version.  Other modules attach their own procedures through server().on(...).
#ifndef QL_TESTBED_BROKD_BROKD_STANDIN_H
#define QL_TESTBED_BROKD_BROKD_STANDIN_H

#include <cstdint>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "testbed/standin.h"

namespace testbed {

class Brokd {
 public:
  static constexpr uint32_t kProg = 390512;
  static constexpr uint32_t kVers = 3;
  static constexpr uint32_t kContact = 1;

  Brokd();
  // Serves on `address` ("127.a.b.c") and `port` (0: one the system chooses, the same for UDP
  // and TCP); false when the port cannot be had on both transports.
  bool start(const std::string &address, uint16_t port = 0);
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.udp_port(); }

  // The contact handshake answers with this version and status (6 and 0 by default).
  void set_contact(uint32_t version, int32_t status = 0);
  // Calls of the contact procedure received so far.
  size_t contacts() const;
  // The status that the status-only procedures (2, 4, 5, 11, 19) and the restart switch (67)
  // answer with (0 by default), and the switch's answer when the status is 0.
  void set_status(uint32_t proc, int32_t status);
  void set_toggle_answer(int32_t answer);
  // How find (procedure 71, and 3 in the older form) answers: a status, and when it is 0 the
  // server's ports as (wire family 1 IPv4 / 2 IPv6, port) for 71, `v70_port` for 3.
  struct FindAnswer {
    int32_t status = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ports;
    uint16_t v70_port = 0;
  };
  void set_find(FindAnswer answer);
  // How find answers for one program (the program of the request's trait); programs without
  // an answer of their own get the one above.  Each stand-in server registers its own.
  void set_find(uint32_t program, FindAnswer answer);
  // A server's registration: find answers the server `uuid` (16 bytes) of one program with
  // `answer` before the program's own answer, which becomes `answer` too; two servers of one
  // program, each of its own storage, are found apart.  Setting the program's answer above
  // again takes these away.
  void set_find(uint32_t program, const uint8_t (&uuid)[16], FindAnswer answer);
  // The requests of `proc` received so far.
  std::vector<Request> requests_of(uint32_t proc) const;

  // A server the broker knows, for the listings (procedures 73 and 22), in table order; a
  // registration (procedure 2) answered with status 0, and a server added with position 0,
  // takes the next position.
  struct Server {
    uint32_t position = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t protocol = 1;
    std::vector<std::pair<int, uint32_t>> ports;  // (AF_INET / AF_INET6, port in host order)
    uint8_t uuid[16] = {};
    uint32_t value = 0;
    int32_t pid = 0;
    std::string path;
  };
  void add_server(Server server);
  // The host information of procedure 27 (ten texts; an absent one is NULL).  Its status is
  // set_status(27, ...).
  using Texts = std::vector<std::optional<std::string>>;
  void set_hostinfo(Texts texts);
  // A client of the client list (procedures 75/26, lookup 74/24 by host name without regard
  // to case); registrations (28) append the caller with the texts it sent.
  struct Client {
    sockaddr_in6 address{};  // an IPv4 address sits at its start as a sockaddr_in
    Texts texts;
    int64_t last_access = 0;
  };
  void add_client(Client client);
  std::vector<Client> clients() const;
  // Path translations of procedure 23: the first prefix (without regard to case, "/" and ""
  // alike) that begins the global name; none gives status 1002.
  void add_path(std::string global_prefix, std::string local_prefix);
  // The remote-build answer (procedure 60).
  struct BuildAnswer {
    int32_t status = 0;
    int32_t value1 = 0, value2 = 0;
    int64_t value64 = 0;
    int32_t value3 = 0;
    std::string text[3];
  };
  void set_build(BuildAnswer answer);

  StandIn &server() { return server_; }

  // The servers of `program` leave the table once `listings` more listings from the start
  // (position 0) have shown them; -1 cancels.
  void drop_servers_after(uint32_t program, int listings);

 private:
  StandIn server_;
  mutable std::mutex lock_;
  uint32_t version_ = 6;
  int32_t status_ = 0;
  std::map<uint32_t, int32_t> statuses_;
  int32_t toggle_answer_ = 0;
  FindAnswer find_;
  std::map<uint32_t, FindAnswer> finds_;  // by program
  std::map<std::pair<uint32_t, std::string>, FindAnswer> server_finds_;  // by program and uuid
  std::vector<Server> servers_;
  Texts hostinfo_;
  std::vector<Client> clients_;
  std::vector<std::pair<std::string, std::string>> paths_;
  BuildAnswer build_;
  std::map<uint32_t, int> drops_;  // by program: listings still to show its servers

  void add_list_procedures();
  void add_client_procedures();
  int32_t status_of(uint32_t proc) const;  // under lock_
  void drop_listed(uint32_t position);     // under lock_: a listing from `position` begins
};

// Starts this host's broker (`local`, on 127.0.0.1 at a port the system chooses) and one broker
// for each of `addresses` on that same port, as simulated hosts share the broker's one port.
// Another process may hold that port on one of the addresses: then every broker is started
// again on a new port, up to 50 times.  false when no port was free on every address.
bool start_brokers(std::unique_ptr<Brokd> *local, const std::vector<std::string> &addresses,
                   std::vector<std::unique_ptr<Brokd>> *brokers);

// Writes "brokd <port>/udp" to the host root's services file (the only line of that name).
bool publish_brokd(const std::string &root, uint16_t port);

// start_brokers for one other address: `local` on 127.0.0.1, `other` on `address`.
bool start_broker_pair(std::unique_ptr<Brokd> &local, std::unique_ptr<Brokd> &other,
                       const std::string &address);

}  // namespace testbed

#endif
