// View tags: their view_tag entries in the registry (reading, creating with an export id per
// server host, removing), their registration with the file-system driver, the start of the
// view tool for a newly registered view, and the names of non-shareable derived objects.
#include "view/clnt/view_tag.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <bitset>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brokd/brokd_hostinfo.h"
#include "brokd/rgy.h"
#include "dezo/dezo_ioctl.h"
#include "host/host_run.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/ntpfxmap.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "nt/nterrors.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_def.h"
#include "view/clnt/view_dezo_cred.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_stg.h"
#include "view/ws/view_ws_prop.h"
#include "view_clnt_oc_priv.h"
#include "view_def_priv.h"
#include "view_mfs_priv.h"
#include "view_msgs.h"
#include "vob/api/vob_ob.h"

namespace {

using namespace view::def;
using view::mfs::Handles;

constexpr const char kExists[] = "View tag registry entry for tag '%s' already exists.\n";
constexpr const char kNoExid[] = "Host '%s' has no free view export ID numbers\n";
constexpr const char kNoSetTag[] = "Couldn't set view tag %s: %s\n";
constexpr const char kNoDezo[] = "The view cannot be started because the DEZO is not installed.\n";
constexpr const char kNoIpv6[] =
    "Unable to activate dynamic view \"%s\":\nCannot access host \"%s\" using any known "
    "network address.\nThe DEZO on this host does not support IPv6.\n";
constexpr const char kUnusable[] = "Unusable address: %s\n";
constexpr const char kNoInvoke[] = "Unable to invoke \"%s\": %s\n";
constexpr const char kSnapshot[] = "You cannot use a snapshot view with the DEZO.\n";

// Driver operation codes.
enum : uint32_t {
  kMkViewTag = 7,
  kRmViewTag = 8,
  kRmAllViewTags = 38,
  kExportViewTag = 43,
  kUnexportViewTag = 44,
  kGetViewTagExport = 54,
  kMkViewTagEx = 62,
};

// Entries asked for in one registry search; pick_exid keeps searching with the returned cursor
// when a host has more.
constexpr int kBatch = 50;
// Rounds view_create_view_tag_uuid makes when the registry reports that it was modified meanwhile.
constexpr int kTries = 10;

// The address families of the driver's tag record, whatever numbers this platform uses.
constexpr uint16_t kDriverInet = 2;
constexpr uint16_t kDriverInet6 = 23;

// Writes the socket address `address` of this platform (IPv4 or IPv6) into the tag record's
// 28-byte address slot in the driver's layout: the same fields, the driver's family number.
void put_driver_address(uint8_t *slot, const sockaddr_in6 &address) {
  std::memcpy(slot, &address, sizeof address);
  // The family of the address form decides, not the kind of host: an IPv4 address mapped into IPv6
  // form goes out as 23, a plain one as 2. It is written after the copy, which would otherwise put
  // this platform's number back.
  const uint16_t family = address.sin6_family == AF_INET6 ? kDriverInet6 : kDriverInet;
  std::memcpy(slot + offsetof(sockaddr_in6, sin6_family), &family, sizeof family);
}

// One command block to the driver with `data`, whose counted strings `h` holds, through the
// routine of every driver operation of views (a tag's texts reach the driver with the block).
tbs_status_t tag_send(uint32_t code, int lookup, void *data, uint32_t size, Handles &h) {
  return view::mfs::send(code, view::mfs::lookup_flags(lookup), nullptr, data, size, h);
}

// A counted string of a driver record at `at`: {buffer handle, length, size}, or zeros.
bool put_text(Handles &h, const char *text, uint8_t *at) {
  // The outcome is read from `h`, not from in_cstring, so callers can chain several texts with ||
  // and stop at the first failure.
  view_mfs_cstring_t cs{};
  view::mfs::in_cstring(h, text, &cs);
  std::memcpy(at, &cs, sizeof cs);
  return !h.failed();
}

// A request that names a tag alone, or a tag and one more word.
tbs_status_t tag_request(uint32_t code, const char *tag, int lookup, int32_t *word,
                         uint32_t size) {
  Handles h;
  // Bytes 0 to 11 hold the counted string and bytes 12 to 15 the optional word; `size` is 12 for a
  // tag alone and 16 with the word.
  uint8_t data[16] = {};
  if (!put_text(h, tag, data)) return TBS_ST_ENOMEM;
  if (word != nullptr) std::memcpy(data + 12, word, 4);
  tbs_status_t st = tag_send(code, lookup, data, size, h);
  // The word is read back whatever the status, so the caller's variable holds what the block
  // carried on return. This is how view_mfs_get_tag_exportid receives its answer.
  if (word != nullptr) std::memcpy(word, data + 12, 4);
  // The driver's "no such entry" becomes the status that the registry routines here use for a
  // missing tag, so view_rm_view_tag can test for one value.
  return st == TBS_ST_ENOENT ? TBS_ST_NOT_FOUND : st;
}

// Prints "Operation "<op>" failed" for a registry failure and hands the status back.
tbs_status_t op_failed(const char *op, tbs_status_t st) {
  // Returning the same status lets a caller report and leave in one statement; cleanup code
  // ignores the result and keeps its own status.
  VIEW_CMSG(IMSG_KIND_ERROR, C_OP_FAILED, op, tbs_strerror(st));
  return st;
}

// "-view_exid" as an export id: a decimal 1 to 4095, else 0.
int32_t exid_of(const char *text) {
  // At most four characters are accepted, so the sum below cannot pass 9999 and cannot overflow.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 4) return 0;
  int32_t n = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
  }
  // Zero stands for "no id" throughout: "0012" gives 12, while "0", "4096" and "12a" give 0.
  return n >= 1 && n <= VIEW_EXPORT_ID_MAX ? n : 0;
}

