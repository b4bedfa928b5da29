// The directory name space against hostA's database stand-in: lookups and batch listings,
// writability, cataloging with its refusals and its changes to the directory version, removal
// with adoption into lost+found, the operation-log entries and their replay, evil twins, and
// the operations built on the two one-name writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/nsdir.h"

namespace {
namespace nsdir_test {

using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr uint32_t kProcLookup = 20;
constexpr uint32_t kProcList = 23;
constexpr uint32_t kProcCatalog = 54;
constexpr uint32_t kProcUncatalog = 55;
constexpr uint32_t kProcTwin = 449;
constexpr uint32_t kProcStart = 322;
constexpr uint32_t kProcEnd = 80;

// The VOB's root (two versions) with lost+found, a directory "src" (one version) cataloged in
// the root's version 1, a file element and a directory element cataloged in src.
struct World {
  vobdb::Fixture::Root root;
  vobdb::Fixture::Element src, file, sub;
  db_dbid_t dir = 0;  // src's version 0
  db_dbid_t lost_found_ver = 0;
};

World world(Servers &s) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  World w;
  w.root = f.vob_root(2);
  f.evil_twin(0);  // a VOB of level 7 and above always has its setting
  w.lost_found_ver = w.root.lost_found.versions[0];
  w.src = f.dir_element("src");
  w.dir = w.src.versions[0];
  w.file = f.element("foo.c");
  w.sub = f.dir_element("sub");
  f.entry(w.root.root.versions[1], "src", w.src.element);
  f.entry(w.dir, "foo.c", w.file.element);
  f.entry(w.dir, "sub", w.sub.element);
  return w;
}

std::vector<uint32_t> sent(Servers &s) {
  std::vector<uint32_t> out;
  for (const auto &q : s.db.server().requests()) out.push_back(q.proc);
  return out;
}
// The catalogs sent in each write transaction started (322 with intent 2).
std::vector<size_t> catalogs_per_write(Servers &s) {
  std::vector<size_t> out;
  for (const auto &q : s.db.server().requests()) {
    if (q.proc == kProcStart && q.args.size() >= 12 && q.args[8] == 0 && q.args[11] == 2)
      out.push_back(0);
    if (q.proc == kProcCatalog && !out.empty()) ++out.back();
  }
  return out;
}
size_t count_of(const std::vector<uint32_t> &procs, uint32_t proc) {
  return size_t(std::count(procs.begin(), procs.end(), proc));
}

class Nsdir : public objtest::ObjTest {
 protected:
  static vobdb::Object object(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static bool exists(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj) != nullptr;
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static db_dbid_t lookup(Servers &s, db_dbid_t dir, const std::string &name) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).lookup(dir, name);
  }
  static std::vector<std::string> names(Servers &s, db_dbid_t dir) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).names(dir);
  }
  static void entry(Servers &s, db_dbid_t dir, const std::string &name, db_dbid_t obj) {
    auto g = s.db.lock();
    vobdb::Fixture(*s.vob).entry(dir, name, obj);
  }
  // `version` checked out, with its checkout event carrying `comment`.
  static db_dbid_t check_out(Servers &s, db_dbid_t version, const std::string &comment) {
    auto g = s.db.lock();
    s.vob->queries.ckouts[version] = 1;
    return vobdb::Fixture(*s.vob).event(version, 3, comment);
  }
  static std::string comment_of(Servers &s, db_dbid_t event) {
    auto g = s.db.lock();
    for (const auto &[id, e] : s.vob->events)
      if (id == event) return e.comment;
    return "?";
  }
  // A replicated VOB of level 8 with L (local) and B; L's row holds kRecorded for B.
  static void replicated(Servers &s, tbs_oid_t *oid_b) {
    level_vob(s, 8, kReplicated);
    db_dbid_t local = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("L", 0, true);
      const db_dbid_t b = f.replica("B");
      f.epoch(local, b, kRecorded);
      *oid_b = s.vob->find(b)->oid;
    }
    set_wk(s, 21, local);
  }
  static void master_all_here(Servers &s) {
    auto g = s.db.lock();
    const db_dbid_t local = s.vob->local_replica;
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
    for (const db_dbid_t id : ids)
      s.vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) { return object(s, obj).oid; }
  static std::string oid_digits(Servers &s, db_dbid_t obj) {
    const tbs_oid_t oid = oid_of(s, obj);
    char text[64] = "";
    (void)tbs_oid_to_dstr(&oid, text);
    return text;
  }
  static tbs_status_t catalog(vobh_t h, db_dbid_t dir, const char *name, db_dbid_t obj,
                              const vob_event_info_t *event, int require_checkout = 0) {
    return nsdir_catalog_obj(h, dir, name, obj, require_checkout, 0, 0, event, nullptr, 1, 1);
  }
  static tbs_status_t uncatalog(vobh_t h, db_dbid_t dir, const char *name,
                                const vob_event_info_t *event, tbs_dbid_t *obj = nullptr,
                                int *adopted = nullptr) {
    tbs_dbid_t o = 0;
    int a = 0;
    return nsdir_uncatalog_obj(h, dir, name, 0, 0, 0, 0, 0, event, nullptr, 1, 1,
                               obj != nullptr ? obj : &o, adopted != nullptr ? adopted : &a);
  }
};

