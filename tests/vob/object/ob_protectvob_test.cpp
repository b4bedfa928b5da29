// Protecting a whole VOB through the real client against hostA's stand-ins: the storage is a
// share of this host (\\<this host>\vobs\a.vbs) holding the storage items and one pool, and
// its identity is the caller's own, so that every check and protection is a real one on real
// files.  Covered: the scan's refusals and warnings, the pools it reports, the free-only run,
// the reprotection with and without force, the administrative lock held by another process
// and a later run after a failed one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/server_id_nt.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/ob_protect_w.h"
#include "vob/object/pool_w.h"
#include "vob/session/map_cache.h"

namespace {
namespace ob_protectvob_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

struct Env {
  Servers *s = nullptr;
  std::unique_ptr<testbed::VobServer> vs;
  std::unique_ptr<testbed::Credmap> mapper;
  vobh_t v = nullptr;
  std::string stg;     // the storage directory (Linux)
  std::string global;  // its global pathname
  credutl_sid_credentials_t me{};

  std::string at(const std::string &leaf) const { return stg + "/" + leaf; }
  std::string win(const std::string &leaf) const { return global + "\\" + leaf; }
  // Gives an item a mode it should not have.
  bool spoil(const std::string &leaf, int mode) const {
    std::string w = leaf;
    for (char &c : w)
      if (c == '/') c = '\\';
    return server_protect_fsobj(win(w).c_str(), &me, -1, mode) == 0;
  }
  // The mode an item's descriptor gives it (0 when it cannot be read).
  unsigned mode(const std::string &leaf) const {
    std::string w = leaf;
    for (char &c : w)
      if (c == '/') c = '\\';
    credutl_sid_credentials_t ids{};
    int m = 0;
    return server_get_fsobj_protections(win(w).c_str(), 1, &ids, &m) == 0 ? unsigned(m & 07777)
                                                                           : 0u;
  }
  // A vob server anew, as the next use of the VOB would start one after a protection.
  bool restart_server(testbed::Brokd &broker) {
    vs = std::make_unique<testbed::VobServer>(vobtest::uuid(1), stg);
    if (!vs->start("127.0.1.1")) return false;
    vs->register_with(broker, vobtest::kLocalPath);
    vs->drop_entry_after(broker, 0);
    vs->set_owner(me);
    // The stand-in's mapper cannot carry this host's own SIDs, so the owner it would report
    // is given to the handle directly.
    if (v != nullptr) v->owner_sids = me;
    return true;
  }
};

std::string pool_name(int i) { return i == 1 ? "sp" : "sp" + std::to_string(i); }

// Every scan step until no pool is left; the names reported, or the failing status.
tbs_status_t scan_all(Env &e, ob_protectvob_state_t **state, std::vector<std::string> *pools,
                      const credutl_sid_t *owner = nullptr) {
  for (;;) {
    int local = -1, ok = -1;
    const char *name = nullptr;
    const tbs_status_t st = ob_protectvob_scan(e.v, owner, nullptr, nullptr, 0, nullptr, 0,
                                               &local, &ok, &name, state);
    if (st != 0 || name == nullptr) return st;
    if (pools != nullptr) pools->push_back(name);
  }
}

class Protectvob : public objtest::ShareTest {
 protected:
  // Runs body(e) against a VOB of level 8 on this host whose storage holds the items and
  // `pools` source pools ("sp", "sp2", ...) besides the three pool-kind directories.
  qltest::ChildResult with_storage(int pools, bool on_host,
                                   const std::function<int(Env &)> &body,
                                   vob_feature_level_t level = 8) {
    const std::string stg = host().path() + "/vobs/a.vbs";
    std::filesystem::remove_all(host().path() + "/vobs");
    std::filesystem::create_directories(stg);
    const std::string global = sharetest::global_stg(me_);
    // The vob server's exit is waited for in seconds.
    host().set_setting("clock.virtual_sleep", "1");
    return with_vob([&](Servers &s) -> int {
      level_vob(s, level);
      Env e;
      e.s = &s;
      e.stg = stg;
      e.global = global;
      e.mapper = mapper_on_a();
      CHILD_CHECK(e.mapper != nullptr);
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.me), 0);

      // The storage's identity is the caller's own; every item starts with a mode it should
      // not have (0700 directories, 0600 files).
      CHILD_CHECK_EQ(server_save_ids(global.c_str()), 0);
      for (const char *dir : {"s", "d", "c", "db", "admin"})
        CHILD_CHECK_EQ(server_create_fsobj(e.win(dir).c_str(), &e.me, 0700, 1), 0);
      for (const char *file : {"vob_oid", "replica_uuid", "vob_server.conf", ".hostname",
                               "db\\vob_db.dbd", "admin\\notes"})
        CHILD_CHECK_EQ(server_create_fsobj(e.win(file).c_str(), &e.me, 0600, 0), 0);
      CHILD_CHECK(e.restart_server(broker(0)));
      const tbs_uuid_t r = vobtest::uuid(1);
      CHILD_CHECK_EQ(map_long_register_replica(&r, &s.vob_oid, nullptr, global.c_str(), "hostA",
                                               vobtest::kLocalPath, 1, 1, &e.v),
                     0);
      if (e.v == nullptr || e.mapper == nullptr) return 1;
      e.v->owner_sids = e.me;
      e.v->local_known = 1;
      e.v->local_answer = on_host ? 1 : 0;
      CHILD_CHECK_EQ(map_all_cache_action(e.v, VOB_CACHE_ENABLE, 0), 0);
      for (int i = 1; i <= pools; ++i) {
        vob_event_info_t ev{};
        CHILD_CHECK_EQ(event_info_get_curr(nullptr, STG_AREA_HEAP, &ev), 0);
        tbs_dbid_t p = 0;
        CHILD_CHECK_EQ(pool_create(e.v, pool_name(i).c_str(), vob_poolkind_t(1), nullptr,
                                   nullptr, 0, 0, 0, nullptr, &ev, &p),
                       0);
        (void)event_info_free(nullptr, &ev);
      }
      return body(e);
    });
  }
};

