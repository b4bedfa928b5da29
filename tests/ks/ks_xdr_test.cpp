// The kernel services' XDR filters byte for byte on memory streams, their bounds and their
// free direction, the cursor handles, and the storage-area stream's growth and positions.
#include "ks/ks_xdr.h"

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the expected wire form of 32-bit values, high byte first as XDR sends them, by shifting
// right by 24, 16, 8 and 0 bits. words({1, 0}) gives 00 00 00 01 00 00 00 00.
Bytes words(std::initializer_list<uint32_t> list) {
  Bytes out;
  for (uint32_t w : list)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  return out;
}

// Takes its first argument by value, so the caller's bytes stay as they were and calls can be
// nested to build long records.
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The characters of a string as XDR pads them, with zeros up to a multiple of four. There is no
// length word, so callers put words({n}) in front: "pat" gives 'p' 'a' 't' 0, while "abcd" gets no
// padding.
Bytes text_bytes(const char *text) {
  Bytes out(text, text + strlen(text));
  while (out.size() % 4) out.push_back(0);
  return out;
}

// Encodes obj with filter into at most `room` bytes; ok tells whether the filter succeeded.
template <typename T, typename F>
Bytes encode(F filter, T *obj, bool *ok = nullptr, size_t room = 8192) {
  std::vector<char> buffer(room);
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), u_int(room), XDR_ENCODE);
  bool result = filter(&xdrs, obj);
  if (ok) *ok = result;
  // Just the bytes up to the stream's position are returned, also after a failure. An empty result
  // together with a false ok therefore shows that the filter refused the object before it wrote
  // anything.
  Bytes out(buffer.begin(), buffer.begin() + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// Runs filter over a private copy, since the memory stream wants a writable pointer. Bytes left
// over after the filter are not reported, and on failure obj may be filled in part, so a caller
// whose type owns strings must still pass it to free_with.
template <typename T, typename F>
bool decode(F filter, const Bytes &bytes, T *obj) {
  Bytes copy = bytes;
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
  bool ok = filter(&xdrs, obj);
  xdr_destroy(&xdrs);
  return ok;
}

// Runs filter in the free direction. The operation is the one member set, so a filter that touched
// the stream's position or buffer here would work on uninitialized memory.
template <typename T, typename F>
void free_with(F filter, T *obj) {
  XDR xdrs;
  xdrs.x_op = XDR_FREE;
  filter(&xdrs, obj);
}

// The length counts itself and the type byte besides the identifier, hence the 2: 28 identifier
// bytes give length 30. The identifier is filled with 1, 2, 3 and so on, and the rest stays zero
// so that whole structures can be compared with memcmp.
credutl_sid_t nt_sid_of(int id_bytes) {
  credutl_sid_t sid{};
  sid.length = uint8_t(id_bytes + 2);
  sid.type = CREDUTL_SID_TYPE_NT;
  for (int i = 0; i < id_bytes; ++i) sid.id[i] = uint8_t(i + 1);
  return sid;
}

// A 64-bit value travels as two words, the high one first: 0x123456789A is sent as 0x12 and then
// 0x3456789A. The offset filter must give the same bytes as the plain signed one.
TEST(KsXdr, SixtyFourBitValues) {
  struct Case {
    int64_t value;
    Bytes wire;
  } cases[] = {
      {-1, words({0xFFFFFFFF, 0xFFFFFFFF})},
      {int64_t(1) << 32, words({1, 0})},
      {INT64_MIN, words({0x80000000, 0})},
      {0x123456789A, words({0x12, 0x3456789A})},
  };
  for (const Case &c : cases) {
    int64_t v = c.value;
    EXPECT_EQ(encode(xdr_ks_int64_t, &v), c.wire) << c.value;
    // Starts at a value that is none of the cases, so a filter that succeeds without storing
    // anything is noticed.
    int64_t back = 7;
    ASSERT_TRUE(decode(xdr_ks_int64_t, c.wire, &back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(encode(xdr_ks_off64_t, &v), c.wire);
  }
  uint64_t u = uint64_t(1) << 63;
  EXPECT_EQ(encode(xdr_ks_uint64_t, &u), words({0x80000000, 0}));
  uint64_t back = 0;
  ASSERT_TRUE(decode(xdr_ks_uint64_t, words({0xFFFFFFFF, 0xFFFFFFFE}), &back));
  EXPECT_EQ(back, 0xFFFFFFFFFFFFFFFEull);
}

TEST(KsXdr, TimeOfDayIsTwoInts) {
  timeval t{1700000000, 999999};
  EXPECT_EQ(encode(xdr_timeval, &t), words({1700000000, 999999}));
  timeval back{};
  // The seconds are a signed 32-bit word on the wire and must be sign-extended into the wider
  // tv_sec, or -1 would come back as 4294967295.
  ASSERT_TRUE(decode(xdr_timeval, words({0xFFFFFFFF, 5}), &back));
  EXPECT_EQ(back.tv_sec, -1);
  EXPECT_EQ(back.tv_usec, 5);
  // 2^31 is one more than a signed 32-bit word can hold. The filter must fail here, because
  // cutting the value down would send a negative time.
  timeval wide{int64_t(1) << 31, 0};
  bool ok = true;
  encode(xdr_timeval, &wide, &ok);
  EXPECT_FALSE(ok);
}

TEST(KsXdr, SmallValues) {
  char c = char(0xF0);
  EXPECT_EQ(encode(xdr_ks_char_t, &c), words({0xFFFFFFF0}));  // sign-extended
  char back = 0;
  ASSERT_TRUE(decode(xdr_ks_char_t, words({0x12345641}), &back));
  EXPECT_EQ(back, 'A');  // the low byte
  uint8_t b = 0xF0;
  // The same bits as the char above, but unsigned, so the upper 24 bits of the word are zero.
  EXPECT_EQ(encode(xdr_ks_byte_t, &b), words({0xF0}));
  credutl_uid_t uid = -2;
  EXPECT_EQ(encode(xdr_credutl_uid_t, &uid), words({0xFFFFFFFE}));
  // Any non-null pointer serves here. It is sent as 0, as an address means nothing in another
  // process, and the receiver gets null.
  stg_area_rpc_ptr_t area = &uid;
  EXPECT_EQ(encode(xdr_stg_area_rpc_ptr_t, &area), words({0}));
  ASSERT_TRUE(decode(xdr_stg_area_rpc_ptr_t, words({0}), &area));
  EXPECT_EQ(area, nullptr);
}

TEST(KsXdr, CredentialSids) {
  credutl_sid_t nobody = CREDUTL_SID_NOBODY;
  // Length 2 means a type with no identifier bytes, which takes two words. Length 0 is the empty
  // SID and takes the length word alone, with no type after it.
  EXPECT_EQ(encode(xdr_credutl_sid_t, &nobody), words({2, 0}));
  credutl_sid_t empty{};
  EXPECT_EQ(encode(xdr_credutl_sid_t, &empty), words({0}));
  credutl_sid_t back;
  // The pattern makes any byte the filter leaves unset show up in the memcmp, which covers the
  // whole structure and not just the bytes that were sent.
  memset(&back, 0xAA, sizeof back);
  ASSERT_TRUE(decode(xdr_credutl_sid_t, words({0}), &back));
  EXPECT_EQ(memcmp(&back, &empty, sizeof back), 0);

  // An NT SID of a 28-byte Windows SID: length, type, 28 bytes.
  credutl_sid_t nt = nt_sid_of(28);
  Bytes wire = encode(xdr_credutl_sid_t, &nt);
  EXPECT_EQ(wire.size(), 36u);
  memset(&back, 0xAA, sizeof back);
  ASSERT_TRUE(decode(xdr_credutl_sid_t, wire, &back));
  EXPECT_EQ(memcmp(&back, &nt, sizeof back), 0);  // the bytes behind the length cleared

  // Lengths outside 2..34 fail both ways; the type keeps its low byte.
  for (uint32_t length : {1u, 35u, 0xFFFFFFFFu})
    EXPECT_FALSE(decode(xdr_credutl_sid_t, cat(words({length, 3}), Bytes(40)), &back)) << length;
  credutl_sid_t bad{};
  bad.length = 35;
  bool ok = true;
  encode(xdr_credutl_sid_t, &bad, &ok);
  EXPECT_FALSE(ok);
  // The free direction checks the length too, though it has no bytes to release: 0 and 2 to 34 are
  // accepted, while 1, 35 and 255 fail.
  for (int length : {0, 1, 2, 34, 35, 255}) {
    XDR freeing;
    freeing.x_op = XDR_FREE;
    bad.length = uint8_t(length);
    EXPECT_EQ(xdr_credutl_sid_t(&freeing, &bad), length == 0 || (length >= 2 && length <= 34))
        << "freeing length " << length;
  }
  // Length 3 leaves one identifier byte. It sits at the front of the last word, 0x7F, and the
  // three bytes after it are padding. The type word 0x103 is cut to 3.
  ASSERT_TRUE(decode(xdr_credutl_sid_t, words({3, 0x103, 0x7F000000}), &back));
  EXPECT_EQ(back.type, 3);
  EXPECT_EQ(back.id[0], 0x7F);
  // A stream that ends inside the identifier bytes.
  EXPECT_FALSE(decode(xdr_credutl_sid_t, words({10, 3, 0}), &back));
}

TEST(KsXdr, NumericCredentialsTakeAFixedSizeAndCheckTheirCount) {
  credutl_credentials_t creds{};
  creds.uid = 5;
  creds.gid = 6;
  creds.ngroups = 2;
  creds.groups[0] = 7;
  creds.groups[1] = 8;
  Bytes wire = encode(xdr_credutl_credentials_t, &creds);
  // All 32 group slots travel whatever the count says: 4 bytes each for uid, gid and count, plus
  // 32 * 4 for the groups, make 140.
  ASSERT_EQ(wire.size(), 140u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 20), words({5, 6, 2, 7, 8}));
  credutl_credentials_t back{};
  ASSERT_TRUE(decode(xdr_credutl_credentials_t, wire, &back));
  EXPECT_EQ(memcmp(&back, &creds, sizeof back), 0);

  // 33 is one more than the slots there are, and 0xFFFFFFFF would pass an upper bound check made
  // on a signed count, where it reads as -1.
  for (uint32_t count : {33u, 0xFFFFFFFFu}) {
    Bytes forged = wire;
    // The count is the third word, so it lies in bytes 8 to 11, behind uid and gid.
    forged[8] = uint8_t(count >> 24);
    forged[9] = uint8_t(count >> 16);
    forged[10] = uint8_t(count >> 8);
    forged[11] = uint8_t(count);
    EXPECT_FALSE(decode(xdr_credutl_credentials_t, forged, &back)) << count;
  }
  creds.ngroups = 40;
  bool ok = true;
  EXPECT_TRUE(encode(xdr_credutl_credentials_t, &creds, &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(KsXdr, SidCredentials) {
  credutl_sid_credentials_t creds{};
  creds.usid = nt_sid_of(12);
  creds.gsid = CREDUTL_SID_NOBODY;
  creds.ngroups = 2;
  creds.groups[0] = nt_sid_of(28);
  creds.groups[1] = CREDUTL_SID_DONTCARE;
  Bytes wire = encode(xdr_credutl_sid_credentials_t, &creds);
  // In order: the user SID with 12 identifier bytes (4 + 4 + 12), the group SID without any (8),
  // the count (4), then a SID of 28 identifier bytes (4 + 4 + 28) and one without any (8). Unlike
  // the numeric form, unused groups are not sent.
  EXPECT_EQ(wire.size(), size_t(20 + 8 + 4 + 36 + 8));
  credutl_sid_credentials_t back;
  memset(&back, 0x55, sizeof back);
  ASSERT_TRUE(decode(xdr_credutl_sid_credentials_t, wire, &back));
  EXPECT_EQ(memcmp(&back, &creds, sizeof back), 0);
  // Two SIDs of two words each, then a count of 33. The zero bytes behind it are enough for 33
  // empty SIDs, so the failure comes from the count and not from the end of the stream.
  EXPECT_FALSE(decode(xdr_credutl_sid_credentials_t,
                      cat(words({2, 0, 2, 0, 33}), Bytes(33 * 8)), &back));
}

TEST(KsXdr, StringCredentials) {
  char user[] = "pat", group[] = "builders", g1[] = "a", g2[] = "bc";
  credutl_string_credentials_t creds{};
  creds.user = user;
  creds.group = group;
  creds.ngroups = 2;
  creds.groups[0] = g1;
  creds.groups[1] = g2;
  Bytes wire = encode(xdr_credutl_string_credentials_t, &creds);
  EXPECT_EQ(wire, cat(cat(cat(words({3}), text_bytes("pat")), cat(words({8}), text_bytes("builders"))),
                      cat(cat(words({2, 1}), text_bytes("a")), cat(words({2}), text_bytes("bc")))));
  credutl_string_credentials_t back;
  // The decoder must not look at what the pointers held before. It has to set each of them, the
  // unused group slots included, since the free direction later releases whatever is not null.
  memset(&back, 0x55, sizeof back);
  ASSERT_TRUE(decode(xdr_credutl_string_credentials_t, wire, &back));
  EXPECT_STREQ(back.user, "pat");
  EXPECT_STREQ(back.groups[1], "bc");
  EXPECT_EQ(back.groups[2], nullptr);
  // Releases the decoded names and resets the pointers to null, which makes the structure fit for
  // the next decode or for a second free.
  free_with(xdr_credutl_string_credentials_t, &back);
  EXPECT_EQ(back.user, nullptr);

  // A null name travels as the empty one.
  credutl_string_credentials_t nulls{};
  EXPECT_EQ(encode(xdr_credutl_string_credentials_t, &nulls), words({0, 0, 0}));

  // 33 groups fail before any byte is written.
  creds.ngroups = 33;
  bool ok = true;
  EXPECT_TRUE(encode(xdr_credutl_string_credentials_t, &creds, &ok).empty());
  EXPECT_FALSE(ok);

  // Names longer than 1023 bytes, and a forged count, fail to decode, and what was decoded
  // before the failure is released by the free direction (the sanitizer sees any leak).
  std::string long_name(1024, 'x');
  // The user name decodes and is allocated, then the group name fails at 1024 bytes. Each failed
  // decode into back is followed by a free, as the next decode would overwrite the pointers and
  // lose the strings.
  Bytes too_long = cat(words({3}), text_bytes("pat"));
  too_long = cat(too_long, cat(words({1024}), text_bytes(long_name.c_str())));
  EXPECT_FALSE(decode(xdr_credutl_string_credentials_t, too_long, &back));
  free_with(xdr_credutl_string_credentials_t, &back);
  // Both names are in order and just the count, 40, is beyond the 32 slots, so two strings are
  // already allocated when the decode fails.
  Bytes forged = cat(cat(words({3}), text_bytes("pat")), cat(words({1}), text_bytes("g")));
  forged = cat(forged, words({40}));
  EXPECT_FALSE(decode(xdr_credutl_string_credentials_t, forged, &back));
  free_with(xdr_credutl_string_credentials_t, &back);
  Bytes cut = cat(cat(words({3}), text_bytes("pat")), cat(words({1}), text_bytes("g")));
  cut = cat(cut, cat(words({2, 1}), text_bytes("a")));  // the second group is missing
  EXPECT_FALSE(decode(xdr_credutl_string_credentials_t, cut, &back));
  free_with(xdr_credutl_string_credentials_t, &back);
}

TEST(KsXdr, AccountEntries) {
  char name[] = "pat", gname[] = "staff", gecos[] = "Pat Q", home[] = "\\\\srv\\pat";
  credutl_passwd_sid_t pw{};
  pw.user = {name, 1104, nt_sid_of(12)};
  pw.group = {gname, 513, CREDUTL_SID_NOBODY};
  pw.gecos = gecos;
  pw.home = home;
  Bytes wire = encode(xdr_credutl_passwd_sid_t, &pw);
  credutl_passwd_sid_t back;
  memset(&back, 0x55, sizeof back);
  ASSERT_TRUE(decode(xdr_credutl_passwd_sid_t, wire, &back));
  EXPECT_STREQ(back.user.name, "pat");
  EXPECT_EQ(back.user.uid, 1104);
  EXPECT_TRUE(credutl_sid_eq(&back.user.sid, &pw.user.sid));
  EXPECT_STREQ(back.group.name, "staff");
  EXPECT_STREQ(back.home, home);
  free_with(xdr_credutl_passwd_sid_t, &back);
  EXPECT_EQ(back.gecos, nullptr);

  // A null name travels empty; a cut entry is freed whole.
  credutl_group_sid_t group{nullptr, 5, CREDUTL_SID_NOBODY};
  // An empty name is one zero length word. The id 5 follows, then the two words of a SID without
  // identifier bytes.
  EXPECT_EQ(encode(xdr_credutl_group_sid_t, &group), words({0, 5, 2, 0}));
  EXPECT_FALSE(decode(xdr_credutl_passwd_sid_t, Bytes(wire.begin(), wire.end() - 8), &back));
  free_with(xdr_credutl_passwd_sid_t, &back);

  // Flag items.
  strutl_flag_item_t item{"ro", 0x4};
  Bytes flag = encode(xdr_strutl_flag_item_t, &item);
  EXPECT_EQ(flag, cat(cat(words({2}), text_bytes("ro")), words({4})));
  strutl_flag_item_t item_back{};
  ASSERT_TRUE(decode(xdr_strutl_flag_item_t, flag, &item_back));
  EXPECT_STREQ(item_back.name, "ro");
  free_with(xdr_strutl_flag_item_t, &item_back);
}

TEST(KsXdr, ClientAndAuthRecords) {
  char user[] = "pat", group[] = "staff";
  credutl_auth_quillon_t auth{};
  auth.kind = CREDUTL_AUTH_QUILLON_STRINGS;
  strcpy(auth.domain, "CORP");
  strcpy(auth.host, "h1");
  auth.strings.user = user;
  auth.strings.group = group;
  credutl_client_t client{};
  client.auth_family = CREDUTL_AUTH_FAMILY_QUILLON;
  client.auth.quillon = &auth;
  Bytes wire = encode(xdr_credutl_client_t, &client);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), words({1, 1}));
  credutl_client_t back{};
  ASSERT_TRUE(decode(xdr_credutl_client_t, wire, &back));
  // The decoder allocates the record behind the pointer itself, as back started out zeroed.
  // Freeing the client must therefore release the strings in the record and then the record.
  ASSERT_NE(back.auth.quillon, nullptr);
  EXPECT_STREQ(back.auth.quillon->domain, "CORP");
  EXPECT_STREQ(back.auth.quillon->strings.group, "staff");
  free_with(xdr_credutl_client_t, &back);
  EXPECT_EQ(back.auth.quillon, nullptr);

  // A record of family 2 never travels; an unknown kind fails; names of 256 bytes fail.
  credutl_client_t onc{};
  onc.auth_family = CREDUTL_AUTH_FAMILY_ONC;
  bool ok = true;
  encode(xdr_credutl_client_t, &onc, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(decode(xdr_credutl_client_t, words({2, 0}), &back));
  EXPECT_FALSE(decode(xdr_credutl_client_t, words({1, 2, 0, 0}), &back));
  free_with(xdr_credutl_client_t, &back);
  std::string host(256, 'h');
  // Kind 0, an empty domain, then a host of 256 bytes. All of the host's bytes are present, so the
  // length alone makes it fail.
  EXPECT_FALSE(decode(xdr_credutl_auth_quillon_t,
                      cat(words({0, 0, 256}), text_bytes(host.c_str())), &auth));

  // The optional form.
  credutl_auth_quillon_t *none = nullptr;
  EXPECT_EQ(encode(xdr_credutl_auth_quillon_p_t, &none), words({0}));
  credutl_auth_quillon_t *some = nullptr;
  // The first word says that a record follows. Then come kind 0, the domain "D" and the host "H",
  // each with its length. With kind 0 nothing follows the host.
  ASSERT_TRUE(decode(xdr_credutl_auth_quillon_p_t,
                     cat(cat(words({1, 0, 1}), text_bytes("D")), cat(words({1}), text_bytes("H"))),
                     &some));
  ASSERT_NE(some, nullptr);
  EXPECT_STREQ(some->host, "H");
  free_with(xdr_credutl_auth_quillon_p_t, &some);
  EXPECT_EQ(some, nullptr);
}

TEST(KsXdr, SocketAddresses) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.2.3", &in.sin_addr);
  in.sin_port = htons(111);
  Bytes wire = encode(xdr_sockaddr_in, &in);
  // The address bytes go out as they are, then the port as a whole word in which 111 is 0x6F. The
  // family is not sent, so the decoder has to fill it in and clear the padding for the memcmp
  // below to hold.
  EXPECT_EQ(wire, (Bytes{0x0A, 1, 2, 3, 0, 0, 0, 0x6F}));
  sockaddr_in in_back;
  memset(&in_back, 0x55, sizeof in_back);
  ASSERT_TRUE(decode(xdr_sockaddr_in, wire, &in_back));
  EXPECT_EQ(memcmp(&in_back, &in, sizeof in), 0);

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  in6.sin6_port = htons(111);
  in6.sin6_scope_id = 9;
  Bytes wire6 = encode(xdr_sockaddr_in6, &in6);
  // Each of the 16 address bytes takes a word of its own. The loopback address is fifteen zero
  // bytes and a 1, which makes 60 zero bytes and the word 1, followed by the port.
  EXPECT_EQ(wire6, cat(cat(Bytes(60, 0), words({1})), words({111})));
  sockaddr_in6 in6_back;
  memset(&in6_back, 0x55, sizeof in6_back);
  ASSERT_TRUE(decode(xdr_sockaddr_in6, wire6, &in6_back));
  in6.sin6_scope_id = 0;  // does not travel
  EXPECT_EQ(memcmp(&in6_back, &in6, sizeof in6), 0);

  sockaddr_storage ss{};
  memcpy(&ss, &in, sizeof in);
  // A tag word tells the form of the address that follows, 1 for IPv4 and 2 for IPv6. These are
  // wire values, not the platform's AF_ constants, so the decoder must map them back.
  EXPECT_EQ(encode(xdr_ks_sockaddr_storage_t, &ss), cat(words({1}), wire));
  memcpy(&ss, &in6, sizeof in6);
  EXPECT_EQ(encode(xdr_ks_sockaddr_storage_t, &ss), cat(words({2}), wire6));
  sockaddr_storage back{};
  ASSERT_TRUE(decode(xdr_ks_sockaddr_storage_t, cat(words({2}), wire6), &back));
  EXPECT_EQ(back.ss_family, AF_INET6);
  EXPECT_FALSE(decode(xdr_ks_sockaddr_storage_t, cat(words({3}), wire6), &back));
  ss.ss_family = AF_UNIX;
  bool ok = true;
  encode(xdr_ks_sockaddr_storage_t, &ss, &ok);
  EXPECT_FALSE(ok);
}

// Fits the three-argument filter to the two arguments the helpers pass, with a bound of 4
// characters: "abcd" is accepted and "abcde" is not.
bool string_pointer_256(XDR *xdrs, char **text) { return xdr_string_pointer(xdrs, text, 4); }

TEST(KsXdr, OptionalStrings) {
  char *none = nullptr;
  EXPECT_EQ(encode(string_pointer_256, &none), words({0}));
  char word[] = "abcd", longer[] = "abcde";
  char *text = word;
  Bytes wire = encode(string_pointer_256, &text);
  // A presence word, the length, then the characters. A null pointer is the presence word 0 alone.
  EXPECT_EQ(wire, cat(words({1, 4}), text_bytes("abcd")));
  char *back = nullptr;
  ASSERT_TRUE(decode(string_pointer_256, wire, &back));
  EXPECT_STREQ(back, "abcd");
  free_with(string_pointer_256, &back);
  EXPECT_EQ(back, nullptr);
  text = longer;
  bool ok = true;
  encode(string_pointer_256, &text, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(decode(string_pointer_256, cat(words({1, 5}), text_bytes("abcde")), &back));
  EXPECT_EQ(back, nullptr);
}

// Backslashes become slashes on the wire and turn back when decoded. A missing name is sent as
// length -1, which keeps it apart from the empty name with length 0.
TEST(KsXdr, CanonicalPathNames) {
  struct Case {
    const char *local;  // nullptr: no name
    Bytes wire;
  } cases[] = {
      {"a\\b\\c", cat(words({5}), text_bytes("a/b/c"))},
      {nullptr, words({0xFFFFFFFF})},
      {"", words({0})},
      {"\\\\host\\share", cat(words({12}), text_bytes("//host/share"))},
  };
  for (const Case &c : cases) {
    char *text = const_cast<char *>(c.local);
    EXPECT_EQ(encode(xdr_ks_canon_pname_p_t, &text), c.wire) << (c.local ? c.local : "null");
    char *back = reinterpret_cast<char *>(1);
    back = nullptr;
    ASSERT_TRUE(decode(xdr_ks_canon_pname_p_t, c.wire, &back));
    if (c.local == nullptr) {
      EXPECT_EQ(back, nullptr);
    } else {
      EXPECT_STREQ(back, c.local);
    }
    free_with(xdr_ks_canon_pname_p_t, &back);
    EXPECT_EQ(back, nullptr);
    const char *constant = c.local;
    EXPECT_EQ(encode(xdr_ks_canon_pname_c_p_t, &constant), c.wire);
  }

  // Lengths below -1 and above 1023 fail; the array form fails at 1024.
  char *back = nullptr;
  EXPECT_FALSE(decode(xdr_ks_canon_pname_p_t, words({0xFFFFFFFE}), &back));
  std::string name(1023, 'p'), too_long(1024, 'p');
  // 1023 characters is the longest name accepted, which with its terminator makes 1024 bytes.
  ASSERT_TRUE(decode(xdr_ks_canon_pname_p_t, cat(words({1023}), text_bytes(name.c_str())), &back));
  EXPECT_EQ(strlen(back), 1023u);
  free_with(xdr_ks_canon_pname_p_t, &back);
  EXPECT_FALSE(
      decode(xdr_ks_canon_pname_p_t, cat(words({1024}), text_bytes(too_long.c_str())), &back));
  EXPECT_EQ(back, nullptr);

  ks_canon_pname_t array;
  // The array decays to char *, so the helpers deduce a plain char as their object type, and the
  // lambda gives them a filter with that signature.
  auto array_filter = [](XDR *xdrs, char *a) { return xdr_ks_canon_pname_t(xdrs, a); };
  ASSERT_TRUE(decode(array_filter, cat(words({1023}), text_bytes(name.c_str())), array));
  EXPECT_EQ(strlen(array), 1023u);
  EXPECT_FALSE(decode(array_filter, cat(words({1024}), text_bytes(too_long.c_str())), array));
  ASSERT_TRUE(decode(array_filter, cat(words({3}), text_bytes("x/y")), array));
  EXPECT_STREQ(array, "x\\y");
  EXPECT_EQ(encode(array_filter, array), cat(words({3}), text_bytes("x/y")));
}

// A stream that gives a cursor filter its handles, as a server and client would.
struct CursorTable {
  // The filter allocates and enlarges this table through the two pointers it is given. send and
  // receive share it, so a handle given out by one can be looked up by the other.
  ks_generic_cursor_t *table = nullptr;
  u_int count = 0;
  ~CursorTable() { stg_free(table); }

  // Encodes cursor with *handle (its slot, or 0) and gives the handle sent.
  uint32_t send(void *cursor, u_int *handle, bool *ok = nullptr) {
    char buffer[4];
    XDR xdrs;
    xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
    ks_generic_cursor_t c = cursor;
    bool result = xdr_ks_generic_cursor_t(&xdrs, &c, handle, &table, &count);
    if (ok) *ok = result;
    // Puts the word together from its four bytes, high byte first. After a failed send the buffer
    // may never have been written, so the result counts only if ok is true.
    return uint32_t(uint8_t(buffer[0])) << 24 | uint32_t(uint8_t(buffer[1])) << 16 |
           uint32_t(uint8_t(buffer[2])) << 8 | uint8_t(buffer[3]);
  }
  bool receive(uint32_t wire_handle, void **cursor, u_int *handle) {
    Bytes bytes = words({wire_handle});
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), 4, XDR_DECODE);
    return xdr_ks_generic_cursor_t(&xdrs, cursor, handle, &table, &count);
  }
};

TEST(KsXdr, CursorHandles) {
  CursorTable t;
  // The variables are never read. Their addresses serve as distinct cursor values.
  int a, b, c, d;
  u_int ha = 0, hb = 0, hc = 0, hd = 0;
  EXPECT_EQ(t.send(&a, &ha), 1u);
  EXPECT_EQ(t.send(&b, &hb), 2u);
  EXPECT_EQ(t.send(&c, &hc), 3u);
  EXPECT_EQ(ha, 0u);  // the variable is reset once the handle is sent
  // Three cursors are stored but the table has four slots, because slot 0 is not given out: handle
  // 0 means no cursor.
  EXPECT_EQ(t.count, 4u);

  // The client sends handle 2 back; the cursor ends, its slot is freed.
  void *cursor = nullptr;
  u_int handle = 0;
  ASSERT_TRUE(t.receive(2, &cursor, &handle));
  EXPECT_EQ(cursor, &b);
  EXPECT_EQ(handle, 2u);
  // A null cursor sent with a handle still set is what ends it: slot 2 is emptied and 0 goes to
  // the client.
  EXPECT_EQ(t.send(nullptr, &handle), 0u);
  EXPECT_EQ(t.send(&d, &hd), 2u);  // the freed slot is taken again

  // A cursor with a slot moves on in it.
  ASSERT_TRUE(t.receive(1, &cursor, &handle));
  // handle still holds 1 from the receive, so the new cursor replaces the old one in that slot and
  // the client keeps the same handle.
  EXPECT_EQ(t.send(&c, &handle), 1u);
  ASSERT_TRUE(t.receive(1, &cursor, &handle));
  EXPECT_EQ(cursor, &c);

  // Handles outside the table or of a free slot fail; 0 is no cursor.
  EXPECT_FALSE(t.receive(7, &cursor, &handle));
  ASSERT_TRUE(t.receive(0, &cursor, &handle));
  EXPECT_EQ(cursor, nullptr);

  // The table grows past its first four slots and keeps every cursor.
  std::vector<int> many(20);
  std::vector<uint32_t> sent;
  for (int &m : many) {
    u_int h = 0;
    sent.push_back(t.send(&m, &h));
  }
  // Slots 1 to 3 are taken, so the twenty new cursors get 4 to 23.
  EXPECT_EQ(sent.front(), 4u);
  EXPECT_EQ(sent.back(), 23u);
  for (size_t i = 0; i < many.size(); ++i) {
    ASSERT_TRUE(t.receive(sent[i], &cursor, &handle));
    EXPECT_EQ(cursor, &many[i]);
  }
  // A handle beyond the table must fail when sending as well, or the filter would store the cursor
  // outside it.
  u_int forged = 99;
  bool ok = true;
  t.send(&a, &forged, &ok);
  EXPECT_FALSE(ok);
}

TEST(KsXdr, StorageAreaStreamGrowsAndKeepsEveryByte) {
  XDR xdrs;
  ASSERT_EQ(xdrstg_create(&xdrs, 8, XDR_ENCODE), 0);
  std::vector<char> block(5000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7);
  ASSERT_TRUE(xdr_opaque(&xdrs, block.data(), 5000));
  EXPECT_EQ(xdr_getpos(&xdrs), 5000u);
  EXPECT_EQ(xdrs.x_handy, 0u);  // grown by exactly what the write lacked
  u_int word = 0xA1B2C3D4;
  ASSERT_TRUE(xdr_u_int(&xdrs, &word));
  EXPECT_EQ(xdr_getpos(&xdrs), 5004u);
  // The buffer had no room left, and a write of 4 bytes enlarged it by 4096, from 5000 to 9096.
  // The first write lacked 4992 bytes, more than 4096, and got just those.
  EXPECT_EQ(xdrs.x_handy, 9096u - 5004u);
  EXPECT_EQ(memcmp(xdrs.x_base, block.data(), 5000), 0);
  EXPECT_EQ(uint8_t(xdrs.x_base[5000]), 0xA1);

  // Positions: back into the data, and not beyond its end.
  EXPECT_TRUE(xdr_setpos(&xdrs, 4));
  EXPECT_EQ(xdrs.x_handy, 9096u - 4u);
  // Positions are checked against the size of the buffer, 9096, and not against the 5004 bytes
  // written.
  EXPECT_FALSE(xdr_setpos(&xdrs, 9097));
  EXPECT_TRUE(xdr_setpos(&xdrs, 5004));

  // The encoded bytes decode again through a stream over them.
  std::vector<char> copy(xdrs.x_base, xdrs.x_base + 5004);
  xdr_destroy(&xdrs);
  EXPECT_EQ(xdrs.x_base, nullptr);
  EXPECT_EQ(xdrs.x_handy, 0u);
  XDR in;
  ASSERT_EQ(xdrstg_create_decode_buf(&in, copy.data(), u_int(copy.size())), 0);
  std::vector<char> out(5000);
  ASSERT_TRUE(xdr_opaque(&in, out.data(), 5000));
  EXPECT_EQ(out, block);
  // The inline pointer leads straight into the buffer, so the word is still in network order.
  // Taking it uses up the last 4 bytes, and both reads after it must fail.
  int32_t *inline_word = XDR_INLINE(&in, 4);
  ASSERT_NE(inline_word, nullptr);
  EXPECT_EQ(ntohl(uint32_t(*inline_word)), 0xA1B2C3D4u);
  EXPECT_EQ(XDR_INLINE(&in, 4), nullptr);
  EXPECT_FALSE(xdr_u_int(&in, &word));
  // A stream over the caller's bytes is never written and never frees them.
  in.x_op = XDR_ENCODE;
  EXPECT_FALSE(xdr_u_int(&in, &word));
  xdr_destroy(&in);
  EXPECT_EQ(in.x_base, copy.data());

  // A free stream is empty, and destroying it does nothing.
  XDR empty;
  ASSERT_EQ(xdrstg_create(&empty, 100, XDR_FREE), 0);
  EXPECT_EQ(empty.x_base, nullptr);
  xdrstg_destroy(&empty);
}

TEST(KsXdr, AStorageAreaStreamThatCannotGrowKeepsItsBuffer) {
  XDR xdrs;
  ASSERT_EQ(xdrstg_create(&xdrs, 16, XDR_ENCODE), 0);
  u_int word = 7;
  // Four words fill the 16 bytes and the fifth makes the buffer grow, so the refused write below
  // meets a buffer that has already been enlarged once.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(xdr_u_int(&xdrs, &word));
  char *before = xdrs.x_base;
  char small[4] = {};
  // Positions are 32-bit: a write that would take the buffer past 4 GiB is refused.
  testing::internal::CaptureStderr();
  // 20 + 0xFFFFFFF0 is 2^32 + 4, which would wrap to 4 in 32 bits. The refusal has to come before
  // any copying, as small has just four bytes.
  EXPECT_FALSE(XDR_PUTBYTES(&xdrs, small, 0xFFFFFFF0u));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Operation stg_realloc: "), std::string::npos) << err;
  EXPECT_EQ(xdrs.x_base, before);
  EXPECT_EQ(xdr_getpos(&xdrs), 20u);
  ASSERT_TRUE(xdr_u_int(&xdrs, &word));  // still usable
  EXPECT_EQ(xdr_getpos(&xdrs), 24u);
  xdrstg_destroy(&xdrs);
}

TEST(KsXdr, StorageAreaStreamRoundTripsRecords) {
  // A whole record into a self-contained block and back, growing from a small start.
  char user[] = "pat";
  credutl_string_credentials_t creds{};
  creds.user = user;
  creds.group = user;
  XDR out;
  ASSERT_EQ(xdrstg_create(&out, 4, XDR_ENCODE), 0);
  ASSERT_TRUE(xdr_credutl_string_credentials_t(&out, &creds));
  int64_t big = -5;
  ASSERT_TRUE(xdr_ks_int64_t(&out, &big));
  u_int n = xdr_getpos(&out);
  XDR in;
  // Decodes in place from the first stream's buffer, limited to the n bytes written, as the buffer
  // may be larger. That stream must stay alive until the last read, hence its destroy at the end.
  xdrstg_create_decode_buf(&in, out.x_base, n);
  credutl_string_credentials_t back;
  ASSERT_TRUE(xdr_credutl_string_credentials_t(&in, &back));
  int64_t big_back = 0;
  ASSERT_TRUE(xdr_ks_int64_t(&in, &big_back));
  EXPECT_EQ(big_back, -5);
  EXPECT_STREQ(back.group, "pat");
  free_with(xdr_credutl_string_credentials_t, &back);
  xdrstg_destroy(&out);
}

TEST(KsXdr, StrcpyForStubs) {
  char target[8];
  // Like strcpy, it returns its target, so generated code can use the call as an expression.
  EXPECT_EQ(ez_strcpy8(target, "abc"), target);
  EXPECT_STREQ(target, "abc");
}

}  // namespace
