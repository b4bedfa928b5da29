// Host information of a broker's host (local data for this host, a call kept on the connection
// for another), the probes built on it, the broker's client list and the remote-build host
// information.
#include "brokd/brokd_hostinfo.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brokd/brokd.h"
#include "brokd/clnt_list.h"
#include "brokd/rgy.h"
#include "brokd_conn.h"
#include "brokd_msgs.h"
#include "ks/clp.h"
#include "ks/credutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/ks_xdr.h"
#include "ks/nirpc.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"

namespace {

constexpr uint32_t kBrokdHostinfoComponentBroker = 0x1;  // "brokd_server.exe" installed
// Every text after the host name is bounded too, so that a forged length cannot make the
// decode reserve gigabytes.
constexpr u_int kTextMax = 4096;
constexpr int kHeteroTimeout = 40;
// Bounds the hosts remembered in ProbeState; once two distinct hosts are stored,
// brokd_clnt_list_register returns without a call for every further one.
constexpr int kMaxRegistered = 2;
constexpr int kMaxGroups = 32;
// Number of host name characters that brokd_exist_check stores and compares. The buffer has one
// more byte for the terminator.
constexpr size_t kLastCheckMax = 255;
// Upper bound on the array a list reply may decode to. It is separate from the maximum that the
// caller sends in the request, so a reply is bounded whatever the server does with that number.
constexpr uint32_t kMaxEntries = 4096;
constexpr int kCommonText = 0;      // "%s"
constexpr int kCommonTextLine = 2;  // "%s\n"

// Messages of the client-list module's table that the family check prints.
enum { kMsgNoHostInfo = 23, kMsgNoOsName = 24, kMsgNoPlatform = 25 };

const imsg_msg_table_t *clnt_table() { return _clnt_list_brokd_msg_table_adr(); }

// Treats the record as an array of text pointers that starts at host_name, so copying, freeing and
// encoding can be one loop each. Index 0 is therefore the host name.
char **texts_of(clnt_hostinfo_t *info) { return &info->host_name; }
const char *const *texts_of(const clnt_hostinfo_t *info) { return &info->host_name; }
// The array view holds only while the record consists of exactly BROKD_HOSTINFO_TEXTS pointers. A
// field of another kind, or a text added without raising the constant, must stop the build here,
// or the loops would run over wrong memory or miss a text.
static_assert(sizeof(clnt_hostinfo_t) == BROKD_HOSTINFO_TEXTS * sizeof(char *));

// Sets every text to null without freeing it, so the record must not own texts at this point.
void clear(clnt_hostinfo_t *info) { std::memset(info, 0, sizeof *info); }

// This host's record; its registry texts are kept for the process, as the record's texts are
// not the caller's to free.
struct LocalTexts {
  std::string registry_host;
  std::string region;
};
// Allocated once and never deleted, so records that point into these strings do not lose them to
// static destruction at process exit.
LocalTexts &local_texts() {
  static LocalTexts *t = new LocalTexts;
  return *t;
}

// Maps the failure of a probing call; nothing is printed.
int probe_status(clnt_stat st) {
  if (st == RPC_TIMEDOUT) return BROKD_STATUS_CALL_FAILED;
  if (st == RPC_PROCUNAVAIL) return BROKD_STATUS_NO_PROCEDURE;
  return BROKD_STATUS_NO_SERVER;
}

struct HostinfoReply {
  brokd_hdr_reply_t hdr;
  clnt_hostinfo_t info;
};

// The record follows the header only when the status is 0, so decoding must stop after a failure
// status. The same test steers freeing: a reply zeroed beforehand has status 0 until its header is
// decoded, so a half-decoded record is still walked and released.
bool_t xdr_hostinfo_reply(XDR *x, HostinfoReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  return r->hdr.status != 0 || xdr_clnt_hostinfo_t(x, &r->info);
}

struct RegisterReq {
  brokd_hdr_req_t hdr;
  clnt_hostinfo_t info;
};

bool_t xdr_register_req(XDR *x, RegisterReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_clnt_hostinfo_t(x, &r->info);
}

struct ListReq {
  brokd_hdr_req_t hdr;
  int position;
  u_int selector;
  int maximum;
};

bool_t xdr_list_req(XDR *x, ListReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->position) &&
         xdr_u_int(x, &r->selector) && xdr_int(x, &r->maximum);
}

