// A front end whose preferences a test sets as plain fields.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "library/model/EngineListener.h"

namespace qwtest {

// Answers the engine's questions from public fields, read at the moment of each call, so a test
// can change a preference between two calls on the same object. The moods map serves both the list
// of names and the playlist lookup, so the two agree. Filters and the recipe book are handed out
// as plain pointers and not deleted here, so they must outlive their use.
class PreferencesClient : public Quillwater::Client {
public:
    void playSong(const Quillwater::Song*) override {}
    int getPreferredMixSize() override { return mixSize; }
    int getPreferredMixType() override { return mixType; }
    int getPreferredMixStyle() override { return style; }
    int getPreferredMixVariety() override { return variety; }
    int getPreferredRejectSize() override { return rejectSize; }
    int getPreferredRejectType() override { return rejectType; }
    bool getRestrictMixGenre() override { return restrictGenre; }
    Quillwater::SongFilter* getAddFilter() override { return addFilter; }
    Quillwater::SongFilter* getProcessFilter() override { return processFilter; }
    Quillwater::SongFilter* getMixFilter() override { return mixFilter; }
    // Appends in the map's sorted order and leaves what the caller already had in the list.
    void getMoods(std::vector<std::wstring>& names) override {
        for (const auto& [name, file] : moods) names.push_back(name);
    }
    // Counts a lookup even when the name is unknown, which gives an empty string. Searching with
    // find, not [], keeps a failed lookup from adding a mood that getMoods would then list.
    std::wstring getMoodPlaylist(std::wstring name) override {
        ++moodLookups;
        auto found = moods.find(name);
        return found == moods.end() ? std::wstring() : found->second;
    }
    int getSongIndex(const Quillwater::Song*) override { return 0; }
    void addDownload(std::wstring) override {}
    std::wstring getCurrentTrack() override { return track; }
    Quillwater::RecipeBook* getRecipeBook() override { return recipeBook; }

    int mixSize = 12;
    int mixType = 0;
    int style = 0;
    int variety = 0;
    int rejectSize = 0;
    int rejectType = 0;
    bool restrictGenre = false;
    Quillwater::SongFilter* addFilter = nullptr;
    Quillwater::SongFilter* processFilter = nullptr;
    Quillwater::SongFilter* mixFilter = nullptr;
    std::map<std::wstring, std::wstring> moods;  // name -> playlist file
    int moodLookups = 0;
    std::wstring track;  // empty: nothing playing
    Quillwater::RecipeBook* recipeBook = nullptr;  // not owned
};

}  // namespace qwtest
