#pragma once
// Helpers for the report tests: parts of a written .docx, the texts of its tables and
// marks, templates with a part changed, and a device as the reports see it.

#include "office/DocumentReports.h"
#include "office/WordDocument.h"

#include "options/bank_fixture.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vx4test {

// Drops the first seven characters of relName before joining it to VX4_TEMPLATE_DIR, so relName
// must be at least seven characters long; the two helpers below apply this to the library's
// template names.
inline std::string TemplatePath(const char* relName) { return std::string(VX4_TEMPLATE_DIR) + "/" + (relName + 7); }
inline std::string MapTemplate() { return TemplatePath(vx4::ParameterMapTemplate); }
inline std::string GradTemplate() { return TemplatePath(vx4::GraduationTemplate); }

// One part of a zip package, empty when it is not there.
inline std::string ReadPart(const std::string& zipPath, const std::string& part)
{
    int err = 0;
    // Opens the archive read-only for this one part; RewritePackage calls this once per entry, so
    // each part reopens the file.
    zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    zip_stat_t st;
    // A missing part leaves out empty, and so does a part of zero bytes; callers cannot tell the
    // two apart.
    if (zip_stat(z, part.c_str(), 0, &st) == 0) {
        out.resize(st.size);
        zip_file_t* f = zip_fopen(z, part.c_str(), 0);
        // A failed open or a short read clears the buffer rather than returning part of the data.
        if (!f || zip_fread(f, out.data(), st.size) != zip_int64_t(st.size)) out.clear();
        if (f) zip_fclose(f);
    }
    zip_close(z);
    return out;
}

// Copies a package, passing every part through change (name, text) -> text.
inline void RewritePackage(const std::string& from, const std::string& to,
                           const std::function<std::string(const std::string&, std::string)>& change)
{
    int err = 0;
    zip_t* in = zip_open(from.c_str(), ZIP_RDONLY, &err);
    // ASSERT_* in a void helper returns from this helper only; the calling test goes on with the
    // failure recorded.
    ASSERT_NE(in, nullptr);
    std::vector<std::pair<std::string, std::string>> parts;
    // All parts are read and changed in memory, and the input is closed before the output is
    // opened with ZIP_TRUNCATE; entry order is kept.
    for (zip_int64_t i = 0; i < zip_get_num_entries(in, 0); ++i) {
        const std::string name = zip_get_name(in, zip_uint64_t(i), 0);
        parts.emplace_back(name, change(name, ReadPart(from, name)));
    }
    zip_close(in);
    zip_t* out = zip_open(to.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(out, nullptr);
    // zip_source_buffer gets freep 0, so libzip reads from the strings in parts when zip_close
    // writes the archive; parts lives until then as a local of this function.
    for (const auto& [name, text] : parts)
        zip_file_add(out, name.c_str(), zip_source_buffer(out, text.data(), text.size(), 0), ZIP_FL_ENC_UTF_8);
    ASSERT_EQ(zip_close(out), 0);
}

// Replaces only the first occurrence of what. When what is absent, a non-fatal failure naming it
// is recorded and s comes back unchanged, so a template that no longer holds the expected text
// shows up here.
inline std::string Replace(std::string s, const std::string& what, const std::string& with)
{
    const auto pos = s.find(what);
    EXPECT_NE(pos, std::string::npos) << what;
    if (pos != std::string::npos) s.replace(pos, what.size(), with);
    return s;
}

struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

inline XmlDocPtr ParseXml(const std::string& text)
{
    // XML_PARSE_NONET keeps the parser from fetching anything over the network; malformed text
    // gives a null pointer, which the unique_ptr then holds.
    return XmlDocPtr(xmlReadMemory(text.data(), int(text.size()), "part.xml", nullptr, XML_PARSE_NONET));
}

inline bool IsW(const xmlNode* n, const char* name)
{
    // Compares only the local name and not the namespace, so "t" matches any element named t; a
    // null node gives false.
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name));
}

// The text below n: w:t texts, a tab element as "\t", a break as "\n".
inline std::string TextOf(const xmlNode* n)
{
    // Example: a run holding w:t "a", then w:tab, then w:t "b" gives "a\tb".
    std::string s;
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (IsW(c, "t")) {
            xmlChar* t = xmlNodeGetContent(c);
            s += reinterpret_cast<const char*>(t);
            xmlFree(t);
        } else if (IsW(c, "tab") && IsW(n, "r")) {
            s += "\t";
        } else if (IsW(c, "br")) {
            s += "\n";
        } else if (c->type == XML_ELEMENT_NODE && !IsW(c, "tabs") && !IsW(c, "pPr")) {
            // Any other element is walked recursively, so runs inside hyperlinks or cells add
            // their text, while rPr adds nothing.
            s += TextOf(c);
        }
    }
    return s;
}

using TableTexts = std::vector<std::vector<std::string>>; // rows of cells

// The top-level tables of a document part.
inline std::vector<TableTexts> Tables(const std::string& documentXml)
{
    std::vector<TableTexts> out;
    XmlDocPtr doc = ParseXml(documentXml);
    if (!doc) return out;
    // Takes the root's first element named body and looks only at its direct children, so a table
    // nested in a cell becomes text of that cell through TextOf rather than a table of its own.
    xmlNode* body = xmlDocGetRootElement(doc.get())->children;
    while (body && !IsW(body, "body")) body = body->next;
    for (xmlNode* t = body ? body->children : nullptr; t; t = t->next) {
        if (!IsW(t, "tbl")) continue;
        TableTexts table;
        for (xmlNode* r = t->children; r; r = r->next) {
            if (!IsW(r, "tr")) continue;
            std::vector<std::string> row;
            for (xmlNode* c = r->children; c; c = c->next)
                if (IsW(c, "tc")) row.push_back(TextOf(c));
            // A row with no w:tc cells is still kept as an empty row, so row indices match the
            // document's rows.
            table.push_back(row);
        }
        out.push_back(table);
    }
    return out;
}

