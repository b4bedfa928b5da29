// The records of outside servers in the host root (<root>/<dir>/<host>.conf, "key = value"
// lines, "#" comments), shared by the stand-ins of the location broker and the credentials
// mapper.
#ifndef NT_HOST_HOST_RECORD_PRIV_H
#define NT_HOST_HOST_RECORD_PRIV_H

#include <functional>
#include <string_view>
#include <vector>

namespace nthost {

// s without its leading and trailing blanks (and a trailing carriage return).
std::string_view record_trim(std::string_view s);
// The fields of s between the separators, each trimmed; one field for a text without one.
std::vector<std::string_view> record_split(std::string_view s, char sep);
// Calls fn(key, value) for each line of the record of `host` in <root>/<dir>, in order.  False
// when the host name makes no record name (empty, "." or "..", longer than 255 bytes) or the
// record cannot be read; a record past 1 MiB is not read.  Throws std::bad_alloc when memory
// runs out.
bool read_record(std::string_view dir, std::string_view host,
                 const std::function<void(std::string_view, std::string_view)> &fn);

}  // namespace nthost

#endif
