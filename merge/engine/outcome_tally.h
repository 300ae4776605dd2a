// The counts of a run's outcomes (a merge's or an undo's), and the first
// names whose outcome the operator must look into, in the order they came.
#pragma once

#include "merge/text/characters.h"
#include "merge/text/text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// At most this many names are listed in a summary.
constexpr size_t listed_names_most = 10;

// `Outcome` is an enumeration of `outcome_count` values from 0, for which
// needs_a_look(outcome) tells whether the name goes into the list.
template <typename Outcome, size_t outcome_count>
class OutcomeTally {
public:
    // How many entries had each outcome, in the enumeration's order.
    std::array<int32_t, outcome_count> counts{};

    void record(Outcome outcome, const Text& name)
    {
        ++counts[static_cast<size_t>(outcome)];
        if (!needs_a_look(outcome))
            return;
        ++looks_;
        if (names_.size() < listed_names_most)
            names_.push_back(name);
    }

    int32_t operator[](Outcome outcome) const { return counts[static_cast<size_t>(outcome)]; }
    // How many names need a look, listed or not.
    int32_t looks() const { return looks_; }
    const std::vector<Text>& listed_names() const { return names_; }

    // The listed names as they end a summary: each on a line of its own,
    // then "……" when more needed a look than are listed.
    Text listed_lines() const
    {
        Text lines;
        for (const Text& name : names_)
            lines += "\r\n" + printable_name(name);
        if (static_cast<size_t>(looks_) > names_.size())
            lines += "\r\n……";
        return lines;
    }

private:
    int32_t looks_ = 0;
    std::vector<Text> names_;
};
