/*
 * Turns text such as a file name back into tag values by matching it against a naming pattern, and
 * offers the values that differ from the song's as rows. readTokens splits the pattern, readValues
 * fits the tokens to the text, and getAutoFixSuggestions2 cleans and compares each value. Accepted
 * rows go through editInHolds, which groups them by file, then through saveGroup, which marks the
 * song in one hold, writes the file and unmarks the song in a second hold. The outcome comes back
 * in each row's done flag and in failedFiles.
 */
#include "devices/AutoTagFixes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <memory>

#include "library/model/AutoTagEdits.h"
#include "devices/FileOrganizer.h"
#include "devices/FilePattern.h"
#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

namespace {

// Flags of a field token; they start at underscoreToBlank.
enum TokenFlag : int {
    toUpper = 1,
    toLower = 2,
    // On by default for a field; the pattern character '_' clears it, while the other flag
    // characters set theirs.
    underscoreToBlank = 4,
    guessCommonCase = 8,
    withoutAccents = 16,
    guessPlainCase = 32,
    separate = 64,
};

// One piece of a pattern. Only literals use text, and only the two field kinds use name and flags;
// readValues answers with one value slot per token, so both lists share their indexes.
struct Token {
    enum Kind { literal, separator, textField, numberField } kind;
    std::wstring text;  // a literal's text
    std::string name;   // a field's name
    int flags = underscoreToBlank;
};

// Lowers ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through unchanged.
std::string lowered(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// These names match digits only. The "si" forms are among them although fieldCode gives them no
// code, so they consume their digits without producing a row.
bool isNumberName(const std::string& name) {
    static const char* const names[] = {"t", "0t", "track", "0track", "si", "0si", "00si", "000si", "year"};
    std::string lower = lowered(name);
    for (const char* n : names)
        if (lower == n) return true;
    return false;
}

// Scans the pattern once, left to right. For example "%0t - %n" becomes a number field "0t", the
// literal " - " and a text field "n".
std::vector<Token> readTokens(const std::string& pattern, bool folderSeparators) {
    std::vector<Token> tokens;
    // Literals are gathered as UTF-8 and widened whole, so that letters
    // outside ASCII match the text too.
    std::string literal;
    // Must run before any other kind of token is pushed and once at the end, or literal text would
    // land out of order or be lost. It pushes nothing when no literal is pending.
    auto flushLiteral = [&] {
        if (literal.empty()) return;
        tokens.push_back(Token{Token::literal, expandUTF8(literal.c_str()), {}, 0});
        literal.clear();
    };
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i++];
        // Without folderSeparators a backslash falls through and is gathered as ordinary literal
        // text.
        if (c == '\\' && folderSeparators) {
            flushLiteral();
            tokens.push_back(Token{Token::separator, {}, {}, 0});
            continue;
        }
        if (c != '%') {
            literal += c;
            continue;
        }
        // "%%" stands for one percent sign, and so does a single '%' at the very end of the
        // pattern.
        if (i == pattern.size() || pattern[i] == '%') {
            literal += '%';
            if (i < pattern.size()) ++i;
            continue;
        }
        // "%." adds nothing itself but ends a field name, so letters can follow directly: "%a%.b"
        // is the field "a" and then the literal "b".
        if (pattern[i] == '.') {
            ++i;
            continue;
        }
        flushLiteral();
        Token token{Token::textField, {}, {}, underscoreToBlank};
        // Flag characters may come in any number and order before the name.
        for (bool more = true; more && i < pattern.size();) {
            switch (pattern[i]) {
            case '^': token.flags |= toUpper; break;
            case ',': token.flags |= toLower; break;
            case '_': token.flags &= ~underscoreToBlank; break;
            case '~': token.flags |= guessCommonCase; break;
            case '@': token.flags |= withoutAccents; break;
            case '!': token.flags |= guessPlainCase; break;
            case '#': token.flags |= separate; break;
            case '<':
            case '>': {
                int mode = 0, width = 0;
                std::wstring marker;
                // Truncation cannot be undone from the text, so the options are parsed only to
                // step over them; mode, width and marker are dropped.
                i += static_cast<size_t>(parseTruncationOptions(pattern.c_str() + i, mode, width, marker));
                break;
            }
            // This continue belongs to the for loop and skips the ++i below, so the first
            // character that is no flag stays to begin the name.
            default: more = false; continue;
            }
            ++i;
        }
        size_t start = i;
        // The name ends at the first character that is not an ASCII letter or digit. It may be
        // empty; such a field still matches text but gets no field code.
        while (i < pattern.size() && std::isalnum(static_cast<unsigned char>(pattern[i])) != 0 &&
               static_cast<unsigned char>(pattern[i]) < 0x80)
            ++i;
        token.name = pattern.substr(start, i - start);
        if (isNumberName(token.name)) token.kind = Token::numberField;
        tokens.push_back(std::move(token));
    }
    flushLiteral();
    return tokens;
}

