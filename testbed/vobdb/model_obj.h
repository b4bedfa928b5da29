// The stand-in's rules for objects and their history events.
//
// - Dbids are given per database in increasing order; object ids are the client's (one is made
//   only when a creation names none).
// - An object id names one object: creating with, or setting, an id another object holds
//   answers 16.
// - Names: one exact-match name space per meta-type.  Creating or renaming to a name that an
//   object of the same meta-type holds, or moving a named object to a meta-type where its name
//   is held (138), answers 16; the same name under another meta-type is free.  The empty name (versions, unnamed objects) is held by no one.
// - Deleting an object that another names as its type, supertype, policy or role map, that
//   has a branch or version below it (an element's branches, a branch's versions, the branches
//   sprouted from a version), or that a well-known number names, answers 15.  A deleted
//   object's own facts (flags, name, attributes, trigger lists, role map) go with it, and so
//   do its lock and its events.
// - Events are written in two forms: the current one (470: seconds and microseconds) and the
//   older one (212: whole seconds).  An event is stored once and read back in either form
//   (469 current, 213 older: whole seconds, microseconds dropped); 8 for an unknown event.
//   74 answers the event's object and element (8 when unknown); 72 sets its comment (8 when
//   unknown; the empty text stores no comment).  78 deletes one event (2 when unknown), 240
//   several (all or none, 2 when one is unknown).
// - 220 walks an object's events in creation order (newest first with the flag set); 56 walks
//   the directory versions that name an object, as seeded (empty unless seeded).
#ifndef QL_TESTBED_VOBDB_MODEL_OBJ_H
#define QL_TESTBED_VOBDB_MODEL_OBJ_H

#include <cstdint>
#include <string>

#include "db_server/db_proto.h"

namespace vobdb {

inline constexpr int kOk = 0;
inline constexpr int kNotFound = 2;      // no such row
inline constexpr int kDbidNotFound = 8;  // no object of that dbid
inline constexpr int kIncompatible = 12;
inline constexpr int kUnsupported = 12;  // the same code, for a request the stand-in does not serve
inline constexpr int kExists = 16;      // the oid or name is held
inline constexpr int kInUse = 15;       // another object refers to it

// One history event.
struct Event {
  db_dbid_t dbid = 0;
  db_dbid_t object = 0;
  db_dbid_t element = 0;
  bool legacy = false;       // written by 212 (whole seconds)
  int32_t kind = 0;
  tbs_timeval_t time{};      // the legacy form keeps tv_usec 0
  std::string user, group, fullname, host, comment;
  db_dbid_t writer = 0;      // the record's own dbid field
  int32_t op = 0;
};

}  // namespace vobdb

#endif
