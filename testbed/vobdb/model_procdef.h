// The stand-in's rows of the process model beyond the objects themselves: checkpoints (their
// activity, title, configuration and the change-set counts they froze) and the compiled
// process definitions, each by its instance uuid and held by a version, with their states
// (each state's object id and the object ids of the states it may go to), process variables
// and flags.  A test seeds them directly (under the stand-in's lock); the seeding helpers below
// also make the state objects and the predefined state types they rest on.
//
// How a definition goes out in its record (vob_procdef_rec_t, 309): word1 the flags, text1 the
// name, text2 the help text; one variable per pvars entry (name, type, mtype, text1 the
// initial value, text2 the help text, word the flags: bit 2 a variable that may stay without
// a value); one state per groups entry in order (name, oid, word1 and word2 its position, oids
// its successors, the transitions).  Nothing else of the record is filled.
#ifndef QL_TESTBED_VOBDB_MODEL_PROCDEF_H
#define QL_TESTBED_VOBDB_MODEL_PROCDEF_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_procdef.h"

namespace vobdb {

class Vob;

struct CheckpointRow {
  db_dbid_t activity = 0;
  std::string title;
  vob_config_kind_t kind = 1;  // 1 label, 2 branch/time rule, 3 config spec, 4 config record
  std::string config;
  // Activity and its change-set count as frozen; the activity need not exist any more.
  std::vector<vob_checkpoint_cset_list_t> csets;
};

struct ProcdefState {
  std::string name;
  tbs_oid_t oid{};
  uint32_t x = 0, y = 0;
  std::vector<tbs_oid_t> successors;
};

struct ProcdefVar {
  std::string name;
  vob_procdef_pvar_type_t type = 1;  // 1 a text, 2 an object of `mtype`
  vob_mtype_t mtype = 0;
  std::string initial;
  std::string help;
  uint32_t flags = 0;
};

struct ProcdefRow {
  tbs_uuid_t uuid{};
  db_dbid_t version = 0;  // the version holding it
  uint32_t refs = 1;       // the version's association and each activity following it
  uint32_t word7 = 0;      // the record's flag word behind the states, as 284 stored it
  uint32_t flags = 0;
  std::string name;
  std::string help;
  std::vector<ProcdefVar> vars;
  std::vector<ProcdefState> states;
};

struct ProcessRows {
  std::map<db_dbid_t, CheckpointRow> checkpoints;  // by checkpoint object (meta-type 33)
  std::vector<ProcdefRow> procdefs;

  const ProcdefRow *find(const tbs_uuid_t &uuid) const {
    for (const ProcdefRow &p : procdefs)
      if (tbs_uuid_eq(&p.uuid, &uuid)) return &p;
    return nullptr;
  }
  const ProcdefRow *held_by(db_dbid_t version) const {
    for (const ProcdefRow &p : procdefs)
      if (p.version != 0 && p.version == version) return &p;
    return nullptr;
  }
};

// --- Seeding, outside any transaction ---

// The predefined state types by well-known number (37 "waiting", 45 "ready", 38 "active",
// 39 "complete", 40 "abandoned"): predefined objects of meta-type 29 registered under their
// numbers, made on the first call and found again after.
std::map<uint32_t, db_dbid_t> seed_state_types(Vob &vob);
// A user-defined state type `name` whose supertype is `supertype` (0: none).
db_dbid_t seed_state_type(Vob &vob, const std::string &name, db_dbid_t supertype);
// A state (meta-type 30) `name` of state type `sttype`.
db_dbid_t seed_state(Vob &vob, const std::string &name, db_dbid_t sttype);
// A checkpoint object (meta-type 33) `name` with its row.
db_dbid_t seed_checkpoint(Vob &vob, const std::string &name, CheckpointRow row);
// The process-definition state naming state object `state`, with no successors yet.
ProcdefState procdef_state(const Vob &vob, db_dbid_t state, uint32_t x = 0, uint32_t y = 0);

}  // namespace vobdb

#endif
