// The stand-in location broker on the stand-in framework.  Its records go through the broker
// client's own filters; their golden-byte tests keep the two sides honest.
#include "testbed/brokd/brokd_standin.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>

#include "brokd/brokd.h"
#include "brokd/brokd_hostinfo.h"
#include "brokd/brokd_list.h"
#include "brokd/brokd_reg.h"
#include "ks/ks_xdr.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_xdr.h"

namespace testbed {

namespace {

// The request header and the client's version, as the client encodes them.
struct ContactReq {
  int client_id = 0;
  u_int xid = 0;
  u_int version = 0;
};

// The && chain fixes the wire order and stops at the first field that fails, so a truncated
// request makes the whole decode fail. The other filters here work the same way.
bool_t xdr_contact_req(XDR *x, ContactReq *r) {
  return xdr_int(x, &r->client_id) && xdr_u_int(x, &r->xid) && xdr_u_int(x, &r->version);
}

struct ContactReply {
  u_int xid = 0;
  int status = 0;
  u_int version = 0;
};

// The version follows the status even when the status is nonzero, whereas most replies below end
// after a nonzero status.
bool_t xdr_contact_reply(XDR *x, ContactReply *r) {
  return xdr_u_int(x, &r->xid) && xdr_int(x, &r->status) && xdr_u_int(x, &r->version);
}

// The header that starts every request; only its transaction id matters to the reply.
struct Hdr {
  int client_id = 0;
  u_int xid = 0;
};

bool_t xdr_hdr(XDR *x, Hdr *h) { return xdr_int(x, &h->client_id) && xdr_u_int(x, &h->xid); }

// The start of a find request: the header and the program of the server's identity.
struct FindHead {
  Hdr hdr;
  u_int program = 0, version = 0;
  int protocol = 0;
  tbs_uuid_t uuid{};
};

// The request's head up to the server's uuid (the storage path behind it is not read).
bool_t xdr_find_head(XDR *x, FindHead *f) {
  return xdr_hdr(x, &f->hdr) && xdr_u_int(x, &f->program) && xdr_u_int(x, &f->version) &&
         xdr_int(x, &f->protocol) && xdr_tbs_uuid_t(x, &f->uuid, 0);
}

struct StatusReply {
  u_int xid = 0;
  int status = 0;
  int answer = 0;
  // Not sent itself: it tells the filter whether the answer word belongs to this procedure's
  // reply.
  bool with_answer = false;
};

bool_t xdr_status_reply(XDR *x, StatusReply *r) {
  if (!xdr_u_int(x, &r->xid) || !xdr_int(x, &r->status)) return FALSE;
  // The answer goes out only when it is wanted and the status is 0. Procedure 67 with status 0
  // gives three words (12 bytes); with status 5, or for any other procedure using this reply, it
  // gives two (8 bytes).
  return !r->with_answer || r->status != 0 || xdr_int(x, &r->answer);
}

bool_t xdr_hdr_only(XDR *x, brokd_hdr_req_t *h) { return xdr_brokd_hdr_req_t(x, h); }

// The texts of a record, pointing into `texts` (which must outlive it).
clnt_hostinfo_t hostinfo_of(const Brokd::Texts &texts) {
  // Zeroed first, so a text that is absent or beyond the end of `texts` stays NULL.
  clnt_hostinfo_t info{};
  // Treats the ten char pointers that start at host_name as one array, so this and texts_of depend
  // on those members being adjacent and in this order.
  char **t = &info.host_name;
  for (size_t i = 0; i < texts.size() && i < 10; ++i)
    t[i] = texts[i] ? const_cast<char *>(texts[i]->c_str()) : nullptr;
  return info;
}

// The reverse of hostinfo_of, but with copies: the result stays valid after the decoded request is
// freed. It has ten entries whatever was sent, with nullopt standing for NULL.
Brokd::Texts texts_of(const clnt_hostinfo_t &info) {
  Brokd::Texts texts;
  const char *const *t = &info.host_name;
  for (int i = 0; i < 10; ++i) {
    if (t[i]) texts.emplace_back(t[i]);
    else texts.emplace_back(std::nullopt);
  }
  return texts;
}

struct PathReq {
  brokd_hdr_req_t hdr{};
  char *path = nullptr;
  u_int size = 0;
};
bool_t xdr_path_req(XDR *x, PathReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_ks_canon_pname_p_t(x, &r->path) &&
         xdr_u_int(x, &r->size);
}
struct PathReply {
  brokd_hdr_reply_t hdr{};
  char *path = nullptr;
};
bool_t xdr_path_reply(XDR *x, PathReply *r) {
  // The path is encoded only after a zero status; a failed translation sends the header alone.
  return xdr_brokd_hdr_reply_t(x, &r->hdr) && (r->hdr.status != 0 || xdr_ks_canon_pname_p_t(x, &r->path));
}

struct HostinfoReply {
  brokd_hdr_reply_t hdr{};
  clnt_hostinfo_t info{};
};
bool_t xdr_hostinfo_reply(XDR *x, HostinfoReply *r) {
  return xdr_brokd_hdr_reply_t(x, &r->hdr) && (r->hdr.status != 0 || xdr_clnt_hostinfo_t(x, &r->info));
}
struct RegisterReq {
  brokd_hdr_req_t hdr{};
  clnt_hostinfo_t info{};
};
bool_t xdr_register_req(XDR *x, RegisterReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_clnt_hostinfo_t(x, &r->info);
}
struct LookupReq {
  brokd_hdr_req_t hdr{};
  char *name = nullptr;
};
bool_t xdr_lookup_req(XDR *x, LookupReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_string(x, &r->name, 63);
}
struct EntryReply {
  brokd_hdr_reply_t hdr{};
  clnt_entry_t entry{};
  // Chosen by the handler from the procedure number and never sent; it selects the filter that
  // lays out the entry.
  bool old_form = false;
};
bool_t xdr_entry_reply(XDR *x, EntryReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (r->hdr.status != 0) return TRUE;
  return r->old_form ? xdr_clnt_entry_v70_t(x, &r->entry) : xdr_clnt_entry_t(x, &r->entry);
}
struct ClientsReq {
  brokd_hdr_req_t hdr{};
  int position = 0;
  u_int selector = 0;
  int maximum = 0;
};
bool_t xdr_clients_req(XDR *x, ClientsReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->position) &&
         xdr_u_int(x, &r->selector) && xdr_int(x, &r->maximum);
}
// Fits the typed entry filter to the callback form that xdr_ez_array calls, with an untyped
// element pointer and a context it ignores.
int entry_filter(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_clnt_entry_t(x, static_cast<clnt_entry_t *>(p));
}
int entry_v70_filter(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_clnt_entry_v70_t(x, static_cast<clnt_entry_t *>(p));
}
struct ClientsReply {
  brokd_hdr_reply_t hdr{};
  int next = 0;
  int done = 0;
  uint32_t count = 0;
  clnt_entry_t *entries = nullptr;
  bool old_form = false;
};
bool_t xdr_clients_reply(XDR *x, ClientsReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (r->hdr.status != 0) return TRUE;
  // The array filter wants the address of a char pointer, so a local one is passed. Only encoding
  // is served: a pointer set by a decode would not get back to r->entries.
  char *array = reinterpret_cast<char *>(r->entries);
  return xdr_int(x, &r->next) && xdr_int(x, &r->done) &&
         xdr_ez_array(x, &array, &r->count, r->count, sizeof(clnt_entry_t),
                      r->old_form ? entry_v70_filter : entry_filter, 0);
}
struct BuildReq {
  brokd_hdr_req_t hdr{};
  char *host = nullptr;
  u_int uid = 0, gid = 0;
};
bool_t xdr_build_req(XDR *x, BuildReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_string(x, &r->host, 63) && xdr_u_int(x, &r->uid) &&
         xdr_u_int(x, &r->gid);
}
struct BuildReply {
  u_int xid = 0;
  Brokd::BuildAnswer a;
};
// Every field is sent whatever the status, so a scripted failure still carries its values and
// three texts. This filter is for encoding only: value64 goes through a local that is not copied
// back, and the texts are passed as pointers into the strings' own storage.
bool_t xdr_build_reply(XDR *x, BuildReply *r) {
  int64_t v64 = r->a.value64;
  if (!xdr_u_int(x, &r->xid) || !xdr_int(x, &r->a.status) || !xdr_int(x, &r->a.value1) ||
      !xdr_int(x, &r->a.value2) || !orvex_xdr_int64(x, &v64) || !xdr_int(x, &r->a.value3))
    return FALSE;
  for (const std::string &t : r->a.text) {
    char *p = const_cast<char *>(t.c_str());
    if (!xdr_string(x, &p, ~0u)) return FALSE;
  }
  return TRUE;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The rest of `global` after `prefix`, when the prefix begins it (up to a separator or the end).
bool translates(const std::string &prefix, const char *global, const char **rest) {
  // Trailing separators are trimmed so that a prefix matches with or without them. Prefix "/proj/"
  // is compared as "/proj", and the separator then stays at the front of *rest.
  size_t n = prefix.size();
  while (n > 0 && is_sep(prefix[n - 1])) --n;
  // This length check keeps every global[i] below inside the string; global[n] is then at worst
  // the terminator.
  if (std::strlen(global) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char a = prefix[i], b = global[i];
    if (is_sep(a) && is_sep(b)) continue;
    // The casts matter because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
      return false;
  }
  // The match must end at a whole component. With "/proj", the name "/PROJ/a" passes and leaves
  // "/a", "/proj" leaves "", and "/project" is refused because 'e' follows the prefix.
  if (global[n] != '\0' && !is_sep(global[n])) return false;
  *rest = global + n;
  return true;
}

struct RegisterServerReq {
  brokd_hdr_req_t hdr{};
  brokd_rpc_trait_t trait{};
  tbs_uuid_t uuid{};
  char *path = nullptr;
  brokd_server_port_list_t ports{};
  int pid = 0;
};
bool_t xdr_register_server_req(XDR *x, RegisterServerReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_brokd_rpc_trait_t(x, &r->trait) &&
         xdr_tbs_uuid_t(x, &r->uuid, 0) && xdr_ks_canon_pname_p_t(x, &r->path) &&
         xdr_brokd_server_port_list_t(x, &r->ports) && xdr_int(x, &r->pid);
}

// A registration (procedure 2) as the server the broker then lists; ports arrive in host order.
bool decode_registration(const Request &req, Brokd::Server *out) {
  // Decodes the complete request, where the handler has so far read only the header. Position and
  // value keep their defaults; the caller assigns the position under lock_.
  RegisterServerReq in;
  if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_register_server_req), &in)) return false;
  out->program = in.trait.program;
  out->version = in.trait.version;
  out->protocol = uint32_t(in.trait.protocol);
  std::memcpy(out->uuid, &in.uuid, sizeof out->uuid);
  // Copied into a std::string because xdr_free below releases the decoded path.
  out->path = in.path ? in.path : "";
  // Bounded by 2 as well as by the count received, so the count from the wire cannot carry the
  // loop past the second port.
  for (uint32_t i = 0; i < in.ports.count && i < 2; ++i)
    out->ports.emplace_back(in.ports.ports[i].family, in.ports.ports[i].port);
  out->pid = in.pid;
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_register_server_req), reinterpret_cast<char *>(&in));
  return true;
}

}  // namespace

