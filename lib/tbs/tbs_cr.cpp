// XDR filters of configuration records in the formats 5 and 6, and of their compressed form.
#include "tbs/tbs_cr.h"

#include "tbs/tbs_xdr.h"
#include "vob_xdr_priv.h"

using tbs_xdr::elem;
using tbs_xdr::oid;
using tbs_xdr::text;

namespace {

// Passes configuration records through XDR, the same functions encoding, decoding and freeing
// according to x_op. Encoding first works out the lowest format that can hold the record's values,
// and that format then selects the filters for the two arrays whose elements differ, the
// fs_predefs and the objs. Shared helpers take a v6 flag for those differences, and counted arrays
// go through two helpers, one for pointers to records and one for strings. The order of the calls
// in each filter is the layout on the wire, so it cannot change without breaking stored or sent
// records.
constexpr uint32_t kShortMask = 0xFFFF;

// Format 5 carries the flags in 16 bits of their unit.
bool short_flags(XDR *xdrs, tbs_cr_obj_flags_t *flags) {
  // Encoding keeps only the low 16 bits. In a whole record nothing is lost, because
  // tbs_cr_get_fmt_vers picks format 6 as soon as one flag word exceeds 0xFFFF.
  u_short v = u_short(*flags);
  if (!xdr_u_short(xdrs, &v)) return false;
  // Written back on decoding only, so that encoding or freeing leaves the record's flags whole.
  if (xdrs->x_op == XDR_DECODE) *flags = v;
  return true;
}

bool u_short16(XDR *xdrs, uint16_t *value) { return xdr_u_short(xdrs, value) != 0; }

// The two formats differ in the flags and in the filter of the size; all other fields are the
// same. A failure partway leaves the texts already decoded in the record, for its owner to
// release.
bool fs_predef(XDR *xdrs, tbs_cr_fs_predef_t *p, ez_xdr_context_t context, bool v6) {
  if (!text(xdrs, &p->pname) || !text(xdrs, &p->vpath_pname)) return false;
  if (v6 ? !xdr_tbs_cr_obj_flags_t(xdrs, &p->result_obj_flags, context)
         : !short_flags(xdrs, &p->result_obj_flags))
    return false;
  if (!xdr_tbs_cr_ftype_t(xdrs, &p->ftype, context) || !xdr_tbs_byte_t(xdrs, &p->second_byte))
    return false;
  if (v6 ? !xdr_int64_t(xdrs, &p->size) : !orvex_xdr_int64(xdrs, &p->size)) return false;
  return xdr_u_int(xdrs, &p->crc) && xdr_time_t(xdrs, &p->coord_time) &&
         xdr_time_t(xdrs, &p->build_time);
}

// Only the flags depend on the format here; identifiers, types and the name travel alike in both.
bool obj_desc(XDR *xdrs, tbs_cr_mfs_obj_desc_t *o, ez_xdr_context_t context, bool v6) {
  if (!oid(xdrs, &o->ver_oid, context) || !xdr_time_t(xdrs, &o->time) ||
      !oid(xdrs, &o->parent_dir_ver_oid, context) || !u_short16(xdrs, &o->vob_index))
    return false;
  if (v6 ? !xdr_tbs_cr_obj_flags_t(xdrs, &o->result_obj_flags, context)
         : !short_flags(xdrs, &o->result_obj_flags))
    return false;
  return xdr_tbs_cr_ftype_t(xdrs, &o->ftype, context) &&
         xdr_tbs_cr_mtype_t(xdrs, &o->mtype, context) && u_short16(xdrs, &o->further) &&
         oid(xdrs, &o->elem_oid, context) && text(xdrs, &o->name);
}

// A counted array of element pointers: the count field, then xdr_ez_parray with it as the
// maximum; the record keeps the field, so a second count that differs fails decoding.
template <class T, int (*F)(XDR *, T *, ez_xdr_context_t)>
bool pointers(XDR *xdrs, T ***array, uint32_t *count, ez_xdr_context_t context) {
  if (!xdr_u_int(xdrs, count)) return false;
  // A count without an array is refused before any element is touched; a null array is fine when
  // the count is 0.
  if (xdrs->x_op == XDR_ENCODE && *count > 0 && !*array) return false;
  uint32_t second = *count;
  char ***cells = reinterpret_cast<char ***>(array);
  // The count just coded serves as the upper limit, so a larger second count fails here and a
  // smaller one has to be caught below.
  if (!xdr_ez_parray(xdrs, cells, &second, *count, sizeof(T), elem<T, F>, context))
    return false;
  if (xdrs->x_op == XDR_DECODE && second != *count) {
    // With a field of 3 and an array length of 2, two cells were read. They are released through a
    // stream that carries nothing but the XDR_FREE operation, using the second count, because the
    // field would claim a third cell.
    XDR freeing{};
    freeing.x_op = XDR_FREE;
    xdr_ez_parray(&freeing, cells, &second, second, sizeof(T), elem<T, F>, context);
    return false;
  }
  return true;
}

// Like pointers, but the elements are texts; counted_u sees the array as raw bytes with cells the
// size of one char pointer.
bool strings(XDR *xdrs, char ***array, uint32_t *count, ez_xdr_context_t context) {
  return tbs_xdr::counted_u(xdrs, reinterpret_cast<char **>(array), count, sizeof(char *),
                            tbs_xdr::string_elem, context);
}

}  // namespace

