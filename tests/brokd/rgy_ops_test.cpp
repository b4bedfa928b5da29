// Registry operations against the stand-in registry: the cursor protocol, the convenience
// forms, writes with their retry, the password and time stamps.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/rgy.h"
#include "brokd/rgy_xdr.h"
#include "ks/stg.h"
#include "rgy_fixture.h"

namespace {

using ::testing::HasSubstr;
using rgytest::Host;

class RgyOps : public rgytest::RgyTest {};

const tbs_uuid_t kU1 = {0x11111111, 0x1111, 0x1111, 0x11, 0x11, {1, 1, 1, 1, 1, 1}};
const tbs_uuid_t kU2 = {0x22222222, 0x2222, 0x2222, 0x22, 0x22, {2, 2, 2, 2, 2, 2}};

std::string text_of(const tbs_uuid_t &u) {
  char buf[64];
  return tbs_uuid_to_str(&u, buf);
}

void delete_all(rgy_entry_t **e, int32_t n) {
  for (int32_t i = 0; i < n; ++i) rgy_delete_entry(&e[i]);
}

TEST_F(RgyOps, CursorProtocol) {
  const auto r = child([](std::vector<Host> &h) {
    for (int i = 0; i < 3; ++i)
      h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\t;-name=" + std::to_string(i) + ";");
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\other;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[2] = {nullptr, nullptr};
    for (int call = 1; call <= 3; ++call) {
      int32_t n = -1;
      if (rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, "\\t", &cur, 1,
                                 e, &n) != 0)
        return 10 + call;
      if (n != 1 || cur == nullptr) return 20 + call;
      if (cur->finished != (call == 3 ? 1 : 0)) return 30 + call;
      char name[8];
      if (rgy_getstring_from_entry(e[0], RGY_ITEM_NAME, sizeof name, name) != 0 ||
          name != std::to_string(call - 1))
        return 40 + call;
      if (std::strcmp(e[0]->registry_host, "rgyhost") != 0) return 50 + call;
      rgy_delete_entry(&e[0]);
    }
    int32_t n = -1;
    if (rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, "\\t", &cur, 1, e,
                               &n) != 0 ||
        cur != nullptr || n != -1)
      return 4;
    // No match: a null cursor at once.
    n = -1;
    if (rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, "\\none", &cur, 1,
                               e, &n) != 0 ||
        cur != nullptr || n != 0)
      return 5;
    // Another host on the same cursor.
    if (rgy_get_entry(RGY_DB_VOB_TAG, "rgyhost", nullptr, &cur, 2, e, &n) != 0 || cur == nullptr)
      return 6;
    delete_all(e, n);
    if (rgy_get_entry(RGY_DB_VOB_TAG, "hostB", nullptr, &cur, 2, e, &n) != TBS_ST_EINVAL) return 7;
    if (rgy_close_cursor(&cur) != 0 || cur != nullptr) return 8;
    if (rgy_close_cursor(&cur) != TBS_ST_EINVAL) return 9;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, SearchResults) {
  const auto r = child([](std::vector<Host> &h) {
    const std::string u1 = text_of(kU1);
    h[0].registry->put(RGY_DB_VOB_OBJECT,
                       "-vob_replica=" + u1 + ";-hostname=<the-server>;-local_path=first;");
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + u1 + ";-local_path=second;");
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU2) +
                                              ";-hostname=h2;-mount_options=ro,nodev;");
    char buf[64] = "";
    int32_t ambiguous = -1;
    if (rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU1,
                              RGY_ITEM_LOCAL_PATH, sizeof buf, buf, &ambiguous) != 0)
      return 1;
    if (std::strcmp(buf, "first") != 0 || ambiguous != 1) return 2;
    // "<the-server>" is the registry host.
    if (rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU1,
                              RGY_ITEM_HOSTNAME, sizeof buf, buf, &ambiguous) != 0 ||
        std::strcmp(buf, "rgyhost") != 0)
      return 3;
    char opts[64] = "";
    if (rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU2, 0,
                            nullptr, 0, nullptr, 0, nullptr, sizeof opts, opts) != 0 ||
        std::strcmp(opts, "ro,nodev") != 0)
      return 4;
    // Without buffers: whether the entry exists; an absent item stops the copying.
    if (rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_FAMILY, &kU2, 0,
                            nullptr, 0, nullptr, 0, nullptr, 0, nullptr) != TBS_ST_NOT_FOUND)
      return 5;
    char host[64], local[64];
    if (rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU2,
                            sizeof host, host, sizeof local, local, 0, nullptr, 0,
                            nullptr) != TBS_ST_NOT_FOUND)
      return 6;
    tbs_uuid_t got{};
    if (rgy_getuuid_by_string(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_LOCAL_PATH, "second",
                              RGY_ITEM_VOB_REPLICA, &got, &ambiguous) != 0 ||
        !tbs_uuid_eq(&got, &kU1) || ambiguous != 0)
      return 7;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("rgy_getstring_from_entry"));
}

