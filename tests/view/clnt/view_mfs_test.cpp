// The driver interface for views through the stand-in driver's view model: the exchange and
// its errors, the words sent, the workspace fallbacks, the current view, the view-extended
// pathname and the owner mapping.
#include "view/clnt/view_mfs.h"

#include <unistd.h>

#include <fstream>

#include "ks/sysutl.h"
#include "nt/nterrors.h"
#include "view/clnt/view_mfs_ctl.h"
#include "view_mfs_fixture.h"

namespace {

using mfstest::kObject;
using mfstest::MfsTest;

int count_of(const testbed::DezoDriver &d, uint32_t code) {
  int n = 0;
  for (const auto &c : d.calls()) n += c.block[0] == code;
  return n;
}

// Searches from the newest call backwards, so earlier calls with the same code do not disturb a
// check; null when the code was not sent. The result points into `calls`, so cases that read it
// over several statements keep the list in a local variable.
const testbed::DezoCall *last_of(const std::vector<testbed::DezoCall> &calls, uint32_t code) {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->block[0] == code) return &*it;
  return nullptr;
}

// Recorded buffers are keyed by the handle found in the command block. The length is cut to what
// was recorded, so a wrong length in the block shows up as a differing text and not as a read past
// the buffer.
std::string text_at(const testbed::DezoCall &c, uint32_t handle, uint32_t length) {
  auto it = c.buffers.find(handle);
  if (it == c.buffers.end()) return "<none>";
  return std::string(reinterpret_cast<const char *>(it->second.data()),
                     std::min<size_t>(length, it->second.size()));
}

// Block word 9 is the handle of the call's data record. The copy is cut to the shorter of record
// and buffer and starts from zeros, so fields that were not recorded, or a missing buffer, read as
// 0. T must be plain data because its bytes are copied over.
template <class T>
T data_of(const testbed::DezoCall &c) {
  T rec{};
  auto it = c.buffers.find(c.block[9]);
  if (it != c.buffers.end())
    memcpy(&rec, it->second.data(), std::min(sizeof rec, it->second.size()));
  return rec;
}

