// Test support of the element checker's setup and rebuild: a file element of type "file" in a
// source pool of hostA's database stand-in, its containers written in the pool's directory by
// hostA's vob server stand-in, and a body run in the child with everything printed captured.
#ifndef QL_TESTS_VOB_CHECK_CK_ELEM_FIXTURE_H
#define QL_TESTS_VOB_CHECK_CK_ELEM_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_check.h"
#include "ks/ks_product.h"
#include "ck_fixture.h"
#include "pool_ctr_fixture.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"

namespace ckelemtest {

using cktest::Capture;
using cktest::Servers;

struct Cont {
  bool new_style = true;     // a tagged name in the element's directory, else "old\\c<i>"
  bool exists = true;        // its file is in the pool
  std::vector<int> versions;  // indexes into the main branch's versions (0: version 0)
  std::string data = "data";
};

struct Spec {
  std::string manager = "whole_copy";
  int versions = 2;  // on the main branch, version 0 included
  std::vector<Cont> conts;
};

// What the body sees: the element and its pool.
struct Element {
  poolctrtest::Env *env = nullptr;
  vobh_t v = nullptr;
  db_dbid_t pool = 0, element = 0;
  vobdb::Fixture::Element el;
  tbs_oid_t oid{};
  std::string pool_rel;                // the pool's pathname relative to the storage directory
  std::string related;                 // the element's directory in the pool
  std::vector<db_dbid_t> cont_ids;     // per Cont
  std::vector<std::string> cont_names;
};

struct Result {
  int status = -1;
  std::string out, err;
};

class ElemTest : public cktest::CheckTest {
 protected:
  // The prompt program as the question's tool, answering with its exit code (0 yes, 1 no).
  void install_prompt(int code) {
    const std::string bin = host().path() + "/drive_c/P/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::remove(bin + "/qlprompt");
    ASSERT_EQ(symlink(QL_QLPROMPT_PATH, (bin + "/qlprompt").c_str()), 0);
    host().write_file("qlprompt/script", std::to_string(code) + "\n");
  }
  std::string prompt_argv() {
    const std::string p = host().path() + "/qlprompt/argv";
    std::string text;
    if (std::filesystem::exists(p)) text = qltest::read_file(p);
    std::filesystem::remove(p);
    return text;
  }

  // Builds the element of `spec`, then `body` in the child; its stdout and stderr back.
  // `first` runs in the child before anything else (a driver the process reads once).
  Result with_element(const Spec &spec, const std::function<int(Servers &, Element &)> &body,
                      const std::function<void()> &first = nullptr) {
    Result res;
    std::filesystem::create_directories(host().path() + "/drive_c/tmp");
    // The installed managers: the element's own.
    std::filesystem::create_directories(host().path() + "/drive_c/P/lib/mgrs/" + spec.manager);
    const auto r = with_vob([&](Servers &srv) -> int {
      if (first) first();
      setenv("TMP", "C:\\tmp", 1);
      (void)ks_set_force_gui(1);
      poolctrtest::Env e;
      e.s = &srv;
      e.mapper = mapper_on_a();
      CHILD_CHECK(e.mapper != nullptr);
      e.vs = std::make_unique<testbed::VobServer>(vobtest::uuid(1), stg_host());
      CHILD_CHECK(e.vs->start("127.0.1.1"));
      e.vs->register_with(broker(0), cktest::kStg);
      credutl_sid_credentials_t owner{};
      credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
      credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
      e.vs->set_owner(owner);
      e.v = register_stg(srv);
      CHILD_CHECK(e.v != nullptr);
      if (e.v == nullptr || e.mapper == nullptr) return 1;
      Element x;
      x.env = &e;
      x.v = e.v;
      x.pool = pool(srv, "sdft", 1);
      {
        auto g = srv.db.lock();
        vobdb::Fixture f(*srv.vob);
        vobdb::Object type;
        type.mtype = vobdb::kMtypeElementType;
        type.name = "file";
        type.manager = spec.manager;
        db_dbid_t type_id = 0;
        srv.vob->create(type, &type_id, true);
        x.el = f.element_in_pool("f.c", spec.versions, "file", x.pool);
        x.element = x.el.element;
        x.oid = srv.vob->find(x.element)->oid;
      }
      char rel[1024] = "", related[1024] = "";
      CHILD_CHECK_EQ(pool_get_pname(e.v, x.pool, 1, sizeof rel, rel), 0);
      CHILD_CHECK_EQ(
          pool_get_related_source_container_dir(e.v, x.pool, &x.oid, sizeof related, related), 0);
      x.pool_rel = rel;
      x.related = related;
      e.pool_rel = rel;
      for (size_t i = 0; i < spec.conts.size(); ++i) {
        const Cont &c = spec.conts[i];
        const std::string name = c.new_style ? x.related + "\\c" + std::to_string(i) +
                                                   "-0123456789abcdef0123456789abcdef-zz"
                                             : "old\\c" + std::to_string(i);
        const db_dbid_t cid = db_dbid_t(700 + i);
        {
          auto g = srv.db.lock();
          srv.vob->containers[cid] = name;
          for (int vi : c.versions) srv.vob->ver_containers[x.el.versions[size_t(vi)]] = cid;
        }
        x.cont_ids.push_back(cid);
        x.cont_names.push_back(name);
        // A file present agrees with the database; one gone is missing.
        e.vs->set_check_result(x.pool_rel + "\\" + name, c.exists ? 0u : 1u);
        if (c.exists) {
          const std::string file = e.file(name);
          std::filesystem::create_directories(std::filesystem::path(file).parent_path());
          std::ofstream(file) << c.data;
        }
      }
      return body(srv, x);
    });
    EXPECT_TRUE(r.exited) << r.err;
    res.status = r.exited ? r.status : -1;
    res.out = r.out;
    res.err = r.err;
    return res;
  }

  // Prints the captured texts: errors and warnings to stderr, the rest to stdout.
  static void replay(const Capture &cap) {
    for (const auto &t : cap.texts)
      fprintf(t.first >= 4 && t.first != 8 ? stderr : stdout, "%s", t.second.c_str());
  }
  // The database pathname of a container now.
  static std::string cont_pname(Servers &srv, db_dbid_t cid) {
    auto g = srv.db.lock();
    const auto it = srv.vob->containers.find(cid);
    return it != srv.vob->containers.end() ? it->second : std::string("<none>");
  }
  // The comments of the events with `text` in them (of `kind` and `op` when not 0).
  static std::vector<std::string> comments_with(Servers &srv, const std::string &text,
                                                int32_t kind = 0, int32_t op = 0) {
    auto g = srv.db.lock();
    std::vector<std::string> out;
    for (const auto &ev : srv.vob->events)
      if (ev.second.comment.find(text) != std::string::npos &&
          (kind == 0 || ev.second.kind == kind) && (op == 0 || ev.second.op == op))
        out.push_back(ev.second.comment);
    return out;
  }
};

}  // namespace ckelemtest

#endif
