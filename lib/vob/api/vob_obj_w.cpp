// The object write entries: attributes, trigger attachments, protection, locks, role maps,
// renames and mastership of any object, each in its trigger session.  A global type reaches
// its whole hierarchy: a rename or a protection changes every local copy in its own VOB and
// then the definition, which keeps its old state when a copy could not be changed; a lock on
// a local copy goes to its definition.
#include <cstring>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "tbs/tbs_product.h"
#include "vob/access/attype.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/api/vob_hlink.h"
#include "vob/api/vob_hltype.h"
#include "vob/api/vob_type.h"
#include "vob/object/obj.h"
#include "vob/object/obj_prot_w.h"
#include "vob/object/pool_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"
#include "vob/trigger/trig_md.h"
#include "vob/version/ver.h"
#include "vob_api_priv.h"
#include "vob_global.h"
#include "vob_obj_hidden.h"
#include "vob_write.h"

namespace {

namespace vob_obj_w {

namespace sites = vob::api::sites;

// These codes go only to obj_inval_obj and utl_inval_all, to say which operation changed the
// object. The trigger calls and the writes are not given them, so a wrong code here would
// misreport the change to the view but not alter what is written.
constexpr vob_op_t kOpLock = 8, kOpUnlock = 9, kOpMkattr = 20, kOpMktrigger = 22,
                   kOpRmattr = 24, kOpRmtrigger = 26, kOpProtect = 30, kOpGuard = 56,
                   kOpUnguard = 57, kOpRename = 66, kOpSetrolemap = 127;
// A pool and an attribute, hyperlink, element, branch or label type each need a path of their own
// here. A pool is renamed by pool_set_name, and the type kinds choose which properties
// rename_type_data collects.
constexpr vob_mtype_t kMtypePool = 12, kMtypeAttype = 15, kMtypeHltype = 16;
constexpr vob_mtype_t kMtypeEltype = 13, kMtypeBrtype = 14, kMtypeLbtype = 20;
constexpr uint32_t kAutoMktypeSwitches = 16;
constexpr vob_wkobj_t kWkIndependentGuard = 26;
constexpr int kCmsgInvalidArgs = 38;
constexpr int kMsgCannotGuard = 61;           // "Cannot guard %s objects\n"
constexpr int kMsgReplicaName = 66;           // "Unable to get name of replica in VOB ..."
constexpr int kMsgRenameIncomplete = 76;      // "Unable to rename all local copies ..."
constexpr int kMsgNoNameGeneration = 77;      // "Name generation is not supported ..."
constexpr int kMsgProtectIncomplete = 79;     // "Unable to protect all local copies ..."
constexpr int kMsgNoFeatureLevelAttr = 84;    // "You cannot create FeatureLevel attributes.\n"
constexpr int kMsgNoFeatureLevelRemove = 85;  // "You cannot remove FeatureLevel attributes.\n"
constexpr uint32_t kEclipseAbove = 2, kEclipseAboveBelowJoined = 14;
// This is the room for a name with its terminator. rename_global copies one whole buffer of this
// size over another, so both of its arrays must keep this same length.
constexpr size_t kNameRoom = 256;

// told_object replaces an object of one of these kinds by its element. Any other kind stands for
// itself.
bool is_version(int32_t m) { return m == 3 || m == 6 || m == 8; }
// Null and empty both count as no name given, which vob_obj_set_name_int treats differently for
// ordinary objects and for global types.
bool named(const char *name) { return name != nullptr && name[0] != '\0'; }

// The kinds whose rename has a trigger session.
bool rename_session_kind(int32_t m) {
  // Kind 12, a pool, falls outside the first range, so its rename opens no session and fires no
  // triggers. Kind 15, an attribute type, is inside and gets both the pre and the post triggers.
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}

// The kinds a guard may guard.
bool guardable(int32_t m) {
  // Up to 44 this leaves out 0, 10, 19, 21 to 23 and 26. A pool, kind 12, may be guarded although
  // its rename has no trigger session, so the two lists cannot be merged.
  return (m >= 1 && m <= 9) || (m >= 11 && m <= 18) || m == 20 || m == 24 || m == 25 ||
         (m >= 27 && m <= 44);
}

const imsg_msg_table_t *vob_msgs() { return _vob_vob_msg_table_adr(); }

// An access identity other than the caller's own is handed to the access checks below only for
// a caller who may act as the VOB's owner: anyone else could otherwise name any identity.
tbs_status_t access_allowed(vobh_t vobh, int access) {
  // Zero passes without a lookup. Any other value yields the status of the privilege check, and
  // the caller must return it before the identity travels further. A global rename repeats the
  // check in the VOB of each object it renames, because every one goes through
  // vob_obj_set_name_ordinary_int.
  return access == 0 ? 0 : map_is_privileged(vobh, 0);
}

tbs_status_t invalid(const vob::api::Site &s, const char *name) {
  // The entry is logged under the site's facility, module and line with the name passed in. The
  // status comes back as the result, so that a caller can log and leave in one return.
  tbs_log_int_error(s.facility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgInvalidArgs, s.module,
                    s.line, nullptr, name);
  return TBS_ST_EINVAL;
}

// The FeatureLevel attribute type is never set or removed through these entries.
bool feature_level_type(vobh_t vobh, tbs_dbid_t attype) {
  // Zero means the type is not resolved yet and gives false without a lookup, so a caller that
  // resolves it later must ask again. A failed lookup also gives false: the attribute is then
  // treated like any other.
  tbs_dbid_t feature = 0;
  return attype != 0 && attype_lookup_feature_level_attype(vobh, &feature) == 0 &&
         feature == attype;
}

// The object the view is told about: a version's element, else the object.
tbs_status_t told_object(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t *told) {
  // The output is set only after the kind is known, and for a version the element then takes its
  // place. Callers use it only on status 0 and read it before their write.
  int32_t mtype = 0;
  if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
  *told = obj;
  return is_version(mtype) ? ver_get_elem(vobh, obj, told) : 0;
}

// The name of a replica for messages and sessions; a failure is said with the VOB's name.
tbs_status_t replica_name(vobh_t vobh, tbs_dbid_t replica, char (&name)[kNameRoom]) {
  // The array reference ties the lookup's size to kNameRoom, so a shorter buffer does not compile.
  // The message is printed here and the status still returned, so callers just pass the status on.
  const tbs_status_t st = obj_get_name_sil(vobh, replica, sizeof name, name);
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, vob_msgs(), kMsgReplicaName, map_get_any_vob_name(vobh),
               tbs_strerror(st));
  return st;
}

// The definition of a global type as the acquiring eclipse check compares it: its properties
// under the new name.
tbs_status_t rename_type_data(vobh_t gvobh, tbs_dbid_t def, int32_t mtype, const char *name,
                              type_data_t *d) {
  // strncpy writes at most one byte less than the field holds and adds no terminator to a name
  // that long. The terminator then comes from the record being zeroed beforehand, as TypeData
  // does; a record with old contents would break this.
  std::strncpy(d->name, name, sizeof d->name - 1);
  // The kind is set before the first call that can fail, because TypeData's destructor decides by
  // it whether there is a value to free.
  d->mtype = mtype;
  d->vobh = gvobh;
  tbs_status_t st = 0;
  // Only these three kinds have their master kind read. For the others the field keeps the zero
  // from the record's initialization.
  if (mtype == kMtypeAttype || mtype == kMtypeLbtype || mtype == kMtypeHltype) {
    if ((st = vob_type_get_master_kind(gvobh, def, &d->master_kind)) != 0) return st;
  }
  switch (mtype) {
    case kMtypeEltype: {
      if ((st = type_get_supertype(gvobh, def, &d->supertype)) != 0) return st;
      st = type_get_mgr_name(gvobh, def, sizeof d->mgr_name, d->mgr_name);
      // An element type without a manager name of its own is a normal case and is compared with an
      // empty name. Every other failure ends the collection, since a half-filled record would give
      // a wrong comparison.
      if (st == TBS_ST_NOT_FOUND) d->mgr_name[0] = '\0';
      else if (st != 0) return st;
      if ((st = eltype_get_mergetype(gvobh, def, &d->merge_type)) != 0) return st;
      int preserve = 0;
      if ((st = eltype_get_info(gvobh, def, &d->elem_mtype, &preserve)) != 0) return st;
      d->preserve_time = preserve;
      return 0;
    }
    case kMtypeBrtype:
    case kMtypeLbtype:
      return type_get_occurs(gvobh, def, &d->occurs);
    case kMtypeAttype:
      if ((st = type_get_occurs(gvobh, def, &d->occurs)) != 0) return st;
      // The value information is allocated on the heap and belongs to the record from here on.
      // TypeData releases it, so the record must not be copied and freed a second time.
      return attype_get_info(gvobh, def, STG_AREA_HEAP, &d->vinfo);
    case kMtypeHltype:
      // The call fills occurs2 first and occurs second. Swapping the two would still compile but
      // would compare the ends of the hyperlink type the wrong way round.
      return vob_hltype_get_occurs(gvobh, def, &d->occurs2, &d->occurs);
    default:
      return 0;
  }
}

// The record's heap values go with it.
struct TypeData {
  // The zeroing is relied on twice: it terminates a cut name, and it gives the destructor an empty
  // value record when collecting an attribute type stops before attype_get_info.
  type_data_t d{};
  // Only the attribute type case fills vinfo, so only that kind has something to release. A new
  // kind with heap values needs its own release here.
  ~TypeData() {
    if (d.mtype == kMtypeAttype) (void)attype_free_vinfo(&d.vinfo);
  }
};

// The rename of a global type or of one of its copies, once the name is known to be free.
tbs_status_t rename_global(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                           vob_type_globalness_t globalness, int acquire, const char *name,
                           const char *view_tag, vob_event_info_t *event, size_t size,
                           char *buffer, int access) {
  // With globalness 1 the object is itself the definition, and these starting values are already
  // right. Otherwise vob_type_find_gtype replaces both, and the eclipse checks run in the
  // definition's VOB, which may differ from the one passed in.
  vobh_t gvobh = vobh;
  tbs_dbid_t def = obj;
  tbs_status_t st = 0;
  if (globalness != 1 && (st = vob_type_find_gtype(vobh, obj, &gvobh, &def)) != 0) return st;
  vob::api::AcquireList acquired;
  int eclipsed = 0;
  // Without acquire the check only says whether the new name collides with another type. With
  // acquire it also compares the definition's properties and hands back the VOBs and ids of the
  // types to be taken over once the rename is done.
  if (acquire == 0) {
    st = utl_check_type_eclipse(gvobh, mtype, name, nullptr, kEclipseAboveBelowJoined, def, 0,
                                &eclipsed);
  } else {
    // The collected properties live only for this branch and are released before any object is
    // renamed. The list in acquired is declared outside because it is needed after the
    // definition's rename.
    TypeData data;
    if ((st = rename_type_data(gvobh, def, mtype, name, &data.d)) != 0) return st;
    st = utl_check_type_eclipse_acquire(gvobh, mtype, name, nullptr, kEclipseAboveBelowJoined,
                                        def, &data.d, &eclipsed, &acquired.count,
                                        &acquired.vobhs, &acquired.dbids);
  }
  if (st != 0) return st;
  // The check can succeed and still report a collision, so both the status and the flag must be
  // tested. Nothing has been changed up to here.
  if (eclipsed != 0) return TBS_ST_ERROR;
  vob::api::Hierarchy h;
  if ((st = h.read(vobh, obj)) != 0) return st;
  // The level is tested after the hierarchy is read and before the first copy is touched, so a
  // refusal leaves all names as they were.
  if ((st = h.need_level(vobh, "rename global type", 2)) != 0) return st;
  char last[kNameRoom] = "";
  // A copy that already bears the new name counts as done. If an earlier run from "old" to "new"
  // stopped halfway, a second run skips the copies called "new", with no triggers fired for them,
  // and renames those still called "old".
  const bool complete = h.each_copy([&](vobh_t copy_vobh, tbs_dbid_t copy) {
    char current[kNameRoom];
    if (vob_obj_get_name(copy_vobh, copy, sizeof current, current) == 0) {
      // This remembers the name of the latest copy whose name could be read, for the failure
      // message. If no name could be read, it stays empty. A copy whose name cannot be read is
      // still sent on to the rename.
      std::memcpy(last, current, sizeof last);
      if (std::strcmp(current, name) == 0) return tbs_status_t(0);
    }
    return vob_obj_set_name_ordinary_int(copy_vobh, copy, name, view_tag, event, 0, size,
                                         buffer, access);
  });
  if (!complete) {
    imsg_print(IMSG_KIND_ERROR, vob_msgs(), kMsgRenameIncomplete, utl_mtype_to_str(mtype), last,
               map_get_any_vob_name(h.def_vobh()));
    return TBS_ST_ERROR;
  }
  // The definition comes last, so the result buffer, which every copy's rename was given as well,
  // finally reflects the definition.
  st = vob_obj_set_name_ordinary_int(h.def_vobh(), h.def(), name, view_tag, event, 0, size,
                                     buffer, access);
  // Taking over the listed types must wait until the definition bears the new name, and it is
  // skipped for an empty list. Its status is dropped: the result speaks of the rename alone.
  if (st == 0 && acquire != 0 && acquired.count > 0)
    (void)type_acquire_locals(gvobh, def, acquired.count, acquired.vobhs, acquired.dbids, 0,
                              event);
  return st;
}

}  // namespace vob_obj_w

}  // namespace

