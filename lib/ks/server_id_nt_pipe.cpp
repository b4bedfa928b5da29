// Protection on behalf of a client: the request record, the pipe only that client may open,
// the wait for its connection on the event loop, and the work done while impersonating it.
#include "ks/server_id_nt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_pipe.h"
#include "host/host_sec.h"
#include "ks/rt.h"
#include "no_throw.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "server_id_nt_msgs.h"
#include "server_id_nt_priv.h"

using namespace ks;

namespace {

// Carries out protection changes under a client's own identity. An entry function copies its
// arguments into a heap request; start then checks the path's owner, opens a named pipe and
// returns its name without waiting for the client. Event loop callbacks take over: they wait for
// the connection, then for the client's request word, and serve impersonates the client, verifies
// it and runs do_work. The request carries the state between these steps. Its descriptor handler
// and timer hold a pointer to it, so they must be removed before it is deleted.
constexpr const char *kPipeBase = "qlasesvr";
constexpr int kLastSuffix = 99;
// Given to the pipe at creation and read back through host_pipe_default_timeout. Connection and
// request word are two separate waits, each with its own timer, so a slow client can hold a
// request for nearly twice this time.
constexpr uint32_t kPipeTimeoutMs = 60000;
// The pieces add up to 2 + 6 + 8 + 3 + 1 = 20, so 22 leaves two bytes spare. A longer kPipeBase or
// a three-digit suffix has to be added in here, or the final snprintf could cut the name short.
constexpr int kNameSlack = 22;  // "\\", "\pipe\", "qlasesvr", ".99" and the terminator
constexpr int kNameTooShort = 1001;
constexpr uint32_t kServerIdNtPipeFileAllAccess = 0x001F01FFu;
constexpr uint32_t kClientAccess = 0x0012019Fu;  // generic read and write of files
constexpr size_t kMaxPath = 1023;

// Selects the branch in do_work and with it the fields that count: the two trees of ids and masks
// for ProtectTree and ProtectObjects, but client, flags and the two modes for SetIds.
enum class Op { ProtectTree, ProtectObjects, SetIds };

// Owned by start until that returns 0, and by the loop callbacks afterwards. There is no
// destructor that closes the pipe, so whoever deletes a request must close its pipe first.
struct ServerIdNtPipeRequest {
  host_pipe_t pipe = nullptr;
  // Its owner decides whether the request is accepted. ProtectTree and SetIds also work on it,
  // whereas ProtectObjects touches just the entries of paths.
  std::string path;
  credutl_sid_credentials_t client{};
  nt_sid_t client_user{};
  // Set by check_path_owner before the client is known and tested in serve once it is
  // impersonated. Membership of the product group satisfies that test too.
  bool admins_owned = false;  // the path belongs to Administrators: the client must be one
  Op op = Op::ProtectTree;
  credutl_sid_credentials_t directory_ids{}, file_ids{};
  int directory_clear = 0, directory_set = 0, file_clear = 0, file_set = 0;
  int flags = 0, directory_mode = 0, file_mode = 0;
  // Copies of the caller's strings, because the work runs from the loop after the entry function
  // has returned.
  std::vector<std::string> paths;
  // May be null. Otherwise the caller's int must stay valid until the request ends, as end_request
  // writes to it then.
  int *result = nullptr;
  rt_event *timer = nullptr;
  int waited_fd = -1;  // the socket handled on the loop, -1 when none is
};

// --- Opening ---

// A self-relative descriptor giving the process user and the product group all access and the
// client generic read and write.
bool pipe_descriptor(const nt_sid_t *user, const nt_sid_t *pg, const nt_sid_t *client,
                     std::vector<uint8_t> *out) {
  // Room for the ACL header and three entries, each 8 bytes of header and mask plus a SID of the
  // largest size. A fourth entry needs the factor raised. The alignment is there because an ACL
  // must start on a 4-byte boundary.
  alignas(4) uint8_t buf[8 + 3 * (8 + NT_SECURITY_MAX_SID_SIZE)];
  auto *dacl = reinterpret_cast<nt_acl_t *>(buf);
  nt_security_descriptor_t sd;
  if (!host_initialize_acl(dacl, sizeof buf, NT_ACL_REVISION) ||
      !host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, kServerIdNtPipeFileAllAccess, user) ||
      !host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, kServerIdNtPipeFileAllAccess, pg) ||
      !host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, kClientAccess, client) ||
      !host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION) ||
      !host_set_sd_owner(&sd, const_cast<nt_sid_t *>(user), false) ||
      !host_set_sd_group(&sd, const_cast<nt_sid_t *>(pg), false) ||
      !host_set_sd_dacl(&sd, true, dacl, false))
    return false;
  // The first call has no buffer and serves to obtain the length, so its result is ignored; the
  // second fills the sized vector.
  uint32_t length = 0;
  host_make_self_relative_sd(&sd, nullptr, &length);
  out->resize(length);
  return host_make_self_relative_sd(&sd, out->data(), &length);
}

