// The replay of received entries between two replicas (two_replicas.h): each kind reaches the
// write operation that made it, the kinds without one are refused, an entry naming what this
// VOB lacks is recorded as done, batches of labels go whole, and the print switches follow the
// tracing of "vob/oplog_replay".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "two_replicas.h"
#include "vob/object/ob_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_db.h"

namespace {
namespace oplog_replay_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tworeplicas::Pair;
using vobtest::Servers;

// The name is compared with what the trace writes, so it has to be the operation's exact name
// without the "_loggable" ending, which first_target removes. Several kinds may share one name, as
// 32, 34 and 35 do.
struct Target {
  vob_oplog_op_t op;
  const char *name;
};

// Every kind with a write operation and the operation's name (at VOB feature level 7 and up).
constexpr Target kTargets[] = {
      {1, "replica_create"}, {2, "replica_delete"}, {3, "replica_redefine"}, {4, "obj_set_name"},
      {5, "attype_create"}, {6, "attype_delete"}, {7, "attype_delete_attrs"},
      {8, "attype_redefine"}, {9, "brtype_create"}, {10, "brtype_delete"},
      {11, "brtype_delete_branches"}, {12, "brtype_redefine"}, {13, "eltype_create"},
      {14, "eltype_delete"}, {15, "eltype_delete_elems"}, {16, "eltype_redefine"},
      {17, "hltype_create"}, {18, "hltype_delete"}, {19, "hltype_delete_hlinks"},
      {20, "hltype_redefine"}, {21, "lbtype_create"}, {22, "lbtype_delete"},
      {23, "lbtype_delete_labels"}, {24, "lbtype_redefine"}, {25, "rptype_create"},
      {26, "rptype_delete"}, {27, "rptype_delete_replicas"}, {28, "rptype_redefine"},
      {29, "obj_set_name"}, {30, "slink_create_cat"}, {31, "elem_create_cat"},
      {32, "elem_delete_ebv"}, {33, "elem_create_branch"}, {34, "elem_delete_ebv"},
      {35, "elem_delete_ebv"}, {36, "branch_checkout"}, {37, "branch_uncheckout"},
      {38, "branch_checkin"}, {39, "branch_checkin"}, {40, "branch_reserve"},
      {41, "branch_unreserve"}, {42, "nsdir_catalog_obj"}, {43, "nsdir_uncatalog_obj"},
      {44, "ver_add_label"}, {45, "ver_drop_label"}, {46, "obj_add_attr"}, {47, "obj_drop_attr"},
      {48, "hlink_create"}, {49, "hlink_delete"}, {50, "elem_change_type"},
      {51, "branch_change_type"}, {52, "obj_lock"}, {53, "obj_unlock"}, {54, "obj_protect"},
      {55, "obj_set_master"}, {56, "replica_set_recovery_epoch_row"},
      {57, "replica_ack_recovery_epoch_row"}, {63, "rptype_create"}, {64, "hlink_create"},
      {68, "work_set_user"}, {71, "obj_set_name"}, {72, "hltype_redefine"},
      {73, "replica_delete"}, {74, "slink_delete"}, {75, "obj_set_master"},
      {76, "elem_create_cat"}, {77, "replica_create"}, {78, "replica_redefine"},
      {79, "replica_mark_recovery"}, {80, "event_change_comment"}, {81, "attype_create"},
      {82, "brtype_create"}, {83, "eltype_create"}, {84, "hltype_create"}, {85, "lbtype_create"},
      {87, "attype_redefine"}, {88, "brtype_redefine"}, {89, "eltype_redefine"},
      {90, "lbtype_redefine"}, {92, "actype_create"}, {93, "actype_delete"}, {94, "user_create"},
      {95, "actype_redefine"}, {96, "act_create"}, {98, "act_update"}, {100, "domain_create"},
      {101, "domain_update"}, {102, "role_create"}, {103, "state_create"}, {104, "sttype_create"},
      {105, "sttype_delete"}, {106, "sttype_redefine"}, {108, "act_change_type"},
      {109, "act_move"}, {110, "chkpnt_create"}, {111, "chkpnt_update"}, {112, "hlink_create"},
      {113, "branch_checkout"}, {114, "obj_set_process_var"}, {115, "procdef_assoc_with_ver"},
      {116, "act_delete"}, {117, "chkpnt_delete"}, {118, "act_change_state"},
      {119, "act_change_process"}, {120, "user_update"}, {121, "work_unset_user"},
      {125, "domain_delete"}, {126, "user_delete"}, {127, "role_delete"}, {128, "state_delete"},
      {129, "act_bump_cset_modcnt"}, {130, "act_cset_add_ent"}, {131, "ob_raise_feature_level"},
      {132, "replica_raise_feature_level"}, {133, "ob_set_wk_obj"}, {134, "branch_checkout"},
      {135, "vermap_create"}, {136, "vermap_promote"}, {137, "vermap_import_lbtype"},
      {138, "replica_redefine"}, {139, "elem_create_branch"}, {140, "replica_create"},
      {141, "attype_create"}, {142, "brtype_create"}, {143, "eltype_create"},
      {144, "hltype_create"}, {145, "lbtype_create"}, {146, "rptype_create"},
      {147, "slink_create_cat"}, {148, "elem_create_cat"}, {149, "obj_protect"},
      {150, "actype_create"}, {151, "act_create"}, {152, "domain_create"}, {153, "role_create"},
      {154, "state_create"}, {155, "sttype_create"}, {156, "user_create"}, {157, "chkpnt_create"},
      {159, "hlink_create"}, {160, "eltype_create"}, {161, "eltype_redefine"},
      {162, "vermap_mklabels"}, {163, "vermap_rmlabels"}, {164, "act_cset_add_ent"},
      {165, "elem_set_crde"}, {166, "obj_delete_process_var"}, {167, "chkpnt_create"},
      {168, "replica_redefine"}, {169, "replica_create"}, {170, "elem_create_branch"},
      {171, "branch_checkout"}, {172, "branch_checkin"}, {173, "branch_checkin"},
      {174, "chkpnt_create"}, {175, "branch_checkout"}, {176, "branch_uncheckout"},
      {177, "sfm_stream_set_cspec"}, {178, "sfm_project_create"}, {179, "sfm_project_delete"},
      {180, "sfm_timeline_create"}, {181, "sfm_timeline_delete"}, {182, "sfm_folder_delete"},
      {183, "sfm_folder_create"}, {184, "sfm_folder_set_parent"}, {185, "sfm_project_set_parent"},
      {186, "sfm_activity_create"}, {187, "sfm_activity_delete"}, {188, "sfm_activity_update"},
      {189, "sfm_view_set_activity"}, {190, "sfm_view_unset_activity"},
      {191, "sfm_view_set_stream"}, {192, "sfm_view_unset_stream"}, {193, "sfm_view_create"},
      {194, "sfm_component_create"}, {195, "sfm_baseline_create"},
      {196, "sfm_activity_cset_add_ent"}, {197, "sfm_component_delete"},
      {198, "sfm_baseline_delete"}, {199, "sfm_baseline_set_dep_list"},
      {200, "sfm_baseline_set_desc"}, {201, "obj_update_task"}, {202, "obj_remove_task"},
      {203, "ob_evil_twin_set_info"}, {204, "sfm_stream_create"}, {205, "sfm_stream_delete"},
      {206, "policy_create"}, {207, "policy_redefine"}, {209, "policy_delete"},
      {210, "rolemap_create"}, {211, "rolemap_redefine"}, {213, "obj_set_rolemap"},
      {214, "elem_create_cat"}, {215, "ob_protectvob_set_acl_enforcement"},
};

// The slot B sets in the print test. The expected text there spells it out as "wkobj= 40", so the
// two must change together.
constexpr vob_wkobj_t kSlot = 40;

// The separator the child writes before each kind's replay, so that the parent can cut the
// standard error into one chunk per kind.
constexpr char kMark[] = "@@kind ";

// The first operation of `names` that a chunk of trace output reaches after the dispatcher's
// own trace: a "<name> called" trace (or its logged form's, "<name>_loggable called"), or the
// internal error "<name> not available".
std::string first_target(const std::string &chunk, const std::set<std::string> &names) {
  // Returning a distinct text when the dispatcher's own trace is missing tells a failure of the
  // tracing from a kind that reached the wrong operation or none.
  const size_t start = chunk.find("oplog_replay_entry called");
  if (start == std::string::npos) return "(dispatcher not traced)";
  // The first group is lazy so that the ending falls into the second one: "ver_add_label_loggable
  // called" yields "ver_add_label", the same as the plain form does.
  static const std::regex reached(R"((\w+?)(_loggable)? (called|not available))");
  const std::string rest = chunk.substr(start + 1);
  // Traced functions that are not in the set, such as the dispatcher and helpers, are passed over.
  // The answer is thus the first operation of interest, however many others were traced before it.
  for (std::sregex_iterator it(rest.begin(), rest.end(), reached), end; it != end; ++it)
    if (names.count((*it)[1].str()) != 0) return (*it)[1].str();
  return "(none)";
}

// The chunks of `err` after each mark, by kind.
std::map<int, std::string> chunks(const std::string &err) {
  // Text before the first mark belongs to no kind and is dropped. If a number is marked twice, the
  // later chunk replaces the earlier one.
  std::map<int, std::string> out;
  size_t at = err.find(kMark);
  while (at != std::string::npos) {
    const size_t next = err.find(kMark, at + 1);
    // sizeof counts the terminating null, so sizeof kMark - 1 is the 7 characters of the mark;
    // atoi then reads the digits and stops at the newline.
    const int kind = std::atoi(err.c_str() + at + sizeof kMark - 1);
    out[kind] = err.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
  }
  return out;
}

// The comments of the events on `obj`, in order.
std::vector<std::string> comments(Servers &s, vobdb::Vob *vob, db_dbid_t obj) {
  // The function takes the database lock itself, and the tests call it before taking the lock on
  // their own. The comments are copied, so the result stays valid after the lock is released.
  auto g = s.db.lock();
  std::vector<std::string> out;
  for (const auto &[id, e] : vob->events)
    if (e.object == obj) out.push_back(e.comment);
  return out;
}

// The entry has a null payload of length 0. That is enough to see where the dispatcher sends a
// kind, though not for the operation to succeed. The order is the number that the "Unable to
// replay oplog entry" message shows, while the oplog id is fixed at 1, the first one expected from
// B.
vob_oplog_ent_t bare_entry(vob_oplog_op_t op, const tbs_oid_t &replica, uint32_t order) {
  vob_oplog_ent_t e{};
  e.op = op;
  e.replica_oid = replica;
  e.oplog_id = 1;
  e.order = order;
  return e;
}

// Replays run in a child process, and the parent judges them by what they wrote to standard error.
// Marks written between replays make it possible to tell which text came from which one.
class OplogReplay : public tworeplicas::TwoReplicaTest {
 protected:
  // In the child: each entry of `ops` (without payload) replayed into A from B with every
  // facility traced at level 3; the switches are fixed untraced first.
  int replay_each(Servers &s, vob_feature_level_t level, const std::vector<int> &ops) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper, level);
    CHILD_CHECK(p.a.h != nullptr);
    // The print switches are read once, at the first replay. Fixing them while tracing is off
    // keeps dumps of the entries out of the trace that first_target searches.
    oplog_replay_init_trace();
    CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
    imsg_set_trace_subsys("*");
    imsg_set_trace_verbosity(3);
    for (const int op : ops) {
      std::fprintf(stderr, "%s%d\n", kMark, op);
      std::fflush(stderr);
      // The status of the replay is ignored, since an entry without payload is not meant to apply.
      // What matters is the trace, and that no transaction stays open, for otherwise the next kind
      // would start inside this one's.
      const vob_oplog_ent_t e = bare_entry(op, p.oid_b, 1);
      (void)oplog_replay_entry(p.a.h, &e, nullptr, nullptr);
      std::fflush(stderr);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
    }
    // The last kind's chunk runs to the end of the output, so tracing is turned off before the
    // pair is torn down.
    imsg_set_trace_verbosity(0);
    return 0;
  }
};

