// The NT authentication flavour: the credential's filter, the client handle (pre-marshalled
// credential and verifier, an optional short-hand credential from the server, refresh by
// re-encoding with a new time) and the server authenticator.
#include "ks/authnt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/host_sec.h"
#include "no_throw.h"

namespace {

// A SID on the heap.  The block has the record's whole size, so that its fields are
// reached inside what was allocated; only the first `count` sub-authorities are the SID's.
nt_sid_t *sid_alloc(const uint8_t authority[6], unsigned count, const uint32_t *subs) {
  // The caller keeps `count` within the record: both callers pass at most 8, and the value is not
  // checked here.
  auto *sid = static_cast<nt_sid_t *>(malloc(sizeof(nt_sid_t)));
  if (!sid) return nullptr;
  sid->revision = NT_SID_REVISION;
  sid->sub_authority_count = uint8_t(count);
  memcpy(sid->identifier_authority, authority, 6);
  for (unsigned i = 0; i < count; ++i) sid->sub_authority[i] = subs[i];
  return sid;
}

// The 8 bytes are the revision, the count and the 6 authority bytes; a SID with 5 sub-authorities
// therefore takes 8 + 4 * 5 = 28 bytes.
size_t sid_size(const nt_sid_t *sid) { return 8 + 4 * size_t(sid->sub_authority_count); }

// --- Encoding ---

struct EncodeTables {
  // Owned by the table and freed with it; each domain is stored once, and the entries refer to it
  // by its position here.
  std::vector<nt_sid_t *> domains;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // domain index, relative id
  ~EncodeTables() {
    for (nt_sid_t *d : domains) free(d);
  }
};

// Appends the entry of `sid`; a SID without a sub-authority or with more than 9 gets none.
// False only when memory runs out.
bool add_sid(EncodeTables &t, const nt_sid_t *sid) {
  if (!sid) return true;
  const unsigned n = sid->sub_authority_count;
  if (n == 0 || n > 9) return true;
  // Room first, so that no growth can throw while the new domain is held only here.
  t.domains.reserve(t.domains.size() + 1);
  t.entries.reserve(t.entries.size() + 1);
  // The last sub-authority is the relative id and the rest is the domain: S-1-5-21-1-2-3-1001
  // gives the domain S-1-5-21-1-2-3 and the entry (index, 1001). A later SID ending in 513 in the
  // same domain adds only an entry with the same index.
  nt_sid_t *domain = sid_alloc(sid->identifier_authority, n - 1, sid->sub_authority);
  if (!domain) return false;
  // sid_alloc has stamped its own revision; the source's is put back so that encode_domain can
  // refuse a SID of another revision.
  domain->revision = sid->revision;
  size_t index = 0;
  while (index < t.domains.size() && !host_sid_equal(t.domains[index], domain)) ++index;
  if (index == t.domains.size()) {
    t.domains.push_back(domain);
  } else {
    free(domain);
  }
  t.entries.emplace_back(uint32_t(index), sid->sub_authority[n - 1]);
  return true;
}

// Only account SIDs (S-1-5-21-...) travel as groups: well-known and built-in groups mean
// nothing on another host.
bool is_account_sid(const nt_sid_t *sid) {
  // S-1-5-21-1-2-3-513 passes, while S-1-5-32-544 fails on its first sub-authority and S-1-1-0 on
  // its authority. A null SID is simply not an account SID.
  static const uint8_t nt_authority[6] = {0, 0, 0, 0, 0, 5};
  return sid && sid->sub_authority_count >= 1 &&
         memcmp(sid->identifier_authority, nt_authority, 6) == 0 && sid->sub_authority[0] == 21;
}

bool encode_domain(XDR *xdrs, nt_sid_t *domain) {
  if (!host_sid_is_valid(domain) || domain->revision != NT_SID_REVISION ||
      domain->sub_authority_count > 8)
    return false;
  // xdr_int needs an int to point at, and the record holds the count in a single byte.
  int count = domain->sub_authority_count;
  if (!xdr_int(xdrs, &count)) return false;
  if (!xdr_opaque(xdrs, reinterpret_cast<char *>(domain->identifier_authority), 6)) return false;
  for (int i = 0; i < count; ++i)
    if (!xdr_u_int(xdrs, &domain->sub_authority[i])) return false;
  return true;
}

// Writes the time, the name, the position of the primary group's entry, the domains and last the
// entries. The SIDs are gathered in tables first because the domain count and the domains go out
// before the entries that refer to them.
bool encode_parms(XDR *xdrs, authnt_parms_t *p) {
  if (!p->machine_name) return false;
  if (!xdr_u_int(xdrs, &p->time)) return false;
  if (!xdr_string(xdrs, &p->machine_name, AUTHNT_MAX_MACHINE_NAME)) return false;
  EncodeTables t;
  t.entries.reserve(AUTHNT_MAX_ENTRIES);
  // The user and the primary group skip the account filter, and their order is fixed: entry 0 is
  // the user and entry 1 the primary group.
  if (!add_sid(t, p->user_sid) || !add_sid(t, p->group_sid)) return false;
  // add_sid succeeds without adding an entry for a null SID or one of unsuitable length. Without
  // this test a missing user would let the primary group slide into entry 0.
  if (t.entries.size() < 2) return false;
  // Groups past the entry limit are left out silently; the first two entries count towards that
  // limit.
  for (uint32_t i = 0; i < p->group_count && t.entries.size() < AUTHNT_MAX_ENTRIES; ++i)
    if (is_account_sid(p->group_sids[i]) && !add_sid(t, p->group_sids[i])) return false;
  u_int g = 1;
  u_int d = u_int(t.domains.size());
  if (!xdr_u_int(xdrs, &g) || !xdr_u_int(xdrs, &d)) return false;
  for (nt_sid_t *domain : t.domains)
    if (!encode_domain(xdrs, domain)) return false;
  u_int e = u_int(t.entries.size());
  if (!xdr_u_int(xdrs, &e)) return false;
  for (auto &entry : t.entries)
    if (!xdr_u_int(xdrs, &entry.first) || !xdr_u_int(xdrs, &entry.second)) return false;
  return true;
}

// --- Decoding ---

struct WireDomain {
  uint8_t authority[6];
  unsigned count;
  uint32_t subs[9];  // room for the relative id behind the domain's own
};

// For parameters whose parts are all separate heap blocks. Clearing the pointers makes a second
// call harmless.
void free_parms(authnt_parms_t *p) {
  free(p->user_sid);
  free(p->group_sid);
  if (p->group_sids) {
    for (uint32_t i = 0; i < p->group_count; ++i) free(p->group_sids[i]);
    free(p->group_sids);
  }
  free(p->machine_name);
  p->user_sid = p->group_sid = nullptr;
  p->group_sids = nullptr;
  p->machine_name = nullptr;
  p->group_count = 0;
}

// Decodes into `p`, and unless run() reaches its end the destructor takes back what was built,
// whether by an early return or an exception. A null machine_name or group_sids asks for
// allocation; otherwise the caller's buffer is filled, with group_count giving the room in
// group_sids.
class Decoder {
 public:
  explicit Decoder(authnt_parms_t *p) : p_(p) {}
  ~Decoder() {
    if (!done_) undo();
  }

