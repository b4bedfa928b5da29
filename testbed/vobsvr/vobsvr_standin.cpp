// The stand-in vob server: contact, the container procedures on real files, protections kept
// in memory, and the scripted answers.
#include "testbed/vobsvr/vobsvr_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "tbs/tbs_status.h"

namespace testbed {
namespace {

// Some requests are the bare header and have no hdr member. The constexpr branch drops the access
// that would not compile for them, so serve() can treat both shapes alike.
template <class R>
vobsvr_hdr_req_t &req_header(R &r) {
  if constexpr (std::is_same_v<R, vobsvr_hdr_req_t>) return r; else return r.hdr;
}
template <class R>
vobsvr_hdr_reply_t &reply_header(R &r) {
  if constexpr (std::is_same_v<R, vobsvr_hdr_reply_t>) return r; else return r.hdr;
}

// EEXIST is mapped here and not left to the general table, so an existing target gets the same
// status from create, rename and make permanent.
int32_t errno_status(int e) { return e == EEXIST ? TBS_ST_EEXIST : tbs_errno2status(e); }

// Creates `path` as a file (flag set) or a directory; an existing one is 1067.
int32_t create_at(const std::string &path, bool file, uint32_t mode) {
  if (file) {
    // O_EXCL makes the existence test and the creation one step, and a dangling link at the path
    // counts as existing too. Only the permission bits are passed on, and the process umask still
    // applies to them.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode & 0777);
    if (fd < 0) return errno_status(errno);
    ::close(fd);
    return 0;
  }
  return ::mkdir(path.c_str(), mode & 0777) == 0 ? 0 : errno_status(errno);
}

// Renames without replacing: 1067 when the target exists.
int32_t rename_new(const std::string &from, const std::string &to) {
  // lstat does not follow links, so a link whose target is gone still counts as a taken name. The
  // test and the rename are two steps; the callers run under lock_, which keeps the other handlers
  // from coming between them.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return TBS_ST_EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno_status(errno);
}

// Gives the one spelling under which the maps and sets keep a container: "s\c\1" and "s/c/1" both
// become "s/c/1". A null pathname becomes the empty key, which path_of() refuses.
std::string key_of(const char *pname) {
  std::string k = pname != nullptr ? pname : "";
  for (char &c : k)
    if (c == '\\') c = '/';
  return k;
}

}  // namespace

// Registers the handlers before the server can be started, so no request arrives ahead of its
// procedure. Until set_owner() is called, the VOB owner is the nobody SID for both user and group.
VobServer::VobServer(const tbs_uuid_t &uuid, std::string dir)
    : server_(kProg, kVers), uuid_(uuid), dir_(std::move(dir)) {
  owner_.usid = CREDUTL_SID_NOBODY;
  owner_.gsid = CREDUTL_SID_NOBODY;
  add_contact();
  add_files();
  add_protections();
  add_others();
}

bool VobServer::start(const std::string &address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return server_.start_one_port(a);
}

// Call it after start(): both the table entry and the find answer take copies of the port numbers
// as they are now.
void VobServer::register_with(Brokd &broker, const std::string &host_path) {
  Brokd::Server entry;
  entry.program = kProg;
  entry.version = kVers;
  entry.protocol = 1;
  entry.ports = {{AF_INET, server_.udp_port()}};
  std::memcpy(entry.uuid, &uuid_, 16);
  entry.path = host_path;
  broker.add_server(entry);
  Brokd::FindAnswer find;
  find.ports = {{1, server_.tcp_port()}};
  broker.set_find(kProg, entry.uuid, find);
}

void VobServer::set_level(uint32_t level) {
  std::lock_guard<std::mutex> g(lock_);
  level_ = level;
}

void VobServer::set_contact_uuid(std::optional<tbs_uuid_t> uuid) {
  std::lock_guard<std::mutex> g(lock_);
  contact_uuid_ = uuid;
}

// Replaces any earlier script of the procedure, with what was left of its counts. Status 0 with
// calls 0 removes the script; status 0 with a count is a real script, so (proc, 0, 1, false) makes
// one call report success without doing its work.
void VobServer::set_status(uint32_t proc, int32_t status, int calls, bool acts, int skip) {
  std::lock_guard<std::mutex> g(lock_);
  if (status == 0 && calls == 0)
    statuses_.erase(proc);
  else
    statuses_[proc] = StatusScript{status, calls, acts, skip};
}

void VobServer::set_owner(const credutl_sid_credentials_t &owner) {
  std::lock_guard<std::mutex> g(lock_);
  owner_ = owner;
}

void VobServer::set_time(const struct timeval &time) {
  std::lock_guard<std::mutex> g(lock_);
  time_ = time;
}

void VobServer::set_feature(int32_t answer, std::optional<std::string> text) {
  std::lock_guard<std::mutex> g(lock_);
  feature_answer_ = answer;
  feature_text_ = std::move(text);
}

void VobServer::set_pipe_name(std::string name) {
  std::lock_guard<std::mutex> g(lock_);
  pipe_name_ = std::move(name);
}

void VobServer::set_report(std::optional<std::string> report, bool truncated) {
  std::lock_guard<std::mutex> g(lock_);
  report_ = std::move(report);
  truncated_ = truncated;
}

void VobServer::set_reply_pname(std::optional<std::string> pname) {
  std::lock_guard<std::mutex> g(lock_);
  reply_pname_ = std::move(pname);
}

void VobServer::set_fs_acls_answer(const std::string &pname, std::optional<int32_t> answer) {
  std::lock_guard<std::mutex> g(lock_);
  if (answer)
    fs_acls_answers_[key_of(pname.c_str())] = *answer;
  else
    fs_acls_answers_.erase(key_of(pname.c_str()));
}

void VobServer::set_check_result(const std::string &pname, std::optional<uint32_t> result) {
  std::lock_guard<std::mutex> g(lock_);
  if (result)
    check_results_[key_of(pname.c_str())] = *result;
  else
    check_results_.erase(key_of(pname.c_str()));
}

void VobServer::set_preserving(const std::string &pname) {
  std::lock_guard<std::mutex> g(lock_);
  preserving_.insert(key_of(pname.c_str()));
}

// Holds for one list request only: the next one takes the script away, even if its list is too
// short to reach the index.
void VobServer::set_list_stop(int32_t index, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  list_stop_ = std::make_pair(index, status);
}

// Keeps a pointer to the broker that the exit handler uses later, so the broker must outlive any
// exit request. Nothing is dropped until that request comes.
void VobServer::drop_entry_after(Brokd &broker, int listings) {
  std::lock_guard<std::mutex> g(lock_);
  broker_ = &broker;
  drop_after_ = listings;
}

void VobServer::set_restarts(bool restarts) {
  std::lock_guard<std::mutex> g(lock_);
  restarts_ = restarts;
}

// Sets a flag and does not keep the mutex itself, since the handler that answers busy has to take
// lock_ to run.
void VobServer::hold_lock() {
  std::lock_guard<std::mutex> g(lock_);
  lock_held_ = true;
}

void VobServer::release_lock() {
  std::lock_guard<std::mutex> g(lock_);
  lock_held_ = false;
}

// Looks the pathname up as given, without key_of(), so a "\" separated one finds nothing.
std::optional<VobServer::Protection> VobServer::protection(const std::string &pname) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = protections_.find(pname);
  if (it == protections_.end()) return std::nullopt;
  return it->second;
}

