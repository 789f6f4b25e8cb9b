/*
 * Reads and rewrites INI-style profile files as whole lists of lines. A read loads the file into
 * Lines, finds the first header naming the section and the first key line between that header and
 * the next one, then strips blanks and one pair of quotes from the value. A write loads the lines
 * the same way, edits or inserts the entry through setEntry, and saves every line back through
 * WriteFileAtomically, using the line end the file already had. The only state kept is the path,
 * so each call works on the file as it is on disk at that moment.
 */
#include "ProfileFile.h"

#include "AtomicFile.h"
#include "MMUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace vantrel {

namespace {

struct Lines {
    std::vector<std::string> text; // without line ends
    bool crlf = true;              // the file ends its lines with CR LF; new files do
};

// A file that cannot be opened reads as empty: no lines, with CR LF endings. A file holding at
// least one LF but no CR LF anywhere is taken as LF-only.
Lines readLines(const std::string& path) {
    Lines lines;
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (!content.empty() && content.find("\r\n") == std::string::npos &&
        content.find('\n') != std::string::npos)
        lines.crlf = false;
    std::size_t start = 0;
    // A final line end adds no empty last line, because the loop stops once start reaches the
    // size. For example, "a\nb\n" gives two lines, while "a\n\n" gives "a" followed by one blank
    // line.
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        // A lone trailing CR is removed from each line, so CR LF lines compare the same as LF
        // lines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.text.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string& text) {
    const auto notBlank = [](unsigned char c) {
        return !std::isspace(c);
    };
    const auto first = std::find_if(text.begin(), text.end(), notBlank);
    const auto last = std::find_if(text.rbegin(), text.rend(), notBlank).base();
    // For an all-blank text, first is end and last is begin, so this check returns an empty string
    // instead of building a reversed range.
    return first < last ? std::string(first, last) : std::string();
}

// The section a line opens, if it is a section line.
std::optional<std::string> sectionOf(const std::string& line) {
    const std::string text = trimmed(line);
    if (text.size() < 2 || text.front() != '[')
        return std::nullopt;
    // Text after the first ']' is ignored, so "[Main] ; note" opens "Main". "[]" opens a section
    // with an empty name, and "[x" opens nothing.
    const std::size_t close = text.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return trimmed(text.substr(1, close - 1));
}

bool isKeyLine(const std::string& line, const std::string& key) {
    const std::size_t equals = line.find('=');
    // A line without '=' never matches, and only the blanks around the part before the first '='
    // are removed before comparing.
    return equals != std::string::npos && SameProfileName(trimmed(line.substr(0, equals)), key);
}

// Index of the line that opens `section`, or none.
std::optional<std::size_t> findSection(const Lines& lines, const std::string& section) {
    for (std::size_t i = 0; i < lines.text.size(); ++i) {
        // The first header with a matching name wins; any later section of the same name is never
        // read or written.
        if (const auto name = sectionOf(lines.text[i]); name && SameProfileName(*name, section))
            return i;
    }
    return std::nullopt;
}

// The line after the last line of the section that opens at `header`.
std::size_t sectionEnd(const Lines& lines, std::size_t header) {
    // The body runs up to the next section line or to the end of the file.
    std::size_t end = header + 1;
    while (end < lines.text.size() && !sectionOf(lines.text[end]))
        ++end;
    return end;
}

std::optional<std::size_t> findKey(const Lines& lines, std::size_t header, const std::string& key) {
    const std::size_t end = sectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (isKeyLine(lines.text[i], key))
            return i;
    }
    return std::nullopt;
}