// Whether the path may be protected for the client: its owner field is the client's user, or
// Administrators (then the connected client must prove it is an administrator).
int check_path_owner(ServerIdNtPipeRequest *req) {
  int acl = 0;
  if (nt_fs_has_acl(req->path.c_str(), &acl) != 0) return -1;
  // Without ACLs there is no owner to compare, so the request goes on and admins_owned stays
  // false.
  if (!acl) return 0;
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_get_file_sd(req->path.c_str(), &raw)) {
    print_error(SIDNT_MSG_GET_SD, req->path.c_str(), e);
    return EACCES;
  }
  SdPtr sd(raw);
  const nt_sid_t *owner, *group;
  const nt_acl_t *dacl;
  bool present;
  uint16_t control = 0;
  if (!host_relative_sd_parts(sd.get(), server_sd_length(sd.get()), &owner, &group, &present,
                              &dacl, &control) ||
      owner == nullptr) {
    print_error(SIDNT_MSG_GET_OWNER, req->path.c_str(), NT_ERROR_INVALID_SECURITY_DESCR);
    return EACCES;
  }
  if (host_sid_equal(owner, &req->client_user)) return 0;
  if (host_sid_equal(owner, &host_sid_administrators)) {
    req->admins_owned = true;
    return 0;
  }
  return EACCES;
}

void server_pipe_accept(void *datum);

// Leaves the pipe open in req and its full name in name_buffer, or returns non-zero. It never
// deletes req, which is left to start.
int server_pipe_open(ServerIdNtPipeRequest *req, char *name_buffer, int name_size) {
  std::string computer = host_computer_name();
  // A NetBIOS computer name has at most 15 characters. Cutting comes before the size test, so a
  // full-length name needs a buffer of 15 + 22 = 37 bytes.
  if (computer.size() > 15) computer.resize(15);
  if (name_size < int(computer.size()) + kNameSlack) return kNameTooShort;
  const nt_sid_t *user = process_user();
  const nt_sid_t *pg = product_group();
  if (user == nullptr || pg == nullptr) return EACCES;
  nt_sid_t client_group;
  // Fills client_user, which the owner check, the pipe's access list and the identity test in
  // serve rely on, so it must come first. The group is converted just to be vetted: Everyone and
  // Creator Owner are refused.
  if (!to_nt_sid(&req->client.usid, &req->client_user) ||
      !to_nt_sid(&req->client.gsid, &client_group) ||
      host_sid_equal(&client_group, &host_sid_everyone) ||
      host_sid_equal(&client_group, &host_sid_creator_owner))
    return EACCES;
  if (int e = check_path_owner(req)) return e;
  std::vector<uint8_t> sd;
  if (!pipe_descriptor(user, pg, &req->client_user, &sd))
    return nt_win32error2errno(host_get_last_error());
  std::string prefix = "\\\\" + computer + "\\pipe\\";
  snprintf(name_buffer, size_t(name_size), "%s", prefix.c_str());
  std::string suffix;
  // Tries "qlasesvr", then "qlasesvr.1" up to "qlasesvr.99", 100 names in all. A busy pipe or
  // denied access moves on to the next name; other errors end the search at once.
  for (int n = 0;; n++) {
    suffix = n == 0 ? std::string() : "." + std::to_string(n);
    std::u16string local = host_utf16(std::string("\\\\.\\pipe\\") + kPipeBase + suffix);
    req->pipe = host_create_named_pipe(local.c_str(), kPipeTimeoutMs, sd.data(),
                                       uint32_t(sd.size()));
    if (req->pipe != nullptr) break;
    uint32_t e = host_get_last_error();
    if (e != NT_ERROR_PIPE_BUSY && e != NT_ERROR_ACCESS_DENIED) return nt_win32error2errno(e);
    if (n == kLastSuffix) return -1;
  }
  snprintf(name_buffer, size_t(name_size), "%s%s%s", prefix.c_str(), kPipeBase, suffix.c_str());
  date_timeval_t now_turn{};
  // Zero is an absolute time long past, so the accept step is due as soon as the loop handles it.
  // If it can't be scheduled, the pipe is closed and cleared here so that start does not close it
  // again.
  if (rt_sched_abs(server_pipe_accept, req, &now_turn) == nullptr) {
    host_close_pipe(req->pipe);
    req->pipe = nullptr;
    return -1;
  }
  return 0;
}

