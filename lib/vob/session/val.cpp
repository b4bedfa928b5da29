// Attribute values: type names, text forms, the database form, copies, order, ranges.
#include "vob/session/val.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "ks/date.h"
#include "ks/strutl_cvt.h"
#include "map_priv.h"
#include "msg_rows.h"
#include "tbs/tbs_product.h"
#include "vob/session/map_db.h"

namespace {

// Converts typed attribute values between text, memory and database form, and compares them and
// checks them against ranges and lists. The type tag in a value decides which union member is
// used, so nearly every operation switches on it. Numbers and times lie in the value itself, while
// strings and opaque bytes are separate blocks that val_free_value releases. In the database those
// two kinds sit behind a handle, which val_free_dbvalue gives up. Equality of the ordered types,
// range checks and enumeration checks all rest on val_cmp_value, so a change to its order reaches
// all of them.
constexpr const char kValModule[] = "val";
constexpr const char kValSubsystem[] = "vob/val";

// Indexes of the module's table.
enum ValMsg {
  // The value type itself is the offset from here, so the first six rows must stay in the order of
  // the type constants.
  VAL_MSG_TYPE_NAMES = 0,  // 0 to 5: the type names
  // These are positions, which lie one below the number stored in the row: VAL_MSG_NOT_IN_RANGE is
  // 17 and its row carries 18.
  VAL_MSG_UNRECOGNIZED_TYPE = 6,
  VAL_MSG_UNKNOWN_TYPE = 7,
  VAL_MSG_INVALID_INTEGER = 8,
  VAL_MSG_INVALID_REAL = 9,
  VAL_MSG_INVALID_TIME = 10,
  VAL_MSG_INVALID_STRING = 11,
  VAL_MSG_ABOVE = 12,
  VAL_MSG_AT_LEAST = 13,
  VAL_MSG_BELOW = 14,
  VAL_MSG_AT_MOST = 15,
  VAL_MSG_AND = 16,
  VAL_MSG_NOT_IN_RANGE = 17,
  VAL_MSG_NOT_ENUMERATED = 18,
  VAL_MSG_INVALID_OPAQUE = 19,
  VAL_MSG_OPAQUE_ORDER = 20,
  VAL_MSG_NO_BUFFER = 21,
};

// Rows 13 to 17 by stored number are pieces that val_range_to_str joins into one text, which is
// why they have no line end.
constexpr vob::MsgRow kValRows[] = {
    {1, "**null value type**"},
    {2, "integer"},
    {3, "real"},
    {4, "time"},
    {5, "string"},
    {6, "opaque"},
    {7, "Unrecognized value type: \"%s\".\n"},
    {8, "**unknown vtype value (%ld)**"},
    {9, "Invalid integer value: \"%s\".\n"},
    {10, "Invalid real value: \"%s\".\n"},
    {11, "Invalid time value: \"%s\".\n"},
    {12, "Invalid string value: \"%s\".\n"},
    {13, "> %s"},
    {14, ">= %s"},
    {15, "< %s"},
    {16, "<= %s"},
    {17, " and "},
    {18, "Value \"%s\" is not in range (%s).\n"},
    {19, "Value \"%s\" is not a legal enumerated value.\n"},
    {20, "Invalid opaque value: \"%s\".\n"},
    {21, "Can't compare opaque values.\n"},
    {22, "Can't get buffer of size %d \n"},
};
constexpr size_t kValCount = sizeof kValRows / sizeof kValRows[0];
// The highest index above is 21, so 22 rows are needed; a row added or dropped without thought for
// the indexes stops the build.
static_assert(kValCount == 22);
// The message table wants separate arrays of texts and ids. They live in this static object, so
// the pointers kept in kValTable stay valid.
constexpr vob::MsgColumns<kValCount> kValColumns(kValRows);
const imsg_msg_table_t kValTable = {
    "vob_lib", kValSubsystem, 36, kValCount, kValColumns.texts.data(), kValColumns.ids.data()};

// Indexes of the common table of the shared basic types.
constexpr int kValCommonUnexpected = 35;
constexpr int kValCommonInvalidArgs = 38;
constexpr int kValCommonBufferTooSmall = 45;

// The range text's buffer in the range error.
constexpr size_t kRangeSize = 128;

// For faults in the call or the surroundings, logged from the shared common table; val_error is
// for values the user got wrong. It returns TBS_ST_ERROR in every case, so most callers return it
// directly.
tbs_status_t val_internal(int index, int line, const char *routine = nullptr) {
  tbs_log_int_error(kValSubsystem, _tbs_cmsg_tbs_msg_table_adr(), index, kValModule, line, nullptr,
                    routine);
  return TBS_ST_ERROR;
}

tbs_status_t val_error(int index, const char *text) {
  imsg_print(IMSG_KIND_ERROR, &kValTable, index, text);
  return TBS_ST_ERROR;
}

// --- Reading texts ---

tbs_status_t read_integer(const char *text, vob_value_t *value) {
  // strtoll takes the sign and the 0x and 0 prefixes; the whole text must be the number, and
  // a number that does not fit the 32-bit value is as invalid as a malformed one.
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would reject a good number.
  errno = 0;
  // Base 0 reads "0x10" as 16 and "010" as 8. "12a" stops at the "a" and is refused, and
  // 2147483648 is refused as one above INT32_MAX.
  const long long n = strtoll(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
    return val_error(VAL_MSG_INVALID_INTEGER, text);
  value->u.integer = int32_t(n);
  return 0;
}

tbs_status_t read_real(const char *text, vob_value_t *value) {
  char *end = nullptr;
  const double d = strtod(text, &end);
  // An empty text leaves end at the start, and "1.5x" leaves it at the "x"; both are refused.
  if (end == text || *end != '\0') return val_error(VAL_MSG_INVALID_REAL, text);
  value->u.real = d;
  return 0;
}

tbs_status_t read_time(const char *text, vob_value_t *value) {
  int64_t t = 0;
  // A time of 2147483648 seconds ends up stored as -2147483648. val_cmp_value reads the word as
  // unsigned and still sorts it late, while val_format sees a negative number and gives no text.
  if (date_str_to_time(text, &t) != 0) return val_error(VAL_MSG_INVALID_TIME, text);
  // The stored seconds are a 32-bit word; times past 2038 keep their order as unsigned words.
  value->u.time.tv_sec = int32_t(uint32_t(uint64_t(t)));
  value->u.time.tv_usec = 0;
  return 0;
}

tbs_status_t val_read_string(const char *text, stg_area_t area, vob_value_t *value) {
  char *decoded = nullptr;
  // The decoded text is a temporary block; the value keeps a copy in the caller's area. The
  // temporary is freed before the copy is checked, so a failed copy does not leak it.
  if (strutl_cstr_to_str(text, 1, &decoded) != 0) return val_error(VAL_MSG_INVALID_STRING, text);
  value->u.string = stg_area_strdup(area, decoded);
  stg_free(decoded);
  if (value->u.string == nullptr) return val_internal(kValCommonUnexpected, __LINE__);
  return 0;
}

// Digit values by character, -1 for a character that is no hex digit (the terminator too).
constexpr std::array<int8_t, 256> kHexValue = [] {
  // All 256 entries are filled, so any unsigned char can index the table without a range check.
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = int8_t(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[size_t(c)] = int8_t(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[size_t(c)] = int8_t(c - 'A' + 10);
  return t;
}();

tbs_status_t read_opaque(const char *text, stg_area_t area, vob_value_t *value) {
  const size_t length = strlen(text);
  if (length == 0) return val_error(VAL_MSG_INVALID_OPAQUE, text);
  // A byte is written only after two digits were read, so half the length, rounded up, is always
  // enough: five characters get 3 bytes and can fill 2. Line feeds in the text only leave more
  // room unused.
  const size_t room = (length + 1) / 2;
  auto *bytes = static_cast<tbs_byte_t *>(stg_alloc(area, room));
  if (bytes == nullptr) {
    imsg_print(IMSG_KIND_ERROR, &kValTable, VAL_MSG_NO_BUFFER, int(length / 2));
    return TBS_ST_ERROR;
  }
  // Stored before the digits are read, so that after a bad digit the value still holds the block,
  // with a count of 0, and val_free_value can release it.
  value->u.opaque.bytes = bytes;
  size_t count = 0;
  // Line feeds are passed over one at a time, never past the terminator: a digit missing at
  // the end is the terminator found where a digit should be.
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  for (;;) {
    while (*p == '\n') ++p;
    if (*p == '\0') break;
    const int high = kHexValue[*p];
    // The message shows the text from the bad character on: "12g4" is reported as "g4".
    if (high < 0) return val_error(VAL_MSG_INVALID_OPAQUE, reinterpret_cast<const char *>(p));
    ++p;
    while (*p == '\n') ++p;
    const int low = kHexValue[*p];
    if (low < 0) return val_error(VAL_MSG_INVALID_OPAQUE, reinterpret_cast<const char *>(p));
    ++p;
    // "4a" gives 4 and 10, and so the byte 74.
    bytes[count++] = tbs_byte_t(high << 4 | low);
  }
  // The number of bytes written, which may be less than the room allocated.
  value->u.opaque.count = count;
  return 0;
}

// --- Writing texts ---

// The text of a value on the heap (std::string); false for a type that has none.  *none is
// set for a time that has no text.
bool val_format(const vob_value_t &value, int quote, std::string *out, bool *none) {
  char buf[64];
  *none = false;
  switch (value.vtype) {
    case VOB_VTYPE_INTEGER:
      snprintf(buf, sizeof buf, "%ld", long(value.u.integer));
      *out = buf;
      return true;
    case VOB_VTYPE_REAL:
      // %g keeps six significant digits, so 1234567 is written as 1.23457e+06 and reading the text
      // back does not restore the exact number.
      snprintf(buf, sizeof buf, "%g", value.u.real);
      *out = buf;
      return true;
    case VOB_VTYPE_TIME: {
      const char *t = value.u.time.tv_sec < 0 ? nullptr
                                               : date_fmt_token_date_time(value.u.time.tv_sec);
      // Sets *none but still returns true: the type is valid, only this time has no text. Callers
      // need both results to tell this from an unknown type.
      if (t == nullptr) *none = true;
      *out = t != nullptr ? t : "";
      return true;
    }
    case VOB_VTYPE_STRING: {
      // A null string is written like an empty one. Quoting only puts marks around the text and
      // leaves marks inside it as they are.
      const char *s = value.u.string != nullptr ? value.u.string : "";
      *out = quote ? std::string("\"") + s + "\"" : std::string(s);
      return true;
    }
    case VOB_VTYPE_OPAQUE: {
      static constexpr char kHex[] = "0123456789abcdef";
      out->clear();
      out->reserve(value.u.opaque.count * 2);
      for (size_t i = 0; i < value.u.opaque.count; ++i) {
        // The high half goes first, the order read_opaque expects: byte 74 becomes "4a".
        out->push_back(kHex[value.u.opaque.bytes[i] >> 4]);
        out->push_back(kHex[value.u.opaque.bytes[i] & 0xf]);
      }
      return true;
    }
    default:
      return false;
  }
}

// A value's text for a message; "" when it has none.
std::string message_text(const vob_value_t &value, int quote) {
  std::string s;
  bool none = false;
  if (!val_format(value, quote, &s, &none)) s.clear();
  return s;
}

// Tests for null before reading the tags, so callers may pass their arguments in unchecked and use
// them freely once this is true.
bool both_of_one_type(const vob_value_t *a, const vob_value_t *b) {
  return a != nullptr && b != nullptr && a->vtype == b->vtype;
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_val_vob_msg_table_adr(void) { return &kValTable; }

char *val_vtype_to_str(vob_vtype_t type, size_t size, char *buffer) {
  char text[64];
  if (type >= VOB_VTYPE_NONE && type <= VOB_VTYPE_OPAQUE)
    imsg_snprintf(text, sizeof text, &kValTable, VAL_MSG_TYPE_NAMES + type);
  else
    imsg_snprintf(text, sizeof text, &kValTable, VAL_MSG_UNKNOWN_TYPE, long(type));
  // The buffer needs room for the terminator too: "integer" takes 8 bytes. If the name does not
  // fit, nothing is written and the result is null rather than a shortened name.
  if (buffer == nullptr || strlen(text) + 1 > size) {
    val_internal(kValCommonBufferTooSmall, __LINE__);
    return nullptr;
  }
  memcpy(buffer, text, strlen(text) + 1);
  return buffer;
}

tbs_status_t val_str_to_vtype(const char *text, vob_vtype_t *type) {
  // No type name at all means a string.
  if (text == nullptr) {
    *type = VOB_VTYPE_STRING;
    return 0;
  }
  // Starts at the integer type, so the placeholder name of the null type is not accepted as input.
  // The comparison is exact, and it uses the same texts that val_vtype_to_str writes.
  for (vob_vtype_t t = VOB_VTYPE_INTEGER; t <= VOB_VTYPE_OPAQUE; ++t) {
    if (strcmp(text, kValTable.texts[VAL_MSG_TYPE_NAMES + t]) == 0) {
      *type = t;
      return 0;
    }
  }
  return val_error(VAL_MSG_UNRECOGNIZED_TYPE, text);
}

tbs_status_t val_str_to_value(vob_vtype_t type, const char *text, stg_area_t area,
                              vob_value_t *value) {
  // Cleared and tagged before reading, so that after a failed string or opaque read the value
  // holds either null or a block it owns.
  memset(value, 0, sizeof *value);
  value->vtype = type;
  if (text == nullptr) return val_internal(kValCommonUnexpected, __LINE__);
  switch (type) {
    case VOB_VTYPE_INTEGER:
      return read_integer(text, value);
    case VOB_VTYPE_REAL:
      return read_real(text, value);
    case VOB_VTYPE_TIME:
      return read_time(text, value);
    case VOB_VTYPE_STRING:
      return val_read_string(text, area, value);
    case VOB_VTYPE_OPAQUE:
      return read_opaque(text, area, value);
    default:
      return val_internal(kValCommonUnexpected, __LINE__);
  }
}

tbs_status_t val_value_to_str(const vob_value_t *value, int quote, stg_area_t area,
                              char **text) {
  static constexpr const char kName[] = "val_value_to_str";
  if (text != nullptr) *text = nullptr;
  if (value == nullptr || text == nullptr)
    return val_internal(kValCommonInvalidArgs, __LINE__, kName);
  std::string s;
  bool none = false;
  if (!val_format(*value, quote, &s, &none)) return val_internal(kValCommonUnexpected, __LINE__);
  // Status 0 with *text still null means a time without text; callers must test the pointer as
  // well as the status.
  if (none) return 0;
  *text = stg_area_strdup(area, s.c_str());
  return *text != nullptr ? 0 : val_internal(kValCommonUnexpected, __LINE__);
}

// Numbers and times go straight into the record. Strings and opaque bytes are stored as a separate
// database value whose handle goes into fourth_value; once made, it lasts until val_free_dbvalue
// gives it up.
tbs_status_t val_value_to_dbvalue(vobh_t v, const vob_value_t *value, db_attr_value_t *db) {
  static constexpr const char kName[] = "val_value_to_dbvalue";
  vob::trace_called(kValSubsystem, kName);
  memset(db, 0, sizeof *db);
  switch (value->vtype) {
    case VOB_VTYPE_INTEGER:
      db->integer_value = value->u.integer;
      return 0;
    case VOB_VTYPE_REAL:
      db->real_value = value->u.real;
      return 0;
    case VOB_VTYPE_TIME:
      db->time_value = value->u.time;
      return 0;
    case VOB_VTYPE_STRING:
    case VOB_VTYPE_OPAQUE:
      break;
    default:
      return val_internal(kValCommonUnexpected, __LINE__);
  }
  const char *bytes = nullptr;
  size_t length = 0;
  if (value->vtype == VOB_VTYPE_STRING) {
    bytes = value->u.string != nullptr ? value->u.string : "";
    // The terminator is stored with the string: "abc" takes 4 bytes and an empty string 1.
    // val_dbvalue_to_value depends on this when it checks what it reads.
    length = strlen(bytes) + 1;
  } else {
    bytes = reinterpret_cast<const char *>(value->u.opaque.bytes);
    length = value->u.opaque.count;
  }
  // The database call takes a 32-bit signed length, so a longer value is refused before the cast
  // could change its size.
  if (length > size_t(INT32_MAX)) return val_internal(kValCommonUnexpected, __LINE__);
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_get_dbh(v, 1, 0, &dbh);
  if (st != 0) return st;
  db_attr_value_h_t handle = 0;
  const int dst = db_attr_create_value(dbh, bytes, int32_t(length), &handle);
  if (dst != 0) return map_db_report_error(v, dst);
  db->fourth_value = handle;
  return 0;
}

tbs_status_t val_free_dbvalue(vobh_t v, db_attr_value_t *db) {
  vob::trace_called(kValSubsystem, "val_free_dbvalue");
  // A zero handle means nothing is stored, and no database is needed. The handle is cleared after
  // a successful free, so a second call ends here.
  if (db->fourth_value == 0) return 0;
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_get_dbh(v, 1, 0, &dbh);
  if (st != 0) return st;
  const int dst = db_attr_free_value(dbh, db->fourth_value);
  if (dst != 0) return map_db_report_error(v, dst);
  db->fourth_value = 0;
  return 0;
}

tbs_status_t val_dbvalue_to_value(vobh_t v, vob_vtype_t type, const db_attr_value_t *db,
                                  vob_value_t *value) {
  vob::trace_called(kValSubsystem, "val_dbvalue_to_value");
  memset(value, 0, sizeof *value);
  value->vtype = type;
  switch (type) {
    case VOB_VTYPE_INTEGER:
      value->u.integer = db->integer_value;
      return 0;
    case VOB_VTYPE_REAL:
      value->u.real = db->real_value;
      return 0;
    case VOB_VTYPE_TIME:
      value->u.time = db->time_value;
      return 0;
    case VOB_VTYPE_STRING:
    case VOB_VTYPE_OPAQUE:
      break;
    default:
      return val_internal(kValCommonUnexpected, __LINE__);
  }
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_get_dbh(v, 1, 0, &dbh);
  if (st != 0) return st;
  int32_t size = 0;
  int dst = db_attr_get_value_size(dbh, db->fourth_value, &size);
  if (dst != 0) return map_db_report_error(v, dst);
  // A stored string has at least its terminator, so size 0 is valid only for opaque bytes.
  if (size < 0 || (type == VOB_VTYPE_STRING && size == 0))
    return val_internal(kValCommonUnexpected, __LINE__);
  // The extra byte keeps the request above zero for an empty opaque value; it is not counted in
  // the size set below.
  auto *buffer = static_cast<char *>(stg_malloc(size_t(size) + 1));
  if (buffer == nullptr) return val_internal(kValCommonUnexpected, __LINE__);
  int32_t got = 0;
  dst = db_attr_next_bytes(dbh, db->fourth_value, 0, size, buffer, &got);
  if (dst != 0) {
    stg_free(buffer);
    return map_db_report_error(v, dst);
  }
  // A short read is refused, and a string must end in its terminator before the buffer may be used
  // as C text.
  if (got != size || (type == VOB_VTYPE_STRING && buffer[size - 1] != '\0')) {
    stg_free(buffer);
    return val_internal(kValCommonUnexpected, __LINE__);
  }
  if (type == VOB_VTYPE_STRING) {
    value->u.string = buffer;
  } else {
    value->u.opaque.bytes = reinterpret_cast<tbs_byte_t *>(buffer);
    value->u.opaque.count = size_t(size);
  }
  return 0;
}

tbs_status_t val_copy_value(const vob_value_t *value, stg_area_t area, vob_value_t *copy) {
  vob::trace_called(kValSubsystem, "val_copy_value");
  *copy = *value;
  // The plain copy above has already taken numbers and times, but for strings it took only the
  // pointer, which is replaced here by a block of the copy's own. A null string stays null.
  if (value->vtype == VOB_VTYPE_STRING && value->u.string != nullptr) {
    copy->u.string = stg_area_strdup(area, value->u.string);
  } else if (value->vtype == VOB_VTYPE_OPAQUE) {
    // No bytes: no block either, so that the copy never shares the original's memory.
    copy->u.opaque.bytes = nullptr;
    if (value->u.opaque.count > 0) {
      copy->u.opaque.bytes = static_cast<tbs_byte_t *>(stg_alloc(area, value->u.opaque.count));
      if (copy->u.opaque.bytes != nullptr)
        memcpy(copy->u.opaque.bytes, value->u.opaque.bytes, value->u.opaque.count);
    }
  }
  return 0;
}

tbs_status_t val_free_value(vob_value_t *value) {
  vob::trace_called(kValSubsystem, "val_free_value");
  switch (value->vtype) {
    case VOB_VTYPE_INTEGER:
    case VOB_VTYPE_REAL:
    case VOB_VTYPE_TIME:
      return 0;
    case VOB_VTYPE_STRING:
      stg_free(value->u.string);
      value->u.string = nullptr;
      return 0;
    case VOB_VTYPE_OPAQUE:
      stg_free(value->u.opaque.bytes);
      value->u.opaque.bytes = nullptr;
      return 0;
    default:
      return val_internal(kValCommonUnexpected, __LINE__);
  }
}

// Only the sign of *order has a meaning, since strcoll may return values other than -1 and 1.
// Strings therefore follow the collation of the current locale, not their byte order.
tbs_status_t val_cmp_value(const vob_value_t *a, const vob_value_t *b, int *order) {
  static constexpr const char kName[] = "val_cmp_value";
  vob::trace_called(kValSubsystem, kName);
  if (!both_of_one_type(a, b)) return val_internal(kValCommonInvalidArgs, __LINE__, kName);
  switch (a->vtype) {
    case VOB_VTYPE_INTEGER:
      *order = a->u.integer < b->u.integer ? -1 : a->u.integer > b->u.integer ? 1 : 0;
      return 0;
    // A NaN is neither less than nor equal to anything, itself included, so a comparison with one
    // yields 1 whichever side it is on.
    case VOB_VTYPE_REAL:
      *order = a->u.real < b->u.real ? -1 : a->u.real != b->u.real ? 1 : 0;
      return 0;
    case VOB_VTYPE_TIME: {
      // Unsigned, so that times past 2038 stay after the earlier ones.
      const auto x = uint32_t(a->u.time.tv_sec), y = uint32_t(b->u.time.tv_sec);
      *order = x < y ? -1 : x > y ? 1 : 0;
      return 0;
    }
    case VOB_VTYPE_STRING:
      *order = strcoll(a->u.string != nullptr ? a->u.string : "",
                       b->u.string != nullptr ? b->u.string : "");
      return 0;
    // Opaque values have no order, so ranges over them fail here; val_eq_value compares their
    // bytes without coming this way.
    case VOB_VTYPE_OPAQUE:
      imsg_print(IMSG_KIND_ERROR, &kValTable, VAL_MSG_OPAQUE_ORDER);
      return TBS_ST_ERROR;
    default:
      return val_internal(kValCommonUnexpected, __LINE__);
  }
}

tbs_status_t val_eq_value(const vob_value_t *a, const vob_value_t *b, int *equal) {
  static constexpr const char kName[] = "val_eq_value";
  vob::trace_called(kValSubsystem, kName);
  if (!both_of_one_type(a, b)) return val_internal(kValCommonInvalidArgs, __LINE__, kName);
  if (a->vtype == VOB_VTYPE_OPAQUE) {
    // The counts are compared first, so memcmp reads no further than both blocks reach, and for
    // empty values it is not called at all, since their pointers may be null.
    const size_t n = a->u.opaque.count;
    *equal = n == b->u.opaque.count && (n == 0 || memcmp(a->u.opaque.bytes, b->u.opaque.bytes, n) == 0);
    return 0;
  }
  if (a->vtype < VOB_VTYPE_INTEGER || a->vtype > VOB_VTYPE_STRING)
    return val_internal(kValCommonUnexpected, __LINE__);
  int order = 0;
  const tbs_status_t st = val_cmp_value(a, b, &order);
  if (st != 0) return st;
  *equal = order == 0 ? 1 : 0;
  return 0;
}

// Returns 1 for equal, the reverse of the strcmp habit. Two nulls are equal, while one null,
// different types or a failed comparison give 0, so a 0 does not tell these cases apart.
int val_quickcmp_value(const vob_value_t *a, const vob_value_t *b) {
  if (a == nullptr && b == nullptr) return 1;
  if (!both_of_one_type(a, b)) return 0;
  int equal = 0;
  return val_eq_value(a, b, &equal) == 0 && equal ? 1 : 0;
}

tbs_status_t val_range_to_str(const vob_value_t *low, int low_exclusive, const vob_value_t *high,
                              int high_exclusive, size_t size, char *buffer) {
  static constexpr const char kName[] = "val_range_to_str";
  if (low == nullptr && high == nullptr)
    return val_internal(kValCommonInvalidArgs, __LINE__, kName);
  std::string range;
  // Adds one bound to the text, always with strings in quotes. A low bound of 1 included and a
  // high bound of 10 excluded build ">= 1 and < 10".
  auto bound = [&range](const vob_value_t &value, int index) {
    std::string s;
    bool none = false;
    if (!val_format(value, 1, &s, &none)) return val_internal(kValCommonUnexpected, __LINE__);
    char piece[256];
    imsg_snprintf(piece, sizeof piece, &kValTable, index, s.c_str());
    range += piece;
    return tbs_status_t(0);
  };
  tbs_status_t st = 0;
  if (low != nullptr) st = bound(*low, low_exclusive ? VAL_MSG_ABOVE : VAL_MSG_AT_LEAST);
  if (st == 0 && low != nullptr && high != nullptr) range += kValTable.texts[VAL_MSG_AND];
  if (st == 0 && high != nullptr) st = bound(*high, high_exclusive ? VAL_MSG_BELOW : VAL_MSG_AT_MOST);
  if (st != 0) return st;
  // Has a status of its own, TBS_ST_ENAMETOOLONG, so a caller can tell a small buffer from a bad
  // bound and try again with a larger one.
  if (buffer == nullptr || range.size() + 1 > size) {
    val_internal(kValCommonBufferTooSmall, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(buffer, range.c_str(), range.size() + 1);
  return 0;
}

tbs_status_t val_check_in_range(const vob_value_t *low, int low_exclusive,
                                const vob_value_t *high, int high_exclusive,
                                const vob_value_t *value) {
  static constexpr const char kName[] = "val_check_in_range";
  vob::trace_called(kValSubsystem, kName);
  if (value == nullptr) return val_internal(kValCommonInvalidArgs, __LINE__, kName);
  bool out = false;
  int order = 0;
  if (low != nullptr) {
    // The bound is the first operand, so a positive order means it lies above the value. With low
    // 5 and value 5 the order is 0, which is outside only if the bound is exclusive. For the high
    // bound below, the sign is reversed.
    const tbs_status_t st = val_cmp_value(low, value, &order);
    if (st != 0) return st;
    out = order > 0 || (order == 0 && low_exclusive);
  }
  // Skipped once the low bound has failed, as the error text names both bounds anyway.
  if (!out && high != nullptr) {
    const tbs_status_t st = val_cmp_value(high, value, &order);
    if (st != 0) return st;
    out = order < 0 || (order == 0 && high_exclusive);
  }
  if (!out) return 0;
  char range[kRangeSize];
  // The value can only be outside a bound that was given, so the demand of val_range_to_str for at
  // least one bound is met here.
  const tbs_status_t st = val_range_to_str(low, low_exclusive, high, high_exclusive, sizeof range,
                                           range);
  if (st != 0) return st;
  imsg_print(IMSG_KIND_ERROR, &kValTable, VAL_MSG_NOT_IN_RANGE, message_text(*value, 1).c_str(),
             range);
  return TBS_ST_ERROR;
}

tbs_status_t val_check_in_enums(const vob_value_t *values, int count, const vob_value_t *value) {
  static constexpr const char kName[] = "val_check_in_enums";
  vob::trace_called(kValSubsystem, kName);
  // An empty list may come with a null pointer; the loop then does nothing and the value is
  // reported as not enumerated.
  if (value == nullptr || (count > 0 && values == nullptr))
    return val_internal(kValCommonInvalidArgs, __LINE__, kName);
  for (int i = 0; i < count; ++i) {
    int equal = 0;
    const tbs_status_t st = val_eq_value(&values[i], value, &equal);
    // An entry of another type ends the whole check with an error instead of being passed over, so
    // the entries must share the type of the value.
    if (st != 0) return st;
    if (equal) return 0;
  }
  return val_error(VAL_MSG_NOT_ENUMERATED, message_text(*value, 0).c_str());
}

}  // extern "C"