std::string unquoted(const std::string& value) {
    // Both ends must hold the same quote character, so "'a\"" is returned unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::int32_t> parseInteger(const std::string& text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    int base = 10;
    // "0x" needs at least one digit after it. A bare "0x" is parsed as decimal, stops after the 0
    // and is rejected.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    } else if (digits.size() > 1 && digits[0] == '$') {
        digits.remove_prefix(1);
        base = 16;
    }
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be digits of the chosen base. Overflow of 64 bits is reported by
    // from_chars as an error and gives no value.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    // The sign was cut off before parsing, so it is applied here.
    value = negative ? -value : value;
    // Hexadecimal values may name all 32 bits, as the profile functions write them.
    if (base == 16 && value > INT32_MAX && value <= UINT32_MAX)
        value -= std::int64_t{1} << 32;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Replaces the key's value in place, else appends the key to its section, else appends the
// section at the end.
void setEntry(Lines& lines, const std::string& section, const std::string& key,
              const std::string& value) {
    // The key and any new section are written with the caller's spelling. A replaced line loses
    // whatever blanks or quotes surrounded its old value.
    const std::string entry = key + "=" + value;
    if (const auto header = findSection(lines, section)) {
        if (const auto line = findKey(lines, *header, key)) {
            lines.text[*line] = entry;
        } else {
            // After the section's last non-blank line, so blank separators stay where they are.
            std::size_t at = sectionEnd(lines, *header);
            while (at > *header + 1 && trimmed(lines.text[at - 1]).empty())
                --at;
            lines.text.insert(lines.text.begin() + static_cast<std::ptrdiff_t>(at), entry);
        }
    } else {
        // No blank line is put in front of the new header.
        lines.text.push_back("[" + section + "]");
        lines.text.push_back(entry);
    }
}

// The lines a write starts from. A file that exists but cannot be read is not replaced: the
// rewrite would drop everything it holds.
Lines linesToRewrite(const std::string& path) {
    std::error_code error;
    // An existing file that cannot be opened for reading throws here, before anything is written.
    if (std::filesystem::exists(path, error) && !std::ifstream(path, std::ios::binary))
        throw EMMError("Unable to write to " + path);
    return readLines(path);
}

void saveLines(const std::string& path, const Lines& lines) {
    std::string content;
    // Every line gets a line end, the last one too.
    for (const std::string& line : lines.text)
        content += line + (lines.crlf ? "\r\n" : "\n");
    try {
        WriteFileAtomically(path, content);
    } catch (const std::system_error&) {
        throw EMMError("Unable to write to " + path);
    }
}

} // namespace

bool SameProfileName(const std::string& a, const std::string& b) {
    // Sizes are compared first. Characters go through unsigned char because tolower needs a value
    // an unsigned char can hold.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
    // A missing file reads as no lines, so the default is returned.
    const Lines lines = readLines(path_);
    const auto header = findSection(lines, section);
    if (!header)
        return defaultValue;
    const auto line = findKey(lines, *header, key);
    if (!line)
        return defaultValue;
    const std::string& text = lines.text[*line];
    // The value is everything after the first '=', so "a=b=c" gives "b=c". Blanks are trimmed
    // before the quotes are removed, so blanks inside the quotes are kept.
    return unquoted(trimmed(text.substr(text.find('=') + 1)));
}

std::int32_t ProfileFile::ReadInteger(const std::string& section, const std::string& key,
                                      std::int32_t defaultValue) const {
    // A missing key yields "", which parseInteger rejects, so the default is returned.
    return parseInteger(ReadString(section, key, "")).value_or(defaultValue);
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
    Lines lines = linesToRewrite(path_);
    setEntry(lines, section, key, value);
    saveLines(path_, lines);
}

void ProfileFile::WriteInteger(const std::string& section, const std::string& key,
                               std::int32_t value) {
    // The value is written in decimal, which ReadInteger reads back to the same number.
    WriteString(section, key, std::to_string(value));
}

void ProfileFile::WriteIntegers(const std::string& section, const IntegerEntries& entries) {
    // All entries share one read and one save. An entry that repeats a key replaces the line the
    // earlier entry set.
    Lines lines = linesToRewrite(path_);
    for (const auto& [key, value] : entries)
        setEntry(lines, section, key, std::to_string(value));
    saveLines(path_, lines);
}

} // namespace vantrel
