// The stand-in's attribute and trigger-list writes and its attribute-type reads: 129 sets an
// object's attribute of a type (replacing one of that type), 131 removes it (2 when absent),
// 189 and 190 put a trigger type on an object's own list (direct) or inheritance list and take
// it off (190: 2 when absent); the writes journal their undo.  116, 121, 124, 127 answer the
// seeded value information of model_attr.h (2 for a type without it, 121 also without a
// default), 133 the objects carrying an attribute of a type, within an element or branch when
// a scope is given, 134 those whose attribute has a given value (strings and bytes compared in
// the value store), 136 the types whose required attribute types include a type.  The value
// information writes (115 the value type, 120/122 the default, 123/125 the enumeration,
// 126/128 the bounds) keep their own copy of stored strings and journal the type's record.  An
// unknown object is 8; a handle naming no open database 2.
#include <algorithm>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kDbidNotFound;
using vobdb::kNotFound;
constexpr db_valid_kind_t kConstraintNone = 1;
constexpr db_valid_kind_t kConstraintEnum = 2;
constexpr db_valid_kind_t kConstraintRange = 3;
constexpr db_bound_kind_t kBoundAbsent = 1;

}  // namespace

db_attr_value_t Vobdb::hand_out(const db_attr_value_t &stored) {
  db_attr_value_t out = stored;
  auto it = reads_.values.find(stored.fourth_value);
  if (stored.fourth_value != 0 && it != reads_.values.end()) {
    const std::string bytes = it->second;
    out.fourth_value = reads_.next_value++;
    reads_.values[out.fourth_value] = bytes;
  }
  return out;
}

