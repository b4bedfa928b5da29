// The operation-log payload codec: every kind's record through encode and decode, filled from
// the same tables the codec is made of; the failures and their messages; the wire forms of
// single records written out by hand; the kinds' names.
#include "vob/session/oplog_xdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"

namespace {

// --- Test values owned by the test ---

enum class Variant { kFull, kNull, kEmpty };

// Owns what a filled record points to.
class Arena {
 public:
  Arena() = default;
  // A copy would hold the same ACL and role-map handles, and both destructors would free them.
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  // The free calls take the address of a handle, here that of the loop's copy, so the vectors keep
  // stale values until they are destroyed right after. Records filled from an arena must not be
  // used once it is gone.
  ~Arena() {
    for (tbs_sid_acl_h_t acl : sid_acls_) tbs_sid_acl_free(&acl);
    for (tbs_rolemap_acl_h_t map : rolemaps_) tbs_rolemap_acl_free(&map);
  }
  // The pointer stays valid while more texts are added, because a deque does not move its elements
  // when it grows at the end. A vector would move them, and short strings, which libraries often
  // keep inside the string object, would move with them.
  char *text(const std::string &s) {
    strings_.push_back(s);
    return strings_.back().data();
  }
  template <typename T>
  T *block(size_t count) {
    // An empty list or an absent record is a null pointer, never a zero-length block. The fill
    // functions test for this null, and expect_list_eq demands the same of a decoded list.
    if (count == 0) return nullptr;
    // The trailing parentheses zero the memory. Members that a fill function leaves alone, such as
    // text2 of vob_procdef_rec_t, are therefore null or 0 and compare predictably. No constructor
    // runs, so T has to be a plain C type.
    auto &b = blocks_.emplace_back(new char[sizeof(T) * count]());
    return reinterpret_cast<T *>(b.get());
  }
  tbs_sid_acl_h_t sid_acl() {
    tbs_sid_acl_h_t acl = nullptr;
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(tbs_sid_acl_create(&acl), 0);
    sid_acls_.push_back(acl);
    return acl;
  }
  tbs_rolemap_acl_h_t rolemap() {
    tbs_rolemap_acl_h_t map = nullptr;
    EXPECT_EQ(tbs_rolemap_acl_create(&map), 0);
    rolemaps_.push_back(map);
    return map;
  }

