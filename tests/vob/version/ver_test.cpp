// Version reads against hostA's database stand-in: numbers, identifier strings, predecessors
// with data, container pathnames (and the container names that must not leave their pool),
// batch reads by chunk with their fallbacks, labels, inherited hyperlinks, tasks, the interest
// probe, and the version message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"
#include "read_frame_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/version/ver.h"

namespace {
namespace ver_test {

using readtest::count_of;
using readtest::fresh;
using readtest::one_pair;
using readtest::sent;
using readtest::Capture;
using readtest::Traced;
using vobtest::Servers;

constexpr vob_mtype_t kPool = 12;
constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kHltype = 21;

// \main with 4 versions, each holding data in container "c<n>" but version 2 (it shares its
// predecessor's); \main\dev sprouting from main 1 with 2 versions (neither has data) and a
// checkout.  The element's source pool "sdft" and cleartext pool "cdft".
struct Tree {
  db_dbid_t element = 0, main = 0, dev = 0, ckout = 0, eltype = 0, spool = 0, cpool = 0;
  std::vector<db_dbid_t> on_main, on_dev;
  std::vector<db_dbid_t> containers;
};

Tree tree(Servers &s, const std::string &manager = "text_file_delta") {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  Tree t;
  const auto e = f.element("foo.c", 4);
  t.element = e.element;
  t.main = e.main;
  t.on_main = e.versions;
  t.dev = f.branch(e.versions[1], "dev");
  t.on_dev = {f.version(t.dev), f.version(t.dev)};
  t.ckout = f.version(t.dev);
  // A checked-out placeholder has no number.
  s.vob->modify(t.ckout, [](vobdb::Object &o) { o.number = UINT32_MAX; }, true);
  s.vob->queries.ckouts[t.ckout] = f.object(vobdb::Object{});
  vobdb::Object type;
  type.mtype = vobdb::kMtypeElementType;
  type.name = "ftype";
  type.type_word = 5;
  type.manager = manager;
  t.eltype = f.object(type);
  vobdb::Object pool;
  pool.mtype = kPool;
  pool.name = "sdft";
  pool.pool_kind = 1;
  t.spool = f.object(pool);
  pool.name = "cdft";
  pool.pool_kind = 3;
  t.cpool = f.object(pool);
  const db_dbid_t eltype = t.eltype, spool = t.spool, cpool = t.cpool;
  s.vob->modify(t.element, [&](vobdb::Object &o) {
    o.type = eltype;
    o.pools = {0, spool, 0, cpool};
  }, true);
  for (size_t i = 0; i < t.on_main.size(); ++i) {
    if (i == 2) continue;
    const db_dbid_t c = 9000 + db_dbid_t(i);
    s.vob->containers[c] = "c" + std::to_string(i);
    s.vob->ver_containers[t.on_main[i]] = c;
    t.containers.push_back(c);
  }
  return t;
}

// The procedures of each outermost read transaction `call` starts, in order: the session core
// traces each start at level 4 of "vob/map", and the stand-in has received every earlier
// request by then.
template <class Call>
std::vector<std::vector<uint32_t>> transactions(Servers &s, Call call) {
  struct Marks {
    Servers *s;
    std::vector<size_t> at;
    static int append(void *data, const char *text) {
      auto *m = static_cast<Marks *>(data);
      if (strstr(text, "auto-starting transaction") != nullptr)
        m->at.push_back(m->s->db.server().requests().size());
      return 0;
    }
  } marks{&s, {}};
  imsg_append_proc_t out = nullptr, err = nullptr;
  void *out_data = nullptr, *err_data = nullptr;
  imsg_get_redirect_info(&out, &out_data, &err, &err_data);
  imsg_redirect_output(&Marks::append, &marks, &Marks::append, &marks);
  imsg_set_trace_subsys("vob/map");
  imsg_set_trace_verbosity(4);
  const size_t first = s.db.server().requests().size();
  call();
  imsg_set_trace_verbosity(0);
  imsg_redirect_output(out, out_data, err, err_data);
  const auto all = s.db.server().requests();
  std::vector<std::vector<uint32_t>> per;
  for (size_t i = 0; i < marks.at.size(); ++i) {
    const size_t end = i + 1 < marks.at.size() ? marks.at[i + 1] : all.size();
    std::vector<uint32_t> procs;
    for (size_t k = std::max(marks.at[i], first); k < end; ++k) procs.push_back(all[k].proc);
    per.push_back(procs);
  }
  return per;
}
// How many of `proc` each transaction holds.
std::vector<size_t> per_trans(const std::vector<std::vector<uint32_t>> &trans, uint32_t proc) {
  std::vector<size_t> out;
  for (const auto &t : trans) out.push_back(count_of(t, proc));
  return out;
}

class VerRead : public objtest::ObjTest {
 protected:
  // hostA's handle with its caches on or off, opened by a first read.
  static vobh_t handle(Servers &s, bool caches) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    (void)map_all_cache_action(h, caches ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0);
    int flag = 0;
    (void)map_is_replicated(h, &flag);
    s.db.server().clear_requests();
    return h;
  }
};

TEST(VerMsgs, TheVersionTableByIndexWithItsIds) {
  const imsg_msg_table_t *t = _ver_vob_msg_table_adr();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/ver");
  EXPECT_EQ(t->set, 28);
  ASSERT_EQ(t->count, 22);
  struct Row {
    int index, id;
    const char *text;
  };
  const Row rows[] = {{0, 1, "Version label of type \"%s\" already on element.\n"},
                      {6, 7, "Unrecognized container status returned by version manager: %d.\n"},
                      {7, 11, "Moved label \"%s\" from version \"%s\"."},
                      {10, 17, "Version has no data.\n"},
                      {15, 22, "Trouble applying label to dbid \"0x%x\".\n"},
                      {16, 24, "Cannot modify an lbtype that is a version map.\n"},
                      {21, 33, "Can't apply modmaster label type to checked out version.\n"}};
  for (const Row &r : rows) {
    EXPECT_EQ(t->ids[r.index], r.id) << r.index;
    EXPECT_STREQ(t->texts[r.index], r.text) << r.index;
  }
}

// A number is one read of 38 inside one transaction; a checkout's -1 is the answer 1002 once
// the database knows the checkout, and a -1 without one is handed out as it is.
TEST_F(VerRead, NumbersAndTheCheckoutsThatHaveNone) {
  const auto r = with_vob([&](Servers &s) {
    Tree t = tree(s);
    db_dbid_t stray = 0;
    {
      auto g = s.db.lock();
      stray = vobdb::Fixture(*s.vob).version(t.dev);
      s.vob->modify(stray, [](vobdb::Object &o) { o.number = UINT32_MAX; }, true);
    }
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      uint32_t n = 7;
      fresh(s, h);
      CHILD_CHECK_EQ(ver_get_ver_num(h, t.on_main[3], &n), 0);
      CHILD_CHECK_EQ(n, 3u);
      CHILD_CHECK(one_pair(sent(s)));
      CHILD_CHECK_EQ(count_of(sent(s), 38), 1u);
      CHILD_CHECK_EQ(ver_get_ver_num(h, t.ckout, &n), TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(n, UINT32_MAX);
      CHILD_CHECK_EQ(ver_get_ver_num(h, stray, &n), 0);
      CHILD_CHECK_EQ(n, UINT32_MAX);
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The identifier: the branch pathname, "\\" and the number, or the name of the CHECKEDOUT
// label type for a checkout; a buffer one byte short is refused, an unreadable version is the
// answer 1002 with the buffer untouched, and the kind is checked traced or not.
TEST_F(VerRead, IdentifierStrings) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    db_dbid_t dev4 = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      f.version(t.dev);
      f.version(t.dev);
      dev4 = f.version(t.dev);  // numbered after the checkout's place: 2, 3, 4
      s.vob->modify(dev4, [](vobdb::Object &o) { o.number = 4; }, true);
      const db_dbid_t co = f.type(kLbtype, "CHECKEDOUT");
      CHILD_CHECK_EQ(s.vob->start_trans(2, 1), 0);
      CHILD_CHECK_EQ(s.vob->set_wk(10, co), 0);
      CHILD_CHECK_EQ(s.vob->end_trans(), 0);
    }
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      struct Case {
        db_dbid_t version;
        std::string text;
      };
      const Case cases[] = {{dev4, "\\main\\dev\\4"},
                            {t.ckout, "\\main\\dev\\CHECKEDOUT"},
                            {t.on_main[0], "\\main\\0"}};
      for (const Case &c : cases) {
        char buf[64];
        fresh(s, h);
        CHILD_CHECK_EQ(ver_get_idstr(h, c.version, c.text.size() + 1, buf), 0);
        CHILD_CHECK_EQ(std::string(buf), c.text);
        CHILD_CHECK(one_pair(sent(s)));
        strcpy(buf, "untouched");
        CHILD_CHECK_EQ(ver_get_idstr(h, c.version, c.text.size(), buf), TBS_ST_ENAMETOOLONG);
      }
      char buf[64];
      Capture cap;
      CHILD_CHECK_EQ(ver_get_idstr(h, t.dev, sizeof buf, buf), TBS_ST_ERROR);
      CHILD_CHECK(cap.take().find("not supported for object of type") != std::string::npos);
      map_unregister_vob(&h);
    }
    // A version the caller may not read.
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 2;
      s.vob->permissions[dev4][""] = 0;
      s.vob->permissions[t.element][""] = 0;
    }
    const auto mapper = mapper_on_a();  // the credential forms of the access check ask it
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    char buf[64];
    strcpy(buf, "untouched");
    CHILD_CHECK_EQ(ver_get_idstr(h, dev4, sizeof buf, buf), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(std::string(buf), "untouched");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The read frame: a wrong kind is refused before the database is asked only while "vob/ver"
// traces at level 1; otherwise the database's answer decides.  The facts of a container update
// refuse a missing version or container before any transaction.
TEST_F(VerRead, KindsCheckedWhileTracedAndTheContainerUpdateFacts) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    for (int level : {0, 1}) {
      Traced traced("vob/ver", level);
      Capture cap;
      uint32_t n = 0;
      s.db.server().clear_requests();
      CHILD_CHECK(ver_get_ver_num(h, t.main, &n) != 0);
      const bool refused = cap.take().find("not supported for object of type") != std::string::npos;
      CHILD_CHECK_EQ(refused, level == 1);
      CHILD_CHECK_EQ(count_of(sent(s), 38), level == 1 ? 0u : 1u);
    }
    tbs_oid_t ver_oid = vobtest::oid(1), branch_oid = vobtest::oid(2);
    uint32_t number = 9;
    char name[64];
    Capture cap;
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(ver_get_cont_upd_info(h, t.on_main[1], 0, &ver_oid, &number, &branch_oid,
                                         sizeof name, name),
                   TBS_ST_ERROR);
    CHILD_CHECK(cap.take().find("Unexpected error.") != std::string::npos);
    CHILD_CHECK(sent(s).empty());
    CHILD_CHECK_EQ(number, 0u);
    CHILD_CHECK_EQ(ver_get_cont_upd_info(h, t.on_main[1], 9001, &ver_oid, &number, &branch_oid,
                                         sizeof name, name),
                   0);
    CHILD_CHECK_EQ(number, 1u);
    CHILD_CHECK_EQ(std::string(name), "c1");
    {
      auto g = s.db.lock();
      CHILD_CHECK(memcmp(&ver_oid, &s.vob->find(t.on_main[1])->oid, sizeof ver_oid) == 0);
      CHILD_CHECK(memcmp(&branch_oid, &s.vob->find(t.main)->oid, sizeof branch_oid) == 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VerRead, TheNearestPredecessorWithData) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    {
      // A version none of whose predecessors holds data.
      auto g = s.db.lock();
      s.vob->ver_containers.erase(t.on_main[0]);
      s.vob->ver_containers.erase(t.on_main[1]);
    }
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t version, with_data, container;
    };
    const Case cases[] = {{t.on_main[3], t.on_main[3], 9003},  // its own data
                          {t.on_main[2], 0, 0},                // main 1 and 0 hold none either
                          {t.on_dev[1], 0, 0}};                // back through dev to main 1, 0
    for (const Case &c : cases) {
      tbs_dbid_t with = 99, container = 99;
      fresh(s, h);
      CHILD_CHECK_EQ(ver_get_data_pred_ver(h, c.version, &with, &container), 0);
      CHILD_CHECK_EQ(with, c.with_data);
      CHILD_CHECK_EQ(container, c.container);
      CHILD_CHECK(one_pair(sent(s)));
    }
    tbs_dbid_t pred = 99;
    CHILD_CHECK_EQ(ver_get_pred_ver(h, t.on_dev[0], &pred), 0);
    CHILD_CHECK_EQ(pred, t.on_main[1]);
    CHILD_CHECK_EQ(ver_get_pred_ver(h, t.on_main[0], &pred), 0);
    CHILD_CHECK_EQ(pred, 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The container pathnames: the name alone, the source pathname in either pool form, the data
// pathname from the source pool for whole copies and from the cleartext pool otherwise, and
// the answer 1002 for a version without data.
TEST_F(VerRead, ContainerAndDataPathnames) {
  for (const char *manager : {"text_file_delta", "whole_copy"}) {
    SCOPED_TRACE(manager);
    const bool whole = strcmp(manager, "whole_copy") == 0;
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, manager);
      vobh_t h = handle(s, false);
      CHILD_CHECK(h != nullptr);
      char buf[1024];
      fresh(s, h);
      CHILD_CHECK_EQ(ver_get_container_pname(h, t.on_main[1], 1, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), "c1");
      CHILD_CHECK(one_pair(sent(s)));
      CHILD_CHECK_EQ(ver_get_container_pname(h, t.on_main[1], 1, 2, buf), TBS_ST_ENAMETOOLONG);
      CHILD_CHECK_EQ(ver_get_container_pname(h, t.on_main[1], 0, sizeof buf, buf), 0);
      const std::string full = buf;
      CHILD_CHECK_EQ(full, std::string("\\\\hostA\\vobs\\a.vbs\\s\\sdft\\c1"));
      CHILD_CHECK_EQ(ver_get_source_pname(h, t.on_main[1], 0, 1, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), std::string("s\\sdft\\c1"));
      CHILD_CHECK_EQ(ver_get_source_pname(h, t.on_main[1], t.element, 0, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), full);
      CHILD_CHECK_EQ(ver_get_container_pname(h, t.on_main[2], 0, sizeof buf, buf), TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(std::string(buf), "");
      CHILD_CHECK_EQ(ver_get_source_pname(h, t.on_main[2], 0, 1, sizeof buf, buf), TBS_ST_NOT_FOUND);

      char first[1024], second[1024];
      CHILD_CHECK_EQ(ver_get_data_pname_ext(h, t.on_main[1], nullptr, 0, 0, first, 0, second),
                     TBS_ST_EINVAL);
      strcpy(first, "untouched");
      fresh(s, h);
      CHILD_CHECK_EQ(ver_get_data_pname_ext(h, t.on_main[1], nullptr, 0, 0, first, sizeof second,
                                            second),
                     0);
      CHILD_CHECK(one_pair(sent(s)));
      CHILD_CHECK_EQ(std::string(first), "untouched");
      const std::string local = second;
      // A whole copy is read from its source container, other versions from the cleartext
      // container named after the version's oid.
      const std::string leaf = whole ? "c1" : local.substr(local.rfind("cdft\\") + 5);
      CHILD_CHECK_EQ(local, std::string(whole ? "\\\\hostA\\vobs\\a.vbs\\s\\sdft\\"
                                              : "\\\\hostA\\vobs\\a.vbs\\c\\cdft\\") +
                                leaf);
      CHILD_CHECK(whole || leaf.find("00000007") != std::string::npos);
      CHILD_CHECK_EQ(ver_get_data_pname_ext(h, t.on_main[1], nullptr, 0, sizeof first, first,
                                            sizeof second, second),
                     0);
      CHILD_CHECK_EQ(std::string(second), local);
      CHILD_CHECK_EQ(std::string(first), std::string(whole ? "s\\sdft\\" : "c\\cdft\\") + leaf);
      CHILD_CHECK_EQ(ver_get_data_pname(h, t.on_main[1], nullptr, 0, 1, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), std::string(first));
      CHILD_CHECK_EQ(ver_get_data_pname(h, t.on_main[1], nullptr, 0, 0, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), local);
      CHILD_CHECK_EQ(ver_get_data_pname_ext(h, t.on_main[2], nullptr, 0, sizeof first, first,
                                            sizeof second, second),
                     TBS_ST_NOT_FOUND);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A damaged record whose container name is absolute or climbs out with ".." names a file
// outside the pool: each pathname read refuses it as an internal error before joining it.
TEST_F(VerRead, ContainerNamesThatLeaveThePoolAreRefused) {
  const char *const names[] = {"/etc/passwd", "\\secret", "../../etc/passwd", "a/../../b",
                               "a\\..\\..\\b", "C:\\x", ".."};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, "whole_copy");
      {
        auto g = s.db.lock();
        s.vob->containers[9001] = name;
      }
      vobh_t h = handle(s, false);
      CHILD_CHECK(h != nullptr);
      Capture cap;
      char buf[1024], local[1024];
      CHILD_CHECK_EQ(ver_get_container_pname(h, t.on_main[1], 0, sizeof buf, buf), TBS_ST_ERROR);
      CHILD_CHECK_EQ(std::string(buf), "");
      CHILD_CHECK_EQ(ver_get_source_pname(h, t.on_main[1], 0, 0, sizeof buf, buf), TBS_ST_ERROR);
      CHILD_CHECK_EQ(ver_get_data_pname_ext(h, t.on_main[1], nullptr, 0, sizeof buf, buf,
                                            sizeof local, local),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(std::string(buf) + std::string(local), "");
      const std::string printed = cap.take();
      size_t seen = 0;
      for (size_t at = printed.find("Unexpected error."); at != std::string::npos;
           at = printed.find("Unexpected error.", at + 1))
        ++seen;
      CHILD_CHECK_EQ(seen, 3u);
      // The name alone is no pathname and is handed out as recorded.
      CHILD_CHECK_EQ(ver_get_container_pname(h, t.on_main[1], 1, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), name);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(VerRead, AnnotatingAVersionWithoutData) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    Capture cap;
    CHILD_CHECK_EQ(ver_get_annotated_data(h, t.on_main[2], 0, "-all"), TBS_ST_ERROR);
    CHILD_CHECK(cap.take().find("Version has no data.") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Many versions' facts by chunk: each chunk one call in a read transaction of its own, the
// next chunk starting behind what the server handled; a server without the call is asked
// again from the first version, one read per version, 100 a transaction.
// Its own suite, so that the chunked batches (the longest case) run as a test entry of their
// own beside the other version reads.
class VerBatch : public VerRead {};

TEST_F(VerBatch, ReadsByChunk) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    std::vector<db_dbid_t> versions;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      for (int i = 0; i < 229; ++i) versions.push_back(f.version(t.main));
    }
    versions.push_back(t.ckout);
    const size_t n = versions.size();  // 230
    db_dbid_t dev_type = 0;
    {
      auto g = s.db.lock();
      dev_type = vobdb::Fixture(*s.vob).type(vobdb::kMtypeBranchType, "dev");
    }
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      std::vector<tbs_dbid_t> elements(n), branches(n);
      std::vector<uint32_t> numbers(n);
      tbs_status_t st = 1;
      auto details = [&] {
        st = ver_get_details(h, int32_t(n), versions.data(), elements.data(), branches.data(),
                             numbers.data());
      };
      // A server handling 60 of each chunk: the next one starts behind them.
      {
        auto g = s.db.lock();
        s.db.reads().batch_cap = 60;
      }
      auto trans = transactions(s, details);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK((per_trans(trans, 352) == std::vector<size_t>{1, 1, 1, 1}));
      std::vector<size_t> asked;
      s.db.each_request<352>([&](const auto &over) { asked.push_back(over.versions.versions_len); });
      CHILD_CHECK((asked == std::vector<size_t>{100, 100, 100, 50}));
      {
        auto g = s.db.lock();
        s.db.reads().batch_cap = 0;
      }
      CHILD_CHECK_EQ(elements[229], t.element);
      CHILD_CHECK_EQ(branches[0], t.main);
      CHILD_CHECK_EQ(branches[229], t.dev);
      CHILD_CHECK_EQ(numbers[229], UINT32_MAX);
      CHILD_CHECK_EQ(numbers[228], 232u);

      // Withdrawn: the same results, one version at a time, 100/100/30 a transaction.
      {
        auto g = s.db.lock();
        s.db.reads().withdrawn.insert(352);
      }
      std::fill(elements.begin(), elements.end(), 0);
      std::fill(numbers.begin(), numbers.end(), 0);
      trans = transactions(s, details);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK((per_trans(trans, 38) == std::vector<size_t>{0, 100, 100, 30}));
      CHILD_CHECK_EQ(elements[5], t.element);
      CHILD_CHECK_EQ(numbers[229], UINT32_MAX);
      CHILD_CHECK_EQ(numbers[100], 104u);
      {
        auto g = s.db.lock();
        s.db.reads().withdrawn.erase(352);
      }

      // Elements: 354 in chunks of 100, and one read per version once withdrawn.
      auto elems = [&] { st = ver_get_elems(h, int32_t(n), versions.data(), elements.data()); };
      trans = transactions(s, elems);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK((per_trans(trans, 354) == std::vector<size_t>{1, 1, 1}));
      {
        auto g = s.db.lock();
        s.db.reads().withdrawn.insert(354);
      }
      std::fill(elements.begin(), elements.end(), 0);
      trans = transactions(s, elems);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(trans.size(), 4u);  // the refused chunk, then 100/100/30
      CHILD_CHECK(std::all_of(elements.begin(), elements.end(),
                              [&](tbs_dbid_t e) { return e == t.element; }));
      {
        auto g = s.db.lock();
        s.db.reads().withdrawn.erase(354);
      }

      // Branch types: 345 in chunks of 50; 12 has no fallback.
      std::vector<tbs_dbid_t> types(n);
      trans = transactions(s, [&] {
        st = ver_get_branch_types(h, int32_t(n), versions.data(), types.data());
      });
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK((per_trans(trans, 345) == std::vector<size_t>{1, 1, 1, 1, 1}));
      CHILD_CHECK_EQ(types[229], dev_type);
      s.db.script_status(345, 12);
      CHILD_CHECK(ver_get_branch_types(h, int32_t(n), versions.data(), types.data()) != 0);
      s.db.clear_script(345);
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Component roots: a record unlike its confirming id counts as none; a first version without
// one, in a VOB whose root directory carries a "ComponentRootDir" hyperlink, gives the root
// directory to every version.
TEST_F(VerRead, ElementsWithTheirComponentRoots) {
  for (bool root_link : {false, true}) {
    SCOPED_TRACE(root_link ? "root linked" : "no link");
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s);
      db_dbid_t other = 0, root = 0, crd = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const auto e = f.element("bar.c", 1);
        other = e.versions[0];
        vobdb::Object dir;
        dir.mtype = 2;
        dir.name = "root";
        root = f.object(dir);
        dir.name = "comp";
        crd = f.object(dir);
        s.vob->modify(t.element, [&](vobdb::Object &o) { o.crde = o.crde_confirm = crd; }, true);
        s.vob->modify(e.element, [&](vobdb::Object &o) {  // damaged
          o.crde = crd;
          o.crde_confirm = crd + 1;
        }, true);
        vobdb::Object type;
        type.mtype = kHltype;
        type.name = "ComponentRootDir";
        const db_dbid_t hltype = f.object(type);
        CHILD_CHECK_EQ(s.vob->start_trans(2, 1), 0);
        CHILD_CHECK_EQ(s.vob->set_wk(2, root), 0);
        CHILD_CHECK_EQ(s.vob->set_wk(66, hltype), 0);
        CHILD_CHECK_EQ(s.vob->end_trans(), 0);
        if (root_link) {
          vobdb::HlinkArrows::Arrow a;
          a.type = hltype;
          a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
          a.hlink = vobtest::oid(50);
          a.from_obj = vobtest::oid(51);
          a.to_obj = s.vob->find(root)->oid;
          s.db.hlinks().by_vob[s.vob][1] = a;
          s.db.reads().arrows[root].push_back({1, hltype, false});
        }
      }
      vobh_t h = handle(s, false);
      CHILD_CHECK(h != nullptr);
      std::vector<tbs_dbid_t> versions = {other, t.on_main[0]};
      for (int i = 0; i < 60; ++i) versions.push_back(t.on_main[1]);
      std::vector<tbs_dbid_t> elements(versions.size()), crdes(versions.size());
      tbs_status_t st = 1;
      const auto trans = transactions(s, [&] {
        st = ver_get_elems_crdes(h, int32_t(versions.size()), versions.data(), elements.data(),
                                 crdes.data());
      });
      CHILD_CHECK_EQ(st, 0);
      // 50 and 12, then the root directory's hyperlink.
      CHILD_CHECK((per_trans(trans, 344) == std::vector<size_t>{1, 1, 0}));
      CHILD_CHECK_EQ(elements[1], t.element);
      if (root_link) {
        CHILD_CHECK(std::all_of(crdes.begin(), crdes.end(), [&](tbs_dbid_t c) { return c == root; }));
      } else {
        CHILD_CHECK_EQ(crdes[0], 0u);
        CHILD_CHECK_EQ(crdes[1], crd);
        CHILD_CHECK_EQ(crdes[61], crd);
      }
      s.db.script_status(344, 12);
      CHILD_CHECK(ver_get_elems_crdes(h, int32_t(versions.size()), versions.data(),
                                      elements.data(), crdes.data()) != 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Labels through the cursor, the label test that stops at the first match, and the probe of
// what makes a version worth showing (tasks only from feature level 7).
TEST_F(VerRead, LabelsAndTheInterestProbe) {
  for (vob_feature_level_t level : {6, 8}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      const Tree t = tree(s);
      std::vector<db_dbid_t> labels;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        for (int i = 0; i < 20; ++i) {
          const db_dbid_t lb = f.type(kLbtype, "L" + std::to_string(i));
          labels.push_back(lb);
          s.vob->types.labels[lb].push_back(t.on_main[1]);
        }
        s.db.reads().tasks[t.on_main[1]].push_back({4242, "task1", 1});
        s.db.reads().tasks[t.on_main[3]].push_back({4242, "task1", 1});
      }
      vobh_t h = handle(s, false);
      CHILD_CHECK(h != nullptr);
      ob_cursor_t *cursor = nullptr;
      std::vector<tbs_dbid_t> all;
      do {
        tbs_dbid_t page[7];
        int32_t n = 0;
        CHILD_CHECK_EQ(ver_next_labels(h, t.on_main[1], &cursor, 7, page, &n), 0);
        all.insert(all.end(), page, page + n);
      } while (cursor != nullptr);
      CHILD_CHECK(all == labels);
      int has = 7;
      CHILD_CHECK_EQ(ver_has_label(h, t.on_main[1], labels[18], &has), 0);
      CHILD_CHECK_EQ(has, 1);
      CHILD_CHECK_EQ(ver_has_label(h, t.on_main[0], labels[18], &has), 0);
      CHILD_CHECK_EQ(has, 0);
      fresh(s, h);
      CHILD_CHECK_EQ(ver_has_label(h, t.on_main[1], labels[2], &has), 0);
      CHILD_CHECK_EQ(has, 1);
      CHILD_CHECK_EQ(count_of(sent(s), 95), 1u);  // 16 a call, the first page has it
      CHILD_CHECK(one_pair(sent(s)));
      CHILD_CHECK_EQ(h->open_cursors, 0);

      uint32_t found = 0;
      CHILD_CHECK_EQ(ver_is_interesting(h, t.on_main[1], 0x1f, &found), 0);
      CHILD_CHECK_EQ(found, level >= 7 ? 0x16u : 0x6u);  // labels, dev sprouts here, tasks
      CHILD_CHECK_EQ(ver_is_interesting(h, t.on_main[0], 0x1f, &found), 0);
      CHILD_CHECK_EQ(found, 0u);
      CHILD_CHECK_EQ(ver_is_interesting(h, t.on_main[3], 0x10, &found), 0);
      CHILD_CHECK_EQ(found, level >= 7 ? 0x10u : 0u);
      CHILD_CHECK_EQ(h->open_cursors, 0);

      // The versions of a task, by name or by dbid; nothing asked below level 7.
      for (bool by_id : {false, true}) {
        const tbs_dbid_t id = 4242;
        s.db.server().clear_requests();
        std::vector<tbs_dbid_t> got;
        ob_cursor_t *c = nullptr;
        int calls = 0;
        do {
          tbs_dbid_t page[1];
          int32_t n = 0;
          CHILD_CHECK_EQ(ver_task_get_vers(h, by_id ? nullptr : "task1", by_id ? &id : nullptr,
                                           &c, 1, page, &n),
                         0);
          got.insert(got.end(), page, page + n);
          ++calls;
        } while (c != nullptr);
        if (level >= 7) {
          CHILD_CHECK((got == std::vector<tbs_dbid_t>{t.on_main[1], t.on_main[3]}));
        } else {
          CHILD_CHECK(got.empty());
          CHILD_CHECK_EQ(calls, 1);
          CHILD_CHECK_EQ(count_of(sent(s), 462), 0u);
        }
      }
      Capture cap;
      ob_cursor_t *c = nullptr;
      tbs_dbid_t page[1];
      int32_t n = 0;
      CHILD_CHECK_EQ(ver_task_get_vers(h, nullptr, nullptr, &c, 1, page, &n), TBS_ST_EINVAL);
      CHILD_CHECK(cap.take().find("\"ver_task_get_tasks\"") != std::string::npos);
      CHILD_CHECK_EQ(ver_task_get_vers(nullptr, "task1", nullptr, &c, 1, page, &n), TBS_ST_EINVAL);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Mod-master rules over a version's labels: an unreplicated VOB reads none; a replicated one
// that enables the checks stops at the first label type mastered elsewhere and closes its
// cursor.
TEST_F(VerRead, LabelsThatBlockUnderModMasterRules) {
  for (bool replicated : {false, true}) {
    SCOPED_TRACE(replicated ? "replicated" : "unreplicated");
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, replicated ? 0x40u | OBJ_FLAG_MOD_MASTER : 0u);
      const Tree t = tree(s);
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const db_dbid_t here = f.replica("here", 0, true);
        const db_dbid_t there = f.replica("there");
        CHILD_CHECK_EQ(s.vob->start_trans(2, 1), 0);
        CHILD_CHECK_EQ(s.vob->set_wk(21, here), 0);
        CHILD_CHECK_EQ(s.vob->end_trans(), 0);
        for (int i = 0; i < 60; ++i) {
          const db_dbid_t lb = f.type(kLbtype, "M" + std::to_string(i));
          // The label types from the fifth on are mod-master ones mastered elsewhere.
          s.vob->modify(lb, [&](vobdb::Object &o) {
            o.master = i < 4 ? here : there;
            if (i >= 4) o.flags |= OBJ_FLAG_MOD_MASTER;
          }, true);
          s.vob->types.labels[lb].push_back(t.on_main[1]);
        }
      }
      vobh_t h = handle(s, false);
      CHILD_CHECK(h != nullptr);
      Capture cap;
      int blocked = 7;
      CHILD_CHECK_EQ(ver_check_modmaster(h, t.on_main[1], &blocked), 0);
      CHILD_CHECK_EQ(blocked, replicated ? 1 : 0);
      CHILD_CHECK_EQ(count_of(sent(s), 95), replicated ? 1u : 0u);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The hyperlinks a version inherits: merge arrows arriving at it and at each version above
// the ancestor on its path, collected whole into the caller's area and sorted by their
// ordering number; areas 0 and 1 are refused.
TEST_F(VerRead, InheritedHyperlinksCollectedAndSorted) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    db_dbid_t merge = 0;
    std::vector<db_dbid_t> arrows_on;  // the version each arrow arrives at, by creation
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object type;
      type.mtype = kHltype;
      type.name = "Merge";
      merge = f.object(type);
      // Created newest-on-the-path first, so that the path order and the creation order differ.
      arrows_on = {t.on_dev[1], t.on_main[1], t.on_dev[1], t.on_dev[0], t.on_main[0]};
      for (size_t i = 0; i < 11; ++i) {
        const db_dbid_t on = arrows_on[i % arrows_on.size()];
        vobdb::HlinkArrows::Arrow a;
        a.type = merge;
        a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
        a.hlink = vobtest::oid(100 + int(i));
        a.from_obj = s.vob->find(t.on_main[3])->oid;
        a.to_obj = s.vob->find(on)->oid;
        s.db.hlinks().by_vob[s.vob][db_dbid_t(500 + i)] = a;
      }
    }
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    ver_inh_hlink_t *entries = nullptr;
    int32_t count = 0;
    CHILD_CHECK_EQ(ver_get_inh_hlinks(h, t.on_dev[1], 0, merge, 0, 1, STG_AREA_HEAP, &entries,
                                      &count),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(ver_get_inh_hlinks(h, t.on_dev[1], 0, merge, 0, 1, STG_AREA_NULL, &entries,
                                      &count),
                   TBS_ST_EINVAL);
    stg_area_t area = stg_create_area(4096);
    for (bool sorted : {false, true}) {
      Capture cap;
      Traced traced("vob/ver_inh_hlinks", 2);
      // Above main 0: dev 1, dev 0 and main 1 carry 5 + 2 + 2 of the 11 arrows (main 0's two
      // are left out).
      CHILD_CHECK_EQ(ver_get_inh_hlinks(h, t.on_dev[1], t.on_main[0], merge, 0, sorted ? 1 : 0,
                                        area, &entries, &count),
                     0);
      CHILD_CHECK_EQ(count, 9);
      std::vector<int32_t> orders;
      for (int32_t i = 0; i < count; ++i) {
        orders.push_back(entries[i].order);
        CHILD_CHECK_EQ(entries[i].hlink, db_dbid_t(500 + entries[i].order - 1));
        CHILD_CHECK_EQ(entries[i].version, arrows_on[size_t(entries[i].order - 1) % 5]);
        CHILD_CHECK_EQ(entries[i].second, t.on_main[3]);
      }
      CHILD_CHECK_EQ(std::is_sorted(orders.begin(), orders.end()), sorted);
      const std::string printed = cap.take();
      CHILD_CHECK(printed.find("ver=" + std::to_string(t.on_dev[1]) + ", anc_ver=" +
                               std::to_string(t.on_main[0])) != std::string::npos);
      CHILD_CHECK(printed.find("  inh hlinkh=500 on ver=" + std::to_string(t.on_dev[1])) !=
                  std::string::npos);
    }
    // An ancestor off the version's path: nothing inherited.
    CHILD_CHECK_EQ(ver_get_inh_hlinks(h, t.on_main[3], t.on_dev[0], merge, 0, 1, area, &entries,
                                      &count),
                   0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace ver_test
}  // namespace
