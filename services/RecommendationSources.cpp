#include "services/RecommendationSources.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>

#include "foundation/Log.h"
#include "library/model/RecommendableSong.h"
#include "library/model/SongFields.h"
#include "services/ServiceReply.h"

using MusicSources = std::vector<std::unique_ptr<Quillwater::MusicSource>>;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
MusicSources& cdidea_sources = *new MusicSources;
double cdidea_average[Quillwater::analysisValueCount] = {};
double cdidea_variance[Quillwater::analysisValueCount] = {};
bool cdidea_ok = false;

namespace {

constexpr int musicSourceRequestVersion = 7;
constexpr int responseMarker = 5;
constexpr int responseVersion = 1;
// Smallest music source record: version 1 with key and an empty name.
constexpr int minSourceBytes = 1 + 4 + 2;

// The list is read by song field texts on other threads while a fetch replaces it.
std::recursive_mutex sourcesMutex;
std::mutex fetchMutex;

void clearSources() {
    cdidea_sources.clear();
}

// Labels recommended songs with their source's name.
std::wstring sourceNameOf(const Quillwater::Song* song) {
    const auto* recommended = dynamic_cast<const Quillwater::RecommendableSong*>(song);
    if (recommended == nullptr) return {};
    std::lock_guard<std::recursive_mutex> guard(sourcesMutex);
    const Quillwater::MusicSource* source = lookupSource(recommended->sourceId);
    return source != nullptr ? source->name : std::wstring();
}

}  // namespace

bool getCDIdeaSources() {
    // One fetch at a time; the list itself is locked only to replace it, so
    // readers never wait on the network.
    std::lock_guard<std::mutex> fetching(fetchMutex);
    {
        std::lock_guard<std::recursive_mutex> guard(sourcesMutex);
        if (cdidea_ok) return true;
    }
    std::vector<std::unique_ptr<Quillwater::MusicSource>> fetched;
    bool listRead = false;
    bool complete = false;
    try {
        BufferDataOutput message;
        startMessage(message, "music.cpp.server.MusicSourceRequest", musicSourceRequestVersion);
        ServiceReply reply(message);
        if (reply.expect("music.cpp.server.MusicSourceResponse")) {
            DataInput& in = reply.in();
            if (in.readUnsignedByte() != responseMarker) throw "unsupported version";
            if (in.readUnsignedByte() != responseVersion) throw "unsupported version";
            checkReply(in);
            double average[Quillwater::analysisValueCount];
            double variance[Quillwater::analysisValueCount];
            for (double& value : average) value = in.readDouble();
            for (double& value : variance) value = in.readDouble();
            const int32_t count = readRecordCount(in, minSourceBytes);
            {
                std::lock_guard<std::recursive_mutex> guard(sourcesMutex);
                std::copy(std::begin(average), std::end(average), cdidea_average);
                std::copy(std::begin(variance), std::end(variance), cdidea_variance);
            }
            listRead = true;
            for (int32_t i = 0; i < count; ++i) {
                auto source = std::make_unique<Quillwater::MusicSource>();
                source->readExternal(in);
                checkReply(in);
                fetched.push_back(std::move(source));
            }
            complete = true;
        }
    } catch (...) {
        if (logex) log(0, "Exception in getCDIdeaSources");
    }

    std::lock_guard<std::recursive_mutex> guard(sourcesMutex);
    // Once the list began, it replaces the old one, even when a record failed.
    if (listRead) {
        clearSources();
        for (auto& source : fetched) cdidea_sources.push_back(std::move(source));
    }
    if (complete) {
        cdidea_ok = true;
        Quillwater::recommendationSourceFunction = &sourceNameOf;
    }
    return cdidea_ok;
}

Quillwater::MusicSource* lookupSource(int key) {
    std::lock_guard<std::recursive_mutex> guard(sourcesMutex);
    for (const auto& source : cdidea_sources)
        if (source->key == key) return source.get();
    return nullptr;
}

void clearCDIdeaSources() {
    std::lock_guard<std::recursive_mutex> guard(sourcesMutex);
    clearSources();
    cdidea_ok = false;
}
