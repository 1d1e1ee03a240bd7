#include "media/TiVoObjectNumbers.h"

#include <climits>
#include <mutex>
#include <unordered_map>

#include "foundation/WholeNumber.h"
#include "library/model/RemovalListener.h"
#include "media/StableNumbers.h"

namespace {

std::mutex numbersLock;
// The numbers of the objects numbered so far, so that a list is searched
// without digesting every object's identity again. An object leaves when it
// is freed, before another can take its address. Never destroyed: objects
// are freed while the process ends.
std::unordered_map<const void*, long>& numbers = *new std::unordered_map<const void*, long>;

class ForgetFreed : public Quillwater::RemovalListener {
public:
    void objectFreed(const void* object) override {
        std::lock_guard<std::mutex> hold(numbersLock);
        numbers.erase(object);
    }
    // Its objects are freed one by one later, each telling objectFreed.
    void libraryReplaced(Quillwater::Engine&, Quillwater::Engine*) override {}
};

template <typename T>
long numberOf(const T* object) {
    static std::once_flag once;
    static constinit Quillwater::LastingListener<ForgetFreed> forget;
    std::call_once(once, [] { Quillwater::addRemovalListener(&forget.listener); });
    if (object == nullptr) return 0;
    {
        std::lock_guard<std::mutex> hold(numbersLock);
        auto found = numbers.find(object);
        if (found != numbers.end()) return found->second;
    }
    long number = stableNumber("tivo\n" + identityOf(*object));
    std::lock_guard<std::mutex> hold(numbersLock);
    numbers.emplace(object, number);
    return number;
}

}  // namespace

long objectNumber(const Quillwater::Song* object) { return numberOf(object); }
long objectNumber(const Quillwater::Album* object) { return numberOf(object); }
long objectNumber(const Quillwater::Artist* object) { return numberOf(object); }
long objectNumber(const Quillwater::Genre* object) { return numberOf(object); }
long objectNumber(const Quillwater::UserPlaylist* object) { return numberOf(object); }
long objectNumber(const Quillwater::SongFilter* object) { return numberOf(object); }

long numberNamed(std::string_view text) {
    long long number = 0;
    return readId(text, number) && number <= LONG_MAX ? static_cast<long>(number) : 0;
}

long leadingObjectNumber(std::string_view text) { return numberNamed(text.substr(0, text.find('/'))); }
