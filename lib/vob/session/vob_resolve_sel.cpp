// Object selectors: a selector text becomes a VOB handle and an object dbid (with on request
// its meta-type, element, name and VOB part); per-kind name lookups that report a missing
// object in the kind's own words; VOBs by tag, pathname or storage; sibling replicas; lists of
// universal selectors.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brokd/brokd_hostinfo.h"
#include "brokd/rgy.h"
#include "ks/fileutl_name.h"
#include "ks/strutl_cvt.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "vob/access/type.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_replica.h"
#include "vob/api/vob_domain.h"
#include "vob_user_hidden.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/mfs.h"
#include "vob/session/vob_resolve.h"
#include "vob/version/ver.h"
#include "vob_resolve_priv.h"

namespace vob::resolve {

// A linear search for the first entry that starts with `text`. When two entries share the same
// beginning, the earlier one wins, so a caller must pass enough leading text to tell them apart.
// An empty `text` would match entry 0.
int text_index(const imsg_msg_table_t *table, const char *text) {
  const size_t n = strlen(text);
  for (int i = 0; i < int(table->count); ++i)
    if (strncmp(table->texts[i], text, n) == 0) return i;
  return -1;
}

namespace {
// The arguments follow the placeholders of the full table entry, not those visible in `text`. A
// call such as error("Unable to find host", host, name) therefore passes two strings although the
// key shows no placeholder. Changing an entry in the message table means checking the argument
// lists of the callers that find it by its beginning.
void print_from(const imsg_msg_table_t *table, const char *text, va_list args) {
  const int i = text_index(table, text);
  // A key that is not in the table has no format to print the arguments with, so the key itself
  // goes to the internal log and the arguments are left unread.
  if (i < 0) {
    internal(text, __LINE__);
    return;
  }
  imsg_print_sharedv(IMSG_KIND_ERROR, nullptr, table, i, args);
}
}  // namespace

// The key is looked up at run time, so a misspelt one still compiles; it shows up as an internal
// error in the log instead of as the message.
void error(const char *text, ...) {
  va_list args;
  va_start(args, text);
  print_from(_vob_vob_msg_table_adr(), text, args);
  va_end(args);
}

void common_error(const char *text, ...) {
  va_list args;
  va_start(args, text);
  print_from(_tbs_cmsg_tbs_msg_table_adr(), text, args);
  va_end(args);
}

// Writes straight to the log without the message tables, so print_from can report a missing table
// entry here without coming back to itself.
void internal(const char *what, int line) {
  tbs_log_int_error(kSubsystem, "%s\n", -1, "vob_resolve", line, nullptr, what);
}

// Purely a syntax check on the text. Whether an object with that oid or number exists is found out
// later by vob_resolve_sel_lookup, which calls this first and then uses the parsed value.
tbs_status_t check_name(vob_objsel_kind_t kind, const char *name, uint32_t flags,
                        ParsedName *out) {
  // VOB_RESOLVE_QUIET alone does not suppress these messages. Quiet covers objects that are not
  // found, while a malformed name is an error in the selector itself.
  const bool silent = (flags & VOB_RESOLVE_SILENT) != 0;
  switch (kind) {
    case 2:
    case 41:
    case 42:
      if (tbs_str_to_oid(name, &out->oid) == 0) return 0;
      if (!silent) error("Invalid object id", name);
      return TBS_ST_ERROR;
    // Any number that parses is accepted as a dbid here, because the database alone knows which
    // ones are in use; exists_rule asks it afterwards.
    case 3:
      if (strutl_strtol(name, 10, &out->number) == 0) return 0;
      if (!silent) error("Invalid dbid", name);
      return TBS_ST_ERROR;
    // For example "87" is accepted, while "88", "-1" and "abc" all end in the message and 1001.
    case 40:
      // Well-known numbers outside the table would be read past its end.
      if (strutl_strtol(name, 10, &out->number) == 0 && out->number >= 0 &&
          out->number < kWellKnownCount)
        return 0;
      if (!silent) error("Invalid well-known object id", name);
      return TBS_ST_ERROR;
    default:
      return 0;
  }
}

// Used for uuid selectors and for the VOB half of universal selectors. On failure the caller must
// not use *out.
tbs_status_t check_uuid(const char *text, uint32_t flags, tbs_uuid_t *out) {
  if (tbs_str_to_uuid(text, out) == 0) return 0;
  if ((flags & VOB_RESOLVE_SILENT) == 0) error("Invalid uuid", text);
  return TBS_ST_ERROR;
}

}  // namespace vob::resolve

