// The door's catalogue: the Fileblock KOR (KOR.DAT + KOR.IX in the database
// directory of KORBILD.DAT). Created with its header record when KOR.DAT is
// missing, and opened for the import and for REMOVE.
#pragma once

#include <cstdint>
#include <string>

#include "doorfiles/door_state.h"
#include "engine/storage/engine.h"

namespace doorfiles {

// Section length of KOR's data file and its key layout: key 1 = area + packed
// name (11 bytes, unique), key 2 = packed name (9 bytes, duplicates allowed).
constexpr int32_t kKorRecordLength = 128;
constexpr uint16_t kKorKeyCount = 2;
extern const uint8_t kKorKeySpecs[20];

// What OpenDatabase accepts of a KOR made by another program: any record
// length from the shortest whose head sections hold an entry's name and
// area (bytes 0-26, 6 bytes of section trailer) to the longest the
// variable-length records can use; at least the two keys, of lengths 11 and
// 9, key 1 unique. Anything else is refused with kLayoutRefused ("«PageSize»
// incompatible with Fileblock") and kLayoutRefusedText + the reason.
constexpr int32_t kMinKorRecordLength = 33;
constexpr int32_t kMaxKorRecordLength = 65535;
constexpr int16_t kLayoutRefused = engine::kErrPageSizeIncompatible;
constexpr const char* kLayoutRefusedText = "Catalogue layout not supported: ";

// The header record: 71 bytes laid out like a one-line file entry.
constexpr int kHeaderRecordLength = 71;
// The fixed word that, after the creation date, enters the header's CRC
// signature. It marks a catalogue made by a program of this family; every
// program that checks the header must use the same word.
constexpr char kSignatureWord[] = "KORVANE94";
static_assert(sizeof(kSignatureWord) == 10, "the signature word has 9 characters");
constexpr char kFormatVersion[] = "1.11";

// The program-wide KOR Fileblock (doorfiles::Kor) is declared in
// doorfiles/door_state.h.

// The signature CRC over the 8-character date text followed by the word.
uint16_t HeaderSignature(const std::string& dateText);
// Fills the 71-byte header record for a creation date (text MM/DD/YY).
void BuildHeaderRecord(const std::string& dateText, uint8_t out[kHeaderRecordLength]);
// True when a record (at least 71 bytes) is a header record made by this
// family of programs: one line, version 1.11, signature matching its date.
bool IsHeaderRecord(const uint8_t* record, int length);

// Why this program cannot import into or remove from an open catalogue of
// this layout (its keys, their lengths, key 1 unique, its record length), or
// "" when it can.
std::string CatalogueLayoutProblem(const engine::FileblockFacts& facts);

// The database directory + "KOR" (the engine adds .DAT and .IX).
std::string KorName();

// Loads KORBILD.DAT, starts the engine, creates KOR when KOR.DAT is really
// absent (see CreateDatabase), and opens KOR into Kor (shared when the
// network mode is not 0). Every failure of the open ends in the fatal
// report, and so does a KOR of a layout this program cannot read (see
// kLayoutRefused); such a KOR is left untouched. In network modes 1 and 2 it
// first takes the one-LISTMILL lock (a byte of KOR.DAT at 7FFFFFF0h, locked
// through an open of its own and held to the end of the run): when another
// LISTMILL holds it, the run ends with one line. The creation file KO$.LCK
// is held from the look for KOR.DAT until the open has succeeded; a run that
// finds KOR.DAT present while another run holds it waits for it as for a
// locked catalogue.
void OpenDatabase();

// Closes Kor at the end of a run; a failing close ends in the fatal report
// ("Unable to close file block.") instead of passing silently.
void CloseDatabase();

// After a disk failure in the middle of a change (an index or a chain of
// sections possibly changed halfway): Kor is to be closed without writing
// anything more, so it stays marked as modified on disk and every later open
// refuses it ("File defect, that can be corrected by rebuild") instead of
// serving a catalogue that might be wrong.
void AbandonDatabase();

// Creates KOR under `base` (database directory + "KOR") with its header
// record dated `dateText`, so that it appears under its names only when it
// is complete, and one run at a time creates it: holding the creation file
// KO$.LCK beside it (opened in compatibility mode, made when missing, never
// removed; while another run holds it, tried again as a locked open is), it
// looks for KOR.DAT again and, when it is still absent, removes what a
// creation cut off may have left (KO$.*, a KOR.IX without KOR.DAT), creates
// the Fileblock as KO$, adds the header record, closes it (both files
// committed), deletes KOR.DIA, and moves KO$.IX to KOR.IX and then, last,
// KO$.DAT to KOR.DAT. A move that finds its name taken (another program made
// KOR meanwhile) deletes the rest of KO$ and leaves KOR as it is. Every
// failure ends in the fatal report with the failing call's code
// (kCreateFailedText; a header record that cannot be written, or a close
// that fails, removes the new files first).
void CreateDatabase(const std::string& base, const std::string& dateText);
constexpr const char* kCreateFailedText = "Unable to create file block.";

}  // namespace doorfiles
