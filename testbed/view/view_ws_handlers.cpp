// The stand-in view server's snapshot-view procedures over the model's ViewSnapshot: the load
// state and its record, load rules and aliases, load scopes and the generation, the loaded
// entries of directories, and the load session (begin, loads, attribute updates, renames,
// unloads, invalidations, what is loaded, unvisited objects, end).  Unknown directories and
// names answer 1052.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testbed/view/view_bind.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_xdr_ws.h"
#include "view_handlers.h"

namespace testbed {

using viewsrv::c;

namespace {

// Answers the snapshot-view procedures from the view's ViewSnapshot, which holds the session
// state, the loaded records and a log. Beginning a session marks every loaded record as old and
// unvisited; loads, attribute updates, invalidations and renames mark theirs visited, so the
// unvisited listing yields what the session did not reach. The end picks the next state from
// whether the session completed and whether it changed anything. Loads are decided from the
// selected version in a bound view and from scripted records otherwise. Handlers run under the
// server's lock, and replies point into the model or thread_local lists.
std::string key_of(const view_fhandle_t &fh) {
  return std::string(reinterpret_cast<const char *>(&fh), sizeof fh);
}

// Constructing a std::string from a null pointer is undefined, so optional request texts pass
// through here and an absent one counts as empty.
std::string str(const char *t) { return t != nullptr ? t : ""; }

// Texts of a reply that must stay alive until it is encoded (under the server's lock).
std::vector<char *> &pointers(const std::vector<std::string> &texts) {
  // There is one list per thread and each call refills it, so a reply can use it for one list
  // only. The pointers lead into the caller's strings, which must themselves outlive the handler:
  // model strings or a thread_local vector, not locals.
  static thread_local std::vector<char *> out;
  out.clear();
  for (const std::string &t : texts) out.push_back(c(t));
  return out;
}

// Shared by both begin procedures. A refusal is reported through wrong_state, not through the
// reply's status, and leaves the snapshot untouched.
template <class Req>
void begin(View &v, const Req &q, bool_t *wrong_state) {
  ViewSnapshot &s = v.snap;
  // The force flag (0x1) ends the unfinished session of another process.
  const bool stale = s.state == VIEW_FRZ_STATE_UPDATING;
  if (stale && !(q.flags & 0x1u)) {
    *wrong_state = TRUE;
    return;
  }
  // This is the state the end restores when a session neither completes nor changes anything.
  // After taking over an unfinished session, the state before that one is not returned to, so a
  // full update is asked for instead.
  s.state_before = stale ? VIEW_FRZ_STATE_NEEDS_FULL_UPDATE : s.state;
  s.session_changed = false;
  s.state = VIEW_FRZ_STATE_UPDATING;
  s.in_session = true;
  s.reload_user = str(q.user);
  s.reload_process = str(q.process);
  s.reload.start_time = 1000 + int64_t(s.log.size());
  // Splits the records for the unvisited listing: only those present now can be reported, and each
  // drops out once the session visits it. Records added later carry before_session false.
  for (ViewLoaded &l : s.loaded) {
    l.before_session = true;
    l.visited = false;
  }
  s.log.push_back("begin " + std::to_string(q.flags));
}

// The bound object at the workspace pathname `dir\name`, whose first name is the VOB's own
// directory; nullptr when the view is not bound or the rules select nothing there.
ViewObject *bound_at(View &v, const tbs_uuid_t **replica, const std::string &dir,
                     const std::string &name) {
  bool bound = false;
  // The replica is handed out even when nullptr is returned later, which lets the caller tell an
  // unbound view from a path where nothing is selected. With several bound roots the last one
  // wins.
  for (const auto &[rep, fh] : v.replica_roots)
    if (fh.words[4] == kBoundMark) {
      bound = true;
      *replica = &rep;
    }
  // The VOB-relative pathname: the names after the first, joined by "/".
  std::string rel, comp;
  // For dir "\vob\src" and name "a.c" the names are vob, src and a.c; the first is dropped and rel
  // becomes "src/a.c".
  bool first = true;
  auto next = [&] {
    // Leading, doubled and trailing separators give empty names, which are skipped without using
    // up the first place.
    if (comp.empty()) return;
    if (!first) rel += (rel.empty() ? "" : "/") + comp;
    first = false;
    comp.clear();
  };
  for (char ch : dir + "\\" + name) {
    if (ch != '\\' && ch != '/')
      comp += ch;
    else
      next();
  }
  // The last name has no separator after it, so it must be taken here.
  next();
  // If first is still true the path had no names at all, not even the VOB's directory.
  if (!bound || first) return nullptr;
  auto at = v.bound_paths.find(rel);
  // An index outside the object list is treated like a path that is not there, so the access below
  // stays in range.
  if (at == v.bound_paths.end() || at->second >= v.objects.size()) return nullptr;
  // The pointer leads into the objects vector and holds only while that vector does not grow.
  return &v.objects[at->second];
}

bool same_oid(const tbs_uuid_t &a, const tbs_uuid_t &b) { return tbs_uuid_eq(&a, &b) != 0; }

// A bound view decides a load from the version its rules select and the load record: false
// when the view is not bound (the scripted records answer).
template <class Req>
bool bound_load(View &v, const Req &q, ViewLoaded *l, view_ws_load_one_object_reply_t &p) {
  // Stays null unless bound_at finds a bound root; that, and not the returned object, decides
  // whether this function answers the load.
  const tbs_uuid_t *replica = nullptr;
  const std::string dir = str(q.dir_pathname), name = str(q.name);
  ViewObject *o = bound_at(v, &replica, dir, name);
  if (replica == nullptr) return false;
  // Returns true because the question is answered, though with an error status; false would send
  // the caller on to the scripted records.
  if (o == nullptr) {
    p.hdr.status = TBS_ST_NO_VERSION_SELECTED;
    return true;
  }
  view_ws_wso_upd_info_t &u = p.info;
  u = {};
  u.fstat = o->vstat.fstat;
  // id1 names where the bytes come from, id2 and id3 the loaded version, id4 and id5 the
  // selected one (each a replica and an oid).
  u.id1 = u.id4 = *replica;
  // The selected version's id. Comparing it with the id3 kept in the load record is what separates
  // a same version from an old one below.
  tbs_oid_to_uuid(&o->vstat.obj_oid, &u.id5);
  const bool file = o->vstat.fstat.type == 1;
  // Only files carry bytes to fetch, so only they get the two attribute-update flags and a source
  // pathname. The copy is cut to the size of the fixed array, and without a "cltxt" text the
  // pathname stays empty.
  if (file) {
    u.flags = VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD | VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD;
    auto text = o->texts.find("cltxt");
    if (text != o->texts.end())
      std::snprintf(u.pathname, sizeof u.pathname, "%s", text->second.c_str());
  }
  // Four cases follow from the load record and the local object: neither exists, only a local
  // object exists, the record has the selected version, or it has another one. The first and last
  // ask for an overwrite.
  if (l == nullptr && q.local == nullptr) {
    u.name_state = VIEW_WS_NAME_STATE_EMPTY;
    u.action = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
  } else if (l == nullptr) {
    // Something lies at the path that no load put there. The action is left at its cleared value,
    // so no overwrite is asked for.
    u.name_state = VIEW_WS_NAME_STATE_PRIVATE;
  } else if (same_oid(l->id3, u.id5)) {
    u.id2 = l->id2;
    u.id3 = l->id3;
    u.name_state = VIEW_WS_NAME_STATE_SAME_VERSION;
    u.cksum = l->cksum;
    // The checksum check is asked for only when the local file no longer matches the record: with
    // size 120 and mtime 1000 recorded, a local file of 120 and 1005 gets the flag, while 120 and
    // 1000 does not. Only whole seconds are compared.
    if (file && q.local != nullptr &&
        (q.local->fstat.size != l->size || q.local->fstat.mtime.tv_sec != l->mtime))
      u.flags |= VIEW_WS_WSO_UPD_NEED_CKSUM_CHK;
    // The same version is not written again, so the two flags set for every file above are taken
    // back.
    u.flags &= ~(VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD | VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD);
  } else {
    // The reply names the recorded version next to the selected one, so the caller sees both what
    // it has and what it will get.
    u.id2 = l->id2;
    u.id3 = l->id3;
    u.name_state = VIEW_WS_NAME_STATE_OLD_VERSION;
    u.action = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
    u.cksum = l->cksum;
  }
  p.object = o->fhandle;
  // Comes after the cases above so that it overrides whatever they chose, and returns before the
  // recording below, so a checkout never creates a load record here.
  if (o->texts.count("checkedout") != 0) {
    // The workspace holds the checked-out file, which the load leaves as it is.
    u.name_state = VIEW_WS_NAME_STATE_CHECKEDOUT;
    // Assigned rather than added, which drops the flags set earlier; the source pathname is
    // cleared for the same reason, as nothing is to be fetched.
    u.flags = VIEW_WS_WSO_UPD_CHECKEDOUT;
    u.action = VIEW_WS_WSO_UPD_ACTION_NONE;
    u.pathname[0] = '\0';
    // An existing record still counts as visited, even for an evaluate-only request; otherwise the
    // checked-out file would show up in the unvisited listing.
    if (l != nullptr) {
      u.id2 = l->id2;
      u.id3 = l->id3;
      l->visited = true;
    }
    return true;
  }
  // Evaluate-only requests record nothing, nor does a private file.
  if ((q.flags & 0x10u) || u.name_state == VIEW_WS_NAME_STATE_PRIVATE) return true;
  // Reached for a same version too, so a session that merely confirms its files counts as changed.
  v.snap.session_changed = true;
  if (l == nullptr) {
    v.snap.loaded.push_back({});
    // Taken after push_back, which may move the whole vector; any older pointer to a loaded record
    // is invalid from here on.
    l = &v.snap.loaded.back();
    l->dir_pathname = dir;
    l->name = name;
    l->before_session = false;
    // Marks the record as made by this path, so that later loads of the name are decided here
    // again and not from a scripted answer.
    l->bound = true;
  }
  // Records the selected version, so the next load of the same selection finds id3 equal and
  // answers same version. The size and mtime become the baseline for the checksum check. The
  // checksum is not set here; the attribute update stores it.
  if (u.name_state != VIEW_WS_NAME_STATE_SAME_VERSION) {
    l->id1 = l->id2 = u.id4;
    l->id3 = u.id5;
    l->size = u.fstat.size;
    l->mtime = u.fstat.mtime.tv_sec;
  }
  l->fhandle = o->fhandle;
  l->visited = true;
  return true;
}

template <class Req>
void load(View &v, const Req &q, view_ws_load_one_object_reply_t &p, const char *what) {
  ViewLoaded *l = v.snap.find(str(q.dir_pathname), str(q.name));
  // A record that was not made by a bound load is scripted and answers by itself, even in a bound
  // view. Everything else goes to bound_load first and falls through only when the view is not
  // bound.
  if ((l == nullptr || l->bound) && bound_load(v, q, l, p)) {
    // Logged whenever bound_load has answered, including when no version was selected and for
    // evaluate-only requests.
    v.snap.log.push_back(std::string(what) + " " + str(q.name) + " " +
                         std::to_string(q.hdr.bhandle.word1));
    return;
  }
  if (l == nullptr) {
    p.hdr.status = TBS_ST_ENOENT;
    return;
  }
  // A scripted record is marked visited and takes the request's mtime even when the request only
  // evaluates; just the changed mark below depends on the flag. The stored answer is returned as
  // it is.
  l->visited = true;
  l->mtime = q.mtime;
  p.info = l->answer;
  p.object = l->fhandle;
  if (!(q.flags & 0x10u)) v.snap.session_changed = true;  // not evaluate-only
  v.snap.log.push_back(std::string(what) + " " + l->name + " " +
                       std::to_string(q.hdr.bhandle.word1));
}

void unvisited(View &v, const view_ws_get_unvisited_wsos_req_t &q,
               view_ws_get_unvisited_wsos_reply_t &p) {
  // The reply is an array of pointers to records, so both the records and the pointers have to
  // outlive this function.
  static thread_local std::vector<view_ws_unvisited_wso_t> recs;
  static thread_local std::vector<view_ws_unvisited_wso_t *> ptrs;
  // With load-rule pathnames only the objects at or below one of them.
  auto under = [&q](const ViewLoaded &l) {
    if (q.count == 0) return true;
    // A record whose name is empty stands for the directory pathname itself, so no separator is
    // added. Slashes are turned into backslashes on both sides before comparing.
    std::string at = l.name.empty() ? l.dir_pathname : l.dir_pathname + "\\" + l.name;
    for (char &ch : at)
      if (ch == '/') ch = '\\';
    for (uint32_t i = 0; i < q.count; ++i) {
      std::string rule = str(q.pathnames[i]);
      for (char &ch : rule)
        if (ch == '/') ch = '\\';
      while (!rule.empty() && rule[0] == '\\') rule.erase(0, 1);
      // The character after the prefix must be a separator: the rule "\vob\src", stripped to
      // "vob\src", covers "vob\src\a.c" but not "vob\src2\a.c".
      if (at == rule || (at.size() > rule.size() && at.compare(0, rule.size(), rule) == 0 &&
                         at[rule.size()] == '\\'))
        return true;
    }
    return false;
  };
  // Positions count within this filtered list, which is rebuilt on each call. They stay steady
  // between pages only if no listed object is visited or unloaded in between.
  std::vector<ViewLoaded *> all;
  for (ViewLoaded &l : v.snap.loaded)
    if (l.before_session && !l.visited && under(l)) all.push_back(&l);
  recs.clear();
  ptrs.clear();
  size_t at = q.position;
  // With 5 objects, position 2 and a maximum of 2, the reply has the objects at 2 and 3 and next
  // is 4; position 4 then gives the last one and next is 0. A position past the end gives an empty
  // page.
  while (at < all.size() && recs.size() < q.maximum) {
    ViewLoaded &l = *all[at++];
    recs.push_back({c(l.dir_pathname), c(l.name), l.id1, l.id2, l.id3});
  }
  // Done in a second pass, because adding to recs may move its elements and leave earlier pointers
  // dangling.
  for (view_ws_unvisited_wso_t &r : recs) ptrs.push_back(&r);
  p.objects = ptrs.data();
  p.count = uint32_t(ptrs.size());
  // Zero means there is nothing more, which cannot be mistaken for a position to continue from, as
  // that lies past at least one object.
  p.next = at < all.size() ? uint32_t(at) : 0;
  v.snap.log.push_back("unvisited " + std::to_string(q.position) + " " +
                       std::to_string(p.count));
}

}  // namespace

// Runs once, from the constructor. Where a procedure has a 9-plus number, both numbers lead to the
// same helper with different filters. Apart from begin and end, the session procedures do not
// check that a session is open.
void ViewServer::add_ws() {
  serve(VIEW_PROC_WS_CREATE_DB, xdr_view_ws_create_db_req_t, xdr_view_ws_create_db_reply_t,
        [](View &v, view_ws_create_db_req_t &, view_ws_create_db_reply_t &, const Request &) {
          v.snap.db_created = true;
        });
  serve(VIEW_PROC_FRZ_GET_SCOPES, xdr_view_null_req_t, xdr_view_frz_get_scopes_reply_t,
        [](View &v, view_null_req_t &, view_frz_get_scopes_reply_t &p, const Request &) {
          // The rule strings belong to the model, so pointing at them directly is enough while the
          // lock is held.
          std::vector<char *> &list = pointers(v.snap.load_rules);
          p.pathnames = list.data();
          p.count = uint32_t(list.size());
        });
  serve(VIEW_PROC_FRZ_GET_FREEZE_STATE, xdr_view_null_req_t,
        xdr_view_frz_get_freeze_state_reply_t,
        [](View &v, view_null_req_t &, view_frz_get_freeze_state_reply_t &p, const Request &) {
          p.state = v.snap.state;
        });
  serve(VIEW_PROC_FRZ_GET_RELOAD_INFO, xdr_view_null_req_t,
        xdr_view_frz_get_reload_info_reply_t,
        [](View &v, view_null_req_t &, view_frz_get_reload_info_reply_t &p, const Request &) {
          p.info = v.snap.reload;
          // These two must follow the struct assignment, which would otherwise overwrite them. The
          // texts are kept in separate strings because the struct holds only pointers.
          p.info.user = c(v.snap.reload_user);
          p.info.process = c(v.snap.reload_process);
        });
  serve(VIEW_PROC_FRZ_OK_TO_SET_SPEC, xdr_view_null_req_t, xdr_view_frz_ok_to_set_spec_reply_t,
        [](View &v, view_null_req_t &, view_frz_ok_to_set_spec_reply_t &p, const Request &) {
          p.allowed = v.snap.ok_to_set_spec;
        });
  serve(VIEW_PROC_FRZ_GET_NUM_FROZEN, xdr_view_null_req_t, xdr_view_frz_get_num_frozen_reply_t,
        [](View &v, view_null_req_t &, view_frz_get_num_frozen_reply_t &p, const Request &) {
          // Counts every load record, including those added by bound loads in a session that has
          // not ended.
          p.count = uint32_t(v.snap.loaded.size());
        });
  serve(VIEW_PROC_FRZ_READDIR, xdr_view_frz_readdir_req_t, xdr_view_frz_readdir_reply_t,
        [](View &v, view_frz_readdir_req_t &q, view_frz_readdir_reply_t &p, const Request &) {
          // The key is the handle's raw bytes, so only a handle that is identical byte for byte
          // finds its directory.
          auto it = v.snap.loaded_dirs.find(key_of(q.dir));
          if (it == v.snap.loaded_dirs.end()) {
            p.hdr.status = TBS_ST_ENOENT;
            return;
          }
          std::vector<view_dirent_t> &all = it->second;
          // Clamped so that the subtraction below cannot wrap around. With 10 entries, start 8 and
          // a maximum of 5, from is 8, two entries are returned, next is 10 and end is true; a
          // start of 20 gives an empty page that is also the end.
          const size_t from = q.start < all.size() ? q.start : all.size();
          const size_t n = std::min<size_t>(all.size() - from, q.maximum);
          p.entries = all.data() + from;
          p.count = uint32_t(n);
          p.next = uint32_t(from + n);
          p.end = from + n >= all.size();
        });
  // A record is known by its object id, replica uuid and pathname: a request with a record
  // stores or replaces it, one with the all-zero record removes it; 1033 when nothing changes.
  serve(VIEW_PROC_FRZ_SET_LOAD_SCOPE, xdr_view_frz_set_load_scope_req_t,
        xdr_view_frz_set_load_scope_reply_t,
        [](View &v, view_frz_set_load_scope_req_t &q, view_null_reply_t &p, const Request &) {
          // A record of all zero bytes is the request's way of asking for removal.
          static const view_frz_load_scope_info_t zero{};
          const bool removal = std::memcmp(&q.info, &zero, sizeof zero) == 0;
          const std::string pathname = str(q.pathname);
          std::vector<view_frz_load_scope_info_t> &all = v.snap.load_scopes;
          for (size_t i = 0; i < all.size(); ++i) {
            view_frz_load_scope_info_t &s = all[i];
            if (!tbs_uuid_eq(&s.scope_oid, &q.scope_oid) ||
                !tbs_uuid_eq(&s.replica_uuid, &q.replica_uuid) || pathname != s.pathname)
              continue;
            // Erasing shifts the following records and makes s refer to another one, so the loop
            // must not go on; the return below ends it for all three outcomes.
            if (removal) {
              all.erase(all.begin() + long(i));
              v.snap.log.push_back("remove_load_scope " + pathname);
            } else if (std::memcmp(&s, &q.info, sizeof s) == 0) {
              // An identical record is reported through the status and not logged, so the log
              // shows real changes only.
              p.status = TBS_ST_SUCCESS_WITH_EXCEPTION;
            } else {
              s = q.info;
              v.snap.log.push_back("set_load_scope " + pathname + " " +
                                   std::to_string(q.info.generation));
            }
            return;
          }
          if (removal) {
            p.status = TBS_ST_SUCCESS_WITH_EXCEPTION;
            return;
          }
          // Later requests are matched against the ids and pathname inside the stored record, so
          // q.info must carry the same three values as the request's own fields.
          all.push_back(q.info);
          v.snap.log.push_back("set_load_scope " + pathname + " " +
                               std::to_string(q.info.generation));
        });
  serve(VIEW_PROC_FRZ_GET_LOAD_SCOPES, xdr_view_frz_get_load_scopes_req_t,
        xdr_view_frz_get_load_scopes_reply_t,
        [](View &v, view_null_req_t &, view_frz_get_load_scopes_reply_t &p, const Request &) {
          p.scopes = v.snap.load_scopes.data();
          p.count = uint32_t(v.snap.load_scopes.size());
        });
  serve(VIEW_PROC_FRZ_GET_GEN, xdr_view_frz_get_gen_req_t, xdr_view_frz_get_gen_reply_t,
        [](View &v, view_null_req_t &, view_frz_get_gen_reply_t &p, const Request &) {
          // The generation is raised by the 9-plus begin; the other begin procedure leaves it
          // alone.
          p.generation = v.snap.generation;
          p.number = v.snap.gen_number;
          p.time = v.snap.gen_time;
          p.state = v.snap.gen_state;
        });

  serve(VIEW_PROC_WS_BEGIN_LOAD_SESSION, xdr_view_ws_begin_load_session_req_t,
        xdr_view_ws_begin_load_session_reply_t,
        [](View &v, view_ws_begin_load_session_req_t &q, view_ws_begin_load_session_reply_t &p,
           const Request &) { begin(v, q, &p.wrong_state); });
  serve(VIEW_PROC_WS_BEGIN_LOAD_SESSION_V9PLUS, xdr_view_ws_begin_load_session_v9plus_req_t,
        xdr_view_ws_begin_load_session_v9plus_reply_t,
        [](View &v, view_ws_begin_load_session_v9plus_req_t &q,
           view_ws_begin_load_session_v9plus_reply_t &p, const Request &) {
          begin(v, q, &p.wrong_state);
          // Only a session that really began raises the generation and records the caller's
          // number: from 4 a successful begin answers 5, and a refused one answers 4 unchanged.
          if (!p.wrong_state) {
            ++v.snap.generation;
            v.snap.begin_numbers.push_back(q.number);
          }
          p.generation = v.snap.generation;
        });
  serve(VIEW_PROC_WS_END_LOAD_SESSION, xdr_view_ws_end_load_session_req_t,
        xdr_view_ws_end_load_session_reply_t,
        [](View &v, view_ws_end_load_session_req_t &q, view_null_reply_t &p, const Request &) {
          // Ending twice, or without a begin, is an error and leaves the state as it was.
          if (!v.snap.in_session) {
            p.status = TBS_ST_ENOENT;
            return;
          }
          v.snap.in_session = false;
          // A session begun from the loaded state that ends incomplete and unchanged returns to
          // loaded; once something changed it needs a full update; a completed one is loaded
          // whatever happened before.
          v.snap.state = q.completed               ? VIEW_FRZ_STATE_LOADED
                         : v.snap.session_changed ? VIEW_FRZ_STATE_NEEDS_FULL_UPDATE
                                                  : v.snap.state_before;
          v.snap.log.push_back("end " + std::to_string(q.completed));
        });
  serve(VIEW_PROC_WS_LOAD_ONE_OBJECT, xdr_view_ws_load_one_object_req_t,
        xdr_view_ws_load_one_object_reply_t,
        [](View &v, view_ws_load_one_object_req_t &q, view_ws_load_one_object_reply_t &p,
           const Request &) { load(v, q, p, "load"); });
  serve(VIEW_PROC_WS_LOAD_ONE_OBJECT_V9PLUS, xdr_view_ws_load_one_object_v9plus_req_t,
        xdr_view_ws_load_one_object_v9plus_reply_t,
        [](View &v, view_ws_load_one_object_req_t &q, view_ws_load_one_object_reply_t &p,
           const Request &) { load(v, q, p, "load"); });
  serve(VIEW_PROC_WS_LOAD_ONE_SLINK, xdr_view_ws_load_one_slink_req_t,
        xdr_view_ws_load_one_object_reply_t,
        [](View &v, view_ws_load_one_slink_req_t &q, view_ws_load_one_object_reply_t &p,
           const Request &) { load(v, q, p, "slink"); });
  serve(VIEW_PROC_WS_LOAD_ONE_SLINK_V9PLUS, xdr_view_ws_load_one_slink_v9plus_req_t,
        xdr_view_ws_load_one_object_v9plus_reply_t,
        [](View &v, view_ws_load_one_slink_req_t &q, view_ws_load_one_object_reply_t &p,
           const Request &) { load(v, q, p, "slink"); });
  serve(VIEW_PROC_WS_UPD_WSO_ATTRS, xdr_view_ws_upd_wso_attrs_req_t, xdr_view_null_reply_t,
        [](View &v, view_ws_upd_wso_attrs_req_t &q, view_null_reply_t &p, const Request &) {
          ViewLoaded *l = v.snap.find(str(q.pathname), str(q.name));
          if (l == nullptr) {
            p.status = TBS_ST_ENOENT;
            return;
          }
          v.snap.session_changed = true;
          // Only the attributes named in the mask are replaced. The stored mtime is what
          // bound_load compares with the local file, so reporting the written file's time here
          // spares the next load a checksum check.
          if (q.mask & VIEW_WS_WSO_ATTR_CKSUM) l->cksum = q.cksum;
          if (q.mask & VIEW_WS_WSO_ATTR_MTIME) l->mtime = q.mtime;
          l->visited = true;
        });
  serve(VIEW_PROC_WS_GET_SCOPE_ALIASES, xdr_view_ws_get_scope_aliases_req_t,
        xdr_view_ws_get_scope_aliases_reply_t,
        [](View &v, view_ws_get_scope_aliases_req_t &q, view_ws_pathnames_reply_t &p,
           const Request &) {
          // Holds copies gathered from several alias lists; it must outlive the handler because
          // the reply points at these strings.
          static thread_local std::vector<std::string> found;
          found.clear();
          for (uint32_t i = 0; i < q.count; ++i) {
            // A pathname without aliases adds nothing and is no error. Results follow the order of
            // the request, and duplicates are kept.
            auto it = v.snap.aliases.find(str(q.pathnames[i]));
            if (it != v.snap.aliases.end())
              found.insert(found.end(), it->second.begin(), it->second.end());
          }
          // Called only once the list is complete, since growing it could move the strings the
          // pointers lead to.
          std::vector<char *> &list = pointers(found);
          p.pathnames = list.data();
          p.count = uint32_t(list.size());
        });
  auto unvisited_body = [](View &v, view_ws_get_unvisited_wsos_req_t &q,
                           view_ws_get_unvisited_wsos_reply_t &p,
                           const Request &) { unvisited(v, q, p); };
  serve(VIEW_PROC_WS_GET_UNVISITED_WSOS, xdr_view_ws_get_unvisited_wsos_req_t,
        xdr_view_ws_get_unvisited_wsos_reply_t, unvisited_body);
  serve(VIEW_PROC_WS_GET_UNVISITED_WSOS_V9PLUS, xdr_view_ws_get_unvisited_wsos_req_t,
        xdr_view_ws_get_unvisited_wsos_v9plus_reply_t, unvisited_body);
  serve(VIEW_PROC_WS_INVALIDATE_OBJECT, xdr_view_ws_invalidate_object_req_t,
        xdr_view_null_reply_t,
        [](View &v, view_ws_invalidate_object_req_t &q, view_null_reply_t &p, const Request &) {
          ViewLoaded *l = v.snap.find(str(q.pathname));
          if (l == nullptr) {
            p.status = TBS_ST_ENOENT;
            return;
          }
          // The new events replace those of an earlier invalidation; they are not merged.
          l->events = q.events;
          v.snap.session_changed = true;
          l->visited = true;
        });
  // Common to both unload procedures. The caller builds the log line, which is written only when
  // the object was loaded.
  auto unload = [](View &v, const std::string &pathname, view_null_reply_t &p,
                   const std::string &what) {
    ViewLoaded *l = v.snap.find(pathname);
    if (l == nullptr) {
      p.status = TBS_ST_ENOENT;
      return;
    }
    v.snap.log.push_back(what);
    v.snap.session_changed = true;
    // The pointer's distance from the start of the vector is the index to erase: the third record
    // gives 2. Later records move down, so l must not be used after this.
    v.snap.loaded.erase(v.snap.loaded.begin() + (l - v.snap.loaded.data()));
  };
  // The helper is captured by value because it is a local of add_ws, while the handler stays
  // registered after add_ws has returned.
  serve(VIEW_PROC_WS_UNLOAD_ONE_OBJECT, xdr_view_ws_unload_one_object_req_t,
        xdr_view_null_reply_t,
        [unload](View &v, view_ws_unload_one_object_req_t &q, view_null_reply_t &p,
                 const Request &) { unload(v, str(q.pathname), p, "unload " + str(q.pathname)); });
  serve(VIEW_PROC_WS_UNLOAD_ONE_OBJECT_EXT, xdr_view_ws_unload_one_object_ext_req_t,
        xdr_view_null_reply_t,
        [unload](View &v, view_ws_unload_one_object_ext_req_t &q, view_null_reply_t &p,
                 const Request &) {
          // Differs from the plain unload only in its log line, which ends with the session's
          // number, as in "unload vob\a.c 3".
          unload(v, str(q.pathname), p,
                 "unload " + str(q.pathname) + " " + std::to_string(q.session.number));
        });
  serve(VIEW_PROC_WS_GET_OBJ_SCOPES, xdr_view_ws_get_obj_scopes_req_t,
        xdr_view_ws_get_obj_scopes_reply_t,
        [](View &v, view_ws_get_obj_scopes_req_t &q, view_ws_pathnames_reply_t &p,
           const Request &) {
          static thread_local std::vector<std::string> found;
          found.clear();
          // Each loaded pathname of the object, with its leading separator.
          for (const ViewLoaded &l : v.snap.loaded) {
            // The request's oid is compared with the first id of each record, and an object loaded
            // at several places gives one pathname for each.
            if (!tbs_uuid_eq(&l.id1, &q.oid)) continue;
            std::string at = l.dir_pathname;
            // Records may be kept with or without a leading separator: dir "vob\src" and name
            // "a.c" give "\vob\src\a.c", and a separator already there is not doubled.
            if (at.empty() || (at[0] != '\\' && at[0] != '/')) at = "\\" + at;
            if (!l.name.empty()) at += "\\" + l.name;
            found.push_back(at);
          }
          // Unlike the alias lookup, an empty result is an error here.
          if (found.empty()) {
            p.hdr.status = TBS_ST_ENOENT;
            return;
          }
          std::vector<char *> &list = pointers(found);
          p.pathnames = list.data();
          p.count = uint32_t(list.size());
        });
  serve(VIEW_PROC_WS_RENAME_OBJECT, xdr_view_ws_rename_object_req_t, xdr_view_null_reply_t,
        [](View &v, view_ws_rename_object_req_t &q, view_null_reply_t &p, const Request &) {
          ViewLoaded *l = v.snap.find(str(q.from_pathname), str(q.from_name));
          if (l == nullptr) {
            p.status = TBS_ST_ENOENT;
            return;
          }
          v.snap.session_changed = true;
          v.snap.log.push_back("rename " + str(q.from_pathname) + "\\" + str(q.from_name) + " " +
                               str(q.to_pathname) + "\\" + str(q.to_name));
          l->dir_pathname = str(q.to_pathname);
          l->name = str(q.to_name);
          // Called once both name fields hold their new values, so the snapshot never sees a
          // half-renamed record.
          v.snap.renamed();
          // The record moved but was dealt with in this session, so it must not be listed as
          // unvisited under its new name.
          l->visited = true;
        });
  // A pathname that is not loaded is a valid answer, loaded false, and not an error status.
  serve(VIEW_PROC_WS_IS_FROZEN_OBJECT, xdr_view_ws_is_frozen_object_req_t,
        xdr_view_ws_is_frozen_object_reply_t,
        [](View &v, view_ws_is_frozen_object_req_t &q, view_ws_is_frozen_object_reply_t &p,
           const Request &) { p.loaded = v.snap.find(str(q.pathname), str(q.name)) != nullptr; });
  serve(VIEW_PROC_WS_IS_MODIFIED_WSO_EXT, xdr_view_ws_is_modified_wso_ext_req_t,
        xdr_view_ws_is_modified_wso_ext_reply_t,
        [](View &v, view_ws_is_modified_wso_ext_req_t &q, view_ws_is_modified_wso_ext_reply_t &p,
           const Request &) {
          ViewLoaded *l = v.snap.find(str(q.pathname));
          if (l == nullptr) {
            p.hdr.status = TBS_ST_ENOENT;
            return;
          }
          // The scripted reply is assigned whole, header included. The header already holds the
          // xid of this request, set before the body ran, so it is saved and put back; otherwise
          // the caller would get the script's xid.
          const view_hdr_reply_t hdr = p.hdr;
          p = l->modified;
          p.hdr = hdr;
        });
}

}  // namespace testbed
