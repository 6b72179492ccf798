#include "png.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <new>

#define ZLIB_CONST // zlib's input pointers are then const
#include <zlib.h>

namespace pl::png {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12; // length, type and CRC
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

constexpr std::uint32_t Tag(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

constexpr std::uint32_t kIHDR = Tag("IHDR"), kPLTE = Tag("PLTE"), kIDAT = Tag("IDAT"),
                        kIEND = Tag("IEND"), kTRNS = Tag("tRNS");

enum Colour : std::uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgbAlpha = 6 };

// ---- the header --------------------------------------------------------------------------

struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colour = 0, compression = 0, filter = 0, interlace = 0;

    std::size_t Channels() const {
        switch (colour) {
        case kRgb:
            return 3;
        case kGreyAlpha:
            return 2;
        case kRgbAlpha:
            return 4;
        default:
            return 1;
        }
    }
    // Sizes at 8 bits per sample, the only depth decoded.
    std::size_t RowBytes() const { return std::size_t(width) * Channels(); }
    std::size_t DataBytes() const { return std::size_t(height) * (1 + RowBytes()); }
};

bool DepthAllowed(std::uint8_t colour, std::uint8_t depth) {
    switch (colour) {
    case kGrey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kIndexed:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return depth == 8 || depth == 16;
    }
}

bool WithinLimits(const Header& h, const Limits& limits) {
    if (std::int64_t(h.width) > limits.max_width || std::int64_t(h.height) > limits.max_height)
        return false;
    std::uint64_t pixels = std::uint64_t(h.width) * h.height;
    if (pixels > limits.max_pixels) return false;
    // At four bytes a pixel at most, plus the filter bytes, within zlib's 32-bit output count.
    return pixels <= UINT_MAX / 4 && h.height + 4 * pixels <= UINT_MAX;
}

// The rules every stream keeps, in the order of the fields.
Error CheckHeader(const Header& h, const Limits& limits) {
    if (h.width == 0 || h.height == 0) return Error::ZeroSize;
    if (!WithinLimits(h, limits)) return Error::TooLarge;
    if (h.colour > 6 || h.colour == 1 || h.colour == 5) return Error::ColourType;
    if (!DepthAllowed(h.colour, h.depth)) return Error::BitDepth;
    if (h.compression != 0) return Error::Compression;
    if (h.filter != 0) return Error::FilterMethod;
    if (h.interlace > 1) return Error::InterlaceMethod;
    return Error::None;
}

// What this decoder takes of what the format allows.
Error CheckSupported(const Header& h) {
    if (h.colour == kIndexed) return Error::Palette;
    if (h.depth != 8) return Error::Unsupported;
    if (h.interlace != 0) return Error::Interlaced;
    return Error::None;
}

Error ReadHeader(Bytes d, const Limits& limits, Header& h) {
    if (d.size() != 13) return Error::IhdrLength;
    h = {Be32(&d[0]), Be32(&d[4]), d[8], d[9], d[10], d[11], d[12]};
    if (Error e = CheckHeader(h, limits); e != Error::None) return e;
    return CheckSupported(h);
}

// ---- the chunks ------------------------------------------------------------------------------

struct Chunk {
    std::uint32_t type = 0;
    Bytes data;
    std::size_t end = 0; // just past the CRC
};

// The chunk at `pos`, already known to fit in the stream.
Chunk ChunkAt(Bytes s, std::size_t pos) {
    std::uint32_t length = Be32(&s[pos]);
    return {Be32(&s[pos + 4]), s.subspan(pos + 8, length), pos + kChunkOverhead + length};
}