// --- Words ---

bool_t xdr_tbs_cr_flags_t(XDR *xdrs, tbs_cr_flags_t *value, ez_xdr_context_t) {
  // xdr_u_int does nothing on XDR_FREE, so a word filter like this can stand in any chain that
  // also frees.
  return xdr_u_int(xdrs, value);
}
bool_t xdr_tbs_cr_obj_flags_t(XDR *xdrs, tbs_cr_obj_flags_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_tbs_cr_ftype_t(XDR *xdrs, tbs_cr_ftype_t *value, ez_xdr_context_t) {
  return xdr_tbs_byte_t(xdrs, value);
}
bool_t xdr_tbs_cr_mtype_t(XDR *xdrs, tbs_cr_mtype_t *value, ez_xdr_context_t) {
  return xdr_tbs_byte_t(xdrs, value);
}

// --- Element records ---

bool_t xdr_tbs_cr_mfs_predef_t(XDR *xdrs, tbs_cr_mfs_predef_t *p, ez_xdr_context_t) {
  return text(xdrs, &p->pname) && text(xdrs, &p->vpath_pname) && xdr_u_int(xdrs, &p->index);
}
bool_t xdr__tbs_cr_mfs_predef_t(XDR *xdrs, tbs_cr_mfs_predef_t *p, ez_xdr_context_t context) {
  return xdr_tbs_cr_mfs_predef_t(xdrs, p, context);
}

// Takes the wide layout, which xdr_tbs_cr_t uses for format 6.
bool_t xdr_tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *p, ez_xdr_context_t context) {
  return fs_predef(xdrs, p, context, true);
}
bool_t xdr__tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *p, ez_xdr_context_t context) {
  return xdr_tbs_cr_fs_predef_t(xdrs, p, context);
}
// Despite the suffix this passes false for v6: it handles the format 5 layout, with 16-bit flags
// and the size through orvex_xdr_int64.
bool_t xdr_tbs_cr_fs_predef_v6_t(XDR *xdrs, tbs_cr_fs_predef_t *p, ez_xdr_context_t context) {
  return fs_predef(xdrs, p, context, false);
}
bool_t xdr__tbs_cr_fs_predef_v6_t(XDR *xdrs, tbs_cr_fs_predef_t *p, ez_xdr_context_t context) {
  return xdr_tbs_cr_fs_predef_v6_t(xdrs, p, context);
}

bool_t xdr_tbs_cr_vob_desc_t(XDR *xdrs, tbs_cr_vob_desc_t *v, ez_xdr_context_t context) {
  return text(xdrs, &v->vob_pname) && oid(xdrs, &v->vob_oid, context) &&
         oid(xdrs, &v->root_dir_ver_oid, context);
}
bool_t xdr__tbs_cr_vob_desc_t(XDR *xdrs, tbs_cr_vob_desc_t *v, ez_xdr_context_t context) {
  return xdr_tbs_cr_vob_desc_t(xdrs, v, context);
}