// The export id for `tag` on `host`: its own when an entry of the host has one, else the
// smallest one free.  0 with *id_out, or the status after its message.
tbs_status_t pick_exid(const char *tag, const char *host, const char *options, int32_t *id_out) {
  // Indexed by the id itself, hence the extra element; bit 0 is never set, because 0 means no id.
  std::bitset<VIEW_EXPORT_ID_MAX + 1> used;
  int32_t own = 0;
  rgy_cursor_t *cursor = nullptr;
  bool first = true;
  // The first search starts with a null cursor, so `first` lets it through. After that a non-null
  // cursor means there may be more entries, and finding the tag's own id ends the search early.
  while (own == 0 && (first || cursor != nullptr)) {
    first = false;
    rgy_entry_t *entries[kBatch] = {};
    int32_t count = 0;
    const tbs_status_t st = rgy_findbystring_entry(RGY_DB_VIEW_TAG, options, nullptr,
                                                   RGY_ITEM_HOSTNAME, host, &cursor, kBatch,
                                                   entries, &count);
    if (st != 0) {
      // A failed search may still leave a cursor open; it is closed before the report so that no
      // path leaks it.
      if (cursor != nullptr) rgy_close_cursor(&cursor);
      return op_failed("rgy_findbystring_entry", st);
    }
    // Without a cursor the count is not relied on, so no entry of this round is read or deleted.
    if (cursor == nullptr) count = 0;
    // The loop runs through the whole batch even once `own` is known, because each entry returned
    // has to be deleted here.
    for (int32_t i = 0; i < count; ++i) {
      const char *value = nullptr, *name = nullptr;
      int32_t id = 0;
      if (rgy_getstring_from_entry_const(entries[i], RGY_ITEM_VIEW_EXID, &value) == 0)
        id = exid_of(value);
      if (id != 0) used.set(size_t(id));
      // The name is read only for entries with a valid id; an entry of this tag without one leaves
      // `own` at 0, and the tag gets a free id below.
      if (own == 0 && id != 0 &&
          rgy_getstring_from_entry_const(entries[i], RGY_ITEM_TAG, &name) == 0 &&
          std::strcmp(name, tag) == 0)
        own = id;
      rgy_delete_entry(&entries[i]);
    }
  }
  // Still open when the tag's own id was found before the last batch.
  if (cursor != nullptr) rgy_close_cursor(&cursor);
  if (own == 0) {
    // With ids 1, 2 and 4 in use this stops at 3. `used` is complete here, since the search above
    // ends early only when `own` is set.
    for (int32_t id = 1; id <= VIEW_EXPORT_ID_MAX && own == 0; ++id)
      if (!used.test(size_t(id))) own = id;
  }
  if (own == 0) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoExid, -1, host);
    return TBS_ST_ERROR;
  }
  *id_out = own;
  return 0;
}

