// The scheduler stand-in: decodes each request with the system's own filters, answers from its
// in-memory tables or from what the test scripted.
#include "testbed/brokd/sched_standin.h"

#include <rpc/rpc.h>
#include <string.h>

#include <functional>

#include "ks/ks_xdr.h"
#include "tbs/tbs_xdr.h"

namespace testbed {

namespace {

// Answers the scheduler procedures from tables of jobs and tasks, an access list and answers
// scripted by the test. The constructor registers the procedure numbers, and all of them lead to
// handle, which holds one lock for the whole call. It deals with contact first, then with a
// scripted status, and only then with the tables. Requests are read through read_request, and
// replies are written by functions that put the cells down in wire order while the lock is still
// held. The setters and getters for tests share that lock.
constexpr int32_t kNotFound = 1002;
constexpr int32_t kAccessDenied = 1063;
constexpr int32_t kInvalid = 1072;

using Writer = std::function<int(XDR *)>;

// Encodes into a buffer of 1 << 20 bytes (1048576) and cuts it to the length written. A failed
// filter, including one that runs out of room, gives an empty result, which callers take as
// failure.
Bytes write(const Writer &f) {
  Bytes buf(1 << 20);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), static_cast<u_int>(buf.size()),
                XDR_ENCODE);
  const bool ok = f(&x) != 0;
  // Read before xdr_destroy ends the stream.
  const u_int n = xdr_getpos(&x);
  xdr_destroy(&x);
  buf.resize(ok ? n : 0);
  return buf;
}

Answer reply(const Writer &f) {
  Answer a;
  a.results = write(f);
  // A reply that cannot be encoded becomes an RPC error, so the client does not get a truncated
  // one.
  if (a.results.empty()) a.stat = SYSTEM_ERR;
  return a;
}

// A reply of the status alone followed by `absent` optional cells.
Answer status_reply(int32_t status, int absent) {
  // The number of absent cells must match the procedure's reply layout, or the client decodes out
  // of step. A status with two absent cells takes 12 bytes, four for each item.
  return reply([=](XDR *x) {
    int32_t s = status;
    if (!xdr_int(x, &s)) return 0;
    for (int i = 0; i < absent; ++i) {
      bool_t no = FALSE;
      if (!xdr_bool(x, &no)) return 0;
    }
    return 1;
  });
}

// An XDR optional is a TRUE followed by its value, so the caller must write the value right after
// this. An absent one is FALSE with nothing behind it.
int present(XDR *x) {
  bool_t yes = TRUE;
  return xdr_bool(x, &yes);
}
int absent(XDR *x) {
  bool_t no = FALSE;
  return xdr_bool(x, &no);
}
// The parameter is a copy, which gives the filter an address to read from. It suits encoding only,
// since a decoded value would be lost.
int put_u32(XDR *x, uint32_t v) { return xdr_u_int(x, &v); }
int put_i32(XDR *x, int32_t v) { return xdr_int(x, &v); }

// Decodes the header and then `args`; the header's strings are released at once.
bool read_request(const Request &r, const std::function<int(XDR *)> &args) {
  XDR x;
  xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(r.args.data())),
                static_cast<u_int>(r.args.size()), XDR_DECODE);
  sched_hdr_req_t hdr{};
  bool ok = xdr_sched_hdr_req_t(&x, &hdr, 0) != 0;
  // Done whether or not the header decoded, so strings from a partial decode go too.
  xdr_ez_free(&hdr, reinterpret_cast<ez_xdrproc_t>(xdr_sched_hdr_req_t), 0);
  // Skipped after a bad header, so callers must initialise the variables that args fills. If args
  // itself fails, the caller frees whatever it allocated. A null args accepts the request on its
  // header alone.
  if (ok && args) ok = args(&x) != 0;
  xdr_destroy(&x);
  return ok;
}

// Frees what the object points to and not the object, so a heap object needs a free afterwards.
template <typename T>
void release(int (*filter)(XDR *, T *, ez_xdr_context_t), T *object) {
  xdr_ez_free(object, reinterpret_cast<ez_xdrproc_t>(filter), 0);
}

