// The files the stand-in's database dump and load programs hand over: the dump program writes
// "vobdb.dump" naming the database it dumped; the load program reads it and writes
// "vobdb.load" into the database directory it made, naming the same database (and the schema
// it was asked for).  The VOB database stand-in reads "vobdb.load" when a database it does not
// know is opened.
//
// Both are text: a first line naming the form ("vobdb.dump 1", "vobdb.load 1"), then one
// "key=value" line each, every line ended by a line feed.  Keys: "source" (once, 1 to 1,024
// bytes, no control character) and, in the load file only, "schema" (once, decimal, 0 to
// 2^31 - 1).  Anything else, a file over 64 KiB included, does not read.
#ifndef QL_TESTBED_VOBDB_DUMPLOAD_DUMPFILE_H
#define QL_TESTBED_VOBDB_DUMPLOAD_DUMPFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vobdb::dumpload {

inline constexpr const char *kDumpName = "vobdb.dump";
inline constexpr const char *kLoadName = "vobdb.load";
inline constexpr size_t kMaxFile = 64 * 1024;
inline constexpr size_t kMaxSource = 1024;

struct HandOver {
  std::string source;      // the dumped database's pathname, as the dump program was given it
  bool has_schema = false;  // the load program's "-schema"
  int32_t schema = 0;
};

// The file's text; false when `h` cannot be written in it (a source the reader would refuse).
bool write_dump(const HandOver &h, std::string *text);
bool write_load(const HandOver &h, std::string *text);
// Reads a file's text into *h; false (with *h unspecified) when it does not read.
bool read_dump(std::string_view text, HandOver *h);
bool read_load(std::string_view text, HandOver *h);

// --- The programs' record of their runs: <host root>/vobdb_programs/runs, one record per run
// appended in one write: "run", then one "<length>:<bytes>" line per field (the program as its
// vector names it, the working directory in the host's form, each further argument), then
// "end".  A program's exit status is the decimal number in
// <host root>/vobdb_programs/<name>.exit, <name> the program's file name without ".exe"
// (0 without the file).  A signal number in <host root>/vobdb_programs/<name>.signal is sent
// to the program's parent before it exits. ---

struct ProgramRun {
  std::string program;
  std::string cwd;
  std::vector<std::string> args;  // after the program
};
std::string encode_run(const ProgramRun &run);
// Every whole record of a runs file, in order.
std::vector<ProgramRun> decode_runs(std::string_view text);

}  // namespace vobdb::dumpload

#endif
