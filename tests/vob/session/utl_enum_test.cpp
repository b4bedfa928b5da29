// The smaller enumerations in text and back, durations, the policy ACL of a meta-type and
// event descriptions.
#include "vob/session/utl_enum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ks/imsg.h"
#include "utl_enum_rows.h"
#include "vob/session/utl.h"
#include "vob/session/utl_msgs.h"

namespace {
namespace utl_enum_test {

using ::testing::HasSubstr;

// The block runs from kUtlEnumBase up to but not including kUtlEnumEnd, so its last text sits at
// kUtlEnumEnd - 1.
TEST(UtlEnum, TheBlockFollowsTheOperationLogNames) {
  const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
  // This has to be an ASSERT: the reads below index the table up to kUtlEnumEnd - 1 and would run
  // past its end if it were shorter.
  ASSERT_GE(t->count, size_t(vob::kUtlEnumEnd));
  EXPECT_STREQ(t->texts[vob::kUtlEnumBase], "**null event kind**");
  EXPECT_EQ(t->ids[vob::kUtlEnumBase], 520);
  EXPECT_STREQ(t->texts[vob::kUtlEnumEnd - 1], "v3 chevent");
  // Ids must rise strictly over the whole table, not just this block. Gaps pass, but a duplicate
  // or a swapped pair stops the test at the first bad index.
  for (size_t i = 1; i < t->count; ++i) ASSERT_GT(t->ids[i], t->ids[i - 1]) << i;
}

// Each row pairs a routine with one value, so a new enumeration needs only new rows. A value
// without a text still yields a printable string, usually with the number in it.
TEST(UtlEnum, ValuesPrintTheirTexts) {
  struct Case {
    const char *(*routine)(int32_t);
    int32_t value;
    const char *text;
  };
  // Unknown values can lie inside a range as well as past its end: event kind 4 falls between 3
  // and 5, and storage item 26 between 25 and 27. The fallback wording differs from routine to
  // routine.
  const Case cases[] = {
      {utl_evkind_to_str, 3, "checkout"},
      {utl_evkind_to_str, 5, "lock"},
      {utl_evkind_to_str, 9, "import"},
      {utl_evkind_to_str, 4, "**unknown event kind (4)**"},
      {utl_evkind_to_str, 10, "**unknown event kind (10)**"},
      {utl_poolkind_to_str, 3, "cleartext pool"},
      {utl_poolkind_to_name, 2, "derived"},
      {utl_poolkind_to_name, 7, "unknown_pool_kind_7"},
      {utl_occurs_to_str, 2, "one version per branch"},
      {utl_globalness_to_str, 2, "this VOB (local copy of global type)"},
      {utl_mergetype_to_str, -1, "**unknown mergetype value (-1)**"},
      {utl_trkind_to_str, 2, "post-operation"},
      {utl_traction_kind_to_str, 6, "execute (Windows only)"},
      {utl_master_kind_to_str, 2, "unshared"},
      {utl_replica_preserve_to_str, 0, "**null preserve mode**"},
      {utl_replica_preserve_to_str, 3, "permissions-preserving"},
      {utl_namegen_rule_to_str, 3, "name generated if no user-supplied name"},
      {utl_acl_enforced_to_str, 0, "<unknown>"},
      {utl_acl_enforced_to_str, 3, "feature level 9 enabled"},
      {utl_sched_priority_to_str, 0, "none"},
      {utl_sched_priority_to_str, 100, "do_not_level"},
      {utl_sched_priority_to_str, 55, "unknown_priority_value_55"},
      {utl_stg_item_to_str, 25, "tdadm server ACL data base file"},
      {utl_stg_item_to_str, 26, "**unknown VOB storage item (26)**"},
      {utl_stg_item_to_str, 27, "VOB hostname file"},
      {utl_property_to_str, 0, "**null property**"},
      {utl_property_to_str, 53, "name"},
      {utl_property_to_str, 99, "vob_replication"},
      {utl_property_to_str, 100, "**unknown property (100)**"},
      {utl_process_strerror, 20, "invalid this-object type"},
      {utl_process_strerror, 21, "unknown_process_app_status_21"},
      {utl_procdef_op_to_str, 26, "unsetwork"},
      {utl_procdef_op_to_str, 27, "unknown_procdef_op_27"},
      {utl_policy_acl_type_to_str, 2, "element"},
      {utl_policy_acl_type_to_str, 44, "rolemap"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.routine(c.value), c.text) << c.value;
}

// Matching is case-sensitive and takes whole words only: "Name" and the prefix "postop" both give
// 0. For priorities 0 is also the value of "none", so a caller can't tell that word from a bad one
// by the result.
TEST(UtlEnum, WordsParseExactly) {
  struct Case {
    int32_t (*parser)(const char *);
    const char *word;
    int32_t value;
  };
  // The policy ACL words don't round-trip. "element" parses to 5, yet the printing routine gives
  // "element" for meta-type 2.
  const Case cases[] = {
      {utl_str_to_property, "name", 53},
      {utl_str_to_property, "activities", 1},
      {utl_str_to_property, "vob_replication", 99},
      {utl_str_to_property, "**null property**", 0},
      {utl_str_to_property, "Name", 0},
      {utl_str_to_property, nullptr, 0},
      {utl_str_to_sched_priority, "none", 0},
      {utl_str_to_sched_priority, "lowest", 10},
      {utl_str_to_sched_priority, "do_not_level", 100},
      {utl_str_to_sched_priority, "HIGH", 0},
      {utl_str_to_policy_acl_type, "element", 5},
      {utl_str_to_policy_acl_type, "rolemap", 44},
      {utl_str_to_policy_acl_type, "elem", 0},
      {utl_str_to_procdef_op, "all", 1},
      {utl_str_to_procdef_op, "unsetwork", 26},
      {utl_str_to_procdef_op, "**null procdef op**", 0},
      {utl_str_to_procdef_action_type, "postop_fail", 3},
      {utl_str_to_procdef_action_type, "postop", 0},
      {utl_str_to_procdef_exec_type, "basic", 2},
      {utl_str_to_procdef_exec_type, "Perl", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.parser(c.word), c.value) << (c.word != nullptr ? c.word : "(null)");
  // Starting at -1 shows that the parser writes the output even for "none". Both "none" and a bad
  // word leave 0 there, so only the return value, 1 against 0, separates them.
  vob_mtype_t mtype = -1;
  EXPECT_EQ(utl_str_to_pvar_type("none", &mtype), 1);
  EXPECT_EQ(mtype, 0);
  EXPECT_EQ(utl_str_to_pvar_type("brtype", &mtype), 2);
  EXPECT_EQ(mtype, 14);
  EXPECT_EQ(utl_str_to_pvar_type("nonsense", &mtype), 0);
  EXPECT_EQ(mtype, 0);
}

// A meta-type without a policy ACL prints its error and gives an empty text, never NULL.
TEST(UtlEnum, APolicyAclWordOfAnotherMetaTypeIsEmpty) {
  // The capture ends before the first assertion, so a failing ASSERT can't return with stderr
  // still redirected.
  testing::internal::CaptureStderr();
  const char *text = utl_policy_acl_type_to_str(11);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_THAT(err, HasSubstr("**unknown meta type (11)**"));
}

// A working day is 28800 seconds, or eight hours: 1.5 days make 43200. 1e12 days would exceed an
// int32_t and are held at INT32_MAX.
TEST(UtlEnum, DurationsCountWorkingDays) {
  EXPECT_EQ(utl_days_to_duration(1.5), 43200);
  EXPECT_EQ(utl_days_to_duration(-0.5), -14400);
  EXPECT_EQ(utl_days_to_duration(1e12), INT32_MAX);
  // One second short of a day is about 0.99997 and must not be rounded up to 1.
  EXPECT_LT(utl_duration_to_days(28799), 1.0);
  EXPECT_GT(utl_duration_to_days(28799), 0.99);
  // The seconds are read unsigned: a negative duration is a very long one.
  EXPECT_DOUBLE_EQ(utl_duration_to_days(-28800), 4294938496.0 / 28800.0);
  EXPECT_NEAR(utl_duration_to_days(-28800), 149129.81, 0.005);
  EXPECT_DOUBLE_EQ(utl_duration_to_days(INT32_MIN), 2147483648.0 / 28800.0);
}

// Meta-type 2 finds the entry stored under 5, while 1 finds its own number. The result points into
// the caller's array, so it lives only as long as that list.
TEST(UtlEnum, PolicyAclsOfAMetaType) {
  vob_oplog_policy_acl_t entries[2] = {};
  entries[0].mtype = 1;
  entries[1].mtype = 5;
  const vob_policy_acl_list_t list{2, entries};
  const vob_oplog_policy_acl_t *got = nullptr;
  EXPECT_EQ(utl_get_obj_acl_from_policy_info(2, &list, &got), 0);
  EXPECT_EQ(got, &entries[1]);
  EXPECT_EQ(utl_get_obj_acl_from_policy_info(1, &list, &got), 0);
  EXPECT_EQ(got, &entries[0]);
  // The pointer still holds the previous hit here, so this also shows that a miss clears it.
  EXPECT_EQ(utl_get_obj_acl_from_policy_info(43, &list, &got), TBS_ST_NOT_FOUND);
  EXPECT_EQ(got, nullptr);
}

TEST(UtlEnum, EventsDescribeThemselves) {
  struct Case {
    vob_op_t op;
    vob_evkind_t kind;
    vob_mtype_t mtype;
    const char *text;
  };
  // The operation alone doesn't fix the text. Operation 16 changes with the meta-type (8 or 11),
  // and 21 and 25 change with the event kind.
  const Case cases[] = {
      {10, 3, 8, "checkout version"},
      {23, 0, 8, "remove label from version"},
      {16, 0, 8, "destroy data of version"},
      {16, 0, 11, "destroy version on branch"},
      {86, 0, 1, "raise family feature level"},
      {21, 1, 5, "create file element"},
      {21, 6, 5, "make hyperlink on file element"},
      {25, 2, 2, "destroy hyperlink in directory element"},
      {25, 6, 2, "remove hyperlink from directory element"},
  };
  for (const Case &c : cases) {
    vob_event_info_t e{};
    e.op = c.op;
    e.kind = c.kind;
    const std::string text = utl_event_to_str(nullptr, &e, 0, c.mtype);
    EXPECT_EQ(text, c.text) << c.op;
  }
  // The operation's long name alone, or with the object text.
  vob_event_info_t e{};
  e.op = 96;
  // Both sides become std::string because EXPECT_EQ on two char pointers would compare addresses,
  // not text.
  EXPECT_EQ(std::string(utl_event_to_str(nullptr, &e, 0, 1)), std::string(utl_op_to_long_str(96)));
  // With the same meta-type 1, operation 30 appends the object text and 96 does not, so the
  // operation decides whether it appears.
  e.op = 30;
  EXPECT_EQ(std::string(utl_event_to_str(nullptr, &e, 0, 1)),
            std::string(utl_op_to_long_str(30)) + " versioned object base");
}

}  // namespace utl_enum_test
}  // namespace