// A deep copy through the wire form.
bool copy_rw(const sched_job_rw_properties_t &from, sched_job_rw_properties_t *to) {
  // Encoding and decoding again gives the target its own strings, independent of the caller's.
  Bytes b = write([&](XDR *x) {
    return xdr_sched_job_rw_properties_t(x, const_cast<sched_job_rw_properties_t *>(&from), 0);
  });
  if (b.empty()) return false;
  // The decoder needs null pointers to allocate into. Earlier contents are overwritten without
  // being freed, so the target must own nothing.
  memset(static_cast<void *>(to), 0, sizeof *to);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(b.data()), static_cast<u_int>(b.size()), XDR_DECODE);
  const bool ok = xdr_sched_job_rw_properties_t(&x, to, 0) != 0;
  xdr_destroy(&x);
  if (!ok) release(xdr_sched_job_rw_properties_t, to);
  return ok;
}

// The pointer lasts only as long as the string does unchanged. Used for records that are encoded
// and not freed through their filter.
char *c(const std::string &s) { return const_cast<char *>(s.c_str()); }

}  // namespace

// Owns the memory under rw and releases it on destruction. Jobs are therefore handled by pointer,
// as a copied job would release the same memory twice.
struct Sched::Job {
  uint32_t id = 0;
  sched_job_rw_properties_t rw{};
  // States shown one per property read. step is the index of the next one and stops at the last.
  std::vector<RunState> script;
  size_t step = 0;
  // Both times zero means not run yet, a start without an end means running, and a non-zero end
  // means finished.
  RunState state;
  // Raised by set_properties. seen_changes holds the value at the last query, and the two differ
  // while news is waiting.
  uint32_t changes = 0;
  uint32_t seen_changes = 0;
  ~Job() { release(xdr_sched_job_rw_properties_t, &rw); }

  // The properties as they travel; the texts point into this job.
  int write_props(XDR *x, int64_t now) {
    static const std::string kUser = "user", kHost = "host", kPid = "4242";
    sched_job_ro_properties_t ro{};
    ro.job_id = id;
    // Always 60 past the scripted clock, whatever the job's own properties say: at 1000 this is
    // 1060.
    ro.next_run_time = now + 60;
    ro.created = {c(kUser), nullptr, c(kHost), now};
    ro.last_modified = ro.created;
    // A state started at 100 and not ended shows as running since 100. Once it ends at 150, the
    // running part is empty and the completion runs from 100 to 150.
    const bool running = state.started != 0 && state.ended == 0;
    ro.running_status = {running ? c(kPid) : nullptr, running ? state.started : 0};
    if (state.ended != 0)
      ro.last_completion = {c(kPid), state.started, state.ended, state.exit_status,
                            state.messages.empty() ? nullptr : c(state.messages)};
    return xdr_sched_job_rw_properties_t(x, &rw, 0) && xdr_sched_job_ro_properties_t(x, &ro, 0);
  }
};

Sched::Sched(Brokd &brokd) {
  tbs_acl_create(&acl_);
  // Each handler keeps its own copy of the number, which handle needs to choose the case. A number
  // without a case there is answered as unavailable.
  for (uint32_t p : {36u, 37u, 38u, 39u, 40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 48u,
                     49u, 50u, 51u, 52u, 53u, 54u, 55u, 56u, 58u, 59u, 68u, 69u, 70u})
    brokd.server().on(p, [this, p](const Request &r) { return handle(p, r); });
}

Sched::~Sched() { tbs_acl_free(&acl_); }

int Sched::acl_entries() const {
  std::lock_guard<std::mutex> g(lock_);
  // set_acl stores the list as decoded, so a null one is counted as having no entries.
  return acl_ != nullptr ? tbs_acl_num_entries(acl_) : 0;
}

