// libFuzzer target of the MOUNT export-list reply, which any server answers: arbitrary bytes
// are decoded as the list, which is then walked and freed (the sanitizer's leak check sees
// what a failed decode left).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "shwmnt_priv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  shwmnt_exportnode_t *list = nullptr;
  if (shwmnt_xdr_exportlist(&xdrs, &list))
    for (shwmnt_exportnode_t *e = list; e != nullptr; e = e->next) {
      if (strnlen(e->directory, SHWMNT_DIR_SIZE) >= SHWMNT_DIR_SIZE) abort();
      for (shwmnt_groupnode_t *g = e->groups; g != nullptr; g = g->next)
        if (strnlen(g->name, SHWMNT_GROUP_SIZE) >= SHWMNT_GROUP_SIZE) abort();
    }
  XDR f;
  f.x_op = XDR_FREE;
  shwmnt_xdr_exportlist(&f, &list);
  if (list != nullptr) abort();
  return 0;
}