// Returns a copy made under the lock, so the caller can walk it while the serving thread goes on
// adding entries.
std::vector<VobServer::Applied> VobServer::applied() const {
  std::lock_guard<std::mutex> g(lock_);
  return applied_;
}

std::vector<std::string> VobServer::removed() const {
  std::lock_guard<std::mutex> g(lock_);
  return removed_;
}

std::vector<std::pair<std::string, std::string>> VobServer::replaced() const {
  std::lock_guard<std::mutex> g(lock_);
  return replaced_;
}

bool VobServer::exited() const {
  std::lock_guard<std::mutex> g(lock_);
  return exited_;
}

// Uses up one call of the script and gives the status it imposes, if any. With skip 1 and calls 2,
// the first call gets none, the second and third get the status, and the script is then erased, so
// the fourth gets none. With calls 0 the script stays until it is replaced or removed.
std::optional<int32_t> VobServer::take_status(uint32_t proc) {
  auto it = statuses_.find(proc);
  if (it == statuses_.end()) return std::nullopt;
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  // The status is copied out first because the erase below invalidates the iterator.
  const int32_t status = it->second.status;
  if (it->second.calls > 0 && --it->second.calls == 0) statuses_.erase(it);
  return status;
}

std::vector<Request> VobServer::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (Request &r : server_.requests())
    if (r.proc == proc) out.push_back(std::move(r));
  return out;
}

