// Stand-in for the external analysis program "tvlcore".
//
//   tvlcore analyze|fp|validate <audio file> <result file> [-qtmp3]
//
// Writes the result file the engine reads (big-endian, byte 1 first):
//   analyze   35 signed 16-bit analysis values
//   fp        7 x 40 signed 16-bit print values and 4 pitch bytes
//   validate  two signed 64-bit values: seconds of audio, and a second figure
// and exits with status 0. Values come from the signal of PCM WAV files
// (loudness, brightness, band energies, ...), so similar audio gives near
// values; for other files from a digest of the audio data, skipping tags,
// so identical audio gives identical results. Every value lies within two
// standard deviations of the mean of the built-in calibration table, as a
// real library's values do. The print follows the signal over time, so only
// the same audio gives the same print.
//
// For tests, the environment makes it misbehave:
//   TVLCORE_FAIL        exit | crash | hang | noresult | short | version | unstartable
//   TVLCORE_FAIL_MATCH  only for audio paths containing this text (default: all)
//   TVLCORE_FAIL_MODE   only in this mode (default: all)
//   TVLCORE_LOG         a file to which each run appends "<pid> <mode> <audio> <result>"
#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "library/distance/CalibrationTable.h"

namespace {

using Quillwater::defaultMeans;
using Quillwater::defaultStdDevs;

// The analysers fill this many values. analyseSignal sets features 0 to 34 by number, so the count
// must not fall below 35.
constexpr int valueCount = Quillwater::calibrationDimensions;
// Values keep within this many standard deviations of the calibration mean.
constexpr double widestDeviation = 2.0;
// An fp result is 1 version byte, 7 x 40 x 2 print bytes and 4 pitch bytes, 565 in all. An analyze
// result is 71 bytes and a validate result 17.
constexpr int printRows = 7;
constexpr int printColumns = 40;
constexpr int pitchCount = 4;
constexpr int resultVersion = 1;
// Must stay a power of two, because fft halves and doubles its way through the length.
constexpr int frameSize = 2048;
// The bands take features 11 to 26 and feature 27 comes right after them, so another count means
// renumbering the features that follow.
constexpr int bandCount = 16;
// Compared with a frame's mean square, so a frame counts as silent below 0.00001, an RMS of about
// 0.003 of full scale.
constexpr double silenceDb = -50.0;
constexpr int usageStatus = 2;
constexpr int failureStatus = 3;
// The status a shell gives for a command it cannot find.
constexpr int cannotExecuteStatus = 127;
// The print's sign patterns: fixed, so every run makes the same print.
constexpr uint64_t printPatternSeed = 0x51C0FFEEull;

using Bytes = std::vector<uint8_t>;

// ---- result files ----

class Writer {
public:
    void byte(int value) { bytes.push_back(static_cast<uint8_t>(value)); }
    // High byte first. A negative value goes out in two's complement: -2 becomes 0xFF, 0xFE.
    void int16(int value) {
        byte((value >> 8) & 0xFF);
        byte(value & 0xFF);
    }
    // The value is shifted as unsigned, so the top byte of a negative number comes out without
    // sign extension.
    void int64(int64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) byte(static_cast<int>((static_cast<uint64_t>(value) >> shift) & 0xFF));
    }
    // Writes at most the first keep bytes and replaces an existing file, which lets main cut a
    // result short on purpose.
    bool save(const std::string& path, size_t keep) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(keep, bytes.size())));
        return static_cast<bool>(out);
    }

    Bytes bytes;
};

// Both analysers fill every field whatever the mode is; main then writes only the part that the
// mode asks for.
struct Result {
    int16_t values[valueCount] = {};
    int16_t print[printRows][printColumns] = {};
    uint8_t pitches[pitchCount] = {};
    int64_t first = 0;
    int64_t second = 0;
};

