// The properties of the readers of outside text; see properties.h.
#include "properties.h"

#include "cli/command_line.h"
#include "merge/platform/file_ops.h"
#include "merge/text/date_time.h"
#include "merge/engine/journal.h"
#include "merge/engine/merge_rules.h"

#include <iconv.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

// Takes an input apart from the front: single bytes, numbers, texts.
class Bytes {
public:
    // Input is read from the front. Once it is spent every byte reads as zero, so a short input
    // never makes a read fail.
    Bytes(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }

    uint8_t byte()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }

    template <typename Number>
    Number number()
    {
        // Bytes are taken big-endian: for uint16_t the bytes 0x01 0x02 give 0x0102. A spent input
        // fills the low end with zeros.
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(Number); ++i)
            value = value << 8 | byte();
        // The cast keeps the low bits, so eight 0xFF bytes read as int64_t give -1.
        return static_cast<Number>(value);
    }

    // The bytes up to the next zero byte (which is passed over), or the end.
    Text text()
    {
        Text text;
        // Text ending without a zero byte takes the rest of the input, and a zero byte at the
        // front gives an empty text.
        while (left_ > 0) {
            const uint8_t b = byte();
            if (b == 0)
                break;
            text += static_cast<char>(b);
        }
        return text;
    }

private:
    const uint8_t* data_;
    size_t left_;
};

void require(bool holds, const char* what)
{
    if (!holds)
        property_failed(what);
}

// What parse_journal must give back: each field as written.
bool same_changes(const std::vector<JournalEntry>& read, const std::vector<JournalEntry>& written, size_t count)
{
    // Only the first count entries of written are compared, so a journal cut short can be checked
    // against a prefix of what was written.
    if (read.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (read[i].change != written[i].change || read[i].name != written[i].name || read[i].merged != written[i].merged)
            return false;
    return true;
}

// A plain 40-byte name built from the input: ASCII bytes, the separators
// and escapes of the journal among them, but never '/' or a zero byte.
Text name_from(Bytes& bytes)
{
    Text name;
    while (name.size() < merge_name_length) {
        // byte() % 127 + 1 maps each byte to 1..127, so even a spent input gives 1 and every name
        // is exactly 40 bytes. '/' becomes '_', and an all-dot name becomes all underscores.
        const char c = static_cast<char>(bytes.byte() % 127 + 1);
        name += c == '/' ? '_' : c;
    }
    return name == Text(merge_name_length, '.') ? Text(merge_name_length, '_') : name;
}

// Journals written as a merge writes them (of one secondary directory, as
// earlier versions wrote them too, or of several), read back whole and cut
// short.
void check_written_journal(Bytes& bytes)
{
    // The main directory is "/" plus a zero-ended text, and one to three secondaries follow.
    const Text main = "/" + bytes.text();
    std::vector<Text> secondaries(1 + bytes.byte() % 3);
    for (Text& secondary : secondaries)
        secondary = "/" + bytes.text();
    // The cut is chosen before the entries, so the same two bytes pick it whatever the entries
    // consume.
    const size_t cut_choice = bytes.number<uint16_t>();
    std::vector<JournalEntry> entries;
    Text text = journal_header(main, secondaries);
    const size_t header = text.size();
    std::vector<size_t> line_ends;
    // Each entry consumes one byte for the change, 40 for the name and 24 for the three numbers.
    // Entries stop when input runs out or at 64.
    while (!bytes.empty() && entries.size() < 64) {
        JournalEntry entry;
        entry.change = static_cast<JournalChange>(bytes.byte() % 3);
        entry.name = name_from(bytes);
        entry.merged = {bytes.number<uint64_t>(), bytes.number<uint64_t>(), bytes.number<int64_t>()};
        text += journal_line(entry);
        line_ends.push_back(text.size());
        entries.push_back(entry);
    }
    const Checked<Journal> whole = parse_journal(text);
    require(whole && whole->main_directory == main && whole->secondary_directories == secondaries &&
                same_changes(whole->entries, entries, entries.size()),
            "a journal as written reads back to the same changes");

    // The cut lies in 0..text.size(), so the whole text is possible too. For example, a size of
    // 300 and a cut_choice of 1000 give 1000 % 301 = 97.
    const size_t cut = cut_choice % (text.size() + 1);
    const Checked<Journal> cut_short = parse_journal(text.substr(0, cut));
    if (cut < header) {
        require(!cut_short, "a journal cut short inside its header is refused");
        return;
    }
    size_t whole_lines = 0;
    // This counts the lines whose end, one past their last byte, lies at or before the cut, so a
    // line ending exactly at the cut is whole.
    while (whole_lines < line_ends.size() && line_ends[whole_lines] <= cut)
        ++whole_lines;
    require(cut_short && same_changes(cut_short->entries, entries, whole_lines),
            "a journal cut short reads as the changes whose lines are whole");
}

bool has_control_byte(const Text& text)
{
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F)
            return true;
    }
    return false;
}

