// The stand-in credentials mapping server.
#include "testbed/credmap/credmap_standin.h"

#include <arpa/inet.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <set>

#include "credmap/credmap.h"

namespace testbed {

namespace {

constexpr char kDash[] = "[-]";
// Stands in numeric replies for a user or group that is not found, in place of an error status.
constexpr int32_t kNobodyId = -2;

// The name without a "[-]" domain part.
std::string bare(const char *name) {
  // A null name becomes the empty string, so the lookups can pass on an absent string from a
  // request.
  std::string n = name ? name : "";
  // More than four characters means that something follows the separator: "[-]\bob" gives "bob",
  // while "[-]\" alone is kept whole.
  if (n.size() > 4 && strncasecmp(n.c_str(), kDash, 3) == 0 && (n[3] == '\\' || n[3] == '/'))
    return n.substr(4);
  return n;
}

// Lends the string's own buffer to a reply structure. The string must stay alive and unchanged
// until reply() has encoded it, and such a structure must not go to release(), which would free
// memory the string owns.
char *text(const std::string &s) { return const_cast<char *>(s.c_str()); }

// Strings that the filter allocates while decoding belong to the handler, which gives them back
// with release() once it has read them.
template <class Rec>
bool decode(const Request &req, bool_t (*filter)(XDR *, Rec *), Rec *out) {
  return req.decode_args(reinterpret_cast<xdrproc_t>(filter), out);
}

// Runs the filter in freeing mode over a decoded request. Only the memory it points to goes; plain
// values such as the xid stay readable in the structure.
template <class Rec>
void release(bool_t (*filter)(XDR *, Rec *), Rec *obj) {
  xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(obj));
}

// Encodes at once, so whatever obj borrows needs to live only until this returns. An empty result
// is taken as a failed encoding and answered with SYSTEM_ERR.
template <class Rec>
Answer reply(bool_t (*filter)(XDR *, Rec *), const Rec &obj) {
  Answer a;
  a.results = encode(reinterpret_cast<xdrproc_t>(filter), &obj);
  if (a.results.empty()) a.stat = SYSTEM_ERR;
  return a;
}

Answer garbage() {
  Answer a;
  a.stat = GARBAGE_ARGS;
  return a;
}

}  // namespace

// Both servers carry the same program and version, so a client reaches one or the other purely by
// the port the broker hands out.
Credmap::Credmap() : server_(kProg, kVers), silent_(kProg, kVers) {
  // The fault holds only for a procedure that has a handler.
  silent_.on(CREDMAP_PROC_CONTACT, [](const Request &) { return Answer{}; });
  silent_.fault(CREDMAP_PROC_CONTACT, Fault::no_answer);
  add_procedures();
}

// The watcher must be joined before the members go: destroying a joinable std::thread ends the
// process.
Credmap::~Credmap() { stop(); }

// Takes a dotted IPv4 address; a host name fails the conversion and gives false. Both servers are
// asked for port 0, and register_with() reads the real ports back, so this has to come first.
bool Credmap::start(const std::string &address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return server_.start(a, 0) && silent_.start(a, 0);
}

void Credmap::stop() {
  {
    // Setting the flag under the watcher's lock means the change cannot fall between its test of
    // the flag and its going to sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> g(watch_lock_);
    stopping_ = true;
  }
  watch_cv_.notify_all();
  // The join comes before the servers stop because watch() still reads silent_. The joinable test
  // covers the case where no watcher was started, and a repeated stop().
  if (watcher_.joinable()) watcher_.join();
  server_.stop();
  silent_.stop();
}