int entry_filter(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_clnt_entry_t(x, static_cast<clnt_entry_t *>(p));
}
int entry_v70_filter(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_clnt_entry_v70_t(x, static_cast<clnt_entry_t *>(p));
}

// The last two members are not on the wire. The caller sets them before the call: maximum limits
// the decoded array and old_form picks the entry filter.
struct ListReply {
  brokd_hdr_reply_t hdr;
  int next;
  int done;
  uint32_t count;
  char *entries;
  uint32_t maximum;
  bool old_form;
};

bool_t xdr_list_reply(XDR *x, ListReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (r->hdr.status != 0) return TRUE;
  return xdr_int(x, &r->next) && xdr_int(x, &r->done) &&
         xdr_ez_array(x, &r->entries, &r->count, r->maximum, sizeof(clnt_entry_t),
                      r->old_form ? entry_v70_filter : entry_filter, 0);
}

struct LookupReq {
  brokd_hdr_req_t hdr;
  char *name;
};

bool_t xdr_lookup_req(XDR *x, LookupReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_string(x, &r->name, BROKD_CLNT_NAME_MAX);
}

// old_form is set by the caller before the call and never travels; it tells the decoder which
// address layout the entry has.
struct LookupReply {
  brokd_hdr_reply_t hdr;
  clnt_entry_t entry;
  bool old_form;
};

bool_t xdr_lookup_reply(XDR *x, LookupReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (r->hdr.status != 0) return TRUE;
  return r->old_form ? xdr_clnt_entry_v70_t(x, &r->entry) : xdr_clnt_entry_t(x, &r->entry);
}

struct BuildReq {
  brokd_hdr_req_t hdr;
  char *host;
  u_int uid;
  u_int gid;
};

bool_t xdr_build_req(XDR *x, BuildReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_string(x, &r->host, BROKD_CLNT_NAME_MAX) &&
         xdr_u_int(x, &r->uid) && xdr_u_int(x, &r->gid);
}

struct BuildReply {
  brokd_hdr_reply_t hdr;
  int value1;
  int value2;
  int64_t value64;
  int value3;
  char *text[3];
};

// Unlike the other reply filters here, this one reads the whole body whatever the header status
// is, so a failure reply must also carry all values and the three texts.
bool_t xdr_build_reply(XDR *x, BuildReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr) || !xdr_int(x, &r->value1) ||
      !xdr_int(x, &r->value2) || !orvex_xdr_int64(x, &r->value64) || !xdr_int(x, &r->value3))
    return FALSE;
  for (char *&t : r->text)
    if (!xdr_string(x, &t, kTextMax)) return FALSE;
  return TRUE;
}

// Copies `text` into `buffer` of `size` bytes, cut to fit and terminated.
void copy_bounded(char *buffer, size_t size, const char *text) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The per-process state of the probes and the client-list registration.
struct ProbeState {
  bool checked = false;
  char last_host[kLastCheckMax + 1] = {};
  int last_status = 0;
  int registered = 0;
  char *registered_host[kMaxRegistered] = {};
};
ProbeState &probe_state() {
  static ProbeState *s = new ProbeState;
  return *s;
}

// TRUE means only that the RPC itself went through. The broker's own result is in the reply header
// and has to be tested separately; *st is kept so that callers can tell a timeout from a missing
// procedure.
bool_t brokd_hostinfo_call(brokd_handle_t *h, uint32_t proc, xdrproc_t in, void *req, xdrproc_t out,
            void *reply, timeval timeout, clnt_stat *st) {
  *st = clnt_call(brokd_get_rpc_clnt(h), proc, in, static_cast<caddr_t>(req), out,
                  static_cast<caddr_t>(reply), timeout);
  return *st == RPC_SUCCESS;
}

}  // namespace

