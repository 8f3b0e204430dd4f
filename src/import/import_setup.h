// The command line of an import and the import's set-up from it: the run
// state, the directory type and the open listing. The driver runs it before
// the import; the listing preview of korlist runs it without a catalogue.
#pragma once

#include <string>
#include <vector>

namespace import {

// The command-line arguments; Args[0] is argument 1. An argument that is not
// present reads as an empty text (see Arg).
using Args = std::vector<std::string>;

// Argument i (counted from 1), or "" when there are fewer arguments.
std::string Arg(const Args& args, int i);

// The import set-up before the catalogue is opened: KorbildMode (argument 4 is
// exactly KORBILD), MultiArea (the last argument upper-cased is -M), BaseArea
// and CurrentArea (argument 3, low 16 bits), TodayNumber, the directory type
// (argument 2), and the listing (argument 1) opened shared read-only into
// import::Listing. A type or listing that cannot be read stops the program
// with the run-time error.
void ImportSetUp(const Args& args);

}  // namespace import