// The layout with the full flag word, used for format 6 and for every freeing pass.
bool_t xdr_tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *o, ez_xdr_context_t context) {
  return obj_desc(xdrs, o, context, true);
}
bool_t xdr__tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *o,
                                  ez_xdr_context_t context) {
  return xdr_tbs_cr_mfs_obj_desc_t(xdrs, o, context);
}
// As with the fs_predef pair, the suffixed filter is the one for format 5 and carries the flags in
// 16 bits.
bool_t xdr_tbs_cr_mfs_obj_desc_v6_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *o,
                                    ez_xdr_context_t context) {
  return obj_desc(xdrs, o, context, false);
}
bool_t xdr__tbs_cr_mfs_obj_desc_v6_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *o,
                                     ez_xdr_context_t context) {
  return xdr_tbs_cr_mfs_obj_desc_v6_t(xdrs, o, context);
}

bool_t xdr_tbs_cr_slinktext_rec_t(XDR *xdrs, tbs_cr_slinktext_rec_t *s, ez_xdr_context_t) {
  return text(xdrs, &s->text) && xdr_u_int(xdrs, &s->index);
}
bool_t xdr__tbs_cr_slinktext_rec_t(XDR *xdrs, tbs_cr_slinktext_rec_t *s,
                                   ez_xdr_context_t context) {
  return xdr_tbs_cr_slinktext_rec_t(xdrs, s, context);
}

// The three pointer filters let a record be absent. They know no format: the two whose layout
// varies always use the wide one.
bool_t xdr_tbs_cr_vob_desc_p_t(XDR *xdrs, tbs_cr_vob_desc_t **v, ez_xdr_context_t context) {
  return tbs_xdr::optional<tbs_cr_vob_desc_t, xdr_tbs_cr_vob_desc_t>(xdrs, v, context);
}
bool_t xdr_tbs_cr_mfs_obj_desc_p_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t **o,
                                   ez_xdr_context_t context) {
  return tbs_xdr::optional<tbs_cr_mfs_obj_desc_t, xdr_tbs_cr_mfs_obj_desc_t>(xdrs, o, context);
}
bool_t xdr_tbs_cr_fs_predef_p_t(XDR *xdrs, tbs_cr_fs_predef_t **p, ez_xdr_context_t context) {
  return tbs_xdr::optional<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_t>(xdrs, p, context);
}

bool_t xdr_tbs_cr_dep_hash_t(XDR *xdrs, tbs_cr_dep_hash_t *h, ez_xdr_context_t) {
  return xdr_u_int(xdrs, &h->pdep_hash) && xdr_u_int(xdrs, &h->script_hash);
}

// --- The record ---

