// Test support of the process engine: hostA's VOB at a feature level the engine acts in, its
// tag in the registry, and a fresh process per case (the flags word and the override decision
// are kept per process), run as a privileged caller when asked.
#ifndef QL_TESTS_VOB_ACTIVITY_PROCENG_FIXTURE_H
#define QL_TESTS_VOB_ACTIVITY_PROCENG_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "case_marks.h"
#include "child_check.h"
#include "hlink_fixture.h"
#include "identity.h"
#include "vob/activity/proceng.h"

namespace procengtest {

using vobtest::Servers;

inline constexpr const char kTag[] = "\\a";
inline constexpr uint32_t kGuardFlag = 0x2000;
inline constexpr uint32_t kLightweightVob = 0x20000 | 0x100000;

class ProcengTest : public hlinktest::HlinkTest {
 protected:
  void SetUp() override {
    HlinkTest::SetUp();
    ids_ = std::make_unique<qltest::Identities>(host());
    ids_->add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  }

  // Runs body(s, h) in a fresh child: hostA's VOB at feature level `level` (its VOB object's
  // flags `vob_flags`) with its tag in the registry, QG_PROCFLAGS set to `flags` (NULL: unset),
  // the caller privileged when `privileged` (the body then runs in a grandchild whose output
  // the child passes on).  `setup` seeds the model before the handle is made.
  qltest::ChildResult engine(const char *flags, bool privileged,
                             const std::function<int(Servers &, vobh_t)> &body,
                             vob_feature_level_t level = 6, uint32_t vob_flags = 0) {
    return with_vob([&](Servers &s) {
      level_vob(s, level, vob_flags);
      put_in_registry(s, vobtest::uuid(1));
      auto run = [&] {
        if (flags != nullptr) setenv("QG_PROCFLAGS", flags, 1);
        else unsetenv("QG_PROCFLAGS");
        vobh_t h = open_owned(s);
        CHILD_CHECK(h != nullptr);
        return body(s, h);
      };
      if (!privileged) return run();
      const auto r = qltest::run_as(*ids_, "pat", run);
      std::fputs(r.out.c_str(), stdout);
      std::fputs(r.err.c_str(), stderr);
      std::fflush(nullptr);
      return r.status;
    });
  }

  static void mark(const std::string &name) { objtest::mark_case(name); }
  static std::string printed(const std::string &err, const std::string &name) {
    return objtest::printed_case(err, name);
  }

  static void raise_level(Servers &s, vobh_t h, vob_feature_level_t level) {
    {
      auto g = s.db.lock();
      s.vob->start_trans(2, 1);
      s.vob->raise_feature_level(level);
      s.vob->end_trans();
    }
    h->vob_info_stale = 1;
  }

  // An object of `mtype` with a fresh oid in hostA's VOB (`flags` its flags word).
  static db_dbid_t obj(Servers &s, vob_mtype_t mtype, const std::string &name = "",
                       uint32_t flags = 0, db_dbid_t type = 0) {
    static int next = 100;
    const db_dbid_t id = object(s.db, s.vob, mtype, vobtest::oid(next++), name, type);
    if (flags != 0) {
      auto g = s.db.lock();
      s.vob->modify(id, [&](vobdb::Object &o) { o.flags |= flags; }, true);
    }
    return id;
  }

  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::unique_ptr<qltest::Identities> ids_;
};

}  // namespace procengtest

#endif