// A procedure with no scripted status answers 0. lock_ is not recursive and the handlers already
// hold it here, so this method must not take it.
int32_t Brokd::status_of(uint32_t proc) const {
  auto it = statuses_.find(proc);
  return it == statuses_.end() ? 0 : it->second;
}

// Installs the handlers for listings and path translation. Each one reads the shared tables under
// lock_ and encodes its reply from local data after releasing it.
void Brokd::add_list_procedures() {
  for (uint32_t proc : {22u, 73u}) {
    server_.on(proc, [this, proc](const Request &req) {
      brokd_list_servers_req_t in{};
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_brokd_list_servers_req_t), &in))
        return Answer{GARBAGE_ARGS, {}};
      std::vector<unsigned char> records;
      brokd_list_servers_reply_t out{};
      out.hdr.xid = in.hdr.xid;
      {
        std::lock_guard<std::mutex> g(lock_);
        out.hdr.status = status_of(proc);
        // Runs before the scan, so servers whose count has run out are already missing from this
        // listing.
        drop_listed(in.position);
        for (const Server &s : servers_) {
          // The request's position is the last one the caller has seen, not the next one wanted.
          // Since add_server and registrations never leave a position at 0, a request from 0 lists
          // the whole table.
          if (s.position <= in.position) continue;
          const size_t at = records.size();
          // Records are packed back to back with a size that depends on the path. resize zeroes
          // the new bytes, so an unused port slot reads as 0. It may also move the buffer, which
          // is why `r` is taken afresh from the offset after each resize.
          records.resize(at + BROKD_SERVER_REC_SIZE(s.path.size()));
          auto *r = reinterpret_cast<brokd_server_rec_t *>(records.data() + at);
          r->position = s.position;
          r->program = s.program;
          r->version = s.version;
          r->protocol = s.protocol;
          r->port_count = uint32_t(std::min<size_t>(s.ports.size(), 2));
          for (uint32_t i = 0; i < r->port_count; ++i)
            r->ports[i] = brokd_server_port_t{s.ports[i].first, s.ports[i].second};
          std::memcpy(&r->uuid, s.uuid, 16);
          r->value = s.value;
          r->pid = s.pid;
          // The path bytes are copied without a terminator, so the reader has to rely on path_len.
          r->path_len = uint16_t(s.path.size());
          std::memcpy(r->path, s.path.data(), s.path.size());
        }
      }
      // The reply only points at the records, so the vector must live until encode has run.
      out.buffer = records.data();
      out.size = uint32_t(records.size());
      // One reply carries everything after the requested position, so each listing is marked
      // complete.
      out.complete = 1;
      out.old_form = proc == 22;
      return Answer{SUCCESS,
                    encode(reinterpret_cast<xdrproc_t>(xdr_brokd_list_servers_reply_common_t), &out)};
    });
  }
  server_.on(BROKD_PROC_GET_LOCAL_PATH, [this](const Request &req) {
    PathReq in;
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_path_req), &in))
      return Answer{GARBAGE_ARGS, {}};
    PathReply out;
    out.hdr.xid = in.hdr.xid;
    // Declared outside the locked block because out.path points into it when the reply is encoded.
    std::string local;
    {
      std::lock_guard<std::mutex> g(lock_);
      out.hdr.status = status_of(BROKD_PROC_GET_LOCAL_PATH);
      bool found = false;
      for (const auto &[prefix, target] : paths_) {
        const char *rest = nullptr;
        // Prefixes are tried in the order add_path received them, and the first match wins, not
        // the longest. With "/a" to "/x" before "/a/b" to "/y", the name "/a/b/c" becomes
        // "/x/b/c".
        if (in.path && translates(prefix, in.path, &rest)) {
          // `rest` points into the decoded request, so the result is built here, before xdr_free.
          local = target + rest;
          found = true;
          break;
        }
      }
      // A scripted nonzero status takes precedence; 1002 is set only where the answer would have
      // been 0.
      if (out.hdr.status == 0 && !found) out.hdr.status = 1002;
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_path_req), reinterpret_cast<char *>(&in));
    out.path = const_cast<char *>(local.c_str());
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_path_reply), &out)};
  });
}

