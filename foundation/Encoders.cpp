#include "foundation/Encoders.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include <openssl/evp.h>

#include "foundation/WideText.h"

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::string& QWDATA = *new std::string("Quillwater Data");
std::string& QWFP = *new std::string("Quillwater Fingerprint");
std::string& obfuscationKey = *new std::string("Rk9#vT2mQ!x7Lp4%Wz8&Hn5");

namespace {

constexpr std::string_view urlSafeCharacters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()";
static_assert(urlSafeCharacters.size() == 71);

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t notInAlphabet = 0xFF;

// Character entities of HTML 4 for ISO 8859-1 (codes 160-255), in code order,
// plus the four markup entities.
constexpr const char* latin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Built on first use; a function-local static is initialised exactly once
// even when two threads get there together. Never freed: a thread may
// decode while the process ends.
const std::map<std::string, std::string>& entityMap() {
    // Never freed (above): a decoding thread may outlive the exit handlers.
    static const auto& map = *new std::map<std::string, std::string>([] {
        std::map<std::string, std::string> entities;
        for (int i = 0; i < 96; ++i) entities[latin1Entities[i]] = std::string(1, static_cast<char>(160 + i));
        entities["amp"] = "&";
        entities["lt"] = "<";
        entities["gt"] = ">";
        entities["quot"] = "\"";
        return entities;
    }());
    return map;
}

const std::array<uint8_t, 256>& base64Values() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> values;
        values.fill(notInAlphabet);
        for (size_t i = 0; i < base64Alphabet.size(); ++i)
            values[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<uint8_t>(i);
        return values;
    }();
    return table;
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

void appendUTF8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The text of a character reference in decimal (base 10) or hexadecimal
// digits: a single Latin-1 byte up to 255 (unless every character is wanted
// in UTF-8), the UTF-8 form above. A value that is no character becomes
// U+FFFD; in UTF-8 text that includes 0, which would end the value early.
std::string numericReference(std::string_view digits, bool utf8, uint32_t base = 10) {
    constexpr uint32_t beyondUnicode = 0x110000;
    uint32_t value = 0;
    for (char digit : digits) {
        value = value * base + static_cast<uint32_t>(hexValue(digit));
        if (value >= beyondUnicode) value = beyondUnicode;  // stays out of range, never wraps
    }
    if (value <= 0xFF && !utf8) return std::string(1, static_cast<char>(value));
    if (value == 0 || value >= beyondUnicode || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    std::string out;
    appendUTF8(out, value);
    return out;
}

std::string urlEncode(const std::string& text, bool spaceAsPlus) {
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        if (ch == ' ' && spaceAsPlus) {
            result += '+';
        } else if (ch && urlSafeCharacters.find(ch) != std::string_view::npos) {
            result += ch;
        } else {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02x", static_cast<unsigned char>(ch));
            result += escape;
        }
    }
    return result;
}

// Characters that XML 1.0 allows in a document.
bool isXmlCharacter(uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// A parser turns a raw carriage return into a line feed; a reference keeps it.
const char* const carriageReturnReference = "&#13;";

const char* markupEscape(uint32_t code) {
    switch (code) {
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return nullptr;
    }
}

}  // namespace

std::string URLEncode(std::string text) { return urlEncode(text, true); }

std::string URLEncodeB(std::string text) { return urlEncode(text, false); }

std::wstring URLEncodeW(std::wstring text) { return expand(URLEncode(toUTF8(text.c_str())).c_str()); }

std::string URLDecode(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '+') {
            result += ' ';
        } else if (ch == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 2;
        } else {
            result += ch;  // a malformed escape stays as it is
        }
    }
    return result;
}

std::string percentEncodePath(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(path.size());
    for (unsigned char byte : path) {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/') {
            result += static_cast<char>(byte);
        } else {
            result += '%';
            result += digits[byte >> 4];
            result += digits[byte & 0xF];
        }
    }
    return result;
}

