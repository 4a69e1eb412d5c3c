// SPDX-License-Identifier: MIT
// Finds a key among the entries of one section without walking all of them.
#pragma once

#include "keyHash.hpp"

#include <lumoUtils/iniParser.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumoUtils::iniParser::detail {

// An open-addressing hash table of positions into the section's entry list. It stores positions rather than keys,
// so it stays valid when the list reallocates, and a copied document can copy it unchanged. Small sections are
// searched directly: below the threshold a scan is faster than hashing. A key that repeats in the list is found at
// its last entry. Once a key was erased, the table is kept even for a small section, as the list may then hold
// entries that are gone.
class KeyIndex {
public:
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);
    static constexpr std::size_t scanLimit = 16;

    // Hashes with the process's key.
    KeyIndex() noexcept : hashKey_(&processHashKey()) {}
    // Hashes with the given key, which must outlive the index and its copies (a fixed one makes tests repeatable).
    explicit KeyIndex(const HashKey& hashKey) noexcept : hashKey_(&hashKey) {}

    std::size_t hashOf(std::string_view key) const noexcept;

    // Whether find and appended use the hash once the section holds count entries; when not, any value will do.
    bool wantsHash(std::size_t count) const noexcept { return !slots_.empty() || count > scanLimit; }

    // Position of the last entry with this key, or notFound. hash must be hashOf(key).
    std::size_t find(const std::vector<IniParser::Entry>& entries, std::string_view key,
                     std::size_t hash) const noexcept;
    std::size_t find(const std::vector<IniParser::Entry>& entries, std::string_view key) const noexcept {
        return find(entries, key, hashOf(key));
    }

    // Records the entry just appended at the end of entries, whose key no other entry has. hash must be hashOf of
    // its key.
    void appended(const std::vector<IniParser::Entry>& entries, std::size_t hash);

    // Records the entry just appended at the end of entries, whose key the entry at previous (its last one so far)
    // has too; from now on the key is found at the new entry. hash must be hashOf of the key.
    void repeated(const std::vector<IniParser::Entry>& entries, std::size_t previous, std::size_t hash);

    // Sizes the table for a section that will hold count entries, so that it need not grow while they are added.
    // Only for a section without entries yet.
    void reserve(std::size_t count);

    // Forgets the entry at position, the last one of its key, whose other entries go too; hash must be hashOf of
    // its key. The entries stay in the list (they are dropped later), so from now on only the table finds keys.
    void erase(const std::vector<IniParser::Entry>& entries, std::size_t position, std::size_t hash);

    // Follows the entries to their new positions after removed ones were dropped from the list: newPosition[p] is
    // where the entry at p went (UINT32_MAX for one that was dropped, which the table no longer holds), count how
    // many are left. Needs no hashing: the table keeps each key's hash bits.
    void moved(const std::vector<std::uint32_t>& newPosition, std::size_t count);

private:
    // Eight bytes, so that the table of a big section stays small enough for the caches: looking a new key up is
    // one random access into it per line loaded.
    struct Slot {
        std::uint32_t position; // position in the entries + 1; 0 marks a free slot
        std::uint32_t hash;     // low bits of the key's hash: they pick the slot and filter key comparisons
    };
    void place(std::size_t position, std::size_t hash) noexcept;
    void grow(const std::vector<IniParser::Entry>& entries, std::size_t slotCount);
    static std::size_t slotsFor(std::size_t count) noexcept;

    const HashKey* hashKey_;
    std::vector<Slot> slots_; // empty while the section is small enough to scan
};

} // namespace lumoUtils::iniParser::detail