// Makes a deep copy in which null texts stay null. The target is cleared first, so its old texts
// must have been freed before, and when strdup fails midway the texts copied so far can be
// released with brokd_hostinfo_free. After a failure the target is empty.
bool brokd::hostinfo_copy(const clnt_hostinfo_t *from, clnt_hostinfo_t *to) {
  clear(to);
  const char *const *src = texts_of(from);
  char **dst = texts_of(to);
  for (int i = 0; i < BROKD_HOSTINFO_TEXTS; ++i) {
    if (src[i] == nullptr) continue;
    dst[i] = strdup(src[i]);
    if (dst[i] == nullptr) {
      brokd_hostinfo_free(to);
      return false;
    }
  }
  return true;
}

extern "C" {

// One filter serves encoding, decoding and freeing. The host name has its own, separate limit, and
// a text beyond its limit makes the whole record fail.
bool_t xdr_clnt_hostinfo_t(XDR *xdrs, clnt_hostinfo_t *info) {
  char **t = texts_of(info);
  for (int i = 0; i < BROKD_HOSTINFO_TEXTS; ++i)
    if (!xdr_string_pointer(xdrs, &t[i], i == 0 ? BROKD_HOSTINFO_NAME_MAX : kTextMax))
      return FALSE;
  return TRUE;
}

// Current wire form of an entry, with the address as a general socket address that can hold IPv4
// or IPv6.
bool_t xdr_clnt_entry_t(XDR *xdrs, clnt_entry_t *entry) {
  ks_sockaddr_storage_t storage{};
  if (xdrs->x_op == XDR_ENCODE) {
    // The address field is declared as sockaddr_in6 but may hold a sockaddr_in, so the family
    // decides how many bytes are meaningful. The rest of the zeroed storage stays zero and no
    // stray bytes are sent.
    const size_t n = entry->address.sin6_family == AF_INET ? sizeof(sockaddr_in)
                                                           : sizeof(sockaddr_in6);
    std::memcpy(&storage, &entry->address, n);
  }
  // The address owns no memory, so freeing skips it and goes straight to the texts.
  if (xdrs->x_op != XDR_FREE) {
    if (!xdr_ks_sockaddr_storage_t(xdrs, &storage)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
      std::memset(&entry->address, 0, sizeof entry->address);
      std::memcpy(&entry->address, &storage,
                  storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    }
  }
  return xdr_clnt_hostinfo_t(xdrs, &entry->hostinfo) && orvex_xdr_int64(xdrs, &entry->unused_time) &&
         orvex_xdr_int64(xdrs, &entry->last_access);
}

// Older wire form, whose address is a plain IPv4 socket address. Apart from the address it matches
// xdr_clnt_entry_t, which is why one filter can free entries of both forms.
bool_t xdr_clnt_entry_v70_t(XDR *xdrs, clnt_entry_t *entry) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  if (xdrs->x_op == XDR_ENCODE) {
    const sockaddr_in6 &a = entry->address;
    if (a.sin6_family == AF_INET) {
      std::memcpy(&v4, &a, sizeof v4);
    } else if (a.sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      std::memcpy(&v4.sin_addr, &a.sin6_addr.s6_addr[12], 4);
      v4.sin_port = a.sin6_port;
    }
  }
  if (xdrs->x_op != XDR_FREE) {
    if (!xdr_sockaddr_in(xdrs, &v4)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
      std::memset(&entry->address, 0, sizeof entry->address);
      entry->address.sin6_family = AF_INET6;
      entry->address.sin6_port = v4.sin_port;
      entry->address.sin6_addr.s6_addr[10] = 0xff;
      entry->address.sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&entry->address.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
    }
  }
  return xdr_clnt_hostinfo_t(xdrs, &entry->hostinfo) && orvex_xdr_int64(xdrs, &entry->unused_time) &&
         orvex_xdr_int64(xdrs, &entry->last_access);
}

// For records whose texts came from strdup or an XDR decode. The pointers are set to null, so a
// second call does nothing. A record filled by clnt_list_get_local_hostinfo must not be passed
// here, since its texts are borrowed.
void brokd_hostinfo_free(clnt_hostinfo_t *info) {
  char **t = texts_of(info);
  for (int i = 0; i < BROKD_HOSTINFO_TEXTS; ++i) {
    std::free(t[i]);
    t[i] = nullptr;
  }
}

// Fills the record with borrowed pointers, hence the const_casts; nothing is allocated for the
// caller. The registry texts point into strings that the next call assigns again, so a caller that
// needs them longer must copy the record, as brokd_hostinfo_timeout does.
int clnt_list_get_local_hostinfo(clnt_hostinfo_t *info) {
  clear(info);
  const char *os = nullptr, *version = nullptr, *processor = nullptr;
  if (!tbs_platform_info(&os, &version, &processor)) return BROKD_STATUS_NO_SERVER;
  info->os_name = const_cast<char *>(os);
  info->os_version = const_cast<char *>(version);
  info->processor = const_cast<char *>(processor);
  info->host_name = const_cast<char *>(sysutl_myhostname());
  info->product_name = const_cast<char *>(tbs_product_name());
  info->product_version = const_cast<char *>(tbs_product_version());
  LocalTexts &kept = local_texts();
  char *registry = nullptr;
  // A registry host that cannot be found is no failure: the text stays null and the function still
  // returns 0. The default region is asked for only once a registry host is known, so both can be
  // null.
  if (rgy_get_server_host_sil(1, nullptr, &registry) == 0 && registry != nullptr) {
    kept.registry_host = registry;
    // The copy comes from the memory layer's heap, which may guard its blocks.
    stg_free(registry);
    info->registry_host = kept.registry_host.data();
    char *region = nullptr;
    if (rgy_get_default_region(&region) == 0 && region != nullptr) {
      kept.region = region;
      info->default_region = kept.region.data();
    }
  }
  // The options text is set only when the broker component is absent; with the component installed
  // it stays null, which brokd_hostinfo_parse_opts reads as no options.
  if ((tbs_product_comp_test(kBrokdHostinfoComponentBroker) & kBrokdHostinfoComponentBroker) == 0)
    info->options = const_cast<char *>(BROKD_OPT_NO_SERVERS);
  return 0;
}

int brokd_hostinfo(const char *host, clnt_hostinfo_t *info) {
  return brokd_hostinfo_timeout(host, BROKD_HOSTINFO_TIMEOUT, info);
}

// A null, empty or local host name is answered from local data without any connection. For another
// host, the record kept on the connection is tried first and the call is made only when there is
// none. On success the caller owns the texts and releases them with brokd_hostinfo_free.
int brokd_hostinfo_timeout(const char *host, int timeout_sec, clnt_hostinfo_t *info) {
  clear(info);
  if (host == nullptr || host[0] == '\0' || fileutl_is_localhost(host)) {
    // The local record only borrows its texts, so it is copied to give the caller the same
    // ownership as the remote path.
    clnt_hostinfo_t local;
    if (int rc = clnt_list_get_local_hostinfo(&local)) return rc;
    return brokd::hostinfo_copy(&local, info) ? 0 : BROKD_STATUS_NO_MEMORY;
  }
  brokd_handle_t *h = nullptr;
  if (int rc = brokd_get_handle_udp(host, 0, &h, timeout_sec, 1)) return rc;
  int status = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        // This return leaves only the lambda. status is still 0, and the handle is released after
        // the protected block as on the other paths.
        if (brokd::conn_hostinfo_copy(h, info)) return;
        brokd_null_req_t req{};
        brokd_next_hdr_req(h, &req);
        HostinfoReply reply{};
        clnt_stat st;
        if (!brokd_hostinfo_call(h, BROKD_PROC_HOSTINFO,
                                 reinterpret_cast<xdrproc_t>(xdr_brokd_null_req_t), &req,
                                 reinterpret_cast<xdrproc_t>(xdr_hostinfo_reply), &reply,
                                 timeval{BROKD_HOSTINFO_TIMEOUT, 0}, &st)) {
          status = probe_status(st);
        } else {
          status = reply.hdr.status;
          // The caller gets its own copy and the connection is given the reply's record, both
          // before xdr_free below releases the decoded texts. If the copy fails, nothing is kept
          // on the connection.
          if (status == 0) {
            if (!brokd::hostinfo_copy(&reply.info, info)) status = BROKD_STATUS_NO_MEMORY;
            else brokd::conn_hostinfo_keep(h, &reply.info);
          }
        }
        // Runs after failed calls too; the reply was zeroed, so it frees just what the decoder had
        // allocated.
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_hostinfo_reply), reinterpret_cast<char *>(&reply));
      },
      [&](int) {
        brokd_hostinfo_free(info);
        brokd_free_handle(h);
      });
  brokd_free_handle(h);
  return status;
}