// Decodes just the front of the recorded arguments and ignores what follows the header. A request
// too short to hold a header is left out, so the result can have fewer entries than count(proc).
std::vector<vobsvr_hdr_req_t> VobServer::headers_of(uint32_t proc) const {
  std::vector<vobsvr_hdr_req_t> out;
  for (const Request &r : requests_of(proc)) {
    vobsvr_hdr_req_t h{};
    XDR x;
    // xdrmem_create wants a writable buffer even for decoding, so it works on a copy of the
    // recorded bytes.
    Bytes copy = r.args;
    xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
    if (xdr_vobsvr_hdr_req_t(&x, &h)) out.push_back(h);
    xdr_destroy(&x);
  }
  return out;
}

// Every file procedure passes its pathnames through here and treats an empty result as an error.
// Null, empty and absolute pathnames give that result, as does any ".." component: "s/../x" is
// refused although it would stay inside, while "a..b" passes because whole components are
// compared.
std::string VobServer::path_of(const char *pname) const {
  const std::string rel = key_of(pname);
  // A pathname that climbs out of the storage directory names no container of this VOB.
  if (rel.empty() || rel[0] == '/') return {};
  size_t at = 0;
  while (at <= rel.size()) {
    // For the last component find() returns npos, which min() brings down to the size; at then
    // becomes size + 1 and ends the loop.
    const size_t end = std::min(rel.find('/', at), rel.size());
    if (rel.compare(at, end - at, "..") == 0 && end - at == 2) return {};
    at = end + 1;
  }
  return dir_ + "/" + rel;
}

// Wraps a body in the steps common to all procedures: decode, take lock_, fill the reply header,
// check level and VOB, run the body, apply a scripted status, encode, free. Bodies therefore
// already hold lock_ and must not call the public setters or getters that take it, as the mutex is
// not recursive.
template <class Req, class Rep, class Body>
void VobServer::serve(uint32_t proc, bool_t (*req)(XDR *, Req *), bool_t (*rep)(XDR *, Rep *),
                      Body body) {
  server_.on(proc, [this, proc, req, rep, body](const Request &r) {
    // Zeroed before decoding, so pointers the decoder never reaches are null and xdr_free can run
    // on a half-filled request.
    Req q{};
    if (!r.decode_args(reinterpret_cast<xdrproc_t>(req), &q)) {
      // A decode that fails midway may already have allocated strings or arrays, so the request is
      // freed on this path too.
      xdr_free(reinterpret_cast<xdrproc_t>(req), reinterpret_cast<char *>(&q));
      return Answer{GARBAGE_ARGS, {}, AUTH_OK};
    }
    Rep p{};
    Answer a{SUCCESS, {}, AUTH_OK};
    {
      std::lock_guard<std::mutex> g(lock_);
      vobsvr_hdr_reply_t &ph = reply_header(p);
      // The xid is echoed before any check, so refusals carry it as well and the caller can match
      // them to its request.
      ph.xid = req_header(q).xid;
      // Refused at the RPC level with no reply body. Since this comes before take_status(), a call
      // refused for its level uses up none of the procedure's script.
      if (level_ < VOBSVR_LEVEL && proc > VOBSVR_PROC_MAKE_PERMANENT_V8) {
        a.stat = PROC_UNAVAIL;
      } else {
        // Looks at the script without counting the call, and must do so before take_status(),
        // which may lower skip or erase the script. A call still being skipped acts as if there
        // were no script.
        auto scripted = statuses_.find(proc);
        const bool acts = scripted == statuses_.end() || scripted->second.skip > 0 ||
                          scripted->second.acts;
        // Contact is exempt because its reply is what tells the caller which VOB is served here.
        if (proc != VOBSVR_PROC_CONTACT && !tbs_uuid_eq(&req_header(q).vob_uuid, &uuid_))
          ph.status = TBS_ST_NOT_FOUND;
        else if (acts)
          ph.status = body(q, p);
        // The scripted status has the last word, even over the refusal of another VOB's request,
        // which also counts as a call. When the body has acted, its effects stay: a create
        // scripted to fail still leaves the file and its kept protection.
        if (std::optional<int32_t> s = take_status(proc)) ph.status = *s;
        a.results = encode(reinterpret_cast<xdrproc_t>(rep), &p);
      }
    }
    xdr_free(reinterpret_cast<xdrproc_t>(req), reinterpret_cast<char *>(&q));
    // Frees the strings the bodies put in the reply. They must therefore be separate heap blocks
    // and never point into this object's members.
    xdr_free(reinterpret_cast<xdrproc_t>(rep), reinterpret_cast<char *>(&p));
    return a;
  });
}

