// Promotion of a derived object through the real promote client against hostA's stand-ins
// (do_promote_fixture.h): success, its records and requests, and every way it fails.
#include "do_promote_fixture.h"

#include <cstdlib>

#include "db_server/db_procs.h"
#include "vob/session/map_cache.h"

namespace do_promote_test {

using ::testing::HasSubstr;
using ::testing::Not;

// A clean promotion seen from three sides: the database's record and request order, the object's
// stored status, and what the promote server was asked. The body's int becomes part of the result
// tested at the end, so 0 means it ran through.
TEST_F(DoPromote, PromotionRecordsTheCopiedContainer) {
  std::string dst_path;
  auto r = promote_world(Script{}, [&](World &w) -> int {
    Env &e = *w.e;
    // Emptied after the world is set up, so the list of procedures compared below holds only what
    // the promotion itself sent.
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    const auto rec = record_of(e, w.dobj);
    CHILD_CHECK(rec.has_data);
    CHILD_CHECK_EQ(rec.pool, w.derived_pool);
    std::string cont;
    {
      auto g = e.s->db.lock();
      // Indexing a place that has no container gives an empty text, not an error, so the emptiness
      // check below is what catches a record that points nowhere.
      cont = e.s->vob->containers[rec.place];
    }
    CHILD_CHECK(!cont.empty());
    std::vector<uint32_t> procs;
    for (const auto &q : e.s->db.server().requests())
      if (q.proc == 58 || q.proc == 156) procs.push_back(q.proc);
    // The whole sequence is compared, so a repeated call or the two in the other order fails as
    // well as a missing one.
    CHILD_CHECK((procs == std::vector<uint32_t>{58, 156}));
    // The DO's status: the view copy's mode and times, link count 0, the container's size.
    vobdb::Object o;
    {
      auto g = e.s->db.lock();
      // Copied by value, so the fields can be checked after the lock is released.
      o = *e.s->vob->find(w.dobj);
    }
    CHILD_CHECK_EQ(uint32_t(o.fstat.mode), 0644u);
    CHILD_CHECK_EQ(o.fstat.nlink, 0u);
    // The terminating NUL of kData is not part of the file: 12 bytes of array give a size of 11,
    // the same 11 the short-copy case below expects.
    CHILD_CHECK_EQ(o.fstat.size, int64_t(sizeof kData - 1));
    CHILD_CHECK_EQ(o.fstat.mtime.tv_sec, 1700000000);
    CHILD_CHECK_EQ(o.fstat.xtime.tv_sec, 1700000001);
    // Requests: client id 0, transaction ids 0 (contact), 1 (copy), 2 (exit).
    const auto contacts = w.ps->headers_of(PROMOTE_PROC_CONTACT);
    const auto copies = w.ps->headers_of(PROMOTE_PROC_COPY_DO);
    const auto exits = w.ps->headers_of(PROMOTE_PROC_EXIT);
    CHILD_CHECK(contacts.size() == 1 && copies.size() == 1 && exits.size() == 1);
    // Leaves before the [0] reads below, which would be undefined on an empty list.
    if (contacts.size() != 1 || copies.size() != 1 || exits.size() != 1) return 1;
    CHILD_CHECK_EQ(contacts[0].xid, 0u);
    CHILD_CHECK_EQ(copies[0].xid, 1u);
    CHILD_CHECK_EQ(exits[0].xid, 2u);
    CHILD_CHECK_EQ(contacts[0].client_id, 0);
    // The nobody identity.
    for (const auto &q : w.ps->server().requests()) CHILD_CHECK_EQ(q.cred_flavor, 1u);
    const auto made = w.ps->copies();
    CHILD_CHECK_EQ(made.size(), size_t(1));
    if (made.size() != 1) return 1;
    CHILD_CHECK_EQ(made[0].src, std::string("C:\\vws\\copy"));
    CHILD_CHECK_EQ(made[0].vob_host, std::string("hostA"));
    // Promoted already: nothing more is asked of any server.
    const size_t asked = w.ps->server().request_count();
    CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
    CHILD_CHECK_EQ(w.ps->server().request_count(), asked);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// A record whose data are still the view's is elevated on the way: its data fetched from the
// view (42) into the VOB's record, the view told the VOB no longer needs them (49).  The DO's
// change time is the permanent container's, not the view copy's.
TEST_F(DoPromote, PromotionElevatesTheRecordAndTakesTheContainersTime) {
  Script sc;
  sc.cr_in_view = true;
  auto r = promote_world(sc, [&](World &w) -> int {
    Env &e = *w.e;
    CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
    const auto rec = record_of(e, w.dobj);
    CHILD_CHECK(rec.has_data);
    std::vector<uint32_t> procs;
    for (const auto &q : w.view->server().requests())
      if (q.proc == 42 || q.proc == 49) procs.push_back(q.proc);
    // Order counts here: the data have to be fetched while the view still keeps them, before it
    // hears that the VOB has no more need of them.
    CHILD_CHECK((procs == std::vector<uint32_t>{42, 49}));
    // Starts at 1 so that a call which succeeds without writing the answer still fails the check
    // for 0.
    tbs_dbid_t in_view = 1;
    CHILD_CHECK_EQ(cr_get_view(e.v, w.cr, &in_view), 0);
    CHILD_CHECK_EQ(in_view, 0);
    std::string cont;
    vobdb::Object o;
    {
      auto g = e.s->db.lock();
      const auto &kept = e.s->vob->cr_records[w.cr];
      CHILD_CHECK(kept.has_data);
      CHILD_CHECK_EQ(kept.data, std::string(kRecord));
      cont = e.s->vob->containers[rec.place];
      o = *e.s->vob->find(w.dobj);
    }
    {
      testbed::View *v = w.view->model().find(view_uuid());
      CHILD_CHECK(v != nullptr);
      if (v == nullptr) return 1;
      for (const auto &[key, cr] : v->crs) CHILD_CHECK(cr.vob_refs.empty());
    }
    char rel[1024];
    // With 1 the answer is relative to the VOB's storage directory, which is why the root and
    // a.vbs are put in front of it below.
    CHILD_CHECK_EQ(pool_get_pname(e.v, w.derived_pool, 1, sizeof rel, rel), 0);
    std::string path = e.root + "/vobs/a.vbs/" + std::string(rel) + "/" + cont;
    // The pool's and the container's names may carry backslashes, which stat on Linux would take
    // as ordinary characters: a tail of p\x\c.o has to become p/x/c.o to be found.
    for (char &c : path)
      if (c == '\\') c = '/';
    struct stat made {};
    CHILD_CHECK_EQ(::stat(path.c_str(), &made), 0);
    CHILD_CHECK_EQ(o.fstat.ctime.tv_sec, int32_t(made.st_mtim.tv_sec));
    // Needed beside the check above, which would pass for either source if the file's time
    // happened to equal the view copy's.
    CHILD_CHECK(o.fstat.ctime.tv_sec != kViewCtime);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// Each case changes one thing in an otherwise working world and gives the status and message
// fragments it must produce. The loop at the end runs them all and adds what they share: no
// transaction left open, no data in the record and no file in the pool.
TEST_F(DoPromote, FailuresLeaveTheObjectInItsViewAndNoContainer) {
  struct Case {
    const char *what;
    Script script;
    tbs_status_t status;
    // Each text is looked for anywhere in the output, in no set order; an empty list leaves only
    // the status and the end state to be checked.
    std::vector<std::string> messages;
  };
  const std::string oid = oid_text(do_oid());
  std::vector<Case> cases;
  {
    Case c{"the view counts no reference", Script{}, TBS_ST_NOT_FOUND,
           {"No storage container exists for DO " + oid + " in view \"hostA:/vws/v.vws\".\n"}};
    c.script.refs = 0;
    cases.push_back(c);
  }
  {
    Case c{"the flag twice", Script{}, TBS_ST_NOT_FOUND, {}};
    // One character for each answer of the readable copy, in turn. With "11" both attempts meet
    // the flag and the promotion gives up; "10" in the next test succeeds on its second attempt.
    c.script.cltxt_flags = "11";
    cases.push_back(c);
  }
  {
    Case c{"the DO not in the view", Script{}, TBS_ST_ERROR,
           {"Can't find DO " + oid + " in view \"hostA:/vws/v.vws\"",
            "Unable to locate derived object data in view: "}};
    c.script.do_in_view = false;
    cases.push_back(c);
  }
  {
    Case c{"protocol 3", Script{}, TBS_ST_VERSION_MISMATCH,
           {"Unable to contact promote svr hostA:/vws/v.vws\n"}};
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_protocol(3); };
    cases.push_back(c);
  }
  {
    Case c{"another view's server", Script{}, TBS_ST_ERROR,
           {"Connected to wrong view_server '" + vobtest::text(vobtest::uuid(9)) + "'\n",
            "Unable to contact promote svr hostA:/vws/v.vws\n"}};
    // The contact's reply carries a uuid, which must be that of the DO's view; the first message
    // names the uuid received.
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_contact_uuid(vobtest::uuid(9)); };
    cases.push_back(c);
  }
  {
    Case c{"four cut connections", Script{}, TBS_ST_ERROR,
           {"Timed out trying to start promote_server for view hostA:/vws/v.vws\n",
            "See brokd or promote error logs on host hostA\n"}};
    c.script.promote = [](testbed::PromoteServer &ps) {
      // Four cuts use up the client's attempts, which the loop confirms by counting four contacts.
      // After three there would still be an attempt left for the server to answer.
      ps.server().fault(PROMOTE_PROC_CONTACT, testbed::Fault::reset, 4);
    };
    cases.push_back(c);
  }
  {
    Case c{"the copy's status", Script{}, TBS_ST_EACCES,
           {"Promote server operation \"copy DO\" failed.\n           Additional information may "
            "be available in the promote_log on host \"hostA\"\n",
            "Unable to copy DO from source \"hostA:/vws/v.vws/"}};
    // The server answers here, so its own status comes back unchanged as the result of do_promote.
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_copy_status(TBS_ST_EACCES); };
    cases.push_back(c);
  }
  {
    Case c{"the copy call failing", Script{}, TBS_ST_TIMED_OUT, {"promote_copy_do call failed"}};
    c.script.promote = [](testbed::PromoteServer &ps) {
      // The connection breaks, so there is no server status to pass on. A single cut is enough to
      // fail: unlike the contact, the copy is not tried again.
      ps.server().fault(PROMOTE_PROC_COPY_DO, testbed::Fault::reset, 1);
    };
    cases.push_back(c);
  }
  {
    Case c{"a copy short by 3 bytes", Script{}, TBS_ST_ERROR,
           {"Can't complete promotion of DO " + oid + "\n",
            "is not the correct size.\n", "Found 8, expected 11.  Is the DO pool's disk full?\n"}};
    // The container gets 11 - 3 = 8 bytes, the two numbers in the message. The copy call itself
    // reports no failure, so only the comparison of sizes finds this.
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_copy_short(3); };
    cases.push_back(c);
  }
  {
    Case c{"the view unreachable", Script{}, TBS_ST_ERROR,
           {"Unable to contact view \"hostA:/vws/v.vws\": "}};
    c.script.view_registered = false;
    cases.push_back(c);
  }
  {
    Case c{"the VOB's root not in the view", Script{}, TBS_ST_ERROR,
           {"Unable to find root of VOB \"hostA:", "in view \"hostA:/vws/v.vws\": ",
            "Unable to locate derived object data in view: "}};
    c.script.view_root = false;
    cases.push_back(c);
  }
  {
    Case c{"the readable copy not had", Script{}, TBS_ST_ERROR,
           {"Can't get cleartext pathname of DO " + oid + " in view \"hostA:/vws/v.vws\": ",
            "Unable to locate derived object data in view: "}};
    c.script.view = [](testbed::ViewServer &v) {
      // Both procedures are made unavailable, because the readable copy might still be had through
      // the one left working.
      v.server().fault(12, testbed::Fault::proc_unavailable);
      v.server().fault(17, testbed::Fault::proc_unavailable);
    };
    cases.push_back(c);
  }
  {
    Case c{"no read access by the view's status", Script{}, TBS_ST_EACCES, {}};
    c.script.mode = 0;
    cases.push_back(c);
  }
  {
    // Moved to another view while the copy was made: the copy is not the DO's data.
    Case c{"another view's DO when recording", Script{}, TBS_ST_NOT_FOUND, {}};
    // By now the container has been copied, but the record's place is no longer kViewDbid. The
    // promotion must not record its data, and the loop checks that the copied file is gone too.
    c.script.meanwhile = [](vobdb::Vob::DoRecord &rec) { rec.place = kViewDbid + 1; };
    cases.push_back(c);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the messages of the case before, which could otherwise satisfy this case's expected
    // texts.
    std::filesystem::remove_all(host().path() + "/eventlog");
    size_t contacts = 0;
    auto r = promote_world(c.script, [&](World &w) -> int {
      Env &e = *w.e;
      CHILD_CHECK_EQ(do_promote(e.v, w.dobj), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      CHILD_CHECK(!record_of(e, w.dobj).has_data);
      char rel[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, w.derived_pool, 1, sizeof rel, rel), 0);
      std::string linux_rel = rel;
      for (char &ch : linux_rel)
        if (ch == '\\') ch = '/';
      // Looks at the disk and not the database, since a container left behind without a record
      // would show only there.
      CHILD_CHECK_EQ(files_under(e.root + "/vobs/a.vbs/" + linux_rel).size(), size_t(0));
      contacts = w.ps->requests_of(PROMOTE_PROC_CONTACT).size();
      // The case is picked by its label, so this text and the one in the table must change
      // together.
      if (std::string(c.what) == "four cut connections") CHILD_CHECK_EQ(contacts, size_t(4));
      return 0;
    });
    // EXPECT and not ASSERT, so one failing case does not keep the later ones from running.
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    for (const std::string &m : c.messages) EXPECT_THAT(said(r), HasSubstr(m));
  }
}

// Here do_promote returns 0 in each case, so the status alone tells little; the outcomes are told
// apart by the record, the number of copies made and the files left in the pool.
TEST_F(DoPromote, EndsInSuccessWithoutItsOwnRecordWhenNoneIsDue) {
  struct Case {
    const char *what;
    Script script;
    bool has_data;         // the DO's data in a container of the VOB afterwards
    size_t copies;         // copies the promote server made
    db_dbid_t place;       // the record's place afterwards (0: not checked)
    std::vector<std::string> messages;
  };
  const std::string oid = oid_text(do_oid());
  std::vector<Case> cases;
  {
    Case c{"a config-record-only DO", Script{}, false, 0, 0,
           {"Can't promote a config-rec-only DO: " + oid + ".\n"}};
    // There are no data to move, so the call ends with its message before a copy is asked for,
    // hence 0 copies.
    c.script.cr_only = true;
    cases.push_back(c);
  }
  {
    // The first answer of the readable copy carries the flag: the second attempt promotes.
    Case c{"the flag once", Script{}, true, 1, 0, {}};
    c.script.cltxt_flags = "10";
    cases.push_back(c);
  }
  {
    Case c{"another promotion recorded first", Script{}, true, 1, 4242, {}};
    // The other promotion wins while this one's copy is already made: copies is 1, the record must
    // keep place 4242, and this process's own container must be removed.
    c.script.meanwhile = [](vobdb::Vob::DoRecord &rec) {
      rec.has_data = true;
      rec.place = 4242;
    };
    cases.push_back(c);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host().path() + "/eventlog");
    auto r = promote_world(c.script, [&](World &w) -> int {
      Env &e = *w.e;
      CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      const auto rec = record_of(e, w.dobj);
      CHILD_CHECK_EQ(rec.has_data, c.has_data);
      if (c.place != 0) CHILD_CHECK_EQ(rec.place, c.place);
      CHILD_CHECK_EQ(w.ps->copies().size(), c.copies);
      // A container is left only for the promotion this process recorded.
      char rel[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, w.derived_pool, 1, sizeof rel, rel), 0);
      std::string linux_rel = rel;
      for (char &ch : linux_rel)
        if (ch == '\\') ch = '/';
      // The flag met once gives true and place 0, so 1 file. The promotion recorded first gives
      // true and 4242, so 0, as 4242 is only a number in the record. The config-record-only DO has
      // no data, so 0.
      const size_t own = c.has_data && c.place == 0 ? 1 : 0;
      CHILD_CHECK_EQ(files_under(e.root + "/vobs/a.vbs/" + linux_rel).size(), own);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    for (const std::string &m : c.messages) EXPECT_THAT(said(r), HasSubstr(m));
  }
}

// Fixes the byte layout in both directions: a request is encoded and compared with literal bytes,
// and a reply is decoded from literal bytes, so an error made alike in encoding and decoding
// cannot hide.
TEST_F(DoPromote, ProtocolRecordsTravelAsLaidOut) {
  // The client id is one XDR int; the copy request's texts are counted byte strings.
  promote_contact_req_t q{{0, 5}, 4};
  char buf[64];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_TRUE(xdr_promote_contact_req_t(&x, &q));
  // Three XDR units of 4 bytes, big-endian: client id 0, transaction id 5, protocol 4.
  ASSERT_EQ(xdr_getpos(&x), 12u);
  const unsigned char want[] = {0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 4};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
  xdr_destroy(&x);
  promote_contact_reply_t p{};
  // Transaction id 7, status 0 and protocol 4 take 12 bytes; the uuid's 16 bytes follow, 28 in
  // all.
  const unsigned char reply[] = {0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4, 5, 6,
                                 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // xdrmem_create takes a pointer to non-const, but decoding only reads the buffer, so the cast
  // does not lead to a write into const data.
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(reply)), sizeof reply,
                XDR_DECODE);
  ASSERT_TRUE(xdr_promote_contact_reply_t(&x, &p));
  EXPECT_EQ(p.hdr.xid, 7u);
  EXPECT_EQ(p.hdr.status, 0);
  EXPECT_EQ(p.protocol, 4u);
  xdr_destroy(&x);
  // A reply cut inside the uuid is refused.
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(reply)), 20, XDR_DECODE);
  // 20 bytes hold the three integers and only 8 of the uuid's 16, so the decoder runs out of
  // input.
  EXPECT_FALSE(xdr_promote_contact_reply_t(&x, &p));
  xdr_destroy(&x);
}

