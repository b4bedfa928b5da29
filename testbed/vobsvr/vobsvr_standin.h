// The stand-in vob server (program 390514, version 3) of one VOB on one simulated host, over
// TCP and UDP on one port of that host's loopback address.  It acts on real files in a storage
// directory the test gives (create, remove, replace, rename, fsync, symlink, remove rights and
// make permanent, 1067 when the target exists; a directory is removed with what it holds), keeps the owner, mode and ACL of each container
// in memory (protect sets them, check compares them and answers a scripted report), answers
// the VOB owner, its clock, the feature check and the pipe names as scripted, and records every
// request (with its transport) through the stand-in framework.  A list request can be made to
// stop at a scripted position with a status.  It decides nothing on the caller's credentials.
//
// Modes: level 5, or level 4 (the contact at 5 answers 1007 with level 4; procedures 37 to 42
// are not offered); a contact answering another VOB's uuid; per procedure a reply status, or a
// fault of the framework.  Exit (procedure 2) answers, then the server falls silent (or, scripted
// to restart, goes on as a new server would); the broker
// drops its entry after a scripted number of listings.  The lock (procedure 42) answers busy
// while another client holds it, until the test releases it.
//
// Defaults: driven from one test thread; the handlers run on the serving thread under the
// object's lock.
#ifndef QL_TESTBED_VOBSVR_VOBSVR_STANDIN_H
#define QL_TESTBED_VOBSVR_VOBSVR_STANDIN_H

#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testbed/brokd/brokd_standin.h"
#include "testbed/standin.h"
#include "vob/session/vobsvr_xdr.h"

namespace testbed {

class VobServer {
 public:
  static constexpr uint32_t kProg = VOBSVR_PROGRAM;
  static constexpr uint32_t kVers = VOBSVR_VERSION;

  // The server of the replica `uuid`, whose storage directory is the Linux directory `dir`.
  VobServer(const tbs_uuid_t &uuid, std::string dir);
  VobServer(const VobServer &) = delete;
  VobServer &operator=(const VobServer &) = delete;

  // Serves on the loopback `address` ("127.a.b.c") on one port for both transports.
  bool start(const std::string &address);
  void stop() { server_.stop(); }
  // Enters the server in `broker`'s table as (390514, 3, UDP, uuid, host_path) and makes the
  // broker's finds of program 390514 answer with its port.
  void register_with(Brokd &broker, const std::string &host_path);

  // --- Scripts ---
  void set_level(uint32_t level);  // 5 (default) or 4
  // The contact answers `uuid` in place of the served one (std::nullopt: the served one).
  void set_contact_uuid(std::optional<tbs_uuid_t> uuid);
  // The next `calls` calls of `proc` (0: all) after the next `skip` ones are answered with
  // `status`; with `acts` false they leave the files and protections as they were.
  void set_status(uint32_t proc, int32_t status, int calls = 0, bool acts = true, int skip = 0);
  void set_fault(uint32_t proc, Fault fault, int calls = 0, int delay_ms = 0) {
    server_.fault(proc, fault, calls, delay_ms);
  }
  void set_owner(const credutl_sid_credentials_t &owner);
  void set_time(const struct timeval &time);
  // With `on`, making a container permanent under a name already taken gives it a fresh name
  // beside it ("<name>.1", ...), which the answer names, as the vob server does for a second
  // container of one element; off (the default), such a name answers 1067.
  void fresh_names(bool on) { fresh_names_ = on; }
  void set_feature(int32_t answer, std::optional<std::string> text);
  void set_pipe_name(std::string name);
  // The check procedures answer `result` 1 and this report when the protections differ (and
  // result 0 with no report when they agree); `truncated` is sent by procedure 39.
  void set_report(std::optional<std::string> report, bool truncated);
  // The check procedures answer `result` (with the report when it is not 0) for `pname`
  // (relative, "\" or "/" separators) in place of their comparison: 1 a missing container, 2
  // a misprotected one; std::nullopt drops the script.
  void set_check_result(const std::string &pname, std::optional<uint32_t> result);
  // The preserving-container request (deferred deletion) answers 1 for `pname` (relative, "\"
  // or "/" separators); every other pathname answers 0.
  void set_preserving(const std::string &pname);
  // The check of a pathname's file system (40) answers `answer` for `pname` (relative, "\"
  // or "/" separators) in place of its default (1 for a container kept with an ACL, else 0);
  // std::nullopt drops the script.
  void set_fs_acls_answer(const std::string &pname, std::optional<int32_t> answer);
  // Create and make permanent answer `pname` in place of the pathname they made (std::nullopt:
  // the one made).
  void set_reply_pname(std::optional<std::string> pname);
  // The next list request (41) stops before the container at `index` (0-based) and answers
  // `status` with that index; the containers before it are protected.
  void set_list_stop(int32_t index, int32_t status);
  // Exit drops the broker's entry once `listings` more listings have shown it (-1: never).
  void drop_entry_after(Brokd &broker, int listings);
  // With `restarts`, an exit answers and the server goes on serving, as the next request
  // would start a new server; exits() counts them either way.
  void set_restarts(bool restarts);
  // Another client holds the lock (busy answers) until release_lock().
  void hold_lock();
  void release_lock();

