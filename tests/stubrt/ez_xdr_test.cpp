// The stub run-time's XDR filters: golden bytes on memory streams, the bounds on lengths and
// counts from the wire, the free direction, and record streams (which cannot say how many bytes
// are left) for the growing decode.  LeakSanitizer checks that nothing stays allocated.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_peak.h"
#include "host_fixture.h"
#include "ks/ks_xdr.h"
#include "read_only.h"
#include "stubrt/ez_xdr.h"

namespace {

using EzXdr = qltest::HostTest;
using Bytes = std::vector<uint8_t>;

// An all-ones maximum is not below any 32-bit count, so where it is passed the count bound rejects
// nothing and a failure has to come from another check.
constexpr uint32_t kAny = 0xFFFFFFFFu;

// The context every element filter saw, to show that it travels unchanged.
std::vector<ez_xdr_context_t> contexts;

int int_filter(XDR *xdrs, void *object, ez_xdr_context_t context) {
  // The context is noted before the value is coded, so a call counts even when xdr_int then fails.
  // The list is shared by the tests in this process: one that compares it must clear it first.
  contexts.push_back(context);
  return xdr_int(xdrs, static_cast<int *>(object));
}

using qltest::largest_allocation;

// The string filters as element filters: the maximum rides in the context's place.
int string8_element(XDR *xdrs, void *object, ez_xdr_context_t maximum) {
  // The generic free hands its filter a single context word, so the maximum has to travel there;
  // the tests pass -1 for no maximum.
  return xdr_ez_string8(xdrs, static_cast<char **>(object), maximum);
}
int string16_element(XDR *xdrs, void *object, ez_xdr_context_t maximum) {
  return xdr_ez_string16(xdrs, static_cast<uint16_t **>(object), maximum);
}

// Encodes with `code` into a memory stream; the bytes written, or nothing when it failed.
template <class Code>
bool encode(Code code, Bytes *out) {
  // The stream cannot grow: an encoding above 4096 bytes fails as a short stream would, so larger
  // data goes through over_record instead.
  std::vector<char> buf(4096);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  bool ok = code(&x);
  // The position must be read before the stream is destroyed. Bytes written ahead of a failure are
  // copied too, so a caller compares *out only once the result is known to be true.
  out->assign(buf.begin(), buf.begin() + xdr_getpos(&x));
  xdr_destroy(&x);
  return ok;
}

// Runs `code` on a writable copy of the bytes, as xdrmem_create takes a plain char pointer. The
// stream ends exactly where the bytes do, which lets a filter compare a claimed length with what
// is left. Bytes that `code` leaves unread are not reported.
template <class Code>
bool decode(const Bytes &bytes, Code code) {
  std::vector<char> buf(bytes.begin(), bytes.end());
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_DECODE);
  bool ok = code(&x);
  xdr_destroy(&x);
  return ok;
}

// A null string travels as the length 0xFFFFFFFF and so stays distinct from an empty one, whose
// length is 0. Text is padded with zeros to a multiple of four: "hello" takes 4 + 5 + 3 = 12
// bytes, "abcd" 4 + 4 = 8.
TEST_F(EzXdr, StringsGoldenBytes) {
  const struct {
    const char *name;
    const char *text;
    Bytes wire;
  } kCases[] = {
      {"null", nullptr, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty", "", {0, 0, 0, 0}},
      {"five", "hello", {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}},
      {"four", "abcd", {0, 0, 0, 4, 'a', 'b', 'c', 'd'}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The cast drops const from a literal, which holds only as long as encoding never writes to
    // the string.
    char *s = const_cast<char *>(c.text);
    Bytes wire;
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_ez_string8(x, &s, -1); }, &wire));
    EXPECT_EQ(wire, c.wire);
    // The pointer must start out null for the decode to allocate; a non-null one is taken as the
    // caller's buffer.
    char *back = nullptr;
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_ez_wrapstring8(x, &back) == 1; }));
    if (!c.text) {
      EXPECT_EQ(back, nullptr);
    } else {
      ASSERT_NE(back, nullptr);
      EXPECT_STREQ(back, c.text);
    }
    // This runs for the null case too: freeing a null string succeeds and does nothing.
    EXPECT_EQ(xdr_ez_free(&back, string8_element, -1), 1);
    EXPECT_EQ(back, nullptr);
  }
}