// Lookups, whole listings in batches of 32 from the last key, the listing of one object's
// names, and the writability of checked-in, lost+found and checked-out versions.
TEST_F(Nsdir, ReadsListInBatchesAndCheckWritability) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    for (int i = 0; i < 40; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%02d", i);
      entry(s, w.dir, name, i % 4 == 0 ? w.sub.element : w.file.element);
    }
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t obj = 77;
    CHILD_CHECK_EQ(nsdir_lookup_obj(h, w.dir, "sub", &obj), 0);
    CHILD_CHECK_EQ(obj, w.sub.element);
    CHILD_CHECK_EQ(nsdir_lookup_obj(h, w.dir, "none", &obj), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(obj, 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);

    struct Case {
      tbs_dbid_t object;
      size_t expected;
    };
    for (const Case &c : {Case{0, 42}, Case{w.sub.element, 11}}) {
      std::vector<std::string> got;
      uint32_t position = 0;
      int done = 0, batches = 0;
      while (done == 0) {
        char buffer[512];
        tbs_dirent_t entries[32];
        int32_t n = -1;
        const tbs_status_t st =
            c.object == 0 ? nsdir_next_entries(h, w.dir, position, buffer, sizeof buffer,
                                               entries, 32, &n, &done)
                          : nsdir_obj_next_entries(h, w.dir, c.object, position, buffer,
                                                   sizeof buffer, entries, 32, &n, &done);
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK(n <= 32);
        ++batches;
        for (int32_t i = 0; i < n; ++i) {
          CHILD_CHECK(entries[i].name >= buffer && entries[i].name < buffer + sizeof buffer);
          if (c.object != 0) CHILD_CHECK_EQ(entries[i].dbid, c.object);
          got.push_back(entries[i].name);
        }
        if (n == 0) break;
        position = entries[n - 1].position;
      }
      CHILD_CHECK_EQ(got.size(), c.expected);
      CHILD_CHECK_EQ(batches, c.object == 0 ? 2 : 1);
    }
    // A listing of no directory clears the count.
    char buffer[64];
    tbs_dirent_t one[1];
    int32_t n = 5;
    int done = 0;
    CHILD_CHECK(nsdir_next_entries(h, 999999, 0, buffer, sizeof buffer, one, 1, &n, &done) != 0);
    CHILD_CHECK_EQ(n, 0);

    // Writability.
    int writable = 7;
    CHILD_CHECK_EQ(nsdir_check_writable(h, w.dir, 1, &writable), 0);
    CHILD_CHECK_EQ(writable, 0);
    CHILD_CHECK_EQ(nsdir_check_writable(h, w.dir, 0, &writable), TBS_ST_ERROR);
    CHILD_CHECK_EQ(nsdir_check_writable(h, w.lost_found_ver, 0, &writable), 0);
    CHILD_CHECK_EQ(writable, 1);
    check_out(s, w.dir, "");
    CHILD_CHECK_EQ(nsdir_check_writable(h, w.dir, 0, &writable), 0);
    CHILD_CHECK_EQ(writable, 1);
    int searchable = 0;
    CHILD_CHECK_EQ(nsdir_is_searchable(h, w.src.element, 2, &searchable), 0);
    CHILD_CHECK_EQ(searchable, 1);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(r.err.find("Can't modify directory because it is not checked out."),
            std::string::npos)
      << r.err;
}

