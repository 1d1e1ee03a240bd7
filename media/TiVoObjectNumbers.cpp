#include "media/TiVoObjectNumbers.h"

#include <mutex>
#include <unordered_map>

namespace {

std::mutex numbersLock;
std::unordered_map<const void*, long> numbers;
std::unordered_map<long, const void*> objects;
long lastNumber = 0;

}  // namespace

long objectNumber(const void* object) {
    std::lock_guard<std::mutex> hold(numbersLock);
    auto found = numbers.find(object);
    if (found != numbers.end()) return found->second;
    long number = ++lastNumber;
    numbers.emplace(object, number);
    objects.emplace(number, object);
    return number;
}

const void* objectWithNumber(long number) {
    std::lock_guard<std::mutex> hold(numbersLock);
    auto found = objects.find(number);
    return found == objects.end() ? nullptr : found->second;
}
