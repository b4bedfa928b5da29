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

// Each identifier repeats one digit, which makes the two easy to tell apart in entry texts.
const tbs_uuid_t kU1 = {0x11111111, 0x1111, 0x1111, 0x11, 0x11, {1, 1, 1, 1, 1, 1}};
const tbs_uuid_t kU2 = {0x22222222, 0x2222, 0x2222, 0x22, 0x22, {2, 2, 2, 2, 2, 2}};

std::string text_of(const tbs_uuid_t &u) {
  // The conversion to std::string copies the characters before the local buffer goes away.
  char buf[64];
  return tbs_uuid_to_str(&u, buf);
}

// Pass the count that the lookup reported, not the size of the array: slots past it were not
// filled.
void delete_all(rgy_entry_t **e, int32_t n) {
  for (int32_t i = 0; i < n; ++i) rgy_delete_entry(&e[i]);
}

// A search is continued by passing the same cursor again, until it is marked finished and one
// further call turns it into null.
TEST_F(RgyOps, CursorProtocol) {
  const auto r = child([](std::vector<Host> &h) {
    for (int i = 0; i < 3; ++i)
      h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\t;-name=" + std::to_string(i) + ";");
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\other;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[2] = {nullptr, nullptr};
    // Three entries match and each call asks for one, so the finished mark must appear with the
    // third entry and not before.
    for (int call = 1; call <= 3; ++call) {
      // The return codes name the failure: the tens digit is the check and the units digit the
      // call, so 23 means a wrong count or a null cursor on the third call.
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
    // A call on the finished cursor releases it and leaves the count untouched, so the -1
    // survives. A loop has to test the cursor and must not rely on the count being set to 0.
    int32_t n = -1;
    CHILD_CHECK_EQ(rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, "\\t",
                                          &cur, 1, e, &n),
                   0);
    CHILD_CHECK_EQ(cur, nullptr);
    CHILD_CHECK_EQ(n, -1);
    // No match: a null cursor at once.
    n = -1;
    CHILD_CHECK_EQ(rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, "\\none",
                                          &cur, 1, e, &n),
                   0);
    CHILD_CHECK_EQ(cur, nullptr);
    // Here the count is written, because a search was really made and found nothing.
    CHILD_CHECK_EQ(n, 0);
    // Another host on the same cursor.
    CHILD_CHECK_EQ(rgy_get_entry(RGY_DB_VOB_TAG, "rgyhost", nullptr, &cur, 2, e, &n), 0);
    CHILD_CHECK_NE(cur, nullptr);
    delete_all(e, n);
    // The cursor belongs to the host it was opened on. The refusal does not release it, so it
    // still has to be closed.
    CHILD_CHECK_EQ(rgy_get_entry(RGY_DB_VOB_TAG, "hostB", nullptr, &cur, 2, e, &n), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(rgy_close_cursor(&cur), 0);
    CHILD_CHECK_EQ(cur, nullptr);
    // Closing nulls the pointer, and closing it a second time is reported as an error.
    CHILD_CHECK_EQ(rgy_close_cursor(&cur), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, SearchResults) {
  const auto r = child([](std::vector<Host> &h) {
    const std::string u1 = text_of(kU1);
    // Two entries carry kU1 on purpose, to make the lookup by that key ambiguous. They differ in
    // the local path, which shows which one was used.
    h[0].registry->put(RGY_DB_VOB_OBJECT,
                       "-vob_replica=" + u1 + ";-hostname=<the-server>;-local_path=first;");
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + u1 + ";-local_path=second;");
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU2) +
                                              ";-hostname=h2;-mount_options=ro,nodev;");
    char buf[64] = "";
    // Seeded with -1 so that both outcomes, 0 and 1, have to be written by the call.
    int32_t ambiguous = -1;
    CHILD_CHECK_EQ(rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                                         &kU1, RGY_ITEM_LOCAL_PATH, sizeof buf, buf, &ambiguous),
                   0);
    CHILD_CHECK_EQ(std::strcmp(buf, "first"), 0);
    // More than one match is no failure: the first entry supplies the value, and the flag tells
    // the caller that others exist.
    CHILD_CHECK_EQ(ambiguous, 1);
    // "<the-server>" is the registry host.
    CHILD_CHECK_EQ(rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                                         &kU1, RGY_ITEM_HOSTNAME, sizeof buf, buf, &ambiguous),
                   0);
    CHILD_CHECK_EQ(std::strcmp(buf, "rgyhost"), 0);
    char opts[64] = "";
    // The outputs are pairs of size and buffer, and a pair of 0 and null is left out. Only the
    // mount options are wanted here, so the missing local path of the kU2 entry does no harm.
    CHILD_CHECK_EQ(rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                                       &kU2, 0, nullptr, 0, nullptr, 0, nullptr, sizeof opts, opts),
                   0);
    CHILD_CHECK_EQ(std::strcmp(opts, "ro,nodev"), 0);
    // Without buffers: whether the entry exists; an absent item stops the copying.
    CHILD_CHECK_EQ(rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_FAMILY,
                                       &kU2, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
                   TBS_ST_NOT_FOUND);
    char host[64], local[64];
    // The same entry has a host name but no local path; asking for both therefore fails, even
    // though the entry itself was found.
    CHILD_CHECK_EQ(
        rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU2,
                            sizeof host, host, sizeof local, local, 0, nullptr, 0, nullptr),
        TBS_ST_NOT_FOUND);
    tbs_uuid_t got{};
    // The search runs the other way here, from a string to an identifier. The path "second" occurs
    // in one entry, so the flag goes back to 0 although kU1 itself is shared.
    CHILD_CHECK_EQ(rgy_getuuid_by_string(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_LOCAL_PATH,
                                         "second", RGY_ITEM_VOB_REPLICA, &got, &ambiguous),
                   0);
    CHILD_CHECK(tbs_uuid_eq(&got, &kU1));
    CHILD_CHECK_EQ(ambiguous, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("rgy_getstring_from_entry"));
}

