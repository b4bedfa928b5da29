// Derived-object reads against hostA's database stand-in: id strings, the record's names
// handed over or copied, the in-use flag from the reference area, data pathnames, lookups by
// id string, configuration records of many derived objects in chunks, the derived objects of
// a junk directory, and the views' counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"
#include "read_frame_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/version/do.h"

namespace {
namespace do_test {

using readtest::count_of;
using readtest::fresh;
using readtest::sent;
using vobtest::Servers;

constexpr vob_mtype_t kDo = 9;
constexpr vob_mtype_t kDirElem = 2;
constexpr vob_mtype_t kPool = 12;

tbs_oid_t oid_of(uint8_t n) {
  tbs_oid_t o;
  std::memset(&o, n, sizeof o);
  return o;
}

struct Seed {
  db_dbid_t dir = 0, other_dir = 0, pool = 0;
};

// A derived object with oid `n`, its names and record.
db_dbid_t make_do(Servers &s, uint8_t n, std::vector<std::pair<db_dbid_t, std::string>> names,
                  bool has_data = false, db_dbid_t place = 0, db_dbid_t pool = 0,
                  db_dbid_t record = 0, int64_t mtime = 0) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  vobdb::Object o;
  o.mtype = kDo;
  o.oid = oid_of(n);
  o.fstat.mtime.tv_sec = decltype(o.fstat.mtime.tv_sec)(mtime);
  const db_dbid_t d = f.object(o);
  vobdb::Vob::DoRecord rec;
  rec.has_data = has_data;
  rec.place = place;
  rec.pool = pool;
  rec.record = record;
  rec.names = std::move(names);
  s.vob->do_records[d] = rec;
  return d;
}

Seed seed_dirs(Servers &s) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  Seed t;
  vobdb::Object dir;
  dir.mtype = kDirElem;
  t.dir = f.object(dir);
  t.other_dir = f.object(dir);
  vobdb::Object pool;
  pool.mtype = kPool;
  pool.name = "ddft";
  pool.pool_kind = 2;
  t.pool = f.object(pool);
  return t;
}

class DoRead : public objtest::ObjTest {
 protected:
  static vobh_t handle(Servers &s) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    s.db.server().clear_requests();
    return h;
  }
};

