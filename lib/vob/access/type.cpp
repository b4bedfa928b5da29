// The reads every kind of type shares: the facts the access checks read (occurrence rule,
// mastership kind, globalness, the global definition a local copy is tied to by its
// GlobalDefinition hyperlink), the type-manager name along the supertypes, the lists of
// instances, supertypes and required attribute types, the supertype chain, lookup by name,
// the trigger types' references and the comparison of two definitions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "acc_facts.h"
#include "db_server/db_procs.h"
#include "type_priv.h"
#include "vob/access/type.h"
#include "vob/access/attype.h"
#include "vob/access/eltype.h"
#include "vob/access/hltype.h"
#include "vob/access/trtype.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::type::has_master_kind;
using vob::type::kFlagGlobal;
using vob::type::kFlagLocalCopy;
using vob::type::kFlagSharedMastership;
using vob::type::kMgrNameSize;
using vob::type::kType;
using vob::type::may_be_global;

constexpr vob_wkobj_t kTypeWkGlobalDefinition = 24;
constexpr size_t kTypeOwnNameSize = 1024;

tbs_status_t type_flags_of(vobh_t v, tbs_dbid_t type, uint32_t *flags) {
  return vob::acc::flags_of(v, type, flags);
}

// The global definition's messages: texts of the type module, printed as they are.
constexpr const char kTypeTrouble[] =
    "Trouble finding the global definition for local type \"%s\".\n";
constexpr const char kDuplicate[] =
    "Local type \"%s\" has duplicate hyperlinks to its global definition.\n";
constexpr const char kTooMany[] = "Too many global definitions for local type \"%s\".\n";

void print_named(imsg_kind_t kind, const char *format, vobh_t v, tbs_dbid_t type) {
  char name[kTypeOwnNameSize] = "???";
  if (map_obj_get_name(v, type, sizeof name, name) != 0) std::snprintf(name, sizeof name, "???");
  imsg_print(kind, format, -1, name);
}

}  // namespace

extern "C" {

// The result is gathered in a local and stored only on success, so `*occurs` keeps its old value
// after a failure. The meta-type word and manager name come with the same database call and are
// dropped.
tbs_status_t type_get_occurs(vobh_t v, tbs_dbid_t type, vob_occurs_t *occurs) {
  vob_occurs_t got = 0;
  const tbs_status_t st = with_read(
      v, "type_get_occurs", type != 0 && occurs != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::type::debug_validate(v, r, "type_get_occurs", type); s != 0)
          return s;
        vob_mtype_t word = 0;
        char mgr[kMgrNameSize];
        return r.check_db(db_type_get_info(r.dbh(), type, &got, &word, sizeof mgr, mgr),
                          __LINE__);
      },
      kType);
  if (st == 0) *occurs = got;
  return st;
}

tbs_status_t type_get_master_kind(vobh_t v, tbs_dbid_t type, vob_master_kind_t *kind) {
  vob_master_kind_t got = 0;
  const tbs_status_t st = with_read(
      v, "type_get_master_kind", type != 0 && kind != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::type::debug_validate(v, r, "type_get_master_kind", type); s != 0)
          return s;
        vob_mtype_t m = 0;
        tbs_status_t s = r.check(vob::objr::mtype_of(v, type, &m), __LINE__);
        // A kind without a master kind is no failure: the call succeeds and answers 0.
        if (s != 0 || !has_master_kind(m)) return s;
        uint32_t flags = 0;
        s = r.check(type_flags_of(v, type, &flags), __LINE__);
        // 1 is shared mastership, 2 any other. The value is also set when the flag read failed,
        // but then `s` keeps it from reaching the caller.
        got = (flags & kFlagSharedMastership) ? 1 : 2;
        return s;
      },
      kType);
  if (st == 0) *kind = got;
  return st;
}

tbs_status_t type_get_globalness(vobh_t v, tbs_dbid_t type, vob_type_globalness_t *globalness) {
  vob_type_globalness_t got = 0;
  const tbs_status_t st = with_read(
      v, "type_get_globalness", type != 0 && globalness != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::type::debug_validate(v, r, "type_get_globalness", type); s != 0)
          return s;
        uint32_t flags = 0;
        const tbs_status_t s = r.check(type_flags_of(v, type, &flags), __LINE__);
        // 1 is a global type, 2 a local copy, 0 neither. The global flag is tested first, so a
        // type with both flags answers 1.
        got = (flags & kFlagGlobal) ? 1 : (flags & kFlagLocalCopy) ? 2 : 0;
        return s;
      },
      kType);
  if (st == 0) *globalness = got;
  return st;
}

