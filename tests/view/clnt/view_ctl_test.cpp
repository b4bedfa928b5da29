// The view control, container, storage-protection, list and value stubs through the real
// client over RPC against the stand-in view server of hostA (viewtest::ViewTest): what each
// sends, what it hands back, and how it fails.
#include "view/clnt/view_clnt_ctl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "credmap/credmap_map.h"
#include "ks/credutl.h"
#include "ks/stg.h"
#include "view/clnt/view_clnt_stg.h"
#include "view/clnt/view_xdr_ctl.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "xdr_bytes.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::host_path;
using viewtest::Servers;
using viewtest::view_uuid;
using namespace viewtest::xdr;

// The fixture adds nothing to ViewTest. The tests below share one shape: with_views takes an
// optional step that seeds the servers and a body that returns 0 when its checks pass. The outcome
// is then read from r.status, and what the body wrote to stderr from r.err, so messages of the
// client can be matched after the body has ended.
class ViewCtl : public viewtest::ViewTest {};

using viewtest::open_a;

// Gives a reference into the live model of hostA's server, so a test can seed state before a call
// and read the effect after it. The result of find is dereferenced unchecked: n has to be a view
// that is already in hostA's model.
testbed::ViewControl &ctl(Servers &s, int n) { return s.a.model().find(view_uuid(n))->ctl; }

using viewtest::after_header;

// The text must be in a form credutl_str_to_sid accepts, such as "UNIX:UID-5000", because its
// result is not looked at here.
credutl_sid_t sid(const char *text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text, &s);
  return s;
}

