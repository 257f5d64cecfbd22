// CHD CD codecs over zlib, liblzma, libzstd and libFLAC.
//
// Each plane decoder must produce exactly the bytes the plane holds; a stream that ends early or
// runs long is an error, never a partly filled hunk. The FLAC stream of a cdfl hunk carries frames
// only, so the decoder is fed a STREAMINFO block of our own in front of it (44.1 kHz, 2 channels,
// 16 bits); the deflated sub-channel plane starts where the last FLAC frame ends.
#include "disc/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "disc/chd_cd_sector.h"

namespace PS1 {

namespace {

// Unpacks one compressed CD hunk into frames, each a sector followed by its subcode.
// chd_decode_cd_hunk finds the two streams in the source, has the codec's decoder fill a sector
// plane and a subcode plane held in ChdDecoders, then interleaves them into the output and
// rebuilds sync and ECC where a bitmap asks for it. Library decoders start on first use and are
// reused for later hunks, so a ChdDecoders works on one hunk at a time until chd_decoders_destroy
// releases it. The libFLAC callbacks share their state through FlacFeed.
struct FlacFeed {
    uint8_t header[42];
    const uint8_t* data = nullptr;
    size_t data_bytes = 0;
    size_t position = 0;  // over header then data
    uint8_t* out = nullptr;
    size_t samples_wanted = 0;  // per channel
    size_t samples_done = 0;
    // Set by the write and error callbacks, which cannot return an error text; flac_exact tests it
    // after each step.
    bool failed = false;
};

}  // namespace

struct ChdDecoders {
    z_stream zlib{};
    // Set once inflateInit2 has succeeded: later planes only reset the stream, and destroy owes an
    // inflateEnd.
    bool zlib_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    bool flac_ready = false;
    // libFLAC keeps the address of this member from its one initialisation onwards, so a
    // ChdDecoders must not be copied or moved once FLAC has been used.
    FlacFeed feed;
    // The two planes are members so that their capacity carries over from hunk to hunk.
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;
};

// Returns null when memory runs out; the library decoders are not started here.
ChdDecoders* chd_decoders_create() { return new (std::nothrow) ChdDecoders; }

void chd_decoders_destroy(ChdDecoders* d) {
    if (d == nullptr) return;
    if (d->zlib_ready) inflateEnd(&d->zlib);
    // Needs no ready flag: LZMA_STREAM_INIT is already a valid state for lzma_end.
    lzma_end(&d->lzma);
    if (d->zstd) ZSTD_freeDCtx(d->zstd);
    if (d->flac) {
        if (d->flac_ready) FLAC__stream_decoder_finish(d->flac);
        FLAC__stream_decoder_delete(d->flac);
    }
    delete d;
}

bool chd_cd_codec_known(uint32_t tag) {
    return tag == kChdCodecCdZlib || tag == kChdCodecCdLzma || tag == kChdCodecCdZstd || tag == kChdCodecCdFlac;
}

namespace {

// Serves both the sector plane of the zlib codec and the deflated subcode planes, so the one
// inflater is reset between two planes of the same hunk.
bool inflate_exact(ChdDecoders& d, const uint8_t* src, size_t n, uint8_t* out, size_t want, std::string& error) {
    if (!d.zlib_ready) {
        // Negative window bits select raw deflate, without zlib header or checksum.
        if (inflateInit2(&d.zlib, -MAX_WBITS) != Z_OK) {
            error = "cannot start the deflate decoder";
            return false;
        }
        d.zlib_ready = true;
    } else if (inflateReset(&d.zlib) != Z_OK) {
        error = "cannot reset the deflate decoder";
        return false;
    }
    d.zlib.next_in = const_cast<Bytef*>(src);
    d.zlib.avail_in = uInt(n);
    d.zlib.next_out = out;
    d.zlib.avail_out = uInt(want);
    // total_out restarts at 0 with each reset, so the check below counts this plane alone.
    int rc = inflate(&d.zlib, Z_FINISH);
    // The encoder may end its stream without a final block marker once the plane is complete.
    if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || d.zlib.total_out != want) {
        error = "deflate data does not decode to the expected size";
        return false;
    }
    return true;
}

// The source is raw LZMA1 without a header, so the properties an encoder would normally store must
// be set here and match those used for encoding.
bool lzma_exact(ChdDecoders& d, const uint8_t* src, size_t n, uint8_t* out, size_t want, uint32_t hunk_bytes,
                std::string& error) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 0)) {
        error = "cannot set up the LZMA decoder";
        return false;
    }
    // The sector plane is no larger than the hunk, so a dictionary of hunk size reaches any match
    // distance within it; the maximum keeps small hunks at a size liblzma accepts.
    options.dict_size = std::max<uint32_t>(hunk_bytes, LZMA_DICT_SIZE_MIN);
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Initialising again on the same lzma_stream is allowed and starts a fresh stream, so no
    // lzma_end is needed between hunks.
    if (lzma_raw_decoder(&d.lzma, filters) != LZMA_OK) {
        error = "cannot start the LZMA decoder";
        return false;
    }
    d.lzma.next_in = src;
    d.lzma.avail_in = n;
    d.lzma.next_out = out;
    d.lzma.avail_out = want;
    // The stream has no end marker: it is complete when the plane is full.
    lzma_ret rc = LZMA_OK;
    while (d.lzma.avail_out > 0 && rc == LZMA_OK) {
        size_t before_in = d.lzma.avail_in, before_out = d.lzma.avail_out;
        rc = lzma_code(&d.lzma, LZMA_RUN);
        // A call that moves neither input nor output would repeat forever; leaving with avail_out
        // above 0 makes the check below fail.
        if (rc == LZMA_OK && d.lzma.avail_in == before_in && d.lzma.avail_out == before_out) break;
    }
    if ((rc != LZMA_OK && rc != LZMA_STREAM_END) || d.lzma.avail_out != 0) {
        error = "LZMA data does not decode to the expected size";
        return false;
    }
    return true;
}