// Whether the region holds an entry of the tag.
tbs_status_t tag_exists(const char *tag, const char *region, const char *options, bool *yes) {
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  // One entry is enough to answer the question, so the search asks for no more.
  const tbs_status_t st = rgy_findbystring_entry(RGY_DB_VIEW_TAG, options, region, RGY_ITEM_TAG,
                                                 tag, &cursor, 1, &entry, &count);
  *yes = st == 0 && cursor != nullptr && count > 0;
  // The entry was wanted only as proof and belongs to this function, so it is released at once.
  if (*yes) rgy_delete_entry(&entry);
  if (cursor != nullptr) rgy_close_cursor(&cursor);
  // The search's status goes back beside *yes: "not there" is status 0 with false, and on a
  // failure *yes is false as well.
  return st;
}

// Starts the view tool for `tag`, not waiting for it; a failure is reported and dropped.
void start_view_tool(const char *tag) {
  char program[1024] = "";
  tbs_product_tool_dir(program, "qlviewtool.exe");
  // The same command is built twice, as one text line and as an argument vector, and both are
  // handed to host_create_process.
  std::string line = std::string("qlviewtool") + " /startview " + tag;
  if (line.size() >= 8192) line.resize(8191);
  // The vector is given as such: the tag is one argument whatever it holds.
  std::string tag_arg = tag;
  // "qlviewtool /startview " takes 22 characters, so a tag cut to 8168 makes 8190 and stays below
  // the 8192 limit that is applied to the line.
  if (tag_arg.size() > 8192 - 24) tag_arg.resize(8192 - 24);
  char *argv[] = {const_cast<char *>("qlviewtool"), const_cast<char *>("/startview"),
                  tag_arg.data(), nullptr};
  nt_token_t token = NT_NO_TOKEN;
  // When the calling thread impersonates a user, the tool is started with that user's token;
  // otherwise no token is passed.
  const bool impersonating = nt_get_impersonation_token(&token) == 0 && token != NT_NO_TOKEN;
  host_startup_info_t si{};
  si.std_input = si.std_output = si.std_error = -1;
  host_child_t child = host_create_process(program, line.c_str(), argv,
                                           impersonating ? token : nullptr, false, 0, &si,
                                           nullptr);
  if (child == nullptr) {
    // Fetched directly after the failed start, before the message or the closing of the token can
    // change the last error.
    const int e = host_dosmaperr(host_get_last_error());
    VIEW_FMSG(impersonating ? IMSG_KIND_OUT : IMSG_KIND_ERROR, kNoInvoke, -1, "qlviewtool",
              imsg_strerror(e));
  } else {
    host_close_child(child);
  }
  // Closed only after the process creation that uses it, and only if one was obtained.
  if (impersonating) host_close_token(token);
}

}  // namespace

