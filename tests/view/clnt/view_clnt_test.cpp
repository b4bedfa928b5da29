// The file-system and object procedures through the real client over RPC against the view
// server stand-in: the call frame's failures, the choice of protocol-8, protocol-9 and 9-plus
// procedures, property 14 on the connection, the caps and buffers of the replies, the long
// and cleartext time-outs, and what the stubs hand back.  Every case runs in a child process
// (viewtest::ViewTest).
#include "view/clnt/view_clnt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ks/ntcreds.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/ws/view_ws_prop.h"
#include "view_fixture.h"
#include "view_seed.h"
#include "view_stub.h"

namespace {

using ::testing::HasSubstr;
using viewtest::host_path;
using viewtest::Servers;
using viewtest::view_uuid;
using namespace viewtest::seeded;

// Compares every byte with a zeroed object, so a single set byte makes it false; used to prove
// that a reply carried no further oid.
bool oid_null(const tbs_oid_t &o) {
  const tbs_oid_t zero{};
  return std::memcmp(&o, &zero, sizeof o) == 0;
}

// Replays the arguments the server recorded through the typed XDR filter. The target starts zeroed
// because an XDR string filter allocates memory only when it finds a null pointer. That memory
// belongs to the caller, so a request with strings in it has to be released with xdr_free
// afterwards.
template <class T>
T decoded(const testbed::Request &r, bool_t (*filter)(XDR *, T *)) {
  T q{};
  r.decode_args(reinterpret_cast<xdrproc_t>(filter), &q);
  return q;
}

class ViewClnt : public viewtest::ViewTest {};

TEST_F(ViewClnt, AResetDuringACallKillsTheConnection) {
  // The first lambda seeds the servers and the second is the client's side of the test; its return
  // value and error output are what r.status and r.err are checked against below. Most cases here
  // have this shape.
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1(), *d = nullptr;
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK(view_dup_handle(h, &d) == 0);
    // The reset is limited to one call. That is why the same getattr succeeds at the end over the
    // new connection, with no need to clear the fault.
    s.a.set_fault(108, testbed::Fault::reset, 1);
    view_vstat_t st{};
    CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, nullptr, nullptr), 1004);
    // The dead mark sits on the connection object behind vsh, not on the handle, which is how the
    // duplicate d is affected by a failure that happened on h.
    CHILD_CHECK(h->vsh->dead == 1);
    // Every handle of the dead connection fails at once, without a call.
    view_name_state_t ns = 99;
    // ns is set to 99 beforehand: if it keeps that value, the refused lookup wrote no output, and
    // the zero count for 107 shows that nothing was sent either.
    CHILD_CHECK_EQ(view_lookup(d, &kRoot, "a", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &ns, nullptr),
                   1004);
    CHILD_CHECK(ns == 99 && s.a.count(107) == 0);
    // A new open makes a new connection.
    view_clnt_handle_t *n = open1();
    // h still holds its dead connection here, so its address cannot have been reused and comparing
    // the two vsh pointers is meaningful. The second find at the broker shows that the new open
    // looked the view up again.
    CHILD_CHECK(n != nullptr && n->vsh != h->vsh && view_finds(*s.brokd_a) == 2);
    CHILD_CHECK_EQ(view_getattr(n, &kFile, nullptr, &st, nullptr, nullptr, nullptr), 0);
    for (view_clnt_handle_t *x : {h, d, n}) view_free_handle(x);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("view_GETATTR call failed"));
}