namespace {

using vob::resolve::error;

// Size of the text buffers for names and VOB parts in the resolvers below. It counts the
// terminating zero, so the longest text that fits is one character shorter.
constexpr size_t kText = VOB_RESOLVE_TEXT_SIZE;
// Upper bound on the oids handed to the database in one call by vob_resolve_univ_selectors.
constexpr int32_t kUnivBatch = 100;

// Selector kinds.
enum : vob_objsel_kind_t {
  // check_name switches on the plain numbers 2, 3, 40, 41 and 42, and kinds 35 and 36 appear as
  // literals further down, so these values cannot be renumbered on their own. VOB_RESOLVE_QUIET
  // and its relatives are flags and are unrelated to this numbering.
  kPathname = 0,
  kPathnameDefault = 1,
  kOid = 2,
  kDbid = 3,
  kVob = 4,
  kVobResolveSelHlink = 5,
  kVobResolveSelPool = 6,
  kReplica = 14,
  kVobResolveSelActivity = 18,
  kVobResolveSelState = 20,
  kRole = 21,
  kVobResolveSelUser = 22,
  kCheckpoint = 23,
  kVobResolveSelDomain = 24,
  kLogin = 25,
  kVobResolveSelFolder = 34,
  kAnyActivity = 37,
  kVobResolveSelComponent = 38,
  kVobResolveSelBaseline = 39,
  kWko = 40,
  kReplicaUuid = 41,
  kVobUuid = 42,
  kSibrep = 43,
};

// Meta-types.
enum : vob_mtype_t {
  // A separate numbering from the selector kinds, and the same number means different things in
  // the two: 24 is the replica meta-type here but the domain kind above. utl_objsel_kind_to_mtype
  // does the conversion for type kinds, and activity_kind does it for project-model kinds.
  kVobResolveSelMtVob = 1,
  kVobResolveSelMtDirElem = 2,
  kVobResolveSelMtDirVer = 3,
  kVobResolveSelMtElem = 5,
  kVobResolveSelMtDoVer = 6,
  kVobResolveSelMtVer = 8,
  kVobResolveSelMtBranch = 11,
  kVobResolveSelMtReplica = 24,
  kVobResolveSelMtActivity = 28,
  kVobResolveSelMtPolicy = 43,
  kVobResolveSelMtRolemap = 44,
};

// Index into the well-known object table at which a VOB keeps its own object; a VOB selector takes
// its dbid from there.
constexpr int kVobResolveSelWkVob = 1;

// Silent implies quiet. Quiet drops the messages about missing objects and returns "not found"
// instead of 1001; silent also drops those about malformed names, wrong kinds and permissions.
bool quiet_of(uint32_t flags) { return (flags & (VOB_RESOLVE_QUIET | VOB_RESOLVE_SILENT)) != 0; }
bool silent_of(uint32_t flags) { return (flags & VOB_RESOLVE_SILENT) != 0; }

// Meta-types whose objects carry a name of their own, which decides the branch taken in
// named_rule. Replica (24) and activity (28) are named, whereas elements (5), versions (8),
// branches (11) and the VOB object (1) are not.
bool vob_resolve_sel_is_named(vob_mtype_t m) {
  return (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

// Selector kinds that stand for type objects, including policies and rolemaps. They share one
// lookup, vob_resolve_type, after the kind has been converted to its meta-type.
bool vob_resolve_sel_is_type_kind(vob_objsel_kind_t k) {
  return (k >= 7 && k <= 13) || k == 17 || k == 19 || k == 44 || k == 45;
}

// A name lookup under `mtype`; a missing name prints `missing` (unless quiet) and gives 1001.
tbs_status_t by_name(vobh_t v, vob_mtype_t mtype, const char *name, int quiet,
                     const char *missing, tbs_dbid_t *dbid) {
  *dbid = 0;
  // The result goes through a local so that *dbid stays 0 on any failure.
  tbs_dbid_t found = 0;
  const tbs_status_t st = map_obj_resolve_name(v, mtype, name, &found);
  // The two results tell a caller whether the user has already been informed: "not found" means
  // nothing was printed, 1001 means the message is out. Other failures pass through unchanged and
  // without a message from here.
  if (st == TBS_ST_NOT_FOUND) {
    if (quiet) return TBS_ST_NOT_FOUND;
    error(missing, name);
    return TBS_ST_ERROR;
  }
  if (st != 0) return st;
  *dbid = found;
  return 0;
}

// The named-object rule after an oid, dbid or wko selector: a named object's name is read
// (into the caller's buffer when given); any other object must be readable.
tbs_status_t named_rule(vobh_t v, tbs_dbid_t dbid, vob_mtype_t m, const char *text,
                        uint32_t flags, size_t name_size, char *name) {
  // The name is read even when the caller passed no buffer, because the read doubles as the access
  // check: a refused read is how an object the user may not see is recognised.
  if (vob_resolve_sel_is_named(m)) {
    char buf[kText];
    const tbs_status_t st = map_obj_get_name(v, dbid, sizeof buf, buf);
    if (st == TBS_ST_EACCES) {
      error("Not a visible object in a vob", text);
      return TBS_ST_ERROR;
    }
    if (st != 0) return st;
    // Replaces the oid or number text that general_parsed put into the caller's buffer earlier, so
    // the caller ends up with the object's real name. A buffer that is too small gets a cut but
    // terminated name.
    if (name != nullptr && name_size > 0) snprintf(name, name_size, "%s", buf);
    return 0;
  }
  // Unnamed objects have no name read that could fail, so permission is asked for explicitly. The
  // caller's buffer is left as it was.
  int readable = 0;
  const tbs_status_t st = obj_is_readable(v, dbid, 0, &readable);
  if (st != 0) return st;
  if (!readable) {
    if (!silent_of(flags)) error("No permission to resolve", text);
    return TBS_ST_EACCES;
  }
  return 0;
}

// The existence rule of dbid and wko selectors, then the named-object rule.
tbs_status_t exists_rule(vobh_t v, tbs_dbid_t dbid, const char *name_part, const char *text,
                         uint32_t flags, size_t name_size, char *name) {
  // Existence is tested before the meta-type is read, since the number may come straight from the
  // user and need not belong to any object.
  int exists = 0;
  tbs_status_t st = obj_exists(v, dbid, &exists);
  if (st != 0) return st;
  // Quiet callers get "not found", others the message and 1001, the same split as in by_name.
  if (!exists) {
    if (quiet_of(flags)) return TBS_ST_NOT_FOUND;
    error("Not a vob object", name_part);
    return TBS_ST_ERROR;
  }
  int32_t m = 0;
  st = map_obj_get_mtype(v, dbid, &m);
  if (st != 0) return st;
  return named_rule(v, dbid, m, text, flags, name_size, name);
}

// Lookup of a project-model selector by the VOB's kind and feature level.
tbs_status_t activity_kind(vobh_t v, vob_objsel_kind_t kind, const char *name, int quiet,
                           tbs_dbid_t *dbid) {
  // Both values are properties of the VOB, so the same selector text can lead to a different
  // lookup, and to a different meta-type, in another VOB.
  int vob_kind = 0;
  int32_t level = 0;
  tbs_status_t st = map_get_vob_type(v, &vob_kind);
  if (st == 0) st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  // From level 7 on, the kinds map to meta-types of their own: 34 to 36, 35 to 37, 36 to 39, 38 to
  // 35, and 18 to 38. The numbers overlap without matching, so kind 36 looks for a stream (39) and
  // not for a folder (36).
  if (level >= 7) {
    // This kind has no single project-model meta-type, so it goes to the lookup that accepts
    // whatever kind the found object reports.
    if (kind == kAnyActivity) return vob_resolve_qsm_activity(v, name, kind, quiet, dbid);
    vob_mtype_t m = 38;
    switch (kind) {
      case kVobResolveSelFolder: m = 36; break;
      case 35: m = 37; break;
      case 36: m = 39; break;
      case kVobResolveSelComponent: m = 35; break;
      default: m = 38; break;
    }
    return vob_resolve_sfm_object(v, m, name, quiet, dbid);
  }
  // Below level 7 a plain activity in a VOB that is not of kind 2 is a simple name lookup. The
  // remaining cases share one meta-type and need the extra kind comparison in
  // vob_resolve_qsm_activity.
  if (kind == kVobResolveSelActivity && vob_kind != 2)
    return vob_resolve_activity(v, name, quiet, dbid);
  return vob_resolve_qsm_activity(v, name, kind, quiet, dbid);
}

// Step 5 of a selector: the object of a kind in its VOB.
tbs_status_t vob_resolve_sel_lookup(vobh_t v, vob_objsel_kind_t kind, const char *text,
                                    const char *name_part, uint32_t flags, int follow,
                                    vobh_t *fs_vobh, tbs_dbid_t *dbid, vob_mtype_t *fs_mtype,
                                    tbs_dbid_t *fs_elem, size_t name_size, char *name) {
  // The name lookups take quiet as an int, so the flag word is reduced once here. Both QUIET and
  // SILENT end up as 1.
  const int quiet = quiet_of(flags) ? 1 : 0;
  const int obsolete = (flags & VOB_RESOLVE_NOT_OBSOLETE) != 0;
  *dbid = 0;
  switch (kind) {
    // The only kind that fills the fs_ outputs. Its VOB is not known beforehand, so `v` is null
    // here and the handle comes back through fs_vobh.
    case kPathname:
      return vob_resolve_fs_objsel(name_part, follow, quiet, silent_of(flags), fs_vobh, dbid,
                                   fs_mtype, fs_elem, name_size, name);
    // Three kinds with the same syntax and the same lookup. They differ only in the meta-type the
    // object must have, which is tested once the object has been found.
    case kOid:
    case kReplicaUuid:
    case kVobUuid: {
      vob::resolve::ParsedName parsed;
      tbs_status_t st = vob::resolve::check_name(kind, name_part, flags, &parsed);
      if (st != 0) return st;
      tbs_dbid_t found = 0;
      st = map_obj_oid_to_dbid(v, &parsed.oid, &found);
      if (st == TBS_ST_NOT_FOUND) {
        if (quiet) return TBS_ST_NOT_FOUND;
        error("Not a vob object", name_part);
        return TBS_ST_ERROR;
      }
      if (st != 0) return st;
      int32_t m = 0;
      st = map_obj_get_mtype(v, found, &m);
      if (st != 0) return st;
      // An oid selector takes any meta-type, a replica uuid must name a replica (24) and a VOB
      // uuid the VOB object (1). Without this test a uuid of one sort would quietly resolve to an
      // object of another.
      if ((kind == kReplicaUuid && m != kVobResolveSelMtReplica) ||
          (kind == kVobUuid && m != kVobResolveSelMtVob)) {
        error("Not a %s", utl_objsel_kind_to_str(kind), name_part);
        return TBS_ST_ERROR;
      }
      st = named_rule(v, found, m, text, flags, name_size, name);
      // The dbid is handed out after the permission rule has passed, so a caller never receives
      // the id of an object it was refused.
      if (st == 0) *dbid = found;
      return st;
    }
    case kDbid:
    case kWko: {
      vob::resolve::ParsedName parsed;
      const tbs_status_t checked = vob::resolve::check_name(kind, name_part, flags, &parsed);
      if (checked != 0) return checked;
      tbs_dbid_t found = tbs_dbid_t(parsed.number);
      // A dbid selector uses the number as it stands. A well-known selector uses it as a table
      // index and takes the dbid found there, so "1" means object 1 in one case and the VOB object
      // in the other.
      if (kind == kWko) {
        const tbs_status_t st = map_get_wk_obj(v, parsed.number, &found);
        if (st != 0) return st;
      }
      const tbs_status_t st = exists_rule(v, found, name_part, text, flags, name_size, name);
      if (st == 0) *dbid = found;
      return st;
    }
    case kVob:
      return map_get_wk_obj(v, kVobResolveSelWkVob, dbid);
    case kVobResolveSelHlink:
      return vob_resolve_short_hlink(v, name_part, quiet, dbid);
    case kVobResolveSelPool:
      return vob_resolve_pool(v, name_part, obsolete, quiet, dbid);
    case kReplica:
      return vob_resolve_replica(v, name_part, quiet, dbid);
    case kVobResolveSelState:
      return vob_resolve_state(v, name_part, quiet, dbid);
    case kRole:
      return vob_resolve_role(v, name_part, quiet, dbid);
    case kVobResolveSelUser:
      return vob_resolve_user(v, name_part, quiet, dbid);
    case kCheckpoint:
      return vob_resolve_checkpoint(v, name_part, quiet, dbid);
    case kVobResolveSelDomain:
      return vob_resolve_domain(v, name_part, quiet, dbid);
    case kLogin:
      return vob_resolve_login(v, name_part, quiet, dbid);
    case kVobResolveSelActivity:
    case kVobResolveSelFolder:
    case 35:
    case 36:
    case kAnyActivity:
    case kVobResolveSelComponent:
      return activity_kind(v, kind, name_part, quiet, dbid);
    // Baselines changed meta-type at feature level 7: 41 from there on, 33 below it.
    case kVobResolveSelBaseline: {
      int32_t level = 0;
      const tbs_status_t st = map_get_feature_level(v, &level);
      if (st != 0) return st;
      return level >= 7 ? vob_resolve_sfm_object(v, 41, name_part, quiet, dbid)
                        : vob_resolve_qsm_baseline(v, name_part, quiet, dbid);
    }
    default:
      break;
  }
  if (vob_resolve_sel_is_type_kind(kind))
    return vob_resolve_type(v, utl_objsel_kind_to_mtype(kind), name_part, obsolete, quiet, dbid);
  // Recognised kinds that have no object lookup here. A sibling replica selector (43) can
  // therefore yield a VOB handle through objsel_vob, but asking for its dbid ends in this message.
  if ((kind >= 26 && kind <= 33) || kind == kSibrep) {
    error("Object selectors with kind", utl_objsel_kind_to_str(kind));
    return TBS_ST_ERROR;
  }
  vob::resolve::internal("Unexpected object selector kind", __LINE__);
  return TBS_ST_ERROR;
}

// Works in three stages: find the VOB, check it and the kind against what the caller expects, then
// look up the object. `held` belongs to the entry frame and is updated as soon as a handle is
// known, so that a fault or a transaction left open is handled on the right VOB.
tbs_status_t general_parsed(const char *text, vob_objsel_kind_t default_kind, vobh_t expected,
                            uint32_t flags, int follow, vobh_t *vobh_out, tbs_dbid_t *dbid_out,
                            tbs_dbid_t *elem_out, vob_mtype_t *mtype_out,
                            vob_objsel_kind_t *kind_out, size_t name_size, char *name_out,
                            size_t vob_size, char *vob_out, vobh_t *held) {
  // Cleared before the first return, so a caller sees no stale handle or id after an early
  // failure.
  if (vobh_out != nullptr) *vobh_out = nullptr;
  if (dbid_out != nullptr) *dbid_out = 0;
  if (elem_out != nullptr) *elem_out = 0;
  if (mtype_out != nullptr) *mtype_out = 0;
  vob_objsel_kind_t kind = 0;
  std::vector<char> name(kText), vob_part(kText);
  vobh_t v = nullptr;
  // This call can lead back here: the VOB part of a selector is itself a selector or a pathname,
  // and objsel_vob resolves it with general_parsed. The nested call asks for no object, which
  // keeps it from doing a second object lookup.
  tbs_status_t st = vob_resolve_objsel_vob(text, default_kind, expected, flags, &kind, kText,
                                           name.data(), kText, vob_part.data(), &v);
  if (st != 0) return st;
  *held = v;
  // Pathnames skip both checks, as their handle is still null at this point and their kind is the
  // fallback for ordinary text.
  if (kind != kPathname) {
    if (!(flags & VOB_RESOLVE_ANY_VOB) && expected != nullptr && expected != v) {
      if (!silent_of(flags)) error("Object is in unexpected VOB", text);
      return TBS_ST_ERROR;
    }
    // With default kind 14, a selector of kind 21 is refused unless VOB_RESOLVE_ANY_KIND is set.
    // With default kind 4, the kinds 41, 42 and 43 are accepted as well, since they also identify
    // a VOB. A default of 0 accepts any kind.
    if (!(flags & VOB_RESOLVE_ANY_KIND) && default_kind != 0 && default_kind != kind &&
        !(default_kind == kVob &&
          (kind == kReplicaUuid || kind == kVobUuid || kind == kSibrep))) {
      if (!silent_of(flags)) error("Unexpected object selector kind", text);
      return TBS_ST_ERROR;
    }
  }
  // A first value for the name, taken before any lookup. The lookup may overwrite it with the
  // object's stored name or, for a pathname, with the view pathname. For a VOB selector it is the
  // mount directory rather than the text that was given.
  if (name_out != nullptr && name_size > 0) {
    if (kind == kVob) {
      st = vob_ob_get_mount_dir_pname(v, quiet_of(flags), 0, name_size, name_out);
      if (st != 0) return st;
    } else {
      snprintf(name_out, name_size, "%s", name.data());
    }
  }
  if (vob_out != nullptr && vob_size > 0) snprintf(vob_out, vob_size, "%s", vob_part.data());
  if (kind_out != nullptr) *kind_out = kind;
  if (kind != kPathname && vobh_out != nullptr) *vobh_out = v;
  // A caller that wants just the VOB, the kind or the name parts stops here and pays for no object
  // lookup. A pathname is the exception: its VOB comes out of the lookup, so asking for the handle
  // is enough to require it.
  const bool wanted = dbid_out != nullptr || mtype_out != nullptr || elem_out != nullptr ||
                      (kind == kPathname && vobh_out != nullptr);
  if (!wanted) return 0;
  tbs_dbid_t dbid = 0;
  vob_mtype_t mtype = 0;
  tbs_dbid_t elem = 0;
  vobh_t fs_v = nullptr;
  st = vob_resolve_sel_lookup(v, kind, text, name.data(), flags, follow, &fs_v, &dbid, &mtype,
                              &elem, name_size, name_out);
  // Taken over even when the lookup failed, in which case fs_v may be null and the frame then has
  // no VOB to check.
  if (kind == kPathname) {
    v = fs_v;
    *held = v;
  }
  // The lookups other than the pathname one return just a dbid, so meta-type and element are read
  // separately, and not at all when nobody asked. For a pathname both are already filled in.
  if (st == 0 && kind != kPathname && (mtype_out != nullptr || elem_out != nullptr)) {
    int32_t m = 0;
    st = map_obj_get_mtype(v, dbid, &m);
    mtype = m;
    if (st == 0) st = vob_resolve_get_elem(v, dbid, mtype, &elem);
  }
  if (st != 0) {
    // The handle may have been stored before the lookup began, so it has to be taken back on
    // failure.
    if (vobh_out != nullptr) *vobh_out = nullptr;
    return st;
  }
  if (vobh_out != nullptr) *vobh_out = v;
  if (dbid_out != nullptr) *dbid_out = dbid;
  if (mtype_out != nullptr) *mtype_out = mtype;
  if (elem_out != nullptr) *elem_out = elem;
  return 0;
}

// The VOB of a uuid selector's name: as a VOB oid, or as a replica uuid.
tbs_status_t uuid_vob(const char *name, bool replica, uint32_t flags, vobh_t *v) {
  tbs_uuid_t u{};
  const tbs_status_t st = vob::resolve::check_uuid(name, flags, &u);
  if (st != 0) return st;
  const int quiet = (flags & VOB_RESOLVE_QUIET) != 0;
  // A replica uuid is registered directly, while a VOB uuid is first converted to the oid form
  // that the handle lookup takes.
  if (replica) return map_register_replica(&u, nullptr, nullptr, quiet, v);
  tbs_oid_t oid{};
  tbs_uuid_to_oid(&u, &oid);
  return map_vob_oid_to_vobh(&oid, quiet, v, nullptr);
}

// Finds the VOB a selector refers to and splits off its name. Depending on the kind, the VOB comes
// from the name itself, from a sibling replica, from the VOB part, or from default_vobh when the
// text names none. A pathname returns success with a null handle, which general_parsed fills in
// later.
tbs_status_t objsel_vob(const char *text, vob_objsel_kind_t default_kind, vobh_t default_vobh,
                        uint32_t flags, vob_objsel_kind_t *kind_out, size_t name_size,
                        char *name_out, size_t vob_size, char *vob_out, vobh_t *vobh_out) {
  if (vobh_out != nullptr) *vobh_out = nullptr;
  if (text == nullptr) return TBS_ST_NOT_FOUND;
  std::vector<char> name(kText), part(kText);
  vob_objsel_kind_t kind = 0;
  // The outputs are written in one place and on success only, so a failed call leaves kind, name
  // and VOB part as the caller had them. It returns 0 so that a case can end with it.
  auto out = [&](vobh_t v) {
    if (kind_out != nullptr) *kind_out = kind;
    if (name_out != nullptr && name_size > 0) snprintf(name_out, name_size, "%s", name.data());
    if (vob_out != nullptr && vob_size > 0) snprintf(vob_out, vob_size, "%s", part.data());
    if (vobh_out != nullptr) *vobh_out = v;
    return tbs_status_t(0);
  };
  // This default means the text is to be taken whole as a pathname, even if it looks like a
  // selector. No parsing takes place, and the reported kind is 0, the ordinary pathname kind.
  if (default_kind == kPathnameDefault) {
    // Refused rather than cut, because a shortened pathname could name a different object.
    if (strlen(text) >= kText) return TBS_ST_ENAMETOOLONG;
    snprintf(name.data(), kText, "%s", text);
    snprintf(part.data(), kText, "%s", text);
    return out(nullptr);
  }
  tbs_status_t st =
      utl_parse_objsel(text, default_kind, &kind, kText, name.data(), kText, part.data());
  if (st != 0) return st;
  vobh_t v = nullptr;
  switch (kind) {
    case kPathname:
      snprintf(part.data(), kText, "%s", text);
      return out(nullptr);
    case kVob:
      // For a VOB selector the name is the VOB, so it is repeated as the VOB part; the uuid kinds
      // below do the same.
      snprintf(part.data(), kText, "%s", name.data());
      st = vob_resolve_vob(name.data(), (flags & VOB_RESOLVE_QUIET) != 0, &v);
      return st != 0 ? st : out(v);
    case kVobUuid:
    case kReplicaUuid:
      snprintf(part.data(), kText, "%s", name.data());
      st = uuid_vob(name.data(), kind == kReplicaUuid, flags, &v);
      return st != 0 ? st : out(v);
    // Two VOBs are involved. The VOB part gives the home VOB, in which the replica is looked up by
    // name, and the result is the handle of that replica's own VOB, not of the home VOB.
    case kSibrep: {
      vobh_t home = nullptr;
      st = objsel_vob(part.data(), kVob, nullptr, flags | VOB_RESOLVE_ANY_KIND, nullptr, 0,
                      nullptr, 0, nullptr, &home);
      if (st != 0) return st;
      tbs_dbid_t replica = 0;
      st = vob_resolve_replica(home, name.data(), quiet_of(flags), &replica);
      if (st == 0) st = vob_resolve_remote_replica(home, replica, quiet_of(flags), &v);
      return st != 0 ? st : out(v);
    }
    default:
      break;
  }
  // Remembered before the part is replaced by ".", because the next test needs to know whether the
  // user left it out. The "." is also what the caller gets back as the VOB part.
  const bool empty = part[0] == '\0';
  if (empty) snprintf(part.data(), kText, ".");
  // An omitted VOB means the caller's default if there is one; otherwise "." is resolved, which is
  // the VOB of the current directory.
  if (empty && default_vobh != nullptr) return out(default_vobh);
  vobh_t held = nullptr;
  // With no object outputs requested, a VOB part that is a selector ends after its handle is
  // found, and one that is a pathname is looked up just to learn its VOB.
  st = general_parsed(part.data(), kVob, nullptr, flags | VOB_RESOLVE_ANY_KIND, 0, &v, nullptr,
                      nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, &held);
  return st != 0 ? st : out(v);
}

// The common shape of the lookups by name in a known VOB.
template <class Fn>
tbs_status_t vob_resolve_sel_known(const char *routine, vobh_t v, tbs_dbid_t *dbid, Fn &&fn) {
  // The VOB is known from the start, so the frame can check it for an open transaction however the
  // body ends.
  vobh_t held = v;
  return VOB_RESOLVE_ENTRY(routine, &held, [&]() -> tbs_status_t {
    // Tested before the id is cleared, as clearing would write through the null pointer.
    if (dbid == nullptr) return TBS_ST_EINVAL;
    *dbid = 0;
    if (!VOB_CHECK_HANDLE(v, "vob_resolve")) return TBS_ST_ERROR;
    return fn();
  });
}

}  // namespace

extern "C" {

tbs_status_t vob_resolve_general(const char *text, vob_objsel_kind_t default_kind,
                                 vobh_t expected, uint32_t flags, vobh_t *vobh, tbs_dbid_t *dbid,
                                 tbs_dbid_t *elem, vob_mtype_t *mtype, vob_objsel_kind_t *kind,
                                 size_t name_size, char *name) {
  // The shorter form: symbolic links are handled with follow set to 0 and no VOB part is returned.
  return vob_resolve_general_parsed(text, default_kind, expected, flags, 0, vobh, dbid, elem,
                                    mtype, kind, name_size, name, 0, nullptr);
}

tbs_status_t vob_resolve_general_parsed(const char *text, vob_objsel_kind_t default_kind,
                                        vobh_t expected, uint32_t flags, int follow,
                                        vobh_t *vobh, tbs_dbid_t *dbid, tbs_dbid_t *elem,
                                        vob_mtype_t *mtype, vob_objsel_kind_t *kind,
                                        size_t name_size, char *name, size_t vob_size,
                                        char *vob_part) {
  // Starts null and is filled by general_parsed through the pointer. The frame reads it after the
  // body, or in its fault handler, and so sees the handle reached by then.
  vobh_t held = nullptr;
  const tbs_status_t st =
      VOB_RESOLVE_ENTRY("vob_resolve_general_parsed", &held, [&]() -> tbs_status_t {
        return general_parsed(text, default_kind, expected, flags, follow, vobh, dbid, elem,
                              mtype, kind, name_size, name, vob_size, vob_part, &held);
      });
  // Repeated outside the frame because the frame can turn a success into 1001 when a transaction
  // was left open, after the body has already stored its results.
  if (st != 0) {
    if (vobh != nullptr) *vobh = nullptr;
    if (dbid != nullptr) *dbid = 0;
    if (elem != nullptr) *elem = 0;
  }
  return st;
}

tbs_status_t vob_resolve_objsel_vob(const char *text, vob_objsel_kind_t default_kind,
                                    vobh_t default_vobh, uint32_t flags, vob_objsel_kind_t *kind,
                                    size_t name_size, char *name, size_t vob_size,
                                    char *vob_part, vobh_t *vobh) {
  // Runs without an entry frame of its own, as general_parsed calls it from inside one. The
  // lookups it reaches, such as vob_resolve_vob, bring their own.
  return objsel_vob(text, default_kind, default_vobh, flags, kind, name_size, name, vob_size,
                    vob_part, vobh);
}

tbs_status_t vob_resolve_fs_objsel(const char *pname, int follow, int quiet, int silent,
                                   vobh_t *vobh, tbs_dbid_t *dbid, vob_mtype_t *mtype,
                                   tbs_dbid_t *elem, size_t name_size, char *name) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_fs_objsel", &held, [&]() -> tbs_status_t {
    // Clearing comes first, so that any failure below leaves the caller with null, zero and an
    // empty name.
    if (vobh != nullptr) *vobh = nullptr;
    if (dbid != nullptr) *dbid = 0;
    if (mtype != nullptr) *mtype = 0;
    if (elem != nullptr) *elem = 0;
    if (name != nullptr && name_size > 0) name[0] = '\0';
    vobh_t v = nullptr;
    tbs_dbid_t obj = 0;
    tbs_status_t st = vob_resolve_vob_obj(pname, quiet, follow, &v, &obj);
    if (st != 0) return st;
    // From here on the frame watches this VOB for a transaction left open.
    held = v;
    int32_t m = 0;
    st = map_obj_get_mtype(v, obj, &m);
    if (st != 0) return st;
    int readable = 0;
    st = obj_is_readable(v, obj, 0, &readable);
    if (st != 0) return st;
    // The permission test comes before any output is written, so an unreadable object reveals
    // neither its id nor its meta-type.
    if (!readable) {
      if (!silent) error("No permission to resolve", pname);
      return TBS_ST_EACCES;
    }
    tbs_dbid_t e = 0;
    st = vob_resolve_get_elem(v, obj, m, &e);
    if (st != 0) return st;
    // The pathname is rebuilt from the meta-type and the element, which is why the element is
    // determined first. It is skipped when the caller gave no buffer.
    if (name != nullptr && name_size > 0) {
      st = vob_resolve_view_pname(m, pname, name, v, e, name_size);
      if (st != 0) return st;
    }
    if (vobh != nullptr) *vobh = v;
    if (dbid != nullptr) *dbid = obj;
    if (mtype != nullptr) *mtype = m;
    if (elem != nullptr) *elem = e;
    return 0;
  });
}

