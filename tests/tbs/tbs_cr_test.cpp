// Configuration records on the wire in both formats, the format choice, the compressed form,
// the copy into an area and the free operations (leaks and stale reads show under ASan).
#include "tbs/tbs_cr.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

#include "ks/compress.h"
#include "ks/stg.h"
#include "vob_xdr_test_util.h"

namespace {
namespace tbs_cr_test {

using namespace vobtest;

// A record with one element of each kind, every part on the stack; encoding only reads it.
struct Sample {
  // The record points at the other members of the same object, so a copied Sample would still
  // refer to the parts of the original. The tests therefore build a new one wherever they need it.
  tbs_cr_t cr{};
  char *scripts[2] = {cs("cc -c a.c"), cs("ld a.o")};
  char *vars[1] = {cs("CC=cc")};
  tbs_cr_mfs_predef_t mfs{cs("/vob/inc/a.h"), cs("inc/a.h"), 3};
  tbs_cr_mfs_predef_t *mfs_p[1] = {&mfs};
  // The numbers differ from one another, so two fields exchanged on the wire would change the
  // bytes. The null second text covers a missing string inside an array element.
  tbs_cr_fs_predef_t fs{cs("/usr/inc/b.h"), nullptr, 0x12, 2, 7, 1000, 0xABCD, 11, 12};
  tbs_cr_fs_predef_t *fs_p[1] = {&fs};
  tbs_cr_vob_desc_t vob{cs("/vob"), make_id<tbs_oid_t>(1), make_id<tbs_oid_t>(2)};
  tbs_cr_vob_desc_t *vob_p[1] = {&vob};
  tbs_cr_mfs_obj_desc_t obj{make_id<tbs_oid_t>(3), 21, make_id<tbs_oid_t>(4), 1, 0x34, 5, 6,
                            0x7788, make_id<tbs_oid_t>(5), cs("a.o")};
  tbs_cr_mfs_obj_desc_t *obj_p[1] = {&obj};
  tbs_cr_slinktext_rec_t slink{cs("../x"), 9};
  tbs_cr_slinktext_rec_t *slink_p[1] = {&slink};