TEST_F(MfsTest, ExchangeRepeatsAbortedCallsAndMapsSystemErrors) {
  in_child(true, [](mfstest::Driver *d) {
    d->views.script(VIEW_MFS_REVALIDATE, 3, NT_ERROR_OPERATION_ABORTED);
    CHILD_CHECK_EQ(view_invalidate_cache_bhandle(), 0);
    // Three aborted attempts and the one that succeeds: 3 + 1 = 4.
    CHILD_CHECK_EQ(count_of(d->driver, VIEW_MFS_REVALIDATE), 4);
    d->views.script(VIEW_MFS_REVALIDATE, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(view_invalidate_cache_bhandle(), TBS_ST_EACCES);
    // A driver that does not take XSTAT.
    d->views.script(VIEW_MFS_XSTAT, 1, NT_ERROR_INVALID_FUNCTION);
    CHILD_CHECK_EQ(view_get_xstat(kObject, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
                   TBS_ST_DEZO_ERROR);
    // The driver's own status passes through view_mfs_ioctl.
    d->views.script(VIEW_MFS_REVALIDATE, 1, 0, 1088);
    // This goes below the wrappers, so the status arrives as the driver gave it. The script sets
    // the system error to 0 and the driver's status to 1088.
    dezo_cmd_block_t block{};
    block.cmd = VIEW_MFS_REVALIDATE;
    CHILD_CHECK_EQ(view_mfs_ioctl(&block), 1088);
  });
  // With no driver started, the wrapper and the bare exchange give the same status.
  in_child(false, [](mfstest::Driver *) {
    CHILD_CHECK_EQ(view_invalidate_cache_bhandle(), TBS_ST_NOT_OBJECT);
    dezo_cmd_block_t block{};
    block.cmd = VIEW_MFS_REVALIDATE;
    CHILD_CHECK_EQ(view_mfs_ioctl(&block), TBS_ST_NOT_OBJECT);
  });
}

TEST_F(MfsTest, ExtendedStatusSendsThePairAndTheStatusBuffer) {
  in_child(true, [](mfstest::Driver *d) {
    view_vstat_t st{};
    tbs_oid_t oid{};
    tbs_uuid_t view{}, second{};
    uint32_t value = 0;
    CHILD_CHECK_EQ(view_lget_xstat(kObject, 1, &st, &oid, &view, &value, &second), 0);
    CHILD_CHECK_EQ(st.mtype, 5);
    CHILD_CHECK_EQ(st.fstat.size, 42);
    CHILD_CHECK(mfstest::same(oid, mfstest::oid(7)));
    CHILD_CHECK(mfstest::same(view, mfstest::uuid(1)));
    CHILD_CHECK(mfstest::same(second, mfstest::uuid(9)));
    CHILD_CHECK_EQ(value, 77u);
    const auto calls = d->driver.calls();
    const testbed::DezoCall *c = last_of(calls, VIEW_MFS_XSTAT);
    CHILD_CHECK(c != nullptr);
    // Bit 1 is no-follow and bit 2 is lookup. The lget form with lookup 1 sends 1 + 2 = 3, and
    // view_get_fhandle further down, which follows links, sends 2 for the same lookup argument.
    CHILD_CHECK_EQ(c->block[1], 3u);  // no-follow and lookup
    CHILD_CHECK_EQ(text_at(*c, c->block[2], c->block[3]), std::string(kObject));
    // The pathname's length leaves out the terminating null and its size counts it: 10 and 11 for
    // kObject.
    CHILD_CHECK_EQ(c->block[4], c->block[3] + 1);
    // rfind with start position 0 is a prefix test: the second pathname of the pair is in device
    // form.
    CHILD_CHECK(text_at(*c, c->block[5], c->block[6]).rfind("\\Device\\", 0) == 0);
    CHILD_CHECK_EQ(c->block[8], 88u);
    const auto rec = data_of<view_mfs_xstat_t>(*c);
    CHILD_CHECK(rec.vstat_addr != 0);
    // The status buffer is not part of the record; the record names it by handle, so it is looked
    // up among the recorded buffers a second time.
    auto buf = c->buffers.find(rec.vstat_addr);
    CHILD_CHECK(buf != c->buffers.end());
    CHILD_CHECK_EQ(buf->second.size(), VIEW_MFS_VSTAT_SIZE);
    // Following, without lookup: mode 0.
    CHILD_CHECK_EQ(view_get_xstat(kObject, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(last_of(d->driver.calls(), VIEW_MFS_XSTAT)->block[1], 0u);
    // Object ids and meta-type of the same status.
    tbs_oid_t obj{}, elem{};
    int32_t mtype = 0;
    CHILD_CHECK_EQ(view_get_oids(kObject, 1, &obj, &elem, &mtype), 0);
    CHILD_CHECK(mfstest::same(elem, mfstest::oid(8)));
    CHILD_CHECK_EQ(mtype, 5);
    // The file handle.
    view_fhandle_t fh{};
    CHILD_CHECK_EQ(view_get_fhandle(kObject, 1, &fh), 0);
    CHILD_CHECK_EQ(fh.words[0], 11u);
    CHILD_CHECK_EQ(last_of(d->driver.calls(), VIEW_MFS_GET_VFH)->block[1], 2u);
    CHILD_CHECK_EQ(view_mfs_change_mtype(kObject, 9, 1), 0);
    // Reading the model back shows that the change reached the object itself: the seeded 5 has
    // become 9.
    CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) {
      return m.objects[kObject].vstat.mtype;
    }), 9);
  });
}

TEST_F(MfsTest, AuditedObjectNeverFollowsTheLastLink) {
  in_child(true, [](mfstest::Driver *d) {
    // Bit 1, no-follow, is set in all three rows. The lookup bit joins it for the value 1 but not
    // for 2, so the argument is not simply taken as true or false.
    const struct {
      int lookup;
      uint32_t flags;
    } cases[] = {{1, 3}, {0, 1}, {2, 1}};
    for (const auto &c : cases) {
      CHILD_CHECK_EQ(view_mfs_set_audited_obj(kObject, c.lookup), 0);
      const auto calls = d->driver.calls();
      const testbed::DezoCall *call = last_of(calls, VIEW_MFS_SET_XATTR);
      CHILD_CHECK_EQ(call->block[1], c.flags);
      const auto x = data_of<view_mfs_xattr_t>(*call);
      CHILD_CHECK_EQ(x.attr, 2u);
      CHILD_CHECK_EQ(x.value, 0x80000000u);
    }
    CHILD_CHECK_EQ(view_mfs_set_audited_obj("M:\\t\\nothing", 1), TBS_ST_ENOENT);
  });
}

TEST_F(MfsTest, StatusOfAPathnameNoViewServes) {
  in_child(true, [](mfstest::Driver *d) {
    d->views.with([](testbed::DezoModel &m) {
      // The object stays in the model, so the driver still finds it; the flag alone makes the
      // difference to the other status cases.
      m.objects[kObject].flags = VIEW_MFS_XSTAT_NOT_VIEW;
      return 0;
    });
    // The workspace layer cannot answer either, so 1003 stands.
    CHILD_CHECK_EQ(view_get_xstat(kObject, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
                   TBS_ST_NOT_OBJECT);
  });
}

TEST_F(MfsTest, WithoutDriverAndWorkspaceTheFileSystemAnswers) {
  // Set before the child is started, which inherits the environment.
  set_env("ORVEX_NO_WS", "TRUE");
  const std::string file = host().path() + "/plain.txt";
  std::ofstream(file) << "12345";
  // The host path with backslashes behind "Z:" is the Windows spelling of the file just written.
  std::string win = "Z:" + file;
  for (char &ch : win)
    if (ch == '/') ch = '\\';
  qltest::ChildResult r = in_child(false, [&](mfstest::Driver *) {
    view_vstat_t st;
    // The outputs are filled with 0xff, and value with 9, so that the zeros checked below must
    // have been written by the call and cannot be left over.
    memset(&st, 0xff, sizeof st);
    tbs_oid_t oid;
    memset(&oid, 0xff, sizeof oid);
    tbs_uuid_t view, second;
    memset(&view, 0xff, sizeof view);
    memset(&second, 0xff, sizeof second);
    uint32_t value = 9;
    CHILD_CHECK_EQ(view_get_xstat(win.c_str(), 1, &st, &oid, &view, &value, &second), 0);
    // The five bytes of "12345"; the file system supplies the size while the view's own fields are
    // zero.
    CHILD_CHECK_EQ(st.fstat.size, 5);
    CHILD_CHECK_EQ(st.mtype, 0);
    CHILD_CHECK(mfstest::same(st.obj_oid, tbs_oid_t{}));
    CHILD_CHECK(mfstest::same(st.elem_oid, tbs_oid_t{}));
    CHILD_CHECK(mfstest::same(oid, tbs_oid_t{}));
    CHILD_CHECK(mfstest::same(view, tbs_uuid_t{}));
    CHILD_CHECK(mfstest::same(second, tbs_uuid_t{}));
    CHILD_CHECK_EQ(value, 0u);
    view_fhandle_t fh{};
    // A file handle has no such fallback: a plain file does not have one to give.
    CHILD_CHECK_EQ(view_get_fhandle(win.c_str(), 1, &fh), TBS_ST_NOT_OBJECT);
  });
  // An internal error is logged and need not change the child's exit status, so the text is
  // searched as well.
  EXPECT_EQ(r.err.find("INTERNAL ERROR"), std::string::npos) << r.err;
}

TEST_F(MfsTest, ViewInformationFallsBackToTheWorkspaceLayer) {
  // Without driver the workspace layer alone answers: the object lies in no workspace (1003).
  qltest::ChildResult r = in_child(false, [](mfstest::Driver *) {
    // Neither 0 nor 1, so the check for 0 proves that the call stores the answer even when it
    // fails.
    int is_ws = 7;
    char tag[64];
    CHILD_CHECK_EQ(view_get_view_info_ws(kObject, 1, tag, sizeof tag, nullptr, 0, nullptr, 0,
                                         nullptr, 0, nullptr, &is_ws),
                   1003);
    CHILD_CHECK_EQ(is_ws, 0);
  });
  EXPECT_EQ(r.err.find("INTERNAL ERROR"), std::string::npos) << r.err;
  // The driver's 1052 is returned after the workspace layer was asked.
  r = in_child(true, [](mfstest::Driver *) {
    CHILD_CHECK_EQ(view_get_view_info("M:\\nope\\x", 1, nullptr, 0, nullptr, 0, nullptr, 0,
                                      nullptr, 0, nullptr),
                   TBS_ST_ENOENT);
  });
  EXPECT_EQ(r.err.find("INTERNAL ERROR"), std::string::npos) << r.err;
  // The same request with the variable set must end in the same status.
  set_env("ORVEX_NO_WS", "TRUE");
  r = in_child(true, [](mfstest::Driver *) {
    CHILD_CHECK_EQ(view_get_view_info("M:\\nope\\x", 1, nullptr, 0, nullptr, 0, nullptr, 0,
                                      nullptr, 0, nullptr),
                   TBS_ST_ENOENT);
  });
  EXPECT_EQ(r.err.find("INTERNAL ERROR"), std::string::npos) << r.err;
}

TEST_F(MfsTest, ViewInformationTextsEndInsideTheirBuffers) {
  in_child(true, [](mfstest::Driver *d) {
    // The sizes are chosen to cut. The storage path "\\hostA\vws\t.vws" keeps 7 characters and a
    // null in stg[8], "hostA" keeps 2 and a null in host[3], while tag and hpath have room for the
    // whole text.
    char tag[8], stg[8], host[3], hpath[64];
    // Without a null from the call, the filled buffer would not end where the check expects.
    memset(host, 'x', sizeof host);
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(view_get_view_info(kObject, 1, tag, sizeof tag, stg, sizeof stg, host,
                                      sizeof host, hpath, sizeof hpath, &u),
                   0);
    CHILD_CHECK_EQ(std::string(tag), "t");
    CHILD_CHECK_EQ(std::string(stg), "\\\\hostA");
    CHILD_CHECK_EQ(std::string(host), "ho");
    CHILD_CHECK_EQ(std::string(hpath), "/vws/t.vws");
    CHILD_CHECK(mfstest::same(u, mfstest::uuid(1)));
    const auto calls = d->driver.calls();
    const auto rec = data_of<view_mfs_viewinfo_t>(*last_of(calls, VIEW_MFS_GET_VIEWINFO));
    // An output text goes out with length 0 and the caller's buffer size, here 3.
    CHILD_CHECK_EQ(rec.host.length, 0u);
    CHILD_CHECK_EQ(rec.host.size, 3u);
    CHILD_CHECK_EQ(last_of(calls, VIEW_MFS_GET_VIEWINFO)->block[1], 2u);
  });
}

TEST_F(MfsTest, CurrentViewSetsAndRemovesTheRootVariable) {
  // Removes a value inherited from the test's own environment, which could otherwise pass for the
  // one set below.
  set_env("QUILLON_ROOT", nullptr);
  qltest::ChildResult r = in_child(true, [](mfstest::Driver *d) {
    CHILD_CHECK_EQ(view_set_current_view("t"), 0);
    // The variable is the view root, a backslash and the tag. The null test is needed because a
    // std::string must not be built from a null pointer.
    CHILD_CHECK_EQ(std::string(getenv("QUILLON_ROOT") ? getenv("QUILLON_ROOT") : ""), "M:\\t");
    char tag[16];
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(view_current_view_info(tag, sizeof tag, nullptr, 0, nullptr, 0, nullptr, 0,
                                          &u),
                   0);
    CHILD_CHECK_EQ(std::string(tag), "t");
    CHILD_CHECK(mfstest::same(u, mfstest::uuid(1)));
    CHILD_CHECK_EQ(view_set_current_view(nullptr), 0);
    CHILD_CHECK(getenv("QUILLON_ROOT") == nullptr);
    const auto calls = d->driver.calls();
    const auto none = data_of<view_mfs_cstring_t>(*last_of(calls, VIEW_MFS_SETPROCVIEW));
    // Clearing the view is also sent to the driver, as a string whose address, length and size are
    // 0; the OR checks all three at once.
    CHILD_CHECK_EQ(none.addr | none.length | none.size, 0u);
    // No process view: the view of "/" answers, and its 1052 is 1003.
    const int before = count_of(d->driver, VIEW_MFS_GET_VIEWINFO);
    CHILD_CHECK_EQ(view_current_view_info(tag, sizeof tag, nullptr, 0, nullptr, 0, nullptr, 0,
                                          &u),
                   TBS_ST_NOT_OBJECT);
    // Exactly one more request, the one for "/".
    CHILD_CHECK_EQ(count_of(d->driver, VIEW_MFS_GET_VIEWINFO), before + 1);
    CHILD_CHECK_EQ(view_set_current_view("nov"), TBS_ST_NOT_FOUND);
  });
  EXPECT_NE(r.err.find("Couldn't set view tag nov: "), std::string::npos) << r.err;
}

TEST_F(MfsTest, VobExtendedPathnamesUnderTheCurrentView) {
  in_child(true, [](mfstest::Driver *d) {
    char out[VIEW_MFS_PNAME_SIZE];
    CHILD_CHECK_EQ(view_get_vwextpn_from_vobextpn("\\vob\\x", out), 0);
    CHILD_CHECK_EQ(std::string(out), "\\vob\\x");  // no current view
    CHILD_CHECK_EQ(view_set_current_view("t"), 0);
    // Paths with a drive, a network share or no leading backslash stay as they are; the path that
    // starts with a single backslash gets "M:\t" in front.
    const struct {
      const char *in, *out;
    } cases[] = {{"C:\\x", "C:\\x"},
                 {"\\\\h\\s\\x", "\\\\h\\s\\x"},
                 {"x\\y", "x\\y"},
                 {"\\vob\\x", "M:\\t\\vob\\x"}};
    for (const auto &c : cases) {
      CHILD_CHECK_EQ(view_get_vwextpn_from_vobextpn(c.in, out), 0);
      CHILD_CHECK_EQ(std::string(out), std::string(c.out));
    }
    // The input has VIEW_MFS_PNAME_SIZE - 2 characters and would fit with its null. The 4
    // characters of "M:\t" bring it to VIEW_MFS_PNAME_SIZE + 2, so it is the result that is too
    // long. This needs the current view set above, as without one no prefix is added.
    const std::string longest = "\\" + std::string(VIEW_MFS_PNAME_SIZE - 3, 'v');
    CHILD_CHECK_EQ(view_get_vwextpn_from_vobextpn(longest.c_str(), out), TBS_ST_ENAMETOOLONG);
    (void)d;
  });
}

TEST_F(MfsTest, OwnerMappingAsksTheViewHostOncePerView) {
  const std::string me = sysutl_myhostname();
  in_child(true, [&](mfstest::Driver *d) {
    d->views.with([&](testbed::DezoModel &m) {
      // Both views are moved to this host, in place of the seeded hostA and hostB.
      m.views["t"].host = me;
      m.views["u"].host = me;
      // A copy of the seeded object placed in view "u", so that the two pathnames differ in the
      // view they belong to.
      testbed::DezoObject o = m.objects[kObject];
      credutl_str_to_sid("UNIX:UID-0", &o.vstat.fstat.usid);
      o.view_uuid = mfstest::uuid(2);
      o.tag = "u";
      m.objects["M:\\u\\y"] = o;
      return 0;
    });
    view_vstat_t st{};
    CHILD_CHECK_EQ(view_get_xstat_credmap(kObject, 1, &st, nullptr, nullptr, nullptr, nullptr),
                   0);
    CHILD_CHECK_EQ(view_get_xstat_credmap(kObject, 1, &st, nullptr, nullptr, nullptr, nullptr),
                   0);
    // Two calls, one look-up: the host found for the first is used again for the second.
    CHILD_CHECK_EQ(count_of(d->driver, VIEW_MFS_GET_VIEWINFO), 1);
    CHILD_CHECK_EQ(view_lget_xstat_credmap("M:\\u\\y", 1, &st, nullptr, nullptr, nullptr,
                                           nullptr),
                   0);
    CHILD_CHECK_EQ(count_of(d->driver, VIEW_MFS_GET_VIEWINFO), 2);
    // Without a status buffer nothing is mapped.
    CHILD_CHECK_EQ(view_get_xstat_credmap(kObject, 1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr),
                   0);
    CHILD_CHECK_EQ(count_of(d->driver, VIEW_MFS_GET_VIEWINFO), 2);
    // A failing look-up is returned and forgets the host.
    d->views.script(VIEW_MFS_GET_VIEWINFO, 1, 0, TBS_ST_EACCES);
    // The host remembered last is that of view "u", so going back to view "t" needs a look-up, and
    // that one meets the scripted failure.
    CHILD_CHECK_EQ(view_get_xstat_credmap(kObject, 1, &st, nullptr, nullptr, nullptr, nullptr),
                   TBS_ST_EACCES);
    CHILD_CHECK_EQ(view_lget_xstat_credmap("M:\\u\\y", 1, &st, nullptr, nullptr, nullptr,
                                           nullptr),
                   0);
    // The count runs 1 for "t", 2 for "u", 3 for the failed look-up and 4 for "u" again, whose
    // host would still have been known had the failure not cleared it.
    CHILD_CHECK_EQ(count_of(d->driver, VIEW_MFS_GET_VIEWINFO), 4);
  });
}

}  // namespace