// The id string is the short date-time token of the stored mtime, "." and the dbid; a buffer
// one byte short is 1084.
TEST_F(DoRead, IdentifierStrings) {
  const auto r = with_vob([&](Servers &s) {
    (void)seed_dirs(s);
    const int64_t when = 1700000000;
    const db_dbid_t d = make_do(s, 1, {}, false, 0, 0, 0, when);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const std::string want = std::string(date_fmt_token_short_date_time(when)) + "." +
                             std::to_string(d);
    char buf[128];
    CHILD_CHECK_EQ(do_get_idstr(h, d, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), want);
    CHILD_CHECK_EQ(do_get_idstr(h, d, want.size(), buf), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(do_get_idstr(h, d, want.size() + 1, buf), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The two forms of the date in a fixed zone, in either style: within the last year day,
// month, hours and minutes; older day, month and the four-digit year.  The object layer's extended name of a
// derived object is its id string.
TEST_F(DoRead, IdentifierStringDateForms) {
  const auto r = with_vob([&](Servers &s) {
    CHILD_CHECK_EQ(setenv("TZ", "EST5", 1), 0);
    tzset();
    (void)seed_dirs(s);
    const int64_t recent = int64_t(time(nullptr)) - 30 * 86400;
    const db_dbid_t fresh_do = make_do(s, 1, {}, false, 0, 0, 0, recent);
    const db_dbid_t old_do = make_do(s, 2, {}, false, 0, 0, 0, 1500000000);  // 13-Jul-2017 21:40 EST
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    // The recent time as the zone's wall clock, five hours behind UTC.
    const time_t wall = time_t(recent - 5 * 3600);
    struct tm tm;
    CHILD_CHECK(gmtime_r(&wall, &tm) != nullptr);
    char dmy[64], iso[64];
    CHILD_CHECK(strftime(dmy, sizeof dmy, "%d-%b.%H:%M", &tm) > 0);
    CHILD_CHECK(strftime(iso, sizeof iso, "--%m-%dT%H:%M", &tm) > 0);
    struct Case {
      int style;
      db_dbid_t dobj;
      std::string date;
    };
    const Case cases[] = {{DATE_STYLE_DMY, fresh_do, dmy},
                          {DATE_STYLE_DMY, old_do, "13-Jul-2017"},
                          {DATE_STYLE_ISO, fresh_do, iso},
                          {DATE_STYLE_ISO, old_do, "2017-07-13"}};
    for (const Case &c : cases) {
      const int before = date_fmt_set_default_style(c.style);
      const std::string want = c.date + "." + std::to_string(c.dobj);
      char buf[128] = "";
      CHILD_CHECK_EQ(do_get_idstr(h, c.dobj, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), want);
      char ext[128] = "";
      CHILD_CHECK_EQ(obj_get_name_ext(h, c.dobj, sizeof ext, ext), 0);
      CHILD_CHECK_EQ(std::string(ext), want);
      CHILD_CHECK_EQ(obj_get_name_ext(h, c.dobj, want.size(), ext), TBS_ST_ENAMETOOLONG);
      (void)date_fmt_set_default_style(before);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The names: all three outputs or none; the heap hands the database's arrays over, an area
// gets copies; the in-use flag of a derived object in a view reads the reference area.
TEST_F(DoRead, InfoNamesAndInUse) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    const db_dbid_t in_view =
        make_do(s, 2, {{t.dir, "obj\\a.o"}, {t.other_dir, "b.o"}}, false, 77, 0, 0);
    const db_dbid_t in_vob = make_do(s, 3, {{t.dir, "c.o"}}, true, 9001, t.pool, 0);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t *elements = nullptr;
    char **names = nullptr;
    int32_t count = 0;
    CHILD_CHECK_EQ(do_get_info(h, in_view, STG_AREA_HEAP, &elements, nullptr, &count, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(do_get_names(h, in_view, STG_AREA_HEAP, &elements, &names, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_EQ(elements[1], t.other_dir);
    CHILD_CHECK_EQ(std::string(names[0]), "obj\\a.o");
    CHILD_CHECK_EQ(do_free_name_info(h, elements, names, count), 0);
    stg_area_t area = stg_create_area(256);
    CHILD_CHECK_EQ(do_get_names(h, in_view, area, &elements, &names, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_EQ(std::string(names[1]), "b.o");
    stg_delete_area(&area);
    struct Case {
      db_dbid_t dobj;
      int32_t refs;  // the views' counts seeded (0: none)
      size_t lc_gets;
      int in_use, has_data;
    };
    const Case cases[] = {{in_view, 0, 1, 0, 0}, {in_view, 2, 1, 1, 0}, {in_vob, 0, 0, 1, 1}};
    for (const Case &c : cases) {
      {
        auto g = s.db.lock();
        s.vob->link_counts.clear();
        tbs_uuid_t view;
        std::memset(&view, 0x44, sizeof view);
        if (c.refs > 0) s.vob->link_counts[vobdb::Vob::link_key(oid_of(2), view)] = c.refs;
      }
      fresh(s, h);
      int in_use = -1, has_data = -1;
      tbs_oid_t oid{};
      CHILD_CHECK_EQ(do_get_info(h, c.dobj, STG_AREA_HEAP, nullptr, nullptr, nullptr, &oid,
                                 nullptr, &has_data, &in_use, nullptr),
                     0);
      CHILD_CHECK_EQ(in_use, c.in_use);
      CHILD_CHECK_EQ(has_data, c.has_data);
      CHILD_CHECK_EQ(count_of(sent(s), 101), c.lc_gets);
      const tbs_oid_t want = oid_of(c.dobj == in_view ? 2 : 3);
      CHILD_CHECK(std::memcmp(&oid, &want, sizeof oid) == 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A derived object's data: a container's pathname under its pool; without data 1002.
TEST_F(DoRead, DataPathnames) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    {
      auto g = s.db.lock();
      s.vob->containers[9001] = "x/c.o";
    }
    const db_dbid_t in_vob = make_do(s, 3, {{t.dir, "c.o"}}, true, 9001, t.pool, 0);
    const db_dbid_t in_view = make_do(s, 4, {{t.dir, "d.o"}}, false, 77, 0, 0);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    char pool[1024], buf[1024];
    CHILD_CHECK_EQ(pool_get_pname(h, t.pool, 0, sizeof pool, pool), 0);
    CHILD_CHECK_EQ(do_get_data(h, in_vob, 0, sizeof buf, buf), 0);
    const std::string got(buf);
    CHILD_CHECK(got.rfind(pool, 0) == 0);
    CHILD_CHECK(got.size() > 5 && got.compare(got.size() - 5, 5, "x/c.o") == 0);
    CHILD_CHECK_EQ(do_get_data(h, in_view, 0, sizeof buf, buf), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A pathname with an id string names the derived object when one of its names matches up to
// the choice of separator; a separator after the last "@@" is length -1; a missing object or
// another meta-type is 1002.  Without a handle only the length is found.
TEST_F(DoRead, LookupByIdString) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    const db_dbid_t d = make_do(s, 5, {{t.dir, "obj\\a.o"}});
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const std::string id = "@@01-Jan.00:00." + std::to_string(d);
    struct Case {
      std::string pname;
      tbs_status_t st;
      int32_t index;
      db_dbid_t dobj;
    };
    const Case cases[] = {
        {"obj/a.o" + id, 0, 7, d},
        {"obj\\a.o" + id, 0, 7, d},
        {"obj/b.o" + id, TBS_ST_NOT_FOUND, 7, 0},
        {"a.o@@01-Jan.00:00.999999", TBS_ST_NOT_FOUND, 3, 0},
        {"a.o@@01-Jan.00:00." + std::to_string(t.dir), TBS_ST_NOT_FOUND, 3, 0},
    };
    for (const Case &c : cases) {
      tbs_dbid_t dobj = 123;
      int32_t index = 0;
      CHILD_CHECK_EQ(do_lookup_idstr(h, 0, c.pname.c_str(), &dobj, &index), c.st);
      CHILD_CHECK_EQ(index, c.index);
      CHILD_CHECK_EQ(dobj, c.dobj);
    }
    int32_t index = 0;
    tbs_dbid_t dobj = 0;
    CHILD_CHECK(do_lookup_idstr(h, 0, ("a.o" + id + "/x").c_str(), &dobj, &index) != 0);
    CHILD_CHECK_EQ(index, -1);
    CHILD_CHECK_EQ(do_lookup_idstr(nullptr, 0, ("a.o" + id).c_str(), nullptr, &index), 0);
    CHILD_CHECK_EQ(index, 3);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Configuration records: one derived object's, 1002 and 0 when it has none; many in chunks
// of 50 from where the database's last answer stopped; an answer of none ends with 1001.
TEST_F(DoRead, ConfigRecordsInChunks) {
  const auto r = with_vob([&](Servers &s) {
    (void)seed_dirs(s);
    std::vector<tbs_oid_t> oids;
    for (int i = 0; i < 120; ++i) {
      const uint8_t n = uint8_t(10 + i);
      make_do(s, n, {}, false, 0, 0, i % 3 == 0 ? 0 : 500 + i);
      oids.push_back(oid_of(n));
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    vob_cr_h_t crh = 9;
    CHILD_CHECK_EQ(do_oid_get_crh(h, &oids[1], &crh), 0);
    CHILD_CHECK_EQ(crh, 501u);
    CHILD_CHECK_EQ(do_oid_get_crh(h, &oids[0], &crh), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(crh, 0u);
    struct Case {
      int32_t cap;
      size_t calls;
    };
    for (const Case &c : {Case{0, 3}, Case{30, 4}}) {
      {
        auto g = s.db.lock();
        s.vob->crh_answer_cap = c.cap;
      }
      fresh(s, h);
      std::vector<vob_cr_h_t> crhs(120, 7);
      int32_t found = -1;
      CHILD_CHECK_EQ(do_oid_get_crhs(h, 120, oids.data(), crhs.data(), &found), 0);
      CHILD_CHECK_EQ(found, 120);
      CHILD_CHECK_EQ(count_of(sent(s), 336), c.calls);
      for (int i = 0; i < 120; ++i)
        CHILD_CHECK_EQ(crhs[size_t(i)], i % 3 == 0 ? 0u : vob_cr_h_t(500 + i));
    }
    {
      auto g = s.db.lock();
      s.vob->crh_answer_cap = -1;  // answers for none
    }
    std::vector<vob_cr_h_t> crhs(120, 7);
    int32_t found = -1;
    CHILD_CHECK_EQ(do_oid_get_crhs(h, 120, oids.data(), crhs.data(), &found), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A configuration record built with `value1`, `value2` and `hashes`, by handle.
void make_cr(Servers &s, db_dbid_t handle, uint32_t value1, uint32_t value2,
             std::vector<tbs_cr_dep_hash_t> hashes) {
  auto g = s.db.lock();
  vobdb::Vob::CrRecord rec;
  rec.value1 = value1;
  rec.value2 = value2;
  rec.hashes = std::move(hashes);
  s.vob->cr_records[handle] = rec;
}

// Candidates for reuse come one a call, of that name only, built with both values and every
// hash asked for; the call giving the last candidate also frees the cursor, so a caller
// looping while the cursor is set makes no empty call.
TEST_F(DoRead, NamedHashCandidatesComeOneACall) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    make_cr(s, 801, 1, 2, {{10, 20}, {11, 21}});
    make_cr(s, 802, 1, 3, {{10, 20}});  // another second value
    make_cr(s, 803, 1, 2, {{11, 21}});  // without the first hash
    const db_dbid_t first = make_do(s, 0x51, {{t.dir, "a.o"}}, false, 0, 0, 801);
    make_do(s, 0x52, {{t.dir, "a.o"}}, false, 0, 0, 802);
    make_do(s, 0x53, {{t.dir, "a.o"}}, false, 0, 0, 803);
    make_do(s, 0x54, {{t.dir, "b.o"}}, false, 0, 0, 801);        // another name
    make_do(s, 0x55, {{t.other_dir, "a.o"}}, false, 0, 0, 801);  // another directory
    const db_dbid_t last = make_do(s, 0x56, {{t.other_dir, "x"}, {t.dir, "a.o"}}, false, 0, 0, 801);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_cr_dep_hash_t want[1] = {{10, 20}};
    std::vector<db_dbid_t> got;
    ob_cursor_t *cursor = nullptr;
    do {
      tbs_dbid_t dobj = 99;
      CHILD_CHECK_EQ(do_next_named_hash_do(h, t.dir, "a.o", 1, 2, want, 1, &cursor, &dobj), 0);
      CHILD_CHECK(dobj != 0);
      got.push_back(dobj);
    } while (cursor != nullptr && got.size() < 5);
    CHILD_CHECK(got == (std::vector<db_dbid_t>{first, last}));
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(count_of(sent(s), 166), 2u);
    // No candidate at all: 0 and no cursor after the one call.
    fresh(s, h);
    tbs_dbid_t dobj = 99;
    CHILD_CHECK_EQ(do_next_named_hash_do(h, t.dir, "a.o", 7, 2, want, 1, &cursor, &dobj), 0);
    CHILD_CHECK_EQ(dobj, 0u);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(count_of(sent(s), 166), 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The containers of several derived objects and the views counting one of them, in batches.
TEST_F(DoRead, ContainersAndReferringViews) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    const db_dbid_t in_vob = make_do(s, 0x61, {{t.dir, "c.o"}}, true, 9001, t.pool, 0);
    const db_dbid_t in_view = make_do(s, 0x62, {{t.dir, "d.o"}}, false, 77, 0, 0);
    tbs_uuid_t views[3];
    {
      auto g = s.db.lock();
      for (uint8_t i = 0; i < 3; ++i) {
        std::memset(&views[i], 0x70 + i, sizeof views[i]);
        s.vob->link_counts[vobdb::Vob::link_key(oid_of(0x61), views[i])] = i + 1;
      }
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t oids[3] = {oid_of(0x61), oid_of(0x62), oid_of(0x63)};
    vob_do_container_info_t info[3];
    std::memset(info, 0x55, sizeof info);
    int32_t n = 0;
    CHILD_CHECK_EQ(do_oids_get_containers(h, oids, 3, 0, info, &n), 0);
    CHILD_CHECK_EQ(n, 3);
    CHILD_CHECK(info[0].dbid == in_vob && info[0].has_data == 1 && info[0].container_dbid == 9001);
    CHILD_CHECK(info[1].dbid == in_view && info[1].has_data == 0 && info[1].container_dbid == 77);
    CHILD_CHECK(info[2].dbid == 0 && info[2].has_data == 0);
    ob_cursor_t *cursor = nullptr;
    std::vector<int32_t> counts;
    std::vector<uint8_t> firsts;
    for (int calls = 0; calls < 4; ++calls) {
      tbs_uuid_t got[2];
      int32_t lc[2] = {0, 0}, count = -1;
      CHILD_CHECK_EQ(do_oid_next_ref_views(h, &oids[0], &cursor, 2, got, lc, &count), 0);
      for (int32_t i = 0; i < count; ++i) {
        counts.push_back(lc[i]);
        firsts.push_back(reinterpret_cast<const uint8_t *>(&got[i])[0]);
      }
      if (cursor == nullptr) break;
    }
    CHILD_CHECK(counts == (std::vector<int32_t>{1, 2, 3}));
    CHILD_CHECK(firsts == (std::vector<uint8_t>{0x70, 0x71, 0x72}));
    CHILD_CHECK(cursor == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A junk directory keeps the names directly below the prefix, 64 per database call at most.
TEST_F(DoRead, JunkDirectoryNames) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    const db_dbid_t a = make_do(s, 1, {{t.dir, "obj\\a.o"}});
    make_do(s, 2, {{t.dir, "obj\\x\\b.o"}});
    make_do(s, 3, {{t.dir, "objx\\c.o"}});
    const db_dbid_t top = make_do(s, 4, {{t.dir, "d.o"}});
    make_do(s, 5, {{t.other_dir, "obj\\e.o"}});
    for (int i = 0; i < 70; ++i) make_do(s, uint8_t(100 + i), {{t.dir, "z\\" + std::to_string(i)}});
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *prefix;
      std::vector<db_dbid_t> kept;
    };
    const Case cases[] = {{"obj", {a}}, {"", {top}}};
    for (const Case &c : cases) {
      fresh(s, h);
      ob_cursor_t *cursor = nullptr;
      tbs_dbid_t dos[200];
      int32_t count = 0;
      CHILD_CHECK_EQ(do_next_dos_in_junk_dir(h, t.dir, c.prefix, &cursor, 200, dos, &count), 0);
      CHILD_CHECK_EQ(std::vector<db_dbid_t>(dos, dos + count), c.kept);
      CHILD_CHECK_EQ(count_of(sent(s), 87), 2u);  // 74 names: 64, then 10
      if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
    }
    fresh(s, h);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t dos[10];
    int32_t count = 0;
    CHILD_CHECK_EQ(do_next_dos_in_junk_dir(h, t.dir, "z", &cursor, 10, dos, &count), 0);
    CHILD_CHECK_EQ(count, 10);
    if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Counts: a derived object without any is -1 and 1002; the views' counts add up.
TEST_F(DoRead, ReferenceCounts) {
  const auto r = with_vob([&](Servers &s) {
    (void)seed_dirs(s);
    const db_dbid_t d = make_do(s, 6, {});
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    int32_t count = 5;
    CHILD_CHECK_EQ(do_get_ref(h, d, &count), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(count, -1);
    {
      auto g = s.db.lock();
      tbs_uuid_t v1, v2;
      std::memset(&v1, 1, sizeof v1);
      std::memset(&v2, 2, sizeof v2);
      s.vob->link_counts[vobdb::Vob::link_key(oid_of(6), v1)] = 2;
      s.vob->link_counts[vobdb::Vob::link_key(oid_of(6), v2)] = 3;
    }
    CHILD_CHECK_EQ(do_get_ref(h, d, &count), 0);
    CHILD_CHECK_EQ(count, 5);
    const tbs_oid_t oid = oid_of(6);
    CHILD_CHECK_EQ(do_oid_get_ref(h, &oid, &count), 0);
    CHILD_CHECK_EQ(count, 5);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Count writes: a batch lowering a pair not held still succeeds (2), the others moved; the
// removal of several derived objects' counts is one write, those without counts included.
TEST_F(DoRead, ReferenceCountWrites) {
  const auto r = with_vob([&](Servers &s) {
    (void)seed_dirs(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    tbs_uuid_t view;
    std::memset(&view, 7, sizeof view);
    const tbs_oid_t dos[3] = {oid_of(1), oid_of(2), oid_of(3)};
    const int32_t rise[3] = {2, 1, 0};
    CHILD_CHECK_EQ(do_oid_update_ref_batch(h, dos, &view, rise, 3), 0);
    const int32_t fall[3] = {-1, 0, -1};  // the third pair is not held: 2
    CHILD_CHECK_EQ(do_oid_update_ref_batch(h, dos, &view, fall, 3), 0);
    int32_t counts[3] = {-1, -1, -1}, n = 0;
    CHILD_CHECK_EQ(do_get_view_link_counts(h, 3, &view, dos, &n, counts), 0);
    CHILD_CHECK_EQ(n, 3);
    CHILD_CHECK_EQ(counts[0], 1);
    CHILD_CHECK_EQ(counts[1], 1);
    CHILD_CHECK_EQ(counts[2], 0);
    fresh(s, h);
    CHILD_CHECK_EQ(do_oid_delete_refs(h, 3, dos), 0);
    CHILD_CHECK_EQ(count_of(sent(s), 99), 3u);
    CHILD_CHECK_EQ(count_of(sent(s), 80), 1u);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->link_counts.empty());
    }
    CHILD_CHECK_EQ(do_oid_delete_ref(h, &dos[0]), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// What the library prints on either stream while it lives.
class Printed {
 public:
  Printed() {
    imsg_get_redirect_info(&out_, &out_data_, &err_, &err_data_);
    imsg_redirect_output(&Printed::append, this, &Printed::append, this);
  }
  ~Printed() { imsg_redirect_output(out_, out_data_, err_, err_data_); }
  Printed(const Printed &) = delete;
  Printed &operator=(const Printed &) = delete;
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }

 private:
  static int append(void *data, const char *text) {
    static_cast<Printed *>(data)->text_ += text;
    return 0;
  }
  std::string text_;
  imsg_append_proc_t out_ = nullptr, err_ = nullptr;
  void *out_data_ = nullptr, *err_data_ = nullptr;
};

// Creation: the view's host, pathname and uuid are required; the record holds the names, no
// data, the view object (found or made) in place of the container, pool 0 and the record.
TEST_F(DoRead, CreateInTheView) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    auto mapper = mapper_on_a();  // the access check reads the caller's credentials
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t oid = oid_of(0x31);
    tbs_uuid_t view;
    std::memset(&view, 0x61, sizeof view);
    const tbs_dbid_t dirs[2] = {t.dir, t.other_dir};
    const char *names[2] = {"a.o", "obj\\b.o"};
    tbs_fstat_db_t fstat{};
    credutl_sid_credentials_t me{};
    credutl_get_sid_credentials(&me);
    fstat.usid = me.usid;
    fstat.gsid = me.gsid;
    tbs_dbid_t dobj = 5;
    struct Missing {
      const char *host, *pname;
      const tbs_uuid_t *uuid;
    };
    for (const Missing &m : {Missing{nullptr, "/p", &view}, Missing{"h", nullptr, &view},
                             Missing{"h", "/p", nullptr}}) {
      CHILD_CHECK_EQ(do_create(h, &oid, dirs, names, 2, m.host, m.pname, m.uuid, 44, &fstat,
                               &dobj),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(dobj, 0u);
    }
    CHILD_CHECK_EQ(do_create(h, &oid, dirs, names, 2, "h", "/p", &view, 44, &fstat, &dobj), 0);
    CHILD_CHECK(dobj != 0);
    auto g = s.db.lock();
    const auto it = s.vob->do_records.find(dobj);
    CHILD_CHECK(it != s.vob->do_records.end());
    CHILD_CHECK(!it->second.has_data);
    CHILD_CHECK_EQ(it->second.pool, 0u);
    CHILD_CHECK_EQ(it->second.record, 44u);
    CHILD_CHECK(it->second.place != 0);
    CHILD_CHECK_EQ(it->second.names.size(), 2u);
    CHILD_CHECK_EQ(it->second.names[1].second, std::string("obj\\b.o"));
    const vobdb::Object *o = s.vob->find(dobj);
    CHILD_CHECK(o != nullptr && o->mtype == kDo);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Deletion: refused inside a transaction unless nested; only derived objects; the counts go
// unless nested; a list skips (and clears) an entry that is no derived object.
TEST_F(DoRead, Deletions) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    const db_dbid_t a = make_do(s, 0x41, {{t.dir, "a.o"}});
    const db_dbid_t b = make_do(s, 0x42, {{t.dir, "b.o"}});
    const db_dbid_t c = make_do(s, 0x43, {{t.dir, "c.o"}});
    tbs_uuid_t view;
    std::memset(&view, 0x62, sizeof view);
    {
      auto g = s.db.lock();
      for (uint8_t n : {0x41, 0x42, 0x43})
        s.vob->link_counts[vobdb::Vob::link_key(oid_of(n), view)] = 1;
    }
    auto mapper = mapper_on_a();  // the access checks read the caller's credentials
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    {
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
      Printed printed;
      CHILD_CHECK_EQ(do_delete(h, a, 1, 0), TBS_ST_ERROR);
      const std::string text = printed.take();
      CHILD_CHECK(text.find("Can't perform operation \"do_delete_int\" while transaction in "
                            "progress.") != std::string::npos);
      CHILD_CHECK_EQ(do_delete(h, a, 1, 1), 0);  // nested: inside, counts kept
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    }
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(a) == nullptr);
      CHILD_CHECK_EQ(s.vob->link_counts.count(vobdb::Vob::link_key(oid_of(0x41), view)), 1u);
    }
    {
      Printed printed;
      CHILD_CHECK_EQ(do_delete(h, t.dir, 1, 0), TBS_ST_ERROR);
    }
    CHILD_CHECK_EQ(do_delete_no_cntr(h, b, 1, 0), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(b) == nullptr);
      CHILD_CHECK_EQ(s.vob->link_counts.count(vobdb::Vob::link_key(oid_of(0x42), view)), 0u);
    }
    tbs_dbid_t list[2] = {t.other_dir, c};
    CHILD_CHECK_EQ(do_delete_dos(h, 2, list), 0);
    CHILD_CHECK_EQ(list[0], 0u);
    CHILD_CHECK_EQ(list[1], c);
    auto g = s.db.lock();
    CHILD_CHECK(s.vob->find(c) == nullptr);
    CHILD_CHECK(s.vob->find(t.other_dir) != nullptr);
    CHILD_CHECK_EQ(s.vob->link_counts.count(vobdb::Vob::link_key(oid_of(0x43), view)), 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A derived object's container goes only once its deletion has committed: a failed commit
// leaves it, and the deletion that keeps containers never asks.  A list is checked whole
// first: the first refusal of the access check ends it with nothing deleted.
TEST_F(DoRead, DeletionContainersAndRefusals) {
  const auto r = with_vob([&](Servers &s) {
    const Seed t = seed_dirs(s);
    {
      auto g = s.db.lock();
      s.vob->containers[9101] = "x\\a.o";
      s.vob->containers[9102] = "x\\b.o";
      s.vob->containers[9103] = "x\\c.o";
    }
    const db_dbid_t a = make_do(s, 0x81, {{t.dir, "a.o"}}, true, 9101, t.pool, 0);
    const db_dbid_t b = make_do(s, 0x82, {{t.dir, "b.o"}}, true, 9102, t.pool, 0);
    const db_dbid_t c = make_do(s, 0x83, {{t.dir, "c.o"}}, true, 9103, t.pool, 0);
    const db_dbid_t plain = make_do(s, 0x84, {{t.dir, "d.o"}});
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the access checks read the caller's credentials
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    auto removed_ends_with = [&](const std::string &leaf) {
      const auto removed = server->removed();
      return removed.size() == 1 && removed[0].size() >= leaf.size() &&
             removed[0].compare(removed[0].size() - leaf.size(), leaf.size(), leaf) == 0;
    };
    // The pool locked: the list stops at its first derived object with data, before any goes.
    {
      auto g = s.db.lock();
      s.vob->locks[t.pool] = vobdb::ObjLock{};
    }
    fresh(s, h);
    tbs_dbid_t list[3] = {plain, a, b};
    CHILD_CHECK_EQ(do_delete_dos(h, 3, list), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(count_of(sent(s), 80), 0u);  // no write transaction ended
    {
      auto g = s.db.lock();
      for (db_dbid_t d : {plain, a, b}) CHILD_CHECK(s.vob->find(d) != nullptr);
      s.vob->locks.erase(t.pool);
    }
    CHILD_CHECK(server->removed().empty());
    // Kept by the deletion that keeps containers.
    CHILD_CHECK_EQ(do_delete_no_cntr(h, c, 1, 0), 0);
    CHILD_CHECK(server->removed().empty());
    // A failed commit: neither the object nor its container goes.
    s.db.inject_nth(80, 1, 5);
    CHILD_CHECK(do_delete(h, b, 1, 0) != 0);
    CHILD_CHECK(server->removed().empty());
    s.db.clear_injections();
    // Committed: the container of the object's record is removed.
    CHILD_CHECK_EQ(do_delete(h, a, 1, 0), 0);
    CHILD_CHECK(removed_ends_with("x\\a.o"));
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(a) == nullptr);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace do_test
}  // namespace