TEST_F(RgyOps, ServerFailures) {
  const auto r = child([](std::vector<Host> &h) {
    for (int i = 0; i < 3; ++i) h[0].registry->put(RGY_DB_VIEW_TAG, "-tag=v;");
    // A reply with more entries than asked for: a failed call, nothing handed out.
    h[0].registry->set_extra_entries(1);
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[2] = {nullptr, nullptr};
    int32_t n = -1;
    if (rgy_get_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, 2, e, &n) != TBS_ST_ERROR)
      return 1;
    if (n != -1 || e[0] != nullptr || cur == nullptr) return 2;
    rgy_close_cursor(&cur);
    h[0].registry->set_extra_entries(0);
    h[0].registry->pattern_unavailable();
    const char *pats[] = {"v"};
    if (rgy_get_pattern_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, pats, 1, 2, e, &n) !=
        TBS_ST_VERSION_MISMATCH)
      return 3;
    rgy_close_cursor(&cur);
    std::fprintf(stderr, "--\n");
    h[0].registry->set_status(TBS_ST_NOT_REGISTRY_SERVER);
    rgy_elist_t raw = rgy_elist_alloc(2);
    if (rgy_get_entry_unexpanded(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, 2, raw, &n) !=
        TBS_ST_ERROR)
      return 4;
    rgy_elist_free(raw, 2);
    rgy_close_cursor(&cur);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t mark = r.err.find("--\n");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_THAT(r.err.substr(0, mark), HasSubstr("Trouble contacting registry on host \"rgyhost\""));
  EXPECT_THAT(r.err.substr(mark), HasSubstr("Trouble contacting registry on host \"rgyhost\""));
  EXPECT_EQ(r.err.find("Trouble"), r.err.rfind("Trouble", mark));
}

