// SPDX-License-Identifier: MIT
// The packet receive of a connected TcpSocket, written out step by step on a plain socket for the differential
// test: real recv() calls of at most 256 bytes, the bytes that came after the last completed packet kept for the
// next call, and the start marker checked only for a frame whose first byte comes in a fresh chunk with nothing
// pending. It is kept deliberately literal, without any of the library's shortcuts, so the library's receive can
// be compared with it on the same byte streams.
#pragma once

#include "peer.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace reference {

class PacketReader {
public:
    explicit PacketReader(peer::Handle handle) : handle_(handle) {}

    // One packet, as TcpSocket::receivePacket(std::string&) of a Connected object: SUCCESS with the payload;
    // NOT_CONNECTED when the peer closed; UNKNOWN when a frame in a fresh chunk with nothing pending does not start
    // with 0x7C (that chunk is dropped); the failure of the recv() otherwise. On failure `payload` and the kept bytes
    // stay as they were, and the bytes this call read are lost.
    lumoUtils::LumoError receivePacket(std::string& payload) {
        std::string working = kept_;
        std::uint64_t length = 0;
        bool examinePending = !working.empty();
        for (;;) {
            if (!examinePending) {
                char chunk[256];
                std::int64_t received;
                lumoUtils::LumoError failure = lumoUtils::UNKNOWN;
                do {
                    received = peer::receiveSome(handle_, chunk, sizeof(chunk), failure);
                } while (received < 0 && failure == lumoUtils::IN_PROGRESS);
                if (received < 0) return failure;
                if (received == 0) return lumoUtils::NOT_CONNECTED;
                bytesRead_.fetch_add(static_cast<std::uint64_t>(received));
                if (working.empty() && chunk[0] != frameMarker) return lumoUtils::UNKNOWN;
                working.append(chunk, static_cast<std::size_t>(received));
            }
            examinePending = false;
            if (working.size() >= 5) {
                const auto byte = [&](std::size_t at) {
                    return std::uint64_t(static_cast<unsigned char>(working[at]));
                };
                length = (byte(1) << 24) | (byte(2) << 16) | (byte(3) << 8) | byte(4);
            }
            if (working.size() < length + 6) continue;
            payload = working.substr(5, static_cast<std::size_t>(length));
            kept_ = working.substr(static_cast<std::size_t>(length) + 6);
            return lumoUtils::SUCCESS;
        }
    }

    // The bytes kept for the next call.
    const std::string& kept() const { return kept_; }
    // Every byte the recv() calls have returned so far (readable from another thread).
    std::uint64_t bytesRead() const { return bytesRead_.load(); }

private:
    static constexpr char frameMarker = 0x7C;

    peer::Handle handle_;
    std::string kept_;
    std::atomic<std::uint64_t> bytesRead_{0};
};

} // namespace reference
