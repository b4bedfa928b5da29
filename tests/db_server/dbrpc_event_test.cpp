// Event and history procedures over hostA's database server: the legacy and current event
// records on the wire by hand, one event read into the caller's record, the batches with and
// without cursor in both forms, and the visible-history wrapper's credentials.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_mapper.h"
#include "db_calls.h"
#include "db_words.h"

namespace {

using dbtest::bytes_of;
using dbtest::open_a;
using dbtest::sent;
using dbtest::words_of;

// Drives event and history calls against a scripted database server and compares the request words
// that went out with the values handed back. The hand-written word strings serve as the expected
// encoding in one test and as the reply to decode in the next, so encoder and decoder are measured
// against the same text. Replies are stored by procedure number before the call that uses them.
// Checks inside the body run apart from the test itself, so the body's return value and error text
// come back in r and are asserted afterwards.
class DbEventTest : public dbtest::DbMapperHosts {};

// Kind 3, time 12 (and 500000 millionths), "u", "g", "f", "h", no comment, dbid 5, op 129.
const char kLegacyEvent[] =
    "00000000 00000003 0000000C 00000001 75000000 00000001 67000000 00000001 66000000 "
    "00000001 68000000 FFFFFFFF 00000005 00000081";
// The same record with one more word after the seconds: 0007A120 is 500000. In both strings a text
// is its length followed by its bytes padded to four, so "u" is 00000001 75000000, and FFFFFFFF in
// place of a length stands for a null pointer.
const char kEvent[] =
    "00000000 00000003 0000000C 0007A120 00000001 75000000 00000001 67000000 00000001 "
    "66000000 00000001 68000000 FFFFFFFF 00000005 00000081";

// Writable arrays, because the record's text fields are plain char pointers. The records built
// below only point at them, so such a record must not be given to a routine that frees its
// strings.
char kU[] = "u", kG[] = "g", kF[] = "f", kH[] = "h";

// The value initialisation leaves comment null, which gives the FFFFFFFF in the expected words.
vob_event_legacy_info_t legacy_event() {
  vob_event_legacy_info_t e{};
  e.kind = 3;
  e.time = 12;
  e.user = kU;
  e.group = kG;
  e.fullname = kF;
  e.host = kH;
  e.dbid = 5;
  e.op = 129;
  return e;
}

// Same values as the legacy record, except that the time is a pair: seconds 12 and 500000
// millionths.
vob_event_info_t event() {
  vob_event_info_t e{};
  e.kind = 3;
  e.time = {12, 500000};
  e.user = kU;
  e.group = kG;
  e.fullname = kF;
  e.host = kH;
  e.dbid = 5;
  e.op = 129;
  return e;
}

// One long event: dbid 1, order 2, kind 3, the time, objects 4 (meta-type 5) and 6 with null
// object ids, dbid 7, op 8.
const char kOids[] = "00000000 00000000 00000000 00000000";
// The time is one word here, printed as eight hex digits, so 12 becomes 0000000C; eight digits and
// the terminator fit the 16 bytes. Each null object id takes four words between an object's dbid
// and what follows it.
std::string legacy_long_words(int time) {
  char t[16];
  snprintf(t, sizeof t, "%08X", time);
  return std::string("00000001 00000002 00000003 ") + t + " 00000004 " + kOids +
         " 00000005 00000006 " + kOids + " 00000007 00000008";
}
// The current form differs only in the time, which takes two words: 0000000C and 0007A120.
const std::string kLongWords = std::string("00000001 00000002 00000003 0000000C 0007A120 ") +
                               "00000004 " + kOids + " 00000005 00000006 " + kOids +
                               " 00000007 00000008";

// The encoders are checked on their own first and through the create calls afterwards, so a wrong
// record layout shows separately from a wrong call layout.
TEST_F(DbEventTest, EventRecordsOnTheWire) {
  vob_event_legacy_info_t le = legacy_event();
  EXPECT_EQ(kLegacyEvent, dbtest::encode_words<vob_event_legacy_info_t>(
                              [](XDR *x, vob_event_legacy_info_t *e) {
                                return xdr_vob_event_legacy_info_t(x, e, 0);
                              },
                              &le));
  vob_event_info_t ce = event();
  EXPECT_EQ(kEvent, dbtest::encode_words<vob_event_info_t>(
                        [](XDR *x, vob_event_info_t *e) { return xdr_vob_event_info_t(x, e, 0); },
                        &ce));
  // Each create makes one round trip: the object and element dbids, the record present.
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // Status 0, a flag of 1 saying the dbid is present, then 2A, which is 42. The second reply
    // carries 2B, so 43, and a mix-up of the two calls would show.
    db.script_raw(212, bytes_of("00000000 00000001 0000002A"));
    db.script_raw(470, bytes_of("00000000 00000001 0000002B"));
    vob_event_legacy_info_t le = legacy_event();
    vob_event_info_t ce = event();
    db_dbid_t first = 0, second = 0;
    DB_CHECK_EQ(0, db_event_legacy_create(h, 7, 8, &le, &first));
    DB_CHECK_EQ(0, db_event_create(h, 7, 8, &ce, &second));
    DB_CHECK_EQ(42, first);
    DB_CHECK_EQ(43, second);
    // After the two words of the handle come the arguments 7 and 8, then a 1 for the record being
    // present, then the record itself.
    DB_CHECK(sent(db, 212) ==
             std::string("00000000 00000001 00000007 00000008 00000001 ") + kLegacyEvent);
    DB_CHECK(sent(db, 470) == std::string("00000000 00000001 00000007 00000008 00000001 ") + kEvent);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbEventTest, OneEventIntoTheCallersRecord) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // Both replies put status 0 and a presence flag before the record, so the strings used for
    // encoding above are now decoded.
    db.script_raw(469, bytes_of(std::string("00000000 00000001 ") + kEvent));
    db.script_raw(213, bytes_of(std::string("00000000 00000001 ") + kLegacyEvent));
    vob_event_info_t got{};
    DB_CHECK_EQ(0, db_event_get_info(h, 5, &got));
    DB_CHECK(sent(db, 469) == "00000000 00000001 00000005");
    DB_CHECK_EQ(3, got.kind);
    DB_CHECK_EQ(12, got.time.tv_sec);
    DB_CHECK_EQ(500000, got.time.tv_usec);
    DB_CHECK(got.user != nullptr && std::string(got.user) == "u");
    DB_CHECK(std::string(got.host) == "h");
    DB_CHECK(got.comment == nullptr);
    DB_CHECK_EQ(5, got.dbid);
    DB_CHECK_EQ(129, got.op);
    // The strings are the caller's until released.
    db_event_free(h, &got);
    // The legacy record has its own release routine and must not be passed to the current one, as
    // the two layouts differ in the time.
    vob_event_legacy_info_t old{};
    DB_CHECK_EQ(0, db_event_legacy_get_info(h, 5, &old));
    DB_CHECK_EQ(12, old.time);
    DB_CHECK(std::string(old.fullname) == "f");
    db_event_legacy_free(h, &old);
    // 74: status 8 with the first object sent and the second absent.
    db.script_raw(74, bytes_of("00000008 00000001 00000003 00000000"));
    // The 99 lets an untouched variable be told from one set to 0. A nonzero status does not stop
    // the copying: first becomes 3 although the call returns 8, and second keeps 99 because its
    // field is absent.
    db_dbid_t first = 0, second = 99;
    DB_CHECK_EQ(8, db_event_get_obj(h, 5, &first, &second));
    DB_CHECK_EQ(3, first);
    DB_CHECK_EQ(99, second);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbEventTest, BatchesWithAndWithoutCursor) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // 214: count, status, maximum, the legacy long events; no cursor either way.
    db.script_raw(214, bytes_of("00000001 00000001 00000000 00000004 00000001 " +
                                legacy_long_words(12)));
    // Room for four records, the same number as the maximum passed in the call, of which the reply
    // fills one.
    vob_event_legacy_long_info_t old[4]{};
    int32_t count = 0;
    DB_CHECK_EQ(0, db_next_events_legacy(h, 1, 77, 4, old, &count));
    // The arguments follow the handle in call order: 1, then 77 as 4D, then the maximum 4.
    DB_CHECK(sent(db, 214) == "00000000 00000001 00000001 0000004D 00000004");
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(1, old[0].event_dbid);
    DB_CHECK_EQ(12, old[0].time);
    DB_CHECK_EQ(5, old[0].obj_mtype);
    DB_CHECK_EQ(8, old[0].op);
    // 465: count, status, cursor, maximum, the current long events.
    db.script_raw(465, bytes_of("00000001 00000001 00000000 00000001 00000009 00000004 "
                                "00000001 " + kLongWords));
    vob_event_long_info_t events[4]{};
    // Zero starts the sequence; the call overwrites it with the reply's cursor, and the 468 call
    // further down depends on that value.
    db_rcursor_h_t cursor = 0;
    count = 0;
    DB_CHECK_EQ(0, db_elem_next_events(h, 30, &cursor, 4, events, &count));
    // 1E is 30. The cursor goes out as a flag of 1 and its value 0, ahead of the maximum.
    DB_CHECK(sent(db, 465) == "00000000 00000001 0000001E 00000001 00000000 00000004");
    DB_CHECK_EQ(9, cursor);
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(500000, events[0].time.tv_usec);
    DB_CHECK_EQ(7, events[0].dbid3);
    // The live cursor goes out with the next call; the time bounds of 468 and 239 travel as
    // one int each.
    db.script_raw(468, bytes_of("00000000 00000000 00000000 00000004 00000000"));
    // Here -1 travels as FFFFFFFF and 100 as 64, after the cursor flag and the 9 left by the
    // previous call. The reply has neither count nor cursor, and both variables become 0, from 1
    // and 9, instead of keeping their old values.
    DB_CHECK_EQ(0, db_obj_next_long_events(h, 30, 5, &cursor, -1, 100, 4, 1, events, &count));
    DB_CHECK(sent(db, 468) == "00000000 00000001 0000001E 00000005 00000001 00000009 "
                              "FFFFFFFF 00000064 00000004 00000001");
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(0, count);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The reply is built from structures here instead of words, so that three whole records can be
// compared with what arrives.
TEST_F(DbEventTest, LegacyBatchOfThreeFieldForField) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    vob_event_legacy_long_info_t sent3[3];
    memset(sent3, 0, sizeof sent3);  // the padding too: the records are compared whole
    // The dbids and order keys change from record to record and start from different bases, so a
    // shifted or swapped field cannot compare equal. For i = 2 the event is 102, its order key 202
    // and its first object 302.
    for (int i = 0; i < 3; ++i) {
      sent3[i].event_dbid = 100 + i;
      sent3[i].order_key = 200 + i;
      sent3[i].kind = i + 1;
      sent3[i].time = 1000000 * (i + 1);
      sent3[i].obj_dbid = 300 + i;
      sent3[i].obj_oid.time_low = 0xA0 + i;
      sent3[i].obj_mtype = 5;
      sent3[i].obj2_dbid = 400 + i;
      sent3[i].obj2_oid.node[5] = uint8_t(i);
      sent3[i].dbid3 = 500 + i;
      sent3[i].op = 60 + i;
    }
    int32_t n = 3, maximum = 8;
    db_rcursor_h_t zero = 0;
    // Count and cursor are optional fields and are therefore given by address; status stays 0 from
    // the initialisation.
    dbgen::Proc<216>::Back back{};
    back.count = &n;
    back.cursor = &zero;
    back.maximum = maximum;
    back.events.events_len = 3;
    back.events.events_val = sent3;
    db.script_result<216>(back);
    vob_event_legacy_long_info_t got[8]{};
    // Starting from 5 shows that the reply's 0 is really stored.
    db_rcursor_h_t cursor = 5;
    int32_t count = 0;
    DB_CHECK_EQ(0, db_elem_next_events_legacy(h, 30, &cursor, 8, got, &count));
    DB_CHECK_EQ(3, count);
    DB_CHECK_EQ(0, cursor);
    DB_CHECK(memcmp(got, sent3, sizeof sent3) == 0);
    // More events than the maximum sent: refused, nothing copied.
    back.maximum = 2;
    db.script_result<216>(back);
    // The buffer still holds the records of the first call, with 100 in the first dbid. Without
    // clearing it the check for 0 below would fail even when nothing was copied.
    memset(got, 0, sizeof got);
    DB_CHECK_EQ(13, db_elem_next_events_legacy(h, 30, &cursor, 2, got, &count));
    DB_CHECK_EQ(0, got[0].event_dbid);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The mapper runs beside the database server here, since the call has to turn local credentials