// Success with a null `*gvobh` and a zero `*gtype` means there is no global definition to look
// for: the kind cannot be global, the type is itself global, or it is not a local copy. Callers
// must test the outputs as well as the status.
tbs_status_t type_find_gtype(vobh_t v, tbs_dbid_t local, vobh_t *gvobh, tbs_dbid_t *gtype) {
  static const char kName[] = "type_find_gtype";
  if (gvobh != nullptr) *gvobh = nullptr;
  if (gtype != nullptr) *gtype = 0;
  return with_read(v, kName, local != 0 && gvobh != nullptr && gtype != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t st = vob::acc::mtype_of(v, local, &m);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, kTypeTrouble, -1, "???");
      return r.failed(st, __LINE__);
    }
    if (!may_be_global(m)) return tbs_status_t(0);
    uint32_t flags = 0;
    // A failed flag read falls through on purpose: the steps below are skipped while `st` is set,
    // and the failure is printed with the type's name further down.
    if ((st = type_flags_of(v, local, &flags)) == 0 &&
        ((flags & kFlagGlobal) || !(flags & kFlagLocalCopy)))
      return tbs_status_t(0);
    tbs_dbid_t hltype = 0;
    if (st == 0) st = map_get_wk_obj(v, kTypeWkGlobalDefinition, &hltype);
    // Two ends are enough to tell one definition from several.
    vobh_t far[2] = {nullptr, nullptr};
    tbs_dbid_t far_dbids[2] = {0, 0};
    int unavailable[2] = {0, 0};
    int32_t n = 0;
    ob_cursor_t *cursor = nullptr;
    if (st == 0)
      st = obj_next_hlink_objs(v, local, hltype, 1, &cursor, 2, far, far_dbids, unavailable, &n);
    // The cursor is closed whether or not the read worked. A close failure counts only when
    // nothing failed before it, so the first error is the one reported.
    if (cursor != nullptr) {
      const tbs_status_t closed = ob_cursor_close(v, &cursor);
      if (st == 0) st = closed;
    }
    if (st != 0) {
      print_named(IMSG_KIND_ERROR, kTypeTrouble, v, local);
      return r.failed(st, __LINE__);
    }
    // A local copy must have a reachable definition. No link at all, or a first end that is
    // unavailable, gives a warning and TBS_ST_NOT_FOUND.
    if (n <= 0 || unavailable[0]) {
      print_named(IMSG_KIND_WARNING, kTypeTrouble, v, local);
      return r.failed(TBS_ST_NOT_FOUND, __LINE__);
    }
    if (n >= 2) {
      // Two links to the same object in the same VOB are harmless duplicates: a warning, and the
      // first end is the answer. Two different ends, or a second one that is unavailable and so
      // cannot be compared, are an error.
      if (unavailable[1] || far[1] != far[0] || far_dbids[1] != far_dbids[0]) {
        print_named(IMSG_KIND_ERROR, kTooMany, v, local);
        return r.failed(TBS_ST_ERROR, __LINE__);
      }
      print_named(IMSG_KIND_WARNING, kDuplicate, v, local);
    }
    *gvobh = far[0];
    *gtype = far_dbids[0];
    return tbs_status_t(0);
  }, kType);
}

}  // extern "C"

// --- Manager names, lists and the supertype chain ---

