// XDR filters of process definitions and the records nested in them.
#include "tbs/vob_xdr_procdef.h"

#include "vob_xdr_priv.h"

using namespace tbs_xdr;

namespace {

// The array pointer and count are passed by address so that decoding can fill in both; oid_list,
// oid_set and obj_group share this.
bool oids(XDR *xdrs, tbs_oid_t **array, uint32_t *count, ez_xdr_context_t context) {
  return array_u<tbs_oid_t, oid_elem>(xdrs, array, count, context);
}

// The selector goes first because the union cannot be read without it: 0 takes the mask arm, 1 the
// mtype arm. In each direction of the filter the switch runs on s->one as the filter above left
// it.
int mtype_sel(XDR *xdrs, vob_procdef_mtype_sel_t *s, ez_xdr_context_t context) {
  if (!boolean(xdrs, &s->one)) return 0;
  switch (s->one) {
    case 0:
      return xdr_vob_mtype_class_t(xdrs, &s->u.mask, context);
    case 1:
      return mtype(xdrs, &s->u.mtype);
  }
  // A selector other than 0 or 1 names no arm, so the filter fails and the && chains of its
  // callers stop with it.
  return 0;
}

// Returns int, as do the other functions given to array_u here as element filters, bool_t being an
// int too.
int typed_sel(XDR *xdrs, vob_procdef_typed_sel_t *s, ez_xdr_context_t context) {
  return enumeration(xdrs, &s->kind) && mtype_sel(xdrs, &s->sel, context);
}

// The kind travels ahead of its arm and alone decides which union member is touched. A new kind
// needs a case here, and both ends of the stream must know it.
int value(XDR *xdrs, vob_procdef_value_t *v, ez_xdr_context_t context) {
  if (!enumeration(xdrs, &v->kind)) return 0;
  switch (v->kind) {
    case VOB_PROCDEF_VALUE_ITEM:
      return xdr_vob_procdef_item_sel_t(xdrs, &v->u.item, context);
    case VOB_PROCDEF_VALUE_ENUM:
      return enumeration(xdrs, &v->u.enumerated);
    case VOB_PROCDEF_VALUE_STRING:
      return text(xdrs, &v->u.text);
    case VOB_PROCDEF_VALUE_MTYPE:
      return mtype(xdrs, &v->u.mtype);
    // Two texts under one kind; the second is not attempted once the first has failed.
    case VOB_PROCDEF_VALUE_PAIR:
      return text(xdrs, &v->u.pair.first) && text(xdrs, &v->u.pair.second);
    case VOB_PROCDEF_VALUE_ENUM_WORD:
      return enumeration(xdrs, &v->u.enum_word.enumerated) &&
             xdr_u_int(xdrs, &v->u.enum_word.word);
  }
  // XDR data does not describe itself, so the bytes of an unknown kind could not be skipped to
  // reach the next value; the whole record fails instead.
  return 0;
}

// Two independent arrays, each with its own count: 2 typed selectors may be followed by 5 values.
// The typed ones come first on the stream.
bool sel_list(XDR *xdrs, vob_procdef_sel_list_t *l, ez_xdr_context_t context) {
  return array_u<vob_procdef_typed_sel_t, typed_sel>(xdrs, &l->typed, &l->typed_count,
                                                     context) &&
         array_u<vob_procdef_value_t, value>(xdrs, &l->values, &l->value_count, context);
}

bool oid_list(XDR *xdrs, vob_procdef_oid_list_t *l, ez_xdr_context_t context) {
  return enumeration(xdrs, &l->kind) && oids(xdrs, &l->oids, &l->count, context);
}

bool named_oids(XDR *xdrs, vob_procdef_named_oids_t *n, ez_xdr_context_t context) {
  return text(xdrs, &n->name) && oid_list(xdrs, &n->list, context);
}

bool oid_set(XDR *xdrs, vob_procdef_oid_set_t *s, ez_xdr_context_t context) {
  return enumeration(xdrs, &s->kind) && oids(xdrs, &s->oids, &s->count, context);
}

bool rule_cond(XDR *xdrs, vob_procdef_rule_cond_t *c, ez_xdr_context_t context) {
  return xdr_u_int(xdrs, &c->word) && sel_list(xdrs, &c->sels, context) &&
         oid_set(xdrs, &c->set, context);
}

// The order of the && chain is the order on the stream. Swapping two operands changes the format
// even where the struct stays the same.
int pvar(XDR *xdrs, vob_procdef_pvar_t *p, ez_xdr_context_t context) {
  return text(xdrs, &p->name) && xdr_vob_procdef_pvar_type_t(xdrs, &p->type, context) &&
         mtype(xdrs, &p->mtype) && text(xdrs, &p->text1) && text(xdrs, &p->text2) &&
         xdr_u_int(xdrs, &p->word);
}

int obj_group(XDR *xdrs, vob_procdef_obj_group_t *g, ez_xdr_context_t context) {
  return text(xdrs, &g->name) && oid(xdrs, &g->oid, context) && xdr_u_int(xdrs, &g->word1) &&
         xdr_u_int(xdrs, &g->word2) && oids(xdrs, &g->oids, &g->count, context);
}

}  // namespace