extern "C" {

// The type comes as an id or, when attype is 0, as a name that vob_type_auto_mktype turns into an
// id. The FeatureLevel test therefore runs twice: an id is refused at once, a name only after it
// has been resolved.
tbs_status_t vob_obj_add_attr(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                              const char *attype_name, tbs_dbid_t *attype_out,
                              const vob_value_t *value, int replace, const char *view_tag,
                              vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_add_attr, vobh, [&]() -> tbs_status_t {
    if (w::feature_level_type(vobh, attype)) {
      imsg_print(IMSG_KIND_ERROR, w::vob_msgs(), w::kMsgNoFeatureLevelAttr);
      return TBS_ST_ERROR;
    }
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
    if (st != 0) return st;
    tbs_dbid_t type = attype;
    if (type == 0) {
      int created = 0;
      if ((st = vob_type_auto_mktype(vobh, attype_name, w::kMtypeAttype, w::kAutoMktypeSwitches,
                                     view_tag, &created, &type)) != 0)
        return st;
      // A name must not reach the type the entries never set.
      if (w::feature_level_type(vobh, type)) {
        imsg_print(IMSG_KIND_ERROR, w::vob_msgs(), w::kMsgNoFeatureLevelAttr);
        return TBS_ST_ERROR;
      }
    }
    // The caller learns the resolved type before the write, so the output can be set although the
    // entry then fails. A null pointer means the caller does not want it.
    if (attype_out != nullptr) *attype_out = type;
    // The element is read before anything changes, so that a version whose element cannot be
    // found keeps its attributes as they were.
    tbs_dbid_t told = 0;
    if ((st = w::told_object(vobh, obj, &told)) != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mkattr(vobh, obj, type, value, replace, view_tag, event, s);
        },
        [&] { return obj_add_attr(vobh, obj, type, value, replace, 0, event, nullptr, 1); },
        [&] { (void)obj_inval_obj(vobh, told, view_tag, w::kOpMkattr, 1); },
        [&] { return obj; });
  });
}