  // --- What the server holds ---
  struct Protection {
    credutl_sid_credentials_t owner{};
    uint32_t mode = 0;
    bool has_acl = false;
    vob_mtype_t acl_kind = 0;
    tbs_acl_permission_set_t perms = 0;
  };
  // The protections kept for a container, by its relative pathname with "/" separators.
  std::optional<Protection> protection(const std::string &pname) const;
  // Every protection applied by procedures 29, 38 and 41, in the order applied (one per
  // container of a list), with the pathname as sent.
  struct Applied {
    uint32_t proc = 0;
    std::string pname;
    Protection protection;
  };
  std::vector<Applied> applied() const;
  // The container removals (15: the pathname) and replacements (16: the container, then its
  // replacement) asked for, as sent and in order, whatever their outcome.
  std::vector<std::string> removed() const;
  std::vector<std::pair<std::string, std::string>> replaced() const;
  const std::string &dir() const { return dir_; }
  bool exited() const;
  size_t exits() const { return count(VOBSVR_PROC_EXIT); }

  // The requests of `proc` received so far, and their count.
  std::vector<Request> requests_of(uint32_t proc) const;
  size_t count(uint32_t proc) const { return requests_of(proc).size(); }
  size_t count() const { return server_.request_count(); }
  // The request headers of `proc` as received (the header opens every request).
  std::vector<vobsvr_hdr_req_t> headers_of(uint32_t proc) const;
  uint16_t port() const { return server_.tcp_port(); }
  StandIn &server() { return server_; }

 private:
  struct StatusScript {
    int32_t status = 0;
    int calls = 0;
    bool acts = true;
    int skip = 0;
  };

  StandIn server_;
  const tbs_uuid_t uuid_;
  const std::string dir_;
  mutable std::mutex lock_;
  uint32_t level_ = VOBSVR_LEVEL;
  std::optional<tbs_uuid_t> contact_uuid_;
  std::map<uint32_t, StatusScript> statuses_;
  credutl_sid_credentials_t owner_{};
  struct timeval time_{};
  bool fresh_names_ = false;
  int32_t feature_answer_ = 0;
  std::optional<std::string> feature_text_;
  std::string pipe_name_;
  std::optional<std::string> report_;
  bool truncated_ = false;
  std::optional<std::pair<int32_t, int32_t>> list_stop_;  // index, status
  std::optional<std::string> reply_pname_;
  std::map<std::string, Protection> protections_;
  std::map<std::string, int32_t> fs_acls_answers_;
  std::set<std::string> preserving_;  // by pathname with "/" separators
  std::map<std::string, uint32_t> check_results_;  // by pathname with "/" separators  // by pathname with "/" separators
  std::vector<Applied> applied_;
  std::vector<std::string> removed_;
  std::vector<std::pair<std::string, std::string>> replaced_;
  bool lock_held_ = false;
  bool exited_ = false;
  bool restarts_ = false;
  Brokd *broker_ = nullptr;
  int drop_after_ = 0;

  std::optional<int32_t> take_status(uint32_t proc);  // under lock_
  // The Linux path of a relative pathname ("\" separated); empty when it leaves the directory.
  std::string path_of(const char *pname) const;
  void add_contact();
  void add_files();
  void add_protections();
  void add_others();

  // A handler of `proc`: the request decoded with `req`, `body` run under the lock to fill the
  // reply and give its status (a scripted status replaces it), the reply encoded with `rep`.
  // A request for another VOB gets 1002; a level-4 server offers no procedure above 36.
  template <class Req, class Rep, class Body>
  void serve(uint32_t proc, bool_t (*req)(XDR *, Req *), bool_t (*rep)(XDR *, Rep *), Body body);
};

}  // namespace testbed

#endif
