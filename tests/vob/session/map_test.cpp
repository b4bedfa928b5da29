// VOB handles: the registry of records, the handle check, the naming getters, the storage
// item names and the session core's message tables.
#include "vob/session/map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "brokd/rgy_xdr.h"
#include "nt/unixemu.h"
#include "vob/session/map_msgs.h"
#include "vob/session/vob_msgs.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// Adds nothing to the shared fixture. The body given to with_vob runs in a child process, so what
// it learns comes back as the exit status, as r.out and r.err, or through the event log.
class Map : public vobtest::VobTest {};

// Ids and texts are parallel arrays reached by position, not by message id. Inserting a message in
// the middle shifts every later index and breaks these literals.
TEST(MapTables, TextsAndIdsStandByIndex) {
  const imsg_msg_table_t *m = _map_vob_msg_table_adr();
  EXPECT_STREQ(m->library, "vob_lib");
  EXPECT_STREQ(m->subsystem, "vob/map");
  EXPECT_EQ(m->set, 23);
  // An ASSERT, because the fixed indexes below would read past the arrays if the count were
  // smaller. With 98 entries rising from id 1 to id 114, 16 ids in between are unused.
  ASSERT_EQ(m->count, 98);
  EXPECT_EQ(m->ids[0], 1);
  EXPECT_EQ(m->ids[97], 114);
  EXPECT_STREQ(m->texts[43], "Invalid VOB handle passed to libvob routine: 0x%lx.\n");
  EXPECT_STREQ(m->texts[18], "Unrecognized error from VOB database (%ld): \"%s\".\n");
  EXPECT_STREQ(m->texts[32], "Database \"%s\" needs recovery; run \"qltool recovervob\".\n");
  // Strictly ascending, so a duplicate id fails as well as a misplaced one. The loop starts at 1
  // because each entry is compared with the one before it.
  for (int i = 1; i < m->count; ++i) EXPECT_LT(m->ids[i - 1], m->ids[i]) << i;

  const imsg_msg_table_t *v = _vob_vob_msg_table_adr();
  EXPECT_STREQ(v->library, "vob_lib");
  EXPECT_STREQ(v->subsystem, "vob");
  EXPECT_EQ(v->set, 29);
  ASSERT_EQ(v->count, 123);
  EXPECT_EQ(v->ids[0], 1);
  // Position and id part early in this table: an unbroken run from 1 would give entry 12 the id
  // 13, but it has 14.
  EXPECT_EQ(v->ids[12], 14);
  EXPECT_STREQ(v->texts[2], "%s called\n");
  EXPECT_STREQ(v->texts[122], "No permission to resolve: \"%s\".\n");
  EXPECT_EQ(v->ids[122], 282);
  // A second call must give the same address, so callers may hold on to the pointer.
  EXPECT_EQ(_vob_vob_msg_table_adr(), v);
}