// Names refused and accepted, the directory version's status, the event and the checkout
// comment of a checked-out version.
TEST_F(Nsdir, CatalogNamesStatusEventAndCheckoutComment) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("why");
    db_dbid_t other = 0;
    {
      auto g = s.db.lock();
      other = vobdb::Fixture(*s.vob).element("bar.c").element;
    }
    struct Refused {
      const char *name;
      db_dbid_t obj;
    };
    for (const Refused &c : {Refused{"", other}, Refused{".", other}, Refused{"..", other},
                             Refused{"x.", other}, Refused{"foo.c", w.file.element},
                             Refused{"sub", other}}) {
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(catalog(h, w.dir, c.name, c.obj, &rec.info), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(sent(s), kProcCatalog), 0u);
      CHILD_CHECK_EQ(count_of(sent(s), 81), 1u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    const vobdb::Object before = object(s, w.dir);
    const db_dbid_t ckout = check_out(s, w.dir, "start");
    const size_t events = events_of(s, w.dir).size();
    // A directory element and a name with the extended-naming symbol.
    CHILD_CHECK_EQ(catalog(h, w.dir, "x@@", w.sub.element, &rec.info), 0);
    CHILD_CHECK_EQ(lookup(s, w.dir, "x@@"), w.sub.element);
    vobdb::Object after = object(s, w.dir);
    CHILD_CHECK_EQ(after.fstat.size, before.fstat.size + 3 + 20);
    CHILD_CHECK_EQ(after.fstat.nlink, before.fstat.nlink + 1);
    CHILD_CHECK_EQ(after.fstat.atime.tv_sec, before.fstat.atime.tv_sec);
    struct timeval now {};
    CHILD_CHECK_EQ(ob_get_time(h, &now), 0);
    CHILD_CHECK(after.fstat.mtime.tv_sec <= now.tv_sec && after.fstat.mtime.tv_sec + 60 >= now.tv_sec);
    CHILD_CHECK_EQ(after.fstat.xtime.tv_sec, after.fstat.mtime.tv_sec);
    CHILD_CHECK_EQ(after.fstat.ctime.tv_usec, after.fstat.mtime.tv_usec);
    auto ev = events_of(s, w.dir);
    CHILD_CHECK_EQ(ev.size(), events + 1);
    CHILD_CHECK_EQ(ev.back().kind, 6);
    CHILD_CHECK_EQ(ev.back().op, 32);
    CHILD_CHECK(ev.back().comment.find("Added directory element \"x@@\".") != std::string::npos);
    CHILD_CHECK(comment_of(s, ckout).find("start") != std::string::npos);
    CHILD_CHECK(comment_of(s, ckout).find("Added directory element \"x@@\".") !=
                std::string::npos);
    // A file element adds to the size only; no event without event information.
    CHILD_CHECK_EQ(catalog(h, w.dir, "bar.c", other, nullptr), 0);
    const vobdb::Object third = object(s, w.dir);
    CHILD_CHECK_EQ(third.fstat.size, after.fstat.size + 5 + 20);
    CHILD_CHECK_EQ(third.fstat.nlink, after.fstat.nlink);
    CHILD_CHECK_EQ(events_of(s, w.dir).size(), events + 1);
    // The removal takes both back; the link count never goes below 0.
    CHILD_CHECK_EQ(uncatalog(h, w.dir, "x@@", &rec.info), 0);
    after = object(s, w.dir);
    CHILD_CHECK_EQ(after.fstat.size, third.fstat.size - 23);
    CHILD_CHECK_EQ(after.fstat.nlink, third.fstat.nlink - 1);
    ev = events_of(s, w.dir);
    CHILD_CHECK_EQ(ev.back().op, 17);
    CHILD_CHECK(ev.back().comment.find("Uncataloged directory element \"x@@\".") !=
                std::string::npos);
    CHILD_CHECK(comment_of(s, ckout).find("Uncataloged directory element") != std::string::npos);
    CHILD_CHECK_EQ(uncatalog(h, w.dir, "x@@", &rec.info), TBS_ST_ERROR);
    // While replaying, a name ending in a dot is accepted.
    tbs_oid_t exporter{};
    std::memset(&exporter, 0x11, sizeof exporter);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &exporter), 0);
    CHILD_CHECK_EQ(catalog(h, w.dir, "y.", other, nullptr), 0);
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(lookup(s, w.dir, "y."), other);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  for (const char *text :
       {"Invalid name: \"\".", "Invalid name: \".\".", "Invalid name: \"..\".",
        "Invalid Windows name \"x.\" -- ends in a dot, please remove or specify an extension.",
        "Entry named \"foo.c\" already exists.", "Entry named \"sub\" already exists.",
        "Using name that ends with extended naming characters is not recommended: \"x@@\".",
        "Entry named \"x@@\" does not exist."})
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
}

