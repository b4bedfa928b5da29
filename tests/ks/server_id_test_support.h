// Test support of storage protection: checks inside children, identities of the test accounts,
// stored descriptors; for the pipe cases a storage directory owned by the client, a client
// process of another Linux user, and the server's loop polled until the request ends.
#ifndef QL_TESTS_KS_SERVER_ID_TEST_SUPPORT_H
#define QL_TESTS_KS_SERVER_ID_TEST_SUPPORT_H

#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "host/host.h"
#include "host/host_pipe.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "ks/credutl.h"
#include "ks/rt.h"
#include "ks/server_id_nt.h"
#include "nt/ntsec.h"

namespace qltest::storage {

using namespace qltest::accounts;

constexpr const char *kStore = "C:\\store";
constexpr int kPending = -12345;

class ServerIdPipe : public AccountTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "pipe clients switch to another user: needs root";
    AccountTest::SetUp();
    // The clients reach the pipe directory through the host root.
    chmod(host().path().c_str(), 0755);
  }
};

inline nt_sid_t uid_sid(uid_t uid) {
  nt_sid_t sid;
  host_uid_sid(uid, &sid);
  return sid;
}

inline nt_sid_t gid_sid(gid_t gid) {
  nt_sid_t sid;
  host_gid_sid(gid, &sid);
  return sid;
}

inline credutl_sid_t cred(const nt_sid_t &sid) {
  credutl_sid_t out;
  credutl_nt_sid_to_sid(&sid, &out);
  return out;
}

inline credutl_sid_credentials_t ids_of(uid_t uid, gid_t gid) {
  credutl_sid_credentials_t ids{};
  nt_sid_t u, g;
  host_uid_sid(uid, &u);
  host_gid_sid(gid, &g);
  credutl_nt_sid_to_sid(&u, &ids.usid);
  credutl_nt_sid_to_sid(&g, &ids.gsid);
  return ids;
}

inline std::vector<uint8_t> stored_sd(const char *path) {
  std::u16string w = host_utf16(path);
  std::vector<uint8_t> buf(4096);
  uint32_t needed = 0;
  if (!host_get_file_security(w.c_str(), 7, buf.data(), uint32_t(buf.size()), &needed)) return {};
  buf.resize(needed);
  return buf;
}

inline int mode_of(const char *path) {
  credutl_sid_credentials_t ids;
  int mode = -1;
  return server_get_fsobj_protections(path, 1, &ids, &mode) == 0 ? mode : -1;
}

// C:\store (0755) holding the file f (0644), protected for alice and owned by her.
struct Storage {
  bool make() {
    credutl_sid_credentials_t ids = ids_of(kAlice, kBuilders);
    return server_create_fsobj(kStore, &ids, 0755, 1) == 0 &&
           server_create_fsobj("C:\\store\\f", &ids, 0644, 0) == 0 && give_to(uid_sid(kAlice));
  }
  bool give_to(const nt_sid_t &owner) {
    alignas(4) uint8_t saved[NT_SAVED_PRIVILEGES_SIZE] = {};
    auto *state = reinterpret_cast<nt_token_privileges_t *>(saved);
    bool enabled = nt_enable_chown_privileges(state) != 0;
    bool ok = assign_owner(&owner, kStore) == 0;
    if (enabled) nt_restore_chown_privileges(state);
    return ok;
  }
};

// A client process: connects as uid, writes the request word and exits with the reply's low
// byte (250 when it cannot open the pipe, 251 when no reply came).
struct Client {
  pid_t pid = -1;
  int reply() {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
    pid = -1;
    return WEXITSTATUS(status);
  }
  ~Client() {
    if (pid > 0) reply();
  }
};

inline Client start_client(const std::string &name, uid_t uid, gid_t gid,
                           std::vector<gid_t> groups) {
  Client c;
  c.pid = fork();
  if (c.pid != 0) return c;
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
    _exit(249);
  host_pipe_t p = host_open_pipe_client(host_utf16(name).c_str());
  if (p == nullptr) _exit(250);
  int32_t word = 0, reply = -1;
  uint32_t put = 0, got = 0;
  host_pipe_write(p, &word, sizeof word, &put);
  if (!host_pipe_read(p, &reply, sizeof reply, &got) || got != sizeof reply) _exit(251);
  _exit(reply & 0xFF);
}

inline double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Polls the event loop until *result is set; false after `seconds`.
inline bool serve_until(const int *result, int seconds) {
  rt_init(nullptr);
  const double end = now_seconds() + seconds;
  while (*result == kPending) {
    if (now_seconds() > end) return false;
    rt_poll();
    usleep(5000);
  }
  return true;
}

}  // namespace qltest::storage

#endif
