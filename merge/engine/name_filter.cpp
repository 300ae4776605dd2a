// The name summary: a Bloom filter over coarsely folded names.
#include "merge/engine/name_filter.h"

#include "merge/text/characters.h"

#include <utility>

namespace {

// Hashes the key that every name a case-insensitive Windows search could
// match shares: ASCII letters in upper case, trailing dots and spaces dropped
// (the path rules strip them), and every double-byte character the same mark,
// since Unicode case folding reaches letters beyond ASCII. The key is folded
// as it is hashed, twice at once (FNV-1a from two starting points).
std::pair<uint64_t, uint64_t> hashes_of_folded_key(const Text& name)
{
    constexpr uint64_t prime = 1099511628211ull;
    size_t end = name.size();
    while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' '))
        --end;
    uint64_t first = 14695981039346656037ull, second = first ^ 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < end; i += character_bytes(name, i, TextEncoding::code_page_936)) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const unsigned char folded = byte >= 0x80 ? 0x80 : byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
        first = (first ^ folded) * prime;
        second = (second ^ folded) * prime;
    }
    return {first, second | 1};
}

}  // namespace

NameFilter::NameFilter() : bits_(std::make_unique<std::bitset<bit_count>>()) {}

std::array<size_t, NameFilter::probes> NameFilter::positions_of(const Text& name)
{
    const auto [first, second] = hashes_of_folded_key(name);
    std::array<size_t, probes> positions;
    for (int i = 0; i < probes; ++i)
        positions[static_cast<size_t>(i)] = static_cast<size_t>((first + static_cast<uint64_t>(i) * second) % bit_count);
    return positions;
}

void NameFilter::add(const Text& name)
{
    for (const size_t position : positions_of(name))
        bits_->set(position);
}

bool NameFilter::may_contain(const Text& name) const
{
    // Wildcards make a search match other names; "~" may be a short-name alias.
    if (name.find_first_of("*?~") != Text::npos)
        return true;
    for (const size_t position : positions_of(name))
        if (!bits_->test(position))
            return false;
    return true;
}
