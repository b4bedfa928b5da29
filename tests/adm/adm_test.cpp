// The administration client against stand-in brokers: which server acts for a host (one find
// per host, kept), the calls this build cannot make through another host's server, the host
// name of a storage, and storage locations of a stand-in registry.
#include "adm/adm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../brokd/brokd_hosts.h"
#include "brokd/rgy.h"
#include "testbed/brokd/rgy_standin.h"

namespace {

using ::testing::HasSubstr;

// Broker hosts fixture with a counter of finds. Tests that need a broker run their calls in a
// child process and use its exit status as the verdict, so a handle or parameter set in one test
// does not reach the next.
class Adm : public brokdtest::BrokdHosts {
 protected:
  // Finds of the administration server's program that `b` answered.
  static int admin_finds(testbed::Brokd &b) {
    int n = 0;
    // Procedure 71 is the find that a version 6 broker answers. A version 5 broker is asked
    // through procedure 3, whose requests would not be counted here.
    for (const auto &r : b.requests_of(71)) {
      // The program is the third big-endian word of the arguments, bytes 8 to 11. The size test
      // comes first so that a shorter request is skipped instead of read past its end.
      if (r.args.size() >= 12 && (uint32_t(r.args[8]) << 24 | uint32_t(r.args[9]) << 16 |
                                  uint32_t(r.args[10]) << 8 | r.args[11]) == ADM_PROGRAM)
        ++n;
    }
    return n;
  }
};

TEST_F(Adm, ThisHostIsLocalAndAnotherIsFoundOnce) {
  const auto r = child([&] {
    int32_t kind = -1;
    // The outputs start with values no local answer may leave behind, so the checks below show
    // that the call cleared them and did not merely leave them alone.
    adm_handle_t *h = reinterpret_cast<adm_handle_t *>(1);
    const char *server = "x";
    // A null name, an empty name and this host's own name all have to mean the local host, which
    // needs neither a handle nor a server name.
    for (const char *here : {static_cast<const char *>(nullptr), "", me_.c_str()}) {
      CHILD_CHECK_EQ(adm_get_svch_info(here, &kind, &h, &server), 0);
      CHILD_CHECK(kind == ADM_KIND_LOCAL && h == nullptr && server == nullptr);
    }
    testbed::Brokd::FindAnswer find;
    // One pair of address family and port, where family 1 is IPv4. The test starts no server on
    // port 999, so getting a handle depends on the find alone.
    find.ports = {{1, 999}};
    broker(0).set_find(ADM_PROGRAM, find);
    CHILD_CHECK_EQ(adm_get_svch_info("hostA", &kind, &h, &server), 0);
    CHILD_CHECK(kind == ADM_KIND_SERVER && h != nullptr && std::string(server) == "hostA");
    adm_handle_t *again = nullptr;
    CHILD_CHECK_EQ(adm_get_svch_info("hostA", &kind, &again, &server), 0);
    // The same pointer, together with the count of one find below, shows that the second get was
    // answered from what the first one kept.
    CHILD_CHECK(again == h);
    CHILD_CHECK_EQ(admin_finds(broker(0)), 1);
    // A broker without the server: its status, and nothing kept.
    CHILD_CHECK(adm_get_svch_info("hostB", &kind, &h, &server) != 0);
    // Repeated on purpose: a failed get must ask the broker again, so two failures make two finds,
    // while two successes above made one.
    CHILD_CHECK(adm_get_svch_info("hostB", &kind, &h, &server) != 0);
    CHILD_CHECK_EQ(admin_finds(broker(1)), 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Adm, CallsThroughAnotherHostsServerAreNotAvailable) {
  const auto r = child([&] {
    testbed::Brokd::FindAnswer find;
    find.ports = {{1, 999}};
    broker(0).set_find(ADM_PROGRAM, find);
    int32_t kind = 0;
    adm_handle_t *h = nullptr;
    const char *server = nullptr;
    // A real handle for hostA is obtained first, so the errors below come from the calls
    // themselves and not from a missing server.
    CHILD_CHECK_EQ(adm_get_svch_info("hostA", &kind, &h, &server), 0);
    int32_t state = 0;
    tbs_uuid_t uuid{};
    CHILD_CHECK_EQ(adm_view_vrfy_stg_path(h, "hostA", "C:\\s", nullptr, &state, &uuid),
                   TBS_ST_ERROR);
    // Starts as a non-null dummy, so the null check after the call proves that the failing call
    // resets its output.
    view_info_t *info = reinterpret_cast<view_info_t *>(1);
    CHILD_CHECK_EQ(adm_view_get_info(h, "hostA", "C:\\s", nullptr, &info), TBS_ST_ERROR);
    CHILD_CHECK(info == nullptr);
    CHILD_CHECK_EQ(adm_stg_hostname_create("C:\\s", "hostA"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(adm_stg_view_create("hostA", nullptr, "C:\\l", nullptr, nullptr, 0, 0, 0,
                                       "C:\\s"),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(adm_stg_view_delete(nullptr, &uuid, "C:\\s"), TBS_ST_ERROR);
    tbs_oid_t oid{};
    CHILD_CHECK_EQ(adm_vob_ob_vrfy_stg_path(h, "hostA", "C:\\s", &oid, &uuid, &state, &oid, &uuid),
                   TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Adm, TheHostNameOfAStorageHereIsWritten) {
  // Puts a view storage in place at C:\vws\v1, so the call has a directory to write the host name
  // into.
  host().write_file("drive_c/vws/v1/.view", "");
  EXPECT_EQ(adm_stg_hostname_create("C:\\vws\\v1", me_.c_str()), 0);
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/vws/v1/.hostname"), me_ + "\n");
  // A null host name is accepted for a local storage too; only the status is checked here, not
  // what was written.
  EXPECT_EQ(adm_stg_hostname_create("C:\\vws\\v1", nullptr), 0);
}

TEST_F(Adm, StorageLocationKindsHaveRegistryNames) {
  const char *value = nullptr;
  EXPECT_EQ(stgloc_rgy_kind_val(STGLOC_KIND_VIEW, 0, &value), 0);
  EXPECT_STREQ(value, "view");
  EXPECT_EQ(stgloc_rgy_kind_val(STGLOC_KIND_VOB, 0, &value), 0);
  EXPECT_STREQ(value, "vob");
  // 2 is neither a view nor a VOB, so it has to be refused and not mapped to a name.
  EXPECT_EQ(stgloc_rgy_kind_val(2, 0, &value), TBS_ST_EINVAL);
}

TEST_F(Adm, StorageLocationsComeFromTheRegistry) {
  const auto r = child([&] {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostC", nullptr), 0);
    testbed::Registry registry(broker(2));
    // Both records are named stgA and differ in type, so a lookup by name alone could not tell
    // them apart.
    registry.put(RGY_DB_STORAGE_PATH,
                 "-name=stgA;-type=vob;-hostname=hostA;-local_path=C:\\vobs;", "site");
    registry.put(RGY_DB_STORAGE_PATH,
                 "-name=stgA;-type=view;-hostname=hostA;-local_path=C:\\vws;"
                 "-global_path=\\\\hostA\\vws;-id=01020304.05060708.090a.0b:0c:0d:0e:0f:10;"
                 "-owner=admin;",
                 "site");
    stgloc_entry_t *e = nullptr;
    CHILD_CHECK_EQ(stgloc_get_entry(nullptr, "site", "stgA", STGLOC_KIND_VIEW, &e), 0);
    CHILD_CHECK(e != nullptr);
    CHILD_CHECK_EQ(std::string(e->hostname), std::string("hostA"));
    CHILD_CHECK_EQ(std::string(e->local_path), std::string("C:\\vws"));
    CHILD_CHECK_EQ(std::string(e->global_path), std::string("\\\\hostA\\vws"));
    CHILD_CHECK_EQ(std::string(e->owner), std::string("admin"));
    // The first group of the id text, 01020304, is read as hexadecimal into time_low.
    CHILD_CHECK_EQ(e->id.time_low, 0x01020304u);
    // The entry belongs to the caller and is released before `e` is reused for the next lookup.
    stgloc_entry_dtor(e);
    CHILD_CHECK_EQ(stgloc_get_entry(nullptr, "site", "stgA", STGLOC_KIND_VOB, &e), 0);
    // The VOB record has no -global_path, and an absent field is a null pointer, not an empty
    // string. Code that reads an entry has to allow for that.
    CHILD_CHECK(e->global_path == nullptr);
    stgloc_entry_dtor(e);
    CHILD_CHECK_EQ(stgloc_get_entry(nullptr, "site", "stgB", STGLOC_KIND_VIEW, &e),
                   TBS_ST_NOT_FOUND);
    // `e` still held the address of the entry just released, so null here shows that a failed
    // lookup overwrites it.
    CHILD_CHECK(e == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
