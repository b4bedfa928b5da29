// Help launching for dialog contexts: registered context tables indexed by name and by id,
// and the help files opened so far, which tbs_winhelp_quit closes.
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "host/host_help.h"
#include "ks/imsg.h"
#include "tbs/tbs_profile.h"
#include "tbs_msgs.h"

namespace {

// Finds help contexts by name or number in registered tables and asks the host to show them.
// tbs_winhelp_add_ctab creates the shared state in g_help on first use, so until then the lookups
// find nothing. The start calls look an entry up and pass it through show to
// tbs_winhelp_disp_help, which also notes the file for tbs_winhelp_quit to close.
constexpr size_t kIndexBuckets = 1000;
constexpr size_t kOpenedBuckets = 30;

// Both indexes point into the caller's array, which is not copied and so must stay in place until
// tbs_winhelp_quit.
struct Table {
  std::unordered_map<std::string, const tbs_winhelp_ctab_t *> by_name;
  std::unordered_map<int32_t, const tbs_winhelp_ctab_t *> by_id;
};

struct Help {
  std::vector<Table> tables;
  std::unordered_set<std::string> opened;
};

Help *g_help = nullptr;

const tbs_winhelp_ctab_t *find_name(const char *name) {
  if (g_help == nullptr) return nullptr;
  // Tables are searched in the order they were registered, so an earlier one wins.
  for (const Table &t : g_help->tables) {
    auto it = t.by_name.find(name);
    if (it != t.by_name.end()) return it->second;
  }
  return nullptr;
}

const tbs_winhelp_ctab_t *find_id(int32_t id) {
  if (g_help == nullptr) return nullptr;
  for (const Table &t : g_help->tables) {
    auto it = t.by_id.find(id);
    if (it != t.by_id.end()) return it->second;
  }
  return nullptr;
}

int show(const tbs_winhelp_ctab_t *e, void *owner) {
  if (e == nullptr) return 0;
  // The file name is reached through a pointer and read only now, so it may be set after the table
  // was registered.
  return tbs_winhelp_disp_help(e->help_file != nullptr ? *e->help_file : nullptr, e->id, owner);
}

}  // namespace

int tbs_winhelp_add_ctab(const tbs_winhelp_ctab_t *table) {
  try {
    if (g_help == nullptr) {
      g_help = new Help;
      g_help->opened.reserve(kOpenedBuckets);
    }
    Table t;
    t.by_name.reserve(kIndexBuckets);
    t.by_id.reserve(kIndexBuckets);
    // Within one table the first entry of a name or id is the one found, as across tables.
    for (const tbs_winhelp_ctab_t *e = table; e->name != nullptr; ++e) {
      t.by_name.emplace(e->name, e);
      t.by_id.emplace(e->id, e);
    }
    // The table joins the list only once both indexes are complete; running out of memory earlier
    // leaves the registered tables as they were.
    g_help->tables.push_back(std::move(t));
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int tbs_winhelp_start_str(const char *context, void *owner) {
  return show(find_name(context), owner);
}

int tbs_winhelp_start_val(int32_t id, void *owner) { return show(find_id(id), owner); }

int tbs_winhelp_get_val(const char *context, int32_t *id, const char **help_file) {
  const tbs_winhelp_ctab_t *e = find_name(context);
  if (e == nullptr) return 0;
  *id = e->id;
  *help_file = e->help_file != nullptr ? *e->help_file : nullptr;
  return 1;
}

int tbs_winhelp_disp_help(const char *help_file, int32_t id, void *owner) {
  // Going through uint32_t stops sign extension: an id of -1 is passed as 0xFFFFFFFF, not as 64
  // one bits.
  if (!host_winhelp(owner, help_file, HOST_HELP_CONTEXT, uintptr_t(uint32_t(id)))) {
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_COULDN_T_START_THE_HELP,
               int(host_get_last_error()));
    return 0;
  }
  // Without a registered table there is nowhere to note the file, so tbs_winhelp_quit will not
  // close it.
  if (g_help != nullptr && help_file != nullptr) {
    try {
      g_help->opened.emplace(help_file);
    } catch (const std::bad_alloc &) {
      // Help is shown; only its closing at quit is lost.
    }
  }
  return 1;
}

int tbs_winhelp_quit(void *owner) {
  if (g_help == nullptr) return 0;
  // The set holds each file name once, so a file shown several times gets one quit call.
  for (const std::string &file : g_help->opened) host_winhelp(owner, file.c_str(), HOST_HELP_QUIT, 0);
  delete g_help;
  g_help = nullptr;
  return 1;
}