// Unlike adding, this takes the type only by id and resolves no name. An attype of 0 passes the
// FeatureLevel test and goes to the trigger call and the write unchanged.
tbs_status_t vob_obj_drop_attr(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                               const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_drop_attr, vobh, [&]() -> tbs_status_t {
    if (w::feature_level_type(vobh, attype)) {
      imsg_print(IMSG_KIND_ERROR, w::vob_msgs(), w::kMsgNoFeatureLevelRemove);
      return TBS_ST_ERROR;
    }
    // The element is looked up before the write, so a failure here leaves the attribute in place.
    tbs_dbid_t told = 0;
    if (tbs_status_t st = w::told_object(vobh, obj, &told); st != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) { return trig_rmattr(vobh, obj, attype, view_tag, event, s); },
        [&] { return obj_drop_attr(vobh, obj, attype, event, nullptr, 1); },
        [&] { (void)obj_inval_obj(vobh, told, view_tag, w::kOpRmattr, 1); },
        [&] { return obj; });
  });
}

// The argument order differs between the two calls: the trigger session takes attach before the
// trigger type, the write takes it after. The view is told about the object itself, even for a
// version, where the attribute entries name its element.
tbs_status_t vob_obj_add_trigger(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype,
                                 int attach, int force, const char *view_tag,
                                 vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_add_trigger, vobh, [&]() -> tbs_status_t {
    // The kind is not used afterwards. The lookup serves as a check that the object can be found
    // before a trigger session is opened for it.
    int32_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mktrigger(vobh, obj, attach, trtype, view_tag, event, s);
        },
        [&] { return obj_add_trigger(vobh, obj, trtype, attach, force, 0, event); },
        [&] { (void)obj_inval_obj(vobh, obj, view_tag, w::kOpMktrigger, 1); },
        [&] { return obj; });
  });
}