// One value per token, or false when the text does not fit the tokens.
bool readValues(const std::vector<Token>& tokens, const std::wstring& text, std::vector<std::wstring>& values) {
    // Position only moves forward and never passes the end of the text, which the compare and
    // substr calls need to avoid throwing.
    size_t position = 0;
    values.assign(tokens.size(), std::wstring());
    for (size_t t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        switch (token.kind) {
        case Token::literal:
            if (text.compare(position, token.text.size(), token.text) != 0) return false;
            position += token.text.size();
            break;
        case Token::separator:
            if (position >= text.size() || text[position] != L'/') return false;
            ++position;
            break;
        case Token::numberField: {
            size_t start = position;
            while (position < text.size() && text[position] >= L'0' && text[position] <= L'9') ++position;
            // A number field needs at least one digit. It takes every digit in a row and leaves
            // the position at the first other character.
            if (position == start) return false;
            values[t] = text.substr(start, position - start);
            break;
        }
        case Token::textField: {
            if (position > text.size()) return false;
            // A text field at the end of the pattern takes all the remaining text, which may be
            // empty.
            if (t + 1 == tokens.size()) {
                values[t] = text.substr(position);
                position = text.size();
                break;
            }
            const Token& next = tokens[t + 1];
            // A text field ends where the next token's text is found, so a field directly after it
            // would leave no boundary. The reverse order works, as a number ends at its last
            // digit.
            if (next.kind == Token::textField || next.kind == Token::numberField) return false;
            const std::wstring end = next.kind == Token::literal ? next.text : std::wstring(L"/");
            // Searching from position + 1 gives the field at least one character. The first hit
            // wins: "A - B - C" read with "%a - %n" gives "A" and "B - C".
            size_t found = text.find(end, position + 1);
            if (found == std::wstring::npos) return false;
            values[t] = text.substr(position, found - position);
            position = found + end.size();
            ++t;  // the literal or separator goes with the field
            break;
        }
        }
    }
    return true;
}

// Trimming happens even with no flags set. The character flags are applied next, and the word and
// case steps last, on the whole string.
std::wstring applyFlags(std::wstring value, int flags) {
    value = trim(value.c_str());
    if (flags == 0) return value;
    std::wstring out;
    for (wchar_t c : value) {
        if ((flags & toUpper) != 0 && std::iswlower(static_cast<wint_t>(c)))
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        // This looks at the character as toUpper left it, so lower case wins when both flags are
        // set.
        if ((flags & toLower) != 0 && std::iswupper(static_cast<wint_t>(c)))
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if ((flags & underscoreToBlank) != 0 && c == L'_') c = L' ';
        if ((flags & withoutAccents) != 0) {
            c = static_cast<wchar_t>(removeAccents(c));
            // A zero from removeAccents drops the character from the result.
            if (c == 0) continue;
        }
        out += c;
    }
    // Words are separated before the case is guessed, so the guess sees the words already split.
    if ((flags & separate) != 0) out = separateWords(out);
    if ((flags & guessCommonCase) != 0) out = guessCase(out, true);
    if ((flags & guessPlainCase) != 0) out = guessCase(out, false);
    return out;
}

// The field code of a token name, -1 when it gives no proposal; the number
// format for track values.
int fieldCode(const std::string& name, const char*& format) {
    std::string n = lowered(name);
    // A null format tells the caller to keep the value as text; it is set for track names only.
    format = nullptr;
    if (n == "name" || n == "n" || n == "title") return AutoFixField::name;
    if (n == "artist" || n == "a") return AutoFixField::artist;
    if (n == "album") return AutoFixField::album;
    if (n == "composer") return AutoFixField::composer;
    if (n == "lyricist") return AutoFixField::lyricist;
    if (n == "conductor") return AutoFixField::conductor;
    if (n == "orchestra") return AutoFixField::orchestra;
    if (n == "year" || n == "y") return AutoFixField::year;
    if (n == "genre" || n == "g") return AutoFixField::genre;
    if (n == "t" || n == "track") format = "%d";
    if (n == "0t" || n == "0track") format = "%02d";
    return format != nullptr ? AutoFixField::track : -1;
}

