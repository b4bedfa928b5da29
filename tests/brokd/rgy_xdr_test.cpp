// The registry records on the wire, byte for byte.
#include "brokd/rgy_xdr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"
#include "rgy_fixture.h"
#include "testbed/standin.h"
#include "xdr_words.h"

namespace {

using testbed::Bytes;

using qltest::put32;

// Writes an XDR string: a four-byte length, the characters, then zeros up to a multiple of four.
// "-a=1;" takes 4 + 5 + 3 = 12 bytes. The padding is worked out from the size of the whole buffer,
// so the buffer must already be a multiple of four long when this is called.
void put_text(Bytes *b, const std::string &s) {
  put32(b, static_cast<uint32_t>(s.size()));
  b->insert(b->end(), s.begin(), s.end());
  while (b->size() % 4 != 0) b->push_back(0);
}

// Turns a typed filter into the general type that encode and xdr_free take. The cast drops the
// record type, so the caller must pass a record that matches the filter.
template <class T>
xdrproc_t proc(bool_t (*f)(XDR *, T *)) {
  return reinterpret_cast<xdrproc_t>(f);
}

// Decodes `bytes` into *out with f; the record's allocations are the caller's.
template <class T>
bool decode(bool_t (*f)(XDR *, T *), const Bytes &bytes, T *out) {
  XDR x;
  // xdrmem_create wants a writable pointer, but decoding only reads from it.
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  // XDR filters allocate where they find a null pointer and write through any other, so the record
  // must be zeroed before each decode. This also wipes pointers from an earlier use, which is why
  // the cases call xdr_free before they reuse a record.
  std::memset(static_cast<void *>(out), 0, sizeof *out);
  const bool ok = f(&x, out);
  xdr_destroy(&x);
  return ok;
}

TEST(RgyXdr, SearchRequestsKeepTheirTextLimits) {
  brokd_registry_findbystring_req_t req{};
  req.get.hdr = {5, 9};
  req.get.db = RGY_DB_VOB_TAG;
  req.get.version = RGY_PROTO_VERSION;
  // The longest region that passes; one more character makes the encoding fail further down.
  std::string region(32, 'r');
  req.get.region = region.data();
  req.get.position = 4;
  req.get.maximum = 1;
  req.item = const_cast<char *>("-tag");
  req.key = const_cast<char *>("\\vob");
  const Bytes b = testbed::encode(proc(xdr_brokd_registry_findbystring_req_t), &req);
  Bytes want;
  put32(&want, 5);
  put32(&want, 9);
  put32(&want, 3);
  put32(&want, 3);
  // What `req{}` left at zero between the version and the region takes 32 bytes.
  want.insert(want.end(), 32, 0);
  put_text(&want, region);
  put32(&want, 4);
  put32(&want, 1);
  put_text(&want, "-tag");
  put_text(&want, "\\vob");
  EXPECT_EQ(b, want);

  region.push_back('r');  // 33 characters
  // push_back may have moved the characters, so the pointer has to be taken again.
  req.get.region = region.data();
  // A failed encoding shows as an empty result, so nothing of an overlong record gets out.
  EXPECT_TRUE(testbed::encode(proc(xdr_brokd_registry_findbystring_req_t), &req).empty());

  brokd_registry_add_req_t add{};
  // The text of an added entry may have 4095 characters but not 4096.
  std::string text(4095, 't');
  add.text = text.data();
  EXPECT_FALSE(testbed::encode(proc(xdr_brokd_registry_add_req_t), &add).empty());
  text.push_back('t');
  add.text = text.data();
  EXPECT_TRUE(testbed::encode(proc(xdr_brokd_registry_add_req_t), &add).empty());
}

TEST(RgyXdr, PatternRequestCarriesTheCountTwice) {
  brokd_registry_get_pattern_req_t req{};
  req.region = const_cast<char *>("");
  const char *pats[] = {"a*", "bcd"};
  req.patterns.count = 2;
  req.patterns.val = const_cast<char **>(pats);
  req.npatterns = 2;
  req.maximum = 7;
  const Bytes b = testbed::encode(proc(xdr_brokd_registry_get_pattern_req_t), &req);
  // The fields left at zero: 8 bytes of header, 8 for the database and version, and 32 more before
  // the region.
  Bytes want(8 + 8 + 32, 0);
  put32(&want, 0);  // region ""
  put32(&want, 0);  // position
  // The first count belongs to the array and tells the decoder how many strings follow. The
  // second, after the strings, is the separate npatterns field, and the maximum of 7 ends the
  // request.
  put32(&want, 2);
  put_text(&want, "a*");
  put_text(&want, "bcd");
  put32(&want, 2);
  put32(&want, 7);
  EXPECT_EQ(b, want);
}

TEST(RgyXdr, GetReplies) {
  // A failed status ends the reply after its header.
  brokd_registry_get_reply_t r{};
  r.hdr = {7, 1002};
  // Set only to show that it is not sent: with a status of 1002 the eight header bytes are the
  // whole reply.
  r.form = 2;
  Bytes want;
  put32(&want, 7);
  put32(&want, 1002);
  EXPECT_EQ(testbed::encode(proc(xdr_brokd_registry_get_reply_t), &r), want);

  // Form 1 without an entry and a count of 0: no entries.
  Bytes one;
  // The start shared by the three form 1 replies below: header, form, 32 bytes and the next
  // position. Each copy adds its own ending.
  put32(&one, 7);
  put32(&one, 0);
  put32(&one, 1);
  one.insert(one.end(), 32, 0xab);
  put32(&one, 0);  // next position
  Bytes absent = one;
  put32(&absent, 0);  // no entry
  put32(&absent, 0);  // count
  brokd_registry_get_reply_t d;
  ASSERT_TRUE(decode(xdr_brokd_registry_get_reply_t, absent, &d));
  EXPECT_EQ(d.entries.count, 0u);
  EXPECT_EQ(d.entries.val, nullptr);
  // The filter that decoded the record also frees it. This must happen before `d` is used again,
  // because decode would zero the pointers.
  xdr_free(proc(xdr_brokd_registry_get_reply_t), reinterpret_cast<char *>(&d));

  // Form 1 with its entry reads like an array of one.
  Bytes present = one;
  // 1 says that an entry follows, 42 is its number, then comes its text, and the last 1 is the
  // count that has to agree.
  put32(&present, 1);
  put32(&present, 42);
  put_text(&present, "-a=1;");
  put32(&present, 1);
  ASSERT_TRUE(decode(xdr_brokd_registry_get_reply_t, present, &d));
  // An ASSERT rather than an EXPECT, since the next lines read val[0].
  ASSERT_EQ(d.entries.count, 1u);
  EXPECT_EQ(d.entries.val[0].entry_number, 42u);
  EXPECT_STREQ(d.entries.val[0].text, "-a=1;");
  // Encoding the decoded record gives the same bytes, so an array of one goes back out in the
  // single-entry shape when the form is 1.
  EXPECT_EQ(testbed::encode(proc(xdr_brokd_registry_get_reply_t), &d), present);
  xdr_free(proc(xdr_brokd_registry_get_reply_t), reinterpret_cast<char *>(&d));

  // A count that does not agree with the entry cannot be read.
  Bytes liar = one;
  put32(&liar, 0);
  put32(&liar, 3);
  EXPECT_FALSE(decode(xdr_brokd_registry_get_reply_t, liar, &d));
  // A decode that fails halfway may already have allocated something, so the record is freed here
  // too.
  xdr_free(proc(xdr_brokd_registry_get_reply_t), reinterpret_cast<char *>(&d));

  // Other forms carry an array.
  Bytes arr;
  put32(&arr, 7);
  put32(&arr, 0);
  put32(&arr, 2);
  arr.insert(arr.end(), 32, 0);
  put32(&arr, 9);
  // In this form the count comes before the entries and none follows them. Each entry is its
  // number and then its text.
  put32(&arr, 2);
  put32(&arr, 1);
  put_text(&arr, "-a=1;");
  put32(&arr, 2);
  put_text(&arr, "-b=2;");
  ASSERT_TRUE(decode(xdr_brokd_registry_get_reply_t, arr, &d));
  EXPECT_EQ(d.position, 9u);
  ASSERT_EQ(d.entries.count, 2u);
  EXPECT_STREQ(d.entries.val[1].text, "-b=2;");
  xdr_free(proc(xdr_brokd_registry_get_reply_t), reinterpret_cast<char *>(&d));
}

}  // namespace