// Every kind of the table reaches its operation before any other operation of the table.
TEST_F(OplogReplay, EveryKindReachesItsOperation) {
  std::set<std::string> names;
  std::vector<int> ops;
  for (const Target &t : kTargets) {
    names.insert(t.name);
    ops.push_back(t.op);
  }
  // These two are the forms used below level 7 and are not in the table. With their names in the
  // set, a process variable sent to the activity form at level 8 is reported as such and fails,
  // where it would otherwise be passed over.
  names.insert("act_set_process_var");
  names.insert("act_delete_process_var");
  // The count catches a row lost or added by accident; it has to be raised along with the table.
  ASSERT_EQ(ops.size(), 194u);
  const auto r = with_vob([&](Servers &s) { return replay_each(s, 8, ops); });
  // The trace of 194 kinds is very long, so a failure shows just the beginning of it.
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
  const auto by_kind = chunks(r.err);
  for (const Target &t : kTargets) {
    SCOPED_TRACE(t.op);
    const auto it = by_kind.find(t.op);
    ASSERT_NE(it, by_kind.end());
    EXPECT_EQ(first_target(it->second, names), t.name) << it->second.substr(0, 2000);
  }
}

// The process variables belong to activities below feature level 7, to objects from it.
TEST_F(OplogReplay, ProcessVariablesFollowTheFeatureLevel) {
  const std::set<std::string> names = {"act_set_process_var", "act_delete_process_var",
                                       "obj_set_process_var", "obj_delete_process_var"};
  struct Case {
    vob_feature_level_t level;
    const char *set, *del;
  };
  const Case cases[] = {{6, "act_set_process_var", "act_delete_process_var"},
                        {7, "obj_set_process_var", "obj_delete_process_var"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    // The feature level is given when the pair is made, so each level needs a child of its own.
    // Kind 114 sets a variable and 166 deletes one.
    const auto r = with_vob([&](Servers &s) { return replay_each(s, c.level, {114, 166}); });
    ASSERT_EQ(r.status, 0) << r.err;
    // Not const because of operator[]. A kind without a chunk yields an empty text there, which
    // first_target reports as "(dispatcher not traced)".
    auto by_kind = chunks(r.err);
    EXPECT_EQ(first_target(by_kind[114], names), c.set);
    EXPECT_EQ(first_target(by_kind[166], names), c.del);
  }
}

// A kind without an operation is refused with its name and the entry's order, 1001, and
// changes nothing.
TEST_F(OplogReplay, KindsWithoutOperationAreRefused) {
  struct Case {
    vob_oplog_op_t op;
    const char *name;
  };
  // The cases cover the null kind, two gaps inside the table's range, one of which carries a
  // "(V3)" remark after its name, and 216, the first number past the table's last row.
  const Case cases[] = {{0, "**null oplog op**"},
                        {58, "**unknown oplog op value (58)**"},
                        {122, "**unknown oplog op value (122)** (V3)"},
                        {216, "**unknown oplog op value (216)**"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr);
      uint64_t before = 0;
      {
        auto g = s.db.lock();
        // The digest is taken under the lock in a block of its own, so the lock is free again when
        // the replay runs. Comparing digests catches a change anywhere the digest covers without
        // naming the tables one by one.
        before = p.a.vob->digest();
      }
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      const vob_oplog_ent_t e = bare_entry(c.op, p.oid_b, 7);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &e, nullptr, nullptr), TBS_ST_ERROR);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(p.a.vob->digest(), before);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // Two messages are expected: one gives the reason with the kind's name, the other names the
    // entry by its order, 7, as set in bare_entry above.
    EXPECT_THAT(r.err, HasSubstr(std::string("Operation not supported: ") + c.name + "."));
    EXPECT_THAT(r.err, HasSubstr(std::string("Unable to replay oplog entry 7: ") +
                                 tbs_strerror(TBS_ST_ERROR) + "."));
  }
}