  Sample() {
    // The counts and pointers set below must agree with the arrays above: the filter sends as many
    // elements as the count says. One text is left null in the middle of the strings to check that
    // it keeps its place.
    cr.start_time = 1000000000;
    cr.uid = 501;
    cr.gid = 20;
    cr.user_name = cs("pat");
    cr.group_name = cs("dev");
    cr.host_name = cs("build1");
    cr.fifth_text = nullptr;
    cr.init_dir_pname = cs("/vob/src");
    cr.init_dir_oid = make_id<tbs_oid_t>(6);
    cr.view_uuid = make_id<tbs_uuid_t>(7);
    cr.view_hint_pname = cs("/views/pat");
    cr.ref_time = {1000000001, 500};
    cr.target = cs("a.o");
    cr.flags = 0x40;
    cr.script_count = 2;
    cr.scripts = scripts;
    cr.mfs_predef_count = 1;
    cr.mfs_predefs = mfs_p;
    cr.fs_predef_count = 1;
    cr.fs_predefs = fs_p;
    cr.var_count = 1;
    cr.vars = vars;
    cr.vob_count = 1;
    cr.vobs = vob_p;
    cr.obj_count = 1;
    cr.objs = obj_p;
    cr.slink_count = 1;
    cr.slinks = slink_p;
  }
};

// The wire form of Sample's record in format 5 or 6.
Bytes sample_wire(int fmt, const Sample &s) {
  // Written out by hand instead of through the filters, so that an error made alike in encoding
  // and decoding cannot hide. Arrays send their count twice, as a field and as the array's own
  // length, and each element held by pointer has a 1 in front of it to say that it is there.
  Wire w;
  w.w(uint32_t(fmt)).w({1000000000, 501, 20}).s("pat").s("dev").s("build1").s(nullptr);
  w.s("/vob/src").id(6).id(7).s("/views/pat").w({1000000001, 500}).s("a.o").w(0x40);
  w.w({2, 2}).s("cc -c a.c").s("ld a.o");
  w.w({1, 1, 1}).s("/vob/inc/a.h").s("inc/a.h").w(3);
  w.w({1, 1, 1}).s("/usr/inc/b.h").s(nullptr);
  // The two formats differ in the version word and in this size: one word in format 5, two in
  // format 6 with the high half first. 3 GB is sent as {0, 0xC0000000} and -1 as {0xFFFFFFFF,
  // 0xFFFFFFFF}.
  if (fmt == 5)
    w.w({0x12, 2, 7, uint32_t(s.fs.size)});
  else
    w.w({0x12, 2, 7, uint32_t(uint64_t(s.fs.size) >> 32), uint32_t(s.fs.size)});
  w.w({0xABCD, 11, 12});
  w.w({1, 1}).s("CC=cc");
  w.w({1, 1, 1}).s("/vob").id(1).id(2);
  w.w({1, 1, 1}).id(3).w(21).id(4).w({1, uint32_t(s.obj.result_obj_flags), 5, 6, 0x7788});
  w.id(5).s("a.o");
  w.w({1, 1, 1}).s("../x").w(9);
  return w;
}

// Releases what the filter allocated inside the record and then the record itself, which the tests
// create with new. As the owner of a decoded record it also covers a decode that stopped half way.
struct XdrFree {
  void operator()(tbs_cr_t *cr) const {
    tbs_cr_free_cr_xdr(cr);
    delete cr;
  }
};

TEST(TbsCr, BothFormatsByteForByteAndBack) {
  // The second case holds the largest values that still go out in format 5: size 2147483647 and
  // flags 0xFFFF. A larger size, a negative one, or flags above 16 bits each lead to format 6 on
  // their own.
  struct Case {
    int64_t size;
    uint32_t obj_flags;
    int fmt;
  } cases[] = {
      {1000, 0x34, 5},
      {2147483647, 0xFFFF, 5},
      {3LL << 30, 0x34, 6},  // 3 GB
      {-1, 0x34, 6},
      {1000, 0x10000, 6},  // flags that format 5 would cut
  };
  for (const Case &c : cases) {
    Sample s;
    s.fs.size = c.size;
    s.obj.result_obj_flags = c.obj_flags;
    EXPECT_EQ(tbs_cr_get_fmt_vers(&s.cr), c.fmt) << c.size;
    bool ok = false;
    Bytes out = encode([&](XDR *x) { return xdr_tbs_cr_t(x, &s.cr, 0); }, &ok);
    ASSERT_TRUE(ok) << c.size;
    // Encoding stores the format it chose in the record, so the caller does not have to set it
    // beforehand.
    EXPECT_EQ(s.cr.fmt_version, c.fmt);
    EXPECT_EQ(out, sample_wire(c.fmt, s)) << c.size;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_cr_t(x, &s.cr, 0); }, nullptr, true), out);

    // Value-initialised, so its pointers are null and the filter allocates each part instead of
    // writing through garbage.
    std::unique_ptr<tbs_cr_t, XdrFree> back(new tbs_cr_t{});
    ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_tbs_cr_t(x, back.get(), 0); }));
    EXPECT_EQ(back->fmt_version, c.fmt);
    EXPECT_EQ(back->start_time, 1000000000);
    EXPECT_STREQ(back->host_name, "build1");
    EXPECT_EQ(back->fifth_text, nullptr);
    ASSERT_EQ(back->script_count, 2u);
    EXPECT_STREQ(back->scripts[1], "ld a.o");
    ASSERT_EQ(back->fs_predef_count, 1u);
    EXPECT_EQ(back->fs_predefs[0]->size, c.size);
    EXPECT_EQ(back->fs_predefs[0]->second_byte, 7);
    ASSERT_EQ(back->obj_count, 1u);
    EXPECT_EQ(back->objs[0]->result_obj_flags, c.obj_flags);
    EXPECT_EQ(back->objs[0]->further, 0x7788);
    EXPECT_EQ(memcmp(&back->objs[0]->elem_oid, &s.obj.elem_oid, sizeof(tbs_oid_t)), 0);
    EXPECT_STREQ(back->slinks[0]->text, "../x");
  }
}

