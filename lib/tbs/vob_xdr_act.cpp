// XDR filters of activities, timelines, change sets, checkpoints, users and the project model.
#include "tbs/vob_xdr_act.h"

#include "vob_xdr_priv.h"

using namespace tbs_xdr;

namespace {

// Each filter here serves encoding, decoding and freeing alike, with the direction taken from
// x_op. The order of the && chain is the wire order, so moving a field changes the format for both
// ends. The chain stops at the first field that fails, which after a failed decode leaves the
// later fields as they were.
bool sched(XDR *xdrs, vob_activity_sched_t *s, ez_xdr_context_t context) {
  return xdr_u_int(xdrs, &s->count1) && time32(xdrs, &s->time1) && time32(xdrs, &s->time2) &&
         xdr_u_int(xdrs, &s->count2) && time32(xdrs, &s->time3) && time32(xdrs, &s->time4) &&
         xdr_vob_sched_priority_t(xdrs, &s->priority, context);
}

// Returns int rather than bool because array_i takes its element filter as a template argument of
// exactly that signature. The context is unnamed since neither dbid nor text needs one.
int user_ident(XDR *xdrs, vob_user_ident_t *u, ez_xdr_context_t) {
  return dbid(xdrs, &u->domain_dbid) && text(xdrs, &u->login) && text(xdrs, &u->ident);
}

}  // namespace

// --- Words and enumerations ---

