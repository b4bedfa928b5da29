// Operation-log entries through the real client over RPC against hostA's database stand-in:
// the cursor over ranges of the log, and the services around entries.
#include "vob/session/oplog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "death.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob_fixture.h"

namespace {
namespace oplog_test {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kReplica = 24;
// Sizes both arrays of a Walk, so a max passed to next() must not exceed it.
constexpr int32_t kMax = 300;

// The encoded payload of a comment change (kind 80).
std::vector<char> chevent_bytes(const char *comment) {
  // The payload is built with the client's own encoder, so that the entries placed in the log can
  // be decoded by it. A failed encoding shows as an empty vector and nothing else.
  vob_oplog_data_t p{};
  p.op = 80;
  p.u.chevent.kind = 1;
  p.u.chevent.comment_p = const_cast<char *>(comment);
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  if (oplog_encode_data(&p, &bytes, &length, &stream) != 0) return {};
  // Copied before the stream is freed: bytes is obtained together with the stream and has no
  // release of its own here.
  std::vector<char> out(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

class Oplog : public vobtest::VobTest {
 protected:
  // A replica object; the log's entries are its.
  static db_dbid_t replica(Servers &s) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = kReplica;
    o.name = "r1";
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  // `n` entries of `rep` (orders 1 to n), each with the event `event` (0: none).
  static void fill(Servers &s, db_dbid_t rep, int n, db_dbid_t event = 0) {
    // Encoded once and ahead of the lock, as all the entries share the same bytes.
    const std::vector<char> bytes = chevent_bytes("c");
    auto g = s.db.lock();
    for (int i = 0; i < n; ++i) {
      vobdb::OplogEntry e;
      e.replica = rep;
      // Entry k of one call gets time 4999 + k, so the 200th has 5199. A second call starts at
      // 5000 again while the orders run on.
      e.op_time = 5000 + i;
      if (event != 0) e.events = {event};
      e.payload = bytes;
      s.vob->append_oplog(e, nullptr, true);
    }
  }
  static db_dbid_t an_event(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    vobdb::Event e;
    e.object = obj;
    e.kind = 3;
    e.user = "ann";
    // The 9 does not survive reading through the log: EntriesCarryTheirEvents expects 777 seconds
    // and tv_usec 0.
    e.time = {777, 9};
    db_dbid_t id = 0;
    s.vob->add_event(e, &id, true);
    return id;
  }

  // Holds a cursor with the buffers it fills. An entry's event pointer leads into the events array
  // of the same Walk, so entries must not be used after the Walk is gone or after a further next()
  // has overwritten the arrays.
  struct Walk {
    vob_oplog_cursor_t *cursor = nullptr;
    std::vector<vob_oplog_ent_t> entries = std::vector<vob_oplog_ent_t>(kMax);
    std::vector<vob_event_legacy_info_t> events = std::vector<vob_event_legacy_info_t>(kMax);
    // Starts at a value that cannot be a number of entries, so a count left unset does not pass
    // for an empty result.
    int32_t count = -1;
    // A null cursor is opened by the first call, and later calls go on from where it stands. Zero
    // for start or end leaves that side open; in reverse an open start means the newest entry. The
    // fixed 0 and nullptr say that no replica pairs are to be checked.
    tbs_status_t next(vobh_t h, int reverse, uint32_t start, uint32_t end, int32_t max,
                      int brief = 0, int headers = 0) {
      return oplog_next_entries(h, reverse, start, end, 0, nullptr, max, brief, headers,
                                events.data(), &cursor, entries.data(), &count);
    }
    // Gives back what the last next() returned, hence count. The cursor stays open and needs its
    // own close.
    void release(vobh_t h) { (void)oplog_free_entries(h, &cursor, count, entries.data()); }
  };
};

TEST_F(Oplog, CursorsWalkRangesOfTheLog) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t rep = replica(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    {
      Walk w;  // an empty log
      // An empty log is no error: the call succeeds with count 0 and still opens a cursor, which
      // the caller has to close. Closing sets the pointer back to null.
      CHILD_CHECK_EQ(w.next(h, 0, 0, 0, 10), 0);
      CHILD_CHECK_EQ(w.count, 0);
      CHILD_CHECK(w.cursor != nullptr);
      CHILD_CHECK_EQ(oplog_close_cursor(h, &w.cursor), 0);
      CHILD_CHECK(w.cursor == nullptr);
    }
    fill(s, rep, 300);
    struct Case {
      const char *name;
      int reverse;
      uint32_t start, end;
      int32_t max;
      int brief;
      int32_t count;
      uint32_t first, last;
    };
    // Both ends of a range are included: from 290 to 300 there are 11 entries, fewer than the 50
    // asked for, and 7 to 7 gives one. The brief case also asks for 50 but gets a single entry.
    const Case cases[] = {
        {"forward from 5", 0, 5, 0, 3, 0, 3, 5, 7},
        {"newest first", 1, 0, 0, 2, 0, 2, 300, 299},
        {"backward from 10", 1, 10, 0, 2, 0, 2, 10, 9},
        {"end at the start", 0, 7, 7, 1, 0, 1, 7, 7},
        {"brief", 0, 0, 0, 50, 1, 1, 1, 1},
        {"to the end", 0, 290, 0, 50, 0, 11, 290, 300},
    };
    for (const Case &c : cases) {
      Walk w;
      CHILD_CHECK_EQ(w.next(h, c.reverse, c.start, c.end, c.max, c.brief), 0);
      CHILD_CHECK_EQ(w.count, c.count);
      CHILD_CHECK_EQ(w.entries[0].order, c.first);
      // The count was checked just before, so the index cannot be negative here.
      CHILD_CHECK_EQ(w.entries[size_t(w.count - 1)].order, c.last);
      CHILD_CHECK_EQ(w.entries[0].op, 80);
      CHILD_CHECK(w.entries[0].event == nullptr && w.entries[0].value == 0);
      w.release(h);
      if (c.end != 0) {  // past its end the cursor stays exhausted
        // The cursor is still open after release(), and the new start of 0 does not rewind it:
        // having delivered entry 7, it returns success with no entries.
        CHILD_CHECK_EQ(w.next(h, 0, 0, c.end, 5), 0);
        CHILD_CHECK_EQ(w.count, 0);
      }
      CHILD_CHECK_EQ(oplog_close_cursor(h, &w.cursor), 0);
    }
    // 200 of 300: two batch requests of 128, the next call from the 201st.
    const size_t asked = s.calls(231);
    Walk w;
    CHILD_CHECK_EQ(w.next(h, 0, 0, 0, 200), 0);
    CHILD_CHECK_EQ(w.count, 200);
    // The first request covers entries 1 to 128 and the second 129 to 256, which is enough for
    // 200; a third would mean that batches are fetched without need.
    CHILD_CHECK_EQ(s.calls(231) - asked, 2u);
    CHILD_CHECK_EQ(w.entries[199].order, 200u);
    CHILD_CHECK_EQ(w.entries[199].time, 5199);
    // Releasing fewer than were returned keeps their batches: the rest stay readable.
    CHILD_CHECK_EQ(oplog_free_entries(h, &w.cursor, 100, w.entries.data()), 0);
    // Index 150 is the 151st entry, beyond the 100 released, so its payload must still be intact.
    std::vector<char> copy(w.entries[150].payload,
                           w.entries[150].payload + w.entries[150].payload_length);
    CHILD_CHECK(copy == chevent_bytes("c"));
    Walk rest;
    // The cursor moves to a second Walk with buffers of its own, so the entries in w are not
    // overwritten. After the close below w.cursor is stale and must not be used.
    rest.cursor = w.cursor;
    CHILD_CHECK_EQ(rest.next(h, 0, 0, 0, 200), 0);
    CHILD_CHECK_EQ(rest.count, 100);
    CHILD_CHECK_EQ(rest.entries[0].order, 201u);
    CHILD_CHECK_EQ(oplog_close_cursor(h, &rest.cursor), 0);
    CHILD_CHECK(rest.cursor == nullptr);
    // A cut batch from the server does not end the walk before the log's end.
    {
      auto g = s.db.lock();
      // The cap is set in the shared model and stays in force for the rest of this child, so walks
      // that count requests have to come before it.
      s.db.model().set_batch_cap(50);
    }
    Walk cut;
    CHILD_CHECK_EQ(cut.next(h, 0, 0, 0, 10), 0);
    CHILD_CHECK_EQ(cut.count, 10);
    CHILD_CHECK_EQ(oplog_close_cursor(h, &cut.cursor), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Oplog, EntriesCarryTheirEvents) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t rep = replica(s);
    const db_dbid_t ev = an_event(s, rep);
    fill(s, rep, 2, ev);
    // This entry becomes the third in the log, with time 5000 again as fill() restarts its clock.
    fill(s, rep, 1, ev + 1000);  // an event the database does not know
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Walk w;
    CHILD_CHECK_EQ(w.next(h, 0, 0, 0, 10), 0);
    CHILD_CHECK_EQ(w.count, 3);
    // value tells how many events the entry holds, 1 here. An event that cannot be found gives a
    // null pointer and value 0, and the walk still succeeds.
    CHILD_CHECK(w.entries[0].event == &w.events[0] && w.entries[0].value == 1);
    CHILD_CHECK_EQ(w.entries[1].event->time, 777);
    CHILD_CHECK_EQ(std::string(w.entries[1].event->user), "ann");
    CHILD_CHECK(w.entries[2].event == nullptr && w.entries[2].value == 0);
    // The event of a replayed operation: the entry's own, in the current form.
    vob_event_info_t *stamp = nullptr;
    CHILD_CHECK_EQ(oplog_get_event(h, &w.entries[0], &stamp), 0);
    CHILD_CHECK(stamp->kind == 3 && stamp->time.tv_sec == 777 && stamp->time.tv_usec == 0);
    // Decoded with no memory area, it takes the heap's, in which its comment can be merged.
    CHILD_CHECK(w.entries[0].event->area == STG_AREA_NULL);
    CHILD_CHECK(stamp->area == STG_AREA_HEAP);
    // Without one: the caller's identity at the entry's op time.
    CHILD_CHECK_EQ(oplog_get_event(h, &w.entries[2], &stamp), 0);
    CHILD_CHECK_EQ(std::string(stamp->user), std::string(sysutl_myloginname()));
    CHILD_CHECK(stamp->time.tv_sec == 5000 && stamp->op == 0);
    // A copy is altered, so that the original entry is still good for release(). Its value of 2
    // fits neither the case without an event nor the case with one, and is refused.
    vob_oplog_ent_t malformed = w.entries[2];
    malformed.value = 2;
    CHILD_CHECK_EQ(oplog_get_event(h, &malformed, &stamp), TBS_ST_ERROR);
    w.release(h);
    CHILD_CHECK_EQ(oplog_close_cursor(h, &w.cursor), 0);
    // Headers only: no event is read.
    const size_t reads = s.calls(469);
    // The cursor was closed above and is null again, so this opens a new one at the start of the
    // log. The call counter taken before must not move.
    CHILD_CHECK_EQ(w.next(h, 0, 0, 0, 10, 0, 1), 0);
    CHILD_CHECK_EQ(w.count, 3);
    CHILD_CHECK(w.entries[0].event == nullptr);
    CHILD_CHECK_EQ(s.calls(469), reads);
    CHILD_CHECK_EQ(oplog_close_cursor(h, &w.cursor), 0);
    // An entry naming two events is malformed.
    {
      auto g = s.db.lock();
      vobdb::OplogEntry e;
      e.replica = rep;
      e.events = {ev, ev};
      e.payload = chevent_bytes("c");
      s.vob->append_oplog(e, nullptr, true);
    }
    // Starting at 3 takes in a good entry and then the malformed fourth. The whole call fails, the
    // new cursor is closed and no transaction is left open, so the caller has nothing to clean up.
    CHILD_CHECK_EQ(w.next(h, 0, 3, 0, 10), TBS_ST_ERROR);
    CHILD_CHECK(w.cursor == nullptr);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

TEST_F(Oplog, ReplayedOperationsLogOnlyWhereAllowed) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t rep = replica(s);
    {
      auto g = s.db.lock();  // the local replica's well-known number
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, rep);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t exporter = vobtest::oid(5);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &exporter), 0);
    tbs_dbid_t local = 0;
    // During replay operation 57 may be logged while operation 3 may not. On success local
    // receives the dbid of the local replica.
    CHILD_CHECK_EQ(oplog_ok_to_store_new_entry(h, 57, nullptr, &local), 0);
    CHILD_CHECK_EQ(local, rep);
    CHILD_CHECK_EQ(oplog_ok_to_store_new_entry(h, 3, nullptr, &local), TBS_ST_ERROR);
    {
      auto g = s.db.lock();
      // With this flag on the local replica even operation 57 is refused, until repair is switched
      // on below; then operation 3, refused before, is accepted as well.
      s.vob->modify(rep, [](vobdb::Object &o) { o.flags |= 2048; }, true);
    }
    local = 0;
    CHILD_CHECK_EQ(oplog_ok_to_store_new_entry(h, 57, nullptr, &local), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_set_repair(h, 1, &exporter), 0);
    CHILD_CHECK_EQ(oplog_ok_to_store_new_entry(h, 3, nullptr, &local), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // A scrubbed entry has no position.
    imsg_set_trace_subsys("vob/oplog");
    // Tracing is on for the failing lookup alone, as the scrubbed message expected on stderr comes
    // from the trace. It is off again before the lookup that succeeds.
    imsg_set_trace_verbosity(2);
    vob_oplog_order_t order = 9;
    CHILD_CHECK_EQ(oplog_id_to_order(h, rep, 42, &order), TBS_ST_NOT_FOUND);
    imsg_set_trace_verbosity(0);
    fill(s, rep, 1);
    CHILD_CHECK_EQ(oplog_id_to_order(h, rep, 1, &order), 0);
    CHILD_CHECK_EQ(order, 1u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("(replica_dbid"));
  EXPECT_THAT(r.err, HasSubstr("oplog_id 42) appears to have been scrubbed"));
  const std::string log = event_log();
  // Two calls above are refused, operation 3 without the flag and operation 57 with it. The log
  // must name both operations, in whatever order.
  EXPECT_THAT(log, HasSubstr("New operation is \"modreplica (V2)\"."));
  EXPECT_THAT(log, HasSubstr("New operation is \"ackrestorereplica\"."));
}

// The pair check of a new cursor: a replica whose entry after the requester's is not the next
// one fails the call with the gap messages, naming the replica by its name, and by its dbid
// only where no name can be read.
TEST_F(Oplog, PairsWithAGapNameTheReplica) {
  struct Case {
    const char *name;
    bool named;  // the replica is an object named "ra"
  };
  static const Case kCases[] = {{"named replica", true}, {"replica without an object", false}};
  // No object may exist under this dbid, or the second case would find something to read a name
  // from.
  constexpr db_dbid_t kUnnamed = 4000;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t local = replica(s);
      const std::vector<char> bytes = chevent_bytes("c");
      db_dbid_t ra = kUnnamed;
      {
        auto g = s.db.lock();
        if (c.named) {
          vobdb::Object o;
          o.mtype = kReplica;
          o.name = "ra";
          s.vob->create(o, &ra, true);
        }
        s.vob->start_trans(2, 1);
        s.vob->set_wk(21, local);
        s.vob->end_trans();
        // ra's entry 2 is gone: 1 is followed by 3, which the local replica holds.
        for (uint32_t id : {1u, 3u}) {
          vobdb::OplogEntry e;
          e.replica = ra;
          e.id = id;
          e.payload = bytes;
          s.vob->append_oplog(e, nullptr, true);
        }
        // The local replica's row says that it has the entries of ra up to 3. That makes the
        // missing 2 a gap and not an entry that is yet to arrive.
        s.vob->epoch_rows[local][ra] = 3;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // The requester has ra's entries up to 1 and so needs 2 next, but the first one found after
      // 1 is 3.
      const vob_oplog_pair_t pair{ra, 1};
      std::vector<vob_oplog_ent_t> entries(4);
      std::vector<vob_event_legacy_info_t> events(4);
      vob_oplog_cursor_t *cursor = nullptr;
      int32_t count = -1;
      CHILD_CHECK_EQ(oplog_next_entries(h, 0, 0, 0, 1, &pair, 4, 0, 0, events.data(), &cursor,
                                        entries.data(), &count),
                     TBS_ST_ERROR);
      // The check fails while the cursor is being opened, so none is handed back and its
      // transaction is ended too.
      CHILD_CHECK(cursor == nullptr);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string who = c.named ? "ra" : "(dbid: " + std::to_string(kUnnamed) + ")";
    EXPECT_THAT(r.err, HasSubstr("Can not find oplog from replica \"" + who + "\" with id 1\n"));
    EXPECT_THAT(r.err, HasSubstr("First oplog entry from replica \"" + who + "\" is 3\n"));
    EXPECT_THAT(r.err, HasSubstr("Gap in oplog entries may indicate missing oplog entries.\n"));
    if (c.named) {
      EXPECT_THAT(r.err, Not(HasSubstr("(dbid:")));
    }
    // The three lines are all: a name that cannot be read prints nothing of its own.
    size_t lines = 0;
    // The search resumes one character past each match, so it counts every "Error: " in the
    // output.
    for (size_t at = r.err.find("Error: "); at != std::string::npos;
         at = r.err.find("Error: ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 3u) << r.err;
  }
}

// Asking for a new entry outside replay, or with an entry, is a programming error that ends
// the process.
TEST_F(Oplog, NewEntryQuestionsOutsideReplayEndTheProcess) {
  struct Case {
    const char *name;
    // The second case turns replay on, so that the entry passed in is the one thing wrong with the
    // call.
    bool replaying, with_entry;
    const char *expr;
  };
  static const Case kCases[] = {
      {"not replaying", false, false, "map_is_replaying (vobh)"},
      {"with an entry", true, true, "oplog_ent_p == NULL"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const tbs_oid_t exporter = vobtest::oid(5);
      if (c.replaying) CHILD_CHECK_EQ(map_set_replay(h, 1, &exporter), 0);
      vob_oplog_ent_t entry{};
      tbs_dbid_t local = 0;
      (void)oplog_ok_to_store_new_entry(h, 57, c.with_entry ? &entry : nullptr, &local);
      return 0;
    });
    // The child should die inside the call above. If it returns, the child ends normally with 0
    // and this check fails.
    EXPECT_EQ(r.signal, SIGABRT) << r.err;
    // The text of the failed expression is part of the test, so rewording the assertion in the
    // client means changing the table.
    EXPECT_THAT(r.err, ContainsRegex(qltest::assert_regex(c.expr)));
  }
}

TEST_F(Oplog, VersionSizesAndPayloadFileStatus) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      vob_oplog_op_t op;
      uint64_t size;
      int has;
    };
    // 4000000000 is above the signed 32-bit limit of 2147483647 but fits unsigned, which shows up
    // a wrong sign extension. 5000000000 needs more than 32 bits and is used with operation 170,
    // whose field is 64 bits wide. Operation 80 carries no version, so size and has are both 0.
    const Case cases[] = {{33, 1234, 1}, {38, 4000000000u, 1}, {170, 5000000000ull, 1},
                          {172, 7, 1},   {80, 0, 0}};
    for (const Case &c : cases) {
      vob_oplog_data_t p{};
      p.op = c.op;
      // op decides which member of the union is encoded, so the size must be written to the member
      // that belongs to it.
      if (c.op == 33) p.u.mkbranch_v3.zero_ver_fstat.size = uint32_t(c.size);
      if (c.op == 38) p.u.checkin_v6.ver_fstat.size = uint32_t(c.size);
      if (c.op == 170) p.u.mkbranch.zero_ver_fstat.size = int64_t(c.size);
      if (c.op == 172) p.u.checkin.ver_fstat.size = int64_t(c.size);
      char *bytes = nullptr;
      size_t length = 0;
      XDR *stream = nullptr;
      CHILD_CHECK_EQ(oplog_encode_data(&p, &bytes, &length, &stream), 0);
      vob_oplog_ent_t e{};
      // The entry borrows the encoder's bytes, so the stream is freed after the size has been
      // read.
      e.payload = bytes;
      e.payload_length = length;
      // Both start at 9, which no case expects, so an output left unwritten is noticed, also where
      // the answer is 0.
      uint64_t size = 9;
      int has = 9;
      CHILD_CHECK_EQ(oplog_get_ver_size(&e, &size, &has), 0);
      CHILD_CHECK_EQ(has, c.has);
      CHILD_CHECK_EQ(size, c.size);
      oplog_encode_free(&stream);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    credutl_sid_credentials_t me{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
    tbs_fstat_db_t source{};
    source.usid = me.usid;
    source.gsid = me.gsid;
    source.size = 12;
    tbs_fstat_db_t out{};
    // With the third argument 0 the owner and group are not carried over: both become nobody,
    // while the size of 12 is kept.
    CHILD_CHECK_EQ(oplog_set_fstat_db(h, &source, 0, &out), 0);
    CHILD_CHECK(credutl_sid_eq(&out.usid, &CREDUTL_SID_NOBODY) != 0);
    CHILD_CHECK(credutl_sid_eq(&out.gsid, &CREDUTL_SID_NOBODY) != 0);
    CHILD_CHECK_EQ(out.size, 12);
    CHILD_CHECK_EQ(oplog_set_fstat_db(h, nullptr, 0, &out), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Uses the same source identities as the test before, but with the third argument 1, which turns
// them into the UNIX form of the host in place of nobody. The mapper has to stay in scope until
// the call is done.
TEST_F(Oplog, MappedFileStatusTakesTheHostsForm) {
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    credutl_sid_credentials_t me{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
    tbs_fstat_db_t source{};
    source.usid = me.usid;
    source.gsid = me.gsid;
    tbs_fstat_db_t out{};
    CHILD_CHECK_EQ(oplog_set_fstat_db(h, &source, 1, &out), 0);
    char text[256];
    // The same buffer serves both conversions; the std::string takes its copy before the next one
    // overwrites it.
    CHILD_CHECK_EQ(std::string(credutl_sid_to_str(&out.usid, text)), "UNIX:UID-5000");
    CHILD_CHECK_EQ(std::string(credutl_sid_to_str(&out.gsid, text)), "UNIX:GID-6000");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace oplog_test
}  // namespace
