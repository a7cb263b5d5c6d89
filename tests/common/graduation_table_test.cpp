/*
 * Tests GraduationTable. Add must keep pairs sorted by gi, with equal gi kept in the order they
 * arrived. Get and At must throw std::invalid_argument with a fixed message outside 0..Count()-1;
 * At must give a writable pair, and Clear must empty the table. ToStrings must write exponent-form
 * texts from a given start row, using the decimal point of the current LC_NUMERIC, which
 * CommaLocale switches to a comma.
 */
#include "common/GraduationTable.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx4 {
namespace {

std::vector<GraduationPair> Pairs(const GraduationTable& t)
{
    // Reads every pair back through Get, in index order.
    std::vector<GraduationPair> out;
    for (int i = 0; i < t.Count(); ++i)
        out.push_back(t.Get(i));
    return out;
}

TEST(GraduationTable, KeepsPairsOrderedByGiWithEqualGiInArrivalOrder)
{
    struct Case {
        const char* what;
        std::vector<GraduationPair> in;
        std::vector<GraduationPair> expected;
    };
    // In "equal gi" the three pairs with gi 2 arrive with ge 1, 2, 3 and must stay in that order,
    // so insertion must be stable.
    const Case cases[] = {
        {"reversed arrival", {{3, 30}, {1, 10}, {2, 20}}, {{1, 10}, {2, 20}, {3, 30}}},
        {"equal gi", {{2, 1}, {1, 0}, {2, 2}, {0, 5}, {2, 3}}, {{0, 5}, {1, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {"negative and ascending", {{-1, 1}, {0, 2}, {5, 3}}, {{-1, 1}, {0, 2}, {5, 3}}},
        {"single", {{7, 70}}, {{7, 70}}},
    };
    for (const Case& c : cases) {
        GraduationTable t;
        for (const GraduationPair& p : c.in)
            t.Add(p.gi, p.ge);
        EXPECT_EQ(Pairs(t), c.expected) << c.what;
    }
}

TEST(GraduationTable, IndexOutsideTheTableRaisesTheRangeException)
{
    GraduationTable t;
    t.Add(1, 10);
    t.Add(2, 20);
    // 2 is one past the last index of this two-pair table.
    for (int i : {-1, 2, 100}) {
        try {
            t.Get(i);
            ADD_FAILURE() << "Get(" << i << ") did not throw";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Вне диапазона GiGeArray");
        }
        EXPECT_THROW(t.At(i), std::invalid_argument) << i;
    }
    // At returns a reference, so writing ge through it shows up in Get.
    t.At(1).ge = 25;
    EXPECT_EQ(t.Get(1), (GraduationPair{2, 25}));

    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_THROW(t.Get(0), std::invalid_argument);
}

// Switches LC_NUMERIC to a locale with a decimal comma while alive; one is generated with
// localedef when the machine has none.
class CommaLocale {
public:
    CommaLocale()
    {
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        // A locale is used only if its decimal point really is a comma, since the installed ones
        // may differ.
        for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "ru_RU.utf8", "de_DE.utf8"})
            if (std::setlocale(LC_NUMERIC, name) && IsComma()) {
                active_ = true;
                return;
            }
        const std::string dir = (std::filesystem::temp_directory_path() / "vx4gige_locale").string();
        std::filesystem::create_directories(dir);
        // The locale source copies LC_CTYPE from POSIX and defines only a comma decimal point with
        // no grouping; localedef compiles it into the temporary directory.
        std::ofstream(dir + "/comma.src") << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                             "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                                             "grouping -1\nEND LC_NUMERIC\n";
        const std::string cmd = "localedef -i " + dir + "/comma.src -f UTF-8 " + dir + "/vx4comma.UTF-8 >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        setenv("LOCPATH", dir.c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "vx4comma.UTF-8") && IsComma();
        // LOCPATH only has to be set while setlocale loads the locale.
        unsetenv("LOCPATH");
    }
    // saved_ holds a copy because the string setlocale returns may be overwritten by later
    // setlocale calls.
    ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool Active() const { return active_; }

private:
    static bool IsComma() { return std::localeconv()->decimal_point[0] == ','; }
    std::string saved_;
    bool active_ = false;
};

TEST(GraduationTable, ToStringsWritesScientificTextsFromTheFirstRow)
{
    GraduationTable t;
    t.Add(2, -0.25f);
    t.Add(1.5f, 10);
    std::vector<std::string> gi{"header"}, ge{"header"};
    // Start row 1 leaves "header" at index 0 and grows the vectors; pairs come out sorted, so 1.5
    // comes before 2.
    t.ToStrings(1, gi, ge);
    EXPECT_EQ(gi, (std::vector<std::string>{"header", "1.500000e+00", "2.000000e+00"}));
    EXPECT_EQ(ge, (std::vector<std::string>{"header", "1.000000e+01", "-2.500000e-01"}));

    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma";
    // Start row 0 overwrites from index 0, now with decimal commas.
    t.ToStrings(0, gi, ge);
    EXPECT_EQ(gi[0], "1,500000e+00");
    EXPECT_EQ(ge[1], "-2,500000e-01");
    // strtod uses the same LC_NUMERIC, so "2,000000e+00" parses back as 2.0.
    EXPECT_EQ(std::strtod(gi[1].c_str(), nullptr), 2.0); // parses back in that locale
}

} // namespace
} // namespace vx4
