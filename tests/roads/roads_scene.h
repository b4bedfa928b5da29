// The scene every road starts from, as a tool meets the system: a host root with this host's
// share "vobs", the stand-in servers up, and then the small steps a road takes in order, each
// through the public entries only (no step writes the database model):
//   create_vob   a VOB made by vob_ob_create_fl under the share, on this host's database and
//                vob server stand-ins, registered by the creation
//   tag_vob      its tag in the registry's region "site", written through the registry client
//   mount_vob    the VOB mounted through the stand-in driver at M:\<view>\<vob tag>
//   serve_view   a dynamic view served by the view server stand-in on hostA, bound to the VOB
//                (its compiled rules read at each reload), its tag and object in the registry
// Servers: hostA to hostG's brokers and this host's; this host runs the database server, the
// vob server of the new storage, its own credentials mapper and the file copy server of the
// storage; hostC the registry (region "site") with its credentials mapper; hostA the view
// server, the view's promote server and a credentials mapper.  The type manager stand-in is linked in as every
// manager of the default element types.
#ifndef QL_TESTS_ROADS_ROADS_SCENE_H
#define QL_TESTS_ROADS_ROADS_SCENE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_check.h"
#include "identity.h"
#include "tbs/tbs_uuid.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "testbed/promote/promote_standin.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/vobdb.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob_fixture.h"
#include "vob/api/vob_base.h"
#include "vob/session/map.h"
#include "tbs/vob_xdr_event.h"

namespace roads {

// The VOB and the view of every road.
inline constexpr char kVobLeaf[] = "road.vbs";
inline constexpr char kVobTag[] = "\\road";
inline constexpr char kViewTag[] = "rv";
inline constexpr char kViewHost[] = "hostA";
inline constexpr char kViewStg[] = "/vws/rv.vws";
inline constexpr char kViewGlobal[] = "\\\\hostA\\vws\\rv.vws";
// A second view of the same VOB, served beside the first on demand (serve_other_view).
inline constexpr char kOtherViewTag[] = "ov";
inline constexpr char kOtherViewStg[] = "/vws/ov.vws";
inline constexpr char kOtherViewGlobal[] = "\\\\hostA\\vws\\ov.vws";
// The view's root and the VOB's root as the driver shows them.
inline constexpr char kViewRoot[] = "M:\\rv";
inline constexpr char kVobRoot[] = "M:\\rv\\road";

// A uuid of the scene's own numbering (the view's, the promote server's, a replica's).
tbs_uuid_t scene_uuid(int n);
std::string uuid_text(const tbs_uuid_t &u);
std::string oid_text(const tbs_oid_t &o);

// What a road's child holds: the servers, then what each step made.
struct Scene {
  std::string me;          // this host's name
  std::string root;        // the host root (Linux)
  std::string stg;         // the VOB's storage pathname, \\<me>\vobs\road.vbs
  std::string stg_dir;     // where it lies here (Linux)
  std::string mdrive;      // the Linux directory of drive M:

  testbed::Brokd *here = nullptr;   // this host's broker
  testbed::Brokd *host_a = nullptr; // hostA's
  testbed::Brokd *host_c = nullptr; // hostC's
  testbed::Vobdb db;                // this host's database server
  testbed::Credmap mapper;          // this host's credentials mapper
  testbed::Credmap mapper_a;        // hostA's, which the view's calls ask
  testbed::Credmap mapper_c;        // hostC's, which the registry client asks
  std::unique_ptr<testbed::Registry> registry;
  std::unique_ptr<testbed::VobServer> vob_server;
  std::unique_ptr<testbed::DezoDriver> driver;
  std::unique_ptr<testbed::DezoViews> dezo;
  std::unique_ptr<testbed::DezoVobs> dezo_vobs;
  std::unique_ptr<testbed::ViewServer> view_server;
  std::unique_ptr<testbed::PromoteServer> promote;

  // create_vob
  tbs_uuid_t replica{};     // the new VOB's replica
  tbs_oid_t family{};       // and its family (the VOB object's oid)
  vob_ob_vobh_t vob = nullptr;
  // serve_view, serve_other_view
  tbs_uuid_t view_uuid{}, other_view_uuid{};
  view_clnt_handle_t *view = nullptr, *other_view = nullptr;
  // The VOB's root in each view the driver shows, and that view.
  struct Shown {
    std::string vob_root;
    tbs_uuid_t uuid{};
    std::string tag;
  };
  std::vector<Shown> shown;

  Scene() = default;
  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;
  ~Scene();