// Splits the options text into words. The words "x", BROKD_OPT_NO_SERVERS, "y" give no_servers 1
// and other "x y"; with no unknown words, other stays null. A non-null other is released with
// brokd_hostinfo_free_opts.
int brokd_hostinfo_parse_opts(const clnt_hostinfo_t *info, brokd_hostinfo_opts_t *opts) {
  opts->no_servers = 0;
  opts->other = nullptr;
  if (info->options == nullptr || info->options[0] == '\0') return 0;
  static const clp_flag_desc_t flags[] = {{BROKD_OPT_NO_SERVERS, 1, 0}, {nullptr, 0, 0}};
  stg_area_t area = stg_create_area(0);
  if (area == nullptr) return BROKD_STATUS_NO_MEMORY;
  clp_hdl_t *clp = clp_create_hdl_using_string(info->options, flags, area);
  if (clp == nullptr) {
    stg_delete_area(&area);
    return BROKD_STATUS_NO_SERVER;
  }
  // Unknown words are gathered in a std::string because the command-line handle and its storage
  // area are both gone before the result is built.
  std::string other;
  char *word = nullptr;
  while (clp_get_next_arg(clp, &word) == 0 && word != nullptr) {
    if (clp_match(word, BROKD_OPT_NO_SERVERS)) {
      opts->no_servers = 1;
      continue;
    }
    if (!other.empty()) other += ' ';
    other += word;
  }
  clp_destroy_hdl(&clp);
  stg_delete_area(&area);
  if (!other.empty()) {
    opts->other = strdup(other.c_str());
    if (opts->other == nullptr) return BROKD_STATUS_NO_MEMORY;
  }
  return 0;
}

