// Role writes: creation, removal and the predefined roles of a new process VOB, and the role
// module's message table.
#include "vob/access/role.h"

#include "msg_rows.h"
#include "named_w.h"
#include "obj_priv.h"
#include "vob/object/ob_w.h"

namespace {

using vob::logw::Frame;
using vob::named::Origin;

// The number in front of a row is its index, which is what kRoleWMsgNotAvailable,
// kRoleWMsgDestroyed and the loop in role_define_default use; the id inside the row is one higher.
// Rows 0 to 2 must keep the order of kRoles in that function, because the loop index of a role
// also picks its description.
constexpr vob::MsgRow kRoleWRows[] = {
    /* 0 */ {1, "Predefined object to represent any role."},
    /* 1 */ {2, "Predefined object to represent no role."},
    /* 2 */ {3, "Predefined object to represent role which expands to a list of currently "
                "assigned users."},
    /* 3 */ {4, "<object not available>"},
    /* 4 */ {5, "Destroyed role \"%s\".\n"},
};
constexpr size_t kRoleWCount = sizeof kRoleWRows / sizeof kRoleWRows[0];
static_assert(kRoleWCount == 5);
static_assert(vob::ids_ascending(kRoleWRows));
// The table below keeps pointers into these columns, so they must live as long as the table does.
constexpr vob::MsgColumns<kRoleWCount> kRoleWColumns(kRoleWRows);

const imsg_msg_table_t kRoleWTable = {
    "vob_lib", "vob/role", 59, kRoleWCount, kRoleWColumns.texts.data(), kRoleWColumns.ids.data()};

constexpr const char kRoleWSubsystem[] = "vob/role";
constexpr const char kRoleWModule[] = "role_w";
constexpr vob_mtype_t kRoleWMtypeRole = 31;
constexpr int32_t kOpMkrole = 60;
constexpr int32_t kOpRmrole = 84;
constexpr int kRoleWMsgNotAvailable = 3;
constexpr int kRoleWMsgDestroyed = 4;
// The level before that marks the creation of the VOB.
constexpr int32_t kLevelCreation = -1;

const vob::named::CreateKind &role_w_create_kind() {
  static const vob::named::CreateKind kind{
      kRoleWSubsystem,
      "role_create",
      kRoleWModule,
      kRoleWMtypeRole,
      false,
      kOpMkrole,
      {153, 2, "v4 role create"},
      {102, 0, nullptr},
      [](const vob_oplog_data_t &p, Origin &o) {
        // Op 153 carries the mkrole payload with its fstat already in database form; any other op
        // is read as mkrole_v3, whose plain fstat has to be converted.
        if (p.op == 153) {
          o.oid = p.u.mkrole.role_oid;
          o.name = p.u.mkrole.name_p;
          o.fstat = p.u.mkrole.obj_fstat;
        } else {
          o.oid = p.u.mkrole_v3.role_oid;
          o.name = p.u.mkrole_v3.name_p;
          tbs_fstat_cvt_to_db(&p.u.mkrole_v3.obj_fstat, 1, &o.fstat);
        }
      },
      nullptr,
      nullptr,
      [](vob_oplog_data_t &d, bool current, const Origin &o, const tbs_fstat_db_t &db,
         const tbs_fstat_t &plain) {
        // Mirrors the reader above: mkrole takes the database fstat, mkrole_v3 the plain one. The
        // name pointer is stored without copying the text, so o.name must stay valid while d is in
        // use.
        if (current) {
          d.u.mkrole.role_oid = o.oid;
          d.u.mkrole.name_p = const_cast<char *>(o.name);
          d.u.mkrole.obj_fstat = db;
        } else {
          d.u.mkrole_v3.role_oid = o.oid;
          d.u.mkrole_v3.name_p = const_cast<char *>(o.name);
          d.u.mkrole_v3.obj_fstat = plain;
        }
      }};
  return kind;
}

const vob::named::DeleteKind &role_w_delete_kind() {
  static const vob::named::DeleteKind kind{
      kRoleWSubsystem,
      "role_delete",
      kRoleWModule,
      kOpRmrole,
      127,
      &kRoleWTable,
      kRoleWMsgDestroyed,
      kRoleWMsgNotAvailable,
      [](const vob_oplog_data_t &p) { return p.u.rmrole.role_oid; },
      [](vob_oplog_data_t &d, const tbs_oid_t &oid) { d.u.rmrole.role_oid = oid; }};
  return kind;
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_role_vob_msg_table_adr(void) { return &kRoleWTable; }

tbs_status_t role_create(vobh_t v, const char *name, const vob_event_info_t *event,
                         const vob_oplog_ent_t *entry, tbs_dbid_t *role) {
  return vob::named::create(v, role_w_create_kind(), name, nullptr, event, entry, role);
}

tbs_status_t role_delete(vobh_t v, tbs_dbid_t role, const vob_event_info_t *event,
                         const vob_oplog_ent_t *entry) {
  return vob::named::remove(v, role_w_delete_kind(), role, event, entry);
}

// Makes the predefined roles only on the step from creation to a positive level. Going from -1 to
// 5 makes all three; going from 4 to 5, or from -1 to 0, starts and ends the transaction with
// nothing made.
tbs_status_t role_define_default(vobh_t v, int32_t level_before, int32_t level_after,
                                 const vob_event_info_t *event) {
  static const char kName[] = "role_define_default";
  vob::trace_called(kRoleWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRoleWModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(kName, kRoleWModule, __LINE__);
  Frame f(v, kRoleWSubsystem, kName, kRoleWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (level_before == kLevelCreation && level_after > 0) {
    struct Predefined {
      const char *name;
      vob_wkobj_t number;
    };
    // The order is tied to rows 0 to 2 of the message table: index 2 gives AssigneesRole, number
    // 54, and the description about currently assigned users.
    static constexpr Predefined kRoles[] = {
        {"AnyRole", 43}, {"NoRole", 44}, {"AssigneesRole", 54}};
    // The caller's event is const, so a copy carries the comment. It points at one local buffer
    // that is refilled for each role.
    vob_event_info_t own = *event;
    char comment[256] = "";
    own.comment = comment;
    for (size_t i = 0; i < sizeof kRoles / sizeof kRoles[0]; ++i) {
      // A description that can't be formatted leaves an empty comment and does not stop the
      // creation.
      if (imsg_snprintf(comment, sizeof comment, &kRoleWTable, int(i)) < 0) comment[0] = '\0';
      tbs_dbid_t made = 0;
      // The new id is registered under its well-known number only if the creation succeeded. A
      // failure in either step returns before f.end, so the remaining roles are not attempted.
      if ((st = f.check(role_create(v, kRoles[i].name, &own, nullptr, &made), __LINE__)) != 0 ||
          (st = f.check(ob_set_wk_obj(v, kRoles[i].number, made, 0, nullptr), __LINE__)) != 0)
        return st;
    }
  }
  return f.end(__LINE__);
}

}  // extern "C"