bool IsLetter(std::uint8_t c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Critical chunks have an upper-case first letter.
bool IsCritical(std::uint32_t type) {
    return (type >> 24 & 0x20) == 0;
}

Error ReadChunk(Bytes s, std::size_t pos, Chunk& out) {
    if (s.size() - pos < kChunkOverhead) return Error::Truncated;
    std::uint32_t length = Be32(&s[pos]);
    if (length > kMaxChunkLength) return Error::ChunkLength;
    if (s.size() - pos - kChunkOverhead < length) return Error::Truncated;
    if (!std::all_of(&s[pos + 4], &s[pos + 8], IsLetter)) return Error::ChunkType;
    // The CRC covers the type and the data.
    if (crc32(0, &s[pos + 4], 4 + length) != Be32(&s[pos + 8 + length])) return Error::ChunkCrc;
    out = ChunkAt(s, pos);
    return Error::None;
}

// What the chunk loop learns: the header, where the image data lies, the colour key.
struct Layout {
    Header header;
    bool has_header = false, has_palette = false, has_key = false;
    enum class Stage { BeforeIdat, InIdat, AfterIdat } stage = Stage::BeforeIdat;
    std::size_t idat_begin = 0, idat_end = 0; // the run of IDAT chunks
    std::size_t idat_bytes = 0;               // their data, all told
    std::uint32_t key = 0;                    // 0xRRGGBB; over 0xFFFFFF when no pixel can match
};

bool IsGreyscale(const Header& h) {
    return h.colour == kGrey || h.colour == kGreyAlpha;
}
bool HasAlphaChannel(const Header& h) {
    return h.colour == kGreyAlpha || h.colour == kRgbAlpha;
}

// A suggested palette for truecolour pictures; the pixels do not use it.
Error TakePalette(const Chunk& c, Layout& l) {
    if (IsGreyscale(l.header)) return Error::PaletteNotAllowed;
    if (l.stage != Layout::Stage::BeforeIdat || l.has_key) return Error::ChunkOrder;
    if (l.has_palette) return Error::RepeatedPalette;
    if (c.data.empty() || c.data.size() % 3 != 0 || c.data.size() > 256 * 3)
        return Error::PaletteLength;
    l.has_palette = true;
    return Error::None;
}

// The colour key: one grey level or one colour, in 16-bit samples, that is transparent.
Error TakeKey(const Chunk& c, Layout& l) {
    if (HasAlphaChannel(l.header)) return Error::TransparencyNotAllowed;
    if (l.stage != Layout::Stage::BeforeIdat) return Error::ChunkOrder;
    if (l.has_key) return Error::RepeatedTransparency;
    std::size_t samples = l.header.colour == kGrey ? 1 : 3;
    if (c.data.size() != samples * 2) return Error::TransparencyLength;
    auto sample = [&](std::size_t i) {
        return std::uint32_t(c.data[2 * i]) << 8 | c.data[2 * i + 1];
    };
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint32_t v = sample(samples == 1 ? 0 : i); // a grey level stands for all three
        if (v > 0xFF) {
            key = UINT_MAX; // beyond 8 bits: no pixel matches
            break;
        }
        key = key << 8 | v;
    }
    l.key = key;
    l.has_key = true;
    return Error::None;
}

Error TakeIdat(const Chunk& c, std::size_t pos, Layout& l) {
    if (l.stage == Layout::Stage::AfterIdat) return Error::IdatNotConsecutive;
    if (l.stage == Layout::Stage::BeforeIdat) l.idat_begin = pos;
    l.stage = Layout::Stage::InIdat;
    l.idat_end = c.end;
    l.idat_bytes += c.data.size();
    return Error::None;
}

Error TakeChunk(const Chunk& c, std::size_t pos, Layout& l) {
    if (c.type == kIDAT) return TakeIdat(c, pos, l);
    if (l.stage == Layout::Stage::InIdat) l.stage = Layout::Stage::AfterIdat;
    if (c.type == kIHDR) return Error::RepeatedIhdr;
    if (c.type == kPLTE) return TakePalette(c, l);
    if (c.type == kTRNS) return TakeKey(c, l);
    // Unknown ancillary chunks are safe to skip; unknown critical ones are not.
    return IsCritical(c.type) ? Error::UnknownCriticalChunk : Error::None;
}

Error TakeEnd(Bytes s, const Chunk& c, const Layout& l) {
    if (!c.data.empty()) return Error::IendLength;
    if (l.stage == Layout::Stage::BeforeIdat) return Error::MissingIdat;
    if (c.end != s.size()) return Error::DataAfterIend;
    return Error::None;
}

Error CheckSignature(Bytes s) {
    std::size_t n = std::min(s.size(), kSignature.size());
    if (!std::equal(s.begin(), s.begin() + n, kSignature.begin())) return Error::Signature;
    return n < kSignature.size() ? Error::Truncated : Error::None;
}