void brokd_hostinfo_free_opts(brokd_hostinfo_opts_t *opts) {
  std::free(opts->other);
  opts->other = nullptr;
}

// Remembers the answer for the last host asked about, failures included, so repeated checks of one
// host cost one call and a broker started later is not noticed until another host has been
// checked. Null and "" count as the same name, and every failure is reported as
// BROKD_STATUS_NO_SERVER.
int brokd_exist_check(const char *host) {
  ProbeState &s = probe_state();
  const char *name = host ? host : "";
  // Storing and comparing use the same limit of 255 characters. A name of 300 characters is stored
  // cut to 255 and still matches itself next time, as would another name with the same first 255.
  if (s.checked && std::strncmp(s.last_host, name, kLastCheckMax) == 0) return s.last_status;
  std::snprintf(s.last_host, sizeof s.last_host, "%s", name);
  clnt_hostinfo_t info;
  s.last_status = brokd_hostinfo(host, &info) == 0 ? 0 : BROKD_STATUS_NO_SERVER;
  brokd_hostinfo_free(&info);
  s.checked = true;
  return s.last_status;
}

// Compares operating system families, where the only distinction is Windows or not. "Windows_NT"
// here and "Linux" there set *hetero to 1, while "Linux" and "AIX" set it to 0. *hetero is written
// only when 0 is returned; each failure prints its message first.
int brokd_is_hetero_server(const char *host, int *hetero) {
  const char *os = nullptr;
  if (!tbs_platform_info(&os, nullptr, nullptr)) {
    imsg_print(IMSG_KIND_ERROR, clnt_table(), kMsgNoPlatform);
    return BROKD_STATUS_NO_SERVER;
  }
  clnt_hostinfo_t info;
  if (int rc = brokd_hostinfo_timeout(host, kHeteroTimeout, &info)) {
    imsg_print(IMSG_KIND_ERROR, clnt_table(), kMsgNoHostInfo, host ? host : "", tbs_strerror(rc));
    return rc;
  }
  if (info.os_name == nullptr) {
    imsg_print(IMSG_KIND_ERROR, clnt_table(), kMsgNoOsName, host ? host : "");
    brokd_hostinfo_free(&info);
    return BROKD_STATUS_NO_SERVER;
  }
  const bool here = os != nullptr && std::strncmp(os, "Windows", 7) == 0;
  const bool there = std::strncmp(info.os_name, "Windows", 7) == 0;
  *hetero = here != there ? 1 : 0;
  brokd_hostinfo_free(&info);
  return 0;
}