// Reads leading digits, so "07" and "7" are equal as numbers; empty text or text without a number
// gives 0.
long numberValue(const std::wstring& text) {
    return std::wcstol(text.c_str(), nullptr, 10);
}

// The format must take exactly one int, which is why the value is cast. With "%02d" 7 becomes
// "07", with "%d" it becomes "7".
std::wstring formatted(long value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
    return expand(text);
}

// Sets the value in the writer; saveGroup saves it afterwards together with the song's other rows.
// False for a refused value or an unknown code.
bool setField(TagWriter* writer, int field, const std::wstring& value) {
    switch (field) {
    case AutoFixField::album: return writer->setAlbum(value);
    case AutoFixField::artist: return writer->setArtist(value);
    case AutoFixField::name: return writer->setName(value);
    case AutoFixField::track: return writer->setTrack(value);
    case AutoFixField::year: return writer->setYear(value);
    case AutoFixField::genre: return writer->setGenre(value);
    case AutoFixField::composer: return writer->setComposer(value);
    case AutoFixField::conductor: return writer->setConductor(value);
    case AutoFixField::orchestra: return writer->setOrchestra(value);
    case AutoFixField::lyricist: return writer->setLyricist(value);
    default: return false;
    }
}

// The working group of applyEdits: one song's selected rows, its song
// known by its file.
struct Changes {
    // The key by which editInHolds gathers rows; rows is never empty, since a group is made only
    // to receive its first row.
    std::wstring file;
    std::vector<AutoTagsTableRow*> rows;
};

// Rows whose songs one hold looks at.
constexpr size_t rowsPerHold = 256;

bool canceled(EngineListener* listener, void* context) {
    return listener != nullptr && listener->isCanceled(context);
}

// The song whose tags a row fixes, as the library holds it now; null for a
// file outside the library, or one the user keeps unchanged.
Song* editable(Engine* engine, AutoTagsTableRow* row) {
    Song* song = getSong(engine, row);
    return song != nullptr && (song->flags & songReadonly) == 0 ? song : nullptr;
}

// Every row of the song is carried out or has its failure row: a file no
// writer takes, a field it cannot set (an unknown code), a save that fails,
// a song that went. The song is marked while its file is saved, which
// happens in no hold.
void saveGroup(Engine* engine, Changes& group, std::vector<std::wstring>& failedFiles,
               const std::function<void(Song*)>& changed, EngineListener* listener, void* context,
               const LibraryHold& hold) {
    bool marked = false;
    // The code after each hold reads what the lambda set, so hold has to run it before returning.
    // True is passed where song flags change, false where songs are only looked at.
    hold(true, [&] {
        Song* song = editable(engine, group.rows.front());
        if (song == nullptr) return;
        song->flags |= songLocked;
        marked = true;
    });
    if (!marked) {
        // One entry per row, so a song with three rows has its file listed three times.
        failedFiles.insert(failedFiles.end(), group.rows.size(), group.file);
        return;
    }
    std::vector<AutoTagsTableRow*> set;
    bool saved = false;
    try {
        std::unique_ptr<TagWriter> writer(getTagWriter(group.file.c_str(), false));
        if (writer == nullptr) {
            failedFiles.insert(failedFiles.end(), group.rows.size(), group.file);
        } else {
            for (AutoTagsTableRow* row : group.rows) {
                // Canceling stops further rows from being set, but those already in set are still
                // saved below.
                if (canceled(listener, context)) break;
                if (setField(writer.get(), row->field, row->newValue))
                    set.push_back(row);
                else
                    failedFiles.push_back(group.file);
            }
            if (!set.empty()) {
                try {
                    // One save covers all the rows in set, so they succeed or fail together; 0
                    // means success.
                    saved = saveTagsSayingWhy(*writer, preserveTimestampOnModify, "applyEdits") == 0;
                } catch (...) {
                    logcrash(L"Error in applyEdits (TagWriter::savePendingChanges)");
                }
            }
        }
    } catch (...) {
        logcrash(L"applyEdits (writer)");
    }
    // Reached after an exception too, as both handlers above fall through to here, so the mark
    // does not stay behind. The song is looked up again because it may have gone since the first
    // hold, and through getSong, so that one made read-only meanwhile is unmarked as well.
    hold(true, [&] {
        Song* song = getSong(engine, group.rows.front());
        if (song != nullptr) song->flags &= ~songLocked;
        if (!saved) return;
        if (song != nullptr) changed(song);
    });
    if (set.empty()) return;
    if (!saved) {
        // Rows the writer refused were listed in the loop above; only those it had accepted are
        // added here.
        failedFiles.insert(failedFiles.end(), set.size(), group.file);
        return;
    }
    for (AutoTagsTableRow* row : set) row->done = true;
}

