#include "foundation/TinyXml.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <stack>

#include <expat.h>

#include "foundation/FileHandles.h"
#include "foundation/ReadFile.h"

TinyNode::TinyNode(const std::string& name) : name(name) {}

TinyNode::~TinyNode() {
    // Iterative, so a deeply nested document cannot exhaust the stack.
    std::vector<TinyNode*> pending;
    pending.swap(children);
    while (!pending.empty()) {
        TinyNode* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
        node->children.clear();
        // Readers in other layers walk children as plain pointers; the tree frees them here.
        delete node;
    }
}

std::string TinyNode::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

TinyNode* TinyNode::getChild(const std::string& childName) const {
    for (TinyNode* child : children) {
        if (child->name == childName) return child;
    }
    return nullptr;
}

int TinyNode::getChildren(const std::string& childName, std::vector<TinyNode*>& list) const {
    for (TinyNode* child : children) {
        if (child->name == childName) list.push_back(child);
    }
    return static_cast<int>(list.size());
}

TinyContext::TinyContext() = default;

TinyContext::~TinyContext() = default;

void TinyContext::addContext(const std::string& name, TinyContext* ctx, bool own) {
    contexts[name] = ctx;
    if (own) owned.emplace_back(ctx);
}

TinyNode* TinyContext::parse(const std::string& text) { return tinyParse(this, text, error); }

TinyNode* TinyContext::parse(const char* data, int length) { return tinyParse(this, data, length, error); }

namespace {

bool contains(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The handler state of one parse, driven by expat.
struct TinyParser {
    explicit TinyParser(TinyContext* top) : grammar(top) {}

    TinyContext* grammar;
    TinyContext* context = nullptr;
    TinyNode* node = nullptr;
    std::unique_ptr<TinyNode> root;  // handed to the caller only on success
    int depth = 0;
    int nodeDepth = 0;
    bool inText = false;
    std::string textName;
    std::stack<TinyContext*> contextStack;
    std::stack<TinyNode*> nodeStack;
    std::stack<int> depthStack;
    XML_Parser parser = nullptr;  // to stop the parse when a handler fails

    void startElement(const char* name, const char** attributes) {
        ++depth;
        bool opened = false;
        if (!root) {
            root = std::make_unique<TinyNode>(name);
            node = root.get();
            context = grammar;
            nodeDepth = depth;
            opened = true;
        }
        if (!context) return;
        if (contains(context->names, name)) {
            inText = true;
            textName = name;
        } else {
            auto it = context->contexts.find(name);
            if (it != context->contexts.end() && it->second) {
                auto child = std::make_unique<TinyNode>(name);
                node->children.push_back(child.get());
                TinyNode* added = child.release();
                contextStack.push(context);
                nodeStack.push(node);
                depthStack.push(nodeDepth);
                context = it->second;
                node = added;
                nodeDepth = depth;
                opened = true;
            }
        }
        if (!opened) return;
        for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
            if (contains(context->names, a[0])) node->values[a[0]] = a[1];
        }
    }

    void endElement() {
        inText = false;
        if (depth == nodeDepth) {
            if (contextStack.empty()) {
                context = nullptr;
                nodeDepth = 0;
            } else {
                context = contextStack.top();
                node = nodeStack.top();
                nodeDepth = depthStack.top();
                contextStack.pop();
                nodeStack.pop();
                depthStack.pop();
            }
        }
        --depth;
    }

    void characterData(const char* text, int length) {
        if (length < 1 || !node) return;
        if (inText) {
            node->values[textName].append(text, static_cast<size_t>(length));
        } else if (context && context->keepText) {
            node->values[" "].append(text, static_cast<size_t>(length));
        }
    }

    // Exceptions must not unwind through expat: stop the parse instead.
    void abort() noexcept { XML_StopParser(parser, XML_FALSE); }
};

void XMLCALL onStartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<TinyParser*>(data);
    try {
        state->startElement(name, attributes);
    } catch (...) {
        state->abort();
    }
}

