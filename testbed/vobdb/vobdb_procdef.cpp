// The stand-in's checkpoint and process-definition reads (model_procdef.h): a checkpoint's
// record (296) and its change-set list (300), 8 for an unknown dbid and 2 for an object
// without a checkpoint row; a process definition by its instance uuid with the version holding
// it (309, 2 when unknown) and the uuid of the definition a version holds (286, 8 when none).
// Also the seeding helpers of model_procdef.h.
#include <cstring>
#include <string>
#include <vector>

#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace procdef_standin {

constexpr vob_mtype_t kMtypeSttype = 29;
constexpr vob_mtype_t kMtypeState = 30;
constexpr vob_mtype_t kMtypeCheckpoint = 33;
// Only seed_state_types puts this bit in an object's flags; seed_state_type passes 0, so types
// seeded by name go in without it.
constexpr uint32_t kPredefined = 0x1;

// The definition as its record, its memory in the arena.
vob_procdef_rec_t *record_of(const vobdb::ProcdefRow &p, Arena &arena) {
  // Zeroed first, because the assignments below name just some of the record's fields and the rest
  // must go out as zero rather than stack garbage. The same holds for the variable and state
  // entries below.
  vob_procdef_rec_t rec;
  memset(&rec, 0, sizeof rec);
  rec.word1 = p.flags;
  rec.word7 = p.word7;
  rec.uuid = p.uuid;
  rec.text1 = arena.text(p.name);
  rec.text2 = arena.text(p.help);
  std::vector<vob_procdef_pvar_t> vars;
  for (const vobdb::ProcdefVar &v : p.vars) {
    vob_procdef_pvar_t out;
    memset(&out, 0, sizeof out);
    out.name = arena.text(v.name);
    out.type = v.type;
    out.mtype = v.mtype;
    out.text1 = arena.text(v.initial);
    out.text2 = arena.text(v.help);
    out.word = v.flags;
    vars.push_back(out);
  }
  std::vector<vob_procdef_obj_group_t> states;
  for (const vobdb::ProcdefState &s : p.states) {
    vob_procdef_obj_group_t out;
    memset(&out, 0, sizeof out);
    out.name = arena.text(s.name);
    out.oid = s.oid;
    out.word1 = s.x;
    out.word2 = s.y;
    // The count and the array come from the same vector: a state with two successors gets count 2
    // and an array of two oids, one with none gets count 0 and a null pointer.
    out.count = uint32_t(s.successors.size());
    out.oids = s.successors.empty() ? nullptr : arena.array(s.successors);
    states.push_back(out);
  }
  // `vars` and `states` die when this function returns, so the record must point at what
  // arena.array gives back, never at the vectors' own storage.
  rec.pvar_count = uint32_t(vars.size());
  rec.pvars = vars.empty() ? nullptr : arena.array(vars);
  rec.group_count = uint32_t(states.size());
  rec.groups = states.empty() ? nullptr : arena.array(states);
  return arena.make(rec);
}

// The checkpoint row of `dbid`, or the status that answers its absence.
const vobdb::CheckpointRow *checkpoint_of(const vobdb::Vob *vob, db_dbid_t dbid, int32_t *status) {
  *status = 2;
  // Status 2 is set before this test, so a null VOB and, further down, an object without a row
  // both leave with 2; just the failed dbid lookup changes it to 8.
  if (vob == nullptr) return nullptr;
  if (vob->find(dbid) == nullptr) {
    *status = 8;
    return nullptr;
  }
  const auto it = vob->process.checkpoints.find(dbid);
  if (it == vob->process.checkpoints.end()) return nullptr;
  *status = 0;
  return &it->second;
}

// Type and supertype are dbids and 0 stands for none. Flags come before the supertype in the
// defaults, so a caller that wants a supertype has to spell out the flags too.
db_dbid_t make(vobdb::Vob &vob, vob_mtype_t mtype, const std::string &name, db_dbid_t type,
               uint32_t flags = 0, db_dbid_t supertype = 0) {
  vobdb::Object o;
  o.mtype = mtype;
  o.name = name;
  o.type = type;
  o.flags = flags;
  o.supertype = supertype;
  return vobdb::Fixture(vob).object(o);
}

}  // namespace procdef_standin

