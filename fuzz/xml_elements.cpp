// foundation's XML readers on any input, past their bounds of depth and
// count: what a document costs grows with its size alone. The element list
// and the element tree a reader keeps (and the SOAP reading over them) may
// hold a few dozen bytes of the heap per byte read, and take a few
// microseconds per byte, however the bytes nest, repeat or declare
// namespaces; a reader that kept each element's path, or copied a long
// namespace into every element, holds the square of the depth. What was
// read is whole or nothing.
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TinyXml.h"
#include "foundation/XmlElements.h"
#include "fuzz/FuzzSupport.h"
#include "media/SoapControl.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QW_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QW_FUZZ_ASAN 1
#endif

#ifdef QW_FUZZ_ASAN
// The sanitizer's own count; GCC ships no header declaring it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes of the heap in use, by whichever allocator this build has.
size_t heapInUse() {
#ifdef QW_FUZZ_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 counts = mallinfo2();
    return counts.uordblks + counts.hblkhd;
#endif
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What a document may cost: the heap a reader still holds once it read it,
// and the processor time, each a constant and a share per byte. Generous
// for a sanitizer build on a busy machine; the square of a depth of a few
// thousand is far past either.
constexpr size_t heapPerByte = 64;
constexpr size_t heapAtLeast = 1 << 20;
constexpr double secondsPerByte = 20e-6;
constexpr double secondsAtLeast = 1.0;

void checkCost(const char* reader, size_t size, size_t heldBefore, double startedAt) {
    const size_t held = heapInUse();
    const size_t grown = held > heldBefore ? held - heldBefore : 0;
    const double seconds = threadSeconds() - startedAt;
    if (grown > heapAtLeast + heapPerByte * size) {
        std::fprintf(stderr, "%s holds %zu bytes for %zu read\n", reader, grown, size);
        fuzz::fail("a reader holds more than its share of the heap per byte read", __FILE__, __LINE__);
    }
    if (seconds > secondsAtLeast + secondsPerByte * static_cast<double>(size)) {
        std::fprintf(stderr, "%s took %.3f s for %zu bytes\n", reader, seconds, size);
        fuzz::fail("a reader takes more than its share of time per byte read", __FILE__, __LINE__);
    }
}

// A grammar that keeps a node per level of <n>, its texts and attributes.
struct NestingGrammar {
    NestingGrammar() {
        level.names = {"t", "a"};
        level.keepText = true;
        level.addContext("n", &level, false);
        top.names = {"t", "a"};
        top.addContext("n", &level, false);
    }
    TinyContext top, level;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    {
        const size_t before = heapInUse();
        const double started = threadSeconds();
        std::vector<XmlElementText> elements;
        std::string error;
        const bool read = readXmlElements(document, elements, error, static_cast<size_t>(-1), static_cast<size_t>(-1));
        checkCost("the element list", size, before, started);
        FUZZ_CHECK(read || elements.empty(), "a refused document left elements");
        FUZZ_CHECK(read || !error.empty(), "a refused document gave no reason");
        for (size_t at = 0; at < elements.size(); ++at) {
            const XmlElementText& element = elements[at];
            const bool root = element.parent == XmlElementText::noParent;
            FUZZ_CHECK(root == (at == 0), "an element other than the first has no parent");
            FUZZ_CHECK(root || (element.parent < at && element.depth == elements[element.parent].depth + 1 &&
                                elements[element.parent].hasChildren),
                       "an element's parent is not the open element before it");
        }
    }
    {
        const size_t before = heapInUse();
        const double started = threadSeconds();
        NestingGrammar grammar;
        std::string error;
        std::unique_ptr<TinyNode> tree(tinyParse(&grammar.top, document, error));
        checkCost("the element tree", size, before, started);
        FUZZ_CHECK(tree != nullptr || !error.empty(), "a refused document gave no reason");
    }
    {
        const size_t before = heapInUse();
        const double started = threadSeconds();
        SoapArguments arguments;
        const bool read = readSoapArguments(document, arguments);
        checkCost("the SOAP reader", size, before, started);
        FUZZ_CHECK(read || arguments.values.empty(), "a refused action left arguments");
    }
    return 0;
}
