// The shared basic records on the wire, byte for byte, through memory streams (whose inline
// buffers the filters use) and through storage-area streams that grow and so offer none.
#include "tbs/tbs_xdr.h"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count of the heap in use (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "ks/ks_xdr.h"
#include "tbs/tbs_acl.h"
#include "vob_xdr_test_util.h"

namespace {
namespace tbs_xdr_test {

using vobtest::Bytes;
using vobtest::encode;

Bytes words(std::initializer_list<uint32_t> list) {
  Bytes out;
  for (uint32_t w : list)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  return out;
}

template <typename F>
bool decode(const Bytes &bytes, F filter, bool inline_ok = true) {
  Bytes copy = bytes;
  XDR xdrs;
  if (inline_ok)
    xdrmem_create(&xdrs, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
  else
    xdrstg_create_decode_buf(&xdrs, copy.data(), u_int(copy.size()));
  return filter(&xdrs);
}

TEST(TbsXdr, SixtyFourBitValuesInOneUnit) {
  struct Case {
    int64_t value;
    bool ok;
  } cases[] = {{2147483647, true}, {-2147483648LL, true}, {2147483648LL, false},
               {-2147483649LL, false}};
  for (const Case &c : cases) {
    int64_t v = c.value;
    bool ok;
    Bytes out = encode([&](XDR *x) { return orvex_xdr_int64(x, &v); }, &ok);
    EXPECT_EQ(ok, c.ok) << c.value;
    EXPECT_EQ(out.size(), c.ok ? 4u : 0u);
  }
  int64_t back = 0;
  ASSERT_TRUE(decode(words({0xFFFFFFFF}), [&](XDR *x) { return orvex_xdr_int64(x, &back); }));
  EXPECT_EQ(back, -1);
  time_t t = time_t(3000000000LL);
  bool ok = true;
  encode([&](XDR *x) { return xdr_time_t(x, &t); }, &ok);
  EXPECT_FALSE(ok);
}

TEST(TbsXdr, UuidWordOrderThroughBothPaths) {
  tbs_uuid_t u;
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = uint8_t(i);
  memcpy(&u, raw, 16);
  const Bytes wire = {3, 2, 1, 0, 7, 6, 5, 4, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  for (bool growing : {false, true}) {
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_uuid_t(x, &u, 0); }, nullptr, growing), wire)
        << growing;
    tbs_uuid_t back{};
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_uuid_t(x, &back, 0); }, !growing));
    EXPECT_EQ(memcmp(&back, &u, 16), 0);
  }
}

TEST(TbsXdr, FileStatusForms) {
  tbs_fstat_t s{};
  s.type = 1;
  s.uid = -2;
  s.size = 7;
  s.ctime = {9, 10};
  Bytes a = encode([&](XDR *x) { return xdr_tbs_fstat_t(x, &s, 0); });
  Bytes b = encode([&](XDR *x) { return xdr_tbs_fstat_t(x, &s, 0); }, nullptr, true);
  ASSERT_EQ(a.size(), 68u);
  EXPECT_EQ(a, b);  // the inline path gives the same bytes
  EXPECT_EQ(Bytes(a.begin() + 12, a.begin() + 16), words({0xFFFFFFFE}));
  tbs_fstat_t back{};
  ASSERT_TRUE(decode(a, [&](XDR *x) { return xdr_tbs_fstat_t(x, &back, 0); }));
  EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
  EXPECT_FALSE(decode(Bytes(a.begin(), a.end() - 4),
                      [&](XDR *x) { return xdr_tbs_fstat_t(x, &back, 0); }));

  tbs_fstat_db_t db{};
  db.usid = CREDUTL_SID_NOBODY;
  db.gsid.length = 6;
  db.gsid.type = 2;
  db.size = 4294967298LL;
  Bytes d = encode([&](XDR *x) { return xdr_tbs_fstat_db_t(x, &db, 0); });
  // type mode nlink spare, usid (2 words), gsid (3 words), then the size's halves.
  EXPECT_EQ(Bytes(d.begin() + 36, d.begin() + 44), words({2, 1}));
  tbs_fstat_db_t db_back{};
  ASSERT_TRUE(decode(d, [&](XDR *x) { return xdr_tbs_fstat_db_t(x, &db_back, 0); }));
  EXPECT_EQ(db_back.size, 4294967298LL);
  EXPECT_TRUE(credutl_sid_eq(&db_back.gsid, &db.gsid));
  // A SID length of 1 or 35 fails, freeing included.
  for (uint8_t length : {1, 35}) {
    db.gsid.length = length;
    bool ok = true;
    encode([&](XDR *x) { return xdr_tbs_fstat_db_t(x, &db, 0); }, &ok);
    EXPECT_FALSE(ok) << int(length);
    XDR freeing;
    freeing.x_op = XDR_FREE;
    EXPECT_FALSE(xdr_tbs_fstat_db_t(&freeing, &db, 0)) << int(length);
  }
}

