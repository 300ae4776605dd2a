// The name summary: a Bloom filter over coarsely folded names.
#include "merge/engine/name_filter.h"

#include "merge/text/characters.h"

namespace {

// A key that every name a case-insensitive Windows search could match shares:
// ASCII letters in upper case, trailing dots and spaces dropped (the path
// rules strip them), and every double-byte character the same mark, since
// Unicode case folding reaches letters beyond ASCII.
Text folded_key(const Text& name)
{
    size_t end = name.size();
    while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' '))
        --end;
    Text key;
    key.reserve(end);
    for (size_t i = 0; i < end; i += character_bytes(name, i, TextEncoding::code_page_936)) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80)
            key += '\x80';
        else
            key += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
    }
    return key;
}

uint64_t fnv1a(const Text& key, uint64_t seed)
{
    uint64_t hash = 14695981039346656037ull ^ seed;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

NameFilter::NameFilter() : bits_(std::make_unique<std::bitset<bit_count>>()) {}

std::array<size_t, NameFilter::probes> NameFilter::positions_of(const Text& name)
{
    const Text key = folded_key(name);
    const uint64_t first = fnv1a(key, 0), second = fnv1a(key, 0x9E3779B97F4A7C15ull) | 1;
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