TEST_F(RgyOps, ServerFailures) {
  const auto r = child([](std::vector<Host> &h) {
    // Three entries are stored so that a request for two can be answered with one too many.
    for (int i = 0; i < 3; ++i) h[0].registry->put(RGY_DB_VIEW_TAG, "-tag=v;");
    // A reply with more entries than asked for: a failed call, nothing handed out.
    h[0].registry->set_extra_entries(1);
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[2] = {nullptr, nullptr};
    int32_t n = -1;
    CHILD_CHECK_EQ(rgy_get_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, 2, e, &n), TBS_ST_ERROR);
    // The count keeps its seed and the array stays null: entries of a bad reply are not passed on,
    // so there is nothing to delete.
    CHILD_CHECK_EQ(n, -1);
    CHILD_CHECK_EQ(e[0], nullptr);
    // The failed call did open a cursor, and the caller has to close it.
    CHILD_CHECK_NE(cur, nullptr);
    rgy_close_cursor(&cur);
    h[0].registry->set_extra_entries(0);
    // A server that lacks the pattern call gets its own status, so a caller can tell it from an
    // ordinary failure.
    h[0].registry->pattern_unavailable();
    const char *pats[] = {"v"};
    CHILD_CHECK_EQ(
        rgy_get_pattern_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, pats, 1, 2, e, &n),
        TBS_ST_VERSION_MISMATCH);
    rgy_close_cursor(&cur);
    // Divides the error output, so that messages of the calls above can be told from those of the
    // one below.
    std::fprintf(stderr, "--\n");
    h[0].registry->set_status(TBS_ST_NOT_REGISTRY_SERVER);
    rgy_elist_t raw = rgy_elist_alloc(2);
    // The server's own status is not passed through: the caller sees the general error.
    CHILD_CHECK_EQ(rgy_get_entry_unexpanded(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, 2, raw, &n),
                   TBS_ST_ERROR);
    rgy_elist_free(raw, 2);
    rgy_close_cursor(&cur);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t mark = r.err.find("--\n");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_THAT(r.err.substr(0, mark), HasSubstr("Trouble contacting registry on host \"rgyhost\""));
  EXPECT_THAT(r.err.substr(mark), HasSubstr("Trouble contacting registry on host \"rgyhost\""));
  // The first "Trouble" and the last one before the mark are the same, so the two failed calls
  // above the mark produced one message between them.
  EXPECT_EQ(r.err.find("Trouble"), r.err.rfind("Trouble", mark));
}

