// The records a TiVo reply is built from and the XML documents made of them:
// TiVoContainer for QueryContainer, TiVoItem for QueryItem. Texts are
// ISO-8859-1, as the documents declare.
#pragma once

#include <memory>
#include <string>
#include <vector>

// One container or item of a reply; the root of a reply owns its entries.
struct ContainerItem {
    ContainerItem() = default;
    virtual ~ContainerItem() = default;
    ContainerItem(const ContainerItem&) = delete;
    ContainerItem& operator=(const ContainerItem&) = delete;

    bool isItem = false;
    std::string title;
    std::string contentType;
    std::string sourceFormat;
    std::string url;        // empty: no Links element
    int totalItems = 0;
    int totalDuration = 0;  // milliseconds; written only when above 0
    std::vector<std::unique_ptr<ContainerItem>> items;
};

// An item with the details of a song.
struct AudioItem : ContainerItem {
    AudioItem() { isItem = true; }

    std::string artistName;
    std::string albumTitle;
    std::string songTitle;
    std::string musicGenre;
    int year = 0;      // written only when above 0
    int duration = 0;  // milliseconds
    int bitRate = 0;   // kilobits per second; not written
};

// The ISO-8859-1 form of a wide text: accents dropped, Greek and Cyrillic
// letters transliterated, anything else that does not fit written as "?".
std::string toNonUnicode(const wchar_t* text);
std::string toNonUnicode(const std::wstring& text);

// The Details block of one record, and its Links block when it has a URL.
std::string containerItemToXML(const ContainerItem& record);
// The whole TiVoContainer document of a root and its entries.
std::string createContainer(const ContainerItem& root, int itemStart, bool sourceChanged);
// The whole TiVoItem document of one item.
std::string createItem(const AudioItem& item);
