// Checkpoint, process-definition, state and work-item reads against hostA's database
// stand-in: argument checks, result areas, the version-to-definition lookup and its failures,
// state names and state types, whether a view has work, a view's work items, and the two
// message tables.
#include "vob/activity/procdef.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "activity_hooks.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"
#include "read_frame_fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "vob/activity/chkpnt.h"
#include "vob/activity/state.h"
#include "vob/activity/work.h"
#include "vob/session/map_db.h"

// The hooks of activity_hooks.h, seen by the libraries of the program (default visibility).
namespace activity_hooks {
// One-shot override for the result of a release. The hook takes the value with exchange(0), so a
// test that stores 1 makes exactly one later call report 1, and the call after it returns the real
// status again.
std::atomic<int> free_status{0};
// Grows by one for each non-null definition that is released and is not reset anywhere here, so a
// test has to compare it with the value it read before its call.
int releases = 0;
// The handle whose transaction state is sampled at each release; null switches the sampling off.
vobh_t watched = nullptr;
// Result of that sampling. The -1 stands for "no release seen", which keeps it apart from a
// release outside (0) or inside (1) a transaction.
int free_in_trans = -1;
// While this names an area, allocations and string copies in that area fail until the test sets it
// back to STG_AREA_NULL. Unlike free_status it is not used up by a call.
stg_area_t failing_area = STG_AREA_NULL;
}  // namespace activity_hooks

// Defined in the test program under the library function's own unmangled name and with default
// visibility, so that the dynamic linker binds the libraries' calls to it. It notes the release,
// runs the real function and then may swap the result.
extern "C" __attribute__((visibility("default"))) int db_process_free_procdef(
    db_db_h_t handle, vob_procdef_rec_t *definition) {
  using Free = int (*)(db_db_h_t, vob_procdef_rec_t *);
  // RTLD_NEXT looks past this object, so the search finds the library's function; an ordinary
  // lookup could return this hook and recurse without end. The static keeps the address after the
  // first call.
  static const Free real = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "db_process_free_procdef"));
  using namespace activity_hooks;
  if (definition != nullptr) ++releases;
  // Sampled on entry, so the answer describes the moment at which the caller decided to release,
  // not what the release itself may change.
  if (watched != nullptr) free_in_trans = map_db_trans_in_progress(watched);
  // The real release runs even when a failure is to be reported, so the record's storage goes back
  // and a forced error does not show up as a leak.
  const int rc = real(handle, definition);
  const int forced = free_status.exchange(0);
  return forced != 0 ? forced : rc;
}

// Stands in front of the library's allocator so that a test can make one chosen area run out of
// memory while all other areas keep working.
extern "C" __attribute__((visibility("default"))) void *stg_alloc(stg_area_t area, size_t n) {
  using Alloc = void *(*)(stg_area_t, size_t);
  static const Alloc real = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "stg_alloc"));
  // The null test is needed because failing_area is STG_AREA_NULL by default: without it, a
  // request that passes the null area would match and fail although no test asked for that.
  if (area != STG_AREA_NULL && area == activity_hooks::failing_area) return nullptr;
  return real(area, n);
}

// The same switch for copied strings, so that a copy into the failing area fails whether the code
// under test asks for raw storage or for a duplicate.
extern "C" __attribute__((visibility("default"))) char *stg_area_strdup(stg_area_t area,
                                                                        const char *s) {
  using Dup = char *(*)(stg_area_t, const char *);
  static const Dup real = reinterpret_cast<Dup>(dlsym(RTLD_NEXT, "stg_area_strdup"));
  if (area != STG_AREA_NULL && area == activity_hooks::failing_area) return nullptr;
  return real(area, s);
}

namespace {
namespace procdef_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeActivity = 28;
constexpr vob_mtype_t kMtypeUser = 32;

using readtest::count_of;
using readtest::fresh;
using readtest::one_pair;
using readtest::sent;
using readtest::text_of;
using readtest::Traced;

// Counts matches so that a test can compare before and after a call; a plain find would be
// satisfied by an older line of a log that keeps growing.
size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives a repeatable uuid per number: instance(1) has time_low 0x5001 and a last node byte of 1.
// The seeded definition uses 1, so other numbers serve as uuids that the database does not hold.
tbs_uuid_t instance(uint32_t n) {
  tbs_uuid_t u{};
  u.time_low = 0x5000 + n;
  // The cast keeps the low eight bits only; numbers above 255 still differ from each other through
  // time_low.
  u.node[5] = uint8_t(n);
  return u;
}

// Each test runs its body through with_vob as a child: the body returns 0 when its checks hold,
// and the parent then asserts that the child exited, that its status is 0, and often what it wrote
// to stderr.
class ProcessReads : public objtest::ObjTest {
 protected:
  // hostA's handle with its caches on or off, opened by a first read.
  static vobh_t handle(Servers &s, bool caches = false) {
    return readtest::read_handle(s, register_a(s), caches);
  }