// Every chunk from the signature to IEND, which must close the stream.
Error ReadChunks(Bytes s, const Limits& limits, Layout& l) {
    for (std::size_t pos = kSignature.size();;) {
        if (pos == s.size()) return l.has_header ? Error::MissingIend : Error::FirstChunkNotIhdr;
        Chunk c;
        if (Error e = ReadChunk(s, pos, c); e != Error::None) return e;
        if (!l.has_header) {
            if (c.type != kIHDR) return Error::FirstChunkNotIhdr;
            if (Error e = ReadHeader(c.data, limits, l.header); e != Error::None) return e;
            l.has_header = true;
        } else if (c.type == kIEND) {
            return TakeEnd(s, c, l);
        } else if (Error e = TakeChunk(c, pos, l); e != Error::None) {
            return e;
        }
        pos = c.end;
    }
}

// ---- the image data --------------------------------------------------------------------

// Deflate gives at most 258 bytes for a 2-bit length and distance pair, so 1032 for each byte,
// after zlib's 2-byte header and before its 4-byte Adler-32. Data too short for the picture is
// refused from the chunk lengths alone, before a buffer of the size it claims is made.
constexpr std::size_t kMaxDeflateRatio = 1032, kZlibOverhead = 6;

Error CheckIdatSize(const Layout& l) {
    std::size_t least = kZlibOverhead + (l.header.DataBytes() - 1) / kMaxDeflateRatio + 1;
    return l.idat_bytes < least ? Error::IdatTooShort : Error::None;
}

