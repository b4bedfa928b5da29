// Object-layer utilities: pathnames, view identities, user lists, the group and file status of
// a new object, unique tags, pools of one kind, an object in its master replica, epoch rows.
#include "vob/session/utl_obj.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "db_server/db_procs.h"
#include "ks/sysutl.h"
#include "map_priv.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "utl_obj_msg_rows.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/utl_msgs.h"

namespace {

// Gathers services on top of the object, registry and credential calls, most of them independent
// of each other. Refused arguments go through utl_obj_invalid, most text results through
// utl_obj_copy_out, and both file-status forms through fstat_common. Results that take several
// steps are built in locals first, so a failure doesn't hand out a half-filled structure or list.
// utl_print_epoch_row runs its own transaction and must be called outside one, while the others
// leave transactions to their callers.
constexpr const char kUtlObjModule[] = "utl_obj";
constexpr const char kUtlObjSubsystem[] = "vob/utl";
// Indexes of the common table and the general table.
constexpr int kUtlObjCommonInvalidArgs = 38;
constexpr int kUtlObjCommonBufferTooSmall = 45;
constexpr int kUtlObjVobInTrans = 16;
constexpr vob_wkobj_t kUtlObjWkLocalReplica = 21;
constexpr vob_mtype_t kUtlObjMtypePool = 12;
constexpr int32_t kUtlObjPoolBatch = 16;
constexpr size_t kUtlObjPoolPnameSize = 256;
constexpr size_t kViewIdSize = 1024;
constexpr size_t kUtlObjNameSize = 1024;

const imsg_msg_table_t *utl_obj_utl_table() { return _utl_vob_msg_table_adr(); }
// Turns a row of this block into its index in the joined vob/utl table. Messages of the common and
// general tables are used with their plain index.
int row(vob::UtlObjRow r) { return vob::kUtlObjBase + int(r); }

// Logs and returns the status in one call, so a refusal is a single return statement; `line` is
// the line of the caller.
tbs_status_t utl_obj_too_small(int line) {
  tbs_log_int_error(kUtlObjSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlObjCommonBufferTooSmall,
                    kUtlObjModule, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

tbs_status_t utl_obj_invalid(const char *routine, int line) {
  tbs_log_int_error(kUtlObjSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlObjCommonInvalidArgs,
                    kUtlObjModule, line, nullptr, routine);
  return TBS_ST_EINVAL;
}

// The text and its closing zero must both fit: 3 characters need a size of 4. Nothing is written
// on refusal, so a text is never cut short here.
tbs_status_t utl_obj_copy_out(const std::string &text, size_t size, char *out, int line) {
  if (out == nullptr || text.size() >= size) return utl_obj_too_small(line);
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// Null and the empty string both count as not given.
bool utl_obj_given(const char *s) { return s != nullptr && s[0] != '\0'; }

// Whether `name` is the credentials' user or a group they hold.
bool names_creds(const char *name, const credutl_sid_credentials_t &creds) {
  // A name is tried as a user first and then as a group. One that can't be turned into a sid
  // simply doesn't match and is no error.
  credutl_sid_t sid{};
  if (sysutl_user_to_usid(name, 1, &sid) == 0 && credutl_sid_eq(&sid, &creds.usid)) return true;
  if (sysutl_group_to_gsid(name, 1, &sid) == 0 && credutl_has_group_sid(&sid, &creds)) return true;
  return false;
}

// Kind of the file status of a new object.
tbs_ftype_t kind_of(vob_mtype_t mtype) {
  switch (mtype) {
    case 2:
    case 3:
    case 5:
    case 11:
      return 2;
    case 7:
      return 5;
    // A kind not listed above ends up here, so a new kind that needs another file type must be
    // given its own case.
    default:
      return 1;
  }
}

// The part both file-status forms share: kind, owners and times.
tbs_status_t fstat_common(vobh_t v, const char *routine, vob_mtype_t mtype,
                          const credutl_sid_credentials_t *creds, tbs_ftype_t *kind,
                          credutl_sid_t *usid, credutl_sid_t *gsid, tbs_timeval_t *now) {
  // Kinds 2, 5 and 7 must have a real owner, so null credentials are refused for them. For another
  // kind null gives CREDUTL_SID_NOBODY as user and group.
  if ((mtype == 2 || mtype == 5 || mtype == 7) && creds == nullptr)
    return utl_obj_invalid(routine, __LINE__);
  *usid = creds != nullptr ? creds->usid : CREDUTL_SID_NOBODY;
  *gsid = creds != nullptr ? creds->gsid : CREDUTL_SID_NOBODY;
  *kind = kind_of(mtype);
  struct timeval tv{};
  // The owners and the kind are already written when this fails. Both callers pass fields of a
  // local structure, so their own out argument stays untouched.
  const tbs_status_t st = ob_get_time(v, &tv);
  if (st != 0) return st;
  now->tv_sec = int32_t(tv.tv_sec);
  now->tv_usec = int32_t(tv.tv_usec);
  return 0;
}

}  // namespace

extern "C" {

// A backslash is put between the parts whatever they end or begin with: "a" and "b" give "a\b",
// which needs a size of 4.
tbs_status_t utl_concat_pname(const char *dir, const char *leaf, size_t size, char *out) {
  if (dir == nullptr || leaf == nullptr || out == nullptr)
    return utl_obj_invalid("utl_concat_pname", __LINE__);
  return utl_obj_copy_out(std::string(dir) + "\\" + leaf, size, out, __LINE__);
}

// Takes the first identity that is given: the tag, then the pathname, with the host in front if
// there is one, then the uuid. Host "h" and pathname "p" give "h:p". With none of them the result
// is the empty string and the status still 0.
tbs_status_t utl_view_info_to_view_id(const char *tag, const char *host, const char *pname,
                                      const tbs_uuid_t *uuid, size_t size, char *out) {
  std::string id;
  if (utl_obj_given(tag)) {
    id = tag;
  } else if (utl_obj_given(pname) && !utl_obj_given(host)) {
    id = pname;
  } else if (utl_obj_given(pname)) {
    char both[kViewIdSize];
    snprintf(both, sizeof both, "%s:%s", host, pname);
    id = both;
  } else if (uuid != nullptr && !vob::is_null(*uuid)) {
    char text[64];
    id = tbs_uuid_to_str(uuid, text);
  }
  return utl_obj_copy_out(id, size, out, __LINE__);
}

tbs_status_t utl_view_tag_to_viewuuid(const char *tag, tbs_uuid_t *uuid) {
  if (tag == nullptr || uuid == nullptr)
    return utl_obj_invalid("utl_view_tag_to_viewuuid", __LINE__);
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  // Both failures here are reported and come back as TBS_ST_ERROR, so the caller doesn't see the
  // registry's own status.
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, utl_obj_utl_table(), row(vob::UTL_OBJ_ROW_NO_REGION),
               tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  int32_t ambiguous = 0;
  st = rgy_getuuid_by_string(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_TAG, tag,
                             RGY_ITEM_VIEW_UUID, uuid, &ambiguous);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, utl_obj_utl_table(), row(vob::UTL_OBJ_ROW_NO_VIEW_UUID), tag);
    return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t utl_view_uuid_to_tag(const tbs_uuid_t *uuid, const void *, size_t size, char *tag) {
  if (uuid == nullptr || tag == nullptr) return utl_obj_invalid("utl_view_uuid_to_tag", __LINE__);
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, utl_obj_utl_table(), row(vob::UTL_OBJ_ROW_NO_NETWORK_REGION),
               tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  int32_t ambiguous = 0;
  st = rgy_getstring_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, uuid,
                             RGY_ITEM_TAG, size, tag, &ambiguous);
  // A view without a tag is not a failure: a text from the message table takes the place of the
  // tag and the status is 0. A caller can't tell from the status that no tag was found. Other
  // registry failures are returned as they are, without a message.
  if (st == TBS_ST_NOT_FOUND) {
    char text[kUtlObjNameSize];
    imsg_snprintf(text, sizeof text, utl_obj_utl_table(), row(vob::UTL_OBJ_ROW_NO_TAG_IN_REGION));
    return utl_obj_copy_out(text, size, tag, __LINE__);
  }
  return st;
}

// Answers 1 as soon as one name matches. A null or empty list gives 0, and null entries are passed
// over.
int utl_user_in_nuser_list(const credutl_sid_credentials_t *creds, char *const *names,
                           int32_t count) {
  if (names == nullptr || count <= 0) return 0;
  credutl_sid_credentials_t own{};
  // Null credentials stand for those of the calling process. If they can't be read the answer is
  // 0, the same as for no match.
  if (creds == nullptr) {
    if (credutl_get_sid_credentials(&own) != 0) return 0;
    creds = &own;
  }
  for (int32_t i = 0; i < count; ++i)
    if (names[i] != nullptr && names_creds(names[i], *creds)) return 1;
  return 0;
}

// The answer 1 means that the user is on the lock's list of exceptions, directly or through a
// group. With no lock it is 0.
int utl_lock_excludes_user(const vob_lock_info_t *lock, const credutl_sid_credentials_t *creds) {
  if (lock == nullptr) return 0;
  return utl_user_in_nuser_list(creds, lock->excepted_users, lock->excepted_count);
}

// Prefers the caller's primary group, then a group of the caller that is the VOB's primary one,
// then the first that both lists hold. TBS_ST_NOT_FOUND leaves *group as it was.
tbs_status_t utl_pick_group_for_object(const credutl_sid_credentials_t *caller,
                                       const credutl_sid_credentials_t *vob,
                                       credutl_sid_t *group) {
  if (caller == nullptr || vob == nullptr || group == nullptr)
    return utl_obj_invalid("utl_pick_group_for_object", __LINE__);
  auto in_vob_list = [&](const credutl_sid_t &g) {
    for (int i = 0; i < vob->ngroups; ++i)
      if (credutl_sid_eq(&g, &vob->groups[i])) return true;
    return false;
  };
  if (credutl_sid_eq(&caller->gsid, &vob->gsid) || in_vob_list(caller->gsid)) {
    *group = caller->gsid;
    return 0;
  }
  const credutl_sid_t *candidate = nullptr;
  for (int i = 0; i < caller->ngroups && candidate == nullptr; ++i)
    if (credutl_sid_eq(&caller->groups[i], &vob->gsid)) candidate = &caller->groups[i];
  // Set when a further match turns up after a candidate was chosen. With caller groups a and b,
  // and a VOB list holding both, a is chosen and b makes the choice ambiguous.
  bool ambiguous = false;
  for (int i = 0; i < caller->ngroups; ++i) {
    for (int j = 0; j < vob->ngroups; ++j) {
      if (!credutl_sid_eq(&caller->groups[i], &vob->groups[j])) continue;
      if (candidate == nullptr)
        candidate = &caller->groups[i];
      else
        ambiguous = true;
    }
  }
  if (candidate == nullptr) return TBS_ST_NOT_FOUND;
  *group = *candidate;
  // The group is set in both cases; TBS_ST_SUCCESS_WITH_EXCEPTION only tells that the choice was
  // not the only one, so callers must not treat it as a failure.
  return ambiguous ? TBS_ST_SUCCESS_WITH_EXCEPTION : 0;
}

tbs_status_t utl_make_unique_tag(uint32_t number, size_t size, char *out) {
  // The tag takes exactly 4 bytes: a dash, two digits and the closing zero.
  if (out == nullptr || size < 4) return utl_obj_too_small(__LINE__);
  struct unix_nt_timeval tv{};
  (void)unix_nt_gettimeofday(&tv, nullptr);
  // Each second counts 16 steps, and the top bits of the microseconds pick the step within it.
  // With number 5, 100 seconds and 500000 microseconds the sum is 5 + 1600 + 7 = 1612.
  const uint32_t value = number + 16u * uint32_t(tv.tv_sec) + ((uint32_t(tv.tv_usec) >> 16) & 0xFu);
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Two digits of base 36 hold 1296 values. The 1612 above leaves 316, which is 8 * 36 + 28 and
  // gives "-8s".
  const uint32_t low = value % (36u * 36u);
  out[0] = '-';
  out[1] = kDigits[low / 36u];
  out[2] = kDigits[low % 36u];
  out[3] = '\0';
  return 0;
}

tbs_status_t utl_fstat_init(vobh_t v, vob_mtype_t mtype, const credutl_sid_credentials_t *creds,
                            tbs_fmode_t mode, tbs_fstat_db_t *fstat) {
  static const char kName[] = "utl_fstat_init";
  if (fstat == nullptr) return utl_obj_invalid(kName, __LINE__);
  tbs_fstat_db_t f;
  // Clears the fields that are not set below, so the caller never receives leftovers from the
  // stack.
  memset(&f, 0, sizeof f);
  tbs_timeval_t now{};
  const tbs_status_t st = fstat_common(v, kName, mtype, creds, &f.type, &f.usid, &f.gsid, &now);
  if (st != 0) return st;
  f.mode = mode;
  // A new object has one moment for all three times, so they are taken from the same reading.
  f.mtime = f.ctime = f.xtime = now;
  *fstat = f;
  return 0;
}

tbs_status_t utl_fstat_full_init(vobh_t v, vob_mtype_t mtype,
                                 const credutl_sid_credentials_t *creds, tbs_fmode_t mode,
                                 uint32_t extra, tbs_fstat_full_t *fstat) {
  static const char kName[] = "utl_fstat_full_init";
  if (fstat == nullptr) return utl_obj_invalid(kName, __LINE__);
  tbs_fstat_full_t f;
  memset(&f, 0, sizeof f);
  tbs_timeval_t now{};
  const tbs_status_t st = fstat_common(v, kName, mtype, creds, &f.type, &f.usid, &f.gsid, &now);
  if (st != 0) return st;
  f.mode = mode;
  // The one field that this form takes from its caller and the shorter form doesn't have as an
  // argument.
  f.rolemap_dbid = extra;
  f.mtime = f.ctime = f.xtime = now;
  *fstat = f;
  return 0;
}

// Lists the pools whose kind is `kind`, with their pathnames if `pnames` is given. The arrays
// share an index and lie in `area`; the null area is refused because nothing could be handed back
// from it.
tbs_status_t utl_get_all_pools(vobh_t v, stg_area_t area, int32_t kind, int32_t *count,
                               tbs_dbid_t **pools, char ***pnames) {
  static const char kName[] = "utl_get_all_pools";
  if (count == nullptr || pools == nullptr || area == STG_AREA_NULL)
    return utl_obj_invalid(kName, __LINE__);
  *count = 0;
  *pools = nullptr;
  if (pnames != nullptr) *pnames = nullptr;
  std::vector<tbs_dbid_t> kept;
  std::vector<std::string> names;
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kUtlObjPoolBatch];
  do {
    int32_t n = 0;
    tbs_status_t st = ob_next_objs(v, kUtlObjMtypePool, &cursor, kUtlObjPoolBatch, batch, &n);
    if (st != 0) {
      (void)ob_cursor_close(v, &cursor);
      return st;
    }
    // A null cursor marks the end, and the count of that call is not looked at. Since the cursor
    // is then already gone, only the error paths have to close it.
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n; ++i) {
      int32_t pool_kind = 0;
      st = pool_get_poolkind(v, batch[i], &pool_kind);
      // The pathname is fetched only for a pool that will be kept, and a failure to get it ends
      // the call. This keeps names[i] and kept[i] on the same pool.
      if (st == 0 && pool_kind == kind && pnames != nullptr) {
        char pname[kUtlObjPoolPnameSize];
        st = pool_get_pname(v, batch[i], 0, sizeof pname, pname);
        if (st == 0) names.emplace_back(pname);
      }
      if (st != 0) {
        (void)ob_cursor_close(v, &cursor);
        return st;
      }
      if (pool_kind == kind) kept.push_back(batch[i]);
    }
  } while (cursor != nullptr);
  // The arrays in the caller's area, as many as kept (room for one at least).
  const size_t n = kept.size();
  // At least one element is asked for, so that a VOB without matching pools still gives an array
  // and a null can be taken as lack of memory.
  auto *out = static_cast<tbs_dbid_t *>(stg_alloc(area, (n > 0 ? n : 1) * sizeof(tbs_dbid_t)));
  if (out == nullptr) return TBS_ST_ENOMEM;
  if (n > 0) memcpy(out, kept.data(), n * sizeof(tbs_dbid_t));
  if (pnames != nullptr) {
    auto *texts = static_cast<char **>(stg_alloc(area, (n > 0 ? n : 1) * sizeof(char *)));
    if (texts == nullptr) {
      if (area == STG_AREA_HEAP) stg_free(out);
      return TBS_ST_ENOMEM;
    }
    for (size_t i = 0; i < n; ++i) texts[i] = stg_area_strdup(area, names[i].c_str());
    *pnames = texts;
  }
  *pools = out;
  *count = int32_t(n);
  return 0;
}

// The out arguments start as the pair that was passed in, which is the answer when the local
// replica is the master. They are replaced only after each later step has worked, so on
// TBS_ST_ERROR they still name the local object.
tbs_status_t utl_get_mastered_obj(vobh_t v, tbs_dbid_t obj, vobh_t *master_vobh,
                                  tbs_dbid_t *master_obj) {
  if (master_vobh == nullptr || master_obj == nullptr)
    return utl_obj_invalid("utl_get_mastered_obj", __LINE__);
  *master_vobh = v;
  *master_obj = obj;
  tbs_dbid_t master = 0, local = 0;
  if (obj_get_master(v, obj, 0, &master) != 0 ||
      map_get_wk_obj(v, kUtlObjWkLocalReplica, &local) != 0)
    return TBS_ST_ERROR;
  // Both dbids come from `v`, so they can be compared directly.
  if (master == local) return 0;
  tbs_oid_t replica_oid{}, obj_oid{};
  tbs_uuid_t replica_uuid{};
  vobh_t other = nullptr;
  tbs_dbid_t there = 0;
  if (map_obj_get_oid(v, master, &replica_oid) != 0) return TBS_ST_ERROR;
  // The oid of the replica object yields the uuid under which that replica is registered.
  tbs_oid_to_uuid(&replica_oid, &replica_uuid);
  // The order counts: registering sets `other`, and the last call needs both that handle and the
  // oid. The object is found there by oid because a dbid is valid only in its own database.
  if (map_register_replica(&replica_uuid, nullptr, nullptr, 1, &other) != 0 ||
      map_obj_get_oid(v, obj, &obj_oid) != 0 || map_obj_oid_to_dbid(other, &obj_oid, &there) != 0)
    return TBS_ST_ERROR;
  *master_vobh = other;
  *master_obj = there;
  return 0;
}

tbs_status_t utl_print_epoch_row(vobh_t v, tbs_dbid_t replica) {
  static const char kName[] = "utl_print_epoch_row";
  vob::trace_called(kUtlObjSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kUtlObjModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v)) {
    tbs_log_int_error(kUtlObjSubsystem, vob::vob_table(), kUtlObjVobInTrans, kUtlObjModule,
                      __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  // Holds copies of the texts, so the rows outlive the entries and the transaction they were read
  // in.
  struct Row {
    std::string name;
    std::string oid;
    vob_oplog_id_t id;
  };
  std::vector<Row> rows;
  db_db_h_t dbh = nullptr;
  vob_epoch_row_entry_t *entries = nullptr;
  int32_t n = 0;
  // Common way out after a failure: frees the entries if they are still held, then aborts the
  // transaction if one is open. It relies on both variables being null when there is nothing to
  // undo.
  auto fail = [&](tbs_status_t st, int line) {
    if (entries != nullptr) (void)replica_free_epoch_row(v, replica, entries, n);
    if (imsg_trace_wanted(kUtlObjSubsystem, 1))
      imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, kName, kUtlObjModule,
                 line);
    if (dbh != nullptr) (void)map_db_abort_trans(v, &dbh);
    return st;
  };
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return fail(st, __LINE__);
  st = replica_get_epoch_row(v, replica, STG_AREA_HEAP, &entries, &n);
  if (st != 0) return fail(st, __LINE__);
  // Success without entries is treated as lack of memory, so the loop never runs on a null list.
  if (entries == nullptr) return fail(TBS_ST_ENOMEM, __LINE__);
  for (int32_t i = 0; i < n; ++i) {
    char name[kUtlObjNameSize];
    // A replica whose name can't be read is still listed, under "?". A missing oid ends the
    // printing instead.
    if (map_obj_get_name(v, entries[i].replica_dbid, sizeof name, name) != 0) strcpy(name, "?");
    tbs_oid_t oid{};
    st = map_obj_get_oid(v, entries[i].replica_dbid, &oid);
    if (st != 0) return fail(st, __LINE__);
    char text[64];
    rows.push_back({name, tbs_oid_to_str(&oid, text), entries[i].oplog_id});
  }
  (void)replica_free_epoch_row(v, replica, entries, n);
  // Tells fail that the entries are gone; otherwise a failing end of the transaction would free
  // them twice.
  entries = nullptr;
  st = map_db_end_trans(v, &dbh);
  if (st != 0) return fail(st, __LINE__);
  // Sorted by the collation of the current locale. Rows with equal names, such as several "?",
  // keep the order in which they were read.
  std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
    return strcoll(a.name.c_str(), b.name.c_str()) < 0;
  });
  // Printed only after the transaction has ended, so a failure while reading leaves no partial
  // list on the output.
  for (const Row &r : rows)
    imsg_print(IMSG_KIND_OUT, utl_obj_utl_table(), row(vob::UTL_OBJ_ROW_EPOCH_ROW), r.oid.c_str(),
               static_cast<unsigned long>(r.id), r.name.c_str());
  return 0;
}

}  // extern "C"
