// The mount table and mount pathnames through the stand-in driver's VOB model: the driver
// lookups and the words they send, the tag walk, the workspace fallbacks, VOB roots, stripping
// a leaf, the mount-table walk, handles and default tags of pathnames, and the pool-map fill.
// The driver's presence is kept per process, so every case starts it (or not) in its child.
#include "vob/session/mfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "brokd/rgy.h"
#include "nt/nterrors.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "view/clnt/view_mfs.h"
#include "mounted_vob_a.h"
#include "vob/session/map_stg.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr const char *kRoot = vobtest::kMountRoot;
// Two levels below the root of VOB "\a", so stripping the leaf gives a directory that is still
// inside the VOB and is not its root.
constexpr char kInside[] = "M:\\t\\a\\dir\\f";

// The driver must stay the first member: views and vobs are constructed from it, and members are
// built in the order they are declared and destroyed in reverse.
struct Driver {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  explicit Driver(const std::string &root) : driver(root), views(driver), vobs(driver) {}
};

std::string text_at(const testbed::DezoCall &c, uint32_t handle, uint32_t length) {
  auto it = c.buffers.find(handle);
  if (it == c.buffers.end()) return "<none>";
  return std::string(reinterpret_cast<const char *>(it->second.data()),
                     std::min<size_t>(length, it->second.size()));
}

// Copies the call's data record out of the buffer named by word 9 of the block. T must be a plain
// record, as its bytes are overwritten with memcpy. A missing buffer leaves it all zero, and a
// short one leaves the tail zero.
template <class T>
T data_of(const testbed::DezoCall &c) {
  T rec{};
  auto it = c.buffers.find(c.block[9]);
  if (it != c.buffers.end()) memcpy(&rec, it->second.data(), std::min(sizeof rec, it->second.size()));
  return rec;
}

// The GET_VOBINFO records the driver received, in order.
std::vector<mfs_vobinfo_t> vobinfos(const testbed::DezoDriver &d,
                                    std::vector<testbed::DezoCall> *calls = nullptr) {
  std::vector<mfs_vobinfo_t> out;
  for (const auto &c : d.calls()) {
    // Other commands, such as the extended status and the pool maps, are skipped, so an index into
    // the result counts GET_VOBINFO requests alone.
    if (c.block[0] != MFS_CMD_GET_VOBINFO) continue;
    out.push_back(data_of<mfs_vobinfo_t>(c));
    // Pushed together with the record, so the same index in both vectors belongs to the same
    // request when calls starts empty.
    if (calls != nullptr) calls->push_back(c);
  }
  return out;
}

int kind_count(const std::vector<mfs_vobinfo_t> &recs, uint32_t kind) {
  int n = 0;
  for (const auto &r : recs) n += r.kind == kind;
  return n;
}

class Mfs : public vobtest::VobTest {
 protected:
  void SetUp() override {
    vobtest::VobTest::SetUp();
    const std::string m = host().path() + "/mdrive";
    mkdir(m.c_str(), 0755);
    // Drive M: is backed by the directory made just above, under the host's own root.
    host().set_setting("drive.m", m);
  }

  // Runs body with the servers and (with `driver`) the stand-in driver seeded with VOB "\a"
  // (the servers' VOB, replica 1, root M:\t\a) and VOB "\b" (replica 2, root M:\t\b).
  qltest::ChildResult run(bool driver, const std::function<int(Servers &, Driver *)> &body) {
    const std::string root = host().path();
    return with_vob([&](Servers &s) -> int {
      // Without the driver the body gets a null pointer, so such a body may not touch its Driver
      // argument.
      if (!driver) return body(s, nullptr);
      Driver d(root);
      CHILD_CHECK(d.driver.start(DEZO_VIEW_ROOT_TYPE));
      d.vobs.with([&](testbed::DezoVobModel &m) {
        testbed::DezoVob a = vobtest::mounted_vob_a(s);
        a.value = 5;
        // VOB "\b" starts as a copy of "\a" and changes its tag, root, ids and value. Storage
        // pathname and host stay those of "\a", which is why the mount table case expects the same
        // storage pathname for both.
        testbed::DezoVob b = a;
        b.tag = "\\b";
        b.root = "M:\\t\\b";
        b.vob_oid = vobtest::oid(40);
        b.replica_uuid = vobtest::uuid(2);
        b.value = 6;
        // The order counts: a walk meets "\a" at position 0 and "\b" at position 1, and cases
        // below index vobs[0] and vobs[1].
        m.vobs = {a, b};
        return 0;
      });
      // The result is kept so that the driver can be stopped before the child returns.
      const int rc = body(s, &d);
      d.driver.stop();
      return rc;
    });
  }
};

