// Listing a broker's servers into the caller's buffer of byte records, the list of those that
// match, the entry of one of them, and the translation of a global path name by its broker.
#include "brokd/brokd_list.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "brokd/brokd.h"
#include "brokd/brokd_sock.h"
#include "brokd_msgs.h"
#include "ks/fileutl_name.h"
#include "ks/ks_xdr.h"
#include "ks/nirpc.h"
#include "ks/sysutl.h"
#include "tbs/tbs_xdr.h"

// Asks a broker for its servers over RPC and decodes the reply straight into the caller's buffer
// as packed variable-length records, each a fixed part followed by its pathname.
// brokd_list_servers fetches one batch and reports the position to continue from;
// brokd_list_matching_servers repeats that and copies matching records into a heap list, which
// brokd_destroy_server_entry_list frees. brokd_get_server_entry turns one list element into an
// entry allocated from a storage area. The record filters serve both encoding and decoding.
// brokd_get_local_path is a separate exchange that opens and frees its own handle.
static_assert(offsetof(brokd_server_rec_t, port_count) == 16);
static_assert(offsetof(brokd_server_rec_t, ports) == 20);
static_assert(offsetof(brokd_server_rec_t, uuid) == 36);
static_assert(offsetof(brokd_server_rec_t, value) == 52);
static_assert(offsetof(brokd_server_rec_t, pid) == 56);
static_assert(offsetof(brokd_server_rec_t, path_len) == 60);
// path_of adds this constant instead of using the member, so the two must agree or pathnames would
// land in the wrong place.
static_assert(offsetof(brokd_server_rec_t, path) == BROKD_SERVER_REC_FIXED);
static_assert(BROKD_SERVER_REC_SIZE(1) == 64);

namespace {

// Sent where the next path length would stand. It cannot be mistaken for one, because
// decode_records accepts no length above 0xFFFF.
constexpr uint32_t kEndOfList = 0xFFFFFFFFu;
constexpr size_t kHostNameMax = 64;

brokd_server_rec_t *rec_at(unsigned char *buffer, size_t offset) {
  return reinterpret_cast<brokd_server_rec_t *>(buffer + offset);
}

// The pathname of a record, which runs past the record type's two declared bytes.
char *path_of(brokd_server_rec_t *r) {
  return reinterpret_cast<char *>(r) + BROKD_SERVER_REC_FIXED;
}

// The fields of one server after its pathname, into or out of the record.
bool_t xdr_rec_tail(XDR *x, brokd_server_rec_t *r, bool old_form) {
  brokd_rpc_trait_t trait{r->program, r->version, static_cast<int>(r->protocol)};
  if (!xdr_u_int(x, &r->position) || !xdr_brokd_rpc_trait_t(x, &trait)) return FALSE;
  if (old_form) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // With no AF_INET port among the first two, the port goes out as 0.
    if (x->x_op == XDR_ENCODE) {
      // The older form carries one IPv4 port, with the wild-card address.
      for (uint32_t i = 0; i < r->port_count && i < 2; ++i) {
        if (r->ports[i].family == AF_INET) {
          v4.sin_port = htons(static_cast<uint16_t>(r->ports[i].port));
          break;
        }
      }
    }
    if (!xdr_sockaddr_in(x, &v4)) return FALSE;
    if (x->x_op == XDR_DECODE) {
      // Ports are kept in host order in the record, so 0x1234 is swapped by htons on the way out
      // and by ntohs here. The second slot is cleared because this form can describe only one
      // port.
      r->port_count = 1;
      r->ports[0] = brokd_server_port_t{AF_INET, ntohs(v4.sin_port)};
      r->ports[1] = brokd_server_port_t{};
    }
  } else {
    brokd_server_port_list_t list{};
    // The count is clamped to the two slots of the record in both directions, so later loops over
    // ports stay inside the array.
    list.count = r->port_count < 2 ? r->port_count : 2;
    list.ports[0] = r->ports[0];
    list.ports[1] = r->ports[1];
    if (!xdr_brokd_server_port_list_t(x, &list)) return FALSE;
    if (x->x_op == XDR_DECODE) {
      r->port_count = list.count < 2 ? list.count : 2;
      r->ports[0] = list.ports[0];
      r->ports[1] = list.ports[1];
    }
  }
  int value = static_cast<int>(r->value);
  if (!xdr_tbs_uuid_t(x, &r->uuid, 0) || !xdr_enum(x, reinterpret_cast<enum_t *>(&value)) ||
      !xdr_int(x, &r->pid))
    return FALSE;
  if (x->x_op == XDR_DECODE) {
    r->program = trait.program;
    r->version = trait.version;
    r->protocol = static_cast<uint32_t>(trait.protocol);
    r->value = static_cast<uint32_t>(value);
  }
  return TRUE;
}