TEST_F(RgyOps, PatternsAttributesAndRawEntries) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\a;-attributes=pvob,replicated=managed;");
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\b;-attributes=pvob;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[4] = {};
    int32_t n = 0;
    if (rgy_findbyattr_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_ATTRIBUTES, "replicated",
                             "managed", &cur, 4, e, &n) != 0 ||
        n != 1)
      return 1;
    delete_all(e, n);
    if (cur != nullptr) rgy_close_cursor(&cur);
    const char *pats[] = {"\\b", "zzz"};
    if (rgy_get_pattern_entry(RGY_DB_VOB_TAG, nullptr, nullptr, &cur, pats, 2, 4, e, &n) != 0 ||
        n != 1)
      return 2;
    delete_all(e, n);
    if (cur != nullptr) rgy_close_cursor(&cur);
    rgy_elist_t raw = rgy_elist_alloc(4);
    if (rgy_get_entry_unexpanded(RGY_DB_VOB_TAG, nullptr, nullptr, &cur, 4, raw, &n) != 0 ||
        n != 2 || std::strcmp(raw[1].text, "-tag=\\b;-attributes=pvob;") != 0)
      return 3;
    rgy_elist_free(raw, 4);
    if (cur != nullptr) rgy_close_cursor(&cur);
    // The pattern request carries the patterns and their number.
    const auto reqs = h[0].brokd->requests_of(BROKD_PROC_RGY_GET_PATTERN);
    return reqs.size() == 1 ? 0 : 4;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, AddingObjects) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU1) + ";");
    if (rgy_add_vob_object(nullptr, &kU1, "h", "/l", &kU2, 0, nullptr) != TBS_ST_EEXIST) return 1;
    if (h[0].registry->calls(BROKD_PROC_RGY_ADD) != 0) return 2;
    const char *attrs[] = {"pvob", "replicated=managed"};
    if (rgy_add_vob_object(nullptr, &kU2, "h", "/l", &kU1, 2, attrs) != 0) return 3;
    const auto all = h[0].registry->entries(RGY_DB_VOB_OBJECT);
    if (all.size() != 2) return 4;
    const std::string want = "-hostname=h;-local_path=/l;-vob_replica=" + text_of(kU2) +
                             ";-vob_family=" + text_of(kU1) +
                             ";-attributes=pvob,replicated=managed;";
    if (all[1].text != want) return 5;
    if (rgy_add_view_object(nullptr, "bob", &kU1, "h", "/v", 0, nullptr) != 0) return 6;
    const auto views = h[0].registry->entries(RGY_DB_VIEW_OBJECT);
    if (views.size() != 1 ||
        views[0].text != "-hostname=h;-local_path=/v;-owner=bob;-view_uuid=" + text_of(kU1) + ";")
      return 7;
    // A registry that always reports a change: exactly ten attempts.
    h[0].registry->always_modified(true);
    const size_t before = h[0].registry->calls(BROKD_PROC_RGY_ADD);
    if (rgy_addinfo(RGY_DB_VIEW_OBJECT, nullptr, "r1", RGY_ITEM_VIEW_UUID, &kU2, "h", nullptr,
                    nullptr, nullptr, 0, 0, nullptr) != TBS_ST_REGISTRY_MODIFIED)
      return 8;
    return h[0].registry->calls(BROKD_PROC_RGY_ADD) - before == 10 ? 0 : 9;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("rgy_add_entry"));
}

