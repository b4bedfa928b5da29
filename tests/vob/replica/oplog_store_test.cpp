// The payloads of branch creation, checkout and checkin through the real client against
// hostA's database stand-in: the form each feature level stores, the way back into this VOB's
// dbids with its refusals, and the store of a replayed checkin's configuration records with
// its commits counted on the stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"
#include "vob/replica/oplog_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace oplog_store_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr uint32_t kProcCommit = 80;

// A check of one case of a table, named by the case.
#define CASE_CHECK(condition, what)                                                     \
  do {                                                                                  \
    if (!(condition))                                                                   \
      ::qltest::child_check_failed(__FILE__, __LINE__, std::string(what) + ": " #condition, \
                                   "true", "false");                                    \
  } while (0)

bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) { return tbs_oid_eq(&a, &b) != 0; }

// Every byte of the oid is n, so oids made from different n are unequal in each byte and a mix-up
// of two arguments shows. None of them is seeded in the VOB, which makes them fit both for new
// objects and for objects the VOB lacks.
tbs_oid_t oid_n(uint8_t n) {
  tbs_oid_t o{};
  std::memset(&o, n, sizeof o);
  return o;
}

// A database-form file status with distinct times, in whole seconds (the numeric form keeps
// them).
tbs_fstat_db_t fstat_of(int64_t size) {
  // The times are atime 100, ctime 150, and 200 for both mtime and xtime, so an exchange of atime,
  // ctime and mtime in a conversion shows. The size is the caller's mark: 5, 9, 11 and 1234 tell
  // the statuses of the different payloads apart.
  tbs_fstat_db_t f{};
  f.type = 1;
  f.mode = 0644;
  f.nlink = 1;
  f.size = size;
  f.ino = 77;
  f.atime = {100, 0};
  f.mtime = {200, 0};
  f.ctime = {150, 0};
  f.xtime = f.mtime;
  return f;
}

// What the numeric form keeps of a database-form status.
bool same_kept(const tbs_fstat_db_t &a, const tbs_fstat_db_t &b) {
  // nlink and the parts of a second are left out of the comparison. Where the stored form keeps
  // the whole database-form status, the tests add a memcmp of the full record.
  return a.type == b.type && a.mode == b.mode && a.size == b.size && a.ino == b.ino &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.xtime.tv_sec == b.xtime.tv_sec && a.atime.tv_sec == b.atime.tv_sec;
}

// An encoded payload as a store routine hands it back, turned into an entry of its own kind
// (or of `header` when given) that owns its bytes.
struct Stored {
  // Starts as a failure, so a Stored that no store call has filled does not pass for a success.
  tbs_status_t status = -1;
  // After store() has returned, the tests read nothing but op from this record; all else they take
  // from a decode of `bytes`.
  vob_oplog_data_t payload{};
  std::vector<char> bytes;
  vob_oplog_ent_t ent{};
  vob_oplog_op_t kind() const { return payload.op; }
};

// Runs one store routine through a lambda that supplies its leading arguments and passes on the
// four outputs. The lambda is called before store() returns, so it may capture the caller's locals
// by reference. The bytes are copied before the encoding is freed, so the entry does not depend on
// the XDR's lifetime.
template <typename Store>
Stored store(Store &&call) {
  Stored s;
  // The length and pointer start as junk, not as the empty result, so a routine has to set both
  // itself. They are read back just on status 0.
  size_t length = 99;
  char *bytes = reinterpret_cast<char *>(1);
  XDR *encoded = nullptr;
  s.status = call(&length, &bytes, &s.payload, &encoded);
  if (s.status == 0 && bytes != nullptr) s.bytes.assign(bytes, bytes + length);
  (void)oplog_encode_free(&encoded);
  s.ent.op = s.payload.op;
  s.ent.payload_length = s.bytes.size();
  // The entry points into the vector's own buffer. Moving a Stored carries that buffer along and
  // keeps the pointer good, as in `st = mkbranch(...)`; a copy's entry would still point into the
  // vector it was copied from.
  s.ent.payload = s.bytes.data();
  return s;
}

// The outputs of a checkout get, with its decoded payload freed when it goes.
struct CheckoutGot {
  // The outputs start with values no test stores, such as 77, 99, "unset" and -1. That lets a test
  // tell an output the get wrote as 0 from one it left alone: for kind 36, pred goes from 77 to 0
  // while pred_num stays 99.
  tbs_oid_t ckout{};
  tbs_fstat_db_t fstat{};
  tbs_dbid_t branch = 0, pred = 77;
  uint32_t pred_num = 99;
  const char *host = "unset", *pname = "unset";
  tbs_uuid_t view{};
  int reserve = -1, pending = -1, not_master = -1;
  vob_oplog_data_t payload{};
  vob_oplog_data_t *held = nullptr;
  CheckoutGot() = default;
  // Copying is ruled out because `held` points at this object's own payload: a copy would point
  // into the first object and both destructors would free the same decode.
  CheckoutGot(const CheckoutGot &) = delete;
  CheckoutGot &operator=(const CheckoutGot &) = delete;
  // Also runs after a refused get, with `held` still null, so it relies on oplog_decode_free
  // taking a pointer to null.
  ~CheckoutGot() { (void)oplog_decode_free(&held); }
  tbs_status_t get(vobh_t h, const vob_oplog_ent_t *entry) {
    const tbs_status_t st =
        oplog_get_checkout(h, &ckout, &fstat, &branch, &pred, &pred_num, &host, &pname, &view,
                           &reserve, &pending, &not_master, entry, &payload);
    // The checkout get has no output for the decoded payload, unlike the checkin gets, so the
    // record to free is noted here by hand, and just when the get succeeded.
    if (st == 0) held = &payload;
    return st;
  }
};

