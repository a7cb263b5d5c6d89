/*
 * Checks the demo option banks in the data folder. They must be stored in code page 1251, and
 * lookups through OptionNote, OptionLabel, OptionValueOf and FindOptions must give the expected
 * UTF-8 texts. The fixture opens both banks before each test and stops it with the parser's error
 * text if either fails.
 */
#include "options/OptionList.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vx4 {
namespace {

const std::string DataDir = std::string(VX4_SOURCE_DIR) + "/data/";

// Reads the file as raw bytes, with no text conversion; a file that cannot be opened gives an
// empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DemoBanks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(constBank.Open(DataDir + "constbank.xml")) << constBank.ErrorText();
        ASSERT_TRUE(calcBank.Open(DataDir + "calcbank.xml")) << calcBank.ErrorText();
    }
    OptionBank constBank, calcBank;
};

TEST_F(DemoBanks, AreStoredInCodePage1251)
{
    for (const char* name : {"constbank.xml", "calcbank.xml"}) {
        const std::string bytes = ReadBytes(DataDir + name);
        // The raw bytes must hold the declared encoding and the cp1251 form of a word, and must
        // not hold its UTF-8 form.
        EXPECT_NE(bytes.find("encoding=\"windows-1251\""), std::string::npos) << name;
        EXPECT_NE(bytes.find(Utf8ToCp1251("Температура")), std::string::npos) << name;
        EXPECT_EQ(bytes.find("Температура"), std::string::npos) << name;
    }
}

TEST_F(DemoBanks, NotesForTheDemoDeviceItems)
{
    struct Case {
        bool constant;
        const char* name;
        const char* note;
    };
    // Items with a digit suffix, such as dev1/dev3, K7/K12345 and V42/V99999, are tried with short
    // and long numbers and must share one note. Notes come back in UTF-8 though the files are
    // cp1251.
    const Case cases[] = {
        {true, "dev1", "Заводской номер преобразователя расхода"},
        {true, "dev3", "Заводской номер преобразователя расхода"},
        {true, "ЛетВр", "Переход на летнее время"},
        {true, "Отчет", "Отчетный день месяца"},
        {true, "РасчЧ", "Расчетный час, ч"},
        {true, "Адрес", "Сетевой адрес прибора"},
        {true, "Tхв", "Температура холодной воды, °C"},
        {true, "Pхв", "Давление холодной воды, МПа"},
        {true, "Gmin", "Нижний предел расхода, м3/ч"},
        {true, "Gmax", "Верхний предел расхода, м3/ч"},
        {true, "Ду", "Диаметр условного прохода, мм"},
        {true, "Реж", "Режим учета"},
        {true, "En2", "Включение канала"},
        {true, "K7", "Константа"},
        {true, "K12345", "Константа"},
        {false, "G1", "Расход, м3/ч"},
        {false, "G2", "Расход, м3/ч"},
        {false, "T1", "Температура, °C"},
        {false, "T9", "Температура, °C"},
        {false, "dT", "Разность температур, °C"},
        {false, "P1", "Давление, МПа"},
        {false, "Q", "Тепловая мощность, Гкал/ч"},
        {false, "W", "Тепловая энергия, Гкал"},
        {false, "M1", "Масса, т"},
        {false, "Tраб", "Время наработки, ч"},
        {false, "V42", "Расчетное значение"},
        {false, "V99999", "Расчетное значение"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OptionNote(c.constant ? constBank : calcBank, c.name), c.note) << c.name;
}

TEST_F(DemoBanks, NamedSettings)
{
    // OptionLabel maps a value to its label and OptionValueOf maps back. Kt shows comma decimals,
    // and an item with a note but no options lists none.
    EXPECT_EQ(OptionLabel(constBank, "ЛетВр", 1.0f), "Вкл");
    EXPECT_EQ(OptionLabel(constBank, "Реж", 0.0f), "Выкл");
    EXPECT_EQ(OptionValueOf(constBank, "Реж", "Вкл"), "1");
    EXPECT_EQ(OptionLabel(constBank, "Ду", 50.0f), "Ду 50");
    EXPECT_EQ(FindOptions(constBank, "Ду").optCount, 15);
    EXPECT_EQ(OptionLabel(constBank, "Kt", 0.5f), "0,5");
    EXPECT_EQ(OptionValueOf(constBank, "Kt", "2,5"), "2,5");
    EXPECT_EQ(FindOptions(constBank, "Tхв").optCount, 0);
}

} // namespace
} // namespace vx4
