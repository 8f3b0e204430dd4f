// Retrying engine calls and the one fatal report of database failures.
//
// The KOR Fileblock may be open on several workstations, so a call can fail
// only because another program holds a lock (error class 2). The wrappers
// here repeat such calls, let "not found" results (class 1) through to the
// caller, and end the program through FatalEngineError on every other
// failure. After any wrapper returns, engine::EngineError is 0 or a class 1
// code (or, for OpenFileblockRetrying with fatal off, any code).
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/engine.h"

namespace dbaccess {

// Attempts of the counted retry loops; 20 from start-up on.
extern uint8_t RetryLimit;
// Attempt counter of the running counted loop (the open and the find share it).
extern uint8_t AttemptCount;

// Sets the retry limit to 20 (program start-up).
void InitDbAccess();

// FileblockOpen, retried 500 ms apart while it fails with a lock conflict,
// showing "File Block Locked.  Attempts: nn" on the console row (rewritten in
// place on a terminal; not written when standard output is no terminal).
// With withBuffer, the variable-record buffer is sized for the Fileblock.
void OpenFileblockRetrying(engine::Fileblock& f, const engine::FileblockName& name,
                           bool readOnly, bool noReadLocks, bool saveMode,
                           bool shared, bool fatalOnFailure, bool withBuffer);
// FileHold, retried as OpenFileblockRetrying retries its open while another
// program holds the file (20 attempts counted in AttemptCount, 500 ms apart,
// with the attempt line); a hold that outlasts them ends in the fatal report
// ("File Block Still Locked After 20 trys."). Any other failure ends in the
// fatal report with fatalText, or, with fatalText nullptr, is left in
// engine::EngineError for the caller.
void HoldFileRetrying(engine::FileHandle& handle, const std::string& name, bool create,
                      const char* fatalText);
// The unlimited loops retry at once, giving the processor to the other
// programs first.
// RecordGet, retried at once and without limit on a lock conflict.
void GetRecordRetrying(engine::Fileblock& f, engine::RecRef ref, void* buffer,
                       bool noLock);
// KeyFind (exact) or KeySearch, up to RetryLimit attempts, 500 ms after each
// one that met a lock.
void FindKeyRetrying(engine::Fileblock& f, uint16_t keyNumber, engine::RecRef& ref,
                     engine::KeyString& key, bool exact);
// KeyNext (forward) or KeyPrev, retried at once and without limit.
void MoveKeyRetrying(engine::Fileblock& f, uint16_t keyNumber, engine::RecRef& ref,
                     engine::KeyString& key, bool forward);
// FileblockLock, retried at once and without limit.
void LockRetrying(engine::Fileblock& f);
// FileblockUnlock after a change. When it fails (on a Fileblock shared on a
// network: the write-back or the announcement of the locked period's
// changes did not go through, and the Fileblock stays locked), one attempt
// announces a change of everything to the other stations, the Fileblock is
// given up without any further write (so a catalogue written in part stays
// marked as modified) and the program ends through the fatal report with
// the unlock's error and `text`.
void UnlockOrEnd(engine::Fileblock& f, const char* text);

// The text of the fatal report when a run found the catalogue damaged and
// left it marked for a rebuild.
constexpr const char* kCatalogueDamagedText =
    "Catalogue damaged, left marked for a rebuild (korlist --rebuild).";

// The exit code of the fatal report (base/exit_codes.h): a catalogue found
// damaged or left modified (engine::kErrFileDefect,
// engine::kErrNotCorrectlyClosed, engine::kErrFreeListCorrupt,
// engine::kErrRepairFailed, or the text kCatalogueDamagedText), one still
// locked after the retries (a lock conflict, error class 2), any other failure
// of the database.
int FatalExitCode(int16_t code, const std::string& text);

// The fatal report: a line break, "BTree error #: " with the code and its
// message, the caller's text on the next line; then the Fileblock is closed,
// a 3-second pause, and the program ends with FatalExitCode (or exitCode).
[[noreturn]] void FatalEngineError(const std::string& text, engine::Fileblock& f);
[[noreturn]] void FatalEngineError(const std::string& text, engine::Fileblock& f, int exitCode);

// The "BTree error #: " line for a code (without the line break).
std::string BTreeErrorLine(int16_t code);

}  // namespace dbaccess