// Paths are given to the client in drive form and looked up by the test under drive_c of the host
// directory, so "C:\\a" is the file c + "a". An empty second path means that no compiled spec is
// wanted or supplied.
TEST_F(ViewCtl, ConfigSpecGoesToAndComesFromFiles) {
  const std::string c = host().path() + "/drive_c/";
  const auto r = with_views(
      [](Servers &s) {
        ctl(s, 1).spec = "element * /main/LATEST\n";
        ctl(s, 1).compiled = "compiled";
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        CHILD_CHECK_EQ(view_get_config_spec(h, "C:\\a", ""), 0);
        // One word follows the header: 0 when just the source is asked for, and 1 in the next
        // call, which names a file for the compiled form as well.
        CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_GET_CONFIG_SPEC)[0]) == words({0}));
        CHILD_CHECK_EQ(qltest::read_file(c + "a"), std::string("element * /main/LATEST\n"));
        CHILD_CHECK_EQ(view_get_config_spec(h, "C:\\a", "C:\\b"), 0);
        CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_GET_CONFIG_SPEC)[1]) == words({1}));
        CHILD_CHECK_EQ(qltest::read_file(c + "b"), std::string("compiled"));
        // A file that cannot be read: its status, and nothing is sent.
        CHILD_CHECK_EQ(view_set_config_spec(h, "C:\\missing", "", 0), TBS_ST_ENOENT);
        CHILD_CHECK_EQ(s.a.count(VIEW_PROC_SET_CONFIG_SPEC), 0u);
        qltest::write_file(c + "new", "element * /main/0\n");
        // The file b still holds "compiled" from the second get, so the upload replaces the spec
        // while the compiled form on the server ends up with the same text as before.
        CHILD_CHECK_EQ(view_set_config_spec(h, "C:\\new", "C:\\b", 3), 0);
        CHILD_CHECK_EQ(ctl(s, 1).spec, std::string("element * /main/0\n"));
        CHILD_CHECK_EQ(ctl(s, 1).compiled, std::string("compiled"));
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, ALargeSpecTravelsAndAForgedLengthFailsTheCall) {
  const std::string c = host().path() + "/drive_c/";
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    // The stand-in takes calls of at most 1 MiB; replies have no such limit.
    const std::string sent(512 << 10, 's'), big(5 << 20, 'r');
    // 512 << 10 is 524288 bytes, half of the 1 MiB a call may take, which leaves room for the rest
    // of the request. The 5 << 20 = 5242880 bytes of the other string would not fit in a call and
    // are used in a reply.
    qltest::write_file(c + "sent", sent);
    CHILD_CHECK_EQ(view_set_config_spec(h, "C:\\sent", nullptr, 0), 0);
    CHILD_CHECK(ctl(s, 1).spec == sent);
    ctl(s, 1).spec = big;
    CHILD_CHECK_EQ(view_get_config_spec(h, "C:\\back", nullptr), 0);
    CHILD_CHECK(qltest::read_file(c + "back") == big);
    // A reply that claims 2^32 - 1 bytes and carries 10.
    s.a.server().answer(VIEW_PROC_GET_CONFIG_SPEC,
                        cat({words({0, 0, 0xFFFFFFFF}), text("0123456789")}));
    // Ten bytes cannot satisfy the claimed length, so the reply does not decode. The caller sees
    // this as TBS_ST_TIMED_OUT, the same status a reset connection gives in the server exit test.
    CHILD_CHECK_EQ(view_get_config_spec(h, "C:\\forged", nullptr), TBS_ST_TIMED_OUT);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, ContainersTravelWithTheServersOwnerAndComeBackLocal) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    char *made = nullptr;
    // On success made receives a string that belongs to the caller, who releases it with stg_free.
    CHILD_CHECK_EQ(view_create_container(h, "\\vws\\c1", 1, &own, 7, 8, &made), 0);
    CHILD_CHECK(made != nullptr && std::string(made) == "\\vws\\c1");
    stg_free(made);
    // The server got the owner in its host's form, and the status comes back in this host's.
    credutl_sid_credentials_t mapped{};
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&own, "hostA", &mapped), 0);
    // A reference, not a copy: the sid assigned through it below becomes the owner that the server
    // reports in the next fstat.
    testbed::ViewContainer &kept = ctl(s, 1).containers["\\vws\\c1"];
    CHILD_CHECK(credutl_sid_eq(&kept.owner.usid, &mapped.usid));
    kept.fstat.usid = sid("UNIX:UID-5000");
    // The expected value is a copy put through the same remote-to-local mapping the client should
    // apply, so the check does not depend on which local sid UNIX:UID-5000 maps to.
    tbs_fstat_db_t want = kept.fstat;
    CHILD_CHECK_EQ(credmap_fstat_db_remote_to_local("hostA", &want), 0);
    tbs_fstat_db_t st{};
    CHILD_CHECK_EQ(view_fstat_container(h, "\\vws\\c1", &st), 0);
    CHILD_CHECK(credutl_sid_eq(&st.usid, &want.usid) && st.type == 1);
    CHILD_CHECK_EQ(view_protect_container(h, "\\vws\\c1", &own, 0444), 0);
    CHILD_CHECK_EQ(ctl(s, 1).containers["\\vws\\c1"].mode, 0444u);
    CHILD_CHECK_EQ(view_rename_container(h, "\\vws\\c1", "\\vws\\c2"), 0);
    CHILD_CHECK_EQ(view_create_container(h, "\\vws\\c3", 0, &own, 0, 0, &made), 0);
    stg_free(made);
    // At this point c2 (the renamed c1) and c3 exist. Replacing uses up one of the two names, so
    // that removing c3 leaves the set empty and removing it again gives TBS_ST_NOT_FOUND.
    CHILD_CHECK_EQ(view_replace_container(h, "\\vws\\c2", "\\vws\\c3"), 0);
    CHILD_CHECK_EQ(view_remove_container(h, "\\vws\\c3"), 0);
    CHILD_CHECK(ctl(s, 1).containers.empty());
    CHILD_CHECK_EQ(view_remove_container(h, "\\vws\\c3"), TBS_ST_NOT_FOUND);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, AnOwnerTheMapperCannotMapIsNotSent) {
  // hostB has no credentials mapping server.
  const auto r = with_views(
      [](Servers &s) { testbed::ViewFixture(s.b.model()).view(view_uuid(1), host_path(1)); },
      [&](Servers &s) {
        const tbs_uuid_t u = view_uuid(1);
        view_clnt_handle_t *h = nullptr;
        // The host, path and uuid are spelled out because the view was seeded in hostB's model
        // under number 1, while open_a takes just a number and is used for the views of hostA.
        CHILD_CHECK_EQ(view_get_handle_config("g", "hostB", host_path(1).c_str(), &u, 1, &h), 0);
        credutl_sid_credentials_t own{};
        credutl_get_sid_credentials(&own);
        // The owner has to be mapped before the request can be built, so a failed mapping ends the
        // call with TBS_ST_ERROR. The two counts of 0 below prove that neither request reached
        // hostB.
        CHILD_CHECK_EQ(view_protect_container(h, "\\vws\\c1", &own, 0), TBS_ST_ERROR);
        char *made = nullptr;
        CHILD_CHECK_EQ(view_create_container(h, "\\vws\\c1", 0, &own, 0, 0, &made), TBS_ST_ERROR);
        // A failed create leaves the output pointer null, so there is nothing to free.
        CHILD_CHECK(made == nullptr);
        CHILD_CHECK_EQ(s.b.count(VIEW_PROC_PROTECT_CONTAINER), 0u);
        CHILD_CHECK_EQ(s.b.count(VIEW_PROC_CREATE_CONTAINER), 0u);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, AMissingProcedureIsAVersionMismatchWhereTheCallSaysSo) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    credutl_sid_credentials_t own{};
    credutl_get_sid_credentials(&own);
    char *made = nullptr;
    tbs_fstat_db_t st{};
    // Each row holds a procedure number, the status wanted when the server lacks that procedure,
    // and the call that uses it. The container and config spec calls report 1007, while invalidate
    // and the two reloads report 1004. The lambdas capture by reference and share one handle,
    // which must outlive the loop.
    struct Case {
      uint32_t proc;
      tbs_status_t want;
      std::function<tbs_status_t()> call;
    } cases[] = {
        {25, 1007, [&] { return view_create_container(h, "\\c", 0, &own, 0, 0, &made); }},
        {26, 1007, [&] { return view_remove_container(h, "\\c"); }},
        {27, 1007, [&] { return view_rename_container(h, "\\c", "\\d"); }},
        {94, 1007, [&] { return view_get_config_spec(h, "C:\\x", nullptr); }},
        {95, 1007, [&] { return view_set_config_spec(h, "C:\\x", nullptr, 0); }},
        {96, 1007, [&] { return view_replace_container(h, "\\c", "\\d"); }},
        {97, 1007, [&] { return view_protect_container(h, "\\c", &own, 0); }},
        {98, 1007, [&] { return view_fstat_container(h, "\\c", &st); }},
        {19, 1004, [&] { return view_invalidate(h, 1, nullptr, nullptr, nullptr); }},
        {30, 1004, [&] { return view_reload_spec(h); }},
        {84, 1004, [&] { return view_reload_spec_ext(h, 1); }},
    };
    // view_set_config_spec reads its file before it sends anything. Without this file the row for
    // procedure 95 would end in the status of the unreadable file and never meet the fault.
    qltest::write_file(host().path() + "/drive_c/x", "spec");
    for (const Case &c : cases) {
      s.a.set_fault(c.proc, testbed::Fault::proc_unavailable);
      if (c.call() != c.want) {
        // The rows share one check, so the procedure number is printed to show which of them
        // failed.
        std::fprintf(stderr, "procedure %u\n", c.proc);
        return 1;
      }
    }
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("view_CREATE_CONTAINER call failed"));
}

