// Configuration records: compressing and restoring them, copying them into an area, and
// releasing them.
#include <string.h>

#include <memory>

#include "ks/compress.h"
#include "ks/ks_xdr.h"
#include "ks/stg.h"
#include "tbs/tbs_cr.h"

namespace {

// The initial size of the encode buffer; it grows as the record needs.
constexpr u_int kEncodeBuffer = 8192;

// Frees the one block it is given and nothing that block points to, so the inner pointers of a
// struct held this way need their own release.
struct StgFree {
  void operator()(void *p) const { stg_free(p); }
};

// An XDR stream that is destroyed with its scope.
struct Stream {
  XDR xdrs{};
  // Set only after a create call has succeeded, so the destructor never destroys a stream that was
  // not set up, and early returns need no cleanup of their own.
  bool open = false;
  ~Stream() {
    if (open) xdrstg_destroy(&xdrs);
  }
};

// --- Copies in an area ---

class AreaCopy {
 public:
  explicit AreaCopy(stg_area_t area) : area_(area) {}
  // A failed allocation is remembered rather than reported at once, so a caller can make a whole
  // chain of copies and ask once at the end.
  bool failed() const { return failed_; }

  char *text(const char *s) {
    if (!s) return nullptr;
    char *copy = stg_area_strdup(area_, s);
    if (!copy) failed_ = true;
    return copy;
  }

  template <class T>
  T *block(const T *from, size_t n = 1) {
    // A null source or a count of zero gives null without setting failed_, so an empty array
    // becomes a null pointer in the copy even when the source pointer was set.
    if (!from || n == 0) return nullptr;
    T *to = static_cast<T *>(stg_alloc(area_, n * sizeof(T)));
    if (!to) {
      failed_ = true;
      return nullptr;
    }
    // The copy is shallow: pointers inside the copied elements still lead to the source until the
    // caller replaces them.
    memcpy(static_cast<void *>(to), from, n * sizeof(T));
    return to;
  }

  char **texts(char *const *from, uint32_t n) {
    char **to = block(from, n);
    for (uint32_t i = 0; to && i < n; ++i) to[i] = text(from[i]);
    return to;
  }

  // An array of element pointers and its elements; fix(element) copies the element's parts.
  template <class T, class Fix>
  T **elements(T *const *from, uint32_t n, Fix fix) {
    T **to = block(from, n);
    for (uint32_t i = 0; to && i < n; ++i) {
      // fix reads the source's text pointers out of this shallow copy and replaces them in place.
      // It is skipped for an element that is null or could not be allocated.
      to[i] = block(from[i]);
      if (to[i]) fix(to[i]);
    }
    return to;
  }

 private:
  stg_area_t area_;
  bool failed_ = false;
};

// --- Releasing parts of stg_malloc ---

void release(char **p) {
  stg_free(*p);
  *p = nullptr;
}

void release_texts(char ***array, uint32_t n) {
  // The array is tested as well as the count, because release clears the pointer and leaves the
  // count: a second pass with a count of 3 and a null array touches no entry.
  for (uint32_t i = 0; *array && i < n; ++i) stg_free((*array)[i]);
  release(reinterpret_cast<char **>(array));
}

template <class T, class Parts>
void release_elements(T ***array, uint32_t n, Parts parts) {
  for (uint32_t i = 0; *array && i < n; ++i) {
    if (!(*array)[i]) continue;
    parts((*array)[i]);
    stg_free((*array)[i]);
  }
  release(reinterpret_cast<char **>(array));
}

}  // namespace

tbs_status_t tbs_cr_to_compressed(tbs_cr_t *cr, tbs_cr_compressed_t **compressed) {
  *compressed = nullptr;
  Stream s;
  if (int status = xdrstg_create(&s.xdrs, kEncodeBuffer, XDR_ENCODE)) return status;
  s.open = true;
  if (!xdr_tbs_cr_t(&s.xdrs, cr, 0)) return TBS_ST_ERROR;
  std::unique_ptr<tbs_cr_compressed_t, StgFree> out(
      static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof(tbs_cr_compressed_t))));
  if (!out) return TBS_ST_ERROR;
  uint32_t length = 0;
  out->fmt_version = TBS_CR_COMPRESSED_CURR_FORMAT;
  // xdr_getpos gives the number of bytes encoded and x_base the start of the buffer, so just the
  // encoded part is compressed, not the whole capacity.
  out->bytes = static_cast<char *>(compress_compress(xdr_getpos(&s.xdrs), s.xdrs.x_base, &length));
  if (!out->bytes) return TBS_ST_ERROR;
  out->length = length;
  *compressed = out.release();
  return 0;
}

tbs_status_t tbs_cr_compressed_to_cr(const tbs_cr_compressed_t *compressed, tbs_cr_t *cr) {
  // Cleared first, so that tbs_cr_free_cr_xdr is safe after any failure.
  memset(static_cast<void *>(cr), 0, sizeof *cr);
  // A record of another format may come from a peer: it is refused, not trusted.
  if (compressed->fmt_version != TBS_CR_COMPRESSED_CURR_FORMAT) return TBS_ST_ERROR;
  // The length argument passed below is 32 bits wide; without this test a length of 4294967297
  // would be narrowed to 1.
  if (compressed->length > UINT32_MAX) return TBS_ST_ERROR;
  uint32_t length = 0;
  std::unique_ptr<char, StgFree> plain(static_cast<char *>(
      compress_uncompress(uint32_t(compressed->length), compressed->bytes, &length)));
  if (!plain) return TBS_ST_ERROR;
  // Declared after plain, so the stream is destroyed before the buffer it decodes from is freed.
  Stream s;
  if (int status = xdrstg_create_decode_buf(&s.xdrs, plain.get(), length)) return status;
  s.open = true;
  return xdr_tbs_cr_t(&s.xdrs, cr, 0) ? 0 : TBS_ST_ERROR;
}

