// The descriptions kormake writes: text from a FILE_ID.DIZ (or DESC.SDI), a
// DESCRIPT.ION line or a FILES.BBS entry, cleaned the way boards clean them,
// and the names the catalogue can hold.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kormake {

// The door shows description lines of 40 characters. The import adds a
// blank after the text of every listing line and splits a line that fills
// all 40 at its last blank, so the lines written are at most 39 wide: each
// arrives in the catalogue as written or joined to the line before it.
constexpr std::size_t kLineWidth = 39;
constexpr std::size_t kMostLines = 10;  // the lines an entry holds

// Cleans description text (code page 437 bytes): a Ctrl-Z ends it; ANSI
// escape sequences and every other control character are taken out (a TAB
// becomes blanks to the next multiple of 8); lines end at CR LF, LF or CR;
// blanks at both ends of a line and empty lines are dropped; each line is
// wrapped at its last blank within kLineWidth (a longer word is cut); at
// most kMostLines lines are kept. Bytes 80h to FFh stay as they are.
std::vector<std::string> CleanDescription(std::string_view raw);

// The text with a to z in capitals (code page 437 letters stay as they are).
std::string UpperCase(std::string_view s);

// The name as the catalogue holds it (a to z upper-cased, a name without a
// dot given the dot the import gives it: README is README.), or empty with
// *why saying what it cannot hold: a name longer than 8.3, more than one
// dot, no name before the dot, or a character a DOS name cannot have.
std::string CatalogueName(std::string_view name, std::string* why);

// The descriptions a directory's DESCRIPT.ION gives, by upper-cased file
// name (the raw text of each, lines separated by LF). A line is a name (or
// a name in double quotes) and its description after blanks; a line ending
// in 04h C2h holds several lines separated by the two characters "\n".
std::map<std::string, std::string> ParseDescriptIon(std::string_view text);

// The descriptions a directory's FILES.BBS gives, by upper-cased file name:
// a line that starts with a name starts an entry (its text after the
// blanks that follow the name); lines that start with blanks continue it
// (a "|" or "+" in front of their text is dropped); any other line ends it.
std::map<std::string, std::string> ParseFilesBbs(std::string_view text);

}  // namespace kormake
