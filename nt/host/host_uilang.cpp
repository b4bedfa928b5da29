// The user-interface language, taken from the Linux locale variables.
#include "host/host_uilang.h"

#include <stdlib.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Language {
  const char *posix;   // language_COUNTRY
  uint16_t id;
  const char *abbrev;
};

// The first row of a language is the one a locale without a known country gets.
const Language kLanguages[] = {
    {"en_US", 0x0409, "ENU"}, {"en_GB", 0x0809, "ENG"}, {"en_AU", 0x0C09, "ENA"},
    {"en_CA", 0x1009, "ENC"}, {"en_NZ", 0x1409, "ENZ"}, {"en_IE", 0x1809, "ENI"},
    {"de_DE", 0x0407, "DEU"}, {"de_CH", 0x0807, "DES"}, {"de_AT", 0x0C07, "DEA"},
    {"fr_FR", 0x040C, "FRA"}, {"fr_BE", 0x080C, "FRB"}, {"fr_CA", 0x0C0C, "FRC"},
    {"fr_CH", 0x100C, "FRS"}, {"it_IT", 0x0410, "ITA"}, {"it_CH", 0x0810, "ITS"},
    {"es_ES", 0x0C0A, "ESN"}, {"es_MX", 0x080A, "ESM"}, {"pt_BR", 0x0416, "PTB"},
    {"pt_PT", 0x0816, "PTG"}, {"nl_NL", 0x0413, "NLD"}, {"nl_BE", 0x0813, "NLB"},
    {"sv_SE", 0x041D, "SVE"}, {"da_DK", 0x0406, "DAN"}, {"fi_FI", 0x040B, "FIN"},
    {"nb_NO", 0x0414, "NOR"}, {"pl_PL", 0x0415, "PLK"}, {"cs_CZ", 0x0405, "CSY"},
    {"hu_HU", 0x040E, "HUN"}, {"ru_RU", 0x0419, "RUS"}, {"tr_TR", 0x041F, "TRK"},
    {"el_GR", 0x0408, "ELL"}, {"ja_JP", 0x0411, "JPN"}, {"ko_KR", 0x0412, "KOR"},
    {"zh_TW", 0x0404, "CHT"}, {"zh_CN", 0x0804, "CHS"}, {"zh_HK", 0x0C04, "ZHH"},
    {"zh_SG", 0x1004, "ZHI"},
};
constexpr uint16_t kUsEnglish = 0x0409;

// The locale's name, looked at in place: the id has no failure to report, so it needs no memory.
std::string_view locale_name() {
  for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = getenv(var);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace

uint16_t host_uilang_id() {
  // host.conf's "ui.language" (a language id, decimal or 0x...) stands for the user's choice of
  // a display language in the system's settings.  Reading it needs memory; without any, the
  // locale decides as it does without the setting.
  long set = host_no_throw_with([] { return -1L; }, [] {
    std::string text = host_setting("ui.language");
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && v >= 0 && v <= 0xFFFF ? v : -1L;
  });
  if (set >= 0) return uint16_t(set);
  std::string_view name = locale_name();
  // "de_DE.UTF-8@euro" -> "de_DE"
  name = name.substr(0, name.find_first_of(".@"));
  std::string_view lang = name.substr(0, name.find('_'));
  if (lang.empty() || name == "C" || name == "POSIX") return kUsEnglish;
  const Language *first_of_lang = nullptr;
  for (const Language &l : kLanguages) {
    if (name == l.posix) return l.id;
    if (!first_of_lang && lang.size() == 2 && std::strncmp(l.posix, lang.data(), 2) == 0)
      first_of_lang = &l;
  }
  return first_of_lang ? first_of_lang->id : kUsEnglish;
}

bool host_uilang_abbrev(uint16_t langid, char *buf, size_t size) {
  for (const Language &l : kLanguages) {
    if (l.id != langid) continue;
    if (size < 4) {
      host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(buf, l.abbrev, 4);
    return true;
  }
  host_set_last_error(NT_ERROR_INVALID_PARAMETER);
  return false;
}
