// The object namespace: directories, symbolic links and devices made from the drive map,
// host.conf's substituted drives and the host root's object file, the DOS device names over
// them, and the native path conversion.
#include "host/host_obns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_net.h"
#include "host_io_priv.h"
#include "host_obns_priv.h"
#include "host_wnet_priv.h"

namespace {

using nthost::DeviceKind;
using nthost::ObjectKind;
using nthost::OpenObject;

constexpr char16_t kSep = u'\\';
// Links followed while one name is looked up; more than this is a loop.
constexpr int kMaxReparse = 32;
// The longest text a counted string describes, in characters.
constexpr size_t kMaxCountedChars = 0xFFFE / 2;
// The object file is read up to this size; a longer one describes nothing.
constexpr size_t kObjectFileLimit = 1 << 20;

// The object file as this process last read it, looked at again as the host root's other
// tables are (at most once a second, at once after host_reload_settings or a change made here).
nthost::RootTable &object_file() {
  static nthost::RootTable *t = new nthost::RootTable("objects.conf", kObjectFileLimit);
  return *t;
}

char16_t host_obns_upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (host_obns_upper(a[i]) != host_obns_upper(b[i])) return false;
  return true;
}

std::u16string host_obns_upper(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t &c : out) c = host_obns_upper(c);
  return out;
}

std::u16string_view host_obns_trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r'))
    s.remove_suffix(1);
  return s;
}

struct Node {
  ObjectKind kind = ObjectKind::directory;
  DeviceKind device = DeviceKind::none;
  std::u16string name;       // the last component, as it was made
  std::u16string target;     // a link's
  host_net_adapter adapter;  // an adapter's
  bool denied = false;
  std::vector<std::unique_ptr<Node>> children;  // a directory's

  Node *child(std::u16string_view n) const {
    for (const auto &c : children)
      if (same_name(c->name, n)) return c.get();
    return nullptr;
  }
};