// The helpers pass fixed arguments to the store routines, and the tests compare what they read
// back with the same literals: size 9, number 4 and "hostB" for a checkout, number 3 and size 11
// for a checkin with names. Changing a literal in a helper means changing the checks that repeat
// it.
class OplogStore : public objtest::ObjTest {
 protected:
  // How often the internal errors logged so far hold `text`.
  size_t logged(const std::string &text) {
    // The log keeps growing from case to case, so callers that want an exact number take a count
    // before the step and compare the difference.
    const std::string all = event_log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // The objects a payload names, seeded in the VOB: their dbids and oids.
  struct Objects {
    db_dbid_t elem = 0, brtype = 0, from = 0, branch = 0, pred = 0, ckout = 0, dir1 = 0,
              dir2 = 0;
    tbs_oid_t elem_oid{}, brtype_oid{}, from_oid{}, branch_oid{}, pred_oid{}, ckout_oid{},
        dir1_oid{}, dir2_oid{};
  };
  // Both identities of each object are kept because the routines cross between them: payloads
  // carry oids, while the gets answer with dbids. The checkout store is handed the branch and
  // predecessor as dbids, the other stores take oids. The database lock is taken after the last
  // seed and held while the oids are read.
  static Objects objects(Servers &s) {
    Objects o;
    o.elem = seed(s, vobdb::kMtypeElement, "e");
    o.brtype = seed(s, vobdb::kMtypeBranchType, "dev");
    o.from = seed(s, vobdb::kMtypeVersion);
    o.branch = seed(s, vobdb::kMtypeBranch);
    o.pred = seed(s, vobdb::kMtypeVersion);
    o.ckout = seed(s, vobdb::kMtypeVersion);
    o.dir1 = seed(s, vobdb::kMtypeDirElement, "d1");
    o.dir2 = seed(s, vobdb::kMtypeDirElement, "d2");
    auto g = s.db.lock();
    o.elem_oid = s.vob->find(o.elem)->oid;
    o.brtype_oid = s.vob->find(o.brtype)->oid;
    o.from_oid = s.vob->find(o.from)->oid;
    o.branch_oid = s.vob->find(o.branch)->oid;
    o.pred_oid = s.vob->find(o.pred)->oid;
    o.ckout_oid = s.vob->find(o.ckout)->oid;
    o.dir1_oid = s.vob->find(o.dir1)->oid;
    o.dir2_oid = s.vob->find(o.dir2)->oid;
    return o;
  }

  // The branch and its zero version get oids that are not seeded, since a branch creation names
  // objects yet to be made; the get hands these two back as oids, not dbids. The zero version's
  // status has size 5, so it cannot be taken for the branch's status f.
  static Stored mkbranch(vobh_t h, const Objects &o, const tbs_fstat_db_t &f, int master) {
    const tbs_oid_t zero = oid_n(0x20), branch = oid_n(0x21);
    const tbs_fstat_db_t z = fstat_of(5);
    return store([&](size_t *l, char **b, vob_oplog_data_t *p, XDR **x) {
      return oplog_store_mkbranch(h, &o.elem_oid, &branch, &o.brtype_oid, &o.from_oid, &zero, &f,
                                  &z, master, l, b, p, x);
    });
  }
  // The three flags are the caller's because the forms differ in which of them they carry; the
  // other arguments are fixed.
  static Stored checkout(vobh_t h, const Objects &o, int reserve, int pending, int not_master) {
    const tbs_fstat_db_t f = fstat_of(9);
    const tbs_uuid_t view = vobtest::uuid(7);
    return store([&](size_t *l, char **b, vob_oplog_data_t *p, XDR **x) {
      return oplog_store_checkout(h, &o.ckout_oid, &f, o.branch, o.pred, 4, "hostB",
                                  "/views/v.vws", &view, reserve, pending, not_master, l, b, p,
                                  x);
    });
  }
  // names[i] goes with dirs[i]. The second directory's oid is the caller's, so a test can let the
  // first one be found and the second one not.
  static Stored checkin_do(vobh_t h, const Objects &o, const tbs_oid_t &second) {
    const tbs_fstat_db_t f = fstat_of(11);
    const tbs_oid_t ver = oid_n(0x30);
    const char *names[] = {"a.o", "b.o"};
    const tbs_oid_t dirs[] = {o.dir1_oid, second};
    return store([&](size_t *l, char **b, vob_oplog_data_t *p, XDR **x) {
      return oplog_store_checkin_do(h, &ver, 3, &f, &o.ckout_oid, 2, names, dirs, l, b, p, x);
    });
  }
};

// Each feature level stores the newest form it allows.
TEST_F(OplogStore, FeatureLevelChoosesTheStoredForm) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    vob_oplog_op_t kind;
  };
  // The levels sit on both sides of each step. mkbranch is 33 at level 1, 139 at 2 and 4, and 170
  // at 5. checkout is 36, 113 and 134 at levels 0, 1 and 2, still 134 at 4, then 171 at 5 and 175
  // at 6 and 8. The checkins change at 5, from 38 to 172 and from 39 to 173.
  const Case cases[] = {
      {"mkbranch", 1, 33},   {"mkbranch", 2, 139},  {"mkbranch", 4, 139}, {"mkbranch", 5, 170},
      {"checkout", 0, 36},   {"checkout", 1, 113},  {"checkout", 2, 134}, {"checkout", 4, 134},
      {"checkout", 5, 171},  {"checkout", 6, 175},  {"checkout", 8, 175}, {"checkin", 4, 38},
      {"checkin", 5, 172},   {"checkin_do", 4, 39}, {"checkin_do", 5, 173}};
  for (const Case &k : cases) {
    const std::string name = std::string(k.what) + " at level " + std::to_string(k.level);
    SCOPED_TRACE(name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      const Objects o = objects(s);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const std::string w = k.what;
      const tbs_fstat_db_t f = fstat_of(9);
      const tbs_oid_t ver = oid_n(0x30);
      // If no branch below matches the case's name, the status stays -1 and the first check fails.
      Stored st;
      if (w == "mkbranch") st = mkbranch(h, o, f, 1);
      if (w == "checkout") st = checkout(h, o, 1, 0, 1);
      if (w == "checkin")
        st = store([&](size_t *l, char **b, vob_oplog_data_t *p, XDR **x) {
          return oplog_store_checkin(h, &ver, 3, &f, &o.ckout_oid, l, b, p, x);
        });
      if (w == "checkin_do") st = checkin_do(h, o, o.dir2_oid);
      CASE_CHECK(st.status == 0, name);
      CASE_CHECK(st.kind() == k.kind, name);
      // The bytes are that payload.
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      // This decode works from the bytes alone, so it catches a routine that reports one kind in
      // the payload record but encodes another.
      CASE_CHECK(oplog_decode_data(st.bytes.data(), st.bytes.size(), &d, &held) == 0, name);
      CASE_CHECK(d.op == k.kind, name);
      (void)oplog_decode_free(&held);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A file status the numeric form cannot hold (2^31 bytes) fails the older forms with the
// conversion's status and hands nothing back; the database forms carry it.
TEST_F(OplogStore, StatusTheNumericFormCannotHoldFailsTheOlderForms) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    tbs_status_t status;
  };
  // Each routine runs at level 4, the last one before its form changes, and at level 5, so the
  // same status is refused once and carried once.
  const Case cases[] = {{"mkbranch", 4, TBS_ST_EFBIG},   {"mkbranch", 5, 0},
                        {"checkout", 4, TBS_ST_EFBIG},   {"checkout", 5, 0},
                        {"checkin", 4, TBS_ST_EFBIG},    {"checkin", 5, 0},
                        {"checkin_do", 4, TBS_ST_EFBIG}, {"checkin_do", 5, 0}};
  for (const Case &k : cases) {
    const std::string name = std::string(k.what) + " at level " + std::to_string(k.level);
    SCOPED_TRACE(name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      const Objects o = objects(s);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // 2^31 is 2147483648, one more than a signed 32-bit size can hold. The 1 is widened before
      // the shift because in a 32-bit int the result would not fit. It is the smallest size that
      // fails, not merely a large one.
      const tbs_fstat_db_t big = fstat_of(int64_t(1) << 31);
      const tbs_oid_t ver = oid_n(0x30);
      const char *names[] = {"a.o"};
      const tbs_uuid_t view = vobtest::uuid(7);
      const std::string w = k.what;
      // The routines are called directly here, not through store(), which would hide what they
      // leave in the outputs. All three start as junk, so a failing routine that returned without
      // clearing them would be caught.
      size_t length = 99;
      char *bytes = reinterpret_cast<char *>(1);
      XDR *encoded = reinterpret_cast<XDR *>(1);
      vob_oplog_data_t payload{};
      tbs_status_t st = -1;
      if (w == "mkbranch")
        st = oplog_store_mkbranch(h, &o.elem_oid, &ver, &o.brtype_oid, &o.from_oid, &ver, &big,
                                  &big, 0, &length, &bytes, &payload, &encoded);
      // The predecessor is 0 and host and path are null. At level 5 the call must still succeed,
      // so a checkout without these is a valid payload.
      if (w == "checkout")
        st = oplog_store_checkout(h, &ver, &big, o.branch, 0, 0, nullptr, nullptr, &view, 0, 0,
                                  0, &length, &bytes, &payload, &encoded);
      if (w == "checkin")
        st = oplog_store_checkin(h, &ver, 1, &big, &o.ckout_oid, &length, &bytes, &payload,
                                 &encoded);
      if (w == "checkin_do")
        st = oplog_store_checkin_do(h, &ver, 1, &big, &o.ckout_oid, 1, names, &o.dir1_oid,
                                    &length, &bytes, &payload, &encoded);
      CASE_CHECK(st == k.status, name);
      // Each of these three comparisons works both ways: on success the output must be set, on
      // failure it must be null or zero. The free that follows runs in both cases, after a failure
      // on a null encoding.
      CASE_CHECK((encoded == nullptr) == (st != 0), name);
      CASE_CHECK((bytes == nullptr) == (st != 0), name);
      CASE_CHECK((length == 0) == (st != 0), name);
      (void)oplog_encode_free(&encoded);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Every form read back on a VOB that takes it gives what was stored, the oids as this VOB's
// dbids and the file statuses in the database form.
TEST_F(OplogStore, EveryFormReadsBackWhatWasStored) {
  // One level for each checkout form: 36, 113, 134, 171 and 175 in this order. Over the same
  // levels mkbranch goes through 33, 139 and 170, so its oldest form is read twice, at levels 0
  // and 1.
  for (const vob_feature_level_t level : {0, 1, 2, 5, 6}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      const Objects o = objects(s);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const tbs_fstat_db_t f = fstat_of(1234);
      // From level 5 on, the status is stored without conversion and has to come back byte for
      // byte, so the memcmp checks apply there. Below it, just the fields in same_kept are
      // expected to survive.
      const bool db_form = level >= 5;

      Stored mk = mkbranch(h, o, f, 1);
      CHILD_CHECK_EQ(mk.status, 0);
      vob_oplog_data_t payload{};
      tbs_dbid_t elem = 0, brtype = 0, from = 0;
      tbs_oid_t branch{}, zero{};
      tbs_fstat_db_t bf{}, zf{};
      int master = -1;
      CHILD_CHECK_EQ(oplog_get_mkbranch(h, &elem, &branch, &brtype, &from, &zero, &bf, &zf,
                                        &master, &mk.ent, &payload),
                     0);
      CHILD_CHECK_EQ(elem, o.elem);
      CHILD_CHECK_EQ(brtype, o.brtype);
      CHILD_CHECK_EQ(from, o.from);
      CHILD_CHECK(same_oid(branch, oid_n(0x21)));
      CHILD_CHECK(same_oid(zero, oid_n(0x20)));
      CHILD_CHECK(same_kept(bf, f));
      CHILD_CHECK_EQ(zf.size, 5);
      if (db_form) CHILD_CHECK_EQ(std::memcmp(&bf, &f, sizeof f), 0);
      // Kind 33 has no flag: 0.
      CHILD_CHECK_EQ(master, mk.kind() == 33 ? 0 : 1);
      // The mkbranch get does not say what to free either, so the test points at the payload
      // itself. A caller may do this after status 0 and not after a refusal.
      vob_oplog_data_t *held = &payload;
      CHILD_CHECK_EQ(oplog_decode_free(&held), 0);

      // All three flags are stored as 1, so a form that lacks one shows as a 0 below.
      Stored co = checkout(h, o, 1, 1, 1);
      CHILD_CHECK_EQ(co.status, 0);
      CheckoutGot c;
      CHILD_CHECK_EQ(c.get(h, &co.ent), 0);
      CHILD_CHECK(same_oid(c.ckout, o.ckout_oid));
      CHILD_CHECK(same_kept(c.fstat, fstat_of(9)));
      CHILD_CHECK_EQ(c.branch, o.branch);
      // The oldest form does not take its predecessor.
      CHILD_CHECK_EQ(c.pred, co.kind() == 36 ? 0u : o.pred);
      // 99 is CheckoutGot's starting value, so for kind 36 the number was not written at all; the
      // other kinds give the 4 that the helper stored.
      CHILD_CHECK_EQ(c.pred_num, co.kind() == 36 ? 99u : 4u);
      CHILD_CHECK(c.host != nullptr && std::string(c.host) == "hostB");
      CHILD_CHECK(c.pname != nullptr && std::string(c.pname) == "/views/v.vws");
      const tbs_uuid_t want = vobtest::uuid(7);
      CHILD_CHECK(tbs_uuid_eq(&c.view, &want) != 0);
      CHILD_CHECK_EQ(c.reserve, 1);
      // The pending flag survives in kind 175 alone. At levels 0, 1, 2 and 5 the stored 1 is lost
      // and the get writes 0 over the starting -1.
      CHILD_CHECK_EQ(c.pending, co.kind() == 175 ? 1 : 0);
      // The flag is first carried by kind 134, so at levels 0 and 1 a stored 1 comes back as 0.
      CHILD_CHECK_EQ(c.not_master, co.kind() == 36 || co.kind() == 113 ? 0 : 1);

      const tbs_oid_t ver_in = oid_n(0x30);
      Stored ci = store([&](size_t *l, char **bb, vob_oplog_data_t *p, XDR **x) {
        return oplog_store_checkin(h, &ver_in, 3, &f, &o.ckout_oid, l, bb, p, x);
      });
      CHILD_CHECK_EQ(ci.status, 0);
      tbs_oid_t ckout{}, ver{};
      tbs_fstat_db_t vf{};
      uint32_t num = 0;
      vob_oplog_data_t *decoded = nullptr;
      // The same record served the mkbranch decode, which has been freed; it is cleared before
      // another get decodes into it.
      payload = {};
      // The get puts the checkout's oid first and the new version's second, while the store takes
      // the version first and the checkout last. Both have the same type, so the compiler does not
      // notice an exchange; the two same_oid checks do.
      CHILD_CHECK_EQ(oplog_get_checkin(h, &ckout, &ver, &vf, &num, &ci.ent, &payload, &decoded),
                     0);
      // The decoded pointer is the caller's own record, not a new one, so `payload` must live
      // until the pointer has been given to oplog_decode_free.
      CHILD_CHECK(decoded == &payload);
      CHILD_CHECK(same_oid(ckout, o.ckout_oid));
      CHILD_CHECK(same_oid(ver, ver_in));
      CHILD_CHECK_EQ(num, 3u);
      CHILD_CHECK(same_kept(vf, f));
      if (db_form) CHILD_CHECK_EQ(std::memcmp(&vf, &f, sizeof f), 0);
      CHILD_CHECK_EQ(oplog_decode_free(&decoded), 0);

      Stored cd = checkin_do(h, o, o.dir2_oid);
      CHILD_CHECK_EQ(cd.status, 0);
      int32_t count = -1;
      char **names = nullptr;
      tbs_dbid_t *dirs = nullptr;
      payload = {};
      CHILD_CHECK_EQ(oplog_get_checkin_do(h, &ckout, &ver, &vf, &num, &count, &names, &dirs,
                                          &cd.ent, &payload, &decoded),
                     0);
      CHILD_CHECK_EQ(count, 2);
      CHILD_CHECK(dirs != nullptr && dirs[0] == o.dir1 && dirs[1] == o.dir2);
      CHILD_CHECK(names != nullptr && std::string(names[0]) == "a.o" &&
                  std::string(names[1]) == "b.o");
      CHILD_CHECK_EQ(vf.size, 11);
      // The dbid array is an allocation of its own and is freed apart from the decoded payload.
      // The names have no free of their own, so they are checked before the payload goes.
      stg_free(dirs);
      CHILD_CHECK_EQ(oplog_decode_free(&decoded), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Kind 175 carries the two reservation flags swapped; its get swaps them back.
TEST_F(OplogStore, Kind175SwapsTheReservationFlags) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 6);
    const Objects o = objects(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The two flags have to differ for the swap to show. With 1 and 1, as in the round trip above,
    // a form stored without the swap would read back the same.
    Stored co = checkout(h, o, 1, 0, 0);
    CHILD_CHECK_EQ(co.status, 0);
    CHILD_CHECK_EQ(co.kind(), 175);
    vob_oplog_data_t d{};
    vob_oplog_data_t *held = nullptr;
    CHILD_CHECK_EQ(oplog_decode_data(co.bytes.data(), co.bytes.size(), &d, &held), 0);
    // The raw record holds reserve 0 and pending 1 for a checkout stored with reserve 1 and
    // pending 0. Code that reads the fields directly sees them exchanged; code that goes through
    // the get sees 1 and 0.
    CHILD_CHECK_EQ(d.u.checkout_175.reserve, 0);
    CHILD_CHECK_EQ(d.u.checkout_175.pending_reserve, 1);
    CHILD_CHECK_EQ(d.u.checkout_175.not_master_ok, 0);
    (void)oplog_decode_free(&held);
    CheckoutGot c;
    CHILD_CHECK_EQ(c.get(h, &co.ent), 0);
    CHILD_CHECK_EQ(c.reserve, 1);
    CHILD_CHECK_EQ(c.pending, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A kind-36 entry whose payload names a predecessor gives predecessor 0 and leaves the number.
TEST_F(OplogStore, OldestCheckoutGivesNoPredecessor) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8);
    const Objects o = objects(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Built by hand because at level 8 the store routine would choose kind 175. The fields not set
    // stay zero, which is why host and path come back null in place of "unset".
    vob_oplog_data_t p{};
    p.op = 36;
    p.u.checkout_v2.ckout_ver_oid = o.ckout_oid;
    p.u.checkout_v2.branch_oid = o.branch_oid;
    // A seeded version's oid, so the predecessor 0 below comes from the form and not from a lookup
    // that found nothing.
    p.u.checkout_v2.pred_ver_oid = o.pred_oid;
    p.u.checkout_v2.pred_ver_num = 4;
    const objtest::Entry e = objtest::entry_of(36, p, TBS_OID_NULL, 1);
    CheckoutGot c;
    CHILD_CHECK_EQ(c.get(h, &e.ent), 0);
    CHILD_CHECK_EQ(c.branch, o.branch);
    CHILD_CHECK_EQ(c.pred, 0u);
    CHILD_CHECK_EQ(c.pred_num, 99u);
    CHILD_CHECK(c.host == nullptr && c.pname == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A VOB below a form's minimum level refuses it with the form's name; at the minimum it
// takes it.  Kinds 33, 36 and the checkins need no level.
TEST_F(OplogStore, FormsBelowTheirLevelAreRefused) {
  // `minimum` is the lowest level that takes the form. A minimum of 0 stands for no limit; such a
  // case has no refusal to test and therefore no label.
  struct Case {
    vob_oplog_op_t kind;
    vob_feature_level_t minimum;
    const char *label;
  };
  const Case cases[] = {{139, 2, "v4 mkbranch"},        {170, 5, "v6 mkbranch"},
                        {113, 1, "v3 branch checkout"}, {134, 2, "v4 branch checkout"},
                        {171, 5, "v6 branch checkout"}, {175, 6, "v7 branch checkout"},
                        {33, 0, nullptr},               {36, 0, nullptr},
                        {172, 0, nullptr},              {173, 0, nullptr}};
  for (const Case &k : cases) {
    for (const bool below : {true, false}) {
      if (below && k.minimum == 0) continue;
      // Kind 139, with minimum 2, runs at level 1, where it must be refused, and at level 2, where
      // it must be taken. Kinds with minimum 0 run once, at level 0.
      const vob_feature_level_t level = below ? k.minimum - 1 : k.minimum;
      const std::string name =
          "kind " + std::to_string(k.kind) + " at level " + std::to_string(level);
      SCOPED_TRACE(name);
      const auto r = with_vob([&](Servers &s) {
        level_vob(s, level);
        const Objects o = objects(s);
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        vob_oplog_data_t p{};
        p.op = k.kind;
        // Every form's record begins with the same oids at the same places as far as these
        // routines read them; the branch forms' and checkout forms' oids are set per record.
        switch (k.kind) {
          // Just the element is named in the branch forms, and the other oids stay zero. Status 0
          // is still expected at the minimum level, so the gets have to let zero oids through.
          case 139: p.u.mkbranch_v6.elem_oid = o.elem_oid; break;
          case 170: p.u.mkbranch.elem_oid = o.elem_oid; break;
          case 33: p.u.mkbranch_v3.elem_oid = o.elem_oid; break;
          default: break;
        }
        const objtest::Entry e = objtest::entry_of(k.kind, p, TBS_OID_NULL, 1);
        vob_oplog_data_t payload{};
        tbs_status_t st = 0;
        tbs_dbid_t d1 = 0, d2 = 0, d3 = 0;
        tbs_oid_t o1{}, o2{};
        tbs_fstat_db_t f1{}, f2{};
        int flag = 0;
        uint32_t n = 0;
        vob_oplog_data_t *decoded = nullptr;
        if (k.kind == 33 || k.kind == 139 || k.kind == 170) {
          st = oplog_get_mkbranch(h, &d1, &o1, &d2, &d3, &o2, &f1, &f2, &flag, &e.ent, &payload);
          // Set after a success alone, so the common free below gets null when the get refused.
          // The checkout branch leaves it null too, since CheckoutGot frees its own payload.
          decoded = st == 0 ? &payload : nullptr;
        } else if (k.kind == 172) {
          st = oplog_get_checkin(h, &o1, &o2, &f1, &n, &e.ent, &payload, &decoded);
        } else if (k.kind == 173) {
          int32_t count = 0;
          char **names = nullptr;
          tbs_dbid_t *dirs = nullptr;
          st = oplog_get_checkin_do(h, &o1, &o2, &f1, &n, &count, &names, &dirs, &e.ent, &payload,
                                    &decoded);
        } else {
          CheckoutGot c;
          st = c.get(h, &e.ent);
          d1 = c.branch;
        }
        (void)oplog_decode_free(&decoded);
        CASE_CHECK(st == (below ? TBS_ST_FEATURE_LEVEL_TOO_LOW : 0), name);
        // The level has to be checked before outputs are filled. In the branch forms elem_oid
        // names a seeded element, so a get that looked it up and stored the dbid first would leave
        // a value other than 0 here.
        if (below) CASE_CHECK(d1 == 0, name);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      if (below) {
        // For kind 139 the text is: Operation "v4 mkbranch" not valid while VOB feature level is
        // less than 2. The number is the form's minimum, not the VOB's own level.
        EXPECT_THAT(r.err, HasSubstr(std::string("Operation \"") + k.label +
                                     "\" not valid while VOB feature level is less than " +
                                     std::to_string(k.minimum) + ".\n"));
      } else {
        EXPECT_THAT(r.err, Not(HasSubstr("not valid while VOB feature level")));
      }
    }
  }
}

// An entry whose kind is not its payload's is refused whether or not the facility traces
// (1072); only with tracing at level 1 is the internal error reported.  A kind the routine
// does not read is the unexpected error, 1001.  Neither fills an output.
TEST_F(OplogStore, KindMismatchAndForeignKindsAreRefused) {
  struct Case {
    const char *name;
    vob_oplog_op_t header, payload;
    bool traced;
    tbs_status_t status;
    const char *message;  // nullptr: none of the two
  };
  // In the first two cases header and payload disagree, and tracing changes the log but not the
  // status. In the third both say 36, so the entry is consistent and is refused just because the
  // mkbranch get does not read that kind.
  const Case cases[] = {
      {"33 carrying 36, untraced", 33, 36, false, TBS_ST_EINVAL, nullptr},
      {"33 carrying 36, traced", 33, 36, true, TBS_ST_EINVAL,
       "Invalid input arguments to \"oplog_get_mkbranch\""},
      {"36 into the mkbranch get", 36, 36, false, TBS_ST_ERROR, "Unexpected error."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const size_t invalid_before = logged("Invalid input arguments");
    const size_t unexpected_before = logged("Unexpected error.");
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8);
      const Objects o = objects(s);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t p{};
      p.op = k.payload;
      // The oid belongs to a seeded object, so the refusal comes from the kind and not from an
      // object the VOB lacks.
      p.u.checkout_v2.ckout_ver_oid = o.elem_oid;
      const objtest::Entry e = objtest::entry_of(k.header, p, TBS_OID_NULL, 1);
      if (k.traced) {
        imsg_set_trace_subsys("vob/oplog");
        imsg_set_trace_verbosity(1);
      }
      // The outputs are marked with 5 and oid_n(9), not with zeros, so an output that the get
      // merely cleared would also count as filled.
      tbs_dbid_t elem = 5, brtype = 5, from = 5;
      tbs_oid_t branch = oid_n(9), zero = oid_n(9);
      tbs_fstat_db_t bf{}, zf{};
      int master = 5;
      vob_oplog_data_t payload{};
      const tbs_status_t st = oplog_get_mkbranch(h, &elem, &branch, &brtype, &from, &zero, &bf,
                                                 &zf, &master, &e.ent, &payload);
      // Tracing is switched back off directly after the call, so nothing but the get under test
      // runs with it on.
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK(elem == 5 && brtype == 5 && from == 5 && master == 5);
      CHILD_CHECK(same_oid(branch, oid_n(9)) && same_oid(zero, oid_n(9)));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 looks at the start of the string alone, which makes this a test for
    // the prefix. A case with a message thus expects one of the two counts to grow by 1 and the
    // other to stay; a case without one expects both to stay.
    const bool invalid = k.message != nullptr && std::string(k.message).rfind("Invalid", 0) == 0;
    const bool unexpected = k.message != nullptr && !invalid;
    EXPECT_EQ(logged("Invalid input arguments"), invalid_before + (invalid ? 1 : 0));
    EXPECT_EQ(logged("Unexpected error."), unexpected_before + (unexpected ? 1 : 0));
    if (invalid) {
      EXPECT_GT(logged(k.message), 0u);
    }
  }
}

// An oid this VOB lacks is saved as the missing one and refuses the replay (1028): the second
// directory element of a checkin with names, a branch creation's branch type.
TEST_F(OplogStore, MissingOidsAreSavedAndRefused) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8);
    Objects o = objects(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t absent = oid_n(0x55);
    // The store succeeds although the VOB lacks the second directory: it writes oids as given, and
    // the refusal comes when the get turns them into dbids.
    Stored cd = checkin_do(h, o, absent);
    CHILD_CHECK_EQ(cd.status, 0);
    tbs_oid_t ckout{}, ver{};
    tbs_fstat_db_t vf{};
    uint32_t num = 0;
    int32_t count = -1;
    char **names = nullptr;
    tbs_dbid_t *dirs = nullptr;
    vob_oplog_data_t payload{};
    vob_oplog_data_t *decoded = nullptr;
    CHILD_CHECK_EQ(oplog_get_checkin_do(h, &ckout, &ver, &vf, &num, &count, &names, &dirs,
                                        &cd.ent, &payload, &decoded),
                   TBS_ST_REPLAY_MISSING_INPUT);
    CHILD_CHECK(same_oid(vob::replica::missing_oid(), absent));
    // The first directory was found before the second failed, yet no partly filled array is handed
    // back: dirs and decoded are null and count keeps its starting -1. After a refusal the caller
    // has nothing to free.
    CHILD_CHECK(decoded == nullptr && dirs == nullptr && count == -1);

    // A different oid from the first half, so the check below shows that a new refusal replaces
    // the saved one.
    const tbs_oid_t other = oid_n(0x56);
    o.brtype_oid = other;
    Stored mk = mkbranch(h, o, fstat_of(1), 0);
    CHILD_CHECK_EQ(mk.status, 0);
    tbs_dbid_t elem = 0, brtype = 0, from = 0;
    tbs_oid_t branch{}, zero{};
    tbs_fstat_db_t bf{}, zf{};
    int master = 0;
    payload = {};
    CHILD_CHECK_EQ(oplog_get_mkbranch(h, &elem, &branch, &brtype, &from, &zero, &bf, &zf, &master,
                                      &mk.ent, &payload),
                   TBS_ST_REPLAY_MISSING_INPUT);
    CHILD_CHECK(same_oid(vob::replica::missing_oid(), other));
    // The element itself exists in the VOB, but its dbid is not handed out when a later oid is
    // missing.
    CHILD_CHECK_EQ(elem, 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// --- Configuration records of a replayed checkin ---

class OplogStoreCr : public OplogStore {
 protected:
  // A leaf part: VOB-resident data, one derived object.
  struct Leaf {
    char bytes[8] = "packed";
    tbs_cr_compressed_t data{6, 6, bytes};
    tbs_oid_t oid{};
    vob_oplog_cr_t part{};
    // The part points at this object's own data and oid, so a Leaf must stay where it was built:
    // copying is deleted, and the vectors hold it through unique_ptr so that their growth does not
    // move it. Its sub-record count stays 0 unless a test sets it. 41 and 42 come back as the
    // stored record's value1 and value2.
    explicit Leaf(const tbs_oid_t &o) : oid(o) {
      part.cr = &data;
      part.do_count = 1;
      part.do_oids = &oid;
      part.count1 = 41;
      part.count2 = 42;
    }
    Leaf(const Leaf &) = delete;
    Leaf &operator=(const Leaf &) = delete;
  };
  // Distinct for each n, so every part has a derived object of its own. The large tree uses 1 to
  // 2460 for leaves, 100000 to 100039 for the middle parts and 200000 for the root, which do not
  // overlap.
  static tbs_oid_t nth_oid(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = 0x70000000u + n;
    o.node[0] = 0x77;
    return o;
  }
  // Takes the database lock itself, so the tests call it while they hold no lock of their own.
  static size_t records(Servers &s) {
    auto g = s.db.lock();
    return s.vob->cr_records.size();
  }
};

// A tree of 2500 sub-records stored within one checkin commits after the 1000th and the
// 2000th: two commits inside the caller's transaction, which stays open at its depth.
TEST_F(OplogStoreCr, LargeTreeCommitsEveryThousandRecords) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    constexpr uint32_t kSubs = 2500;
    // Forty parts of 62 or 63 leaves each, under the root: depth 3.
    std::vector<std::unique_ptr<Leaf>> leaves;
    // Sized once and not resized afterwards, because the middle parts keep pointers into this
    // array.
    std::vector<vob_oplog_subcr_t> leaf_refs(kSubs - 40);
    for (uint32_t i = 0; i < kSubs - 40; ++i) {
      leaves.push_back(std::make_unique<Leaf>(nth_oid(i + 1)));
      leaf_refs[i].kind = VOB_OPLOG_SUBCR_CR;
      leaf_refs[i].u.cr = &leaves.back()->part;
    }
    std::vector<std::unique_ptr<Leaf>> mids;
    std::vector<vob_oplog_subcr_t> mid_refs(40);
    for (uint32_t m = 0, at = 0; m < 40; ++m) {
      // 2460 leaves over 40 parts is 61 with 20 left over, so the first 20 parts take 62 leaves
      // and the other 20 take 61: 1240 + 1220 = 2460. Each part's leaves are one run of leaf_refs,
      // starting at `at`.
      const uint32_t n = (kSubs - 40) / 40 + (m < (kSubs - 40) % 40 ? 1 : 0);
      mids.push_back(std::make_unique<Leaf>(nth_oid(100000 + m)));
      mids.back()->part.subcr_count = int32_t(n);
      mids.back()->part.subcrs = &leaf_refs[at];
      at += n;
      mid_refs[m].kind = VOB_OPLOG_SUBCR_CR;
      mid_refs[m].u.cr = &mids.back()->part;
    }
    Leaf root(nth_oid(200000));
    root.part.subcr_count = 40;
    root.part.subcrs = mid_refs.data();
    db_db_h_t outer = nullptr, inner = nullptr;
    // Two nested starts, so that a commit in the middle of the tree has more than one level to
    // restore.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &outer), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &inner), 0);
    const size_t commits = s.calls(kProcCommit);
    int32_t counter = 0;
    std::vector<vob_cr_h_t> handles(40);
    // Sub-records go first, because the root's record is made from their handles: this call fills
    // one handle for each of the root's 40 direct parts, and the next one stores the root with
    // them.
    CHILD_CHECK_EQ(oplog_store_sub_cr(h, &root.part, handles.data(), &counter), 0);
    vob_cr_h_t made = 0;
    CHILD_CHECK_EQ(oplog_store_one_cr(h, &root.part, handles.data(), &made), 0);
    // The counter covers the 40 middle parts and 2460 leaves but not the root, while the VOB ends
    // up with 2501 records. The commits fall at 1000 and 2000, and the last 500 sub-records wait
    // for the caller's own end.
    CHILD_CHECK_EQ(counter, int32_t(kSubs));
    CHILD_CHECK_EQ(s.calls(kProcCommit) - commits, 2u);
    int32_t area = 0, intent = 0, level = 0;
    CHILD_CHECK_EQ(map_get_curr_trans_info(h, &area, &intent, &level), 0);
    CHILD_CHECK_EQ(level, 2);
    CHILD_CHECK_EQ(map_db_is_write_trans(h), 1);
    db_db_h_t dbh = nullptr;
    // The handles from the two starts are not used for the ends. The commits on the way have ended
    // and reopened the transaction, so the current handle is fetched anew for each level.
    CHILD_CHECK_EQ(map_get_dbh(h, 0, 1, &dbh), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(map_get_dbh(h, 0, 1, &dbh), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(records(s), size_t(kSubs) + 1);
    {
      auto g = s.db.lock();
      const auto &rec = s.vob->cr_records.at(made);
      CHILD_CHECK_EQ(rec.subs.size(), 40u);
      CHILD_CHECK(rec.has_data && rec.data == "packed");
      CHILD_CHECK_EQ(rec.value1, 41u);
      CHILD_CHECK_EQ(rec.value2, 42u);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The first derived object's record is reused: one without a view as it is, one whose data a
// view holds with the entry's data in its place.
TEST_F(OplogStoreCr, ExistingRecordIsReused) {
  for (const bool in_view : {false, true}) {
    SCOPED_TRACE(in_view ? "in a view" : "in the VOB");
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t dobj = seed(s, 9, "x.o");
      tbs_oid_t do_oid{};
      constexpr db_dbid_t kRecord = 7000, kView = 6000;
      {
        auto g = s.db.lock();
        do_oid = s.vob->find(dobj)->oid;
        vobdb::Vob::CrRecord c;
        // The record lists the derived object and, further down, the object's row names the
        // record; both directions are set up so that the store can get from the entry's oid to
        // this record.
        c.oids = {do_oid};
        c.dos = {dobj};
        if (in_view) {
          s.vob->queries.views[kView] = vobdb::ViewRow{vobtest::uuid(5), "hostB", "/v.vws"};
          c.view = kView;
        } else {
          c.has_data = true;
          c.fmt_version = 6;
          c.data = "old";
        }
        s.vob->cr_records[kRecord] = c;
        s.vob->do_records[dobj].record = kRecord;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      Leaf leaf(do_oid);
      vob_cr_h_t cr = 0;
      int32_t counter = 0;
      CHILD_CHECK_EQ(oplog_store_cr(&leaf.part, h, &cr, &counter), 0);
      CHILD_CHECK_EQ(cr, kRecord);
      // A reused record counts like a new one, although the number of records stays at 1.
      CHILD_CHECK_EQ(counter, 1);
      CHILD_CHECK_EQ(records(s), 1u);
      CHILD_CHECK_EQ(s.calls(209), 0u);
      CHILD_CHECK_EQ(s.calls(211), in_view ? 1u : 0u);
      auto g = s.db.lock();
      const auto &rec = s.vob->cr_records.at(kRecord);
      CHILD_CHECK(rec.has_data);
      // Without a view the record keeps "old" even though the entry brings "packed". With a view
      // the entry's data is put in and the record's view becomes 0, so in both cases the data ends
      // up in the VOB.
      CHILD_CHECK_EQ(rec.data, in_view ? "packed" : "old");
      CHILD_CHECK_EQ(rec.view, 0u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Refused parts: an unknown sub-record kind, a kind-1 sub-record naming a derived object this
// VOB lacks, a missing part, and a chain deeper than the codec carries (here a cycle).
TEST_F(OplogStoreCr, RefusedParts) {
  struct Case {
    const char *name;
    int shape;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {{"kind 3", 0, TBS_ST_ERROR, "Unexpected error."},
                        {"missing derived object", 1, TBS_ST_REPLAY_MISSING_INPUT, nullptr},
                        {"null nested part", 2, TBS_ST_ERROR,
                         "Invalid input arguments to \"oplog_store_cr\""},
                        {"cycle", 3, TBS_ST_ERROR, "Unexpected error."}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = k.message != nullptr ? logged(k.message) : 0;
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      Leaf root(nth_oid(1));
      vob_oplog_subcr_t sub{};
      const tbs_oid_t absent = oid_n(0x66);
      switch (k.shape) {
        case 0: sub.kind = 3; break;
        case 1: sub.kind = VOB_OPLOG_SUBCR_OID; sub.u.oid = absent; break;
        case 2: sub.kind = VOB_OPLOG_SUBCR_CR; sub.u.cr = nullptr; break;
        // The root is its own sub-record, so following the chain never reaches an end; the limit
        // on depth is what stops it.
        default: sub.kind = VOB_OPLOG_SUBCR_CR; sub.u.cr = &root.part; break;
      }
      root.part.subcr_count = 1;
      root.part.subcrs = &sub;
      vob_cr_h_t cr = 5;
      // No counter is passed, so the routine has to work without one. The handle starts as 5 and
      // must be 0 after each refusal.
      CHILD_CHECK_EQ(oplog_store_cr(&root.part, h, &cr, nullptr), k.status);
      CHILD_CHECK_EQ(cr, 0u);
      if (k.shape == 1) CHILD_CHECK(same_oid(vob::replica::missing_oid(), absent));
      // The parent is not stored once one of its parts is refused, so no record remains, and the
      // call leaves no transaction open behind it.
      CHILD_CHECK_EQ(records(s), 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      // Exactly one more message: for the cycle, the levels that unwind after the refusal must not
      // each report it again.
      EXPECT_EQ(logged(k.message), before + 1);
    }
  }
}

// Without a write transaction the flush does nothing; inside one it commits once and leaves
// the same depth open.
TEST_F(OplogStoreCr, FlushCommitsAndReopensEveryLevel) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const size_t before = s.calls(kProcCommit);
    CHILD_CHECK_EQ(oplog_flush_trans(h), 0);
    CHILD_CHECK_EQ(s.calls(kProcCommit), before);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    db_db_h_t a = nullptr, b = nullptr, c = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &a), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &b), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &c), 0);
    CHILD_CHECK_EQ(oplog_flush_trans(h), 0);
    // Three nested levels make one commit, not three, since the nested starts share one database
    // transaction.
    CHILD_CHECK_EQ(s.calls(kProcCommit), before + 1);
    int32_t area = 0, intent = 0, level = 0;
    CHILD_CHECK_EQ(map_get_curr_trans_info(h, &area, &intent, &level), 0);
    CHILD_CHECK_EQ(level, 3);
    CHILD_CHECK_EQ(intent, int32_t(MAP_DB_INTENT_WRITE));
    for (int i = 0; i < 3; ++i) {
      db_db_h_t dbh = nullptr;
      // The handle is fetched for each level, as the flush has replaced the transaction that a, b
      // and c were started in. Ending all three adds a single commit, which gives before + 2 in
      // total.
      CHILD_CHECK_EQ(map_get_dbh(h, 0, 1, &dbh), 0);
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    }
    CHILD_CHECK_EQ(s.calls(kProcCommit), before + 2);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace oplog_store_test
}  // namespace
