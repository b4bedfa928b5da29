// The vocabulary of the data model: meta-types, selector kinds, meta-type classes, item
// selectors and operation kinds in text and back, and the split and join of selectors.
//
// Every text lives in the vocabulary table (utl_msg_rows.h); the tables here hold only numbers
// and positions in it, so a name is written once.  Parsers compare the built-in texts: the
// words are the syntax of selectors, definitions and trigger settings, and stay the same
// whatever catalogue translates the texts a user reads.
#include "vob/session/utl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "map_priv.h"
#include "utl_msg_rows.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_msgs.h"

namespace {

constexpr const char kUtlUtlSubsystem[] = "vob/utl";
constexpr const char kUtlModule[] = "utl.cpp";
constexpr size_t kUtlTextSize = 1024;
// Index of "Invalid input arguments to "%s".\n" in the common table of the basic types.
constexpr int kUtlCommonInvalidArgs = 38;

const imsg_msg_table_t *utl_table() { return _utl_vob_msg_table_adr(); }

// --- Meta-types ---

constexpr vob_mtype_t kMtypeCount = 45;  // 0 to 44
static_assert(std::size(vob::kUtlMtypeRows) == size_t(kMtypeCount) + 1);

// The selector kind of each meta-type (0: none).
constexpr vob_objsel_kind_t kMtypeKind[kMtypeCount] = {
    0,  4,  26, 28, 0,  27, 30, 33, 29, 31, 5,  32, 6,  9,  8,  7,  10, 13, 12, 0,  11, 0,  0,
    0,  14, 0,  0,  17, 18, 19, 20, 21, 22, 23, 24, 38, 34, 35, 18, 36, 37, 39, 18, 44, 45};

// Text to meta-type: the meta-type whose display text is compared, and the result, in the
// order of comparison.  The texts shared by several meta-types give the first of them, and
// "project", "stream" and "component" the activity meta-type.
struct MtypeWord {
  vob_mtype_t text_of;
  vob_mtype_t result;
};
constexpr MtypeWord kMtypeWords[] = {
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {7, 7},   {8, 8},   {6, 6},
    {9, 9},   {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17},
    {19, 19}, {20, 20}, {18, 18}, {24, 24}, {25, 25}, {27, 27}, {28, 28}, {29, 29}, {30, 30},
    {31, 31}, {32, 32}, {33, 33}, {34, 34}, {37, 28}, {39, 28}, {35, 28}, {43, 43}, {44, 44},
    {36, 36}, {40, 40}, {42, 42}};

// --- Selector kinds ---

constexpr vob_objsel_kind_t kUtlKindCount = 46;  // 0 to 45
// The kinds with a text, in the table's order.
constexpr vob_objsel_kind_t kKindsWithText[] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 24,
                                                25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                                36, 37, 38, 39, 40, 41, 42, 43, 44, 45};
static_assert(std::size(vob::kUtlObjselKindRows) == std::size(kKindsWithText) + 1);

// The meta-type of each selector kind (0: none).
constexpr vob_mtype_t kKindMtype[kUtlKindCount] = {
    0,  0,  0, 0, 1, 10, 12, 15, 14, 13, 16, 20, 18, 17, 24, 0,  0,  27, 28, 29, 30, 31, 32,
    33, 34, 0, 2, 5, 3,  8,  6,  9,  11, 7,  28, 28, 28, 28, 28, 33, 0,  1,  1,  0,  43, 44};

// Index in the table of each value's text (its enumeration's unknown text for the values
// without one).
template <size_t Count, size_t N>
struct Positions {
  int index[Count]{};
  constexpr Positions(const int32_t (&values)[N], int base, int unknown) {
    for (size_t v = 0; v < Count; ++v) index[v] = unknown;
    for (size_t i = 0; i < N; ++i) index[values[i]] = base + int(i);
  }
};

constexpr int kKindUnknown = vob::kUtlObjselKindBase + int(std::size(kKindsWithText));
constexpr Positions<kUtlKindCount, std::size(kKindsWithText)> kKindText(kKindsWithText,
                                                                        vob::kUtlObjselKindBase,
                                                                        kKindUnknown);