// Needs running servers for their ports, and set_silent() called beforehand, because the count
// read here decides whether a watcher is started. The broker must outlive that watcher, which
// keeps using it through broker_.
void Credmap::register_with(Brokd &broker, const std::string &os_name) {
  Brokd::Server entry;
  entry.program = kProg;
  entry.version = kVers;
  entry.protocol = 1;
  entry.ports = {{AF_INET, server_.udp_port()}};
  entry.path = "credmap_server";
  broker.add_server(entry);
  Brokd::Texts info(10);
  info[3] = os_name;
  broker.set_hostinfo(info);
  int silent;
  {
    std::lock_guard<std::mutex> g(lock_);
    silent = silent_contacts_;
  }
  // Stored before the thread starts, so watch() can read it without a lock.
  broker_ = &broker;
  if (silent == 0) {
    broker.set_find(kProg, {0, {{1, server_.udp_port()}}, 0});
    return;
  }
  // Clients are first sent to the server that does not answer; watch() later replaces this entry.
  broker.set_find(kProg, {0, {{1, silent_.udp_port()}}, 0});
  watcher_ = std::thread([this] { watch(); });
}

// Turns the broker to the answering server once the silent one has had its contacts (each
// contact is one RPC transaction, retransmissions included).
void Credmap::watch() {
  // Held for the whole loop and given up only inside wait_for, which is where stop() gets its
  // chance to set the flag.
  std::unique_lock<std::mutex> g(watch_lock_);
  for (;;) {
    // Rebuilt on each pass from the full record of requests. Three sends of xid 7 from one port
    // count as one contact; the same xid from another port counts as a second.
    std::set<std::pair<uint32_t, uint16_t>> contacts;
    for (const Request &r : silent_.requests()) {
      // The port stays in network byte order, which is enough for telling contacts apart.
      uint16_t port = reinterpret_cast<const sockaddr_in &>(r.peer).sin_port;
      contacts.insert({r.xid, port});
    }
    int wanted;
    {
      std::lock_guard<std::mutex> l(lock_);
      // Read again on each pass, so a later set_silent() still moves the threshold while the
      // watcher runs.
      wanted = silent_contacts_;
    }
    if (int(contacts.size()) >= wanted) {
      broker_->set_find(kProg, {0, {{1, server_.udp_port()}}, 0});
      return;
    }
    // Polls every 100 ms, so the switch can lag the last silent contact by about that long. A true
    // result means stop() was called, and the broker's entry is then left as it is.
    if (watch_cv_.wait_for(g, std::chrono::milliseconds(100), [this] { return stopping_; }))
      return;
  }
}

// The lock matters beyond the list itself: handlers hold pointers into users_ while they build a
// reply, and growing the vector could move its elements.
void Credmap::add_user(User user) {
  std::lock_guard<std::mutex> g(lock_);
  users_.push_back(std::move(user));
}

void Credmap::add_group(Group group) {
  std::lock_guard<std::mutex> g(lock_);
  groups_.push_back(std::move(group));
}

void Credmap::set_attributes(uint32_t attributes) {
  std::lock_guard<std::mutex> g(lock_);
  attributes_ = attributes;
}

void Credmap::set_version(uint32_t version) {
  std::lock_guard<std::mutex> g(lock_);
  version_ = version;
}

void Credmap::set_contact_status(int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  contact_status_ = status;
}

// The key must be spelled exactly as the name given to add_user(): status_for() searches by that
// name, although requests find users without regard to case.
void Credmap::set_user_status(const std::string &user, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  user_status_[user] = status;
}

void Credmap::set_dash_naming(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  dash_ = on;
}

void Credmap::set_silent(int contacts) {
  std::lock_guard<std::mutex> g(lock_);
  silent_contacts_ = contacts;
}

// Ordered by server and not by time: what the silent server received comes first, then what the
// answering one did.
std::vector<Request> Credmap::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (const StandIn *s : {&silent_, &server_})
    for (const Request &r : s->requests())
      if (r.proc == proc) out.push_back(r);
  return out;
}

size_t Credmap::request_count() const { return server_.request_count() + silent_.request_count(); }