  // The Linux pathname of a file below the VOB's root in the view ("d\\f.c" or "d/f.c").
  std::string in_view(const std::string &rel) const;
  // The view's pathname of it, M:\rv\road\<rel>, and the other view's, M:\ov\road\<rel>.
  static std::string pname(const std::string &rel);
  static std::string other_pname(const std::string &rel);
  // The database model of the new VOB (for the view binding and for reading digests; the
  // roads write nothing into it).
  vobdb::Vob *model() const;
  // The digest of the VOB's database: its objects, names and checkouts as the stand-in holds
  // them, to show that a refusal left nothing written.
  std::string digest() const;
};

// The current user's event record with `comment`, its strings the record's own.
struct Event {
  vob_event_info_t info{};
  explicit Event(const char *comment = nullptr);
  ~Event();
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;
};

class RoadsTest : public vobtest::VobTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `body` in a child with every server up (the file copy server is a process of its
  // own, started here before the child).  No VOB exists yet.
  qltest::ChildResult on_road(const std::function<int(Scene &)> &body);

 private:
  std::unique_ptr<qltest::Identities> ids_;
  std::unique_ptr<testbed::QlfsServer> copier_;
};

// --- The steps, in the order a road takes them; each 0 or the failing call's status ---

// Makes the VOB by its public entry: storage, database, predefined objects, registry entry.
tbs_status_t create_vob(Scene &s);
// Writes the VOB's tag \road in the region "site" through the registry client.
tbs_status_t tag_vob(Scene &s);
// Mounts the VOB through the stand-in driver at M:\rv\road.
tbs_status_t mount_vob(Scene &s);
// Serves dynamic view "rv" bound to the VOB, selecting \main\LATEST and CHECKEDOUT first;
// enters it in the registry and opens the view client's handle (s.view).
tbs_status_t serve_view(Scene &s);
// Serves the second dynamic view "ov" of the VOB as serve_view does the first, the VOB mounted
// in it too (s.other_view).
tbs_status_t serve_other_view(Scene &s);
// The database stand-in makes each new database's logs directory below `stg` (the VOB's
// storage as its clients name it) as its own, as the database server does.
void make_logs_with_databases(Scene &s, const std::string &stg);
// Has the bound views read the VOB again (as the view server does when its rules are set).
tbs_status_t reload_view(Scene &s);
// All four: the VOB made, tagged, mounted and seen through the view.
tbs_status_t vob_in_view(Scene &s);

// --- Elements through the view; `rel` is a pathname below the VOB's root ("d\\f.c", "" the
// root itself) ---

// A reserved checkout of `branch` of `elem` through the view (the other view with `other`;
// `options` of vob_utl_checkout_pvt), a file's data placed at its pathname in the view;
// *ckout the checked-out version.
tbs_status_t check_out(Scene &s, const std::string &rel, tbs_dbid_t elem, tbs_dbid_t branch,
                       tbs_dbid_t *ckout, uint32_t options = 0, bool other = false);
// The checkin of the view's checkout from the file at its pathname; *version the new version.
tbs_status_t check_in(Scene &s, const std::string &rel, tbs_dbid_t elem, tbs_dbid_t branch,
                      tbs_dbid_t *version, bool other = false);
// One new version on `branch` of the file element at `rel` holding `data`: checked out through
// the view, the file there replaced as a tool saves it, checked in; *made the new version. With
// `reload` the view reads the VOB again after the checkout and after the checkin.
tbs_status_t new_version(Scene &s, const std::string &rel, tbs_dbid_t elem, tbs_dbid_t branch,
                         const std::string &data, tbs_dbid_t *made, bool reload = false);
// Element `name` of type `eltype` ("directory", "text_file" ...) made in the checked-out
// directory version `dir_version`.
tbs_status_t make_element(Scene &s, tbs_dbid_t dir_version, const std::string &name,
                          const char *eltype, tbs_dbid_t *element);

// The small tree most roads work on: directory d below the root, file elements f.c and g.c
// in it (of the type "file": whole copies, each with its empty \main\0), every directory
// checked in again.
struct Tree {
  tbs_dbid_t root = 0, root_main = 0;
  tbs_dbid_t d = 0, d_main = 0;
  tbs_dbid_t f = 0, f_main = 0;
  tbs_dbid_t g = 0, g_main = 0;
};
tbs_status_t make_tree(Scene &s, Tree &t);

// The version's identifier ("\\main\\2"), and the bytes of its data ("?" when unreadable).
std::string idstr(Scene &s, tbs_dbid_t version);
std::string data_of(Scene &s, tbs_dbid_t version);

}  // namespace roads

#endif
