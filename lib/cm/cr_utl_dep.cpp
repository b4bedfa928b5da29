// Dependency hashes and build scripts: the hash pairs a VOB keeps beside a record so that a
// later build finds reuse candidates without reading whole records, the descriptor that
// collects them, the build-scripts hash, the two forms of a record's scripts, and the folding
// of a script line's continuation lines.
#include <stdarg.h>
#include <string.h>
#include <uchar.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cr_utl_msgs.h"
#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl_cvt.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"

namespace {
namespace cr_utl_dep {

// Turns the objects of a configuration record into pairs of 32-bit hashes, and converts a record's
// build scripts between a list form, an array form and a single hash. The descriptor keeps two
// parallel arrays, hashes and details, under one index and one count; the record walk and the add
// operations both fill them through append, which doubles them when full. Names are copied into
// the descriptor, so it does not depend on the record's own strings. What is made in STG_AREA_HEAP
// has to be given back through the matching destroy call, while a descriptor in another area is
// left to that area.
constexpr const char kSubsystem[] = "cm/cr_utl";
constexpr const char kLogSubsystem[] = "cm";
// Bits of result_obj_flags as cm_cr_get_dep_hashes tests them. An object needs 0x1 or 0x2 set and
// 0x20 clear; 0x40 then picks the kind of entry. So 0x42 gives a derived object entry, 0x02 a
// version entry if the element OID is not null, and 0x22 gives none.
constexpr uint32_t kFlagInMakefile = 0x1;
constexpr uint32_t kFlagAccessed = 0x2;
constexpr uint32_t kFlagNewDo = 0x20;
constexpr uint32_t kFlagReferencedDo = 0x40;
constexpr uint8_t kFtypeFile = 1;
constexpr uint8_t kFtypeSlink = 5;
// The kind decides which half of a detail means something: a derived object entry carries
// TBS_OID_NULL as its element OID, a version entry carries both OIDs.
constexpr int kKindVersion = 0;
constexpr int kKindDo = 1;

const imsg_msg_table_t *common() { return _tbs_cmsg_tbs_msg_table_adr(); }

// The level is tested first so that a call costs no formatting when tracing is off.
void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

// The line comes from the caller's __LINE__, so that the log points at the allocation that failed
// and not at this helper.
void log_no_storage(int line) {
  tbs_log_int_error(kLogSubsystem, common(), CR_UTL_COMMON_NO_STORAGE, __FILE__, line, nullptr);
}

// The condition is tested whatever NDEBUG says, unlike assert. The text in expr is what gets
// reported, so it names the expression in the callers' terms and need not match the local variable
// names.
void check(bool holds, const char *expr, int line) {
  if (!holds) pfm_assert_fail(expr, __FILE__, line);
}

bool is_null(const tbs_oid_t &o) { return memcmp(&o, &TBS_OID_NULL, sizeof o) == 0; }

// The names of a descriptor of area 1 are packed into blocks of their own (one allocation for
// many names, all freed with the descriptor); another area hands out memory cheaply itself.
struct NameBlock {
  // Blocks form a singly linked list with the newest first; only that first block is tried for a
  // new name. The text follows the header in the same allocation, and used never exceeds size, so
  // size - used cannot wrap.
  NameBlock *next;
  size_t used, size;
  char *bytes() { return reinterpret_cast<char *>(this + 1); }
};
constexpr size_t kNameBlockSize = 8192;

// A new block with room for at least n bytes, first among the descriptor's blocks; or null.
__attribute__((noinline)) NameBlock *fresh_block(cr_utl_dep_hash_array_t *a, size_t n) {
  // A name longer than the usual block gets a block of exactly its own size, so the length of a
  // name has no fixed limit.
  const size_t size = std::max(kNameBlockSize, n);
  auto *fresh = static_cast<NameBlock *>(stg_malloc(sizeof(NameBlock) + size));
  if (fresh == nullptr) return nullptr;
  *fresh = {static_cast<NameBlock *>(a->name_blocks), 0, size};
  a->name_blocks = fresh;
  return fresh;
}

// Copies a name into storage owned by the descriptor and returns null when memory runs out. A null
// text becomes an empty string, so a null result can only mean a shortage.
inline char *copy_name(cr_utl_dep_hash_array_t *a, const char *text) {
  const size_t n = text != nullptr ? strlen(text) : 0;
  char *copy = nullptr;
  if (a->area != STG_AREA_HEAP) {
    copy = static_cast<char *>(stg_alloc(a->area, n + 1));
  } else {
    auto *b = static_cast<NameBlock *>(a->name_blocks);
    // The n + 1 counts the terminating zero. With 8190 of 8192 bytes used, "abc" needs 4 and finds
    // 2, so a new block is started and the 2 bytes stay unused.
    if (b == nullptr || b->size - b->used < n + 1) {
      b = fresh_block(a, n + 1);
      if (b == nullptr) return nullptr;
    }
    copy = b->bytes() + b->used;
    b->used += n + 1;
  }
  if (copy == nullptr) return nullptr;
  if (n > 0) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

void free_names(cr_utl_dep_hash_array_t *a) {
  for (auto *b = static_cast<NameBlock *>(a->name_blocks); b != nullptr;) {
    // The link has to be read before the block that holds it is freed.
    NameBlock *next = b->next;
    stg_free(b);
    b = next;
  }
  a->name_blocks = nullptr;
}

// Room for `cap` entries, or false.
bool allocate(cr_utl_dep_hash_array_t *a, int cap) {
  // Both new arrays are obtained before the descriptor is touched, so on failure it still holds
  // its old arrays, count and capacity. The caller must pass a cap no smaller than count.
  auto *hashes =
      static_cast<tbs_cr_dep_hash_t *>(stg_alloc(a->area, size_t(cap) * sizeof(tbs_cr_dep_hash_t)));
  auto *details = hashes != nullptr ? static_cast<cr_utl_dep_hash_detail_t *>(stg_alloc(
                                          a->area, size_t(cap) * sizeof(cr_utl_dep_hash_detail_t)))
                                    : nullptr;
  if (details == nullptr) {
    // Only heap memory is freed piece by piece. In another area the first array simply stays there
    // until the area itself goes.
    if (a->area == STG_AREA_HEAP) stg_free(hashes);
    return false;
  }
  // A descriptor being set up has null arrays and a count of zero, and memcpy must not be given
  // null pointers even for zero bytes.
  if (a->count > 0) {
    memcpy(hashes, a->hashes, size_t(a->count) * sizeof *hashes);
    memcpy(details, a->details, size_t(a->count) * sizeof *details);
  }
  if (a->area == STG_AREA_HEAP) {
    stg_free(a->hashes);
    stg_free(a->details);
  }
  // Any pointer to the former hashes that was handed out earlier is stale from here on.
  a->hashes = hashes;
  a->details = details;
  a->max_num_deps = cap;
  return true;
}

// Adds one entry at the same index in both arrays. It has no failure result: a shortage is logged
// and passed to pfm_panic, and the lines after it rely on that call not returning.
inline void append(cr_utl_dep_hash_array_t *a, int kind, vobh_t vob, const char *name,
            const tbs_oid_t &elem_oid, const tbs_oid_t &obj_oid, uint32_t elem_hash) {
  check(a->max_num_deps > 0, "desc_p->max_num_deps > 0", __LINE__);
  // Doubling keeps the copying cheap over many additions: a capacity of 3 goes to 6, then 12. It
  // works only from a capacity above zero, which is why the check comes first.
  if (a->count == a->max_num_deps && !allocate(a, a->max_num_deps * 2)) {
    log_no_storage(__LINE__);
    pfm_panic(__FILE__, __LINE__);
  }
  char *copy = copy_name(a, name);
  if (copy == nullptr) {
    log_no_storage(__LINE__);
    pfm_panic(__FILE__, __LINE__);
  }
  // The first hash stands for the element, or for the name in the case of a derived object; the
  // second is taken from the object's own OID. The dump prints them as elem hash and ver hash.
  a->hashes[a->count] = {elem_hash, tbs_oid_to_hash32(&obj_oid)};
  a->details[a->count] = {kind, copy, vob, elem_oid, obj_oid};
  // The count goes up last, once both arrays hold the entry and the name has been copied.
  ++a->count;
}

void dump_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dump_line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  (void)imsg_print_sharedv(IMSG_KIND_TRACE, kSubsystem, format, -1, args);
  va_end(args);
}

// --- Lines of scripts ---

uint32_t line_hash(const char *line) {
  // Each step adds (h << 7) ^ c to h in wrapping 32-bit arithmetic. For "ab", h becomes 97, then
  // 97 + (12416 ^ 98) = 12611. The character is widened as signed char whatever the platform's
  // plain char is, so bytes above 127 hash alike everywhere. An empty line hashes to 0.
  uint32_t h = 0;
  for (const char *p = line; *p != '\0' && *p != '\n'; ++p)
    h = h + ((h << 7) ^ uint32_t(int32_t(static_cast<signed char>(*p))));
  return h;
}

// Converts from the locale's multibyte encoding to UTF-16 units, so that a byte inside a multibyte
// character cannot be mistaken for a backslash or a blank. It returns false on an invalid sequence
// and on one cut short by the end of the text.
bool to_units(const char *text, std::u16string *out) {
  mbstate_t state{};
  const char *p = text;
  const char *end = text + strlen(text);
  while (p < end) {
    char16_t unit = 0;
    const size_t n = mbrtoc16(&unit, p, size_t(end - p), &state);
    if (n == size_t(-1) || n == size_t(-2)) return false;
    if (n == size_t(-3)) {  // the second unit of a pair, no input taken
      out->push_back(unit);
      continue;
    }
    out->push_back(unit);
    p += n == 0 ? 1 : n;
  }
  return true;
}

// The state is kept from one unit to the next because a surrogate pair makes one character: the
// first half yields no bytes and the second yields them all.
bool from_units(const std::u16string &units, std::string *out) {
  mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (char16_t u : units) {
    const size_t n = c16rtomb(buf, u, &state);
    if (n == size_t(-1)) return false;
    out->append(buf, n);
  }
  return true;
}

// Each value of a list in order: the inner lists of a build-scripts list, or a script's lines.
// The links are read in place: a read of a list takes no bracket.
template <class F>
void each_value(list_hdr_t *list, F f) {
  // A null list counts as empty. The link is read after f returns, so f may free the value but
  // must not free the element or unlink it.
  for (list_elem_t *e = list != nullptr ? list->first : nullptr; e != nullptr; e = e->next)
    f(e->value);
}

// A script's lines as a list of area 1 whose elements and texts are each allocated on their own,
// as the list module would make them; the whole list is linked inside one inhibit bracket
// instead of one per line, the list being reachable from nothing else until it is returned.
// Null when memory runs out (what was made is freed).
list_hdr_t *script_lines(const char *p) {
  list_hdr_t *lines = list_create(STG_AREA_HEAP, 0);
  bool short_of_memory = false;
  pfm_inhibit();
  // A line is the text before a newline, so "a\nb\n" gives "a" and "b", and "\n" gives one empty
  // line. Text after the last newline is not turned into a line, and an empty script gives an
  // empty list.
  for (const char *nl = strchr(p, '\n'); nl != nullptr; p = nl + 1, nl = strchr(p, '\n')) {
    const size_t len = size_t(nl - p);
    char *line = static_cast<char *>(stg_malloc(len + 1));
    if (line == nullptr) {
      short_of_memory = true;
      // Leaving by break instead of return keeps the inhibit and enable calls paired.
      break;
    }
    memcpy(line, p, len);
    line[len] = '\0';
    auto *e = static_cast<list_elem_t *>(stg_malloc(sizeof(list_elem_t)));
    if (e == nullptr) {
      // The list module's own append reports the shortage and ends the process, as it must.
      (void)list_append(lines, line);
      continue;
    }
    *e = {nullptr, line};
    if (lines->last != nullptr)
      lines->last->next = e;
    else
      lines->first = e;
    lines->last = e;
  }
  if (short_of_memory) {
    // The texts go first, because list_destroy is given the list and its elements while the lines
    // were allocated separately.
    each_value(lines, stg_free);
    list_destroy(lines);
    lines = nullptr;
  }
  pfm_enable();
  return lines;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// After a continuation's newline: the blanks that begin the next line, and each empty
// continuation line (a backslash, blanks, a newline) after them.
size_t skip_continued(const std::u16string &w, size_t i, int blank_per_line, std::u16string *out) {
  for (;;) {
    while (i < w.size() && is_blank(w[i])) ++i;
    // A backslash that does not stand alone on its line ends the skipping. The index returned
    // points at that backslash, so the caller's loop reads it again as ordinary text or as the
    // start of another continuation.
    if (i >= w.size() || w[i] != u'\\') return i;
    size_t j = i + 1;
    while (j < w.size() && is_blank(w[j])) ++j;
    if (j >= w.size() || w[j] != u'\n') return i;
    i = j + 1;
    // With blank_per_line set, each empty continuation line leaves one blank, in addition to the
    // one the caller has already written for the first newline.
    if (blank_per_line) out->push_back(u' ');
  }
}

}  // namespace cr_utl_dep
}  // namespace

extern "C" {

// Walks the record's objects and makes an entry for each one that counts as a dependency. The
// hashes handed out are the descriptor's own array, not a copy: they last until the descriptor is
// destroyed or grows.
tbs_status_t cm_cr_get_dep_hashes(const tbs_cr_t *cr, stg_area_t area, int *count_out,
                                  tbs_cr_dep_hash_t **hashes_out,
                                  cr_utl_dep_hash_array_t **array_out) {
  using namespace cr_utl_dep;
  trace_called("cm_cr_get_dep_hashes");
  check(cr != nullptr, "cr_p != NULL", __LINE__);
  check(count_out != nullptr, "num_dep_hashes != NULL", __LINE__);
  check(hashes_out != nullptr, "dep_hashes != NULL", __LINE__);
  check(array_out != nullptr, "dep_hashes_h_p != NULL", __LINE__);
  // Sized for the whole record, so the loop below, which adds at most one entry per object, does
  // not have to grow the arrays.
  cr_utl_dep_hash_array_t *a = cr_utl_new_dep_hash_array(int(cr->obj_count), area);
  if (a == nullptr) return TBS_ST_ERROR;
  // Each VOB of the record is looked up once, when an object first needs it.
  std::vector<vobh_t> vobs(cr->vob_count, nullptr);
  std::vector<char> looked(cr->vob_count, 0);
  for (uint32_t i = 0; i < cr->obj_count; ++i) {
    const tbs_cr_mfs_obj_desc_t *d = cr->objs[i];
    if (d == nullptr || (d->ftype != kFtypeFile && d->ftype != kFtypeSlink)) continue;
    const uint32_t f = d->result_obj_flags;
    if ((f & (kFlagInMakefile | kFlagAccessed)) == 0 || (f & kFlagNewDo) != 0) continue;
    const bool referenced = (f & kFlagReferencedDo) != 0;
    // A version entry is hashed from its element OID, so an object without one is left out. A
    // referenced derived object is hashed from its name and needs no element.
    if (!referenced && is_null(d->elem_oid)) continue;
    vobh_t vob = nullptr;
    if (d->vob_index < cr->vob_count) {
      if (!looked[d->vob_index]) {
        // Marked before the lookup, so a VOB that cannot be resolved is not tried again for each
        // of its objects. Their entries are still made, with a null handle.
        looked[d->vob_index] = 1;
        int unique = 0;
        const tbs_cr_vob_desc_t *v = cr->vobs[d->vob_index];
        if (v == nullptr || vob_ob_vob_oid_to_vobh(&v->vob_oid, &vobs[d->vob_index], &unique) != 0)
          vobs[d->vob_index] = nullptr;
      }
      vob = vobs[d->vob_index];
    }
    // The entries are appended here directly: the same as the two add operations, without a
    // call through the library's exported names for each dependency.
    if (referenced)
      append(a, kKindDo, vob, d->name, TBS_OID_NULL, d->ver_oid,
             strutl_str_to_hash32(0, d->name != nullptr ? d->name : ""));
    else
      append(a, kKindVersion, vob, d->name, d->elem_oid, d->ver_oid,
             tbs_oid_to_hash32(&d->elem_oid));
  }
  *count_out = a->count;
  *hashes_out = a->hashes;
  *array_out = a;
  return 0;
}

// Returns an empty descriptor with room for n entries, or null after logging the shortage.
cr_utl_dep_hash_array_t *cr_utl_new_dep_hash_array(int n, stg_area_t area) {
  using namespace cr_utl_dep;
  trace_called("cr_utl_new_dep_hash_array");
  auto *a = static_cast<cr_utl_dep_hash_array_t *>(stg_alloc(area, sizeof(cr_utl_dep_hash_array_t)));
  if (a == nullptr) {
    log_no_storage(__LINE__);
    return nullptr;
  }
  *a = {area, 0, 0, nullptr, nullptr, nullptr};
  // Zero or a negative n is raised to 1, because append insists on a capacity above zero and grows
  // by doubling.
  if (!allocate(a, std::max(n, 1))) {
    if (area == STG_AREA_HEAP) stg_free(a);
    log_no_storage(__LINE__);
    return nullptr;
  }
  return a;
}

cr_utl_dep_hash_array_t *cr_utl_clone_dep_hash_array(const cr_utl_dep_hash_array_t *array) {
  using namespace cr_utl_dep;
  trace_called("cr_utl_clone_dep_hash_array");
  // The clone gets the same capacity and area as the original, so all its entries fit without
  // growing.
  cr_utl_dep_hash_array_t *c = cr_utl_new_dep_hash_array(array->max_num_deps, array->area);
  if (c == nullptr) return nullptr;
  for (int i = 0; i < array->count; ++i) {
    const cr_utl_dep_hash_detail_t &d = array->details[i];
    char *name = copy_name(c, d.name);
    if (name == nullptr) {
      c->count = i;
      cr_utl_destroy_dep_hash_array(c);
      log_no_storage(__LINE__);
      return nullptr;
    }
    c->hashes[i] = array->hashes[i];
    c->details[i] = d;
    // Set after the struct copy, which would otherwise leave the clone pointing at a name that the
    // original frees.
    c->details[i].name = name;
  }
  c->count = array->count;
  return c;
}

// The caller supplies the element OID, and the version OID comes from objdesc. Both are copied, so
// neither argument is needed after the call.
void cr_utl_add_dep_hash(cr_utl_dep_hash_array_t *array, vobh_t vob, const char *name,
                         const tbs_oid_t *elem_oid, const tbs_cr_mfs_obj_desc_t *objdesc) {
  using namespace cr_utl_dep;
  append(array, kKindVersion, vob, name, *elem_oid, objdesc->ver_oid, tbs_oid_to_hash32(elem_oid));
}

// With no element to go by, the name itself is hashed. Two builds of a derived object under one
// name therefore share the first hash and differ by the OID in the second.
void cr_utl_add_do_dep_hash(cr_utl_dep_hash_array_t *array, vobh_t vob, const char *name,
                            const tbs_cr_mfs_obj_desc_t *objdesc) {
  using namespace cr_utl_dep;
  append(array, kKindDo, vob, name, TBS_OID_NULL, objdesc->ver_oid,
         strutl_str_to_hash32(0, name != nullptr ? name : ""));
}

// Hands out the live array. Fetch it again after an add, since growing moves the entries.
void cr_utl_get_dep_hash_array(const cr_utl_dep_hash_array_t *array, int *count_out,
                               tbs_cr_dep_hash_t **hashes_out) {
  *count_out = array->count;
  *hashes_out = array->hashes;
}

void cr_utl_destroy_dep_hash_array(cr_utl_dep_hash_array_t *array) {
  cr_utl_dep::trace_called("cr_utl_destroy_dep_hash_array");
  // For a descriptor in any area but the heap this does nothing, and its memory lasts as long as
  // the area. A null pointer is accepted.
  if (array == nullptr || array->area != STG_AREA_HEAP) return;
  pfm_inhibit();
  cr_utl_dep::free_names(array);
  stg_free(array->hashes);
  stg_free(array->details);
  stg_free(array);
  pfm_enable();
}

void cr_utl_dump_dep_hash_array(const cr_utl_dep_hash_array_t *array) {
  using namespace cr_utl_dep;
  dump_line("Max deps = %d\n", array->max_num_deps);
  dump_line("Curr deps = %d\n", array->count);
  dump_line("----- dep hashes -----\n");
  for (int i = 0; i < array->count; ++i) {
    const cr_utl_dep_hash_detail_t &d = array->details[i];
    const tbs_cr_dep_hash_t &h = array->hashes[i];
    char oid[64], elem[64];
    const char *name = d.name != nullptr ? d.name : "";
    tbs_dbid_t dbid = 0;
    if (d.kind == kKindDo) {
      dump_line("%03d. derived object\n", i);
      dump_line("  elem hash=%u\n", h.pdep_hash);
      dump_line("   ver hash=%u\n", h.script_hash);
      dump_line("  name: %s\n", name);
      dump_line("   OID: %s\n", tbs_oid_to_str(&d.obj_oid, oid));
      char idstr[256];
      // The extended name is an extra: it is printed only if the handle is there, the OID resolves
      // and the name can be fetched. The hashes and OIDs are printed in any case.
      if (d.vob != nullptr && vob_obj_oid_to_dbid(d.vob, &d.obj_oid, &dbid) == 0 &&
          vob_do_get_idstr(d.vob, dbid, sizeof idstr, idstr) == 0)
        dump_line("  extended name: %s@@%s\n", name, idstr);
    } else {
      dump_line("%03d. version\n", i);
      dump_line("  elem hash=%u\n", h.pdep_hash);
      dump_line("   ver hash=%u\n", h.script_hash);
      dump_line("  elem OID: %s\n", tbs_oid_to_str(&d.elem_oid, elem));
      dump_line("   ver OID: %s\n", tbs_oid_to_str(&d.obj_oid, oid));
      char ext[1024];
      if (d.vob != nullptr && vob_obj_oid_to_dbid(d.vob, &d.obj_oid, &dbid) == 0 &&
          vob_obj_get_name_ext(d.vob, dbid, sizeof ext, ext) == 0)
        dump_line("  version: %s@@%s\n", name, ext);
    }
  }
}

// Gives a list with one inner list of lines per script, in the array's order. A null script counts
// as an empty one, so positions in the list still match those in the array. On failure list_out is
// not set.
tbs_status_t cr_utl_get_bs_list_from_bs_array(int n, char **scripts, list_hdr_t **list_out) {
  using namespace cr_utl_dep;
  trace_called("cr_utl_get_bs_list_from_bs_array");
  list_hdr_t *list = list_create(STG_AREA_HEAP, 0);
  for (int i = 0; i < n; ++i) {
    list_hdr_t *lines = script_lines(scripts[i] != nullptr ? scripts[i] : "");
    if (lines == nullptr) {
      (void)cr_utl_destroy_bs_list(list);
      imsg_print(IMSG_KIND_ERROR, common(), CR_UTL_COMMON_NO_STORAGE);
      return TBS_ST_ENOMEM;
    }
    (void)list_append(list, lines);
  }
  *list_out = list;
  return 0;
}

// The reverse of cr_utl_get_bs_list_from_bs_array: lines "cc" and "ld" become "cc\nld\n", and a
// script without lines becomes an empty string. The outputs are set on success only.
tbs_status_t cr_utl_get_bs_array_from_bs_list(list_hdr_t *list, int *count_out,
                                              char ***array_out) {
  using namespace cr_utl_dep;
  trace_called("cr_utl_get_bs_array_from_bs_list");
  const size_t n = list_length(list);
  // At least one slot is asked for, so an empty list still gives an allocated array to destroy.
  auto **array = static_cast<char **>(stg_malloc(std::max<size_t>(n, 1) * sizeof(char *)));
  if (array == nullptr) {
    imsg_print(IMSG_KIND_ERROR, common(), CR_UTL_COMMON_NO_STORAGE);
    return TBS_ST_ENOMEM;
  }
  size_t made = 0;
  bool short_of_memory = false;
  each_value(list, [&](void *lines) {
    // each_value cannot be stopped early, so after a failure the remaining scripts are passed
    // over. The count in made then covers exactly the strings that exist, which is what the
    // cleanup frees.
    if (short_of_memory) return;
    std::string text;
    each_value(static_cast<list_hdr_t *>(lines), [&](void *line) {
      text += static_cast<const char *>(line);
      text += '\n';
    });
    array[made] = stg_strdup(text.c_str());
    if (array[made] == nullptr)
      short_of_memory = true;
    else
      ++made;
  });
  if (short_of_memory) {
    (void)cr_utl_destroy_bs_array(int(made), array);
    imsg_print(IMSG_KIND_ERROR, common(), CR_UTL_COMMON_NO_STORAGE);
    return TBS_ST_ENOMEM;
  }
  *count_out = int(n);
  *array_out = array;
  return 0;
}

tbs_status_t cr_utl_destroy_bs_list(list_hdr_t *list) {
  cr_utl_dep::trace_called("cr_utl_destroy_bs_list");
  if (list == nullptr) return 0;
  pfm_inhibit();
  cr_utl_dep::each_value(list, [](void *lines) {
    // Freed from the inside out: the texts, their list, then the outer list. The structure must be
    // read while it still exists.
    cr_utl_dep::each_value(static_cast<list_hdr_t *>(lines), stg_free);
    list_destroy(static_cast<list_hdr_t *>(lines));
  });
  list_destroy(list);
  pfm_enable();
  return 0;
}

// The count must be the number of strings actually stored, since the slots beyond it may be
// uninitialized.
tbs_status_t cr_utl_destroy_bs_array(int n, char **array) {
  cr_utl_dep::trace_called("cr_utl_destroy_bs_array");
  if (array == nullptr) return 0;
  pfm_inhibit();
  for (int i = 0; i < n; ++i) stg_free(array[i]);
  stg_free(array);
  pfm_enable();
  return 0;
}

// Adds up the line hashes in wrapping arithmetic, so neither the order of lines nor their division
// into scripts affects the result, and empty lines add nothing. With a null list the output is
// left untouched although the status is 0.
tbs_status_t cr_utl_build_scripts_hash(list_hdr_t *list, uint32_t *hash_out) {
  if (list == nullptr) return 0;
  uint32_t total = 0;
  cr_utl_dep::each_value(list, [&](void *lines) {
    cr_utl_dep::each_value(static_cast<list_hdr_t *>(lines), [&](void *line) {
      total += cr_utl_dep::line_hash(static_cast<const char *>(line));
    });
  });
  *hash_out = total;
  return 0;
}

// Joins continued lines into one. With trim, "cc \", a newline and "   -c x" become "cc -c x";
// without it the blank before the backslash stays and two blanks result. The flag is set once a
// continuation has been folded.
void cr_utl_canonicalize_line(const char *line, int trim, int blank_per_line,
                              int *is_different_out, char **canonical_out) {
  using namespace cr_utl_dep;
  check(line != nullptr, "source_line != NULL", __LINE__);
  check(canonical_out != nullptr, "canonical_line != NULL", __LINE__);
  check(is_different_out != nullptr, "canonical_is_different != NULL", __LINE__);
  *is_different_out = 0;
  std::u16string w;
  // For text that cannot be decoded the caller gets its own pointer back. In the other successful
  // cases the result is a new string to be freed, even if nothing changed, so compare the pointers
  // before freeing.
  if (!to_units(line, &w)) {
    *canonical_out = const_cast<char *>(line);
    return;
  }
  std::u16string out;
  // A fold removes at least a backslash and a newline for each blank it adds, so the output never
  // outgrows the input.
  out.reserve(w.size());
  bool after_backslash = false;
  size_t backslash_at = 0;  // in `out`
  for (size_t i = 0; i < w.size();) {
    const char16_t c = w[i];
    if (after_backslash) {
      // Blanks between the backslash and the newline are kept for the moment, as they turn out to
      // be ordinary text unless a newline follows.
      if (is_blank(c)) {
        out.push_back(c);
        ++i;
        continue;
      }
      // Any other character ends the wait. If it is a second backslash, the test below starts
      // afresh from it, so of two backslashes before a newline the first is kept and the second is
      // the continuation.
      after_backslash = false;
      if (c == u'\n') {
        *is_different_out = 1;
        // Drops the backslash and the blanks copied after it in one step.
        out.resize(backslash_at);
        // The first character of the output is kept even if it is blank, so an indented line does
        // not lose its leading blank or tab altogether.
        if (trim)
          while (out.size() > 1 && is_blank(out.back())) out.pop_back();
        out.push_back(u' ');
        i = skip_continued(w, i + 1, blank_per_line, &out);
        continue;
      }
    }
    if (c == u'\\') {
      after_backslash = true;
      backslash_at = out.size();
    }
    out.push_back(c);
    ++i;
  }
  std::string text;
  if (!from_units(out, &text) || (*canonical_out = stg_strdup(text.c_str())) == nullptr) {
    imsg_print(IMSG_KIND_ERROR, common(), CR_UTL_COMMON_NO_STORAGE);
    *canonical_out = nullptr;
  }
}

}  // extern "C"
