/*
 * Checks the option lookups over an XML bank that is loaded once for the whole suite.
 * BankNameMatches decides which item element a name selects, and FindOptions, OptionLabel,
 * OptionNote and OptionValueOf each read only the first item that matches. The fixture writes
 * TestBank to a temporary folder and opens it in SetUpTestSuite, so all lookup tests share one
 * bank and must not change it. The expectations fix the rules: '$' stands for one digit or a
 * trailing nothing, at most 15 opt children are kept, and a bank that failed to open answers like
 * a bank with no matching item.
 */
#include "options/OptionList.h"

#include "bank_fixture.h"

#include <gtest/gtest.h>

namespace vx4 {
namespace {

// The item L has 20 options (val i, label oi) with comments, text and other elements
// carrying val/note between them.
std::string TestBank()
{
    // Builds the body of item L. Each of the 20 opt elements is followed by a comment, some text
    // and a skip element whose val 99 matches no opt. The tests use this to show that only opt
    // children fill slots, and that reading stops at 15.
    std::string many;
    for (int i = 1; i <= 20; ++i)
        many += "<opt val=\"" + std::to_string(i) + "\" note=\"o" + std::to_string(i) +
                "\"/><!-- c --> text <skip val=\"99\" note=\"skipped\"/>\n";
    // Item order matters here: A$ comes before A1, so any name made of A and one digit selects A$,
    // and the options of A1 are never reached. HL, HU and HA differ only in the case of hideopt.
    // The last item has no name, so its pattern is empty.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<bank>
  <!-- comment before the first item -->
  <item name="A$" note="first" attr="a1">
    <opt val="1" note="one-first"/>
  </item>
  <item name="A1" note="second">
    <opt val="2" note="two-second"/>
  </item>
  <item name="V" note="values">
    <opt val="x" note="not a number"/>
    <opt val="1,5" note="one and a half"/>
    <opt val="0.1" note="tenth"/>
    <opt val="0.5" note="half"/>
    <opt val="2.5" note="two and a half"/>
    <opt note="no val"/>
    <opt val="" note="empty is zero"/>
    <opt val="-2e1" note="minus twenty"/>
    <opt val="1,5,0" note="two commas"/>
    <opt val="7" note="dup"/>
    <opt val="8" note="dup"/>
  </item>
  <item name="L" note="long">
)" + many + R"(  </item>
  <item name="HL" hideopt="yes"/>
  <item name="HU" hideopt="Yes"/>
  <item name="HA" hideopt="YES"/>
  <item note="unnamed"/>
</bank>
)";
}

class OptionLookups : public ::testing::Test {
protected:
    // Runs once before the first OptionLookups test; the folder and bank are static so that every
    // test reads the same opened bank. On failure the bank's own error text is streamed with the
    // assertion.
    static void SetUpTestSuite()
    {
        dir_ = new vx4test::TempDir;
        bank_ = new OptionBank;
        ASSERT_TRUE(bank_->Open(dir_->Write("bank.xml", TestBank()))) << bank_->ErrorText();
    }
    // Deletes the bank before the folder that holds its file, the reverse of the order of
    // creation.
    static void TearDownTestSuite()
    {
        delete bank_;
        delete dir_;
    }
    static vx4test::TempDir* dir_;
    static OptionBank* bank_;
};
vx4test::TempDir* OptionLookups::dir_ = nullptr;
OptionBank* OptionLookups::bank_ = nullptr;

// The cases trace the '$' rule. "D$" accepts "D" and "D5" but not "D55". "K$$" needs at least one
// digit, so "K" fails while "K0" and "K00" pass. A '$' in the middle must be a digit, so "A$B"
// rejects "AB", yet a literal '$' in the name still matches. Letters compare case-sensitively, and
// a Cyrillic "Т" never matches a Latin "T".
TEST(BankNameMatches, DollarStandsForOneDigitOrATrailingNothing)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"D$", "D", true},     {"D$", "D5", true},   {"D$", "D55", false}, {"D$", "Dx", false},
        {"K$$", "K0", true},   {"K$$", "K00", true}, {"K$$", "K99", true},  {"K$$", "K", false},
        {"K$$", "K0x", false}, {"T$", "T10", false}, {"t$", "T1", false},  {"T1", "T1", true},
        {"T1", "T", false},    {"$", "", true},      {"$", "7", true},     {"", "", true},
        {"", "A", false},      {"A$B", "A1B", true}, {"A$B", "AB", false}, {"A$B", "A$B", true},
        {"Т$", "Т3", true},    {"Т$", "Т", true},    {"Т$", "T3", false},  {"$1", "21", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BankNameMatches(c.pattern, c.name), c.matches)
            << '"' << c.pattern << "\" against \"" << c.name << '"';
}

