// The object dump's parts of activities and of the project model's objects: users, baselines,
// domains, components, folders, projects, streams and timelines.  Everything prints inside the
// dump's read transaction; a failing read ends the part with its status.
#include <cstdio>
#include <string>
#include <vector>

#include "tbs/tbs_product.h"

#include "ks/date.h"
#include "ks/stg.h"
#include "obj_dump_priv.h"
#include "tbs/tbs_uuid.h"
#include "vob/access/domain.h"
#include "vob/activity/act.h"
#include "vob/activity/chkpnt.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_baseline.h"
#include "vob/activity/sfm_component.h"
#include "vob/activity/sfm_folder.h"
#include "vob/activity/sfm_project.h"
#include "vob/activity/sfm_stream.h"
#include "vob/activity/sfm_timeline.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/user.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_enum.h"

namespace obj_dump_impl {
namespace {

// Prints the type-specific part of an object dump, one static function per kind of object, with
// obj_dump_pm_part at the end choosing among them by meta-type. A part opens its own DumpArea when
// its reads return storage, reads the object's record, prints the plain fields, then walks the
// lists with listed or each_batch. Process variables, change sets, timelines and modification
// counts have shared printers, so different kinds print them alike. Output goes straight to the
// message tables as it is read: lines printed before a failing read stay printed, and only the
// status tells the caller that the part is cut short.
constexpr char kPmFacility[] = "vob/obj_dump";
constexpr char kPmModule[] = "obj_dump_pm";
constexpr int kPmUnexpected = 35;
// The same bit as the ", Isolated" row of kActFlags; it also decides whether activity_part prints
// a timeline or a change set list.
constexpr uint32_t kActIsolated = 0x10;
// The value map_get_vob_type must report before activity_part lists the change set of an activity
// that is not isolated.
constexpr int32_t kProcessVobKind = 2;
constexpr int32_t kPmLevel = 7;

// A time as an empty label in text form: "=" and the date.
void dated(time_t when) { text("", date_fmt_token_date_time(int64_t(when))); }

// A text under its header on a line of its own, when not empty.
void text_block(const char *name, const char *body) {
  if (body == nullptr || body[0] == '\0') return;
  header(name);
  imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgLine, body);
}

// The process variables: below feature level 7 those of an activity, from 7 on the object's.
tbs_status_t process_vars(vobh_t vobh, tbs_dbid_t obj) {
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  header("Process variables");
  // The names and values of the whole walk gather in this area and are freed together on return.
  // It is separate from the caller's area, so a caller's own entries are not touched by this call.
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  ob_cursor_t *cursor = nullptr;
  // The cursor starts null, so the loop must call at least once before testing it. A call that
  // leaves the cursor null ends the walk, and whatever it returned is not printed. An object
  // without variables still gets the header.
  do {
    char *name = nullptr, *value = nullptr;
    st = level < kPmLevel ? act_next_process_var(vobh, obj, &cursor, area.a, &name, &value)
                          : obj_next_process_var(vobh, obj, &cursor, area.a, &name, &value);
    // The cursor may still be open when a read fails, so it is closed here. The close status is
    // dropped so that the caller sees the read's own failure.
    if (st != 0) {
      (void)ob_cursor_close(vobh, &cursor);
      return st;
    }
    if (cursor != nullptr && name != nullptr) {
      text("name", name);
      sep();
      text("value", value);
      nl();
    }
  } while (cursor != nullptr);
  return 0;
}

// The task links, 8 per request: each task's number and text.
template <class Next>
tbs_status_t task_lines(vobh_t vobh, Next next) {
  header("tasks");
  return each_batch<vob_task_info_t>(vobh, next, [](const vob_task_info_t &task) {
    form(kFormBare, static_cast<unsigned long>(task.dbid));
    blank();
    quoted("task", task.name);
    nl();
    return tbs_status_t(0);
  });
}

// One timeline entry: its kind's label with the object, or the unknown kind; then its date.
void timeline_line(const vob_timeline_t &e, const char *third) {
  // Kind 3 means something different to each caller: activity_part passes "Checkpoint" and
  // timeline_part passes "Baseline". An entry of kind 4 falls through to null and prints as
  // "Unknown" with 4, followed by its dbid, so no entry is lost.
  const char *kind = e.kind == 1 ? "Foundation hlink" : e.kind == 2 ? "Integration hlink"
                                                     : e.kind == 3 ? third : nullptr;
  if (kind != nullptr) {
    number(kind, e.obj_dbid);
    sep();
  } else {
    signed_("Unknown", e.kind);
    sep();
    number(" ", e.obj_dbid);
    blank();
  }
  dated(e.time);
  nl();
}

// Change-set entries; "(checkouts follow)" stands before the entry whose index is the
// modification count.
void cset_lines(const vob_sfm_activity_cset_t *entries, int32_t count, uint32_t modcnt) {
  // With a count of 0 the entries pointer is not touched, so it may be null, as the data of an
  // empty vector can be.
  for (int32_t i = 0; i < count; ++i) {
    // With 5 entries and a modification count of 3 the header comes before index 3, so entries 3
    // and 4 stand as checkouts. A count of 0 puts it before the first entry; a count equal to or
    // above the number of entries leaves it out.
    if (uint32_t(i) == modcnt) {
      sep();
      header("(checkouts follow)");
    }
    sep();
    signed_("index", i);
    sep();
    // Kinds 1 and 2 add and remove a version. Another kind prints its number and dbid, so the line
    // still shows which entry it was.
    if (entries[i].kind == 1 || entries[i].kind == 2) {
      number(entries[i].kind == 1 ? "Add version arrow" : "Remove version arrow",
             entries[i].ver_dbid);
    } else {
      sep();
      signed_("Unknown kind", entries[i].kind);
      sep();
      number("dbid", entries[i].ver_dbid);
    }
    sep();
    signed_("crde_oid_hash", long(entries[i].time));
    nl();
  }
}

// The members of a mapped role, each with one blank.
tbs_status_t role_members(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t role, stg_area_t area) {
  tbs_dbid_t *users = nullptr;
  int32_t count = 0;
  const tbs_status_t st = act_get_role_map_users(vobh, activity, role, area, &users, &count);
  // A role that is not found counts as a role without members: the line the caller began is still
  // ended by the newline below, and the walk over the roles goes on.
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  for (int32_t i = 0; users != nullptr && i < count; ++i) bare(users[i]);
  nl();
  return 0;
}

// Prints the roles mapped on the activity itself, then those it inherits, each with its members on
// the same line. Members of both kinds are read into the caller's area, which must stay alive and
// unemptied throughout, since the inherited arrays are still being read while role_members adds to
// it.
tbs_status_t role_maps(vobh_t vobh, tbs_dbid_t activity, stg_area_t area) {
  bool first = true;
  tbs_status_t st = each_batch<tbs_dbid_t>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, tbs_dbid_t *roles, int32_t *n) {
        return act_next_mapped_roles(vobh, activity, c, max, roles, n);
      },
      [&](tbs_dbid_t role) {
        // The header waits for the first role, so an activity without attached roles prints none.
        // The inherited header below is printed either way.
        if (first) header("attached role map");
        first = false;
        number("role", role);
        sep();
        return role_members(vobh, activity, role, area);
      });
  if (st != 0) return st;
  header("inherited role map");
  tbs_dbid_t *acts = nullptr, *roles = nullptr;
  int32_t count = 0;
  if ((st = act_get_inh_mapped_roles(vobh, activity, area, &acts, &roles, &count)) != 0)
    return st;
  for (int32_t i = 0; st == 0 && i < count; ++i) {
    number("activity", acts[i]);
    blank();
    number("role", roles[i]);
    sep();
    // The members are looked up on the activity the role is inherited from, not on the one being
    // dumped. A failure stops the loop through its st test and is returned after it.
    st = role_members(vobh, acts[i], roles[i], area);
  }
  return st;
}

