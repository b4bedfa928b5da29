// The configuration-record tables against hostA's database stand-in and a view server
// stand-in: VOB display names, objects' display texts and elements through the caches, view
// handles opened once, and the VOB handles of a record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brokd/rgy.h"
#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "cr_view_fixture.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_obj.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace cr_tbl_vob_test {

using ::testing::HasSubstr;
using vobtest::Servers;

// The meta-type of the derived object stored in the VOB below; the extended-name checks pass the
// same value as a plain 9.
constexpr vob_mtype_t kDoMtype = 9;

class CrTablesVob : public vobtest::VobTest {};

// The steps share one table and build on each other: the servers are filled and registered, the
// VOB is mounted, the record's VOBs and views are entered, and only then do the lookups run. Later
// checks count requests to show that an earlier answer was kept, so moving a lookup can change
// what they prove.
TEST_F(CrTablesVob, DisplayTextsElementsAndViews) {
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    testbed::ViewServer server;
    const tbs_uuid_t view = vobtest::uuid(7), absent = vobtest::uuid(8);
    const tbs_oid_t view_do = crtest::oid(60), nowhere = crtest::oid(61);
    {
      view_vstat_t vs{};
      vs.mtype = 26;
      // This oid is given to the view's file and is not added to the VOB, so a text for it has to
      // come from the view. The inode number 4321 set below is what the later check finds in that
      // text.
      std::memcpy(&vs.obj_oid, &view_do, sizeof view_do);
      vs.fstat.ino = 4321;
      view_fhandle_t root{}, fh{};
      root.words[0] = 1;
      fh.words[0] = 2;
      testbed::ViewFixture(server.model()).view(view, "/vws/v.vws").dir(root, {}).file(root, "x.o", fh, vs);
    }
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    crtest::register_view(s, view, "v");
    tbs_oid_t link_oid{}, ver_oid{}, do_oid = crtest::oid(62), elem_oid{};
    db_dbid_t elem = 0;
    {
      // The guard holds the database lock only within these braces, so it is released before the
      // mount and the lookups that follow.
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      link_oid = s.vob->find(f.slink("../target"))->oid;
      // The element has two versions; versions[1] is the one looked up by oid, and the element's
      // own id and oid are kept as the expected answers.
      const vobdb::Fixture::Element e = f.element("f", 2);
      elem = e.element;
      elem_oid = s.vob->find(e.element)->oid;
      ver_oid = s.vob->find(e.versions[1])->oid;
      vobdb::Object d;
      d.mtype = kDoMtype;
      d.oid = do_oid;
      f.object(d);
    }
    vobh_t h = register_a(s, 1, "\\a");
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(4000);
    cr_utl_shared_table_t *t = cr_utl_create_shared_tables(area, nullptr, nullptr, 0, nullptr);
    CHILD_CHECK(t != nullptr);
    crtest::Record rec;
    // The second VOB is not mounted, so its name comes back in angle brackets as "<\gone>", while
    // the mounted one reads plain "\a" and yields its handle.
    rec.vob("\\a", s.vob_oid, crtest::oid(1)).vob("\\gone", crtest::oid(300), crtest::oid(301));
    rec.view(view, "hostA:/vws/v.vws");
    tbs_cr_t *cr = rec.get();
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cr_utl_enter_shared_vobs_and_views(t, cr), 0);
    }
    vobh_t got = nullptr;
    CHILD_CHECK_EQ(std::string(cr_utl_lookup_shared_vob(t, &s.vob_oid, &got)), "\\a");
    CHILD_CHECK(got == h);
    const tbs_oid_t gone = crtest::oid(300);
    CHILD_CHECK_EQ(std::string(cr_utl_lookup_shared_vob(t, &gone, &got)), "<\\gone>");

    // Display texts: a link's text, a version's extended name, a derived object that only a
    // view holds; a miss is kept as NULL and not asked again.
    int32_t mtype = 0;
    // mtype starts at 0, so the 7 checked below must have been stored by the call.
    const char *text = cr_utl_find_shared_idstr(t, h, &link_oid, "l", &mtype);
    CHILD_CHECK(text != nullptr && std::string(text) == "../target");
    CHILD_CHECK_EQ(mtype, 7);
    char ext[1024];
    tbs_dbid_t ver_dbid = 0;
    // The expected name is taken from the VOB interface itself instead of being spelled out here.
    CHILD_CHECK_EQ(vob_obj_oid_to_dbid(h, &ver_oid, &ver_dbid), 0);
    CHILD_CHECK_EQ(vob_obj_get_name_ext(h, ver_dbid, sizeof ext, ext), 0);
    mtype = 0;
    text = cr_utl_find_shared_idstr(t, h, &ver_oid, "f", &mtype);
    CHILD_CHECK(text != nullptr && std::string(text) == ext);
    CHILD_CHECK_EQ(cr_utl_find_shared_idstr(t, h, &ver_oid, "f", &mtype), text);
    mtype = 0;
    text = cr_utl_find_shared_idstr(t, h, &view_do, "x.o", &mtype);
    CHILD_CHECK(text != nullptr && std::string(text).find(".4321") != std::string::npos);
    CHILD_CHECK(cr_utl_find_shared_idstr(t, h, &nowhere, "y", &mtype) == nullptr);
    // Sums two kinds of view requests after the first miss. An unchanged sum after the second ask
    // shows that the miss was answered from the table.
    const size_t finds = server.count(120) + server.count(34);
    CHILD_CHECK(cr_utl_find_shared_idstr(t, h, &nowhere, "y", &mtype) == nullptr);
    CHILD_CHECK_EQ(server.count(120) + server.count(34), finds);
    // Without a VOB handle the answer is null, even for an oid already answered under h.
    CHILD_CHECK(cr_utl_find_shared_idstr(t, nullptr, &ver_oid, "f", &mtype) == nullptr);

    // Elements of versions; a derived object has none, and the answer is kept.
    tbs_dbid_t e = 0;
    tbs_oid_t eo{};
    CHILD_CHECK_EQ(cr_utl_ver_to_elem(t, h, &ver_oid, &e, &eo), 0);
    CHILD_CHECK_EQ(e, tbs_dbid_t(elem));
    CHILD_CHECK(crtest::same(eo, elem_oid));
    CHILD_CHECK_EQ(cr_utl_ver_to_elem(t, h, &do_oid, &e, nullptr), TBS_ST_NOT_FOUND);
    // Empties the request log, so that the zero below covers just the repeated question. The
    // repeat also passes null for both results, as a caller may when it needs only the status.
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(cr_utl_ver_to_elem(t, h, &do_oid, nullptr, nullptr), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(s.db.server().requests().size(), 0u);

    // View handles: opened once; a view that failed is not tried again.
    view_clnt_handle_t *vh = cr_utl_get_view_server_handle(t, &view);
    CHILD_CHECK(vh != nullptr);
    CHILD_CHECK(cr_utl_get_view_server_handle(t, &view) == vh);
    CHILD_CHECK(cr_utl_get_view_server_handle(t, &absent) == nullptr);  // not listed
    crtest::Record other;
    other.view(absent, "hostA:/vws/none.vws");
    // Lists the view first, so the null that follows comes from a failed opening and not from a
    // missing entry. No view was set up at that path.
    CHILD_CHECK_EQ(cr_utl_enter_shared_vobs_and_views(t, other.get()), 0);
    {
      cmtest::Output out;
      CHILD_CHECK(cr_utl_get_view_server_handle(t, &absent) == nullptr);
    }
    // Taken after the failed attempt; the same count after another ask shows that no new contact
    // was made.
    const size_t contacts = server.contacts().size();
    CHILD_CHECK(cr_utl_get_view_server_handle(t, &absent) == nullptr);
    CHILD_CHECK_EQ(server.contacts().size(), contacts);

    // The record's VOB handles, and their locks.
    vobh_t *vobs = nullptr;
    // The record names two VOBs, but the list holds just the mounted one and ends with a null.
    CHILD_CHECK_EQ(cr_utl_require_cr_voblist(cr, &vobs), 0);
    CHILD_CHECK(vobs != nullptr && vobs[0] == h && vobs[1] == nullptr);
    vobh_t *same = vobs;
    // Passing a list that is already filled returns it unchanged, so there is still one list, and
    // the caller frees it once with stg_free.
    CHILD_CHECK_EQ(cr_utl_require_cr_voblist(cr, &vobs), 0);
    CHILD_CHECK(vobs == same);
    CHILD_CHECK_EQ(cr_utl_any_locked_voblist(vobs, 2), 0);
    stg_free(vobs);

    // Extended names: derived objects by their id string.
    char name[256];
    tbs_dbid_t do_dbid = 0;
    CHILD_CHECK_EQ(vob_obj_oid_to_dbid(h, &do_oid, &do_dbid), 0);
    view_vstat_t st{};
    st.fstat.mtime.tv_sec = 86400 * 300;
    // The check looks only for a dot followed by the database id, leaving the rest of the name
    // open.
    CHILD_CHECK_EQ(cr_utl_get_name_ext(h, 9, do_dbid, nullptr, &st, sizeof name, name), 0);
    CHILD_CHECK(std::string(name).find("." + std::to_string(do_dbid)) != std::string::npos);
    // A version needs no status here, and its name must equal the one obtained from the VOB
    // interface earlier.
    CHILD_CHECK_EQ(cr_utl_get_name_ext(h, 8, ver_dbid, nullptr, nullptr, sizeof name, name), 0);
    CHILD_CHECK_EQ(std::string(name), ext);
    // The same request succeeded with 256 bytes; three cannot hold the name, and the call reports
    // that instead of cutting it short.
    CHILD_CHECK_EQ(cr_utl_get_name_ext(h, 9, do_dbid, nullptr, &st, 3, name), TBS_ST_ENAMETOOLONG);

    cr_utl_destroy_shared_tables(&t);
    CHILD_CHECK(t == nullptr);
    stg_delete_area(&area);
    // None of the calls above may leave a transaction open on the VOB.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The display name of a mounted VOB is its mount directory; with two replicas of its family
// mounted the table says which it uses.
TEST_F(CrTablesVob, TwoMountedReplicas) {
  // Both mounts belong to one family, and the record names only the family's oid, so either handle
  // is a valid match.
  const auto r = with_vob([&](Servers &s) {
    vobh_t one = register_a(s, 1, "\\a");
    vobh_t two = register_a(s, 2, "\\a2");
    CHILD_CHECK(one != nullptr && two != nullptr);
    cr_utl_shared_table_t *t =
        cr_utl_create_shared_tables(STG_AREA_HEAP, nullptr, nullptr, 0, nullptr);
    CHILD_CHECK(t != nullptr);
    crtest::Record rec;
    rec.vob("\\a", s.vob_oid, crtest::oid(1));
    std::string text;
    {
      cmtest::Output out;
      cr_utl_enter_shared_vobs_and_views(t, rec.get());
      // The captured text is copied while the capture object still exists; it ends with the
      // braces.
      text = out.text();
    }
    vobh_t got = nullptr;
    const std::string name = cr_utl_lookup_shared_vob(t, &s.vob_oid, &got);
    // Which replica is chosen is left open. The message, however, must quote the very name that
    // the lookup returns, and must appear exactly once.
    CHILD_CHECK(got == one || got == two);
    CHILD_CHECK(name == "\\a" || name == "\\a2");
    CHILD_CHECK_EQ(count_of(text, "More than one replica of a vob family is mounted. Using \"" +
                                      name + "\"\n"),
                   1u);
    cr_utl_destroy_shared_tables(&t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace cr_tbl_vob_test
}  // namespace