// As in adding, attach and the trigger type change places between the session call and the write,
// and the kind is read only to fail early on an object that cannot be found.
tbs_status_t vob_obj_drop_trigger(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype,
                                  int attach, const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_drop_trigger, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_rmtrigger(vobh, obj, attach, trtype, view_tag, event, s);
        },
        [&] { return obj_drop_trigger(vobh, obj, trtype, attach, event); },
        [&] { (void)obj_inval_obj(vobh, obj, view_tag, w::kOpRmtrigger, 1); },
        [&] { return obj; });
  });
}

// This protects the one object given and never looks for copies. The session sees only the texts,
// while the write gets the texts and the identities, so a caller must pass texts and identities
// that agree.
tbs_status_t vob_obj_protect_ordinary_flags(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                            const char *owner_text, const char *group_text,
                                            const char *mode_text, const credutl_sid_t *owner,
                                            const credutl_sid_t *group, int32_t clear_bits,
                                            int32_t set_bits, const char *view_tag,
                                            vob_event_info_t *event, int option, int no_cltxt) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_protect_ordinary_flags, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_protect(vobh, obj, owner_text, group_text, mode_text, view_tag, event, s);
        },
        [&] {
          return obj_protect(vobh, obj, owner_text, group_text, mode_text, owner, group,
                             clear_bits, set_bits, event, option, nullptr, no_cltxt);
        },
        [&] { (void)obj_inval_obj(vobh, obj, view_tag, w::kOpProtect, 1); },
        [&] { return obj; });
  });
}

