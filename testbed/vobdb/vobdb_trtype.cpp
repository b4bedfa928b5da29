// Stand-in procedures: see the group's line in vobdb.h.
//
// A trigger type's record stored in the current form (454, the 8-word vector and the verbose
// flag) or the legacy form (272: only the vector's first four words are kept, the verbose flag
// is left as it stood, since that form's readers take it from the object's flags).  455 and
// 273 then answer what was stored.  An unknown dbid is 8; a write outside a write transaction
// answers the write rule's status; the change is journalled, so an abort takes it back.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

template <class Info>
vobdb::TypeRows::Trtype row_of(const Info &info, int words, const vobdb::TypeRows::Trtype &was) {
  vobdb::TypeRows::Trtype t;
  t.all = info.flag1;
  t.verbose = was.verbose;
  t.kind = info.kind;
  t.obj_kind = info.obj_kind;
  for (int i = 0; i < words; ++i) t.opvec[i] = info.opvec.word[i];
  for (int32_t i = 0; i < info.action_count; ++i)
    t.actions.emplace_back(info.actions[i].kind,
                           info.actions[i].text != nullptr ? info.actions[i].text : "");
  for (int32_t i = 0; i < info.exempt_count; ++i)
    t.exempt.emplace_back(info.exempt_users[i] != nullptr ? info.exempt_users[i] : "");
  for (int32_t i = 0; i < info.restriction_count; ++i)
    t.restrictions.emplace_back(info.restrictions[i].mtype, info.restrictions[i].dbid);
  return t;
}

}  // namespace

void Vobdb::add_trtype() {
  auto store = [this](db_db_h_t h, db_dbid_t trtype, auto make) {
    vobdb::Vob *vob = vob_of(h);
    if (vob == nullptr) return 2;
    if (vob->find(trtype) == nullptr) return 8;
    if (int w = vob->write_check(); w != 0) return w;
    auto &rows = vob->types.trtypes;
    const auto it = rows.find(trtype);
    const bool had = it != rows.end();
    const vobdb::TypeRows::Trtype before = had ? it->second : vobdb::TypeRows::Trtype{};
    rows[trtype] = make(before);
    vob->journal_undo(false, [vob, trtype, had, before] {
      if (had)
        vob->types.trtypes[trtype] = before;
      else
        vob->types.trtypes.erase(trtype);
    });
    return 0;
  };
  handle<454>([store](const auto &over, auto &back, Arena &) {
    if (over.info == nullptr) {
      back.status = 1;
      return;
    }
    const vob_trtype_info_t info = *over.info;
    back.status = store(over.handle, over.trtype, [&](const vobdb::TypeRows::Trtype &was) {
      vobdb::TypeRows::Trtype t = row_of(info, VOB_OPVEC_WORDS, was);
      t.verbose = info.flag2;
      return t;
    });
  });
  handle<272>([store](const auto &over, auto &back, Arena &) {
    if (over.info == nullptr) {
      back.status = 1;
      return;
    }
    const vob_trtype_legacy_info_t info = *over.info;
    back.status = store(over.handle, over.trtype, [&](const vobdb::TypeRows::Trtype &was) {
      return row_of(info, VOB_OPVEC_LEGACY_WORDS, was);
    });
  });
}

}  // namespace testbed
