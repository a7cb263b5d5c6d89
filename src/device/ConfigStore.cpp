// The configuration store: placing items, lookups and the transducer list.

#include "device/ConfigStore.h"

#include <algorithm>

namespace vx4 {

void ConfigStore::AddSystem(std::string name, std::string note, std::size_t limit)
{
    // The bound is the smaller of limit and MaxSystems; e.g. with limit 4 a fifth call adds
    // nothing, and a limit of 0 allows no system at all.
    if (systems_.size() >= std::min(limit, MaxSystems))
        return;
    systems_.push_back(std::make_unique<MeteringSystem>(std::move(name), std::move(note)));
}

ConstantItem* ConfigStore::AddConst(const std::uint8_t* record, std::string name, std::uint16_t id)
{
    // Byte 0 of the record is the system number, counted from 1; 0 stands for the device as a
    // whole.
    const std::size_t s = record[0];
    if (systems_.empty() || s == 0) {
        consts_.push_back(std::make_unique<ConstantItem>(record, std::move(name), id));
        return consts_.back().get();
    }
    // e.g. number 5 while three systems exist is dropped and null is returned.
    if (s <= systems_.size())
        return systems_[s - 1]->AddConst(record, std::move(name), id);
    return nullptr;
}

CalculatedItem* ConfigStore::AddCalc(const std::uint8_t* record, std::string name)
{
    const std::size_t s = record[0];
    // System 0 and numbers past the last system drop the value; calculated values never go to the
    // device's own list.
    if (s >= 1 && s <= systems_.size())
        return systems_[s - 1]->AddCalc(record, std::move(name));
    return nullptr;
}

EventItem* ConfigStore::AddEvent(const std::uint8_t* record, std::string name, std::uint16_t id)
{
    events_.push_back(std::make_unique<EventItem>(record, std::move(name), id));
    return events_.back().get();
}

void ConfigStore::AddTransducer(std::uint32_t address)
{
    for (auto& slot : transducers_) {
        // Slots fill from the front and are emptied only by Clear, so a repeated address is always
        // met before the first zero slot. Address 0 matches the first free slot and returns, so 0
        // is never recorded; when all 18 slots hold other addresses the loop ends with nothing
        // changed.
        if (slot == address)
            return;
        if (slot == 0) {
            slot = address;
            ++transducerCount_;
            return;
        }
    }
}

std::vector<std::uint32_t> ConfigStore::Transducers() const
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < transducerCount_ && i < MaxTransducers && transducers_[i] != 0; ++i)
        out.push_back(transducers_[i]);
    return out;
}

Node* ConfigStore::FindNode(std::uint16_t id)
{
    // The cached node is used only while its info still carries this id and a real kind.
    if (lastFound_) {
        const NodeInfo info = lastFound_->Info();
        if (info.id == id && info.kind != ITEM_NONE)
            return lastFound_;
    }
    // This order decides which item wins when ids repeat: systems first, then device constants,
    // then events.
    for (const auto& system : systems_) {
        if (Node* node = system->FindById(id)) {
            lastFound_ = node;
            return node;
        }
    }
    for (const auto& c : consts_) {
        if (c->Id() == id) {
            lastFound_ = c.get();
            return lastFound_;
        }
    }
    for (const auto& e : events_) {
        if (e->Id() == id) {
            lastFound_ = e.get();
            return lastFound_;
        }
    }
    return nullptr;
}

std::string ConfigStore::EventNamesFor(const Node* item) const
{
    std::string text;
    if (!item)
        return text;
    const std::uint32_t flags = item->Value().status;
    // A status word of 0 has no active events, so no event is looked at.
    if (flags == 0)
        return text;
    const NodeInfo info = item->Info();
    // Bytes 9 and 10 of the item data form a low-byte-first value; e.g. 0x34 then 0x12 gives
    // 0x1234.
    const std::uint16_t group = std::uint16_t(info.data[9] | (info.data[10] << 8));
    for (const auto& e : events_) {
        const std::uint16_t g = e->GroupEventId();
        // An event of group 0 fits every item.
        if ((g == group || g == 0) && (flags & e->Mask()) != 0) {
            if (!text.empty())
                text += ", ";
            text += e->Name();
        }
    }
    return text;
}

std::string ConfigStore::ItemName(std::uint8_t type, const std::uint8_t* record, std::size_t length)
{
    std::size_t start;
    if (type == ITEM_CONST || type == ITEM_CALC)
        start = 1;
    else if (type == ITEM_EVENT)
        start = 0;
    else
        return {};
    std::string name;
    // Whichever comes first ends the name: six bytes, a zero byte or length; e.g. a constant
    // record of length 4 gives at most bytes 1 to 3.
    for (std::size_t i = start; i < start + ItemNameSize && i < length && record[i] != 0; ++i)
        name.push_back(char(record[i]));
    return name;
}

void ConfigStore::Clear()
{
    // lastFound_ points into the items destroyed below, so it is forgotten first.
    lastFound_ = nullptr;
    systems_.clear();
    consts_.clear();
    events_.clear();
    transducers_.fill(0);
    transducerCount_ = 0;
}

} // namespace vx4