TEST(TbsXdr, TextsInPlace) {
  struct Case {
    size_t length;
    int kind;  // 0 host name, 1 name, 2 string
    bool ok;
  } cases[] = {{63, 0, true}, {64, 0, false}, {255, 1, true},
               {256, 1, false}, {1023, 2, true}, {1024, 2, false}};
  for (const Case &c : cases) {
    std::vector<char> text(c.length + 1, 'x');
    text[c.length] = '\0';
    bool ok;
    encode(
        [&](XDR *x) {
          return c.kind == 0   ? xdr_tbs_hostname_t(x, text.data(), 0)
                 : c.kind == 1 ? xdr_tbs_name_t(x, text.data(), 0)
                               : xdr_tbs_string_t(x, text.data(), 0);
        },
        &ok);
    EXPECT_EQ(ok, c.ok) << c.length;
  }
  tbs_name_t name;
  Bytes wire = words({3});
  for (char ch : {'a', 'b', 'c', '\0'}) wire.push_back(uint8_t(ch));
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_name_t(x, name, 0); }));
  EXPECT_STREQ(name, "abc");
  std::vector<char> big(1100, 'q');
  Bytes long_wire = words({1024});
  long_wire.insert(long_wire.end(), big.begin(), big.begin() + 1024);
  std::vector<char> dst(1100);
  EXPECT_FALSE(decode(long_wire, [&](XDR *x) { return xdr_tbs_string_t(x, dst.data(), 0); }));
}

TEST(TbsXdr, PlainWordsAndProgramRecords) {
  tbs_boolean_t b = 5;
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_boolean_t(x, &b); }), words({5}));
  int32_t v = 0;
  EXPECT_TRUE(decode(words({256}), [&](XDR *x) { return xdr_tbs_program_null_V1_over(x, &v); }));
  EXPECT_FALSE(decode(words({1}), [&](XDR *x) { return xdr_tbs_program_null_V1_over(x, &v); }));
  EXPECT_EQ(encode([&](XDR *x) { return xdr_server_exit_req(x, nullptr); }), Bytes{});
  size_t big = size_t(1) << 40;
  bool ok = true;
  encode([&](XDR *x) { return xdr_size_t(x, &big); }, &ok);
  EXPECT_FALSE(ok);
}

