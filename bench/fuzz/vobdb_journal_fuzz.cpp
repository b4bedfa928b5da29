// libFuzzer target of the VOB database stand-in's undo journal: the input is read as a
// sequence of model writes (model_ops.h: six bytes a write) made in one write transaction on a
// small seeded database; the first byte's low bit then picks an abort, after which the digest
// must be the one before, or a commit, after which every reference the database holds must
// name an object.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model.h"
#include "testbed/vobdb/model_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  vobdb::Model model;
  vobdb::Vob &vob = model.add_vob("/vobs/f");
  vobdb::Fixture f(vob);
  f.element("e", 2);
  f.type(vobdb::kMtypeBranchType, "dev");
  const uint64_t before = vob.digest();
  const bool abort_it = (data[0] & 1) != 0;
  if (vob.start_trans(vobdb::kIntentWrite, 1) != 0) abort();
  for (const vobdb::WriteOp &op : vobdb::ops_from_bytes(data + 1, size - 1))
    (void)vobdb::apply(vob, op);
  if (abort_it) {
    if (vob.abort_trans() != 0 || vob.digest() != before) {
      fprintf(stderr, "the abort left a trace\n");
      abort();
    }
    return 0;
  }
  if (vob.end_trans() != 0) abort();
  const std::string dangling = vobdb::first_dangling(vob);
  if (!dangling.empty()) {
    fprintf(stderr, "after the commit: %s\n", dangling.c_str());
    abort();
  }
  return 0;
}