// Relates an object to the element it belongs to: an element is its own, versions and branches are
// asked for theirs. Anything else, such as a replica (24), gives 0 with a success status, so
// callers must treat 0 as "no element" and not as an error.
tbs_status_t vob_resolve_get_elem(vobh_t vobh, tbs_dbid_t dbid, vob_mtype_t mtype,
                                  tbs_dbid_t *elem) {
  *elem = 0;
  // Meta-type 0 means the caller does not know it, and it is read from the database. Passing a
  // known one saves that read.
  if (mtype == 0) {
    int32_t m = 0;
    const tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m);
    if (st != 0) return st;
    mtype = m;
  }
  switch (mtype) {
    case kVobResolveSelMtDirElem:
    case kVobResolveSelMtElem:
      *elem = dbid;
      return 0;
    case kVobResolveSelMtDirVer:
    case kVobResolveSelMtDoVer:
    case kVobResolveSelMtVer:
      return ver_get_elem(vobh, dbid, elem);
    case kVobResolveSelMtBranch:
      return branch_get_elem(vobh, dbid, elem);
    default:
      return 0;
  }
}

tbs_status_t vob_resolve_type(vobh_t vobh, vob_mtype_t mtype, const char *name,
                              int reject_obsolete, int quiet, tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_type", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t found = 0;
    tbs_status_t st = type_lookup(vobh, mtype, name, reject_obsolete, &found);
    if (st == 0) {
      *dbid = found;
      return 0;
    }
    // A quiet caller gets the raw status, and failures other than a missing type pass through
    // without a message. Everything below serves to choose the wording for the user.
    if (st != TBS_ST_NOT_FOUND || quiet) return st;
    int32_t level = 0;
    st = map_get_feature_level(vobh, &level);
    if (st != 0) return st;
    // Policies and rolemaps need feature level 8. In a VOB at level 7, saying that the policy was
    // not found would suggest creating it, so the message names the level instead.
    if ((mtype == kVobResolveSelMtPolicy || mtype == kVobResolveSelMtRolemap) && level < 8) {
      error("\"%s\" objects are not available", utl_mtype_to_str(mtype), int(level));
      return TBS_ST_ERROR;
    }
    const char *text = nullptr;
    switch (mtype) {
      case 13: text = "Element type not found"; break;
      case 14: text = "Branch type not found"; break;
      case 15: text = "Attribute type not found"; break;
      case 16: text = "Hyperlink type not found"; break;
      case 17: text = "Trigger type not found"; break;
      case 18: text = "Replica type not found"; break;
      case 20: text = "Label type not found"; break;
      case 27: text = "Activity type not found"; break;
      case 29: text = "State type not found"; break;
      case kVobResolveSelMtPolicy:
        text = "Policy not found";
        break;
      case kVobResolveSelMtRolemap:
        text = "Rolemap not found";
        break;
      default: break;
    }
    // Reached for a meta-type that has no wording in the switch, for example 12. The fault then
    // lies with the calling code and not with the name, so it goes to the internal log. The result
    // is 1001 in both cases.
    if (text == nullptr)
      vob::resolve::internal("Type lookup of a meta-type that is no type", __LINE__);
    else
      error(text, name);
    return TBS_ST_ERROR;
  });
}