  bool run(XDR *xdrs) {
    const bool own_name = p_->machine_name == nullptr;
    own_groups_ = p_->group_sids == nullptr;
    capacity_ = own_groups_ ? 0 : p_->group_count;
    // Cleared before the first read that can fail, because undo() frees both pointers whatever the
    // caller left in them.
    p_->user_sid = p_->group_sid = nullptr;
    if (!xdr_u_int(xdrs, &p_->time)) return false;
    if (!xdr_string(xdrs, &p_->machine_name, AUTHNT_MAX_MACHINE_NAME)) return false;
    if (own_name) name_ = p_->machine_name;
    u_int g = 0, d = 0, e = 0;
    if (!xdr_u_int(xdrs, &g) || !xdr_u_int(xdrs, &d)) return false;
    std::vector<WireDomain> domains;
    // The announced count reserves nothing: a domain is stored only after it was read, so a count
    // larger than the data ends in failure at the first missing word.
    for (u_int i = 0; i < d; ++i) {
      WireDomain w{};
      int count = 0;
      if (!xdr_int(xdrs, &count) || count < 0 || count > 8) return false;
      w.count = unsigned(count);
      if (!xdr_opaque(xdrs, reinterpret_cast<char *>(w.authority), 6)) return false;
      for (unsigned k = 0; k < w.count; ++k)
        if (!xdr_u_int(xdrs, &w.subs[k])) return false;
      domains.push_back(w);
    }
    if (!xdr_u_int(xdrs, &e)) return false;
    std::vector<std::pair<u_int, u_int>> entries;
    for (u_int i = 0; i < e; ++i) {
      u_int index = 0, rid = 0;
      if (!xdr_u_int(xdrs, &index) || !xdr_u_int(xdrs, &rid)) return false;
      entries.emplace_back(index, rid);
    }
    // Entry 0 is the user, entry g the primary group, and the groups follow it. The sum is taken
    // in 64 bits because g = 0xFFFFFFFF plus 1 would wrap to 0 in 32 and pass the test.
    if (g == 0 || uint64_t(e) < uint64_t(g) + 1) return false;
    if (!(p_->user_sid = build(domains, entries[0]))) return false;
    if (!(p_->group_sid = build(domains, entries[g]))) return false;
    // With e = 5 and g = 1 there are 3 groups, in entries 2 to 4.
    const uint32_t groups = e - g - 1;
    uint32_t wanted = groups;
    if (own_groups_) {
      p_->group_count = 0;
      if (groups > 0) {
        p_->group_sids = static_cast<nt_sid_t **>(calloc(groups, sizeof(nt_sid_t *)));
        if (!p_->group_sids) return false;
      }
    } else {
      // A caller's array takes as many groups as it has room for; the rest are dropped without an
      // error.
      wanted = std::min(groups, capacity_);
    }
    built_groups_ = 0;
    for (uint32_t i = 0; i < wanted; ++i) {
      nt_sid_t *sid = build(domains, entries[size_t(g) + 1 + i]);
      if (!sid) return false;
      p_->group_sids[i] = sid;
      // Advanced only after the slot is filled, so undo() frees exactly the SIDs made here and
      // never reads a caller's untouched slots.
      built_groups_ = i + 1;
    }
    p_->group_count = wanted;
    done_ = true;
    return true;
  }

