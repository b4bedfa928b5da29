// VOB storage identity and pool storage facts: identity files, storage-directory checks, pool
// pathnames, `pool_id` files, the listings of a storage directory and its pools, and pool maps
// read from the registry.  The storage directory is C:\vobs\a.vbs of the host root.
#include "vob/session/map_stg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "brokd/rgy.h"
#include "ks/server_id_nt.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr char kStg[] = "C:\\vobs\\a.vbs";

// The storage directory has two spellings here: kStg for the functions under test, and
// drive_c/vobs/a.vbs below the host root for the helpers. Both must keep naming the same
// directory.
class MapStg : public vobtest::VobTest {
 protected:
  // The storage directory starts out empty, without identity files or pool directories, and
  // several tests count on that. Each test adds what it needs.
  void SetUp() override {
    vobtest::VobTest::SetUp();
    mkdirs("drive_c/vobs/a.vbs");
    host().write_file("etc/group", "quillon:x:72010:\n");
  }
  // An empty `rel` gives the directory itself without a trailing slash. The cast is there because
  // host() is called from a const method; the path is only read.
  std::string stg_host(const std::string &rel = "") const {
    return const_cast<MapStg *>(this)->host().path() + "/drive_c/vobs/a.vbs" +
           (rel.empty() ? "" : "/" + rel);
  }
  // Creates each level in turn. For "drive_c/plain" the first pass ends at the slash at 7 and
  // makes drive_c, the second ends at the length 13 and makes drive_c/plain, and start becomes 14,
  // which ends the loop. The result of mkdir is ignored, so levels that exist already do no harm,
  // but a real failure shows up only later in the test.
  void mkdirs(const std::string &rel) {
    std::string path = host().path();
    size_t start = 0;
    while (start <= rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      path += "/" + rel.substr(start, slash - start);
      mkdir(path.c_str(), 0755);
      start = slash + 1;
    }
  }
  // `rel` counts from the storage directory, unlike the argument of mkdirs, which counts from the
  // host root.
  void put(const std::string &rel, const std::string &text) {
    qltest::write_file(stg_host(rel), text);
  }
  // A handle on the storage directory without open check or driver names.
  static vobh_t register_stg(const Servers &s, int replica = 1) {
    const tbs_uuid_t r = vobtest::uuid(replica);
    vobh_t h = nullptr;
    // Any failure becomes nullptr, so callers check the handle before using it. Handles made here
    // share the VOB oid and differ only in the replica uuid.
    if (map_long_register_replica(&r, &s.vob_oid, nullptr, kStg, "hostA", kStg, 1, 1, &h) != 0)
      return nullptr;
    return h;
  }
};

TEST_F(MapStg, IdentityFilesAreWrittenOwnedAndReadOnly) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t oid = vobtest::oid(3);
    const tbs_uuid_t uuid = vobtest::uuid(4);
    CHILD_CHECK_EQ(map_make_vob_oid_file(kStg, &oid), 0);
    CHILD_CHECK_EQ(map_make_replica_uuid_file(kStg, &uuid), 0);
    CHILD_CHECK_EQ(qltest::read_file(stg_host("vob_oid")), vobtest::text(oid) + "\n");
    CHILD_CHECK_EQ(qltest::read_file(stg_host("replica_uuid")), vobtest::text(uuid) + "\n");
    credutl_sid_credentials_t ids{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&ids), 0);
    int ok = 0;
    // The protection check covers both the owner, given by the ids just read, and the mode 0444.
    // It returns 0 when the check could be made; the answer itself is in `ok`.
    CHILD_CHECK_EQ(server_check_fsobj_protections("C:\\vobs\\a.vbs\\vob_oid", &ids, 0444, &ok,
                                                  nullptr), 0);
    CHILD_CHECK_EQ(ok, 1);
    tbs_oid_t got{};
    tbs_uuid_t got_uuid{};
    CHILD_CHECK_EQ(map_stg_pname_to_vob_uuid(kStg, &got), 0);
    CHILD_CHECK(tbs_oid_eq(&got, &oid));
    CHILD_CHECK_EQ(map_stg_pname_to_replica_uuid(kStg, &got_uuid), 0);
    CHILD_CHECK(tbs_uuid_eq(&got_uuid, &uuid));
    // A replica file that exists already cannot be made again.
    (void)s;
    // The marker splits the error text, so the expectations below look only at messages of the
    // second, failing call.
    std::fprintf(stderr, "--\n");
    CHILD_CHECK_EQ(map_make_replica_uuid_file(kStg, &uuid), TBS_ST_ERROR);
    return 0;
  });
  // This has to be an ASSERT: if the child stopped before writing the marker, find would return
  // npos and substr would throw.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = r.err.substr(r.err.find("--\n"));
  const size_t owner = after.find("Must be VOB owner to make replica file.\n");
  const size_t open = after.find("Unable to open file \"C:\\vobs\\a.vbs\\replica_uuid\"");
  EXPECT_NE(owner, std::string::npos) << r.err;
  EXPECT_NE(open, std::string::npos) << r.err;
  // The order counts: the line about the owner comes before the line naming the file.
  EXPECT_LT(owner, open);
}