// Contact has its own status, because handle answers it before looking at statuses_. set_status
// has no effect on that procedure.
void Sched::set_contact(uint32_t version, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  version_ = version;
  contact_status_ = status;
}
void Sched::set_status(uint32_t proc, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  // Zero must remove the record. A stored zero would still take the scripted branch and answer
  // success with empty cells.
  if (status == 0)
    statuses_.erase(proc);
  else
    statuses_[proc] = status;
}
void Sched::set_problems(uint32_t mask) {
  std::lock_guard<std::mutex> g(lock_);
  problems_ = mask;
}
// Affects the property reads only. The next count of them answer this status, then the tables
// answer again.
void Sched::fail_reads(int count, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  reads_to_fail_ = count;
  read_status_ = status;
}
void Sched::set_time(int64_t now) {
  std::lock_guard<std::mutex> g(lock_);
  now_ = now;
}
void Sched::set_app_perms(std::vector<std::pair<std::string, uint32_t>> names, uint32_t read,
                          uint32_t change, uint32_t execute, uint32_t full, uint32_t granted) {
  std::lock_guard<std::mutex> g(lock_);
  perm_names_ = std::move(names);
  // The order read, change, execute, full is the order in which get_app_perms sends them.
  map_[0] = read;
  map_[1] = change;
  map_[2] = execute;
  map_[3] = full;
  granted_ = granted;
}
// Copied into each job when a client creates it, so jobs that exist already and jobs from add_job
// are not affected.
void Sched::script_run(std::vector<RunState> states) {
  std::lock_guard<std::mutex> g(lock_);
  script_ = std::move(states);
}
uint32_t Sched::add_task(uint32_t id, const std::string &name, const std::string &pathname,
                         const std::string &ui_info) {
  std::lock_guard<std::mutex> g(lock_);
  // An id already in use has its task replaced.
  tasks_[id] = {name, pathname, ui_info};
  ++changes_;
  return id;
}
uint32_t Sched::add_job(const sched_job_rw_properties_t &props) {
  auto job = std::make_unique<Job>();
  // Copied before the lock is taken. On failure the answer is 0 and no id is used up.
  if (!copy_rw(props, &job->rw)) return 0;
  std::lock_guard<std::mutex> g(lock_);
  job->id = next_id_++;
  const uint32_t id = job->id;
  jobs_[id] = std::move(job);
  ++changes_;
  return id;
}
size_t Sched::job_count() const {
  std::lock_guard<std::mutex> g(lock_);
  return jobs_.size();
}
bool Sched::has_job(const std::string &name) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto &[id, j] : jobs_)
    if (j->rw.name != nullptr && name == j->rw.name) return true;
  return false;
}
std::vector<std::pair<uint32_t, int32_t>> Sched::deleted() const {
  std::lock_guard<std::mutex> g(lock_);
  return deleted_;
}