// A "rmtimeline" naming a timeline this VOB lacks: the entry goes into the local log as done,
// with one event on the VOB object naming what was missing, and the rows advance; the same
// entry again is already applied.  Out of sequence, or from a replica unknown here, nothing is
// recorded.
TEST_F(OplogReplay, EntryNamingMissingObjectIsRecordedAsSkipped) {
  enum Kind { kNext, kGap, kUnknownReplica };
  struct Case {
    Kind kind;
    uint32_t id;
    tbs_status_t status;
    const char *message;
  };
  // Nothing from B has been applied yet, so id 1 is the next in sequence and id 2 leaves a gap.
  // The third case has the right id but a sender that A does not know.
  const Case cases[] = {
      {kNext, 1, 0, nullptr},
      {kGap, 2, TBS_ST_ERROR,
       "Nonsequential oplog ids detected: expected this oplog id to be 1.\nThe previous oplog "
       "id from the replica is 0.\n"},
      {kUnknownReplica, 1, TBS_ST_REPLAY_MISSING_INPUT, nullptr},
  };
  const tbs_oid_t missing = vobtest::oid(9901);
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.kind));
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr);
      vob_oplog_data_t d{};
      d.op = 181;
      d.u.rmtimeline.timeline_oid = missing;
      // Replay is still opened for B in the third case; only the sender named in the entry is
      // foreign, so the refusal comes from the entry itself.
      const tbs_oid_t sender = c.kind == kUnknownReplica ? vobtest::oid(9902) : p.oid_b;
      objtest::Entry e = objtest::entry_of(181, d, sender, c.id);
      const db_dbid_t vob_obj = p.a.vob->vob_object();
      // Events are counted before the replay because the set-up may already have left some on the
      // VOB object; the checks look at the difference.
      const size_t events = comments(s, p.a.vob, vob_obj).size();
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &e.ent, nullptr, nullptr), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      const auto after = comments(s, p.a.vob, vob_obj);
      // In both refused cases neither the events nor the log may grow, so that the entry can still
      // be replayed later under the same id.
      if (c.kind != kNext) {
        CHILD_CHECK_EQ(after.size(), events);
        auto g = s.db.lock();
        CHILD_CHECK(p.a.vob->oplog.empty());
        return 0;
      }
      char text[64] = "";
      (void)tbs_oid_to_str(&missing, text);
      CHILD_CHECK_EQ(after.size(), events + 1);
      // rfind with position 0 returns 0 exactly when the comment starts with this text, so
      // whatever follows the oid is left open.
      CHILD_CHECK_EQ(after.back().rfind(std::string("Skipped oplog entry \"rmtimeline\" due to "
                                                    "missing input: ") + text, 0),
                     0u);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(p.a.vob->oplog.size(), 1u);
        const vobdb::OplogEntry &logged = p.a.vob->oplog.begin()->second;
        // The skipped entry is logged under its sender and its own id with the payload bytes as
        // received, not as a new entry of A's.
        CHILD_CHECK(logged.replica == p.a.other && logged.id == 1u);
        CHILD_CHECK(logged.payload == e.bytes);
      }
      // A's own row now says that it has B's entries up to 1. This is what makes the second replay
      // below find the entry already applied: it returns 0 and adds neither an event nor a log
      // entry.
      CHILD_CHECK_EQ(p.row(p.a, p.a.local).at(p.a.other), 1u);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &e.ent, nullptr, nullptr), 0);
      CHILD_CHECK_EQ(comments(s, p.a.vob, vob_obj).size(), events + 1);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(p.a.vob->oplog.size(), 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Batches: empty, one kind each to its batch operation, mixed kinds refused whole.
TEST_F(OplogReplay, LabelBatches) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper);
    CHILD_CHECK(p.a.h != nullptr);
    CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
    // A batch is a list of pointers ended by a null one, so this is the empty batch, which
    // succeeds.
    const vob_oplog_ent_t *none[] = {nullptr};
    CHILD_CHECK_EQ(oplog_replay_entries_in_batch(p.a.h, none, nullptr, nullptr), 0);
    imsg_set_trace_subsys("*");
    imsg_set_trace_verbosity(3);
    for (const vob_oplog_op_t op : {44, 45}) {
      std::fprintf(stderr, "%s%d\n", kMark, op);
      std::fflush(stderr);
      const vob_oplog_ent_t a = bare_entry(op, p.oid_b, 3), b = bare_entry(op, p.oid_b, 4);
      const vob_oplog_ent_t *list[] = {&a, &b, nullptr};
      // The entries have no payload, so the batch is bound to fail and only a status other than 0
      // is required. The trace shows which batch operation was reached, and orders 3 and 4 let the
      // messages be told apart.
      CHILD_CHECK(oplog_replay_entries_in_batch(p.a.h, list, nullptr, nullptr) != 0);
      std::fflush(stderr);
    }
    imsg_set_trace_verbosity(0);
    // This mark closes the chunk of kind 45, so that output of the mixed batch is not counted as
    // part of it.
    std::fprintf(stderr, "%s%d\n", kMark, 0);
    std::fflush(stderr);
    uint64_t before = 0;
    {
      auto g = s.db.lock();
      before = p.a.vob->digest();
    }
    const vob_oplog_ent_t a = bare_entry(44, p.oid_b, 3), b = bare_entry(45, p.oid_b, 4);
    const vob_oplog_ent_t *mixed[] = {&a, &b, nullptr};
    // The first entry alone would be of an accepted kind, but a second one of another kind turns
    // the whole list down, and the digest below shows that nothing was changed.
    CHILD_CHECK_EQ(oplog_replay_entries_in_batch(p.a.h, mixed, nullptr, nullptr),
                   TBS_ST_EINVAL);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(p.a.vob->digest(), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  auto by_kind = chunks(r.err);
  // The two names are matched literally because the traced forms differ: adding shows its
  // "_loggable" form, dropping the plain one.
  EXPECT_THAT(by_kind[44], HasSubstr("ver_add_labels_loggable_in_batch called"));
  EXPECT_THAT(by_kind[45], HasSubstr("ver_drop_labels_in_batch called"));
  // After a failure each entry of the batch is named with the batch's status.
  for (const int op : {44, 45}) {
    EXPECT_THAT(by_kind[op], HasSubstr("Unable to replay oplog entry 3: "));
    EXPECT_THAT(by_kind[op], HasSubstr("Unable to replay oplog entry 4: "));
  }
  // This message is looked up in the event log of the fixture and not in the child's standard
  // error.
  EXPECT_THAT(event_log(),
              HasSubstr("Invalid input arguments to \"oplog_replay_entries_in_batch\""));
  EXPECT_THAT(by_kind[0], Not(HasSubstr("labels_loggable_in_batch called")));
}