// One zlib stream inflated into a buffer of exactly the picture's size.
class Inflater {
public:
    explicit Inflater(std::span<std::uint8_t> out) : out_(out) {
        ready_ = inflateInit(&z_) == Z_OK;
        z_.next_out = out.data();
        z_.avail_out = uInt(out.size());
    }
    ~Inflater() {
        if (ready_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool Ready() const { return ready_; }

    Error Feed(Bytes in) {
        if (in.empty()) return Error::None;
        if (ended_) return Error::TrailingIdatData;
        z_.next_in = in.data();
        z_.avail_in = uInt(in.size());
        while (z_.avail_in > 0 && !ended_) {
            // Once the picture is complete, a spare byte shows whether the stream holds more.
            if (z_.avail_out == 0) {
                z_.next_out = &spare_;
                z_.avail_out = 1;
            }
            int r = inflate(&z_, Z_NO_FLUSH);
            if (z_.total_out > out_.size()) return Error::TooMuchData;
            if (r == Z_STREAM_END)
                ended_ = true;
            else if (r == Z_MEM_ERROR)
                return Error::OutOfMemory;
            else if (r != Z_OK)
                return Error::ZlibStream;
        }
        return z_.avail_in > 0 ? Error::TrailingIdatData : Error::None;
    }

    Error Finish() const {
        if (z_.total_out < out_.size()) return Error::TooLittleData;
        return ended_ ? Error::None : Error::ZlibTruncated;
    }

private:
    z_stream z_{};
    std::span<std::uint8_t> out_;
    std::uint8_t spare_ = 0;
    bool ready_ = false, ended_ = false;
};

// The IDAT chunks' data, concatenated, is one zlib stream.
Error Inflate(Bytes s, const Layout& l, std::span<std::uint8_t> out) {
    Inflater z(out);
    if (!z.Ready()) return Error::OutOfMemory;
    for (std::size_t pos = l.idat_begin; pos < l.idat_end;) {
        Chunk c = ChunkAt(s, pos);
        if (Error e = z.Feed(c.data); e != Error::None) return e;
        pos = c.end;
    }
    return z.Finish();
}

// The row filters, undone in place. `bpp` bytes back is the same sample of the pixel on the
// left; `up` is the row above, already undone.
template <std::size_t bpp> void UndoSub(std::uint8_t* row, std::size_t n) {
    for (std::size_t i = bpp; i < n; ++i)
        row[i] += row[i - bpp];
}

void UndoUp(std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        row[i] += up[i];
}

template <std::size_t bpp>
void UndoAverage(std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
    for (std::size_t i = 0; i < bpp; ++i)
        row[i] += up[i] >> 1;
    for (std::size_t i = bpp; i < n; ++i)
        row[i] += (row[i - bpp] + up[i]) >> 1;
}

// The neighbour closest to left + up - up-left; ties go to left, then up. Written as selects,
// not branches: on a drawing's noise the choice is close to random.
int PaethPredictor(int a, int b, int c) {
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    int up_or_corner = pb <= pc ? b : c;
    return pa <= std::min(pb, pc) ? a : up_or_corner;
}

template <std::size_t bpp>
void UndoPaeth(std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
    UndoUp(row, up, bpp); // with nothing on the left the predictor is the byte above
    for (std::size_t i = bpp; i < n; ++i)
        row[i] += PaethPredictor(row[i - bpp], up[i], up[i - bpp]);
}

template <std::size_t bpp>
Error UndoRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
    switch (filter) {
    case 0:
        break;
    case 1:
        UndoSub<bpp>(row, n);
        break;
    case 2:
        UndoUp(row, up, n);
        break;
    case 3:
        UndoAverage<bpp>(row, up, n);
        break;
    case 4:
        UndoPaeth<bpp>(row, up, n);
        break;
    default:
        return Error::FilterType;
    }
    return Error::None;
}

// Each row is its filter byte and then `n` bytes; the row above the first is all zeros.
template <std::size_t bpp> Error UndoRows(std::span<std::uint8_t> data, std::size_t n) {
    std::vector<std::uint8_t> zeros(n);
    const std::uint8_t* up = zeros.data();
    for (std::size_t at = 0; at < data.size(); at += 1 + n) {
        std::uint8_t* row = &data[at + 1];
        if (Error e = UndoRow<bpp>(data[at], row, up, n); e != Error::None) return e;
        up = row;
    }
    return Error::None;
}

// The pixel size as a constant lets the compiler unroll the loops above.
Error Unfilter(std::span<std::uint8_t> data, const Header& h) {
    switch (h.Channels()) {
    case 1:
        return UndoRows<1>(data, h.RowBytes());
    case 2:
        return UndoRows<2>(data, h.RowBytes());
    case 3:
        return UndoRows<3>(data, h.RowBytes());
    default:
        return UndoRows<4>(data, h.RowBytes());
    }
}

// ---- the pixels --------------------------------------------------------------------------

void ConvertRow(const std::uint8_t* s, std::uint32_t* px, std::size_t width, std::uint8_t colour) {
    constexpr std::uint32_t kOpaque = 0xFF000000;
    switch (colour) {
    case kGrey:
        for (std::size_t x = 0; x < width; ++x, s += 1)
            px[x] = kOpaque | s[0] * 0x010101u;
        break;
    case kGreyAlpha:
        for (std::size_t x = 0; x < width; ++x, s += 2)
            px[x] = std::uint32_t(s[1]) << 24 | s[0] * 0x010101u;
        break;
    case kRgb:
        for (std::size_t x = 0; x < width; ++x, s += 3)
            px[x] = kOpaque | std::uint32_t(s[0]) << 16 | std::uint32_t(s[1]) << 8 | s[2];
        break;
    default:
        for (std::size_t x = 0; x < width; ++x, s += 4)
            px[x] = std::uint32_t(s[3]) << 24 | std::uint32_t(s[0]) << 16 |
                    std::uint32_t(s[1]) << 8 | s[2];
        break;
    }
}

void ApplyKey(std::vector<std::uint32_t>& pixels, std::uint32_t key) {
    for (std::uint32_t& p : pixels)
        if ((p & 0xFFFFFF) == key) p = key;
}

// Pixels are written from the front of the buffer the scanlines lie at the far end of.
void Convert(std::span<const std::uint8_t> data, const Header& h, std::uint32_t* pixels) {
    std::size_t stride = 1 + h.RowBytes();
    for (std::size_t y = 0; y < h.height; ++y)
        ConvertRow(&data[y * stride + 1], &pixels[y * h.width], h.width, h.colour);
}

// The scanlines are inflated, unfiltered and converted inside the pixel buffer, at its far end:
// converted front to back, a pixel never overtakes the samples still to be read. With four
// samples a pixel the filter bytes make the scanlines the longer, and a spare byte a row
// covers them.
std::size_t BufferWords(const Header& h) {
    return std::max(std::size_t(h.width) * h.height, (h.DataBytes() + 3) / 4);
}

Error DecodePixels(Bytes stream, const Layout& l, std::vector<std::uint32_t>& pixels) {
    const Header& h = l.header;
    pixels.resize(BufferWords(h));
    std::span<std::uint8_t> data(reinterpret_cast<std::uint8_t*>(pixels.data()) +
                                     pixels.size() * 4 - h.DataBytes(),
                                 h.DataBytes());
    if (Error e = Inflate(stream, l, data); e != Error::None) return e;
    if (Error e = Unfilter(data, h); e != Error::None) return e;
    Convert(data, h, pixels.data());
    pixels.resize(std::size_t(h.width) * h.height);
    if (l.has_key) ApplyKey(pixels, l.key);
    return Error::None;
}

Error DecodeOrThrow(Bytes stream, Image& out, const Limits& limits) {
    Layout layout;
    if (Error e = CheckSignature(stream); e != Error::None) return e;
    if (Error e = ReadChunks(stream, limits, layout); e != Error::None) return e;
    if (Error e = CheckIdatSize(layout); e != Error::None) return e;
    const Header& h = layout.header;
    Image image{int(h.width), int(h.height), HasAlphaChannel(h) || layout.has_key, {}};
    if (Error e = DecodePixels(stream, layout, image.pixels); e != Error::None) return e;
    out = std::move(image);
    return Error::None;
}

} // namespace