// A value finds its label by comparing it exactly with each opt val read as a number. Take A1 with
// 2.0: A$ is the first match and holds only val 1, so the result is empty even though A1 has a 2.
TEST_F(OptionLookups, OptionLabel)
{
    struct Case {
        const char* name;
        float value;
        const char* label;
    };
    const Case cases[] = {
        {"A1", 2.0f, ""},                 // first matching element wins without a match
        {"A1", 1.0f, "one-first"},        //
        {"A", 1.0f, "one-first"},         //
        {"V", 1.5f, "one and a half"},    // "1,5"; the text before it is no number
        {"V", 0.1f, ""},                  // 0.1 has no exact binary form
        {"V", 0.5f, "half"},              //
        {"V", 2.5f, "two and a half"},    //
        {"V", 0.0f, "empty is zero"},     // an absent val is skipped, an empty one is 0
        {"V", -20.0f, "minus twenty"},    //
        {"V", 7.0f, "dup"},               //
        {"V", 3.0f, ""},                  //
        {"L", 15.0f, "o15"},              // other children do not count towards 15
        {"L", 16.0f, ""},                 // the 16th option is never read
        {"L", 99.0f, ""},                 // only opt elements are options
        {"Z", 1.0f, ""},                  // no matching element
    };
    for (const Case& c : cases)
        EXPECT_EQ(OptionLabel(*bank_, c.name, c.value), c.label) << c.name << " " << c.value;
}

// Repeats the decimal cases under a locale that uses a comma as its decimal separator. Reading val
// must not depend on the process locale, so 1.5, 2.5, 0.1 and -20 give exactly what they give
// without it.
TEST_F(OptionLookups, OptionLabelWithDecimalComma)
{
    vx4test::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma could be set up";
    EXPECT_EQ(OptionLabel(*bank_, "V", 1.5f), "one and a half");
    EXPECT_EQ(OptionLabel(*bank_, "V", 2.5f), "two and a half");
    EXPECT_EQ(OptionLabel(*bank_, "V", 0.1f), "");
    EXPECT_EQ(OptionLabel(*bank_, "V", -20.0f), "minus twenty");
}

