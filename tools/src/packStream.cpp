// SPDX-License-Identifier: MIT
#include "packStream.hpp"

#include "blockPipeline.hpp"
#include "crc32.hpp"
#include "fileIo.hpp"
#include "packFormat.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "toolText.hpp"

#include <algorithm>
#include <vector>

namespace lumoUtils::tool {
namespace {

// Format 1 holds one codec stream; a packed file may be larger than its original (the fixed codec expands binary
// data), so up to twice the largest original is read.
constexpr std::uint64_t formatOneReadLimit = packLimit * 2;
// Format 1 is read and written in pieces of 1 MiB. On reading, a piece that comes back shorter is
// taken as the end of the input.
constexpr std::size_t writeChunk = 1u << 20;

// One block on its way through pack: packStream fills data, packBlock turns it into what is
// stored, and writeNext writes it and recycles the job.
struct PackJob {
    std::string data;  // the input block, then what is stored for it
    std::string spare; // room for the coded block, kept with the job so that its memory is reused
    BlockHeader header;
    // Empty means success. Work in the pipeline reports only through this text, which writeNext
    // turns into the caller's error.
    std::string failure;
};

struct UnpackJob {
    std::string data; // the stored bytes, then the original block
    std::string spare;
    BlockHeader header;
    // Position of the block in the file, counted from 0; it only serves the error messages.
    std::uint64_t index = 0;
    std::string failure;
};

// Finished jobs whose buffers the next blocks reuse: taking fresh megabytes for every block costs more in page
// faults than the one-thread coding of the block itself.
template <class Job> class Recycler {
public:
    // Only the failure text is cleared. The header, the index and both strings keep the last
    // block's values, so whoever takes a job must set what it relies on before submitting it.
    Job take() {
        if (spares_.empty()) return Job();
        Job job = std::move(spares_.back());
        spares_.pop_back();
        job.failure.clear();
        return job;
    }
    // A new job is made only when no spare is left, so the number kept here never passes the
    // number that were once in use together.
    void give(Job&& job) { spares_.push_back(std::move(job)); }

private:
    std::vector<Job> spares_;
};

// Takes the oldest block back from the pipeline and hands it to `write`, then adds its CRC to the whole one and
// keeps its buffers for a later block. False with `error` set when the block's work or the write failed.
template <class Job, class Write>
bool writeNext(BlockPipeline<Job>& pipeline, Recycler<Job>& recycler, std::uint32_t& wholeCrc, std::string& error,
               const Write& write) {
    // Callers get here only with a block pending, since there is no result to take otherwise.
    Job job = pipeline.next();
    // Tested before the write, so no byte of a failed block reaches the output; the blocks before
    // it are already there.
    if (!job.failure.empty()) {
        error = job.failure;
        return false;
    }
    if (!write(job)) return false;
    // Combining needs the CRC of what came before, the next block's CRC and that block's original
    // length, which saves a second pass over the data. It depends on the order, so it happens
    // here, where blocks leave in input order, and not in the workers. The start value 0 is the
    // CRC-32 of no bytes.
    wholeCrc = crc32Combine(wholeCrc, job.header.crc, job.header.inputLength);
    recycler.give(std::move(job));
    return true;
}

// Both block loops ask this before reading the next block, so a stop takes effect between blocks.
bool stopped(std::string& error) {
    if (platform::stopSignalNumber() == 0) return false;
    error = "interrupted";
    return true;
}

// Touches nothing but its own job, so several blocks can be coded at once without a lock.
void packBlock(Codec codec, PackJob& job) {
    job.header.inputLength = static_cast<std::uint32_t>(job.data.size());
    // Length and CRC describe the input, so both are taken before the swap below puts coded bytes
    // into data.
    job.header.crc = crc32(job.data);
    if (const LumoError result = encode(codec, job.data, job.spare); result != SUCCESS) {
        job.failure = "compression failed (" + resultName(result) + ")";
        return;
    }
    // The coded form must be strictly smaller, as the format demands S < L for it. A block of
    // 65536 bytes that codes to 65535 is kept coded; one that codes to 65536 is stored as is.
    if (job.spare.size() < job.data.size()) {
        job.header.kind = BlockKind::CODED;
        // Swapping avoids a copy and leaves the input's buffer in spare for a later block.
        job.data.swap(job.spare);
    } else {
        // Set explicitly because a recycled header may still say CODED.
        job.header.kind = BlockKind::STORED;
    }
    // Taken after the choice, when data holds exactly the bytes that go to the file.
    job.header.storedLength = static_cast<std::uint32_t>(job.data.size());
}

// If the second write fails, the output ends in part of a block; the false result makes packStream
// stop there.
bool writeBlock(OutputFile& output, const BlockHeader& header, const std::string& data, std::string& error) {
    std::string bytes;
    appendBlockHeader(bytes, header);
    return output.write(bytes.data(), bytes.size(), error) && output.write(data.data(), data.size(), error);
}

// Leaves the original block in data for either kind, or a failure text. A bad block is reported
// only when its turn to be written comes, so the error names the first bad block in file order,
// whichever thread finishes first.
void unpackBlock(Codec codec, UnpackJob& job) {
    const std::string where = "block " + std::to_string(job.index) + ": ";
    if (job.header.kind == BlockKind::CODED) {
        std::uint64_t length = 0;
        // The length stated inside the coded data must equal the header's, which was checked
        // against the block size when the header was read. This comes before decode, so a false
        // length is reported and not decoded.
        if (!decodedLength(codec, job.data, length) || length != job.header.inputLength ||
            !lengthFitsStream(codec, job.data, length)) {
            job.failure = where + "corrupt: the coded data does not hold the block's length";
            return;
        }
        if (const LumoError result = decode(codec, job.data, job.spare); result != SUCCESS) {
            job.failure = where + "corrupt packed data (" + resultName(result) + ")";
            return;
        }
        job.data.swap(job.spare);
    }
    // Runs for stored blocks too, for which it is the only check of the content.
    if (const std::uint32_t actual = crc32(job.data); actual != job.header.crc)
        job.failure = where + "CRC mismatch (stored " + crc32Hex(job.header.crc) + ", data " + crc32Hex(actual) + ")";
}

// Reads exactly `length` bytes; false with `error` naming what is cut short when the input ends before.
bool readExactly(InputFile& input, char* data, std::size_t length, const char* what, std::string& error) {
    std::size_t got = 0;
    // Reaching the end early is no failure for input.read; only the count shows it, so it is
    // compared below.
    if (!input.read(data, length, got, error)) return false;
    if (got == length) return true;
    error = std::string("truncated: the input ends in ") + what;
    return false;
}

// `packed` arrives with the bytes unpackStream read to tell the formats apart, so the input need
// not be rewound. Nothing is written until the whole original is decoded and its CRC matches.
bool unpackFormatOne(InputFile& input, OutputFile& output, std::string packed, StreamTotals& totals, std::string& error,
                     Progress& progress) {
    for (;;) {
        const std::size_t before = packed.size();
        packed.resize(before + writeChunk);
        std::size_t got = 0;
        if (!input.read(&packed[before], writeChunk, got, error)) return false;
        packed.resize(before + got);
        // Checked after each piece, so memory grows at most one piece past the limit.
        if (packed.size() > formatOneReadLimit) {
            error = "too large for a packed file of format 1";
            return false;
        }
        // An input that ends exactly on a piece boundary takes one more round, which reads 0 bytes
        // and stops here.
        if (got < writeChunk) break;
    }
    totals.read = packed.size();
    Codec codec = Codec::NONE;
    std::uint32_t storedCrc = 0;
    if (!readPackHeader(packed, codec, storedCrc, error)) return false;
    packed.erase(0, packHeaderSize);
    std::uint64_t length = 0;
    if (!decodedLength(codec, packed, length) || !lengthFitsStream(codec, packed, length)) {
        error = "truncated or corrupt: the data cannot hold its stored length";
        return false;
    }
    std::string original;
    if (const LumoError result = decode(codec, packed, original); result != SUCCESS) {
        error = "truncated or corrupt packed data (" + resultName(result) + ")";
        return false;
    }
    packed = std::string();
    if (const std::uint32_t actual = crc32(original); actual != storedCrc) {
        error = "CRC mismatch (stored " + crc32Hex(storedCrc) + ", data " + crc32Hex(actual) + ")";
        return false;
    }
    // An original of 2.5 MiB goes out as 1, 1 and 0.5 MiB; an empty one writes nothing. Progress
    // counts written bytes here because the input has already been read whole.
    for (std::size_t offset = 0; offset < original.size(); offset += writeChunk) {
        const std::size_t piece = std::min(writeChunk, original.size() - offset);
        if (!output.write(original.data() + offset, piece, error)) return false;
        progress.update(offset + piece, original.size());
    }
    totals.written = original.size();
    return true;
}

} // namespace

unsigned blocksInFlight(unsigned threads, bool packing) {
    // With 4 threads this gives 5 blocks for pack and 4 for unpack. A count of 0 is treated as 1,
    // since a limit of 0 would make the loops ask for a block when none is pending.
    return std::max(threads, 1u) + (packing ? 1u : 0u);
}

bool packStream(InputFile& input, OutputFile& output, const PackSettings& settings, StreamTotals& totals,
                std::string& error, Progress& progress) {
    const std::string header = streamHeader(settings.codec, settings.blockBits);
    // Written before any input is read, so an empty input still becomes a valid file of 24 bytes:
    // 8 of header and 16 of end.
    if (!output.write(header.data(), header.size(), error)) return false;
    totals.written = header.size();
    const Codec codec = settings.codec;
    BlockPipeline<PackJob> pipeline(settings.threads, [codec](PackJob& job) { packBlock(codec, job); });
    Recycler<PackJob> recycler;
    std::uint32_t wholeCrc = 0;
    // Called through writeNext on the thread that runs packStream, so the output, the totals and
    // the progress need no lock.
    const auto write = [&](const PackJob& job) {
        if (!writeBlock(output, job.header, job.data, error)) return false;
        totals.written += blockHeaderSize + job.data.size();
        progress.update(totals.read, input.size());
        return true;
    };
    const std::size_t blockSize = std::size_t{1} << settings.blockBits;
    for (bool more = true; more;) {
        if (stopped(error)) return false;
        PackJob job = recycler.take();
        // A recycled string may have any length, so it is brought to a full block for the read and
        // then cut to what arrived.
        job.data.resize(blockSize);
        std::size_t got = 0;
        if (!input.read(&job.data[0], blockSize, got, error)) return false;
        job.data.resize(got);
        // A short read marks the last block. With blocks of 65536 bytes, an input of 131072 gives
        // two full blocks and a third read of 0 bytes.
        more = got == blockSize;
        // An empty block must not be submitted: its input length of 0 would read as the end mark.
        if (got == 0) break;
        totals.read += got;
        pipeline.submit(std::move(job));
        // Finished blocks go out at once, so a slow input still streams.
        while (pipeline.pending() >= blocksInFlight(settings.threads, true) || pipeline.nextIsReady())
            if (!writeNext(pipeline, recycler, wholeCrc, error, write)) return false;
    }
    while (pipeline.pending() > 0)
        if (!writeNext(pipeline, recycler, wholeCrc, error, write)) return false;
    // Built after the last block has been written, because only then does wholeCrc cover the whole
    // input.
    const std::string end = streamEnd(totals.read, wholeCrc);
    if (!output.write(end.data(), end.size(), error)) return false;
    totals.written += end.size();
    return true;
}

bool unpackStream(InputFile& input, OutputFile& output, unsigned threads, StreamTotals& totals, std::string& error,
                  Progress& progress) {
    std::string header(streamHeaderSize, '\0');
    std::size_t got = 0;
    // Five bytes are enough to tell the formats apart by the byte after the magic.
    if (!input.read(&header[0], magicSize + 1, got, error)) return false;
    if (got < magicSize + 1) {
        error = "not a packed file: too short";
        return false;
    }
    if (static_cast<unsigned char>(header[magicSize]) != formatTwoMarker) {
        // Cuts the zero padding, so that unpackFormatOne appends the next bytes right behind the
        // five read.
        header.resize(got);
        return unpackFormatOne(input, output, std::move(header), totals, error, progress);
    }
    if (!readExactly(input, &header[magicSize + 1], streamHeaderSize - magicSize - 1, "the header", error))
        return false;
    Codec codec = Codec::NONE;
    unsigned blockBits = 0;
    if (!readStreamHeader(header, codec, blockBits, error)) return false;
    totals.read = streamHeaderSize;

    BlockPipeline<UnpackJob> pipeline(threads, [codec](UnpackJob& job) { unpackBlock(codec, job); });
    Recycler<UnpackJob> recycler;
    std::uint32_t wholeCrc = 0;
    const auto write = [&](const UnpackJob& job) {
        if (!output.write(job.data.data(), job.data.size(), error)) return false;
        totals.written += job.data.size();
        progress.update(totals.read, input.size());
        return true;
    };
    for (std::uint64_t index = 0;; ++index) {
        if (stopped(error)) return false;
        char fields[blockHeaderSize];
        // The length is read alone because 0 means the end, which is followed by 12 bytes, whereas
        // a block header goes on for 9.
        if (!readExactly(input, fields, 4, "a block header or the end", error)) return false;
        const auto inputLength = static_cast<std::uint32_t>(readBigEndian(fields, 4));
        if (inputLength == 0) break;
        if (!readExactly(input, fields + 4, blockHeaderSize - 4, "a block header", error)) return false;
        UnpackJob job = recycler.take();
        job.index = index;
        // Must come before the resize below, which takes its size from the file.
        if (!readBlockHeader(inputLength, fields + 4, blockBits, job.header, error)) {
            error = "block " + std::to_string(index) + ": " + error;
            return false;
        }
        job.data.resize(job.header.storedLength);
        if (!readExactly(input, &job.data[0], job.data.size(), "a block", error)) return false;
        totals.read += blockHeaderSize + job.data.size();
        pipeline.submit(std::move(job));
        while (pipeline.pending() >= blocksInFlight(threads, false) || pipeline.nextIsReady())
            if (!writeNext(pipeline, recycler, wholeCrc, error, write)) return false;
    }
    // The checks of the end need every block written, since totals.written and wholeCrc grow only
    // then.
    while (pipeline.pending() > 0)
        if (!writeNext(pipeline, recycler, wholeCrc, error, write)) return false;
    char tail[endTailSize + 1];
    if (!readExactly(input, tail, endTailSize, "the end", error)) return false;
    totals.read += 4 + endTailSize;
    std::uint64_t storedLength = 0;
    std::uint32_t storedCrc = 0;
    readStreamEnd(tail, storedLength, storedCrc);
    // Tries for one byte more to prove that the input ends here; tail can be reused because its
    // fields are already read.
    if (!input.read(tail, 1, got, error)) return false;
    if (got != 0) {
        error = "corrupt: bytes after the end";
        return false;
    }
    // Finds a block that is missing altogether, which the CRCs of the other blocks cannot show.
    if (storedLength != totals.written) {
        error = "corrupt end: it says " + std::to_string(storedLength) + " bytes, the blocks hold " +
                std::to_string(totals.written);
        return false;
    }
    // Finds blocks in the wrong order, which the total length cannot show. The sum is made of
    // header CRCs, but unpackBlock has compared each with its decoded data.
    if (storedCrc != wholeCrc) {
        error = "CRC mismatch of the whole (stored " + crc32Hex(storedCrc) + ", data " + crc32Hex(wholeCrc) + ")";
        return false;
    }
    return true;
}

} // namespace lumoUtils::tool