tbs_status_t vob_obj_protect_sid_flags_int(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                           const char *owner_text, const char *group_text,
                                           const char *mode_text, const credutl_sid_t *owner,
                                           const credutl_sid_t *group, int32_t clear_bits,
                                           int32_t set_bits, const char *view_tag,
                                           vob_event_info_t *event, int option, int no_cltxt) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_protect_sid_flags_int, vobh, [&]() -> tbs_status_t {
    // An identity that stands for nobody is refused before anything is read. A null pointer is not
    // refused and is handed on as it is.
    if ((owner != nullptr && owner->type == CREDUTL_SID_TYPE_NOBODY) ||
        (group != nullptr && group->type == CREDUTL_SID_TYPE_NOBODY))
      return TBS_ST_ERROR;
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
    if (st != 0) return st;
    vob_type_globalness_t globalness = 0;
    if ((st = vob::api::globalness_of(vobh, obj, mtype, &globalness)) != 0) return st;
    // The lambda takes a handle and an id, the shape each_copy calls, so the single object, each
    // copy and the definition share one path. Every call runs its own frame and trigger session.
    auto protect = [&](vobh_t v, tbs_dbid_t o) {
      return vob_obj_protect_ordinary_flags(v, o, owner_text, group_text, mode_text, owner,
                                            group, clear_bits, set_bits, view_tag, event,
                                            option, no_cltxt);
    };
    if (globalness == 0) return protect(vobh, obj);
    vob::api::Hierarchy h;
    if ((st = h.read(vobh, obj)) != 0) return st;
    // The definition is protected only when each_copy reports success for the copies. Otherwise
    // control falls through to the message, and the definition is left alone.
    if (h.each_copy(protect)) return protect(h.def_vobh(), h.def());
    char name[w::kNameRoom];
    // If the name for the message cannot be read, that status is returned and the message is not
    // printed.
    if ((st = map_obj_get_name(h.def_vobh(), h.def(), sizeof name, name)) != 0) return st;
    imsg_print(IMSG_KIND_ERROR, w::vob_msgs(), w::kMsgProtectIncomplete, utl_mtype_to_str(mtype),
               name, map_get_any_vob_name(h.def_vobh()));
    return TBS_ST_ERROR;
  });
}

tbs_status_t vob_obj_protect(vob_ob_vobh_t vobh, tbs_dbid_t obj, const char *owner_text,
                             const char *group_text, const char *mode_text, credutl_uid_t uid,
                             credutl_gid_t gid, int32_t clear_bits, int32_t set_bits,
                             const char *view_tag, vob_event_info_t *event) {
  // The numeric ids are turned into the identities that the common entry expects. Both pointers
  // are then always non-null, and the two trailing options are 0.
  credutl_sid_t owner{}, group{};
  (void)credutl_uid_to_sid(&owner, uid);
  (void)credutl_gid_to_sid(&group, gid);
  return vob_obj_protect_sid_flags_int(vobh, obj, owner_text, group_text, mode_text, &owner,
                                       &group, clear_bits, set_bits, view_tag, event, 0, 0);
}