// The scan's first call: refusals from another host, the group limit, the warnings of
// requests that change nothing, and the pools reported one call at a time (more of them than
// one batch of the walk holds).
TEST_F(Protectvob, ScanChecksTheRequestAndReportsEachPool) {
  constexpr int kPools = 12;
  const auto r = with_storage(kPools, false, [&](Env &e) {
    // From another host nothing may change.
    ob_protectvob_state_t *state = nullptr;
    credutl_sid_t owner{};
    credutl_str_to_sid("UNIX:UID-5001", &owner);
    std::vector<std::string> pools;
    CHILD_CHECK_EQ(scan_all(e, &state, &pools, &owner), TBS_ST_ERROR);
    CHILD_CHECK(state == nullptr);
    // Asking for nothing builds the state there and reports the pool.
    CHILD_CHECK_EQ(scan_all(e, &state, &pools), 0);
    CHILD_CHECK(state != nullptr);
    if (state != nullptr) CHILD_CHECK_EQ(state->remote, 1);
    std::vector<std::string> want;
    for (int i = 1; i <= kPools; ++i) want.push_back(pool_name(i));
    std::sort(pools.begin(), pools.end());
    std::sort(want.begin(), want.end());
    CHILD_CHECK(pools == want);
    // Whether the storage lies on a file server is only known on the VOB host; the pool
    // question needs a state.
    int on_filer = -1;
    CHILD_CHECK_EQ(ob_using_filer_stg(e.v, &on_filer), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ob_protectvob_pool_on_filer(e.v, 0, &on_filer, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ob_protectvob_pool_on_filer(e.v, 0, &on_filer, state), 0);
    CHILD_CHECK_EQ(on_filer, 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 1, 0, &state), 0);
    CHILD_CHECK(state == nullptr);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Cannot change protection from a remote machine.\n"));

  const auto l = with_storage(false, true, [&](Env &e) {
    // 31 groups held, 3 more asked for.
    credutl_sid_credentials_t ids = e.me;
    ids.ngroups = 0;
    for (int i = 0; i < 31; ++i)
      credutl_str_to_sid(("NT:S-1-5-21-11-22-33-" + std::to_string(8000 + i)).c_str(),
                         &ids.groups[ids.ngroups++]);
    CHILD_CHECK_EQ(server_set_ids(e.global.c_str(), &ids), 0);
    credutl_sid_t more[3];
    for (int i = 0; i < 3; ++i)
      credutl_str_to_sid(("NT:S-1-5-21-11-22-33-" + std::to_string(9000 + i)).c_str(), &more[i]);
    ob_protectvob_state_t *state = nullptr;
    int local = -1, ok = -1;
    const char *name = "x";
    CHILD_CHECK_EQ(ob_protectvob_scan(e.v, nullptr, nullptr, more, 3, nullptr, 0, &local, &ok,
                                      &name, &state),
                   TBS_ST_ERROR);
    CHILD_CHECK(state == nullptr);
    CHILD_CHECK_EQ(server_set_ids(e.global.c_str(), &e.me), 0);
    // The current owner: a warning, and the scan goes on; no pool: nothing reported.
    name = "x";
    CHILD_CHECK_EQ(ob_protectvob_scan(e.v, &e.me.usid, nullptr, nullptr, 0, nullptr, 0, &local,
                                      &ok, &name, &state),
                   0);
    CHILD_CHECK(state != nullptr);
    CHILD_CHECK(name == nullptr);
    CHILD_CHECK_EQ(local, 1);
    // The VOB host is registered as hostA while its storage is a share of this machine: to
    // the VOB host that storage lies on another host, a file server.
    int on_filer = -1;
    CHILD_CHECK_EQ(ob_using_filer_stg(e.v, &on_filer), 0);
    CHILD_CHECK_EQ(on_filer, 1);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 1, 0, &state), 0);
    return 0;
  });
  ASSERT_TRUE(l.exited && l.status == 0) << l.err << event_log();
  EXPECT_THAT(l.err, HasSubstr("already has 31 supplementary groups; only 1 more can be added.\n"));
  EXPECT_THAT(l.err, HasSubstr("Warning: Versioned object base owner is already \""));
}

