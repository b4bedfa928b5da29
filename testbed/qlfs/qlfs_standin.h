// The stand-in file copy server: program 390527 (or, when told, 390528), version 1, TCP, on a
// loopback address, served by a process of its own so that its transfers and the client's
// never share a fault manager.  It answers contact (the version and attribute word scripted),
// exit, retrieve (the file's record, then the file by the library's sender), store (the file
// by the library's receiver) and get_fstat (1052 for a missing file), with files below a root
// directory, as a remote VOB's storage; scripts give a retrieve or store status, failing status
// reads and silence after a retrieve reply.  The broker stand-in learns of it through
// add_server and set_find (see register_with).
#ifndef QL_TESTBED_QLFS_QLFS_STANDIN_H
#define QL_TESTBED_QLFS_QLFS_STANDIN_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "ks/credutl.h"
#include "testbed/brokd/brokd_standin.h"

namespace testbed {

class QlfsServer {
 public:
  struct Script {
    uint32_t contact_version = 3;
    uint32_t attribute = 0;
    int32_t retrieve_status = 0;
    int32_t store_status = 0;
    // The first `busy_stores` stores and `busy_retrieves` retrieves answer 1033 (busy: try
    // again) and move no data.
    int busy_stores = 0;
    int busy_retrieves = 0;
    // The first `failed_fstats` get_fstat requests of an existing file answer
    // `fstat_failure` (by default 1063, access denied, as for a container whose protection
    // went wrong).
    int failed_fstats = 0;
    int32_t fstat_failure = 1063;
    bool silent_after_retrieve = false;  // the reply, then nothing on the connection
    // From contact number n+1 on (n >= 0), the reply comes inside a record that promises
    // 2^31-1 bytes and the server ends in the middle of it.
    int endless_contacts_after = -1;
    credutl_sid_t usid = CREDUTL_SID_NOBODY;  // the owners of every record the server sends
    credutl_sid_t gsid = CREDUTL_SID_NOBODY;
    std::string owners_file;  // when set, each store writes its record's owners there as text
    std::string calls_file;   // when set, each request appends "proc uid gid\n" of its caller
    std::string root;                    // Linux directory the remote pathnames lie below
  };

  QlfsServer() = default;
  ~QlfsServer() { stop(); }
  QlfsServer(const QlfsServer &) = delete;
  QlfsServer &operator=(const QlfsServer &) = delete;

  // Forks the server process serving `program` on `address` ("127.a.b.c") at an ephemeral
  // port.  Start it before any thread of the calling process exists.  false on failure.
  bool start(const std::string &address, uint32_t program, const Script &script);
  // Ends the server process.
  void stop();
  uint16_t port() const { return port_; }
  // Makes `broker` list the server and answer finds with its port.
  void register_with(Brokd &broker) const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint32_t program_ = 0;
};

}  // namespace testbed

#endif
