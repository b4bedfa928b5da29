// The stand-in promote server: see promote_standin.h.
#include "testbed/promote/promote_standin.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>

#include "host/host.h"

namespace testbed {

namespace {

// Taking the filter with its record type lets the compiler check that the two belong together,
// which the cast to xdrproc_t would hide.
template <class Rec>
bool decode(const Request &req, bool_t (*filter)(XDR *, Rec *), Rec *out) {
  return req.decode_args(reinterpret_cast<xdrproc_t>(filter), out);
}

template <class Rec>
void release(bool_t (*filter)(XDR *, Rec *), Rec *obj) {
  xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(obj));
}

template <class Rec>
Answer reply(bool_t (*filter)(XDR *, Rec *), const Rec &obj) {
  Answer a;
  a.results = encode(reinterpret_cast<xdrproc_t>(filter), &obj);
  // An empty encoding is taken as a failed one, so the client gets an RPC error and not a success
  // without results.
  if (a.results.empty()) a.stat = SYSTEM_ERR;
  return a;
}

Answer garbage() {
  Answer a;
  a.stat = GARBAGE_ARGS;
  return a;
}

// A pathname of the simulated host: a drive or share through the host layer, a UNIX-style
// host-local one (a VOB storage on its host) under `root`.
std::string linux_path(const std::string &path, const std::string &root = std::string()) {
  // The canonical pathnames arrive with "\" separators.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    // Only the part after `root` has its separators turned: root "/tmp/h" and path "\stg\v" give
    // "/tmp/h/stg/v", and a backslash inside the root survives.
    std::string out = root + path;
    for (size_t i = root.size(); i < out.size(); ++i)
      if (out[i] == '\\') out[i] = '/';
    return out;
  }
  std::string out;
  // An untranslatable pathname becomes the empty string. Opening that fails, and the copy handler
  // then reports TBS_ST_ERROR.
  if (host_to_linux_path(host_utf16(path).c_str(), &out) != 0) return std::string();
  return out;
}

// "/" separated as they travel; the host layer reads either.
std::string joined(const std::string &dir, const std::string &leaf) {
  if (dir.empty()) return leaf;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + leaf : dir + "/" + leaf;
}

}  // namespace

PromoteServer::PromoteServer(const tbs_uuid_t &view_uuid, std::string view_stg)
    : server_(kProg, kVers), uuid_(view_uuid), view_stg_(std::move(view_stg)) {
  add_procedures();
}

bool PromoteServer::start(const std::string &address) {
  in_addr a{};
  // Accepts a dotted IPv4 address only, with no name lookup. Port 0 below lets the system choose
  // the port.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return server_.start(a, 0);
}

// Call after start(): the port is read here once and copied into both the table entry and the find
// answer, so a later restart on another port would need a new registration.
void PromoteServer::register_with(Brokd &broker) {
  Brokd::Server entry;
  entry.program = kProg;
  entry.version = kVers;
  entry.protocol = 2;
  entry.ports = {{AF_INET, server_.tcp_port()}};
  // Copies the uuid's bytes as they lie in memory; the length comes from the entry's field.
  std::memcpy(entry.uuid, &uuid_, sizeof entry.uuid);
  entry.path = view_stg_;
  broker.add_server(entry);
  broker.set_find(kProg, {0, {{1, server_.tcp_port()}}, 0});
}

// This and the setters below take the lock because the handlers read the values on the serving
// thread; a new value counts from the next request handled.
void PromoteServer::set_contact_status(int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  contact_status_ = status;
}

void PromoteServer::set_protocol(uint32_t protocol) {
  std::lock_guard<std::mutex> g(lock_);
  protocol_ = protocol;
}

void PromoteServer::set_contact_uuid(std::optional<tbs_uuid_t> uuid) {
  std::lock_guard<std::mutex> g(lock_);
  contact_uuid_ = uuid;
}

void PromoteServer::set_copy_status(int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  copy_status_ = status;
}

void PromoteServer::set_host_root(std::string root) {
  std::lock_guard<std::mutex> g(lock_);
  host_root_ = std::move(root);
}