  // Version 1 of element "review.pd" holds definition `uuid`: states "Open" (-> "Done") and
  // "Done", variables "ticket" (text, may stay empty) and "owner" (an object of meta-type 32).
  struct Definition {
    // Only `version` gets a definition. `other_version` belongs to the same element and is left
    // without one, which gives the lookup a valid version that leads nowhere.
    db_dbid_t version = 0, other_version = 0;
    db_dbid_t open = 0, done = 0;
    tbs_uuid_t uuid{};
  };
  // Takes the database lock itself, so the tests call it before they open a guarded block of their
  // own. The returned ids and uuid are what the tests later ask for and compare with.
  static Definition definition(Servers &s) {
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    Definition d;
    const auto e = f.element("review.pd", 2);
    d.version = e.versions[1];
    d.other_version = e.versions[0];
    // The map is keyed by the state type's number, the same number that state_get_sttype_wkobj is
    // later expected to return; "Open" is of type 38 and "Done" of type 39.
    const auto types = vobdb::seed_state_types(*s.vob);
    d.open = vobdb::seed_state(*s.vob, "Open", types.at(38));
    d.done = vobdb::seed_state(*s.vob, "Done", types.at(39));
    d.uuid = instance(1);
    vobdb::ProcdefRow p;
    p.uuid = d.uuid;
    p.version = d.version;
    p.flags = 0x10;
    p.name = "review";
    vobdb::ProcdefState open = vobdb::procdef_state(*s.vob, d.open, 10, 20);
    vobdb::ProcdefState done = vobdb::procdef_state(*s.vob, d.done, 30, 40);
    // Both states must exist by now, since "Open" refers to the oid of "Done", and the link must
    // be set before the next line, which copies the two states into the row.
    open.successors = {done.oid};
    p.states = {open, done};
    // The fetch test finds these values again in the record: the final 2 of "ticket" as
    // pvars[0].word, and the 2 and kMtypeUser of "owner" as pvars[1].type and pvars[1].mtype.
    p.vars = {{"ticket", 1, 0, "", "", 2}, {"owner", 2, kMtypeUser, "", "", 0}};
    s.vob->process.procdefs.push_back(p);
    return d;
  }
};

// Runs each refused call with tracing off and on. A refusal has to return TBS_ST_EINVAL, add
// exactly one line naming the routine to the event log and send nothing to the server, so the
// check must come before any transaction is started.
TEST_F(ProcessReads, MissingPointersAreRefusedTracedOrNot) {
  struct Case {
    const char *routine;
    const char *facility;
    std::function<tbs_status_t(vobh_t)> call;
  };
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t u = instance(1);
    vob_checkpoint_info_t info{};
    vob_checkpoint_cset_list_t *entries = nullptr;
    uint32_t n = 0;
    vob_procdef_rec_t *rec = nullptr;
    tbs_dbid_t id = 0;
    tbs_oid_t oid{};
    char buf[32];
    ob_cursor_t *cursor = nullptr;
    ob_work_info_t items[4];
    int32_t count = 0;
    int flag = 0;
    // Each row breaks one rule. Some are about combinations: chkpnt_get_info wants a record but
    // gets the null area, and chkpnt_free_cset_list gets a null array with a count of 2, while
    // null with 0 is accepted further down. Null is fine for the uuid of procdef_fetch_for_ver and
    // the view of work_next_view_items, so those rows fail on their other pointer.
    const Case cases[] = {
        {"chkpnt_get_info", "vob/chkpnt",
         [&](vobh_t v) { return chkpnt_get_info(v, 5, STG_AREA_NULL, &info); }},
        {"chkpnt_free_info", "vob/chkpnt", [&](vobh_t v) { return chkpnt_free_info(v, nullptr); }},
        {"chkpnt_get_cset_list", "vob/chkpnt",
         [&](vobh_t v) { return chkpnt_get_cset_list(v, 5, STG_AREA_HEAP, nullptr, &n); }},
        {"chkpnt_get_cset_list", "vob/chkpnt",
         [&](vobh_t v) { return chkpnt_get_cset_list(v, 5, STG_AREA_HEAP, &entries, nullptr); }},
        {"chkpnt_free_cset_list", "vob/chkpnt",
         [&](vobh_t v) { return chkpnt_free_cset_list(v, nullptr, 2); }},
        {"procdef_fetch", "vob/procdef",
         [&](vobh_t v) { return procdef_fetch(v, nullptr, &id, &rec); }},
        {"procdef_fetch", "vob/procdef",
         [&](vobh_t v) { return procdef_fetch(v, &u, &id, nullptr); }},
        {"procdef_fetch_for_ver", "vob/procdef",
         [&](vobh_t v) { return procdef_fetch_for_ver(v, 7, nullptr, nullptr); }},
        {"procdef_fetch_version", "vob/procdef",
         [&](vobh_t v) { return procdef_fetch_version(v, nullptr, &id); }},
        {"procdef_fetch_version", "vob/procdef",
         [&](vobh_t v) { return procdef_fetch_version(v, &u, nullptr); }},
        {"procdef_free", "vob/procdef", [&](vobh_t v) { return procdef_free(v, nullptr); }},
        {"procdef_get_state_name", "vob/procdef",
         [&](vobh_t v) { return procdef_get_state_name(v, nullptr, sizeof buf, buf); }},
        {"procdef_get_state_name", "vob/procdef",
         [&](vobh_t v) { return procdef_get_state_name(v, &oid, sizeof buf, nullptr); }},
        {"state_get_sttype_wkobj", "vob/state",
         [&](vobh_t v) { return state_get_sttype_wkobj(v, 5, nullptr); }},
        {"work_next_view_items", "vob/work",
         [&](vobh_t v) { return work_next_view_items(v, 0, nullptr, nullptr, 4, items, &count); }},
        {"work_next_view_items", "vob/work",
         [&](vobh_t v) {
           return work_next_view_items(v, 0, nullptr, &cursor, 4, nullptr, &count);
         }},
        {"work_next_view_items", "vob/work",
         [&](vobh_t v) { return work_next_view_items(v, 0, nullptr, &cursor, 4, items, nullptr); }},
        {"work_view_has_work", "vob/work",
         [&](vobh_t v) { return work_view_has_work(v, nullptr, &flag); }},
        {"work_view_has_work", "vob/work",
         [&](vobh_t v) { return work_view_has_work(v, &u, nullptr); }},
    };
    // Argument checks hold at both levels, in contrast to the meta-type checks tested below, which
    // act only while tracing is on.
    for (const int level : {0, 1}) {
      for (const Case &c : cases) {
        const std::string said = std::string("Invalid input arguments to \"") + c.routine + "\"";
        // Several rows name the same routine and the loop runs twice, so the expected line may be
        // in the log already; only an increase by one proves that this call wrote it.
        const size_t before = occurrences(event_log(), said);
        fresh(s, h);
        tbs_status_t st = 0;
        {
          // The inner block limits the tracing to the single call, so it is over before the log
          // and the sent requests are examined.
          Traced t(c.facility, level);
          st = c.call(h);
        }
        if (st != TBS_ST_EINVAL || occurrences(event_log(), said) != before + 1 ||
            !sent(s).empty()) {
          // Printed before the check fails because the check alone would not tell which row and
          // level it was; the parent shows this text through r.err.
          fprintf(stderr, "%s at level %d: %d, sent%s\n", c.routine, level, int(st),
                  text_of(sent(s)).c_str());
          CHILD_CHECK(false);
        }
      }
    }
    // The refused calls must also have left the outs they did get as they were.
    CHILD_CHECK(cursor == nullptr && rec == nullptr && entries == nullptr);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Follows one checkpoint record through the ways it can be handed out: the client's own record,
// copies in a caller's area, a copy that runs out of memory, and no record at all. The failures
// come last: a missing record and an object of the wrong meta-type.
TEST_F(ProcessReads, CheckpointRecordByArea) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t cp = 0, bare = 0, activity = 0;
    // Seeded first because the row below stores its dbid, and outside the guarded block that
    // follows.
    activity = seed(s, kMtypeActivity, "act1");
    {
      auto g = s.db.lock();
      vobdb::CheckpointRow row;
      row.activity = activity;
      row.title = "nightly";
      row.kind = 3;
      row.config = "element * LATEST";
      cp = vobdb::seed_checkpoint(*s.vob, "cp1", row);
    }
    bare = seed(s, 33, "cp2");  // a checkpoint object without its record
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);

