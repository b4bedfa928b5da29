// Private to lib/vob: the text side of source container pathnames, leaning on exported calls
// only (so that the fuzz target can compile it in): the "-"-separated tokens of a pathname's
// leaf and the classes of temporary and tagged names.
#ifndef VOB_SESSION_POOL_NAMES_H
#define VOB_SESSION_POOL_NAMES_H

#include <string>

namespace vob {

// The leaf of a pathname ("\" or "/" separated).
const char *pool_leaf_of(const char *pname);
// Token `index` (0-based) of the leaf's "-"-separated tokens; false when it is missing or
// empty.
bool pool_leaf_token(const char *pname, int index, std::string *out);
// special 1 for ".../tmp_*", special and tagged 1 for the tagged three-part form and the
// fixed relocation name; false when the patterns could not be compiled.
bool pool_classify_pname(const char *pname, int *special, int *tagged);

}  // namespace vob

#endif