TEST(TbsCr, FormatFiveSizesSignExtend) {
  // After the two strings come the flags, two small fields and then a size of a single word, as in
  // format 5. 0xFFFFFFFE must be widened as a signed number to -2, not to 4294967294, while the
  // flags 0xFFFF stay unsigned.
  Bytes wire = Wire().s("p").s("v").w({0xFFFF, 1, 0, 0xFFFFFFFE, 0, 0, 0});
  tbs_cr_fs_predef_t p{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_cr_fs_predef_v6_t(x, &p, 0); }));
  EXPECT_EQ(p.size, -2);
  EXPECT_EQ(p.result_obj_flags, 0xFFFFu);
  vobtest::release([&](XDR *x) { return xdr_tbs_cr_fs_predef_v6_t(x, &p, 0); });
  // Releasing must also null the pointer, so that it is not left pointing at freed storage.
  EXPECT_EQ(p.pname, nullptr);
}

TEST(TbsCr, EmptyArraysTravelAsTwoZeroCounts) {
  tbs_cr_t cr{};
  Bytes out = encode([&](XDR *x) { return xdr_tbs_cr_t(x, &cr, 0); });
  Wire w;
  // With no sizes or flags to carry, the record goes out in format 5. Strings are sent as null,
  // not as empty texts, and the ids and numbers as zeros.
  w.w({5, 0, 0, 0}).s(nullptr).s(nullptr).s(nullptr).s(nullptr).s(nullptr).id(0).id(0);
  w.s(nullptr).w({0, 0}).s(nullptr).w(0);
  // One pair for each of the seven arrays: scripts, the two kinds of predefs, variables, vobs,
  // objects and slinks.
  for (int i = 0; i < 7; ++i) w.w({0, 0});
  EXPECT_EQ(out, w.bytes());
  tbs_cr_t back{};
  ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_tbs_cr_t(x, &back, 0); }));
  EXPECT_EQ(back.script_count, 0u);
  // An empty array comes back as a null pointer and not as an allocation of no elements, so this
  // record has nothing to free.
  EXPECT_EQ(back.scripts, nullptr);
  EXPECT_EQ(back.slinks, nullptr);
}

TEST(TbsCr, FormatsAndCountsThatDoNotDecode) {
  tbs_cr_t cr{};
  Bytes good = encode([&](XDR *x) { return xdr_tbs_cr_t(x, &cr, 0); });
  for (int fmt : {3, 4, 5, 6, 7}) {
    tbs_cr_t r{};
    r.fmt_version = fmt;
    // The two answers differ on purpose for format 4: it counts as supported, yet this filter
    // decodes only 5 and 6.
    EXPECT_EQ(tbs_cr_is_supported_fmt(&r), fmt >= 4 && fmt <= 6) << fmt;
    Bytes wire = good;
    // The low byte of the leading version word. The record has no element with a size, so the same
    // bytes are valid in format 5 and in format 6.
    wire[3] = uint8_t(fmt);
    EXPECT_EQ(decode(wire, [&](XDR *x) { return xdr_tbs_cr_t(x, &r, 0); }), fmt == 5 || fmt == 6)
        << fmt;
    tbs_cr_free_cr_xdr(&r);
  }
  // The scripts' count field says 1, the array's own count 2; and the other way round.
  Sample s;
  s.cr.script_count = 1;
  Bytes one = encode([&](XDR *x) { return xdr_tbs_cr_t(x, &s.cr, 0); });
  Wire head;  // everything before the scripts
  head.w({5, 1000000000, 501, 20}).s("pat").s("dev").s("build1").s(nullptr).s("/vob/src");
  head.id(6).id(7).s("/views/pat").w({1000000001, 500}).s("a.o").w(0x40);
  // Offset of the first of the two script counts. The check that follows confirms that {1, 1} is
  // found there, so the byte changed later, at + 7, is the low byte of the second count.
  const size_t at = head.bytes().size();
  ASSERT_EQ(Bytes(one.begin() + at, one.begin() + at + 8), Wire().w({1, 1}).bytes());
  // With the count field at 1, the array's own count is set above it and then below it. Both must
  // fail, or the record would claim a number of scripts that its array does not have.
  for (uint32_t second : {2u, 0u}) {
    Bytes wire = one;
    wire[at + 7] = uint8_t(second);
    // The strings ahead of the scripts have already been decoded when the counts clash, and the
    // deleter releases them.
    std::unique_ptr<tbs_cr_t, XdrFree> back(new tbs_cr_t{});
    EXPECT_FALSE(decode(wire, [&](XDR *x) { return xdr_tbs_cr_t(x, back.get(), 0); }))
        << second;
  }
}