// The components of a full name ("\a\b" -> a, b); false for a name that does not begin with a
// separator, names the root, or has an empty component.
bool host_obns_split(std::u16string_view name, std::vector<std::u16string_view> *parts) {
  if (name.size() < 2 || name[0] != kSep) return false;
  name.remove_prefix(1);
  while (true) {
    size_t end = name.find(kSep);
    std::u16string_view part = name.substr(0, end);
    if (part.empty()) return false;
    parts->push_back(part);
    if (end == std::u16string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

// Makes the namespace from the drive map, the substituted drives and the object file.
class Builder {
 public:
  explicit Builder(std::shared_ptr<const std::string> objects) : objects_(std::move(objects)) {}

  std::unique_ptr<Node> build() {
    put(u"\\??", ObjectKind::directory);
    put(u"\\Device", ObjectKind::directory);
    // host_logical_drives answers 0 only when memory runs out: Z: is always mapped.
    uint32_t drives = host_logical_drives();
    if (drives == 0) throw std::bad_alloc();
    int volume = 0;
    for (int d = 0; d < 26; ++d) {
      if (!(drives & (1u << d))) continue;
      std::u16string device = u"\\Device\\HarddiskVolume" + host_utf16(std::to_string(++volume));
      put_device(device, DeviceKind::volume);
      put_link(std::u16string(u"\\??\\") + char16_t(u'A' + d) + u":", device);
    }
    put_device(u"\\Device\\Mup", DeviceKind::mup);
    put_link(u"\\??\\UNC", u"\\Device\\Mup");
    for (const auto &[key, value] : host_settings("subst.")) {
      std::string_view letter = std::string_view(key).substr(6);
      if (letter.size() != 1 || value.empty()) continue;
      char c = letter[0];
      if (c >= 'a' && c <= 'z') c = char(c - 32);
      if (c < 'A' || c > 'Z') continue;
      put_link(std::u16string(u"\\??\\") + char16_t(c) + u":", host_utf16(value));
    }
    read_object_file();
    return std::move(root_);
  }

 private:
  // Makes the object `name` (replacing one of that name), with the directories on the way;
  // NULL when something other than a directory stands on the way.
  Node *put(std::u16string_view name, ObjectKind kind) {
    std::vector<std::u16string_view> parts;
    if (!host_obns_split(name, &parts)) return nullptr;
    Node *cur = root_.get();
    for (size_t i = 0; i < parts.size(); ++i) {
      if (cur->kind != ObjectKind::directory) return nullptr;
      bool last = i + 1 == parts.size();
      Node *next = cur->child(parts[i]);
      if (next && last) {
        // Replaced in place, keeping the order in which the names were first made.
        *next = Node();
        next->name = parts[i];
      } else if (!next) {
        cur->children.push_back(std::make_unique<Node>());
        next = cur->children.back().get();
        next->name = parts[i];
      }
      cur = next;
    }
    cur->kind = kind;
    return cur;
  }

  void put_link(std::u16string_view name, std::u16string target) {
    if (Node *n = put(name, ObjectKind::link)) n->target = std::move(target);
  }

  void put_device(std::u16string_view name, DeviceKind device) {
    if (Node *n = put(name, ObjectKind::device)) n->device = device;
  }

  // The object `name` itself, through directories only.
  Node *find_exact(std::u16string_view name) {
    std::vector<std::u16string_view> parts;
    if (!host_obns_split(name, &parts)) return nullptr;
    Node *cur = root_.get();
    for (std::u16string_view part : parts) {
      cur = cur->child(part);
      if (!cur) return nullptr;
    }
    return cur;
  }

  void read_object_file() {
    if (!objects_ || objects_->empty()) return;
    std::u16string wide = host_utf16(*objects_);
    std::vector<std::u16string> denied;
    std::u16string_view rest = wide;
    while (!rest.empty()) {
      size_t nl = rest.find(u'\n');
      std::u16string_view line = host_obns_trim(rest.substr(0, nl));
      rest.remove_prefix(nl == std::u16string_view::npos ? rest.size() : nl + 1);
      if (line.empty() || line.front() == u'#') continue;
      size_t sp = line.find_first_of(u" \t");
      if (sp == std::u16string_view::npos) continue;
      std::u16string_view word = line.substr(0, sp);
      std::u16string_view args = host_obns_trim(line.substr(sp));
      size_t name_end = args.find_first_of(u" \t");
      std::u16string_view name = args.substr(0, name_end);
      std::u16string_view more = name_end == std::u16string_view::npos
                                     ? std::u16string_view()
                                     : host_obns_trim(args.substr(name_end));
      if (word == u"link" && !more.empty()) {
        put_link(name, std::u16string(more));
      } else if (word == u"dir" && more.empty()) {
        if (Node *n = find_exact(name); !n || n->kind != ObjectKind::directory)
          put(name, ObjectKind::directory);
      } else if (word == u"denied" && more.empty()) {
        denied.emplace_back(name);
      }
    }
    // Marks apply to the objects as the whole file leaves them.
    for (const std::u16string &name : denied)
      if (Node *n = find_exact(name)) n->denied = true;
  }

  std::shared_ptr<const std::string> objects_;
  std::unique_ptr<Node> root_ = std::make_unique<Node>();
};

// The namespace is made again only when the host root, the settings or the object file
// changed, so that a caller that asks for one name after another (the DOS names' targets) does
// not read and parse everything for each, nor look at the files on every call.
struct TreeCache {
  std::mutex lock;
  std::string root;
  uint64_t settings = 0, objects = 0;  // the generations the tree was made from
  std::shared_ptr<const Node> tree;
};

// The tree that the calling thread's holds keep (host_obns_hold), and how deep they nest.  Plain
// words, so that the thread's first hold registers nothing to run at its end: the outermost hold
// owns the tree through the one heap block it makes.
struct Hold {
  std::shared_ptr<const Node> *owner;
  int depth;
};
thread_local Hold thread_hold = {nullptr, 0};

std::shared_ptr<const Node> current_tree() {
  // Under a hold: the held tree, which the hold keeps alive for longer than any caller's use.
  if (thread_hold.owner)
    return std::shared_ptr<const Node>(std::shared_ptr<const Node>(), thread_hold.owner->get());
  // Never destroyed, like the handle table below.
  alignas(TreeCache) static unsigned char storage[sizeof(TreeCache)];
  static TreeCache *cache = new (storage) TreeCache;
  std::string root = host_root();
  uint64_t objects = 0;
  std::shared_ptr<const std::string> text = object_file().text(&objects);
  const uint64_t settings = nthost::settings_generation();
  {
    std::lock_guard<std::mutex> hold(cache->lock);
    if (cache->tree && cache->root == root && cache->settings == settings &&
        cache->objects == objects)
      return cache->tree;
  }
  std::shared_ptr<const Node> tree = Builder(std::move(text)).build();
  std::lock_guard<std::mutex> hold(cache->lock);
  cache->root = std::move(root);
  cache->settings = settings;
  cache->objects = objects;
  cache->tree = tree;
  return tree;
}

// The namespace as it stands now.
class Namespace {
 public:
  Namespace() : root_(current_tree()) {}

  struct Found {
    const Node *node = nullptr;
    std::u16string name;        // its full name, links on the way resolved
    bool below_device = false;  // the name goes on below the device `node`
  };

  // Looks `name` up: links before the last component are followed, and the last one too when
  // `follow_last` is set.
  uint32_t lookup(std::u16string name, bool follow_last, Found *out) {
    for (int reparse = 0;; ++reparse) {
      if (name.empty() || name[0] != kSep) return HOST_STATUS_OBJECT_PATH_SYNTAX_BAD;
      const Node *cur = root_.get();
      std::u16string path;
      path.reserve(name.size());  // the resolved name is seldom longer than the one asked for
      bool reparsed = false;
      bool below = false;
      size_t pos = 1;
      while (pos <= name.size() && name.size() > 1) {
        // A device parses the rest of the name itself: it names one of the device's files.
        if (cur->kind == ObjectKind::device) {
          below = true;
          break;
        }
        size_t end = name.find(kSep, pos);
        if (end == std::u16string::npos) end = name.size();
        std::u16string_view part(name.data() + pos, end - pos);
        bool last = end == name.size();
        if (part.empty()) return HOST_STATUS_OBJECT_NAME_INVALID;
        const Node *next = child(cur, part);
        if (!next)
          return last ? HOST_STATUS_OBJECT_NAME_NOT_FOUND : HOST_STATUS_OBJECT_PATH_NOT_FOUND;
        if (next->kind == ObjectKind::link && (!last || follow_last)) {
          if (reparse == kMaxReparse) return HOST_STATUS_OBJECT_NAME_NOT_FOUND;
          name = next->target + name.substr(end);
          reparsed = true;
          break;
        }
        path += kSep;
        path += next->name;
        cur = next;
        pos = end + 1;
      }
      if (reparsed) continue;
      out->node = cur;
      if (path.empty()) path.assign(1, kSep);
      out->name = std::move(path);
      out->below_device = below;
      return HOST_STATUS_SUCCESS;
    }
  }

  // The names of the DOS device directory, in the order of their upper-case forms; empty when
  // \?? is no directory.
  std::vector<std::u16string> dos_names() const {
    std::vector<std::u16string> names;
    const Node *dos = root_->child(u"??");
    if (!dos || dos->kind != ObjectKind::directory) return names;
    for (const auto &c : dos->children) names.push_back(c->name);
    std::stable_sort(names.begin(), names.end(), [](const auto &a, const auto &b) {
      return host_obns_upper(a) < host_obns_upper(b);
    });
    return names;
  }

 private:
  // The child `part` of a directory.  The devices directory also holds every network adapter
  // the host has, found when asked for, so that an adapter that comes or goes is seen at once.
  const Node *child(const Node *dir, std::u16string_view part) {
    if (dir->kind != ObjectKind::directory) return nullptr;
    if (const Node *n = dir->child(part)) return n;
    if (dir != root_->child(u"Device")) return nullptr;
    host_net_adapter adapter;
    if (!nthost::find_adapter(host_utf8(part), &adapter)) return nullptr;
    auto node = std::make_unique<Node>();
    node->kind = ObjectKind::device;
    node->device = DeviceKind::adapter;
    node->name = host_utf16(adapter.name);
    node->adapter = std::move(adapter);
    found_.push_back(std::move(node));
    return found_.back().get();
  }

  std::shared_ptr<const Node> root_;
  std::vector<std::unique_ptr<Node>> found_;  // adapters found by lookups
};

// --- Handles ---

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<const OpenObject>> open;
  uintptr_t next = 4;  // handle values are never reused within the process
};

// Never destroyed, so that a handle closed while the process exits finds its table.
HandleTable &handles() {
  alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
  static HandleTable *t = new (storage) HandleTable;
  return *t;
}

host_object_t add_handle(std::shared_ptr<const OpenObject> object) {
  HandleTable &t = handles();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t value = t.next;
  t.open.emplace(value, std::move(object));
  t.next += 4;
  return reinterpret_cast<host_object_t>(value);
}

enum class Want { link, directory, device };

uint32_t open_object(host_object_t *out, std::u16string_view name, Want want) {
  Namespace ns;
  Namespace::Found found;
  uint32_t st = ns.lookup(std::u16string(name), want == Want::device, &found);
  if (st != HOST_STATUS_SUCCESS) return st;
  const Node &node = *found.node;
  switch (want) {
    case Want::link:
      if (found.below_device || node.kind != ObjectKind::link)
        return HOST_STATUS_OBJECT_TYPE_MISMATCH;
      break;
    case Want::directory:
      if (found.below_device || node.kind != ObjectKind::directory)
        return HOST_STATUS_OBJECT_TYPE_MISMATCH;
      break;
    case Want::device:
      if (found.below_device) return HOST_STATUS_NOT_SUPPORTED;
      if (node.kind != ObjectKind::device) return HOST_STATUS_OBJECT_TYPE_MISMATCH;
      break;
  }
  if (node.denied) return HOST_STATUS_ACCESS_DENIED;
  auto object = std::make_shared<OpenObject>();
  object->kind = node.kind;
  object->device = node.device;
  object->name = std::move(found.name);
  object->target = node.target;
  object->adapter = node.adapter;
  *out = add_handle(std::move(object));
  return HOST_STATUS_SUCCESS;
}

// Runs a native call: running out of memory is its HOST_STATUS_NO_MEMORY.
template <class Fn>
uint32_t native(Fn &&fn) {
  return host_no_throw_with([] { return uint32_t(HOST_STATUS_NO_MEMORY); }, std::forward<Fn>(fn));
}

uint32_t open_native(host_object_t *out, std::u16string_view name, Want want) {
  if (!out) return HOST_STATUS_INVALID_PARAMETER;
  *out = nullptr;
  return native([&] { return open_object(out, name, want); });
}

bool begins(std::u16string_view s, std::u16string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

uint32_t dos_to_nt(const char16_t *dos_path, std::u16string *nt_path) {
  std::u16string_view dos = dos_path;
  if (dos.empty()) return HOST_STATUS_OBJECT_NAME_INVALID;
  std::u16string nt;
  if (begins(dos, u"\\\\?\\")) {
    // The long-path form is taken as it stands, without being made full.
    nt = u"\\??\\";
    nt += dos.substr(4);
  } else if (begins(dos, u"\\??\\")) {
    nt = dos;
  } else {
    std::u16string full(1024, u'\0');
    uint32_t n = host_get_full_path_name(dos_path, uint32_t(full.size()), full.data());
    if (n >= full.size()) {
      full.assign(n, u'\0');
      n = host_get_full_path_name(dos_path, uint32_t(full.size()), full.data());
    }
    if (n == 0 || n >= full.size()) return HOST_STATUS_OBJECT_NAME_INVALID;
    full.resize(n);
    if (begins(full, u"\\\\.\\")) {
      nt = u"\\??\\";
      nt += std::u16string_view(full).substr(4);
    } else if (begins(full, u"\\\\")) {
      nt = u"\\??\\UNC\\";
      nt += std::u16string_view(full).substr(2);
    } else {
      nt = u"\\??\\" + full;
    }
  }
  if (nt.size() > kMaxCountedChars) return HOST_STATUS_NAME_TOO_LONG;
  *nt_path = std::move(nt);
  return HOST_STATUS_SUCCESS;
}

uint32_t query_dos_device(const char *name, char *out, uint32_t out_size) {
  Namespace ns;
  std::string result;
  if (!name) {
    for (const std::u16string &n : ns.dos_names()) {
      result += host_utf8(n);
      result += '\0';
    }
    result += '\0';
  } else {
    Namespace::Found found;
    uint32_t st = ns.lookup(u"\\??\\" + host_utf16(name), false, &found);
    if (st == HOST_STATUS_SUCCESS && (found.below_device || found.node->kind != ObjectKind::link))
      st = HOST_STATUS_OBJECT_TYPE_MISMATCH;
    if (st == HOST_STATUS_SUCCESS && found.node->denied) st = HOST_STATUS_ACCESS_DENIED;
    if (st != HOST_STATUS_SUCCESS) {
      host_set_last_error(host_rtl_ntstatus_to_dos_error(st));
      return 0;
    }
    result = host_utf8(found.node->target);
    result.append(2, '\0');
  }
  if (!out || result.size() > out_size) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, result.data(), result.size());
  return uint32_t(result.size());
}

}  // namespace

namespace nthost {

std::shared_ptr<const OpenObject> find_object(host_object_t handle) {
  HandleTable &t = handles();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.open.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.open.end() ? nullptr : it->second;
}

}  // namespace nthost

uint32_t host_rtl_ntstatus_to_dos_error(uint32_t status) {
  switch (status) {
    case HOST_STATUS_SUCCESS: return NT_ERROR_SUCCESS;
    case HOST_STATUS_BUFFER_OVERFLOW: return NT_ERROR_MORE_DATA;
    case HOST_STATUS_INVALID_HANDLE: return NT_ERROR_INVALID_HANDLE;
    case HOST_STATUS_INVALID_PARAMETER: return NT_ERROR_INVALID_PARAMETER;
    case HOST_STATUS_INVALID_DEVICE_REQUEST: return NT_ERROR_INVALID_FUNCTION;
    case HOST_STATUS_NO_MEMORY: return NT_ERROR_NOT_ENOUGH_MEMORY;
    case HOST_STATUS_ACCESS_DENIED: return NT_ERROR_ACCESS_DENIED;
    case HOST_STATUS_BUFFER_TOO_SMALL: return NT_ERROR_INSUFFICIENT_BUFFER;
    case HOST_STATUS_OBJECT_TYPE_MISMATCH: return NT_ERROR_INVALID_HANDLE;
    case HOST_STATUS_OBJECT_NAME_INVALID: return NT_ERROR_INVALID_NAME;
    case HOST_STATUS_OBJECT_NAME_NOT_FOUND: return NT_ERROR_FILE_NOT_FOUND;
    case HOST_STATUS_OBJECT_PATH_NOT_FOUND: return NT_ERROR_PATH_NOT_FOUND;
    case HOST_STATUS_OBJECT_PATH_SYNTAX_BAD: return NT_ERROR_BAD_PATHNAME;
    case HOST_STATUS_NOT_SUPPORTED: return NT_ERROR_NOT_SUPPORTED;
    case HOST_STATUS_NAME_TOO_LONG: return NT_ERROR_FILENAME_EXCED_RANGE;
    default: return NT_ERROR_MR_MID_NOT_FOUND;
  }
}

uint32_t host_rtl_dos_path_to_nt_path(const char16_t *dos_path, std::u16string *nt_path) {
  if (!dos_path || !nt_path) return HOST_STATUS_OBJECT_NAME_INVALID;
  return native([&] { return dos_to_nt(dos_path, nt_path); });
}

uint32_t host_nt_open_symbolic_link_object(host_object_t *out, uint32_t /*access*/,
                                           std::u16string_view name) {
  return open_native(out, name, Want::link);
}

uint32_t host_nt_open_directory_object(host_object_t *out, uint32_t /*access*/,
                                       std::u16string_view name) {
  return open_native(out, name, Want::directory);
}

uint32_t host_nt_open_file(host_object_t *out, uint32_t /*access*/, std::u16string_view name) {
  return open_native(out, name, Want::device);
}

uint32_t host_nt_probe_object(std::u16string_view name, uint32_t *directory_status,
                              std::u16string *target) {
  if (!directory_status || !target) return HOST_STATUS_INVALID_PARAMETER;
  *directory_status = HOST_STATUS_NO_MEMORY;
  return native([&]() -> uint32_t {
    Namespace ns;
    Namespace::Found found;
    const uint32_t st = ns.lookup(std::u16string(name), false, &found);
    *directory_status = st;
    if (st != HOST_STATUS_SUCCESS) return st;
    const Node &node = *found.node;
    // As open_object answers an open of each kind: the kind first, then the "denied" mark.
    auto open_as = [&](ObjectKind kind) -> uint32_t {
      if (found.below_device || node.kind != kind) return HOST_STATUS_OBJECT_TYPE_MISMATCH;
      return node.denied ? HOST_STATUS_ACCESS_DENIED : HOST_STATUS_SUCCESS;
    };
    *directory_status = open_as(ObjectKind::directory);
    const uint32_t as_link = open_as(ObjectKind::link);
    if (as_link == HOST_STATUS_SUCCESS) *target = node.target;
    return as_link;
  });
}

uint32_t host_nt_query_symbolic_link_object(host_object_t link, char16_t *target,
                                            uint32_t target_bytes, uint32_t *length) {
  std::shared_ptr<const OpenObject> object = nthost::find_object(link);
  if (!object || object->kind != ObjectKind::link) return HOST_STATUS_INVALID_HANDLE;
  size_t bytes = object->target.size() * sizeof(char16_t);
  if (length) *length = uint32_t(bytes);
  if (bytes > target_bytes || (bytes > 0 && !target)) return HOST_STATUS_BUFFER_TOO_SMALL;
  if (bytes > 0) std::memcpy(target, object->target.data(), bytes);
  if (bytes + sizeof(char16_t) <= target_bytes) target[object->target.size()] = u'\0';
  return HOST_STATUS_SUCCESS;
}

uint32_t host_nt_close(host_object_t handle) {
  std::shared_ptr<const OpenObject> gone;  // released after the lock
  HandleTable &t = handles();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.open.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.open.end()) return HOST_STATUS_INVALID_HANDLE;
  gone = std::move(it->second);
  t.open.erase(it);
  return HOST_STATUS_SUCCESS;
}

