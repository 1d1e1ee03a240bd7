// Reordering a finished list for playback: random, energy sawtooth, smooth
// (each song near its neighbours) or contrasting, and scan (each song far
// from the ones just played). Every function reorders the caller's vector in
// place and never adds or removes entries.
#pragma once

#include <vector>

namespace Quillwater {

class Profile;
class ProfileProvider;
class Song;

// The modes of shuffle().
enum ShuffleMode : int {
    shuffleRandom = 0,
    shuffleSawtooth = 1,
    shuffleSmooth = 2,
    shuffleContrasting = 3,
    shuffleNone = 4,
    shuffleScan = 5,
};

// 1 when the list was handled, 0 (list unchanged) for an unsupported mode.
// Fewer than two songs stay as they are, and two always go in random order.
int shuffle(std::vector<Song*>& songs, int mode);

// Smooth order (nearest) or contrasting order; a true entry of `fixed` (one
// per position, may be null) keeps the song at that position.
void smooth_shuffle(std::vector<Song*>& songs, bool nearest, bool* fixed);
void smooth_shuffle(std::vector<ProfileProvider*>& providers, bool nearest, bool* fixed);
// High- and low-energy songs alternately, starting high.
void sawtooth_shuffle(std::vector<Song*>& songs);
// Songs without analysis data end up last.
void scan_shuffle(std::vector<Song*>& songs, bool twoBack);
// Random order, drawing from rand().
void random_shuffle(std::vector<Song*>& songs);

// Position whose three-song window (wrapping) holds the most energy; 0 when
// no window sum is above 0.
int pickHighestEnergy(std::vector<Song*>& songs);
int pickHighestEnergy(std::vector<ProfileProvider*>& providers);
// Opens the list with its most energetic window.
void adjustForEnergy(std::vector<Song*>& songs);
void adjustForEnergy(std::vector<ProfileProvider*>& providers);

// Sum of analysis values 12, 25, 23 and 32; 0 without analysis data.
double energyLevel(const Song* song);
// The same over a profile's values; 0 for null.
double energyLevel(const Profile* profile);
// Profile distance of the two providers; 1e12 (logged) when either lacks one.
long double distanceSquared(const ProfileProvider* a, const ProfileProvider* b);

}  // namespace Quillwater