TEST(TbsCr, StartTimeAfter2038CannotBeEncoded) {
  Sample s;
  // One more than the largest signed 32-bit value. The time has a single word on the wire, so the
  // encoder has to fail rather than send a wrapped date, and compression, which needs the encoded
  // form, fails with it.
  s.cr.start_time = time_t(2147483648LL);  // 2038-01-19 03:14:08 UTC
  bool ok = true;
  encode([&](XDR *x) { return xdr_tbs_cr_t(x, &s.cr, 0); }, &ok);
  EXPECT_FALSE(ok);
  tbs_cr_compressed_t *c = nullptr;
  EXPECT_EQ(tbs_cr_to_compressed(&s.cr, &c), TBS_ST_ERROR);
  EXPECT_EQ(c, nullptr);
}

TEST(TbsCr, CompressAndRestore) {
  for (int64_t size : {int64_t(1000), int64_t(3LL << 30)}) {
    Sample s;
    s.fs.size = size;
    tbs_cr_compressed_t *c = nullptr;
    ASSERT_EQ(tbs_cr_to_compressed(&s.cr, &c), 0);
    EXPECT_EQ(c->fmt_version, TBS_CR_COMPRESSED_CURR_FORMAT);
    uint32_t plain_length = 0;
    // Unpacked independently of the record functions, which shows that the compressed bytes hold
    // exactly the wire form, version word included. The result comes from stg storage and is freed
    // here.
    void *plain = compress_uncompress(uint32_t(c->length), c->bytes, &plain_length);
    ASSERT_NE(plain, nullptr);
    // 3 GB is above INT32_MAX and so takes format 6; 1000 stays in format 5.
    int fmt = size > INT32_MAX ? 6 : 5;
    Bytes wire = sample_wire(fmt, s);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(plain), static_cast<uint8_t *>(plain) + plain_length),
              wire);
    stg_free(plain);

    std::unique_ptr<tbs_cr_t, XdrFree> back(new tbs_cr_t{});
    back->uid = 77;  // cleared before decoding
    ASSERT_EQ(tbs_cr_compressed_to_cr(c, back.get()), 0);
    EXPECT_EQ(back->fmt_version, fmt);
    EXPECT_EQ(back->fs_predefs[0]->size, size);
    EXPECT_EQ(back->uid, 501u);
    EXPECT_STREQ(back->vobs[0]->vob_pname, "/vob");

    // The copy has its own bytes, as both records are freed separately below.
    tbs_cr_compressed_t *copy = nullptr;
    ASSERT_EQ(tbs_cr_vx_to_cr_compressed(c, &copy), 0);
    ASSERT_EQ(copy->length, c->length);
    EXPECT_EQ(memcmp(copy->bytes, c->bytes, c->length), 0);
    tbs_cr_free_compressed_stg(&copy);
    tbs_cr_free_compressed_stg(&c);
    EXPECT_EQ(c, nullptr);
  }
}