TEST_F(ViewCtl, ServerExitVoidsTheConnectionAndIsSentOverADeadOne) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *a = open_a(1), *b = open_a(1);
    // Two handles opened on the same view share one connection, vsh, which is what makes the
    // effect of the exit on b worth checking.
    CHILD_CHECK(a != nullptr && b != nullptr && a->vsh == b->vsh);
    CHILD_CHECK_EQ(view_server_exit(a), 0);
    CHILD_CHECK_EQ(ctl(s, 1).exits, 1);
    CHILD_CHECK_EQ(view_reload_spec(b), 0);  // the other handle still works
    view_clnt_handle_t *c = open_a(1);
    // The exit takes the old connection out of use for new opens but not for handles that hold it:
    // b goes on with it, and c gets a fresh one.
    CHILD_CHECK(c != nullptr && c->vsh != a->vsh);
    // Three opens cost two lookups: one for a, whose connection b shared, and one for c after the
    // exit.
    CHILD_CHECK_EQ(view_finds(*s.brokd_a), 2);
    CHILD_CHECK_EQ(view_server_exit_rmtag(c), 0);
    CHILD_CHECK(ctl(s, 1).tag_removed);
    // A reset marks the connection dead: other calls stop, the exit still goes out.
    s.a.set_fault(VIEW_PROC_RELOAD_SPEC, testbed::Fault::reset, 1);
    CHILD_CHECK_EQ(view_reload_spec(c), TBS_ST_TIMED_OUT);
    CHILD_CHECK(c->vsh->dead);
    // The connection is already marked dead, so the call fails locally; the count of 0 below shows
    // that no request arrived.
    CHILD_CHECK_EQ(view_reload_spec_ext(c, 5), TBS_ST_TIMED_OUT);
    CHILD_CHECK_EQ(s.a.count(VIEW_PROC_RELOAD_SPEC_EXT), 0u);
    // Marks the place in stderr from which the check after the run searches, so that an earlier
    // message cannot satisfy it.
    std::fprintf(stderr, "--dead--\n");
    CHILD_CHECK_EQ(view_server_exit(c), TBS_ST_TIMED_OUT);  // tried: the connection is gone
    // The handles are freed one by one even though a and b share a connection.
    for (view_clnt_handle_t *h : {a, b, c}) view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err.substr(r.err.find("--dead--")), HasSubstr("view_SERVER_EXIT call failed"));
}

