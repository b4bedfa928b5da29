// Test support of the trigger engine: hostA's VOB (hlinkwtest::HlinkWriteTest) with an element
// tree, trigger types seeded with their info, names and attach lists, a probe script in the host
// root that exec actions run ("/bin/sh" "<probe>" <exit> <pause> <arguments>...: it records
// its arguments and environment and exits as told), and the checkout road of a view-aware
// checkout (build, fire, operate, fire, end).
#ifndef QL_TESTS_VOB_TRIGGER_TRIG_FIXTURE_H
#define QL_TESTS_VOB_TRIGGER_TRIG_FIXTURE_H

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hlink_w_fixture.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "trig_priv.h"
#include "vob/session/map_cache.h"
#include "vob/trigger/trig.h"

namespace trigtest {

using vobtest::Servers;

inline constexpr vob_mtype_t kMtypeTrtype = 17;
inline constexpr vob_op_t kCheckout = 10, kCheckin = 13;

// A trigger type's seed: its kind (1 pre, 2 post), actions, exempt users, restrictions and
// the operations it watches (each kind's bit).
struct TrType {
  std::string name = "t1";
  int32_t kind = 1;
  int32_t obj_kind = 2;
  int32_t all = 0;
  int32_t verbose = 0;
  std::vector<int> ops = {kCheckout};
  std::vector<std::pair<int32_t, std::string>> actions;
  std::vector<std::string> exempt;
  std::vector<std::pair<int32_t, db_dbid_t>> restrictions;
};

// The element "foo.c" of type `eltype` with `versions` versions on \main, and a dev branch.
struct Tree {
  db_dbid_t element = 0, main = 0, eltype = 0, brtype = 0;
  std::vector<db_dbid_t> versions;
};

class TrigTest : public hlinkwtest::HlinkWriteTest {
 protected:
  static Tree tree(Servers &s, const std::string &eltype = "text_file", int versions = 2,
                   vob_feature_level_t level = 8) {
    home(s, level, false);
    Tree t;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element_in_pool("foo.c", versions, eltype, 0);
      t.element = e.element;
      t.main = e.main;
      t.versions = e.versions;
      t.eltype = f.type(13, eltype);
      t.brtype = f.type(14, "main");
      (void)f.type(20, "REL");
      (void)f.type(15, "note");
    }
    master_all(s.db, s.vob);
    return t;
  }

  // A trigger type of the VOB; attached to `attach` unless that is 0.
  static db_dbid_t trtype(Servers &s, const TrType &tt, db_dbid_t attach) {
    return trtype_in(s.db, s.vob, tt, attach);
  }
  // The same in any stand-in's VOB.
  static db_dbid_t trtype_in(testbed::Vobdb &db, vobdb::Vob *vob, const TrType &tt,
                             db_dbid_t attach) {
    vobdb::Object o;
    o.mtype = kMtypeTrtype;
    o.name = tt.name;
    auto g = db.lock();
    db_dbid_t id = 0;
    vob->create(o, &id, true);
    vobdb::TypeRows::Trtype row;
    row.all = tt.all;
    row.verbose = tt.verbose;
    row.kind = tt.kind;
    row.obj_kind = tt.obj_kind;
    for (int k : tt.ops) row.opvec[(k - 1) / 32] |= 1u << ((k - 1) % 32);
    row.actions = tt.actions;
    row.exempt = tt.exempt;
    row.restrictions = tt.restrictions;
    vob->types.trtypes[id] = row;
    if (attach != 0) db.reads().triggers[attach].push_back(id);
    return id;
  }

  // The probe's directory (fresh per case) and its script.
  std::string probe_dir() { return host().path() + "/probe"; }
  std::string probe() {
    const std::string dir = probe_dir();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/probe.sh";
    std::ofstream f(path);
    f << "code=$1; shift; pause=$1; shift\n"
      << "{ printf 'RUN\\n'; for a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\"; done; } >> '"
      << dir << "/log'\n"
      << "env > '" << dir << "/env'\n"
      << "[ \"$pause\" = 0 ] || sleep \"$pause\"\n"
      << "exit \"$code\"\n";
    return path;
  }
  // An exec action running the probe with `code`, `pause` and `args` (written as given).
  std::string exec(int code, const std::string &args = "", const std::string &pause = "0") {
    return "\"/bin/sh\" \"" + probe() + "\" " + std::to_string(code) + " " + pause +
           (args.empty() ? "" : " " + args);
  }
  // What the probe recorded: its argument lines, and its last environment.
  std::string probe_log() { return qltest::read_file(probe_dir() + "/log"); }
  // Each probe run's arguments joined by "|", in the order the runs were made.
  std::vector<std::string> probe_runs() {
    std::vector<std::string> out;
    std::istringstream in(probe_log());
    std::string line;
    while (std::getline(in, line)) {
      if (line == "RUN") {
        out.emplace_back();
      } else if (!out.empty() && line.rfind("ARG[", 0) == 0) {
        if (!out.back().empty()) out.back() += "|";
        out.back() += line.substr(4, line.size() - 5);
      }
    }
    return out;
  }
  std::map<std::string, std::string> probe_env() {
    std::map<std::string, std::string> out;
    std::istringstream in(qltest::read_file(probe_dir() + "/env"));
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  // The road of a checkout of \main's latest version: build, fire before, "operate" (nothing
  // happens to the VOB), fire after for `made`, end.  Statuses of each step.
  struct Road {
    tbs_status_t build = -1, pre = -1, post = -1, end = -1;
    bool session = false;
  };
  static Road checkout_road(vobh_t h, const Tree &t, const char *pname = "\\a\\foo.c",
                            int reserved = 1, tbs_dbid_t made = 0, vob_op_t parent = 0) {
    Road r;
    objtest::Record rec("checking out");
    trig_session_t *s = nullptr;
    r.build = trig_checkout(h, pname, nullptr, reserved, t.element, t.main, 0, nullptr, 0, "",
                            &rec.info, parent, &s);
    r.session = s != nullptr;
    if (r.build != 0) return r;
    r.pre = trig_fire_pre_triggers(h, &s);
    if (r.pre == 0) r.post = trig_fire_post_triggers(h, &s, made);
    r.end = trig_end_session(&s);
    return r;
  }

  Open open(Servers &s) {
    Open o = HlinkWriteTest::open(s);
    if (o.h != nullptr) (void)map_all_cache_action(o.h, VOB_CACHE_ENABLE, 0);
    return o;
  }
};

}  // namespace trigtest

#endif