// into remote ones before it can send its request.
TEST_F(DbEventTest, VisibleHistoryCarriesMappedCredentials) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &mapper,
                                const credutl_sid_credentials_t &own, const std::string &user) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // Count present and 1, status 0, no cursor, maximum 40 (64), then an array of one event.
    db.script_raw(487, bytes_of("00000001 00000001 00000000 00000000 00000040 00000001 " +
                                kLongWords));
    vob_event_long_info_t events[64]{};
    db_rcursor_h_t cursor = 0;
    int32_t count = 0;
    // Kept to show that the call leaves the caller's credentials alone and puts the mapped ones
    // into the request only.
    const credutl_sid_credentials_t before = own;
    DB_CHECK_EQ(0, db_next_lh_events_visible(h, &cursor, 64, &own, 0x2000, 0x4000, events,
                                             &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(0, cursor);
    DB_CHECK(memcmp(&before, &own, sizeof own) == 0);
    std::string owner;
    uint32_t first = 0, second = 0;
    int32_t maximum = 0;
    bool cursor_zero = false;
    // Reads the recorded request in decoded form and keeps the parts in locals. If the credentials
    // were absent, owner would stay empty and the comparison below would fail.
    db.each_request<487>([&](const auto &over) {
      cursor_zero = over.cursor != nullptr && *over.cursor == 0;
      maximum = over.maximum;
      if (over.credentials != nullptr) owner = text_of(over.credentials->usid);
      first = over.first_permissions;
      second = over.second_permissions;
    });
    DB_CHECK(cursor_zero);
    DB_CHECK_EQ(64, maximum);
    DB_CHECK(owner == "UNIX:UID-5000");
    DB_CHECK_EQ(0x2000, first);
    DB_CHECK_EQ(0x4000, second);
    // The credentials travel after the cursor and the maximum, then the two sets.
    const std::string words = sent(db, 487);
    DB_CHECK(words.rfind("00000000 00000001 00000001 00000000 00000040 00000001 ", 0) == 0);
    // Two words of eight digits and the space between them make 17 characters. The size is tested
    // first because size() - 17 would wrap round on a shorter string.
    DB_CHECK(words.size() > 18 && words.substr(words.size() - 17) == "00002000 00004000");
    // A mapping the mapper refuses: the message, 1, nothing sent.
    mapper.set_user_status(user, 1063);
    DB_CHECK_EQ(1, db_next_lh_events_visible(h, &cursor, 64, &own, 0x2000, 0x4000, events,
                                             &count));
    // The count is still 1 from the successful call, so the refused mapping ended the second call
    // before any exchange.
    DB_CHECK_EQ(1, db.count(487));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "Unable to map the local credentials to the remote credentials: "));
}

}  // namespace