// Whether a text is valid UTF-8 without a C1 control, as the C library's
// own converter reads it (not the escaper's reading of characters).
bool is_clean_utf8(const Text& text)
{
    // An invalid or incomplete sequence makes iconv return -1. Each input byte yields at most one
    // 4-byte code point, so the buffer suffices.
    const iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    std::vector<char> wide(text.size() * 4 + 4);
    char* in = const_cast<char*>(text.data());
    char* out = wide.data();
    size_t in_left = text.size(), out_left = wide.size();
    const bool valid = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!valid)
        return false;
    // Each 4-byte unit is one code point, and U+0080..U+009F are the C1 controls.
    for (const char* at = wide.data(); at < out; at += 4) {
        uint32_t code;
        std::memcpy(&code, at, 4);
        if (code >= 0x80 && code < 0xA0)
            return false;
    }
    return true;
}

// The bytes an escaped text stands for; nothing when it is no escaped text.
std::optional<Text> unescaped(const Text& text, TextEncoding encoding)
{
    const auto hex_digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Text out;
    for (size_t i = 0; i < text.size();) {
        // Only a one-byte backslash starts an escape, so a backslash byte inside a longer
        // character is copied along with it.
        const size_t length = character_bytes(text, i, encoding);
        if (length > 1 || text[i] != '\\') {
            out.append(text, i, length);
            i += length;
            continue;
        }
        if (i + 1 == text.size())
            return std::nullopt;
        const char kind = text[i + 1];
        i += 2;
        switch (kind) {
        case '\\': out += '\\'; continue;
        case 't': out += '\t'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 'x': break;
        default: return std::nullopt;
        }
        // "\x" needs exactly two uppercase hex digits: "\x1F" gives byte 0x1F, while "\x1f" or a
        // trailing "\x1" is refused.
        if (i + 2 > text.size() || hex_digit(text[i]) < 0 || hex_digit(text[i + 1]) < 0)
            return std::nullopt;
        out += static_cast<char>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1]));
        i += 2;
    }
    return out;
}