TEST_F(EzXdr, WideStringsGoldenBytes) {
  // The 16-bit string lies in read-only memory, as a literal's does: encoding only reads it.
  const uint16_t units16[] = {0x41, 0x8000, 0};
  const qltest::ReadOnlyBytes read_only(units16, sizeof units16);
  ASSERT_NE(nullptr, read_only.get());
  uint16_t *s16 = read_only.get<uint16_t>();
  Bytes wire;
  ASSERT_TRUE(encode([&](XDR *x) { return xdr_ez_string16(x, &s16, 2); }, &wire));
  // The length counts units without the terminator. Each 16-bit unit takes a whole four-byte word
  // and is sign-extended: 0x0041 goes out as 00 00 00 41, but 0x8000 as FF FF 80 00. Decoding has
  // to drop the upper half again to get 0x8000 back.
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 2, 0, 0, 0, 0x41, 0xFF, 0xFF, 0x80, 0x00}));
  uint16_t *back16 = nullptr;
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_ez_wrapstring16(x, &back16) == 1; }));
  ASSERT_NE(back16, nullptr);
  // Three units are read for a length of 2, so the terminator that the decode adds is checked as
  // well.
  EXPECT_EQ(std::vector<uint16_t>(back16, back16 + 3), (std::vector<uint16_t>{0x41, 0x8000, 0}));
  EXPECT_EQ(xdr_ez_free(&back16, string16_element, -1), 1);

  uint32_t units32[] = {0x1F600, 0};
  uint32_t *s32 = units32;
  ASSERT_TRUE(encode([&](XDR *x) { return xdr_ez_wrapstring32(x, &s32) == 1; }, &wire));
  // A 32-bit unit fills its word as it is: 0x1F600 becomes 00 01 F6 00, with a length of 1.
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 1, 0, 1, 0xF6, 0}));
  uint32_t *back32 = nullptr;
  // The maximum is inclusive: one unit passes a maximum of 1.
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_ez_string32(x, &back32, 1); }));
  EXPECT_EQ(std::vector<uint32_t>(back32, back32 + 2), (std::vector<uint32_t>{0x1F600, 0}));
  free(back32);

  uint16_t *null16 = nullptr;
  ASSERT_TRUE(encode([&](XDR *x) { return xdr_ez_string16(x, &null16, -1); }, &wire));
  EXPECT_EQ(wire, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(EzXdr, MaximumIsCheckedInEveryDirection) {
  std::string text(52, 'm');
  // The string is on the heap because the free direction below really releases it; a literal or
  // the std::string's own buffer could not be passed there.
  char *s = strdup(text.c_str());
  Bytes wire;
  EXPECT_FALSE(encode([&](XDR *x) { return xdr_ez_string8(x, &s, 51); }, &wire));
  ASSERT_TRUE(encode([&](XDR *x) { return xdr_ez_string8(x, &s, 52); }, &wire));
  char *back = nullptr;
  // The length 52 is refused against 51 before the pointer is set, so the caller has nothing to
  // release after this failure.
  EXPECT_FALSE(decode(wire, [&](XDR *x) { return xdr_ez_string8(x, &back, 51); }));
  EXPECT_EQ(back, nullptr);
  // Freeing with the lower maximum fails too and leaves the string allocated.
  XDR freeing{};
  // Only x_op is set and the stream's operations stay null: the free direction must not touch the
  // stream, or it would call through a null pointer.
  freeing.x_op = XDR_FREE;
  EXPECT_EQ(xdr_ez_string8(&freeing, &s, 51), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(xdr_ez_string8(&freeing, &s, 52), 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(xdr_ez_string8(&freeing, &s, 0), 1);  // a null string frees at once
}

// A non-null pointer makes the decode write into the caller's memory. The maximum is then the only
// statement of that memory's size, so decoding without one is refused before a byte is written.
TEST_F(EzXdr, CallersBufferNeedsAMaximum) {
  char *s = const_cast<char *>("abc");
  Bytes wire;
  ASSERT_TRUE(encode([&](XDR *x) { return xdr_ez_string8(x, &s, -1); }, &wire));
  char buf[8];
  memset(buf, 'z', sizeof buf);
  char *into = buf;
  EXPECT_FALSE(decode(wire, [&](XDR *x) { return xdr_ez_string8(x, &into, -1); }));
  EXPECT_EQ(buf[0], 'z');
  // The maximum leaves out the terminator: 7 characters and the zero fill the 8 bytes of buf
  // exactly. Passing sizeof buf here would allow one byte too many.
  EXPECT_TRUE(decode(wire, [&](XDR *x) { return xdr_ez_string8(x, &into, 7); }));
  EXPECT_EQ(into, buf);
  EXPECT_STREQ(buf, "abc");

  uint16_t units[4];
  uint16_t *into16 = units;
  const Bytes wide = {0, 0, 0, 1, 0, 0, 0, 'q'};
  EXPECT_FALSE(decode(wide, [&](XDR *x) { return xdr_ez_string16(x, &into16, -1); }));
  // Counted in units, not bytes: 3 units and the terminator fill the 4 of the array.
  EXPECT_TRUE(decode(wide, [&](XDR *x) { return xdr_ez_string16(x, &into16, 3); }));
  EXPECT_EQ(units[0], 'q');
  EXPECT_EQ(units[1], 0);
}

TEST_F(EzXdr, ForgedLengthsAndCountsFailWithoutAnAllocation) {
  const struct {
    const char *name;
    Bytes wire;
  } kCases[] = {
      {"length -2", {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}},
      {"length past the bytes", {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}},
      {"length one past", {0, 0, 0, 5, 'a', 'b', 'c', 'd'}},
  };
  // Only 0xFFFFFFFF means null, so -2 has to fail and not pass as a second null. The last case
  // claims 5 where 4 bytes are left; for the wide strings those 4 bytes hold a single unit, as
  // each unit takes a word.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    char *s8 = nullptr;
    EXPECT_FALSE(decode(c.wire, [&](XDR *x) { return xdr_ez_wrapstring8(x, &s8) != 0; }));
    EXPECT_EQ(s8, nullptr);
    uint16_t *s16 = nullptr;
    EXPECT_FALSE(decode(c.wire, [&](XDR *x) { return xdr_ez_wrapstring16(x, &s16) != 0; }));
    EXPECT_EQ(s16, nullptr);
    uint32_t *s32 = nullptr;
    EXPECT_FALSE(decode(c.wire, [&](XDR *x) { return xdr_ez_wrapstring32(x, &s32) != 0; }));
    EXPECT_EQ(s32, nullptr);
  }
  // 0x1FFFFFFF elements of 4 or 8 bytes stay within the 32-bit size range: only the bytes left
  // stop them.
  const Bytes count = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1};
  // With 4-byte elements this asks for 0x7FFFFFFC bytes and with 8-byte pointers for 0xFFFFFFF8,
  // both below 2^32. The count above, 0x7FFFFFFF times 4, is 0x1FFFFFFFC and does not fit 32 bits.
  const Bytes sized = {0x1F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1};
  int *ints = nullptr;
  uint32_t n = 0;
  char **ptrs = nullptr;
  const Bytes length = {0x3F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'};
  char *s8 = nullptr;
  // The decodes run inside the measured call, so the result covers the filters' requests along
  // with the small buffers that decode() makes.
  int64_t largest = largest_allocation([&] {
    for (const Bytes *wire : {&count, &sized}) {
      EXPECT_FALSE(decode(*wire, [&](XDR *x) {
        return xdr_ez_array(x, reinterpret_cast<char **>(&ints), &n, kAny, 4, int_filter, 0) !=
               0;
      }));
      EXPECT_FALSE(decode(*wire, [&](XDR *x) {
        return xdr_ez_parray(x, &ptrs, &n, kAny, 4, int_filter, 0) != 0;
      }));
    }
    EXPECT_FALSE(decode(length, [&](XDR *x) { return xdr_ez_wrapstring8(x, &s8) != 0; }));
  });
  EXPECT_EQ(ints, nullptr);
  EXPECT_EQ(ptrs, nullptr);
  EXPECT_EQ(s8, nullptr);
  // Nothing near the claimed sizes was asked for (the test's own buffers are small).
  if (largest >= 0) {
    EXPECT_LT(largest, 4096);
  }
  // A storage-area stream knows its bytes left as well.
  std::vector<char> stg_bytes(sized.begin(), sized.end());
  largest = largest_allocation([&] {
    XDR x;
    xdrstg_create_decode_buf(&x, stg_bytes.data(), u_int(stg_bytes.size()));
    EXPECT_EQ(xdr_ez_array(&x, reinterpret_cast<char **>(&ints), &n, kAny, 4, int_filter, 0), 0);
    xdr_destroy(&x);
  });
  EXPECT_EQ(ints, nullptr);
  if (largest >= 0) {
    EXPECT_LT(largest, 4096);
  }
  // Exactly as many elements as the bytes hold decode.
  const Bytes two = {0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8};
  // Both limits are met exactly: a maximum of 2 for two elements, and 8 bytes left for 2 times 4.
  // A check that is off by one would refuse this input.
  ASSERT_TRUE(decode(two, [&](XDR *x) {
    return xdr_ez_array(x, reinterpret_cast<char **>(&ints), &n, 2, 4, int_filter, 0) != 0;
  }));
  EXPECT_EQ(ints[0], 7);
  EXPECT_EQ(ints[1], 8);
  free(ints);
}

TEST_F(EzXdr, OptionalElementsAndTheContextWord) {
  // Other tests run int_filter too, so leftovers would spoil the comparison below.
  contexts.clear();
  int value = 0x01020304;
  int *p = &value;
  Bytes wire;
  ASSERT_TRUE(encode([&](XDR *x) {
    return xdr_ez_pointer(x, reinterpret_cast<char **>(&p), 4, int_filter, 77) != 0;
  }, &wire));
  // An optional element is a flag word, 1 for present, followed by the element itself.
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 1, 1, 2, 3, 4}));
  EXPECT_EQ(contexts, (std::vector<ez_xdr_context_t>{77}));
  int *null = nullptr;
  ASSERT_TRUE(encode([&](XDR *x) {
    return xdr_ez_pointer(x, reinterpret_cast<char **>(&null), 4, int_filter, 0) != 0;
  }, &wire));
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 0}));
  // Absent into a non-null pointer: the pointer becomes null, what it held is not released.
  int keep = 5;
  int *target = &keep;
  // The wire still holds the four zero bytes of the absent element encoded just above.
  ASSERT_TRUE(decode(wire, [&](XDR *x) {
    return xdr_ez_pointer(x, reinterpret_cast<char **>(&target), 4, int_filter, 0) != 0;
  }));
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(keep, 5);

  // A pointer cell that always exists, and an optional one.
  int *inner = &value;
  int **cell = &inner;
  ASSERT_TRUE(encode([&](XDR *x) {
    return xdr_ez_ppointer(x, reinterpret_cast<char ***>(&cell), 4, int_filter, 0) != 0;
  }, &wire));
  // There are two flags, one for the cell and one for the pointer in it, then the value: 4 + 4 + 4
  // bytes.
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4}));
  char **got = nullptr;
  ASSERT_TRUE(decode(wire, [&](XDR *x) {
    return xdr_ez_ppointer(x, &got, 4, int_filter, 0) != 0;
  }));
  ASSERT_NE(got, nullptr);
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ(*reinterpret_cast<int *>(*got), 0x01020304);
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  // One call has to release the integer, the inner pointer's cell and then clear the caller's
  // pointer; a level left out would show up as a leak.
  EXPECT_EQ(xdr_ez_ppointer(&freeing, &got, 4, int_filter, 0), 1);
  EXPECT_EQ(got, nullptr);

  const Bytes absent_inner = {0, 0, 0, 0};
  char **made = nullptr;
  ASSERT_TRUE(decode(absent_inner, [&](XDR *x) {
    // Unlike xdr_ez_ppointer, this form sends no flag for the cell. The single zero word therefore
    // belongs to the inner pointer, and the cell is allocated around a null.
    return xdr_ez_preference(x, &made, 4, int_filter, 0) != 0;
  }));
  ASSERT_NE(made, nullptr);  // the cell always exists
  EXPECT_EQ(*made, nullptr);
  char **no_cell = nullptr;
  // The wire has no way to say that the cell is missing, so a null cell cannot be encoded and is
  // an error.
  EXPECT_FALSE(encode([&](XDR *x) {
    return xdr_ez_preference(x, &no_cell, 4, int_filter, 0) != 0;
  }, &wire));
  EXPECT_EQ(xdr_ez_preference(&freeing, &made, 4, int_filter, 0), 1);
  EXPECT_EQ(made, nullptr);
}

