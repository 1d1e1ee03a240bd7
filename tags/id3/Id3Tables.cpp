/*
 * Holds the constant ID3 tables and the lookups built on them: frame identifiers by tag version,
 * genre names by number, and MIME types by file extension or three-letter picture format. The slot
 * tables share one index, so a slot number means the same content in each of them. Apart from the
 * set that isValid builds on its first call, no state is kept. An unknown genre or picture format
 * is not refused but carried over in a tidied form.
 */
#include "tags/id3/Id3Tables.h"

#include <climits>
#include <cctype>
#include <cwctype>
#include <strings.h>
#include <set>
#include <string_view>

#include "foundation/WholeNumber.h"
#include "foundation/TextCompare.h"

namespace Quillwater {

// The order must follow Id3Slot. TXXX stands twice, for analysis and fingerprint: a search by
// identifier stops at the first, and the parser then picks the slot from the frame's content.
const char* const FRAME_TAG[id3SlotCount] = {
    "TIT2", "TPE1", "TALB", "TCON", "TCOM", "TEXT", "TPE2", "TPE3", "TPUB", "COMM",
    "USLT", "TYER", "TRCK", "TLEN", "TXXX", "TXXX", "APIC", "TPOS", "POPM",
};

// Differs from FRAME_TAG in the year slot alone, TDRC in place of TYER.
const char* const FRAME_TAG_V24[id3SlotCount] = {
    "TIT2", "TPE1", "TALB", "TCON", "TCOM", "TEXT", "TPE2", "TPE3", "TPUB", "COMM",
    "USLT", "TDRC", "TRCK", "TLEN", "TXXX", "TXXX", "APIC", "TPOS", "POPM",
};

// Three letters each, the identifier length of the older tags with their 6-byte frame headers.
const char* const FRAME_TAG_OLD[id3SlotCount] = {
    "TT2", "TP1", "TAL", "TCO", "TCM", "TXT", "TP2", "TP3", "TPB", "COM",
    "ULT", "TYE", "TRK", "TLE", "TXX", "TXX", "PIC", "TPA", "POP",
};

// Identifiers of all versions are mixed here, so a match does not tell that the identifier fits
// the tag at hand; frameIdAt in the parser checks the length as well. The order is free. The count
// has to equal allTagsCount: with fewer entries the rest would be null pointers, which isValid
// cannot turn into string views.
const char* const ALL_TAGS[allTagsCount] = {
    "CHAP", "CTOC", "AENC", "APIC", "ASPI", "COMM", "COMR", "ENCR", "EQU2", "ETCO", "GEOB", "GRID",
    "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVA2", "RVRB", "SEEK",
    "SIGN", "SYLT", "SYTC", "TALB", "TBPM", "TCOM", "TCON", "TCOP", "TDEN", "TDLY", "TDOR", "TDRC",
    "TDRL", "TDTG", "TENC", "TEXT", "TFLT", "TIPL", "TIT1", "TIT2", "TIT3", "TKEY", "TLAN", "TLEN",
    "TMCL", "TMED", "TMOO", "TOAL", "TOFN", "TOLY", "TOPE", "TOWN", "TPE1", "TPE2", "TPE3", "TPE4",
    "TPOS", "TPRO", "TPUB", "TRCK", "TRSN", "TRSO", "TSOA", "TSOP", "TSOT", "TSRC", "TSSE", "TSST",
    "TXXX", "UFID", "USER", "USLT", "WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB",
    "WXXX", "EQUA", "IPLS", "RVAD", "TDAT", "TIME", "TORY", "TSIZ", "TYER", "BUF",  "CNT",  "COM",
    "CRA",  "CRM",  "ETC",  "EQU",  "GEO",  "IPL",  "LNK",  "MCI",  "MLL",  "PIC",  "POP",  "REV",
    "RVA",  "SLT",  "STC",  "TAL",  "TBP",  "TCM",  "TCO",  "TCR",  "TDA",  "TDY",  "TEN",  "TFT",
    "TIM",  "TKE",  "TLA",  "TLE",  "TMT",  "TOA",  "TOF",  "TOL",  "TOR",  "TOT",  "TP1",  "TP2",
    "TP3",  "TP4",  "TPA",  "TPB",  "TRC",  "TRD",  "TRK",  "TSI",  "TSS",  "TT1",  "TT2",  "TT3",
    "TXT",  "TXX",  "TYE",  "UFI",  "ULT",  "WAF",  "WAR",  "WAS",  "WCM",  "WCP",  "WPB",  "WXX",
    "XSOP", "TCMP", "XDOR",
};

// Versions below 3 get the three-letter table, and anything above 4 is treated like 4.
const char* const* frameTableOf(int majorVersion) {
    if (majorVersion >= 4) return FRAME_TAG_V24;
    return majorVersion == 3 ? FRAME_TAG : FRAME_TAG_OLD;
}

bool isValid(const char* id) {
    // Filled once, on first use (safe when the first readers start on
    // several threads at once), and never freed: a thread still reading
    // tags while the process ends reads it after the exit handlers ran.
    static const auto& allTags = *new std::set<std::string_view>(std::begin(ALL_TAGS), std::end(ALL_TAGS));
    // The set holds views of the literals and compares characters, not pointers, so an identifier
    // from any buffer can be looked up. Case counts; null and the empty string are not valid.
    return id && allTags.count(id) != 0;
}

namespace {

// The position is the genre's code, so entries must not be moved or removed: code 17 has to stay
// Rock. cleanGenre puts these spellings into the genre field as they stand.
const wchar_t* const genreNames[genreCount] = {
    L"Blues", L"Classic Rock", L"Country", L"Dance", L"Disco", L"Funk", L"Grunge", L"Hip-Hop",
    L"Jazz", L"Metal", L"New Age", L"Oldies", L"Other", L"Pop", L"R&B", L"Rap",
    L"Reggae", L"Rock", L"Techno", L"Industrial", L"Alternative", L"Ska", L"Death Metal", L"Pranks",
    L"Soundtrack", L"Euro-Techno", L"Ambient", L"Trip-Hop", L"Vocal", L"Jazz+Funk", L"Fusion", L"Trance",
    L"Classical", L"Instrumental", L"Acid", L"House", L"Game", L"Sound Clip", L"Gospel", L"Noise",
    L"AlternRock", L"Bass", L"Soul", L"Punk", L"Space", L"Meditative", L"Instrumental Pop",
    L"Instrumental Rock", L"Ethnic", L"Gothic", L"Darkwave", L"Techno-Industrial", L"Electronic",
    L"Pop-Folk", L"Eurodance", L"Dream", L"Southern Rock", L"Comedy", L"Cult", L"Gangsta", L"Top 40",
    L"Christian Rap", L"Pop/Funk", L"Jungle", L"Native American", L"Cabaret", L"New Wave",
    L"Psychadelic", L"Rave", L"Showtunes", L"Trailer", L"Lo-Fi", L"Tribal", L"Acid Punk", L"Acid Jazz",
    L"Polka", L"Retro", L"Musical", L"Rock & Roll", L"Hard Rock", L"Folk", L"Folk-Rock",
    L"National Folk", L"Swing", L"Fast Fusion", L"Bebob", L"Latin", L"Revival", L"Celtic", L"Bluegrass",
    L"Avantgarde", L"Gothic Rock", L"Progressive Rock", L"Psychedelic Rock", L"Symphonic Rock",
    L"Slow Rock", L"Big Band", L"Chorus", L"Easy Listening", L"Acoustic", L"Humour", L"Speech",
    L"Chanson", L"Opera", L"Chamber Music", L"Sonata", L"Symphony", L"Booty Bass", L"Primus",
    L"Porn Groove", L"Satire", L"Slow Jam", L"Club", L"Tango", L"Samba", L"Folklore", L"Ballad",
    L"Power Ballad", L"Rhythmic Soul", L"Freestyle", L"Duet", L"Punk Rock", L"Drum Solo", L"A capella",
    L"Euro-House", L"Dance Hall", L"Goa", L"Drum & Bass", L"Club-House", L"Hardcore", L"Terror",
    L"Indie", L"BritPop", L"Negerpunk", L"Polsk Punk", L"Beat", L"Christian Gangsta Rap",
    L"Heavy Metal", L"Black Metal", L"Crossover", L"Contemporary Christian", L"Christian Rock",
    L"Merengue", L"Salsa", L"Thrash Metal", L"Anime", L"JPop", L"SynthPop",
};

// Each code has three characters, the width the parser reads for the language of comments and
// lyrics.
const Id3Language languages[languageCount] = {
    {"afk", L"Afrikaans"}, {"aae", L"Albanian"}, {"abv", L"Arabic"}, {"arm", L"Armenian"},
    {"azb", L"Azeri"}, {"bsq", L"Basque"}, {"ruw", L"Belarusian"}, {"bng", L"Bengali"},
    {"blg", L"Bulgarian"}, {"bms", L"Burmese"}, {"cln", L"Catalan"}, {"chn", L"Chinese"},
    {"src", L"Serbo-Croatian"}, {"czc", L"Czech"}, {"dns", L"Danish"}, {"dut", L"Dutch"},
    {"eng", L"English"}, {"est", L"Estonian"}, {"prs", L"Farsi"}, {"fin", L"Finnish"},
    {"frm", L"French"}, {"gln", L"Galician"}, {"geo", L"Georgian"}, {"ger", L"German"},
    {"grk", L"Greek"}, {"gjr", L"Gujarati"}, {"hbr", L"Hebrew"}, {"hnd", L"Hindi"},
    {"hng", L"Hungarian"}, {"ice", L"Icelandic"}, {"inz", L"Indonesian"}, {"itn", L"Italian"},
    {"jpn", L"Japanese"}, {"kjv", L"Kannada"}, {"knk", L"Konkani"}, {"kkn", L"Korean"},
    {"lat", L"Latvian"}, {"lit", L"Lithuanian"}, {"mkj", L"Macedonian"}, {"mli", L"Malay"},
    {"mjs", L"Malayalam"}, {"mbf", L"Maori"}, {"mls", L"Maltese"}, {"mrt", L"Marathi"},
    {"khk", L"Mongolian"}, {"nrk", L"Norwegian"}, {"pql", L"Polish"}, {"por", L"Portuguese"},
    {"qcl", L"Quechua"}, {"rum", L"Romanian"}, {"rus", L"Russian"}, {"skt", L"Sanskrit"},
    {"slo", L"Slovak"}, {"slv", L"Slovenian"}, {"spn", L"Spanish"}, {"swa", L"Swahili"},
    {"swd", L"Swedish"}, {"syc", L"Syriac"}, {"tcv", L"Tamil"}, {"ttr", L"Tatar"},
    {"tcw", L"Telugu"}, {"thj", L"Thai"}, {"trk", L"Turkish"}, {"ukr", L"Ukrainian"},
    {"urd", L"Urdu"}, {"uzb", L"Uzbek"}, {"vie", L"Vietnamese"}, {"wls", L"Welsh"},
    {"xos", L"Xhosa"}, {"zuu", L"Zulu"},
};

}  // namespace

const wchar_t* const* getGenreNames() { return genreNames; }

const Id3Language* getLanguages() { return languages; }

// A number from the list wins over the text behind it: "(17)Other" gives "Rock". A number outside
// the list gives way to that text, so "(200)Foo" gives "Foo". Other text comes back trimmed, and
// text of blanks alone comes back unchanged.
std::wstring cleanGenre(const std::wstring& text) {
    std::wstring trimmed = trim(text.c_str());
    if (trimmed.empty()) return text;
    // The code of a genre of the list written as a bare number; -1 otherwise.
    auto genreCode = [](const std::wstring& number) {
        // Digits alone are read the same narrowed; anything wider is no digit.
        std::string narrow;
        // A plain cast could turn a wide character into a digit by cutting it: 0x131 would become
        // 0x31, the digit 1. The 'x' makes such text fail as a number, and a minus sign too.
        for (wchar_t c : number) narrow += c >= L'0' && c <= L'9' ? static_cast<char>(c) : 'x';
        int code = -1;
        // The bounds keep the code a valid index into genreNames.
        if (!readWholeNumber(narrow, 0, genreCount - 1, code)) return -1;
        return code;
    };
    std::wstring result = trimmed;
    size_t close = trimmed.find(L')');
    // With the opening bracket at 0, close is at least 1, so the length close - 1 cannot wrap. An
    // opening bracket that is never closed falls to the bare number test, fails there and leaves
    // the text as it is.
    if (trimmed[0] == L'(' && close != std::wstring::npos) {
        const int code = genreCode(trimmed.substr(1, close - 1));
        result = code >= 0 ? std::wstring(genreNames[code]) : trimmed.substr(close + 1);
    } else if (const int code = genreCode(trimmed); code >= 0) {
        // ID3v2.4 names genres of the list by bare numbers too.
        result = genreNames[code];
    }
    // A bracket with nothing behind it and no code of the list, such as "(200)", would leave an
    // empty genre; the text passed in is returned instead.
    return result.empty() ? text : result;
}

// The path must be longer than the extension, so a name that is only ".jpg" has no type. The types
// returned here all stand in pictureFormats, so picFormatFromMime finds a format for each.
std::string getImageType(const std::wstring& path) {
    auto endsWith = [&](const wchar_t* end, size_t longerThan) {
        return path.size() > longerThan && endsWithIgnoreCase(path.c_str(), end);
    };
    if (endsWith(L".jpg", 4)) return "image/jpg";
    if (endsWith(L".jpeg", 5)) return "image/jpeg";
    if (endsWith(L".gif", 4)) return "image/gif";
    if (endsWith(L".png", 4)) return "image/png";
    if (endsWith(L".bmp", 4)) return "image/bmp";
    return {};
}

std::string getImageTypeFromBytes(const unsigned char*, int) { return {}; }

}  // namespace Quillwater

