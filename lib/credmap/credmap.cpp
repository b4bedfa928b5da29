// Credentials mapping client, interim form: the servers' answers come from the host layer's
// record of each host, in place of the calls a location broker would route.
#include "credmap/credmap.h"

#include <rpc/clnt.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_credmap.h"

struct credmap_handle {
  std::string host;
  host_credmap_server server;
};

namespace {

// Buffers of the entry calls' texts: a caller copies what it keeps before the next call.
struct EntryTexts {
  std::string user, group, gecos, home;
};
EntryTexts entry_texts;

bool lacks(const host_credmap_server &s, uint32_t proc) {
  for (uint32_t p : s.missing)
    if (p == proc) return true;
  return false;
}

bool fails(const host_credmap_server &s, uint32_t proc) {
  for (uint32_t p : s.failing)
    if (p == proc) return true;
  return false;
}

// The checks every procedure call makes before the server answers: a missing procedure is
// 1007 and a call that fails on the way 1004, after the client's report of the RPC error in
// the form clnt_perror gives it.
int call_status(const credmap_handle_t *h, uint32_t proc, const char *name) {
  if (lacks(h->server, proc)) return CREDMAP_STATUS_NO_PROCEDURE;
  if (fails(h->server, proc)) {
    std::fprintf(stderr, "%s call failed: %s\n", name, clnt_sperrno(RPC_CANTRECV));
    return CREDMAP_STATUS_CALL_FAILED;
  }
  return 0;
}

// A SID as the record writes it; one that does not read stands for nobody.
credutl_sid_t sid_of(const std::string &text) {
  credutl_sid_t sid;
  if (text.empty() || credutl_str_to_sid(text.c_str(), &sid) != 0) sid = CREDUTL_SID_NOBODY;
  return sid;
}

bool same_name(const std::string &a, const char *b) {
  return strcasecmp(a.c_str(), b) == 0;
}

const host_credmap_user *user_by(const host_credmap_server &s, const char *name,
                                 const credutl_uid_t *uid, const credutl_sid_t *sid) {
  for (const host_credmap_user &u : s.users) {
    if (name && same_name(u.name, name)) return &u;
    if (uid && u.uid == *uid) return &u;
    if (sid) {
      credutl_sid_t us = sid_of(u.sid);
      if (credutl_sid_eq(&us, sid)) return &u;
    }
  }
  return nullptr;
}

const host_credmap_group *group_by(const host_credmap_server &s, const char *name,
                                   const credutl_gid_t *gid, const credutl_sid_t *sid) {
  for (const host_credmap_group &g : s.groups) {
    if (name && same_name(g.name, name)) return &g;
    if (gid && g.gid == *gid) return &g;
    if (sid) {
      credutl_sid_t gs = sid_of(g.sid);
      if (credutl_sid_eq(&gs, sid)) return &g;
    }
  }
  return nullptr;
}

// The by-SID calls refuse what the server cannot map.
int sid_kind_status(const credmap_handle_t *h, const credutl_sid_t *sid, const char *name) {
  if (sid->type == CREDUTL_SID_TYPE_NT && !(h->server.attributes & CREDMAP_ATTR_SID_TYPE_NT)) {
    std::fprintf(stderr, "%s: the credentials mapping server of %s does not handle NT SIDs\n",
                 name, h->host.c_str());
    return CREDMAP_STATUS_NOT_FOUND;
  }
  return 0;
}

void fill_passwd(const host_credmap_user &u, credutl_passwd_sid_t *entry) {
  entry_texts.user = u.name;
  entry_texts.group = u.group_name;
  entry_texts.gecos = u.gecos;
  entry_texts.home = u.home;
  entry->user.name = entry_texts.user.data();
  entry->user.uid = u.uid;
  entry->user.sid = sid_of(u.sid);
  entry->group.name = entry_texts.group.data();
  entry->group.gid = u.gid;
  entry->group.sid = sid_of(u.group_sid);
  entry->gecos = entry_texts.gecos.data();
  entry->home = entry_texts.home.data();
}

void fill_group(const host_credmap_group &g, credutl_group_sid_t *entry) {
  entry_texts.group = g.name;
  entry->name = entry_texts.group.data();
  entry->gid = g.gid;
  entry->sid = sid_of(g.sid);
}

char *heap_copy(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

int passwd_call(credmap_handle_t *h, uint32_t proc, const char *call, const char *name,
                const credutl_uid_t *uid, const credutl_sid_t *sid,
                credutl_passwd_sid_t *entry) {
  try {
    int status = call_status(h, proc, call);
    if (status) return status;
    if (sid && (status = sid_kind_status(h, sid, call)) != 0) return status;
    const host_credmap_user *u = user_by(h->server, name, uid, sid);
    if (!u) return CREDMAP_STATUS_NOT_FOUND;
    fill_passwd(*u, entry);
    return 0;
  } catch (const std::exception &) {
    std::fprintf(stderr, "%s call failed: %s\n", call, clnt_sperrno(RPC_CANTDECODERES));
    return CREDMAP_STATUS_CALL_FAILED;
  }
}

int group_call(credmap_handle_t *h, uint32_t proc, const char *call, const char *name,
               const credutl_gid_t *gid, const credutl_sid_t *sid, credutl_group_sid_t *entry) {
  try {
    int status = call_status(h, proc, call);
    if (status) return status;
    if (sid && (status = sid_kind_status(h, sid, call)) != 0) return status;
    const host_credmap_group *g = group_by(h->server, name, gid, sid);
    if (!g) return CREDMAP_STATUS_NOT_FOUND;
    fill_group(*g, entry);
    return 0;
  } catch (const std::exception &) {
    std::fprintf(stderr, "%s call failed: %s\n", call, clnt_sperrno(RPC_CANTDECODERES));
    return CREDMAP_STATUS_CALL_FAILED;
  }
}

}  // namespace

int credmap_get_handle(const char *host, credmap_handle_t **handle) {
  *handle = nullptr;
  try {
    auto h = std::make_unique<credmap_handle>();
    h->host = host ? host : "";
    uint32_t code = host_credmap_contact(h->host, &h->server);
    if (code != 0) {
      std::fprintf(stderr, "%s: %s\n", h->host.c_str(),
                   clnt_sperrno(code == NT_ERROR_NOT_ENOUGH_MEMORY ? RPC_SYSTEMERROR
                                                                   : RPC_PROGNOTREGISTERED));
      return CREDMAP_STATUS_NO_SERVER;
    }
    *handle = h.release();
    return 0;
  } catch (const std::exception &) {
    std::fprintf(stderr, "%s: %s\n", host ? host : "", clnt_sperrno(RPC_SYSTEMERROR));
    return CREDMAP_STATUS_NO_SERVER;
  }
}

void credmap_free_handle(credmap_handle_t *handle) { delete handle; }

int credmap_get_attribute(credmap_handle_t *handle, uint32_t *bits) {
  if (!handle) return CREDMAP_STATUS_INVALID_ARG;
  *bits = handle->server.attributes;
  return 0;
}

int credmap_lookup_user_sid_credentials(credmap_handle_t *handle, const char *user_name,
                                        credmap_user_sid_credentials_t *answer) {
  static const char kCall[] = "credmap_lookup_user_sid_credentials";
  std::memset(answer, 0, sizeof *answer);
  int status = call_status(handle, CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, kCall);
  if (status) return status;
  const host_credmap_user *u = user_by(handle->server, user_name, nullptr, nullptr);
  if (!u) return CREDMAP_STATUS_NOT_FOUND;
  try {
    // Decoding builds the answer in the heap; a part that cannot be had fails the call whole.
    std::vector<const host_credmap_group *> groups;
    for (const std::string &name : u->groups)
      if (const host_credmap_group *g = group_by(handle->server, name.c_str(), nullptr, nullptr))
        groups.push_back(g);
    answer->user_name = heap_copy(u->name);
    answer->group_name = heap_copy(u->group_name);
    answer->uid = u->uid;
    answer->usid = sid_of(u->sid);
    answer->gid = u->gid;
    answer->gsid = sid_of(u->group_sid);
    bool complete = answer->user_name && answer->group_name;
    if (complete && !groups.empty()) {
      answer->groups = static_cast<credutl_group_sid_t *>(
          std::calloc(groups.size(), sizeof(credutl_group_sid_t)));
      complete = answer->groups != nullptr;
      for (size_t i = 0; complete && i < groups.size(); ++i) {
        credutl_group_sid_t &e = answer->groups[i];
        e.name = heap_copy(groups[i]->name);
        e.gid = groups[i]->gid;
        e.sid = sid_of(groups[i]->sid);
        answer->ngroups = int32_t(i + 1);
        complete = e.name != nullptr;
      }
    }
    if (complete) return 0;
  } catch (const std::exception &) {
  }
  credmap_lookup_user_sid_credentials_free(handle, answer);
  std::fprintf(stderr, "%s call failed: %s\n", kCall, clnt_sperrno(RPC_CANTDECODERES));
  return CREDMAP_STATUS_CALL_FAILED;
}

void credmap_lookup_user_sid_credentials_free(credmap_handle_t *,
                                              credmap_user_sid_credentials_t *answer) {
  std::free(answer->user_name);
  std::free(answer->group_name);
  for (int32_t i = 0; answer->groups && i < answer->ngroups; ++i) std::free(answer->groups[i].name);
  std::free(answer->groups);
  std::memset(answer, 0, sizeof *answer);
}

int credmap_svr_getpwuid(credmap_handle_t *handle, credutl_uid_t uid,
                         credutl_passwd_sid_t *entry) {
  return passwd_call(handle, CREDMAP_PROC_GETPWUID, "credmap_svr_getpwuid", nullptr, &uid,
                     nullptr, entry);
}

int credmap_svr_getpwnam(credmap_handle_t *handle, const char *name,
                         credutl_passwd_sid_t *entry) {
  return passwd_call(handle, CREDMAP_PROC_GETPWNAM, "credmap_svr_getpwnam", name, nullptr,
                     nullptr, entry);
}

int credmap_svr_getpwsid(credmap_handle_t *handle, const credutl_sid_t *sid,
                         credutl_passwd_sid_t *entry) {
  return passwd_call(handle, CREDMAP_PROC_GETPWSID, "credmap_svr_getpwsid", nullptr, nullptr,
                     sid, entry);
}

int credmap_svr_getgrgid(credmap_handle_t *handle, credutl_gid_t gid,
                         credutl_group_sid_t *entry) {
  return group_call(handle, CREDMAP_PROC_GETGRGID, "credmap_svr_getgrgid", nullptr, &gid,
                    nullptr, entry);
}

int credmap_svr_getgrnam(credmap_handle_t *handle, const char *name,
                         credutl_group_sid_t *entry) {
  return group_call(handle, CREDMAP_PROC_GETGRNAM, "credmap_svr_getgrnam", name, nullptr,
                    nullptr, entry);
}

int credmap_svr_getgrsid(credmap_handle_t *handle, const credutl_sid_t *sid,
                         credutl_group_sid_t *entry) {
  return group_call(handle, CREDMAP_PROC_GETGRSID, "credmap_svr_getgrsid", nullptr, nullptr,
                    sid, entry);
}
