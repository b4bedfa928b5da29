// Registry lookups of VOB replicas against the registry stand-in of hostC.
#include "vob/session/map_rgy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

class MapRgy : public vobtest::VobTest {
 protected:
  // The object entry of replica `n` of the family `family` on `host`.
  static void object(Servers &s, const tbs_oid_t &family, int n, const std::string &host,
                     const std::string &local) {
    // The tests name a family by its oid, but the entry holds the uuid form, so the oid is
    // converted before its text is taken.
    tbs_uuid_t f{};
    tbs_oid_to_uuid(&family, &f);
    s.registry->put(RGY_DB_VOB_OBJECT, "-vob_family=" + vobtest::text(f) + ";-vob_replica=" +
                                           vobtest::text(vobtest::uuid(n)) + ";-hostname=" +
                                           host + ";-local_path=" + local + ";");
  }
  static void tag(Servers &s, int n, const std::string &tag, const std::string &host,
                  const std::string &global, const std::string &region) {
    s.registry->put(RGY_DB_VOB_TAG, "-tag=" + tag + ";-hostname=" + host + ";-global_path=" +
                                        global + ";-vob_replica=" +
                                        vobtest::text(vobtest::uuid(n)) + ";",
                    region);
  }
};

TEST_F(MapRgy, AFamilyIsFoundByItsFirstReplicaTaggedInTheRegion) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t fam = vobtest::oid(1);
    // All three replicas belong to one family. Replica 1 comes first but has no tag in "site", so
    // a lookup there must pass over it and settle on replica 2.
    object(s, fam, 1, "hostA", "/vobs/one");
    object(s, fam, 2, "hostA", "/vobs/two");
    object(s, fam, 3, "hostB", "/vobs/three");
    tag(s, 1, "\\one", "hostA", "\\\\hostA\\one", "elsewhere");  // another region only
    tag(s, 2, "\\two", "hostA", "\\\\hostA\\two", "site");
    tag(s, 3, "\\three", "hostB", "\\\\hostB\\three", "site");
    char t[1024] = "", host[256] = "", local[1024] = "", stg[1024] = "";
    tbs_uuid_t replica{};
    int32_t more = 0;
    CHILD_CHECK_EQ(map_rgy_get_tag_by_uuid("site", &fam, 0, sizeof t, t, sizeof host, host,
                                           sizeof local, local, sizeof stg, stg, &replica,
                                           &more),
                   0);
    const tbs_uuid_t two = vobtest::uuid(2);
    CHILD_CHECK(tbs_uuid_eq(&replica, &two));
    CHILD_CHECK(std::string(t) == "\\two" && std::string(host) == "hostA");
    CHILD_CHECK(std::string(local) == "/vobs/two");
    // hostA is not this host: the global pathname is the usable one.
    CHILD_CHECK(std::string(stg) == "\\\\hostA\\two");
    // Replica 3 is tagged in "site" as well, so `more` says that replica 2 was not the only match.
    CHILD_CHECK_EQ(more, 1);
    // Tags only in other regions: not found.
    CHILD_CHECK_EQ(map_rgy_get_tag_by_uuid("nowhere", &fam, 1, sizeof t, t, sizeof host, host,
                                           sizeof local, local, sizeof stg, stg, &replica,
                                           &more),
                   TBS_ST_NOT_FOUND);
    // The default region's tag of the family, by oid.
    char buf[1024] = "";
    // The caller names no region here. Getting \two and not \one shows that the default region is
    // the one holding the "site" tags.
    CHILD_CHECK_EQ(map_get_default_vobtag_by_oid(&fam, 0, sizeof buf, buf), 0);
    CHILD_CHECK(std::string(buf) == "\\two");
    const tbs_oid_t none = vobtest::oid(9);
    // No object entry was put for this family, so the lookup fails; the message expected after the
    // run names this oid.
    CHILD_CHECK_EQ(map_get_default_vobtag_by_oid(&none, 0, sizeof buf, buf), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to find replica in registry for VOB with object ID:\"" +
                               vobtest::text(vobtest::oid(9)) + "\""));
}