// Registers contact, exit, clock and lock, the procedures that touch no container.
void VobServer::add_contact() {
  serve(VOBSVR_PROC_CONTACT, xdr_vobsvr_contact_req_t, xdr_vobsvr_contact_reply_t,
        [this](vobsvr_contact_req_t &q, vobsvr_contact_reply_t &p) -> int32_t {
          p.vob_uuid = contact_uuid_.value_or(uuid_);
          p.level = level_;
          // A server of the older level refuses the current one and names its own.
          return q.level > level_ ? TBS_ST_VERSION_MISMATCH : 0;
        });
  serve(VOBSVR_PROC_EXIT, xdr_vobsvr_null_req_t, xdr_vobsvr_null_reply_t,
        [this](vobsvr_null_req_t &, vobsvr_null_reply_t &) -> int32_t {
          // The loop below silences procedures 1 up to the lock request but leaves exit out, so a
          // repeated exit is still answered. The faults last beyond this call; with restarts_ set
          // none are placed.
          exited_ = true;
          // After its answer the server hears nothing more, unless a new one takes over.
          if (!restarts_)
            for (uint32_t proc = 1; proc <= VOBSVR_PROC_LOCK_SERVER; ++proc)
              if (proc != VOBSVR_PROC_EXIT) server_.fault(proc, Fault::no_answer);
          // broker_ is null until drop_entry_after() is called, so by default the entry stays in
          // the table; a negative count keeps it too.
          if (broker_ != nullptr && drop_after_ >= 0)
            broker_->drop_servers_after(kProg, drop_after_);
          return 0;
        });
  serve(VOBSVR_PROC_GET_TIME, xdr_vobsvr_null_req_t, xdr_vobsvr_get_time_reply_t,
        [this](vobsvr_null_req_t &, vobsvr_get_time_reply_t &p) -> int32_t {
          // The clock stands still: each call gets the value last given to set_time().
          p.time = time_;
          return 0;
        });
  serve(VOBSVR_PROC_LOCK_SERVER, xdr_vobsvr_null_req_t, xdr_vobsvr_null_reply_t,
        [this](vobsvr_null_req_t &, vobsvr_null_reply_t &) -> int32_t {
          // A successful answer does not take the lock, so any number of callers succeed until the
          // test calls hold_lock().
          return lock_held_ ? TBS_ST_EBUSY : 0;
        });
}