bool editInHolds(Engine* engine, std::vector<AutoTagEdits*>& rows, std::vector<std::wstring>& failedFiles,
                 const std::function<void(Song*)>& changed, EngineListener* listener, void* context,
                 const LibraryHold& hold)
try {
    // With no listener passed, the engine's own one is asked about canceling.
    if (listener == nullptr && engine != nullptr) listener = engine->engineListener;
    std::vector<AutoTagsTableRow*> selected;
    for (AutoTagEdits* edits : rows) {
        if (edits->isCluster()) continue;
        auto* row = static_cast<AutoTagsTableRow*>(edits);
        // Cleared for unselected rows too, so that done afterwards speaks of this run only.
        row->done = false;
        // A cluster names no file of its own.
        if (row->isSelected()) selected.push_back(row);
    }
    // The rows' songs looked at a piece per hold; each group is looked at
    // again as its file is saved.
    std::vector<Changes> groups;
    // 600 selected rows take three holds, of 256, 256 and 88 rows, so that a long list does not
    // keep the library held throughout.
    for (size_t first = 0; first < selected.size(); first += rowsPerHold) {
        const size_t end = std::min(selected.size(), first + rowsPerHold);
        hold(false, [&] {
            for (size_t i = first; i < end; ++i) {
                AutoTagsTableRow* row = selected[i];
                if (editable(engine, row) == nullptr) {
                    failedFiles.push_back(row->file);
                    continue;
                }
                // Groups keep the order in which their files first appear, and the rows in a group
                // keep their selection order.
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](const Changes& c) { return c.file == row->file; });
                if (group == groups.end()) {
                    groups.push_back(Changes{row->file, {}});
                    group = groups.end() - 1;
                }
                group->rows.push_back(row);
            }
        });
    }
    for (Changes& group : groups) {
        if (canceled(listener, context)) break;
        saveGroup(engine, group, failedFiles, changed, listener, context, hold);
    }
    // Canceling and failed files also end in true; the caller has to read failedFiles and the
    // rows' done flags for the outcome.
    return true;
} catch (...) {
    logcrash(L"applyEdits");
    return false;
}

}  // namespace

void getAutoFixSuggestions2(Engine* engine, Song* song, std::wstring text, std::string pattern,
                            std::vector<AutoTagsTableRow*>& results, bool folderSeparators, bool ignoreCase,
                            bool trimValues) {
    if (song == nullptr) return;
    std::vector<Token> tokens = readTokens(pattern, folderSeparators);
    std::vector<std::wstring> values;
    if (!readValues(tokens, text, values)) return;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        if (token.kind != Token::textField && token.kind != Token::numberField) continue;
        bool found = false;
        std::wstring current = getField(engine, song, token.name, found);
        std::wstring value = applyFlags(values[t], token.flags);
        if (found) {
            // Numbers are compared by value, so "01" in a file name raises no proposal against a
            // track stored as "1".
            bool same = token.kind == Token::numberField ? numberValue(value) == numberValue(current)
                                                         : autoFixNamesAreEqual(current, value, ignoreCase, trimValues);
            if (same) continue;
        }
        const char* format = nullptr;
        int code = fieldCode(token.name, format);
        // A field without a code has still served to match the text around it; it just yields no
        // row.
        if (code < 0) continue;
        // The pattern's form decides how the track is written: "7" read by "%0t" is proposed as
        // "07", and "07" read by "%t" as "7".
        if (format != nullptr) value = formatted(numberValue(value), format);
        auto row = std::make_unique<AutoTagsTableRow>();
        row->selected = true;
        row->file = song->getFull();
        row->fileName = song->fileName != nullptr ? song->fileName : L"";
        row->field = code;
        row->oldValue = found ? current : std::wstring();
        row->newValue = value;
        // The row passes to the caller here, as a raw pointer in results.
        results.push_back(row.release());
    }
}