// The getters are called on a null handle and on one with a wrong first word. The child collects
// their statuses, and the parent then reads the messages they left in the event log.
TEST_F(Map, BadHandlesAreRefusedWithoutTouchingTheRecord) {
  const auto r = with_vob([&](Servers &) {
    tbs_oid_t o{};
    CHILD_CHECK_EQ(map_get_vob_oid(nullptr, &o), TBS_ST_ERROR);
    // A record whose first word is not the magic: nothing of it changes.
    alignas(vobinfo_t) unsigned char bytes[sizeof(vobinfo_t)];
    // With every byte 0x5a, a pointer field taken from this record would be a garbage address. A
    // getter therefore has to stop at the check of the first word and may not follow anything
    // else.
    memset(bytes, 0x5a, sizeof bytes);
    unsigned char copy[sizeof bytes];
    memcpy(copy, bytes, sizeof bytes);
    auto *bad = reinterpret_cast<vobh_t>(bytes);
    const char *name = nullptr;
    CHILD_CHECK_EQ(map_get_stg_pname(bad, &name), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_get_tag(bad, 0, &name), TBS_ST_ERROR);
    // This getter returns a string instead of a status, so a refused handle shows as "?", which a
    // caller can print without a null test.
    CHILD_CHECK(std::string(map_get_any_vob_name(bad)) == "?");
    CHILD_CHECK(memcmp(copy, bytes, sizeof bytes) == 0);
    // The buffer's address exists only in the child, so it is printed to stdout for the parent to
    // look up in the log.
    std::printf("%lx\n", reinterpret_cast<unsigned long>(bad));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("Null VOB handle passed to libvob routine."));
  // The whole address, not a 32-bit cut of it.
  std::string address = r.out.substr(0, r.out.find('\n'));
  // The "0x" before the address and the period after it fix both ends of the match, so a shortened
  // number does not pass.
  EXPECT_THAT(log, HasSubstr("Invalid VOB handle passed to libvob routine: 0x" + address + "."));
}

// A replica uuid identifies one record. Registering it again refreshes the time stamp and merges
// the names given into the existing record, so handles already held by callers stay valid.
TEST_F(Map, RegisteringAReplicaTwiceKeepsOneRecord) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const int64_t first = h->reg_time;
    // Moves the clock ahead by 30, so the new time stamp can be told from the first without
    // waiting.
    clock_offset(30);
    const tbs_uuid_t r1 = vobtest::uuid(1);
    vobh_t again = nullptr;
    // Only the names given are replaced.
    CHILD_CHECK_EQ(map_long_register_replica(&r1, &s.vob_oid, "\\a", nullptr, "hostB", nullptr,
                                             1, 1, &again),
                   0);
    CHILD_CHECK(again == h);
    // At least 30 later, not exactly 30, since real time may also pass between the two
    // registrations.
    CHILD_CHECK(h->reg_time >= first + 30);
    CHILD_CHECK(std::string(h->host) == "hostB");
    // The second call passed null for the local and the global pathname, and null means keep what
    // the record has.
    CHILD_CHECK(std::string(h->host_local_pname) == vobtest::kLocalPath);
    CHILD_CHECK(std::string(h->stg_pname) == vobtest::kGlobalPath);
    CHILD_CHECK(std::string(h->mount_dir_pname) == "\\a");
    // A null VOB oid registers nothing.
    const tbs_uuid_t r2 = vobtest::uuid(2);
    CHILD_CHECK_EQ(map_long_register_replica(&r2, &TBS_OID_NULL, nullptr, nullptr, nullptr,
                                             nullptr, 1, 1, &again),
                   TBS_ST_ERROR);
    // The output handle still held h from the call before, so null here shows that the failed call
    // resets it. The replica lookup shows that no half-made record was left.
    CHILD_CHECK(again == nullptr && map_find_vobinfo_by_replica(&r2) == nullptr);
    // The open check of a VOB without enforced ACLs lets the caller in.
    CHILD_CHECK_EQ(map_long_register_replica(&r2, &s.vob_oid, nullptr, vobtest::kGlobalPath,
                                             "hostA", vobtest::kLocalPath, 1, 0, &again),
                   0);
    // The uuid refused with a null oid is accepted once a real oid comes with it, so the earlier
    // refusal does not stand in the way.
    CHILD_CHECK(map_find_vobinfo_by_replica(&r2) != nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Records are found in two ways, by replica uuid and by VOB oid. Several replicas can share an
// oid, but the oid leads to one record, and a mounted record keeps that place.
TEST_F(Map, ASecondReplicaDisplacesOnlyAnUnmountedOne) {
  const auto r = with_vob([&](Servers &s) {
    // Mounted first: the second replica does not take its place under the VOB oid.
    vobh_t mounted = register_a(s, 1, "\\a");
    vobh_t second = register_a(s, 2);
    // Two replica uuids give two records, even though both belong to the same VOB.
    CHILD_CHECK(mounted != nullptr && second != nullptr && mounted != second);
    CHILD_CHECK(map_find_vobinfo_by_vob_oid(&s.vob_oid) == mounted);
    vobh_t found = nullptr;
    CHILD_CHECK_EQ(map_vob_oid_to_vobh(&s.vob_oid, 1, &found, nullptr), 0);
    CHILD_CHECK(found == mounted);
    // Unmounted first: the next replica does displace it.
    const tbs_oid_t other = vobtest::oid(7);
    // Both replicas are registered under the oid "other" with a null mount directory, so neither
    // counts as mounted.
    const tbs_uuid_t r3 = vobtest::uuid(3), r4 = vobtest::uuid(4);
    vobh_t a = nullptr, b = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&r3, &other, nullptr, "\\\\h\\x", "h", "/x", 1, 1,
                                             &a),
                   0);
    CHILD_CHECK_EQ(map_long_register_replica(&r4, &other, nullptr, "\\\\h\\y", "h", "/y", 1, 1,
                                             &b),
                   0);
    CHILD_CHECK(map_find_vobinfo_by_vob_oid(&other) == b);
    // Displacement affects the oid entry alone: the first record is still reachable by its replica
    // uuid, and its handle stays usable.
    CHILD_CHECK(map_find_vobinfo_by_replica(&r3) == a);
    // Unregistering empties both entries of the record.
    vobh_t gone = b;
    // The call takes the address of the handle and sets it to null, so it gets the copy "gone" and
    // b itself is not changed.
    CHILD_CHECK_EQ(map_unregister_vob(&gone), 0);
    // The displaced record does not move back: the oid lookup is empty although a was registered
    // for the same oid earlier.
    CHILD_CHECK(gone == nullptr && map_find_vobinfo_by_replica(&r4) == nullptr &&
                map_find_vobinfo_by_vob_oid(&other) == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Checks the age limit of the names kept in a record: a repeated registration reads the registry
// again when the record is more than 60 seconds old. The registry's call counter tells the two
// cases apart.
TEST_F(Map, RegistryNamesAreReadAgainAfterAMinute) {
  const auto r = with_vob([&](Servers &s) {
    rgy_cache_action(0);  // every lookup reaches the registry
    {
      // Feature level 7: the open check asks the database nothing more.
      auto g = s.db.lock();
      s.vob = &s.db.model().add_vob(vobtest::kDbPath, 7);
      // The oid is read from the VOB just added, so that s.vob and s.vob_oid go on naming the same
      // VOB.
      s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
    }
    const tbs_uuid_t r1 = vobtest::uuid(1);
    put_in_registry(s, r1);
    auto reads = [&] { return s.registry->calls(BROKD_PROC_RGY_FINDBYUUID); };
    vobh_t h = nullptr;
    // Both names are passed as null, so the host and storage pathname checked next must come from
    // the registry entry.
    CHILD_CHECK_EQ(map_register_replica(&r1, nullptr, nullptr, 0, &h), 0);
    CHILD_CHECK(std::string(h->host) == "hostA");
    CHILD_CHECK(std::string(h->stg_pname) == vobtest::kGlobalPath);
    CHILD_CHECK_EQ(h->feature_level, 7);
    size_t before = reads();
    h->reg_time = unix_nt_time(nullptr) - 60;  // set back: no tick between the two readings
    vobh_t again = nullptr;
    CHILD_CHECK_EQ(map_register_replica(&r1, nullptr, nullptr, 0, &again), 0);
    // At an age of exactly 60 the record still counts as fresh: same handle, and the call count
    // has not moved.
    CHILD_CHECK(again == h && reads() == before);
    h->reg_time = unix_nt_time(nullptr) - 61;
    // At 61 the names are stale and the registry is asked again. A clock tick before this call
    // would only make the record older, so the result does not depend on timing.
    CHILD_CHECK_EQ(map_register_replica(&r1, nullptr, nullptr, 0, &again), 0);
    CHILD_CHECK(again == h && reads() > before);
    // By tag: the record keeps the tag it was found by.
    CHILD_CHECK_EQ(map_vob_tag_to_vobh("\\a", 1, &again), 0);
    CHILD_CHECK(std::string(h->tag) == "\\a");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Runs the same failing lookup twice, first quiet and then not, and compares the messages in the
// parent.
TEST_F(Map, AnOidNeitherMountedNorRegisteredIsNotFound) {
  const auto r = with_vob([&](Servers &) {
    const tbs_oid_t none = vobtest::oid(4);
    // The three outputs start with the opposite of what is expected, so the check after the call
    // shows that each one is written even though the lookup fails.
    vobh_t h = reinterpret_cast<vobh_t>(1);
    int from_rgy = 0, unique = 1;
    CHILD_CHECK_EQ(map_vob_oid_to_vobh_genl(&none, 1, 1, &h, &from_rgy, &unique),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK(h == nullptr && from_rgy == 1 && unique == 0);
    // The third argument changes from 1 to 0, which lets the messages out; the status stays the
    // same.
    CHILD_CHECK_EQ(map_vob_oid_to_vobh_genl(&none, 1, 0, &h, &from_rgy, &unique),
                   TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Quiet, nothing is said; otherwise 67, then 3.
  const std::string oid = vobtest::text(vobtest::oid(4));
  const std::string m67 = "Unable to find replica in registry for VOB with object ID:\"" + oid;
  const std::string m3 = "Unable to locate versioned object base with object id: \"" + oid;
  ASSERT_THAT(r.err, HasSubstr(m67));
  EXPECT_LT(r.err.find(m67), r.err.find(m3));
  // The first and the last occurrence are the same, so the message was printed once. Of the two
  // lookups, the quiet one added nothing.
  EXPECT_EQ(r.err.find(m67), r.err.rfind(m67));
}

// Registers one replica three times, adding a name each time, and watches the answer change as a
// better name arrives.
TEST_F(Map, AnyVobNameTakesTheBestNameHeld) {
  const auto r = with_vob([&](Servers &s) {
    CHILD_CHECK(std::string(map_get_any_vob_name(nullptr)) == "?");
    const tbs_uuid_t r5 = vobtest::uuid(5);
    vobh_t h = nullptr;
    // Only a host-local pathname (and its host): "host:path".
    CHILD_CHECK_EQ(map_long_register_replica(&r5, &s.vob_oid, nullptr, nullptr, "hostA",
                                             "/vobs/x", 1, 1, &h),
                   0);
    CHILD_CHECK(std::string(map_get_any_vob_name(h)) == "hostA:/vobs/x");
    // "<no-gpath>" is no name; a global pathname is.
    CHILD_CHECK_EQ(map_long_register_replica(&r5, &s.vob_oid, nullptr, VOBINFO_NO_GPATH,
                                             nullptr, nullptr, 1, 1, &h),
                   0);
    // The placeholder for a missing global pathname is passed over. Host and local pathname were
    // null in this call, so the earlier pair is still there to answer with.
    CHILD_CHECK(std::string(map_get_any_vob_name(h)) == "hostA:/vobs/x");
    CHILD_CHECK_EQ(map_long_register_replica(&r5, &s.vob_oid, "\\x", nullptr, nullptr, nullptr,
                                             1, 1, &h),
                   0);
    // The mount directory wins over "hostA:/vobs/x", although the record still holds both.
    CHILD_CHECK(std::string(map_get_any_vob_name(h)) == "\\x");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Map, GettersAnswerFromTheRecordAndTheRegistry) {
  const auto r = with_vob([&](Servers &s) {
    // The tag entry is there before the registration, whose pool-map read asks for it.
    const tbs_uuid_t r1 = vobtest::uuid(1);
    // The entry is tied to the record by its -vob_replica field, so it must carry the uuid
    // register_a uses by default, which the uuid checks below confirm to be uuid(1).
    s.registry->put(RGY_DB_VOB_TAG, "-tag=\\a;-hostname=hostA;-global_path=" +
                                        std::string(vobtest::kGlobalPath) +
                                        ";-vob_replica=" + vobtest::text(r1) + ";",
                    "site");
    vobh_t h = register_a(s);
    tbs_oid_t o{};
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(map_get_vob_oid(h, &o), 0);
    CHILD_CHECK(tbs_oid_eq(&o, &s.vob_oid));
    CHILD_CHECK_EQ(map_get_replica_oid(h, &o), 0);
    // A replica's oid holds the same bytes as its uuid. The two have different types, so they are
    // compared as memory.
    CHILD_CHECK(memcmp(&o, &r1, sizeof o) == 0);
    CHILD_CHECK_EQ(map_get_replica_uuid(h, &u), 0);
    CHILD_CHECK(tbs_uuid_eq(&u, &r1));
    // The tag comes from the region's tag registry and is kept.
    const char *tag = nullptr;
    CHILD_CHECK_EQ(map_get_tag(h, 0, &tag), 0);
    CHILD_CHECK(std::string(tag) == "\\a");
    // The pointers are equal: the caller gets the record's own string, not a copy, and must not
    // free it.
    CHILD_CHECK(h->tag == tag);
    const char *stg = nullptr;
    CHILD_CHECK_EQ(map_get_stg_pname(h, &stg), 0);
    CHILD_CHECK(std::string(stg) == vobtest::kGlobalPath);
    // A record without storage pathname says so.
    const tbs_uuid_t r9 = vobtest::uuid(9);
    vobh_t bare = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&r9, &s.vob_oid, nullptr, nullptr, nullptr, nullptr,
                                             1, 1, &bare),
                   0);
    CHILD_CHECK_EQ(map_get_stg_pname(bare, &stg), TBS_ST_ERROR);
    // No region to read the tag in: messages 54 and 70, 1001.
    CHILD_CHECK_EQ(ntregy_del_param(NTREGY_PARAM_REGION, nullptr), 0);
    // The bare record is used because h already holds its tag. This case comes last, since the
    // region is gone for any lookup after it.
    CHILD_CHECK_EQ(map_get_tag(bare, 0, &tag), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to find pathname to root of versioned object base "
                               "storage."));
  const size_t region = r.err.find("Unable to get registry default region information: ");
  ASSERT_NE(region, std::string::npos) << r.err;
  // The search starts at the region message, so this checks the order too: first the cause, then
  // the tag that could not be found.
  EXPECT_NE(r.err.find("Unable to find tag for versioned object base.", region),
            std::string::npos);
}

TEST_F(Map, StorageItemsHaveTheirLeafNames) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      vob_stg_items_t item;
      const char *leaf;
    };
    // Leaf names are relative to the storage directory and may hold a subdirectory, as "db\logs"
    // does. The item numbers are not contiguous.
    static const Case kCases[] = {{1, "db"},           {2, "db\\logs"},     {5, "s"},
                                  {12, "vob_oid"},     {13, "replica_uuid"}, {21, "setup_log"},
                                  {23, "admin\\vob_space"}, {28, "admin\\smsettings.conf"}};
    for (const Case &c : kCases) {
      const char *leaf = nullptr;
      CHILD_CHECK_EQ(map_get_stg_item_leaf_name(c.item, &leaf), 0);
      CHILD_CHECK(std::string(leaf) == c.leaf);
    }
    // Covers both ends of the range, 0 and 29, as well as numbers in the middle that have no name.
    for (vob_stg_items_t none : {0, 6, 7, 8, 14, 26, 29}) {
      const char *leaf = "x";
      CHILD_CHECK_EQ(map_get_stg_item_leaf_name(none, &leaf), TBS_ST_NOT_FOUND);
      // The pointer is moved from "x" to an empty string, so a caller that ignores the status
      // still has a valid string.
      CHILD_CHECK(std::string(leaf).empty());
    }
    vobh_t h = register_a(s);
    const char *name = nullptr;
    // The last flag picks the base directory: 1 gives the path the database knows the VOB by, and
    // 0, in the next call, gives the global storage pathname.
    CHILD_CHECK_EQ(map_get_stg_item_name(h, VOB_STG_ITEM_DB, 0, 1, &name), 0);
    CHILD_CHECK(std::string(name) == vobtest::kDbPath);
    CHILD_CHECK_EQ(map_get_stg_item_name(h, VOB_STG_ITEM_VOB_OID, 0, 0, &name), 0);
    CHILD_CHECK(std::string(name) == std::string(vobtest::kGlobalPath) + "\\vob_oid");
    // With the third argument set to 1 the leaf comes back alone, without a directory before it.
    CHILD_CHECK_EQ(map_get_stg_item_name(h, VOB_STG_ITEM_PID, 1, 0, &name), 0);
    CHILD_CHECK(std::string(name) == ".pid");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("vob storage item (14) has no name."));
}

}  // namespace
