/*
 * Builds the Word reports for a VX-4: a parameter map of the device's constants and one graduation
 * table per transducer, each filled from a template and saved as a new .docx file.
 * PrintParameterMap checks and completes the output folder. ReportRun then writes the map first
 * and, only if that succeeded, the graduation documents. The first failure, the cancelled flag and
 * the list of written files go into the returned ReportOutcome. ReportTemplates reads both
 * templates from the data folders ahead of time, so FromTemplate can use those bytes or the stored
 * failure reason instead of opening the file again.
 */
#include "office/DocumentReports.h"

#include "link/Frames.h"
#include "office/WordDocument.h"
#include "options/OptionList.h"
#include "platform/FileLocations.h"
#include "platform/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vx4 {

namespace {

constexpr int SystemTables = ConfigSummary::MaxSystems;

// Output longer than 159 characters is cut off by snprintf.
std::string Format(const char* format, auto... args)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

std::string FileTime(std::time_t when)
{
    std::tm t{};
    localtime_r(&when, &t);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &t);
    return buffer;
}

// Writes bytes to a new file in dir named name, or name with "_2", "_3", ... before its
// extension when that exists: an existing file is never replaced.
int WriteNewFile(const std::string& dir, const std::string& name, const std::string& bytes, std::string* path,
                 std::string* error)
{
    const auto dot = name.rfind('.');
    // A name without a dot has an empty extension; when "map.docx" exists, the next name tried is
    // "map_2.docx".
    const std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? std::string() : name.substr(dot);
    int failure = EEXIST;
    std::string reason;
    // At most 1000 names are tried, and the loop stops at the first failure other than EEXIST; if
    // all 1000 exist, the error reports EEXIST for the last path.
    for (int n = 1; n <= 1000; ++n) {
        *path = dir + (n == 1 ? name : stem + "_" + std::to_string(n) + ext);
        reason = StagedFile::Write(*path, bytes, StagedFile::Mode::KeepExisting, &failure);
        if (reason.empty()) return 0;
        if (failure != EEXIST) break;
    }
    // A link of another user's under that name is named in the writer's own text.
    *error = "Не удалось записать документ " + *path + ": " +
             (failure == EACCES && reason.find("symbolic link") != std::string::npos ? reason : std::strerror(failure));
    return WordDocument::WriteFailed;
}

// The document from the template as it was read when looked up, or from its path.
int FromTemplate(WordDocument& doc, const std::string& path, const std::optional<ReportTemplate>& file)
{
    // With no looked-up template the path is opened now; a lookup that failed hands its reason to
    // the document, so ErrorText carries it.
    if (!file) return doc.AddDocumentFromTemplate(path);
    if (file->read) return doc.AddDocumentFromTemplateBytes(file->bytes, path);
    return doc.TemplateNotRead(path, file->why);
}

// Runs the report's steps and keeps the first failure.
class ReportRun {
public:
    ReportRun(ReportSource& source, const OptionBank& bank, const ReportFiles& files, const ReportProgress& progress,
              const ReportCancelled& cancelled)
        : source_(source), bank_(bank), files_(files), progress_(progress), cancelled_(cancelled)
    {
    }

    ReportOutcome Run()
    {
        // Graduation documents are made only once the parameter map was written.
        if (ParameterMap()) Graduations();
        return std::move(outcome_);
    }

private:
    // False (and the failure kept) when rc is not 0.
    bool Ok(int rc, const WordDocument& doc)
    {
        // Only the first failure is kept, because every caller stops at the first false.
        if (rc == 0) return true;
        outcome_.error = rc;
        outcome_.errorText = doc.ErrorText();
        return false;
    }

    void Progress(float fraction, const std::string& text)
    {
        if (progress_) progress_(fraction, text);
    }

    // True once the user asked to stop; the document in hand is then dropped unwritten.
    bool Cancelled()
    {
        // Once set, the flag sticks and the callback is not asked again.
        if (!outcome_.cancelled && cancelled_ && cancelled_()) outcome_.cancelled = true;
        return outcome_.cancelled;
    }

    bool Write(WordDocument& doc, const std::string& name, ReportDocument::Kind kind, std::uint32_t transducer)
    {
        std::string bytes;
        // The document is saved to memory first, so a failed save never creates a file.
        if (!Ok(doc.Save(&bytes), doc)) return false;
        std::string path;
        // WriteNewFile writes its message straight into outcome_.errorText.
        if (int rc = WriteNewFile(files_.outDir, name, bytes, &path, &outcome_.errorText); rc != 0) {
            outcome_.error = rc;
            return false;
        }
        outcome_.documents.push_back({kind, transducer, path});
        return true;
    }