// The keywords by length, for the parsers: a selector's kind word is looked up on every
// resolution.
constexpr size_t kKeywordMax = 16;
struct Keyword {
  const char *text;
  vob_objsel_kind_t kind;
};
struct KeywordTable {
  Keyword words[std::size(kKindsWithText)]{};
  size_t start[kKeywordMax + 2]{};  // words of length n: [start[n], start[n + 1])
  constexpr KeywordTable() {
    size_t at = 0;
    for (size_t n = 0; n <= kKeywordMax; ++n) {
      start[n] = at;
      for (size_t i = 1; i < std::size(kKindsWithText); ++i) {  // 0, the null text, is no keyword
        const char *t = vob::kUtlObjselKindRows[i].text;
        if (std::char_traits<char>::length(t) == n) words[at++] = {t, kKindsWithText[i]};
      }
    }
    start[kKeywordMax + 1] = at;
  }
};
constexpr KeywordTable kKeywords;
static_assert(kKeywords.start[kKeywordMax + 1] == std::size(kKindsWithText) - 1,
              "every keyword is shorter than kKeywordMax");

vob_objsel_kind_t keyword_kind(const char *word, size_t length) {
  if (length > kKeywordMax) return 0;
  for (size_t i = kKeywords.start[length]; i < kKeywords.start[length + 1]; ++i) {
    const Keyword &k = kKeywords.words[i];
    if (k.text[0] == word[0] && memcmp(k.text, word, length) == 0) return k.kind;
  }
  return 0;
}

// --- Meta-type classes ---

constexpr vob_mtype_class_t kClassBits[] = {0x1, 0x2, 0x4, 0x10, 0x20, 0x40};
constexpr int kClassNull = vob::kUtlMtypeClassBase + int(std::size(kClassBits));
constexpr int kClassUnknown = kClassNull + 1;
static_assert(std::size(vob::kUtlMtypeClassRows) == std::size(kClassBits) + 2);

// --- Item selectors ---

constexpr int32_t kItemKinds = 9;  // 0 to 8
constexpr int kItemInvokedByProcess = vob::kUtlItemSelBase + 8;
constexpr int kItemMisc = kItemInvokedByProcess + 1;
constexpr int kItemUnknown = kItemMisc + 1;
static_assert(std::size(vob::kUtlItemSelRows) == size_t(kItemKinds) + 2);

// --- Operation kinds ---

constexpr vob_op_t kOpCount = 135;  // 0 to 134
constexpr vob_op_t kOpModifyActivity = 63;

struct OpTable {
  vob_op_t kinds[kOpCount - 2]{};  // every kind but 54 and 65, in the table's order
  int index[kOpCount]{};           // index of each kind's short name (its long name follows)
  constexpr OpTable() {
    size_t at = 0;
    for (vob_op_t op = 0; op < kOpCount; ++op) {
      if (op == 54 || op == 65) {
        index[op] = -1;
        continue;
      }
      index[op] = vob::kUtlOpBase + 2 * int(at);
      kinds[at++] = op;
    }
  }
};
constexpr OpTable kOps;
constexpr int kOpUnknown = vob::kUtlOpBase + 2 * int(std::size(kOps.kinds));
static_assert(std::size(vob::kUtlOpRows) == 2 * std::size(kOps.kinds) + 1);

// The short names a parser accepts: the kinds 121, 122 and 132 to 134 and the null kind are
// named but not parsed.
constexpr bool op_parsed(vob_op_t op) {
  return op != 0 && op != 121 && op != 122 && op < 132 && op != 54 && op != 65;
}

// --- Shared helpers ---

template <class... Args>
const char *utl_format(char (&buffer)[kUtlTextSize], int index, Args... args) {
  // A text longer than the buffer is cut; the buffer is terminated either way.
  (void)imsg_snprintf(buffer, sizeof buffer, utl_table(), index, args...);
  return buffer;
}

bool same(const char *a, const char *b) { return strcmp(a, b) == 0; }

const char *builtin(int index) {
  // The rows of this module's blocks, by table index.
  if (index < vob::kUtlObjselKindBase) return vob::kUtlMtypeRows[index - vob::kUtlMtypeBase].text;
  if (index < vob::kUtlMtypeClassBase)
    return vob::kUtlObjselKindRows[index - vob::kUtlObjselKindBase].text;
  if (index < vob::kUtlItemSelBase)
    return vob::kUtlMtypeClassRows[index - vob::kUtlMtypeClassBase].text;
  if (index < vob::kUtlOpBase) return vob::kUtlItemSelRows[index - vob::kUtlItemSelBase].text;
  return vob::kUtlOpRows[index - vob::kUtlOpBase].text;
}

