// View storage: creating a view on this host and in a storage location, deleting it (with the
// host clock taking sleeps virtually), the removal permission and the storage root.
#include "view/clnt/view_stg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "adm/adm.h"
#include "host/host_sec.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/fileutl.h"
#include "ks/server_id_nt.h"
#include "nt/unixemu.h"
#include "testbed/dezo_driver.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_def.h"
#include "view_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;

// The cases make and remove real view storages under the test host's C:\vws and compare three
// places afterwards: the files on disk, the view objects in the registry and the local view
// server's model. Each body runs through with_views, and the messages it printed are checked once
// it has ended. A storage has two spellings, stg for the product's functions and native for direct
// file access. Cases about deletion get their view from make, which creates the storage and opens
// a handle that the case must free. A case that needs the view server registers the storage with
// the model through unseeded before creating the view.
constexpr const char kReadme[] =
    "WARNING: This directory (including its subdirectories) is used\ninternally by Quillon to "
    "maintain information about a Quillon\nview.  You must not modify files in this directory "
    "directly.  You must\nnot move or delete this directory without following the procedures\n"
    "described in the Quillon documentation.  Failure to follow the\nprocedures will cause "
    "Quillon to fail.\n";

class ViewStorageOps : public viewtest::ViewTest {
 protected:
  // The base set-up runs first, as the lines after it write into the host it prepares. The empty
  // file is there so that C:\vws exists, since creating a view makes just the storage directory
  // inside it. User 72001 must stay the same number as in alice().
  void SetUp() override {
    viewtest::ViewTest::SetUp();
    host().write_file("etc/group", "quillon:x:72010:\n");  // the product group descriptors name
    host().write_file("etc/passwd", "alice:x:72001:72010::/home/alice:/bin/sh\n");
    host().write_file("drive_c/vws/.keep", "");
    // The waits of deletion, about 9 and 60 seconds, then pass on the host clock without being
    // spent by the test.
    host().set_setting("clock.virtual_sleep", "1");
  }
  std::string native(const std::string &leaf) { return host().path() + "/drive_c/vws/" + leaf; }
  static std::string stg(const std::string &leaf) { return "C:\\vws\\" + leaf; }
  // Counts the registry's view objects whose text contains `part`. The empty default is found in
  // any text, so it counts them all; cases use that to show that no stray entry was left.
  static int view_objects(Servers &s, const std::string &part = "") {
    int n = 0;
    for (const auto &e : s.registry->entries(RGY_DB_VIEW_OBJECT))
      if (e.text.find(part) != std::string::npos) ++n;
    return n;
  }
  // The credentials of this process without the well-known groups. They serve as the expected
  // owner in protected_as, as the caller in deletion by host path and as the owner set in the
  // server's model.
  static credutl_sid_credentials_t owner() {
    credutl_sid_credentials_t own{};
    credutl_get_sid_credentials(&own);
    credutl_remove_well_known_groups(&own);
    return own;
  }
  // Both parts are needed: the status tells whether the check could be made, and ok, which starts
  // at 0, whether owner and mode match.
  static bool protected_as(const std::string &path, int mode) {
    const credutl_sid_credentials_t own = owner();
    int ok = 0;
    return server_check_fsobj_protections(path.c_str(), &own, mode, &ok, nullptr) == 0 && ok == 1;
  }
  // Another user of this host.
  static credutl_sid_t alice() {
    nt_sid_t sid{};
    credutl_sid_t out{};
    host_uid_sid(72001, &sid);
    credutl_nt_sid_to_sid(&sid, &out);
    return out;
  }
  // The status is not looked at; the uuid starts out null.
  static tbs_uuid_t uuid_of(const std::string &storage) {
    tbs_uuid_t u{};
    view_get_uuid_from_pname(storage.c_str(), &u);
    return u;
  }
  // A view made here for the local view server, and a handle on it.
  tbs_status_t make(Servers &s, const std::string &leaf, view_clnt_handle_t **h) {
    // The model learns of the storage before it exists, with the native path and the C: path of
    // the same directory.
    s.local.model().unseeded(native(leaf), stg(leaf));
    // The sixth argument is 1, so no default config spec is set and none has to be present. The
    // cases for n5 and n6 pass 0 and depend on that file.
    const tbs_status_t st = view_create_from_hostpaths(stg(leaf).c_str(), me_.c_str(),
                                                       stg(leaf).c_str(), "", 0, 1, 0, 0, 0);
    if (st != 0) return st;
    // The new view's uuid is read back from its storage, because creation does not hand it out. If
    // creation fails, *h is left as it was.
    const tbs_uuid_t u = uuid_of(stg(leaf));
    return view_get_handle_config(stg(leaf).c_str(), me_.c_str(), stg(leaf).c_str(), &u, 1, h);
  }
  // Tells the host how many attempts on the directory shall fail: "3" for three, "*" for all. The
  // native spelling is used here.
  void in_use(const std::string &leaf, const std::string &count) {
    host().write_file("files/in_use", count + " " + native(leaf) + "\n");
  }
};

