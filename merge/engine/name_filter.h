// A fixed-size summary of the names in a directory, which tells for certain
// when a name is absent. Under Wine an existence test for a name that is not
// there reads the whole directory, so the merge asks this first.
#pragma once

#include "merge/text/text.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>

class NameFilter {
public:
    NameFilter();

    void add(const Text& name);

    // False only when no name that a Windows search could take for `name`
    // was added: letter case, trailing dots and spaces, wildcards and
    // double-byte characters all count as possible matches.
    bool may_contain(const Text& name) const;

private:
    static constexpr size_t bit_count = size_t{1} << 21;  // 256 KiB, whatever the directory's size
    static constexpr int probes = 4;

    // The bits that stand for a name.
    static std::array<size_t, probes> positions_of(const Text& name);

    std::unique_ptr<std::bitset<bit_count>> bits_;
};