 private:
  // The SID of an entry: its domain with the relative id appended.
  static nt_sid_t *build(const std::vector<WireDomain> &domains,
                         const std::pair<u_int, u_int> &entry) {
    // The index comes from the wire and must name a domain that was read.
    if (entry.first >= domains.size()) return nullptr;
    WireDomain w = domains[entry.first];
    if (w.count >= 8) return nullptr;
    w.subs[w.count] = entry.second;
    return sid_alloc(w.authority, w.count + 1, w.subs);
  }

  void undo() {
    free(p_->user_sid);
    free(p_->group_sid);
    p_->user_sid = p_->group_sid = nullptr;
    if (p_->group_sids) {
      for (uint32_t i = 0; i < built_groups_; ++i) {
        free(p_->group_sids[i]);
        p_->group_sids[i] = nullptr;
      }
    }
    if (own_groups_) {
      free(p_->group_sids);
      p_->group_sids = nullptr;
    }
    p_->group_count = 0;
    // Set only when the name was allocated during this decode; a caller's buffer is left alone.
    if (name_) {
      free(name_);
      p_->machine_name = nullptr;
    }
  }

  authnt_parms_t *p_;
  bool done_ = false;
  bool own_groups_ = false;
  uint32_t capacity_ = 0;
  uint32_t built_groups_ = 0;
  char *name_ = nullptr;
};

// --- Client handle ---

struct AuthntPrivate {
  struct opaque_auth full;     // flavour 127, the encoded parameters
  struct opaque_auth shcred;   // the server's short-hand credential, none until sent
  // Counts the refreshes attempted while a credential other than the full one was in use.
  uint32_t shfaults;
  // The credential and verifier already in wire form, so that op_marshal only copies bytes;
  // marshal_new must run after each change of ah_cred.
  char marshalled[AUTHNT_MARSHAL_SIZE];
  u_int marshalled_len;
};

AuthntPrivate *priv(AUTH *auth) { return static_cast<AuthntPrivate *>(auth->ah_private); }

void marshal_new(AUTH *auth) {
  AuthntPrivate *ap = priv(auth);
  XDR xdrs;
  xdrmem_create(&xdrs, ap->marshalled, AUTHNT_MARSHAL_SIZE, XDR_ENCODE);
  if (!xdr_opaque_auth(&xdrs, &auth->ah_cred) || !xdr_opaque_auth(&xdrs, &auth->ah_verf))
    fputs("auth_nt - Fatal marshalling problem", stderr);
  else
    ap->marshalled_len = XDR_GETPOS(&xdrs);
  XDR_DESTROY(&xdrs);
}

void op_nextverf(AUTH *) {}

int op_marshal(AUTH *auth, XDR *xdrs) {
  AuthntPrivate *ap = priv(auth);
  return XDR_PUTBYTES(xdrs, ap->marshalled, ap->marshalled_len);
}

int op_validate(AUTH *auth, struct opaque_auth *verf) {
  AuthntPrivate *ap = priv(auth);
  if (verf && verf->oa_flavor == AUTH_SHORT) {
    XDR xdrs;
    xdrmem_create(&xdrs, verf->oa_base, verf->oa_length, XDR_DECODE);
    // ah_cred may still point at this block, but both branches below assign it anew before
    // marshal_new reads it. The null base makes the decode allocate a fresh buffer.
    free(ap->shcred.oa_base);
    ap->shcred.oa_base = nullptr;
    ap->shcred.oa_length = 0;
    if (xdr_opaque_auth(&xdrs, &ap->shcred)) {
      auth->ah_cred = ap->shcred;
    } else {
      // A decode that failed midway may have allocated the body already; the free pass releases
      // it, and the handle returns to its full credential.
      xdrs.x_op = XDR_FREE;
      xdr_opaque_auth(&xdrs, &ap->shcred);
      ap->shcred.oa_base = nullptr;
      ap->shcred.oa_length = 0;
      auth->ah_cred = ap->full;
    }
    XDR_DESTROY(&xdrs);
    marshal_new(auth);
  }
  return TRUE;
}

int op_refresh(AUTH *auth, void *) {
  AuthntPrivate *ap = priv(auth);
  // The full credential is already in use, so there is no short-hand one to fall back from.
  if (auth->ah_cred.oa_base == ap->full.oa_base) return FALSE;  // nothing to refresh
  ap->shfaults++;
  char name[AUTHNT_SVC_NAME_SIZE];
  authnt_parms_t parms{};
  parms.machine_name = name;
  XDR xdrs;
  xdrmem_create(&xdrs, ap->full.oa_base, ap->full.oa_length, XDR_DECODE);
  bool ok = xdr_authnt_parms(&xdrs, &parms);
  XDR_DESTROY(&xdrs);
  if (ok) {
    parms.time = uint32_t(time(nullptr));
    // Encoded over the old body, within its length. The same name and SIDs yield the same tables
    // in the same order, so only the time word differs.
    xdrmem_create(&xdrs, ap->full.oa_base, ap->full.oa_length, XDR_ENCODE);
    ok = xdr_authnt_parms(&xdrs, &parms);
    XDR_DESTROY(&xdrs);
  }
  if (ok) {
    auth->ah_cred = ap->full;
    marshal_new(auth);
  }
  parms.machine_name = nullptr;  // the local buffer
  free_parms(&parms);
  return ok;
}

void op_destroy(AUTH *auth) {
  AuthntPrivate *ap = priv(auth);
  // ah_cred is not freed itself: its base is a copy of one of these two pointers.
  free(ap->full.oa_base);
  free(ap->shcred.oa_base);
  free(ap);
  free(auth->ah_verf.oa_base);
  free(auth);
}

int op_wrap(AUTH *, XDR *xdrs, xdrproc_t proc, caddr_t where) {
  return (*proc)(xdrs, where);
}

AUTH::auth_ops authnt_ops = {op_nextverf, op_marshal, op_validate, op_refresh,
                             op_destroy,  op_wrap,    op_wrap};

void out_of_memory() { fputs("authnt_create: out of memory\n", stderr); }

}  // namespace