namespace {

using vob::type::check_kind;
using vob::type::close_quietly;
using vob::type::is_type_kind;
using vob::type::next_list;

// The type's own manager name inside the caller's transaction: 1002 when it is empty.
tbs_status_t own_mgr_name(vobh_t v, Read &r, tbs_dbid_t type, std::string *name) {
  vob_occurs_t occurs = 0;
  vob_mtype_t word = 0;
  char mgr[kMgrNameSize] = "";
  const int dst = db_type_get_info(r.dbh(), type, &occurs, &word, sizeof mgr, mgr);
  if (dst != 0)
    return map_db_report_error_trace(v, dst, kType.subsystem, kType.module, __LINE__);
  // An empty name gets its own status so that type_own_find_mgr can tell "go on to the supertypes"
  // from a real failure.
  if (mgr[0] == '\0') return TBS_ST_NOT_FOUND;
  *name = mgr;
  return 0;
}

// The manager name of `type` or, failing that, of its supertypes in list order, depth first.
tbs_status_t type_own_find_mgr(vobh_t v, Read &r, tbs_dbid_t type, tbs_dbid_t *holder,
                               std::string *name) {
  // The type's own name wins over inherited ones. Any status but TBS_ST_NOT_FOUND ends the search
  // here, be it success or failure.
  tbs_status_t st = own_mgr_name(v, r, type, name);
  if (st == 0) *holder = type;
  if (st != TBS_ST_NOT_FOUND) return st;
  ob_cursor_t *cursor = nullptr;
  constexpr int32_t kBatch = 32;
  tbs_dbid_t supers[kBatch];
  do {
    int32_t n = 0;
    st = type_next_supertypes(v, type, &cursor, kBatch, supers, &n);
    if (st != 0 || cursor == nullptr) break;
    // With supertypes B and C, where B has no name but its supertype D has one, D is found before
    // C is looked at. A supertype without a name on its whole branch resets `st` to 0, so the next
    // one gets its turn.
    for (int32_t i = 0; i < n && st == 0; ++i) {
      if (supers[i] == 0) continue;
      st = type_own_find_mgr(v, r, supers[i], holder, name);
      if (st == TBS_ST_NOT_FOUND) st = 0;
      else if (st == 0) st = 1;  // found: end the walk
    }
  } while (st == 0);
  close_quietly(v, &cursor);
  // 1 is a marker inside this function for a name found among the supertypes. It has to become 0
  // here, since the callers, this function included, take 0 for success.
  if (st == 1) return 0;
  return st != 0 ? st : TBS_ST_NOT_FOUND;
}

tbs_status_t type_copy_out(const std::string &text, size_t size, char *buffer, int line) {
  // `size` includes the terminating zero: a name of 5 characters needs a buffer of 6. A name that
  // does not fit is not cut short; the buffer stays untouched and the error is logged under the
  // caller's line.
  if (text.size() + 1 > size) {
    tbs_log_int_error(kType.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::type::kCommonBufferTooSmall, kType.module, line, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// The single supertype inside the caller's transaction: batches of two, so that a second
// entry shows.  None is 0.
tbs_status_t type_supertype_of(vobh_t v, tbs_dbid_t type, tbs_dbid_t *super) {
  *super = 0;
  ob_cursor_t *cursor = nullptr;
  int32_t total = 0;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t batch[2] = {0, 0};
    int32_t n = 0;
    st = type_next_supertypes(v, type, &cursor, 2, batch, &n);
    // A null cursor marks the end of the list, and that is how a type with no supertype or just
    // one leaves the loop.
    if (st != 0 || cursor == nullptr) break;
    if (n > 0 && total == 0) *super = batch[0];
    // One supertype makes the total 1 and the loop asks again to see the end. Two in the first
    // batch make it 2, which stops the loop and is answered as an unexpected state below.
    total += n;
  } while (total <= 1);
  close_quietly(v, &cursor);
  if (st == 0 && total > 1) st = vob::objr::unexpected(kType, __LINE__);
  if (st != 0) *super = 0;
  return st;
}

// Whether `ancestor` lies on the supertype chain above `type` (the type itself not counted).
tbs_status_t above(vobh_t v, tbs_dbid_t type, tbs_dbid_t ancestor, bool *found) {
  *found = false;
  // Climbs one supertype at a time and ends at the first type that has none. That end is tested
  // before the match, so an `ancestor` of 0 is never found.
  tbs_dbid_t t = type;
  for (;;) {
    tbs_dbid_t s = 0;
    if (tbs_status_t st = type_supertype_of(v, t, &s); st != 0) return st;
    if (s == 0) return 0;
    if (s == ancestor) {
      *found = true;
      return 0;
    }
    t = s;
  }
}

// Walks the objects of meta-type `m` in batches of 8; `each(dbid)` answers 0 to go on, 1 to
// stop, or a failure.
template <class Each>
tbs_status_t each_object(vobh_t v, vob_mtype_t m, Each each) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t batch[8];
    int32_t n = 0;
    st = ob_next_objs(v, m, &cursor, 8, batch, &n);
    // The batch is used only while the cursor is still there; the call that reports the end brings
    // no objects to visit.
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) st = each(batch[i]);
  } while (st == 0);
  close_quietly(v, &cursor);
  // The callback's 1 is an early stop, not a failure, so it must not reach the caller as a status.
  return st == 1 ? 0 : st;
}

}  // namespace