// --- The work, as the client ---

bool token_holds(const nt_sid_t *sid) {
  const nt_token_groups_t *groups = nt_get_token_groups();
  if (groups == nullptr) return false;
  // Groups that are present but not enabled in the token grant nothing, so they do not count as
  // membership.
  for (uint32_t i = 0; i < groups->group_count; i++)
    if ((groups->groups[i].attributes & NT_SE_GROUP_ENABLED) &&
        host_sid_equal(groups->groups[i].sid, sid))
      return true;
  return false;
}

int do_work(ServerIdNtPipeRequest *req) {
  switch (req->op) {
    case Op::ProtectTree:
      // server_protect_tree reports success as non-zero, the reverse of the other calls here,
      // hence the conversion to 0 or -1.
      return server_protect_tree(req->path.c_str(), &req->directory_ids, &req->file_ids,
                                 req->directory_clear, req->directory_set, req->file_clear,
                                 req->file_set, 1)
                 ? 0
                 : -1;
    case Op::ProtectObjects:
      // Stops at the first failure, leaving the paths already handled as changed. An empty list
      // succeeds.
      for (const std::string &p : req->paths) {
        uint32_t attributes = host_get_file_attributes(wide(p.c_str()).c_str());
        if (attributes == HOST_INVALID_FILE_ATTRIBUTES) {
          int e = nt_win32error2errno(host_get_last_error());
          // An error code that maps to errno 0 must not pass for success, so it becomes -1.
          return e ? e : -1;
        }
        const bool dir = attributes & HOST_FILE_ATTRIBUTE_DIRECTORY;
        int e = dir ? server_protect_fsobj(p.c_str(), &req->directory_ids, req->directory_clear,
                                           req->directory_set)
                    : server_protect_fsobj(p.c_str(), &req->file_ids, req->file_clear,
                                           req->file_set);
        if (e) return e;
      }
      return 0;
    case Op::SetIds: {
      if (int e = server_set_ids_flag(req->path.c_str(), &req->client, req->flags)) return e;
      for (const std::string &p : req->paths) {
        uint32_t attributes = host_get_file_attributes(wide(p.c_str()).c_str());
        // A path whose attributes can't be read counts as a file here and still goes to
        // server_protect_fsobj, unlike in ProtectObjects, where it ends the work.
        const bool dir = attributes != HOST_INVALID_FILE_ATTRIBUTES &&
                         (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY);
        if (int e = server_protect_fsobj(p.c_str(), &req->client, -1,
                                         dir ? req->directory_mode : req->file_mode))
          return e;
      }
      return 0;
    }
  }
  return -1;
}

// Ends the impersonation, answers the client with the request's result and closes the pipe.
int server_pipe_finish(ServerIdNtPipeRequest *req, int result, bool impersonating) {
  int first = 0;
  if (impersonating) {
    // Reverting comes before the pipe is read or written, so the reply is sent under the server's
    // own identity. Both layers were switched in serve, so both are switched back.
    if (!host_revert_to_self()) first = nt_win32error2errno(host_get_last_error());
    nt_revert_to_self();
  }
  // The word is there (or the client gone): the loop waited for it before the work began.
  uint8_t request[4];
  uint32_t got = 0;
  if (!host_pipe_read(req->pipe, request, sizeof request, &got) && first == 0)
    first = nt_win32error2errno(host_get_last_error());
  // An error from the work outranks one from reverting or reading, which is reported only if the
  // work succeeded.
  if (result == 0) result = first;
  // The reply word carries the request's result, so the client learns how it went.
  int32_t reply = result;
  uint32_t put = 0;
  if (!host_pipe_write(req->pipe, &reply, sizeof reply, &put) && result == 0)
    result = nt_win32error2errno(host_get_last_error());
  // Disconnecting discards data the client has not read yet, so the reply is flushed first.
  host_flush_pipe(req->pipe);
  host_disconnect_named_pipe(req->pipe);
  host_close_pipe(req->pipe);
  req->pipe = nullptr;
  return result;
}

// The last step of a request that start accepted. The request is gone afterwards, so callers must
// not touch it again, and the pipe must already be closed.
void end_request(ServerIdNtPipeRequest *req, int result) {
  if (req->result != nullptr) *req->result = result;
  delete req;
}

