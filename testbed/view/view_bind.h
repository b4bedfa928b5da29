// A view of the stand-in view server bound to a VOB of the database stand-in in the same
// process: at each reload of its config spec the view reads the compiled spec in its storage
// (`<host_path>/.compiled_spec`, the host path taken as this process's own) and rebuilds the
// VOB's tree as the rules select it, so that lookups, directory reads, attributes, global
// pathnames, link texts and the replica root answer from the database's elements.
//
// The reader is the stand-in's own and knows only what the bound view models: element rules
// (optionally -file or -directory) whose pattern is "*", "...", a leaf (wildcards allowed) or
// a VOB-relative pathname (ending in "..." for a whole subtree), selecting `<branch>/LATEST`,
// `<branch>/<n>`, a label, CHECKEDOUT (a checkout of the element in any view), -none or
// -error.  Anything else (a time, an element type, -config, a non-element rule, a malformed
// line) fails the reload with 1001 and leaves the view's tree as it was.  A name no rule
// selects, and a name whose rule is -none or -error, is not in its directory.
//
// Objects the binding makes carry kBoundMark in their handle's last word: the handle's oid is
// the selected object's, its first word the dbid, its second a number given in tree order.
// A version with a source container has it as its cleartext, a pathname relative to the VOB's
// storage separated by backslashes with no leading one (the client joins it to the storage
// pathname and refuses a name that looks absolute): the container record is relative to the
// element's source pool (s\<pool>\<record>), or, where the element records no pool, to the
// storage itself.
// A directory below the root lists its parent as "..".  Global pathnames are
// "\<VOB-relative pathname>" ("" for the root) and, second, the tag joined with it.
//
// A snapshot view's loads of a bound view are decided from the tree and the load record of
// the name (view_ws_handlers.cpp): no record and no file is EMPTY (overwrite), a file without
// record PRIVATE (nothing recorded), the recorded version still selected SAME_VERSION (asking
// for a checksum check when the file's size or time differ from the record's), another
// OLD_VERSION (overwrite), a name nothing selects 1014.  The answer names the replica and
// the cleartext to copy, and asks for the time and checksum to be recorded; a load records
// the version, its size and time, an evaluate-only one nothing.  Checkouts are not decided.
//
// Defaults: the database stand-in is read under no lock of its own, so a test reloads a bound
// view while that stand-in is quiet.
#ifndef QL_TESTBED_VIEW_VIEW_BIND_H
#define QL_TESTBED_VIEW_VIEW_BIND_H

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/view/view_model.h"

namespace vobdb {
class Vob;
}

namespace testbed {

inline constexpr uint32_t kBoundMark = 0xb0b0b0b0u;

// One element rule as the bound view models it.
struct BoundRule {
  enum class Pattern { any, below, leaf, path };
  enum class Select { version, label, checkedout, none, error };
  int number = 0;
  bool file_only = false, dir_only = false;
  Pattern pattern = Pattern::any;
  std::string text;  // the leaf, the pathname or the subtree's top ("" for all)
  Select select = Select::none;
  std::string branch;   // of a version selection: the branch type's name
  int64_t version = -1; // -1: LATEST
  std::string label;
};

// Parses a compiled config spec of format 12: 0 and the rules, or 1001 with `why` saying
// which line it does not model.
tbs_status_t read_bound_spec(const std::string &text, std::vector<BoundRule> *rules,
                             std::string *why);

// Rebuilds `view`'s tree from its VOB when it is bound (0 otherwise); 1001 when the compiled
// spec cannot be read or holds a rule the binding does not model.
tbs_status_t reload_bound(View &view);

// The object of the bound VOB's version `oid` whether or not the tree shows it, as a find by
// oid reaches any version (made once, with its cleartext); nullptr for an unbound view or
// another oid.
ViewObject *bound_by_oid(View &view, const tbs_uuid_t &oid);

// Forgets every binding (a test's teardown; a later model may reuse the uuids).
void unbind_all();

}  // namespace testbed

#endif
