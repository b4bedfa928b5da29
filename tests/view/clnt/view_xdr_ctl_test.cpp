// The view control records byte for byte on memory streams (golden bytes written from the
// record tables): config specs and containers, storage protection, the owner, the VOB lists,
// statistics and values, re-parenting.
#include "view/clnt/view_xdr_ctl.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xdr_bytes.h"

namespace {

using namespace viewtest::xdr;

// The sample values all differ, so two fields sent in the wrong order would change the bytes.
// kHdrWire spells out the same values, and the two must be changed together.
view_hdr_req_t sample_hdr() {
  view_hdr_req_t h{};
  h.client_id = 0x11;
  h.xid = 0x22;
  h.view_uuid = sample_uuid();
  h.bhandle = {0x33, 0x44};
  return h;
}
// The client id takes one word, then come the xid, the uuid and the two handle words. Requests
// built from sample_hdr() begin with these bytes.
const Bytes kHdrWire = cat({words({0x11, 0x22}), kUuidWire, words({0x33, 0x44})});

// A reply starts with its xid and then its status. Status 0 is followed by the reply's body; with
// another status, which fields still follow depends on the record.
Bytes reply_hdr(uint32_t xid, uint32_t status) { return words({xid, status}); }

// The wire bytes of a canonical pathname as its length and its bytes (slashes for backslashes).
Bytes pname(const std::string &canonical) {
  // The caller passes the slash form. Swapping slashes for backslashes keeps the length, so
  // "/vws/c1" is counted as 7 in either form.
  return cat({words({uint32_t(canonical.size())}), text(canonical)});
}

// The record is zeroed before the two parses, so separate calls give equal records. The tests rely
// on this when they put one call into the request and another into the expected value.
credutl_sid_credentials_t sample_owner() {
  credutl_sid_credentials_t c{};
  credutl_str_to_sid("UNIX:UID-5000", &c.usid);
  credutl_str_to_sid("UNIX:GID-6000", &c.gsid);
  return c;
}
// The owner's bytes by their own filter, which has golden tests of its own.
Bytes owner_wire() {
  // The filter takes a mutable pointer, because the same function also decodes and frees, so it is
  // given a local copy.
  credutl_sid_credentials_t c = sample_owner();
  return encode(xdr_credutl_sid_credentials_t, &c);
}

TEST(ViewXdrCtl, ConfigSpecRecords) {
  view_get_config_spec_req_t get{sample_hdr(), 1};
  EXPECT_EQ(encode(xdr_view_get_config_spec_req_t, &get), cat({kHdrWire, words({1})}));

  // "rules" goes as length 5 and its bytes; the compiled text is a zero length with no bytes
  // behind it. The decode must turn that into an empty string, not a null pointer.
  const Bytes reply = cat({reply_hdr(7, 0), words({5}), text("rules"), words({0})});
  view_get_config_spec_reply_t r{};
  ASSERT_TRUE(decode(xdr_view_get_config_spec_reply_t, reply, &r));
  EXPECT_STREQ(r.spec, "rules");
  EXPECT_STREQ(r.compiled, "");
  EXPECT_EQ(encode(xdr_view_get_config_spec_reply_t, &r), reply);
  // Freeing runs the same filter in its free mode. It releases both texts and nulls the pointer,
  // so a second free would find nothing to release.
  free_with(xdr_view_get_config_spec_reply_t, &r);
  EXPECT_EQ(r.spec, nullptr);

  // A failed status carries no texts.
  view_get_config_spec_reply_t failed{};
  ASSERT_TRUE(decode(xdr_view_get_config_spec_reply_t, reply_hdr(7, 1063), &failed));
  EXPECT_EQ(failed.hdr.status, 1063);
  EXPECT_EQ(failed.spec, nullptr);

  char spec[] = "element * /main/LATEST\n", compiled[] = "c";
  view_set_config_spec_req_t set{sample_hdr(), spec, compiled, 9};
  // 23 counts the characters of the spec with its newline but without the terminating zero. The
  // final word 9 follows both texts.
  EXPECT_EQ(encode(xdr_view_set_config_spec_req_t, &set),
            cat({kHdrWire, words({23}), text(spec), words({1}), text("c"), words({9})}));
}

TEST(ViewXdrCtl, ConfigSpecTextsHaveNoLimitButAClaimNeedsItsBytes) {
  // 5 MB decode whole, from a stream that holds them.
  const std::string big(5 << 20, 'x');
  // 5 << 20 is 5242880 bytes, a multiple of four, so XDR adds no padding before the compiled
  // text's zero length.
  Bytes wire = cat({reply_hdr(1, 0), words({uint32_t(big.size())}), text(big), words({0})});
  view_get_config_spec_reply_t r{};
  ASSERT_TRUE(decode(xdr_view_get_config_spec_reply_t, wire, &r));
  EXPECT_EQ(std::strlen(r.spec), big.size());
  free_with(xdr_view_get_config_spec_reply_t, &r);

  // 2^32 - 1 bytes claimed, 10 behind: refused before anything is reserved.
  const Bytes forged = cat({reply_hdr(1, 0), words({0xFFFFFFFF}), text("0123456789")});
  view_get_config_spec_reply_t f{};
  EXPECT_FALSE(decode(xdr_view_get_config_spec_reply_t, forged, &f));
  // A refused decode leaves the pointer null, so there is nothing to free here.
  EXPECT_EQ(f.spec, nullptr);
}

TEST(ViewXdrCtl, ContainerRecords) {
  // Paths are held with backslashes in memory and travel with slashes, which is why the expected
  // bytes below are written through pname().
  char path[] = "\\vws\\c1", to[] = "\\vws\\c2";
  view_create_container_req_t create{sample_hdr(), path, TRUE, sample_owner(), 5, 6};
  EXPECT_EQ(encode(xdr_view_create_container_req_t, &create),
            cat({kHdrWire, pname("/vws/c1"), words({1}), owner_wire(), words({5, 6})}));

  view_create_container_reply_t made{};
  ASSERT_TRUE(decode(xdr_view_create_container_reply_t, cat({reply_hdr(3, 0), pname("/s/c1")}),
                     &made));
  // Decoding converts the other way, from "/s/c1" on the wire to "\s\c1" in memory, in storage
  // that the free below releases.
  EXPECT_STREQ(made.pname, "\\s\\c1");
  free_with(xdr_view_create_container_reply_t, &made);
  EXPECT_EQ(made.pname, nullptr);

  view_remove_container_req_t remove{sample_hdr(), path};
  EXPECT_EQ(encode(xdr_view_remove_container_req_t, &remove), cat({kHdrWire, pname("/vws/c1")}));
  view_rename_container_req_t rename{sample_hdr(), path, to};
  EXPECT_EQ(encode(xdr_view_rename_container_req_t, &rename),
            cat({kHdrWire, pname("/vws/c1"), pname("/vws/c2")}));
  // The paths are passed in the opposite order to the rename above, and the bytes follow. The
  // filter sends them as the record holds them and does not sort them into a source and a target.
  view_replace_container_req_t replace{sample_hdr(), to, path};
  EXPECT_EQ(encode(xdr_view_replace_container_req_t, &replace),
            cat({kHdrWire, pname("/vws/c2"), pname("/vws/c1")}));
  view_protect_container_req_t protect{sample_hdr(), path, sample_owner(), 0444};
  EXPECT_EQ(encode(xdr_view_protect_container_req_t, &protect),
            cat({kHdrWire, pname("/vws/c1"), owner_wire(), words({0444})}));

  // The status block is encoded by its own filter to build the expected bytes, so this part checks
  // that the reply is the header followed by that block, not the layout inside the block.
  view_fstat_container_reply_t st{};
  st.hdr = {9, 0};
  st.fstat.type = 1;
  st.fstat.usid = sample_owner().usid;
  st.fstat.gsid = sample_owner().gsid;
  st.fstat.size = 12;
  const Bytes fstat =
      encode([](XDR *x, tbs_fstat_db_t *f) { return xdr_tbs_fstat_db_t(x, f, 0); }, &st.fstat);
  const Bytes wire = cat({reply_hdr(9, 0), fstat});
  EXPECT_EQ(encode(xdr_view_fstat_container_reply_t, &st), wire);
  view_fstat_container_reply_t back{};
  ASSERT_TRUE(decode(xdr_view_fstat_container_reply_t, wire, &back));
  EXPECT_EQ(back.fstat.size, 12);
  // The ids are compared with the library's own equality function instead of by their raw memory.
  EXPECT_TRUE(credutl_sid_eq(&back.fstat.usid, &st.fstat.usid));
}

TEST(ViewXdrCtl, PipeNameDecodesWithinTheCallersBuffer) {
  view_protect_stg_as_client_req_t req{sample_hdr(), 1024};
  EXPECT_EQ(encode(xdr_view_protect_stg_as_client_req_t, &req), cat({kHdrWire, words({1024})}));
  // Both filters take the same record type, so one request serves for the two and must give the
  // same bytes.
  EXPECT_EQ(encode(xdr_view_unprotect_stg_as_client_req_t, &req), cat({kHdrWire, words({1024})}));

  // The name is nine characters long and, unlike the pathnames, keeps its backslashes on the wire.
  const Bytes wire = cat({reply_hdr(2, 0), words({9}), text("\\\\.\\pipe\\")});
  struct Case {
    const char *name;
    // The capacity has to include the terminating zero: nine characters need 10, so 9 is one
    // short. With capacity 0 the decode fails too; it does not fall back to the heap, because a
    // buffer was given.
    uint32_t cap;
    bool ok;
  } cases[] = {{"fits", 10, true}, {"one short", 9, false}, {"empty buffer", 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The real array is larger than any capacity tried, so the refusals depend on pipe_cap alone.
    char buffer[16] = "untouched";
    view_protect_stg_as_client_reply_t r{};
    r.pipe_name = buffer;
    r.pipe_cap = c.cap;
    EXPECT_EQ(decode(xdr_view_protect_stg_as_client_reply_t, wire, &r), c.ok);
    if (c.ok) {
      EXPECT_STREQ(buffer, "\\\\.\\pipe\\");
    }
    free_with(xdr_view_protect_stg_as_client_reply_t, &r);  // the caller's buffer stays
  }
  // Without a buffer the name is a heap text, and an empty one is fine.
  view_unprotect_stg_as_client_reply_t heap{};
  ASSERT_TRUE(decode(xdr_view_unprotect_stg_as_client_reply_t,
                     cat({reply_hdr(2, 0), words({0})}), &heap));
  // A zero length decodes to an allocated empty string, so the caller can tell it from the null
  // pointer left after freeing.
  EXPECT_STREQ(heap.pipe_name, "");
  free_with(xdr_view_unprotect_stg_as_client_reply_t, &heap);
  EXPECT_EQ(heap.pipe_name, nullptr);
}

TEST(ViewXdrCtl, OwnerListsValuesAndReparentRecords) {
  view_getown_sid_reply_t own{};
  ASSERT_TRUE(decode(xdr_view_getown_sid_reply_t, cat({reply_hdr(4, 0), owner_wire()}), &own));
  credutl_sid_credentials_t want = sample_owner();
  EXPECT_TRUE(credutl_sid_eq(&own.owner.usid, &want.usid));

  tbs_uuid_t ids[2] = {sample_uuid(), sample_uuid()};
  // The count goes first and the uuids follow back to back, with nothing between them.
  view_setwork_set_vobs_req_t set{sample_hdr(), 2, ids};
  EXPECT_EQ(encode(xdr_view_setwork_set_vobs_req_t, &set),
            cat({kHdrWire, words({2}), kUuidWire, kUuidWire}));
  // The token travels whatever the status.
  view_setwork_set_vobs_reply_t token{};
  // The three words are the xid, the failed status and the token. The token has to arrive despite
  // the failure, and the cleanup request below sends the same value back.
  ASSERT_TRUE(decode(xdr_view_setwork_set_vobs_reply_t, words({4, 1063, 77}), &token));
  EXPECT_EQ(token.hdr.status, 1063);
  EXPECT_EQ(token.token, 77);
  view_setwork_cleanup_req_t cleanup{sample_hdr(), 77};
  EXPECT_EQ(encode(xdr_view_setwork_cleanup_req_t, &cleanup), cat({kHdrWire, words({77})}));

  view_setwork_get_vobs_reply_t got{};
  ASSERT_TRUE(decode(xdr_view_setwork_get_vobs_reply_t, cat({reply_hdr(5, 0), words({1}),
                                                              kUuidWire}),
                     &got));
  ASSERT_EQ(got.count, 1u);
  EXPECT_TRUE(tbs_uuid_eq(&got.replica_ids[0], &ids[0]));
  free_with(xdr_view_setwork_get_vobs_reply_t, &got);
  EXPECT_EQ(got.replica_ids, nullptr);
  // An empty list leaves the pointer null instead of allocating zero entries, so callers must go
  // by the count before reading the array.
  view_setwork_get_vobs_reply_t none{};
  ASSERT_TRUE(decode(xdr_view_setwork_get_vobs_reply_t, cat({reply_hdr(5, 0), words({0})}),
                     &none));
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.replica_ids, nullptr);

  view_statistics_reply_t stats{};
  ASSERT_TRUE(decode(xdr_view_statistics_reply_t, cat({reply_hdr(6, 0), words({2, 10, 20})}),
                     &stats));
  ASSERT_EQ(stats.num_entries, 2u);
  EXPECT_EQ(stats.entries[1], 20u);
  free_with(xdr_view_statistics_reply_t, &stats);
  // A count the stream cannot hold is refused.
  view_statistics_reply_t forged{};
  // 0x40000000 entries of four bytes come to 2^32 bytes, which is 0 in 32-bit arithmetic, while
  // one word is left in the stream. The count has to be checked against the stream without letting
  // that product wrap.
  EXPECT_FALSE(decode(xdr_view_statistics_reply_t, cat({reply_hdr(6, 0), words({0x40000000, 1})}),
                      &forged));
  // Freeing after a failed decode has to work as well, since callers may clean up the same way on
  // both paths.
  free_with(xdr_view_statistics_reply_t, &forged);

  uint32_t values[4] = {1, 2, 3, 4};
  view_set_values_req_t setv{sample_hdr(), 4, values};
  EXPECT_EQ(encode(xdr_view_set_values_req_t, &setv), cat({kHdrWire, words({4, 1, 2, 3, 4})}));

  // A null uuid is sent in full as four zero words, so the record keeps its length whether or not
  // the second uuid is set.
  view_reparent_vob_req_t reparent{sample_hdr(), sample_uuid(), TBS_UUID_NULL};
  EXPECT_EQ(encode(xdr_view_reparent_vob_req_t, &reparent),
            cat({kHdrWire, kUuidWire, words({0, 0, 0, 0})}));
  // This reply has no body: the status is read directly from the record, and the two header words
  // are the whole message.
  view_reparent_vob_reply_t rr{};
  ASSERT_TRUE(decode(xdr_view_reparent_vob_reply_t, reply_hdr(8, 1001), &rr));
  EXPECT_EQ(rr.status, 1001);
}

}  // namespace