TEST_F(EzXdr, ArraysCountsAndBounds) {
  contexts.clear();
  int values[3] = {1, -1, 3};
  int *arr = values;
  uint32_t n = 3;
  Bytes wire;
  // Three elements against a maximum of 2: the bound holds when encoding as well.
  EXPECT_FALSE(encode([&](XDR *x) {
    return xdr_ez_array(x, reinterpret_cast<char **>(&arr), &n, 2, 4, int_filter, 0) != 0;
  }, &wire));
  ASSERT_TRUE(encode([&](XDR *x) {
    return xdr_ez_array(x, reinterpret_cast<char **>(&arr), &n, 3, 4, int_filter, 9) != 0;
  }, &wire));
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}));
  // Three nines and no zero show that the refused encode before, whose context was 0, never
  // reached an element.
  EXPECT_EQ(contexts, (std::vector<ez_xdr_context_t>{9, 9, 9}));

  int *back = nullptr;
  uint32_t m = 0;
  ASSERT_TRUE(decode(wire, [&](XDR *x) {
    return xdr_ez_array(x, reinterpret_cast<char **>(&back), &m, 3, 4, int_filter, 0) != 0;
  }));
  ASSERT_EQ(m, 3u);
  EXPECT_EQ(back[1], -1);
  // The free direction does not check the bound.
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  // The bound passed is 1 although m is 3. A check here would leave a decoded array that could not
  // be released.
  EXPECT_EQ(xdr_ez_array(&freeing, reinterpret_cast<char **>(&back), &m, 1, 4, int_filter, 0), 1);
  EXPECT_EQ(back, nullptr);

  const Bytes zero = {0, 0, 0, 0};
  // A count of 0 gives a null array even where the maximum is 0, so callers must look at the count
  // before the pointer.
  ASSERT_TRUE(decode(zero, [&](XDR *x) {
    return xdr_ez_array(x, reinterpret_cast<char **>(&back), &m, 0, 4, int_filter, 0) != 0;
  }));
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(m, 0u);

  // Present cell, count 0: a cell holding a null array.
  int **cell = nullptr;
  const Bytes present_empty = {0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(decode(present_empty, [&](XDR *x) {
    return xdr_ez_p2array(x, reinterpret_cast<char ***>(&cell), &m, 4, 4, int_filter, 0) != 0;
  }));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*cell, nullptr);
  EXPECT_EQ(xdr_ez_p2array(&freeing, reinterpret_cast<char ***>(&cell), &m, 4, 4, int_filter, 0),
            1);
  EXPECT_EQ(cell, nullptr);

  // Optional elements in a counted array and in a vector.
  const Bytes optional = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0};
  char **ptrs = nullptr;
  // The count is 2; then come flag 1 with the value 6, and flag 0 with nothing after it. The
  // absent element still takes a slot in the array, holding null.
  ASSERT_TRUE(decode(optional, [&](XDR *x) {
    return xdr_ez_parray(x, &ptrs, &m, 2, 4, int_filter, 0) != 0;
  }));
  ASSERT_EQ(m, 2u);
  EXPECT_EQ(*reinterpret_cast<int *>(ptrs[0]), 6);
  EXPECT_EQ(ptrs[1], nullptr);
  ASSERT_TRUE(encode([&](XDR *x) {
    return xdr_ez_parray(x, &ptrs, &m, 2, 4, int_filter, 0) != 0;
  }, &wire));
  EXPECT_EQ(wire, optional);
  // The maximum of 0 is ignored here as well. m must still hold 2, since the array itself does not
  // tell how many elements there are to release.
  EXPECT_EQ(xdr_ez_parray(&freeing, &ptrs, &m, 0, 4, int_filter, 0), 1);
  EXPECT_EQ(ptrs, nullptr);

  char *slots[2] = {nullptr, nullptr};
  const Bytes vector = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9};
  // A vector has no count on the wire: both sides must agree on 2. The slots are the caller's own
  // memory, so only the elements behind them are allocated.
  ASSERT_TRUE(decode(vector, [&](XDR *x) {
    return xdr_ez_pvector(x, slots, 2, 4, int_filter, 0) != 0;
  }));
  EXPECT_EQ(slots[0], nullptr);
  ASSERT_NE(slots[1], nullptr);
  EXPECT_EQ(*reinterpret_cast<int *>(slots[1]), 9);
  char *kept = slots[1];
  EXPECT_EQ(xdr_ez_pvector(&freeing, slots, 2, 4, int_filter, 0), 1);
  // The slot now points to released memory. Only the pointer's value may be compared; following it
  // or freeing the slots again would be an error.
  EXPECT_EQ(slots[1], kept);  // released, the slot left as it was

  int fixed[2] = {0, 0};
  const Bytes plain = {0, 0, 0, 4, 0, 0, 0, 5};
  ASSERT_TRUE(decode(plain, [&](XDR *x) {
    return xdr_ez_vector(x, reinterpret_cast<char *>(fixed), 2, 4, int_filter, 0) != 0;
  }));
  EXPECT_EQ(fixed[1], 5);
  // Four bytes hold one of the two elements, so the second fails after the first has already been
  // stored in `fixed`.
  EXPECT_FALSE(decode(Bytes{0, 0, 0, 4}, [&](XDR *x) {
    return xdr_ez_vector(x, reinterpret_cast<char *>(fixed), 2, 4, int_filter, 0) != 0;
  }));
}