// A feature in [0, 1] of dimension d: 0.5 at the calibration mean, 0 and 1
// two standard deviations below and above it, within 16 bits.
int16_t toValue(int d, double unit) {
    // A feature that came out as NaN or infinite falls back to 0.5, the calibration mean, so it
    // cannot reach lround. For example 0.75 gives the mean plus one standard deviation.
    const double clamped = std::clamp(std::isfinite(unit) ? unit : 0.5, 0.0, 1.0);
    const double value = defaultMeans[d] + (2 * clamped - 1) * widestDeviation * defaultStdDevs[d];
    // Clamped before rounding, since a mean near the limit plus two deviations could leave the
    // 16-bit range.
    return static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// ---- reading audio ----

bool readFile(const std::string& path, Bytes& bytes) {
    // An empty file that opens counts as read. It yields no bytes and ends up with the digest of
    // no data.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The caller must have four bytes at p. The last one is widened to unsigned first, since a byte of
// 0x80 or more would otherwise shift into an int's sign bit.
uint32_t little32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t little16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// All channels hold the same number of samples, scaled to lie between -1 and 1.
struct Pcm {
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<float>> samples;  // per channel
};

// The data chunk of a RIFF WAVE file, and its format when it is PCM.
bool findWave(const Bytes& file, size_t& dataStart, size_t& dataLength, int& format, int& channels, int& rate,
              int& bits) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    format = 0;
    bool haveData = false;
    // Walks the chunks after the 12-byte RIFF header. The loop condition keeps body within the
    // file, so the subtraction for available cannot wrap.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + at;
        const size_t length = little32(chunk + 4);
        const size_t body = at + 8;
        // A chunk that claims more than the file holds is cut to the bytes present, so a truncated
        // recording still yields its audio.
        const size_t available = std::min(length, file.size() - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            format = little16(chunk + 8);
            channels = little16(chunk + 10);
            rate = static_cast<int>(little32(chunk + 12));
            bits = little16(chunk + 22);
            // The extensible format code only announces a longer header. The real code is the
            // first two bytes of the subformat, 24 bytes into the chunk body, hence the 26 bytes
            // needed.
            if (format == 0xFFFE && available >= 26) format = little16(chunk + 8 + 24);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The walk goes on to the end, so a format chunk may also follow the data, and with
            // several data chunks the last one counts.
            dataStart = body;
            dataLength = available;
            haveData = true;
        }
        // Chunks start at even offsets: a body of 5 bytes is followed by one pad byte that its
        // length does not count.
        at = body + length + (length & 1);
    }
    // True even without a format chunk. format is then 0, which decodePcm turns down, while
    // audioData can still use the data bytes.
    return haveData;
}

// False sends main to the digest instead. That covers files that are not WAV, WAV files that do
// not hold integer PCM, and those without a whole frame.
bool decodePcm(const Bytes& file, Pcm& pcm) {
    size_t start = 0;
    size_t length = 0;
    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    if (!findWave(file, start, length, format, channels, rate, bits)) return false;
    // Besides picking PCM, this rules out zero channels and a zero rate, both of which are
    // divisors later.
    if (format != 1 || channels < 1 || channels > 8 || rate <= 0) return false;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const int width = bits / 8;
    // Only whole frames count: 10 bytes of 16-bit stereo, at 4 bytes a frame, make 2 frames, and
    // the last 2 bytes are dropped.
    const size_t frames = length / static_cast<size_t>(width * channels);
    pcm.channels = channels;
    pcm.rate = rate;
    pcm.samples.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    const uint8_t* p = file.data() + start;
    for (size_t i = 0; i < frames; ++i) {
        // Samples are interleaved, so p moves on with every channel and never has to be computed
        // from i.
        for (int c = 0; c < channels; ++c, p += width) {
            double value = 0;
            switch (width) {
            // 8-bit samples are unsigned with silence at 128; the wider ones are signed.
            case 1: value = (p[0] - 128) / 128.0; break;
            case 2: value = static_cast<int16_t>(little16(p)) / 32768.0; break;
            // The three bytes go into the top of a 32-bit word, so the sign bit lands in place and
            // the 32-bit divisor fits.
            case 3: value = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) / 2147483648.0; break;
            default: value = static_cast<int32_t>(little32(p)) / 2147483648.0; break;
            }
            pcm.samples[static_cast<size_t>(c)][i] = static_cast<float>(value);
        }
    }
    // analyseSignal divides by the frame count, so an empty data chunk must not get there.
    return frames > 0;
}

