// What the commands of the current playlist and of the library's playlists
// read of a request, and the rows they read it through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/StoredParameter.h"
#include "http/ApiParameters.h"

// replace, moreLike and lessLike: every argument in the order sent, marked
// by its row (an empty value is passed over where the refinement reads it).
struct RefineArguments {
    std::vector<MarkedText> sent;
};
enum RefineMark : int {
    refineSong, refineArtist, refineMixSize, refineSizeType, refineRejectSize, refineRejectType, refineMixRejectType,
    refineVariety, refineMixGenre, refineFilter, refineContent, refineRemote, refineShowPuid, refineShowData
};
inline constexpr StoredParameter<RefineArguments> refineRows[] = {
    {apiparameter::song, &RefineArguments::sent, refineSong},
    {apiparameter::artist, &RefineArguments::sent, refineArtist},
    {apiparameter::mixSize, &RefineArguments::sent, refineMixSize},
    {apiparameter::sizeType, &RefineArguments::sent, refineSizeType},
    {apiparameter::rejectSize, &RefineArguments::sent, refineRejectSize},
    {apiparameter::rejectType, &RefineArguments::sent, refineRejectType},
    {apiparameter::mixRejectType, &RefineArguments::sent, refineMixRejectType},
    {apiparameter::variety, &RefineArguments::sent, refineVariety},
    {apiparameter::mixGenre, &RefineArguments::sent, refineMixGenre},
    {apiparameter::filter, &RefineArguments::sent, refineFilter},
    {apiparameter::content, &RefineArguments::sent, refineContent},
    {apiparameter::remote, &RefineArguments::sent, refineRemote},
    {apiparameter::showPuid, &RefineArguments::sent, refineShowPuid},
    {apiparameter::showData, &RefineArguments::sent, refineShowData},
};

// getPlaylist: the library's playlist by place or name (the last that
// names one wins), or the current playlist, and the reply's form.
struct PlaylistChoiceArguments {
    std::vector<MarkedText> chosen;
    bool stored = false;
    bool detail = false;
    std::string content = "text";
    std::optional<std::string> remote;
    bool showIdentity = false;
    bool showData = false;
};
enum PlaylistChosenBy : int { chosenByIndex, chosenByName };
inline constexpr StoredParameter<PlaylistChoiceArguments> playlistChoiceRows[] = {
    {apiparameter::playlistIndex, &PlaylistChoiceArguments::chosen, chosenByIndex},
    {apiparameter::playlistName, &PlaylistChoiceArguments::chosen, chosenByName},
    {apiparameter::stored, &PlaylistChoiceArguments::stored},
    {apiparameter::detail, &PlaylistChoiceArguments::detail},
    {apiparameter::content, &PlaylistChoiceArguments::content},
    {apiparameter::remote, &PlaylistChoiceArguments::remote},
    {apiparameter::showPuid, &PlaylistChoiceArguments::showIdentity},
    {apiparameter::showData, &PlaylistChoiceArguments::showData},
};

// save and select: the playlists named, in order, and save's file.
struct PlaylistsNamedArguments {
    std::optional<std::string> file;
    std::vector<MarkedText> playlists;

    std::vector<std::string> names() const {
        std::vector<std::string> texts;
        for (const MarkedText& playlist : playlists) texts.push_back(playlist.text);
        return texts;
    }
};
inline constexpr StoredParameter<PlaylistsNamedArguments> saveRows[] = {
    {apiparameter::saveFile, &PlaylistsNamedArguments::file},
    {apiparameter::playlist, &PlaylistsNamedArguments::playlists, 0},
};
inline constexpr StoredParameter<PlaylistsNamedArguments> selectRows[] = {
    {apiparameter::playlist, &PlaylistsNamedArguments::playlists, 0},
};

struct DuplicatesArguments {
    std::string content = "text";
    bool showIdentity = false;
    bool showData = false;
};
inline constexpr StoredParameter<DuplicatesArguments> duplicatesRows[] = {
    {apiparameter::content, &DuplicatesArguments::content},
    {apiparameter::showPuid, &DuplicatesArguments::showIdentity},
    {apiparameter::showData, &DuplicatesArguments::showData},
};