extern "C" {

// Answers only for the type itself: an empty name is TBS_ST_NOT_FOUND even when a supertype has
// one. type_find_mgr_name is the call that also searches upwards.
tbs_status_t type_get_mgr_name(vobh_t v, tbs_dbid_t type, size_t size, char *buffer) {
  return with_read(v, "type_get_mgr_name", type != 0 && size > 0 && buffer != nullptr,
                   [&](Read &r) {
                     std::string name;
                     tbs_status_t st = own_mgr_name(v, r, type, &name);
                     if (st == 0) st = type_copy_out(name, size, buffer, __LINE__);
                     return r.check(st, __LINE__);
                   }, kType);
}

tbs_status_t type_find_mgr_name(vobh_t v, tbs_dbid_t type, tbs_dbid_t *named_by, size_t size,
                                char *name) {
  // Traced under its short name.
  if (named_by != nullptr) *named_by = 0;
  return with_read(v, "type_find_mgr",
                   type != 0 && named_by != nullptr && size > 0 && name != nullptr, [&](Read &r) {
                     std::string found;
                     tbs_dbid_t holder = 0;
                     tbs_status_t st = type_own_find_mgr(v, r, type, &holder, &found);
                     if (st == 0) st = type_copy_out(found, size, name, __LINE__);
                     // Set only after the name has been copied, so a buffer that is too small
                     // leaves `*named_by` at 0 and the two outputs never disagree.
                     if (st == 0) *named_by = holder;
                     return r.check(st, __LINE__);
                   }, kType);
}

// This and the next two calls differ only in the database call inside the lambda; next_list takes
// care of the cursor and hands the lambda the position to read from.
tbs_status_t type_next_objs(vobh_t v, tbs_dbid_t type, ob_cursor_t **cursor, int32_t batch,
                            tbs_dbid_t *objs, int32_t *count) {
  return next_list(v, "type_next_objs", kType.subsystem, type, cursor, batch, objs, count,
                   [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                     return db_type_next_objs(dbh, type, position, batch, objs, got);
                   });
}

tbs_status_t type_next_supertypes(vobh_t v, tbs_dbid_t type, ob_cursor_t **cursor,
                                  int32_t batch, tbs_dbid_t *supertypes, int32_t *count) {
  return next_list(v, "type_next_supertypes", kType.subsystem, type, cursor, batch, supertypes,
                   count, [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                     return db_type_next_supertypes(dbh, type, position, batch, supertypes, got);
                   });
}

tbs_status_t type_next_attr_types(vobh_t v, tbs_dbid_t type, ob_cursor_t **cursor,
                                  int32_t batch, tbs_dbid_t *attypes, int32_t *count) {
  return next_list(v, "type_next_attr_types", kType.subsystem, type, cursor, batch, attypes,
                   count, [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                     return db_type_next_attr_types(dbh, type, position, batch, attypes, got);
                   });
}

tbs_status_t type_objs_exist(vobh_t v, tbs_dbid_t type, int *exist) {
  if (exist != nullptr) *exist = 0;
  return with_read(v, "type_objs_exist", type != 0 && exist != nullptr, [&](Read &r) {
    if (tbs_status_t s = vob::type::debug_validate(v, r, "type_objs_exist", type); s != 0) return s;
    ob_cursor_t *cursor = nullptr;
    tbs_status_t st = 0;
    do {
      tbs_dbid_t one = 0;
      int32_t n = 0;
      st = type_next_objs(v, type, &cursor, 1, &one, &n);
      // One object settles the question, so batches of one are enough. The loop goes round again
      // only when a call succeeds without an object and without reaching the end.
      if (st == 0 && cursor != nullptr && n > 0) *exist = 1;
    } while (st == 0 && cursor != nullptr && *exist == 0);
    close_quietly(v, &cursor);
    return r.check(st, __LINE__);
  }, kType);
}

tbs_status_t type_get_supertype(vobh_t v, tbs_dbid_t type, tbs_dbid_t *supertype) {
  if (supertype != nullptr) *supertype = 0;
  return with_read(
      v, "type_get_supertype", type != 0 && supertype != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::type::debug_validate(v, r, "type_get_supertype", type); s != 0)
          return s;
        return r.check(type_supertype_of(v, type, supertype), __LINE__);
      },
      kType);
}

