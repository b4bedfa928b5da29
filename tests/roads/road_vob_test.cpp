// Road 1: a VOB made on this host through its public entry, registered and tagged in the
// registry, mounted through the driver; its predefined types, replica and well-known objects as
// a tool reads them, and its database given back when idle and opened again by the next read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "brokd/rgy.h"
#include "roads_scene.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_replica.h"
#include "vob/api/vob_type.h"

namespace {
namespace road_vob_test {

using namespace roads;

// The database procedures that open a database and close it.
constexpr uint32_t kOpenDb = 337, kCloseDb = 4;

class RoadVob : public RoadsTest {};

// The creation leaves the storage's identity items, one registry entry of the replica and a
// handle registered by the storage's pathname; the tag written after it finds the storage
// pathname, and the driver's mount finds the same handle by any pathname below the VOB's root.
TEST_F(RoadVob, CreatedRegisteredTaggedAndMounted) {
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(create_vob(s), 0);
    CHILD_CHECK(s.vob != nullptr);
    for (const char *item : {"admin", "db", "vob_oid", "replica_uuid", ".hostname"})
      CHILD_CHECK(std::filesystem::exists(s.stg_dir + "/" + item));
    char stg[1024] = "";
    CHILD_CHECK_EQ(vob_ob_get_stg_pname(s.vob, sizeof stg, stg), 0);
    CHILD_CHECK_EQ(std::string(stg), s.stg);
    // The replica's registry entry names the family and this host.
    const auto objects = s.registry->entries(RGY_DB_VOB_OBJECT);
    CHILD_CHECK_EQ(objects.size(), 1u);
    if (objects.size() == 1) {
      CHILD_CHECK(objects[0].text.find("-vob_replica=" + uuid_text(s.replica)) != std::string::npos);
      CHILD_CHECK(objects[0].text.find("-vob_family=" + oid_text(s.family)) != std::string::npos);
      CHILD_CHECK(objects[0].text.find("-hostname=" + s.me) != std::string::npos);
    }
    // The tag, as a tool finds it in its region.
    CHILD_CHECK_EQ(tag_vob(s), 0);
    char host[256] = "", global[1024] = "";
    CHILD_CHECK_EQ(rgy_getinfo_by_string(RGY_DB_VOB_TAG, nullptr, "site", RGY_ITEM_TAG, kVobTag,
                                         sizeof host, host, 0, nullptr, sizeof global, global),
                   0);
    CHILD_CHECK_EQ(std::string(host), s.me);
    CHILD_CHECK_EQ(std::string(global), s.stg);
    tbs_uuid_t tagged{};
    int32_t ambiguous = 1;
    CHILD_CHECK_EQ(rgy_getuuid_by_string(RGY_DB_VOB_TAG, nullptr, "site", RGY_ITEM_TAG, kVobTag,
                                         RGY_ITEM_VOB_REPLICA, &tagged, &ambiguous),
                   0);
    CHILD_CHECK(tbs_uuid_eq(&tagged, &s.replica));
    CHILD_CHECK_EQ(ambiguous, 0);
    // Mounted: pathnames below the root, and the root itself, lead to the created VOB.
    CHILD_CHECK_EQ(mount_vob(s), 0);
    for (const std::string &p : {Scene::pname(""), Scene::pname("lost+found"),
                                 Scene::pname("d\\f.c")}) {
      vob_ob_vobh_t found = nullptr;
      CHILD_CHECK_EQ(vob_ob_mount_pname_to_vobh(p.c_str(), &found), 0);
      CHILD_CHECK(found == s.vob);
    }
    vob_ob_vobh_t none = nullptr;
    CHILD_CHECK(vob_ob_mount_pname_to_vobh("M:\\rv\\elsewhere\\f.c", &none) != 0);
    CHILD_CHECK(none == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// The predefined objects a new VOB has, each found by its name and by its well-known number,
// with the type manager of the element types; the local replica "original" of the type
// "unfiltered" is the replica the creation was given.
TEST_F(RoadVob, PredefinedTypesReplicaAndWellKnownObjects) {
  struct Case {
    int32_t mtype;     // 0: not a type, found by its well-known number alone
    const char *name;  // nullptr: a directory element
    uint32_t wk;
    const char *manager;  // nullptr: none of its own
  };
  const Case cases[] = {
      {13, "file_system_object", 4, nullptr},
      {13, "directory", 5, "directory"},
      {13, "file", 7, "whole_copy"},
      {13, "text_file", 8, "text_file_delta"},
      {13, "compressed_file", 18, "z_whole_copy"},
      {13, "compressed_text_file", 19, "z_text_file_delta"},
      {13, "binary_delta_file", 51, "binary_delta"},
      {14, "main", 3, nullptr},
      {20, "LATEST", 9, nullptr},
      {20, "CHECKEDOUT", 10, nullptr},
      {20, "BACKSTOP", 75, nullptr},
      {18, "unfiltered", 20, nullptr},
      {0, "original", 21, nullptr},
      {0, nullptr, 17, nullptr},  // "lost+found", a directory element: named by its catalog
      {0, nullptr, 2, nullptr},   // the root directory element
  };
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(create_vob(s), 0);
    CHILD_CHECK(s.vob != nullptr);
    for (const Case &k : cases) {
      tbs_dbid_t wk = 0;
      CHILD_CHECK_EQ(vob_ob_get_wk_obj(s.vob, k.wk, &wk), 0);
      CHILD_CHECK(wk != 0);
      if (k.name == nullptr) {
        int32_t mtype = 0;
        CHILD_CHECK_EQ(vob_obj_get_mtype(s.vob, wk, &mtype), 0);
        CHILD_CHECK_EQ(mtype, 2);
        continue;
      }
      char name[256] = "";
      const tbs_status_t named = vob_type_get_name(s.vob, wk, sizeof name, name);
      // The case's name with what was read.
      CHILD_CHECK_EQ(std::string(k.name) + " " + std::to_string(named) + " " + name,
                     std::string(k.name) + " 0 " + k.name);
      if (k.mtype != 0) {
        tbs_dbid_t found = 0;
        CHILD_CHECK_EQ(vob_type_lookup(s.vob, k.mtype, k.name, 0, &found), 0);
        CHILD_CHECK_EQ(found, wk);
      }
      if (k.mtype == 13) {
        char mgr[256] = "";
        CHILD_CHECK_EQ(vob_type_get_mgr_name(s.vob, wk, sizeof mgr, mgr),
                       k.manager != nullptr ? 0 : TBS_ST_NOT_FOUND);
        if (k.manager != nullptr) CHILD_CHECK_EQ(std::string(mgr), std::string(k.manager));
      }
    }
    // The root directory by its own entry, and the VOB object.
    tbs_dbid_t root = 0, wk_root = 0, vob = 0;
    CHILD_CHECK_EQ(vob_ob_get_root_nsdir_elem(s.vob, &root), 0);
    CHILD_CHECK_EQ(vob_ob_get_wk_obj(s.vob, 2, &wk_root), 0);
    CHILD_CHECK_EQ(root, wk_root);
    CHILD_CHECK_EQ(vob_ob_get_wk_obj(s.vob, 1, &vob), 0);
    int32_t mtype = 0;
    CHILD_CHECK_EQ(vob_obj_get_mtype(s.vob, vob, &mtype), 0);
    CHILD_CHECK_EQ(mtype, 1);
    // The local replica's record: this host, and the uuid the creation was given.
    tbs_dbid_t local = 0;
    CHILD_CHECK_EQ(vob_ob_get_wk_obj(s.vob, 21, &local), 0);
    vob_replica_info_t info{};
    vob_td_preserve_t mode{};
    CHILD_CHECK_EQ(vob_replica_get_info(s.vob, local, STG_AREA_HEAP, &info, &mode), 0);
    CHILD_CHECK(info.name != nullptr && std::string(info.name) == s.me);
    std::free(info.name);
    tbs_oid_t oid{};
    CHILD_CHECK_EQ(vob_obj_get_oid(s.vob, local, &oid), 0);
    tbs_uuid_t replica{};
    std::memcpy(&replica, &oid, sizeof replica);
    CHILD_CHECK(tbs_uuid_eq(&replica, &s.replica));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// A database idle for more than 300 seconds outside a transaction is closed by
// vob_ob_close_idle; the next read opens it again and answers as before.  One idle for less
// stays open.
TEST_F(RoadVob, IdleDatabaseClosedAndReopened) {
  struct Case {
    const char *what;
    int idle;  // seconds the host's clock moves on
    bool closed;
  };
  const Case cases[] = {{"idle 301 s", 301, true}, {"idle 200 s", 200, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    clock_offset(0);
    const auto r = on_road([&](Scene &s) {
      CHILD_CHECK_EQ(create_vob(s), 0);
      CHILD_CHECK(s.vob != nullptr);
      tbs_dbid_t local = 0;
      CHILD_CHECK_EQ(vob_ob_get_wk_obj(s.vob, 21, &local), 0);
      const size_t opens = s.db.count(kOpenDb), closes = s.db.count(kCloseDb);
      clock_offset(k.idle);
      CHILD_CHECK_EQ(vob_ob_close_idle(), 0);
      CHILD_CHECK_EQ(s.db.count(kCloseDb) - closes, k.closed ? 1u : 0u);
      // A read the database answers: the replica's record.
      vob_replica_info_t info{};
      vob_td_preserve_t mode{};
      CHILD_CHECK_EQ(vob_replica_get_info(s.vob, local, STG_AREA_HEAP, &info, &mode), 0);
      CHILD_CHECK(info.name != nullptr && std::string(info.name) == s.me);
      std::free(info.name);
      CHILD_CHECK_EQ(s.db.count(kOpenDb) - opens, k.closed ? 1u : 0u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err << event_log();
  }
  clock_offset(0);
}

}  // namespace road_vob_test
}  // namespace
