/*
 * nt/host named kernel objects: mutexes and file-mapping sections by name, shared between the
 * processes of one host root.
 *
 * A name ("Global\QLshmemV3_mutex", "QLshmemV3_area.S-1-5-21-...") is one file under
 * <root>/kobj/<owner uid>/; a leading "Global\" or "Local\" is dropped (one namespace per
 * host root) and every byte but letters, digits, ".", "_" and "-" is written %XX, so no name
 * reaches outside that directory.  Names are case-sensitive.  An object lives while some
 * process holds a handle to it (or, for a section, a view of it): a file left behind by
 * processes that have all gone is a stale name, which a create sets up afresh and an open
 * does not find.
 *
 * Every object has an owner, a Linux user, who alone (with root) creates, changes and maps it
 * for writing; the caller says whether other users may open it for reading and waiting, and
 * the files' modes (0644 or 0600) enforce it.  Calls that fail return NULL or false and set
 * the thread's last Win32 error.  Safe between threads.
 */
#ifndef NT_HOST_HOST_KOBJ_H
#define NT_HOST_HOST_KOBJ_H

#include <sys/types.h>

#include "host/host.h"
#include "host/host_thread.h" /* HOST_INFINITE, HOST_WAIT_OBJECT_0, HOST_WAIT_FAILED */

/* The wait's answer for a mutex whose owner ended while holding it; it is then taken. */
enum : uint32_t { HOST_WAIT_ABANDONED = 0x80 };

/* The owner HOST_KOBJ_SELF is the calling process's effective user. */
#define HOST_KOBJ_SELF ((uid_t)-1)

/* Who owns an object and who else may use it. */
typedef struct host_kobj_security {
  uid_t owner;      /* HOST_KOBJ_SELF or a Linux user id */
  bool others_read; /* other users may open it for reading and waiting (files 0644, else 0600) */
} host_kobj_security_t;

/* The Linux owner of the host root: the user whose host-wide objects every user reads. */
HOST_API uid_t host_root_owner();
/* True when the calling process may create and write objects of this security: it runs as
 * their owner or as root. */
HOST_API bool host_kobj_writable(const host_kobj_security_t *security);

/* --- Mutexes ---
 *
 * A mutex is owned by one thread at a time and is recursive for it.  A handle opened by a
 * user who may only read the object waits and releases as well: its holds exclude the
 * owner's, not each other's across processes, and it cannot change anything. */

typedef struct host_mutex_s *host_mutex_t;

/*
 * CreateMutex: opens the mutex `name`, creating it when no process has it.  When it already
 * existed the handle is returned with the last error ERROR_ALREADY_EXISTS (and initial_owner
 * has no effect), else with ERROR_SUCCESS; when two processes create at once, one of them
 * creates it.  A user who may only read gets a handle to a live mutex, and ERROR_ACCESS_DENIED
 * when there is none.  NULL with ERROR_INVALID_NAME for a NULL or empty name,
 * ERROR_FILENAME_EXCED_RANGE for one too long for a file name.
 */
HOST_API host_mutex_t host_create_mutex(const host_kobj_security_t *security, bool initial_owner,
                                        const char *name);
/* OpenMutex: NULL with ERROR_FILE_NOT_FOUND when no process has it. */
HOST_API host_mutex_t host_open_mutex(const host_kobj_security_t *security, const char *name);
/*
 * WaitForSingleObject on a mutex, timeout in milliseconds or HOST_INFINITE: HOST_WAIT_OBJECT_0
 * when taken, HOST_WAIT_ABANDONED when taken from an owner that ended while holding it,
 * NT_WAIT_TIMEOUT, or HOST_WAIT_FAILED with the last error set.
 */
HOST_API uint32_t host_wait_mutex(host_mutex_t mutex, uint32_t timeout_ms);
/*
 * The same wait for a hold under which the caller only reads what the mutex guards.  It keeps
 * every other hold of the writers out as host_wait_mutex does, but not the holds of users who
 * may only read, which change nothing either: so a writer of a mutex that others may read
 * takes no file lock for it.  A hold inside it that may change the data (host_wait_mutex)
 * waits for those readers then, and the nest keeps them out until its last release.  For a
 * user who may only read it is host_wait_mutex.
 */
