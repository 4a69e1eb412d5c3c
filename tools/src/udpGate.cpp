// SPDX-License-Identifier: MIT
#include "udpGate.hpp"

namespace lumoUtils::tool {

UdpVerdict UdpGate::admit(const std::string& sealed, UdpTransfer& transfer, std::string& plain) {
    OpenedPacket opened;
    if (!opener_.open(sealed, opened)) return isSealedUdpPacket(sealed) ? UdpVerdict::FORGED : UdpVerdict::PLAIN;
    if (!transfer.active || transfer.salt != opened.salt) {
        if (opened.sequence != 0 || seenSalts_.count(opened.salt) != 0) return UdpVerdict::REPLAYED;
        if (saltOrder_.size() >= saltMemory) {
            seenSalts_.erase(saltOrder_.front());
            saltOrder_.pop_front();
        }
        saltOrder_.push_back(opened.salt);
        seenSalts_.insert(opened.salt);
        transfer = UdpTransfer{true, opened.salt, 1};
        plain.swap(opened.plain);
        return UdpVerdict::STARTED;
    }
    if (opened.sequence != transfer.nextSequence) {
        transfer.active = false;
        return UdpVerdict::OUT_OF_SEQUENCE;
    }
    ++transfer.nextSequence;
    plain.swap(opened.plain);
    return UdpVerdict::TAKEN;
}

} // namespace lumoUtils::tool