    bool ParameterMap()
    {
        Progress(0.0f, "Карта параметров");
        const DeviceInfo info = source_.GetDeviceInfo();
        const std::uint32_t serial = info.ident.serial;
        WordDocument doc;
        if (!Ok(FromTemplate(doc, files_.mapTemplate, files_.mapFile), doc)) return false;
        if (!Ok(doc.WritePageHeader(Format("VX-4 № %u\tкарта настроечных параметров\t", serial) +
                                    ReportDateTime(std::time(nullptr))),
                doc))
            return false;
        // The checksum mark comes from a second GetDeviceInfo read taken after the page header,
        // while the serial and the version come from the first read.
        const DeviceInfo fresh = source_.GetDeviceInfo();
        const std::pair<std::string, std::string> marks[] = {
            {"Дата_Протокола", ReportDateTime(std::time(nullptr))},
            {"Номер_VX_4", Format("%u", serial)},
            {"Версия_ПО", Format("%u.%u.%u", unsigned(info.ident.swMajor), unsigned(info.ident.swMinor),
                                 unsigned(info.ident.swBuild))},
            {"КС_конфигурации", Format("%X", fresh.checksum)},
        };
        for (const auto& [mark, text] : marks)
            if (!Ok(doc.FillNamedMark(mark, text), doc)) return false;
        // All nine system marks are filled whatever systemCount is; an unused system shows " ()".
        for (int s = 1; s <= SystemTables; ++s) {
            const std::string text = info.systemNames[std::size_t(s - 1)] + " (" + info.systemNotes[std::size_t(s - 1)] + ")";
            if (!Ok(doc.FillNamedMark("Краткое_описание_системы_" + std::to_string(s), text), doc)) return false;
        }

        // Each system's table starts with its heading row and one empty row.
        int nextRow[SystemTables + 1];
        // Indexed by system number 1 to 9, so index 0 stays unused; row 1 is each table's heading.
        std::fill(std::begin(nextRow), std::end(nextRow), 2);
        int number = 0;
        // Item identifiers are 16-bit, so the count is capped at 0xFFFF and k always fits the
        // uint16_t cast.
        const std::uint32_t count = std::min<std::uint32_t>(info.itemCount, 0xFFFF);
        for (std::uint32_t k = 1; k <= count; ++k) {
            if (Cancelled()) return false;
            // The map takes the first half of the progress bar, updated every 256 items: k = 512
            // of 1024 gives 0.25.
            if (k % 256 == 0) Progress(0.5f * float(k) / float(count), "Карта параметров");
            const NodeInfo node = source_.GetNodeInfo(std::uint16_t(k));
            if (node.kind != ITEM_CONST) continue;
            // Every constant is counted before its system is checked, so constants that are not
            // printed leave gaps in the numbering.
            ++number;
            const int s = node.data[0];
            // System 0 is the device as a whole and is not printed; a system number beyond
            // the nine a device has names no table and is passed over as well.
            if (s < 1 || s > SystemTables) continue;
            // The value is read as a float from data bytes 7 to 10.
            const float value = GetF32(node.data.data() + 7);
            std::string shown = OptionLabel(bank_, node.name, value);
            if (shown.empty()) shown = GeneralNumberText(value);
            // Each system's table grows independently; the post-increment hands out rows 2, 3, 4
            // and so on.
            const int row = nextRow[s]++;
            // The row's four cells are filled and then a new row is added for the next constant.
            if (!Ok(doc.SetTableCellText(s, row, 1, Format("%i", number)), doc) ||
                !Ok(doc.SetTableCellText(s, row, 2, node.name), doc) || !Ok(doc.SetTableCellText(s, row, 3, shown), doc) ||
                !Ok(doc.SetTableCellText(s, row, 4, OptionNote(bank_, node.name)), doc) || !Ok(doc.AddTableRow(s), doc))
                return false;
        }
        // Fields are updated before saving so the document's computed fields match the filled
        // marks.
        if (!Ok(doc.UpdateFields(), doc)) return false;
        return Write(doc, MapDocumentName(serial, std::time(nullptr)), ReportDocument::Map, 0);
    }

    void Graduations()
    {
        const std::vector<std::uint32_t> transducers = source_.GetTransducers();
        const std::uint32_t serial = source_.GetDeviceInfo().ident.serial;
        for (std::size_t j = 0; j < transducers.size(); ++j) {
            const std::uint32_t a = transducers[j];
            // A zero address ends the list; cancelling also ends it, and in both cases the final
            // progress call is still made.
            if (a == 0 || Cancelled()) break;
            // Graduations take the second half of the bar: with 4 transducers, j = 2 gives 0.75.
            Progress(0.5f + 0.5f * float(j) / float(transducers.size()), Format("ЗФЛ № %u", a));
            GraduationTable table;
            // A transducer whose table cannot be read gets no document and no entry in the
            // outcome.
            if (source_.ReadGraduation(a, table) != 0) continue; // passed over without a word
            if (Cancelled()) break; // asked while the pairs were read
            WordDocument doc;
            // Any document failure returns at once, so later transducers get no document and the
            // final progress call is skipped.
            if (!Ok(FromTemplate(doc, files_.gradTemplate, files_.gradFile), doc)) return;
            if (!Ok(doc.WritePageHeader(Format("VX-4 № %u таблица градуировочных коэффициентов ЗФЛ № %u\t", serial, a) +
                                        ReportDateTime(std::time(nullptr))),
                    doc) ||
                !Ok(doc.FillNamedMark("Дата_Протокола", ReportDateTime(std::time(nullptr))), doc) ||
                !Ok(doc.FillNamedMark("Номер_ЗФЛ", Format("%u", a)), doc))
                return;
            for (int i = 0; i < table.Count(); ++i) {
                if (Cancelled()) return;
                const GraduationPair p = table.Get(i);
                // Table rows start at 2 while the pair numbers shown start at 0.
                if (!Ok(doc.SetTableCellText(1, i + 2, 1, Format("%i", i)), doc) ||
                    !Ok(doc.SetTableCellText(1, i + 2, 2, GeneralNumberText(p.gi)), doc) ||
                    !Ok(doc.SetTableCellText(1, i + 2, 3, GeneralNumberText(p.ge)), doc) || !Ok(doc.AddTableRow(1), doc))
                    return;
            }
            if (!Ok(doc.UpdateFields(), doc) ||
                !Write(doc, GraduationDocumentName(serial, a, std::time(nullptr)), ReportDocument::Graduation, a))
                return;
        }
        Progress(1.0f, {});
    }

