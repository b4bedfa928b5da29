// Test support of the access checks of single operations: hostA's VOB as the object tests
// set it up, with the caller's own SIDs at hand, objects owned by the caller or by someone
// else, replicas and masters, locks, permission bits, and the messages a check prints.
#ifndef QL_TESTS_VOB_ACCESS_ACC_CHECK_FIXTURE_H
#define QL_TESTS_VOB_ACCESS_ACC_CHECK_FIXTURE_H

#include <cstdint>
#include <string>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"

namespace acctest {

using vobtest::Servers;

// The identity of nobody in these tests.
inline credutl_sid_t other_user() {
  credutl_sid_t s{};
  credutl_str_to_sid("NT:S-1-5-21-11-22-33-7001", &s);
  return s;
}
inline credutl_sid_t other_group() {
  credutl_sid_t s{};
  credutl_str_to_sid("NT:S-1-5-21-11-22-33-7002", &s);
  return s;
}

// The caller's SID credentials (in the child that runs the case).
inline credutl_sid_credentials_t me() {
  credutl_sid_credentials_t c{};
  credutl_get_sid_credentials(&c);
  return c;
}

// What the library prints on the error stream while it lives.
class Capture {
 public:
  Capture() {
    imsg_get_redirect_info(&out_, &out_data_, &err_, &err_data_);
    imsg_redirect_output(out_, out_data_, &Capture::append, this);
  }
  ~Capture() { imsg_redirect_output(out_, out_data_, err_, err_data_); }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  // The text printed since the last take, without the credentials mapper's complaints about
  // the test identity's NT groups (the stand-in's mapper knows UNIX SIDs only).
  std::string take() {
    std::string t, line;
    for (char ch : text_) {
      line += ch;
      if (ch != '\n') continue;
      if (line.find("credmap_server") == std::string::npos) t += line;
      line.clear();
    }
    text_.clear();
    return t + line;
  }

 private:
  static int append(void *data, const char *text) {
    static_cast<Capture *>(data)->text_ += text;
    return 0;
  }
  std::string text_;
  imsg_append_proc_t out_ = nullptr;
  imsg_append_proc_t err_ = nullptr;
  void *out_data_ = nullptr;
  void *err_data_ = nullptr;
};

class AccCheckTest : public objtest::ObjTest {
 protected:
  // Two replicas, "here" the local one (well-known 21), "there" another; the database is
  // replicated.  Returns {here, there}.
  static std::pair<db_dbid_t, db_dbid_t> replicate(Servers &s) {
    db_dbid_t here = 0, there = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      here = f.replica("here", 0, true);
      there = f.replica("there");
    }
    set_wk(s, 21, here);
    return {here, there};
  }
  static void set_master(Servers &s, db_dbid_t obj, db_dbid_t master) {
    auto g = s.db.lock();
    s.vob->modify(obj, [master](vobdb::Object &o) { o.master = master; }, true);
  }
  // The stored owner, group and mode of an object.
  static void own(Servers &s, db_dbid_t obj, const credutl_sid_t &user, const credutl_sid_t &group,
                  uint32_t mode = 0755) {
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) {
      o.fstat.usid = user;
      o.fstat.gsid = group;
      o.fstat.mode = mode;
    }, true);
  }
  static void set_mtype(Servers &s, db_dbid_t obj, vob_mtype_t mtype) {
    auto g = s.db.lock();
    s.vob->modify(obj, [mtype](vobdb::Object &o) { o.mtype = mtype; }, true);
  }
  // Permission bits every caller holds on `obj`, stated ahead of the access rule (which
  // grants nothing where no ACL says so).
  static void permit(Servers &s, db_dbid_t obj, uint32_t bits) {
    auto g = s.db.lock();
    s.vob->permissions[obj][""] = bits;
  }
  static void enforce(Servers &s, int32_t setting) {
    auto g = s.db.lock();
    s.vob->acl_enforcement = setting;
  }
  static void lock(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    s.vob->locks[obj] = vobdb::ObjLock{};
  }
  static vobdb::Fixture::Element element(Servers &s, const std::string &name,
                                         vob_mtype_t mtype = 5) {
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element(name, 1);
    }
    set_mtype(s, e.element, mtype);
    return e;
  }
  static db_dbid_t type_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->type;
  }
  // A handle whose VOB owner is `owner` (primary group `group`, further groups as given).
  static vobh_t handle(Servers &s, const credutl_sid_t &owner, const credutl_sid_t &group,
                       std::initializer_list<credutl_sid_t> groups = {}) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    h->owner_sids = credutl_sid_credentials_t{};
    h->owner_sids.usid = owner;
    h->owner_sids.gsid = group;
    for (const credutl_sid_t &g : groups) h->owner_sids.groups[h->owner_sids.ngroups++] = g;
    return h;
  }
};

}  // namespace acctest

#endif