TEST(TbsCr, CompressedRecordsThatAreRefused) {
  Sample s;
  tbs_cr_compressed_t *c = nullptr;
  ASSERT_EQ(tbs_cr_to_compressed(&s.cr, &c), 0);
  tbs_cr_t back{};
  tbs_cr_compressed_t *copy = nullptr;
  // Both the copy and the decoder must refuse this version before using the bytes, which are
  // themselves still intact.
  c->fmt_version = 2;
  EXPECT_EQ(tbs_cr_vx_to_cr_compressed(c, &copy), TBS_ST_ERROR);
  EXPECT_EQ(copy, nullptr);
  // Fills the record with garbage pointers. The decoder has to clear it even when it refuses the
  // version, or the free call below would follow them.
  memset(static_cast<void *>(&back), 0xA5, sizeof back);
  EXPECT_EQ(tbs_cr_compressed_to_cr(c, &back), TBS_ST_ERROR);
  EXPECT_EQ(back.user_name, nullptr);  // cleared, so freeing it is safe
  tbs_cr_free_cr_xdr(&back);
  tbs_cr_free_compressed_stg(&c);

  // Bytes that are not compressed data.
  char junk[] = "not compressed";
  // The record and its bytes live on the stack, so it is not passed to a free function. The length
  // includes the terminating zero.
  tbs_cr_compressed_t bad{TBS_CR_COMPRESSED_CURR_FORMAT, sizeof junk, junk};
  EXPECT_EQ(tbs_cr_compressed_to_cr(&bad, &back), TBS_ST_ERROR);

  // A record cut short: what was decoded is released by the free operation (LSan checks).
  Bytes wire = sample_wire(5, s);
  // The wire ends with the slink's text and a number of four bytes, so cutting six removes the
  // number and half of the text. The compressed data itself is valid; it is the record filter that
  // meets the end, with nearly all parts already allocated.
  uint32_t length = 0;
  char *cut = static_cast<char *>(compress_compress(uint32_t(wire.size() - 6), wire.data(), &length));
  tbs_cr_compressed_t truncated{TBS_CR_COMPRESSED_CURR_FORMAT, length, cut};
  EXPECT_EQ(tbs_cr_compressed_to_cr(&truncated, &back), TBS_ST_ERROR);
  // A failed decode leaves its parts in the record, so the caller must free it after an error too.
  // Freeing then nulls the pointers.
  EXPECT_STREQ(back.user_name, "pat");
  EXPECT_EQ(tbs_cr_free_cr_xdr(&back), 1);
  EXPECT_EQ(back.user_name, nullptr);
  EXPECT_EQ(back.objs, nullptr);
  stg_free(cut);
}

TEST(TbsCr, CompressedFormOnTheWire) {
  char data[] = {1, 2, 3};
  tbs_cr_compressed_t c{1, 3, data};
  Bytes out = encode([&](XDR *x) { return xdr_tbs_cr_compressed_t(x, &c, 0); });
  // Version, length field and the array's own length, followed by the data. The two lengths must
  // agree when the form is decoded.
  EXPECT_EQ(out, Wire().w({1, 3, 3}).raw(data, 3).bytes());
  EXPECT_EQ(encode([&](XDR *x) { return xdr__tbs_cr_compressed_t(x, &c, 0); }), out);
  tbs_cr_compressed_t back{};
  ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_tbs_cr_compressed_t(x, &back, 0); }));
  EXPECT_EQ(back.length, 3u);
  EXPECT_EQ(memcmp(back.bytes, data, 3), 0);
  vobtest::release([&](XDR *x) { return xdr_tbs_cr_compressed_t(x, &back, 0); });
  EXPECT_EQ(back.bytes, nullptr);

  // In the first two cases the lengths contradict each other. In the last they agree, so only the
  // number of bytes left in the stream can refuse them.
  struct Case {
    uint32_t first, second;
  } bad[] = {{3, 4}, {3, 2}, {0x7FFFFFF0, 0x7FFFFFF0}};  // the last more than the stream holds
  for (const Case &k : bad) {
    Bytes wire = Wire().w({1, k.first, k.second}).raw(data, 3);
    tbs_cr_compressed_t r{};
    EXPECT_FALSE(decode(wire, [&](XDR *x) { return xdr_tbs_cr_compressed_t(x, &r, 0); }))
        << k.first << " " << k.second;
    // Nothing may stay allocated after a refusal, since this test does not release the record.
    EXPECT_EQ(r.bytes, nullptr);
  }
}