// A record: a string, an optional element, an array of ints and a 16-bit string.
struct Record {
  char *name;
  // Null means that the element is absent.
  int *option;
  // Travels ahead of the elements and must match `ints`, also when the record is freed.
  uint32_t count;
  int *ints;
  uint16_t *wide;
};

// One filter serves all three directions, as each call follows x_op. The chain stops at the first
// failure and leaves later fields as they were, so a record has to be zeroed before decoding if it
// is to be freed after a failure.
int record_filter(XDR *xdrs, void *object, ez_xdr_context_t context) {
  auto *r = static_cast<Record *>(object);
  return xdr_ez_string8(xdrs, &r->name, 64) &&
         xdr_ez_pointer(xdrs, reinterpret_cast<char **>(&r->option), 4, int_filter, context) &&
         xdr_ez_array(xdrs, reinterpret_cast<char **>(&r->ints), &r->count, kAny, 4, int_filter,
                      context) &&
         xdr_ez_wrapstring16(xdrs, &r->wide);
}

TEST_F(EzXdr, FreeReleasesWhatDecodingAllocated) {
  int option = 4;
  int ints[3] = {1, 2, 3};
  uint16_t wide[] = {'w', 0};
  Record in = {const_cast<char *>("name"), &option, 3, ints, wide};
  Bytes wire;
  ASSERT_TRUE(encode([&](XDR *x) { return record_filter(x, &in, 0) != 0; }, &wire));
  // The zeroes matter: a stray non-null name would be taken as a buffer of the caller's and
  // written to.
  Record out = {};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return record_filter(x, &out, 0) != 0; }));
  EXPECT_STREQ(out.name, "name");
  EXPECT_EQ(*out.option, 4);
  EXPECT_EQ(out.ints[2], 3);
  EXPECT_EQ(out.wide[0], 'w');
  EXPECT_EQ(xdr_ez_free(&out, record_filter, 0), 1);
  EXPECT_EQ(out.name, nullptr);
  EXPECT_EQ(out.option, nullptr);
  EXPECT_EQ(out.ints, nullptr);
  EXPECT_EQ(out.wide, nullptr);

  // Cut short: what was decoded before the failure is released by the free direction.
  Bytes cut(wire.begin(), wire.end() - 4);
  // The whole record is 8 + 8 + 16 + 8 = 40 bytes. Without the last four, the wide string claims
  // one unit with nothing left, so the first three fields are decoded and `wide` fails.
  Record part = {};
  EXPECT_FALSE(decode(cut, [&](XDR *x) { return record_filter(x, &part, 0) != 0; }));
  EXPECT_NE(part.ints, nullptr);
  // The same filter frees a partly decoded record, because the fields that were not reached are
  // still null.
  EXPECT_EQ(xdr_ez_free(&part, record_filter, 0), 1);
  EXPECT_EQ(part.name, nullptr);
}