TEST(TbsXdr, DirectoryEntries) {
  char names[] = "alpha\0beta";
  tbs_dirent_t entries[2] = {{1, 10, names}, {2, 20, names + 6}};
  tbs_dirent_t *list = entries;
  u_int count = 2;
  Bytes wire = encode(
      [&](XDR *x) { return xdr_tbs_dirent_array(x, &list, names, &count, 10); });
  EXPECT_EQ(wire, words({2, 1, 10, 0, 2, 20, 6}));
  tbs_dirent_t *back = nullptr;
  u_int n = 0;
  char base[16];
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_dirent_array(x, &back, base, &n, 10); }));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(back[1].name, base + 6);
  XDR f;
  f.x_op = XDR_FREE;
  xdr_tbs_dirent_array(&f, &back, base, &n, 0);
  EXPECT_EQ(back, nullptr);
  // Count 0 allocates nothing; above the maximum, and offsets of 2^31, fail.
  ASSERT_TRUE(decode(words({0}), [&](XDR *x) { return xdr_tbs_dirent_array(x, &back, base, &n, 1); }));
  EXPECT_EQ(back, nullptr);
  EXPECT_FALSE(decode(words({3, 0, 0, 0}), [&](XDR *x) { return xdr_tbs_dirent_array(x, &back, base, &n, 2); }));
  EXPECT_FALSE(decode(words({1, 0, 0, 0x80000000u}),
                      [&](XDR *x) { return xdr_tbs_dirent_array(x, &back, base, &n, 2); }));
  xdr_tbs_dirent_array(&f, &back, base, &n, 0);
  // A forged count under a forged maximum: the array grows only with the entries sent, so a
  // short reply fails without asking for the count's room (2^31 entries would be 32 GiB).
  EXPECT_FALSE(decode(words({0x7FFFFFFFu, 1, 10, 0, 2, 20, 6}),
                      [&](XDR *x) { return xdr_tbs_dirent_array(x, &back, base, &n, 0x7FFFFFFFu); }));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[1].dbid, 20u);
  EXPECT_LT(malloc_usable_size(back), size_t(64 * sizeof(tbs_dirent_t)) + 64);
  xdr_tbs_dirent_array(&f, &back, base, &n, 0);
  // More than one step of growth decodes whole.
  Bytes many = words({200});
  for (uint32_t i = 0; i < 200; ++i) {
    const Bytes one = words({i, i + 1000, 0});
    many.insert(many.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(decode(many, [&](XDR *x) { return xdr_tbs_dirent_array(x, &back, base, &n, 200); }));
  ASSERT_EQ(n, 200u);
  EXPECT_EQ(back[199].dbid, 1199u);
  EXPECT_EQ(back[64].position, 64u);
  xdr_tbs_dirent_array(&f, &back, base, &n, 0);

  // One entry: the name into the caller's buffer.
  char name_buf[256];
  tbs_dirent_t one{0, 0, name_buf};
  Bytes single = words({4, 5, 2});
  single.insert(single.end(), {'h', 'i', 0, 0});
  ASSERT_TRUE(decode(single, [&](XDR *x) { return xdr_tbs_dirent_t(x, &one, 0); }));
  EXPECT_STREQ(one.name, "hi");
  tbs_dirent_t none{0, 0, nullptr};
  EXPECT_FALSE(decode(single, [&](XDR *x) { return xdr_tbs_dirent_t(x, &none, 0); }));
}

// Every record decodes from each of its cut-off prefixes with a failure (the sanitizer sees
// any leak of what a failed decode allocated).
TEST(TbsXdr, TruncatedRecordsFail) {
  tbs_fstat_db_t db{};
  db.usid.length = 7;
  db.usid.type = CREDUTL_SID_TYPE_UNIX;
  db.gsid = CREDUTL_SID_NOBODY;
  tbs_fstat_t st{};
  tbs_uuid_t uuid{};
  char name[] = "entry";
  tbs_dirent_t entry{1, 2, name};
  char text_in[] = "some text";
  char *text = text_in;
  struct Form {
    const char *what;
    Bytes wire;
    std::function<bool(XDR *)> decode;
  };
  tbs_fstat_db_t db_out;
  tbs_fstat_t st_out;
  tbs_uuid_t uuid_out;
  char name_out[256];
  tbs_dirent_t entry_out{0, 0, name_out};
  char *text_out = nullptr;
  tbs_dirent_t *array_out = nullptr;
  u_int count_out = 0;
  char names_base[8];
  tbs_dirent_t one[1] = {{1, 2, names_base + 3}};
  tbs_dirent_t *one_p = one;
  u_int one_count = 1;
  Form forms[] = {
      {"fstat_db", encode([&](XDR *x) { return xdr_tbs_fstat_db_t(x, &db, 0); }),
       [&](XDR *x) { return xdr_tbs_fstat_db_t(x, &db_out, 0) != 0; }},
      {"fstat", encode([&](XDR *x) { return xdr_tbs_fstat_t(x, &st, 0); }),
       [&](XDR *x) { return xdr_tbs_fstat_t(x, &st_out, 0) != 0; }},
      {"uuid", encode([&](XDR *x) { return xdr_tbs_uuid_t(x, &uuid, 0); }),
       [&](XDR *x) { return xdr_tbs_uuid_t(x, &uuid_out, 0) != 0; }},
      {"dirent", encode([&](XDR *x) { return xdr_tbs_dirent_t(x, &entry, 0); }),
       [&](XDR *x) { return xdr_tbs_dirent_t(x, &entry_out, 0) != 0; }},
      {"string_p", encode([&](XDR *x) { return xdr_tbs_string_p_t(x, &text, 0); }),
       [&](XDR *x) {
         bool ok = xdr_tbs_string_p_t(x, &text_out, 0) != 0;
         XDR f;
         f.x_op = XDR_FREE;
         xdr_tbs_string_p_t(&f, &text_out, 0);
         return ok;
       }},
      {"dirent_array",
       encode([&](XDR *x) { return xdr_tbs_dirent_array(x, &one_p, names_base, &one_count, 4); }),
       [&](XDR *x) {
         bool ok = xdr_tbs_dirent_array(x, &array_out, names_base, &count_out, 4) != 0;
         XDR f;
         f.x_op = XDR_FREE;
         xdr_tbs_dirent_array(&f, &array_out, names_base, &count_out, 4);
         return ok;
       }},
  };
  for (const Form &form : forms) {
    ASSERT_FALSE(form.wire.empty()) << form.what;
    EXPECT_TRUE(decode(form.wire, form.decode)) << form.what;
    for (size_t cut = 0; cut < form.wire.size(); cut += 4)
      EXPECT_FALSE(decode(Bytes(form.wire.begin(), form.wire.begin() + long(cut)), form.decode))
          << form.what << " cut at " << cut;
  }
}

}  // namespace tbs_xdr_test

