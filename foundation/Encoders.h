// Small encoders and decoders shared by the HTTP, XML, JSON and tag code:
// URL encoding, XML/HTML escaping and entity decoding, JavaScript string
// escaping, base64, ROT13 and an XOR scrambler.
#pragma once

#include <string>

// Owners of the analysis and fingerprint records in tags.
extern std::string& QWDATA;  // "Quillwater Data"
extern std::string& QWFP;   // "Quillwater Fingerprint"

// Key of obfuscate; the embedding program may set another.
extern std::string& obfuscationKey;

// URL encoding (8-bit; wide text goes through UTF-8).
std::string URLEncode(std::string text);
std::string URLEncodeB(std::string text);
std::wstring URLEncodeW(std::wstring text);
// A malformed escape stays as literal text; "%00" gives a NUL byte, which
// callers check with containsNul before using a decoded value.
std::string URLDecode(std::string text);
// The bytes of a path for a URL: everything but the unreserved characters
// and "/" percent-encoded (upper-case digits), so the path keeps its shape
// and decodes back to the same bytes.
std::string percentEncodePath(const std::string& path);
inline bool containsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Markup. Every text put into an XML or HTML document that is sent or
// saved goes through one writer: the double quote, ampersand and angle
// brackets become entities, and a character XML 1.0 does not allow (control
// characters other than tab, line feed and carriage return, surrogates,
// U+FFFE, U+FFFF) is dropped; bytes of UTF-8 text that are no character
// become U+FFFD. XMLEncode writes a carriage return as a reference, which a
// parser keeps.
std::string XMLEncode(std::string text);  // UTF-8
std::wstring XMLEncode(std::wstring text);
std::string XMLEncodeLatin1(const std::string& text);  // ISO 8859-1 in and out
// The same for UTF-8 text, a carriage return kept as it is.
std::string stringToHTML(const char* text);
std::string stringToJS(const char* text);
std::string XMLDecode(std::string text);
// The same for UTF-8 text: every reference (hexadecimal ones too) and entity
// becomes UTF-8, and a reference to no character (0, a surrogate, above
// U+10FFFF) becomes U+FFFD.
std::string XMLDecodeUTF8(const std::string& text);
std::string getRepresentation(std::string name);

// Base64. base64decode overwrites its input and returns a new[] array of size bytes.
std::string base64encode(const char* bytes, int length);
unsigned char* base64decode(unsigned char* text, int length, int& size);

// Scrambling.
std::string rot13(std::string text);
std::string obfuscate(std::string text);
std::wstring obfuscate(std::wstring text);