// Ignores case and a "[-]" prefix, and the first match wins among duplicates. The caller must hold
// lock_ for as long as it uses the pointer, as with the other lookups here.
const Credmap::User *Credmap::user_named(const char *name) const {
  const std::string n = bare(name);
  for (const User &u : users_)
    if (strcasecmp(u.name.c_str(), n.c_str()) == 0) return &u;
  return nullptr;
}

const Credmap::User *Credmap::user_of(credutl_uid_t uid) const {
  for (const User &u : users_)
    if (u.uid == uid) return &u;
  return nullptr;
}

const Credmap::User *Credmap::user_of(const credutl_sid_t &sid) const {
  for (const User &u : users_)
    if (credutl_sid_eq(&u.sid, &sid)) return &u;
  return nullptr;
}

// A null or empty name matches only a group whose own name is empty, so an absent group normally
// comes out as not found.
const Credmap::Group *Credmap::group_named(const char *name) const {
  const std::string n = bare(name);
  for (const Group &gr : groups_)
    if (strcasecmp(gr.name.c_str(), n.c_str()) == 0) return &gr;
  return nullptr;
}

const Credmap::Group *Credmap::group_of(credutl_gid_t gid) const {
  for (const Group &gr : groups_)
    if (gr.gid == gid) return &gr;
  return nullptr;
}

const Credmap::Group *Credmap::group_of(const credutl_sid_t &sid) const {
  for (const Group &gr : groups_)
    if (credutl_sid_eq(&gr.sid, &sid)) return &gr;
  return nullptr;
}

// With dash naming on, "bob" is sent as "[-]\bob", a form that bare() turns back into "bob" when a
// client returns it.
std::string Credmap::spelled(const std::string &name) const {
  return dash_ ? std::string(kDash) + "\\" + name : name;
}

// An unknown user gives 0, not an error. Handlers that must report a missing account test the
// pointer themselves and choose CREDMAP_STATUS_NOT_FOUND.
int32_t Credmap::status_for(const User *user) const {
  if (!user) return 0;
  auto s = user_status_.find(user->name);
  return s == user_status_.end() ? 0 : s->second;
}