bool_t xdr_authnt_parms(XDR *xdrs, authnt_parms_t *parms) {
  // The vectors used below can throw when memory runs out; the destructors of EncodeTables and
  // Decoder release their blocks as the exception passes.
  return ks::no_throw(bool_t(FALSE), [&]() -> bool_t {
    switch (xdrs->x_op) {
      case XDR_ENCODE:
        return encode_parms(xdrs, parms);
      case XDR_DECODE: {
        Decoder decoder(parms);
        return decoder.run(xdrs);
      }
      case XDR_FREE:
        free_parms(parms);
        return TRUE;
    }
    return FALSE;
  });
}

AUTH *authnt_create(const char *machine_name, const nt_sid_t *user_sid,
                    const nt_sid_t *group_sid, int group_count, nt_sid_t *const *group_sids) {
  auto *auth = static_cast<AUTH *>(calloc(1, sizeof(AUTH)));
  auto *ap = static_cast<AuthntPrivate *>(calloc(1, sizeof(AuthntPrivate)));
  if (!auth || !ap) {
    out_of_memory();
    free(auth);
    free(ap);
    return nullptr;
  }
  auth->ah_ops = &authnt_ops;
  auth->ah_private = reinterpret_cast<caddr_t>(ap);
  auth->ah_verf.oa_flavor = AUTH_NONE;
  ap->shcred.oa_flavor = AUTH_NONE;

  authnt_parms_t parms{};
  parms.time = uint32_t(time(nullptr));
  // The casts only fit the shared structure: encoding reads these values, and they remain the
  // caller's, so free_parms must not be called on them here.
  parms.machine_name = const_cast<char *>(machine_name);
  parms.user_sid = const_cast<nt_sid_t *>(user_sid);
  parms.group_sid = const_cast<nt_sid_t *>(group_sid);
  parms.group_sids = const_cast<nt_sid_t **>(group_sids);
  char body[AUTHNT_MAX_BODY];
  u_int len = 0;
  bool encoded = false;
  // A caller with many groups loses them from the end of its list until the body fits.
  for (int n = std::max(group_count, 0); n >= 0 && !encoded; --n) {
    parms.group_count = uint32_t(n);
    XDR xdrs;
    xdrmem_create(&xdrs, body, sizeof body, XDR_ENCODE);
    encoded = xdr_authnt_parms(&xdrs, &parms);
    if (encoded) len = XDR_GETPOS(&xdrs);
    XDR_DESTROY(&xdrs);
  }
  if (!encoded) {
    fputs("authnt_create: xdr_authnt_parms failed\n", stderr);
    free(ap);
    free(auth);
    return nullptr;
  }
  ap->full.oa_flavor = AUTH_NT;
  ap->full.oa_base = static_cast<caddr_t>(malloc(len));
  if (!ap->full.oa_base) {
    out_of_memory();
    free(ap);
    free(auth);
    return nullptr;
  }
  memcpy(ap->full.oa_base, body, len);
  ap->full.oa_length = len;
  auth->ah_cred = ap->full;
  marshal_new(auth);
  return auth;
}