// A type without a supertype is its own root. `*root` is not cleared at the start and is written
// only on success, so after a failure it holds whatever the caller had there.
tbs_status_t type_get_root_type(vobh_t v, tbs_dbid_t type, tbs_dbid_t *root) {
  return with_read(
      v, "type_get_root_type", v != nullptr && type != 0 && root != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::type::debug_validate(v, r, "type_get_root_type", type); s != 0)
          return s;
        tbs_dbid_t t = type;
        for (;;) {
          tbs_dbid_t s = 0;
          if (tbs_status_t st = type_supertype_of(v, t, &s); st != 0) return r.failed(st, __LINE__);
          if (s == 0) break;
          t = s;
        }
        *root = t;
        return tbs_status_t(0);
      },
      kType);
}

tbs_status_t type_has_supertype(vobh_t v, tbs_dbid_t type, tbs_dbid_t candidate, int *has) {
  if (has != nullptr) *has = 0;
  // A zero type has no supertypes, so this is answered with success and 0 before `v` is used. The
  // call is traced by hand because with_read, which is given the name elsewhere, is not reached.
  if (type == 0 && has != nullptr) {
    vob::trace_called(kType.subsystem, "type_has_supertype");
    return 0;
  }
  return with_read(
      v, "type_has_supertype", has != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::type::debug_validate(v, r, "type_has_supertype", type); s != 0)
          return s;
        bool found = false;
        // Any level counts: with A under B under C, both B and C are supertypes of A. A type is
        // not its own supertype, and a candidate of 0 answers 0.
        const tbs_status_t st = r.check(above(v, type, candidate, &found), __LINE__);
        *has = found ? 1 : 0;
        return st;
      },
      kType);
}

tbs_status_t type_has_subtype(vobh_t v, tbs_dbid_t type, int *has) {
  static const char kName[] = "type_has_subtype";
  if (has != nullptr) *has = 0;
  return with_read(v, kName, type != 0 && has != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    if (tbs_status_t s = check_kind(v, r, kName, type, is_type_kind, &m); s != 0) return s;
    // There is no downward list to read, so every object of the type's own meta-type is asked for
    // its supertype. Looking one level up is enough, because a deeper subtype implies a direct
    // one. The cost grows with the number of types of that kind.
    const tbs_status_t st = each_object(v, m, [&](tbs_dbid_t obj) -> tbs_status_t {
      tbs_dbid_t s = 0;
      if (tbs_status_t e = type_supertype_of(v, obj, &s); e != 0) return e;
      if (s != type || s == 0) return 0;
      *has = 1;
      return 1;
    });
    return r.check(st, __LINE__);
  }, kType);
}

