/*
 * Puts vectors of song or provider pointers into a new playing order, in place and without owning
 * what they point to. shuffle() picks a method by mode. Both smooth_shuffle overloads share one
 * template that chains items by distance and then tries swaps, while the scan order draws songs at
 * random and turns down those too near the last ones picked. The energy functions stand apart:
 * they find the strongest three-item window and rotate the list to it. Draws come from rand() and
 * getRandom(), so results vary with their state.
 */
#include "mix/Shuffles.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Log.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/distance/Profile.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// Both energyLevel overloads index `values` with these, so songs and profiles need at least 33
// values.
constexpr int energyIndices[] = {12, 25, 23, 32};
// A swap is made on its rating alone, without comparing the whole path before and after, so steps
// could go on swapping; this cap ends run().
constexpr int maxImprovementSteps = 200;
constexpr int maxStepsWithoutSwap = 10;
// Finite on purpose of the arithmetic: cost() and bestSwapPosition() subtract distances, and
// infinity minus infinity would give a NaN that loses each comparison.
constexpr long double missingProfileDistance = 1e12L;
constexpr int scanTestsPerPass = 20;
constexpr double firstScanThreshold = 2e9;
constexpr double secondScanThreshold = 1e9;

// Fisher-Yates from the front: item i changes places with one at 0 to i, itself included. Empty
// and one-item lists skip the loop and draw no random number.
template <typename Item>
void randomOrder(std::vector<Item*>& items) {
    for (size_t i = 1; i < items.size(); ++i) {
        size_t j = static_cast<size_t>(rand()) % (i + 1);
        std::swap(items[i], items[j]);
    }
}

// Index in [0, n): the truncation of (n - 0.00001) * getRandom().
size_t randomIndex(size_t n) {
    // With n = 4, a draw of 0.5 gives 1.99998 and so 1, and a draw of 1 gives 3.99999 and so 3. n
    // must be at least 1, since n - 1 would wrap around at 0.
    auto k = static_cast<size_t>((static_cast<long double>(n) - 0.00001L) * getRandom());
    return k >= n ? n - 1 : k;
}

bool isFixed(const bool* fixed, size_t i) {
    return fixed != nullptr && fixed[i];
}

long double songDistance(const Song* a, const Song* b) {
    return distanceSquared(static_cast<const MusicData*>(a), static_cast<const MusicData*>(b));
}

// The smooth order over any items with a distance; "better" is smaller
// when nearest, larger otherwise.
template <typename Item, typename Distance>
class SmoothOrder {
public:
    // Keeps a reference to the caller's vector and its size at this moment, so the vector must
    // outlive the object and keep its length during run(). A non-null `fixed` needs one entry per
    // item.
    SmoothOrder(std::vector<Item*>& items, bool nearest, const bool* fixed, Distance distance)
        : items(items), nearest(nearest), fixed(fixed), d(distance), n(items.size()) {}

    // Fewer than two items must leave here, because cost() reads items[1].
    void run() {
        if (n < 2) return;
        if (!isFixed(fixed, 0)) {
            size_t k = randomIndex(n);
            // A fixed item drawn as the opener stays where it is, and the present first item opens
            // the list instead.
            if (k != 0 && !isFixed(fixed, k)) std::swap(items[0], items[k]);
        }
        greedyChain();
        int withoutSwap = 0;
        for (int step = 0; step < maxImprovementSteps && withoutSwap < maxStepsWithoutSwap; ++step)
            withoutSwap = improve() ? 0 : withoutSwap + 1;
    }

private:
    // Strict in both directions, so on a tie the candidate found first is kept.
    bool better(long double a, long double b) const { return nearest ? a < b : a > b; }

    // Selection by distance: each free position takes the best free item from there on, measured
    // from `prev`. Fixed positions are neither filled nor offered as candidates. The loop stops
    // before the last position, which gets whatever is left.
    void greedyChain() {
        Item* prev = items[0];
        for (size_t i = 1; i + 1 < n; ++i) {
            if (isFixed(fixed, i)) continue;
            // n means no candidate yet. Position i itself is free and is tested first, so `best`
            // is a real index by the time of the swap.
            size_t best = n;
            long double bestDistance = 0;
            for (size_t j = i; j < n; ++j) {
                if (isFixed(fixed, j)) continue;
                long double distance = d(prev, items[j]);
                if (best == n || better(distance, bestDistance)) {
                    best = j;
                    bestDistance = distance;
                }
            }
            std::swap(items[i], items[best]);
            prev = items[i];
        }
    }