    // The client's record in area 1, released through the client without a transaction.
    vob_checkpoint_info_t info{};
    // Each counted call is preceded by fresh, so that what sent(s) returns belongs to that call
    // and not to the seeding or an earlier read.
    fresh(s, h);
    CHILD_CHECK_EQ(chkpnt_get_info(h, cp, STG_AREA_HEAP, &info), 0);
    // The call has to cost a single start and commit with one request 296 between them.
    CHILD_CHECK(one_pair(sent(s)) && count_of(sent(s), 296) == 1);
    CHILD_CHECK(info.dbid == activity && info.kind == 3);
    CHILD_CHECK(std::string(info.name) == "nightly" &&
                std::string(info.text) == "element * LATEST");
    fresh(s, h);
    CHILD_CHECK_EQ(chkpnt_free_info(h, &info), 0);
    CHILD_CHECK(sent(s).empty());
    // The release clears the caller's pointers as well, so the structure holds no stale addresses
    // and can be used for the next read.
    CHILD_CHECK(info.name == nullptr && info.text == nullptr);

    // Copies in another area; the client's record is gone at once (the leak check's part).
    stg_area_t area = stg_create_area(256);
    CHILD_CHECK_EQ(chkpnt_get_info(h, cp, area, &info), 0);
    CHILD_CHECK(std::string(info.name) == "nightly" &&
                std::string(info.text) == "element * LATEST");
    // A copy that cannot be made: nothing handed out.
    activity_hooks::failing_area = area;
    // The structure still holds the strings of the successful read above, so the nulls and the
    // zero dbid checked next can only come from the failing call clearing it.
    CHILD_CHECK_EQ(chkpnt_get_info(h, cp, area, &info), TBS_ST_ENOMEM);
    // The switch stays on until it is reset; left set, later allocations in this area would fail
    // too.
    activity_hooks::failing_area = STG_AREA_NULL;
    CHILD_CHECK(info.name == nullptr && info.text == nullptr && info.dbid == 0);
    // The copies live in the area and go with it, which is why the record read into it is not
    // passed to chkpnt_free_info.
    stg_delete_area(&area);
    // No record wanted: the read alone.
    fresh(s, h);
    // The null area is accepted here because there is nothing to store; the same area together
    // with a record pointer is refused with TBS_ST_EINVAL.
    CHILD_CHECK_EQ(chkpnt_get_info(h, cp, STG_AREA_NULL, nullptr), 0);
    CHILD_CHECK(one_pair(sent(s)) && count_of(sent(s), 296) == 1);

