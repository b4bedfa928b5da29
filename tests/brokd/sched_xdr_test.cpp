// The scheduler's records on the wire (golden bytes written from the record layouts), the id
// text forms and the message table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rpc/rpc.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brokd/sched.h"
#include "brokd/sched_utl.h"
#include "host_fixture.h"
#include "tbs/tbs_status.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// Returns the bytes written, or an empty vector if the filter refuses the object, which is how the
// tests recognise a refusal. A record longer than 4096 bytes would look the same, so the buffer
// must stay larger than any record tested.
template <typename T>
Bytes encode(int (*f)(XDR *, T *, ez_xdr_context_t), T *obj) {
  Bytes buf(4096);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), buf.size(), XDR_ENCODE);
  const bool ok = f(&x, obj, 0) != 0;
  buf.resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return buf;
}

// Decodes the whole of `bytes`; what was decoded, even part way, is released by the caller.
template <typename T>
bool decode(int (*f)(XDR *, T *, ez_xdr_context_t), const Bytes &bytes, T *obj) {
  XDR x;
  xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(bytes.data())), bytes.size(),
                XDR_DECODE);
  // Leftover bytes count as a failure, so a filter that reads too little cannot pass.
  const bool ok = f(&x, obj, 0) != 0 && xdr_getpos(&x) == bytes.size();
  xdr_destroy(&x);
  return ok;
}

// Writes each word as four bytes, highest first, as XDR does: 0x11 becomes 00 00 00 11.
Bytes be(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
  return b;
}

// On the wire these are the five words 1, 0, 0xFFFFFFFF, 86399 and 0 that recur in the expected
// bytes below.
sched_common_sched_t defaults() {
  return {SCHED_NOW, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME, 0};
}

// A null text travels as the length 0xFFFFFFFF and an empty one as length 0, neither with any
// bytes after it. Decoding must keep them apart.
TEST(SchedXdr, NullAndEmptyTextsDifferOnTheWire) {
  char empty[] = "";
  sched_www_t www{nullptr, empty, nullptr, 7};
  const Bytes bytes = encode(xdr_sched_www_t, &www);
  EXPECT_EQ(bytes, be({0xFFFFFFFF, 0, 0xFFFFFFFF, 7}));
  sched_www_t back{};
  ASSERT_TRUE(decode(xdr_sched_www_t, bytes, &back));
  EXPECT_EQ(back.user, nullptr);
  ASSERT_NE(back.identity, nullptr);
  EXPECT_STREQ(back.identity, "");
  EXPECT_EQ(back.time, 7);
  xdr_ez_free(&back, xdr_sched_www_t, 0);
}

// The kind comes first, then the five common words, then the arm's own fields. A monthly arm sends
// only the day form it selects: here frequency 2, day kind 1 and the pair 5, 5, without the day
// number.
TEST(SchedXdr, ScheduleArmsInWireOrder) {
  sched_schedule_t monthly{};
  monthly.kind = SCHED_KIND_MONTHLY;
  monthly.u.monthly = {defaults(), 2, SCHED_MDS_DAY_ORDINAL, 0, {SCHED_MDS_ORDINAL_LAST, 5}};
  EXPECT_EQ(encode(xdr_sched_schedule_t, &monthly),
            be({1, 1, 0, 0xFFFFFFFF, 86399, 0, 2, 1, 5, 5}));
  sched_schedule_t weekly{};
  weekly.kind = SCHED_KIND_WEEKLY;
  weekly.u.weekly = {defaults(), 1, 0x11};
  EXPECT_EQ(encode(xdr_sched_schedule_t, &weekly), be({2, 1, 0, 0xFFFFFFFF, 86399, 0, 1, 0x11}));
  sched_schedule_t seq{};
  seq.kind = SCHED_KIND_SEQUENTIAL;
  // A sequential schedule has no common part, so two words are the whole record.
  seq.u.follows_job_id = 42;
  EXPECT_EQ(encode(xdr_sched_schedule_t, &seq), be({4, 42}));
  sched_schedule_t back{};
  // The other monthly form: after the common words come frequency 3, day kind 0 and the single day
  // number 15.
  ASSERT_TRUE(decode(xdr_sched_schedule_t, be({1, 1, 0, 0xFFFFFFFF, 86399, 0, 3, 0, 15}), &back));
  EXPECT_EQ(back.u.monthly.day_kind, SCHED_MDS_DAY_NUMBER);
  EXPECT_EQ(back.u.monthly.day_number, 15);
  EXPECT_EQ(back.u.monthly.frequency, 3);
}