// A checkout required of a checked-in version, lost+found's versions, the refusal of a
// checked-in version in a replicated VOB, and the component of the element.
TEST_F(Nsdir, CatalogCheckoutReplicationAndComponent) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t oid_b{};
    replicated(s, &oid_b);
    const World w = world(s);
    db_dbid_t a = 0, b = 0, comp = 0, link = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      a = f.element("a.c").element;
      b = f.element("b.c").element;
      comp = f.dir_element("comp").element;
      f.crde(w.src.element, w.src.element);
      f.crde(a, comp);
      link = f.slink("target");
    }
    master_all_here(s);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    // Checked in: refused when a checkout is required; accepted in lost+found.
    CHILD_CHECK_EQ(catalog(h, w.dir, "b.c", b, nullptr, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(catalog(h, w.lost_found_ver, "b.c", b, nullptr, 1), 0);
    // Replicated and checked in: refused unless checked-in versions are allowed.
    CHILD_CHECK_EQ(catalog(h, w.dir, "b.c", b, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(nsdir_catalog_obj(h, w.dir, "b.c", b, 0, 0, 1, nullptr, nullptr, 0, 1), 0);
    // Another component: refused, but lost+found takes it.
    CHILD_CHECK_EQ(nsdir_catalog_obj(h, w.dir, "a.c", a, 0, 0, 1, nullptr, nullptr, 0, 1),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(lookup(s, w.dir, "a.c"), 0u);
    CHILD_CHECK_EQ(nsdir_catalog_obj(h, w.lost_found_ver, "a.c", a, 0, 0, 1, nullptr, nullptr,
                                     0, 1),
                   0);
    // b.c had no component and takes the directory's; a symbolic link never gets one.
    CHILD_CHECK_EQ(object(s, b).crde, w.src.element);
    CHILD_CHECK_EQ(nsdir_catalog_obj(h, w.dir, "ln", link, 0, 0, 1, nullptr, nullptr, 0, 1), 0);
    CHILD_CHECK_EQ(object(s, link).crde, 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  for (const char *text :
       {"Can't modify directory because it is not checked out.",
        "Cannot modify a checked-in directory version in a replicated VOB.",
        "Can't link an object into a directory with a different component root directory."})
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
}

// Removal: a missing name, adoption of a file element into lost+found (and from lost+found
// under its own name), deletion of an orphan symbolic link, and the names kept in the root's
// initial version.
TEST_F(Nsdir, RemovalAdoptsDeletesAndKeepsTheRootsNames) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    db_dbid_t link = 0, comp = 0, kept = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      link = f.slink("target");
      f.entry(w.dir, "ln", link);
      comp = f.dir_element("comp").element;
      f.crde(comp, comp);
      f.entry(w.root.root.versions[0], "comp", comp);
      f.entry(w.root.root.versions[1], "comp", comp);
      kept = f.element("kept").element;
      f.entry(w.lost_found_ver, "kept", kept);
    }
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    tbs_dbid_t obj = 0;
    int adopted = 0;
    CHILD_CHECK_EQ(uncatalog(h, w.dir, "foo.c", &rec.info, &obj, &adopted), 0);
    CHILD_CHECK_EQ(obj, w.file.element);
    CHILD_CHECK_EQ(adopted, 1);
    const std::string moved = "foo.c." + oid_digits(s, w.file.element);
    CHILD_CHECK_EQ(moved.size(), 6u + 32u);
    CHILD_CHECK_EQ(lookup(s, w.lost_found_ver, moved), w.file.element);
    // From lost+found itself the orphan keeps its name.
    CHILD_CHECK_EQ(uncatalog(h, w.lost_found_ver, "kept", &rec.info, &obj, &adopted), 0);
    CHILD_CHECK_EQ(adopted, 1);
    CHILD_CHECK_EQ(lookup(s, w.lost_found_ver, "kept"), kept);
    // An orphan symbolic link of an unreplicated VOB is deleted.
    CHILD_CHECK_EQ(uncatalog(h, w.dir, "ln", &rec.info, &obj, &adopted), 0);
    CHILD_CHECK_EQ(adopted, 0);
    CHILD_CHECK(!exists(s, link));
    // The root's initial version keeps lost+found and the component; version 1 lets them go.
    const db_dbid_t v0 = w.root.root.versions[0], v1 = w.root.root.versions[1];
    CHILD_CHECK_EQ(uncatalog(h, v0, "lost+found", &rec.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(uncatalog(h, v0, "comp", &rec.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(lookup(s, v0, "comp"), comp);
    CHILD_CHECK_EQ(uncatalog(h, v1, "lost+found", &rec.info), 0);
    CHILD_CHECK_EQ(uncatalog(h, v1, "comp", &rec.info), 0);
    CHILD_CHECK_EQ(lookup(s, v1, "comp"), 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  for (const char *text :
       {"Object \"foo.c\" no longer referenced.", "Moving object to vob lost+found directory as",
        "Can't remove lost+found from initial version of VOB's root directory.",
        "Can't remove a component root directory element from initial version of VOB's root "
        "directory."})
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
}

// A replicated VOB logs 42 and 43 with their fields; an orphan link is adopted there; B's 43
// of a name that is gone records a missing null oid ending in 3.
TEST_F(Nsdir, ReplicatedEntriesAndReplay) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t oid_b{};
    replicated(s, &oid_b);
    const World w = world(s);
    db_dbid_t link = 0;
    {
      auto g = s.db.lock();
      link = vobdb::Fixture(*s.vob).slink("t");
    }
    master_all_here(s);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(nsdir_catalog_obj(h, w.dir, "ln", link, 0, 0, 1, nullptr, nullptr, 1, 1), 0);
    CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{42}));
    {
      auto g = s.db.lock();
      const auto &e = s.vob->oplog.rbegin()->second;
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held), 0);
      const tbs_oid_t dir = s.vob->find(w.dir)->oid, obj = s.vob->find(link)->oid;
      CHILD_CHECK(std::memcmp(&d.u.lnname.nsdir_ver_oid, &dir, sizeof dir) == 0);
      CHILD_CHECK(std::memcmp(&d.u.lnname.obj_oid, &obj, sizeof obj) == 0);
      CHILD_CHECK_EQ(std::string(d.u.lnname.name_p), "ln");
      CHILD_CHECK_EQ(d.u.lnname.nsdir_ver_fstat_mtime.tv_sec,
                     s.vob->find(w.dir)->fstat.mtime.tv_sec);
      (void)oplog_decode_free(&held);
    }
    tbs_dbid_t obj = 0;
    int adopted = 0;
    CHILD_CHECK_EQ(nsdir_uncatalog_obj(h, w.dir, "ln", 0, 0, 0, 0, 1, nullptr, nullptr, 1, 1,
                                       &obj, &adopted),
                   0);
    CHILD_CHECK_EQ(adopted, 1);
    CHILD_CHECK(exists(s, link));
    CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{42, 43}));
    // B removes a name this VOB does not hold.
    vob_oplog_data_t p{};
    p.op = 43;
    p.u.rmname.nsdir_ver_oid = oid_of(s, w.dir);
    p.u.rmname.name_p = const_cast<char *>("gone");
    p.u.rmname.nsdir_ver_fstat_mtime = {1700000000, 5};
    objtest::Entry e = objtest::entry_of(43, p, oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &oid_b), 0);
    CHILD_CHECK_EQ(nsdir_uncatalog_obj(h, 0, nullptr, 0, 0, 0, 0, 0, nullptr, &e.ent, 1, 1, &obj,
                                       &adopted),
                   TBS_ST_REPLAY_MISSING_INPUT);
    const tbs_oid_t &missing = vob::replica::missing_oid();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&missing);
    CHILD_CHECK_EQ(int(bytes[sizeof missing - 1]), 3);
    for (size_t i = 0; i + 1 < sizeof missing; ++i) CHILD_CHECK_EQ(int(bytes[i]), 0);
    // B removes "sub" at its own time.
    p.u.rmname.name_p = const_cast<char *>("sub");
    e = objtest::entry_of(43, p, oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(nsdir_uncatalog_obj(h, 0, nullptr, 0, 0, 0, 0, 0, nullptr, &e.ent, 1, 1, &obj,
                                       &adopted),
                   0);
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(obj, w.sub.element);
    CHILD_CHECK_EQ(object(s, w.dir).fstat.mtime.tv_sec, 1700000000);
    CHILD_CHECK_EQ(object(s, w.dir).fstat.mtime.tv_usec, 5);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Evil twins from level 7: enforcement 1 refuses with plain output, 2 asks (yes catalogs, end
// of input refuses), a replayed entry warns; level 6 sends no 449.
TEST_F(Nsdir, EvilTwins) {
  struct Case {
    int32_t level;
    int32_t enforcement;
    const char *input;  // nullptr: end of input
    tbs_status_t expected;
    size_t twin_calls;
  };
  const Case cases[] = {
      {7, 1, nullptr, TBS_ST_ERROR, 1},
      {7, 2, nullptr, TBS_ST_ERROR, 1},
      {7, 2, "yes\n", 0, 1},
      {7, 0, nullptr, 0, 0},
      {6, 1, nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.enforcement));
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level);
      const World w = world(s);
      db_dbid_t other = 0, second = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        other = f.element("other").element;
        second = f.dir_version(w.src.main);
        f.entry(second, "twin", other);
        f.evil_twin(c.enforcement);
      }
      if (c.input != nullptr) {
        int fds[2];
        CHILD_CHECK_EQ(pipe(fds), 0);
        CHILD_CHECK(write(fds[1], c.input, std::strlen(c.input)) > 0);
        close(fds[1]);
        dup2(fds[0], 0);
        clearerr(stdin);
      } else {
        FILE *none = std::freopen("/dev/null", "r", stdin);
        CHILD_CHECK(none != nullptr);
      }
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(catalog(h, w.dir, "twin", w.file.element, nullptr), c.expected);
      CHILD_CHECK_EQ(count_of(sent(s), kProcTwin), c.twin_calls);
      CHILD_CHECK_EQ(lookup(s, w.dir, "twin"), c.expected == 0 ? w.file.element : 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.twin_calls > 0 && c.enforcement == 1) {
      EXPECT_NE(r.out.find("An evil twin of \"twin\" was detected in version"),
                std::string::npos)
          << r.out << r.err;
    }
    if (c.enforcement == 2) {
      EXPECT_NE((r.out + r.err).find("Create evil twin anyway?"), std::string::npos)
          << r.out << r.err;
    }
  }
}

