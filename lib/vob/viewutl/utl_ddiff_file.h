// Private to lib/vob/viewutl: the directory comparison file that type managers compare and
// merge.  The file is text: line 1 the label and the format number ("DDIFF_Format: 1"), line 2
// the directory's pathname as one coded string, then one line per entry of six coded strings
// (name, object id, kind, link text, creation time, creator).  A coded string is its decimal
// length, a colon, the text and one blank; texts hold no line end and at most 1023 bytes.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_DDIFF_FILE_H
#define QL_LIB_VOB_VIEWUTL_UTL_DDIFF_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ks/stg.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

namespace vob::viewutl {

inline constexpr int32_t kDdiffFormat = 1;
inline constexpr size_t kDdiffTextMax = 1023;  // the longest text a reader takes
inline constexpr size_t kDdiffLineSkip = 256;  // what a reader skips at a line's end

// Entry kinds of field 3.
inline constexpr int32_t kDdiffKindOther = 0;
inline constexpr int32_t kDdiffKindDir = 1;
inline constexpr int32_t kDdiffKindSlink = 2;

// A storage area of one call, deleted with its scope.
struct OwnedArea {
  stg_area_t a = STG_AREA_NULL;
  OwnedArea() = default;
  OwnedArea(const OwnedArea &) = delete;
  OwnedArea &operator=(const OwnedArea &) = delete;
  ~OwnedArea() {
    if (a != STG_AREA_NULL) stg_delete_area(&a);
  }
};

// An open file and the format number of its line 1.
struct DdiffFile {
  FILE *f;
  int32_t format;
};

// One entry.  Read back, the texts live in the reader's area; an empty link text is "", an
// empty time -1 and an empty creator null.
struct DdiffRecord {
  const char *name;
  const char *oid;
  int32_t kind;
  const char *slink;
  int64_t ctime;
  const char *user;
};

// Creates `path` ("w") and writes lines 1 and 2; the handle is made in `area`.
tbs_status_t ddiff_open_write(stg_area_t area, const char *path, const char *dir_pname,
                              DdiffFile **out);
// The same over a stream already open for writing, which the handle then owns.
tbs_status_t ddiff_attach_write(stg_area_t area, FILE *f, const char *dir_pname,
                                DdiffFile **out);
// Opens `path` for reading (no final link followed; it must be a regular file), checks line 1
// and reads line 2 into `dir_pname` (NULL: dropped).  1001 after the error for a file that
// cannot be opened, is of a newer format or is no directory comparison file.
tbs_status_t ddiff_open_read(stg_area_t area, const char *path, size_t size, char *dir_pname,
                             DdiffFile **out);
// The same over a stream open for reading, which the handle then owns; `path` names it in the
// messages.
tbs_status_t ddiff_attach_read(stg_area_t area, FILE *f, const char *path, size_t size,
                               char *dir_pname, DdiffFile **out);
// Closes the file (the handle's memory goes with its area; the plain heap's is freed).  1001
// when the written data could not be flushed.
tbs_status_t ddiff_close(DdiffFile *file);

// One coded string: 1001 for a text over 1023 bytes or holding CR or LF, or a failed write
// (no message: the record writer reports).
tbs_status_t ddiff_put_string(DdiffFile *file, const char *text);
// One coded string into buf (at least 1024 bytes): 1002 at the end of the file before the
// length, 1001 for anything malformed (a negative or too long length, a text cut by a line
// end or the end of the file, an empty text unless `allow_empty`).
tbs_status_t ddiff_get_string(DdiffFile *file, bool allow_empty, char *buf);

// Writes one entry line; 1001 after "Trouble writing coded string for directory diff.\n".
tbs_status_t ddiff_put_record(DdiffFile *file, const DdiffRecord &rec);
// Reads one entry line, its texts into `area`: 1002 when the file ends before the record,
// else 1001 after "Trouble reading coded string for directory diff.\n" (or the newer-format
// error) for a record that cannot be read whole.
tbs_status_t ddiff_get_record(DdiffFile *file, stg_area_t area, DdiffRecord *rec);

// Writes the comparison file of the directory version `dir_ver` (0: the one `pname` resolves
// to) into a new temporary file in `dir` (NULL: the default temporary directory); its name,
// made in `area`, is in *name_out as soon as the file exists.
tbs_status_t ddiff_build_file(vobh_t vobh, stg_area_t area, const char *dir, const char *pname,
                              tbs_dbid_t dir_ver, char **name_out);
// The files of `count` directory versions, their names in an array of `area`; on failure the
// files made so far are removed and *names_out is null.
tbs_status_t ddiff_construct(vobh_t vobh, stg_area_t area, const char *dir, int32_t count,
                             const char *const *pnames, const tbs_dbid_t *dir_vers,
                             char ***names_out);

// The directory version at `dir_pname` rewritten from the comparison file.
tbs_status_t rectify_dir(stg_area_t area, const char *file, const char *dir_pname,
                         const char *view_tag);
// The same for a directory version already known; its names are checked before the write.
tbs_status_t rectify_dir_ver(vobh_t vobh, tbs_dbid_t dir_ver, stg_area_t area, const char *file,
                             const char *view_tag);

}  // namespace vob::viewutl

#endif
