// The stand-in's access control: policies, role maps, the role map each object is associated
// with, and the permission questions the server answers from them.
//
// Rules (the server's side; privilege, ownership shortcuts and recovery are the client's):
// - A policy (meta-type 43) holds one SID-based ACL, or none, per meta-type slot.  A role map
//   (meta-type 44) implements one policy and binds roles to identities; it keeps its
//   effective ACL as an object of its own (meta-type 0), made when the role map is first given
//   contents.
// - E(R, k), k one of 1, 5, 43, 44 (2 reads 5): slot k of R's policy, each Role entry replaced
//   by the identities R binds to that role (role names compared without regard to case), each
//   with the role entry's permissions; entries of one identity are united (their bits ORed),
//   in the order of first appearance.  An unbound role grants nothing.
// - An object's role map: its own association; a version's (meta-types 3, 6, 8) its
//   element's; else well-known object 81.  None grants nothing.  The kind of an object is 1
//   for the VOB object, 5 for elements and versions (2, 3, 5, 6, 8), 43 and 44; objects of any
//   other meta-type carry no ACL and are granted nothing.
// - G(C, O): the union of the bits of E(R(O), kind(O))'s entries that match credentials C:
//   Everyone always; Owner-User when O's owner (a version's element's) is C's user;
//   Owner-Group when O's group is C's primary group or one of its groups; User and Group by
//   SID (a Group entry against the primary group and the groups); Domain when the entry's
//   domain names C's user's account domain (without regard to case).  An owner or group that
//   was never set (NOBODY) matches no one.  Generic bits are expanded by the kind's masks
//   (Read, Change, Execute, Full), in the entries and in the sets a caller asks about.
// - Fits: a change of a policy, a role map's contents or a role map's policy is stored only
//   when E(R, 5) of every role map concerned holds at most the entry limit (1,000 unless a
//   test sets it); a refusal stores nothing and names one role map.  A test may have a
//   refused policy change stored all the same (keep_too_large), as a server that leaves the
//   verdict to its client does: the client then keeps it or aborts.
// - Writes need a write transaction (the Vob's write check) and are journaled: an abort
//   restores every row as it was.
#ifndef QL_TESTBED_VOBDB_MODEL_ACL_H
#define QL_TESTBED_VOBDB_MODEL_ACL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "ks/credutl.h"
#include "tbs/tbs_acl.h"

namespace vobdb {

class Vob;
struct Object;

// An identity of an ACL entry or a role binding, held by value.
struct AclId {
  tbs_acl_id_kind_t kind = TBS_ACL_ID_KIND_NONE;
  std::string domain;  // Domain entries
  std::string name;    // Role entries: the role's name
  credutl_sid_t sid{};  // User and Group entries
};
bool same_id(const AclId &a, const AclId &b);

struct AclEntry {
  AclId id;
  tbs_acl_permission_set_t perms = 0;
};
using Acl = std::vector<AclEntry>;

// One slot of a policy: a meta-type and its ACL, or none.
struct PolicySlot {
  vob_mtype_t mtype = 0;
  bool has_acl = true;
  Acl acl;
};

struct RoleBinding {
  AclId role;
  std::vector<AclId> ids;
};

struct RoleMap {
  db_dbid_t policy = 0;
  std::vector<RoleBinding> bindings;
  db_dbid_t eacl = 0;  // the object that holds its effective ACL
};

// The rows of one database's access control.
struct AclState {
  std::map<db_dbid_t, std::vector<PolicySlot>> policies;
  std::map<db_dbid_t, RoleMap> rolemaps;
  std::map<db_dbid_t, db_dbid_t> associations;  // object -> its own role map
  int32_t entry_limit = 1000;
  bool keep_too_large = false;  // a refused policy change is stored, still answered too large
  // Every row in a stable text form (the entry limit and keep_too_large are settings and stay
  // out).
  std::string digest() const;
};

namespace acl {

constexpr uint32_t kWkDefaultRolemap = 81;
constexpr tbs_acl_permission_set_t kReadName = 0x2000;

// The kind an object of `mtype` is protected as; 0 for none.
int kind_of(vob_mtype_t mtype);
// The kind's generic masks; false for a kind without them.
bool generic_map(int kind, tbs_acl_generic_map_t *map);
// `perms` with its generic bits replaced by the kind's masks.
tbs_acl_permission_set_t expand(int kind, tbs_acl_permission_set_t perms);

// E(R, k): empty for a role map without contents or a policy without the slot.
Acl effective(const Vob &vob, db_dbid_t rolemap, int kind);
// The role map that governs an object (0 for none).
db_dbid_t rolemap_of(const Vob &vob, const Object &object);
// Whether an entry of E applies to credentials C on object O (NULL: none).
bool matches(const AclId &id, const credutl_sid_credentials_t &creds, const Object *object,
             const Vob &vob);
// G(C, O) (0 for an unknown object).
tbs_acl_permission_set_t granted(const Vob &vob, db_dbid_t object,
                                 const credutl_sid_credentials_t &creds);

// --- Writes: database statuses (8 unknown dbid, 2 an object of another meta-type, 11 no
// write); *fits false (with *too_large, when given, one role map) means nothing was stored.
int set_policy(Vob &vob, db_dbid_t policy, std::vector<PolicySlot> slots, bool *fits,
               db_dbid_t *too_large, bool seed = false);
int set_rolemap(Vob &vob, db_dbid_t rolemap, db_dbid_t policy, std::vector<RoleBinding> bindings,
                bool *fits, bool seed = false);
int set_rolemap_policy(Vob &vob, db_dbid_t rolemap, db_dbid_t policy, bool *fits);
int associate(Vob &vob, db_dbid_t object, db_dbid_t rolemap, bool seed = false);
// Drops every row of a deleted object: its own role map, and its slots or contents when it is
// a policy or a role map (journaled as the delete is).
void forget(Vob &vob, db_dbid_t object, bool seed = false);
// The role maps that implement a policy, in dbid order.
std::vector<db_dbid_t> rolemaps_of_policy(const Vob &vob, db_dbid_t policy);
// The objects of `mtype` (0: every protected kind) that `eacl`'s role map governs.
std::vector<db_dbid_t> governed_by(const Vob &vob, db_dbid_t eacl, vob_mtype_t mtype);

// --- Conversions to and from the library's records ---
Acl acl_from(tbs_sid_acl_h_t handle);
// A new handle (the caller's to free); NULL when memory runs out.
tbs_sid_acl_h_t acl_handle(const Acl &acl);
std::vector<RoleBinding> bindings_from(tbs_rolemap_acl_h_t handle);
tbs_rolemap_acl_h_t rolemap_handle(const std::vector<RoleBinding> &bindings);

}  // namespace acl
}  // namespace vobdb

#endif
