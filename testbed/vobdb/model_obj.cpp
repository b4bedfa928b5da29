// The stand-in's object rules and history events (model_obj.h).
#include "testbed/vobdb/model.h"

namespace vobdb {

int Vob::create_object(Object object, db_dbid_t *dbid) {
  if (const int st = write_status(false)) return st;
  const bool has_oid = object.oid.time_low != 0 || object.oid.time_mid != 0 ||
                       object.oid.time_hi_and_version != 0;
  if (has_oid && find_oid(object.oid) != nullptr) return kExists;
  if (!object.name.empty() && find_name(object.mtype, object.name) != nullptr) return kExists;
  return create(std::move(object), dbid);
}

int Vob::rename(db_dbid_t dbid, const std::string &name) {
  if (const int st = write_status(false)) return st;
  const Object *o = find(dbid);
  if (o == nullptr) return kDbidNotFound;
  const Object *holder = name.empty() ? nullptr : find_name(o->mtype, name);
  if (holder != nullptr && holder->dbid != dbid) return kExists;
  return modify(dbid, [&name](Object &x) { x.name = name; });
}

db_dbid_t Vob::referrer(db_dbid_t dbid) const {
  for (const auto &[id, o] : objects_) {
    if (id == dbid) continue;
    if (o.type == dbid || o.supertype == dbid || o.policy == dbid || o.rolemap == dbid)
      return id;
    // What hangs below it in the version tree: an element's branches and versions, a
    // branch's versions, the branches sprouted from a version.
    if (o.mtype == kMtypeBranch && (o.element == dbid || o.parent == dbid)) return id;
    if (o.mtype == kMtypeVersion && (o.branch == dbid || o.element == dbid)) return id;
  }
  // Objects associated with it as their role map.
  for (const auto &[object, rolemap] : acl.associations)
    if (rolemap == dbid && object != dbid) return object;
  return 0;
}

int Vob::delete_object(db_dbid_t dbid) {
  if (const int st = write_status(false)) return st;
  if (find(dbid) == nullptr) return kDbidNotFound;
  if (referrer(dbid) != 0) return kInUse;
  for (const auto &[number, id] : wk_)
    if (id == dbid) return kInUse;  // a well-known object stays
  if (locks.count(dbid) != 0) {
    journal_row(locks, dbid);
    locks.erase(dbid);
  }
  std::vector<db_dbid_t> gone;
  for (const auto &[id, e] : events)
    if (e.object == dbid) gone.push_back(id);
  for (db_dbid_t id : gone) {
    journal_row(events, id);
    events.erase(id);
  }
  if (parent_dirs.count(dbid) != 0) {
    journal_row(parent_dirs, dbid);
    parent_dirs.erase(dbid);
  }
  // A link's text and a directory version's entries go with it.
  if (nsdir.slink_texts.count(dbid) != 0) {
    journal_row(nsdir.slink_texts, dbid);
    nsdir.slink_texts.erase(dbid);
  }
  if (nsdir.dirs.count(dbid) != 0) {
    journal_row(nsdir.dirs, dbid);
    nsdir.dirs.erase(dbid);
  }
  // An activity's record, role map and timeline go with it.
  if (activities.records.count(dbid) != 0) {
    journal_row(activities.records, dbid);
    activities.records.erase(dbid);
  }
  if (activities.role_maps.count(dbid) != 0) {
    journal_row(activities.role_maps, dbid);
    activities.role_maps.erase(dbid);
  }
  if (activities.timelines.count(dbid) != 0) {
    journal_row(activities.timelines, dbid);
    activities.timelines.erase(dbid);
  }
  // A derived object's record goes with it.
  if (do_records.count(dbid) != 0) {
    journal_row(do_records, dbid);
    do_records.erase(dbid);
  }
  if (permissions.count(dbid) != 0) {
    journal_row(permissions, dbid);
    permissions.erase(dbid);
  }
  if (effective_acls.count(dbid) != 0) {
    journal_row(effective_acls, dbid);
    effective_acls.erase(dbid);
  }
  acl::forget(*this, dbid);  // its association, policy slots or role-map contents
  // A version leaves its branch's list.
  const Object *o = find(dbid);
  if ((o->mtype == kMtypeVersion || o->mtype == 3 || o->mtype == 6) && o->branch != 0 &&
      find(o->branch) != nullptr) {
    (void)modify(o->branch, [dbid](Object &b) { std::erase(b.children, dbid); });
  }
  // An element's main branch stays named by the element until the element goes, so that
  // the element then answers that it has none (0) rather than not found.
  if (o->mtype == kMtypeBranch && o->parent == 0 && o->element != 0) {
    const Object *e = find(o->element);
    if (e != nullptr && e->branch == 0)
      (void)modify(o->element, [dbid](Object &x) { x.branch = dbid; });
  }
  // A checked-out version takes its checkout, and perhaps the checkout's view, with it.
  forget_ckout(dbid);
  return remove(dbid);
}

int Vob::add_event(Event event, db_dbid_t *dbid, bool seed) {
  if (const int st = write_status(seed)) return st;
  if (find(event.object) == nullptr) return kDbidNotFound;
  event.dbid = next_dbid_++;
  const db_dbid_t id = event.dbid;
  if (!seed) journal_row(events, id);
  events[id] = std::move(event);
  if (dbid != nullptr) *dbid = id;
  return kOk;
}

int Vob::delete_event(db_dbid_t dbid) { return erase_row(events, dbid); }

int Vob::delete_events(const std::vector<db_dbid_t> &dbids) {
  if (const int st = write_status(false)) return st;
  for (const db_dbid_t id : dbids)
    if (events.count(id) == 0) return kNotFound;
  for (const db_dbid_t id : dbids) {
    if (events.count(id) == 0) continue;  // listed twice
    journal_row(events, id);
    events.erase(id);
  }
  return kOk;
}

int Vob::set_event_comment(db_dbid_t dbid, const std::string &comment) {
  if (const int st = write_status(false)) return st;
  auto it = events.find(dbid);
  if (it == events.end()) return kDbidNotFound;
  journal_row(events, dbid);
  it->second.comment = comment;
  return kOk;
}

}  // namespace vobdb