namespace Quillwater {

namespace {
struct PictureFormat {
    const char* format;
    const char* mimeType;
};
// Both directions take the first match, so the order matters: JPG always turns into image/jpeg,
// while the second JPG entry lets image/jpg find its format too.
const PictureFormat pictureFormats[] = {
    {"JPG", "image/jpeg"}, {"JPG", "image/jpg"}, {"PNG", "image/png"}, {"GIF", "image/gif"}, {"BMP", "image/bmp"},
};
}  // namespace

// A format not in the table becomes the subtype in lower case: "TIF" gives "image/tif". Blanks and
// NULs that fill up a shorter format are left out, as they would otherwise end up inside the MIME
// type.
std::string mimeFromPicFormat(const std::string& format) {
    for (const PictureFormat& known : pictureFormats)
        if (strcasecmp(format.c_str(), known.format) == 0) return known.mimeType;
    std::string lower;
    for (char c : format)
        if (c != ' ' && c != '\0') lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return "image/" + lower;
}

// A type not in the table is cut down to its subtype in capitals. This can lose letters:
// "image/tiff" gives "TIF", which mimeFromPicFormat turns into "image/tif".
std::string picFormatFromMime(const std::string& mimeType) {
    for (const PictureFormat& known : pictureFormats)
        if (strcasecmp(mimeType.c_str(), known.mimeType) == 0) return known.format;
    std::string subtype = mimeType.compare(0, 6, "image/") == 0 ? mimeType.substr(6) : mimeType;
    std::string format;
    for (char c : subtype) format += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The format field is exactly three bytes wide, with no terminator, so a longer subtype is cut
    // and a shorter one filled with blanks, which mimeFromPicFormat drops again.
    format.resize(3, ' ');
    return format;
}

}  // namespace Quillwater