void serve(ServerIdNtPipeRequest *req) {
  int result = 0;
  bool impersonating = false;
  if (!host_impersonate_named_pipe_client(req->pipe)) {
    result = nt_win32error2errno(host_get_last_error());
  } else {
    impersonating = true;
    nt_impersonate_user();
    nt_sid_t *user = nullptr;
    if (!nt_get_user_sid(&user)) {
      // The pipe's access list also admits the process user and the product group, so being able
      // to connect does not prove that this is the client the request named.
      result = EACCES;
    } else if (!host_sid_equal(user, &req->client_user)) {
      result = EACCES;
    } else if (req->admins_owned && !token_holds(&host_sid_administrators) &&
               !(product_group() && token_holds(product_group()))) {
      // The owner of the path let its administrators in, not any user the request named.
      result = EACCES;
    } else {
      result = do_work(req);
    }
  }
  // Runs after a refusal or a failed impersonation too, so that the client gets the error as its
  // reply.
  result = server_pipe_finish(req, result, impersonating);
  end_request(req, result);
}

// Can be called with either, both or neither of the two registered, and clears the fields so that
// a second wait can start afresh.
void stop_waiting(ServerIdNtPipeRequest *req) {
  if (req->waited_fd >= 0) rt_unhandle_fd(RT_READ, req->waited_fd);
  req->waited_fd = -1;
  if (req->timer != nullptr) rt_unsched(req->timer);
  req->timer = nullptr;
}

void on_timeout(void *datum);

// Waits on the loop, never in it, until fd is readable, for at most the pipe's time-out; a
// client that does not come, or comes and says nothing, leaves the loop free and the request
// ends with ETIMEDOUT.
void wait_on_loop(ServerIdNtPipeRequest *req, int fd, void (*ready)(int, void *)) {
  uint32_t ms = host_pipe_default_timeout(req->pipe);
  date_timeval_t interval{};
  // 60000 ms becomes 60 s and 0 us; 1500 ms would become 1 s and 500000 us.
  interval.tv_sec = int32_t(ms / 1000);
  interval.tv_usec = int32_t((ms % 1000) * 1000);
  // Expects waited_fd to be -1 and timer to be null on entry. If either registration fails, the
  // request ends with ENOMEM and is deleted, so callers return without using it again.
  if (fd >= 0 && rt_handle_fd(RT_READ, ready, fd, req) != 0) req->waited_fd = fd;
  if (req->waited_fd >= 0) req->timer = rt_sched_rel(on_timeout, req, &interval);
  if (req->waited_fd < 0 || req->timer == nullptr) {
    stop_waiting(req);
    host_close_pipe(req->pipe);
    req->pipe = nullptr;
    end_request(req, ENOMEM);
  }
}

void on_request_word(int, void *datum) {
  auto *req = static_cast<ServerIdNtPipeRequest *>(datum);
  stop_waiting(req);
  serve(req);
}

// The client is connected: its request word is waited for before anything is done for it.
void wait_for_request_word(ServerIdNtPipeRequest *req) {
  wait_on_loop(req, host_pipe_message_fd(req->pipe), on_request_word);
}

void on_client(int, void *datum) {
  auto *req = static_cast<ServerIdNtPipeRequest *>(datum);
  if (!host_connect_named_pipe(req->pipe, false)) {
    uint32_t e = host_get_last_error();
    // The handler and the timer stay registered, so a false wake-up does not lengthen the time
    // allowed.
    if (e == HOST_ERROR_PIPE_LISTENING) return;  // woken without a client: keep waiting
    if (e != HOST_ERROR_PIPE_CONNECTED && e != NT_ERROR_NO_DATA) {
      stop_waiting(req);
      host_close_pipe(req->pipe);
      req->pipe = nullptr;
      end_request(req, nt_win32error2errno(e));
      return;
    }
  }
  // The connection's descriptor and timer must go before the wait for the request word stores its
  // own in the same fields.
  stop_waiting(req);
  wait_for_request_word(req);
}

void on_timeout(void *datum) {
  auto *req = static_cast<ServerIdNtPipeRequest *>(datum);
  // This event has already fired, so it is cleared first to keep stop_waiting from unscheduling
  // it.
  req->timer = nullptr;
  stop_waiting(req);
  host_close_pipe(req->pipe);
  req->pipe = nullptr;
  end_request(req, ETIMEDOUT);
}

// The connection, then the client's request word, are waited for on the loop.
void server_pipe_accept(void *datum) {
  auto *req = static_cast<ServerIdNtPipeRequest *>(datum);
  // A client may connect between the pipe's creation and this call. That shows up as an error
  // code, yet the client is there, and waiting for a connection would be pointless.
  if (host_connect_named_pipe(req->pipe, false) ||
      host_get_last_error() == HOST_ERROR_PIPE_CONNECTED ||
      host_get_last_error() == NT_ERROR_NO_DATA) {
    wait_for_request_word(req);
    return;
  }
  wait_on_loop(req, host_pipe_wait_fd(req->pipe), on_client);
}