TEST_F(MapStg, IdentityReadsFailWithTheirMessagesAndNullOutputs) {
  // Each row gives the state of both files and which one is read. Two rows show that the reads are
  // independent: a replica read with the unusable vob_oid "x" still reports the missing replica
  // file, and "zz" is reported though vob_oid is absent. An empty file is an unparsable one, not a
  // missing one.
  struct Case {
    const char *name;
    const char *vob_oid;       // file text, nullptr: no file
    const char *replica_uuid;
    bool read_replica;
    tbs_status_t status;
    const char *message;
  } const kCases[] = {
      {"no vob_oid", nullptr, nullptr, false, TBS_ST_ERROR, "Not a versioned object base: "},
      {"no replica_uuid", "x", nullptr, true, TBS_ST_ENOENT, "Replica id missing for VOB: "},
      {"unparsable", "not-an-oid\n", nullptr, false, TBS_ST_ERROR,
       "Trouble interpreting versioned object base file: \"not-an-oid\".\n"},
      {"empty", "", nullptr, false, TBS_ST_ERROR,
       "Trouble interpreting versioned object base file: \"\".\n"},
      {"unparsable uuid", nullptr, "zz\n", true, TBS_ST_ERROR,
       "Trouble interpreting versioned object base file: \"zz\".\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The rows share one directory, so files of the previous row must go first; a nullptr row
    // relies on the file being absent.
    unlink(stg_host("vob_oid").c_str());
    unlink(stg_host("replica_uuid").c_str());
    if (c.vob_oid != nullptr) put("vob_oid", c.vob_oid);
    if (c.replica_uuid != nullptr) put("replica_uuid", c.replica_uuid);
    for (int quiet : {0, 1}) {
      const auto r = qltest::run_child([&] {
        // Both outputs start with real ids, so finding the null id afterwards proves that the
        // failed read cleared them.
        tbs_oid_t oid = vobtest::oid(1);
        tbs_uuid_t uuid = vobtest::uuid(1);
        if (c.read_replica) {
          CHILD_CHECK_EQ(map_read_replica_uuid(kStg, quiet, &uuid), c.status);
          CHILD_CHECK(tbs_uuid_eq(&uuid, &TBS_UUID_NULL));
        } else {
          CHILD_CHECK_EQ(map_read_vob_oid(kStg, quiet, &oid), c.status);
          CHILD_CHECK(tbs_oid_eq(&oid, &TBS_OID_NULL));
        }
        return 0;
      });
      EXPECT_EQ(r.status, 0) << r.err;
      // Quiet changes only the messages: the status and the cleared output are checked the same
      // way in both runs.
      if (quiet) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.err, HasSubstr("Versioned object base not found: \"C:\\vobs\\a.vbs\".\n"));
      }
    }
  }
}