TEST_F(ViewClnt, FailedCallsAreTimeOutsNeverVersionMismatches) {
  // One fault rejects the procedure number and the other cuts the reply short. Both must come back
  // as 1004: a file-system call does not turn a missing procedure into TBS_ST_VERSION_MISMATCH, as
  // the property calls further down do.
  for (const testbed::Fault f : {testbed::Fault::proc_unavailable, testbed::Fault::truncated_record}) {
    const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
      view_clnt_handle_t *h = open1();
      s.a.set_fault(108, f);
      view_vstat_t st{};
      CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, nullptr, nullptr), 1004);
      view_free_handle(h);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ViewClnt, AProtocolEightServerGetsItsNumbersAndRepliesAreWidened) {
  const auto r = with_views([](Servers &s) { seed(s, 8); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    CHILD_CHECK(h != nullptr && h->vsh->protocol == 8);
    view_vstat_t st{};
    view_fhandle_t got{};
    // Checks that the last reply left the further oid and time at zero, then prepares st for the
    // next call. Setting tv_sec to 9 is the point: a stub that merely left the field alone,
    // instead of clearing it for the older protocol, would fail the next check.
    auto widened = [&](const char *what) {
      if (!oid_null(st.further_oid) || st.further_time.tv_sec != 0 || st.further_time.tv_usec != 0)
        qltest::child_check_failed(__FILE__, __LINE__, what, "widened", "further oid or time");
      st = view_vstat_t{};
      st.further_time.tv_sec = 9;
    };
    CHILD_CHECK_EQ(view_getattr(h, &kFile, &got, &st, nullptr, nullptr, nullptr), 0);
    widened("getattr");
    CHILD_CHECK_EQ(view_lookup(h, &kRoot, "a", 0, nullptr, &got, &st, nullptr, nullptr, nullptr,
                               nullptr),
                   0);
    widened("lookup");
    char rule[64];
    CHILD_CHECK_EQ(view_lookup_ext(h, &kRoot, "a", &got, &st, nullptr, nullptr, nullptr,
                                   sizeof rule, rule, nullptr, nullptr),
                   0);
    widened("lookup_ext");
    const struct timeval t{0, 0};
    CHILD_CHECK_EQ(view_link(h, &kFile, &kRoot, "b", &st, &t, nullptr), 0);
    widened("link");
    // The lookup by oid takes a uuid, so the leading bytes of oid(2) are copied into one. The copy
    // is sized by the uuid, which relies on the oid being at least as large.
    const tbs_uuid_t wanted = [] {
      tbs_uuid_t u{};
      const tbs_oid_t o = oid(2);
      std::memcpy(&u, &o, sizeof u);
      return u;
    }();
    CHILD_CHECK_EQ(view_find_oid(h, &kRoot, &wanted, &got, &st), 0);
    widened("find_oid");
    CHILD_CHECK_EQ(view_change_mtype(h, &kFile, 3, &st), 0);
    widened("change_mtype");
    CHILD_CHECK_EQ(view_revalidate(h, &kFile, &got, &st), 0);
    widened("revalidate");
    // Seven calls were made above and seven numbers are listed, each counted once. The second list
    // must stay at zero; it includes 108 and 107, the numbers getattr and lookup use when the
    // server speaks the newer protocol.
    for (uint32_t p : {22u, 100u, 101u, 20u, 34u, 18u, 16u}) CHILD_CHECK_EQ(s.a.count(p), 1u);
    for (uint32_t p : {108u, 107u, 121u, 115u, 120u}) CHILD_CHECK_EQ(s.a.count(p), 0u);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, AnAutomaticViewTakesTheNinePlusForms) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        // The property has to be in the model before the client runs, because the first getattr
        // asks for it and the answer is then kept.
        testbed::ViewFixture(s.a.model()).on(view_uuid(1)).prop(VIEW_PROP_AUTOMATIC, 1);
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open1();
        view_vstat_t st{};
        tbs_oid_t o{};
        uint32_t word = 0;
        CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, &o, &word), 0);
        // One getattr from the caller makes two calls here: 54 asks for the property, then 131
        // goes out in place of the plain 108.
        CHILD_CHECK(s.a.count(54) == 1 && s.a.count(131) == 1 && s.a.count(108) == 0);
        const tbs_oid_t further = server_vstat(2).further_oid;
        // The further oid and the extra word come back through their own out parameters, and must
        // match what the server holds for object 2.
        CHILD_CHECK(std::memcmp(&o, &further, sizeof o) == 0 && word == 7);
        // The property is kept on the connection: the next getattr makes one call.
        CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, nullptr, nullptr), 0);
        CHILD_CHECK(s.a.count(54) == 1 && s.a.count(131) == 2);
        char rule[64];
        tbs_uuid_t second{};
        uint32_t number2 = 0;
        CHILD_CHECK_EQ(view_lookup_ext(h, &kRoot, "a", nullptr, &st, nullptr, nullptr, nullptr,
                                       sizeof rule, rule, &second, &number2),
                       0);
        // The extended lookup switches to 132 on the same kept answer, and fills number2 and the
        // rule text from the reply.
        CHILD_CHECK(s.a.count(132) == 1 && number2 == 8 && std::string(rule) == "main");
        const tbs_uuid_t rep = view_uuid(30), u2 = view_uuid(31);
        // Here the caller supplies the VOB tag itself, so the call can go out at once as 124
        // without consulting the registry.
        CHILD_CHECK_EQ(view_replica_root_ext(h, &rep, &u2, "hostV", "/vobs/v", "\\v", "\\vtag", 0,
                                             nullptr, &st, nullptr, nullptr, nullptr),
                       0);
        const auto roots = s.a.requests_of(124);
        CHILD_CHECK(roots.size() == 1);
        // The size is tested again so that roots[0] is not read from an empty list if the check
        // above has failed.
        if (roots.size() == 1) {
          view_replica_root_v9plus_req_t q = decoded(roots[0], xdr_view_replica_root_v9plus_req_t);
          CHILD_CHECK(q.vob_tag != nullptr && std::string(q.vob_tag) == "\\vtag");
          xdr_free(reinterpret_cast<xdrproc_t>(xdr_view_replica_root_v9plus_req_t),
                   reinterpret_cast<char *>(&q));
        }
        // The replica root of an automatic view needs the VOB's tag first: the VOB is
        // registered from the registry, which knows no such replica here.
        CHILD_CHECK_EQ(view_replica_root(h, &rep, &u2, "hostV", "/vobs/v", "\\v", 0, nullptr, &st,
                                         nullptr, nullptr),
                       TBS_ST_NOT_FOUND);
        // The count is still the one from the call with an explicit tag: the registry failure
        // ended view_replica_root before anything was sent.
        CHILD_CHECK(s.a.count(124) == 1);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to get VOB object registry information for replica uuid"));
}

// One way the server can answer the property question. A null script leaves the seeded server as
// it is; getattr is the status expected from both the property test and the getattr after it, and
// getattr_calls is how often 108 must then arrive.
struct PropertyCase {
  const char *name;
  void (*script)(Servers &);
  tbs_status_t getattr;
  size_t getattr_calls;
};