namespace tbs_xdr_forged_test {

using tbs_xdr_test::decode;
using tbs_xdr_test::words;
using vobtest::Bytes;
using vobtest::encode;

// The heap in use now, as the allocator in the build counts it.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A record stream whose reader serves one record of `bytes` and notes the most heap it saw in
// use while the decoding waited for bytes.
struct Feed {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  size_t most_in_use = 0;
  static int read(void *handle, void *buf, int len) {
    auto *feed = static_cast<Feed *>(handle);
    feed->most_in_use = std::max(feed->most_in_use, heap_in_use());
    // A few bytes at a time, so that the decoding comes back for more after it sized its block.
    size_t n = std::min({size_t(len), size_t(8), feed->bytes.size() - feed->at});
    if (n == 0) return -1;
    memcpy(buf, feed->bytes.data() + feed->at, n);
    feed->at += n;
    return int(n);
  }
};

// A decoding record stream over `feed`, at the start of its record.
void open_record(XDR *xdrs, Feed *feed) {
  xdrrec_create(xdrs, 0, 0, reinterpret_cast<char *>(feed), &Feed::read, nullptr);
  xdrs->x_op = XDR_DECODE;
  xdrrec_skiprecord(xdrs);
}

// A length or count forged past the bytes that follow fails, without reserving what it
// claims first: on a memory stream (which knows how much is left) and on a record stream
// (which does not: the block grows with the bytes that arrive).
TEST(TbsXdrForged, ALengthPastItsBytesFailsWithoutReservingIt) {
  char *text = nullptr;
  tbs_acl_generic_child_map_t map{};
  struct Case {
    const char *what;
    Bytes wire;
    std::function<bool(XDR *)> filter;
  } cases[] = {
      {"text 7ffffff0", words({0x7ffffff0u, 0x41424344, 0x45464748}),
       [&](XDR *x) { return xdr_tbs_string_p_t(x, &text, 0) != 0; }},
      {"text fffffff0", words({0xfffffff0u, 0x41424344, 0x45464748}),
       [&](XDR *x) { return xdr_tbs_string_p_t(x, &text, 0) != 0; }},
      {"text ffffffff", words({0xffffffffu, 0x41424344, 0x45464748}),
       [&](XDR *x) { return xdr_tbs_string_p_t(x, &text, 0) != 0; }},
      // A child map's first list: its name "ab", then the count twice and one name.
      {"child names 1fffffff",
       words({2, 0x61620000, 0x1fffffffu, 0x1fffffffu, 1, 0x61000000}),
       [&](XDR *x) { return xdr_tbs_acl_generic_child_map_t(x, &map, 0) != 0; }},
  };
  auto release = [&] {
    free(text);
    text = nullptr;
    XDR f;
    f.x_op = XDR_FREE;
    xdr_tbs_acl_generic_child_map_t(&f, &map, 0);
    map = tbs_acl_generic_child_map_t{};
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(decode(c.wire, c.filter)) << c.what;
    EXPECT_EQ(text, nullptr) << c.what;
    release();

    Feed feed;
    // The record mark: last fragment, the wire's length.
    feed.bytes = words({0x80000000u | uint32_t(c.wire.size())});
    feed.bytes.insert(feed.bytes.end(), c.wire.begin(), c.wire.end());
    const size_t before = heap_in_use();
    XDR xdrs;
    open_record(&xdrs, &feed);
    EXPECT_FALSE(c.filter(&xdrs)) << c.what;
    EXPECT_EQ(text, nullptr) << c.what;
    EXPECT_LT(feed.most_in_use, before + (16u << 20)) << c.what;
    xdr_destroy(&xdrs);
    release();
  }
}

// A text over a record stream in several of the decoder's steps reads back whole, and the
// bytes after it (padding included) are where they should be.
TEST(TbsXdrForged, ALongTextOverARecordStreamReadsBackWhole) {
  std::string long_text(200 * 1024 + 3, 'q');
  for (size_t i = 0; i < long_text.size(); i += 977) long_text[i] = char('a' + i % 26);
  char *in = long_text.data();
  uint32_t after = 0x5a5a1234;
  bool encoded = false;
  Bytes wire = encode(
      [&](XDR *x) { return xdr_tbs_string_p_t(x, &in, 0) && xdr_u_int(x, &after); }, &encoded,
      true);
  ASSERT_TRUE(encoded);
  Feed feed;
  feed.bytes = words({0x80000000u | uint32_t(wire.size())});
  feed.bytes.insert(feed.bytes.end(), wire.begin(), wire.end());
  XDR xdrs;
  open_record(&xdrs, &feed);
  char *text = nullptr;
  uint32_t tail = 0;
  const bool decoded = xdr_tbs_string_p_t(&xdrs, &text, 0) && xdr_u_int(&xdrs, &tail);
  xdr_destroy(&xdrs);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(text), long_text);
  EXPECT_EQ(tail, after);
  free(text);
}

}  // namespace tbs_xdr_forged_test
}  // namespace
