// The VOB database stand-in's framework: dispatch through the generated table, scripts,
// records and the broker registration.
#include "testbed/vobdb/vobdb.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

#include "testbed/vobdb/db_procs_shapes.h"

namespace testbed {

// Answers simulated VOB database calls for tests, from canned replies or from a model. The
// constructor routes each procedure of the generated table to dispatch, and the add_ groups fill
// handlers_. Dispatch takes a queued reply first, then a standing script, then the handler, where
// injected statuses can replace the model's answer. Requests and test-side setters share the
// queues, scripts, handlers, hooks and model under lock_, which is not recursive.
Vobdb::Vobdb() : server_(kProg, kVers) {
  for (size_t i = 0; i < dbgen::kShapeCount; ++i) {
    const dbgen::Shape &shape = dbgen::kShapes[i];
    // Captures the table row by reference, so it refers to the element of kShapes and not to a
    // loop variable that would be gone when a call arrives.
    server_.on(shape.proc, [this, &shape](const Request &req) { return dispatch(shape, req); });
  }
  add_session();
  add_cursor();
  add_object();
  add_version();
  add_facts();
  add_read_obj();
  add_read_cursor();
  add_event();
  add_lock();
  add_oplog();
  add_settings();
  // A dropped connection closes the sessions opened on it, undoing their transactions.
  server_.on_close([this](uint64_t conn) {
    std::lock_guard<std::mutex> g(lock_);
    model_.drop_connection(conn);
  });
  add_acl();
  add_vobq();
  add_hlink();
  add_hlink_w();
  add_pool();
  add_user();
  add_type();
  add_attr();
  add_hltype();
  add_domain();
  add_label();
  add_pvar_task();
  add_elem_reads();
  add_branch_reads();
  add_ver_reads();
  add_label_w();
  add_container();
  add_activity();
  add_procdef();
  add_nsdir();
  add_elem_w();
  add_do();
  add_cr();
  add_ckout();
  add_ckin();
  add_query();
  add_vermap();
  add_elem_del();
  add_promote();
  add_replica_life();
  add_check();
  add_api();
  add_recovery();
  add_actype();
  add_trigger();
  add_act_w();
  add_sfm();
  add_proceng();
  add_trtype();
  add_ckpool();
  add_sfm_w();
  add_sfm_act();
  add_act_sm();
  add_trig_w();
  add_sfm_view();
  add_trig_md();
  add_viewutl();
  add_cm();
  add_obj_wr();
  add_api_pm();
  add_oplog_dump();
  add_api_ob();
  add_ws_load();
  add_viewutl_svc();
}

// Scripted replies return early: they reach neither the injections nor the two hook loops, so such
// calls do not advance those counters. An emptied queue falls through to the script or handler.
Answer Vobdb::dispatch(const dbgen::Shape &shape, const Request &req) {
  std::lock_guard<std::mutex> g(lock_);
  auto q = queues_.find(shape.proc);
  if (q != queues_.end() && !q->second.empty()) {
    Bytes reply = std::move(q->second.front());
    q->second.pop_front();
    return Answer{SUCCESS, std::move(reply)};
  }
  auto s = scripts_.find(shape.proc);
  if (s != scripts_.end()) return Answer{SUCCESS, s->second};
  auto h = handlers_.find(shape.proc);
  if (h == handlers_.end()) return Answer{PROC_UNAVAIL, {}};
  // Valid only while the handler runs; lock_ keeps another request from overwriting it.
  current_conn_ = req.conn;
  Answer answer = h->second(req);
  current_conn_ = 0;
  // Handlers pick a session with use_session; clearing it here keeps the next request from acting
  // for this one's session.
  model_.reset_sessions();
  // The interrupt hook: the signal goes before the answer does.
  for (auto it = interrupts_.begin(); it != interrupts_.end(); ++it) {
    // The count moves only on calls of the same procedure, and one entry fires per call. With two
    // entries of nth 2, call 1 brings both to 1, call 2 fires the first and breaks, and call 3
    // fires the second.
    if (it->proc != shape.proc || ++it->seen < it->nth) continue;
    const pid_t pid = it->pid != 0 ? it->pid : getpid();
    interrupts_.erase(it);
    kill(pid, SIGINT);
    break;
  }
  for (auto it = after_answers_.begin(); it != after_answers_.end(); ++it) {
    if (it->proc != shape.proc || ++it->seen < it->nth) continue;
    // Moved out first, because erase destroys the entry that holds the function.
    const std::function<void()> then = std::move(it->then);
    after_answers_.erase(it);
    then();
    break;
  }
  return answer;
}

// Runs from the wrapper that handle() builds, once the arguments are decoded. The call is counted
// for the open transaction before any injection is looked at, so injected calls count too. The
// first match in insertion order wins.
int32_t Vobdb::inject_status(uint32_t proc, int32_t session, db_dbid_t dbid) {
  vobdb::Model::Open *open = session != 0 ? model_.opened(session) : nullptr;
  const bool in_trans = open != nullptr && [&] {
    open->vob->use_session(session);
    const bool in = open->vob->in_trans();
    if (in) ++open->vob->trans_calls[session][proc];
    return in;
  }();
  for (auto it = injections_.begin(); it != injections_.end(); ++it) {
    Injection &j = *it;
    if (j.proc != proc && j.proc != kAnyProc) continue;
    if (j.by_dbid && j.dbid != dbid) continue;
    if (j.in_trans && !in_trans) continue;
    if (j.nth != 0) {
      // Only calls that passed the filters above are counted, and an earlier entry that answers
      // keeps later ones from counting. With nth 3, seen goes 1, 2, then 3 answers and the entry
      // is removed.
      if (++j.seen < j.nth) continue;
      const int32_t status = j.status;
      injections_.erase(it);
      return status;
    }
    // Entries without a count stay and answer each matching call until clear_injections.
    return j.status;
  }
  return 0;
}

void Vobdb::inject_nth(uint32_t proc, size_t nth, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  Injection j;
  j.proc = proc;
  j.status = status;
  // An nth of 0 marks an entry as not counted, which would make it answer every call, so 0 becomes
  // 1.
  j.nth = nth == 0 ? 1 : nth;
  injections_.push_back(j);
}

void Vobdb::inject_dbid(uint32_t proc, db_dbid_t dbid, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  Injection j;
  j.proc = proc;
  j.status = status;
  j.by_dbid = true;
  j.dbid = dbid;
  injections_.push_back(j);
}

void Vobdb::inject_in_trans(uint32_t proc, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  Injection j;
  j.proc = proc;
  j.status = status;
  j.in_trans = true;
  injections_.push_back(j);
}

// Drops pending hooks as well as injections; scripts and queues stay.
void Vobdb::clear_injections() {
  std::lock_guard<std::mutex> g(lock_);
  injections_.clear();
  interrupts_.clear();
  after_answers_.clear();
}

size_t Vobdb::count_in_trans(int32_t handle, uint32_t proc) const {
  std::lock_guard<std::mutex> g(lock_);
  // The const_cast is needed because opened() is called on a non-const model; this method only
  // looks up.
  vobdb::Model::Open *open = const_cast<vobdb::Model &>(model_).opened(handle);
  if (open == nullptr) return 0;
  auto s = open->vob->trans_calls.find(handle);
  if (s == open->vob->trans_calls.end()) return 0;
  auto c = s->second.find(proc);
  return c == s->second.end() ? 0 : c->second;
}

void Vobdb::interrupt_on(uint32_t proc, size_t nth, pid_t pid) {
  std::lock_guard<std::mutex> g(lock_);
  interrupts_.push_back(Interrupt{proc, nth == 0 ? 1 : nth, 0, pid});
}

void Vobdb::after_answer(uint32_t proc, size_t nth, std::function<void()> then) {
  std::lock_guard<std::mutex> g(lock_);
  after_answers_.push_back(AfterAnswer{proc, nth == 0 ? 1 : nth, 0, std::move(then)});
}

bool Vobdb::start(const std::string &address) {
  in_addr a{};
  // inet_pton gives 1 only for a valid dotted IPv4 address, so host names are refused here.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return server_.start(a, 0);
}

// The TCP port is copied at this moment, so start must have succeeded first.
void Vobdb::register_with(Brokd &broker) {
  Brokd::Server entry;
  entry.program = kProg;
  entry.version = kVers;
  entry.protocol = 2;
  entry.ports = {{AF_INET, server_.tcp_port()}};
  entry.path = "db_server";
  broker.add_server(entry);
  broker.set_find(kProg, {0, {{1, server_.tcp_port()}}, 0});
}

const dbgen::Shape *Vobdb::shape_of(uint32_t proc) {
  // Built once, on first use; the pointers refer to rows of kShapes itself.
  static const std::map<uint32_t, const dbgen::Shape *> by_proc = [] {
    std::map<uint32_t, const dbgen::Shape *> m;
    for (const dbgen::Shape &sh : dbgen::kShapes) m[sh.proc] = &sh;
    return m;
  }();
  auto it = by_proc.find(proc);
  return it != by_proc.end() ? it->second : nullptr;
}

void Vobdb::script_status(uint32_t proc, int32_t status) {
  const dbgen::Shape *shape = shape_of(proc);
  if (shape == nullptr) return;
  // A zeroed result record is the status with every optional field absent.
  std::vector<unsigned char> record(shape->back_size, 0);
  // Relies on the status being the first member of the result record. script_raw takes lock_
  // itself, so it must not be held here.
  memcpy(record.data(), &status, sizeof status);
  script_raw(proc, encode(shape->back, record.data()));
}

void Vobdb::script_raw(uint32_t proc, Bytes results) {
  std::lock_guard<std::mutex> g(lock_);
  scripts_[proc] = std::move(results);
}

void Vobdb::script_queue(uint32_t proc, std::vector<Bytes> replies) {
  std::lock_guard<std::mutex> g(lock_);
  // Replaces replies still waiting for this procedure instead of appending to them.
  queues_[proc] = std::deque<Bytes>(std::make_move_iterator(replies.begin()),
                                    std::make_move_iterator(replies.end()));
}

void Vobdb::clear_script(uint32_t proc) {
  std::lock_guard<std::mutex> g(lock_);
  scripts_.erase(proc);
  queues_.erase(proc);
}

// clear_script does not undo this, since the handler itself is erased; it takes a new handle()
// call.
void Vobdb::unavailable(uint32_t proc) {
  std::lock_guard<std::mutex> g(lock_);
  scripts_.erase(proc);
  handlers_.erase(proc);
}

void Vobdb::set_levels(uint32_t low, uint32_t high) {
  std::lock_guard<std::mutex> g(lock_);
  level_low_ = low;
  level_high_ = high;
}

void Vobdb::set_limit(int32_t limit) {
  std::lock_guard<std::mutex> g(lock_);
  limit_ = limit;
}

size_t Vobdb::count(uint32_t proc) const { return requests_of(proc).size(); }

// Filters the server's own request list and does not take lock_, unlike count_in_trans.
std::vector<Request> Vobdb::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (const Request &r : server_.requests())
    if (r.proc == proc) out.push_back(r);
  return out;
}

}  // namespace testbed