void VobServer::add_files() {
  serve(VOBSVR_PROC_CREATE_CONTAINER, xdr_vobsvr_create_container_req_t,
        xdr_vobsvr_create_container_reply_t,
        [this](vobsvr_create_container_req_t &q, vobsvr_create_container_reply_t &p) -> int32_t {
          const std::string path = path_of(q.pname);
          if (path.empty()) return TBS_ST_ERROR;
          const int32_t st = create_at(path, q.flag != 0, q.mode);
          if (st != 0) return st;
          // Keeps the mode as sent, including bits that create_at() masks off for the real file,
          // so later checks compare against what the client asked for.
          protections_[key_of(q.pname)] = Protection{q.owner, q.mode, false, 0, 0};
          p.count = 1;
          // A scripted pathname changes only the answer; the file and the kept protection stay
          // under the requested one. q.pname cannot be null here, since path_of() would have given
          // an empty path.
          const std::string answer = reply_pname_.value_or(q.pname);
          p.pname = static_cast<char *>(stg_malloc(answer.size() + 1));
          std::strcpy(p.pname, answer.c_str());
          return 0;
        });
  serve(VOBSVR_PROC_REMOVE_CONTAINER, xdr_vobsvr_remove_container_req_t, xdr_vobsvr_null_reply_t,
        [this](vobsvr_remove_container_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          // Logged before the path is checked, so refused and failed removals show in removed() as
          // well.
          removed_.push_back(q.pname != nullptr ? q.pname : "");
          const std::string path = path_of(q.pname);
          if (path.empty()) return TBS_ST_ERROR;
          // A directory (never followed through a link) goes with what it holds.
          struct stat st;
          // lstat sees a link to a directory as a link, which then goes to ::remove and loses only
          // the link, not the directory's contents. A missing path also takes that branch and
          // answers with the status of its errno.
          if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            if (ec) return errno_status(ec.value());
          } else if (::remove(path.c_str()) != 0) {
            return errno_status(errno);
          }
          // Drops the entry of this pathname alone. Entries for containers inside a removed
          // directory stay, and the protection checks report those as missing because they look
          // for the file first.
          protections_.erase(key_of(q.pname));
          return 0;
        });
  serve(VOBSVR_PROC_REPLACE_CONTAINER, xdr_vobsvr_replace_container_req_t,
        xdr_vobsvr_null_reply_t,
        [this](vobsvr_replace_container_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          replaced_.emplace_back(q.pname != nullptr ? q.pname : "",
                                 q.replacement != nullptr ? q.replacement : "");
          const std::string to = path_of(q.pname), from = path_of(q.replacement);
          if (to.empty() || from.empty()) return TBS_ST_ERROR;
          // A plain rename, which puts the replacement over an existing container in one step;
          // rename_new() would refuse exactly this case. The protections map is left as it is.
          return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno_status(errno);
        });
  serve(VOBSVR_PROC_RENAME_CONTAINER, xdr_vobsvr_rename_container_req_t, xdr_vobsvr_null_reply_t,
        [this](vobsvr_rename_container_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          const std::string from = path_of(q.old_pname), to = path_of(q.new_pname);
          if (to.empty() || from.empty()) return TBS_ST_ERROR;
          return rename_new(from, to);
        });
  serve(VOBSVR_PROC_FSYNC_CONTAINER, xdr_vobsvr_fsync_container_req_t, xdr_vobsvr_null_reply_t,
        [this](vobsvr_fsync_container_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          const std::string path = path_of(q.pname);
          if (path.empty()) return TBS_ST_ERROR;
          // Read-only access is enough for fsync and lets a directory be opened as well as a file.
          const int fd = ::open(path.c_str(), O_RDONLY);
          if (fd < 0) return errno_status(errno);
          const int rc = ::fsync(fd);
          ::close(fd);
          return rc == 0 ? 0 : errno_status(errno);
        });
  serve(VOBSVR_PROC_SYMLINK, xdr_vobsvr_symlink_req_t, xdr_vobsvr_null_reply_t,
        [this](vobsvr_symlink_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          const std::string path = path_of(q.pname);
          if (path.empty() || q.text == nullptr) return TBS_ST_ERROR;
          // The link text only has its separators turned. It is not prefixed with dir_, because a
          // relative text is resolved from the directory of the link itself.
          return ::symlink(key_of(q.text).c_str(), path.c_str()) == 0 ? 0 : errno_status(errno);
        });
  serve(VOBSVR_PROC_REMOVE_CONTAINER_RIGHTS, xdr_vobsvr_remove_container_rights_req_t,
        xdr_vobsvr_null_reply_t,
        [this](vobsvr_remove_container_rights_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          const std::string path = path_of(q.pname);
          struct stat st;
          if (path.empty()) return TBS_ST_ERROR;
          if (::stat(path.c_str(), &st) != 0) return errno_status(errno);
          // Clears the given bits and keeps the rest: mode 0755 with rights 0222 leaves 0555.
          const uint32_t mode = uint32_t(st.st_mode & 07777) & ~q.rights;
          if (::chmod(path.c_str(), mode) != 0) return errno_status(errno);
          // Unlike the protect procedures, this one changes the real file's mode, and the kept
          // mode follows it. A container with no kept protection gets an entry here with a default
          // owner.
          protections_[key_of(q.pname)].mode = mode;
          return 0;
        });
  // Shared by both make-permanent procedures: moves the temporary container to its permanent name,
  // carries its kept protection along and fills in the reply. It is a local lambda, so the
  // handlers hold copies of it.
  auto permanent = [this](const char *tmp, const char *perm,
                          vobsvr_make_container_permanent_reply_t &p) -> int32_t {
    std::string from = path_of(tmp), to = path_of(perm), named = perm != nullptr ? perm : "";
    if (from.empty() || to.empty()) return TBS_ST_ERROR;
    // A name already taken (a second container of the same element, such as a new branch's
    // version 0) gets a fresh one beside it when asked for, which the answer names.
    struct stat taken;
    // The number is appended to the requested name each time, not to the last try: with "c/1" and
    // "c/1.1" taken, the result is "c/1.2". If the names run out after ".999", or fresh names are
    // off, rename_new() below finds the target taken and refuses.
    for (int n = 1; fresh_names_ && ::lstat(to.c_str(), &taken) == 0 && n < 1000; ++n) {
      named = std::string(perm) + "." + std::to_string(n);
      to = path_of(named.c_str());
    }
    if (const int32_t st = rename_new(from, to); st != 0) return st;
    struct stat s;
    if (::stat(to.c_str(), &s) != 0) return errno_status(errno);
    // Rekeys the map node from the temporary to the final name. A temporary container with no kept
    // protection has no node, and nothing is entered for it.
    auto node = protections_.extract(key_of(tmp));
    if (!node.empty()) {
      node.key() = key_of(named.c_str());
      protections_.insert(std::move(node));
    }
    p.count = 1;
    const std::string answer = reply_pname_.value_or(named);
    p.pname = static_cast<char *>(stg_malloc(answer.size() + 1));
    std::strcpy(p.pname, answer.c_str());
    p.size = uint64_t(s.st_size);
    // Nanoseconds become the microseconds of a timeval: 1500000 ns gives 1500.
    p.time = {s.st_mtim.tv_sec, s.st_mtim.tv_nsec / 1000};
    return 0;
  };
  serve(VOBSVR_PROC_MAKE_PERMANENT_V8, xdr_vobsvr_make_container_permanent_v8_req_t,
        xdr_vobsvr_make_container_permanent_reply_t,
        [permanent](vobsvr_make_container_permanent_v8_req_t &q,
                    vobsvr_make_container_permanent_reply_t &p) -> int32_t {
          return permanent(q.tmp_pname, q.perm_pname, p);
        });
  serve(VOBSVR_PROC_MAKE_PERMANENT, xdr_vobsvr_make_container_permanent_req_t,
        xdr_vobsvr_make_container_permanent_reply_t,
        [this, permanent](vobsvr_make_container_permanent_req_t &q,
                          vobsvr_make_container_permanent_reply_t &p) -> int32_t {
          const int32_t st = permanent(q.tmp_pname, q.perm_pname, p);
          // Without acl_enforced the container keeps the protection that came with its temporary
          // name. The key is taken from the answer, because a fresh name differs from
          // q.perm_pname.
          if (st == 0 && q.acl_enforced)
            protections_[key_of(p.pname)] =
                Protection{q.owner, q.mode, q.acl.acl != nullptr, q.acl.kind, q.acl.perms};
          return st;
        });
}

