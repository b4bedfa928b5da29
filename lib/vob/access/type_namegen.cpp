// Names from the naming templates of activity types: the name of a new object of an activity
// type under its naming rule, the names of project-layer objects from their predefined
// activity types, and the sequence number that "%i" hands out.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/strfmt.h"
#include "ks/strutl.h"
#include "type_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/actype.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_v.h"

namespace {

using vob::objr::Read;
using vob::type::kType;

constexpr vob_op_t kTypeNamegenOpModtype = 35;
constexpr const char kConversions[] = "dinru";
constexpr const char kKindName[] = "activity type";
constexpr const char kSuppliedButGenerated[] =
    "Name was supplied (\"%s\"), but %s \"%s\" allows generated names only.\n";
constexpr const char kNoNameNotGenerated[] =
    "No name was supplied, but %s \"%s\" does not support generated names.\n";
constexpr const char kTypeNamegenTrouble[] = "Trouble generating name from format \"%s\".\n";

// The well-known activity type whose template names a project-layer object of `mtype`; 0 for
// a meta-type not named here.
vob_wkobj_t sfm_actype(int32_t mtype) {
  switch (mtype) {
    case 35: return 61;  // component
    case 36: return 55;  // folder
    case 37: return 56;  // project
    case 38: return 34;  // activity
    case 39: return 57;  // stream
    case 40: return 62;  // timeline
    case 42: return 63;
    default: return 0;
  }
}

// A storage area for one generation, deleted with it.
struct Area {
  stg_area_t area = stg_create_area(1024);
  ~Area() {
    if (area != STG_AREA_NULL) stg_delete_area(&area);
  }
};

tbs_status_t copy_supplied(Read &r, const char *supplied, size_t size, char *buffer) {
  const size_t n = strlen(supplied);
  if (n + 1 > size) {
    tbs_log_int_error(kType.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::type::kCommonBufferTooSmall, kType.module, __LINE__, nullptr);
    return r.failed(TBS_ST_ENAMETOOLONG, __LINE__);
  }
  memcpy(buffer, supplied, n + 1);
  return 0;
}

// One generation's state for the conversion routine: the routine's own context, whether the
// generation may still move to a write transaction of its own, and how the last directive
// ended.
struct Generation {
  utl_obj_name_ctx_t names{};
  bool may_write = false;
  bool wants_write = false;
  bool refused = false;
};

// The conversion routine as the formatter sees it.  A refusal is remembered and answered as an
// empty text, so that the formatter adds nothing of its own to the routine's message; the
// template is handed over one directive at a time, so nothing follows a refused directive.
// A sequence number wanted in the generation's own read transaction stops the expansion, with
// nothing said, for the generator to start again in a write transaction.
int type_namegen_convert(void *ctx, void *position, size_t room, int32_t width, int32_t precision,
            const char *arguments, const char *second, const char *modifiers,
            const char *conversion) {
  auto *g = static_cast<Generation *>(ctx);
  if (g->may_write && conversion != nullptr && conversion[0] == 'i' &&
      map_db_is_write_trans(g->names.vobh) == 0) {
    g->wants_write = true;
    return 0;
  }
  if (utl_get_obj_name_callback(&g->names, position, room, width, precision, arguments, second,
                                modifiers, conversion) != 0)
    g->refused = true;
  return 0;
}

// The byte length of the template character at t, stepped as the formatter steps it.
size_t char_len(const char *t) {
  if (MB_CUR_MAX <= 1) return 1;
  const int n = strutl_mblen(t, MB_CUR_MAX);
  return n > 0 ? size_t(n) : 1;
}

bool type_namegen_is_digit(char c) { return c >= '0' && c <= '9'; }

// Behind the conversion letter of the directive whose "%" stands before p, read by the
// formatter's grammar; nullptr when the formatter finds it malformed.
const char *directive_end(const char *p) {
  constexpr int kMaxModifiers = 11;
  if (*p == '-') ++p;
  while (type_namegen_is_digit(*p)) ++p;
  if (*p == '.') {
    ++p;
    if (*p == '-') ++p;
    while (type_namegen_is_digit(*p)) ++p;
  }
  for (int modifiers = 0;;) {
    const char c = *p;
    if (c == '\0' || isspace(static_cast<unsigned char>(c))) return nullptr;
    if (strchr(kConversions, c) != nullptr) return p + 1;
    if (c == '[') {
      if (const char *close = strchr(p + 1, ']'); close != nullptr) {
        p = close + 1;
        continue;
      }
    }
    if (modifiers++ == kMaxModifiers) return nullptr;
    ++p;
  }
}

// The end of the next segment of the template at t: its literal text and escapes up to and with
// the next directive.  A malformed directive takes the rest of the template, which the
// formatter then reports whole.
const char *segment_end(const char *t) {
  while (*t != '\0') {
    if (*t == '\\') {
      ++t;
      if (*t == '\0') break;
      if (*t >= '0' && *t <= '7') {
        while (*t >= '0' && *t <= '7') ++t;
      } else {
        t += char_len(t);
      }
      continue;
    }
    if (*t == '%') {
      if (t[1] == '%') {
        t += 2;
        continue;
      }
      const char *end = t[1] != '\0' ? directive_end(t + 1) : nullptr;
      return end != nullptr ? end : t + strlen(t);
    }
    t += char_len(t);
  }
  return t;
}

enum class Expansion { kMade, kFailed, kWantsWrite };

// Expands `text` into the buffer segment by segment through the formatter; the buffer is
// terminated whatever happens.
Expansion expand_segments(Generation &g, const char *text, size_t size, char *buffer) {
  buffer[0] = '\0';
  size_t used = 0;
  std::string segment;
  for (const char *t = text; *t != '\0';) {
    const char *end = segment_end(t);
    segment.assign(t, size_t(end - t));
    if (strfmt_gsprintf(buffer + used, size - used, kConversions, segment.c_str(), &g,
                        type_namegen_convert) != 0)
      return Expansion::kFailed;
    if (g.wants_write) return Expansion::kWantsWrite;
    if (g.refused) {
      buffer[size - 1] = '\0';
      return Expansion::kFailed;
    }
    used += strlen(buffer + used);
    t = end;
  }
  return Expansion::kMade;
}

// Expands the template of `actype` into the buffer; the expansion's own message comes first,
// then "Trouble generating name".  A generation that must start again in a write transaction
// answers 0 with g.wants_write set.
tbs_status_t expand(Read &r, Generation &g, tbs_dbid_t actype, const char *name_template,
                    size_t size, char *buffer) {
  g.names = utl_obj_name_ctx_t{r.vob(), actype};
  const char *text = name_template != nullptr ? name_template : "";
  const Expansion e = expand_segments(g, text, size, buffer);
  if (e != Expansion::kFailed) return 0;
  imsg_print(IMSG_KIND_ERROR, kTypeNamegenTrouble, -1, text);
  return r.failed(TBS_ST_ERROR, __LINE__);
}

// The transaction of one generation.  A name that takes no sequence number is made in a read
// transaction; taking one writes, so it is made in the caller's write transaction when the
// caller holds one, else in a write transaction of the generator's own, started again from
// the beginning once the template asks for the number.  (A caller's read transaction cannot
// be turned into a write one: the increment is refused there.)
template <class Body>
tbs_status_t generation(vobh_t v, const char *routine, Body body) {
  Generation g;
  g.may_write = map_db_trans_in_progress(v) == 0;
  for (bool write = false;; write = true) {
    Read r(v, routine, kType);
    tbs_status_t st = r.check(write ? r.start_write() : r.start(), __LINE__);
    if (st == 0) st = body(r, g);
    if (st != 0) return st;
    st = r.started() ? r.finish(__LINE__) : 0;
    if (st != 0 || !g.wants_write) return st;
    // Nothing was written in the read: the whole generation again, in a write transaction.
    g = Generation{};
  }
}

bool type_namegen_given(const char *supplied) { return supplied != nullptr && supplied[0] != '\0'; }

}  // namespace