void Brokd::add_client_procedures() {
  server_.on(BROKD_PROC_HOSTINFO, [this](const Request &req) {
    brokd_hdr_req_t in{};
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_hdr_only), &in))
      return Answer{GARBAGE_ARGS, {}};
    Texts texts;
    HostinfoReply out;
    out.hdr.xid = in.xid;
    {
      std::lock_guard<std::mutex> g(lock_);
      out.hdr.status = status_of(BROKD_PROC_HOSTINFO);
      // A copy, because hostinfo_of returns pointers into its argument and encoding happens after
      // lock_ is released. A set_hostinfo call in between then cannot disturb the reply.
      texts = hostinfo_;
    }
    out.info = hostinfo_of(texts);
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_hostinfo_reply), &out)};
  });
  server_.on(BROKD_PROC_CLNT_LIST_REGISTER, [this](const Request &req) {
    RegisterReq in;
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_register_req), &in))
      return Answer{GARBAGE_ARGS, {}};
    Client c;
    // Copies no more than the caller's actual address length; for a shorter IPv4 address the rest
    // of the field stays zero.
    std::memcpy(&c.address, &req.peer,
                std::min<size_t>(sizeof c.address, size_t(req.peer_len)));
    c.texts = texts_of(in.info);
    StatusReply out;
    out.xid = in.hdr.xid;
    {
      std::lock_guard<std::mutex> g(lock_);
      out.status = status_of(BROKD_PROC_CLNT_LIST_REGISTER);
      // The client is added whatever status is scripted, unlike a server registration, which needs
      // status 0. Repeated registrations are kept as separate entries.
      clients_.push_back(c);
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_register_req), reinterpret_cast<char *>(&in));
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_status_reply), &out)};
  });
  for (uint32_t proc : {24u, 74u}) {
    server_.on(proc, [this, proc](const Request &req) {
      LookupReq in;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_lookup_req), &in))
        return Answer{GARBAGE_ARGS, {}};
      EntryReply out;
      out.hdr.xid = in.hdr.xid;
      out.old_form = proc == 24;
      // Holds its own copy of the match, so the strings behind out.entry stay alive until encode.
      Client found;
      {
        std::lock_guard<std::mutex> g(lock_);
        out.hdr.status = status_of(proc);
        bool have = false;
        for (const Client &c : clients_) {
          // The first text is the host name. Clients without one are passed over, and strcasecmp
          // needs both pointers to be non-null. Among clients of the same name the earliest added
          // is found.
          if (!c.texts.empty() && c.texts[0] && in.name &&
              strcasecmp(c.texts[0]->c_str(), in.name) == 0) {
            found = c;
            have = true;
            break;
          }
        }
        if (out.hdr.status == 0 && !have) out.hdr.status = 1002;
      }
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_lookup_req), reinterpret_cast<char *>(&in));
      out.entry.address = found.address;
      out.entry.hostinfo = hostinfo_of(found.texts);
      out.entry.last_access = found.last_access;
      return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_entry_reply), &out)};
    });
  }
  for (uint32_t proc : {26u, 75u}) {
    server_.on(proc, [this, proc](const Request &req) {
      ClientsReq in;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_clients_req), &in))
        return Answer{GARBAGE_ARGS, {}};
      // Copied whole under the lock; the entries built below point into these strings, so the
      // vector must outlive encode.
      std::vector<Client> all;
      ClientsReply out;
      out.hdr.xid = in.hdr.xid;
      out.old_form = proc == 26;
      {
        std::lock_guard<std::mutex> g(lock_);
        out.hdr.status = status_of(proc);
        all = clients_;
      }
      std::vector<clnt_entry_t> entries;
      // Here the position is an index from 0, and a negative one counts as 0. With three clients,
      // position 1 and maximum 1, the reply holds the second client, next is 2 and done is 0;
      // asking again from 2 gives next 3 and done 1.
      const size_t from = in.position < 0 ? 0 : size_t(in.position);
      for (size_t i = from; i < all.size() && int(entries.size()) < in.maximum; ++i) {
        clnt_entry_t e{};
        e.address = all[i].address;
        e.hostinfo = hostinfo_of(all[i].texts);
        e.last_access = all[i].last_access;
        entries.push_back(e);
      }
      out.next = int(from + entries.size());
      // A position past the end gives no entries and done 1. A maximum of 0 gives no entries
      // either, but leaves done at 0 while clients remain.
      out.done = size_t(out.next) >= all.size();
      out.count = uint32_t(entries.size());
      out.entries = entries.empty() ? nullptr : entries.data();
      return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_clients_reply), &out)};
    });
  }
  server_.on(BROKD_PROC_REMOTE_BUILD_HI, [this](const Request &req) {
    BuildReq in;
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_build_req), &in))
      return Answer{GARBAGE_ARGS, {}};
    BuildReply out;
    out.xid = in.hdr.xid;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The status comes from set_build along with the values; set_status has no effect on this
      // procedure.
      out.a = build_;
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_build_req), reinterpret_cast<char *>(&in));
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_build_reply), &out)};
  });
}

