// Lines of gamepads.txt: each a mapping checked by the mapping reader of the
// ground services, or a comment; a model is known by the GUID its line
// starts with.
#include "config/pad_mappings.h"

#include <cctype>

#include "shell/base/pad_mapping.h"

namespace {

// A line without its surrounding blanks and carriage return.
std::string trimmed(const std::string& raw) {
    size_t begin = 0, end = raw.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(raw[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(raw[end - 1]))) --end;
    return raw.substr(begin, end - begin);
}

bool isComment(const std::string& line) { return line.empty() || line[0] == '#'; }

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The model a line is for, lower case; "" for a comment.
std::string modelOf(const std::string& line) {
    const std::string text = trimmed(line);
    if (isComment(text)) return "";
    return lowered(text.substr(0, text.find(',')));
}

template <typename Each>
void forEachLine(const std::string& text, Each each) {
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        if (!each(start, stop)) return;
        start = stop + 1;
    }
}

}  // namespace

std::vector<std::string> parsePadMappings(const std::string& text, std::vector<SettingsWarning>& warnings) {
    std::vector<std::string> mappings, models;
    int lineNumber = 0;
    forEachLine(text, [&](size_t start, size_t stop) {
        ++lineNumber;
        const std::string line = trimmed(text.substr(start, stop - start));
        if (isComment(line)) return true;
        PadMapping mapping;
        std::string problem;
        if (!parsePadMapping(line, mapping, problem)) {
            warnings.push_back({lineNumber, "not a pad mapping: " + problem});
            return true;
        }
        for (const std::string& model : models)
            if (model == mapping.guid) {
                warnings.push_back({lineNumber, "a second mapping of the pad model " + model});
                return true;
            }
        models.push_back(mapping.guid);
        mappings.push_back(line);
        return true;
    });
    return mappings;
}

std::string withPadMapping(const std::string& text, const std::string& mapping) {
    const std::string model = modelOf(mapping);
    std::string out;
    bool placed = false;
    forEachLine(text, [&](size_t start, size_t stop) {
        if (!placed && modelOf(text.substr(start, stop - start)) == model) {
            out = text.substr(0, start) + mapping + text.substr(stop);
            placed = true;
            return false;
        }
        return true;
    });
    if (placed) return out;
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + mapping + "\n";
}

std::string withoutPadMapping(const std::string& text, const std::string& guid) {
    const std::string model = lowered(guid);
    std::string out;
    forEachLine(text, [&](size_t start, size_t stop) {
        if (modelOf(text.substr(start, stop - start)) != model)
            out += text.substr(start, stop - start) + (stop < text.size() ? "\n" : "");
        return true;
    });
    return out;
}
