// The version-map reads against hostA's database stand-in: whether a label type is a map,
// its supertype, the version a map selects (its own label, else its base map's, never the
// bottom of the chain's), and whether a label type belongs to a baseline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob/version/vermap.h"

namespace {
namespace vermap_test {

using objtest::Servers;

constexpr vob_mtype_t kLabelType = 20;

class Vermap : public objtest::ObjTest {
 protected:
  // BACKSTOP (well-known 75), a base map BASE over it, an incremental map INC over BASE and
  // an ordinary label type PLAIN.
  struct Chain {
    db_dbid_t backstop = 0, base = 0, inc = 0, plain = 0;
  };
  static Chain chain(Servers &s, vobdb::Fixture &f) {
    auto label = [&](const char *name, db_dbid_t super) {
      vobdb::Object o;
      o.mtype = kLabelType;
      o.name = name;
      o.supertype = super;
      return f.object(o);
    };
    Chain c;
    c.backstop = label("BACKSTOP", 0);
    c.base = label("BASE", c.backstop);
    c.inc = label("INC", c.base);
    c.plain = label("PLAIN", 0);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(75, c.backstop);
    s.vob->end_trans();
    return c;
  }
};

TEST_F(Vermap, MapsAndTheirSupertypes) {
  const auto r = with_vob([&](Servers &s) {
    Chain c;
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      c = chain(s, f);
      e = f.element("foo.c", 1);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t lbtype;
      int is_map;
      db_dbid_t super;
    };
    for (const Case &k : {Case{c.plain, 0, 0}, Case{c.base, 1, c.backstop}, Case{c.inc, 1, c.base}}) {
      int is_map = 7;
      tbs_dbid_t super = 7;
      CHILD_CHECK_EQ(vermap_is_vermap(h, k.lbtype, &is_map), 0);
      CHILD_CHECK_EQ(is_map, k.is_map);
      CHILD_CHECK_EQ(vermap_get_info(h, k.lbtype, &super), 0);
      CHILD_CHECK_EQ(super, k.super);
    }
    // Traced, an element is refused as a label type before anything is read.
    imsg_set_trace_subsys("vob/vermap");
    imsg_set_trace_verbosity(1);
    int is_map = 7;
    CHILD_CHECK_EQ(vermap_is_vermap(h, e.element, &is_map), TBS_ST_ERROR);
    CHILD_CHECK_EQ(is_map, 0);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(vermap_is_vermap(h, c.inc, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// An incremental map gives its own version, else its base map's; one step only, and the
// bottom of the chain is never read.
TEST_F(Vermap, VersionAMapSelects) {
  const auto r = with_vob([&](Servers &s) {
    Chain c;
    vobdb::Fixture::Element own, based, none;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      c = chain(s, f);
      own = f.element("own.c", 3);
      based = f.element("based.c", 3);
      none = f.element("none.c", 1);
      s.vob->types.labels[c.inc] = {own.versions[2]};
      s.vob->types.labels[c.base] = {own.versions[1], based.versions[1]};
      s.vob->types.labels[c.backstop] = {none.versions[0]};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t map, element;
      tbs_status_t status;
      db_dbid_t version;
      size_t lookups;
    };
    const Case cases[] = {
        {c.inc, own.element, 0, own.versions[2], 1},
        {c.inc, based.element, 0, based.versions[1], 2},
        {c.inc, none.element, TBS_ST_NOT_FOUND, 0, 2},
        {c.base, none.element, TBS_ST_NOT_FOUND, 0, 1},
        {c.plain, based.element, TBS_ST_NOT_FOUND, 0, 1},
    };
    for (const Case &k : cases) {
      tbs_dbid_t got = 77;
      const size_t before = s.calls(94);
      CHILD_CHECK_EQ(vermap_lookup_ver(h, k.map, k.element, &got), k.status);
      CHILD_CHECK_EQ(got, k.version);
      CHILD_CHECK_EQ(s.calls(94) - before, k.lookups);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A label type at the to-end of a "BaselineLbtype" hyperlink may not be removed.
TEST_F(Vermap, LabelTypesOfBaselines) {
  const auto r = with_vob([&](Servers &s) {
    Chain c;
    db_dbid_t hltype = 0, other = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      c = chain(s, f);
      hltype = f.type(19, "BaselineLbtype");
      other = f.type(19, "Other");
      s.vob->start_trans(2, 1);
      s.vob->set_wk(69, hltype);
      s.vob->end_trans();
      s.db.reads().arrows[c.base].push_back({901, hltype, false});
      s.db.reads().arrows[c.plain].push_back({902, hltype, true});
      s.db.reads().arrows[c.plain].push_back({903, other, false});
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int ok = 7;
    CHILD_CHECK_EQ(vermap_ok_to_remove_lbtype(h, c.base, &ok), 0);
    CHILD_CHECK_EQ(ok, 0);
    CHILD_CHECK_EQ(vermap_ok_to_remove_lbtype(h, c.plain, &ok), 0);
    CHILD_CHECK_EQ(ok, 1);
    CHILD_CHECK_EQ(vermap_ok_to_remove_lbtype(h, c.inc, &ok), 0);
    CHILD_CHECK_EQ(ok, 1);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vermap_test
}  // namespace