// A1 is answered by A$, which is why its note is "first" and its attr is "a1".
TEST_F(OptionLookups, FindOptionsReadsTheFirstMatchingElement)
{
    const OptionList a = FindOptions(*bank_, "A1");
    EXPECT_EQ(a.note, "first");
    EXPECT_EQ(a.attr, "a1");
    ASSERT_EQ(a.optCount, 1);
    EXPECT_EQ(a.opts[0].val, "1");
    EXPECT_EQ(a.opts[0].note, "one-first");
    // Slots past optCount exist and stay empty, so opts has a fixed size larger than the count of
    // options read.
    EXPECT_EQ(a.opts[1].val, "");

    const OptionList v = FindOptions(*bank_, "V");
    EXPECT_EQ(v.note, "values");
    EXPECT_EQ(v.attr, "");
    ASSERT_EQ(v.optCount, 11);
    EXPECT_EQ(v.opts[1].val, "1,5"); // as written
    // The option without val still takes a slot, here the sixth, with an empty val.
    EXPECT_EQ(v.opts[5].val, "");
    EXPECT_EQ(v.opts[5].note, "no val");

    const OptionList l = FindOptions(*bank_, "L");
    // L holds 20 opt elements, but only the first 15 are kept; the comments, text and skip
    // elements between them take no slot.
    ASSERT_EQ(l.optCount, 15);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(l.opts[i].val, std::to_string(i + 1));
        EXPECT_EQ(l.opts[i].note, "o" + std::to_string(i + 1));
    }

    // With no matching item, every field keeps its empty default, including the first option slot.
    const OptionList none = FindOptions(*bank_, "Z");
    EXPECT_EQ(none.note, "");
    EXPECT_EQ(none.attr, "");
    EXPECT_FALSE(none.hideOpt);
    EXPECT_EQ(none.optCount, 0);
    EXPECT_EQ(none.opts[0].note, "");

    // An element without name has the empty pattern.
    EXPECT_EQ(FindOptions(*bank_, "").note, "unnamed");
}

// Only the exact text "Yes" sets hideOpt; "yes", "YES" and an absent attribute all leave it false.
TEST_F(OptionLookups, HideOptOnlyForExactYes)
{
    EXPECT_FALSE(FindOptions(*bank_, "HL").hideOpt);
    EXPECT_TRUE(FindOptions(*bank_, "HU").hideOpt);
    EXPECT_FALSE(FindOptions(*bank_, "HA").hideOpt);
    EXPECT_FALSE(FindOptions(*bank_, "V").hideOpt);
}

// "A7" gets the note of A$. HL matches but has no note attribute, so its result is empty, the same
// as Z, which matches nothing.
TEST_F(OptionLookups, OptionNote)
{
    EXPECT_EQ(OptionNote(*bank_, "A7"), "first");
    EXPECT_EQ(OptionNote(*bank_, "V"), "values");
    EXPECT_EQ(OptionNote(*bank_, "HL"), "");
    EXPECT_EQ(OptionNote(*bank_, "Z"), "");
}

// Maps a label back to the val text of its option. Any text that finds no label comes back
// unchanged, and so does a label whose option has no val.
TEST_F(OptionLookups, OptionValueOf)
{
    struct Case {
        const char* name;
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"V", "one and a half", "1,5"}, // val as written, not normalised
        {"V", "half", "0.5"},           //
        {"V", "Half", "Half"},          // labels compare case-sensitively
        {"V", "7.25", "7.25"},          // a typed number comes back
        {"V", "dup", "7"},              // the first of repeated labels
        {"V", "empty is zero", ""},     //
        {"V", "no val", "no val"},      // no val: no value to write
        {"A1", "two-second", "two-second"}, // only the first matching element
        {"L", "o15", "15"},             //
        {"L", "o16", "o16"},            // beyond the 15 options read
        {"Z", "abc", "abc"},            //
    };
    for (const Case& c : cases)
        EXPECT_EQ(OptionValueOf(*bank_, c.name, c.text), c.result) << c.name << " " << c.text;
}

// Open fails on a missing file. Afterwards every lookup acts as if nothing matched: notes and
// labels are empty, there are no options, and OptionValueOf returns the text it was given.
TEST(OptionLookupsClosedBank, LookupsGiveEmptyResults)
{
    vx4test::TempDir dir;
    OptionBank bank;
    ASSERT_FALSE(bank.Open(dir.File("missing.xml")));
    EXPECT_EQ(FindOptions(bank, "T1").optCount, 0);
    EXPECT_EQ(FindOptions(bank, "").note, "");
    EXPECT_EQ(OptionLabel(bank, "T1", 0.0f), "");
    EXPECT_EQ(OptionNote(bank, ""), "");
    EXPECT_EQ(OptionValueOf(bank, "T1", "Вкл"), "Вкл");
}

} // namespace
} // namespace vx4
