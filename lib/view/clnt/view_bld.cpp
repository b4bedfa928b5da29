// Build sessions, derived objects, the effective ACL and role map, and drive mappings of
// dynamic views.  The stubs call through the frame and return a server's status without a
// message; the mapping helpers speak to the network provider and the DOS device names of this
// host.
#include "view/clnt/view_bld.h"

#include <algorithm>
#include <cstring>

#include "host/host_obns.h"
#include "host/host_wnet.h"
#include "ks/strutl.h"
#include "nt/ntregy.h"
#include "view_call_priv.h"
#include "view_stub.h"

using view::CallSpec;
using view::fn;
using view::put;

namespace {

// Parameter numbers for the driver settings that give the drive letter and the share name used in
// the mappings.
constexpr int kParamDrive = 25;
constexpr int kParamViewNetname = 28;
constexpr uint32_t kBadNetName = 67;
// Win32 result for a drive that is remembered but not connected at the moment.
constexpr uint32_t kConnectionUnavail = 1201;

// The notices about one object: a getattr request, the header back.
tbs_status_t notice(view_clnt_handle_t *h, uint32_t proc, const char *name,
                    const view_fhandle_t *object) {
  view_getattr_req_t q{};
  q.obj = *object;
  view_null_reply_t p{};
  return view::stub_call(h, proc, name, xdr_view_getattr_req_t, q, xdr_view_null_reply_t, p);
}

// A driver parameter's text, or its default when it cannot be read.
void dezo_text(int index, char *buf, uint32_t size) {
  // An empty text counts as unreadable and falls through to the default. If that fails too the
  // buffer becomes an empty string, so callers always get a terminated one.
  if (ntregy_get_dezo_param(index, buf, size, nullptr) == 0 && buf[0] != '\0') return;
  if (ntregy_get_default_param(index, buf, size) != 0) buf[0] = '\0';
}

}  // namespace

extern "C" {

// --- Build sessions ---

tbs_status_t view_bld_session_flags(view_clnt_handle_t *h, const struct timeval *reference_time,
                                    uint32_t flags, uint32_t *session_out) {
  view_bld_session_flags_req_t q{};
  // Without a reference time the request carries the zero time left by the initialisation.
  if (reference_time != nullptr) q.ref_time = *reference_time;
  q.flags = flags;
  view_bld_session_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_BLD_SESSION_FLAGS, "view_bld_session",
                      xdr_view_bld_session_flags_req_t, q, xdr_view_bld_session_reply_t, p);
  // The caller's session number is written on success only.
  if (st == 0) put(session_out, p.session.number);
  return st;
}

tbs_status_t view_bld_session_free(view_clnt_handle_t *h, uint32_t session) {
  view_bld_session_free_req_t q{};
  q.session.number = session;
  view_null_reply_t p{};
  // The header names the session being ended, whatever the handle holds now.
  const view_bhandle_t kept = h->bhandle;
  // Only word1 is replaced; the rest of the build handle stays as it was. Until it is put back the
  // handle names the wrong session for other calls, so it must not be shared with another thread
  // during this one.
  h->bhandle.word1 = session;
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_BLD_SESSION_FREE, "view_bld_session_free",
                      xdr_view_bld_session_free_req_t, q, xdr_view_null_reply_t, p);
  // Restored on failure as well as success: ending session 7 on a handle whose word1 is 9 leaves 9
  // there.
  h->bhandle = kept;
  return st;
}

tbs_status_t view_bld_get_ref_time(view_clnt_handle_t *h, struct timeval *time_out) {
  view_null_req_t q{};
  view_bld_get_ref_time_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_BLD_GET_REF_TIME, "view_bld_get_ref_time",
                      xdr_view_null_req_t, q, xdr_view_bld_get_ref_time_reply_t, p);
  if (st == 0) put(time_out, p.ref_time);
  return st;
}

// Together with view_set_bhandle this lets a caller save and restore the whole build handle;
// neither copy checks for null.
void view_get_bhandle(view_clnt_handle_t *h, view_bhandle_t *out) { *out = h->bhandle; }

void view_set_bhandle(view_clnt_handle_t *h, const view_bhandle_t *in) { h->bhandle = *in; }

// --- Derived objects ---

tbs_status_t view_do_promoted(view_clnt_handle_t *h, const view_fhandle_t *object) {
  return notice(h, VIEW_PROC_DO_PROMOTED, "view_do_promoted", object);
}

tbs_status_t view_do_purge_cltxt(view_clnt_handle_t *h, const view_fhandle_t *object) {
  return notice(h, VIEW_PROC_DO_PURGE_CLTXT, "view_do_purge_cltxt", object);
}

