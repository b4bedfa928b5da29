// Test support of the activity writes: hostA's VOB of kind 0, 1 or 2 at a chosen level,
// replicated or not, with the process model seeded: the predefined users, roles, state types
// and states by well-known number, two users and two roles, an activity type "task" whose
// process element holds a definition (five states with transitions, two declared variables,
// one with a default, the isolated bit as asked), the predefined types "activity", "folder",
// "project" and "internal" on the same definition, and the tree root -> a (active) -> w
// (waiting), root -> done (complete) -> late (active), each with its record.  Role maps of
// root: dev gives ann, lead gives bob; every other activity gives dev to ann unmapped.
#ifndef QL_TESTS_VOB_ACTIVITY_ACT_W_FIXTURE_H
#define QL_TESTS_VOB_ACTIVITY_ACT_W_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobdb/model_type.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog.h"

namespace actwtest {

using namedwtest::Servers;
using namedwtest::Vob;

inline constexpr vob_mtype_t kActype = 27, kActivity = 28, kState = 30, kRole = 31,
                             kUser = 32;

struct World {
  db_dbid_t no_user = 0, every_user = 0, svmap = 0, any_user = 0;
  db_dbid_t no_role = 0, any_role = 0;
  db_dbid_t ann = 0, bob = 0, dev = 0, lead = 0;
  db_dbid_t waiting = 0, ready = 0, active = 0, complete = 0, abandoned = 0;
  db_dbid_t task = 0, activity_type = 0, folder_type = 0, project_type = 0, internal_type = 0;
  db_dbid_t element = 0, version = 0, other_version = 0;
  tbs_uuid_t uuid{};
  db_dbid_t root = 0, a = 0, w = 0, done = 0, late = 0;
};

class ActWriteTest : public namedwtest::NamedWriteTest {
 protected:
  // hostA's VOB per `how`, of VOB kind `kind` (0 plain, 1 process, 2 lightweight process),
  // with the world seeded; the definition's flag word `procdef_flags`.  nullptr on failure.
  vobh_t open_world(Servers &s, World *w, const Vob &how = Vob{}, int kind = 1,
                    uint32_t procdef_flags = 0, db_dbid_t *other = nullptr,
                    tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    {
      auto g = s.db.lock();
      s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) {
        o.flags &= ~(hlinkwtest::kProcessVob | hlinkwtest::kLightweight);
        if (kind >= 1) o.flags |= hlinkwtest::kProcessVob;
        if (kind == 2) o.flags |= hlinkwtest::kLightweight;
      }, true);
    }
    seed_world(s, w, procdef_flags);
    master_all(s.db, s.vob);
    h->vob_info_stale = 1;
    s.db.server().clear_requests();
    return h;
  }

  static db_dbid_t make(Servers &s, vob_mtype_t mtype, const std::string &name,
                        db_dbid_t type = 0, uint32_t flags = 0) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.type = type;
    o.flags = flags;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  static db_dbid_t predefined(Servers &s, uint32_t number, vob_mtype_t mtype,
                              const std::string &name, db_dbid_t type = 0) {
    const db_dbid_t id = make(s, mtype, name, type, hlinkwtest::kPredefined);
    set_wk(s, number, id);
    return id;
  }

  static void seed_world(Servers &s, World *w, uint32_t procdef_flags) {
    w->any_user = predefined(s, 41, kUser, "AnyUser");
    w->no_user = predefined(s, 42, kUser, "NoUser");
    w->every_user = predefined(s, 59, kUser, "EveryUser");
    w->svmap = predefined(s, 60, kUser, "SVMap");
    w->any_role = predefined(s, 43, kRole, "AnyRole");
    w->no_role = predefined(s, 44, kRole, "NoRole");
    (void)predefined(s, 54, kRole, "AssigneesRole");
    w->ann = make(s, kUser, "ann");
    w->bob = make(s, kUser, "bob");
    w->dev = make(s, kRole, "dev");
    w->lead = make(s, kRole, "lead");
    std::map<uint32_t, db_dbid_t> types;
    {
      auto g = s.db.lock();
      types = vobdb::seed_state_types(*s.vob);
    }
    w->waiting = predefined(s, 46, kState, "Waiting", types[37]);
    w->ready = predefined(s, 47, kState, "Ready", types[45]);
    w->active = predefined(s, 48, kState, "Active", types[38]);
    w->complete = predefined(s, 49, kState, "Complete", types[39]);
    w->abandoned = predefined(s, 50, kState, "Abandoned", types[40]);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t pdo = f.type(vobdb::kMtypeElementType, "process_def_object");
      s.vob->start_trans(2, 1);
      s.vob->set_wk(53, pdo);
      s.vob->end_trans();
      vobdb::Fixture::Element e = f.element("flow.pdo", 2);
      s.vob->modify(e.element, [&](vobdb::Object &o) { o.type = pdo; }, true);
      w->element = e.element;
      w->version = e.versions[1];
      w->other_version = f.element("other.pdo", 2).versions[1];
      vobdb::ProcdefRow p;
      p.uuid = vobtest::uuid(77);
      p.version = w->version;
      p.name = "flow";
      p.word7 = procdef_flags;
      p.vars = {{"due", 1, 0, "friday", "", 0}, {"note", 1, 0, "", "", 2}};
      const db_dbid_t order[] = {w->waiting, w->ready, w->active, w->complete, w->abandoned};
      for (size_t i = 0; i < 5; ++i) {
        vobdb::ProcdefState st = vobdb::procdef_state(*s.vob, order[i]);
        if (i < 3) st.successors.push_back(s.vob->find(order[i + 1])->oid);
        if (i < 4) st.successors.push_back(s.vob->find(w->abandoned)->oid);
        p.states.push_back(st);
      }
      s.vob->process.procdefs.push_back(p);
      w->uuid = p.uuid;
    }
    auto type = [&](const std::string &name, uint32_t number) {
      const db_dbid_t t = number != 0 ? predefined(s, number, kActype, name) : make(s, kActype, name);
      auto g = s.db.lock();
      vobdb::TypeRows::Actype a;
      a.format = "%n%Nd";
      a.process = w->element;
      a.selector = "/main/1";
      s.vob->types.actypes[t] = a;
      return t;
    };
    w->task = type("task", 0);
    w->activity_type = type("activity", 34);
    w->folder_type = type("folder", 55);
    w->project_type = type("project", 56);
    w->internal_type = type("internal", 63);
    w->root = make(s, kActivity, "root", w->task);
    w->a = make(s, kActivity, "a", w->task);
    w->w = make(s, kActivity, "w", w->task);
    w->done = make(s, kActivity, "done", w->task);
    w->late = make(s, kActivity, "late", w->task);
    auto g = s.db.lock();
    auto &rows = s.vob->activities;
    auto record = [&](db_dbid_t id, db_dbid_t parent, db_dbid_t state) {
      vobdb::ActivityRows::Record r;
      r.title = s.vob->find(id)->name;
      r.parent = parent;
      r.users = {w->ann};
      r.role = w->dev;
      r.state = state;
      r.process = w->uuid;
      rows.records[id] = r;
      // Each activity gives dev to ann without mapping it (root maps it).
      rows.role_maps[id][w->dev] = {{}, {w->ann}};
    };
    record(w->root, 0, w->active);
    record(w->a, w->root, w->active);
    record(w->w, w->a, w->waiting);
    record(w->done, w->root, w->complete);
    record(w->late, w->done, w->active);
    rows.role_maps[w->root][w->dev] = {{w->ann}, {w->ann}};
    rows.role_maps[w->root][w->lead] = {{w->bob}, {w->bob}};
  }

  static vobdb::ActivityRows::Record record_of(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    const auto it = s.vob->activities.records.find(activity);
    return it != s.vob->activities.records.end() ? it->second : vobdb::ActivityRows::Record{};
  }
  static bool has_record(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    return s.vob->activities.records.count(activity) != 0;
  }
  // The stored variables of `obj`: name, kind, meta-type and text.
  static std::vector<vobdb::ReadLists::ProcessVar> vars_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const auto it = s.db.reads().process_vars.find(obj);
    return it != s.db.reads().process_vars.end() ? it->second
                                                 : std::vector<vobdb::ReadLists::ProcessVar>{};
  }
  // The last entry of the log decoded, handed to `look`.
  template <class Look>
  static bool last_entry(Servers &s, Look look) {
    std::vector<char> bytes;
    {
      auto g = s.db.lock();
      if (s.vob->oplog.empty()) return false;
      bytes = s.vob->oplog.rbegin()->second.payload;
    }
    vob_oplog_data_t d{};
    vob_oplog_data_t *decoded = nullptr;
    const bool ok = oplog_decode_data(bytes.data(), bytes.size(), &d, &decoded) == 0;
    if (ok) look(d);
    (void)oplog_decode_free(&decoded);
    return ok;
  }
  static tbs_oid_t oid(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
  // --- Dependencies and further activities (the state machine, deletion and moves) ---
  // The four dependency hyperlink types, well-known 28 StartToStartDep, 29 StartToEndDep,
  // 30 EndToStartDep and 31 EndToEndDep, by number.
  static std::map<uint32_t, db_dbid_t> dep_types(Servers &s) {
    static const char *const kNames[] = {"StartToStartDep", "StartToEndDep", "EndToStartDep",
                                         "EndToEndDep"};
    std::map<uint32_t, db_dbid_t> out;
    for (uint32_t n = 28; n <= 31; ++n)
      out[n] = hltype(s.db, s.vob, kNames[n - 28], n, 6000 + n);
    return out;
  }
  // A dependency of hyperlink type `type` from `prerequisite` to `dependent` as arrow
  // `handle` in both activities' lists.  With `far_vob` the prerequisite lies in that VOB
  // (`far_obj` its oid there) and only the dependent lists the arrow.
  static void depend(Servers &s, db_dbid_t type, db_dbid_t prerequisite, db_dbid_t dependent,
                     db_dbid_t handle, const tbs_oid_t *far_vob = nullptr,
                     const tbs_oid_t *far_obj = nullptr) {
    hlinkwtest::Arrow a;
    a.type = type;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(uint32_t(70000 + handle));
    a.from_vob = far_vob != nullptr ? *far_vob : s.vob_oid;
    a.from_obj = far_obj != nullptr ? *far_obj : oid(s, prerequisite);
    a.to_vob = s.vob_oid;
    a.to_obj = oid(s, dependent);
    (void)object(s.db, s.vob, 10, a.hlink, "", type);
    arrow(s.db, s.vob, handle, a, far_vob == nullptr ? prerequisite : 0, true);
    auto g = s.db.lock();
    s.db.reads().arrows[dependent].push_back({handle, type, false});
  }
  // A further activity `name` of type "task" under `parent` in `state`, with the record the
  // world's activities have (ann in dev), the parent's children flag set; mastered here.
  static db_dbid_t activity(Servers &s, const World &w, const std::string &name,
                            db_dbid_t parent, db_dbid_t state) {
    const db_dbid_t id = make(s, kActivity, name, w.task);
    {
      auto g = s.db.lock();
      vobdb::ActivityRows::Record r;
      r.title = name;
      r.parent = parent;
      r.users = {w.ann};
      r.role = w.dev;
      r.state = state;
      r.process = w.uuid;
      s.vob->activities.records[id] = r;
      s.vob->activities.role_maps[id][w.dev] = {{}, {w.ann}};
      if (parent != 0) s.vob->activities.records[parent].flags |= ACT_FLAG_CHILDREN;
    }
    master_all(s.db, s.vob);
    return id;
  }
  static void set_state(Servers &s, db_dbid_t activity, db_dbid_t state) {
    auto g = s.db.lock();
    s.vob->activities.records[activity].state = state;
  }
};

}  // namespace actwtest

#endif