int start(ServerIdNtPipeRequest *req, char *name_buffer, int name_size) {
  // 1023 bytes are accepted and 1024 are not. The request is deleted on this path as on the other
  // failures, so entry functions can return the value as it is.
  if (req->path.size() > kMaxPath) {
    delete req;
    return ENAMETOOLONG;
  }
  // Building the strings and the descriptor can throw; ENOMEM is returned in that case. On failure
  // the caller's result is left unwritten, and the return value alone tells of the error.
  int e = no_throw(ENOMEM, [&] { return server_pipe_open(req, name_buffer, name_size); });
  if (e != 0) {
    if (req->pipe != nullptr) host_close_pipe(req->pipe);
    delete req;
  }
  return e;
}

ServerIdNtPipeRequest *new_request(const char *path, const credutl_sid_credentials_t *client,
                                   int *result) {
  // Memory failure is reported as null, both for the request itself and for the copy of the path,
  // so no exception reaches the entry functions.
  auto *req = new (std::nothrow) ServerIdNtPipeRequest;
  if (req == nullptr) return nullptr;
  if (!no_throw([&] { req->path = path; })) {
    delete req;
    return nullptr;
  }
  req->client = *client;
  req->result = result;
  return req;
}

// A failure can leave part of the list copied, so callers delete the request. A count of 0 copies
// nothing.
bool copy_paths(ServerIdNtPipeRequest *req, const char *const *paths, int count) {
  return no_throw([&] {
    for (int i = 0; i < count; i++) req->paths.emplace_back(paths[i]);
  });
}

}  // namespace

// A return of 0 means just that the pipe is open and its name is in name_buffer. How the work went
// comes later, through *result and the reply word. The ids are copied, so their pointers must not
// be null but need not outlive the call.
int server_protect_tree_as_client(const char *path, const credutl_sid_credentials_t *client,
                                  const credutl_sid_credentials_t *directory_ids,
                                  const credutl_sid_credentials_t *file_ids, int directory_clear,
                                  int directory_set, int file_clear, int file_set,
                                  char *name_buffer, int name_size, int *result) {
  ServerIdNtPipeRequest *req = new_request(path, client, result);
  if (req == nullptr) return ENOMEM;
  req->op = Op::ProtectTree;
  req->directory_ids = *directory_ids;
  req->file_ids = *file_ids;
  req->directory_clear = directory_clear;
  req->directory_set = directory_set;
  req->file_clear = file_clear;
  req->file_set = file_set;
  return start(req, name_buffer, name_size);
}

// Directories among paths get directory_ids and the directory masks, other objects the file ones;
// the choice is made when the work runs.
int server_protect_fsobjs_as_client(const char *path, const credutl_sid_credentials_t *client,
                                    const char *const *paths, int count,
                                    const credutl_sid_credentials_t *directory_ids,
                                    const credutl_sid_credentials_t *file_ids,
                                    int directory_clear, int directory_set, int file_clear,
                                    int file_set, char *name_buffer, int name_size,
                                    int *result) {
  ServerIdNtPipeRequest *req = new_request(path, client, result);
  if (req == nullptr) return ENOMEM;
  if (!copy_paths(req, paths, count)) {
    delete req;
    return ENOMEM;
  }
  req->op = Op::ProtectObjects;
  req->directory_ids = *directory_ids;
  req->file_ids = *file_ids;
  req->directory_clear = directory_clear;
  req->directory_set = directory_set;
  req->file_clear = file_clear;
  req->file_set = file_set;
  return start(req, name_buffer, name_size);
}

// Applies the client's own ids, first to path and then to each entry of paths, so there are no
// separate id arguments.
int server_set_ids_as_client(const char *path, const credutl_sid_credentials_t *client,
                             int flags, const char *const *paths, int count, int directory_mode,
                             int file_mode, char *name_buffer, int name_size, int *result) {
  ServerIdNtPipeRequest *req = new_request(path, client, result);
  if (req == nullptr) return ENOMEM;
  if (!copy_paths(req, paths, count)) {
    delete req;
    return ENOMEM;
  }
  req->op = Op::SetIds;
  req->flags = flags;
  req->directory_mode = directory_mode;
  req->file_mode = file_mode;
  return start(req, name_buffer, name_size);
}