void getAutoFixSuggestionsByFile(Engine* engine, Song* song, std::string pattern,
                                 std::vector<AutoTagsTableRow*>& results, bool ignoreCase, bool trimValues) {
    if (song == nullptr) return;
    // Each backslash stands for one folder level, so this count decides how much of the path is
    // matched.
    size_t separators = 0;
    for (char c : pattern)
        if (c == '\\') ++separators;
    std::wstring full = song->getFull();
    std::wstring text;
    if (separators > 0) {
        size_t slash = std::wstring::npos;
        size_t end = full.size();
        // Steps back one slash more than there are separators. For "/m/Band/Disc/01.mp3" and two
        // separators it stops before "Band", leaving "Band/Disc/01.mp3". A path with too few
        // folders gives no proposals.
        for (size_t n = 0; n <= separators; ++n) {
            // The test for 0 keeps end - 1 from wrapping around when the last slash found was the
            // first character.
            slash = end == 0 ? std::wstring::npos : full.rfind(L'/', end - 1);
            if (slash == std::wstring::npos) return;
            end = slash;
        }
        text = full.substr(slash + 1);
    } else {
        text = song->fileName != nullptr ? song->fileName : L"";
    }
    size_t dot = text.rfind(L'.');
    // The extension goes, since the pattern describes the name without it.
    if (dot != std::wstring::npos) text.resize(dot);
    getAutoFixSuggestions2(engine, song, text, pattern, results, true, ignoreCase, trimValues);
}

void getAutoFixSuggestionsByPattern(Engine* engine, Song* song, std::string sourcePattern, std::string pattern,
                                    std::vector<AutoTagsTableRow*>& results, bool ignoreCase, bool trimValues) {
    if (song == nullptr) return;
    bool ok = false;
    std::string filled = fillInPattern(sourcePattern, engine, song, ok, false);
    if (!ok) return;
    // Folder separators are off, so a backslash in the pattern is matched as a plain character.
    getAutoFixSuggestions2(engine, song, expandUTF8(filled.c_str()), pattern, results, false, ignoreCase, trimValues);
}

bool applyEdits(Engine* engine, std::vector<AutoTagEdits*>& rows, std::vector<std::wstring>& failedFiles,
                std::vector<Song*>& changedSongs, EngineListener* listener, void* context) {
    // Called once for each saved group whose song is still found; the search keeps a song from
    // being listed twice.
    const auto changed = [&](Song* song) {
        if (std::find(changedSongs.begin(), changedSongs.end(), song) == changedSongs.end())
            changedSongs.push_back(song);
    };
    return editInHolds(engine, rows, failedFiles, changed, listener, context, heldByCaller);
}

bool applyEditsInPieces(Engine* engine, std::vector<AutoTagEdits*>& rows, std::vector<std::wstring>& failedFiles,
                        std::vector<std::wstring>& changedFiles, EngineListener* listener, void* context,
                        const LibraryHold& hold) {
    const auto changed = [&](Song* song) {
        // Keeps the path and not the Song pointer, because the song may go once the hold has
        // ended.
        const std::wstring file = song->getFull();
        if (std::find(changedFiles.begin(), changedFiles.end(), file) == changedFiles.end())
            changedFiles.push_back(file);
    };
    return editInHolds(engine, rows, failedFiles, changed, listener, context, hold);
}

void clusterSuggestions(std::vector<AutoTagsTableRow*>& rows, std::vector<AutoTagsCluster*>& clusters) {
    // Compares each row with the later ones. Rows valued A, B, A, A give one cluster of three, and
    // B stays without one. Writing p + 1 keeps an empty list from wrapping around.
    for (size_t p = 0; p + 1 < rows.size(); ++p) {
        if (rows[p]->cluster != nullptr) continue;
        for (size_t q = p + 1; q < rows.size(); ++q) {
            AutoTagsTableRow* other = rows[q];
            if (other->cluster != nullptr || other->field != rows[p]->field || other->oldValue != rows[p]->oldValue ||
                other->newValue != rows[p]->newValue)
                continue;
            // The cluster is made only at the first match, so a row without an equal gets none.
            // The line after this block relies on add having set the row's cluster pointer.
            if (rows[p]->cluster == nullptr) {
                auto cluster = std::make_unique<AutoTagsCluster>();
                cluster->add(rows[p]);
                clusters.push_back(cluster.release());
            }
            rows[p]->cluster->add(other);
        }
    }
}

}  // namespace Quillwater
