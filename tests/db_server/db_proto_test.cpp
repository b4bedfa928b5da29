// Golden bytes of the database protocol's records, written by hand from their documented wire
// forms: one procedure of every record shape the table holds (plain, no handle, optional
// result, handle result, strings, cursor batch, list sender) and the shared records.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "db_server/db_procs.h"
#include "testbed/vobdb/db_procs_dispatch.h"
#include "db_words.h"
#include "host_fixture.h"
#include "read_only.h"

namespace {

using dbtest::decode_words;
using dbtest::encode_words;
using dbtest::free_record;

// The shared records' filters take a context word; these take the record alone.
bool_t trans_cmd(XDR *x, db_trans_cmd_t *r) { return xdr_db_trans_cmd_t(x, r, 0); }
bool_t oplog(XDR *x, db_oplog_entry_t *r) { return xdr_db_oplog_entry_t(x, r, 0); }
bool_t policy(XDR *x, db_policy_data_t *r) { return xdr_db_policy_data_t(x, r, 0); }

class DbProtoTest : public qltest::HostTest {};

TEST_F(DbProtoTest, ContactAndOpenRecords) {
  db_server_contact_call_V3_over over{0, 11};
  EXPECT_EQ("00000000 0000000B", encode_words(xdr_db_server_contact_call_V3_over, &over));
  // A null pointer for the optional result is sent as a single zero word, with no value after it.
  db_server_contact_call_V3_back back{12, nullptr};
  EXPECT_EQ("0000000C 00000000", encode_words(xdr_db_server_contact_call_V3_back, &back));

  db_open_db_V3_over open{};
  open.client_info = const_cast<char *>("c");
  // The backslashes go out as slashes: the expected words hold 2F where the path has '\\'. The
  // length stays 7, and one zero byte pads the text to a word boundary.
  open.pathname = const_cast<char *>("\\vobs\\a");
  open.intent = 2;
  open.feature_level = 8;
  EXPECT_EQ("00000000 00000001 63000000 00000007 2F766F62 732F6100 00000002 00000008",
            encode_words(xdr_db_open_db_V3_over, &open));

  // A present handle whose number is -1 is a null handle.
  db_open_db_V3_back opened{};
  // The words are status 0, presence flag 1 and number -1. The outer pointer is therefore set
  // while the handle it points to is null, and a caller has to test both levels.
  ASSERT_TRUE(decode_words(xdr_db_open_db_V3_back, "00000000 00000001 FFFFFFFF", &opened));
  EXPECT_EQ(0, opened.status);
  ASSERT_NE(nullptr, opened.handle);
  EXPECT_EQ(nullptr, *opened.handle);
  free_record(xdr_db_open_db_V3_back, &opened);

  // Each text carries its own length and padding: "hostA" is 5 and fills two words, "v" is 1 and
  // fills one.
  db_detach_from_vob_if_open_V3_over detach{0, const_cast<char *>("hostA"),
                                            const_cast<char *>("v")};
  EXPECT_EQ("00000000 00000005 686F7374 41000000 00000001 76000000",
            encode_words(xdr_db_detach_from_vob_if_open_V3_over, &detach));
}

TEST_F(DbProtoTest, DatabaseHandle) {
  // A null handle is written as -1, but on decoding -5 gives null as well, while 0 is a valid
  // handle number. Testing the number for zero would therefore lose a real handle.
  db_db_h_t none = nullptr;
  EXPECT_EQ("FFFFFFFF", encode_words(xdr_db_db_h_t, &none));
  struct Case {
    const char *words;
    bool null;
  } cases[] = {{"FFFFFFFB", true}, {"00000000", false}, {"00000004", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    db_db_h_t h = nullptr;
    ASSERT_TRUE(decode_words(xdr_db_db_h_t, c.words, &h));
    EXPECT_EQ(c.null, h == nullptr);
    if (h != nullptr) {
      // Only the number travels on the wire, so a decoded handle has no server yet.
      EXPECT_EQ(nullptr, h->server);
      EXPECT_EQ(int32_t(strtol(c.words, nullptr, 16)), h->handle);
    }
    // The free direction leaves the record alone: db_close_db frees it.
    db_db_h_t kept = h;
    free_record(xdr_db_db_h_t, &h);
    EXPECT_EQ(kept, h);
    // The test owns the decoded handle, since free_record left it in place; for the null cases
    // free does nothing.
    free(h);
  }
}

TEST_F(DbProtoTest, BatchRecords) {
  db_db_handle_t three{nullptr, 3};
  db_rcursor_h_t start = 0;
  db_branch_next_vers_V3_over over{};
  over.handle = &three;
  over.branch = 17;
  // The cursor is optional, so its value 0 is sent as flag 1 followed by 0, which differs from an
  // absent cursor. Branch 17 is the word 00000011 and the maximum 32 is 00000020.
  over.cursor = &start;
  over.maximum = 32;
  EXPECT_EQ("00000000 00000003 00000011 00000001 00000000 00000020",
            encode_words(xdr_db_branch_next_vers_V3_over, &over));

  // Read in order: count present, count 2, status 0, cursor present, cursor 9, maximum 32, array
  // length 2, then 21 and 22. The count precedes the status and repeats the array's length, and
  // the two must agree.
  const char *reply =
      "00000001 00000002 00000000 00000001 00000009 00000020 00000002 00000015 00000016";
  db_branch_next_vers_V3_back back{};
  ASSERT_TRUE(decode_words(xdr_db_branch_next_vers_V3_back, reply, &back));
  ASSERT_NE(nullptr, back.count);
  EXPECT_EQ(2, *back.count);
  EXPECT_EQ(0, back.status);
  ASSERT_NE(nullptr, back.cursor);
  EXPECT_EQ(9u, *back.cursor);
  EXPECT_EQ(32, back.maximum);
  ASSERT_EQ(2u, back.vers.vers_len);
  EXPECT_EQ(21u, back.vers.vers_val[0]);
  EXPECT_EQ(22u, back.vers.vers_val[1]);
  // Encoding the decoded record must give back the same words, so both directions share one
  // layout.
  EXPECT_EQ(reply, encode_words(xdr_db_branch_next_vers_V3_back, &back));
  free_record(xdr_db_branch_next_vers_V3_back, &back);

  // A leading count unequal to the array's own, and an array above its maximum, fail.
  for (const char *bad : {"00000001 00000003 00000000 00000000 00000020 00000002 00000015 00000016",
                          "00000001 00000002 00000000 00000000 00000001 00000002 00000015 00000016"}) {
    SCOPED_TRACE(bad);
    db_branch_next_vers_V3_back b{};
    // The first reply announces 3 entries but carries 2; the second carries 2 under a maximum of
    // 1. Their cursor flag is 0, so no cursor value follows. The record is freed after the failure
    // because the count may already have been allocated.
    EXPECT_FALSE(decode_words(xdr_db_branch_next_vers_V3_back, bad, &b));
    free_record(xdr_db_branch_next_vers_V3_back, &b);
  }
}

TEST_F(DbProtoTest, ListSenderAndReservedWord) {
  db_db_handle_t three{nullptr, 3};
  db_events_delete_V3_over over{};
  over.handle = &three;
  EXPECT_EQ("00000000 00000000 00000003 00000000",
            encode_words(xdr_db_events_delete_V3_over, &over));
  db_dbid_t events[] = {5, 6};
  over.events.events_val = events;
  over.events.events_len = 2;
  // The number leads the message and must match the array's length, which comes after the handle.
  // The last case below announces 1 but carries 2 events and is refused.
  over.number = 2;
  EXPECT_EQ("00000002 00000000 00000003 00000002 00000005 00000006",
            encode_words(xdr_db_events_delete_V3_over, &over));
  // Only the reserved word's low-order byte is checked.
  struct Case {
    const char *words;
    bool ok;
  } cases[] = {{"00000000 00000100 00000003 00000000", true},
               {"00000000 00000001 00000003 00000000", false},
               {"00000001 00000000 00000003 00000002 00000005 00000006", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    db_events_delete_V3_over in{};
    // 00000100 passes because its low-order byte is 0, while 00000001 does not.
    EXPECT_EQ(c.ok, decode_words(xdr_db_events_delete_V3_over, c.words, &in));
    free_record(xdr_db_events_delete_V3_over, &in);
    free(in.handle);  // the handle record is db_close_db's to free
  }
}

TEST_F(DbProtoTest, TransactionCommand) {
  char x = 'x';
  db_trans_cmd_t cmd{};
  cmd.form = 0;
  // Form 0 points at a single character with no terminator, yet it travels as a counted text of
  // length 1: 'x' is 78 plus three padding bytes.
  cmd.u.character = &x;
  EXPECT_EQ("00000000 00000001 00000078", encode_words(trans_cmd, &cmd));
  cmd.form = 1;
  cmd.u.text = const_cast<char *>("ab");
  EXPECT_EQ("00000001 00000002 61620000", encode_words(trans_cmd, &cmd));
  // Form 2 selects no known member of the union, so encoding yields no words. Decoding refuses it
  // too, although the words after the form would be a valid text.
  cmd.form = 2;
  EXPECT_EQ("", encode_words(trans_cmd, &cmd));
  db_trans_cmd_t in{};
  EXPECT_FALSE(decode_words(trans_cmd, "00000002 00000001 00000078", &in));
  free_record(trans_cmd, &in);
}

// Encoding only reads the caller's record: a character, a text travelling as its first
// character and a picture's bytes in read-only memory (as a literal's are) encode as from
// writable memory.
TEST_F(DbProtoTest, EncodingLeavesReadOnlyRecordsAlone) {
  // The four bytes are "xyz" and its terminator. A filter that wrote a terminator after the first
  // character, even briefly, would fault on this memory.
  const qltest::ReadOnlyBytes text("xyz", 4);
  ASSERT_NE(nullptr, text.get());
  db_db_handle_t handle = {nullptr, 7};
  // Each case has its own record type, so the encoding is wrapped in a function and runs only in
  // the loop, under its case's trace. The captured text and handle outlive the cases.
  struct Case {
    const char *name;
    std::function<std::string()> encode;
    const char *words;
  };
  const Case cases[] = {
      {"command form 0",
       [&] {
         db_trans_cmd_t cmd{};
         cmd.form = 0;
         cmd.u.character = text.get();
         return encode_words(trans_cmd, &cmd);
       },
       "00000000 00000001 00000078"},
      {"322 with command form 0",
       [&] {
         db_trans_cmd_t cmd{};
         cmd.form = 0;
         cmd.u.character = text.get();
         db_start_trans_get_info_V3_over over{};
         over.handle = &handle;
         over.intent = 2;
         over.area = 1;
         // The command is optional here, so a presence flag 1 stands before its form 0, length 1
         // and character.
         over.command = &cmd;
         return encode_words(xdr_db_start_trans_get_info_V3_over, &over);
       },
       "00000000 00000007 00000002 00000001 00000001 00000000 00000001 00000078"},
      {"373 host",
       [&] {
         db_get_schema_versions_V3_over over{};
         // Only the first character of "xyz" is sent, as a text of length 1.
         over.host = text.get();
         over.schema_version = 5;
         over.maximum = 4;
         return encode_words(xdr_db_get_schema_versions_V3_over, &over);
       },
       "00000000 00000001 00000078 00000005 00000004"},
      {"293 picture",
       [&] {
         db_user_set_image_V3_over over{};
         over.handle = &handle;
         over.length = 3;
         over.user = 0x41;
         over.kind = 1;
         over.bytes.bytes_len = 3;
         // Each picture byte takes a whole word (78, 79, 7A), unlike the log entry's payload,
         // which is packed four bytes to a word. The length 3 is sent twice: at the start of the
         // message and before the bytes.
         over.bytes.bytes_val = text.get<tbs_byte_t>();
         return encode_words(&dbgen::Proc<293>::over, &over);
       },
       "00000003 00000000 00000007 00000041 00000001 00000003 00000078 00000079 0000007A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.words, c.encode());
  }
}

TEST_F(DbProtoTest, OplogEntry) {
  const char *words =
      "00000001 00000002 00000003 00000000 00000001 00000001 00000007 00000003 00000003 "
      "61626300 00000004 00000005";
  db_dbid_t event = 7;
  char payload[] = "abc";
  db_oplog_entry_t e{};
  e.replica_dbid = 1;
  e.oplog_id = 2;
  e.op_time = 3;
  // Both the events and the payload carry a separate count field beside the array's own length,
  // and the pairs must agree: 1 and 1 here, 3 and 3 for the payload.
  e.event_count = 1;
  e.events.events_len = 1;
  e.events.events_val = &event;
  e.payload_len = 3;
  e.payload.payload_len = 3;
  e.payload.payload_val = payload;
  e.create_time = 4;
  e.oplog_order = 5;
  EXPECT_EQ(words, encode_words(oplog, &e));

  db_oplog_entry_t in{};
  ASSERT_TRUE(decode_words(oplog, words, &in));
  EXPECT_EQ(1, in.event_count);
  ASSERT_EQ(1u, in.events.events_len);
  EXPECT_EQ(7u, in.events.events_val[0]);
  ASSERT_EQ(3u, in.payload.payload_len);
  EXPECT_EQ(0, memcmp(in.payload.payload_val, "abc", 3));
  EXPECT_EQ(5u, in.oplog_order);
  free_record(oplog, &in);

  // A payload whose length promises more bytes than the record holds: refused before anything
  // is allocated for it.
  db_oplog_entry_t forged{};
  // Both length words are FFFFFFF0, so they agree and that comparison cannot refuse the entry.
  // Only 8 bytes follow them, far fewer than promised.
  EXPECT_FALSE(decode_words(oplog,
                            "00000001 00000002 00000003 00000000 00000000 00000000 FFFFFFF0 "
                            "FFFFFFF0 61626364 00000004",
                            &forged));
  EXPECT_EQ(nullptr, forged.payload.payload_val);
  free_record(oplog, &forged);

  // Two event dbids under a count field of 1.
  db_oplog_entry_t two{};
  // The words are otherwise complete, down to the creation time 4 and the order 5, so the mismatch
  // of 1 against 2 is what refuses them.
  EXPECT_FALSE(decode_words(oplog,
                            "00000001 00000002 00000003 00000000 00000001 00000002 00000007 "
                            "00000008 00000000 00000000 00000004 00000005",
                            &two));
  free_record(oplog, &two);
}

TEST_F(DbProtoTest, PolicyDataBoundByItsCount) {
  db_policy_data_t in{};
  // Count field 0, then an array of one entry: refused.
  EXPECT_FALSE(decode_words(policy, "00000000 00000001 00000003 00000001", &in));
  free_record(policy, &in);
  db_policy_data_t empty{};
  // With no entries, the count field and the array's length are both sent as 0, and nothing
  // follows.
  EXPECT_EQ("00000000 00000000", encode_words(policy, &empty));
}

}  // namespace