// Removing all names: batches of 32 from key 0, orphans adopted, no events; refused for the
// latest version of lost+found.
TEST_F(Nsdir, UncatalogAllRestartsAtTheFirstKeyAndSparesLostFound) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    db_dbid_t big = 0;
    std::vector<db_dbid_t> elems;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      big = f.dir_element("big").versions[0];
      for (int i = 0; i < 70; ++i) {
        const db_dbid_t e = f.element("e" + std::to_string(i)).element;
        f.entry(big, "e" + std::to_string(i), e);
        elems.push_back(e);
      }
    }
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    const size_t events = events_of(s, big).size();
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(nsdir_uncatalog_all(h, big, &rec.info), 0);
    CHILD_CHECK(names(s, big).empty());
    size_t lists = 0;
    for (const auto &q : s.db.server().requests())
      if (q.proc == kProcList) ++lists;
    CHILD_CHECK_EQ(lists, 3u);
    CHILD_CHECK_EQ(events_of(s, big).size(), events);
    CHILD_CHECK_EQ(names(s, w.lost_found_ver).size(), 70u);
    // lost+found's latest version: nothing is removed.
    const size_t held = names(s, w.lost_found_ver).size();
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(nsdir_uncatalog_all(h, w.lost_found_ver, &rec.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(count_of(sent(s), kProcUncatalog), 0u);
    CHILD_CHECK_EQ(names(s, w.lost_found_ver).size(), held);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(event_log().find("Unexpected error."), std::string::npos) << r.err << event_log();
}

// A move within one checked-out version rewrites its checkout comment once, between two
// versions both; a source name naming another object undoes the move.
TEST_F(Nsdir, RecatRewritesCheckoutComments) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    db_dbid_t other = 0;
    {
      auto g = s.db.lock();
      other = vobdb::Fixture(*s.vob).dir_element("other").versions[0];
    }
    const db_dbid_t c1 = check_out(s, w.dir, "a");
    const db_dbid_t c2 = check_out(s, other, "b");
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("MOVE");
    auto times = [](const std::string &text) {
      size_t n = 0;
      for (size_t at = text.find("MOVE"); at != std::string::npos; at = text.find("MOVE", at + 1))
        ++n;
      return n;
    };
    CHILD_CHECK_EQ(nsdir_recat_obj(h, w.dir, "foo.c", w.dir, "bar.c", w.file.element, 1,
                                   &rec.info),
                   0);
    CHILD_CHECK_EQ(lookup(s, w.dir, "bar.c"), w.file.element);
    CHILD_CHECK_EQ(lookup(s, w.dir, "foo.c"), 0u);
    CHILD_CHECK_EQ(times(comment_of(s, c1)), 1u);
    CHILD_CHECK_EQ(nsdir_recat_obj(h, w.dir, "bar.c", other, "foo.c", w.file.element, 1,
                                   &rec.info),
                   0);
    CHILD_CHECK_EQ(times(comment_of(s, c1)), 2u);
    CHILD_CHECK_EQ(times(comment_of(s, c2)), 1u);
    // "sub" names another object: nothing moves.
    CHILD_CHECK_EQ(nsdir_recat_obj(h, w.dir, "sub", other, "sub2", w.file.element, 1,
                                   &rec.info),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(lookup(s, other, "sub2"), 0u);
    CHILD_CHECK_EQ(lookup(s, w.dir, "sub"), w.sub.element);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Rectifying a directory version: an equal list opens no write transaction; swapped objects
// are removed and cataloged again after every addition; 40 changes go as 16, 16 and 8; a
// wanted object that is gone stops before any change.
TEST_F(Nsdir, SetEntriesChangesOnlyTheDifferenceInGroups) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    (void)check_out(s, w.dir, "");
    std::vector<db_dbid_t> elems;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      for (int i = 0; i < 40; ++i) elems.push_back(f.element("g" + std::to_string(i)).element);
      // Names elsewhere, so that no removal here leaves an orphan.
      f.entry(w.root.root.versions[1], "keep1", w.file.element);
      f.entry(w.root.root.versions[1], "keep2", w.sub.element);
    }
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the directory's file status reaches the database
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(1024);
    CHILD_CHECK(area != STG_AREA_NULL);
    char foo[] = "foo.c", sub[] = "sub";
    // The same entries, in another order.
    tbs_dirent_t same[] = {{0, w.sub.element, sub}, {0, w.file.element, foo}};
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(nsdir_set_entries(h, area, w.dir, same, 2), 0);
    CHILD_CHECK_EQ(count_of(sent(s), kProcCatalog) + count_of(sent(s), kProcUncatalog), 0u);
    CHILD_CHECK(catalogs_per_write(s).empty());
    // Swapped, with one addition: the addition first, then both names again.
    char add[] = "add";
    tbs_dirent_t swapped[] = {{0, w.sub.element, foo}, {0, w.file.element, sub},
                              {0, elems[0], add}};
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(nsdir_set_entries(h, area, w.dir, swapped, 3), 0);
    CHILD_CHECK_EQ(lookup(s, w.dir, "foo.c"), w.sub.element);
    CHILD_CHECK_EQ(lookup(s, w.dir, "sub"), w.file.element);
    CHILD_CHECK_EQ(lookup(s, w.dir, "add"), elems[0]);
    std::vector<uint32_t> changes;
    for (uint32_t p : sent(s))
      if (p == kProcCatalog || p == kProcUncatalog) changes.push_back(p);
    CHILD_CHECK((changes == std::vector<uint32_t>{54, 55, 54, 55, 54}));
    CHILD_CHECK((catalogs_per_write(s) == std::vector<size_t>{3}));
    // 40 new names: three groups.
    std::vector<std::string> labels;
    std::vector<tbs_dirent_t> many(swapped, swapped + 3);
    for (int i = 0; i < 40; ++i) labels.push_back("h" + std::to_string(100 + i));
    for (int i = 0; i < 40; ++i)
      many.push_back({0, elems[size_t(i)], const_cast<char *>(labels[size_t(i)].c_str())});
    many[2].dbid = elems[0];
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(nsdir_set_entries(h, area, w.dir, many.data(), int32_t(many.size())), 0);
    CHILD_CHECK_EQ(names(s, w.dir).size(), 43u);
    CHILD_CHECK((catalogs_per_write(s) == std::vector<size_t>{16, 16, 8}));
    CHILD_CHECK_EQ(count_of(sent(s), kProcCatalog), 40u);
    // A wanted object that is gone.
    tbs_dirent_t gone[] = {{0, 999999, add}};
    s.db.server().clear_requests();
    CHILD_CHECK(nsdir_set_entries(h, area, w.dir, gone, 1) != 0);
    CHILD_CHECK_EQ(count_of(sent(s), kProcUncatalog), 0u);
    stg_delete_area(&area);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(r.err.find("Directory changed during operation, aborting."), std::string::npos)
      << r.err;
}

