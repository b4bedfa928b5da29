// Test support of the pool checker: a file element with containers in the source pool of
// hostA's stand-ins (ck_elem_fixture.h), loose files in the pool with their ages, and sessions
// run in the child with everything they print replayed to the child's output, their statuses
// after "STATUS ".
#ifndef QL_TESTS_VOB_CHECK_CK_POOL_FIXTURE_H
#define QL_TESTS_VOB_CHECK_CK_POOL_FIXTURE_H

#include <sys/time.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ck_elem_fixture.h"
#include "ks/sysutl.h"
#include "vob/session/map_modes.h"
#include "vob/check/ck_pool.h"

namespace ckpooltest {

using ckelemtest::Capture;
using ckelemtest::Cont;
using ckelemtest::Element;
using ckelemtest::Servers;
using ckelemtest::Spec;

// The vob server's clock: the reference time of every session here.
inline constexpr time_t kNow = 1700000000;

inline Spec two_containers() {
  Spec s;
  s.versions = 2;
  s.conts = {Cont{true, true, {0}}, Cont{true, true, {1}}};
  return s;
}

struct Call {
  std::string view_tag;
  std::string log_dir = "C:\\logs";
  int new_log_dir = 1, fix = 0, force = 1;
  uint32_t low = 0, high = 0;
  int require_locked = 0, pool_locks = 0;
  int32_t kind = 1;
  bool pools_given = true;
  uint32_t flags = 0;
  int data_files = 1;
  int32_t age = -1;
  const ck_pool_hooks_t *hooks = nullptr;
  int sessions = 1;  // run this many sessions one after the other
};

// Files of the pool that no container record names: (name, size, seconds before kNow).
struct Loose {
  std::string name;
  size_t size;
  time_t age;
};

struct Outcome {
  std::vector<int> status;
  std::string out, err;
};

class PoolTest : public ckelemtest::ElemTest {
 protected:
  // The VOB's host is this host (for fix processing).
  bool local_host = false;

  std::string log_path(const std::string &rel) {
    return host().path() + "/drive_c/logs/" + rel;
  }
  std::string read(const std::string &rel) {
    std::ifstream in(log_path(rel));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // `before` runs in the child ahead of the sessions.
  Outcome run(const Spec &layout, const Call &c, const std::vector<Loose> &loose = {},
              const std::function<void(Servers &, Element &)> &before = nullptr) {
    return run_entry(layout, c, loose, before, [&](Element &x, int i) -> tbs_status_t {
      const tbs_dbid_t pools[] = {x.pool};
      return ck_pool_session(x.v, c.view_tag.c_str(), c.log_dir.c_str(),
                             i == 0 ? c.new_log_dir : 0, c.fix, c.force, c.low, c.high,
                             c.require_locked, c.pool_locks, c.kind, c.pools_given ? 1 : 0,
                             c.pools_given ? pools : nullptr, 128, c.flags, c.data_files, c.age,
                             c.hooks);
    });
  }
  // The same with `entry` (the Element and the run's number) in place of the session.
  Outcome run_entry(const Spec &layout, const Call &c, const std::vector<Loose> &loose,
                    const std::function<void(Servers &, Element &)> &before,
                    const std::function<tbs_status_t(Element &, int)> &entry) {
    Outcome o;
    std::filesystem::remove_all(host().path() + "/drive_c/logs");
    const ckelemtest::Result r = with_element(layout, [&](Servers &srv, Element &x) -> int {
      struct timeval tv {kNow, 0};
      x.env->vs->set_time(tv);
      std::filesystem::create_directories(x.env->file(""));
      for (const Loose &l : loose) {
        const std::string f = x.env->file(l.name);
        std::filesystem::create_directories(std::filesystem::path(f).parent_path());
        std::ofstream(f) << std::string(l.size, 'x');
        struct utimbuf t {kNow - l.age, kNow - l.age};
        CHILD_CHECK_EQ(utime(f.c_str(), &t), 0);
      }
      if (local_host) {
        // The VOB's host is named as this host once its vob server is reached.
        vobsvr_handle_t *h = nullptr;
        CHILD_CHECK_EQ(map_get_vobsvrh(x.v, &h), 0);
        map_set_vobinfo_names(x.v, x.v->mount_dir_pname, x.v->stg_pname, sysutl_myhostname(),
                              x.v->host_local_pname);
      }
      if (before) before(srv, x);
      for (int i = 0; i < c.sessions; ++i) {
        tbs_status_t st = 0;
        {
          Capture cap;
          (void)imsg_suppress_prefix(1);
          st = entry(x, i);
          (void)imsg_suppress_prefix(0);
          replay(cap);
        }
        fprintf(stdout, "\nSTATUS %d\n", st);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    o.out = r.out;
    o.err = r.err;
    for (size_t at = r.out.find("\nSTATUS "); at != std::string::npos;
         at = r.out.find("\nSTATUS ", at + 1)) {
      int st = -1;
      (void)sscanf(r.out.c_str() + at, "\nSTATUS %d", &st);
      o.status.push_back(st);
    }
    return o;
  }
};

}  // namespace ckpooltest

#endif
