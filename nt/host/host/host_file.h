/*
 * nt/host files: Windows files, directory searches and volumes on the Linux files that the
 * drive map and this host's share map reach (host_to_linux_path).
 *
 * Paths are wide Windows paths in any form host_to_linux_path takes (plain, relative, "\\?\",
 * "\\?\UNC\").  The Win32-style calls return their documented failure value and set the thread's
 * last error; the run-time-style calls (host_w*, host_fstati64, host_fd_*) return -1 with errno
 * set from the Win32 error (host_dosmaperr), which is also left as the last error.  A call
 * that runs out of memory gives its failure with ERROR_NOT_ENOUGH_MEMORY (ENOMEM) and leaves
 * files and records as they were: whatever it would create, empty, delete or move is done only
 * once everything it needs is allocated.
 * Read-only is the owner-write bit; hidden, system and archive live in the host root's
 * attribute record; a file is "in use" (sharing violation) while the host root's in-use record
 * names it (docs/host.md).  Safe between threads; the records are safe between processes.
 */
#ifndef NT_HOST_HOST_FILE_H
#define NT_HOST_HOST_FILE_H

#include <stdio.h>
#include <sys/stat.h>
#include <utime.h>

#include "host/host.h"

/* File attributes. */
enum : uint32_t {
  HOST_FILE_ATTRIBUTE_READONLY = 0x01,
  HOST_FILE_ATTRIBUTE_HIDDEN = 0x02,
  HOST_FILE_ATTRIBUTE_SYSTEM = 0x04,
  HOST_FILE_ATTRIBUTE_DIRECTORY = 0x10,
  HOST_FILE_ATTRIBUTE_ARCHIVE = 0x20,
  HOST_FILE_ATTRIBUTE_NORMAL = 0x80,
  HOST_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu
};

/* Access rights, share modes, dispositions and flags of host_create_file. */
enum : uint32_t {
  HOST_GENERIC_READ = 0x80000000u,
  HOST_GENERIC_WRITE = 0x40000000u,
  HOST_FILE_READ_ATTRIBUTES = 0x0080,
  HOST_FILE_WRITE_ATTRIBUTES = 0x0100,

  HOST_FILE_SHARE_READ = 0x1,
  HOST_FILE_SHARE_WRITE = 0x2,
  HOST_FILE_SHARE_DELETE = 0x4,
  HOST_FILE_SHARE_ALL = 0x7,

  HOST_CREATE_NEW = 1,
  HOST_CREATE_ALWAYS = 2,
  HOST_OPEN_EXISTING = 3,
  HOST_OPEN_ALWAYS = 4,
  HOST_TRUNCATE_EXISTING = 5,

  HOST_FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u
};

/* Flags of host_move_file. */
enum : uint32_t {
  HOST_MOVEFILE_REPLACE_EXISTING = 0x1,
  HOST_MOVEFILE_COPY_ALLOWED = 0x2
};

/* Drive kinds of host_get_drive_type. */
enum : uint32_t {
  HOST_DRIVE_UNKNOWN = 0,
  HOST_DRIVE_NO_ROOT_DIR = 1,
  HOST_DRIVE_REMOVABLE = 2,
  HOST_DRIVE_FIXED = 3,
  HOST_DRIVE_REMOTE = 4,
  HOST_DRIVE_CDROM = 5,
  HOST_DRIVE_RAMDISK = 6
};

/* Volume flags of host_get_volume_information. */
enum : uint32_t {
  HOST_FILE_CASE_SENSITIVE_SEARCH = 0x00000001u,
  HOST_FILE_CASE_PRESERVED_NAMES = 0x00000002u,
  HOST_FILE_UNICODE_ON_DISK = 0x00000004u,
  HOST_FILE_PERSISTENT_ACLS = 0x00000008u,
  HOST_FILE_READ_ONLY_VOLUME = 0x00080000u
};

/* --- Handles --- */

/* An open file or directory (HANDLE); NULL is the invalid handle. */
typedef struct host_file_s *host_handle_t;

/*
 * CreateFile.  `access` is a mask of HOST_GENERIC_READ, HOST_GENERIC_WRITE,
 * HOST_FILE_READ_ATTRIBUTES and HOST_FILE_WRITE_ATTRIBUTES; `share` is accepted and not
 * enforced (sharing violations come only from the in-use record); `flags` may carry
 * HOST_FILE_FLAG_BACKUP_SEMANTICS, without which a directory does not open (access denied).
 * A file that is read-only does not open for writing, nor for CREATE_ALWAYS; a hidden or system
 * file does not open for CREATE_ALWAYS (access denied).  New files get mode 0666 less the umask.
 * Names holding * ? < > | " or a second colon fail with ERROR_INVALID_NAME.
 * Returns the handle, which the caller closes with host_close_handle, or NULL.
 */
HOST_API host_handle_t host_create_file(const char16_t *path, uint32_t access, uint32_t share,
                                        uint32_t disposition, uint32_t flags);
/* CloseHandle.  False with ERROR_INVALID_HANDLE for NULL. */
HOST_API bool host_close_handle(host_handle_t handle);