extern "C" {

// --- Registry entries ---

tbs_status_t view_rgy_getinfo_ex(const char *tag, const char *region, const char *options,
                                 tbs_uuid_t *uuid_out, size_t host_size, char *host_out,
                                 size_t host_path_size, char *host_path_out, size_t path_size,
                                 char *path_out, size_t global_size, char *global_out) {
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  tbs_status_t st = rgy_findbystring_entry(RGY_DB_VIEW_TAG, options, region, RGY_ITEM_TAG, tag,
                                           &cursor, 1, &entry, &count);
  // A search that succeeds without an entry becomes TBS_ST_NOT_FOUND, so callers see a missing tag
  // as a failure.
  if (st == 0 && (cursor == nullptr || count == 0)) st = TBS_ST_NOT_FOUND;
  // `st` may turn into an error later while the entry still has to be deleted; this remembers that
  // there is one.
  const bool have = st == 0;
  const char *host = "", *gpath = "";
  tbs_uuid_t uuid{};
  if (st == 0) {
    // A missing host name or global path is no failure: the caller gets an empty string.
    if (rgy_getstring_from_entry_const(entry, RGY_ITEM_HOSTNAME, &host) != 0) host = "";
    if (rgy_getstring_from_entry_const(entry, RGY_ITEM_GLOBAL_PATH, &gpath) != 0) gpath = "";
    if (host_out != nullptr && !copy_out(host, host_size, host_out)) st = TBS_ST_ENAMETOOLONG;
    // path_out first receives the global path; it may be replaced below, once the storage path on
    // the host is known.
    if (st == 0 && path_out != nullptr && !copy_out(gpath, path_size, path_out))
      st = TBS_ST_ENAMETOOLONG;
    if (st == 0 && global_out != nullptr && !copy_out(gpath, global_size, global_out))
      st = TBS_ST_ENAMETOOLONG;
    // The uuid is also the key of the second lookup, so it is read when only the host path is
    // wanted.
    if (st == 0 && (uuid_out != nullptr || host_path_out != nullptr))
      st = rgy_getuuid_from_entry(entry, RGY_ITEM_VIEW_UUID, &uuid);
    if (st == 0 && uuid_out != nullptr) *uuid_out = uuid;
  }
  if (st == 0 && host_path_out != nullptr) {
    // The tag entry has no storage path of the host; that is kept under the view's uuid in the
    // view object registry, hence this second search.
    st = rgy_getinfo_by_uuid(RGY_DB_VIEW_OBJECT, options, nullptr, RGY_ITEM_VIEW_UUID, &uuid, 0,
                             nullptr, host_path_size, host_path_out, 0, nullptr, 0, nullptr);
    // path_out goes in holding the global path and comes out with the path that was picked. `host`
    // is still read here, so the entry is deleted only after this.
    if (st == 0 && path_out != nullptr &&
        fileutl_pick_path(host, host_path_out, path_out, path_size) != 0)
      st = TBS_ST_ENAMETOOLONG;
    // Converts in place, and only when the host path was asked for too; view_tag_get_path does not
    // ask for it and gets the global path as the registry holds it.
    if (st == 0 && global_out != nullptr && ntpfxmap_convert(global_out, global_size) != 0)
      st = TBS_ST_ENAMETOOLONG;
  }
  if (have) {
    // Failures to release the entry or the cursor are printed but do not change the result, since
    // the output is already filled in.
    const tbs_status_t freed = rgy_delete_entry(&entry);
    if (freed != 0) op_failed("rgy_delete_entry", freed);
  }
  if (cursor != nullptr) {
    const tbs_status_t closed = rgy_close_cursor(&cursor);
    if (closed != 0) op_failed("rgy_close_cursor", closed);
  }
  return st;
}

tbs_status_t view_rgy_getinfo(const char *tag, const char *region, const char *options,
                              tbs_uuid_t *uuid_out, size_t host_size, char *host_out,
                              size_t host_path_size, char *host_path_out, size_t path_size,
                              char *path_out) {
  return view_rgy_getinfo_ex(tag, region, options, uuid_out, host_size, host_out,
                             host_path_size, host_path_out, path_size, path_out, 0, nullptr);
}

tbs_status_t view_tag_get_path(const char *tag, size_t size, char *global_out) {
  char *region = nullptr;
  const tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  // Only the global path is requested; the null outputs make the lookup skip the uuid and the view
  // object registry.
  return view_rgy_getinfo_ex(tag, region, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                             size, global_out);
}

tbs_status_t view_create_view_tag_uuid(const char *tag, const char *storage_path,
                                       const char *title, const char *host,
                                       const char *global_path, const char *region,
                                       const char *options, int replace, int lookup,
                                       int allocate_exid, const tbs_uuid_t *uuid) {
  std::string region_text;
  if (region == nullptr) {
    char *def = nullptr;
    const tbs_status_t st = rgy_get_default_region(&def);
    if (st != 0) return op_failed("rgy_get_default_region", st);
    region_text = def;
  } else {
    region_text = region;
  }
  tbs_uuid_t view_uuid{};
  // A null pointer and the null uuid both mean "not given"; the uuid is then read from the view
  // storage, which must be reachable for that.
  if (uuid != nullptr && !tbs_uuid_eq(uuid, &TBS_UUID_NULL)) {
    view_uuid = *uuid;
  } else {
    const tbs_status_t st = view_get_uuid_from_pname(storage_path, &view_uuid);
    if (st != 0) return st;
  }
  // Kept across the rounds: an existing tag is replaced at most once per call. If one turns up
  // again after our own removal, it was added by someone else and the call ends with
  // TBS_ST_EEXIST.
  bool removed = false;
  tbs_status_t st = 0;
  // Each round starts over with a new search and a new entry, because a registry modified in
  // between may have a new entry for the tag or a different set of used ids.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    int32_t exid = 0;
    if (allocate_exid) {
      // Done before the old entry is removed below, so a tag being replaced on the same host finds
      // its own id and keeps it.
      st = pick_exid(tag, host, options, &exid);
      if (st != 0) return st;
    }
    rgy_entry_t *entry = nullptr;
    st = rgy_create_entry(RGY_DB_VIEW_TAG, options, &entry);
    if (st != 0) return op_failed("rgy_create_entry", st);
    const char *failed = nullptr;
    bool exists = false;
    st = tag_exists(tag, region_text.c_str(), options, &exists);
    if (st != 0) failed = "rgy_findbystring_entry";
    if (st == 0 && exists) {
      if (!replace || removed) {
        VIEW_FMSG(IMSG_KIND_ERROR, kExists, -1, tag);
        rgy_delete_entry(&entry);
        return TBS_ST_EEXIST;
      }
      removed = true;
      // Prints its own message on failure, so the status is returned without going through
      // op_failed.
      st = view_rm_view_tag(tag, region_text.c_str(), options, lookup);
      if (st != 0) {
        rgy_delete_entry(&entry);
        return st;
      }
    }
    // Does nothing once a step has failed, so the calls below need no checks and `failed` keeps
    // naming the first step that went wrong. A null value, such as an absent title, leaves the
    // field out.
    auto set = [&](rgy_item_t item, const char *value) {
      if (st != 0 || value == nullptr) return;
      st = rgy_setstring_in_entry(entry, item, value);
      if (st != 0) failed = "rgy_setstring_in_entry";
    };
    set(RGY_ITEM_TAG, tag);
    set(RGY_ITEM_TITLE, title);
    set(RGY_ITEM_HOSTNAME, host);
    set(RGY_ITEM_GLOBAL_PATH, global_path);
    set(RGY_ITEM_REGION, region_text.c_str());
    if (st == 0) {
      st = rgy_setuuid_in_entry(entry, RGY_ITEM_VIEW_UUID, &view_uuid);
      if (st != 0) failed = "rgy_setuuid_in_entry";
    }
    // The temporary string lives until the end of the statement, long enough for the call that
    // reads its text. Without an allocated id the entry gets no such field.
    if (exid != 0) set(RGY_ITEM_VIEW_EXID, std::to_string(exid).c_str());
    if (st == 0) {
      st = rgy_add_entry(RGY_DB_VIEW_TAG, entry);
      // A modified registry is not named as a failure, because it leads to another round rather
      // than a message.
      if (st != 0 && st != TBS_ST_REGISTRY_MODIFIED) failed = "rgy_add_entry";
    }
    // Deleted in each round whether or not the add succeeded; the next round creates its own. A
    // failure here counts only if nothing failed before.
    const tbs_status_t freed = rgy_delete_entry(&entry);
    if (st == 0 && freed != 0) {
      st = freed;
      failed = "rgy_delete_entry";
    }
    if (st == TBS_ST_REGISTRY_MODIFIED) continue;
    if (st != 0 && failed != nullptr) op_failed(failed, st);
    return st;
  }
  // Reached when every round met a modified registry; that status is returned without a message.
  return st;
}