// The fetch mask activity_part hands to act_get_info. A further field printed there needs its bit
// here as well.
constexpr vob_act_fetch_t kActAll = ACT_FETCH_TITLE | ACT_FETCH_ROLE | ACT_FETCH_USERS |
                                    ACT_FETCH_PLANNED_EFFORT | ACT_FETCH_PLANNED_START |
                                    ACT_FETCH_PLANNED_END | ACT_FETCH_CONFIG_SPEC |
                                    ACT_FETCH_ACTUAL_EFFORT | ACT_FETCH_VIEW |
                                    ACT_FETCH_PRIORITY | ACT_FETCH_ACTUAL_START |
                                    ACT_FETCH_ACTUAL_END | ACT_FETCH_PARENT |
                                    ACT_FETCH_PROCESS | ACT_FETCH_STATE | ACT_FETCH_FLAGS |
                                    ACT_FETCH_DTSM | ACT_FETCH_MODCNT;

// An effort the record leaves unset holds 0 or all ones.
void effort(const char *name, uint32_t seconds) {
  // An unset effort drops the whole line, label included, so the reader does not take it for an
  // effort of 0.00 days.
  if (seconds == 0 || seconds == 0xFFFFFFFFu) return;
  char days[32];
  std::snprintf(days, sizeof days, "%.2f", utl_duration_to_days(vob_duration_t(seconds)));
  text(name, days);
  nl();
}

