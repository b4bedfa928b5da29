// Private to lib/db_server: the client information text of db_open_db, in its own header so
// that a test compiles the formatter and checks the cut.
#ifndef DB_SERVER_DBRPC_CLIENT_INFO_H
#define DB_SERVER_DBRPC_CLIENT_INFO_H

#include <stdio.h>

#include "db_server/dbrpc.h"

namespace dbrpc {

// "%s,pid==%u,euid==%s, %s" of host, process id, user SID text and command into `buffer`
// (DB_CLIENT_INFO_SIZE bytes).  A longer text is cut to DB_CLIENT_INFO_SIZE - 1 bytes, so the
// server always gets a whole, terminated text.
inline void format_client_info(char (&buffer)[DB_CLIENT_INFO_SIZE], const char *host,
                               unsigned pid, const char *sid, const char *command) {
  snprintf(buffer, sizeof buffer, "%s,pid==%u,euid==%s, %s", host, pid, sid, command);
}

}  // namespace dbrpc

#endif
