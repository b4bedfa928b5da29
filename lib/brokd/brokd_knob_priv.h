// Private to lib/brokd: the knob module's message table and the indexes it prints.
#ifndef BROKD_BROKD_KNOB_PRIV_H
#define BROKD_BROKD_KNOB_PRIV_H

#include <string>

#include "brokd/brokd_knob.h"
#include "ks/imsg.h"

namespace brokd {

enum KnobMsg {
  KNOB_MSG_BAD_SIZE = 0,
  KNOB_MSG_BAD_ID = 1,
  KNOB_MSG_NO_SUCH_ID = 2,
  KNOB_MSG_NO_SUCH_NAME = 3,
  KNOB_MSG_INVALID_KNOBLET = 4,
  KNOB_MSG_WRONG_TYPE = 5,
  KNOB_MSG_NO_DEFAULT = 6,
  KNOB_MSG_UNKNOWN_KIND = 7,
  KNOB_MSG_BAD_VALUE = 8,
  KNOB_MSG_BAD_TYPE = 9,
  KNOB_MSG_NO_KNOBLET = 10,
  KNOB_MSG_DEFAULT_KNOBLET = 11,
  KNOB_MSG_NO_TEMPLATE = 12,
  KNOB_MSG_NON_ZERO = 13,
  KNOB_MSG_NOT_NEGATIVE = 14,
  KNOB_MSG_AT_LEAST = 15,
  KNOB_MSG_AT_MOST = 16,
  KNOB_MSG_BETWEEN = 17,
  KNOB_MSG_ONE_OF = 18,
  KNOB_MSG_NONE_SUCH = 19,
  KNOB_MSG_DUPLICATE = 131,
  KNOB_MSG_COUNT = 136
};

const imsg_msg_table_t *knob_table();

// The site knoblets' storage: entries of the registry's "site_config" database at `host`
// (NULL: the configured registry host) with "-name" and "-value"; `view_cache` also counts and
// writes the "-default_viewsize" form.  Read: 0 with *value, TBS_ST_NOT_FOUND when no entry
// names the knob, or the registry's status.  Write: a NULL value removes the knob's entries.
tbs_status_t knob_site_read(const char *name, bool view_cache, const char *host,
                            std::string *value);
tbs_status_t knob_site_write(const char *name, bool view_cache, const char *host,
                             const char *value);

}  // namespace brokd

#endif
