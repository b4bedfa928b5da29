// The message table of the configuration-record utilities, by index, with the catalogue id of
// each text.  The tables, walks, dumps, flat tables and the making of derived objects
// shareable print from it.
#include <cstddef>
#include <cstdint>

#include "cr_utl_msgs.h"
#include "cr_utl_priv.h"

namespace {
namespace cr_utl_msgs {

// Holds the texts of one message family in a constant array and pairs each with a catalogue id in
// a table that the accessor at the end hands out. A caller picks a text by its index and supplies
// the arguments its conversions ask for. All of it is fixed at compile time, so there is nothing
// to set up or release. BOLD puts the style marks around a text by joining adjacent string
// literals, so its argument has to be a literal, not a variable.
#define BOLD(text) IMSG_STYLE_BOLD_ON text IMSG_STYLE_BOLD_OFF

// The position in this array is the identity of a message: removing or inserting an entry in the
// middle shifts every later index and catalogue id. Changing the conversions of a text changes
// what its callers must pass; entry 30, for instance, needs two strings. A forgotten comma joins
// two neighbouring texts into one entry.
constexpr const char *kTexts[] = {
    /* 0 */ "<DTM:%s>",
    /* 1 */ "<version-unknown>",
    /* 2 */ "<vob-pn-unknown>",
    /* 3 */ "<? ? ?>",
    /* 4 */ "in makefile",
    /* 5 */ "accessed",
    /* 6 */ "read",
    /* 7 */ "written",
    /* 8 */ "in initial wd path",
    /* 9 */ "new derived object",
    /* 10 */ "referenced derived object",
    /* 11 */ "created",
    /* 12 */ "Bad sub-derived-object selector wildcard: \"%s\"\n",
    /* 13 */ "Sub-derived-object matching \"%s\" not found in \"%s\".\n",
    /* 14 */ BOLD("Object has multiple versions:") "\n",
    /* 15 */ "%5d %s " BOLD("[skipped]") "\n",
    /* 16 */ "%5d %s " BOLD("[used]") "\n",
    /* 17 */ "%5d %s <%s> " BOLD("[skipped]") "\n",
    /* 18 */ "%5d %s <%s> " BOLD("[used]") "\n",
    /* 19 */ BOLD("Object has no checked-in element version:") "\n",
    /* 20 */ "Error was detected in config record for target \"%s\".\n",
    /* 21 */ "Unable to fetch config record for \"%s\" from view \"%s:%s\" : %s.\n",
    /* 22 */ "Unable to fetch config record from view \"%s:%s\" : %s.\n",
    /* 23 */ "More than one replica of a vob family is mounted. Using \"%s\"\n",
    /* 24 */ "noncritical",
    /* 25 */ "incremental repository",
    /* 26 */ "incremental target",
    /* 27 */ "merged from previous CR",
    /* 28 */ "overwritten via rename",
    /* 29 */ "Unable to fetch config record for \"%s\".\n",
    /* 30 */ "Error was detected in config record for target \"%s\" built in view \"%s\".\n",
    /* 31 */ "version-extended name",
    /* 32 */ "Advertising non-shareable derived objects to be shareable by other views...\n",
    /* 33 */ "Derived object \"%s\" is now shareable.\n",
    /* 34 */ "Unable to advertise non-shareable derived object \"%s\": %s.\n",
    /* 35 */ "Unable to advertise missing non-shareable derived object\n  \"%s\"\n",
    /* 36 */ "Error computing build script hash for config record: %s\n",
    /* 37 */ "Unable to advertise non-shareable derived object (or some sibling of):\n\"%s\": %s.\n",
    /* 38 */ "Non-shareable derived objects cannot be shopped for or winked in by other views.\n",
    /* 39 */ "Error computing pathname of derived object \"%s\".\n",
    /* 40 */ "primary dep",
    /* 41 */ "Working directory view \"%s\" does not match set view \"%s\"\n",
    /* 42 */ "Will set view to \"%s\"\n",
    /* 43 */ "View \"%s:%s\" cannot fetch config record for\nsub-DO \"%s\", which was a shareable "
             "object.  No other shareable objects in any view\nreferenced the sub-DO, so its CR "
             "was deleted.\n",
    /* 44 */ "Multiple object registry entries with the same UUID for view \"%s\", using first.\n",
    /* 45 */ "dir in makefile",
    /* 46 */ BOLD("Object references VOB not recorded in CR:") "\n",
    /* 47 */ "      %s <vob_index=%d> " BOLD("[skipped]") "\n",
    /* 48 */ "Invalid multibyte character: %s\n",
    /* 49 */ "CR object index %d exceeds bounds of CR name table.\n",
    /* 50 */ "Non-shareable derived object \"%s\" is missing, ignored.\n",
};
constexpr size_t kCount = sizeof kTexts / sizeof kTexts[0];
// Stops the build when the array and the header's count differ, as after a lost comma or an entry
// added on one side only. Two swapped texts pass unnoticed.
static_assert(kCount == CR_UTL_MSG_COUNT);

#undef BOLD

// The catalogue numbers the texts from 1 in table order.
constexpr cm::SequentialIds<kCount> kIds;

// With 51 texts, index 0 has id 1 and index 50 has id 51. The table only points at kTexts and
// kIds, which have static storage and so outlive every user.
const imsg_msg_table_t kTable = {"cm_lib", "cm/cr_utl", 58, kCount, kTexts, kIds.ids};

}  // namespace cr_utl_msgs
}  // namespace

// Each call gives the same address of constant storage, which the caller neither frees nor
// changes.
extern "C" const imsg_msg_table_t *_cr_utl_cm_msg_table_adr(void) { return &cr_utl_msgs::kTable; }
