// The view server stand-in's model: the views it serves, by uuid (protocol level, properties,
// storage path on its host), and their objects by file handle (view file status, name state,
// directory entries, texts).  The procedure handlers read and change it under the server's
// lock; a test seeds it through the fixture builder before it starts the server.
#ifndef QL_TESTBED_VIEW_VIEW_MODEL_H
#define QL_TESTBED_VIEW_VIEW_MODEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "view/clnt/view_xdr.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/clnt/view_xdr_ws.h"

namespace vobdb {
class Vob;
}

namespace testbed {

struct ViewEntry {
  std::string name;
  uint32_t fileno = 0;
  int32_t offset = 0;
  view_fhandle_t fh{};  // the object the name leads to
};

struct ViewObject {
  view_fhandle_t fhandle{};
  view_vstat_t vstat{};
  view_name_state_t name_state = 0;
  view_name_state_t missing_state = 0;     // of a name a directory does not hold
  uint32_t word = 0;                       // lookup word, rule number, 9-plus word ...
  std::vector<ViewEntry> entries;          // of a directory
  // "link", "cltxt", "gpath1", "gpath2", "rule": the object's texts.
  std::map<std::string, std::string> texts;
};

// One entry of the view's object inventory.
struct ViewInventoryEntry {
  std::string name;
  uint32_t position = 0;
  tbs_uuid_t id1{}, id2{}, id3{};
  view_name_state_t name_state = 0;
};

// What the control procedures keep of a view: config spec, containers, the calls that only
// leave a trace (invalidations, reloads, exits, cleanups, reparents), the VOB lists and their
// tokens, statistics and values (an odd count is a script of a broken peer), the protection
// pipe's name and the owner in the server host's form.
struct ViewContainer {
  credutl_sid_credentials_t owner{};
  uint32_t mode = 0;
  tbs_fstat_db_t fstat{};
};

struct ViewInvalidation {
  int32_t kind = 0;
  tbs_uuid_t uuid1{}, uuid2{};
  std::string name;
};

struct ViewControl {
  std::string spec, compiled;
  std::map<std::string, ViewContainer> containers;  // by canonical pathname
  std::vector<ViewInvalidation> invalidations;
  int reloads = 0;
  std::vector<uint32_t> reload_options;   // of the reloads with an option
  tbs_status_t reload_status = 0;         // what both reloads answer (after counting)
  std::vector<uint32_t> set_spec_options;  // the last argument of every set config spec
  int exits = 0;
  bool tag_removed = false;
  std::vector<tbs_uuid_t> setwork_vobs, hlink_vobs;
  int32_t next_token = 1;
  std::vector<int32_t> cleanups;
  std::vector<uint32_t> statistics;
  std::vector<uint32_t> values_set;  // the values of the last set-values call
  std::string pipe_name;
  int protect_checks = 0, unprotect_checks = 0;
  credutl_sid_credentials_t owner{};
  std::vector<std::pair<tbs_uuid_t, tbs_uuid_t>> reparents;
  tbs_status_t inval_status = 0;  // what the invalidation answers (after recording it)
};

// What a snapshot view's server keeps of its workspace: the load state and the record of the
// update in progress, load rules and their aliases, load scopes with the generation (raised
// by each automatic begin), the loaded entries per directory, and the loaded objects with
// what the server answers for each (a scripted update record, checksum, time, the
// is-modified answer).  An object is visited when a session loads, renames, unloads,
// invalidates or updates it; the unvisited are those loaded before the session and not
// visited in it.
struct ViewLoaded {
  std::string dir_pathname, name;
  tbs_uuid_t id1{}, id2{}, id3{};
  view_ws_wso_upd_info_t answer{};   // what a load of it answers
  view_fhandle_t fhandle{};
  uint32_t cksum = 0;
  int64_t mtime = 0;
  view_ws_is_modified_wso_ext_reply_t modified{};  // the is-modified answer (header unused)
  uint32_t events = 0;               // the last invalidation's events
  bool before_session = true;        // loaded before the current session began
  bool visited = false;
  // A record a bound view's load decided (its answer is decided anew at each load) and the
  // size it recorded with the version.
  bool bound = false;
  int64_t size = 0;
};

struct ViewSnapshot {
  bool db_created = false;
  int32_t state = VIEW_FRZ_STATE_NO_LOAD_RULES;
  bool ok_to_set_spec = true;
  view_frz_reload_info_t reload{};   // texts in reload_user, reload_process
  std::string reload_user, reload_process;
  std::vector<std::string> load_rules;
  std::map<std::string, std::vector<std::string>> aliases;  // by load rule
  std::vector<view_frz_load_scope_info_t> load_scopes;
  uint32_t generation = 0, gen_number = 0;
  struct timeval gen_time {};
  int32_t gen_state = 0;
  std::map<std::string, std::vector<view_dirent_t>> loaded_dirs;  // by directory handle bytes
  std::vector<ViewLoaded> loaded;
  bool in_session = false;
  // The state the session began in, and whether it changed anything: a session of
  // evaluate-only loads that ends unfinished leaves the state as it found it.
  int32_t state_before = VIEW_FRZ_STATE_NO_LOAD_RULES;
  bool session_changed = false;
  std::vector<uint32_t> begin_numbers;  // the numbers the 9-plus begins sent
  std::vector<std::string> log;         // "begin 3", "load <name> 7", "end 1", "rename ..." ...
  // The entry of `dir_pathname` and `name` (the first of equal ones), or nullptr.
  ViewLoaded *find(const std::string &dir_pathname, const std::string &name);
  ViewLoaded *find(const std::string &pathname);  // "<dir>/<name>" or "<dir>\<name>"
  // Call after changing an entry's directory or name in place: find forgets its index.
  void renamed() { indexed_ = 0; }

