// The element checker's message table and the element's display name.  The session itself
// (ck_elem_session) is still a least form (ck_session_least.cpp).
#include <cstring>

#include "ck_priv.h"
#include "msg_rows.h"
#include "tbs/tbs_uuid.h"
#include "vob/check/ck_elem.h"
#include "vob/check/ck_utl.h"
#include "vob/session/map_cache_obj.h"

namespace {

constexpr const char kModule[] = "ck_elem";

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Performing element integrity checking / fixing.\n"},
    /* 1 */ {2, "Completed element integrity checking / fixing.\n"},
    /* 2 */ {4, "The ability to do optimized rebinds with subset alternate containers for multi-container elements is not yet implemented.\n"},
    /* 3 */ {5, "Cloned an existing container for %d (out of %d) versions.\n"},
    /* 4 */ {6, "Attempting an optimized rebind. \nEvaluating %d alternate containers for version \"%s\"\n"},
    /* 5 */ {7, "No acceptable alternate containers available for an optimized rebind. \nResorting to unoptimized processing.\n"},
    /* 6 */ {8, "Unable to create temporary file: %s.\n"},
    /* 7 */ {9, "No data for version \"%s\" in alternate container \"%s\"\n"},
    /* 8 */ {10, "Version size mismatch for \"%s\" and cleartext file \"%s\". Expected %I64d, got %I64d bytes.\n"},
    /* 9 */ {12, "Searching pools for the element's containers...\n"},
    /* 10 */ {13, "Scanning: %s\n"},
    /* 11 */ {14, "Unable to scan '%s': %s.\n"},
    /* 12 */ {15, "Unable to cleanly close scan cursor.\n"},
    // Keeps its place and is never printed.
    /* 13 */ {16, ""},
    /* 14 */ {17, "Found %d alternate related containers.\n"},
    /* 15 */ {19, "Constructing new containers...\n"},
    // Keeps its place and is never printed.
    /* 16 */ {20, ""},
    /* 17 */ {21, "The predecessor data for version %s has changed.\n"},
    /* 18 */ {22, "\nThe desired predecessor data from '%s' could not be found. \nThe predecessor data will now be version '%s'. \n\n"},
    /* 19 */ {24, "Unable to find the data (cleartext) of %d versions (out of %d):\n"},
    /* 20 */ {25, "    %s \x01\x01" "1B%s\x01\x01" "0B %s\n"},
    /* 21 */ {26, "%d of these versions are \"interesting\" (i.e. have labels, \nsub-branches, attributes or hyperlinks).\n"},
    /* 22 */ {29, "\x01\x01" "1B\nDo you want to continue and update the VOB database \x01\x01" "0B\n(including \x01\x01" "1Birreversibly\x01\x01" "0B making %d versions 'ndata')?"},
    /* 23 */ {31, "\x01\x01" "1B\nAll %d versions were successfully recovered. \nProceed to update the VOB database?\x01\x01" "0B"},
    /* 24 */ {32, "\n\x01\x01" "1BOK. Updating the VOB database...\x01\x01" "0B\n"},
    /* 25 */ {33, "Cleaning up unused containers...\n"},
    /* 26 */ {34, "\x01\x01" "1BThe VOB database has been updated with the fixes.\x01\x01" "0B\n"},
    /* 27 */ {35, "\x01\x01" "1BThe VOB database has NOT been updated.\x01\x01" "0B\n"},
    /* 28 */ {36, "\x01\x01" "1BThe VOB database MAY have been updated with the fixes.\x01\x01" "0B\n"},
    /* 29 */ {37, "Fixing element with %d missing containers (out of %d)...\n"},
    /* 30 */ {46, "Unable to unlock the element! You will need to \n do this manually with: 'qltool unlock'\n"},
    /* 31 */ {47, "\x01\x01" "1BThe element is now unlocked.\x01\x01" "0B\n"},
    /* 32 */ {48, "\x01\x01" "1BThe element is now locked.\x01\x01" "0B\n"},
    /* 33 */ {49, "Getting element info...\n"},
    /* 34 */ {50, "Unable to determine manager for type \"%s\"\n"},
    /* 35 */ {51, "Checking status of %d referenced containers in pool \"%s\"...\n"},
    /* 36 */ {55, "The VOB database has %d malformed container references.\n"},
    /* 37 */ {56, "These problems disable the ability to actually fix problems.\n"},
    /* 38 */ {57, "\x01\x01" "1B'Force Version Rebind' Mode is ENABLED.\x01\x01" "0B\n"},
    /* 39 */ {58, "\x01\x01" "1B'Optimized Rebind' Processing is DISABLED.\x01\x01" "0B\n"},
    /* 40 */ {59, "\x01\x01" "1B\n!!! Version cleartext size consistency check is DISABLED. !!!\nDON'T CONTINUE IF THIS ISN'T INTENDED!\n\n\x01\x01" "0B"},
    /* 41 */ {60, "Element (dbid '%d') does not exist.\n"},
    /* 42 */ {61, "Not a file element (dbid '%d').\n"},
    /* 43 */ {62, "Processing element \x01\x01" "1B\"%s\"\x01\x01" "0B.\n"},
    /* 44 */ {64, "\x01\x01" "1B%d new 'ndata' versions created.\x01\x01" "0B\n"},
    /* 45 */ {66, "Unable to remove constructed temporary cleartext file \"%s\".\n"},
    /* 46 */ {69, "Element reconstruction processing was unable to locate \ndata for this version; making the version \"ndata\"\n"},
    /* 47 */ {70, "All version data was recovered.\n"},
    /* 48 */ {71, "Unable to recover data for %d versions. \nThese versions are now \"ndata\":\n"},
    /* 49 */ {72, "    %s\n"},
    /* 50 */ {73, "    %s (interesting)\n"},
    /* 51 */ {74, "Additional information for use by Orvex:\n"},
    /* 52 */ {75, "The element is healthy.\n"},
    /* 53 */ {77, "Fixed %d misprotected containers\n"},
    /* 54 */ {78, "Reconstructed containers (unable to locate data for %d versions.)\n"},
    /* 55 */ {79, "Reconstructed containers (all versions recovered).\n"},
    /* 56 */ {82, "No modifications were made.\n"},
    /* 57 */ {87, "The root version (%s) has no data.\n"},
    /* 58 */ {89, "Unable to process container \"%s\".\n"},
    /* 59 */ {90, "Unexpected pool directory for container \"%s\" : should be \"%s\"\n"},
    // Keeps its place and is never printed.
    /* 60 */ {91, ""},
    /* 61 */ {92, "Convert the container pathnames?"},
    /* 62 */ {93, "conversions are needed\n"},
    /* 63 */ {94, "Converted container pathnames.\n"},
    // Keeps its place and is never printed.
    /* 64 */ {95, ""},
    // Keeps its place and is never printed.
    /* 65 */ {96, ""},
    /* 66 */ {97, "Moving unreferenced containers to the pool's lost and found area...\n"},
    /* 67 */ {98, "The element is not setup correctly.\n"},
    /* 68 */ {99, "Element was modified by another process.\n"},
    /* 69 */ {100, "Unable to get element lock: already locked.\n"},
    /* 70 */ {101, "Unable to get element lock.\n"},
    /* 71 */ {102, "Locked for container setup processing."},
    /* 72 */ {103, "We will subsequently handle this missing container problem, continuing...\n"},
    /* 73 */ {104, "Element information changed, unable to complete container setup processing.  The element's containers have been renamed but the database still refers to the old names. Rerun setup processing.\n"},
    /* 74 */ {105, "Missing old-style containers were detected.  Attempting to locate and rebind to new containers.\n"},
    /* 75 */ {106, "Unable to fix missing containers.\n"},
    /* 76 */ {107, "Containers have been renamed but the database hasn't been updated. Rerun setup processing.\n"},
    /* 77 */ {108, "The oldest version that has missing data is:\n"},
    /* 78 */ {109, "Bypassing existing element lock.\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 79);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/ck_elem", 63, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

extern "C" {

const imsg_msg_table_t *_ck_elem_vob_msg_table_adr(void) { return &kTable; }

tbs_status_t ck_elem_get_elem_pname(vobh_t vobh, tbs_dbid_t element, const char *view_tag,
                                    size_t size, char *buffer) {
  tbs_status_t st = ck_utl_obj_to_pname(vobh, element, view_tag, size, buffer);
  if (st != 0 || (size > 0 && buffer[0] != '\0')) return st;
  // Without a pathname in the view the element is shown by its object id.
  tbs_oid_t oid{};
  if ((st = map_obj_get_oid(vobh, element, &oid)) != 0) return st;
  char text[64] = "";
  (void)tbs_oid_to_str(&oid, text);
  if (strlen(text) >= size) return vob::ck::too_small(kModule, __LINE__);
  memcpy(buffer, text, strlen(text) + 1);
  return 0;
}

}  // extern "C"