// The whole-list copy, and the components named in the first version of the root.
TEST_F(Nsdir, CopyAndComponentsOfTheRoot) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    db_dbid_t dst = 0, comp = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      dst = f.dir_element("dst").versions[0];
      comp = f.dir_element("comp").element;
    }
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    // The copy takes every entry and makes no event.
    const size_t events = events_of(s, dst).size();
    CHILD_CHECK_EQ(nsdir_copy(h, w.dir, dst), 0);
    CHILD_CHECK(names(s, dst) == names(s, w.dir));
    CHILD_CHECK_EQ(lookup(s, dst, "foo.c"), w.file.element);
    CHILD_CHECK_EQ(events_of(s, dst).size(), events);
    // Only between directory versions.
    CHILD_CHECK(nsdir_copy(h, w.file.versions[0], dst) != 0);
    CHILD_CHECK(nsdir_copy(h, w.dir, w.file.versions[0]) != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // A component is named in version 0 of the root's main branch, checked in as it is.
    objtest::Record rec("");
    const db_dbid_t first = w.root.root.versions[0];
    CHILD_CHECK_EQ(nsdir_define_component(h, w.root.root.element, "comp", comp, &rec.info), 0);
    CHILD_CHECK_EQ(lookup(s, first, "comp"), comp);
    CHILD_CHECK_EQ(lookup(s, w.root.root.versions[1], "comp"), 0u);
    CHILD_CHECK_EQ(nsdir_undefine_component(h, w.root.root.element, "comp", &rec.info), 0);
    CHILD_CHECK_EQ(lookup(s, first, "comp"), 0u);
    // Named nowhere else, it is adopted.
    CHILD_CHECK_EQ(lookup(s, w.lost_found_ver, "comp." + oid_digits(s, comp)), comp);
    // A root that is no element has no main branch.
    CHILD_CHECK(nsdir_define_component(h, w.dir, "comp", comp, &rec.info) != 0);
    CHILD_CHECK_EQ(lookup(s, first, "comp"), 0u);
    // The default name space is made only for a new VOB: with a previous level nothing.
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(nsdir_define_default(h, 3, 5, &rec.info), 0);
    CHILD_CHECK_EQ(nsdir_define_default(h, -1, -1, &rec.info), 0);
    CHILD_CHECK_EQ(count_of(sent(s), kProcCatalog), 0u);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace nsdir_test
}  // namespace