void Vobdb::add_attr() {
  // The VOB and the status of a request naming `dbid`.
  auto object_of = [this](db_db_h_t h, db_dbid_t dbid, vobdb::Vob **vob) {
    *vob = vob_of(h);
    if (*vob == nullptr) return kNotFound;
    return (*vob)->find(dbid) != nullptr ? 0 : kDbidNotFound;
  };
  // The seeded information of a type, or the status to answer.
  auto info_of = [this, object_of](db_db_h_t h, db_dbid_t attype,
                                   const vobdb::AttrTypeInfo **info) {
    vobdb::Vob *vob = nullptr;
    const int32_t st = object_of(h, attype, &vob);
    if (st != 0) return st;
    auto it = attr_types_.info.find(attype);
    if (it == attr_types_.info.end()) return kNotFound;
    *info = &it->second;
    return 0;
  };

  // --- Writes ---
  handle<129>([this, object_of](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    if ((back.status = vob->write_check())) return;
    const db_dbid_t obj = over.object;
    const std::vector<vobdb::ReadLists::Attr> before = reads_.attrs[obj];
    // The object keeps its own copy of a stored string or bytes: the client releases the
    // value it sent once the call is answered.
    const db_attr_value_t kept =
        over.value != nullptr ? hand_out(*over.value) : db_attr_value_t{};
    auto &list = reads_.attrs[obj];
    bool replaced = false;
    for (auto &a : list) {
      if (a.type != over.attr_type) continue;
      a.value = kept;
      replaced = true;
    }
    if (!replaced) list.push_back({over.attr_type, kept});
    vob->journal_undo(false, [this, obj, before] { reads_.attrs[obj] = before; });
  });
  handle<131>([this, object_of](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    if ((back.status = vob->write_check())) return;
    const db_dbid_t obj = over.object;
    std::vector<vobdb::ReadLists::Attr> &list = reads_.attrs[obj];
    const std::vector<vobdb::ReadLists::Attr> before = list;
    std::erase_if(list, [&](const vobdb::ReadLists::Attr &a) { return a.type == over.attr_type; });
    if (list.size() == before.size()) {
      back.status = kNotFound;
      return;
    }
    vob->journal_undo(false, [this, obj, before] { reads_.attrs[obj] = before; });
  });
  // A trigger list: the own list (direct) or the VOB's inheritance list of a directory.
  auto trigger_list = [this](vobdb::Vob *vob, db_dbid_t obj,
                             tbs_boolean_t direct) -> std::vector<db_dbid_t> & {
    return direct != 0 ? reads_.triggers[obj] : vob->types.inherited_triggers[obj];
  };
  handle<189>([object_of, trigger_list](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    if ((back.status = vob->write_check())) return;
    std::vector<db_dbid_t> &list = trigger_list(vob, over.object, over.direct);
    if (std::find(list.begin(), list.end(), over.trtype) != list.end()) return;
    const std::vector<db_dbid_t> before = list;
    list.push_back(over.trtype);
    const db_dbid_t obj = over.object;
    const tbs_boolean_t direct = over.direct;
    vob->journal_undo(false, [trigger_list, vob, obj, direct, before] {
      trigger_list(vob, obj, direct) = before;
    });
  });
  handle<190>([object_of, trigger_list](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    if ((back.status = vob->write_check())) return;
    std::vector<db_dbid_t> &list = trigger_list(vob, over.object, over.direct);
    const std::vector<db_dbid_t> before = list;
    std::erase(list, over.trtype);
    if (list.size() == before.size()) {
      back.status = kNotFound;
      return;
    }
    const db_dbid_t obj = over.object;
    const tbs_boolean_t direct = over.direct;
    vob->journal_undo(false, [trigger_list, vob, obj, direct, before] {
      trigger_list(vob, obj, direct) = before;
    });
  });

  // --- Attribute-type reads ---
  handle<116>([info_of](const auto &over, auto &back, Arena &arena) {
    const vobdb::AttrTypeInfo *info = nullptr;
    if ((back.status = info_of(over.handle, over.attr_type, &info))) return;
    const bool range = info->lower_kind != kBoundAbsent || info->upper_kind != kBoundAbsent;
    back.vtype = arena.make(info->vtype);
    back.valid = arena.make(db_valid_kind_t(!info->enums.empty() ? kConstraintEnum
                                            : range               ? kConstraintRange
                                                                  : kConstraintNone));
    back.has_default = arena.make(tbs_boolean_t(info->dflt.has_value() ? 1 : 0));
    back.flag = arena.make(tbs_boolean_t(0));
  });
  handle<121>([this, info_of](const auto &over, auto &back, Arena &arena) {
    const vobdb::AttrTypeInfo *info = nullptr;
    if ((back.status = info_of(over.handle, over.attr_type, &info))) return;
    if (!info->dflt.has_value()) {
      back.status = kNotFound;
      return;
    }
    back.value = arena.make(hand_out(*info->dflt));
  });
  handle<124>([this, info_of](const auto &over, auto &back, Arena &arena) {
    const vobdb::AttrTypeInfo *info = nullptr;
    if ((back.status = info_of(over.handle, over.attr_type, &info))) return;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const std::vector<db_attr_value_t> all = info->enums;
    std::vector<db_attr_value_t> batch =
        reads_.next<db_attr_value_t>(&cursor, over.maximum, [&all] { return all; });
    for (db_attr_value_t &v : batch) v = hand_out(v);
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(batch.size()));
    back.values.values_len = uint32_t(batch.size());
    back.values.values_val = batch.empty() ? nullptr : arena.array(batch);
  });
  handle<127>([this, info_of](const auto &over, auto &back, Arena &arena) {
    const vobdb::AttrTypeInfo *info = nullptr;
    if ((back.status = info_of(over.handle, over.attr_type, &info))) return;
    back.lower_kind = arena.make(info->lower_kind);
    back.upper_kind = arena.make(info->upper_kind);
    back.lower = arena.make(info->lower_kind != kBoundAbsent ? hand_out(info->lower)
                                                              : db_attr_value_t{});
    back.upper = arena.make(info->upper_kind != kBoundAbsent ? hand_out(info->upper)
                                                              : db_attr_value_t{});
  });
  // --- Value information writes ---
  // Runs `change` on the type's record (made on first use), journalling the record as it was.
  auto write_info = [this, object_of](const auto &over, auto &back, auto change) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.attr_type, &vob);
    if (back.status != 0) return;
    if ((back.status = vob->write_check())) return;
    const db_dbid_t type = over.attr_type;
    auto it = attr_types_.info.find(type);
    std::optional<vobdb::AttrTypeInfo> before;
    if (it != attr_types_.info.end()) before = it->second;
    change(attr_types_.info[type]);
    vob->journal_undo(false, [this, type, before] {
      if (before.has_value())
        attr_types_.info[type] = *before;
      else
        attr_types_.info.erase(type);
    });
  };
  handle<115>([write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [&](vobdb::AttrTypeInfo &i) { i.vtype = over.vtype; });
  });
  handle<120>([this, write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [&](vobdb::AttrTypeInfo &i) {
      i.dflt = over.value != nullptr ? hand_out(*over.value) : db_attr_value_t{};
    });
  });
  handle<122>([write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [](vobdb::AttrTypeInfo &i) { i.dflt.reset(); });
  });
  handle<123>([this, write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [&](vobdb::AttrTypeInfo &i) {
      i.enums.clear();
      for (uint32_t k = 0; k < over.values.values_len; ++k)
        i.enums.push_back(hand_out(over.values.values_val[k]));
    });
  });
  handle<125>([write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [](vobdb::AttrTypeInfo &i) { i.enums.clear(); });
  });
  handle<126>([this, write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [&](vobdb::AttrTypeInfo &i) {
      i.lower_kind = db_bound_kind_t(over.lower_kind);
      i.upper_kind = over.upper_kind;
      i.lower = i.lower_kind != kBoundAbsent && over.lower != nullptr ? hand_out(*over.lower)
                                                                      : db_attr_value_t{};
      i.upper = i.upper_kind != kBoundAbsent && over.upper != nullptr ? hand_out(*over.upper)
                                                                      : db_attr_value_t{};
    });
  });
  handle<128>([write_info](const auto &over, auto &back, Arena &) {
    write_info(over, back, [](vobdb::AttrTypeInfo &i) {
      i.lower_kind = i.upper_kind = kBoundAbsent;
      i.lower = i.upper = db_attr_value_t{};
    });
  });

  // The objects carrying an attribute of the type whose value `match` accepts, within the
  // element or branch of a scope when one is given.
  auto carriers = [this, object_of](const auto &over, auto &back, Arena &arena, auto match) {
    vobdb::Vob *vob = nullptr;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    back.status = object_of(over.handle, over.attr_type, &vob);
    if (back.status == 0 && cursor == 0 && over.scope != 0 && vob->find(over.scope) == nullptr)
      back.status = kDbidNotFound;
    if (back.status != 0) return;
    const db_dbid_t type = over.attr_type, scope = over.scope;
    auto start = [this, vob, type, scope, match] {
      std::vector<db_dbid_t> out;
      for (const auto &[obj, list] : reads_.attrs) {
        const vobdb::Object *o = vob->find(obj);
        if (o == nullptr) continue;
        if (scope != 0 && obj != scope && o->element != scope && o->branch != scope) continue;
        for (const auto &a : list)
          if (a.type == type && match(a.value)) out.push_back(obj);
      }
      return out;
    };
    const std::vector<db_dbid_t> batch = reads_.next<db_dbid_t>(&cursor, over.maximum, start);
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(batch.size()));
    back.objects.objects_len = uint32_t(batch.size());
    back.objects.objects_val = batch.empty() ? nullptr : arena.array(batch);
  };
  handle<133>([carriers](const auto &over, auto &back, Arena &arena) {
    carriers(over, back, arena, [](const db_attr_value_t &) { return true; });
  });
  // Equal values: the same numbers, and the same stored bytes behind a value-store handle.
  auto same_value = [this](const db_attr_value_t &a, const db_attr_value_t &b) {
    if (a.integer_value != b.integer_value || a.real_value != b.real_value ||
        a.time_value.tv_sec != b.time_value.tv_sec ||
        a.time_value.tv_usec != b.time_value.tv_usec)
      return false;
    if (a.fourth_value == 0 || b.fourth_value == 0) return a.fourth_value == b.fourth_value;
    auto x = reads_.values.find(a.fourth_value), y = reads_.values.find(b.fourth_value);
    return x != reads_.values.end() && y != reads_.values.end() && x->second == y->second;
  };
  handle<134>([carriers, same_value](const auto &over, auto &back, Arena &arena) {
    const db_attr_value_t wanted = over.value != nullptr ? *over.value : db_attr_value_t{};
    carriers(over, back, arena,
             [same_value, wanted](const db_attr_value_t &v) { return same_value(v, wanted); });
  });
  handle<136>([this, object_of](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.attr_type, &vob);
    if (back.status != 0) return;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const db_dbid_t type = over.attr_type;
    auto start = [vob, type] {
      std::vector<db_dbid_t> out;
      for (const auto &[holder, list] : vob->types.attr_types)
        if (std::find(list.begin(), list.end(), type) != list.end()) out.push_back(holder);
      return out;
    };
    const std::vector<db_dbid_t> batch = reads_.next<db_dbid_t>(&cursor, over.maximum, start);
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(batch.size()));
    back.types.types_len = uint32_t(batch.size());
    back.types.types_val = batch.empty() ? nullptr : arena.array(batch);
  });
}

}  // namespace testbed