    // Not found is a fault; another meta-type is refused only while traced.
    CHILD_CHECK_EQ(chkpnt_get_info(h, bare, STG_AREA_HEAP, &info), TBS_ST_NOT_FOUND);
    CHILD_CHECK(event_log().find("Something not found in VOB database") != std::string::npos);
    {
      Traced t("vob/chkpnt", 1);
      fresh(s, h);
      // An activity is passed where a checkpoint is expected. The count of 0 for request 296 shows
      // that the refusal comes before the record is read.
      CHILD_CHECK_EQ(chkpnt_get_info(h, activity, STG_AREA_HEAP, &info), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(sent(s), 296), 0u);
    }
    CHILD_CHECK(
        event_log().find("Operation \"chkpnt_get_info\" not supported for object of type") !=
        std::string::npos);
    // After the failed reads above no transaction may be left open on the handle, or the next read
    // would nest in it.
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A checkpoint's change sets are returned as stored, including an entry whose activity has since
// been removed. The list is read into the heap, into an area and into an area that fails, and then
// for a checkpoint without entries.
TEST_F(ProcessReads, ChangeSetListKeepsDeletedActivities) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t kept = seed(s, kMtypeActivity, "kept");
    const db_dbid_t gone = seed(s, kMtypeActivity, "gone");
    db_dbid_t cp = 0, empty = 0;
    {
      auto g = s.db.lock();
      // Removed before the checkpoint is seeded, so the row refers to an object that is already
      // gone; its entry with value 7 must still come back.
      CHILD_CHECK_EQ(s.vob->remove(gone, true), 0);
      vobdb::CheckpointRow row;
      row.activity = kept;
      row.csets = {{kept, 3}, {gone, 7}};
      cp = vobdb::seed_checkpoint(*s.vob, "cp1", row);
      empty = vobdb::seed_checkpoint(*s.vob, "cp2", vobdb::CheckpointRow{});
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    // Compares position by position, so the two entries must also arrive in the order in which
    // they were seeded.
    auto same = [&](const vob_checkpoint_cset_list_t *e, uint32_t n) {
      return n == 2 && e != nullptr && e[0].dbid == kept && e[0].value == 3 && e[1].dbid == gone &&
             e[1].value == 7;
    };
    vob_checkpoint_cset_list_t *entries = nullptr;
    uint32_t n = 0;
    fresh(s, h);
    CHILD_CHECK_EQ(chkpnt_get_cset_list(h, cp, STG_AREA_HEAP, &entries, &n), 0);
    CHILD_CHECK(one_pair(sent(s)) && count_of(sent(s), 300) == 1);
    CHILD_CHECK(same(entries, n));
    fresh(s, h);
    // The array goes back with the count it was handed out with, and the release is purely local:
    // nothing is sent.
    CHILD_CHECK_EQ(chkpnt_free_cset_list(h, entries, n), 0);
    CHILD_CHECK(sent(s).empty());

    stg_area_t area = stg_create_area(64);
    CHILD_CHECK_EQ(chkpnt_get_cset_list(h, cp, area, &entries, &n), 0);
    CHILD_CHECK(same(entries, n));
    activity_hooks::failing_area = area;
    // Both outs still describe the two entries of the read before, so null and 0 afterwards show
    // that the failing call reset them.
    CHILD_CHECK_EQ(chkpnt_get_cset_list(h, cp, area, &entries, &n), TBS_ST_ENOMEM);
    activity_hooks::failing_area = STG_AREA_NULL;
    CHILD_CHECK(entries == nullptr && n == 0);
    stg_delete_area(&area);

    // An empty list is a null array, which releases as nothing.
    n = 9;
    // The count goes in as 9, so the 0 checked next must have been written by the call.
    CHILD_CHECK_EQ(chkpnt_get_cset_list(h, empty, STG_AREA_HEAP, &entries, &n), 0);
    CHILD_CHECK(entries == nullptr && n == 0);
    // Null is accepted because the count is 0 too, so a caller can release whatever it received
    // without testing for an empty list first.
    CHILD_CHECK_EQ(chkpnt_free_cset_list(h, entries, n), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Reaches the same definition by uuid, by version and for its version only, and checks each time
// what is sent and when the record is released. The last part repeats two of the reads inside a
// transaction that the caller opened.
TEST_F(ProcessReads, DefinitionsByUuidAndByVersion) {
  const auto r = with_vob([&](Servers &s) {
    const Definition d = definition(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    tbs_oid_t open_oid{}, done_oid{};
    {
      // The fetched record names its states by oid while the fixture returned dbids, so the oids
      // are taken from the database under its lock.
      auto g = s.db.lock();
      open_oid = s.vob->find(d.open)->oid;
      done_oid = s.vob->find(d.done)->oid;
    }
    // Matches the record with what the fixture seeded: group 0 is "Open" with the oid of "Done" as
    // its one successor, group 1 is "Done" with none, and the two variables keep their order.
    auto as_seeded = [&](const vob_procdef_rec_t *p) {
      return p != nullptr && p->word1 == 0x10 && std::string(p->text1) == "review" &&
             p->group_count == 2 && tbs_oid_eq(&p->groups[0].oid, &open_oid) &&
             p->groups[0].count == 1 && tbs_oid_eq(&p->groups[0].oids[0], &done_oid) &&
             p->groups[1].count == 0 && p->pvar_count == 2 &&
             std::string(p->pvars[0].name) == "ticket" && p->pvars[0].word == 2 &&
             p->pvars[1].type == 2 && p->pvars[1].mtype == kMtypeUser;
    };

    vob_procdef_rec_t *rec = nullptr;
    tbs_dbid_t version = 0;
    fresh(s, h);
    CHILD_CHECK_EQ(procdef_fetch(h, &d.uuid, &version, &rec), 0);
    CHILD_CHECK(one_pair(sent(s)) && count_of(sent(s), 309) == 1);
    CHILD_CHECK(version == d.version && as_seeded(rec));
    fresh(s, h);
    CHILD_CHECK_EQ(procdef_free(h, rec), 0);
    CHILD_CHECK(sent(s).empty());
    // procdef_free takes the pointer by value and cannot clear it, so it is reset here; otherwise
    // the next check could look at a record that was already released.
    rec = nullptr;
    // The version is optional; passing null for it must not change the definition that comes back.
    CHILD_CHECK_EQ(procdef_fetch(h, &d.uuid, nullptr, &rec), 0);
    CHILD_CHECK(as_seeded(rec));
    CHILD_CHECK_EQ(procdef_free(h, rec), 0);

    // By version: the uuid first, then the definition, in the same read.
    tbs_uuid_t uuid{};
    rec = nullptr;
    fresh(s, h);
    CHILD_CHECK_EQ(procdef_fetch_for_ver(h, d.version, &uuid, &rec), 0);
    const auto procs = sent(s);
    CHILD_CHECK(one_pair(procs) && count_of(procs, 286) == 1 && count_of(procs, 309) == 1);
    // Each find gives the first place of its request in the order sent, so this compares
    // positions: 286, the lookup from version to uuid, has to precede 309, which needs that uuid.
    CHILD_CHECK(std::find(procs.begin(), procs.end(), 286u) <
                std::find(procs.begin(), procs.end(), 309u));
    CHILD_CHECK(tbs_uuid_eq(&uuid, &d.uuid) && as_seeded(rec));
    CHILD_CHECK_EQ(procdef_free(h, rec), 0);
    rec = nullptr;
    CHILD_CHECK_EQ(procdef_fetch_for_ver(h, d.version, nullptr, &rec), 0);
    CHILD_CHECK_EQ(procdef_free(h, rec), 0);

    // Only the holding version: the record goes back inside the read.
    activity_hooks::watched = h;
    // Set to "no release seen", so the 1 expected below must come from a release that happens
    // during the next call.
    activity_hooks::free_in_trans = -1;
    version = 0;
    fresh(s, h);
    CHILD_CHECK_EQ(procdef_fetch_version(h, &d.uuid, &version), 0);
    CHILD_CHECK(one_pair(sent(s)) && count_of(sent(s), 309) == 1);
    CHILD_CHECK_EQ(version, d.version);
    // Only the version is wanted, so the record is an internal matter of the call and has to be
    // released before its transaction ends.
    CHILD_CHECK_EQ(activity_hooks::free_in_trans, 1);
    activity_hooks::watched = nullptr;

    // Inside a caller's read each fetch nests: no start or commit of its own.
    db_db_h_t dbh = nullptr;
    fresh(s, h);
    // The outer read belongs to the test: it starts it, runs both fetches in it and ends it with
    // the same handle variable.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    rec = nullptr;
    CHILD_CHECK_EQ(procdef_fetch_for_ver(h, d.version, nullptr, &rec), 0);
    CHILD_CHECK_EQ(procdef_fetch_version(h, &d.uuid, &version), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // Released after the transaction has ended, so a fetched definition outlives the read it came
    // from and the caller decides when it goes.
    CHILD_CHECK_EQ(procdef_free(h, rec), 0);
    // One start and one commit in total, and they are the caller's; a second pair would mean that
    // a fetch had opened its own transaction.
    CHILD_CHECK(one_pair(sent(s)));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Each case runs in its own child with newly seeded data, so an injected failure cannot reach the
// next case. The child checks the status and that no transaction stays open; the parent checks
// which messages were written and in which order.
TEST_F(ProcessReads, DefinitionFetchFailures) {
  struct Case {
    const char *name;
    std::function<void(testbed::Vobdb &)> arrange;
    std::function<tbs_status_t(vobh_t, const Definition &, vob_procdef_rec_t **)> call;
    tbs_status_t st;
    bool no_definition;  // the version-without-definition message, no report
    const char *report;  // the database report that follows the fetch message, or NULL
  };
  // Asks for the version that has no definition, so this fails without any injected error.
  const auto for_ver = [](vobh_t h, const Definition &d, vob_procdef_rec_t **rec) {
    return procdef_fetch_for_ver(h, d.other_version, nullptr, rec);
  };
  // Asks for the version that does hold the definition, so a failure here can only come from what
  // the case injected.
  const auto held = [](vobh_t h, const Definition &d, vob_procdef_rec_t **rec) {
    return procdef_fetch_for_ver(h, d.version, nullptr, rec);
  };
  // The injected status decides the report: for request 309 a 1 leads to "Error from VOB database"
  // and a 13 to "Trouble communicating with VOB database". The request number decides the step
  // that fails, 286 for the version lookup and 309 for the definition itself.
  const Case cases[] = {
      {"version without a definition", [](testbed::Vobdb &) {}, for_ver, TBS_ST_ERROR, true,
       nullptr},
      {"lookup fails", [](testbed::Vobdb &db) { db.inject_nth(286, 1, 1); }, held, TBS_ST_ERROR,
       false, "Error from VOB database"},
      {"definition fails after the lookup", [](testbed::Vobdb &db) { db.inject_nth(309, 1, 13); },
       held, TBS_ST_ERROR, false, "Trouble communicating with VOB database"},
      {"unknown uuid", [](testbed::Vobdb &) {},
       [](vobh_t h, const Definition &, vob_procdef_rec_t **rec) {
         // The fixture seeds instance(1) only, so this uuid is well formed but unknown.
         const tbs_uuid_t u = instance(9);
         return procdef_fetch(h, &u, nullptr, rec);
       },
       TBS_ST_NOT_FOUND, false, nullptr},
      {"version only", [](testbed::Vobdb &db) { db.inject_nth(309, 1, 1); },
       [](vobh_t h, const Definition &d, vob_procdef_rec_t **) {
         // Starts at 77 to show that the failing call clears the version. If it did not, the
         // lambda returns -1, which differs from the expected TBS_ST_ERROR and fails the case.
         tbs_dbid_t v = 77;
         const tbs_status_t st = procdef_fetch_version(h, &d.uuid, &v);
         return v == 0 ? st : tbs_status_t(-1);
       },
       TBS_ST_ERROR, false, "Error from VOB database"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string vob_name;
    const auto r = with_vob([&](Servers &s) {
      const Definition d = definition(s);
      vobh_t h = handle(s);
      CHILD_CHECK(h != nullptr);
      vob_name = map_get_any_vob_name(h);
      // The child passes the VOB's name to the parent through stderr, where it is cut out again
      // below to build the exact message texts.
      fprintf(stderr, "vob name: %s\n", vob_name.c_str());
      c.arrange(s.db);
      // A recognisable address that is only compared and not followed. After the failure the
      // pointer must be null or still this value; anything else would be a record handed out by a
      // failed call.
      vob_procdef_rec_t *rec = reinterpret_cast<vob_procdef_rec_t *>(&s);
      fresh(s, h);
      CHILD_CHECK_EQ(c.call(h, d, &rec), c.st);
      CHILD_CHECK(rec == nullptr || rec == reinterpret_cast<vob_procdef_rec_t *>(&s));
      CHILD_CHECK(!map_db_trans_in_progress(h));
      // Without a uuid there is nothing to fetch, so the definition must not be asked for.
      if (c.no_definition) CHILD_CHECK_EQ(count_of(sent(s), 309), 0u);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    const size_t at = r.err.find("vob name: ");
    ASSERT_NE(at, std::string::npos);
    // The marker "vob name: " is ten characters long, so the name starts at `at` + 10 and runs to
    // the end of that line.
    const std::string name = r.err.substr(at + 10, r.err.find('\n', at) - at - 10);
    const std::string fetch =
        "Unable to fetch process definition in process VOB \"" + name + "\"\n";
    const std::string none =
        "There is no process definition associated with the specified version\n";
    // The two messages exclude each other: a version without a definition is told apart from a
    // fetch that failed, and it must not surface as a missing dbid either.
    if (c.no_definition) {
      EXPECT_THAT(r.err, HasSubstr(none));
      EXPECT_THAT(r.err, Not(HasSubstr("Unable to fetch process definition")));
      EXPECT_THAT(r.err, Not(HasSubstr("Database identifier (dbid) not found")));
    } else {
      EXPECT_THAT(r.err, HasSubstr(fetch));
      EXPECT_THAT(r.err, Not(HasSubstr(none)));
      if (c.report != nullptr) {
        const size_t report = r.err.find(c.report);
        ASSERT_NE(report, std::string::npos) << r.err;
        // The message that says what was attempted comes first and the database's reason after it.
        EXPECT_LT(r.err.find(fetch), report) << r.err;
      } else {
        // The unknown uuid has no database report on stderr to look for; its reason is expected in
        // the event log.
        EXPECT_THAT(event_log(), HasSubstr("Something not found in VOB database"));
      }
    }
  }
}

// A read whose commit fails hands out nothing: each out is cleared (a definition fetched in it
// is released again) and the failure is the result.
TEST_F(ProcessReads, FailedCommitHandsOutNothing) {
  const auto r = with_vob([&](Servers &s) {
    const Definition d = definition(s);
    db_dbid_t cp = 0, view = 0;
    {
      auto g = s.db.lock();
      vobdb::CheckpointRow row;
      row.title = "nightly";
      // The list must not be empty: an empty one is handed out as null and 0 anyway, and the check
      // after the failed commit would then prove nothing.
      row.csets = {{d.open, 3}};
      cp = vobdb::seed_checkpoint(*s.vob, "cp1", row);
      vobdb::Fixture f(*s.vob);
      vobdb::Object o;
      o.mtype = 55;
      view = f.object(o);
      vobdb::ViewRow v;
      v.uuid = vobtest::uuid(4);
      s.vob->queries.views[view] = v;
      // With this entry the view does have work, so the flag would be 1 if the commit succeeded;
      // the 0 expected below is the result of the failure.
      s.vob->queries.work[901] = vobdb::WorkEntry{0, 0, view};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *name;
      std::function<tbs_status_t()> call;
      std::function<bool()> cleared;
      int releases;  // definitions released by the call
    };
    vob_procdef_rec_t *rec = nullptr;
    tbs_dbid_t version = 77;
    tbs_uuid_t uuid = instance(5);
    // The uuid is the exception among the outs: after the failed commit it must still equal the
    // value the caller put in, so a copy is kept for the comparison.
    const tbs_uuid_t untouched = instance(5);
    vob_checkpoint_info_t info{};
    vob_checkpoint_cset_list_t *entries = nullptr;
    uint32_t n = 9;
    // The outs that are plain numbers start at values other than 0 (77, 9 and -1), so a 0 after
    // the call shows that the call wrote it.
    vob_wkobj_t wk = -1;
    int flag = -1;
    const tbs_uuid_t view_uuid = vobtest::uuid(4);
    const Case cases[] = {
        {"procdef_fetch", [&] { return procdef_fetch(h, &d.uuid, &version, &rec); },
         [&] { return rec == nullptr && version == 0; }, 1},
        {"procdef_fetch_for_ver", [&] { return procdef_fetch_for_ver(h, d.version, &uuid, &rec); },
         [&] { return rec == nullptr && tbs_uuid_eq(&uuid, &untouched); }, 1},
        {"chkpnt_get_info", [&] { return chkpnt_get_info(h, cp, STG_AREA_HEAP, &info); },
         [&] { return info.name == nullptr && info.text == nullptr; }, 0},
        {"chkpnt_get_cset_list",
         [&] { return chkpnt_get_cset_list(h, cp, STG_AREA_HEAP, &entries, &n); },
         [&] { return entries == nullptr && n == 0; }, 0},
        {"state_get_sttype_wkobj", [&] { return state_get_sttype_wkobj(h, d.done, &wk); },
         [&] { return wk == 0; }, 0},
        {"work_view_has_work", [&] { return work_view_has_work(h, &view_uuid, &flag); },
         [&] { return flag == 0; }, 0},
    };
    for (const Case &c : cases) {
      fresh(s, h);
      // Set up again for each case. The failure hits the commit, so the data has been read by then
      // and the call has to take back what it was about to hand out.
      s.db.inject_nth(80, 1, 1);
      const int before = activity_hooks::releases;
      const tbs_status_t st = c.call();
      // The release count is compared as a difference: one for the two calls that had fetched a
      // definition, none for the others.
      if (st != TBS_ST_ERROR || !c.cleared() || activity_hooks::releases != before + c.releases ||
          map_db_trans_in_progress(h)) {
        fprintf(stderr, "%s: %d, released %d\n", c.name, int(st),
                activity_hooks::releases - before);
        CHILD_CHECK(false);
      }
    }
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A release that reports failure must name the VOB in its own message and then give the database's
// reason for it.
TEST_F(ProcessReads, FreeFailureNamesTheVobBeforeTheReport) {
  const auto r = with_vob([&](Servers &s) {
    const Definition d = definition(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    vob_procdef_rec_t *rec = nullptr;
    CHILD_CHECK_EQ(procdef_fetch(h, &d.uuid, nullptr, &rec), 0);
    // Divides the output, so the parent looks only at what was written from here on.
    fprintf(stderr, "--- the release ---\n");
    // The hook still performs the real release and only reports 1 afterwards, so the record is
    // gone despite the error and must not be released a second time.
    activity_hooks::free_status = 1;
    CHILD_CHECK_EQ(procdef_free(h, rec), TBS_ST_ERROR);
    fprintf(stderr, "vob name: %s\n", map_get_any_vob_name(h));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  const size_t at = r.err.find("vob name: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string name = r.err.substr(at + 10, r.err.find('\n', at) - at - 10);
  // Safe to search without a check for the marker, because the child printed it before it could
  // return the status 0 asserted above.
  const std::string release = r.err.substr(r.err.find("--- the release ---"));
  const size_t freed =
      release.find("Unable to free storage for process definition from VOB \"" + name + "\"\n");
  const size_t report = release.find("Error from VOB database: \"" + name + "\"");
  ASSERT_NE(freed, std::string::npos) << r.err;
  ASSERT_NE(report, std::string::npos) << r.err;
  EXPECT_LT(freed, report);
}

// A state's name is found in two steps, from oid to dbid and from dbid to the object. One failure
// is arranged for each step, and each has its own message.
TEST_F(ProcessReads, StateNamesByObjectId) {
  const auto r = with_vob([&](Servers &s) {
    const Definition d = definition(s);
    db_dbid_t hidden = 0;
    tbs_oid_t open_oid{}, hidden_oid{};
    {
      auto g = s.db.lock();
      hidden = vobdb::seed_state(*s.vob, "Hidden", *s.vob->wk(37));
      open_oid = s.vob->find(d.open)->oid;
      hidden_oid = s.vob->find(hidden)->oid;
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    char buf[64];
    CHILD_CHECK_EQ(procdef_get_state_name(h, &open_oid, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "Open");
    char oid_text[64];
    char hidden_text[64];
    tbs_oid_t unknown = open_oid;
    // Changing bits of a real oid gives one that is well formed but differs from that of "Open",
    // so the first step has nothing to find.
    unknown.time_low ^= 0x5a5a5a5a;
    fprintf(stderr, "unknown: %s\n", tbs_oid_to_str(&unknown, oid_text));
    fprintf(stderr, "vob name: %s\n", map_get_any_vob_name(h));
    // Written in the form the message uses for a dbid, hexadecimal with a 0x prefix, so that the
    // parent can compare the text directly.
    snprintf(hidden_text, sizeof hidden_text, "0x%x", unsigned(hidden));
    fprintf(stderr, "hidden: %s\n", hidden_text);
    // The buffer still holds "Open" from the call before, so the empty string checked next shows
    // that a failure clears it.
    CHILD_CHECK_EQ(procdef_get_state_name(h, &unknown, sizeof buf, buf), TBS_ST_ERROR);
    CHILD_CHECK_EQ(std::string(buf), "");
    // The failure is tied to this one object, whichever request touches it. The oid still
    // resolves, and the expected message therefore names the dbid.
    s.db.inject_dbid(testbed::Vobdb::kAnyProc, hidden, 1);
    CHILD_CHECK_EQ(procdef_get_state_name(h, &hidden_oid, sizeof buf, buf), TBS_ST_ERROR);
    CHILD_CHECK_EQ(std::string(buf), "");
    s.db.clear_injections();
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  // Reads back a "key: value" line of the child. For "hidden" the value starts 6 + 2 characters
  // after the match and ends at the newline. A missing key gives an empty string, so the message
  // built from it would not be found.
  auto field = [&](const std::string &key) {
    const size_t at = r.err.find(key + ": ");
    return at == std::string::npos
               ? std::string()
               : r.err.substr(at + key.size() + 2, r.err.find('\n', at) - at - key.size() - 2);
  };
  // The two blanks before VOB belong to the message text, as in the table checked at the end.
  EXPECT_THAT(r.err, HasSubstr("Unable to resolve state OID \"" + field("unknown") +
                               "\" in  VOB \"" + field("vob name") + "\"\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to resolve state dbid \"" + field("hidden") +
                               "\" in  VOB \"" + field("vob name") + "\"\n"));
}

// A state's type may be derived from another one, and the result is the number of the predefined
// type at the root of that chain. Each state is asked for with the handle's caches off and on, and
// the answers must agree.
TEST_F(ProcessReads, StateTypeFromTheRootOfItsChain) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      db_dbid_t state;
      vob_wkobj_t want;
    };
    std::vector<Case> cases;
    db_dbid_t sttype = 0;
    {
      auto g = s.db.lock();
      const auto types = vobdb::seed_state_types(*s.vob);
      // For a state directly of a predefined type the expected result is simply the key under
      // which that type was seeded.
      for (const auto &[number, type] : types)
        cases.push_back(
            {vobdb::seed_state(*s.vob, "S" + std::to_string(number), type), vob_wkobj_t(number)});
      // A user subtype of "complete", and a subtype of that: both count as complete.
      const db_dbid_t review = vobdb::seed_state_type(*s.vob, "reviewed", types.at(39));
      // Two steps from the root: signed_off leads to reviewed and that to 39, so a search that
      // stops at the first parent would miss it.
      const db_dbid_t signed_off = vobdb::seed_state_type(*s.vob, "signed_off", review);
      cases.push_back({vobdb::seed_state(*s.vob, "Reviewed", review), 39});
      cases.push_back({vobdb::seed_state(*s.vob, "SignedOff", signed_off), 39});
      // A user type of no predefined root.
      sttype = vobdb::seed_state_type(*s.vob, "loose", 0);
      // No parent means no predefined root. That is an answer and not an error: the call succeeds
      // and returns 0, which is why `got` starts at -1 below.
      cases.push_back({vobdb::seed_state(*s.vob, "Loose", sttype), 0});
    }
    for (const bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      for (const Case &c : cases) {
        vob_wkobj_t got = -1;
        fresh(s, h);
        CHILD_CHECK_EQ(state_get_sttype_wkobj(h, c.state, &got), 0);
        CHILD_CHECK_EQ(got, c.want);
        // However long the chain is, it has to be followed within one transaction.
        if (!one_pair(sent(s))) {
          fprintf(stderr, "state %u sent%s\n", unsigned(c.state), text_of(sent(s)).c_str());
          CHILD_CHECK(false);
        }
      }
      // Another meta-type only while traced.
      Traced t("vob/state", 1);
      vob_wkobj_t got = -1;
      // `sttype` is the dbid of a state type and not of a state. The traced refusal also sets the
      // out to 0.
      CHILD_CHECK_EQ(state_get_sttype_wkobj(h, sttype, &got), TBS_ST_ERROR);
      CHILD_CHECK_EQ(got, 0);
    }
    CHILD_CHECK(event_log().find("Operation \"state_get_sttype_wkobj\" not supported") !=
                std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Adds direct writes to the two tables that the work queries use: the views by dbid, and the work
// entries by entry id with an activity, a user and a view.
class ViewWork : public ProcessReads {
 protected:
  // View `n` (uuid n) known to the VOB under dbid `dbid`.
  static void known_view(Servers &s, db_dbid_t dbid, int n) {
    // An object of type 55 alone does not make a view known; the lookup by uuid needs this row,
    // and the "never seen" case below leaves it out. Writing the same dbid again replaces the row.
    auto g = s.db.lock();
    vobdb::ViewRow row;
    row.uuid = vobtest::uuid(n);
    row.host = "hostA";
    row.pname = "/views/v" + std::to_string(n);
    s.vob->queries.views[dbid] = row;
  }
  // The entry id is the key, so each piece of work needs its own number; a repeated one would
  // replace the earlier entry and lower the counts that the tests expect.
  static void work(Servers &s, db_dbid_t entry, db_dbid_t activity, db_dbid_t user,
                   db_dbid_t view) {
    auto g = s.db.lock();
    s.vob->queries.work[entry] = vobdb::WorkEntry{activity, user, view};
  }
};

// The answer needs one entry only. The requests are counted to show that the call stops at the
// first one, and that it closes a cursor the database still holds open at that point.
TEST_F(ViewWork, WhetherAViewHasWork) {
  struct Case {
    const char *name;
    bool known;
    int entries;
    int flag;
    size_t scans;   // 256 sent
    size_t closes;  // 6 sent
  };
  // With three entries the first batch returns one and leaves the cursor open, so one close
  // follows. With one entry or none the scan ends by itself. A view that is not known needs no
  // scan at all.
  const Case cases[] = {
      {"never seen", false, 0, 0, 0, 0},
      {"no entry", true, 0, 0, 1, 0},
      {"one entry", true, 1, 1, 1, 0},
      {"more entries: the open cursor is closed", true, 3, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t view = seed(s, 55, "view"), other = seed(s, 55, "other");
      const db_dbid_t act = seed(s, kMtypeActivity, "a");
      const db_dbid_t user = seed(s, kMtypeUser, "ann");
      if (c.known) known_view(s, view, 4);
      known_view(s, other, 5);
      // Work of another view by the same user and activity; it would turn the flag to 1 if the
      // scan were not limited to the view asked for.
      work(s, 900, act, user, other);
      for (int i = 0; i < c.entries; ++i) work(s, 901 + db_dbid_t(i), act, user, view);
      vobh_t h = handle(s);
      CHILD_CHECK(h != nullptr);
      const tbs_uuid_t u = vobtest::uuid(4);
      int flag = -1;
      CHILD_CHECK_EQ(work_view_has_work(h, &u, &flag), 0);
      CHILD_CHECK_EQ(flag, c.flag);
      const auto procs = sent(s);
      // The view is looked up once in each case, known or not, and all requests share one
      // transaction.
      if (!one_pair(procs) || count_of(procs, 160) != 1 || count_of(procs, 256) != c.scans ||
          count_of(procs, 6) != c.closes) {
        fprintf(stderr, "sent%s\n", text_of(procs).c_str());
        CHILD_CHECK(false);
      }
      auto g = s.db.lock();
      // Seen from the database's side, no scan may be left open once the call returns.
      CHILD_CHECK_EQ(s.db.reads().open_scans(), 0u);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    // A view without work, or one the VOB has not seen, is an ordinary answer and must not write
    // anything to stderr.
    EXPECT_EQ(r.err, "");
  }
}

// Empty batches with the cursor still open are asked again; the entry that comes at last ends
// the search and its cursor is closed.
TEST_F(ViewWork, EmptyBatchesWithAnOpenCursorAreAskedAgain) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t view = seed(s, 55, "view");
    known_view(s, view, 4);
    // The reply structures hold pointers to these values rather than the values, so they are
    // static and stay valid for as long as the replies may be used.
    static db_rcursor_h_t open_cursor = 77, closed = 0;
    static int32_t none = 0, one = 1;
    static db_dbid_t entry = 901;
    // Builds one scripted reply. The count and the array length have to agree, and an empty batch
    // carries a null array.
    auto batch = [&](int32_t *count, db_dbid_t *entries) {
      dbgen::Proc<256>::Back b{};
      b.count = count;
      // The cursor is open in each reply, including the one with the entry, so the call has to
      // close it itself.
      b.cursor = &open_cursor;
      b.maximum = 1;
      b.entries.entries_len = uint32_t(*count);
      b.entries.entries_val = *count != 0 ? entries : nullptr;
      return testbed::Vobdb::result_bytes<256>(b);
    };
    // Played in this order: two empty batches, then one with an entry. A call that took an empty
    // batch for the end would return 0 after the first.
    s.db.script_queue(256, {batch(&none, nullptr), batch(&none, nullptr), batch(&one, &entry)});
    dbgen::Proc<6>::Back close{};
    close.cursor = &closed;
    s.db.script_result<6>(close);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t u = vobtest::uuid(4);
    int flag = -1;
    CHILD_CHECK_EQ(work_view_has_work(h, &u, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    const auto procs = sent(s);
    CHILD_CHECK(one_pair(procs) && count_of(procs, 256) == 3 && count_of(procs, 6) == 1);
    std::vector<db_rcursor_h_t> asked, shut;
    s.db.each_request<256>([&](const auto &over) {
      // A missing cursor is recorded as ~0 and not as 0, because 0 is the value expected for the
      // first request. The sequence must be 0, 77, 77: start a scan, then continue the one that
      // was returned.
      asked.push_back(over.cursor != nullptr ? *over.cursor : db_rcursor_h_t(~0u));
      // Activity and user are 0, which leaves them open; the view alone limits the scan, and one
      // entry at a time is enough for a yes or no.
      CHILD_CHECK(over.work == 0 && over.user == 0 && over.view == view && over.maximum == 1);
    });
    s.db.each_request<6>(
        [&](const auto &over) { shut.push_back(over.cursor != nullptr ? *over.cursor : 0); });
    CHILD_CHECK((asked == std::vector<db_rcursor_h_t>{0, 77, 77}));
    CHILD_CHECK((shut == std::vector<db_rcursor_h_t>{77}));
    // A failed lookup of the view: the failure path, the flag 0.
    s.db.inject_nth(160, 1, 1);
    flag = -1;
    CHILD_CHECK_EQ(work_view_has_work(h, &u, &flag), TBS_ST_ERROR);
    CHILD_CHECK_EQ(flag, 0);
    // The failed lookup must still end the transaction that the call had started.
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Error from VOB database"));
}

// Reads work entries in batches with the user and the view as optional filters; the activity is
// left open in the requests.
TEST_F(ViewWork, ItemsOfAViewAndUserOfAnyActivity) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t view = seed(s, 55, "view"), other = seed(s, 55, "other");
    const db_dbid_t a1 = seed(s, kMtypeActivity, "a1"), a2 = seed(s, kMtypeActivity, "a2");
    const db_dbid_t ann = seed(s, kMtypeUser, "ann"), bob = seed(s, kMtypeUser, "bob");
    known_view(s, view, 4);
    known_view(s, other, 5);
    // Ann has 901 and 902 in the view and 904 in the other one, Bob has 903 in the view. That
    // gives 2 for Ann in the view, 3 for anyone in it and 4 without a view.
    work(s, 901, a1, ann, view);
    work(s, 902, a2, ann, view);
    work(s, 903, a1, bob, view);
    work(s, 904, a2, ann, other);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t u = vobtest::uuid(4);
    struct Got {
      db_dbid_t activity, user;
    };
    // Repeats the call with the returned cursor until that is null, and collects what came back.
    // `batch` must not exceed the 8 elements of `items`. Trouble is reported as a list with one
    // odd element, {0, 0} or {1, 1}, whose size of 1 matches none of the expected 2, 3 and 4.
    auto all = [&](tbs_dbid_t user, const tbs_uuid_t *v, int32_t batch) {
      std::vector<Got> out;
      ob_cursor_t *cursor = nullptr;
      ob_work_info_t items[8];
      int calls = 0;
      do {
        int32_t count = -1;
        // The call counter ends the loop if the cursor does not become null, so a broken
        // continuation fails the test instead of hanging it.
        if (work_next_view_items(h, user, v, &cursor, batch, items, &count) != 0 || ++calls > 10)
          return std::vector<Got>{{0, 0}};
        for (int32_t i = 0; i < count; ++i) {
          // Each item names its view, which can only be compared when the caller asked for a
          // particular one.
          if (v != nullptr && !tbs_uuid_eq(&items[i].view, v)) return std::vector<Got>{{1, 1}};
          out.push_back({items[i].activity, items[i].user});
        }
      } while (cursor != nullptr);
      return out;
    };
    // A batch size of 1 makes the two entries arrive through separate calls, so this also tests
    // that the cursor continues where it stopped.
    const auto anns = all(ann, &u, 1);
    CHILD_CHECK(anns.size() == 2 && anns[0].activity == a1 && anns[1].activity == a2 &&
                anns[0].user == ann && anns[1].user == ann);
    bool any_activity = true;
    // Must run before the two reads below: they pass 0 for the user, so their requests would not
    // satisfy this condition.
    s.db.each_request<256>([&](const auto &over) {
      any_activity = any_activity && over.work == 0 && over.user == ann && over.view == view;
    });
    CHILD_CHECK(any_activity);
    // A user of 0 stands for any user, which adds Bob's entry to Ann's two.
    CHILD_CHECK_EQ(all(0, &u, 8).size(), 3u);
    // A null view in addition lifts the last filter, and the entry of the other view is counted as
    // well.
    CHILD_CHECK_EQ(all(0, nullptr, 8).size(), 4u);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Needs no server or handle: it checks the accessor functions and the static contents of the two
// message tables directly.
TEST(ProcessTables, TextsAndIds) {
  struct Row {
    int index;
    const char *text;
  };
  struct Table {
    const imsg_msg_table_t *(*adr)(void);
    const char *subsystem;
    uint16_t set, count;
    std::vector<Row> rows;
  };
  // The rows are samples, picked by position and not by message id; the texts must match to the
  // character, blanks, line ends and format marks included.
  const Table tables[] = {
      {_procdef_vob_msg_table_adr,
       "vob/procdef",
       64,
       88,
       {{2, "Unable to fetch process definition in process VOB \"%s\"\n"},
        {10, "\n%%library %%perl( \"\n%s\n\");\n"},
        {13, "Unable to free storage for process definition from VOB \"%s\"\n"},
        {24, "Unable to resolve state OID \"%s\" in  VOB \"%s\"\n"},
        {29, "'"},
        {30, "There is no process definition associated with the specified version\n"},
        {59, "Unable to resolve state dbid \"0x%x\" in  VOB \"%s\"\n"},
        {69, "\n%%library %%perl( \"\n%.1024s\n\");\n#library text truncated\n"},
        {87, "Unable to resolve oid:%s in vob %s: %s\n"}}},
      {_chkpnt_vob_msg_table_adr,
       "vob/chkpnt",
       65,
       4,
       {{1, "Trouble generating name from format \"%s\".\n"}, {3, "<object not available>"}}},
  };
  for (const Table &want : tables) {
    SCOPED_TRACE(want.subsystem);
    const imsg_msg_table_t *t = want.adr();
    // A second call has to return the same address, so the table exists once and is not rebuilt
    // per call.
    EXPECT_EQ(want.adr(), t);
    EXPECT_STREQ(t->library, "vob_lib");
    EXPECT_STREQ(t->subsystem, want.subsystem);
    EXPECT_EQ(t->set, want.set);
    // Asserted and not merely expected, because the count bounds the loop over the ids, and the
    // sampled positions, up to 87 and 3, rely on it too.
    ASSERT_EQ(t->count, want.count);
    // Ids run from 1 without gaps, so the message at position 2 has the id 3.
    for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->ids[i], i + 1) << i;
    for (const Row &row : want.rows) EXPECT_STREQ(t->texts[row.index], row.text) << row.index;
  }
}

}  // namespace procdef_test
}  // namespace
