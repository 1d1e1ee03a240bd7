/*
 * Turns a mix URL into seeds and runs a mix over them. decodeTVLURL strips the scheme, finds the
 * verb, cuts the query at each "&" and hands key and value to decodeTVLURLParameter, which appends
 * raw seed pointers made from identifier lookups or from analysis data carried in the URL.
 * decodeTVLURL takes ownership of them right after the call and keeps them alive until the mixer
 * has finished. A client's preferences, when there is a client, replace the default mix settings.
 */
#include "services/MixURLs.h"

#include <array>
#include <cctype>
#include <memory>

#include "foundation/Encoders.h"
#include "library/cache/AnalysisRecord.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/filters/GenreFilter.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "mix/MixEngine.h"
#include "services/SongLookup.h"

namespace {

constexpr int defaultMixSize = 12;
constexpr int defaultMixStyle = 20;
constexpr size_t identifierTextLength = 36;
constexpr size_t bareIdentifierLength = 32;

// A literal "+" is Base64, not an escaped blank.
std::string decodeValue(const std::string& value) {
    // URLDecode would turn "+" into a blank, so it is escaped first: "a+b" becomes "a%2Bb" and
    // decodes back to "a+b".
    std::string escaped;
    for (char c : value) escaped += c == '+' ? std::string("%2B") : std::string(1, c);
    return URLDecode(escaped);
}

bool isIdentifierText(const std::string& text) {
    if (text.size() != identifierTextLength && text.size() != bareIdentifierLength) return false;
    size_t digits = 0;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (c != '-') {
            return false;
        }
    }
    // Counting digits settles the dashes too: 36 characters must hold exactly 4 dashes and 32
    // characters none. Where the dashes stand is not checked.
    return digits == bareIdentifierLength;
}

std::string afterVerb(const std::string& text, bool& isMix, bool& known) {
    for (const char* verb : {"createMix?", "mix?", "playlist?"}) {
        // The "?" belongs to the prefix, so a longer verb such as "mixer?" does not match "mix?".
        const std::string prefix = verb;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            known = true;
            isMix = prefix != "playlist?";
            return text.substr(prefix.size());
        }
    }
    known = false;
    return {};
}

}  // namespace

void decodeTVLURLParameter(const std::string& key, const std::string& value, Quillwater::Engine* /*engine*/,
                           std::vector<Quillwater::MusicData*>& seeds, int& misses, bool /*isMix*/) {
    if (key == "track" || key == "puid") {
        const std::string text = decodeValue(value);
        if (!isIdentifierText(text)) {
            ++misses;
            return;
        }
        std::array<uint8_t, 16> identifier{};
        Quillwater::parsePUID(text.c_str(), identifier.data());
        // The lookup's results stay owned here until release() passes them to seeds. A lookup that
        // finds nothing adds neither a seed nor a miss.
        std::vector<std::unique_ptr<Quillwater::MusicData>> found;
        doPUIDLookups({identifier}, found, nullptr);
        for (auto& placeholder : found)
            if (placeholder != nullptr) seeds.push_back(placeholder.release());
    } else if (key == "qwdata") {
        std::string text = decodeValue(value);
        int size = 0;
        std::unique_ptr<unsigned char[]> record(
            base64decode(reinterpret_cast<unsigned char*>(text.data()), static_cast<int>(text.size()), size));
        auto placeholder = std::make_unique<Quillwater::VirtualData>();
        int32_t serviceId = 0;
        // The null test must come first, since parseAnalysisRecord reads the decoded bytes. On
        // failure the placeholder frees itself and seeds stays unchanged.
        if (record == nullptr ||
            !Quillwater::parseAnalysisRecord(record.get(), size, serviceId, placeholder->values)) {
            ++misses;
            return;
        }
        seeds.push_back(placeholder.release());
    }
}

bool decodeTVLURL(const std::string& url, Quillwater::Engine* engine, std::vector<Quillwater::Song*>& songs) {
    std::string text = url;
    if (text.compare(0, 4, "tvl:") == 0) text.erase(0, 4);
    if (text.compare(0, 2, "//") == 0) text.erase(0, 2);  // the form generateTVLURL makes
    bool isMix = false;
    bool known = false;
    const std::string query = afterVerb(text, isMix, known);
    if (!known) return false;

    std::vector<std::unique_ptr<Quillwater::MusicData>> owned;
    std::vector<Quillwater::MusicData*> seeds;
    int misses = 0;
    size_t start = 0;
    // The "<=" lets the last parameter end the loop: its end is query.size(), so start becomes
    // size + 1. An empty query gives one empty parameter, skipped for want of "=".
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string parameter = query.substr(start, end - start);
        const size_t equals = parameter.find('=');
        if (equals != std::string::npos) {
            const size_t before = seeds.size();
            decodeTVLURLParameter(parameter.substr(0, equals), parameter.substr(equals + 1), engine, seeds, misses,
                                  isMix);
            // Takes ownership of just the seeds this parameter added, from index before onward;
            // taking earlier ones again would free them twice.
            for (size_t i = before; i < seeds.size(); ++i) owned.emplace_back(seeds[i]);
        }
        start = end + 1;
    }
    // A playlist URL gets this far, its seeds decoded, and still answers false; songs is left
    // untouched.
    if (!isMix || seeds.empty() || engine == nullptr) return false;

    Quillwater::Client* client = engine->getClient();
    int size = defaultMixSize, type = 0, style = defaultMixStyle, variety = 0, rejectSize = 0, rejectType = 0;
    Quillwater::SongFilter* mixFilter = nullptr;
    bool restrictGenre = false;
    if (client != nullptr) {
        size = client->getPreferredMixSize();
        type = client->getPreferredMixType();
        style = client->getPreferredMixStyle();
        variety = client->getPreferredMixVariety();
        mixFilter = client->getMixFilter();
        rejectSize = client->getPreferredRejectSize();
        rejectType = client->getPreferredRejectType();
        restrictGenre = client->getRestrictMixGenre();
    }
    Quillwater::EngineFilter filter(engine, mixFilter);
    // Without filter conditions or a genre restriction the mixer gets null and mixes unfiltered.
    const bool useFilter = (mixFilter != nullptr && mixFilter->count > 0) || restrictGenre;

    Quillwater::MixEngine mixer;
    mixer.add(engine);
    mixer.mix(seeds, useFilter ? &filter : nullptr, style, variety, size, type, false, rejectSize, rejectType);
    songs = mixer.collector.songs;
    return true;
}