tbs_status_t vob_obj_lock(vob_ob_vobh_t vobh, tbs_dbid_t obj, int obsolete, int replace,
                          const char *const *users, int32_t count, const char *view_tag,
                          vob_event_info_t *event) {
  namespace w = vob_obj_w;
  // The frame follows the handle: once redirected it checks and aborts the definition's VOB.
  return vob::api::framed(w::sites::vob_obj_lock, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
    if (st != 0) return st;
    vob_type_globalness_t globalness = 0;
    if ((st = vob::api::globalness_of(vobh, obj, mtype, &globalness)) != 0) return st;
    // The parameters themselves are reassigned, and the lambdas below capture them by reference.
    // For a copy in one VOB whose definition is in another, session, lock, view notice and post
    // object all use the definition. Separate variables for the redirected pair would leave the
    // frame on the caller's VOB.
    if (globalness == 2) {
      vobh_t gvobh = nullptr;
      tbs_dbid_t def = 0;
      // The lookup writes to locals first, so when it fails the frame still holds the caller's own
      // handle.
      if ((st = vob_type_find_gtype(vobh, obj, &gvobh, &def)) != 0) return st;
      vobh = gvobh;
      obj = def;
    }
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_lock(vobh, obj, view_tag, event, s); },
        [&] { return obj_lock(vobh, obj, obsolete, replace, users, count, event, 1, nullptr); },
        [&] { (void)obj_inval_obj(vobh, obj, view_tag, w::kOpLock, 1); },
        [&] { return obj; });
  });
}

// This unlocks just the object given. vob_obj_unlock calls it once for an ordinary object or a
// definition, and up to twice for a local copy.
tbs_status_t vob_obj_unlock_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t obj, const char *view_tag,
                                     vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_unlock_ordinary, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_unlock(vobh, obj, view_tag, event, s); },
        [&] { return obj_unlock(vobh, obj, event, 1, nullptr); },
        [&] { (void)obj_inval_obj(vobh, obj, view_tag, w::kOpUnlock, 1); },
        [&] { return obj; });
  });
}

tbs_status_t vob_obj_unlock(vob_ob_vobh_t vobh, tbs_dbid_t obj, const char *view_tag,
                            vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_unlock, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
    if (st != 0) return st;
    vob_type_globalness_t globalness = 0;
    if ((st = vob::api::globalness_of(vobh, obj, mtype, &globalness)) != 0) return st;
    if (globalness != 2) return vob_obj_unlock_ordinary(vobh, obj, view_tag, event);
    vobh_t gvobh = nullptr;
    tbs_dbid_t def = 0;
    if ((st = vob_type_find_gtype(vobh, obj, &gvobh, &def)) != 0) return st;
    // The definition goes first. If it cannot be unlocked, the entry stops and a lock on the copy
    // itself stays.
    if ((st = vob_obj_unlock_ordinary(gvobh, def, view_tag, event)) != 0) return st;
    vob_lock_info_t lock{};
    // The lock is fetched only to learn whether the copy has one of its own, and is freed at once.
    // When none can be read, st is returned, which is 0 by now because the definition was
    // unlocked.
    if (obj_get_lock(vobh, obj, STG_AREA_HEAP, &lock) != 0) return st;
    (void)ob_free_lock_info(vobh, &lock);
    return vob_obj_unlock_ordinary(vobh, obj, view_tag, event);
  });
}

// This clears the lock without write_steps, so no trigger session is opened for it. The view is
// told only when the unlock succeeded.
tbs_status_t vob_obj_mkreplica_unlock(vob_ob_vobh_t vobh, tbs_dbid_t obj, const char *view_tag,
                                      vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_mkreplica_unlock, vobh, [&]() -> tbs_status_t {
    const tbs_status_t st = obj_unlock(vobh, obj, event, 1, nullptr);
    if (st == 0) (void)obj_inval_obj(vobh, obj, view_tag, w::kOpUnlock, 1);
    return st;
  });
}

// No lookup of the object comes first here, unlike in the lock entries. A bad id is left to the
// trigger call and the write to report.
tbs_status_t vob_obj_set_rolemap(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t rolemap,
                                 const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_set_rolemap, vobh, [&]() -> tbs_status_t {
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_setrolemap(vobh, obj, rolemap, view_tag, event, s);
        },
        [&] { return obj_set_rolemap(vobh, obj, rolemap, event, nullptr); },
        [&] { (void)obj_inval_obj(vobh, obj, view_tag, w::kOpSetrolemap, 1); },
        [&] { return obj; });
  });
}

