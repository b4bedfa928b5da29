// The walk of directories during a workspace load: each directory's entries read in batches
// from the view server (or from its listing of what is loaded) and loaded in listing order, the
// subdirectories of a post-order walk after their siblings, and the visited table kept.  The
// walk keeps its own stack of directories instead of recursing, so that a deep tree cannot use
// up the C stack: a directory met while walking is handed to the running walk, which enters it
// right after the entry and finishes the directory's object once its walk is done.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_frz.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_load_obj.h"
#include "view/ws/ws_name.h"
#include "ws_load_priv.h"

namespace {

namespace ws_ldir {

constexpr tbs_status_t kNoAccess = 1063;
// With kNoAccess, this bit in the looked-up name's state only silences the lookup message; the
// status itself is kept and ends the directory's walk.
constexpr uint32_t kUnreadableMark = 0x100000u;
constexpr uint32_t kBatchBytes = 1024;
constexpr size_t kFrozenBytes = 0x43000;
constexpr size_t kFirstRecords = 16;

constexpr const char kHead[] = "dir %s item %s wso_item %s\n";
constexpr const char kNoLookup[] = "Unable to lookup \"%s\": %s.\n";
constexpr const char kNoRead[] = "Unable to read directory \"%s\": %s.\n";
constexpr const char kNoEntry[] = "Unable to load \"%s\".\n";
constexpr const char kNoSub[] = "Unable to load \"%s%s%s\".\n";
constexpr const char kFailed[] = "ws_load_dir_ents \"%s\": %d failed.\n";

// One directory being walked.
struct Frame {
  enum class From { caller, entry, deferred };
  // A frame moves through these in order, but can jump to done from start, as when the lookup
  // fails, or from reading, when the load is cancelled. The finishing steps hang on done, so a new
  // way out of a phase has to set it rather than pop the frame.
  enum class Phase { start, reading, deferred, done };
  ws::WalkArgs args;
  ws::WalkTail tail;  // the object whose walk this is, finished with the walk's status
  From from = From::caller;
  std::string name;  // the entry it came from, for the parent's message
  Phase phase = Phase::start;
  std::string rel;
  view_fhandle_t dir{};
  bool pushed = false, automatic = false, postorder = false, first_batch = true;
  int tolerate = 0, failed = 0, end = 0;
  // A set-up failure goes into st and a reading failure into read_st. They stay apart because
  // finish returns read_st first and looks at the failed count only when both are 0.
  tbs_status_t st = 0, read_st = 0;
  std::vector<char> buffer;
  uint32_t position = 0;
  std::vector<view_dirent_t> batch;
  size_t next = 0;
  std::vector<ws_dir_recurse_info_t *> later;
  size_t next_later = 0;
  ~Frame() {
    // The frame owns these records, the ones already walked included: run copies what it needs
    // from a record and leaves it in the list.
    for (ws_dir_recurse_info_t *r : later) {
      ws_dir_recurse_info_dtor(r);
      delete r;
    }
  }
};

struct Walk {
  ws_handle_t *w = nullptr;
  ws_xfer_cache_t **cache = nullptr;
  std::vector<std::unique_ptr<Frame>> stack;
  std::string ensured_dir;  // the workspace directory last made sure of
};

// The innermost walk of this thread, or null. It points at a local of ws_load_dir_ents, so it is
// valid only while that call runs.
thread_local Walk *g_walk = nullptr;

void start(ws_handle_t *w, Frame &f) {
  f.phase = Frame::Phase::reading;
  const ws::WalkArgs &a = f.args;
  ws::trace_at(4, kHead, a.dir_pname.c_str(), a.leaf.c_str(), a.ws_leaf.c_str());
  int automatic = 0;
  (void)ws_get_is_automatic_view(w, &automatic);
  f.automatic = automatic != 0;
  const uint32_t prefs = w->prefs;
  // An automatic view never defers here, which matches ws_load_one_object: there a directory is
  // walked at once whatever its defer argument says.
  f.postorder = !f.automatic && (prefs & WS_PREF_WALK_POSTORDER) &&
                !(prefs & (WS_PREF_WALK_DIRONLY | WS_PREF_WALK_NRECURSE));
  f.later.reserve(kFirstRecords);
  char rel[ws::kPathSize];
  f.st = ws_init_fhandle(a.dir_pname.c_str(), rel, a.leaf.c_str());
  if (f.st != 0) {
    f.phase = Frame::Phase::done;
    return;
  }
  f.rel = rel;
  // The flag pushed is set only after the push has succeeded, so a later failure in this function
  // still gets its pop in finish, and a failed push gets none.
  if (a.has_slink) {
    f.st = ws_push_active_dir_slink(w, a.slink.c_str());
    if (f.st != 0) {
      f.phase = Frame::Phase::done;
      return;
    }
    f.pushed = true;
  }
  // With an empty leaf the parent handle already is the directory to read, so there is no name to
  // look up.
  if (a.leaf.empty()) {
    f.dir = a.parent;
  } else {
    view_vstat_t attrs{};
    uint32_t word = 0;
    int flag = 0;
    view_name_state_t state = 0;
    f.st = view_clnt_cache_name_lookup(w->view, &a.parent, a.leaf.c_str(), 0, rel, &f.dir,
                                       &attrs, &word, &flag, &state, nullptr);
    // An unreadable directory passes without a message, yet st keeps kNoAccess. The parent's frame
    // then decides in account, by its own tolerate value, whether that counts as a failure.
    if (f.st != 0 && !(f.st == kNoAccess && (uint32_t(state) & kUnreadableMark)))
      ws::say(IMSG_KIND_ERROR, kNoLookup, rel, tbs_strerror(f.st));
  }
  if (f.st == 0)
    f.st = ws::notify(w, &ws_load_observer_t::load_dir_ents_begin,
                      static_cast<const char *>(f.rel.c_str()));
  if (f.st == 0 && !ws::nil(w->cur_scope.replica_uuid))
    (void)ws_get_acls_perm_behavior(&f.tolerate, &w->cur_scope.replica_uuid);
  if (f.st != 0) f.phase = Frame::Phase::done;
  f.buffer.resize(a.frozen ? kFrozenBytes : kBatchBytes);
}

// The next batch of entries; false when the reading is over.
bool read_batch(ws_handle_t *w, Frame &f) {
  // The end mark arrives together with the last entries. They are still loaded, because run comes
  // back here only when next has reached the size of the batch.
  if (f.end || f.st != 0 || w->cancelled) return false;
  f.batch.clear();
  f.next = 0;
  if (f.args.frozen) {
    const uint32_t room = uint32_t(f.buffer.size() / sizeof(view_dirent_t));
    // The request is bounded by both the buffer and the listing's own maximum: with room for 500
    // entries and a maximum of 200, it asks for 200.
    const uint32_t ask = room < VIEW_FRZ_READDIR_MAX ? room : VIEW_FRZ_READDIR_MAX;
    auto *entries = reinterpret_cast<view_dirent_t *>(f.buffer.data());
    uint32_t next = 0, count = 0;
    f.read_st = view_frz_readdir(w->view, &f.dir, f.position, ask, &next, &count, &f.end, entries);
    // Not being found in the listing of what is loaded means there is nothing more to walk. The
    // status is cleared so that finish treats the directory as read.
    if (f.read_st == TBS_ST_NOT_FOUND) {
      f.read_st = 0;
      return false;
    }
    if (f.read_st == 0) {
      f.batch.assign(entries, entries + count);
      f.position = next;
    }
  } else {
    uint32_t next = 0, bytes = 0;
    f.read_st = view_readdir(w->view, &f.dir, f.position, kBatchBytes, &next, &bytes, &f.end,
                             f.buffer.data());
    if (f.read_st == 0) {
      ws::unpack_dirents(f.buffer.data(), bytes, f.batch);
      // Without this, an empty batch that lacks the end mark would make run ask again with nothing
      // gained.
      if (f.batch.empty() && !f.end) f.end = 1;
      f.position = next;
    }
  }
  // A tolerated refusal ends the reading quietly; entries loaded from earlier batches still stand
  // and the deferred phase still runs.
  if (f.read_st == kNoAccess && f.tolerate) {
    f.read_st = 0;
    return false;
  }
  if (f.read_st != 0) {
    ws::say(IMSG_KIND_ERROR, kNoRead, f.rel.c_str(), tbs_strerror(f.read_st));
    return false;
  }
  // For an automatic view the directory is entered as visited once its first batch is in, before
  // its entries are loaded. Other views wait for finish, when the result is known.
  if (f.automatic && f.first_batch) (void)ws_visited_enter(w, f.rel.c_str(), WS_VISITED_PASS);
  f.first_batch = false;
  return true;
}

// The directory's result once every entry and deferred subdirectory is done.
tbs_status_t finish(ws_handle_t *w, Frame &f) {
  tbs_status_t st = f.st;
  // A cancelled walk must not pass for a complete one, so it is turned into an error and the
  // directory is not entered as passed.
  if (st == 0 && f.read_st == 0 && w->cancelled) st = TBS_ST_ERROR;
  if (st == 0 && f.read_st == 0) {
    if (f.failed > 0) {
      ws::trace_at(1, kFailed, f.rel.c_str(), f.failed);
      st = TBS_ST_ERROR;
    } else {
      if (!f.automatic) (void)ws_visited_enter(w, f.rel.c_str(), WS_VISITED_PASS);
      st = ws::notify(w, &ws_load_observer_t::load_dir_ents_end,
                      static_cast<const char *>(f.rel.c_str()));
    }
  }
  if (f.pushed) (void)ws_pop_active_dir_slink(w);
  // This comes after the end notification, so a directory already entered as passed is entered
  // again as failed when its observer returns an error.
  if (st != 0 || f.read_st != 0) (void)ws_visited_enter(w, f.rel.c_str(), WS_VISITED_FAIL);
  return f.read_st != 0 ? f.read_st : st;
}

// A finished child's result counted in its parent.
void account(Frame &parent, const Frame &child, tbs_status_t result) {
  if (result == 0) return;
  // The parent's tolerate is the one asked: the child's is still 0 if its lookup failed, since
  // start reads it only after a successful lookup.
  if (result == kNoAccess && parent.tolerate) return;
  if (child.from == Frame::From::deferred)
    ws::say(IMSG_KIND_ERROR, kNoSub, child.args.dir_pname.c_str(), "\\", child.args.leaf.c_str());
  else
    ws::say(IMSG_KIND_ERROR, kNoEntry, child.name.c_str());
  ++parent.failed;
}

// Runs the walk until its stack is back to `base` frames; the result of the last frame popped.
tbs_status_t run(Walk &k, size_t base) {
  ws_handle_t *w = k.w;
  tbs_status_t result = 0;
  while (k.stack.size() > base) {
    // Frames live on the heap behind unique_ptr, so this reference stays valid when loading an
    // entry pushes a child and the vector of the stack grows.
    Frame &f = *k.stack.back();
    if (f.phase == Frame::Phase::start) start(w, f);
    if (f.phase == Frame::Phase::reading) {
      if (w->cancelled) {
        f.phase = Frame::Phase::done;
      } else if (f.next < f.batch.size()) {
        const view_dirent_t e = f.batch[f.next++];
        ws_dir_recurse_info_t *deferred = nullptr;
        int skipped = 0;
        const size_t depth = k.stack.size();
        const tbs_status_t est =
            ws_load_one_dirent(&f.dir, f.rel.c_str(), w, &e, f.postorder ? &deferred : nullptr,
                               nullptr, &skipped, k.cache);
        // From here the frame owns the record. ws_load_one_object resets the pointer to null when
        // it fails after making one, so a deleted record is not kept.
        if (deferred != nullptr) f.later.push_back(deferred);
        if (k.stack.size() > depth) {
          // The entry is a directory whose walk comes now; its result is counted when it ends.
          Frame &child = *k.stack.back();
          child.from = Frame::From::entry;
          child.name = e.d_name;
        }
        if (est != 0) {
          ws::say(IMSG_KIND_ERROR, kNoEntry, e.d_name);
          ++f.failed;
        }
        continue;
      } else if (read_batch(w, f)) {
        continue;
      } else {
        f.phase = Frame::Phase::deferred;
      }
    }
    if (f.phase == Frame::Phase::deferred) {
      // One deferred child is pushed at a time and next_later advanced first. When that child has
      // been popped, the loop finds this frame still in the deferred phase and takes the next
      // record.
      if (f.st == 0 && f.read_st == 0 && !w->cancelled && f.next_later < f.later.size()) {
        const ws_dir_recurse_info_t *r = f.later[f.next_later++];
        auto child = std::make_unique<Frame>();
        child->args.parent = r->dir_fh;
        child->args.dir_pname = r->dir_pname != nullptr ? r->dir_pname : "";
        child->args.leaf = r->leaf != nullptr ? r->leaf : "";
        child->args.has_ws_leaf = r->ws_leaf != nullptr;
        child->args.ws_leaf = r->ws_leaf != nullptr ? r->ws_leaf : "";
        child->args.has_slink = r->slink_context != nullptr;
        child->args.slink = r->slink_context != nullptr ? r->slink_context : "";
        child->from = Frame::From::deferred;
        k.stack.push_back(std::move(child));
        continue;
      }
      f.phase = Frame::Phase::done;
    }
    tbs_status_t st = finish(w, f);
    // The tail may replace the walk's status with that of the object's own end notification, so it
    // runs before the result is counted in the parent.
    if (f.tail) st = f.tail(st);
    std::unique_ptr<Frame> done = std::move(k.stack.back());
    k.stack.pop_back();
    // A frame pushed by a direct call of ws_load_dir_ents is not counted here, because its status
    // goes back to that caller, which deals with it.
    if (k.stack.size() > base && done->from != Frame::From::caller)
      account(*k.stack.back(), *done, st);
    result = st;
  }
  return result;
}

}  // namespace ws_ldir

}  // namespace

