// Private to lib/vob/activity: the text of "ACT_VOB_MODCNT", which both activity layers keep:
// one line per component, "<component root oid>;<VOB oid>=<count>\n", or in the older form one
// per VOB, "<VOB oid>=<count>\n".  Any replica may write the text, so it is parsed field by
// field with every length checked: an id longer than an oid's text or no oid text, a count that
// is no 32-bit decimal number, or a line without "=" (or, in the current form, without ";") is
// malformed.  These are pure functions of the text.
#ifndef VOB_ACTIVITY_ACT_MODCNT_TEXT_PRIV_H
#define VOB_ACTIVITY_ACT_MODCNT_TEXT_PRIV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

namespace vob::modcnt {

inline constexpr const char kVar[] = "ACT_VOB_MODCNT";

// The longest oid text there is: anything longer is no id.
inline constexpr size_t kOidTextMax = 48;

// One line: the component root (the current form only), the VOB and the count.
struct Line {
  tbs_oid_t first{};
  tbs_oid_t vob{};
  uint32_t count = 0;
};

// Splits `text` at "\n" into lines of the current form (`current`) or the older one; false when
// a line is malformed.  A last line without "\n" is parsed like the others.  Empty pieces
// between two "\n" are skipped with `skip_empty`, else malformed.  Reads nothing outside
// `text`.
bool parse_lines(std::string_view text, bool current, bool skip_empty, std::vector<Line> *out);

// Whether the text is of the current form: it holds a ";" anywhere.
inline bool current_form(std::string_view text) {
  return text.find(';') != std::string_view::npos;
}

// The text form of an oid.
std::string oid_text(const tbs_oid_t &oid);

bool is_null(const tbs_oid_t &oid);

// Where `key` starts a line of `text`; npos when no line starts with it.
size_t find_key(std::string_view text, std::string_view key);

// The text with the line of `key` (else, when `fallback` is not empty, the line of `fallback`)
// taken out, each found only at a line start, and `key` followed by `count` and "\n" appended:
// false when the line found has no "\n" at its end.
bool replace_line(std::string_view text, std::string_view key, std::string_view fallback,
                  uint32_t count, std::string *out);

}  // namespace vob::modcnt

#endif