// Prints a labelled time on its own line and leaves the line out when the time is 0. Unlike dated,
// it has a label and uses the short date form.
void when(const char *name, time_t t) {
  if (t == 0) return;
  text(name, date_fmt_short_date_time(int64_t(t)));
  nl();
}

// Prints the record's fields, then child activities, role maps, work items, the timeline or change
// set, tasks and process variables. One area serves the reads made here and in role_maps, so the
// strings and arrays in info stay usable until the function returns.
tbs_status_t activity_part(vobh_t vobh, tbs_dbid_t act) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_activity_info_t info{};
  time_t dtsm = 0;
  uint32_t modcnt = 0;
  tbs_status_t st = act_get_info(vobh, act, kActAll, area.a, &info, &dtsm, &modcnt);
  if (st != 0) return st;
  // One buffer serves the process definition here and each work item's view below; a uuid must be
  // printed before the next one is formatted.
  char uuid[kIdSize] = "";
  quoted("title", info.name);
  nl();
  text("process definition uuid", tbs_uuid_to_str(&info.uuid, uuid));
  nl();
  number("state dbid", info.dbid4);
  nl();
  number("role dbid", info.dbid3);
  nl();
  if (info.related_count > 0 && info.related != nullptr) {
    // A label rather than a header, because the dbids follow on the same line.
    label("user dbids");
    blank();
    for (int32_t i = 0; i < info.related_count; ++i) bare(info.related[i]);
    nl();
  }
  text_block("config spec", info.text1);
  quoted("view", info.text2);
  nl();
  effort("planned effort", info.sched.count1);
  when("planned start", info.sched.time1);
  when("planned end", info.sched.time2);
  effort("actual effort", info.sched.count2);
  when("actual start", info.sched.time3);
  when("actual end", info.sched.time4);
  signed_("priority", info.sched.priority);
  nl();
  number("dtsm", static_cast<unsigned long>(dtsm));
  nl();
  signed_("mod count", long(modcnt));
  nl();
  form(kFormHex, "flags", unsigned(info.flags));
  static constexpr struct {
    uint32_t bit;
    const char *name;
  } kActFlags[] = {{0x1, ", Dependencies"}, {0x2, ", Children"}, {0x4, ", Setwork"},
                   {0x8, ", Timeline"}, {0x10, ", Isolated"}};
  // Names are appended after the hex value on the same line: flags of 0x11 print the value
  // followed by ", Dependencies, Isolated". Bits without a row still show in the hex value.
  for (const auto &f : kActFlags)
    if ((info.flags & f.bit) != 0) plain(f.name);
  nl();
  number("parent dbid", info.dbid1);
  nl();
  st = listed(vobh, "child activities", [&](auto c, int32_t max, auto got, auto n) {
    return act_next_child_activities(vobh, act, c, max, got, n);
  });
  // Runs only if the child listing succeeded, so the first failure is the one returned.
  if (st == 0) st = role_maps(vobh, act, area.a);
  if (st != 0) return st;
  header("work items");
  st = each_batch<ob_work_info_t>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, ob_work_info_t *work, int32_t *n) {
        return act_next_work(vobh, act, c, max, work, n);
      },
      [&](const ob_work_info_t &work) {
        number("user", work.user);
        sep();
        text("view", tbs_uuid_to_str(&work.view, uuid));
        nl();
        return tbs_status_t(0);
      });
  if (st != 0) return st;
  // An isolated activity has a timeline to show. Another one shows its change set only in a VOB of
  // kind 2, and in other VOBs neither section appears.
  if ((info.flags & kActIsolated) != 0) {
    vob_timeline_t *entries = nullptr;
    int32_t count = 0;
    if ((st = act_get_timeline(vobh, act, area.a, &entries, &count)) != 0) return st;
    header("Activity timeline");
    for (int32_t i = 0; i < count; ++i) timeline_line(entries[i], "Checkpoint");
  } else {
    int kind = 0;
    if ((st = map_get_vob_type(vobh, &kind)) != 0) return st;
    if (kind == kProcessVobKind) {
      vob_timeline_t *entries = nullptr;
      int32_t count = 0;
      if ((st = act_get_cset_list(vobh, act, area.a, &entries, &count)) != 0) return st;
      header("Activity change set list");
      std::vector<vob_sfm_activity_cset_t> cset;
      // The change set arrives as timeline entries and is copied into the form cset_lines takes,
      // so that both sorts of activity print alike. The braces rely on the order time, kind,
      // version dbid in vob_sfm_activity_cset_t.
      for (int32_t i = 0; i < count; ++i)
        cset.push_back({entries[i].time, entries[i].kind, entries[i].obj_dbid});
      cset_lines(cset.data(), count, modcnt);
    }
  }
  st = task_lines(vobh, [&](ob_cursor_t **c, int32_t max, vob_task_info_t *t, int32_t *n) {
    return act_get_tasks(vobh, act, c, max, t, n);
  });
  return st != 0 ? st : process_vars(vobh, act);
}