bool host_obns_hold() {
  Hold &h = thread_hold;
  if (h.depth > 0) {
    ++h.depth;
    return true;
  }
  h.owner = host_no_throw<std::shared_ptr<const Node> *>(
      nullptr, [] { return new std::shared_ptr<const Node>(current_tree()); });
  if (!h.owner) return false;
  h.depth = 1;
  return true;
}

void host_obns_release() {
  Hold &h = thread_hold;
  if (h.depth == 0 || --h.depth > 0) return;
  delete h.owner;
  h.owner = nullptr;
}

uint32_t host_query_dos_device(const char *name, char *out, uint32_t out_size) {
  return host_no_throw(0u, [&] { return query_dos_device(name, out, out_size); });
}

namespace {

// The object file without its "link" lines for `name`; false when it has none.
bool without_links(const std::string &text, std::u16string_view name, std::string *out) {
  bool dropped = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(line.size());
    std::u16string wide = host_utf16(line);
    std::u16string_view l = host_obns_trim(wide);
    size_t sp = l.find_first_of(u" \t");
    if (sp != std::u16string_view::npos && l.substr(0, sp) == u"link") {
      std::u16string_view args = host_obns_trim(l.substr(sp));
      if (same_name(args.substr(0, args.find_first_of(u" \t")), name)) {
        dropped = true;
        continue;
      }
    }
    out->append(line);
  }
  return dropped;
}

