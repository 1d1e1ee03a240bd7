#include "media/TiVoObjectNumbers.h"

#include <climits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/WholeNumber.h"
#include "library/model/RemovalListener.h"
#include "media/StableNumbers.h"

namespace {

std::mutex numbersLock;
// The numbers of the objects numbered so far, with the identity each had
// then, so that a list is searched without digesting every object's
// identity again. A number follows its object: a song followed to another
// path keeps it, and the identity it had never names another object with
// it (a new song at the old path gets another number). An object leaves
// when it is freed, before another can take its address.
struct Numbered {
    std::string identity;
    long number;
    // The object's identity now; read under the engine lock, which the
    // callers hold, so the object cannot go meanwhile.
    std::string (*identityNow)(const void*);
};
// Never destroyed: objects are freed while the process ends.
std::unordered_map<const void*, Numbered>& numbers = *new std::unordered_map<const void*, Numbered>;
// The object that last took each number.
std::unordered_map<long, const void*>& holders = *new std::unordered_map<long, const void*>;
// Identities whose objects brought their numbers from another identity,
// for this run: the same song in the library a reload makes takes the
// number with it.
std::unordered_map<std::string, long>& carried = *new std::unordered_map<std::string, long>;
// Numbers taken away from the identity they were digested from.
std::unordered_set<long>& retired = *new std::unordered_set<long>;

class ForgetFreed : public Quillwater::RemovalListener {
public:
    void objectFreed(const void* object) override {
        std::lock_guard<std::mutex> hold(numbersLock);
        const auto found = numbers.find(object);
        if (found == numbers.end()) return;
        if (const auto holder = holders.find(found->second.number); holder != holders.end() && holder->second == object)
            holders.erase(holder);
        numbers.erase(found);
    }
    // Its objects are freed one by one later, each telling objectFreed.
    void libraryReplaced(Quillwater::Engine&, Quillwater::Engine*) override {}
};

// One listener for the numbers of every kind of object.
constinit Quillwater::LastingListener<ForgetFreed> forgetFreed;

// Under numbersLock: the numbered object now has another identity (a song
// followed to its new path); its number goes with it.
void carry(Numbered& numbered, std::string identity) {
    if (const auto from = carried.find(numbered.identity); from != carried.end() && from->second == numbered.number)
        carried.erase(from);
    retired.insert(numbered.number);
    carried[identity] = numbered.number;
    numbered.identity = std::move(identity);
}

void listenForFreedObjects() {
    static std::once_flag once;
    std::call_once(once, [] { Quillwater::addRemovalListener(&forgetFreed.listener); });
}

template <typename T>
std::string identityNowOf(const void* object) {
    return identityOf(*static_cast<const T*>(object));
}

template <typename T>
long numberOf(const T* object) {
    listenForFreedObjects();
    if (object == nullptr) return 0;
    std::string identity = identityOf(*object);
    {
        std::lock_guard<std::mutex> hold(numbersLock);
        auto found = numbers.find(object);
        if (found != numbers.end()) {
            if (found->second.identity != identity) carry(found->second, std::move(identity));
            return found->second.number;
        }
        if (const auto brought = carried.find(identity); brought != carried.end()) {
            numbers[object] = {std::move(identity), brought->second, identityNowOf<T>};
            holders[brought->second] = object;
            return brought->second;
        }
    }
    // The number digested from the identity, unless another object took it
    // away from there: then the next one digested after it.
    const std::string text = "tivo\n" + identity;
    for (uint32_t attempt = 0;; ++attempt) {
        const long number = stableNumber(attempt == 0 ? text : text + "\nafter " + std::to_string(attempt));
        std::lock_guard<std::mutex> hold(numbersLock);
        if (retired.contains(number)) continue;
        const auto holder = holders.find(number);
        if (holder != holders.end() && holder->second != object) {
            // Its holder went elsewhere unnoticed (nobody asked its number
            // since): it takes the number along first.
            Numbered& held = numbers.at(holder->second);
            if (std::string now = held.identityNow(holder->second); now != held.identity) {
                carry(held, std::move(now));
                continue;
            }
        }
        numbers[object] = {std::move(identity), number, identityNowOf<T>};
        holders[number] = object;
        return number;
    }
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
