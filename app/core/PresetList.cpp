/*
 * Reads and writes the preset name list and checks preset names: the list is read whole and split
 * into lines by hand, written back with CR LF endings through an atomic write, and searched
 * exactly first and with SameProfileName second.
 */
#include "PresetList.h"

#include "AtomicFile.h"
#include "MMUtils.h"
#include "ProfileFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vantrel {

namespace {

std::string fileError(const char* what, const std::string& path, const std::string& reason) {
    return std::string(what) + " \"" + path + "\". " + reason;
}

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

PresetNames LoadPresetList(const std::string& path) {
    // Binary mode leaves line endings untranslated for the split below.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EMMError(fileError("Cannot open file", path, std::strerror(errno)));
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    PresetNames names;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            names.push_back(content.substr(start));
            break;
        }
        names.push_back(content.substr(start, end - start));
        // A CR LF pair counts as one ending and any other CR or LF as one each, so two line feeds
        // in a row keep an empty name between them, and an ending at the very end adds no name.
        start = end + (content.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return names;
}

void SavePresetList(const std::string& path, const PresetNames& names) {
    std::string content;
    for (const std::string& name : names)
        content += name + "\r\n";
    try {
        WriteFileAtomically(path, content);
    } catch (const std::system_error& error) {
        // Only std::system_error is turned into EMMError; its reason is the error code's message.
        throw EMMError(fileError("Cannot create file", path, error.code().message()));
    }
}

int FindPresetName(const PresetNames& names, const std::string& name) {
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        found = std::find_if(names.begin(), names.end(), [&](const std::string& entry) {
            return SameProfileName(entry, name);
        });
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

std::optional<std::string> PresetNameProblem(const std::string& name) {
    // isBlank is true for an empty name as well as for one made only of whitespace.
    if (isBlank(name))
        return "Please type a name for the preset.";
    if (name.find_first_of("[]=") != std::string::npos)
        return "A preset name must not contain \"[\", \"]\" or \"=\": \"" + name + "\"";
    return std::nullopt;
}

} // namespace vantrel