// Announces this host to a broker at most once per process. Names are compared without regard to
// case, so "HostA" and "hosta" count as one. It returns nothing: a failed call is printed, and the
// status in the reply is not looked at.
void brokd_clnt_list_register(brokd_handle_t *handle) {
  ProbeState &s = probe_state();
  const char *host = brokd::conn_host(handle);
  if (host == nullptr) return;
  for (int i = 0; i < s.registered; ++i)
    if (strcasecmp(s.registered_host[i], host) == 0) return;
  if (s.registered >= kMaxRegistered) return;
  char *copy = strdup(host);
  if (copy == nullptr) return;
  // The host is recorded before the call, so a failed registration is not tried again on later
  // connections.
  s.registered_host[s.registered++] = copy;
  // The request borrows the local texts and is only encoded, so there is nothing to free
  // afterwards.
  RegisterReq req{};
  if (clnt_list_get_local_hostinfo(&req.info) != 0) return;
  brokd_next_hdr_req(handle, &req.hdr);
  brokd_null_reply_t reply{};
  clnt_stat st;
  if (!brokd_hostinfo_call(handle, BROKD_PROC_CLNT_LIST_REGISTER,
                           reinterpret_cast<xdrproc_t>(xdr_register_req), &req,
                           reinterpret_cast<xdrproc_t>(xdr_brokd_null_reply_t), &reply,
                           brokd_handle_timeout(handle), &st))
    ks_clnt_perror(brokd_get_rpc_clnt(handle), "brokd_clnt_list_register call failed");
}

// *position is sent with the request and overwritten with the reply's next value, so a caller can
// reuse one variable to continue. The output arguments change only on success; the entries then
// belong to the caller, who hands them with the same count to brokd_clnt_list_get_free.
int brokd_clnt_list_get(brokd_handle_t *handle, uint32_t selector, int maximum, int *position,
                        int *done, uint32_t *count, clnt_entry_t **entries) {
  // Any protocol version other than the current one selects the older procedure, and the reply
  // filter must follow the same choice because the address layouts differ.
  const bool old_form = brokd_get_server_protocol_version(handle) != BROKD_PROTOCOL_VERSION;
  ListReq req{};
  brokd_next_hdr_req(handle, &req.hdr);
  req.position = *position;
  req.selector = selector;
  req.maximum = maximum;
  ListReply reply{};
  reply.old_form = old_form;
  reply.maximum = kMaxEntries;
  clnt_stat st;
  if (!brokd_hostinfo_call(
          handle, old_form ? BROKD_PROC_CLNT_LIST_GET_V70 : BROKD_PROC_CLNT_LIST_GET,
          reinterpret_cast<xdrproc_t>(xdr_list_req), &req,
          reinterpret_cast<xdrproc_t>(xdr_list_reply), &reply, brokd_handle_timeout(handle), &st)) {
    ks_clnt_perror(brokd_get_rpc_clnt(handle), old_form ? "brokd_clnt_list_get_v70 call failed"
                                                        : "brokd_clnt_list_get call failed");
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_list_reply), reinterpret_cast<char *>(&reply));
    return BROKD_STATUS_CALL_FAILED;
  }
  if (reply.hdr.status != 0) return reply.hdr.status;
  *position = reply.next;
  *done = reply.done;
  *count = reply.count;
  *entries = reinterpret_cast<clnt_entry_t *>(reply.entries);
  return 0;
}

// Entries of both wire forms can be released here, as they are the same structure once decoded.
// The count must be the one delivered with the array, since it tells how many entries have texts
// to free.
void brokd_clnt_list_get_free(brokd_handle_t *, uint32_t count, clnt_entry_t **entries) {
  if (*entries == nullptr) return;
  XDR x;
  x.x_op = XDR_FREE;
  char *array = reinterpret_cast<char *>(*entries);
  xdr_ez_array(&x, &array, &count, kMaxEntries, sizeof(clnt_entry_t), entry_filter, 0);
  *entries = nullptr;
}

