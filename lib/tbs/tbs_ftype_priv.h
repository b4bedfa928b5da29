// Private to lib/tbs: the rule set that the magic-file loader fills and file typing reads.
#ifndef TBS_TBS_FTYPE_PRIV_H
#define TBS_TBS_FTYPE_PRIV_H

#include <string>
#include <vector>

#include "ks/stg.h"
#include "tbs/tbs_ftype.h"

namespace tbs_ft {

struct Rule {
  const char **names;  // NULL-terminated, in the rule set's area
  tbs_ft_node_t *expr; // NULL: a test that could not be built, false
};

struct RuleSet {
  std::vector<Rule> rules;
  stg_area_t area = nullptr;
  bool loaded = false;
  std::string path;  // the search path used
};

// The process's rule set.
RuleSet &process_rules();

// Loads `set` from magic_file, or when it is NULL from the search path, into `area` (NULL:
// the process's own area).  true when loaded; a faulty rule or file does not fail the load.
bool load_rules(RuleSet *set, const char *magic_file, stg_area_t area);

}  // namespace tbs_ft

#endif