tbs_status_t view_dos_to_unshareable(view_clnt_handle_t *h, const uint32_t *numbers, int count) {
  // A null array is accepted when the count is 0. The sign is checked before the count is turned
  // into an unsigned one.
  if (count < 0 || (count > 0 && numbers == nullptr)) return TBS_ST_EINVAL;
  view_dos_to_unshareable_req_t q{};
  q.count = uint32_t(count);
  // The request borrows the caller's array without copying it; the cast only fits the member's
  // type, as encoding reads the numbers.
  q.numbers = const_cast<uint32_t *>(numbers);
  view_null_reply_t p{};
  CallSpec spec{"view_fix_dos"};
  spec.unavailable_mismatch = true;
  // The call takes pointers to the headers while the filters work on the whole structs, so hdr has
  // to remain the first member of the request and the reply.
  return view::call(h, VIEW_PROC_DOS_TO_UNSHAREABLE, spec,
                    fn(xdr_view_dos_to_unshareable_req_t), &q.hdr, fn(xdr_view_null_reply_t),
                    &p);
}

tbs_status_t view_get_dos(view_clnt_handle_t *h, uint32_t start, int kind,
                          const tbs_uuid_t *object, uint32_t number, tbs_uuid_t *oids_out,
                          uint32_t *first_out, uint32_t *second_out, int *count_out,
                          uint32_t *next_out, int *flag_out, int capacity) {
  // Cleared ahead of the argument check, so these three read 0 after any failure. The arrays are
  // left alone.
  put(count_out, 0);
  put(next_out, 0u);
  put(flag_out, 0);
  // The three arrays are needed only when there is room to fill: capacity 0 with null arrays is a
  // valid call.
  if (capacity < 0 || (capacity > 0 && (oids_out == nullptr || first_out == nullptr ||
                                        second_out == nullptr)))
    return TBS_ST_EINVAL;
  view_get_dos_req_t q{};
  q.start = start;
  q.kind = kind;
  if (object != nullptr) q.oid = *object;
  q.number = number;
  view_get_dos_reply_t p{};
  // Has to be set before the call, because the reply is handed to its decoding filter with this
  // value in it.
  p.capacity = uint32_t(capacity);
  CallSpec spec{"view_get_dos"};
  spec.unavailable_mismatch = true;
  const tbs_status_t st = view::call(h, VIEW_PROC_GET_DOS, spec, fn(xdr_view_get_dos_req_t),
                                     &q.hdr, fn(xdr_view_get_dos_reply_t), &p.hdr);
  if (st == 0) {
    // Each array gives no more than it holds, and the caller's no more than its capacity.
    const uint32_t n1 = std::min(p.count, p.oids_count);
    // The three arrays carry their own lengths, so each has its own bound: a count of 4 with 3
    // oids and 4 first numbers copies 3 and 4.
    const uint32_t n2 = std::min(p.count, p.first_count);
    const uint32_t n3 = std::min(p.count, p.second_count);
    for (uint32_t i = 0; i < n1; ++i) oids_out[i] = p.oids[i];
    for (uint32_t i = 0; i < n2; ++i) first_out[i] = p.first[i];
    for (uint32_t i = 0; i < n3; ++i) second_out[i] = p.second[i];
    put(count_out, int(p.count));
    put(next_out, p.next);
    put(flag_out, int(p.flag));
  }
  // Done whatever the status, since a decode that fails part way may already have allocated
  // arrays. It must follow the copying above, which reads them.
  view::release(h, xdr_view_get_dos_reply_t, &p);
  return st;
}

tbs_status_t view_dos_found(view_clnt_handle_t *h, const tbs_uuid_t *oids, int count,
                            int *found_out) {
  // The caller's two arrays run in parallel, one flag for each oid, so both are required as soon
  // as count is above 0.
  if (count < 0 || (count > 0 && (oids == nullptr || found_out == nullptr)))
    return TBS_ST_EINVAL;
  view_dos_found_req_t q{};
  q.count = uint32_t(count);
  q.oids = const_cast<tbs_uuid_t *>(oids);
  view_dos_found_reply_t p{};
  CallSpec spec{"view_dos_found"};
  spec.unavailable_mismatch = true;
  const tbs_status_t st = view::call(h, VIEW_PROC_DOS_FOUND, spec, fn(xdr_view_dos_found_req_t),
                                     &q.hdr, fn(xdr_view_dos_found_reply_t), &p.hdr);
  if (st == 0) {
    // One flag per oid sent: the caller's array holds no more.
    const uint32_t n = std::min({p.count, p.flags_count, uint32_t(count)});
    // Sending 3 oids and getting 5 flags back copies 3. If fewer come back, the remaining entries
    // keep what the caller had in them, so preset them if that matters.
    for (uint32_t i = 0; i < n; ++i) found_out[i] = p.flags[i];
  }
  view::release(h, xdr_view_dos_found_reply_t, &p);
  return st;
}

// --- Effective ACL and role map ---