// With force every entry is reprotected; without it only the one made wrong.  Files end 0444
// ("vob_server.conf" 0644), directories 0755; the free-only run touches nothing.  The scan
// lists the storage directory, its items in a fixed order, then the pools.
TEST_F(Protectvob, ReprotectionFollowsTheKindsAndTheForceSwitch) {
  const auto r = with_storage(true, true, [&](Env &e) {
    // Free-only: nothing changes.
    ob_protectvob_state_t *state = nullptr;
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 1, 1, &state), 0);
    CHILD_CHECK(state == nullptr);
    CHILD_CHECK_EQ(e.mode("vob_oid"), 0600u);
    // With force.  The entries: the storage directory, the items that exist in their order,
    // then the pool by its kind.
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK(state != nullptr);
    if (state == nullptr) return 1;
    const std::vector<int32_t> kinds(state->kinds, state->kinds + state->count);
    CHILD_CHECK((kinds == std::vector<int32_t>{26, 12, 13, 1, 3, 4, 5, 19, 22, 27, 8}));
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 1, &state), 0);
    CHILD_CHECK(state == nullptr);
    CHILD_CHECK_EQ(e.mode("vob_oid"), 0444u);
    CHILD_CHECK_EQ(e.mode("replica_uuid"), 0444u);
    CHILD_CHECK_EQ(e.mode(".hostname"), 0444u);
    CHILD_CHECK_EQ(e.mode("vob_server.conf"), 0644u);
    CHILD_CHECK_EQ(e.mode("c"), 0755u);
    CHILD_CHECK_EQ(e.mode("db"), 0755u);
    CHILD_CHECK_EQ(e.mode("admin"), 0755u);
    CHILD_CHECK_EQ(e.mode("admin/notes"), 0755u);
    CHILD_CHECK(!std::filesystem::exists(e.at(".pid_admin")));
    CHILD_CHECK(e.vs->exited());
    // The owner cached in the handle is forgotten.
    CHILD_CHECK_EQ(e.v->owner_sids.usid.type, uint8_t(CREDUTL_SID_TYPE_NOBODY));
    // Without force, after one entry was made wrong: only that one is changed.
    CHILD_CHECK(e.spoil("replica_uuid", 0600));
    CHILD_CHECK(e.spoil("admin/notes", 0600));
    CHILD_CHECK(e.restart_server(broker(0)));
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 0, &state), 0);
    CHILD_CHECK_EQ(e.mode("replica_uuid"), 0444u);
    // "admin" itself checks as correct, so its tree is left as it is.
    CHILD_CHECK_EQ(e.mode("admin/notes"), 0600u);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
  EXPECT_THAT(r.out, HasSubstr("Protecting \""));
}