// A kind outside the known set must be refused when encoding and when decoding, so a bad record
// can neither be sent nor accepted.
TEST(SchedXdr, KindsThatDoNotTravelFailBothWays) {
  struct Case {
    const char *name;
    int32_t kind;
    int32_t day_kind;
    Bytes wire;
  };
  const Case kCases[] = {
      {"kind 0", 0, 0, be({0, 0})},
      {"kind 5", 5, 0, be({5, 0})},
      {"monthly day kind 2", SCHED_KIND_MONTHLY, 2, be({1, 1, 0, 0xFFFFFFFF, 86399, 0, 1, 2, 3})},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    sched_schedule_t s{};
    s.kind = c.kind;
    s.u.monthly = {defaults(), 1, c.day_kind, 3, {1, 1}};
    EXPECT_TRUE(encode(xdr_sched_schedule_t, &s).empty());
    sched_schedule_t back{};
    EXPECT_FALSE(decode(xdr_sched_schedule_t, c.wire, &back));
  }
}

TEST(SchedXdr, TimesTravelAsOneInt) {
  sched_common_sched_t c = defaults();
  EXPECT_EQ(encode(xdr_sched_common_sched_t, &c), be({1, 0, 0xFFFFFFFF, 86399, 0}));
  // This value needs 33 bits. Encoding must fail, since cutting it to 32 bits would silently send
  // 0.
  c.start_date = int64_t(1) << 32;
  EXPECT_TRUE(encode(xdr_sched_common_sched_t, &c).empty());

  sched_job_ro_properties_t ro{};
  ro.job_id = 9;
  ro.next_run_time = SCHED_NEXT_RUN_COMPLETED;
  const Bytes bytes = encode(xdr_sched_job_ro_properties_t, &ro);
  // predefined, job id, next run time, then the two www records and the rest.
  ASSERT_GE(bytes.size(), 12u);
  // Twelve bytes are the first three words. The completed marker travels as 0xFFFFFFFF and must
  // come back as -1, with its sign kept.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), be({0, 9, 0xFFFFFFFF}));
  sched_job_ro_properties_t back{};
  ASSERT_TRUE(decode(xdr_sched_job_ro_properties_t, bytes, &back));
  EXPECT_EQ(back.next_run_time, -1);
  xdr_ez_free(&back, xdr_sched_job_ro_properties_t, 0);
}

