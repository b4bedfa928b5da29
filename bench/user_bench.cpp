// The caller's user object on a warm handle (the domain memo and the user-object cache
// filled) beside its natural baseline: the read transaction the identity lookup opens, made
// bare on the same stand-in.
#include <benchmark/benchmark.h>

#include "tbs/tbs_ident.h"
#include "vob/object/user.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_mtype_t kMtypeUser = 32;
constexpr vob_mtype_t kMtypeDomain = 34;

// The caller's domain and user in the VOB, and a handle that has found them once.
bool warm(qlbench::VobdbSetup &s) {
  static const bool ok = [&s] {
    const char *identity = nullptr, *domain_id = nullptr;
    if (tbs_get_my_user_identity(&identity) != 0 || tbs_get_my_domain_id(&domain_id) != 0)
      return false;
    {
      auto g = s.db.lock();
      vobdb::Object d;
      d.mtype = kMtypeDomain;
      d.name = "Mine";
      db_dbid_t domain = 0;
      s.vob->create(d, &domain, true);
      s.vob->domain_ids[domain] = domain_id;
      vobdb::Object u;
      u.mtype = kMtypeUser;
      u.name = "me";
      db_dbid_t user = 0;
      s.vob->create(u, &user, true);
      s.vob->users.users[user] = {"", "", {{domain, "me", identity}}};
    }
    if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) return false;
    tbs_dbid_t user = 0;
    return user_lookup_curr(s.vobh, 0, &user) == 0 && user != 0;
  }();
  return ok;
}

void BM_UserLookupCurrWarm(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  if (!warm(s)) {
    state.SkipWithError("no current user");
    return;
  }
  for (auto _ : state) {
    tbs_dbid_t user = 0;
    if (user_lookup_curr(s.vobh, 0, &user) != 0 || user == 0) {
      state.SkipWithError("lookup failed");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_UserLookupCurrWarm);

void BM_BareReadTransaction(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  if (!warm(s)) {
    state.SkipWithError("no current user");
    return;
  }
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0 ||
        map_db_end_trans(s.vobh, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareReadTransaction);

}  // namespace

BENCHMARK_MAIN();