 private:
  // A deque for the sake of the pointers handed out by text().
  std::deque<std::string> strings_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<tbs_sid_acl_h_t> sid_acls_;
  std::vector<tbs_rolemap_acl_h_t> rolemaps_;
};

// Fills fields with values that differ from field to field: full (texts, two list elements,
// optional records present), null (null texts, empty lists, absent records) or empty (empty
// texts).
struct Filler {
  Arena &arena;
  Variant variant;
  uint32_t seed = 1;
  // The first call gives 0x01010101, the second 0x02020202 and so on, so two fields that trade
  // places no longer compare equal. The arithmetic is unsigned and wraps without trouble in long
  // records.
  uint32_t next() { return seed++ * 0x01010101u; }
  // The null and empty variants differ in their texts alone; whatever tests full() treats both the
  // same, with no list elements and no optional records.
  bool full() const { return variant == Variant::kFull; }
};

// Negative values check that the sign survives; the first one is -0x01010101. The mask clears the
// top bit before the conversion, so the negation cannot overflow.
void fill(Filler &f, int32_t &v) { v = -int32_t(f.next() & 0x7fffffff); }
// The top bit is set, giving for example 0x81010101, a value that does not fit a signed 32-bit
// integer.
void fill(Filler &f, uint32_t &v) { v = 0x80000000u | f.next(); }
// A full record gets a time before the epoch, between -1 and -65536: the word 0x01010101 is masked
// to 0x0101, or 257, and gives -258. The other variants take the word as it is.
void fill(Filler &f, time_t &v) { v = f.full() ? -1 - time_t(f.next() & 0xffff) : time_t(f.next()); }
void fill(Filler &f, tbs_timeval_t &v) {
  v.tv_sec = int32_t(f.next());
  v.tv_usec = -int32_t(f.next() & 0xffff);
}
// One word is spread over the members with different shifts, so that neighbours of one width
// differ. For 0x01010101, time_mid is 0x2020, time_hi_and_version 0x0808, the two clock bytes 0x02
// and 0x80, and the node counts from 01 to 06.
void fill(Filler &f, tbs_oid_t &v) {
  const uint32_t n = f.next();
  v.time_low = n;
  v.time_mid = uint16_t(n >> 3);
  v.time_hi_and_version = uint16_t(n >> 5);
  v.clock_seq_hi_and_reserved = uint8_t(n >> 7);
  v.clock_seq_low = uint8_t(n >> 9);
  for (int i = 0; i < 6; ++i) v.node[i] = uint8_t(n + i);
}
void fill(Filler &f, tbs_uuid_t &v) {
  tbs_oid_t o;
  fill(f, o);
  // The uuid is filled by copying the bytes of an oid, which makes sense only while both types
  // have one size.
  static_assert(sizeof o == sizeof v);
  memcpy(&v, &o, sizeof v);
}
// Null and empty are separate cases that the codec has to keep apart, as the comparison checks for
// null before it looks at the characters. In a full record the length follows the seed: seed 3
// gives the four letters "text", which need no padding, and seed 4 gives "texts", which needs
// three bytes.
void fill(Filler &f, char *&v) {
  switch (f.variant) {
    case Variant::kFull:
      // Lengths 1 to 8, so every padding occurs.
      v = f.arena.text(std::string("texts-of-").substr(0, 1 + f.next() % 8));
      break;
    case Variant::kNull:
      v = nullptr;
      break;
    case Variant::kEmpty:
      v = f.arena.text("");
      break;
  }
}
void fill(Filler &f, tbs_fstat_t &v) {
  // The word members are reached through a list of pointers. One added to the struct later stays
  // at zero until it is listed here, and a codec that dropped it would go unnoticed.
  for (uint32_t *w : {&v.type, &v.mode, &v.nlink, &v.size, &v.blksize, &v.rdev, &v.blocks,
                      &v.fsid, &v.ino})
    *w = f.next();
  v.uid = -int32_t(f.next() & 0xffff);
  v.gid = int32_t(f.next() & 0xffff);
  for (tbs_timeval_t *t : {&v.atime, &v.mtime, &v.ctime}) fill(f, *t);
}
void fill(Filler &f, credutl_sid_t &v) {
  // The length counts itself and the type byte, so it runs from 4 to 11 and leaves 2 to 9 id
  // bytes. Seed 1 gives length 5 and three id bytes. The comparison subtracts the same 2.
  v.length = uint8_t(4 + f.next() % 8);
  v.type = 1;
  for (int i = 0; i < v.length - 2; ++i) v.id[i] = uint8_t(f.next());  // after length and type
}
void fill(Filler &f, tbs_fstat_db_t &v) {
  for (uint32_t *w : {&v.type, &v.mode, &v.nlink, &v.spare, &v.ino}) *w = f.next();
  fill(f, v.usid);
  fill(f, v.gsid);
  // For the word 0x01010101 the high half becomes 0x202 and the low half 5. A codec that sent 32
  // bits only, or swapped the halves, would bring back another size.
  v.size = (int64_t(f.next() & 0xffff) << 33) | 5;  // both halves in use
  for (tbs_timeval_t *t : {&v.xtime, &v.atime, &v.mtime, &v.ctime}) fill(f, *t);
}
// The union member written has to match vtype, since the comparison chooses the member by it.
// Three opaque bytes are not a multiple of four, so the XDR padding is exercised as well.
void fill(Filler &f, vob_value_t &v) {
  if (f.full()) {
    v.vtype = VOB_VTYPE_OPAQUE;
    v.u.opaque.count = 3;
    v.u.opaque.bytes = f.arena.block<tbs_byte_t>(3);
    for (int i = 0; i < 3; ++i) v.u.opaque.bytes[i] = tbs_byte_t(f.next());
  } else {
    v.vtype = VOB_VTYPE_INTEGER;
    fill(f, v.u.integer);
  }
}
// Even a full record leaves upper null while lower is present, and the two inclusive flags are 1
// and 0, so mixing up the two bounds shows. Lower, default and enums use three different value
// types.
void fill(Filler &f, vob_attype_vinfo_t &v) {
  v.vtype = VOB_VTYPE_STRING;
  v.lower_inclusive = 1;
  v.upper_inclusive = 0;
  // Leaving early relies on the caller having zeroed the record: the bounds and the default stay
  // null and enum_count stays 0.
  if (!f.full()) return;
  v.lower = f.arena.block<vob_value_t>(1);
  fill(f, *v.lower);
  v.dflt = f.arena.block<vob_value_t>(1);
  v.dflt->vtype = VOB_VTYPE_STRING;
  fill(f, v.dflt->u.string);
  v.enum_count = 2;
  v.enums = f.arena.block<vob_value_t>(2);
  for (int i = 0; i < 2; ++i) {
    v.enums[i].vtype = VOB_VTYPE_TIME;
    fill(f, v.enums[i].u.time);
  }
}
void fill(Filler &f, tbs_sid_acl_h_t &v) { v = f.full() ? f.arena.sid_acl() : nullptr; }
void fill(Filler &f, tbs_rolemap_acl_h_t &v) { v = f.full() ? f.arena.rolemap() : nullptr; }
void fill(Filler &f, vob_replica_info_t *&v) {
  // A block of count 0 is null, which is how an absent record is expressed; the next line then has
  // nothing to fill.
  v = f.arena.block<vob_replica_info_t>(f.full() ? 1 : 0);
  if (v == nullptr) return;
  fill(f, v->name);
  fill(f, v->time);
}
void fill(Filler &f, vob_replica_info_v2_t *&v) {
  v = f.arena.block<vob_replica_info_v2_t>(f.full() ? 1 : 0);
  if (v != nullptr) fill(f, *v);
}
// In a present record text2 keeps the null from the zeroed block, so one record carries both a
// text and a null text.
void fill(Filler &f, vob_procdef_rec_t *&v) {
  v = f.arena.block<vob_procdef_rec_t>(f.full() ? 1 : 0);
  if (v == nullptr) return;
  fill(f, v->word1);
  fill(f, v->uuid);
  fill(f, v->text1);
  fill(f, v->word7);
}


// --- Comparison, field by field ---

void expect_eq(const int32_t &a, const int32_t &b, const char *n) { EXPECT_EQ(a, b) << n; }
void expect_eq(const uint32_t &a, const uint32_t &b, const char *n) { EXPECT_EQ(a, b) << n; }
void expect_eq(const time_t &a, const time_t &b, const char *n) { EXPECT_EQ(a, b) << n; }
void expect_eq(const tbs_timeval_t &a, const tbs_timeval_t &b, const char *n) {
  EXPECT_EQ(a.tv_sec, b.tv_sec) << n;
  EXPECT_EQ(a.tv_usec, b.tv_usec) << n;
}
void expect_eq(const tbs_oid_t &a, const tbs_oid_t &b, const char *n) {
  EXPECT_TRUE(tbs_oid_eq(&a, &b)) << n;
}
void expect_eq(const tbs_uuid_t &a, const tbs_uuid_t &b, const char *n) {
  EXPECT_TRUE(tbs_uuid_eq(&a, &b)) << n;
}
// A null text and an empty one count as different. Being no template, this overload also wins over
// the generic pointer comparison further down, which would compare just the first character.
void expect_eq(char *const &a, char *const &b, const char *n) {
  ASSERT_EQ(a == nullptr, b == nullptr) << n;
  if (a != nullptr) {
    EXPECT_STREQ(a, b) << n;
  }
}
void expect_eq(const tbs_fstat_t &a, const tbs_fstat_t &b, const char *n) {
  // The struct is compared as raw bytes, so members added later are covered without a change here,
  // and padding bytes, if there are any, take part too.
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << n;
}
void expect_eq(const credutl_sid_t &a, const credutl_sid_t &b, const char *n) {
  // The lengths must agree before the ids are read, as a's length sets how many bytes of both are
  // compared. Bytes beyond that length are ignored.
  ASSERT_EQ(a.length, b.length) << n;
  EXPECT_EQ(a.type, b.type) << n;
  EXPECT_EQ(memcmp(a.id, b.id, size_t(a.length - 2)), 0) << n;
}
void expect_eq(const tbs_fstat_db_t &a, const tbs_fstat_db_t &b, const char *n) {
  EXPECT_EQ(a.type, b.type) << n;
  EXPECT_EQ(a.mode, b.mode) << n;
  EXPECT_EQ(a.nlink, b.nlink) << n;
  EXPECT_EQ(a.spare, b.spare) << n;
  expect_eq(a.usid, b.usid, n);
  expect_eq(a.gsid, b.gsid, n);
  EXPECT_EQ(a.size, b.size) << n;
  EXPECT_EQ(a.ino, b.ino) << n;
  expect_eq(a.xtime, b.xtime, n);
  expect_eq(a.atime, b.atime, n);
  expect_eq(a.mtime, b.mtime, n);
  expect_eq(a.ctime, b.ctime, n);
}
void expect_eq(const vob_value_t &a, const vob_value_t &b, const char *n) {
  // A differing vtype ends the comparison here, because the switch reads the same union member
  // from both values.
  ASSERT_EQ(a.vtype, b.vtype) << n;
  switch (a.vtype) {
    case VOB_VTYPE_INTEGER:
      EXPECT_EQ(a.u.integer, b.u.integer) << n;
      break;
    case VOB_VTYPE_TIME:
      expect_eq(a.u.time, b.u.time, n);
      break;
    case VOB_VTYPE_STRING:
      expect_eq(a.u.string, b.u.string, n);
      break;
    case VOB_VTYPE_OPAQUE:
      // The count is asserted first, since memcmp reads that many bytes from both sides.
      ASSERT_EQ(a.u.opaque.count, b.u.opaque.count) << n;
      EXPECT_EQ(memcmp(a.u.opaque.bytes, b.u.opaque.bytes, a.u.opaque.count), 0) << n;
      break;
    default:
      // A value type without a case is reported, so it cannot pass uncompared.
      ADD_FAILURE() << n << ": value type " << a.vtype;
  }
}
// Optional records and lists: defined below every record's comparison, which they call.
template <typename T>
void expect_eq(T *const &a, T *const &b, const char *n);
template <typename T, typename C>
void expect_list_eq(T *const &a, T *const &b, C count, const char *n);
template <typename T, typename C>
void fill_list(Filler &f, T *&list, C &count);
void expect_eq(const vob_attype_vinfo_t &a, const vob_attype_vinfo_t &b, const char *n) {
  EXPECT_EQ(a.vtype, b.vtype) << n;
  expect_eq(a.lower, b.lower, n);
  expect_eq(a.upper, b.upper, n);
  EXPECT_EQ(a.lower_inclusive, b.lower_inclusive) << n;
  expect_eq(a.dflt, b.dflt, n);
  EXPECT_EQ(a.upper_inclusive, b.upper_inclusive) << n;
  // The loop below indexes both arrays by a's count, so a differing count has to stop the
  // comparison first.
  ASSERT_EQ(a.enum_count, b.enum_count) << n;
  for (int32_t i = 0; i < a.enum_count; ++i) expect_eq(a.enums[i], b.enums[i], n);
}
void expect_eq(const vob_replica_info_t &a, const vob_replica_info_t &b, const char *n) {
  expect_eq(a.name, b.name, n);
  expect_eq(a.time, b.time, n);
}
void expect_eq(const vob_procdef_rec_t &a, const vob_procdef_rec_t &b, const char *n) {
  EXPECT_EQ(a.word1, b.word1) << n;
  expect_eq(a.uuid, b.uuid, n);
  expect_eq(a.text1, b.text1, n);
  expect_eq(a.text2, b.text2, n);
  EXPECT_EQ(a.word7, b.word7) << n;
}
void expect_eq(const tbs_sid_acl_h_t &a, const tbs_sid_acl_h_t &b, const char *n) {
  ASSERT_EQ(a == nullptr, b == nullptr) << n;
  if (a != nullptr) {
    // Here a nonzero result is taken as equality, the reverse of memcmp just above. The function
    // wants the addresses of the handles.
    EXPECT_NE(tbs_sid_acl_cmp_acl(&a, &b), 0) << n;
  }
}
// What is compared is presence and the number of role bindings, not the bindings themselves. The
// arena creates its maps without adding any.
void expect_eq(const tbs_rolemap_acl_h_t &a, const tbs_rolemap_acl_h_t &b, const char *n) {
  ASSERT_EQ(a == nullptr, b == nullptr) << n;
  if (a != nullptr) {
    EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(a), tbs_rolemap_acl_num_role_bindings(b)) << n;
  }
}