// Filters of their own record types go to the generic filters and to the free direction
// without a cast of their type: ez_xdr_proc gives the element filter, xdr_ez_free takes them
// as they are.
struct Holder {
  Record *record;
};

int typed_record_filter(XDR *xdrs, Record *r, ez_xdr_context_t context) {
  return record_filter(xdrs, r, context);
}

int holder_filter(XDR *xdrs, Holder *h, ez_xdr_context_t context) {
  // The size given is what the decode allocates for the record, so it must be that of the type the
  // filter fills in.
  return xdr_ez_pointer(xdrs, reinterpret_cast<char **>(&h->record), sizeof(Record),
                        ez_xdr_proc<typed_record_filter>, context);
}

TEST_F(EzXdr, TypedFiltersAreCalledThroughTheirOwnType) {
  int ints[1] = {9};
  Record record = {const_cast<char *>("n"), nullptr, 1, ints, nullptr};
  Holder in = {&record};
  Bytes wire;
  ASSERT_TRUE(encode([&](XDR *x) { return holder_filter(x, &in, 0) != 0; }, &wire));
  Holder out = {};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return holder_filter(x, &out, 0) != 0; }));
  // The record was allocated by the decode and must reach its filter zeroed, since record_filter
  // treats a non-null name as an existing buffer.
  ASSERT_NE(out.record, nullptr);
  EXPECT_STREQ(out.record->name, "n");
  EXPECT_EQ(out.record->ints[0], 9);
  // Freeing goes down through the holder: the record's string and array first, then the record
  // itself.
  EXPECT_EQ(xdr_ez_free(&out, holder_filter, 0), 1);
  EXPECT_EQ(out.record, nullptr);
}