tbs_status_t vob_resolve_pool(vobh_t vobh, const char *name, int reject_obsolete, int quiet,
                              tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_pool", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t found = 0;
    const tbs_status_t st = pool_lookup(vobh, name, reject_obsolete, &found);
    // Quiet callers receive "not found" unchanged; for others the message is printed and the
    // status becomes 1001.
    if (st == TBS_ST_NOT_FOUND && !quiet) {
      error("Pool not found", name);
      return TBS_ST_ERROR;
    }
    if (st == 0) *dbid = found;
    return st;
  });
}

// Generates the lookups that differ in nothing but meta-type and message. #fn turns the function's
// name into the text for the entry trace, so the two cannot drift apart.
#define VOB_RESOLVE_BY_NAME(fn, mtype, text)                                      \
  tbs_status_t fn(vobh_t vobh, const char *name, int quiet, tbs_dbid_t *dbid) {   \
    return vob_resolve_sel_known(#fn, vobh, dbid,                                                 \
                 [&] { return by_name(vobh, (mtype), name, quiet, (text), dbid); }); \
  }

// The meta-types are plain numbers here. Checkpoints and the older baselines share 33 and so
// search the same names; they differ just in what is printed when nothing is found.
VOB_RESOLVE_BY_NAME(vob_resolve_replica, 24, "Replica not found")
VOB_RESOLVE_BY_NAME(vob_resolve_activity, 28, "Activity not found")
VOB_RESOLVE_BY_NAME(vob_resolve_state, 30, "State not found")
VOB_RESOLVE_BY_NAME(vob_resolve_role, 31, "Role not found")
VOB_RESOLVE_BY_NAME(vob_resolve_user, 32, "User not found")
VOB_RESOLVE_BY_NAME(vob_resolve_checkpoint, 33, "Checkpoint not found")
VOB_RESOLVE_BY_NAME(vob_resolve_qsm_baseline, 33, "Baseline not found")
VOB_RESOLVE_BY_NAME(vob_resolve_domain, 34, "Domain not found")