Error Decode(std::span<const std::uint8_t> stream, Image& out, const Limits& limits) noexcept {
    // Only the buffers throw, and only when memory runs out: an answer like the others.
    try {
        return DecodeOrThrow(stream, out, limits);
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

const char* Describe(Error e) {
    switch (e) {
    case Error::None:
        return "The picture was decoded.";
    case Error::Truncated:
        return "The stream ends inside its signature or inside a chunk.";
    case Error::Signature:
        return "The stream does not begin with the PNG signature.";
    case Error::ChunkLength:
        return "A chunk claims a length over 2^31 - 1 bytes.";
    case Error::ChunkType:
        return "A chunk's type is not four ASCII letters.";
    case Error::ChunkCrc:
        return "A chunk's CRC-32 does not match its contents.";
    case Error::FirstChunkNotIhdr:
        return "The first chunk is not IHDR.";
    case Error::IhdrLength:
        return "The IHDR chunk is not 13 bytes long.";
    case Error::RepeatedIhdr:
        return "The stream holds a second IHDR chunk.";
    case Error::ZeroSize:
        return "The picture's width or height is zero.";
    case Error::ColourType:
        return "The colour type is not one of 0, 2, 3, 4 and 6.";
    case Error::BitDepth:
        return "The bit depth is not allowed with the colour type.";
    case Error::Compression:
        return "The compression method is not 0.";
    case Error::FilterMethod:
        return "The filter method is not 0.";
    case Error::InterlaceMethod:
        return "The interlace method is neither 0 nor 1.";
    case Error::TooLarge:
        return "The picture is larger than the decoder accepts.";
    case Error::Palette:
        return "Palette pictures (colour type 3) are not supported.";
    case Error::Unsupported:
        return "Only 8 bits per sample are supported.";
    case Error::Interlaced:
        return "Interlaced pictures are not supported.";
    case Error::UnknownCriticalChunk:
        return "The stream holds a critical chunk of unknown type.";
    case Error::ChunkOrder:
        return "A PLTE or tRNS chunk comes after the image data, or tRNS before PLTE.";
    case Error::PaletteNotAllowed:
        return "A greyscale picture holds a PLTE chunk.";
    case Error::PaletteLength:
        return "The PLTE chunk is not 1 to 256 entries of three bytes.";
    case Error::RepeatedPalette:
        return "The stream holds a second PLTE chunk.";
    case Error::TransparencyNotAllowed:
        return "A picture with an alpha channel holds a tRNS chunk.";
    case Error::TransparencyLength:
        return "The tRNS chunk's length does not fit the colour type.";
    case Error::RepeatedTransparency:
        return "The stream holds a second tRNS chunk.";
    case Error::MissingIdat:
        return "The stream holds no IDAT chunk.";
    case Error::IdatNotConsecutive:
        return "The IDAT chunks are not consecutive.";
    case Error::MissingIend:
        return "The stream ends without an IEND chunk.";
    case Error::IendLength:
        return "The IEND chunk is not empty.";
    case Error::DataAfterIend:
        return "Bytes follow the IEND chunk.";
    case Error::IdatTooShort:
        return "The IDAT chunks hold too few bytes to inflate to the picture's size.";
    case Error::OutOfMemory:
        return "There was not enough memory for zlib or for the picture's buffers.";
    case Error::ZlibStream:
        return "The image data is not a valid zlib stream.";
    case Error::ZlibTruncated:
        return "The image data's zlib stream does not reach its end.";
    case Error::TrailingIdatData:
        return "The image data goes on after its zlib stream ends.";
    case Error::TooLittleData:
        return "The image data holds fewer bytes than the picture needs.";
    case Error::TooMuchData:
        return "The image data holds more bytes than the picture needs.";
    case Error::FilterType:
        return "A row's filter type is not one of 0 to 4.";
    }
    return "Unknown error.";
}

} // namespace pl::png
