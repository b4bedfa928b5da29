// VOB modes and per-handle facts on VOB handles of the registry, with the vob server stand-in
// of hostA for the owner, the vob-server handle and the exit.
#include "vob/session/map_modes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_check.h"
#include "ks/credutl.h"
#include "nt/ntsec.h"
#include "vobsvr_fixture.h"

namespace {
namespace map_modes_test {

using namespace vobsvrtest;
using vobsvrtest::Servers;
using ::testing::HasSubstr;
using ::testing::Not;

// Different n give different oids: oid(7) has time_low 0x6107 and 7 in its last node byte. That
// byte wraps at 256, but time_low still keeps the values apart.
tbs_oid_t oid(int n) {
  tbs_oid_t o{};
  o.time_low = 0x6100u + uint32_t(n);
  o.node[5] = uint8_t(n);
  return o;
}

class MapModes : public VobsvrTest {
 protected:
  // hostA's VOB (or one on `host`), registered without the open check.
  static vobh_t vob_a(const char *host = "hostA", int n = 1) {
    // The replica uuid and the oid both follow n, so a test that needs two handles at once passes
    // different numbers to get two separate VOBs.
    const tbs_uuid_t r = replica(n);
    const tbs_oid_t o = oid(n);
    vobh_t h = nullptr;
    if (map_long_register_replica(&r, &o, nullptr, "\\\\hostA\\vobs\\a.vbs", host, kStgPath, 1,
                                  1, &h) != 0)
      return nullptr;
    return h;
  }
};

TEST_F(MapModes, PlainModes) {
  const auto r = with_server([&](Servers &) {
    vobh_t v = vob_a();
    CHILD_CHECK(v != nullptr);
    // The test reads fields of v directly further down, so a failed registration has to end the
    // child here.
    if (v == nullptr) return 1;
    // Repair needs the originator stored by replay.
    const tbs_oid_t exporter = oid(7), other = oid(8);
    CHILD_CHECK_EQ(map_set_replay(v, 1, &exporter), 0);
    CHILD_CHECK_EQ(map_is_replaying(v), 1);
    tbs_oid_t got{};
    CHILD_CHECK_EQ(map_get_exporter_oid(v, &got), 0);
    CHILD_CHECK(tbs_oid_eq(&got, &exporter));
    // Repair is accepted only for the oid that replay stored. The refusal leaves the repair flag
    // at 0, and the same call with the stored oid then sets it.
    CHILD_CHECK_EQ(map_set_repair(v, 1, &other), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_is_repairing(v), 0);
    CHILD_CHECK_EQ(map_set_repair(v, 1, &exporter), 0);
    CHILD_CHECK_EQ(map_is_repairing(v), 1);
    // Switching replay off also drops the stored oid, so the next query fails instead of returning
    // the old exporter.
    CHILD_CHECK_EQ(map_set_replay(v, 0, nullptr), 0);
    CHILD_CHECK_EQ(map_get_exporter_oid(v, &got), TBS_ST_ERROR);  // no oid stored
    // Cursors never go below 0.
    map_removed_open_cursor(v);
    CHILD_CHECK_EQ(v->open_cursors, 0);
    CHILD_CHECK_EQ(map_new_open_cursor(v), 0);
    CHILD_CHECK_EQ(v->open_cursors, 1);
    map_removed_open_cursor(v);
    CHILD_CHECK_EQ(v->open_cursors, 0);
    // VOB kinds.
    struct Kind {
      // The kinds are set one after another on the same handle, so the later rows test clearing
      // too: 1 after 3 must reset the lightweight flag, and 0 must then reset the other one.
      int kind;
      int pvob, lightweight;
    } kinds[] = {{2, 1, 1}, {3, 1, 1}, {1, 1, 0}, {0, 0, 0}};
    for (const Kind &k : kinds) {
      CHILD_CHECK_EQ(map_set_vob_type(v, k.kind), 0);
      CHILD_CHECK_EQ(v->process_vob, k.pvob);
      CHILD_CHECK_EQ(v->lightweight_project_model, k.lightweight);
    }
    // The current domain, by exact name.
    tbs_dbid_t dbid = 0;
    CHILD_CHECK_EQ(map_get_curr_domain_dbid(v, "site", &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_set_curr_domain_dbid(v, "site", 42), 0);
    CHILD_CHECK_EQ(map_get_curr_domain_dbid(v, "site", &dbid), 0);
    CHILD_CHECK_EQ(dbid, tbs_dbid_t(42));
    // "Site" is not found although "site" is stored, because the comparison distinguishes case.
    CHILD_CHECK_EQ(map_get_curr_domain_dbid(v, "Site", &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_set_mkvob(v, 1), 0);
    CHILD_CHECK_EQ(map_is_making_vob(v), 1);
    CHILD_CHECK_EQ(map_set_fix_cntr_ign_locks(v, 1), 0);
    CHILD_CHECK_EQ(map_is_fix_cntr_ign_locks(v), 1);
    CHILD_CHECK_EQ(map_raise_feature_level(v, 9), 0);
    CHILD_CHECK_EQ(v->feature_level, 9);
    // An invalid handle is refused and the predicates answer 0.
    CHILD_CHECK_EQ(map_set_mkvob(nullptr, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_is_making_vob(nullptr), 0);
    // The server flag stays set for the process.
    CHILD_CHECK_EQ(map_is_server(), 0);
    // This comes last because the flag belongs to the whole process and not to the handle. The
    // body runs in a child, so the other tests do not see it.
    CHILD_CHECK_EQ(map_set_server(), 0);
    CHILD_CHECK_EQ(map_is_server(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Given originator OID does not match the stored OID\n"));
}

TEST_F(MapModes, AclRecoveryMode) {
  const auto r = with_server([&](Servers &) {
    vobh_t v = vob_a();
    CHILD_CHECK(v != nullptr);
    if (v == nullptr) return 1;
    // The value "quiet" turns on both the mode and its quiet form, while "True" further down gives
    // the mode alone and "yes" gives neither.
    setenv("QLASE_ACL_RECOVERY_MODE", "quiet", 1);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 1);
    CHILD_CHECK_EQ(map_is_quiet_acl_recovery(v), 1);
    // A change is seen only after 60 seconds or a reset.
    unsetenv("QLASE_ACL_RECOVERY_MODE");
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 1);
    // The answer 1 was read at offset 0 and is kept for 60 seconds, so at 61 the variable is read
    // again and found missing. That reading starts a new period, which is why "True" is not seen
    // until the reset.
    clock_offset(61);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 0);
    CHILD_CHECK_EQ(map_is_quiet_acl_recovery(v), 0);
    setenv("QLASE_ACL_RECOVERY_MODE", "True", 1);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 0);
    CHILD_CHECK_EQ(map_reset_acl_recovery_mode_check_time(v), 0);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 1);
    CHILD_CHECK_EQ(map_is_quiet_acl_recovery(v), 0);
    setenv("QLASE_ACL_RECOVERY_MODE", "yes", 1);
    CHILD_CHECK_EQ(map_reset_acl_recovery_mode_check_time(v), 0);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 0);
    // ACLs off force the mode on, without the variable.
    CHILD_CHECK_EQ(map_acls_off(v), 0);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 1);
    CHILD_CHECK_EQ(map_acls_on(v), 0);
    CHILD_CHECK_EQ(map_reset_acl_recovery_mode_check_time(v), 0);
    CHILD_CHECK_EQ(map_get_acl_recovery_mode(v), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapModes, OwnerAndPrivilege) {
  const auto r = with_server([&](Servers &s) {
    vobh_t v = vob_a();
    CHILD_CHECK(v != nullptr);
    if (v == nullptr) return 1;
    const credutl_sid_credentials_t *owner = nullptr;
    CHILD_CHECK_EQ(map_get_vob_owner(v, &owner), 0);
    CHILD_CHECK(owner != nullptr &&
                std::memcmp(&owner->usid, &s.me.usid, sizeof owner->usid) == 0);
    // The second call must be answered from the handle; the count of 1 below proves that it did
    // not go to the server.
    CHILD_CHECK_EQ(map_get_vob_owner(v, &owner), 0);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_GET_VOB_OWNER), size_t(1));  // asked once
    // The caller holds the owner's user (or is privileged): anywhere passes; hostA is not this
    // host, so the local forms refuse.
    CHILD_CHECK_EQ(map_is_privileged_anywhere(v, 0), 0);
    // The last argument chooses silence. This call prints the refusal and the next one, with 1,
    // does not, so the message must occur exactly once in the error output.
    CHILD_CHECK_EQ(map_is_privileged_and_local(v, 0), TBS_ST_EPERM);
    CHILD_CHECK_EQ(map_is_privileged(v, 1), TBS_ST_EPERM);  // quiet
    CHILD_CHECK_EQ(map_is_privileged_local_in_recovery(v), 0);
    int flag = -1;
    const tbs_uuid_t u = replica();
    // This form takes host, path and replica instead of a handle, so it has no stored owner to use
    // and must ask the server itself.
    CHILD_CHECK_EQ(map_is_privileged_closed("hostA", kStgPath, &u, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    // Cleared, the owner is asked again; a failure prints the operation.
    CHILD_CHECK_EQ(map_clear_vob_owner(v), 0);
    // The failure is scripted for one call. It must not be remembered as an answer: the first
    // query fails, and the second asks again and succeeds.
    s.vob->set_status(VOBSVR_PROC_GET_VOB_OWNER, TBS_ST_EACCES, 1);
    CHILD_CHECK_EQ(map_get_vob_owner(v, &owner), TBS_ST_EACCES);
    CHILD_CHECK_EQ(map_get_vob_owner(v, &owner), 0);
    // The four requests are the first query, the one by map_is_privileged_closed, the scripted
    // failure and the successful repeat.
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_GET_VOB_OWNER), size_t(4));
    const credutl_credentials_t *ids = nullptr;
    CHILD_CHECK_EQ(map_get_vob_owner_compat(v, &ids), 0);
    CHILD_CHECK(ids != nullptr && ids->uid != credutl_uid_t(-1));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Permission denied: VOB owner or privileged user not local.\n"));
  EXPECT_EQ(r.err.find("not local"), r.err.rfind("not local"));  // the quiet call printed none
  EXPECT_THAT(r.err, HasSubstr("Operation \"vobsvr_get_vob_owner\" failed: "));
}

// The owner check of one thread answers again from what it found while the owner, the group
// limit and the token caches stay as they were, and follows each of them when it changes.
TEST_F(MapModes, OwnerCheckFollowsTheOwnerTheGroupLimitAndTheToken) {
  const auto r = with_server([&](Servers &s) {
    vobh_t v = vob_a();
    CHILD_CHECK(v != nullptr);
    if (v == nullptr) return 1;
    // A privileged caller would pass whoever owns the VOB, and the steps that expect a refusal
    // would mean nothing.
    CHILD_CHECK(credutl_is_privileged() == 0);
    // A group the caller holds beside its primary one.
    credutl_sid_t held{};
    bool found = false;
    for (int i = 0; i < s.me.ngroups && !found; ++i) {
      // The primary group is passed over so that the match has to come from the caller's further
      // groups, which are the ones the group limit is meant to cut.
      if (s.me.groups[i].type != CREDUTL_SID_TYPE_NT || credutl_sid_eq(&s.me.groups[i], &s.me.gsid))
        continue;
      held = s.me.groups[i];
      found = true;
    }
    CHILD_CHECK(found);
    credutl_sid_t stranger{};
    CHILD_CHECK_EQ(credutl_str_to_sid("NT:S-1-5-21-7-7-7-1000", &stranger), 0);
    // The owner is written straight into the handle. It starts as a copy of the caller's own
    // credentials, so only the user sid decides how the steps differ.
    auto owned_by = [&](const credutl_sid_t &usid) {
      v->owner_sids = s.me;
      v->owner_sids.usid = usid;
      return map_is_privileged_anywhere(v, 1);
    };
    struct Step {
      const char *what;
      const credutl_sid_t *owner;
      const char *group_limit;  // NULL: none
      bool flush;
      tbs_status_t expected;
    };
    // The order matters, as each step changes one thing against the step before it. The held
    // group, for instance, passes, is refused with a limit of "0" and passes again without it, so
    // an answer kept from an earlier step would show up as a wrong status.
    const Step steps[] = {
        {"own user", &s.me.usid, nullptr, false, 0},
        {"own user again", &s.me.usid, nullptr, false, 0},
        {"another user", &stranger, nullptr, false, TBS_ST_EPERM},
        {"a held group", &held, nullptr, false, 0},
        {"a held group cut by the group limit", &held, "0", false, TBS_ST_EPERM},
        {"the group limit lifted", &held, nullptr, false, 0},
        {"token caches dropped", &held, nullptr, true, 0},
        {"own user after the drop", &s.me.usid, nullptr, false, 0},
    };
    for (const Step &step : steps) {
      if (step.group_limit) setenv("QUILLON_GRP_LIMIT", step.group_limit, 1);
      else unsetenv("QUILLON_GRP_LIMIT");
      // The limit and the flush are applied before the check, so the check has to notice the
      // change on its very next call.
      if (step.flush) nt_flush_token_caches();
      const tbs_status_t got = owned_by(*step.owner);
      if (got != step.expected) {
        std::fprintf(stderr, "%s: %d, expected %d\n", step.what, int(got), int(step.expected));
        unsetenv("QUILLON_GRP_LIMIT");
        return 2;
      }
    }
    unsetenv("QUILLON_GRP_LIMIT");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapModes, VobServerHandleIsReusedAndRenewed) {
  const auto r = with_server([&](Servers &s) {
    vobh_t v = vob_a();
    CHILD_CHECK(v != nullptr);
    if (v == nullptr) return 1;
    vobsvr_handle_t *h = nullptr, *again = nullptr;
    CHILD_CHECK_EQ(map_get_vobsvrh(v, &h), 0);
    CHILD_CHECK_EQ(vobsvr_get_protocol(h), 1);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_CONTACT), size_t(1));
    // At 119 seconds the handle comes back without a call. At 120 the server is contacted once
    // more, raising the count to 2, but the caller still gets the same handle.
    clock_offset(119);
    CHILD_CHECK_EQ(map_get_vobsvrh(v, &again), 0);
    CHILD_CHECK(again == h);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_CONTACT), size_t(1));
    clock_offset(120);
    CHILD_CHECK_EQ(map_get_vobsvrh(v, &again), 0);
    CHILD_CHECK(again == h);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_CONTACT), size_t(2));
    // A handle with an error is replaced.
    h->last_error = TBS_ST_TIMED_OUT;
    CHILD_CHECK_EQ(map_get_vobsvrh(v, &again), 0);
    CHILD_CHECK_EQ(vobsvr_geterror(again), 0);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_CONTACT), size_t(3));
    // Another transport replaces it too; locking needs TCP.
    CHILD_CHECK_EQ(map_get_vobsvrh_proto(v, MAP_VOBSVR_TCP, 0, &again), 0);
    CHILD_CHECK_EQ(vobsvr_get_protocol(again), 2);
    // A protocol of 0 accepts whatever transport is in place, so the TCP handle is returned again
    // instead of being replaced.
    CHILD_CHECK_EQ(map_get_vobsvrh_proto(v, 0, 0, &h), 0);
    CHILD_CHECK(h == again);
    // A lock over UDP is rejected as an invalid argument, which is the event-log line checked at
    // the end. The single LOCK_SERVER call counted below therefore comes from the TCP request.
    CHILD_CHECK_EQ(map_get_vobsvrh_proto(v, MAP_VOBSVR_UDP, 1, &h), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_get_vobsvrh_proto(v, MAP_VOBSVR_TCP, 1, &h), 0);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_LOCK_SERVER), size_t(1));
    CHILD_CHECK_EQ(map_vobsvr_free_handle(v), 0);
    CHILD_CHECK(v->vobsvr == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"map_get_vobsvrh_proto\"."));
}

