// Locked periods of the import and REMOVE on a networked catalogue.
//
// Single-user, every entry is stored or removed inside a Fileblock lock of
// its own, as always. In network modes 1 and 2 each unlock commits the data
// and index files (three syncs a period), so the lock is kept across
// several entries (group commit): a period ends after kPeriodMs on the
// program's clock or after PeriodEntryLimit entries, before the pause of an
// "Isam Error", when a signal is pending at a safe point, and at the end of
// the run. The next period begins no sooner than the last one lasted (and a
// little more, so that its rhythm does not keep in step with the retries of
// another program): the catalogue is free for the door's other programs at
// least half of the time, in stretches no shorter than the periods, so their
// counted retry loops (the open and the key search 20 times 500 ms apart,
// the area lock 21 times 30 ms apart) find it free long before their limit.
//
// The status lines of a period's entries are held until the period is
// committed: no line reports an entry that a power loss can take away.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/engine.h"

namespace import {

// The longest a period lasts, in milliseconds of the program's clock.
constexpr int32_t kPeriodMs = 50;
// The most entries a period stores or removes (tests lower it).
constexpr int kPeriodEntries = 16384;
extern int PeriodEntryLimit;

// Takes the Fileblock lock for one entry's change, unless a period holds it
// already. Before a new period the rest after the last one is waited out.
void BeginChange(engine::Fileblock& kor);
// One entry's change is done: single-user the lock is released now (and the
// entry's status line shown); in a period, the period ends when it has
// reached a bound.
void EndChange(engine::Fileblock& kor);
// Ends the running period, if any: the unlock writes back and commits; a
// failed unlock ends the run through the fatal report. Then the held status
// lines are shown.
void EndPeriod(engine::Fileblock& kor);
// Shows a status line with show(text), or holds it to the end of the
// running period.
void ShowAfterCommit(void (*show)(std::string_view), std::string_view text);
// A safe point between entries: a pending signal ends the period first, so
// that what it stored is committed and reported before the program ends.
void PeriodSafePoint(engine::Fileblock& kor);

// Back to no period and no rest (a new run).
void ResetPeriods();

}  // namespace import
