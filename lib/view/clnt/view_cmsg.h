// Private to lib/view: indexes of the common catalogue's texts the view client prints.
#ifndef VIEW_CLNT_VIEW_CMSG_H
#define VIEW_CLNT_VIEW_CMSG_H

#include "tbs/tbs_status.h"

namespace view {

enum CommonMsg {
  CMSG_OPEN_FILE = 18,       // "Unable to open file "%s": %s.\n"
  CMSG_CLOSE_FILE = 19,      // "Unable to close file "%s": %s.\n"
  CMSG_READ_FILE = 20,       // "Unable to read file "%s": %s.\n"
  CMSG_WRITE_FILE = 21,      // "Unable to write file "%s": %s.\n"
  CMSG_REMOVE = 23,          // "Unable to remove "%s": %s.\n"
  CMSG_COPY = 24,            // "Unable to copy "%s" to "%s": %s.\n"
  CMSG_ACCESS = 25,          // "Unable to access "%s": %s.\n"
  CMSG_CREATE_DIR = 26,      // "Unable to create directory "%s": %s.\n"
  CMSG_NO_STORAGE = 39,      // "Unable to allocate storage.\n"
  CMSG_RENAME = 49,          // "Unable to rename "%s" to "%s": %s.\n"
  CMSG_OPEN_DIR = 73,        // "Unable to open directory "%s": %s.\n"
  CMSG_UNEXPECTED = 35,      // "Unexpected error.\n"
  CMSG_BUFFER_TOO_SMALL = 45,  // "String buffer too small.\n"
  CMSG_OPERATION_FAILED = 46,  // "Operation "%s" failed: %s.\n"
};

inline const void *common() { return _tbs_cmsg_tbs_msg_table_adr(); }

}  // namespace view

#endif
