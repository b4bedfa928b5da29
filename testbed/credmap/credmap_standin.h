// The stand-in credentials mapping server (program 390521, version 1, over UDP) of one
// simulated host: it holds that host's accounts (names, ids, UNIX or NT SIDs, groups), answers
// every procedure of the client with the protocol's records, and records every request through
// the stand-in framework.  Scripts: the contact status and the attribute word, a status for
// every request that names a given user, and silence for the first n contacts (those land on a
// second, silent server that the host's broker names until n contacts have reached it).  With
// "[-]" naming on, it spells every account of its host "[-]\<name>" and takes such names back.
//
// Defaults: driven from one test thread; the handlers run on the serving threads under the
// object's lock.
#ifndef QL_TESTBED_CREDMAP_CREDMAP_STANDIN_H
#define QL_TESTBED_CREDMAP_CREDMAP_STANDIN_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ks/credutl.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/standin.h"

namespace testbed {

class Credmap {
 public:
  static constexpr uint32_t kProg = 390521;
  static constexpr uint32_t kVers = 1;

  struct User {
    std::string name;
    credutl_uid_t uid = 0;
    credutl_sid_t sid{};
    std::string group;  // the primary group's name
    credutl_gid_t gid = 0;
    credutl_sid_t gsid{};
    std::string gecos, home;
    std::vector<std::string> groups;  // names of further groups the host knows
  };
  struct Group {
    std::string name;
    credutl_gid_t gid = 0;
    credutl_sid_t sid{};
  };

  Credmap();
  ~Credmap();
  Credmap(const Credmap &) = delete;
  Credmap &operator=(const Credmap &) = delete;

  // Serves on the loopback `address` ("127.a.b.c") on ephemeral ports; false when a socket
  // cannot be had.
  bool start(const std::string &address);
  void stop();
  // Enters the server in the broker's server table as "credmap_server" and makes the broker
  // find it (after the scripted silent contacts), and sets the host information's system name
  // ("Linux", "Windows NT").
  void register_with(Brokd &broker, const std::string &os_name = "Linux");

  void add_user(User user);
  void add_group(Group group);
  void set_attributes(uint32_t attributes);
  void set_version(uint32_t version);
  void set_contact_status(int32_t status);
  // Every request naming `user` (by name, id or SID) is answered with `status`.
  void set_user_status(const std::string &user, int32_t status);
  void set_dash_naming(bool on);
  // The first `contacts` contacts get no answer; call before register_with.
  void set_silent(int contacts);

  // The requests of `proc` (silent contacts included, in order of arrival).
  std::vector<Request> requests_of(uint32_t proc) const;
  size_t request_count() const;
  uint16_t udp_port() const { return server_.udp_port(); }
  StandIn &server() { return server_; }

 private:
  StandIn server_;
  StandIn silent_;
  mutable std::mutex lock_;
  std::vector<User> users_;
  std::vector<Group> groups_;
  std::map<std::string, int32_t> user_status_;
  uint32_t attributes_ = 1;
  uint32_t version_ = 3;
  int32_t contact_status_ = 0;
  bool dash_ = false;
  int silent_contacts_ = 0;

  Brokd *broker_ = nullptr;
  std::thread watcher_;
  std::mutex watch_lock_;
  std::condition_variable watch_cv_;
  bool stopping_ = false;

  void add_procedures();
  void watch();
  // Under lock_: look-ups over the host's accounts.
  const User *user_named(const char *name) const;
  const User *user_of(credutl_uid_t uid) const;
  const User *user_of(const credutl_sid_t &sid) const;
  const Group *group_named(const char *name) const;
  const Group *group_of(credutl_gid_t gid) const;
  const Group *group_of(const credutl_sid_t &sid) const;
  std::string spelled(const std::string &name) const;
  int32_t status_for(const User *user) const;
};

}  // namespace testbed

#endif