int mtype_index(vob_mtype_t mtype) {
  return mtype >= 0 && mtype < kMtypeCount ? vob::kUtlMtypeBase + int(mtype)
                                           : vob::kUtlMtypeBase + int(kMtypeCount);
}

int kind_index(vob_objsel_kind_t kind) {
  return kind >= 0 && kind < kUtlKindCount ? kKindText.index[kind] : kKindUnknown;
}

int op_index(vob_op_t op) {
  return op >= 0 && op < kOpCount && kOps.index[op] >= 0 ? kOps.index[op] : kOpUnknown;
}

// "Invalid input arguments to "%s"." under this module's subsystem.
tbs_status_t utl_invalid_args(const char *routine) {
  imsg_print_shared(IMSG_KIND_ERROR, kUtlUtlSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                    kUtlCommonInvalidArgs, routine);
  return TBS_ST_EINVAL;
}

// The first ":" of text (length bytes), stepping over whole characters of a multibyte code
// page.
const char *find_colon(const char *text, size_t length) {
  if (MB_CUR_MAX == 1) return static_cast<const char *>(memchr(text, ':', length));
  mbstate_t state{};
  const char *end = text + length;
  for (const char *p = text; p < end;) {
    if (*p == ':') return p;
    const size_t n = mbrlen(p, size_t(end - p), &state);
    if (n == 0 || n > size_t(end - p)) {
      state = mbstate_t{};  // an invalid or cut character counts as one byte
      ++p;
    } else {
      p += n;
    }
  }
  return nullptr;
}

// Copies [from, from + length) into a buffer of `size` bytes, terminated; false when cut.
bool utl_put(const char *from, size_t length, size_t size, char *to) {
  if (size == 0) return false;
  const bool fits = length < size;
  const size_t n = fits ? length : size - 1;
  memcpy(to, from, n);
  to[n] = '\0';
  return fits;
}

// Appends to a selector under construction; false once the buffer is full.
struct Joiner {
  char *out;
  size_t size;
  size_t used = 0;
  bool cut = false;
  void add(const char *text) { add(text, strlen(text)); }
  void add(const char *text, size_t length) {
    if (used + 1 >= size) {
      cut = cut || length > 0;
      return;
    }
    const size_t room = size - 1 - used;
    const size_t n = length < room ? length : room;
    memcpy(out + used, text, n);
    used += n;
    out[used] = '\0';
    if (n < length) cut = true;
  }
};

}  // namespace

extern "C" {

// --- Meta-types and selector kinds ---

const char *utl_mtype_to_str(vob_mtype_t mtype) {
  static char buffer[kUtlTextSize];
  vob::trace_called(kUtlUtlSubsystem, "utl_mtype_to_str");
  return utl_format(buffer, mtype_index(mtype), long(mtype));
}

vob_mtype_t utl_str_to_mtype(const char *text) {
  vob::trace_called(kUtlUtlSubsystem, "utl_str_to_mtype");
  if (text == nullptr) return 0;
  for (const MtypeWord &w : kMtypeWords)
    if (same(text, vob::kUtlMtypeRows[w.text_of].text)) return w.result;
  return 0;
}

vob_objsel_kind_t utl_mtype_to_objsel_kind(vob_mtype_t mtype) {
  vob::trace_called(kUtlUtlSubsystem, "utl_mtype_to_objsel_kind");
  return mtype >= 0 && mtype < kMtypeCount ? kMtypeKind[mtype] : 0;
}

vob_mtype_t utl_objsel_kind_to_mtype(vob_objsel_kind_t kind) {
  vob::trace_called(kUtlUtlSubsystem, "utl_objsel_kind_to_mtype");
  return kind >= 0 && kind < kUtlKindCount ? kKindMtype[kind] : 0;
}

tbs_status_t utl_objsel_kind_to_mtype_in_vob(vobh_t vobh, vob_objsel_kind_t kind,
                                             vob_mtype_t *mtype) {
  vob::trace_called(kUtlUtlSubsystem, "utl_objsel_kind_to_mtype_in_vob");
  if (mtype == nullptr) return utl_invalid_args("utl_objsel_kind_to_mtype_in_vob");
  *mtype = 0;
  if (!VOB_CHECK_HANDLE(vobh, kUtlModule)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  const tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) {
    if (imsg_trace_wanted(kUtlUtlSubsystem, 1))
      imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN,
                 "utl_objsel_kind_to_mtype_in_vob", kUtlModule, __LINE__);
    return st;
  }
  // The start refreshed the VOB's facts when they were stale, so the handle's feature level
  // is the one the VOB has now.
  const bool project_model = vobh->feature_level >= 7;
  vob_mtype_t result;
  switch (kind) {
    case 18: result = project_model ? 38 : 28; break;  // activity
    case 34: result = project_model ? 36 : 28; break;  // folder
    case 35: result = project_model ? 37 : 28; break;  // project
    case 36: result = project_model ? 39 : 28; break;  // stream
    case 37: result = 28; break;                       // anyactivity
    case 38: result = project_model ? 35 : 28; break;  // component
    case 23:                                           // checkpoint
    case 39: result = project_model ? 41 : 33; break;  // baseline
    default:
      result = kind >= 0 && kind < kUtlKindCount ? kKindMtype[kind] : 0;
      break;
  }
  const tbs_status_t end = map_db_end_trans(vobh, &dbh);
  if (end != 0) {
    (void)map_db_abort_trans(vobh, &dbh);
    return end;
  }
  *mtype = result;
  return 0;
}