// What a replay prints by the tracing of "vob/oplog_replay", read at the first replay: an
// entry applied fresh (phase 1), the same entry again, already applied (2), and a refused
// kind (3).  A full print goes to standard error in plain lines, a show to the trace (each
// printed chunk behind the trace prefix).
TEST_F(OplogReplay, PrintSwitchesFollowTheTraceLevel) {
  // Both arrays are indexed by phase, counted from 0, while the marks in the output count from 1.
  // The texts are plain pointers, so the strings they come from must outlive the cases.
  struct Case {
    int level;
    std::vector<const char *> shown[3], hidden[3];
  };
  const std::string already = std::string("Unable to replay oplog entry 0: ") +
                              tbs_strerror(TBS_ST_REPLAY_ALREADY_DONE) + ".";
  const char *warn = already.c_str();
  const char *going_on = "Continuing replay despite the error.";
  // In a full print the lines follow one another directly. In a show the trace prefix stands
  // between them, so this text cannot match it; the patterns of level 4 begin with "): ", the end
  // of that prefix.
  const char *full_ok = "0:\nop= set_wk_obj\n";
  const char *full_refused = "7:\nop= **unknown oplog op value (58)**\n";
  // Untraced, applied entries and repeats are silent and only the refused kind is printed in full.
  // Level 1 adds the warning and the full print for the repeat, level 2 also the one-line form,
  // and at level 4 the entry goes to the trace in long form and the full print disappears.
  const Case cases[] = {
      {0, {{}, {}, {"Unable to replay oplog entry 7", full_refused}},
       {{"op=", "set_wk_obj"}, {"Unable", "set_wk_obj"}, {}}},
      {1, {{}, {warn, going_on, full_ok}, {full_refused}}, {{"set_wk_obj"}, {}, {}}},
      {2, {{"0: op=set_wk_obj rep=RB id=1\n"}, {warn, going_on, full_ok},
           {"7: op=**unknown oplog op value (58)** rep=RB id=1\n", full_refused}},
       {{full_ok}, {}, {}}},
      {4, {{"): 0:\n", "): op= set_wk_obj\n", "): ------------\n", "): wkobj= 40", "):  (RB)"},
           {warn, going_on},
           {}},
       {{full_ok, going_on}, {full_ok}, {full_refused}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr);
      const auto x = p.twin(15, "x");
      // B's change writes the one log entry that is then carried to A; the second id of the twin
      // is the object's id in B.
      CHILD_CHECK_EQ(ob_set_wk_obj(p.b.h, kSlot, x.second, 1, nullptr), 0);
      // Tracing has to be set before the first replay, when the switches are read. They are not
      // read again, which is why each level runs in its own child.
      if (c.level > 0) {
        imsg_set_trace_subsys("vob/oplog_replay");
        imsg_set_trace_verbosity(c.level);
      }
      auto replay = [](vobh_t h, const vob_oplog_ent_t *e) {
        return oplog_replay_entry(h, e, nullptr, nullptr);
      };
      std::fprintf(stderr, "%s1\n", kMark);
      CHILD_CHECK(p.carry(p.b, p.a, replay) == std::vector<tbs_status_t>{0});
      std::fprintf(stderr, "%s2\n", kMark);
      // Setting the count of carried entries back to 0 sends the same entry again. Its status is
      // still 0, since an entry already applied is at most warned about.
      p.b.carried = 0;
      CHILD_CHECK(p.carry(p.b, p.a, replay) == std::vector<tbs_status_t>{0});
      std::fprintf(stderr, "%s3\n", kMark);
      const vob_oplog_ent_t refused = bare_entry(58, p.oid_b, 7);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &refused, nullptr, nullptr), TBS_ST_ERROR);
      std::fflush(stderr);
      imsg_set_trace_verbosity(0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    auto by_phase = chunks(r.err);
    for (int phase = 0; phase < 3; ++phase) {
      SCOPED_TRACE(phase + 1);
      for (const char *text : c.shown[phase]) {
        EXPECT_THAT(by_phase[phase + 1], HasSubstr(text));
      }
      for (const char *text : c.hidden[phase]) {
        EXPECT_THAT(by_phase[phase + 1], Not(HasSubstr(text)));
      }
    }
  }
}