// All renames in these entries end here, one object at a time. The order is fixed: session,
// pre-triggers, change, view notice, post-triggers. The parameter called unused is in fact passed
// on to obj_set_name_int.
tbs_status_t vob_obj_set_name_ordinary_int(vob_ob_vobh_t vobh, tbs_dbid_t obj, const char *name,
                                           const char *view_tag, vob_event_info_t *event,
                                           int unused, size_t size, char *buffer, int access) {
  namespace w = vob_obj_w;
  const vob::api::Site &site = w::sites::vob_obj_set_name_ordinary_int;
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    tbs_status_t st = w::access_allowed(vobh, access);
    if (st != 0) return st;
    int32_t mtype = 0;
    if ((st = map_obj_get_mtype(vobh, obj, &mtype)) != 0) return st;
    // The handle stays null for kinds without a rename session, and the code allows for
    // trig_rntype leaving it null too. Both trigger calls therefore test it.
    vob::api::TrigSession session;
    if (w::rename_session_kind(mtype)) {
      if ((st = trig_rntype(vobh, obj, view_tag, name, event, session.handle())) != 0) return st;
      // A failing pre-trigger ends the entry before the name is touched.
      if (session.get() != nullptr &&
          (st = trig_fire_pre_triggers(vobh, session.handle())) != 0)
        return st;
    }
    if (mtype == w::kMtypePool) {
      // A name the caller's buffer cannot hold is refused before the pool is renamed, so that
      // a failure never leaves the pool changed.
      const bool copy = size > 0 && buffer != nullptr;
      // The terminator needs a byte as well: with size 8 a name of 7 characters fits and one of 8
      // is refused. A null name is refused only when a copy is wanted. The status returned is the
      // one copy_out gives.
      if (copy && (name == nullptr || std::strlen(name) >= size))
        return vob::api::copy_out(site, name, size, buffer);
      if ((st = pool_set_name(vobh, obj, name, event)) != 0) return st;
      if (copy) (void)vob::api::copy_out(site, name, size, buffer);
    } else if ((st = obj_set_name_int(vobh, obj, name, 0, event, nullptr, 1, 1, unused, size,
                                      buffer, access)) != 0) {
      return st;
    }
    (void)utl_inval_all(view_tag, w::kOpRename, 1);
    // The post-triggers run after the view has been told. Their status is dropped because the
    // rename is already done.
    if (session.get() != nullptr) (void)trig_fire_post_triggers(vobh, session.handle(), obj);
    return 0;
  });
}

// This settles whether the name may be used and then picks the path: an ordinary object goes
// straight to vob_obj_set_name_ordinary_int, a global type or its copy through rename_global.
tbs_status_t vob_obj_set_name_int(vob_ob_vobh_t vobh, tbs_dbid_t obj, int acquire,
                                  const char *name, const char *view_tag,
                                  vob_event_info_t *event, size_t size, char *buffer,
                                  int access) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_set_name_int, vobh, [&]() -> tbs_status_t {
    tbs_status_t st = w::access_allowed(vobh, access);
    if (st != 0) return st;
    int32_t mtype = 0;
    if ((st = map_obj_get_mtype(vobh, obj, &mtype)) != 0) return st;
    const bool given = w::named(name);
    // Without a name there is nothing to compare, so the conflict test is skipped. A conflict is
    // reported through the flag and not the status, and becomes an error here.
    if (given) {
      int conflict = 0;
      if ((st = utl_check_obj_name_conflict(vobh, mtype, name, 0, &conflict)) != 0) return st;
      if (conflict != 0) return TBS_ST_ERROR;
    }
    vob_type_globalness_t globalness = 0;
    if ((st = vob::api::globalness_of(vobh, obj, mtype, &globalness)) != 0) return st;
    if (globalness == 0) {
      // An ordinary object may come without a name. The eclipse check is then skipped, and the
      // missing name is passed on as it is.
      if (given) {
        int eclipsed = 0;
        if ((st = utl_check_type_eclipse(vobh, mtype, name, nullptr, w::kEclipseAbove, 0, 0,
                                         &eclipsed)) != 0)
          return st;
        if (eclipsed != 0) return TBS_ST_ERROR;
      }
      return vob_obj_set_name_ordinary_int(vobh, obj, name, view_tag, event, 0, size, buffer,
                                           access);
    }
    // rename_global compares and copies the name without testing it for null, so a missing one
    // must be stopped here.
    if (!given) {
      imsg_print(IMSG_KIND_ERROR, w::vob_msgs(), w::kMsgNoNameGeneration);
      return TBS_ST_ERROR;
    }
    return w::rename_global(vobh, obj, mtype, globalness, acquire, name, view_tag, event, size,
                            buffer, access);
  });
}

// The session wants the replica's name and the write wants its id, so the name is read first and a
// replica that cannot be named ends the entry unchanged. The view step is empty: a change of
// master sends it no notice.
tbs_status_t vob_obj_set_master_internal(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                         int option, int instances, const char *view_tag,
                                         vob_event_info_t *event, int access) {
  namespace w = vob_obj_w;
  return vob::api::framed(w::sites::vob_obj_set_master_internal, vobh, [&]() -> tbs_status_t {
    tbs_status_t st = w::access_allowed(vobh, access);
    if (st != 0) return st;
    int32_t mtype = 0;
    if ((st = map_obj_get_mtype(vobh, obj, &mtype)) != 0) return st;
    char rname[w::kNameRoom];
    if ((st = w::replica_name(vobh, replica, rname)) != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_chmaster(vobh, obj, rname, instances, view_tag, event, s);
        },
        [&] {
          return obj_set_master_int(vobh, obj, replica, event, option, instances, nullptr,
                                    access);
        },
        [] {}, [&] { return obj; });
  });
}