// A version mismatch and an unknown property both mean "not automatic", so getattr goes ahead with
// 108. A refusal is different: TBS_ST_EACCES is handed to the caller and 108 is not sent, since
// the client cannot tell which form to use.
const PropertyCase kPropertyCases[] = {
    {"1007", [](Servers &s) { s.a.set_status(54, TBS_ST_VERSION_MISMATCH); }, 0, 1},
    {"1072 (no such property)", nullptr, 0, 1},
    {"1063", [](Servers &s) { s.a.set_status(54, TBS_ST_EACCES); }, TBS_ST_EACCES, 0},
};

TEST_F(ViewClnt, PropertyAnswersThatAreNotAutomatic) {
  for (const PropertyCase &c : kPropertyCases) {
    SCOPED_TRACE(c.name);
    const auto r = with_views(
        [&](Servers &s) {
          seed(s);
          if (c.script) c.script(s);
        },
        [&](Servers &s) {
          view_clnt_handle_t *h = open1();
          // Starts at 9, a value the call would not give, so that the 0 checked below must have
          // been written by it.
          int automatic = 9;
          const tbs_status_t want = c.getattr == 0 ? 0 : c.getattr;
          CHILD_CHECK_EQ(view_ws_is_automatic_view(h, &automatic), want);
          if (want == 0) CHILD_CHECK_EQ(automatic, 0);
          view_vstat_t st{};
          CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, nullptr, nullptr), c.getattr);
          CHILD_CHECK_EQ(s.a.count(108), c.getattr_calls);
          view_free_handle(h);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ViewClnt, PropertyFourteenIsKeptOnTheConnection) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::ViewFixture(s.a.model()).on(view_uuid(1)).prop(VIEW_PROP_AUTOMATIC, 0).prop(VIEW_PROP_SNAPSHOT, 1);
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open1();
        uint32_t value = 5, mode = 0;
        // The first call fetches the value from the server and the second is answered from the
        // connection; value starts at 5, so the 0 has to come from an answer.
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_AUTOMATIC, &value), 0);
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_AUTOMATIC, &value), 0);
        CHILD_CHECK(value == 0 && s.a.count(54) == 1);
        CHILD_CHECK_EQ(view_get_text_mode(h, &mode), 0);
        const uint32_t first = decoded(s.a.requests_of(54)[0], xdr_view_getprop_req_t).hdr.xid;
        const uint32_t next = decoded(s.a.requests_of(47)[0], xdr_view_null_req_t).xid;
        // The cached getprop sends nothing but still uses up a transaction id. If the first
        // getprop went out with id n, the cached one took n + 1, and the text mode request carries
        // n + 2.
        CHILD_CHECK_EQ(next, first + 2);
        int snapshot = 0;
        CHILD_CHECK_EQ(view_ws_is_ws_view(h, &snapshot), 0);
        // Only the automatic property had been asked for, so the snapshot question needs a call of
        // its own and brings the count of 54 to two.
        CHILD_CHECK(snapshot == 1 && s.a.count(54) == 2);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, AServerWithoutPropertiesAnswersOnceThenTheCacheDoes) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        // 54 and 55 are the calls behind view_getprop and view_setprop; rejecting both imitates a
        // server that has no properties at all.
        s.a.set_fault(54, testbed::Fault::proc_unavailable);
        s.a.set_fault(55, testbed::Fault::proc_unavailable);
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open1();
        uint32_t value = 5;
        // The first call reports the mismatch, but the connection remembers it as "not automatic".
        // The second call therefore returns success with value 0, and the count of 54 stays at
        // one. Callers thus see two different statuses for the same question.
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_AUTOMATIC, &value), TBS_ST_VERSION_MISMATCH);
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_AUTOMATIC, &value), 0);
        CHILD_CHECK(value == 0 && s.a.count(54) == 1);
        // Setting a property cannot be answered from what was kept, so the mismatch is reported to
        // the caller.
        CHILD_CHECK_EQ(view_setprop(h, VIEW_PROP_WEB, 1), TBS_ST_VERSION_MISMATCH);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("view_getprop call failed"));
}