TEST_F(ViewCtl, InvalidateWithNothingSendsNullUuidsAndAnEmptyName) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(view_invalidate(h, 4, nullptr, nullptr, nullptr), 0);
    // Ten words: the first argument 4, four zero words for each of the two absent uuids, and a
    // zero length for the absent name, 1 + 4 + 4 + 1.
    CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_INVALIDATE)[0]) ==
                words({4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const tbs_uuid_t u = sample_uuid();
    CHILD_CHECK_EQ(view_invalidate(h, 2, &u, nullptr, "elem"), 0);
    // Here the first uuid is present and the second is still four zero words. The name goes as its
    // length 4 and its bytes, which fill one word exactly and need no padding.
    CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_INVALIDATE)[1]) ==
                cat({words({2}), kUuidWire, words({0, 0, 0, 0, 4}), text("elem")}));
    CHILD_CHECK_EQ(ctl(s, 1).invalidations.size(), 2u);
    CHILD_CHECK_EQ(view_reload_spec_ext(h, 0x10), 0);
    CHILD_CHECK(ctl(s, 1).reload_options == std::vector<uint32_t>{0x10});
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, StatisticsAndValuesComeInPairs) {
  const auto r = with_views(
      [](Servers &s) {
        // Six words make three pairs. View 7 is added as a protocol-8 view with one pair, and view
        // 2 gets three words, which cannot be split into pairs.
        ctl(s, 1).statistics = {1, 10, 2, 20, 3, 30};
        testbed::ViewFixture(s.a.model()).view(view_uuid(7), host_path(7)).protocol(8);
        s.a.model().find(view_uuid(7))->ctl.statistics = {5, 6};
        s.a.model().find(view_uuid(2))->ctl.statistics = {1, 2, 3};
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        uint32_t *values = nullptr;
        int pairs = 0;
        CHILD_CHECK_EQ(view_statistics(h, &values, &pairs), 0);
        // pairs counts pairs, not words: with 3 pairs the valid indexes are 0 to 5, and values[5]
        // is the second half of the last pair.
        CHILD_CHECK(pairs == 3 && values[5] == 30);
        view_free_statistics(h, values, pairs);
        CHILD_CHECK_EQ(s.a.count(VIEW_PROC_STATISTICS), 1u);
        const uint32_t set[4] = {7, 70, 8, 80};
        // The count passed in is in pairs too, so 2 sends all four words of set. The 3 that comes
        // back describes the returned array, not the values sent.
        CHILD_CHECK_EQ(view_set_values(h, set, 2, &values, &pairs), 0);
        CHILD_CHECK(ctl(s, 1).values_set == std::vector<uint32_t>(set, set + 4));
        CHILD_CHECK_EQ(pairs, 3);
        view_free_statistics(h, values, pairs);
        view_free_handle(h);
        // A protocol-8 server is asked with its own number.
        view_clnt_handle_t *old = open_a(7);
        CHILD_CHECK(old != nullptr);
        CHILD_CHECK_EQ(view_statistics(old, &values, &pairs), 0);
        CHILD_CHECK(pairs == 1 && values[1] == 6);
        view_free_statistics(old, values, pairs);
        CHILD_CHECK_EQ(s.a.count(VIEW_PROC_STATISTICS_V8), 1u);
        view_free_handle(old);
        // An odd count is the peer's fault: an internal error, and this process goes on.
        view_clnt_handle_t *odd = open_a(2);
        CHILD_CHECK(odd != nullptr);
        // values still holds the pointer freed just above. It is cleared so that the null check
        // after the failing call means that no array was handed out.
        values = nullptr;
        CHILD_CHECK_EQ(view_statistics(odd, &values, &pairs), TBS_ST_ERROR);
        CHILD_CHECK(values == nullptr);
        view_free_handle(odd);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, VobListsKeepTheirTokens) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    tbs_uuid_t *ids = nullptr;
    // Starts at -1 so that a count of 0 shows the call wrote it.
    int count = -1;
    CHILD_CHECK_EQ(view_setwork_get_vobs(h, &ids, &count), 0);
    CHILD_CHECK(count == 0);
    // An empty list is passed to the free function like any other.
    view_setwork_free_vobs(h, ids, count);
    const tbs_uuid_t vobs[2] = {view_uuid(20), view_uuid(21)};
    int token = 0;
    // The last argument limits the forced status to one call, so the same request goes through on
    // the second try.
    s.a.set_status(VIEW_PROC_SETWORK_SET_VOBS, TBS_ST_EACCES, 1);
    CHILD_CHECK_EQ(view_setwork_set_vobs(h, vobs, 2, &token), TBS_ST_EACCES);
    CHILD_CHECK_EQ(token, 1);  // written whatever the status
    CHILD_CHECK_EQ(view_setwork_set_vobs(h, vobs, 2, &token), 0);
    // The refused call used up token 1, so the accepted one gets 2. That is the token the cleanup
    // must carry to the server.
    CHILD_CHECK_EQ(token, 2);
    CHILD_CHECK_EQ(view_setwork_cleanup(h, token), 0);
    CHILD_CHECK(ctl(s, 1).cleanups == std::vector<int32_t>{2});
    CHILD_CHECK_EQ(view_setwork_get_vobs(h, &ids, &count), 0);
    CHILD_CHECK(count == 2 && tbs_uuid_eq(&ids[1], &vobs[1]));
    view_setwork_free_vobs(h, ids, count);
    // The hyperlink family keeps a list of its own.
    CHILD_CHECK_EQ(view_hlink_set_vobs(h, vobs, 1, &token), 0);
    CHILD_CHECK_EQ(view_hlink_cleanup(h, token), 0);
    CHILD_CHECK_EQ(view_hlink_get_vobs(h, &ids, &count), 0);
    CHILD_CHECK(count == 1 && tbs_uuid_eq(&ids[0], &vobs[0]));
    view_hlink_free_vobs(h, ids, count);
    // Setting one hyperlink vob left the two setwork vobs in place.
    CHILD_CHECK_EQ(ctl(s, 1).setwork_vobs.size(), 2u);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCtl, ProtectionAndOwnerFailures) {
  const auto r = with_views(
      [](Servers &s) {
        ctl(s, 1).pipe_name = "\\\\.\\pipe\\quillon_protect";
        ctl(s, 1).owner.usid = sid("UNIX:UID-5000");
        ctl(s, 1).owner.gsid = sid("UNIX:GID-6000");
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        char name[VIEW_PIPE_NAME_SIZE] = "";
        CHILD_CHECK_EQ(view_protect_stg_as_client(h, sizeof name, name), 0);
        CHILD_CHECK_EQ(std::string(name), std::string("\\\\.\\pipe\\quillon_protect"));
        // The request carries the size of the caller's buffer, which tells the server how long a
        // name may be.
        CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_PROTECT_STG_AS_CLIENT)[0]) ==
                    words({VIEW_PIPE_NAME_SIZE}));
        CHILD_CHECK_EQ(view_protect_stg_check(h), 0);
        CHILD_CHECK_EQ(view_unprotect_stg_as_client(h, sizeof name, name), 0);
        CHILD_CHECK_EQ(view_unprotect_stg_check(h), 0);
        // A name longer than the caller's buffer fails the call.
        char small[8] = "";
        // The pipe name does not fit in 8 bytes, and the failure shows as TBS_ST_TIMED_OUT. The
        // handle stays usable, as the owner call that follows on it succeeds.
        CHILD_CHECK_EQ(view_protect_stg_as_client(h, sizeof small, small), TBS_ST_TIMED_OUT);
        credutl_sid_credentials_t own{};
        credutl_get_sid_credentials(&own);
        credutl_sid_t owner{};
        // The server holds UNIX:UID-5000 as the owner, yet the sid returned equals this process's
        // own: the call hands back the owner mapped to its local form.
        CHILD_CHECK_EQ(view_getown_sid(h, &owner), 0);
        CHILD_CHECK(credutl_sid_eq(&owner, &own.usid));
        // The three markers cut stderr into sections, so that each failure below can be matched
        // with its own output.
        std::fprintf(stderr, "--no 86--\n");
        s.a.set_fault(VIEW_PROC_PROTECT_STG_AS_CLIENT, testbed::Fault::proc_unavailable);
        CHILD_CHECK_EQ(view_protect_stg_as_client(h, sizeof name, name), 1007);
        std::fprintf(stderr, "--no 91--\n");
        s.a.set_fault(VIEW_PROC_GETOWN_SID, testbed::Fault::proc_unavailable, 1);
        CHILD_CHECK_EQ(view_getown_sid(h, &owner), 1007);
        std::fprintf(stderr, "--cut 91--\n");
        // A reply cut short is a failed call, unlike the missing procedure above, which gives
        // 1007.
        s.a.set_fault(VIEW_PROC_GETOWN_SID, testbed::Fault::truncated_record, 1);
        CHILD_CHECK_EQ(view_getown_sid(h, &owner), TBS_ST_TIMED_OUT);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t no86 = r.err.find("--no 86--"), no91 = r.err.find("--no 91--"),
               cut91 = r.err.find("--cut 91--");
  // This has to be an ASSERT: substr throws when given npos, so the checks below must not run if a
  // marker is missing.
  ASSERT_TRUE(no86 != std::string::npos && no91 != std::string::npos && cut91 != std::string::npos);
  EXPECT_THAT(r.err.substr(no86, no91 - no86), HasSubstr("view_PROTECT_STG_AS_CLIENT call failed"));
  // A server without the owner procedure is reported through the status alone, with no message.
  // The missing protect procedure above and the cut reply below do print one.
  EXPECT_THAT(r.err.substr(no91, cut91 - no91), Not(HasSubstr("call failed")));
  EXPECT_THAT(r.err.substr(cut91), HasSubstr("view_GETOWN_SID call failed"));
}