// The text a named mark encloses (same paragraph), or "<none>".
inline std::string MarkText(const std::string& documentXml, const std::string& mark)
{
    XmlDocPtr doc = ParseXml(documentXml);
    std::function<std::string(xmlNode*)> walk = [&](xmlNode* n) -> std::string {
        for (xmlNode* c = n->children; c; c = c->next) {
            if (IsW(c, "bookmarkStart")) {
                xmlChar* name = xmlGetProp(c, reinterpret_cast<const xmlChar*>("name"));
                const bool match = name && mark == reinterpret_cast<const char*>(name);
                xmlFree(name);
                if (!match) continue;
                std::string s;
                // Collects runs among the following siblings up to the first bookmarkEnd of any
                // id, or up to the end of the parent. A mark that runs into a later paragraph
                // therefore gives only the text in its starting paragraph, and a mark with no runs
                // gives "".
                for (xmlNode* k = c->next; k && !IsW(k, "bookmarkEnd"); k = k->next)
                    if (IsW(k, "r")) s += TextOf(k);
                return s;
            }
            if (std::string s = walk(c); s != "<none>") return s;
        }
        return "<none>";
    };
    return doc ? walk(xmlDocGetRootElement(doc.get())) : "<none>";
}

// The text of the first paragraph of a header part.
inline std::string HeaderText(const std::string& docx)
{
    XmlDocPtr doc = ParseXml(ReadPart(docx, "word/header1.xml"));
    if (!doc) return "<none>";
    for (xmlNode* p = xmlDocGetRootElement(doc.get())->children; p; p = p->next)
        if (IsW(p, "p")) {
            std::string s;
            for (xmlNode* r = p->children; r; r = r->next)
                if (IsW(r, "r")) s += TextOf(r);
            return s;
        }
    return "<none>";
}

// A device as the reports see it.
class FakeSource : public vx4::ReportSource {
public:
    vx4::DeviceInfo info;
    std::vector<vx4::NodeInfo> items; // item k is items[k - 1]
    std::vector<std::uint32_t> transducers;
    std::map<std::uint32_t, std::vector<vx4::GraduationPair>> pairs; // a transducer not here fails
    // Every address ReadGraduation was asked for, in order, failed reads included.
    std::vector<std::uint32_t> graduationReads;
    // Counts GetNodeInfo calls, including calls for ids out of range.
    int nodeReads = 0;

    FakeSource()
    {
        // Fixed values, so that each report from a fresh source carries the same identity and
        // checksum.
        info.ident.serial = 123456;
        info.ident.swMajor = 2;
        info.ident.swMinor = 1;
        info.ident.swBuild = 517;
        info.checksum = 0x1A2B3C;
    }

    void AddConst(std::uint8_t system, const std::string& name, float value)
    {
        vx4::NodeInfo n;
        n.kind = vx4::ITEM_CONST;
        // Ids run 1, 2, 3 in the order items are added, which keeps item k at items[k - 1];
        // itemCount is reset on each add to equal items.size().
        n.id = std::uint16_t(items.size() + 1);
        n.name = name;
        n.data[0] = system;
        // The value's four bytes go in host byte order at offset 7 of data; the system byte sits
        // at offset 0.
        std::memcpy(n.data.data() + 7, &value, 4);
        items.push_back(n);
        info.itemCount = std::uint32_t(items.size());
    }
    void AddCalc(std::uint8_t system, const std::string& name)
    {
        vx4::NodeInfo n;
        n.kind = vx4::ITEM_CALC;
        n.id = std::uint16_t(items.size() + 1);
        n.name = name;
        n.data[0] = system;
        items.push_back(n);
        info.itemCount = std::uint32_t(items.size());
    }

    vx4::DeviceInfo GetDeviceInfo() override { return info; }
    vx4::NodeInfo GetNodeInfo(std::uint16_t id) override
    {
        ++nodeReads;
        // Id 0 and ids past the last item give a default NodeInfo instead of failing.
        return id >= 1 && id <= items.size() ? items[id - 1] : vx4::NodeInfo{};
    }
    std::vector<std::uint32_t> GetTransducers() override { return transducers; }
    int ReadGraduation(std::uint32_t address, vx4::GraduationTable& table) override
    {
        graduationReads.push_back(address);
        const auto it = pairs.find(address);
        // An address with no entry in pairs fails with code 1016 and leaves table untouched; a
        // known address replaces the table's contents with its pairs, in order.
        if (it == pairs.end()) return 1016;
        table.Clear();
        for (const auto& p : it->second) table.Add(p.gi, p.ge);
        return 0;
    }
};

// Files for a report into a fresh folder, with the generated templates.
inline vx4::ReportFiles FilesIn(const TempDir& dir)
{
    // The output folder is dir's path with a trailing slash; the last two members are
    // value-initialised.
    return {MapTemplate(), GradTemplate(), dir.Path() + "/", {}, {}};
}

} // namespace vx4test
