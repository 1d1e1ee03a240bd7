// The ranges of the mix settings the client hands over, as numbers to the
// mix natives and as texts to setOption: the same as the /api's.
#pragma once

#include "http/ApiParameters.h"

namespace bridge {

struct NumberRange {
    const char* name;
    long long lowest;
    long long highest;
    bool holds(long long value) const { return value >= lowest && value <= highest; }
};

// Sizes are counted in tracks, minutes or megabytes (0, 1, 2).
inline constexpr long long highestSizeUnit = 2;

inline constexpr NumberRange mixSize{"size", apiparameter::mixSize.lowest, apiparameter::mixSize.highest};
inline constexpr NumberRange sizeUnit{"size unit", 0, highestSizeUnit};
inline constexpr NumberRange rejectSize{"reject size", apiparameter::rejectSize.lowest,
                                        apiparameter::rejectSize.highest};
inline constexpr NumberRange style{"style", apiparameter::style.lowest, apiparameter::style.highest};
inline constexpr NumberRange variety{"variety", apiparameter::variety.lowest, apiparameter::variety.highest};

}  // namespace bridge
