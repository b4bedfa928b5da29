// The driver control interface: shared device handles, the command block and its buffer table,
// command traces, and the host configuration directory.
#include "dezo/dezo_ioctl.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host_dezo.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "nt/nterrors.h"

#ifndef DRVCTL_VERSION
// Used when the build gives no version of its own. The code below opens the two view root devices
// as shared, counted handles and sends command blocks to them. Memory is not named by address in a
// block but by a handle from the buffer table; send_block turns these handles into a buffer list,
// writes the block as bytes, runs the ioctl and reads the block back. dezo_cmd enters and releases
// its buffers itself, while callers of the mcb forms must do so around the call. Opens, commands
// and closes can be traced.
#define DRVCTL_VERSION "1.0.0"
#endif

namespace {

#define INVALID_HANDLE_VALUE DEZO_INVALID_HANDLE

// The one status for every failed open, whether the device was switched off, of an unknown type or
// could not be opened.
constexpr tbs_status_t kNotReachable = 1003;
constexpr tbs_status_t kInvalidArgument = 1072;
constexpr size_t kConfigDirSize = 1024;

const char *const kTexts[] = {
    "The DEZO file system is not installed or not loaded,\nor the 'viewroot' is not mounted or "
    "is inaccessible: %s.\n",
    "%s called\n",
    "dezo_cmd called; cmd=%s (%d), pname=(%s, %s)\n",
    "dezo_mcb_cmd called; cmd=%s (%d), pname=(%s, %s)\n",
    "dezo_cmd called; cmd=%s (%d), pname=%s\n",
    "dezo_mcb_cmd called; cmd=%s (%d), pname=%s\n",
};
// Numbers are one above the indexes used for printing: index 0 has number 1.
const uint16_t kIds[] = {1, 2, 3, 4, 5, 6};
const imsg_msg_table_t kTable = {"dezo_lib", "dezo", 1, 6, kTexts, kIds};

enum { kMsgNotInstalled = 0, kMsgCalled = 1, kMsgCmd = 2, kMsgMcbCmd = 3 };

// In command order, starting with command 1 at subscript 0. The retired entry has to stay, because
// removing it would give every later command its neighbour's name.
const char *const kCommandNames[] = {
    "GET_VIEWINFO", "XSTAT", "GET_CLRNAME", "GET_VFH", "IOINVAL", "REVALIDATE", "MKVIEWTAG",
    "RMVIEWTAG", "GET_VIEWADDR", "GET_VOBINFO", "GET_VIEWTAG_DIR", "CHANGE_MTYPE", "GET_AFILE",
    "SET_AFILE", "GET_PROCF", "SET_PROCF", "START_AUDIT", "STOP_AUDIT", "SYNC_AUDIT",
    "GET_VXSUFFIX", "GET_CACHE_ENB", "SET_CACHE_ENB", "FLUSH_CACHE", "READ_DNC", "GET_RCSID",
    "GET_SCCSID", "GET_LOGINFO", "SET_LOGINFO", "GET_BH", "SET_BH", "GET_STATS", "SETPROCVIEW",
    "GET_PROCVIEWINFO", "GET_XATTR", "SET_XATTR", "MOUNT", "UNMOUNT", "RMALLVIEWTAGS",
    "UNMOUNTALL", "GET_POOLMAPS", "VDM", "ABORT", "EXPORTVIEWTAG", "UNEXPORTVIEWTAG",
    "ZERO_STATS", "GET_CACHE_USAGE", "SET_CACHE_SIZES", "AUDIT_MARKER", "IOD_NULL",
    "GET_VIEW_STATS", "ZERO_VIEW_STATS", "SIDHOST_CREDMAPPING", "DELETE_SIDHOST_CREDMAPPING",
    "GET_VIEWTAG_EXPORT", "(RETIRED)", "SET_VOBRT_VFSMNT", "GET_CACHE_SIZES",
    "REG_GRPLIST_ORDER", "UNREG_GRPLIST_ORDER", "COMPUTE_CACHE_DEFAULTS", "GRPLIST_READ",
    "MKVIEWTAG_EX", "ENABLE_PVIEW_STATS", "DISABLE_PVIEW_STATS"};
// Ties the list to the highest command number, so adding a command without its name does not
// compile.
static_assert(sizeof kCommandNames / sizeof kCommandNames[0] == DEZO_CMD_MAX);

const char *command_name(uint32_t command) {
  // The range is tested before the subtraction, since command 0 would otherwise wrap to a huge
  // subscript.
  if (command < DEZO_CMD_MIN || command > DEZO_CMD_MAX) return "(invalid)";
  return kCommandNames[command - 1];
}

// One shared record for each type, with the type as subscript. Callers receive the address of a
// record, and closing checks for that same address.
dezo_view_root_t dezo_handle[2] = {{INVALID_HANDLE_VALUE, 0}, {INVALID_HANDLE_VALUE, 1}};
// Opens not yet closed, by type; above zero the record's fhandle must be valid.
int references[2];
// Failed device opens since the last success, by type; the value 1 marks the failure that is worth
// a message.
int failures[2];
char host_config_dir[kConfigDirSize];

// Verbosity is asked first, so the trace lookup is skipped in ordinary runs.
bool tracing() { return imsg_get_desired_verbosity() >= 3 && imsg_should_trace("dezo", 3); }

void trace_called(const char *name) {
  if (tracing()) imsg_print(IMSG_KIND_TRACE, &kTable, kMsgCalled, name);
}

// --- The buffer table ---

struct Buffer {
  // Borrowed, not owned: whoever enters a buffer must keep it alive until its handle is released.
  void *data;
  uint32_t size;
};

std::mutex table_lock;
// Created by the first enter, so the other functions must expect null here.
std::unordered_map<uint32_t, Buffer> *buffers = nullptr;
uint32_t next_handle = 1;

// Returns 0 when no handle can be given, either at 16777215 entries or when memory runs out; 0 is
// therefore reserved for "no buffer".
uint32_t enter(void *data, uint32_t size) {
  std::lock_guard<std::mutex> hold(table_lock);
  try {
    if (buffers == nullptr) buffers = new std::unordered_map<uint32_t, Buffer>;
    if (buffers->size() >= 0xFFFFFF) return 0;
    uint32_t h;
    // Needed once the counter has gone round: handles still in use are passed over. The limit
    // above keeps most of the 32-bit range free, so the search ends.
    do {
      h = next_handle++;
      if (next_handle == 0) next_handle = 1;
    } while (h == 0 || buffers->count(h) != 0);
    (*buffers)[h] = {data, size};
    return h;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

// Forgets the entry and leaves the memory to its owner; an unknown handle has no effect.
void release(uint32_t handle) {
  std::lock_guard<std::mutex> hold(table_lock);
  if (buffers != nullptr) buffers->erase(handle);
}

// Copies the entry out under the lock, so the result stays readable even if the table changes
// afterwards; the lock does not cover the memory it points to.
bool lookup(uint32_t handle, Buffer *out) {
  std::lock_guard<std::mutex> hold(table_lock);
  if (buffers == nullptr) return false;
  auto it = buffers->find(handle);
  if (it == buffers->end()) return false;
  *out = it->second;
  return true;
}

// The text of a block's path name for traces.
std::string pname_text(uint32_t handle, uint32_t length) {
  Buffer b;
  if (length == 0 || handle == 0 || !lookup(handle, &b)) return "(null)";
  // The length comes from the block and may exceed the buffer: a length of 300 with a size of 256
  // gives 256 characters.
  return std::string(static_cast<const char *>(b.data), std::min(length, b.size));
}

// The buffers one block names, each once: the block's three and the further ones that the
// records of its data name.  Their number is whatever the records hold (a pool map names two
// an entry), so the list grows as needed.
class BufferList {
 public:
  // False for a handle that is not in the table.
  bool add(uint32_t h) {
    // Zero means that no buffer is named and counts as success, as does a handle already listed,
    // so a buffer used twice appears once.
    if (h == 0 || !listed_.insert(h).second) return true;
    Buffer b;
    if (!lookup(h, &b)) return false;
    list_.push_back({h, b.data, b.size});
    return true;
  }
  // Valid until the next add, which may move the vector's storage.
  host_dezo_buffer_t *data() { return list_.data(); }
  size_t size() const { return list_.size(); }

 private:
  std::vector<host_dezo_buffer_t> list_;
  std::unordered_set<uint32_t> listed_;
};

// Sends a block whose address words are table handles, with the further buffers that the
// records of its data name: the ioctl's Win32 status.
uint32_t send_block(dezo_view_root_t *handle, dezo_cmd_block_t *block,
                    const uint32_t *extra = nullptr, uint32_t extra_count = 0) {
  // Covers both a failed open and a record whose last reference has been closed.
  if (handle == nullptr || handle->fhandle == INVALID_HANDLE_VALUE)
    return NT_ERROR_INVALID_HANDLE;
  if (extra_count != 0 && extra == nullptr) return NT_ERROR_INVALID_PARAMETER;
  BufferList list;
  try {
    // The block's own buffers come first, then the further ones in the order given; an unknown
    // handle ends the call before the driver is reached.
    for (uint32_t h : {block->pname1_addr, block->pname2_addr, block->data_addr})
      if (!list.add(h)) return NT_ERROR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < extra_count; ++i)
      if (!list.add(extra[i])) return NT_ERROR_INVALID_PARAMETER;
  } catch (const std::bad_alloc &) {
    return NT_ERROR_NOT_ENOUGH_MEMORY;
  }
  uint8_t wire[HOST_DEZO_BLOCK_SIZE];
  // Eleven words in the field order of dezo_cmd_block_t; the copy back at the end relies on the
  // same order.
  const uint32_t words[11] = {block->cmd,        block->flags,      block->pname1_addr,
                              block->pname1_len, block->pname1_size, block->pname2_addr,
                              block->pname2_len, block->pname2_size, block->data_len,
                              block->data_addr,  block->result};
  for (int i = 0; i < 11; ++i)
    for (int k = 0; k < 4; ++k) wire[4 * i + k] = uint8_t(words[i] >> (8 * k));
  const uint32_t status =
      host_dezo_ioctl(int(handle->fhandle), DEZO_IOCTL_CODE, wire, list.data(), list.size());
  // The caller's block is changed on success only, so after a failure its result word is still the
  // one it went in with.
  if (status != NT_ERROR_SUCCESS) return status;
  uint32_t back[11];
  for (int i = 0; i < 11; ++i)
    back[i] = uint32_t(wire[4 * i]) | uint32_t(wire[4 * i + 1]) << 8 |
              uint32_t(wire[4 * i + 2]) << 16 | uint32_t(wire[4 * i + 3]) << 24;
  memcpy(block, back, sizeof back);
  return NT_ERROR_SUCCESS;
}

dezo_view_root_t *open_type(int type, tbs_status_t *status) {
  const char *no_dezo = getenv("ORVEX_NO_DEZO");
  // Only the exact text TRUE switches the device off; this comes before the shared handle is
  // looked at, so it also refuses a device that is already open.
  if (no_dezo != nullptr && strcmp(no_dezo, "TRUE") == 0) {
    *status = kNotReachable;
    return nullptr;
  }
  // Must come before the arrays are used, as type is their subscript. Neither this nor the switch
  // above counts as a failure.
  if (type != DEZO_VIEW_ROOT_TYPE && type != DEZO_RVIEW_ROOT_TYPE) {
    *status = kNotReachable;
    return nullptr;
  }
  // Already open: the same record is handed out again and one more close is owed.
  if (references[type] > 0) {
    if (dezo_handle[type].fhandle == INVALID_HANDLE_VALUE)
      pfm_assert_fail("dezo_handle[vrtype].fhandle != INVALID_HANDLE_VALUE", __FILE__, __LINE__);
    ++references[type];
    *status = 0;
    return &dezo_handle[type];
  }
  uint32_t error = 0;
  int fd = host_dezo_open(type, &error);
  if (fd < 0) {
    ++failures[type];
    *status = kNotReachable;
    return nullptr;
  }
  // Without close-on-exec a started program would inherit the device, so failing to set it gives
  // up the open and closes the descriptor.
  if (sysutl_set_cloexec_other(fd, 1) != 0) {
    host_dezo_close(fd);
    ++failures[type];
    *status = kNotReachable;
    return nullptr;
  }
  dezo_handle[type].fhandle = fd;
  dezo_handle[type].type = type;
  ++references[type];
  // Starting again from zero lets the first failure after a success be reported once more.
  failures[type] = 0;
  *status = 0;
  return &dezo_handle[type];
}

void print_not_installed(tbs_status_t status) {
  imsg_print(IMSG_KIND_ERROR, &kTable, kMsgNotInstalled, tbs_strerror(status));
}

dezo_view_root_t *open_sil_type(int type, tbs_status_t *status, int silent) {
  trace_called("dezo_view_root_open_sil_type");
  dezo_view_root_t *h = open_type(type, status);
  // Prints for the first failure in a row: the second attempt finds a count of 2 and stays quiet.
  // The type is checked again because open_type also returns null for types outside the arrays.
  if (h == nullptr && !silent && (type == 0 || type == 1) && failures[type] == 1)
    print_not_installed(*status);
  return h;
}

}  // namespace

const imsg_msg_table_t *_dezo_dezo_msg_table_adr(void) { return &kTable; }

// Leaves reporting to the caller: a failure shows only in status.
dezo_view_root_t *dezo_view_root_open_type(int type, tbs_status_t *status) {
  trace_called("dezo_view_root_open_type");
  return open_type(type, status);
}

tbs_status_t dezo_view_root_close_type(int type, dezo_view_root_t *handle) {
  trace_called("dezo_view_root_close");
  // The type is tested before it serves as a subscript, and a handle of the other type is refused
  // as well.
  if ((type != 0 && type != 1) || handle != &dezo_handle[type]) return kInvalidArgument;
  const intptr_t vh = handle->fhandle;
  // Reached when a handle is closed more often than it was opened.
  if (vh == INVALID_HANDLE_VALUE)
    pfm_assert_fail("vh != INVALID_HANDLE_VALUE", __FILE__, __LINE__);
  // The device closes with the last reference: after two opens, the first close leaves a count of
  // 1 and the device stays usable.
  if (--references[type] <= 0) {
    references[type] = 0;
    host_dezo_close(int(vh));
    handle->fhandle = INVALID_HANDLE_VALUE;
  }
  return 0;
}

dezo_view_root_t *dezo_view_root_open(tbs_status_t *status) {
  trace_called("dezo_view_root_open");
  return open_type(DEZO_VIEW_ROOT_TYPE, status);
}

tbs_status_t dezo_view_root_close(dezo_view_root_t *handle) {
  return dezo_view_root_close_type(DEZO_VIEW_ROOT_TYPE, handle);
}

dezo_view_root_t *dezo_view_root_open_sil_type(int type, tbs_status_t *status, int silent) {
  return open_sil_type(type, status, silent);
}

dezo_view_root_t *dezo_view_root_open_sil(tbs_status_t *status, int silent) {
  trace_called("dezo_view_root_open_sil");
  return open_sil_type(DEZO_VIEW_ROOT_TYPE, status, silent);
}

dezo_view_root_t *dezo_view_root_open_no_inherit_type(int type, tbs_status_t *status) {
  trace_called("dezo_rview_root_open_no_inherit_type");
  return open_sil_type(type, status, 1);
}

dezo_view_root_t *dezo_view_root_open_no_inherit(tbs_status_t *status) {
  trace_called("dezo_view_root_open_no_inherit");
  return open_sil_type(DEZO_VIEW_ROOT_TYPE, status, 1);
}

// Tries the view root first and then the other type. It calls open_type directly, so a failure of
// the first is not reported when the second opens. If both fail, status and message carry the
// second one's status.
dezo_view_root_t *dezo_view_root_open_any(tbs_status_t *status, int silent) {
  trace_called("dezo_view_root_open_any");
  trace_called("dezo_view_root_open_sil_type");
  dezo_view_root_t *h = open_type(DEZO_VIEW_ROOT_TYPE, status);
  if (h != nullptr) return h;
  trace_called("dezo_view_root_open_sil_type");
  h = open_type(DEZO_RVIEW_ROOT_TYPE, status);
  if (h != nullptr) return h;
  if (!silent && (failures[0] == 1 || failures[1] == 1)) print_not_installed(*status);
  return nullptr;
}

tbs_status_t dezo_view_root_close_any(dezo_view_root_t *handle) {
  if (handle == nullptr) return kInvalidArgument;
  // The record remembers its type, so a caller of dezo_view_root_open_any need not know which
  // device it was given.
  return dezo_view_root_close_type(handle->type, handle);
}

// pnames is null or an array of exactly two names. win_status tells whether the command reached
// the driver, result what the command answered; result is 0 when it was not sent or the ioctl
// failed, so win_status must be checked first.
uint32_t dezo_cmd(dezo_view_root_t *handle, uint32_t *win_status, uint32_t *result,
                  uint32_t command, uint32_t flags, const dezo_pname_t *pnames, void *data,
                  uint32_t data_len) {
  const dezo_pname_t none = {nullptr, 0, 0};
  const dezo_pname_t &p1 = pnames != nullptr ? pnames[0] : none;
  const dezo_pname_t &p2 = pnames != nullptr ? pnames[1] : none;
  if (tracing()) {
    // The length limits the text, so a name needs no terminator here.
    std::string a = p1.length && p1.name ? std::string(p1.name, p1.length) : "(null)";
    std::string b = p2.length && p2.name ? std::string(p2.name, p2.length) : "(null)";
    imsg_print(IMSG_KIND_TRACE, &kTable, kMsgCmd, command_name(command), int(command),
               a.c_str(), b.c_str());
  }
  dezo_cmd_block_t block{};
  block.cmd = command;
  block.flags = flags;
  // A zero means that nothing was entered, both in the block and for the release below.
  uint32_t entered[3] = {0, 0, 0};
  // Once an enter fails, the tests on ok skip the remaining ones and the block is not sent.
  bool ok = true;
  if (p1.name != nullptr && p1.size != 0)
    ok = ok && (entered[0] = dezo_buffer_enter(p1.name, p1.size)) != 0;
  if (p2.name != nullptr && p2.size != 0)
    ok = ok && (entered[1] = dezo_buffer_enter(p2.name, p2.size)) != 0;
  if (data != nullptr && data_len != 0)
    ok = ok && (entered[2] = dezo_buffer_enter(data, data_len)) != 0;
  block.pname1_addr = entered[0];
  block.pname1_len = p1.length;
  block.pname1_size = p1.size;
  block.pname2_addr = entered[1];
  block.pname2_len = p2.length;
  block.pname2_size = p2.size;
  block.data_len = data_len;
  block.data_addr = entered[2];
  *win_status = ok ? send_block(handle, &block) : uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
  // Runs on failure too, so buffers entered before a failed one do not stay in the table.
  for (uint32_t h : entered)
    if (h != 0) dezo_buffer_release(h);
  *result = block.result;
  return block.result;
}

// The block's address fields must already hold handles from dezo_buffer_enter, and the caller
// releases them afterwards. On success the block is overwritten with the driver's version.
void dezo_mcb_cmd(dezo_view_root_t *handle, dezo_cmd_block_t *block, uint32_t *win_status) {
  if (tracing())
    imsg_print(IMSG_KIND_TRACE, &kTable, kMsgMcbCmd, command_name(block->cmd), int(block->cmd),
               pname_text(block->pname1_addr, block->pname1_len).c_str(),
               pname_text(block->pname2_addr, block->pname2_len).c_str());
  *win_status = send_block(handle, block);
}

// For commands whose data itself contains handles: they must be listed in handles too, since
// send_block does not look inside the data.
void dezo_mcb_cmd_ext(dezo_view_root_t *handle, dezo_cmd_block_t *block, const uint32_t *handles,
                      uint32_t count, uint32_t *win_status) {
  if (tracing())
    imsg_print(IMSG_KIND_TRACE, &kTable, kMsgMcbCmd, command_name(block->cmd), int(block->cmd),
               pname_text(block->pname1_addr, block->pname1_len).c_str(),
               pname_text(block->pname2_addr, block->pname2_len).c_str());
  *win_status = send_block(handle, block, handles, count);
}

uint32_t dezo_buffer_enter(void *buffer, uint32_t size) { return enter(buffer, size); }

void dezo_buffer_release(uint32_t handle) { release(handle); }

tbs_status_t dezo_set_host_config_dir(const char *dir) {
  if (dir == nullptr) {
    // Null resets the directory to the empty string, the same state as before the first call.
    host_config_dir[0] = '\0';
    return 0;
  }
  strutl_concat(host_config_dir, sizeof host_config_dir, 2, "zone\\", dir);
  return 0;
}

// Returns the buffer itself, so the text changes with the next dezo_set_host_config_dir; a caller
// that needs it longer must copy it.
const char *dezo_get_host_config_dir(void) { return host_config_dir; }

void drvctl_print_verid(void) {
  // Date and time are those of this file's compilation, not of the whole program's build.
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "drvctl", DRVCTL_VERSION,
             __DATE__ " " __TIME__);
}
