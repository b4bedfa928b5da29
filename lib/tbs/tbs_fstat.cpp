// File status records and file modes.
#include "tbs/tbs_fstat.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "tbs_msgs.h"

namespace {

constexpr tbs_status_t kTooLarge = 1077;

// Later of mtime and ctime: mtime only when ctime is strictly earlier.
tbs_timeval_t later(const tbs_timeval_t &mtime, const tbs_timeval_t &ctime) {
  const bool ctime_earlier = ctime.tv_sec < mtime.tv_sec ||
                             (ctime.tv_sec == mtime.tv_sec && ctime.tv_usec < mtime.tv_usec);
  return ctime_earlier ? mtime : ctime;
}

// The classic 24-character calendar text of a time and its newline.
std::string calendar(int32_t seconds) {
  time_t t = seconds;
  struct tm tm;
  char text[64];
  // The fallback ends in a newline like asctime_r's text, because the format strings rely on it to
  // end the line.
  if (localtime_r(&t, &tm) == nullptr || asctime_r(&tm, text) == nullptr) return "?\n";
  return text;
}

std::string last(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int give(const char *text, size_t size, char *buffer) {
  // A size of zero leaves no room even for a terminator, so the buffer is not touched.
  if (size == 0) return 1;
  return strutl_cpy_buf(buffer, text, size);
}

}  // namespace

void tbs_fstat_cvt_to_db(const tbs_fstat_t *numeric, int map_ids, tbs_fstat_db_t *db) {
  db->type = numeric->type;
  db->mode = numeric->mode;
  db->nlink = numeric->nlink;
  db->spare = 0;
  // Without mapping, both identities become nobody and the numeric ids are not kept in the record.
  if (map_ids) {
    credutl_uid_to_sid(&db->usid, numeric->uid);
    credutl_gid_to_sid(&db->gsid, numeric->gid);
  } else {
    db->usid = CREDUTL_SID_NOBODY;
    db->gsid = CREDUTL_SID_NOBODY;
  }
  db->size = int64_t(uint64_t(numeric->size));
  db->ino = numeric->ino;
  // Computed rather than copied, so the record's xtime agrees with the mtime and ctime stored
  // beside it.
  db->xtime = later(numeric->mtime, numeric->ctime);
  db->atime = numeric->atime;
  db->mtime = numeric->mtime;
  db->ctime = numeric->ctime;
}

tbs_status_t tbs_fstat_cvt_from_db(const tbs_fstat_db_t *db, int map_ids, tbs_fstat_t *numeric) {
  // The kernel services' large-file check, without a path so that it prints nothing.
  if (db->size < 0 ||
      fileutl_chk_large_file_overflow(uint32_t(uint64_t(db->size)),
                                      uint32_t(uint64_t(db->size) >> 32), nullptr) != 0)
    return kTooLarge;
  // Filling starts only once the size has been accepted, so a refused record leaves numeric as it
  // was.
  numeric->type = db->type;
  numeric->mode = db->mode;
  numeric->nlink = db->nlink;
  numeric->uid = map_ids ? credutl_sid_to_uid(&db->usid) : CREDUTL_ID_NOBODY;
  numeric->gid = map_ids ? credutl_sid_to_gid(&db->gsid) : CREDUTL_ID_NOBODY;
  numeric->size = uint32_t(db->size);
  // tbs_fstat_cvt_to_db does not carry blksize, rdev, blocks or fsid, so fixed values are set here
  // and a round trip does not bring the originals back.
  numeric->blksize = 1024;
  numeric->rdev = 0;
  numeric->blocks = 0;
  numeric->fsid = 0;
  numeric->ino = db->ino;
  numeric->atime = db->atime;
  numeric->mtime = db->mtime;
  numeric->ctime = db->ctime;
  return 0;
}

void tbs_fstat_cvt_to_full(const tbs_fstat_db_t *db, tbs_fstat_full_t *full) {
  full->type = db->type;
  full->mode = db->mode;
  // Nothing in db supplies this field, and tbs_fstat_cvt_from_full drops it, so going from full to
  // db and back loses its value.
  full->rolemap_dbid = 0;
  full->nlink = db->nlink;
  full->spare = db->spare;
  full->usid = db->usid;
  full->gsid = db->gsid;
  full->size = db->size;
  full->ino = db->ino;
  full->xtime = db->xtime;
  full->atime = db->atime;
  full->mtime = db->mtime;
  full->ctime = db->ctime;
}

void tbs_fstat_cvt_from_full(const tbs_fstat_full_t *full, tbs_fstat_db_t *db) {
  db->type = full->type;
  db->mode = full->mode;
  db->nlink = full->nlink;
  db->spare = full->spare;
  db->usid = full->usid;
  db->gsid = full->gsid;
  db->size = full->size;
  db->ino = full->ino;
  db->xtime = full->xtime;
  db->atime = full->atime;
  db->mtime = full->mtime;
  db->ctime = full->ctime;
}

tbs_fmode_t tbs_mode_t_to_fmode_t(uint32_t mode) { return mode & TBS_FMODE_BITS; }

uint32_t tbs_fmode_t_to_mode_t(tbs_fmode_t mode) {
  // TBS_FMODE_UNKNOWN is a marker, not a set of permission bits, so it passes through whole;
  // masking it could make it look like an ordinary mode.
  return mode == TBS_FMODE_UNKNOWN ? mode : mode & TBS_FMODE_BITS;
}

tbs_fmode_t tbs_umask_fmode(tbs_fmode_t mode) {
  // umask can be read only by setting it, so it is set to 0 and put back at once. The mask belongs
  // to the whole process, so nothing that creates files may come between the two calls.
  const mode_t mask = umask(0);
  umask(mask);
  // Mode 0666 under a mask of 022 gives 0644.
  return mode & ~tbs_mode_t_to_fmode_t(mask);
}

int tbs_access_fstat(const tbs_fstat_db_t *db, int *access, int *error) {
  credutl_sid_credentials_t mine;
  if (credutl_get_sid_credentials(&mine) != 0) {
    *error = 22;
    return 1;
  }
  // The first class that matches decides alone, owner before group before others. With mode 0754
  // the owner gets 7, a group member 5 and anyone else 4; with 0077 the owner gets 0 even when
  // also in the group.
  int shift;
  if (credutl_sid_eq(&mine.usid, &db->usid))
    shift = 6;
  else if (credutl_has_group_sid(&db->gsid, &mine))
    shift = 3;
  else
    shift = 0;
  *access = int((db->mode >> shift) & 07);
  return 0;
}

int tbs_get_fstat_db(const char *path, int flag, tbs_fstat_db_t *db, int *error) {
  struct stat st;
  if (fileutl_stat(path, flag, &st) != 0) {
    *error = errno;
    return 1;
  }
  // Devices and sockets match none of these tests and end as TBS_FTYPE_NULL.
  db->type = S_ISREG(st.st_mode)    ? TBS_FTYPE_FILE
             : S_ISDIR(st.st_mode)  ? TBS_FTYPE_DIRECTORY
             : S_ISFIFO(st.st_mode) ? TBS_FTYPE_FIFO
             // Only a status asked not to follow shows a link (a workspace makes them).
             : S_ISLNK(st.st_mode) ? TBS_FTYPE_SYMLINK
                                   : TBS_FTYPE_NULL;
  db->mode = tbs_mode_t_to_fmode_t(uint32_t(st.st_mode));
  db->nlink = uint32_t(st.st_nlink);
  db->spare = 0;
  // The ids in st are not looked up, so a later tbs_access_fstat on this record compares against
  // nobody, not the file's owner and group.
  db->usid = CREDUTL_SID_NOBODY;
  db->gsid = CREDUTL_SID_NOBODY;
  db->size = int64_t(st.st_size);
  db->ino = 0;
  db->atime = {int32_t(st.st_atime), 0};
  db->mtime = {int32_t(st.st_mtime), 0};
  db->ctime = {int32_t(st.st_ctime), 0};
  // Comparing seconds is enough because the microseconds were all set to 0; equal times give
  // ctime, as in later().
  db->xtime = db->ctime.tv_sec < db->mtime.tv_sec ? db->mtime : db->ctime;
  return 0;
}

char *tbs_ftype_to_str(tbs_ftype_t type, char *buffer) {
  // The type's value is the index, so the order must follow the values of tbs_ftype_t. With seven
  // entries, a type of 7 or more falls to the message that prints the number.
  static const int kIndex[] = {tbs::TBS_MSG_NULL,      tbs::TBS_MSG_FILE,
                               tbs::TBS_MSG_DIRECTORY, tbs::TBS_MSG_BLOCK_DEVICE,
                               tbs::TBS_MSG_CHARACTER_DEVICE, tbs::TBS_MSG_SYMBOLIC_LINK,
                               tbs::TBS_MSG_NAMED_PIPE};
  if (type < sizeof kIndex / sizeof kIndex[0])
    imsg_snprintf(buffer, TBS_FTYPE_STR_SIZE, _tbs_tbs_msg_table_adr(), kIndex[type]);
  else
    imsg_snprintf(buffer, TBS_FTYPE_STR_SIZE, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_TYPE,
                  unsigned(type));
  return buffer;
}

int tbs_format_fstat(const tbs_fstat_t *s, size_t size, char *buffer) {
  char work[TBS_FSTAT_STR_SIZE];
  // The atime and mtime texts bring their own newline, which puts the next label on a new line.
  // Ids go through uint32_t so that -2 prints as 4294967294 instead of being sign-extended to 64
  // bits.
  snprintf(work, sizeof work,
           "ino: %lu; type: %lu; mode: 0%lo; uid: %lu; gid: %lu\nnlink: %lu; size: %lu; blsz: "
           "%lu; blks: %lu fsid: %lu; rdev %lu\natime: %smtime: %sctime: %s",
           (unsigned long)s->ino, (unsigned long)s->type, (unsigned long)s->mode,
           (unsigned long)uint32_t(s->uid), (unsigned long)uint32_t(s->gid),
           (unsigned long)s->nlink, (unsigned long)s->size, (unsigned long)s->blksize,
           (unsigned long)s->blocks, (unsigned long)s->fsid, (unsigned long)s->rdev,
           calendar(s->atime.tv_sec).c_str(), calendar(s->mtime.tv_sec).c_str(),
           last(calendar(s->ctime.tv_sec)).c_str());
  return give(work, size, buffer);
}

int tbs_format_fstat_db_new(const tbs_fstat_db_t *d, size_t size, int verbose, char *buffer) {
  char work[TBS_FSTAT_STR_SIZE];
  char usid[CREDUTL_SID_STR_SIZE], gsid[CREDUTL_SID_STR_SIZE];
  credutl_sid_to_str(&d->usid, usid);
  credutl_sid_to_str(&d->gsid, gsid);
  if (!verbose) {
    snprintf(work, sizeof work,
             "ino: %lu; type: %lu; mode: 0%lo\nusid: %s\ngsid: %s\nnlink: %lu; size: %" PRId64
             "\natime: %smtime: %sctime: %s",
             (unsigned long)d->ino, (unsigned long)d->type, (unsigned long)d->mode, usid, gsid,
             (unsigned long)d->nlink, d->size, calendar(d->atime.tv_sec).c_str(),
             calendar(d->mtime.tv_sec).c_str(), last(calendar(d->ctime.tv_sec)).c_str());
  } else {
    // Adds the raw seconds and microseconds, widened to int64_t because PRId64 demands that type
    // in a variable argument list. The line break after ctime comes from the format, since last()
    // has removed the one in the text.
    snprintf(work, sizeof work,
             "ino: %lu; type: %lu; mode: 0%lo\nusid: %s\ngsid: %s\nnlink: %lu; size: %" PRId64
             "\natime: %s       (%" PRId64 ".%" PRId64 ")\nmtime: %s       (%" PRId64
             ".%" PRId64 ")\nctime: %s\n       (%" PRId64 ".%" PRId64 ")",
             (unsigned long)d->ino, (unsigned long)d->type, (unsigned long)d->mode, usid, gsid,
             (unsigned long)d->nlink, d->size, calendar(d->atime.tv_sec).c_str(),
             int64_t(d->atime.tv_sec), int64_t(d->atime.tv_usec),
             calendar(d->mtime.tv_sec).c_str(), int64_t(d->mtime.tv_sec),
             int64_t(d->mtime.tv_usec), last(calendar(d->ctime.tv_sec)).c_str(),
             int64_t(d->ctime.tv_sec), int64_t(d->ctime.tv_usec));
  }
  return give(work, size, buffer);
}

int tbs_format_fstat_db(const tbs_fstat_db_t *db, size_t size, char *buffer) {
  return tbs_format_fstat_db_new(db, size, 0, buffer);
}

int tbs_format_fstat_full(const tbs_fstat_full_t *f, size_t size, char *buffer) {
  char usid[CREDUTL_SID_STR_SIZE], gsid[CREDUTL_SID_STR_SIZE];
  credutl_sid_to_str(&f->usid, usid);
  credutl_sid_to_str(&f->gsid, gsid);
  if (size == 0) return 1;
  const int n = snprintf(
      buffer, size,
      "ino: %lu; type: %lu; mode: 0%lo; rolemap dbid: %#lx\nusid: %s\ngsid: %s\nnlink: %lu; "
      "size: %" PRId64 "\nxtime: %satime: %smtime: %sctime: %s",
      (unsigned long)f->ino, (unsigned long)f->type, (unsigned long)f->mode,
      (unsigned long)f->rolemap_dbid, usid, gsid, (unsigned long)f->nlink, f->size,
      calendar(f->xtime.tv_sec).c_str(), calendar(f->atime.tv_sec).c_str(),
      calendar(f->mtime.tv_sec).c_str(), last(calendar(f->ctime.tv_sec)).c_str());
  // snprintf returns the length the full text needs without its terminator: with a size of 100, a
  // result of 99 fits, while 100 means the text was cut and gives 1.
  return n < 0 || size_t(n) >= size ? 1 : 0;
}
