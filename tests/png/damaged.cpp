/*
 * Builds the table of named PNG streams, each paired with the code the decoder is expected to
 * give, and a set of good streams for seeds. A change made to a chunk list gets a matching length
 * and CRC from Serialize, so it tests what the chunk says; a change made to serialized bytes
 * leaves the old CRC in place, so it tests the container. The editing helpers take their input by
 * value and return the altered copy, which lets them be nested and the source be used again.
 * StreamCases joins the five groups; the case names become test names, so they must be unique and
 * made of letters and digits.
 */
#include "damaged.h"

#include <algorithm>
#include <utility>

namespace pngtest {
namespace {

using pl::png::Error;
using ChunkList = std::vector<Chunk>;

// Rows take these in turn, so each of the base picture's five rows gets a different filter, and
// row y starts with filter byte y.
const std::vector<std::uint8_t> kEveryFilter = {0, 1, 2, 3, 4};

// The base stream's chunks: IHDR, IDAT, IEND.
constexpr std::size_t kIhdr = 0, kIdat = 1, kIend = 2;

// Built anew on each call, but from a fixed seed, so separate calls agree byte for byte.
// WithLengthField needs that: it serializes one copy and measures the offset in another.
ChunkList Base() {
    return Chunks(BasePicture(), kEveryFilter);
}
// The base image data before compression: 5 rows of 1 + 18 bytes, 95 in all.
Bytes Scanlines() {
    return Filter(BasePicture(), kEveryFilter);
}

// The new chunk goes in front of the one now at `at`: kIdat puts it between IHDR and IDAT, kIend
// between IDAT and IEND. In nested calls the outer position counts in the list that has already
// grown.
ChunkList Inserted(ChunkList c, std::size_t at, Chunk extra) {
    c.insert(c.begin() + std::ptrdiff_t(at), std::move(extra));
    return c;
}
ChunkList Removed(ChunkList c, std::size_t at) {
    c.erase(c.begin() + std::ptrdiff_t(at));
    return c;
}
// Only the contents change; Serialize works out the length and CRC later, so the chunk stays well
// formed around bad data.
ChunkList WithData(std::size_t at, Bytes data, ChunkList c = Base()) {
    c[at].data = std::move(data);
    return c;
}
// `at` counts within the 13 bytes of IHDR data: width at 0, height at 4, then depth 8, colour type
// 9, compression 10, filter method 11 and interlace 12. Ihdr writes bytes 10 and 11 as zero, so
// this is the way to set them.
ChunkList WithHeaderByte(std::size_t at, std::uint8_t value) {
    ChunkList c = Base();
    c[kIhdr].data[at] = value;
    return c;
}
// The image data stays that of the 6x5 picture, so a legal header of another size claims pixels
// that the data does not hold. The big claims in ImageData rest on this.
ChunkList WithHeader(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour,
                     std::uint8_t interlace = 0) {
    return WithData(kIhdr, Ihdr(w, h, depth, colour, interlace));
}
ChunkList OfPicture(const Picture& p) {
    return Chunks(p, kEveryFilter);
}

// Meant for a `size` no greater than the stream's: a larger one would pad with zeros instead of
// cutting.
Bytes Cut(Bytes s, std::size_t size) {
    s.resize(size);
    return s;
}
Bytes Patched(Bytes s, std::size_t at, std::uint8_t value) {
    s.at(at) = value;
    return s;
}
Bytes Appended(Bytes s, const Bytes& tail) {
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
}
Bytes Flipped(Bytes s, std::size_t at) {
    s.at(at) ^= 0x01;
    return s;
}
// The length is overwritten in the finished stream because Serialize would write the true one. A
// chunk's CRC covers its type and data but not its length, so the CRC needs no repair.
Bytes WithLengthField(std::size_t chunk, std::uint32_t length) {
    Bytes s = Serialize(Base());
    Bytes field;
    PutBe32(field, length);
    std::copy(field.begin(), field.end(), s.begin() + std::ptrdiff_t(Offset(Base(), chunk)));
    return s;
}

// A zlib header asking for a preset dictionary, which the format does not allow; its check
// bits are kept right so that only the dictionary is at fault.
Bytes WithPresetDictionary(Bytes z) {
    // Sets the dictionary bit and clears the five check bits, keeping the level.
    std::uint8_t flg = (z[1] | 0x20) & 0xE0;
    // The two header bytes, read as one big-endian number, must divide by 31. For 0x78 0xDA, flg
    // is now 0xE0: 30720 + 224 leaves 6, so 25 is added and 0xF9 results, as 30969 = 31 * 999. The
    // outer modulo adds nothing when the remainder is already zero.
    flg = std::uint8_t(flg + (31 - (z[0] * 256 + flg) % 31) % 31);
    z[1] = flg;
    return z;
}

// The image data cut into pieces of `size` bytes, with an empty IDAT in front of each.
ChunkList InPieces(std::size_t size) {
    ChunkList base = Base(), c = {base[kIhdr]};
    const Bytes& z = base[kIdat].data;
    // `size` must be above zero, or the loop would never advance. The last piece may be shorter:
    // 20 bytes in sevens would give 7, 7 and 6.
    for (std::size_t at = 0; at < z.size(); at += size) {
        c.push_back({"IDAT", {}});
        c.push_back({"IDAT", Bytes(z.begin() + std::ptrdiff_t(at),
                                   z.begin() + std::ptrdiff_t(std::min(at + size, z.size())))});
    }
    c.push_back(base[kIend]);
    return c;
}

// The two halves still join into the whole zlib stream, so the chunk between them is the only
// thing out of place.
ChunkList SplitIdat(Chunk between) {
    ChunkList base = Base();
    const Bytes& z = base[kIdat].data;
    auto half = z.begin() + std::ptrdiff_t(z.size() / 2);
    return {base[kIhdr],
            {"IDAT", Bytes(z.begin(), half)},
            std::move(between),
            {"IDAT", Bytes(half, z.end())},
            base[kIend]};
}

// A 1031x10 greyscale picture is 10 rows of 1032 bytes: 16 bytes of zlib stream at the least.
// Its image data is an empty zlib stream padded to `size` bytes, in `pieces` IDAT chunks.
Bytes ClaimOfTenRows(std::size_t size, std::size_t pieces = 1) {
    // An empty zlib stream takes 8 bytes: 2 of header, 2 of deflate data and 4 of Adler-32.
    // Padding it to 16 meets the least length for the claim, but the stream ends after 8 and the
    // zeros are left over, hence TrailingIdatData; at 15 the length check is expected to fail
    // first.
    Bytes z = Compress({});
    z.resize(size);
    ChunkList c = WithHeader(1031, 10, 8, kGrey);
    // With the old IDAT gone, position kIdat + i is always just in front of IEND, which keeps the
    // pieces in order.
    c.erase(c.begin() + kIdat);
    for (std::size_t i = 0, at = 0; i < pieces; ++i) {
        // Multiplying before dividing makes the last piece end exactly at z.size(): 16 bytes in 3
        // pieces end at 5, 10 and 16. No piece reaches 16 bytes alone, so the claim is met only by
        // their sum.
        std::size_t end = z.size() * (i + 1) / pieces;
        c.insert(c.begin() + std::ptrdiff_t(kIdat + i),
                 {"IDAT", Bytes(z.begin() + std::ptrdiff_t(at), z.begin() + std::ptrdiff_t(end))});
        at = end;
    }
    return Serialize(c);
}

const Chunk kPalette = {"PLTE", {0, 0, 0, 255, 255, 255, 10, 20, 30}};
// Three 16-bit big-endian samples, 1, 2 and 3: the six bytes that a truecolour key takes.
const Chunk kRgbKey = {"tRNS", {0, 1, 0, 2, 0, 3}};
const Chunk kText = {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}};

std::vector<StreamCase> Container() {
    Bytes good = Serialize(Base());
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC. So idat + 6 stops inside the
    // type, idat + 20 after 12 data bytes, and idat - 1 is the last CRC byte of IHDR. The final 12
    // bytes of `good` are the whole empty IEND.
    std::size_t idat = Offset(Base(), kIdat);
    return {
        {"Empty", {}, Error::Truncated},
        {"CutInSignature", Cut(good, 5), Error::Truncated},
        {"BadSignature", Patched(good, 1, 'Q'), Error::Signature},
        {"SignatureOnly", Cut(good, 8), Error::FirstChunkNotIhdr},
        {"CutInChunkHeader", Cut(good, idat + 6), Error::Truncated},
        {"CutInChunkData", Cut(good, idat + 20), Error::Truncated},
        {"LengthBeyondTheEnd", WithLengthField(kIdat, 5000), Error::Truncated},
        {"LengthOver31Bits", WithLengthField(kIdat, 0x80000000), Error::ChunkLength},
        {"TypeNotLetters", Serialize(Inserted(Base(), kIdat, {"te_t", {1}})), Error::ChunkType},
        {"BadCrcOfIhdr", Flipped(good, idat - 1), Error::ChunkCrc},
        {"BadByteInIdat", Flipped(good, idat + 8 + 3), Error::ChunkCrc},
        {"BadCrcOfIend", Flipped(good, good.size() - 1), Error::ChunkCrc},
        {"MissingIend", Serialize(Removed(Base(), kIend)), Error::MissingIend},
        {"IendNotEmpty", Serialize(WithData(kIend, {0})), Error::IendLength},
        {"BytesAfterIend", Appended(good, {0}), Error::DataAfterIend},
        {"SecondIend", Appended(good, Bytes(good.end() - 12, good.end())), Error::DataAfterIend},
    };
}

// These are changed as chunks, so their CRCs are right and the reader gets as far as the header's
// fields. HugeSize claims 10^10 pixels, more than a 32-bit product can hold.
std::vector<StreamCase> Header() {
    return {
        {"MissingIhdr", Serialize(Removed(Base(), kIhdr)), Error::FirstChunkNotIhdr},
        {"TextBeforeIhdr", Serialize(Inserted(Base(), 0, kText)), Error::FirstChunkNotIhdr},
        {"RepeatedIhdr", Serialize(Inserted(Base(), kIdat, Base()[kIhdr])), Error::RepeatedIhdr},
        {"IhdrOf12Bytes", Serialize(WithData(kIhdr, Cut(Base()[kIhdr].data, 12))),
         Error::IhdrLength},
        {"IhdrOf14Bytes", Serialize(WithData(kIhdr, Appended(Base()[kIhdr].data, {0}))),
         Error::IhdrLength},
        {"ZeroWidth", Serialize(WithHeader(0, 5, 8, kRgb)), Error::ZeroSize},
        {"ZeroHeight", Serialize(WithHeader(6, 0, 8, kRgb)), Error::ZeroSize},
        {"HugeSize", Serialize(WithHeader(100000, 100000, 8, kRgb)), Error::TooLarge},
        {"WidthOver31Bits", Serialize(WithHeader(0x80000000, 5, 8, kRgb)), Error::TooLarge},
        {"OverThePixelLimit", Serialize(WithHeader(8192, 8192, 8, kRgb)), Error::TooLarge},
        {"ColourType1", Serialize(WithHeader(6, 5, 8, 1)), Error::ColourType},
        {"ColourType7", Serialize(WithHeader(6, 5, 8, 7)), Error::ColourType},
        {"BitDepth7", Serialize(WithHeader(6, 5, 7, kRgb)), Error::BitDepth},
        {"TruecolourOf4Bits", Serialize(WithHeader(6, 5, 4, kRgb)), Error::BitDepth},
        {"PaletteOf16Bits", Serialize(WithHeader(6, 5, 16, kIndexed)), Error::BitDepth},
        {"Compression1", Serialize(WithHeaderByte(10, 1)), Error::Compression},
        {"FilterMethod1", Serialize(WithHeaderByte(11, 1)), Error::FilterMethod},
        {"InterlaceMethod2", Serialize(WithHeaderByte(12, 2)), Error::InterlaceMethod},
        {"PalettePicture", Serialize(Inserted(WithHeader(6, 5, 8, kIndexed), kIdat, kPalette)),
         Error::Palette},
        {"TruecolourOf16Bits", Serialize(WithHeader(6, 5, 16, kRgb)), Error::Unsupported},
        {"GreyscaleOf1Bit", Serialize(WithHeader(6, 5, 1, kGrey)), Error::Unsupported},
        {"Interlaced", Serialize(WithHeader(6, 5, 8, kRgb, 1)), Error::Interlaced},
        // Both width and colour type are wrong: the field that comes first is reported.
        {"EarlierFieldWins", Serialize(WithHeader(0, 5, 8, 7)), Error::ZeroSize},
    };
}

std::vector<StreamCase> OtherChunks() {
    ChunkList grey = OfPicture(RandomPicture(6, 5, kGrey, 2));
    ChunkList alpha = OfPicture(RandomPicture(6, 5, kRgbAlpha, 3));
    // Both chunks may stand in front of IDAT; only their order is wrong. The second insertion goes
    // one place further on, giving IHDR, tRNS, PLTE, IDAT.
    ChunkList key_then_palette = Inserted(Inserted(Base(), kIdat, kRgbKey), kIdat + 1, kPalette);
    // PaletteOf257 has 771 bytes, which divides by three, so only the count of entries, over 256,
    // is at fault.
    return {
        {"UnknownCritical", Serialize(Inserted(Base(), kIdat, {"CRIT", {1, 2}})),
         Error::UnknownCriticalChunk},
        // The third letter's case is reserved: this is not an IDAT.
        {"IdatWithReservedBit", Serialize(Inserted(Base(), kIdat, {"IDaT", {}})),
         Error::UnknownCriticalChunk},
        {"PaletteInGreyscale", Serialize(Inserted(grey, kIdat, kPalette)),
         Error::PaletteNotAllowed},
        {"PaletteAfterIdat", Serialize(Inserted(Base(), kIend, kPalette)), Error::ChunkOrder},
        {"KeyAfterIdat", Serialize(Inserted(Base(), kIend, kRgbKey)), Error::ChunkOrder},
        {"KeyBeforePalette", Serialize(key_then_palette), Error::ChunkOrder},
        {"EmptyPalette", Serialize(Inserted(Base(), kIdat, {"PLTE", {}})), Error::PaletteLength},
        {"PaletteNotInTriples", Serialize(Inserted(Base(), kIdat, {"PLTE", {1, 2, 3, 4}})),
         Error::PaletteLength},
        {"PaletteOf257", Serialize(Inserted(Base(), kIdat, {"PLTE", Bytes(257 * 3)})),
         Error::PaletteLength},
        {"RepeatedPalette", Serialize(Inserted(Inserted(Base(), kIdat, kPalette), kIdat, kPalette)),
         Error::RepeatedPalette},
        {"KeyWithAlpha", Serialize(Inserted(alpha, kIdat, kRgbKey)), Error::TransparencyNotAllowed},
        {"KeyOfGreyLength", Serialize(Inserted(Base(), kIdat, {"tRNS", {0, 1}})),
         Error::TransparencyLength},
        {"RepeatedKey", Serialize(Inserted(Inserted(Base(), kIdat, kRgbKey), kIdat, kRgbKey)),
         Error::RepeatedTransparency},
        {"MissingIdat", Serialize(Removed(Base(), kIdat)), Error::MissingIdat},
        {"IdatSplitByText", Serialize(SplitIdat(kText)), Error::IdatNotConsecutive},
        // A big picture claimed, then the stream ends: refused before its buffer is made.
        {"LargeClaimWithoutIend", Serialize(Removed(WithHeader(4096, 4096, 8, kRgbAlpha), kIend)),
         Error::MissingIend},
    };
}

std::vector<StreamCase> ImageData() {
    Bytes z = Base()[kIdat].data, lines = Scanlines();
    // A filter byte and 18 samples make 19. Since k * row is the filter byte of row k, FilterType5
    // patches byte 38, where the third row's filter 2 was.
    std::size_t row = 1 + BasePicture().RowBytes();
    auto with_data = [](Bytes zdata) { return Serialize(WithData(kIdat, std::move(zdata))); };
    // Compressing after the damage gives a sound zlib stream, so only the scanlines inside it are
    // wrong.
    auto with_lines = [&](Bytes scanlines) { return with_data(Compress(scanlines)); };
    // 64 MB claimed from a hundred bytes: refused before a buffer of that size is made.
    ChunkList big_claim = WithHeader(8000, 2000, 8, kRgbAlpha);
    // z[2] is the first deflate byte; bits 1 and 2 hold the block type, and setting both selects
    // the reserved type 3. 0x77 puts 7 in the low four bits of the zlib header, where deflate is
    // 8.
    return {
        {"BigClaimFromFewBytes", Serialize(big_claim), Error::IdatTooShort},
        {"OneByteShortOfTheClaim", ClaimOfTenRows(15), Error::IdatTooShort},
        {"JustLongEnoughForTheClaim", ClaimOfTenRows(16), Error::TrailingIdatData},
        {"EveryIdatCountsForTheClaim", ClaimOfTenRows(16, 3), Error::TrailingIdatData},
        // The chunks' lengths are read before their contents.
        {"LengthBeforeZlib", Serialize(WithData(kIdat, Patched(z, 0, 0x77), big_claim)),
         Error::IdatTooShort},
        {"ContainerBeforeLength", Appended(Serialize(big_claim), {0}), Error::DataAfterIend},
        {"ReservedBlockType", with_data(Patched(z, 2, z[2] | 0x06)), Error::ZlibStream},
        {"NotDeflate", with_data(Patched(z, 0, 0x77)), Error::ZlibStream},
        {"PresetDictionary", with_data(WithPresetDictionary(z)), Error::ZlibStream},
        {"BadAdler32", with_data(Flipped(z, z.size() - 1)), Error::ZlibStream},
        {"MissingAdler32", with_data(Cut(z, z.size() - 4)), Error::ZlibTruncated},
        {"BytesAfterZlibEnd", with_data(Appended(z, {0})), Error::TrailingIdatData},
        {"IdatAfterZlibEnd", Serialize(Inserted(Base(), kIend, {"IDAT", {0}})),
         Error::TrailingIdatData},
        {"EmptyIdat", with_data({}), Error::IdatTooShort},
        {"EmptyZlibStream", with_lines({}), Error::TooLittleData},
        {"RowShort", with_lines(Cut(lines, lines.size() - row)), Error::TooLittleData},
        {"ByteShort", with_lines(Cut(lines, lines.size() - 1)), Error::TooLittleData},
        {"ExtraRow", with_lines(Appended(lines, Bytes(row))), Error::TooMuchData},
        {"ExtraByte", with_lines(Appended(lines, {0})), Error::TooMuchData},
        {"FilterType5", with_lines(Patched(lines, 2 * row, 5)), Error::FilterType},
        {"FilterType255", with_lines(Patched(lines, 4 * row, 255)), Error::FilterType},
        // Bad data and bytes after IEND: the container is checked first.
        {"ContainerBeforeData", Appended(with_data(Patched(z, 2, z[2] | 0x06)), {0}),
         Error::DataAfterIend},
    };
}

// The stream test compares these with BasePicture(), so a case added here must still decode to its
// pixels. One-byte pieces split even the zlib header and the Adler-32 between chunks.
std::vector<StreamCase> Unusual() {
    return {
        {"UnknownAncillary", Serialize(Inserted(Base(), kIdat, {"teSt", {1, 2, 3}})), Error::None},
        {"TextAfterIdat", Serialize(Inserted(Base(), kIend, kText)), Error::None},
        {"SuggestedPalette", Serialize(Inserted(Base(), kIdat, kPalette)), Error::None},
        {"IdatInBytePieces", Serialize(InPieces(1)), Error::None},
        {"IdatInPiecesOf7", Serialize(InPieces(7)), Error::None},
    };
}

} // namespace

Picture BasePicture() {
    return RandomPicture(6, 5, kRgb, 1);
}

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> all;
    // Each group returns a fresh vector that lives until the inner loop ends, so its cases can be
    // moved out.
    for (auto group : {Container, Header, OtherChunks, ImageData, Unusual})
        for (StreamCase& c : group())
            all.push_back(std::move(c));
    return all;
}

std::vector<Bytes> GoodStreams() {
    std::vector<Bytes> out;
    // Goes up with each picture: four colour types in three sizes take seeds 10 to 21. The 1x1
    // picture uses filter 0 alone, 7x5 each filter once, and 40x12 goes round them more than
    // twice.
    std::uint32_t seed = 10;
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {40, 12}};
    for (std::uint8_t colour : {kGrey, kGreyAlpha, kRgb, kRgbAlpha})
        for (auto [w, h] : sizes)
            out.push_back(Encode(RandomPicture(w, h, colour, seed++), kEveryFilter));
    return out;
}

} // namespace pngtest