TEST_F(MapModes, ExitWaitsForTheBrokerEntry) {
  // The expected number is how often the broker is asked. An entry gone at once takes one query,
  // one listed twice more takes three, and one that stays is given up after ten.
  struct Case {
    const char *name;
    int listings;  // -1: the entry never goes
    size_t expected;
  } cases[] = {{"gone at once", 0, 1}, {"gone after two", 2, 3}, {"never gone", -1, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host().set_setting("clock.virtual_sleep", "1");
    const auto r = with_server([&](Servers &s) {
      // Entries of another transport, path or replica do not count.
      testbed::Brokd::Server tcp;
      tcp.program = VOBSVR_PROGRAM;
      tcp.version = VOBSVR_VERSION;
      tcp.protocol = 2;
      const tbs_uuid_t u = replica();
      std::memcpy(tcp.uuid, &u, 16);
      tcp.path = kStgPath;
      // Both copies get protocol 1 below, so each of the three added entries differs from the real
      // one in a single point: transport, path or replica. If one of them counted, even the first
      // case would need more than one query.
      testbed::Brokd::Server other_path = tcp, other_uuid = tcp;
      other_path.protocol = other_uuid.protocol = 1;
      other_path.path = "/vobs/b.vbs";
      const tbs_uuid_t u2 = replica(2);
      std::memcpy(other_uuid.uuid, &u2, 16);
      for (const auto &e : {tcp, other_path, other_uuid}) broker(0).add_server(e);
      s.vob->drop_entry_after(broker(0), c.listings);
      vobh_t v = vob_a();
      CHILD_CHECK(v != nullptr);
      if (v == nullptr) return 1;
      // The exit returns 0 in every case, also when the entry never goes; giving up the wait is
      // not an error for the caller.
      CHILD_CHECK_EQ(map_vobsvr_exit(v), 0);
      CHILD_CHECK(s.vob->exited());
      CHILD_CHECK(v->vobsvr == nullptr);
      // The broker can be asked through either procedure, 73 or 22, so both are added up before
      // the comparison.
      CHILD_CHECK_EQ(broker(0).requests_of(73).size() + broker(0).requests_of(22).size(),
                     c.expected);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(MapModes, Locality) {
  const auto r = with_server([&](Servers &) {
    vobh_t remote = vob_a();
    // The number 2 gives this handle its own replica and oid, and the host name is this machine's,
    // which is what makes it the local one.
    vobh_t local = vob_a(me_.c_str(), 2);
    CHILD_CHECK(remote != nullptr && local != nullptr);
    if (remote == nullptr || local == nullptr) return 1;
    CHILD_CHECK_EQ(map_is_local_vob(remote), 0);
    // The answer 0 has to be marked as known, since a plain 0 could not be told from a question
    // not yet asked.
    CHILD_CHECK_EQ(remote->local_known, 1);
    CHILD_CHECK_EQ(map_is_local_vob(local), 1);
    // Starting from -1 shows that the call really wrote its 0.
    int use = -1;
    CHILD_CHECK_EQ(map_use_qlfs(local, &use), 0);
    CHILD_CHECK_EQ(use, 0);
    // The expected value depends on the account that runs the tests, so it is taken from the same
    // privilege check instead of being fixed.
    CHILD_CHECK_EQ(map_has_priv_creds_on_server(local), credutl_is_privileged() ? 1 : 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace map_modes_test
}  // namespace
