// Cleartext handles, transfers and names that need no server: a readable file is its own
// cleartext, a directory has none, view-private cleartexts and transfers are refused, a server
// pathname that climbs out of the VOB storage is never translated; and the names module's
// answers that need no VOB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ks/hash.h"
#include "nt/unixemu.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_wso.h"
#include "view/ws/ws_xfer.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;

// Adds nothing to the shared fixture. Each test runs its body in a child and returns 0 from it;
// the parent then checks the child's status, its error output and the event log it left.
class WsCltxt : public wstest::WsRoot {};

TEST_F(WsCltxt, LocalFilesDirectoriesAndRefusals) {
  const auto r = child([] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\d"));
    CHILD_CHECK(wstest::put_file("C:\\ws\\f", "text"));
    view_cltxt_handle_t *h = nullptr;
    CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\f", &h), 0);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int from_view = -1;
    const char *pname = nullptr;
    CHILD_CHECK_EQ(view_cltxt_get_pname(h, &from_view, &pname), 0);
    CHILD_CHECK(std::string(pname) == "C:\\ws\\f" && from_view == 0 && h->is_temp == 0);
    // Freeing takes the address of the handle and nulls it, so the check after the directory call
    // also shows that a failed get leaves the pointer null.
    CHILD_CHECK_EQ(view_cltxt_free_handle(&h), 0);
    CHILD_CHECK(h == nullptr);
    CHILD_CHECK(unix_nt_access("C:\\ws\\f", 0) == 0);  // the file itself stays
    CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\d", &h), 1071);
    CHILD_CHECK(h == nullptr);
    CHILD_CHECK_EQ(view_cltxt_get_pname(nullptr, &from_view, &pname), TBS_ST_ERROR);
    CHILD_CHECK_EQ(view_cltxt_free_handle(nullptr), 0);
    const tbs_uuid_t replica{};
    // The "?" makes the later check for an empty string meaningful: a refused translation has to
    // clear the buffer, not merely leave it alone.
    char out[1024] = "?";
    CHILD_CHECK_EQ(ws_xlate_cltxt_pname(0, &replica, "c\\x", sizeof out, out), TBS_ST_ERROR);
    // One step into c, one ".." back to the starting directory, and a second ".." above it, so the
    // name ends outside the storage.
    CHILD_CHECK_EQ(ws_xlate_cltxt_pname(1, &replica, "c\\..\\..\\etc\\x", sizeof out, out),
                   TBS_ST_ERROR);
    CHILD_CHECK(out[0] == '\0');
    ws_xfer_cache_t *cache = nullptr;
    CHILD_CHECK_EQ(ws_xfer_recvfile(0, &replica, "a", "C:\\ws\\b", &cache), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ws_xfer_sendfile(0, &replica, "C:\\ws\\f", "b", nullptr), TBS_ST_ERROR);
    // The receive above failed, yet the cache pointer is still handed to the free, which must cope
    // with whatever a refused transfer left there. The next line pins down the null case.
    ws_xfer_free_cache(cache);
    ws_xfer_free_cache(nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("NYI: copyin view private objects.\n"));
  EXPECT_THAT(event_log(), HasSubstr("lies outside the VOB storage"));
  EXPECT_THAT(event_log(), HasSubstr("NYI: xfering view private objects.\n"));
}

// The names module's answers that need no VOB: identifications without a VOB to ask, the load
// failure report, the closest visited ancestor and the recursion record.
TEST_F(WsCltxt, NamesAnsweredWithoutAVob) {
  const auto r = child([] {
    tbs_oid_t oid{};
    oid.time_low = 0x1234;
    // Both buffers start non-empty, so an empty result is the call's own work. The four bytes of
    // tiny cannot hold an identifier's text, and the answer is then an empty string, not a cut-off
    // one.
    char text[64] = "?", tiny[4] = "?";
    CHILD_CHECK(std::string(ws_get_idstr(nullptr, nullptr, sizeof text, text)).empty());
    char expected[64];
    tbs_oid_to_str(&oid, expected);
    CHILD_CHECK(std::string(ws_get_idstr(nullptr, &oid, sizeof text, text)) == expected);
    CHILD_CHECK(std::string(ws_get_idstr(nullptr, &oid, sizeof tiny, tiny)).empty());

    // The function itself returns 0 for every row; the verdict goes to out. With tolerate set,
    // TBS_ST_ENOENT and 1014 become 0; without it both become 1014. Status 1063 passes through
    // unchanged even when tolerated.
    struct Case {
      tbs_status_t status;
      const char *name;
      int tolerate;
      tbs_status_t out;
    };
    const Case cases[] = {
        {TBS_ST_ENOENT, "a", 1, 0}, {1014, "a", 1, 0},       {TBS_ST_ENOENT, "", 0, 1014},
        {1014, "b", 0, 1014},       {1063, "c", 1, 1063},    {0, "d", 0, 0},
    };
    for (const Case &c : cases) {
      tbs_status_t out = -1;
      CHILD_CHECK_EQ(ws_report_view_load_failure(c.status, c.name, &out, c.tolerate), 0);
      CHILD_CHECK_EQ(out, c.out);
    }

    ws_handle_t w{};
    // Each entry's data is a slot the size of one status, filled below through the pointer that
    // hash_str_enter hands back.
    w.visited = hash_str_create(16, sizeof(tbs_status_t), 1);
    const std::pair<const char *, tbs_status_t> visited[] = {{"v\\a", 0}, {"v\\b", 1001}};
    for (const auto &[name, status] : visited) {
      void *data = nullptr;
      const char *key = nullptr;
      (void)hash_str_enter(w.visited, name, &key, &data);
      CHILD_CHECK(data != nullptr);
      std::memcpy(data, &status, sizeof status);
    }
    // Neither the name nor v\a\x was visited, so the nearest entry is v\a, whose status 0 gives 1.
    // The next name has a forward slash and reaches v\b, whose 1001 gives 0. With no visited
    // ancestor the answer is also 0.
    CHILD_CHECK_EQ(ws_was_closest_visited_wso_ok("v\\a\\x\\y", &w), 1);
    CHILD_CHECK_EQ(ws_was_closest_visited_wso_ok("v\\b/z", &w), 0);
    CHILD_CHECK_EQ(ws_was_closest_visited_wso_ok("w\\q", &w), 0);
    CHILD_CHECK_EQ(ws_was_closest_visited_wso_ok(std::string(1100, 'x').c_str(), &w), 0);
    // The per-entry load passes over "." and ".." and names already visited, without loading.
    for (const char *name : {".", "..", "a"}) {
      // The directory is "v", so the entry "a" becomes v\a, which was entered above.
      view_dirent_t entry{};
      std::snprintf(entry.d_name, sizeof entry.d_name, "%s", name);
      int skipped = 0;
      CHILD_CHECK_EQ(ws_load_one_dirent(nullptr, "v", &w, &entry, nullptr, nullptr, &skipped,
                                        nullptr), 0);
      CHILD_CHECK_EQ(skipped, 1);
    }
    hash_delete_ht(&w.visited);

    // Left uninitialised on purpose: the constructor has to set every field that is checked
    // afterwards.
    ws_dir_recurse_info_t rec;
    view_fhandle_t dir{};
    dir.words[1] = 9;
    CHILD_CHECK_EQ(ws_dir_recurse_info_ctor(&rec, &dir, "v\\d", "e", nullptr, "ctx"), 0);
    CHILD_CHECK(rec.dir_fh.words[1] == 9 && std::string(rec.leaf) == "e" &&
                rec.ws_leaf == nullptr && std::string(rec.slink_context) == "ctx");
    ws_dir_recurse_info_dtor(&rec);
    // The destructor resets the pointers and the directory handle too, so the 9 planted above must
    // be gone.
    CHILD_CHECK(rec.dir_pname == nullptr && rec.leaf == nullptr && rec.dir_fh.words[1] == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // An empty name is reported as <vob-root>. Statuses turned into 0 and the 1063 that was passed
  // on print nothing, which the two negative checks below confirm.
  EXPECT_THAT(r.err, HasSubstr("Unable to load \"<vob-root>\": "));
  EXPECT_THAT(r.err, HasSubstr("Unable to load \"b\": "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Unable to load \"a\"")));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Unable to load \"c\"")));
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

}  // namespace
