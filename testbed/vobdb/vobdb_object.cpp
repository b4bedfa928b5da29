// The stand-in's object procedures: the generic facts of any object (name, object id,
// meta-type, type, master replica, information word), creating and deleting objects, and
// resolving names.  Reads answer 8 for an unknown dbid; writes need a write transaction (11).
#include <cstring>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

// A name result: 14 without the name when it and its terminator do not fit `size`.
template <class Back>
void name_of(const vobdb::Object *o, int32_t size, Back &back, Arena &arena) {
  if (o == nullptr) {
    back.status = 8;
    return;
  }
  back.number = int32_t(o->name.size());
  if (size < 0 || o->name.size() + 1 > size_t(size)) {
    back.status = 14;
    return;
  }
  back.status = 0;
  back.name = arena.text(o->name);
}

template <class Back>
void info_of(const vobdb::Object *o, Back &back, Arena &arena) {
  if (o == nullptr) {
    back.status = 8;
    return;
  }
  back.status = 0;
  back.info = arena.make(o->flags);
  back.mtype = arena.make(o->mtype);
  back.type = arena.make(o->type);
  back.oid = arena.make(o->oid);
}

}  // namespace

void Vobdb::add_object() {
  // Reads of one fact.
  auto read = [this](db_db_h_t h, db_dbid_t dbid, auto fill) {
    vobdb::Vob *vob = vob_of(h);
    if (vob == nullptr) return 2;
    const vobdb::Object *o = vob->find(dbid);
    if (o == nullptr) return 8;
    fill(*o);
    return 0;
  };
  // Writes of one object.
  auto write = [this](db_db_h_t h, db_dbid_t dbid, auto change) {
    vobdb::Vob *vob = vob_of(h);
    return vob != nullptr ? vob->modify(dbid, change) : 2;
  };

  // 16, 474: the names (477 and 478, their credential forms: vobdb_facts.cpp).
  auto names = [this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) back.status = 2;
    else name_of(vob->find(over.dbid), over.size, back, arena);
  };
  handle<16>(names);
  handle<474>(names);
  handle<17>([read](const auto &over, auto &back, Arena &arena) {
    back.status = read(over.handle, over.dbid,
                       [&](const vobdb::Object &o) { back.type = arena.make(o.type); });
  });
  handle<19>([read](const auto &over, auto &back, Arena &arena) {
    back.status = read(over.handle, over.dbid,
                       [&](const vobdb::Object &o) { back.oid = arena.make(o.oid); });
  });
  handle<43>([read](const auto &over, auto &back, Arena &arena) {
    back.status = read(over.handle, over.dbid,
                       [&](const vobdb::Object &o) { back.mtype = arena.make(o.mtype); });
  });
  handle<235>([read](const auto &over, auto &back, Arena &arena) {
    back.status = read(over.handle, over.dbid,
                       [&](const vobdb::Object &o) { back.master = arena.make(o.master); });
  });
  auto info = [this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) back.status = 2;
    else info_of(vob->find(over.dbid), back, arena);
  };
  handle<328>(info);
  handle<475>(info);
  handle<18>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o =
        vob != nullptr && over.oid != nullptr ? vob->find_oid(*over.oid) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o != nullptr) back.dbid = arena.make(o->dbid);
  });
  handle<329>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o =
        vob != nullptr && over.oid != nullptr ? vob->find_oid(*over.oid) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    back.dbid = arena.make(o->dbid);
    back.info = arena.make(o->flags);
    back.mtype = arena.make(o->mtype);
    back.type = arena.make(o->type);
  });
  // 348: one dbid per object id, 0 for an id the database does not hold.
  handle<348>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    std::vector<db_dbid_t> dbids;
    for (uint32_t i = 0; i < over.oids.oids_len; ++i) {
      const vobdb::Object *o = vob->find_oid(over.oids.oids_val[i]);
      dbids.push_back(o != nullptr ? o->dbid : 0);
    }
    back.status = 0;
    back.dbid_count = int32_t(dbids.size());
    back.dbids.dbids_len = uint32_t(dbids.size());
    back.dbids.dbids_val = dbids.empty() ? nullptr : arena.array(dbids);
  });
  // 50: a name of a meta-type (479, its credential form: vobdb_facts.cpp).  From feature
  // level 7 the project-model objects answer to the names of the kinds they grew out of:
  // components, folders, projects, activities, streams, timelines and the kind 42 objects to
  // activities (28), baselines (41) to checkpoints (33).
  auto resolve = [this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr && over.name != nullptr
                                 ? vob->find_name(over.mtype, over.name)
                                 : nullptr;
    if (o == nullptr && vob != nullptr && over.name != nullptr && vob->feature_level() >= 7) {
      std::vector<vob_mtype_t> grown;
      if (over.mtype == 28) grown = {35, 36, 37, 38, 39, 40, 42};
      if (over.mtype == 33) grown = {41};
      for (size_t i = 0; o == nullptr && i < grown.size(); ++i)
        o = vob->find_name(grown[i], over.name);
    }
    back.status = vob == nullptr || o == nullptr ? 2 : 0;
    if (o != nullptr) back.dbid = arena.make(o->dbid);
  };
  handle<50>(resolve);

  // 47: deleting an object others refer to answers 15; its lock and events go with it.
  handle<47>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->delete_object(over.dbid) : 2;
  });
  handle<48>([write](const auto &over, auto &back, Arena &) {
    const db_dbid_t type = over.type;
    back.status = write(over.handle, over.dbid, [type](vobdb::Object &o) { o.type = type; });
  });
  // 49: one name space per meta-type (16 when another object of it holds the name).
  handle<49>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->rename(over.dbid, over.name != nullptr ? over.name : "")
                                 : 2;
  });
  handle<51>([this, write](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.oid == nullptr) {
      back.status = 2;
      return;
    }
    // An object id names one object.
    const vobdb::Object *other = vob->find_oid(*over.oid);
    if (other != nullptr && other->dbid != over.dbid) {
      back.status = 16;
      return;
    }
    const tbs_oid_t oid = *over.oid;
    back.status = write(over.handle, over.dbid, [oid](vobdb::Object &o) { o.oid = oid; });
  });
  // 138: the name moves into the new meta-type's name space (16 when it is held there).
  handle<138>([this, write](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.dbid) : nullptr;
    const vobdb::Object *holder =
        o != nullptr && !o->name.empty() ? vob->find_name(over.mtype, o->name) : nullptr;
    if (holder != nullptr && holder->dbid != over.dbid && vob->write_status(false) == 0) {
      back.status = 16;
      return;
    }
    const vob_mtype_t mtype = over.mtype;
    back.status = write(over.handle, over.dbid, [mtype](vobdb::Object &o) { o.mtype = mtype; });
  });
  handle<167>([write](const auto &over, auto &back, Arena &) {
    const uint32_t info = over.info;
    back.status = write(over.handle, over.dbid, [info](vobdb::Object &o) { o.flags = info; });
  });
  handle<234>([write](const auto &over, auto &back, Arena &) {
    const db_dbid_t master = over.master;
    back.status =
        write(over.handle, over.dbid, [master](vobdb::Object &o) { o.master = master; });
  });
  // 334, 367: a new object of a meta-type with its name, its object id (made when none is
  // given), its type (the first dbid) and its file status, and for 367 its role map (kept as
  // its association, model_acl.h; 8 for an unknown role map, 2 for an object of another
  // meta-type); the second dbid is its master replica.  A held oid, or a name held within the meta-type,
  // answers 16.
  auto create = [this](const auto &over, auto &back, Arena &arena, db_dbid_t rolemap) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (rolemap != 0) {
      const vobdb::Object *r = vob->find(rolemap);
      if (r == nullptr || r->mtype != vobdb::kMtypeRolemap) {
        back.status = r == nullptr ? 8 : 2;
        return;
      }
    }
    vobdb::Object o;
    if (over.oid != nullptr) o.oid = *over.oid;
    o.mtype = over.mtype;
    o.name = over.name != nullptr ? over.name : "";
    o.type = over.first;
    o.master = over.second;
    if (over.fstat != nullptr) o.fstat = *over.fstat;
    db_dbid_t dbid = 0;
    back.status = vob->create_object(o, &dbid);
    if (back.status == 0 && rolemap != 0) back.status = vobdb::acl::associate(*vob, dbid, rolemap);
    if (back.status == 0) back.dbid = arena.make(dbid);
  };
  handle<334>([create](const auto &over, auto &back, Arena &arena) {
    create(over, back, arena, 0);
  });
  handle<367>([create](const auto &over, auto &back, Arena &arena) {
    create(over, back, arena, over.rolemap);
  });
  // 333: the stored file status.
  handle<333>([write](const auto &over, auto &back, Arena &) {
    if (over.fstat == nullptr) {
      back.status = 2;
      return;
    }
    const tbs_fstat_db_t fstat = *over.fstat;
    back.status = write(over.handle, over.object, [fstat](vobdb::Object &o) { o.fstat = fstat; });
  });
}

}  // namespace testbed