// Decodes the credential into the request's rq_clntcred area, which must hold AUTHNT_SVC_AREA_SIZE
// bytes: the parameters, the name buffer, the group pointers, then the SIDs. On success nothing is
// left on the heap, so the result needs no freeing and lasts as long as the area.
enum auth_stat authnt_svc_authenticate(struct svc_req *req, struct rpc_msg *msg) {
  char *area = static_cast<char *>(req->rq_clntcred);
  char *const end = area + AUTHNT_SVC_AREA_SIZE;
  memset(area, 0, AUTHNT_SVC_AREA_SIZE);
  auto *p = reinterpret_cast<authnt_parms_t *>(area);
  p->machine_name = area + sizeof(authnt_parms_t);
  auto **groups =
      reinterpret_cast<nt_sid_t **>(area + sizeof(authnt_parms_t) + AUTHNT_SVC_NAME_SIZE);
  p->group_sids = groups;
  // On entry to the decoder this is the array's capacity; afterwards it is the number of groups
  // decoded.
  p->group_count = AUTHNT_SVC_MAX_GROUPS;

  XDR xdrs;
  xdrmem_create(&xdrs, msg->rm_call.cb_cred.oa_base, msg->rm_call.cb_cred.oa_length, XDR_DECODE);
  const bool ok = xdr_authnt_parms(&xdrs, p);
  XDR_DESTROY(&xdrs);
  if (!ok) {
    memset(area, 0, AUTHNT_SVC_AREA_SIZE);
    return AUTH_BADCRED;
  }

