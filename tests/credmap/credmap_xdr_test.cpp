// The protocol's records byte for byte, as the layouts give them (big-endian XDR words).
#include "credmap/credmap.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns only the bytes the filter wrote, as counted by xdr_getpos. A failing filter or a record
// over 512 bytes fails the EXPECT but does not stop the caller, which still gets the partial
// bytes.
template <class Rec>
Bytes encode(bool_t (*filter)(XDR *, Rec *), Rec *rec) {
  uint8_t buf[512];
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
  EXPECT_TRUE(filter(&x, rec));
  Bytes out(buf, buf + xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

// The const_cast is sound because an XDR_DECODE stream only reads its buffer. Whatever the filter
// allocates stays in rec, even after a failure, and the caller releases it with xdr_free.
template <class Rec>
bool decode(bool_t (*filter)(XDR *, Rec *), const Bytes &bytes, Rec *rec) {
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  bool ok = filter(&x, rec);
  xdr_destroy(&x);
  return ok;
}

TEST(CredmapXdr, ContactRequestAndReply) {
  // The 64-bit client id travels as one signed word, so -5 becomes fffffffb; the xid 7 and the
  // version follow.
  credmap_contact_req_t req{{-5, 7}, CREDMAP_CLIENT_PROTOCOL_VERSION};
  EXPECT_EQ(encode(xdr_credmap_contact_req_t, &req),
            (Bytes{0xff, 0xff, 0xff, 0xfb, 0, 0, 0, 7, 0, 0, 0, 3}));
  credmap_contact_reply_t reply{};
  ASSERT_TRUE(decode(xdr_credmap_contact_reply_t,
                     Bytes{0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2}, &reply));
  EXPECT_EQ(reply.hdr.xid, 7u);
  EXPECT_EQ(reply.version, 3u);
  EXPECT_EQ(reply.attributes, uint32_t(CREDMAP_ATTR_SID_TYPE_NT));
}

TEST(CredmapXdr, ClientIdOutsideOneWordIsNotSent) {
  // The low 32 bits of 1 << 40 are all zero, so plain truncation would send client id 0. The
  // filter is called directly here because encode() expects success.
  credmap_null_req_t req{{int64_t(1) << 40, 0}};
  uint8_t buf[64];
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
  EXPECT_FALSE(xdr_credmap_null_req_t(&x, &req));
  xdr_destroy(&x);
}

TEST(CredmapXdr, ConditionalRestOnlyWithStatusZero) {
  // Status 1002: the header alone.
  credmap_svr_getgrnam_reply_t gr{};
  // 0x03ea is 1002. The name stays null, so the same record can be decoded into again below.
  ASSERT_TRUE(decode(xdr_credmap_svr_getgrnam_reply_t, Bytes{0, 0, 0, 1, 0, 0, 0x03, 0xea}, &gr));
  EXPECT_EQ(gr.hdr.status, 1002);
  EXPECT_EQ(gr.entry.name, nullptr);
  // Status 0: name "ab", gid 100, SID length 7 type 2 and its five identifier bytes (padded).
  const Bytes full{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 0, 100,
                   0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 100, 1, 0, 0, 0};
  ASSERT_TRUE(decode(xdr_credmap_svr_getgrnam_reply_t, full, &gr));
  EXPECT_STREQ(gr.entry.name, "ab");
  EXPECT_EQ(gr.entry.gid, 100);
  EXPECT_EQ(gr.entry.sid.length, 7);
  EXPECT_EQ(gr.entry.sid.type, CREDUTL_SID_TYPE_UNIX);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getgrnam_reply_t),
           reinterpret_cast<char *>(&gr));
  // Cut short: refused.
  credmap_svr_getgrnam_reply_t cut{};
  // Dropping the last word takes away the fifth identifier byte and its padding. The name comes
  // earlier in the record and may already be allocated, hence the xdr_free after a failed decode.
  EXPECT_FALSE(decode(xdr_credmap_svr_getgrnam_reply_t, Bytes(full.begin(), full.end() - 4), &cut));
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getgrnam_reply_t),
           reinterpret_cast<char *>(&cut));
}

TEST(CredmapXdr, BoundedTextsAndForgedCounts) {
  // A user SID text longer than 1023 characters is refused before anything is read.
  credmap_lookup_user_sid_reply_t sid{};
  // The length word 0x0400 is 1024, one over the limit.
  EXPECT_FALSE(decode(xdr_credmap_lookup_user_sid_reply_t,
                      Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x04, 0x00}, &sid));
  EXPECT_EQ(sid.sid, nullptr);
  // A group count that no datagram can hold.
  credmap_lookup_user_sid_credentials_reply_t creds{};
  Bytes forged{0, 0, 0, 1, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0,   // user: "", uid 1, NOBODY
               0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0,   // group: "", gid 2, NOBODY
               0x00, 0x10, 0x00, 0x00};                          // 1 Mi groups
  // The count 0x00100000 asks for 1048576 groups while no bytes follow it. A null groups pointer
  // shows that no array was allocated on the count's word alone; the empty names before it may
  // still need freeing.
  EXPECT_FALSE(decode(xdr_credmap_lookup_user_sid_credentials_reply_t, forged, &creds));
  EXPECT_EQ(creds.groups, nullptr);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_credentials_reply_t),
           reinterpret_cast<char *>(&creds));
}

}  // namespace