TEST_F(RgyOps, PatternsAttributesAndRawEntries) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\a;-attributes=pvob,replicated=managed;");
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\b;-attributes=pvob;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[4] = {};
    int32_t n = 0;
    // Both entries have the attribute item, but "replicated" with the value "managed" is in the
    // first alone.
    CHILD_CHECK_EQ(rgy_findbyattr_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_ATTRIBUTES,
                                        "replicated", "managed", &cur, 4, e, &n),
                   0);
    CHILD_CHECK_EQ(n, 1);
    delete_all(e, n);
    if (cur != nullptr) rgy_close_cursor(&cur);
    // One matching pattern is enough: "zzz" fits neither tag, and "\\b" still brings its entry.
    const char *pats[] = {"\\b", "zzz"};
    CHILD_CHECK_EQ(rgy_get_pattern_entry(RGY_DB_VOB_TAG, nullptr, nullptr, &cur, pats, 2, 4, e, &n),
                   0);
    CHILD_CHECK_EQ(n, 1);
    delete_all(e, n);
    // Whether a cursor is left depends on how the search ended. Closing it also nulls it, which
    // the next call needs in order to start a new search.
    if (cur != nullptr) rgy_close_cursor(&cur);
    rgy_elist_t raw = rgy_elist_alloc(4);
    CHILD_CHECK_EQ(rgy_get_entry_unexpanded(RGY_DB_VOB_TAG, nullptr, nullptr, &cur, 4, raw, &n), 0);
    CHILD_CHECK_EQ(n, 2);
    // Unexpanded entries carry the stored text character for character, in the order in which they
    // were put.
    CHILD_CHECK_EQ(std::strcmp(raw[1].text, "-tag=\\b;-attributes=pvob;"), 0);
    // The size is the allocated 4, not the 2 entries found.
    rgy_elist_free(raw, 4);
    if (cur != nullptr) rgy_close_cursor(&cur);
    // The pattern request carries the patterns and their number.
    const auto reqs = h[0].brokd->requests_of(BROKD_PROC_RGY_GET_PATTERN);
    CHILD_CHECK_EQ(reqs.size(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, AddingObjects) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU1) + ";");
    // The replica identifier is searched for before anything is written, and so the add count
    // below is still 0.
    CHILD_CHECK_EQ(rgy_add_vob_object(nullptr, &kU1, "h", "/l", &kU2, 0, nullptr), TBS_ST_EEXIST);
    CHILD_CHECK_EQ(h[0].registry->calls(BROKD_PROC_RGY_ADD), 0);
    const char *attrs[] = {"pvob", "replicated=managed"};
    // kU1 is given as the family here; it already exists as a replica, which is no conflict.
    CHILD_CHECK_EQ(rgy_add_vob_object(nullptr, &kU2, "h", "/l", &kU1, 2, attrs), 0);
    const auto all = h[0].registry->entries(RGY_DB_VOB_OBJECT);
    CHILD_CHECK_EQ(all.size(), 2);
    // The item order is part of what is checked. The separate attributes are joined with commas
    // into one item.
    const std::string want = "-hostname=h;-local_path=/l;-vob_replica=" + text_of(kU2) +
                             ";-vob_family=" + text_of(kU1) +
                             ";-attributes=pvob,replicated=managed;";
    CHILD_CHECK_EQ(all[1].text, want);
    CHILD_CHECK_EQ(rgy_add_view_object(nullptr, "bob", &kU1, "h", "/v", 0, nullptr), 0);
    const auto views = h[0].registry->entries(RGY_DB_VIEW_OBJECT);
    CHILD_CHECK_EQ(views.size(), 1);
    // With no attributes given, the attribute item is left out entirely instead of being written
    // empty.
    CHILD_CHECK_EQ(views[0].text,
                   "-hostname=h;-local_path=/v;-owner=bob;-view_uuid=" + text_of(kU1) + ";");
    // A registry that always reports a change: exactly ten attempts.
    h[0].registry->always_modified(true);
    // Earlier adds of this case are already in the count, so the attempts are measured as a
    // difference.
    const size_t before = h[0].registry->calls(BROKD_PROC_RGY_ADD);
    // Each attempt is refused as overtaken by another change. The retry has to stop at its limit
    // and hand that status to the caller, or this call would never return.
    CHILD_CHECK_EQ(rgy_addinfo(RGY_DB_VIEW_OBJECT, nullptr, "r1", RGY_ITEM_VIEW_UUID, &kU2, "h",
                               nullptr, nullptr, nullptr, 0, 0, nullptr),
                   TBS_ST_REGISTRY_MODIFIED);
    CHILD_CHECK_EQ(h[0].registry->calls(BROKD_PROC_RGY_ADD) - before, 10);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("rgy_add_entry"));
}

