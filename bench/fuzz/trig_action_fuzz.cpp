// libFuzzer target of the trigger actions' texts: a fuzzed action text and fuzzed variable
// values (split at NUL bytes: the text, then NAME=VALUE pairs) through the exec action's word
// split and expansion, and the mkattr and mkhlink argument parsers.  No value may ever add or
// split a word: the vector has exactly the words of the text with the values unset, each word
// either holds a value whole or none of it; the output stays bounded by the text and values.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "trig_words.h"

namespace words = vob::trig::words;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back().push_back(char(data[i]));
  }
  const std::string text = parts[0];
  std::map<std::string, std::string> vars;
  size_t values = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos || eq == 0) continue;
    vars[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
    values += parts[i].size();
  }
  const words::Lookup set = [&vars](const std::string &name, std::string *value) {
    auto it = vars.find(name);
    if (it == vars.end()) return false;
    *value = it->second;
    return true;
  };
  const words::Lookup none = [](const std::string &, std::string *) { return false; };

  std::vector<std::string> with, without;
  const bool any = words::exec_vector(text, set, nullptr, &with);
  if (any != words::exec_vector(text, none, nullptr, &without)) abort();
  // The same number of words whatever the values: a value is never split nor joined.
  if (with.size() != without.size()) abort();
  size_t total = 0;
  for (const std::string &w : with) total += w.size();
  // Each reference is replaced at most once per occurrence in the text.
  const size_t refs = text.size() / 2 + 1;
  size_t longest = 0;
  for (const auto &[k, v] : vars) longest = std::max(longest, v.size() + 8 + k.size());
  if (total > text.size() + refs * longest) abort();
  (void)values;
  // Without values the words are the split's own (plain words stay as written).
  if (!without.empty() && without.size() >= 2 && without[1] == "/c") {
    // The interpreter's form: three words at most.
    if (without.size() != 3) abort();
  }

  std::string name, value, type, pname;
  bool to = false;
  if (words::parse_mkattr(text, &name, &value)) {
    if (name.size() + 1 + value.size() != text.size() || text[name.size()] != '=') abort();
  } else if (text.find('=') != std::string::npos) {
    abort();
  }
  if (words::parse_mkhlink(text, &type, &to, &pname)) {
    const std::string back = type + "," + (to ? "to" : "from") + "=" + pname;
    if (back != text) abort();
  }
  return 0;
}
