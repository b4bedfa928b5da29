// The bound view: the compiled-spec reader and the tree the rules select (view_bind.h).
#include "testbed/view/view_bind.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "cm/cfs.h"
#include "testbed/vobdb/model.h"

namespace testbed {

namespace {
namespace view_bind {

// What a bound view shows: the VOB its tree is made from, and the tag that leads each gpath2 text.
// The VOB is borrowed, so it must outlive the binding, that is until unbind_all() or another
// bind() of the same view.
struct Binding {
  vobdb::Vob *vob = nullptr;
  std::string tag;
};

// Guards the bindings map alone. Callers copy the Binding out under it and let go before they read
// the VOB or change the view, so those two are not protected by it.
std::mutex &lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, Binding> &bindings() {
  static std::map<std::string, Binding> b;
  return b;
}
// The uuid's text form, which gives the map an ordered key. The text becomes a std::string before
// buf goes out of scope.
std::string key(const tbs_uuid_t &u) {
  char buf[64];
  return tbs_uuid_to_str(&u, buf);
}

// Reads the words and counted texts of one line of the compiled form.
class Line {
 public:
  // Keeps a reference, not a copy: the string must outlive the Line.
  explicit Line(const std::string &s) : s_(s) {}
  // Stops at the first byte that is not a digit, which is how counted() finds its colon: "5:hello"
  // gives 5 and leaves the position on ":".
  bool number(int64_t *n) {
    skip();
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    if (at_ == start) return false;
    *n = std::strtoll(s_.substr(start, at_ - start).c_str(), nullptr, 10);
    return true;
  }
  bool word(std::string *w) {
    skip();
    const size_t start = at_;
    while (at_ < s_.size() && s_[at_] != ' ') ++at_;
    *w = s_.substr(start, at_ - start);
    return !w->empty();
  }
  // Reads a length, a colon and that many bytes, so a text may itself hold blanks or colons: "3:a
  // b 7" gives "a b" and leaves " 7" to be read. "0:" is a valid empty text.
  bool counted(std::string *t) {
    int64_t n = 0;
    if (!number(&n) || n < 0 || at_ >= s_.size() || s_[at_] != ':') return false;
    ++at_;
    // Compares with what is left instead of adding n to at_, a sum that could wrap for a huge
    // count.
    if (s_.size() - at_ < size_t(n)) return false;
    *t = s_.substr(at_, size_t(n));
    at_ += size_t(n);
    return true;
  }
  // True when only blanks remain; parse_rule uses it to refuse a line with fields it does not
  // know.
  bool done() {
    skip();
    return at_ == s_.size();
  }

