// A directory type proposed from the lines of a listing, from what the
// import itself reads: the File column where the lines carry valid file
// names, Size where the numbers end in one column, Date where every date
// reads in the field's 8 columns, Description from the first column of text
// after them, Area (on request) from a column of small numbers before the
// names. And what a type reads from a listing, through the import's parser.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "doorfiles/dirtype.h"
#include "doorfiles/entry.h"

namespace kortypes {

// The lines of a listing as the import reads them (a line ends at CR LF, LF
// or CR, Ctrl-Z ends the file, a line is cut at 255). Returns a DOS error.
int ReadListingLines(const std::string& name, std::vector<std::string>* lines);

// What the import reads from the lines with a type (into area 1, without
// the catalogue): the entries as they would be stored last, by key 1.
struct Reading {
  int32_t lines = 0;
  int32_t fileLines = 0;      // lines read as entries
  int32_t continuations = 0;  // lines read as more description of an entry
  int32_t skipped = 0;        // every other line
  std::vector<int32_t> fileLineNumbers;                 // from 1
  std::map<std::string, doorfiles::FileEntry> entries;  // key 1 -> the entry stored last
};
Reading ReadWithType(const doorfiles::DirType& type, const std::vector<std::string>& lines,
                     bool multiArea);

struct Guess {
  bool found = false;        // a layout reads most of the lines that look like file lines
  std::string failure;       // why not, when !found
  doorfiles::DirType type;   // the proposed fields (no name, no sample lines)
  Reading reading;           // what the proposed type reads
  std::vector<std::string> leftOut;  // "Size: ..." for each field left out, and why
  std::vector<std::string> notes;    // what the type will read wrong or cut
};
Guess GuessType(const std::vector<std::string>& lines, bool withArea);

}  // namespace kortypes
