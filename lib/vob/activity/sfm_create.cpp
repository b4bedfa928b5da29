// The name and the owner and group of a new object of the process and project model, as
// every creating operation settles them inside its frame.
#include "sfm_create_priv.h"

#include "ks/credutl.h"
#include "ks/strfmt.h"
#include "vob/access/type.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl_v.h"

namespace vob::sfm {

namespace {

// Null and the empty string both count as no name, so either one leads to a generated name.
bool given(const char *name) { return name != nullptr && name[0] != '\0'; }

// A SID counts as set when it has a type.
bool set(const credutl_sid_t &sid) { return sid.type != 0; }

}  // namespace

// out is emptied first, so it holds no old text if the template step fails. For a request of "",
// asked is false, made is filled from the template, and the check gets made with the flag 1; for
// "abc" the template is skipped and the flag is 0.
tbs_status_t new_name(logw::Frame &f, vob_mtype_t mtype, const char *requested, char *out) {
  vobh_t v = f.vobh();
  out[0] = '\0';
  const bool asked = given(requested);
  char made[kNameSize] = "";
  // A requested name is taken as it stands; only a missing one needs the kind's template.
  if (!asked) {
    if (tbs_status_t st = f.check(type_sfm_gen_name(v, mtype, requested, sizeof made, made),
                                  __LINE__);
        st != 0)
      return st;
  }
  // Only a replay has an entry replica to pass for resolving a clash; a fresh call passes 0.
  const tbs_dbid_t conflict = f.replaying() ? f.entry_replica() : 0;
  return f.check(utl_check_obj_name(v, mtype, asked ? requested : made, conflict, asked ? 0 : 1,
                                    UTL_CHECK_NAME_CHARS, kNameSize, out),
                 __LINE__);
}

tbs_status_t name_after(vobh_t v, tbs_dbid_t named, const char *format,
                        const imsg_msg_table_t *table, int trouble, size_t size, char *out) {
  utl_obj_name_ctx_t ctx{v, named};
  if (strfmt_gsprintf(out, size, "nd", format, &ctx, utl_get_obj_name_callback) == 0) return 0;
  // A failed expansion must not leave partial text for a caller to take as a name.
  out[0] = '\0';
  imsg_print(IMSG_KIND_OUT, table, trouble, format);
  return TBS_ST_ERROR;
}

tbs_status_t new_owner(logw::Frame &f, const tbs_fstat_db_t *received, Owner *owner) {
  vobh_t v = f.vobh();
  *owner = Owner{};
  // Starting at 1 makes preservation the default if the call leaves the mode alone; any other
  // value turns it off.
  int32_t mode = 1;
  if (tbs_status_t st = f.local_preservation(&mode, __LINE__); st != 0) return st;
  owner->preserves = mode == 1;
  tbs_fstat_db_t &fs = owner->fstat;
  if (received == nullptr) {
    // Until the credentials are read both SIDs stand for nobody, so a failure never leaves zero
    // SIDs behind.
    fs.usid = CREDUTL_SID_NOBODY;
    fs.gsid = CREDUTL_SID_NOBODY;
    credutl_sid_credentials_t me{};
    if (credutl_get_sid_credentials(&me) != 0) {
      imsg_print_shared(IMSG_KIND_ERROR, f.facility(), _tbs_cmsg_tbs_msg_table_adr(),
                        COMMON_MSG_OPERATION_FAILED, "credutl_get_sid_credentials",
                        tbs_strerror(TBS_ST_ERROR));
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    fs.usid = me.usid;
    fs.gsid = me.gsid;
    return 0;
  }
  // User and group are taken as a pair: a received user without a group is dropped, and both then
  // come from the VOB's owner.
  if (owner->preserves && set(received->usid) && set(received->gsid)) {
    fs.usid = received->usid;
    fs.gsid = received->gsid;
    return 0;
  }
  const credutl_sid_credentials_t *vob_owner = nullptr;
  if (tbs_status_t st = f.check(map_get_vob_owner(v, &vob_owner), __LINE__); st != 0) return st;
  fs.usid = vob_owner->usid;
  fs.gsid = vob_owner->gsid;
  return 0;
}

tbs_status_t payload_fstat(logw::Frame &f, const Owner &owner, tbs_fstat_db_t *out) {
  return f.check(oplog_set_fstat_db(f.vobh(), &owner.fstat, owner.preserves ? 1 : 0, out),
                 __LINE__);
}

// Differs from the overload above only in the output form; the type of the payload field passed by
// the caller selects between them.
tbs_status_t payload_fstat(logw::Frame &f, const Owner &owner, tbs_fstat_t *out) {
  return f.check(oplog_set_fstat(f.vobh(), &owner.fstat, owner.preserves ? 1 : 0, out),
                 __LINE__);
}

}  // namespace vob::sfm