TEST_F(RgyOps, RemovingByKey) {
  const auto r = child([](std::vector<Host> &h) {
    // Twenty-five entries under one key are more than a single search takes care of, as the
    // request counts below show.
    for (int i = 0; i < 25; ++i)
      h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU1) + ";");
    h[0].registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + text_of(kU2) + ";");
    const size_t searches = h[0].registry->calls(BROKD_PROC_RGY_FINDBYUUID);
    CHILD_CHECK_EQ(
        rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU1), 0);
    CHILD_CHECK_EQ(h[0].registry->entries(RGY_DB_VOB_OBJECT).size(), 1);
    // Two searches served all 25 entries, while each entry took a remove request of its own.
    CHILD_CHECK_EQ(h[0].registry->calls(BROKD_PROC_RGY_FINDBYUUID) - searches, 2);
    CHILD_CHECK_EQ(h[0].registry->calls(BROKD_PROC_RGY_REMOVE), 25);
    // Nothing left to remove.
    CHILD_CHECK_EQ(
        rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &kU1),
        TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, WritingEntries) {
  const auto r = child([](std::vector<Host> &h) {
    rgy_entry_t *e = nullptr;
    // Creating an entry prepares it in memory for the default host, with entry number 0; the
    // database stays unchanged until the add.
    CHILD_CHECK_EQ(rgy_create_entry(RGY_DB_VIEW_TAG, nullptr, &e), 0);
    CHILD_CHECK_NE(e, nullptr);
    CHILD_CHECK_EQ(std::strcmp(e->registry_host, "rgyhost"), 0);
    CHILD_CHECK_EQ(e->entry_number, 0);
    CHILD_CHECK_EQ(rgy_setstring_in_entry(e, RGY_ITEM_TAG, "v1"), 0);
    CHILD_CHECK_EQ(rgy_add_entry(RGY_DB_VIEW_TAG, e), 0);
    // The identifier is stale once the database changed.
    CHILD_CHECK_EQ(rgy_add_entry(RGY_DB_VIEW_TAG, e), TBS_ST_REGISTRY_MODIFIED);
    // The caller still owns the entry after adding it, whether the add worked or not.
    rgy_delete_entry(&e);
    const auto all = h[0].registry->entries(RGY_DB_VIEW_TAG);
    // The refused second add stored nothing: one entry is left, not two.
    CHILD_CHECK_EQ(all.size(), 1);
    CHILD_CHECK_EQ(all[0].text, "-tag=v1;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *got[1] = {};
    int32_t n = 0;
    CHILD_CHECK_EQ(rgy_get_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, &cur, 1, got, &n), 0);
    CHILD_CHECK_EQ(n, 1);
    if (cur != nullptr) rgy_close_cursor(&cur);
    CHILD_CHECK_EQ(rgy_remove_entry(RGY_DB_VIEW_TAG, got[0]), 0);
    // The entry is gone from the database, but the caller's copy remains and must be deleted
    // separately. The status differs from that of a repeated add.
    CHILD_CHECK_EQ(rgy_remove_entry(RGY_DB_VIEW_TAG, got[0]), TBS_ST_ERROR);
    rgy_delete_entry(&got[0]);
    // A null entry is refused as an argument error.
    CHILD_CHECK_EQ(rgy_add_entry(RGY_DB_VIEW_TAG, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK(h[0].registry->entries(RGY_DB_VIEW_TAG).empty());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, TimeStamps) {
  const auto r = child([](std::vector<Host> &h) {
    rgy_timestamp_t *ts = nullptr;
    CHILD_CHECK_EQ(rgy_create_timestamp(RGY_DB_VOB_TAG, nullptr, &ts), 0);
    int32_t changed = -1;
    // Checked twice because a check must not count as a change itself.
    for (int i = 0; i < 2; ++i)
      if (rgy_check_timestamp(RGY_DB_VOB_TAG, nullptr, ts, &changed) != 0 || changed != 0)
        return 2;
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=x;");
    // Naming the host outright is the same as the default when both mean the host on which the
    // stamp was made.
    CHILD_CHECK_EQ(rgy_check_timestamp(RGY_DB_VOB_TAG, "rgyhost", ts, &changed), 0);
    CHILD_CHECK_EQ(changed, 1);
    // Reporting a change also renews the stamp, so one change is reported once. Code that ignores
    // the flag loses it.
    CHILD_CHECK_EQ(rgy_check_timestamp(RGY_DB_VOB_TAG, nullptr, ts, &changed), 0);
    CHILD_CHECK_EQ(changed, 0);
    // A stamp from one registry says nothing about another, so a different host is refused.
    CHILD_CHECK_EQ(rgy_check_timestamp(RGY_DB_VOB_TAG, "hostB", ts, &changed), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(rgy_destroy_timestamp(&ts), 0);
    CHILD_CHECK_EQ(ts, nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyOps, PrivilegedModificationPassword) {
  const auto r = child([](std::vector<Host> &h) {
    // A buffer that already holds text is taken as the password; an empty one leads to the prompt.
    char pw[RGY_PASSWORD_SIZE] = "secret";
    // A registry without a password does not grant access: the call fails whatever the buffer
    // holds.
    CHILD_CHECK_EQ(rgy_chk_tag_priv(nullptr, pw), TBS_ST_NOT_FOUND);
    h[0].registry->set_password("secret");
    CHILD_CHECK_EQ(rgy_chk_tag_priv(nullptr, pw), 0);
    std::strcpy(pw, "wrong");
    // A wrong password has a status different from a missing configuration, and each case has its
    // own message, checked below.
    CHILD_CHECK_EQ(rgy_chk_tag_priv(nullptr, pw), TBS_ST_EACCES);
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
  // The longer form of child() is needed to supply the line that the prompt reads from standard
  // input.
  const auto r = child({0}, [](std::vector<Host> &h) {
    h[0].registry->set_password("secret");
    char pw[RGY_PASSWORD_SIZE] = "";
    CHILD_CHECK_EQ(rgy_chk_tag_priv(nullptr, pw), 0);
    // The typed line is stored in the caller's buffer without its newline, so a later call with
    // the same buffer would not prompt.
    CHILD_CHECK_EQ(std::strcmp(pw, "secret"), 0);
    return 0;
  }, "secret\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("Registry password: "));
  // What was typed must not show up in either output stream.
  EXPECT_EQ((r.out + r.err).find("secret"), std::string::npos);
}

TEST_F(RgyOps, AdministrationOperations) {
  const auto r = child([](std::vector<Host> &h) {
    // The hosts are one string separated by a blank, which the registry stores and returns
    // unchanged.
    CHILD_CHECK_EQ(rgy_set_current_backup("hostB hostC"), 0);
    char text[RGY_BACKUP_SIZE];
    CHILD_CHECK_EQ(rgy_get_current_backup(text), 0);
    CHILD_CHECK_EQ(std::strcmp(text, "hostB hostC"), 0);
    CHILD_CHECK_EQ(h[0].registry->backup(), "hostB hostC");
    rgy_db_info_t *list = nullptr;
    int32_t n = 0;
    CHILD_CHECK_EQ(rgy_get_db_list(nullptr, 5, &list, &n), 0);
    CHILD_CHECK_EQ(n, 12);
    // The list is allocated for the caller and is released with the count that came with it.
    rgy_db_list_free(list, n);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