bool_t xdr_vob_sched_priority_t(XDR *xdrs, vob_sched_priority_t *value, ez_xdr_context_t) {
  // The value must be held as a signed 32-bit word to fit enumeration. No check is made that it is
  // one of the known constants, so a number this side does not know decodes without error.
  return enumeration(xdrs, value);
}
bool_t xdr_vob_activity_info_flag_t(XDR *xdrs, vob_activity_info_flag_t *value,
                                    ez_xdr_context_t) {
  // The flags travel as one unsigned word without a mask, so bits unknown to this side pass
  // through unchanged.
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_act_update_t(XDR *xdrs, vob_act_update_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_act_fetch_t(XDR *xdrs, vob_act_fetch_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_timeline_kind_t(XDR *xdrs, vob_timeline_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_cset_ent_kind_t(XDR *xdrs, vob_cset_ent_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_image_kind_t(XDR *xdrs, vob_image_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_user_update_t(XDR *xdrs, vob_user_update_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_config_kind_t(XDR *xdrs, vob_config_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_chkpnt_update_t(XDR *xdrs, vob_chkpnt_update_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_domain_info_t(XDR *xdrs, vob_domain_info_t *value, ez_xdr_context_t) {
  // The whole record is a single string pointer, hence text on the value itself rather than on a
  // member.
  return text(xdrs, value);
}
bool_t xdr_vob_sfm_folder_info_t(XDR *xdrs, vob_sfm_folder_info_t *value, ez_xdr_context_t) {
  // The whole record is one dbid, so on the wire it cannot be told from a bare dbid.
  return dbid(xdrs, value);
}
bool_t xdr_vob_sfm_timeline_info_t(XDR *xdrs, vob_sfm_timeline_info_t *value,
                                   ez_xdr_context_t) {
  return dbid(xdrs, value);
}

// --- Activities ---

bool_t xdr_vob_activity_info_t(XDR *xdrs, vob_activity_info_t *a, ez_xdr_context_t context) {
  // The related dbids go through array_i, which sends the count field and then the array with its
  // own count: two related dbids 7 and 9 travel as 2, 2, 7, 9. A negative count fails, and so does
  // a second count that differs from the first when decoding.
  return text(xdrs, &a->name) && dbid(xdrs, &a->dbid1) && dbid(xdrs, &a->dbid2) &&
         uuid(xdrs, &a->uuid, context) && sched(xdrs, &a->sched, context) &&
         array_i<tbs_dbid_t, dbid_elem>(xdrs, &a->related, &a->related_count, context) &&
         dbid(xdrs, &a->dbid3) && dbid(xdrs, &a->dbid4) && text(xdrs, &a->text1) &&
         text(xdrs, &a->text2) && xdr_vob_activity_info_flag_t(xdrs, &a->flags, context);
}

// --- Timelines, baselines and change sets ---

bool_t xdr_vob_timeline_t(XDR *xdrs, vob_timeline_t *t, ez_xdr_context_t context) {
  // The kind does not select a layout: obj_dbid follows it whatever its value.
  return time32(xdrs, &t->time) && xdr_vob_timeline_kind_t(xdrs, &t->kind, context) &&
         dbid(xdrs, &t->obj_dbid);
}
bool_t xdr_vob_baseline_t(XDR *xdrs, vob_baseline_t *b, ez_xdr_context_t) {
  return time32(xdrs, &b->time) && dbid(xdrs, &b->baseline_dbid);
}
bool_t xdr_vob_sfm_activity_cset_t(XDR *xdrs, vob_sfm_activity_cset_t *c,
                                   ez_xdr_context_t context) {
  return time32(xdrs, &c->time) && xdr_vob_cset_ent_kind_t(xdrs, &c->kind, context) &&
         dbid(xdrs, &c->ver_dbid);
}

// --- Checkpoints ---

bool_t xdr_vob_checkpoint_cset_list_t(XDR *xdrs, vob_checkpoint_cset_list_t *l,
                                      ez_xdr_context_t) {
  // Unlike the counted arrays, the word after the dbid is plain data; no elements follow it.
  return dbid(xdrs, &l->dbid) && xdr_u_int(xdrs, &l->value);
}
bool_t xdr_vob_checkpoint_info_t(XDR *xdrs, vob_checkpoint_info_t *c, ez_xdr_context_t context) {
  return dbid(xdrs, &c->dbid) && text(xdrs, &c->name) &&
         xdr_vob_config_kind_t(xdrs, &c->kind, context) && text(xdrs, &c->text);
}

// --- Users ---

bool_t xdr_vob_user_info_t(XDR *xdrs, vob_user_info_t *u, ez_xdr_context_t context) {
  // Each ident travels as domain_dbid, login and ident, after a count that is sent twice. The
  // array and ident_count must agree before encoding: a positive count with no elements fails.
  return text(xdrs, &u->fullname) && text(xdrs, &u->mail) &&
         array_i<vob_user_ident_t, user_ident>(xdrs, &u->idents, &u->ident_count, context);
}

// --- The project model ---

bool_t xdr_vob_sfm_activity_info_t(XDR *xdrs, vob_sfm_activity_info_t *a, ez_xdr_context_t) {
  // An unsigned word sits between the two dbids. All three are 32-bit on the wire, so a changed
  // order would still decode without error, but into the wrong fields.
  return text(xdrs, &a->name) && dbid(xdrs, &a->dbid1) && xdr_u_int(xdrs, &a->value) &&
         dbid(xdrs, &a->dbid2);
}
bool_t xdr_vob_sfm_project_info_t(XDR *xdrs, vob_sfm_project_info_t *p, ez_xdr_context_t) {
  // The flags go through xdr_int, so a nonzero value other than 1 arrives as it was sent and is
  // not reduced to 1.
  return dbid(xdrs, &p->dbid) && boolean(xdrs, &p->flag1) && boolean(xdrs, &p->flag2);
}
bool_t xdr_vob_sfm_stream_info_t(XDR *xdrs, vob_sfm_stream_info_t *s, ez_xdr_context_t) {
  return text(xdrs, &s->name) && dbid(xdrs, &s->dbid) && mtype(xdrs, &s->mtype) &&
         boolean(xdrs, &s->flag);
}
bool_t xdr_vob_sfm_baseline_info_t(XDR *xdrs, vob_sfm_baseline_info_t *b, ez_xdr_context_t) {
  return dbid(xdrs, &b->dbid) && mtype(xdrs, &b->mtype) && text(xdrs, &b->text1) &&
         text(xdrs, &b->text2);
}
bool_t xdr_vob_sfm_view_assoc_t(XDR *xdrs, vob_sfm_view_assoc_t *v, ez_xdr_context_t) {
  // Both fields have the same type, so neither the compiler nor the stream would notice if view
  // and stream were swapped.
  return dbid(xdrs, &v->view_dbid) && dbid(xdrs, &v->stream_dbid);
}
bool_t xdr_vob_sfm_activity_modcount_t(XDR *xdrs, vob_sfm_activity_modcount_t *m,
                                       ez_xdr_context_t) {
  return dbid(xdrs, &m->activity_dbid) && xdr_u_int(xdrs, &m->modcount);
}