  // The SIDs move behind the used part of the group array, each at a 4-byte boundary.
  char *next = reinterpret_cast<char *>(groups + p->group_count);
  auto place = [&](nt_sid_t *&sid) {
    const size_t size = sid_size(sid);
    // An address with remainder 2 moves up by 2, and one with remainder 0 stays, thanks to the
    // outer modulo.
    next += (4 - reinterpret_cast<uintptr_t>(next) % 4) % 4;
    // The order matters: if alignment has passed the end, the difference would be negative and
    // turn into a huge size_t.
    if (next > end || size_t(end - next) < size) return false;
    memcpy(next, sid, size);
    free(sid);
    sid = reinterpret_cast<nt_sid_t *>(next);
    next += size;
    return true;
  };
  // What has not moved yet is still on the heap.
  auto free_heap = [&](bool user, bool group, uint32_t from) {
    if (user) free(p->user_sid);
    if (group) free(p->group_sid);
    for (uint32_t i = from; i < p->group_count; ++i) free(groups[i]);
  };
  if (!place(p->user_sid)) {
    free_heap(true, true, 0);
    memset(area, 0, AUTHNT_SVC_AREA_SIZE);
    return AUTH_BADCRED;
  }
  if (!place(p->group_sid)) {
    // The user SID now lies inside the area and must not be passed to free; the primary group and
    // the groups are still on the heap.
    free_heap(false, true, 0);
    memset(area, 0, AUTHNT_SVC_AREA_SIZE);
    return AUTH_BADCRED;
  }
  for (uint32_t i = 0; i < p->group_count; ++i) {
    if (!place(groups[i])) {
      // Lack of room for a group only shortens the list, while the user and primary group are
      // required. The heap copies go first, then their pointers, and the count last, since both
      // steps need the old count.
      free_heap(false, false, i);
      for (uint32_t k = i; k < p->group_count; ++k) groups[k] = nullptr;
      p->group_count = i;
      break;
    }
  }
  req->rq_xprt->xp_verf.oa_flavor = AUTH_NONE;
  req->rq_xprt->xp_verf.oa_length = 0;
  return AUTH_OK;
}