/* BY_HANDLE_FILE_INFORMATION. */
typedef struct host_file_info {
  uint32_t attributes;
  nt_filetime_t creation_time; /* Linux birth time where the file system keeps one, else mtime */
  nt_filetime_t last_access_time;
  nt_filetime_t last_write_time;
  uint32_t volume_serial;
  uint64_t size;
  uint32_t links;
  uint64_t file_index;
} host_file_info_t;

/* GetFileInformationByHandle.  The root of a FAT or FAT32 volume has no times (all three 0).
 * On failure *out is untouched. */
HOST_API bool host_get_file_information_by_handle(host_handle_t handle, host_file_info_t *out);
/* SetFileTime: NULL leaves a time alone; the creation time cannot change on Linux and is
 * ignored.  Needs a handle opened for writing or for writing attributes (access denied). */
HOST_API bool host_set_file_time(host_handle_t handle, const nt_filetime_t *creation,
                                 const nt_filetime_t *last_access,
                                 const nt_filetime_t *last_write);
/* _open_osfhandle: a run-time descriptor for the handle, which it takes over (closing the
 * descriptor closes the file; the handle must not be closed).  -1 with EBADF for NULL. */
HOST_API int host_open_osfhandle(host_handle_t handle, int flags);

/* --- Names --- */

/* GetFileAttributes: HOST_FILE_ATTRIBUTE_* bits, or HOST_INVALID_FILE_ATTRIBUTES. */
HOST_API uint32_t host_get_file_attributes(const char16_t *path);
/* SetFileAttributes: READONLY clears the owner-write bit (and its absence sets it); HIDDEN,
 * SYSTEM and ARCHIVE go to the attribute record; 0 or NORMAL clears them all. */
HOST_API bool host_set_file_attributes(const char16_t *path, uint32_t attributes);
/* Clears (writable) or sets the read-only attribute and keeps the others, from one status of
 * the file (the run-time's chmod). */
HOST_API bool host_set_file_writable(const char16_t *path, bool writable);
/* DeleteFile: a directory or a read-only file gives access denied, an in-use file a sharing
 * violation. */
HOST_API bool host_delete_file(const char16_t *path);
/* CreateDirectory (mode 0777 less the umask); an existing name gives ERROR_ALREADY_EXISTS. */
HOST_API bool host_create_directory(const char16_t *path);
/* RemoveDirectory: a read-only directory gives access denied, one with entries
 * ERROR_DIR_NOT_EMPTY. */
HOST_API bool host_remove_directory(const char16_t *path);
/*
 * MoveFileEx.  In this order: a missing source gives ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND
 * when its directory is missing); an in-use source a sharing violation; an existing target
 * ERROR_ALREADY_EXISTS without HOST_MOVEFILE_REPLACE_EXISTING, and with it access denied for a
 * directory or read-only target and a sharing violation for an in-use one.  A replaced target is
 * replaced in one step: it is never lost when the move fails.  Drives and shares are separate
 * volumes: across volumes only a file moves, and only with HOST_MOVEFILE_COPY_ALLOWED (else
 * ERROR_NOT_SAME_DEVICE): it is copied with its times and attributes and then deleted, so a
 * read-only source gives access denied and moves nothing.  Attributes move with the file.
 */
HOST_API bool host_move_file(const char16_t *from, const char16_t *to, uint32_t flags);

/* --- Directory searches --- */

/* WIN32_FIND_DATA, wide. */
typedef struct host_find_data {
  uint32_t attributes;
  nt_filetime_t creation_time;
  nt_filetime_t last_access_time;
  nt_filetime_t last_write_time;
  uint64_t size;
  char16_t name[260];
  char16_t short_name[14]; /* the 8.3 name; empty when the long name is one */
} host_find_data_t;

typedef struct host_find_s *host_find_t;

/*
 * FindFirstFile: the entries of a directory whose names match the last component of `pattern`
 * (* and ?, without regard to case; "*" and "*.*" match every name; a trailing ".*" also matches
 * a name without extension), in the order of their upper-case names, without "." and "..".
 * Fills *out with the first and returns the search, which the caller ends with host_find_close;
 * NULL with ERROR_FILE_NOT_FOUND when nothing matches (also for a bare root or a trailing
 * separator), ERROR_PATH_NOT_FOUND when the directory does not exist; *out is then untouched.
 */
HOST_API host_find_t host_find_first_file(const char16_t *pattern, host_find_data_t *out);
/* FindNextFile: false with ERROR_NO_MORE_FILES at the end. */
HOST_API bool host_find_next_file(host_find_t find, host_find_data_t *out);
HOST_API bool host_find_close(host_find_t find);

/* --- Volumes --- */

/* GetDriveType of a root ("C:\", "C:", "\\host\share\"; NULL is the current directory's). A
 * mapped drive is fixed, or a CD-ROM when its volume is CDFS; this host's shares and the drives
 * of the network-connection table (host_wnet.h) are remote;
 * anything else has no root.  HOST_DRIVE_UNKNOWN, with ERROR_NOT_ENOUGH_MEMORY, only when memory
 * runs out. */