tbs_status_t tbs_cr_vx_to_cr_compressed(const tbs_cr_compressed_t *compressed,
                                        tbs_cr_compressed_t **copy) {
  *copy = nullptr;
  if (compressed->fmt_version != TBS_CR_COMPRESSED_CURR_FORMAT) return TBS_ST_ERROR;
  std::unique_ptr<tbs_cr_compressed_t, StgFree> out(
      static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof(tbs_cr_compressed_t))));
  if (!out) return TBS_ST_ERROR;
  *out = *compressed;
  // The struct assignment has copied the source's bytes pointer; it is replaced here so that the
  // two records do not share a buffer.
  out->bytes = static_cast<char *>(stg_malloc(compressed->length));
  if (!out->bytes) return TBS_ST_ERROR;
  if (compressed->length > 0) memcpy(out->bytes, compressed->bytes, compressed->length);
  *copy = out.release();
  return 0;
}

tbs_status_t tbs_cr_copy_cr(const tbs_cr_t *cr, stg_area_t area, tbs_cr_t **copy) {
  *copy = nullptr;
  AreaCopy a(area);
  // Brings over the counts and plain fields along with the pointers, which the lines below
  // redirect into the area one by one. A null cr ends here as an error.
  tbs_cr_t *c = a.block(cr);
  if (!c) return TBS_ST_ERROR;
  c->user_name = a.text(cr->user_name);
  c->group_name = a.text(cr->group_name);
  c->host_name = a.text(cr->host_name);
  c->fifth_text = a.text(cr->fifth_text);
  c->init_dir_pname = a.text(cr->init_dir_pname);
  c->view_hint_pname = a.text(cr->view_hint_pname);
  c->target = a.text(cr->target);
  c->scripts = a.texts(cr->scripts, cr->script_count);
  c->vars = a.texts(cr->vars, cr->var_count);
  c->mfs_predefs = a.elements(cr->mfs_predefs, cr->mfs_predef_count, [&](tbs_cr_mfs_predef_t *p) {
    p->pname = a.text(p->pname);
    p->vpath_pname = a.text(p->vpath_pname);
  });
  c->fs_predefs = a.elements(cr->fs_predefs, cr->fs_predef_count, [&](tbs_cr_fs_predef_t *p) {
    p->pname = a.text(p->pname);
    p->vpath_pname = a.text(p->vpath_pname);
  });
  c->vobs = a.elements(cr->vobs, cr->vob_count,
                       [&](tbs_cr_vob_desc_t *v) { v->vob_pname = a.text(v->vob_pname); });
  c->objs = a.elements(cr->objs, cr->obj_count,
                       [&](tbs_cr_mfs_obj_desc_t *o) { o->name = a.text(o->name); });
  c->slinks = a.elements(cr->slinks, cr->slink_count,
                         [&](tbs_cr_slinktext_rec_t *s) { s->text = a.text(s->text); });
  // What was copied stays in the area, which its owner deletes.
  if (a.failed()) return TBS_ST_ERROR;
  *copy = c;
  return 0;
}

int tbs_cr_free_cr_xdr(tbs_cr_t *cr) {
  Stream s;
  // Running the record's XDR routine in XDR_FREE mode releases what a decode allocated; nothing is
  // encoded, hence the buffer size of 0. A return of 0 means failure, as with XDR routines.
  if (xdrstg_create(&s.xdrs, 0, XDR_FREE) != 0) return 0;
  s.open = true;
  return xdr_tbs_cr_t(&s.xdrs, cr, 0);
}

// For a record whose parts were each allocated with stg_malloc; the struct itself is left to the
// caller.
void tbs_cr_free_cr_stg(tbs_cr_t *cr) {
  release(&cr->user_name);
  release(&cr->group_name);
  release(&cr->host_name);
  release(&cr->fifth_text);
  release(&cr->init_dir_pname);
  release(&cr->view_hint_pname);
  release(&cr->target);
  release_texts(&cr->scripts, cr->script_count);
  release_texts(&cr->vars, cr->var_count);
  release_elements(&cr->mfs_predefs, cr->mfs_predef_count, [](tbs_cr_mfs_predef_t *p) {
    stg_free(p->pname);
    stg_free(p->vpath_pname);
  });
  release_elements(&cr->fs_predefs, cr->fs_predef_count, [](tbs_cr_fs_predef_t *p) {
    stg_free(p->pname);
    stg_free(p->vpath_pname);
  });
  release_elements(&cr->vobs, cr->vob_count,
                   [](tbs_cr_vob_desc_t *v) { stg_free(v->vob_pname); });
  release_elements(&cr->objs, cr->obj_count,
                   [](tbs_cr_mfs_obj_desc_t *o) { stg_free(o->name); });
  release_elements(&cr->slinks, cr->slink_count,
                   [](tbs_cr_slinktext_rec_t *s) { stg_free(s->text); });
}

void tbs_cr_free_compressed_stg(tbs_cr_compressed_t **compressed) {
  if (!*compressed) return;
  // bytes is freed before the struct that holds it. The caller's pointer is then cleared, so a
  // repeated call returns at the first test.
  stg_free((*compressed)->bytes);
  stg_free(*compressed);
  *compressed = nullptr;
}