// A new count replaces the old one for that program. With 0 the servers are gone from the very
// next listing.
void Brokd::drop_servers_after(uint32_t program, int listings) {
  std::lock_guard<std::mutex> g(lock_);
  if (listings < 0)
    drops_.erase(program);
  else
    drops_[program] = listings;
}

// With a count of 2, two listings from position 0 take it to 1 and then 0 and still show the
// servers; the next listing, from any position, removes them. Listings that continue from a later
// position do not lower the count, so a table read in several steps counts once.
void Brokd::drop_listed(uint32_t position) {
  for (auto it = drops_.begin(); it != drops_.end();) {
    if (it->second == 0) {
      const uint32_t program = it->first;
      std::erase_if(servers_, [program](const Server &s) { return s.program == program; });
      // erase returns the following entry, so the loop continues without advancing; the used-up
      // count goes away with the servers.
      it = drops_.erase(it);
      continue;
    }
    if (position == 0) --it->second;
    ++it;
  }
}

void Brokd::add_server(Server server) {
  std::lock_guard<std::mutex> g(lock_);
  // Position 0 names no place in the table: such a server takes the next one.
  if (server.position == 0) server.position = servers_.empty() ? 1 : servers_.back().position + 1;
  // Servers are appended, never sorted. The next free position is the last server's plus 1, so
  // after one added at 5 a server with position 0 gets 6.
  servers_.push_back(std::move(server));
}