// On success the entry's texts belong to the caller and go back through
// brokd_clnt_list_lookup_free; on failure *entry is untouched. A name longer than
// BROKD_CLNT_NAME_MAX cannot be encoded, so it ends as BROKD_STATUS_CALL_FAILED.
int brokd_clnt_list_lookup(brokd_handle_t *handle, const char *name, clnt_entry_t *entry) {
  const bool old_form = brokd_get_server_protocol_version(handle) != BROKD_PROTOCOL_VERSION;
  LookupReq req{};
  brokd_next_hdr_req(handle, &req.hdr);
  req.name = const_cast<char *>(name);
  LookupReply reply{};
  reply.old_form = old_form;
  clnt_stat st;
  if (!brokd_hostinfo_call(handle,
                           old_form ? BROKD_PROC_CLNT_LIST_LOOKUP_V70 : BROKD_PROC_CLNT_LIST_LOOKUP,
                           reinterpret_cast<xdrproc_t>(xdr_lookup_req), &req,
                           reinterpret_cast<xdrproc_t>(xdr_lookup_reply), &reply,
                           brokd_handle_timeout(handle), &st)) {
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_lookup_reply), reinterpret_cast<char *>(&reply));
    return st == RPC_PROCUNAVAIL ? BROKD_STATUS_NO_PROCEDURE : BROKD_STATUS_CALL_FAILED;
  }
  if (reply.hdr.status != 0) return reply.hdr.status;
  *entry = reply.entry;  // the texts pass to the caller
  return 0;
}

void brokd_clnt_list_lookup_free(brokd_handle_t *, clnt_entry_t *entry) {
  brokd_hostinfo_free(&entry->hostinfo);
}

// host must not be null. Once the call goes through, the values and texts are delivered even if
// the returned status is not 0; texts longer than their buffers are cut. If the call fails, no
// output argument is written.
int brokd_remote_build_request_hi(brokd_handle_t *handle, const char *host, uint32_t uid,
                                  uint32_t gid, int32_t *value1, int32_t *value2,
                                  int64_t *value64, int32_t *value3, char *text1, size_t size1,
                                  char *text2, size_t size2, char *text3, size_t size3) {
  credutl_sid_t usid, gsid;
  credutl_uid_to_sid(&usid, static_cast<credutl_uid_t>(uid));
  credutl_gid_to_sid(&gsid, static_cast<credutl_gid_t>(gid));
  credutl_sid_t groups[kMaxGroups];
  if (credutl_getgroups(kMaxGroups, groups) < 0) {
    // errno is saved at once, because printing the first message could change it before the second
    // one uses it.
    const int err = errno;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonText, "getgroups failed: ");
    imsg_print(IMSG_KIND_ERROR_PLAIN, _tbs_cmsg_tbs_msg_table_adr(), kCommonTextLine,
               imsg_strerror(err));
    return BROKD_STATUS_NO_SERVER;
  }
  BuildReq req{};
  brokd_next_hdr_req(handle, &req.hdr);
  req.host = const_cast<char *>(host);
  req.uid = uid;
  req.gid = gid;
  BuildReply reply{};
  clnt_stat st;
  if (!brokd_hostinfo_call(handle, BROKD_PROC_REMOTE_BUILD_HI,
                           reinterpret_cast<xdrproc_t>(xdr_build_req), &req,
                           reinterpret_cast<xdrproc_t>(xdr_build_reply), &reply,
                           brokd_handle_timeout(handle), &st)) {
    const std::string what = std::string(host) + ": brokd_remote_build_hi call failed";
    ks_clnt_perror(brokd_get_rpc_clnt(handle), what.c_str());
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_build_reply), reinterpret_cast<char *>(&reply));
    return BROKD_STATUS_CALL_FAILED;
  }
  *value1 = reply.value1;
  *value2 = reply.value2;
  *value64 = reply.value64;
  *value3 = reply.value3;
  // The texts are copied into the caller's buffers before xdr_free releases the decoded strings.
  copy_bounded(text1, size1, reply.text[0]);
  copy_bounded(text2, size2, reply.text[1]);
  copy_bounded(text3, size3, reply.text[2]);
  const int status = reply.hdr.status;
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_build_reply), reinterpret_cast<char *>(&reply));
  return status;
}

}  // extern "C"
