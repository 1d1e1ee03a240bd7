/*
 * Loads the power-word file into the vocabulary that the scanner looks words up in. loadPowerWords
 * reads the lines, then takes the parser lock, clears the old words and passes the lines to
 * handleLine in file order. A definition is parsed at once with the words loaded so far, so it can
 * use words defined above it but not those below.
 */
#include "expression/PowerWords.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include <strings.h>

#include "expression/Expression.h"
#include "expression/Parser.h"
#include "expression/Scanner.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "library/model/SongFields.h"

namespace Quillwater {

namespace {

struct KindWord {
    const char* word;
    int kind;  // 0: the parsed expression's own
};

constexpr KindWord kindWords[] = {
    {"adj", Token::ADJECTIVE}, {"noun", Token::NOUN}, {"num", Token::NUMBER},
    {"str", Token::STRING},    {"mor", Token::FIELDVALUE}, {"none", 0},
};

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "[Label]text" or "[Label]#text".
void registerExpressionField(char* line) {
    // handleLine has made sure that a ']' exists. "[Mood]#year" gives the label "Mood", type 1 and
    // the text "year".
    char* close = std::strchr(line, ']');
    std::string label(line + 1, close);
    const char* text = close + 1;
    int type = 0;
    if (*text == '#') {
        type = 1;
        ++text;
    }
    addExprField(label, text, type);
}

void definePowerWord(const std::string& name, char* definition) {
    int kind = -1;
    char* text = definition;
    for (const KindWord& entry : kindWords) {
        size_t length = std::strlen(entry.word);
        // White space must follow directly, so "number" is not taken for the prefix "num"; "num
        // year" gives NUMBER and the text "year".
        if (strncasecmp(definition, entry.word, length) == 0 && isSpace(definition[length])) {
            kind = entry.kind;
            text = pwtrim(definition + length);
            break;
        }
    }
    std::unique_ptr<Expression> tree(parseExpression(text, 0));
    // A definition that does not parse leaves an earlier one of the same name in place.
    if (tree == nullptr) return;
    // Both a missing prefix (-1) and "none" (0) take the kind from the tree.
    if (kind <= 0) {
        kind = tree->getParserType();
        if (kind == Token::BOOLEAN) kind = Token::ADJECTIVE;
    }
    // PowerWord has no assignment, so a redefinition has to erase the old entry first; emplace
    // alone would keep it.
    powerwords.erase(name);
    powerwords.emplace(name, PowerWord(std::move(tree), kind));
}

void handleLine(char* line) {
    if (line[0] == '[' && std::strchr(line, ']') != nullptr) registerExpressionField(line);

    // The colon is looked for first, so that in "fresh : playcount = 0" the '=' stays part of the
    // expression.
    char* separator = std::strchr(line, ':');
    if (separator == nullptr) separator = std::strchr(line, '=');
    if (separator == nullptr) return;
    char kind = *separator;
    *separator = '\0';
    char* name = pwtrim(line);
    char* right = pwtrim(separator + 1);
    if (*name == '\0' || *right == '\0') return;
    // This also ends the work on a "[Label]" line, whose name starts with '['.
    if (*name != '_' && std::isalpha(static_cast<unsigned char>(*name)) == 0) return;

    if (kind == '=')
        aliases[name] = right;
    else
        definePowerWord(name, right);
}

}  // namespace

char* pwtrim(char* text) {
    while (isSpace(*text)) ++text;
    char* end = text + std::strlen(text);
    while (end > text && isSpace(end[-1])) --end;
    *end = '\0';
    return text;
}

int loadPowerWords(std::wstring path) {
    // Read before the parser lock is taken: a parse never waits on the disk.
    FileLines lines(path);
    std::vector<std::string> read;
    for (std::string line; lines.next(line);) read.push_back(std::move(line));
    if (!lines.opened() && !lines.file().missing())
        log(-1, ("Power words not read: " + lines.file().refusal(path)).c_str());
    // The vocabulary is shared with every parse: hold the parser lock while it changes.
    LockOn guard(parserLock, parserLockSite, 0);
    clearVocabulary();
    for (std::string& line : read) handleLine(line.data());
    return lines.failed() ? EOF : 0;
}

int loadPowerWords() {
    return loadPowerWords(L"powerwords.txt");
}

}  // namespace Quillwater