TEST_F(ViewClnt, AnotherFailureOfThePropertyCallKeepsNothing) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::ViewFixture(s.a.model()).on(view_uuid(1)).prop(VIEW_PROP_AUTOMATIC, 1);
        // Only the first reply is cut, so the second getprop gets a whole one from the same
        // server.
        s.a.set_fault(54, testbed::Fault::truncated_record, 1);
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open1(0);  // over UDP a cut reply leaves the connection alive
        uint32_t value = 0;
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_AUTOMATIC, &value), 1004);
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_AUTOMATIC, &value), 0);
        // Two requests show that the failed call left no answer behind. Had it been remembered as
        // "not automatic", the second call would have given 0 without asking, and this automatic
        // view would have been treated as a plain one.
        CHILD_CHECK(value == 1 && s.a.count(54) == 2);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, LookupsHandTheNameStateBack) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    // The handle, size and word are given recognisable values (77, 4242 and 3) so that the failed
    // lookup can be shown to leave them alone. The name state is the one output that must change
    // when the name is missing.
    view_fhandle_t got = fh(77);
    view_vstat_t st{};
    st.fstat.size = 4242;
    uint32_t word = 3;
    view_name_state_t ns = 0;
    CHILD_CHECK_EQ(view_lookup(h, &kRoot, "missing", 0, "\\x", &got, &st, &word, nullptr, &ns,
                               nullptr),
                   TBS_ST_ENOENT);
    CHILD_CHECK(ns == kMissingState && got.words[0] == 77 && st.fstat.size == 4242 && word == 3);
    // The same variables are passed again: on success each of them is overwritten, so 77 becomes
    // 2, 4242 becomes 102 and 3 becomes 7.
    CHILD_CHECK_EQ(view_lookup(h, &kRoot, "a", 0, "\\x", &got, &st, &word, nullptr, &ns, nullptr), 0);
    CHILD_CHECK(ns == 0x80 && got.words[0] == 2 && word == 7 && st.fstat.size == 102);
    // A replica root refused with 1063 gives its name state.
    s.a.set_status(105, TBS_ST_EACCES);
    const tbs_uuid_t rep = view_uuid(30);
    view_name_state_t denied = 0, state = 0;
    // There are two name state outputs. A refusal fills the first, with 0x33 here, and leaves the
    // second at the 0 it started with.
    CHILD_CHECK_EQ(view_replica_root_ext(h, &rep, &rep, "h", "/p", "\\p", "", 0, nullptr, nullptr,
                                         &denied, &state, nullptr),
                   TBS_ST_EACCES);
    CHILD_CHECK(denied == 0x33 && state == 0);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, RepliesAreCappedOverUdp) {
  for (const int use_tcp : {0, 1}) {
    SCOPED_TRACE(use_tcp ? "TCP" : "UDP");
    const auto r = with_views(
        [](Servers &s) {
          seed(s);
          testbed::View &v = *s.a.model().find(view_uuid(1));
          // Adds ids 60, 61 and 62; the last of them is what the inventory check below expects in
          // ids[2].
          for (int i = 0; i < 3; ++i) v.vobs.push_back(view_uuid(60 + i));
        },
        [&](Servers &s) {
          view_clnt_handle_t *h = open1(use_tcp);
          // Filled with 0x55 rather than zeros, so the entry's name compares equal to "a" only if
          // the call itself wrote the terminator.
          std::vector<char> buf(16384, 0x55);
          uint32_t last = 0;
          int bytes = 0, complete = 0;
          CHILD_CHECK_EQ(view_readdir_ext(h, &kRoot, 0, "", 2, uint32_t(buf.size()), &last, &bytes,
                                          &complete, buf.data()),
                         0);
          const auto rq = decoded(s.a.requests_of(14)[0], xdr_view_readdir_ext_req_t);
          // The caller offers 16384 bytes in both rounds. Over TCP that size is passed on, while
          // over UDP the client lowers it to 8744 in the request, so the server is never asked for
          // more than that.
          CHILD_CHECK_EQ(rq.buf_size, use_tcp ? 16384u : 8744u);
          // The name starts 58 bytes into an entry, so "a" and its terminator end at 60. Two
          // entries make 120 bytes, and both fit under either cap.
          CHILD_CHECK(complete == 1 && bytes == 2 * 60 && std::string(buf.data() + 58) == "a");
          // The decoded request holds a string allocated by the XDR filter. The cast is needed
          // because rq is const while xdr_free writes to what it releases.
          xdr_free(reinterpret_cast<xdrproc_t>(xdr_view_readdir_ext_req_t),
                   reinterpret_cast<char *>(const_cast<view_readdir_ext_req_t *>(&rq)));
          std::vector<tbs_uuid_t> ids(1000);
          int count = 0, flag = 0;
          uint32_t number = 0;
          CHILD_CHECK_EQ(view_inventory_vobs(h, 0, 0, 1000, ids.data(), &count, &number, &flag), 0);
          const auto vq = decoded(s.a.requests_of(62)[0], xdr_view_inventory_vobs_req_t);
          // The same rule applied to a count: room for 1000 ids is asked for as it is over TCP and
          // lowered to 546 over UDP. The caller's array keeps its full size, so lowering the count
          // cannot overrun it.
          CHILD_CHECK_EQ(vq.max_count, use_tcp ? 1000u : 546u);
          const tbs_uuid_t third = view_uuid(62);
          CHILD_CHECK(count == 3 && tbs_uuid_eq(&ids[2], &third));
          view_free_handle(h);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ViewClnt, InventoryEntriesFillTheCallersBuffer) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::View &v = *s.a.model().find(view_uuid(1));
        v.inventory = {{"x", 1, view_uuid(70), view_uuid(71), view_uuid(72), 5},
                       {"abcd", 2, {}, {}, {}, 6},
                       {"next", 3, {}, {}, {}, 7}};
      },
      [&](Servers &) {
        view_clnt_handle_t *h = open1();
        // Room for the first two entries plus 10 bytes. The third would need 68, so it has to be
        // left for a later call.
        char buf[64 + 68 + 10];
        uint32_t last = 9;
        int bytes = 0, complete = 1;
        const tbs_uuid_t none{};
        CHILD_CHECK_EQ(view_inventory(h, 0, &none, &none, 0, sizeof buf, buf, &last, &bytes,
                                      &complete),
                       0);
        // 64 bytes for the 1-byte name, 68 for the 4-byte one; the third does not fit.
        CHILD_CHECK(bytes == 132 && complete == 0 && last == 2);
        uint32_t n = 0;
        // Copied out rather than read through a cast, because a char array promises no alignment
        // for a uint32_t.
        std::memcpy(&n, buf + 56, 4);
        CHILD_CHECK(n == 1 && std::string(buf + 60) == "x" && std::string(buf + 64 + 60) == "abcd");
        // A buffer short of the first entry would take nothing, and a caller reading on until
        // the list is complete would never get further: the call fails.
        CHILD_CHECK_EQ(view_inventory(h, 0, &none, &none, 0, 63, buf, &last, &bytes, &complete),
                       1004);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, CallersStorageIsRequiredAndBounded) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::View &v = *s.a.model().find(view_uuid(1));
        for (int i = 0; i < 5; ++i) v.vobs.push_back(view_uuid(60 + i));
        v.honor_counts = false;  // a server that sends more than it was asked for
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open1();
        // Taken before the calls with null buffers, to prove further down that none of them
        // reached the server.
        const size_t before = s.a.server().request_count();
        int count = 0, flag = 0, bytes = 0, done = 0;
        uint32_t number = 0, last = 0, len = 0;
        const tbs_uuid_t none{};
        // Each of the next eight calls states a size or count but passes no storage. They must be
        // refused with 1072 on the client's side, before a request is built, since a reply would
        // have nowhere to go.
        CHILD_CHECK_EQ(view_inventory_vobs(h, 0, 0, 4, nullptr, &count, &number, &flag), 1072);
        CHILD_CHECK_EQ(view_inventory(h, 0, &none, &none, 0, 64, nullptr, &last, &bytes, &done), 1072);
        CHILD_CHECK_EQ(view_readdir_ext(h, &kRoot, 0, "", 2, 64, &last, &bytes, &done, nullptr), 1072);
        CHILD_CHECK_EQ(view_readdir(h, &kRoot, 0, 64, &last, &len, &done, nullptr), 1072);
        CHILD_CHECK_EQ(view_events_get_vob(h, &none, 0, 4, &number, &count, nullptr), 1072);
        CHILD_CHECK_EQ(view_gpath(h, &kFile, 0, 8, nullptr, 8, nullptr), 1072);
        CHILD_CHECK_EQ(view_readlink(h, &kLink, 8, &len, nullptr), 1072);
        CHILD_CHECK_EQ(view_cltxt(h, &kFile, 8, &len, nullptr, &flag), 1072);
        CHILD_CHECK_EQ(s.a.server().request_count(), before);
        // Five ids for room of four; a global path past its buffer.
        tbs_uuid_t ids[4];
        // ids has exactly four slots, so the count in the reply must be checked before the copy;
        // taking the fifth id would write past the array.
        CHILD_CHECK_EQ(view_inventory_vobs(h, 0, 0, 4, ids, &count, &number, &flag), 1004);
        char a[4], b[64];
        // "\dir\a" needs seven bytes with its terminator and a has four. The call fails instead of
        // cutting the path, and succeeds once the first buffer has 64.
        CHILD_CHECK_EQ(view_gpath(h, &kFile, 0, sizeof a, a, sizeof b, b), 1004);
        char big_a[64];
        CHILD_CHECK_EQ(view_gpath(h, &kFile, 0, sizeof big_a, big_a, sizeof b, b), 0);
        CHILD_CHECK(std::string(big_a) == "\\dir\\a" && std::string(b) == "\\\\hostA\\vws\\a");
        // view_change_oid with no status out still returns the reply's status.
        CHILD_CHECK_EQ(view_change_oid(h, &kFile, 0, nullptr), 0);
        CHILD_CHECK_EQ(view_change_oid(h, &kRoot, 0, nullptr), 0);
        const view_fhandle_t gone = fh(99);
        CHILD_CHECK_EQ(view_change_oid(h, &gone, 0, nullptr), TBS_ST_ENOENT);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, FileStatusComesBackWithThisHostsIdentities) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &) {
    view_clnt_handle_t *h = open1();
    const tbs_uuid_t wanted = [] {
      tbs_uuid_t u{};
      const tbs_oid_t o = oid(2);
      std::memcpy(&u, &o, sizeof u);
      return u;
    }();
    view_fhandle_t got{};
    view_vstat_t st{};
    CHILD_CHECK_EQ(view_find_oid(h, &kRoot, &wanted, &got, &st), 0);
    CHILD_CHECK(got.words[0] == 2);
    // The owner in the returned status must equal this process's own identity as credutl_getusid
    // gives it, not merely be filled in.
    CHILD_CHECK(credutl_sid_eq(&st.fstat.usid, credutl_getusid()) != 0);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, WinkingInFindsTheObjectFirst) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    const tbs_uuid_t missing = view_uuid(90);
    // view_wink_in takes an object id, while the link request needs a file handle, so the object
    // is looked up first. When that finds nothing, its status is returned and 123 is not sent.
    CHILD_CHECK_EQ(view_wink_in(h, &kRoot, "w", &missing), TBS_ST_ENOENT);
    CHILD_CHECK(s.a.count(123) == 0);
    tbs_uuid_t wanted{};
    const tbs_oid_t o2 = oid(2);
    std::memcpy(&wanted, &o2, sizeof wanted);
    CHILD_CHECK_EQ(view_wink_in(h, &kRoot, "w", &wanted), 0);
    const auto winks = s.a.requests_of(123);
    CHILD_CHECK(winks.size() == 1);
    if (winks.size() == 1) {
      view_link_req_t q = decoded(winks[0], xdr_view_link_req_t);
      // The handle in the request is the one the lookup returned, which shows that the first step
      // feeds the second. The time goes out as zero.
      CHILD_CHECK(std::memcmp(&q.obj, &kFile, sizeof q.obj) == 0);
      CHILD_CHECK(q.time.tv_sec == 0 && q.time.tv_usec == 0 && std::string(q.name) == "w");
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_view_link_req_t), reinterpret_cast<char *>(&q));
    }
    // Not automatic: the replica root goes out without a tag.
    const tbs_uuid_t rep = view_uuid(30);
    view_vstat_t st{};
    CHILD_CHECK_EQ(view_replica_root(h, &rep, &rep, "h", "/p", "\\p", 0, nullptr, &st, nullptr,
                                     nullptr),
                   0);
    CHILD_CHECK(s.a.count(105) == 1);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, ConfigurationRecordsRoundTrip) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    const tbs_uuid_t a[2] = {view_uuid(80), view_uuid(81)}, b[2] = {view_uuid(82), view_uuid(83)};
    char bytes[] = "compressed record";
    // The length includes the terminator, as sizeof counts it; the record is treated as plain
    // bytes and compared by that length.
    tbs_cr_compressed_t cr{TBS_CR_COMPRESSED_CURR_FORMAT, sizeof bytes, bytes};
    tbs_cr_compressed_t got{};
    // Asked before anything is saved, so that the later success can only come from view_cr_save.
    CHILD_CHECK_EQ(view_cr_get(h, a, 2, &got), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(view_cr_save(h, a, b, 2, a, 1, &cr), 0);
    CHILD_CHECK_EQ(view_cr_get(h, a, 2, &got), 0);
    CHILD_CHECK(got.length == sizeof bytes && std::memcmp(got.bytes, bytes, sizeof bytes) == 0);
    // The bytes of a fetched record are allocated for the caller and have to be given back through
    // view_cr_free, which also clears the pointer.
    view_cr_free(h, &got);
    CHILD_CHECK(got.bytes == nullptr);
    CHILD_CHECK_EQ(view_cr_add_vob_ref(h, a, 2, &b[0]), 0);
    CHILD_CHECK_EQ(view_cr_rm_vob_ref(h, a, 2, &b[0]), 0);
    // The reference was added once and removed once, so a second removal finds nothing and says
    // so.
    CHILD_CHECK_EQ(view_cr_rm_vob_ref(h, a, 2, &b[0]), TBS_ST_NOT_FOUND);
    CHILD_CHECK(s.a.count(53) == 1 && s.a.count(48) == 1 && s.a.count(49) == 2);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, DirectoriesChangeThroughTheServer) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    const view_set_attr_t attrs{};
    view_fhandle_t made{};
    view_vstat_t st{}, dir_st{};
    char pname[128];
    uint32_t len = 0;
    CHILD_CHECK_EQ(view_create(h, &kRoot, "n", &attrs, sizeof pname, &made, &st, pname, nullptr,
                               &dir_st, nullptr, &len),
                   0);
    // Canonical pathnames arrive with backslashes.
    CHILD_CHECK(std::string(pname) == "\\vws\\v1.vws\\n" && len == host_path(1).size() + 2);
    char small[4];
    // The server creates "m" before the client finds that the pathname does not fit in four bytes.
    // A 1004 here therefore does not mean that nothing happened, and the listing below still
    // contains "m".
    CHILD_CHECK_EQ(view_create(h, &kRoot, "m", &attrs, sizeof small, &made, &st, small, nullptr,
                               &dir_st, nullptr, &len),
                   1004);
    int flag = 0;
    CHILD_CHECK_EQ(view_rename(h, &kRoot, "n", &kRoot, "n2", &st, nullptr, &flag), 0);
    CHILD_CHECK_EQ(view_remove(h, &kRoot, "n2", &dir_st, nullptr, &flag), 0);
    CHILD_CHECK_EQ(view_remove(h, &kRoot, "n2", &dir_st, nullptr, &flag), TBS_ST_ENOENT);
    CHILD_CHECK_EQ(view_mkdir(h, &kRoot, "d", &attrs, &made, &st, &dir_st, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(view_rmdir(h, &kRoot, "d", &dir_st, nullptr, &flag), 0);
    CHILD_CHECK_EQ(view_symlink(h, &kRoot, "s", &attrs, "\\to", &made, &st, &dir_st, nullptr,
                                nullptr),
                   0);
    char link[16];
    CHILD_CHECK_EQ(view_readlink(h, &made, sizeof link, &len, link), 0);
    // len counts the three characters of "\to" without the terminator, which is why a size of 3 is
    // refused on the next call.
    CHILD_CHECK(std::string(link) == "\\to" && len == 3);
    CHILD_CHECK_EQ(view_readlink(h, &made, 3, &len, link), 1004);  // no room for the terminator
    char entries[256];
    uint32_t next = 0, bytes = 0;
    int end = 0;
    CHILD_CHECK_EQ(view_readdir(h, &kRoot, 0, sizeof entries, &next, &bytes, &end, entries), 0);
    // "a", "l", "m" (made though its pathname did not fit) and "s", 16 bytes each.
    CHILD_CHECK(end == 1 && bytes == 4 * 16 && std::string(entries + 12) == "a");
    CHILD_CHECK(std::string(entries + 3 * 16 + 12) == "s");
    CHILD_CHECK_EQ(view_setattr(h, &kFile, &attrs, &st), 0);
    CHILD_CHECK(s.a.count(110) == 2 && s.a.count(114) == 1 && s.a.count(116) == 1);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Over UDP, with the handle's own waits (the contact's, then 65 seconds a call, three between
// sends), a server that sends two replies to earlier calls before each answer is served as over
// TCP: each stale reply is dropped, and no call is sent twice.
TEST_F(ViewClnt, OverUdpRepliesToOtherCallsAreDropped) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    // Covers each procedure this test goes through, including the contact call made while the
    // handle is being opened, so the fault has to be set before open1.
    for (uint32_t p : {1u, 10u, 108u}) s.a.set_fault(p, testbed::Fault::stale_first);
    view_clnt_handle_t *h = open1(0);
    CHILD_CHECK(h != nullptr);
    // A failed CHILD_CHECK does not leave the lambda, so this return keeps the null handle from
    // being used below.
    if (h == nullptr) return 1;
    CHILD_CHECK(h->timeout_sec == VIEW_TIMEOUT_UDP);
    for (int i = 0; i < 2; ++i) {
      char entries[256];
      uint32_t next = 0, bytes = 0;
      int end = 0;
      CHILD_CHECK_EQ(view_readdir(h, &kRoot, 0, sizeof entries, &next, &bytes, &end, entries), 0);
      CHILD_CHECK(end == 1 && bytes == 2 * 16 && std::string(entries + 12) == "a");
    }
    view_vstat_t st{};
    CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, nullptr, nullptr), 0);
    // One contact, two listings and one getattr, exactly as called. A higher count would mean that
    // a stale reply had made the client send again.
    CHILD_CHECK_EQ(s.a.count(1), 1u);
    CHILD_CHECK_EQ(s.a.count(10), 2u);
    CHILD_CHECK_EQ(s.a.count(108), 1u);
    for (uint32_t p : {1u, 10u, 108u})
      CHILD_CHECK(s.a.requests_of(p).back().transport == testbed::Transport::udp);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A listing whose first entry the caller's buffer cannot take brings nothing and would never