TEST_F(ViewStorageOps, AViewIsCreatedFromHostPaths) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    ::umask(022);
    const std::string n1 = stg("n1.vws");
    // Text mode 2, cache size 32 and hijacked mode 1 are passed as distinct arguments and read
    // back from the definition below, so that a mix-up of 2 and 32 would show.
    CHILD_CHECK_EQ(view_create_from_hostpaths(n1.c_str(), me_.c_str(), n1.c_str(), "", 2, 1, 32,
                                              0x23, 1),
                   0);
    for (const char *leaf : {".view", ".s", "config_spec", ".new_db", "readme.txt", "identity.sd",
                             "groups.sd", ".hostname"})
      CHILD_CHECK(fileutl_exists((n1 + "\\" + leaf).c_str()));
    CHILD_CHECK_EQ(qltest::read_file(native("n1.vws/readme.txt")), std::string(kReadme));
    // The modes fit the umask of 022 set above: 0644 and 0755 lack write permission for group and
    // others, and the files not meant to be edited are 0444.
    CHILD_CHECK(protected_as(n1 + "\\readme.txt", 0444));
    CHILD_CHECK(protected_as(n1 + "\\config_spec", 0644));
    CHILD_CHECK(protected_as(n1 + "\\.s", 0755));
    CHILD_CHECK(protected_as(n1 + "\\.view", 0444));
    view_definition_info_t d{};
    CHILD_CHECK_EQ(view_get_definition_info(n1.c_str(), &d), 0);
    CHILD_CHECK(d.snapshot == 1 && d.qsmview == 1 && d.automatic == 1 && d.snapshot_slinks == 1);
    CHILD_CHECK(d.webview == 0 && d.nshareable_dos == 0 && d.vmode_set == 0);
    CHILD_CHECK(d.text_mode == 2 && d.cache_size == 32 && d.hijacked_mode == 1);
    CHILD_CHECK_EQ(std::string(d.host_line), me_);
    CHILD_CHECK_EQ(std::string(d.host_path_line), me_ + ":" + n1);
    // The registry text lists the attributes in this fixed order, separated by commas.
    CHILD_CHECK_EQ(view_objects(s, "-attributes=snapshot,qsmview,automatic"), 1);
    CHILD_CHECK_EQ(view_objects(s, "-view_uuid=" + viewtest::uuid_text(d.view_uuid)), 1);
    // The definition's texts belong to the caller, so they are released after the last check that
    // reads them.
    view_free_definition_info(&d);
    // An existing storage is left as it is.
    const tbs_uuid_t before = uuid_of(n1);
    CHILD_CHECK_EQ(view_create_from_hostpaths(n1.c_str(), me_.c_str(), n1.c_str(), "", 0, 1, 0,
                                              0, 0),
                   TBS_ST_ERROR);
    // An equal uuid shows that the refused call did not write a new definition over the old one.
    const tbs_uuid_t after = uuid_of(n1);
    CHILD_CHECK(tbs_uuid_eq(&before, &after));
    // A private storage elsewhere is not supported: the directory goes, no entry stays.
    const std::string n2 = stg("n2.vws");
    CHILD_CHECK_EQ(view_create_from_hostpaths(n2.c_str(), me_.c_str(), n2.c_str(), "D:\\priv", 0,
                                              1, 0, 0, 0),
                   TBS_ST_EINVAL);
    CHILD_CHECK(!fileutl_exists(n2.c_str()));
    // The one entry left is that of n1; neither the refused second creation nor n2 added one.
    CHILD_CHECK_EQ(view_objects(s), 1);
    // The mode of a dynamic view from the environment.
    setenv("QUILLON_MKVIEW_MODE", "0750", 1);
    const std::string n3 = stg("n3.vws");
    CHILD_CHECK_EQ(view_create_from_hostpaths(n3.c_str(), me_.c_str(), n3.c_str(), "", 0, 1, 0,
                                              0, 0),
                   0);
    unsetenv("QUILLON_MKVIEW_MODE");
    // The mode is written into the definition as well as applied to the files.
    CHILD_CHECK(qltest::read_file(native("n3.vws/.view")).find("\n-vmode 0750\n") !=
                std::string::npos);
    CHILD_CHECK(protected_as(n3 + "\\.s", 0750));
    // 0750 without its execute bits is 0640: a plain file takes the read and write bits of the
    // view's mode.
    CHILD_CHECK(protected_as(n3 + "\\config_spec", 0640));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Created view.\nHost-local path: " + me_ + ":C:\\vws\\n1.vws\n"));
  // From the second creation of n1, whose directory was already there.
  EXPECT_THAT(r.err, HasSubstr("Unable to create directory \"C:\\vws\\n1.vws\": "));
  EXPECT_THAT(r.err, HasSubstr("Symlinked view storage directories are not supported on Windows NT"));
}

