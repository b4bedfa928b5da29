// Helpers shared by the file modules of nt/host (files, searches, volumes, run-time calls).
#ifndef NT_HOST_HOST_FILE_PRIV_H
#define NT_HOST_HOST_FILE_PRIV_H

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_time.h"

namespace nthost {

// --- Paths ---

// True when a name of the path holds a character Windows refuses in file names.
bool invalid_name(std::u16string_view path);
// The Linux path of a Windows path that names a file (host_to_linux_path, plus the name check).
// *generation, when given: the settings' generation the path was made under, 0 when unknown.
uint32_t file_path(const char16_t *path, std::string *host_path, uint64_t *generation = nullptr);
// ERROR_FILE_NOT_FOUND when the directory of a missing Linux path exists, else
// ERROR_PATH_NOT_FOUND.
uint32_t missing_error(const std::string &host_path);
// The directory part of a Linux path ("/" for "/x").
std::string parent_of(const std::string &host_path);

// --- Volumes ---

// The volume of a Windows path: a drive or one of this host's shares.
struct Volume {
  int drive = -1;        // 0 for A: ... 25 for Z:, or -1 for a share
  std::u16string share;  // the share's name as written, for a share
  bool root = false;     // the path names the volume's root itself
};

// The volume of a path (plain, relative or long form); 0 or a Win32 error code.
uint32_t volume_of(const char16_t *path, Volume *out);
// The volume's file-system name: host.conf's volume table, else "NTFS".  `generation`: the
// settings' generation as the caller has just asked for it, 0 to ask here.
std::string volume_fs_name(const Volume &volume, uint64_t generation = 0);
// FAT or FAT32, whose roots carry no times.
bool fs_is_fat(const std::string &fs_name);
// True when both paths lie on the same volume.
bool same_volume(const Volume &a, const Volume &b);
// The volume's serial number: stable for its name.
uint32_t volume_serial(const Volume &volume);

// --- Status and times ---

// What one Linux status gives of a file, with the times as file times.
struct FileStat {
  struct stat st;
  nt_filetime_t creation;
  nt_filetime_t access;
  nt_filetime_t write;
};

// 0 or an errno value.  The path form follows symbolic links unless told not to.
int stat_path(const std::string &host_path, FileStat *out, bool follow = true);
int stat_fd(int fd, FileStat *out);

// Inline: every clock read makes a file time.
inline int64_t ticks_of(const nt_filetime_t &ft) {
  return int64_t((uint64_t(ft.high) << 32) | ft.low);
}
inline nt_filetime_t filetime_of(int64_t ticks) {
  const uint64_t u = uint64_t(ticks);
  return nt_filetime_t{uint32_t(u & 0xFFFFFFFFu), uint32_t(u >> 32)};
}
inline nt_filetime_t filetime_of(const struct timespec &ts) {
  return filetime_of(int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + HOST_EPOCH_FILETIME);
}
struct timespec timespec_of(const nt_filetime_t &ft);

inline bool is_read_only(const struct stat &st) { return (st.st_mode & S_IWUSR) == 0; }

// --- The host root's records ---
//
// These calls throw std::bad_alloc when memory runs out; a record is then left as it was.

// The hidden, system and archive bits of the attribute record for a file.
uint32_t recorded_attributes(const struct stat &st);
// Sets (bits 0: removes) the record's bits for a file; false with the Win32 error in *err.
bool record_attributes(const struct stat &st, uint32_t bits, uint32_t *err);

// A change of the attribute record made ready before a step of the caller's that cannot be
// undone (a name deleted or replaced) and put in place after that step.  begin() makes every
// allocation the change needs; set() and commit() make none, so that running out of memory
// stops a call before its step.  The writers' lock is held from begin() until commit() or the
// change's end, so no other record call may run meanwhile; a change that is not committed
// leaves the record as it was.
class AttributeChange {
 public:
  AttributeChange() = default;
  ~AttributeChange();
  AttributeChange(const AttributeChange &) = delete;
  AttributeChange &operator=(const AttributeChange &) = delete;

  // Takes the lock and reads the record, with room for `new_lines` files that have no line
  // yet; 0 or the Win32 error.
  uint32_t begin(size_t new_lines = 0);
  // The line of a file gets `bits` (0: it goes).  Nothing happens before begin().
  void set(const struct stat &st, uint32_t bits);
  // Puts the changed record in place and ends the change; 0 (also when nothing changed or
  // nothing was begun) or the Win32 error.
  uint32_t commit();

 private:
  struct Line {
    size_t at = 0, len = 0;  // the text of a line that set() did not change
    bool parsed = false;
    bool changed = false;
    uint64_t dev = 0, ino = 0;
    uint32_t bits = 0;  // of a changed line; 0: the line goes
  };
  void end();

  int lock_fd_ = -1;
  bool dirty_ = false;
  std::string file_, tmp_, text_;
  std::vector<Line> lines_;
};
// Every attribute of a file: the status's (directory, read-only), then the record's;
// HOST_FILE_ATTRIBUTE_NORMAL when there is none.
uint32_t attributes_of(const struct stat &st);
// True when the in-use record names the Linux path; a counted entry gives up one refusal.
bool take_in_use(const std::string &host_path);

// --- Opening ---

// What CreateFile or _wopen asks for.
struct OpenRequest {
  uint32_t access = 0;       // HOST_GENERIC_* and HOST_FILE_*_ATTRIBUTES bits
  uint32_t disposition = HOST_OPEN_EXISTING;
  bool backup = false;       // directories open too
  int extra_flags = 0;       // O_APPEND, O_CLOEXEC and the like
  mode_t mode = 0666;        // of a file that is created
};

struct Opened {
  int fd = -1;
  bool directory = false;
  bool attributes_only = false;  // an O_PATH descriptor: status and times only
};

// Opens a Linux path with Windows' rules (read-only and hidden files, directories); 0 or the
// Win32 error.
uint32_t open_file(const std::string &host_path, const OpenRequest &req, Opened *out);

// --- Errors ---

// Sets the last error and returns `value`.
template <typename T>
T fail(uint32_t code, T value) {
  host_set_last_error(code);
  return value;
}

// Sets the last error and errno of a run-time call and returns -1.
int crt_fail(uint32_t code);

}  // namespace nthost

#endif
