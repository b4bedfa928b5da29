// A snapshot view's load state and load sessions through the real client over RPC against the
// stand-in view server of hostA (viewtest::ViewTest): what the stubs send, which procedure a
// view's kind takes, what they hand back, their messages and bounds, and a load session as the
// snapshot layer runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "view/clnt/view_bld.h"
#include "view/clnt/view_frz.h"
#include "view/clnt/view_ws_clnt.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "xdr_bytes.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes(void);

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::host_path;
using viewtest::Servers;
using viewtest::view_uuid;
using namespace viewtest::xdr;

class ViewWs : public viewtest::ViewTest {};

// The address sanitizer replaces malloc, and mallinfo2 would not see its blocks, so each build
// asks the allocator it really uses. The figure covers the whole process, so only the difference
// between two readings means something.
size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

using viewtest::open_a;

testbed::View &view_of(Servers &s, int n) { return *s.a.model().find(view_uuid(n)); }

using viewtest::after_header;
// The header's build-session handle.
std::pair<uint32_t, uint32_t> bhandle_of(const testbed::Request &r) {
  // Words on the wire are big-endian, four bytes each, and the handle's two words start at bytes
  // 24 and 28 of the arguments. The request must therefore hold at least 32 bytes.
  auto word = [&](size_t at) {
    return uint32_t(r.args[at]) << 24 | uint32_t(r.args[at + 1]) << 16 |
           uint32_t(r.args[at + 2]) << 8 | r.args[at + 3];
  };
  return {word(24), word(28)};
}

// Equal n gives equal bytes, because the rest is zeroed; the model's directory table is keyed by
// these bytes. The tests use dir_fh(0) as the directory, and add_loaded gives object n the handle
// dir_fh(n).
view_fhandle_t dir_fh(int n) {
  view_fhandle_t f{};
  f.oid = view_uuid(1);
  f.words[0] = uint32_t(0x900 + n);
  return f;
}