TEST_F(ViewStorageOps, AFailedConfigSpecUndoesTheView) {
  // No default config spec in the product's directory: setting it fails and the view goes.
  const auto r = with_views(nullptr, [&](Servers &s) {
    s.local.model().unseeded(native("n5.vws"), stg("n5.vws"));
    const std::string n5 = stg("n5.vws");
    // The sixth argument is 0, which asks for the default config spec. The missing file is noticed
    // late, after the storage was made, so creation has to take its steps back.
    CHILD_CHECK_EQ(view_create_from_hostpaths(n5.c_str(), me_.c_str(), n5.c_str(), "", 0, 0, 0,
                                              0, 0),
                   TBS_ST_ENOENT);
    CHILD_CHECK(!fileutl_exists(n5.c_str()));
    CHILD_CHECK_EQ(view_objects(s), 0);
    // The storage is gone and its uuid can no longer be read from disk, so the view is found
    // through the uuid in the last request the server received.
    const auto contacts = s.local.contacts();
    CHILD_CHECK(!contacts.empty());
    // back() must not be called on an empty list, so the body ends here with a failing status.
    if (contacts.empty()) return 1;
    const testbed::View *v = s.local.model().find(contacts.back().hdr.view_uuid);
    // The undoing reaches the server too: its tag for the view is removed, not just the files and
    // the registry entry.
    CHILD_CHECK(v != nullptr && v->ctl.tag_removed);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Set configuration spec of "));
  EXPECT_THAT(r.err, HasSubstr("default_config_spec failed: "));
  EXPECT_THAT(r.out, Not(HasSubstr("Created view.")));
}

TEST_F(ViewStorageOps, ANewViewHoldsTheDefaultConfigSpec) {
  // C:\P is the product's directory, and the file has to be there before the view is created.
  host().write_file("drive_c/P/default_config_spec",
                    "element * CHECKEDOUT\nelement * /main/LATEST\n");
  const auto r = with_views(nullptr, [&](Servers &s) {
    s.local.model().unseeded(native("n6.vws"), stg("n6.vws"));
    const std::string n6 = stg("n6.vws");
    CHILD_CHECK_EQ(view_create_from_hostpaths(n6.c_str(), me_.c_str(), n6.c_str(), "", 0, 0, 0,
                                              0, 0),
                   0);
    CHILD_CHECK_EQ(view_objects(s), 1);
    // The text arrives unchanged in the storage, and its compiled form is written beside it.
    CHILD_CHECK_EQ(qltest::read_file(native("n6.vws/config_spec")),
                   "element * CHECKEDOUT\nelement * /main/LATEST\n");
    const std::string compiled = qltest::read_file(native("n6.vws/.compiled_spec"));
    CHILD_CHECK(compiled.rfind("12\n", 0) == 0);
    CHILD_CHECK(compiled.find("12:/main/LATEST") != std::string::npos);
    CHILD_CHECK(!fileutl_exists((n6 + "\\config_spec.bak").c_str()));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Created view."));
}

TEST_F(ViewStorageOps, AViewIsCreatedInAStorageLocation) {
  const auto r = with_views(
      [&](Servers &s) {
        // Location "here" names this host and "there" names hostA; this difference decides below
        // whether a storage is made or the call fails.
        s.registry->put(RGY_DB_STORAGE_PATH,
                        "-name=here;-type=view;-hostname=" + me_ +
                            ";-local_path=C:\\vws;-global_path=\\\\" + me_ + "\\vws;",
                        "site");
        s.registry->put(RGY_DB_STORAGE_PATH,
                        "-name=there;-type=view;-hostname=hostA;-local_path=C:\\vws;", "site");
        // Of the storages in this case, l2 is the one for which a config spec is to be set, so it
        // is the one registered with the server's model.
        s.local.model().unseeded(native("l2.vws"), stg("l2.vws"));
      },
      [&](Servers &s) {
        char host[64] = "", gpath[1024] = "";
        tbs_uuid_t u{};
        // An unknown location name fails before anything is made.
        CHILD_CHECK_EQ(view_create_from_stgloc("none", 0, 0, 1, 0, 0, 0, sizeof host, host, 0,
                                               stg("l0.vws").c_str(), sizeof gpath, gpath, &u),
                       TBS_ST_ERROR);
        // This host: the storage is made here.
        CHILD_CHECK_EQ(view_create_from_stgloc("here", 0, 0, 1, 0, 0, 0, sizeof host, host, 0,
                                               stg("l1.vws").c_str(), sizeof gpath, gpath, &u),
                       0);
        CHILD_CHECK_EQ(std::string(host), me_);
        // The global path handed back is the marker for none, even though the location's entry has
        // one.
        CHILD_CHECK_EQ(std::string(gpath), std::string(VIEW_NO_GPATH));
        const tbs_uuid_t made = uuid_of(stg("l1.vws"));
        CHILD_CHECK(tbs_uuid_eq(&made, &u));
        CHILD_CHECK(fileutl_exists((stg("l1.vws") + "\\readme.txt").c_str()));
        CHILD_CHECK(fileutl_exists((stg("l1.vws") + "\\.hostname").c_str()));
        CHILD_CHECK_EQ(view_objects(s, "-view_uuid=" + viewtest::uuid_text(u)), 1);
        // A later failure removes it again: no default config spec to set.
        CHILD_CHECK_EQ(view_create_from_stgloc("here", 0, 0, 0, 0, 0, 0, sizeof host, host, 0,
                                               stg("l2.vws").c_str(), sizeof gpath, gpath, &u),
                       TBS_ST_ENOENT);
        CHILD_CHECK(!fileutl_exists(stg("l2.vws").c_str()));
        // Still the one entry of l1: that of l2 was taken out again.
        CHILD_CHECK_EQ(view_objects(s), 1);
        // Another host's administration server is not reached by this build.
        CHILD_CHECK_EQ(view_create_from_stgloc("there", 0, 0, 1, 0, 0, 0, sizeof host, host, 0,
                                               stg("l3.vws").c_str(), sizeof gpath, gpath, &u),
                       TBS_ST_ERROR);
        CHILD_CHECK(!fileutl_exists(stg("l3.vws").c_str()));
        CHILD_CHECK_EQ(view_objects(s), 1);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("No Server Storage Location entry named \"none\".\n"));
  EXPECT_THAT(r.err, HasSubstr("default_config_spec failed: "));
}

TEST_F(ViewStorageOps, DeletionWaitsForTheStorageAndItsServer) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK_EQ(make(s, "d1.vws", &h), 0);
    if (h == nullptr) return 1;
    // Taken while the view exists, for looking it up in the registry and the model after its
    // storage is gone.
    const tbs_uuid_t u = view_get_uuid(h);
    // Held by another program for good: twenty tries, then in place.
    in_use("d1.vws", "*");
    const time_t t0 = unix_nt_time(nullptr);
    CHILD_CHECK_EQ(view_delete(h), TBS_ST_ERROR);
    // Twenty tries have 19 waits between them: 19 * 0.5 s = 9.5 s. The clock counts whole seconds,
    // so the difference may read 9.
    CHILD_CHECK(unix_nt_time(nullptr) - t0 >= 9);  // 19 waits of 500 ms
    // A deletion that gives up leaves definition and registry entry in place, which is why the
    // same handle can be used for the next attempt.
    CHILD_CHECK(fileutl_exists((stg("d1.vws") + "\\.view").c_str()));
    CHILD_CHECK_EQ(view_objects(s, "-view_uuid=" + viewtest::uuid_text(u)), 1);
    // Held for three attempts: deleted.
    in_use("d1.vws", "3");
    // Three attempts fail and a later one succeeds, well inside the limit of twenty.
    CHILD_CHECK_EQ(view_delete(h), 0);
    CHILD_CHECK(!fileutl_exists(stg("d1.vws").c_str()));
    CHILD_CHECK_EQ(view_objects(s, "-view_uuid=" + viewtest::uuid_text(u)), 0);
    // The model keeps its record of the view after deletion, so the removed tag can still be seen.
    const testbed::View *v = s.local.model().find(u);
    CHILD_CHECK(v != nullptr && v->ctl.tag_removed);
    view_free_handle(h);
    // A server that leaves its ".pid": sixty checks a second apart, then deleted all the same.
    CHILD_CHECK_EQ(make(s, "d2.vws", &h), 0);
    if (h == nullptr) return 1;
    // Written by the test, so no server will take it away and the wait runs to its end.
    host().write_file("drive_c/vws/d2.vws/.pid", "1\n");
    const time_t t1 = unix_nt_time(nullptr);
    CHILD_CHECK_EQ(view_delete(h), 0);
    CHILD_CHECK(unix_nt_time(nullptr) - t1 >= 60);
    CHILD_CHECK(!fileutl_exists(stg("d2.vws").c_str()));
    view_free_handle(h);
    // Another view's storage is not touched, nor is the server stopped.
    view_clnt_handle_t *d3 = nullptr, *d4 = nullptr;
    CHILD_CHECK_EQ(make(s, "d3.vws", &d3), 0);
    CHILD_CHECK_EQ(make(s, "d4.vws", &d4), 0);
    if (d3 == nullptr || d4 == nullptr) return 1;
    // The handle is for d3 and the path for d4. The uuid in the storage does not match the
    // handle's, and the deletion stops before it changes either view.
    CHILD_CHECK_EQ(view_delete_stg(d3, stg("d4.vws").c_str()), TBS_ST_ERROR);
    CHILD_CHECK(fileutl_exists((stg("d4.vws") + "\\.view").c_str()));
    const tbs_uuid_t u3 = view_get_uuid(d3);
    CHILD_CHECK(!s.local.model().find(u3)->ctl.tag_removed);
    // A restricted handle names no storage.
    view_clnt_handle_t *restricted = nullptr;
    const tbs_uuid_t u4 = view_get_uuid(d4);
    // Passing null for the storage's network path makes the handle a restricted one, which serves
    // for requests to the server but gives deletion no path to work on.
    CHILD_CHECK_EQ(view_get_handle_config(nullptr, me_.c_str(), stg("d4.vws").c_str(), &u4, 0,
                                          &restricted),
                   0);
    if (restricted != nullptr) {
      CHILD_CHECK_EQ(view_delete(restricted), TBS_ST_ERROR);
      view_free_handle(restricted);
    }
    view_free_handle(d3);
    view_free_handle(d4);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("View storage directory \"C:\\vws\\d1.vws\" is in use.  Make sure "
                               "no process has this directory as the current directory.\n"));
  EXPECT_THAT(r.err, HasSubstr("Invalid view uuid: "));
  EXPECT_THAT(r.err, HasSubstr("Operation requires a valid network path to the view storage.\n"
                               "Not supported on a view restricted handle.\n"));
}

TEST_F(ViewStorageOps, AForeignLinkTargetOfThePrivateStorageIsKept) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK_EQ(make(s, "d5.vws", &h), 0);
    if (h == nullptr) return 1;
    // ".s" a link to a tree that another user owns, and one that the owner owns.
    credutl_sid_credentials_t other = owner();
    other.usid = alice();
    // The parent directory has to be made first; the second mkdir runs if the first succeeded.
    CHILD_CHECK(unix_nt_mkdir("C:\\priv") == 0 && unix_nt_mkdir("C:\\priv\\other") == 0);
    // Marks the tree as alice's by writing identity files into it; the identity.sd looked for
    // after the deletion is one of them.
    CHILD_CHECK(server_set_ids_flag("C:\\priv\\other", &other, 0) == 0);
    // Creation made ".s" a real directory. It must go before a link can take its name.
    CHILD_CHECK(server_remove_tree("C:\\vws\\d5.vws\\.s", 6) == 0);
    CHILD_CHECK(symlink((host().path() + "/drive_c/priv/other").c_str(),
                        native("d5.vws/.s").c_str()) == 0);
    // With a driver, its name cache is flushed before the storage goes.
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    // Started after the view was made, so the calls recorded are those of the deletion.
    CHILD_CHECK(driver.start(0));
    driver.on(23, [](testbed::DezoCall &) { return 0u; });
    CHILD_CHECK_EQ(view_delete(h), 0);
    const auto calls = driver.calls();
    // One call in all, with code 23 and a data buffer of four bytes holding the number 1, lowest
    // byte first.
    CHILD_CHECK(calls.size() == 1 && calls[0].block[0] == 23u &&
                calls[0].buffers.at(calls[0].block[9]) == std::vector<uint8_t>({1, 0, 0, 0}));
    view_free_handle(h);
    CHILD_CHECK(!fileutl_exists(stg("d5.vws").c_str()));
    // The link went with the storage, but the tree behind it is untouched because its owner is not
    // the view's.
    CHILD_CHECK(fileutl_exists("C:\\priv\\other\\identity.sd"));
    CHILD_CHECK_EQ(make(s, "d6.vws", &h), 0);
    if (h == nullptr) return 1;
    const credutl_sid_credentials_t own = owner();
    CHILD_CHECK(unix_nt_mkdir("C:\\priv\\own") == 0);
    CHILD_CHECK(server_set_ids_flag("C:\\priv\\own", &own, 0) == 0);
    CHILD_CHECK(server_remove_tree("C:\\vws\\d6.vws\\.s", 6) == 0);
    CHILD_CHECK(symlink((host().path() + "/drive_c/priv/own").c_str(),
                        native("d6.vws/.s").c_str()) == 0);
    CHILD_CHECK_EQ(view_delete(h), 0);
    view_free_handle(h);
    // Here the tree's owner is the view's, so the deletion follows the link and removes the target
    // as well. Together with the first half this shows that the owner decides, not the fact that
    // ".s" is a link.
    CHILD_CHECK(!fileutl_exists("C:\\priv\\own"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \""));
}

TEST_F(ViewStorageOps, DeletionByHostPathChecksTheOwnerAndTheUuid) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK_EQ(make(s, "h1.vws", &h), 0);
    if (h == nullptr) return 1;
    const tbs_uuid_t u = view_get_uuid(h);
    // Deletion by host path takes credentials, uuid and path, so the handle is not needed any
    // more.
    view_free_handle(h);
    const credutl_sid_credentials_t own = owner();
    credutl_sid_credentials_t other = own;
    other.usid = alice();
    // Another owner than the storage's (and, unprivileged, naming another than oneself).
    CHILD_CHECK_EQ(view_delete_by_hostpath(&other, &u, stg("h1.vws").c_str()), TBS_ST_EPERM);
    CHILD_CHECK(fileutl_exists((stg("h1.vws") + "\\.view").c_str()));
    tbs_uuid_t wrong = u;
    // Flipping one bit gives a uuid that surely differs from the storage's.
    wrong.time_low ^= 1;
    CHILD_CHECK_EQ(view_delete_by_hostpath(&own, &wrong, stg("h1.vws").c_str()), TBS_ST_ERROR);
    CHILD_CHECK(fileutl_exists((stg("h1.vws") + "\\.view").c_str()));
    // The null uuid stands for no particular view and skips the comparison. This call comes last
    // because it succeeds, while the two refused ones need the storage in place.
    CHILD_CHECK_EQ(view_delete_by_hostpath(&own, &TBS_UUID_NULL, stg("h1.vws").c_str()), 0);
    CHILD_CHECK(!fileutl_exists(stg("h1.vws").c_str()));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Invalid view uuid: "));
}

TEST_F(ViewStorageOps, RemovalPermissionAndTheStorageRoot) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK_EQ(make(s, "p1.vws", &h), 0);
    if (h == nullptr) return 1;
    // The pointer leads into the model itself, so the owner changed through it is what the server
    // reports next.
    testbed::View *v = s.local.model().find(view_get_uuid(h));
    if (v == nullptr) return 1;
    v->ctl.owner = owner();
    CHILD_CHECK_EQ(view_has_remove_perms(h), 0);
    v->ctl.owner.usid = alice();
    // The storage on disk still belongs to this process; the changed owner in the server's model
    // is what counts. A privileged caller may remove the view whoever owns it.
    CHILD_CHECK_EQ(view_has_remove_perms(h), credutl_is_privileged() ? 0 : TBS_ST_EPERM);
    view_free_handle(h);
    CHILD_CHECK(unix_nt_mkdir("C:\\vws\\p1.vws\\.s\\a") == 0 &&
                unix_nt_mkdir("C:\\vws\\p1.vws\\.s\\a\\b") == 0);
    // The search climbs from the given directory: b, a and .s are no storage roots, p1.vws is one.
    // A storage root itself also qualifies, while C:\vws, which merely holds storages, does not,
    // nor does a path that does not exist.
    CHILD_CHECK_EQ(view_find_stg_dir_root("C:\\vws\\p1.vws\\.s\\a\\b"), 0);
    CHILD_CHECK_EQ(view_find_stg_dir_root("C:\\vws\\p1.vws"), 0);
    CHILD_CHECK_EQ(view_find_stg_dir_root("C:\\vws"), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(view_find_stg_dir_root("C:\\vws\\none\\x"), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