// reach the end of the directory: the call fails, where a buffer with room for some entries
// gets them and is told to read on.
TEST_F(ViewClnt, AListingWithNoRoomForItsFirstEntryFails) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &) {
    view_clnt_handle_t *h = open1();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    struct Case {
      uint32_t size;
      tbs_status_t status;
      uint32_t bytes;
      int end;
    } cases[] = {{15, 1004, 0, 0}, {0, 1004, 0, 0}, {16, 0, 16, 0}, {32, 0, 32, 1}};
    for (const Case &c : cases) {
      char entries[64];
      // The outputs start at 99 so that the failing cases can show that none of them was written.
      uint32_t next = 99, bytes = 99;
      int end = 99;
      const tbs_status_t st = view_readdir(h, &kRoot, 0, c.size, &next, &bytes, &end, entries);
      CHILD_CHECK_EQ(st, c.status);
      if (c.status == 0) {
        CHILD_CHECK(bytes == c.bytes && end == c.end);
      } else {
        CHILD_CHECK(next == 99 && bytes == 99 && end == 99);
      }
    }
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("view_readdir call failed"));
}

TEST_F(ViewClnt, TheViewDatabaseOperationsWaitADay) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    // The handle's own wait is cut to one second and the answers are held back longer than that.
    // If these three calls used the handle's time-out they would fail, so their success proves
    // that they wait on their own terms.
    h->timeout_sec = 1;
    for (uint32_t p : {39u, 40u, 41u}) s.a.set_fault(p, testbed::Fault::delay, 0, 2000);
    CHILD_CHECK_EQ(view_recover(h, 1), 0);
    CHILD_CHECK_EQ(view_dump(h, 2), 0);
    CHILD_CHECK_EQ(view_load(h, 3), 0);
    const auto &log = s.a.model().find(view_uuid(1))->log;
    CHILD_CHECK(log.size() == 3 && log[0] == "recover 1" && log[2] == "load 3");
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewClnt, CleartextWaitsAsItsSettingSays) {
  const auto r = with_views([](Servers &s) { seed(s); }, [&](Servers &s) {
    view_clnt_handle_t *h = open1();
    h->timeout_sec = 1;
    // The cleartext call outwaits an answer the handle's time-out would not; the calls that
    // keep the handle's get none at all, so neither side depends on how loaded the machine is.
    setenv("QUILLON_VIEW_CLTXT_TIMEOUT", "60", 1);
    s.a.set_fault(12, testbed::Fault::delay, 0, 2000);
    for (uint32_t p : {17u, 108u}) s.a.set_fault(p, testbed::Fault::no_answer);
    char pname[64];
    uint32_t len = 0;
    int flag = 0;
    // Succeeds because this call takes its wait from the setting, 60 seconds, and not from the
    // handle's one second.
    CHILD_CHECK_EQ(view_cltxt(h, &kFile, sizeof pname, &len, pname, &flag), 0);
    CHILD_CHECK(std::string(pname) == "\\vws\\ct\\a" && flag == 1);
    // The setting covers view_cltxt only. This neighbour and the getattr after it keep the
    // handle's one second and give up with 1004.
    CHILD_CHECK_EQ(view_cltxt_pname(h, &kFile, sizeof pname, &len, pname, &flag), 1004);
    view_vstat_t st{};
    CHILD_CHECK_EQ(view_getattr(h, &kFile, nullptr, &st, nullptr, nullptr, nullptr), 1004);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Runs in the test process itself, not in a child, so the variable is removed again at the end to
// keep it from reaching later tests. The differing results also show that the setting is read on
// each call and not kept from the first.
TEST(ViewCltxtTimeout, TheSettingIsReadWithinItsBounds) {
  const struct {
    const char *value;
    int seconds;
  } cases[] = {{"0", 600}, {"abc", 600}, {nullptr, 600}, {"5000", 1200}, {"30", 30}};
  // Zero, text that is no number, and an unset variable all fall back to 600 seconds. 5000 is cut
  // to the upper bound of 1200, and 30 is taken as it stands.
  for (const auto &c : cases) {
    if (c.value != nullptr)
      setenv("QUILLON_VIEW_CLTXT_TIMEOUT", c.value, 1);
    else
      unsetenv("QUILLON_VIEW_CLTXT_TIMEOUT");
    EXPECT_EQ(view::cltxt_timeout(), c.seconds) << (c.value ? c.value : "unset");
  }
  unsetenv("QUILLON_VIEW_CLTXT_TIMEOUT");
}

TEST_F(ViewClnt, ObjectProceduresReachTheModel) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::View &v = *s.a.model().find(view_uuid(1));
        v.text_mode = 3;
        v.rule_texts[4] = "element * /main/LATEST";
        // The model keys its paths by the text form of the uuid, so the seeded key must be made
        // the same way for the lookup to find it.
        v.vob_paths[viewtest::uuid_text(view_uuid(50))] = {"hostV", "/vobs/v50"};
        v.events = {{1, view_uuid(51), view_uuid(52), 3, 4}, {2, {}, {}, 5, 6}};
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open1();
        uint32_t mode = 0, len = 0, number = 0;
        CHILD_CHECK_EQ(view_get_text_mode(h, &mode), 0);
        CHILD_CHECK(mode == 3);
        // view_spec_rule_format and view_vob_recover_object are given no buffer size, so the
        // caller must provide the full VIEW_TEXT_CAP.
        char text[VIEW_TEXT_CAP];
        CHILD_CHECK_EQ(view_spec_rule_format(h, 4, 0, 0, 0, &len, text), 0);
        // The slashes of the seeded rule arrive as backslashes. The change is one character for
        // another, so the length stays 22, without the terminator.
        CHILD_CHECK(std::string(text) == "element * \\main\\LATEST" && len == 22);
        const tbs_uuid_t vob = view_uuid(50);
        char host[64], path[1024];
        CHILD_CHECK_EQ(view_vob_get_path(h, &vob, sizeof host, host, sizeof path, path), 0);
        // Unlike the rule text, the VOB's path comes back with its forward slashes unchanged.
        CHILD_CHECK(std::string(host) == "hostV" && std::string(path) == "/vobs/v50");
        CHILD_CHECK_EQ(view_vob_rm_path(h, &vob), 0);
        // The path was found just before, so this status shows that the removal took effect on the
        // server.
        CHILD_CHECK_EQ(view_vob_get_path(h, &vob, sizeof host, host, sizeof path, path),
                       TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(view_vob_save_path(h, &kFile), 0);
        CHILD_CHECK_EQ(view_vob_recover_object(h, &vob, &vob, "obj", 1, text), 0);
        CHILD_CHECK(std::string(text) == "\\recovered\\obj");
        CHILD_CHECK_EQ(view_white_out(h, &kRoot, "a", 2), 0);
        CHILD_CHECK_EQ(view_unwhite_out(h, &kRoot, "a"), 0);
        view_vob_event_t events[2];
        int n = 0;
        CHILD_CHECK_EQ(view_events_get_vob(h, &vob, 7, 2, &number, &n, events), 0);
        // Both seeded events fit in the two slots; 6 is the last field of the second one, so the
        // whole array was carried over in order.
        CHILD_CHECK(n == 2 && number == 7 && events[1].kind2 == 6);
        CHILD_CHECK_EQ(view_setprop(h, VIEW_PROP_PRESERVE_TIMES, 1), 0);
        uint32_t value = 0;
        CHILD_CHECK_EQ(view_getprop(h, VIEW_PROP_PRESERVE_TIMES, &value), 0);
        CHILD_CHECK(value == 1);
        const auto &log = s.a.model().find(view_uuid(1))->log;
        // The two white-out calls are the last to write to the log, so they sit at 2 and 3, and
        // the property calls after them add nothing to it.
        CHILD_CHECK(log.size() == 4 && log[2] == "white_out a 2" && log[3] == "unwhite_out a");
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