// Collects subtypes at every depth, each object being tested by climbing its supertypes. With
// none, `*count` is 0 but `*subtypes` is still an allocated array, which for STG_AREA_HEAP the
// caller has to free.
tbs_status_t type_get_subtypes(vobh_t v, tbs_dbid_t type, stg_area_t area, int32_t *count,
                               tbs_dbid_t **subtypes) {
  static const char kName[] = "type_get_subtypes";
  if (count != nullptr) *count = 0;
  if (subtypes != nullptr) *subtypes = nullptr;
  return with_read(
      v, kName, type != 0 && area != STG_AREA_NULL && count != nullptr && subtypes != nullptr,
      [&](Read &r) {
        vob_mtype_t m = 0;
        if (tbs_status_t s = check_kind(v, r, kName, type, is_type_kind, &m); s != 0) return s;
        // A growable array of the caller's area: first room for 3, then the larger of twice
        // the room and one more than the count.
        int32_t room = 3;
        auto *list = static_cast<tbs_dbid_t *>(stg_alloc(area, sizeof(tbs_dbid_t) * size_t(room)));
        if (list == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
        int32_t n = 0;
        const tbs_status_t st = each_object(v, m, [&](tbs_dbid_t obj) -> tbs_status_t {
          bool found = false;
          // Returns 0 for an object that is not below `type`, so the walk goes on, and the failure
          // itself when the climb failed.
          if (tbs_status_t e = above(v, obj, type, &found); e != 0 || !found) return e;
          // Room goes from 3 to 6 to 12: the fourth subtype finds n == room == 3 and grows to
          // max(6, 4) = 6.
          if (n == room) {
            const int32_t grown = std::max(2 * room, n + 1);
            void *bigger = area == STG_AREA_HEAP
                               ? stg_realloc(list, sizeof(tbs_dbid_t) * size_t(grown))
                               : stg_alloc(area, sizeof(tbs_dbid_t) * size_t(grown));
            // `list` still points to the old block here, so the failure path below can free it.
            if (bigger == nullptr) return TBS_ST_ENOMEM;
            // Outside the heap a new block is taken rather than the old one resized, so the
            // entries are carried over by hand and the old block stays in the area.
            if (area != STG_AREA_HEAP) memcpy(bigger, list, sizeof(tbs_dbid_t) * size_t(n));
            list = static_cast<tbs_dbid_t *>(bigger);
            room = grown;
          }
          list[n++] = obj;
          return 0;
        });
        if (st != 0) {
          if (area == STG_AREA_HEAP) stg_free(list);
          return r.failed(st, __LINE__);
        }
        *count = n;
        *subtypes = list;
        return tbs_status_t(0);
      }, kType);
}

// `*type` stays 0 on every failure, including an obsolete type refused because of
// `reject_obsolete`. Without that flag an obsolete type is returned like any other.
tbs_status_t type_lookup(vobh_t v, int32_t mtype, const char *name, int reject_obsolete,
                         tbs_dbid_t *type) {
  static const char kName[] = "type_lookup";
  if (type != nullptr) *type = 0;
  return with_read(v, kName, name != nullptr && type != nullptr, [&](Read &r) {
    if (!is_type_kind(mtype)) return vob::type::refuse_kind(r, kName, mtype, __LINE__);
    tbs_dbid_t found = 0;
    tbs_status_t st = map_obj_resolve_name(v, mtype, name, &found);
    if (st != 0) return r.failed(st, __LINE__);
    if (reject_obsolete) {
      int obsolete = 0;
      if ((st = obj_get_obsolete(v, found, &obsolete)) != 0) return r.failed(st, __LINE__);
      // An obsolete type has a message of its own, as TBS_ST_ERROR alone would not tell the user
      // why an existing name was refused.
      if (obsolete) {
        imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::type::kVobTypeObsolete, name);
        return r.failed(TBS_ST_ERROR, __LINE__);
      }
    }
    *type = found;
    return tbs_status_t(0);
  }, kType);
}

tbs_status_t type_refd_by_trtype(vobh_t v, tbs_dbid_t obj, int *refd) {
  static const char kName[] = "type_refd_by_trtype";
  if (refd != nullptr) *refd = 0;
  return with_read(v, kName, obj != 0 && refd != nullptr, [&](Read &r) {
    // The kinds a restriction list can name.
    auto nameable = [](vob_mtype_t m) {
      return is_type_kind(m) || m == 2 || m == 5 || m == 28 || m == 33 || (m >= 35 && m <= 39) ||
             m == 41 || m == 42;
    };
    // An object of a kind that no restriction can name is refused as a wrong argument rather than
    // answered with "not referenced".
    if (tbs_status_t s = check_kind(v, r, kName, obj, nameable); s != 0) return s;
    const tbs_status_t st =
        each_object(v, vob::type::kMtypeTrType, [&](tbs_dbid_t trtype) -> tbs_status_t {
          vob_trtype_info_t info{};
          // Each record is copied to the heap and freed in the same round, so only one is held at
          // a time. `*refd` is set before the free because the restrictions are gone after it.
          if (tbs_status_t e = trtype_get_info(v, trtype, STG_AREA_HEAP, &info); e != 0) return e;
          for (int32_t i = 0; i < info.restriction_count; ++i)
            if (info.restrictions[i].dbid == obj) *refd = 1;
          trtype_free_info(&info);
          // One reference is enough: 1 stops each_object, which turns it back into success.
          return *refd ? 1 : 0;
        });
    return r.check(st, __LINE__);
  }, kType);
}

}  // extern "C"

// --- Comparison of two type definitions ---