namespace {

// The character of UTF-8 text at `at`, which moves past it. Bytes that are no
// character (a stray continuation byte, a form cut short, an overlong form,
// a value above U+10FFFF) are read as one U+FFFD, together with the
// continuation bytes that follow their lead. A surrogate written as UTF-8 (as
// wide text holding a lone one is) is read as that surrogate.
uint32_t nextUTF8(std::string_view text, size_t& at) {
    constexpr uint32_t replacement = 0xFFFD;
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t code = lead & (0x7F >> length);
    int read = 1;
    for (; read < length && at < text.size(); ++read, ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) != 0x80) break;
        code = code << 6 | (byte & 0x3F);
    }
    constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 1 || read < length || lead > 0xF4 || code < smallest[length] || code > 0x10FFFF)
        return replacement;
    return code;
}

// How a carriage return is written: as a reference, which a parser keeps,
// or as it is (HTML, and markup escaped as text a second time).
enum class CarriageReturn { reference, raw };

// The one writer of text into XML and HTML documents: the four markup
// characters become entities, and a character XML 1.0 does not allow (a
// control character other than tab, line feed and carriage return, a
// surrogate, U+FFFE, U+FFFF, anything above U+10FFFF) is dropped, so one
// odd tag never makes a whole document unreadable. put(code) writes a
// character that stays; put is called with ASCII alone for an entity.
template <typename Put>
void writeXmlCharacter(uint32_t code, CarriageReturn carriageReturn, Put put) {
    const char* escape = code == '\r' && carriageReturn == CarriageReturn::reference ? carriageReturnReference
                                                                                       : markupEscape(code);
    if (escape != nullptr) {
        for (const char* p = escape; *p; ++p) put(static_cast<uint32_t>(*p));
    } else if (isXmlCharacter(code)) {
        put(code);
    }
}

std::string xmlTextOfUTF8(std::string_view text, CarriageReturn carriageReturn) {
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size();)
        writeXmlCharacter(nextUTF8(text, at), carriageReturn, [&](uint32_t code) { appendUTF8(result, code); });
    return result;
}

}  // namespace

std::string XMLEncode(std::string text) {
    return xmlTextOfUTF8(text, CarriageReturn::reference);
}

std::wstring XMLEncode(std::wstring text) {
    std::wstring result;
    result.reserve(text.size());
    for (wchar_t ch : text)
        writeXmlCharacter(static_cast<uint32_t>(ch), CarriageReturn::reference,
                          [&](uint32_t code) { result += static_cast<wchar_t>(code); });
    return result;
}

std::string XMLEncodeLatin1(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char byte : text)
        writeXmlCharacter(static_cast<unsigned char>(byte), CarriageReturn::reference,
                          [&](uint32_t code) { result += static_cast<char>(code); });
    return result;
}

std::string stringToHTML(const char* text) {
    if (!text) return std::string();
    return xmlTextOfUTF8(text, CarriageReturn::raw);
}

std::string stringToJS(const char* text) {
    std::string result;
    if (!text) return result;
    for (const char* p = text; *p; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        switch (byte) {
            case '\b': result += "\\b"; break;
            case '\t': result += "\\t"; break;
            case '\n': result += "\\n"; break;
            case '\f': result += "\\f"; break;
            case '\r': result += "\\r"; break;
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    // JSON allows no raw control character in a string.
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", byte);
                    result += escape;
                } else {
                    result += static_cast<char>(byte);
                }
        }
    }
    return result;
}

