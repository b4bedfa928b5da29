// Private to lib/i18n: the failure reports that the chunk iterators and the charset-to-charset
// iterators share.
#ifndef I18N_I18N_ITER_PRIV_H
#define I18N_I18N_ITER_PRIV_H

#include <stddef.h>

#include <string>

namespace i18n {

// "\x" and the unsigned value in lower-case hexadecimal without leading zeros, for each unit.
std::string hex_form(const char *units, size_t count);
std::string hex_form(const char16_t *units, size_t count);

// Message 1: up to five bytes of the input starting one byte before `read`, and that start's
// distance from `start`.
void print_to_unicode_failure(const char *start, const char *read, const char *end);

}  // namespace i18n

#endif
