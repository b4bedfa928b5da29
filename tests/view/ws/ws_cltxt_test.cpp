// Cleartext handles and transfers that need no server: a readable file is its own cleartext, a
// directory has none, view-private cleartexts and transfers are refused, and a server pathname
// that climbs out of the VOB storage is never translated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "nt/unixemu.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_xfer.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;

class WsCltxt : public wstest::WsRoot {};

TEST_F(WsCltxt, LocalFilesDirectoriesAndRefusals) {
  const auto r = child([] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\d"));
    CHILD_CHECK(wstest::put_file("C:\\ws\\f", "text"));
    view_cltxt_handle_t *h = nullptr;
    CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\f", &h), 0);
    int from_view = -1;
    const char *pname = nullptr;
    CHILD_CHECK_EQ(view_cltxt_get_pname(h, &from_view, &pname), 0);
    CHILD_CHECK(std::string(pname) == "C:\\ws\\f" && from_view == 0 && h->is_temp == 0);
    CHILD_CHECK_EQ(view_cltxt_free_handle(&h), 0);
    CHILD_CHECK(h == nullptr);
    CHILD_CHECK(unix_nt_access("C:\\ws\\f", 0) == 0);  // the file itself stays
    CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\d", &h), 1071);
    CHILD_CHECK(h == nullptr);
    CHILD_CHECK_EQ(view_cltxt_get_pname(nullptr, &from_view, &pname), TBS_ST_ERROR);
    CHILD_CHECK_EQ(view_cltxt_free_handle(nullptr), 0);
    const tbs_uuid_t replica{};
    char out[1024] = "?";
    CHILD_CHECK_EQ(ws_xlate_cltxt_pname(0, &replica, "c\\x", sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ws_xlate_cltxt_pname(1, &replica, "c\\..\\..\\etc\\x", sizeof out, out),
                   TBS_ST_ERROR);
    CHILD_CHECK(out[0] == '\0');
    ws_xfer_cache_t *cache = nullptr;
    CHILD_CHECK_EQ(ws_xfer_recvfile(0, &replica, "a", "C:\\ws\\b", &cache), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ws_xfer_sendfile(0, &replica, "C:\\ws\\f", "b", nullptr), TBS_ST_ERROR);
    ws_xfer_free_cache(cache);
    ws_xfer_free_cache(nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("NYI: copyin view private objects.\n"));
  EXPECT_THAT(event_log(), HasSubstr("lies outside the VOB storage"));
  EXPECT_THAT(event_log(), HasSubstr("NYI: xfering view private objects.\n"));
}

}  // namespace
