// The VOB database stand-in's process-variable and task-link writes through the client's
// stubs: stored and replaced, removed (2 when absent), refused outside a write transaction,
// task links refused below feature level 7 and removed from an object already gone, and every
// change undone by an abort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db_hosts.h"

namespace {
namespace vobdb_pvar_task_test {

class VobdbPvarTask : public dbtest::DbHosts {};

// Opens a write transaction in area 1 and passes on its status. The null arguments are out-values
// this test does not need. Close it with an end or an abort before the handle is closed or reused.
int start(db_db_h_t h) {
  return db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
}

TEST_F(VobdbPvarTask, WritesAreStoredRefusedAndUndone) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t act = 0, gone = 0;
    {
      auto g = db.lock();
      vobdb::Vob &vob = *db.model().vob("/vobs/a");
      // One template serves both objects. The true argument lets the model write with no
      // transaction open, where a plain create answers 1.
      vobdb::Object o;
      o.mtype = 38;
      vob.create(o, &act, true);
      vob.create(o, &gone, true);
      // The task row is put in before its object is removed, and the removal leaves the row
      // behind. That gives the removal through the stub something to find for an object already
      // gone.
      db.reads().tasks[gone] = {{0, "old", 1}};
      vob.remove(gone, true);
    }
    // Renders each row as name=kind:value, so kind 2 with value act1 under v reads "v=2:act1". It
    // holds the guard just for the call.
    auto vars = [&] {
      auto g = db.lock();
      std::vector<std::string> out;
      for (const auto &v : db.reads().process_vars[act])
        out.push_back(v.name + "=" + std::to_string(v.kind) + ":" + v.value);
      return out;
    };
    auto tasks = [&](db_dbid_t obj) {
      auto g = db.lock();
      std::vector<std::string> out;
      for (const auto &t : db.reads().tasks[obj]) out.push_back(t.name);
      return out;
    };
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    DB_CHECK_EQ(1, db_process_set_var(h, act, "v", 1, 0, "x"));
    DB_CHECK_EQ(0, start(h));
    DB_CHECK_EQ(0, db_process_set_var(h, act, "v", 1, 0, "x"));
    // The same name again replaces the row instead of adding one, so a single entry with kind 2 is
    // expected after the commit.
    DB_CHECK_EQ(0, db_process_set_var(h, act, "v", 2, 38, "act1"));
    DB_CHECK_EQ(2, db_process_delete_var(h, act, "w"));
    // The name goes in as a literal and comes back as an allocated string that the caller frees.
    // It must therefore be set anew before the next call, and it is not freed after a refused one.
    vob_task_info_t task{0, 1, const_cast<char *>("CR-1")};
    DB_CHECK_EQ(0, db_obj_tasks_associate(h, act, 0, 1, &task));
    DB_CHECK(task.name != nullptr && std::string(task.name) == "CR-1");
    free(task.name);
    task.name = const_cast<char *>("CR-1");
    DB_CHECK_EQ(0, db_obj_tasks_associate(h, act, 0, 1, &task));  // kept once
    free(task.name);
    task.name = const_cast<char *>("old");
    DB_CHECK_EQ(0, db_obj_task_remove(h, gone, 0, &task));
    free(task.name);
    task.name = const_cast<char *>("CR-2");
    DB_CHECK_EQ(2, db_obj_task_remove(h, act, 0, &task));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK(vars() == std::vector<std::string>{"v=2:act1"});
    DB_CHECK(tasks(act) == std::vector<std::string>{"CR-1"});
    DB_CHECK(tasks(gone).empty());

    // An abort brings back every row as it was.
    DB_CHECK_EQ(0, start(h));
    // The three writes cover a deleted row, an added row and a removed link, so the abort has to
    // undo each kind.
    DB_CHECK_EQ(0, db_process_delete_var(h, act, "v"));
    DB_CHECK_EQ(0, db_process_set_var(h, act, "w", 1, 0, "y"));
    task.name = const_cast<char *>("CR-1");
    DB_CHECK_EQ(0, db_obj_task_remove(h, act, 0, &task));
    free(task.name);
    DB_CHECK_EQ(0, db_abort_trans(h));
    DB_CHECK(vars() == std::vector<std::string>{"v=2:act1"});
    DB_CHECK(tasks(act) == std::vector<std::string>{"CR-1"});
    DB_CHECK_EQ(0, db_close_db(h));

    // Below feature level 7 there are no task links.
    {
      auto g = db.lock();
      // The second argument is the feature level: 6 is one below what task links need, hence the
      // 12 further down.
      db.model().add_vob("/vobs/b", 6);
    }
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/b", 2, 8, &h));
    db_dbid_t old = 0;
    {
      auto g = db.lock();
      vobdb::Object o;
      o.mtype = 38;
      db.model().vob("/vobs/b")->create(o, &old, true);
    }
    DB_CHECK_EQ(0, start(h));
    task.name = const_cast<char *>("CR-1");
    DB_CHECK_EQ(12, db_obj_tasks_associate(h, old, 0, 1, &task));
    DB_CHECK_EQ(0, db_abort_trans(h));
    DB_CHECK_EQ(0, db_close_db(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace vobdb_pvar_task_test
}  // namespace
