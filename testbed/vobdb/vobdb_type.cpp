// The stand-in's type procedures over the object's row and the type rows (model_type.h): type
// info (103 writes, 105 reads: occurrence rule, kind-specific word, type-manager name), the
// supertype list (106 sets, 107 lists), the required attribute types (108 adds, 109 drops,
// 110 lists), the objects carrying a trigger type (192: their own lists, or the inheritance
// lists of directories), trigger-type records in the current (455) and legacy (273) forms,
// and activity-type records (244 writes, 245 reads).  An unknown dbid is 8; a name longer
// than the size sent is 14; a write outside a write transaction answers the write rule's
// status; dropping an attribute type the type does not require is 2.  Each list is taken as
// it stands when its scan opens.
#include <algorithm>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

// The supertype list as the database keeps it.
std::vector<db_dbid_t> supertypes_of(const vobdb::Vob &v, const vobdb::Object &o) {
  // A stored list wins even when it is empty; only a type without a row falls back to the single
  // supertype on its object. So a type with supertype 40 and no row gives {40}, and once 106 has
  // stored an empty list it gives nothing.
  auto it = v.types.supertypes.find(o.dbid);
  if (it != v.types.supertypes.end()) return it->second;
  if (o.supertype != 0) return {o.supertype};
  return {};
}

// Serves both 455 and 273, so it touches only the fields the two record forms share; the verbose
// flag is left to the caller. Strings and arrays are placed in the arena, so the record does not
// point into the stored row.
template <class Info>
void fill_trtype(const vobdb::TypeRows::Trtype &t, Info *info, Arena &arena) {
  info->flag1 = t.all;
  info->kind = t.kind;
  info->obj_kind = t.obj_kind;
  // The bound comes from the record being filled, not from the stored vector: the current form
  // takes all 8 words, the legacy form only the first 4.
  for (size_t i = 0; i < sizeof info->opvec.word / sizeof info->opvec.word[0]; ++i)
    info->opvec.word[i] = t.opvec[i];
  std::vector<vob_trtype_action_t> actions;
  for (const auto &[kind, text] : t.actions) actions.push_back({kind, arena.text(text)});
  std::vector<char *> exempt;
  for (const std::string &u : t.exempt) exempt.push_back(arena.text(u));
  std::vector<vob_trtype_restriction_t> restrictions;
  for (const auto &[m, d] : t.restrictions) restrictions.push_back({m, d});
  // An empty list is sent as count 0 with a null pointer, here and for the two lists below.
  info->action_count = int32_t(actions.size());
  info->actions = actions.empty() ? nullptr : arena.array(actions);
  info->exempt_count = int32_t(exempt.size());
  info->exempt_users = exempt.empty() ? nullptr : arena.array(exempt);
  info->restriction_count = int32_t(restrictions.size());
  info->restrictions = restrictions.empty() ? nullptr : arena.array(restrictions);
}

}  // namespace

