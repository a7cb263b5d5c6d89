// Items of a configuration and the systems that own them.

#include "device/Vx4Items.h"

#include "link/Frames.h"

#include <algorithm>
#include <cstring>

namespace vx4 {

namespace {

// The low 28 bits; SetValue and StatusChanged never take the top four bits from the device.
constexpr std::uint32_t StatusMask = 0x0FFFFFFF; // the status bits a device reports

template <std::size_t N>
NodeInfo MakeInfo(std::int32_t kind, std::uint16_t id, const std::string& name,
                   const std::array<std::uint8_t, N>& record)
{
    // The record must fit into data; the bytes past it keep their zero from value-initialisation.
    static_assert(N <= NodeDataSize);
    NodeInfo info;
    info.kind = kind;
    info.id = id;
    info.name = name;
    std::copy(record.begin(), record.end(), info.data.begin());
    return info;
}

} // namespace

NodeInfo Node::Info() const
{
    // Only the name is filled: kind stays ITEM_NONE, id stays 0 and data stays zero.
    NodeInfo info;
    info.name = name_;
    return info;
}

// ---- ConstantItem ----

ConstantItem::ConstantItem(const std::uint8_t* record, std::string name, std::uint16_t id)
    : Node(std::move(name)), id_(id)
{
    std::memcpy(record_.data(), record, ConstRecordSize);
}

NodeInfo ConstantItem::Info() const { return MakeInfo(ITEM_CONST, id_, Name(), record_); }

// The value is record bytes 7..10, and a constant's status is always 0.
NodeValue ConstantItem::Value() const { return {GetF32(record_.data() + 7), 0}; }

void ConstantItem::SetValue(float value, std::uint32_t /*status*/) { PutF32(record_.data() + 7, value); }

// ---- CalculatedItem ----

CalculatedItem::CalculatedItem(const std::uint8_t* record, std::string name) : Node(std::move(name))
{
    std::memcpy(record_.data(), record, CalcRecordSize);
}

std::uint16_t CalculatedItem::Id() const { return GetU16(record_.data() + 7); }
std::uint16_t CalculatedItem::GroupEventId() const { return GetU16(record_.data() + 9); }

NodeInfo CalculatedItem::Info() const { return MakeInfo(ITEM_CALC, Id(), Name(), record_); }

NodeValue CalculatedItem::Value() const { return {value_, status_}; }

// exchange stores the new mark and returns the old one in one atomic step.
bool CalculatedItem::SetPolled(bool on) { return polled_.exchange(on); }
bool CalculatedItem::IsPolled() const { return polled_.load(); }

void CalculatedItem::SetValue(float value, std::uint32_t status)
{
    prevValue_ = value_;
    prevStatus_ = status_;
    value_ = value;
    // Bits 28..30 of the old status survive and bit 31 is dropped: an old 0x70000001 with a new
    // 0xF0000005 gives 0x70000005.
    status_ = (status_ & 0x70000000u) | (status & StatusMask);
}

// Only the low 28 bits count, so the kept bits 28..30 never report a change.
bool CalculatedItem::StatusChanged() const { return ((status_ ^ prevStatus_) & StatusMask) != 0; }

// ---- EventItem ----

EventItem::EventItem(const std::uint8_t* record, std::string name, std::uint16_t id)
    : Node(std::move(name)), id_(id)
{
    std::memcpy(record_.data(), record, EventRecordSize);
}

// Event records have no system byte, so these offsets differ from the calculated value's.
std::uint16_t EventItem::GroupEventId() const { return GetU16(record_.data() + 6); }
std::uint32_t EventItem::Mask() const { return GetU32(record_.data() + 8); }

NodeInfo EventItem::Info() const { return MakeInfo(ITEM_EVENT, id_, Name(), record_); }

NodeValue EventItem::Value() const { return {0.0f, Mask()}; }

// ---- MeteringSystem ----

ConstantItem* MeteringSystem::AddConst(const std::uint8_t* record, std::string itemName, std::uint16_t id)
{
    consts_.push_back(std::make_unique<ConstantItem>(record, std::move(itemName), id));
    return consts_.back().get();
}

CalculatedItem* MeteringSystem::AddCalc(const std::uint8_t* record, std::string itemName)
{
    calcs_.push_back(std::make_unique<CalculatedItem>(record, std::move(itemName)));
    return calcs_.back().get();
}

Node* MeteringSystem::FindById(std::uint16_t id) const
{
    // A calculated value wins over a constant with the same id.
    for (const auto& c : calcs_)
        if (c->Id() == id)
            return c.get();
    for (const auto& c : consts_)
        if (c->Id() == id)
            return c.get();
    return nullptr;
}

std::size_t MeteringSystem::CollectPolled(std::vector<CalculatedItem*>& out, std::size_t max) const
{
    std::size_t n = 0;
    for (const auto& c : calcs_) {
        // Checked before each item, so max 0 appends nothing; PollValues passes SIZE_MAX for no
        // limit.
        if (n >= max)
            break;
        if (c->IsPolled()) {
            out.push_back(c.get());
            ++n;
        }
    }
    return n;
}

int MeteringSystem::SetCalcPolled(std::uint16_t id, bool on)
{
    // Only the first match is marked; a later calculated value with the same id keeps its mark.
    for (const auto& c : calcs_)
        if (c->Id() == id)
            return c->SetPolled(on) ? 1 : 0;
    return -1;
}

void MeteringSystem::ClearItems()
{
    // Pointers handed out by AddCalc or CollectPolled dangle after this.
    calcs_.clear();
    consts_.clear();
}

} // namespace vx4