bool_t xdr_tbs_cr_t(XDR *xdrs, tbs_cr_t *cr, ez_xdr_context_t context) {
  // Encoding stores the chosen format in the record itself, replacing whatever fmt_version held,
  // so the record cannot be treated as read-only.
  if (xdrs->x_op == XDR_ENCODE) cr->fmt_version = tbs_cr_get_fmt_vers(cr);
  // The format must come first on the wire, since decoding needs it to choose the element filters
  // further down.
  if (!xdr_int(xdrs, &cr->fmt_version)) return FALSE;
  // Freeing releases the same parts in either format.
  bool v6 = xdrs->x_op == XDR_FREE || cr->fmt_version == TBS_CR_FMT_V6;
  // Refused before any other field is read, so apart from fmt_version the record is untouched.
  if (!v6 && cr->fmt_version != TBS_CR_FMT_V5) return FALSE;
  // A chain that stops at the first failure. Fields decoded up to there stay in the record, and an
  // XDR_FREE pass can release them, provided the record was cleared before decoding.
  if (!xdr_time_t(xdrs, &cr->start_time) || !xdr_u_int(xdrs, &cr->uid) ||
      !xdr_u_int(xdrs, &cr->gid) || !text(xdrs, &cr->user_name) ||
      !text(xdrs, &cr->group_name) || !text(xdrs, &cr->host_name) ||
      !text(xdrs, &cr->fifth_text) || !text(xdrs, &cr->init_dir_pname) ||
      !oid(xdrs, &cr->init_dir_oid, context) ||
      !xdr_tbs_uuid_t(xdrs, &cr->view_uuid, context) || !text(xdrs, &cr->view_hint_pname) ||
      !xdr_int(xdrs, &cr->ref_time.tv_sec) || !xdr_int(xdrs, &cr->ref_time.tv_usec) ||
      !text(xdrs, &cr->target) || !xdr_tbs_cr_flags_t(xdrs, &cr->flags, context) ||
      !strings(xdrs, &cr->scripts, &cr->script_count, context) ||
      !pointers<tbs_cr_mfs_predef_t, xdr_tbs_cr_mfs_predef_t>(xdrs, &cr->mfs_predefs,
                                                              &cr->mfs_predef_count, context))
    return FALSE;
  // Both branches fill the same array and element type; only the bytes on the wire differ.
  bool fs_ok = v6 ? pointers<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_t>(
                        xdrs, &cr->fs_predefs, &cr->fs_predef_count, context)
                  : pointers<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_v6_t>(
                        xdrs, &cr->fs_predefs, &cr->fs_predef_count, context);
  // vars and vobs have one layout in both formats, but their place between the two varying arrays
  // is fixed.
  if (!fs_ok || !strings(xdrs, &cr->vars, &cr->var_count, context) ||
      !pointers<tbs_cr_vob_desc_t, xdr_tbs_cr_vob_desc_t>(xdrs, &cr->vobs, &cr->vob_count,
                                                          context))
    return FALSE;
  bool obj_ok = v6 ? pointers<tbs_cr_mfs_obj_desc_t, xdr_tbs_cr_mfs_obj_desc_t>(
                         xdrs, &cr->objs, &cr->obj_count, context)
                   : pointers<tbs_cr_mfs_obj_desc_t, xdr_tbs_cr_mfs_obj_desc_v6_t>(
                         xdrs, &cr->objs, &cr->obj_count, context);
  return obj_ok && pointers<tbs_cr_slinktext_rec_t, xdr_tbs_cr_slinktext_rec_t>(
                       xdrs, &cr->slinks, &cr->slink_count, context);
}

// --- The compressed form ---

bool_t xdr_tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *c, ez_xdr_context_t) {
  // The length has to be coded before the bytes, because bytes_body is given it as their number.
  // The compressed content is passed on as it is, without being unpacked.
  if (!xdr_int(xdrs, &c->fmt_version) || !xdr_size_t(xdrs, &c->length)) return FALSE;
  return tbs_xdr::bytes_body(xdrs, &c->bytes, uint32_t(c->length));
}
bool_t xdr__tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *c, ez_xdr_context_t context) {
  return xdr_tbs_cr_compressed_t(xdrs, c, context);
}

// Starts from format 5 and moves to 6 when one value does not fit. Flags of 65535 or a size of
// 2147483647 still fit; 65536 or 2147483648 in a single element changes the format of the whole
// record.
int tbs_cr_get_fmt_vers(const tbs_cr_t *cr) {
  int fmt = TBS_CR_FMT_V5;
  // The array test lets a record with a count but no array pass through; encoding then fails in
  // pointers.
  for (uint32_t i = 0; i < cr->fs_predef_count && cr->fs_predefs; ++i) {
    const tbs_cr_fs_predef_t *p = cr->fs_predefs[i];
    // An empty cell holds no value that could need the wider format.
    if (!p) continue;
    if (p->result_obj_flags > kShortMask) fmt = TBS_CR_FMT_V6;
    // Negative sizes also need format 6, since format 5 is kept for 0 to INT32_MAX.
    if (p->size < 0 || p->size > INT32_MAX) fmt = TBS_CR_FMT_V6;
  }
  for (uint32_t i = 0; i < cr->obj_count && cr->objs; ++i) {
    const tbs_cr_mfs_obj_desc_t *o = cr->objs[i];
    if (o && o->result_obj_flags > kShortMask) fmt = TBS_CR_FMT_V6;
  }
  return fmt;
}

// Accepts 4 as well, whereas xdr_tbs_cr_t takes only TBS_CR_FMT_V5 and TBS_CR_FMT_V6, so a 1 from
// here does not mean that the filter will read the record.
int tbs_cr_is_supported_fmt(const tbs_cr_t *cr) {
  return cr->fmt_version >= 4 && cr->fmt_version <= TBS_CR_FMT_V6 ? 1 : 0;
}
