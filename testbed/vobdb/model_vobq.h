// The stand-in model's state of the whole-VOB queries: the views a database knows, its work
// entries, its checkouts by view, the activities the activity scans answer (in order, each
// request recorded by the stand-in), the events after a key, and a status its next commits
// answer in place of committing.
#ifndef QL_TESTBED_VOBDB_MODEL_VOBQ_H
#define QL_TESTBED_VOBDB_MODEL_VOBQ_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"

namespace vobdb {

struct ViewRow {
  tbs_uuid_t uuid{};
  std::string host;
  std::string pname;
};

struct WorkEntry {
  db_dbid_t activity = 0;
  db_dbid_t user = 0;
  db_dbid_t view = 0;
};

// A checkout's facts beyond its view (330): its reservation, its predecessor and that one's
// number, and flags.  A checkout without a row is unreserved and names no predecessor; its
// master is its checked-out version's.
struct CkoutRow {
  bool reserved = false;
  db_dbid_t base = 0;
  uint32_t base_number = 0;
  uint32_t flags = 0;
};

struct VobQueries {
  std::map<db_dbid_t, ViewRow> views;       // by view dbid
  std::map<db_dbid_t, WorkEntry> work;      // by entry handle
  std::map<db_dbid_t, db_dbid_t> ckouts;    // checked-out version -> its view's dbid
  std::map<db_dbid_t, CkoutRow> ckout_rows;  // by checked-out version
  std::vector<db_dbid_t> activities;        // what 281 and 282 list
  std::vector<vob_event_long_info_t> changes;  // what 214 and 467 list, by order key
  int32_t commit_status = 0;                // 80 answers it and commits nothing (0: commits)
};

}  // namespace vobdb

#endif
