// Object, element, branch and version procedures over hostA's database server: the bytes of
// each record shape by hand (one round trip each), the name copied into the caller's buffer,
// the array procedures' bounds, and the model's version tree read and grown through the stubs.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_calls.h"
#include "db_hosts.h"
#include "db_words.h"
#include "testbed/vobdb/fixture.h"

namespace {

using dbtest::bytes_of;
using dbtest::words_of;

// Drives the db_* client stubs against a test database server and checks three things: the status
// returned, what lands in the caller's variables, and the exact request words the server received.
// Some calls are answered by a reply scripted beforehand, which forces layouts and counts the
// model would not produce. The rest are answered by the vob model, seeded directly under its lock
// or built through the stubs. Each body runs inside with_db and ends by returning 0, which the
// EXPECT_EQ outside compares with r.status, printing r.err on a mismatch. Handles must be opened
// before use, and writes need a started transaction.
class DbObjectTest : public dbtest::DbHosts {};

// 11223344-5566-7788-99AA-BBCCDDEEFF01 and its four words.
const tbs_oid_t kOid = {0x11223344, 0x5566, 0x7788, 0x99, 0xAA, {0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
// The two 16-bit fields share the second word with the later one on top, so 0x5566 and 0x7788
// become 77885566. The last eight bytes keep their memory order, giving 99AABBCC DDEEFF01.
// Expected requests are built from this string, so it has to change together with kOid.
const char kOidWords[] = "11223344 77885566 99AABBCC DDEEFF01";

using dbtest::sent;

// Opens /vobs/a (handle 1 on the wire) and starts a write transaction.
int open_writing(db_db_h_t *h) {
  // Callers wrap this helper in DB_CHECK_EQ(0, ...), so it must return 0 when both steps succeed.
  // The transaction is left open on purpose, and each test ends it with db_end_trans or
  // db_abort_trans.
  DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, h));
  DB_CHECK_EQ(0, db_start_trans_get_info(*h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr));
  return 0;
}

// The first half scripts replies to pin down the copy rules for an 8-byte buffer; the second asks
// the model, where the server itself decides whether the name fits.
TEST_F(DbObjectTest, NameIntoTheCallersBuffer) {
  // A reply is the status, a number, then the name as a length and its bytes padded to a full
  // word, so "abc" travels as 00000003 61626300. A length of FFFFFFFF marks an absent name, and
  // then the buffer must keep its old content whatever the status is. In the last case 12
  // characters arrive for 8 bytes, so 7 are kept and the eighth byte is the terminator.
  struct Case {
    const char *name;
    const char *reply;
    int status;
    const char *buffer;  // what the caller's 8 bytes hold after
  } cases[] = {
      {"fits", "00000000 00000003 00000003 61626300", 0, "abc"},
      {"14 without a name", "0000000E 00000005 FFFFFFFF", 14, "zzzzzzz"},
      {"name absent", "00000000 00000000 FFFFFFFF", 0, "zzzzzzz"},
      {"12 characters, status 0", "00000000 0000000C 0000000C 61626364 65666768 696A6B6C", 0,
       "abcdefg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
      // The reply has to be scripted before the call it answers. It replaces the model's answer,
      // so dbid 7 need not exist.
      db.script_raw(16, bytes_of(c.reply));
      // The array is one byte longer than the size passed to the stub, and that ninth byte starts
      // as zero. If the stub filled all 8 bytes without a terminator, the string would read as 8
      // characters and fail the comparison instead of running past the array.
      char buffer[9] = "zzzzzzz";
      DB_CHECK_EQ(c.status, db_obj_get_name(h, 7, 8, buffer));
      DB_CHECK(std::string(buffer) == c.buffer);
      // Reserved word, handle 1, dbid 7, buffer size 8.
      DB_CHECK(sent(db, 16) == "00000000 00000001 00000007 00000008");
      db_close_db(h);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
  // The model's names: 14 when the name and its terminator do not fit.
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t e = 0;
    {
      // The guard lives only in this block, so the model's lock is released before the first stub
      // call goes to the server.
      auto g = db.lock();
      e = vobdb::Fixture(*db.model().vob("/vobs/a")).element("foo.c").element;
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    char buffer[16] = "";
    DB_CHECK_EQ(0, db_obj_get_name_quick(h, e, 16, buffer));
    DB_CHECK(std::string(buffer) == "foo.c");
    // "foo.c" needs 6 bytes with its terminator, one more than the 5 offered, so the answer is 14
    // and the old "zzzz" must survive.
    char small[5] = "zzzz";
    DB_CHECK_EQ(14, db_obj_get_name(h, e, 5, small));
    DB_CHECK(std::string(small) == "zzzz");
    // Status 8 answers a dbid that names no object, as distinct from 14 for a buffer that is too
    // small.
    DB_CHECK_EQ(8, db_obj_get_name(h, 999, 16, buffer));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// One object is seeded with a known id, type and flags, then read back through several procedures
// that return overlapping facts, so each one's field order is checked against the same values.
TEST_F(DbObjectTest, ObjectFactsOnTheWire) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t e = 0, type = 0;
    {
      auto g = db.lock();
      vobdb::Vob &vob = *db.model().vob("/vobs/a");
      vobdb::Fixture f(vob);
      type = f.type(vobdb::kMtypeElementType, "file");
      vobdb::Object o;
      o.mtype = vobdb::kMtypeElement;
      o.name = "foo.c";
      o.oid = kOid;
      o.type = type;
      // A nonzero flag value lets the info word be told apart from a variable that was never
      // written.
      o.flags = 0x40;
      vob.create(o, &e, true);
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // 18: the object id present.
    db_dbid_t dbid = 0;
    DB_CHECK_EQ(0, db_obj_oid_to_dbid(h, &kOid, &dbid));
    DB_CHECK_EQ(e, dbid);
    DB_CHECK(sent(db, 18) == std::string("00000000 00000001 00000001 ") + kOidWords);
    // 328: the 16-byte object id copied with the other facts.
    uint32_t info = 0;
    vob_mtype_t mtype = 0;
    db_dbid_t t = 0;
    tbs_oid_t oid{};
    DB_CHECK_EQ(0, db_obj_get_info(h, e, &info, &mtype, &t, &oid));
    DB_CHECK(memcmp(&oid, &kOid, sizeof oid) == 0);
    DB_CHECK_EQ(0x40, info);
    DB_CHECK_EQ(vobdb::kMtypeElement, mtype);
    DB_CHECK_EQ(type, t);
    // 329: the dbid first.
    dbid = info = mtype = t = 0;
    // The four variables were zeroed just above, so values left over from procedure 328 cannot
    // satisfy the checks that follow.
    DB_CHECK_EQ(0, db_obj_oid_get_info(h, &kOid, &dbid, &info, &mtype, &t));
    DB_CHECK_EQ(e, dbid);
    DB_CHECK_EQ(0x40, info);
    DB_CHECK_EQ(vobdb::kMtypeElement, mtype);
    DB_CHECK_EQ(type, t);
    // An oid that names no object is not found; the out variables stay as they were.
    tbs_oid_t other = kOid;
    other.time_low = 1234;
    dbid = 77;
    DB_CHECK_EQ(2, db_obj_oid_get_info(h, &other, &dbid, nullptr, nullptr, nullptr));
    DB_CHECK_EQ(77, dbid);
    DB_CHECK_EQ(0, db_obj_get_mtype(h, e, &mtype));
    DB_CHECK_EQ(0, db_obj_get_type(h, e, &t));
    DB_CHECK_EQ(0, db_obj_resolve_name(h, vobdb::kMtypeElement, "foo.c", &dbid));
    DB_CHECK_EQ(e, dbid);
    // Lookups by name or object id that find nothing answer 2, while a dbid that does not name a
    // suitable object answers 8 elsewhere in these tests.
    DB_CHECK_EQ(2, db_obj_resolve_name(h, vobdb::kMtypeElement, "bar.c", &dbid));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Creates one object with neither id nor file status and one with both, compares the two requests
// word by word, then checks in the model that the record arrived whole.
TEST_F(DbObjectTest, CreateWithAndWithoutFileStatus) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_writing(&h));
    db_dbid_t plain = 0, with = 0;
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, vobdb::kMtypeElement, "e", 3, 0, nullptr,
                                        &plain));
    // Reserved, handle 1, object id absent, meta-type 5, "e", dbids 3 and 0, no file status.
    DB_CHECK(sent(db, 334) ==
             "00000000 00000001 00000000 00000005 00000001 65000000 00000003 00000000 00000000");
    // Zero-initialised so that fields not set below, such as the group SID, travel as zero. The
    // values set are mostly distinct, so two fields swapped on the wire would show up in the
    // comparison.
    tbs_fstat_db_t st{};
    st.type = 1;
    st.mode = 0644;
    st.nlink = 1;
    st.usid.length = 7;
    st.usid.type = CREDUTL_SID_TYPE_UNIX;
    const uint8_t uid[] = {0, 0, 0x13, 0x88, 1};
    // The five bytes are padded to two words on the wire, 00001388 01000000. The empty group SID
    // takes a single zero word, its length.
    memcpy(st.usid.id, uid, sizeof uid);
    // A size above 32 bits proves that both halves are carried: 0x100000002 travels as 00000002
    // and then 00000001.
    st.size = 0x100000002LL;
    st.ino = 9;
    st.xtime = {1, 2};
    st.atime = {3, 4};
    st.mtime = {5, 6};
    st.ctime = {7, 8};
    DB_CHECK_EQ(0, db_obj_create_remote(h, &kOid, vobdb::kMtypeElement, "f", 3, 0, &st, &with));
    // The file status in its order: type, mode, link count, spare, owner SID (length 7, UNIX,
    // five bytes), group SID (empty), size low then high, inode, four times.
    DB_CHECK(sent(db, 334, 1) ==
             std::string("00000000 00000001 00000001 ") + kOidWords +
                 " 00000005 00000001 66000000 00000003 00000000 00000001 00000001 000001A4 "
                 "00000001 00000000 00000007 00000002 00001388 01000000 00000000 00000002 "
                 "00000001 00000009 00000001 00000002 00000003 00000004 00000005 00000006 "
                 "00000007 00000008");
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      const vobdb::Vob &vob = *db.model().vob("/vobs/a");
      DB_CHECK(vob.find(plain) != nullptr && vob.find(plain)->name == "e");
      const vobdb::Object *o = vob.find(with);
      DB_CHECK(o != nullptr && memcmp(&o->oid, &kOid, sizeof kOid) == 0);
      // The microseconds of ctime are the last word of the request, so finding 8 here shows that
      // the server read the record through to its end.
      DB_CHECK(o->fstat.size == 0x100000002LL && o->fstat.ctime.tv_usec == 8);
      DB_CHECK(memcmp(&o->fstat.usid, &st.usid, sizeof st.usid) == 0);
    }
    // A second object of the same id, and a write outside a write transaction, are refused.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    // The name "g" is new, so the 16 comes from the repeated object id. The refusal leaves the
    // transaction usable, and it still ends with status 0.
    DB_CHECK_EQ(16, db_obj_create_remote(h, &kOid, 5, "g", 3, 0, nullptr, nullptr));
    DB_CHECK_EQ(0, db_end_trans(h));
    // The same kind of create without an id is refused with 1, because the transaction has just
    // ended.
    DB_CHECK_EQ(1, db_obj_create_remote(h, nullptr, 5, "g", 3, 0, nullptr, nullptr));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The object is committed in a first transaction so that the abort of the second undoes only the
// changes to it, not its creation.
TEST_F(DbObjectTest, ObjectWritesAndTheirAbort) {
  const auto r = with_db([](testbed::Vobdb &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_writing(&h));
    db_dbid_t e = 0;
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, 5, "e", 0, 0, nullptr, &e));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    DB_CHECK_EQ(0, db_obj_set_name(h, e, "renamed"));
    DB_CHECK_EQ(0, db_obj_set_type(h, e, 4));
    DB_CHECK_EQ(0, db_obj_set_mtype(h, e, 7));
    DB_CHECK_EQ(0, db_obj_set_info(h, e, 0x99));
    DB_CHECK_EQ(0, db_obj_set_master(h, e, 12));
    DB_CHECK_EQ(0, db_obj_set_oid(h, e, &kOid));
    DB_CHECK_EQ(0, db_set_wk_obj(h, 3, e));
    db_dbid_t got = 0;
    // These reads happen inside the open transaction and must already see its uncommitted writes;
    // otherwise the checks after the abort would prove nothing.
    DB_CHECK_EQ(0, db_obj_get_master(h, e, &got));
    DB_CHECK_EQ(12, got);
    DB_CHECK_EQ(0, db_get_wk_obj(h, 3, &got));
    DB_CHECK_EQ(e, got);
    tbs_oid_t oid{};
    DB_CHECK_EQ(0, db_obj_get_oid(h, e, &oid));
    DB_CHECK(memcmp(&oid, &kOid, sizeof oid) == 0);
    // The abort puts every fact back.
    DB_CHECK_EQ(0, db_abort_trans(h));
    char name[16] = "";
    DB_CHECK_EQ(0, db_obj_get_name(h, e, 16, name));
    DB_CHECK(std::string(name) == "e");
    vob_mtype_t mtype = 0;
    DB_CHECK_EQ(0, db_obj_get_mtype(h, e, &mtype));
    DB_CHECK_EQ(5, mtype);
    // Slot 3 was first set inside the aborted transaction, so afterwards it is empty again and the
    // lookup answers 2.
    DB_CHECK_EQ(2, db_get_wk_obj(h, 3, &got));
    // Outside a transaction nothing is written; a deleted object is gone for good on commit.
    DB_CHECK_EQ(1, db_obj_set_name(h, e, "x"));
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    DB_CHECK_EQ(0, db_obj_delete(h, e));
    // The deletion takes effect at once within its own transaction, so a second delete of the same
    // dbid already answers 8 before the commit.
    DB_CHECK_EQ(8, db_obj_delete(h, e));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(8, db_obj_get_mtype(h, e, &mtype));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The seeded tree has versions 0, 1 and 2 on the main branch and a "dev" branch, with one version
// of its own, growing from version 1. The queries then walk it in both directions.
TEST_F(DbObjectTest, VersionTree) {
  const auto r = with_db([](testbed::Vobdb &db) {
    vobdb::Fixture::Element e;
    db_dbid_t dev = 0, dev_type = 0, dev_v0 = 0;
    {
      auto g = db.lock();
      vobdb::Vob &vob = *db.model().vob("/vobs/a");
      vobdb::Fixture f(vob);
      e = f.element("foo.c", 3);
      dev = f.branch(e.versions[1], "dev");
      dev_v0 = f.version(dev);
      // This must yield the type that the "dev" branch already uses, since the sub-branch and
      // named-branch lookups below find dev through it.
      dev_type = f.type(vobdb::kMtypeBranchType, "dev");
      // Version 2 is dated 100 seconds so that the later query as of {5, 6} skips it and settles
      // on version 1.
      vob.modify(e.versions[2], [](vobdb::Object &o) { o.created = {100, 0}; }, true);
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    db_dbid_t got = 0;
    uint32_t n = 0;
    DB_CHECK_EQ(0, db_elem_get_main_branch(h, e.element, &got));
    DB_CHECK_EQ(e.main, got);
    DB_CHECK_EQ(0, db_branch_get_elem(h, dev, &got));
    DB_CHECK_EQ(e.element, got);
    DB_CHECK_EQ(0, db_branch_get_ver(h, e.main, 2, &got));
    DB_CHECK_EQ(e.versions[2], got);
    DB_CHECK_EQ(0, db_branch_get_next_ver_num(h, e.main, &n));
    DB_CHECK_EQ(3, n);
    DB_CHECK_EQ(0, db_ver_get_ver_num(h, e.versions[1], &n));
    DB_CHECK_EQ(1, n);
    DB_CHECK_EQ(0, db_ver_get_branch(h, dev_v0, &got));
    DB_CHECK_EQ(dev, got);
    DB_CHECK_EQ(0, db_ver_get_elem(h, dev_v0, &got));
    DB_CHECK_EQ(e.element, got);
    DB_CHECK_EQ(0, db_branch_get_pred_ver(h, dev, &got));
    DB_CHECK_EQ(e.versions[1], got);
    DB_CHECK_EQ(0, db_branch_lookup_sub_branch(h, e.main, dev_type, &got));
    DB_CHECK_EQ(dev, got);
    DB_CHECK_EQ(0, db_ver_get_pred_ver(h, e.versions[2], &got, nullptr, nullptr));
    DB_CHECK_EQ(e.versions[1], got);
    // The first version on a sub-branch has the version it sprouted from as predecessor, so the
    // walk crosses from dev to the main branch.
    DB_CHECK_EQ(0, db_ver_get_pred_ver(h, dev_v0, &got, nullptr, nullptr));
    DB_CHECK_EQ(e.versions[1], got);
    // The main branch's first version has no predecessor: a null one, not a failure.
    got = 99;
    DB_CHECK_EQ(0, db_ver_get_pred_ver(h, e.versions[0], &got, nullptr, nullptr));
    DB_CHECK_EQ(0u, got);
    DB_CHECK_EQ(8, db_ver_get_elem(h, e.main, &got));  // a branch is no version

    // 36 with an as-of time: versions made after it are passed over.
    const tbs_timeval_t as_of = {5, 6};
    tbs_boolean_t flag = 7;
    DB_CHECK_EQ(0, db_branch_get_latest_ver(h, e.main, &as_of, &got, &flag));
    DB_CHECK_EQ(e.versions[1], got);
    // The flag started as 7, which is neither true nor false, so an unchanged 7 shows that the
    // call did not write it.
    DB_CHECK_EQ(7, flag);
    char branch[9];
    // The model assigns the dbid at run time, so its expected word is formatted here: eight hex
    // digits and a terminator fill the nine bytes.
    snprintf(branch, sizeof branch, "%08X", e.main);
    DB_CHECK(sent(db, 36) ==
             std::string("00000000 00000001 ") + branch + " 00000001 00000005 00000006");
    DB_CHECK_EQ(0, db_branch_get_latest_ver(h, e.main, nullptr, &got, nullptr));
    DB_CHECK_EQ(e.versions[2], got);

    // Cursor procedures.
    db_dbid_t buffer[8] = {};
    int32_t count = 0;
    db_rcursor_h_t cursor = 0;
    DB_CHECK_EQ(0, db_branch_next_sub_branches(h, e.main, &cursor, 8, buffer, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(dev, buffer[0]);
    // A cursor of 0 on return means the listing is complete, as one branch fits easily in 8
    // places. It also lets the same variable start each of the listings below.
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(0, db_ver_next_sub_branches(h, e.versions[1], &cursor, 8, buffer, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(0, db_branch_next_named_branches(h, 0, dev_type, &cursor, 8, buffer, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(dev, buffer[0]);
    DB_CHECK_EQ(0, db_type_next_objs(h, dev_type, &cursor, 8, buffer, &count));
    DB_CHECK_EQ(1, count);
    // Without a cursor variable the cursor travels absent and nothing is written back.
    DB_CHECK_EQ(0, db_branch_next_sub_branches(h, e.main, nullptr, 8, buffer, &count));
    bool absent = false;
    // The lambda overwrites the flag for each request of procedure 28. The earlier call did send a
    // cursor, so the result reflects the last request visited, the one without.
    db.each_request<28>([&](const auto &over) { absent = over.cursor == nullptr; });
    DB_CHECK(absent);

    // Array procedures: one entry per version sent.
    const db_dbid_t versions[] = {e.versions[0], dev_v0};
    db_dbid_t types[2] = {};
    DB_CHECK_EQ(0, db_ver_get_branch_types(h, versions, 2, types, &count));
    DB_CHECK_EQ(2, count);
    DB_CHECK_EQ(dev_type, types[1]);
    DB_CHECK_EQ(0, db_ver_get_elems(h, versions, 2, buffer, &count));
    DB_CHECK_EQ(e.element, buffer[1]);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Builds a tree using only the stubs. Objects are created unattached and then linked: main branch
// to element, versions to main branch, and a new branch to a version.
TEST_F(DbObjectTest, GrowingTheTree) {
  const auto r = with_db([](testbed::Vobdb &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_writing(&h));
    db_dbid_t elem = 0, main = 0, v0 = 0, v1 = 0, br = 0, got = 0;
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, vobdb::kMtypeElement, "e", 0, 0, nullptr,
                                        &elem));
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, vobdb::kMtypeBranch, "main", 0, 0, nullptr,
                                        &main));
    DB_CHECK_EQ(0, db_elem_sprout_main_branch(h, elem, main));
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, vobdb::kMtypeVersion, "", 0, 0, nullptr,
                                        &v0));
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, vobdb::kMtypeVersion, "", 0, 0, nullptr,
                                        &v1));
    const tbs_timeval_t when = {50, 0};
    DB_CHECK_EQ(0, db_branch_add_ver(h, main, v0, &when));
    // One version is added with an explicit time and the other with none, so both forms of the
    // optional argument are accepted.
    DB_CHECK_EQ(0, db_branch_add_ver(h, main, v1, nullptr));
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, vobdb::kMtypeBranch, "dev", 0, 0, nullptr,
                                        &br));
    DB_CHECK_EQ(0, db_ver_sprout_branch(h, v1, br));
    // Renumbers the second version to 5, and the lookup by number after the commit must find it
    // there.
    DB_CHECK_EQ(0, db_ver_set_ver_num(h, v1, 5));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_elem_get_main_branch(h, elem, &got));
    DB_CHECK_EQ(main, got);
    DB_CHECK_EQ(0, db_branch_get_ver(h, main, 5, &got));
    DB_CHECK_EQ(v1, got);
    DB_CHECK_EQ(0, db_ver_get_elem(h, v1, &got));
    DB_CHECK_EQ(elem, got);
    DB_CHECK_EQ(0, db_branch_get_pred_ver(h, br, &got));
    DB_CHECK_EQ(v1, got);
    // The transaction has already ended, yet the answer is 8 and not the 1 seen for other late
    // writes, so the check on the version comes first.
    DB_CHECK_EQ(8, db_ver_sprout_branch(h, main, br));  // main is no version
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbObjectTest, ArrayProceduresOnTheWire) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // These dbids need not exist in the model, because the replies that use them are scripted.
    // They appear in the requests as 15 and 16 in hex.
    const db_dbid_t versions[] = {21, 22};
    // 344: the number of versions first both ways; three arrays copied for the count.
    db.script_raw(344, bytes_of("00000001 00000002 00000000 00000002 00000002 0000000A 0000000B "
                                "00000002 0000000C 0000000D 00000002 0000000E 0000000F"));
    db_dbid_t a[2] = {}, b[2] = {}, c[2] = {};
    int32_t count = 0;
    DB_CHECK_EQ(0, db_ver_get_elems_crdes(h, versions, 2, a, b, c, &count));
    DB_CHECK_EQ(2, count);
    DB_CHECK(a[0] == 10 && a[1] == 11 && b[0] == 12 && b[1] == 13 && c[0] == 14 && c[1] == 15);
    DB_CHECK(sent(db, 344) == "00000002 00000000 00000001 00000002 00000015 00000016");
    // 349: the flag before the branches.
    db.script_raw(349, bytes_of("00000001 00000002 00000000 00000002 00000002 0000000A 0000000B "
                                "00000002 0000000C 0000000D"));
    db_dbid_t d[2] = {}, e2[2] = {};
    DB_CHECK_EQ(0, db_branch_get_elems_crdes(h, 1, versions, 2, d, e2, &count));
    DB_CHECK(d[1] == 11 && e2[1] == 13 && count == 2);
    DB_CHECK(sent(db, 349) == "00000002 00000000 00000001 00000001 00000002 00000015 00000016");
    // 352: the numbers as a plain array of u_longs.
    db.script_raw(352, bytes_of("00000001 00000001 00000000 00000001 00000001 00000003 00000001 "
                                "00000004 00000001 00000063"));
    db_dbid_t f[1] = {}, g2[1] = {};
    uint32_t nums[1] = {};
    // A count of 1 sends only the first entry of versions. The scripted 63 is hex, hence the 99
    // expected below.
    DB_CHECK_EQ(0, db_ver_get_details(h, versions, 1, f, g2, nums, &count));
    DB_CHECK(f[0] == 3 && g2[0] == 4 && nums[0] == 99 && count == 1);

    // 354 for 2 ids answered with 3: refused, nothing copied.
    db.script_raw(354, bytes_of("00000001 00000003 00000000 00000003 00000003 00000001 00000002 "
                                "00000003"));
    // The array has room for all three scripted entries, so a stub that copied them would
    // overwrite the 9s visibly instead of running out of bounds.
    db_dbid_t out[4] = {9, 9, 9, 9};
    count = -1;
    DB_CHECK_EQ(13, db_ver_get_elems(h, versions, 2, out, &count));
    DB_CHECK(out[0] == 9 && out[2] == 9 && count == -1);
    // A reply whose count disagrees with the request marks the connection as broken, so the test
    // closes this handle and opens another, which is handle 2 in the requests below.
    DB_CHECK(h->server->broken);
    db_close_db(h);

    // 348: the status first; the dbids copied for the result's number.
    db_db_h_t h2 = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h2));
    db_dbid_t seeded = 0;
    {
      auto g = db.lock();
      vobdb::Object o;
      o.mtype = vobdb::kMtypeElement;
      o.oid = kOid;
      db.model().vob("/vobs/a")->create(o, &seeded, true);
    }
    tbs_oid_t other = kOid;
    other.time_low = 5;
    const tbs_oid_t oids[] = {kOid, other};
    db_dbid_t dbids[2] = {7, 7};
    int32_t further = -1;
    DB_CHECK_EQ(0, db_obj_oids_to_dbids(h2, oids, 2, dbids, &further));
    // An unknown object id does not fail the call: its place receives 0, replacing the starting 7,
    // while the known id gets its dbid.
    DB_CHECK(dbids[0] == seeded && dbids[1] == 0);
    DB_CHECK_EQ(-1, further);
    DB_CHECK(sent(db, 348) == std::string("00000002 00000000 00000002 00000002 ") + kOidWords +
                                  " 00000005 77885566 99AABBCC DDEEFF01");
    // Without object ids: the count 0, the prefix and an empty array.
    DB_CHECK_EQ(0, db_obj_oids_to_dbids(h2, nullptr, 0, nullptr, nullptr));
    DB_CHECK(sent(db, 348, 1) == "00000000 00000000 00000002 00000000");
    // One id is asked for and two dbids come back, which is refused with 13. The first entry must
    // still hold the dbid from the earlier call, not the scripted 1.
    db.script_raw(348, bytes_of("00000000 00000002 00000002 00000001 00000002 00000000"));
    DB_CHECK_EQ(13, db_obj_oids_to_dbids(h2, oids, 1, dbids, &further));
    DB_CHECK(dbids[0] == seeded);
    db_close_db(h2);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