void Brokd::set_hostinfo(Texts texts) {
  // Brings the list to exactly ten: missing texts become absent ones and extra ones are cut off.
  texts.resize(10);
  std::lock_guard<std::mutex> g(lock_);
  hostinfo_ = std::move(texts);
}

void Brokd::add_client(Client client) {
  client.texts.resize(10);
  std::lock_guard<std::mutex> g(lock_);
  clients_.push_back(std::move(client));
}

// Returns a copy, so a test can inspect the list while registrations go on adding to it.
std::vector<Brokd::Client> Brokd::clients() const {
  std::lock_guard<std::mutex> g(lock_);
  return clients_;
}

void Brokd::add_path(std::string global_prefix, std::string local_prefix) {
  std::lock_guard<std::mutex> g(lock_);
  paths_.emplace_back(std::move(global_prefix), std::move(local_prefix));
}

void Brokd::set_build(BuildAnswer answer) {
  std::lock_guard<std::mutex> g(lock_);
  build_ = std::move(answer);
}

// All the handlers are in place once construction ends, so start() can serve requests at once.
// They capture `this`, which ties them to this object's lifetime.
Brokd::Brokd() : server_(kProg, kVers) {
  hostinfo_.resize(10);
  add_list_procedures();
  add_client_procedures();
  server_.on(kContact, [this](const Request &req) {
    ContactReq in;
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_contact_req), &in))
      return Answer{GARBAGE_ARGS, {}};
    ContactReply out;
    out.xid = in.xid;
    {
      std::lock_guard<std::mutex> g(lock_);
      out.status = status_;
      out.version = version_;
    }
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_contact_reply), &out)};
  });
  for (uint32_t proc : {3u, 71u}) {
    server_.on(proc, [this, proc](const Request &req) {
      FindHead head;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_find_head), &head))
        return Answer{GARBAGE_ARGS, {}};
      const Hdr &in = head.hdr;
      FindAnswer a;
      {
        std::lock_guard<std::mutex> g(lock_);
        // The most specific answer wins: first the one for this program and uuid, then the
        // program's own, then the general one. The raw 16 uuid bytes serve as the map key.
        const auto own = server_finds_.find(
            {head.program, std::string(reinterpret_cast<const char *>(&head.uuid), 16)});
        auto it = finds_.find(head.program);
        a = own != server_finds_.end() ? own->second : it != finds_.end() ? it->second : find_;
      }
      // This reply is built by hand from 32-bit words, as XDR lays them out. With one port,
      // procedure 71 gives 11 words (44 bytes); procedure 3 gives 10 (40 bytes). A nonzero status
      // ends it after two.
      Bytes out;
      auto put = [&out](uint32_t v) {
        // Most significant byte first, as XDR requires: 0x7f000001 becomes 7f 00 00 01.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
      };
      put(in.xid);
      put(uint32_t(a.status));
      if (a.status == 0) {
        put(0);                               // not moved
        for (int i = 0; i < 4; ++i) put(0);   // uuid
        put(0);                               // empty path
        if (proc == 71) {
          // A count followed by the pairs, the XDR form of a variable-length array; with no ports
          // scripted it is just a 0.
          put(uint32_t(a.ports.size()));
          for (const auto &[family, port] : a.ports) {
            put(family);
            put(port);
          }
        } else {
          put(0x7f000001);
          put(a.v70_port);
        }
      }
      return Answer{SUCCESS, out};
    });
  }
  for (uint32_t proc : {2u, 4u, 5u, 11u, 19u, 67u}) {
    server_.on(proc, [this, proc](const Request &req) {
      // Only the header is decoded here, so one handler fits procedures whose arguments differ.
      Hdr in;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_hdr), &in))
        return Answer{GARBAGE_ARGS, {}};
      StatusReply out;
      out.xid = in.xid;
      out.with_answer = proc == 67;
      Server registered;
      // A registration is decoded a second time in full, before lock_ is taken. If that fails, the
      // caller still gets the scripted status but no server is added.
      const bool registers = proc == 2 && decode_registration(req, &registered);
      {
        std::lock_guard<std::mutex> g(lock_);
        auto it = statuses_.find(proc);
        out.status = it == statuses_.end() ? 0 : it->second;
        out.answer = toggle_answer_;
        // Only a registration answered with 0 enters the table, so scripting a failure for
        // procedure 2 also keeps the server out of later listings.
        if (registers && out.status == 0) {
          registered.position = servers_.empty() ? 1 : servers_.back().position + 1;
          servers_.push_back(registered);
        }
      }
      return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_status_reply), &out)};
    });
  }
}

