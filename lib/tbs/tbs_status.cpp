// Status texts and the two message tables of the basic types, and the conversions between
// statuses and Linux error numbers.  The statuses keep the system's numbers on every platform;
// the error side is written by name, so each table row says what it means on Linux.
#include "tbs/tbs_status.h"

#include <errno.h>
#include <string.h>

#include "tbs_msgs.h"

namespace {

#define TBS_MSG_ID(name, id, text) id,
#define TBS_MSG_TEXT(name, id, text) text,
const char *const kCommonTexts[] = {TBS_CMSG_LIST(TBS_MSG_TEXT)};
const uint16_t kCommonIds[] = {TBS_CMSG_LIST(TBS_MSG_ID)};
const char *const kGeneralTexts[] = {TBS_MSG_LIST(TBS_MSG_TEXT)};
const uint16_t kGeneralIds[] = {TBS_MSG_LIST(TBS_MSG_ID)};
#undef TBS_MSG_ID
#undef TBS_MSG_TEXT

static_assert(tbs::TBS_CMSG_COUNT == 178 && tbs::TBS_MSG_COUNT == 36);
static_assert(tbs::TBS_CMSG_UNRECOGNIZED_STATUS == 108 && tbs::TBS_MSG_UUID_CREATE_FAILED == 24);

const imsg_msg_table_t kCommonTable = {"tbs_lib", "tbs", 1, uint16_t(tbs::TBS_CMSG_COUNT),
                                       kCommonTexts, kCommonIds};
const imsg_msg_table_t kGeneralTable = {"tbs_lib", "tbs", 3, uint16_t(tbs::TBS_MSG_COUNT),
                                        kGeneralTexts, kGeneralIds};

// The one text buffer of tbs_strerror: 527 bytes of text and the terminator.
constexpr size_t kTbsStatusTextSize = 528;
char text_buffer[kTbsStatusTextSize];

struct StatusText {
  tbs_status_t status;
  int index;  // common-catalogue index, -1 for the statuses that carry an error number
};

#define TBS_ST_ROW(name, number, index) {number, index},
constexpr StatusText kStatusTexts[] = {TBS_STATUS_LIST(TBS_ST_ROW)};
#undef TBS_ST_ROW

int catalogue_index(tbs_status_t status) {
  for (const StatusText &row : kStatusTexts)
    if (row.status == status) return row.index;
  return -1;
}

struct ErrnoStatus {
  int error_number;
  tbs_status_t status;
};

// tbs_errno2status.  Two numbers give one status where Linux has two names for what the
// system's platform reported as one: an unsupported protocol family (EPFNOSUPPORT) and the
// unsupported address family Linux answers for it (EAFNOSUPPORT).
constexpr ErrnoStatus kErrnoToStatus[] = {
    {EPERM, TBS_ST_EPERM},           {ENOENT, TBS_ST_ENOENT},
    {EIO, TBS_ST_EIO},               {ENXIO, TBS_ST_ENXIO},
    {ENOMEM, TBS_ST_ENOMEM},         {EACCES, TBS_ST_EACCES},
    {EBUSY, TBS_ST_EBUSY},           {EEXIST, TBS_ST_EEXIST},
    {EXDEV, TBS_ST_EXDEV},           {ENODEV, TBS_ST_ENODEV},
    {ENOTDIR, TBS_ST_ENOTDIR},       {EISDIR, TBS_ST_EISDIR},
    {EINVAL, TBS_ST_EINVAL},         {EFBIG, TBS_ST_EFBIG},
    {ENOSPC, TBS_ST_ENOSPC},         {EROFS, TBS_ST_EROFS},
    {EMLINK, TBS_ST_EMLINK},         {ENAMETOOLONG, TBS_ST_ENAMETOOLONG},
    {ENOTEMPTY, TBS_ST_ENOTEMPTY},   {ECANCELED, TBS_ST_CANCELED},
    {ELOOP, TBS_ST_ELOOP},           {EPFNOSUPPORT, TBS_ST_EPFNOSUPPORT},
    {EAFNOSUPPORT, TBS_ST_EPFNOSUPPORT}, {ESTALE, TBS_ST_ESTALE},
};

// tbs_status2errno: several statuses stand nearest to one error number.
constexpr ErrnoStatus kStatusToErrno[] = {
    {0, TBS_ST_OK},
    {ENOENT, TBS_ST_NO_CONFIG_SPEC},
    {ENOENT, TBS_ST_NO_VERSION_SELECTED},
    {ENOENT, TBS_ST_ENOENT},
    {ESTALE, TBS_ST_DIR_NOT_SELECTED},
    {ESTALE, TBS_ST_VOB_UNKNOWN_TO_VIEW},
    {ESTALE, TBS_ST_VOB_RECREATED},
    {ESTALE, TBS_ST_ESTALE},
    {EROFS, TBS_ST_VOB_DB_LOCKED},
    {EROFS, TBS_ST_VIEW_DB_NEEDS_RECOVERY},
    {EROFS, TBS_ST_EROFS},
    {EIO, -1},
    {EIO, TBS_ST_VIEW_DB_NEEDS_REFORMAT},
    {EIO, TBS_ST_VOB_DB_NEEDS_REFORMAT},
    {EIO, TBS_ST_CONFIG_SPEC_ERROR},
    {EIO, TBS_ST_DB_TIMED_OUT},
    {EIO, TBS_ST_EIO},
    {ECANCELED, TBS_ST_CANCELED},
    {EPERM, TBS_ST_EPERM},
    {ENXIO, TBS_ST_ENXIO},
    {ENOMEM, TBS_ST_ENOMEM},
    {ENOMEM, TBS_ST_SYNCMGR_NO_MEMORY},
    {EACCES, TBS_ST_EACCES},
    {EEXIST, TBS_ST_EEXIST},
    {EXDEV, TBS_ST_EXDEV},
    {ENODEV, TBS_ST_ENODEV},
    {ENOTDIR, TBS_ST_ENOTDIR},
    {EISDIR, TBS_ST_EISDIR},
    {EINVAL, TBS_ST_EINVAL},
    {EINVAL, TBS_ST_SYNCMGR_BAD_ARGUMENT},
    {EFBIG, TBS_ST_EFBIG},
    {ENOSPC, TBS_ST_ENOSPC},
    {ENOSPC, TBS_ST_SYNCMGR_DB_NO_SPACE},
    {EMLINK, TBS_ST_EMLINK},
    {ELOOP, TBS_ST_ELOOP},
    {ENAMETOOLONG, TBS_ST_ENAMETOOLONG},
    {ENOTEMPTY, TBS_ST_ENOTEMPTY},
    {EBUSY, TBS_ST_EBUSY},
    {EPFNOSUPPORT, TBS_ST_EPFNOSUPPORT},
};

constexpr tbs_status_t kFirstSystemStatus = 1000;
constexpr tbs_status_t kFirstErrnoStatus = TBS_ST_EPERM;
constexpr tbs_status_t kLastErrnoStatus = TBS_ST_EPFNOSUPPORT;

// Copies at most what the buffer holds and always terminates.
void put_text(const char *text) {
  size_t n = strnlen(text, kTbsStatusTextSize - 1);
  memcpy(text_buffer, text, n);
  text_buffer[n] = '\0';
}

}  // namespace

