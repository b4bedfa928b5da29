// Object file status and searches against hostA's database stand-in over real RPC: the merge
// of a version's or branch's status with its element's, the file and directory tests, and the
// searches for hyperlinks and triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlink_fixture.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"

namespace {
namespace obj_fstat_test {

using hlinktest::Arrow;
using objtest::Servers;
using vobtest::oid;

constexpr vob_mtype_t kDirVersion = 3;
constexpr vob_mtype_t kFileElement = 5;
constexpr vob_mtype_t kVersion = 8;
constexpr vob_mtype_t kBranch = 11;
constexpr vob_mtype_t kHltype = 16;

class ObjFstat : public hlinktest::HlinkTest {
 protected:
  static credutl_sid_t sid(const char *text) {
    credutl_sid_t s{};
    credutl_str_to_sid(text, &s);
    return s;
  }
  // An object with its element and stored file status.
  static db_dbid_t with_fstat(Servers &s, vob_mtype_t mtype, db_dbid_t element,
                              const tbs_fstat_db_t &fs) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    // Links the object to the element whose status gets merged into its own. Elements themselves
    // pass 0, and they must be created first because the others need their dbid.
    o.element = element;
    o.fstat = fs;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
};

// The seeded values differ between element and version or branch wherever the source of a merged
// field matters, so each expected number can come from one place only.
TEST_F(ObjFstat, VersionsAndBranchesTakeTheirElementsView) {
  const auto r = with_vob([&](Servers &s) {
    tbs_fstat_db_t e{};
    e.type = 1;
    e.mode = 0640;
    e.nlink = 3;
    e.usid = sid("UNIX:UID-5000");
    e.gsid = sid("UNIX:GID-6000");
    e.ctime = {2000, 7};
    const db_dbid_t element = with_fstat(s, kFileElement, 0, e);
    tbs_fstat_db_t v{};
    v.type = 1;
    v.mode = 101;  // the line count plus one, low word
    v.nlink = 0;   // high word
    v.size = 1000;
    v.ino = 77;
    v.mtime = {1500, 9};
    v.ctime = {1000, 1};
    v.usid = sid("UNIX:UID-7777");
    const db_dbid_t version = with_fstat(s, kVersion, element, v);
    tbs_fstat_db_t d{};
    d.type = 2;
    d.nlink = 2;
    d.ctime = {3000, 0};  // later than the element's: kept
    const db_dbid_t dir_version = with_fstat(s, kDirVersion, element, d);
    tbs_fstat_db_t b{};
    b.mode = 0777;
    b.ino = 5;
    const db_dbid_t branch = with_fstat(s, kBranch, element, b);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    // The line count is 101 - 1 = 100. Mode 1 adds one byte per line (1000 + 100), mode 3 takes
    // one away (1000 - 100), and modes 0 and 2 leave the stored size.
    const int64_t sizes[] = {1000, 1100, 1000, 900};
    for (int mode = 0; mode < 4; ++mode) {
      tbs_fstat_db_t got{};
      CHILD_CHECK_EQ(obj_get_fstat_db(h, version, mode, &got), 0);
      CHILD_CHECK_EQ(got.size, sizes[mode]);
    }
    tbs_fstat_db_t of_element{}, got{};
    // The element's identities as this same handle reads them serve as the reference below, so the
    // comparison does not depend on the form in which they were seeded.
    CHILD_CHECK_EQ(obj_get_stored_fstat_db(h, element, &of_element), 0);
    CHILD_CHECK_EQ(obj_get_fstat_db(h, version, 0, &got), 0);
    CHILD_CHECK_EQ(got.mode, 0640u);
    CHILD_CHECK_EQ(got.nlink, 3u);
    CHILD_CHECK(credutl_sid_eq(&got.usid, &of_element.usid));
    CHILD_CHECK(credutl_sid_eq(&got.gsid, &of_element.gsid));
    // The stored 77 gives way to the element's dbid, so versions of one element share an inode
    // number.
    CHILD_CHECK_EQ(got.ino, element);
    // The later change time wins: the element's 2000 over the version's 1000. The access time is
    // the version's own modification time.
    CHILD_CHECK_EQ(got.ctime.tv_sec, 2000);
    CHILD_CHECK_EQ(got.atime.tv_sec, 1500);
    CHILD_CHECK_EQ(got.atime.tv_usec, 9);

    CHILD_CHECK_EQ(obj_get_fstat_db(h, dir_version, 0, &got), 0);
    // Link counts of a directory version add up: its own 2 plus the element's 3.
    CHILD_CHECK_EQ(got.nlink, 5u);
    CHILD_CHECK_EQ(got.ctime.tv_sec, 3000);
    CHILD_CHECK_EQ(got.ino, element);

    CHILD_CHECK_EQ(obj_get_fstat_db(h, branch, 0, &got), 0);
    CHILD_CHECK_EQ(got.mode, 0640u);
    // A branch takes its mode from the element but its own dbid as inode number, neither the
    // stored 5 nor the element's dbid.
    CHILD_CHECK_EQ(got.ino, branch);

    // The stored status stays as it is.
    CHILD_CHECK_EQ(obj_get_stored_fstat_db(h, version, &got), 0);
    CHILD_CHECK(!credutl_sid_eq(&of_element.usid, &got.usid));
    CHILD_CHECK_EQ(got.size, 1000);
    CHILD_CHECK_EQ(got.mode, 101u);

    credutl_sid_t user{}, group{};
    CHILD_CHECK_EQ(obj_get_owner_group(h, version, &user, &group), 0);
    CHILD_CHECK(credutl_sid_eq(&user, &of_element.usid));

    struct Case {
      db_dbid_t obj;
      int file, dir;
    };
    // The element is seeded with type 1, like the file version, yet it counts as a directory, and
    // so does its branch. Only the version of a file answers as a file.
    const Case cases[] = {{version, 1, 0}, {dir_version, 0, 1}, {element, 0, 1}, {branch, 0, 1}};
    for (const Case &c : cases) {
      // 7 is neither answer, so a call that succeeds without writing its result is caught.
      int is = 7;
      CHILD_CHECK_EQ(obj_is_file(h, c.obj, &is), 0);
      CHILD_CHECK_EQ(is, c.file);
      CHILD_CHECK_EQ(obj_is_dir(h, c.obj, &is), 0);
      CHILD_CHECK_EQ(is, c.dir);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ObjFstat, HyperlinkSearchesReadTheSmallerSide) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t type = object(s.db, s.vob, kHltype, oid(10), "Tested");
    wk(s.db, s.vob, 13, type);
    const tbs_dbid_t a = object(s.db, s.vob, kFileElement, oid(11));
    const tbs_dbid_t b = object(s.db, s.vob, kFileElement, oid(12));
    const tbs_dbid_t c = object(s.db, s.vob, kFileElement, oid(13));
    const tbs_dbid_t hl = object(s.db, s.vob, 10, oid(14), "", type);
    const tbs_dbid_t hl_ac = object(s.db, s.vob, 10, oid(93), "", type);
    auto hyperlink = [&](db_dbid_t handle, int hl_oid, const tbs_oid_t &from,
                         const tbs_oid_t &to) {
      Arrow x;
      x.type = type;
      x.hlink_vob = s.vob_oid;
      // An arrow names its hyperlink by oid while the searches return a dbid: oid 14 leads to hl
      // and 93 to hl_ac. No objects are made here for 90, 91 and 95.
      x.hlink = oid(hl_oid);
      x.from_vob = x.to_vob = s.vob_oid;
      x.from_obj = from;
      x.to_obj = to;
      auto g = s.db.lock();
      s.db.hlinks().by_vob[s.vob][handle] = x;
    };
    auto arrives = [&](db_dbid_t obj, db_dbid_t handle) {
      auto g = s.db.lock();
      s.db.reads().arrows[obj].push_back({handle, type, false});
    };
    auto leaves = [&](db_dbid_t obj, db_dbid_t handle) {
      auto g = s.db.lock();
      s.db.reads().arrows[obj].push_back({handle, type, true});
    };
    // B has three arrows arriving, the last from A: B's side alone is read.
    hyperlink(900, 90, oid(13), oid(12));
    hyperlink(901, 91, oid(13), oid(12));
    hyperlink(902, 14, oid(11), oid(12));
    for (db_dbid_t h : {900, 901, 902}) arrives(b, h);
    leaves(a, 902);
    leaves(a, 903);
    hyperlink(903, 93, oid(11), oid(13));
    leaves(c, 904);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Counts the logged requests of procedure 145 that name the object.
    auto asked_for = [&](db_dbid_t obj) {
      size_t n = 0;
      s.db.each_request<145>([&](const auto &over) { n += over.object == obj; });
      return n;
    };

    vobh_t found_vob = nullptr;
    tbs_dbid_t found = 0;
    CHILD_CHECK_EQ(obj_find_wk_hlink(h, a, h, b, 7, &found_vob, &found), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_find_wk_hlink(h, a, h, b, 13, &found_vob, &found), 0);
    CHILD_CHECK(found_vob == h);
    CHILD_CHECK_EQ(found, hl);
    // B's three arrivals suffice although A has only two arrows leaving. The count also covers the
    // refused call with number 7.
    CHILD_CHECK_EQ(asked_for(a), 0u);
    CHILD_CHECK(asked_for(b) > 0);

    // B with twenty arriving, A with one leaving: A's side is read.
    for (db_dbid_t x = 910; x < 927; ++x) {
      hyperlink(x, 95, oid(13), oid(12));
      arrives(b, x);
    }
    // Drops the first search's requests, which would otherwise spoil the exact count for B.
    s.db.server().clear_requests();
    found = 0;
    CHILD_CHECK_EQ(obj_find_wk_hlink(h, a, h, b, 13, &found_vob, &found), 0);
    CHILD_CHECK_EQ(found, hl);
    CHILD_CHECK(asked_for(a) > 0);
    CHILD_CHECK_EQ(asked_for(b), 1u);  // its first batch only

    // The hyperlink from A to C of that type; none to an object without one.
    obj_find_hlink_args_t args{h, a, h, c, type, nullptr, 0};
    CHILD_CHECK_EQ(obj_find_hlink(&args), 0);
    CHILD_CHECK(args.hlink_vobh == h);
    CHILD_CHECK_EQ(args.hlink, hl_ac);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.db.reads().open_scans(), 0u);
    }
    args.far_obj = a;
    CHILD_CHECK_EQ(obj_find_hlink(&args), TBS_ST_NOT_FOUND);
    // The struct still held hl_ac from the search before, so zero shows that a failed search
    // clears the result.
    CHILD_CHECK_EQ(args.hlink, 0u);
    args.hltype = a;  // not a hyperlink type
    CHILD_CHECK_EQ(obj_find_hlink(&args), TBS_ST_EINVAL);

    int has = 7;
    // C's list holds one arrow, 904, and it leaves C: asking with 1 finds it, with 0 nothing.
    CHILD_CHECK_EQ(obj_has_hlink(h, c, 0, 1, &has), 0);
    CHILD_CHECK_EQ(has, 1);
    CHILD_CHECK_EQ(obj_has_hlink(h, c, 0, 0, &has), 0);
    CHILD_CHECK_EQ(has, 0);
    {
      auto g = s.db.lock();
      s.db.reads().triggers[c] = {31, 32, 33, 34, 35, 36};
      CHILD_CHECK_EQ(s.db.reads().open_scans(), 0u);
    }
    // 36 is the last of six triggers and 37 is absent, so neither answer can come from the head of
    // the list alone.
    CHILD_CHECK_EQ(obj_has_trigger(h, c, 36, 1, &has), 0);
    CHILD_CHECK_EQ(has, 1);
    CHILD_CHECK_EQ(obj_has_trigger(h, c, 37, 1, &has), 0);
    CHILD_CHECK_EQ(has, 0);
    auto g = s.db.lock();
    // Scans must be closed whether the search ended on a match or ran out.
    CHILD_CHECK_EQ(s.db.reads().open_scans(), 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace obj_fstat_test
}  // namespace