const char *utl_objsel_kind_to_str(vob_objsel_kind_t kind) {
  static char buffer[kUtlTextSize];
  vob::trace_called(kUtlUtlSubsystem, "utl_objsel_kind_to_str");
  return utl_format(buffer, kind_index(kind), long(kind));
}

vob_objsel_kind_t utl_str_to_objsel_kind(const char *text) {
  vob::trace_called(kUtlUtlSubsystem, "utl_str_to_objsel_kind");
  if (text == nullptr) return 0;
  return keyword_kind(text, strlen(text));
}

// --- Meta-type classes and item selectors ---

const char *utl_mtype_class_to_str(vob_mtype_class_t mtype_class) {
  static char buffer[kUtlTextSize];
  vob::trace_called(kUtlUtlSubsystem, "utl_mtype_class_to_str");
  if (mtype_class == 0) return utl_format(buffer, kClassNull);
  for (size_t i = 0; i < std::size(kClassBits); ++i)
    if (mtype_class == kClassBits[i]) return utl_format(buffer, vob::kUtlMtypeClassBase + int(i));
  return utl_format(buffer, kClassUnknown, int(mtype_class));
}

vob_mtype_class_t utl_str_to_mtype_class(const char *text) {
  vob::trace_called(kUtlUtlSubsystem, "utl_str_to_mtype_class");
  if (text == nullptr) return 0;
  for (size_t i = 0; i < std::size(kClassBits); ++i)
    if (same(text, vob::kUtlMtypeClassRows[i].text)) return kClassBits[i];
  return 0;
}

const char *utl_item_sel_to_str(const vob_procdef_item_sel_t *item_sel) {
  static char buffer[kUtlTextSize];
  vob::trace_called(kUtlUtlSubsystem, "utl_item_sel_to_str");
  const int32_t kind = item_sel != nullptr ? item_sel->kind : VOB_ITEM_SEL_NULL;
  const char *name = item_sel != nullptr && item_sel->text != nullptr ? item_sel->text : "";
  switch (kind) {
    case VOB_ITEM_SEL_NULL:
      return utl_format(buffer, vob::kUtlItemSelBase);
    case VOB_ITEM_SEL_CONTROL_OBJ: {
      // The keyword goes through a buffer of its own: the keyword routine's buffer is the
      // caller's to keep.
      char keyword[kUtlTextSize];
      const vob_objsel_kind_t sel_kind = utl_mtype_to_objsel_kind(item_sel->mtype);
      utl_format(keyword, kind_index(sel_kind), long(sel_kind));
      return utl_format(buffer, vob::kUtlItemSelBase + 1, keyword, name);
    }
    case VOB_ITEM_SEL_MISC:
      if (same(name, "invoked_by_process")) return utl_format(buffer, kItemInvokedByProcess);
      return utl_format(buffer, kItemMisc, name);
    default:
      if (kind > 1 && kind < kItemKinds)
        return utl_format(buffer, vob::kUtlItemSelBase + kind, name);
      return utl_format(buffer, kItemUnknown);
  }
}