// With caches off each read of the derived pool's pathname asks the database for the pool's
// name: a promotion reads it once for the temporary container, the copy's destination and the
// permanent name.
TEST_F(DoPromote, PromotionReadsThePoolsPathnameOnce) {
  auto r = promote_world(Script{}, [&](World &w) -> int {
    Env &e = *w.e;
    CHILD_CHECK_EQ(map_all_cache_action(e.v, VOB_CACHE_DISABLE, 0), 0);
    // Cleared after the caches are turned off, so reads made while the world was set up are not
    // counted.
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
    int reads = 0;
    for (const testbed::Request &q : e.s->db.server().requests()) {
      if (q.proc != 16 && q.proc != 474) continue;  // a name, plain or quick
      // Zeroed because an XDR decoder allocates storage only for a null pointer; a leftover value
      // would be taken as a buffer to write to.
      db_obj_get_name_V3_over over{};
      if (!q.decode_args(reinterpret_cast<xdrproc_t>(xdr_db_obj_get_name_V3_over), &over))
        continue;
      // Adds 1 only when the name asked for is the derived pool's; names of other objects do not
      // count.
      reads += over.dbid == w.derived_pool;
      // The decoder allocated the handle, and it is released here for each decoded request.
      free(over.handle);
    }
    if (reads != 1) fprintf(stderr, "the pool's name read %d times\n", reads);
    CHILD_CHECK_EQ(reads, 1);
    // Makes sure the single read belongs to a promotion that was carried through into this pool,
    // not to one that stopped early.
    const auto rec = record_of(e, w.dobj);
    CHILD_CHECK(rec.has_data);
    CHILD_CHECK_EQ(rec.pool, w.derived_pool);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << said(r);
}

}  // namespace do_promote_test