HOST_API uint32_t host_get_drive_type(const char16_t *root);
/*
 * GetVolumeInformation of a root: the file-system name is that of host.conf's volume table
 * ("volume.<letter>" for a drive, "volume.<share>" for a share of two or more characters:
 * FAT, FAT32, CDFS, NTFS, DEZO (the versioning file-system driver's volumes), as written),
 * else "NTFS".  Any output may be NULL.  A path below the
 * root gives NT_ERROR_DIR_NOT_ROOT; an unmapped root ERROR_PATH_NOT_FOUND (or the mapping's
 * error); a name that does not fit ERROR_MORE_DATA.  A failure writes no output.
 */
HOST_API bool host_get_volume_information(const char16_t *root, char16_t *fs_name,
                                          uint32_t fs_name_chars, uint32_t *serial,
                                          uint32_t *fs_flags);

/* --- The run-time library's file calls --- */

/*
 * _wopen: `flags` are Linux O_ flags (O_CREAT|O_EXCL create a new file, O_CREAT|O_TRUNC
 * create or empty, O_TRUNC alone empties, O_APPEND, O_CLOEXEC, O_NOFOLLOW pass through); `mode` is the
 * Linux mode of a file that is created (one without 0200 is read-only).  A directory gives
 * EACCES; otherwise as host_create_file.
 */
HOST_API int host_wopen(const char16_t *path, int flags, int mode);
/* _wfopen: "r", "w", "a" with "+", "b", "t"; new files get 0666 less the umask.  NULL with
 * errno (EINVAL for a mode of another kind).  The stream itself comes from the C library once
 * the file is open: when that finds no memory the file stays as the mode opened it (created
 * or emptied) and the call fails with ENOMEM. */
HOST_API FILE *host_wfopen(const char16_t *path, const char *mode);
/* A stream over the descriptor `fd` (fdopen); when the C library cannot make one, `fd` is
 * closed and the call fails with the C library's errno. */
HOST_API FILE *host_fdopen(int fd, const char *mode);
/*
 * _fstati64: the Windows status of a descriptor.  A disk file or directory: S_IFREG or S_IFDIR
 * (with S_IEXEC), S_IREAD, S_IWRITE unless read-only, the owner's bits copied to group and
 * others; link count; 64-bit size; st_atime, st_mtime and st_ctime from the access, write and
 * creation times in seconds since 1970; device, inode, owner and group 0.  A file with a time
 * the run-time cannot express (before 1970) fails with EINVAL.  A pipe or socket is S_IFIFO, a
 * character device S_IFCHR, with device = descriptor.
 */
HOST_API int host_fstati64(int fd, struct stat *st);
/* What host_create_file (attributes only, backup semantics, an existing file), then
 * host_get_file_information_by_handle and host_fstati64 on its descriptor give, from one look
 * at the file: 1 with *info and, when *st_errno is 0, *st filled (*st_errno EINVAL for a time
 * the run-time cannot express), and *fs_name (when not NULL) the file system of its volume as
 * host_get_volume_information names it; 0 for a file that is neither a regular file nor a
 * directory, which takes the handle's way; -1 with the last error as host_create_file sets it,
 * or ERROR_NOT_ENOUGH_MEMORY. */
HOST_API int host_get_file_status(const char16_t *path, host_file_info_t *info, struct stat *st,
                                  int *st_errno, std::string *fs_name);
/* _wstati64: the Windows status of a path (as host_fstati64, and execute for the extensions
 * ".exe", ".cmd", ".bat", ".com"); ENOENT for names with * or ?. */
HOST_API int host_wstati64(const char16_t *path, struct stat *st);
/* _waccess: mode 0 existence, 2 write, 4 read, 6 both; EACCES for writing a read-only file,
 * EINVAL for another mode. */
HOST_API int host_waccess(const char16_t *path, int mode);
/* _wchmod: S_IWRITE (0200) in mode makes the file writable, its absence read-only. */
HOST_API int host_wchmod(const char16_t *path, int mode);
HOST_API int host_wmkdir(const char16_t *path);
HOST_API int host_wrmdir(const char16_t *path);
/* _wutime: NULL times is now; a read-only file gives EACCES. */
HOST_API int host_wutime(const char16_t *path, const struct utimbuf *times);
/* SetFilePointer + SetEndOfFile on a descriptor: moves it to `length` and ends the file there.
 * A descriptor not open for writing gives EACCES. */
HOST_API int host_fd_set_end(int fd, int64_t length);
/* host.conf's "file.fail.remove" and "file.fail.rename" (`key`), "<errno name> <Windows path>":
 * the errno that removing or renaming `path` is to fail with when it names that file (both
 * resolved to their Linux paths), else 0.  The run-time's unlink, rmdir and rename ask it. */
HOST_API int host_injected_file_errno(const char *key, const char16_t *path);
/* host.conf's "file.full = <Windows directory>": true when `path` lies below that directory, so
 * that the run-time's writes of a file it opens there fail as on a full disk (ENOSPC). */
HOST_API bool host_injected_disk_full(const char16_t *path);

#endif