uint32_t write_whole(const std::string &path, const std::string &text) {
  const std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return host_errno_to_win32(errno);
  ssize_t n = write(fd, text.data(), text.size());
  int err = errno;
  close(fd);
  if (n != ssize_t(text.size())) {
    unlink(tmp.c_str());
    return host_errno_to_win32(n < 0 ? err : ENOSPC);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) return host_errno_to_win32(errno);
  object_file().changed();
  return 0;
}

uint32_t define_dos_device(uint32_t flags, const char *device, const char *target) {
  constexpr uint32_t kRemove = HOST_DDD_RAW_TARGET_PATH | HOST_DDD_REMOVE_DEFINITION;
  if (!device || !target || (flags & kRemove) != kRemove ||
      (flags & ~(kRemove | HOST_DDD_EXACT_MATCH_ON_REMOVE)) != 0)
    return NT_ERROR_INVALID_PARAMETER;
  std::string current(64 * 1024, '\0');
  const uint32_t kept = host_get_last_error();
  const uint32_t n = query_dos_device(device, current.data(), uint32_t(current.size()));
  host_set_last_error(kept);
  if (n == 0 || std::strcmp(current.c_str(), target) != 0) return NT_ERROR_FILE_NOT_FOUND;
  const std::u16string name = u"\\??\\" + host_utf16(device);
  const std::string objects = host_root() + "/objects.conf";
  std::string text, rest;
  if (nthost::read_text(objects, &text, kObjectFileLimit) && without_links(text, name, &rest))
    return write_whole(objects, rest);
  std::string_view d = device;
  if (d.size() == 2 && d[1] == ':') {
    char c = d[0];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    for (const std::string &letter : {std::string(1, c), std::string(1, char(c + 32))})
      if (!host_setting("subst." + letter).empty()) return nthost::append_setting("subst." + letter + " =");
  }
  // The drive map's own links are not definitions to remove.
  return NT_ERROR_FILE_NOT_FOUND;
}

}  // namespace

uint32_t host_define_dos_device(uint32_t flags, const char *device, const char *target) {
  return host_no_throw_status([&]() -> uint32_t { return define_dos_device(flags, device, target); });
}