// A replayed redefinition that changes the value type of a type with attributes may be
// retried (1035): ten attempts at once, then the count and 1001.  With the attributes gone by
// the tenth attempt (another process removing them), the entry applies with no message.
TEST_F(OplogReplay, ConcurrentChangeIsRetriedTenTimes) {
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "attributes removed at the tenth attempt" : "attributes stay");
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr);
      const auto t = p.twin(15, "Size");
      const auto holder = p.twin(20, "REL");
      {
        auto g = s.db.lock();
        // The type is put under B's mastership, matching the replica the entry comes from.
        p.a.vob->modify(t.first, [&](vobdb::Object &o) { o.master = p.a.other; }, true);
        s.db.attr_types().info[t.first].vtype = VOB_VTYPE_STRING;
        db_attr_value_t v{};
        // An attribute of this type on the label type object, together with the string value type
        // set above, is what stands in the way of the change to integer. It stays there unless the
        // hook below clears it.
        s.db.reads().attrs[holder.first].push_back({t.first, v});
      }
      vob_oplog_data_t d{};
      // Kind 87 is dispatched to attype_redefine, the name counted in the trace further down.
      d.op = 87;
      {
        auto g = s.db.lock();
        d.u.modattype.attype_oid = p.a.vob->find(t.first)->oid;
      }
      d.u.modattype.value_info.vtype = VOB_VTYPE_INTEGER;
      d.u.modattype.master_kind = 2;
      objtest::Entry e = objtest::entry_of(87, d, p.oid_b, 1);
      e.ent.order = 5;
      // The switches are fixed before tracing begins, so the trace holds the attempts and not
      // prints of the entry.
      oplog_replay_init_trace();
      // Each attempt starts its write transaction; the tenth attempt's start finds the
      // attributes removed.
      size_t starts = 0, per_attempt = 0;
      if (cleared) {
        s.db.before_each_write_start([&](vobdb::Vob &) {
          ++starts;
          // The first replay measures how many write transactions an attempt starts; per_attempt
          // is 0 then, so nothing is cleared. In the second one the attributes vanish at the first
          // start of the tenth attempt: with 2 starts an attempt that is start 9 * 2 + 1 = 19 of
          // 20.
          if (per_attempt != 0 && starts == 9 * per_attempt + 1) s.db.reads().attrs.clear();
        });
      }
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      imsg_set_trace_subsys("vob/attype");
      imsg_set_trace_verbosity(3);
      std::fprintf(stderr, "%s1\n", kMark);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &e.ent, nullptr, nullptr), TBS_ST_ERROR);
      std::fflush(stderr);
      if (!cleared) return 0;
      per_attempt = starts / 10;
      // The formula in the hook holds only if the starts divide evenly by ten, so this is checked
      // before the counter is reset for the second replay.
      CHILD_CHECK(per_attempt > 0 && starts == 10 * per_attempt);
      starts = 0;
      std::fprintf(stderr, "%s2\n", kMark);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &e.ent, nullptr, nullptr), 0);
      std::fflush(stderr);
      // The hook refers to locals of this lambda, so it is removed before they go out of scope.
      s.db.before_each_write_start(nullptr);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.db.attr_types().info[t.first].vtype, VOB_VTYPE_INTEGER);
      // One log entry in all: the replay that gave up after ten attempts left none behind, and its
      // id was still free for the second.
      CHILD_CHECK_EQ(p.a.vob->oplog.size(), 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    auto by_phase = chunks(r.err);
    const std::string &failed = by_phase[1];
    size_t attempts = 0;
    // The search moves on by one character from each hit, so every attempt's trace is counted
    // once.
    for (size_t at = failed.find("attype_redefine called"); at != std::string::npos;
         at = failed.find("attype_redefine called", at + 1))
      ++attempts;
    EXPECT_EQ(attempts, 10u);
    EXPECT_THAT(failed, HasSubstr("Element was modified 10 times during this operation."));
    EXPECT_THAT(failed, HasSubstr(std::string("Unable to replay oplog entry 5: ") +
                                  tbs_strerror(TBS_ST_ERROR) + "."));
    if (cleared) {
      EXPECT_THAT(by_phase[2], Not(HasSubstr("Element was modified")));
      EXPECT_THAT(by_phase[2], Not(HasSubstr("Unable to replay")));
    }
  }
}