// The lambdas given to reply run before it returns, so they may refer to locals and to the tables
// under this lock.
Answer Sched::handle(uint32_t proc, const Request &r) {
  std::lock_guard<std::mutex> g(lock_);
  if (proc == SCHED_PROC_CONTACT) {
    uint32_t client_version = 0;
    if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &client_version); }))
      return Answer{GARBAGE_ARGS, {}, AUTH_OK};
    // Two absent cells, to match the version cell and the second cell of the successful reply
    // below.
    if (contact_status_ != 0) return status_reply(contact_status_, 2);
    return reply([&](XDR *x) {
      return put_i32(x, 0) && present(x) && put_u32(x, version_) && present(x) && put_u32(x, 0);
    });
  }
  const auto scripted = statuses_.find(proc);
  if (scripted != statuses_.end()) {
    // The header must still decode, but the arguments are ignored and the tables stay untouched: a
    // scripted delete removes nothing.
    if (!read_request(r, nullptr)) return Answer{GARBAGE_ARGS, {}, AUTH_OK};
    // This reply has a cell ahead of its status, so status_reply would put the status in the wrong
    // place.
    if (proc == SCHED_PROC_GET_APP_PERMS)
      return reply([&](XDR *x) {
        return absent(x) && put_i32(x, scripted->second) && absent(x) && absent(x);
      });
    // The size and the string are no optional cells here, so both are written even on failure, the
    // string as null.
    if (proc == SCHED_PROC_TASK_ID_TO_NAME)
      return reply([&](XDR *x) {
        char *none = nullptr;
        return put_i32(x, scripted->second) && put_u32(x, 0) && xdr_ez_string8(x, &none, -1);
      });
    // One absent cell for each optional in the successful reply: two for create and the lists,
    // none for replies that are a bare status, one for the rest.
    const int cells = proc == SCHED_PROC_JOB_CREATE || proc == SCHED_PROC_JOB_CREATE_UTC ? 2
                      : proc == SCHED_PROC_GET_JOBS || proc == SCHED_PROC_GET_TASKS      ? 2
                      : proc == SCHED_PROC_RJOB_TERMINATE || proc == SCHED_PROC_CHECK_ACC ||
                              proc == SCHED_PROC_SET_ACL
                          ? 0
                          : 1;
    return status_reply(scripted->second, cells);
  }

  // The pointer holds until the job is erased, and the lock keeps other calls from doing that.
  auto find_job = [&](uint32_t id) -> Job * {
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second.get();
  };
  const Answer garbage{GARBAGE_ARGS, {}, AUTH_OK};

  switch (proc) {
    case SCHED_PROC_GET_JOBS: {
      if (!read_request(r, nullptr)) return garbage;
      return reply([&](XDR *x) {
        // The count goes out twice, once as its own cell and once as the length of the array whose
        // records follow. With no jobs the array is still present, with length 0.
        uint32_t n = static_cast<uint32_t>(jobs_.size());
        if (!put_i32(x, 0) || !present(x) || !put_u32(x, n) || !present(x) || !put_u32(x, n))
          return 0;
        for (auto &[id, j] : jobs_)
          if (!j->write_props(x, now_)) return 0;
        return 1;
      });
    }
    case SCHED_PROC_HAS_INFO_CHANGED: {
      if (!read_request(r, nullptr)) return garbage;
      const int32_t changed = changes_ != seen_changes_ ? 1 : 0;
      // Asking clears the news: several changes give a single 1, and the next query answers 0. The
      // mark is shared by all clients.
      seen_changes_ = changes_;
      return reply([&](XDR *x) { return put_i32(x, 0) && present(x) && put_i32(x, changed); });
    }
    case SCHED_PROC_GET_TASKS: {
      if (!read_request(r, nullptr)) return garbage;
      return reply([&](XDR *x) {
        uint32_t n = static_cast<uint32_t>(tasks_.size());
        if (!put_i32(x, 0) || !present(x) || !put_u32(x, n) || !present(x) || !put_u32(x, n))
          return 0;
        for (auto &[id, t] : tasks_) {
          sched_task_t rec{};
          rec.id = id;
          rec.name = c(t.name);
          rec.pathname = c(t.pathname);
          rec.ui_info = t.ui_info.empty() ? nullptr : c(t.ui_info);
          // Zero is a valid uid and gid, so the absence of a run-as user has to be set explicitly.
          rec.run_as.uid = SCHED_NO_RUN_AS_USER;
          rec.run_as.gid = SCHED_NO_RUN_AS_USER;
          if (!xdr_sched_task_t(x, &rec, 0)) return 0;
        }
        return 1;
      });
    }
    case SCHED_PROC_GET_ACL: {
      if (!read_request(r, nullptr)) return garbage;
      return reply([&](XDR *x) {
        tbs_acl_h_t acl = acl_;
        return put_i32(x, 0) && present(x) && xdr_tbs_acl_h_t(x, &acl, 0);
      });
    }
    case SCHED_PROC_SET_ACL: {
      tbs_acl_h_t acl = nullptr;
      const bool ok = read_request(r, [&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); });
      if (!ok) {
        tbs_acl_free(&acl);
        return garbage;
      }
      // The old list is freed only after the new one has decoded, so a garbage request leaves it
      // in place. acl_ then owns the new list.
      tbs_acl_free(&acl_);
      acl_ = acl;
      ++changes_;
      return status_reply(0, 0);
    }
    case SCHED_PROC_JOB_CREATE:
    case SCHED_PROC_JOB_CREATE_UTC: {
      // At most one of the two is filled, depending on the procedure. The UTC form wraps the plain
      // properties, so both end up in props.
      sched_job_rw_properties_utc_t *utc = nullptr;
      sched_job_rw_properties_t *rw = nullptr;
      const bool ok = read_request(r, [&](XDR *x) {
        if (proc == SCHED_PROC_JOB_CREATE_UTC)
          return xdr_ez_pointer(x, reinterpret_cast<char **>(&utc), sizeof *utc,
                                reinterpret_cast<ez_xdrproc_t>(xdr_sched_job_rw_properties_utc_t),
                                0);
        return xdr_ez_pointer(x, reinterpret_cast<char **>(&rw), sizeof *rw,
                              reinterpret_cast<ez_xdrproc_t>(xdr_sched_job_rw_properties_t), 0);
      });
      auto job = std::make_unique<Job>();
      sched_job_rw_properties_t *props = utc != nullptr ? &utc->props : rw;
      if (ok && props != nullptr) {
        job->rw = *props;
        // The job now owns the strings. Clearing the source keeps the release below from freeing
        // them a second time.
        memset(static_cast<void *>(props), 0, sizeof *props);
      }
      // Cleanup comes before the check of ok, because a failed decode may have allocated part of
      // the request.
      if (utc != nullptr) {
        release(xdr_sched_job_rw_properties_utc_t, utc);
        free(utc);
      }
      if (rw != nullptr) {
        release(xdr_sched_job_rw_properties_t, rw);
        free(rw);
      }
      if (!ok) return garbage;
      if (problems_ != 0)
        return reply([&](XDR *x) {
          // The id cell is absent and the second cell carries the problem mask. No id is used, and
          // the job's destructor frees the properties.
          return put_i32(x, kInvalid) && absent(x) && present(x) && put_u32(x, problems_);
        });
      job->id = next_id_++;
      job->script = script_;
      // Saved because job is null after the move into the table.
      const uint32_t id = job->id;
      jobs_[id] = std::move(job);
      ++changes_;
      return reply([&](XDR *x) {
        return put_i32(x, 0) && present(x) && put_u32(x, id) && present(x) && put_u32(x, 0);
      });
    }
    case SCHED_PROC_JOB_DELETE: {
      sched_job_h_t *cell = nullptr;
      int32_t flag = 0;
      const bool ok = read_request(r, [&](XDR *x) {
        return xdr_ez_pointer(x, reinterpret_cast<char **>(&cell), sizeof *cell,
                              reinterpret_cast<ez_xdrproc_t>(xdr_sched_job_h_t), 0) &&
               xdr_int(x, &flag);
      });
      // The handle is itself a pointer to the id, so there are two levels to follow. A null at
      // either one gives id 0. The value must be read before both are freed.
      const uint32_t id = cell != nullptr && *cell != nullptr ? **cell : 0;
      if (cell != nullptr) {
        free(*cell);
        free(cell);
      }
      if (!ok) return garbage;
      if (find_job(id) == nullptr) return status_reply(kNotFound, 1);
      jobs_.erase(id);
      // Only deletions that happened are recorded, with the flag the client sent.
      deleted_.emplace_back(id, flag);
      ++changes_;
      return status_reply(0, 1);
    }
    case SCHED_PROC_JOB_LOOKUP_BY_ID:
    case SCHED_PROC_JOB_LOOKUP_BY_NAME: {
      uint32_t id = 0;
      char *name = nullptr;
      const bool ok = read_request(r, [&](XDR *x) {
        return proc == SCHED_PROC_JOB_LOOKUP_BY_ID ? xdr_u_int(x, &id)
                                                   : xdr_ez_string8(x, &name, -1);
      });
      uint32_t found = 0;
      if (ok && proc == SCHED_PROC_JOB_LOOKUP_BY_ID && find_job(id) != nullptr) found = id;
      // The loop does not stop at a match, so of several jobs with the same name the last one
      // visited is answered.
      if (ok && name != nullptr)
        for (auto &[jid, j] : jobs_)
          if (j->rw.name != nullptr && strcmp(j->rw.name, name) == 0) found = jid;
      // Freed before the check of ok, since a failed decode may have allocated it. A null is fine
      // for free.
      free(name);
      if (!ok) return garbage;
      if (found == 0) return status_reply(kNotFound, 1);
      return reply([&](XDR *x) { return put_i32(x, 0) && present(x) && put_u32(x, found); });
    }
    case SCHED_PROC_JOB_GET_PROPERTIES:
    case SCHED_PROC_JOB_GET_PROPERTIES_UTC: {
      uint32_t id = 0;
      if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &id); })) return garbage;
      // Comes before the lookup, so a scripted failure also covers unknown jobs and does not move
      // the run script on.
      if (reads_to_fail_ > 0) {
        --reads_to_fail_;
        return status_reply(read_status_, 1);
      }
      Job *j = find_job(id);
      if (j == nullptr) return status_reply(kNotFound, 1);
      // With two scripted states the first read shows the first, and the second and later reads
      // show the second. A script overrides a state set by run_job.
      if (!j->script.empty()) {
        j->state = j->script[j->step];
        if (j->step + 1 < j->script.size()) ++j->step;
      }
      return reply([&](XDR *x) {
        if (!put_i32(x, 0) || !present(x)) return 0;
        if (proc == SCHED_PROC_JOB_GET_PROPERTIES_UTC) {
          // The UTC form puts a header with the current clock ahead of the same properties.
          sched_utc_hdr_t hdr{now_, 0, 0};
          if (!xdr_sched_utc_hdr_t(x, &hdr, 0)) return 0;
        }
        return j->write_props(x, now_);
      });
    }
    case SCHED_PROC_JOB_SET_PROPERTIES:
    case SCHED_PROC_JOB_SET_PROPERTIES_UTC: {
      uint32_t id = 0;
      sched_job_rw_properties_utc_t utc{};
      bool_t has = FALSE;
      // The optional is read by hand, flag first and then the record. Both forms decode into
      // utc.props, so the code below serves either.
      const bool ok = read_request(r, [&](XDR *x) {
        if (!xdr_u_int(x, &id) || !xdr_bool(x, &has)) return 0;
        if (!has) return 1;
        return proc == SCHED_PROC_JOB_SET_PROPERTIES_UTC
                   ? xdr_sched_job_rw_properties_utc_t(x, &utc, 0)
                   : xdr_sched_job_rw_properties_t(x, &utc.props, 0);
      });
      Job *j = ok ? find_job(id) : nullptr;
      // An unknown job takes precedence over scripted problems. The -1 is not sent, because a
      // failed decode returns garbage below.
      int32_t status = !ok ? -1 : j == nullptr ? kNotFound : problems_ != 0 ? kInvalid : 0;
      if (status == 0 && has) {
        // The old strings go before they are overwritten, then the source is cleared so that the
        // release below frees only properties that were not taken over.
        release(xdr_sched_job_rw_properties_t, &j->rw);
        j->rw = utc.props;
        memset(static_cast<void *>(&utc.props), 0, sizeof utc.props);
        ++j->changes;
        ++changes_;
      }
      release(xdr_sched_job_rw_properties_t, &utc.props);
      if (!ok) return garbage;
      return reply([&](XDR *x) {
        if (!put_i32(x, status)) return 0;
        // The mask goes out whenever it is set, with kNotFound as well as with kInvalid.
        return problems_ != 0 ? present(x) && put_u32(x, problems_) : absent(x);
      });
    }
    case SCHED_PROC_JOB_HAS_INFO_CHANGED: {
      uint32_t id = 0;
      if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &id); })) return garbage;
      Job *j = find_job(id);
      if (j == nullptr) return status_reply(kNotFound, 1);
      // Counts only property updates, so a newly created job reports no change.
      const int32_t changed = j->changes != j->seen_changes ? 1 : 0;
      j->seen_changes = j->changes;
      return reply([&](XDR *x) { return put_i32(x, 0) && present(x) && put_i32(x, changed); });
    }
    case SCHED_PROC_RJOB_GET_HANDLE:
    case SCHED_PROC_RJOB_RUN_JOB: {
      uint32_t id = 0;
      if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &id); })) return garbage;
      Job *j = find_job(id);
      if (j == nullptr) return status_reply(kNotFound, 1);
      // The job now reads as running since now_. The clock must not be zero for that, as
      // write_props takes a zero start as not started.
      if (proc == SCHED_PROC_RJOB_RUN_JOB) j->state = RunState{now_, 0, 0, {}};
      int64_t started = j->state.started;
      return reply([&](XDR *x) {
        return put_i32(x, 0) && present(x) && put_u32(x, id) && orvex_xdr_int64(x, &started);
      });
    }
    case SCHED_PROC_RJOB_GET_COMPLETION_INFO: {
      uint32_t id = 0;
      int64_t started = 0;
      // The start time must be decoded as part of the request, but it is not compared with the
      // job's.
      if (!read_request(r,
                        [&](XDR *x) { return xdr_u_int(x, &id) && orvex_xdr_int64(x, &started); }))
        return garbage;
      Job *j = find_job(id);
      if (j == nullptr) return status_reply(kNotFound, 1);
      return reply([&](XDR *x) {
        static const std::string kPid = "4242";
        sched_job_completion_info_t info{c(kPid), j->state.started, j->state.ended,
                                         j->state.exit_status, c(j->state.messages)};
        return put_i32(x, 0) && present(x) && xdr_sched_job_completion_info_t(x, &info, 0);
      });
    }
    case SCHED_PROC_RJOB_TERMINATE: {
      uint32_t id = 0;
      int64_t started = 0;
      if (!read_request(r,
                        [&](XDR *x) { return xdr_u_int(x, &id) && orvex_xdr_int64(x, &started); }))
        return garbage;
      // Answers only whether the job is known. Its run state stays as it was.
      return status_reply(find_job(id) != nullptr ? 0 : kNotFound, 0);
    }
    case SCHED_PROC_TASK_EXISTS: {
      uint32_t id = 0;
      if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &id); })) return garbage;
      // An unknown task is a successful answer of 0, not kNotFound.
      const int32_t exists = tasks_.count(id) != 0 ? 1 : 0;
      return reply([&](XDR *x) { return put_i32(x, 0) && present(x) && put_i32(x, exists); });
    }
    case SCHED_PROC_TASK_NAME_TO_ID: {
      char *name = nullptr;
      const bool ok = read_request(r, [&](XDR *x) { return xdr_ez_string8(x, &name, -1); });
      uint32_t found = 0;
      for (auto &[id, t] : tasks_)
        if (name != nullptr && t.name == name) found = id;
      free(name);
      if (!ok) return garbage;
      // Zero stands for no match, so a task must have a non-zero id to be found by name.
      if (found == 0) return status_reply(kNotFound, 1);
      return reply([&](XDR *x) { return put_i32(x, 0) && present(x) && put_u32(x, found); });
    }
    case SCHED_PROC_CHECK_ACC: {
      uint32_t perms = 0;
      if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &perms); })) return garbage;
      // Any requested bit outside granted_ refuses the whole request. With 0x6 granted, 0x2 passes
      // and 0x3 leaves 0x1 and is denied.
      return status_reply((perms & ~granted_) != 0 ? kAccessDenied : 0, 0);
    }
    case SCHED_PROC_TASK_ID_TO_NAME: {
      uint32_t id = 0, size = 0;
      if (!read_request(r, [&](XDR *x) { return xdr_u_int(x, &id) && xdr_u_int(x, &size); }))
        return garbage;
      auto it = tasks_.find(id);
      return reply([&](XDR *x) {
        char *name = it != tasks_.end() ? c(it->second.name) : nullptr;
        // The client's size is sent back as it came and does not shorten the name. An unknown id
        // keeps the same layout with a null string.
        return put_i32(x, it != tasks_.end() ? 0 : kNotFound) && put_u32(x, size) &&
               xdr_ez_string8(x, &name, -1);
      });
    }
    case SCHED_PROC_GET_APP_PERMS: {
      if (!read_request(r, nullptr)) return garbage;
      return reply([&](XDR *x) {
        uint32_t n = static_cast<uint32_t>(perm_names_.size());
        // The status follows the count cell here instead of opening the reply. The names and then
        // the four mapping values come after it.
        if (!present(x) || !put_u32(x, n) || !put_i32(x, 0) || !present(x) || !put_u32(x, n))
          return 0;
        for (auto &[name, bits] : perm_names_) {
          strutl_flag_item_t item{name.c_str(), bits};
          if (!xdr_strutl_flag_item_t(x, &item)) return 0;
        }
        if (!present(x)) return 0;
        for (uint32_t v : map_)
          if (!put_u32(x, v)) return 0;
        return 1;
      });
    }
    case SCHED_PROC_GET_TIME: {
      if (!read_request(r, nullptr)) return garbage;
      int64_t now = now_;
      return reply([&](XDR *x) { return put_i32(x, 0) && present(x) && orvex_xdr_int64(x, &now); });
    }
    default:
      return Answer{PROC_UNAVAIL, {}, AUTH_OK};
  }
}

}  // namespace testbed
