/*
 * The drive prefix map: UNC prefixes of network storage that is reachable only through a drive
 * letter, each with the drive that serves it and a reference count, in a table that every
 * process of the host shares.  Registering a prefix finds the network share or export behind
 * it and connects a drive when none is connected yet; converting a UNC path name puts the
 * drive in place of the longest registered prefix; unregistering drops a reference.
 *
 * Defaults for this header: calls return 0 or -1 and print their failures; texts are UNC path
 * names ("\\host\share\dir", slashes allowed) in the active code page; a name beginning with
 * '%' is ignored by registering and unregistering and has its environment variables expanded
 * by converting.  When the product parameter DisableAutomounting is missing or 1 the map is
 * disabled and every call answers 0 without doing anything.  Where the host's global area is
 * read-only (another user's process) the map is only read: calls that would change it answer
 * -1.  Threads: the library lock; processes take the map's mutex for every walk over it.
 */
#ifndef KS_NTPFXMAP_H
#define KS_NTPFXMAP_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/*
 * The map is the 8192-byte sub-area {8880B660-0214-11D2-9591-0060083317A6} of the global
 * shared-memory area; zero bytes are an empty map.  Entries follow each other from its start
 * (little-endian):
 *
 *   offset  size   field
 *   0       4      entry length, prefix length n + 16 (the distance to the next entry); 0 ends
 *   4       4      reference count
 *   8       1      flags, NTPFXMAP_*
 *   9       3      drive: letter, ':' and 0; a zero first byte means no drive
 *   12      n + 1  the prefix: a UNC name ending in a backslash, zero-terminated
 *
 * An entry is added only when the bytes in use, the entry and a 4-byte zero length word after
 * it fit in the sub-area.
 */
#define NTPFXMAP_SIZE 8192
enum {
  NTPFXMAP_NOCASE = 0x01,    /* the prefix is stored in lower case and compared ignoring case */
  NTPFXMAP_NOT_OURS = 0x02,  /* the map did not connect the drive: it stays when the entry goes */
  NTPFXMAP_INVALID = 0x80    /* the entry failed validation and is to be removed */
};

/* Sets the map up once per process.  -1 after "Could not create prefix map\n" or "Could not get
 * address of prefix map\n". */
QL_API int ntpfxmap_init(void);

/*
 * Registers a UNC prefix: offers it to the network providers in their order until one serves
 * it.  For the Windows network the entry has no drive; for other providers a drive already
 * connected to the share or export is used, else the map connects one (Z: down to A:).  A second
 * registration of the same prefix raises its count.  0 when a provider took the prefix (or the
 * prefix names this host), -1 when none did or connecting or adding failed.
 */
QL_API int ntpfxmap_register(const char *prefix);

/*
 * Converts path (size bytes) in place: the longest registered prefix that begins it is replaced
 * by the entry's drive ("\\host\exp\a" with "\\host\exp\" on X: becomes "X:\a").  A path under
 * an entry without a drive, on this host, or under no entry is left unchanged; NULL is left as
 * it is.  -1 for a name that is not a UNC name, a map lock that cannot be had, or an expansion
 * of '%' names that does not fit.
 */
QL_API int ntpfxmap_convert(char *path, size_t size);

/* Drops one reference of the entry of a drive ("X:...") or of the best matching prefix of a UNC
 * path; at the last reference the entry goes, and a drive that the map connected is
 * disconnected.  0 (also when no entry matches), -1 when the map lock cannot be had. */
QL_API int ntpfxmap_unregister(const char *prefix_or_drive);

/* Empties the map. */
QL_API int ntpfxmap_flush(void);

/* The drive letters of valid entries as bits (1 << (letter - 'A')): drives the map connected in
 * *mounted, drives it found connected in *other.  Entries that fail validation are removed.
 * Both 0 when the map is disabled or the call fails. */
QL_API int ntpfxmap_get_drive_maps(uint32_t *mounted, uint32_t *other);

/* The number of entries that fail validation now; they are marked, not removed (in a read-only
 * map they are only counted).  0 when disabled, -1 when the map lock cannot be had. */
QL_API int ntpfxmap_validate_all(void);

/* The module's table: "ks_lib", "ks/ntpfxmap", set 20, 15 texts. */
QL_API const imsg_msg_table_t *_ntpfxmap_ks_msg_table_adr(void);

QL_END_DECLS

#endif
