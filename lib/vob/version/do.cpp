// Derived-object reads: the record of a derived object (names, data, configuration record),
// its id string, the derived objects of a directory, and the views' reference counts.
#include <cstring>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/date.h"
#include "ob_cursor_priv.h"
#include "tbs/tbs_pname.h"
#include "ver_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/pool.h"
#include "vob/session/utl_obj.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/ver.h"
#include "vob/version/ver_n.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;

// Tags the traces and error reports of the functions below: the subsystem name, then the module
// name.
constexpr vob::objr::Facility kDo{"vob/do", "do"};

// Size of the local name buffers, terminating zero included, so the longest name that fits has
// 1023 characters.
constexpr size_t kDoPnameSize = 1024;
// The database answers the configuration records of at most this many derived objects a call.
constexpr int32_t kCrhChunk = 50;
// The derived objects of a junk directory are read this many a call.
constexpr int32_t kJunkBatch = 64;

// The kinds accepted as derived objects. do_get_data treats 6 apart from the other three, so a
// kind added here needs a decision there as well.
bool do_is_do_kind(vob_mtype_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }

// Runs inside the caller's read, which must already be started. The callers return a nonzero
// status at once, before they touch the object's record.
tbs_status_t check_do(Read &r, const char *routine, tbs_dbid_t dobj) {
  return vob::verr::check_kind(r, kDo, routine, dobj, do_is_do_kind);
}

// The total reference count of a derived object in a read transaction of the reference area;
// the database's status comes back as it is (2: the object has no counts).
int32_t read_total(vobh_t v, const char *routine, const tbs_oid_t *oid, int32_t *total,
                   tbs_status_t *st) {
  Read r(v, routine, kDo);
  db_db_h_t dbh = nullptr;
  *st = map_db_start_trans(v, MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_READ, &dbh);
  // The returned 0 means nothing here, as no count was read. Callers must therefore look at *st
  // before they use the return value or *total.
  if (*st != 0) return 0;
  // DB_S_NOT_FOUND is an answer rather than a failure: the transaction ends normally and the code
  // goes back to the caller, while other nonzero codes are reported and abort it.
  const int32_t db = db_do_lc_get(dbh, oid, total);
  if (db != 0 && db != DB_S_NOT_FOUND) {
    *st = map_db_report_error_trace(v, db, kDo.subsystem, kDo.module, __LINE__);
    (void)map_db_abort_trans(v, &dbh);
    return db;
  }
  *st = map_db_end_trans(v, &dbh);
  return db;
}

// Same character, "/" and "\" being one.
bool same_name(const char *a, const char *b) {
  // Comparing "a/b" with "a\b", both flags are true at the second character, so the characters
  // themselves are not compared. If one name is shorter, its terminating zero differs from the
  // other's character and the loop returns before it reads past the end.
  for (;; ++a, ++b) {
    const bool sa = *a == '/' || *a == '\\', sb = *b == '/' || *b == '\\';
    if (sa != sb || (!sa && *a != *b)) return false;
    if (*a == '\0') return true;
  }
}

bool do_is_sep(char c) { return c == '/' || c == '\\'; }

// A name directly below `prefix` (one separator after it and no further one), or with the
// empty prefix a name without a separator after its first character.
bool directly_below(const char *name, const char *prefix) {
  const size_t n = strlen(prefix);
  // The search starts at the second character, so "x" and "/x" pass while "a/x" does not. The test
  // for an empty name comes first because name + 1 would otherwise lie beyond the terminating
  // zero.
  if (n == 0) return name[0] != '\0' && strpbrk(name + 1, "/\\") == nullptr;
  // Once the first n characters match, name has at least n of them, so name[n] can be read. With
  // prefix "d/e", "d/e/x" passes, while "d/ex" and "d/e/x/y" fail. The prefix must come without a
  // trailing separator, since the separator is looked for right after it.
  if (strncmp(name, prefix, n) != 0 || !do_is_sep(name[n])) return false;
  return strpbrk(name + n + 1, "/\\") == nullptr;
}