    // The length item i adds to the path: both its links minus the direct link that would replace
    // them. Links of 5 and 7 around a direct 4 give 8. The end items have one link, which counts
    // in full.
    long double cost(size_t i) const {
        if (i == 0) return d(items[0], items[1]);
        if (i == n - 1) return d(items[n - 2], items[n - 1]);
        return d(items[i - 1], items[i]) + d(items[i], items[i + 1]) - d(items[i - 1], items[i + 1]);
    }

    // n when every position is fixed.
    size_t bestSwapPosition(size_t index) const {
        // Rates each free position as if x were taken out and put back there, with the others
        // closing up. Moving forward, x lands before items[i]; moving backward in the list, it
        // lands after items[i], because the items between shift down by one. In A B C D with x = B
        // and i = 2 the result is A C B D, rated d(C,B) + d(B,D) - d(C,D).
        Item* x = items[index];
        size_t best = n;
        long double bestRating = 0;
        for (size_t i = 0; i < n; ++i) {
            if (isFixed(fixed, i)) continue;
            long double rating;
            if (i < index) {
                rating = i == 0 ? d(x, items[0])
                                : d(items[i - 1], x) + d(x, items[i]) - d(items[i - 1], items[i]);
            } else if (i > index) {
                rating = d(items[i], x);
                if (i + 1 < n) rating += d(x, items[i + 1]) - d(items[i], items[i + 1]);
            } else if (i == 0) {
                rating = d(x, items[1]);
            } else {
                // Staying put is rated like any other position, so a result equal to `index` tells
                // improve() that no move is better.
                rating = d(items[i - 1], x);
                if (i + 1 < n) rating += d(x, items[i + 1]) - d(items[i - 1], items[i + 1]);
            }
            if (best == n || better(rating, bestRating)) {
                best = i;
                bestRating = rating;
            }
        }
        return best;
    }

    // True when the step swapped two items.
    bool improve() {
        // Tries the position chosen by cost first and a random one only if that gives no swap.
        // Both ends of each swap are free positions, so fixed items never move.
        size_t selected = n;
        long double selectedCost = 0;
        for (size_t i = 0; i < n; ++i) {
            if (isFixed(fixed, i)) continue;
            long double c = cost(i);
            if (selected == n || better(c, selectedCost)) {
                selected = i;
                selectedCost = c;
            }
        }
        if (selected != n) {
            size_t target = bestSwapPosition(selected);
            if (target != n && target != selected) {
                std::swap(items[selected], items[target]);
                return true;
            }
        }
        // The random position lets a later step find a swap although the order has not changed;
        // without it, one step without a swap would mean that all later ones fail too.
        size_t k = randomIndex(n);
        if (isFixed(fixed, k)) return false;
        size_t target = bestSwapPosition(k);
        if (target == n || target == k) return false;
        std::swap(items[k], items[target]);
        return true;
    }

    std::vector<Item*>& items;
    bool nearest;
    const bool* fixed;
    Distance d;
    // Also stands for "no position" in the searches, as no index reaches it.
    size_t n;
};

template <typename Item, typename Distance>
void smoothOrder(std::vector<Item*>& items, bool nearest, const bool* fixed, Distance distance) {
    SmoothOrder<Item, Distance>(items, nearest, fixed, distance).run();
}

// Returns the middle of the window, not its start. Energies 1, 5, 2, 9 give sums 15, 8, 16, 12, so
// the result is 2. Only a larger sum replaces the best, so ties go to the earliest position. An
// empty list never reaches the modulo.
template <typename Item, typename Energy>
int highestEnergyWindow(const std::vector<Item*>& items, Energy energy) {
    const size_t n = items.size();
    int best = 0;
    double bestSum = 0;
    for (size_t i = 0; i < n; ++i) {
        // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i =
        // 0.
        double sum = energy(items[(i + n - 1) % n]) + energy(items[i]) + energy(items[(i + 1) % n]);
        if (sum > bestSum) {
            best = static_cast<int>(i);
            bestSum = sum;
        }
    }
    return best;
}