bool zstd_exact(ChdDecoders& d, const uint8_t* src, size_t n, uint8_t* out, size_t want, std::string& error) {
    if (d.zstd == nullptr && (d.zstd = ZSTD_createDCtx()) == nullptr) {
        error = "cannot start the zstd decoder";
        return false;
    }
    size_t got = ZSTD_decompressDCtx(d.zstd, out, want, src, n);
    // zstd returns error codes through the same size_t as sizes, so isError has to be asked before
    // got means a byte count.
    if (ZSTD_isError(got) || got != want) {
        error = "zstd data does not decode to the expected size";
        return false;
    }
    return true;
}

// Presents header and data as one stream. With 100 data bytes and requests of 64, the calls return
// 42 header plus 22 data bytes, then 64, then 14, then 0 with end of stream.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user) {
    FlacFeed& f = *static_cast<FlacFeed*>(user);
    const size_t total = sizeof f.header + f.data_bytes;
    size_t n = std::min(*bytes, total - f.position);
    for (size_t i = 0; i < n; ++i) {
        size_t at = f.position + i;
        buffer[i] = at < sizeof f.header ? f.header[at] : f.data[at - sizeof f.header];
    }
    f.position += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this to work out the decode position: it takes the offset read so far and
// subtracts what it still holds unread. The offset includes the 42 header bytes.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
    *offset = static_cast<FlacFeed*>(user)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* user) {
    FlacFeed& f = *static_cast<FlacFeed*>(user);
    const uint32_t samples = frame->header.blocksize;
    // Checked before anything is written, so a frame too large for the rest of the plane cannot
    // pass its end. samples_done never exceeds samples_wanted, so the subtraction does not wrap.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        samples > f.samples_wanted - f.samples_done) {
        f.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = f.out + f.samples_done * 4;
    for (uint32_t i = 0; i < samples; ++i) {
        for (int c = 0; c < 2; ++c) {
            // The plane holds samples high byte first: 0x1234 becomes 0x12, 0x34, and -2 becomes
            // 0xFF, 0xFE.
            uint16_t v = uint16_t(buffer[c][i]);
            *out++ = uint8_t(v >> 8);
            *out++ = uint8_t(v);
        }
    }
    f.samples_done += samples;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC would look for the next frame and carry on after an error; here a single one fails the
// hunk.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
    static_cast<FlacFeed*>(user)->failed = true;
}