// The unnamed int is accepted and ignored. The name read for the replica is not passed on either;
// reading it only ensures that a replica without a readable name is reported before the request is
// made.
tbs_status_t vob_obj_req_master_genl(vob_ob_vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                     int, vob_event_info_t *event,
                                     vob_obj_rfm_blockers_t *report, int *status_out) {
  namespace w = vob_obj_w;
  const vob::api::Site &site = w::sites::vob_obj_req_master_genl;
  // The null tests come before the frame, which is handed the VOB handle. The log entry carries
  // the name given here instead of the site's own.
  if (vobh == nullptr || event == nullptr) return w::invalid(site, "vob_obj_req_master");
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
    if (st != 0) return st;
    char rname[w::kNameRoom];
    if ((st = w::replica_name(vobh, replica, rname)) != 0) return st;
    return obj_req_master_genl(vobh, obj, replica, event, report, status_out);
  });
}

// A guard is kept as a hyperlink of a well-known type, running from the guard to the guarded
// object. vob_hlink_create does the write, so this entry opens no trigger session itself.
tbs_status_t vob_obj_set_guard(vob_ob_vobh_t vobh, tbs_dbid_t obj, vob_ob_vobh_t guard_vobh,
                               tbs_dbid_t guard, const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_obj_w;
  const vob::api::Site &site = w::sites::vob_obj_set_guard;
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    if (vobh == nullptr || obj == 0 || guard_vobh == nullptr || guard == 0)
      return w::invalid(site, site.name);
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
    if (st != 0) return st;
    if (!w::guardable(mtype)) {
      imsg_print(IMSG_KIND_ERROR, w::vob_msgs(), w::kMsgCannotGuard, utl_mtype_to_str(mtype));
      return TBS_ST_ERROR;
    }
    // Each VOB has its own id for the same well-known type, so each end needs the id from its own
    // VOB. When both handles are equal, the first id serves for both and the second lookup is
    // spared.
    tbs_dbid_t obj_hltype = 0, guard_hltype = 0;
    if ((st = map_get_wk_obj(vobh, w::kWkIndependentGuard, &obj_hltype)) != 0) return st;
    guard_hltype = obj_hltype;
    if (guard_vobh != vobh &&
        (st = map_get_wk_obj(guard_vobh, w::kWkIndependentGuard, &guard_hltype)) != 0)
      return st;
    tbs_dbid_t hlink = 0;
    // The new link's id is not given to the caller. vob_obj_unset_guard finds the link again from
    // the same two ends, so guard and object must keep this order in both entries.
    if ((st = vob_hlink_create(guard_vobh, guard, guard_hltype, nullptr, nullptr, vobh, obj,
                               obj_hltype, nullptr, 0, 0, 0, view_tag, view_tag, event,
                               &hlink)) != 0)
      return st;
    (void)obj_inval_obj(vobh, obj, view_tag, w::kOpGuard, 1);
    return 0;
  });
}

tbs_status_t vob_obj_unset_guard(vob_ob_vobh_t vobh, tbs_dbid_t obj, vob_ob_vobh_t guard_vobh,
                                 tbs_dbid_t guard, const char *view_tag,
                                 vob_event_info_t *event) {
  namespace w = vob_obj_w;
  const vob::api::Site &site = w::sites::vob_obj_unset_guard;
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    if (vobh == nullptr || obj == 0 || guard_vobh == nullptr || guard == 0)
      return w::invalid(site, site.name);
    // The search also says which VOB holds the link, and the deletion must use that handle, since
    // it may be either end's VOB. When no link is found, the search status is returned and the
    // view is not told.
    vobh_t hlink_vobh = nullptr;
    tbs_dbid_t hlink = 0;
    tbs_status_t st = obj_find_wk_hlink(guard_vobh, guard, vobh, obj, w::kWkIndependentGuard,
                                        &hlink_vobh, &hlink);
    if (st != 0) return st;
    if ((st = vob_hlink_delete_sfm(hlink_vobh, hlink, view_tag, event)) != 0) return st;
    (void)obj_inval_obj(vobh, obj, view_tag, w::kOpUnguard, 1);
    return 0;
  });
}

}  // extern "C"
