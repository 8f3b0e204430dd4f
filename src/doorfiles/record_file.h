// Reading one fixed-size record of one of the door's files, the way the
// program reads all its own record files: any failure stops the program with
// the run-time error report of the routine that was reading.
#pragma once

#include <cstdint>
#include <string>

namespace doorfiles {

// Opens the file in the current default open mode (util::FileOpenMode), reads
// record `index` (0-based) of `size` bytes into buffer and closes the file.
// An open that fails stops with its DOS error; a record that lies before the
// start or past the end of the file (a short read) stops with
// platform::kRuntimeReadPastEnd (100); a failing
// read with its error. `where` names the routine in the report.
void ReadRecordOrStop(const std::string& fileName, uint32_t size, int64_t index,
                      uint8_t* buffer, const char* where);

}  // namespace doorfiles