// The block size the encoder announces: a quarter of the plane, halved until it is one sector's
// worth of samples or less.
uint32_t flac_block_size(uint32_t plane_bytes) {
    // With 2,352-byte sectors, a plane of eight gives 18,816 / 4 = 4,704, halved once to 2,352.
    uint32_t size = plane_bytes / 4;
    while (size > kChdSectorBytes) size /= 2;
    return size;
}

void flac_streaminfo(uint8_t* h, uint32_t block) {
    static const uint8_t kTemplate[42] = {
        'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22,  // last metadata block: STREAMINFO, 34 bytes
        0, 0, 0, 0,                                 // min and max block size
        0, 0, 0, 0, 0, 0,                           // frame sizes unknown
        0x0A, 0xC4, 0x42, 0xF0,                     // 44,100 Hz, 2 channels, 16 bits, length unknown
    };
    std::memcpy(h, kTemplate, sizeof kTemplate);
    // Minimum and maximum are the same size, high byte first: 2,352 is 0x0930, stored as 0x09,
    // 0x30.
    h[8] = h[10] = uint8_t(block >> 8);
    h[9] = h[11] = uint8_t(block);
}

// Decodes the FLAC sector plane; *used is how many bytes of src its frames took.
bool flac_exact(ChdDecoders& d, const uint8_t* src, size_t n, uint8_t* out, size_t want, size_t* used,
                std::string& error) {
    FlacFeed& f = d.feed;
    // Refilled in place, because an already initialised decoder still points at this object.
    f = FlacFeed{};
    flac_streaminfo(f.header, flac_block_size(uint32_t(want)));
    f.data = src;
    // This count includes the subcode stream behind the frames, since the boundary is known only
    // after decoding.
    f.data_bytes = n;
    f.out = out;
    f.samples_wanted = want / 4;
    if (d.flac == nullptr && (d.flac = FLAC__stream_decoder_new()) == nullptr) {
        error = "cannot start the FLAC decoder";
        return false;
    }
    if (!d.flac_ready) {
        FLAC__stream_decoder_set_md5_checking(d.flac, false);
        if (FLAC__stream_decoder_init_stream(d.flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                             nullptr, flac_error, &f) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            error = "cannot start the FLAC decoder";
            return false;
        }
        d.flac_ready = true;
    } else if (!FLAC__stream_decoder_reset(d.flac)) {
        error = "cannot reset the FLAC decoder";
        return false;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(d.flac)) f.failed = true;
    // Decodes a frame at a time and stops when the plane is full, so the subcode bytes that follow
    // are not parsed as FLAC frames.
    while (!f.failed && f.samples_done < f.samples_wanted) {
        if (!FLAC__stream_decoder_process_single(d.flac) ||
            FLAC__stream_decoder_get_state(d.flac) == FLAC__STREAM_DECODER_END_OF_STREAM)
            break;
    }
    FLAC__uint64 position = 0;
    // The decode position leaves out bytes read ahead, which f.position would include. The range
    // checks keep the result between 0 and n: position 5,042 means 5,000 bytes used.
    if (f.failed || f.samples_done != f.samples_wanted || !FLAC__stream_decoder_get_decode_position(d.flac, &position) ||
        position < sizeof f.header || position - sizeof f.header > n) {
        // A failed stream leaves the decoder in a state that only a reset clears.
        FLAC__stream_decoder_flush(d.flac);
        error = "FLAC data does not decode to the expected size";
        return false;
    }
    *used = size_t(position - sizeof f.header);
    return true;
}

}  // namespace