#undef VOB_RESOLVE_BY_NAME

tbs_status_t vob_resolve_login(vobh_t vobh, const char *login, int quiet, tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_login", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t domain = 0, user = 0;
    // Login names are looked up within the VOB's current domain, so that comes first. A missing
    // domain and a missing user both give "not found" and lead to the same message.
    tbs_status_t st = vob_domain_lookup_curr(vobh, &domain);
    if (st == 0) st = vob_user_lookup_login_name(vobh, domain, login, &user);
    if (st == TBS_ST_NOT_FOUND && !quiet) {
      error("User object for login name", login);
      return TBS_ST_ERROR;
    }
    if (st == 0) *dbid = user;
    return st;
  });
}

tbs_status_t vob_resolve_event(vobh_t vobh, const char *idstr, int quiet, tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_event", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t found = 0;
    // Quiet is handed down as well, so that the lookup can hold back its own messages along with
    // the one below.
    const tbs_status_t st = event_lookup_idstr(vobh, idstr, quiet, &found);
    if (st == TBS_ST_NOT_FOUND && !quiet) {
      error("Event not found", idstr);
      return TBS_ST_ERROR;
    }
    if (st == 0) *dbid = found;
    return st;
  });
}

tbs_status_t vob_resolve_short_hlink(vobh_t vobh, const char *idstr, int quiet,
                                     tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_short_hlink", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t found = 0;
    // The short form of the id carries no VOB, which is why the caller supplies it;
    // vob_resolve_hlink takes the full form and finds the VOB itself.
    const tbs_status_t st = hlink_lookup_short_idstr(vobh, idstr, quiet, &found);
    if (st == TBS_ST_NOT_FOUND && !quiet) {
      error("Hyperlink not found", idstr);
      return TBS_ST_ERROR;
    }
    if (st == 0) *dbid = found;
    return st;
  });
}

