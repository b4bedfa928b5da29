// Results the view, lock, trigger-type, derived-object, configuration-record and label stubs
// hand to their callers, over hostA's database server scripted call by call: what reaches the
// caller's variables and buffers, what is refused (13, nothing copied), and that every block
// handed over is released by its own routine (the children run under the leak checker).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_peak.h"
#include "db_calls.h"
#include "db_failing_cell.h"
#include "db_hosts.h"
#include "dbrpc_frame.h"
#include "db_words.h"
#include "db_words_short.h"

namespace {

using dbtest::bytes_of;
using dbtest::kOid1;
using dbtest::kOid2;
using dbtest::wire;
using dbtest::words_of;
using testbed::Vobdb;

// Scripts a server reply for one procedure, makes the matching call and looks at what lands in the
// caller's variables. Replies are built either from result structures or from short hex words, the
// latter also where a reply has to contradict itself. Outputs are often preset to odd values such
// as 9, -1 or a buffer full of z, so that an output left alone can be told from one set to 0.
// Blocks handed to the caller must go to the matching release routine before the body ends, and
// refused replies must leave nothing behind to release.
class DbHandedResultsTest : public dbtest::DbHosts {
 protected:
  // Runs body(db, handle) on /vobs/a opened for reading.
  qltest::ChildResult with_open(const std::function<int(Vobdb &, db_db_h_t)> &body) {
    return with_db([&](Vobdb &db) {
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
      // The result is kept so that the handle is closed before it is passed on, whatever the body
      // returned; an open handle would otherwise blur what the leak check reports.
      const int rc = body(db, h);
      db_close_db(h);
      return rc;
    });
  }
};

using dbtest::sent;

// Upper case without leading zeros, as the expected strings are written: 64 gives "40" and 13
// gives "D". Eight digits and the terminator fill the nine bytes.
std::string hex(uint32_t v) {
  char buf[9];
  snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// Puts a value in a heap block of its own, for result fields that are optional and held by
// pointer. The caller frees it.
template <class T>
T *cell(T value) {
  T *p = static_cast<T *>(calloc(1, sizeof(T)));
  *p = value;
  return p;
}

// Asks for the same reply twice, once for the record alone and once for all outputs, then meets a
// reply whose counts disagree.
TEST_F(DbHandedResultsTest, DerivedObjectRecord) {
  const auto r = with_open([](Vobdb &db, db_db_h_t h) {
    // The reply holds names the caller did not ask for: only the record arrives, and the
    // names go with the reply.
    int32_t two = 2;
    db_dbid_t dirs[] = {0x44, 0x45};
    char n1[] = "a", n2[] = "b\\c";
    char *names[] = {n1, n2};
    db_dbid_t rec = 0x33, place = 0x22, pool = 0;
    tbs_boolean_t shared = 1;
    db_do_get_info_remote_V3_back back{};
    back.number = &two;
    back.elements.elements_len = 2;
    // The result reaches its array through one more pointer, so a named variable has to hold the
    // array's address.
    db_dbid_t *dirs_cell = dirs;
    back.elements.elements_val = &dirs_cell;
    back.names.names_len = 2;
    char **names_cell = names;
    back.names.names_val = &names_cell;
    back.shared = &shared;
    back.place = &place;
    back.pool = &pool;
    back.record = &rec;
    db.script_result<86>(back);
    db_dbid_t record = 0;
    // With null for the other outputs there is nobody to free the decoded arrays and names, so the
    // call itself must release them.
    DB_CHECK_EQ(0, db_do_get_info(h, 0x11, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &record));
    DB_CHECK_EQ(0x33, record);
    // Every out: the arrays are the caller's until db_do_free_info.
    db_dbid_t *elements = nullptr;
    char **got = nullptr;
    int32_t number = 0;
    tbs_boolean_t sh = 0;
    // The pool starts at 9 because the reply holds 0 for it; only a real store makes the later
    // check pass.
    db_dbid_t pl = 0, po = 9, re = 0;
    DB_CHECK_EQ(0, db_do_get_info(h, 0x11, &elements, &got, &number, &sh, &pl, &po, &re));
    // Index 1 is the second request to procedure 86. Its five flags cover seven outputs, since the
    // two arrays and their number go together as one.
    DB_CHECK(sent(db, 86, 1) == wire("P 11 1 1 1 1 1"));
    DB_CHECK_EQ(2, number);
    DB_CHECK(elements != nullptr && elements[0] == 0x44 && elements[1] == 0x45);
    DB_CHECK(got != nullptr && std::string(got[0]) == "a" && std::string(got[1]) == "b\\c");
    DB_CHECK_EQ(1, sh);
    DB_CHECK_EQ(0x22, pl);
    DB_CHECK_EQ(0, po);
    DB_CHECK_EQ(0x33, re);
    // The number is what tells the routine how many names to release, so it must be the one the
    // call returned.
    DB_CHECK_EQ(0, db_do_free_info(h, elements, got, number));
    // A number unlike the names' own count: refused.
    db.script_raw(86, bytes_of(wire("1 2 0 1 1 44 1 1 1 61000000 0 0 0 0")));
    // The scripted reply says 2, but its arrays hold one entry each, 44 and "a". Both variables
    // must keep what is set here, as a caller trusting 2 would read past the arrays.
    number = 7;
    elements = nullptr;
    DB_CHECK_EQ(13, db_do_get_info(h, 0x11, &elements, &got, &number, nullptr, nullptr,
                                   nullptr, nullptr));
    DB_CHECK_EQ(7, number);
    DB_CHECK(elements == nullptr);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Follows the same course for the larger record: one output alone, then all of them, then a count
// that contradicts its array.
TEST_F(DbHandedResultsTest, ConfigurationRecord) {
  const auto r = with_open([](Vobdb &db, db_db_h_t h) {
    db_cr_get_remote_V3_back back{};
    int32_t one = 1, two = 2;
    char bytes[] = "xyz";
    // The length 3 leaves out the terminator of the literal, so the bytes are later compared with
    // memcmp over three bytes and not as a string.
    tbs_cr_compressed_t data{1, 3, bytes};
    tbs_cr_compressed_t *data_cell = &data;
    back.data = &data_cell;
    db_dbid_t view = 0x61;
    back.view = &view;
    tbs_oid_t oids[] = {kOid1, kOid2};
    tbs_oid_t *oids_cell = oids;
    // A count travels apart from the length of the array it describes, and the two must agree for
    // the reply to be accepted.
    back.do_count = &two;
    back.dos.dos_len = 2;
    back.dos.dos_val = &oids_cell;
    db_dbid_t subs[] = {0x51};
    db_dbid_t *subs_cell = subs;
    back.sub_count = &one;
    back.subs.subs_len = 1;
    back.subs.subs_val = &subs_cell;
    uint32_t pdep = 0xA, script = 0xB;
    back.pdep_hash = &pdep;
    back.script_hash = &script;
    tbs_cr_dep_hash_t hashes[] = {{1, 2}, {3, 4}};
    tbs_cr_dep_hash_t *hashes_cell = hashes;
    back.hash_count = &two;
    back.hashes.hashes_len = 2;
    back.hashes.hashes_val = &hashes_cell;
    db.script_result<210>(back);
    // Only the sub-records asked for: everything else goes with the reply.
    int32_t sub_count = 0;
    // A count can be asked for without its array: the caller gets 1, and the array of one id is
    // released by the call.
    DB_CHECK_EQ(0, db_cr_get(h, 0x71, nullptr, nullptr, nullptr, nullptr, nullptr, &sub_count,
                             nullptr, nullptr, nullptr, nullptr));
    DB_CHECK_EQ(1, sub_count);
    // Every group, then db_cr_free.
    db_dbid_t v = 0;
    tbs_cr_compressed_t *d = nullptr;
    tbs_oid_t *dos = nullptr;
    db_dbid_t *sb = nullptr;
    tbs_cr_dep_hash_t *hs = nullptr;
    int32_t nd = 0, ns = 0, nh = 0;
    uint32_t p = 0, s = 0;
    DB_CHECK_EQ(0, db_cr_get(h, 0x71, &v, &d, &dos, &nd, &sb, &ns, &p, &s, &hs, &nh));
    // Ten outputs become seven flags, the number left when each of the three arrays is taken
    // together with its count.
    DB_CHECK(sent(db, 210, 1) == wire("P 71 1 1 1 1 1 1 1"));
    DB_CHECK_EQ(0x61, v);
    DB_CHECK(d != nullptr && d->fmt_version == 1 && d->length == 3 &&
             memcmp(d->bytes, "xyz", 3) == 0);
    DB_CHECK_EQ(2, nd);
    DB_CHECK(dos != nullptr && memcmp(&dos[1], &kOid2, sizeof kOid2) == 0);
    DB_CHECK(ns == 1 && sb != nullptr && sb[0] == 0x51);
    DB_CHECK(p == 0xA && s == 0xB);
    DB_CHECK(nh == 2 && hs != nullptr && hs[1].pdep_hash == 3 && hs[1].script_hash == 4);
    // One routine takes all the blocks, each array with its count. The view and the two hashes
    // were copied into plain variables and need no release.
    DB_CHECK_EQ(0, db_cr_free(h, d, dos, nd, sb, ns, hs, nh));
    // A leading count unlike its array's: refused, nothing handed over.
    db.script_raw(210, bytes_of(wire("0 1 3 0 0 0 0 0 1 2 51 52 0 0 0")));
    // The reply announces 3 sub-records and carries two, 51 and 52. The null pointer and the 9
    // must survive the refusal.
    sb = nullptr;
    ns = 9;
    DB_CHECK_EQ(13, db_cr_get(h, 0x71, nullptr, nullptr, nullptr, nullptr, &sb, &ns, nullptr,
                              nullptr, nullptr, nullptr));
    DB_CHECK(sb == nullptr && ns == 9);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

using dbtest::failing_cell;
using dbtest::g_cells_left;

// What the two routines release, as the decoder allocates it, whichever cell cannot be had:
// the leak checker of the child sees anything left.
TEST_F(DbHandedResultsTest, FreeRoutinesWithoutCells) {
  // The failing allocator is installed for the whole loop, and both routines must return 0 and
  // release everything in each round, also when they cannot get the cells they work with.
  const auto r = with_open([](Vobdb &, db_db_h_t h) {
    dbrpc::set_cell_alloc(failing_cell);
    for (int fail : {-1, 0, 1, 2, 3, 4, 5, 6}) {
      g_cells_left = fail;
      // The blocks come from calloc and strdup, separately for the array and for each name,
      // because each is released on its own.
      auto *elements = static_cast<db_dbid_t *>(calloc(2, sizeof(db_dbid_t)));
      auto **names = static_cast<char **>(calloc(2, sizeof(char *)));
      names[0] = strdup("a");
      names[1] = strdup("b");
      DB_CHECK_EQ(0, db_do_free_info(h, elements, names, 2));
      // Set again because the first routine may have used up part of the allowance; this way both
      // routines start from the same value in a round.
      g_cells_left = fail;
      auto *data = static_cast<tbs_cr_compressed_t *>(calloc(1, sizeof(tbs_cr_compressed_t)));
      data->length = 3;
      data->bytes = static_cast<char *>(calloc(1, 3));
      auto *dos = static_cast<tbs_oid_t *>(calloc(1, sizeof(tbs_oid_t)));
      auto *subs = static_cast<db_dbid_t *>(calloc(3, sizeof(db_dbid_t)));
      auto *hashes = static_cast<tbs_cr_dep_hash_t *>(calloc(2, sizeof(tbs_cr_dep_hash_t)));
      DB_CHECK_EQ(0, db_cr_free(h, data, dos, 1, subs, 3, hashes, 2));
    }
    // Puts the default allocator back before the handle is closed.
    dbrpc::set_cell_alloc(nullptr);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Cursor replies scripted one per call.
TEST_F(DbHandedResultsTest, CursorSequences) {
  const auto r = with_open([](Vobdb &db, db_db_h_t h) {
    // Encodes one reply of procedure 175, with count and cursor present or absent as asked. The
    // result only points into ids, which lives until the lambda returns, and the two cells can be
    // freed once the bytes are made.
    auto batch = [](bool count_present, int32_t count, bool cursor_present,
                    db_rcursor_h_t cursor, std::vector<db_dbid_t> ids) {
      db_pool_next_dos_V3_back b{};
      b.count = count_present ? cell(count) : nullptr;
      b.cursor = cursor_present ? cell(cursor) : nullptr;
      b.maximum = 4;
      b.dos.dos_len = uint32_t(ids.size());
      b.dos.dos_val = ids.data();
      const dbtest::Bytes out = Vobdb::result_bytes<175>(b);
      free(b.count);
      free(b.cursor);
      return out;
    };
    // The queued replies are used in order, one per call: three ids with cursor 9, one id with
    // cursor 0 to end the sequence, an empty batch, and one id without a cursor.
    db.script_queue(175, {batch(true, 3, true, 9, {1, 2, 3}), batch(true, 1, true, 0, {4}),
                          batch(true, 0, true, 0, {}), batch(true, 1, false, 0, {5})});
    db_dbid_t buffer[4] = {};
    int32_t n = -1;
    db_rcursor_h_t cursor = 0;
    DB_CHECK_EQ(0, db_pool_next_dos(h, 0x31, &cursor, 4, buffer, &n));
    DB_CHECK(n == 3 && cursor == 9 && buffer[0] == 1 && buffer[2] == 3);
    // The variable still holds 9 from the first reply and is sent back unchanged, which is how the
    // server knows where to go on; the 0 that returns ends the sequence.
    DB_CHECK_EQ(0, db_pool_next_dos(h, 0x31, &cursor, 4, buffer, &n));
    DB_CHECK(n == 1 && cursor == 0 && buffer[0] == 4);
    DB_CHECK(sent(db, 175, 0) == wire("P 31 1 0 4"));
    // The requests differ only in the cursor, 0 in the first and 9 in this one.
    DB_CHECK(sent(db, 175, 1) == wire("P 31 1 9 4"));
    // A first reply of count 0 and cursor 0.
    n = -1;
    // The cursor is 0 again after the last batch, so this call starts a new sequence. An empty
    // batch is a success, with n set from -1 to 0.
    DB_CHECK_EQ(0, db_pool_next_dos(h, 0x31, &cursor, 4, buffer, &n));
    DB_CHECK(n == 0 && cursor == 0);
    // The cursor sent absent: 0 stored.
    cursor = 7;
    DB_CHECK_EQ(0, db_pool_next_dos(h, 0x31, &cursor, 4, buffer, &n));
    DB_CHECK(n == 1 && cursor == 0 && buffer[0] == 5);
    // 166: cursor 0 and no candidate leaves the candidate as it was.
    db.script_raw(166, bytes_of(wire("0 1 0 0")));
    cursor = 3;
    // The 77 must remain, so a caller cannot tell from the status alone that a candidate was found
    // and has to preset the variable.
    db_dbid_t candidate = 0x77;
    const tbs_cr_dep_hash_t hash{1, 2};
    DB_CHECK_EQ(0, db_next_shopping_dos(h, 0x44, "a\\b", 0xA, 0xB, &cursor, &hash, 1,
                                        &candidate));
    DB_CHECK(cursor == 0 && candidate == 0x77);
    // The name goes out as 61 2F 62, which is "a/b": the backslash is turned into a slash. After
    // it come A and B, the cursor as flag 1 and value 3, and one hash pair, 1 and 2.
    DB_CHECK(sent(db, 166) == wire("1 P 44 3 612F6200 A B 1 3 1 1 2"));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbHandedResultsTest, ContainersAndRecordLookups) {
  const auto r = with_open([](Vobdb &db, db_db_h_t h) {
    // Data size 0: the caller's buffer stays as it was.
    db.script_raw(174, bytes_of(wire("1 1 1 0 0 1 1 51 0 0 40 0")));
    // Filled with z so that a single byte written for the empty data would show.
    char data[64];
    memset(data, 'z', sizeof data);
    vob_do_container_info_t rec[1] = {};
    // The size is an output of its own, so the 9 must become 0 even though no data is copied.
    size_t size = 9;
    int32_t n = 0;
    DB_CHECK_EQ(0, db_do_containers(h, &kOid1, 1, rec, sizeof data, data, &size, &n));
    DB_CHECK(size == 0 && n == 1 && data[0] == 'z');
    // 336 for three gives three ids in order.
    db.script_raw(336, bytes_of(wire("1 3 0 3 3 61 62 63")));
    // The first id is asked for twice, and still three records come back; the results match the
    // request by position and duplicates are not folded.
    const tbs_oid_t *dos[] = {&kOid1, &kOid2, &kOid1};
    db_dbid_t records[3] = {};
    n = 0;
    DB_CHECK_EQ(0, db_cr_lookup_by_dos(h, 3, dos, records, &n));
    DB_CHECK(n == 3 && records[0] == 0x61 && records[1] == 0x62 && records[2] == 0x63);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Records copied into the caller's, released by their own routines.
TEST_F(DbHandedResultsTest, RecordsFreedByTheirRoutines) {
  // In each block a record is scripted, fetched into a zeroed structure, compared and passed to
  // the release routine for that type.
  const auto r = with_open([](Vobdb &db, db_db_h_t h) {
    char alert[] = "mail admin";
    // The alert text is the one field held by pointer, so it is what the release routine has to
    // free in the fetched copy.
    vob_pool_info_t pool{2, 100, 50, 7, alert};
    db_pool_get_info_V3_back pb{};
    pb.info = &pool;
    db.script_result<171>(pb);
    vob_pool_info_t got_pool{};
    DB_CHECK_EQ(0, db_pool_get_info(h, 0x31, &got_pool));
    DB_CHECK(got_pool.kind == 2 && got_pool.age == 7 && std::string(got_pool.alert_cmd) == alert);
    DB_CHECK_EQ(0, db_pool_free_info(h, &got_pool));

    char u1[] = "alice", u2[] = "bob";
    char *users[] = {u1, u2};
    // Two excepted users and then a 1; the count comes before the list it describes.
    vob_lock_info_t lock{2, users, 1};
    uint32_t flags = 2;
    db_obj_get_lock_info_V3_back lb{};
    lb.lock = &lock;
    lb.flags = &flags;
    db.script_result<194>(lb);
    vob_lock_info_t got_lock{};
    uint32_t got_flags = 0;
    DB_CHECK_EQ(0, db_obj_get_lock_info(h, 0x51, &got_lock, &got_flags));
    DB_CHECK(got_lock.excepted_count == 2 && std::string(got_lock.excepted_users[1]) == "bob");
    DB_CHECK_EQ(2, got_flags);
    DB_CHECK_EQ(0, db_free_lock_info(h, &got_lock));
    // Not locked: status 2 with the fields absent leaves record and flags as they were.
    db.script_status(194, 2);
    vob_lock_info_t untouched{};
    // A count of 5 beside a null list is a state no reply here would produce, so any write to the
    // record would be noticed.
    untouched.excepted_count = 5;
    got_flags = 9;
    DB_CHECK_EQ(2, db_obj_get_lock_info(h, 0x51, &untouched, &got_flags));
    DB_CHECK(untouched.excepted_count == 5 && untouched.excepted_users == nullptr);
    DB_CHECK_EQ(9, got_flags);

    char t1[] = "/bin/true", exempt[] = "carol";
    // Actions, exempt users and restrictions are shared by the legacy and the current record
    // below, so those two differ only in their operation vectors.
    vob_trtype_action_t actions[] = {{1, t1}};
    char *exempts[] = {exempt};
    vob_trtype_restriction_t restr[] = {{5, 0x61}, {6, 0x62}};
    vob_trtype_legacy_info_t legacy{};
    // 1FFFF has the low 17 bits set, more than a 16-bit field could carry.
    legacy.opvec.word[3] = 0x1FFFF;
    legacy.action_count = 1;
    legacy.actions = actions;
    legacy.exempt_count = 1;
    legacy.exempt_users = exempts;
    legacy.restriction_count = 2;
    legacy.restrictions = restr;
    db_trtype_legacy_get_info_V3_back tb{};
    tb.info = &legacy;
    db.script_result<273>(tb);
    vob_trtype_legacy_info_t got_legacy{};
    DB_CHECK_EQ(0, db_trtype_legacy_get_info(h, 0x41, &got_legacy));
    DB_CHECK(got_legacy.opvec.word[3] == 0x1FFFF && got_legacy.restriction_count == 2 &&
             got_legacy.restrictions[1].dbid == 0x62 &&
             std::string(got_legacy.actions[0].text) == t1);
    DB_CHECK_EQ(0, db_trtype_legacy_free_info(h, &got_legacy));

    vob_trtype_info_t current{};
    // Only the top bit of the word is set, so a vector cut short or a lost sign bit would not
    // compare equal.
    current.opvec.word[7] = 0x80000000u;
    current.action_count = 1;
    current.actions = actions;
    current.exempt_count = 1;
    current.exempt_users = exempts;
    current.restriction_count = 2;
    current.restrictions = restr;
    db_trtype_get_info_V3_back cb{};
    cb.info = &current;
    db.script_result<455>(cb);
    vob_trtype_info_t got_current{};
    DB_CHECK_EQ(0, db_trtype_get_info(h, 0x41, &got_current));
    DB_CHECK(got_current.opvec.word[7] == 0x80000000u &&
             std::string(got_current.exempt_users[0]) == exempt);
    DB_CHECK_EQ(0, db_trtype_free_info(h, &got_current));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Texts into the caller's buffers: copied whole, or not at all (14) when one does not fit.
TEST_F(DbHandedResultsTest, TextsIntoSizedBuffers) {
  // Only the host buffer changes in size. "hostname-abc" has 12 characters and needs 13 bytes with
  // its terminator, so 13 succeeds and 8 gives 14.
  struct Case {
    const char *name;
    const char *host;
    int32_t host_size;
    int want;
  } cases[] = {
      {"both fit", "hostA", 64, 0},
      {"12 characters into 8", "hostname-abc", 8, 14},
      {"12 characters into 13", "hostname-abc", 13, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_open([&](Vobdb &db, db_db_h_t h) {
      tbs_uuid_t uuid{};
      uuid.time_low = 0x99;
      db_view_get_V3_back b{};
      b.view_uuid = &uuid;
      // The reply claims 4096 for both buffers whatever the call sent. The limit that decides is
      // the size the caller passed, since 8 is refused in spite of the larger claim.
      b.host_name_size = 4096;
      b.host_name = const_cast<char *>(c.host);
      b.pathname_size = 4096;
      b.host_pathname = const_cast<char *>("/views/v.vws");
      db.script_result<159>(b);
      char host[64], path[1024];
      // Both buffers are filled beforehand so that a partial copy can be seen.
      memset(host, 'z', sizeof host);
      memset(path, 'z', sizeof path);
      tbs_uuid_t got{};
      DB_CHECK_EQ(c.want, db_view_get(h, 0x21, &got, c.host_size, host, 1024, path));
      // The sizes go out in hex: 1024 is 400, and a host size of 13 is D.
      DB_CHECK(sent(db, 159) == wire("P 21 " + hex(uint32_t(c.host_size)) + " 400"));
      if (c.want == 0) {
        DB_CHECK(std::string(host) == c.host && std::string(path) == "/views/v.vws");
        DB_CHECK_EQ(0x99, got.time_low);
      } else {
        // The path would have fitted its 1024 bytes, yet it and the uuid stay untouched too: one
        // text that does not fit holds back all outputs.
        DB_CHECK(host[0] == 'z' && path[0] == 'z');
        DB_CHECK_EQ(0, got.time_low);
      }
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

// Replies larger than what the caller made room for, or unlike their own counts: 13, nothing
// copied, the connection marked broken.
TEST_F(DbHandedResultsTest, Refusals) {
  // Pairs a reply with the call that must refuse it. The call checks its own outputs and then
  // returns the status, so the loop below can compare it with 13 for all cases.
  struct Case {
    const char *name;
    uint32_t proc;
    const char *reply;
    std::function<int(db_db_h_t)> call;
  };
  const Case cases[] = {
      {"336 for 2 answered 3", 336, "1 3 0 3 3 61 62 63",
       [](db_db_h_t h) {
         // Room for two, while the reply holds 61, 62 and 63; copying by the reply's count would
         // write past records.
         const tbs_oid_t *dos[] = {&kOid1, &kOid2};
         db_dbid_t records[2] = {};
         int32_t n = -1;
         const int st = db_cr_lookup_by_dos(h, 2, dos, records, &n);
         DB_CHECK(records[0] == 0 && n == -1);
         return st;
       }},
      {"173 with maximum 4 answered 5", 173, "1 5 0 5 5 1 2 3 4 5",
       [](db_db_h_t h) {
         // The array has one place more than the maximum passed, so a fifth id copied by mistake
         // would still land inside it.
         db_dbid_t pools[5] = {};
         int32_t n = -1;
         const int st = db_elem_get_info(h, 0x31, 4, pools, &n);
         DB_CHECK(pools[0] == 0 && n == -1);
         return st;
       }},
      {"174 data size 5 for a buffer of 4", 174, "1 1 1 5 0 1 1 51 1 71 40 5 68656C6C 6F000000",
       [](db_db_h_t h) {
         // The buffer sits inside a larger block, so an overrun would show.
         char block[8];
         memset(block, 'z', sizeof block);
         vob_do_container_info_t rec[1] = {};
         size_t size = 9;
         int32_t n = -1;
         // The buffer size is given as 4 although the block has 8 bytes. The reply brings the five
         // bytes of "hello" and names a buffer size of 40 (64), which must not replace the
         // caller's 4.
         const int st = db_do_containers(h, &kOid1, 1, rec, 4, block, &size, &n);
         DB_CHECK(memcmp(block, "zzzzzzzz", 8) == 0 && size == 9 && n == -1 && rec[0].dbid == 0);
         return st;
       }},
      {"342 for 2 answered 3", 342, "1 3 0 3 3 1 2 3 3 4 5 6 3 oid1 oid1 oid1 3 oid2 oid2 oid2",
       [](db_db_h_t h) {
         // Two arrows are asked about and three answers come for each of the four output arrays,
         // all of which have room for two.
         const db_dbid_t arrows[] = {0x11, 0x12};
         tbs_dbid_t f[2] = {}, s[2] = {};
         tbs_oid_t fo[2] = {}, so[2] = {};
         int32_t n = -1;
         const int st = db_arrows_get_objs(h, arrows, 2, 1, f, s, fo, so, &n);
         DB_CHECK(f[0] == 0 && s[0] == 0 && n == -1);
         return st;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_open([&](Vobdb &db, db_db_h_t h) {
      db.script_raw(c.proc, bytes_of(wire(c.reply)));
      DB_CHECK_EQ(13, c.call(h));
      // The broken mark keeps a connection that gave a contradictory reply from being shared by
      // the next open.
      DB_CHECK(h->server->broken);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

// 174 without a data buffer: the call's buffer size bounds the reply's data, whatever buffer
// size the reply claims.  A claim of 0xF0000000 bytes under a buffer size of 0xFFFFFFF0 is
// refused (13, nothing copied) before anything is allocated for it.
TEST_F(DbHandedResultsTest, ContainersDataBoundedByTheCallsBufferSize) {
  const char *forged = "1 1 1 F0000000 0 1 1 51 1 71 FFFFFFF0 F0000000 68656C6C 6F000000";
  // The expected outputs stand beside the reply, so that refusals and the one accepted case go
  // through the same checks.
  struct Case {
    const char *name;
    const char *reply;
    size_t buffer_size;
    int status;
    size_t size;  // handed out (9: untouched)
    int32_t n;    // handed out (-1: untouched)
  };
  const Case cases[] = {
      {"no buffer, size 0, forged claim", forged, 0, 13, 9, -1},
      {"no buffer, size 64, forged claim", forged, 64, 13, 9, -1},
      {"no buffer, size 4, five bytes", "1 1 1 5 0 1 1 51 1 71 40 5 68656C6C 6F000000", 4, 13,
       9, -1},
      {"no buffer, size 64, five bytes", "1 1 1 5 0 1 1 51 1 71 40 5 68656C6C 6F000000", 64, 0,
       5, 1},
  };
  // The accepted case shows that a missing data buffer is no error in itself: five bytes stay
  // within the 64 stated, and the size 5 is handed out although the bytes go nowhere.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_open([&](Vobdb &db, db_db_h_t h) {
      db.script_raw(174, bytes_of(wire(c.reply)));
      vob_do_container_info_t rec[1] = {};
      size_t size = 9;
      int32_t n = -1;
      int st = -1;
      // Measures the largest single allocation made during the call, since a refusal that came
      // only after reserving the claimed size would give the same status.
      const int64_t largest = qltest::largest_allocation([&] {
        st = db_do_containers(h, &kOid1, 1, rec, c.buffer_size, nullptr, &size, &n);
      });
      DB_CHECK_EQ(c.status, st);
      DB_CHECK_EQ(c.size, size);
      DB_CHECK_EQ(c.n, n);
      // 51 is the container's dbid in the accepted reply; after a refusal the record is still
      // zero.
      DB_CHECK_EQ(c.status == 0 ? 0x51 : 0, rec[0].dbid);
      DB_CHECK_EQ(c.status != 0, h->server->broken);
      // The limit is 1048576 bytes, far under the claimed F0000000. A negative result is not
      // compared at all.
      if (largest >= 0) DB_CHECK(largest < (1 << 20));
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

// An unscripted procedure the server lacks, and a reply cut in the middle.
TEST_F(DbHandedResultsTest, MissingProcedureAndCutReply) {
  const auto r = with_open([](Vobdb &db, db_db_h_t h) {
    db_rcursor_h_t cursor = 0;
    db_dbid_t arrows[8];
    int32_t n = -1;
    db.unavailable(488);  // a server older than the batch of arrows
    // The missing procedure gives 12, not 13, and n keeps its -1.
    DB_CHECK_EQ(12, db_obj_next_batch_arrows(h, 0x51, 1, 0, &cursor, 8, 50, arrows, &n));
    DB_CHECK_EQ(-1, n);
    // The reply agrees with the call, two versions for two objects, so the refusal below comes
    // from the cut alone.
    db.script_raw(353, bytes_of(wire("1 2 0 64 2 91 92 1 0")));
    db.fault(353, testbed::Fault::truncated_record);
    const db_dbid_t objects[] = {0x51, 0x52};
    const tbs_boolean_t flags[] = {0, 0};
    // The 7s, and the 5 in more, show that the part of the reply received before the cut does not
    // reach the caller.
    db_dbid_t versions[2] = {7, 7};
    tbs_boolean_t more = 5;
    n = -1;
    DB_CHECK_EQ(13, db_label_lookups(h, 0x81, objects, 2, 1, versions, &more, flags, &n));
    DB_CHECK(versions[0] == 7 && versions[1] == 7 && more == 5 && n == -1);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  // An unavailable procedure is reported by status only, so callers can fall back to another call
  // without leaving a message behind.
  EXPECT_EQ(std::string::npos, r.err.find("db_obj_next_batch_arrows")) << r.err;
}

}  // namespace
