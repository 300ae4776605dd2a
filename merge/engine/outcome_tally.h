// The counts of a run's outcomes (a merge's or an undo's), the reasons of
// the outcomes the operator must look into, by kind, and the first names
// with such an outcome, in the order they came.
#pragma once

#include "merge/engine/reason_groups.h"
#include "merge/text/characters.h"
#include "merge/text/text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

// At most this many names are listed in a summary.
constexpr size_t listed_names_most = 10;

// How a summary shows a name.
using NameShown = Text (*)(const Text& name);
inline Text printable_name_of(const Text& name)
{
    return printable_name(name);
}

// `Outcome` is an enumeration of `outcome_count` values from 0, for which
// needs_a_look(outcome) tells whether the name goes into the list.
template <typename Outcome, size_t outcome_count>
class OutcomeTally {
public:
    // How many entries had each outcome, in the enumeration's order.
    std::array<int32_t, outcome_count> counts{};

    // An entry's outcome, and for one that needs a look, why: the reason in
    // the operator's words and the system's error where there was one.
    void record(Outcome outcome, const Text& name, const Text& reason = {}, const std::error_code& error = {})
    {
        ++counts[static_cast<size_t>(outcome)];
        if (!needs_a_look(outcome))
            return;
        ++looks_;
        reasons_.add(reason, error);
        if (names_.size() < listed_names_most)
            names_.push_back(name);
    }

    int32_t operator[](Outcome outcome) const { return counts[static_cast<size_t>(outcome)]; }
    // How many names need a look, listed or not.
    int32_t looks() const { return looks_; }
    const ReasonGroups& reasons() const { return reasons_; }

    // The listed names as they end a summary: after a line with `heading`,
    // each shown by `shown` on a line of its own, then "……" when more
    // needed a look than are listed. Empty when none is listed.
    Text listed_lines(const char* heading, NameShown shown = printable_name_of) const
    {
        if (names_.empty())
            return {};
        Text lines = Text("\r\n") + heading;
        for (const Text& name : names_)
            lines += "\r\n" + shown(name);
        if (static_cast<size_t>(looks_) > names_.size())
            lines += "\r\n……";
        return lines;
    }

private:
    int32_t looks_ = 0;
    ReasonGroups reasons_;
    std::vector<Text> names_;
};
