// The XDR filters of generated stubs.  They follow the RPC library's own filters step by step;
// what differs is the context word, the signed string length with -1 for a null string, the
// 16-bit and 32-bit strings, and the bounds put on lengths and counts from the wire before they
// size an allocation.
#include "stubrt/ez_xdr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>

#include "ks/ks_xdr.h"
#include "stubrt/stubrt.h"
#include "../ks/xdr_left.h"

namespace {

// The most a decoding filter allocates ahead of the elements it has read on a stream that
// cannot say how many bytes are left.
constexpr size_t kStep = size_t(1) << 20;
// The least an element or a 16/32-bit unit takes on the wire.
constexpr uint64_t kWireUnit = 4;
constexpr uint64_t kSizeLimit = UINT32_MAX;
constexpr int32_t kNullLength = -1;
constexpr int32_t kNoMaximum = -1;

void out_of_memory(const char *filter) {
  fputs(filter, stderr);
  fputs(": out of memory\n", stderr);
}

using ks::xdr_bytes_left;
using ks::xdr_can_hold;

// Grows a zero-filled block from `have` to `want` bytes; false (block unchanged) without memory.
bool grow(char **block, size_t have, size_t want) {
  char *p = static_cast<char *>(realloc(*block, want == 0 ? 1 : want));
  if (!p) return false;
  memset(p + have, 0, want - have);
  *block = p;
  return true;
}

// --- Strings ---

template <class Unit>
struct Units;

template <>
struct Units<char> {
  static constexpr const char *kName = "xdr_ez_string8";
  static uint64_t wire_bytes(int32_t n) { return uint64_t(n); }
  static int32_t length(const char *s) { return int32_t(strlen(s)); }
  // The units [from, to) of a string of n units; the padding follows the last one.
  static bool code(XDR *xdrs, char *s, int32_t from, int32_t to, int32_t n) {
    if (from == 0 && to == n) return xdr_opaque(xdrs, s, u_int(n));
    if (to > from && !XDR_GETBYTES(xdrs, s + from, u_int(to - from))) return false;
    if (to < n) return true;
    char pad[kWireUnit];
    u_int rest = u_int(n) % kWireUnit;
    return rest == 0 || XDR_GETBYTES(xdrs, pad, u_int(kWireUnit - rest));
  }
};

template <>
struct Units<uint16_t> {
  static constexpr const char *kName = "xdr_ez_string16";
  static uint64_t wire_bytes(int32_t n) { return kWireUnit * uint64_t(n); }
  static int32_t length(const uint16_t *s) { return ez_strlen16(s); }
  static bool code(XDR *xdrs, uint16_t *s, int32_t from, int32_t to, int32_t) {
    for (int32_t i = from; i < to; ++i) {
      short unit = short(s[i]);  // sign-extended on the wire, cut to 16 bits back
      if (!xdr_short(xdrs, &unit)) return false;
      // Encoding leaves the caller's string as it is (it may be read-only).
      if (xdrs->x_op == XDR_DECODE) s[i] = uint16_t(unit);
    }
    return true;
  }
};

template <>
struct Units<uint32_t> {
  static constexpr const char *kName = "xdr_ez_string32";
  static uint64_t wire_bytes(int32_t n) { return kWireUnit * uint64_t(n); }
  static int32_t length(const uint32_t *s) { return ez_strlen32(s); }
  static bool code(XDR *xdrs, uint32_t *s, int32_t from, int32_t to, int32_t) {
    for (int32_t i = from; i < to; ++i)
      if (!xdr_u_int(xdrs, &s[i])) return false;
    return true;
  }
};

// Decodes n units into a new string: at once when the stream vouches for the bytes, otherwise
// at most kStep bytes ahead of what has arrived.
template <class Unit>
bool decode_new(XDR *xdrs, Unit **sp, int32_t n) {
  using U = Units<Unit>;
  bool known = xdr_bytes_left(xdrs) >= 0;
  if (!xdr_can_hold(xdrs, U::wire_bytes(n))) return false;
  size_t step_units = std::max<size_t>(1, kStep / sizeof(Unit));
  size_t have_units = known ? size_t(n) + 1 : std::min(size_t(n) + 1, step_units);
  char *block = static_cast<char *>(calloc(have_units, sizeof(Unit)));
  if (!block) {
    out_of_memory(U::kName);
    return false;
  }
  int32_t done = 0;
  while (true) {
    int32_t upto = int32_t(std::min<size_t>(size_t(n), have_units));
    if (!U::code(xdrs, reinterpret_cast<Unit *>(block), done, upto, n)) {
      free(block);
      return false;
    }
    done = upto;
    if (done == n) break;
    size_t want_units = std::min(size_t(n) + 1, have_units + step_units);
    if (!grow(&block, have_units * sizeof(Unit), want_units * sizeof(Unit))) {
      free(block);
      out_of_memory(U::kName);
      return false;
    }
    have_units = want_units;
  }
  reinterpret_cast<Unit *>(block)[n] = 0;
  *sp = reinterpret_cast<Unit *>(block);
  return true;
}

template <class Unit>
int string_filter(XDR *xdrs, Unit **sp, int32_t maximum) {
  using U = Units<Unit>;
  Unit *s = *sp;
  int32_t n = 0;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      n = s ? U::length(s) : kNullLength;
      break;
    case XDR_FREE:
      if (!s) return 1;
      n = U::length(s);
      break;
    case XDR_DECODE:
      break;
  }
  if (!xdr_int(xdrs, &n)) return 0;
  if (maximum != kNoMaximum && n > maximum) return 0;
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(s);
      *sp = nullptr;
      return 1;
    case XDR_ENCODE:
      return n == kNullLength ? 1 : U::code(xdrs, s, 0, n, n) ? 1 : 0;
    case XDR_DECODE:
      break;
  }
  if (n < kNullLength) return 0;
  if (n == kNullLength) {
    *sp = nullptr;
    return 1;
  }
  if ((uint64_t(n) + 1) * sizeof(Unit) > kSizeLimit) return 0;
  if (!s) return decode_new(xdrs, sp, n) ? 1 : 0;
  // A buffer of the caller's is only as large as the maximum it states.
  if (maximum == kNoMaximum) return 0;
  if (!U::code(xdrs, s, 0, n, n)) return 0;
  s[n] = 0;
  return 1;
}