// Prints full name and mail address only when they are set, then three lines for each identity:
// its domain, login name and identity text. A user with no identities gets none of these lines and
// still succeeds.
tbs_status_t user_part(vobh_t vobh, tbs_dbid_t user) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_user_info_t info{};
  const tbs_status_t st = user_get_info(vobh, user, area.a, &info);
  if (st != 0) return st;
  if (info.fullname != nullptr && info.fullname[0] != '\0') {
    quoted("full name", info.fullname);
    nl();
  }
  if (info.mail != nullptr && info.mail[0] != '\0') {
    quoted("email addr", info.mail);
    nl();
  }
  for (int32_t i = 0; info.idents != nullptr && i < info.ident_count; ++i) {
    number("domain dbid", info.idents[i].domain_dbid);
    nl();
    quoted("login name", info.idents[i].login);
    nl();
    quoted("identity", info.idents[i].ident);
    nl();
  }
  return 0;
}

// A baseline's recorded activities with their modification counts; one that no longer exists
// by its dbid alone.
void modcount_lines(vobh_t vobh, tbs_dbid_t activity, uint32_t modcnt) {
  int32_t mtype = 0;
  // The meta-type itself is not used; the call only tests whether the activity can still be found.
  // Whatever its failure, the activity is listed as deleted and the caller's list goes on, so one
  // missing activity does not end the part.
  if (map_obj_get_mtype(vobh, activity, &mtype) != 0) {
    number("deleted activity dbid", activity);
    nl();
    return;
  }
  char name[kTextSize];
  name_of(vobh, activity, name);
  signed_("mod cnt", long(modcnt));
  sep();
  form(kFormListing, static_cast<unsigned long>(activity), name);
  nl();
}

// Prints the checkpoint's title, its activity, its configuration kind and text, then the
// activities it records with their modification counts.
tbs_status_t checkpoint_part(vobh_t vobh, tbs_dbid_t checkpoint) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_checkpoint_info_t info{};
  tbs_status_t st = chkpnt_get_info(vobh, checkpoint, area.a, &info);
  if (st != 0) return st;
  quoted("title", info.name);
  nl();
  number("activity dbid", info.dbid);
  nl();
  // Slot 0 is a null filler so that the kind is the index itself: kind 2 gives the branch/time
  // rule. The range test below must follow the table when a row is added; a kind of 7 prints as
  // "config kind: unknown: 7".
  static constexpr const char *kKinds[] = {nullptr, "config kind: Label",
                                           "config kind: Branch/time rule",
                                           "config kind: Config spec", "config kind: Config rec"};
  if (info.kind >= 1 && info.kind <= 4) {
    header(kKinds[info.kind]);
  } else {
    char unknown[64];
    std::snprintf(unknown, sizeof unknown, "config kind: unknown: %d", int(info.kind));
    header(unknown);
  }
  text_block("config string", info.text);
  vob_checkpoint_cset_list_t *entries = nullptr;
  uint32_t count = 0;
  if ((st = chkpnt_get_cset_list(vobh, checkpoint, area.a, &entries, &count)) != 0) return st;
  header("modcnt - change set list");
  for (uint32_t i = 0; i < count; ++i) modcount_lines(vobh, entries[i].dbid, entries[i].value);
  return 0;
}