 private:
  void skip() {
    while (at_ < s_.size() && s_[at_] == ' ') ++at_;
  }
  const std::string &s_;
  size_t at_ = 0;
};

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}
std::string trim_slashes(std::string s) {
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool parse_pattern(const std::string &pattern, int64_t rel_offset, BoundRule *r) {
  std::string p = slashes(pattern);
  if (rel_offset > 0 && size_t(rel_offset) <= p.size()) p = p.substr(size_t(rel_offset));
  p = trim_slashes(p);
  if (p == "*") {
    r->pattern = BoundRule::Pattern::any;
  } else if (p == "..." || (p.size() > 4 && p.compare(p.size() - 4, 4, "/...") == 0)) {
    r->pattern = BoundRule::Pattern::below;
    // An empty text stands for the whole tree; "src/..." keeps "src".
    r->text = p == "..." ? "" : p.substr(0, p.size() - 4);
  } else if (p.empty()) {
    return false;
  } else {
    // Without a slash the pattern is tried on an object's last name at any depth; with one, on its
    // whole VOB-relative path.
    r->pattern = p.find('/') == std::string::npos ? BoundRule::Pattern::leaf
                                                  : BoundRule::Pattern::path;
    r->text = p;
  }
  return true;
}

// Turns a selector into the rule's select, label, branch and version. A value with no slash is a
// label. Otherwise the last part is the version and the part before it the branch: "\main\rel1\3"
// gives branch "rel1" and version 3. The outer branches are dropped, so the rule holds only the
// innermost name.
bool parse_selection(int64_t kind, const std::string &value, BoundRule *r) {
  switch (kind) {
    case CFS_SEL_CHECKEDOUT: r->select = BoundRule::Select::checkedout; return true;
    case CFS_SEL_NONE: r->select = BoundRule::Select::none; return true;
    case CFS_SEL_ERROR: r->select = BoundRule::Select::error; return true;
    case CFS_SEL_VERSION: break;
    default: return false;  // -config and anything newer
  }
  const std::string v = trim_slashes(slashes(value));
  const size_t cut = v.rfind('/');
  if (cut == std::string::npos) {
    // LATEST has a meaning only on a branch, so alone it is refused and not taken for a label.
    if (v.empty() || v == "LATEST") return false;
    r->select = BoundRule::Select::label;
    r->label = v;
    return true;
  }
  const std::string last = v.substr(cut + 1), path = v.substr(0, cut);
  r->select = BoundRule::Select::version;
  r->branch = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (r->branch.empty()) return false;
  // The rule's version is left untouched here; on_branch() takes a negative one as the latest.
  if (last == "LATEST") return true;
  if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) return false;
  r->version = std::strtoll(last.c_str(), nullptr, 10);
  return true;
}

// One rule line: 0, or false with `why`.
bool parse_rule(const std::string &text, BoundRule *r, std::string *why) {
  Line l(text);
  int64_t number = 0, kind = 0, rel = 0;
  std::string pattern, oid;
  // The comma expression stores the reason and yields false; the refusals below work the same way.
  if (!l.number(&number) || !l.number(&kind)) return *why = "a malformed rule", false;
  r->number = int(number);
  if (kind != CFS_RULE_ELEMENT) return *why = "a rule of kind " + std::to_string(kind), false;
  int64_t is_file = 0, is_dir = 0, has_eltype = 0, has_time = 0, time = 0, nockout = 0,
          mkbranch = 0, sfm = 0, sel = 0;
  std::string eltype, branch, time_text, value;
  if (!l.counted(&pattern) || !l.word(&oid) || !l.number(&rel) || !l.number(&is_file) ||
      !l.number(&is_dir) || !l.number(&has_eltype) || !l.number(&has_time) ||
      !l.number(&time) || !l.number(&nockout) || !l.number(&mkbranch) || !l.number(&sfm) ||
      !l.counted(&eltype) || !l.counted(&branch) || !l.counted(&time_text) || !l.number(&sel))
    return *why = "a malformed element rule", false;
  // Only these three kinds are followed by a counted value. For the others the line must end at
  // the kind, which done() checks.
  if (sel == CFS_SEL_VERSION || sel == CFS_SEL_CONFIG || sel == CFS_SEL_CHECKEDOUT) {
    if (!l.counted(&value)) return *why = "a malformed selector", false;
  }
  if (!l.done()) return *why = "a malformed element rule", false;
  // Times and element types are refused, not skipped: matches() and rule_for() test neither, so a
  // rule stripped of its condition would select versions it was not written for.
  if (has_time != 0 || time != 0 || !time_text.empty()) return *why = "a time", false;
  if (has_eltype != 0 || !eltype.empty()) return *why = "an element type", false;
  r->file_only = is_file != 0;
  r->dir_only = is_dir != 0;
  if (!parse_pattern(pattern, rel, r)) return *why = "the pattern " + pattern, false;
  if (!parse_selection(sel, value, r)) return *why = "the selector " + value, false;
  return true;
}

// The tree a reload makes.
class Builder {
 public:
  // Keeps references to its arguments, and branches_ keeps pointers to the VOB's objects, so all
  // of them must stay in place and the VOB unchanged while the Builder is in use.
  Builder(View &view, const vobdb::Vob &vob, const std::string &tag,
          const std::vector<BoundRule> &rules)
      : view_(view), vob_(vob), tag_(tag), rules_(rules) {
    // Branches name their element; the element keeps no list of them.
    for (const auto &[dbid, o] : vob_.objects())
      if (o.mtype == vobdb::kMtypeBranch) branches_[o.element].push_back(&o);
  }

  // The root's handle, or false when the VOB has none the rules select.
  bool build(view_fhandle_t *root);