extern "C" {

tbs_status_t type_gen_name(vobh_t v, tbs_dbid_t type, const char *supplied, size_t size,
                           char *buffer) {
  static const char kName[] = "type_gen_name";
  vob::trace_called(kType.subsystem, kName);
  if (v == nullptr || type == 0 || size == 0 || buffer == nullptr)
    return vob::objr::invalid(kType, kName, __LINE__);
  if (!vob::check_handle(v, kType.module, __LINE__)) return TBS_ST_ERROR;
  return generation(v, kName, [&](Read &r, Generation &g) {
    if (tbs_status_t s = vob::type::check_kind(v, r, kName, type, [](vob_mtype_t m) {
          return m == vob::type::kMtypeAcType;
        });
        s != 0)
      return s;
    char type_name[256] = "";
    if (tbs_status_t s = r.check(map_obj_get_name(v, type, sizeof type_name, type_name), __LINE__);
        s != 0)
      return s;
    Area a;
    if (a.area == STG_AREA_NULL) return r.failed(TBS_ST_ENOMEM, __LINE__);
    vob_actype_info_t info{};
    if (tbs_status_t s = r.check(actype_get_info(v, type, a.area, &info), __LINE__); s != 0)
      return s;
    if (info.kind == 1 && type_namegen_given(supplied)) {
      imsg_print(IMSG_KIND_ERROR, kSuppliedButGenerated, -1, supplied, kKindName, type_name);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
    if (info.kind == 2 && !type_namegen_given(supplied)) {
      imsg_print(IMSG_KIND_ERROR, kNoNameNotGenerated, -1, kKindName, type_name);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
    if (type_namegen_given(supplied)) return copy_supplied(r, supplied, size, buffer);
    return expand(r, g, type, info.proc_elem_name, size, buffer);
  });
}

tbs_status_t type_sfm_gen_name(vobh_t v, int32_t mtype, const char *supplied, size_t size,
                               char *buffer) {
  static const char kName[] = "type_sfm_gen_name";
  const vob_wkobj_t wk = sfm_actype(mtype);
  vob::trace_called(kType.subsystem, kName);
  if (wk == 0) return TBS_ST_ERROR;
  if (!vob::check_handle(v, kType.module, __LINE__)) return TBS_ST_ERROR;
  if (size == 0 || buffer == nullptr) return vob::objr::invalid(kType, kName, __LINE__);
  return generation(v, kName, [&](Read &r, Generation &g) {
    if (type_namegen_given(supplied)) return copy_supplied(r, supplied, size, buffer);
    tbs_dbid_t actype = 0;
    if (tbs_status_t s = r.check(map_get_wk_obj(v, wk, &actype), __LINE__); s != 0) return s;
    Area a;
    if (a.area == STG_AREA_NULL) return r.failed(TBS_ST_ENOMEM, __LINE__);
    vob_actype_info_t info{};
    if (tbs_status_t s = r.check(actype_get_info(v, actype, a.area, &info), __LINE__); s != 0)
      return s;
    return expand(r, g, actype, info.proc_elem_name, size, buffer);
  });
}

tbs_status_t type_incr_seq(vobh_t v, tbs_dbid_t type, uint32_t *number) {
  static const char kName[] = "type_incr_seq";
  if (v == nullptr) {
    vob::trace_called(kType.subsystem, kName);
    return vob::objr::invalid(kType, kName, __LINE__);
  }
  return vob::type::with_write(v, kName, type != 0 && number != nullptr, [&](Read &w) {
    if (tbs_status_t s = vob::type::check_kind(v, w, kName, type, [](vob_mtype_t m) {
          return m == vob::type::kMtypeAcType;
        });
        s != 0)
      return s;
    // Mastership and locks only: generating a name needs no ownership of the type.
    if (tbs_status_t s = acc_check_simple_modify_no_root(kTypeNamegenOpModtype, v, type, 1, 1);
        s != 0)
      return w.failed(s, __LINE__);
    vob_actype_info_t info{};
    if (int dst = db_actype_get_info(w.dbh(), type, &info); dst != 0)
      return w.db_failed(dst, __LINE__);
    ++info.count;
    const uint32_t next = info.count;
    const int dst = db_actype_set_info(w.dbh(), type, &info);
    (void)db_actype_free_info(w.dbh(), &info);
    if (dst != 0) return w.db_failed(dst, __LINE__);
    *number = next;
    return tbs_status_t(0);
  });
}

}  // extern "C"