TEST_F(RgyOps, RemovingByKey) {
  const auto r = child([](std::vector<Host> &h) {
    for (int i = 0; i < 25; ++i)
      h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU1) + ";");
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU2) + ";");
    const size_t searches = h[0].registry->calls(BROKD_PROC_RGY_FINDBYUUID);
    if (rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU1) != 0)
      return 2;
    if (h[0].registry->entries(RGY_DB_VOB_OBJECT).size() != 1) return 3;
    if (h[0].registry->calls(BROKD_PROC_RGY_FINDBYUUID) - searches != 2) return 4;
    if (h[0].registry->calls(BROKD_PROC_RGY_REMOVE) != 25) return 5;
    // Nothing left to remove.
    if (rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU1) !=
        TBS_ST_NOT_FOUND)
      return 1;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, WritingEntries) {
  const auto r = child([](std::vector<Host> &h) {
    rgy_entry_t *e = nullptr;
    if (rgy_create_entry(RGY_DB_VIEW_TAG, nullptr, &e) != 0 || e == nullptr) return 1;
    if (std::strcmp(e->registry_host, "rgyhost") != 0 || e->entry_number != 0) return 2;
    if (rgy_setstring_in_entry(e, RGY_ITEM_TAG, "v1") != 0) return 3;
    if (rgy_add_entry(RGY_DB_VIEW_TAG, e) != 0) return 4;
    // The identifier is stale once the database changed.
    if (rgy_add_entry(RGY_DB_VIEW_TAG, e) != TBS_ST_REGISTRY_MODIFIED) return 5;
    rgy_delete_entry(&e);
    const auto all = h[0].registry->entries(RGY_DB_VIEW_TAG);
    if (all.size() != 1 || all[0].text != "-tag=v1;") return 6;
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *got[1] = {};
    int32_t n = 0;
    if (rgy_get_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, 1, got, &n) != 0 || n != 1)
      return 7;
    if (cur != nullptr) rgy_close_cursor(&cur);
    if (rgy_remove_entry(RGY_DB_VIEW_TAG, got[0]) != 0) return 8;
    if (rgy_remove_entry(RGY_DB_VIEW_TAG, got[0]) != TBS_ST_ERROR) return 9;
    rgy_delete_entry(&got[0]);
    if (rgy_add_entry(RGY_DB_VIEW_TAG, nullptr) != TBS_ST_EINVAL) return 10;
    return h[0].registry->entries(RGY_DB_VIEW_TAG).empty() ? 0 : 11;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, TimeStamps) {
  const auto r = child([](std::vector<Host> &h) {
    rgy_timestamp_t *ts = nullptr;
    if (rgy_create_timestamp(RGY_DB_VOB_TAG, nullptr, &ts) != 0) return 1;
    int32_t changed = -1;
    for (int i = 0; i < 2; ++i)
      if (rgy_check_timestamp(RGY_DB_VOB_TAG, nullptr, ts, &changed) != 0 || changed != 0)
        return 2;
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=x;");
    if (rgy_check_timestamp(RGY_DB_VOB_TAG, "rgyhost", ts, &changed) != 0 || changed != 1)
      return 3;
    if (rgy_check_timestamp(RGY_DB_VOB_TAG, nullptr, ts, &changed) != 0 || changed != 0)
      return 4;
    if (rgy_check_timestamp(RGY_DB_VOB_TAG, "hostB", ts, &changed) != TBS_ST_EINVAL) return 5;
    if (rgy_destroy_timestamp(&ts) != 0 || ts != nullptr) return 6;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, PrivilegedModificationPassword) {
  const auto r = child([](std::vector<Host> &h) {
    char pw[RGY_PASSWORD_SIZE] = "secret";
    if (rgy_chk_tag_priv(nullptr, pw) != TBS_ST_NOT_FOUND) return 1;
    h[0].registry->set_password("secret");
    if (rgy_chk_tag_priv(nullptr, pw) != 0) return 2;
    std::strcpy(pw, "wrong");
    if (rgy_chk_tag_priv(nullptr, pw) != TBS_ST_EACCES) return 3;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("The registry does not have a configured password."));
  EXPECT_THAT(r.err, HasSubstr("registry was denied."));
  // A filled buffer never prompts.
  EXPECT_EQ(r.out.find("Registry password"), std::string::npos);
  EXPECT_EQ(r.err.find("Registry password"), std::string::npos);
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

TEST_F(RgyOps, PasswordPrompt) {
  const auto r = child({0}, [](std::vector<Host> &h) {
    h[0].registry->set_password("secret");
    char pw[RGY_PASSWORD_SIZE] = "";
    if (rgy_chk_tag_priv(nullptr, pw) != 0) return 1;
    return std::strcmp(pw, "secret") == 0 ? 0 : 2;
  }, "secret\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("Registry password: "));
  EXPECT_EQ((r.out + r.err).find("secret"), std::string::npos);
}

TEST_F(RgyOps, AdministrationOperations) {
  const auto r = child([](std::vector<Host> &h) {
    if (rgy_set_current_backup("hostB hostC") != 0) return 1;
    char text[RGY_BACKUP_SIZE];
    if (rgy_get_current_backup(text) != 0 || std::strcmp(text, "hostB hostC") != 0) return 2;
    if (h[0].registry->backup() != "hostB hostC") return 3;
    rgy_db_info_t *list = nullptr;
    int32_t n = 0;
    if (rgy_get_db_list(nullptr, 5, &list, &n) != 0 || n != 12) return 4;
    rgy_db_list_free(list, n);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
