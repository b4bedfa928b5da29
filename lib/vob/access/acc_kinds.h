// Private to lib/vob/access: the operation kinds, meta-types, well-known objects and
// permission bits the access checks name.
#ifndef VOB_ACCESS_ACC_KINDS_H
#define VOB_ACCESS_ACC_KINDS_H

#include <cstdint>

#include "vob/session/map.h"

namespace vob::acc {

// Operation kinds.
inline constexpr int32_t kOpNone = 0;
// Callers pass operations as plain int32_t values and the checks compare them with these numbers,
// so renumbering one changes which rules apply to it.
inline constexpr int32_t kOpLock = 8;
inline constexpr int32_t kOpUnlock = 9;
inline constexpr int32_t kOpCheckout = 10;
inline constexpr int32_t kOpMkelem = 11;
inline constexpr int32_t kOpMkbranch = 12;
inline constexpr int32_t kOpCheckin = 13;
inline constexpr int32_t kOpRmelem = 14;
inline constexpr int32_t kOpRmbranch = 15;
inline constexpr int32_t kOpRmver = 16;
inline constexpr int32_t kOpRmname = 17;
inline constexpr int32_t kOpChtype = 18;
inline constexpr int32_t kOpMklabel = 19;
inline constexpr int32_t kOpMkattr = 20;
inline constexpr int32_t kOpMkhlink = 21;
inline constexpr int32_t kOpMktrigger = 22;
inline constexpr int32_t kOpRmlabel = 23;
inline constexpr int32_t kOpRmattr = 24;
inline constexpr int32_t kOpRmhlink = 25;
inline constexpr int32_t kOpRmtrigger = 26;
// acc_ident.cpp has its own constant with this value, used when it looks up an object's creator;
// the two must stay equal.
inline constexpr int32_t kOpUncheckout = 27;
inline constexpr int32_t kOpChpool = 29;
inline constexpr int32_t kOpProtect = 30;
inline constexpr int32_t kOpRmdo = 31;
inline constexpr int32_t kOpLnname = 32;
inline constexpr int32_t kOpMkslink = 33;
inline constexpr int32_t kOpReserve = 37;
inline constexpr int32_t kOpUnreserve = 41;
inline constexpr int32_t kOpChevent = 44;
inline constexpr int32_t kOpRmslink = 55;
inline constexpr int32_t kOpMktask = 121;
inline constexpr int32_t kOpSetrolemap = 127;
inline constexpr int32_t kOpReadName = 128;
inline constexpr int32_t kOpReadInfo = 129;
inline constexpr int32_t kOpWriteInfo = 132;
inline constexpr int32_t kOpSearchInfo = 133;
inline constexpr int32_t kOpGetrolemap = 134;

// Meta-types.
inline constexpr int32_t kMtVob = 1;
inline constexpr int32_t kMtDirElem = 2;
inline constexpr int32_t kMtFileElem = 5;
inline constexpr int32_t kMtBranch = 11;
inline constexpr int32_t kMtPool = 12;
inline constexpr int32_t kMtPolicy = 43;
inline constexpr int32_t kMtRolemap = 44;

// Elements hold their own ACL in the read tests of acc_md.cpp, whereas the version kinds below are
// first mapped to their element.
inline bool is_element(int32_t mtype) { return mtype == kMtDirElem || mtype == kMtFileElem; }
inline bool is_version(int32_t mtype) { return mtype == 3 || mtype == 6 || mtype == 8; }

// Well-known objects.
inline constexpr vob_wkobj_t kWkVob = 1;
inline constexpr vob_wkobj_t kWkMainBrtype = 3;
inline constexpr vob_wkobj_t kWkLostFound = 17;
// acc_check_master compares an object's master with this object, and equality means the object is
// mastered here.
inline constexpr vob_wkobj_t kWkLocalReplica = 21;
inline constexpr vob_wkobj_t kWkAdminVob = 35;
inline constexpr vob_wkobj_t kWkComponentRootDir = 66;

// Permissions of the VOB, element, policy and role-map tables.
inline constexpr uint32_t kPermModCheckout = 0x1;   // elements
inline constexpr uint32_t kPermModTrig = 0x2;
// Shares the value 0x4 with kPermRmelemVob, so a permission mask can be read only together with
// the kind of object whose ACL it belongs to.
inline constexpr uint32_t kPermModBranch = 0x4;
inline constexpr uint32_t kPermRmelemVob = 0x4;     // the VOB object
inline constexpr uint32_t kPermRmver = 0x8;
inline constexpr uint32_t kPermModLabel = 0x10;
inline constexpr uint32_t kPermModTask = 0x20;
inline constexpr uint32_t kPermWriteDir = 0x40;
inline constexpr uint32_t kPermLookupDir = 0x80;
inline constexpr uint32_t kPermReadName = 0x2000;
inline constexpr uint32_t kPermReadInfo = 0x4000;
inline constexpr uint32_t kPermModProps = 0x8000;
inline constexpr uint32_t kPermDelete = 0x10000;
inline constexpr uint32_t kPermAclRead = 0x20000;
inline constexpr uint32_t kPermAclWrite = 0x40000;
inline constexpr uint32_t kPermModAttr = 0x1000000;
inline constexpr uint32_t kPermModHlink = 0x2000000;
inline constexpr uint32_t kPermLock = 0x4000000;

// Replica preservation modes; mastership kinds of types.
inline constexpr int32_t kPreserveAll = 1;
inline constexpr int32_t kPreservePerms = 3;
// The checks compare a type's master kind with this value alone and treat every other value as
// shared.
inline constexpr int32_t kUnsharedMastership = 2;

// The meta-types whose objects carry a master replica of their own: the VOB, elements,
// symbolic links, hyperlinks, branches, the types, replicas and the project-model kinds.
inline bool kind_has_master(int32_t m) {
  // Holds the same kinds as mastered_kind in acc_md.cpp, so a change to one set needs the same
  // change in the other. Versions (3, 6, 8) and pools (12) give false.
  switch (m) {
    case 1: case 2: case 5: case 7: case 10: case 11: case 13: case 14: case 15: case 16:
    case 18: case 20: case 24:
      return true;
    default:
      // This range takes in policies (43) and role maps (44).
      return m >= 27 && m <= 44;
  }
}

}  // namespace vob::acc

#endif
