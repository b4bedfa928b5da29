// Sequences of model writes for the journal's checks: bytes (a fuzzer's, or a seeded random
// source's) read as writes, applied to a database directly, and the check that every reference
// a committed database holds resolves.
//
// A write names its objects by position (the nth object in dbid order, modulo their number),
// so the same sequence means the same writes on two databases in the same state, whichever way
// (the model's calls here, or the procedures through the client) it is applied.
#ifndef QL_TESTBED_VOBDB_MODEL_OPS_H
#define QL_TESTBED_VOBDB_MODEL_OPS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/vobdb/model.h"

namespace vobdb {

struct WriteOp {
  enum Kind : uint8_t {
    create,   // an object of meta-type 20 + b % 4 named "n<c>" (type: object a, or none)
    rename,   // object a to "n<c>"
    info,     // object a's flags word to c
    remove,   // object a
    event,    // an event of kind c on object a (the older form when b is odd)
    lock,     // a lock on object a excepting "u<c>" when b is odd
    unlock,   // object a's lock
    oplog,    // an oplog entry of replica b % 3 + 1 with id c % 4 (0: the next)
    wk,       // well-known number b % 8 + 2 to object a
    kinds
  };
  Kind kind = create;
  uint32_t a = 0, b = 0, c = 0;
};

// Six bytes per write: the kind, then a, b (one byte each) and c (three bytes).
inline std::vector<WriteOp> ops_from_bytes(const uint8_t *data, size_t size) {
  std::vector<WriteOp> ops;
  for (size_t at = 0; at + 6 <= size; at += 6) {
    WriteOp op;
    op.kind = WriteOp::Kind(data[at] % WriteOp::kinds);
    op.a = data[at + 1];
    op.b = data[at + 2];
    op.c = uint32_t(data[at + 3]) | uint32_t(data[at + 4]) << 8 | uint32_t(data[at + 5]) << 16;
    ops.push_back(op);
  }
  return ops;
}

// The object at position `a` (modulo the number of objects), 0 for none.
inline db_dbid_t pick(const Vob &vob, uint32_t a) {
  const auto &all = vob.objects();
  if (all.empty()) return 0;
  auto it = all.begin();
  std::advance(it, long(a % all.size()));
  return it->first;
}

// Applies one write through the model's calls; the status it answers.
inline int apply(Vob &vob, const WriteOp &op) {
  const db_dbid_t target = pick(vob, op.a);
  const std::string name = "n" + std::to_string(op.c % 64);
  switch (op.kind) {
    case WriteOp::create: {
      Object o;
      o.mtype = vob_mtype_t(20 + op.b % 4);
      o.name = name;
      o.type = op.b % 2 == 0 ? target : 0;
      return vob.create_object(o, nullptr);
    }
    case WriteOp::rename:
      return vob.rename(target, name);
    case WriteOp::info:
      return vob.modify(target, [&op](Object &o) { o.flags = op.c; });
    case WriteOp::remove:
      return vob.delete_object(target);
    case WriteOp::event: {
      Event e;
      e.object = target;
      e.kind = int32_t(op.c % 16);
      e.legacy = op.b % 2 == 1;
      e.comment = name;
      return vob.add_event(e, nullptr);
    }
    case WriteOp::lock: {
      ObjLock l;
      if (op.b % 2 == 1) l.excepted.push_back("u" + std::to_string(op.c % 8));
      return vob.set_lock(target, l);
    }
    case WriteOp::unlock:
      return vob.delete_lock(target);
    case WriteOp::oplog: {
      OplogEntry e;
      e.replica = op.b % 3 + 1;
      e.id = op.c % 4;
      e.op_time = 1;  // no server time: two runs compare equal
      e.create_time = 1;
      return vob.append_oplog(e, nullptr);
    }
    case WriteOp::wk:
      return vob.set_wk(op.b % 8 + 2, target);
    case WriteOp::kinds:
      break;
  }
  return -1;
}

// The first reference of a database that names nothing (as text), "" when all resolve: an
// object's type, supertype, policy, role map and version-tree links, the events', locks' and
// well-known numbers' objects.
inline std::string first_dangling(const Vob &vob) {
  auto missing = [&vob](db_dbid_t id) { return id != 0 && vob.find(id) == nullptr; };
  for (const auto &[id, o] : vob.objects()) {
    const db_dbid_t refs[] = {o.type, o.supertype, o.policy, o.rolemap, o.element, o.branch,
                              o.parent};
    for (db_dbid_t r : refs)
      if (missing(r)) return "object " + std::to_string(id) + " names " + std::to_string(r);
    for (db_dbid_t c : o.children)
      if (missing(c)) return "object " + std::to_string(id) + " lists " + std::to_string(c);
  }
  for (const auto &[id, e] : vob.events)
    if (vob.find(e.object) == nullptr) return "event " + std::to_string(id);
  for (const auto &[id, l] : vob.locks)
    if (vob.find(id) == nullptr) return "lock of " + std::to_string(id);
  for (uint32_t n = 0; n < 16; ++n)
    if (const db_dbid_t *id = vob.wk(n); id != nullptr && vob.find(*id) == nullptr)
      return "well-known " + std::to_string(n);
  return "";
}

}  // namespace vobdb

#endif