void XMLCALL onEndElement(void* data, const XML_Char*) {
    static_cast<TinyParser*>(data)->endElement();
}

void XMLCALL onCharacterData(void* data, const XML_Char* text, int length) {
    auto* state = static_cast<TinyParser*>(data);
    try {
        state->characterData(text, length);
    } catch (...) {
        state->abort();
    }
}

// The one owner of an expat parser.
class ExpatParser {
public:
    explicit ExpatParser(TinyParser& state) : parser_(XML_ParserCreate(nullptr)) {
        if (!parser_) return;
        state.parser = parser_;
        XML_SetUserData(parser_, &state);
        XML_SetElementHandler(parser_, onStartElement, onEndElement);
        XML_SetCharacterDataHandler(parser_, onCharacterData);
    }
    ~ExpatParser() {
        if (parser_) XML_ParserFree(parser_);
    }
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    bool valid() const noexcept { return parser_ != nullptr; }

    // One piece of the document; false with error set when expat rejects it.
    bool feed(const char* data, size_t length, bool final, std::string& error) {
        if (XML_Parse(parser_, data, static_cast<int>(length), final ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR) {
            return true;
        }
        char line[64];
        std::snprintf(line, sizeof line, " at line %lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)));
        const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(parser_));
        error = std::string(message ? message : "") + line;
        return false;
    }

private:
    XML_Parser parser_;
};

constexpr size_t fileChunk = 8192;
constexpr size_t largestPiece = 1u << 30;  // expat takes int lengths

// Fills buffer with up to size bytes; short only at end of file or on a read error.
size_t readChunk(FILE* file, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t n = std::fread(buffer + done, 1, size - done, file);
        done += n;
        if (n > 0) continue;
        if (std::ferror(file) && errno == EINTR) {
            std::clearerr(file);
            continue;
        }
        break;
    }
    return done;
}

// A whole buffer, fed in pieces only when it is too large for one expat call.
TinyNode* parseBuffer(TinyContext* grammar, const char* data, size_t size, std::string& error) {
    error.clear();
    TinyParser state(grammar);
    ExpatParser parser(state);
    if (!parser.valid()) {
        error = XML_ErrorString(XML_ERROR_NO_MEMORY);
        return nullptr;
    }
    do {
        size_t piece = std::min(size, largestPiece);
        if (!parser.feed(data, piece, piece == size, error)) return nullptr;
        data += piece;
        size -= piece;
    } while (size > 0);
    return state.root.release();
}

}  // namespace

TinyNode* tinyParse(TinyContext* grammar, const char* data, int length, std::string& error) {
    if (!data || length < 0) length = 0;
    return parseBuffer(grammar, data ? data : "", static_cast<size_t>(length), error);
}

TinyNode* tinyParse(TinyContext* grammar, const std::string& text, std::string& error) {
    return parseBuffer(grammar, text.data(), text.size(), error);
}

TinyNode* tinyParseFile(TinyContext* grammar, const std::string& path, std::string& error) {
    error.clear();
    ReadFile opened = ReadFile::open(path.c_str());
    if (opened.missing()) {
        error = "File does not exist: " + path;
        return nullptr;
    }
    FileHandle file = opened.stream();
    if (!file) {
        error = "Cannot read " + opened.refusal(path);
        return nullptr;
    }
    TinyParser state(grammar);
    ExpatParser parser(state);
    if (!parser.valid()) {
        error = XML_ErrorString(XML_ERROR_NO_MEMORY);
        return nullptr;
    }
    char buffer[fileChunk];
    for (;;) {
        size_t n = readChunk(file.get(), buffer, fileChunk);
        if (n < fileChunk && std::ferror(file.get())) {
            error = "Cannot read file: " + path;
            return nullptr;
        }
        bool final = n < fileChunk;
        if (!parser.feed(buffer, n, final, error)) return nullptr;
        if (final) break;
    }
    return state.root.release();
}
