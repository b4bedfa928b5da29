// The stand-in's procedures: project-model activities, change sets, modification counts, task links and checkpoints.
// Writes over the project-model rows (model_sfm.h) and the checkpoint rows (model_procdef.h):
// an activity's whole record (376; a NULL headline is kept as none), its change-set count (379),
// its whole change set (380) and the count raised by one and handed back (437); a checkpoint's
// record (295) and its change-set list (299).  An activity write needs an object of the
// database (the row is made when it has none), a checkpoint write an object of meta-type 33.
// Each writes in the caller's write transaction (the write rule's status otherwise) and an
// abort restores the row as it was; an object the database does not hold answers 2.
#include <string>

#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace sfm_act_standin {

constexpr vob_mtype_t kMtypeCheckpoint = 33;

}  // namespace sfm_act_standin

void Vobdb::add_sfm_act() {
  using namespace sfm_act_standin;
  // The VOB of a write naming object `dbid` (of meta-type `mtype` unless 0), or NULL with the
  // status of the refusal.
  auto writable = [this](db_db_h_t handle, db_dbid_t dbid, vob_mtype_t mtype,
                         int32_t *status) -> vobdb::Vob * {
    vobdb::Vob *vob = vob_of(handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(dbid) : nullptr;
    if (o == nullptr || (mtype != 0 && o->mtype != mtype)) {
      *status = vobdb::kNotFound;
      return nullptr;
    }
    if ((*status = vob->write_check()) != 0) return nullptr;
    return vob;
  };
  // The activity row of `activity`, journalled before the write.
  auto activity_row = [](vobdb::Vob *vob, db_dbid_t activity) -> vobdb::SfmRows::Activity & {
    vob->journal_row(vob->sfm.activities, activity);
    return vob->sfm.activities[activity];
  };

  handle<376>([writable, activity_row](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.activity, 0, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vobdb::SfmRows::Activity &a = activity_row(vob, over.activity);
    if (over.info->name != nullptr) {
      a.headline = std::string(over.info->name);
    } else {
      a.headline.reset();
    }
    a.stream = over.info->dbid1;
    a.modcnt = over.info->value;
    a.state = over.info->dbid2;
    back.status = 0;
  });
  handle<379>([writable, activity_row](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.activity, 0, &back.status);
    if (vob == nullptr) return;
    activity_row(vob, over.activity).modcnt = over.count;
    back.status = 0;
  });
  handle<380>([writable, activity_row](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.activity, 0, &back.status);
    if (vob == nullptr) return;
    activity_row(vob, over.activity)
        .cset.assign(over.entries.entries_val, over.entries.entries_val + over.entries.entries_len);
    back.status = 0;
  });
  handle<437>([writable, activity_row](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = writable(over.handle, over.activity, 0, &back.status);
    if (vob == nullptr) return;
    vobdb::SfmRows::Activity &a = activity_row(vob, over.activity);
    ++a.modcnt;
    back.status = 0;
    back.count = arena.make(a.modcnt);
  });
  handle<295>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.checkpoint, kMtypeCheckpoint, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vob->journal_row(vob->process.checkpoints, over.checkpoint);
    vobdb::CheckpointRow &c = vob->process.checkpoints[over.checkpoint];
    c.activity = over.info->dbid;
    c.title = over.info->name != nullptr ? over.info->name : "";
    c.kind = over.info->kind;
    c.config = over.info->text != nullptr ? over.info->text : "";
    back.status = 0;
  });
  handle<299>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.checkpoint, kMtypeCheckpoint, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->process.checkpoints, over.checkpoint);
    vob->process.checkpoints[over.checkpoint].csets.assign(
        over.entries.entries_val, over.entries.entries_val + over.entries.entries_len);
    back.status = 0;
  });
}

}  // namespace testbed
