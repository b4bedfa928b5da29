// The element checker's rebuild of missing containers against hostA's database and vob server
// stand-ins: versions whose data is nowhere, the data-loss policy and the question, the update
// with its events, an element changed before the update, and a stray file in the element's
// directory whose name carries a manager that is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <map>
#include <string>
#include <vector>

#include "ck_elem_fixture.h"
#include "host/host.h"
#include "ks/imsg.h"
#include "tbs/tbs_uuid.h"
#include "vob/check/ck_elem.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_mgr.h"
#include "vob/version/ver.h"

namespace {
namespace ck_elem_rebuild_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckelemtest::Capture;
using ckelemtest::Cont;
using ckelemtest::Element;
using ckelemtest::Servers;
using ckelemtest::Spec;

struct Args {
  int no_confirm = 1;
  uint32_t low = 0, high = 0;
  uint32_t mode = 0;
  bool trace = false;
  std::string stray;  // a file put in the element's directory of its pool
  std::function<void(vobdb::Vob &)> change;  // at each write start
  std::function<void(Servers &, Element &)> before;  // in the child, ahead of the session
  std::function<void(Servers &, Element &)> after;   // in the child, behind the session
};

class CkElemRebuild : public ckelemtest::ElemTest {
 protected:
  struct Outcome {
    int status = -1;
    uint32_t found = 99, remaining = 99;
    int ndata = 99, unref = 99;
    long bound = -1;  // version 1's container afterwards (0: none)
    int made = -1, rebound = -1;  // the container records made (58) and versions bound (63)
    std::string rmver, reconstruct;
    std::string out, err;
  };
  // Version 0 and version 2 in containers that are there, version 1 in one that is gone
  // (`three` false: versions 0 and 1 only).
  static Spec lost_middle(bool three = true) {
    Spec s;
    s.versions = three ? 3 : 2;
    s.conts = {Cont{true, true, {0}}, Cont{true, false, {1}}};
    if (three) s.conts.push_back(Cont{true, true, {2}});
    return s;
  }
  Outcome session(const Spec &spec, const Args &a) {
    Outcome o;
    const ckelemtest::Result r = with_element(spec, [&](Servers &srv, Element &x) -> int {
      if (!a.stray.empty()) {
        const std::string f = x.env->file(x.related + "\\" + a.stray);
        std::filesystem::create_directories(std::filesystem::path(f).parent_path());
        std::ofstream(f) << "stray";
      }
      if (a.trace) {
        imsg_set_trace_subsys("vob/ck_elem");
        imsg_set_trace_verbosity(1);
      }
      if (a.before) a.before(srv, x);
      srv.db.server().clear_requests();
      if (a.change) srv.db.before_each_write_start(a.change);
      uint32_t found = 99, remaining = 99;
      int32_t ndata = 99, unref = 99;
      tbs_status_t st = 0;
      {
        Capture cap;
        (void)imsg_suppress_prefix(1);
        st = ck_elem_session(x.v, "", x.element, a.mode, 1, 1, a.no_confirm, a.low, a.high, 0,
                             nullptr, &found, &remaining, &ndata, &unref);
        (void)imsg_suppress_prefix(0);
        replay(cap);
      }
      srv.db.before_each_write_start(nullptr);
      CHILD_CHECK(!map_db_trans_in_progress(x.v));
      if (a.after) a.after(srv, x);
      long bound = -1;
      {
        auto g = srv.db.lock();
        const auto it = srv.vob->ver_containers.find(x.el.versions[1]);
        bound = it != srv.vob->ver_containers.end() ? long(it->second) : 0;
      }
      const auto rm = comments_with(srv, "", 6, 16);
      const auto rc = comments_with(srv, "", 6, 70);
      fprintf(stdout, "\nRMVER<%s>\nRECON<%s>", rm.empty() ? "" : rm.front().c_str(),
              rc.empty() ? "" : rc.front().c_str());
      int made = 0, rebound = 0;
      for (const testbed::Request &q : srv.db.server().requests()) {
        if (q.proc == 58) ++made;
        if (q.proc == 63) ++rebound;
      }
      fprintf(stdout, "\nSTATUS %d %u %u %d %d %ld %d %d\n", st, found, remaining, ndata, unref,
              bound, made, rebound);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    o.out = r.out;
    o.err = r.err;
    const size_t at = r.out.rfind("\nSTATUS ");
    if (at != std::string::npos)
      (void)sscanf(r.out.c_str() + at, "\nSTATUS %d %u %u %d %d %ld %d %d", &o.status, &o.found,
                   &o.remaining, &o.ndata, &o.unref, &o.bound, &o.made, &o.rebound);
    auto between = [&](const std::string &tag) {
      const size_t p = r.out.rfind(tag);
      if (p == std::string::npos) return std::string();
      return r.out.substr(p + tag.size(), r.out.find('>', p) - p - tag.size());
    };
    o.rmver = between("RMVER<");
    o.reconstruct = between("RECON<");
    return o;
  }

  // The stand-in manager program as the operations `ops` of the manager "text_file_delta",
  // each following `scripts` (by operation); the record of earlier runs removed.
  void install_delta(const std::map<std::string, std::string> &scripts) {
    const std::string mgrs = host().path() + "/drive_c/P/lib/mgrs/text_file_delta";
    std::filesystem::create_directories(mgrs);
    for (const char *op : {"get_cont_info", "construct_version", "delete_branches_versions",
                           "create_version"}) {
      std::filesystem::remove(mgrs + "/" + op);
      ASSERT_EQ(symlink(QL_TSMGR_PATH, (mgrs + "/" + op).c_str()), 0);
      const auto it = scripts.find(op);
      host().write_file(std::string("tsmgr/script.") + op, it != scripts.end() ? it->second : "");
    }
    std::filesystem::remove(host().path() + "/tsmgr/record");
    // The source pools as new: a case's containers are not the next one's.
    std::filesystem::remove_all(stg_host("s"));
    std::filesystem::create_directories(stg_host("s"));
  }
  std::string tsmgr_record() {
    const std::string p = host().path() + "/tsmgr/record";
    return std::filesystem::exists(p) ? qltest::read_file(p) : std::string();
  }

  // A delta container of the element in a second source pool, "s2", holding `data`; the
  // manager's description of it names the element and the main branch's versions `held`,
  // and with `extra` a version the element does not have.  Its pathname in that pool.
  std::string alternate_in_other_pool(Servers &srv, Element &x, const std::vector<int> &held,
                                      bool extra, const std::string &data,
                                      std::string *file = nullptr) {
    // The pool check wants each pool's directory, the element's too.
    std::filesystem::create_directories(x.env->file(x.related));
    const db_dbid_t other = pool(srv, "s2", 1);
    char rel[1024] = "", related[1024] = "";
    CHILD_CHECK_EQ(pool_get_pname(x.v, other, 1, sizeof rel, rel), 0);
    CHILD_CHECK_EQ(
        pool_get_related_source_container_dir(x.v, other, &x.oid, sizeof related, related), 0);
    char dstr[64] = "";
    (void)tbs_oid_to_dstr(&x.oid, dstr);
    const std::string name = std::string(related) + "\\" +
                             utl_mgr_to_mgrid("text_file_delta", 0) + "-" + dstr + "-aa";
    std::string path = x.env->vs->dir() + "/" + rel + "/" + name;
    for (char &c : path)
      if (c == '\\') c = '/';
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << data;
    if (file != nullptr) *file = path;
    // Argument 2 of the description operation is the file it writes.
    std::string script = "write 2 E " + vobtest::text(x.oid) + " NIL NIL\n";
    for (int i : held) {
      tbs_oid_t oid{};
      {
        auto g = srv.db.lock();
        oid = srv.vob->find(x.el.versions[size_t(i)])->oid;
      }
      script += "write 2 V " + vobtest::text(oid) + " " + std::to_string(i) + " NIL NIL\n";
    }
    if (extra) script += "write 2 V " + vobtest::text(vobtest::oid(0x77)) + " 9 NIL NIL\n";
    host().write_file("tsmgr/script.get_cont_info", script);
    return name;
  }
  // The files of the element's directory in its own pool.
  static std::vector<std::string> element_files(Element &x) {
    std::vector<std::string> out;
    const std::string dir = x.env->file(x.related);
    if (!std::filesystem::exists(dir)) return out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(CkElemRebuild, TheDataLossPolicyRefusesTheUpdate) {
  struct Case {
    const char *name;
    bool three;
    uint32_t low, high;
    const char *refusal;
  } cases[] = {
      {"no loss allowed", true, 2147483647u, 0,
       "Fix processing resulting in data loss was not allowed."},
      {"every non-version-0 version lost", false, 0, 0,
       "Fix processing resulting in the loss of all non-version-0 versions is not allowed."},
      {"older than the limit", true, 1000, 0,
       "Fix processing resulting in the loss of versions older than "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    a.low = c.low;
    a.high = c.high;
    const Outcome o = session(lost_middle(c.three), a);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr("Unable to find the data (cleartext) of 1 versions (out of "));
    EXPECT_THAT(o.out, HasSubstr(c.refusal));
    EXPECT_THAT(o.out, HasSubstr("Updating the VOB database with the results of"));
    EXPECT_THAT(o.out, HasSubstr("The VOB database has NOT been updated."));
    EXPECT_EQ(o.remaining & 0x31u, 1u);
    EXPECT_NE(o.bound, 0) << "version 1 unbound";
    EXPECT_EQ(o.rmver, "");
  }
}

TEST_F(CkElemRebuild, AnswerNoLeavesTheDatabase) {
  install_prompt(1);
  Args a;
  a.no_confirm = 0;
  const Outcome o = session(lost_middle(), a);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(prompt_argv(), HasSubstr("making 1 versions 'ndata'"));
  EXPECT_THAT(o.out, HasSubstr("The VOB database has NOT been updated."));
  EXPECT_EQ(o.ndata, 0);
  EXPECT_NE(o.bound, 0);
}

TEST_F(CkElemRebuild, LostVersionsBecomeNdataWithTheirEvents) {
  install_prompt(0);
  Args a;
  a.no_confirm = 0;
  const Outcome o = session(lost_middle(), a);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("OK. Updating the VOB database..."));
  EXPECT_THAT(o.out, HasSubstr("The VOB database has been updated with the fixes."));
  EXPECT_THAT(o.out, HasSubstr("1 new 'ndata' versions created."));
  EXPECT_THAT(o.out, HasSubstr("Final container status:\x01\x01" "0B 0 missing, 0 misprotected."));
  EXPECT_EQ(o.ndata, 1);
  EXPECT_EQ(o.remaining & 0x31u, 0u);
  EXPECT_EQ(o.bound, 0);
  EXPECT_THAT(o.rmver, HasSubstr("unable to locate \ndata for this version"));
  EXPECT_THAT(o.reconstruct, HasSubstr("Unable to recover data for 1 versions."));
  EXPECT_THAT(o.reconstruct, HasSubstr("    \\main\\1"));
  EXPECT_THAT(o.reconstruct, HasSubstr("Additional information for use by Orvex:"));
}

// A delta-managed element whose second version lost its container: its data is taken from the
// cleartext cache and stored again by the manager program into a new container of the pool,
// and after the question the version is bound to it; a cleartext whose size is not the
// version's ends the rebuild before anything is stored.
TEST_F(CkElemRebuild, DataFromTheCleartextCache) {
  const std::string mgrs = host().path() + "/drive_c/P/lib/mgrs/text_file_delta";
  std::filesystem::create_directories(mgrs);
  std::filesystem::remove(mgrs + "/create_version");
  ASSERT_EQ(symlink(QL_TSMGR_PATH, (mgrs + "/create_version").c_str()), 0);
  // The new container (argument 5) gets the cleartext (argument 10); 104: a new container.
  host().write_file("tsmgr/script.create_version", "copy 10 5\nexit 104\n");
  struct Case {
    const char *name;
    int64_t size;  // the version's, beside its 9-byte cleartext
    bool recovered;
  } cases[] = {{"stored in a new container", 9, true}, {"size mismatch", 5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    install_prompt(0);
    std::filesystem::remove(host().path() + "/tsmgr/record");
    Spec spec;
    spec.manager = "text_file_delta";
    spec.versions = 2;
    spec.conts = {Cont{true, true, {0}}, Cont{true, false, {1}}};
    Args a;
    a.no_confirm = 0;
    a.before = [&](Servers &srv, Element &x) {
      const db_dbid_t ct = pool(srv, "cdft", 3);
      {
        auto g = srv.db.lock();
        srv.vob->modify(x.element, [&](vobdb::Object &o) { o.pools = {0, x.pool, 0, ct}; },
                        true);
        srv.vob->modify(x.el.versions[1], [&](vobdb::Object &o) { o.fstat.size = c.size; },
                        true);
      }
      char pname[1024] = "";
      CHILD_CHECK_EQ(ver_get_data_pname(x.v, x.el.versions[1], nullptr, x.element, 0,
                                        sizeof pname, pname),
                     0);
      std::string file;
      CHILD_CHECK_EQ(host_to_linux_path(host_utf16(pname).c_str(), &file), 0);
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      std::ofstream(file) << "version 1";
    };
    const Outcome o = session(spec, a);
    const std::string record = qltest::read_file(host().path() + "/tsmgr/record");
    if (c.recovered) {
      EXPECT_EQ(o.status, 0) << o.out << o.err << event_log();
      EXPECT_THAT(prompt_argv(), HasSubstr("versions were successfully recovered."));
      EXPECT_THAT(o.out, HasSubstr("The VOB database has been updated with the fixes."));
      EXPECT_EQ(o.remaining & 0x31u, 0u);
      EXPECT_EQ(o.ndata, 0);
      EXPECT_EQ(o.made, 1);
      EXPECT_GE(o.rebound, 1);
      EXPECT_GT(o.bound, 0);
      EXPECT_NE(o.bound, 701) << "still the lost container";
      // Stored as comments are, without the final line end.
      EXPECT_EQ(o.reconstruct, "All version data was recovered.");
      EXPECT_THAT(record, HasSubstr("create_version"));
    } else {
      EXPECT_EQ(o.status, TBS_ST_ERROR) << o.out << o.err;
      EXPECT_THAT(o.err, HasSubstr("Version size mismatch for \"\\main\\1\" and cleartext file"));
      EXPECT_THAT(o.err, HasSubstr("Expected 5, got 9 bytes.\nUnable to proceed.\n"
                                   "Call Customer Support for assistance.\n"));
      EXPECT_THAT(o.out + o.err, HasSubstr("The VOB database has NOT been updated."));
      EXPECT_EQ(prompt_argv(), "");
      EXPECT_EQ(o.made, 0);
      EXPECT_EQ(o.bound, 701);
      EXPECT_EQ(o.reconstruct, "");
      EXPECT_EQ(record, "");
    }
  }
}

// Whole copies of a lost version and of a version still in place lie in the element's
// directory.  Neither holds the root version, so neither is taken for the optimized rebind;
// the lost version's data is taken from its copy into a new container.  After the update the
// copy the vob server keeps for a deferred deletion stays, the other copy goes to lost+found,
// the move announced once before its dot even when the first alternate is not moved.
TEST_F(CkElemRebuild, AlternateWholeCopies) {
  Args a;
  a.trace = true;
  a.before = [&](Servers &srv, Element &x) {
    const std::string mgrid = utl_mgr_to_mgrid("whole_copy", 0);
    for (int i = 0; i < 2; ++i) {
      tbs_oid_t oid{};
      {
        auto g = srv.db.lock();
        oid = srv.vob->find(x.el.versions[size_t(i)])->oid;
      }
      char dstr[64] = "";
      (void)tbs_oid_to_dstr(&oid, dstr);
      // The scan hands out the copy of version 0 first.
      const std::string name = x.related + "\\" + mgrid + "-" + dstr + (i == 0 ? "-qq" : "-pp");
      const std::string f = x.env->file(name);
      std::filesystem::create_directories(std::filesystem::path(f).parent_path());
      std::ofstream(f) << "data";
      if (i == 0) x.env->vs->set_preserving(x.pool_rel + "\\" + name);
    }
    auto g = srv.db.lock();
    srv.vob->modify(x.el.versions[1], [](vobdb::Object &o) { o.fstat.size = 4; }, true);
  };
  Spec spec;
  spec.versions = 2;
  spec.conts = {Cont{true, true, {0}}, Cont{true, false, {1}}};
  const Outcome o = session(spec, a);
  EXPECT_EQ(o.status, 0) << o.out << o.err << event_log();
  EXPECT_THAT(o.out, HasSubstr("Found 2 alternate related containers."));
  EXPECT_THAT(o.out, HasSubstr("No acceptable alternate containers available for an optimized "
                               "rebind."));
  EXPECT_THAT(o.out, HasSubstr("The VOB database has been updated with the fixes."));
  EXPECT_EQ(o.remaining & 0x31u, 0u);
  EXPECT_EQ(o.ndata, 0);
  EXPECT_EQ(o.made, 1);
  EXPECT_EQ(o.reconstruct, "All version data was recovered.");
  EXPECT_THAT(o.out, HasSubstr("Moving unreferenced containers to the pool's lost and found "
                               "area...\n.\n"));
  // Where the two copies are now.
  std::vector<std::string> kept, adopted;
  for (const auto &e : std::filesystem::recursive_directory_iterator(stg_host("s"))) {
    const std::string p = e.path().string();
    if (!e.is_regular_file() || (!p.ends_with("-pp") && !p.ends_with("-qq"))) continue;
    (p.find("/lost+found/") != std::string::npos ? adopted : kept)
        .push_back(p.substr(p.size() - 3));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"-qq"});
  EXPECT_EQ(adopted, std::vector<std::string>{"-pp"});
}

TEST_F(CkElemRebuild, AnElementChangedBeforeTheUpdateIsLeftAlone) {
  Args a;
  a.change = [](vobdb::Vob &vob) { vob.containers[700] = "5\\3\\moved"; };
  const Outcome o = session(lost_middle(), a);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.err, HasSubstr("Element was modified by another process."));
  EXPECT_THAT(o.out, HasSubstr("The VOB database has NOT been updated."));
  EXPECT_NE(o.bound, 0);
  EXPECT_EQ(o.rmver, "");
}

// Stray files in the element's directory: one named for a manager that exists but is not
// installed, one whose manager id no manager has.  Both are skipped without a program run or
// the manager looked up by its id, and the rebuild goes on.
TEST_F(CkElemRebuild, AStrayFileOfAManagerNotInstalledIsSkipped) {
  const char *const ids[] = {utl_mgr_to_mgrid("text_file_delta", 0), "zzz"};
  for (const char *id : ids) {
    SCOPED_TRACE(id);
    Args a;
    a.trace = true;
    a.low = 2147483647u;
    a.stray = std::string(id) + "-0123456789abcdef0123456789abcdef-zz";
    const Outcome o = session(lost_middle(), a);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr("UNRELATED "));
    EXPECT_THAT(o.out, HasSubstr("Found 0 alternate related containers."));
    EXPECT_THAT(o.out, HasSubstr("The VOB database has NOT been updated."));
    EXPECT_THAT(o.out + o.err, Not(HasSubstr("manager id")));
    EXPECT_FALSE(std::filesystem::exists(host().path() + "/tsmgr/record"));
  }
}

// The element's one container, holding versions 0 and 1, is gone; a container of the element
// in another source pool holds both (and, pruned away, a version the element does not have).
// The optimized rebind clones it into the element's pool and binds both versions to the clone;
// a pruning that keeps the container as it was while there were versions to prune is an
// internal error and leaves nothing behind.
TEST_F(CkElemRebuild, OptimizedRebindClonesARelatedAlternate) {
  struct Case {
    const char *name;
    bool extra;
    const char *prune;  // the pruning's script
    int status;
  } cases[] = {
      {"equal alternate, cloned as it is", false, "exit 1\n", 0},
      {"superset, pruned into a new container", true, "copy 1 2\nexit 103\n", 0},
      {"superset, pruning answers the container unchanged", true, "exit 102\n", TBS_ST_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    install_delta({{"delete_branches_versions", c.prune}});
    Spec spec;
    spec.manager = "text_file_delta";
    spec.versions = 2;
    spec.conts = {Cont{true, false, {0, 1}}};
    std::string alt_file;
    Args a;
    a.trace = true;
    a.before = [&](Servers &srv, Element &x) {
      (void)alternate_in_other_pool(srv, x, {0, 1}, c.extra, "both versions", &alt_file);
    };
    a.after = [&](Servers &srv, Element &x) {
      long v0 = 0, v1 = 0;
      std::string name;
      {
        auto g = srv.db.lock();
        const auto at0 = srv.vob->ver_containers.find(x.el.versions[0]);
        const auto at1 = srv.vob->ver_containers.find(x.el.versions[1]);
        v0 = at0 != srv.vob->ver_containers.end() ? long(at0->second) : 0;
        v1 = at1 != srv.vob->ver_containers.end() ? long(at1->second) : 0;
        const auto n = srv.vob->containers.find(db_dbid_t(v1));
        if (n != srv.vob->containers.end()) name = n->second;
      }
      std::string data;
      if (!name.empty() && std::filesystem::exists(x.env->file(name)))
        data = qltest::read_file(x.env->file(name));
      fprintf(stdout, "\nSAME %d\nCLONE<%s>\nDATA<%s>\nFILES %zu\nALT %d\n", v0 == v1 ? 1 : 0,
              name.c_str(), data.c_str(), element_files(x).size(),
              std::filesystem::exists(alt_file) ? 1 : 0);
    };
    const Outcome o = session(spec, a);
    auto field = [&](const std::string &tag) {
      const size_t p = o.out.rfind(tag);
      if (p == std::string::npos) return std::string();
      const size_t from = p + tag.size();
      return o.out.substr(from, o.out.find_first_of(">\n", from) - from);
    };
    const std::string record = tsmgr_record();
    EXPECT_THAT(record, HasSubstr("get_cont_info"));
    EXPECT_EQ(record.find("delete_branches_versions") != std::string::npos, c.extra);
    if (c.extra) {
      EXPECT_THAT(record, HasSubstr("-versions\t" + vobtest::text(vobtest::oid(0x77))));
    }
    // Nothing is constructed or stored again: the versions' data is the clone's.
    EXPECT_THAT(record, Not(HasSubstr("construct_version")));
    EXPECT_THAT(record, Not(HasSubstr("create_version")));
    if (c.status == 0) {
      EXPECT_EQ(o.status, 0) << o.out << o.err << event_log();
      EXPECT_THAT(o.out, HasSubstr("Cloned an existing container for 2 (out of 0) versions."));
      EXPECT_THAT(o.out, HasSubstr("The VOB database has been updated with the fixes."));
      EXPECT_EQ(o.made, 1);
      EXPECT_EQ(o.ndata, 0);
      EXPECT_EQ(o.remaining & 0x31u, 0u);
      EXPECT_EQ(o.reconstruct, "All version data was recovered.");
      EXPECT_GT(o.bound, 0);
      EXPECT_NE(o.bound, 700);
      EXPECT_EQ(field("\nSAME "), "1");
      EXPECT_THAT(field("CLONE<"), ::testing::StartsWith("5\\"));
      EXPECT_EQ(field("DATA<"), "both versions");
      // The pruned copy in the other pool is gone; the alternate went to lost+found.
      EXPECT_EQ(field("\nFILES "), "1");
      EXPECT_EQ(field("\nALT "), "0");
    } else {
      EXPECT_EQ(o.status, TBS_ST_ERROR) << o.out << o.err;
      EXPECT_THAT(o.err, HasSubstr("INTERNAL ERROR detected"));
      EXPECT_THAT(o.out + o.err, HasSubstr("The VOB database has NOT been updated."));
      EXPECT_THAT(o.out, Not(HasSubstr("Cloned an existing container")));
      EXPECT_EQ(o.made, 0);
      EXPECT_EQ(o.bound, 700);
      EXPECT_EQ(field("\nFILES "), "0");
      EXPECT_EQ(field("\nALT "), "1");
    }
  }
}

// A lost version 1 whose data only a container in another pool holds (without the root
// version, so it is no candidate for the optimized rebind): constructed from it by the
// manager into a temporary file, or the container itself when the manager says it holds the
// data; a manager that finds no data for the version there ends the rebuild.  The temporary
// cleartext is gone on every path.
TEST_F(CkElemRebuild, DataConstructedFromAnAlternate) {
  struct Case {
    const char *name;
    const char *construct;
    int status;
  } cases[] = {
      {"into a temporary file", "copy 1 2\nexit 102\n", 0},
      {"the container holds the data", "exit 101\n", 0},
      {"no data for the version", "exit 2\n", TBS_ST_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    install_delta({{"construct_version", c.construct}, {"create_version", "copy 10 5\nexit 104\n"}});
    std::filesystem::remove_all(host().path() + "/drive_c/tmp");
    Args a;
    a.trace = true;
    a.before = [&](Servers &srv, Element &x) {
      (void)alternate_in_other_pool(srv, x, {1}, false, "version 1");
      auto g = srv.db.lock();
      srv.vob->modify(x.el.versions[1], [](vobdb::Object &o) { o.fstat.size = 9; }, true);
    };
    Spec spec = lost_middle(false);
    spec.manager = "text_file_delta";
    const Outcome o = session(spec, a);
    const std::string record = tsmgr_record();
    EXPECT_THAT(record, HasSubstr("construct_version"));
    EXPECT_THAT(o.out, HasSubstr("Found 1 alternate related containers."));
    // The lost container's version 0 is missing from the alternate: never a clone.
    EXPECT_THAT(record, Not(HasSubstr("delete_branches_versions")));
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(host().path() + "/drive_c/tmp"))
      if (e.path().filename().string().starts_with("ckvob_construct_ver."))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    if (c.status == 0) {
      EXPECT_EQ(o.status, 0) << o.out << o.err << event_log();
      EXPECT_THAT(o.out, HasSubstr("The VOB database has been updated with the fixes."));
      EXPECT_EQ(o.made, 1);
      EXPECT_EQ(o.ndata, 0);
      EXPECT_NE(o.bound, 701);
      EXPECT_EQ(o.reconstruct, "All version data was recovered.");
    } else {
      EXPECT_EQ(o.status, TBS_ST_ERROR) << o.out << o.err;
      EXPECT_THAT(o.err, HasSubstr("No data for version \"\\main\\1\" in alternate container \"5\\"));
      EXPECT_THAT(o.err, HasSubstr("-aa\"\nINTERNAL ERROR detected"));
      EXPECT_THAT(o.out + o.err, HasSubstr("The VOB database has NOT been updated."));
      EXPECT_EQ(o.made, 0);
      EXPECT_EQ(o.bound, 701);
      EXPECT_THAT(record, Not(HasSubstr("create_version")));
    }
  }
}

}  // namespace ck_elem_rebuild_test
}  // namespace