// A record stream over a byte string: it can tell only the bytes of the fragment at hand.
struct RecordStream {
  std::string bytes;
  size_t at = 0;
  static int read(void *handle, void *buf, int len) {
    auto *s = static_cast<RecordStream *>(handle);
    size_t n = std::min(size_t(len), s->bytes.size() - s->at);
    // The record layer expects -1 when no more input can come; that is how a forged length meets
    // the end of the stream.
    if (n == 0) return -1;
    memcpy(buf, s->bytes.data() + s->at, n);
    s->at += n;
    return int(n);
  }
  static int write(void *handle, void *buf, int len) {
    static_cast<RecordStream *>(handle)->bytes.append(static_cast<char *>(buf), size_t(len));
    return len;
  }
};

// Runs `code` over one record of the stream. Its result is dropped, so callers capture it in a
// variable of their own.
template <class Code>
void over_record(RecordStream *s, enum xdr_op op, Code code) {
  XDR x;
  // Sizes of 0 let the library choose its buffer sizes.
  xdrrec_create(&x, 0, 0, reinterpret_cast<char *>(s), RecordStream::read,
                RecordStream::write);
  // xdrrec_create does not set the direction, so it has to be set before the first use.
  x.x_op = op;
  // A decoding stream must be moved to the start of a record before anything can be read from it.
  if (op == XDR_DECODE) xdrrec_skiprecord(&x);
  code(&x);
  // Closes the record and sends it at once; without this the bytes still in the buffer would never
  // reach `bytes`.
  if (op == XDR_ENCODE) xdrrec_endofrecord(&x, TRUE);
  xdr_destroy(&x);
}

