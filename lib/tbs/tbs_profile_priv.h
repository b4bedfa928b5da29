// Private to lib/tbs: the profile's line reader, apart from the once-per-process cache.
#ifndef TBS_TBS_PROFILE_PRIV_H
#define TBS_TBS_PROFILE_PRIV_H

#include <stdio.h>

#include <string>
#include <vector>

namespace tbs_profile {

struct Entry {
  std::string key;
  std::string name;
  bool has_value = false;
  std::string value;
};

// Reads the entries of the open file `f` (named `path` in the syntax error).  false after a
// syntax error, which is printed and leaves *entries empty.
bool read_entries(FILE *f, const char *path, std::vector<Entry> *entries);

}  // namespace tbs_profile

#endif