// Fills the buffer record by record, updating used, last and records only after a record is
// decoded whole. The caller can therefore resume from last, the position of the last stored
// record.
bool_t decode_records(XDR *x, brokd_list_servers_reply_t *r) {
  size_t offset = 0;
  for (;;) {
    uint32_t len = 0;
    if (!xdr_u_int(x, &len)) return FALSE;
    if (len == kEndOfList) {
      bool_t complete = FALSE;
      if (!xdr_bool(x, &complete)) return FALSE;
      r->complete = complete ? 1 : 0;
      return TRUE;
    }
    // A record that does not fit whole ends the listing here; the rest stays unread.
    const size_t need = BROKD_SERVER_REC_SIZE(len);
    // The offset never exceeds the size, so the subtraction cannot wrap. The 0xFFFF limit keeps
    // the length from being cut by the 16-bit cast below.
    if (len > 0xFFFF || r->buffer == nullptr || need > r->size - offset) {
      r->complete = 0;
      return TRUE;
    }
    brokd_server_rec_t *rec = rec_at(r->buffer, offset);
    // Clearing comes first because xdr_rec_tail reads the record's fields into its locals before
    // decoding over them.
    std::memset(rec, 0, need);
    rec->path_len = static_cast<uint16_t>(len);
    if (!xdr_opaque(x, path_of(rec), len) || !xdr_rec_tail(x, rec, r->old_form != 0))
      return FALSE;
    // The wire text carries no guaranteed terminator; the record size leaves room for this one.
    path_of(rec)[len] = '\0';
    offset += need;
    r->used = static_cast<uint32_t>(offset);
    r->last = rec->position;
    ++r->records;
  }
}

// Walks records already packed in the buffer and rewrites used, last and records to describe what
// was really sent, which can be less than what the buffer holds.
bool_t encode_records(XDR *x, brokd_list_servers_reply_t *r) {
  const u_int start = xdr_getpos(x);
  int complete = r->complete;
  size_t offset = 0;
  while (offset + BROKD_SERVER_REC_FIXED <= r->size) {
    brokd_server_rec_t *rec = rec_at(r->buffer, offset);
    const size_t need = BROKD_SERVER_REC_SIZE(rec->path_len);
    if (need > r->size - offset) break;
    // Reserves 60 bytes beside the pathname and rounds up to XDR's 4-byte unit: 24 bytes written
    // and a path of 5 give (24 + 5 + 63) & ~3 = 92, which is 24 + 60 + 8. The limit counts from
    // the end of the reply header, and a record that would pass it clears the completion flag so
    // that the client asks again.
    if (((xdr_getpos(x) + rec->path_len + 63) & ~3u) > start + BROKD_LIST_REPLY_MAX) {
      complete = 0;
      break;
    }
    uint32_t len = rec->path_len;
    if (!xdr_u_int(x, &len) || !xdr_opaque(x, path_of(rec), len) ||
        !xdr_rec_tail(x, rec, r->old_form != 0))
      return FALSE;
    offset += need;
    r->used = static_cast<uint32_t>(offset);
    r->last = rec->position;
    ++r->records;
  }
  uint32_t end = kEndOfList;
  bool_t flag = complete ? TRUE : FALSE;
  return xdr_u_int(x, &end) && xdr_bool(x, &flag);
}

bool_t xdr_local_path_req(XDR *x, void *p);
bool_t xdr_local_path_reply(XDR *x, void *p);

struct LocalPathReq {
  brokd_hdr_req_t hdr;
  ks_canon_pname_p_t path;
  uint32_t size;
};

