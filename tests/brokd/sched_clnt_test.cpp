// The scheduler client against the scheduler stand-in behind a stand-in broker; every case
// runs in a child process that starts its own stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brokd/sched.h"
#include "sched_fixture.h"
#include "tbs/tbs_status.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SchedClnt : public qltest::SchedTest {};

TEST_F(SchedClnt, NullHostOpensTheLocalSchedulerWithTheCallersIdentity) {
  const auto r = child([&] {
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    CHILD_CHECK_NE(h, nullptr);
    // A null host is kept as a null name; no local host name is filled in.
    CHILD_CHECK_EQ(sched_get_hostname(h), nullptr);
    sched_->set_time(1234567);
    int64_t now = 0;
    CHILD_CHECK_EQ(sched_get_time(h, &now), 0);
    CHILD_CHECK_EQ(now, 1234567);
    // Takes the address of the handle and clears it, which is what makes the second call harmless.
    sched_free_handle(&h);
    sched_free_handle(&h);  // NULL: nothing
    CHILD_CHECK_EQ(h, nullptr);

    // The request header: 0, 0, then the caller's string identity; the contact carries 1.
    sched_hdr_req_t hdr{};
    testbed::Bytes rest;
    // Picks the latest request of the given procedure, so the time call made since then does not
    // get in the way. `rest` receives the bytes behind the header.
    CHILD_CHECK(last_request(*local_, SCHED_PROC_CONTACT, &hdr, &rest));
    // Worked out before free_hdr, because the identity strings belong to the decoded header.
    const bool header = hdr.reserved == 0 && hdr.id_reserved == 0 &&
                        hdr.identity.kind == CREDUTL_AUTH_QUILLON_STRINGS &&
                        hdr.identity.host[0] != '\0' && hdr.identity.strings.user != nullptr;
    free_hdr(&hdr);
    CHILD_CHECK(header);
    // The contact's own argument is a single big-endian word of value 1. The exit status 7 marks
    // this comparison.
    if (rest != testbed::Bytes{0, 0, 0, 1}) return 7;
    // Opening without a host must not reach the remote broker at all.
    CHILD_CHECK(remote_->requests_of(SCHED_PROC_CONTACT).empty());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SchedClnt, NamedHostKeepsItsName) {
  const auto r = child([&] {
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle("hostA", &h), 0);
    // The name is compared while the handle is still open, since it is asked of the handle.
    const bool named =
        sched_get_hostname(h) != nullptr && strcmp(sched_get_hostname(h), "hostA") == 0;
    sched_free_handle(&h);
    // The named host is contacted once, through the remote broker.
    CHILD_CHECK(named && remote_->requests_of(SCHED_PROC_CONTACT).size() == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SchedClnt, ContactFailuresReleaseEverything) {
  struct Case {
    const char *name;
    uint32_t version;
    int32_t status;
    int expected;
    bool message;
  };
  // A wrong version fails without a message even though the contact itself returned 0. A refused
  // contact passes its status on and is reported.
  static const Case kCases[] = {
      {"server version 2", 2, 0, TBS_ST_VERSION_MISMATCH, false},
      {"contact refused", 1, TBS_ST_ERROR, TBS_ST_ERROR, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A new child for each row, so the version and status set for one do not carry over to the
    // other.
    const auto r = child([&] {
      sched_->set_contact(c.version, c.status);
      sched_handle_t *h = nullptr;
      const int rc = sched_get_handle(nullptr, &h);
      // A failed open must leave the handle null, so the caller has nothing to free.
      CHILD_CHECK(rc == c.expected && h == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.message)
      EXPECT_THAT(r.err, HasSubstr("Operation \"sched_contact\" failed: "));
    else
      EXPECT_THAT(r.err, Not(HasSubstr("sched_contact")));
  }
}

TEST_F(SchedClnt, EveryOperationMakesOneAttemptWhenTheBrokerIsGone) {
  const auto r = child([&] {
    sched_handle_t *h = nullptr;
    // The handle is opened while the broker still runs, so the failures below come from the
    // operations and not from the contact.
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    // The calls write into a connection the broker has closed: a process that does so must
    // not die of the broken pipe (this child is its own process).
    signal(SIGPIPE, SIG_IGN);
    local_->stop();
    // A job handle is a pointer to a job id, and a running job's handle points to a small record.
    // Cells on the stack do here, because no reply will ever come back for them.
    sched_job_id_t cell = 7;
    sched_job_h_t job = &cell;
    sched_rjob_t rcell{7, 0};
    sched_rjob_h_t rjob = &rcell;
    sched_job_rw_properties_t props = daily("j", 1);
    sched_job_rw_properties_utc_t utc{{0, 0, 0}, props};
    sched_job_properties_t out{};
    sched_job_properties_utc_t out_utc{};
    sched_job_completion_info_t info{};
    // These start at zero, and count and mask are checked after the loop: a failed call must not
    // write to its outputs.
    uint32_t count = 0, mask = 0, id = 0;
    int32_t flag = 0;
    int64_t now = 0;
    char name[16];
    // The name serves only to report an operation that failed to fail. Many outputs are null,
    // which must not stop the call from being sent.
    const std::vector<std::pair<const char *, std::function<int()>>> ops = {
        {"sched_get_jobs", [&] { return sched_get_jobs(h, &count, nullptr); }},
        {"sched_has_info_changed", [&] { return sched_has_info_changed(h, &flag); }},
        {"sched_get_tasks", [&] { return sched_get_tasks(h, &count, nullptr); }},
        {"sched_job_create", [&] { return sched_job_create(h, &props, nullptr, &mask); }},
        {"sched_job_create_utc", [&] { return sched_job_create_utc(h, &utc, nullptr, &mask); }},
        {"sched_job_delete", [&] { return sched_job_delete(h, nullptr, 1); }},
        {"sched_job_lookup_by_id", [&] { return sched_job_lookup_by_id(h, 7, nullptr); }},
        {"sched_job_lookup_by_name", [&] { return sched_job_lookup_by_name(h, "j", nullptr); }},
        {"sched_job_get_properties", [&] { return sched_job_get_properties(h, job, &out); }},
        {"sched_job_get_properties_utc",
         [&] { return sched_job_get_properties_utc(h, job, &out_utc); }},
        {"sched_job_set_properties",
         [&] { return sched_job_set_properties(h, job, &props, &mask); }},
        {"sched_job_set_properties_utc",
         [&] { return sched_job_set_properties_utc(h, job, &utc, &mask); }},
        {"sched_job_has_info_changed", [&] { return sched_job_has_info_changed(h, job, &flag); }},
        {"sched_rjob_get_handle", [&] { return sched_rjob_get_handle(h, job, nullptr); }},
        {"sched_rjob_get_completion_info",
         [&] { return sched_rjob_get_completion_info(h, rjob, &info); }},
        {"sched_rjob_run_job", [&] { return sched_rjob_run_job(h, job, nullptr); }},
        {"sched_rjob_terminate", [&] { return sched_rjob_terminate(h, rjob); }},
        {"sched_task_exists", [&] { return sched_task_exists(h, 1, &flag); }},
        {"sched_task_name_to_id", [&] { return sched_task_name_to_id(h, "t", &id); }},
        {"sched_task_id_to_name", [&] { return sched_task_id_to_name(h, 1, sizeof name, name); }},
        {"sched_get_time", [&] { return sched_get_time(h, &now); }},
        {"sched_get_acl", [&] { return sched_get_acl(h, nullptr); }},
        {"sched_set_acl", [&] { return sched_set_acl(h, nullptr); }},
        {"sched_check_acc", [&] { return sched_check_acc(h, 0x1); }},
        {"sched_get_app_perms", [&] { return sched_get_app_perms(h, nullptr, &count, nullptr); }},
    };
    int failed = 0;
    for (const auto &[op, call] : ops) {
      // A lost connection gives -1 from every operation. The loop goes on after a wrong result, so
      // one run names all the offenders in the error output.
      if (call() != -1) {
        fprintf(stderr, "no failure: %s\n", op);
        ++failed;
      }
    }
    // Freeing has to work even though the broker behind the handle is gone.
    sched_free_handle(&h);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK_EQ(mask, 0);
    // No reply was read, so no string may have been placed in the properties.
    CHILD_CHECK_EQ(out.rw.name, nullptr);
    CHILD_CHECK_EQ(failed, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Each operation must have printed its own message. The ending "_V2:" keeps similar names apart:
  // "sched_job_create_V2:" is not found inside "sched_job_create_utc_V2:".
  for (const char *op : {"sched_get_jobs_V2:",
                         "sched_has_info_changed_V2:",
                         "sched_get_tasks_V2:",
                         "sched_job_create_V2:",
                         "sched_job_create_utc_V2:",
                         "sched_job_delete_V2:",
                         "sched_job_lookup_by_id_V2:",
                         "sched_job_lookup_by_name_V2:",
                         "sched_job_get_properties_V2:",
                         "sched_job_get_properties_utc_V2:",
                         "sched_job_set_properties_V2:",
                         "sched_job_set_properties_utc_V2:",
                         "sched_job_has_info_changed_V2:",
                         "sched_rjob_get_handle_V2:",
                         "sched_rjob_get_completion_info_V2:",
                         "sched_rjob_run_job_V2:",
                         "sched_rjob_terminate_V2:",
                         "sched_task_exists_V2:",
                         "sched_task_name_to_id_V2:",
                         "sched_task_id_to_name_V2:",
                         "sched_get_time_V2:",
                         "sched_get_acl_V2:",
                         "sched_set_acl_V2:",
                         "sched_check_acc_V2:",
                         "sched_get_app_perms_V2:"})
    EXPECT_THAT(r.err, HasSubstr(op));
}

TEST_F(SchedClnt, GetJobsHandsOverTheArrayAndNullOutParametersStillCall) {
  const auto r = child([&] {
    const sched_job_rw_properties_t a = daily("first", 1), b = daily("second job", 2);
    // The order matters: the jobs come back in the order they were added, and the second one has
    // id 2.
    sched_->add_job(a);
    sched_->add_job(b);
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    // With both outputs null the caller learns only the status, but the request still goes out, as
    // the count of one below shows.
    CHILD_CHECK_EQ(sched_get_jobs(h, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(local_->requests_of(SCHED_PROC_GET_JOBS).size(), 1);
    uint32_t count = 0;
    sched_job_properties_t *jobs = nullptr;
    CHILD_CHECK_EQ(sched_get_jobs(h, &count, &jobs), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_NE(jobs, nullptr);
    // The comparisons run before the free, because the names live in the array.
    const bool same = strcmp(jobs[0].rw.name, "first") == 0 &&
                      strcmp(jobs[1].rw.name, "second job") == 0 && jobs[1].ro.job_id == 2 &&
                      jobs[1].rw.schedule.kind == SCHED_KIND_DAILY;
    // The array belongs to the caller, who hands back its count along with its address; the
    // pointer is cleared on return.
    sched_free_jobs(h, count, &jobs);
    sched_free_jobs(h, count, &jobs);  // NULL: nothing
    sched_free_handle(&h);
    CHILD_CHECK(same && jobs == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SchedClnt, TaskNameIsCutToTheBuffer) {
  const auto r = child([&] {
    const std::string longname(100, 'n');
    sched_->add_task(3, longname, "C:\\bin\\t.exe");
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    char buffer[80];
    // Filled with 'x' so that a NUL in the last byte can only have been written by the call.
    memset(buffer, 'x', sizeof buffer);
    const int rc = sched_task_id_to_name(h, 3, sizeof buffer, buffer);
    // Of the 100 characters 79 fit, and the 80th byte takes the NUL. Cutting the name is no error:
    // the status is still 0.
    const bool cut = rc == 0 && buffer[79] == '\0' && strlen(buffer) == 79 &&
                     std::string(buffer) == longname.substr(0, 79);
    // The size travels after the id.
    sched_hdr_req_t hdr{};
    testbed::Bytes rest;
    // Read before the second lookup, since last_request gives the latest request of a procedure
    // and id 9 would replace id 3.
    CHILD_CHECK(last_request(*local_, SCHED_PROC_TASK_ID_TO_NAME, &hdr, &rest));
    free_hdr(&hdr);
    char small[4] = "abc";
    // An unknown task gives 1002 and leaves the buffer as it was, so "abc" must survive.
    const int unknown = sched_task_id_to_name(h, 9, sizeof small, small);
    sched_free_handle(&h);
    CHILD_CHECK(cut);
    // Two big-endian words: the task id 3 and the buffer size 80.
    if (rest != testbed::Bytes{0, 0, 0, 3, 0, 0, 0, 80}) return 4;
    CHILD_CHECK(unknown == 1002 && strcmp(small, "abc") == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SchedClnt, JobDeleteSendsAnAbsentHandleForANullAddress) {
  const auto r = child([&] {
    const sched_job_rw_properties_t p = daily("doomed", 1);
    const uint32_t id = sched_->add_job(p);
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    // Without an address there is no job to name, so the scheduler answers 1002. The client does
    // not refuse the call itself.
    CHILD_CHECK_EQ(sched_job_delete(h, nullptr, 1), 1002);
    sched_hdr_req_t hdr{};
    testbed::Bytes rest;
    CHILD_CHECK(last_request(*local_, SCHED_PROC_JOB_DELETE, &hdr, &rest));
    free_hdr(&hdr);
    // The first word, 0, stands for the absent handle and the second is the 1 passed as the last
    // argument.
    if (rest != testbed::Bytes{0, 0, 0, 0, 0, 0, 0, 1}) return 4;

    sched_job_h_t job = nullptr;
    CHILD_CHECK_EQ(sched_job_lookup_by_id(h, id, &job), 0);
    CHILD_CHECK_NE(job, nullptr);
    CHILD_CHECK_EQ(*job, id);
    // A second pointer to the same handle. The delete sets `job` to null without freeing what it
    // pointed to, so without this copy the memory could not be released.
    sched_job_h_t held = job;
    const int rc = sched_job_delete(h, &job, 1);
    // The reply carries no handle; the one held before stays the caller's.
    const bool cleared = rc == 0 && job == nullptr;
    sched_job_free_handle(h, &held);
    sched_free_handle(&h);
    CHILD_CHECK(cleared);
    CHILD_CHECK_EQ(held, nullptr);
    const auto deleted = sched_->deleted();
    // Exactly one deletion arrived, with the looked-up id and the 1 given by the caller. The
    // earlier call without a handle deleted nothing.
    CHILD_CHECK(deleted.size() == 1 && deleted[0].first == id && deleted[0].second == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SchedClnt, AJobsLifeThroughTheProcedures) {
  const auto r = child([&] {
    sched_->add_task(5, "backup", "C:\\bin\\backup.exe", "ui");
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    sched_task_id_t task = 0;
    CHILD_CHECK_EQ(sched_task_name_to_id(h, "backup", &task), 0);
    CHILD_CHECK_EQ(task, 5);
    // Starts at -1 to show that both answers are written. A task that does not exist is a normal
    // result, status 0 with the flag 0.
    int32_t exists = -1;
    CHILD_CHECK_EQ(sched_task_exists(h, 5, &exists), 0);
    CHILD_CHECK_EQ(exists, 1);
    CHILD_CHECK_EQ(sched_task_exists(h, 6, &exists), 0);
    CHILD_CHECK_EQ(exists, 0);

    char arg0[] = "-v";
    char *args[] = {arg0};
    // The job refers to the task by the id just looked up, so the properties read back later must
    // show task 5.
    sched_job_rw_properties_t p = daily("nightly", task);
    p.arg_count = 1;
    p.args = args;
    sched_job_h_t job = nullptr;
    // 99 must be overwritten: a job without problems sets the mask to 0.
    uint32_t mask = 99;
    CHILD_CHECK_EQ(sched_job_create(h, &p, &job, &mask), 0);
    CHILD_CHECK_NE(job, nullptr);
    CHILD_CHECK_EQ(mask, 0);
    sched_job_id_t id = 0;
    sched_job_get_id(h, job, &id);
    sched_job_h_t by_name = nullptr;
    CHILD_CHECK_EQ(sched_job_lookup_by_name(h, "nightly", &by_name), 0);
    CHILD_CHECK_EQ(*by_name, id);
    // The lookup returned a handle of its own, separate from `job`, and it has to be freed
    // separately.
    sched_job_free_handle(h, &by_name);

    sched_job_properties_t props{};
    CHILD_CHECK_EQ(sched_job_get_properties(h, job, &props), 0);
    // Everything is compared before the properties are freed, because the name and arguments are
    // released with them. The free also clears the name, as checked below.
    const bool read = props.ro.job_id == id && props.rw.arg_count == 1 &&
                      strcmp(props.rw.args[0], "-v") == 0 && props.rw.task_id == 5;
    sched_free_job_properties(h, &props);
    CHILD_CHECK(read);
    CHILD_CHECK_EQ(props.rw.name, nullptr);

    int32_t changed = -1;
    // Neither the status nor the flag is checked here. What counts is the 1 returned after the
    // properties have been set.
    sched_job_has_info_changed(h, job, &changed);
    p.delete_when_completed = 1;
    CHILD_CHECK_EQ(sched_job_set_properties(h, job, &p, &mask), 0);
    CHILD_CHECK_EQ(sched_job_has_info_changed(h, job, &changed), 0);
    CHILD_CHECK_EQ(changed, 1);

    // This one clock value turns up three times below: as the start of the run, in its completion
    // information, and as the time sent with the UTC properties.
    sched_->set_time(5000);
    sched_rjob_h_t run = nullptr;
    CHILD_CHECK_EQ(sched_rjob_run_job(h, job, &run), 0);
    CHILD_CHECK_NE(run, nullptr);
    CHILD_CHECK_EQ(run->job_id, id);
    CHILD_CHECK_EQ(run->started, 5000);
    sched_job_completion_info_t info{};
    CHILD_CHECK_EQ(sched_rjob_get_completion_info(h, run, &info), 0);
    CHILD_CHECK_EQ(info.started, 5000);
    CHILD_CHECK_EQ(sched_free_job_completion_info(h, &info), 0);
    CHILD_CHECK_EQ(info.pid, nullptr);
    // Ending the run does not release its handle; the client's copy is freed on the next line.
    CHILD_CHECK_EQ(sched_rjob_terminate(h, run), 0);
    sched_rjob_free_handle(h, &run);
    CHILD_CHECK_EQ(run, nullptr);

    sched_job_properties_utc_t utc{};
    CHILD_CHECK_EQ(sched_job_get_properties_utc(h, job, &utc), 0);
    CHILD_CHECK_EQ(utc.hdr.time, 5000);
    CHILD_CHECK_EQ(utc.props.rw.delete_when_completed, 1);
    // The UTC record has no free call of its own here. The ordinary one is given the properties
    // inside it.
    sched_free_job_properties(h, &utc.props);

    uint32_t count = 0;
    sched_task_t *tasks = nullptr;
    CHILD_CHECK_EQ(sched_get_tasks(h, &count, &tasks), 0);
    CHILD_CHECK_EQ(count, 1);
    CHILD_CHECK_EQ(strcmp(tasks[0].ui_info, "ui"), 0);
    // The task was added without a user to run as, and that is shown by this special value rather
    // than by 0.
    CHILD_CHECK_EQ(tasks[0].run_as.uid, SCHED_NO_RUN_AS_USER);
    sched_free_tasks(h, count, &tasks);

    // The scheduler's findings and refusals pass through unchanged.
    sched_->set_problems(0x20000);
    sched_job_h_t none = nullptr;
    CHILD_CHECK_EQ(sched_job_create(h, &p, &none, &mask), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(mask, 0x20000);
    CHILD_CHECK_EQ(none, nullptr);
    // The status applies to this one procedure. The job still exists, so the refusal below can
    // come only from here.
    sched_->set_status(SCHED_PROC_JOB_LOOKUP_BY_ID, TBS_ST_EACCES);
    CHILD_CHECK_EQ(sched_job_lookup_by_id(h, id, &none), TBS_ST_EACCES);
    CHILD_CHECK_EQ(none, nullptr);
    sched_job_free_handle(h, &job);
    sched_free_handle(&h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Covers the access list on its way to the scheduler and back, single permission checks, and the
// table of permission names with its generic map.
TEST_F(SchedClnt, AclAndApplicationPermissions) {
  const auto r = child([&] {
    sched_->set_app_perms({{"JobRead", 0x1}, {"JobWrite", 0x2}}, 0x1, 0x3, 0x1, 0x3, 0x1);
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    tbs_acl_h_t acl = nullptr;
    CHILD_CHECK_EQ(tbs_acl_create(&acl), 0);
    char empty[] = "";
    tbs_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, empty, empty};
    CHILD_CHECK_EQ(tbs_acl_set_entry(acl, &everyone, 0x3), 0);
    const int set = sched_set_acl(h, acl);
    // Freed before the status is checked, so a failed check leaves nothing behind. The same
    // variable then receives the list that the scheduler returns.
    tbs_acl_free(&acl);
    CHILD_CHECK_EQ(set, 0);
    CHILD_CHECK_EQ(sched_->acl_entries(), 1);
    CHILD_CHECK_EQ(sched_get_acl(h, &acl), 0);
    CHILD_CHECK_NE(acl, nullptr);
    CHILD_CHECK_EQ(tbs_acl_num_entries(acl), 1);
    tbs_acl_free(&acl);

    CHILD_CHECK_EQ(sched_check_acc(h, 0x1), 0);
    CHILD_CHECK_EQ(sched_check_acc(h, 0x2), TBS_ST_EACCES);

    strutl_flag_item_t *items = nullptr;
    uint32_t count = 0;
    tbs_acl_generic_map_t map{};
    CHILD_CHECK_EQ(sched_get_app_perms(h, &items, &count, &map), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_NE(items, nullptr);
    // The names belong to the array, so they are compared before sched_free_app_perms releases it.
    // That call also clears the pointer and the map.
    const bool names = strcmp(items[0].name, "JobRead") == 0 && items[1].value == 0x2 &&
                       map.read == 0x1 && map.change == 0x3 && map.full == 0x3;
    sched_free_app_perms(h, &items, count, &map);
    CHILD_CHECK(names);
    CHILD_CHECK_EQ(items, nullptr);
    CHILD_CHECK_EQ(map.change, 0);
    sched_free_app_perms(h, &items, count, &map);  // NULL: nothing
    // All outputs may be null, and the call then reports only its status.
    CHILD_CHECK_EQ(sched_get_app_perms(h, nullptr, nullptr, nullptr), 0);
    sched_->set_status(SCHED_PROC_GET_APP_PERMS, TBS_ST_EACCES);
    // `items` is null from the free above and must stay null when the call is refused.
    const int refused = sched_get_app_perms(h, &items, &count, &map);
    sched_free_handle(&h);
    CHILD_CHECK(refused == TBS_ST_EACCES && items == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