    ReportSource& source_;
    const OptionBank& bank_;
    const ReportFiles& files_;
    const ReportProgress& progress_;
    const ReportCancelled& cancelled_;
    ReportOutcome outcome_;
};

} // namespace

namespace {

// A template's size as a file: a few tens of kilobytes.
constexpr std::size_t MaxTemplateFileBytes = std::size_t(16) << 20;

ReportTemplate ReadTemplate(const std::vector<std::string>& folders, const char* name, std::string* path)
{
    ReportTemplate t;
    // Reads are limited to 16 MiB; on failure the reason is kept in why for FromTemplate to
    // report.
    t.read = ReadDataFileIn(folders, name, MaxTemplateFileBytes, &t.bytes, path, &t.why);
    return t;
}

} // namespace

ReportFiles ReportTemplates()
{
    const std::vector<std::string> folders = DataFolders(ProgramDir());
    ReportFiles files;
    files.mapFile = ReadTemplate(folders, ParameterMapTemplate, &files.mapTemplate);
    files.gradFile = ReadTemplate(folders, GraduationTemplate, &files.gradTemplate);
    return files;
}

ReportFiles DefaultReportFiles()
{
    ReportFiles files = ReportTemplates();
    // An empty outDir makes PrintParameterMap fail before anything is read from the device.
    files.outDir = UserFilesDir("Reports");
    return files;
}

ReportOutcome PrintParameterMap(ReportSource& source, const OptionBank& constBank, const ReportFiles& files,
                                const ReportProgress& progress, const ReportCancelled& cancelled)
{
    if (files.outDir.empty()) {
        ReportOutcome none;
        none.error = WordDocument::WriteFailed;
        none.errorText = "Не удалось создать папку для отчётов";
        return none;
    }
    ReportFiles f = files;
    // WriteNewFile joins dir and name by plain concatenation, so the folder needs its trailing
    // slash.
    if (f.outDir.back() != '/') f.outDir += '/';
    return ReportRun(source, constBank, f, progress, cancelled).Run();
}

std::string ReportDateTime(std::time_t when)
{
    std::tm t{};
    localtime_r(&when, &t);
    char buffer[128];
    // strftime returns 0 when the locale's date and time do not fit, and an empty string is
    // returned then.
    if (std::strftime(buffer, sizeof buffer, "%x %X", &t) == 0) return {};
    return buffer;
}

std::string GeneralNumberText(float value)
{
    char buffer[64];
    // NaN and infinities go straight to %g, since the round-trip search below would never match a
    // NaN.
    if (!std::isfinite(value)) {
        std::snprintf(buffer, sizeof buffer, "%g", double(value));
        return buffer;
    }
    // Finds the fewest significant digits (1 to 14 tried, 15 if none match) whose text reads back
    // as the same float: 0.1f stops at 1 and gives "0.1".
    int precision = 1;
    for (; precision < 15; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, double(value));
        if (std::strtof(buffer, nullptr) == value) break;
    }
    // Whole digits are written out rather than as an exponent while they fit in 15.
    const double magnitude = std::fabs(double(value));
    // 1e6f round-trips at precision 1 as "1e+06", but log10 raises the precision to 7 and it
    // prints as "1000000".
    if (magnitude >= 1.0 && magnitude < 1e15)
        precision = std::max(precision, int(std::floor(std::log10(magnitude))) + 1);
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, double(value));
    return buffer;
}

std::string MapDocumentName(std::uint32_t serial, std::time_t when)
{
    // Gives "VX-4_<serial>_map_<YYYYMMDD_HHMMSS>.docx" using local time; equal names within one
    // second are kept apart by WriteNewFile.
    return "VX-4_" + std::to_string(serial) + "_map_" + FileTime(when) + ".docx";
}

std::string GraduationDocumentName(std::uint32_t serial, std::uint32_t address, std::time_t when)
{
    return "VX-4_" + std::to_string(serial) + "_ZFL_" + std::to_string(address) + "_" + FileTime(when) + ".docx";
}

} // namespace vx4