tbs_status_t vob_resolve_hlink(const char *idstr, int quiet, vobh_t *vobh, tbs_dbid_t *dbid) {
  // No VOB is known yet. The frame gets one after the lookup succeeds, since the VOB is part of
  // what the id text yields.
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_hlink", &held, [&]() -> tbs_status_t {
    if (vobh == nullptr || dbid == nullptr) return TBS_ST_EINVAL;
    *vobh = nullptr;
    *dbid = 0;
    vobh_t v = nullptr;
    tbs_dbid_t found = 0;
    const tbs_status_t st = hlink_lookup_idstr(idstr, quiet, &v, &found);
    if (st == TBS_ST_NOT_FOUND && !quiet) {
      error("Hyperlink not found", idstr);
      return TBS_ST_ERROR;
    }
    if (st != 0) return st;
    held = v;
    *vobh = v;
    *dbid = found;
    return 0;
  });
}

tbs_status_t vob_resolve_sfm_object(vobh_t vobh, vob_mtype_t mtype, const char *name, int quiet,
                                    tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_sfm_object", vobh, dbid, [&]() -> tbs_status_t {
    // The switch chooses the message and also serves as the check on `mtype`: values outside 35 to
    // 41 are refused before the database is asked.
    const char *text = nullptr;
    switch (mtype) {
      case 35: text = "Component not found"; break;
      case 36: text = "Folder not found"; break;
      case 37: text = "Project not found"; break;
      case 38: text = "Activity not found"; break;
      case 39: text = "Stream not found"; break;
      case 40: text = "Timeline not found"; break;
      case 41: text = "Baseline not found"; break;
      default:
        vob::resolve::internal("Project-model lookup of another meta-type", __LINE__);
        return TBS_ST_ERROR;
    }
    return by_name(vobh, mtype, name, quiet, text, dbid);
  });
}