TEST_F(EzXdr, RecordStreamsGrowTheirDecodeAsElementsArrive) {
  // Larger than one step of growth in both kinds.
  std::vector<int> ints(300000);
  // Every value differs, so a block that was lost or misplaced while the array grew shows up in
  // the comparison.
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = int(i * 7);
  std::string text(1500000, 't');
  // The odd last character shows whether the very end of the text arrived.
  text[1499999] = 'e';
  int *arr = ints.data();
  uint32_t n = uint32_t(ints.size());
  char *s = text.data();
  RecordStream stream;
  bool ok = false;
  over_record(&stream, XDR_ENCODE, [&](XDR *x) {
    // The string goes out twice so that the second decode proves the first one stopped at the
    // right byte.
    ok = xdr_ez_array(x, reinterpret_cast<char **>(&arr), &n, kAny, 4, int_filter, 0) &&
         xdr_ez_wrapstring8(x, &s) && xdr_ez_wrapstring8(x, &s);
  });
  ASSERT_TRUE(ok);
  int *back = nullptr;
  uint32_t m = 0;
  char *s1 = nullptr, *s2 = nullptr;
  over_record(&stream, XDR_DECODE, [&](XDR *x) {
    ok = xdr_ez_array(x, reinterpret_cast<char **>(&back), &m, kAny, 4, int_filter, 0) &&
         xdr_ez_wrapstring8(x, &s1) && xdr_ez_wrapstring8(x, &s2);
  });
  ASSERT_TRUE(ok);
  ASSERT_EQ(m, n);
  EXPECT_EQ(memcmp(back, ints.data(), ints.size() * sizeof(int)), 0);
  EXPECT_EQ(s1, text);  // the padding after the first string was read with it
  EXPECT_EQ(s2, text);
  free(back);
  free(s1);
  free(s2);

  // A forged count or length fails once the stream runs dry, leaving nothing allocated.
  const struct {
    const char *name;
    // Built with an explicit size of 8, because the forged count is followed by zero bytes that
    // would end a plain literal early.
    std::string wire;
  } kForged[] = {
      {"count", std::string("\x7f\xff\xff\xff\0\0\0\1", 8)},
      {"length", std::string("\x7f\xff\xff\xf0" "abcd", 8)},
  };
  for (const auto &c : kForged) {
    SCOPED_TRACE(c.name);
    RecordStream forged;
    over_record(&forged, XDR_ENCODE, [&](XDR *x) {
      // The raw bytes go into a properly framed record, so the claimed number is the only thing
      // wrong with it.
      XDR_PUTBYTES(x, c.wire.data(), u_int(c.wire.size()));
    });
    // Both pointers still hold the addresses freed above, and a non-null pointer would be decoded
    // into.
    back = nullptr;
    s1 = nullptr;
    int64_t largest = largest_allocation([&] {
      over_record(&forged, XDR_DECODE, [&](XDR *x) {
        // The first letter of the case's name selects the filter, so a new case must begin with
        // 'c' only if it forges a count.
        ok = c.name[0] == 'c'
                 ? xdr_ez_array(x, reinterpret_cast<char **>(&back), &m, kAny, 4, int_filter, 0)
                 : xdr_ez_wrapstring8(x, &s1);
      });
    });
    EXPECT_FALSE(ok);
    if (largest >= 0) {
      EXPECT_LE(largest, 1 << 20);  // one step, not the claimed size
    }
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(s1, nullptr);
  }
}

}  // namespace