tbs_status_t view_create_view_tag(const char *tag, const char *storage_path, const char *title,
                                  const char *host, const char *global_path, const char *region,
                                  const char *options, int replace, int lookup,
                                  int allocate_exid) {
  return view_create_view_tag_uuid(tag, storage_path, title, host, global_path, region, options,
                                   replace, lookup, allocate_exid, &TBS_UUID_NULL);
}

tbs_status_t view_rm_view_tag(const char *tag, const char *region, const char *options,
                              int lookup) {
  // The driver goes first: if it refuses for any reason other than not knowing the tag or not
  // being there, the registry entry stays, and the removal can be repeated.
  tbs_status_t st = view_mfs_unregister_tag(tag, lookup);
  if (st == 0 || st == TBS_ST_NOT_FOUND || st == TBS_ST_NOT_OBJECT)
    st = rgy_remove_by_string(RGY_DB_VIEW_TAG, options, region, RGY_ITEM_TAG, tag);
  // One message covers both steps, so `st` is whichever of them failed.
  if (st != 0) VIEW_CMSG(IMSG_KIND_ERROR, C_REMOVE, tag, tbs_strerror(st));
  return st;
}

// --- The driver's tags ---

tbs_status_t view_mfs_register_tag_ex(const char *tag, const char *storage_path,
                                      const char *host, const char *host_path,
                                      const char *global_path, const tbs_uuid_t *uuid,
                                      const brokd_server_addr_t *addrs, int lookup) {
  int hetero = 0;
  tbs_status_t st = brokd_is_hetero_server(host, &hetero);
  if (st != 0) return st;
  uint32_t flags = 0;
  // Bit 0 tells the driver that the server is not a heterogeneous one. For a heterogeneous server
  // the logon credentials are registered instead, before any tag record is sent, and a failure
  // there ends the call.
  if (!hetero) {
    flags |= 1;
  } else {
    st = view_dezo_register_logon_credentials(0);
    if (st == 0) st = view_dezo_register_all_logon_credentials(host);
    if (st != 0) return st;
  }
  char abs[1024], obj[1024], gobj[1024];
  if (fileutl_abspn(storage_path, abs, sizeof abs) != 0 ||
      fileutl_absobjpn(storage_path, obj, sizeof obj) != 0)
    return tbs_errno2status(errno);
  if (global_path != nullptr) {
    char gabs[1024];
    // The global path is made absolute first and its object path is derived from the result.
    // `gobj` is set only in this branch and is read only when `ext` is true.
    if (fileutl_abspn(global_path, gabs, sizeof gabs) != 0 ||
        fileutl_absobjpn(gabs, gobj, sizeof gobj) != 0)
      return tbs_errno2status(errno);
  }
  const bool ext = global_path != nullptr;
  // The texts are entered once; each try sends a record of its own that names them.
  Handles h;
  // Room for six counted strings of 12 bytes each; the sixth, the global path, is filled in only
  // for the extended record.
  uint8_t texts[72] = {};
  if (!put_text(h, tag, texts) || !put_text(h, abs, texts + 12) ||
      !put_text(h, obj, texts + 24) || !put_text(h, host, texts + 36) ||
      !put_text(h, host_path, texts + 48) || (ext && !put_text(h, gobj, texts + 60)))
    return TBS_ST_ENOMEM;
  const uint32_t size = ext ? 120 : 108;
  // Both records have the same order: texts, uuid (16 bytes), address (28), flags (4). Plain: 60 +
  // 16 + 28 + 4 = 108; extended: 72 + 16 + 28 + 4 = 120. A change to one part moves all the
  // offsets after it.
  const size_t at_uuid = ext ? 72 : 60, at_addr = ext ? 88 : 76, at_flags = ext ? 116 : 104;
  const uint32_t code = ext ? kMkViewTagEx : kMkViewTag;
  // The result when there is no address to try; otherwise the status of the last attempt replaces
  // it.
  st = TBS_ST_ERROR;
  // At most two addresses are tried, and the first one the driver accepts ends the loop.
  for (uint32_t i = 0; addrs != nullptr && i < addrs->count && i < 2; ++i) {
    uint8_t rec[120] = {};
    // at_uuid is also the length of the texts, so exactly five or six strings are copied.
    std::memcpy(rec, texts, at_uuid);
    std::memcpy(rec + at_uuid, uuid, sizeof *uuid);
    std::memcpy(rec + at_flags, &flags, 4);
    const auto *address = reinterpret_cast<const sockaddr *>(&addrs->addr[i]);
    uint8_t *slot = rec + at_addr;
    // An IPv4 address is offered in its IPv6-mapped form first and in its plain form only if the
    // mapping or the driver's call fails; an IPv6 address goes straight to the plain form.
    if (address->sa_family == AF_INET) {
      sockaddr_in6 mapped{};
      if (sysutl_set_ipv4_as_ipv6mapped(address, reinterpret_cast<sockaddr *>(&mapped)) == 0) {
        // The port is carried over separately from the IPv4 structure, in network byte order as it
        // stands there.
        mapped.sin6_port = reinterpret_cast<const sockaddr_in *>(address)->sin_port;
        put_driver_address(slot, mapped);
        st = tag_send(code, lookup, rec, size, h);
        if (st == 0) break;
      }
      std::memset(slot, 0, sizeof(sockaddr_in6));
    }
    sockaddr_in6 plain{};
    // An address that cannot be copied ends the whole attempt; the next one is not tried.
    if (sysutl_copy_sockaddr(reinterpret_cast<sockaddr *>(&plain), address) != 0) {
      st = TBS_ST_ERROR;
      break;
    }
    put_driver_address(slot, plain);
    st = tag_send(code, lookup, rec, size, h);
    if (st == 0) break;
  }
  return st;
}