TEST(TbsCr, CopyIntoAnAreaLeavesNothingBehind) {
  Sample s;
  stg_area_t area = stg_create_area(256);
  ASSERT_NE(area, STG_AREA_NULL);
  tbs_cr_t *copy = nullptr;
  ASSERT_EQ(tbs_cr_copy_cr(&s.cr, area, &copy), 0);
  // Different addresses for a string and for an array element show that the copy goes down to the
  // parts and does not share them.
  EXPECT_NE(copy->user_name, s.cr.user_name);
  EXPECT_NE(copy->fs_predefs[0], s.cr.fs_predefs[0]);
  // Comparing the encoded forms covers each field that travels, without naming them one by one. It
  // has to come before the area is deleted, because the copy lives there and is not freed in any
  // other way.
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_cr_t(x, copy, 0); }),
            encode([&](XDR *x) { return xdr_tbs_cr_t(x, &s.cr, 0); }));
  stg_delete_area(&area);
}

TEST(TbsCr, FreeOfAStorageRecordReleasesEveryPart) {
  auto dup = [](const char *t) { return stg_strdup(t); };
  // The record is on the stack while its parts come from stg storage, so the free operation may
  // release the parts only and never the record.
  tbs_cr_t cr{};
  cr.user_name = dup("u");
  cr.group_name = dup("g");
  cr.host_name = dup("h");
  cr.fifth_text = dup("f");
  cr.init_dir_pname = dup("d");
  cr.view_hint_pname = dup("v");
  cr.target = dup("t");
  cr.script_count = cr.var_count = 1;
  cr.scripts = static_cast<char **>(stg_malloc(sizeof(char *)));
  cr.scripts[0] = dup("s");
  cr.vars = static_cast<char **>(stg_malloc(sizeof(char *)));
  cr.vars[0] = dup("x=1");
  // Gives an array of two pointers, the first to a zeroed element and the second null. T is what
  // remains after taking three pointer levels off the argument, so one helper serves all five
  // element types.
  auto one = [](auto ***array, uint32_t *count) {
    using T = std::remove_pointer_t<std::remove_pointer_t<std::remove_pointer_t<decltype(array)>>>;
    *count = 2;
    *array = static_cast<T **>(stg_malloc(2 * sizeof(T *)));
    (*array)[0] = static_cast<T *>(stg_malloc(sizeof(T)));
    // The free operation looks at every pointer in an element, so those the test does not fill
    // must be null.
    memset(static_cast<void *>((*array)[0]), 0, sizeof(T));
    (*array)[1] = nullptr;  // an absent element
    return (*array)[0];
  };
  tbs_cr_mfs_predef_t *m = one(&cr.mfs_predefs, &cr.mfs_predef_count);
  m->pname = dup("a");
  m->vpath_pname = dup("b");
  tbs_cr_fs_predef_t *f = one(&cr.fs_predefs, &cr.fs_predef_count);
  f->pname = dup("c");
  f->vpath_pname = dup("d");
  one(&cr.vobs, &cr.vob_count)->vob_pname = dup("/vob");
  one(&cr.objs, &cr.obj_count)->name = dup("o");
  one(&cr.slinks, &cr.slink_count)->text = dup("l");
  tbs_cr_free_cr_stg(&cr);
  // Besides releasing the parts, the call must null the strings and arrays, so the record does not
  // keep pointers to freed storage.
  EXPECT_EQ(cr.user_name, nullptr);
  EXPECT_EQ(cr.slinks, nullptr);
  EXPECT_EQ(cr.fs_predefs, nullptr);
}

}  // namespace tbs_cr_test
}  // namespace