tbs_status_t vob_resolve_qsm_activity(vobh_t vobh, const char *name, vob_objsel_kind_t kind,
                                      int quiet, tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_qsm_activity", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t found = 0;
    // Several selector kinds are stored under this one meta-type, so a matching name proves little
    // about the kind; the comparison further down settles it.
    tbs_status_t st = map_obj_resolve_name(vobh, kVobResolveSelMtActivity, name, &found);
    if (st == TBS_ST_NOT_FOUND) {
      if (quiet) return st;
      error("%s not found", utl_objsel_kind_to_str(kind), name);
      return TBS_ST_ERROR;
    }
    if (st != 0) return st;
    vob_objsel_kind_t actual = 0;
    st = obj_get_selector_kind(vobh, found, &actual);
    if (st != 0) return st;
    // An object of another kind counts as missing for a quiet caller, and as "Not a ..." with 1001
    // for others. kAnyActivity accepts whatever was found.
    if (actual != kind && kind != kAnyActivity) {
      if (quiet) return TBS_ST_NOT_FOUND;
      error("Not a %s", utl_objsel_kind_to_str(kind), name);
      return TBS_ST_ERROR;
    }
    *dbid = found;
    return 0;
  });
}

tbs_status_t vob_resolve_branch(vobh_t vobh, const char *elem_name, tbs_dbid_t elem,
                                const char *branch_pname, int quiet, tbs_dbid_t *dbid) {
  return vob_resolve_sel_known("vob_resolve_branch", vobh, dbid, [&]() -> tbs_status_t {
    tbs_dbid_t found = 0;
    const tbs_status_t st = elem_get_branch(vobh, elem, branch_pname, &found);
    // Unlike the other lookups by name, this one prints and still returns "not found" rather than
    // 1001, so a caller cannot take that status as a sign that nothing was printed.
    if (st == TBS_ST_NOT_FOUND && !quiet)
      error("Branch \"%s\" not found", branch_pname, elem_name);
    if (st == 0) *dbid = found;
    return st;
  });
}

tbs_status_t vob_resolve_vob(const char *text, int quiet, vobh_t *vobh) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_vob", &held, [&]() -> tbs_status_t {
    if (vobh == nullptr) return TBS_ST_EINVAL;
    *vobh = nullptr;
    vobh_t v = nullptr;
    // The text is tried as a mount pathname first and as a VOB tag second. A refused access ends
    // the search, because the pathname did lead somewhere and a tag lookup would hide the real
    // reason.
    tbs_status_t st = map_mount_pname_to_vobh(text, 0, 1, &v);
    if (st != 0 && st != TBS_ST_EACCES) {
      v = nullptr;
      st = map_vob_tag_to_vobh(text, 1, &v);
    }
    if (st != 0) {
      // For a quiet caller any failure becomes "not found", a refused access included. Others get
      // the message and the original status, except that "not found" becomes 1001.
      if (quiet) return TBS_ST_NOT_FOUND;
      error("Unable to determine VOB for pathname", text);
      return st == TBS_ST_NOT_FOUND ? TBS_ST_ERROR : st;
    }
    *vobh = v;
    return 0;
  });
}

tbs_status_t vob_resolve_vob_stg_or_pn(const char *text, int quiet, vobh_t *vobh, int *is_stg) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_vob_stg_or_pn", &held, [&]() -> tbs_status_t {
    if (vobh == nullptr) return TBS_ST_EINVAL;
    *vobh = nullptr;
    vobh_t v = nullptr;
    // Assumes a storage pathname until that lookup fails; the caller learns through is_stg which
    // reading succeeded.
    int stg = 1;
    tbs_status_t st = map_stg_pname_to_vobh(text, 1, 0, &v);
    if (st != 0 && st != TBS_ST_EACCES) {
      stg = 0;
      v = nullptr;
      // Always called quietly, so that a failure prints the one message below instead of two.
      st = vob_resolve_vob(text, 1, &v);
    }
    if (st != 0) {
      if (!quiet) {
        error("VOB not found", text);
        return TBS_ST_ERROR;
      }
      // A refused access can come from the storage lookup alone, as the quiet vob_resolve_vob
      // above has already turned its own into "not found".
      return st == TBS_ST_EACCES ? st : TBS_ST_NOT_FOUND;
    }
    *vobh = v;
    if (is_stg != nullptr) *is_stg = stg;
    return 0;
  });
}

