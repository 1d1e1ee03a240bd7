// Whole-file readers and a forgiving scanner that picks tags, bodies and
// attributes out of XML- and HTML-like text without a real parser.
//
// Scanner cursors are byte indexes owned by the caller. -1 means nothing was
// found, and a cursor of -1 passed back in makes every scan find nothing
// again, so a loop over a document ends once the cursor is -1. Every scan
// stops at the end of the text or at its first NUL byte, whichever is first.
#pragma once

#include <cstdint>
#include <string>

// The whole file (or "http://" address) as a new[] array that the caller
// frees with delete[]. On failure returns false and leaves both outputs as
// they were (a failed fetch gives a null array and length 0).
bool getBinaryFileContents(const std::wstring& path, unsigned char*& data, int& length);
// The whole file as 8-bit text; on failure false, with text unchanged.
bool getFileContents(const std::wstring& path, std::string& text);

// The inside of the next tag ("ab" for "<ab>"); the cursor is left on its "<".
// Tags with fewer than two characters inside do not count.
std::string getTag(int* cursor, const std::string& text);
// The text between the next ">" and the "<" after it; the cursor is left on that "<".
std::string getBody(int* cursor, const std::string& text);
// The XML-decoded content of the next element written exactly "<tag>...</tag>";
// the cursor is left just past the end tag. A null cursor searches from 0.
std::string getText(int* cursor, const std::string& text, const char* tag);
// getText read whole as a decimal number, 0 when empty or not a number
// ("42x" too): a value taken in part would be a value nobody wrote.
int64_t getLong(int* cursor, const std::string& text, const char* tag);
int getInt(int* cursor, const std::string& text, const char* tag);
// The next tag split into its name and its attribute text (which keeps the
// closing ">"); the cursor is left on the tag's "<".
bool getExtendedTag(int* cursor, const std::string& text, std::string& name, std::string& attributes);
// The content of the element that starts at the next "<", nesting counted;
// the cursor is left just past the element.
std::string getExtendedBody(int* cursor, const std::string& text);
// The value of name="..." (or name=value) in attribute text, undecoded.
std::string getAttribute(const std::string& attributes, const char* name);
// Index of the first white-space byte, or -1.
int findWhitespace(const std::string& text);
