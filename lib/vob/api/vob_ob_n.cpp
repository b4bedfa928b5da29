// The public entries of registration and names that carry logic of their own: the names
// copied into callers' buffers, registration by explicit names, lookups by replica oid, pool
// map translations and the check of a VOB storage path.
#include <cstdio>
#include <cstring>
#include <string>

#include "adm/adm.h"
#include "ks/fileutl_name.h"
#include "vob/session/map.h"
#include "vob/session/map_stg.h"
#include "vob/session/vob_msgs.h"
#include "vob_api_priv.h"
#include "vob_ob_hidden.h"

namespace {
namespace vob_ob_n {

using vob::api::copy_out;

// Indexes of the public interface's table.
constexpr int kMsgAdminLog = 67;      // "Additional information may be available in the ..."
constexpr int kMsgVrfyRemote = 68;    // "Unable to verify vob storage path "%s" on host ..."
constexpr int kMsgVrfyLocal = 69;     // "Unable to verify vob storage path "%s" on local host"
// The global storage path is rewritten for this host in a buffer of this size.
constexpr size_t kPathSize = 1024;

// Null and the empty string both count as absent. The null test has to come first, since the
// second operand reads through the pointer.
bool given(const char *s) { return s != nullptr && *s != '\0'; }

}  // namespace vob_ob_n
}  // namespace