tbs_status_t view_eacl_rolemap(view_clnt_handle_t *h, const tbs_uuid_t *first,
                               const tbs_uuid_t *second, view_eacl_time_count_t *tc,
                               tbs_sid_acl_h_t *acl, struct timeval *time_out,
                               tbs_uuid_t *uuid_out) {
  // Both are read as well as written: tc supplies the time and count sent to the server, and acl
  // the list to extend.
  if (tc == nullptr || acl == nullptr) return TBS_ST_EINVAL;
  view_eacl_rolemap_req_t q{};
  if (first != nullptr) q.uuid1 = *first;
  if (second != nullptr) q.uuid2 = *second;
  q.time = tc->time;
  q.count = tc->count;
  view_eacl_rolemap_reply_t p{};
  // The decoded fragment is added to the caller's ACL.
  p.acl = *acl;
  // The cursor starts just past the entries already present: a list of 4 starts at 4, a null one
  // at 0.
  p.acl_cursor = *acl != nullptr ? uint32_t(tbs_sid_acl_num_entries(*acl)) : 0;
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_EACL_ROLEMAP, "view_eacl_rolemap",
                      xdr_view_eacl_rolemap_req_t, q, xdr_view_eacl_rolemap_reply_t, p);
  // Compares pointers to tell the two cases apart: an unchanged pointer is still the caller's list
  // and must not be freed here. On this path tc and the other outputs are not written.
  if (st != 0) {
    // An ACL the failed decode made afresh is not the caller's to keep.
    if (p.acl != *acl) tbs_sid_acl_free(&p.acl);
    return st;
  }
  *acl = p.acl;
  // The new time and count replace those sent, so the same tc can be passed to the next call.
  tc->time = p.time;
  tc->count = p.count;
  put(time_out, p.time2);
  put(uuid_out, p.uuid);
  return 0;
}

// --- Drive mappings ---

uint32_t view_add_mapping(const char *view_tag, const char *drive, int remember) {
  char share[256];
  if (ntregy_get_dezo_param(kParamViewNetname, share, sizeof share, nullptr) != 0)
    std::strcpy(share, "view");
  char remote[VIEW_MAPPING_NAME_SIZE];
  // The 4 is the number of strings that follow and must be kept in step with them.
  if (strutl_concat(remote, sizeof remote, 4, "\\\\", share, "\\", view_tag != nullptr ? view_tag : "") !=
      0)
    return kBadNetName;
  host_netresource_t res{};
  res.type = HOST_RESOURCETYPE_DISK;
  res.local_name = const_cast<char *>(drive);
  res.remote_name = remote;
  res.provider = const_cast<char *>(VIEW_MAPPING_PROVIDER);
  // With the profile flag Windows remembers the mapping and restores it at the next logon.
  return host_wnet_add_connection2(&res, nullptr, nullptr,
                                   remember != 0 ? uint32_t(HOST_CONNECT_UPDATE_PROFILE) : 0u);
}

void view_remove_mappings(const char *view_tag, int update_profile) {
  const char *tag = view_tag != nullptr ? view_tag : "";
  char share[256], letter[16];
  dezo_text(kParamViewNetname, share, sizeof share);
  dezo_text(kParamDrive, letter, sizeof letter);
  char remote[VIEW_MAPPING_NAME_SIZE], target[VIEW_MAPPING_NAME_SIZE];
  // A name that does not fit switches its pass off.
  const bool network = strutl_concat(remote, sizeof remote, 4, "\\\\", share, "\\", tag) == 0;
  const bool device = strutl_concat(target, sizeof target, 4, "\\??\\", letter, ":\\", tag) == 0;
  // Each letter is examined even after a match, as one view may be mapped on several drives.
  for (char d = 'Z'; d >= 'A'; --d) {
    const char name[3] = {d, ':', '\0'};
    char got[VIEW_MAPPING_NAME_SIZE];
    if (network) {
      // Set afresh for every letter, because the call takes the size by address and may change it.
      uint32_t size = sizeof got;
      const uint32_t e = host_wnet_get_connection(name, got, &size);
      // A remembered connection that is down still has its remote name, so it is compared too;
      // after other errors the buffer is not looked at. The names must match exactly, which leaves
      // the drives of other views alone.
      if ((e == 0 || e == kConnectionUnavail) && std::strcmp(got, remote) == 0) {
        // The final 0 means no force, so Windows keeps a connection that has files open.
        host_wnet_cancel_connection2(
            name, update_profile != 0 ? uint32_t(HOST_CONNECT_UPDATE_PROFILE) : 0u, 0);
        continue;
      }
    }
    if (device && host_query_dos_device(name, got, sizeof got) != 0 &&
        std::strcmp(got, target) == 0)
      host_define_dos_device(HOST_DDD_REMOVE_DEFINITION | HOST_DDD_RAW_TARGET_PATH, name, target);
  }
}

}  // extern "C"
