#include "devices/peers/BuddySpice.h"

#include "devices/peers/Peers.h"

namespace Quillwater {

bool BuddySpice::initialize(RecipeBook&, Recipe*, TinyNode*) {
    return true;
}

bool BuddySpice::applySetupSpices(MixEngine& mix, Engine*, MixType, std::vector<MusicData*>&) {
    usePeers(mix);
    return true;
}

SetupSpice* createBuddySpice() {
    // The recipe book's spice maker hands out raw pointers it then owns.
    return new BuddySpice();
}

}  // namespace Quillwater
