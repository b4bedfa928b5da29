// The stand-in's operation log, epoch and export rows, and replicas.
//
// - Entries are stored by order; orders increase and are never given again (a counter, not a
//   row).  230 appends: an entry with oplog id 0 gets the next id of its replica (that
//   replica's last id plus one, which becomes its last id); an incoming id is kept (and the
//   replica's last id moves up to it); an op time of 0 becomes the server time, and so does a
//   creation (second) time of 0 (seeded entries keep theirs); a (replica,
//   id) pair already held answers 16 and stores nothing.  The answer is the order.
// - 231 reads entries beyond an order, ascending or (backward) descending; after order 0
//   descending starts at the newest; the model's batch cap cuts a batch short.  232 and 237
//   find an entry by (replica, id): 237's first order is the entry's own, its second the
//   order an ascending read of one entry starts after (the entry's order minus one); 232
//   answers the entry's order.  For id 0, 232 answers the order of the replica's oldest entry
//   minus one (0 for an empty log) so that an ascending read after it finds the replica's
//   entries.  2 when no entry matches.  233 deletes by
//   orders (2, deleting none, when one is unknown).
// - 229 answers the local replica's last id (the current oplog id); 236 sets it.
// - The local replica follows well-known slot 21: moving the slot from the local replica to
//   another (7 clearing it, then 7 naming the other) moves the local replica, and the current
//   oplog id goes with it (until 236).
// - The epoch row of a replica maps replicas to oplog ids: 226 sets one entry (the local
//   replica's own entry in its own row is never stored; the write still answers 0), 227
//   answers the row, 228 removes one entry (2 when none).
// - Export rows are whole rows under (replica, export time): 277 stores, 278 reads (2 when
//   none), 279 walks the times in increasing order over a server cursor, 280 removes (2 when
//   none).
// - Replicas are objects of meta-type 24 with their flags word (0x100 preserve identities and
//   permissions, 0x10000 preserve permissions only, 0x200, 0x400, 0x800 as seeded).  303/304
//   store and read a replica's record (name or host, time; 2 when none); 324/325 read and
//   store a replica's feature level (2 when none; the checks on raising are the client's);
//   419 answers whether any object of a meta-type is mastered by a replica.  Replica writes
//   answer 8 for a dbid that is no replica.
#ifndef QL_TESTBED_VOBDB_MODEL_OPLOG_H
#define QL_TESTBED_VOBDB_MODEL_OPLOG_H

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/vob_xdr_repl.h"

namespace vobdb {

inline constexpr vob_mtype_t kMtypeReplica = 24;

struct OplogEntry {
  db_dbid_t replica = 0;
  uint32_t id = 0;
  int32_t op_time = 0;
  db_dbid_t cr = 0;
  std::vector<db_dbid_t> events;
  std::vector<char> payload;
  int32_t create_time = 0;
  uint32_t order = 0;
};

struct ReplicaInfo {
  std::string name;
  time_t time = 0;
};

// A replica type's definition (222, 223): its gateway replica and filter entries.
struct RptypeInfo {
  db_dbid_t gateway = 0;
  std::vector<vob_filter_entry_t> filters;
};

// Epoch and export rows: replica dbid to oplog id.
using EpochRow = std::map<db_dbid_t, uint32_t>;

}  // namespace vobdb

#endif