void Vobdb::add_type() {
  handle<105>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.type) : nullptr;
    // One null test covers both refusals below: no VOB leaves 2, an unknown type leaves 8.
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    // The size sent must also hold the terminating zero: a 5-character name needs 6. The negative
    // test has to come first, because the cast to size_t would turn -1 into a huge size that
    // passes.
    if (over.size < 0 || o->manager.size() + 1 > size_t(over.size)) {
      back.status = 14;
      return;
    }
    back.occurs = arena.make(o->occurs);
    back.mtype = arena.make(o->type_word);
    // The length goes back without the terminator, unlike the size checked above.
    back.size = int32_t(o->manager.size());
    back.manager = arena.text(o->manager);
  });
  handle<103>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const std::string manager = over.manager != nullptr ? over.manager : "";
    // The outcome of modify is the reply's status, so a refused write reaches the client from
    // here; a null name has become an empty one by then.
    back.status = vob->modify(over.type, [&](vobdb::Object &o) {
      o.occurs = over.occurs;
      o.type_word = over.mtype;
      o.manager = manager;
    });
  });

  // One batch of a list that `keys` gives when the scan opens; `valid` checks the starting
  // object (8 otherwise).
  auto scan = [this](const auto &over, auto &back, Arena &arena, db_dbid_t start,
                     const std::function<std::vector<db_dbid_t>(const vobdb::Vob &,
                                                                const vobdb::Object &)> &keys) {
    vobdb::Vob *vob = vob_of(over.handle);
    // Stays empty on each refusal, so callers can copy it into their own reply array without
    // looking at the status. It is handed back as a pair because each reply names its list fields
    // differently.
    std::pair<uint32_t, db_dbid_t *> out{0, nullptr};
    if (vob == nullptr) {
      back.status = 2;
      return out;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const vobdb::Object *o = vob->find(start);
    // The starting object is checked only when a scan opens (cursor 0). A scan already under way
    // goes on even if that object has been deleted in the meantime.
    if (cursor == 0 && o == nullptr) {
      back.status = 8;
      return out;
    }
    // Taken by value, with an empty object standing in when a continued scan no longer finds its
    // start, so the key function has something to refer to in either case.
    const vobdb::Object first = o != nullptr ? *o : vobdb::Object{};
    const std::vector<db_dbid_t> batch = model_.next_batch(
        vob, &cursor, over.maximum, [vob, &keys, first] { return keys(*vob, first); },
        [vob](db_dbid_t) { return vob != nullptr; });
    back.status = 0;
    back.count = arena.make(int32_t(batch.size()));
    // Must follow next_batch, which is given the cursor's address and may change it.
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    out.first = uint32_t(batch.size());
    out.second = batch.empty() ? nullptr : arena.array(batch);
    return out;
  };

  handle<106>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (vob->find(over.type) == nullptr) {
      back.status = 8;
      return;
    }
    std::vector<db_dbid_t> list(over.supertypes.supertypes_val,
                                over.supertypes.supertypes_val + over.supertypes.supertypes_len);
    // The single null entry is no supertype.
    list.erase(std::remove(list.begin(), list.end(), db_dbid_t(0)), list.end());
    // The whole list is checked before anything is changed, so one unknown supertype answers 8 and
    // leaves the type as it was.
    for (db_dbid_t s : list)
      if (vob->find(s) == nullptr) {
        back.status = 8;
        return;
      }
    // The object keeps only the first supertype, the row below the full list: {40, 41} puts 40 on
    // the object. Both are written here so that they agree. If modify refuses, the row is not
    // touched.
    back.status = vob->modify(over.type, [&](vobdb::Object &o) {
      o.supertype = list.empty() ? 0 : list.front();
    });
    if (back.status != 0) return;
    // The journal call comes before the assignment, while the map still holds the old row.
    vob->journal_row(vob->types.supertypes, over.type);
    vob->types.supertypes[over.type] = list;
  });
  handle<107>([scan](const auto &over, auto &back, Arena &arena) {
    const auto a = scan(over, back, arena, over.type,
                        [](const vobdb::Vob &v, const vobdb::Object &o) {
                          return supertypes_of(v, o);
                        });
    back.supertypes.supertypes_len = a.first;
    back.supertypes.supertypes_val = a.second;
  });

  auto attr_write = [this](const auto &over, auto &back, bool add) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // The attribute type has to exist only for an add, so one that has since been deleted can
    // still be dropped from the list.
    if (vob->find(over.type) == nullptr || (add && vob->find(over.attr_type) == nullptr)) {
      back.status = 8;
      return;
    }
    // Comes after the lookups: an unknown dbid answers 8 even outside a write transaction.
    if ((back.status = vob->write_check()) != 0) return;
    // The list is edited as a copy, and the stored one is replaced only after the journal call.
    std::vector<db_dbid_t> list = vob->types.attr_types[over.type];
    auto it = std::find(list.begin(), list.end(), db_dbid_t(over.attr_type));
    if (add) {
      // Adding a type already in the list changes nothing and still answers 0, so the list gets no
      // duplicates from here.
      if (it == list.end()) list.push_back(over.attr_type);
    } else if (it == list.end()) {
      back.status = 2;
      return;
    } else {
      list.erase(it);
    }
    vob->journal_row(vob->types.attr_types, over.type);
    vob->types.attr_types[over.type] = list;
    back.status = 0;
  };
  handle<108>(
      [attr_write](const auto &over, auto &back, Arena &) { attr_write(over, back, true); });
  handle<109>(
      [attr_write](const auto &over, auto &back, Arena &) { attr_write(over, back, false); });
  handle<110>([scan](const auto &over, auto &back, Arena &arena) {
    const auto a = scan(over, back, arena, over.type,
                        [](const vobdb::Vob &v, const vobdb::Object &o) {
                          auto it = v.types.attr_types.find(o.dbid);
                          return it != v.types.attr_types.end() ? it->second
                                                                : std::vector<db_dbid_t>{};
                        });
    back.attr_types.attr_types_len = a.first;
    back.attr_types.attr_types_val = a.second;
  });

  handle<192>([this, scan](const auto &over, auto &back, Arena &arena) {
    const db_dbid_t trtype = over.trtype;
    const bool direct = over.direct != 0;
    const vobdb::ReadLists *reads = &reads_;
    const auto a = scan(over, back, arena, trtype,
                        [trtype, direct, reads](const vobdb::Vob &v, const vobdb::Object &) {
                          // The direct lists belong to the read lists, the inherited ones to the
                          // VOB. Both map an object to its trigger types, so the query runs
                          // backwards through them: with 10 -> {7, 9} and 12 -> {9}, trigger type
                          // 9 gives 10 and 12, and 7 gives only 10.
                          const auto &lists = direct ? reads->triggers : v.types.inherited_triggers;
                          std::vector<db_dbid_t> out;
                          for (const auto &[obj, list] : lists)
                            if (std::find(list.begin(), list.end(), trtype) != list.end())
                              out.push_back(obj);
                          return out;
                        });
    back.objects.objects_len = a.first;
    back.objects.objects_val = a.second;
  });

  // Finds the record for 455 and 273. The status starts as a refusal and becomes 0 only when a row
  // is found, so a known object without a record also answers 8. The pointer leads into the stored
  // row and is meant for use within the call.
  auto trtype_of = [this](db_db_h_t h, db_dbid_t t,
                          int *status) -> const vobdb::TypeRows::Trtype * {
    vobdb::Vob *vob = vob_of(h);
    *status = vob == nullptr ? 2 : 8;
    // The object is looked up as well as the row, because a trigger type's row outlives its
    // deleted object.
    if (vob == nullptr || vob->find(t) == nullptr) return nullptr;
    auto it = vob->types.trtypes.find(t);
    if (it == vob->types.trtypes.end()) return nullptr;
    *status = 0;
    return &it->second;
  };
  handle<455>([trtype_of](const auto &over, auto &back, Arena &arena) {
    int status = 0;
    const vobdb::TypeRows::Trtype *t = trtype_of(over.handle, over.trtype, &status);
    back.status = status;
    if (t == nullptr) return;
    vob_trtype_info_t info{};
    fill_trtype(*t, &info, arena);
    info.flag2 = t->verbose;
    back.info = arena.make(info);
  });
  handle<273>([trtype_of](const auto &over, auto &back, Arena &arena) {
    int status = 0;
    const vobdb::TypeRows::Trtype *t = trtype_of(over.handle, over.trtype, &status);
    back.status = status;
    if (t == nullptr) return;
    vob_trtype_legacy_info_t info{};
    fill_trtype(*t, &info, arena);
    back.info = arena.make(info);
  });

  handle<245>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // Holds until the record is filled: 8 stands both for an unknown dbid and for an object with
    // no activity-type record.
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr || vob->find(over.actype) == nullptr) return;
    auto it = vob->types.actypes.find(over.actype);
    if (it == vob->types.actypes.end()) return;
    const vobdb::TypeRows::Actype &a = it->second;
    vob_actype_info_t info{};
    // The field names differ between record and row (kind is rule, proc_elem_name is format, count
    // is sequence). 244 makes the same pairing in reverse, so change the two together.
    info.kind = a.rule;
    info.proc_elem_name = arena.text(a.format);
    info.count = a.sequence;
    info.proc_dbid = a.process;
    info.ver_selector = arena.text(a.selector);
    back.info = arena.make(info);
    back.status = 0;
  });
  handle<244>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    // A missing record in the request also answers 8, the status set above.
    if (vob == nullptr || vob->find(over.actype) == nullptr || over.info == nullptr) return;
    if ((back.status = vob->write_check()) != 0) return;
    // Built from scratch, so the new record replaces the old one whole and no earlier field
    // survives; null strings are stored as empty.
    vobdb::TypeRows::Actype a;
    a.rule = over.info->kind;
    a.format = over.info->proc_elem_name != nullptr ? over.info->proc_elem_name : "";
    a.sequence = over.info->count;
    a.process = over.info->proc_dbid;
    a.selector = over.info->ver_selector != nullptr ? over.info->ver_selector : "";
    vob->journal_row(vob->types.actypes, over.actype);
    vob->types.actypes[over.actype] = a;
    back.status = 0;
  });
}

}  // namespace testbed
