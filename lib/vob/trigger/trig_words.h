// Private to lib/vob/trigger (and its fuzz target): how an exec action's text becomes the
// argument vector of its child, and how the built-in actions' arguments are parsed.  Pure
// text work over a lookup of the environment, so that no value can change the words.
#ifndef VOB_TRIGGER_TRIG_WORDS_H
#define VOB_TRIGGER_TRIG_WORDS_H

#include <strings.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace vob::trig::words {

// A variable's value, or false when it is not set.
using Lookup = std::function<bool(const std::string &name, std::string *value)>;

inline bool is_space(char c) { return c == ' ' || c == '\t'; }

// One word of a command line by the runner's rules (white space separates words outside
// quotes; an apostrophe or double quote opens a section the same character closes; a caret
// makes the next character literal).  `raw` receives the word's characters as written, with
// `literal[i]` telling whether character i came from inside quotes or after a caret; `pos`
// moves past the word.  False at the end of the line.
inline bool next_word(const std::string &line, size_t *pos, std::string *word) {
  size_t i = *pos;
  while (i < line.size() && is_space(line[i])) ++i;
  if (i >= line.size() || line[i] == '\n') {
    *pos = i;
    return false;
  }
  word->clear();
  char quote = 0;
  while (i < line.size() && line[i] != '\n') {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        *word += c;
      ++i;
      continue;
    }
    if (is_space(c)) break;
    if (c == '"' || c == '\'') {
      quote = c;
      ++i;
      continue;
    }
    if (c == '^') {
      ++i;
      while (i < line.size() && is_space(line[i])) ++i;
      if (i < line.size() && line[i] != '\n') *word += line[i++];
      continue;
    }
    *word += c;
    ++i;
  }
  *pos = i;
  return true;
}

// The words of a line, before any expansion.
inline std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  size_t pos = 0;
  std::string w;
  while (next_word(line, &pos, &w)) out.push_back(w);
  return out;
}

// %NAME% references replaced inside one word by the variables' values; an unset name (or a
// lone "%") stays as written.  The value is data: nothing in it is looked at again.
inline std::string expand_word(const std::string &word, const Lookup &lookup) {
  std::string out;
  size_t i = 0;
  while (i < word.size()) {
    if (word[i] != '%') {
      out += word[i++];
      continue;
    }
    const size_t close = word.find('%', i + 1);
    if (close == std::string::npos || close == i + 1) {
      out += word[i++];
      continue;
    }
    const std::string name = word.substr(i + 1, close - i - 1);
    std::string value;
    if (lookup(name, &value))
      out += value;
    else
      out += word.substr(i, close - i + 1);
    i = close + 1;
  }
  return out;
}

inline bool shell_name(const std::string &name) {
  if (name.empty() || !(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The command interpreter's text: each %NAME% of a set variable becomes a reference the shell
// reads from its environment ("${NAME}", quoted unless it stands in a quoted section already),
// so that no value is ever part of the shell text.
inline std::string shell_text(const std::string &text, const Lookup &lookup) {
  std::string out;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      out += c;
      ++i;
      continue;
    }
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    const size_t close = text.find('%', i + 1);
    if (close == std::string::npos || close == i + 1) {
      out += c;
      ++i;
      continue;
    }
    const std::string name = text.substr(i + 1, close - i - 1);
    std::string value;
    if (shell_name(name) && lookup(name, &value))
      out += quoted ? "${" + name + "}" : "\"${" + name + "}\"";
    else
      out += text.substr(i, close - i + 1);
    i = close + 1;
  }
  return out;
}

inline std::string leaf_of(const std::string &path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The argument vector of an exec action: the words, each expanded; or, when the program is the
// command interpreter with "/c", the interpreter, "/c" and the rest of the line as shell text.
// False for a line without words.
inline bool exec_vector(const std::string &line, const Lookup &lookup, const char *comspec,
                        std::vector<std::string> *argv) {
  argv->clear();
  size_t pos = 0;
  std::string program;
  if (!next_word(line, &pos, &program)) return false;
  const std::string leaf = leaf_of(program);
  const bool interpreter = strcasecmp(leaf.c_str(), "cmd") == 0 ||
                           strcasecmp(leaf.c_str(), "cmd.exe") == 0 ||
                           (comspec != nullptr && *comspec != '\0' &&
                            strcasecmp(comspec, program.c_str()) == 0);
  if (interpreter) {
    size_t after = pos;
    std::string flag;
    if (next_word(line, &after, &flag) && strcasecmp(flag.c_str(), "/c") == 0) {
      while (after < line.size() && is_space(line[after])) ++after;
      size_t end = line.find('\n', after);
      if (end == std::string::npos) end = line.size();
      argv->push_back(program);
      argv->push_back(flag);
      argv->push_back(shell_text(line.substr(after, end - after), lookup));
      return true;
    }
  }
  for (const std::string &w : split(line)) argv->push_back(expand_word(w, lookup));
  return true;
}

// mklabel's argument is the label type's name.  mkattr: "NAME=VALUE" split at the first "=";
// false without one.
inline bool parse_mkattr(const std::string &text, std::string *name, std::string *value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

// mkhlink: "TYPE,DIRECTION=PATHNAME" with the direction "to" or "from" (*to set for "to");
// false for any other shape.
inline bool parse_mkhlink(const std::string &text, std::string *type, bool *to,
                          std::string *pname) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const std::string rest = text.substr(comma + 1);
  const size_t eq = rest.find('=');
  if (eq == std::string::npos) return false;
  const std::string dir = rest.substr(0, eq);
  if (dir != "to" && dir != "from") return false;
  *type = text.substr(0, comma);
  *to = dir == "to";
  *pname = rest.substr(eq + 1);
  return true;
}

}  // namespace vob::trig::words

#endif