tbs_status_t view_mfs_register_tag(const char *tag, const char *storage_path, const char *host,
                                   const char *host_path, const tbs_uuid_t *uuid,
                                   const brokd_server_addr_t *addrs, int lookup) {
  // The null global path selects the shorter record and kMkViewTag.
  return view_mfs_register_tag_ex(tag, storage_path, host, host_path, nullptr, uuid, addrs,
                                  lookup);
}

tbs_status_t view_mfs_unregister_tag(const char *tag, int lookup) {
  return tag_request(kRmViewTag, tag, lookup, nullptr, 12);
}

tbs_status_t view_mfs_unregister_alltags(void) {
  Handles h;
  const tbs_status_t st = tag_send(kRmAllViewTags, 0, nullptr, 0, h);
  return st == TBS_ST_ENOENT ? TBS_ST_NOT_FOUND : st;
}

tbs_status_t view_mfs_export_tag(const char *tag, int32_t export_id, int lookup) {
  // The parameter itself serves as the request's word; what the driver may write back ends in this
  // local copy and is dropped.
  return tag_request(kExportViewTag, tag, lookup, &export_id, 16);
}

tbs_status_t view_mfs_unexport_tag(const char *tag, int lookup) {
  return tag_request(kUnexportViewTag, tag, lookup, nullptr, 12);
}