// One batch of a listing of `area` through the cursor protocol: `ask(dbh, position, got)`
// calls the database and returns its status.
template <class Ask>
tbs_status_t next_in(vobh_t v, const char *routine, int32_t area, bool args_ok,
                     ob_cursor_t **cursor, int32_t max, int32_t *count, Ask ask) {
  // The caller sums up the checks of its own output arrays in args_ok; the arguments shared by the
  // listings are checked here. The closures capture max themselves, so the value given here must
  // be the one they pass to the database, or the batch could outgrow what the cursor code expects.
  vob::trace_called(kDo.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  if (!args_ok || cursor == nullptr || max <= 0 || count == nullptr)
    return vob::objr::invalid(kDo, routine, __LINE__);
  const vob::cursor::Member m{routine, kDo.subsystem, kDo.module, area};
  return vob::cursor::next_batch(
      v, m, cursor, max, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // A database status is turned into a reported tbs status here, so that the closures need
        // only make the call.
        const int32_t db = ask(dbh, position, got);
        return db != 0 ? map_db_report_error_trace(v, db, kDo.subsystem, kDo.module, __LINE__)
                       : 0;
      });
}

}  // namespace

extern "C" {

// Formats the id string from the object's fstat and its database id. The size counts the
// terminating zero: a text of 20 characters needs a size of at least 21.
tbs_status_t do_get_idstr(vobh_t v, tbs_dbid_t dobj, size_t size, char *buffer) {
  static constexpr const char kName[] = "do_get_idstr";
  return with_read(
      v, kName, buffer != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_do(r, kName, dobj);
        if (s != 0) return s;
        tbs_fstat_db_t fstat{};
        if ((s = r.check(obj_get_fstat_db(v, dobj, 0, &fstat), __LINE__)) != 0) return s;
        // Formatted locally first, so that a buffer that is too small is refused without having
        // been partly written.
        char text[kDoPnameSize];
        (void)tbs_format_do_idstr(text, 0, fstat, dobj);
        if (strlen(text) + 1 > size) return r.failed(vob::verr::too_small(__LINE__), __LINE__);
        memcpy(buffer, text, strlen(text) + 1);
        return tbs_status_t(0);
      },
      kDo);
}