// ---- the signal's features ----

void fft(std::vector<std::complex<double>>& data) {
    // In-place radix-2 transform without scaling; the length must be a power of two. The first
    // loop puts the elements in bit-reversed order, the second merges ever longer halves.
    const size_t n = data.size();
    // j counts along with i, with its bits reversed: for 8 elements, i = 1, 2, 3 gives j = 4, 2,
    // 6. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1);
            for (size_t k = 0; k < length / 2; ++k, w *= step) {
                const std::complex<double> even = data[i + k];
                const std::complex<double> odd = data[i + k + length / 2] * w;
                data[i + k] = even + odd;
                data[i + k + length / 2] = even - odd;
            }
        }
    }
}

// Moves state on and returns the next 64 pseudo-random bits. The same starting state gives the
// same sequence, on which the repeatable prints and digests rest.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The MIDI note of the strongest frequency between 27.5 Hz and 4.2 kHz over
// the samples [from, to); 0 when they hold no whole frame or only silence.
int strongestNote(const std::vector<float>& mono, size_t from, size_t to, int rate) {
    // Power is summed over all frames before the peak is sought, so a note that lasts outweighs a
    // short burst.
    std::vector<double> total(frameSize / 2, 0.0);
    for (size_t start = from; start + frameSize <= to; start += frameSize) {
        std::vector<std::complex<double>> data(frameSize);
        for (int i = 0; i < frameSize; ++i) {
            // A Hann window fades the frame's edges, which keeps a tone between two bins from
            // spreading over the whole spectrum.
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / (frameSize - 1));
            data[static_cast<size_t>(i)] = mono[start + static_cast<size_t>(i)] * window;
        }
        fft(data);
        for (int k = 1; k < frameSize / 2; ++k) total[static_cast<size_t>(k)] += std::norm(data[static_cast<size_t>(k)]);
    }
    const double nyquist = rate / 2.0;
    int note = 0;
    double strongest = 0;
    for (int k = 1; k < frameSize / 2; ++k) {
        const double frequency = k * nyquist / (frameSize / 2);
        // Starting from 0 with <= means that silence never sets a note, and of two equal peaks the
        // lower one stays.
        if (frequency < 27.5 || frequency > 4200 || total[static_cast<size_t>(k)] <= strongest) continue;
        strongest = total[static_cast<size_t>(k)];
        // A440 is note 69 and an octave is 12 steps, so 880 Hz gives 81. The frequency limits keep
        // notes between 21 and 108, which fits the result's byte.
        note = static_cast<int>(std::lround(69 + 12 * std::log2(frequency / 440)));
    }
    return note;
}

double mean(const std::vector<double>& list) {
    if (list.empty()) return 0;
    double sum = 0;
    for (double v : list) sum += v;
    return sum / static_cast<double>(list.size());
}

// The sample deviation, dividing by one less than the count; a song of a single frame therefore
// gets 0 instead of a division by zero.
double deviation(const std::vector<double>& list) {
    if (list.size() < 2) return 0;
    const double m = mean(list);
    double sum = 0;
    for (double v : list) sum += (v - m) * (v - m);
    return std::sqrt(sum / static_cast<double>(list.size() - 1));
}

// Takes a mean square: 0.001 is -30 dB and gives 0.5. The small addend keeps silence finite, at
// -120 dB or -1. Values outside 0 .. 1 are left alone here, since toValue clamps them.
double unitDb(double energy) {
    // -60 dB .. 0 dB as 0 .. 1
    return (10 * std::log10(energy + 1e-12) + 60) / 60;
}