tbs_status_t view_mfs_get_tag_exportid(const char *tag, int lookup, int32_t *export_id_out) {
  // -1 is sent along and marks "no answer": if it is still there after a successful call, the tag
  // has no export id. *export_id_out is written only on success.
  int32_t id = -1;
  tbs_status_t st = tag_request(kGetViewTagExport, tag, lookup, &id, 16);
  if (st == 0 && id == -1) st = TBS_ST_NOT_FOUND;
  if (st == 0) *export_id_out = id;
  return st;
}

tbs_status_t view_register_view_tag_ws(const char *tag, int lookup, int32_t *is_snapshot_out) {
  *is_snapshot_out = 0;
  char *region = nullptr;
  tbs_uuid_t uuid{};
  char host[64] = "", host_path[1024] = "", path[1024] = "", global[1024] = "";
  tbs_status_t st = rgy_get_default_region(&region);
  if (st == 0)
    st = view_rgy_getinfo_ex(tag, region, nullptr, &uuid, sizeof host, host, sizeof host_path,
                             host_path, sizeof path, path, sizeof global, global);
  if (st != 0) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoSetTag, -1, tag, tbs_strerror(st));
    return st;
  }
  view_clnt_handle_t *h = nullptr;
  st = view_get_handle_config(path, host, host_path, &uuid, 0, &h);
  if (st != 0) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoSetTag, -1, tag, tbs_strerror(st));
    return st;
  }
  // Copied by value because the handle is freed before the registration and its messages need the
  // addresses.
  const brokd_server_addr_t addrs = h->vsh->conn.addr;
  int snapshot = 0;
  st = view_ws_is_ws_view(h, &snapshot);
  if (st != 0) {
    op_failed("view_ws_is_ws_view", st);
  } else {
    if (snapshot) *is_snapshot_out = 1;
    // A snapshot view without a global path has nothing that could be reached, so the access check
    // is left out for it.
    const bool skip = snapshot && std::strcmp(path, VIEW_NO_GPATH) == 0;
    if (!skip && !fileutl_exists(path)) {
      // Saved before the message is printed, which could change errno.
      const int e = errno;
      VIEW_CMSG(IMSG_KIND_ERROR, C_ACCESS, path, imsg_strerror(e));
      st = tbs_errno2status(e);
    } else if (snapshot) {
      // A snapshot view is never registered with the driver. This status together with
      // *is_snapshot_out = 1 is what view_register_view_tag turns into its message.
      st = TBS_ST_ERROR;
    }
  }
  // Freed on success and on failure of the checks alike; nothing below uses `h`.
  view_free_handle(h);
  if (st == 0) {
    st = view_mfs_register_tag_ex(tag, path, host, host_path, global, &uuid, &addrs, lookup);
    if (st == TBS_ST_EEXIST) {
      // The tag is already known to the driver, so the old registration is dropped and a new one
      // made; only the status of the new one counts.
      view_mfs_unregister_tag(tag, lookup);
      st = view_mfs_register_tag(tag, path, host, host_path, &uuid, &addrs, lookup);
    }
    if (st == TBS_ST_NOT_OBJECT) {
      // Only the message is a warning: the status stays nonzero, and the call fails below without
      // starting the view tool.
      VIEW_FMSG(IMSG_KIND_WARNING, kNoDezo, -1);
    } else if (st == TBS_ST_EPFNOSUPPORT) {
      VIEW_FMSG(IMSG_KIND_WARNING, kNoIpv6, -1, tag, host);
      // Lists the same first two addresses that the registration tries.
      for (uint32_t i = 0; i < addrs.count && i < 2; ++i) {
        char text[256];
        sysutl_sockaddr_to_str(reinterpret_cast<const sockaddr *>(&addrs.addr[i]), sizeof text,
                               text);
        VIEW_FMSG(IMSG_KIND_WARNING, kUnusable, -1, text);
      }
    } else if (st != 0) {
      VIEW_CMSG(IMSG_KIND_ERROR, C_CREATE_DIR, tag, tbs_strerror(st));
    }
  }
  // Checks and registration share this exit, which also drops the prefix mapping for the path.
  if (st != 0) {
    ntpfxmap_unregister(path);
    return st;
  }
  ntregy_add_to_recent_views(tag);
  // Comes last, once the driver knows the tag; a tool that does not start leaves the result at 0.
  start_view_tool(tag);
  return 0;
}