// --- Counted arrays ---

// Decodes `count` elements of `size` bytes into a new array, each through element(xdrs, at):
// at once when the stream vouches for 4 bytes per element, otherwise growing at most kStep
// bytes ahead of the elements read.  On failure the elements read are released with
// release(at) and nothing stays allocated.
template <class Element, class Release>
bool decode_array(XDR *xdrs, char **array, uint32_t count, size_t size, const char *name,
                  Element element, Release release) {
  uint64_t total = uint64_t(count) * size;
  if (total > kSizeLimit) return false;
  if (!xdr_can_hold(xdrs, kWireUnit * count)) return false;
  bool known = xdr_bytes_left(xdrs) >= 0;
  size_t step = std::max<size_t>(1, size == 0 ? count : kStep / size);
  size_t have = known ? count : std::min<size_t>(count, step);
  char *block = static_cast<char *>(calloc(have == 0 || size == 0 ? 1 : have * size, 1));
  if (!block) {
    out_of_memory(name);
    return false;
  }
  auto fail = [&](size_t decoded) {
    for (size_t i = 0; i < decoded; ++i) release(block + i * size);
    free(block);
    return false;
  };
  for (size_t i = 0; i < count; ++i) {
    if (i == have) {
      size_t want = std::min<size_t>(count, have + step);
      if (!grow(&block, have * size, want * size)) {
        out_of_memory(name);
        return fail(i);
      }
      have = want;
    }
    if (!element(xdrs, block + i * size)) return fail(i + 1);
  }
  *array = block;
  return true;
}

template <class Element>
int array_filter(XDR *xdrs, char **array, uint32_t *count, uint32_t maximum, size_t size,
                 const char *name, Element element) {
  if (!xdr_u_int(xdrs, count)) return 0;
  uint32_t n = *count;
  if (xdrs->x_op != XDR_FREE && n > maximum) return 0;
  char *target = *array;
  if (!target) {
    if (xdrs->x_op == XDR_FREE) return 1;
    if (xdrs->x_op == XDR_DECODE) {
      if (n == 0) return 1;
      auto release = [&](char *at) {
        XDR freeing{};
        freeing.x_op = XDR_FREE;
        element(&freeing, at);
      };
      return decode_array(xdrs, array, n, size, name, element, release) ? 1 : 0;
    }
  }
  int stat = 1;
  for (uint32_t i = 0; i < n && stat; ++i) stat = element(xdrs, target + size_t(i) * size);
  if (xdrs->x_op == XDR_FREE) {
    free(target);
    *array = nullptr;
  }
  return stat;
}

}  // namespace

int xdr_ez_string8(XDR *xdrs, char **string, int32_t maximum) {
  return string_filter(xdrs, string, maximum);
}

int xdr_ez_wrapstring8(XDR *xdrs, char **string) {
  return string_filter(xdrs, string, kNoMaximum) ? 1 : 0;
}

int xdr_ez_string16(XDR *xdrs, uint16_t **string, int32_t maximum) {
  return string_filter(xdrs, string, maximum);
}

int xdr_ez_wrapstring16(XDR *xdrs, uint16_t **string) {
  return string_filter(xdrs, string, kNoMaximum) ? 1 : 0;
}

int xdr_ez_string32(XDR *xdrs, uint32_t **string, int32_t maximum) {
  return string_filter(xdrs, string, maximum);
}

int xdr_ez_wrapstring32(XDR *xdrs, uint32_t **string) {
  return string_filter(xdrs, string, kNoMaximum) ? 1 : 0;
}