// Needs at least one channel and one frame, which decodePcm assures. The spectrum, print and
// pitches come from the mean of all channels; only the stereo width looks at single ones.
void analyseSignal(const Pcm& pcm, Result& result) {
    const std::vector<float>& left = pcm.samples[0];
    // The last channel stands for the right. With one channel it is the left itself, so the side
    // energy, and with it feature 31, is 0.
    const std::vector<float>& right = pcm.samples[static_cast<size_t>(pcm.channels - 1)];
    const size_t frames = left.size();
    std::vector<float> mono(frames);
    double dc = 0;
    double peak = 0;
    double midEnergy = 0;
    double sideEnergy = 0;
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (const auto& channel : pcm.samples) sum += channel[i];
        mono[i] = static_cast<float>(sum / pcm.channels);
        dc += mono[i];
        peak = std::max(peak, std::fabs(static_cast<double>(mono[i])));
        const double mid = (left[i] + right[i]) / 2;
        const double side = (left[i] - right[i]) / 2;
        midEnergy += mid * mid;
        sideEnergy += side * side;
    }
    dc /= static_cast<double>(frames);

    const double nyquist = pcm.rate / 2.0;
    std::vector<double> loudness, zeroCrossings, centroids, rolloffs, flatness, flux, onsets;
    std::vector<double> bandTotals(bandCount, 0.0);
    std::vector<double> previous(frameSize / 2, 0.0);
    size_t silent = 0;
    size_t frameCount = 0;
    // Bands spaced logarithmically from 40 Hz to the Nyquist frequency.
    auto bandOf = [&](double frequency) {
        // Also keeps the logarithm below from going negative for low bins.
        if (frequency < 40) return 0;
        // The floor of 80 Hz keeps the divisor above zero at very low sample rates. At 44.1 kHz,
        // 1000 Hz lies at 0.51 of the way and falls into band 8.
        const double position = std::log(frequency / 40) / std::log(std::max(nyquist, 80.0) / 40);
        return std::clamp(static_cast<int>(position * bandCount), 0, bandCount - 1);
    };
    // Frames overlap by half: 4096 samples give frames at 0, 1024 and 2048. The max lets a song
    // shorter than one frame have a single frame, filled up with zeros.
    for (size_t start = 0; start + frameSize <= std::max(frames, static_cast<size_t>(frameSize)); start += frameSize / 2) {
        std::vector<std::complex<double>> data(frameSize);
        double energy = 0;
        int crossings = 0;
        for (int i = 0; i < frameSize; ++i) {
            const size_t at = start + static_cast<size_t>(i);
            const double sample = at < frames ? mono[at] : 0.0;
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / (frameSize - 1));
            data[static_cast<size_t>(i)] = sample * window;
            energy += sample * sample;
            // Only pairs inside the frame count, and none in the zero filling, whose edge would
            // otherwise look like a crossing.
            if (i > 0 && at < frames && at > 0 && ((mono[at] >= 0) != (mono[at - 1] >= 0))) ++crossings;
        }
        energy /= frameSize;
        ++frameCount;
        loudness.push_back(unitDb(energy));
        if (10 * std::log10(energy + 1e-12) < silenceDb) ++silent;
        zeroCrossings.push_back(static_cast<double>(crossings) / frameSize);
        fft(data);
        double total = 0;
        double weighted = 0;
        double logSum = 0;
        double change = 0;
        std::vector<double> power(frameSize / 2);
        // Bin 0 is left out, so a constant offset does not weigh on the spectral figures; feature
        // 33 reports it instead.
        for (int k = 1; k < frameSize / 2; ++k) {
            const double p = std::norm(data[static_cast<size_t>(k)]);
            power[static_cast<size_t>(k)] = p;
            const double frequency = k * nyquist / (frameSize / 2);
            total += p;
            weighted += p * frequency;
            logSum += std::log(p + 1e-12);
            bandTotals[static_cast<size_t>(bandOf(frequency))] += p;
            // Only bins that grow louder add to the change, so a note's start shows and its decay
            // does not. The first frame is compared with silence and counts as a start.
            const double rise = std::sqrt(p) - std::sqrt(previous[static_cast<size_t>(k)]);
            if (rise > 0) change += rise;
        }
        previous = power;
        centroids.push_back(total > 0 ? weighted / total / nyquist : 0);
        double running = 0;
        // Finds the lowest bin below which 85 % of the power lies. In a silent frame the total is
        // 0, so the very first bin already meets the test.
        int rolloff = frameSize / 2 - 1;
        for (int k = 1; k < frameSize / 2; ++k) {
            running += power[static_cast<size_t>(k)];
            if (running >= 0.85 * total) {
                rolloff = k;
                break;
            }
        }
        rolloffs.push_back(static_cast<double>(rolloff) / (frameSize / 2));
        const double arithmetic = total / (frameSize / 2 - 1);
        // The geometric mean comes through logarithms because a product of 1023 powers would
        // overflow or vanish. Over the arithmetic mean it nears 1 for an even spectrum and 0 for a
        // pure tone.
        const double geometric = std::exp(logSum / (frameSize / 2 - 1));
        flatness.push_back(arithmetic > 0 ? geometric / arithmetic : 0);
        flux.push_back(change);
        onsets.push_back(change);
    }

    // How regular the onsets are: the strongest autocorrelation between
    // 0.25 s and 2 s of lag.
    const double framesPerSecond = pcm.rate / (frameSize / 2.0);
    const double onsetMean = mean(onsets);
    double bestCorrelation = 0;
    double bestLag = 0;
    // At 44.1 kHz there are about 43 frames a second, so lags run from 10 to 86. The floor of 1
    // keeps low rates from comparing the list with itself.
    const size_t shortestLag = std::max<size_t>(1, static_cast<size_t>(framesPerSecond / 4));
    const size_t longestLag = static_cast<size_t>(framesPerSecond * 2);
    for (size_t lag = shortestLag; lag <= longestLag && lag < onsets.size(); ++lag) {
        double sum = 0;
        for (size_t i = lag; i < onsets.size(); ++i) sum += (onsets[i] - onsetMean) * (onsets[i - lag] - onsetMean);
        // Only a positive correlation counts, so without any repetition bestLag stays 0. The lag,
        // not the strength, goes into feature 28.
        if (sum > bestCorrelation) {
            bestCorrelation = sum;
            bestLag = static_cast<double>(lag);
        }
    }

    double bandSum = 0;
    for (double band : bandTotals) bandSum += band;
    const double loudest = mean(loudness);
    // Turns the mean loudness back from unitDb's scale into an RMS value: 0.5 is -30 dB, a mean
    // square of 0.001 and an RMS of 0.032. The peak is then divided by it.
    const double crest = peak > 0 ? peak / std::sqrt(std::pow(10.0, (loudest * 60 - 60) / 10) + 1e-12) : 0;
    const double seconds = static_cast<double>(frames) / pcm.rate;
    // The factors bring each figure roughly into 0 .. 1, and toValue cuts off what still exceeds
    // it. The position of a feature decides which calibration mean and deviation it gets, so the
    // order matters.
    double features[valueCount] = {};
    features[0] = loudest;
    features[1] = deviation(loudness) * 4;
    features[2] = peak;
    features[3] = crest / 20;
    features[4] = mean(zeroCrossings) * 4;
    features[5] = deviation(zeroCrossings) * 16;
    features[6] = mean(centroids) * 2;
    features[7] = deviation(centroids) * 8;
    features[8] = mean(rolloffs);
    features[9] = mean(flatness);
    features[10] = std::log1p(mean(flux)) / 10;
    // The root lifts weak bands: one with 25 % of the power gives 0.5, one with 1 % gives 0.1.
    for (int b = 0; b < bandCount; ++b)
        features[11 + b] = bandSum > 0 ? std::sqrt(bandTotals[static_cast<size_t>(b)] / bandSum) : 0;
    double low = 0;
    double high = 0;
    for (int b = 0; b < bandCount; ++b) (b < bandCount / 2 ? low : high) += bandTotals[static_cast<size_t>(b)];
    features[27] = low + high > 0 ? low / (low + high) : 0;
    features[28] = longestLag > 0 ? bestLag / static_cast<double>(longestLag) : 0;
    // At very low sample rates longestLag rounds down to 0.
    features[29] = std::log1p(onsetMean) / 10;
    features[30] = frameCount > 0 ? static_cast<double>(silent) / static_cast<double>(frameCount) : 0;
    features[31] = midEnergy + sideEnergy > 0 ? sideEnergy / (midEnergy + sideEnergy) : 0;
    features[32] = std::min(seconds / 600, 1.0);
    features[33] = std::fabs(dc) * 10;
    features[34] = pcm.rate / 96000.0;
    // 48 kHz gives 0.5 and so lands on the calibration mean.
    for (int i = 0; i < valueCount; ++i) result.values[i] = toValue(i, features[i]);

    // The print: each of 40 stretches of the song projected onto 7 fixed
    // pseudo-random sign patterns, relative to the stretch's level. The same
    // samples at any level give the same print; other audio, even a tone a
    // few hertz away, gives unrelated values.
    const size_t stretch = std::max<size_t>(1, frames / printColumns);
    // Up to 39 samples left over by the division stay out of the print. A song of fewer than 40
    // samples has one per column, and the columns after its end are empty and print 0.
    for (int column = 0; column < printColumns; ++column) {
        const size_t from = std::min(frames, static_cast<size_t>(column) * stretch);
        const size_t to = std::min(frames, from + stretch);
        double energy = 0;
        for (size_t i = from; i < to; ++i) energy += static_cast<double>(mono[i]) * mono[i];
        for (int row = 0; row < printRows; ++row) {
            // Started afresh for each cell, so a row applies the same signs in all columns and a
            // cell depends only on its own stretch.
            uint64_t pattern = printPatternSeed + static_cast<uint64_t>(row);
            double projection = 0;
            uint64_t signs = 0;
            for (size_t i = from; i < to; ++i) {
                // One 64-bit word supplies the signs of 64 samples, one bit each, lowest first.
                if ((i - from) % 64 == 0) signs = splitmix(pattern);
                projection += (signs >> ((i - from) % 64) & 1) != 0 ? mono[i] : -mono[i];
            }
            // Near a standard normal value for any signal; 0 for silence.
            const double normal = energy > 0 ? projection / std::sqrt(energy) : 0.0;
            // Three standard deviations fill the range: a normal value of 1.5 gives 0.5 and is
            // stored as 16384.
            const double relative = std::clamp(normal / 3, -1.0, 1.0);
            result.print[row][column] = static_cast<int16_t>(std::lround(relative * 32767));
        }
    }

    // The strongest note of each quarter of the song (MIDI note numbers),
    // highest first.
    std::vector<int> chosen;
    for (int quarter = 0; quarter < pitchCount; ++quarter) {
        // Multiplying before dividing makes the quarters meet without gaps and the last one end at
        // the final frame: 10 frames split at 2, 5 and 7.
        const size_t from = frames * static_cast<size_t>(quarter) / pitchCount;
        const size_t to = frames * static_cast<size_t>(quarter + 1) / pitchCount;
        chosen.push_back(strongestNote(mono, from, to, pcm.rate));
    }
    std::sort(chosen.begin(), chosen.end(), std::greater<int>());
    for (int i = 0; i < pitchCount; ++i) result.pitches[i] = static_cast<uint8_t>(chosen[static_cast<size_t>(i)]);

    // Whole seconds, rounded down, so a song under one second reports 0.
    result.first = static_cast<int64_t>(seconds);
    result.second = pcm.rate;
}