// From another host only the pools are reprotected, as the VOB owner the vob server reports;
// the storage items are left and reported as not set properly; no lock, no server exit.
TEST_F(Protectvob, FromAnotherHostOnlyThePoolsAreReprotected) {
  const auto r = with_storage(true, false, [&](Env &e) {
    CHILD_CHECK(e.spoil("s/sp", 0700));
    ob_protectvob_state_t *state = nullptr;
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 0, &state), 0);
    CHILD_CHECK(state == nullptr);
    CHILD_CHECK_EQ(e.mode("s/sp"), 0755u);
    CHILD_CHECK_EQ(e.mode("vob_oid"), 0600u);
    CHILD_CHECK(!e.vs->exited());
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("vob_oid\" is not set properly.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("sp\" is not set properly.")));
}

// A new owner and an added group below feature level 7 (where nothing is recorded in the
// database): the storage directory's identity changes, group adding is switched off again,
// and the storage is protected as the new identity.
TEST_F(Protectvob, ANewOwnerAndGroupsBecomeTheStoragesIdentity) {
  const auto r = with_storage(true, true, [&](Env &e) {
    credutl_sid_t owner{}, group{};
    credutl_str_to_sid("NT:S-1-5-21-11-22-33-7101", &owner);
    credutl_str_to_sid("NT:S-1-5-21-11-22-33-7102", &group);
    ob_protectvob_state_t *state = nullptr;
    int local = -1, ok = -1;
    const char *name = nullptr;
    CHILD_CHECK_EQ(ob_protectvob_scan(e.v, &owner, nullptr, &group, 1, nullptr, 0, &local, &ok,
                                      &name, &state),
                   0);
    // The pool is not yet the new owner's.
    CHILD_CHECK(name != nullptr && std::string(name) == "sp");
    CHILD_CHECK_EQ(ok, 0);
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 0, &state), 0);
    credutl_sid_credentials_t now{};
    CHILD_CHECK_EQ(server_get_ids(e.global.c_str(), &now), 0);
    CHILD_CHECK(credutl_sid_eq(&now.usid, &owner));
    bool added = false;
    for (int i = 0; i < now.ngroups; ++i) added = added || credutl_sid_eq(&now.groups[i], &group);
    CHILD_CHECK(added);
    CHILD_CHECK_EQ(e.mode("groups.sd"), 0444u);
    credutl_sid_credentials_t pool_ids{};
    int mode = 0;
    CHILD_CHECK_EQ(server_get_fsobj_protections(e.win("s\\sp").c_str(), 1, &pool_ids, &mode), 0);
    CHILD_CHECK(credutl_sid_eq(&pool_ids.usid, &owner));
    return 0;
  }, 6);
  ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
}

// Another process holding ".pid_admin" refuses the run with the holder's id; a run that fails
// after taking the lock leaves none behind, so the next run in this process goes through.
TEST_F(Protectvob, TheAdministrativeLockIsHeldOnlyWhileARunLasts) {
  const auto r = with_storage(true, true, [&](Env &e) {
    const std::string lock = e.global + "\\.pid_admin";
    int ready[2], release[2];
    CHILD_CHECK_EQ(::pipe(ready), 0);
    CHILD_CHECK_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = server_lock_set(lock.c_str(), nullptr);
      const char mark = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &mark, 1);
      char c = 0;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char mark = 0;
    CHILD_CHECK_EQ(::read(ready[0], &mark, 1), 1);
    CHILD_CHECK_EQ(mark, 'y');
    ob_protectvob_state_t *state = nullptr;
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 0, &state), TBS_ST_ERROR);
    CHILD_CHECK(state == nullptr);
    ::close(release[1]);
    int status = 0;
    CHILD_CHECK_EQ(::waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    CHILD_CHECK(!e.vs->exited());
    // A run that fails after taking the lock: a storage item gone after the scan.
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    std::filesystem::remove(e.at("vob_server.conf"));
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 0, &state), TBS_ST_ERROR);
    CHILD_CHECK(!std::filesystem::exists(e.at(".pid_admin")));
    // The next run is not refused.
    CHILD_CHECK(e.restart_server(broker(0)));
    CHILD_CHECK_EQ(scan_all(e, &state, nullptr), 0);
    CHILD_CHECK_EQ(ob_protectvob(e.v, 0, 0, &state), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("There is an administrative lock on this versioned object base.\n"));
  // The holder as the lock call reports it: a byte-range lock does not tell who holds it.
  EXPECT_THAT(r.err, HasSubstr("The lock is held by process id 65535\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to access \""));
}

}  // namespace ob_protectvob_test
}  // namespace