tbs_status_t view_register_view_tag(const char *tag, int lookup) {
  int32_t snapshot = 0;
  const tbs_status_t st = view_register_view_tag_ws(tag, lookup, &snapshot);
  // TBS_ST_ERROR can have other causes, so the message also needs the snapshot flag.
  if (st == TBS_ST_ERROR && snapshot) VIEW_FMSG(IMSG_KIND_ERROR, kSnapshot, -1);
  return st;
}

int view_is_active(const char *tag) {
  char dir[1024] = "";
  if (tbs_view_root(dir, tag) != 0) return 0;
  // The answer rests on the view's directory under the view root being visible, not on the
  // registry; a tag for which no root path can be formed counts as inactive.
  return fileutl_exists(dir);
}

// --- Non-shareable derived objects ---

int view_looks_like_nshareable_do_ext_name(const char *name, size_t size, char *base_out) {
  int index = 0;
  uint32_t number = 0;
  if (name == nullptr || tbs_decode_do_pname(name, &index, &number) != 0) return 0;
  // The top bit of the number marks a non-shareable object. The base name needs one byte more than
  // `index`: a length of 5 fits a buffer of 6 but is refused for one of 5.
  if ((number & 0x80000000u) == 0 || index < 0 || size_t(index) >= size) return 0;
  std::memcpy(base_out, name, size_t(index));
  base_out[index] = '\0';
  return 1;
}

tbs_status_t view_resolve_nshareable_do(const char *name, int lookup, size_t size, char *base_out,
                                        void **vobh_out, tbs_status_t *status_out) {
  std::string base = name;
  int index = 0;
  uint32_t number = 0;
  const bool nshareable = tbs_decode_do_pname(name, &index, &number) == 0 &&
                          (number & 0x80000000u) != 0;
  // Only a non-shareable name loses its extension; any other name is looked up as given.
  if (nshareable) base.resize(size_t(index));
  vob_ob_vobh_t vobh = nullptr;
  tbs_status_t st = vob_ob_mount_pname_to_vobh(base.c_str(), &vobh);
  view_vstat_t status{};
  tbs_oid_t oid{};
  tbs_uuid_t view_uuid{}, uuid2{};
  uint32_t value = 0;
  if (st == 0)
    st = view_lget_xstat(base.c_str(), lookup, &status, &oid, &view_uuid, &value, &uuid2);
  // The number a non-shareable name carries is the one the file status holds at byte 96.
  static_assert(offsetof(tbs_fstat_db_t, ino) == 96, "the derived object's number sits at 96");
  // The object must be of the expected type and, for a non-shareable name, still carry the number
  // in that name; a different object now found under the base name is reported as not found.
  if (st == 0 && (status.mtype != 26 || (nshareable && status.fstat.ino != number)))
    st = TBS_ST_NOT_FOUND;
  if (st == 0 && !copy_out(base.c_str(), size, base_out)) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
    st = TBS_ST_ERROR;
  }
  // Set only when everything succeeded, whereas base_out may be filled as soon as the object has
  // been matched.
  if (st == 0) *vobh_out = vobh;
  *status_out = st;
  return st;
}

}  // extern "C"