 private:
  // `loaded` by directory and name, so that a session's loads each find their entry at once.
  // Tests change `loaded` directly: entries appended since are indexed at the next find, a
  // shorter list or another entry where the last indexed one was rebuilds the index, and a
  // hit is checked against the entry it names.
  std::unordered_map<std::string, size_t> index_;
  size_t indexed_ = 0;
  std::string last_key_;
  void sync_index();
};

// What the build-session and derived-object procedures keep: sessions numbered from 1, the
// frees (header's first word, body's number), the reference time, the derived objects with
// their two numbers, the oids that still exist, the numbers made non-shareable, the notices
// and an ACL fragment with the effective-ACL answer.
struct ViewDerived {
  tbs_uuid_t oid{};
  uint32_t first = 0, second = 0;
};

struct ViewBuild {
  uint32_t next_session = 1;
  std::vector<uint32_t> open_sessions;
  std::vector<uint32_t> session_flags;
  std::vector<std::pair<uint32_t, uint32_t>> frees;  // header word, body number
  struct timeval ref_time {};
  std::vector<ViewDerived> dos;
  std::vector<tbs_uuid_t> existing;  // oids dos_found answers 1 for
  std::vector<uint32_t> unshareable;
  std::vector<std::string> notices;  // "promoted <word0>", "purge <word0>"
  tbs_sid_acl_h_t acl = nullptr;     // the fragment the effective-ACL call answers (not owned)
  struct timeval acl_time {}, acl_time2 {};
  uint32_t acl_count = 0;
  tbs_uuid_t acl_uuid{};
};

struct View {
  tbs_uuid_t uuid{};
  uint32_t protocol = 9;                 // what the contact answers
  std::map<int32_t, uint32_t> props;     // property number to value
  std::string host_path;                 // the storage pathname on the server's host
  std::vector<ViewObject> objects;
  std::vector<ViewInventoryEntry> inventory;
  std::vector<tbs_uuid_t> vobs;          // the VOBs the view knows
  // The root of each VOB replica (by the replica uuid the request names second); while empty
  // the first object stands for every VOB's root, else an unlisted replica is 1002.
  std::vector<std::pair<tbs_uuid_t, view_fhandle_t>> replica_roots;
  // Of a bound view: each object of its tree by VOB-relative pathname ("" the root, names
  // joined by "/"), as the position in `objects` the last reload gave it.
  std::unordered_map<std::string, size_t> bound_paths;
  std::map<std::string, std::pair<std::string, std::string>> vob_paths;  // by uuid text
  std::vector<view_vob_event_t> events;
  uint32_t text_mode = 0;
  std::map<uint32_t, std::string> rule_texts;  // config-spec rules by their first number
  // Configuration records by the object id of their first derived object (its 16 bytes as a
  // string), each with the VOBs that refer to it and the ids of all its derived objects (a
  // request naming any of them finds the record).
  struct Cr {
    std::vector<uint8_t> bytes;
    std::vector<tbs_uuid_t> vob_refs;
    std::vector<tbs_uuid_t> dos;
  };
  std::map<std::string, Cr> crs;
  // Set: saving a record first looks each of its derived objects up among the objects (by
  // object id) and answers 1002 when one is missing.
  bool cr_save_checks_dos = false;
  // What changed the view: "white_out <name>", "recover <n>", "dump <n>", "load <n>" ...
  std::vector<std::string> log;
  uint32_t next_object = 1;              // numbers the objects the server makes
  // Computes a name's lookup and extended directory answers when they are asked (unset: the
  // objects as seeded): called with the name and the object it leads to, it may set the
  // object's status (the selected version's oid and kind), rule state, rule number and "rule"
  // text (a -mkbranch type name) from what the VOB holds at that moment.
  std::function<void(const std::string &name, ViewObject &object)> selector;
  // Called after a change_oid of an object (unset: nothing more): a test's stand-in for what
  // the view's file system then shows at the object's name.
  std::function<void(const ViewObject &object)> oid_changed;
  bool honor_counts = true;              // false: events and VOB ids beyond the asked count go too
  ViewControl ctl;
  ViewSnapshot snap;
  ViewBuild build;
};

class ViewModel {
 public:
  View &add(View view);
  // The view of `uuid`, or nullptr.
  View *find(const tbs_uuid_t &uuid);
  const View *find(const tbs_uuid_t &uuid) const;
  // The object of `fh` in `view`, or nullptr.
  static ViewObject *object(View &view, const view_fhandle_t &fh);
  // The object whose file status has object oid `oid`, or nullptr.
  static ViewObject *by_oid(View &view, const tbs_uuid_t &oid);
  bool empty() const { return views_.empty(); }
  // A storage the server serves without a seeded view: `native_dir` is its directory as this
  // process reaches it.  The first call for the uuid its ".view" names adopts it as a view of
  // `host_path`.
  void unseeded(const std::string &native_dir, const std::string &host_path);
  // The view of `uuid`, adopting an unseeded storage of that uuid; nullptr when none.
  View *find_or_adopt(const tbs_uuid_t &uuid);