// The context is unnamed because an enumeration needs nothing from it; the parameter keeps the
// signature in line with the other record filters.
bool_t xdr_vob_procdef_op_t(XDR *xdrs, vob_procdef_op_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_procdef_exec_type_t(XDR *xdrs, vob_procdef_exec_type_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_procdef_pvar_type_t(XDR *xdrs, vob_procdef_pvar_type_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
// Goes as a plain unsigned word, unlike the three enumerations above, and no bit is checked here.
bool_t xdr_vob_procdef_orig_act_flags_t(XDR *xdrs, vob_procdef_orig_act_flags_t *value,
                                        ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}

// The kind selects nothing at this level: mtype and text both travel whatever its value, unlike
// the arms chosen in value().
bool_t xdr_vob_procdef_item_sel_t(XDR *xdrs, vob_procdef_item_sel_t *s, ez_xdr_context_t) {
  return enumeration(xdrs, &s->kind) && mtype(xdrs, &s->mtype) && text(xdrs, &s->text);
}

// Three enumerations are in play: kind1, then the list's own kind ahead of its oids, then kind2.
// The list sits between kind1 and kind2, so it cannot be moved to the end with the texts.
bool_t xdr_vob_procdef_action_t(XDR *xdrs, vob_procdef_action_t *a, ez_xdr_context_t context) {
  return text(xdrs, &a->text1) && text(xdrs, &a->text2) && enumeration(xdrs, &a->kind1) &&
         oid_list(xdrs, &a->list, context) && enumeration(xdrs, &a->kind2) &&
         text(xdrs, &a->text3);
}

bool_t xdr_vob_procdef_subr_library_t(XDR *xdrs, vob_procdef_subr_library_t *l,
                                      ez_xdr_context_t) {
  return enumeration(xdrs, &l->kind) && text(xdrs, &l->library);
}

bool_t xdr_vob_procdef_rule_desc_t(XDR *xdrs, vob_procdef_rule_desc_t *r,
                                   ez_xdr_context_t context) {
  return text(xdrs, &r->text1) && text(xdrs, &r->text2) && text(xdrs, &r->text3) &&
         rule_cond(xdrs, &r->cond, context) && named_oids(xdrs, &r->named, context) &&
         array_u<vob_procdef_action_t, xdr_vob_procdef_action_t>(xdrs, &r->actions,
                                                                 &r->action_count, context);
}

// Filters the outermost record, with word7 standing between the groups and the libraries. On a
// failure the chain stops at once and this function releases nothing itself, so what earlier
// members decoded stays in the record for the caller to deal with.
bool_t xdr_vob_procdef_rec_t(XDR *xdrs, vob_procdef_rec_t *d, ez_xdr_context_t context) {
  return xdr_u_int(xdrs, &d->word1) && uuid(xdrs, &d->uuid, context) &&
         text(xdrs, &d->text1) && text(xdrs, &d->text2) &&
         array_u<vob_procdef_pvar_t, pvar>(xdrs, &d->pvars, &d->pvar_count, context) &&
         array_u<vob_procdef_obj_group_t, obj_group>(xdrs, &d->groups, &d->group_count,
                                                     context) &&
         xdr_u_int(xdrs, &d->word7) &&
         array_u<vob_procdef_subr_library_t, xdr_vob_procdef_subr_library_t>(
             xdrs, &d->libraries, &d->library_count, context) &&
         array_u<vob_procdef_rule_desc_t, xdr_vob_procdef_rule_desc_t>(xdrs, &d->rules,
                                                                       &d->rule_count, context);
}
