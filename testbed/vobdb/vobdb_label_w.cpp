// The stand-in's label writes over the label rows (model_type.h): a label of a type applied to
// a version (92) and removed from it (93).  An application keeps one version per scope: the
// label leaves any other version of the version's element (occurrence rule 1) or branch (any
// other rule).  An unknown label type or version is 8; a removal of a label the version does
// not carry is 2.  Both need the caller's write transaction and journal the type's row, so
// an abort gives it back.
#include <algorithm>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace label_w {

constexpr int32_t kOccursPerElement = 1;
constexpr vob_mtype_t kMtypeLabelType = 20;

bool is_version_kind(vob_mtype_t m) { return m == 8 || m == 3 || m == 6; }

// The type's label row and the version, or the request's status when either is missing or
// the write rule refuses.
int write_target(vobdb::Vob *vob, db_dbid_t type, db_dbid_t version, const vobdb::Object **t,
                 const vobdb::Object **v) {
  if (vob == nullptr) return 2;
  if (const int st = vob->write_check()) return st;
  *t = vob->find(type);
  *v = vob->find(version);
  if (*t == nullptr || *v == nullptr || (*t)->mtype != kMtypeLabelType ||
      !is_version_kind((*v)->mtype))
    return 8;
  return 0;
}

// Applies the label of `t` to `v` under the scope rule; the request's status.
int apply(vobdb::Vob *vob, db_dbid_t t, db_dbid_t v) {
  const vobdb::Object *type = nullptr, *version = nullptr;
  if (const int st = write_target(vob, t, v, &type, &version)) return st;
  const bool per_element = type->occurs == kOccursPerElement;
  const db_dbid_t element = version->element, branch = version->branch;
  vob->journal_row(vob->types.labels, t);
  std::vector<db_dbid_t> &row = vob->types.labels[t];
  row.erase(std::remove_if(row.begin(), row.end(),
                           [vob, v, per_element, element, branch](db_dbid_t held) {
                             if (held == v) return true;
                             const vobdb::Object *o = vob->find(held);
                             if (o == nullptr) return false;
                             return per_element ? o->element == element : o->branch == branch;
                           }),
            row.end());
  row.push_back(v);
  return 0;
}

}  // namespace label_w

void Vobdb::add_label_w() {
  handle<92>([this](const auto &over, auto &back, Arena &) {
    back.status = label_w::apply(vob_of(over.handle), db_dbid_t(over.label_type),
                                 db_dbid_t(over.version));
  });
  handle<93>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *type = nullptr, *version = nullptr;
    const db_dbid_t t = db_dbid_t(over.label_type), v = db_dbid_t(over.version);
    if ((back.status = label_w::write_target(vob, t, v, &type, &version)) != 0) return;
    auto it = vob->types.labels.find(t);
    if (it == vob->types.labels.end() ||
        std::find(it->second.begin(), it->second.end(), v) == it->second.end()) {
      back.status = 2;
      return;
    }
    vob->journal_row(vob->types.labels, t);
    std::vector<db_dbid_t> &row = vob->types.labels[t];
    row.erase(std::remove(row.begin(), row.end(), v), row.end());
  });
}

}  // namespace testbed