struct LocalPathReply {
  brokd_hdr_reply_t hdr;
  ks_canon_pname_p_t path;  // a heap text of the decode, bounded by the filter
};

bool_t xdr_local_path_req(XDR *x, void *p) {
  auto *r = static_cast<LocalPathReq *>(p);
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_ks_canon_pname_p_t(x, &r->path) &&
         xdr_u_int(x, &r->size);
}

bool_t xdr_local_path_reply(XDR *x, void *p) {
  auto *r = static_cast<LocalPathReply *>(p);
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  // A failed reply carries no path. When xdr_free runs this filter, the same test leads to the
  // path being released only for a successful status.
  return r->hdr.status != 0 || xdr_ks_canon_pname_p_t(x, &r->path);
}

// A value of -1, or a null uuid or path, matches anything. The port may equal either of the
// record's two ports, whatever its family.
bool matches(const brokd_server_rec_t *r, int32_t program, int32_t version, int32_t protocol,
             int32_t port, const tbs_uuid_t *uuid, int32_t pid, const char *path) {
  if (program != -1 && r->program != static_cast<uint32_t>(program)) return false;
  if (version != -1 && r->version != static_cast<uint32_t>(version)) return false;
  if (protocol != -1 && r->protocol != static_cast<uint32_t>(protocol)) return false;
  if (port != -1) {
    bool found = false;
    for (uint32_t i = 0; i < r->port_count && i < 2; ++i)
      found = found || r->ports[i].port == static_cast<uint32_t>(port);
    if (!found) return false;
  }
  if (uuid != nullptr && tbs_uuid_cmp(&r->uuid, uuid) != 0) return false;
  if (pid != -1 && r->pid != pid) return false;
  if (path != nullptr) {
    const size_t n = std::strlen(path);
    // Lengths are compared first, so a path that is only a prefix of the recorded one does not
    // match.
    if (n != r->path_len || std::memcmp(path, r->path, n) != 0) return false;
  }
  return true;
}

// An empty list is a sentinel linked to itself, which spares the other list functions a null case.
void list_init(brokd_list_link_t *s) { s->next = s->prev = s; }

// Adds at the tail, keeping the broker's order. The old tail must be linked to the new element
// before s->prev is overwritten; in an empty list that old tail is the sentinel itself.
void list_append(brokd_list_link_t *s, brokd_list_link_t *e) {
  e->prev = s->prev;
  e->next = s;
  s->prev->next = e;
  s->prev = e;
}

}  // namespace

extern "C" {

bool_t xdr_brokd_list_servers_req_t(XDR *xdrs, brokd_list_servers_req_t *req) {
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->position) &&
         xdr_u_int(xdrs, &req->size);
}

