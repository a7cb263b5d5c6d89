// The configuration store and its items, without a device.

#include "device/ConfigStore.h"
#include "link/Frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace vx4 {
namespace {

// Builds a constant record: byte 0 is the system number, bytes 1 to 6 the name (cut to six bytes,
// zero-padded because the array starts zeroed), and bytes 7 to 10 the value written by PutF32.
std::array<std::uint8_t, ConstRecordSize> ConstRec(std::uint8_t system, const char* name, float value)
{
    std::array<std::uint8_t, ConstRecordSize> r{};
    r[0] = system;
    // The cap of six keeps a long name out of the value field at byte 7; a name of exactly six
    // bytes gets no terminating zero.
    std::memcpy(r.data() + 1, name, std::min<std::size_t>(std::strlen(name), 6));
    PutF32(r.data() + 7, value);
    return r;
}

// Builds a calculated-value record with the same system and name bytes as a constant, then the
// identifier at bytes 7 and 8 and the group at bytes 9 and 10.
std::array<std::uint8_t, CalcRecordSize> CalcRec(std::uint8_t system, const char* name, std::uint16_t id,
                                                 std::uint16_t group = 0)
{
    std::array<std::uint8_t, CalcRecordSize> r{};
    r[0] = system;
    std::memcpy(r.data() + 1, name, std::min<std::size_t>(std::strlen(name), 6));
    PutU16(r.data() + 7, id);
    PutU16(r.data() + 9, group);
    return r;
}

// Builds an event record, which has no system byte: the name starts at byte 0, the group is at
// byte 6, the mask at bytes 8 to 11 and the code at bytes 12 to 15.
std::array<std::uint8_t, EventRecordSize> EventRec(const char* name, std::uint16_t group, std::uint32_t mask,
                                                   std::uint32_t code = 0)
{
    std::array<std::uint8_t, EventRecordSize> r{};
    std::memcpy(r.data(), name, std::min<std::size_t>(std::strlen(name), 6));
    PutU16(r.data() + 6, group);
    PutU32(r.data() + 8, mask);
    PutU32(r.data() + 12, code);
    return r;
}

// Where Place's items ended up; slots for systems that were not created stay zero.
struct Placement {
    std::size_t systems;
    int deviceConsts;
    std::array<int, 3> constsPerSystem;
    std::array<int, 3> calcsPerSystem;
};

// Creates the given number of systems, each told that the summary holds that many. It then adds
// one constant (id 10 + n) and one calculated value (id 20 + n) for each system number n from 0 to
// 3, and counts where they landed.
Placement Place(std::size_t systems)
{
    ConfigStore s;
    for (std::size_t i = 0; i < systems; ++i)
        s.AddSystem("S" + std::to_string(i + 1), "", systems);
    for (std::uint8_t sys : {0, 1, 2, 3}) {
        s.AddConst(ConstRec(sys, "C", 1).data(), "C", std::uint16_t(10 + sys));
        s.AddCalc(CalcRec(sys, "V", std::uint16_t(20 + sys)).data(), "V");
    }
    Placement p{s.SystemCount(), int(s.DeviceConsts().size()), {}, {}};
    // The arrays hold three entries, so counting stops at three even if more systems exist.
    for (std::size_t i = 0; i < s.SystemCount() && i < 3; ++i) {
        p.constsPerSystem[i] = int(s.System(i)->Consts().size());
        p.calcsPerSystem[i] = int(s.System(i)->Calcs().size());
    }
    return p;
}

TEST(ConfigStore, PlacesItemsByTheirSystemNumber)
{
    // No systems: every constant belongs to the device, every calculated value is dropped.
    const Placement none = Place(0);
    EXPECT_EQ(none.deviceConsts, 4);
    EXPECT_EQ(none.calcsPerSystem, (std::array<int, 3>{0, 0, 0}));

    // Two systems: system 0 constants go to the device, 1 and 2 to their systems, 3 is
    // dropped; calculated values of system 0 and 3 are dropped.
    const Placement two = Place(2);
    EXPECT_EQ(two.systems, 2u);
    EXPECT_EQ(two.deviceConsts, 1);
    EXPECT_EQ(two.constsPerSystem, (std::array<int, 3>{1, 1, 0}));
    EXPECT_EQ(two.calcsPerSystem, (std::array<int, 3>{1, 1, 0}));
}

// With a summary count of 3, five adds leave three systems. With a summary count of 12, the limit
// of nine stops the adds first.
TEST(ConfigStore, AddSystemStopsAtTheSummaryCountAndAtNine)
{
    ConfigStore s;
    for (int i = 0; i < 5; ++i)
        s.AddSystem("x", "y", 3);
    EXPECT_EQ(s.SystemCount(), 3u);
    ConfigStore t;
    for (int i = 0; i < 12; ++i)
        t.AddSystem("x", "y", 12);
    EXPECT_EQ(t.SystemCount(), 9u);
}

TEST(ConfigStore, ItemNameTakesUpToSixBytesBeforeTheFirstZero)
{
    // type selects the layout: the results show the name at byte 1 for types 1 and 3, at byte 0
    // for type 2, and none for types 0 and 4. length bounds the read, so in the last case only
    // bytes 1 to 3 give "ABC".
    struct Case {
        std::uint8_t type;
        std::array<std::uint8_t, 8> record;
        std::size_t length;
        const char* expected;
    };
    const Case cases[] = {
        {1, {9, 'T', 'e', 'm', 'p', 0, 0, 0}, 8, "Temp"},
        {3, {9, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}, 8, "ABCDEF"}, // no zero: six bytes
        {1, {9, 0, 'X', 'Y', 0, 0, 0, 0}, 8, ""},                 // first byte zero
        {2, {'E', 'v', '1', 0, 0, 0, 0, 0}, 8, "Ev1"},           // events start at byte 0
        {0, {9, 'T', 0, 0, 0, 0, 0, 0}, 8, ""},                   // empty slot
        {4, {9, 'T', 0, 0, 0, 0, 0, 0}, 8, ""},                   // unknown type
        {1, {9, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}, 4, "ABC"},    // never past the record
    };
    // The streamed text names the failing case, since all cases share one loop.
    for (const Case& c : cases)
        EXPECT_EQ(ConfigStore::ItemName(c.type, c.record.data(), c.length), c.expected)
            << "type " << int(c.type) << " expecting " << c.expected;
}

TEST(ConfigStore, FindNodeSearchesSystemsThenDeviceConstantsThenEvents)
{
    // The ids collide on purpose. Id 5 belongs to the device constant, the system 2 calculated
    // value and the system 1 constant; id 8 belongs to the system 2 constant and the system 1
    // calculated value. So the item returned shows the search order.
    ConfigStore s;
    s.AddSystem("S1", "", 2);
    s.AddSystem("S2", "", 2);
    ConstantItem* deviceConst = s.AddConst(ConstRec(0, "D", 1).data(), "D", 5);
    CalculatedItem* calc2 = s.AddCalc(CalcRec(2, "V", 5).data(), "V");
    ConstantItem* const1 = s.AddConst(ConstRec(1, "K", 2).data(), "K", 5);
    EventItem* event = s.AddEvent(EventRec("E", 0, 1).data(), "E", 7);
    ConstantItem* const2 = s.AddConst(ConstRec(2, "K2", 3).data(), "K2", 8);
    CalculatedItem* calc1 = s.AddCalc(CalcRec(1, "W", 8).data(), "W");

    EXPECT_EQ(s.FindNode(5), const1);  // system 1 comes before system 2 and the device
    EXPECT_EQ(s.FindNode(8), calc1);   // within a system calculated values come first
    EXPECT_EQ(s.FindNode(7), event);
    EXPECT_EQ(s.FindNode(7), event);   // again, through lastFound
    EXPECT_EQ(s.LastFound(), event);
    EXPECT_EQ(s.FindNode(999), nullptr);
    EXPECT_EQ(s.LastFound(), event);   // unchanged by a miss
    (void)deviceConst;
    (void)calc2;
    (void)const2;

    s.Clear();
    EXPECT_EQ(s.LastFound(), nullptr);
    EXPECT_EQ(s.FindNode(7), nullptr);
    EXPECT_TRUE(s.Empty());
}

TEST(ConfigStore, ItemsReportTheirInfoAndValue)
{
    ConfigStore s;
    s.AddSystem("S1", "", 1);
    const auto cr = ConstRec(1, "P", 2.5f);
    const auto vr = CalcRec(1, "Q", 0x1234, 7);
    const auto er = EventRec("Ev", 3, 0x40, 17);
    s.AddConst(cr.data(), "P", 3);
    s.AddCalc(vr.data(), "Q");
    s.AddEvent(er.data(), "Ev", 4);

    // The record is copied to the front of Info's data, and every byte from offset 11 on stays
    // zero.
    const NodeInfo c = s.FindNode(3)->Info();
    EXPECT_EQ(c.kind, ITEM_CONST);
    EXPECT_EQ(c.id, 3);
    EXPECT_EQ(c.name, "P");
    EXPECT_TRUE(std::equal(cr.begin(), cr.end(), c.data.begin()));
    EXPECT_TRUE(std::all_of(c.data.begin() + 11, c.data.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(s.FindNode(3)->Value().value, 2.5f);
    EXPECT_EQ(s.FindNode(3)->Value().status, 0u);

    // A calculated value is found by the identifier inside its record (0x1234), since AddCalc is
    // given no id.
    const NodeInfo v = s.FindNode(0x1234)->Info();
    EXPECT_EQ(v.kind, ITEM_CALC);
    EXPECT_EQ(v.id, 0x1234); // the record's own identifier
    EXPECT_TRUE(std::equal(vr.begin(), vr.end(), v.data.begin()));

    const NodeInfo e = s.FindNode(4)->Info();
    EXPECT_EQ(e.kind, ITEM_EVENT);
    EXPECT_TRUE(std::equal(er.begin(), er.end(), e.data.begin()));
    EXPECT_EQ(s.FindNode(4)->Value().value, 0.0f);
    EXPECT_EQ(s.FindNode(4)->Value().status, 0x40u); // the mask

    // A constant takes a written value; the status is ignored.
    s.FindNode(3)->SetValue(-1.0f, 77);
    EXPECT_EQ(s.FindNode(3)->Value().value, -1.0f);
    EXPECT_EQ(s.FindNode(3)->Value().status, 0u);
    EXPECT_EQ(GetF32(s.FindNode(3)->Info().data.data() + 7), -1.0f);
}

TEST(ConfigStore, CalculatedValueKeepsLow28StatusBitsAndNoticesTheirChange)
{
    // Built on its own, without a store; its status starts at 0, so no change is reported before
    // the first write.
    CalculatedItem c(CalcRec(1, "V", 1).data(), "V");
    EXPECT_FALSE(c.StatusChanged());
    // 0xF0000005 keeps only its low 28 bits, giving 5; going from 0 to 5 counts as a change.
    c.SetValue(1.0f, 0xF0000005u);
    EXPECT_EQ(c.Value().status, 5u);
    EXPECT_TRUE(c.StatusChanged());
    c.SetValue(2.0f, 0x00000005u);
    EXPECT_EQ(c.Value().value, 2.0f);
    EXPECT_FALSE(c.StatusChanged()); // same bits, new value
    // 0x10000005 masks to 5 again, so there is no change. The next value, 0x08000005, sets bit 27,
    // which is inside the kept bits, so it is a change.
    c.SetValue(2.0f, 0x10000005u);
    EXPECT_FALSE(c.StatusChanged()); // only a bit above the low 28 differs
    c.SetValue(2.0f, 0x08000005u);
    EXPECT_TRUE(c.StatusChanged());
}

TEST(ConfigStore, PollingMarksOfASystem)
{
    MeteringSystem sys("S", "");
    for (std::uint16_t id = 1; id <= 5; ++id)
        sys.AddCalc(CalcRec(1, "V", id).data(), "V");
    // Returns -1 for an unknown id, otherwise the earlier mark: 0 the first time, 1 once it is
    // already set.
    EXPECT_EQ(sys.SetCalcPolled(99, true), -1);
    EXPECT_EQ(sys.SetCalcPolled(2, true), 0);
    EXPECT_EQ(sys.SetCalcPolled(2, true), 1);
    sys.SetCalcPolled(4, true);
    sys.SetCalcPolled(5, true);
    std::vector<CalculatedItem*> out;
    // Marked ids are 2, 4 and 5. A limit of 2 gives ids 2 and 4 in the order they were added, a
    // limit of 10 gives all three, and 0 gives none.
    EXPECT_EQ(sys.CollectPolled(out, 2), 2u);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->Id(), 2);
    EXPECT_EQ(out[1]->Id(), 4);
    EXPECT_EQ(sys.CollectPolled(out, 10), 3u);
    EXPECT_EQ(sys.CollectPolled(out, 0), 0u);

    // Events and constants cannot be polled: they hand back their argument.
    EventItem ev(EventRec("E", 0, 1).data(), "E", 1);
    EXPECT_TRUE(ev.SetPolled(true));
    EXPECT_FALSE(ev.IsPolled());
}

TEST(ConfigStore, EventNamesForMatchesGroupAndMask)
{
    ConfigStore s;
    s.AddSystem("S", "", 1);
    // Event masks and groups: A is 1 in group 0, B is 4 in group 7, C is 4 in group 3, D is 8 in
    // group 7. V is in group 7.
    s.AddEvent(EventRec("A", 0, 1).data(), "A", 1);
    s.AddEvent(EventRec("B", 7, 4).data(), "B", 2);
    s.AddEvent(EventRec("C", 3, 4).data(), "C", 3);
    s.AddEvent(EventRec("D", 7, 8).data(), "D", 4);
    CalculatedItem* v = s.AddCalc(CalcRec(1, "V", 100, 7).data(), "V");

    EXPECT_EQ(s.EventNamesFor(nullptr), "");
    EXPECT_EQ(s.EventNamesFor(v), ""); // status 0
    // Status 5 sets bits 1 and 4. A matches although its group is 0, and B matches in group 7. C
    // has bit 4 but group 3, so it is left out. Status 8 gives only D, and status 2 matches no
    // mask.
    v->SetValue(0, 5);
    EXPECT_EQ(s.EventNamesFor(v), "A, B");
    v->SetValue(0, 8);
    EXPECT_EQ(s.EventNamesFor(v), "D");
    v->SetValue(0, 2);
    EXPECT_EQ(s.EventNamesFor(v), "");
}

TEST(ConfigStore, TransducersAreRecordedOnceAndAtMostEighteen)
{
    ConfigStore s;
    // The repeated 1234 is ignored. Of the twenty addresses that follow, only 1000 to 1015 fit
    // under the limit of eighteen.
    s.AddTransducer(1234);
    s.AddTransducer(1234);
    s.AddTransducer(99);
    EXPECT_EQ(s.Transducers(), (std::vector<std::uint32_t>{1234, 99}));
    EXPECT_EQ(s.TransducerCount(), 2u);
    for (std::uint32_t a = 1000; a < 1020; ++a)
        s.AddTransducer(a);
    EXPECT_EQ(s.TransducerCount(), 18u);
    EXPECT_EQ(s.Transducers().size(), 18u);
    EXPECT_EQ(s.Transducers().back(), 1015u);
    s.Clear();
    EXPECT_TRUE(s.Transducers().empty());
}

} // namespace
} // namespace vx4