// ---- other files: a digest of the audio data ----

size_t skipId3v2(const Bytes& file) {
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return 0;
    // The size holds 7 bits in each byte: 0, 0, 2, 1 means 2 x 128 + 1 = 257. It excludes the
    // 10-byte header and the optional footer.
    const size_t size = (static_cast<size_t>(file[6] & 0x7F) << 21) | ((file[7] & 0x7F) << 14) | ((file[8] & 0x7F) << 7) |
                        (file[9] & 0x7F);
    const size_t footer = (file[5] & 0x10) != 0 ? 10 : 0;
    // Capped, so a tag that claims more than the file holds leaves no audio rather than a start
    // past the end.
    return std::min(file.size(), 10 + size + footer);
}

// The audio of the file: no tags, no metadata blocks, no header pages.
Bytes audioData(const Bytes& file) {
    if (file.size() >= 4 && std::memcmp(file.data(), "OggS", 4) == 0) {
        Bytes audio;
        size_t at = 0;
        while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
            uint64_t granule = 0;
            // The granule position, 8 bytes with the lowest first. Header pages, the comments
            // among them, carry 0 and are left out below, so retagging does not change the digest.
            for (int i = 0; i < 8; ++i) granule |= static_cast<uint64_t>(file[at + 6 + static_cast<size_t>(i)]) << (8 * i);
            const size_t segments = file[at + 26];
            if (at + 27 + segments > file.size()) break;
            // A page does not store its body's length; it is the sum of the segment table's bytes.
            size_t body = 0;
            for (size_t s = 0; s < segments; ++s) body += file[at + 27 + s];
            const size_t bodyStart = at + 27 + segments;
            const size_t bodyEnd = std::min(file.size(), bodyStart + body);
            if (granule != 0) audio.insert(audio.end(), file.begin() + static_cast<long>(bodyStart), file.begin() + static_cast<long>(bodyEnd));
            // Moves on by the claimed length, so a page cut off by the end of the file also ends
            // the loop.
            at = bodyStart + body;
        }
        return audio;
    }
    if (file.size() >= 4 && std::memcmp(file.data(), "fLaC", 4) == 0) {
        size_t at = 4;
        while (at + 4 <= file.size()) {
            // Each metadata block opens with one byte whose top bit marks the last block, then a
            // 24-bit length with the high byte first. The audio frames start after the last block.
            const bool last = (file[at] & 0x80) != 0;
            const size_t length = (static_cast<size_t>(file[at + 1]) << 16) | (file[at + 2] << 8) | file[at + 3];
            at += 4 + length;
            if (last) break;
        }
        return Bytes(file.begin() + static_cast<long>(std::min(at, file.size())), file.end());
    }
    // WAV files get here when decodePcm turned them down; their data chunk alone is digested,
    // without the tags in other chunks.
    size_t dataStart = 0;
    size_t dataLength = 0;
    int format = 0, channels = 0, rate = 0, bits = 0;
    if (findWave(file, dataStart, dataLength, format, channels, rate, bits))
        return Bytes(file.begin() + static_cast<long>(dataStart), file.begin() + static_cast<long>(dataStart + dataLength));
    size_t start = skipId3v2(file);
    size_t end = file.size();
    // An ID3v1 tag is the last 128 bytes. Counting from start keeps the check from reaching back
    // into the leading tag.
    if (end >= start + 128 && std::memcmp(file.data() + end - 128, "TAG", 3) == 0) end -= 128;
    return Bytes(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(end));
}

