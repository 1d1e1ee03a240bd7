// Working values a recipe's spices compute during one mix. They belong to
// the mix, not to the shared recipe, so several connections may mix with one
// recipe at the same time.
#pragma once

#include <map>
#include <memory>

namespace Quillwater {

class Spice;

class SpiceState {
public:
    virtual ~SpiceState() = default;
};

class RecipeMixState {
public:
    // The spice's state in this mix, made on first use.
    template <typename State>
    State& of(const Spice* spice) {
        std::unique_ptr<SpiceState>& slot = states[spice];
        if (slot == nullptr) slot = std::make_unique<State>();
        return static_cast<State&>(*slot);
    }

private:
    std::map<const Spice*, std::unique_ptr<SpiceState>> states;
};

}  // namespace Quillwater