bool in_range(DateTime value)
{
    // The day is only checked as 1..31, whatever the month.
    const int32_t year = date_time_part(value, DateTimePart::year);
    const int32_t month = date_time_part(value, DateTimePart::month);
    const int32_t day = date_time_part(value, DateTimePart::day);
    const int32_t hour = date_time_part(value, DateTimePart::hour);
    const int32_t minute = date_time_part(value, DateTimePart::minute);
    const int32_t second = date_time_part(value, DateTimePart::second);
    return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Code points below 0x80 are written as one byte and all others as three, which covers the values
// callers pass: ASCII and U+4E00..U+9FA5.
void append_utf8(Text& text, uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

void check_journal(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    // An odd first byte builds journals as a merge writes them, and an even one parses the
    // remaining bytes as arbitrary text.
    if (bytes.byte() % 2 == 1)
        return check_written_journal(bytes);
    const Text text(reinterpret_cast<const char*>(data) + 1, size - (size > 0));
    const Checked<Journal> journal = parse_journal(text);
    if (!journal) {
        // A refused journal's message must begin with "第 ", tested by rfind at position 0.
        require(journal.error().text.rfind("第 ", 0) == 0, "a journal refused says which line is wrong");
        return;
    }
    Text again = journal_header(journal->main_directory, journal->secondary_directories);
    for (const JournalEntry& entry : journal->entries)
        again += journal_line(entry);
    // Up to the last line end, or the one before when the last whole line,
    // damaged, was passed over as a change never started.
    const size_t whole = text.rfind('\n') + 1;
    // Searching from whole - 2 passes over the final '\n' at whole - 1 and finds the one ending
    // the previous line. With whole below 2 this is 0.
    const size_t before_last = whole >= 2 ? text.rfind('\n', whole - 2) + 1 : 0;
    require(again == text.substr(0, whole) || again == text.substr(0, before_last),
            "a journal that reads back writes again byte for byte");
}

void check_command_line(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    std::vector<Text> arguments;
    // There are at most 16 arguments, each ending at a zero byte.
    while (!bytes.empty() && arguments.size() < 16)
        arguments.push_back(bytes.text());
    const Invocation invocation = read_command_line(arguments);
    // This is checked for accepted lines too, where the empty message passes both tests.
    require(!has_control_byte(invocation.error) && is_clean_utf8(invocation.error),
            "a command-line message holds no control byte and only whole characters");
    if (!invocation.error.empty() || invocation.help || invocation.version)
        return;
    if (!invocation.undo_directory.empty())
        require(invocation.main_directory.empty() && invocation.secondary_directory.empty() &&
                    invocation.further_secondary_directories.empty() && invocation.backup_directory.empty(),
                "an undo takes no other directory");
}

void check_time_texts(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    const Text a = bytes.text(), b = bytes.text(), c = bytes.text();
    for (const Text* text : {&a, &b, &c})
        require(in_range(text_to_date_time(*text)), "every time text reads as a time in range");
    // These four checks together require is_newer to be a strict weak ordering over any time
    // texts.
    require(!is_newer(a, a), "no time text is newer than itself");
    require(!(is_newer(a, b) && is_newer(b, a)), "no two time texts are each newer than the other");
    if (is_newer(a, b) && is_newer(b, c))
        require(is_newer(a, c), "newer is transitive");
    if (!is_newer(a, b) && !is_newer(b, a) && !is_newer(b, c) && !is_newer(c, b))
        require(!is_newer(a, c) && !is_newer(c, a), "times that are neither newer nor older are the same time");
}

void check_printable(const uint8_t* data, size_t size)
{
    const Text text(reinterpret_cast<const char*>(data), size);
    // Every input is escaped under both encodings, and each escaped text must unescape to the
    // exact input bytes.
    for (const TextEncoding encoding : {TextEncoding::utf8, TextEncoding::code_page_936}) {
        const Text shown = printable_name(text, encoding);
        require(!has_control_byte(shown), "an escaped text holds no control byte");
        if (encoding == TextEncoding::utf8)
            require(is_clean_utf8(shown), "an escaped text holds only whole characters, no C1 control");
        require(unescaped(shown, encoding) == text, "an escaped text gives back the original bytes");
    }
}

void check_name_length(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    // An even first byte tests arbitrary bytes, and an odd one tests a generated name whose code
    // page 936 length is known.
    if (bytes.byte() % 2 == 0) {
        // Any bytes at all.
        const Text name(reinterpret_cast<const char*>(data) + 1, size - (size > 0));
        const std::optional<size_t> length = code_page_936_length(name);
        require(!length || *length <= 2 * name.size(), "no name is longer in code page 936 than twice its bytes");
        if (takes_part_in_merge(name))
            require(is_merge_name(name) || (!is_text_name(name) && name.size() >= merge_name_length &&
                                            name.size() <= merge_name_length * 3 / 2),
                    "a name takes part in a merge only when it is, or may be, 40 bytes long");
        return;
    }
    // ASCII and common Chinese characters (U+4E00 to U+9FA5, all in code page 936).
    Text name;
    size_t expected = 0;
    while (!bytes.empty() && name.size() < 200) {
        const uint8_t choice = bytes.byte();
        if (choice < 0x80) {
            // A byte below 0x80 gives printable ASCII 32..126, which counts as one byte.
            append_utf8(name, choice % 95 + 32);
            expected += 1;
        } else {
            // Two bytes fold into U+4E00..U+9FA5: 0x80 then 0x00 give 0x8000 % 20902 = 11866,
            // which is U+7C5A. That is three UTF-8 bytes but counts as two.
            append_utf8(name, 0x4E00 + (uint32_t{choice} << 8 | bytes.byte()) % (0x9FA5 - 0x4E00 + 1));
            expected += 2;
        }
    }
    require(code_page_936_length(name) == expected, "ASCII counts one byte and a Chinese character two");
    require(is_merge_name(name) == (expected == merge_name_length), "a merge name is exactly 40 bytes");
}