// The domain's information is a single string held in the area. It starts null, and quoted prints
// a null as empty text.
tbs_status_t domain_part(vobh_t vobh, tbs_dbid_t domain) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_domain_info_t id = nullptr;
  const tbs_status_t st = domain_get_info(vobh, domain, area.a, &id);
  if (st != 0) return st;
  quoted("domain id", id);
  nl();
  return 0;
}

// Lists the component's baselines, each dbid with its date, and ends with the process variables.
// The baselines header is printed even when there are none.
tbs_status_t component_part(vobh_t vobh, tbs_dbid_t component) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_baseline_t *entries = nullptr;
  int32_t count = 0;
  const tbs_status_t st = sfm_component_get_baseline(vobh, component, area.a, &entries, &count);
  if (st != 0) return st;
  header("baselines");
  for (int32_t i = 0; i < count; ++i) {
    number("dbid", entries[i].baseline_dbid);
    sep();
    dated(entries[i].time);
    nl();
  }
  return process_vars(vobh, component);
}

// Needs no area of its own, since its direct reads fill plain local values. Both are made before
// the first line is printed, so a failure there leaves no output from this part.
tbs_status_t folder_part(vobh_t vobh, tbs_dbid_t folder) {
  int has = 0;
  tbs_dbid_t parent = 0;
  tbs_status_t st = sfm_folder_has_children(vobh, folder, &has);
  if (st == 0) st = sfm_folder_get_parent(vobh, folder, &parent);
  if (st != 0) return st;
  text("has children", has != 0 ? "TRUE" : "FALSE");
  nl();
  number("parent folder dbid", parent);
  nl();
  st = listed(vobh, "child folders", [&](auto c, int32_t max, auto got, auto n) {
    return sfm_folder_get_child_folders(vobh, folder, c, 0, max, got, n);
  });
  if (st != 0) return st;
  return listed(vobh, "child projects", [&](auto c, int32_t max, auto got, auto n) {
    return sfm_folder_get_child_projects(vobh, folder, c, 0, max, got, n);
  });
}

// Prints the parent and the process variables; the parent read comes first, so its failure leaves
// nothing printed.
tbs_status_t project_part(vobh_t vobh, tbs_dbid_t project) {
  tbs_dbid_t parent = 0;
  const tbs_status_t st = sfm_project_get_parent(vobh, project, &parent);
  if (st != 0) return st;
  number("parent dbid", parent);
  nl();
  return process_vars(vobh, project);
}

// Prints the activity's record, its process variables and then its change set. The variables come
// before the change set here, whereas activity_part puts them last.
tbs_status_t pm_activity_part(vobh_t vobh, tbs_dbid_t act) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_sfm_activity_info_t info{};
  tbs_status_t st = sfm_activity_get_info(vobh, act, area.a, &info);
  if (st != 0) return st;
  quoted("headline", info.name);
  nl();
  signed_("mod count", long(info.value));
  nl();
  number("parent stream dbid", info.dbid1);
  nl();
  number("state dbid", info.dbid2);
  nl();
  if ((st = process_vars(vobh, act)) != 0) return st;
  vob_sfm_activity_cset_t *entries = nullptr;
  int32_t count = 0;
  if ((st = sfm_activity_get_changeset(vobh, act, area.a, &entries, &count)) != 0) return st;
  header("Activity change set list");
  // The modification count printed above is also the index at which the checkouts begin.
  cset_lines(entries, count, info.value);
  return 0;
}

// Prints the stream's record, then its child streams, child activities, timelines and attached
// views, and last the process variables. Each list is walked only if the one before it succeeded,
// so the output stops at the first failure.
tbs_status_t stream_part(vobh_t vobh, tbs_dbid_t stream) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_sfm_stream_info_t info{};
  int has = 0;
  tbs_status_t st = sfm_stream_get_info(vobh, stream, area.a, &info);
  if (st == 0) st = sfm_stream_has_children(vobh, stream, &has);
  if (st != 0) return st;
  // The config spec is what the name field of this record carries, so it is printed as a block and
  // not as a title.
  text_block("config spec", info.name);
  number("parent dbid", info.dbid);
  nl();
  text("has children", has != 0 ? "TRUE" : "FALSE");
  nl();
  st = listed(vobh, "child streams", [&](auto c, int32_t max, auto got, auto n) {
    return sfm_stream_next_child_streams(vobh, stream, 0, c, max, got, n);
  });
  if (st == 0)
    st = listed(vobh, "child activities", [&](auto c, int32_t max, auto got, auto n) {
      return sfm_stream_next_child_activities(vobh, stream, c, max, got, n);
    });
  if (st == 0)
    st = listed(vobh, "timelines", [&](auto c, int32_t max, auto got, auto n) {
      return sfm_stream_next_timelines(vobh, stream, c, max, got, n);
    });
  if (st != 0) return st;
  header("attached views");
  st = each_batch<tbs_uuid_t>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, tbs_uuid_t *views, int32_t *n) {
        return sfm_stream_next_views(vobh, stream, c, max, views, n);
      },
      [](const tbs_uuid_t &view) {
        char uuid[kIdSize] = "";
        sep();
        text("view", tbs_uuid_to_str(&view, uuid));
        nl();
        return tbs_status_t(0);
      });
  if (st != 0) return st;
  return process_vars(vobh, stream);
}

