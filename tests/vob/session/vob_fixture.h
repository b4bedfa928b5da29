// Test support of the session core: simulated hosts (brokdtest::BrokdHosts) where hostA
// (127.0.1.1) runs the VOB database stand-in that holds the VOB stored at kLocalPath, and hostC
// holds the registry (region "site") with its credentials mapper.  Each case runs in a child that starts every server
// itself, so no serving thread exists when the test process forks.
#ifndef QL_TESTS_VOB_SESSION_VOB_FIXTURE_H
#define QL_TESTS_VOB_SESSION_VOB_FIXTURE_H

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brokd_hosts.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/pfm.h"
#include "nt/ntregy.h"
#include "tbs/tbs_uuid.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vob/session/map.h"

namespace vobtest {

// The VOB of hostA: its storage as hostA sees it, its database pathname as the client sends
// it, and the replica uuid the tests give it.
inline constexpr char kLocalPath[] = "/vobs/a.vbs";
inline constexpr char kDbPath[] = "/vobs/a.vbs\\db";
inline constexpr char kGlobalPath[] = "\\\\hostA\\vobs\\a.vbs";
inline constexpr char kMount[] = "\\a";

inline tbs_uuid_t uuid(int n) {
  tbs_uuid_t u{};
  u.time_low = 0x7000u + uint32_t(n);
  u.time_mid = 0x1111;
  u.node[5] = uint8_t(n);
  return u;
}

inline tbs_oid_t oid(int n) {
  tbs_oid_t o{};
  o.time_low = 0x9000u + uint32_t(n);
  o.time_mid = 0x2222;
  o.node[5] = uint8_t(n);
  return o;
}

inline std::string text(const tbs_uuid_t &u) {
  char buf[64];
  return tbs_uuid_to_str(&u, buf);
}
inline std::string text(const tbs_oid_t &o) {
  char buf[64];
  return tbs_oid_to_str(&o, buf);
}

struct Servers {
  testbed::Vobdb db;
  testbed::Credmap mapper;  // hostC's, which the registry client asks
  std::unique_ptr<testbed::Registry> registry;
  vobdb::Vob *vob = nullptr;
  tbs_oid_t vob_oid{};  // the VOB object's oid in the stand-in

  // Calls of a database procedure received so far.
  size_t calls(uint32_t proc) const { return db.count(proc); }
};

class VobTest : public brokdtest::BrokdHosts {
 protected:
  void SetUp() override {
    brokdtest::BrokdHosts::SetUp();
    // The directory of the user's private shared-memory area, as an installation has it: the
    // credentials mapper keeps its answers in tables there, and without them every database
    // call asks hostA's mapper again.
    host().write_file("drive_c/P/var/cache/.keep", "");
  }
  // Runs body(s) in a child with the servers started.
  qltest::ChildResult with_vob(const std::function<int(Servers &)> &body) {
    return child([&]() -> int {
      pfm_init();
      if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostC", nullptr) != 0) return 80;
      if (ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr) != 0) return 81;
      Servers s;
      if (!s.db.start("127.0.1.1")) return 82;
      s.db.register_with(broker(0));
      {
        auto g = s.db.lock();
        s.vob = &s.db.model().add_vob(kDbPath);
        s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
      }
      s.registry = std::make_unique<testbed::Registry>(broker(2));
      credutl_sid_credentials_t own{};
      if (credutl_get_sid_credentials(&own) != 0) return 83;
      credutl_string_credentials_t names{};
      if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return 84;
      credutl_sid_t uid{}, gid{};
      credutl_str_to_sid("UNIX:UID-5000", &uid);
      credutl_str_to_sid("UNIX:GID-6000", &gid);
      s.mapper.add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
      s.mapper.add_group({names.group, 6000, gid});
      credutl_free_string_credentials(&names);
      if (!s.mapper.start("127.0.1.3")) return 85;
      s.mapper.register_with(broker(2));
      return body(s);
    });
  }

  // Registers hostA's VOB without the open check.
  static vobh_t register_a(const Servers &s, int replica = 1, const char *mount = nullptr) {
    const tbs_uuid_t r = uuid(replica);
    vobh_t h = nullptr;
    if (map_long_register_replica(&r, &s.vob_oid, mount, kGlobalPath, "hostA", kLocalPath, 1, 1,
                                  &h) != 0)
      return nullptr;
    return h;
  }

  // An account of hostA beside the caller, as hostA's mapper knows it: the database's form of
  // its identities is "UNIX:UID-<uid>" and "UNIX:GID-<gid>".
  struct Account {
    std::string name;
    credutl_uid_t uid = 0;
    std::string group;
    credutl_gid_t gid = 0;
  };

  // hostA's own credentials mapper, which the credential forms of the database calls ask.  It
  // knows the caller (UID-5000, GID-6000) and `others`; any other identity reaches the database
  // as nobody.
  std::unique_ptr<testbed::Credmap> mapper_on_a(const std::vector<Account> &others = {}) {
    return mapper_on(0, "127.0.1.1", others);
  }
  // hostB's, knowing the caller as hostA's does.
  std::unique_ptr<testbed::Credmap> mapper_on_b() { return mapper_on(1, "127.0.1.2", {}); }
  // The mapper of host `host` (its broker's index) serving on `address`.
  std::unique_ptr<testbed::Credmap> mapper_on(int host, const char *address,
                                              const std::vector<Account> &others) {
    auto m = std::make_unique<testbed::Credmap>();
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) return nullptr;
    credutl_string_credentials_t names{};
    if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return nullptr;
    credutl_sid_t uid{}, gid{};
    credutl_str_to_sid("UNIX:UID-5000", &uid);
    credutl_str_to_sid("UNIX:GID-6000", &gid);
    m->add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
    m->add_group({names.group, 6000, gid});
    credutl_free_string_credentials(&names);
    for (const Account &a : others) {
      credutl_sid_t u{}, g{};
      credutl_str_to_sid(("UNIX:UID-" + std::to_string(a.uid)).c_str(), &u);
      credutl_str_to_sid(("UNIX:GID-" + std::to_string(a.gid)).c_str(), &g);
      m->add_user({a.name, a.uid, u, a.group, a.gid, g, "", "", {}});
      m->add_group({a.group, a.gid, g});
    }
    if (!m->start(address)) return nullptr;
    m->register_with(broker(host));
    return m;
  }

  // Enters hostA's VOB in the registry as a tool finds it: its vob_object entry (family from
  // the VOB object's oid, replica `replica`, hostA's local pathname) and its tag `tag` in the
  // region "site".
  static void put_in_registry(Servers &s, const tbs_uuid_t &replica, const char *tag = kMount) {
    tbs_uuid_t family{};
    tbs_oid_to_uuid(&s.vob_oid, &family);
    s.registry->put(RGY_DB_VOB_OBJECT, "-vob_family=" + text(family) + ";-vob_replica=" +
                                           text(replica) + ";-hostname=hostA;-local_path=" +
                                           kLocalPath + ";");
    s.registry->put(RGY_DB_VOB_TAG, std::string("-tag=") + tag + ";-hostname=hostA;-global_path=" +
                                        kGlobalPath + ";-vob_replica=" + text(replica) + ";",
                    "site");
  }

  // What the internal errors of the case logged.
  std::string event_log() {
    std::string all;
    const std::string dir = host().path() + "/eventlog";
    if (!std::filesystem::exists(dir)) return all;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all += qltest::read_file(entry.path().string());
    return all;
  }
};

}  // namespace vobtest

#endif