// The 64-bit FNV-1a hash; no bytes at all give the starting value.
uint64_t fnv1a(const Bytes& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The hash of the audio seeds one random sequence that fills values, print and pitches in turn.
// Another draw or another order would change everything drawn after it.
void analyseDigest(const Bytes& audio, Result& result) {
    uint64_t state = fnv1a(audio);
    // The low 16 bits over 65535 cover 0 to 1 with both ends included, the range toValue expects.
    for (int d = 0; d < valueCount; ++d) result.values[d] = toValue(d, static_cast<double>(splitmix(state) & 0xFFFF) / 0xFFFF);
    for (auto& row : result.print)
        for (int16_t& value : row) value = static_cast<int16_t>(splitmix(state) & 0xFFFF);
    for (uint8_t& pitch : result.pitches) pitch = static_cast<uint8_t>(splitmix(state) % 128);
    std::sort(std::begin(result.pitches), std::end(result.pitches), std::greater<uint8_t>());
    // Roughly seconds at 128 kbit/s.
    result.first = static_cast<int64_t>(audio.size() / 16000);
    // Here the second figure is the number of audio bytes, where analyseSignal gives the sample
    // rate.
    result.second = static_cast<int64_t>(audio.size());
}

// ---- misbehaving on request ----

std::string setting(const char* name) {
    // A variable that is unset and one that is empty look the same to the callers.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Dies from a real segmentation fault signal, so the parent sees a killed process and not an exit
// status. The limit of 0 prevents a core file, and the default handler ensures that the signal
// kills.
void crash() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tvlcore analyze|fp|validate <audio> <result> [-qtmp3]\n");
        return usageStatus;
    }
    const std::string mode = argv[1];
    const std::string audioPath = argv[2];
    const std::string resultPath = argv[3];
    // Checked before the log is written, so a run with an unknown mode leaves no line there.
    if (mode != "analyze" && mode != "fp" && mode != "validate") return usageStatus;

    const std::string logPath = setting("TVLCORE_LOG");
    // Logged before any requested failure, so runs that crash, hang or exit are recorded too. A
    // log that cannot be opened does not stop the run.
    if (!logPath.empty()) {
        std::string line = std::to_string(getpid());
        for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
        line += "\n";
        if (FILE* log = std::fopen(logPath.c_str(), "a")) {
            std::fputs(line.c_str(), log);
            std::fclose(log);
        }
    }

    std::string failure = setting("TVLCORE_FAIL");
    const std::string match = setting("TVLCORE_FAIL_MATCH");
    const std::string failMode = setting("TVLCORE_FAIL_MODE");
    // Both filters must agree for the failure to stay, and an empty filter agrees with every run.
    if ((!match.empty() && audioPath.find(match) == std::string::npos) || (!failMode.empty() && failMode != mode))
        failure.clear();
    // These failures come before the audio is read and write no result. "version" and "short" pass
    // through here and spoil the result at the end; an unknown word changes nothing.
    if (failure == "exit") return failureStatus;
    if (failure == "unstartable") return cannotExecuteStatus;
    if (failure == "crash") crash();
    if (failure == "hang")
        for (;;) pause();
    if (failure == "noresult") return 0;

    Bytes file;
    if (!readFile(audioPath, file)) {
        std::fprintf(stderr, "tvlcore: cannot read %s\n", audioPath.c_str());
        return failureStatus;
    }
    Result result;
    Pcm pcm;
    // The same choice holds in every mode, so analyze, fp and validate describe a file from the
    // same source.
    if (decodePcm(file, pcm))
        analyseSignal(pcm, result);
    else
        analyseDigest(audioData(file), result);

    Writer out;
    // The version comes first in every mode; the "version" failure writes one higher and leaves
    // the rest of the result as usual.
    out.byte(failure == "version" ? resultVersion + 1 : resultVersion);
    if (mode == "analyze") {
        for (int16_t value : result.values) out.int16(value);
    } else if (mode == "fp") {
        for (const auto& row : result.print)
            for (int16_t value : row) out.int16(value);
        for (uint8_t pitch : result.pitches) out.byte(pitch);
    } else {
        out.int64(result.first);
        out.int64(result.second);
    }
    // A short file stops in the middle of the values.
    const size_t keep = failure == "short" ? out.bytes.size() / 2 : out.bytes.size();
    // With "short", an analyze result of 71 bytes keeps 35: the version and 17 values. The run
    // still exits with 0, so only the file's length shows the failure.
    if (!out.save(resultPath, keep)) {
        std::fprintf(stderr, "tvlcore: cannot write %s\n", resultPath.c_str());
        return failureStatus;
    }
    return 0;
}
