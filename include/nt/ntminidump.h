/*
 * Crash dumps: a long-running process writes a dump of itself when it dies of a fault, and any
 * process may write one on demand while it goes on.  Dumps go to the log directory of the
 * product's home ("<HostData or ProductHome>\var\log"); the registry parameters
 * DisableMiniDump and MiniDumpType (default 0x127) govern them.  A dump holds the process,
 * the failing thread, its registers, the signal and the comment; no memory image is written.
 *
 * Defaults for this header: texts are multibyte text; no call fails loudly: a set-up that
 * cannot be done leaves dumps off without a message.  Initialisation and installation happen
 * at most once per process, under the library lock.
 */
#ifndef NT_NTMINIDUMP_H
#define NT_NTMINIDUMP_H

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* The dump type when MiniDumpType cannot be read: data segments, full memory, handle data,
 * unloaded modules, process and thread data. */
#define NT_MINIDUMP_DEFAULT_TYPE 0x127u

/*
 * 1 when dumps can be written: reads the settings once per process.  0 (dumps stay off) when
 * DisableMiniDump is set and not 0, when neither HostData nor ProductHome can be read, when
 * the home leaves no room for 9 more characters within 1023, or when "\var\log" or "\bin"
 * below it is not a directory.
 */
QL_API int nt_initialize_minidump(void);

/*
 * Installs the crash filter once per process, after a successful initialisation: a fault
 * (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes the crash dump
 * "<log directory>\<program>.<pid>.dmp" ("MiniDump" without a program name) with the comment
 * "Unhandled exception was caught!", records an error event, and hands the signal to the
 * handler it replaced or to the default action, so the process still ends.  `no_fault_box`
 * is accepted; this host shows no fault dialog box to switch off.
 */
QL_API void nt_register_minidump(int no_fault_box);

/*
 * Writes a dump of the running process now, with the calling thread's registers, to `path`
 * (at most 2047 characters; NULL: the crash dump path with "dmp" replaced by the milliseconds
 * since the system started and ".dmp"), `comment` (NULL allowed) as its comment.  A written
 * dump records the error event "nt_gendump("<path>"): <comment>"; then the debugger trace
 * "nt_write_minidump(<path>): <comment>" is written and the caller goes on.  Does nothing
 * when dumps are not initialised; a file that cannot be created or written is silent.
 */
QL_API void nt_write_minidump(const char *path, const char *comment);

QL_END_DECLS

#endif
