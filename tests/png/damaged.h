// Streams the decoder must refuse, or must take although they are unusual: each is one good
// stream with one change. The tests check the code each one gives; the fuzzer starts from them.
#pragma once

#include "encoder.h"
#include "png.h"

#include <string>
#include <vector>

namespace pngtest {

struct StreamCase {
    std::string name;
    Bytes stream;
    pl::png::Error expected; // None: the stream still holds BasePicture()
};

// The picture the cases start from: 6x5 truecolour, every row filter once.
Picture BasePicture();
std::vector<StreamCase> StreamCases();

// Good streams of every supported colour type, for the fuzzer's seeds.
std::vector<Bytes> GoodStreams();

} // namespace pngtest
