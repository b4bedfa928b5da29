// The snapshot-view and build-session records byte for byte on memory streams: golden bytes
// written from the record layouts, the replies' bounds, and the server's side of a
// build-session free without its body.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "view/clnt/view_xdr_bld.h"
#include "view/clnt/view_xdr_ws.h"
#include "alloc_peak.h"
#include "xdr_bytes.h"

namespace {

using namespace viewtest::xdr;

const Bytes kZero4 = words({0, 0, 0, 0});  // a null uuid
// A file status of zeros: type, mode, links, spare, two empty SIDs (a length word 0 each),
// size low and high, inode, four times.
const Bytes kZeroFstat = words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const Bytes kHeader = cat({words({1, 2}), kUuidWire, words({3, 4})});

view_hdr_req_t header() {
  view_hdr_req_t h{};
  h.client_id = 1;
  h.xid = 2;
  h.view_uuid = sample_uuid();
  h.bhandle = {3, 4};
  return h;
}

Bytes pname_wire(const std::string &t) { return cat({words({uint32_t(t.size())}), text(t)}); }

TEST(ViewWsXdr, RequestsGoOutAsLaidOut) {
  view_fhandle_t dir{};
  dir.oid = sample_uuid();
  dir.words[0] = 9;
  const Bytes dir_wire = cat({kUuidWire, words({9, 0, 0, 0, 0})});
  view_ws_wso_info_t local{};
  local.cksum = 0x77;
  local.flags = 0x5;

  view_ws_load_one_object_req_t load{};
  load.hdr = header();
  load.scope_oid = sample_uuid();
  load.dir = dir;
  load.dir_pathname = const_cast<char *>("/d");
  load.name = const_cast<char *>("f");
  load.flags = 0x4002;
  load.mtime = 100;
  load.oid = TBS_UUID_NULL;
  const Bytes load_tail_no_local =
      cat({dir_wire, pname_wire("/d"), pname_wire("f"), words({0x4002, 100}), words({0}), kZero4});
  const Bytes older = encode(xdr_view_ws_load_one_object_req_t, &load);
  EXPECT_EQ(older, cat({kHeader, load_tail_no_local})) << "92: no load-scope oid, no local copy";
  const Bytes nineplus = encode(xdr_view_ws_load_one_object_v9plus_req_t, &load);
  EXPECT_EQ(nineplus, cat({kHeader, kUuidWire, load_tail_no_local})) << "125: oid first";
  load.local = &local;
  EXPECT_EQ(encode(xdr_view_ws_load_one_object_req_t, &load),
            cat({kHeader, dir_wire, pname_wire("/d"), pname_wire("f"), words({0x4002, 100, 1}),
                 kZeroFstat, words({0x77, 0x5}), kZero4}))
      << "a local copy: the bool 1, then its record";

  view_ws_begin_load_session_req_t b{};
  b.hdr = header();
  b.flags = 0x12;
  b.user = const_cast<char *>("u@h");
  b.process = const_cast<char *>("42");
  EXPECT_EQ(encode(xdr_view_ws_begin_load_session_req_t, &b),
            cat({kHeader, words({0x12}), pname_wire("u@h"), pname_wire("42")}));
  view_ws_begin_load_session_v9plus_req_t b9{};
  b9.hdr = header();
  b9.flags = 0x12;
  b9.user = b.user;
  b9.process = b.process;
  b9.number = 7;
  EXPECT_EQ(encode(xdr_view_ws_begin_load_session_v9plus_req_t, &b9),
            cat({kHeader, words({0x12}), pname_wire("u@h"), pname_wire("42"), words({7})}));

  uint32_t numbers[] = {5, 6, 7};
  view_dos_to_unshareable_req_t u{};
  u.hdr = header();
  u.count = 3;
  u.numbers = numbers;
  EXPECT_EQ(encode(xdr_view_dos_to_unshareable_req_t, &u), cat({kHeader, words({3, 3, 5, 6, 7})}));
}

TEST(ViewWsXdr, RepliesDecodeFromTheirLayouts) {
  // A loaded directory read of two entries: next, count, end, then the entries alone.
  const Bytes readdir = cat({words({0, 0, 9, 2, 1}), words({11, 12, 1, 2}), pname_wire("a"),
                             words({21, 22, 3, 4}), pname_wire("bb")});
  view_frz_readdir_reply_t r{};
  r.maximum = 2;
  ASSERT_TRUE(decode(xdr_view_frz_readdir_reply_t, readdir, &r));
  ASSERT_EQ(r.count, 2u);
  EXPECT_EQ(r.next, 9u);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(r.entries[1].fileno, 21u);
  EXPECT_EQ(r.entries[1].offset, 22);
  EXPECT_EQ(r.entries[1].word2, 4);
  EXPECT_STREQ(r.entries[1].d_name, "bb");
  free_with(xdr_view_frz_readdir_reply_t, &r);
  view_frz_readdir_reply_t small{};
  small.maximum = 1;
  EXPECT_FALSE(decode(xdr_view_frz_readdir_reply_t, readdir, &small)) << "more than asked for";
  EXPECT_EQ(small.entries, nullptr) << "refused before anything is allocated";

  // Update information: the older form ends with the status, the full form goes on.
  const Bytes compat = cat({words({0x8, 1}), kZeroFstat, words({0x55, 5}), kUuidWire,
                            pname_wire("/p"), kZero4, kZero4, kZero4, kUuidWire,
                            pname_wire("n"), words({1063})});
  view_vstat_t vs{};
  const Bytes vstat = encode(xdr_view_vstat_t, &vs);
  const Bytes full = cat({compat, vstat, vstat, kUuidWire, words({17})});
  const Bytes object = cat({kUuidWire, words({1, 2, 3, 4, 5})});
  view_ws_load_one_object_reply_t older{};
  ASSERT_TRUE(decode(xdr_view_ws_load_one_object_reply_t, cat({words({8, 0}), compat, object}),
                     &older));
  EXPECT_EQ(older.info.flags, 0x8u);
  EXPECT_EQ(older.info.cksum, 0x55u);
  EXPECT_STREQ(older.info.pathname, "\\p") << "in this host's separators";
  EXPECT_STREQ(older.info.name, "n");
  EXPECT_EQ(older.info.status, 1063);
  EXPECT_EQ(older.object.words[4], 5u);
  view_ws_load_one_object_reply_t nine{};
  ASSERT_TRUE(decode(xdr_view_ws_load_one_object_v9plus_reply_t,
                     cat({words({8, 0}), full, object}), &nine));
  EXPECT_EQ(nine.info.generation, 17u);
  EXPECT_EQ(nine.info.id6.time_low, 0x01020304u);
  EXPECT_EQ(nine.object.words[4], 5u);
  EXPECT_FALSE(decode(xdr_view_ws_load_one_object_v9plus_reply_t,
                      cat({words({8, 0}), compat, object}), &nine))
      << "the older form does not satisfy the full one";

  // Unvisited objects: the older form lacks the third id; both free with the older filter.
  const Bytes rec_compat = cat({words({1}), pname_wire("/d"), pname_wire("x"), kUuidWire, kZero4});
  const Bytes rec_full = cat({rec_compat, kUuidWire});
  for (bool v9 : {false, true}) {
    SCOPED_TRACE(v9);
    view_ws_get_unvisited_wsos_reply_t u{};
    const Bytes body = cat({words({8, 0, 64, 2}), v9 ? rec_full : rec_compat, words({0})});
    ASSERT_TRUE(v9 ? decode(xdr_view_ws_get_unvisited_wsos_v9plus_reply_t, body, &u)
                   : decode(xdr_view_ws_get_unvisited_wsos_reply_t, body, &u));
    ASSERT_EQ(u.count, 2u);
    EXPECT_EQ(u.next, 64u);
    ASSERT_NE(u.objects[0], nullptr);
    EXPECT_EQ(u.objects[1], nullptr) << "an absent record";
    EXPECT_STREQ(u.objects[0]->name, "x");
    EXPECT_EQ(u.objects[0]->id3.time_low, v9 ? 0x01020304u : 0u);
    free_with(xdr_view_ws_get_unvisited_wsos_reply_t, &u);
  }
}

TEST(ViewWsXdr, BoundsOfTextsAndArrays) {
  // A load scope's pathname travels as a name: 255 characters at most.
  view_frz_load_scope_info_t s{};
  std::memset(s.pathname, 'p', 255);
  bool ok = false;
  encode(xdr_view_frz_load_scope_info_t, &s, &ok);
  EXPECT_TRUE(ok);
  s.pathname[255] = 'p';
  encode(xdr_view_frz_load_scope_info_t, &s, &ok);
  EXPECT_FALSE(ok);
  // A reload text past 255 characters fails its decode.
  const Bytes reload = cat({words({8, 0, 1, 2, 256}), text(std::string(256, 'u')), words({0})});
  view_frz_get_reload_info_reply_t ri{};
  EXPECT_FALSE(decode(xdr_view_frz_get_reload_info_reply_t, reload, &ri));
  free_with(xdr_view_frz_get_reload_info_reply_t, &ri);
  // Derived objects beyond the caller's capacity are refused, whatever the arrays say.
  const Bytes dos = cat({words({8, 0, 3, 3}), kUuidWire, kUuidWire, kUuidWire,
                         words({3, 1, 2, 3, 3, 4, 5, 6, 9, 1})});
  view_get_dos_reply_t d{};
  d.capacity = 2;
  EXPECT_FALSE(decode(xdr_view_get_dos_reply_t, dos, &d));
  EXPECT_EQ(d.oids, nullptr);
  d = {};
  d.capacity = 3;
  ASSERT_TRUE(decode(xdr_view_get_dos_reply_t, dos, &d));
  EXPECT_EQ(d.second[2], 6u);
  EXPECT_EQ(d.next, 9u);
  free_with(xdr_view_get_dos_reply_t, &d);
}

// A list's count is the peer's claim: the list grows only with the entries that arrive, so a
// reply of a few words claiming 65,536 load scopes (70 MB), path names or flags fails without
// asking for the count's room.
TEST(ViewWsXdr, ListCountsAllocateOnlyAsEntriesArrive) {
  const Bytes one_name = pname_wire("/a");
  struct Case {
    const char *name;
    std::function<bool(const Bytes &)> decode_and_free;
  };
  const Case cases[] = {
      {"load scopes",
       [](const Bytes &b) {
         view_frz_get_load_scopes_reply_t r{};
         const bool ok = decode(xdr_view_frz_get_load_scopes_reply_t, b, &r);
         free_with(xdr_view_frz_get_load_scopes_reply_t, &r);
         return ok;
       }},
      {"frozen scopes' path names",
       [](const Bytes &b) {
         view_frz_get_scopes_reply_t r{};
         const bool ok = decode(xdr_view_frz_get_scopes_reply_t, b, &r);
         free_with(xdr_view_frz_get_scopes_reply_t, &r);
         return ok;
       }},
      {"derived objects found",
       [](const Bytes &b) {
         view_dos_found_reply_t r{};
         const bool ok = decode(xdr_view_dos_found_reply_t, b, &r);
         free_with(xdr_view_dos_found_reply_t, &r);
         return ok;
       }},
  };
  const Bytes forged[] = {
      cat({words({8, 0, 65536}), kUuidWire, one_name}),       // load scopes
      cat({words({8, 0, 65536}), one_name}),                  // path names
      cat({words({8, 0, 65536, 65536, 1})}),                  // flags
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].name);
    bool ok = true;
    const int64_t largest =
        qltest::largest_allocation([&] { ok = cases[i].decode_and_free(forged[i]); });
    EXPECT_FALSE(ok);
    if (largest >= 0) {
      EXPECT_LT(largest, 64 * 1024);
    }
  }
  // The unvisited objects' list of either form, the same way.
  for (bool v9 : {false, true}) {
    SCOPED_TRACE(v9);
    view_ws_get_unvisited_wsos_reply_t u{};
    const Bytes body = cat({words({8, 0, 64, 65536, 0})});
    bool ok = true;
    const int64_t largest = qltest::largest_allocation([&] {
      ok = v9 ? decode(xdr_view_ws_get_unvisited_wsos_v9plus_reply_t, body, &u)
              : decode(xdr_view_ws_get_unvisited_wsos_reply_t, body, &u);
      free_with(xdr_view_ws_get_unvisited_wsos_reply_t, &u);
    });
    EXPECT_FALSE(ok);
    if (largest >= 0) {
      EXPECT_LT(largest, 64 * 1024);
    }
  }
}

TEST(ViewWsXdr, ASessionFreeWithoutBodyTakesTheHeadersSession) {
  view_bld_session_free_req_t q{};
  const Bytes hdr = cat({words({1, 2}), kUuidWire, words({7, 0})});
  ASSERT_TRUE(decode(xdr_view_bld_session_free_req_t, hdr, &q));
  EXPECT_EQ(q.session.number, 7u);
  ASSERT_TRUE(decode(xdr_view_bld_session_free_req_t, cat({hdr, words({9})}), &q));
  EXPECT_EQ(q.session.number, 9u);
  // Encoding always sends the body.
  q.hdr = header();
  q.session.number = 7;
  EXPECT_EQ(encode(xdr_view_bld_session_free_req_t, &q), cat({kHeader, words({7})}));
}

}  // namespace