namespace {

// Named entities give Latin-1 bytes; in UTF-8 text a byte above 127 becomes its UTF-8 form.
std::string entityText(const std::string& name, bool utf8) {
    std::string character = getRepresentation(name);
    if (!utf8 || character.size() != 1 || static_cast<unsigned char>(character[0]) < 0x80) return character;
    std::string out;
    appendUTF8(out, static_cast<unsigned char>(character[0]));
    return out;
}

std::string decodeMarkup(const std::string& text, bool utf8) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    for (;;) {
        size_t amp = text.find('&', i);
        if (amp == std::string::npos) {
            result.append(text, i, std::string::npos);
            return result;
        }
        result.append(text, i, amp - i);
        size_t p = amp + 1;
        if (p + 1 < text.size() && text[p] == '#' && isDigit(text[p + 1])) {
            size_t end = p + 1;
            while (end < text.size() && isDigit(text[end])) ++end;
            result += numericReference(std::string_view(text).substr(p + 1, end - p - 1), utf8);
            if (end < text.size() && text[end] == ';') ++end;
            i = end;
            continue;
        }
        // UTF-8 text is XML proper, where "&#x263A;" is a character too.
        if (utf8 && p + 2 < text.size() && text[p] == '#' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
            hexValue(text[p + 2]) >= 0) {
            size_t end = p + 2;
            while (end < text.size() && hexValue(text[end]) >= 0) ++end;
            result += numericReference(std::string_view(text).substr(p + 2, end - p - 2), utf8, 16);
            if (end < text.size() && text[end] == ';') ++end;
            i = end;
            continue;
        }
        size_t semicolon = text.find(';', p);
        if (semicolon != std::string::npos) {
            std::string character = entityText(text.substr(p, semicolon - p), utf8);
            if (!character.empty()) {
                result += character;
                i = semicolon + 1;
                continue;
            }
        }
        result += '&';
        i = p;
    }
}

}  // namespace

std::string XMLDecode(std::string text) { return decodeMarkup(text, false); }

std::string XMLDecodeUTF8(const std::string& text) { return decodeMarkup(text, true); }

std::string getRepresentation(std::string name) {
    const auto& entities = entityMap();
    auto found = entities.find(name);
    if (found != entities.end()) return found->second;
    if (name.size() < 2 || name[0] != '#') return std::string();
    for (size_t i = 1; i < name.size(); ++i)
        if (!isDigit(name[i])) return std::string();
    return numericReference(std::string_view(name).substr(1), false);
}

std::string base64encode(const char* bytes, int length) {
    if (!bytes || length <= 0) return std::string();
    // Four characters per three bytes, padded, and the NUL OpenSSL ends it with.
    std::string result((static_cast<size_t>(length) + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(result.data()),
                                        reinterpret_cast<const unsigned char*>(bytes), length);
    result.resize(static_cast<size_t>(written));
    return result;
}

unsigned char* base64decode(unsigned char* text, int length, int& size) {
    size = 0;
    if (!text) return nullptr;
    // Replace the characters by their 6-bit values in place, skipping line
    // breaks, padding and anything else outside the alphabet.
    const auto& values = base64Values();
    int count = 0;
    for (int i = 0; i < length; ++i) {
        uint8_t value = values[text[i]];
        if (value != notInAlphabet) text[count++] = value;
    }
    // Every four characters give three bytes; a last group of two or three
    // gives one or two, a single left-over character none.
    size = static_cast<int>(static_cast<int64_t>(count) * 3 / 4);
    // The signature hands the caller a new[] array that it deletes.
    unsigned char* result = new unsigned char[static_cast<size_t>(size)];
    uint32_t bits = 0;
    int bitCount = 0;
    int produced = 0;
    for (int i = 0; i < count && produced < size; ++i) {
        bits = (bits << 6 | text[i]) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            result[produced++] = static_cast<unsigned char>(bits >> bitCount);
        }
    }
    return result;
}

std::string rot13(std::string text) {
    for (char& ch : text) {
        if ((ch >= 'A' && ch <= 'M') || (ch >= 'a' && ch <= 'm')) ch = static_cast<char>(ch + 13);
        else if ((ch >= 'N' && ch <= 'Z') || (ch >= 'n' && ch <= 'z')) ch = static_cast<char>(ch - 13);
    }
    return text;
}

std::string obfuscate(std::string text) {
    const std::string key = obfuscationKey;
    if (key.empty()) return text;
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = static_cast<char>(text[i] ^ key[i % key.size()]);
        if (!ch) break;
        result += ch;
    }
    return result;
}

std::wstring obfuscate(std::wstring text) {
    const std::string key = obfuscationKey;
    if (key.empty()) return text;
    std::wstring result;
    for (size_t i = 0; i < text.size(); ++i) {
        auto keyChar = static_cast<wchar_t>(static_cast<unsigned char>(key[i % key.size()]));
        auto ch = static_cast<wchar_t>(text[i] ^ keyChar);
        if (!ch) break;
        result += ch;
    }
    return result;
}
