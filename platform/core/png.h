// PNG pictures, decoded from streams the program carries. Taken: 8 bits per sample, greyscale,
// greyscale with alpha, truecolour and truecolour with alpha, not interlaced, with a colour
// key (tRNS) where the format allows one. Everything else is refused with the one rule it
// breaks, or as not supported; zlib does the inflating.
//
// The stream is checked in the order it is read: the signature, then every chunk up to IEND
// and nothing after it, then the image data: whether the IDAT chunks' lengths leave room for the
// picture, then zlib, the inflated size and the row filters. The first rule broken is the one
// reported. Nothing the size of the picture is allocated until the header is within the limits,
// every chunk has passed its checks and the IDAT chunks are long enough. Running out of memory
// is reported like any other error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pl::png {

enum class Error {
    None,
    // The container.
    Truncated,   // the stream ends inside the signature or a chunk
    Signature,   // not a PNG signature
    ChunkLength, // a chunk length over 2^31 - 1
    ChunkType,   // a chunk type that is not four ASCII letters
    ChunkCrc,    // a chunk whose CRC-32 does not match
    // The header.
    FirstChunkNotIhdr,
    IhdrLength,
    RepeatedIhdr,
    ZeroSize,
    ColourType,      // not 0, 2, 3, 4 or 6
    BitDepth,        // not allowed with the colour type
    Compression,     // not 0
    FilterMethod,    // not 0
    InterlaceMethod, // not 0 or 1
    TooLarge,        // over the caller's limits
    Palette,         // colour type 3: not supported
    Unsupported,     // a bit depth other than 8: not supported
    Interlaced,      // Adam7: not supported
    // The other chunks.
    UnknownCriticalChunk,
    ChunkOrder,        // PLTE or tRNS after the image data, or tRNS before PLTE
    PaletteNotAllowed, // PLTE in a greyscale picture
    PaletteLength,     // not 1 to 256 entries of three bytes
    RepeatedPalette,
    TransparencyNotAllowed, // tRNS in a picture with an alpha channel
    TransparencyLength,     // not the size the colour type asks
    RepeatedTransparency,
    MissingIdat,
    IdatNotConsecutive,
    MissingIend,
    IendLength,
    DataAfterIend,
    // The image data.
    IdatTooShort,     // too few bytes to inflate to the picture's size
    OutOfMemory,      // zlib or a buffer could not get its memory
    ZlibStream,       // zlib refused the data
    ZlibTruncated,    // the picture is complete but its zlib stream does not end
    TrailingIdatData, // bytes after the end of the zlib stream
    TooLittleData,
    TooMuchData,
    FilterType, // a row filter byte over 4
};

// One sentence for each code.
const char* Describe(Error e);

// Pixels are 0xAARRGGBB, row by row from the top; AA is FF when the picture has no alpha.
struct Image {
    int width = 0, height = 0;
    bool has_alpha = false;
    std::vector<std::uint32_t> pixels;
};

struct Limits {
    int max_width = 8192, max_height = 8192;
    std::size_t max_pixels = 16u << 20;
};

// `out` is written only on success.
Error Decode(std::span<const std::uint8_t> stream, Image& out, const Limits& limits = {}) noexcept;

} // namespace pl::png
