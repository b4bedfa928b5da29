// A registry lookup by tag answered from the lookup cache beside the same lookup answered by
// the stand-in registry (the cache switched off): the cached one costs no round trip and should
// stay far below it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench_root.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/credmap/credmap_standin.h"

namespace {

struct Site {
  testbed::Brokd brokd;
  testbed::Registry *registry = nullptr;
  testbed::Credmap credmap;
};

credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid{};
  credutl_str_to_sid(text, &sid);
  return sid;
}

// The registry host maps the caller's credentials through its mapping server, so the lookups
// are made with the caller's own identity rather than the "nobody" fall-back.
void start_credmap(Site &site) {
  credutl_sid_credentials_t own{};
  credutl_string_credentials_t names{};
  if (credutl_get_sid_credentials(&own) != 0 ||
      credutl_sid_credentials_to_string_credentials(&own, &names) != 0)
    abort();
  site.credmap.add_user({names.user, 5000, sid_of("UNIX:UID-5000"), names.group, 6000,
                         sid_of("UNIX:GID-6000"), "", "", {}});
  site.credmap.add_group({names.group, 6000, sid_of("UNIX:GID-6000")});
  for (int i = 0; i < names.ngroups; ++i)
    site.credmap.add_group({names.groups[i], 6001 + i, sid_of("UNIX:GID-6001")});
  credutl_free_string_credentials(&names);
  if (!site.credmap.start("127.0.1.1")) abort();
  site.credmap.register_with(site.brokd, "Linux");
}

Site &site() {
  static Site *s = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 rgyhost\n";
    auto *site = new Site;
    if (!site->brokd.start("127.0.1.1") || !testbed::publish_brokd(root, site->brokd.port()))
      abort();
    start_credmap(*site);
    site->registry = new testbed::Registry(site->brokd);
    site->registry->put(RGY_DB_VOB_TAG, "-tag=\\vob;-global_path=\\\\rgyhost\\vobs\\vob.vbs;");
    if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "rgyhost", nullptr) != 0) abort();
    return site;
  }();
  return *s;
}

bool lookup() {
  rgy_cursor_t *cur = nullptr;
  rgy_entry_t *e[1] = {nullptr};
  int32_t n = 0;
  if (rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, "\\vob", &cur, 1, e,
                             &n) != 0 ||
      n != 1)
    return false;
  rgy_delete_entry(&e[0]);
  if (cur != nullptr) rgy_close_cursor(&cur);
  return true;
}

void run(benchmark::State &state, bool cached) {
  site();
  rgy_cache_action(cached ? 1 : 0);
  int64_t n = 0;
  for (auto _ : state) {
    if (!lookup()) {
      state.SkipWithError("lookup failed");
      break;
    }
    if (++n % 1024 == 0) site().brokd.server().clear_requests();
  }
  rgy_cache_action(1);
}

void BM_LookupFromCache(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_LookupFromCache);

void BM_LookupFromRegistry(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_LookupFromRegistry);

}  // namespace

BENCHMARK_MAIN();