void Vobdb::add_procdef() {
  using namespace procdef_standin;
  handle<296>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::CheckpointRow *c =
        checkpoint_of(vob_of(over.handle), over.checkpoint, &back.status);
    // checkpoint_of has already written the status through its pointer, so a miss returns with the
    // rest of the reply untouched.
    if (c == nullptr) return;
    vob_checkpoint_info_t info;
    memset(&info, 0, sizeof info);
    // The dbid in the reply is the row's activity, not the checkpoint's own dbid that the caller
    // sent.
    info.dbid = c->activity;
    info.name = arena.text(c->title);
    info.kind = c->kind;
    info.text = arena.text(c->config);
    back.info = arena.make(info);
  });
  handle<300>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::CheckpointRow *c =
        checkpoint_of(vob_of(over.handle), over.checkpoint, &back.status);
    if (c == nullptr) return;
    back.count = arena.make(uint32_t(c->csets.size()));
    back.entries.entries_len = uint32_t(c->csets.size());
    // There is one more level of indirection than in the other lists: the value points at an arena
    // cell that holds the address of the change-set array. An empty list gives a null pointer
    // here, while the count is still made, as 0.
    back.entries.entries_val =
        c->csets.empty() ? nullptr
                         : arena.make<vob_checkpoint_cset_list_t *>(arena.array(c->csets));
  });
  handle<309>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::Vob *vob = vob_of(over.handle);
    // Both pointers are tested before the uuid is dereferenced; a null one takes the same path as
    // an unknown uuid and answers 2.
    const vobdb::ProcdefRow *p =
        vob != nullptr && over.uuid != nullptr ? vob->process.find(*over.uuid) : nullptr;
    if (p == nullptr) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.version = arena.make(p->version);
    back.definition = arena.make(record_of(*p, arena));
  });
  handle<286>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::ProcdefRow *p = vob != nullptr ? vob->process.held_by(over.version) : nullptr;
    if (p == nullptr) {
      // The lookup also comes out null when the handle names no VOB, so the two cases are told
      // apart here: 2 for the handle, 8 for a version that holds no definition.
      back.status = vob != nullptr ? 8 : 2;
      return;
    }
    back.status = 0;
    back.uuid = arena.make(p->uuid);
  });
}

}  // namespace testbed

namespace vobdb {

std::map<uint32_t, db_dbid_t> seed_state_types(Vob &vob) {
  using namespace testbed::procdef_standin;
  static const std::pair<uint32_t, const char *> kTypes[] = {
      {37, "waiting"}, {45, "ready"}, {38, "active"}, {39, "complete"}, {40, "abandoned"}};
  std::map<uint32_t, db_dbid_t> out;
  for (const auto &[number, name] : kTypes) {
    const db_dbid_t *known = vob.wk(number);
    // An entry of 0 counts as unset. A type already registered is reused, so seeding a VOB that
    // has some of the five adds just the others.
    if (known != nullptr && *known != 0) {
      out[number] = *known;
      continue;
    }
    // The object is made before the transaction below opens; that transaction covers the
    // well-known entry alone.
    const db_dbid_t id = make(vob, kMtypeSttype, name, 0, kPredefined);
    vob.start_trans(2, 1);
    vob.set_wk(number, id);
    vob.end_trans();
    out[number] = id;
  }
  return out;
}

db_dbid_t seed_state_type(Vob &vob, const std::string &name, db_dbid_t supertype) {
  return testbed::procdef_standin::make(vob, testbed::procdef_standin::kMtypeSttype, name, 0, 0,
                                        supertype);
}

db_dbid_t seed_state(Vob &vob, const std::string &name, db_dbid_t sttype) {
  return testbed::procdef_standin::make(vob, testbed::procdef_standin::kMtypeState, name, sttype);
}

db_dbid_t seed_checkpoint(Vob &vob, const std::string &name, CheckpointRow row) {
  const db_dbid_t id =
      testbed::procdef_standin::make(vob, testbed::procdef_standin::kMtypeCheckpoint, name, 0);
  // Both the object and this row are needed: without the object checkpoint_of answers 8, without
  // the row 2. The row is keyed by the dbid just made, so the object has to come first.
  vob.process.checkpoints[id] = std::move(row);
  return id;
}

ProcdefState procdef_state(const Vob &vob, db_dbid_t state, uint32_t x, uint32_t y) {
  ProcdefState s;
  // A dbid the VOB does not know leaves name and oid as ProcdefState initialises them, and the
  // position is still set. Successors are left for the caller to fill.
  if (const Object *o = vob.find(state)) {
    s.name = o->name;
    s.oid = o->oid;
  }
  s.x = x;
  s.y = y;
  return s;
}

}  // namespace vobdb
