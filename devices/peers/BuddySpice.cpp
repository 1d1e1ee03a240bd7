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
    return new BuddySpice();
}

}  // namespace Quillwater