 private:
  View &view_;
  const vobdb::Vob &vob_;
  const std::string &tag_;
  const std::vector<BoundRule> &rules_;
  // Goes into each handle and rises with every object added, so one version reached by two names
  // gets two distinct handles.
  uint32_t next_ = 1;
  // Guards against a directory that contains itself: add() does not descend into an element
  // already listed here.
  std::set<db_dbid_t> walking_;  // directory elements on the current path
  std::vector<view_fhandle_t> parents_;  // their handles, the innermost last
  std::map<db_dbid_t, std::vector<const vobdb::Object *>> branches_;  // by element

  const BoundRule *rule_for(const vobdb::Object &element, const std::string &rel) const;
  db_dbid_t selected(const vobdb::Object &element, const BoundRule &rule) const;
  db_dbid_t on_branch(const vobdb::Object &element, const BoundRule &rule) const;
  // Adds the object `name` leads to (at VOB-relative `rel`); false when nothing is selected.
  bool add(db_dbid_t dbid, const std::string &rel, view_fhandle_t *fh);
};

// Tests the pattern only; rule_for() checks the file and directory limits. The root's rel is
// empty, so "*" and "..." match it while "src/..." does not.
bool matches(const BoundRule &r, const std::string &rel) {
  const std::string leaf = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  switch (r.pattern) {
    case BoundRule::Pattern::any: return true;
    case BoundRule::Pattern::below:
      // The added slash keeps "src/..." from matching "srcs/a.c"; the directory "src" itself does
      // match.
      return r.text.empty() || rel == r.text || rel.rfind(r.text + "/", 0) == 0;
    case BoundRule::Pattern::leaf: return fnmatch(r.text.c_str(), leaf.c_str(), 0) == 0;
    case BoundRule::Pattern::path: return fnmatch(r.text.c_str(), rel.c_str(), FNM_PATHNAME) == 0;
  }
  return false;
}

// The first matching rule that selects a version wins. One that matches but selects nothing in
// this element is passed over for the next, whereas a none or error rule ends the search at once.
// Null when no rule applies.
const BoundRule *Builder::rule_for(const vobdb::Object &element, const std::string &rel) const {
  const bool is_dir = element.mtype == vobdb::kMtypeDirElement;
  for (const BoundRule &r : rules_) {
    if ((r.file_only && is_dir) || (r.dir_only && !is_dir) || !matches(r, rel)) continue;
    if (r.select == BoundRule::Select::none || r.select == BoundRule::Select::error) return &r;
    if (selected(element, r) != 0) return &r;
  }
  return nullptr;
}

// Finds the element's branch by the name of its branch type, then the version on it; 0 when there
// is none.
db_dbid_t Builder::on_branch(const vobdb::Object &element, const BoundRule &rule) const {
  auto of = branches_.find(element.dbid);
  if (of == branches_.end()) return 0;
  for (const vobdb::Object *branch : of->second) {
    const vobdb::Object *type = vob_.find(branch->type);
    if (type == nullptr || type->name != rule.branch) continue;
    // The last child counts as the latest, so a branch's children must be kept in version order. A
    // branch without versions selects nothing.
    if (rule.version < 0) return branch->children.empty() ? 0 : branch->children.back();
    for (db_dbid_t v : branch->children)
      if (const vobdb::Object *o = vob_.find(v); o != nullptr && int64_t(o->number) == rule.version)
        return v;
  }
  return 0;
}

// The dbid of the version the rule picks in this element, or 0 for none. Labels and checkouts are
// listed for the whole VOB, so each listed version is checked for belonging to this element.
db_dbid_t Builder::selected(const vobdb::Object &element, const BoundRule &rule) const {
  switch (rule.select) {
    case BoundRule::Select::version: return on_branch(element, rule);
    case BoundRule::Select::label:
      for (const auto &[type, versions] : vob_.types.labels) {
        const vobdb::Object *t = vob_.find(type);
        if (t == nullptr || t->name != rule.label) continue;
        for (db_dbid_t v : versions)
          if (const vobdb::Object *o = vob_.find(v); o != nullptr && o->element == element.dbid)
            return v;
      }
      return 0;
    case BoundRule::Select::checkedout:
      for (const auto &[v, view] : vob_.queries.ckouts)
        if (const vobdb::Object *o = vob_.find(v); o != nullptr && o->element == element.dbid)
          return v;
      return 0;
    default: return 0;
  }
}

// The handle carries the version's oid and dbid, a number that tells apart handles of the same
// version, and kBoundMark, by which reload_bound() later finds the objects to remove.
view_fhandle_t handle_of(const vobdb::Object &o, uint32_t number) {
  view_fhandle_t fh{};
  tbs_oid_to_uuid(&o.oid, &fh.oid);
  fh.words[0] = uint32_t(o.dbid);
  fh.words[1] = number;
  fh.words[4] = kBoundMark;
  return fh;
}

// "src/a.c" becomes "\src\a.c". The root's empty path stays empty, so its gpath2 is the tag alone.
std::string backslashed(const std::string &rel) {
  std::string s = rel.empty() ? "" : "\\" + rel;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A container's pathname relative to the VOB's storage, as the client joins it to the
// storage pathname: separated by backslashes, with no leading one.
std::string storage_relative(const std::string &container) {
  std::string s = trim_slashes(slashes(container));
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The cleartext of a version: its source container.  A container the client records is named
// relative to the element's source pool, whose directory (s\<pool>) leads the pathname; with
// no pool recorded the name is taken as relative to the storage.  "" without a container.
std::string cleartext_of(const vobdb::Vob &vob, const vobdb::Object &version) {
  auto ctr = vob.ver_containers.find(version.dbid);
  if (ctr == vob.ver_containers.end()) return "";
  auto name = vob.containers.find(ctr->second);
  if (name == vob.containers.end()) return "";
  std::string rel = trim_slashes(slashes(name->second));
  const vobdb::Object *element = vob.find(version.element);
  db_dbid_t pool = 0;
  // The second entry of pools is preferred when present and not 0; otherwise the element's single
  // pool is used.
  if (element != nullptr)
    pool = element->pools.size() > 1 && element->pools[1] != 0 ? element->pools[1] : element->pool;
  const vobdb::Object *p = pool != 0 ? vob.find(pool) : nullptr;
  // A container "c\ab" in a pool named "p1" ends up as "s\p1\c\ab".
  if (p != nullptr && !p->name.empty()) rel = "s/" + p->name + "/" + rel;
  return storage_relative(rel);
}

// Adds one object to the view and, for a directory, everything below it, depth first. An element
// is shown as the version its rule selects; a symbolic link is shown as itself and needs no rule.
// On false nothing was added and *fh is untouched, so the caller must leave the name out.
bool Builder::add(db_dbid_t dbid, const std::string &rel, view_fhandle_t *fh) {
  const vobdb::Object *o = vob_.find(dbid);
  if (o == nullptr) return false;
  ViewObject made;
  const vobdb::Object *shown = o;
  if (o->mtype == vobdb::kMtypeSlink) {
    made.vstat.mtype = vobdb::kMtypeSlink;
    made.vstat.fstat = o->fstat;
    made.vstat.fstat.type = 5;
    auto text = vob_.nsdir.slink_texts.find(dbid);
    made.texts["link"] = text != vob_.nsdir.slink_texts.end() ? text->second : "";
  } else if (o->mtype == vobdb::kMtypeElement || o->mtype == vobdb::kMtypeDirElement) {
    const BoundRule *r = rule_for(*o, rel);
    if (r == nullptr || r->select == BoundRule::Select::none ||
        r->select == BoundRule::Select::error)
      return false;
    shown = vob_.find(selected(*o, *r));
    if (shown == nullptr) return false;
    const bool is_dir = o->mtype == vobdb::kMtypeDirElement;
    made.vstat.mtype = is_dir ? vobdb::kMtypeDirVersion : vobdb::kMtypeVersion;
    made.vstat.fstat = shown->fstat;
    made.vstat.fstat.type = is_dir ? 2 : 1;
    made.vstat.elem_oid = o->oid;
    // Records which rule selected the version.
    made.word = uint32_t(r->number);
  } else {
    return false;
  }
  made.vstat.obj_oid = shown->oid;
  made.vstat.obj_time.tv_sec = shown->created.tv_sec;
  made.vstat.obj_time.tv_usec = shown->created.tv_usec;
  made.fhandle = handle_of(*shown, next_++);
  // A version's cleartext is its source container, named from the VOB's storage.
  if (made.vstat.mtype == vobdb::kMtypeVersion)
    if (std::string cltxt = cleartext_of(vob_, *shown); !cltxt.empty())
      made.texts["cltxt"] = cltxt;
  made.texts["gpath1"] = backslashed(rel);
  made.texts["gpath2"] = tag_ + backslashed(rel);
  *fh = made.fhandle;
  const db_dbid_t shown_dbid = shown->dbid;
  const bool dir = made.vstat.mtype == vobdb::kMtypeDirVersion;
  // The children's own add() calls append to this vector and may move its storage, so no pointer
  // to the object is kept; it is found again by handle once its entries are complete.
  view_.objects.push_back(std::move(made));
  // A directory already on the path stays in the view but gets no entries, which ends the
  // recursion. Leaving a directory takes it off the path, so it may still appear in full under
  // another name elsewhere.
  if (!dir || !walking_.insert(o->dbid).second) return true;
  std::vector<ViewEntry> entries;
  // A directory below the root names its parent "..", as the server answers it; the root's
  // ".." leaves the VOB, which is the client's to walk.
  if (!parents_.empty()) entries.push_back({"..", 1, 1, parents_.back()});
  // Pushed only after ".." was taken from the back, which until then was the parent's handle.
  parents_.push_back(*fh);
  if (auto d = vob_.nsdir.dirs.find(shown_dbid); d != vob_.nsdir.dirs.end()) {
    for (const auto &[key, e] : d->second.entries) {
      view_fhandle_t child{};
      if (!add(e.object, rel.empty() ? e.name : rel + "/" + e.name, &child)) continue;
      // Counts the entries made so far, so skipped children leave no gap. The first child is 2
      // below the root, where ".." is 1, and 1 in the root itself.
      const uint32_t n = uint32_t(entries.size() + 1);
      entries.push_back({e.name, n, int32_t(n), child});
    }
  }
  parents_.pop_back();
  walking_.erase(o->dbid);
  if (ViewObject *self = ViewModel::object(view_, *fh)) self->entries = std::move(entries);
  return true;
}

bool Builder::build(view_fhandle_t *root) {
  const db_dbid_t *wk = vob_.wk(vobdb::kWkRootDir);
  return wk != nullptr && add(*wk, "", root);
}

// The uuid that names the VOB's replica in a replica-root request.
tbs_uuid_t replica_uuid(const vobdb::Vob &vob) {
  // The local replica's object, or the VOB object when no local replica is set. If that object is
  // missing the uuid stays all zero.
  const vobdb::Object *o = vob.find(vob.local_replica != 0 ? vob.local_replica : vob.vob_object());
  tbs_uuid_t u{};
  if (o != nullptr) tbs_oid_to_uuid(&o->oid, &u);
  return u;
}

}  // namespace view_bind
}  // namespace

tbs_status_t read_bound_spec(const std::string &text, std::vector<BoundRule> *rules,
                             std::string *why) {
  // The text is a format line, a uuid line, a count and then that many rule lines. The uuid must
  // be present but is not compared with anything, and lines beyond the count are not read. On
  // failure the rules read so far remain in *rules, so the status decides whether they may be
  // used.
  std::istringstream in(text);
  std::string format, uuid, count;
  rules->clear();
  if (!std::getline(in, format) || format != "12") return *why = "format " + format, TBS_ST_ERROR;
  if (!std::getline(in, uuid) || !std::getline(in, count)) return *why = "no header", TBS_ST_ERROR;
  const long n = std::strtol(count.c_str(), nullptr, 10);
  std::string line;
  for (long i = 0; i < n; ++i) {
    BoundRule r;
    if (!std::getline(in, line)) return *why = "a missing rule", TBS_ST_ERROR;
    if (!view_bind::parse_rule(line, &r, why)) return TBS_ST_ERROR;
    rules->push_back(r);
  }
  return 0;
}

// Rebuilds the tree of a bound view from its .compiled_spec; a view without a binding is left
// alone and reported as success. The spec is read in full before anything is removed, so an
// unreadable or refused one leaves the previous tree in place.
tbs_status_t reload_bound(View &view) {
  view_bind::Binding b;
  {
    std::lock_guard<std::mutex> g(view_bind::lock());
    auto it = view_bind::bindings().find(view_bind::key(view.uuid));
    if (it == view_bind::bindings().end()) return 0;
    b = it->second;
  }
  std::ifstream f(view.host_path + "/.compiled_spec", std::ios::binary);
  if (!f) return TBS_ST_ERROR;
  std::stringstream text;
  text << f.rdbuf();
  std::vector<BoundRule> rules;
  std::string why;
  if (read_bound_spec(text.str(), &rules, &why) != 0) {
    view.log.push_back("bind refused: " + why);
    return TBS_ST_ERROR;
  }
  // Takes out the previous tree and also what bound_by_oid() added, since both carry the mark. The
  // view's other objects stay.
  std::erase_if(view.objects, [](const ViewObject &o) { return o.fhandle.words[4] == kBoundMark; });
  const tbs_uuid_t rep = view_bind::replica_uuid(*b.vob);
  // Without this each reload would add another root for the same replica.
  std::erase_if(view.replica_roots, [&](const auto &r) {
    return std::memcmp(&r.first, &rep, sizeof rep) == 0;
  });
  view_bind::Builder builder(view, *b.vob, b.tag, rules);
  view_fhandle_t root{};
  // When the rules select no root directory the view is left with no root for this replica, and
  // the reload still succeeds.
  if (builder.build(&root)) view.replica_roots.emplace_back(rep, root);
  return 0;
}

// Answers for a version named by oid alone, whether or not the rules select it. The object is made
// on first request and has no gpath texts and no entries, as it has no place in the tree. Null for
// an unbound view, an unknown oid or an object that is not a version.
ViewObject *bound_by_oid(View &view, const tbs_uuid_t &oid) {
  view_bind::Binding b;
  {
    std::lock_guard<std::mutex> g(view_bind::lock());
    auto it = view_bind::bindings().find(view_bind::key(view.uuid));
    if (it == view_bind::bindings().end()) return nullptr;
    b = it->second;
  }
  tbs_oid_t wanted{};
  std::memcpy(&wanted, &oid, sizeof wanted);
  for (const auto &[dbid, o] : b.vob->objects()) {
    // tbs_oid_eq returns 0 when the oids differ, the reverse of memcmp.
    if (tbs_oid_eq(&o.oid, &wanted) == 0) continue;
    if (o.mtype != vobdb::kMtypeVersion && o.mtype != vobdb::kMtypeDirVersion) return nullptr;
    ViewObject made;
    made.vstat.mtype = o.mtype;
    made.vstat.fstat = o.fstat;
    made.vstat.fstat.type = o.mtype == vobdb::kMtypeDirVersion ? 2 : 1;
    if (const vobdb::Object *element = b.vob->find(o.element)) made.vstat.elem_oid = element->oid;
    made.vstat.obj_oid = o.oid;
    made.vstat.obj_time.tv_sec = o.created.tv_sec;
    made.vstat.obj_time.tv_usec = o.created.tv_usec;
    // Numbered past any tree a reload makes, so that no tree object shares its handle.
    made.fhandle = view_bind::handle_of(o, 0x40000000u + uint32_t(dbid));
    if (o.mtype == vobdb::kMtypeVersion)
      if (std::string cltxt = view_bind::cleartext_of(*b.vob, o); !cltxt.empty())
        made.texts["cltxt"] = cltxt;
    // The handle depends only on the version, so a repeated request finds the object made the
    // first time and adds no duplicate.
    if (ViewObject *known = ViewModel::object(view, made.fhandle)) return known;
    view.objects.push_back(std::move(made));
    // Points into the vector: valid only until objects are next added or removed, as a reload
    // does.
    return &view.objects.back();
  }
  return nullptr;
}

// Only the bindings go. Trees already built stay in their views, and a later reload_bound() leaves
// them as they are.
void unbind_all() {
  std::lock_guard<std::mutex> g(view_bind::lock());
  view_bind::bindings().clear();
}

// Records the binding, replacing an earlier one for the same view, but builds nothing: the tree
// appears at the next reload_bound(). Only the VOB's address is kept.
ViewFixture &ViewFixture::bind(const tbs_uuid_t &uuid, vobdb::Vob &vob, const std::string &tag) {
  {
    std::lock_guard<std::mutex> g(view_bind::lock());
    view_bind::bindings()[view_bind::key(uuid)] = {&vob, tag};
  }
  current_ = model_.find(uuid);
  return *this;
}

}  // namespace testbed
