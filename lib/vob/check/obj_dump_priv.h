// Private to lib/vob/check: the printing forms the object dump's parts share, and the parts of
// activities and project-model objects, which stand apart from the rest of the dump.
#ifndef QL_LIB_VOB_CHECK_OBJ_DUMP_PRIV_H
#define QL_LIB_VOB_CHECK_OBJ_DUMP_PRIV_H

#include <stdint.h>

#include <cstddef>
#include <cstring>

#include "ks/imsg.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "ks/stg.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj_msgs.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map.h"

namespace obj_dump_impl {

// Forms of the object table.
constexpr int kFormView = 0;
constexpr int kFormBranchVer = 1;
constexpr int kFormCheckout = 2;
constexpr int kFormAttr = 3;
constexpr int kFormArrowIn = 7;
constexpr int kFormBare = 24;
constexpr int kFormHeader = 42;
constexpr int kFormText = 43;
constexpr int kFormQuoted = 44;
constexpr int kFormNumber = 45;
constexpr int kFormId = 46;
constexpr int kFormWide = 49;
constexpr int kFormListing = 50;
constexpr int kFormSigned = 51;
constexpr int kFormPredefHash = 53;
constexpr int kFormScriptHash = 54;
constexpr int kFormHex = 56;
constexpr int kFormLong = 91;

// Texts and separators of the common table.
constexpr int kCmsgText = 0;
constexpr int kCmsgNewline = 1;
constexpr int kCmsgLine = 2;
constexpr int kCmsgSpace = 4;
constexpr int kCmsgCommaSpace = 6;
constexpr int kCmsgTwoSpaces = 78;

constexpr size_t kTextSize = 1024;
constexpr size_t kIdSize = 64;
constexpr int32_t kBatch = 8;

template <class... Args>
void form(int index, Args... args) {
  imsg_print(IMSG_KIND_OK, _obj_vob_msg_table_adr(), index, args...);
}
inline void common(int index) { imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), index); }
inline void plain(const char *s) {
  imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgText, s);
}
inline void nl() { common(kCmsgNewline); }
inline void sep() { common(kCmsgTwoSpaces); }
inline void blank() { common(kCmsgSpace); }
// A header without its line end.
inline void label(const char *name) { form(kFormHeader, name); }
inline void header(const char *name) {
  label(name);
  nl();
}
inline void number(const char *name, unsigned long value) { form(kFormNumber, name, value); }
inline void text(const char *name, const char *value) {
  form(kFormText, name, value != nullptr ? value : "");
}
inline void quoted(const char *name, const char *value) {
  form(kFormQuoted, name, value != nullptr ? value : "");
}
inline void signed_(const char *name, long value) { form(kFormSigned, name, int(value)); }
// A bare number followed by one blank, as lists of dbids print.
inline void bare(unsigned long value) {
  form(kFormBare, value);
  blank();
}
// A listing line: two blanks, the dbid in 8 columns, two blanks, the name.
inline void listing(unsigned long dbid, const char *name) {
  sep();
  form(kFormListing, dbid, name != nullptr ? name : "");
  nl();
}

// Storage for one part's reads, given back however the part ends.
struct DumpArea {
  stg_area_t a = stg_create_area(kTextSize);
  DumpArea() = default;
  DumpArea(const DumpArea &) = delete;
  DumpArea &operator=(const DumpArea &) = delete;
  ~DumpArea() { stg_delete_area(&a); }
};

// A name that cannot be read prints as "???".
inline void name_of(vobh_t vobh, tbs_dbid_t obj, char (&buf)[kTextSize]) {
  if (map_obj_get_name(vobh, obj, sizeof buf, buf) != 0) std::strcpy(buf, "???");
}

// Walks a cursor batch by batch: `next(cursor, maximum, items, count)` reads one batch of at
// most N items, `each(item)` prints one and may fail.  The cursor is closed on a failure.
template <class T, int32_t N = kBatch, class Next, class Each>
tbs_status_t each_batch(vobh_t vobh, Next next, Each each) {
  ob_cursor_t *cursor = nullptr;
  do {
    T items[N] = {};
    int32_t count = 0;
    tbs_status_t st = next(&cursor, N, items, &count);
    for (int32_t i = 0; st == 0 && cursor != nullptr && i < count; ++i) st = each(items[i]);
    if (st != 0) {
      (void)ob_cursor_close(vobh, &cursor);
      return st;
    }
  } while (cursor != nullptr);
  return 0;
}

// The objects a cursor of dbids walks, under `title`, each as a listing line with its name.
template <class Next>
tbs_status_t listed(vobh_t vobh, const char *title, Next next) {
  header(title);
  return each_batch<tbs_dbid_t>(vobh, next, [vobh](tbs_dbid_t obj) {
    char name[kTextSize];
    name_of(vobh, obj, name);
    listing(obj, name);
    return tbs_status_t(0);
  });
}

}  // namespace obj_dump_impl

// The part of an activity (meta-types 28 and 42) or of a project-model object (32 to 41),
// printed inside the dump's read transaction; 1001 after the internal error for another
// meta-type.
tbs_status_t obj_dump_pm_part(vobh_t vobh, tbs_dbid_t obj, int32_t mtype);

#endif