int xdr_ez_reference(XDR *xdrs, char **element, uint32_t size, ez_xdrproc_t filter,
                     ez_xdr_context_t context) {
  char *at = *element;
  if (!at) {
    if (xdrs->x_op == XDR_FREE) return 1;
    if (xdrs->x_op == XDR_DECODE) {
      at = static_cast<char *>(calloc(1, size == 0 ? 1 : size));
      if (!at) {
        out_of_memory("xdr_reference");
        return 0;
      }
      *element = at;
    }
  }
  int stat = filter(xdrs, at, context);
  if (xdrs->x_op == XDR_FREE) {
    free(at);
    *element = nullptr;
  }
  return stat;
}

int xdr_ez_pointer(XDR *xdrs, char **element, uint32_t size, ez_xdrproc_t filter,
                   ez_xdr_context_t context) {
  bool_t present = *element != nullptr;
  if (!xdr_bool(xdrs, &present)) return 0;
  if (!present) {
    // Documented: whatever a decoded-into pointer held is dropped, not released.
    *element = nullptr;
    return 1;
  }
  return xdr_ez_reference(xdrs, element, size, filter, context);
}

int xdr_ez_preference(XDR *xdrs, char ***cell, uint32_t size, ez_xdrproc_t filter,
                      ez_xdr_context_t context) {
  char **at = *cell;
  if (!at) {
    if (xdrs->x_op != XDR_DECODE) return xdrs->x_op == XDR_FREE ? 1 : 0;
    at = static_cast<char **>(calloc(1, sizeof *at));
    if (!at) {
      out_of_memory("xdr_ez_preference");
      return 0;
    }
    *cell = at;
  }
  int stat = xdr_ez_pointer(xdrs, at, size, filter, context);
  if (xdrs->x_op == XDR_FREE) {
    free(at);
    *cell = nullptr;
  }
  return stat;
}

int xdr_ez_ppointer(XDR *xdrs, char ***cell, uint32_t size, ez_xdrproc_t filter,
                    ez_xdr_context_t context) {
  bool_t present = *cell != nullptr;
  if (!xdr_bool(xdrs, &present)) return 0;
  if (!present) {
    *cell = nullptr;
    return 1;
  }
  return xdr_ez_preference(xdrs, cell, size, filter, context);
}

int xdr_ez_array(XDR *xdrs, char **array, uint32_t *count, uint32_t maximum, uint32_t size,
                 ez_xdrproc_t filter, ez_xdr_context_t context) {
  auto element = [&](XDR *x, char *at) { return filter(x, at, context); };
  return array_filter(xdrs, array, count, maximum, size, "xdr_array", element);
}

int xdr_ez_vector(XDR *xdrs, char *first, uint32_t number, uint32_t size, ez_xdrproc_t filter,
                  ez_xdr_context_t context) {
  for (uint32_t i = 0; i < number; ++i)
    if (!filter(xdrs, first + size_t(i) * size, context)) return 0;
  return 1;
}

int xdr_ez_p2array(XDR *xdrs, char ***cell, uint32_t *count, uint32_t maximum, uint32_t size,
                   ez_xdrproc_t filter, ez_xdr_context_t context) {
  bool_t present = *cell != nullptr;
  if (!xdr_bool(xdrs, &present)) return 0;
  if (!present) {
    *cell = nullptr;
    return 1;
  }
  char **at = *cell;
  if (!at) {
    if (xdrs->x_op == XDR_FREE) return 1;
    at = static_cast<char **>(calloc(1, sizeof *at));
    if (!at) {
      out_of_memory("xdr_ez_p2array");
      return 0;
    }
    *cell = at;
  }
  int stat = xdr_ez_array(xdrs, at, count, maximum, size, filter, context);
  if (xdrs->x_op == XDR_FREE) {
    free(at);
    *cell = nullptr;
  }
  return stat;
}

int xdr_ez_parray(XDR *xdrs, char ***array, uint32_t *count, uint32_t maximum, uint32_t size,
                  ez_xdrproc_t filter, ez_xdr_context_t context) {
  auto element = [&](XDR *x, char *at) {
    return xdr_ez_pointer(x, reinterpret_cast<char **>(at), size, filter, context);
  };
  return array_filter(xdrs, reinterpret_cast<char **>(array), count, maximum, sizeof(char *),
                      "xdr_ez_parray", element);
}

int xdr_ez_pvector(XDR *xdrs, char **first, uint32_t number, uint32_t size, ez_xdrproc_t filter,
                   ez_xdr_context_t context) {
  for (uint32_t i = 0; i < number; ++i) {
    // Freeing releases the element and leaves the slot as it was.
    char *copy = first[i];
    char **slot = xdrs->x_op == XDR_FREE ? &copy : &first[i];
    if (!xdr_ez_pointer(xdrs, slot, size, filter, context)) return 0;
  }
  return 1;
}

int xdr_ez_free(void *object, ez_xdrproc_t filter, ez_xdr_context_t context) {
  XDR xdrs{};
  xdrs.x_op = XDR_FREE;
  return filter(&xdrs, object, context);
}
