// kortypes: the directory types of LISTMILL.DAT without the full-screen
// editor, and a type proposed from a sample listing.
//
//   kortypes list
//   kortypes show N
//   kortypes add NAME [FIELDS] [--sample FILE]
//   kortypes set N FIELDS
//   kortypes delete N
//   kortypes sample N FILE
//   kortypes guess LISTING [--with-area] [--add NAME]
//
// LISTMILL.DAT is read and written through the calls CONFIG uses, so the
// records are the same bytes and a delete goes through LISTMILL.OLD.
#pragma once

#include <string>
#include <vector>

namespace kortypes {

// Exit codes.
constexpr int kOk = 0;
constexpr int kRefused = 1;   // a limit, a type that is not there, 255 types, no layout found
constexpr int kUsage = 2;     // a bad command line or FIELDS text
constexpr int kNotFound = 3;  // the listing, the sample file or LISTMILL.DAT is missing
constexpr int kFileError = 4; // LISTMILL.DAT or a listing could not be read or written

// Runs one command (the words after the program name) in the current
// directory and returns its exit code; every line goes to the console.
int RunKortypes(const std::vector<std::string>& args);

}  // namespace kortypes