// --- Selectors ---

tbs_status_t utl_parse_objsel(const char *text, vob_objsel_kind_t default_kind,
                              vob_objsel_kind_t *kind, size_t name_size, char *name,
                              size_t vob_size, char *vob) {
  vob::trace_called(kUtlUtlSubsystem, "utl_parse_objsel");
  if (text == nullptr || kind == nullptr || name == nullptr || vob == nullptr)
    return utl_invalid_args("utl_parse_objsel");
  const size_t length = strlen(text);
  const char *end = text + length;
  vob_objsel_kind_t k = default_kind;
  const char *part = text;
  if (const char *colon = find_colon(text, length); colon != nullptr) {
    const size_t word = size_t(colon - text);
    const vob_objsel_kind_t found = word <= UTL_OBJSEL_KEYWORD_MAX ? keyword_kind(text, word) : 0;
    if (found != 0) {
      k = found;
      part = colon + 1;
    }
  }
  *kind = k;
  const char *at = nullptr;
  if (k != 0 && k != 1 && k != 4) {
    const char *from = part;
    if (k == 5) {  // a hyperlink's name is type@number@vob: its VOB follows the second "@"
      from = static_cast<const char *>(memchr(part, '@', size_t(end - part)));
      if (from != nullptr) ++from;
    }
    if (from != nullptr) at = static_cast<const char *>(memchr(from, '@', size_t(end - from)));
  }
  bool fits;
  if (at == nullptr) {
    fits = utl_put(part, size_t(end - part), name_size, name);
    fits = utl_put(end, 0, vob_size, vob) && fits;
  } else {
    const char *name_end = k == 5 ? end : at;
    fits = utl_put(part, size_t(name_end - part), name_size, name);
    fits = utl_put(at + 1, size_t(end - at - 1), vob_size, vob) && fits;
  }
  return fits ? TBS_ST_OK : TBS_ST_ENAMETOOLONG;
}

int utl_create_objsel(vob_objsel_kind_t kind, const char *name, const char *vob, size_t size,
                      char *text) {
  vob::trace_called(kUtlUtlSubsystem, "utl_create_objsel");
  if (name == nullptr || text == nullptr) return utl_invalid_args("utl_create_objsel");
  Joiner j{text, size};
  if (size > 0) text[0] = '\0';
  if (kind != 0) {
    const int index = kind_index(kind);
    if (index == kKindUnknown) {
      char word[kUtlTextSize];
      std::snprintf(word, sizeof word, builtin(index), long(kind));
      j.add(word);
    } else {
      j.add(builtin(index));
    }
    j.add(":", 1);
  }
  j.add(name);
  if (vob != nullptr && kind != 4) {
    j.add("@", 1);
    j.add(vob);
  }
  return j.cut || size == 0 ? TBS_ST_ENAMETOOLONG : 0;
}

// --- Operation kinds ---

const char *utl_op_to_str(vob_op_t op) {
  static char buffer[kUtlTextSize];
  vob::trace_called(kUtlUtlSubsystem, "utl_op_to_str");
  return utl_format(buffer, op_index(op), long(op));
}

const char *utl_op_to_long_str(vob_op_t op) {
  static char buffer[kUtlTextSize];
  vob::trace_called(kUtlUtlSubsystem, "utl_op_to_long_str");
  const int index = op_index(op);
  return utl_format(buffer, index == kOpUnknown ? index : index + 1, long(op));
}

vob_op_t utl_str_to_op(const char *text) {
  vob::trace_called(kUtlUtlSubsystem, "utl_str_to_op");
  if (text == nullptr) return 0;
  if (same(text, "modactivity")) return kOpModifyActivity;
  for (const vob_op_t op : kOps.kinds)
    if (op_parsed(op) && same(text, vob::kUtlOpRows[kOps.index[op] - vob::kUtlOpBase].text))
      return op;
  return 0;
}

int utl_is_type_op_type(const vob_opvec_t *opvec) {
  vob::trace_called(kUtlUtlSubsystem, "utl_is_type_op_type");
  if (opvec == nullptr) return 0;
  return (opvec->word[0] & (0x1u | 0x10u | 0x20u | 0x40u | 0x80u | 0x100u)) != 0 ? 1 : 0;
}

}  // extern "C"
