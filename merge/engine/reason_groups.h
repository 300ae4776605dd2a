// Why the entries of a run failed (or, in an undo, were left), by kind, for
// the end of its summary: how many of each kind, the most frequent first, and
// for a kind with a clear way out, the operator's next step. A merge's and an
// undo's summary share them.
#pragma once

#include "merge/text/text.h"

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

// At most this many kinds of reason are shown one by one; the others are
// summed up on one line.
constexpr size_t reason_groups_shown = 4;

// The kind of a reason: what tells it from other kinds, what a summary calls
// it, and the next step where there is a clear one (null where there is not).
// A reason that is one of the tool's own texts is its own kind, whatever
// system error came with it; one made of the system's words (after the
// tool's beginning, for a file another program holds) is of the kind of the
// system's error, so that a detail the system adds for one file never splits
// a kind.
struct ReasonKind {
    Text key;
    Text title;
    const char* next_step = nullptr;
};
ReasonKind reason_kind(const Text& reason, const std::error_code& error);

class ReasonGroups {
public:
    void add(const Text& reason, const std::error_code& error);

    // The kinds as the lines that follow a summary's count, each line
    // beginning with "\r\n": the count and the kind, then its next step
    // indented below it; empty when nothing was added.
    Text lines() const;

private:
    struct Group {
        ReasonKind kind;
        int32_t count = 0;
    };
    std::vector<Group> groups_;  // in the order first met
};