void VobServer::add_protections() {
  // Common to the three protect procedures. The container must exist, but its file is not changed:
  // the new protection goes only into the map and the log.
  auto set = [this](uint32_t proc, const char *pname, const credutl_sid_credentials_t &owner,
                    uint32_t mode, const vob_eacl_obj_mappable_t *acl) -> int32_t {
    const std::string path = path_of(pname);
    struct stat st;
    if (path.empty()) return TBS_ST_ERROR;
    if (::lstat(path.c_str(), &st) != 0) return errno_status(errno);
    Protection &p = protections_[key_of(pname)];
    p.owner = owner;
    p.mode = mode;
    // An ACL counts only when its inner pointer is set. The older procedure passes null, which
    // also wipes an ACL kept from an earlier call.
    p.has_acl = acl != nullptr && acl->acl != nullptr;
    p.acl_kind = acl != nullptr ? acl->kind : 0;
    p.perms = acl != nullptr ? acl->perms : 0;
    // The log stores a copy of the protection, so later changes to the container do not alter
    // earlier entries.
    applied_.push_back(Applied{proc, pname, p});
    return 0;
  };
  serve(VOBSVR_PROC_PROTECT_CONTAINER_V8, xdr_vobsvr_protect_container_v8_req_t,
        xdr_vobsvr_null_reply_t,
        [set](vobsvr_protect_container_v8_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          return set(VOBSVR_PROC_PROTECT_CONTAINER_V8, q.pname, q.owner, q.mode, nullptr);
        });
  serve(VOBSVR_PROC_PROTECT_CONTAINER, xdr_vobsvr_protect_container_req_t,
        xdr_vobsvr_null_reply_t,
        [set](vobsvr_protect_container_req_t &q, vobsvr_null_reply_t &) -> int32_t {
          return set(VOBSVR_PROC_PROTECT_CONTAINER, q.pname, q.owner, q.mode, &q.acl);
        });
  serve(VOBSVR_PROC_PROTECT_CONTAINER_LIST, xdr_vobsvr_protect_container_list_req_t,
        xdr_vobsvr_protect_container_list_reply_t,
        [this, set](vobsvr_protect_container_list_req_t &q,
                    vobsvr_protect_container_list_reply_t &p) -> int32_t {
          std::optional<std::pair<int32_t, int32_t>> stop;
          // Swapping with an empty optional takes the script away at once, so the next list
          // request runs in full.
          stop.swap(list_stop_);
          for (uint32_t i = 0; i < q.count; ++i, ++p.index) {
            // p.index starts at 0 and moves with i, so on any early return it names the container
            // that was not protected. With three containers and a stop at 1, container 0 is
            // protected, the reply says 1, and 1 and 2 are untouched.
            if (stop && p.index == stop->first) return stop->second;
            const int32_t st =
                set(VOBSVR_PROC_PROTECT_CONTAINER_LIST, q.pnames[i], q.owner, q.mode, &q.acl);
            if (st != 0) return st;
          }
          return 0;
        });
  // The check compares the kept protections with the computed ones it is sent.
  auto differs = [this](const char *pname, const credutl_sid_credentials_t &owner,
                        uint32_t mode) {
    auto it = protections_.find(key_of(pname));
    return it == protections_.end() || it->second.mode != mode ||
           std::memcmp(&it->second.owner.usid, &owner.usid, sizeof owner.usid) != 0 ||
           std::memcmp(&it->second.owner.gsid, &owner.gsid, sizeof owner.gsid) != 0;
  };
  // A container whose file is gone is missing, whatever protections were kept for it.
  auto gone = [this](const char *pname) {
    struct stat st;
    const std::string path = path_of(pname);
    // Only ENOENT means missing; after another lstat error the check goes on to compare the kept
    // protection.
    return path.empty() || (::lstat(path.c_str(), &st) != 0 && errno == ENOENT);
  };
  // Makes the heap copy that serve() later frees, terminator included. With no text set the
  // pointer is null, which is not the same as an empty report.
  auto copy = [](const std::optional<std::string> &text) -> char * {
    if (!text) return nullptr;
    char *out = static_cast<char *>(stg_malloc(text->size() + 1));
    std::memcpy(out, text->c_str(), text->size() + 1);
    return out;
  };
  serve(VOBSVR_PROC_CHECK_PROTECTIONS_V8, xdr_vobsvr_check_container_protections_v8_req_t,
        xdr_vobsvr_check_container_protections_v8_reply_t,
        [this, differs, gone, copy](vobsvr_check_container_protections_v8_req_t &q,
                                    vobsvr_check_container_protections_v8_reply_t &p) -> int32_t {
          // A scripted result is answered before the file or the kept protection is looked at, so
          // it works for containers that do not exist.
          if (auto scripted = check_results_.find(key_of(q.pname));
              scripted != check_results_.end()) {
            p.result = scripted->second;
            if (p.result != 0) p.report = copy(report_);
            return 0;
          }
          // Both a missing container and a differing one give result 1; what tells them apart is
          // the report, which a missing container never gets.
          if (gone(q.pname)) {
            p.result = 1;
          } else if (differs(q.pname, q.owner, q.mode)) {
            p.result = 1;
            p.report = copy(report_);
          }
          return 0;
        });
  serve(VOBSVR_PROC_CHECK_PROTECTIONS, xdr_vobsvr_check_container_protections_req_t,
        xdr_vobsvr_check_container_protections_reply_t,
        [this, differs, gone, copy](vobsvr_check_container_protections_req_t &q,
                                    vobsvr_check_container_protections_reply_t &p) -> int32_t {
          if (auto scripted = check_results_.find(key_of(q.pname));
              scripted != check_results_.end()) {
            p.result = scripted->second;
            if (p.result != 0) p.report = copy(report_);
            return 0;
          }
          if (gone(q.pname)) {
            p.result = 1;
          } else if (differs(q.pname, q.owner, q.mode)) {
            p.result = 1;
            p.report = copy(report_);
            // Set only when the comparison itself finds a difference; scripted results and missing
            // containers leave it at 0.
            p.truncated = truncated_ ? 1 : 0;
          }
          return 0;
        });
  serve(VOBSVR_PROC_CHECK_FS_ACLS, xdr_vobsvr_check_fs_acls_req_t, xdr_vobsvr_check_fs_acls_reply_t,
        [this](vobsvr_check_fs_acls_req_t &q, vobsvr_check_fs_acls_reply_t &p) -> int32_t {
          const std::string key = key_of(q.pname);
          if (auto scripted = fs_acls_answers_.find(key); scripted != fs_acls_answers_.end()) {
            p.answer = scripted->second;
            return 0;
          }
          // Goes by the kept protection alone and never looks at the file, so an unknown pathname
          // answers 0 and not an error.
          auto it = protections_.find(key);
          p.answer = it != protections_.end() && it->second.has_acl ? 1 : 0;
          return 0;
        });
}