// Both planes are decoded completely before out is touched, so a failure leaves out and
// *ecc_rebuilt unchanged and puts the reason in error.
bool chd_decode_cd_hunk(ChdDecoders& d, uint32_t codec, const uint8_t* src, size_t src_bytes, uint8_t* out,
                        uint32_t hunk_bytes, uint32_t* ecc_rebuilt, std::string& error) {
    const uint32_t frames = hunk_bytes / kChdFrameBytes;
    const size_t sector_plane = size_t(frames) * kChdSectorBytes;
    const size_t subcode_plane = size_t(frames) * kChdSubcodeBytes;
    d.sectors.resize(sector_plane);
    d.subcode.resize(subcode_plane);

    // Stays 0 for FLAC, whose hunks have no bitmap, and so switches off the rebuild below.
    size_t ecc_bytes = 0;
    if (codec == kChdCodecCdFlac) {
        size_t used = 0;
        if (!flac_exact(d, src, src_bytes, d.sectors.data(), sector_plane, &used, error) ||
            !inflate_exact(d, src + used, src_bytes - used, d.subcode.data(), subcode_plane, error))
            return false;
    } else {
        // One bit per frame, rounded up to bytes: 8 frames take 1 byte, 9 take 2.
        ecc_bytes = (frames + 7) / 8;
        const size_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
        const size_t header = ecc_bytes + length_bytes;
        if (src_bytes < header) {
            error = "CD hunk is shorter than its header";
            return false;
        }
        size_t base = 0;
        // The length is stored high byte first: 0x12, 0x34 gives 4,660.
        for (size_t i = 0; i < length_bytes; ++i) base = base << 8 | src[ecc_bytes + i];
        // The header test above keeps this subtraction from wrapping, and this test does the same
        // for sub_bytes.
        if (base > src_bytes - header) {
            error = "CD hunk's sector plane runs past the hunk";
            return false;
        }
        const uint8_t* base_src = src + header;
        const uint8_t* sub_src = base_src + base;
        const size_t sub_bytes = src_bytes - header - base;
        bool ok = false;
        if (codec == kChdCodecCdZlib)
            ok = inflate_exact(d, base_src, base, d.sectors.data(), sector_plane, error) &&
                 inflate_exact(d, sub_src, sub_bytes, d.subcode.data(), subcode_plane, error);
        else if (codec == kChdCodecCdLzma)
            ok = lzma_exact(d, base_src, base, d.sectors.data(), sector_plane, hunk_bytes, error) &&
                 inflate_exact(d, sub_src, sub_bytes, d.subcode.data(), subcode_plane, error);
        else if (codec == kChdCodecCdZstd)
            ok = zstd_exact(d, base_src, base, d.sectors.data(), sector_plane, error) &&
                 zstd_exact(d, sub_src, sub_bytes, d.subcode.data(), subcode_plane, error);
        else
            error = "unknown CD codec";
        if (!ok) return false;
    }

    uint32_t rebuilt = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = out + size_t(f) * kChdFrameBytes;
        std::memcpy(frame, d.sectors.data() + size_t(f) * kChdSectorBytes, kChdSectorBytes);
        std::memcpy(frame + kChdSectorBytes, d.subcode.data() + size_t(f) * kChdSubcodeBytes, kChdSubcodeBytes);
        // Bits count from the lowest: frame 10 is bit 2 of byte 1.
        if (ecc_bytes != 0 && (src[f / 8] >> (f % 8)) & 1) {
            std::memcpy(frame, kCdSyncPattern, kCdSyncBytes);
            // Must follow the sector copy, as the parity is computed from the header and data now
            // in the frame and overwrites its ECC area.
            cd_sector_generate_ecc(frame);
            ++rebuilt;
        }
    }
    // Adds to the caller's running total; null means the count is not wanted.
    if (ecc_rebuilt) *ecc_rebuilt += rebuilt;
    return true;
}

}  // namespace PS1
