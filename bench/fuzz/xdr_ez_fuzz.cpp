// libFuzzer target of the stub run-time's XDR filters and the identifier parsers.  Every filter
// decodes the input into a small record and the free direction releases what it built (the
// leak checker sees anything left); an identifier that parses prints back to a text that parses
// to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <rpc/rpc.h>

#include "stubrt/ez_xdr.h"
#include "tbs/tbs_uuid.h"

namespace {

// One small record of every shape the filters decode into.
struct Record {
  char *s8;
  uint16_t *s16;
  uint32_t *s32;
  char fixed[9];
  int *ref;
  int *opt;
  int **cell;
  int **pcell;
  uint32_t count;
  int *ints;
  uint32_t p2count;
  int **p2cell;
  uint32_t pcount;
  int **ptrs;
  int vec[3];
  int *pvec[2];
};

int int_filter(XDR *xdrs, void *object, ez_xdr_context_t) {
  return xdr_int(xdrs, static_cast<int *>(object));
}

int string8_element(XDR *xdrs, void *object, ez_xdr_context_t maximum) {
  return xdr_ez_string8(xdrs, static_cast<char **>(object), maximum);
}

// Each field in turn; a failing field ends the record as a generated filter would.
int record_filter(XDR *xdrs, void *object, ez_xdr_context_t context) {
  auto *r = static_cast<Record *>(object);
  char *fixed = r->fixed;
  auto cells = [](int ***p) { return reinterpret_cast<char ***>(p); };
  auto ptr = [](int **p) { return reinterpret_cast<char **>(p); };
  return xdr_ez_wrapstring8(xdrs, &r->s8) && xdr_ez_string16(xdrs, &r->s16, 64) &&
         xdr_ez_wrapstring32(xdrs, &r->s32) &&
         (xdrs->x_op == XDR_FREE || xdr_ez_string8(xdrs, &fixed, 8)) &&
         xdr_ez_reference(xdrs, ptr(&r->ref), 4, int_filter, context) &&
         xdr_ez_pointer(xdrs, ptr(&r->opt), 4, int_filter, context) &&
         xdr_ez_preference(xdrs, cells(&r->cell), 4, int_filter, context) &&
         xdr_ez_ppointer(xdrs, cells(&r->pcell), 4, int_filter, context) &&
         xdr_ez_array(xdrs, ptr(&r->ints), &r->count, 0xFFFFFFFFu, 4, int_filter, context) &&
         xdr_ez_p2array(xdrs, cells(&r->p2cell), &r->p2count, 100, 4, int_filter, context) &&
         xdr_ez_parray(xdrs, cells(&r->ptrs), &r->pcount, 0xFFFFFFFFu, 4, int_filter,
                       context) &&
         xdr_ez_vector(xdrs, reinterpret_cast<char *>(r->vec), 3, 4, int_filter, context) &&
         xdr_ez_pvector(xdrs, ptr(r->pvec), 2, 4, int_filter, context);
}

// A list of strings, the string filter serving as element filter with its maximum.
struct List {
  uint32_t count;
  char **texts;
};

int list_filter(XDR *xdrs, void *object, ez_xdr_context_t) {
  auto *l = static_cast<List *>(object);
  return xdr_ez_array(xdrs, reinterpret_cast<char **>(&l->texts), &l->count, 0xFFFFFFFFu,
                      sizeof(char *), string8_element, 32);
}

void parse_back(const std::string &text) {
  tbs_uuid_t u;
  if (tbs_str_to_uuid(text.c_str(), &u) != 0) return;
  char dotted[41], compact[33];
  tbs_uuid_t a, b;
  if (tbs_str_to_uuid(tbs_uuid_to_str(&u, dotted), &a) != 0 ||
      tbs_dstr_to_uuid(tbs_uuid_to_dstr(&u, compact), &b) != 0 || !tbs_uuid_eq(&a, &u) ||
      !tbs_uuid_eq(&b, &u))
    abort();
  tbs_oid_t o;
  if (tbs_str_to_oid(text.c_str(), &o) != 0) abort();
  int64_t t;
  tbs_uuid_to_time(&u, &t);
  (void)tbs_uuid_to_hash32(&u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  XDR x;
  xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
  Record r = {};
  record_filter(&x, &r, 7);
  xdr_destroy(&x);
  // The free direction releases everything and clears every pointer but the vector's slots,
  // which keep their (released) values.
  xdr_ez_free(&r, record_filter, 0);
  if (r.s8 || r.s16 || r.s32 || r.ref || r.opt || r.cell || r.pcell || r.ints || r.p2cell ||
      r.ptrs)
    abort();

  xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
  List l = {};
  list_filter(&x, &l, 0);
  xdr_destroy(&x);
  xdr_ez_free(&l, list_filter, 0);
  if (l.texts) abort();

  parse_back(std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}
