#include "media/TiVoObjectNumbers.h"

#include <climits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/WholeNumber.h"
#include "library/model/RemovalListener.h"
#include "media/StableNumbers.h"

namespace {

std::mutex numbersLock;
// The numbers of the objects numbered so far, with the identity each was
// digested from, so that a list is searched without digesting every object's
// identity again. A number stands only while its object's identity does: a
// song followed to its new path is numbered by that path, as after a
// restart, and a new song at the old path never shares its number. An
// object leaves when it is freed, before another can take its address.
// Never destroyed: objects are freed while the process ends.
struct Numbered {
    std::string identity;
    long number;
};
// Never freed: objects are freed while the process ends.
std::unordered_map<const void*, Numbered>& numbers = *new std::unordered_map<const void*, Numbered>;

class ForgetFreed : public Quillwater::RemovalListener {
public:
    void objectFreed(const void* object) override {
        std::lock_guard<std::mutex> hold(numbersLock);
        numbers.erase(object);
    }
    // Its objects are freed one by one later, each telling objectFreed.
    void libraryReplaced(Quillwater::Engine&, Quillwater::Engine*) override {}
};

// One listener for the numbers of every kind of object.
constinit Quillwater::LastingListener<ForgetFreed> forgetFreed;

void listenForFreedObjects() {
    static std::once_flag once;
    std::call_once(once, [] { Quillwater::addRemovalListener(&forgetFreed.listener); });
}

template <typename T>
long numberOf(const T* object) {
    listenForFreedObjects();
    if (object == nullptr) return 0;
    std::string identity = identityOf(*object);
    {
        std::lock_guard<std::mutex> hold(numbersLock);
        auto found = numbers.find(object);
        if (found != numbers.end() && found->second.identity == identity) return found->second.number;
    }
    const long number = stableNumber("tivo\n" + identity);
    std::lock_guard<std::mutex> hold(numbersLock);
    numbers[object] = {std::move(identity), number};
    return number;
}

}  // namespace

long objectNumber(const Quillwater::Song* object) { return numberOf(object); }
long objectNumber(const Quillwater::Album* object) { return numberOf(object); }
long objectNumber(const Quillwater::Artist* object) { return numberOf(object); }
long objectNumber(const Quillwater::Genre* object) { return numberOf(object); }
long objectNumber(const Quillwater::UserPlaylist* object) { return numberOf(object); }
long objectNumber(const Quillwater::SongFilter* object) { return numberOf(object); }

void roomForNumbers(size_t objects) {
    std::lock_guard<std::mutex> hold(numbersLock);
    numbers.reserve(numbers.size() + objects);
}

long numberNamed(std::string_view text) {
    long long number = 0;
    return readId(text, number) && number <= LONG_MAX ? static_cast<long>(number) : 0;
}

long leadingObjectNumber(std::string_view text) { return numberNamed(text.substr(0, text.find('/'))); }