// A reader takes the first word of the file: blanks before it and words after it are ignored, and
// both the compact and the usual text form are accepted. The last read shows that a missing
// directory gives TBS_ST_ENOENT, where a missing vob_oid in an existing one gives TBS_ST_ERROR.
TEST_F(MapStg, IdentityReadsTakeBothTextForms) {
  const tbs_oid_t oid = vobtest::oid(5);
  const tbs_uuid_t uuid = vobtest::uuid(6);
  char compact[64];
  put("vob_oid", std::string("  ") + tbs_oid_to_dstr(&oid, compact) + "\n");
  put("replica_uuid", vobtest::text(uuid) + " trailing words\n");
  const auto r = qltest::run_child([&] {
    tbs_oid_t o{};
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(map_read_vob_oid(kStg, 0, &o), 0);
    CHILD_CHECK(tbs_oid_eq(&o, &oid));
    CHILD_CHECK_EQ(map_read_replica_uuid(kStg, 0, &u), 0);
    CHILD_CHECK(tbs_uuid_eq(&u, &uuid));
    // A storage directory that does not exist.
    CHILD_CHECK_EQ(map_read_vob_oid("C:\\vobs\\none", 1, &o), TBS_ST_ENOENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapStg, StorageDirectoryWithoutReplicaFileGetsAGeneratedUuid) {
  put("vob_oid", "x");
  const auto r = with_vob([&](Servers &s) {
    // The oid of the served VOB is known only here, so the unusable "x" is replaced inside the
    // child.
    put("vob_oid", vobtest::text(s.vob_oid) + "\n");
    vobh_t h = nullptr;
    CHILD_CHECK_EQ(map_stg_pname_to_vobh(kStg, 1, 1, &h), 0);
    CHILD_CHECK(h != nullptr);
    // There is no replica_uuid file, so a uuid that is not null can only have been generated.
    CHILD_CHECK(!tbs_uuid_eq(&h->replica_uuid, &TBS_UUID_NULL));
    CHILD_CHECK(tbs_oid_eq(&h->vob_oid, &s.vob_oid));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // With this setting the same directory gives no handle, and the caller gets the status and
  // message of the missing replica_uuid file. It also shows that the first run did not store its
  // generated uuid in the directory, or this run would have read it.
  host().set_setting("uuid.fail", "1824");
  const auto f = with_vob([&](Servers &s) {
    put("vob_oid", vobtest::text(s.vob_oid) + "\n");
    vobh_t h = nullptr;
    CHILD_CHECK_EQ(map_stg_pname_to_vobh(kStg, 0, 1, &h), TBS_ST_ENOENT);
    CHILD_CHECK(h == nullptr);
    return 0;
  });
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_THAT(f.err, HasSubstr("Replica id missing for VOB: \"C:\\vobs\\a.vbs\".\n"));
}

TEST_F(MapStg, VerifyingAStoragePathGivesItsVerdict) {
  const tbs_oid_t oid = vobtest::oid(5);
  const tbs_uuid_t uuid = vobtest::uuid(6);
  put("vob_oid", vobtest::text(oid) + "\n");
  put("replica_uuid", vobtest::text(uuid) + "\n");
  mkdirs("drive_c/plain");
  const auto r = qltest::run_child([&] {
    int verdict = -1;
    tbs_oid_t o{};
    tbs_uuid_t u{};
    const tbs_oid_t other = vobtest::oid(9);
    // A mismatch is a verdict, not an error: the call returns 0 and still hands back the ids found
    // in the directory.
    CHILD_CHECK_EQ(map_vrfy_stg_path(kStg, &other, nullptr, &verdict, &o, &u), 0);
    CHILD_CHECK_EQ(verdict, MAP_STG_OTHER_VOB);
    CHILD_CHECK(tbs_oid_eq(&o, &oid));
    CHILD_CHECK(tbs_uuid_eq(&u, &uuid));
    CHILD_CHECK_EQ(map_vrfy_stg_path(kStg, &oid, &uuid, &verdict, &o, &u), 0);
    CHILD_CHECK_EQ(verdict, MAP_STG_IS_VOB);
    CHILD_CHECK_EQ(map_vrfy_stg_path("C:\\plain", nullptr, nullptr, &verdict, &o, &u), 0);
    CHILD_CHECK_EQ(verdict, MAP_STG_NOT_VOB);
    // `o` held the VOB's oid from the call before, so the null oid shows that it is cleared for a
    // directory that is no VOB.
    CHILD_CHECK(tbs_oid_eq(&o, &TBS_OID_NULL));
    // map_vrfy_stg_dir has no verdict output, so here the plain directory shows up as a failing
    // status.
    CHILD_CHECK_EQ(map_vrfy_stg_dir("C:\\plain"), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_vrfy_stg_dir(kStg), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapStg, PermissionDeniedOnTheStorageDirectoryIs1063) {
  mkdirs("drive_c/locked/a.vbs");
  chmod((host().path() + "/drive_c/locked").c_str(), 0700);
  const auto r = qltest::run_child([&] {
    // Root passes permission checks, so it first becomes an ordinary user whom the 0700 parent
    // shuts out. An ordinary user owns the directory and must take away its own access with mode
    // 0. The group is changed before the user, because after setresuid the process could no longer
    // change it.
    if (geteuid() == 0) {
      CHILD_CHECK_EQ(setresgid(65534, 65534, 65534), 0);
      CHILD_CHECK_EQ(setresuid(65534, 65534, 65534), 0);
    } else {
      CHILD_CHECK_EQ(chmod((host().path() + "/drive_c/locked").c_str(), 0), 0);
    }
    int verdict = -1;
    tbs_oid_t o{};
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(map_vrfy_stg_path("C:\\locked\\a.vbs", nullptr, nullptr, &verdict, &o, &u),
                   TBS_ST_EACCES);
    return 0;
  });
  // The mode is restored in the parent whatever the child's result, so that the tree can be
  // entered again.
  chmod((host().path() + "/drive_c/locked").c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"C:\\locked\\a.vbs\""));
}

TEST_F(MapStg, PoolIdFilesAreReadByTheirRules) {
  const std::string pool_oid = vobtest::text(vobtest::oid(21));
  const std::string rep = vobtest::text(vobtest::uuid(22));
  const std::string vob = vobtest::text(vobtest::oid(23));
  const std::string good =
      "poolkind=s pool_oid=" + pool_oid + " replica_uuid=" + rep + " vob_oid=" + vob + "\n";
  // There are two statuses: `status` is what the call returns, `file_status` what it stores about
  // opening the file. A missing file is no failure of the call, so it returns 0 and stores
  // TBS_ST_ENOENT. Each row with a bad field leaves the fields before it good, so the message
  // shows which check stopped the read.
  struct Case {
    const char *name;
    std::string text;  // "-" for no file
    tbs_status_t status, file_status;
    const char *message;
  } const kCases[] = {
      {"good after comments", "# a comment\n#\n" + good, 0, 0, nullptr},
      {"comments only", "# nothing else\n", TBS_ST_ERROR, 0, "Premature EOF in pool id file"},
      {"three fields",
       "poolkind=s pool_oid=" + pool_oid + " replica_uuid=" + rep + "\n", TBS_ST_ERROR, 0,
       "Insufficient data in pool id file"},
      {"kind x", "poolkind=x pool_oid=" + pool_oid + " replica_uuid=" + rep + " vob_oid=" + vob,
       TBS_ST_ERROR, 0, "Unrecognized poolkind (\"x\") in pool id file"},
      {"bad pool oid", "poolkind=d pool_oid=zz replica_uuid=" + rep + " vob_oid=" + vob,
       TBS_ST_ERROR, 0, "Malformed pool oid (\"zz\")"},
      {"bad replica", "poolkind=d pool_oid=" + pool_oid + " replica_uuid=q vob_oid=" + vob,
       TBS_ST_ERROR, 0, "Malformed replica uuid (\"q\")"},
      {"bad vob oid", "poolkind=c pool_oid=" + pool_oid + " replica_uuid=" + rep + " vob_oid=-",
       TBS_ST_ERROR, 0, "Malformed vob oid (\"-\")"},
      {"missing", "-", 0, TBS_ST_ENOENT, nullptr},
  };
  mkdirs("drive_c/vobs/a.vbs/s/p1");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    unlink(stg_host("s/p1/pool_id").c_str());
    if (c.text != "-") put("s/p1/pool_id", c.text);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_stg(s);
      CHILD_CHECK(h != nullptr);
      map_pool_stg_id_info_t info{};
      // 77 is no value the reader gives, so both MAP_POOL_SOURCE and the 0 expected on failure
      // prove that the field was written.
      info.poolkind = 77;
      tbs_status_t fs = -1;
      CHILD_CHECK_EQ(map_get_pool_stg_id_info(h, "C:\\vobs\\a.vbs\\s\\p1", &info, &fs),
                     c.status);
      // The file status is compared only when the call succeeds; for failed calls the test makes
      // no demand on it.
      if (c.status == 0) CHILD_CHECK_EQ(fs, c.file_status);
      if (c.status == 0 && c.file_status == 0) {
        CHILD_CHECK_EQ(info.poolkind, MAP_POOL_SOURCE);
        CHILD_CHECK_EQ(vobtest::text(info.pool_oid), pool_oid);
        CHILD_CHECK_EQ(vobtest::text(info.replica_uuid), rep);
        CHILD_CHECK_EQ(vobtest::text(info.vob_oid), vob);
      } else {
        CHILD_CHECK_EQ(info.poolkind, 0);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

TEST_F(MapStg, WrittenPoolIdNamesThePoolAndTheVob) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    db_dbid_t pool = 0;
    tbs_oid_t pool_oid{};
    {
      // The lock is held for this block only, so it is free again when the pool is looked up
      // below. The oid is read back from the stored object, since the test did not choose it.
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 12;
      o.pool_kind = MAP_POOL_SOURCE;
      s.vob->create(o, &pool, true);
      pool_oid = s.vob->find(pool)->oid;
    }
    CHILD_CHECK_EQ(map_set_pool_stg_id_info(h, pool, "C:\\vobs\\a.vbs\\pool_id"), 0);
    // The pool oid comes from the database, the other two ids from the handle.
    CHILD_CHECK_EQ(qltest::read_file(stg_host("pool_id")),
                   "poolkind=s pool_oid=" + vobtest::text(pool_oid) + " replica_uuid=" +
                       vobtest::text(h->replica_uuid) + " vob_oid=" +
                       vobtest::text(h->vob_oid) + "\n");
    // Read back by the reader.
    map_pool_stg_id_info_t info{};
    tbs_status_t fs = -1;
    // The writer takes the pathname of the file, the reader that of the directory holding it,
    // hence kStg here.
    CHILD_CHECK_EQ(map_get_pool_stg_id_info(h, kStg, &info, &fs), 0);
    CHILD_CHECK_EQ(fs, 0);
    CHILD_CHECK(tbs_oid_eq(&info.pool_oid, &pool_oid));
    // A pool the database does not have, and a file that cannot be opened.
    CHILD_CHECK_NE(map_set_pool_stg_id_info(h, pool + 1000, "C:\\vobs\\a.vbs\\pool_id"), 0);
    CHILD_CHECK_EQ(map_set_pool_stg_id_info(h, pool, "C:\\no\\such\\pool_id"), TBS_ST_ENOENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to open file \"C:\\no\\such\\pool_id\""));
}

TEST_F(MapStg, PoolPathnamesFollowThePoolMap) {
  // The source pool directory exists but stays empty, so a listing of it can show only pools that
  // come from the map.
  mkdirs("drive_c/vobs/a.vbs/s");
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_stg(s, 2);
    CHILD_CHECK(h != nullptr);
    // Replica 2 has no tag entry in the registry, so its registration leaves the map empty.
    CHILD_CHECK_EQ(h->poolmap_count, 0);
    // The registry's map of replica 1: s\sdft lives elsewhere.  Registration reads it.
    const std::string opts = "-mount_options=pvob,poolmap=s\\sdft\\=\\\\hostB\\pools\\sdft\\";
    s.registry->put(RGY_DB_VOB_TAG, "-tag=\\a;-vob_replica=" +
                                        vobtest::text(vobtest::uuid(1)) + ";" + opts + ";",
                    "site");
    // The entry must be in the registry before this call, since registration reads the map. "pvob"
    // stands in front of the poolmap option to show that other mount options are passed over.
    h = register_stg(s, 1);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(h->poolmap_count, 1);
    char buf[64];
    // With 1 the pathname is relative to the storage directory and the map is not applied; with 0,
    // as further down, it is complete and mapped.
    CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_SOURCE, "sdft", 1, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "s\\sdft");
    CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_DERIVED, "ddft", 0, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "C:\\vobs\\a.vbs\\d\\ddft");
    const char *dir = nullptr;
    CHILD_CHECK_EQ(map_get_pool_dir_pname(h, MAP_POOL_CLEARTEXT, 0, &dir), 0);
    CHILD_CHECK_EQ(std::string(dir), "C:\\vobs\\a.vbs\\c");
    // "s\sdft" is 6 characters, so 6 bytes leave no room for the null. The complete pathname in
    // the next call, \\hostB\pools\sdft with 18 characters, is far too long for 10.
    CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_SOURCE, "sdft", 1, 6, buf),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_SOURCE, "sdft", 0, 10, buf),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(map_get_pool_pname(h, 4, "sdft", 1, sizeof buf, buf), TBS_ST_ERROR);
    // A pool name must be a single pathname component: dot names, either kind of separator, a
    // colon and the empty name are refused.
    for (const char *bad : {"..", ".", "a\\b", "a/b", "c:x", ""})
      CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_SOURCE, bad, 0, sizeof buf, buf),
                     TBS_ST_ERROR);
    // Reading the map again replaces the old one, so the count stays 1 and does not become 2.
    CHILD_CHECK_EQ(map_rgy_get_poolmaps(h, nullptr, 0), 0);
    CHILD_CHECK_EQ(h->poolmap_count, 1);
    CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_SOURCE, "sdft", 0, sizeof buf, buf), 0);
    // The map's target is written with a trailing backslash, which is dropped from the pathname.
    CHILD_CHECK_EQ(std::string(buf), "\\\\hostB\\pools\\sdft");
    CHILD_CHECK_EQ(map_get_pool_pname(h, MAP_POOL_SOURCE, "other", 0, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "C:\\vobs\\a.vbs\\s\\other");
    map_poolmap_t pm{};
    CHILD_CHECK_EQ(map_get_poolmaps(h, &pm), 0);
    CHILD_CHECK_EQ(map_get_pool_mapping(&pm, "s\\sdft", sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "\\\\hostB\\pools\\sdft");
    // Only the mapped prefix s\sdft is exchanged; the rest, \c1, is carried over.
    CHILD_CHECK_EQ(map_translate_vrel_pathname(&pm, "s\\sdft\\c1", sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "\\\\hostB\\pools\\sdft\\c1");
    // The same pool's storage facts: the mapped entry, then the directory's own.
    stg_area_t area = stg_create_area(1024);
    int32_t n = 0;
    map_pool_stg_info_t *pools = nullptr;
    CHILD_CHECK_EQ(map_get_pool_stg_info(h, area, MAP_POOL_SOURCE, &n, &pools), 0);
    CHILD_CHECK_EQ(n, 1);
    CHILD_CHECK_EQ(std::string(pools[0].pname), "s\\sdft");
    CHILD_CHECK_EQ(pools[0].mapped, 1);
    CHILD_CHECK_NE(pools[0].status, 0);  // \\hostB is not reachable here
    char **names = nullptr;
    tbs_status_t *st = nullptr;
    CHILD_CHECK_EQ(map_get_remotepool_stg_info(h, area, &names, &n, &st), 0);
    CHILD_CHECK_EQ(n, 1);
    // This listing keeps the trailing backslash of the map's key, while pools[0].pname above has
    // none. Its status is 0 although the pool cannot be reached, so it says nothing about
    // reachability.
    CHILD_CHECK_EQ(std::string(names[0]), "s\\sdft\\");
    CHILD_CHECK_EQ(st[0], 0);
    // `pools`, `names` and `st` were filled by calls given this area, so the test is done with
    // them before deleting it.
    stg_delete_area(&area);
    map_free_poolmap_area(h);
    CHILD_CHECK_EQ(h->poolmap_count, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapStg, RegistryPoolMapsLeaveNoneWhenThereIsNothingToCrack) {
  const auto r = with_vob([&](Servers &s) {
    // Both handles are registered before the tag entry is put, so the explicit reads below are the
    // first to see it.
    vobh_t h = register_stg(s, 1);
    vobh_t other = register_stg(s, 2);
    CHILD_CHECK(h != nullptr && other != nullptr);
    s.registry->put(RGY_DB_VOB_TAG, "-tag=\\a;-vob_replica=" + vobtest::text(h->replica_uuid) +
                                        ";-mount_options=;", "site");
    CHILD_CHECK_EQ(map_rgy_get_poolmaps(h, nullptr, 0), 0);
    CHILD_CHECK_EQ(h->poolmap_count, 0);
    // An entry with empty mount options leaves no area behind either, not just a count of 0.
    CHILD_CHECK(h->poolmap_area == nullptr);
    // No tag entry at all.
    CHILD_CHECK_EQ(map_rgy_get_poolmaps(other, nullptr, 0), 0);
    CHILD_CHECK_EQ(other->poolmap_count, 0);
    std::fprintf(stderr, "--\n");
    s.registry->set_status(TBS_ST_EIO);
    CHILD_CHECK_NE(map_rgy_get_poolmaps(other, nullptr, 1), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  tbs_oid_t as_oid{};
  const tbs_uuid_t u = vobtest::uuid(2);
  // The message prints the replica uuid in the text form of an oid, so the expected text needs the
  // same conversion.
  tbs_uuid_to_oid(&u, &as_oid);
  EXPECT_THAT(r.err.substr(r.err.find("--\n")),
              HasSubstr("Unable to get VOB tag registry information for replica uuid \"" +
                        vobtest::text(as_oid) + "\""));
}

TEST_F(MapStg, PoolStorageFactsListThePoolDirectory) {
  const std::string pool_oid = vobtest::text(vobtest::oid(21));
  mkdirs("drive_c/vobs/a.vbs/d/p1");
  mkdirs("drive_c/vobs/a.vbs/d/p2");
  // A file with only a comment is not the same as no file: p1 without a pool_id can be listed,
  // while p2 stops the whole listing.
  put("d/p2/pool_id", "# no data\n");
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(1024);
    int32_t n = 0;
    map_pool_stg_info_t *pools = nullptr;
    // p2's pool_id has no data line: its read failure ends the listing.
    CHILD_CHECK_EQ(map_get_pool_stg_info(h, area, MAP_POOL_DERIVED, &n, &pools), TBS_ST_ERROR);
    put("d/p2/pool_id", "poolkind=d pool_oid=" + pool_oid + " replica_uuid=" +
                            vobtest::text(h->replica_uuid) + " vob_oid=" +
                            vobtest::text(h->vob_oid) + "\n");
    CHILD_CHECK_EQ(map_get_pool_stg_info(h, area, MAP_POOL_DERIVED, &n, &pools), 0);
    CHILD_CHECK_EQ(n, 2);
    // The order of directory entries is not fixed, so each one is recognized by its name and not
    // by its index.
    for (int32_t i = 0; i < n; ++i) {
      const std::string name = pools[i].pname;
      CHILD_CHECK_EQ(pools[i].mapped, 0);
      CHILD_CHECK_EQ(pools[i].status, 0);
      CHILD_CHECK_EQ(std::string(pools[i].stg_pname), "C:\\vobs\\a.vbs\\" + name);
      if (name == "d\\p1") {
        CHILD_CHECK(pools[i].id_info == nullptr);  // no pool_id: status 0, no identity
      } else {
        CHILD_CHECK_EQ(name, "d\\p2");
        CHILD_CHECK(pools[i].id_info != nullptr);
        CHILD_CHECK_EQ(vobtest::text(pools[i].id_info->pool_oid), pool_oid);
      }
    }
    // This test makes no "s" directory, and a missing pool directory is an error, not an empty
    // list.
    CHILD_CHECK_EQ(map_get_pool_stg_info(h, area, MAP_POOL_SOURCE, &n, &pools), TBS_ST_ERROR);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Premature EOF in pool id file"));
  EXPECT_THAT(r.err, HasSubstr("Problem reading poolkind directory \"C:\\vobs\\a.vbs\\s\""));
}

TEST_F(MapStg, StorageListingClassifiesEveryEntry) {
  for (const char *d : {"c", "d", "s", "db", "admin"}) mkdirs(std::string("drive_c/vobs/a.vbs/") + d);
  for (const char *f : {"setup_log.2", "db.old", "db.reformat", ".hostname", "vob_oid",
                        "replica_uuid", "other", "dump.inprog"})
    put(f, "");
  // Enough pool-directory entries that the arrays grow past their first 30.
  for (int i = 0; i < 25; ++i) mkdirs("drive_c/vobs/a.vbs/s/p" + std::to_string(i));
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(1024);
    char **names = nullptr;
    vob_stg_items_t *items = nullptr;
    int32_t n = 0;
    CHILD_CHECK_EQ(map_get_stg_info(h, area, &names, &n, &items), 0);
    // 5 directories and 8 files at the top make 13, and the 25 pools bring the total to 38, past
    // the first 30.
    CHILD_CHECK_EQ(n, 13 + 25);
    // Collecting by name frees the comparison from the order of the listing and shows that names
    // and items stay paired after the arrays have grown.
    std::map<std::string, vob_stg_items_t> got;
    for (int32_t i = 0; i < n; ++i) got[names[i]] = items[i];
    // Any name not recognized gets 0, as "other" does; it is still listed and not left out.
    const std::map<std::string, vob_stg_items_t> expected_top = {
        {"c", 3},         {"d", 4},           {"s", 5},          {"db", 1},
        {"admin", 22},    {"setup_log.2", 21}, {"db.old", 14},    {"db.reformat", 9},
        {".hostname", 27}, {"vob_oid", 12},    {"replica_uuid", 13}, {"other", 0},
        {"dump.inprog", 11}};
    for (const auto &[name, item] : expected_top) CHILD_CHECK_EQ(got[name], item);
    // The walk of the pools cannot run yet: every pool-directory entry counts as a pool.
    CHILD_CHECK_EQ(got["s\\p24"], VOB_STG_ITEM_SOURCE_ENTRY);
    stg_delete_area(&area);
    // No storage pathname.
    const tbs_uuid_t u = vobtest::uuid(9);
    // This handle is registered with null for the host and both pathnames. Registration accepts
    // that, and only the listing, which needs a directory, refuses.
    vobh_t bare = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&u, &s.vob_oid, nullptr, nullptr, nullptr,
                                             nullptr, 1, 1, &bare), 0);
    area = stg_create_area(1024);
    CHILD_CHECK_EQ(map_get_stg_info(bare, area, &names, &n, &items), TBS_ST_ERROR);
    stg_delete_area(&area);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The bad argument is reported in the event log, so the child's error text is not searched for
  // it.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"map_get_stg_info\"."));
}

}  // namespace