const imsg_msg_table_t *_tbs_cmsg_tbs_msg_table_adr(void) { return &kCommonTable; }

const imsg_msg_table_t *_tbs_tbs_msg_table_adr(void) { return &kGeneralTable; }

const char *tbs_strerror(tbs_status_t status) {
  int index = catalogue_index(status);
  if (index >= 0) {
    // Bounded: a localised text longer than the buffer is cut, never written past it.
    imsg_snprintf(text_buffer, kTbsStatusTextSize, &kCommonTable, index, status);
  } else if (status < kFirstSystemStatus ||
             (status >= kFirstErrnoStatus && status <= kLastErrnoStatus)) {
    put_text(imsg_strerror(tbs_status2errno(status)));
  } else {
    imsg_snprintf(text_buffer, kTbsStatusTextSize, &kCommonTable, tbs::TBS_CMSG_UNRECOGNIZED_STATUS,
                  status);
  }
  return text_buffer;
}

tbs_status_t tbs_errno2status(int error_number) {
  for (const ErrnoStatus &row : kErrnoToStatus)
    if (row.error_number == error_number) return row.status;
  return TBS_ST_ERROR;
}

int tbs_status2errno(tbs_status_t status) {
  for (const ErrnoStatus &row : kStatusToErrno)
    if (row.status == status) return row.error_number;
  return status < kFirstSystemStatus ? status : EIO;
}