// The rw properties of a daily job with one argument and no notifications, as bytes.
Bytes rw_wire(uint32_t arg_count, uint32_t array_count) {
  // The one-letter name takes two words, its length and the letter padded to four bytes. Next come
  // a null text, kind 3 with its common words and frequency, task 5 and the argument count twice.
  // Passing different counts builds a contradictory record.
  Bytes b =
      be({1, 'n' << 24, 0xFFFFFFFF, 3, 1, 0, 0xFFFFFFFF, 86399, 0, 1, 5, arg_count, array_count});
  // Writes as many arguments as the second count says, so in a bad record only the disagreement
  // between the counts is wrong.
  for (uint32_t i = 0; i < array_count; ++i) {
    const Bytes arg = be({1, 'a' << 24});
    b.insert(b.end(), arg.begin(), arg.end());
  }
  const Bytes tail = be({0, 0, 0, 0});
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(SchedXdr, CountedArraysCarryTheirCountTwice) {
  char name[] = "n", arg[] = "a";
  char *args[] = {arg};
  sched_job_rw_properties_t p{};
  p.name = name;
  p.schedule.kind = SCHED_KIND_DAILY;
  p.schedule.u.daily = {defaults(), 1};
  p.task_id = 5;
  p.arg_count = 1;
  p.args = args;
  EXPECT_EQ(encode(xdr_sched_job_rw_properties_t, &p), rw_wire(1, 1));

  sched_job_rw_properties_t back{};
  ASSERT_TRUE(decode(xdr_sched_job_rw_properties_t, rw_wire(1, 1), &back));
  int equal = 0;
  // Comparing the decoded job with the original checks all compared fields at once, in place of
  // one expectation per field.
  sched_utl_equal_job_rw_properties(nullptr, &p, &back, &equal);
  EXPECT_EQ(equal, 1);
  xdr_ez_free(&back, xdr_sched_job_rw_properties_t, 0);

  // The first count stays 1 while the array claims 2 or 0 entries, and both must be refused.
  for (uint32_t second : {2u, 0u}) {
    SCOPED_TRACE(second);
    sched_job_rw_properties_t bad{};
    EXPECT_FALSE(decode(xdr_sched_job_rw_properties_t, rw_wire(1, second), &bad));
    // Decoding stops part way, after the name has already been read, so even a failed result has
    // to be released.
    xdr_ez_free(&bad, xdr_sched_job_rw_properties_t, 0);
  }
}

// A handle travels as its id. A null job handle is sent as 0 and a null run handle as two zero
// words.
TEST(SchedXdr, HandlesAndHeader) {
  sched_job_h_t none = nullptr;
  EXPECT_EQ(encode(xdr_sched_job_h_t, &none), be({0}));
  sched_rjob_h_t no_run = nullptr;
  EXPECT_EQ(encode(xdr_sched_rjob_h_t, &no_run), be({0, 0}));
  sched_job_h_t job = nullptr;
  // Decoding a nonzero id creates a handle, which the caller must free. Freeing also sets the
  // variable to null, and asking a null handle for its id gives 0.
  ASSERT_TRUE(decode(xdr_sched_job_h_t, be({77}), &job));
  ASSERT_NE(job, nullptr);
  sched_job_id_t id = 0;
  EXPECT_EQ(sched_job_get_id(nullptr, job, &id), 0);
  EXPECT_EQ(id, 77u);
  sched_job_free_handle(nullptr, &job);
  EXPECT_EQ(job, nullptr);
  sched_job_get_id(nullptr, nullptr, &id);
  EXPECT_EQ(id, 0u);

  sched_hdr_req_t hdr{};
  hdr.identity.kind = CREDUTL_AUTH_QUILLON_NAMES;
  strcpy(hdr.identity.domain, "D");
  strcpy(hdr.identity.host, "h");
  const Bytes bytes = encode(xdr_sched_hdr_req_t, &hdr);
  EXPECT_EQ(bytes, be({0, 0, 0, 1, 'D' << 24, 1, 'h' << 24}));
  Bytes bad = bytes;
  bad[3] = 1;  // the reserved word must be 0
  sched_hdr_req_t back{};
  EXPECT_FALSE(decode(xdr_sched_hdr_req_t, bad, &back));
}

TEST(SchedXdr, TaskRecordAndUtcForms) {
  char name[] = "t", path[] = "C:\\t.exe";
  sched_task_t t{};
  t.id = 3;
  t.name = name;
  t.pathname = path;
  t.run_as.uid = SCHED_NO_RUN_AS_USER;
  t.run_as.gid = SCHED_NO_RUN_AS_USER;
  const Bytes bytes = encode(xdr_sched_task_t, &t);
  ASSERT_FALSE(bytes.empty());
  // The id 3, then the name as length 1 and a padded letter.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), be({3, 1, 't' << 24}));
  sched_task_t back{};
  ASSERT_TRUE(decode(xdr_sched_task_t, bytes, &back));
  EXPECT_STREQ(back.pathname, "C:\\t.exe");
  EXPECT_EQ(back.ui_info, nullptr);
  EXPECT_EQ(back.run_as.uid, SCHED_NO_RUN_AS_USER);
  xdr_ez_free(&back, xdr_sched_task_t, 0);

  // Negative values are sent in two's complement: -5 becomes 0xFFFFFFFB.
  sched_utc_hdr_t hdr{-5, -2, 3};
  EXPECT_EQ(encode(xdr_sched_utc_hdr_t, &hdr), be({0xFFFFFFFB, 0xFFFFFFFE, 3}));
}

TEST(SchedIds, TextForms) {
  char b[SCHED_ID_STR_SIZE];
  // Task ids are printed as signed and job ids as unsigned, so the same value reads "-1" in one
  // form and "4294967295" in the other. The parse of "-1" at the end shows that the task form
  // converts back.
  EXPECT_STREQ(sched_task_id_to_str(nullptr, 4294967295u, b), "-1");
  EXPECT_STREQ(sched_job_id_to_str(nullptr, 4294967295u, b), "4294967295");
  // Leading digits are enough: "12ab" counts as an id and is read as 12, while a text that starts
  // with a letter is refused.
  EXPECT_EQ(sched_job_is_id_str(nullptr, "12ab"), 1);
  EXPECT_EQ(sched_job_is_id_str(nullptr, "ab"), 0);
  EXPECT_EQ(sched_task_is_id_str(nullptr, "7"), 1);
  sched_job_id_t id = 0;
  EXPECT_EQ(sched_job_id_from_str(nullptr, "12ab", &id), 0);
  EXPECT_EQ(id, 12u);
  sched_task_id_t task = 0;
  EXPECT_EQ(sched_task_id_from_str(nullptr, "-1", &task), 0);
  EXPECT_EQ(task, 4294967295u);
}

class SchedIdsOutput : public qltest::HostTest {};

TEST_F(SchedIdsOutput, BadIdTextsPrintTheirMessage) {
  const auto r = qltest::run_child([] {
    sched_job_id_t id = 5;
    sched_task_id_t task = 5;
    const int job = sched_job_id_from_str(nullptr, "ab", &id);
    const int t = sched_task_id_from_str(nullptr, "x1", &task);
    // A text that is refused must leave the caller's variable alone, so both ids still hold 5.
    CHILD_CHECK(job == TBS_ST_ERROR && t == TBS_ST_ERROR && id == 5 && task == 5);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Not a job id string \"ab\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Not a task id string \"x1\".\n"));
}

// Each id is its index plus one, so message 109 sits at index 108. Adding or moving a text shifts
// the ones after it, which the checks on the count and the fixed positions would show.
TEST(SchedMsgs, TableByIndex) {
  const imsg_msg_table_t *t = _sched_brokd_msg_table_adr();
  ASSERT_EQ(t, _sched_brokd_msg_table_adr());
  EXPECT_STREQ(t->library, "brokd_lib");
  EXPECT_STREQ(t->subsystem, "scheduler");
  EXPECT_EQ(t->set, 1);
  ASSERT_EQ(t->count, 151);
  EXPECT_STREQ(t->texts[108], "Syntax error on line %d.\n");
  EXPECT_EQ(t->ids[108], 109);
  EXPECT_EQ(t->ids[0], 1);
  EXPECT_EQ(t->ids[150], 151);
  EXPECT_STREQ(t->texts[0], "Unable to get id for task named \"%s\".\n");
  EXPECT_STREQ(t->texts[150],
               "Too many failures trying to get properties for job on host (\"%s\")\n");
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->ids[i], i + 1);
}

// Only the monthly, weekly and daily kinds have a common part. For the others the result is null,
// which callers must allow for.
TEST(SchedUtl, CommonPartOfTheKinds) {
  sched_schedule_t s{};
  for (int32_t kind : {SCHED_KIND_MONTHLY, SCHED_KIND_WEEKLY, SCHED_KIND_DAILY}) {
    s.kind = kind;
    EXPECT_NE(sched_utl_get_common_sched(&s), nullptr) << kind;
  }
  s.kind = SCHED_KIND_SEQUENTIAL;
  EXPECT_EQ(sched_utl_get_common_sched(&s), nullptr);
  s.kind = 0;
  EXPECT_EQ(sched_utl_get_common_sched(&s), nullptr);
}

}  // namespace