// Looks up a mount directory by VOB oid and by replica uuid, then checks the request that was sent
// and how the driver's errors become statuses.
TEST_F(Mfs, MountDirectoryLookupsSendTheIdentifierAndCopyTheAnswer) {
  const auto r = run(true, [](Servers &s, Driver *d) {
    char buf[64];
    int32_t value = 0;
    CHILD_CHECK_EQ(mfs_vob_oid_to_mount_dir_pname(&s.vob_oid, sizeof buf, buf, &value), 0);
    CHILD_CHECK_EQ(std::string(buf), "\\a");
    // The value 5 is the one run() gave VOB "\a"; "\b" has 6, so an answer from the wrong VOB
    // would show.
    CHILD_CHECK_EQ(value, 5);
    const tbs_uuid_t two = vobtest::uuid(2);
    CHILD_CHECK_EQ(mfs_replica_uuid_to_mount_dir_pname(&two, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "\\b");
    std::vector<testbed::DezoCall> calls;
    const auto recs = vobinfos(d->driver, &calls);
    CHILD_CHECK_EQ(recs.size(), 2u);
    CHILD_CHECK_EQ(recs[0].kind, uint32_t(MFS_VOBINFO_BY_VOB));
    CHILD_CHECK_EQ(recs[1].kind, uint32_t(MFS_VOBINFO_BY_REPLICA));
    CHILD_CHECK_EQ(calls[0].block[8], 116u);
    // For a lookup by identifier the pathname field of the record points at the 16 bytes of the
    // oid, not at text.
    auto id = calls[0].buffers.find(recs[0].pname_addr);
    CHILD_CHECK(id != calls[0].buffers.end());
    CHILD_CHECK(memcmp(id->second.data(), &s.vob_oid, 16) == 0);
    // The driver is told the capacity of the caller's buffer, so that it knows how much of the tag
    // fits.
    CHILD_CHECK_EQ(recs[0].tag.size, uint32_t(sizeof buf));
    const tbs_oid_t unknown = vobtest::oid(77);
    CHILD_CHECK_EQ(mfs_vob_oid_to_mount_dir_pname(&unknown, sizeof buf, buf, &value),
                   TBS_ST_ENOENT);
    // An answer as long as the buffer is refused; nothing past the buffer is read.
    CHILD_CHECK_EQ(mfs_vob_oid_to_mount_dir_pname(&s.vob_oid, 2, buf, &value), TBS_ST_ERROR);
    // An interrupted call is sent again.
    d->vobs.script(MFS_CMD_GET_VOBINFO, 1, NT_ERROR_OPERATION_ABORTED);
    const size_t before = vobinfos(d->driver).size();
    CHILD_CHECK_EQ(mfs_vob_oid_to_mount_dir_pname(&s.vob_oid, sizeof buf, buf, &value), 0);
    // Two more requests for one lookup: the interrupted one is recorded too, and then the one that
    // succeeded.
    CHILD_CHECK_EQ(vobinfos(d->driver).size(), before + 2);
    // Unlike the interruption, a refusal by the system is handed to the caller, turned into the
    // matching status.
    d->vobs.script(MFS_CMD_GET_VOBINFO, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(mfs_vob_oid_to_mount_dir_pname(&s.vob_oid, sizeof buf, buf, &value),
                   TBS_ST_EACCES);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// One request fills all the outputs. The case first compares the answers with the seeded VOB and
// then takes the request apart field by field.
TEST_F(Mfs, VobInfoOfAPathnameCarriesTheRecordOffsets) {
  const auto r = run(true, [](Servers &s, Driver *d) {
    tbs_oid_t oid{};
    tbs_uuid_t uuid{};
    char tag[64], stg[64], host[32], local[64];
    int32_t by_driver = 0;
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info(kInside, 0, 0, &oid, &uuid, sizeof tag, tag,
                                               sizeof stg, stg, sizeof host, host, sizeof local,
                                               local, &by_driver), 0);
    // Tells the caller that the answer came from the driver; the workspace case below gets 0 here.
    CHILD_CHECK_EQ(by_driver, 1);
    CHILD_CHECK(tbs_oid_eq(&oid, &s.vob_oid));
    const tbs_uuid_t one = vobtest::uuid(1);
    CHILD_CHECK(tbs_uuid_eq(&uuid, &one));
    CHILD_CHECK_EQ(std::string(tag), "\\a");
    CHILD_CHECK_EQ(std::string(stg), vobtest::kGlobalPath);
    CHILD_CHECK_EQ(std::string(host), "hostA");
    CHILD_CHECK_EQ(std::string(local), vobtest::kLocalPath);
    std::vector<testbed::DezoCall> calls;
    const auto recs = vobinfos(d->driver, &calls);
    CHILD_CHECK_EQ(recs.size(), 1u);
    const mfs_vobinfo_t &q = recs[0];
    const testbed::DezoCall &c = calls[0];
    CHILD_CHECK_EQ(c.block[1], 2u);
    CHILD_CHECK_EQ(c.block[2], 0u);  // the separate argument block is all zero
    CHILD_CHECK_EQ(q.kind, uint32_t(MFS_VOBINFO_BY_PNAME));
    CHILD_CHECK_EQ(text_at(c, q.pname_addr, q.pname_len), std::string(kInside));
    // Size counts the terminating null and length does not: size is length plus 1. The object
    // pathname below follows the same rule.
    CHILD_CHECK_EQ(q.pname_size, q.pname_len + 1);
    // The same pathname goes along a second time in its device form, so the driver gets both
    // spellings.
    CHILD_CHECK(text_at(c, q.objpn.addr, q.objpn.length).rfind("\\Device\\", 0) == 0);
    CHILD_CHECK_EQ(q.objpn.size, q.objpn.length + 1);
    CHILD_CHECK_EQ(q.mode, uint32_t(MFS_MODE_FOLLOW));
    CHILD_CHECK_EQ(q.tag.size, uint32_t(sizeof tag));
    CHILD_CHECK_EQ(q.stg.size, uint32_t(sizeof stg));
    CHILD_CHECK_EQ(q.host.size, uint32_t(sizeof host));
    CHILD_CHECK_EQ(q.local.size, uint32_t(sizeof local));
    // Output strings go out with their capacity in size and a length of 0.
    CHILD_CHECK_EQ(q.tag.length, 0u);
    // Outputs not wanted go as null with size 0; "." looks up without following.
    CHILD_CHECK_NE(mfs_mount_pname_to_vob_info(".", 0, 0, nullptr, nullptr, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
    // The lookup of "." failed, but its request was recorded all the same, so it can be read at
    // index 1.
    const auto again = vobinfos(d->driver);
    CHILD_CHECK_EQ(again[1].mode, uint32_t(MFS_MODE_LOOKUP));
    CHILD_CHECK_EQ(again[1].tag.addr, 0u);
    CHILD_CHECK_EQ(again[1].tag.size, 0u);
    // A storage pathname too long for its buffer is refused.
    char small[8];
    // The buffer of 8 is passed for the storage pathname alone; the other outputs are null, so the
    // refusal can only come from that one.
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info(kInside, 0, 0, nullptr, nullptr, 0, nullptr,
                                               sizeof small, small, 0, nullptr, 0, nullptr,
                                               nullptr), TBS_ST_ERROR);
    tbs_oid_t only{};
    // The short form for callers that need just the oid; it has to agree with the full lookup
    // above.
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_oid(kInside, &only), 0);
    CHILD_CHECK(tbs_oid_eq(&only, &s.vob_oid));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A name such as "\b" is a VOB tag and not a path on a drive, so the lookup by pathname finds
// nothing. The function then steps through the mounted VOBs and compares tags.
TEST_F(Mfs, ATagGivenAsPathnameIsFoundByTheWalk) {
  const auto r = run(true, [](Servers &, Driver *d) {
    tbs_uuid_t uuid{};
    const tbs_uuid_t two = vobtest::uuid(2);
    // Both spellings must reach the tag "\b": the first differs in case, the second uses a forward
    // slash.
    for (const char *pname : {"\\B", "/b"}) {
      CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info(pname, 0, 0, nullptr, &uuid, 0, nullptr, 0,
                                                 nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
      CHILD_CHECK(tbs_uuid_eq(&uuid, &two));
    }
    const auto recs = vobinfos(d->driver);
    CHILD_CHECK_EQ(kind_count(recs, MFS_VOBINFO_NEXT), 4);  // \a, then \b, twice
    // In a walk request the pathname field carries the position instead of an address. Record 0 is
    // the lookup by pathname; records 1 and 2 are the steps at positions 0 and 1, where "\b" is
    // found and the walk stops.
    CHILD_CHECK_EQ(recs[1].pname_addr, 0u);
    CHILD_CHECK_EQ(recs[2].pname_addr, 1u);
    // A drive-letter pathname outside every VOB: no walk.
    const size_t before = recs.size();
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info("C:\\x", 0, 0, nullptr, &uuid, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, nullptr),
                   TBS_ST_ENOENT);
    const auto after = vobinfos(d->driver);
    // One request more and no extra step: a pathname with a drive letter cannot be a tag, so the
    // walk is skipped.
    CHILD_CHECK_EQ(after.size(), before + 1);
    CHILD_CHECK_EQ(kind_count(after, MFS_VOBINFO_NEXT), 4);
    // A tag no VOB has: the walk's end status.
    d->vobs.with([](testbed::DezoVobModel &m) {
      // Sets the status with which the model ends a walk. The caller gets it as TBS_ST_NOT_OBJECT,
      // in place of the ENOENT from the lookup by pathname.
      m.walk_end = 1003;
      return 0;
    });
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info("\\zz", 0, 0, nullptr, &uuid, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, nullptr),
                   TBS_ST_NOT_OBJECT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Mfs, PathnamesTheDriverDoesNotKnowGoToTheWorkspace) {
  // The driver does not know the pathname off its volume: the workspace lookup is asked, and
  // its failure leaves the driver's status.
  const auto r = run(true, [](Servers &, Driver *) {
    tbs_oid_t oid{};
    // The third argument is 1, which allows the workspace lookup. The status is the same ENOENT
    // that the driver alone gives for this pathname in the case above.
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info("C:\\x", 0, 1, &oid, nullptr, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, nullptr),
                   TBS_ST_ENOENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // C:\x lies in no workspace: the lookup says so (1003) without an internal error.
  EXPECT_THAT(event_log(), Not(HasSubstr("INTERNAL ERROR")));
}

// Here the driver is not started. The third argument decides whether the workspace is asked in its
// place, and the environment variable can switch that off.
TEST_F(Mfs, WorkspaceModeAsksOnlyTheWorkspace) {
  const auto r = run(false, [&](Servers &, Driver *) {
    tbs_oid_t oid{};
    // Starts at 7, which is neither of the two expected values, so the 0 below must have been
    // written by the failing call.
    int32_t by_driver = 7;
    // The workspace's answer: no workspace holds the pathname.
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info(kInside, 0, 1, &oid, nullptr, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, &by_driver),
                   1003);
    CHILD_CHECK_EQ(by_driver, 0);
    // Without workspaces the driver's absence is the answer.
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info(kInside, 0, 0, &oid, nullptr, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, nullptr),
                   TBS_ST_NOT_OBJECT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Set between the two runs, so the first child did not see it and the second one starts with it.
  set_env("ORVEX_NO_WS", "TRUE");
  const auto off = run(false, [&](Servers &, Driver *) {
    tbs_oid_t oid{};
    // The workspace flag is 1 again, but the variable overrides it: the result is the one the run
    // above gave with the flag at 0.
    CHILD_CHECK_EQ(mfs_mount_pname_to_vob_info(kInside, 0, 1, &oid, nullptr, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, nullptr),
                   TBS_ST_NOT_OBJECT);
    int root = 1;
    CHILD_CHECK_EQ(mfs_is_vob_root(kInside, &root), 1003);  // the workspace's answer
    return 0;
  });
  EXPECT_EQ(off.status, 0) << off.err;
}

// A VOB root is recognised by one word of the driver's extended status. The leaf stripping that
// follows depends on this test, so both are checked on the same two objects.
TEST_F(Mfs, VobRootsComeFromTheExtendedStatus) {
  const auto r = run(true, [](Servers &, Driver *d) {
    d->views.with([](testbed::DezoModel &m) {
      testbed::DezoObject root;
      root.flags = 1;
      const uint32_t final_word = 1;
      // Writes 1 at byte 136 of the status record, the word that marks a root. It is set through
      // raw bytes because the test goes by its offset.
      memcpy(reinterpret_cast<char *>(&root.vstat) + 136, &final_word, sizeof final_word);
      m.objects[kRoot] = root;
      // Left at its defaults, so the word at byte 136 is zero and the pathname does not count as a
      // root.
      testbed::DezoObject inside;
      m.objects[kInside] = inside;
      return 0;
    });
    int is_root = 0;
    CHILD_CHECK_EQ(mfs_is_vob_root(kRoot, &is_root), 0);
    CHILD_CHECK_EQ(is_root, 1);
    // Sent with both forms of the pathname, with lookup.
    const auto calls = d->driver.calls();
    // c refers into the local copy of the call list, so that copy has to outlive the checks below.
    // The last entry is the status request just made.
    const testbed::DezoCall &c = calls.back();
    CHILD_CHECK_EQ(c.block[0], uint32_t(MFS_CMD_XSTAT));
    CHILD_CHECK_EQ(c.block[1], 2u);
    CHILD_CHECK_EQ(text_at(c, c.block[2], c.block[3]), std::string(kRoot));
    CHILD_CHECK(text_at(c, c.block[5], c.block[6]).rfind("\\Device\\", 0) == 0);
    CHILD_CHECK_EQ(c.block[8], 88u);
    // Word 136 zero: the workspace lookup is asked; it fails, the driver's answer stands.
    CHILD_CHECK_EQ(mfs_is_vob_root(kInside, &is_root), 0);
    CHILD_CHECK_EQ(is_root, 0);
    // Strip leaf: a root stays itself.
    char dir[64], leaf[16];
    // Splitting a root by text would give M:\t, which lies outside the VOB. The root is therefore
    // returned whole, with "." as its leaf.
    CHILD_CHECK_EQ(mfs_strip_leaf(kRoot, sizeof dir, dir, sizeof leaf, leaf), 0);
    CHILD_CHECK_EQ(std::string(dir), kRoot);
    CHILD_CHECK_EQ(std::string(leaf), ".");
    // Not a root, so the pathname is cut at its last backslash: M:\t\a\dir\f becomes M:\t\a\dir
    // and f.
    CHILD_CHECK_EQ(mfs_strip_leaf(kInside, sizeof dir, dir, sizeof leaf, leaf), 0);
    CHILD_CHECK_EQ(std::string(dir), "M:\\t\\a\\dir");
    CHILD_CHECK_EQ(std::string(leaf), "f");
    // With no separator to cut at, the directory becomes "." and the whole name is the leaf.
    CHILD_CHECK_EQ(mfs_strip_leaf("a", sizeof dir, dir, sizeof leaf, leaf), 0);
    CHILD_CHECK_EQ(std::string(dir), ".");
    CHILD_CHECK_EQ(std::string(leaf), "a");
    // M:\t\a has 6 characters and needs 7 bytes with its null, so a buffer of 4 is refused. The
    // message goes to the event log, which the parent checks.
    CHILD_CHECK_EQ(mfs_strip_leaf(kRoot, 4, dir, sizeof leaf, leaf), TBS_ST_ENAMETOOLONG);
    // A system error of the exchange is printed for the pathname.
    d->views.script(VIEW_MFS_XSTAT, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(mfs_is_vob_root(kRoot, &is_root), TBS_ST_EACCES);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"M:\\t\\a\""));
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

// Walks the mount table in the manner of setmntent and getmntent: open, step until the status is
// not 0, close. It covers a table with two entries, an empty one, and a driver that is not there.
TEST_F(Mfs, TheMountTableWalksEveryVobThenEnds) {
  const auto r = run(true, [](Servers &, Driver *d) {
    mfs_vob_mnt_handle_t h{};
    CHILD_CHECK_EQ(mfs_vob_setmntent(&h), 0);
    mfs_vob_mntent_t e{};
    std::vector<std::string> seen;
    tbs_status_t st = 0;
    // The handle keeps the position between calls. The status is declared outside the loop because
    // the value that ended it is checked afterwards.
    while ((st = mfs_vob_getmntent(&h, &e)) == 0) {
      seen.push_back(std::string(e.mnt_fsname) + "|" + e.mnt_dir + "|" + e.mnt_type + "|" +
                     e.mnt_opts + "|" + std::to_string(e.mnt_freq));
    }
    CHILD_CHECK_EQ(st, TBS_ST_ENOENT);
    CHILD_CHECK_EQ(mfs_vob_endmntent(&h), 0);
    CHILD_CHECK_EQ(seen.size(), 2u);
    // Fields in order: storage pathname, tag, type, options, frequency. The options are empty and
    // the frequency is -1. The second entry differs in its tag alone, as "\b" was copied from
    // "\a".
    CHILD_CHECK_EQ(seen[0], std::string(vobtest::kGlobalPath) + "|\\a|dezo||-1");
    CHILD_CHECK_EQ(seen[1], std::string(vobtest::kGlobalPath) + "|\\b|dezo||-1");
    // An empty table ends at the first step with the driver's status.
    d->vobs.with([](testbed::DezoVobModel &m) {
      m.vobs.clear();
      m.walk_end = 1003;
      return 0;
    });
    // Opening works even when nothing is mounted; the end of the table shows up at the first step.
    // The handle still has to be closed after that.
    CHILD_CHECK_EQ(mfs_vob_setmntent(&h), 0);
    CHILD_CHECK_EQ(mfs_vob_getmntent(&h, &e), TBS_ST_NOT_OBJECT);
    CHILD_CHECK_EQ(mfs_vob_endmntent(&h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const auto none = run(false, [](Servers &, Driver *) {
    mfs_vob_mnt_handle_t h{};
    CHILD_CHECK_NE(mfs_vob_setmntent(&h), 0);
    // When the open fails, both pointers of the handle stay null, so there is nothing for the
    // caller to close.
    CHILD_CHECK(h.vob_pn == nullptr && h.mh == nullptr);
    return 0;
  });
  EXPECT_EQ(none.status, 0) << none.err;
}

// Goes from a mounted pathname to a handle and then back to the same record by oid. The driver,
// the tag registry, the object registry and the database must agree on VOB "\b", so each is set up
// before the first lookup.
TEST_F(Mfs, AMountedPathnameGivesAHandleThatLookupsFindAgain) {
  const auto r = run(true, [](Servers &s, Driver *d) {
    // A VOB below feature level 8, whose open check can answer: mounted as "\\b".
    tbs_oid_t b_oid{};
    {
      auto g = s.db.lock();
      vobdb::Vob &b = s.db.model().add_vob("/vobs/b.vbs\\db", 7);
      b_oid = b.find(b.vob_object())->oid;
    }
    d->vobs.with([&](testbed::DezoVobModel &m) {
      // The entry made by run() has an invented oid and the storage of "\a". It is changed here to
      // match the VOB just added to the database.
      m.vobs[1].vob_oid = b_oid;
      m.vobs[1].stg_path = "\\\\hostA\\vobs\\b.vbs";
      m.vobs[1].host_path = "/vobs/b.vbs";
      return 0;
    });
    s.registry->put(RGY_DB_VOB_TAG, "-tag=\\b;-hostname=hostA;-global_path=\\\\hostA\\vobs\\b.vbs;"
                                    "-vob_replica=" + vobtest::text(vobtest::uuid(2)) + ";",
                    "site");
    // This tag is in the registry but not mounted, so the driver cannot answer for it; the default
    // tag lookup below has to find it there.
    s.registry->put(RGY_DB_VOB_TAG, "-tag=\\elsewhere;-hostname=hostA;-global_path=x;"
                                    "-vob_replica=" + vobtest::text(vobtest::uuid(9)) + ";",
                    "site");
    // The object registry is keyed by family uuid, which is derived from the VOB oid.
    tbs_uuid_t fam{};
    tbs_oid_to_uuid(&b_oid, &fam);
    s.registry->put(RGY_DB_VOB_OBJECT, "-vob_family=" + vobtest::text(fam) + ";-vob_replica=" +
                                           vobtest::text(vobtest::uuid(2)) +
                                           ";-hostname=hostA;-local_path=/vobs/b.vbs;");
    vobh_t h = nullptr;
    CHILD_CHECK_EQ(map_mount_pname_to_vobh("M:\\t\\b\\f", 0, 1, &h), 0);
    CHILD_CHECK(h != nullptr);
    // The four names checked here match what the driver model holds for "\b"; the mount directory
    // is its tag.
    CHILD_CHECK_EQ(std::string(h->mount_dir_pname), "\\b");
    CHILD_CHECK_EQ(std::string(h->stg_pname), "\\\\hostA\\vobs\\b.vbs");
    CHILD_CHECK_EQ(std::string(h->host), "hostA");
    CHILD_CHECK_EQ(std::string(h->host_local_pname), "/vobs/b.vbs");
    // Found again by its oid without the registry.
    s.registry->set_status(TBS_ST_EIO);
    vobh_t again = nullptr;
    // The registry now answers with an error, so success means that the record was found in the
    // process's own map. The equal handle confirms it.
    CHILD_CHECK_EQ(map_vob_oid_to_vobh(&b_oid, 1, &again, nullptr), 0);
    CHILD_CHECK(again == h);
    // Must be undone here, since the default tag of "\elsewhere" is read from the registry.
    s.registry->set_status(0);
    char tag[64];
    CHILD_CHECK_EQ(map_get_default_vobtag_by_pname("M:\\t\\b\\f", 1, sizeof tag, tag), 0);
    CHILD_CHECK_EQ(std::string(tag), "\\b");
    // The argument is itself a registered tag and comes back unchanged, although nothing is
    // mounted under it.
    CHILD_CHECK_EQ(map_get_default_vobtag_by_pname("\\elsewhere", 1, sizeof tag, tag), 0);
    CHILD_CHECK_EQ(std::string(tag), "\\elsewhere");
    CHILD_CHECK_EQ(map_get_default_vobtag_by_pname("C:\\nothing", 1, sizeof tag, tag),
                   TBS_ST_NOT_FOUND);
    vobh_t none = nullptr;
    // The same pathname gives different statuses: ENOENT from the handle lookup, and NOT_FOUND
    // from the default tag lookup above.
    CHILD_CHECK_EQ(map_mount_pname_to_vobh("C:\\nothing", 0, 1, &none), TBS_ST_ENOENT);
    CHILD_CHECK(none == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// A pool map is a list of source and target prefixes kept in the VOB record. The driver is asked
// first, and the registry is read when the driver does not know the replica.
TEST_F(Mfs, PoolMapsAreFilledFromTheDriverElseTheRegistry) {
  const auto r = run(true, [](Servers &s, Driver *d) {
    d->vobs.with([](testbed::DezoVobModel &m) {
      m.vobs[0].poolmaps = {{"s\\p1\\", "\\\\hostB\\p1\\"}, {"d\\p2\\", "\\\\hostB\\p2\\"}};
      return 0;
    });
    vobh_t h = nullptr;
    const tbs_uuid_t one = vobtest::uuid(1);
    // Registration fills the pool maps itself; no separate fill call is made before the count is
    // checked.
    CHILD_CHECK_EQ(map_long_register_replica(&one, &s.vob_oid, nullptr, vobtest::kGlobalPath,
                                             "hostA", vobtest::kLocalPath, 1, 1, &h), 0);
    CHILD_CHECK_EQ(h->poolmap_count, 2);
    CHILD_CHECK_EQ(std::string(h->poolmap_source[1].text), "d\\p2\\");
    CHILD_CHECK_EQ(h->poolmap_source[1].length, 5);
    CHILD_CHECK_EQ(std::string(h->poolmap_target[0].text), "\\\\hostB\\p1\\");
    CHILD_CHECK_EQ(h->poolmap_target[0].length, 11);
    // The count, then the fill.
    std::vector<mfs_poolmap_req_t> reqs;
    for (const auto &c : d->driver.calls())
      if (c.block[0] == MFS_CMD_GET_POOLMAPS) reqs.push_back(data_of<mfs_poolmap_req_t>(c));
    CHILD_CHECK_EQ(reqs.size(), 2u);
    CHILD_CHECK(tbs_uuid_eq(&reqs[0].replica_uuid, &one));
    // The second request repeats the count from the first as the capacity of the area it offers,
    // and the answer may not go beyond it.
    CHILD_CHECK_EQ(reqs[1].count, 2u);
    // Interrupted once: the block goes twice and the fill succeeds.
    d->vobs.script(MFS_CMD_GET_POOLMAPS, 1, NT_ERROR_OPERATION_ABORTED);
    CHILD_CHECK_EQ(map_fill_in_poolmaps(h, nullptr, 0), 0);
    CHILD_CHECK_EQ(h->poolmap_count, 2);
    // A count above the capacity given is refused.
    d->vobs.with([](testbed::DezoVobModel &m) {
      m.forged_count = 3;
      return 0;
    });
    CHILD_CHECK_EQ(map_fill_in_poolmaps(h, nullptr, 0), TBS_ST_ERROR);
    // After a refused answer the count is 0. The two entries from the earlier fill are not left in
    // place, so a reader of the record sees no stale map.
    CHILD_CHECK_EQ(h->poolmap_count, 0);
    // Maps of any size the driver holds are read whole, each entry in its place.
    for (int n : {31, 32, 40, 1000}) {
      d->vobs.with([n](testbed::DezoVobModel &m) {
        // Takes back the forged count from the step above; the model then reports the number of
        // entries it really holds.
        m.forged_count = 0;
        m.vobs[0].poolmaps.clear();
        for (int i = 0; i < n; ++i) {
          const std::string k = std::to_string(i);
          // The index is part of both texts, so an entry that lands in the wrong place or is cut
          // off does not match.
          m.vobs[0].poolmaps.push_back({"s\\p" + k + "\\", "\\\\h\\p" + k + "\\"});
        }
        return 0;
      });
      CHILD_CHECK_EQ(map_fill_in_poolmaps(h, nullptr, 0), 0);
      CHILD_CHECK_EQ(h->poolmap_count, n);
      CHILD_CHECK(h->poolmap_area != nullptr);
      const std::string last = std::to_string(n - 1);
      CHILD_CHECK_EQ(std::string(h->poolmap_source[n - 1].text), "s\\p" + last + "\\");
      CHILD_CHECK_EQ(std::string(h->poolmap_target[n - 1].text), "\\\\h\\p" + last + "\\");
      // The fixed part \\h\p and the closing backslash make 6 characters. For n = 1000 the last
      // entry ends in 999, so its length is 6 + 3 = 9.
      CHILD_CHECK_EQ(h->poolmap_target[n - 1].length, int32_t(6 + last.size()));
    }
    // None known to the driver for this replica: count 0.
    d->vobs.with([](testbed::DezoVobModel &m) {
      m.vobs[0].poolmaps.clear();
      return 0;
    });
    // A known replica with no maps is a valid answer: the call succeeds, and the count drops from
    // 1000 to 0.
    CHILD_CHECK_EQ(map_fill_in_poolmaps(h, nullptr, 0), 0);
    CHILD_CHECK_EQ(h->poolmap_count, 0);
    // A replica the driver does not know: the registry's map.
    const tbs_uuid_t seven = vobtest::uuid(7);
    s.registry->put(RGY_DB_VOB_TAG, "-tag=\\c;-vob_replica=" + vobtest::text(seven) +
                                        ";-mount_options=poolmap=s\\x\\=\\\\hostC\\x\\;",
                    "site");
    vobh_t c = nullptr;
    // The VOB oid is one the driver knows, but replica 7 is not. The driver is asked by replica
    // uuid, so it has no answer and the registry is read.
    CHILD_CHECK_EQ(map_long_register_replica(&seven, &s.vob_oid, nullptr, "C:\\c", nullptr,
                                             nullptr, 1, 1, &c), 0);
    CHILD_CHECK_EQ(c->poolmap_count, 1);
    CHILD_CHECK_EQ(std::string(c->poolmap_target[0].text), "\\\\hostC\\x\\");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
