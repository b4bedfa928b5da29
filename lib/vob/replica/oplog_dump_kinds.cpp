// The members each payload kind prints, in print order.  The successive forms of one operation
// share a printer: a member that only the later forms carry prints where their record has it,
// and the few members whose print place differs from their wire place are placed here.
#include <cstdint>

#include "oplog_dump_priv.h"
#include "tbs/tbs_acl.h"
#include "vob/session/utl_enum.h"

namespace vob::oplogdump {

namespace {

// Each table pairs a stored code with the text shown for it and goes whole to `p.word`. Change set
// entries use 1 and 2, so a `kind` of 2 is listed as "removal" and 0 has no entry here.
constexpr Word kOdkCsetKind[] = {{1, "addition"}, {2, "removal"}};
// Unlike the change set kinds, lock kinds give 0 a row of its own, so an unset lock kind has a
// text to print.
constexpr Word kOdkLockKind[] = {{0, "*null value*"}, {1, "full"}, {2, "obsolete"}};
// The ACL enforcement levels; 0 is not one.
constexpr Word kOdkAclEnforcement[] = {{1, "none"}, {2, "fl8"}, {3, "fl9"}};

// Two forms of one record: `f` prints `older` for kind `first`, else `newer`.
template <class A, class B, class F>
bool odk_forms(vob_oplog_op_t op, vob_oplog_op_t first, const A &older, const B &newer, F f) {
  // Both branches are compiled for the same `f`, so `f` must be a generic lambda that accepts
  // either record. Any kind other than `first` is read as `newer`; a case that uses this helper
  // must therefore list exactly two kinds. With `first` 84, kind 84 prints `mkhltype_v3` and kind
  // 144 prints `mkhltype`.
  if (op == first)
    f(older);
  else
    f(newer);
  // The constant true means "this kind was printed", so a case can return the call directly, just
  // as the other cases return true after their last member.
  return true;
}

// Runs `f` once for each index from 0 up to `count`, in order. The printers use it for each array
// in a record, and an empty array prints no line at all, not even its label.
template <class N, class F>
void odk_each(N count, F f) {
  // The count is compared as a signed 64-bit number, so a negative signed count gives no pass. A
  // count of -1 fails `0 < -1` at once, whereas a comparison in `size_t` would turn it into a huge
  // bound and run off the array.
  for (int64_t i = 0; i < int64_t(count); ++i) f(size_t(i));
}

// The replica's host in the older record (its name alone) and the current one.
void odk_host(Printer &p, const vob_replica_info_v2_t *info) {
  // A null host record leaves the line out altogether. The two overloads let `odk_mkreplica` make
  // one call for all its forms: the static type of `replica_info` picks which one runs.
  if (info != nullptr) p.text("host_id_str", *info);
}
void odk_host(Printer &p, const vob_replica_info_t *info) {
  if (info != nullptr) p.text("host_id_str", info->name);
}
// Takes the current host record alone, since the older one is just a name and has no time to
// print. A template that serves both must keep this call inside a compile-time branch that drops
// out for the older record.
void odk_incarnation(Printer &p, const vob_replica_info_t *info) {
  if (info != nullptr) p.time("incarnation", info->time);
}

// The preservation member: a boolean in the older forms, the mode from kinds 168 and 169.
void odk_preserve(Printer &p, vob_oplog_op_t op, int32_t value) {
  // The kind has to decide here, because the value arrives as a plain `int32_t` in either form. A
  // value of 1 under kind 140 goes to `p.boolean`, and the same 1 under kind 169 goes to
  // `p.preserve`.
  if (op == 168 || op == 169)
    p.preserve("preserve", value);
  else
    p.boolean("preserve", value);
}

// Prints the four forms of the replica creation record, kinds 1, 77, 140 and 169. It needs `op` as
// well as the record, because the presence of a member can tell most differences apart but not
// whether `preserve` holds a boolean or a mode.
template <class R>
void odk_mkreplica(Printer &p, const R &r, vob_oplog_op_t op) {
  p.obj("replica_oid", r.replica_oid);
  p.text("name_p", r.name_p);
  p.obj("rptype_oid", r.rptype_oid);
  odk_host(p, r.replica_info);
  odk_preserve(p, op, r.preserve);
  odk_each(r.count, [&](size_t i) { p.epoch(r.epoch_pairs[i]); });
  // This test asks whether the record type has the member, not whether the member is set, so a
  // zero value still prints. It is settled at compile time for each `R`, and the dropped branch is
  // never compiled for a form without `obj_fstat`. The incarnation depends on the same test, so a
  // form with `obj_fstat` must also have the current host record.
  if constexpr (requires { r.obj_fstat; }) {
    p.fstat("obj_fstat", r.obj_fstat);
    odk_incarnation(p, r.replica_info);
  }
}

// Closes the listing of attribute, element, branch, hyperlink and label types with the two members
// that some of their forms lack. The tests are independent, so a record with `globalness` but no
// `obj_fstat` prints just the former. The order here fixes the order for all those kinds.
template <class R>
void odk_type_tail(Printer &p, const R &r) {
  if constexpr (requires { r.obj_fstat; }) p.fstat("obj_fstat", r.obj_fstat);
  if constexpr (requires { r.globalness; }) p.globalness(r.globalness);
}

// Serves creation (kinds 5, 81 and 141) and modification (kinds 8 and 87) alike. The test on
// `name_p` is what lets a record without a name share the body, so a change of order here shows in
// both operations.
template <class R>
void odk_attype(Printer &p, const R &r) {
  p.obj("attype_oid", r.attype_oid);
  if constexpr (requires { r.name_p; }) p.text("name_p", r.name_p);
  p.occurs("occurs", r.occurs);
  p.vinfo(r.value_info);
  p.master_kind(r.master_kind);
  odk_type_tail(p, r);
}

// Covers seven kinds: 13, 83, 143 and 160 for creation, 16, 89 and 161 for modification. Members
// read without a test must exist in all seven records, or the template fails to compile for the
// form that lacks one.
template <class R>
void odk_eltype(Printer &p, const R &r) {
  p.obj("eltype_oid", r.eltype_oid);
  if constexpr (requires { r.name_p; }) p.text("name_p", r.name_p);
  p.obj("supertype_eltype_oid", r.supertype_eltype_oid);
  p.mtype("elem_mtype", r.elem_mtype);
  p.text("mgr_name_p", r.mgr_name_p);
  p.boolean("preserve_time", r.preserve_time);
  // Each entry gets its own line under the same label, so a count of 2 gives two `attype_oid`
  // lines and a count of 0 gives none.
  odk_each(r.count, [&](size_t i) { p.obj("attype_oid", r.attype_oid[i]); });
  odk_type_tail(p, r);
  // The merge type comes after the common tail, so a form that has it prints one further line at
  // the end and leaves the order of the earlier lines unchanged.
  if constexpr (requires { r.mergetype; })
    p.plain("mergetype", utl_mergetype_to_str(r.mergetype));
}

// Holds the middle part common to creating and modifying a hyperlink type. The caller prints the
// type's OID before it and the master kind after it; kind 17 also puts `attypes_only` in between.
template <class R>
void odk_hltype_links(Printer &p, const R &r) {
  p.occurs("from_occurs", r.from_occurs);
  p.occurs("to_occurs", r.to_occurs);
  odk_each(r.count, [&](size_t i) { p.obj("attype_oid", r.attype_oid[i]); });
}

// Passes each filter entry on with the same `with_mtype` flag. Kinds 25, 63 and 146, which create
// a replica type, and kind 28, which modifies one, all call it with true.
template <class R>
void odk_rptype_filters(Printer &p, const R &r, bool with_mtype) {
  odk_each(r.count, [&](size_t i) { p.filter(r.filter_entries[i], with_mtype); });
}

// Prints kinds 31, 76, 148 and 214. The optional members sit at their print places instead of
// being gathered at the end, so a form that has `nsdir_rolemap_oid` shows it right after the
// directory version and before its time.
template <class R>
void odk_mkelem(Printer &p, const R &r) {
  p.obj("elem_oid", r.elem_oid);
  p.fstat("elem_fstat", r.elem_fstat);
  p.obj("eltype_oid", r.eltype_oid);
  p.text("name_p", r.name_p);
  p.obj("nsdir_ver_oid", r.nsdir_ver_oid);
  if constexpr (requires { r.nsdir_rolemap_oid; }) p.obj("nsdir_rolemap_oid", r.nsdir_rolemap_oid);
  p.timeval("nsdir_ver_fstat_mtime", r.nsdir_ver_fstat_mtime);
  p.obj("main_branch_oid", r.main_branch_oid);
  p.fstat("main_branch_fstat", r.main_branch_fstat);
  p.obj("main_zero_ver_oid", r.main_zero_ver_oid);
  p.fstat("main_zero_ver_fstat", r.main_zero_ver_fstat);
  if constexpr (requires { r.set_master; }) p.boolean("set_master", r.set_master);
  // One test stands for two members: a record with `rolemap_oid` must have `preserve_mode` as
  // well, or this branch does not compile. The directory's rolemap has its own test above, so
  // neither rolemap implies the other.
  if constexpr (requires { r.rolemap_oid; }) {
    p.obj("rolemap_oid", r.rolemap_oid);
    p.preserve("preserve_mode", r.preserve_mode);
  }
}

// Prints kinds 33, 139 and 170. The last member is the one optional part; everything before it
// must be present in each of the three records.
template <class R>
void odk_mkbranch(Printer &p, const R &r) {
  p.obj("elem_oid", r.elem_oid);
  p.obj("branch_oid", r.branch_oid);
  p.fstat("branch_fstat", r.branch_fstat);
  p.obj("brtype_oid", r.brtype_oid);
  p.obj("from_ver_oid", r.from_ver_oid);
  p.obj("zero_ver_oid", r.zero_ver_oid);
  p.fstat("zero_ver_fstat", r.zero_ver_fstat);
  if constexpr (requires { r.mkelem_master; }) p.boolean("mkelem_master", r.mkelem_master);
}

// Prints kinds 36, 113, 134, 171 and 175. The two flags at the end are tested one by one, so a
// form may carry either without the other, and a form with neither stops after `reserve`.
template <class R>
void odk_checkout(Printer &p, const R &r) {
  p.obj("ckout_ver_oid", r.ckout_ver_oid);
  p.fstat("ver_fstat", r.ver_fstat);
  p.obj("branch_oid", r.branch_oid);
  p.obj("pred_ver_oid", r.pred_ver_oid);
  p.u32("pred_ver_num", r.pred_ver_num);
  p.text("view_hostname_p", r.view_hostname_p);
  p.text("view_host_pname_p", r.view_host_pname_p);
  p.uuid("view_uuid", r.view_uuid);
  p.boolean("reserve", r.reserve);
  if constexpr (requires { r.pending_reserve; }) p.boolean("pending_reserve", r.pending_reserve);
  if constexpr (requires { r.not_master_ok; }) p.boolean("not_master_ok", r.not_master_ok);
}

// Serves the plain check-in records (kinds 38 and 172) and the `checkin_do` ones (kinds 39 and
// 173), which differ here just in whether they carry the list of directory names.
template <class R>
void odk_checkin(Printer &p, const R &r) {
  p.obj("ver_oid", r.ver_oid);
  p.u32("ver_num", r.ver_num);
  p.fstat("ver_fstat", r.ver_fstat);
  p.obj("ckout_ver_oid", r.ckout_ver_oid);
  // `count` is read inside the tested branch, so a form without the list needs no `count` member.
  // The two arrays run in parallel and must both hold `count` entries: with 2 entries the lines
  // are element 0, name 0, element 1, name 1.
  if constexpr (requires { r.nsdir_elem_oid; })
    odk_each(r.count, [&](size_t i) {
      p.obj("nsdir_elem_oid", r.nsdir_elem_oid[i]);
      p.text("name_p", r.name_p[i]);
    });
}

// Prints kinds 48, 64, 112 and 159: the link itself first, then the "from" end, then the "to" end,
// each end in the same order of members. `obj_fstat` and `create_time` have separate tests, so a
// form may bring in one of them alone.
template <class R>
void odk_mkhlink(Printer &p, const R &r) {
  p.obj("hlink_vob_oid", r.hlink_vob_oid);
  p.obj("hlink_oid", r.hlink_oid);
  p.obj("from_vob_oid", r.from_vob_oid);
  p.obj("from_obj_oid", r.from_obj_oid, true);
  p.obj("from_hltype_oid", r.from_hltype_oid);
  p.text("from_text_p", r.from_text_p);
  p.obj("to_vob_oid", r.to_vob_oid);
  p.obj("to_obj_oid", r.to_obj_oid, true);
  p.obj("to_hltype_oid", r.to_hltype_oid);
  p.text("to_text_p", r.to_text_p);
  p.boolean("unidir", r.unidir);
  if constexpr (requires { r.obj_fstat; }) p.fstat("obj_fstat", r.obj_fstat);
  if constexpr (requires { r.create_time; }) p.time("create_time", r.create_time);
}

// Despite the name it also prints the modification record, kind 95, beside the creation kinds 92
// and 150. The tests on `name_p` and `obj_fstat` make room for records without them; the remaining
// members are required of all three.
template <class R>
void odk_mkactype(Printer &p, const R &r) {
  p.obj("actype_oid", r.actype_oid);
  if constexpr (requires { r.name_p; }) p.text("name_p", r.name_p);
  p.obj("supertype_oid", r.supertype_oid);
  if constexpr (requires { r.obj_fstat; }) p.fstat("obj_fstat", r.obj_fstat);
  p.master_kind(r.master_kind);
  p.plain("namegen_rule", utl_namegen_rule_to_str(r.namegen_rule));
  p.text("namegen_format_p", r.namegen_format_p);
  p.obj("proc_elem_oid", r.proc_elem_oid);
  p.text("proc_ver_sel_p", r.proc_ver_sel_p);
  p.globalness(r.globalness);
}

// Both forms, kinds 94 and 156, must carry every member named here, as nothing is tested.
// `identities` is an array of `count` records, unlike the single identity pointer that kind 120
// prints for a modified user.
template <class R>
void odk_mkuser(Printer &p, const R &r) {
  p.obj("user_oid", r.user_oid);
  p.text("name_p", r.name_p);
  p.text("full_name_p", r.full_name_p);
  p.text("email_addr_p", r.email_addr_p);
  odk_each(r.count, [&](size_t i) { p.identity(r.identities[i]); });
  p.fstat("obj_fstat", r.obj_fstat);
}

// Serves the older activity records, kinds 96 and 151. Kind 186 also creates an activity but has a
// headline and a parent stream in place of the planning members, so it has its own list in
// `odk_acts` and must not be sent here.
template <class R>
void odk_mkactivity(Printer &p, const R &r) {
  p.obj("activity_oid", r.activity_oid);
  p.text("name_p", r.name_p);
  p.text("title_p", r.title_p);
  p.obj("actype_oid", r.actype_oid);
  p.obj("parent_activity_oid", r.parent_activity_oid);
  p.obj("role_oid", r.role_oid);
  odk_each(r.count, [&](size_t i) { p.obj("user_oid", r.user_oid[i]); });
  p.obj("proc_ver_oid", r.proc_ver_oid);
  p.obj("state_oid", r.state_oid);
  p.u32("planned_duration", r.planned_duration);
  p.time("planned_start", r.planned_start);
  p.time("planned_end", r.planned_end);
  p.boolean("isolated", r.isolated);
  p.fstat("obj_fstat", r.obj_fstat);
  p.time("dtsm", r.dtsm);
}

// Prints one change set entry, from the older record for kind 130 and the later one for kinds 164
// and 196. The test on `ver_crd_oid` covers the difference between the two records.
template <class R>
void odk_cset_list(Printer &p, const R &r) {
  p.obj("activity_oid", r.activity_oid);
  p.word("kind", r.kind, kOdkCsetKind);
  p.obj("hlink_oid", r.hlink_oid);
  p.obj("ver_vob_oid", r.ver_vob_oid);
  if constexpr (requires { r.ver_crd_oid; }) p.obj("ver_crd_oid", r.ver_crd_oid);
  p.boolean("is_checked_out", r.is_checked_out);
}

// The count is a separate argument because its member has different names: checkpoints keep it in
// `count`, baselines in `num_activities`. Both arrays must have at least that many entries, and
// they print in pairs, so each `mod_cnt` line belongs to the `activity_oid` line just above it.
template <class R>
void odk_activity_counts(Printer &p, const R &r, uint32_t count) {
  odk_each(count, [&](size_t i) {
    p.obj("activity_oid", r.activity_oid[i]);
    p.i32("mod_cnt", r.mod_cnt[i]);
  });
}

// Requires `enter_at_index` in the record, so a caller whose forms may lack it has to test first.
// The list of entries is optional, and its length prints before it, so an empty list still shows a
// `num_reorder_ents` line of 0.
template <class R>
void odk_reorder(Printer &p, const R &r) {
  p.i32("enter_at_index", r.enter_at_index);
  if constexpr (requires { r.num_reorder_ents; }) {
    p.u32("num_reorder_ents", r.num_reorder_ents);
    odk_each(r.num_reorder_ents, [&](size_t i) { p.i32("reorder_ents_p", r.reorder_ents_p[i]); });
  }
}

// Prints kinds 110, 157, 167 and 174. The activity counts come before `obj_fstat`, and the reorder
// part, if the form has one, closes the listing.
template <class R>
void odk_mkcheckpoint(Printer &p, const R &r) {
  p.obj("checkpoint_oid", r.checkpoint_oid);
  p.text("name_p", r.name_p);
  p.text("title_p", r.title_p);
  p.obj("act_oid", r.act_oid);
  p.i32("config_kind", r.config_kind);
  p.text("config_spec", r.config_spec);
  odk_activity_counts(p, r, r.count);
  p.fstat("obj_fstat", r.obj_fstat);
  // The guard is needed because `odk_reorder` reads `enter_at_index` without a test. It checks for
  // the entry list itself, so a form with the index but no list is handled too.
  if constexpr (requires { r.enter_at_index; }) odk_reorder(p, r);
}

// Prints what creating and modifying a policy have in common (kinds 206 and 207). The ACL entries
// are left to the caller, which prints them after this head.
template <class R>
void odk_policy_head(Printer &p, const R &r) {
  p.obj("policy_oid", r.policy_oid);
  // `name_p` stands for both members of the branch: a record that has a name must have
  // `cont_rolemap_oid` too. `odk_rolemap` relies on the same pairing.
  if constexpr (requires { r.name_p; }) {
    p.obj("cont_rolemap_oid", r.cont_rolemap_oid);
    p.text("name_p", r.name_p);
  }
  p.globalness(r.globalness);
  p.preserve("preserve_mode", r.preserve_mode);
  if constexpr (requires { r.default_wk; }) p.boolean("default_wk", r.default_wk);
}

// Prints kinds 210 and 211. The ACL comes last and is written by the `tbs` library routine, not
// through `p`. That routine's result is dropped on purpose, so the kind counts as printed whatever
// it reports.
template <class R>
void odk_rolemap(Printer &p, const R &r) {
  p.obj("rolemap_oid", r.rolemap_oid);
  p.obj("policy_oid", r.policy_oid);
  if constexpr (requires { r.name_p; }) {
    p.obj("cont_rolemap_oid", r.cont_rolemap_oid);
    p.text("name_p", r.name_p);
  }
  p.globalness(r.globalness);
  p.preserve("preserve_mode", r.preserve_mode);
  if constexpr (requires { r.default_wk; }) p.boolean("default_wk", r.default_wk);
  (void)tbs_rolemap_acl_utl_print(r.rolemap_acl);
}

// Kinds of the type, replica and policy families.
bool odk_types(Printer &p, const vob_oplog_data_t &d) {
  // `d.op` decides which member of `u` holds the record, so each case must read the member that
  // belongs to its own kind. Nothing else in the payload is checked before it is read.
  const auto &u = d.u;
  switch (d.op) {
    // The kind goes along with the record here because `odk_preserve` chooses between boolean and
    // mode by it. The other shared printers take just the record.
    case 1: odk_mkreplica(p, u.mkreplica_v2, d.op); return true;
    case 77: odk_mkreplica(p, u.mkreplica_v3, d.op); return true;
    case 140: odk_mkreplica(p, u.mkreplica, d.op); return true;
    case 169: odk_mkreplica(p, u.mkreplica_169, d.op); return true;
    case 2: p.obj("replica_oid", u.rmreplica_v2.replica_oid); return true;
    case 73:
      p.obj("replica_oid", u.rmreplica.replica_oid);
      p.boolean("force", u.rmreplica.force);
      return true;
    case 3:
      p.obj("replica_oid", u.modreplica_v2.replica_oid);
      odk_host(p, u.modreplica_v2.replica_info);
      p.boolean("preserve", u.modreplica_v2.preserve);
      return true;
    case 78:
      p.obj("replica_oid", u.modreplica_v3.replica_oid);
      odk_host(p, u.modreplica_v3.replica_info);
      p.boolean("preserve", u.modreplica_v3.preserve);
      // The incarnation follows `preserve` instead of the host name, though both come from
      // `replica_info`. `odk_mkreplica` likewise prints it after the preservation member.
      odk_incarnation(p, u.modreplica_v3.replica_info);
      return true;
    case 138:
      p.obj("replica_oid", u.modreplica.replica_oid);
      p.replica_info(u.modreplica.replica_info);
      p.boolean("set_preserve", u.modreplica.set_preserve);
      p.boolean("preserve", u.modreplica.preserve);
      return true;
    case 168:
      p.obj("replica_oid", u.modreplica_168.replica_oid);
      p.replica_info(u.modreplica_168.replica_info);
      // Kind 168 carries a preservation mode, so it calls `p.preserve` and has no `set_preserve`
      // line; kind 138 prints two booleans at this place.
      p.preserve("preserve", u.modreplica_168.preserve);
      return true;
    case 4:
      p.obj("replica_oid", u.rnreplica_v2.replica_oid);
      p.text("name_p", u.rnreplica_v2.name_p);
      return true;
    case 29:
      p.obj("type_oid", u.rntype_v2.type_oid);
      p.text("name_p", u.rntype_v2.name_p);
      return true;
    case 5: odk_attype(p, u.mkattype_v2); return true;
    case 81: odk_attype(p, u.mkattype_v3); return true;
    case 141: odk_attype(p, u.mkattype); return true;
    case 8: odk_attype(p, u.modattype_v2); return true;
    case 87: odk_attype(p, u.modattype); return true;
    // All these kinds are read through the one `rmattype` record because a type OID is all that
    // gets printed for them. A kind whose record has to show more needs to leave this list and get
    // a case of its own.
    case 6: case 10: case 14: case 18: case 22: case 26: case 93: case 105:
      p.obj("type_oid", u.rmattype.type_oid);
      return true;
    // The output matches the group above, but these kinds store their OID in a different record,
    // so the two groups cannot simply be merged.
    case 7: case 11: case 15: case 19: case 23: case 27:
      p.obj("type_oid", u.rmall_of_attype_v2.type_oid);
      return true;
    case 9: case 82: case 142: {
      // `odk_forms` chooses between two records, so a type with three forms uses a generic lambda
      // and an explicit chain instead. `odk_type_tail` takes care of the members that not all
      // three have.
      auto brtype = [&](const auto &r) {
        p.obj("brtype_oid", r.brtype_oid);
        p.text("name_p", r.name_p);
        p.occurs("occurs", r.occurs);
        odk_type_tail(p, r);
      };
      // The last `else` takes whatever kind is left, here 142. A new kind added to the case label
      // needs its own test in this chain, or it will be read as `mkbrtype`.
      if (d.op == 9) brtype(u.mkbrtype_v2);
      else if (d.op == 82) brtype(u.mkbrtype_v3);
      else brtype(u.mkbrtype);
      return true;
    }
    case 12:
      p.obj("brtype_oid", u.modbrtype_v2.brtype_oid);
      p.occurs("occurs", u.modbrtype_v2.occurs);
      return true;
    case 88:
      p.obj("brtype_oid", u.modbrtype.brtype_oid);
      p.occurs("occurs", u.modbrtype.occurs);
      p.globalness(u.modbrtype.globalness);
      return true;
    case 13: odk_eltype(p, u.mkeltype_v2); return true;
    case 83: odk_eltype(p, u.mkeltype_v3); return true;
    case 143: odk_eltype(p, u.mkeltype); return true;
    case 160: odk_eltype(p, u.mkeltype_160); return true;
    case 16: odk_eltype(p, u.modeltype_v2); return true;
    case 89: odk_eltype(p, u.modeltype); return true;
    case 161: odk_eltype(p, u.modeltype_161); return true;
    // Kind 17 stays apart from 84 and 144 because it prints `attypes_only` between the links and
    // the master kind, and it has no common type tail.
    case 17: {
      const auto &r = u.mkhltype_v2;
      p.obj("hltype_oid", r.hltype_oid);
      p.text("name_p", r.name_p);
      odk_hltype_links(p, r);
      p.boolean("attypes_only", r.attypes_only);
      p.master_kind(r.master_kind);
      return true;
    }
    case 84: case 144:
      return odk_forms(d.op, 84, u.mkhltype_v3, u.mkhltype, [&](const auto &r) {
        p.obj("hltype_oid", r.hltype_oid);
        p.text("name_p", r.name_p);
        odk_hltype_links(p, r);
        p.master_kind(r.master_kind);
        odk_type_tail(p, r);
      });
    case 20: case 72:
      return odk_forms(d.op, 20, u.modhltype_v2, u.modhltype, [&](const auto &r) {
        p.obj("hltype_oid", r.hltype_oid);
        odk_hltype_links(p, r);
        p.master_kind(r.master_kind);
        // The test works because `r` has a deduced type inside the generic lambda. For the form
        // without `globalness` the call is dropped when the lambda is compiled for that record.
        if constexpr (requires { r.globalness; }) p.globalness(r.globalness);
      });
    case 21: case 85: case 145: {
      auto lbtype = [&](const auto &r) {
        p.obj("lbtype_oid", r.lbtype_oid);
        p.text("name_p", r.name_p);
        p.occurs("occurs", r.occurs);
        p.master_kind(r.master_kind);
        odk_type_tail(p, r);
      };
      if (d.op == 21) lbtype(u.mklbtype_v2);
      else if (d.op == 85) lbtype(u.mklbtype_v3);
      else lbtype(u.mklbtype);
      return true;
    }
    case 24: case 90:
      return odk_forms(d.op, 24, u.modlbtype_v2, u.modlbtype, [&](const auto &r) {
        p.obj("lbtype_oid", r.lbtype_oid);
        p.occurs("occurs", r.occurs);
        p.master_kind(r.master_kind);
        if constexpr (requires { r.globalness; }) p.globalness(r.globalness);
      });
    case 25: case 63: case 146: {
      auto rptype = [&](const auto &r) {
        p.obj("rptype_oid", r.rptype_oid);
        p.text("name_p", r.name_p);
        p.obj("supertype_oid", r.supertype_oid);
        p.obj("gateway_replica_oid", r.gateway_replica_oid);
        odk_rptype_filters(p, r, true);
        if constexpr (requires { r.obj_fstat; }) p.fstat("obj_fstat", r.obj_fstat);
      };
      if (d.op == 25) rptype(u.mkrptype_v2);
      else if (d.op == 63) rptype(u.mkrptype_v3);
      else rptype(u.mkrptype);
      return true;
    }
    case 28:
      p.obj("rptype_oid", u.modrptype.rptype_oid);
      p.obj("gateway_replica_oid", u.modrptype.gateway_replica_oid);
      odk_rptype_filters(p, u.modrptype, true);
      return true;
    case 55:
      p.obj("obj_oid", u.chmaster_v2.obj_oid, true);
      p.obj("replica_oid", u.chmaster_v2.replica_oid);
      return true;
    case 75:
      p.obj("obj_oid", u.chmaster.obj_oid, true);
      p.obj("replica_oid", u.chmaster.replica_oid);
      p.boolean("set_default", u.chmaster.set_default);
      return true;
    case 56:
      p.obj("replica_oid", u.restorereplica.replica_oid);
      odk_each(u.restorereplica.count, [&](size_t i) { p.epoch(u.restorereplica.epoch_pairs[i]); });
      return true;
    case 57:
      p.obj("replica_oid", u.ackrestorereplica.replica_oid);
      p.time("op_time", u.ackrestorereplica.op_time);
      return true;
    case 79:
      p.obj("replica_oid", u.restore_complete.replica_oid);
      p.time("recovery_time", u.restore_complete.recovery_time);
      return true;
    case 92: odk_mkactype(p, u.mkactype_v3); return true;
    case 150: odk_mkactype(p, u.mkactype); return true;
    // Modification goes through the creation printer, whose member tests adapt to this record.
    case 95: odk_mkactype(p, u.modactype); return true;
    case 104: case 155:
      return odk_forms(d.op, 104, u.mksttype_v3, u.mksttype, [&](const auto &r) {
        p.obj("sttype_oid", r.sttype_oid);
        p.text("name_p", r.name_p);
        p.obj("supertype_oid", r.supertype_oid);
        p.master_kind(r.master_kind);
        p.fstat("obj_fstat", r.obj_fstat);
      });
    case 106:
      p.obj("sttype_oid", u.modsttype.sttype_oid);
      p.obj("supertype_oid", u.modsttype.supertype_oid);
      p.master_kind(u.modsttype.master_kind);
      return true;
    case 131: p.u32("new_flevel", uint32_t(u.raise_family_feature_level.new_flevel)); return true;
    case 132:
      p.obj("replica_oid", u.raise_replica_feature_level.replica_oid);
      p.u32("new_flevel", uint32_t(u.raise_replica_feature_level.new_flevel));
      return true;
    case 133:
      p.u32("wkobj", uint32_t(u.set_wk_obj.wkobj));
      p.obj("obj_oid", u.set_wk_obj.obj_oid);
      return true;
    case 203:
      p.obj("vob_oid", u.protectvob.vob_oid);
      p.i32("evil_twin_enforcement_level", u.protectvob.evil_twin_enforcement_level);
      p.boolean("evil_twin_case_sensitive", u.protectvob.evil_twin_case_sensitive);
      return true;
    case 206:
      odk_policy_head(p, u.mkpolicy);
      // The count prints first and then also bounds the entries handed to
      // `oplog_dump_policy_acls`, which writes them without going through `p`. A policy with no
      // ACLs therefore still shows a count of 0.
      p.i32("num_acls", u.mkpolicy.num_acls);
      oplog_dump_policy_acls(u.mkpolicy.acl_entries, u.mkpolicy.num_acls);
      return true;
    case 207:
      odk_policy_head(p, u.modpolicy);
      p.i32("num_acls", u.modpolicy.num_acls);
      oplog_dump_policy_acls(u.modpolicy.acl_entries, u.modpolicy.num_acls);
      return true;
    case 209: p.obj("policy_oid", u.rmpolicy.policy_oid); return true;
    case 210: odk_rolemap(p, u.mkrolemap); return true;
    case 211: odk_rolemap(p, u.modrolemap); return true;
    case 213:
      p.obj("object_oid", u.setrolemap.object_oid);
      p.obj("rolemap_oid", u.setrolemap.rolemap_oid);
      p.preserve("preserve_mode", u.setrolemap.preserve_mode);
      return true;
    case 215:
      p.obj("vob_oid", u.protectvob_acl.vob_oid);
      // The level is shown by its word from the table: a stored 2, for example, is listed as
      // "fl8".
      p.word("acl_enforcement_level", u.protectvob_acl.acl_enforcement_level,
             kOdkAclEnforcement);
      p.preserve("preserve_mode", u.protectvob_acl.preserve_mode);
      return true;
    // False is not a failure here. It says that the kind belongs to another family, and
    // `print_members` then tries the next one; nothing has been printed at this point.
    default:
      return false;
  }
}

// Kinds of elements, branches, versions, names, labels, attributes, hyperlinks and locks.
bool odk_elems(Printer &p, const vob_oplog_data_t &d) {
  const auto &u = d.u;
  switch (d.op) {
    case 30: case 147:
      return odk_forms(d.op, 30, u.mkslink_v3, u.mkslink, [&](const auto &r) {
        p.obj("slink_oid", r.slink_oid);
        p.fstat("slink_fstat", r.slink_fstat);
        p.text("name_p", r.name_p);
        p.text("link_text_p", r.link_text_p);
        p.obj("nsdir_ver_oid", r.nsdir_ver_oid);
        p.timeval("nsdir_ver_fstat_mtime", r.nsdir_ver_fstat_mtime);
      });
    case 31: odk_mkelem(p, u.mkelem_v2); return true;
    case 76: odk_mkelem(p, u.mkelem_v3); return true;
    case 148: odk_mkelem(p, u.mkelem_v4); return true;
    case 214: odk_mkelem(p, u.mkelem); return true;
    case 32: p.obj("elem_oid", u.rmelem.elem_oid); return true;
    case 33: odk_mkbranch(p, u.mkbranch_v3); return true;
    case 139: odk_mkbranch(p, u.mkbranch_v6); return true;
    case 170: odk_mkbranch(p, u.mkbranch); return true;
    case 34: p.obj("branch_oid", u.rmbranch.branch_oid); return true;
    case 35:
      // One record can remove several versions: each gets its own `ver_oid` line, and the single
      // `data_only` line after them applies to the whole record. It prints even when the list is
      // empty.
      odk_each(u.rmver.count, [&](size_t i) { p.obj("ver_oid", u.rmver.ver_oid[i]); });
      p.boolean("data_only", u.rmver.data_only);
      return true;
    case 36: case 113: odk_checkout(p, u.checkout_v2); return true;
    case 134: odk_checkout(p, u.checkout_v6); return true;
    case 171: odk_checkout(p, u.checkout); return true;
    case 175: odk_checkout(p, u.checkout_175); return true;
    // These three kinds share one record with just the checked-out version. Kind 176 has a
    // separate record because it adds the flag for a pending reservation.
    case 37: case 40: case 41: p.obj("ckout_ver_oid", u.uncheckout.ckout_ver_oid); return true;
    case 176:
      p.obj("ckout_ver_oid", u.uncheckout_176.ckout_ver_oid);
      p.boolean("clear_pending_reserve", u.uncheckout_176.clear_pending_reserve);
      return true;
    case 38: odk_checkin(p, u.checkin_v6); return true;
    case 172: odk_checkin(p, u.checkin); return true;
    case 39: odk_checkin(p, u.checkin_do_v6); return true;
    case 173: odk_checkin(p, u.checkin_do); return true;
    case 42:
      p.obj("nsdir_ver_oid", u.lnname.nsdir_ver_oid);
      p.obj("obj_oid", u.lnname.obj_oid, true);
      p.text("name_p", u.lnname.name_p);
      p.timeval("nsdir_ver_fstat_mtime", u.lnname.nsdir_ver_fstat_mtime);
      return true;
    case 43:
      p.obj("nsdir_ver_oid", u.rmname.nsdir_ver_oid);
      p.text("name_p", u.rmname.name_p);
      p.timeval("nsdir_ver_fstat_mtime", u.rmname.nsdir_ver_fstat_mtime);
      return true;
    case 44: case 45:
      p.obj("obj_oid", u.mklabel.obj_oid, true);
      p.obj("lbtype_oid", u.mklabel.lbtype_oid);
      return true;
    case 46:
      p.obj("obj_oid", u.mkattr.obj_oid, true);
      p.obj("attype_oid", u.mkattr.attype_oid);
      // The attribute value lies inside the record itself, so its address is passed; it stays
      // valid as long as the payload does.
      p.value("value", &u.mkattr.value);
      return true;
    case 47:
      p.obj("obj_oid", u.rmattr.obj_oid, true);
      p.obj("attype_oid", u.rmattr.attype_oid);
      return true;
    case 48: odk_mkhlink(p, u.mkhlink_v2); return true;
    case 64: odk_mkhlink(p, u.mkhlink_v3bl4); return true;
    case 112: odk_mkhlink(p, u.mkhlink_v3); return true;
    case 159: odk_mkhlink(p, u.mkhlink); return true;
    case 49: p.obj("hlink_oid", u.rmhlink.hlink_oid); return true;
    case 50:
      p.obj("elem_oid", u.chtype_elem.elem_oid);
      p.obj("eltype_oid", u.chtype_elem.eltype_oid);
      return true;
    case 51:
      p.obj("branch_oid", u.chtype_branch.branch_oid);
      p.obj("brtype_oid", u.chtype_branch.brtype_oid);
      return true;
    case 52:
      p.obj("obj_oid", u.lock.obj_oid, true);
      // A stored 1 is listed as "full" and 2 as "obsolete". The matching unlock, kind 53, prints
      // the object alone.
      p.word("lock_kind", u.lock.lock_kind, kOdkLockKind);
      return true;
    case 53: p.obj("obj_oid", u.unlock.obj_oid, true); return true;
    case 201: case 202: p.obj("obj_oid", u.mktask.obj_oid, true); return true;
    // Kinds 54 and 149 print the same two lines but from different record types, so each has to
    // read its own member of `u`.
    case 54:
      p.obj("obj_oid", u.protect_v3.obj_oid, true);
      p.fstat("obj_fstat", u.protect_v3.obj_fstat);
      return true;
    case 149:
      p.obj("obj_oid", u.protect.obj_oid, true);
      p.fstat("obj_fstat", u.protect.obj_fstat);
      return true;
    case 71:
      p.obj("obj_oid", u.rename.obj_oid);
      p.text("name_p", u.rename.name_p);
      return true;
    case 74: p.obj("slink_oid", u.rmslink.slink_oid); return true;
    case 80:
      p.obj("object_oid", u.chevent.object_oid);
      p.text("comment_p", u.chevent.comment_p);
      p.plain("kind", utl_evkind_to_str(u.chevent.kind));
      return true;
    case 135:
      p.obj("lbtype_oid", u.mkvermap.lbtype_oid);
      p.obj("backstop_oid", u.mkvermap.backstop_oid);
      p.text("name_p", u.mkvermap.name_p);
      return true;
    case 136: p.obj("vermap_oid", u.promotevermap.vermap_oid); return true;
    case 137: p.obj("lbtype_oid", u.importvermap.lbtype_oid); return true;
    // The label type prints once, followed by one `version_oid` line for each of the `count`
    // versions. Both kinds use the same record, so their lines look alike and do not tell them
    // apart.
    case 162: case 163:
      p.obj("lbtype_oid", u.mkvermap_labels.lbtype_oid);
      odk_each(u.mkvermap_labels.count,
               [&](size_t i) { p.obj("version_oid", u.mkvermap_labels.version_oid[i]); });
      return true;
    case 165:
      p.obj("elem_oid", u.elem_set_crde.elem_oid);
      p.obj("crde_oid", u.elem_set_crde.crde_oid);
      return true;
    default:
      return false;
  }
}

// Kinds of activities, users, domains, roles, states, checkpoints, work and the project model.
bool odk_acts(Printer &p, const vob_oplog_data_t &d) {
  const auto &u = d.u;
  switch (d.op) {
    case 68: {
      const auto &r = u.setwork_v4;
      p.obj("user_oid", r.user_oid);
      p.uuid("view_uuid", r.view_uuid);
      p.text("view_hostname_p", r.view_hostname_p);
      p.text("view_host_pname_p", r.view_host_pname_p);
      odk_each(r.count, [&](size_t i) { p.obj("obj_oid", r.obj_oid[i]); });
      return true;
    }
    case 121: {
      const auto &r = u.unsetwork_v4;
      p.obj("user_oid", r.user_oid);
      p.uuid("view_uuid", r.view_uuid);
      odk_each(r.count, [&](size_t i) { p.obj("obj_oid", r.obj_oid[i]); });
      return true;
    }
    case 94: odk_mkuser(p, u.mkuser_v3); return true;
    case 156: odk_mkuser(p, u.mkuser); return true;
    case 120: {
      const auto &r = u.moduser;
      p.obj("user_oid", r.user_oid);
      // `update` is shown as a bare number and does not steer the listing: the members after it
      // print whatever its value. The same holds for kinds 98 and 111.
      p.u32("update", uint32_t(r.update));
      p.text("full_name_p", r.full_name_p);
      p.text("email_addr_p", r.email_addr_p);
      // The identity is optional and held by pointer, so null means there is none to print. The
      // test must stay ahead of the dereference.
      if (r.identity_record != nullptr) p.identity(*r.identity_record);
      p.obj("rm_domain_oid", r.rm_domain_oid);
      return true;
    }
    case 96: odk_mkactivity(p, u.mkactivity_v3); return true;
    case 151: odk_mkactivity(p, u.mkactivity_v4); return true;
    case 98: {
      const auto &r = u.modactivity_v4;
      p.obj("activity_oid", r.activity_oid);
      p.u32("update", uint32_t(r.update));
      p.text("title_p", r.title_p);
      p.obj("role_oid", r.role_oid);
      // This record has two lists with separate lengths: `count` belongs to the users here and
      // `count2` to the mapped objects further down. Mixing them up would cut one list short or
      // read past its end.
      odk_each(r.count, [&](size_t i) { p.obj("user_oid", r.user_oid[i]); });
      p.lines("config_spec_p", r.config_spec_p);
      p.text("view_p", r.view_p);
      p.u32("planned_duration", r.planned_duration);
      p.time("planned_start", r.planned_start);
      p.time("planned_end", r.planned_end);
      p.u32("actual_duration", r.actual_duration);
      p.i32("priority", r.priority);
      p.obj("rm_map_role_oid", r.rm_map_role_oid);
      p.obj("map_role_oid", r.map_role_oid);
      odk_each(r.count2, [&](size_t i) { p.obj("map_obj_oid", r.map_obj_oid[i]); });
      return true;
    }
    case 100: case 152:
      return odk_forms(d.op, 100, u.mkdomain_v3, u.mkdomain, [&](const auto &r) {
        p.obj("domain_oid", r.domain_oid);
        p.text("name_p", r.name_p);
        p.text("domain_id_p", r.domain_id_p);
        p.fstat("obj_fstat", r.obj_fstat);
      });
    case 101:
      p.obj("domain_oid", u.moddomain.domain_oid);
      p.text("domain_id_p", u.moddomain.domain_id_p);
      return true;
    case 102: case 153:
      return odk_forms(d.op, 102, u.mkrole_v3, u.mkrole, [&](const auto &r) {
        p.obj("role_oid", r.role_oid);
        p.text("name_p", r.name_p);
        p.fstat("obj_fstat", r.obj_fstat);
      });
    case 103: case 154:
      return odk_forms(d.op, 103, u.mkstate_v3, u.mkstate, [&](const auto &r) {
        p.obj("state_oid", r.state_oid);
        p.text("name_p", r.name_p);
        p.obj("sttype_oid", r.sttype_oid);
        p.fstat("obj_fstat", r.obj_fstat);
      });
    case 108:
      p.obj("activity_oid", u.chtype_activity.activity_oid);
      p.obj("actype_oid", u.chtype_activity.actype_oid);
      p.obj("proc_ver_oid", u.chtype_activity.proc_ver_oid);
      return true;
    case 109:
      p.obj("activity_oid", u.mvactivity.activity_oid);
      p.obj("parent_activity_oid", u.mvactivity.parent_activity_oid);
      return true;
    case 110: odk_mkcheckpoint(p, u.mkcheckpoint_v3); return true;
    case 157: odk_mkcheckpoint(p, u.mkcheckpoint_v4); return true;
    case 167: odk_mkcheckpoint(p, u.mkcheckpoint_v5); return true;
    case 174: odk_mkcheckpoint(p, u.mkcheckpoint); return true;
    case 111: {
      const auto &r = u.modcheckpoint;
      p.obj("checkpoint_oid", r.checkpoint_oid);
      p.u32("update", uint32_t(r.update));
      p.text("title_p", r.title_p);
      p.i32("config_kind", r.config_kind);
      p.text("config_spec", r.config_spec);
      odk_activity_counts(p, r, r.count);
      return true;
    }
    case 114:
      p.obj("activity_oid", u.setpvar.activity_oid);
      p.text("var_name_p", u.setpvar.var_name_p);
      p.text("var_value_p", u.setpvar.var_value_p);
      return true;
    case 166:
      p.obj("activity_oid", u.delpvar.activity_oid);
      p.text("var_name_p", u.delpvar.var_name_p);
      return true;
    case 115:
      p.obj("ver_oid", u.store_procdef.ver_oid);
      p.uuid("procdef_uuid", u.store_procdef.procdef_uuid);
      return true;
    // Both activity removal kinds share the older record, as the OID is all that is printed,
    // although the matching creation kinds use different records.
    case 116: case 187: p.obj("activity_oid", u.rmactivity_v3.activity_oid); return true;
    case 117: p.obj("checkpoint_oid", u.rmcheckpoint.checkpoint_oid); return true;
    case 118: {
      const auto &r = u.modactivity_state;
      p.obj("activity_oid", r.activity_oid);
      p.obj("state_oid", r.state_oid);
      p.time("actual_start", r.actual_start);
      p.time("actual_end", r.actual_end);
      p.time("dtsm", r.dtsm);
      return true;
    }
    case 119: {
      const auto &r = u.modactivity_process;
      p.obj("activity_oid", r.activity_oid);
      p.obj("proc_ver_oid", r.proc_ver_oid);
      p.uuid("proc_instance_uuid", r.proc_instance_uuid);
      p.obj("state_oid", r.state_oid);
      return true;
    }
    case 125: p.obj("domain_oid", u.rmdomain.domain_oid); return true;
    case 126: p.obj("user_oid", u.rmuser.user_oid); return true;
    case 127: p.obj("role_oid", u.rmrole.role_oid); return true;
    case 128: p.obj("state_oid", u.rmstate.state_oid); return true;
    case 129:
      p.obj("activity_oid", u.modactivity_cset_modcnt.activity_oid);
      p.u32("mod_cnt", u.modactivity_cset_modcnt.mod_cnt);
      return true;
    case 130: odk_cset_list(p, u.modactivity_cset_list); return true;
    // Kinds 164 and 196 share this later record. Sending them to the case above would read the
    // wrong member of `u`.
    case 164: case 196: odk_cset_list(p, u.modactivity_cset_list_v5); return true;
    case 177:
      p.obj("stream_oid", u.modstream_cspec.stream_oid);
      p.lines("config_spec_p", u.modstream_cspec.config_spec_p);
      return true;
    case 178: {
      const auto &r = u.mkproject;
      p.obj("project_oid", r.project_oid);
      p.text("name_p", r.name_p);
      p.obj("parent_oid", r.parent_oid);
      p.fstat("obj_fstat", r.obj_fstat);
      p.boolean("is_template_prj", r.is_template_prj);
      return true;
    }
    case 179: p.obj("project_oid", u.rmproject.project_oid); return true;
    // The name comes before the OID in this kind, unlike the project and stream kinds, which start
    // with the OID. The order of the calls is the print order, so it should not be tidied to
    // match.
    case 180:
      p.text("name_p", u.mktimeline.name_p);
      p.obj("timeline_oid", u.mktimeline.timeline_oid);
      p.obj("stream_oid", u.mktimeline.stream_oid);
      p.fstat("obj_fstat", u.mktimeline.obj_fstat);
      return true;
    case 181: p.obj("timeline_oid", u.rmtimeline.timeline_oid); return true;
    case 182: p.obj("folder_oid", u.rmfolder.folder_oid); return true;
    case 183:
      p.obj("parent_folder_oid", u.mkfolder.parent_folder_oid);
      p.obj("new_folder_oid", u.mkfolder.new_folder_oid);
      p.text("name_p", u.mkfolder.name_p);
      p.fstat("obj_fstat", u.mkfolder.obj_fstat);
      return true;
    case 184:
      p.obj("folder_oid", u.chfolder.folder_oid);
      p.obj("parent_folder_oid", u.chfolder.parent_folder_oid);
      return true;
    case 185:
      p.obj("project_oid", u.chproject.project_oid);
      p.obj("parent_folder_oid", u.chproject.parent_folder_oid);
      return true;
    // This is the later activity record, which sits under a stream and has a headline. Its members
    // do not fit `odk_mkactivity`, hence the separate list.
    case 186: {
      const auto &r = u.mkactivity;
      p.obj("activity_oid", r.activity_oid);
      p.text("name_p", r.name_p);
      p.text("headline_p", r.headline_p);
      p.obj("parent_stream_oid", r.parent_stream_oid);
      p.obj("state_oid", r.state_oid);
      p.fstat("obj_fstat", r.obj_fstat);
      return true;
    }
    case 188:
      p.obj("activity_oid", u.modactivity.activity_oid);
      p.text("headline_p", u.modactivity.headline_p);
      p.obj("state_oid", u.modactivity.state_oid);
      return true;
    case 189:
      p.obj("activity oid", u.setactivity.activity_oid);
      p.uuid("view_uuid", u.setactivity.view_uuid);
      return true;
    // Both kinds need nothing but the view's UUID, so they share one record.
    case 190: case 192: p.uuid("view_uuid", u.unset_activity.view_uuid); return true;
    case 191:
      p.obj("stream_oid", u.setstream.stream_oid);
      p.uuid("view_uuid", u.setstream.view_uuid);
      return true;
    case 193:
      p.uuid("view_uuid", u.mkview_stream_db.view_uuid);
      p.text("view_hostname_p", u.mkview_stream_db.view_hostname_p);
      p.text("view_host_pname_p", u.mkview_stream_db.view_host_pname_p);
      return true;
    case 194:
      p.obj("component_oid", u.mkcomponent.component_oid);
      p.text("name_p", u.mkcomponent.name_p);
      p.fstat("obj_fstat", u.mkcomponent.obj_fstat);
      return true;
    case 195: {
      const auto &r = u.mkbaseline;
      p.obj("baseline_oid", r.baseline_oid);
      p.text("name_p", r.name_p);
      p.text("desc_p", r.desc_p);
      p.obj("parent_oid", r.parent_oid);
      p.text("dependencies", r.dependencies);
      p.u32("num_activities", r.num_activities);
      // `num_activities` has just been printed as a line of its own and now serves as the length
      // of both arrays. Checkpoints print the same pairs without such a line.
      odk_activity_counts(p, r, r.num_activities);
      p.fstat("obj_fstat", r.obj_fstat);
      // No guard is needed here, since this record has a single form with `enter_at_index`.
      // `mkcheckpoint` must test because its earlier forms may lack it.
      odk_reorder(p, r);
      return true;
    }
    case 197: p.obj("component_oid", u.rmcomponent.component_oid); return true;
    case 198: p.obj("baseline_oid", u.rmbaseline.baseline_oid); return true;
    case 199:
      p.obj("baseline_oid", u.modbaseline_dep_list.baseline_oid);
      p.text("dependencies", u.modbaseline_dep_list.dependencies);
      return true;
    case 200:
      p.obj("baseline_oid", u.modbaseline_desc.baseline_oid);
      p.text("desc_p", u.modbaseline_desc.desc_p);
      return true;
    case 204: {
      const auto &r = u.mkstream;
      p.obj("stream_oid", r.stream_oid);
      p.text("name_p", r.name_p);
      p.obj("parent_oid", r.parent_oid);
      p.obj("stream_folder_oid", r.stream_folder_oid);
      p.obj("activity_folder_oid", r.activity_folder_oid);
      p.obj("timeline_folder_oid", r.timeline_folder_oid);
      p.fstat("obj_fstat", r.obj_fstat);
      p.boolean("is_template_stream", r.is_template_stream);
      return true;
    }
    case 205: p.obj("stream_oid", u.rmstream.stream_oid); return true;
    // This is the last family tried, so false from here becomes the result of `print_members` for
    // a kind that no family knows.
    default:
      return false;
  }
}

}  // namespace

// Prints the members of one payload and returns whether its kind is known. False means that no
// line was printed, because each family decides by the kind before it calls the printer; the
// caller can then treat the kind as unknown.
bool print_members(Printer &p, const vob_oplog_data_t &payload) {
  // The `||` stops at the first family that returns true. For kind 186 the first two return false
  // without output and `odk_acts` prints it. A kind listed in two families would print from the
  // earlier one alone, and the compiler would not complain, since it rejects duplicate cases just
  // within one switch.
  return odk_types(p, payload) || odk_elems(p, payload) || odk_acts(p, payload);
}

}  // namespace vob::oplogdump