TEST_F(ViewCtl, AFailedReparentSaysWhereToLook) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t first = view_uuid(30), second = view_uuid(31);
    CHILD_CHECK_EQ(view_reparent_vob(h, first, second), 0);
    // The model records each reparent as a pair, and the new uuid is its second half.
    CHILD_CHECK(ctl(s, 1).reparents.size() == 1 &&
                tbs_uuid_eq(&ctl(s, 1).reparents[0].second, &second));
    std::fprintf(stderr, "--failing--\n");
    // Forces a refusal by the server itself, so the call completes and its status is handed back
    // unchanged.
    s.a.set_status(VIEW_PROC_REPARENT_VOB, TBS_ST_EACCES, 1);
    CHILD_CHECK_EQ(view_reparent_vob(h, first, second), TBS_ST_EACCES);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string failing = r.err.substr(r.err.find("--failing--"));
  EXPECT_THAT(failing, HasSubstr("Unable to reparent view. (" + std::string(tbs_strerror(1063)) +
                                 ")."));
  EXPECT_THAT(failing, HasSubstr(
                           "Additional information may be available in the view log on host "
                           "\"hostA\"."));
  // The successful reparent before the marker must print nothing about it; the message belongs to
  // the failure.
  EXPECT_THAT(r.err.substr(0, r.err.find("--failing--")), Not(HasSubstr("reparent")));
}

}  // namespace