void Brokd::set_find(FindAnswer answer) {
  std::lock_guard<std::mutex> g(lock_);
  find_ = std::move(answer);
}

void Brokd::set_find(uint32_t program, FindAnswer answer) {
  std::lock_guard<std::mutex> g(lock_);
  finds_[program] = std::move(answer);
  // The program's answer set afresh is every find's again.
  for (auto it = server_finds_.begin(); it != server_finds_.end();)
    it = it->first.first == program ? server_finds_.erase(it) : std::next(it);
}

void Brokd::set_find(uint32_t program, const uint8_t (&uuid)[16], FindAnswer answer) {
  std::lock_guard<std::mutex> g(lock_);
  // The copy has to come before the move below, which may leave `answer` empty.
  finds_[program] = answer;
  server_finds_[{program, std::string(reinterpret_cast<const char *>(uuid), 16)}] =
      std::move(answer);
}

// Applies to the handlers that look in statuses_, which includes the listings and lookups. The
// contact, find and build answers carry a status of their own.
void Brokd::set_status(uint32_t proc, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  statuses_[proc] = status;
}

void Brokd::set_toggle_answer(int32_t answer) {
  std::lock_guard<std::mutex> g(lock_);
  toggle_answer_ = answer;
}

std::vector<Request> Brokd::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (const Request &r : server_.requests())
    if (r.proc == proc) out.push_back(r);
  return out;
}

