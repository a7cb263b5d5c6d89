/*
 * Reads and writes the window's placement and the device number in the program's ini file. Reading
 * loads the file once and takes each key with its default, so a missing file gives 0, 0, 800 ×
 * 600, state 0, tree width 300, split 180 and device 1. Writing turns the values into
 * section/key/text entries and hands them to WritePrivateProfileStrings together.
 */
#include "ui/main/WindowSettings.h"

#include "link/Connection.h"
#include "platform/IniFile.h"

namespace vx4 {

namespace {
constexpr const char* Window = "WINDOW";

// GetNumber's result is narrowed to a signed 32-bit value, which is how a stored left or top can
// come back negative.
std::int32_t ReadInt(const char* key, const char* def, const IniFile& file) {
    return static_cast<std::int32_t>(file.GetNumber(Window, key, def));
}

IniFile Loaded(const std::string& path) {
    IniFile file;
    file.Load(path);
    return file;
}
} // namespace

std::string IniPathFor(const std::string& programDir) {
    std::string path = programDir;
    // A slash is added only when missing: "/opt/vx4" and "/opt/vx4/" both give
    // "/opt/vx4/vx4pult.ini", and an empty directory gives "/vx4pult.ini".
    if (path.empty() || path.back() != '/') path += '/';
    return path + "vx4pult.ini";
}

WindowSettings ReadWindowSettings(const std::string& path) { return ReadWindowSettings(Loaded(path)); }

WindowSettings ReadWindowSettings(const IniFile& file) {
    WindowSettings s;
    s.left = ReadInt("left", "0", file);
    s.top = ReadInt("top", "0", file);
    s.width = ReadInt("w_size", "800", file);
    s.height = ReadInt("h_size", "600", file);
    s.state = file.GetNumber(Window, "state", "0");
    s.treeWidth = ReadInt("tw_size", "300", file);
    s.editorSplit = ReadInt("VLE_split", "180", file);
    return s;
}

std::vector<IniEntry> WindowSettingsEntries(const WindowSettings& s) {
    auto entry = [](const char* key, std::uint32_t v) { return IniEntry{Window, key, std::to_string(v)}; };
    std::vector<IniEntry> entries{entry("state", s.state)};
    // Position and size are written only when state is 0; otherwise only state, tree width and
    // split are written. Values are written as unsigned 32-bit numbers, so a left of -8 becomes
    // "4294967288".
    if (s.state == 0) {
        entries.push_back(entry("left", static_cast<std::uint32_t>(s.left)));
        entries.push_back(entry("top", static_cast<std::uint32_t>(s.top)));
        entries.push_back(entry("w_size", static_cast<std::uint32_t>(s.width)));
        entries.push_back(entry("h_size", static_cast<std::uint32_t>(s.height)));
    }
    entries.push_back(entry("tw_size", static_cast<std::uint32_t>(s.treeWidth)));
    entries.push_back(entry("VLE_split", static_cast<std::uint32_t>(s.editorSplit)));
    return entries;
}

void WriteWindowSettings(const std::string& path, const WindowSettings& s) {
    WritePrivateProfileStrings(WindowSettingsEntries(s), path);
}

std::uint32_t ReadDeviceNumber(const std::string& path) { return ReadDeviceNumber(Loaded(path)); }

std::uint32_t ReadDeviceNumber(const IniFile& file) {
    // Without the key the device number is 1.
    return file.GetNumber(ConnectionKeys::Section, ConnectionKeys::DeviceNumber, "1");
}

IniEntry DeviceNumberEntry(std::uint32_t devNo) {
    return IniEntry{ConnectionKeys::Section, ConnectionKeys::DeviceNumber, std::to_string(devNo)};
}

void WriteDeviceNumber(const std::string& path, std::uint32_t devNo) {
    WritePrivateProfileStrings({DeviceNumberEntry(devNo)}, path);
}

} // namespace vx4