// Rotation keeps the cyclic order: a, b, c, d with start 2 becomes c, d, a, b. Start 0 does
// nothing, which also covers the empty list.
template <typename Item>
void openWith(std::vector<Item*>& items, int start) {
    if (start > 0) std::rotate(items.begin(), items.begin() + start, items.end());
}

double providerEnergy(const ProfileProvider* provider) {
    return energyLevel(provider->getProfile());
}

// One song of the scan order drawn from `working`, which it leaves.
class ScanPicker {
public:
    ScanPicker(std::vector<Song*>& working, bool twoBack) : working(working), twoBack(twoBack) {}

    // Needs a non-empty `working`. Each of two passes tests up to 20 songs; the first one far
    // enough away is taken. If both passes fail, the song drawn last is taken, so a pick always
    // yields one.
    Song* pick() {
        size_t drawn = 0;
        for (int pass = 0; pass < 2; ++pass) {
            size_t pool = working.size();
            int draws = 0;
            double sum = 0;
            int count = 0;
            bool accepted = false;
            for (;;) {
                drawn = static_cast<size_t>(getRandom() * static_cast<long double>(pool));
                // Catches a draw that rounds up to the pool size.
                if (drawn >= pool) drawn = 0;
                // Leaves without accepting, so a lone candidate or a 21st draw is not tested.
                // After the first pass this leads to a second with lower thresholds.
                if (pool == 1 || ++draws > scanTestsPerPass) break;
                Song* candidate = working[drawn];
                if (previous == nullptr) {
                    accepted = true;
                    break;
                }
                double distance = static_cast<double>(songDistance(previous, candidate));
                if (distance < firstThreshold) {
                    sum += distance;
                    ++count;
                } else if (!(twoBack && beforePrevious != nullptr &&
                             static_cast<double>(songDistance(beforePrevious, candidate)) < secondThreshold)) {
                    accepted = true;
                    break;
                }
                // Moves the refused song behind the shrinking pool so this pass cannot draw it
                // again. It stays in `working`, and the next pass starts from the full pool.
                std::swap(working[drawn], working[pool - 1]);
                --pool;
            }
            if (accepted) break;
            // The mean of distances that were all below the threshold is itself below it: refusals
            // at 1.0e9 and 1.4e9 lower 2e9 to 1.2e9 and the second threshold to 6e8. If only the
            // two-back test refused songs, nothing was summed and the threshold drops by a tenth.
            firstThreshold = count != 0 ? sum / count : firstThreshold * 0.9;
            secondThreshold = firstThreshold / 2;
        }
        Song* song = working[drawn];
        // Filling the gap with the last song avoids shifting the rest; the order of `working` has
        // no meaning.
        working[drawn] = working.back();
        working.pop_back();
        // Must come before `previous` is overwritten, or both would name the new song.
        if (twoBack) beforePrevious = previous;
        previous = song;
        return song;
    }

private:
    std::vector<Song*>& working;
    bool twoBack;
    Song* previous = nullptr;
    Song* beforePrevious = nullptr;
    // Kept between picks, so a threshold lowered for one pick stays low for the rest of the list.
    double firstThreshold = firstScanThreshold;
    double secondThreshold = secondScanThreshold;
};

}  // namespace

double energyLevel(const Song* song) {
    if (song == nullptr || !song->hasData()) return 0;
    double sum = 0;
    for (int index : energyIndices) sum += song->values[index];
    return sum;
}

double energyLevel(const Profile* profile) {
    if (profile == nullptr) return 0;
    double sum = 0;
    for (int index : energyIndices) sum += profile->values[index];
    return sum;
}