// Opens a handle on a replica held at another site, working from what the local VOB records about
// it: its uuid, then its host, then that host's registry, then the storage path found there. The
// last step registers the replica with these. Each step needs the one before it.
tbs_status_t vob_resolve_remote_replica(vobh_t vobh, tbs_dbid_t replica, int quiet,
                                        vobh_t *out) {
  *out = nullptr;
  char name[256];
  int connected = 0;
  tbs_status_t st = vob_obj_get_name(vobh, replica, sizeof name, name);
  if (st == 0) st = vob_replica_is_connected(vobh, replica, &connected);
  if (st != 0) return st;
  // Asked before any network call, so that a replica known to be unreachable fails at once with
  // its own status.
  if (!connected) {
    if (!quiet)
      vob::resolve::common_error("Cannot access VOB containing replica", name,
                                 tbs_strerror(TBS_ST_NO_IP_CONNECTIVITY));
    return TBS_ST_NO_IP_CONNECTIVITY;
  }
  tbs_oid_t oid{};
  st = map_obj_get_oid(vobh, replica, &oid);
  if (st != 0) return st;
  tbs_uuid_t uuid{};
  // A replica's oid and its uuid are two forms of the same identity. The registry is searched by
  // the uuid, and its text form serves the error messages.
  tbs_oid_to_uuid(&oid, &uuid);
  char uuid_text[64];
  tbs_uuid_to_str(&uuid, uuid_text);
  vob_replica_info_t info{};
  vob_td_preserve_t preserve = 0;
  st = vob_replica_get_info(vobh, replica, STG_AREA_HEAP, &info, &preserve);
  // A record without a host is of no use here, so it counts as 1001 even though the read
  // succeeded; in that case the record still has to be freed.
  if (st != 0 || info.name == nullptr) {
    if (st == 0) vob_replica_free_info(vobh, &info);
    return st != 0 ? st : TBS_ST_ERROR;
  }
  // Copied because the record is freed on the next line while the host is needed to the end of the
  // function.
  const std::string host = info.name;
  vob_replica_free_info(vobh, &info);
  clnt_hostinfo_t hi{};
  st = brokd_hostinfo(host.c_str(), &hi);
  if (st != 0) {
    // Printed with or without quiet: the replica's host needs the user's attention.
    switch (st) {
      case TBS_ST_NOT_FOUND: error("Unable to find host", host.c_str(), name); break;
      case TBS_ST_TIMED_OUT:
        error("Quillon not running on host", host.c_str(), name);
        break;
      case TBS_ST_VERSION_MISMATCH: error("\"%s\" (server host for replica", host.c_str(), name); break;
      default: error("%s (server host for replica", host.c_str(), name); break;
    }
    // Freed on this path too, as well as after the success below.
    brokd_hostinfo_free(&hi);
    return st;
  }
  // The registry is assumed to be on the replica's own host unless that host names a different
  // one. The comparison uses fileutl_hosts_equal rather than plain text, and the name is copied
  // before hi is freed.
  std::string rgy_host = host;
  if (hi.registry_host != nullptr && !fileutl_hosts_equal(host.c_str(), hi.registry_host))
    rgy_host = hi.registry_host;
  brokd_hostinfo_free(&hi);
  char local[kText];
  int32_t ambiguous = 0;
  // Asks the registry for the storage path as seen on the replica's host, which is the form the
  // registration below expects together with that host.
  st = rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, rgy_host.c_str(), nullptr, RGY_ITEM_VOB_REPLICA,
                             &uuid, RGY_ITEM_LOCAL_PATH, sizeof local, local, &ambiguous);
  if (st != 0) {
    if (!quiet) error("Unable to get VOB object registry information", uuid_text, tbs_strerror(st));
    return st;
  }
  tbs_oid_t vob_oid{};
  // The oid is read from the local VOB: replicas belong to the same VOB, so they share it and
  // differ in their replica uuid.
  st = map_get_vob_oid(vobh, &vob_oid);
  if (st != 0) {
    if (!quiet) imsg_print(IMSG_KIND_ERROR, "%s:%s.\n", -1, uuid_text, tbs_strerror(st));
    return st;
  }
  return map_long_register_replica(&uuid, &vob_oid, nullptr, nullptr, host.c_str(), local,
                                   quiet, 0, out);
}

tbs_status_t vob_resolve_univ_selectors(const char *const *selectors, uint32_t flags,
                                        int32_t count, vobh_t *vobh, tbs_dbid_t *dbids) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_univ_selectors", &held, [&]() -> tbs_status_t {
    if (vobh == nullptr) return TBS_ST_EINVAL;
    *vobh = nullptr;
    // An empty list succeeds with a null handle. The test comes before the one on the arrays, so
    // both may be null when count is 0.
    if (count < 1) return 0;
    if (selectors == nullptr || dbids == nullptr) return TBS_ST_EINVAL;
    std::vector<tbs_oid_t> oids(static_cast<size_t>(count));
    std::vector<char> obj(kText), part(kText), vname(kText), vpart(kText);
    vobh_t v = nullptr;
    // The whole list is checked before the first database lookup, so one bad selector fails the
    // call with dbids untouched.
    for (int32_t i = 0; i < count; ++i) {
      vob_objsel_kind_t k = 0;
      tbs_status_t st = utl_parse_objsel(selectors[i], kOid, &k, kText, obj.data(), kText,
                                         part.data());
      // A second parse takes the VOB half apart; its name must be a uuid, as universal selectors
      // do not depend on local tags or mounts.
      if (st == 0)
        st = utl_parse_objsel(part.data(), kVob, &k, kText, vname.data(), kText, vpart.data());
      if (st != 0) return st;
      tbs_uuid_t u{};
      st = vob::resolve::check_uuid(vname.data(), flags, &u);
      if (st != 0) return st;
      tbs_oid_t vob_oid{};
      tbs_uuid_to_oid(&u, &vob_oid);
      vobh_t here = nullptr;
      st = map_vob_oid_to_vobh(&vob_oid, (flags & VOB_RESOLVE_QUIET) != 0, &here, nullptr);
      if (st != 0) return st;
      // One VOB for the whole list: an oid looked up in another VOB's database would name
      // some other object or none.
      if (v != nullptr && here != v) {
        if (!silent_of(flags)) error("Object is in unexpected VOB", selectors[i]);
        return TBS_ST_ERROR;
      }
      v = here;
      if (tbs_str_to_oid(obj.data(), &oids[size_t(i)]) != 0) {
        fputs("  tbs_str_to_oid failed \n", stdout);
        if (!silent_of(flags)) error("Invalid object id", obj.data());
        return TBS_ST_ERROR;
      }
    }
    held = v;
    // A list of 250 goes out as 100, 100 and 50. The results land at the same positions as their
    // selectors. If a later batch fails, earlier entries of dbids are already filled, but *vobh
    // stays null.
    for (int32_t at = 0; at < count; at += kUnivBatch) {
      const int32_t n = count - at < kUnivBatch ? count - at : kUnivBatch;
      const tbs_status_t st = vob_obj_oids_to_dbids(v, oids.data() + at, n, dbids + at);
      if (st != 0) return st;
    }
    *vobh = v;
    return 0;
  });
}

}  // extern "C"
