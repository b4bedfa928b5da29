// The vob server stand-in's scripts, through the vob server client: a list request stopped at a
// scripted position, a status answered without acting and after a number of normal answers,
// a scripted reply pathname, the file-system check's answer scripted per pathname, the
// removal of a directory with what it holds, and the protections applied by single and list
// requests kept in order, with the lock request before them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "child_check.h"
#include "vobsvr_fixture.h"

namespace {
namespace vobsvr_script_test {

using vobsvrtest::Servers;

class VobsvrScript : public vobsvrtest::VobsvrTest {};

TEST_F(VobsvrScript, ListStopsSilentStatusesAndReplyPathnames) {
  std::filesystem::create_directories(stg_dir());
  for (const char *n : {"c0", "c1", "c2"}) std::ofstream(stg_dir() + "/" + n) << "x";
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    const char *names[] = {"c0", "c1", "c2"};
    s.vob->set_list_stop(1, TBS_ST_EACCES);
    int32_t index = -1;
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 3, names, &s.me, 0444,
                                                 &vob_eacl_obj_mappable_t_NULL, &index),
                   TBS_ST_EACCES);
    CHILD_CHECK_EQ(index, 1);
    CHILD_CHECK(s.vob->protection("c0").has_value());
    CHILD_CHECK(!s.vob->protection("c1").has_value());
    // The stop holds for one request.
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 3, names, &s.me, 0444,
                                                 &vob_eacl_obj_mappable_t_NULL, &index),
                   0);
    CHILD_CHECK_EQ(index, 3);
    // One normal rename, then one refused without acting.
    s.vob->set_status(VOBSVR_PROC_RENAME_CONTAINER, TBS_ST_EEXIST, 1, false, 1);
    CHILD_CHECK_EQ(vobsvr_rename_container(h, "c0", "d0"), 0);
    CHILD_CHECK_EQ(vobsvr_rename_container(h, "c1", "d1"), TBS_ST_EEXIST);
    CHILD_CHECK(std::filesystem::exists(stg_dir() + "/d0"));
    CHILD_CHECK(std::filesystem::exists(stg_dir() + "/c1"));
    // A scripted reply pathname in place of the one made.
    s.vob->set_reply_pname(std::string("else\\where"));
    char made[1024];
    CHILD_CHECK_EQ(vobsvr_create_container(h, "n1", 1, &s.me, 1, 0644, sizeof made, made), 0);
    CHILD_CHECK_EQ(std::string(made), "else\\where");
    CHILD_CHECK(std::filesystem::exists(stg_dir() + "/n1"));
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VobsvrScript, FsAclAnswersPerPathnameAndDirectoryRemoval) {
  std::filesystem::create_directories(stg_dir() + "/s/p1/sub");
  std::ofstream(stg_dir() + "/s/p1/pool_id") << "x";
  std::ofstream(stg_dir() + "/s/p1/sub/f") << "x";
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    s.vob->set_fs_acls_answer("s/p1", TBS_ST_EPFNOSUPPORT);
    int32_t answer = -1;
    // Either separator names the scripted pathname; another one keeps the default.
    CHILD_CHECK_EQ(vobsvr_check_fs_acls(h, "s\\p1", nullptr, &answer), 0);
    CHILD_CHECK_EQ(answer, TBS_ST_EPFNOSUPPORT);
    CHILD_CHECK_EQ(vobsvr_check_fs_acls(h, "s\\p2", nullptr, &answer), 0);
    CHILD_CHECK_EQ(answer, 0);
    s.vob->set_fs_acls_answer("s\\p1", std::nullopt);
    CHILD_CHECK_EQ(vobsvr_check_fs_acls(h, "s/p1", nullptr, &answer), 0);
    CHILD_CHECK_EQ(answer, 0);
    // A directory goes with its contents; a link goes alone, its target kept.
    CHILD_CHECK_EQ(::symlink((stg_dir() + "/s/p1/sub").c_str(), (stg_dir() + "/s/l").c_str()),
                   0);
    CHILD_CHECK_EQ(vobsvr_remove_container(h, "s\\l"), 0);
    CHILD_CHECK(!std::filesystem::is_symlink(stg_dir() + "/s/l"));
    CHILD_CHECK(std::filesystem::exists(stg_dir() + "/s/p1/sub/f"));
    CHILD_CHECK_EQ(vobsvr_remove_container(h, "s\\p1"), 0);
    CHILD_CHECK(!std::filesystem::exists(stg_dir() + "/s/p1"));
    CHILD_CHECK_EQ(vobsvr_remove_container(h, "s\\p1"), TBS_ST_ENOENT);
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VobsvrScript, AppliedProtectionsKeepTheirOrder) {
  std::filesystem::create_directories(stg_dir());
  for (const char *n : {"a", "b", "c"}) std::ofstream(stg_dir() + "/" + n) << "x";
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    CHILD_CHECK_EQ(vobsvr_lock_server(h), 0);
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "c", &s.me, 0640, &vob_eacl_obj_mappable_t_NULL),
                   0);
    const char *names[] = {"b", "a"};
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 2, names, &s.me, 0444,
                                                 &vob_eacl_obj_mappable_t_NULL, nullptr),
                   0);
    // A refused request applies nothing and leaves no row.
    s.vob->set_status(VOBSVR_PROC_PROTECT_CONTAINER, TBS_ST_EACCES, 1, false);
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "a", &s.me, 0600, &vob_eacl_obj_mappable_t_NULL),
                   TBS_ST_EACCES);
    const auto applied = s.vob->applied();
    CHILD_CHECK_EQ(applied.size(), 3u);
    if (applied.size() != 3u) return 1;
    const struct {
      uint32_t proc;
      const char *pname;
      uint32_t mode;
    } want[] = {{VOBSVR_PROC_PROTECT_CONTAINER, "c", 0640},
                {VOBSVR_PROC_PROTECT_CONTAINER_LIST, "b", 0444},
                {VOBSVR_PROC_PROTECT_CONTAINER_LIST, "a", 0444}};
    for (size_t i = 0; i < 3; ++i) {
      CHILD_CHECK_EQ(applied[i].proc, want[i].proc);
      CHILD_CHECK_EQ(applied[i].pname, std::string(want[i].pname));
      CHILD_CHECK_EQ(applied[i].protection.mode, want[i].mode);
      CHILD_CHECK(!applied[i].protection.has_acl);
    }
    // The lock came first among the requests.
    const auto all = s.vob->server().requests();
    size_t lock_at = all.size(), first_protect = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].proc == VOBSVR_PROC_LOCK_SERVER && lock_at == all.size()) lock_at = i;
      if (all[i].proc == VOBSVR_PROC_PROTECT_CONTAINER && first_protect == all.size())
        first_protect = i;
    }
    CHILD_CHECK(lock_at < first_protect);
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The protection check of a container as the server finds it: kept protections that agree
// answer 0, and a container whose file is gone is missing (1) with them still kept.
TEST_F(VobsvrScript, CheckFindsAContainerGone) {
  std::filesystem::create_directories(stg_dir());
  std::ofstream(stg_dir() + "/c") << "x";
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "c", &s.me, 0444, &vob_eacl_obj_mappable_t_NULL),
                   0);
    for (const bool removed : {false, true}) {
      if (removed) std::filesystem::remove(stg_dir() + "/c");
      uint32_t result = 9;
      char *report = nullptr;
      CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c", &s.me, 0444,
                                                        &vob_eacl_obj_mappable_t_NULL, &result,
                                                        &report),
                     0);
      CHILD_CHECK_EQ(result, removed ? 1u : 0u);
      stg_free(report);
    }
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vobsvr_script_test
}  // namespace