extern "C" {

tbs_status_t vob_ob_get_tag(vob_ob_vobh_t vobh, int quiet, size_t size, char *buf) {
  const auto &s = vob::api::sites::vob_ob_get_tag;
  vob::api::trace_entry(s);
  const char *tag = nullptr;
  const tbs_status_t st = map_get_tag(vobh, quiet, &tag);
  // The lookup's status wins: buf is filled only when the lookup succeeded, because tag may still
  // be null otherwise. The mount directory and storage path entries below follow the same pattern.
  return st != 0 ? st : vob::api::copy_out(s, tag, size, buf);
}

tbs_status_t vob_ob_get_mount_dir_pname(vob_ob_vobh_t vobh, int quiet, int tag_fallback,
                                        size_t size, char *pname) {
  const auto &s = vob::api::sites::vob_ob_get_mount_dir_pname;
  vob::api::trace_entry(s);
  const char *dir = nullptr;
  const tbs_status_t st = map_get_mount_dir_pname(vobh, quiet, tag_fallback, &dir);
  return st != 0 ? st : vob::api::copy_out(s, dir, size, pname);
}

// Builds the text "[id=dir]" from the VOB's oid, turned into a uuid and printed, and its mount
// directory. A VOB mounted at /vobs/src gives "[", the printed uuid, then "=/vobs/src]".
tbs_status_t vob_ob_get_uvob_pname(vob_ob_vobh_t vobh, int quiet, size_t size, char *buf) {
  const auto &s = vob::api::sites::vob_ob_get_uvob_pname;
  vob::api::trace_entry(s);
  const char *dir = nullptr;
  // The fixed 1 is the tag_fallback argument, which vob_ob_get_mount_dir_pname leaves to its
  // caller; here the fallback is requested on every call.
  tbs_status_t st = map_get_mount_dir_pname(vobh, quiet, 1, &dir);
  if (st != 0) return st;
  tbs_oid_t oid{};
  st = map_get_vob_oid(vobh, &oid);
  if (st != 0) return st;
  tbs_uuid_t uuid{};
  tbs_oid_to_uuid(&oid, &uuid);
  char hex[40];
  tbs_uuid_to_dstr(&uuid, hex);
  // A null dir is replaced by "" because appending a null pointer to a std::string is undefined;
  // the result is then the printed uuid followed by "=]".
  const std::string text = std::string("[") + hex + "=" + (dir != nullptr ? dir : "") + "]";
  return vob::api::copy_out(s, text.c_str(), size, buf);
}

tbs_status_t vob_ob_get_stg_pname(vob_ob_vobh_t vobh, size_t size, char *buf) {
  const auto &s = vob::api::sites::vob_ob_get_stg_pname;
  vob::api::trace_entry(s);
  const char *pname = nullptr;
  const tbs_status_t st = map_get_stg_pname(vobh, &pname);
  return st != 0 ? st : vob::api::copy_out(s, pname, size, buf);
}

tbs_status_t vob_ob_get_fsname(vob_ob_vobh_t vobh, size_t host_size, char *host,
                               size_t pname_size, char *pname) {
  const auto &s = vob::api::sites::vob_ob_get_fsname;
  vob::api::trace_entry(s);
  const char *h = nullptr;
  const char *local = nullptr;
  tbs_status_t st = map_get_fsname(vobh, &h, &local);
  if (st != 0) return st;
  // The host is copied first, and a failure there leaves pname unwritten. If only the second copy
  // fails, host is already filled, so a caller may use the pair only when the status is 0.
  st = vob::api::copy_out(s, h, host_size, host);
  return st != 0 ? st : vob::api::copy_out(s, local, pname_size, pname);
}

tbs_status_t vob_ob_translate_poolname(vob_ob_vobh_t vobh, const char *pool, size_t size,
                                       char *buf) {
  vob::api::trace_entry(vob::api::sites::vob_ob_translate_poolname);
  map_poolmap_t maps{};
  const tbs_status_t st = map_get_poolmaps(vobh, &maps);
  // The map layer writes buf itself and is given its size, so copy_out is not needed here or in
  // vob_ob_translate_pathname. The pool maps are read anew on each call and live only as long as
  // it does.
  return st != 0 ? st : map_get_pool_mapping(&maps, pool, size, buf);
}

tbs_status_t vob_ob_translate_pathname(vob_ob_vobh_t vobh, const char *vrel_pname, size_t size,
                                       char *buf) {
  vob::api::trace_entry(vob::api::sites::vob_ob_translate_pathname);
  map_poolmap_t maps{};
  const tbs_status_t st = map_get_poolmaps(vobh, &maps);
  return st != 0 ? st : map_translate_vrel_pathname(&maps, vrel_pname, size, buf);
}

tbs_status_t vob_ob_register_replica_long(const tbs_uuid_t *replica_uuid,
                                          const tbs_uuid_t *vob_uuid, const char *host,
                                          const char *local_pname, const char *global_pname,
                                          int flags, vob_ob_vobh_t *vobh_out) {
  const auto &s = vob::api::sites::vob_ob_register_replica_long;
  vob::api::trace_entry(s);
  tbs_oid_t vob_oid{};
  // The map layer takes an oid where this interface takes a uuid. The final call still passes null
  // when no vob_uuid came in, so an id that was not given stays distinct from a zeroed one.
  if (vob_uuid != nullptr) tbs_uuid_to_oid(vob_uuid, &vob_oid);
  char path[vob_ob_n::kPathSize];
  const char *stg = global_pname;
  // The path is rewritten only when all three names are present. If one is null or empty, stg
  // stays equal to global_pname, even when that is itself null, and the map layer receives it as
  // given.
  if (vob_ob_n::given(global_pname) && vob_ob_n::given(host) && vob_ob_n::given(local_pname)) {
    // fileutl_pick_path works in place, so the buffer must hold the global path before the call.
    // Swapping the two steps would have it read an uninitialised array.
    const tbs_status_t st = vob::api::copy_out(s, global_pname, sizeof path, path);
    if (st != 0) return st;
    if (fileutl_pick_path(host, local_pname, path, sizeof path) != 0) return TBS_ST_ENAMETOOLONG;
    stg = path;
  }
  return map_long_register_replica(replica_uuid, vob_uuid != nullptr ? &vob_oid : nullptr,
                                   nullptr, stg, host, local_pname, flags, 0, vobh_out);
}

tbs_status_t vob_ob_replica_oid_to_vobh(const tbs_oid_t *replica_oid, vob_ob_vobh_t *vobh_out) {
  vob::api::trace_entry(vob::api::sites::vob_ob_replica_oid_to_vobh);
  tbs_uuid_t uuid{};
  // A null oid leaves the uuid zeroed, and the map layer's answer for that uuid becomes the
  // status.
  if (replica_oid != nullptr) tbs_oid_to_uuid(replica_oid, &uuid);
  return map_register_replica(&uuid, nullptr, nullptr, 0, vobh_out);
}

// Chooses where the check runs by the kind that adm_get_svch_info reports: 0 runs it in this
// process through the map layer, any other value sends it through the admin handle. Both routes
// fill the same out arguments, but each prints its own message on failure.
tbs_status_t vob_ob_vrfy_stg_path(adm_svch_t svch, const char *stg_pname,
                                  const tbs_oid_t *vob_oid, const tbs_uuid_t *replica_uuid,
                                  int *verdict, tbs_oid_t *vob_oid_found,
                                  tbs_uuid_t *replica_uuid_found) {
  int32_t kind = 0;
  adm_handle_t *adm = nullptr;
  const char *host = nullptr;
  tbs_status_t st = adm_get_svch_info(svch, &kind, &adm, &host);
  if (st != 0) return st;
  if (kind == 0) {
    st = map_vrfy_stg_path(stg_pname, vob_oid, replica_uuid, verdict, vob_oid_found,
                           replica_uuid_found);
    // Any failure is reported on this route, TBS_ST_VERSION_MISMATCH included, unlike on the
    // remote one.
    if (st != 0)
      imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), vob_ob_n::kMsgVrfyLocal, stg_pname,
                 tbs_strerror(st));
    return st;
  }
  int32_t v = 0;
  // Kind 1 sends a null host, yet the messages below still print the name that the service handle
  // gave.
  st = adm_vob_ob_vrfy_stg_path(adm, kind == 1 ? nullptr : host, stg_pname, vob_oid,
                                replica_uuid, &v, vob_oid_found, replica_uuid_found);
  // The remote call answers in an int32_t, so the verdict passes through v. It is stored even when
  // the call failed, and is then 0 unless the call wrote something. A null verdict is accepted on
  // this route.
  if (verdict != nullptr) *verdict = int(v);
  // A version mismatch is returned without a message, leaving the caller to decide what to do or
  // say about it. Every other failure prints two messages: the reason first, then the pointer to
  // further information for that host.
  if (st != 0 && st != TBS_ST_VERSION_MISMATCH) {
    imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), vob_ob_n::kMsgVrfyRemote, stg_pname,
               host != nullptr ? host : "", tbs_strerror(st));
    imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), vob_ob_n::kMsgAdminLog,
               host != nullptr ? host : "");
  }
  return st;
}

}  // extern "C"
