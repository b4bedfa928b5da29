// The line cycle of RFC 2047 encoded words.
#include "i18n/i18n_mime_utils.h"

#include "ks/pfm.h"

namespace {

// The source name and line that the kind's assertion text carries.
constexpr const char *kSource = "i18n_mime_encoding";
constexpr int kKindLine = 181;

// The smallest unit an encoded word must have room for: one escaped byte ("=XX") of
// quoted-printable, one group of base64.
constexpr int32_t kQUnit = 3;
constexpr int32_t kBUnit = 4;

}  // namespace

namespace i18n_mime {

HeaderLineCycle::HeaderLineCycle(const char *charset, i18n_mime_encoding_t e_type)
    : LineCycle(i18n::kHeaderLineLimit, nullptr, i18n::kWordClose, i18n::kHeaderSeparator) {
  if (e_type == I18N_MIME_NONE) {
    pfm_assert_fail("e_type != I18N_MIME_NONE", kSource, kKindLine);
  }
  const bool base64 = e_type == I18N_MIME_BASE64;
  std::string open = "=?";
  open += charset != nullptr ? charset : "";
  open += base64 ? "?B?" : "?Q?";
  set_open_text(open);
  // A name that leaves a word no room for one unit would make every unit assert, or an encoder
  // open word after word without progress: such a cycle is refused here instead.
  if (get_num_bytes_avail() < (base64 ? kBUnit : kQUnit)) {
    set_error();
  }
}

}  // namespace i18n_mime