 private:
  std::vector<View> views_;
  std::vector<std::pair<std::string, std::string>> unseeded_;  // native dir, host path
};

// Seeds a view in a few lines:
//   ViewFixture(model).view(uuid, "/vws/a.vws").protocol(8).prop(14, 1).dir(root, {"x", "y"});
class ViewFixture {
 public:
  explicit ViewFixture(ViewModel &model) : model_(model) {}
  ViewFixture &view(const tbs_uuid_t &uuid, const std::string &host_path);
  // Goes on with the view of `uuid` the model already holds.
  ViewFixture &on(const tbs_uuid_t &uuid) {
    current_ = model_.find(uuid);
    return *this;
  }
  ViewFixture &protocol(uint32_t level);
  ViewFixture &prop(int32_t number, uint32_t value);
  // A directory object with entries named `names` (file numbers and offsets 1, 2, ...).
  ViewFixture &dir(const view_fhandle_t &fh, const std::vector<std::string> &names);
  // An object with a text (for example "link").
  ViewFixture &text(const view_fhandle_t &fh, const std::string &key, const std::string &value);
  // An object `fh` named `name` in the directory `dir`, with file status `vstat`.
  ViewFixture &file(const view_fhandle_t &dir, const std::string &name, const view_fhandle_t &fh,
                    const view_vstat_t &vstat);
  // Binds the view of `uuid` to `vob` (tagged `tag`): each reload rebuilds its tree from the
  // VOB as its compiled spec selects (view_bind.h).
  ViewFixture &bind(const tbs_uuid_t &uuid, vobdb::Vob &vob, const std::string &tag);
  // The view as it is, for what the builder does not name.
  View &current() { return *current_; }

 private:
  ViewModel &model_;
  View *current_ = nullptr;
  ViewObject &object(const view_fhandle_t &fh);
};

}  // namespace testbed

#endif