bool_t xdr_brokd_list_servers_reply_common_t(XDR *xdrs, brokd_list_servers_reply_t *reply) {
  if (xdrs->x_op == XDR_FREE) return TRUE;  // the records live in the caller's buffer
  if (!xdr_brokd_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  if (reply->hdr.status != 0) return TRUE;
  // The counters restart here for both directions, since the record loops only add to them.
  reply->used = reply->records = 0;
  return xdrs->x_op == XDR_DECODE ? decode_records(xdrs, reply) : encode_records(xdrs, reply);
}

int brokd_list_servers(brokd_handle_t *handle, uint32_t position, size_t size, void *buffer,
                       uint32_t *next, size_t *used, int *complete) {
  const bool old_form = brokd_get_server_protocol_version(handle) == BROKD_PROTOCOL_VERSION_OLD;
  // The same limit is told to the broker and enforced by the decoder, so a larger buffer is filled
  // only up to BROKD_LIST_REPLY_MAX per call.
  const uint32_t room = size < BROKD_LIST_REPLY_MAX ? static_cast<uint32_t>(size)
                                                    : BROKD_LIST_REPLY_MAX;
  brokd_list_servers_req_t req{};
  brokd_next_hdr_req(handle, &req.hdr);
  req.position = position;
  req.size = room;
  brokd_list_servers_reply_t reply{};
  reply.buffer = static_cast<unsigned char *>(buffer);
  reply.size = room;
  // The procedure number and the record form must be chosen from the same flag, or the reply would
  // be decoded with the wrong layout.
  reply.old_form = old_form;
  reply.last = position;
  CLIENT *client = brokd_get_rpc_clnt(handle);
  const clnt_stat st = clnt_call(
      client, old_form ? BROKD_PROC_LIST_SERVERS_V70 : BROKD_PROC_LIST_SERVERS,
      reinterpret_cast<xdrproc_t>(xdr_brokd_list_servers_req_t), reinterpret_cast<caddr_t>(&req),
      reinterpret_cast<xdrproc_t>(xdr_brokd_list_servers_reply_common_t),
      reinterpret_cast<caddr_t>(&reply), brokd_handle_timeout(handle));
  if (st != RPC_SUCCESS) {
    ks_clnt_perror(client, old_form ? "brokd_list_servers_v70 call failed"
                                    : "brokd_list_servers call failed");
    return BROKD_STATUS_CALL_FAILED;
  }
  if (reply.hdr.status != 0) return reply.hdr.status;
  *next = reply.records > 0 ? reply.last : position;
  *used = reply.used;
  *complete = reply.complete;
  // An incomplete reply that does not advance would make a caller's loop ask for the same position
  // forever, for instance when the first record is too big for the buffer.
  if (*next == position && !reply.complete) return BROKD_STATUS_NO_SERVER;
  return 0;
}

// On success the caller owns the list, which may be empty when nothing matched. On failure the
// elements gathered so far are freed and the sentinel is left as an empty list.
int brokd_list_matching_servers(brokd_handle_t *handle, int32_t program, int32_t version,
                                int32_t protocol, int32_t port, const tbs_uuid_t *uuid,
                                int32_t pid, const char *path, brokd_list_link_t *sentinel) {
  if (sentinel == nullptr) return BROKD_STATUS_NO_SERVER;
  list_init(sentinel);
  // Records are read in place, hence the alignment. Each round overwrites the buffer, so matches
  // need copies of their own.
  alignas(8) unsigned char buffer[BROKD_LIST_MATCH_BUFFER];
  uint32_t position = 0;
  for (;;) {
    uint32_t next = position;
    size_t used = 0;
    int complete = 0;
    int status = brokd_list_servers(handle, position, sizeof buffer, buffer, &next, &used,
                                    &complete);
    if (status != 0) {
      brokd_destroy_server_entry_list(sentinel);
      return status;
    }
    for (size_t off = 0; off + BROKD_SERVER_REC_FIXED <= used;) {
      const brokd_server_rec_t *r = rec_at(buffer, off);
      const size_t size = BROKD_SERVER_REC_SIZE(r->path_len);
      if (matches(r, program, version, protocol, port, uuid, pid, path)) {
        auto *e = static_cast<brokd_server_elem_t *>(std::calloc(1, sizeof(brokd_server_elem_t)));
        if (e == nullptr) {
          brokd_destroy_server_entry_list(sentinel);
          return BROKD_STATUS_NO_MEMORY;
        }
        std::memcpy(e->u.bytes, r, size);
        list_append(sentinel, &e->link);
      }
      off += size;
    }
    if (complete) return 0;
    position = next;
  }
}

// Returns null when no host address shares a family with a recorded port, or when allocation
// fails. The entry copies everything it needs, so it does not depend on the element afterwards.
brokd_server_entry_t *brokd_get_server_entry(brokd_handle_t *handle,
                                             const brokd_server_elem_t *elem, stg_area_t area) {
  const brokd_server_rec_t *r = &elem->u.rec;
  brokd_addr_t host;
  brokd_get_addr(handle, &host);
  const sockaddr_in6 *found = nullptr;
  uint32_t port = 0;
  // The order of the host's addresses decides: with IPv6 first and IPv4 second, a server recording
  // only an IPv4 port gets the second address.
  for (uint32_t i = 0; i < host.count && found == nullptr; ++i) {
    const int family = reinterpret_cast<const sockaddr *>(&host.addr[i])->sa_family;
    for (uint32_t j = 0; j < r->port_count && j < 2; ++j) {
      if (r->ports[j].family == family) {
        found = &host.addr[i];
        port = r->ports[j].port;
        break;
      }
    }
  }
  if (found == nullptr) return nullptr;
  auto *e = static_cast<brokd_server_entry_t *>(stg_alloc(area, sizeof(brokd_server_entry_t)));
  // The pathname gets room for all its bytes and the terminator, and stops at a zero byte
  // within them: a broker may or may not count a terminator in the length.
  const size_t max = sizeof elem->u.bytes - BROKD_SERVER_REC_FIXED - 1;
  const size_t len = r->path_len < max ? r->path_len : max;
  char *path = static_cast<char *>(stg_alloc(area, len + 1));
  if (e == nullptr || path == nullptr) return nullptr;
  std::memset(e, 0, sizeof *e);
  e->position = r->position;
  e->program = r->program;
  e->version = r->version;
  e->protocol = r->protocol;
  e->address = *found;
  sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&e->address),
                           htons(static_cast<uint16_t>(port)));
  e->uuid = r->uuid;
  e->value = r->value;
  e->pid = r->pid;
  // This is the recorded length, so it can be larger than the length of the copied text when that
  // stops at a zero byte.
  e->path_len = r->path_len;
  const void *zero = std::memchr(r->path, '\0', len);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char *>(zero) - r->path) : len;
  std::memcpy(path, r->path, n);
  path[n] = '\0';
  e->path = path;
  return e;
}