void VobServer::add_others() {
  serve(VOBSVR_PROC_GET_VOB_OWNER, xdr_vobsvr_null_req_t, xdr_vobsvr_get_vob_owner_reply_t,
        [this](vobsvr_null_req_t &, vobsvr_get_vob_owner_reply_t &p) -> int32_t {
          p.owner = owner_;
          return 0;
        });
  serve(VOBSVR_PROC_FEATURE_CHECK, xdr_vobsvr_feature_check_req_t,
        xdr_vobsvr_feature_check_reply_t,
        [this](vobsvr_feature_check_req_t &, vobsvr_feature_check_reply_t &p) -> int32_t {
          p.answer = feature_answer_;
          // With no text set, the pointer stays null from the zeroed reply. The request's own
          // contents play no part in the answer.
          if (feature_text_) {
            p.text = static_cast<char *>(stg_malloc(feature_text_->size() + 1));
            std::memcpy(p.text, feature_text_->c_str(), feature_text_->size() + 1);
          }
          return 0;
        });
  serve(VOBSVR_PROC_PRESERVING_CONTAINER, xdr_vobsvr_preserving_container_req_t,
        xdr_vobsvr_preserving_container_reply_t,
        [this](vobsvr_preserving_container_req_t &q, vobsvr_preserving_container_reply_t &p)
            -> int32_t {
          p.preserving = q.pname != nullptr && preserving_.count(key_of(q.pname)) != 0 ? 1 : 0;
          return 0;
        });
  // This and the two storage checks below do nothing themselves, but still go through serve(), so
  // the VOB check and scripted statuses apply to them.
  serve(VOBSVR_PROC_SETUP, xdr_vobsvr_setup_req_t, xdr_vobsvr_null_reply_t,
        [](vobsvr_setup_req_t &, vobsvr_null_reply_t &) -> int32_t { return 0; });
  for (uint32_t proc : {VOBSVR_PROC_PROTECT_STG_CHECK, VOBSVR_PROC_UNPROTECT_STG_CHECK})
    serve(proc, xdr_vobsvr_null_req_t, xdr_vobsvr_null_reply_t,
          [](vobsvr_null_req_t &, vobsvr_null_reply_t &) -> int32_t { return 0; });
  for (uint32_t proc : {VOBSVR_PROC_PROTECT_STG_AS_CLIENT, VOBSVR_PROC_UNPROTECT_STG_AS_CLIENT})
    serve(proc, xdr_vobsvr_protect_stg_as_client_req_t, xdr_vobsvr_protect_stg_as_client_reply_t,
          [this](vobsvr_protect_stg_as_client_req_t &,
                 vobsvr_protect_stg_as_client_reply_t &p) -> int32_t {
            // The reply holds a fixed array, so a longer name is cut to fit with its terminator.
            // Protect and unprotect answer the same name.
            std::snprintf(p.pipe_name, sizeof p.pipe_name, "%s", pipe_name_.c_str());
            return 0;
          });
}

}  // namespace testbed
