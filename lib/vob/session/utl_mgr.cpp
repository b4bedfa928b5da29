// Type-manager names and ids: the id of a name, the name of an id (element types of the VOB,
// then the installed managers), and the check of a new manager name.
#include "vob/session/utl_mgr.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "ks/pfm.h"
#include "map_priv.h"
#include "tbs/tbs_mgr.h"
#include "tbs/tbs_product.h"
#include "utl_mgr_msg_rows.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/session/utl_msgs.h"
#include "db_server/dbrpc.h"
#include "vob/session/map_db.h"

namespace {

constexpr const char kUtlMgrModule[] = "utl_mgr";
constexpr const char kUtlMgrSubsystem[] = "vob/utl";
constexpr vob_mtype_t kUtlMgrMtypeElemType = 13;
constexpr int32_t kUtlMgrBatch = 16;
constexpr size_t kUtlMgrNameSize = 256;  // manager names, with their terminator
constexpr int kRenameLimit = 100;

constexpr int kUtlMgrCommonInvalidArgs = 38;
constexpr int kUtlMgrCommonBufferTooSmall = 45;

// The built-in managers; a name's position is its one-digit id.
constexpr const char *kBuiltIn[] = {"text_file_delta", "z_text_file_delta", "whole_copy",
                                    "z_whole_copy",    "directory",         "binary_delta",
                                    "tree_manager"};
constexpr int kBuiltInCount = int(sizeof kBuiltIn / sizeof kBuiltIn[0]);

const imsg_msg_table_t *utl_mgr_utl_table() { return _utl_vob_msg_table_adr(); }

void print(imsg_kind_t kind, int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(kind, kUtlMgrSubsystem, utl_mgr_utl_table(), vob::kUtlMgrBase + row, args);
  va_end(args);
}

tbs_status_t utl_mgr_too_small(int line) {
  tbs_log_int_error(kUtlMgrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlMgrCommonBufferTooSmall,
                    kUtlMgrModule, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

tbs_status_t utl_mgr_copy_out(const char *text, size_t size, char *out, int line) {
  const size_t n = strlen(text);
  if (out == nullptr || n + 1 > size) return utl_mgr_too_small(line);
  memcpy(out, text, n + 1);
  return 0;
}

// The name hash: each byte, taken signed, added after an exclusive-or with the total shifted
// left by 7; the total wraps at 32 bits.
uint32_t name_hash(const char *name) {
  uint32_t total = 0;
  for (const char *p = name; *p != '\0'; ++p)
    total += uint32_t(int32_t(static_cast<signed char>(*p))) ^ (total << 7);
  return total;
}

// The id of a non-empty name into `id` (4 bytes).
void make_id(const char *name, bool hashed_only, char id[UTL_MGRID_MAX + 1]) {
  if (!hashed_only)
    for (int i = 0; i < kBuiltInCount; ++i)
      if (strcmp(name, kBuiltIn[i]) == 0) {
        id[0] = char('0' + i);
        id[1] = '\0';
        return;
      }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const int width = name[0] == '_' ? 2 : 3;
  uint32_t h = name_hash(name);
  for (int i = width - 1; i >= 0; --i) {
    id[i] = kDigits[h % 36];
    h /= 36;
  }
  id[width] = '\0';
}

bool id_matches(const char *name, bool hashed_only, const char *id) {
  if (name == nullptr || name[0] == '\0') return false;
  char mine[UTL_MGRID_MAX + 1];
  make_id(name, hashed_only, mine);
  return strcmp(mine, id) == 0;
}

// A type's own manager name ("" for none) in a read of its own.  A type without one is an
// answer here: the lookup along the supertypes would end the caller's whole transaction for
// it (the root type never has a manager), and the names in use are all some type's own.
tbs_status_t own_manager(vobh_t v, tbs_dbid_t type, size_t size, char *name) {
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  vob_occurs_t occurs = 0;
  vob_mtype_t mtype = 0;
  name[0] = '\0';
  const int32_t dst = db_type_get_info(dbh, type, &occurs, &mtype, int32_t(size), name);
  if (dst != 0) {
    st = map_db_report_error_trace(v, dst, kUtlMgrSubsystem, kUtlMgrModule, __LINE__);
    (void)map_db_abort_trans(v, &dbh);
    return st;
  }
  return map_db_end_trans(v, &dbh);
}

// Walks the VOB's element types, reading each one's own manager name into `name` (size
// bytes); `visit(name)` answers true to stop.  Element types without a manager of their own
// are skipped.  0 when the walk stopped at a visit, 1002 when it ran to its end, else the
// failure.
template <class Visit>
tbs_status_t walk_eltypes(vobh_t v, size_t size, char *name, Visit visit) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  bool stopped = false;
  do {
    tbs_dbid_t types[kUtlMgrBatch];
    int32_t count = 0;
    st = ob_next_objs(v, kUtlMgrMtypeElemType, &cursor, kUtlMgrBatch, types, &count);
    for (int32_t i = 0; st == 0 && !stopped && i < count; ++i) {
      const tbs_status_t got = own_manager(v, types[i], size, name);
      if (got == 0 && name[0] == '\0') continue;
      if (got != 0) {
        st = got;
        break;
      }
      stopped = visit(static_cast<const char *>(name));
    }
  } while (st == 0 && !stopped && cursor != nullptr);
  const tbs_status_t closed = ob_cursor_close(v, &cursor);
  if (st != 0) return st;
  if (closed != 0) return closed;
  return stopped ? 0 : TBS_ST_NOT_FOUND;
}

// Whether `name` conflicts with a manager of the VOB's element types: *conflict set, and the
// other name in `other` (kUtlMgrNameSize bytes).  The walk ends at the first element type using the
// name itself or another name of the same id.
tbs_status_t find_conflict(vobh_t v, const char *name, bool *conflict, char *other) {
  char id[UTL_MGRID_MAX + 1];
  make_id(name, false, id);
  *conflict = false;
  const tbs_status_t st = walk_eltypes(v, kUtlMgrNameSize, other, [&](const char *used) {
    if (strcmp(used, name) == 0) return true;
    if (id_matches(used, false, id)) {
      *conflict = true;
      return true;
    }
    return false;
  });
  return st == TBS_ST_NOT_FOUND ? 0 : st;
}

}  // namespace

extern "C" {

tbs_status_t utl_mgr_to_mgrid_buf(const char *name, int hashed_only, size_t size, char *buffer) {
  vob::trace_called(kUtlMgrSubsystem, "utl_mgr_to_mgrid_buf");
  if (name == nullptr || name[0] == '\0') {
    tbs_log_int_error(kUtlMgrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlMgrCommonInvalidArgs,
                      kUtlMgrModule, __LINE__, nullptr, "utl_mgr_to_mgrid_buf");
    return TBS_ST_ERROR;
  }
  char id[UTL_MGRID_MAX + 1];
  make_id(name, hashed_only != 0, id);
  return utl_mgr_copy_out(id, size, buffer, __LINE__);
}

const char *utl_mgr_to_mgrid(const char *name, int hashed_only) {
  static char id[UTL_MGRID_MAX + 1];
  if (utl_mgr_to_mgrid_buf(name, hashed_only, sizeof id, id) != 0) id[0] = '\0';
  return id;
}

tbs_status_t utl_lookup_mgr(vobh_t v, const char *id, int hashed_only, size_t size, char *name) {
  static const char kName[] = "utl_lookup_mgr";
  vob::trace_called(kUtlMgrSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kUtlMgrModule)) return TBS_ST_ERROR;
  if (id == nullptr || name == nullptr || size == 0) {
    tbs_log_int_error(kUtlMgrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlMgrCommonInvalidArgs,
                      kUtlMgrModule, __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  return walk_eltypes(v, size, name,
                      [&](const char *used) { return id_matches(used, hashed_only != 0, id); });
}

tbs_status_t utl_lookup_installed_mgr(const char *id, int hashed_only, size_t size, char *name) {
  static const char kName[] = "utl_lookup_installed_mgr";
  vob::trace_called(kUtlMgrSubsystem, kName);
  if (id == nullptr || name == nullptr) {
    tbs_log_int_error(kUtlMgrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlMgrCommonInvalidArgs,
                      kUtlMgrModule, __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  int count = 0;
  char **names = nullptr;
  tbs_status_t st = TBS_ST_NOT_FOUND;
  cl_rec_t rec{};
  // The list is released on every way out, a fault's included, which then goes on.
  ks::pfm_protect(
      rec, 0,
      [&] {
        const tbs_status_t got = tbs_mgr_get_mgr_list(STG_AREA_HEAP, &count, &names);
        if (got != 0) {
          st = got;
          return;
        }
        for (int i = 0; i < count; ++i)
          if (id_matches(names[i], hashed_only != 0, id)) {
            st = utl_mgr_copy_out(names[i], size, name, __LINE__);
            break;
          }
        (void)tbs_mgr_free_mgr_list(&count, &names);
      },
      [&](int32_t) {
        if (names != nullptr) (void)tbs_mgr_free_mgr_list(&count, &names);
        return ks::pfm_then::pass;
      });
  return st;
}

tbs_status_t utl_mgrid_to_mgr(vobh_t v, const char *id, int skip_installed, int quiet,
                              size_t size, char *name) {
  static const char kName[] = "utl_mgrid_to_mgr";
  vob::trace_called(kUtlMgrSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kUtlMgrModule)) return TBS_ST_ERROR;
  if (id == nullptr || name == nullptr) {
    tbs_log_int_error(kUtlMgrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlMgrCommonInvalidArgs,
                      kUtlMgrModule, __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  const size_t len = strlen(id);
  tbs_status_t st = TBS_ST_NOT_FOUND;
  if (len == 0 || len > UTL_MGRID_MAX) {
    print(IMSG_KIND_ERROR, vob::UTL_MGR_ROW_MALFORMED, id);
    st = TBS_ST_ERROR;
  } else if (len == 1) {
    char *end = nullptr;
    errno = 0;
    const long digit = strtol(id, &end, 36);
    if (end == id || *end != '\0' || digit < 0) {
      print(IMSG_KIND_ERROR, vob::UTL_MGR_ROW_MALFORMED, id);
      st = TBS_ST_ERROR;
    } else if (digit < kBuiltInCount) {
      st = utl_mgr_copy_out(kBuiltIn[digit], size, name, __LINE__);
    }
  } else {
    for (int hashed = 0; st == TBS_ST_NOT_FOUND && hashed <= 1; ++hashed) {
      st = utl_lookup_mgr(v, id, hashed, size, name);
      if (st == TBS_ST_NOT_FOUND && !skip_installed)
        st = utl_lookup_installed_mgr(id, hashed, size, name);
    }
  }
  if (st == TBS_ST_NOT_FOUND) {
    if (quiet) return st;
    print(IMSG_KIND_ERROR, vob::UTL_MGR_ROW_NO_MATCH, id);
    st = TBS_ST_ERROR;
  }
  if (st != 0 && !quiet) print(IMSG_KIND_ERROR, vob::UTL_MGR_ROW_UNMAPPED);
  return st;
}

tbs_status_t utl_check_mgr_name(vobh_t v, const char *name, int rename_allowed, size_t size,
                                char *out) {
  static const char kName[] = "utl_check_mgr_name";
  vob::trace_called(kUtlMgrSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kUtlMgrModule)) return TBS_ST_ERROR;
  if (name == nullptr || name[0] == '\0') return utl_mgr_copy_out("", size, out, __LINE__);
  char other[kUtlMgrNameSize];
  bool conflict = false;
  tbs_status_t st = find_conflict(v, name, &conflict, other);
  if (st != 0) return st;
  if (!conflict) return utl_mgr_copy_out(name, size, out, __LINE__);
  char id[UTL_MGRID_MAX + 1];
  make_id(name, false, id);
  print(IMSG_KIND_ERROR, vob::UTL_MGR_ROW_CONFLICT, name, id, other);
  if (!rename_allowed) {
    print(IMSG_KIND_ERROR_PLAIN, vob::UTL_MGR_ROW_PICK_NEW);
    return TBS_ST_ERROR;
  }
  for (int n = 1; n <= kRenameLimit; ++n) {
    const std::string candidate = std::string(name) + "." + std::to_string(n);
    if (candidate.size() > kUtlMgrNameSize - 1) {
      imsg_print_shared(IMSG_KIND_ERROR, kUtlMgrSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        kUtlMgrCommonBufferTooSmall);
      return TBS_ST_ENAMETOOLONG;
    }
    st = find_conflict(v, candidate.c_str(), &conflict, other);
    if (st != 0) return st;
    if (conflict) continue;
    print(IMSG_KIND_WARNING, vob::UTL_MGR_ROW_KNOWN_AS, candidate.c_str());
    print(IMSG_KIND_WARNING_PLAIN, vob::UTL_MGR_ROW_WILL_FAIL);
    return utl_mgr_copy_out(candidate.c_str(), size, out, __LINE__);
  }
  vob::unexpected(kUtlMgrModule, __LINE__);
  return TBS_ST_ERROR;
}

}  // extern "C"
