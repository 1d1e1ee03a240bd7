// The numbers that tell a recipe's ingredients what kind of mix they serve.
#pragma once

namespace Quillwater {

enum class MixType : int {
    mix = 1,
    remix = 2,
};

enum class MixLevel : int {
    single = 1,   // the only collector of the mix
    merged = 2,   // the main collector of a mix made seed by seed
    perSeed = 3,  // one seed's collector of such a mix
};

}  // namespace Quillwater
