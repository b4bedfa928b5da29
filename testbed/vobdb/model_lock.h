// The stand-in's locks: lock records of objects and the locks of the database areas.
//
// - An object's lock record holds the users it excepts, the obsolete mark and the flags word
//   it was written with (193).  194 answers it (2 when the object has none), 195 removes it
//   (2 when none), 197 answers true when any listed object carries one.  Writing a lock on an
//   unknown object answers 8.  Lock records are rows: writes journal them.
// - Areas 1 (the database) and 2 (the derived-object reference area): 201 locks the area of
//   the calling session's transaction (11 when it is locked already), 202 unlocks it (2 when
//   it was not locked), 203 tells whether an area is locked.  Both need a write or lock
//   transaction (1 otherwise).  An area lock outlives the transaction that set it (the VOB's
//   lock is an area lock left in place) and is undone by that transaction's abort.  While an
//   area is locked every write of an intent-2 transaction on it answers 11; intent-3 writes.
#ifndef QL_TESTBED_VOBDB_MODEL_LOCK_H
#define QL_TESTBED_VOBDB_MODEL_LOCK_H

#include <cstdint>
#include <string>
#include <vector>

namespace vobdb {

struct ObjLock {
  std::vector<std::string> excepted;
  bool obsolete = false;
  uint32_t flags = 0;
};

}  // namespace vobdb

#endif
