// Private to lib/i18n: the library's message table ("i18n_lib", "i18n", set 9, 5 messages),
// shared by the converters, the chunk iterators and the MIME encoders; _i18n_i18n_msg_table_adr
// (i18n/i18n.h) gives its record.  The indexes are the ones the catalogues expect: a message
// is never moved.
#ifndef I18N_I18N_MSGS_H
#define I18N_I18N_MSGS_H

#include "ks/imsg.h"

namespace i18n {

enum i18n_msg {
  I18N_MSG_NO_CONVERTER = 0,  // "Unable to open a UConverter for charset %s"
  I18N_MSG_TO_UNICODE = 1,    // bytes that do not convert to Unicode
  I18N_MSG_FROM_UNICODE = 2,  // a UTF-16 unit that does not convert to the output
  I18N_MSG_MB_CHAR = 3,       // the same, named by its source bytes
  I18N_MSG_BAD_ALIAS = 4,     // "Character set alias %s is invalid"
  I18N_MSG_COUNT = 5
};

// The table's record, for imsg_print.
const imsg_msg_table_t *msg_table();

}  // namespace i18n

#endif