namespace ws {

bool walk_running(ws_handle_t *w) { return ws_ldir::g_walk != nullptr && ws_ldir::g_walk->w == w; }

void walk_hand_over(ws_handle_t *w, WalkArgs args, WalkTail tail) {
  (void)w;
  // This needs a running walk, as g_walk is used unchecked; callers ask walk_running first.
  // Nothing is walked here: run finds the new frame on top once the entry's load has returned.
  auto f = std::make_unique<ws_ldir::Frame>();
  f->args = std::move(args);
  f->tail = std::move(tail);
  f->from = ws_ldir::Frame::From::entry;
  ws_ldir::g_walk->stack.push_back(std::move(f));
}

bool walk_dir_ensured(ws_handle_t *w, const char *pname) {
  // An empty ensured_dir means nothing has been noted. The test keeps an empty pathname, such as a
  // failed join gives, from matching it and skipping the making of the directory.
  return walk_running(w) && !ws_ldir::g_walk->ensured_dir.empty() &&
         ws_ldir::g_walk->ensured_dir == pname;
}

void walk_note_dir_ensured(ws_handle_t *w, const char *pname) {
  if (walk_running(w)) ws_ldir::g_walk->ensured_dir = pname;
}

}  // namespace ws

extern "C" {

tbs_status_t ws_load_dir_ents(ws_handle_t *w, const view_fhandle_t *parent_fh,
                              const char *dir_pname, const char *leaf, const char *ws_leaf,
                              const char *slink_context, int frozen, ws_xfer_cache_t **cache) {
  auto f = std::make_unique<ws_ldir::Frame>();
  f->args.parent = *parent_fh;
  f->args.dir_pname = dir_pname != nullptr ? dir_pname : "";
  f->args.leaf = leaf != nullptr ? leaf : "";
  f->args.has_ws_leaf = ws_leaf != nullptr;
  f->args.ws_leaf = ws_leaf != nullptr ? ws_leaf : "";
  f->args.has_slink = slink_context != nullptr;
  f->args.slink = slink_context != nullptr ? slink_context : "";
  f->args.frozen = frozen;
  f->from = ws_ldir::Frame::From::caller;
  if (ws::walk_running(w)) {
    ws_ldir::Walk &k = *ws_ldir::g_walk;
    // A call made from inside a walk of the same workspace shares its stack, ensured directory and
    // transfer cache. With 3 frames already there, base is 3 and run returns as soon as its own
    // frames are gone, leaving those 3 untouched.
    const size_t base = k.stack.size();
    k.stack.push_back(std::move(f));
    return ws_ldir::run(k, base);
  }
  ws_ldir::Walk k;
  k.w = w;
  k.cache = cache;
  k.stack.push_back(std::move(f));
  // A walk of another workspace may be running on this thread, so the previous pointer is put back
  // afterwards instead of being cleared.
  ws_ldir::Walk *outer = ws_ldir::g_walk;
  ws_ldir::g_walk = &k;
  const tbs_status_t st = ws_ldir::run(k, 0);
  ws_ldir::g_walk = outer;
  return st;
}

}  // extern "C"