// The handlers capture this and take lock_ when a request arrives, so values changed by the
// setters show from the next request on.
void Credmap::add_procedures() {
  server_.on(CREDMAP_PROC_CONTACT, [this](const Request &r) {
    credmap_contact_req_t req{};
    if (!decode(r, xdr_credmap_contact_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    // A scripted contact status does not hold back the version and attributes; they are sent with
    // it.
    credmap_contact_reply_t out{{req.hdr.xid, contact_status_}, version_, attributes_};
    return reply(xdr_credmap_contact_reply_t, out);
  });
  server_.on(CREDMAP_PROC_EXIT, [](const Request &r) {
    credmap_null_req_t req{};
    if (!decode(r, xdr_credmap_null_req_t, &req)) return garbage();
    // Acknowledges the request and does nothing else; server_ goes on answering.
    credmap_null_reply_t out{{req.hdr.xid, 0}};
    return reply(xdr_credmap_null_reply_t, out);
  });
  // Numeric credentials of a user by name (3), or of names (4).
  auto numeric = [this](uint32_t xid, const char *user, const char *group, int n,
                        char *const *names) {
    // Taken here, so handlers calling this must not hold it already: std::mutex cannot be locked
    // twice by one thread. The passwd, group and names helpers work the other way and rely on
    // their caller's lock.
    std::lock_guard<std::mutex> g(lock_);
    credmap_svr_get_credentials_reply_t out{};
    out.hdr.xid = xid;
    const User *u = user_named(user);
    out.hdr.status = status_for(u);
    out.credentials.uid = u ? u->uid : kNobodyId;
    const Group *pg = group ? group_named(group) : nullptr;
    // A null group means none was asked for, and the user's own gid is used. A group that was
    // given but is unknown yields -2, even when the user is known.
    out.credentials.gid = group ? (pg ? pg->gid : kNobodyId) : (u ? u->gid : kNobodyId);
    std::vector<std::string> list;
    if (names)
      for (int i = 0; i < n; ++i) list.push_back(names[i] ? names[i] : "");
    else if (u)
      list = u->groups;
    for (const std::string &name : list) {
      // Names beyond the limit are dropped without an error, which keeps the writes inside the
      // fixed array.
      if (out.credentials.ngroups == CREDUTL_MAX_GROUPS) break;
      const Group *gr = group_named(name.c_str());
      // An unknown group takes a slot with -2 and is not skipped, so the answers line up with the
      // names sent.
      out.credentials.groups[out.credentials.ngroups++] = gr ? gr->gid : kNobodyId;
    }
    return reply(xdr_credmap_svr_get_credentials_reply_t, out);
  };
  server_.on(CREDMAP_PROC_SVR_GET_CREDENTIALS, [numeric](const Request &r) {
    credmap_svr_get_credentials_req_t req{};
    if (!decode(r, xdr_credmap_svr_get_credentials_req_t, &req)) return garbage();
    // The null group and null names select the user's own gid and group list.
    Answer a = numeric(req.hdr.xid, req.user, nullptr, 0, nullptr);
    release(xdr_credmap_svr_get_credentials_req_t, &req);
    return a;
  });
  server_.on(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS, [numeric](const Request &r) {
    credmap_lookup_string_credentials_req_t req{};
    if (!decode(r, xdr_credmap_lookup_string_credentials_req_t, &req)) return garbage();
    // An absent group is passed as "" and not null; null would make numeric fall back to the
    // user's gid.
    Answer a = numeric(req.hdr.xid, req.strings.user, req.strings.group ? req.strings.group : "",
                       req.strings.ngroups, req.strings.groups);
    release(xdr_credmap_lookup_string_credentials_req_t, &req);
    return a;
  });
  // The SID text of an account (6) or of its domain (7: the SID without its last part).
  for (uint32_t proc : {uint32_t(CREDMAP_PROC_LOOKUP_USER_SID),
                        uint32_t(CREDMAP_PROC_LOOKUP_DOMAIN_SID)}) {
    // proc is captured by value because the loop variable is gone by the time a request arrives.
    server_.on(proc, [this, proc](const Request &r) {
      credmap_lookup_user_sid_req_t req{};
      if (!decode(r, xdr_credmap_lookup_user_sid_req_t, &req)) return garbage();
      std::lock_guard<std::mutex> g(lock_);
      const User *u = user_named(req.name);
      char buf[CREDUTL_SID_STR_SIZE] = "";
      if (u) credutl_sid_to_str(&u->sid, buf);
      std::string sid = buf;
      // Cuts at the last dash: S-1-5-21-1-2-3-1001 becomes S-1-5-21-1-2-3. For an unknown user the
      // text is empty, and the npos test keeps resize() from being given an impossible length.
      if (proc == CREDMAP_PROC_LOOKUP_DOMAIN_SID && sid.rfind('-') != std::string::npos)
        sid.resize(sid.rfind('-'));
      credmap_lookup_user_sid_reply_t out{{req.hdr.xid, u ? status_for(u) : CREDMAP_STATUS_NOT_FOUND},
                                          text(sid)};
      release(xdr_credmap_lookup_user_sid_req_t, &req);
      return reply(xdr_credmap_lookup_user_sid_reply_t, out);
    });
  }
  server_.on(CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, [this](const Request &r) {
    credmap_lookup_user_sid_credentials_req_t req{};
    if (!decode(r, xdr_credmap_lookup_user_sid_credentials_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    const User *u = user_named(req.name);
    // Can go this early because u points into users_ and not into the request, and the xid read
    // below is a plain value within req.
    release(xdr_credmap_lookup_user_sid_credentials_req_t, &req);
    credmap_lookup_user_sid_credentials_reply_t out{};
    out.hdr = {req.hdr.xid, u ? status_for(u) : CREDMAP_STATUS_NOT_FOUND};
    // Owns the array that out.groups borrows, so it has to outlive the call to reply().
    std::vector<credutl_group_sid_t> list;
    if (u) {
      out.user = {text(u->name), u->uid, u->sid};
      out.group = {text(u->group), u->gid, u->gsid};
      // A group name with no matching entry is left out here, unlike in the numeric replies, so
      // ngroups can be smaller than the user's list.
      for (const std::string &name : u->groups)
        if (const Group *gr = group_named(name.c_str()))
          list.push_back({text(gr->name), gr->gid, gr->sid});
    }
    out.ngroups = static_cast<uint32_t>(list.size());
    out.groups = list.data();
    return reply(xdr_credmap_lookup_user_sid_credentials_reply_t, out);
  });
  // The caller holds lock_ across this call, since the reply borrows strings straight from the
  // user's entry until it is encoded.
  auto passwd = [this](uint32_t xid, const User *u) {
    credmap_svr_getpwnam_reply_t out{};
    out.hdr = {xid, u ? status_for(u) : CREDMAP_STATUS_NOT_FOUND};
    if (u) {
      out.entry.user = {text(u->name), u->uid, u->sid};
      out.entry.group = {text(u->group), u->gid, u->gsid};
      out.entry.gecos = text(u->gecos);
      out.entry.home = text(u->home);
    }
    return reply(xdr_credmap_svr_getpwnam_reply_t, out);
  };
  server_.on(CREDMAP_PROC_GETPWNAM, [this, passwd](const Request &r) {
    credmap_lookup_user_sid_credentials_req_t req{};
    if (!decode(r, xdr_credmap_lookup_user_sid_credentials_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    // The request is released only after the lookup, which reads req.name.
    Answer a = passwd(req.hdr.xid, user_named(req.name));
    release(xdr_credmap_lookup_user_sid_credentials_req_t, &req);
    return a;
  });
  server_.on(CREDMAP_PROC_GETPWUID, [this, passwd](const Request &r) {
    credmap_svr_getpwuid_req_t req{};
    if (!decode(r, xdr_credmap_svr_getpwuid_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    return passwd(req.hdr.xid, user_of(req.uid));
  });
  server_.on(CREDMAP_PROC_GETPWSID, [this, passwd](const Request &r) {
    credmap_svr_getpwsid_req_t req{};
    if (!decode(r, xdr_credmap_svr_getpwsid_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    return passwd(req.hdr.xid, user_of(req.sid));
  });
  // Needs no captured state: a group's status is either 0 or not found, and statuses set for users
  // play no part.
  auto group = [](uint32_t xid, const Group *gr) {
    credmap_svr_getgrnam_reply_t out{};
    out.hdr = {xid, gr ? 0 : CREDMAP_STATUS_NOT_FOUND};
    if (gr) out.entry = {text(gr->name), gr->gid, gr->sid};
    return reply(xdr_credmap_svr_getgrnam_reply_t, out);
  };
  server_.on(CREDMAP_PROC_GETGRNAM, [this, group](const Request &r) {
    credmap_lookup_user_sid_credentials_req_t req{};
    if (!decode(r, xdr_credmap_lookup_user_sid_credentials_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    Answer a = group(req.hdr.xid, group_named(req.name));
    release(xdr_credmap_lookup_user_sid_credentials_req_t, &req);
    return a;
  });
  server_.on(CREDMAP_PROC_GETGRGID, [this, group](const Request &r) {
    credmap_svr_getgrgid_req_t req{};
    if (!decode(r, xdr_credmap_svr_getgrgid_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    return group(req.hdr.xid, group_of(req.gid));
  });
  server_.on(CREDMAP_PROC_GETGRSID, [this, group](const Request &r) {
    credmap_svr_getpwsid_req_t req{};
    if (!decode(r, xdr_credmap_svr_getpwsid_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    return group(req.hdr.xid, group_of(req.sid));
  });
  // Names of numeric (21) or SID (23) credentials; an unknown identity is "nobody".
  auto names = [this](uint32_t xid, const User *u, const Group *pg,
                      const std::vector<const Group *> &list) {
    // Owns the names, because spelled() returns temporaries. Every push happens before the first
    // text() call: growing the vector moves the strings and would leave earlier pointers stale.
    // User is at 0, group at 1, and the list starts at 2.
    std::vector<std::string> keep;
    keep.push_back(u ? spelled(u->name) : "nobody");
    keep.push_back(pg ? spelled(pg->name) : "nobody");
    for (const Group *gr : list) keep.push_back(gr ? spelled(gr->name) : "nobody");
    credmap_lookup_credentials_reply_t out{};
    // An unknown user is answered as "nobody" with status 0, so only a status scripted for a known
    // user makes this fail.
    out.hdr = {xid, status_for(u)};
    out.strings.user = text(keep[0]);
    out.strings.group = text(keep[1]);
    out.strings.ngroups = static_cast<int>(list.size());
    for (size_t i = 0; i < list.size(); ++i) out.strings.groups[i] = text(keep[i + 2]);
    return reply(xdr_credmap_lookup_credentials_reply_t, out);
  };
  server_.on(CREDMAP_PROC_LOOKUP_CREDENTIALS, [this, names](const Request &r) {
    credmap_lookup_credentials_req_t req{};
    if (!decode(r, xdr_credmap_lookup_credentials_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    std::vector<const Group *> list;
    // An unknown gid adds a null pointer, which names turns into "nobody" at the same position.
    for (int i = 0; i < req.credentials.ngroups; ++i)
      list.push_back(group_of(req.credentials.groups[i]));
    return names(req.hdr.xid, user_of(req.credentials.uid), group_of(req.credentials.gid), list);
  });
  server_.on(CREDMAP_PROC_LOOKUP_SID_CREDENTIALS, [this, names](const Request &r) {
    credmap_lookup_sid_credentials_req_t req{};
    if (!decode(r, xdr_credmap_lookup_sid_credentials_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    std::vector<const Group *> list;
    // Nulls are kept here too, so the names come back in the order of the SIDs asked.
    for (int i = 0; i < req.sids.ngroups; ++i) list.push_back(group_of(req.sids.groups[i]));
    return names(req.hdr.xid, user_of(req.sids.usid), group_of(req.sids.gsid), list);
  });
  // SIDs of names; an unknown name is nobody.
  server_.on(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID, [this](const Request &r) {
    credmap_lookup_string_credentials_sid_req_t req{};
    if (!decode(r, xdr_credmap_lookup_string_credentials_sid_req_t, &req)) return garbage();
    std::lock_guard<std::mutex> g(lock_);
    credmap_lookup_string_credentials_sid_reply_t out{};
    const User *u = user_named(req.strings.user);
    const Group *pg = group_named(req.strings.group);
    out.hdr = {req.hdr.xid, status_for(u)};
    out.sids.usid = u ? u->sid : CREDUTL_SID_NOBODY;
    out.sids.gsid = pg ? pg->sid : CREDUTL_SID_NOBODY;
    // The count is echoed from the request, and the loop fills a slot for each name, with the
    // nobody SID where no group matches.
    out.sids.ngroups = req.strings.ngroups;
    for (int i = 0; i < req.strings.ngroups; ++i) {
      const Group *gr = group_named(req.strings.groups[i]);
      out.sids.groups[i] = gr ? gr->sid : CREDUTL_SID_NOBODY;
    }
    // The reply holds SIDs by value and nothing borrowed from the request, so releasing before
    // encoding does not disturb it.
    release(xdr_credmap_lookup_string_credentials_sid_req_t, &req);
    return reply(xdr_credmap_lookup_string_credentials_sid_reply_t, out);
  });
}

}  // namespace testbed
