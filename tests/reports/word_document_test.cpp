// The document filler on the generated templates: what it writes into the XML parts.

#include "report_fixture.h"

#include "platform/fifo_reader_watch.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vx4test {
namespace {

using vx4::WordDocument;

// Reads the whole file in binary; a file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Fills a document with fill and saves it into dir as out.docx; the path.
std::string Filled(const TempDir& dir, const std::string& templ, const std::function<void(WordDocument&)>& fill)
{
    WordDocument doc;
    // EXPECT rather than ASSERT: a failed open is recorded, and fill and Save still run.
    EXPECT_EQ(doc.AddDocumentFromTemplate(templ), 0) << doc.ErrorText();
    fill(doc);
    std::string bytes;
    EXPECT_EQ(doc.Save(&bytes), 0) << doc.ErrorText();
    // The output is always named out.docx, so a second call in the same folder overwrites the
    // first.
    return dir.Write("out.docx", bytes);
}

TEST(WordDocument, TextsAreEscapedTabsBecomeTabElementsAndBadBytesAreReplaced)
{
    TempDir dir;
    // The template's bytes before filling, kept to show at the end that saving writes only into
    // the output.
    const std::string before = FileBytes(MapTemplate());
    const std::string docx = Filled(dir, MapTemplate(), [](WordDocument& d) {
        // Markup characters, quotes and a tab must read back unchanged as mark text, while the raw
        // XML holds them escaped.
        EXPECT_EQ(d.FillNamedMark("Номер_VX_4", "a<b>&\"c\"\t d"), 0);
        EXPECT_EQ(d.FillNamedMark("Версия_ПО", " ()"), 0);
        // The control byte is dropped, the byte 0xFF becomes U+FFFD (EF BF BD in UTF-8), and
        // "\r\n" reads back as a single line break.
        EXPECT_EQ(d.FillNamedMark("КС_конфигурации", std::string("x\x01y\xFFz\r\nw")), 0);
        EXPECT_EQ(d.WritePageHeader("left\tmiddle\tright"), 0);
    });
    const std::string xml = ReadPart(docx, "word/document.xml");
    ASSERT_TRUE(ParseXml(xml)) << "the document part is well-formed XML";
    EXPECT_NE(xml.find("a&lt;b&gt;&amp;"), std::string::npos);
    EXPECT_EQ(MarkText(xml, "Номер_VX_4"), "a<b>&\"c\"\t d");
    EXPECT_EQ(MarkText(xml, "Версия_ПО"), " ()");
    // The leading blank depends on xml:space="preserve" on its w:t, so the raw text is checked as
    // well.
    EXPECT_NE(xml.find("xml:space=\"preserve\"> ()</w:t>"), std::string::npos) << "the leading blank is kept";
    EXPECT_EQ(MarkText(xml, "КС_конфигурации"), "xy\xEF\xBF\xBDz\nw");
    EXPECT_EQ(HeaderText(docx), "left\tmiddle\tright");
    const std::string header = ReadPart(docx, "word/header1.xml");
    EXPECT_NE(header.find("<w:tab/>"), std::string::npos);
    EXPECT_NE(header.find("<w:tab w:val=\"right\""), std::string::npos) << "the header's tab stops stay";

    // Saving from a template must switch the main part's content type from template to document.
    const std::string types = ReadPart(docx, "[Content_Types].xml");
    EXPECT_NE(types.find("wordprocessingml.document.main+xml"), std::string::npos);
    EXPECT_EQ(types.find("template.main+xml"), std::string::npos);
    EXPECT_EQ(FileBytes(MapTemplate()), before) << "the template itself is never changed";
}

TEST(WordDocument, RowsAddedAfterTheLastOneAreEmptyAndNoHeadingRows)
{
    TempDir dir;
    const std::string docx = Filled(dir, GradTemplate(), [](WordDocument& d) {
        // Table, row and column numbers are 1-based; row 1 is the heading and row 2 is the
        // template's one data row.
        EXPECT_EQ(d.SetTableCellText(1, 2, 1, "0"), 0);
        EXPECT_EQ(d.SetTableCellText(1, 2, 3, "1,5"), 0);
        // Each AddTableRow appends an empty row after the last one: first row 3, then row 4.
        EXPECT_EQ(d.AddTableRow(1), 0);
        EXPECT_EQ(d.SetTableCellText(1, 3, 2, "2"), 0);
        EXPECT_EQ(d.AddTableRow(1), 0);
        // Out of the table: the codes name what is missing.
        EXPECT_EQ(d.SetTableCellText(1, 5, 1, "x"), WordDocument::CellMissing);
        EXPECT_NE(d.ErrorText().find("(5, 1)"), std::string::npos) << d.ErrorText();
        // Column 4 of a three-column table and table 2 of a one-table document are missing too;
        // table index 0 gives TableMissing, not the first table.
        EXPECT_EQ(d.SetTableCellText(1, 2, 4, "x"), WordDocument::CellMissing);
        EXPECT_EQ(d.SetTableCellText(2, 1, 1, "x"), WordDocument::TableMissing);
        EXPECT_NE(d.ErrorText().find("нет таблицы 2"), std::string::npos) << d.ErrorText();
        EXPECT_EQ(d.AddTableRow(0), WordDocument::TableMissing);
    });
    const std::string xml = ReadPart(docx, "word/document.xml");
    const auto tables = Tables(xml);
    ASSERT_EQ(tables.size(), 1u);
    const TableTexts expected = {{"№", "Gi", "Ge"}, {"0", "", "1,5"}, {"", "2", ""}, {"", "", ""}};
    EXPECT_EQ(tables[0], expected);
    std::size_t headings = 0;
    // Copied rows must not carry tblHeader; a single occurrence means only the template's heading
    // row has it.
    for (auto pos = xml.find("<w:tblHeader/>"); pos != std::string::npos; pos = xml.find("<w:tblHeader/>", pos + 1))
        ++headings;
    EXPECT_EQ(headings, 1u);
    EXPECT_EQ(xml.find("xmlns:w=", xml.find("xmlns:w=") + 1), std::string::npos)
        << "copied rows use the document's namespace declaration";
}

TEST(WordDocument, UpdateFieldsStandsWhereTheSettingsSequenceWantsIt)
{
    TempDir dir;
    const std::string docx = Filled(dir, GradTemplate(), [](WordDocument& d) {
        EXPECT_EQ(d.UpdateFields(), 0);
        EXPECT_EQ(d.UpdateFields(), 0); // twice: still one element
    });
    const std::string settings = ReadPart(docx, "word/settings.xml");
    // The element must appear exactly once, after characterSpacingControl and before compat, as
    // the settings sequence orders them.
    const auto flag = settings.find("<w:updateFields w:val=\"true\"/>");
    ASSERT_NE(flag, std::string::npos) << settings;
    EXPECT_EQ(settings.find("<w:updateFields", flag + 1), std::string::npos);
    EXPECT_LT(flag, settings.find("<w:compat>"));
    EXPECT_GT(flag, settings.find("<w:characterSpacingControl"));
}

TEST(WordDocument, MarksOverTextAndOverSeveralParagraphs)
{
    TempDir dir;
    // Номер_ЗФЛ made to enclose placeholder text in bold; Дата_Протокола made to run from
    // its line over the next one.
    const std::string templ = dir.File("marks.dotx");
    RewritePackage(GradTemplate(), templ, [](const std::string& name, std::string text) {
        if (name != "word/document.xml") return text;
        // Puts a bold run XXXX and a plain run YY inside Номер_ЗФЛ, right after its start.
        text = Replace(text, "w:name=\"Номер_ЗФЛ\"/>",
                       "w:name=\"Номер_ЗФЛ\"/><w:r><w:rPr><w:b/></w:rPr><w:t>XXXX</w:t></w:r><w:r><w:t>YY</w:t></w:r>");
        // Takes bookmark 0's end off the end of its paragraph and leaves a run "old" there; the
        // next replacement puts that end after a run "gone" just before bookmark 1's start,
        // followed by "kept". The mark then spans two paragraphs.
        text = Replace(text, "<w:bookmarkEnd w:id=\"0\"/></w:p>", "<w:r><w:t>old</w:t></w:r></w:p>");
        text = Replace(text, "<w:bookmarkStart w:id=\"1\"", "<w:r><w:t>gone</w:t></w:r><w:bookmarkEnd w:id=\"0\"/><w:r><w:t>kept</w:t></w:r><w:bookmarkStart w:id=\"1\"");
        return text;
    });
    const std::string docx = Filled(dir, templ, [](WordDocument& d) {
        EXPECT_EQ(d.FillNamedMark("Номер_ЗФЛ", "1001"), 0) << d.ErrorText();
        EXPECT_EQ(d.FillNamedMark("Дата_Протокола", "01.02.2026 10:00:00"), 0) << d.ErrorText();
        // An unknown name gives MarkMissing, and the error text quotes the name.
        EXPECT_EQ(d.FillNamedMark("Нет_такой", "x"), WordDocument::MarkMissing);
        EXPECT_NE(d.ErrorText().find("«Нет_такой»"), std::string::npos);
    });
    const std::string xml = ReadPart(docx, "word/document.xml");
    ASSERT_TRUE(ParseXml(xml));
    // One text replaces both XXXX and YY; the new run copies the rPr of the first run it replaces,
    // so it is bold.
    EXPECT_EQ(MarkText(xml, "Номер_ЗФЛ"), "1001");
    EXPECT_NE(xml.find("<w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">1001"), std::string::npos)
        << "the new text takes the formatting of the text it replaces: " << xml.substr(xml.find("Номер_ЗФЛ"), 300);
    // Filling the spanning mark removes "old", "gone" and the whole paragraph between them, which
    // joins the two paragraphs; "kept", after the mark's end, stays.
    EXPECT_EQ(MarkText(xml, "Дата_Протокола"), "01.02.2026 10:00:00");
    EXPECT_EQ(xml.find("old"), std::string::npos);
    EXPECT_EQ(xml.find("gone"), std::string::npos);
    EXPECT_EQ(xml.find("Заводской номер ЗФЛ"), std::string::npos) << "the paragraphs became one";
    EXPECT_NE(xml.find("kept"), std::string::npos);
}

TEST(WordDocument, TablesAreFoundAgainAfterAMarkTookOneAway)
{
    TempDir dir;
    // The first system's mark ends in the second system's heading: table 1 lies inside it.
    const std::string templ = dir.File("span.dotx");
    RewritePackage(MapTemplate(), templ, [](const std::string& name, std::string text) {
        if (name != "word/document.xml") return text;
        // Moves bookmark 4's end to just before bookmark 5's start, so the first system's mark
        // encloses table 1.
        const std::string end1 = "<w:bookmarkEnd w:id=\"4\"/>";
        text = Replace(text, end1, "");
        return Replace(text, "<w:bookmarkStart w:id=\"5\"", end1 + "<w:bookmarkStart w:id=\"5\"");
    });
    const std::string docx = Filled(dir, templ, [](WordDocument& d) {
        // Table 1 is the first table before the mark is filled. Filling replaces the mark's
        // contents, table included, so afterwards index 1 finds what was table 2. Eight of the
        // nine tables remain, which makes table 9 missing.
        EXPECT_EQ(d.SetTableCellText(1, 2, 1, "x"), 0);
        EXPECT_EQ(d.FillNamedMark("Краткое_описание_системы_1", "A"), 0) << d.ErrorText();
        EXPECT_EQ(d.SetTableCellText(1, 2, 1, "y"), 0);
        EXPECT_EQ(d.SetTableCellText(9, 2, 1, "z"), WordDocument::TableMissing);
    });
    const auto tables = Tables(ReadPart(docx, "word/document.xml"));
    ASSERT_EQ(tables.size(), 8u);
    EXPECT_EQ(tables[0][1][0], "y");
}

TEST(WordDocument, UnreadableTemplatesAreNamed)
{
    TempDir dir;
    WordDocument doc;
    // A missing file, a file that is not a zip package, and a package whose document part is cut
    // in half are each refused, with the path in the error text.
    EXPECT_EQ(doc.AddDocumentFromTemplate(dir.File("none.dotx")), WordDocument::TemplateUnreadable);
    EXPECT_NE(doc.ErrorText().find("none.dotx"), std::string::npos);
    EXPECT_EQ(doc.AddDocumentFromTemplate(dir.Write("text.dotx", "not a package")), WordDocument::TemplateUnreadable);
    EXPECT_NE(doc.ErrorText().find("text.dotx"), std::string::npos);
    const std::string broken = dir.File("broken.dotx");
    RewritePackage(GradTemplate(), broken, [](const std::string& name, std::string text) {
        return name == "word/document.xml" ? text.substr(0, text.size() / 2) : text;
    });
    EXPECT_EQ(doc.AddDocumentFromTemplate(broken), WordDocument::TemplateUnreadable);
    // After a refused open the document stays unopened, so filling and saving both give NotOpen.
    EXPECT_EQ(doc.FillNamedMark("Номер_ЗФЛ", "1"), WordDocument::NotOpen);
    std::string bytes;
    EXPECT_EQ(doc.Save(&bytes), WordDocument::NotOpen);
}

// A package's parts carry no document type declaration; one that declares entities is
// refused, wherever the part is read.
TEST(WordDocument, APartThatDeclaresEntitiesIsRefused)
{
    TempDir dir;
    // An internal subset declaring one entity, inserted right after the closing standalone="yes"?>
    // of the XML declaration.
    const char* const declaration = "<!DOCTYPE w:document [<!ENTITY e \"x\">]>";
    const std::string prolog = "standalone=\"yes\"?>";
    for (const std::string part : {"word/document.xml", "word/header1.xml", "word/settings.xml"}) {
        SCOPED_TRACE(part);
        // The same path is rewritten on each pass; RewritePackage truncates it.
        const std::string path = dir.File("entities.dotx");
        RewritePackage(GradTemplate(), path, [&](const std::string& name, std::string text) {
            if (name != part) return text;
            text = Replace(text, prolog, prolog + declaration);
            // Only the document part also uses &e; in its first w:t; in the other two parts the
            // declaration alone must lead to the refusal.
            return part == "word/document.xml" ? Replace(text, "</w:t>", "&e;</w:t>") : text;
        });
        WordDocument doc;
        int rc = doc.AddDocumentFromTemplate(path);
        // The header and settings parts are not refused at open, so the open succeeds and the
        // refusal comes from the call that reads that part.
        if (part != "word/document.xml") {
            ASSERT_EQ(rc, 0) << doc.ErrorText();
            rc = part == "word/header1.xml" ? doc.WritePageHeader("h") : doc.UpdateFields();
        }
        ASSERT_EQ(rc, WordDocument::TemplateUnreadable);
        EXPECT_NE(doc.ErrorText().find("DOCTYPE"), std::string::npos) << doc.ErrorText();
        EXPECT_NE(doc.ErrorText().find(part), std::string::npos) << doc.ErrorText();
        if (part == "word/document.xml") {
            EXPECT_EQ(doc.FillNamedMark("Номер_ЗФЛ", "1"), WordDocument::NotOpen);
        }
    }
}

// Adds parts (name, bytes) to a copy of a package.
void WithParts(const std::string& from, const std::string& to, const std::vector<std::pair<std::string, const std::string*>>& parts)
{
    // Copies the package unchanged, then reopens it without ZIP_TRUNCATE so that the new parts are
    // added to the existing ones.
    RewritePackage(from, to, [](const std::string&, std::string text) { return text; });
    int err = 0;
    zip_t* z = zip_open(to.c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : parts) {
        // The buffers are the caller's strings, not copies, so they must live until zip_close.
        const zip_int64_t index = zip_file_add(z, name.c_str(), zip_source_buffer(z, bytes->data(), bytes->size(), 0), 0);
        ASSERT_GE(index, 0) << name;
        // Deflate at level 1 keeps the 33 MiB parts of blanks small on disk while their
        // uncompressed size stays large.
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0);
}

TEST(WordDocument, TooManyPartsOrTooMuchInThemIsRefused)
{
    TempDir dir;
    // Two parts each below the cap and together above it; a fitting part is kept as it is.
    const std::string small = "<x/>", half(std::size_t(33) << 20, ' '), fits(std::size_t(1) << 20, 'f');
    std::vector<std::pair<std::string, const std::string*>> many, large, fitting = {{"extra/fits.bin", &fits}};
    // One thousand extra parts of four bytes each, refused for their count rather than their size.
    for (int i = 0; i < 1000; ++i) many.emplace_back("extra/p" + std::to_string(i) + ".xml", &small);
    large = {{"extra/a.bin", &half}, {"extra/b.bin", &half}};
    struct Case {
        const char* name;
        const std::vector<std::pair<std::string, const std::string*>>* parts;
        int rc;
        const char* message;
    };
    const Case cases[] = {
        {"many.dotx", &many, WordDocument::TemplateUnreadable, "частей"},
        {"large.dotx", &large, WordDocument::TemplateUnreadable, "64 МиБ"},
        {"fitting.dotx", &fitting, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        WithParts(GradTemplate(), path, *c.parts);
        WordDocument doc;
        EXPECT_EQ(doc.AddDocumentFromTemplate(path), c.rc) << doc.ErrorText();
        // Searching for "" always finds position 0, so the fitting case checks for no message and
        // no name.
        EXPECT_NE(doc.ErrorText().find(c.message), std::string::npos) << doc.ErrorText();
        EXPECT_NE(doc.ErrorText().find(c.rc ? c.name : ""), std::string::npos) << doc.ErrorText();
        std::string bytes;
        // A refused open leaves nothing to save; the accepted package must save and keep the extra
        // part byte for byte.
        EXPECT_EQ(doc.Save(&bytes), c.rc ? int(WordDocument::NotOpen) : 0);
        if (c.rc == 0) {
            EXPECT_EQ(ReadPart(dir.Write("out.docx", bytes), "extra/fits.bin"), fits);
        }
    }
}

TEST(WordDocument, OnlyARegularFileIsATemplate)
{
    TempDir dir;
    // A FIFO, a folder and /dev/zero are each refused as not a regular file, with their path in
    // the error text; Rescued() must stay false afterwards.
    vx4test::FifoReaderWatch fifo(dir.File("fifo.dotx"));
    ASSERT_TRUE(fifo.Made());
    std::filesystem::create_directory(dir.File("folder.dotx"));
    for (const std::string& path : {fifo.Path(), dir.File("folder.dotx"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        WordDocument doc;
        EXPECT_EQ(doc.AddDocumentFromTemplate(path), WordDocument::TemplateUnreadable);
        EXPECT_NE(doc.ErrorText().find("не обычный файл"), std::string::npos) << doc.ErrorText();
        EXPECT_NE(doc.ErrorText().find(path), std::string::npos) << doc.ErrorText();
    }
    EXPECT_FALSE(fifo.Rescued()) << "the FIFO was opened for reading";
}

// A few megabytes of empty elements would take gigabytes once parsed, and many attributes
// on one element minutes (libxml2 checks them for duplicates pairwise): both are refused
// before the part is parsed.
TEST(WordDocument, APartOfTooManyElementsOrAttributesIsRefusedBeforeItIsParsed)
{
    TempDir dir;
    // Attribute names a0, a1 and so on are all distinct and have empty values, so the only ground
    // for refusal is their number.
    const auto attributes = [](std::size_t n) {
        std::string a;
        for (std::size_t i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=\"\"";
        return a;
    };
    struct Case {
        const char* what;
        std::size_t elements, attributesEach;
        bool refused;
    };
    // The template already holds elements of its own, so adding TemplateTagsTotal more goes past
    // the limit. TemplateAttributesTotal / 50 + 1 elements of 50 attributes each pass the total;
    // with a total of 1000, for example, that is 21 elements and 1050 attributes.
    const Case cases[] = {
        {"a few more elements", 1000, 0, false},
        {"elements beyond the limit", vx4::TemplateTagsTotal, 0, true},
        {"attributes per element at the limit", 10, vx4::TemplateAttributesPerElement, false},
        {"one attribute more", 1, vx4::TemplateAttributesPerElement + 1, true},
        {"attributes beyond the total", vx4::TemplateAttributesTotal / 50 + 1, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("dense.dotx");
        RewritePackage(GradTemplate(), path, [&](const std::string& name, std::string text) {
            if (name != "word/document.xml") return text;
            // Each case appends its elements, empty w:p carrying the given attributes, just before
            // </w:body>.
            const std::string one = "<w:p" + attributes(c.attributesEach) + "/>";
            std::string more;
            for (std::size_t i = 0; i < c.elements; ++i) more += one;
            return Replace(text, "</w:body>", more + "</w:body>");
        });
        WordDocument doc;
        EXPECT_EQ(doc.AddDocumentFromTemplate(path), c.refused ? int(WordDocument::TemplateUnreadable) : 0);
        // The limit's error text must appear exactly when the part is refused.
        EXPECT_EQ(doc.ErrorText().find("элементов или атрибутов") != std::string::npos, c.refused) << doc.ErrorText();
    }
}

} // namespace
} // namespace vx4test
