// Test support of the hyperlink writes: hostA's VOB made replicated with its local replica,
// the hyperlink types and the text attribute types as predefined objects, hyperlinks seeded
// with their arrows, and what the model holds afterwards (events, arrows, log entries).
#ifndef QL_TESTS_VOB_OBJECT_HLINK_W_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_HLINK_W_FIXTURE_H

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hlink_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/oplog_xdr.h"

namespace hlinkwtest {

using hlinktest::Arrow;
using hlinktest::FarVob;
using vobtest::Servers;

inline constexpr uint32_t kReplicated = 0x40;
inline constexpr uint32_t kPredefined = 0x1;
// VOB object flags of a process VOB, and of its lightweight kind.
inline constexpr uint32_t kProcessVob = 0x20000;
inline constexpr uint32_t kLightweight = 0x100000;

inline void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/hlink" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

// An event record of the current user with the given time.
inline vob_event_info_t record_at(int32_t seconds) {
  vob_event_info_t info = objtest::child_record();
  info.time = {seconds, 0};
  return info;
}

class HlinkWriteTest : public hlinktest::HlinkTest {
 protected:
  // hostA's VOB at `level`, replicated unless told otherwise, its local replica set.
  static void home(Servers &s, vob_feature_level_t level = 8, bool replicated = true,
                   uint32_t vob_flags = 0) {
    level_vob(s, level, (replicated ? kReplicated : 0) | vob_flags);
    db_dbid_t local = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      local = fx.replica("L", 0, true);
    }
    set_wk(s, 21, local);
    const db_dbid_t from_text = object(s.db, s.vob, 15, vobtest::oid(5011), "HlinkFromText");
    const db_dbid_t to_text = object(s.db, s.vob, 15, vobtest::oid(5012), "HlinkToText");
    {
      auto g = s.db.lock();
      s.db.attr_types().info[from_text].vtype = VOB_VTYPE_STRING;
      s.db.attr_types().info[to_text].vtype = VOB_VTYPE_STRING;
    }
    wk(s.db, s.vob, 11, from_text);
    wk(s.db, s.vob, 12, to_text);
  }
  // A hyperlink type of `vob`, predefined as well-known `number` unless it is 0.
  static db_dbid_t hltype(testbed::Vobdb &db, vobdb::Vob *vob, const std::string &name,
                          uint32_t number, uint32_t oid) {
    const db_dbid_t t = object(db, vob, 16, vobtest::oid(oid), name);
    if (number != 0) {
      {
        auto g = db.lock();
        vob->modify(t, [](vobdb::Object &o) { o.flags |= kPredefined; }, true);
      }
      wk(db, vob, number, t);
    }
    return t;
  }
  // Every object of `vob` without a master gets its local replica (well-known 21), and the
  // calling process as its owner and group.
  static void master_all(testbed::Vobdb &db, vobdb::Vob *vob) {
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    auto g = db.lock();
    const db_dbid_t *local = vob->wk(21);
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : vob->objects())
      if (o.master == 0) ids.push_back(id);
    for (const db_dbid_t id : ids)
      vob->modify(id, [&](vobdb::Object &o) {
        if (local != nullptr) o.master = *local;
        o.fstat.usid = me.usid;
        o.fstat.gsid = me.gsid;
      }, true);
  }
  // hostA's vob server; the VOB's owner is the calling process (as the mapper knows it) when
  // `mine`, else a user the caller is not.
  std::unique_ptr<testbed::VobServer> owned_server(bool mine) {
    auto v = vob_server();
    if (v != nullptr && !mine) {
      credutl_sid_credentials_t other{};
      credutl_str_to_sid("UNIX:UID-5001", &other.usid);
      credutl_str_to_sid("UNIX:GID-6001", &other.gsid);
      v->set_owner(other);
    }
    return v;
  }
  // hostA's VOB registered with its mapper and a vob server owned by the caller.
  struct Open {
    std::unique_ptr<testbed::Credmap> mapper;
    std::unique_ptr<testbed::VobServer> server;
    vobh_t h = nullptr;
  };
  Open open(Servers &s) {
    Open o;
    o.mapper = mapper_on_a();
    o.server = owned_server(true);
    if (o.mapper != nullptr && o.server != nullptr) o.h = register_a(s, 1, vobtest::kMount);
    return o;
  }
  // hostB's credentials mapper, knowing the calling process as mapper_on_a does.
  std::unique_ptr<testbed::Credmap> mapper_on_b() {
    auto m = std::make_unique<testbed::Credmap>();
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) return nullptr;
    credutl_string_credentials_t names{};
    if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return nullptr;
    credutl_sid_t uid{}, gid{};
    credutl_str_to_sid("UNIX:UID-5000", &uid);
    credutl_str_to_sid("UNIX:GID-6000", &gid);
    m->add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
    m->add_group({names.group, 6000, gid});
    credutl_free_string_credentials(&names);
    if (!m->start("127.0.1.2")) return nullptr;
    m->register_with(broker(1));
    return m;
  }
  // The second VOB on hostB, replicated with its local replica, its vob server owned by the
  // calling process (as hostB's mapper knows it).
  // With `family` the second VOB is another replica of hostA's VOB (its VOB oid).
  std::unique_ptr<testbed::VobServer> far_vob(FarVob &f, bool replicated = true,
                                              const tbs_oid_t *family = nullptr) {
    if (family == nullptr) {
      if (!start_far(f)) return nullptr;
    } else {
      if (!f.db.start("127.0.1.2")) return nullptr;
      f.db.register_with(broker(1));
      f.oid = *family;
      {
        auto g = f.db.lock();
        f.vob = &f.db.model().add_vob("/vobs/b.vbs\\db");
        f.vob->modify(f.vob->vob_object(), [&](vobdb::Object &o) { o.oid = f.oid; }, true);
      }
      const tbs_uuid_t r = vobtest::uuid(2);
      if (map_long_register_replica(&r, &f.oid, "\\b", "\\\\hostB\\vobs\\b.vbs", "hostB",
                                    "/vobs/b.vbs", 1, 1, &f.h) != 0)
        return nullptr;
    }
    db_dbid_t local = 0;
    {
      auto g = f.db.lock();
      if (replicated)
        f.vob->modify(f.vob->vob_object(), [](vobdb::Object &o) { o.flags |= kReplicated; }, true);
      vobdb::Fixture fx(*f.vob);
      local = fx.replica("FL", 0, true);
    }
    wk(f.db, f.vob, 21, local);
    const std::string dir = host().path() + "/vobsvr_b";
    std::filesystem::create_directories(dir);
    auto v = std::make_unique<testbed::VobServer>(vobtest::uuid(2), dir);
    if (!v->start("127.0.1.2")) return nullptr;
    v->register_with(broker(1), "/vobs/b.vbs");
    credutl_sid_credentials_t owner{};
    credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
    credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
    v->set_owner(owner);
    return v;
  }
  // What a case between both VOBs needs served: hostB's VOB (replicated unless told otherwise,
  // another replica of hostA's VOB with `family`) and its vob server, both mappers, hostA's vob
  // server (the VOB's owner the calling process).
  struct Hosts {
    std::unique_ptr<testbed::VobServer> far_server, server;
    std::unique_ptr<testbed::Credmap> mapper, mapper_b;
    bool ok() const { return far_server && server && mapper && mapper_b; }
  };
  Hosts serve(FarVob &f, bool replicated = true, const tbs_oid_t *family = nullptr) {
    Hosts h;
    h.far_server = far_vob(f, replicated, family);
    h.mapper = mapper_on_a();
    h.mapper_b = mapper_on_b();
    h.server = owned_server(true);
    return h;
  }
  // The oid of an object of `vob`.
  static tbs_oid_t oid_of(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t obj) {
    auto g = db.lock();
    return vob->find(obj)->oid;
  }
  // The comments of the events recorded on `obj`, in order.
  static std::vector<std::string> comments(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t obj) {
    auto g = db.lock();
    std::vector<std::string> out;
    for (const auto &[id, e] : vob->events)
      if (e.object == obj) out.push_back(e.comment);
    return out;
  }
  // The operation kinds of the log entries, in order.
  static std::vector<int32_t> oplog_ops(testbed::Vobdb &db, vobdb::Vob *vob) {
    std::vector<std::vector<char>> payloads;
    {
      auto g = db.lock();
      for (const auto &[order, e] : vob->oplog) payloads.push_back(e.payload);
    }
    std::vector<int32_t> ops;
    for (auto &p : payloads) {
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      ops.push_back(oplog_decode_data(p.data(), p.size(), &d, &held) == 0 ? int32_t(d.op) : -1);
      (void)oplog_decode_free(&held);
    }
    return ops;
  }
  static size_t arrows(testbed::Vobdb &db, vobdb::Vob *vob) {
    auto g = db.lock();
    const auto v = db.hlinks().by_vob.find(vob);
    return v == db.hlinks().by_vob.end() ? 0 : v->second.size();
  }
  static bool exists(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t obj) {
    auto g = db.lock();
    return vob->find(obj) != nullptr;
  }
  static uint32_t flags(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t obj) {
    auto g = db.lock();
    return vob->find(obj)->flags;
  }
};

}  // namespace hlinkwtest

#endif