// --- Fill and compare of every record, from the tables ---

#define T_NONE(...)
// Expands inside the function that T_FILL_REC defines, so f and r are that function's parameters.
// The C type of the member selects the fill overload; the shape from the table is ignored.
#define T_FILL_F(name, shape) fill(f, r.name);
// The count member is set together with the list. Where two lists share a count, the second call
// writes the same number again.
#define T_FILL_L(name, shape, count) fill_list(f, r.name, r.count);
// Turns one table row into one overload of fill. Some of these overloads may never be called,
// hence maybe_unused, which keeps the compiler from warning about them.
#define T_FILL_REC(record, fields) \
  [[maybe_unused]] void fill(Filler &f, vob_oplog_##record##_t &r) { fields }
#define T_EQ_F(name, shape) expect_eq(a.name, b.name, #name);
// The count comes from a, the record the test filled itself, so it is known to match the length of
// a's list. The member's name goes along to label a failure.
#define T_EQ_L(name, shape, count) expect_list_eq(a.name, b.name, a.count, #name);
#define T_EQ_REC(record, fields)                                                           \
  [[maybe_unused]] void expect_eq(const vob_oplog_##record##_t &a,                        \
                                  const vob_oplog_##record##_t &b, const char *) {         \
    fields                                                                                 \
  }
// Expands a table twice, first into fill functions and then into comparisons. A table takes six
// macros: one for records, one for kinds and four for fields. The kind slot is T_NONE here, and
// the two field slots of each pair get the same macro, because the difference between them does
// not matter to these functions.
#define T_RECORDS(table)                                                          \
  table(T_FILL_REC, T_NONE, T_FILL_F, T_FILL_F, T_FILL_L, T_FILL_L)              \
      table(T_EQ_REC, T_NONE, T_EQ_F, T_EQ_F, T_EQ_L, T_EQ_L)

// The records nested in others come first: the functions generated from the later tables call
// their overloads, which must be declared by then.
T_RECORDS(VOB_OPLOG_SUB_TABLE)

// The optional identity record, once its record's fill and comparison exist.
void fill(Filler &f, vob_oplog_identity_t *&v) {
  v = f.arena.block<vob_oplog_identity_t>(f.full() ? 1 : 0);
  if (v != nullptr) fill(f, *v);
}

// These expansions have to follow the identity overload above. Unlike expect_eq, fill has no
// generic version for pointers, so an optional record needs its own overload before a table uses
// it.
T_RECORDS(VOB_OPLOG_TYPES_TABLE)
T_RECORDS(VOB_OPLOG_ELEMS_TABLE)
T_RECORDS(VOB_OPLOG_ACT_TABLE)

template <typename T>
void expect_eq(T *const &a, T *const &b, const char *n) {
  // This body has to stay below the generated overloads. For types from the headers, a call that
  // depends on T finds the functions of this unnamed namespace only if they are declared before
  // the template.
  ASSERT_EQ(a == nullptr, b == nullptr) << n;
  if (a != nullptr) expect_eq(*a, *b, n);
}

template <typename T, typename C>
void expect_list_eq(T *const &a, T *const &b, C count, const char *n) {
  // With no elements the decoded list must be a null pointer; an allocated block of length zero
  // would fail.
  if (count == 0) {
    EXPECT_EQ(b, nullptr) << n;
    return;
  }
  // Fatal, since the loop below indexes b.
  ASSERT_NE(b, nullptr) << n;
  for (C i = 0; i < count; ++i) expect_eq(a[i], b[i], n);
}

// Every list holds two elements when full, none otherwise; both lists of one count agree.
template <typename T, typename C>
void fill_list(Filler &f, T *&list, C &count) {
  // The cast is there because the count members need not all have one type; C is deduced from the
  // member.
  count = C(f.full() ? 2 : 0);
  list = f.arena.block<T>(size_t(count));
  for (C i = 0; i < count; ++i) fill(f, list[i]);
}

#define T_KIND_NUMBER(number, arm, record, base, suffix) number,
// Passing T_KIND_NUMBER in the second slot and T_NONE elsewhere reduces a table to its kind
// numbers, each followed by a comma, ready for an array initialiser.
#define T_KIND_NUMBERS(table) \
  table(T_NONE, T_KIND_NUMBER, T_NONE, T_NONE, T_NONE, T_NONE)
constexpr vob_oplog_op_t kKinds[] = {T_KIND_NUMBERS(VOB_OPLOG_TYPES_TABLE)
                                         T_KIND_NUMBERS(VOB_OPLOG_ELEMS_TABLE)
                                             T_KIND_NUMBERS(VOB_OPLOG_ACT_TABLE)};
// Kinds run from 1 to 215 with 15 numbers unused, which leaves 200. Adding a kind to a table stops
// the build here until the count is changed, which is also the moment to update the lists of
// numbers and names in the tests below.
static_assert(std::size(kKinds) == 200);

// Each generated case returns, so the code after the switch is reached just by a kind without a
// case. A number that appeared twice in the tables would not compile, as it would give two equal
// case labels.
#define T_FILL_KIND(number, arm, record, base, suffix) \
  case number:                                         \
    fill(f, d.u.arm);                                  \
    return;
#define T_EQ_KIND(number, arm, record, base, suffix) \
  case number:                                       \
    expect_eq(a.u.arm, b.u.arm, #arm);               \
    return;
#define T_KIND_CASES(table, what) table(T_NONE, what, T_NONE, T_NONE, T_NONE, T_NONE)

void fill_payload(Filler &f, vob_oplog_data_t &d, vob_oplog_op_t op) {
  // Several fill functions leave members untouched and count on finding zero there, so the whole
  // record, union included, is cleared first.
  memset(static_cast<void *>(&d), 0, sizeof d);
  d.op = op;
  switch (op) {
    T_KIND_CASES(VOB_OPLOG_TYPES_TABLE, T_FILL_KIND)
    T_KIND_CASES(VOB_OPLOG_ELEMS_TABLE, T_FILL_KIND)
    T_KIND_CASES(VOB_OPLOG_ACT_TABLE, T_FILL_KIND)
  }
  ADD_FAILURE() << "no record for kind " << op;
}

void expect_payload_eq(const vob_oplog_data_t &a, const vob_oplog_data_t &b) {
  // The union member is chosen by a's kind and read from both records, so the kinds have to agree
  // before that.
  ASSERT_EQ(a.op, b.op);
  switch (a.op) {
    T_KIND_CASES(VOB_OPLOG_TYPES_TABLE, T_EQ_KIND)
    T_KIND_CASES(VOB_OPLOG_ELEMS_TABLE, T_EQ_KIND)
    T_KIND_CASES(VOB_OPLOG_ACT_TABLE, T_EQ_KIND)
  }
  ADD_FAILURE() << "no record for kind " << a.op;
}

// --- Bytes ---

using Bytes = std::vector<uint8_t>;

// Prints a space after every four bytes, so a failed comparison shows wire words: the bytes 00 00
// 00 04 61 become "00000004 61".
std::string hex(const Bytes &b) {
  std::ostringstream out;
  for (size_t i = 0; i < b.size(); ++i)
    out << (i % 4 == 0 && i ? " " : "") << "0123456789ABCDEF"[b[i] >> 4]
        << "0123456789ABCDEF"[b[i] & 15];
  return out.str();
}

// Big-endian words.
Bytes words(std::initializer_list<uint32_t> ws) {
  Bytes b;
  // The shift runs 24, 16, 8, 0, most significant byte first as XDR has it; 0x83 becomes 00 00 00
  // 83.
  for (uint32_t w : ws)
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// An oid whose four wire words are easy to read.
constexpr tbs_oid_t kOid{0x11223344, 0x5566, 0x7788, 0x99, 0xAA, {0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
// In the second wire word time_hi_and_version stands above time_mid, hence 0x77885566. The third
// and fourth words hold the two clock bytes and the six node bytes in memory order.
const Bytes kOidWords = words({0x11223344, 0x77885566, 0x99AABBCC, 0xDDEEFF01});
// Differs from kOid in every byte, so two oids sent in the wrong order show up in the expected
// bytes.
constexpr tbs_oid_t kOid2{0x01020304, 0x0506, 0x0708, 0x09, 0x0A, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
const Bytes kOid2Words = words({0x01020304, 0x07080506, 0x090A0B0C, 0x0D0E0F10});

class OplogXdr : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // The handlers in place are saved before they are replaced, so that TearDown can put them
    // back.
    imsg_get_redirect_procs(IMSG_KIND_COUNT, saved_, &saved_data_);
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    for (auto &p : procs) p = collect;
    // From here on, messages of every kind are appended to messages_. The address of that member
    // is registered, so the redirection must end before the fixture is destroyed.
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, &messages_);
  }
  void TearDown() override {
    // The old handlers return before the base class tears down, in the reverse order of SetUp.
    imsg_set_redirect_procs(saved_, IMSG_KIND_COUNT, saved_data_);
    qltest::HostTest::TearDown();
  }
  // Reading also empties the buffer, so a check sees just the messages that arrived since the
  // previous take().
  std::string take() {
    std::string out;
    out.swap(messages_);
    return out;
  }
  // The status text is taken from tbs_strerror rather than written out, so the tests depend on the
  // frame of the message and not on that wording.
  static std::string failed(const char *step) {
    return std::string("Operation \"") + step + "\" failed: " + tbs_strerror(TBS_ST_ERROR) +
           ".";
  }

  // Encodes, expecting success; the bytes are copied out and the stream freed.
  Bytes encode(const vob_oplog_data_t &d) {
    char *bytes = nullptr;
    size_t length = 0;
    XDR *stream = nullptr;
    // The captured messages are fetched only if the check fails, because gtest evaluates the
    // streamed part on failure alone.
    EXPECT_EQ(oplog_encode_data(&d, &bytes, &length, &stream), 0) << take();
    Bytes out;
    // The bytes are copied before the free below, since they are released through the stream and
    // have no free call of their own.
    if (stream != nullptr) out.assign(bytes, bytes + length);
    EXPECT_EQ(oplog_encode_free(&stream), 0);
    return out;
  }
  // Decodes into *d, expecting `status`; on success the caller frees.
  void decode(const Bytes &b, vob_oplog_data_t *d, tbs_status_t status) {
    // Starts as a pointer that is neither null nor d, so the check below proves that the decoder
    // sets it in both outcomes: to d on success, to null on failure.
    vob_oplog_data_t *out = reinterpret_cast<vob_oplog_data_t *>(1);
    EXPECT_EQ(oplog_decode_data(reinterpret_cast<const char *>(b.data()), b.size(), d, &out),
              status);
    EXPECT_EQ(out, status == 0 ? d : nullptr);
  }

  // A payload of one kind filled by the tables, its bytes, and the record decoded from them.
  Bytes round_trip(vob_oplog_op_t op, Variant variant) {
    // The arena lives to the end of the function because sent points into it. Only got goes to the
    // decoder's free function; what sent refers to belongs to the arena.
    Arena arena;
    Filler f{arena, variant};
    vob_oplog_data_t sent, got;
    fill_payload(f, sent, op);
    const Bytes bytes = encode(sent);
    decode(bytes, &got, 0);
    expect_payload_eq(sent, got);
    // The free function takes the address of a pointer, so the local record needs a pointer
    // variable of its own.
    vob_oplog_data_t *p = &got;
    EXPECT_EQ(oplog_decode_free(&p), 0);
    return bytes;
  }

 private:
  // Static, since the message library calls it through a plain function pointer; data brings back
  // the address given in SetUp.
  static int collect(void *data, const char *text) {
    *static_cast<std::string *>(data) += text;
    return 0;
  }
  imsg_append_proc_t saved_[IMSG_KIND_COUNT] = {};
  void *saved_data_ = nullptr;
  std::string messages_;
};

// --- Every kind ---

TEST_F(OplogXdr, EveryKindRoundTripsWithValuesOfEveryShape) {
  for (vob_oplog_op_t op : kKinds) {
    for (Variant v : {Variant::kFull, Variant::kNull, Variant::kEmpty}) {
      SCOPED_TRACE(::testing::Message() << "kind " << op << " variant " << int(v));
      const Bytes bytes = round_trip(op, v);
      // Fatal, because the next line skips four bytes from the beginning.
      ASSERT_GE(bytes.size(), 4u);
      // Everything after the first word is compared with itself, so what this checks is that the
      // payload starts with its kind number.
      EXPECT_EQ(bytes, cat({words({uint32_t(op)}), Bytes(bytes.begin() + 4, bytes.end())}));
    }
  }
  EXPECT_EQ(take(), "");
}

TEST_F(OplogXdr, EveryShorterPrefixFailsAndKeepsNothing) {
  for (vob_oplog_op_t op : kKinds) {
    SCOPED_TRACE(::testing::Message() << "kind " << op);
    Arena arena;
    Filler f{arena, Variant::kFull};
    vob_oplog_data_t sent, got;
    fill_payload(f, sent, op);
    const Bytes bytes = encode(sent);
    // Covers every cut from no bytes at all up to one byte short, including cuts inside a word.
    // None may decode, even when what is lost is merely padding.
    for (size_t n = 0; n < bytes.size(); ++n) {
      decode(Bytes(bytes.begin(), bytes.begin() + long(n)), &got, TBS_ST_ERROR);
      // Stops at the first failure, as one faulty kind could otherwise fail again for each
      // remaining length.
      if (::testing::Test::HasFailure()) return;
    }
    // Holds the messages of all prefixes of this kind; finding the text once is enough. Taking
    // them also leaves the buffer empty for the next kind.
    EXPECT_NE(take().find(failed("xdr_vob_oplog_data_t (decode)")), std::string::npos);
  }
}

// --- Kinds without a record ---

TEST_F(OplogXdr, KindsWithoutARecordFailBothWays) {
  // Zero, the 15 unused numbers between 1 and 215, the first number past the end, and a negative
  // one. A number that gains a record has to leave this list.
  const vob_oplog_op_t kNoRecord[] = {0,   66,  67,  69,  70,  86,  91,  97,  99,
                                      107, 122, 123, 124, 158, 208, 212, 216, -1};
  for (vob_oplog_op_t op : kNoRecord) {
    SCOPED_TRACE(op);
    vob_oplog_data_t d{};
    d.op = op;
    // The outputs start with values other than null and 0, so the checks after the call show that
    // a failed encode resets all three.
    char *bytes = reinterpret_cast<char *>(1);
    size_t length = 7;
    XDR *stream = reinterpret_cast<XDR *>(1);
    EXPECT_EQ(oplog_encode_data(&d, &bytes, &length, &stream), TBS_ST_ERROR);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    const std::string msg = take();
    EXPECT_NE(msg.find(failed("xdr_vob_oplog_data_t (encode)")), std::string::npos) << msg;

    // The kind word followed by enough words for any record.
    Bytes in = words({uint32_t(op)});
    in.resize(4096);
    vob_oplog_data_t got;
    decode(in, &got, TBS_ST_ERROR);
    EXPECT_NE(take().find(failed("xdr_vob_oplog_data_t (decode)")), std::string::npos);
  }
}

TEST_F(OplogXdr, FreeingTwiceThroughOnePointerIsHarmless) {
  Arena arena;
  Filler f{arena, Variant::kFull};
  vob_oplog_data_t d;
  // Kind 173 is checkin_do, whose full record has two lists, one of them of texts, so there is
  // nested memory to release.
  fill_payload(f, d, 173);
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  ASSERT_EQ(oplog_encode_data(&d, &bytes, &length, &stream), 0);
  EXPECT_EQ(oplog_encode_free(&stream), 0);
  // The free function sets the caller's pointer to null, which is what makes the second call
  // harmless. A null address is accepted too.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(oplog_encode_free(&stream), 0);
  EXPECT_EQ(oplog_encode_free(nullptr), 0);

  const Bytes b = encode(d);
  vob_oplog_data_t got;
  vob_oplog_data_t *p = nullptr;
  ASSERT_EQ(oplog_decode_data(reinterpret_cast<const char *>(b.data()), b.size(), &got, &p), 0);
  EXPECT_EQ(oplog_decode_free(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(oplog_decode_free(&p), 0);
  EXPECT_EQ(oplog_decode_free(nullptr), 0);
}

// --- Wire forms written out by hand ---

TEST_F(OplogXdr, GoldenBytesOfOneRecordPerFamily) {
  // Build fills a record that has already been zeroed, and want is its complete payload, kind word
  // included.
  struct Case {
    const char *name;
    std::function<void(vob_oplog_data_t &)> build;
    Bytes want;
  };
  // Static, because the lambdas below capture nothing and could not name automatic variables. The
  // arrays are not const, as the records hold plain char pointers.
  static char ab[] = "ab";
  static char host[] = "h";
  static tbs_oid_t two_oids[] = {kOid, kOid2};
  const Case kCases[] = {
      {"rnreplica with a name",
       [](vob_oplog_data_t &d) {
         d.op = 4;
         // The initialiser is positional and so depends on the order of the struct's members. On
         // the wire "ab" is its length 2, then 61 62 and two zero bytes of padding.
         d.u.rnreplica_v2 = {kOid, ab};
       },
       cat({words({4}), kOidWords, words({2, 0x61620000})})},
      {"rnreplica with a null name",
       [](vob_oplog_data_t &d) {
         d.op = 4;
         // A null text is the single word -1, with no characters after it.
         d.u.rnreplica_v2 = {kOid, nullptr};
       },
       cat({words({4}), kOidWords, words({0xFFFFFFFF})})},
      {"raise_family_feature_level",
       [](vob_oplog_data_t &d) {
         d.op = 131;
         d.u.raise_family_feature_level.new_flevel = 8;
       },
       words({0x83, 8})},
      {"ackrestorereplica",
       [](vob_oplog_data_t &d) {
         d.op = 57;
         d.u.ackrestorereplica = {kOid2, -1};
       },
       cat({words({57}), kOid2Words, words({0xFFFFFFFF})})},
      {"mkvermap_labels with two versions",
       [](vob_oplog_data_t &d) {
         d.op = 162;
         // The number 2 appears twice on the wire: once as the record's count member and once as
         // the list's own length word.
         d.u.mkvermap_labels = {kOid, 2, two_oids};
       },
       cat({words({0xA2}), kOidWords, words({2, 2}), kOidWords, kOid2Words})},
      {"setwork with texts and a list",
       [](vob_oplog_data_t &d) {
         d.op = 68;
         // The count is 1 although the array holds two oids, so only the first is expected. The
         // view is left empty here and copied in on the next line, because a uuid and an oid are
         // different types.
         d.u.setwork_v4 = {kOid, {}, host, nullptr, 1, two_oids};
         memcpy(&d.u.setwork_v4.view_uuid, &kOid2, sizeof kOid2);
       },
       cat({words({68}), kOidWords, kOid2Words, words({1, 0x68000000, 0xFFFFFFFF, 1, 1}),
            kOidWords})},
      {"setactivity: the view before the activity",
       [](vob_oplog_data_t &d) {
         d.op = 189;
         memcpy(&d.u.setactivity.view_uuid, &kOid, sizeof kOid);
         d.u.setactivity.activity_oid = kOid2;
       },
       cat({words({189}), kOidWords, kOid2Words})},
      {"rmver without versions",
       [](vob_oplog_data_t &d) {
         d.op = 35;
         // An empty list still sends its length word, hence two zeros before the final 1.
         d.u.rmver = {0, nullptr, 1};
       },
       words({35, 0, 0, 1})},
      {"mkreplica without replica facts or epoch row",
       [](vob_oplog_data_t &d) {
         d.op = 1;
         // An absent optional record is sent as the word 0, unlike a null text, which is -1; both
         // appear in this payload.
         d.u.mkreplica_v2 = {kOid, nullptr, kOid2, nullptr, 1, 0, nullptr};
       },
       cat({words({1}), kOidWords, words({0xFFFFFFFF}), kOid2Words, words({0, 1, 0, 0})})},
      {"mkhlink with both texts null",
       [](vob_oplog_data_t &d) {
         d.op = 48;
         // The oids before the first text differ from those after it, so a text placed at the
         // wrong point changes the expected bytes.
         d.u.mkhlink_v2 = {kOid, kOid, kOid, kOid, kOid, nullptr, kOid2, kOid2, kOid2, nullptr, 1};
       },
       cat({words({48}), kOidWords, kOidWords, kOidWords, kOidWords, kOidWords,
            words({0xFFFFFFFF}), kOid2Words, kOid2Words, kOid2Words, words({0xFFFFFFFF, 1})})},
      {"moduser without an identity record",
       [](vob_oplog_data_t &d) {
         d.op = 120;
         // Shows a null text (-1), a text of two letters and an absent identity record (0) side by
         // side.
         d.u.moduser = {kOid, 3, nullptr, ab, nullptr, kOid2};
       },
       cat({words({120}), kOidWords, words({3, 0xFFFFFFFF, 2, 0x61620000, 0}), kOid2Words})},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    vob_oplog_data_t d;
    memset(static_cast<void *>(&d), 0, sizeof d);
    c.build(d);
    EXPECT_EQ(hex(encode(d)), hex(c.want));
    vob_oplog_data_t got;
    // Decodes the bytes written by hand rather than the encoder's output, so a mistake made alike
    // in both directions cannot cancel out.
    decode(c.want, &got, 0);
    expect_payload_eq(d, got);
    vob_oplog_data_t *p = &got;
    oplog_decode_free(&p);
  }
}

TEST_F(OplogXdr, CheckinDoSendsBothListsWithTheirOwnWords) {
  static char n1[] = "a", n2[] = "bcde";
  static tbs_oid_t dirs[] = {kOid, kOid2};
  static char *names[] = {n1, n2};
  vob_oplog_data_t d;
  memset(static_cast<void *>(&d), 0, sizeof d);
  d.op = 173;
  d.u.checkin_do.ver_oid = kOid;
  d.u.checkin_do.ver_num = 7;
  d.u.checkin_do.ckout_ver_oid = kOid2;
  // One count serves both lists, yet on the wire each list also carries its own length word.
  d.u.checkin_do.count = 2;
  d.u.checkin_do.nsdir_elem_oid = dirs;
  d.u.checkin_do.name_p = names;
  const Bytes b = encode(d);
  const Bytes tail = cat({kOid2Words, words({2, 2}), kOidWords, kOid2Words,
                          words({2, 1, 0x61000000, 4, 0x62636465})});
  ASSERT_GT(b.size(), tail.size());
  EXPECT_EQ(hex(Bytes(b.end() - long(tail.size()), b.end())), hex(tail));

  // The second list's word: above the count, and below it.
  const size_t second = b.size() - 5 * 4;
  // The length word of the names is fifth from the end: it is followed by 1, "a", 4 and "bcde".
  // Both a larger and a smaller number than the count of 2 must be refused.
  for (uint32_t word : {3u, 1u}) {
    SCOPED_TRACE(word);
    Bytes forged = b;
    // Offset 3 is the low byte of a big-endian word, so the word becomes 3 or 1.
    forged[second + 3] = uint8_t(word);
    vob_oplog_data_t got;
    decode(forged, &got, TBS_ST_ERROR);
  }
  // A negative count.
  Bytes negative = b;
  // The tail starts with an oid of 16 bytes, and the count follows it.
  const size_t count_at = b.size() - tail.size() + 16;
  // Four bytes of 0xFF make the count -1.
  for (int i = 0; i < 4; ++i) negative[count_at + size_t(i)] = 0xFF;
  vob_oplog_data_t got;
  decode(negative, &got, TBS_ST_ERROR);
}

TEST_F(OplogXdr, PolicyListWordMustEqualNumAcls) {
  static vob_oplog_policy_acl_t acls[1];
  Arena arena;
  // The arena owns the handle, so after the test the static array holds a stale value; each run
  // assigns it anew before use.
  acls[0] = {5, arena.sid_acl()};
  struct Case {
    vob_oplog_op_t op;
    size_t word_at;  // the list's own length word
  };
  // mkpolicy: kind, two oids, a null name, three words, num_acls; modpolicy: kind, an oid,
  // two words, num_acls.
  for (const Case &c : {Case{206, 4 + 32 + 4 + 12 + 4}, Case{207, 4 + 16 + 8 + 4}}) {
    SCOPED_TRACE(c.op);
    vob_oplog_data_t d;
    // Zeroing matters for the offsets in word_at as well: the null name of mkpolicy takes exactly
    // one word. The sums are 56 for kind 206 and 32 for kind 207.
    memset(static_cast<void *>(&d), 0, sizeof d);
    d.op = c.op;
    if (c.op == 206) {
      d.u.mkpolicy.num_acls = 1;
      d.u.mkpolicy.acl_entries = acls;
    } else {
      d.u.modpolicy.num_acls = 1;
      d.u.modpolicy.acl_entries = acls;
    }
    const Bytes b = encode(d);
    ASSERT_GT(b.size(), c.word_at + 4);
    // Checks that the offset is right before anything is forged: num_acls 1, the list's length 1,
    // then the first member of the only entry, 5.
    ASSERT_EQ(hex(Bytes(b.begin() + long(c.word_at) - 4, b.begin() + long(c.word_at) + 8)),
              hex(words({1, 1, 5})));
    vob_oplog_data_t got;
    decode(b, &got, 0);
    vob_oplog_data_t *p = &got;
    oplog_decode_free(&p);
    // One above and one below the true length of 1; each has to fail although num_acls still says
    // 1.
    for (uint8_t word : {2, 0}) {
      Bytes forged = b;
      forged[c.word_at + 3] = word;
      decode(forged, &got, TBS_ST_ERROR);
    }
  }
}

TEST_F(OplogXdr, MkbaselineSendsItsListsInOrder) {
  static tbs_oid_t acts[] = {kOid, kOid2};
  static int32_t mods[] = {-1, 9};
  static int32_t reorder[] = {4};
  static char name[] = "bl";
  vob_oplog_data_t d;
  memset(static_cast<void *>(&d), 0, sizeof d);
  d.op = 195;
  auto &r = d.u.mkbaseline;
  r.baseline_oid = kOid;
  r.name_p = name;
  r.parent_oid = kOid2;
  // Counts both the oids and mod_cnt. In the expected bytes the number stands once for this member
  // and once before each list.
  r.num_activities = 2;
  r.activity_oid = acts;
  r.mod_cnt = mods;
  r.obj_fstat.type = 1;
  r.enter_at_index = -3;
  r.num_reorder_ents = 1;
  r.reorder_ents_p = reorder;
  const Bytes b = encode(d);
  const Bytes head = cat({words({195}), kOidWords, words({2, 0x626C0000, 0xFFFFFFFF}), kOid2Words,
                          words({0xFFFFFFFF, 2, 2}), kOidWords, kOid2Words,
                          words({2, 0xFFFFFFFF, 9, 1})});
  ASSERT_GT(b.size(), head.size());
  EXPECT_EQ(hex(Bytes(b.begin(), b.begin() + long(head.size()))), hex(head));
  // The last four words are enter_at_index as -3, num_reorder_ents, the length word of the list
  // and its single entry, 4.
  EXPECT_EQ(hex(Bytes(b.end() - 16, b.end())), hex(words({0xFFFFFFFD, 1, 1, 4})));
}

TEST_F(OplogXdr, RecordFormsDifferWhereTheirKindsSay) {
  Arena arena;
  Filler f{arena, Variant::kFull};
  vob_oplog_data_t d;

  // checkout 171 and 175: the same fields, but 175 sends pending_reserve before reserve.
  fill_payload(f, d, 171);
  d.u.checkout.reserve = 1;
  d.u.checkout.not_master_ok = 0;
  const Bytes b171 = encode(d);
  EXPECT_EQ(hex(Bytes(b171.end() - 8, b171.end())), hex(words({1, 0})));
  fill_payload(f, d, 175);
  // Of the last three flags only pending_reserve is 1, so the expected ending 1, 0, 0 fixes its
  // place ahead of reserve.
  d.u.checkout_175.pending_reserve = 1;
  d.u.checkout_175.reserve = 0;
  d.u.checkout_175.not_master_ok = 0;
  const Bytes b175 = encode(d);
  EXPECT_EQ(hex(Bytes(b175.end() - 12, b175.end())), hex(words({1, 0, 0})));

  // modactivity_cset_list: 130 ends with the VOB oid and the flag, 164 and 196 send ver_crd_oid
  // between them.
  for (vob_oplog_op_t op : {130, 164, 196}) {
    SCOPED_TRACE(op);
    memset(static_cast<void *>(&d), 0, sizeof d);
    d.op = op;
    // The fifth member is the one that kind 130 lacks. It is kOid2 while the other oids are kOid,
    // so its position shows in the last bytes.
    vob_oplog_modactivity_cset_list_v5_t full{kOid, 2, kOid, kOid, kOid2, 1};
    if (op == 130)
      d.u.modactivity_cset_list = {kOid, 2, kOid, kOid, 1};
    else if (op == 164)
      d.u.modactivity_cset_list_v5 = full;
    else
      d.u.modactivity_cset_list_196 = full;
    const Bytes b = encode(d);
    const Bytes want = op == 130 ? cat({kOidWords, words({1})})
                                 : cat({kOidWords, kOid2Words, words({1})});
    EXPECT_EQ(hex(Bytes(b.end() - long(want.size()), b.end())), hex(want));
  }

  // mkhlink with both texts null: each sends the length -1 and comes back null.
  fill_payload(f, d, 159);
  // Only the pointers are replaced; the texts they referred to still belong to the arena.
  d.u.mkhlink.from_text_p = nullptr;
  d.u.mkhlink.to_text_p = nullptr;
  {
    const Bytes b159 = encode(d);
    const Bytes null_text = words({0xFFFFFFFF});
    // From_text follows the kind word and five oids, at byte 84. To_text follows that one word and
    // three more oids, at byte 136; this holds because a null text is just one word long.
    const size_t from_at = 4 + 5 * 16, to_at = from_at + 4 + 3 * 16;
    EXPECT_EQ(hex(Bytes(b159.begin() + long(from_at), b159.begin() + long(from_at) + 4)),
              hex(null_text));
    EXPECT_EQ(hex(Bytes(b159.begin() + long(to_at), b159.begin() + long(to_at) + 4)),
              hex(null_text));
    vob_oplog_data_t got;
    decode(b159, &got, 0);
    EXPECT_EQ(got.u.mkhlink.from_text_p, nullptr);
    EXPECT_EQ(got.u.mkhlink.to_text_p, nullptr);
    expect_payload_eq(d, got);
    vob_oplog_data_t *p = &got;
    oplog_decode_free(&p);
  }

  // mkreplica 140 and 169: the kind word alone chooses the record.
  fill_payload(f, d, 140);
  d.u.mkreplica.preserve = 1;
  Bytes b = encode(d);
  // Both kind numbers fit in the low byte of the first word, so changing it turns a payload of
  // kind 140 into one of kind 169 with the same body.
  b[3] = 169;
  vob_oplog_data_t got;
  decode(b, &got, 0);
  EXPECT_EQ(got.u.mkreplica_169.preserve, 1);
  expect_eq(got.u.mkreplica_169.obj_fstat, d.u.mkreplica.obj_fstat, "obj_fstat");
  vob_oplog_data_t *p = &got;
  oplog_decode_free(&p);
}

TEST_F(OplogXdr, RemovalKindsOfOneRecordSendTheSameBytes) {
  const vob_oplog_op_t kRemovals[] = {6, 10, 14, 18, 22, 26, 93, 105};
  for (vob_oplog_op_t op : kRemovals) {
    SCOPED_TRACE(op);
    vob_oplog_data_t d;
    memset(static_cast<void *>(&d), 0, sizeof d);
    d.op = op;
    // The oid is written through the rmattype member for all eight kinds. That works only while
    // the records of the others keep their oid in the same place.
    d.u.rmattype.type_oid = kOid;
    EXPECT_EQ(hex(encode(d)), hex(cat({words({uint32_t(op)}), kOidWords})));
  }
}

// --- Names ---

TEST_F(OplogXdr, NamesOfTheKinds) {
  struct Case {
    vob_oplog_op_t op;
    const char *want;
  };
  // Having a name and having a record are separate matters: 58, 62 and 65 have a record but no
  // name. An unnamed number gets a text containing the number, and 122 has a version suffix on top
  // of it.
  const Case kCases[] = {
      {0, "**null oplog op**"},
      {64, "mkhlink (V3BL4)"},
      {216, "**unknown oplog op value (216)**"},
      {-5, "**unknown oplog op value (-5)**"},
      {122, "**unknown oplog op value (122)** (V3)"},
      {123, "**unknown oplog op value (123)**"},
      {58, "**unknown oplog op value (58)**"},
      {62, "**unknown oplog op value (62)**"},
      {65, "**unknown oplog op value (65)**"},
      {171, "checkout"},
      {175, "checkout"},
      {38, "checkin (V6)"},
      {79, "restore complete"},
  };
  for (const Case &c : kCases) EXPECT_STREQ(utl_oplog_op_to_str(c.op), c.want) << c.op;
}

TEST_F(OplogXdr, EveryKindWithARecordHasItsName) {
  // Number and name of every kind with a record; a kind without a name has none here.
  const char *kList =
      "1 mkreplica (V2); 2 rmreplica (V2); 3 modreplica (V2); 4 rnreplica (V2); 5 mkattype "
      "(V2); 6 rmattype; 7 rmall_of_attype (V2); 8 modattype (V2); 9 mkbrtype (V2); 10 "
      "rmbrtype; 11 rmall_of_brtype (V2); 12 modbrtype (V2); 13 mkeltype (V2); 14 rmeltype; 15 "
      "rmall_of_eltype (V2); 16 modeltype (V2); 17 mkhltype (V2); 18 rmhltype; 19 "
      "rmall_of_hltype (V2); 20 modhltype (V2); 21 mklbtype (V2); 22 rmlbtype; 23 "
      "rmall_of_lbtype (V2); 24 modlbtype (V2); 25 mkrptype (V2); 26 rmrptype; 27 "
      "rmall_of_rptype (V2); 28 modrptype; 29 rntype (V2); 30 mkslink (V3); 31 mkelem (V2); 32 "
      "rmelem; 33 mkbranch (V3); 34 rmbranch; 35 rmver; 36 checkout (V2); 37 uncheckout; 38 "
      "checkin (V6); 39 checkin_do (V6); 40 reserve; 41 unreserve; 42 lnname; 43 rmname; 44 "
      "mklabel; 45 rmlabel; 46 mkattr; 47 rmattr; 48 mkhlink (V2); 49 rmhlink; 50 chtype_elem; "
      "51 chtype_branch; 52 lock; 53 unlock; 54 protect (V3); 55 chmaster (V2); 56 "
      "restorereplica; 57 ackrestorereplica; 58; 59; 60; 61; 62; 63 mkrptype (V3); 64 mkhlink "
      "(V3BL4); 65; 68 setwork (V4); 71 rename; 72 modhltype; 73 rmreplica; 74 rmslink; 75 "
      "chmaster; 76 mkelem (V3); 77 mkreplica (V3); 78 modreplica (V3); 79 restore complete; 80 "
      "chevent; 81 mkattype (V3); 82 mkbrtype (V3); 83 mkeltype (V3); 84 mkhltype (V3); 85 "
      "mklbtype (V3); 87 modattype; 88 modbrtype; 89 modeltype; 90 modlbtype; 92 mkactype (V3); "
      "93 rmactype; 94 mkuser (V3); 95 modactype; 96 mkactivity (V3); 98 modactivity (V4); 100 "
      "mkdomain (V3); 101 moddomain; 102 mkrole (V3); 103 mkstate (V3); 104 mksttype (V3); 105 "
      "rmsttype; 106 modsttype; 108 chtype_activity; 109 mvactivity; 110 mkcheckpoint (V3); 111 "
      "modcheckpoint; 112 mkhlink (V3); 113 checkout (V3); 114 setpvar; 115 store_procdef; 116 "
      "rmactivity (V3); 117 rmcheckpoint; 118 modactivity_state; 119 modactivity_process; 120 "
      "moduser; 121 unsetwork (V4); 125 rmdomain; 126 rmuser; 127 rmrole; 128 rmstate; 129 "
      "modactivity_cset_modcnt; 130 modactivity_cset_list; 131 raise_family_feature_level; 132 "
      "raise_replica_feature_level; 133 set_wk_obj; 134 checkout (V6); 135 mkvermap; 136 "
      "promotevermap; 137 importvermap; 138 modreplica; 139 mkbranch (V6); 140 mkreplica; 141 "
      "mkattype; 142 mkbrtype; 143 mkeltype; 144 mkhltype; 145 mklbtype; 146 mkrptype; 147 "
      "mkslink; 148 mkelem (V4); 149 protect; 150 mkactype; 151 mkactivity (V4); 152 mkdomain; "
      "153 mkrole; 154 mkstate; 155 mksttype; 156 mkuser; 157 mkcheckpoint (V4); 159 mkhlink; "
      "160 mkeltype; 161 modeltype; 162 mkvermap_labels; 163 rmvermap_labels; 164 "
      "modactivity_cset_list (V5); 165 elem_set_crde; 166 delpvar; 167 mkcheckpoint (V5); 168 "
      "modreplica; 169 mkreplica; 170 mkbranch; 171 checkout; 172 checkin; 173 checkin_do; 174 "
      "mkcheckpoint; 175 checkout; 176 uncheckout; 177 modstream_cspec; 178 mkproject; 179 "
      "rmproject; 180 mktimeline; 181 rmtimeline; 182 rmfolder; 183 mkfolder; 184 chfolder; 185 "
      "chproject; 186 mkactivity; 187 rmactivity; 188 modactivity; 189 setactivity; 190 "
      "unset_activity; 191 setstream; 192 unsetstream; 193 mkview_stream_db; 194 mkcomponent; "
      "195 mkbaseline; 196 modactivity_cset_list; 197 rmcomponent; 198 rmbaseline; 199 "
      "modbaseline_dep_list; 200 modbaseline_desc; 201 mktask; 202 rmtask; 203 protectvob; 204 "
      "mkstream; 205 rmstream; 206 mkpolicy; 207 modpolicy; 209 rmpolicy; 210 mkrolemap; 211 "
      "modrolemap; 213 setrolemap; 214 mkelem; 215 protectvob_acl";
  std::vector<vob_oplog_op_t> listed;
  std::istringstream in(kList);
  std::string item;
  while (std::getline(in, item, ';')) {
    std::istringstream one(item);
    vob_oplog_op_t op = 0;
    one >> op;
    std::string name;
    // For an item such as "58" nothing follows the number, so the read fails and name stays empty.
    // The expected text is then the one for unnamed kinds.
    std::getline(one >> std::ws, name);
    listed.push_back(op);
    const std::string want =
        name.empty() ? "**unknown oplog op value (" + std::to_string(op) + ")**" : name;
    EXPECT_EQ(utl_oplog_op_to_str(op), want) << op;
  }
  std::vector<vob_oplog_op_t> sorted(std::begin(kKinds), std::end(kKinds));
  // The array follows the order of the tables, which need not be numeric, whereas the list above
  // ascends.
  std::sort(sorted.begin(), sorted.end());
  // Comparing the whole sequences catches a kind that is missing from the list, one that has no
  // record, and one that is listed twice.
  EXPECT_EQ(listed, sorted);
}

}  // namespace
