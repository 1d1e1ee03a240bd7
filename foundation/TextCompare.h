// Making names comparable and presentable: accent folding, the name order of
// every sorted list, sort names without a leading article, searches that
// ignore case or punctuation, trimming, n/m number fields and title casing.
// A null text is treated as empty.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Comparison and search.
int removeAccents(int code);
int mash(int code);                             // removeAccents, then lower case
int getChar(const wchar_t* text, int index);    // mash of the character at index
int compareToIgnorePunctuation(const wchar_t* a, const wchar_t* b);
// Equal for texts that compareToIgnorePunctuation finds equal.
size_t hashIgnoringPunctuation(const wchar_t* text);
const wchar_t* getSortName(const wchar_t* name);
int indexOfIgnoreCase(const wchar_t* text, const wchar_t* part);
int indexOfIgnorePunctuation(const wchar_t* text, const wchar_t* part);
bool endsWithIgnoreCase(const wchar_t* text, const wchar_t* end);
const char* strichr(const char* text, int ch);
const char* stristr(const char* text, const char* part);
int ifind(std::string text, const char* part);
bool matches(unsigned char* a, int aLength, unsigned char* b, int bLength);
int getCommonPrefixW(const wchar_t* a, const wchar_t* b, bool ignoreCase);
int getCommonPrefixA(const char* a, const char* b, bool ignoreCase);

// Trimming and numbers.
std::wstring trim(const wchar_t* text);
std::string trim(const char* text);
std::string trim(std::string text);
int getFirstNumber(std::wstring text);
int getSecondNumber(std::wstring text);

// Name cleaning and presentation.
std::wstring clean(std::wstring text);
std::wstring cleanFilenameToMetadata(std::wstring text);
std::wstring truncate(std::wstring text, int mode, int width, std::wstring marker);
std::wstring getCleanMBQuery(std::wstring query);
std::wstring separateWords(std::wstring text);
std::wstring guessWordCase(std::wstring word, bool firstWord, bool useCommon);
std::wstring guessCase(std::wstring text, bool useCommon);
std::vector<std::wstring> qstrtok(const wchar_t* text);
void printHTMLString(FILE* file, const wchar_t* text);