// A pathname as the server reads it (canonical pathnames arrive with this host's separators).
std::string local(std::string p) {
  // The model holds "\d" where the client is given "/d", so a pathname put into the model directly
  // has to be converted first. Lookups in the model, such as the one for "a2" after a rename, use
  // the converted form too.
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

// A loaded object "<dir>/<name>" whose load answers with checksum `n` and name `name`.
testbed::ViewLoaded &add_loaded(testbed::View &v, const std::string &dir, const std::string &name,
                                int n) {
  // The directory is stored in converted form, but the answer repeats it as given. The oid and the
  // handle follow from n: the object added with n = 2 has oid view_uuid(102), which a later test
  // looks up.
  testbed::ViewLoaded l;
  l.dir_pathname = local(dir);
  l.name = name;
  l.id1 = view_uuid(100 + n);
  l.fhandle = dir_fh(n);
  l.answer.flags = VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD;
  l.answer.action = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
  l.answer.cksum = uint32_t(n);
  std::strcpy(l.answer.pathname, dir.c_str());
  std::strcpy(l.answer.name, name.c_str());
  // Generation 40 and mtype 3 are the same for every object added here, so a test can tell whether
  // a stub copied them: a view's kind decides whether the caller gets to see them.
  l.answer.generation = 40;
  l.answer.attrs1.mtype = 3;
  v.snap.loaded.push_back(l);
  // The reference points into the vector, so use it before the next add_loaded, which may move the
  // elements.
  return v.snap.loaded.back();
}

const Bytes kNull16 = words({0, 0, 0, 0});

TEST_F(ViewWs, StubsSendTheirRecordsAsLaidOut) {
  const auto r = with_views(
      [](Servers &s) { add_loaded(view_of(s, 1), "/d", "a", 1); },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        // Nothing is recorded there to remove: the server answers that nothing changed.
        CHILD_CHECK_EQ(view_frz_set_load_scope(h, nullptr, "p", nullptr, nullptr),
                       TBS_ST_SUCCESS_WITH_EXCEPTION);
        // The string travels as its length 1 and the byte 0x70 for "p", filled up to four bytes.
        // The null arguments are sent as zeros and not left out.
        CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_FRZ_SET_LOAD_SCOPE)[0]) ==
                    cat({kNull16, words({1, 0x70000000}), kNull16, kNull16, words({0, 0, 0}),
                         kNull16}));
        const uint32_t numbers[] = {5, 6, 7};
        CHILD_CHECK_EQ(view_dos_to_unshareable(h, numbers, 3), 0);
        // The count 3 goes out twice, as a field of its own and as the length of the array that
        // follows.
        CHILD_CHECK(after_header(s.a.requests_of(VIEW_PROC_DOS_TO_UNSHAREABLE)[0]) ==
                    words({3, 3, 5, 6, 7}));
        CHILD_CHECK(view_of(s, 1).build.unshareable == std::vector<uint32_t>({5, 6, 7}));
        // The session being ended travels in the header and the body, whatever the handle holds.
        const view_bhandle_t held{3, 9};
        view_set_bhandle(h, &held);
        CHILD_CHECK_EQ(view_bld_session_free(h, 7), TBS_ST_ENOENT);  // no such session here
        const testbed::Request f = s.a.requests_of(VIEW_PROC_BLD_SESSION_FREE)[0];
        // Only the first word of the header's handle is replaced for this call: the client held
        // (3, 9), the header carries (7, 9) and the body 7. Afterwards the client holds (3, 9)
        // again, so freeing one session does not detach it from another.
        CHILD_CHECK(bhandle_of(f) == std::make_pair(7u, 9u));
        CHILD_CHECK(after_header(f) == words({7}));
        view_bhandle_t now{};
        view_get_bhandle(h, &now);
        CHILD_CHECK(now.word1 == 3 && now.word2 == 9);
        CHILD_CHECK(view_of(s, 1).build.frees.size() == 1 &&
                    view_of(s, 1).build.frees[0] == std::make_pair(7u, 7u));
        // A load with neither object id nor local copy: the null oid, the bool 0 alone.
        view_ws_wso_upd_info_t info{};
        view_fhandle_t obj{};
        const view_fhandle_t d = dir_fh(0);
        CHILD_CHECK_EQ(view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 5, nullptr,
                                               nullptr, &info, &obj),
                       0);
        const Bytes sent = after_header(s.a.requests_of(VIEW_PROC_WS_LOAD_ONE_OBJECT)[0]);
        CHILD_CHECK(Bytes(sent.end() - 20, sent.end()) == cat({words({0}), kNull16}));
        // 80 bytes in all: 36 for the directory handle, 8 each for "/d" and "a" (length word and
        // padded text), 8 for the two numbers 2 and 5, and the 20 bytes of the tail checked above.
        CHILD_CHECK(sent.size() == 36 + 8 + 8 + 8 + 20);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewWs, TheViewsKindAloneChoosesTheProcedure) {
  // Property 14 decides: 0 leads to procedures 92, 93, 72 and 77, and 1 to 125, 126, 127 and 133.
  // Each kind is paired with both protocols, 8 and 9, to show that the protocol has no say.
  struct Case {
    int view;
    uint32_t protocol;
    uint32_t automatic;
    uint32_t load, slink, begin, unvisited;
  } cases[] = {
      {1, 8, 0, 92, 93, 72, 77},
      {2, 9, 0, 92, 93, 72, 77},
      {3, 8, 1, 125, 126, 127, 133},
      {4, 9, 1, 125, 126, 127, 133},
  };
  const auto r = with_views(
      [&](Servers &s) {
        for (const Case &c : cases) {
          testbed::View &v = view_of(s, c.view);
          v.protocol = c.protocol;
          v.props[14] = c.automatic;
          add_loaded(v, "/d", "a", 1);
        }
        // View 5 is outside the table, so that the failing property request at the end meets a
        // view whose kind has not yet been asked for.
        add_loaded(view_of(s, 5), "/d", "a", 1);
      },
      [&](Servers &s) {
        const view_fhandle_t d = dir_fh(0);
        for (const Case &c : cases) {
          view_clnt_handle_t *h = open_a(c.view);
          CHILD_CHECK(h != nullptr);
          // Taken after the open, so requests made while opening do not count. The four calls
          // below may then add just one property request: the kind is asked for once and kept for
          // the handle.
          const size_t props = s.a.count(54);
          view_ws_wso_upd_info_t info{};
          // 0xABCD and, further down, 0x5555 are marks. The older procedures hand back no
          // generation, so the caller's value must survive; with an automatic view the load brings
          // 40 and the first session 1.
          info.generation = 0xABCD;
          view_fhandle_t obj{};
          const tbs_uuid_t scope = view_uuid(77);
          CHILD_CHECK_EQ(view_ws_load_one_object_ext(h, &scope, &d, "/d", "a", 2, 5, nullptr,
                                                     nullptr, 0, &info, &obj),
                         0);
          CHILD_CHECK_EQ(info.cksum, 1u);
          CHILD_CHECK_EQ(info.generation, c.automatic ? 40u : 0xABCDu);
          CHILD_CHECK_EQ(view_ws_load_one_slink(h, &scope, &d, "/d", "a", &d, "t", 2, 5, nullptr,
                                                nullptr, &info, &obj),
                         0);
          int wrong = -1;
          uint32_t gen = 0x5555;
          CHILD_CHECK_EQ(view_ws_begin_load_session(h, 0x1, "u@h", "42", 8, &wrong, &gen), 0);
          CHILD_CHECK_EQ(wrong, 0);
          CHILD_CHECK_EQ(gen, c.automatic ? 1u : 0x5555u);
          uint32_t pos = 0;
          view_ws_unvisited_wso_t **objs = nullptr;
          int n = -1;
          CHILD_CHECK_EQ(view_ws_get_unvisited_wsos(h, &pos, nullptr, 0, 64, &objs, &n), 0);
          CHILD_CHECK_EQ(n, 1);  // loaded before the session began
          CHILD_CHECK_EQ(pos, 0u);
          view_ws_free_unvisited_wsos(h, objs, n);
          for (uint32_t p : {c.load, c.slink, c.begin, c.unvisited})
            CHILD_CHECK_EQ(s.a.count(p), 1u);
          CHILD_CHECK_EQ(s.a.count(54) - props, 1u);
          // The older begin sends the flags, the user and the process text, but not the 8: that
          // number has no place in its body. For an automatic view the number does arrive, as
          // begin_numbers shows in the session test.
          if (c.begin == 72)
            CHILD_CHECK(after_header(s.a.requests_of(72).back()) ==
                        cat({words({1, 3}), text("u@h"), words({2}), text("42")}));
          s.a.server().clear_requests();
          view_free_handle(h);
        }
        // A property request that fails is the stub's failure: no load is sent.
        s.a.set_status(54, TBS_ST_ERROR);
        view_clnt_handle_t *h = open_a(5);
        CHILD_CHECK(h != nullptr);
        view_ws_wso_upd_info_t info{};
        CHILD_CHECK_EQ(view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 5, nullptr,
                                               nullptr, &info, nullptr),
                       TBS_ST_ERROR);
        CHILD_CHECK_EQ(s.a.count(92) + s.a.count(125), 0u);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewWs, OutputsAreWrittenOnSuccessOnly) {
  const auto r = with_views(
      [](Servers &s) {
        testbed::View &v = view_of(s, 1);
        add_loaded(v, "/d", "a", 1);
        const view_fhandle_t d = dir_fh(0);
        // The table is keyed by the raw bytes of the handle. An empty list makes the directory
        // known but empty, which answers 0 below, while the unregistered dir_fh(7) answers
        // TBS_ST_ENOENT.
        v.snap.loaded_dirs[std::string(reinterpret_cast<const char *>(&d), sizeof d)] = {};
        v.snap.reload_user = "me@hostX";
        v.snap.reload_process = "4242";
        v.snap.gen_number = 3;
        v.build.dos = {{view_uuid(60), 1, 2}};
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        const view_fhandle_t d = dir_fh(0);
        // A failed load leaves the caller's record alone.
        view_ws_wso_upd_info_t info{};
        info.cksum = 0x99;
        CHILD_CHECK_EQ(view_ws_load_one_object(h, nullptr, &d, "/d", "missing", 2, 5, nullptr,
                                               nullptr, &info, nullptr),
                       TBS_ST_ENOENT);
        CHILD_CHECK_EQ(info.cksum, 0x99u);
        // The older answer writes its fields only.
        info.attrs1.mtype = 11;
        info.generation = 12;
        CHILD_CHECK_EQ(view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 5, nullptr,
                                               nullptr, &info, nullptr),
                       0);
        CHILD_CHECK_EQ(info.cksum, 1u);
        CHILD_CHECK(std::string(info.name) == "a");
        // The server's answer holds mtype 3 and generation 40, but view 1 is not automatic, so
        // these fields keep the caller's 11 and 12 beside the new cksum and name. They must not be
        // taken for the server's values.
        CHILD_CHECK(info.attrs1.mtype == 11 && info.generation == 12u);
        // All four outputs of the generation may be left out; the call is still made.
        CHILD_CHECK_EQ(view_frz_get_gen(h, nullptr, nullptr, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(s.a.count(VIEW_PROC_FRZ_GET_GEN), 1u);
        uint32_t number = 0;
        CHILD_CHECK_EQ(view_frz_get_gen(h, nullptr, &number, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(number, 3u);
        // An empty directory: next position, count and end, no entry touched.
        view_dirent_t entries[2];
        // The 0x5A fill makes an untouched entry recognisable; 9 does the same for the numbers,
        // which have to be overwritten even when there is nothing to list.
        std::memset(entries, 0x5A, sizeof entries);
        uint32_t next = 9, count = 9;
        int end = 9;
        CHILD_CHECK_EQ(view_frz_readdir(h, &d, 0, 2, &next, &count, &end, entries), 0);
        CHILD_CHECK(next == 0 && count == 0 && end == 1);
        CHILD_CHECK_EQ(uint8_t(entries[0].d_name[0]), 0x5Au);
        const view_fhandle_t unknown = dir_fh(7);
        CHILD_CHECK_EQ(view_frz_readdir(h, &unknown, 0, 2, &next, &count, &end, entries),
                       TBS_ST_ENOENT);
        // Derived objects: count, next and flag are zero on failure.
        tbs_uuid_t oids[2];
        uint32_t first[2], second[2];
        int dcount = -1, flag = -1;
        uint32_t dnext = 5;
        CHILD_CHECK_EQ(view_get_dos(h, 0, 1, nullptr, 0, oids, first, second, &dcount, &dnext,
                                    &flag, 2),
                       0);
        CHILD_CHECK(dcount == 1 && first[0] == 1 && second[0] == 2 && flag == 1);
        s.a.set_status(VIEW_PROC_GET_DOS, TBS_ST_EACCES, 1);
        CHILD_CHECK_EQ(view_get_dos(h, 0, 1, nullptr, 0, oids, first, second, &dcount, &dnext,
                                    &flag, 2),
                       TBS_ST_EACCES);
        // The successful call before left 1 in count and flag, so the zeros are the stub's own
        // work. The readdir stub behaves differently: it leaves its outputs alone when a reply is
        // refused.
        CHILD_CHECK(dcount == 0 && dnext == 0 && flag == 0);
        // The reload record's texts are the caller's until released.
        view_frz_reload_info_t ri{};
        CHILD_CHECK_EQ(view_frz_get_reload_info(h, &ri), 0);
        CHILD_CHECK(ri.user != nullptr && std::string(ri.user) == "me@hostX");
        CHILD_CHECK(std::string(ri.process) == "4242");
        CHILD_CHECK_EQ(view_frz_free_reload_info(h, &ri), 0);
        CHILD_CHECK(ri.user == nullptr && ri.process == nullptr);
        // Repeated reads take no memory for good (the stand-in's record of requests, in this
        // process too, is emptied as it goes).
        auto reads = [&](int times) {
          for (int i = 0; i < times; ++i) {
            view_frz_get_reload_info(h, &ri);
            view_frz_free_reload_info(h, &ri);
            view_frz_readdir(h, &d, 0, 2, &next, &count, &end, entries);
            s.a.server().clear_requests();
          }
        };
        // Ten rounds first, so that memory taken once and kept is already in the first reading.
        // The limit of 4096 bytes over 1000 rounds then catches a loss of as little as 5 bytes a
        // round.
        reads(10);
        const size_t before = allocated_bytes();
        reads(1000);
        CHILD_CHECK(allocated_bytes() <= before + 4096);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewWs, ReaddirHandsBackTheLoadedEntries) {
  const auto r = with_views(
      [](Servers &s) {
        testbed::View &v = view_of(s, 1);
        std::vector<view_dirent_t> entries(3);
        for (int i = 0; i < 3; ++i) {
          entries[i].fileno = uint32_t(10 + i);
          entries[i].offset = i + 1;
          entries[i].word1 = uint16_t(i);
          std::snprintf(entries[i].d_name, sizeof entries[i].d_name, "e%d", i);
        }
        const view_fhandle_t d = dir_fh(0);
        v.snap.loaded_dirs[std::string(reinterpret_cast<const char *>(&d), sizeof d)] = entries;
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        const view_fhandle_t d = dir_fh(0);
        view_dirent_t got[3];
        std::memset(got, 0x5A, sizeof got);
        uint32_t next = 0, count = 0;
        int end = -1;
        CHILD_CHECK_EQ(view_frz_readdir(h, &d, 0, 2, &next, &count, &end, got), 0);
        // Three entries read two at a time: the first read gives 2 and next = 2 with end still 0,
        // the second starts at 2 and gives the last one with end = 1. got[2] keeps its fill
        // because the read was limited to two.
        CHILD_CHECK(next == 2 && count == 2 && end == 0);
        CHILD_CHECK(std::string(got[1].d_name) == "e1" && got[1].fileno == 11);
        CHILD_CHECK_EQ(uint8_t(got[2].d_name[0]), 0x5Au);
        CHILD_CHECK_EQ(view_frz_readdir(h, &d, next, 2, &next, &count, &end, got), 0);
        CHILD_CHECK(next == 3 && count == 1 && end == 1);
        CHILD_CHECK(std::string(got[0].d_name) == "e2");
        const Bytes second = after_header(s.a.requests_of(VIEW_PROC_FRZ_READDIR)[1]);
        // The second request ends with start 2 and limit 2 after the 36-byte handle: the position
        // goes out as the caller gave it.
        CHILD_CHECK(second.size() == 36 + 8 && Bytes(second.end() - 8, second.end()) == words({2, 2}));
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every stub's message for a failing server: (stub, procedure, status, call) and the text
// expected, or none.
struct MessageCase {
  // Also the marker printed before the call, by which the parent finds the case's output; it has
  // to be unique in the table.
  const char *what;
  uint32_t proc;
  int32_t status;
  std::function<tbs_status_t(view_clnt_handle_t *)> call;
  std::string text;  // empty: nothing is printed
  // Separate from text, because the pointer to the view log can come without a message: the "ok
  // denied" case expects no text and still the hint.
  bool hint = true;
};

TEST_F(ViewWs, FailingServersGetEachStubsMessage) {
  const view_fhandle_t d = dir_fh(0);
  const std::string e1001 = tbs_strerror(TBS_ST_ERROR);
  const std::string e1063 = tbs_strerror(TBS_ST_EACCES);
  std::vector<MessageCase> cases = {
      {"state", 70, 1001, [](auto h) { int x; return view_frz_get_freeze_state(h, &x); },
       "Unable to get view state: " + e1001 + "."},
      {"reload", 71, 1001,
       [](auto h) {
         view_frz_reload_info_t i{};
         return view_frz_get_reload_info(h, &i);
       },
       "Unable to get view update info: " + e1001 + "."},
      {"frozen", 80, 1001, [](auto h) { uint32_t x; return view_frz_get_num_frozen(h, &x); },
       "Unable to get number of loaded objects: " + e1001 + "."},
      {"scopes", 69, 1001,
       [](auto h) {
         char **p;
         int n;
         return view_frz_get_scopes(h, &p, &n);
       },
       "Unable to get load rules from config spec: " + e1001 + "."},
      {"ok", 74, 1001, [](auto h) { int x; return view_frz_ok_to_set_spec(h, &x); },
       "Operation \"view_frz_ok_to_set_spec\" failed: " + e1001 + "."},
      {"ok denied", 74, 1063, [](auto h) { int x; return view_frz_ok_to_set_spec(h, &x); }, "",
       true},
      {"gen", 134, 1001, [](auto h) { return view_frz_get_gen(h, nullptr, nullptr, nullptr, nullptr); },
       "Operation \"view_frz_get_gen\" failed: " + e1001 + "."},
      {"create", 68, 1001, [](auto h) { return view_ws_create_db(h); },
       "Unable to create snapshot view database for view \"hostA:/vws/v1.vws\"."},
      {"readdir", 128, 1001,
       [d](auto h) {
         view_dirent_t e[1];
         uint32_t a, b;
         int c;
         return view_frz_readdir(h, &d, 0, 1, &a, &b, &c, e);
       },
       "", false},
      {"set scope", 129, 1001,
       [](auto h) { return view_frz_set_load_scope(h, nullptr, "p", nullptr, nullptr); }, "",
       false},
      {"begin", 72, 1001,
       [](auto h) {
         int w;
         return view_ws_begin_load_session(h, 1, "u", "p", 0, &w, nullptr);
       },
       "Unable to begin update session: " + e1001 + "."},
      {"end", 73, 1001, [](auto h) { return view_ws_end_load_session(h, 1); },
       "Unable to end update session: " + e1001 + "."},
      {"load 1052", 92, 1052,
       [d](auto h) {
         // Status 1052, like 1014 below, is returned without any message, so a caller that wants
         // one must print it.
         return view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 0, nullptr, nullptr,
                                        nullptr, nullptr);
       },
       "", false},
      {"load 1014", 92, 1014,
       [d](auto h) {
         return view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 0, nullptr, nullptr,
                                        nullptr, nullptr);
       },
       "", false},
      {"load 1063 quiet", 92, 1063,
       [d](auto h) {
         // The argument 1 keeps the stub quiet about status 1063; the next case sends the same
         // status through the plain stub and gets the message.
         return view_ws_load_one_object_ext(h, nullptr, &d, "/d", "a", 2, 0, nullptr, nullptr,
                                            1, nullptr, nullptr);
       },
       "", false},
      {"load 1063", 92, 1063,
       [d](auto h) {
         return view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 0, nullptr, nullptr,
                                        nullptr, nullptr);
       },
       "Unable to load \"a\": " + e1063 + "."},
      {"slink 1063", 93, 1063,
       [d](auto h) {
         return view_ws_load_one_slink(h, nullptr, &d, "/d", "l", &d, "t", 2, 0, nullptr,
                                       nullptr, nullptr, nullptr);
       },
       "Unable to load \"l\": " + e1063 + "."},
      {"rename", 82, 1001, [](auto h) { return view_ws_rename_object(h, "/d", "a", "/e", "b"); },
       "Unable to rename \"/d\" \"a\": " + e1001 + "."},
      {"frozen?", 83, 1001,
       [](auto h) {
         int x;
         return view_ws_is_frozen_object(h, "/d", "a", &x);
       },
       "Unable to determine if \"/d\" \"a\" is loaded: " + e1001 + "."},
      {"attrs", 75, 1001, [](auto h) { return view_ws_upd_wso_attrs(h, "/d", "a", 2, 0, 7); },
       "Unable to update attributes for \"a\": " + e1001 + "."},
      {"modified", 85, 1001,
       [](auto h) {
         return view_ws_is_modified_wso_ext(h, "/d/a", nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
       },
       "Unable to determine if \"/d/a\" is hijacked: " + e1001 + "."},
      {"obj scopes", 81, 1001,
       [](auto h) {
         char **p;
         int n;
         const tbs_uuid_t a = view_uuid(20), b = view_uuid(21);
         return view_ws_get_obj_scopes(h, &a, &b, 0, &p, &n);
       },
       "Unable to get loaded pathnames for object (replica " + viewtest::uuid_text(view_uuid(20)) +
           ", oid " + viewtest::uuid_text(view_uuid(21)) + "): " + e1001 + "."},
      {"aliases", 76, 1001,
       [](auto h) {
         char **p;
         int n;
         return view_ws_get_scope_aliases(h, nullptr, 0, &p, &n);
       },
       "Unable to get aliases for loaded pathnames: " + e1001 + "."},
      {"unvisited", 77, 1001,
       [](auto h) {
         uint32_t pos = 0;
         view_ws_unvisited_wso_t **o;
         int n;
         return view_ws_get_unvisited_wsos(h, &pos, nullptr, 0, 64, &o, &n);
       },
       "Unable to get unvisited objects list: " + e1001 + "."},
      {"invalidate", 78, 1001, [](auto h) { return view_ws_invalidate_object(h, "/d/a", 1); },
       "Unable to invalidate object information \"/d/a\": " + e1001 + "."},
      {"unload", 79, 1001, [](auto h) { return view_ws_unload_one_object(h, "/d/a"); },
       "Unable to unload object \"/d/a\": " + e1001 + "."},
      {"unload ext", 99, 1001,
       [](auto h) { return view_ws_unload_one_object_ext(h, 0, 3, "/d/b"); },
       "Unable to unload object \"/d/b\": " + e1001 + "."},
      {"bld", 46, 1001, [](auto h) { return view_bld_session_flags(h, nullptr, 4, nullptr); },
       "", false},
  };
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    for (const MessageCase &c : cases) {
      std::fprintf(stderr, "--case %s--\n", c.what);
      s.a.set_status(c.proc, c.status, 1);
      CHILD_CHECK_EQ(c.call(h), c.status);
    }
    // Closes the last case, so its slice does not take in what follows.
    std::fprintf(stderr, "--case end--\n");
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string hint =
      "Additional information may be available in the view log on host \"hostA\".";
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = r.err.find(std::string("--case ") + c.what + "--\n");
    ASSERT_NE(from, std::string::npos);
    // The search starts three characters on, so it cannot find the case's own marker again and
    // stops at the next one; the slice then holds the output of one case.
    const size_t to = r.err.find("--case ", from + 3);
    const std::string got = r.err.substr(from, to - from);
    if (!c.text.empty()) {
      EXPECT_THAT(got, HasSubstr(c.text));
    } else {
      EXPECT_THAT(got, Not(HasSubstr("Unable")));
    }
    if (c.hint) {
      EXPECT_THAT(got, HasSubstr(hint));
    } else {
      EXPECT_THAT(got, Not(HasSubstr("Additional information")));
    }
    // The check for silent cases above looks for "Unable", but this stub's message starts with
    // "Operation", so its absence needs a check of its own.
    if (std::string(c.what) == "ok denied") {
      EXPECT_THAT(got, Not(HasSubstr("Operation")));
    }
  }
}

TEST_F(ViewWs, CallFailuresNameTheCall) {
  const view_fhandle_t d = dir_fh(0);
  struct Case {
    uint32_t proc;
    const char *name;
    std::function<tbs_status_t(view_clnt_handle_t *)> call;
    // No row sets this: a reply that cannot be decoded comes back as a time-out from each stub in
    // the table, whatever message the stub has for a server's error.
    tbs_status_t expect = TBS_ST_TIMED_OUT;
  } cases[] = {
      {128, "view_FRZ_READDIR",
       [d](auto h) {
         view_dirent_t e[1];
         uint32_t a, b;
         int c;
         return view_frz_readdir(h, &d, 0, 1, &a, &b, &c, e);
       }},
      {129, "view_FRZ_SET_LOAD_SCOPE",
       [](auto h) { return view_frz_set_load_scope(h, nullptr, "p", nullptr, nullptr); }},
      {130, "view_FRZ_GET_LOAD_SCOPES",
       [](auto h) {
         view_frz_load_scope_info_t *s;
         int n;
         return view_frz_get_load_scopes(h, &s, &n);
       }},
      {134, "view_FRZ_GET_GEN",
       [](auto h) { return view_frz_get_gen(h, nullptr, nullptr, nullptr, nullptr); }},
      {46, "view_bld_session",
       [](auto h) { return view_bld_session_flags(h, nullptr, 4, nullptr); }},
      {102, "view_fix_dos",
       [](auto h) {
         const uint32_t n = 1;
         return view_dos_to_unshareable(h, &n, 1);
       }},
      {92, "view_WS_LOAD_ONE_OBJECT",
       [d](auto h) {
         return view_ws_load_one_object(h, nullptr, &d, "/d", "a", 2, 0, nullptr, nullptr,
                                        nullptr, nullptr);
       }},
      {93, "view_WS_LOAD_ONE_SLINK",
       [d](auto h) {
         return view_ws_load_one_slink(h, nullptr, &d, "/d", "a", &d, "t", 2, 0, nullptr,
                                       nullptr, nullptr, nullptr);
       }},
      {72, "view_WS_BEGIN_LOAD_SESSION",
       [](auto h) {
         int w;
         return view_ws_begin_load_session(h, 1, "u", "p", 0, &w, nullptr);
       }},
      {77, "view_WS_GET_UNVISITED_WSOS",
       [](auto h) {
         uint32_t pos = 0;
         view_ws_unvisited_wso_t **o;
         int n;
         return view_ws_get_unvisited_wsos(h, &pos, nullptr, 0, 64, &o, &n);
       }},
  };
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    for (const Case &c : cases) {
      // A reply that does not decode fails the call; the connection stays usable.
      s.a.server().answer(c.proc, Bytes{1, 2});
      CHILD_CHECK_EQ(c.call(h), c.expect);
    }
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The names come from the table and not from the functions called: view_dos_to_unshareable, for
  // one, reports as view_fix_dos.
  for (const Case &c : cases) EXPECT_THAT(r.err, HasSubstr(std::string(c.name) + " call failed"));
}

// One fault, two manners: creating the database prints that snapshot views are not supported and
// returns TBS_ST_TIMED_OUT, while the derived-object stubs turn the same fault into
// TBS_ST_VERSION_MISMATCH. A caller must test for the status of the stub it called.
TEST_F(ViewWs, MissingProceduresAnswerTheirOwnWay) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    for (uint32_t p : {68u, 102u, 103u, 104u}) s.a.set_fault(p, testbed::Fault::proc_unavailable);
    std::fprintf(stderr, "--create--\n");
    CHILD_CHECK_EQ(view_ws_create_db(h), TBS_ST_TIMED_OUT);
    std::fprintf(stderr, "--dos--\n");
    const uint32_t n = 1;
    CHILD_CHECK_EQ(view_dos_to_unshareable(h, &n, 1), TBS_ST_VERSION_MISMATCH);
    tbs_uuid_t o[1];
    uint32_t a[1], b[1], next;
    int count, flag, found[1];
    CHILD_CHECK_EQ(view_get_dos(h, 0, 0, nullptr, 0, o, a, b, &count, &next, &flag, 1),
                   TBS_ST_VERSION_MISMATCH);
    CHILD_CHECK_EQ(view_dos_found(h, o, 1, found), TBS_ST_VERSION_MISMATCH);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string create = r.err.substr(r.err.find("--create--"), r.err.find("--dos--"));
  EXPECT_THAT(create, HasSubstr("View \"hostA:/vws/v1.vws\" doesn't support snapshot views: "
                                "wrong version of Quillon."));
  EXPECT_THAT(create, Not(HasSubstr("call failed")));
}

TEST_F(ViewWs, BoundsAreKeptBeforeAndAfterTheCall) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = open_a(1);
    CHILD_CHECK(h != nullptr);
    // 1023 characters still go out, and the answer is the one for nothing to remove; 1024 are
    // refused with TBS_ST_EINVAL.
    const std::string p1023(1023, 'p'), p1024(1024, 'p');
    CHILD_CHECK_EQ(view_frz_set_load_scope(h, nullptr, p1023.c_str(), nullptr, nullptr),
                   TBS_ST_SUCCESS_WITH_EXCEPTION);
    CHILD_CHECK_EQ(view_frz_set_load_scope(h, nullptr, p1024.c_str(), nullptr, nullptr),
                   TBS_ST_EINVAL);
    view_frz_load_scope_info_t info{};
    // 256 characters without a terminator are refused; with the last byte set to zero the text is
    // 255 long and passes. The search for the end must stop at the bound, since nothing ends the
    // text before it.
    std::memset(info.pathname, 's', 256);
    CHILD_CHECK_EQ(view_frz_set_load_scope(h, nullptr, "p", nullptr, &info), TBS_ST_EINVAL);
    info.pathname[255] = '\0';
    CHILD_CHECK_EQ(view_frz_set_load_scope(h, nullptr, "p", nullptr, &info), 0);
    // Two of the four calls reached the server, so the refused ones were stopped in the client.
    CHILD_CHECK_EQ(s.a.count(VIEW_PROC_FRZ_SET_LOAD_SCOPE), 2u);
    view_frz_load_scope_info_t *scopes = nullptr;
    int n = 0;
    CHILD_CHECK_EQ(view_frz_get_load_scopes(h, &scopes, &n), 0);
    CHILD_CHECK(n == 1 && std::strlen(scopes[0].pathname) == 255);
    view_frz_free_load_scopes(h, scopes, n);
    // A reply of three entries to a read of two.
    const view_fhandle_t d = dir_fh(0);
    // One slot more than the read asks for, so that an entry written beyond the limit would land
    // here and be seen.
    view_dirent_t entries[3];
    std::memset(entries, 0x5A, sizeof entries);
    Bytes three = words({0, 0, 3, 3, 1});
    for (int i = 0; i < 3; ++i) three = cat({three, words({1, 2, 3, 4, 1}), text("x")});
    s.a.server().answer(VIEW_PROC_FRZ_READDIR, three);
    uint32_t next = 7, count = 7;
    int end = 7;
    CHILD_CHECK_EQ(view_frz_readdir(h, &d, 0, 2, &next, &count, &end, entries),
                   TBS_ST_TIMED_OUT);
    // A reply with too many entries is treated like one that cannot be decoded. The marks of 7 and
    // 0x5A are all still there, so nothing is copied out before the reply is accepted, not even
    // the two entries that would have fitted.
    CHILD_CHECK(next == 7 && count == 7 && end == 7);
    for (const view_dirent_t &e : entries) CHILD_CHECK_EQ(uint8_t(e.d_name[0]), 0x5Au);
    // Derived objects beyond the capacity, and found flags beyond the oids sent.
    s.a.server().answer(VIEW_PROC_GET_DOS,
                        cat({words({0, 0, 2, 2}), kUuidWire, kUuidWire, words({2, 1, 2, 2, 3, 4, 0, 0})}));
    tbs_uuid_t oids[2];
    std::memset(oids, 0x5A, sizeof oids);
    uint32_t first[2] = {9, 9}, second[2] = {9, 9};
    int dcount = 0, flag = 0;
    uint32_t dnext = 0;
    CHILD_CHECK_EQ(view_get_dos(h, 0, 0, nullptr, 0, oids, first, second, &dcount, &dnext, &flag,
                                1),
                   TBS_ST_TIMED_OUT);
    // Capacity 1 and two objects in the reply: the call fails, and first[0], which would have had
    // room, is not filled either.
    CHILD_CHECK(first[0] == 9 && first[1] == 9 && second[1] == 9 && oids[1].node[0] == 0x5A);
    // Two oids are sent and three flags come back. Here the surplus is dropped and the call
    // succeeds: the two flags asked for are set and found[2] keeps its 7.
    s.a.server().answer(VIEW_PROC_DOS_FOUND, words({0, 0, 3, 3, 1, 1, 1}));
    int found[3] = {7, 7, 7};
    CHILD_CHECK_EQ(view_dos_found(h, oids, 2, found), 0);
    CHILD_CHECK(found[0] == 1 && found[1] == 1 && found[2] == 7);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The order of a session: open a build session, put it in the client's handle, begin, load, ask
// for what was not visited, end, take the session out of the handle, free it.
TEST_F(ViewWs, ALoadSessionAsTheSnapshotLayerRunsIt) {
  const auto r = with_views(
      [](Servers &s) {
        testbed::View &v = view_of(s, 1);
        v.props[14] = 1;
        // 150 objects that the session will not touch and three that it will load again, so the
        // unvisited list has a known length.
        for (int i = 0; i < 150; ++i) add_loaded(v, "/old", "o" + std::to_string(i), i);
        for (int i = 0; i < 3; ++i) add_loaded(v, "/d", "n" + std::to_string(i), 200 + i);
        v.snap.state = VIEW_FRZ_STATE_LOADED;
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        const timeval zero{0, 0};
        uint32_t session = 0;
        CHILD_CHECK_EQ(view_bld_session_flags(h, &zero, 6 | 8, &session), 0);
        CHILD_CHECK_EQ(session, 1u);
        const view_bhandle_t on{session, 0};
        view_set_bhandle(h, &on);
        int wrong = -1;
        uint32_t generation = 0;
        CHILD_CHECK_EQ(view_ws_begin_load_session(h, 0x2, "me@here", "77", 5, &wrong,
                                                  &generation),
                       0);
        CHILD_CHECK(wrong == 0 && generation == 1);
        // A second begin while updating: the wrong-state answer.
        CHILD_CHECK_EQ(view_ws_begin_load_session(h, 0x2, "me@here", "78", 5, &wrong, nullptr),
                       0);
        // The call itself returns 0, so a caller that tests the status alone would think its
        // session had begun. The refused begin also leaves no trace in the log or in
        // begin_numbers.
        CHILD_CHECK_EQ(wrong, 1);
        int state = -1;
        CHILD_CHECK_EQ(view_frz_get_freeze_state(h, &state), 0);
        CHILD_CHECK_EQ(state, VIEW_FRZ_STATE_UPDATING);
        const view_fhandle_t d = dir_fh(0);
        const tbs_uuid_t scope = view_uuid(90);
        for (int i = 0; i < 3; ++i) {
          view_ws_wso_upd_info_t info{};
          view_fhandle_t obj{};
          const std::string name = "n" + std::to_string(i);
          CHILD_CHECK_EQ(view_ws_load_one_object_ext(h, &scope, &d, "/d", name.c_str(),
                                                     0x4002, 100 + i, nullptr, nullptr, 0,
                                                     &info, &obj),
                         0);
          CHILD_CHECK_EQ(info.generation, 40u);
        }
        for (const testbed::Request &q : s.a.requests_of(125))
          CHILD_CHECK(bhandle_of(q) == std::make_pair(session, 0u));
        // pos is 0 at the start and 0 again at the end, so the loop has to test it after the call.
        // 150 objects at 64 a time give 64, 64 and 22, starting at 0, 64 and 128; the limit of
        // five batches ends the loop if 0 does not come back.
        uint32_t pos = 0;
        std::vector<int> batches;
        do {
          view_ws_unvisited_wso_t **objs = nullptr;
          int n = 0;
          CHILD_CHECK_EQ(view_ws_get_unvisited_wsos(h, &pos, nullptr, 0, 64, &objs, &n), 0);
          batches.push_back(n);
          CHILD_CHECK(n == 0 || std::string(objs[0]->dir_pathname) == "\\old");
          view_ws_free_unvisited_wsos(h, objs, n);
        } while (pos != 0 && batches.size() < 5);
        CHILD_CHECK(batches == std::vector<int>({64, 64, 22}));
        CHILD_CHECK_EQ(view_ws_end_load_session(h, 1), 0);
        const view_bhandle_t off{0, 0};
        // The handle lets go of the session before it is freed. The free still names it in both
        // header and body, as the pair in frees shows, because the stub puts the given number in
        // itself.
        view_set_bhandle(h, &off);
        CHILD_CHECK_EQ(view_bld_session_free(h, session), 0);
        testbed::View &v = view_of(s, 1);
        CHILD_CHECK_EQ(v.snap.state, VIEW_FRZ_STATE_LOADED);
        CHILD_CHECK(v.build.frees.size() == 1 &&
                    v.build.frees[0] == std::make_pair(session, session));
        const std::vector<std::string> order = {
            "bld_session 1", "begin 2",       "load n0 1",         "load n1 1",
            "load n2 1",     "unvisited 0 64", "unvisited 64 64", "unvisited 128 22",
            "end 1",         "bld_session_free 1"};
        CHILD_CHECK(v.snap.log == order);
        CHILD_CHECK(v.snap.begin_numbers == std::vector<uint32_t>({5}));
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewWs, TheSessionsChangesReachTheModel) {
  const auto r = with_views(
      [](Servers &s) {
        testbed::View &v = view_of(s, 1);
        add_loaded(v, "/d", "a", 1);
        add_loaded(v, "/d", "b", 2);
        // What the server will answer for "c"; the values return further down as check 1, modified
        // 1, cksum 0x42 and flags 0x4.
        add_loaded(v, "/d", "c", 3).modified = {{}, 1, 1, 0x42, 0x4};
        v.snap.load_rules = {"\\d", "\\e"};
        v.snap.aliases["\\d"] = {"\\d2", "\\d3"};
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        // Bound once and used throughout, since it is the model's live state; objects are looked
        // up again each time, because rename and unload change what is there.
        testbed::ViewSnapshot &snap = view_of(s, 1).snap;
        CHILD_CHECK_EQ(view_ws_rename_object(h, "/d", "a", "/e", "a2"), 0);
        CHILD_CHECK(snap.find("\\e", "a2") != nullptr && snap.find("\\d", "a") == nullptr);
        CHILD_CHECK_EQ(view_ws_rename_object(h, "/d", "a", "/e", "a3"), TBS_ST_ENOENT);
        int loaded = -1;
        CHILD_CHECK_EQ(view_ws_is_frozen_object(h, "/e", "a2", &loaded), 0);
        CHILD_CHECK_EQ(loaded, 1);
        // An object that is not loaded is an answer, not an error: status 0 and loaded 0.
        CHILD_CHECK_EQ(view_ws_is_frozen_object(h, "/d", "a", &loaded), 0);
        CHILD_CHECK_EQ(loaded, 0);
        CHILD_CHECK_EQ(view_ws_upd_wso_attrs(h, "/d", "b", 0x1 | 0x2, 0x77, 500), 0);
        CHILD_CHECK(snap.find("\\d", "b")->cksum == 0x77 && snap.find("\\d", "b")->mtime == 500);
        CHILD_CHECK_EQ(view_ws_invalidate_object(h, "/d/b", 2), 0);
        CHILD_CHECK_EQ(snap.find("\\d", "b")->events, 2u);
        int check = -1, modified = -1;
        uint32_t cksum = 0, flags = 0;
        view_ws_wso_info_t local{};
        // The local copy's checksum 5 must not come back: the result is the recorded 0x42.
        local.cksum = 5;
        CHILD_CHECK_EQ(view_ws_is_modified_wso_ext(h, "/d/c", &local, &check, &modified, &cksum,
                                                   &flags),
                       0);
        CHILD_CHECK(check == 1 && modified == 1 && cksum == 0x42 && flags == 0x4);
        char **paths = nullptr;
        int n = 0;
        // view_uuid(102) is object "b", added with n = 2; its pathname comes back as directory and
        // name joined, in the server's form.
        const tbs_uuid_t oid = view_uuid(102), none = view_uuid(1);
        CHILD_CHECK_EQ(view_ws_get_obj_scopes(h, &none, &oid, 0, &paths, &n), 0);
        CHILD_CHECK(n == 1 && std::string(paths[0]) == "\\d\\b");
        view_ws_free_scopes(h, paths, n);
        char *rules[] = {const_cast<char *>("/d")};
        CHILD_CHECK_EQ(view_ws_get_scope_aliases(h, rules, 1, &paths, &n), 0);
        CHILD_CHECK(n == 2 && std::string(paths[1]) == "\\d3");
        view_ws_free_scope_aliases(h, paths, n);
        CHILD_CHECK_EQ(view_frz_get_scopes(h, &paths, &n), 0);
        CHILD_CHECK(n == 2 && std::string(paths[1]) == "\\e");
        view_frz_free_scopes(h, paths, n);
        uint32_t count = 0;
        CHILD_CHECK_EQ(view_frz_get_num_frozen(h, &count), 0);
        // The rename moved an object and did not add one, so a2, b and c make three.
        CHILD_CHECK_EQ(count, 3u);
        CHILD_CHECK_EQ(view_ws_unload_one_object(h, "/d/b"), 0);
        CHILD_CHECK_EQ(view_ws_unload_one_object_ext(h, 1, 4, "/d/c"), 0);
        CHILD_CHECK_EQ(view_ws_unload_one_object(h, "/d/b"), TBS_ST_ENOENT);
        CHILD_CHECK_EQ(snap.loaded.size(), 1u);
        // The pathname arrives converted, and the 4 given to the extended stub arrives with it.
        CHILD_CHECK(snap.log.back() == "unload \\d\\c 4");
        int allowed = -1;
        CHILD_CHECK_EQ(view_frz_ok_to_set_spec(h, &allowed), 0);
        CHILD_CHECK_EQ(allowed, 1);
        CHILD_CHECK_EQ(view_ws_create_db(h), 0);
        CHILD_CHECK(snap.db_created);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