TEST_F(MapRgy, ReplicaFactsPickTheUsablePathname) {
  // 200 characters and the terminating null take 201 bytes, which fits the 256-byte host buffers
  // below.
  const std::string long_host(200, 'h');
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t fam = vobtest::oid(2);
    object(s, fam, 1, me_, "/here/v1");
    tag(s, 1, "\\v1", me_, "\\\\" + me_ + "\\v1", "site");
    object(s, fam, 2, long_host, "/far/v2");
    tag(s, 2, "\\v2", long_host, "\\\\far\\v2", "site");
    char host[256] = "", local[1024] = "", stg[1024] = "";
    const tbs_uuid_t one = vobtest::uuid(1), two = vobtest::uuid(2);
    // This host: the host-local pathname.
    CHILD_CHECK_EQ(map_rgy_getinfo_from_uuid(&one, 0, sizeof host, host, sizeof local, local,
                                             sizeof stg, stg),
                   0);
    // Replica 1 also has the global pathname \\me_\v1 in its tag, yet the local one from its
    // object entry is chosen because the host is this one.
    CHILD_CHECK(std::string(stg) == "/here/v1" && std::string(host) == me_);
    // A 200-character host name fits on every path.
    CHILD_CHECK_EQ(map_rgy_getinfo_from_uuid(&two, 0, sizeof host, host, sizeof local, local,
                                             sizeof stg, stg),
                   0);
    // The global pathname says "far" and not the long host name, so it must come from the tag
    // entry and cannot have been built from the host.
    CHILD_CHECK(std::string(host) == long_host && std::string(stg) == "\\\\far\\v2");
    vobh_t h = nullptr;
    CHILD_CHECK_EQ(map_register_replica_from_rgy(&two, nullptr, nullptr, 1, nullptr, nullptr, 1,
                                                 &h) != 0,
                   true);  // the open check cannot reach a host of that name
    // The replica can be found although its registration returned an error, which lets the test
    // check that the handle holds the whole host name.
    h = map_find_vobinfo_by_replica(&two);
    CHILD_CHECK(h != nullptr && std::string(h->host) == long_host);
    // A usable pathname that does not fit.
    char small[6] = "";
    // "/here/v1" needs 9 bytes with its null and the buffer has 6. The lookup reports this as an
    // error instead of returning a cut pathname.
    CHILD_CHECK_EQ(map_rgy_getinfo_from_uuid(&one, 1, sizeof host, host, sizeof local, local,
                                             sizeof small, small),
                   TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapRgy, RegistryFailuresSayWhichReadFailed) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t fam = vobtest::oid(3);
    tbs_uuid_t f{};
    tbs_oid_to_uuid(&fam, &f);
    // An object entry whose replica uuid cannot be read.
    s.registry->put(RGY_DB_VOB_OBJECT,
                    "-vob_family=" + vobtest::text(f) + ";-vob_replica=nonsense;-hostname=hostA;");
    char t[1024], host[256], local[1024], stg[1024];
    tbs_uuid_t replica{};
    int32_t more = 0;
    // The only entry of the family is unreadable, so no replica is left to match: the result is
    // "not found", and the reason appears only in the message.
    CHILD_CHECK_EQ(map_rgy_get_tag_by_uuid("site", &fam, 0, sizeof t, t, sizeof host, host,
                                           sizeof local, local, sizeof stg, stg, &replica,
                                           &more),
                   TBS_ST_NOT_FOUND);
    // The walk itself fails.
    rgy_cache_action(0);
    s.registry->set_status(TBS_ST_ERROR);
    CHILD_CHECK(map_rgy_get_tag_by_uuid("site", &fam, 0, sizeof t, t, sizeof host, host,
                                        sizeof local, local, sizeof stg, stg, &replica,
                                        &more) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The two messages tell a bad entry apart from a failed walk. Both call the family a uuid but
  // print it in the text form of its oid.
  EXPECT_THAT(r.err, HasSubstr("Unable to get replica uuid from VOB object registry information "
                               "for VOB family uuid \"" + vobtest::text(vobtest::oid(3)) + "\""));
  EXPECT_THAT(r.err, HasSubstr("Unable to get VOB object registry information for vob family "
                               "uuid \"" + vobtest::text(vobtest::oid(3)) + "\""));
}

}  // namespace
