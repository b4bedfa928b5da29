// The wire of the replication, task, evil-twin, security-principal and security procedures,
// by hand: each request or reply below is written word by word from the protocol's layout
// (words without leading zeros; P is the common prefix of handle 7), with ACLs, credentials and
// principals spelled by their own filters.  Replies are decoded, checked and encoded again.
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "db_server/db_procs.h"
#include "db_words.h"
#include "tbs/tbs_acl.h"

namespace {

using dbtest::decode_words;
using dbtest::encode_words;
using dbtest::free_record;

// "1 7 FFFFFFFF" as "00000001 00000007 FFFFFFFF"; "P" is the prefix of handle 7.
std::string w(const std::string &shorthand) {
  std::istringstream in(shorthand);
  std::string word, out;
  while (in >> word) {
    if (word == "P") word = "0 7";
    std::istringstream again(word);
    std::string part;
    while (again >> part) {
      if (!out.empty()) out += ' ';
      out += std::string(8 - part.size(), '0') + part;
    }
  }
  return out;
}

std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string &p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

db_db_handle_t g_handle7 = {nullptr, 7};

// One user entry's ACL, as its filter sends it.
tbs_sid_acl_h_t user_acl(uint8_t last, tbs_acl_permission_set_t perms) {
  tbs_sid_acl_h_t acl = nullptr;
  tbs_sid_acl_create(&acl);
  tbs_sid_acl_id_t id{};
  id.kind = TBS_ACL_ID_KIND_USER;
  id.sid = {7, CREDUTL_SID_TYPE_UNIX, {0, 0, 0x13, 0x88, last}};
  tbs_sid_acl_set_entry(acl, &id, perms);
  return acl;
}

std::string acl_words(tbs_sid_acl_h_t acl) {
  return encode_words<tbs_sid_acl_h_t>(
      [](XDR *x, tbs_sid_acl_h_t *a) { return xdr_tbs_sid_acl_h_t(x, a, 0); }, &acl);
}

TEST(DbReplWire, Requests) {
  // 233: the number ahead of the prefix, then the orders.
  uint32_t orders[] = {0x10};
  db_oplog_delete_entries_V3_over del{};
  del.handle = &g_handle7;
  del.orders.orders_len = 1;
  del.orders.orders_val = orders;
  del.number = 1;
  EXPECT_EQ(w("1 P 1 10"), encode_words(xdr_db_oplog_delete_entries_V3_over, &del));

  // 461: number 1 and one task record.
  vob_task_info_t task{0x31, 1, const_cast<char *>("t1")};
  db_obj_tasks_associate_V3_over assoc{};
  assoc.handle = &g_handle7;
  assoc.object = 0x51;
  assoc.number = 1;
  assoc.task = &task;
  EXPECT_EQ(w("P 51 0 1 1 31 1 2 74310000"), encode_words(xdr_db_obj_tasks_associate_V3_over, &assoc));

  // 484: the principal inline, then the credentials present, the permissions and the flag.
  tbs_sid_acl_id_t principal{};
  principal.kind = TBS_ACL_ID_KIND_GROUP;
  principal.sid = {7, CREDUTL_SID_TYPE_UNIX, {0, 0, 0x17, 0x70, 2}};
  credutl_sid_credentials_t creds{};
  creds.usid = {7, CREDUTL_SID_TYPE_UNIX, {0, 0, 0x13, 0x88, 1}};
  creds.gsid = principal.sid;
  db_security_principal_get_policies_V3_over pol{};
  pol.handle = &g_handle7;
  pol.principal = principal;
  pol.credentials = &creds;
  pol.permissions = 0x2000;
  const std::string principal_words = encode_words<tbs_sid_acl_id_t>(
      [](XDR *x, tbs_sid_acl_id_t *id) { return xdr_tbs_sid_acl_id_t(x, id, 0); }, &principal);
  const std::string creds_words = encode_words(xdr_credutl_sid_credentials_t, &creds);
  ASSERT_FALSE(principal_words.empty());
  EXPECT_EQ(cat({w("P"), principal_words, w("1"), creds_words, w("2000 0")}),
            encode_words(xdr_db_security_principal_get_policies_V3_over, &pol));

  // 366: cursor 0, limit -1, a query without credentials asking for meta-type 5.
  db_rcursor_h_t cursor = 0;
  vob_mtype_t mtype = 5;
  db_effective_acl_query_t query{nullptr, &mtype, nullptr};
  db_effective_acl_get_info_V3_over eacl{};
  eacl.handle = &g_handle7;
  eacl.object = 0x51;
  eacl.cursor = &cursor;
  eacl.limit = -1;
  eacl.query = &query;
  EXPECT_EQ(w("P 51 1 0 FFFFFFFF 1 0 1 5 0"),
            encode_words(xdr_db_effective_acl_get_info_V3_over, &eacl));

  // 482: meta-type 5, cursor 0.
  db_obj_set_default_rolemap_V3_over def{};
  def.handle = &g_handle7;
  def.mtype = 5;
  def.cursor = &cursor;
  EXPECT_EQ(w("P 5 1 0"), encode_words(xdr_db_obj_set_default_rolemap_V3_over, &def));
}

// Decodes `words` with `filter`, checks the record, and encodes it again to the same words.
template <class T, class Check>
void reply(bool_t (*filter)(XDR *, T *), const std::string &words, Check check) {
  SCOPED_TRACE(words);
  T back;
  memset(&back, 0, sizeof back);
  ASSERT_TRUE(decode_words(filter, words, &back));
  check(back);
  EXPECT_EQ(words, encode_words(filter, &back));
  free_record(filter, &back);
}

TEST(DbReplWire, Replies) {
  // 231: count 1 ahead of the status, bound 0x80, one entry: replica 0x24, id -1, its time,
  // no configuration record, event 0x99, payload "abc", creation time, order 0x10.
  reply(xdr_db_oplog_next_entries_V3_back,
        w("1 1 0 80 1 24 FFFFFFFF 5F000000 0 1 1 99 3 3 61626300 5F000010 10"),
        [](const db_oplog_next_entries_V3_back &b) {
          ASSERT_NE(nullptr, b.count);
          EXPECT_EQ(1, *b.count);
          EXPECT_EQ(0x80, b.maximum);
          ASSERT_EQ(1u, b.entries.entries_len);
          const db_oplog_entry_t &e = b.entries.entries_val[0];
          EXPECT_EQ(0x24u, e.replica_dbid);
          EXPECT_EQ(0xFFFFFFFFu, e.oplog_id);
          EXPECT_EQ(0x5F000000, e.op_time);
          ASSERT_EQ(1u, e.events.events_len);
          EXPECT_EQ(0x99u, e.events.events_val[0]);
          ASSERT_EQ(3u, e.payload.payload_len);
          EXPECT_EQ(0, memcmp(e.payload.payload_val, "abc", 3));
          EXPECT_EQ(0x5F000010, e.create_time);
          EXPECT_EQ(0x10u, e.oplog_order);
        });
  // 227: two entries handed over whole.
  reply(xdr_db_replica_get_epoch_row_V3_back, w("1 2 0 1 2 11 5 12 7"),
        [](const db_replica_get_epoch_row_V3_back &b) {
          ASSERT_NE(nullptr, b.entries.entries_val);
          ASSERT_EQ(2u, b.entries.entries_len);
          EXPECT_EQ(0x12u, (*b.entries.entries_val)[1].replica_dbid);
          EXPECT_EQ(7u, (*b.entries.entries_val)[1].oplog_id);
        });
  // 237: both orders.
  reply(xdr_db_oplog_find_entry_V3_back, w("0 1 10 1 11"), [](const db_oplog_find_entry_V3_back &b) {
    ASSERT_NE(nullptr, b.read_order);
    EXPECT_EQ(0x10u, *b.order);
    EXPECT_EQ(0x11u, *b.read_order);
  });
  // 462: the task ahead of the cursor, then the objects.
  reply(xdr_db_task_get_objs_V3_back, w("1 1 0 1 31 1 2 74310000 1 0 20 1 51"),
        [](const db_task_get_objs_V3_back &b) {
          ASSERT_NE(nullptr, b.task);
          EXPECT_STREQ("t1", b.task->name);
          EXPECT_EQ(0u, *b.cursor);
          EXPECT_EQ(0x20, b.maximum);
          EXPECT_EQ(0x51u, b.objects.objects_val[0]);
        });
  // 473: cursor 0, the first id 0 (no twin), the other four absent.
  reply(xdr_db_ns_find_evil_twins_V3_back, w("0 1 0 1 0 0 0 0 0"),
        [](const db_ns_find_evil_twins_V3_back &b) {
          ASSERT_NE(nullptr, b.first);
          EXPECT_EQ(0u, *b.first);
          EXPECT_EQ(nullptr, b.second);
          EXPECT_EQ(nullptr, b.fifth);
        });
  // 484: an unsigned count ahead of the status, the ids present.
  reply(xdr_db_security_principal_get_policies_V3_back, w("1 2 0 1 2 61 62"),
        [](const db_security_principal_get_policies_V3_back &b) {
          ASSERT_NE(nullptr, b.policies.policies_val);
          EXPECT_EQ(0x62u, (*b.policies.policies_val)[1]);
        });
  // 482: cursor 0 and a count.
  reply(xdr_db_obj_set_default_rolemap_V3_back, w("0 1 0 1 20"),
        [](const db_obj_set_default_rolemap_V3_back &b) { EXPECT_EQ(0x20, *b.count); });
  // 364: cursor 0, two entries (meta-types 1 and 5) each with its ACL.
  tbs_sid_acl_h_t a = user_acl(1, 0x1F), b = user_acl(2, 0x3);
  reply(xdr_db_policy_get_info_V3_back,
        cat({w("0 1 0 1 2 2 1"), acl_words(a), w("5"), acl_words(b)}),
        [](const db_policy_get_info_V3_back &r) {
          ASSERT_NE(nullptr, r.acls);
          ASSERT_EQ(2u, r.acls->entries.entries_len);
          EXPECT_EQ(5, r.acls->entries.entries_val[1].mtype);
          EXPECT_EQ(1, tbs_sid_acl_num_entries(r.acls->entries.entries_val[1].acl));
        });
  tbs_sid_acl_free(&a);
  tbs_sid_acl_free(&b);
}

TEST(DbReplWire, HandedOverCountsAgree) {
  // A count that differs from the array's own, or a count above 0 with the array absent, or
  // an array without a count, fails the decode.
  for (const char *bad : {"1 3 0 1 2 11 5 12 7", "1 1 0 0", "0 0 1 1 11 5", "1 2 0 1 1 61 62"}) {
    SCOPED_TRACE(bad);
    db_replica_get_epoch_row_V3_back back;
    memset(&back, 0, sizeof back);
    EXPECT_FALSE(decode_words(xdr_db_replica_get_epoch_row_V3_back, w(bad), &back));
    free_record(xdr_db_replica_get_epoch_row_V3_back, &back);
  }
  // Number 0 with the array absent, and with none: fine.
  for (const char *good : {"1 0 0 0", "0 0 0"}) {
    db_replica_get_epoch_row_V3_back back;
    memset(&back, 0, sizeof back);
    EXPECT_TRUE(decode_words(xdr_db_replica_get_epoch_row_V3_back, w(good), &back)) << good;
    free_record(xdr_db_replica_get_epoch_row_V3_back, &back);
  }
}

}  // namespace