long double distanceSquared(const ProfileProvider* a, const ProfileProvider* b) {
    const Profile* first = a->getProfile();
    const Profile* second = b->getProfile();
    if (first == nullptr || second == nullptr) {
        log("Missing profile in distanceSquared");
        return missingProfileDistance;
    }
    return first->distanceSq(*second);
}

int shuffle(std::vector<Song*>& songs, int mode) {
    // The size checks come before the mode, so short lists return 1 even for shuffleNone or an
    // unknown mode.
    if (songs.size() < 2) return 1;
    if (songs.size() == 2) {
        random_shuffle(songs);
        return 1;
    }
    switch (mode) {
    case shuffleRandom: random_shuffle(songs); return 1;
    case shuffleSawtooth: sawtooth_shuffle(songs); return 1;
    case shuffleSmooth: smooth_shuffle(songs, true, nullptr); return 1;
    case shuffleContrasting: smooth_shuffle(songs, false, nullptr); return 1;
    case shuffleScan: scan_shuffle(songs, true); return 1;
    // shuffleNone ends up here too.
    default: return 0;
    }
}

void random_shuffle(std::vector<Song*>& songs) {
    randomOrder(songs);
}

void smooth_shuffle(std::vector<Song*>& songs, bool nearest, bool* fixed) {
    smoothOrder(songs, nearest, fixed, songDistance);
}

void smooth_shuffle(std::vector<ProfileProvider*>& providers, bool nearest, bool* fixed) {
    // A lambda is needed because distanceSquared is overloaded and its bare name would not tell
    // the template which one to take.
    smoothOrder(providers, nearest, fixed, [](const ProfileProvider* a, const ProfileProvider* b) {
        return distanceSquared(a, b);
    });
}

void sawtooth_shuffle(std::vector<Song*>& songs) {
    std::vector<std::pair<double, Song*>> scores;
    for (Song* song : songs) scores.emplace_back(energyLevel(song), song);
    std::stable_sort(scores.begin(), scores.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Rounds down, so an odd list has one more high song: five songs give high, low, high, low,
    // high.
    const size_t lowCount = songs.size() / 2;
    std::vector<Song*> low;
    std::vector<Song*> high;
    for (size_t i = 0; i < scores.size(); ++i) (i < lowCount ? low : high).push_back(scores[i].second);
    // Without these two calls each half would stay sorted by energy.
    randomOrder(low);
    randomOrder(high);
    songs.clear();
    for (size_t i = 0; i < high.size(); ++i) {
        songs.push_back(high[i]);
        if (i < low.size()) songs.push_back(low[i]);
    }
}

void scan_shuffle(std::vector<Song*>& songs, bool twoBack) {
    std::vector<Song*> unanalysed;
    size_t end = songs.size();
    // Gathers songs with data at the front. After a swap i stays, because the song brought in from
    // the end is still unchecked.
    for (size_t i = 0; i < end;) {
        if (songs[i]->hasData()) {
            ++i;
            continue;
        }
        unanalysed.push_back(songs[i]);
        std::swap(songs[i], songs[end - 1]);
        --end;
    }
    // With two or fewer analysed songs the whole list is mixed, those without data included, so
    // these need not come last.
    if (end <= 2) {
        randomOrder(songs);
        return;
    }
    std::vector<Song*> working(songs.begin(), songs.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<Song*> result;
    ScanPicker picker(working, twoBack);
    while (working.size() > 1) result.push_back(picker.pick());
    // One song is left and there is nothing to choose from.
    result.push_back(working.front());
    randomOrder(unanalysed);
    result.insert(result.end(), unanalysed.begin(), unanalysed.end());
    songs = std::move(result);
}

int pickHighestEnergy(std::vector<Song*>& songs) {
    return highestEnergyWindow(songs, [](const Song* song) { return energyLevel(song); });
}

int pickHighestEnergy(std::vector<ProfileProvider*>& providers) {
    return highestEnergyWindow(providers, providerEnergy);
}

void adjustForEnergy(std::vector<Song*>& songs) {
    openWith(songs, pickHighestEnergy(songs));
}

void adjustForEnergy(std::vector<ProfileProvider*>& providers) {
    openWith(providers, pickHighestEnergy(providers));
}

}  // namespace Quillwater
