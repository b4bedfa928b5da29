// Stand-in procedures: see the group's line in vobdb.h.
//
// The trigger-type candidates of an object (456 with the 8-word vector, 274 with its first four
// words): a trigger type of the VOB whose kind is not 0 and whose vector shares a bit with the
// query's, and that is attached to the object (to the element for a version, branch or
// directory version), or is all-element and the object an element, version or branch, or
// whose trigger-type kind is 1 or 3; a trigger type deleted since is none.  In dbid order, at most the maximum a call, cursor 0 with
// the last batch.
#include <algorithm>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

bool is_element(vob_mtype_t m) { return m == 2 || m == 4 || m == 5; }
bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

}  // namespace

void Vobdb::add_trigger() {
  auto candidates = [this](vobdb::Vob *vob, db_dbid_t object, const uint32_t *words,
                           int nwords) {
    std::vector<db_dbid_t> out;
    const vobdb::Object *o = vob->find(object);
    const vob_mtype_t m = o != nullptr ? o->mtype : 0;
    db_dbid_t holder = object;
    if (o != nullptr && (is_version(m) || m == 11)) {
      holder = o->element;
      if (holder == 0 && o->branch != 0)
        if (const vobdb::Object *b = vob->find(o->branch); b != nullptr) holder = b->element;
    }
    const auto attached = reads_.triggers.find(holder);
    for (const auto &[id, t] : vob->types.trtypes) {
      // A deleted trigger type's row outlives its object; it is no candidate.
      if (t.kind == 0 || vob->find(id) == nullptr) continue;
      bool shares = false;
      for (int i = 0; i < nwords; ++i) shares = shares || (t.opvec[i] & words[i]) != 0;
      if (!shares) continue;
      const bool on = attached != reads_.triggers.end() &&
                      std::find(attached->second.begin(), attached->second.end(), id) !=
                          attached->second.end();
      const bool all = t.all != 0 && (is_element(m) || is_version(m) || m == 11);
      if (on || all || t.obj_kind == 1 || t.obj_kind == 3) out.push_back(id);
    }
    return out;
  };
  auto answer = [this, candidates](const auto &over, auto &back, Arena &arena,
                                   const uint32_t *words, int nwords) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const std::vector<db_dbid_t> batch = reads_.next<db_dbid_t>(
        &cursor, over.maximum,
        [&] { return candidates(vob, over.object, words, nwords); });
    put(back, back.trtypes, arena, cursor, over.maximum, batch,
        &decltype(back.trtypes)::trtypes_len, &decltype(back.trtypes)::trtypes_val);
  };
  handle<456>([answer](const auto &over, auto &back, Arena &arena) {
    uint32_t words[8] = {};
    if (over.ops != nullptr) std::copy(over.ops->word, over.ops->word + 8, words);
    answer(over, back, arena, words, 8);
  });
  handle<274>([answer](const auto &over, auto &back, Arena &arena) {
    uint32_t words[4] = {};
    if (over.ops != nullptr) std::copy(over.ops->word, over.ops->word + 4, words);
    answer(over, back, arena, words, 4);
  });
}

}  // namespace testbed
