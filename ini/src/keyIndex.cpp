// SPDX-License-Identifier: MIT
// Hash index over the keys of one section.
#include "keyIndex.hpp"

#include <stdexcept>

namespace lumoUtils::iniParser::detail {

std::size_t KeyIndex::hashOf(std::string_view key) const noexcept {
    // SipHash-1-3: keyed, so a crafted file cannot pile its keys into one probe run and make loading quadratic.
    return static_cast<std::size_t>(sipHash<1, 3>(key, *hashKey_));
}

std::size_t KeyIndex::find(const std::vector<IniParser::Entry>& entries, std::string_view key,
                           std::size_t hash) const noexcept {
    if (slots_.empty()) {
        // From the end, so that a repeated key is found at its last entry.
        for (std::size_t i = entries.size(); i > 0; --i)
            if (entries[i - 1].key == key) return i - 1;
        return notFound;
    }
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.position == 0) return notFound;
        if (slot.hash == tag && entries[slot.position - 1].key == key) return slot.position - 1;
    }
}

void KeyIndex::place(std::size_t position, std::size_t hash) noexcept {
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    std::size_t i = tag & mask;
    while (slots_[i].position != 0)
        i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(position + 1), tag};
}

void KeyIndex::grow(const std::vector<IniParser::Entry>& entries, std::size_t slotCount) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(slotCount, Slot{0, 0});
    if (old.empty()) {
        // From the end, and each key once: the table must lead a repeated key to its last entry.
        for (std::size_t i = entries.size(); i > 0; --i) {
            const std::size_t hash = hashOf(entries[i - 1].key);
            if (find(entries, entries[i - 1].key, hash) == notFound) place(i - 1, hash);
        }
    } else {
        for (const Slot& slot : old)
            if (slot.position != 0) place(slot.position - 1, slot.hash);
    }
}

void KeyIndex::appended(const std::vector<IniParser::Entry>& entries, std::size_t hash) {
    const std::size_t count = entries.size();
    // Four thousand million keys in one section would need hundreds of gigabytes; say so rather than misbehave.
    if (count >= UINT32_MAX) throw std::length_error("too many keys in one INI section");
    if (slots_.empty()) {
        if (count <= scanLimit) return;
        // Hashes every entry, the new one included.
        grow(entries, slotsFor(count));
        return;
    }
    // At most half full, so probe runs stay short.
    if (count * 2 > slots_.size()) grow(entries, slots_.size() * 2);
    place(count - 1, hash);
}

void KeyIndex::repeated(const std::vector<IniParser::Entry>& entries, std::size_t previous, std::size_t hash) {
    const std::size_t count = entries.size();
    if (count >= UINT32_MAX) throw std::length_error("too many keys in one INI section");
    if (slots_.empty()) {
        // Scanning finds the last entry by itself; past the limit the table is built from all entries.
        if (count > scanLimit) grow(entries, slotsFor(count));
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::uint32_t>(hash) & mask;
    for (std::size_t probe = 0; probe < slots_.size(); ++probe, i = (i + 1) & mask) {
        if (slots_[i].position == previous + 1) {
            slots_[i].position = static_cast<std::uint32_t>(count);
            return;
        }
    }
}

void KeyIndex::erase(const std::vector<IniParser::Entry>& entries, std::size_t position, std::size_t hash) {
    if (slots_.empty()) grow(entries, slotsFor(entries.size()));
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::uint32_t>(hash) & mask;
    while (slots_[hole].position != position + 1) {
        if (slots_[hole].position == 0) return;
        hole = (hole + 1) & mask;
    }
    // Moves the later slots of the probe run back into the hole where their probe would pass it, so that no run is
    // cut short.
    slots_[hole] = Slot{0, 0};
    for (std::size_t i = (hole + 1) & mask; slots_[i].position != 0; i = (i + 1) & mask) {
        const std::size_t home = slots_[i].hash & mask;
        const bool passesHole = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
        if (!passesHole) continue;
        slots_[hole] = slots_[i];
        slots_[i] = Slot{0, 0};
        hole = i;
    }
}

void KeyIndex::moved(const std::vector<std::uint32_t>& newPosition, std::size_t count) {
    std::vector<Slot> old;
    old.swap(slots_);
    if (old.empty() || count <= scanLimit) return; // scanning finds them where they are now
    slots_.assign(slotsFor(count), Slot{0, 0});
    for (const Slot& slot : old)
        if (slot.position != 0) place(newPosition[slot.position - 1], slot.hash);
}

void KeyIndex::reserve(std::size_t count) {
    if (count > scanLimit && slots_.empty()) slots_.assign(slotsFor(count), Slot{0, 0});
}

std::size_t KeyIndex::slotsFor(std::size_t count) noexcept {
    std::size_t slotCount = 64;
    while (slotCount < count * 2)
        slotCount *= 2;
    return slotCount;
}

} // namespace lumoUtils::iniParser::detail
