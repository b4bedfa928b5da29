// The classic Unix option parser.
#include <cstdio>
#include <cstring>

#include "nt/unixemu.h"

// Walks a command line one option character per call. The place is kept between calls in
// unix_nt_optind and position, so two scans cannot be interleaved. With opts "ab", the argument
// "-ab" yields 'a', then 'b', and only then does the index move on.
int unix_nt_optind = 1;
int unix_nt_opterr = 1;
int unix_nt_optopt = 0;
char *unix_nt_optarg = nullptr;

namespace {

// The position of the next option character inside argv[optind].
int position = 1;

const char *unixemu_getopt_program_name(const char *argv0) {
  if (!argv0) return "";
  const char *slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

void complain(char *const argv[], const char *what, int c) {
  if (unix_nt_opterr)
    std::fprintf(stderr, "%s: %s -- %c\n", unixemu_getopt_program_name(argv[0]), what, c);
}

}  // namespace

int unix_nt_getopt(int argc, char *const argv[], const char *opts) {
  // A caller that moved optind itself starts a new argument.
  if (position != 1 && (unix_nt_optind >= argc || !argv[unix_nt_optind] ||
                        std::strlen(argv[unix_nt_optind]) <= size_t(position)))
    position = 1;
  if (position == 1) {
    if (unix_nt_optind >= argc || !argv[unix_nt_optind] || argv[unix_nt_optind][0] != '-')
      return -1;
    // Only the first two characters are compared, so a longer argument such as "--x" also ends the
    // scan and is stepped over.
    if (std::strncmp(argv[unix_nt_optind], "--", 2) == 0) {
      ++unix_nt_optind;
      return -1;
    }
  }
  const char *arg = argv[unix_nt_optind];
  // A lone "-" is read as the option character "-", which ends the argument.
  bool lone = arg[1] == '\0';
  int c = lone ? '-' : static_cast<unsigned char>(arg[position]);
  bool at_end = lone || arg[position + 1] == '\0';
  unix_nt_optopt = c;
  // A colon in opts marks an option that takes an argument, so it never matches as an option.
  const char *entry = c == ':' ? nullptr : std::strchr(opts, c);
  if (!entry) {
    // An unlisted lone "-" stays unconsumed, as an operand.
    if (c == '-') return -1;
    if (at_end) {
      ++unix_nt_optind;
      position = 1;
    } else {
      ++position;
    }
    complain(argv, "illegal option", c);
    return '?';
  }
  if (entry[1] != ':') {
    unix_nt_optarg = nullptr;
    if (at_end) {
      ++unix_nt_optind;
      position = 1;
    } else {
      ++position;
    }
    return c;
  }
  // With "o:", "-ofile" gives "file" from position 2; "-o file" takes the next element.
  if (!at_end) {
    unix_nt_optarg = const_cast<char *>(arg + position + 1);
    ++unix_nt_optind;
  } else if (++unix_nt_optind >= argc) {
    // unix_nt_optarg keeps its earlier value here; unix_nt_optopt names the option.
    position = 1;
    complain(argv, "option requires an argument", c);
    return '?';
  } else {
    unix_nt_optarg = argv[unix_nt_optind++];
  }
  position = 1;
  return c;
}
