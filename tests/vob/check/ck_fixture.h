// Test support of the storage checker: hostA's database stand-in holding the VOB stored at
// C:\vobs\a.vbs of the host root (with its "s", "d" and "c" pool-kind directories), a handle on
// it without the open check, pools and their directories, and the messages printed, captured
// at the 11 output procedures.
#ifndef QL_TESTS_VOB_CHECK_CK_FIXTURE_H
#define QL_TESTS_VOB_CHECK_CK_FIXTURE_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map.h"
#include "vob_fixture.h"

namespace cktest {

using vobtest::Servers;

inline constexpr char kStg[] = "C:\\vobs\\a.vbs";

// The messages printed while it lives: (kind, text), prefixes and style markers included.
class Capture {
 public:
  Capture() {
    imsg_get_redirect_procs(IMSG_KIND_COUNT, saved_, &saved_data_);
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    fill(procs, std::make_integer_sequence<int, IMSG_KIND_COUNT>{});
    current() = this;
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, this);
  }
  ~Capture() {
    imsg_set_redirect_procs(saved_, IMSG_KIND_COUNT, saved_data_);
    current() = nullptr;
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  std::vector<std::pair<int, std::string>> texts;
  // Every text, joined.
  std::string all() const {
    std::string out;
    for (const auto &t : texts) out += t.second;
    return out;
  }
  // The texts of one kind, joined.
  std::string of(int kind) const {
    std::string out;
    for (const auto &t : texts)
      if (t.first == kind) out += t.second;
    return out;
  }

 private:
  static Capture *&current() {
    static Capture *c = nullptr;
    return c;
  }
  template <int N>
  static int record(void *data, const char *text) {
    static_cast<Capture *>(data)->texts.emplace_back(N, text);
    return 0;
  }
  template <int... N>
  static void fill(imsg_append_proc_t *procs, std::integer_sequence<int, N...>) {
    ((procs[N] = &record<N>), ...);
  }
  imsg_append_proc_t saved_[IMSG_KIND_COUNT];
  void *saved_data_ = nullptr;
};

class CheckTest : public vobtest::VobTest {
 protected:
  void SetUp() override {
    vobtest::VobTest::SetUp();
    for (const char *d : {"s", "d", "c"}) std::filesystem::create_directories(stg_host(d));
    host().write_file("etc/group", "quillon:x:72010:\n");
  }
  // The Linux path of a file of the storage directory ("/" or "\" separators).
  std::string stg_host(const std::string &rel = "") {
    std::string p = host().path() + "/drive_c/vobs/a.vbs" + (rel.empty() ? "" : "/" + rel);
    for (char &c : p)
      if (c == '\\') c = '/';
    return p;
  }
  // A handle on the storage directory without the open check; the stand-in's database is the
  // one its pathname names, at feature level `level`.
  static vobh_t register_stg(Servers &s, int replica = 1, vob_feature_level_t level = 8) {
    {
      auto g = s.db.lock();
      s.vob = &s.db.model().add_vob(std::string(kStg) + "\\db", level);
      s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
    }
    const tbs_uuid_t r = vobtest::uuid(replica);
    vobh_t h = nullptr;
    if (map_long_register_replica(&r, &s.vob_oid, nullptr, kStg, "hostA", kStg, 1, 1, &h) != 0)
      return nullptr;
    return h;
  }
  // A pool object of `kind` named `name` (its directory not made).
  static db_dbid_t pool(Servers &s, const std::string &name, int32_t kind) {
    auto g = s.db.lock();
    vobdb::Object p;
    p.mtype = 12;
    p.name = name;
    p.pool_kind = kind;
    db_dbid_t id = 0;
    s.vob->create(p, &id, true);
    return id;
  }
};

}  // namespace cktest

#endif