namespace {

// One operand of the comparison: a type in its VOB, or a type-data record whose supertype is
// a dbid of `v`.
struct Side {
  vobh_t v;
  tbs_dbid_t type;
  const type_data_t *data;
};

constexpr const char kUnsupportedCompare[] =
    "INTERNAL ERROR: type_compare_type_data called with unsupported meta-type\n";

// This and the next four helpers hide the two forms from the comparison: a zero type reads the
// record's field, any other goes to the database.
tbs_status_t type_name_of(const Side &s, std::string *name) {
  if (s.type == 0) {
    *name = s.data->name;
    return 0;
  }
  char buf[256] = "";
  const tbs_status_t st = map_obj_get_name(s.v, s.type, sizeof buf, buf);
  *name = buf;
  return st;
}

tbs_status_t type_mtype_of(const Side &s, vob_mtype_t *m) {
  if (s.type == 0) {
    *m = s.data->mtype;
    return 0;
  }
  return vob::objr::mtype_of(s.v, s.type, m);
}

tbs_status_t master_kind_of(const Side &s, vob_master_kind_t *k) {
  if (s.type == 0) {
    *k = s.data->master_kind;
    return 0;
  }
  return type_get_master_kind(s.v, s.type, k);
}

tbs_status_t occurs_of(const Side &s, vob_occurs_t *o) {
  if (s.type == 0) {
    *o = s.data->occurs;
    return 0;
  }
  return type_get_occurs(s.v, s.type, o);
}

// Overload for an operand; the three-argument form above does the reading for a type in its VOB.
// In both forms a result of 0 means no supertype.
tbs_status_t type_supertype_of(const Side &s, tbs_dbid_t *super) {
  if (s.type == 0) {
    *super = s.data->supertype;
    return 0;
  }
  return type_get_supertype(s.v, s.type, super);
}

// An element type's manager name ("" for none), element meta-type, merge type and
// preserve-time flag.
struct ElementFacts {
  std::string mgr;
  vob_mtype_t elem_mtype = 0;
  int32_t merge = 0;
  int preserve = 0;
};

// Fetches all four facts in one read. Unlike own_mgr_name, an empty manager name is not an error
// here, so two element types without one compare as equal.
tbs_status_t element_facts(const Side &s, ElementFacts *f) {
  if (s.type == 0) {
    f->mgr = s.data->mgr_name;
    f->elem_mtype = s.data->elem_mtype;
    f->merge = s.data->merge_type;
    f->preserve = s.data->preserve_time != 0;
    return 0;
  }
  return with_read(s.v, "type_compare_type_data", true, [&](Read &r) {
    vob_occurs_t occurs = 0;
    char mgr[kMgrNameSize] = "";
    if (int dst = db_type_get_info(r.dbh(), s.type, &occurs, &f->elem_mtype, sizeof mgr, mgr);
        dst != 0)
      return r.db_failed(dst, __LINE__);
    f->mgr = mgr;
    uint32_t flags = 0;
    if (tbs_status_t st = r.check(type_flags_of(s.v, s.type, &flags), __LINE__); st != 0) return st;
    f->preserve = (flags & vob::type::kFlagPreserveTime) != 0;
    return r.check(eltype_get_mergetype(s.v, s.type, &f->merge), __LINE__);
  }, kType);
}

// Declared ahead because it and compare_elements call each other, once for each level of
// supertypes.
tbs_status_t type_compare(const Side &a, const Side &b, int *same);

tbs_status_t compare_elements(const Side &a, const Side &b, int *same) {
  tbs_dbid_t sa = 0, sb = 0;
  tbs_status_t st = type_supertype_of(a, &sa);
  if (st == 0) st = type_supertype_of(b, &sb);
  // One side with a supertype and the other without is a difference: the status is 0 and `*same`
  // keeps the 0 that type_compare put there.
  if (st != 0 || (sa == 0) != (sb == 0)) return st;
  if (sa != 0) {
    int super_same = 0;
    // The supertypes are compared as full types, by name, kind and so on upwards. For a record
    // operand the supertype is looked up in `b.v`, so that handle is needed even when no second
    // type is given.
    if ((st = type_compare(Side{a.v, sa, nullptr}, Side{b.v, sb, nullptr}, &super_same)) != 0 ||
        !super_same)
      return st;
  }
  ElementFacts fa, fb;
  if ((st = element_facts(a, &fa)) != 0 || (st = element_facts(b, &fb)) != 0) return st;
  *same = fa.mgr == fb.mgr && fa.merge == fb.merge && fa.elem_mtype == fb.elem_mtype &&
          fa.preserve == fb.preserve;
  return 0;
}

tbs_status_t compare_attypes(const Side &a, const Side &b, int *same) {
  // A scratch area holds whatever attype_get_info allocates for both sides; deleting it at the end
  // releases everything at once, also after a failure.
  stg_area_t area = stg_create_area(1024);
  if (area == STG_AREA_NULL) return TBS_ST_ENOMEM;
  vob_attype_vinfo_t va{}, vb{};
  // `a` is read from the database without a test because it is never a record:
  // type_compare_type_data returns early for a zero t1, and the recursion passes real supertypes
  // only.
  tbs_status_t st = attype_get_info(a.v, a.type, area, &va);
  if (st == 0 && b.type != 0) st = attype_get_info(b.v, b.type, area, &vb);
  // A record operand already carries its value information, so it is compared in place without a
  // copy.
  if (st == 0) *same = attype_cmp_info(&va, b.type != 0 ? &vb : &b.data->vinfo);
  stg_delete_area(&area);
  return st;
}

tbs_status_t type_compare(const Side &a, const Side &b, int *same) {
  *same = 0;
  std::string na, nb;
  tbs_status_t st = type_name_of(a, &na);
  if (st == 0) st = type_name_of(b, &nb);
  // The pattern of the tests that follow: a failure returns its status, while a difference returns
  // 0 with `*same` still 0. Callers must not read success as equality.
  if (st != 0 || na != nb) return st;
  vob_mtype_t ma = 0, mb = 0;
  if ((st = type_mtype_of(a, &ma)) != 0 || (st = type_mtype_of(b, &mb)) != 0 || ma != mb) return st;
  // Kinds without a master kind skip this test; for a record its field would otherwise be compared
  // with the 0 that type_get_master_kind answers.
  if (has_master_kind(ma)) {
    vob_master_kind_t ka = 0, kb = 0;
    if ((st = master_kind_of(a, &ka)) != 0 || (st = master_kind_of(b, &kb)) != 0 || ka != kb)
      return st;
  }
  vob_occurs_t oa = 0, ob = 0;
  switch (ma) {
    case vob::type::kMtypeElemType:
      return compare_elements(a, b, same);
    case vob::type::kMtypeBrType:
    case vob::type::kMtypeLbType:
    case vob::type::kMtypeAtType:
      // Element types do not come this way, so their occurrence rule is not part of the
      // comparison. Branch and label types are equal once it agrees; attribute types must also
      // match in their value information.
      if ((st = occurs_of(a, &oa)) != 0 || (st = occurs_of(b, &ob)) != 0 || oa != ob) return st;
      if (ma == vob::type::kMtypeAtType) return compare_attypes(a, b, same);
      *same = 1;
      return 0;
    case vob::type::kMtypeHlType: {
      vob_occurs_t fa = 0, fb = 0;
      // A hyperlink type has two occurrence values. The first output is matched with the record's
      // `occurs2`, the second with its `occurs`; swapping them would make equal definitions
      // differ.
      if ((st = hltype_get_occurs(a.v, a.type, &fa, &oa)) != 0) return st;
      if (b.type != 0) {
        if ((st = hltype_get_occurs(b.v, b.type, &fb, &ob)) != 0) return st;
      } else {
        ob = b.data->occurs;
        fb = b.data->occurs2;
      }
      *same = oa == ob && fa == fb;
      return 0;
    }
    // Reached only when the names, the kinds and any master kinds agree. Two unsupported types
    // with different names have already been answered as different, without an error.
    default:
      imsg_print(IMSG_KIND_ERROR, kUnsupportedCompare, -1);
      return TBS_ST_ERROR;
  }
}

}  // namespace

// The first operand is always a type in a VOB; the second is a type when t2 is nonzero and the
// record otherwise. A record passed along with a nonzero t2 is ignored.
extern "C" tbs_status_t type_compare_type_data(vobh_t v1, tbs_dbid_t t1, vobh_t v2, tbs_dbid_t t2,
                                               const void *type_data, int *same) {
  const auto *data = static_cast<const type_data_t *>(type_data);
  static const char kName[] = "type_compare_type_data";
  vob::trace_called(kType.subsystem, kName);
  if (same == nullptr) return vob::objr::invalid(kType, kName, __LINE__);
  *same = 0;
  // Both sides missing counts as agreement. This and the next test come before the handle checks,
  // so a missing operand is answered even when a handle is not valid.
  if (t1 == 0 && t2 == 0 && data == nullptr) {
    *same = 1;
    return 0;
  }
  // One side missing: nothing to agree with.
  if (t1 == 0 || (t2 == 0 && data == nullptr)) return 0;
  if (!VOB_CHECK_HANDLE(v1, kType.module) || !VOB_CHECK_HANDLE(v2, kType.module))
    return TBS_ST_ERROR;
  return type_compare(Side{v1, t1, nullptr}, Side{v2, t2, data}, same);
}
