/*
 * Builds the XML text of TiVo replies from record structs, and separately reduces wide strings to
 * the single-byte text that the records hold. Both document builders rest on containerItemToXML,
 * which writes one record's details and link; they add the XML declaration and the outer elements.
 * Text fields are cleaned and escaped on the way out, while numbers are written directly. No state
 * is kept between calls, so a record must be completely filled before it is passed in.
 */
#include "media/TiVoDocuments.h"

#include "foundation/Encoders.h"
#include "foundation/TextCompare.h"

namespace {

// Both ends of each range are included. Greek needs two ranges because U+03AA to U+03B0 lie
// between the capitals and the small letters and have no table entries.
constexpr wchar_t greekFirst = 0x391;
constexpr wchar_t greekCapitalLast = 0x3A9;
constexpr wchar_t greekSmallFirst = 0x3B1;
constexpr wchar_t greekLast = 0x3C9;
constexpr wchar_t cyrillicFirst = 0x410;
constexpr wchar_t cyrillicLast = 0x44F;

// U+0391 to U+03A9, then U+03B1 to U+03C9.
const char* const GR[] = {
    "A", "B", "G", "D", "E", "Z", "E^", "Th", "I", "K", "L", "M", "N", "X", "O", "P", "R", "S", "S", "T", "U", "Ph",
    "Ch", "Ps", "O^",
    "a", "b", "g", "d", "e", "z", "e^", "th", "i", "k", "l", "m", "n", "x", "o", "p", "r", "s", "s", "t", "u", "ph",
    "ch", "ps", "o^"};
// 25 capitals and 25 small letters. The first doubled "S" fills U+03A2, which has no letter, and
// the second serves final sigma, U+03C2; removing one would shift each later letter.
static_assert(sizeof GR / sizeof GR[0] == 50);

// U+0410 to U+044F.
const char* const RU[] = {
    "A", "B", "V", "G", "D", "E", "Zh", "Z", "I", "J", "K", "L", "M", "N", "O", "P", "R", "S", "T", "U", "F", "H",
    "Ts", "Ch", "Sh", "Shch", "'", "Y", "'", "E", "Yu", "Ya",
    "a", "b", "v", "g", "d", "e", "zh", "z", "i", "j", "k", "l", "m", "n", "o", "p", "r", "s", "t", "u", "f", "h",
    "ts", "ch", "sh", "shch", "'", "y", "'", "e", "yu", "ya"};
static_assert(sizeof RU / sizeof RU[0] == 64);

// Control characters are not allowed in the documents (and confuse
// receivers); they become "?" like any other character that does not fit.
bool isControl(unsigned char byte) {
    return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

// Replacement comes before escaping and swaps byte for byte. Tabs and line breaks count as
// controls too.
std::string text(const std::string& value) {
    std::string clean = value;
    for (char& byte : clean)
        if (isControl(static_cast<unsigned char>(byte))) byte = '?';
    return XMLEncodeLatin1(clean);
}

}  // namespace

std::string toNonUnicode(const wchar_t* wide) {
    std::string result;
    if (wide == nullptr) return result;
    for (; *wide != 0; ++wide) {
        // The ranges below are tested on the folded code, not on the original character.
        int code = removeAccents(static_cast<int>(*wide));
        // One character can become several: U+0429 is index 25 in RU, "Shch". Small omega is 24 +
        // 25 = 49, the last entry of GR.
        if (code >= 0 && code < 255)
            result += static_cast<char>(code);
        else if (code >= cyrillicFirst && code <= cyrillicLast)
            result += RU[code - cyrillicFirst];
        else if (code >= greekFirst && code <= greekCapitalLast)
            result += GR[code - greekFirst];
        else if (code >= greekSmallFirst && code <= greekLast)
            result += GR[code - greekSmallFirst + (greekCapitalLast - greekFirst + 1)];
        else
            result += '?';
    }
    return result;
}

// Text after an embedded null is dropped.
std::string toNonUnicode(const std::wstring& wide) {
    return toNonUnicode(wide.c_str());
}

std::string containerItemToXML(const ContainerItem& record) {
    std::string xml = "    <Details>\r\n      <Title>" + text(record.title) + "</Title>\r\n      <ContentType>" +
                      text(record.contentType) + "</ContentType>\r\n      <SourceFormat>" + text(record.sourceFormat) +
                      "</SourceFormat>\r\n";
    if (record.isItem) {
        const auto* item = dynamic_cast<const AudioItem*>(&record);
        // Stands in when isItem is set on a record that is no AudioItem, giving empty elements and
        // duration 0. It is declared out here because item may point to it until the block ends.
        AudioItem empty;
        if (item == nullptr) item = &empty;
        xml += "      <ArtistName>" + text(item->artistName) + "</ArtistName>\r\n      <AlbumTitle>" +
               text(item->albumTitle) + "</AlbumTitle>\r\n      <SongTitle>" + text(item->songTitle) +
               "</SongTitle>\r\n      <MusicGenre>" + text(item->musicGenre) + "</MusicGenre>\r\n      <AlbumYear>" +
               (item->year > 0 ? std::to_string(item->year) : std::string()) + "</AlbumYear>\r\n      <Duration>" +
               std::to_string(item->duration) + "</Duration>\r\n";
    } else {
        xml += "      <TotalItems>" + std::to_string(record.totalItems) + "</TotalItems>\r\n";
        if (record.totalDuration > 0)
            xml += "      <TotalDuration>" + std::to_string(record.totalDuration) + "</TotalDuration>\r\n";
    }
    xml += "    </Details>\r\n";
    // URLs arrive with their "&amp;" already written.
    if (!record.url.empty())
        xml += "    <Links>\r\n      <Content>\r\n        <Url>" + record.url +
               "</Url>\r\n      </Content>\r\n    </Links>\r\n";
    return xml;
}

// Writes one level only: the entries' own items are ignored, and no entry may be null. ItemCount
// is the number of entries held here, while TotalItems is whatever the caller set, so a page can
// read TotalItems 200, ItemStart 40, ItemCount 20.
std::string createContainer(const ContainerItem& root, int itemStart, bool sourceChanged) {
    std::string body = containerItemToXML(root);
    for (const auto& entry : root.items) body += "    <Item>\r\n" + containerItemToXML(*entry) + "    </Item>\r\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<TiVoContainer>\r\n" + body + "  <ItemStart>" +
           std::to_string(itemStart) + "</ItemStart>\r\n  <ItemCount>" + std::to_string(root.items.size()) +
           "</ItemCount>\r\n  <SourceChanged>" + (sourceChanged ? "Yes" : "No") +
           "</SourceChanged>\r\n</TiVoContainer>\r\n";
}

std::string createItem(const AudioItem& item) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<TiVoItem>\r\n" + containerItemToXML(item) +
           "</TiVoItem>\r\n";
}