// The outputs are optional, except that elements, names and count come together or not at all. The
// caller's variables are set only at the very end, after the last step that can fail, so an error
// leaves them as they were. With STG_AREA_HEAP the caller releases the arrays through
// do_free_name_info; with another area they belong to that area.
tbs_status_t do_get_info(vobh_t v, tbs_dbid_t dobj, stg_area_t area, tbs_dbid_t **elements,
                         char ***names, int32_t *count, tbs_oid_t *oid, vob_cr_h_t *crh,
                         int *has_data, int *in_use, tbs_dbid_t *pool) {
  static constexpr const char kName[] = "do_get_info";
  const bool want_names = elements != nullptr || names != nullptr || count != nullptr;
  // Compares the pointers pairwise for being null, so one or two of the three without the rest is
  // refused.
  const bool names_ok = (elements != nullptr) == (names != nullptr) &&
                        (names != nullptr) == (count != nullptr);
  vob::trace_called(kDo.subsystem, kName);
  if (!names_ok) return vob::objr::invalid(kDo, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  Read r(v, kName, kDo);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  if ((st = check_do(r, kName, dobj)) != 0) return st;
  db_dbid_t *db_elements = nullptr;
  char **db_names = nullptr;
  int32_t number = 0;
  tbs_boolean_t shared = 0;
  db_dbid_t place = 0, in_pool = 0, record = 0;
  // in_use needs both values: the shared flag decides which rule applies, and the container
  // answers it for shared data.
  const bool want_place = has_data != nullptr || in_use != nullptr;
  // A null pointer is passed for what the caller did not ask for, so its local variable keeps the
  // zero it was initialized with.
  const int32_t db = db_do_get_info(
      r.dbh(), dobj, want_names ? &db_elements : nullptr, want_names ? &db_names : nullptr,
      want_names ? &number : nullptr, want_place ? &shared : nullptr,
      want_place ? &place : nullptr, pool != nullptr ? &in_pool : nullptr,
      crh != nullptr ? &record : nullptr);
  if ((st = r.check_db(db, __LINE__)) != 0) return st;
  // The names handed on: the database's own arrays on the heap, else copies in the area.
  auto give_back = [&](db_db_h_t dbh) {
    // Without want_names the database handed out no arrays. The handle is a parameter because the
    // arrays may also have to go back after the read has ended, when there is none to give.
    if (want_names) (void)db_do_free_info(dbh, db_elements, db_names, number);
  };
  tbs_oid_t the_oid{};
  // want_place is part of the test because shared is still 0 when it was not asked for, which
  // would otherwise look like data kept in a view.
  const bool view_resident = want_place && shared == 0;
  // The reference counts are looked up by OID, so the OID is fetched while this read is open even
  // if the caller wants only in_use.
  if (oid != nullptr || (in_use != nullptr && view_resident)) {
    if ((st = map_obj_get_oid(v, dobj, &the_oid)) != 0) {
      give_back(r.dbh());
      return r.failed(st, __LINE__);
    }
  }
  // For the heap the database's arrays are handed on directly, without a copy.
  tbs_dbid_t *out_elements = db_elements;
  char **out_names = db_names;
  if (want_names && area != STG_AREA_HEAP) {
    // The added 1 is a single byte, which keeps the request above zero when there are no names:
    // for number 0 it asks for 1 byte.
    out_elements = static_cast<tbs_dbid_t *>(stg_alloc(area, sizeof(tbs_dbid_t) * size_t(number) + 1));
    out_names = static_cast<char **>(stg_alloc(area, sizeof(char *) * size_t(number) + 1));
    for (int32_t i = 0; out_elements != nullptr && out_names != nullptr && i < number; ++i) {
      out_elements[i] = db_elements[i];
      out_names[i] = stg_area_strdup(area, db_names[i]);
      // Clearing out_names both ends the loop through its condition and marks the failure for the
      // test after it.
      if (out_names[i] == nullptr) out_names = nullptr;
    }
    // The copies no longer need the database's arrays, so they go back here whether or not the
    // copying worked. That is why the later error paths release them only for STG_AREA_HEAP.
    give_back(r.dbh());
    if (out_elements == nullptr || out_names == nullptr) {
      tbs_log_int_error(kDo.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        vob::cursor::kCommonNoStorage, kDo.module, __LINE__, nullptr);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  int used = 0;
  // Shared data counts as in use when the object has a container. The view-resident case has to
  // wait until this read is finished.
  if (in_use != nullptr && !view_resident) used = place != 0 ? 1 : 0;
  // If ending the read fails, the caller gets no names, so heap arrays must be released here.
  if ((st = r.finish_or(__LINE__, [&](db_db_h_t dbh) {
         if (area == STG_AREA_HEAP) give_back(dbh);
       })) != 0)
    return st;
  if (in_use != nullptr && view_resident) {
    // A derived object whose data stays in a view is in use while a view refers to it.
    int32_t total = 0;
    // Called only after the read above has finished, because it opens a transaction of its own in
    // the reference area.
    const int32_t ref = read_total(v, kName, &the_oid, &total, &st);
    if (st != 0) {
      // The read is over, so there is no database handle to pass along with the arrays.
      if (want_names && area == STG_AREA_HEAP) give_back(nullptr);
      return st;
    }
    // An object without counts gives DB_S_NOT_FOUND and so is not in use; a total of 2 gives 1, a
    // total of 0 gives 0.
    used = ref == 0 && total > 0 ? 1 : 0;
  }
  if (want_names) {
    *elements = out_elements;
    *names = out_names;
    *count = number;
  }
  if (oid != nullptr) *oid = the_oid;
  if (crh != nullptr) *crh = record;
  if (has_data != nullptr) *has_data = shared != 0 ? 1 : 0;
  if (in_use != nullptr) *in_use = used;
  if (pool != nullptr) *pool = in_pool;
  return 0;
}

// Null for the other outputs keeps this to the names: neither the OID nor the reference counts are
// read. The rules on the three pointers and on who frees the arrays are those of do_get_info.
tbs_status_t do_get_names(vobh_t v, tbs_dbid_t dobj, stg_area_t area, tbs_dbid_t **elements,
                          char ***names, int32_t *count) {
  vob::trace_called(kDo.subsystem, "do_get_names");
  return do_get_info(v, dobj, area, elements, names, count, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
}

// Only for arrays obtained with STG_AREA_HEAP, which are the database's own. Copies made in
// another area must not come here. The count must be the one returned with the arrays.
tbs_status_t do_free_name_info(vobh_t v, tbs_dbid_t *elements, char **names, int32_t count) {
  return vob::objr::with_release(
      v, "do_free_name_info", true,
      [&](db_db_h_t dbh) {
        (void)db_do_free_info(dbh, elements, names, count);
        return tbs_status_t(0);
      },
      kDo);
}

// Unlike in do_get_info, the three outputs are required.
tbs_status_t do_get_locn_info(vobh_t v, tbs_dbid_t dobj, int *has_data, tbs_dbid_t *pool,
                              tbs_dbid_t *container) {
  static constexpr const char kName[] = "do_get_locn_info";
  // The answers wait in locals until the read has ended well, so a failure leaves the caller's
  // variables unchanged.
  tbs_boolean_t shared = 0;
  db_dbid_t place = 0, in_pool = 0;
  const tbs_status_t st = with_read(
      v, kName, has_data != nullptr && pool != nullptr && container != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_do(r, kName, dobj);
        if (s != 0) return s;
        return r.check_db(db_do_get_info(r.dbh(), dobj, nullptr, nullptr, nullptr, &shared,
                                         &place, &in_pool, nullptr),
                          __LINE__);
      },
      kDo);
  if (st != 0) return st;
  *has_data = shared != 0 ? 1 : 0;
  *pool = in_pool;
  *container = place;
  return 0;
}

// Finds the path of the object's data by joining the pool's directory, in the requested form, with
// the container's name below it. An object checked in as a version takes the path from the version
// code instead.
tbs_status_t do_get_data(vobh_t v, tbs_dbid_t dobj, int form, size_t size, char *buffer) {
  static constexpr const char kName[] = "do_get_data";
  // Carries the decision out of the closure, since the version's data may be asked for only once
  // the read has ended.
  bool as_version = false;
  const tbs_status_t st = with_read(
      v, kName, buffer != nullptr,
      [&](Read &r) {
        vob_mtype_t m = 0;
        tbs_status_t s = r.check(vob::objr::mtype_of(v, dobj, &m), __LINE__);
        if (s != 0) return s;
        if (m == 6) {
          // A derived object checked in as a version: its data is the version's, read once
          // this transaction has ended (a cleartext construction refuses a held one).
          as_version = true;
          return tbs_status_t(0);
        }
        // The kind is tested here instead of through check_do because kind 6 has already branched
        // off and any other kind is reported as not supported.
        if (m != 9 && m != 22 && m != 26)
          return r.failed(vob::objr::not_supported(kDo, kName, m, __LINE__), __LINE__);
        tbs_boolean_t shared = 0;
        db_dbid_t place = 0, in_pool = 0;
        if ((s = r.check_db(db_do_get_info(r.dbh(), dobj, nullptr, nullptr, nullptr, &shared,
                                           &place, &in_pool, nullptr),
                            __LINE__)) != 0)
          return s;
        // Data that is not shared has no container in a pool, so there is no path to build and the
        // answer is not found.
        if (shared == 0 || place == 0) return r.failed(TBS_ST_NOT_FOUND, __LINE__);
        char dir[kDoPnameSize];
        if ((s = r.check(pool_get_pname(v, in_pool, form, sizeof dir, dir), __LINE__)) != 0)
          return s;
        // The container's name is read as a separate part; only the joined path is held against
        // the caller's size.
        char leaf[kDoPnameSize];
        if ((s = r.check_db(db_container_get_pname(r.dbh(), place, int32_t(sizeof leaf), leaf),
                            __LINE__)) != 0)
          return s;
        return r.check(utl_concat_pname(dir, leaf, size, buffer), __LINE__);
      },
      kDo);
  // A failed read and a finished pool path both return here; just the version case goes on.
  if (st != 0 || !as_version) return st;
  return ver_get_data(v, dobj, form, size, buffer);
}

// An empty request may pass a null dos, but containers and count are needed even then.
tbs_status_t do_oids_get_containers(vobh_t v, const tbs_oid_t *dos, int32_t number,
                                    size_t size, vob_do_container_info_t *containers,
                                    int32_t *count) {
  static constexpr const char kName[] = "do_oids_get_containers";
  return with_read(
      v, kName, (dos != nullptr || number == 0) && containers != nullptr && count != nullptr,
      [&](Read &r) {
        // The database wants a place for the space used; the value stays here, and the caller
        // learns only the count.
        size_t used = 0;
        return r.check_db(db_do_containers(r.dbh(), dos, number, containers, size, nullptr,
                                           &used, count),
                          __LINE__);
      },
      kDo);
}

tbs_status_t do_oid_get_crh(vobh_t v, const tbs_oid_t *oid, vob_cr_h_t *crh) {
  static constexpr const char kName[] = "do_oid_get_crh";
  // Cleared before the arguments are checked, so that each failure leaves 0 in *crh instead of an
  // old handle.
  if (crh != nullptr) *crh = 0;
  return with_read(
      v, kName, oid != nullptr && crh != nullptr,
      [&](Read &r) {
        db_dbid_t record = 0;
        const tbs_status_t s = r.check_db(db_cr_lookup_by_do(r.dbh(), oid, &record), __LINE__);
        if (s == 0) *crh = record;
        return s;
      },
      kDo);
}

// Works in two reads, one after the other: the first checks the kind and maps the database id to
// the OID, the second looks the record up by that OID. The first must be over before
// do_oid_get_crh starts its own.
tbs_status_t do_get_crh(vobh_t v, tbs_dbid_t dobj, vob_cr_h_t *crh) {
  static constexpr const char kName[] = "do_get_crh";
  if (crh != nullptr) *crh = 0;
  tbs_oid_t oid{};
  tbs_status_t st = with_read(
      v, kName, crh != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_do(r, kName, dobj);
        return s != 0 ? s : r.check(map_obj_get_oid(v, dobj, &oid), __LINE__);
      },
      kDo);
  if (st != 0) return st;
  return do_oid_get_crh(v, &oid, crh);
}

// Looks the OIDs up in chunks, each in its own read, and writes the handle of oids[i] to crhs[i].
// If a later chunk fails, *found still tells how many entries the earlier chunks handled.
tbs_status_t do_oid_get_crhs(vobh_t v, int32_t count, const tbs_oid_t *oids, vob_cr_h_t *crhs,
                             int32_t *found) {
  static constexpr const char kName[] = "do_oid_get_crhs";
  vob::trace_called(kDo.subsystem, kName);
  if (count < 0 || (count > 0 && (oids == nullptr || crhs == nullptr)) || found == nullptr)
    return vob::objr::invalid(kDo, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  *found = 0;
  const tbs_oid_t *chunk[kCrhChunk];
  // The step is what the database handled, not what was asked. With 120 OIDs and full answers the
  // chunks are 50, 50 and 20; if the first call handles only 30, the next one starts at entry 30.
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < kCrhChunk ? count - done : kCrhChunk;
    // The database call takes an array of pointers, so the OIDs themselves are not copied.
    for (int32_t i = 0; i < n; ++i) chunk[i] = &oids[done + i];
    Read r(v, kName, kDo);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st != 0) return st;
    int32_t got = 0;
    if ((st = r.check_db(db_cr_lookup_by_dos(r.dbh(), n, chunk, crhs + done, &got), __LINE__)) !=
        0)
      return st;
    if ((st = r.finish(__LINE__)) != 0) return st;
    // An answer above n is refused as well, since done would then skip OIDs that were never asked
    // for.
    if (got <= 0 || got > n) {
      // An answer that handles none of the chunk would ask for the same chunk for ever.
      return vob::objr::unexpected(kDo, __LINE__);
    }
    *found += got;
    done += got;
  }
  return 0;
}

// Goes through the record's handle: the OID gives the handle, the handle gives the record. If the
// lookup fails, its status is returned and cr_get_cr is not called.
tbs_status_t do_oid_get_cr(vobh_t v, const tbs_oid_t *oid, tbs_dbid_t *view,
                           tbs_cr_compressed_t **cr) {
  vob::trace_called(kDo.subsystem, "do_oid_get_cr");
  vob_cr_h_t crh = 0;
  const tbs_status_t st = do_oid_get_crh(v, oid, &crh);
  return st != 0 ? st : cr_get_cr(v, crh, view, cr);
}

// The same two steps as do_oid_get_cr, starting from a database id, so the kind of the object is
// checked on the way.
tbs_status_t do_get_cr(vobh_t v, tbs_dbid_t dobj, tbs_dbid_t *view, tbs_cr_compressed_t **cr) {
  vob::trace_called(kDo.subsystem, "do_get_cr");
  vob_cr_h_t crh = 0;
  const tbs_status_t st = do_get_crh(v, dobj, &crh);
  return st != 0 ? st : cr_get_cr(v, crh, view, cr);
}

// An object whose data is not shared is a success with *has_data 0, and fstat is then left as it
// was. Callers must look at *has_data before they read fstat.
tbs_status_t do_oid_get_fstat_if_data(vobh_t v, const tbs_oid_t *oid, int *has_data,
                                      tbs_fstat_db_t *fstat) {
  static constexpr const char kName[] = "do_oid_get_fstat_if_data";
  return with_read(
      v, kName, oid != nullptr && has_data != nullptr && fstat != nullptr,
      [&](Read &r) {
        tbs_dbid_t dobj = 0;
        tbs_status_t s = map_obj_oid_to_dbid(v, oid, &dobj);
        // The mapping can succeed and still give the id 0; that is turned into not found, so that
        // the steps below work on a real id.
        if (s == 0 && dobj == 0) s = TBS_ST_NOT_FOUND;
        if (s != 0) return r.failed(s, __LINE__);
        tbs_boolean_t shared = 0;
        if ((s = r.check_db(db_do_get_info(r.dbh(), dobj, nullptr, nullptr, nullptr, &shared,
                                           nullptr, nullptr, nullptr),
                            __LINE__)) != 0)
          return s;
        *has_data = shared != 0 ? 1 : 0;
        if (shared != 0) s = r.check(obj_get_fstat_db(v, dobj, 0, fstat), __LINE__);
        return s;
      },
      kDo);
}

// Decodes an id string into the length of its name part and an object number, then accepts the
// number only if that object really carries the name. Without a handle it stops after the
// decoding, which makes it usable as a plain test of the text. The directory argument is ignored.
tbs_status_t do_lookup_idstr(vobh_t v, tbs_dbid_t, const char *leaf, tbs_dbid_t *dobj,
                             int32_t *index) {
  static constexpr const char kName[] = "do_lookup_idstr";
  vob::trace_called(kDo.subsystem, kName);
  if (leaf == nullptr || index == nullptr) return vob::objr::invalid(kDo, kName, __LINE__);
  if (dobj != nullptr) *dobj = 0;
  int at = 0;
  uint32_t number = 0;
  // at becomes the caller's *index and is also the length of the name part copied below; number is
  // used as the database id to look up.
  const int decoded = tbs_decode_do_pname(leaf, &at, &number);
  if (decoded != 0) {
    *index = -1;
    return decoded;
  }
  *index = at;
  // dobj may be null only in this mode. With a handle there must be somewhere to put the object
  // found.
  if (v == nullptr) return 0;
  if (dobj == nullptr) return vob::objr::invalid(kDo, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  // The name part, as the database's names are compared with it.
  char want[kDoPnameSize];
  // Leaves room for the terminating zero: 1023 characters fit, 1024 do not. A name too long for
  // the buffer is treated as not found.
  if (size_t(at) >= sizeof want) return TBS_ST_NOT_FOUND;
  memcpy(want, leaf, size_t(at));
  want[at] = '\0';
  Read r(v, kName, kDo);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  int exists = 0;
  // The number comes from text and may belong to nothing, so existence is settled before the kind
  // is asked for.
  if ((st = r.check(obj_exists(v, number, &exists), __LINE__)) != 0) return st;
  vob_mtype_t m = 0;
  if (exists != 0 && (st = r.check(vob::objr::mtype_of(v, number, &m), __LINE__)) != 0) return st;
  // A missing object or one of another kind is an ordinary answer, so the read is finished
  // normally and gives not found.
  if (exists == 0 || !do_is_do_kind(m)) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
  db_dbid_t *elements = nullptr;
  char **names = nullptr;
  int32_t count = 0;
  if ((st = r.check_db(db_do_get_info(r.dbh(), number, &elements, &names, &count, nullptr,
                                      nullptr, nullptr, nullptr),
                       __LINE__)) != 0)
    return st;
  bool match = false;
  // An object can have several names, and one that matches is enough.
  for (int32_t i = 0; !match && i < count; ++i) {
    char have[kDoPnameSize];
    // Skipping an overlong name loses no match, because the wanted name is at most 1023 characters
    // long.
    if (names[i] == nullptr || strlen(names[i]) >= sizeof have) continue;
    strcpy(have, names[i]);
    match = same_name(have, want);
  }
  (void)db_do_free_info(r.dbh(), elements, names, count);
  if ((st = r.finish(__LINE__)) != 0) return st;
  // The number alone does not suffice: an existing object under a different name is not found, and
  // *dobj keeps the 0 set at the start.
  if (!match) return TBS_ST_NOT_FOUND;
  *dobj = number;
  return 0;
}

// Lists in batches, the cursor carrying the position from one call to the next. dos must have room
// for max ids.
tbs_status_t do_next_named_dos(vobh_t v, tbs_dbid_t dir, const char *name, ob_cursor_t **cursor,
                               int32_t max, tbs_dbid_t *dos, int32_t *count) {
  return next_in(v, "do_next_named_dos", MAP_DB_AREA_VOB, dos != nullptr, cursor, max, count,
                 [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                   return db_do_next_named_dos(dbh, position, dir, name, max, dos, got);
                 });
}

// Passes a null name, so the listing is not narrowed to a single name.
tbs_status_t do_next_dos_in_dir(vobh_t v, tbs_dbid_t dir, ob_cursor_t **cursor, int32_t max,
                                tbs_dbid_t *dos, int32_t *count) {
  return do_next_named_dos(v, dir, nullptr, cursor, max, dos, count);
}

// Returns one candidate a call. Success with *dobj 0 means that this call found none, so callers
// must test *dobj as well as the status.
tbs_status_t do_next_named_hash_do(vobh_t v, tbs_dbid_t dir, const char *name, uint32_t value1,
                                   uint32_t value2, const tbs_cr_dep_hash_t *hashes,
                                   int32_t hash_count, ob_cursor_t **cursor, tbs_dbid_t *dobj) {
  static constexpr const char kName[] = "do_next_named_hash_do";
  vob::trace_called(kDo.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || dobj == nullptr || hash_count < 0 ||
      (hash_count > 0 && hashes == nullptr))
    return vob::objr::invalid(kDo, kName, __LINE__);
  *dobj = 0;
  const vob::cursor::Member m{kName, kDo.subsystem, kDo.module, MAP_DB_AREA_VOB};
  int32_t got = 0;
  // Declared outside the closure so that the id outlives the batch call; the closure clears it
  // before each query so that an earlier id cannot be taken for a new answer.
  db_dbid_t candidate = 0;
  tbs_status_t st = vob::cursor::next_batch(
      v, m, cursor, 1, &got,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *n) -> tbs_status_t {
        candidate = 0;
        // This call reports its result as an id instead of a count, so the count the cursor code
        // needs is derived from whether the id is nonzero.
        const int32_t db = db_next_shopping_dos(dbh, dir, name, value1, value2, position,
                                                hashes, hash_count, &candidate);
        if (db != 0) return map_db_report_error_trace(v, db, kDo.subsystem, kDo.module, __LINE__);
        *n = candidate != 0 ? 1 : 0;
        return 0;
      });
  if (st != 0) return st;
  // Each call gives at most one candidate; the one that finishes the listing frees the
  // record at once, so that the caller need not come back for an empty call.
  if (*cursor != nullptr && (*cursor)->exhausted) vob::cursor::free_record(v, cursor);
  if (got == 1) *dobj = candidate;
  return 0;
}

// Reads the directory's objects in batches and keeps those that have a name in this directory
// directly below prefix. Because of this filter it may take several batches to fill dos. On an
// error *count stays 0, whatever was already written to dos.
tbs_status_t do_next_dos_in_junk_dir(vobh_t v, tbs_dbid_t dir, const char *prefix,
                                     ob_cursor_t **cursor, int32_t max, tbs_dbid_t *dos,
                                     int32_t *count) {
  static constexpr const char kName[] = "do_next_dos_in_junk_dir";
  vob::trace_called(kDo.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  if (prefix == nullptr || cursor == nullptr || max <= 0 || dos == nullptr || count == nullptr)
    return vob::objr::invalid(kDo, kName, __LINE__);
  *count = 0;
  int32_t kept = 0;
  tbs_dbid_t batch[kJunkBatch];
  while (kept < max) {
    // Asking for no more than the free room means that no object the cursor has passed must be
    // dropped. With max 100 the first batch is 64; if 10 of those are kept, 90 places remain and
    // the next batch is 64 again.
    const int32_t ask = max - kept < kJunkBatch ? max - kept : kJunkBatch;
    int32_t got = 0;
    tbs_status_t st = do_next_named_dos(v, dir, nullptr, cursor, ask, batch, &got);
    if (st != 0) return st;
    for (int32_t i = 0; i < got; ++i) {
      tbs_dbid_t *elements = nullptr;
      char **names = nullptr;
      int32_t n = 0;
      // Taken from the heap so that the names can be released after each object and do not pile up
      // over a long directory.
      if ((st = do_get_names(v, batch[i], STG_AREA_HEAP, &elements, &names, &n)) != 0)
        return st;
      bool keep = false;
      // elements[j] is the directory that names[j] belongs to. An object may also have names
      // elsewhere, and those must not make it count here.
      for (int32_t j = 0; !keep && j < n; ++j)
        keep = elements[j] == dir && names[j] != nullptr && directly_below(names[j], prefix);
      (void)do_free_name_info(v, elements, names, n);
      if (keep) dos[kept++] = batch[i];
    }
    // A short batch or a cleared cursor marks the end of the listing. If the loop stops because
    // dos is full, the cursor remains for the caller's next call.
    if (got < ask || *cursor == nullptr) break;
  }
  *count = kept;
  return 0;
}

// An object without counts gives -1 together with not found, which keeps it apart from one whose
// total is 0.
tbs_status_t do_oid_get_ref(vobh_t v, const tbs_oid_t *oid, int32_t *count) {
  static constexpr const char kName[] = "do_oid_get_ref";
  vob::trace_called(kDo.subsystem, kName);
  if (oid == nullptr || count == nullptr) return vob::objr::invalid(kDo, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  int32_t total = 0;
  const int32_t db = read_total(v, kName, oid, &total, &st);
  // Tested before db, because read_total also returns 0 when its transaction could not be started.
  if (st != 0) return st;
  if (db == DB_S_NOT_FOUND) {
    *count = -1;
    return TBS_ST_NOT_FOUND;
  }
  *count = total;
  return 0;
}

// The kind check and the OID come from one read, which ends before do_oid_get_ref opens the
// transaction on the reference area.
tbs_status_t do_get_ref(vobh_t v, tbs_dbid_t dobj, int32_t *count) {
  static constexpr const char kName[] = "do_get_ref";
  tbs_oid_t oid{};
  const tbs_status_t st = with_read(
      v, kName, count != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_do(r, kName, dobj);
        return s != 0 ? s : r.check(map_obj_get_oid(v, dobj, &oid), __LINE__);
      },
      kDo);
  if (st != 0) return st;
  return do_oid_get_ref(v, &oid, count);
}

// Lists the views that refer to one object. views and link_counts are filled side by side, so both
// need room for max entries.
tbs_status_t do_oid_next_ref_views(vobh_t v, const tbs_oid_t *oid, ob_cursor_t **cursor,
                                   int32_t max, tbs_uuid_t *views, int32_t *link_counts,
                                   int32_t *count) {
  return next_in(v, "do_oid_next_ref_views", MAP_DB_AREA_DO_REFS,
                 oid != nullptr && views != nullptr && link_counts != nullptr, cursor, max, count,
                 [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                   return db_do_lc_next_views(dbh, oid, position, max, views, link_counts, got);
                 });
}

// Asks for the counts of a given set of objects in one view, in a single call without a cursor.
// For number 0 dos and link_counts may be null, but count may not.
tbs_status_t do_get_view_link_counts(vobh_t v, int32_t number, const tbs_uuid_t *view,
                                     const tbs_oid_t *dos, int32_t *count,
                                     int32_t *link_counts) {
  static constexpr const char kName[] = "do_get_view_link_counts";
  vob::trace_called(kDo.subsystem, kName);
  if (view == nullptr || number < 0 || (number > 0 && (dos == nullptr || link_counts == nullptr)) ||
      count == nullptr)
    return vob::objr::invalid(kDo, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kDo.module)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  const int32_t db = db_do_get_view_link_counts(dbh, view, dos, number, link_counts, count);
  if (db != 0) {
    // The database's error is turned into the status before the abort, whose own result is dropped
    // so that the caller sees the first cause.
    st = map_db_report_error_trace(v, db, kDo.subsystem, kDo.module, __LINE__);
    (void)map_db_abort_trans(v, &dbh);
    return st;
  }
  // A failure to end the transaction is returned as well, so the counts are valid only when the
  // status is 0.
  return map_db_end_trans(v, &dbh);
}

// The opposite direction of do_oid_next_ref_views: the view is fixed and the objects it refers to
// are listed, each OID in dos beside its count in link_counts.
tbs_status_t do_lc_next_view_link_counts(vobh_t v, const tbs_uuid_t *view, ob_cursor_t **cursor,
                                         int32_t max, tbs_oid_t *dos, int32_t *link_counts,
                                         int32_t *count) {
  return next_in(v, "do_lc_next_view_link_counts", MAP_DB_AREA_DO_REFS,
                 view != nullptr && dos != nullptr && link_counts != nullptr, cursor, max, count,
                 [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                   return db_do_lc_next_view_link_counts(dbh, view, position, max, dos,
                                                         link_counts, got);
                 });
}

}  // extern "C"