// A payload of another kind than the entry's is refused by the operation, traced or not, and
// changes nothing.
TEST_F(OplogReplay, PayloadOfAnotherKindIsRefused) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr);
      const auto x = p.twin(15, "x");
      vob_oplog_data_t d{};
      d.op = 44;
      {
        auto g = s.db.lock();
        // The label payload names an object that does exist in A, so the refusal cannot be put
        // down to missing input, which would be recorded as skipped with status 0.
        d.u.mklabel.obj_oid = p.a.vob->find(x.first)->oid;
      }
      // The entry says 133 while its payload was built as 44; this mismatch is the whole point of
      // the test.
      objtest::Entry e = objtest::entry_of(133, d, p.oid_b, 1);
      uint64_t before = 0;
      {
        auto g = s.db.lock();
        before = p.a.vob->digest();
      }
      // Tracing brings extra printing into play around the replay; the status and the unchanged
      // digest must be the same with it and without it.
      if (traced) {
        imsg_set_trace_subsys("*");
        imsg_set_trace_verbosity(1);
      }
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      CHILD_CHECK_EQ(oplog_replay_entry(p.a.h, &e.ent, nullptr, nullptr), TBS_ST_EINVAL);
      imsg_set_trace_verbosity(0);
      // The refusal must not leave a transaction open on the handle, whichever step it came from.
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(p.a.vob->digest(), before);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace oplog_replay_test
}  // namespace