// Also accepts a null sentinel or one whose next is null, and leaves the list empty, so calling it
// twice is harmless. The cast requires the link to be the element's first member.
void brokd_destroy_server_entry_list(brokd_list_link_t *sentinel) {
  if (sentinel == nullptr) return;
  brokd_list_link_t *p = sentinel->next;
  while (p != nullptr && p != sentinel) {
    // The successor is read before the element holding it is freed.
    brokd_list_link_t *n = p->next;
    std::free(reinterpret_cast<brokd_server_elem_t *>(p));
    p = n;
  }
  list_init(sentinel);
}

// With no host given, the host is taken from the global path itself. local_path is written only on
// success.
int brokd_get_local_path(const char *host, const char *global_path, size_t size,
                         char *local_path) {
  char found[kHostNameMax];
  if (host == nullptr || host[0] == '\0') {
    if (fileutl_path_host(global_path, found, sizeof found) != 0) return BROKD_STATUS_NO_SERVER;
    host = found;
  }
  brokd_handle_t *h = nullptr;
  if (int rc = brokd_get_handle_udp(host, 0, &h, BROKD_DEFAULT_TIMEOUT, 0)) return rc;
  LocalPathReq req{};
  brokd_next_hdr_req(h, &req.hdr);
  req.path = const_cast<char *>(global_path);
  req.size = static_cast<uint32_t>(size);
  LocalPathReply reply{};
  CLIENT *client = brokd_get_rpc_clnt(h);
  const clnt_stat st = clnt_call(client, BROKD_PROC_GET_LOCAL_PATH,
                                 reinterpret_cast<xdrproc_t>(xdr_local_path_req),
                                 reinterpret_cast<caddr_t>(&req),
                                 reinterpret_cast<xdrproc_t>(xdr_local_path_reply),
                                 reinterpret_cast<caddr_t>(&reply), brokd_handle_timeout(h));
  int status = 0;
  if (st != RPC_SUCCESS) {
    ks_clnt_perror(client, "brokd_get_local_path call failed");
    status = st == RPC_PROCUNAVAIL ? BROKD_STATUS_NO_PROCEDURE : BROKD_STATUS_CALL_FAILED;
  } else if (reply.hdr.status != 0) {
    status = reply.hdr.status;
  } else {
    // Decoded into a text of its own and copied only when it fits: the broker is told the
    // size but is not trusted with it.
    const char *text = reply.path ? reply.path : "";
    const size_t n = std::strlen(text);
    // The terminator counts: with a size of 16, a text of 15 characters fits and one of 16 is
    // refused.
    if (n + 1 > size) {
      status = BROKD_STATUS_NAME_TOO_LONG;
    } else {
      std::memcpy(local_path, text, n + 1);
    }
  }
  // Runs after failures too; the reply was zeroed, so a path that was never decoded is null.
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_local_path_reply), reinterpret_cast<char *>(&reply));
  brokd_free_handle(h);
  return status;
}

}  // extern "C"