HOST_API uint32_t host_wait_mutex_to_read(host_mutex_t mutex, uint32_t timeout_ms);
/* ReleaseMutex: false with ERROR_NOT_OWNER when the calling thread does not hold it. */
HOST_API bool host_release_mutex(host_mutex_t mutex);
/* CloseHandle of a mutex.  Closing the process's last handle while the calling thread holds
 * it releases every hold first. */
HOST_API bool host_close_mutex(host_mutex_t mutex);

/* --- Sections --- */

/* A file opened to lie under a section. */
typedef struct host_section_file_s *host_section_file_t;

/*
 * Opens the file at the Windows path `path` for a section.  With write, creates it when absent
 * (*created then true) with the owner and mode of `security`, whose owner (or root) the caller
 * must be (ERROR_ACCESS_DENIED); an existing file must be a regular file of that owner, and
 * gets the mode.  Without write it opens an existing file for reading; with `security` (NULL
 * allowed) the file must belong to its owner and be writable by nobody else.  created may be
 * NULL.  The caller closes the handle with host_close_section_file.
 */
HOST_API host_section_file_t host_open_section_file(const char16_t *path,
                                                    const host_kobj_security_t *security,
                                                    bool write, bool *created);
/* ReadFile from the start of the file: up to size bytes, *done the bytes read (0 at the end). */
HOST_API bool host_read_section_file(host_section_file_t file, void *buf, uint32_t size,
                                     uint32_t *done);
HOST_API bool host_close_section_file(host_section_file_t file);

typedef struct host_section_s *host_section_t;

/*
 * CreateFileMapping over `file`: a section of `size` bytes (0: the file's size), writable when
 * the file was opened for writing.  Before anything else the file is allocated in full up to
 * the size, so a view never faults for want of disk (ERROR_DISK_FULL instead); a read-only
 * file shorter than the size gives ERROR_ACCESS_DENIED.  `name` NULL makes a section no other
 * process can open, `security` then unused.  A named section fails with ERROR_ALREADY_EXISTS
 * when a process has that name, ERROR_ACCESS_DENIED when the caller may not create objects of
 * `security`.  The section keeps its own hold on the file: the caller may close it at once.
 */
HOST_API host_section_t host_create_file_mapping(host_section_file_t file,
                                                 const host_kobj_security_t *security,
                                                 uint32_t size, const char *name);
/* OpenFileMapping: the live section `name` of `security`'s owner, for writing or reading.
 * NULL with ERROR_FILE_NOT_FOUND when no process has it, ERROR_ACCESS_DENIED for writing by a
 * user who may only read. */
HOST_API host_section_t host_open_file_mapping(const host_kobj_security_t *security, bool write,
                                               const char *name);
/* The section's size in bytes. */
HOST_API uint64_t host_section_size(host_section_t section);
/* MapViewOfFile of the whole section, for writing (only on a writable section and handle:
 * ERROR_ACCESS_DENIED) or reading.  The view keeps the section alive until it is unmapped. */
HOST_API void *host_map_view_of_file(host_section_t section, bool write);
/* FlushViewOfFile: writes `bytes` (0: the rest of the view) from `address`, which lies in a
 * view, back to the file, and waits for it; ERROR_INVALID_PARAMETER outside every view. */
HOST_API bool host_flush_view_of_file(const void *address, size_t bytes);
/* Makes the pages of `bytes` (0: the rest of the view) from `address`, in a view mapped for
 * writing, writable at once, in one pass, as a write to each of them would, without changing
 * a byte.  A page written back to its file is read-only to the processor until it is written
 * again, and each first write after a flush then traps on its own; a caller that is about to
 * write a flushed range takes the pages here together.  ERROR_INVALID_PARAMETER outside every
 * view, ERROR_ACCESS_DENIED on a view for reading; where the system cannot do it, the pages
 * are left to fault as they are written and the call succeeds. */
HOST_API bool host_prefault_view_for_writes(const void *address, size_t bytes);
/* UnmapViewOfFile of the view that begins at `view`. */
HOST_API bool host_unmap_view_of_file(const void *view);
/* CloseHandle of a section; its views stay valid. */
HOST_API bool host_close_section(host_section_t section);

#endif
