// Locale texts of a language id: ISO names and the abbreviated language name.
#include "host/host_locale.h"

#include <cstring>

#include "host/host_uilang.h"

namespace {

struct Locale {
  uint16_t id;
  const char *language;  // ISO 639
  const char *country;   // ISO 3166; empty for a neutral language
  const char *abbrev;    // only for the neutral languages: the others are host_uilang's
};

// Neutral languages have the abbreviated name of their most common country's form.
const Locale kLocales[] = {
    {0x0409, "en", "US", nullptr}, {0x0809, "en", "GB", nullptr}, {0x0C09, "en", "AU", nullptr},
    {0x1009, "en", "CA", nullptr}, {0x1409, "en", "NZ", nullptr}, {0x1809, "en", "IE", nullptr},
    {0x0407, "de", "DE", nullptr}, {0x0807, "de", "CH", nullptr}, {0x0C07, "de", "AT", nullptr},
    {0x040C, "fr", "FR", nullptr}, {0x080C, "fr", "BE", nullptr}, {0x0C0C, "fr", "CA", nullptr},
    {0x100C, "fr", "CH", nullptr}, {0x0410, "it", "IT", nullptr}, {0x0810, "it", "CH", nullptr},
    {0x0C0A, "es", "ES", nullptr}, {0x080A, "es", "MX", nullptr}, {0x0416, "pt", "BR", nullptr},
    {0x0816, "pt", "PT", nullptr}, {0x0413, "nl", "NL", nullptr}, {0x0813, "nl", "BE", nullptr},
    {0x041D, "sv", "SE", nullptr}, {0x0406, "da", "DK", nullptr}, {0x040B, "fi", "FI", nullptr},
    {0x0414, "nb", "NO", nullptr}, {0x0415, "pl", "PL", nullptr}, {0x0405, "cs", "CZ", nullptr},
    {0x040E, "hu", "HU", nullptr}, {0x0419, "ru", "RU", nullptr}, {0x041F, "tr", "TR", nullptr},
    {0x0408, "el", "GR", nullptr}, {0x0411, "ja", "JP", nullptr}, {0x0412, "ko", "KR", nullptr},
    {0x0404, "zh", "TW", nullptr}, {0x0804, "zh", "CN", nullptr}, {0x0C04, "zh", "HK", nullptr},
    {0x1004, "zh", "SG", nullptr},
    {0x0009, "en", "", "ENU"},     {0x0007, "de", "", "DEU"},     {0x000C, "fr", "", "FRA"},
    {0x0010, "it", "", "ITA"},     {0x000A, "es", "", "ESN"},     {0x0016, "pt", "", "PTB"},
    {0x0013, "nl", "", "NLD"},     {0x001D, "sv", "", "SVE"},     {0x0006, "da", "", "DAN"},
    {0x000B, "fi", "", "FIN"},     {0x0014, "nb", "", "NOR"},     {0x0015, "pl", "", "PLK"},
    {0x0005, "cs", "", "CSY"},     {0x000E, "hu", "", "HUN"},     {0x0019, "ru", "", "RUS"},
    {0x001F, "tr", "", "TRK"},     {0x0008, "el", "", "ELL"},     {0x0011, "ja", "", "JPN"},
    {0x0012, "ko", "", "KOR"},     {0x0004, "zh", "", "CHS"},
};

const Locale *host_locale_find(uint16_t id) {
  for (const Locale &l : kLocales)
    if (l.id == id) return &l;
  return nullptr;
}

int put(const char *text, char *buf, int size) {
  if (!text || !*text) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = int(std::strlen(text)) + 1;
  if (size < n) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buf, text, size_t(n));
  return n;
}

}  // namespace

int host_get_locale_info(uint16_t langid, uint32_t what, char *buf, int size) {
  const Locale *l = host_locale_find(langid);
  switch (what) {
    case HOST_LOCALE_SISO639LANGNAME: return put(l ? l->language : nullptr, buf, size);
    case HOST_LOCALE_SISO3166CTRYNAME: return put(l ? l->country : nullptr, buf, size);
    case HOST_LOCALE_SABBREVLANGNAME: {
      char abbrev[8];
      if (host_uilang_abbrev(langid, abbrev, sizeof abbrev)) return put(abbrev, buf, size);
      return put(l ? l->abbrev : nullptr, buf, size);
    }
    default:
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return 0;
  }
}