bool Brokd::start(const std::string &address, uint16_t port) {
  in_addr a{};
  // inet_pton accepts only a dotted IPv4 address, so a host name such as "localhost" returns false
  // without opening anything.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  if (port != 0) return server_.start(a, port);
  return server_.start_one_port(a);
}

// Kept apart from statuses_, so set_status(1, ...) does not change the handshake.
void Brokd::set_contact(uint32_t version, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  version_ = version;
  status_ = status;
}

size_t Brokd::contacts() const {
  size_t n = 0;
  for (const Request &r : server_.requests())
    if (r.proc == kContact) ++n;
  return n;
}

bool start_brokers(std::unique_ptr<Brokd> *local, const std::vector<std::string> &addresses,
                   std::vector<std::unique_ptr<Brokd>> *brokers) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Discards the brokers of the previous attempt, since each attempt starts over with a port
    // newly chosen by the system.
    brokers->clear();
    *local = std::make_unique<Brokd>();
    // Failing here ends the search without another attempt; only a clash on one of the other
    // addresses leads to a retry.
    if (!(*local)->start("127.0.0.1")) return false;
    bool all = true;
    for (const std::string &a : addresses) {
      brokers->push_back(std::make_unique<Brokd>());
      if (!brokers->back()->start(a, (*local)->port())) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  // After 50 failed attempts the caller is left with no brokers at all, not with a partly started
  // set.
  brokers->clear();
  local->reset();
  return false;
}

bool publish_brokd(const std::string &root, uint16_t port) {
  const std::string path = root + "/etc/services";
  std::string kept;
  {
    // The inner block closes the reader before the same path is truncated for writing. A file that
    // does not exist simply yields no lines to keep.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("brokd ", 0) != 0) kept += line + "\n";
  }
  std::ofstream out(path, std::ios::trunc);
  // The kept lines come first, in their old order, and the new entry last. The prefix test above
  // includes the space, so a service called "brokd2" is kept.
  out << kept << "brokd " << port << "/udp\n";
  return static_cast<bool>(out);
}

bool start_broker_pair(std::unique_ptr<Brokd> &local, std::unique_ptr<Brokd> &other,
                       const std::string &address) {
  std::vector<std::unique_ptr<Brokd>> brokers;
  if (!start_brokers(&local, {address}, &brokers)) return false;
  // Success with one address means exactly one broker in the vector, so front() exists. On failure
  // `other` is left as it was.
  other = std::move(brokers.front());
  return true;
}

}  // namespace testbed