// --- The calls, against the stand-in registry ---

namespace {

class RgyCalls : public rgytest::RgyTest {};

// The case that searches for this key looks at the order of the calls, not at what is found.
const tbs_uuid_t kKey = {0x01020304, 0x0506, 0x0708, 0x09, 0x0a, {1, 2, 3, 4, 5, 6}};

// A handle of the registry host's broker with a short time-out.
brokd_handle_t *handle_of(const std::string &host, int timeout = 25) {
  brokd_handle_t *h = nullptr;
  // Any failure becomes a null handle, which the cases check before they go on.
  if (brokd_get_handle_common(host.c_str(), 1, 1, &h, timeout, 0, 0, 0) != 0) return nullptr;
  return h;
}

TEST_F(RgyCalls, SearchCopiesOutCursorAndEntries) {
  const auto r = child([](std::vector<rgytest::Host> &h) {
    for (int i = 0; i < 3; ++i) h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v" + std::to_string(i) + ";");
    brokd_handle_t *bh = handle_of("rgyhost");
    CHILD_CHECK_NE(bh, nullptr);
    rgy_dbstamp_t stamp{};
    uint32_t pos = 0;
    // -1 is no possible count, so it shows whether the call wrote one; the failing call further
    // down must leave it alone.
    int32_t count = -1;
    rgy_elist_t list = rgy_elist_alloc(2);
    tbs_status_t st = brokd_rgy_get_entry(bh, RGY_DB_VOB_TAG, 3, &stamp, nullptr, &pos, 2,
                                          &count, list);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK_EQ(count, 2);
    // Two of the three entries fit the request, and the cursor comes back as 3. The stamp was zero
    // before the call, so the value checked below was copied from the reply.
    CHILD_CHECK_EQ(pos, 3);
    CHILD_CHECK_EQ(std::strcmp(list[1].text, "-tag=\\v1;"), 0);
    CHILD_CHECK_EQ(stamp.second.time_mid, 0x5ec);
    rgy_elist_free(list, 2);
    // More entries than asked for: a failed call that hands out nothing.
    h[0].registry->set_extra_entries(1);
    list = rgy_elist_alloc(1);
    pos = 0;
    count = -1;
    st = brokd_rgy_findbystring_entry(bh, RGY_DB_VOB_TAG, 3, &stamp, "", &pos, 1, "-tag",
                                      "\\v0", &count, list);
    CHILD_CHECK_EQ(st, TBS_ST_OK);  // one match only: nothing extra to send
    rgy_elist_free(list, 1);
    list = rgy_elist_alloc(1);
    count = -1;
    pos = 0;
    st = brokd_rgy_get_entry(bh, RGY_DB_VOB_TAG, 3, &stamp, "", &pos, 1, &count, list);
    CHILD_CHECK_EQ(st, TBS_ST_ERROR);
    CHILD_CHECK_EQ(count, -1);
    CHILD_CHECK_EQ(list[0].text, nullptr);
    rgy_elist_free(list, 1);
    brokd_free_handle(bh);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyCalls, SearchesRegisterThisHostFirst) {
  const auto r = child([](std::vector<rgytest::Host> &h) {
    brokd_handle_t *bh = handle_of("rgyhost");
    CHILD_CHECK_NE(bh, nullptr);
    rgy_dbstamp_t stamp{};
    // Made first to show that asking for the id does not register the host: the registration has
    // to appear after this call and before the search.
    CHILD_CHECK_EQ(brokd_rgy_get_id(bh, 0, 3, &stamp), 0);
    uint32_t pos = 0;
    int32_t count = 0;
    rgy_elist_t list = rgy_elist_alloc(1);
    CHILD_CHECK_EQ(brokd_rgy_findbyuuid_entry(bh, 0, 3, &stamp, "", &pos, 1, "-view_uuid", &kKey,
                                              &count, list),
                   0);
    rgy_elist_free(list, 1);
    brokd_free_handle(bh);
    std::vector<uint32_t> procs;
    // Other broker calls (contacts, finding servers for the credentials) are not counted.
    for (const auto &q : h[0].brokd->server().requests())
      if (q.proc == BROKD_PROC_RGY_GET_ID || q.proc == BROKD_PROC_CLNT_LIST_REGISTER ||
          q.proc == BROKD_PROC_RGY_FINDBYUUID)
        procs.push_back(q.proc);
    const std::vector<uint32_t> want = {BROKD_PROC_RGY_GET_ID, BROKD_PROC_CLNT_LIST_REGISTER,
                                        BROKD_PROC_RGY_FINDBYUUID};
    CHILD_CHECK_EQ(procs, want);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyCalls, FailuresOfTheCall) {
  const auto r = child([](std::vector<rgytest::Host> &h) {
    // A time-out of 1 keeps the wait for the silenced broker short.
    brokd_handle_t *bh = handle_of("rgyhost", 1);
    CHILD_CHECK_NE(bh, nullptr);
    rgy_dbstamp_t stamp{};
    uint32_t pos = 0;
    int32_t count = 0;
    rgy_elist_t list = rgy_elist_alloc(1);
    h[0].registry->pattern_unavailable();
    const char *pats[] = {"x"};
    CHILD_CHECK_EQ(
        brokd_rgy_get_pattern_entry(bh, 0, 3, &stamp, "", &pos, pats, 1, 1, &count, list),
        TBS_ST_VERSION_MISMATCH);
    // Marks the place in the error output that divides the pattern search from the later calls.
    std::fprintf(stderr, "--\n");
    h[0].registry->silence(true);
    CHILD_CHECK_EQ(brokd_rgy_get_id(bh, 0, 3, &stamp), TBS_ST_TIMED_OUT);
    // The broker has to answer again, or the next call would time out before it saw the status.
    h[0].registry->silence(false);
    h[0].registry->set_status(TBS_ST_NOT_REGISTRY_SERVER);
    CHILD_CHECK_EQ(brokd_rgy_get_id(bh, 0, 3, &stamp), TBS_ST_NOT_REGISTRY_SERVER);
    rgy_elist_free(list, 1);
    brokd_free_handle(bh);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The unoffered pattern search prints nothing; the silent broker gives the call's text.
  const size_t mark = r.err.find("--\n");
  ASSERT_NE(mark, std::string::npos) << r.err;
  // "brokd_rgy_get_id " is 17 characters long, so the first "call failed" in the output must be
  // the one of that call. If neither text is there, npos + 17 wraps round to 16 and the comparison
  // still fails.
  EXPECT_EQ(r.err.find("call failed"), r.err.find("brokd_rgy_get_id call failed") + 17) << r.err;
  EXPECT_GT(r.err.find("brokd_rgy_get_id call failed"), mark) << r.err;
}

TEST_F(RgyCalls, AdministrationCalls) {
  const auto r = child([](std::vector<rgytest::Host> &h) {
    brokd_handle_t *bh = handle_of("rgyhost");
    CHILD_CHECK_NE(bh, nullptr);
    CHILD_CHECK_EQ(brokd_rgy_set_backup(bh, 3, "hostB hostC"), 0);
    // The call takes no size, so the buffer must have the full RGY_BACKUP_SIZE.
    char buf[RGY_BACKUP_SIZE];
    CHILD_CHECK_EQ(brokd_rgy_get_backup(bh, 3, buf), 0);
    CHILD_CHECK_EQ(std::strcmp(buf, "hostB hostC"), 0);
    int32_t n = 0;
    rgy_db_info_t *list = nullptr;
    CHILD_CHECK_EQ(brokd_rgy_get_db_list(bh, 3, 77, &n, &list), 0);
    CHILD_CHECK_EQ(n, 12);
    CHILD_CHECK_EQ(std::strcmp(list[7].text, "site_config"), 0);
    // The 77 passed to the call is expected back as the value of this entry.
    CHILD_CHECK_EQ(list[7].value, 77);
    rgy_db_list_free(list, n);
    // With no password set the answer is "not found"; once there is one, only the matching text
    // gets 0.
    CHILD_CHECK_EQ(brokd_rgy_chk_access(bh, 3, 3, 0, "pw"), TBS_ST_NOT_FOUND);
    h[0].registry->set_password("pw");
    CHILD_CHECK_EQ(brokd_rgy_chk_access(bh, 3, 3, 0, "pw"), 0);
    CHILD_CHECK_EQ(brokd_rgy_chk_access(bh, 3, 3, 0, "no"), TBS_ST_EACCES);
    CHILD_CHECK_EQ(brokd_rgy_svr_conf_change(bh, 3, 12, ""), 0);
    CHILD_CHECK_EQ(brokd_rgy_clnt_conf_change(bh, 3, 10, "x"), 0);
    // Only the server change is recorded here; the client change of kind 10 leaves no trace in
    // this list.
    CHILD_CHECK(!(h[0].registry->svr_conf_kinds() != std::vector<int32_t>{12}));
    brokd_free_handle(bh);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