// Prints the stream the timeline belongs to, its entries without a header, and the process
// variables.
tbs_status_t timeline_part(vobh_t vobh, tbs_dbid_t timeline) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  tbs_dbid_t stream = 0;
  tbs_status_t st = sfm_timeline_get_stream(vobh, timeline, &stream);
  if (st != 0) return st;
  number("stream dbid", stream);
  nl();
  vob_timeline_t *entries = nullptr;
  int32_t count = 0;
  if ((st = sfm_timeline_get_timelines(vobh, timeline, area.a, &entries, &count)) != 0)
    return st;
  for (int32_t i = 0; i < count; ++i) timeline_line(entries[i], "Baseline");
  return process_vars(vobh, timeline);
}

// Prints the baseline's description, parent and dependencies, then the activities it records, in
// the same form as checkpoint_part.
tbs_status_t pm_baseline_part(vobh_t vobh, tbs_dbid_t baseline) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_sfm_baseline_info_t info{};
  tbs_status_t st = sfm_baseline_get_info(vobh, baseline, area.a, &info);
  if (st != 0) return st;
  quoted("description", info.text2);
  nl();
  number("parent dbid", info.dbid);
  nl();
  // 40 and 35 are the meta-types that obj_dump_pm_part sends to timeline_part and component_part.
  // Another parent type is shown as unknown and does not fail the part.
  quoted("parent type", info.mtype == 40   ? "SFM Timeline"
                        : info.mtype == 35 ? "SFM Component"
                                           : "<<unknown>>");
  nl();
  text_block("dependencies", info.text1);
  vob_sfm_activity_modcount_t *entries = nullptr;
  int32_t count = 0;
  if ((st = sfm_baseline_get_cset_list(vobh, baseline, area.a, &entries, &count)) != 0)
    return st;
  header("modcnt - change set list");
  for (int32_t i = 0; i < count; ++i)
    modcount_lines(vobh, entries[i].activity_dbid, entries[i].modcount);
  return 0;
}

}  // namespace
}  // namespace obj_dump_impl

// The entry point: it maps a meta-type to its part and returns that part's status unchanged.
// Meta-types 28 and 42 share activity_part, while 38, the project model's activity, has a record
// and a part of its own.
tbs_status_t obj_dump_pm_part(vobh_t vobh, tbs_dbid_t obj, int32_t mtype) {
  switch (mtype) {
    case 28: case 42: return obj_dump_impl::activity_part(vobh, obj);
    case 32: return obj_dump_impl::user_part(vobh, obj);
    case 33: return obj_dump_impl::checkpoint_part(vobh, obj);
    case 34: return obj_dump_impl::domain_part(vobh, obj);
    case 35: return obj_dump_impl::component_part(vobh, obj);
    case 36: return obj_dump_impl::folder_part(vobh, obj);
    case 37: return obj_dump_impl::project_part(vobh, obj);
    case 38: return obj_dump_impl::pm_activity_part(vobh, obj);
    case 39: return obj_dump_impl::stream_part(vobh, obj);
    case 40: return obj_dump_impl::timeline_part(vobh, obj);
    case 41: return obj_dump_impl::pm_baseline_part(vobh, obj);
    default:
      // Reaching this means the caller sent a meta-type without a case above, so it is logged as
      // an internal error before the status is returned, and nothing is printed for the object
      // here.
      tbs_log_int_error(obj_dump_impl::kPmFacility, _tbs_cmsg_tbs_msg_table_adr(),
                        obj_dump_impl::kPmUnexpected, obj_dump_impl::kPmModule, __LINE__,
                        nullptr);
      return TBS_ST_ERROR;
  }
}
