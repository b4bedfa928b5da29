// libFuzzer target of the shared basic records' filters, which every protocol decodes from its
// peers: the first byte picks a filter, the rest is decoded, encoded again when it decoded, and
// freed.  Directory-entry arrays take their names block from the same input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tbs/tbs_xdr.h"

namespace {

template <typename T, typename F>
void run(const uint8_t *data, size_t size, F filter) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  T value;
  memset(&value, 0, sizeof value);
  if (filter(&in, &value)) {
    std::vector<char> out(2 * size + 64);
    XDR enc;
    xdrmem_create(&enc, out.data(), u_int(out.size()), XDR_ENCODE);
    filter(&enc, &value);
  }
  XDR f;
  f.x_op = XDR_FREE;
  filter(&f, &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick % 10) {
    case 0: run<tbs_uuid_t>(data, size, [](XDR *x, tbs_uuid_t *v) { return xdr_tbs_uuid_t(x, v, 0); }); break;
    case 1: run<tbs_fstat_t>(data, size, [](XDR *x, tbs_fstat_t *v) { return xdr_tbs_fstat_t(x, v, 0); }); break;
    case 2: run<tbs_fstat_db_t>(data, size, [](XDR *x, tbs_fstat_db_t *v) { return xdr_tbs_fstat_db_t(x, v, 0); }); break;
    case 3: run<tbs_name_t>(data, size, [](XDR *x, tbs_name_t *v) { return xdr_tbs_name_t(x, *v, 0); }); break;
    case 4: run<tbs_pname_t>(data, size, [](XDR *x, tbs_pname_t *v) { return xdr_tbs_pname_t(x, *v, 0); }); break;
    case 5: run<tbs_hostname_t>(data, size, [](XDR *x, tbs_hostname_t *v) { return xdr_tbs_hostname_t(x, *v, 0); }); break;
    case 6:
      // The text by pointer has no bound: a length beyond the input would only measure the
      // allocator, so such inputs are left out.
      if (size < 4 || (uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                       uint32_t(data[2]) << 8 | data[3]) > size)
        break;
      run<char *>(data, size, [](XDR *x, char **v) {
      // A NULL text cannot be encoded: only what decoded is.
      return x->x_op == XDR_ENCODE && *v == nullptr ? 0 : xdr_tbs_string_p_t(x, v, 0);
    }); break;
    case 7: run<int64_t>(data, size, [](XDR *x, int64_t *v) { return orvex_xdr_int64(x, v); }); break;
    case 8: {
      char name[256];
      run<tbs_dirent_t>(data, size, [&](XDR *x, tbs_dirent_t *v) {
        v->name = name;
        return xdr_tbs_dirent_t(x, v, 0);
      });
      break;
    }
    case 9: {
      // The names block is the input's first half; an entry's name must lie inside it.
      const size_t block = size / 2;
      std::vector<char> names(data, data + block);
      names.push_back('\0');
      std::vector<uint8_t> rest(data + block, data + size);
      XDR in;
      xdrmem_create(&in, reinterpret_cast<char *>(rest.data()), u_int(rest.size()), XDR_DECODE);
      tbs_dirent_t *entries = nullptr;
      u_int count = 0;
      if (xdr_tbs_dirent_array(&in, &entries, names.data(), &count, 4096))
        for (u_int i = 0; i < count; ++i)
          if (entries[i].name < names.data()) abort();
      XDR f;
      f.x_op = XDR_FREE;
      xdr_tbs_dirent_array(&f, &entries, names.data(), &count, 4096);
      break;
    }
  }
  return 0;
}
