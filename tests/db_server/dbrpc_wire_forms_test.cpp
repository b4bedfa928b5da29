// The wire forms of the derived-object, configuration-record, lock, label, hyperlink and dump
// procedures, by hand: what each stub sends for a call, and what it hands out of a reply,
// over hostA's database server (which answers these procedures only as scripted).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_calls.h"
#include "db_hosts.h"
#include "db_words.h"
#include "db_words_short.h"

namespace {

using dbtest::bytes_of;
using dbtest::kOid1;
using dbtest::kOid2;
using dbtest::wire;
using dbtest::words_of;

// Compares requests and replies with words written by hand in a short form that wire() expands.
// Requests go through one table of cases, while the tests after it look at the width of the
// operation set and at replies with several arrays. Expected strings use P for the prefix of a
// call; some procedures put their counts ahead of it.
class DbWireFormsTest : public dbtest::DbHosts {};

using dbtest::sent;

// Compares raw bytes, so a difference in any field of the two ids counts.
bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Each case calls one stub on an open database (its reply scripted when it has one) and
// checks what it sent; `check` looks at what it handed out.
TEST_F(DbWireFormsTest, Requests) {
  // One row per call. The rows share a database and run in table order, and a procedure may appear
  // more than once, as 85 does.
  struct Case {
    const char *name;
    uint32_t proc;
    const char *reply;  // scripted reply words (short form), or nullptr for status 0
    const char *want;   // the request (short form)
    // Returns the stub's status, which must be 0 for the case to pass. Checks on the variables
    // handed out are made inside it, while they are still in scope.
    std::function<int(db_db_h_t)> call;
  };
  const Case cases[] = {
      {"85 without names", 85, nullptr, "0 P 11 0 0 0 22 0 33",
       [](db_db_h_t h) { return db_do_set_info(h, 0x11, nullptr, nullptr, 0, 0, 0x22, 0, 0x33); }},
      {"85 one name, shared", 85, nullptr, "1 P 11 1 44 1 3 642F7800 1 22 0 33",
       [](db_db_h_t h) {
         const db_dbid_t dirs[] = {0x44};
         // The backslash leaves as a slash: d\x is sent as 64 2F 78, length 3, with one zero byte
         // of padding.
         const ks_canon_pname_c_p_t names[] = {"d\\x"};
         return db_do_set_info(h, 0x11, dirs, names, 1, 1, 0x22, 0, 0x33);
       }},
      {"86 only the record wanted", 86, nullptr, "P 11 0 0 0 0 1",
       [](db_db_h_t h) {
         // Six null out-pointers produce only four zero words, and the closing 1 asks for the
         // record.
         db_dbid_t record = 0;
         return db_do_get_info(h, 0x11, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &record);
       }},
      {"87 cursor first", 87, nullptr, "P 1 0 44 3 612F6200 20",
       [](db_db_h_t h) {
         // The cursor goes first, as present with value 0, ahead of directory 44. The name is
         // again sent with a slash, as a/b, and the maximum of 32 is hex 20.
         db_rcursor_h_t cursor = 0;
         db_dbid_t buffer[32];
         int32_t n = 0;
         return db_do_next_named_dos(h, &cursor, 0x44, "a\\b", 32, buffer, &n);
       }},
      {"193 no excepted users, flags 2", 193, nullptr, "P 51 1 0 0 0 2",
       [](db_db_h_t h) {
         // An empty lock is still sent as present: a 1, three zero words for its contents, then
         // the flags 2.
         vob_lock_info_t lock{};
         return db_obj_set_lock(h, 0x51, &lock, 2);
       }},
      {"209 one product, one hash", 209, nullptr,
       "1 0 1 P 61 1 1 2 2 41420000 1 oid1 0 A B 1 1 2",
       [](db_db_h_t h) {
         // The three words ahead of the prefix are the counts of products, sub-records and hashes:
         // 1, 0, 1. The array also holds a terminator, but the size 2 in data limits what is sent
         // to 41 42 plus padding.
         char bytes[] = "AB";
         tbs_cr_compressed_t data{1, 2, bytes};
         const tbs_cr_dep_hash_t hash{1, 2};
         db_dbid_t record = 0;
         return db_cr_create(h, 0x61, &data, &kOid1, 1, nullptr, 0, 0xA, 0xB, &hash, 1,
                             &record);
       }},
      {"210 sub-records alone", 210, nullptr, "P 71 0 0 0 1 0 0 0",
       [](db_db_h_t h) {
         // Only the count pointer is given and the list pointer is null, yet the word asking for
         // sub-records is still 1.
         int32_t n = 0;
         return db_cr_get(h, 0x71, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                          nullptr, nullptr, nullptr);
       }},
      {"336 two optional oids", 336, nullptr, "P 2 2 1 oid1 1 oid2",
       [](db_db_h_t h) {
         // The ids are passed as an array of pointers, so each one travels behind its own presence
         // word, after the number 2 and the array length 2.
         const tbs_oid_t *dos[] = {&kOid1, &kOid2};
         db_dbid_t records[2];
         int32_t n = 0;
         return db_cr_lookup_by_dos(h, 2, dos, records, &n);
       }},
      {"340 one version ahead of the prefix", 340, nullptr, "1 P 81 1 91",
       [](db_db_h_t h) {
         const db_dbid_t versions[] = {0x91};
         return db_label_apply_vers(h, 0x81, versions, 1);
       }},
      {"346 no entries", 346, nullptr, "0 P 0 0 0",
       [](db_db_h_t h) { return db_do_lc_update_batch(h, nullptr, nullptr, nullptr, 0); }},
      {"353 two elements, flag 1", 353, "1 2 0 64 2 91 92 1 0", "2 P 81 2 51 52 1 2 0 0",
       [](db_db_h_t h) {
         // The count 2 goes ahead of the prefix, and both arrays repeat it as their own length, so
         // objects and flags must have the same number of entries.
         const db_dbid_t objects[] = {0x51, 0x52};
         const tbs_boolean_t flags[] = {0, 0};
         db_dbid_t versions[2] = {};
         // 7 is a marker: the reply's 0 must replace it.
         tbs_boolean_t more = 7;
         int32_t n = 0;
         const int st = db_label_lookups(h, 0x81, objects, 2, 1, versions, &more, flags, &n);
         DB_CHECK_EQ(0x91, versions[0]);
         DB_CHECK_EQ(0x92, versions[1]);
         DB_CHECK_EQ(0, more);
         DB_CHECK_EQ(2, n);
         return st;
       }},
      {"142 sizes 1 against full texts", 142, "0 1 0 4 66726F6D 1 2 2 746F0000 1 3",
       "P 81 1 1",
       [](db_db_h_t h) {
         // The 9 and the two z characters are markers, so the zeros checked below can only come
         // from the call.
         uint32_t id = 9;
         char from[1] = {'z'}, to[1] = {'z'};
         vob_occurs_t from_occurs = 0, to_occurs = 0;
         const int st = db_hlink_type_get_info(h, 0x81, &id, 1, from, &from_occurs, 1, to,
                                               &to_occurs);
         DB_CHECK_EQ(0, id);
         // A buffer of size 1 has room for the terminator alone. The texts "from" and "to" are cut
         // to nothing, yet the status stays 0 and both occurrence values still arrive.
         DB_CHECK_EQ(0, from[0]);
         DB_CHECK_EQ(0, to[0]);
         DB_CHECK_EQ(2, from_occurs);
         DB_CHECK_EQ(3, to_occurs);
         return st;
       }},
      {"152 the handle variable rewritten", 152, "0 1 0", "P 1 91",
       [](db_db_h_t h) {
         // The handle is passed by address: 91 goes out, and the 0 in the reply is stored back
         // over it.
         db_dump_h_t dump = 0x91;
         const int st = db_dump_close(h, &dump);
         DB_CHECK_EQ(0, dump);
         return st;
       }},
      {"155 the handle variable rewritten", 155, "0 1 0", "P 1 92",
       [](db_db_h_t h) {
         db_load_h_t load = 0x92;
         const int st = db_load_close(h, &load);
         DB_CHECK_EQ(0, load);
         return st;
       }},
  };
  // One database for every case; a case's request is the next one of its procedure.
  const auto r = with_db([&](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    for (const Case &c : cases) {
      // The number of earlier requests is the index of the one about to be sent. For the second 85
      // case it is 1, which skips the request of the first.
      const size_t before = db.count(c.proc);
      if (c.reply != nullptr) db.script_raw(c.proc, bytes_of(wire(c.reply)));
      else db.script_status(c.proc, 0);
      const int st = c.call(h);
      const std::string got = sent(db, c.proc, before);
      // The first failing case ends the run, so the rows after it are not tried.
      if (st != 0 || got != wire(c.want)) {
        fprintf(stderr, "%s: status %d\nsent %s\nwant %s\n", c.name, st, got.c_str(),
                wire(c.want).c_str());
        return 1;
      }
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The operation set travels as 4 words in the legacy trigger-type forms and as 8 in the
// current ones; nothing else of the record differs.
TEST_F(DbWireFormsTest, OperationSetWidths) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // 272 and 454 write the record, 274 and 456 ask for candidates; in each pair the legacy form
    // comes first.
    for (uint32_t p : {272u, 454u, 274u, 456u}) db.script_status(p, 0);
    vob_trtype_legacy_info_t legacy{};
    legacy.flag1 = 1;
    legacy.kind = 2;
    legacy.obj_kind = 3;
    // Marking the first and the last of the four words shows in the request where the set begins
    // and ends.
    legacy.opvec.word[0] = 1;
    legacy.opvec.word[3] = 0x80000000u;
    vob_trtype_info_t current{};
    current.flag1 = 1;
    current.kind = 2;
    current.obj_kind = 3;
    // Only the first four words match the legacy set; the other four stay zero from the
    // initialisation.
    current.opvec.word[0] = 1;
    current.opvec.word[3] = 0x80000000u;
    DB_CHECK_EQ(0, db_trtype_legacy_set_info(h, 0x41, &legacy));
    DB_CHECK_EQ(0, db_trtype_set_info(h, 0x41, &current));
    const std::string set = wire("1 0 0 80000000");
    const std::string l = sent(db, 272), c = sent(db, 454);
    const size_t at = l.find(set);
    DB_CHECK(at != std::string::npos);
    std::string widened = l;
    // Adds the four zero words directly after the legacy set. If the result equals the current
    // request, the width of the set is the only difference between the two forms.
    widened.insert(at + set.size(), " " + wire("0 0 0 0"));
    DB_CHECK(widened == c);
    // The candidates' queries: the set in its place before the cursor and the maximum.
    db_rcursor_h_t cursor = 0;
    db_dbid_t ids[8];
    int32_t n = 0;
    DB_CHECK_EQ(0, db_obj_next_trtype_legacy_candidates(h, 0x51, &legacy.opvec, &cursor, 8,
                                                        ids, &n));
    // Reuses the cursor of the legacy call. The status-only reply did not move it, so both
    // requests carry 0.
    DB_CHECK_EQ(0, db_obj_next_trtype_candidates(h, 0x51, &current.opvec, &cursor, 8, ids, &n));
    DB_CHECK(sent(db, 274) == wire("P 51 1 1 0 0 80000000 1 0 8"));
    DB_CHECK(sent(db, 456) == wire("P 51 1 1 0 0 80000000 0 0 0 0 1 0 8"));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Replies whose fields the stubs hand out: two arrays of one batch, the containers' data into
// the caller's buffer, the sub-records of a configuration record.
TEST_F(DbWireFormsTest, Replies) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // 102: two entries, cursor 5.
    db.script_raw(102, bytes_of(wire("1 2 0 1 5 20 2 oid1 oid2 2 3 4")));
    db_rcursor_h_t cursor = 0;
    tbs_oid_t oids[32];
    int32_t counts[32] = {};
    int32_t n = -1;
    // The reply holds two separate arrays, ids first and then counts, which must be matched by
    // index: oid1 with 3, oid2 with 4.
    DB_CHECK_EQ(0, db_do_lc_next_link_counts(h, 6, &cursor, 32, oids, counts, &n));
    DB_CHECK_EQ(2, n);
    DB_CHECK_EQ(5, cursor);
    DB_CHECK(same_oid(kOid1, oids[0]) && same_oid(kOid2, oids[1]));
    DB_CHECK_EQ(3, counts[0]);
    DB_CHECK_EQ(4, counts[1]);
    // The request holds the cursor as it was before the call, 0; the 5 came only with the reply.
    DB_CHECK(sent(db, 102) == wire("P 6 1 0 20"));
    // 174: one record, "hello" into the caller's 64 bytes.
    db.script_raw(174, bytes_of(wire("1 1 1 5 0 2 1 51 1 71 40 5 68656C6C 6F000000")));
    vob_do_container_info_t rec[1] = {};
    char data[64];
    // The fill makes the end of the copy visible: after the 5 bytes of "hello" the next byte must
    // still be z, so no terminator is added.
    memset(data, 'z', sizeof data);
    size_t size = 0;
    n = -1;
    DB_CHECK_EQ(0, db_do_containers(h, &kOid1, 1, rec, sizeof data, data, &size, &n));
    DB_CHECK_EQ(1, n);
    DB_CHECK_EQ(5, size);
    DB_CHECK(memcmp(data, "helloz", 6) == 0);
    DB_CHECK_EQ(0x51, rec[0].dbid);
    DB_CHECK_EQ(1, rec[0].has_data);
    DB_CHECK_EQ(0x71, rec[0].container_dbid);
    // The number of ids stands ahead of the prefix, and the last word is the caller's buffer size,
    // 64 as hex 40.
    DB_CHECK(sent(db, 174) == wire("1 P 1 oid1 40"));
    // 210: sub-records 0x51 and 0x52 only.
    db.script_raw(210, bytes_of(wire("0 1 2 0 0 0 0 0 1 2 51 52 0 0 0")));
    db_dbid_t *subs = nullptr;
    int32_t sub_count = 0;
    DB_CHECK_EQ(0, db_cr_get(h, 0x71, nullptr, nullptr, nullptr, nullptr, &subs, &sub_count,
                             nullptr, nullptr, nullptr, nullptr));
    DB_CHECK_EQ(2, sub_count);
    DB_CHECK(subs != nullptr && subs[0] == 0x51 && subs[1] == 0x52);
    // The sub-records go back with the count they came with. Lists that were not requested are
    // passed as null with 0.
    DB_CHECK_EQ(0, db_cr_free(h, nullptr, nullptr, 0, subs, sub_count, nullptr, 0));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