void PromoteServer::set_copy_short(uint32_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  copy_short_ = bytes;
}

std::vector<PromoteServer::Copy> PromoteServer::copies() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returned by value under the lock, so the caller can walk the list while further copies arrive.
  return copies_;
}

std::vector<Request> PromoteServer::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (const Request &r : server_.requests())
    if (r.proc == proc) out.push_back(r);
  return out;
}

std::vector<promote_hdr_req_t> PromoteServer::headers_of(uint32_t proc) const {
  std::vector<promote_hdr_req_t> out;
  // Decodes each recorded request again, reading just the header at the front of its arguments.
  // Requests too short for a header are left out, so the result can be shorter than requests_of.
  for (const Request &r : requests_of(proc)) {
    promote_hdr_req_t h{};
    if (decode(r, xdr_promote_hdr_req_t, &h)) out.push_back(h);
  }
  return out;
}

void PromoteServer::add_procedures() {
  server_.on(PROMOTE_PROC_CONTACT, [this](const Request &r) {
    promote_contact_req_t req{};
    if (!decode(r, xdr_promote_contact_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    promote_contact_reply_t out{};
    // The caller's transaction id is echoed in the header, here and in the other replies.
    out.hdr = {req.hdr.xid, contact_status_};
    out.protocol = protocol_;
    out.view_uuid = contact_uuid_.value_or(uuid_);
    return reply(xdr_promote_contact_reply_t, out);
  });
  // Only acknowledges: the server goes on serving. It uses no shared state and so takes no lock.
  server_.on(PROMOTE_PROC_EXIT, [](const Request &r) {
    promote_null_req_t req{};
    if (!decode(r, xdr_promote_null_req_t, &req)) return garbage();
    promote_null_reply_t out{req.xid, 0};
    return reply(xdr_promote_null_reply_t, out);
  });
  server_.on(PROMOTE_PROC_COPY_DO, [this](const Request &r) {
    promote_copy_do_req_t req{};
    if (!decode(r, xdr_promote_copy_do_req_t, &req)) return garbage();
    // Held through the whole file copy, so setters and copies() wait until the copy is finished
    // and recorded.
    std::lock_guard<std::mutex> g(lock_);
    Copy c;
    c.src = text(req.src_pname);
    c.vob_host = text(req.vob_host);
    c.vob_stg = text(req.vob_stg_pname);
    c.dst = text(req.dst_pname);
    c.replica = req.replica_uuid;
    // Worked out before the status is looked at, so that a refused copy is recorded with its
    // destination too. Storage "\stg\v" and destination "c/x" under root "/tmp/h" give
    // "/tmp/h/stg/v/c/x".
    c.dst_path = linux_path(joined(c.vob_stg, c.dst), host_root_);
    promote_null_reply_t out{req.hdr.xid, copy_status_};
    if (out.status == 0) {
      // Opened at the end so that tellg gives the size. The source is resolved without the host
      // root, unlike the destination.
      std::ifstream in(linux_path(c.src), std::ios::binary | std::ios::ate);
      std::string data;
      if (in) {
        data.resize(size_t(in.tellg()));
        in.seekg(0);
        in.read(data.data(), std::streamsize(data.size()));
      }
      // Catches both a source that did not open and a read that came up short.
      if (!in) out.status = TBS_ST_ERROR;
      // A short copy still reports success: 10 source bytes with copy_short_ 3 leave 7. A
      // shortfall of the whole size or more leaves an empty file.
      if (copy_short_ > 0) data.resize(data.size() > copy_short_ ? data.size() - copy_short_ : 0);
      std::ofstream o(c.dst_path, std::ios::binary | std::ios::trunc);
      o.write(data.data(), std::streamsize(data.size()));
      if (!o) out.status = TBS_ST_ERROR;
    }
    copies_.push_back(c);
    // Frees the strings the decoder allocated. It comes last because the record `c` is filled from
    // them above.
    release(xdr_promote_copy_do_req_t, &req);
    return reply(xdr_promote_null_reply_t, out);
  });
}

}  // namespace testbed
